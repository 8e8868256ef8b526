/*
 * Builds the message-line and prepare requests for the terminal dispatcher, using a freshly
 * cleared block on the stack each time so that no flag or position carries over between calls.
 * Error texts are formatted first and then passed through the start, append and display calls of
 * the message line, in that order.
 */
#include "engine/terminal/console.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "engine/base/charsets.h"
#include "engine/base/messages.h"
#include "engine/core/rsa.h"
#include "engine/terminal/lvio.h"

namespace zep::engine {

namespace {
constexpr uint32_t kMessageLineRequestPlain = 0x00101100;
constexpr uint32_t kMessageLineRequest = kMessageLineRequestPlain | kLvioFlagStandardError;
constexpr uint32_t kExecPlainMessageLine = 0x2;
constexpr uint32_t kColorNotOem = 0x2000;
}  // namespace

void DisplayConsoleLine(const char* text, size_t length) {
  // The limit protects the fixed local array below; a longer text is cut without notice.
  length = std::min(length, kMessageLineMax);
  LvioReg reg;
  ClearLvioReg(reg);
  reg.Flags = (TheRsa().ExecFlags & kExecPlainMessageLine) ? kMessageLineRequestPlain : kMessageLineRequest;
  reg.Line = 65535;
  reg.Column = 1;
  reg.Length = static_cast<uint16_t>(length);
  if (NativeCharacterSet() != kCharsetOem) reg.ColorFlags |= kColorNotOem;
  char line[kMessageLineMax];
  // The dispatcher takes a writable data pointer, so it gets a copy and the caller's const text
  // stays untouched.
  std::copy(text, text + length, line);
  LvioDispatch(kLvioMessageLine, line, &reg, nullptr);
}

void ShowEngineErrorBox(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  // Longer texts are cut to 1023 characters and the terminator.
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  MessageLineStart();
  MessageLineAppend("Velmora Quillmere - Error");
  MessageLineAppend(": ");
  MessageLineAppend(text);
  DisplayMessageLine();
}

int AnswerContinuePrompt(char* answer, char yes) {
  *answer = yes;
  return 0;
}

void PrepareTerminalForMessages(uint32_t flags) {
  LvioReg reg;
  ClearLvioReg(reg);
  reg.ColorFlags = flags;
  uint32_t result = 0;
  LvioDispatch(kLvioPrepareMessages, nullptr, &reg, &result);
}

}  // namespace zep::engine
