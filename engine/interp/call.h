#pragma once
// CALL, EXIT PROGRAM and STOP RUN as other modules reach them.
#include <cstdint>

#include "engine/interp/program.h"

namespace zep::engine {

// EXIT PROGRAM and GOBACK: leaves the executing program (ending the run in the main program).
void ExitProgram();
// STOP RUN: shows the stop report and leaves every active program, innermost first.
[[noreturn]] void StopRun();
// Calls a non-COBOL routine with the current argument block.
void CallNonCobolProgram(ProgramEntry* routine);

// Status of the last CALL, CANCEL or replacement (0 success), and the exception status word.
uint32_t LastCallStatus();
uint16_t& ExceptionStatus();

}  // namespace zep::engine
