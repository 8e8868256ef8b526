// "ScrollBar" (SB_CTL), vertical and horizontal: arrows, a page area and a thumb. The bar
// tells its parent what the person asked for (WM_HSCROLL, WM_VSCROLL with the SB_ codes) and
// moves only when told to (SetScrollPos), as the platform's bars do. A window's own bars
// (SB_HORZ, SB_VERT) are kept as state.
#include <algorithm>
#include <map>
#include <mutex>

#include "platform/window/control_base.h"
#include "platform/window/metrics.h"

namespace zep::window {

using namespace detail;

namespace {

// The state behind both kinds of bar: a ScrollBar control keeps one in its record, a window's own
// bar keeps one in WindowBars. The range includes both ends, so the default 0..100 holds 101
// positions.
struct BarState {
  int minPos = 0;
  int maxPos = 100;
  // Zero means no page size: the thumb is then as long as the bar is thick and pos may reach
  // maxPos.
  UINT page = 0;
  int pos = 0;
  // Where a drag has brought the thumb, kept apart from pos because pos changes only when the
  // parent sets it.
  int trackPos = 0;
};

struct ScrollRecord : ControlRecord {
  BarState bar;
  int pressed = -1;  // 0 first arrow, 1 second arrow, 2 page before, 3 page after, 4 thumb
  // Distance along the bar from the thumb's leading edge to the point where it was grabbed.
  int dragOffset = 0;
  // The code last sent for a key, or -1; while it is set, the key's release still owes the parent
  // an SB_ENDSCROLL.
  int keyCode = -1;
};

// Guards WindowBars only. A control's state is reached through messages to its window and does not
// use this lock.
std::mutex windowBarsMutex;
std::map<std::pair<HWND, int>, BarState>& WindowBars() {
  static std::map<std::pair<HWND, int>, BarState> bars;
  return bars;
}

bool Vertical(HWND hwnd) { return (StyleOf(hwnd) & SBS_VERT) != 0; }

// The highest position is the one where the last page ends at maxPos: range 0..100 with page 10
// gives 100 - 9 = 91. A page longer than the range would put that limit below minPos, so it is
// raised to minPos, which also keeps the bounds in the order std::clamp requires.
int Clamp(const BarState& b, int pos) {
  int top = b.maxPos - (b.page > 0 ? static_cast<int>(b.page) - 1 : 0);
  return std::clamp(pos, b.minPos, std::max(b.minPos, top));
}

struct Layout {
  RECT first, second, track, thumb;
};

// Splits the client area into arrows, track and thumb. A vertical bar 16 wide and 200 high with
// range 0..100, page 10 and pos 91 has 16-pixel arrows and a 168-pixel track; the thumb is 168 *
// 10 / 101 = 16 long and starts 152 into the track, so it ends exactly at the second arrow. Paint
// and the mouse handling both use this, so what is drawn is what is hit.
Layout LayoutOf(HWND hwnd, const BarState& b) {
  RECT c;
  GetClientRect(hwnd, c);
  bool vert = Vertical(hwnd);
  int length = vert ? c.Height() : c.Width(), thick = vert ? c.Width() : c.Height();
  // On a very short bar the arrows shrink to half the length each, so they never overlap.
  int arrow = std::min(thick, length / 2);
  Layout l;
  if (vert) {
    l.first = RECT{0, 0, c.right, arrow}, l.second = RECT{0, c.bottom - arrow, c.right, c.bottom};
    l.track = RECT{0, arrow, c.right, c.bottom - arrow};
  } else {
    l.first = RECT{0, 0, arrow, c.bottom}, l.second = RECT{c.right - arrow, 0, c.right, c.bottom};
    l.track = RECT{arrow, 0, c.right - arrow, c.bottom};
  }
  int trackLength = std::max(0, length - 2 * arrow);
  int range = b.maxPos - b.minPos + 1;
  int thumb = b.page > 0 && range > 0 ? static_cast<int>(static_cast<int64_t>(trackLength) * b.page / range) : thick;
  // The thumb stays at least 8 pixels long to remain grabbable, or fills a track shorter than
  // that; the inner min keeps the lower bound from exceeding the upper.
  thumb = std::clamp(thumb, std::min(8, trackLength), trackLength);
  // The number of steps the thumb can travel: 91 for range 0..100 with page 10, 100 without a
  // page. With none left the thumb rests at the start.
  int span = range - (b.page > 0 ? static_cast<int>(b.page) : 1);
  int offset = span > 0 ? static_cast<int>(static_cast<int64_t>(trackLength - thumb) * (b.pos - b.minPos) / span) : 0;
  if (vert) l.thumb = RECT{0, arrow + offset, c.right, arrow + offset + thumb};
  else l.thumb = RECT{arrow + offset, 0, arrow + offset + thumb, c.bottom};
  return l;
}

void Paint(HWND hwnd, ScrollRecord& r, HDC dc) {
  RECT c;
  GetClientRect(hwnd, c);
  ControlColour(hwnd, dc, WM_CTLCOLORSCROLLBAR);
  Layout l = LayoutOf(hwnd, r.bar);
  // The thumb is filled with the button face colour, so when the scroll bar colour is the same a
  // lighter tone keeps the track distinct from it.
  FillSolid(dc, l.track, GetSysColor(COLOR_SCROLLBAR) == GetSysColor(COLOR_BTNFACE) ? RGB(232, 230, 226) : GetSysColor(COLOR_SCROLLBAR));
  if (r.pressed == 2 || r.pressed == 3) {
    RECT page = l.track;
    bool vert = Vertical(hwnd);
    // The conditional picks the field to assign to: the track is cut back to the stretch before
    // the thumb, or after it in the other branch, and that stretch is darkened while held.
    if (r.pressed == 2) (vert ? page.bottom : page.right) = vert ? l.thumb.top : l.thumb.left;
    else (vert ? page.top : page.left) = vert ? l.thumb.bottom : l.thumb.right;
    FillSolid(dc, page, GetSysColor(COLOR_3DDKSHADOW));
  }
  // A range of a single position leaves nothing to scroll, so it looks disabled: grey arrows and
  // no thumb.
  bool enabled = IsWindowEnabled(hwnd) && r.bar.maxPos > r.bar.minPos;
  COLORREF ink = enabled ? GetSysColor(COLOR_BTNTEXT) : GetSysColor(COLOR_GRAYTEXT);
  bool vert = Vertical(hwnd);
  const RECT* parts[] = {&l.first, &l.second};
  for (int i = 0; i < 2; ++i) {
    FillRect(dc, *parts[i], GetSysColorBrush(COLOR_BTNFACE));
    if (r.pressed == i) FrameRect(dc, *parts[i], GetSysColorBrush(COLOR_BTNSHADOW));
    else DrawEdge(dc, *parts[i], Edge::kRaised);
    DrawArrow(dc, *parts[i], vert ? (i == 0 ? 1 : 0) : (i == 0 ? 2 : 3), ink);
  }
  if (enabled) {
    FillRect(dc, l.thumb, GetSysColorBrush(COLOR_BTNFACE));
    DrawEdge(dc, l.thumb, Edge::kRaised);
  }
  if (r.focused && enabled) DrawFocusRect(dc, RECT{l.thumb.left + 2, l.thumb.top + 2, l.thumb.right - 2, l.thumb.bottom - 2});
}

// Sends the request to the parent with the code in the low word and the position in the high word.
// Only 16 bits of the position fit: 70000 arrives as 4464. A parent with a larger range can read
// the full value through GetScrollInfo with SIF_TRACKPOS during the drag.
void Tell(HWND hwnd, int code, int pos = 0) {
  HWND parent = GetParent(hwnd);
  if (!parent) return;
  WPARAM w = (static_cast<WPARAM>(static_cast<uint16_t>(pos)) << 16) | static_cast<uint16_t>(code);
  SendMessage(parent, Vertical(hwnd) ? WM_VSCROLL : WM_HSCROLL, w, static_cast<LPARAM>(hwnd));
}

int PartAt(const Layout& l, POINT p) {
  if (l.first.Contains(p)) return 0;
  if (l.second.Contains(p)) return 1;
  // The thumb lies inside the track, so it has to be tested first.
  if (l.thumb.Contains(p)) return 4;
  if (l.track.Contains(p)) {
    bool before = l.track.Height() > l.track.Width() ? p.y < l.thumb.top : p.x < l.thumb.left;
    return before ? 2 : 3;
  }
  return -1;
}

// The inverse of the thumb offset in LayoutOf: along is where the thumb's leading edge would be.
// With a track starting at 16, 152 pixels of travel and a span of 91, along 92 gives 76 * 91 / 152
// = 45. Points beyond either end are clamped.
int PositionAt(HWND hwnd, const BarState& b, const Layout& l, int along) {
  bool vert = Vertical(hwnd);
  int thumb = vert ? l.thumb.Height() : l.thumb.Width();
  int start = vert ? l.track.top : l.track.left, length = (vert ? l.track.Height() : l.track.Width()) - thumb;
  int span = b.maxPos - b.minPos + 1 - (b.page > 0 ? static_cast<int>(b.page) : 1);
  // No room to travel or nothing to scroll; this also keeps the division below from dividing by
  // zero.
  if (length <= 0 || span <= 0) return b.minPos;
  return Clamp(b, b.minPos + static_cast<int>(static_cast<int64_t>(along - start) * span / length));
}

// Turns mouse and keys into requests to the parent and answers the SBM_ messages that the public
// functions send. A press sets pressed and takes the capture, moves report only for the thumb, and
// the release ends both.
LRESULT ScrollBarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (CommonMessage<ScrollRecord>(hwnd, message, wParam, lParam, result)) return result;
  auto r = RecordOf<ScrollRecord>(hwnd);
  if (!r) return DefWindowProc(hwnd, message, wParam, lParam);
  BarState& b = r->bar;
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, ps);
      Paint(hwnd, *r, dc);
      EndPaint(hwnd, ps);
      return 0;
    }
    // Paint covers the whole client area with arrows and track, so a separate erase would only
    // flicker.
    case WM_ERASEBKGND: return 1;
    // Without this a dialog would use the arrow keys to move the focus.
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      r->focused = message == WM_SETFOCUS;
      InvalidateRect(hwnd, nullptr, false);
      return 0;
    case WM_LBUTTONDOWN:
    // The second press of a fast pair comes as a double-click; treating it as a press keeps quick
    // clicks on an arrow from being lost.
    case WM_LBUTTONDBLCLK: {
      if (StyleOf(hwnd) & WS_TABSTOP) SetFocus(hwnd);
      POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      Layout l = LayoutOf(hwnd, b);
      r->pressed = PartAt(l, p);
      if (r->pressed < 0) return 0;
      // With the capture, a drag can leave the bar and the release still arrives here.
      SetCapture(hwnd);
      if (r->pressed == 4) {
        r->dragOffset = Vertical(hwnd) ? p.y - l.thumb.top : p.x - l.thumb.left;
        // Starting from pos means a click on the thumb without movement reports the present
        // position on release.
        b.trackPos = b.pos;
      } else {
        // Indexed by pressed, so the order must match parts 0 to 3. The horizontal codes have the
        // same values.
        static const int codes[] = {SB_LINEUP, SB_LINEDOWN, SB_PAGEUP, SB_PAGEDOWN};
        Tell(hwnd, codes[r->pressed]);
      }
      InvalidateRect(hwnd, nullptr, false);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (r->pressed == 4) {
        Layout l = LayoutOf(hwnd, b);
        int along = (Vertical(hwnd) ? GET_Y_LPARAM(lParam) : GET_X_LPARAM(lParam)) - r->dragOffset;
        int pos = PositionAt(hwnd, b, l, along);
        // Several pixels can map to one position; the parent hears only of changes.
        if (pos != b.trackPos) {
          b.trackPos = pos;
          Tell(hwnd, SB_THUMBTRACK, pos);
        }
      }
      return 0;
    case WM_LBUTTONUP:
      if (r->pressed < 0) return 0;
      // Sent while pressed is still 4, so a parent that asks for SIF_TRACKPOS while handling it
      // gets the dragged position, not pos.
      if (r->pressed == 4) Tell(hwnd, SB_THUMBPOSITION, b.trackPos);
      r->pressed = -1;
      ReleaseCapture();
      Tell(hwnd, SB_ENDSCROLL);
      InvalidateRect(hwnd, nullptr, false);
      return 0;
    case WM_KEYDOWN: {
      bool vert = Vertical(hwnd);
      int code = -1;
      switch (wParam) {
        // Arrow keys that run across the bar's direction give -1 and send nothing.
        case VK_UP: code = vert ? SB_LINEUP : -1; break;
        case VK_DOWN: code = vert ? SB_LINEDOWN : -1; break;
        case VK_LEFT: code = vert ? -1 : SB_LINELEFT; break;
        case VK_RIGHT: code = vert ? -1 : SB_LINERIGHT; break;
        case VK_PRIOR: code = SB_PAGEUP; break;
        case VK_NEXT: code = SB_PAGEDOWN; break;
        case VK_HOME: code = SB_TOP; break;
        case VK_END: code = SB_BOTTOM; break;
        default: break;
      }
      if (code >= 0) {
        r->keyCode = code;
        Tell(hwnd, code);
      }
      return 0;
    }
    case WM_KEYUP:
      // A held key repeats its WM_KEYDOWN and code, but the parent gets one SB_ENDSCROLL, at the
      // release.
      if (r->keyCode >= 0) {
        r->keyCode = -1;
        Tell(hwnd, SB_ENDSCROLL);
      }
      return 0;
    case SBM_SETPOS: {
      int old = b.pos;
      // The narrowing cast restores the sign: SetScrollPos passes -5 as 0xFFFFFFFB.
      b.pos = Clamp(b, static_cast<int>(static_cast<int32_t>(wParam)));
      if (lParam) InvalidateRect(hwnd, nullptr, false);
      return old;
    }
    case SBM_GETPOS: return b.pos;
    case SBM_SETRANGE:
    case SBM_SETRANGEREDRAW: {
      int old = b.pos;
      b.minPos = static_cast<int32_t>(wParam), b.maxPos = static_cast<int32_t>(lParam);
      b.pos = Clamp(b, b.pos);
      if (message == SBM_SETRANGEREDRAW) InvalidateRect(hwnd, nullptr, false);
      return old;
    }
    case SBM_GETRANGE:
      if (auto* lo = reinterpret_cast<int32_t*>(wParam)) *lo = b.minPos;
      if (auto* hi = reinterpret_cast<int32_t*>(lParam)) *hi = b.maxPos;
      return 0;
    case SBM_SETSCROLLINFO: {
      const auto* info = reinterpret_cast<const SCROLLINFO*>(lParam);
      if (!info) return b.pos;
      if (info->fMask & SIF_RANGE) b.minPos = info->nMin, b.maxPos = info->nMax;
      // The range is stored first because the page is capped by it, at 101 for 0..100. The inner
      // max keeps an inverted range from becoming a huge unsigned cap.
      if (info->fMask & SIF_PAGE) b.page = std::min<UINT>(info->nPage, static_cast<UINT>(std::max(0, b.maxPos - b.minPos + 1)));
      if (info->fMask & SIF_POS) b.pos = info->nPos;
      // Done whatever the mask says, since a new range or page alone can leave the old position
      // out of bounds. The result is the new position, where SBM_SETPOS returns the old one.
      b.pos = Clamp(b, b.pos);
      if (wParam) InvalidateRect(hwnd, nullptr, false);
      return b.pos;
    }
    case SBM_GETSCROLLINFO: {
      auto* info = reinterpret_cast<SCROLLINFO*>(lParam);
      if (!info) return 0;
      if (info->fMask & SIF_RANGE) info->nMin = b.minPos, info->nMax = b.maxPos;
      if (info->fMask & SIF_PAGE) info->nPage = b.page;
      if (info->fMask & SIF_POS) info->nPos = b.pos;
      if (info->fMask & SIF_TRACKPOS) info->nTrackPos = r->pressed == 4 ? b.trackPos : b.pos;
      return 1;
    }
    default: return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

// Checked before any SBM_ message is sent, so a window of another class gets a plain 0 or false
// from the public functions.
bool IsScrollBarControl(HWND hwnd) { return RecordOf<ScrollRecord>(hwnd) != nullptr; }

}  // namespace

