// The runtime's side of the call bridge: the exports the bridge binds, the capture of call
// messages by the get-message hook, the GUI loop that runs the calls (parking those that wait
// for a window event) and the end of the loop on WM_QUIT.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "engine/builtins/argument_bridge.h"
#include "platform/window/script.h"
#include "windowing/frame.h"
#include "windowing/kazmfcrt.h"
#include "windowing/runtime_app.h"

namespace zep::kaz {

namespace {

constexpr uint32_t kSliceMs = 5000;
constexpr UINT kWakeMask = 0xFF;

LRESULT GetMessageHook(int code, WPARAM removal, LPARAM lParam) {
  CKazRuntimeApp& app = App();
  auto* msg = reinterpret_cast<window::MSG*>(lParam);
  if (code >= 0 && msg != nullptr && removal == window::PM_REMOVE) {
    // Every call message is kept in arrival order, whichever loop retrieved it.
    if (msg->message == WM_APP_KAZ_FUNCTION_CALL) app.pendingCalls.push_back(*msg);
    if (msg->message == window::WM_QUIT && app.inputBox != 0) {
      window::DestroyWindow(app.inputBox);
      app.inputBox = 0;
    }
  }
  return window::CallNextHookEx(app.getMessageHook, code, removal, lParam);
}

void ApplyPendingLocales() {
  CKazRuntimeApp& app = App();
  if (app.table == nullptr || app.table->ConversionResetLocale == nullptr) return;
  auto reset = reinterpret_cast<int (*)(int, const char*)>(app.table->ConversionResetLocale);
  if (app.pendingNumericLocale) {
    reset(4, app.pendingNumericLocale->c_str());
    app.pendingNumericLocale.reset();
  }
  if (app.pendingMonetaryLocale) {
    reset(3, app.pendingMonetaryLocale->c_str());
    app.pendingMonetaryLocale.reset();
  }
}

int32_t RunCallBlock(const window::MSG& call) {
  ApplyPendingLocales();
  auto* block = reinterpret_cast<CallBlock*>(call.lParam);
  if (block == nullptr || block->entryFunction == nullptr) return 1;
  block->result = block->entryFunction(block->name, static_cast<uint16_t>(block->argumentCount), block->arguments,
                                       static_cast<int16_t>(block->initialFlag), block->reserved, block->table);
  return block->result;
}

void Finish(const window::MSG& call) {
  if (auto* event = reinterpret_cast<platform::Event*>(call.wParam)) event->Set();
}

// Runs the oldest pending call: finished, or parked when it must wait for an event.
void RunPending() {
  CKazRuntimeApp& app = App();
  window::MSG call = app.pendingCalls.front();
  app.pendingCalls.pop_front();
  app.inFunctionCall = true;
  if (RunCallBlock(call) == -1) {
    app.parkedCalls.push_back(call);
  } else {
    Finish(call);
  }
  app.inFunctionCall = false;
  app.RepostHeldInput();
}

// An event was queued: every parked call runs again, in the order they parked.
void RetryParked() {
  CKazRuntimeApp& app = App();
  std::deque<window::MSG> parked;
  parked.swap(app.parkedCalls);
  for (const window::MSG& call : parked) {
    app.inFunctionCall = true;
    if (RunCallBlock(call) == -1) {
      app.parkedCalls.push_back(call);
    } else {
      Finish(call);
    }
    app.inFunctionCall = false;
  }
  app.RepostHeldInput();
}

// Input routing: a form's keyboard pre-translation (default and cancel buttons,
// accelerators, Tab) consumes what it handles; a key it leaves for one of the form's windows
// goes to the form first when the form previews keys. (Forms with ActiveX controls are routed
// alike until ActiveX controls are hosted.) True when the message is consumed.
bool RouteInput(const window::MSG& msg) {
  CKazRuntimeApp& app = App();
  HWND formWindow = CKazRuntimeApp::GetFormWindow(msg.hwnd);
  CKazFormWnd* form = app.FormObject(formWindow);
  if (form == nullptr) return false;
  if (app.PreTranslateFormMessage(msg) != 0) return true;
  bool key = msg.message == window::WM_KEYDOWN || msg.message == window::WM_KEYUP || msg.message == window::WM_CHAR;
  if (key && msg.hwnd != formWindow) form->ForwardKeyToForm(msg);
  return false;
}

void EndOfLoop(int exitCode) {
  CKazRuntimeApp& app = App();
  app.CloseAllForms();
  app.DestroyCreatedWindows();
  // A parked call is released without running again; its result word still holds -1.
  for (const window::MSG& call : app.parkedCalls) Finish(call);
  app.parkedCalls.clear();
  window::PostQuitMessage(exitCode);
}

}  // namespace

int RunGuiLoop(platform::Waitable* extra) {
  CKazRuntimeApp& app = App();
  for (;;) {
    window::MSG msg;
    if (window::PeekMessage(msg, 0, 0, 0, window::PM_REMOVE)) {
      if (msg.message == window::WM_QUIT) {
        EndOfLoop(static_cast<int>(msg.wParam));
        return 0;
      }
      if (msg.message == WM_APP_KAZ_FUNCTION_CALL) {
        if (app.pendingCalls.empty()) {
          app.FatalError("WM_APP_KAZ_FUNCTION_CALL received with m_pAppMsg == NULL");
          ::_exit(-1 & 0xFF);
        }
        continue;  // the call starts once no message is waiting
      }
      if ((msg.message >= 0x100 && msg.message <= 0x108) || (msg.message >= 0x200 && msg.message <= 0x20D)) {
        if (RouteInput(msg)) continue;
      }
      window::TranslateMessage(msg);
      window::DispatchMessage(msg);
      continue;
    }
    if (!app.pendingCalls.empty()) {
      RunPending();
      continue;
    }
    void* handles[2] = {static_cast<void*>(static_cast<platform::Waitable*>(&app.queue.QueueEvent())),
                        static_cast<void*>(extra)};
    uint32_t r = window::MsgWaitForMultipleObjects(extra != nullptr ? 2 : 1, handles, false, kSliceMs, kWakeMask);
    if (r == platform::kWaitObject0) {
      if (!app.parkedCalls.empty()) RetryParked();
    } else if (extra != nullptr && r == platform::kWaitObject0 + 1) {
      return 1;
    }
  }
}

bool LoadRuntime(const std::string& libraryDirectory) {
  CKazRuntimeApp& app = App();
  if (!app.InitInstance(libraryDirectory)) return false;
  app.getMessageHook = window::SetWindowsHookEx(window::WH_GETMESSAGE, &GetMessageHook, platform::CurrentThreadId());
  return true;
}

void UnloadRuntime() { App().ExitInstance(); }

}  // namespace zep::kaz

