#include "engine/base/internal_failure.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "engine/base/messages.h"
#include "engine/core/run_state.h"
#include "platform/thread.h"

namespace zep::engine {

void ReportInternalFailure(const char* sourceFile, int line) {
  // A pending quit is kept out of the way of the report and left for the message loop.
  platform::Message quit;
  const bool quitPending = platform::PeekMessage(quit, true, platform::WM_QUIT, platform::WM_QUIT);

  // Module name: the file name without directory and extension, upper-cased.
  std::string module = sourceFile != nullptr ? sourceFile : "";
  const size_t slash = module.find_last_of("/\\");
  if (slash != std::string::npos) module.erase(0, slash + 1);
  const size_t dot = module.rfind('.');
  if (dot != std::string::npos) module.erase(dot);
  for (char& c : module) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  char text[256];
  std::snprintf(text, sizeof text, "Velmora ZEP Internal failure detected in module %s at %d.", module.c_str(), line);
  DisplayMessageText(text);

  if (quitPending) platform::PostQuitMessage(static_cast<int>(quit.wParam));
  // A run under way ends through its termination, which releases its programs, files and
  // memory; a failure outside a run, or in the termination itself, ends the thread at once.
  const RunPhase phase = CurrentRun().phase;
  if (phase == RunPhase::Initialising || phase == RunPhase::Running) TerminateRuntime(kExitInternalFailure);
  ExitRuntimeThread(kExitInternalFailure);
}

}  // namespace zep::engine
