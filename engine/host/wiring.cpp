#include "engine/host/wiring.h"

#include "engine/base/messages.h"
#include "engine/base/pattern_engine.h"
#include "engine/base/runtime_errors.h"
#include "engine/builtins/c_routines.h"
#include "engine/host/addons.h"
#include "engine/host/local_file_services.h"
#include "engine/interp/call.h"
#include "engine/interp/loader/program.h"
#include "engine/print/printer_device.h"
#include "engine/terminal/console.h"
#include "engine/terminal/lvio.h"

namespace zep::engine {

namespace {

// C$COMPILEPATTERN's compiler: the pattern engine's compile buffer and error positions.
int CompileForRoutine(const char* text, uint32_t length, PatternCompilation* result) {
  const int error = CompilePattern(text, length);
  result->pattern = error == 0 ? CompiledPattern() : nullptr;
  result->length = error == 0 ? CompiledPatternLength() : 0;
  PatternErrorPositions(&result->errorPosition, &result->startPosition);
  return error;
}

}  // namespace

void WireEngine() {
  SetPatternCompiler(CompileForRoutine);
  SetConsoleLineDisplay(DisplayConsoleLine);
  SetProgramNameSource(CurrentProgramName);
  InstallLocalFileServices();
  SetMessageScreenSink(PrepareTerminalForMessages);
  SetContinuePromptAnswer(AnswerContinuePrompt);
  InstallAddOnServices();
  InstallPrinterDevice();
}

}  // namespace zep::engine