namespace detail {
void RegisterScrollBarClass() { RegisterControlClass("ScrollBar", ScrollBarProc); }
}  // namespace detail

int SetScrollPos(HWND hwnd, int bar, int pos, bool redraw) {
  if (bar == SB_CTL) return IsScrollBarControl(hwnd) ? static_cast<int>(SendMessage(hwnd, SBM_SETPOS, static_cast<WPARAM>(static_cast<uint32_t>(pos)), redraw)) : 0;
  if (!IsWindow(hwnd) || (bar != SB_HORZ && bar != SB_VERT)) return 0;
  std::lock_guard lock(windowBarsMutex);
  // The first setter for a bar creates its entry with the default range 0..100.
  BarState& b = WindowBars()[{hwnd, bar}];
  int old = b.pos;
  b.pos = Clamp(b, pos);
  return old;
}

// Looks up without inserting: a window's bar that was never set reads as 0 and gains no entry.
int GetScrollPos(HWND hwnd, int bar) {
  if (bar == SB_CTL) return IsScrollBarControl(hwnd) ? static_cast<int>(SendMessage(hwnd, SBM_GETPOS, 0, 0)) : 0;
  std::lock_guard lock(windowBarsMutex);
  auto it = WindowBars().find({hwnd, bar});
  return it == WindowBars().end() ? 0 : it->second.pos;
}

