// Runtime initialisation and termination on the runtime thread: MainEntryOsmain prepares the
// process-level state, Rtinit1 sets up the run (memory cells, file session, command line,
// options, configuration, banner, main program arguments), Rtinit2 loads the main program and
// enters the interpreter; TerminateRuntime ends every run.
//
#include "engine/host/runtime_init.h"
#include "engine/print/printer_device.h"

#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <clocale>
#include <cstring>
#include <ctime>
#include <list>

#include "engine/base/charsets.h"
#include "engine/base/diagnostic_log.h"
#include "engine/base/memory_cells.h"
#include "engine/base/messages.h"
#include "engine/base/os_services.h"
#include "engine/base/runtime_errors.h"
#include "engine/builtins/builtin_tables.h"
#include "engine/builtins/routine_library.h"
#include "engine/config/command_line.h"
#include "engine/config/config_reader.h"
#include "engine/config/config_settings.h"
#include "engine/config/exec_flags.h"
#include "engine/config/option_records.h"
#include "engine/config/program_properties.h"
#include "engine/config/registry_properties.h"
#include "engine/core/rsa.h"
#include "engine/core/run_state.h"
#include "engine/debugger/dapo_link.h"
#include "engine/debugger/debugger.h"
#include "engine/debugger/instrumentation.h"
#include "engine/debugger/link_transport.h"
#include "engine/files/os/file_settings.h"
#include "engine/files/protocol/fap_message.h"
#include "engine/files/session/file_sessions.h"
#include "engine/host/addons.h"
#include "engine/host/embedding.h"
#include "engine/host/startup_state.h"
#include "engine/host/truss.h"
#include "engine/host/wiring.h"
#include "engine/interp/arguments.h"
#include "engine/interp/call.h"
#include "engine/interp/interpreter.h"
#include "engine/interp/loader/loader.h"
#include "engine/interp/opcodes_file.h"
#include "engine/interp/run_unit.h"
#include "engine/interp/sort_procedures.h"
#include "engine/terminal/console.h"
#include "engine/terminal/lvio.h"
#include "engine/terminal/term_config.h"
#include "platform/thread.h"

