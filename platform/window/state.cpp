/*
 * Holds the layer's clock and the lookups and geometry that the window code shares. Handles
 * resolve through a table of slots with generations, so a stale handle finds nothing after its
 * slot is reused. Functions ending in Locked read the shared state and expect the caller to hold
 * the lock from LockState. The geometry climbs the parent links one handle at a time, from a
 * window up to its top-level.
 */
#include "platform/window/state.h"

#include <algorithm>
#include <chrono>
#include <cctype>

#include "platform/window/clock.h"
#include "platform/window/metrics.h"

namespace zep::window {

uint64_t SteadyClock::NowMs() const {
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

namespace {
SteadyClock theSteadyClock;
std::atomic<Clock*> theClock{&theSteadyClock};
}  // namespace

// The time moves first, so a woken thread already sees it. Threads are gathered under the lock and
// woken after its release.
void ManualClock::Advance(uint64_t ms) {
  now_ += ms;
  std::vector<platform::ThreadId> threads;
  {
    auto lock = detail::LockState();
    for (const auto& t : detail::TheState().timers) threads.push_back(t.thread);
  }
  for (auto t : threads) platform::WakeThread(t);
}

// Null brings back the steady clock. Only the pointer is kept, so the clock must outlive its use.
void SetClock(Clock* clock) { theClock = clock ? clock : &theSteadyClock; }
Clock& CurrentClock() { return *theClock.load(); }
// Wraps to 0 after about 49.7 days; compare ticks by unsigned difference.
uint32_t GetTickCount() { return static_cast<uint32_t>(CurrentClock().NowMs()); }

}  // namespace zep::window

namespace zep::window::detail {

HANDLE HandleTable::Add(Kind kind, std::shared_ptr<Object> object) {
  uint16_t index;
  if (!free_.empty()) {
    index = free_.back();
    free_.pop_back();
  } else {
    if (slots_.size() >= 0xFFFF) return 0;  // table full
    index = static_cast<uint16_t>(slots_.size());
    slots_.emplace_back();
  }
  Slot& slot = slots_[index];
  // Runs 1..0xFFFE and then returns to 1, never giving 0 or 0xFFFF. The first handle is slot 2
  // with generation 1: 0x00010002.
  slot.generation = static_cast<uint16_t>(slot.generation % 0xFFFE + 1);
  slot.kind = kind;
  slot.object = std::move(object);
  return (static_cast<HANDLE>(slot.generation) << 16) | index;
}

Object* HandleTable::Find(HANDLE handle, Kind kind) const {
  uint32_t index = handle & 0xFFFF;
  if (index < 2 || index >= slots_.size()) return nullptr;
  const Slot& slot = slots_[index];
  if (slot.kind != kind || slot.generation != (handle >> 16)) return nullptr;
  return slot.object.get();
}

std::shared_ptr<Object> HandleTable::Share(HANDLE handle, Kind kind) const {
  if (!Find(handle, kind)) return nullptr;
  return slots_[handle & 0xFFFF].object;
}

bool HandleTable::Remove(HANDLE handle, Kind kind) {
  if (!Find(handle, kind)) return false;
  Slot& slot = slots_[handle & 0xFFFF];
  slot.kind = Kind::kFree;
  // Held until the return, so if this is the last reference the object's destructor runs when the
  // slot is already free.
  std::shared_ptr<Object> gone = std::move(slot.object);
  // Add takes from the back, so a slot freed now waits behind those freed earlier, which delays
  // the reuse of its number.
  free_.insert(free_.begin(), static_cast<uint16_t>(handle & 0xFFFF));  // reuse the oldest slot last
  return true;
}

Window::~Window() {
  if (update) cairo_region_destroy(update);
  if (surface) cairo_surface_destroy(surface);
}

State& TheState() {
  static State* state = new State();  // lives as long as the process: threads may still ask
  return *state;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A window marked destroyed counts as gone even while its handle still resolves. The pointer is
// good only under the lock; use ShareWindowLocked to keep the window beyond it.
Window* FindWindowLocked(HWND hwnd) {
  auto* w = static_cast<Window*>(TheState().handles.Find(hwnd, Kind::kWindow));
  return w && !w->destroyed ? w : nullptr;
}

std::shared_ptr<Window> ShareWindowLocked(HWND hwnd) {
  auto w = std::static_pointer_cast<Window>(TheState().handles.Share(hwnd, Kind::kWindow));
  return w && !w->destroyed ? w : nullptr;
}

// Stops at the last ancestor that still resolves; 0 only when hwnd itself is stale.
HWND TopLevelOfLocked(HWND hwnd) {
  Window* w = FindWindowLocked(hwnd);
  while (w && w->parent) {
    Window* p = FindWindowLocked(w->parent);
    if (!p) break;
    hwnd = w->parent;
    w = p;
  }
  return w ? hwnd : 0;
}

bool VisibleLocked(const Window& w) {
  const Window* cur = &w;
  while (cur) {
    if (!(cur->style & WS_VISIBLE) || !cur->redraw) return false;
    if (!cur->parent) return true;
    cur = FindWindowLocked(cur->parent);
  }
  return false;
}

RECT ClientRectLocked(const Window& w) {
  return RECT{0, 0, std::max(0, w.rect.Width() - w.insets.left - w.insets.right),
              std::max(0, w.rect.Height() - w.insets.top - w.insets.bottom)};
}

// A child's rect is relative to its parent's client area, so each parent's insets are added too: a
// child at (10, 20) in a top-level with insets 4 and 26 starts at (14, 46). The top-level's own
// screen position is left out.
POINT WindowOriginOnTopLocked(const Window& w) {
  POINT p{0, 0};
  const Window* cur = &w;
  while (cur && cur->parent) {
    p.x += cur->rect.left;
    p.y += cur->rect.top;
    cur = FindWindowLocked(cur->parent);
    if (cur) {
      p.x += cur->insets.left;
      p.y += cur->insets.top;
    }
  }
  return p;
}

POINT ClientOriginOnTopLocked(const Window& w) {
  POINT p = WindowOriginOnTopLocked(w);
  return POINT{p.x + w.insets.left, p.y + w.insets.top};
}

POINT ClientOriginOnScreenLocked(const Window& w) {
  POINT p = ClientOriginOnTopLocked(w);
  if (Window* top = FindWindowLocked(TopLevelOfLocked(w.hwnd))) {
    p.x += top->rect.left;
    p.y += top->rect.top;
  }
  return p;
}

RECT NonClientInsets(uint32_t style, uint32_t exStyle, bool hasMenu) {
  int frame = 0;
  if (style & WS_THICKFRAME) {
    frame = GetSystemMetrics(SM_CXFRAME);
  } else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME)) {
    frame = GetSystemMetrics(SM_CXDLGFRAME);
  } else if (style & WS_BORDER) {
    frame = GetSystemMetrics(SM_CXBORDER);
  }
  if (exStyle & WS_EX_CLIENTEDGE) frame += GetSystemMetrics(SM_CXEDGE);
  RECT r{frame, frame, frame, frame};
  // WS_CAPTION is WS_BORDER and WS_DLGFRAME together, so both bits must be present; a plain test
  // would give bordered windows a caption.
  if ((style & WS_CAPTION) == WS_CAPTION) r.top += GetSystemMetrics(SM_CYCAPTION);
  if (hasMenu && !(style & WS_CHILD)) r.top += GetSystemMetrics(SM_CYMENU);
  return r;
}

void MarkThreadLocked(platform::ThreadId thread) { platform::WakeThread(thread); }

}  // namespace zep::window::detail