bool SetScrollRange(HWND hwnd, int bar, int minPos, int maxPos, bool redraw) {
  if (bar == SB_CTL) {
    if (!IsScrollBarControl(hwnd)) return false;
    SendMessage(hwnd, redraw ? SBM_SETRANGEREDRAW : SBM_SETRANGE, static_cast<WPARAM>(static_cast<uint32_t>(minPos)), maxPos);
    return true;
  }
  if (!IsWindow(hwnd) || (bar != SB_HORZ && bar != SB_VERT)) return false;
  std::lock_guard lock(windowBarsMutex);
  BarState& b = WindowBars()[{hwnd, bar}];
  b.minPos = minPos, b.maxPos = maxPos, b.pos = Clamp(b, b.pos);
  return true;
}

// Leaves both outputs untouched on failure; either pointer may be null.
bool GetScrollRange(HWND hwnd, int bar, int* minPos, int* maxPos) {
  SCROLLINFO info;
  info.fMask = SIF_RANGE;
  if (!GetScrollInfo(hwnd, bar, info)) return false;
  if (minPos) *minPos = info.nMin;
  if (maxPos) *maxPos = info.nMax;
  return true;
}

int SetScrollInfo(HWND hwnd, int bar, const SCROLLINFO& info, bool redraw) {
  if (bar == SB_CTL) return IsScrollBarControl(hwnd) ? static_cast<int>(SendMessage(hwnd, SBM_SETSCROLLINFO, redraw, reinterpret_cast<LPARAM>(&info))) : 0;
  if (!IsWindow(hwnd) || (bar != SB_HORZ && bar != SB_VERT)) return 0;
  std::lock_guard lock(windowBarsMutex);
  BarState& b = WindowBars()[{hwnd, bar}];
  if (info.fMask & SIF_RANGE) b.minPos = info.nMin, b.maxPos = info.nMax;
  if (info.fMask & SIF_PAGE) b.page = info.nPage;
  if (info.fMask & SIF_POS) b.pos = info.nPos;
  b.pos = Clamp(b, b.pos);
  return b.pos;
}

