// "Button": push and default push buttons, check boxes (two and three states, plain and
// automatic), radio buttons (plain and automatic), group boxes and owner-drawn buttons.
#include <algorithm>

#include "platform/window/control_base.h"
#include "platform/window/dialog.h"
#include "platform/window/metrics.h"

namespace zep::window {

using namespace detail;

namespace {

// The state kept for each button window. The check, pushed and focused parts change independently,
// and BM_GETSTATE combines them into one answer.
struct ButtonRecord : ControlRecord {
  UINT check = BST_UNCHECKED;
  bool pushed = false;    // drawn pressed (BM_SETSTATE, or the mouse or Space held on it)
  bool tracking = false;  // the left button went down on it and the capture is ours
  bool spaceDown = false;
  HBITMAP image = 0;
  // BM_GETIMAGE hands out the image only to a caller that asks for this same type.
  UINT imageType = IMAGE_BITMAP;
};

// The button type is a number in the low style bits, not a set of flags, so it has to be masked
// out and compared for equality.
uint32_t TypeOf(uint32_t style) { return style & BS_TYPEMASK; }
bool IsPush(uint32_t type) { return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_PUSHBOX; }
bool IsCheck(uint32_t type) {
  return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE;
}
bool IsRadio(uint32_t type) { return type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON; }

// An automatic button changes its own state when clicked; an automatic radio button clears
// the others of its group.
void AutoCheck(HWND hwnd, ButtonRecord& r) {
  // The changes go through BM_SETCHECK rather than into the record, so its value checks and redraw
  // apply here too. Types that are not automatic pass through unchanged, and their parent sets the
  // check.
  uint32_t type = TypeOf(StyleOf(hwnd));
  if (type == BS_AUTOCHECKBOX) {
    SendMessage(hwnd, BM_SETCHECK, r.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED, 0);
  } else if (type == BS_AUTO3STATE) {
    // Cycles unchecked, checked, indeterminate: 0 to 1, 1 to 2, and (2 + 1) % 3 back to 0.
    SendMessage(hwnd, BM_SETCHECK, (r.check + 1) % 3, 0);
  } else if (type == BS_AUTORADIOBUTTON) {
    SendMessage(hwnd, BM_SETCHECK, BST_CHECKED, 0);
    HWND parent = GetParent(hwnd);
    // The walk through the group ends when it comes round to this button again or when there is no
    // next item.
    for (HWND other = GetNextDlgGroupItem(parent, hwnd, false); other && other != hwnd;
         other = GetNextDlgGroupItem(parent, other, false)) {
      std::string cls;
      GetClassName(other, cls);
      // The class is compared first because the low style bits mean something else in other window
      // classes and could match by chance.
      if (CompareNoCase(cls, "Button") == 0 && TypeOf(StyleOf(other)) == BS_AUTORADIOBUTTON) {
        SendMessage(other, BM_SETCHECK, BST_UNCHECKED, 0);
      }
    }
  }
}

void Click(HWND hwnd, ButtonRecord& r) {
  // The check changes before the parent is told, so a BN_CLICKED handler that asks for the state
  // reads the new one.
  AutoCheck(hwnd, r);
  NotifyCommand(hwnd, BN_CLICKED);
}

void SetPushed(HWND hwnd, ButtonRecord& r, bool pushed) {
  // Mouse moves during a press arrive here repeatedly; only a real change causes a repaint.
  if (r.pushed == pushed) return;
  r.pushed = pushed;
  Redraw(hwnd);
}

void PaintMark(HDC dc, const RECT& box, uint32_t type, UINT check, bool enabled, bool pushed) {
  COLORREF field = pushed || !enabled ? GetSysColor(COLOR_BTNFACE) : GetSysColor(COLOR_WINDOW);
  COLORREF ink = enabled ? GetSysColor(COLOR_WINDOWTEXT) : GetSysColor(COLOR_GRAYTEXT);
  if (IsRadio(type)) {
    HBRUSH fill = CreateSolidBrush(field);
    HPEN edge = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
    HGDIOBJ ob = SelectObject(dc, fill), op = SelectObject(dc, edge);
    Ellipse(dc, box.left, box.top, box.right, box.bottom);
    // The former brush and pen are selected back first, since a GDI object must not be deleted
    // while it is selected in a device context.
    SelectObject(dc, ob), SelectObject(dc, op);
    DeleteObject(fill), DeleteObject(edge);
    if (check == BST_CHECKED) {
      HBRUSH dot = CreateSolidBrush(ink);
      HPEN none = static_cast<HPEN>(GetStockObject(NULL_PEN));
      ob = SelectObject(dc, dot), op = SelectObject(dc, none);
      // In a 13-pixel box at 0 the dot runs from 4 to 10, drawn without an outline.
      Ellipse(dc, box.left + 4, box.top + 4, box.right - 3, box.bottom - 3);
      SelectObject(dc, ob), SelectObject(dc, op);
      DeleteObject(dot);
    }
    return;
  }
  FillSolid(dc, box, check == BST_INDETERMINATE ? GetSysColor(COLOR_BTNFACE) : field);
  DrawEdge(dc, box, Edge::kSunken);
  if (check == BST_CHECKED || check == BST_INDETERMINATE) {
    COLORREF c = check == BST_INDETERMINATE ? GetSysColor(COLOR_BTNSHADOW) : ink;
    // The tick is one two-stroke line drawn three times, each a pixel lower. For a box at 0,0 the
    // first pass goes from (3,5) over (5,7) to (10,2).
    int x = box.left + 3, y = box.top + 5;
    for (int d = 0; d < 3; ++d) {
      DrawLine(dc, x, y + d, x + 2, y + 2 + d, c);
      DrawLine(dc, x + 2, y + 2 + d, x + 7, y - 3 + d, c);
    }
  }
}

void Paint(HWND hwnd, ButtonRecord& r, HDC dc) {
  uint32_t style = StyleOf(hwnd), type = TypeOf(style);
  RECT client;
  GetClientRect(hwnd, client);
  bool enabled = IsWindowEnabled(hwnd);
  std::string text = GetWindowText(hwnd);
  // The parent draws the whole button from the state flags passed here. SendMessage returns only
  // after the parent has handled it, so the structure can live on the stack. Leaving now is fine
  // for the device context, as no font has been selected yet.
  if (type == BS_OWNERDRAW) {
    DRAWITEMSTRUCT dis;
    dis.CtlType = ODT_BUTTON;
    dis.CtlID = static_cast<UINT>(GetDlgCtrlID(hwnd));
    dis.itemAction = ODA_DRAWENTIRE;
    dis.itemState = (r.pushed ? ODS_SELECTED : 0) | (enabled ? 0 : ODS_DISABLED) | (r.focused ? ODS_FOCUS : 0);
    dis.hwndItem = hwnd;
    dis.hDC = dc;
    dis.rcItem = client;
    SendMessage(GetParent(hwnd), WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
    return;
  }
  HBRUSH back = ControlColour(hwnd, dc, IsPush(type) ? WM_CTLCOLORBTN : WM_CTLCOLORSTATIC);
  HFONT oldFont = SelectControlFont(hwnd, dc);
  COLORREF ink = enabled ? GetSysColor(COLOR_BTNTEXT) : GetSysColor(COLOR_GRAYTEXT);
  if (type == BS_GROUPBOX) {
    FillRect(dc, client, back);
    int h = FontHeight(dc);
    // The frame begins half a text line down so that its top edge runs through the middle of the
    // label: with a 16-pixel font it starts at 8. The label's background then blanks out the edge
    // behind the text.
    RECT frame{client.left, client.top + h / 2, client.right, client.bottom};
    DrawEdge(dc, frame, Edge::kEtched);
    if (!text.empty()) {
      RECT label{client.left + 8, client.top, client.left + 8 + TextWidth(dc, text) + 4, client.top + h};
      FillRect(dc, label, back);
      DrawLabel(dc, text, RECT{label.left + 2, label.top, label.right, label.bottom}, DT_LEFT | DT_SINGLELINE, ink);
    }
  } else if (IsPush(type) || (style & BS_PUSHLIKE)) {
    // A push-like check box or radio button stays down while it is checked, not just while it is
    // held.
    bool down = r.pushed || ((style & BS_PUSHLIKE) && r.check == BST_CHECKED);
    FillRect(dc, client, GetSysColorBrush(COLOR_BTNFACE));
    RECT face = client;
    if (type == BS_DEFPUSHBUTTON) {
      FrameRect(dc, face, GetSysColorBrush(COLOR_WINDOWFRAME));
      // The default button's dark frame takes one pixel on each side, and the rest is drawn inside
      // it.
      face = RECT{face.left + 1, face.top + 1, face.right - 1, face.bottom - 1};
    }
    if (down) {
      FrameRect(dc, face, GetSysColorBrush(COLOR_BTNSHADOW));
    } else {
      DrawEdge(dc, face, Edge::kRaised);
    }
    RECT inside{face.left + 2, face.top + 2, face.right - 2, face.bottom - 2};
    // Moving the contents one pixel right and down makes the button look pressed.
    if (down) inside.left += 1, inside.top += 1, inside.right += 1, inside.bottom += 1;
    SIZE bitmapSize;
    // Without a bitmap whose size can be read, the button falls back to its text.
    if ((style & BS_BITMAP) && r.image && GetBitmapSize(r.image, bitmapSize)) {
      HDC mem = CreateCompatibleDC(dc);
      HGDIOBJ old = SelectObject(mem, r.image);
      int x = inside.left + (inside.Width() - bitmapSize.cx) / 2, y = inside.top + (inside.Height() - bitmapSize.cy) / 2;
      BitBlt(dc, x, y, bitmapSize.cx, bitmapSize.cy, mem, 0, 0, SRCCOPY);
      SelectObject(mem, old);
      DeleteDC(mem);
    } else {
      DrawLabel(dc, text, inside, DT_CENTER | DT_VCENTER | DT_SINGLELINE, ink);
    }
    if (r.focused) DrawFocusRect(dc, RECT{face.left + 3, face.top + 3, face.right - 3, face.bottom - 3});
  } else {
    FillRect(dc, client, back);
    const int box = 13;
    bool leftText = (style & BS_LEFTTEXT) || (style & BS_RIGHT) == BS_RIGHT;
    // Centres the mark vertically: in a client area 20 pixels high it starts at (20 - 13) / 2 = 3.
    int top = client.top + (client.Height() - box) / 2;
    RECT mark = leftText ? RECT{client.right - box, top, client.right, top + box} : RECT{client.left, top, client.left + box, top + box};
    PaintMark(dc, mark, type, r.check, enabled, r.pushed);
    RECT label = leftText ? RECT{client.left, client.top, mark.left - 4, client.bottom}
                          : RECT{mark.right + 4, client.top, client.right, client.bottom};
    DrawLabel(dc, text, label, DT_LEFT | DT_VCENTER | DT_SINGLELINE, ink);
    if (r.focused && !text.empty()) {
      RECT calc = label;
      // DT_CALCRECT only measures. The focus rectangle then surrounds the text itself, one pixel
      // larger on each side, and not the whole label area.
      DrawText(dc, text, calc, DT_CALCRECT | DT_SINGLELINE);
      int h = calc.Height();
      RECT focus{label.left - 1, label.top + (label.Height() - h) / 2 - 1, label.left + calc.Width() + 1,
                 label.top + (label.Height() - h) / 2 + h + 1};
      DrawFocusRect(dc, focus);
    }
  }
  SelectObject(dc, oldFont);
}

LRESULT ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  // Messages common to all controls are dealt with first; without a record, as can happen outside
  // the window's normal life, the default procedure takes over.
  if (CommonMessage<ButtonRecord>(hwnd, message, wParam, lParam, result)) return result;
  auto r = RecordOf<ButtonRecord>(hwnd);
  if (!r) return DefWindowProc(hwnd, message, wParam, lParam);
  uint32_t type = TypeOf(StyleOf(hwnd));
  switch (message) {
    case WM_GETDLGCODE:
      if (type == BS_GROUPBOX) return DLGC_STATIC;
      if (type == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
      if (IsPush(type)) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
      if (IsRadio(type)) return DLGC_BUTTON | DLGC_RADIOBUTTON;
      return DLGC_BUTTON;
    case WM_NCHITTEST:
      // A group box lets the mouse through to what lies under it.
      if (type == BS_GROUPBOX) return HTTRANSPARENT;
      return DefWindowProc(hwnd, message, wParam, lParam);
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, ps);
      Paint(hwnd, *r, dc);
      EndPaint(hwnd, ps);
      return 0;
    }
    // Reports the background as erased and leaves filling it to WM_PAINT, which saves a flicker
    // between the two.
    case WM_ERASEBKGND: return 1;
    case WM_SETFOCUS:
      r->focused = true;
      Redraw(hwnd);
      if (StyleOf(hwnd) & BS_NOTIFY) NotifyCommand(hwnd, BN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      r->focused = false;
      // Losing the focus abandons a held Space: the later key release finds spaceDown cleared and
      // does not click.
      r->spaceDown = false;
      r->pushed = false;
      Redraw(hwnd);
      if (StyleOf(hwnd) & BS_NOTIFY) NotifyCommand(hwnd, BN_KILLFOCUS);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (type == BS_GROUPBOX) return 0;
      // Only these buttons report a double click. For the others the second press counts as a
      // normal one, so quick clicking on an automatic check box toggles it each time.
      if (message == WM_LBUTTONDBLCLK && (IsRadio(type) || type == BS_OWNERDRAW || (StyleOf(hwnd) & BS_NOTIFY))) {
        NotifyCommand(hwnd, BN_DOUBLECLICKED);
        return 0;
      }
      SetFocus(hwnd);
      // The capture keeps mouse messages coming when the pointer leaves the button, so the release
      // is seen wherever it happens.
      SetCapture(hwnd);
      r->tracking = true;
      SetPushed(hwnd, *r, true);
      return 0;
    case WM_MOUSEMOVE:
      if (r->tracking) {
        RECT client;
        GetClientRect(hwnd, client);
        // Sliding off the button raises it and sliding back presses it again, which shows whether
        // a release would click.
        SetPushed(hwnd, *r, client.Contains(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}));
      }
      return 0;
    case WM_LBUTTONUP: {
      if (!r->tracking) return 0;
      // Cleared before ReleaseCapture, because the WM_CAPTURECHANGED that follows would otherwise
      // be taken for an interrupted press.
      r->tracking = false;
      RECT client;
      GetClientRect(hwnd, client);
      bool inside = client.Contains(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      SetPushed(hwnd, *r, false);
      ReleaseCapture();
      // The click comes last, when the button is up and the capture released, so the parent can
      // open a dialog or move the focus in its handler.
      if (inside) Click(hwnd, *r);
      return 0;
    }
    case WM_CAPTURECHANGED:
      // The capture was lost during a press, so the press is dropped without a click.
      if (r->tracking) {
        r->tracking = false;
        SetPushed(hwnd, *r, false);
      }
      return 0;
    case WM_KEYDOWN:
      if (wParam == VK_SPACE && type != BS_GROUPBOX) {
        // Bit 30 is set when the key was already down, so automatic repeats are ignored.
        if (!(lParam & (1 << 30))) {
          r->spaceDown = true;
          SetPushed(hwnd, *r, true);
        }
        return 0;
      }
      return DefWindowProc(hwnd, message, wParam, lParam);
    case WM_KEYUP:
      // Space clicks on release, and only if its press was also seen here.
      if (wParam == VK_SPACE && r->spaceDown) {
        r->spaceDown = false;
        SetPushed(hwnd, *r, false);
        Click(hwnd, *r);
        return 0;
      }
      return DefWindowProc(hwnd, message, wParam, lParam);
    case WM_CHAR: return 0;
    case BM_GETCHECK: return IsCheck(type) || IsRadio(type) ? r->check : BST_UNCHECKED;
    case BM_SETCHECK: {
      if (!IsCheck(type) && !IsRadio(type)) return 0;
      UINT check = static_cast<UINT>(wParam);
      // Buttons with two states cannot show the indeterminate one and become checked instead; so
      // does any value beyond the known three.
      if (check == BST_INDETERMINATE && type != BS_3STATE && type != BS_AUTO3STATE) check = BST_CHECKED;
      if (check > BST_INDETERMINATE) check = BST_CHECKED;
      if (r->check != check) {
        r->check = check;
        Redraw(hwnd);
      }
      return 0;
    }
    case BM_GETSTATE:
      return (IsCheck(type) || IsRadio(type) ? r->check : 0) | (r->pushed ? BST_PUSHED : 0) | (r->focused ? BST_FOCUS : 0);
    case BM_SETSTATE: SetPushed(hwnd, *r, wParam != 0); return 0;
    case BM_SETSTYLE: {
      // Only the low 16 bits, which hold the button's own styles, are replaced; the general window
      // styles above them are kept.
      uint32_t style = (StyleOf(hwnd) & ~0xFFFFu) | (static_cast<uint32_t>(wParam) & 0xFFFF);
      SetWindowLong(hwnd, GWL_STYLE, style);
      if (LOWORD(static_cast<uint64_t>(lParam))) Redraw(hwnd);
      return 0;
    }
    case BM_CLICK:
      // As the mouse would: pressed and released inside.
      if (!IsWindowEnabled(hwnd)) return 0;
      // A zero lParam is the point (0,0), which lies inside any client area that is not empty, so
      // the release counts as a click.
      SendMessage(hwnd, WM_LBUTTONDOWN, 0, 0);
      SendMessage(hwnd, WM_LBUTTONUP, 0, 0);
      return 0;
    case BM_GETIMAGE: return wParam == r->imageType ? r->image : 0;
    case BM_SETIMAGE: {
      if (wParam != IMAGE_BITMAP && wParam != IMAGE_ICON) return 0;
      HBITMAP old = r->image;
      r->image = static_cast<HBITMAP>(lParam);
      r->imageType = static_cast<UINT>(wParam);
      Redraw(hwnd);
      // The previous handle goes back to the caller; the button does not delete it.
      return old;
    }
    default: return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

}  // namespace

namespace detail {
void RegisterButtonClass() { RegisterControlClass("Button", ButtonProc); }
}  // namespace detail

}  // namespace zep::window
