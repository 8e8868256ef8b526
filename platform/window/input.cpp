// Keyboard layout, key translation and the input driver.
#include "platform/window/input.h"

#include <cctype>
#include <cstring>

#include "platform/window/clock.h"
#include "platform/window/metrics.h"
#include "platform/window/state.h"

namespace zep::window {

using namespace detail;

namespace {

// One keyboard layout (US): the unshifted and shifted characters of the punctuation keys.
struct PunctuationKey {
  // The layout is read both ways: CharacterOf goes from key to character, KeyForCharacter from
  // character to key, so one entry keeps typing and translation in step.
  int vk;
  char plain;
  char shifted;
};
constexpr PunctuationKey kPunctuation[] = {
    {VK_OEM_1, ';', ':'},  {VK_OEM_PLUS, '=', '+'},   {VK_OEM_COMMA, ',', '<'}, {VK_OEM_MINUS, '-', '_'},
    {VK_OEM_PERIOD, '.', '>'}, {VK_OEM_2, '/', '?'}, {VK_OEM_3, '`', '~'},     {VK_OEM_4, '[', '{'},
    {VK_OEM_5, '\\', '|'}, {VK_OEM_6, ']', '}'},      {VK_OEM_7, '\'', '"'},
};
// The index is the digit, starting with 0, so position 2 holds '@' for Shift+2.
constexpr char kShiftedDigits[] = ")!@#$%^&*(";

// Scan codes of set 1 for the keys the driver sends.
int ScanCode(int vk) {
  // Each string lists neighbouring keys from left to right, so a key's code is the row's start
  // plus its position: 'W' is 0x10 + 1 = 0x11, and '0', last in its row, is 0x02 + 9 = 0x0B.
  static const char* rows[] = {"1234567890", "QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
  static const int starts[] = {0x02, 0x10, 0x1E, 0x2C};
  // Codes such as VK_F1 (0x70) also count as alphanumeric, being lower-case letters in ASCII. They
  // are in none of the rows and so fall through to the tests below.
  if (std::isalnum(vk)) {
    for (int r = 0; r < 4; ++r) {
      if (const char* at = std::strchr(rows[r], vk)) return starts[r] + static_cast<int>(at - rows[r]);
    }
  }
  if (vk >= VK_F1 && vk <= VK_F10) return 0x3B + (vk - VK_F1);
  switch (vk) {
    case VK_ESCAPE: return 0x01;
    case VK_BACK: return 0x0E;
    case VK_TAB: return 0x0F;
    case VK_RETURN: return 0x1C;
    case VK_CONTROL: return 0x1D;
    case VK_SHIFT: return 0x2A;
    case VK_MENU: return 0x38;
    case VK_SPACE: return 0x39;
    case VK_CAPITAL: return 0x3A;
    case VK_HOME: return 0x47;
    case VK_UP: return 0x48;
    case VK_PRIOR: return 0x49;
    case VK_LEFT: return 0x4B;
    case VK_RIGHT: return 0x4D;
    case VK_END: return 0x4F;
    case VK_DOWN: return 0x50;
    case VK_NEXT: return 0x51;
    case VK_INSERT: return 0x52;
    case VK_DELETE: return 0x53;
    case VK_OEM_MINUS: return 0x0C;
    case VK_OEM_PLUS: return 0x0D;
    case VK_OEM_4: return 0x1A;
    case VK_OEM_6: return 0x1B;
    case VK_OEM_1: return 0x27;
    case VK_OEM_7: return 0x28;
    case VK_OEM_3: return 0x29;
    case VK_OEM_5: return 0x2B;
    case VK_OEM_COMMA: return 0x33;
    case VK_OEM_PERIOD: return 0x34;
    case VK_OEM_2: return 0x35;
    default: return 0;
  }
}

// These keys get bit 24 in the lParam of their messages; GetKeyNameText compares it along with the
// scan code.
bool IsExtended(int vk) {
  return vk == VK_HOME || vk == VK_END || vk == VK_PRIOR || vk == VK_NEXT || vk == VK_LEFT || vk == VK_RIGHT ||
         vk == VK_UP || vk == VK_DOWN || vk == VK_INSERT || vk == VK_DELETE;
}

// The character a key gives with the keyboard state of the message, or 0.
char CharacterOf(int vk, const uint8_t* keys) {
  bool shift = (keys[VK_SHIFT] & 0x80) != 0;
  bool caps = (keys[VK_CAPITAL] & 0x01) != 0;
  bool control = (keys[VK_CONTROL] & 0x80) != 0;
  if (vk >= 'A' && vk <= 'Z') {
    // Control wins over Shift and Caps Lock and gives the control character: 'C' becomes 3.
    if (control) return static_cast<char>(vk - 'A' + 1);
    // Shift and Caps Lock cancel each other, so a letter is upper case when exactly one of them is
    // on. Digits and punctuation below look at Shift alone.
    return static_cast<char>((shift != caps) ? vk : std::tolower(vk));
  }
  if (vk >= '0' && vk <= '9') return shift ? kShiftedDigits[vk - '0'] : static_cast<char>(vk);
  for (const auto& p : kPunctuation) {
    if (p.vk == vk) return shift ? p.shifted : p.plain;
  }
  switch (vk) {
    case VK_SPACE: return ' ';
    case VK_RETURN: return '\r';
    case VK_TAB: return '\t';
    case VK_BACK: return '\b';
    case VK_ESCAPE: return 0x1B;
    default: return 0;
  }
}

// Stamps the message with the present tick count and cursor position and puts it in the input
// queue of the window's own thread. The lock covers only the lookup and is released before
// posting; input for a window that no longer exists is dropped.
void PostInput(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  platform::ThreadId thread;
  POINT cursor;
  {
    auto lock = LockState();
    Window* w = FindWindowLocked(hwnd);
    if (!w) return;
    thread = w->thread;
    cursor = TheState().cursor;
  }
  platform::PostToThread(thread,
                         platform::Message{message, static_cast<uintptr_t>(wParam), static_cast<intptr_t>(lParam), hwnd,
                                           GetTickCount(), cursor.x, cursor.y},
                         platform::InboxQueue::kInput);
}

// Records the key in the shared state first, then builds the message from it. The state changes
// even when neither a focus nor an active window is there to receive a message.
void SendKey(int vk, bool down) {
  bool alt, wasDown;
  HWND target;
  {
    auto lock = LockState();
    State& s = TheState();
    wasDown = (s.asyncKeys.keys[vk & 0xFF] & 0x80) != 0;
    // Only the top bit, key held, changes; the low toggle bit, which CharacterOf reads for Caps
    // Lock, is left as it was.
    if (down) s.asyncKeys.keys[vk & 0xFF] |= 0x80; else s.asyncKeys.keys[vk & 0xFF] &= 0x7F;
    alt = (s.asyncKeys.keys[VK_MENU] & 0x80) != 0;
    target = s.focus ? s.focus : s.active;
  }
  if (!target) return;
  bool control = (TheState().asyncKeys.keys[VK_CONTROL] & 0x80) != 0;
  // With Alt held (and not Ctrl), and for F10, the keys are system keys.
  bool system = (alt && !control) || vk == VK_F10 || (vk == VK_MENU);
  UINT message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
  if (!down && vk == VK_MENU) message = WM_SYSKEYUP;
  // The low word is the repeat count, 1, and the scan code sits in bits 16 to 23. A first press of
  // 'A' gives 0x001E0001, its release 0xC01E0001.
  uint32_t l = 1 | (static_cast<uint32_t>(ScanCode(vk)) << 16);
  if (IsExtended(vk)) l |= 1u << 24;
  // Bit 29 says that Alt is held. When Alt itself goes up its state is already cleared, so the
  // release is added by hand.
  if (alt || (vk == VK_MENU && !down)) l |= 1u << 29;
  // Bit 30 tells whether the key was down before, which marks a press sent again without a release
  // as a repeat. A release sets it too, with bit 31 for the key going up.
  if (down && wasDown) l |= 1u << 30;
  if (!down) l |= (1u << 30) | (1u << 31);
  PostInput(target, message, static_cast<WPARAM>(vk), static_cast<LPARAM>(l));
}

// An unknown button counts as the left one, but kind is used as an index unchecked, so callers
// must deal with moves (kind below 0) before calling.
UINT ButtonMessage(int button, int kind) {  // kind 0 down, 1 up, 2 double click
  static const UINT table[3][3] = {{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK},
                                   {WM_RBUTTONDOWN, WM_RBUTTONUP, WM_RBUTTONDBLCLK},
                                   {WM_MBUTTONDOWN, WM_MBUTTONUP, WM_MBUTTONDBLCLK}};
  return table[button < 0 || button > 2 ? 0 : button][kind];
}

// Reads the state after Mouse has updated it: a button-down message carries its own button's flag,
// and the matching button-up does not.
WPARAM MouseKeys() {
  auto lock = LockState();
  const uint8_t* k = TheState().asyncKeys.keys;
  WPARAM w = 0;
  if (k[VK_LBUTTON] & 0x80) w |= MK_LBUTTON;
  if (k[VK_RBUTTON] & 0x80) w |= MK_RBUTTON;
  if (k[VK_MBUTTON] & 0x80) w |= MK_MBUTTON;
  if (k[VK_SHIFT] & 0x80) w |= MK_SHIFT;
  if (k[VK_CONTROL] & 0x80) w |= MK_CONTROL;
  return w;
}

// The last press that can still become the first half of a double click. Button -1 matches no real
// button, so a fresh record never pairs.
struct LastClick {
  HWND hwnd = 0;
  int button = -1;
  uint64_t time = 0;
  POINT at;
};
LastClick lastClick;

// The window under the point as the mouse finds it, with its hit-test answer: a child that
// answers HTTRANSPARENT (a group box, a static that does not notify) lets the point through to
// the siblings beneath it.
HWND TargetUnder(POINT screen, LRESULT& hit) {
  HWND at = WindowFromPoint(screen);
  if (!at) return 0;
  // Starts again from the top-level window and goes down one level per round, so that every level
  // can be asked in turn.
  at = GetAncestorTopLevel(at);
  bool asked = false;
  for (;;) {
    HWND next = 0;
    // Children show only within their parent's client area.
    RECT client;
    POINT local = screen;
    GetClientRect(at, client);
    ScreenToClient(at, local);
    const bool inClient = client.Contains(local);
    for (HWND c = inClient ? GetWindow(at, GW_CHILD) : 0; c; c = GetWindow(c, GW_HWNDNEXT)) {
      RECT r;
      if (!(GetWindowLong(c, GWL_STYLE) & WS_VISIBLE) || !GetWindowRect(c, r) || !r.Contains(screen)) continue;
      LRESULT h = SendMessage(c, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y));
      // The search moves on to the next sibling, and the children of the transparent window are
      // skipped with it.
      if (h == HTTRANSPARENT) continue;
      next = c;
      hit = h;
      asked = true;
      break;
    }
    if (!next) break;
    at = next;
  }
  // The top-level window is asked only when no child took the point; otherwise hit already holds
  // the deepest child's answer.
  if (!asked) hit = SendMessage(at, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y));
  return at;
}

// One mouse event: the target is the capture or the window under the point; a press into an
// inactive window first asks WM_MOUSEACTIVATE and activates its top-level window.
void Mouse(POINT screen, int button, int kind) {
  {
    // The lock ends with this block because the calls below send messages, and window procedures
    // that run then may need the state themselves.
    auto lock = LockState();
    TheState().cursor = screen;
    if (kind == 0 || kind == 1) {
      int vk = button == 1 ? VK_RBUTTON : button == 2 ? VK_MBUTTON : VK_LBUTTON;
      if (kind == 0) TheState().asyncKeys.keys[vk] |= 0x80; else TheState().asyncKeys.keys[vk] &= 0x7F;
    }
  }
  HWND capture = GetCapture();
  // A captured window is not hit-tested. It keeps HTCLIENT and gets client messages even for
  // points outside it, with coordinates that may be negative.
  LRESULT hit = HTCLIENT;
  HWND target = capture ? capture : TargetUnder(screen, hit);
  if (!target) return;
  if (kind == 0) {
    HWND top = GetAncestorTopLevel(target);
    if (top != GetActiveWindow() && IsWindowEnabled(top)) {
      // The lParam holds the hit-test code in its low word and the button message in its high
      // word. The answer decides two things separately: whether to activate, and whether the press
      // is then swallowed.
      LRESULT ma = SendMessage(target, WM_MOUSEACTIVATE, top, MAKELPARAM(static_cast<int32_t>(hit), ButtonMessage(button, 0)));
      if (ma == MA_ACTIVATE || ma == MA_ACTIVATEANDEAT) ActivateByClick(top);
      if (ma == MA_ACTIVATEANDEAT || ma == MA_NOACTIVATEANDEAT) return;
    }
    // Stops before the click is remembered, so a press on a disabled window cannot be half of a
    // double click.
    if (!IsWindowEnabled(target)) return;
    uint64_t now = CurrentClock().NowMs();
    uint32_t style = static_cast<uint32_t>(GetClassLong(target, GCL_STYLE));
    // A double click needs a window class that asks for it, the same window and button, and a
    // press close enough in time and place. The metrics span the whole area, so half is allowed
    // each way: a width of 4 accepts 2 pixels left or right.
    bool dbl = (style & CS_DBLCLKS) && lastClick.hwnd == target && lastClick.button == button &&
               now - lastClick.time <= GetDoubleClickTime() &&
               std::abs(lastClick.at.x - screen.x) <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 &&
               std::abs(lastClick.at.y - screen.y) <= GetSystemMetrics(SM_CYDOUBLECLK) / 2;
    if (dbl) {
      kind = 2;
      // Forgetting the pair makes a third quick press a plain one that can start a new double
      // click.
      lastClick = LastClick{};
    } else {
      lastClick = LastClick{target, button, now, screen};
    }
  }
  if (!IsWindowEnabled(target)) return;
  if (!capture) {
    // WM_SETCURSOR hears of a double click as an ordinary button down, hence kind 2 becomes 0 here
    // but not in the posted message.
    UINT m = kind < 0 ? WM_MOUSEMOVE : ButtonMessage(button, kind == 2 ? 0 : kind);
    SendMessage(target, WM_SETCURSOR, target, MAKELPARAM(static_cast<int32_t>(hit), static_cast<int32_t>(m)));
  }
  if (hit == HTCLIENT) {
    POINT p = screen;
    ScreenToClient(target, p);
    UINT m = kind < 0 ? WM_MOUSEMOVE : ButtonMessage(button, kind);
    PostInput(target, m, MouseKeys(), MAKELPARAM(p.x, p.y));
  } else {
    UINT m = kind < 0 ? WM_NCMOUSEMOVE
             : button == 1 ? (kind == 0 ? WM_NCRBUTTONDOWN : WM_NCRBUTTONUP)
                           : (kind == 0 ? WM_NCLBUTTONDOWN : kind == 1 ? WM_NCLBUTTONUP : WM_NCLBUTTONDBLCLK);
    // Messages outside the client area carry the hit-test code instead of the key flags, and stay
    // in screen coordinates.
    PostInput(target, m, static_cast<WPARAM>(hit), MAKELPARAM(screen.x, screen.y));
  }
}

}  // namespace

