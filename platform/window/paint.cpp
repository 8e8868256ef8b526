// Update regions and the paint cycle: InvalidateRect and its kin collect regions per window;
// the owner's message retrieval makes WM_PAINT of them; BeginPaint takes the region, erases
// through WM_ERASEBKGND and hands out a DC clipped to it.
#include <algorithm>
#include <iterator>
#include <vector>

#include "platform/window/caret.h"
#include "platform/window/gdi.h"
#include "platform/window/state.h"

namespace zep::window {

using namespace detail;

namespace detail {

// The surface follows the window's size and is replaced, without copying its pixels, when either
// side differs. A side of 0 is raised to 1, so an empty window still has a surface.
void EnsureSurfaceLocked(Window& top) {
  int w = std::max(1, top.rect.Width()), h = std::max(1, top.rect.Height());
  if (top.surface && cairo_image_surface_get_width(top.surface) == w && cairo_image_surface_get_height(top.surface) == h) {
    return;
  }
  if (top.surface) cairo_surface_destroy(top.surface);
  top.surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
}

// The rectangle is in client coordinates and is cut to the client area first; a hidden window or
// an empty remainder records nothing. The rest joins the region already pending, so repeated calls
// add up to one paint.
void InvalidateLocked(Window& w, const RECT* clientRect, bool erase, bool children) {
  if (!VisibleLocked(w)) return;
  RECT client = ClientRectLocked(w);
  RECT r = clientRect ? *clientRect : client;
  r.left = std::max(r.left, client.left);
  r.top = std::max(r.top, client.top);
  r.right = std::min(r.right, client.right);
  r.bottom = std::min(r.bottom, client.bottom);
  if (r.Empty()) return;
  cairo_rectangle_int_t cr{r.left, r.top, r.Width(), r.Height()};
  if (!w.update) w.update = cairo_region_create();
  cairo_region_union_rectangle(w.update, &cr);
  // A request to erase sticks: a later call without it does not take it back. BeginPaint or a full
  // ValidateRect clears it.
  w.erase |= erase;
  MarkThreadLocked(w.thread);
  if (!children) return;
  // Children under the rectangle are drawn over by the parent unless it clips them.
  for (HWND c : w.children) {
    Window* cw = FindWindowLocked(c);
    if (!cw) continue;
    RECT overlap{std::max(r.left, cw->rect.left), std::max(r.top, cw->rect.top), std::min(r.right, cw->rect.right),
                 std::min(r.bottom, cw->rect.bottom)};
    if (overlap.Empty()) continue;
    int ox = cw->rect.left + cw->insets.left, oy = cw->rect.top + cw->insets.top;
    // From the parent's client coordinates to the child's: a child at left 10 with a left inset of
    // 2 has its client origin at 12, so an overlap starting at 15 becomes 3. An overlap on the
    // child's frame can come out negative and is cut off in the recursive call.
    RECT local{overlap.left - ox, overlap.top - oy, overlap.right - ox, overlap.bottom - oy};
    if (!(w.style & WS_CLIPCHILDREN)) {
      cw->frameDirty = true;
      InvalidateLocked(*cw, &local, erase, true);
    }
  }
}

void InvalidateAllLocked(Window& w) {
  if (!VisibleLocked(w)) return;
  w.frameDirty = true;
  w.internalPaint = true;
  // Children are left out of this call because the loop below visits them all, even under a parent
  // with WS_CLIPCHILDREN, which InvalidateLocked would stop at.
  InvalidateLocked(w, nullptr, true, false);
  MarkThreadLocked(w.thread);
  for (HWND c : w.children) {
    if (Window* cw = FindWindowLocked(c)) InvalidateAllLocked(*cw);
  }
}

}  // namespace detail

bool InvalidateRect(HWND hwnd, const RECT* rect, bool erase) {
  auto lock = LockState();
  if (hwnd == 0) {
    for (HWND t : TheState().topLevels) {
      if (Window* w = FindWindowLocked(t)) InvalidateAllLocked(*w);
    }
    return true;
  }
  Window* w = FindWindowLocked(hwnd);
  if (!w) return false;
  InvalidateLocked(*w, rect, erase, true);
  return true;
}

bool ValidateRect(HWND hwnd, const RECT* rect) {
  auto lock = LockState();
  Window* w = FindWindowLocked(hwnd);
  if (!w) return false;
  // No rectangle means the whole window: region, erase request and internal paint are dropped
  // together. With a rectangle only the region shrinks and the flags stay. A dirty frame survives
  // both.
  if (!rect) {
    if (w->update) cairo_region_destroy(w->update);
    w->update = nullptr;
    w->erase = false;
    w->internalPaint = false;
    return true;
  }
  if (w->update) {
    cairo_rectangle_int_t r{rect->left, rect->top, rect->Width(), rect->Height()};
    cairo_region_subtract_rectangle(w->update, &r);
  }
  return true;
}

bool GetUpdateRect(HWND hwnd, RECT* out, bool erase) {
  auto lock = LockState();
  Window* w = FindWindowLocked(hwnd);
  if (!w) return false;
  if (!w->update || cairo_region_is_empty(w->update)) {
    if (out) *out = RECT{};
    return false;
  }
  cairo_rectangle_int_t e;
  cairo_region_get_extents(w->update, &e);
  // The bounding box of the region, not its shape: 10 by 10 squares at 0,0 and 50,50 give
  // 0,0,60,60. The region stays pending.
  if (out) *out = RECT{e.x, e.y, e.x + e.width, e.y + e.height};
  return true;
}

bool UpdateWindow(HWND hwnd) {
  bool needs;
  {
    auto lock = LockState();
    Window* w = FindWindowLocked(hwnd);
    if (!w) return false;
    needs = VisibleLocked(*w) && ((w->update && !cairo_region_is_empty(w->update)) || w->frameDirty || w->internalPaint);
  }
  // Sent after the lock is released, because the window procedure runs inside this call and
  // BeginPaint takes the lock itself.
  if (needs) SendMessage(hwnd, WM_PAINT, 0, 0);
  return true;
}

bool RedrawWindow(HWND hwnd, const RECT* rect, UINT flags) {
  std::vector<HWND> toUpdate;
  {
    auto lock = LockState();
    Window* w = FindWindowLocked(hwnd);
    if (!w) return false;
    // RDW_ALLCHILDREN wins over RDW_NOCHILDREN; with neither, the parent's WS_CLIPCHILDREN
    // decides.
    bool children = (flags & RDW_ALLCHILDREN) || (!(flags & RDW_NOCHILDREN) && !(w->style & WS_CLIPCHILDREN));
    if (flags & RDW_INVALIDATE) InvalidateLocked(*w, rect, (flags & RDW_ERASE) != 0, children);
    if (flags & RDW_FRAME) w->frameDirty = true;
    if (flags & RDW_INTERNALPAINT) w->internalPaint = true;
    if (flags & RDW_VALIDATE) {
      // ValidateRect takes the state lock itself, so it is let go around the call.
      lock.unlock();
      ValidateRect(hwnd, rect);
      lock.lock();
    }
    if (flags & RDW_UPDATENOW) {
      toUpdate.push_back(hwnd);
      if (children) {
        // Pushed in reverse so that the first child is popped first; each window comes before its
        // own descendants, and these before its next sibling.
        std::vector<HWND> stack(w->children.rbegin(), w->children.rend());
        while (!stack.empty()) {
          HWND c = stack.back();
          stack.pop_back();
          toUpdate.push_back(c);
          if (Window* cw = FindWindowLocked(c)) stack.insert(stack.end(), cw->children.rbegin(), cw->children.rend());
        }
      }
    }
  }
  for (HWND h : toUpdate) UpdateWindow(h);
  return true;
}

namespace {
thread_local std::vector<HWND> caretHiddenByPaint;  // windows whose paint hid their caret
}  // namespace

HDC BeginPaint(HWND hwnd, PAINTSTRUCT& ps) {
  bool frame = false, erase = false;
  cairo_region_t* region = nullptr;
  {
    auto lock = LockState();
    Window* w = FindWindowLocked(hwnd);
    if (!w) return 0;
    frame = w->frameDirty;
    w->frameDirty = false;
    w->internalPaint = false;
    // Region and flags are taken over in one locked step, so an invalidation made while painting
    // starts a new region for the next WM_PAINT. The region now belongs to this function, which
    // must destroy it even if the window has gone meanwhile.
    region = w->update;
    w->update = nullptr;
    erase = w->erase;
    w->erase = false;
  }
  if (frame) SendMessage(hwnd, WM_NCPAINT, 1, 0);
  // The caret of the window is taken off before anything is drawn and put back by EndPaint,
  // so painting never leaves half of an inverted caret behind.
  if (HideCaret(hwnd)) caretHiddenByPaint.push_back(hwnd);
  HDC dc = GetDC(hwnd);
  ps = PAINTSTRUCT{};
  ps.hdc = dc;
  // Without a region, as when only the frame was dirty, rcPaint stays empty and no clip is set
  // here.
  if (region) {
    cairo_rectangle_int_t e;
    cairo_region_get_extents(region, &e);
    ps.rcPaint = RECT{e.x, e.y, e.x + e.width, e.y + e.height};
    // The DC draws only inside the update region.
    auto lock = LockState();
    Window* w = FindWindowLocked(hwnd);
    if (w) {
      POINT o = ClientOriginOnTopLocked(*w);
      // The region is in client coordinates; the clip is wanted relative to the top-level window,
      // so it is moved by the client origin there.
      cairo_region_translate(region, o.x, o.y);
      detail::ClipDcToRegionLocked(dc, region);
    }
    cairo_region_destroy(region);
  }
  // An answer of 0 means the window procedure did not erase, and fErase passes that duty to the
  // painter.
  if (erase) ps.fErase = SendMessage(hwnd, WM_ERASEBKGND, dc, 0) == 0;
  return dc;
}

bool EndPaint(HWND hwnd, const PAINTSTRUCT& ps) {
  bool released = ReleaseDC(hwnd, ps.hdc) != 0;
  auto it = std::find(caretHiddenByPaint.rbegin(), caretHiddenByPaint.rend(), hwnd);
  if (it != caretHiddenByPaint.rend()) {
    // The search runs backwards to undo the latest hide when a window is listed twice. A reverse
    // iterator's base lies one past its element, so the next one's base is the element found.
    caretHiddenByPaint.erase(std::next(it).base());
    ShowCaret(hwnd);
  }
  return released;
}

}  // namespace zep::window
