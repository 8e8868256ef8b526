#pragma once
// The parts of a scroll bar (arrows, track, thumb), shared by the "ScrollBar" control and the
// bars a window shows in its own frame (WS_HSCROLL, WS_VSCROLL). A window's own bar takes
// room from the client area, is drawn with the frame and tells its window WM_HSCROLL or
// WM_VSCROLL (lParam 0) what the person asks. It appears once ShowScrollBar has shown it and
// while the window's style holds its bit, so the controls that carry the style bits and
// scroll by themselves keep their whole client area.
#include "platform/window/controls.h"
#include "platform/window/gdi.h"

namespace zep::window::detail {

struct BarParts {
  RECT first, second, track, thumb;
};
BarParts LayoutBar(const RECT& area, bool vertical, const SCROLLINFO& bar);
// 0 first arrow, 1 second arrow, 2 page before the thumb, 3 page after it, 4 the thumb, -1 none.
int BarPartAt(const BarParts& parts, bool vertical, POINT p);
// The position a thumb whose leading edge is at `along` stands for.
int BarPositionAt(const BarParts& parts, bool vertical, const SCROLLINFO& bar, int along);
void PaintBar(HDC dc, const BarParts& parts, bool vertical, bool enabled, int pressed);

// The room the window's own bars take: right for the vertical one, bottom for the horizontal.
RECT OwnScrollBarInsets(HWND hwnd, uint32_t style);
// In window coordinates, with the client area given there; empty when the bar is not shown.
RECT OwnScrollBarRect(HWND hwnd, int bar, const RECT& client);
void DrawOwnScrollBars(HWND hwnd, HDC windowDc, const RECT& client);
// HTVSCROLL, HTHSCROLL or HTNOWHERE for a point in window coordinates.
LRESULT OwnScrollBarHit(HWND hwnd, const RECT& client, POINT p);
// A press on a bar: tells the window and follows the mouse until the button is let go.
void TrackOwnScrollBar(HWND hwnd, int bar, POINT screen);
// Draws the frame again when the bar is shown (its range or position changed).
void RedrawOwnScrollBar(HWND hwnd, int bar);

}  // namespace zep::window::detail
