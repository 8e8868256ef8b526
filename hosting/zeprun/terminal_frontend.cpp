#include "hosting/zeprun/terminal_frontend.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "include/zep/lvio.h"

namespace zep::zeprun {

namespace {

constexpr uint16_t kGone = 65535;
constexpr size_t kBlock = sizeof(engine::LvioReg);
constexpr uint32_t kTimeOut = 0x40000000;  // Value32 holds the time-out, in hundredths of a second
constexpr uint32_t kException = 0x1000000;
constexpr uint8_t kTimedOut = 99;

// Waits up to the time-out for the first byte of a line; false when none came. A stream
// without a descriptor (in memory) holds its input already.
bool InputWithin(FILE* in, uint32_t hundredths) {
  const int fd = fileno(in);
  if (fd < 0) return true;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(uint64_t{hundredths} * 10);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    const int n = poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)));
    if (n > 0) return true;  // a byte, the end of the input or an error: the read tells
    if (n < 0 && errno != EINTR) return true;
    if (n == 0 && left <= 0) return false;
  }
}

engine::LvioReg BlockOf(const FrontEndRequest& request) {
  engine::LvioReg reg;
  std::memcpy(&reg, request.block, sizeof reg);
  return reg;
}

void StoreBlock(FrontEndReply& reply, const engine::LvioReg& reg) { std::memcpy(reply.image, &reg, sizeof reg); }

}  // namespace

bool DecodeLvioCommand(const char* command, const void* record, uint32_t size, FrontEndRequest& out) {
  if (command == nullptr || record == nullptr || std::strncmp(command, "KV$l", 4) != 0) return false;
  const char letter = command[4];
  if (letter < 'a' || letter > 'l' || command[5] != '\0') return false;
  out.code = static_cast<uint32_t>(letter) & ~0x60u;
  const auto* bytes = static_cast<const uint8_t*>(record);
  if (size < 3) return false;
  uint16_t blockSize = 0;
  std::memcpy(&blockSize, bytes, 2);
  const size_t expected = (out.code == 2 || out.code == 3) ? 152 : kBlock;
  if (blockSize != expected || size < 2u + blockSize + 1u) return false;
  out.blockSize = blockSize;
  std::memcpy(out.block, bytes + 2, blockSize);
  out.data.assign(reinterpret_cast<const char*>(bytes + 2 + blockSize), size - 2 - blockSize - 1);
  return true;
}

std::vector<uint8_t> EncodeReply(const FrontEndReply& reply) {
  std::vector<uint8_t> record(2 + sizeof reply.image + reply.text.size() + 1, 0);
  const uint16_t n = sizeof reply.image;
  std::memcpy(record.data(), &n, 2);
  std::memcpy(record.data() + 2, reply.image, sizeof reply.image);
  std::memcpy(record.data() + 2 + sizeof reply.image, reply.text.data(), reply.text.size());
  return record;
}

uint16_t LineTerminal::Perform(const FrontEndRequest& request, FrontEndReply& reply) {
  engine::LvioReg reg = BlockOf(request);
  std::memcpy(reply.image, request.block, request.blockSize);
  uint16_t result = 0;
  switch (request.code) {
    case engine::kLvioField:
    case engine::kLvioReserved:
    case engine::kLvioDebuggerLine:
    case engine::kLvioMessageLine:
      if (reg.ExtFlags & engine::kLvioExtScreenRead) {
        // A screen read: lines written are not kept, so the screen reads as blank.
        reply.text.assign(reg.Length, ' ');
        reg.InputLength = reg.Length;
      } else if (request.code == engine::kLvioDebuggerLine && IsInputRequest(request.code, reg) && reg.Length == 0) {
        // The end of a debugger line: every line written here is a line already, and no
        // input is read for it.
        reg.InputLength = 0;
      } else if (IsInputRequest(request.code, reg)) {
        if ((reg.Flags & kTimeOut) && !InputWithin(in_, reg.Value32)) {
          // Nothing typed before the time-out: the input ends empty with its exception.
          reg.InputLength = 0;
          reg.CursorOffset = 1;
          reg.ReturnColumn = reg.Column;
          reg.ExceptionCode = kTimedOut;
          reg.Flags |= kException;
          break;
        }
        // One line serves one read; what the field cannot take is dropped with the line.
        std::string line;
        int c = 0;
        bool any = false;
        while ((c = std::fgetc(in_)) != EOF) {
          any = true;
          if (c == '\n') break;
          line.push_back(static_cast<char>(c));
        }
        if (!any) {
          result = kGone;
          break;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        line.resize(std::min<size_t>(line.size(), reg.Length));
        reply.text = line;
        reg.InputLength = static_cast<uint16_t>(line.size());
        reg.CursorOffset = static_cast<uint16_t>(line.size() + 1);
        reg.ReturnColumn = reg.Column;
        reg.ScreenAction = 0;
      } else if (reg.Flags > 1 && !(request.code == engine::kLvioField && reg.Length == 0 && (reg.Flags & 0x180))) {
        // Every output is a line, as a console shows it; a request that only erases (an
        // empty field with ERASE) and one without display flags show nothing.
        FILE* to = GoesToStandardError(reg) ? err_ : out_;
        const size_t n = std::min<size_t>(reg.Length, request.data.size());
        std::fwrite(request.data.data(), 1, n, to);
        std::fputc('\n', to);
        std::fflush(to);
      }
      break;
    case engine::kLvioScreenSize:
      reg.Line = rows_;
      reg.Column = columns_;
      break;
    default:
      break;
  }
  StoreBlock(reply, reg);
  std::memcpy(reply.image + 148, &result, 2);
  return result;
}

}  // namespace zep::zeprun