namespace zep::engine {

namespace {

constexpr uint32_t kStatusNoMemory = 1968;
constexpr uint32_t kStatusStartApplication = 3760;
constexpr int kMsgProcessingLibrary = 25;
constexpr int kMsgLoadingMainProgram = 26;
constexpr int kMsgStartingApplication = 124;
constexpr uint32_t kRequestBufferSize = 840;
constexpr uint32_t kDefaultSessionPoolSize = 4096;
constexpr uint32_t kDefaultBufferSize = 264;
constexpr char kDynamicLibraryTermination[] = "ZEPENGINE: Terminating because of dynamic library error.";
constexpr char kVersionMismatchText[] = "Error invoking mismatched Velmora ZEP service engine and support module.";

struct ChangedVariable {
  std::string name;
  std::string before;
};

struct RunResources {
  uint8_t requestBuffer[kRequestBufferSize] = {};
  std::string libraryName;  // the library a start-up registration failed on
  std::string argumentBlock;
  std::string programBaseName;
  std::vector<char> loadBuffers;
  ArgumentList* mainArguments = nullptr;        // handed to the main program, then owned by the run
  std::list<ChangedVariable> changedVariables;  // newest first
  bool windowManager = true;
};

RunResources& Resources() {
  static RunResources r;
  return r;
}

bool IsWhite(char c) { return static_cast<unsigned char>(c) < 128 && std::isspace(c); }

// Terminal flag of the end request: the screen is not scrolled.
constexpr uint32_t kTerminalNoScroll = 0x200;

void SendTerminalRequest(uint32_t code, uint32_t colorFlags = 0) {
  LvioReg reg;
  ClearLvioReg(reg);
  reg.ColorFlags = colorFlags;
  uint32_t result = 0;
  LvioDispatch(code, nullptr, &reg, &result);
}

void ShowLine(const char* text) { DisplayConsoleLine(text, std::strlen(text)); }

std::string EnvValue(const char* name) {
  const char* value = nullptr;
  if (OsGetEnv(name, &value) != 0 || value == nullptr) return {};
  return value;
}

bool EnvSet(const char* name) {
  const char* value = nullptr;
  return OsGetEnv(name, &value) == 0 && value != nullptr;
}

}  // namespace

uint32_t StartFileSession(uint32_t bufferPoolSize) {
  RunResources& r = Resources();
  WireEngine();
  uint32_t handle = FmAllocateSession();
  if (handle == 0) return kFapStatusBadSession;
  IgnoreStatus(FmSetBufferPoolSize(handle, bufferPoolSize));
  IgnoreStatus(FmSetExpandedPathSearch(handle, TheFileSettings().expandedPathSearch));
  std::vector<uint8_t>& methods = TheFileSettings().accessMethodList;
  if (!FapBeginRequest(r.requestBuffer, kRequestBufferSize) || !FapPutIntField(FapField::Func, FapFunc::Establish) ||
      !FapPutIntField(FapField::CollSeq, 2) || !FapPutIntField(FapField::FapVersion, kFapProtocolVersion) ||
      !FapPutIntField(FapField::SesOption, 1) ||
      (!methods.empty() && !FapPutField(FapField::AmList, static_cast<uint32_t>(methods.size()), methods.data()))) {
    IgnoreStatus(FmCloseSession(handle));
    return kFapStatusEstablishFailed;
  }
  methods.clear();
  FapStatus status = FmProcessRequest(handle, nullptr, r.requestBuffer, kRequestBufferSize, nullptr);
  FapStatus err = kFapStatusEstablishFailed;
  if (status == 0 && FapParseMessage(r.requestBuffer, kFapResponseType, kRequestBufferSize) &&
      FapGetStatusField(FapField::Err, &err) && err == 0) {
    FmSetRuntimeSession(handle);
    SetProgramFileSession(handle);
    return 0;
  }
  IgnoreStatus(FmCloseSession(handle));
  return err != 0 ? err : kFapStatusEstablishFailed;
}

// Sends RSes on the runtime's session and closes it.
void CloseFileSession() {
  RunResources& r = Resources();
  const uint32_t session = RuntimeFileSession();
  if (session == 0) return;
  IgnoreStatus(CloseProgramFile());
  if (FapBeginRequest(r.requestBuffer, kRequestBufferSize) && FapPutIntField(FapField::Func, FapFunc::Release)) {
    IgnoreStatus(FmProcessRequest(session, nullptr, r.requestBuffer, kRequestBufferSize, nullptr));
  }
  IgnoreStatus(FmCloseSession(session));
  FmSetRuntimeSession(0);
  SetProgramFileSession(0);
}

namespace {

// Establishes the session; when that fails, a minimal session reports the failure.
void StartFileSessionOrEnd(uint32_t bufferPoolSize) {
  uint32_t status = StartFileSession(bufferPoolSize);
  if (status == 0) return;
  if (StartFileSession(1) != 0) TerminateRuntime(kExitStartupFailure);
  ShowBanner();
  RuntimeOptions().currentProgramName = nullptr;
  ReportLoadError(status, kMsgLoadingMainProgram);
  CloseFileSession();
  TerminateRuntime(kExitStartupFailure);
}

// "ZEP: Locale: " with the thread locale's number (this system has none: 0) and the C
// library's decimal point, thousands separator and currency symbol.
std::string LocaleLine() {
  char text[160];
  std::string line = "ZEP: Locale: ";
  std::snprintf(text, sizeof text, "ID(%04X) ", 0u);
  line += text;
  const lconv* conventions = std::localeconv();
  const auto first = [](const char* t) { return t != nullptr ? static_cast<unsigned char>(t[0]) : 0u; };
  const unsigned point = first(conventions->decimal_point);
  const unsigned thousands = first(conventions->thousands_sep);
  const unsigned currency = first(conventions->currency_symbol);
  if (point != 0) {
    std::snprintf(text, sizeof text, thousands != 0 && currency != 0 ? "Dec.pt.(%02X) " : "Decimal_point(%02X) ",
                  point);
    line += text;
  }
  if (thousands != 0) {
    std::snprintf(text, sizeof text, "Thou.sep.(%02X) ", thousands);
    line += text;
  }
  if (currency != 0) {
    std::snprintf(text, sizeof text, "Currency(%02X) ", currency);
    line += text;
  }
  return line;
}

// A failed add-on version check ends the start-up.
void EndOnAddOnVersionMismatch(bool showBanner) {
  if (!AddOnVersionMismatch()) return;
  if (showBanner) ShowBanner();
  ShowLine(kVersionMismatchText);
  CloseFileSession();
  TerminateRuntime(kExitStartupFailure);
}

void ShowVerboseBanner() {
  const StationInfo& station = OsStationInfo();
  const auto shown = [](const std::string& text) { return text.empty() ? std::string("?") : text; };
  std::string line = "ZEP: User " + shown(station.userName) +
                     ((Embedding().hostFlags & 1) ? " running elevated on machine " : " running on machine ") +
                     shown(station.computerName) + " (" + shown(station.systemName) + ")";
  ShowLine(line.c_str());
  ShowLine(LocaleLine().c_str());
  ShowLine("ZEP: Build date and type: " __DATE__ " Release");
  ShowLine("ZEP: Build number: 1208");
  uint16_t set = NativeCharacterSet();
  ShowLine(set == kCharsetOem    ? "ZEP: Native character set: OEM (Codepage: 437)"
           : set == kCharsetAnsi ? "ZEP: Native character set: ANSI (Codepage: 1252)"
                                 : "ZEP: Native character set: NONE");
  ShowLine("");
}

// The settings of the configuration that start-up hands to the layers above it: character
// sets, the object-file extension and the screen at termination.
void ApplyConfiguredRunSettings() {
  const RunConfigSettings& settings = TheRunConfigSettings();
  if (settings.windowsNativeCharsetGiven) NativeCharacterSet() = settings.windowsNativeCharset;
  TerminalConfigSettings terminal;
  terminal.euroSupport = settings.euroSupportEnable != 0;
  terminal.euroCodepointAnsi = settings.euroCodepointAnsi;
  terminal.euroCodepointOem = settings.euroCodepointOem;
  terminal.reversible = settings.oemAnsiTranslations == 2;
  terminal.nativeCharset = NativeCharacterSet();
  const TerminalConfiguration& screen = TheTerminalConfiguration();
  terminal.dataCharacters = screen.quickCheck;
  terminal.foregroundColor = static_cast<uint8_t>(screen.colours & 0xFF);
  terminal.backgroundColor = static_cast<uint8_t>(screen.colours >> 8);
  terminal.columns = screen.columns;
  terminal.rows = screen.rows;
  uint8_t record[kTerminalConfigRecordSize];
  GuiPassTerminalConfig(terminal, record);
  // The record goes with the terminal key table to the front end.
  const KeyTableInfo keys = OsGetKeyTableInfo();
  GuiSendTerminalTables(record, sizeof record, keys.table, keys.size);
  SetObjectExtension(settings.objectExtensionGiven ? settings.objectExtension.c_str() : nullptr);
  SetScrollScreenAtTermination(settings.scrollScreenAtTermination != 0);
}

// The main program's single argument: option A's text block (2-byte big-endian length and
// 2,048 characters), or 2,048 blanks with length 0; its text in the native character set.
bool PrepareMainArguments() {
  OptionEntry* a = FindRuntimeOption(kOptArgumentText);
  if (a == nullptr) {
    a = AddOptionEntry(0, kOptArgumentText, "", true);
    if (a == nullptr) return false;
  }
  constexpr uint32_t kBlockLength = 2050;
  constexpr uint16_t kGroupWorkCode = 22;
  if (a->length < kBlockLength) return false;
  char* text = a->payload + 2;
  const bool translated = Startup().commandLineTranslated;
  const uint16_t native = NativeCharacterSet();
  if (translated && native != kCharsetOem) {
    OemToAnsi(text, text, kBlockLength - 2);
  } else if (!translated && native == kCharsetOem) {
    AnsiToOem(text, text, kBlockLength - 2);
  }
  ArgumentList* list = AllocateArgumentList(1);
  if (list == nullptr) return false;
  list->count = 1;
  list->arguments[0] = CobolDescriptor{a->payload, kBlockLength, kGroupWorkCode, 0, 0, nullptr};
  if (Resources().mainArguments != nullptr) FreeArgumentList(Resources().mainArguments);
  Resources().mainArguments = list;
  return true;
}

}  // namespace

uint32_t& DevelopmentMode() { return DevelopmentModeFlag(); }

bool DevelopmentModeRequested(const char* value) {
  if (value == nullptr) return false;
  while (IsWhite(*value)) ++value;
  if (*value == 'Y' || *value == 'y') return true;
  return value[0] == '1' && !std::isdigit(static_cast<unsigned char>(value[1]));
}

void MainEntryOsmain(const std::vector<std::string>& arguments) {
  TrussTiming("MainEntryOsmain$12.08");
  SplitModulePath(arguments.empty() ? std::string() : arguments[0]);
  OsSetRuntimeDirectory(Startup().executableDirectory);
  EmbeddingState& e = Embedding();
  e.webServerRun = e.webServerMode != 0;
  std::string base = e.registryKeyName != nullptr ? e.registryKeyName : "zepengine";
  for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  Resources().programBaseName = base;
  SetRegistryProductName(base);

  // Station and system information: a failure ends the thread with 255.
  if (const uint32_t station = OsGetStationInfo(); (station & 0xFF) != 0) {
    ReportOsInitError(static_cast<int>((station & 0xFF) == '0' ? station >> 16 : (station >> 8) & 0xFF));
    ExitRuntimeThread(kExitInternalFailure);
  }

  // The file-activity monitor, once per process.
  if (!InstrumentationRecordsOn()) OsInitInstrumentation();

  // The add-ons: the known ones now, those of the add-on directory when the libraries are
  // registered. The add-on directory lies below the engine's own directory.
  std::string failing;
  if (!LoadAddOns(kEngineProductMask, true, 1, arguments, EngineImageDirectory(), &failing)) {
    ShowLine(kDynamicLibraryTermination);
    ExitRuntimeThread(kExitInternalFailure);
  }

  const char* dev = nullptr;
  if (OsGetEnv("KV_DEVELOPMENT_MODE", &dev) == 0 && DevelopmentModeRequested(dev)) {
    DevelopmentMode() = 1;
  }
  std::string block;
  for (size_t i = 1; i < arguments.size(); ++i) {
    block += arguments[i];
    block.push_back('\0');
  }
  Rtinit1(block);
}

void Rtinit1(const std::string& argumentBlock) {
  TrussTiming("BeginRtinit1");
  RunState& run = CurrentRun();
  run = RunState{};
  run.phase = RunPhase::Initialising;
  // The error reports of an earlier run in this process (its texts, its message screen) are
  // not this run's.
  ResetRuntimeErrorState();
  Resources().windowManager = !EnvSet("KV_NO_WINDOW_MANAGER");
  std::string verbose = EnvValue("KV_VERBOSE_BANNER");
  if (!verbose.empty() && (verbose[0] == 'Y' || verbose[0] == 'y')) {
    TheRsa().ExecFlags |= kExecFlagVerbose;
  } else {
    TheRsa().ExecFlags &= ~kExecFlagVerbose;
  }
  Resources().argumentBlock = argumentBlock;
  // The editor/debugger link: the client's command line replaces the arguments; a failed
  // start-up exchange leaves the run unlinked.
  if (LinkTransport* link = TheLinkTransport(); link != nullptr && link->IsConnected()) {
    std::string block;
    if (DapoStartSession(&block) == 0) {
      Resources().argumentBlock = block;
      SetDapoLinked(true);
    }
  }
  // The start of the run: the properties and synonyms of "Defaults" (the command line's
  // program adds its own when the command line is parsed).
  TheProgramProperties() = ProgramProperties{};
  NotifyGuiProgramEvent(0, {}, nullptr, nullptr);

  if (InitMemoryCells() != 0) TerminateRuntime(kExitStartupFailure);
  SendTerminalRequest(kLvioOpenTerminal);

  StartFileSessionOrEnd(kDefaultSessionPoolSize);
  EndOnAddOnVersionMismatch(true);

  ParserSource source{Resources().argumentBlock.data(), static_cast<uint32_t>(Resources().argumentBlock.size()), 0};
  ParsedRecords records = ParseCommandLine(source);
  if (records.buffer == nullptr) {
    ShowBanner();
    ExitNoMemory();
  }
  bool accepted = ProcessOptionRecords(records.buffer, records.length);
  std::free(records.buffer);
  if (!accepted) ExitOptionError();

  ConfigurationError error;
  if (!ReadConfiguration(RuntimeFileSession(), "RUNPATH", &error)) {
    ShowBanner();
    ReportConfigurationError(error.column, error.status, error.recordNumber, error.statement.data(),
                             error.statement.size(), error.type);
    ExitOptionError();
  }

  if (FindRuntimeOption(kOptMainProgram) == nullptr) {
    ShowBanner();
    ShowUsage();
    ExitOptionError();
  }

  ApplyConfiguredRunSettings();

  // The run's session starts anew with the configured buffer-pool size (0 while nothing is
  // configured: the pool's own default), large enough for indexed files.
  CloseFileSession();
  StartFileSessionOrEnd(TheFileSettings().bufferPoolSize);

  RuntimeOptionSettings& options = RuntimeOptions();
  if (options.bufferSize == 0) options.bufferSize = kDefaultBufferSize;
  SortSettings& sort = TheSortSettings();
  if (sort.memorySize & kSortSizeGiven) {
    sort.memorySize &= ~kSortSizeGiven;
  } else {
    sort.memorySize = kDefaultSortMemorySize;
  }
  if (sort.intermediateFiles == 0) sort.intermediateFiles = kDefaultSortWorkFiles;

  ShowBanner();
  if (!PrepareMainArguments()) ExitNoMemory();
  Resources().loadBuffers.assign(2 * std::max(options.bufferSize, kDefaultBufferSize), 0);

  InstallProgramServices();
  InstallBuiltInRoutines();
  if (uint32_t status = PreloadLibraries(); status != 0) {
    Resources().libraryName = std::string(CurrentProgramNameText());
    RuntimeOptions().currentProgramName = Resources().libraryName.empty() ? nullptr : Resources().libraryName.c_str();
    CurrentRun().SetExitCode(kExitProgramUnavailable);
    ReportLoadError(status, kMsgProcessingLibrary);
    TerminateWithError(kExitProgramUnavailable, kStatusStartApplication, kMsgStartingApplication);
  }

  EndOnAddOnVersionMismatch(false);
  if (!(TheRsa().ExecFlags & kExecFlagNoBanner)) ListAddOnBanners();
  ListLoadedAddOns((TheRsa().ExecFlags & kExecFlagVerbose) != 0);

  if (TheRsa().ExecFlags & kExecFlagVerbose) ShowVerboseBanner();
  Rtinit2();
}

void Rtinit2() {
  TrussTiming("BeginRtinit2");
  OptionEntry* main = FindRuntimeOption(kOptMainProgram);
  std::string name = main != nullptr ? std::string(main->payload, main->length) : std::string();
  RuntimeOptions().currentProgramName = main != nullptr ? main->payload : nullptr;
  SetCurrentProgramName(name.data(), name.size());
  ProgramEntry* entry = nullptr;
  if (uint32_t status = LoadCalledProgram(kEntryMainProgram, &entry); status != 0) {
    bool reported = ReportLoadErrors(kMsgLoadingMainProgram);
    TerminateWithError(kExitProgramUnavailable, status, reported ? kMsgStartingApplication : kMsgLoadingMainProgram);
  }
  if (entry->Has(kEntryNonCobol)) {
    TerminateWithError(kExitProgramUnavailable, kLoadNonCobolMain, kMsgLoadingMainProgram);
  }
  entry->Set(kEntryMainProgram | kEntryActive);
  // A main program compiled for the test date runs with the KV_Y2K offset.
  if (entry->loaded != nullptr && (entry->loaded->testDateWord & 1)) OsInitDateOffset();

  if (!InitDeferredAddOns()) TerminateRuntime(kExitStartupFailure);
  if (DapoLinked() && DapoEnterDebugger(0) != 0) TerminateRuntime(kExitStartupFailure);
  SendTerminalRequest(kLvioBannerEnd);
  if (TheRsa().ExecFlags & (kExecDebugger | kExecInstrumentation)) DbgInitialize();
  if (DiagnosticLogMask() & 0xF00) {
    std::string line = LogTimeOfDay() + " BEGIN-RUN " + name.substr(0, std::min<size_t>(name.find(' '), 30));
    LogOpenClose(0xF00, line.data(), line.size());
  }
  CurrentRun().phase = RunPhase::Running;
  TrussTiming("BeginCobolProgram");
  ArgumentList* arguments = Resources().mainArguments;
  Resources().mainArguments = nullptr;
  StartMainProgram(arguments);
}

void TerminateWithError(int code, uint32_t errorStatus, int messageNumber) {
  ReportLoadError(errorStatus, messageNumber);
  TerminateRuntime(code);
}

void ExitOptionError() { TerminateRuntime(kExitUsageError); }

void ExitNoMemory() {
  RuntimeOptions().currentProgramName = nullptr;
  TerminateWithError(kExitStartupFailure, kStatusNoMemory, kMsgLoadingMainProgram);
}

namespace {

// TerminateRuntime and ExitRuntimeThread of a run the host started (SetRunEndProcedures).
[[noreturn]] void HostTerminateRuntime(int code) {
  RunState& run = CurrentRun();
  run.phase = RunPhase::Ending;
  if (code > 0) run.SetExitCode(code);
  if (DiagnosticLogMask() & 0xF00) {
    std::string line = LogTimeOfDay() + " CEASE-RUN ";
    LogOpenClose(0xF00, line.data(), line.size());
  }
  if (DapoLinked()) DapoEndSession();
  DbgEndOfRun();
  // A SORT or MERGE still running leaves no work files.
  AbandonSortMerge();
  // EXTERNAL files are closed while their connectors still exist (the run unit's cancellation
  // frees them).
  CloseExternalFiles();
  CancelRunUnit();
  ReleaseCallState();
  if (Resources().mainArguments != nullptr) FreeArgumentList(Resources().mainArguments);
  Resources().mainArguments = nullptr;
  EndBuiltInRoutines();
  // The end of the terminal; with SCROLL-SCREEN-AT-TERMINATION off the screen stays as it is.
  SendTerminalRequest(kLvioCloseTerminal, TheRunConfigSettings().scrollScreenAtTermination ? 0 : kTerminalNoScroll);
  CloseFileSession();
  ResetPrinterDevices();
  ResetLoader();
  Resources().loadBuffers.clear();
  FreeRuntimeOptions();
  TermMemoryCells();
  ResetBannerShown();
  Embedding().webServerValue = 0;
  ExitRuntimeThread(run.ExitCode());
}

[[noreturn]] void HostExitRuntimeThread(int exitCode) {
  // The link ends with the run.
  if (LinkTransport* link = TheLinkTransport()) link->Disconnect();
  SetLinkTransport(nullptr);
  SetDapoLinked(false);
  UnloadAllAddOns();
  // Messages still queued for the runtime thread are dispatched; a quit among them has no
  // one left to act on.
  platform::Message m;
  while (platform::PeekMessage(m, true)) {
  }
  throw RuntimeThreadExit{exitCode};
}

// Installed as the program that holds the host is loaded, as well as by WireEngine: a test or
// tool that drives the engine's layers without starting the engine still ends its runs with
// the host's releases (zepengine_core names InstallHostRunEnd to its linker for that).
[[maybe_unused]] const bool hostRunEndInstalled = (InstallHostRunEnd(), true);

}  // namespace

extern "C" void InstallHostRunEnd() {
  RunEndProcedures procedures;
  procedures.terminate = HostTerminateRuntime;
  procedures.exitThread = HostExitRuntimeThread;
  SetRunEndProcedures(procedures);
}

int MergeEnvironmentVariable(const char* name, const char* value, bool listFlag, int mode) {
  std::string variable;
  std::string text;
  if (name == nullptr || *name == '\0') {
    std::string whole = value != nullptr ? value : "";
    size_t eq = whole.find('=');
    if (eq == std::string::npos || listFlag) {
      variable = "??";
      text = eq == std::string::npos ? whole : whole.substr(eq + 1);
    } else {
      variable = whole.substr(0, eq);
      text = whole.substr(eq + 1);
    }
  } else {
    variable = name;
    text = value != nullptr ? value : "";
  }
  if (listFlag && value != nullptr) {
    text.clear();
    for (const char* p = value; *p != '\0'; p += std::strlen(p) + 1) {
      if (!text.empty()) text += ';';
      text += p;
    }
  }
  std::string current = EnvValue(variable.c_str());
  Resources().changedVariables.push_front({variable, current});
  std::string result;
  if (mode == 0 || current.empty())
    result = text;
  else if (mode < 0)
    result = text + ";" + current;
  else
    result = current + ";" + text;
  return OsSetEnv(variable.c_str(), result.c_str()) == 0 ? 0 : -1;
}

bool FindSynonym(const char* name, bool ignoreCase) {
  for (const ChangedVariable& v : Resources().changedVariables) {
    if (ignoreCase ? strcasecmp(v.name.c_str(), name) == 0 : v.name == name) return true;
  }
  return false;
}

}  // namespace zep::engine
