// Classes, atoms and windows: creation, destruction, relations, positions, longs and
// properties.
#include <algorithm>
#include <cstring>

#include "platform/window/metrics.h"
#include "platform/window/state.h"
#include "platform/window/window_scroll_bars.h"

namespace zep::window {

using namespace detail;

namespace {

// Gives the atom for a name, making one if needed. Lookup uses the lowered key, so "Edit" and
// "EDIT" share one atom, while atomNames keeps the spelling of the first add. The caller must hold
// the state lock.
ATOM AddAtomLocked(const std::string& name) {
  State& s = TheState();
  std::string key = Lower(name);
  auto it = s.atoms.find(key);
  if (it != s.atoms.end()) return it->second;
  // 0xFFFE is the last atom that can be handed out. After that a new name gets 0, which callers
  // read as failure, while names already known still resolve.
  if (s.nextAtom == 0xFFFF) return 0;
  ATOM atom = s.nextAtom++;
  s.atoms[key] = atom;
  s.atomNames[atom] = name;
  return atom;
}

// Looks up without adding, so that asking for an unknown name does not use up an atom. 0 means the
// name has none.
ATOM FindAtomLocked(const std::string& name) {
  auto it = TheState().atoms.find(Lower(name));
  return it == TheState().atoms.end() ? 0 : it->second;
}

// The list that holds this window's z-order, front entry on top: the parent's children, or the
// top-level list when the parent handle is 0 or no longer resolves. The result is a reference into
// live state, valid only while the lock is held and the parent exists.
std::vector<HWND>& SiblingsLocked(Window& w) {
  if (Window* p = FindWindowLocked(w.parent)) return p->children;
  return TheState().topLevels;
}

// Every window of a thread, parents before children, in z-order.
void CollectLocked(const std::vector<HWND>& list, std::vector<HWND>& out) {
  for (HWND h : list) {
    Window* w = FindWindowLocked(h);
    // A handle that no longer resolves is skipped together with its subtree, so each handle put in
    // the list resolves for as long as the lock stays held.
    if (!w) continue;
    out.push_back(h);
    CollectLocked(w->children, out);
  }
}

// Rebuilds the frame widths from the styles and from whether there is a menu, then adds the
// window's own scroll bars, which take space on the right and bottom only. This overwrites insets
// that WM_NCCALCSIZE set during creation.
void RecomputeInsetsLocked(Window& w) {
  w.insets = NonClientInsets(w.style, w.exStyle, w.menu != 0);
  RECT bars = OwnScrollBarInsets(w.hwnd, w.style);
  w.insets.right += bars.right;
  w.insets.bottom += bars.bottom;
}

// Drops a top-level window's surface and leaves the pointer null, so that one of the old size is
// not used again. Windows with a parent are left alone.
void ResizeSurfaceLocked(Window& w) {
  if (w.parent) return;
  if (w.surface) {
    cairo_surface_destroy(w.surface);
    w.surface = nullptr;
  }
}

// Sends WM_WINDOWPOSCHANGING, applies the change, sends WM_WINDOWPOSCHANGED, and from there
// (DefWindowProc) WM_MOVE and WM_SIZE.
bool PositionWindow(HWND hwnd, int32_t x, int32_t y, int32_t cx, int32_t cy, uint32_t flags) {
  // The handler of WM_WINDOWPOSCHANGING gets a pointer to this struct and may edit it, so the
  // second half works from pos and not from the arguments.
  WINDOWPOS pos{hwnd, 0, x, y, cx, cy, flags};
  {
    auto lock = LockState();
    Window* w = FindWindowLocked(hwnd);
    if (!w) return false;
    // With SWP_NOMOVE or SWP_NOSIZE the caller's numbers mean nothing, so the current ones are
    // filled in. The handler then sees real values, and the rectangle built below keeps its place
    // or size.
    if (flags & SWP_NOMOVE) pos.x = w->rect.left, pos.y = w->rect.top;
    if (flags & SWP_NOSIZE) pos.cx = w->rect.Width(), pos.cy = w->rect.Height();
  }
  // Sent with the lock released, because the handler can call back into these functions or destroy
  // the window. That is why the window is looked up again afterwards.
  SendMessage(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
  bool moved = false, sized = false;
  {
    auto lock = LockState();
    Window* w = FindWindowLocked(hwnd);
    if (!w) return false;
    RECT old = w->rect;
    // Negative sizes become empty instead of inverted: x = 10 with cx = -5 gives left = 10 and
    // right = 10.
    RECT next{pos.x, pos.y, pos.x + std::max(0, pos.cx), pos.y + std::max(0, pos.cy)};
    moved = next.left != old.left || next.top != old.top;
    sized = next.Width() != old.Width() || next.Height() != old.Height();
    w->rect = next;
    if (pos.flags & SWP_FRAMECHANGED) RecomputeInsetsLocked(*w);
    if (pos.flags & SWP_SHOWWINDOW) w->style |= WS_VISIBLE;
    if (pos.flags & SWP_HIDEWINDOW) w->style &= ~WS_VISIBLE;
    if (sized || (pos.flags & SWP_FRAMECHANGED)) ResizeSurfaceLocked(*w);
    // Without SWP_NOZORDER the window goes to the front of its siblings. MoveWindow, SetWindowPos,
    // ShowWindow and DestroyWindow all pass that flag, so this runs only if the
    // WM_WINDOWPOSCHANGING handler clears it.
    if (!(pos.flags & SWP_NOZORDER) && !(pos.flags & SWP_HIDEWINDOW)) {
      auto& sib = SiblingsLocked(*w);
      sib.erase(std::remove(sib.begin(), sib.end(), hwnd), sib.end());
      sib.insert(sib.begin(), hwnd);
    }
    if (sized || moved || (pos.flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW | SWP_FRAMECHANGED))) {
      // What lay under the window, and the window itself, is drawn anew.
      if (w->parent) {
        if (Window* p = FindWindowLocked(w->parent)) {
          // A child's rectangle is in its parent's client coordinates, so the old and new places
          // can be handed to the parent as they are. Both are needed: the old one to uncover what
          // lay beneath, the new one for the place now taken.
          RECT under = old;
          InvalidateLocked(*p, &under, true, true);
          InvalidateLocked(*p, &w->rect, true, true);
        }
      }
      if (!(pos.flags & SWP_NOREDRAW)) InvalidateAllLocked(*w);
    }
  }
  // This tests the caller's flags, not the edited ones. A call that asks for no move, size, show,
  // hide or frame change ends without WM_WINDOWPOSCHANGED, even though WM_WINDOWPOSCHANGING was
  // sent.
  if (!(flags & SWP_NOMOVE) || !(flags & SWP_NOSIZE) || (flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW | SWP_FRAMECHANGED))) {
    // The flags are narrowed to what really changed. Moving a 200 by 100 window and passing the
    // same size again arrives with SWP_NOSIZE set.
    if (!moved) pos.flags |= SWP_NOMOVE;
    if (!sized) pos.flags |= SWP_NOSIZE;
    SendMessage(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
  }
  return true;
}

// Sends WM_DESTROY to a window and then to its children, parents first.
void SendDestroyLocked(HWND hwnd, Lock& lock) {
  // The lock comes in held and is held again on return, but is open while the handler runs.
  // Pointers found before this point must not be used after it.
  lock.unlock();
  SendMessage(hwnd, WM_DESTROY, 0, 0);
  lock.lock();
  Window* w = FindWindowLocked(hwnd);
  if (!w) return;
  // A copy, because the handlers called in the loop may destroy or reorder children and so change
  // the list being walked.
  std::vector<HWND> children = w->children;
  for (HWND c : children) SendDestroyLocked(c, lock);
}

// Sends WM_NCDESTROY to the children and then to the window, and frees them.
void FinishDestroyLocked(HWND hwnd, Lock& lock) {
  Window* w = FindWindowLocked(hwnd);
  if (!w) return;
  std::vector<HWND> children = w->children;
  // Children go first, while this window's handle still resolves. If it were removed earlier,
  // SiblingsLocked would take the children for top-level windows and look for them in the wrong
  // list.
  for (HWND c : children) FinishDestroyLocked(c, lock);
  lock.unlock();
  SendMessage(hwnd, WM_NCDESTROY, 0, 0);
  lock.lock();
  // The WM_NCDESTROY handler may itself have destroyed the window, in which case there is nothing
  // left to unlink.
  w = FindWindowLocked(hwnd);
  if (!w) return;
  State& s = TheState();
  auto& sib = SiblingsLocked(*w);
  sib.erase(std::remove(sib.begin(), sib.end(), hwnd), sib.end());
  // Clears what still refers to the handle (focus, capture, activation, timers and queued
  // messages) before the handle itself goes, so that none of them can name a window that no longer
  // exists.
  if (s.focus == hwnd) s.focus = 0;
  if (s.capture == hwnd) s.capture = 0;
  if (s.active == hwnd) s.active = 0;
  DestroyTimersLocked(hwnd);
  platform::DropInboxMessages([hwnd](const platform::Message& m) { return m.window == hwnd; });
  w->destroyed = true;
  // From here on the handle no longer resolves. It is removed last because the steps above still
  // use w.
  s.handles.Remove(hwnd, Kind::kWindow);
}

}  // namespace

ATOM GlobalAddAtom(const std::string& name) {
  auto lock = LockState();
  return AddAtomLocked(name);
}

// Gives the spelling under which the atom was first added, or an empty string for an unknown atom.
std::string GlobalGetAtomName(ATOM atom) {
  auto lock = LockState();
  auto it = TheState().atomNames.find(atom);
  return it == TheState().atomNames.end() ? std::string() : it->second;
}

// Registers under the lowered name and returns the class atom, or 0 on failure. A name without
// text, a missing window procedure, extra bytes outside 0 to 40 and a name already registered are
// all refused.
ATOM RegisterClass(const WNDCLASS& wc) {
  if (wc.lpszClassName.empty() || !wc.lpfnWndProc || wc.cbClsExtra < 0 || wc.cbWndExtra < 0 ||
      wc.cbClsExtra > 40 || wc.cbWndExtra > 40) {
    return 0;
  }
  auto lock = LockState();
  State& s = TheState();
  std::string key = Lower(wc.lpszClassName);
  if (s.classes.count(key)) return 0;  // already registered
  auto cls = std::make_shared<WindowClass>();
  cls->wc = wc;
  cls->atom = AddAtomLocked(wc.lpszClassName);
  // One block of extra bytes for the whole class, shared by its windows. The per-window bytes are
  // allocated in CreateWindowEx.
  cls->extra.resize(static_cast<size_t>(wc.cbClsExtra));
  s.classes[key] = cls;
  return cls->atom;
}

bool UnregisterClass(const std::string& name) {
  auto lock = LockState();
  State& s = TheState();
  auto it = s.classes.find(Lower(name));
  if (it == s.classes.end()) return false;
  // A class with windows stays registered.
  std::vector<HWND> all;
  CollectLocked(s.topLevels, all);
  for (HWND h : all) {
    // No null test is needed: CollectLocked kept only handles that resolve, and the lock has been
    // held since.
    if (FindWindowLocked(h)->cls == it->second) return false;
  }
  s.classes.erase(it);
  return true;
}

bool GetClassInfo(const std::string& name, WNDCLASS& out) {
  auto lock = LockState();
  auto it = TheState().classes.find(Lower(name));
  if (it == TheState().classes.end()) return false;
  out = it->second->wc;
  return true;
}

// Returns the length of the name in bytes and leaves out untouched when the window does not exist.
// The spelling is the one given at registration, not the one passed to CreateWindowEx.
int GetClassName(HWND hwnd, std::string& out) {
  auto lock = LockState();
  Window* w = FindWindowLocked(hwnd);
  if (!w) return 0;
  out = w->cls->wc.lpszClassName;
  return static_cast<int>(out.size());
}

// An index of 0 or more is a byte offset into the class's extra bytes; negative ones name a field.
// Failure also gives 0, so a stored 0 cannot be told from a bad handle or index.
uint64_t GetClassLong(HWND hwnd, int index) {
  auto lock = LockState();
  Window* w = FindWindowLocked(hwnd);
  if (!w) return 0;
  const WNDCLASS& wc = w->cls->wc;
  if (index >= 0) {
    // All four bytes must fit: with 8 extra bytes, offsets 0 to 4 work and 5 is refused. The
    // memcpy below allows offsets that are not aligned.
    if (static_cast<size_t>(index) + 4 > w->cls->extra.size()) return 0;
    uint32_t v;
    std::memcpy(&v, w->cls->extra.data() + index, 4);
    return v;
  }
  switch (index) {
    case GCL_STYLE: return wc.style;
    case GCL_WNDPROC: return reinterpret_cast<uint64_t>(wc.lpfnWndProc);
    case GCL_HBRBACKGROUND: return wc.hbrBackground;
    case GCL_HCURSOR: return wc.hCursor;
    case GCL_HICON: return wc.hIcon;
    case GCL_CBWNDEXTRA: return static_cast<uint64_t>(wc.cbWndExtra);
    case GCL_CBCLSEXTRA: return static_cast<uint64_t>(wc.cbClsExtra);
    case GCW_ATOM: return w->cls->atom;
    default: return 0;
  }
}

// Changes the class record that its windows share and returns the previous value. A new style or
// brush is therefore seen by windows that already exist, but a new window procedure is not, since
// each window took its own copy at creation.
uint64_t SetClassLong(HWND hwnd, int index, uint64_t value) {
  auto lock = LockState();
  Window* w = FindWindowLocked(hwnd);
  if (!w) return 0;
  WNDCLASS& wc = w->cls->wc;
  uint64_t old = 0;
  if (index >= 0) {
    if (static_cast<size_t>(index) + 4 > w->cls->extra.size()) return 0;
    uint32_t v = static_cast<uint32_t>(value), o;
    std::memcpy(&o, w->cls->extra.data() + index, 4);
    std::memcpy(w->cls->extra.data() + index, &v, 4);
    return o;
  }
  switch (index) {
    case GCL_STYLE: old = wc.style, wc.style = static_cast<uint32_t>(value); break;
    case GCL_WNDPROC:
      old = reinterpret_cast<uint64_t>(wc.lpfnWndProc);
      // Zero is ignored, so the class always keeps a procedure that can be called. The old one is
      // still returned, which makes passing 0 a plain read.
      if (value) wc.lpfnWndProc = reinterpret_cast<WNDPROC>(value);
      break;
    case GCL_HBRBACKGROUND: old = wc.hbrBackground, wc.hbrBackground = static_cast<HBRUSH>(value); break;
    case GCL_HCURSOR: old = wc.hCursor, wc.hCursor = static_cast<HCURSOR>(value); break;
    case GCL_HICON: old = wc.hIcon, wc.hIcon = static_cast<HICON>(value); break;
    default: return 0;
  }
  return old;
}

// Builds the window under the lock, then sends the creation messages with it released:
// WM_GETMINMAXINFO where it applies, WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE. It
// is shown last. Any of these handlers may destroy the window, so it is looked up again after
// them. Returns 0 on failure.
HWND CreateWindowEx(uint32_t exStyle, const std::string& className, const std::string& windowName, uint32_t style,
                    int32_t x, int32_t y, int32_t width, int32_t height, HWND parent, HMENU menuOrId,
                    const void* param) {
  auto window = std::make_shared<Window>();
  HWND hwnd;
  CREATESTRUCT cs;
  bool topLevel = !(style & WS_CHILD);
  {
    auto lock = LockState();
    State& s = TheState();
    auto it = s.classes.find(Lower(className));
    if (it == s.classes.end()) return 0;
    if ((style & WS_CHILD) && !FindWindowLocked(parent)) return 0;
    if (parent && !FindWindowLocked(parent)) return 0;
    Window& w = *window;
    w.cls = it->second;
    // Copied and not read through the class later, so that SetWindowLong can replace the procedure
    // of one window alone.
    w.proc = w.cls->wc.lpfnWndProc;
    w.style = style;
    if (topLevel && !(style & WS_POPUP)) w.style |= WS_CLIPSIBLINGS | WS_CAPTION;  // overlapped windows have a caption
    w.exStyle = exStyle;
    // The parent and menuOrId arguments have two meanings. For a top-level window they are the
    // owner, raised to its top-level window, and the menu; for a child they are the real parent
    // and the control id.
    if (topLevel) {
      w.owner = parent ? TopLevelOfLocked(parent) : 0;
      w.menu = menuOrId;
    } else {
      w.parent = parent;
      w.id = static_cast<int64_t>(menuOrId);
    }
    // Default places step down the diagonal and start over after eight: with 0 top-level windows x
    // and y are 20, with 7 they are 300, with 8 they are 20 again. The caller's y is ignored in
    // this case.
    if (x == CW_USEDEFAULT) x = 40 * static_cast<int32_t>(s.topLevels.size() % 8) + 20, y = x;
    // The default width also replaces the height: on an 800 by 600 screen the window becomes 600
    // by 450, whatever height was passed.
    if (width == CW_USEDEFAULT) width = s.screenWidth * 3 / 4, height = s.screenHeight * 3 / 4;
    w.rect = RECT{x, y, x + std::max(0, width), y + std::max(0, height)};
    w.normalRect = w.rect;
    w.text = windowName;
    w.extra.resize(static_cast<size_t>(w.cls->wc.cbWndExtra));
    w.thread = platform::CurrentThreadId();
    // The saved style argument still has the bit, and the end of this function uses it to decide
    // on ShowWindow.
    w.style &= ~WS_VISIBLE;  // shown after WM_CREATE
    RecomputeInsetsLocked(w);
    hwnd = s.handles.Add(Kind::kWindow, window);
    if (!hwnd) return 0;
    w.hwnd = hwnd;
    if (topLevel) {
      // A new top-level window starts on top of the z-order, whereas a new child starts below its
      // siblings.
      s.topLevels.insert(s.topLevels.begin(), hwnd);
    } else {
      FindWindowLocked(parent)->children.insert(FindWindowLocked(parent)->children.end(), hwnd);  // bottom of the siblings
    }
    cs = CREATESTRUCT{param, menuOrId, parent, height, width, y, x, style, window->text.c_str(),
                      window->cls->wc.lpszClassName.c_str(), exStyle};
  }
  auto fail = [&] {
    DestroyWindow(hwnd);
    return HWND{0};
  };
  if (topLevel || (style & WS_THICKFRAME)) {
    MINMAXINFO mmi;
    mmi.ptMaxSize = POINT{TheState().screenWidth, TheState().screenHeight};
    mmi.ptMaxTrackSize = mmi.ptMaxSize;
    mmi.ptMinTrackSize = POINT{GetSystemMetrics(SM_CXMIN), GetSystemMetrics(SM_CYMIN)};
    SendMessage(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
  }
  // A zero answer to WM_NCCREATE refuses the window, as does -1 from WM_CREATE below. By then the
  // handle exists and is linked in, so both go through DestroyWindow to undo that.
  if (!SendMessage(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) return fail();
  RECT calc{cs.x, cs.y, cs.x + std::max(0, cs.cx), cs.y + std::max(0, cs.cy)};
  {
    auto lock = LockState();
    // The WM_NCCREATE handler may have moved the window, so the rectangle is read again before the
    // frame is worked out.
    if (Window* w = FindWindowLocked(hwnd)) calc = w->rect;
  }
  RECT proposed = calc;
  SendMessage(hwnd, WM_NCCALCSIZE, 0, reinterpret_cast<LPARAM>(&proposed));
  {
    auto lock = LockState();
    Window* w = FindWindowLocked(hwnd);
    if (!w) return 0;
    // The handler shrinks the proposed rectangle to the client area, and the difference on each
    // side becomes the inset. From {0, 0, 200, 100} to {4, 23, 196, 96} gives left 4, top 23,
    // right 4 and bottom 4.
    w->insets = RECT{proposed.left - calc.left, proposed.top - calc.top, calc.right - proposed.right,
                     calc.bottom - proposed.bottom};
  }
  if (SendMessage(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) return fail();
  RECT client{};
  GetClientRect(hwnd, client);
  SendMessage(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
  {
    POINT origin{};
    auto lock = LockState();
    if (Window* w = FindWindowLocked(hwnd)) {
      // WM_MOVE carries the corner of the client area, not of the window, so the left and top
      // insets are added.
      origin = POINT{w->rect.left + w->insets.left, w->rect.top + w->insets.top};
      w->created = true;
    }
    lock.unlock();
    SendMessage(hwnd, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
  }
  if (!topLevel && !(exStyle & WS_EX_NOPARENTNOTIFY)) {
    SendMessage(parent, WM_PARENTNOTIFY, MAKELPARAM(WM_CREATE, static_cast<int32_t>(menuOrId)),
                static_cast<LPARAM>(hwnd));
  }
  if (style & WS_VISIBLE) ShowWindow(hwnd, SW_SHOW);
  // The handlers run above, ShowWindow's included, may have destroyed the window; the caller then
  // gets 0 and not a dead handle.
  return IsWindow(hwnd) ? hwnd : 0;
}

// Takes the window down in a fixed order: owned windows, notice to the parent, hiding, activation,
// focus and capture, then WM_DESTROY downwards and WM_NCDESTROY upwards. False means the handle is
// unknown, is the desktop, or belongs to another thread.
bool DestroyWindow(HWND hwnd) {
  std::vector<HWND> owned;
  HWND parent = 0;
  bool notify = false;
  int64_t id = 0;
  bool wasActive = false, visible = false;
  {
    auto lock = LockState();
    State& s = TheState();
    Window* w = FindWindowLocked(hwnd);
    if (!w || hwnd == s.desktop) return false;
    if (w->thread != platform::CurrentThreadId()) return false;  // only the owner destroys a window
    // Owned windows are only gathered here. Destroying them sends messages and changes topLevels,
    // so it has to wait until the loop is over and the lock is released.
    for (HWND t : s.topLevels) {
      Window* o = FindWindowLocked(t);
      if (o && o->owner == hwnd) owned.push_back(t);
    }
    parent = w->parent;
    id = w->id;
    notify = parent && !(w->exStyle & WS_EX_NOPARENTNOTIFY);
    wasActive = s.active == hwnd;
    visible = (w->style & WS_VISIBLE) != 0;
  }
  for (HWND o : owned) DestroyWindow(o);
  if (notify) SendMessage(parent, WM_PARENTNOTIFY, MAKELPARAM(WM_DESTROY, static_cast<int32_t>(id)), static_cast<LPARAM>(hwnd));
  // Hiding through PositionWindow also makes the parent redraw the area that the window covered.
  if (visible) PositionWindow(hwnd, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (wasActive) {
    // Activation moves to the next visible top-level window of the thread, or to none.
    HWND next = 0;
    {
      auto lock = LockState();
      for (HWND t : TheState().topLevels) {
        Window* o = FindWindowLocked(t);
        if (t != hwnd && o && (o->style & WS_VISIBLE) && !(o->style & WS_DISABLED) && o->thread == platform::CurrentThreadId()) {
          next = t;
          break;
        }
      }
    }
    SetActiveWindow(next);
  }
  {
    auto lock = LockState();
    State& s = TheState();
    // IsChild takes the state lock again while it is held here, so that lock has to allow the same
    // thread to enter twice.
    if (s.focus && (s.focus == hwnd || IsChild(hwnd, s.focus))) s.focus = 0;
    if (s.capture && (s.capture == hwnd || IsChild(hwnd, s.capture))) {
      lock.unlock();
      ReleaseCapture();
    }
  }
  auto lock = LockState();
  // The messages sent so far may already have led to the window's destruction. That counts as
  // success.
  if (!FindWindowLocked(hwnd)) return true;
  SendDestroyLocked(hwnd, lock);
  FinishDestroyLocked(hwnd, lock);
  return true;
}

bool IsWindow(HWND hwnd) {
  auto lock = LockState();
  return FindWindowLocked(hwnd) != nullptr;
}

// Climbs the parent links, so grandchildren count too. A window is not its own child, and an owner
// is not a parent here.
bool IsChild(HWND parent, HWND hwnd) {
  auto lock = LockState();
  Window* w = FindWindowLocked(hwnd);
  while (w && w->parent) {
    if (w->parent == parent) return true;
    w = FindWindowLocked(w->parent);
  }
  return false;
}

bool IsWindowVisible(HWND hwnd) {
  auto lock = LockState();
  Window* w = FindWindowLocked(hwnd);
  return w && VisibleLocked(*w);
}

bool IsWindowEnabled(HWND hwnd) {
  auto lock = LockState();
  Window* w = FindWindowLocked(hwnd);
  return w && !(w->style & WS_DISABLED);
}

bool IsIconic(HWND hwnd) {
  auto lock = LockState();
  Window* w = FindWindowLocked(hwnd);
  return w && (w->style & WS_MINIMIZE);
}

bool IsZoomed(HWND hwnd) {
  auto lock = LockState();
  Window* w = FindWindowLocked(hwnd);
  return w && (w->style & WS_MAXIMIZE);
}

// Returns whether the window was disabled before the call, not whether the call worked. An unknown
// window also gives false.
bool EnableWindow(HWND hwnd, bool enable) {
  bool wasDisabled;
  {
    auto lock = LockState();
    Window* w = FindWindowLocked(hwnd);
    if (!w) return false;
    wasDisabled = (w->style & WS_DISABLED) != 0;
    // Equal means nothing to do: enabling (enable = true, so !enable = false) a window with
    // wasDisabled = false stops here and sends no WM_ENABLE.
    if (wasDisabled == !enable) return wasDisabled;
    if (enable) w->style &= ~WS_DISABLED; else w->style |= WS_DISABLED;
  }
  // A disabled window must not keep the input: focus is taken away when it lies in the window or
  // below it, capture only from the window itself.
  if (!enable) {
    HWND focus = GetFocus();
    if (focus && (focus == hwnd || IsChild(hwnd, focus))) SetFocus(0);
    if (GetCapture() == hwnd) ReleaseCapture();
  }
  SendMessage(hwnd, WM_ENABLE, enable ? 1 : 0, 0);
  return wasDisabled;
}

// Returns whether the window was visible before. Commands that minimise, maximise or restore also
// set a new rectangle; the others only change visibility and activation.
bool ShowWindow(HWND hwnd, int command) {
  bool wasVisible, topLevel, isActive;
  uint32_t style;
  {
    auto lock = LockState();
    Window* w = FindWindowLocked(hwnd);
    if (!w) return false;
    wasVisible = (w->style & WS_VISIBLE) != 0;
    topLevel = w->parent == 0;
    isActive = TheState().active == hwnd;
    style = w->style;
  }
  bool show = command != SW_HIDE;
  bool activate = topLevel && show && command != SW_SHOWNA && command != SW_SHOWNOACTIVATE &&
                  command != SW_SHOWMINNOACTIVE && command != SW_MINIMIZE;
  int32_t x = 0, y = 0, cx = 0, cy = 0;
  uint32_t flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER;
  uint32_t sizeKind = SIZE_RESTORED;
  {
    auto lock = LockState();
    Window* w = FindWindowLocked(hwnd);
    State& s = TheState();
    if (command == SW_SHOWMAXIMIZED || command == SW_MINIMIZE || command == SW_SHOWMINIMIZED ||
        command == SW_SHOWMINNOACTIVE || command == SW_RESTORE) {
      // The normal rectangle is saved only when leaving the normal state. Going from maximised to
      // minimised therefore keeps the original place, and a later SW_RESTORE still finds it.
      if (!(w->style & (WS_MINIMIZE | WS_MAXIMIZE))) w->normalRect = w->rect;
      w->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
      RECT r = w->normalRect;
      if (command == SW_SHOWMAXIMIZED) {
        w->style |= WS_MAXIMIZE;
        r = RECT{0, 0, s.screenWidth, s.screenHeight};
        sizeKind = SIZE_MAXIMIZED;
      } else if (command != SW_RESTORE) {
        w->style |= WS_MINIMIZE;
        // A minimised window shrinks to its caption at the normal position: 160 wide and, with a
        // left inset of 4, 19 + 2 * 4 = 27 high.
        r = RECT{r.left, r.top, r.left + 160, r.top + GetSystemMetrics(SM_CYCAPTION) + 2 * w->insets.left};
        sizeKind = SIZE_MINIMIZED;
      }
      x = r.left, y = r.top, cx = r.Width(), cy = r.Height();
      flags &= ~(SWP_NOMOVE | SWP_NOSIZE);
    }
  }
  if (show != wasVisible) {
    SendMessage(hwnd, WM_SHOWWINDOW, show ? 1 : 0, 0);
    flags |= show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW;
  }
  if (!activate) flags |= SWP_NOACTIVATE;
  // Skipped when neither visibility nor size is in question, so showing a window that is already
  // visible sends no position messages.
  if (show != wasVisible || !(flags & SWP_NOSIZE)) PositionWindow(hwnd, x, y, cx, cy, flags);
  if (!(flags & SWP_NOSIZE)) {
    RECT client{};
    GetClientRect(hwnd, client);
    // Sent after the move so that the handler learns the kind of change (maximised, minimised or
    // restored) along with the final client size.
    SendMessage(hwnd, WM_SIZE, sizeKind, MAKELPARAM(client.right, client.bottom));
  }
  if (activate && !isActive && !(style & WS_DISABLED)) SetActiveWindow(hwnd);
  if (!show && isActive) {
    HWND next = 0;
    {
      auto lock = LockState();
      for (HWND t : TheState().topLevels) {
        Window* o = FindWindowLocked(t);
        if (t != hwnd && o && (o->style & WS_VISIBLE) && o->thread == platform::CurrentThreadId()) {
          next = t;
          break;
        }
      }
    }
    SetActiveWindow(next);
  }
  // Focus may not stay in a hidden window or in one of its descendants.
  if (!show) {
    HWND focus = GetFocus();
    if (focus && (focus == hwnd || IsChild(hwnd, focus))) SetFocus(0);
  }
  return wasVisible;
}

bool MoveWindow(HWND hwnd, int32_t x, int32_t y, int32_t width, int32_t height, bool repaint) {
  return PositionWindow(hwnd, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

bool SetWindowPos(HWND hwnd, HWND insertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy, uint32_t flags) {
  // PositionWindow can only raise to the front, so it is always told to leave the order alone, and
  // the placing relative to insertAfter is done below.
  if (!PositionWindow(hwnd, x, y, cx, cy, flags | SWP_NOZORDER)) return false;
  if (!(flags & SWP_NOZORDER)) {
    auto lock = LockState();
    Window* w = FindWindowLocked(hwnd);
    if (!w) return false;
    auto& sib = SiblingsLocked(*w);
    // The window is taken out before the search, since erasing would invalidate the position
    // found. With siblings A, B, C, placing C after A gives A, B and then A, C, B. A handle that
    // is not among the siblings puts the window at the front.
    sib.erase(std::remove(sib.begin(), sib.end(), hwnd), sib.end());
    auto at = std::find(sib.begin(), sib.end(), insertAfter);
    if (static_cast<int32_t>(insertAfter) == HWND_BOTTOM) sib.push_back(hwnd);
    else if (at == sib.end()) sib.insert(sib.begin(), hwnd);
    else sib.insert(at + 1, hwnd);
    if (!w->parent) {
      if (static_cast<int32_t>(insertAfter) == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST;
      if (static_cast<int32_t>(insertAfter) == HWND_NOTOPMOST) w->exStyle &= ~WS_EX_TOPMOST;
    }
    if (Window* p = FindWindowLocked(w->parent)) InvalidateLocked(*p, &w->rect, true, true);
    InvalidateAllLocked(*w);
  }
  return true;
}

// Top-level rectangles are stored in screen coordinates and returned as they are. A child's is
// relative to its parent's client area, so with that area at (104, 123) a child at (10, 10) is
// reported at (114, 133).
bool GetWindowRect(HWND hwnd, RECT& out) {
  auto lock = LockState();
  Window* w = FindWindowLocked(hwnd);
  if (!w) return false;
  if (!w->parent) {
    out = w->rect;
    return true;
  }
  Window* p = FindWindowLocked(w->parent);
  POINT o = ClientOriginOnScreenLocked(*p);
  out = RECT{w->rect.left + o.x, w->rect.top + o.y, w->rect.right + o.x, w->rect.bottom + o.y};
  return true;
}

bool GetClientRect(HWND hwnd, RECT& out) {
  auto lock = LockState();
  Window* w = FindWindowLocked(hwnd);
  if (!w) return false;
  out = ClientRectLocked(*w);
  return true;
}

bool ClientToScreen(HWND hwnd, POINT& p) {
  auto lock = LockState();
  Window* w = FindWindowLocked(hwnd);
  if (!w) return false;
  POINT o = ClientOriginOnScreenLocked(*w);
  p.x += o.x, p.y += o.y;
  return true;
}

bool ScreenToClient(HWND hwnd, POINT& p) {
  auto lock = LockState();
  Window* w = FindWindowLocked(hwnd);
  if (!w) return false;
  POINT o = ClientOriginOnScreenLocked(*w);
  p.x -= o.x, p.y -= o.y;
  return true;
}

bool GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT& out) {
  auto lock = LockState();
  Window* w = FindWindowLocked(hwnd);
  if (!w) return false;
  out.showCmd = (w->style & WS_MINIMIZE) ? SW_SHOWMINIMIZED : (w->style & WS_MAXIMIZE) ? SW_SHOWMAXIMIZED
                : (w->style & WS_VISIBLE) ? SW_SHOWNORMAL : SW_HIDE;
  // normalRect is current only while the window is minimised or maximised. Otherwise the window
  // may have been moved since it was saved, and rect is the right answer.
  out.rcNormalPosition = (w->style & (WS_MINIMIZE | WS_MAXIMIZE)) ? w->normalRect : w->rect;
  return true;
}

bool SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT& placement) {
  {
    auto lock = LockState();
    Window* w = FindWindowLocked(hwnd);
    if (!w) return false;
    // Stored before ShowWindow runs, because a restore from the minimised or maximised state reads
    // it there. Such a window is not moved now, only when it returns to normal.
    w->normalRect = placement.rcNormalPosition;
  }
  const RECT& r = placement.rcNormalPosition;
  if (!IsIconic(hwnd) && !IsZoomed(hwnd)) MoveWindow(hwnd, r.left, r.top, r.Width(), r.Height(), true);
  ShowWindow(hwnd, static_cast<int>(placement.showCmd));
  return true;
}

HWND GetParent(HWND hwnd) {
  auto lock = LockState();
  Window* w = FindWindowLocked(hwnd);
  if (!w) return 0;
  // A child reports its parent and a popup its owner. An overlapped window reports 0 even when it
  // has an owner.
  return (w->style & WS_CHILD) ? w->parent : ((w->style & WS_POPUP) ? w->owner : 0);
}

// Moves the window to the top of its new siblings and returns the previous parent, with the
// desktop standing for none. Its styles and rectangle stay as they are, so the same numbers now
// count from the new parent's client area.
HWND SetParent(HWND hwnd, HWND newParent) {
  auto lock = LockState();
  State& s = TheState();
  Window* w = FindWindowLocked(hwnd);
  if (!w) return 0;
  if (newParent == s.desktop) newParent = 0;
  // A window may not be placed under itself or one of its descendants: that would make a loop, and
  // IsChild, which climbs until there is no parent, would not end.
  if (newParent && (!FindWindowLocked(newParent) || newParent == hwnd || IsChild(hwnd, newParent))) return 0;
  HWND old = w->parent;
  auto& sib = SiblingsLocked(*w);
  sib.erase(std::remove(sib.begin(), sib.end(), hwnd), sib.end());
  w->parent = newParent;
  if (newParent) {
    FindWindowLocked(newParent)->children.insert(FindWindowLocked(newParent)->children.begin(), hwnd);
  } else {
    s.topLevels.insert(s.topLevels.begin(), hwnd);
  }
  // Only a window without a parent keeps a surface of its own, so it is released on becoming a
  // child.
  if (w->surface && newParent) {
    cairo_surface_destroy(w->surface);
    w->surface = nullptr;
  }
  InvalidateAllLocked(*w);
  return old ? old : s.desktop;
}

// Front of the list is the top of the z-order, so GW_HWNDNEXT is the window just below and
// GW_HWNDPREV the one just above. Running off either end gives 0.
HWND GetWindow(HWND hwnd, UINT relation) {
  auto lock = LockState();
  Window* w = FindWindowLocked(hwnd);
  if (!w) return 0;
  if (relation == GW_CHILD) return w->children.empty() ? 0 : w->children.front();
  if (relation == GW_OWNER) return w->owner;
  const auto& sib = SiblingsLocked(*w);
  auto at = std::find(sib.begin(), sib.end(), hwnd);
  switch (relation) {
    case GW_HWNDFIRST: return sib.empty() ? 0 : sib.front();
    case GW_HWNDLAST: return sib.empty() ? 0 : sib.back();
    case GW_HWNDNEXT: return (at == sib.end() || at + 1 == sib.end()) ? 0 : *(at + 1);
    case GW_HWNDPREV: return (at == sib.begin() || at == sib.end()) ? 0 : *(at - 1);
    default: return 0;
  }
}

HWND GetAncestorTopLevel(HWND hwnd) {
  auto lock = LockState();
  return TopLevelOfLocked(hwnd);
}

// The desktop is made on first request and kept. It gets a handle but is not put in topLevels, so
// EnumWindows, FindWindow and WindowFromPoint do not meet it. Its class is not registered either,
// so CreateWindowEx cannot find it by that name.
HWND GetDesktopWindow() {
  auto lock = LockState();
  State& s = TheState();
  if (!s.desktop) {
    auto d = std::make_shared<Window>();
    auto cls = std::make_shared<WindowClass>();
    cls->wc.lpszClassName = "#32769";
    cls->wc.lpfnWndProc = DefWindowProc;
    cls->atom = AddAtomLocked(cls->wc.lpszClassName);
    d->cls = cls;
    d->proc = DefWindowProc;
    d->style = WS_VISIBLE | WS_POPUP | WS_CLIPCHILDREN;
    d->rect = RECT{0, 0, s.screenWidth, s.screenHeight};
    d->thread = platform::CurrentThreadId();
    s.desktop = s.handles.Add(Kind::kWindow, d);
    d->hwnd = s.desktop;
  }
  return s.desktop;
}

// A null pointer matches anything. Class names compare without regard to case, titles must match
// exactly, and of several matches the topmost wins.
HWND FindWindow(const std::string* className, const std::string* windowName) {
  auto lock = LockState();
  for (HWND h : TheState().topLevels) {
    Window* w = FindWindowLocked(h);
    if (!w) continue;
    if (className && Lower(w->cls->wc.lpszClassName) != Lower(*className)) continue;
    if (windowName && w->text != *windowName) continue;
    return h;
  }
  return 0;
}

// Walks a copy with the lock released, so visit may create or destroy windows. Those destroyed
// meanwhile are skipped, and new ones are not visited. False means that visit stopped the walk.
bool EnumWindows(const std::function<bool(HWND)>& visit) {
  std::vector<HWND> list;
  {
    auto lock = LockState();
    list = TheState().topLevels;
  }
  for (HWND h : list) {
    if (IsWindow(h) && !visit(h)) return false;
  }
  return true;
}

// Covers all descendants, each parent before its children. False can mean an unknown parent as
// well as a visit that stopped early.
bool EnumChildWindows(HWND parent, const std::function<bool(HWND)>& visit) {
  std::vector<HWND> list;
  {
    auto lock = LockState();
    Window* w = FindWindowLocked(parent);
    if (!w) return false;
    std::vector<HWND> all;
    CollectLocked(w->children, all);
    list = all;
  }
  for (HWND h : list) {
    if (IsWindow(h) && !visit(h)) return false;
  }
  return true;
}

// Looks one level down only and takes the topmost visible child, disabled or not. A point in the
// client area over no child gives the parent itself; a point outside it gives 0.
HWND ChildWindowFromPoint(HWND parent, POINT client) {
  auto lock = LockState();
  Window* w = FindWindowLocked(parent);
  if (!w) return 0;
  if (!ClientRectLocked(*w).Contains(client)) return 0;
  for (HWND c : w->children) {
    Window* cw = FindWindowLocked(c);
    if (cw && (cw->style & WS_VISIBLE) && cw->rect.Contains(client)) return c;
  }
  return parent;
}

HWND WindowFromPoint(POINT screen) {
  auto lock = LockState();
  HWND found = 0;
  for (HWND h : TheState().topLevels) {
    Window* w = FindWindowLocked(h);
    if (w && (w->style & WS_VISIBLE) && w->rect.Contains(screen)) {
      found = h;
      break;
    }
  }
  // Down through the visible, enabled children under the point.
  while (found) {
    Window* w = FindWindowLocked(found);
    POINT o = ClientOriginOnScreenLocked(*w);
    // Child rectangles are relative to this client area, so the point is converted anew at each
    // level: screen (130, 150) with the client origin at (104, 123) becomes (26, 27).
    POINT local{screen.x - o.x, screen.y - o.y};
    // Children show only within their parent's client area: over its frame (its own scroll
    // bars among it) the parent is the window under the point.
    if (!ClientRectLocked(*w).Contains(local)) break;
    HWND next = 0;
    for (HWND c : w->children) {
      Window* cw = FindWindowLocked(c);
      if (cw && (cw->style & WS_VISIBLE) && cw->rect.Contains(local)) {
        next = c;
        break;
      }
    }
    if (!next) break;
    found = next;
  }
  return found;
}

int GetDlgCtrlID(HWND hwnd) {
  auto lock = LockState();
  Window* w = FindWindowLocked(hwnd);
  // Top-level windows give 0, since for them the same creation argument was a menu and no id was
  // stored.
  return w && w->parent ? static_cast<int>(w->id) : 0;
}

// Searches direct children only. If several have the same id, the one highest in the z-order is
// returned.
HWND GetDlgItem(HWND dialog, int id) {
  auto lock = LockState();
  Window* w = FindWindowLocked(dialog);
  if (!w) return 0;
  for (HWND c : w->children) {
    Window* cw = FindWindowLocked(c);
    if (cw && cw->id == id) return c;
  }
  return 0;
}

uint32_t GetWindowThreadProcessId(HWND hwnd) {
  auto lock = LockState();
  Window* w = FindWindowLocked(hwnd);
  return w ? w->thread : 0;
}

int64_t GetWindowLong(HWND hwnd, int index) {
  auto lock = LockState();
  Window* w = FindWindowLocked(hwnd);
  if (!w) return 0;
  if (index >= 0) {
    if (static_cast<size_t>(index) + 4 > w->extra.size()) return 0;
    int32_t v;
    std::memcpy(&v, w->extra.data() + index, 4);
    // The four bytes are read as signed, so a stored 0xFFFFFFFF comes back as -1. GetClassLong
    // reads them unsigned and would give 4294967295.
    return v;
  }
  switch (index) {
    case GWL_WNDPROC: return reinterpret_cast<int64_t>(w->proc);
    case GWL_STYLE: return static_cast<int64_t>(w->style);
    case GWL_EXSTYLE: return static_cast<int64_t>(w->exStyle);
    case GWL_ID: return w->id;
    case GWL_USERDATA: return w->userData;
    case GWL_HWNDPARENT: return (w->style & WS_CHILD) ? w->parent : w->owner;
    case GWL_HINSTANCE: return 0;
    default: return 0;
  }
}

// Returns the previous value, and 0 on failure too. Extra bytes, procedure, id, user data and
// owner change at once under the lock; the two style words take the longer way below, with
// messages before and after.
int64_t SetWindowLong(HWND hwnd, int index, int64_t value) {
  uint32_t oldStyle = 0, newStyle = 0;
  int64_t old = 0;
  bool styleChange = false;
  {
    auto lock = LockState();
    Window* w = FindWindowLocked(hwnd);
    if (!w) return 0;
    if (index >= 0) {
      if (static_cast<size_t>(index) + 4 > w->extra.size()) return 0;
      int32_t v = static_cast<int32_t>(value), o;
      std::memcpy(&o, w->extra.data() + index, 4);
      std::memcpy(w->extra.data() + index, &v, 4);
      return o;
    }
    switch (index) {
      case GWL_WNDPROC:
        old = reinterpret_cast<int64_t>(w->proc);
        if (value) w->proc = reinterpret_cast<WNDPROC>(value);
        return old;
      case GWL_STYLE:
      case GWL_EXSTYLE:
        oldStyle = static_cast<uint32_t>(index == GWL_STYLE ? w->style : w->exStyle);
        newStyle = static_cast<uint32_t>(value);
        styleChange = true;
        break;
      case GWL_ID: old = w->id, w->id = value; return old;
      case GWL_USERDATA: old = w->userData, w->userData = value; return old;
      case GWL_HWNDPARENT: old = w->owner, w->owner = static_cast<HWND>(value); return old;
      default: return 0;
    }
  }
  if (styleChange) {
    struct { uint32_t oldStyle, newStyle; } ss{oldStyle, newStyle};
    // The handler may change newStyle in the struct, and the edited value is what gets stored. The
    // insets are not recomputed here; a SetWindowPos with SWP_FRAMECHANGED does that.
    SendMessage(hwnd, WM_STYLECHANGING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&ss));
    {
      auto lock = LockState();
      Window* w = FindWindowLocked(hwnd);
      if (!w) return 0;
      (index == GWL_STYLE ? w->style : w->exStyle) = ss.newStyle;
    }
    SendMessage(hwnd, WM_STYLECHANGED, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&ss));
    old = oldStyle;
  }
  return old;
}

// Goes through the window's procedure instead of writing the text field, so a control that handles
// WM_SETTEXT itself gets to do so.
bool SetWindowText(HWND hwnd, const std::string& text) {
  return SendMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str())) != 0;
}

std::string GetWindowText(HWND hwnd) {
  int64_t length = SendMessage(hwnd, WM_GETTEXTLENGTH, 0, 0);
  if (length <= 0) return std::string();
  // One byte more than the reported length, for the terminating zero that WM_GETTEXT writes.
  std::string buffer(static_cast<size_t>(length) + 1, '\0');
  int64_t got = SendMessage(hwnd, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()));
  // The two answers come from separate messages and may disagree, so the count is held between 0
  // and the reported length before the buffer is cut to it.
  buffer.resize(static_cast<size_t>(std::clamp<int64_t>(got, 0, length)));
  return buffer;
}

int GetWindowTextLength(HWND hwnd) { return static_cast<int>(SendMessage(hwnd, WM_GETTEXTLENGTH, 0, 0)); }

// Properties are keyed by the atom of their name, so names differing only in case are one
// property, and setting it again replaces the value. The handle is stored as a plain value.
bool SetProp(HWND hwnd, const std::string& name, HANDLE value) {
  auto lock = LockState();
  Window* w = FindWindowLocked(hwnd);
  if (!w) return false;
  ATOM atom = AddAtomLocked(name);
  if (!atom) return false;
  w->props[atom] = value;
  return true;
}

HANDLE GetProp(HWND hwnd, const std::string& name) {
  auto lock = LockState();
  Window* w = FindWindowLocked(hwnd);
  ATOM atom = FindAtomLocked(name);
  if (!w || !atom) return 0;
  auto it = w->props.find(atom);
  return it == w->props.end() ? 0 : it->second;
}

// Takes the property out and returns its value, which the caller may still have to release. The
// atom stays, as other windows can use the same name.
HANDLE RemoveProp(HWND hwnd, const std::string& name) {
  auto lock = LockState();
  Window* w = FindWindowLocked(hwnd);
  ATOM atom = FindAtomLocked(name);
  if (!w || !atom) return 0;
  auto it = w->props.find(atom);
  if (it == w->props.end()) return 0;
  HANDLE v = it->second;
  w->props.erase(it);
  return v;
}

HMENU GetMenu(HWND hwnd) {
  auto lock = LockState();
  Window* w = FindWindowLocked(hwnd);
  return w && !w->parent ? w->menu : 0;
}

bool SetMenu(HWND hwnd, HMENU menu) {
  {
    auto lock = LockState();
    Window* w = FindWindowLocked(hwnd);
    if (!w || w->parent) return false;
    w->menu = menu;
  }
  RECT r;
  GetWindowRect(hwnd, r);
  // The menu row is part of the top inset, so a frame change is asked for to recompute the insets
  // and redraw. Place, size and order stay as they are.
  return SetWindowPos(hwnd, 0, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

// Screen sizes come from the state; the rest are fixed pixel counts. They are used above: SM_CXMIN
// and SM_CYMIN give the 112 by 27 minimum offered in WM_GETMINMAXINFO, SM_CYCAPTION the height of
// a minimised window. An unknown index gives 0.
int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN: case SM_CXFULLSCREEN: return TheState().screenWidth;
    case SM_CYSCREEN: case SM_CYFULLSCREEN: return TheState().screenHeight;
    case SM_CXVSCROLL: case SM_CYHSCROLL: case SM_CYVSCROLL: case SM_CXHSCROLL: return 16;
    case SM_CYVTHUMB: case SM_CXHTHUMB: return 16;
    case SM_CYCAPTION: return 19;
    case SM_CXBORDER: case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME: case SM_CYDLGFRAME: return 3;
    case SM_CXFRAME: case SM_CYFRAME: return 4;
    case SM_CXEDGE: case SM_CYEDGE: return 2;
    case SM_CXICON: case SM_CYICON: case SM_CXCURSOR: case SM_CYCURSOR: return 32;
    case SM_CXSMICON: case SM_CYSMICON: return 16;
    case SM_CYMENU: return 19;
    case SM_CXSIZE: case SM_CYSIZE: return 18;
    case SM_CXMIN: return 112;
    case SM_CYMIN: return 27;
    case SM_CXDOUBLECLK: case SM_CYDOUBLECLK: return 4;
    case SM_CXMENUCHECK: case SM_CYMENUCHECK: return 13;
    case SM_CMOUSEBUTTONS: return 3;
    case SM_SWAPBUTTON: return 0;
    default: return 0;
  }
}

uint32_t GetDoubleClickTime() { return 500; }

// Hides a window's visible popups and remembers them in hiddenPopups, so that showing brings back
// just those. A popup that was already hidden on its own is not in the list and stays hidden.
bool ShowOwnedPopups(HWND hwnd, bool show) {
  std::vector<HWND> change;
  {
    auto lock = LockState();
    State& s = TheState();
    if (!FindWindowLocked(hwnd)) return false;
    for (HWND top : s.topLevels) {
      Window* w = FindWindowLocked(top);
      if (!w || w->owner != hwnd || !(w->style & WS_POPUP)) continue;
      auto hidden = std::find(s.hiddenPopups.begin(), s.hiddenPopups.end(), top);
      if (!show && (w->style & WS_VISIBLE)) {
        change.push_back(top);
        if (hidden == s.hiddenPopups.end()) s.hiddenPopups.push_back(top);
      } else if (show && hidden != s.hiddenPopups.end()) {
        change.push_back(top);
        s.hiddenPopups.erase(hidden);
      }
    }
  }
  // Done after the lock is released, since ShowWindow sends messages. SW_SHOWNA brings the popups
  // back without activating them.
  for (HWND popup : change) ShowWindow(popup, show ? SW_SHOWNA : SW_HIDE);
  return true;
}

// One window at a time can be locked: a second request fails until a call with 0 releases the
// first.
bool LockWindowUpdate(HWND hwnd) {
  HWND unlocked = 0;
  {
    auto lock = LockState();
    State& s = TheState();
    // A locked window that has since been destroyed no longer counts, otherwise its dead handle
    // would block later requests.
    if (s.updateLocked != 0 && !FindWindowLocked(s.updateLocked)) s.updateLocked = 0;
    if (hwnd == 0) {
      unlocked = s.updateLocked;
      s.updateLocked = 0;
    } else {
      if (!FindWindowLocked(hwnd) || s.updateLocked != 0) return false;
      s.updateLocked = hwnd;
      return true;
    }
  }
  if (unlocked != 0) RedrawWindow(unlocked, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME);
  return true;
}

// Checks the handle on reading, so a window destroyed while locked is reported as none.
HWND GetLockedWindow() {
  auto lock = LockState();
  State& s = TheState();
  return FindWindowLocked(s.updateLocked) ? s.updateLocked : 0;
}

}  // namespace zep::window
