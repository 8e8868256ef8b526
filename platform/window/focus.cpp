// Focus, activation and capture, in the platform's order: the window that loses the focus hears
// WM_KILLFOCUS (naming the gaining window) before the gaining one hears WM_SETFOCUS (naming the
// losing one); deactivation (WM_NCACTIVATE, WM_ACTIVATE) comes before activation, with
// WM_ACTIVATEAPP between them when the activation moves to another thread or to no window.
#include <algorithm>

#include "platform/window/state.h"

namespace zep::window {

using namespace detail;

namespace {

// Collects the thread's top-level windows under the lock and sends only after releasing it. A
// handler may create, destroy or activate windows, which changes topLevels, so the loop runs over
// a private copy.
void SendActivateApp(platform::ThreadId thread, bool active, platform::ThreadId other) {
  std::vector<HWND> windows;
  {
    auto lock = LockState();
    for (HWND h : TheState().topLevels) {
      Window* w = FindWindowLocked(h);
      if (w && w->thread == thread) windows.push_back(h);
    }
  }
  for (HWND h : windows) SendMessage(h, WM_ACTIVATEAPP, active ? 1 : 0, other);
}

// Moves the activation to the top-level window that holds hwnd, or to no window when hwnd is 0,
// and returns the window that was active before. State is read and written in short locked
// sections; the lock is dropped around each send because a handler may call back into these
// functions.
HWND Activate(HWND hwnd, bool byClick) {
  HWND old;
  platform::ThreadId oldThread = 0, newThread = 0;
  bool oldMinimised = false, newMinimised = false;
  {
    auto lock = LockState();
    State& s = TheState();
    old = s.active;
    if (hwnd) {
      // A child handle stands for its top-level window, so activating a child of the active window
      // ends at the comparison with old and sends nothing.
      hwnd = TopLevelOfLocked(hwnd);
      Window* w = FindWindowLocked(hwnd);
      if (!w) return 0;
      newThread = w->thread;
      newMinimised = (w->style & WS_MINIMIZE) != 0;
    }
    if (hwnd == old) return old;
    if (Window* o = FindWindowLocked(old)) {
      oldThread = o->thread;
      oldMinimised = (o->style & WS_MINIMIZE) != 0;
    } else {
      // A stored handle whose window no longer exists counts as no active window, so no
      // deactivation messages go to it and oldThread stays 0.
      old = 0;
    }
  }
  if (old) {
    SendMessage(old, WM_NCACTIVATE, 0, 0);
    // The low word carries the activation state and the high word the minimised flag read before
    // any message was sent.
    SendMessage(old, WM_ACTIVATE, MAKELPARAM(WA_INACTIVE, oldMinimised), hwnd);
  }
  if (oldThread != newThread) {
    if (oldThread) SendActivateApp(oldThread, false, newThread);
  }
  {
    auto lock = LockState();
    State& s = TheState();
    // The state changes between the two halves, so GetActiveWindow still gives the old window in
    // the deactivation handlers and gives the new one in the activation handlers.
    s.active = hwnd;
    if (hwnd) {
      s.topLevels.erase(std::remove(s.topLevels.begin(), s.topLevels.end(), hwnd), s.topLevels.end());
      s.topLevels.insert(s.topLevels.begin(), hwnd);
    }
  }
  if (oldThread != newThread && newThread) SendActivateApp(newThread, true, oldThread);
  if (hwnd) {
    SendMessage(hwnd, WM_NCACTIVATE, 1, 0);
    SendMessage(hwnd, WM_ACTIVATE, MAKELPARAM(byClick ? WA_CLICKACTIVE : WA_ACTIVE, newMinimised), old);
  }
  // A focus left in a window that is no longer active is taken away.
  HWND focus = GetFocus();
  if (focus) {
    auto lock = LockState();
    HWND top = TopLevelOfLocked(focus);
    lock.unlock();
    // SetFocus(0) skips the activation step there, so this call does not lead back into Activate.
    if (top != hwnd) SetFocus(0);
  }
  return old;
}

}  // namespace

// Gives hwnd the focus, first activating its top-level window if another is active, and returns
// the previous focus, or 0 when hwnd is not a window. A null hwnd only takes the focus away.
HWND SetFocus(HWND hwnd) {
  HWND old;
  {
    auto lock = LockState();
    old = TheState().focus;
    if (hwnd) {
      Window* w = FindWindowLocked(hwnd);
      if (!w) return 0;
    }
  }
  if (hwnd) {
    HWND top = GetAncestorTopLevel(hwnd);
    if (top != GetActiveWindow()) Activate(top, false);
    // Activation runs handlers, which may have destroyed hwnd or moved the focus. The window is
    // tested again and old is read again, so that WM_KILLFOCUS goes to the actual holder.
    if (!IsWindow(hwnd)) return 0;
    {
      auto lock = LockState();
      old = TheState().focus;
    }
  }
  if (old == hwnd) return old;
  if (old && IsWindow(old)) SendMessage(old, WM_KILLFOCUS, hwnd, 0);
  {
    auto lock = LockState();
    // The WM_KILLFOCUS handler may have destroyed hwnd, in which case the focus becomes empty
    // instead of keeping a dead handle.
    TheState().focus = hwnd && FindWindowLocked(hwnd) ? hwnd : 0;
  }
  if (hwnd && IsWindow(hwnd)) SendMessage(hwnd, WM_SETFOCUS, old && IsWindow(old) ? old : 0, 0);
  return old;
}

HWND GetFocus() {
  auto lock = LockState();
  return TheState().focus;
}

HWND SetActiveWindow(HWND hwnd) { return Activate(hwnd, false); }

namespace detail {
HWND ActivateByClick(HWND hwnd) { return Activate(hwnd, true); }
}  // namespace detail

HWND GetActiveWindow() {
  auto lock = LockState();
  return TheState().active;
}

bool SetForegroundWindow(HWND hwnd) {
  if (!IsWindow(hwnd)) return false;
  Activate(hwnd, false);
  return true;
}

HWND GetForegroundWindow() { return GetActiveWindow(); }

// A handle without a window leaves the capture as it was. The new capture is stored before the old
// holder is told, and a window that captures again gets no message.
HWND SetCapture(HWND hwnd) {
  HWND old;
  {
    auto lock = LockState();
    if (!FindWindowLocked(hwnd)) return 0;
    old = TheState().capture;
    TheState().capture = hwnd;
  }
  if (old && old != hwnd) SendMessage(old, WM_CAPTURECHANGED, 0, hwnd);
  return old;
}

bool ReleaseCapture() {
  HWND old;
  {
    auto lock = LockState();
    old = TheState().capture;
    // Cleared before the message goes out, so a handler that asks GetCapture already sees 0.
    TheState().capture = 0;
  }
  if (old) SendMessage(old, WM_CAPTURECHANGED, 0, 0);
  return true;
}

HWND GetCapture() {
  auto lock = LockState();
  return TheState().capture;
}

int16_t GetKeyState(int vk) {
  if (vk < 0 || vk > 255) return 0;
  auto lock = LockState();
  uint8_t k = TheState().threadKeys[platform::CurrentThreadId()].keys[vk];
  // The stored byte has the down state in bit 7 and the toggle state in bit 0. A stored 0x81 gives
  // 0x8001, which is negative as int16_t, so callers can test for a held key with < 0.
  return static_cast<int16_t>(((k & 0x80) ? 0x8000 : 0) | (k & 0x01));
}

int16_t GetAsyncKeyState(int vk) {
  if (vk < 0 || vk > 255) return 0;
  auto lock = LockState();
  // Read from the one table common to all threads, and only the down bit is reported.
  return static_cast<int16_t>((TheState().asyncKeys.keys[vk] & 0x80) ? 0x8000 : 0);
}

void GetKeyboardState(uint8_t state[256]) {
  auto lock = LockState();
  std::copy_n(TheState().threadKeys[platform::CurrentThreadId()].keys, 256, state);
}

void SetKeyboardState(const uint8_t state[256]) {
  auto lock = LockState();
  std::copy_n(state, 256, TheState().threadKeys[platform::CurrentThreadId()].keys);
}

bool GetCursorPos(POINT& out) {
  auto lock = LockState();
  out = TheState().cursor;
  return true;
}

bool SetCursorPos(int x, int y) {
  auto lock = LockState();
  State& s = TheState();
  // Keeps the cursor on the screen: with a width of 1024, x = 2000 becomes 1023 and x = -5 becomes
  // 0.
  s.cursor = POINT{std::clamp(x, 0, s.screenWidth - 1), std::clamp(y, 0, s.screenHeight - 1)};
  return true;
}

// Returns the virtual key in the low byte and the shift state above it, or -1 if no key gives the
// character. 'a' gives 0x41 and 'A' gives 0x141.
int16_t VkKeyScan(char c) {
  const auto u = static_cast<unsigned char>(c);
  constexpr int16_t kShift = 0x100, kCtrl = 0x200;
  if (u >= 'a' && u <= 'z') return static_cast<int16_t>(u - 'a' + 'A');
  if (u >= 'A' && u <= 'Z') return static_cast<int16_t>(u | kShift);
  if (u >= '0' && u <= '9') return static_cast<int16_t>(u);
  // Control characters map to Ctrl plus a letter: 3 gives 0x243, Ctrl+C. Backspace, tab and return
  // are left out because they have keys of their own in the switch below.
  if (u >= 1 && u <= 26 && u != '\b' && u != '\t' && u != '\r') return static_cast<int16_t>((u - 1 + 'A') | kCtrl);
  switch (u) {
    case ' ': return 0x20;
    case '\b': return 0x08;
    case '\t': return 0x09;
    case '\r': return 0x0D;
    case 0x1B: return 0x1B;
    default: break;
  }
  struct Pair {
    char plain, shifted;
    uint8_t vk;
  };
  static constexpr Pair kKeys[] = {{';', ':', 0xBA}, {'=', '+', 0xBB}, {',', '<', 0xBC}, {'-', '_', 0xBD},
                                   {'.', '>', 0xBE}, {'/', '?', 0xBF}, {'`', '~', 0xC0}, {'[', '{', 0xDB},
                                   {'\\', '|', 0xDC}, {']', '}', 0xDD}, {'\'', '"', 0xDE}};
  for (const Pair& k : kKeys) {
    if (c == k.plain) return k.vk;
    if (c == k.shifted) return static_cast<int16_t>(k.vk | kShift);
  }
  // The position in the string is the digit: '!' is at 1 and gives '1' with shift, 0x131.
  static constexpr char kShiftedDigits[] = ")!@#$%^&*(";
  for (int d = 0; d < 10; ++d)
    if (c == kShiftedDigits[d]) return static_cast<int16_t>(('0' + d) | kShift);
  return -1;
}

bool FlashWindow(HWND hwnd, bool invert) {
  bool before, active;
  {
    auto lock = LockState();
    Window* w = FindWindowLocked(hwnd);
    if (!w) return false;
    before = w->activeCaption;
    active = TheState().active == TopLevelOfLocked(hwnd);
  }
  // With invert the caption flips from its present state; without it the caption returns to what
  // the real activation calls for. The activation itself does not change.
  SendMessage(hwnd, WM_NCACTIVATE, (invert ? !before : active) ? 1 : 0, 0);
  return before;
}

}  // namespace zep::window