// The reverse of CharacterOf. When it returns false, vk has not been set and must not be used.
bool KeyForCharacter(char c, int& vk, bool& shift) {
  shift = false;
  if (c >= 'a' && c <= 'z') return vk = std::toupper(c), true;
  if (c >= 'A' && c <= 'Z') return vk = c, shift = true, true;
  if (c >= '0' && c <= '9') return vk = c, true;
  // Stopping at ten keeps the string's terminating zero out of the search, so a zero character
  // finds no key.
  for (int d = 0; d < 10; ++d) {
    if (kShiftedDigits[d] == c) return vk = '0' + d, shift = true, true;
  }
  for (const auto& p : kPunctuation) {
    if (p.plain == c) return vk = p.vk, true;
    if (p.shifted == c) return vk = p.vk, shift = true, true;
  }
  switch (c) {
    case ' ': return vk = VK_SPACE, true;
    case '\r': case '\n': return vk = VK_RETURN, true;
    case '\t': return vk = VK_TAB, true;
    case '\b': return vk = VK_BACK, true;
    default: return false;
  }
}

// Posts the character to the calling thread, keeping the key message's window, time, point and
// lParam. Keys without a character, such as the arrows, post nothing and give false.
bool TranslateMessage(const MSG& msg) {
  if (msg.message != WM_KEYDOWN && msg.message != WM_SYSKEYDOWN) return false;
  uint8_t keys[256];
  GetKeyboardState(keys);
  char c = CharacterOf(static_cast<int>(msg.wParam), keys);
  if (!c) return false;
  UINT m = msg.message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR;
  platform::PostToThread(platform::CurrentThreadId(),
                         platform::Message{m, static_cast<uint8_t>(c), static_cast<intptr_t>(msg.lParam), msg.hwnd,
                                           msg.time, msg.pt.x, msg.pt.y});
  return true;
}

