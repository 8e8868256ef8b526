#include "engine/terminal/lvio.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/com.h"

#include "engine/core/console_sink.h"
#include "engine/core/rsa.h"
#include "engine/terminal/console.h"
#include "engine/terminal/thin_client_lvio.h"
#include "include/zep/guife_frontend.h"

namespace zep::engine {

namespace {

constexpr uint32_t kTerminalGone = 65535;
constexpr uint32_t kTerminalBreak = 65534;

ProgramNameSource programNameSource = nullptr;
const GuifeFrontEnd* frontEnd = nullptr;

// The reply of the request under way: its image (block, window header, result word) and the
// buffer that receives the input text, with the room the request gave it.
constexpr size_t kReplyImageSize = 150;
constexpr size_t kResultOffset = 148;
struct PendingReply {
  bool answered = false;
  uint8_t image[kReplyImageSize] = {};
  size_t imageSize = 0;
  char* input = nullptr;
  size_t inputRoom = 0;
};
PendingReply* pending = nullptr;

bool FrontEndHasWindow() { return frontEnd != nullptr && frontEnd->GetWindowHandle() != 0; }

// The front end's answer; taken only while a request waits for it, and never beyond what the
// request sent (the image area, the input buffer's room).
void Completion(const void* reply) {
  if (pending == nullptr || pending->answered || reply == nullptr) return;
  const auto* bytes = static_cast<const uint8_t*>(reply);
  uint16_t size = 0;
  std::memcpy(&size, bytes, 2);
  pending->imageSize = std::min<size_t>(size, kReplyImageSize);
  std::memcpy(pending->image, bytes + 2, pending->imageSize);
  if (pending->input != nullptr) {
    const char* text = reinterpret_cast<const char*>(bytes + 2 + size);
    size_t n = 0;
    while (n < pending->inputRoom && text[n] != '\0') ++n;
    std::memcpy(pending->input, text, n);
  }
  pending->answered = true;
}

// Sends one command with its record and waits for the answer; false when none came.
bool SendAndWait(const char* command, const std::vector<uint8_t>& record, PendingReply& reply) {
  pending = &reply;
  frontEnd->ExecAsyncCommand(command, record.data(), static_cast<uint32_t>(record.size()), &Completion);
  pending = nullptr;
  return reply.answered;
}

std::vector<uint8_t> CommandRecord(const void* block, uint16_t blockSize, const void* data, size_t dataLength) {
  std::vector<uint8_t> record(2 + blockSize + dataLength + 1, 0);
  std::memcpy(record.data(), &blockSize, 2);
  std::memcpy(record.data() + 2, block, blockSize);
  if (dataLength != 0) std::memcpy(record.data() + 2 + blockSize, data, dataLength);
  return record;
}

// The reply block bounded by the request: a front end cannot make the engine read or write
// beyond the field it was given.
void TakeReplyBlock(const PendingReply& reply, LvioReg& reg) {
  const LvioReg sent = reg;
  std::memcpy(&reg, reply.image, std::min(reply.imageSize, sizeof reg));
  reg.Length = std::min(reg.Length, sent.Length);
  reg.InputLength = std::min(reg.InputLength, sent.Length);
  reg.CursorOffset = std::min<uint16_t>(reg.CursorOffset, static_cast<uint16_t>(sent.Length + 1));
}

uint32_t ReplyResult(const PendingReply& reply) {
  if (reply.imageSize < kResultOffset + 2) return 0;
  uint16_t result = 0;
  std::memcpy(&result, reply.image + kResultOffset, 2);
  return result;
}

std::string CommandText(uint32_t code) { return std::string("KV$l") + static_cast<char>(code | 0x60); }

LinkInputHooks linkInputHooks;

// The front-end route of a request with the 132-byte block.
uint32_t GuiLvioRequest(uint32_t code, LvioReg& reg, void* data) {
  if (!FrontEndHasWindow()) return kTerminalGone;
  const size_t dataLength = data != nullptr ? reg.Length : 0;
  const std::vector<uint8_t> record = CommandRecord(&reg, sizeof reg, data, dataLength);
  PendingReply reply;
  const bool input = IsLvioInputRequest(code, reg);
  if (input && data != nullptr) {
    reply.input = static_cast<char*>(data);
    reply.inputRoom = reg.Length;
    if (reg.Length != 0) reply.input[0] = '\0';
  }
  if (input && linkInputHooks.begin != nullptr) linkInputHooks.begin();
  const bool answered = SendAndWait(CommandText(code).c_str(), record, reply);
  if (input && linkInputHooks.end != nullptr) linkInputHooks.end();
  if (!answered) return kTerminalGone;
  TakeReplyBlock(reply, reg);
  if (!FrontEndHasWindow()) return kTerminalGone;
  return ReplyResult(reply);
}

// The front-end route of the pop-up window requests: the block, the 16-byte window header of
// the data and 4 bytes, then the title without trailing blanks.
uint32_t GuiWindowRequest(uint32_t code, LvioReg& reg, void* data) {
  if (!FrontEndHasWindow()) return kTerminalGone;
  constexpr size_t kHeader = 16;
  uint8_t block[152] = {};
  std::memcpy(block, &reg, sizeof reg);
  auto* bytes = static_cast<uint8_t*>(data);
  const size_t available = bytes != nullptr ? reg.Length : 0;
  if (bytes != nullptr) std::memcpy(block + sizeof reg, bytes, std::min(available, kHeader));
  const uint8_t given[2] = {block[sizeof reg + 14], block[sizeof reg + 15]};
  int title = (given[0] << 8) | given[1];
  if (title == 0x2020) title = 0;
  const int room = available > kHeader ? static_cast<int>(available - kHeader) : 0;
  if (title <= 0) title = room;
  title = std::min(title, room);
  if (title > 0) {
    int end = 0;
    while (end < title && bytes[kHeader + end] != 0) ++end;
    while (end > 0 && bytes[kHeader + end - 1] == ' ') --end;
    title = end;
  }
  block[sizeof reg + 14] = static_cast<uint8_t>(title >> 8);
  block[sizeof reg + 15] = static_cast<uint8_t>(title);
  const std::vector<uint8_t> record =
      CommandRecord(block, sizeof block, title > 0 ? bytes + kHeader : nullptr, static_cast<size_t>(title));
  PendingReply reply;
  if (!SendAndWait(CommandText(code).c_str(), record, reply)) return kTerminalGone;
  reply.image[sizeof reg + 14] = given[0];
  reply.image[sizeof reg + 15] = given[1];
  TakeReplyBlock(reply, reg);
  if (bytes != nullptr && reply.imageSize > sizeof reg) {
    std::memcpy(bytes, reply.image + sizeof reg, std::min({available, kHeader, reply.imageSize - sizeof reg}));
  }
  if (!FrontEndHasWindow()) return kTerminalGone;
  return ReplyResult(reply);
}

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

// The local route: the host's console sink when it gave one, else the terminal front end.
// Without either (a host that set the suppress flag but gave no sink) requests are answered
// at once.
uint32_t LocalRequest(uint32_t code, void* data, LvioReg& reg) {
  IConsoleLvioSink* sink = ConsoleSink();
  if (sink == nullptr) return frontEnd != nullptr ? GuiLvioRequest(code, reg, data) : 0;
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
      result = ConsoleSink() == nullptr && frontEnd != nullptr ? GuiWindowRequest(code, reg, data) : 0;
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

void SetLinkInputHooks(const LinkInputHooks& hooks) { linkInputHooks = hooks; }

void SetGuifeFrontEnd(const GuifeFrontEnd* table) {
  frontEnd = table != nullptr && table->Size >= sizeof(GuifeFrontEnd) && table->ExecAsyncCommand != nullptr &&
                     table->ExecCommand != nullptr && table->GetWindowHandle != nullptr
                 ? table
                 : nullptr;
}

const GuifeFrontEnd* GuifeFrontEndInUse() { return frontEnd; }

bool GuifePresent() { return frontEnd != nullptr && ConsoleSink() == nullptr && frontEnd->GetWindowHandle() != 0; }

uint32_t GuifeSendCommand(const char* command, const void* block, uint16_t blockSize, const void* data,
                          size_t dataLength, bool wait) {
  if (!GuifePresent()) return 0;
  if (!wait && block == nullptr) {
    frontEnd->ExecCommand(command);
    return 0;
  }
  const std::vector<uint8_t> record = CommandRecord(block, blockSize, data, dataLength);
  PendingReply reply;
  if (!SendAndWait(command, record, reply)) return kTerminalGone;
  return FrontEndHasWindow() ? 0 : kTerminalGone;
}

bool IsLvioInputRequest(uint32_t code, const LvioReg& reg) {
  if (code != kLvioField && code != kLvioDebuggerLine && code != kLvioMessageLine) return false;
  return (reg.Flags & kLvioFlagInput) != 0 || (reg.ExtFlags & (kLvioExtScreenRead | kLvioExtAcceptMark)) != 0;
}

uint32_t LvioDispatch(uint32_t code, void* data, LvioReg* reg, uint32_t* result) {
  if (ThinClientActive()) {
    // The client's screen comes first; output is mirrored to a bound console sink, while the
    // client's block and result stand.
    const bool input = IsLvioInputRequest(code, *reg);
    uint32_t remote = result != nullptr ? *result : 0;
    const uint32_t status = TcLvio(code, data, reg, &remote);
    if (!input && ConsoleSink() != nullptr) {
      const LvioReg kept = *reg;
      uint32_t local = 0;
      LocalRoute(code, data, *reg, local);
      *reg = kept;
    }
    if (result != nullptr) *result = remote;
    return status;
  }
  uint32_t local = 0;
  uint32_t status = LocalRoute(code, data, *reg, local);
  if (result != nullptr) *result = local;
  return status;
}

uint32_t LvioLocalDispatch(uint32_t code, void* data, LvioReg* reg, uint32_t* result) {
  uint32_t local = 0;
  const uint32_t status = LocalRoute(code, data, *reg, local);
  if (result != nullptr) *result = local;
  return status;
}

}  // namespace zep::engine
