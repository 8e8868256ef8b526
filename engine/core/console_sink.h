#pragma once
// The host's console sink, through which all terminal output of the engine goes when a host
// embeds it. Hosts implement it; the engine calls LVIO once per terminal request with the
// 132-byte request block and the data as byte strings, and reads the block back.
// The sink in use is a process-wide record here: the host's embedding sets it on the runtime
// thread, the terminal dispatcher reads it.
#include "platform/com.h"

namespace zep::engine {

class IConsoleLvioSink : public platform::IUnknown {
 public:
  static constexpr platform::Guid kIid = platform::MakeGuid("{EAA47009-B611-11DB-A814-005056C00008}");
  // Both strings are passed by reference: the sink may replace them.
  virtual platform::HRESULT LVIO(platform::BSTR* lvioReg, platform::BSTR* data) = 0;

 protected:
  ~IConsoleLvioSink() = default;
};

// The console sink on the runtime thread, or null when the host gave none. The slot does not
// hold a reference: whoever sets it keeps the sink alive until it sets null.
IConsoleLvioSink* ConsoleSink();
void SetConsoleSink(IConsoleLvioSink* sink);

}  // namespace zep::engine
