#pragma once
// The host's console sink, through which all terminal output of the engine goes when a host
// embeds it. Hosts implement it; the engine calls LVIO once per terminal request with the
// 132-byte request block and the data as byte strings, and reads the block back.
#include <cstdint>
#include <string>

namespace zep::engine {

// Interface identifier of the console sink.
inline constexpr char kIidConsoleLvioSink[] = "{EAA47009-B611-11DB-A814-005056C00008}";

class IConsoleLvioSink {
 public:
  virtual int32_t LVIO(std::string& lvioReg, std::string& data) = 0;

 protected:
  ~IConsoleLvioSink() = default;
};

}  // namespace zep::engine
