// The engine's entry: _rtcom_WinMain keeps the calling thread as the engine's GUI thread,
// starts the runtime thread, pumps messages until that thread has ended and returns its exit
// code. The runtime thread takes the character-set switch and the arguments off the command
// line, makes the initialisation hand-shake and enters the runtime's start-up.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>

#include "engine/base/charsets.h"
#include "engine/base/messages.h"
#include "engine/base/os_services.h"
#include "engine/config/command_line.h"
#include "engine/config/option_records.h"
#include "engine/core/run_state.h"
#include "engine/debugger/dapo_link.h"
#include "engine/debugger/link_transport.h"
#include "engine/host/callback_table.h"
#include "engine/host/dapo_com_transport.h"
#include "engine/host/embedding.h"
#include "engine/host/guife_forwarders.h"
#include "engine/host/runtime_init.h"
#include "engine/host/startup_state.h"
#include "engine/host/truss.h"
#include "engine/host/wiring.h"
#include "engine/terminal/console.h"
#include "platform/dynlib.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/user_break.h"
#include "platform/visibility.h"

namespace zep::engine {

namespace {

constexpr char kIisOnlyText[] =
    "The VElmora Quillmere Service Engine only runs under Internet Information Services (IIS).";
constexpr char kOptionsKey[] = "SOFTWARE\\Tarvel Software Corporation\\ZEP\\Options";

bool IsWhite(char c) { return static_cast<unsigned char>(c) < 128 && std::isspace(c); }

void ShowLine(const char* text) { DisplayConsoleLine(text, std::strlen(text)); }

uint32_t ReadDialogSuppressionMethod() {
  platform::RegistryKey key;
  if (platform::RegistryKey::Open(platform::RegistryScope::kMachine, kOptionsKey, &key) != platform::kRegOk) {
    return 1;
  }
  uint32_t value = 0;
  uint32_t size = sizeof value;
  if (key.QueryValue("DialogSuppressionMethod", nullptr, &value, &size) != platform::kRegOk || size > sizeof value) {
    return 1;
  }
  return value;
}

// The GUI hand-shake of a run without the suppress flag. This engine has no GUI front end of
// its own, so no front-end window ever answers and the hand-shake fails.
bool CheckGuifeInterfaceVersion() {
  StartupState& s = Startup();
  s.initCompleteEvent->Set();
  platform::WaitForSingleObject(*s.guiAnswerEvent, platform::kInfinite);
  return false;
}

[[noreturn]] void RuntimeThreadMain(std::string line) {
  StartupState& s = Startup();
  SplitArguments split = SplitCommandLineArguments(line, s.arguments.empty() ? std::string() : s.arguments[0]);
  s.arguments = split.arguments;
  s.dapoSessionRequested = split.sessionRequested;
  s.dapoModeD = split.sessionModeD;
  s.dapoModeC = split.sessionModeC;
  if (split.sessionRequested) {
    s.dapoSessionName = split.sessionName;
    RuntimeOptions().editorSessionActive = true;
  }

  if (s.arguments.size() > 1 && s.arguments[1] == "?") {
    auto chosen = platform::SelectFileToOpen({"Select an KV/COBOL Object File", "KV/COBOL Objects", "*.cob"});
    if (chosen) {
      s.arguments[1] = '"' + *chosen + '"';
    } else {
      s.runCancelled = true;
    }
  }

  if (!s.dapoSessionRequested) s.dapoSessionName = DefaultDapoSessionName(s.moduleHandle);

  if (Embedding().suppressGuife) {
    s.initCompleteEvent->Set();
  } else if (!CheckGuifeInterfaceVersion()) {
    ExitRuntimeThread(kExitStartupFailure);
  }
  if (Embedding().hostInitEvent != nullptr && *Embedding().hostInitEvent != nullptr) {
    (*Embedding().hostInitEvent)->Set();
  }

  // The editor/debugger link: mode c through the host's sink, mode d to a client listening on
  // the session's socket, mode b (the engine listens) waits for the client, or for a user
  // break. A name that could reach outside the link's private directory connects nowhere.
  if (s.dapoSessionRequested) {
    std::unique_ptr<LinkTransport> link = s.dapoModeC ? MakeDapoSinkTransport() : MakeSocketTransport(!s.dapoModeD);
    const bool valid = s.dapoModeC || ValidLinkSessionName(s.dapoSessionName);
    ResetDapoSequence();
    if (!valid || !link->Connect(s.dapoSessionName)) {
      if (s.dapoModeD || s.dapoModeC || !valid) {
        std::string name = s.dapoSessionName;
        for (char& c : name) {
          if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
        }
        char text[96];
        std::snprintf(text, sizeof text, "Could not connect to DAPO server \"%s\": no response.", name.c_str());
        ShowLine(text);
      }
      ExitRuntimeThread(kExitStartupFailure);
    }
    SetLinkTransport(std::move(link));
  }
  if (s.runCancelled) ExitRuntimeThread(kExitProgramUnavailable);

  MainEntryOsmain(s.arguments);
}

int RuntimeThreadProc() {
  platform::SetCurrentThreadName("KV_RT_Thread");
  StartupState& s = Startup();
  // Dialogs that code on this thread would show are blocked, closed or reported as the
  // dialog-suppression setting says.
  std::optional<platform::DialogSuppressionHook> dialogHook;
  if (s.dialogSuppressionMethod != 0) {
    dialogHook.emplace(s.dialogSuppressionMethod, [](const std::string& line) { DisplayMessageText(line.c_str()); });
    platform::SetThreadDialogHook(&*dialogHook);
  }
  struct HookRemoval {
    ~HookRemoval() { platform::SetThreadDialogHook(nullptr); }
  } hookRemoval;
  try {
    TakeHostSinks();
    std::string line = s.commandLine;
    NativeCharacterSet() = TakeCharacterSetSwitch(line);
    const char* suppress = nullptr;
    if (NativeCharacterSet() == kCharsetOem && OsGetEnv("KV_SUPPRESS_XLATE_CL_TO_OEM", &suppress) != 0) {
      AnsiToOem(line.data(), line.data(), static_cast<long>(line.size()));
      s.commandLineTranslated = true;
    }
    RuntimeThreadMain(std::move(line));
  } catch (const RuntimeThreadExit& exit) {
    return exit.exitCode;
  }
}

}  // namespace

StartupState& Startup() {
  static StartupState state;
  return state;
}

void SplitModulePath(const std::string& path) {
  StartupState& s = Startup();
  size_t cut = path.find_last_of("\\/");
  size_t nameStart;
  if (cut != std::string::npos) {
    s.executableDirectory = path.substr(0, cut);
    nameStart = cut + 1;
  } else if ((cut = path.find_last_of(':')) != std::string::npos) {
    s.executableDirectory = path.substr(0, cut + 1);
    nameStart = cut + 1;
  } else {
    s.executableDirectory.clear();
    nameStart = 0;
  }
  std::string name = path.substr(nameStart);
  size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.erase(dot);
  s.programBaseName = name;
}

uint16_t TakeCharacterSetSwitch(std::string& line) {
  size_t at = 0;
  while (at < line.size() && IsWhite(line[at])) ++at;
  struct Switch {
    const char* text;
    uint16_t set;
  };
  static const Switch kSwitches[] = {{"CS_ANSI", kCharsetAnsi}, {"CS_OEM", kCharsetOem}, {"CS_NONE", kCharsetNone}};
  uint16_t set = kCharsetOem;
  if (at < line.size() && (line[at] == '/' || line[at] == '-')) {
    for (const Switch& sw : kSwitches) {
      size_t n = std::strlen(sw.text);
      if (line.size() - at - 1 >= n && strncasecmp(line.c_str() + at + 1, sw.text, n) == 0) {
        set = sw.set;
        at += n + 1;
        while (at < line.size() && IsWhite(line[at])) ++at;
        break;
      }
    }
  }
  line.erase(0, at);
  return set;
}

std::string DefaultDapoSessionName(uintptr_t moduleHandle) {
  char name[kDapoSessionNameMax + 1];
  std::snprintf(name, sizeof name, "kv%04lX", static_cast<unsigned long>(moduleHandle));
  return name;
}

void PumpUntilThreadEnds(platform::Thread& thread) {
  platform::Waitable* pumpWait[] = {&thread};
  uint32_t last = platform::kWaitTimeout;
  while (last != platform::kWaitObject0 && last != platform::kWaitAbandoned0) {
    platform::Message m;
    while (platform::PeekMessage(m, true)) {
      // A quit, the user break among them, is not the GUI thread's to act on: it goes on to
      // the thread, whose message polling takes it as a user break.
      if (m.message == platform::WM_QUIT) {
        platform::PostThreadMessage(thread.Id(), m.message, m.wParam, m.lParam);
      }
    }
    last = platform::MsgWaitForMultipleObjects(pumpWait, 10000);
  }
}

int RunEngine(const char* commandLine, int showCommand) {
  platform::SetCurrentThreadName("KV_GUI_Thread");
  // The libraries the run loads (native routines, add-ons) call the engine's exports, the
  // argument bridge services among them, without naming the engine: they bind to this copy
  // however the host loaded it.
  platform::ShareExportsOfLibraryAt(reinterpret_cast<const void*>(&RunEngine));
  WireEngine();
  StartupState& s = Startup();
  s = StartupState{};
  s.moduleHandle = EngineModuleHandle();
  s.commandLine = commandLine != nullptr ? commandLine : "";
  s.showCommand = showCommand;
  s.guiThreadId = platform::CurrentThreadId();
  // Argument 0 is the host's path; a host that never set it gets the process image's path.
  const char* client = Embedding().clientModulePath;
  s.arguments = {client != nullptr ? std::string(client) : platform::ProcessImagePath()};

  platform::Event guiAnswer(false, false);
  platform::Event initComplete(true, false);
  s.guiAnswerEvent = &guiAnswer;
  s.initCompleteEvent = &initComplete;

  auto runtime = platform::Thread::Create(RuntimeThreadProc, true);
  s.runtimeThreadId = runtime->Id();
  s.dialogSuppressionMethod = ReadDialogSuppressionMethod();

  platform::UserBreakWatcher userBreak(s.guiThreadId);
  runtime->Resume();
  platform::Waitable* startWait[] = {runtime.get(), &initComplete};
  uint32_t first = platform::WaitForMultipleObjects(startWait, platform::kInfinite);

  if (first == platform::kWaitObject0 + 1 && !Embedding().suppressGuife) {
    SplitModulePath(s.arguments[0]);
    guiAnswer.Set();
    ShowLine(kIisOnlyText);
    // Unlike a host that may unload the engine at once, wait for the runtime thread to end.
    runtime->Join();
    ReleaseGuifeState();
    ReleaseHostSinks();
    s = StartupState{};
    return kExitStartupFailure;
  }

  guiAnswer.Set();
  if (first == platform::kWaitObject0 + 1) PumpUntilThreadEnds(*runtime);

  runtime->Join();
  int code = 0;
  if (!runtime->GetExitCode(code)) code = 0;
  ReleaseHostSinks();
  ReleaseGuifeState();
  s = StartupState{};
  return code;
}

}  // namespace zep::engine

ZEP_EXPORT_C int _rtcom_WinMain(uintptr_t instance, uintptr_t previousInstance, const char* commandLine,
                                int showCommand) {
  (void)instance;
  (void)previousInstance;
  return zep::engine::RunEngine(commandLine, showCommand);
}
