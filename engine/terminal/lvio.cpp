#include "engine/terminal/lvio.h"

#include <string>

#include "platform/com.h"

#include "engine/core/console_sink.h"
#include "engine/core/rsa.h"
#include "engine/terminal/console.h"

namespace zep::engine {

namespace {

constexpr uint32_t kTerminalGone = 65535;
constexpr uint32_t kTerminalBreak = 65534;

ProgramNameSource programNameSource = nullptr;

const char* ProgramName() {
  const char* name = programNameSource != nullptr ? programNameSource() : nullptr;
  return name != nullptr ? name : "";
}

// An input request cannot be served by the console sink: the field comes back blank and the
// console says which ACCEPT was skipped.
void IgnoreInputRequest(void* data, LvioReg& reg) {
  if (data != nullptr) std::memset(data, ' ', reg.Length);
  reg.ReturnColumn = reg.Column;
  reg.Flags &= ~kLvioFlagException;
  reg.InputLength = 0;
  reg.CursorOffset = 1;
  reg.ExceptionCode = 0;
  std::string line = "ACCEPT statement ignored at line " + std::to_string(TheRsa().StatementLine) + " in program \"" +
                     ProgramName() + "\"";
  DisplayConsoleLine(line.data(), line.size());
}

// The local route of this engine: the host's console sink. Without a sink (a host that set
// the suppress flag but gave no sink) requests are answered at once.
uint32_t LocalRequest(uint32_t code, void* data, LvioReg& reg) {
  IConsoleLvioSink* sink = ConsoleSink();
  if (sink == nullptr) return 0;
  if (reg.Flags == 1) return 0;
  if (IsLvioInputRequest(code, reg)) {
    IgnoreInputRequest(data, reg);
    return 0;
  }
  uint32_t dataLength = data != nullptr ? reg.Length : 0;
  LvioReg sent = reg;
  sent.Length = static_cast<uint16_t>(dataLength);
  platform::BSTR block = platform::SysAllocStringByteLen(reinterpret_cast<const char*>(&sent), sizeof sent);
  platform::BSTR bytes = platform::SysAllocStringByteLen(static_cast<const char*>(data), dataLength);
  sink->LVIO(&block, &bytes);
  // The sink's result is not examined; the block it gives back is taken as it is.
  if (block != nullptr && platform::SysStringByteLen(block) >= sizeof reg) {
    std::memcpy(&reg, block, sizeof reg);
  }
  platform::SysFreeString(block);
  platform::SysFreeString(bytes);
  return 0;
}

uint32_t LocalRoute(uint32_t code, void* data, LvioReg& reg, uint32_t& result) {
  result = 0;
  switch (code) {
    case kLvioField:
    case kLvioReserved:
    case kLvioDebuggerLine:
    case kLvioMessageLine:
      result = LocalRequest(code, data, reg);
      break;
    case kLvioWindowCreate:
    case kLvioWindowRemove:
      // Pop-up windows have no meaning for a console sink.
      result = 0;
      break;
    case kLvioBannerEnd:
    case kLvioResolveField:
    case kLvioOpenTerminal:
    case kLvioScreenSize:
    case kLvioPrepareMessages:
      result = LocalRequest(code, nullptr, reg);
      break;
    case kLvioCloseTerminal:
      LocalRequest(code, nullptr, reg);
      result = 0;
      return kLvioStatusOk;
    default:
      return kLvioStatusOk;
  }
  if (result == kTerminalBreak) return kLvioStatusBreak;
  if (result == kTerminalGone) return kLvioStatusGone;
  return kLvioStatusOk;
}

}  // namespace

void SetProgramNameSource(ProgramNameSource source) { programNameSource = source; }

bool IsLvioInputRequest(uint32_t code, const LvioReg& reg) {
  if (code != kLvioField && code != kLvioDebuggerLine && code != kLvioMessageLine) return false;
  return (reg.Flags & kLvioFlagInput) != 0 || (reg.ExtFlags & (kLvioExtScreenRead | kLvioExtAcceptMark)) != 0;
}

uint32_t LvioDispatch(uint32_t code, void* data, LvioReg* reg, uint32_t* result) {
  uint32_t local = 0;
  uint32_t status = LocalRoute(code, data, *reg, local);
  if (result != nullptr) *result = local;
  // A thin-client session would take the request first; until the thin-client server can
  // be bound, every request takes the local route.
  return status;
}

}  // namespace zep::engine
