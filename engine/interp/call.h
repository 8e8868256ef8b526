#pragma once
// CALL, EXIT PROGRAM and STOP RUN as other modules reach them.
#include <cstdint>

#include "engine/interp/loader/program.h"

namespace zep::engine {

struct ArgumentList;

// Enters procedure 0 of the loaded main program (the executing program) and runs the
// interpreter; start-up calls it once the main program is loaded. The main program receives
// `arguments` (AllocateArgumentList; the run owns it from here on, null for none).
[[noreturn]] void StartMainProgram(ArgumentList* arguments);

// Frees what the run's calls still hold (the arguments the main program received); called
// when the run ends.
void ReleaseCallState();

// EXIT PROGRAM and GOBACK: leaves the executing program (ending the run in the main program).
void ExitProgram();
// STOP RUN: shows the stop report and leaves every active program, innermost first.
[[noreturn]] void StopRun();
// Calls a non-COBOL routine with the current argument block.
void CallNonCobolProgram(ProgramEntry* routine);
// What every routine of a library module receives besides its arguments: the engine's main
// window handle and the runtime call-back table (installed at start-up).
void SetNativeRoutineContext(uint32_t mainWindow, const void* callBackTable);

// The host's answer to the STOP literal's "Continue (Y/N)?": stores the answer character and
// returns 0, or non-zero when no answer can be had. Start-up installs it.
using ContinuePromptAnswer = int (*)(char* answer, char yes);
void SetContinuePromptAnswer(ContinuePromptAnswer answer);

// Called as a program is left while STOP RUN or an error report is under way, with the
// debugger or the instrumentation active (the debugger installs it).
using ProgramLeaveHook = void (*)();
void SetProgramLeaveHook(ProgramLeaveHook hook);

// Status of the last CALL, CANCEL or replacement (0 success), and the run unit's exception
// status word (set by chaining and by every terminal field request).
uint32_t LastCallStatus();
uint16_t& ExceptionStatus();

}  // namespace zep::engine
