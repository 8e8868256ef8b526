#pragma once
// ACCEPT and DISPLAY of single fields through the terminal dispatcher.
#include <cstdint>

#include "engine/terminal/lvio.h"

namespace zep::engine {

// The statement request block of ACCEPT and DISPLAY (one per run).
LvioReg& StatementRequestBlock();
// The screen-input flag: set while a numeric-edited screen field is accepted.
void SetScreenInput(bool on);
// Forgets the statement block and the output buffer (a new run in the process).
void ResetDisplayState();

}  // namespace zep::engine
