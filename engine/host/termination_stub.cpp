#include "engine/host/run_state.h"

namespace zep::engine {

// Until the run frame releases the run's resources, ending the run only ends the thread.
void TerminateRuntime(int code) {
  RunState& run = CurrentRun();
  run.phase = RunPhase::Ending;
  if (code > 0) run.SetExitCode(code);
  ExitRuntimeThread(run.ExitCode());
}

void ExitRuntimeThread(int exitCode) { throw RuntimeThreadExit{exitCode}; }

}  // namespace zep::engine