// Fills only the fields named in fMask. A window's own bar fails until a setter has created its
// entry, and reports pos as its track position because no drag is recorded for it.
bool GetScrollInfo(HWND hwnd, int bar, SCROLLINFO& info) {
  if (bar == SB_CTL) return IsScrollBarControl(hwnd) && SendMessage(hwnd, SBM_GETSCROLLINFO, 0, reinterpret_cast<LPARAM>(&info)) != 0;
  std::lock_guard lock(windowBarsMutex);
  auto it = WindowBars().find({hwnd, bar});
  if (it == WindowBars().end()) return false;
  const BarState& b = it->second;
  if (info.fMask & SIF_RANGE) info.nMin = b.minPos, info.nMax = b.maxPos;
  if (info.fMask & SIF_PAGE) info.nPage = b.page;
  if (info.fMask & SIF_POS) info.nPos = b.pos;
  if (info.fMask & SIF_TRACKPOS) info.nTrackPos = b.pos;
  return true;
}

// For SB_CTL hwnd is the bar itself and is shown or hidden; otherwise hwnd owns the bars and only
// its style bits change. An unknown bar value returns false.
bool ShowScrollBar(HWND hwnd, int bar, bool show) {
  if (!IsWindow(hwnd)) return false;
  if (bar == SB_CTL) {
    ShowWindow(hwnd, show ? SW_SHOW : SW_HIDE);
    return true;
  }
  uint32_t bits = bar == SB_HORZ ? WS_HSCROLL : bar == SB_VERT ? WS_VSCROLL : bar == SB_BOTH ? WS_HSCROLL | WS_VSCROLL : 0;
  if (bits == 0) return false;
  auto style = static_cast<uint32_t>(GetWindowLong(hwnd, GWL_STYLE));
  SetWindowLong(hwnd, GWL_STYLE, show ? (style | bits) : (style & ~bits));
  return true;
}

}  // namespace zep::window
