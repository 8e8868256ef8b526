// The screen-panel routine KAZTAVCOM (function TavCom) and its commands. Texts pass between the
// record (the program's code page) and the controls as the window layer holds them; the
// OEM/ANSI font conversion of panel texts is not applied.
#include "windowing/tavcom.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>

#include "platform/ini.h"
#include "platform/window/clock.h"
#include "platform/window/control_codes.h"
#include "platform/window/controls.h"
#include "platform/window/menu.h"
#include "platform/window/menu_flags.h"
#include "platform/window/narrow.h"
#include "platform/window/window.h"
#include "windowing/function_support.h"
#include "windowing/runtime_log.h"
#include "windowing/window_functions.h"

namespace zep::kaz {

// Reads a big-endian number, or 0 unless both bytes lie inside the record: with 10 bytes, offset 8
// is the last that can be read. Callers therefore see a field beyond the end as zero.
uint16_t PanelRecord::Get16(uint32_t offset) const { return offset + 2 <= length_ ? GetBig16(data_ + offset) : 0; }
void PanelRecord::Put16(uint32_t offset, uint16_t value) {
  if (offset + 2 <= length_) PutBig16(data_ + offset, value);
}
void PanelRecord::PutByte(uint32_t offset, uint8_t value) {
  if (offset < length_) data_[offset] = value;
}
std::string PanelRecord::TextAt(uint32_t offset) const {
  // This test must come before the subtraction below, which is unsigned and would wrap for an
  // offset past the end. The text runs to the first NUL or the record's end; trailing blanks stay.
  if (offset >= length_) return std::string();
  const auto* begin = reinterpret_cast<const char*>(data_ + offset);
  return std::string(begin, strnlen(begin, length_ - offset));
}
std::string PanelRecord::BytesAt(uint32_t offset, uint32_t n) const {
  if (offset >= length_) return std::string();
  return std::string(reinterpret_cast<const char*>(data_ + offset), std::min(n, length_ - offset));
}
void PanelRecord::PutText(uint32_t offset, const std::string& text, uint32_t n) {
  // Fills the whole field: text longer than n is cut, shorter text is padded with blanks, and no
  // terminator is written. A field reaching past the record is filled only up to its end.
  for (uint32_t i = 0; i < n && offset + i < length_; ++i) {
    data_[offset + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
  }
}

// Turns "name=number" lines into keys. Lines without '=' or without a digit right after it are
// skipped, and text after the digits is ignored: "WF5=12x" gives WF5 with code 12.
std::vector<CKazTavlinState::Key> ParseFunctionKeys(const std::vector<std::string>& lines) {
  std::vector<CKazTavlinState::Key> keys;
  for (const std::string& line : lines) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    size_t digits = equals + 1;
    while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
    if (digits == equals + 1) continue;
    // At most nine digits reach stoi, so the value cannot exceed 999999999 and cannot overflow an
    // int; further digits are dropped.
    keys.push_back(
        {line.substr(0, equals), std::stoi(line.substr(equals + 1, std::min<size_t>(digits - equals - 1, 9)))});
  }
  // The built-in keys stand in only when there are no lines at all. Lines that are all unusable
  // leave the list empty, and then no key has a code.
  if (lines.empty()) {
    keys = {{"WF1", 1},  {"WLFT", 65}, {"WRGT", 66}, {"BS", 75},   {"CR", 13},
            {"ESC", 27}, {"WUP", 52},  {"WDWN", 53}, {"WPGU", 67}, {"WDEL", 78}};
  }
  return keys;
}

// Has three kinds of answer: a name, "" for a key that is to have no name, and nullptr for a key
// it does not know. FunctionKeyCode replaces the system's key name for the first two and keeps it
// for nullptr.
const char* PanelKeyName(int vk) {
  using namespace window;
  switch (vk) {
    case VK_BACK:
      return "BS";
    case VK_TAB:
      return "HT";
    case VK_RETURN:
      return "CR";
    case VK_ESCAPE:
      return "ESC";
    case VK_PRIOR:
      return "WPGU";
    case VK_NEXT:
      return "WPGD";
    case VK_END:
      return "WEND";
    case VK_HOME:
      return "WHOM";
    case VK_LEFT:
      return "WLFT";
    case VK_UP:
      return "WUP";
    case VK_RIGHT:
      return "WRGT";
    case VK_DOWN:
      return "WDWN";
    case 0x2A:
      return "WPRT";  // Print
    case VK_INSERT:
      return "WINS";
    case VK_DELETE:
      return "WDEL";
    case VK_CLEAR:
    case 0x29:
    case 0x2B:
    case VK_SNAPSHOT:
      return "";  // Clear, Select, Execute, Print Screen
    default:
      break;
  }
  if (vk >= 0x60 && vk <= 0x6F) return "";  // the numeric keypad
  // The index is the distance from VK_F1, so VK_F1 + 4 gives "WF5"; the range tested must match
  // the 24 names.
  if (vk >= VK_F1 && vk < VK_F1 + 24) {
    static const char* const kNames[24] = {"WF1",  "WF2",  "WF3",  "WF4",  "WF5",  "WF6",  "WF7",  "WF8",
                                           "WF9",  "WF10", "WF11", "WF12", "WF13", "WF14", "WF15", "WF16",
                                           "WF17", "WF18", "WF19", "WF20", "WF21", "WF22", "WF23", "WF24"};
    return kNames[vk - VK_F1];
  }
  return nullptr;
}

void CKazTavlinState::LoadFunctionKeys() {
  // Set before reading and whatever the section holds, so FunctionKeyCode reads the settings file
  // only once and later changes to it are not noticed.
  loaded = true;
  platform::ProfileFile file = platform::ProfileFile::Load(App().settingsPath);
  keys = ParseFunctionKeys(file.SectionLines("KVTavlinFunctionKeys"));
}

// The high word of keyData is the key information GetKeyNameText expects, the low word the virtual
// key. The key is looked up first by the system's name, then by the panel's own; 0 means that no
// code is assigned.
int32_t CKazTavlinState::FunctionKeyCode(uint32_t keyData) {
  if (!loaded) LoadFunctionKeys();
  if (keys.empty()) return 0;
  const bool alt = (window::GetKeyState(window::VK_MENU) & 0x1000) != 0;
  const bool control = (window::GetKeyState(window::VK_CONTROL) & 0x1000) != 0;
  const bool shift = (window::GetKeyState(window::VK_SHIFT) & 0x1000) != 0;
  // The order Alt, Control, Shift is fixed, so a configured name has to list its modifiers the
  // same way: "Alt+Shift+WF2" is found, "Shift+Alt+WF2" is not.
  const std::string windowsPrefix =
      std::string(alt ? "Alt+" : "") + (control ? "Control+" : "") + (shift ? "Shift+" : "");
  // The first key matching either name wins, regardless of case, so the order of the lines decides
  // between duplicates.
  auto find = [&](const std::string& a, const std::string* b) -> int32_t {
    for (const Key& k : keys) {
      if (strcasecmp(k.name.c_str(), a.c_str()) == 0 || (b != nullptr && strcasecmp(k.name.c_str(), b->c_str()) == 0)) {
        return k.code;
      }
    }
    return 0;
  };
  std::string name;
  window::GetKeyNameText(static_cast<window::LPARAM>(keyData & 0xFFFF0000u), name);
  // A key configured with code 0 looks the same as one not found, and the search goes on with the
  // panel's name.
  if (int32_t code = find(windowsPrefix + name, nullptr)) return code;
  if (const char* own = PanelKeyName(static_cast<int>(keyData & 0xFFFF))) name = own;
  const std::string ownPrefix = std::string(alt ? "WAlt+" : "") + (control ? "WCtrl+" : "") + (shift ? "WShift+" : "");
  const std::string b = ownPrefix + name;
  // With Shift and F2 held, both "Shift+WF2" and "WShift+WF2" match. Without modifiers the two
  // spellings are equal, so the second is left out.
  return find(windowsPrefix + name, (alt || control || shift) ? &b : nullptr);
}

window::HWND CKazTavlinState::GetPanelForm() const {
  if (currentPanelForm == 0 || !window::IsWindow(currentPanelForm)) return 0;
  CKazFormWnd* form = App().FormObject(currentPanelForm);
  return form != nullptr && form->panelMode != 0 ? currentPanelForm : 0;
}

// Finds the control whose one-based number is at offset 5 of the record. Unlike GetPanelForm it
// does not ask for panelMode. A record too short for the field reads as 0, which is no control.
window::HWND CKazTavlinState::ControlWindow(const PanelRecord& record) const {
  CKazFormWnd* form =
      currentPanelForm != 0 && window::IsWindow(currentPanelForm) ? App().FormObject(currentPanelForm) : nullptr;
  if (form == nullptr) return 0;
  const uint16_t number = record.Get16(5);
  if (number < 1 || number > form->children.size()) return 0;
  window::HWND w = form->children[number - 1];
  return window::IsWindow(w) ? w : 0;
}

// The reverse of ControlWindow, but searching the form the window belongs to: the third child
// gives 3. 0xFFFF means that no form was found for the window, 0 that the form does not list it.
uint16_t CKazTavlinState::ControlNumber(window::HWND w) const {
  CKazFormWnd* form = App().Find<CKazFormWnd>(w, kControlToFormData);
  if (form == nullptr) return 0xFFFF;
  auto at = std::find(form->children.begin(), form->children.end(), w);
  return at == form->children.end() ? 0 : static_cast<uint16_t>(at - form->children.begin() + 1);
}

namespace {

// The program's text as the window layer holds it, and back.
std::string ToControl(const std::string& text) { return window::Utf8FromWindows1252(text); }
// A character such as é is one byte in the record and two in the control, so field widths of the
// record are applied after this conversion.
std::string FromControl(const std::string& text) { return window::Windows1252FromUtf8(text); }

// Positions in the record count from 1, those of GetSubMenu from 0. Position 0, a form without a
// menu and an entry without a submenu all give 0.
window::HMENU SubMenuAt(window::HWND form, uint16_t position) {
  window::HMENU bar = window::GetMenu(form);
  return bar != 0 && position >= 1 ? window::GetSubMenu(bar, position - 1) : 0;
}

// Replaces the contents of a list or combo box. The record holds the item width at offset 7, the
// item count at 9 and the items from 11 on.
void FillList(window::HWND w, const PanelRecord& record) {
  const bool list = ClassNameIs(w, "ListBox");
  if (!list && !ClassNameIs(w, "ComboBox")) return;
  // Only the text taken from an item is limited to 127 bytes; the step between items stays the
  // full width. With width 200 the second item still starts at 211.
  const uint16_t length = std::min<uint16_t>(record.Get16(7), 127);
  const uint16_t count = record.Get16(9);
  // Redrawing is off while the items change, so it has to be switched on again below on the way
  // out.
  window::SendMessage(w, window::WM_SETREDRAW, 0, 0);
  window::SendMessage(w, list ? window::LB_RESETCONTENT : window::CB_RESETCONTENT, 0, 0);
  for (uint32_t i = 0; i < count && 11 + i * record.Get16(7) < record.Length(); ++i) {
    std::string item = record.BytesAt(11 + i * record.Get16(7), length);
    // For an item of blanks only, the search gives npos, and adding 1 wraps to 0, which erases
    // everything. Such items are not added, so later ones move up in the list.
    item.erase(item.find_last_not_of(' ') + 1);
    if (item.empty()) continue;
    const std::string text = ToControl(item);
    window::SendMessage(w, list ? window::LB_ADDSTRING : window::CB_ADDSTRING, 0,
                        reinterpret_cast<window::LPARAM>(text.c_str()));
  }
  window::SendMessage(w, window::WM_SETREDRAW, 1, 0);
}

// Copies the edit box's lines into fixed-width fields from offset 11. The total size is at 7 and
// the line width at 9: 200 and 80 give two lines, at 11 and 91, and the remaining 40 bytes are
// left alone.
void ReadEditLines(window::HWND w, PanelRecord& record) {
  const uint16_t total = record.Get16(7), length = record.Get16(9);
  if (length == 0) return;
  for (uint32_t i = 0; i < total / length; ++i) {
    // EM_GETLINE takes the buffer size from the first two bytes of the buffer itself, so even a
    // width of 1 needs two bytes.
    std::vector<char> buffer(std::max<uint16_t>(length, 2), '\0');
    PutBig16(reinterpret_cast<uint8_t*>(buffer.data()), static_cast<uint16_t>(buffer.size()));
    const auto n = window::SendMessage(w, window::EM_GETLINE, i, reinterpret_cast<window::LPARAM>(buffer.data()));
    // The line comes back without a terminator, so its length is taken from the result. A line the
    // edit box does not have becomes an empty one, and PutText blanks its field.
    std::string line = n > 0 ? FromControl(std::string(buffer.data(), std::min<size_t>(n, buffer.size()))) : "";
    if (line.size() > length) line.resize(length);
    record.PutText(11 + i * length, line, length);
  }
}

}  // namespace

// Carries out one command and writes any answer back into the record. False means only an unknown
// code; a known command whose panel or control is missing does nothing and still returns true.
// Panel and control are looked up before the switch, so a handle set by V counts from the next
// call.
bool CKazTavlinState::Execute(PanelRecord& r) {
  CKazRuntimeApp& app = App();
  const char code = r.Code();
  const window::HWND panel = GetPanelForm();
  const window::HWND control = ControlWindow(r);
  auto send = [](window::HWND w, window::UINT m, window::WPARAM wp = 0, window::LPARAM lp = 0) {
    return w != 0 ? window::SendMessage(w, m, wp, lp) : 0;
  };
  switch (code) {
    case '1':
    case '2':
      if (panel != 0) window::EnableWindow(panel, code == '1');
      return true;
    case '3':
      // The record's position counts from 1: 5 sets start and end to 4, which places the caret
      // without selecting anything.
      send(control, window::EM_SETSEL, r.Get16(7) - 1, r.Get16(7) - 1);
      return true;
    case '4':
      if (control != 0) {
        uint32_t start = 0, end = 0;
        window::SendMessage(control, window::EM_GETSEL, reinterpret_cast<window::WPARAM>(&start),
                            reinterpret_cast<window::LPARAM>(&end));
        r.Put16(7, static_cast<uint16_t>(start));
        r.Put16(9, static_cast<uint16_t>(end));
      }
      return true;
    // Accepted without effect; left to the default branch, these codes would be reported as
    // unknown.
    case '5':
    case 'P':
    case 'a':
    case 'o':
    case '6':  // MessageBeep: the window layer makes no sound
      return true;
    case '7':
    case 'H':
      if (control != 0) window::ShowWindow(control, code == '7' ? window::SW_SHOW : window::SW_HIDE);
      return true;
    case '8':
      if (CKazFormWnd* form = panel != 0 ? app.FormObject(panel) : nullptr) {
        for (window::HWND w : form->children) {
          if (window::IsWindow(w)) window::ShowWindow(w, window::SW_HIDE);
        }
      }
      return true;
    case '9':
      if (auto* edit = control != 0 ? app.Find<CKazEditBoxData>(control, kStandardControlData) : nullptr) {
        edit->maximumLines = r.Get16(7);
        edit->maximumLineChars = r.Get16(9);
      }
      return true;
    case 'D':
    case 'E':
      if (control != 0) window::EnableWindow(control, code == 'E');
      return true;
    case 'F':
      if (control != 0) {
        // GetInput compares the focus with this field, so the move made here is not taken for one
        // by the user.
        lastFocusedControl = control;
        if (window::GetFocus() != control) app.SetControlFocus(control);
      }
      return true;
    case 'G':
      GetInput(r);
      return true;
    case 'I':
      // Uses currentPanelForm directly, because panel is still 0 for a form whose panelMode has
      // not been set.
      if (CKazFormWnd* form = currentPanelForm != 0 ? app.FormObject(currentPanelForm) : nullptr) form->panelMode = 1;
      return true;
    case 'J':
      if (panel != 0) {
        window::HWND parent = window::GetParent(panel);
        if (parent == 0) return true;
        window::RECT own, parentWindow;
        window::GetWindowRect(panel, own);
        window::GetWindowRect(parent, parentWindow);
        window::POINT origin{0, 0}, at{own.left, own.top};
        window::ClientToScreen(parent, origin);
        window::ScreenToClient(parent, at);
        // Subtracts the parent's frame from the panel's client position. With the parent's window
        // at 100, its client area at 104 and the panel at 154, x becomes 50 + 100 - 104 = 46. The
        // size stays; repeating the command shifts the panel again.
        window::MoveWindow(panel, at.x + parentWindow.left - origin.x, at.y + parentWindow.top - origin.y,
                           own.right - own.left, own.bottom - own.top, true);
      }
      return true;
    case 'M':
    case 'U':
      send(control, window::BM_SETCHECK, code == 'M' ? 1 : 0);
      return true;
    case 'O':
      if (panel != 0) {
        // Offset 5 holds a menu number here, not a control number.
        window::HMENU sub = SubMenuAt(panel, r.Get16(5));
        if (sub == 0) return true;
        window::RECT rect;
        window::GetWindowRect(panel, rect);
        window::TrackPopupMenu(sub, window::TPM_CENTERALIGN, (rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2,
                               panel);
      }
      return true;
    case 'R':
      app.queue.DiscardAll();
      return true;
    case 'T':
    case 't':
      if (control != 0) {
        const std::string text = ToControl(r.TextAt(7));
        // T leaves a control alone that already shows the text; t sets it regardless and, if the
        // control has the focus, restores the selection afterwards.
        if (code == 'T' && window::GetWindowText(control) == text) return true;
        uint32_t start = 0, end = 0;
        const bool focused = code == 't' && window::GetFocus() == control;
        if (focused) {
          window::SendMessage(control, window::EM_GETSEL, reinterpret_cast<window::WPARAM>(&start),
                              reinterpret_cast<window::LPARAM>(&end));
        }
        window::SetWindowText(control, text);
        if (focused) window::SendMessage(control, window::EM_SETSEL, start, end);
      }
      return true;
    case 'V': {
      const std::string digits = r.TextAt(1);
      uint64_t handle = 0;
      for (char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        // Limiting the value at every digit keeps the 64-bit product from overflowing however long
        // the number is. Without digits the handle is 0, which means no panel.
        handle = std::min<uint64_t>(handle * 10 + static_cast<uint64_t>(c - '0'), UINT32_MAX);
      }
      currentPanelForm = static_cast<window::HWND>(handle);
      return true;
    }
    case 'Z':
      if (panel != 0) DestroyWindowOrForm(panel, false);
      return true;
    case 'b':
      if (control != 0) window::SetScrollPos(control, window::SB_CTL, r.Get16(7), true);
      return true;
    case 'c':
    case 'u':
    case 'd':
    case 'e':
      if (panel != 0) {
        window::HMENU sub = SubMenuAt(panel, r.Get16(5));
        const uint16_t item = r.Get16(7);
        if (sub == 0 || item < 1) return true;
        if (code == 'c' || code == 'u') {
          // Menu and item both count from 1: 2 and 3 address the third entry of the second menu.
          // Code u passes no MF_CHECKED and so clears the mark.
          window::CheckMenuItem(sub, item - 1u, window::MF_BYPOSITION | (code == 'c' ? window::MF_CHECKED : 0u));
        } else {
          window::EnableMenuItem(sub, item - 1u, window::MF_BYPOSITION | (code == 'd' ? window::MF_GRAYED : 0u));
        }
      }
      return true;
    case 'g':
      if (control != 0) r.PutText(11, FromControl(window::GetWindowText(control)), r.Get16(7));
      return true;
    case 'h':
      if (control != 0) {
        const bool list = ClassNameIs(control, "ListBox");
        if (list || ClassNameIs(control, "ComboBox")) {
          // The index goes through unchanged, so 0 is the first entry, unlike the one-based menu
          // items.
          window::SendMessage(control, list ? window::LB_SETCURSEL : window::CB_SETCURSEL, r.Get16(7), 0);
        }
      }
      return true;
    case 'l':
      if (control != 0) FillList(control, r);
      return true;
    case 's':
      if (control != 0) {
        // The highest field used ends at byte 93; fields beyond a shorter record read as 0.
        window::SetScrollRange(control, window::SB_CTL, r.Get16(89), r.Get16(91), true);
        if (auto* bar = app.Find<CKazScrollBarData>(control, kStandardControlData)) {
          bar->lineChange = r.Get16(78);
          bar->pageChange = r.Get16(87);
        }
      }
      return true;
    case 'z':
      if (control != 0) ReadEditLines(control, r);
      return true;
    default:
      return false;
  }
}

// Reports one event: its kind in byte 5, the control number at 7, details from 9 on. Queued events
// come first, then a focus change nobody queued. If the focus is still where it was last reported,
// messages are pumped until an event arrives or time runs out.
void CKazTavlinState::GetInput(PanelRecord& r) {
  CKazRuntimeApp& app = App();
  const uint64_t started = window::CurrentClock().NowMs() / 1000;
  for (;;) {
    KazStdMsg event;
    bool found = false;
    // Events of windows outside the current panel are taken from the queue and dropped on the way.
    while (app.queue.GetEvent(event)) {
      if (event.window == currentPanelForm || window::GetParent(event.window) == currentPanelForm ||
          CKazRuntimeApp::GetFormWindow(event.window) == currentPanelForm) {
        found = true;
        break;
      }
    }
    if (!found) {
      window::HWND focus = window::GetFocus();
      if (focus != 0 && focus == lastFocusedControl) {
        // Written ahead of waiting, so a timeout or quit leaves "no event" in the record; an event
        // found in a later round overwrites it.
        r.PutByte(5, 0);
        r.Put16(7, 0xFFFF);
        window::MSG msg;
        if (window::PeekMessage(msg, 0, 0, 0, window::PM_REMOVE)) {
          if (msg.message == window::WM_QUIT) {
            // The quit message has been removed from the queue here, so it is posted again for the
            // message loop further out.
            window::PostQuitMessage(static_cast<int>(msg.wParam));
            return;
          }
          window::TranslateMessage(msg);
          window::DispatchMessage(msg);
        } else {
          window::MsgWaitForMultipleObjects(0, nullptr, false, 1000, 0xFF);
        }
        // Compares whole seconds: a call begun at 10.9 gives up at the first check from 12.0 on,
        // so the wait lasts more than one second.
        if (window::CurrentClock().NowMs() / 1000 > started + 1) return;
        continue;
      }
      if (focus != 0) {
        r.PutByte(5, 2);
        r.Put16(7, ControlNumber(focus));
        lastFocusedControl = focus;
      }
      return;
    }
    const auto control = static_cast<window::HWND>(event.lParam);
    switch (event.message) {
      case window::WM_SETFOCUS:
        r.PutByte(5, 2);
        r.Put16(7, event.window == currentPanelForm ? 0xFFFF : ControlNumber(event.window));
        lastFocusedControl = event.window;
        return;
      case window::WM_COMMAND: {
        const uint16_t id = event.wParam & 0xFFFF, notification = event.wParam >> 16;
        if (event.lParam == 0) {
          window::HMENU bar = window::GetMenu(currentPanelForm);
          uint16_t barPosition = 0, itemPosition = 0;
          // Looks through the submenus directly below the bar. The third entry of the second menu
          // gives 2 and 3; an id not found gives 0 and 0, and of duplicate ids the last one
          // counts.
          for (int i = 0; bar != 0 && i < window::GetMenuItemCount(bar); ++i) {
            window::HMENU sub = window::GetSubMenu(bar, i);
            for (int j = 0; sub != 0 && j < window::GetMenuItemCount(sub); ++j) {
              if (window::GetMenuItemID(sub, j) == id) {
                barPosition = static_cast<uint16_t>(i + 1);
                itemPosition = static_cast<uint16_t>(j + 1);
              }
            }
          }
          r.PutByte(5, 5);
          r.Put16(7, 0);
          r.Put16(11, barPosition);
          r.Put16(13, itemPosition);
        } else if (ClassNameIs(control, "Button") && notification == 0) {
          r.PutByte(5, 1);
          r.Put16(7, ControlNumber(control));
        } else if ((ClassNameIs(control, "ListBox") || ClassNameIs(control, "ComboBox")) &&
                   (notification == 1 || notification == 2)) {
          const bool list = ClassNameIs(control, "ListBox");
          // Notification 1 is a changed selection, reported as kind 1; notification 2 is a double
          // click, reported as kind 6.
          r.PutByte(5, notification == 1 ? 1 : 6);
          r.Put16(7, ControlNumber(control));
          // Without a selection the control answers -1, which is stored as 0xFFFF.
          r.Put16(11, static_cast<uint16_t>(
                          window::SendMessage(control, list ? window::LB_GETCURSEL : window::CB_GETCURSEL, 0, 0)));
        }
        return;
      }
      case window::WM_HSCROLL:
      case window::WM_VSCROLL:
        if (ClassNameIs(control, "ScrollBar")) {
          r.PutByte(5, 1);
          r.Put16(7, ControlNumber(control));
          r.Put16(11, static_cast<uint16_t>(window::GetScrollPos(control, window::SB_CTL)));
        }
        return;
      case WM_APP_KAZ_CONTROL_EVENT:
      case WM_APP_KAZ_CONTROL_EVENT_OLD:
        // The low word names the message and the high word carries the character; control
        // characters below 32 are not reported as input.
        if ((event.wParam & 0xFFFF) == window::WM_CHAR && (event.wParam >> 16) >= 32) {
          r.PutByte(5, 7);
          r.Put16(7, ControlNumber(control));
          r.Put16(9, static_cast<uint16_t>(event.wParam >> 16));
        }
        return;
      case WM_APP_KAZ_PANEL_KEY:
        // A key without a code ends the call without being written to the record.
        if (int32_t key = FunctionKeyCode(event.lParam); key > 0) {
          r.PutByte(5, 4);
          r.Put16(7, ControlNumber(static_cast<window::HWND>(event.wParam)));
          r.Put16(9, static_cast<uint16_t>(key));
        }
        return;
      default:
        return;
    }
  }
}

namespace {

// Runs the command on the record in the second argument, which is changed in place, so answers
// reach the program through the same memory.
ZEP_KAZ_ENTRY(TavComEntry) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {3, 5, 3, 3}, result)) return result;
  CKazRuntimeApp& app = App();
  ArgToInteger(args, 0, 0);
  ArgToInteger(args, 2, 0);
  // A missing argument becomes a record of length 0, whose fields read as zero or empty and ignore
  // writes.
  PanelRecord record(Data(args[1]), args[1].address != nullptr ? args[1].length : 0);
  if (app.log && app.settings.logLevel > 2) {
    app.log->LogLine(3, std::string("  Panel function is '") + record.Code() + "'");
  }
  // An unknown code is reported, but the call still runs through IntegerToArg and EndFunctionCall
  // and returns 0.
  if (!app.tavlin.Execute(record)) {
    app.ReportError(FormatText81("Unknown function code: %c", record.Code()));
  }
  IntegerToArg(0, 0, -1, args, 3);
  EndFunctionCall();
  return 0;
}

const BuiltEntry kRows[] = {{"KAZTAVCOM", &TavComEntry}};

}  // namespace

// The count comes from the array itself, so another routine needs only its row in kRows.
BuiltEntries PanelEntries() { return {kRows, std::size(kRows)}; }

}  // namespace zep::kaz
