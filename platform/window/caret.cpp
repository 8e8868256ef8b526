/*
 * Draws a blinking caret by inverting a rectangle on its window's surface, so that a second
 * inversion restores the pixels. The caret record is per thread: CreateCaret starts it hidden,
 * ShowCaret brings the hide count to zero, and Redraw then draws it and sets the time of the next
 * blink, at which BlinkCaretIfDue flips it. The drawn flag must match the surface, because each
 * flip depends on what is there. The mouse cursor half hands out one handle per stock id and
 * remembers the current cursor, both shared by all threads under one mutex.
 */
#include "platform/window/caret.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

#include "platform/window/clock.h"
#include "platform/window/gdi.h"
#include "platform/window/metrics.h"
#include "platform/window/state.h"

namespace zep::window {

using namespace detail;

namespace {

struct Caret {
  HWND hwnd = 0;
  int width = 0;
  int height = 0;
  POINT pos;
  int hidden = 1;      // a new caret is hidden once
  bool drawn = false;  // inverted on the surface now
  uint64_t due = UINT64_MAX;  // when the blink next turns it on or off
};

thread_local Caret caret;
// Shared by all threads, unlike the caret itself, hence atomic.
std::atomic<uint32_t> blinkTime{530};

struct Cursor : Object {
  uint32_t id = 0;
};

// Guards stockCursors and current. LoadCursor takes the state lock while holding it, so taking the
// two in the opposite order could deadlock.
std::mutex cursorMutex;
std::map<uint32_t, HCURSOR> stockCursors;
HCURSOR current = 0;

// Inverts the caret's rectangle in its window.
void Toggle() {
  HDC dc = GetDC(caret.hwnd);
  // Without a surface nothing was inverted, so drawn keeps its value.
  if (!dc) return;
  RECT r{caret.pos.x, caret.pos.y, caret.pos.x + caret.width, caret.pos.y + caret.height};
  HDC none = 0;
  BitBlt(dc, r.left, r.top, r.Width(), r.Height(), none, 0, 0, DSTINVERT);
  ReleaseDC(caret.hwnd, dc);
  caret.drawn = !caret.drawn;
}

void Undraw() {
  if (caret.drawn && IsWindow(caret.hwnd)) Toggle();
  // Cleared even when the window is gone, since there are no pixels left to restore.
  caret.drawn = false;
}

// Shown again (made, moved or shown): on at once, off one blink time later.
void Redraw() {
  if (caret.hwnd && caret.hidden == 0 && !caret.drawn && IsWindow(caret.hwnd)) Toggle();
  const uint32_t period = blinkTime.load();
  // With a period of 530 at clock time 1000 the next flip is due at 1530; UINT64_MAX means no flip
  // is pending.
  caret.due = caret.hwnd && caret.hidden == 0 && period != kNoBlink ? CurrentClock().NowMs() + period : UINT64_MAX;
}

}  // namespace

bool CreateCaret(HWND hwnd, HBITMAP bitmap, int width, int height) {
  // Checked before DestroyCaret, so a bad window leaves the present caret as it was.
  if (!IsWindow(hwnd)) return false;
  DestroyCaret();
  caret = Caret{};
  caret.hwnd = hwnd;
  caret.width = width > 0 ? width : GetSystemMetrics(SM_CXBORDER);
  caret.height = height > 0 ? height : GetSystemMetrics(SM_CYBORDER);
  return true;
}

bool DestroyCaret() {
  if (!caret.hwnd) return false;
  Undraw();
  caret = Caret{};
  return true;
}

bool ShowCaret(HWND hwnd) {
  // A zero hwnd means whichever window has the caret. Refusing at zero keeps the hide count from
  // going negative.
  if (!caret.hwnd || (hwnd && hwnd != caret.hwnd) || caret.hidden == 0) return false;
  if (--caret.hidden == 0) Redraw();
  return true;
}

bool HideCaret(HWND hwnd) {
  if (!caret.hwnd || (hwnd && hwnd != caret.hwnd)) return false;
  if (caret.hidden++ == 0) Undraw();
  caret.due = UINT64_MAX;
  return true;
}

bool SetCaretPos(int x, int y) {
  if (!caret.hwnd) return false;
  // Must come before the move: only inverting the old rectangle erases it.
  Undraw();
  caret.pos = POINT{x, y};
  Redraw();
  return true;
}

bool GetCaretPos(POINT& out) {
  if (!caret.hwnd) return false;
  out = caret.pos;
  return true;
}

uint32_t GetCaretBlinkTime() { return blinkTime.load(); }

bool SetCaretBlinkTime(uint32_t ms) {
  if (ms == 0) return false;
  blinkTime.store(ms);
  // Restarts only this thread's pending blink; carets of other threads read the new time when they
  // next flip or redraw.
  if (caret.due != UINT64_MAX) caret.due = ms == kNoBlink ? UINT64_MAX : CurrentClock().NowMs() + ms;
  if (ms == kNoBlink) Redraw();  // a caret that stops blinking stays on
  return true;
}

namespace detail {

uint64_t CaretBlinkDue() { return caret.due; }

void BlinkCaretIfDue(uint64_t now) {
  if (caret.due > now) return;
  if (!IsWindow(caret.hwnd)) {
    caret.due = UINT64_MAX;
    return;
  }
  Toggle();
  // Counted from now rather than from the old due time, so a late call causes one flip and not a
  // burst.
  caret.due = now + blinkTime.load();
}

}  // namespace detail

HCURSOR LoadCursor(uint32_t instance, uint32_t id) {
  if (instance != 0) return 0;  // cursors of resources: none here
  switch (id) {
    case IDC_ARROW: case IDC_IBEAM: case IDC_WAIT: case IDC_CROSS: case IDC_UPARROW: case IDC_SIZENWSE:
    case IDC_SIZENESW: case IDC_SIZEWE: case IDC_SIZENS: case IDC_SIZEALL: case IDC_NO: case IDC_HAND:
    case IDC_APPSTARTING: break;
    default: return 0;
  }
  std::lock_guard lock(cursorMutex);
  // A new id gets a zero entry here, and the reference stores the handle made below, so loading an
  // id again returns the same handle.
  HCURSOR& h = stockCursors[id];
  if (!h) {
    auto c = std::make_shared<Cursor>();
    c->id = id;
    auto state = LockState();
    h = TheState().handles.Add(Kind::kCursor, c);
  }
  return h;
}

HCURSOR SetCursor(HCURSOR cursor) {
  std::lock_guard lock(cursorMutex);
  HCURSOR old = current;
  current = cursor;
  return old;
}

HCURSOR GetCursor() {
  std::lock_guard lock(cursorMutex);
  return current;
}

uint32_t CursorId(HCURSOR cursor) {
  auto state = LockState();
  auto* c = static_cast<Cursor*>(TheState().handles.Find(cursor, Kind::kCursor));
  return c ? c->id : 0;
}

}  // namespace zep::window
