#pragma once
// The SYSTEM table: SYSTEM, RENAME, DELETE, RAND, SRAND and C$SHOWARGS, and the child-process
// runner that SYSTEM uses.
#include <string>
#include <vector>

#include "engine/interp/loader/loader.h"

namespace zep::engine {

const EntryTableRow* SystemRoutineTable();

// SYSTEM's repaint choice (REDRAW-ON-CALL-SYSTEM).
bool& RepaintAfterSystem();

// The longest command line the runner starts (a longer one is refused, never cut).
inline constexpr size_t kMaxCommandLine = 4096;

// Runs a command line through /bin/sh -c; a null, empty or blank command starts the command
// interpreter (COMSPEC, else /bin/sh) when standard input is a terminal and is refused
// otherwise. The child's exit code, 128 + the signal that ended it, or -1 when it was refused,
// could not be started, or a user break ended the wait (the child is then ended).
int RunShellCommand(const char* command);

}  // namespace zep::engine
