// The exports of libkvguife.so: start, run and end of the front end's thread, and the GuifeDll
// functions through which the engine (on its own thread) drives the application window.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "include/zep/guife_exports.h"
#include "guife/guife_view.h"
#include "platform/thread.h"
#include "platform/visibility.h"
#include "platform/window/gtk/presenter.h"
#include "platform/window/script.h"
#include "platform/window/window.h"

// The exported data: the frame class name, the system-menu bias and the font record.
extern "C" {
ZEP_EXPORT const char* CTWindow = zep::guife::kFrameClass;
ZEP_EXPORT int32_t Global_SystemMenuBiasForKVGUIFE = 0;
ZEP_EXPORT uint8_t GuifeDllFontInfo[96] = {};
}

namespace {

using zep::guife::GuifeCommand;
using zep::guife::GuifeView;

std::atomic<uint32_t> windowHandle{0};
GuifeView* applicationView = nullptr;
GuifeCommand asyncCommand;  // one record for the whole process: the engine sends one at a time
bool presenterStarted = false;

constexpr size_t kMessageBoxText = 1024;

// The decimal value of KVTavlinFontWidthFudge: 0 when absent, empty, not a number or longer
// than its 128-byte buffer.
int32_t FontWidthCorrection() {
  const char* text = std::getenv("KVTavlinFontWidthFudge");
  if (text == nullptr || *text == '\0' || std::strlen(text) >= 128) return 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0') return 0;
  return static_cast<int32_t>(v);
}

int32_t Send(const char* command, const uint8_t* data, GuifeCompletionRoutine completion, GuifeCommand* record) {
  const uint32_t hwnd = windowHandle.load();
  if (hwnd == 0) return 0;
  record->commandText = command;
  record->commandData = data;
  record->completion = completion;
  return static_cast<int32_t>(
      zep::window::SendMessage(hwnd, zep::guife::kCommandMessage, 0, reinterpret_cast<zep::window::LPARAM>(record)));
}

// The exports below call each other through these, never through their exported names, which
// the engine's forwarders of the same names may stand for in the process.
int32_t ExecData(const char* command, const void* data, uint32_t length = 0) {
  GuifeCommand record;
  record.dataLength = length;
  return Send(command, static_cast<const uint8_t*>(data), nullptr, &record);
}

int32_t Run(void* ready, uint32_t host);

}  // namespace

namespace zep::guife {

GuifeFontInfo& FontInfoRecord() { return *reinterpret_cast<GuifeFontInfo*>(GuifeDllFontInfo); }
void SetSystemMenuBias(int32_t bias) { Global_SystemMenuBiasForKVGUIFE = bias; }
void SetApplicationWindow(window::HWND hwnd) { windowHandle.store(hwnd); }

}  // namespace zep::guife

ZEP_EXPORT_C int32_t initScenes(uintptr_t /*instance*/, uintptr_t /*second*/) {
  GuifeView::RegisterClasses();
  return 0;
}

// runScenes and cvmain, on the thread that is to own the window: runs it until it is closed. `ready` is the host's
// event (a platform event), signalled once the window exists; `host` receives WM_USER + 100
// when the window is gone.
namespace {
int32_t Run(void* ready, uint32_t host) {
  if (!presenterStarted && zep::window::PresenterWanted()) presenterStarted = zep::window::StartGtkPresenter();
  std::string error;
  if (!zep::window::StartInputScriptFromEnvironment(error)) std::fprintf(stderr, "kvguife: %s\n", error.c_str());
  auto view = std::make_unique<GuifeView>(host);
  applicationView = view.get();
  view->fontWidthCorrection = FontWidthCorrection();
  if (ready != nullptr) static_cast<zep::platform::Event*>(ready)->Set();
  zep::window::MSG msg;
  while (zep::window::GetMessage(msg, 0, 0, 0) > 0) {
    zep::window::TranslateMessage(msg);
    zep::window::DispatchMessage(msg);
  }
  applicationView = nullptr;
  view.reset();
  return 1;
}
}  // namespace

ZEP_EXPORT_C int32_t runScenes(int32_t /*count*/, char** /*vector*/, void* ready, uint32_t host) {
  return Run(ready, host);
}

ZEP_EXPORT_C int32_t cvmain(int32_t /*count*/, char** /*vector*/, void* ready, uint32_t host) {
  return Run(ready, host);
}

ZEP_EXPORT_C int32_t endScenes() {
  if (presenterStarted) zep::window::StopGtkPresenter();
  presenterStarted = false;
  return 0;
}

ZEP_EXPORT_C uintptr_t GuifeDllGetWindowHandle() { return windowHandle.load(); }

ZEP_EXPORT_C int32_t GuifeDllExecAsyncCommand(const char* command, const void* data, void* /*reserved*/,
                                              void* completion) {
  return Send(command, static_cast<const uint8_t*>(data), reinterpret_cast<GuifeCompletionRoutine>(completion),
              &asyncCommand);
}

// The length reaches screen-panel requests, whose every field is checked against it.
ZEP_EXPORT_C int32_t GuifeDllExecDataCommand(const char* command, const void* data, uint32_t length) {
  return ExecData(command, data, length);
}

ZEP_EXPORT_C int32_t GuifeDllExecTavlinCommand(const char* command, const void* data, uint32_t length) {
  return ExecData(command, data, length);
}

ZEP_EXPORT_C int32_t GuifeDllExecStringCommand(const char* command, const char* text) {
  size_t n = 0;
  const std::vector<uint8_t> block = zep::guife::BuildStringCommandData(text, &n);
  (void)n;
  return ExecData(command, block.data());
}

ZEP_EXPORT_C int32_t GuifeDllExecCommand(const char* command) { return ExecData(command, nullptr); }

// The text is formatted here, at most 1,023 characters, and shown by the window's thread,
// which answers the blocking send with the button chosen; 1 (OK) without a window.
ZEP_EXPORT_C int32_t GuifeDllMessageBox(uint32_t flags, const char* caption, const char* format, ...) {
  const uint32_t hwnd = windowHandle.load();
  if (hwnd == 0) return 1;
  char text[kMessageBoxText];
  va_list arguments;
  va_start(arguments, format);
  const int n = std::vsnprintf(text, sizeof text, format != nullptr ? format : "", arguments);
  va_end(arguments);
  if (n < 0) text[0] = '\0';
  text[kMessageBoxText - 1] = '\0';
  zep::guife::MessageBoxRequest request{caption, text};
  return static_cast<int32_t>(zep::window::SendMessage(hwnd, zep::guife::kMessageBoxMessage, flags,
                                                       reinterpret_cast<zep::window::LPARAM>(&request)));
}

ZEP_EXPORT_C int32_t GuifeDllSetClientInfo(int32_t kind, const char* client, uint32_t version, uint32_t flags,
                                           uint32_t* frontEndVersion, uint32_t* secondWord) {
  if (applicationView != nullptr) {
    applicationView->clientKind = kind;
    applicationView->clientName = client != nullptr ? client : "";
    applicationView->clientVersion = version;
    applicationView->clientFlags = flags;
  }
  if (frontEndVersion != nullptr) *frontEndVersion = GUIFE_CLIENT_INTERFACE_VERSION;
  if (secondWord != nullptr) *secondWord = 0;
  return version == GUIFE_CLIENT_INTERFACE_VERSION ? 0 : -1;
}

ZEP_EXPORT_C const uint8_t* GuifeDllGetPrinterFontCharsetOemMask() {
  if (applicationView == nullptr) return nullptr;
  return applicationView->Term().Properties().PrinterFontCharsetOemMask();
}
