// The runtime's window procedures for the standard and common controls of its forms: each
// reports the control's keys, focus changes and mouse actions to the form and adds what the
// forms expect of the control (the numeric check and overwrite mode of edit boxes, Enter and
// arrows on buttons, the character event of drop-down lists, panel-mode keys, mirrors of
// progress and track bars); everything else goes on to the class's own procedure.
#include <cctype>
#include <cstring>

#include "platform/window/common_control_codes.h"
#include "platform/window/controls.h"
#include "platform/window/dialog.h"
#include "platform/window/gdi.h"
#include "platform/window/gdi_constants.h"
#include "windowing/modal_alert.h"
#include "windowing/runtime_app.h"

namespace zep::kaz {

namespace {

constexpr uint32_t kBeepExclamation = 0x30;
constexpr uint32_t kPushButtonCodes = 0x30;  // DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON

// RowOf uses these values as indexes into kRows, so both must list the kinds in the same order. A
// kind added to one needs its row at the same place in the other.
enum class Kind {
  kEdit, kButton, kComboBox, kComboEdit, kComboList, kListBox, kScrollBar, kStatic, kProgress, kTrackBar,
  kMonthCal, kUpDown, kAnimate, kDateTime, kTab, kToolbar
};

bool IsKeyMessage(UINT m) {
  return m == window::WM_KEYDOWN || m == window::WM_KEYUP || m == window::WM_CHAR || m == window::WM_SYSKEYDOWN ||
         m == window::WM_SYSKEYUP;
}
bool IsKeyUp(UINT m) { return m == window::WM_KEYUP || m == window::WM_SYSKEYUP; }
bool IsFocusMessage(UINT m) { return m == window::WM_SETFOCUS || m == window::WM_KILLFOCUS; }
bool IsCtlColour(UINT m) {
  return m == 0x19 || (m >= window::WM_CTLCOLORMSGBOX && m <= window::WM_CTLCOLORSTATIC);
}
// Puts the message in the high half and the low 16 bits of wParam in the low half. Releasing Enter
// (WM_KEYUP 0x101, key 0x0D) gives 0x0101000D.
uint32_t Packed(UINT message, WPARAM wParam) {
  return (static_cast<uint32_t>(message) << 16) | (static_cast<uint32_t>(wParam) & 0xFFFF);
}
uint32_t Style(HWND hwnd) { return static_cast<uint32_t>(window::GetWindowLong(hwnd, window::GWL_STYLE)); }
// Tells whether Alt-key messages still reach the class's own procedure. Together with
// SendControlKeyEvent, which sends an extra event in modes 1 and 2, mode 0 only passes them on,
// mode 1 only adds the event and mode 2 does both.
bool AltKeyPassed(const CKazFormWnd& form) { return form.altKeyMode == 0 || form.altKeyMode == 2; }

// The line count and caret line of a multi-line edit box at its last key-down.
struct KeyDownLines {
  int64_t count = 0;
  int64_t caretLine = 0;
} theKeyDownLines;

// Remembers which window saw the last key press, so that OwnKeyUp can tell a release that belongs
// to the control from a stray one. If a press moves the focus, its release arrives at the next
// control. The focus change has reset the window to 0 by then, and the release is not taken for
// that control's own.
void UpdateKeyDownWindow(HWND hwnd, UINT message) {
  CKazRuntimeApp& app = App();
  if (message == window::WM_KEYDOWN || message == window::WM_SYSKEYDOWN) app.trackKeyDownWindow = hwnd;
  if (IsFocusMessage(message)) app.trackKeyDownWindow = 0;
}
bool OwnKeyUp(HWND hwnd, UINT message) { return IsKeyUp(message) && App().trackKeyDownWindow == hwnd; }
// Must run after the last OwnKeyUp test for a message, since it erases what that test compares.
void ClearKeyDownOnKeyUp(UINT message) {
  if (IsKeyUp(message)) App().trackKeyDownWindow = 0;
}

bool Configured(const KazSettings::FocusColours& c) { return c.foregroundSet || c.backgroundSet; }

void RepaintAfterFocusChange(HWND hwnd, UINT message) {
  if (IsFocusMessage(message)) {
    // Posted rather than sent, so the repaint waits until the focus change has been fully handled.
    // The message comes back to the same control through Procedure and takes the other branch.
    window::PostMessage(hwnd, WM_APP_KAZ_FOCUS_REPAINT, 0, 0);
  } else if (message == WM_APP_KAZ_FOCUS_REPAINT) {
    window::InvalidateRect(hwnd, nullptr, true);
    window::UpdateWindow(hwnd);
  }
}

// The panel key a control sends its form for a key release (or press) of its own.
void SendPanelKey(HWND formWindow, HWND control, WPARAM key, LPARAM lParam) {
  // The control travels as wParam. The low half of lParam is replaced by the key code, while the
  // high half keeps the scan code and the key flags of the original message.
  window::SendMessage(formWindow, WM_APP_KAZ_PANEL_KEY, control,
                      (static_cast<uint32_t>(lParam) & 0xFFFF0000u) | (static_cast<uint32_t>(key) & 0xFFFF));
}

// With the Insert key's toggle off, a printable character typed with nothing selected
// replaces the character after the caret.
void Overwrite(HWND edit, WPARAM character) {
  CKazRuntimeApp& app = App();
  // The 0xFF limit has to be tested before isprint, which is defined only for values that fit an
  // unsigned char (and EOF).
  if (!app.settings.enableEditBoxInsertKey || character > 0xFF || !std::isprint(static_cast<int>(character))) return;
  // The low bit of GetKeyState is the toggle of the key, not whether it is held down.
  if (window::GetKeyState(window::VK_INSERT) & 1) return;
  uint32_t start = 0, end = 0;
  window::SendMessage(edit, window::EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  if (start != end) return;
  // Only deletes the character; the caller then passes the typed one to the class procedure, which
  // inserts it. With the caret after "ab" in "abcd", typing X removes c and ends as "abXd".
  window::SendMessage(edit, window::EM_SETSEL, start, start + 1);
  window::SendMessage(edit, window::EM_REPLACESEL, 1, reinterpret_cast<LPARAM>(""));
}

// One message on its way through a procedure. Procedure fills in record, formWindow and form once
// it has found them. Until then only Pass may be called, because it needs just the first five
// members, while the event methods need the form.
struct Frame {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  const char* className;
  CKazStdCtlData* record = nullptr;
  HWND formWindow = 0;
  CKazFormWnd* form = nullptr;
  LRESULT Pass() const { return App().CallClassProcedure(className, hwnd, message, wParam, lParam); }
  void Event(uint32_t packed, HWND control) const {
    window::SendMessage(formWindow, ControlEventMessage(form), packed, control);
  }
  void KeyEvent(HWND control) const {
    App().SendControlKeyEvent(form, formWindow, message, Packed(message, wParam), control);
  }
  bool OemFont() const {
    // The cast yields null for a missing record as well as for a record type without font data,
    // and both count as not OEM.
    auto* c = dynamic_cast<CKazFontColorData*>(record);
    return c != nullptr && c->oemFont != 0;
  }
  // A panel form's key event: its character in the program's OEM characters, unless the
  // control's font is an OEM one already.
  void PanelKeyEvent(HWND control) const {
    uint32_t packed = Packed(message, wParam);
    Event(OemFont() ? packed : App().ConvertKeyCharToProgram(packed), control);
  }
};

struct ProcedureRow {
  Kind kind;
  const char* className;
  Property property;
  int notificationFlag;
};

// Row order follows Kind. The edit child of a combo box runs the Edit class procedure but belongs
// to the record of the combo box, so two rows name "Edit" with different properties. The last
// column is handed to OnControlFocusChange.
constexpr ProcedureRow kRows[] = {
    {Kind::kEdit, "Edit", kEditBoxData, 1},
    {Kind::kButton, "Button", kButtonData, 0},
    {Kind::kComboBox, "ComboBox", kComboBoxData, 1},
    {Kind::kComboEdit, "Edit", kComboBoxData, 1},
    {Kind::kComboList, "ComboLBox", kComboBoxData, 0},
    {Kind::kListBox, "ListBox", kListBoxData, 1},
    {Kind::kScrollBar, "ScrollBar", kScrollBarData, 0},
    {Kind::kStatic, "Static", kStaticTextData, 0},
    {Kind::kProgress, "msctls_progress32", kProgressBarData, 0},
    {Kind::kTrackBar, "msctls_trackbar32", kTrackBarData, 0},
    {Kind::kMonthCal, "SysMonthCal32", kMonthCalData, 0},
    {Kind::kUpDown, "msctls_updown32", kUpDownData, 0},
    {Kind::kAnimate, "SysAnimate32", kAnimateData, 0},
    {Kind::kDateTime, "SysDateTimePick32", kDateTimeData, 0},
    {Kind::kTab, "SysTabControl32", kTabControlData, 0},
    {Kind::kToolbar, "ToolbarWindow32", kToolbarData, 0},
};

const ProcedureRow& RowOf(Kind kind) { return kRows[static_cast<int>(kind)]; }

// --- the members ----------------------------------------------------------------------------

LRESULT Edit(Frame& f) {
  CKazRuntimeApp& app = App();
  auto* e = dynamic_cast<CKazEditBoxData*>(f.record);
  CKazFormWnd& form = *f.form;
  bool panel = form.panelMode != 0;
  bool multi = (Style(f.hwnd) & window::ES_MULTILINE) != 0;
  UINT m = f.message;
  if (!panel) app.QueueMouseEvent(f.form, f.hwnd, m, f.wParam, f.lParam);
  // On a key-up this holds the lines as they stood at the last key-down, before the box acted on
  // the key. The release is judged by them, because by then the caret may have moved.
  KeyDownLines before = theKeyDownLines;
  if (m == window::WM_KEYDOWN && multi) {
    theKeyDownLines.count = window::SendMessage(f.hwnd, window::EM_GETLINECOUNT, 0, 0);
    // An index of -1 asks for the line of the caret, counted from 0.
    theKeyDownLines.caretLine = window::SendMessage(f.hwnd, window::EM_LINEFROMCHAR, static_cast<WPARAM>(-1), 0);
    before = theKeyDownLines;
  }
  bool pass = true;
  // The tab character is kept out of the text, yet the form still gets its key event further down.
  if (m == window::WM_CHAR && f.wParam == window::VK_TAB && app.settings.enableControlEventsOnTabKey &&
      form.DialogMotion()) {
    pass = false;
  } else if (!panel) {
    switch (m) {
      case window::WM_CHAR:
        if (f.wParam == window::VK_RETURN) {
          // Enter reaches the class procedure only in a multi-line box that has ES_WANTRETURN.
          pass = multi && (Style(f.hwnd) & window::ES_WANTRETURN) != 0;
        } else if (!app.IsNumericCharAllowed(f.hwnd, static_cast<uint32_t>(f.wParam))) {
          MessageBeep(kBeepExclamation);
          pass = false;
        } else {
          // Comes after the numeric check, so a refused character does not delete the one behind
          // the caret.
          Overwrite(f.hwnd, f.wParam);
        }
        break;
      case window::WM_SYSKEYDOWN:
      case window::WM_SYSKEYUP: pass = AltKeyPassed(form); break;
      case window::WM_LBUTTONDBLCLK:
        // A double click arrives as down, up, double click, up. The flag swallows the second
        // release, so the form gets one button-up and one double-click event.
        if (e != nullptr) e->doubleClick = 1;
        f.Event(Packed(m, f.wParam), f.hwnd);
        break;
      case window::WM_LBUTTONUP:
        if (e != nullptr && e->doubleClick) {
          e->doubleClick = 0;
        } else {
          f.Event(Packed(m, f.wParam), f.hwnd);
        }
        break;
      case window::WM_RBUTTONDOWN:
        f.Event(Packed(m, f.wParam), f.hwnd);
        // The form has its event either way. With rightButton at 0 the class procedure does not
        // see the press.
        pass = e == nullptr || e->rightButton != 0;
        break;
      default: break;
    }
  } else if (m == window::WM_RBUTTONDOWN) {
    pass = false;
  } else if (m == window::WM_KEYDOWN || m == window::WM_KEYUP || m == window::WM_CHAR) {
    if (!multi) {
      pass = false;  // the program keeps the field's text itself
    } else if (m == window::WM_KEYDOWN && f.wParam != window::VK_RETURN && f.wParam != window::VK_UP &&
               f.wParam != window::VK_DOWN) {
      // Returning here also skips the key tracking and the events below, so the form does not hear
      // of this press, and the press does not make its release count as the box's own.
      return f.Pass();  // a key the panel does not handle: the edit's own
    }
  }
  LRESULT result = pass ? f.Pass() : 0;

  UpdateKeyDownWindow(f.hwnd, m);
  if (m == window::WM_SETFOCUS && e != nullptr && e->selectOnFocus) {
    // Posted so that the selection of the whole text (0 to -1) is made after the rest of the focus
    // handling.
    window::PostMessage(f.hwnd, window::EM_SETSEL, 0, static_cast<LPARAM>(-1));
  }
  if (panel && OwnKeyUp(f.hwnd, m)) {
    bool send = true;
    if (multi) {
      int64_t caretLine = window::SendMessage(f.hwnd, window::EM_LINEFROMCHAR, static_cast<WPARAM>(-1), 0);
      int64_t count = window::SendMessage(f.hwnd, window::EM_GETLINECOUNT, 0, 0);
      if (f.wParam == window::VK_UP) send = before.caretLine == 0;
      if (f.wParam == window::VK_DOWN) send = before.caretLine >= before.count - 1;
      if (f.wParam == window::VK_RETURN && e != nullptr) {
        bool moved = caretLine != before.caretLine || count != caretLine + 1;
        if (moved && before.caretLine < e->maximumLines) send = false;
      }
    }
    if (send) SendPanelKey(f.formWindow, f.hwnd, f.wParam, f.lParam);
  }
  ClearKeyDownOnKeyUp(m);
  if (IsKeyMessage(m)) {
    if (!panel) {
      f.KeyEvent(f.hwnd);
    } else if (!multi) {
      f.PanelKeyEvent(f.hwnd);
    } else if (m == window::WM_CHAR) {
      // A panel field's line keeps within its width: the character typed beyond it goes again.
      if (e != nullptr && e->maximumLineChars != 0) {
        int64_t line = window::SendMessage(f.hwnd, window::EM_LINEFROMCHAR, static_cast<WPARAM>(-1), 0);
        // Two bytes more than the limit leave room to notice a line that is too long: with a limit
        // of 40 the buffer takes 42, so a line of 41 is returned whole. EM_GETLINE expects the
        // buffer size in the first two bytes, low byte first.
        std::vector<char> buffer(e->maximumLineChars + 2u, '\0');
        buffer[0] = static_cast<char>(buffer.size() & 0xFF);
        buffer[1] = static_cast<char>(buffer.size() >> 8);
        LRESULT length =
            window::SendMessage(f.hwnd, window::EM_GETLINE, static_cast<WPARAM>(line), reinterpret_cast<LPARAM>(buffer.data()));
        if (length > e->maximumLineChars) {
          uint32_t start = 0, end = 0;
          window::SendMessage(f.hwnd, window::EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
          if (start > 0) {
            // Selects the character before the caret, the one just typed, and replaces it with
            // nothing. The 0 in the replacement keeps this correction out of the undo buffer.
            window::SendMessage(f.hwnd, window::EM_SETSEL, start - 1, start);
            window::SendMessage(f.hwnd, window::EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(""));
          }
        }
      }
    } else {
      f.Event(Packed(m, f.wParam), f.hwnd);
    }
  }
  if (Configured(app.settings.editFocus)) RepaintAfterFocusChange(f.hwnd, m);
  return result;
}

LRESULT Button(Frame& f) {
  CKazRuntimeApp& app = App();
  auto* b = dynamic_cast<CKazButtonData*>(f.record);
  CKazFormWnd& form = *f.form;
  bool panel = form.panelMode != 0;
  UINT m = f.message;
  if (!panel) app.QueueMouseEvent(f.form, f.hwnd, m, f.wParam, f.lParam);
  // Asks the class procedure directly instead of sending the message, so the question does not
  // come back through this procedure. Only push buttons answer with one of these two codes; check
  // boxes, radio buttons and group boxes do not.
  bool push = (app.CallClassProcedure(f.className, f.hwnd, window::WM_GETDLGCODE, 0, 0) & kPushButtonCodes) != 0;
  bool groupBox = (Style(f.hwnd) & 0xF) == window::BS_GROUPBOX;
  // The four arrow codes are consecutive (left, up, right, down), so a range test is enough. Left
  // and up go to the previous control of the group, the others to the next. The arrow is used up
  // here: neither the class procedure nor the form sees it.
  if (m == window::WM_KEYDOWN && f.wParam >= window::VK_LEFT && f.wParam <= window::VK_DOWN && form.DialogMotion()) {
    bool previous = f.wParam == window::VK_LEFT || f.wParam == window::VK_UP;
    HWND next = window::GetNextDlgGroupItem(window::GetParent(f.hwnd), f.hwnd, previous);
    if (next != 0) app.SetControlFocus(next);
    return 1;
  }
  if (m == window::WM_KEYDOWN && f.wParam == window::VK_RETURN && push) {
    // Shows the button pressed while Enter is held. The release branch below sets the state back
    // to 0.
    window::SendMessage(f.hwnd, window::BM_SETSTATE, 1, 0);
  }
  UpdateKeyDownWindow(f.hwnd, m);
  bool clicked = false;
  LRESULT result = 0;
  if (m == window::WM_KEYUP && OwnKeyUp(f.hwnd, m)) {
    if (f.wParam == window::VK_RETURN && push) {
      // The click happens on the release, and only if the press was made on this button too. The
      // high half of wParam is 0, which is the code for a click. Setting clicked keeps the same
      // Enter from being sent again as a panel key.
      window::SendMessage(f.formWindow, window::WM_COMMAND, static_cast<WPARAM>(window::GetDlgCtrlID(f.hwnd)), f.hwnd);
      window::SendMessage(f.hwnd, window::BM_SETSTATE, 0, 0);
      window::UpdateWindow(f.hwnd);
      clicked = true;
    }
    result = f.Pass();
  } else if (m == window::WM_PAINT && groupBox && (Style(f.formWindow) & window::WS_CLIPCHILDREN)) {
    // The group box's area shows the form's background beneath its frame.
    window::HDC dc = window::GetDC(f.hwnd);
    window::RECT r;
    window::GetClientRect(f.hwnd, r);
    window::HGDIOBJ oldBrush = window::SelectObject(dc, form.BackgroundBrush());
    window::HGDIOBJ oldPen = window::SelectObject(dc, window::GetStockObject(window::NULL_PEN));
    // With no pen, Rectangle leaves out the last column and row, hence the added 1. The fill comes
    // before Pass so that the frame and caption are drawn over it.
    window::Rectangle(dc, r.left, r.top, r.right + 1, r.bottom + 1);
    // The old pen and brush go back before the device context is released, so that it does not
    // keep the form's brush selected.
    window::SelectObject(dc, oldPen);
    window::SelectObject(dc, oldBrush);
    window::ReleaseDC(f.hwnd, dc);
    result = f.Pass();
  } else if (IsCtlColour(m) || m == window::WM_NOTIFY || m == window::WM_COMMAND || m == window::WM_HSCROLL ||
             m == window::WM_VSCROLL) {
    // Controls placed inside a group box report to the form.
    result = window::SendMessage(f.formWindow, m, f.wParam, f.lParam);
  } else if (m == window::WM_SYSKEYDOWN || m == window::WM_SYSKEYUP) {
    result = AltKeyPassed(form) ? f.Pass() : 0;
  } else {
    result = f.Pass();
  }
  if (IsKeyMessage(m) || IsFocusMessage(m)) {
    // The wParam of a focus message is a window, not a key, so its low half is left at 0:
    // WM_SETFOCUS (7) becomes 0x00070000.
    uint32_t packed = IsFocusMessage(m) ? static_cast<uint32_t>(m) << 16 : Packed(m, f.wParam);
    if (panel) {
      f.Event(packed, f.hwnd);
    } else if (m == window::WM_SETFOCUS && b != nullptr && b->suppressSetFocus) {
      b->suppressSetFocus = 0;
    } else if (m == window::WM_KILLFOCUS && b != nullptr && b->suppressKillFocus) {
      b->suppressKillFocus = 0;
    } else {
      app.SendControlKeyEvent(f.form, f.formWindow, m, packed, f.hwnd);
    }
  }
  if (panel && !clicked && OwnKeyUp(f.hwnd, m)) SendPanelKey(f.formWindow, f.hwnd, f.wParam, f.lParam);
  ClearKeyDownOnKeyUp(m);
  if (Configured(app.settings.buttonFocus) && !groupBox) RepaintAfterFocusChange(f.hwnd, m);
  return result;
}

// Unlike Edit, reports keys to the form before the class procedure acts on them, so the form's
// handler still sees the old selection.
LRESULT ComboBox(Frame& f) {
  CKazRuntimeApp& app = App();
  CKazFormWnd& form = *f.form;
  bool panel = form.panelMode != 0;
  UINT m = f.message;
  if (!panel) app.QueueMouseEvent(f.form, f.hwnd, m, f.wParam, f.lParam);
  if (panel && (m == window::WM_KEYDOWN || m == window::WM_SYSKEYDOWN)) {
    LRESULT selection = window::SendMessage(f.hwnd, window::CB_GETCURSEL, 0, 0);
    LRESULT count = window::SendMessage(f.hwnd, window::CB_GETCOUNT, 0, 0);
    // An arrow that can still move the selection stays in the list. With three entries, Down on
    // entry 1 is inside, while Down on entry 2 or Up on entry 0 goes to the form. With nothing
    // selected (-1), Up is sent and Down is not.
    bool inside = (f.wParam == window::VK_UP && selection > 0) || (f.wParam == window::VK_DOWN && selection < count - 1);
    if (!inside) SendPanelKey(f.formWindow, f.hwnd, f.wParam, f.lParam);
  }
  // A release also produces a character event (0x102 is WM_CHAR) that carries the key code: Enter
  // gives 0x0102000D. The release itself is still reported below as a key event of its own.
  if (!panel && IsKeyUp(m)) f.Event((0x102u << 16) | (static_cast<uint32_t>(f.wParam) & 0xFFFF), f.hwnd);
  ClearKeyDownOnKeyUp(m);
  if (IsKeyMessage(m)) {
    if (panel) {
      f.PanelKeyEvent(f.hwnd);
    } else if (m == window::WM_CHAR) {
      f.Event(Packed(m, f.wParam), f.hwnd);
    } else {
      f.KeyEvent(f.hwnd);
    }
    return f.Pass();
  }
  // The combo box is the parent of its edit and list children, so their colour requests arrive
  // here and are answered for it.
  if (m == window::WM_CTLCOLOREDIT || m == window::WM_CTLCOLORLISTBOX || m == window::WM_CTLCOLORSTATIC) {
    return app.ComboChildCtlColor(f.hwnd, m, f.wParam, static_cast<HWND>(f.lParam));
  }
  return f.Pass();
}

// Handles the edit child, but names the combo box as the source of its key events, so the form
// deals with one control. Only the panel key and the focus repaint name the child.
LRESULT ComboEdit(Frame& f) {
  CKazRuntimeApp& app = App();
  CKazFormWnd& form = *f.form;
  bool panel = form.panelMode != 0;
  UINT m = f.message;
  HWND combo = window::GetParent(f.hwnd);
  LRESULT result = 0;
  if (m == window::WM_SETTEXT) {
    auto* c = dynamic_cast<CKazFontColorData*>(f.record);
    // Posted, so the form handles the notification after the new text has been set. Its code is 6
    // and its control id 0.
    if (c != nullptr && c->transparent) window::PostMessage(f.formWindow, window::WM_COMMAND, 0x60000, combo);
    result = f.Pass();
  } else if (m == window::WM_CHAR && f.wParam == window::VK_TAB && app.settings.enableControlEventsOnTabKey &&
             form.DialogMotion()) {
    result = 0;
  } else if (m == window::WM_CHAR) {
    Overwrite(f.hwnd, f.wParam);
    result = f.Pass();
  } else if (m == window::WM_SYSKEYDOWN || m == window::WM_SYSKEYUP) {
    result = AltKeyPassed(form) ? f.Pass() : 0;
  } else {
    result = f.Pass();
  }
  UpdateKeyDownWindow(f.hwnd, m);
  if (panel && OwnKeyUp(f.hwnd, m)) SendPanelKey(f.formWindow, f.hwnd, f.wParam, f.lParam);
  if (IsKeyMessage(m)) {
    bool dropped = window::SendMessage(combo, window::CB_GETDROPPEDSTATE, 0, 0) != 0;
    if (panel) {
      // Enter and Escape pressed while the list is down belong to the list, so outside panel mode
      // they are not reported to the form.
      f.PanelKeyEvent(combo);
    } else if (!(m == window::WM_KEYDOWN && (f.wParam == window::VK_RETURN || f.wParam == window::VK_ESCAPE) &&
                 dropped)) {
      f.KeyEvent(combo);
    }
  }
  ClearKeyDownOnKeyUp(m);
  if (Configured(app.settings.editFocus)) RepaintAfterFocusChange(f.hwnd, m);
  return result;
}

LRESULT ListBox(Frame& f) {
  CKazRuntimeApp& app = App();
  CKazFormWnd& form = *f.form;
  bool panel = form.panelMode != 0;
  UINT m = f.message;
  if (auto* colours = dynamic_cast<CKazFontColorData*>(f.record);
      m == window::WM_VSCROLL && colours != nullptr && colours->transparent != 0) {
    app.InvalidateControl(f.hwnd);  // the form shows through the scrolled list
  }
  if (!panel) app.QueueMouseEvent(f.form, f.hwnd, m, f.wParam, f.lParam);
  LRESULT result = 0;
  if (m == window::WM_CHAR && f.wParam == window::VK_TAB && app.settings.enableControlEventsOnTabKey &&
      form.DialogMotion()) {
    result = 0;
  } else if (m == window::WM_SYSKEYDOWN || m == window::WM_SYSKEYUP) {
    result = AltKeyPassed(form) ? f.Pass() : 0;
  } else {
    result = f.Pass();
  }
  if (IsKeyMessage(m)) {
    // Characters typed in an OEM font already are in the program's character set. Such a list box
    // takes the unconverted path even on a panel form.
    if (!panel || f.OemFont()) {
      f.KeyEvent(f.hwnd);
    } else {
      f.PanelKeyEvent(f.hwnd);
    }
  }
  if (panel && (m == window::WM_KEYDOWN || m == window::WM_SYSKEYDOWN)) {
    LRESULT selection = window::SendMessage(f.hwnd, window::LB_GETCURSEL, 0, 0);
    LRESULT count = window::SendMessage(f.hwnd, window::LB_GETCOUNT, 0, 0);
    bool inside = (f.wParam == window::VK_UP && selection > 0) || (f.wParam == window::VK_DOWN && selection < count - 1);
    if (!inside) SendPanelKey(f.formWindow, f.hwnd, f.wParam, f.lParam);
  }
  ClearKeyDownOnKeyUp(m);
  if (Configured(app.settings.listBoxFocus)) RepaintAfterFocusChange(f.hwnd, m);
  return result;
}

// Serves both the month calendar and the date picker. There is no panel variant here, and focus
// changes are sent to the form as events with a low half of 0.
LRESULT Calendar(Frame& f) {
  CKazRuntimeApp& app = App();
  UINT m = f.message;
  LRESULT result = 0;
  if (m == window::WM_CHAR && f.wParam == window::VK_TAB && app.settings.enableControlEventsOnTabKey &&
      f.form->DialogMotion()) {
    result = 0;
  } else if (m == window::WM_SYSKEYDOWN || m == window::WM_SYSKEYUP) {
    result = AltKeyPassed(*f.form) ? f.Pass() : 0;
  } else {
    result = f.Pass();
  }
  UpdateKeyDownWindow(f.hwnd, m);
  if (IsFocusMessage(m)) app.SendControlKeyEvent(f.form, f.formWindow, m, static_cast<uint32_t>(m) << 16, f.hwnd);
  if (IsKeyMessage(m)) f.KeyEvent(f.hwnd);
  ClearKeyDownOnKeyUp(m);
  return result;
}

// Copies range, position and step into the record before the class procedure runs, so the values
// can be read back without asking the control. The message is passed on unchanged.
LRESULT Progress(Frame& f) {
  if (auto* p = dynamic_cast<CKazProgressBarData*>(f.record)) {
    auto w = static_cast<int32_t>(f.wParam);
    auto l = static_cast<uint32_t>(f.lParam);
    switch (f.message) {
      case window::PBM_SETRANGE:
        // The range is packed with the minimum in the low half and the maximum in the high half:
        // 0x00640000 means 0 to 100.
        p->minimum = static_cast<int32_t>(l & 0xFFFF);
        p->maximum = static_cast<int32_t>(l >> 16);
        break;
      case window::PBM_SETPOS: p->position = w; break;
      case window::PBM_DELTAPOS: p->position += w; break;
      case window::PBM_SETSTEP: p->step = w; break;
      case window::PBM_STEPIT: p->position += p->step; break;
      default: break;
    }
  }
  return f.Pass();
}

LRESULT TrackBar(Frame& f) {
  if (auto* t = dynamic_cast<CKazTrackBarData*>(f.record); t != nullptr && f.message == window::TBM_SETTICFREQ) {
    t->tickFrequency = static_cast<int32_t>(f.wParam);
  }
  return f.Pass();
}

// Declared ahead because its body compares with ScrollBarSubclassProc, which is defined only
// further down by the macro.
bool RunsScrollBarProcedure(HWND hwnd);

LRESULT Tab(Frame& f) {
  CKazRuntimeApp& app = App();
  UINT m = f.message;
  if (m == window::WM_SETFOCUS) {
    if (Style(f.hwnd) & window::TCS_FOCUSNEVER) {
      // A tab control that never takes the focus gives it back to the control that had it last.
      // The test against its own handle keeps it from sending the focus to itself over and over.
      if (f.form->lastFocus != 0 && f.form->lastFocus != f.hwnd) app.SetControlFocus(f.form->lastFocus);
      return 0;
    }
    LRESULT r = f.Pass();
    f.form->lastFocus = f.hwnd;
    return r;
  }
  if (m == window::WM_HSCROLL || m == window::WM_VSCROLL) {
    // Scroll bars placed on the tab control scroll something of the form, so their messages go
    // there. Other scroll messages, such as those of the arrows that move the tabs, belong to the
    // class. The lParam names the sender.
    if (RunsScrollBarProcedure(static_cast<HWND>(f.lParam))) return window::SendMessage(f.formWindow, m, f.wParam, f.lParam);
    return f.Pass();
  }
  if (IsCtlColour(m) || m == window::WM_NOTIFY || m == window::WM_COMMAND) {
    // Controls placed on the tab control have it as parent, so what they report is handed on to
    // the form.
    return window::SendMessage(f.formWindow, m, f.wParam, f.lParam);
  }
  return f.Pass();
}

// The common frame and the member's own handling.
LRESULT Procedure(Kind kind, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CKazRuntimeApp& app = App();
  const ProcedureRow& row = RowOf(kind);
  Frame f{hwnd, message, wParam, lParam, row.className};
  // Tested before anything else, so a blocked message has no effect on the records, the key
  // tracking or the class procedure.
  if (app.IsBlockedByModal(hwnd, message)) return 0;
  if (kind == Kind::kComboList) {
    // The drop-down list keeps the list box class's own procedure; a transparent combo box
    // shows its form through again when the list scrolls.
    LRESULT result = f.Pass();
    HWND combo = window::GetParent(hwnd);
    auto* colours = dynamic_cast<CKazFontColorData*>(app.FindRecord(combo, kStandardControlData));
    if (message == window::WM_VSCROLL && colours != nullptr && colours->transparent != 0 &&
        app.FormOfWindow(combo) != nullptr) {
      app.InvalidateControl(combo);
    }
    return result;
  }
  if (kind == Kind::kComboEdit) {
    if (message == window::WM_DESTROY) {
      window::RemoveProp(hwnd, PropertyName(kComboBoxEditBoxFlag));
      // Gives the window back to the class procedure before passing WM_DESTROY on, so the messages
      // that still follow do not come here.
      window::SetWindowLong(hwnd, window::GWL_WNDPROC, reinterpret_cast<int64_t>(app.classProcedures["edit"]));
      return f.Pass();
    }
    // The record of the child is that of its parent, and only if the parent has a combo box
    // record.
    f.record = app.FindRecord(window::GetParent(hwnd), kComboBoxData) != nullptr
                   ? static_cast<CKazStdCtlData*>(app.FindRecord(window::GetParent(hwnd), kStandardControlData))
                   : nullptr;
  } else {
    f.record = dynamic_cast<CKazStdCtlData*>(app.FindRecord(hwnd, row.property));
    if (message == window::WM_DESTROY) {
      if (kind == Kind::kComboBox) {
        if (auto* c = dynamic_cast<CKazComboBoxData*>(f.record); c != nullptr && c->editChild != 0) {
          // The parent gets WM_DESTROY before its children, so the handle of the edit child is
          // still valid here.
          window::RemoveProp(c->editChild, PropertyName(kComboBoxEditBoxFlag));
        }
      }
      // The record may not be used after this. Pass does not touch it, so the message can still go
      // on.
      if (f.record != nullptr) app.DetachControlData(hwnd, row.property);
      std::string key = row.className;
      // classProcedures is keyed by lower-case names, the same way CallClassProcedure stores them.
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      window::SetWindowLong(hwnd, window::GWL_WNDPROC, reinterpret_cast<int64_t>(app.classProcedures[key]));
      return f.Pass();
    }
  }
  // Without a record, or below without a form, the window behaves like a plain control of its
  // class.
  if (f.record == nullptr) return f.Pass();
  f.formWindow = CKazRuntimeApp::GetFormWindow(kind == Kind::kComboEdit ? window::GetParent(hwnd) : hwnd);
  f.form = app.FormObject(f.formWindow);
  if (f.form == nullptr) return f.Pass();
  // The combo box is tracked here, while the edit, button and calendar members do it themselves at
  // a point that suits their own order of steps.
  if (kind == Kind::kComboBox) UpdateKeyDownWindow(hwnd, message);
  // A nonzero answer ends the runtime's handling: the class procedure still sees the focus
  // message, but the member does not run and sends no event.
  if (IsFocusMessage(message) &&
      app.OnControlFocusChange(f.form, hwnd, message, wParam, lParam, row.notificationFlag) != 0) {
    return f.Pass();
  }
  if (message == WM_APP_KAZ_FOCUS_REPAINT) {
    // Passed on unchanged first; the member repaints after it.
    f.Pass();
  }
  switch (kind) {
    case Kind::kEdit: return Edit(f);
    case Kind::kButton: return Button(f);
    case Kind::kComboBox: return ComboBox(f);
    case Kind::kComboEdit: return ComboEdit(f);
    case Kind::kListBox: return ListBox(f);
    case Kind::kMonthCal:
    case Kind::kDateTime: return Calendar(f);
    case Kind::kProgress: return Progress(f);
    case Kind::kTrackBar: return TrackBar(f);
    case Kind::kTab: return Tab(f);
    // Scroll bars, static texts, up-down controls, animations and toolbars need only the common
    // steps above.
    default: return f.Pass();
  }
}

}  // namespace

// A window procedure has a fixed signature with no room for a Kind, so every kind gets a small
// function that supplies its own. They stand outside the unnamed namespace, yet can call Procedure
// because it is in the same file.
#define KAZ_CONTROL_PROCEDURE(Name, kind)                                   \
  LRESULT Name(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {    \
    return Procedure(Kind::kind, hwnd, message, wParam, lParam);           \
  }
KAZ_CONTROL_PROCEDURE(EditSubclassProc, kEdit)
KAZ_CONTROL_PROCEDURE(ButtonSubclassProc, kButton)
KAZ_CONTROL_PROCEDURE(ComboBoxSubclassProc, kComboBox)
KAZ_CONTROL_PROCEDURE(ComboEditSubclassProc, kComboEdit)
KAZ_CONTROL_PROCEDURE(ComboListSubclassProc, kComboList)
KAZ_CONTROL_PROCEDURE(ListBoxSubclassProc, kListBox)
KAZ_CONTROL_PROCEDURE(ScrollBarSubclassProc, kScrollBar)
KAZ_CONTROL_PROCEDURE(StaticSubclassProc, kStatic)
KAZ_CONTROL_PROCEDURE(ProgressSubclassProc, kProgress)
KAZ_CONTROL_PROCEDURE(TrackBarSubclassProc, kTrackBar)
KAZ_CONTROL_PROCEDURE(MonthCalSubclassProc, kMonthCal)
KAZ_CONTROL_PROCEDURE(UpDownSubclassProc, kUpDown)
KAZ_CONTROL_PROCEDURE(AnimateSubclassProc, kAnimate)
KAZ_CONTROL_PROCEDURE(DateTimeSubclassProc, kDateTime)
KAZ_CONTROL_PROCEDURE(TabSubclassProc, kTab)
KAZ_CONTROL_PROCEDURE(ToolbarSubclassProc, kToolbar)
#undef KAZ_CONTROL_PROCEDURE

namespace {

bool RunsScrollBarProcedure(HWND hwnd) {
  // Recognises a scroll bar of the runtime by the procedure installed on it rather than by its
  // class, so a foreign scroll bar does not match.
  return hwnd != 0 && window::GetWindowLong(hwnd, window::GWL_WNDPROC) ==
                          reinterpret_cast<int64_t>(&ScrollBarSubclassProc);
}

}  // namespace

LRESULT CKazRuntimeApp::CallClassProcedure(const char* className, HWND hwnd, UINT message, WPARAM wParam,
                                           LPARAM lParam) {
  // Window class names ignore case, so "Edit" and "EDIT" must find the same entry.
  std::string key = className;
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto it = classProcedures.find(key);
  if (it == classProcedures.end()) {
    window::WNDCLASS info;
    window::WNDPROC proc = window::GetClassInfo(className, info) ? info.lpfnWndProc : nullptr;
    // The result is kept even when it is null, so an unknown class is looked up once and its
    // messages then go to DefWindowProc.
    it = classProcedures.emplace(key, proc).first;
  }
  if (it->second == nullptr) return window::DefWindowProc(hwnd, message, wParam, lParam);
  return window::CallWindowProc(it->second, hwnd, message, wParam, lParam);
}

// Returns false and changes nothing when the class is not in the table. The first match ends the
// search.
bool CKazRuntimeApp::InstallControlProcedure(HWND control) {
  struct ClassProcedure {
    const char* className;
    window::WNDPROC proc;
  } table[] = {{"Edit", &EditSubclassProc},
               {"Button", &ButtonSubclassProc},
               {"ComboBox", &ComboBoxSubclassProc},
               {"ListBox", &ListBoxSubclassProc},
               {"ScrollBar", &ScrollBarSubclassProc},
               {"Static", &StaticSubclassProc},
               {"msctls_progress32", &ProgressSubclassProc},
               {"msctls_trackbar32", &TrackBarSubclassProc},
               {"SysMonthCal32", &MonthCalSubclassProc},
               {"msctls_updown32", &UpDownSubclassProc},
               {"SysAnimate32", &AnimateSubclassProc},
               {"SysDateTimePick32", &DateTimeSubclassProc},
               {"SysTabControl32", &TabSubclassProc},
               {"ToolbarWindow32", &ToolbarSubclassProc},
               {"msctls_statusbar32", &StatusBarSubclassProc}};
  for (const ClassProcedure& c : table) {
    if (!ClassIs(control, c.className)) continue;
    window::SetWindowLong(control, window::GWL_WNDPROC, reinterpret_cast<int64_t>(c.proc));
    if (c.proc == &ComboBoxSubclassProc) {
      // The combo box's children get procedures of their own.
      CKazRuntimeApp& app = App();
      // The record must already be attached, or the child handles are not noted.
      // CreateControlWindow therefore attaches it before calling this.
      auto* combo = app.Find<CKazComboBoxData>(control, kComboBoxData);
      window::EnumChildWindows(control, [&](HWND child) {
        if (ClassIs(child, "Edit")) {
          if (combo != nullptr) combo->editChild = child;
          window::SetProp(child, PropertyName(kComboBoxEditBoxFlag), 1);
          window::SetWindowLong(child, window::GWL_WNDPROC, reinterpret_cast<int64_t>(&ComboEditSubclassProc));
        } else if (ClassIs(child, "ComboLBox")) {
          if (combo != nullptr) combo->listChild = child;
          window::SetWindowLong(child, window::GWL_WNDPROC, reinterpret_cast<int64_t>(&ComboListSubclassProc));
        }
        // True keeps the enumeration going, so both the edit and the list child are reached.
        return true;
      });
    }
    return true;
  }
  return false;
}

LRESULT CKazRuntimeApp::SendControlKeyEvent(CKazFormWnd* form, HWND formWindow, UINT message, uint32_t packed,
                                            HWND control) {
  UINT event = ControlEventMessage(form);
  LRESULT r = window::SendMessage(formWindow, event, packed, control);
  if ((message == window::WM_SYSKEYDOWN || message == window::WM_SYSKEYUP) && form != nullptr &&
      (form->altKeyMode == 1 || form->altKeyMode == 2)) {
    // Modes 1 and 2 follow an Alt-key event with an ordinary one: 0x100 is WM_KEYDOWN and 0x101
    // WM_KEYUP. The caller then gets the result of this second event.
    uint32_t high = message == window::WM_SYSKEYDOWN ? 0x100 : 0x101;
    r = window::SendMessage(formWindow, event, (high << 16) | (packed & 0xFFFF), control);
  }
  return r;
}

// Judges the text as it would be after the key, not the character alone, since position, digit
// counts and the selection all matter. A window without an edit box record, or one not marked
// numeric, accepts every character.
int CKazRuntimeApp::IsNumericCharAllowed(HWND edit, uint32_t character) {
  auto* e = Find<CKazEditBoxData>(edit, kEditBoxData);
  if (e == nullptr || e->numeric == 0) return 1;
  char c = static_cast<char>(character & 0xFF);
  bool allowed = c == '\b' || c == ' ' || c == '+' || c == ',' || c == '.' || (c >= '0' && c <= '9') ||
                 (c == '-' && e->signAllowed);
  if (!allowed || character > 0xFF) return 0;
  // A field without decimals refuses the decimal point itself, even if no digit would follow it.
  if (e->decimalDigits == 0 && c == decimalPoint) return 0;
  // The text the edit would hold: the whole of it, whatever its length.
  std::string text = window::GetWindowText(edit);
  uint32_t start = 0, end = 0;
  // EM_GETSEL also returns -1 when a position does not fit 16 bits, so a negative result alone is
  // no failure. Only if the positions lie beyond the text as well is the character let through
  // unchecked.
  if (window::SendMessage(edit, window::EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end)) < 0 &&
      (start > text.size() || end > text.size())) {
    return 1;
  }
  start = std::min<uint32_t>(start, static_cast<uint32_t>(text.size()));
  end = std::min<uint32_t>(std::max(end, start), static_cast<uint32_t>(text.size()));
  text.erase(start, end - start);
  // Backspace adds nothing to the text. Without a selection the present text is judged as it
  // stands.
  if (c != '\b') text.insert(text.begin() + start, c);
  if (text.empty()) text = std::string(1, c);
  size_t first = text.find_first_not_of(' ');
  size_t last = text.find_last_not_of(' ');
  int signs = 0;
  size_t signAt = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+' || text[i] == '-') {
      ++signs;
      signAt = i;
    }
  }
  if (signs > 1) return 0;
  // One sign is allowed, as the first or the last character that is not a blank: "-12" and "12-"
  // pass, "1-2" does not.
  if (signs == 1 && signAt != first && signAt != last) return 0;
  // Only digits count towards the limits; commas, blanks and signs do not. With three integer and
  // two decimal digits allowed, "12.34" counts 2 and 2 and passes, while one more digit at its end
  // makes 3 decimals and is refused.
  int before = 0, after = 0;
  bool point = false;
  for (char t : text) {
    if (t == decimalPoint) {
      if (point) return 0;
      point = true;
    } else if (t >= '0' && t <= '9') {
      ++(point ? after : before);
    }
  }
  return after <= e->decimalDigits && before <= e->integerDigits ? 1 : 0;
}

// Takes over the record. If the form is unknown or the window cannot be created, it returns 0 and
// the record is freed with the parameter; otherwise ownership moves to AttachRecord.
HWND CreateControlWindow(HWND form, const std::string& className, int32_t id, uint32_t style, int32_t x, int32_t y,
                         int32_t width, int32_t height, const std::string& text, std::unique_ptr<CKazStdCtlData> record) {
  CKazRuntimeApp& app = App();
  CKazFormWnd* f = app.FormObject(form);
  if (f == nullptr) return 0;
  // For a child window the menu argument carries the control id.
  HWND hwnd = window::CreateWindowEx(0, className, text, window::WS_CHILD | window::WS_VISIBLE | style, x, y, width,
                                     height, form, static_cast<window::HMENU>(id));
  if (hwnd == 0) return 0;
  record->visibleState = 1;
  Property kind = ClassIs(hwnd, "msctls_statusbar32") ? kStatusbarData : kStaticTextData;
  for (const ProcedureRow& row : kRows) {
    // The loop keeps the last match, so the two rows for combo box children have to be skipped.
    // Otherwise a plain edit box would match "Edit" twice and end up with kComboBoxData.
    if (row.kind != Kind::kComboEdit && row.kind != Kind::kComboList && ClassIs(hwnd, row.className)) kind = row.property;
  }
  app.AttachRecord(hwnd, kind, std::move(record));
  CKazRuntimeApp::InstallControlProcedure(hwnd);
  f->children.push_back(hwnd);
  f->tabOrder.push_back(hwnd);
  ++f->objectCounter;
  app.AddCreatedWindow(hwnd);
  return hwnd;
}

}  // namespace zep::kaz
