#pragma once
// DISPLAY statement field output through the terminal dispatcher.
#include <cstdint>

#include "engine/terminal/lvio.h"

namespace zep::engine {

// The statement request block of ACCEPT and DISPLAY (one per run).
LvioReg& StatementRequestBlock();
// Forgets the statement block and the output buffer (a new run in the process).
void ResetDisplayState();

}  // namespace zep::engine
