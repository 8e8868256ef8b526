#pragma once
// zeprun's terminal front end: serves the engine's screen requests (the GuifeCommand records
// of include/zep/guife_frontend.h). On a terminal (standard input and output both a tty) it
// draws the program's screen with curses; otherwise it works in line mode: a DISPLAY writes a
// line to standard output (message lines to standard error, unless the configuration sends
// them to standard output), an ACCEPT reads a line from standard input, and positions are
// ignored.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "include/zep/guife_frontend.h"
#include "include/zep/lvio.h"

namespace zep::zeprun {

// The LVIO request as the front end receives it, and what it answers.
struct FrontEndRequest {
  uint32_t code = 0;
  uint8_t block[152] = {};  // the request block, and the window header for codes 2 and 3
  uint16_t blockSize = 0;
  std::string data;
};

struct FrontEndReply {
  uint8_t image[150] = {};  // block, window header, result word at 148-149
  std::string text;         // input text
};

// An input request: code 1, 5 or 7 that reads the keyboard or the screen.
inline bool IsInputRequest(uint32_t code, const engine::LvioReg& reg) {
  if (code != engine::kLvioField && code != engine::kLvioDebuggerLine && code != engine::kLvioMessageLine) return false;
  return (reg.Flags & engine::kLvioFlagInput) != 0 ||
         (reg.ExtFlags & (engine::kLvioExtScreenRead | engine::kLvioExtAcceptMark)) != 0;
}

// Whether an output request goes to standard error: a message line does unless the engine left
// out its standard-error bits, as it does when the configuration sends its messages to the
// standard input-output screen.
inline bool GoesToStandardError(const engine::LvioReg& reg) {
  return reg.Line == 0xFFFF && (reg.Flags & engine::kLvioFlagStandardError) != 0;
}

// Decodes a "KV$l" command record; false when it does not hold a whole request.
bool DecodeLvioCommand(const char* command, const void* record, uint32_t size, FrontEndRequest& out);
// The reply record for the completion call-back.
std::vector<uint8_t> EncodeReply(const FrontEndReply& reply);

// Line mode on two streams: the part of the front end that tests run through pipes.
class LineTerminal {
 public:
  LineTerminal(FILE* in, FILE* out, FILE* err) : in_(in), out_(out), err_(err) {}
  // Performs one request; returns the result word.
  uint16_t Perform(const FrontEndRequest& request, FrontEndReply& reply);
  void SetGeometry(uint16_t rows, uint16_t columns) {
    rows_ = rows;
    columns_ = columns;
  }

 private:
  FILE* in_;
  FILE* out_;
  FILE* err_;
  uint16_t rows_ = 25;
  uint16_t columns_ = 80;
};

// The front-end table to hand the engine: line mode, or curses when `screen` is true.
const GuifeFrontEnd* TerminalFrontEnd(bool screen);
// Leaves the screen (curses) at the end of the run.
void EndTerminalFrontEnd();

}  // namespace zep::zeprun
