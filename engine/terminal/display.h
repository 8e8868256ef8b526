#pragma once
// DISPLAY statement field output through the terminal dispatcher.
#include <cstdint>

#include "engine/terminal/lvio.h"

namespace zep::engine {

// The statement request block of ACCEPT and DISPLAY (one per run).
LvioReg& StatementRequestBlock();
// 300 + the terminal's result after the last field request, 0 when that result was 0.
uint16_t DisplayExceptionStatus();
// Forgets the statement block and the output buffer (a new run in the process).
void ResetDisplayState();

}  // namespace zep::engine
