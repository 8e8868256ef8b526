/*
 * Ends a run through the installed procedures, falling back to throwing RuntimeThreadExit when
 * none is installed or one returns.
 */
#include "engine/core/run_state.h"

namespace zep::engine {

namespace {
RunEndProcedures runEnd;
}  // namespace

RunState& CurrentRun() {
  static RunState state;
  return state;
}

void SetRunEndProcedures(const RunEndProcedures& procedures) { runEnd = procedures; }

void TerminateRuntime(int code) {
  if (runEnd.terminate != nullptr) runEnd.terminate(code);
  RunState& run = CurrentRun();
  run.phase = RunPhase::Ending;
  // Code 253 stores high 0, low 253; code 0 keeps the earlier status.
  if (code > 0) run.SetExitCode(code);
  ExitRuntimeThread(run.ExitCode());
}

void ExitRuntimeThread(int exitCode) {
  if (runEnd.exitThread != nullptr) runEnd.exitThread(exitCode);
  throw RuntimeThreadExit{exitCode};
}

}  // namespace zep::engine
