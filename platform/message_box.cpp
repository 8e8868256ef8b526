/*
 * Answers message boxes without waiting for anyone. ShowMessageBox describes the box as a window,
 * asks the calling thread's hook whether it may be created, writes caption and text out, then
 * tells the hook it is active. The answer is worked out from the style bits by way of Buttons,
 * either as that of a closed box or as the default button. The suppression hook turns the same two
 * calls into report lines and a decision to block or close.
 */
#include "platform/message_box.h"

#include <atomic>
#include <vector>

namespace zep::platform {
namespace {

// Each thread starts without a hook, and the pointer owns nothing.
thread_local DialogHook* thread_hook = nullptr;
std::atomic<uint32_t> next_window_handle{0x10000};

constexpr size_t kMaxHookText = 127;

// The buttons of a style, left to right.
std::vector<int> Buttons(uint32_t style) {
  switch (style & 0xF) {
    case MB_OKCANCEL:
      return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
      return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL:
      return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
      return {IDYES, IDNO};
    case MB_RETRYCANCEL:
      return {IDRETRY, IDCANCEL};
    case MB_CANCELTRYCONTINUE:
      return {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
    // Plain OK and the values 7 to 15 share this case, so the list is never empty and callers may
    // index 0.
    default:
      return {IDOK};
  }
}

// The answer of a box that is closed rather than answered; 0 when it cannot be closed.
int CloseAnswer(uint32_t style) {
  std::vector<int> buttons = Buttons(style);
  for (int button : buttons)
    if (button == IDCANCEL) return IDCANCEL;
  // Yes/No and Abort/Retry/Ignore give 0; a lone button can only be OK.
  return buttons.size() == 1 ? IDOK : 0;
}

// A name or text as the hook's lines show it: at most 127 characters, white space as
// blanks, characters above 127 and other unprintable ones as "?".
std::string Printable(std::string_view text) {
  std::string out(text.substr(0, kMaxHookText));
  for (char& c : out) {
    auto byte = static_cast<unsigned char>(c);
    if (byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r' || byte == '\v' || byte == '\f') {
      c = ' ';
    } else if (byte < 0x20 || byte >= 0x7F) {
      c = '?';
    }
  }
  return out;
}

std::string DiagnosticLine(const char* code, const HookedWindow& window, const char* remark) {
  return std::string("CBT -  nCode: ") + code + ", task: " + std::to_string(window.handle) + ", name: \"" +
         Printable(window.name) + "\" text: \"" + Printable(window.text) + "\" " + remark;
}

std::string DialogLine(const HookedWindow& window, const char* outcome) {
  std::string line = "A dialog or message box ";
  if (!window.name.empty()) line += "named \"" + Printable(window.name) + "\" ";
  return line + " containing \"" + Printable(window.text) + "\" was " + outcome;
}

}  // namespace

DialogHook* SetThreadDialogHook(DialogHook* hook) {
  DialogHook* previous = thread_hook;
  thread_hook = hook;
  return previous;
}

bool DialogSuppressionHook::OnCreate(const HookedWindow& window) {
  uint32_t mode = method_ & 0xF;
  // This stands before the dialog test because other windows get a diagnostic line too: method
  // 0x11 writes it and blocks dialogs, 0x01 blocks them with the dialog line alone.
  if (method_ & 0xF0) {
    const char* remark = !window.is_dialog ? " [Not a Dialog: NOT blocking creation!]"
                         : mode == 1       ? " [Dialog: blocking creation!]"
                                           : " [Dialog: NOT blocking creation!]";
    report_(DiagnosticLine("HCBT_CREATEWND", window, remark));
  }
  if (!window.is_dialog) return true;
  bool block = mode == 1;
  report_(DialogLine(window, block ? "suppressed (failed creation)" : "allowed to be created"));
  return !block;
}

bool DialogSuppressionHook::OnActivate(const HookedWindow& window) {
  uint32_t mode = method_ & 0xF;
  if (method_ & 0xF0) {
    const char* remark = !window.is_dialog ? " [Not a dialog: NOT closing!]"
                         : mode == 2       ? " [Dialog: closing!]"
                                           : " [Dialog: NOT closing!]";
    report_(DiagnosticLine("HCBT_ACTIVATE", window, remark));
  }
  if (!window.is_dialog) return false;
  bool close = mode == 2;
  report_(DialogLine(window, close ? "automatically closed upon activation" : "activated"));
  return close;
}

int DefaultMessageBoxAnswer(uint32_t style) {
  std::vector<int> buttons = Buttons(style);
  size_t index = (style >> 8) & 3;
  // Style 0x103 (Yes/No/Cancel, second button) gives index 1 and so IDNO; an index past the last
  // button falls back to the first.
  return buttons[index < buttons.size() ? index : 0];
}

int ShowMessageBox(uint32_t style, std::string_view caption, std::string_view text, std::FILE* errors) {
  HookedWindow window;
  window.handle = next_window_handle.fetch_add(1, std::memory_order_relaxed);
  window.is_dialog = true;
  window.name = std::string(caption);
  window.text = std::string(text);
  // Read once, so both calls go to the same hook even if OnCreate installs another.
  DialogHook* hook = thread_hook;
  if (hook && !hook->OnCreate(window)) return 0;

  std::FILE* out = errors ? errors : stderr;
  std::string line = std::string(caption) + ": " + std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);

  if (hook) {
    HookedWindow activated = window;
    activated.name.clear();  // an activated window is known by its handle and text only
    if (hook->OnActivate(activated)) {
      int answer = CloseAnswer(style);
      // With 0 the box stays open to its default button, so a Yes/No box without default bits
      // gives IDYES.
      if (answer != 0) return answer;
    }
  }
  return DefaultMessageBoxAnswer(style);
}

std::optional<std::string> SelectFileToOpen(const OpenFileRequest&) { return std::nullopt; }

}  // namespace zep::platform
