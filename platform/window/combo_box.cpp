// "ComboBox": simple (an edit over a list), drop-down (an edit and a list that drops down)
// and drop-down list (a field and a list that drops down); children "Edit" (id 1001) and
// "ComboLBox" (id 1000); the CB_ messages in terms of the list's and the edit's, and the CBN_
// notifications through WM_COMMAND.
#include <algorithm>

#include "platform/window/control_base.h"
#include "platform/window/list_box.h"
#include "platform/window/metrics.h"

namespace zep::window {

using namespace detail;

namespace {

// Only a simple combo's list, being a child window, carries kListId; the popup list is created
// with 0.
constexpr int kEditId = 1001, kListId = 1000;

// State of one combo box. A drop-down list has no edit, so edit stays 0 and many branches below
// test it to tell who owns the text: the edit, or the list's selection.
struct ComboRecord : ControlRecord {
  HWND edit = 0;
  HWND list = 0;
  bool dropped = false;
  int dropHeight = 100;  // the height the window was made with: the dropped size
  // What CloseUp goes back to when the drop is cancelled; -1 stands for no selection.
  int64_t selectionBeforeDrop = -1;
  bool settingEdit = false;  // the edit's text comes from the list: no CBN_EDIT* for it
};

// The combo's kind is a value in the low two bits of the style, not a set of flags, so it is
// compared with == and not tested bit by bit.
uint32_t Kind(HWND hwnd) { return StyleOf(hwnd) & 0x3; }

// Measures the control's font on an information context, so it works outside painting. The 8 extra
// pixels leave room for the border and margins: a font height of 16 gives a field of 24, in which
// Layout makes the edit 18 high.
int FieldHeight(HWND hwnd) {
  HDC ic = CreateIC();
  HGDIOBJ old = SelectControlFont(hwnd, ic);
  int h = FontHeight(ic);
  // The control's font must be out of the context before the context is deleted.
  SelectObject(ic, old);
  DeleteDC(ic);
  return h + 8;
}

// The drop button at the right end of the field, 2 pixels inside the edge. With a client width of
// 100 and a scroll bar width of 17 it spans 81 to 98. A simple combo has no button: its height of
// 0 puts the bottom at -2, above the top at 2.
RECT ButtonRect(HWND hwnd) {
  RECT c;
  GetClientRect(hwnd, c);
  int w = GetSystemMetrics(SM_CXVSCROLL);
  int h = Kind(hwnd) == CBS_SIMPLE ? 0 : std::min(c.bottom, FieldHeight(hwnd));
  return RECT{c.right - 2 - w, 2, c.right - 2, h - 2};
}

int64_t Selection(const ComboRecord& r) { return SendMessage(r.list, LB_GETCURSEL, 0, 0); }

// Asks for the length first, and a negative answer, as for an index without an item, gives an
// empty string. The buffer has one byte more than the length for the terminator that LB_GETTEXT
// writes, and the resize drops it again.
std::string ItemText(const ComboRecord& r, int64_t index) {
  int64_t len = SendMessage(r.list, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
  if (len < 0) return {};
  std::string s(static_cast<size_t>(len) + 1, '\0');
  SendMessage(r.list, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(s.data()));
  s.resize(static_cast<size_t>(len));
  return s;
}

// The field shows the selected item: the edit gets its text, selected whole.
void ShowSelection(HWND hwnd, ComboRecord& r) {
  int64_t sel = Selection(r);
  if (r.edit) {
    std::string text = sel >= 0 ? ItemText(r, sel) : std::string();
    // Setting the text makes the edit send EN_UPDATE and EN_CHANGE back to ComboProc before
    // SendMessage returns. The flag keeps them from reaching the owner as if the user had typed.
    r.settingEdit = true;
    SendMessage(r.edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    SendMessage(r.edit, EM_SETSEL, 0, -1);
    r.settingEdit = false;
  }
  // Without an edit this repaint is the whole update, as Paint draws the selected item's text
  // itself.
  InvalidateRect(hwnd, nullptr, true);
}

void DropDown(HWND hwnd, ComboRecord& r) {
  if (r.dropped || Kind(hwnd) == CBS_SIMPLE) return;
  // Sent before the items are counted, so an owner that fills the list in its handler gets a list
  // of the right height.
  NotifyCommand(hwnd, CBN_DROPDOWN);
  RECT w;
  GetWindowRect(hwnd, w);
  int items = static_cast<int>(std::max<int64_t>(1, SendMessage(r.list, LB_GETCOUNT, 0, 0)));
  int itemHeight = static_cast<int>(SendMessage(r.list, LB_GETITEMHEIGHT, 0, 0));
  // The list takes what the dropped size leaves under the field, at least one item, but no more
  // than its items need. With a dropped size of 100, a field of 24 and items 16 high, 3 items give
  // min(76, 50) = 50 and 10 items give min(76, 162) = 76. An empty list is sized as one item.
  int height = std::min(std::max(r.dropHeight - w.Height(), itemHeight + 2), items * itemHeight + 2);
  // Remembered after the notification, so that changes the owner makes there are not undone by a
  // cancel.
  r.selectionBeforeDrop = Selection(r);
  // The list is shown without activation, so the focus stays with the field or its edit and the
  // keys go on arriving there.
  SetWindowPos(r.list, HWND_TOPMOST, w.left, w.bottom, w.Width(), height, SWP_NOACTIVATE | SWP_SHOWWINDOW);
  r.dropped = true;
  // With the capture the list also gets mouse messages from outside its own rectangle.
  SetCapture(r.list);
  InvalidateRect(hwnd, nullptr, true);
}

// Ends a drop, keeping the list's selection if chosen and otherwise going back to the one before
// the drop. Calling it while the list is up is the only case that does anything, so callers need
// not check first.
void CloseUp(HWND hwnd, ComboRecord& r, bool chosen) {
  if (!r.dropped) return;
  // Cleared before the calls below, which can send messages: a nested CloseUp then returns at once
  // and the owner is not notified twice.
  r.dropped = false;
  if (GetCapture() == r.list) ReleaseCapture();
  ShowWindow(r.list, SW_HIDE);
  if (chosen) {
    ShowSelection(hwnd, r);
  } else if (Selection(r) != r.selectionBeforeDrop) {
    // A remembered -1 is passed on as well and clears the selection.
    SendMessage(r.list, LB_SETCURSEL, static_cast<WPARAM>(r.selectionBeforeDrop), 0);
    ShowSelection(hwnd, r);
  }
  // The owner hears how the drop ended before it hears that the list closed, with the selection
  // already final.
  NotifyCommand(hwnd, chosen ? CBN_SELENDOK : CBN_SELENDCANCEL);
  NotifyCommand(hwnd, CBN_CLOSEUP);
  InvalidateRect(hwnd, nullptr, true);
}

// Places the children inside the client area; the sizes are clamped at 0 for a very small window.
// It may run before the children exist, so it checks for them.
void Layout(HWND hwnd, ComboRecord& r) {
  RECT c;
  GetClientRect(hwnd, c);
  int field = FieldHeight(hwnd);
  if (r.edit) {
    // The edit stops at the drop button, or 3 pixels from the right edge in a simple combo, which
    // has none.
    int right = Kind(hwnd) == CBS_SIMPLE ? c.right - 3 : ButtonRect(hwnd).left;
    MoveWindow(r.edit, 3, 3, std::max(0, right - 3), std::max(0, std::min(field, c.bottom) - 6), true);
  }
  // Only the simple combo's list is placed here, filling the space under the field; DropDown
  // places the popup each time it opens.
  if (Kind(hwnd) == CBS_SIMPLE && r.list) MoveWindow(r.list, 0, field, c.right, std::max(0, c.bottom - field), true);
}

void Paint(HWND hwnd, ComboRecord& r, HDC dc) {
  RECT c;
  GetClientRect(hwnd, c);
  bool enabled = IsWindowEnabled(hwnd);
  // The owner is asked for list colours when the field shows a list item, and for edit colours
  // when it holds an edit.
  HBRUSH back = ControlColour(hwnd, dc, Kind(hwnd) == CBS_DROPDOWNLIST ? WM_CTLCOLORLISTBOX : WM_CTLCOLOREDIT);
  // In a simple combo only the field is painted, as the list below it is a window that paints
  // itself.
  int field = Kind(hwnd) == CBS_SIMPLE ? FieldHeight(hwnd) : c.bottom;
  RECT box{0, 0, c.right, field};
  FillRect(dc, box, enabled ? back : GetSysColorBrush(COLOR_BTNFACE));
  DrawEdge(dc, box, Edge::kSunken);
  if (Kind(hwnd) != CBS_SIMPLE) {
    RECT b = ButtonRect(hwnd);
    FillRect(dc, b, GetSysColorBrush(COLOR_BTNFACE));
    if (r.dropped) FrameRect(dc, b, GetSysColorBrush(COLOR_BTNSHADOW));
    else DrawEdge(dc, b, Edge::kRaised);
    DrawArrow(dc, b, 0, enabled ? GetSysColor(COLOR_BTNTEXT) : GetSysColor(COLOR_GRAYTEXT));
  }
  // With an edit child the edit paints the text; here the combo draws it from the list's
  // selection.
  if (Kind(hwnd) == CBS_DROPDOWNLIST) {
    RECT text{3, 3, ButtonRect(hwnd).left - 1, c.bottom - 3};
    int64_t sel = Selection(r);
    HFONT old = SelectControlFont(hwnd, dc);
    COLORREF ink = enabled ? GetSysColor(COLOR_WINDOWTEXT) : GetSysColor(COLOR_GRAYTEXT);
    // The field is highlighted only while the list is up no longer or not yet; during a drop the
    // list shows the selection.
    if (r.focused && !r.dropped) {
      FillRect(dc, text, GetSysColorBrush(COLOR_HIGHLIGHT));
      ink = GetSysColor(COLOR_HIGHLIGHTTEXT);
    }
    if (sel >= 0) DrawLabel(dc, ItemText(r, sel), RECT{text.left + 2, text.top, text.right, text.bottom}, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX, ink);
    if (r.focused && !r.dropped) DrawFocusRect(dc, text);
    SelectObject(dc, old);
  }
}

// Up, Down and their kin move the selection without dropping the list down.
bool Key(HWND hwnd, ComboRecord& r, WPARAM key, bool alt) {
  // F4, or Alt with an arrow, opens the list and closes it again, and closing this way accepts the
  // current selection.
  if (key == VK_F4 || (alt && (key == VK_DOWN || key == VK_UP))) {
    if (r.dropped) CloseUp(hwnd, r, true);
    else DropDown(hwnd, r);
    return true;
  }
  // Return accepts and Escape cancels, but only during a drop; otherwise both fall through and are
  // left to the caller.
  if (r.dropped && (key == VK_RETURN || key == VK_ESCAPE)) {
    CloseUp(hwnd, r, key == VK_RETURN);
    return true;
  }
  switch (key) {
    case VK_UP: case VK_DOWN: case VK_PRIOR: case VK_NEXT: case VK_HOME: case VK_END:
      // Home and End move within the edit's text, so they are not taken from it.
      if (r.edit && (key == VK_HOME || key == VK_END)) return false;
      // The list moves its own selection and reports LBN_SELCHANGE, and the WM_COMMAND case of
      // ComboProc then updates the field.
      SendMessage(r.list, WM_KEYDOWN, key, 0);
      return true;
    default: return false;
  }
}

LRESULT ComboProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  // Text and font are held back from the common handling because they must reach the children,
  // which the cases below see to.
  if (message != WM_SETTEXT && message != WM_SETFONT && CommonMessage<ComboRecord>(hwnd, message, wParam, lParam, result)) return result;
  auto r = RecordOf<ComboRecord>(hwnd);
  if (!r) return DefWindowProc(hwnd, message, wParam, lParam);
  // Passes the current message's parameters on unchanged, for the CB_ messages whose LB_
  // counterpart takes the same ones.
  auto toList = [&](UINT m) { return SendMessage(r->list, m, wParam, lParam); };
  switch (message) {
    case WM_CREATE: {
      uint32_t style = StyleOf(hwnd);
      const auto* cs = reinterpret_cast<const CREATESTRUCT*>(lParam);
      // Read before the window is shrunk to its field below, after which the original height could
      // no longer be found.
      if (cs) r->dropHeight = cs->cy;
      uint32_t listStyle = LBS_NOTIFY | WS_VSCROLL | ((style & CBS_SORT) ? LBS_SORT : 0);
      if (Kind(hwnd) == CBS_SIMPLE) {
        r->list = CreateWindowEx(WS_EX_CLIENTEDGE, "ComboLBox", "", WS_CHILD | WS_VISIBLE | listStyle, 0, 0, 10, 10, hwnd, static_cast<HMENU>(kListId));
      } else {
        // A popup is not clipped to the combo's client area, so it can drop below it. It is
        // created without WS_VISIBLE and stays hidden until DropDown.
        r->list = CreateWindowEx(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, "ComboLBox", "", WS_POPUP | WS_BORDER | listStyle, 0, 0, 10, 10, hwnd,
                                 static_cast<HMENU>(0));
        // The window shows the field only; the height it was made with is the dropped size.
        RECT w;
        GetWindowRect(hwnd, w);
        SetWindowPos(hwnd, 0, 0, 0, w.Width(), FieldHeight(hwnd), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
      AttachListToCombo(r->list, hwnd, Kind(hwnd) != CBS_SIMPLE);
      if (Kind(hwnd) != CBS_DROPDOWNLIST) {
        uint32_t editStyle = WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL | ((style & CBS_UPPERCASE) ? ES_UPPERCASE : 0) |
                             ((style & CBS_LOWERCASE) ? ES_LOWERCASE : 0) | ((style & CBS_OEMCONVERT) ? ES_OEMCONVERT : 0);
        r->edit = CreateWindowEx(0, "Edit", cs && cs->lpszName ? cs->lpszName : "", editStyle, 0, 0, 10, 10, hwnd, static_cast<HMENU>(kEditId));
      }
      // Both children were created at a placeholder 10 by 10 and get their real places here.
      Layout(hwnd, *r);
      return 0;
    }
    case WM_DESTROY:
      // A popup is not a child and does not go with its parent, so the combo destroys it; the
      // simple combo's list is a child. The IsWindow test covers a list that has already gone.
      if (r->list && IsWindow(r->list) && Kind(hwnd) != CBS_SIMPLE) DestroyWindow(r->list);
      return 0;
    case WM_SIZE: Layout(hwnd, *r); return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, ps);
      Paint(hwnd, *r, dc);
      EndPaint(hwnd, ps);
      return 0;
    }
    // Reports the background as erased, since Paint fills the field itself; this avoids a flicker
    // between the two.
    case WM_ERASEBKGND: return 1;
    case WM_SETFONT:
      r->font = static_cast<HFONT>(wParam);
      if (r->edit) SendMessage(r->edit, WM_SETFONT, wParam, 0);
      if (r->list) SendMessage(r->list, WM_SETFONT, wParam, 0);
      // The field's height follows the font, so a drop-down combo is resized to the new one while
      // its width stays.
      if (Kind(hwnd) != CBS_SIMPLE) {
        RECT w;
        GetWindowRect(hwnd, w);
        SetWindowPos(hwnd, 0, 0, 0, w.Width(), FieldHeight(hwnd), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
      Layout(hwnd, *r);
      if (lParam) InvalidateRect(hwnd, nullptr, true);
      return 0;
    case WM_SETTEXT: {
      const char* text = reinterpret_cast<const char*>(lParam);
      if (r->edit) return SendMessage(r->edit, WM_SETTEXT, 0, lParam);
      // A drop-down list shows only its items: the text selects the item it names.
      int64_t at = text ? SendMessage(r->list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), lParam) : LB_ERR;
      // A null text or one that names no item is refused, and the selection stays as it was.
      if (at < 0) return CB_ERR;
      SendMessage(r->list, LB_SETCURSEL, static_cast<WPARAM>(at), 0);
      ShowSelection(hwnd, *r);
      return 1;
    }
    case WM_GETTEXT:
      if (r->edit) return SendMessage(r->edit, WM_GETTEXT, wParam, lParam);
      // Without an edit the window's text is the selected item, or empty for no selection. The
      // buffer size is capped to what a signed 32-bit count can hold.
      return CopyOut(Selection(*r) >= 0 ? ItemText(*r, Selection(*r)) : std::string(), reinterpret_cast<char*>(lParam),
                     static_cast<int64_t>(std::min<WPARAM>(wParam, 0x7FFFFFFF)));
    case WM_GETTEXTLENGTH:
      if (r->edit) return SendMessage(r->edit, WM_GETTEXTLENGTH, 0, 0);
      return Selection(*r) >= 0 ? static_cast<LRESULT>(ItemText(*r, Selection(*r)).size()) : 0;
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTARROWS | DLGC_WANTCHARS;
      const auto* msg = reinterpret_cast<const MSG*>(lParam);
      // During a drop Return and Escape are claimed from the dialog's keyboard handling, which
      // would otherwise use them for its default and cancel buttons.
      if (r->dropped && msg && msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) code |= DLGC_WANTALLKEYS;
      return code;
    }
    case WM_SETFOCUS:
      if (r->edit) {
        // The edit takes the focus in the combo's place; the owner's CBN_SETFOCUS then follows
        // from EN_SETFOCUS in the WM_COMMAND case.
        SetFocus(r->edit);
        return 0;
      }
      r->focused = true;
      InvalidateRect(hwnd, nullptr, true);
      NotifyCommand(hwnd, CBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      if (r->edit) return 0;
      // Losing the focus cancels a drop, so its closing notifications arrive before CBN_KILLFOCUS.
      CloseUp(hwnd, *r, false);
      r->focused = false;
      InvalidateRect(hwnd, nullptr, true);
      NotifyCommand(hwnd, CBN_KILLFOCUS);
      return 0;
    case WM_LBUTTONDOWN:
    // The second press of a double click counts as another press, so quick clicks open and close
    // the list in turn.
    case WM_LBUTTONDBLCLK: {
      POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      if (GetFocus() != hwnd && GetFocus() != r->edit) SetFocus(hwnd);
      bool onButton = ButtonRect(hwnd).Contains(p);
      // A drop-down list opens from anywhere on its field, a drop-down with an edit only from its
      // button.
      if (Kind(hwnd) == CBS_DROPDOWNLIST || (Kind(hwnd) == CBS_DROPDOWN && onButton)) {
        if (r->dropped) CloseUp(hwnd, *r, true);
        else DropDown(hwnd, *r);
      }
      return 0;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      if (Key(hwnd, *r, wParam, message == WM_SYSKEYDOWN)) return 0;
      return DefWindowProc(hwnd, message, wParam, lParam);
    case WM_CHAR:
      // Without an edit, typed characters go to the list; control characters below 32 are dropped.
      if (!r->edit && wParam >= 32) SendMessage(r->list, WM_CHAR, wParam, lParam);
      return 0;
    // A non-zero wParam means an item was chosen, zero means the drop is cancelled.
    case kComboCloseUp: CloseUp(hwnd, *r, wParam != 0); return 0;
    case WM_COMMAND: {
      auto from = static_cast<HWND>(lParam);
      int code = HIWORD(wParam);
      if (from == r->list) {
        if (code == LBN_SELCHANGE) {
          if (!r->dropped || Kind(hwnd) != CBS_DROPDOWNLIST) ShowSelection(hwnd, *r);
          else InvalidateRect(hwnd, nullptr, true);
          if (r->edit && r->dropped) ShowSelection(hwnd, *r);
          // Sent after the field is updated, so an owner that reads the text in its handler gets
          // the new item.
          NotifyCommand(hwnd, CBN_SELCHANGE);
        } else if (code == LBN_DBLCLK) {
          NotifyCommand(hwnd, CBN_DBLCLK);
        }
        return 0;
      }
      if (from == r->edit) {
        switch (code) {
          // The edit's focus counts as the combo's own, so the owner sees the same notifications
          // for all kinds.
          case EN_SETFOCUS: r->focused = true; NotifyCommand(hwnd, CBN_SETFOCUS); break;
          case EN_KILLFOCUS:
            r->focused = false;
            CloseUp(hwnd, *r, false);
            NotifyCommand(hwnd, CBN_KILLFOCUS);
            break;
          case EN_UPDATE:
            if (!r->settingEdit) NotifyCommand(hwnd, CBN_EDITUPDATE);
            break;
          case EN_CHANGE:
            if (!r->settingEdit) NotifyCommand(hwnd, CBN_EDITCHANGE);
            break;
          default: break;
        }
      }
      return 0;
    }
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSTATIC: {
      // The children's colours are the parent's choice, as for the combo box itself.
      HWND parent = GetParent(hwnd);
      LRESULT brush = parent ? SendMessage(parent, message, wParam, lParam) : 0;
      return brush ? brush : DefWindowProc(hwnd, message, wParam, lParam);
    }
    case CB_ADDSTRING: return toList(LB_ADDSTRING);
    case CB_INSERTSTRING: return toList(LB_INSERTSTRING);
    case CB_DELETESTRING: return toList(LB_DELETESTRING);
    case CB_RESETCONTENT:
      toList(LB_RESETCONTENT);
      // Without an edit the field showed an item that is now gone; an edit keeps its text.
      if (!r->edit) InvalidateRect(hwnd, nullptr, true);
      return CB_OKAY;
    case CB_GETCOUNT: return toList(LB_GETCOUNT);
    case CB_GETCURSEL: return toList(LB_GETCURSEL);
    case CB_SETCURSEL: {
      LRESULT at = toList(LB_SETCURSEL);
      // Reads the selection back from the list, so clearing it with -1 also empties the field.
      ShowSelection(hwnd, *r);
      return at;
    }
    case CB_GETLBTEXT: return toList(LB_GETTEXT);
    case CB_GETLBTEXTLEN: return toList(LB_GETTEXTLEN);
    case CB_FINDSTRING: return toList(LB_FINDSTRING);
    case CB_FINDSTRINGEXACT: return toList(LB_FINDSTRINGEXACT);
    case CB_SELECTSTRING: {
      LRESULT at = toList(LB_SELECTSTRING);
      // When nothing matches, the field and any text typed in it stay.
      if (at >= 0) ShowSelection(hwnd, *r);
      return at;
    }
    case CB_GETITEMDATA: return toList(LB_GETITEMDATA);
    case CB_SETITEMDATA: return toList(LB_SETITEMDATA);
    case CB_DIR: return toList(LB_DIR);
    case CB_SHOWDROPDOWN:
      if (wParam) DropDown(hwnd, *r);
      else CloseUp(hwnd, *r, false);
      return 1;
    case CB_GETDROPPEDSTATE: return r->dropped;
    // Gives the combo's rectangle as if dropped, in screen coordinates and whether or not the list
    // is up. A top of 50 with a dropped size of 100 and a field of 24 gives a bottom of 150; the
    // height is never less than the window's own.
    case CB_GETDROPPEDCONTROLRECT: {
      auto* out = reinterpret_cast<RECT*>(lParam);
      if (!out) return CB_ERR;
      RECT w;
      GetWindowRect(hwnd, w);
      *out = RECT{w.left, w.top, w.right, w.top + std::max(r->dropHeight, w.Height())};
      return 1;
    }
    case CB_LIMITTEXT:
      if (!r->edit) return CB_ERR;
      SendMessage(r->edit, EM_LIMITTEXT, wParam, 0);
      return 1;
    case CB_GETEDITSEL:
      if (!r->edit) return CB_ERR;
      return SendMessage(r->edit, EM_GETSEL, wParam, lParam);
    case CB_SETEDITSEL:
      if (!r->edit) return CB_ERR;
      // The low word is the start and the high word the end, both sign-extended: 0 and 0xFFFF
      // become 0 and -1, which selects the whole text.
      SendMessage(r->edit, EM_SETSEL, static_cast<WPARAM>(static_cast<int64_t>(GET_X_LPARAM(lParam))), GET_Y_LPARAM(lParam));
      return 1;
    default: return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

}  // namespace

namespace detail {
void RegisterComboBoxClass() { RegisterControlClass("ComboBox", ComboProc); }

// Lets an edit offer a key to the combo box around it, and returns true when the combo has used
// it. An edit that is not the combo's own child is turned away, so it keeps its keys.
bool ForwardComboEditKey(HWND edit, UINT message, WPARAM key) {
  HWND combo = GetParent(edit);
  auto r = RecordOf<ComboRecord>(combo);
  if (!r || r->edit != edit) return false;
  bool alt = message == WM_SYSKEYDOWN;
  // Home and End are left out because they belong to the edit's text, and Return and Escape count
  // only during a drop.
  bool wanted = key == VK_UP || key == VK_DOWN || key == VK_PRIOR || key == VK_NEXT || key == VK_F4 ||
                (r->dropped && (key == VK_RETURN || key == VK_ESCAPE));
  if (!wanted) return false;
  return Key(combo, *r, key, alt);
}
}  // namespace detail

}  // namespace zep::window
