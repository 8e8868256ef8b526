#pragma once
// The call of a non-COBOL routine: a built-in routine directly, a routine of a library of
// native routines with the main window handle and the call-back table, protected as the
// configuration's EXCEPTION-HANDLING says.
//
// Protection (TRY-FINALLY, the default, and TRY-EXCEPT): a SIGSEGV, SIGBUS, SIGFPE or SIGILL
// raised by the routine's own code is caught on an alternate signal stack and control jumps
// back to the call, which then marks a user break and ends the run with runtime error 232
// ("fatal exception occurred"); a C++ exception that leaves the routine ends the run the same
// way. The jump back crosses only the routine's frames: the call site holds no object with a
// destructor between the jump point and the routine, and a fault whose instruction lies in the
// engine's own image (a call-back of the routine that failed inside the engine) is not caught
// but left to the disposition that was in force before. NONE adds no protection. FILE-MODE
// has no meaning on this system (files have no text mode) and is accepted without effect.
#include <cstdint>

#include "engine/interp/loader/program.h"

namespace zep::engine {

// The runtime error status of a fault inside a protected routine.
inline constexpr uint32_t kStatusFatalException = 232;

// Calls the routine of the entry with the arguments; its result. A routine without an entry
// function is the library's export of ordinal 1 (result -1 when it has none). A fault in a
// protected routine does not return.
int32_t CallNonCobolEntry(ProgramEntry* routine, uint16_t argumentCount, CobolDescriptor* arguments, int32_t initial,
                          uint32_t mainWindow, const void* callBackTable);

}  // namespace zep::engine
