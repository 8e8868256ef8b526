#include "engine/host/wiring.h"

#include "engine/base/diagnostic_log.h"
#include "engine/base/fault_guard.h"
#include "engine/base/messages.h"
#include "engine/base/pattern_engine.h"
#include "engine/base/runtime_errors.h"
#include "engine/base/system_message_box.h"
#include "engine/builtins/bridge.h"
#include "engine/builtins/c_routines.h"
#include "engine/builtins/info_routines.h"
#include "engine/builtins/z_routines.h"
#include "engine/config/command_line.h"
#include "engine/config/config_settings.h"
#include "engine/config/program_properties.h"
#include "engine/config/registry_properties.h"
#include "engine/debugger/dapo_link.h"
#include "engine/debugger/debugger.h"
#include "engine/debugger/instrumentation.h"
#include "engine/files/session/access_methods.h"
#include "engine/host/addons.h"
#include "engine/host/callback_table.h"
#include "engine/host/embedding.h"
#include "engine/host/guife_forwarders.h"
#include "engine/host/local_file_services.h"
#include "engine/host/runtime_init.h"
#include "engine/interp/call.h"
#include "engine/interp/loader/program.h"
#include "engine/interp/opcodes_display.h"
#include "engine/interp/opcodes_file.h"
#include "engine/print/printer_device.h"
#include "engine/terminal/console.h"
#include "engine/terminal/lvio.h"
#include "engine/terminal/term_config.h"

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

// The registry's option strings of the program the command line names; asking for them is
// the program's start notice, which also applies its properties and synonyms.
void ProgramOptionStrings(std::string_view program, std::string* defaults, std::string* options) {
  NotifyGuiProgramEvent(0, program, defaults, options);
}

void LogTerminalMessage(const char* text, size_t length) { LogTerminationLine(length, text); }

bool LastFileOperationForLog(LoggedFileOperation* out) {
  const LastFileOperation& last = TheLastFileOperation();
  if (!last.recorded || last.operation == FileOperation::kNone) return false;
  out->operation = static_cast<int>(last.operation);
  out->fileName = last.declaredName;
  out->pathName = last.openedName;
  return true;
}

constexpr uint16_t kExceptionHandlingNone = 2;  // EXCEPTION-HANDLING=NONE

// The argument bridge's error boxes go through the engine's message box.
int BridgeErrorBox(uint32_t flags, const char* caption, const char* text) {
  return ::GuifeDllMessageBox(flags, caption, "%s", text);
}

}  // namespace

void WireEngine() {
  InstallHostRunEnd();
  SetEngineFactsSource(HostFacts);
  SetPatternCompiler(CompileForRoutine);
  SetConsoleLineDisplay(DisplayConsoleLine);
  SetProgramNameSource(CurrentProgramName);
  InstallLocalFileServices();
  InstallAccessMethodLibraries();
  // Native routines and access methods run under the fault guard unless EXCEPTION-HANDLING is
  // NONE.
  SetFaultProtectionQuery([] { return TheRunConfigSettings().exceptionHandling != kExceptionHandlingNone; });
  SetMessageScreenSink(PrepareTerminalForMessages);
  SetContinuePromptAnswer(AnswerContinuePrompt);
  InstallAddOnServices();

  // Message boxes that no add-on or host takes: the console stand-in until a terminal front
  // end installs its own presenter here (and binds its front-end exports with
  // BindGuiFrontEnd).
  SetMessageBoxPresenter(ConsoleMessageBox);
  BindGuiFrontEnd(nullptr);
  SetBridgeMessageBox(BridgeErrorBox);

  // Registry properties and synonyms.
  SetProgramOptionStringsProvider(ProgramOptionStrings);
  SetSessionVariableTest(FindSynonym);
  SetSynonymServices({RegGetSynonym, RegSetSynonym, CloseRegistryKeys});

  // Diagnostic logs.
  SetTerminalLogSink(LogTerminalMessage);
  SetLogFileOperationSource(LastFileOperationForLog);

  // The terminal configuration records.
  InstallTerminalConfiguration();

  // The service request routines reach the host through the call-back table.
  SetServiceCallBackTable(&TheCallBackTable());

  // Console files read and write lines of the terminal.
  InstallConsoleFileServices();

  // The printer device behind print files and the P$ routines.
  InstallPrinterDevice();

  // The interactive debugger's hooks in the interpreter, and the editor/debugger link's
  // services: the run's variables, and its notices around terminal input.
  InstallDebuggerHooks();
  DapoHostServices link;
  link.mergeVariable = MergeEnvironmentVariable;
  SetDapoHostServices(link);
  LinkInputHooks input;
  input.begin = [] {
    if (DapoLinked()) DapoInputBegin();
  };
  input.end = [] {
    if (DapoLinked()) DapoInputEnd();
  };
  SetLinkInputHooks(input);

  // The instrumentation counts the statements the debugger's hook sees and writes the count
  // files when the run ends.
  DbgInstrumentationHooks instrumentation;
  instrumentation.statement = [](char kind) { InstrCountCurrentStatement(kind); };
  instrumentation.flush = InstrWriteCountFiles;
  SetDbgInstrumentationHooks(instrumentation);
}

}  // namespace zep::engine