using zep::kaz::App;

KAZ_EXPORT int32_t DllVersionCheck(const char* version) {
  return version != nullptr && std::strcmp(version, KAZ_RUNTIME_VERSION) == 0 ? 1 : 0;
}

KAZ_EXPORT int32_t AddOnInit(int32_t, intptr_t, const RtCallBackTable* table, int32_t) {
  zep::kaz::CKazRuntimeApp& app = App();
  // A runtime whose start failed (its box has been shown) refuses to serve.
  if (!app.initialised) return 1;
  app.table = table;
  if (table == nullptr || table->Version < 0x1100) {
    app.FatalError("Runtime Call Back Table Version is less than 0x1100");
    return 1;
  }
  const char* assumed = "The Cobol runtime's native character set cannot be determined!\n"
                        "Continuing execution assuming the Cobol runtime is %s";
  const char* mismatch = "UseOemConversion setting does not match the Cobol runtime's native character set!\n"
                         "Continuing execution assuming the Cobol runtime is %s";
  bool useOem = app.settings.useOemConversion;
  if (table->NativeCharacterSet == nullptr) {
    app.oemConversion = useOem;
    app.DeveloperError(zep::kaz::FormatText256(assumed, useOem ? "OEM" : "ANSI"));
    return 0;
  }
  switch (*table->NativeCharacterSet) {
    case 2:
      app.oemConversion = true;
      if (!useOem) {
        app.DeveloperError(zep::kaz::FormatText256(mismatch, "OEM"));
        app.oemConversion = false;
      }
      break;
    case 6:
      app.oemConversion = false;
      if (useOem) {
        app.DeveloperError(zep::kaz::FormatText256(mismatch, "ANSI"));
        app.oemConversion = true;
      }
      break;
    case 8:
      app.DeveloperError(
          "The Cobol runtime's native character set is undetermined (NONE)!\n"
          "Continuing execution assuming the Cobol runtime is OEM");
      app.oemConversion = true;
      break;
    case 4:
      app.FatalError("The Cobol runtime's native character set (EBCDIC) is not supported by this KAZ runtime");
      return 1;
    default:
      app.FatalError("Cobol runtime's native character set has an unknown value");
      return 1;
  }
  return 0;
}

bool (*zep::kaz::ThePresenterStart)() = nullptr;

KAZ_EXPORT int32_t KazThreadContinuation(void*) {
  if (zep::kaz::ThePresenterStart != nullptr) zep::kaz::ThePresenterStart();
  std::string error;
  if (!zep::window::StartInputScriptFromEnvironment(error)) std::fprintf(stderr, "kazmfcrt: %s\n", error.c_str());
  return zep::kaz::RunGuiLoop(nullptr);
}
