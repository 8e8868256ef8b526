#pragma once
// The call of a non-COBOL routine: a built-in routine directly, a routine of a library of
// native routines with the main window handle and the call-back table, protected as the
// configuration's EXCEPTION-HANDLING says.
//
// Protection (TRY-FINALLY, the default, and TRY-EXCEPT): the routine runs under the engine's
// fault guard (engine/base/fault_guard.h); a fault or an abort() in it, or a C++ exception that
// leaves it, marks a user break and ends the run with runtime error 232 ("fatal exception
// occurred"). NONE adds no protection. FILE-MODE has no meaning on this system (files have no
// text mode) and is accepted without effect.
#include <cstdint>

#include "engine/interp/loader/program.h"

namespace zep::engine {

// Calls the routine of the entry with the arguments; its result. A routine without an entry
// function is the library's export of ordinal 1 (result -1 when it has none). A fault in a
// protected routine does not return.
int32_t CallNonCobolEntry(ProgramEntry* routine, uint16_t argumentCount, CobolDescriptor* arguments, int32_t initial,
                          uint32_t mainWindow, const void* callBackTable);

}  // namespace zep::engine
