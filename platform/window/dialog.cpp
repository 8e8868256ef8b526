/*
 * Reads and writes dialog controls by id, moves the focus for the keyboard and fills lists from a
 * directory. The item functions look up the control and then work through its text or messages, so
 * a missing id gives an empty or false answer. IsDialogMessage is the keyboard path: it asks the
 * focused control which keys it wants, then uses the tab, group and default button searches, and
 * dispatches whatever is left. Those searches rest on the order of the dialog's direct children
 * and their styles.
 */
#include "platform/window/dialog.h"

#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

#include "platform/message_box.h"
#include "platform/window/control_codes.h"
#include "platform/window/menu_flags.h"
#include "platform/window/window.h"

namespace zep::window {

bool SetDlgItemText(HWND dialog, int id, const std::string& text) {
  HWND item = GetDlgItem(dialog, id);
  return item && SetWindowText(item, text);
}

std::string GetDlgItemText(HWND dialog, int id) {
  HWND item = GetDlgItem(dialog, id);
  return item ? GetWindowText(item) : std::string();
}

// Zero is also the answer on failure, so only translated tells a real 0 from bad text. Leading
// spaces are skipped, but anything after the digits, even a space, fails. An unsigned read rejects
// "-5" at the minus sign.
int64_t GetDlgItemInt(HWND dialog, int id, bool* translated, bool isSigned) {
  if (translated) *translated = false;
  HWND item = GetDlgItem(dialog, id);
  if (!item) return 0;
  std::string text = GetWindowText(item);
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (isSigned && i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i >= text.size()) return 0;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return 0;
    value = value * 10 + (text[i] - '0');
    // Checked after each digit, so the 64-bit value can't overflow however long the text. The
    // signed limit is one above the largest positive value to let "-2147483648" through; the test
    // after the sign is applied then refuses 2147483648.
    if (value > (isSigned ? 0x80000000LL : 0xFFFFFFFFLL)) return 0;
  }
  if (negative) value = -value;
  if (isSigned && value > 0x7FFFFFFFLL) return 0;
  if (translated) *translated = true;
  return value;
}

bool SetDlgItemInt(HWND dialog, int id, int64_t value, bool isSigned) {
  // Values are cut to 32 bits first: -1 is written as 4294967295 when unsigned and as -1 when
  // signed.
  if (!isSigned) value = static_cast<uint32_t>(value);
  else value = static_cast<int32_t>(value);
  return SetDlgItemText(dialog, id, std::to_string(value));
}

bool CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND item = GetDlgItem(dialog, id);
  if (!item) return false;
  SendMessage(item, BM_SETCHECK, check, 0);
  return true;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  HWND item = GetDlgItem(dialog, id);
  return item ? static_cast<UINT>(SendMessage(item, BM_GETCHECK, 0, 0)) : 0;
}

