#include "engine/host/wiring.h"

#include "engine/base/messages.h"
#include "engine/base/pattern_engine.h"
#include "engine/base/runtime_errors.h"
#include "engine/builtins/c_routines.h"
#include "engine/builtins/info_routines.h"
#include "engine/host/addons.h"
#include "engine/host/callback_table.h"
#include "engine/host/embedding.h"
#include "engine/host/local_file_services.h"
#include "engine/interp/call.h"
#include "engine/interp/loader/program.h"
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

// What the information routines read of the host's settings.
EngineFacts HostFacts() {
  const EmbeddingState& e = Embedding();
  EngineFacts facts;
  auto text = [](const char* p) { return std::string(p != nullptr ? p : ""); };
  facts.clientModulePath = text(e.clientModulePath);
  facts.libraryModulePath = text(e.libraryModulePath);
  facts.serverModulePath = text(e.serverModulePath);
  facts.registryKeyName = text(e.registryKeyName);
  facts.webServerRun = e.webServerRun;
  facts.configurationAttached = e.attachedConfiguration != nullptr;
  facts.thinClientLoaded = FindAddOnByFlags(3) != nullptr;
  facts.guiFontBlock = TheCallBackTable().GuiFontInfo;
  return facts;
}

}  // namespace

void WireEngine() {
  SetEngineFactsSource(HostFacts);
  SetPatternCompiler(CompileForRoutine);
  SetConsoleLineDisplay(DisplayConsoleLine);
  SetProgramNameSource(CurrentProgramName);
  InstallLocalFileServices();
  SetMessageScreenSink(PrepareTerminalForMessages);
  SetContinuePromptAnswer(AnswerContinuePrompt);
  InstallAddOnServices();
}

}  // namespace zep::engine
