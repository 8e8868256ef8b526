#pragma once
// The host's console sink, through which all terminal output of the engine goes when a host
// embeds it. Hosts implement it; the engine calls LVIO once per terminal request with the
// 132-byte request block and the data as byte strings, and reads the block back.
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

}  // namespace zep::engine