// Ids in the range without a control are skipped. A check value outside the range leaves all of
// them unchecked.
bool CheckRadioButton(HWND dialog, int first, int last, int check) {
  if (!IsWindow(dialog) || first > last) return false;
  for (int id = first; id <= last; ++id) {
    if (HWND item = GetDlgItem(dialog, id)) SendMessage(item, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  return true;
}

namespace {

// Direct children only, in sibling order, which is also the order Tab and the arrows follow.
std::vector<HWND> Children(HWND dialog) {
  std::vector<HWND> out;
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) out.push_back(c);
  return out;
}

bool Usable(HWND h) { return IsWindowVisible(h) && IsWindowEnabled(h); }

uint32_t StyleOf(HWND h) { return static_cast<uint32_t>(GetWindowLong(h, GWL_STYLE)); }

// The next usable child in order (or backwards) after position at, going round once.
HWND Step(const std::vector<HWND>& list, size_t at, bool previous, bool (*accept)(HWND)) {
  // Counting up to n makes the starting place the last one tried. With three children, going back
  // from position 0 tries 2, 1 and then 0. An empty list gives 0.
  size_t n = list.size();
  for (size_t k = 1; k <= n; ++k) {
    size_t i = previous ? (at + n - k % n) % n : (at + k) % n;
    if (accept(list[i])) return list[i];
  }
  return 0;
}

}  // namespace

HWND GetNextDlgTabItem(HWND dialog, HWND control, bool previous) {
  auto list = Children(dialog);
  if (list.empty()) return 0;
  auto accept = [](HWND h) { return Usable(h) && (StyleOf(h) & WS_TABSTOP) != 0; };
  auto it = std::find(list.begin(), list.end(), control);
  // A control not in the list starts at the far end, so the first step lands on the first child
  // going forward and on the last going back.
  size_t at = it == list.end() ? (previous ? 0 : list.size() - 1) : static_cast<size_t>(it - list.begin());
  HWND next = Step(list, at, previous, accept);
  return next ? next : control;
}

HWND GetNextDlgGroupItem(HWND dialog, HWND control, bool previous) {
  auto list = Children(dialog);
  auto it = std::find(list.begin(), list.end(), control);
  if (it == list.end()) return 0;
  // The group: back to the child with WS_GROUP (or the first), forward to before the next one.
  size_t at = static_cast<size_t>(it - list.begin());
  size_t begin = at;
  while (begin > 0 && !(StyleOf(list[begin]) & WS_GROUP)) --begin;
  size_t end = at + 1;
  while (end < list.size() && !(StyleOf(list[end]) & WS_GROUP)) ++end;
  // Only the group is searched, so the arrows wrap within it. With WS_GROUP on children 0 and 3 of
  // five, child 1 belongs to the group 0 to 2.
  std::vector<HWND> group(list.begin() + static_cast<std::ptrdiff_t>(begin), list.begin() + static_cast<std::ptrdiff_t>(end));
  HWND next = Step(group, at - begin, previous, Usable);
  return next ? next : control;
}

namespace {

// The control is asked for its dialog code, so any class that answers as a push button counts as
// one.
bool IsPushButton(HWND h) {
  return (SendMessage(h, WM_GETDLGCODE, 0, 0) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) != 0;
}

// The button Enter presses: the focused push button, else the default push button.
HWND DefaultButton(HWND dialog, HWND focus) {
  if (focus && IsPushButton(focus)) return focus;
  for (HWND h : Children(dialog)) {
    if (Usable(h) && (SendMessage(h, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON)) return h;
  }
  return 0;
}

}  // namespace

// True means the message has been used or already dispatched, so the caller must not dispatch it
// again. Breaking out of the key switch leads to the normal dispatch at the end, which is how a
// control gets the keys it asked for.
bool IsDialogMessage(HWND dialog, MSG& msg) {
  if (!msg.hwnd || (msg.hwnd != dialog && !IsChild(dialog, msg.hwnd))) return false;
  if (msg.message == WM_KEYDOWN) {
    HWND focus = GetFocus();
    if (focus != dialog && !IsChild(dialog, focus)) focus = 0;
    // The message is passed along so the control can decide for this particular key.
    LRESULT code = focus ? SendMessage(focus, WM_GETDLGCODE, msg.wParam, reinterpret_cast<LPARAM>(&msg)) : 0;
    // The dialog's own child that holds the focus (a combo box for its edit).
    HWND item = focus;
    while (item && GetParent(item) != dialog) item = GetParent(item);
    bool wantsAll = (code & DLGC_WANTALLKEYS) != 0;
    switch (msg.wParam) {
      case VK_TAB:
        if (wantsAll || (code & DLGC_WANTTAB)) break;
        if (HWND next = GetNextDlgTabItem(dialog, item, (GetKeyState(VK_SHIFT) & 0x8000) != 0)) {
          SetFocus(next);
          // A field that supports selection gets its whole text selected when reached by Tab, so
          // typing replaces it.
          if (SendMessage(next, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) SendMessage(next, EM_SETSEL, 0, -1);
        }
        return true;
      case VK_LEFT:
      case VK_UP:
      case VK_RIGHT:
      case VK_DOWN: {
        if (wantsAll || (code & DLGC_WANTARROWS) || !focus) break;
        HWND next = GetNextDlgGroupItem(dialog, item, msg.wParam == VK_LEFT || msg.wParam == VK_UP);
        if (next && next != item) {
          SetFocus(next);
          // Arrowing to an automatic radio button also clicks it. The style bits alone could mean
          // something else in another class, so the dialog code has to confirm it.
          if ((StyleOf(next) & BS_TYPEMASK) == BS_AUTORADIOBUTTON && (SendMessage(next, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON)) {
            SendMessage(next, BM_CLICK, 0, 0);
          }
        }
        return true;
      }
      case VK_RETURN: {
        if (wantsAll) break;
        HWND button = DefaultButton(dialog, focus);
        if (button) {
          SendMessage(button, BM_CLICK, 0, 0);
        } else {
          // With no button to press, the dialog still gets IDOK, with no control handle.
          SendMessage(dialog, WM_COMMAND, static_cast<WPARAM>(platform::IDOK), 0);
        }
        return true;
      }
      case VK_ESCAPE:
        if (wantsAll) break;
        SendMessage(dialog, WM_COMMAND, static_cast<WPARAM>(platform::IDCANCEL), static_cast<LPARAM>(GetDlgItem(dialog, platform::IDCANCEL)));
        return true;
      default: break;
    }
  }
  TranslateMessage(msg);
  DispatchMessage(msg);
  return true;
}

// Fills the output arguments only once the directory could be opened; on failure they keep their
// old contents.
bool ListDirectory(const std::string& pathSpec, UINT types, std::vector<std::string>& names, std::string& folder,
                   std::string& patternOut) {
  namespace fs = std::filesystem;
  std::string spec = pathSpec.empty() ? "*" : pathSpec;
  std::replace(spec.begin(), spec.end(), '\\', '/');
  std::error_code ec;
  fs::path dir = ".", pattern = "*";
  // An existing directory is listed in full; otherwise the last part is the pattern. "src\*.cpp"
  // becomes folder "src" with pattern "*.cpp".
  if (fs::is_directory(spec, ec)) {
    dir = spec;
  } else {
    fs::path p(spec);
    if (p.has_parent_path()) dir = p.parent_path();
    pattern = p.filename();
  }
  std::vector<std::string> dirs, files;
  fs::directory_iterator it(dir, ec);
  if (ec) return false;
  bool onlyDirectories = (types & DDL_EXCLUSIVE) && (types & DDL_DIRECTORY);
  for (const auto& entry : it) {
    std::string name = entry.path().filename().string();
    if (entry.is_directory(ec)) {
      if (types & DDL_DIRECTORY) dirs.push_back("[" + name + "]");
      continue;
    }
    // The pattern filters files only, ignoring case; directories are listed whatever their name.
    if (!onlyDirectories && fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0) files.push_back(name);
  }
  // The iterator leaves out the dot entries, so the parent is added by hand, except at the root.
  if ((types & DDL_DIRECTORY) && dir != "/") dirs.push_back("[..]");
  std::sort(dirs.begin(), dirs.end());
  std::sort(files.begin(), files.end());
  // Files come first, then the bracketed directories, each part sorted on its own.
  names = files;
  names.insert(names.end(), dirs.begin(), dirs.end());
  folder = fs::absolute(dir, ec).lexically_normal().string();
  patternOut = pattern.string();
  return true;
}

// On success pathSpec is reduced to the pattern alone, since the folder is shown in the static
// control. A list id without a control fails before anything is changed.
bool DlgDirList(HWND dialog, std::string& pathSpec, int listId, int staticId, UINT types) {
  std::vector<std::string> names;
  std::string folder, pattern;
  if (!ListDirectory(pathSpec, types, names, folder, pattern)) return false;
  if (listId) {
    HWND list = GetDlgItem(dialog, listId);
    if (!list) return false;
    SendMessage(list, LB_RESETCONTENT, 0, 0);
    for (const auto& n : names) SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(n.c_str()));
  }
  if (staticId) SetDlgItemText(dialog, staticId, folder);
  pathSpec = pattern;
  return true;
}

}  // namespace zep::window
