// The front-end table zeprun hands the engine: requests decoded, performed on the line
// terminal or the curses screen, and answered through the completion call-back.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "hosting/zeprun/screen_terminal.h"
#include "hosting/zeprun/terminal_frontend.h"

namespace zep::zeprun {

namespace {

struct FrontEndState {
  bool screen = false;
  std::unique_ptr<LineTerminal> line;
  uint16_t rows = 25;
  uint16_t columns = 80;
  std::vector<uint8_t> keyTable;
};

FrontEndState& State() {
  static FrontEndState s;
  return s;
}

void AnswerEmpty(GuifeCompletionFn completion) {
  FrontEndReply reply;
  const std::vector<uint8_t> record = EncodeReply(reply);
  completion(record.data());
}

// "KV$TA": the terminal attribute record (the DATA-CHARACTERS table, colours, then the screen
// columns and rows as 32-bit words at bytes 260 and 264).
void TakeAttributes(const uint8_t* record, uint32_t size) {
  uint16_t blockSize = 0;
  if (size < 2) return;
  std::memcpy(&blockSize, record, 2);
  if (blockSize < 268 || size < 2u + blockSize) return;
  uint32_t columns = 0;
  uint32_t rows = 0;
  std::memcpy(&columns, record + 2 + 260, 4);
  std::memcpy(&rows, record + 2 + 264, 4);
  FrontEndState& s = State();
  if (columns >= 1 && columns <= 255) s.columns = static_cast<uint16_t>(columns);
  if (rows >= 1 && rows <= 255) s.rows = static_cast<uint16_t>(rows);
  if (s.line) s.line->SetGeometry(s.rows, s.columns);
  if (s.screen) ScreenSetGeometry(s.rows, s.columns);
}

// "KV$TI": the converted key table, 18-byte records.
void TakeKeyTable(const uint8_t* record, uint32_t size) {
  uint16_t blockSize = 0;
  if (size < 2) return;
  std::memcpy(&blockSize, record, 2);
  if (size < 2u + blockSize) return;
  State().keyTable.assign(record + 2, record + 2 + blockSize - blockSize % 18);
  if (State().screen) ScreenSetKeyTable(State().keyTable);
}

int32_t ExecAsync(const char* command, const void* data, uint32_t size, GuifeCompletionFn completion) {
  if (command == nullptr || completion == nullptr) return 0;
  FrontEndState& s = State();
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (std::strcmp(command, "KV$TA") == 0) {
    if (bytes != nullptr) TakeAttributes(bytes, size);
    AnswerEmpty(completion);
    return 0;
  }
  if (std::strcmp(command, "KV$TI") == 0) {
    if (bytes != nullptr) TakeKeyTable(bytes, size);
    AnswerEmpty(completion);
    return 0;
  }
  FrontEndRequest request;
  if (!DecodeLvioCommand(command, data, size, request)) {
    AnswerEmpty(completion);
    return 0;
  }
  FrontEndReply reply;
  if (s.screen) {
    ScreenPerform(request, reply);
  } else {
    s.line->Perform(request, reply);
  }
  const std::vector<uint8_t> record = EncodeReply(reply);
  completion(record.data());
  return 0;
}

int32_t ExecCommand(const char* command) {
  if (command != nullptr && std::strcmp(command, "KV$QT") == 0) EndTerminalFrontEnd();
  return 0;
}

uintptr_t WindowHandle() { return 1; }

// A terminal has no terminal font for screen panels: every panel request is answered 1 and
// changes nothing.
int32_t ExecTavlinCommand(const char* /*command*/, const void* /*data*/, uint32_t /*length*/) { return 1; }

const GuifeFrontEnd kTable = {sizeof(GuifeFrontEnd), &ExecAsync, &ExecCommand, &WindowHandle, &ExecTavlinCommand};

}  // namespace

const GuifeFrontEnd* TerminalFrontEnd(bool screen) {
  FrontEndState& s = State();
  s.screen = screen && ScreenStart();
  if (!s.screen) {
    // Standard input unbuffered: the time-out of an ACCEPT waits on the descriptor, so no
    // line may wait unseen in the stream's buffer.
    std::setvbuf(stdin, nullptr, _IONBF, 0);
    s.line = std::make_unique<LineTerminal>(stdin, stdout, stderr);
  }
  return &kTable;
}

void EndTerminalFrontEnd() {
  if (State().screen) ScreenEnd();
}

}  // namespace zep::zeprun
