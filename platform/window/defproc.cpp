// DefWindowProc, the non-client area (frame, caption, close box, menu bar) and the system
// colours.
#include <algorithm>
#include <cstring>

#include "platform/window/caret.h"
#include "platform/window/gdi.h"
#include "platform/window/metrics.h"
#include "platform/window/state.h"
#include "platform/window/system_menu.h"
#include "platform/window/window_scroll_bars.h"

namespace zep::window {

using namespace detail;

namespace {

// The position in this table is the index callers pass to GetSysColor, so inserting an entry
// shifts the colours after it. For example, index 5 is white.
constexpr COLORREF kSysColours[] = {
    RGB(212, 208, 200), RGB(58, 110, 165),  RGB(10, 36, 106),   RGB(128, 128, 128), RGB(212, 208, 200),
    RGB(255, 255, 255), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(255, 255, 255),
    RGB(212, 208, 200), RGB(212, 208, 200), RGB(128, 128, 128), RGB(10, 36, 106),   RGB(255, 255, 255),
    RGB(212, 208, 200), RGB(128, 128, 128), RGB(128, 128, 128), RGB(0, 0, 0),       RGB(212, 208, 200),
    RGB(255, 255, 255), RGB(64, 64, 64),    RGB(212, 208, 200), RGB(0, 0, 0),       RGB(255, 255, 225),
};
constexpr int kSysColourCount = static_cast<int>(sizeof(kSysColours) / sizeof(kSysColours[0]));

// Carries the Alt state from WM_SYSKEYDOWN to WM_SYSKEYUP. It is per thread, so keys handled on
// one thread don't disturb a press being followed on another.
thread_local bool altAlone = false;

// A copy of what hit testing and drawing need, taken once so that neither holds the state lock
// while it works. insets holds four edge widths, not a rectangle.
struct Geometry {
  RECT window;   // screen
  RECT insets;
  RECT caption;  // window coordinates; empty without a caption
  RECT close;    // window coordinates; empty without a system menu
  RECT menuBar;  // window coordinates; empty without a menu
  uint32_t style = 0;
  bool active = false;
  std::string text;
  HMENU menu = 0;
};

// Copies the window's fields under the lock, releases it, then derives the rectangles from outside
// to inside: frame, caption, menu bar. False means the handle is unknown, and g must not be used
// then.
bool GeometryOf(HWND hwnd, Geometry& g) {
  auto lock = LockState();
  Window* w = FindWindowLocked(hwnd);
  if (!w) return false;
  g.insets = w->insets;
  g.style = w->style;
  g.active = w->activeCaption;
  g.text = w->text;
  // A window with a parent gets no menu bar. WM_NCCALCSIZE applies the same rule; if the two
  // differed, the bar would be drawn where no room was reserved.
  g.menu = w->parent ? 0 : w->menu;
  lock.unlock();
  GetWindowRect(hwnd, g.window);
  int width = g.window.Width();
  int frame = NonClientInsets(g.style, 0, false).left;
  // The frame is never taken as wider than the left inset really in force, so with a left inset of
  // 0 the caption starts at 0.
  frame = std::min<int>(frame, g.insets.left);
  int top = frame;
  // WS_CAPTION is WS_BORDER and WS_DLGFRAME together, so both bits must be present; a plain
  // non-zero test would give every bordered window a caption.
  if ((g.style & WS_CAPTION) == WS_CAPTION) {
    // The rectangle is one row short of SM_CYCAPTION and the next part starts below that row. With
    // a frame of 4 and a caption metric of 19, the caption covers rows 4 to 21 and the menu bar
    // starts at 23.
    g.caption = RECT{frame, top, width - frame, top + GetSystemMetrics(SM_CYCAPTION) - 1};
    top = g.caption.bottom + 1;
    if (g.style & WS_SYSMENU) {
      int bw = GetSystemMetrics(SM_CXSIZE) - 2, bh = GetSystemMetrics(SM_CYSIZE) - 4;
      g.close = RECT{g.caption.right - 2 - bw, g.caption.top + 2, g.caption.right - 2, g.caption.top + 2 + bh};
    }
  }
  if (g.menu) g.menuBar = RECT{frame, top, width - frame, top + GetSystemMetrics(SM_CYMENU)};
  return true;
}

// Works from the inside out: client area, own scroll bars, close box, caption, menu bar, then the
// sizing frame. The close box has to come before the caption because it lies within it.
LRESULT HitTest(HWND hwnd, POINT screen) {
  Geometry g;
  if (!GeometryOf(hwnd, g) || !g.window.Contains(screen)) return HTNOWHERE;
  POINT p{screen.x - g.window.left, screen.y - g.window.top};
  RECT client{g.insets.left, g.insets.top, g.window.Width() - g.insets.right, g.window.Height() - g.insets.bottom};
  if (client.Contains(p)) return HTCLIENT;
  if (LRESULT bar = OwnScrollBarHit(hwnd, client, p); bar != HTNOWHERE) return bar;
  if (!g.close.Empty() && g.close.Contains(p)) return HTCLOSE;
  if (!g.caption.Empty() && g.caption.Contains(p)) return HTCAPTION;
  if (!g.menuBar.Empty() && g.menuBar.Contains(p)) return HTMENU;
  if (g.style & WS_THICKFRAME) {
    int f = GetSystemMetrics(SM_CXFRAME);
    // Corners are tested before sides because a corner point satisfies two sides at once: with f
    // at 4, point (1, 1) is both left and top and gives HTTOPLEFT.
    bool l = p.x < f, r = p.x >= g.window.Width() - f, t = p.y < f, b = p.y >= g.window.Height() - f;
    if (t && l) return HTTOPLEFT;
    if (t && r) return HTTOPRIGHT;
    if (b && l) return HTBOTTOMLEFT;
    if (b && r) return HTBOTTOMRIGHT;
    if (l) return HTLEFT;
    if (r) return HTRIGHT;
    if (t) return HTTOP;
    if (b) return HTBOTTOM;
  }
  return HTBORDER;
}

// The old pen goes back into the DC before the new one is deleted, since a GDI object must not be
// deleted while selected.
void Line(HDC dc, int x0, int y0, int x1, int y1, COLORREF c) {
  HPEN pen = CreatePen(PS_SOLID, 1, c);
  HGDIOBJ old = SelectObject(dc, pen);
  MoveToEx(dc, x0, y0, nullptr);
  LineTo(dc, x1, y1);
  SelectObject(dc, old);
  DeleteObject(pen);
}

// A raised edge: light on the top and left, dark on the bottom and right.
void RaisedEdge(HDC dc, const RECT& r) {
  // The outer ring. The dark bottom line begins on the same pixel as the light left line and is
  // drawn later, so that corner ends up dark.
  Line(dc, r.left, r.bottom - 1, r.left, r.top, GetSysColor(COLOR_3DLIGHT));
  Line(dc, r.left, r.top, r.right - 1, r.top, GetSysColor(COLOR_3DLIGHT));
  Line(dc, r.right - 1, r.top, r.right - 1, r.bottom - 1, GetSysColor(COLOR_3DDKSHADOW));
  Line(dc, r.left, r.bottom - 1, r.right, r.bottom - 1, GetSysColor(COLOR_3DDKSHADOW));
  // The inner ring, one pixel further in, drawn in the same order for the same corner effect.
  Line(dc, r.left + 1, r.bottom - 2, r.left + 1, r.top + 1, GetSysColor(COLOR_BTNHIGHLIGHT));
  Line(dc, r.left + 1, r.top + 1, r.right - 2, r.top + 1, GetSysColor(COLOR_BTNHIGHLIGHT));
  Line(dc, r.right - 2, r.top + 1, r.right - 2, r.bottom - 2, GetSysColor(COLOR_BTNSHADOW));
  Line(dc, r.left + 1, r.bottom - 2, r.right - 1, r.bottom - 2, GetSysColor(COLOR_BTNSHADOW));
}

}  // namespace

namespace detail {

// The static is built on the first call, so hooks can be installed during static initialisation
// whatever the order of the files. Either hook may be empty, so callers test it before the call.
MenuBarHooks& TheMenuBarHooks() {
  static MenuBarHooks hooks;
  return hooks;
}

// Paints in layers: face colour, edge, caption with its title and close box, scroll bars, menu
// bar. Later layers cover earlier ones, so the order matters. It takes the state lock through
// GeometryOf, and the message cases below release theirs before calling it.
void DrawNonClient(HWND hwnd) {
  Geometry g;
  if (!GeometryOf(hwnd, g)) return;
  if (g.insets.left == 0 && g.insets.top == 0 && g.insets.right == 0 && g.insets.bottom == 0) return;
  HDC dc = GetWindowDC(hwnd);
  int width = g.window.Width(), height = g.window.Height();
  RECT whole{0, 0, width, height};
  // The frame: everything outside the client area.
  HBRUSH face = GetSysColorBrush(COLOR_BTNFACE);
  // Four strips instead of one fill of the whole window, so the client area's pixels are left
  // alone.
  FillRect(dc, RECT{0, 0, width, g.insets.top}, face);
  FillRect(dc, RECT{0, height - g.insets.bottom, width, height}, face);
  FillRect(dc, RECT{0, 0, g.insets.left, height}, face);
  FillRect(dc, RECT{width - g.insets.right, 0, width, height}, face);
  if (g.style & (WS_THICKFRAME | WS_DLGFRAME)) {
    RaisedEdge(dc, whole);
  } else if (g.style & WS_BORDER) {
    FrameRect(dc, whole, GetSysColorBrush(COLOR_WINDOWFRAME));
  }
  if (!g.caption.Empty()) {
    FillRect(dc, g.caption, GetSysColorBrush(g.active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION));
    LOGFONT lf;
    lf.lfFaceName = "MS Sans Serif";
    // A negative height asks for that character height rather than a cell height.
    lf.lfHeight = -11;
    lf.lfWeight = FW_BOLD;
    HFONT font = CreateFontIndirect(lf);
    HGDIOBJ oldFont = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(g.active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
    // The title ends 2 pixels before the close box, or before the caption's right end when there
    // is none. DT_NOPREFIX keeps an ampersand in the title as a visible character.
    RECT text{g.caption.left + 4, g.caption.top, (g.close.Empty() ? g.caption.right : g.close.left) - 2, g.caption.bottom};
    DrawText(dc, g.text, text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, oldFont);
    DeleteObject(font);
    if (!g.close.Empty()) {
      FillRect(dc, g.close, face);
      RaisedEdge(dc, g.close);
      int cx = (g.close.left + g.close.right) / 2 - 1, cy = (g.close.top + g.close.bottom) / 2 - 1;
      // The second pass repeats both diagonals one pixel to the right, which makes the strokes of
      // the cross two pixels wide.
      for (int d = 0; d < 2; ++d) {
        Line(dc, cx - 3 + d, cy - 3, cx + 4 + d, cy + 4, GetSysColor(COLOR_BTNTEXT));
        Line(dc, cx - 3 + d, cy + 3, cx + 4 + d, cy - 4, GetSysColor(COLOR_BTNTEXT));
      }
    }
  }
  DrawOwnScrollBars(hwnd, dc, RECT{g.insets.left, g.insets.top, width - g.insets.right, height - g.insets.bottom});
  if (!g.menuBar.Empty()) {
    FillRect(dc, g.menuBar, GetSysColorBrush(COLOR_MENU));
    if (TheMenuBarHooks().draw) TheMenuBarHooks().draw(hwnd, dc, g.menuBar);
  }
  ReleaseDC(hwnd, dc);
}

}  // namespace detail

// An index outside the table gives 0, which can't be told apart from black.
COLORREF GetSysColor(int index) { return index >= 0 && index < kSysColourCount ? kSysColours[index] : 0; }

// Brushes are made on first use and kept for later calls, with the lock preventing two threads
// from filling the same slot. Callers share them and must not delete them.
HBRUSH GetSysColorBrush(int index) {
  static HBRUSH brushes[kSysColourCount] = {};
  if (index < 0 || index >= kSysColourCount) return 0;
  auto lock = LockState();
  if (!brushes[index]) brushes[index] = CreateSolidBrush(kSysColours[index]);
  return brushes[index];
}

// Answers what a window procedure leaves unhandled. Cases that draw or send messages after reading
// the window's record first let go of the state lock, because sending can run other window
// procedures.
LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // Zero here would make the creation of the window fail.
    case WM_NCCREATE: return 1;
    // Turns the window rectangle at lParam into the client rectangle in place. The insets are the
    // frame, caption and menu bar, plus room on the right and bottom for the window's own scroll
    // bars.
    case WM_NCCALCSIZE: {
      auto* r = reinterpret_cast<RECT*>(lParam);
      if (!r) return 0;
      uint32_t style, exStyle;
      HMENU menu;
      {
        auto lock = LockState();
        Window* w = FindWindowLocked(hwnd);
        if (!w) return 0;
        style = w->style, exStyle = w->exStyle, menu = w->parent ? 0 : w->menu;
      }
      RECT in = NonClientInsets(style, exStyle, menu != 0);
      RECT bars = OwnScrollBarInsets(hwnd, style);
      in.right += bars.right, in.bottom += bars.bottom;
      r->left += in.left, r->top += in.top, r->right -= in.right, r->bottom -= in.bottom;
      // A window smaller than its frame gets an empty client area, not a negative one: a width of
      // 6 with insets of 4 on each side gives left 4 and right 2, and right is then raised to 4.
      if (r->right < r->left) r->right = r->left;
      if (r->bottom < r->top) r->bottom = r->top;
      return 0;
    }
    case WM_NCHITTEST: return HitTest(hwnd, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
    case WM_NCPAINT: DrawNonClient(hwnd); return 0;
    case WM_NCACTIVATE: {
      {
        auto lock = LockState();
        Window* w = FindWindowLocked(hwnd);
        if (!w) return 1;
        w->activeCaption = wParam != 0;
      }
      DrawNonClient(hwnd);
      return 1;
    }
    case WM_ACTIVATE:
      // A non-zero high word means the window is minimised, and then it doesn't take the focus.
      if (LOWORD(wParam) != WA_INACTIVE && !HIWORD(wParam)) SetFocus(hwnd);
      return 0;
    case WM_MOUSEACTIVATE: {
      HWND parent = (GetWindowLong(hwnd, GWL_STYLE) & WS_CHILD) ? GetParent(hwnd) : 0;
      if (parent) {
        // A non-zero answer from the parent wins. A parent that also defaults asks its own parent,
        // so the question climbs to the top-level window.
        LRESULT r = SendMessage(parent, WM_MOUSEACTIVATE, wParam, lParam);
        if (r) return r;
      }
      return MA_ACTIVATE;
    }
    case WM_SETTEXT: {
      const char* text = reinterpret_cast<const char*>(lParam);
      bool caption;
      {
        auto lock = LockState();
        Window* w = FindWindowLocked(hwnd);
        if (!w) return 0;
        // A null text is stored as an empty one.
        w->text = text ? text : "";
        caption = (w->style & WS_CAPTION) == WS_CAPTION;
      }
      if (caption) DrawNonClient(hwnd);
      return 1;
    }
    case WM_GETTEXT: {
      auto* out = reinterpret_cast<char*>(lParam);
      if (!out || wParam == 0) return 0;
      auto lock = LockState();
      Window* w = FindWindowLocked(hwnd);
      if (!w) return 0;
      // One byte is kept for the NUL: with wParam 5 the text "Window" is copied as "Wind" and 4 is
      // returned. The earlier test for 0 matters because the subtraction would wrap.
      size_t n = std::min<size_t>(w->text.size(), static_cast<size_t>(std::min<WPARAM>(wParam, 0x7FFFFFFF)) - 1);
      std::memcpy(out, w->text.data(), n);
      out[n] = '\0';
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
      auto lock = LockState();
      Window* w = FindWindowLocked(hwnd);
      return w ? static_cast<LRESULT>(w->text.size()) : 0;
    }
    case WM_PAINT: {
      // The empty BeginPaint and EndPaint pair validates the update region; without it WM_PAINT
      // would keep coming back.
      PAINTSTRUCT ps;
      BeginPaint(hwnd, ps);
      EndPaint(hwnd, ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH brush = static_cast<HBRUSH>(GetClassLong(hwnd, GCL_HBRBACKGROUND));
      // Zero reports that the background was not erased, as for a class without a brush.
      if (!brush) return 0;
      RECT client;
      GetClientRect(hwnd, client);
      FillRect(static_cast<HDC>(wParam), client, brush);
      return 1;
    }
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    case WM_SYSCOMMAND:
      // The low four bits of a system command are reserved for the system and must be masked off
      // before comparing.
      switch (wParam & 0xFFF0) {
        case SC_CLOSE:
          // A greyed Close in the window menu keeps the window.
          if (SystemCloseEnabled(hwnd)) SendMessage(hwnd, WM_CLOSE, 0, 0);
          break;
        case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); break;
        case SC_MAXIMIZE: ShowWindow(hwnd, SW_SHOWMAXIMIZED); break;
        case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); break;
        case SC_KEYMENU:
          if (lParam == ' ') {
            RECT r;
            GetWindowRect(hwnd, r);
            TrackSystemMenu(hwnd, POINT{r.left + GetSystemMetrics(SM_CXFRAME), r.top + GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION)});
            break;
          }
          // The last argument tells the hook how the menu was opened: -1 for Alt alone or F10, the
          // character for Alt and a letter. A mouse click passes 0 along with its position.
          if (TheMenuBarHooks().track) TheMenuBarHooks().track(GetAncestorTopLevel(hwnd), POINT{}, lParam ? static_cast<int>(lParam & 0xFF) : -1);
          break;
        default: break;
      }
      return 0;
    // Bit 30 says the key was already down. The first press of Alt therefore sets the flag,
    // auto-repeat keeps it as it was, and another key pressed with Alt clears it.
    case WM_SYSKEYDOWN:
      // Alt pressed and released with no other key between opens the menu bar.
      altAlone = wParam == VK_MENU && (!(lParam & (1 << 30)) || altAlone);
      // Bit 29 says Alt is held. The command is posted, so the window closes after this message
      // has been dealt with.
      if (wParam == VK_F4 && (lParam & (1 << 29))) PostMessage(GetAncestorTopLevel(hwnd), WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    case WM_KEYDOWN:
      altAlone = false;
      return 0;
    case WM_SYSKEYUP:
      // F10 works without the flag. The flag is cleared before the send, so keys handled while the
      // menu is open don't start from an old value.
      if (((wParam == VK_MENU && altAlone) || wParam == VK_F10) && GetMenu(GetAncestorTopLevel(hwnd))) {
        altAlone = false;
        SendMessage(GetAncestorTopLevel(hwnd), WM_SYSCOMMAND, SC_KEYMENU, 0);
      }
      altAlone = false;
      return 0;
    case WM_SYSCHAR:
      // Alt and Space opens the window menu; Alt and a letter the menu whose mnemonic it is.
      if (wParam == ' ' && (GetWindowLong(GetAncestorTopLevel(hwnd), GWL_STYLE) & WS_SYSMENU)) {
        SendMessage(GetAncestorTopLevel(hwnd), WM_SYSCOMMAND, SC_KEYMENU, ' ');
        return 0;
      }
      // The character travels as lParam: Alt and F sends SC_KEYMENU with 'f', which the case above
      // hands to the track hook.
      if (GetMenu(GetAncestorTopLevel(hwnd))) SendMessage(GetAncestorTopLevel(hwnd), WM_SYSCOMMAND, SC_KEYMENU, static_cast<LPARAM>(wParam));
      return 0;
    case WM_NCRBUTTONUP:
      if (wParam == HTCAPTION) TrackSystemMenu(hwnd, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      return 0;
    case WM_NCLBUTTONDBLCLK:
      // The second of two quick presses arrives as a double click, so it is treated as another
      // press; otherwise fast clicking on a bar would lose steps.
      if (wParam == HTVSCROLL || wParam == HTHSCROLL) TrackOwnScrollBar(hwnd, wParam == HTVSCROLL ? SB_VERT : SB_HORZ, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      return 0;
    case WM_NCLBUTTONDOWN:
      if (wParam == HTVSCROLL || wParam == HTHSCROLL) TrackOwnScrollBar(hwnd, wParam == HTVSCROLL ? SB_VERT : SB_HORZ, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      if (wParam == HTCLOSE) PostMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE, lParam);
      if (wParam == HTMENU && TheMenuBarHooks().track) {
        TheMenuBarHooks().track(hwnd, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, 0);
      }
      return 0;
    // WM_MOVE and WM_SIZE are produced here, so a window that handles this message without passing
    // it on gets neither.
    case WM_WINDOWPOSCHANGED: {
      const auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
      if (!pos) return 0;
      if (!(pos->flags & SWP_NOMOVE)) {
        POINT o{0, 0};
        ClientToScreen(hwnd, o);
        // A child's position is given in its parent's client coordinates, a top-level window's in
        // screen coordinates.
        if (HWND parent = (GetWindowLong(hwnd, GWL_STYLE) & WS_CHILD) ? GetParent(hwnd) : 0) ScreenToClient(parent, o);
        SendMessage(hwnd, WM_MOVE, 0, MAKELPARAM(o.x, o.y));
      }
      if (!(pos->flags & SWP_NOSIZE)) {
        RECT c;
        GetClientRect(hwnd, c);
        SendMessage(hwnd, WM_SIZE, IsZoomed(hwnd) ? SIZE_MAXIMIZED : IsIconic(hwnd) ? SIZE_MINIMIZED : SIZE_RESTORED,
                    MAKELPARAM(c.right, c.bottom));
      }
      return 0;
    }
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC: {
      bool field = message == WM_CTLCOLOREDIT || message == WM_CTLCOLORLISTBOX;
      HDC dc = static_cast<HDC>(wParam);
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor(dc, GetSysColor(field ? COLOR_WINDOW : COLOR_BTNFACE));
      // This is the shared cached brush, which the control may fill with but must not delete.
      return GetSysColorBrush(field ? COLOR_WINDOW : COLOR_BTNFACE);
    }
    case WM_SETREDRAW: {
      auto lock = LockState();
      Window* w = FindWindowLocked(hwnd);
      // Only the flag changes here; switching redraw back on does not repaint by itself.
      if (w) w->redraw = wParam != 0;
      return 0;
    }
    case WM_SETCURSOR: {
      // A child lets its parent choose first; in the client area the class cursor is set.
      HWND parent = (GetWindowLong(hwnd, GWL_STYLE) & WS_CHILD) ? GetParent(hwnd) : 0;
      if (parent && SendMessage(parent, WM_SETCURSOR, wParam, lParam)) return 1;
      if (static_cast<int16_t>(LOWORD(lParam)) == HTCLIENT) {
        HCURSOR c = static_cast<HCURSOR>(GetClassLong(hwnd, GCL_HCURSOR));
        if (c) SetCursor(c);
        return c ? 1 : 0;
      }
      SetCursor(LoadCursor(0, IDC_ARROW));
      return 0;
    }
    case WM_CONTEXTMENU:
      // Passed from child to parent until it reaches a window that handles it or one that isn't a
      // child.
      if (GetWindowLong(hwnd, GWL_STYLE) & WS_CHILD) SendMessage(GetParent(hwnd), WM_CONTEXTMENU, wParam, lParam);
      return 0;
    default: return 0;
  }
}

}  // namespace zep::window
