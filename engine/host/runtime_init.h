#pragma once
// The runtime thread's start-up and the end of every run. None of the stages returns: each
// ends in the next stage or in TerminateRuntime (declared in run_state.h).
#include <cstdint>
#include <string>
#include <vector>

namespace zep::engine {

[[noreturn]] void MainEntryOsmain(const std::vector<std::string>& arguments);
[[noreturn]] void Rtinit1(const std::string& argumentBlock);
[[noreturn]] void Rtinit2();

// The engine's one file session: allocated, given its buffer-pool size and established with
// an Estb request; the loader and the file statements send their requests through it.
// 0, or the status of the failure (the session is then closed again).
uint32_t StartFileSession(uint32_t bufferPoolSize);
// Sends RSes on the session and closes it (nothing when there is none). The session's handle
// is RuntimeFileSession() of the session layer.
void CloseFileSession();

// Makes TerminateRuntime and ExitRuntimeThread (run_state.h) the host's: they release the run's
// programs, files, sessions, add-ons and memory before the runtime thread ends. Unmangled, so
// that a link can name it.
extern "C" void InstallHostRunEnd();

// Reports a start-up error (ReportLoadError of the loader) and ends the run.
[[noreturn]] void TerminateWithError(int code, uint32_t errorStatus, int messageNumber);
[[noreturn]] void ExitOptionError();
[[noreturn]] void ExitNoMemory();

// Sets an environment variable of the run (in the engine's overlay) and remembers its value
// before. mode 0 replaces, below 0 prepends with ';', above 0 appends with ';'. With listFlag
// the value is a sequence of NUL-ended texts ended by an empty one, joined by ';'. Without a
// name, the value is NAME=value. Returns 0, or -1 when the variable cannot be set.
int MergeEnvironmentVariable(const char* name, const char* value, bool listFlag, int mode);
// True when the variable was changed by MergeEnvironmentVariable in this run.
bool FindSynonym(const char* name, bool ignoreCase);

// Development mode, from KV_DEVELOPMENT_MODE or the built-in routines.
uint32_t& DevelopmentMode();
bool DevelopmentModeRequested(const char* value);

}  // namespace zep::engine