// Works backwards: tries key codes upwards until one has the same scan code and extended bit and
// yields a name. Returns the length, 0 when no key fits.
int GetKeyNameText(LPARAM lParam, std::string& out) {
  int scan = static_cast<int>((lParam >> 16) & 0xFF);
  bool extended = (lParam >> 24) & 1;
  out.clear();
  for (int vk = 1; vk < 256 && out.empty(); ++vk) {
    if (ScanCode(vk) != scan || IsExtended(vk) != extended) continue;
    switch (vk) {
      case VK_ESCAPE: out = "Esc"; break;
      case VK_BACK: out = "Backspace"; break;
      case VK_TAB: out = "Tab"; break;
      case VK_RETURN: out = "Enter"; break;
      case VK_CONTROL: out = "Ctrl"; break;
      case VK_SHIFT: out = "Shift"; break;
      case VK_MENU: out = "Alt"; break;
      case VK_SPACE: out = "Space"; break;
      case VK_CAPITAL: out = "Caps Lock"; break;
      case VK_HOME: out = "Home"; break;
      case VK_END: out = "End"; break;
      case VK_PRIOR: out = "Page Up"; break;
      case VK_NEXT: out = "Page Down"; break;
      case VK_LEFT: out = "Left"; break;
      case VK_RIGHT: out = "Right"; break;
      case VK_UP: out = "Up"; break;
      case VK_DOWN: out = "Down"; break;
      case VK_INSERT: out = "Insert"; break;
      case VK_DELETE: out = "Delete"; break;
      default:
        // The function keys must be tested before the letters, because their codes, 0x70 and up,
        // are also ASCII lower-case letters.
        if (vk >= VK_F1 && vk <= VK_F12) out = "F" + std::to_string(vk - VK_F1 + 1);
        else if (vk < 0x80 && std::isalnum(vk)) out = std::string(1, static_cast<char>(vk));
        else {
          // An all-released keyboard gives the unshifted character, so the key for ';' and ':' is
          // named ";".
          uint8_t none[256] = {};
          if (char c = CharacterOf(vk, none)) out = std::string(1, c);
        }
    }
  }
  return static_cast<int>(out.size());
}

