#include "engine/host/wiring.h"

#include "engine/base/messages.h"
#include "engine/base/runtime_errors.h"
#include "engine/host/addons.h"
#include "engine/host/local_file_services.h"
#include "engine/interp/call.h"
#include "engine/interp/loader/program.h"
#include "engine/terminal/console.h"
#include "engine/terminal/lvio.h"

namespace zep::engine {

void WireEngine() {
  SetConsoleLineDisplay(DisplayConsoleLine);
  SetProgramNameSource(CurrentProgramName);
  InstallLocalFileServices();
  SetMessageScreenSink(PrepareTerminalForMessages);
  SetContinuePromptAnswer(AnswerContinuePrompt);
  InstallAddOnServices();
}

}  // namespace zep::engine
