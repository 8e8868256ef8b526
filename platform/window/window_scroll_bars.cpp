// The bars a window shows in its own frame: the room they take, their drawing, the hit test
// and the tracking of a press, which tells the window what is asked (WM_HSCROLL, WM_VSCROLL)
// and, like the control, leaves the bar where it is until the window sets it.
#include "platform/window/window_scroll_bars.h"

#include <mutex>
#include <set>
#include <utility>

#include "platform/window/metrics.h"
#include "platform/window/state.h"

namespace zep::window {

using namespace detail;

namespace {

std::mutex shownMutex;
// Holds a pair for each bar that ShowScrollBar has shown. Access it only with shownMutex held.
std::set<std::pair<HWND, int>>& ShownBars() {
  static std::set<std::pair<HWND, int>> shown;
  return shown;
}

// The bar being pressed, drawn pressed while the button is down.
struct Pressed {
  HWND hwnd = 0;
  int bar = -1;
  int part = -1;
};
Pressed pressed;

uint32_t StyleBit(int bar) { return bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL; }

bool Shown(HWND hwnd, uint32_t style, int bar) {
  // Both are needed: the style bit and an entry made by ShowScrollBar. A control that merely
  // carries WS_VSCROLL gets no bar here.
  if (!(style & StyleBit(bar))) return false;
  std::lock_guard lock(shownMutex);
  return ShownBars().count({hwnd, bar}) != 0;
}

// The client area in window coordinates.
RECT ClientInWindow(HWND hwnd) {
  RECT outer, client;
  GetWindowRect(hwnd, outer);
  GetClientRect(hwnd, client);
  POINT origin{0, 0};
  ClientToScreen(hwnd, origin);
  // With the window at screen (100,100) and its client origin at (104,123), the client area starts
  // at (4,23) in the window.
  int x = origin.x - outer.left, y = origin.y - outer.top;
  return RECT{x, y, x + client.right, y + client.bottom};
}

SCROLLINFO BarInfo(HWND hwnd, int bar) {
  SCROLLINFO info;
  info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  GetScrollInfo(hwnd, bar, info);
  return info;
}

}  // namespace

namespace detail {

RECT OwnScrollBarInsets(HWND hwnd, uint32_t style) {
  RECT r{0, 0, 0, 0};
  if (Shown(hwnd, style, SB_VERT)) r.right = GetSystemMetrics(SM_CXVSCROLL);
  if (Shown(hwnd, style, SB_HORZ)) r.bottom = GetSystemMetrics(SM_CYHSCROLL);
  return r;
}

RECT OwnScrollBarRect(HWND hwnd, int bar, const RECT& client) {
  if (!Shown(hwnd, static_cast<uint32_t>(GetWindowLong(hwnd, GWL_STYLE)), bar)) return RECT{};
  // The bars lie just outside the client area and end at its edges, so with both shown the corner
  // between them belongs to neither.
  if (bar == SB_VERT) return RECT{client.right, client.top, client.right + GetSystemMetrics(SM_CXVSCROLL), client.bottom};
  return RECT{client.left, client.bottom, client.right, client.bottom + GetSystemMetrics(SM_CYHSCROLL)};
}

void DrawOwnScrollBars(HWND hwnd, HDC dc, const RECT& client) {
  for (int bar : {SB_HORZ, SB_VERT}) {
    RECT area = OwnScrollBarRect(hwnd, bar, client);
    if (area.Empty()) continue;
    SCROLLINFO info = BarInfo(hwnd, bar);
    // A range with nothing to scroll draws the bar disabled, the same test that makes
    // TrackOwnScrollBar ignore a press.
    bool enabled = IsWindowEnabled(hwnd) && info.nMax > info.nMin;
    int part = pressed.hwnd == hwnd && pressed.bar == bar ? pressed.part : -1;
    PaintBar(dc, LayoutBar(area, bar == SB_VERT, info), bar == SB_VERT, enabled, part);
  }
}

LRESULT OwnScrollBarHit(HWND hwnd, const RECT& client, POINT p) {
  if (OwnScrollBarRect(hwnd, SB_VERT, client).Contains(p)) return HTVSCROLL;
  if (OwnScrollBarRect(hwnd, SB_HORZ, client).Contains(p)) return HTHSCROLL;
  return HTNOWHERE;
}

void TrackOwnScrollBar(HWND hwnd, int bar, POINT screen) {
  RECT outer;
  GetWindowRect(hwnd, outer);
  const RECT client = ClientInWindow(hwnd);
  const RECT area = OwnScrollBarRect(hwnd, bar, client);
  const bool vert = bar == SB_VERT;
  // Range, page and layout are read once, so the whole drag is measured against the bar as it was
  // at the press.
  const SCROLLINFO info = BarInfo(hwnd, bar);
  if (area.Empty() || info.nMax <= info.nMin || !IsWindowEnabled(hwnd)) return;
  const BarParts parts = LayoutBar(area, vert, info);
  const POINT at{screen.x - outer.left, screen.y - outer.top};
  const int part = BarPartAt(parts, vert, at);
  if (part < 0) return;
  const UINT message = vert ? WM_VSCROLL : WM_HSCROLL;
  auto tell = [&](int code, int pos) {
    // The code goes in the low word and the position in the high one: 300 becomes 0x012C0000 plus
    // the code. Only the low 16 bits of the position fit.
    SendMessage(hwnd, message, (static_cast<WPARAM>(static_cast<uint16_t>(pos)) << 16) | static_cast<uint16_t>(code), 0);
  };
  // Set before the frame is drawn, since DrawOwnScrollBars reads it to show the part pressed.
  pressed = Pressed{hwnd, bar, part};
  DrawNonClient(hwnd);
  // Keeps the thumb from jumping to the mouse: pressed 7 pixels below its top, it is placed 7
  // above the pointer throughout.
  const int dragOffset = vert ? at.y - parts.thumb.top : at.x - parts.thumb.left;
  int trackPos = info.nPos;
  static const int codes[] = {SB_LINEUP, SB_LINEDOWN, SB_PAGEUP, SB_PAGEDOWN};
  // The codes follow BarPartAt's numbers 0 to 3. An arrow or page press is told once, at the
  // press; the thumb, 4, reports as it moves.
  if (part != 4) tell(codes[part], 0);
  SetCapture(hwnd);
  MSG msg;
  for (;;) {
    // Any handler run by tell or DispatchMessage may destroy the window.
    if (!IsWindow(hwnd)) break;
    if (GetMessage(msg, 0, 0, 0) <= 0) {
      // This loop took the WM_QUIT, so it is posted again for the outer message loop to end too.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    const bool mine = msg.hwnd == hwnd;
    if (mine && (msg.message == WM_MOUSEMOVE || msg.message == WM_NCMOUSEMOVE)) {
      if (part != 4) continue;
      // A move in the client area comes in client coordinates, one over the frame on the screen.
      POINT p{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
      if (msg.message == WM_MOUSEMOVE) p.x += client.left, p.y += client.top;
      else p.x -= outer.left, p.y -= outer.top;
      int pos = BarPositionAt(parts, vert, info, (vert ? p.y : p.x) - dragOffset);
      // Moves that leave the position unchanged send nothing.
      if (pos != trackPos) {
        trackPos = pos;
        tell(SB_THUMBTRACK, pos);
      }
      continue;
    }
    if (mine && (msg.message == WM_LBUTTONUP || msg.message == WM_NCLBUTTONUP)) break;
    // Further presses on this window are dropped until the button is let go.
    if (mine && (msg.message == WM_LBUTTONDOWN || msg.message == WM_NCLBUTTONDOWN)) continue;
    DispatchMessage(msg);
  }
  // A handler may have given the capture to another window, which then keeps it.
  if (GetCapture() == hwnd) ReleaseCapture();
  if (!IsWindow(hwnd)) return;
  // The final position comes before SB_ENDSCROLL, even when the thumb did not move.
  if (part == 4) tell(SB_THUMBPOSITION, trackPos);
  tell(SB_ENDSCROLL, 0);
  pressed = Pressed{};
  DrawNonClient(hwnd);
}

void RedrawOwnScrollBar(HWND hwnd, int bar) {
  if (Shown(hwnd, static_cast<uint32_t>(GetWindowLong(hwnd, GWL_STYLE)), bar)) DrawNonClient(hwnd);
}

}  // namespace detail

bool ShowScrollBar(HWND hwnd, int bar, bool show) {
  // The comma drops ShowWindow's result, the earlier visibility; the answer is whether the window
  // exists.
  if (bar == SB_CTL) return ShowWindow(hwnd, show ? SW_SHOW : SW_HIDE), IsWindow(hwnd);
  if (!IsWindow(hwnd) || (bar != SB_HORZ && bar != SB_VERT && bar != SB_BOTH)) return false;
  uint32_t style = static_cast<uint32_t>(GetWindowLong(hwnd, GWL_STYLE));
  const uint32_t old = style;
  bool changed = false;
  for (int b : {SB_HORZ, SB_VERT}) {
    if (bar != SB_BOTH && bar != b) continue;
    SCROLLINFO info;
    if (!GetScrollInfo(hwnd, b, info)) SetScrollInfo(hwnd, b, info, false);  // set up with the defaults
    {
      // The mutex is not recursive and must be free before the window calls below: a WM_SIZE
      // handler that calls ShowScrollBar would take it again.
      std::lock_guard lock(shownMutex);
      // Counts as a change only when the entry was really added or removed, so repeating a call
      // with the style unchanged causes no resize.
      changed |= show ? ShownBars().insert({hwnd, b}).second : ShownBars().erase({hwnd, b}) != 0;
    }
    style = show ? style | StyleBit(b) : style & ~StyleBit(b);
  }
  if (style != old) SetWindowLong(hwnd, GWL_STYLE, static_cast<int64_t>(style));
  if (style != old || changed) {
    // The client area grows or shrinks by the bar: the window hears WM_SIZE.
    RECT outer;
    GetWindowRect(hwnd, outer);
    // The outer size stays the same; SWP_FRAMECHANGED asks for the frame to be worked out anew.
    // The zero position is ignored because of SWP_NOMOVE.
    SetWindowPos(hwnd, 0, 0, 0, outer.Width(), outer.Height(),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  }
  return true;
}

}  // namespace zep::window
