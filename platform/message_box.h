#pragma once
// Message boxes and dialogs without a display. A message box writes its caption and text to
// standard error and answers by itself: with the button that pressing Enter would choose, or
// as the calling thread's dialog hook decides (the hook may block the box's creation or
// close it when it is activated). The program-selection (open-file) dialog is not
// available and counts as cancelled.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zep::platform {

// Style bits: buttons in the low four bits, the icon in 0xF0, the default button in 0x300.
inline constexpr uint32_t MB_OK = 0x0;
inline constexpr uint32_t MB_OKCANCEL = 0x1;
inline constexpr uint32_t MB_ABORTRETRYIGNORE = 0x2;
inline constexpr uint32_t MB_YESNOCANCEL = 0x3;
inline constexpr uint32_t MB_YESNO = 0x4;
inline constexpr uint32_t MB_RETRYCANCEL = 0x5;
inline constexpr uint32_t MB_CANCELTRYCONTINUE = 0x6;
inline constexpr uint32_t MB_ICONERROR = 0x10;
inline constexpr uint32_t MB_ICONQUESTION = 0x20;
inline constexpr uint32_t MB_ICONWARNING = 0x30;
inline constexpr uint32_t MB_ICONINFORMATION = 0x40;
inline constexpr uint32_t MB_DEFBUTTON1 = 0x000;
inline constexpr uint32_t MB_DEFBUTTON2 = 0x100;
inline constexpr uint32_t MB_DEFBUTTON3 = 0x200;
inline constexpr uint32_t MB_DEFBUTTON4 = 0x300;
inline constexpr uint32_t MB_SETFOREGROUND = 0x10000;
inline constexpr uint32_t MB_TOPMOST = 0x40000;

// Answers (0: the box could not be created).
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
inline constexpr int IDTRYAGAIN = 10;
inline constexpr int IDCONTINUE = 11;

// What a dialog hook is told about a window.
struct HookedWindow {
  uint32_t handle = 0;     // a number that names the window
  bool is_dialog = false;  // message boxes are dialogs
  std::string name;        // the title; known only when the window is created
  std::string text;        // the text the window shows
};

// A thread's hook on the creation and activation of its windows.
class DialogHook {
 public:
  virtual ~DialogHook() = default;
  // A window is being created; false blocks its creation.
  virtual bool OnCreate(const HookedWindow& window) = 0;
  // A window has been activated; true closes it.
  virtual bool OnActivate(const HookedWindow& window) = 0;
};

// Installs a hook for the calling thread only (null removes it) and returns the one it
// replaces. The caller keeps the hook alive while it is installed.
DialogHook* SetThreadDialogHook(DialogHook* hook);

// The dialog-suppression hook. The low four bits of the method select what happens to
// dialogs: 1 blocks their creation, 2 closes them when they are activated, any other value
// only reports them; any of the bits 0x10 to 0x80 adds a diagnostic line for every window.
// Each line goes to report.
class DialogSuppressionHook final : public DialogHook {
 public:
  DialogSuppressionHook(uint32_t method, std::function<void(const std::string&)> report)
      : method_(method), report_(std::move(report)) {}
  bool OnCreate(const HookedWindow& window) override;
  bool OnActivate(const HookedWindow& window) override;

 private:
  uint32_t method_;
  std::function<void(const std::string&)> report_;
};

// Shows a message box: the caption and text go to errors (standard error unless given).
// The answer: 0 when the thread's hook blocked the box; when the hook closed it, IDCANCEL
// for a box with a Cancel button and IDOK for a box with only OK (a Yes/No or
// Abort/Retry/Ignore box cannot be closed); otherwise the default button.
int ShowMessageBox(uint32_t style, std::string_view caption, std::string_view text, std::FILE* errors = nullptr);

// The answer of a box of this style when nobody presses anything (its default button).
int DefaultMessageBoxAnswer(uint32_t style);

struct OpenFileRequest {
  std::string title;
  std::string filter_description;
  std::string filter_pattern;
};

// The program-selection dialog: not available without a display, so always cancelled
// (nullopt).
std::optional<std::string> SelectFileToOpen(const OpenFileRequest& request);

}  // namespace zep::platform
