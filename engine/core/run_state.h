#pragma once
// Process-wide state of one run of the engine on the runtime thread: its phase, its exit
// status, and the ways the run and the runtime thread end.
#include <cstdint>

namespace zep::engine {

// Exit codes of the engine; any other value is the run's own exit status.
inline constexpr int kExitStartupFailure = 250;
inline constexpr int kExitUsageError = 251;
inline constexpr int kExitProgramUnavailable = 252;
inline constexpr int kExitRuntimeError = 253;
inline constexpr int kExitOperatorTermination = 254;
inline constexpr int kExitInternalFailure = 255;

enum class RunPhase : uint8_t { Idle = 0, Initialising = 1, Running = 2, Ending = 3 };

struct RunState {
  RunPhase phase = RunPhase::Idle;
  // The exit status in two bytes; the runtime thread's exit code is high * 256 + low.
  uint8_t exitHigh = 0;
  uint8_t exitLow = 0;

  int ExitCode() const { return exitHigh * 256 + exitLow; }
  void SetExitCode(int code) {
    exitHigh = static_cast<uint8_t>((code >> 8) & 0xFF);
    exitLow = static_cast<uint8_t>(code & 0xFF);
  }
};

RunState& CurrentRun();

// Thrown by ExitRuntimeThread and caught only by the runtime thread's procedure, which ends
// the thread with the code. Code on the runtime thread never swallows it: a catch (...) there
// rethrows.
struct RuntimeThreadExit {
  int exitCode;
};

// Ends every run, normal or not: releases the run's programs, files, sessions and memory and
// ends the runtime thread. A code above 0 replaces the exit status; 0 or less keeps what the
// run set. Every layer may call it; the host installs what it does (SetRunEndProcedures).
[[noreturn]] void TerminateRuntime(int code);

// Unloads the add-ons, dispatches pending messages and ends the runtime thread.
[[noreturn]] void ExitRuntimeThread(int exitCode);

// The host's procedures behind the two calls above; neither returns. Without them (no host
// installed any) a run's end sets the phase and the exit status and ends the runtime thread
// at once, releasing nothing.
struct RunEndProcedures {
  void (*terminate)(int code) = nullptr;
  void (*exitThread)(int exitCode) = nullptr;
};
void SetRunEndProcedures(const RunEndProcedures& procedures);

}  // namespace zep::engine