void InputDriver::KeyDown(int vk) { SendKey(vk, true); }
void InputDriver::KeyUp(int vk) { SendKey(vk, false); }
void InputDriver::Press(int vk) {
  SendKey(vk, true);
  SendKey(vk, false);
}

void InputDriver::Type(std::string_view text) {
  for (char c : text) {
    int vk;
    bool shift;
    // Characters without a key are skipped and the rest of the text is still typed.
    if (!KeyForCharacter(c, vk, shift)) continue;
    // Shift goes down and up around each character that needs it, so "AB" sends two separate Shift
    // presses.
    if (shift) SendKey(VK_SHIFT, true);
    Press(vk);
    if (shift) SendKey(VK_SHIFT, false);
  }
}

void InputDriver::MoveTo(POINT screen) { Mouse(screen, 0, -1); }
void InputDriver::ButtonDown(POINT screen, int button) { Mouse(screen, button, 0); }
void InputDriver::ButtonUp(POINT screen, int button) { Mouse(screen, button, 1); }
void InputDriver::Click(POINT screen, int button) {
  ButtonDown(screen, button);
  ButtonUp(screen, button);
}
// Merely clicks twice. Mouse turns the second press into a double click if the window's class and
// the layer's clock allow it.
void InputDriver::DoubleClick(POINT screen) {
  Click(screen);
  Click(screen);
}
void InputDriver::Click(HWND hwnd, POINT client) {
  // The point is a copy, converted in place, so the caller's stays in client coordinates.
  ClientToScreen(hwnd, client);
  Click(client);
}

void InputDriver::SwitchAway() { SetActiveWindow(0); }
void InputDriver::SwitchBack(HWND hwnd) { SetActiveWindow(hwnd); }

}  // namespace zep::window
