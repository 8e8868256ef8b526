// Messages: sending, posting, retrieval with its order (sent, posted, input, paint, timers),
// dispatch, translation of keys, hooks and timers.
#include <algorithm>
#include <mutex>

#include "platform/window/clock.h"
#include "platform/window/script.h"
#include "platform/window/spy.h"
#include "platform/window/state.h"

namespace zep::window {

using namespace detail;

namespace {

std::mutex spyMutex;
std::shared_ptr<std::function<void(const SpyRecord&)>> theSpy;

bool IsKeyMessage(UINT m) { return m >= WM_KEYFIRST && m <= WM_KEYLAST; }

bool MatchesFilter(const platform::Message& m, HWND filter, UINT first, UINT last, platform::ThreadId self) {
  if (first != 0 || last != 0) {
    if (m.message < first || m.message > last) return false;
  }
  if (filter == 0) return true;
  if (static_cast<int32_t>(filter) == -1) return m.window == 0;
  return m.window == filter || IsChild(filter, m.window);
}

bool InRange(UINT message, UINT first, UINT last) { return (first == 0 && last == 0) || (message >= first && message <= last); }

MSG ToMsg(const platform::Message& m) {
  return MSG{m.window, m.message, static_cast<WPARAM>(m.wParam), static_cast<LPARAM>(m.lParam), m.time, POINT{m.x, m.y}};
}

// The window of the calling thread that needs painting first: parents before children.
HWND FindPaintLocked(const std::vector<HWND>& list, platform::ThreadId self, HWND filter) {
  for (HWND h : list) {
    Window* w = FindWindowLocked(h);
    if (!w) continue;
    if (w->thread == self && VisibleLocked(*w) && (filter == 0 || filter == h || IsChild(filter, h)) &&
        ((w->update && !cairo_region_is_empty(w->update)) || w->internalPaint || w->frameDirty)) {
      return h;
    }
    if (HWND c = FindPaintLocked(w->children, self, filter)) return c;
  }
  return 0;
}

// A due timer of the calling thread; on remove it is set to come due again one period later.
bool TakeTimerLocked(MSG& out, platform::ThreadId self, HWND filter, bool remove, uint64_t now) {
  State& s = TheState();
  for (Timer& t : s.timers) {
    if (t.thread != self || t.due > now) continue;
    if (filter && filter != t.hwnd && !IsChild(filter, t.hwnd)) continue;
    out = MSG{t.hwnd, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc), static_cast<uint32_t>(now), s.cursor};
    if (remove) t.due = now + t.elapse;
    return true;
  }
  return false;
}

uint64_t NextTimerDueLocked(platform::ThreadId self) {
  uint64_t next = UINT64_MAX;
  for (const Timer& t : TheState().timers) {
    if (t.thread == self) next = std::min(next, t.due);
  }
  return next;
}

void UpdateThreadKeysLocked(const MSG& msg) {
  State& s = TheState();
  KeyStates& keys = s.threadKeys[platform::CurrentThreadId()];
  auto vk = static_cast<uint8_t>(msg.wParam);
  bool down = msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN;
  bool up = msg.message == WM_KEYUP || msg.message == WM_SYSKEYUP;
  if (!down && !up) return;
  auto set = [&](uint8_t k) {
    if (down) {
      if (!(keys.keys[k] & 0x80)) keys.keys[k] ^= 0x01;  // a new press toggles
      keys.keys[k] |= 0x80;
    } else {
      keys.keys[k] &= static_cast<uint8_t>(~0x80);
    }
  };
  set(vk);
  if (vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU) {
    // The left and right keys follow the generic one.
    set(static_cast<uint8_t>(vk == VK_SHIFT ? VK_LSHIFT : vk == VK_CONTROL ? VK_LCONTROL : VK_LMENU));
  }
}

// Runs the WH_GETMESSAGE hooks of the calling thread on a retrieved message.
void CallGetMessageHooks(MSG& msg, bool removed);

bool Retrieve(MSG& out, HWND filter, UINT first, UINT last, bool remove, bool wait) {
  platform::ThreadId self = platform::CurrentThreadId();
  for (;;) {
    platform::DeliverSentCalls();
    uint32_t status = platform::TakeInboxStatus();
    (void)status;
    auto match = [&](const platform::Message& m) { return MatchesFilter(m, filter, first, last, self); };
    platform::Message m;
    bool found = false;
    if (platform::TakeInboxMessage(platform::InboxQueue::kPosted, m, remove, match)) {
      out = ToMsg(m);
      found = true;
    } else if (platform::TakeInboxMessage(platform::InboxQueue::kInput, m, remove, match)) {
      out = ToMsg(m);
      found = true;
    }
    uint64_t waitMs = platform::kInfinite;
    if (!found) detail::BlinkCaretIfDue(CurrentClock().NowMs());
    if (!found) {
      auto lock = LockState();
      State& s = TheState();
      if (InRange(WM_PAINT, first, last)) {
        if (HWND h = FindPaintLocked(s.topLevels, self, static_cast<int32_t>(filter) == -1 ? 0 : filter)) {
          out = MSG{h, WM_PAINT, 0, 0, GetTickCount(), s.cursor};
          found = true;
        }
      }
      uint64_t now = CurrentClock().NowMs();
      if (!found && InRange(WM_TIMER, first, last)) found = TakeTimerLocked(out, self, filter, remove, now);
      if (!found && CurrentClock().Runs()) {
        uint64_t due = std::min(NextTimerDueLocked(self), detail::CaretBlinkDue());
        if (due != UINT64_MAX) waitMs = due > now ? std::min<uint64_t>(due - now, 0xFFFFFFFE) : 0;
      }
    }
    if (found) {
      auto lock = LockState();
      if (remove) {
        if (IsKeyMessage(out.message)) UpdateThreadKeysLocked(out);
        TheState().lastMessage[self] = out;
      }
      lock.unlock();
      CallGetMessageHooks(out, remove);
      return true;
    }
    // An idle queue plays the input script's next step, which may make new messages.
    if (detail::PlayInputScript(waitMs)) continue;
    if (!wait) return false;
    platform::WaitForInbox({}, static_cast<uint32_t>(waitMs),
                           platform::kInboxPosted | platform::kInboxInput | platform::kInboxSent | platform::kInboxWoken);
  }
}

std::vector<std::shared_ptr<Hook>> ThreadHooks(int kind) {
  auto lock = LockState();
  std::vector<std::shared_ptr<Hook>> out;
  platform::ThreadId self = platform::CurrentThreadId();
  State& s = TheState();
  for (auto it = s.hooks.rbegin(); it != s.hooks.rend(); ++it) {
    auto h = std::static_pointer_cast<Hook>(s.handles.Share(*it, Kind::kHook));
    if (h && h->kind == kind && h->thread == self) out.push_back(h);
  }
  return out;
}

void CallGetMessageHooks(MSG& msg, bool removed) {
  auto hooks = ThreadHooks(WH_GETMESSAGE);
  if (!hooks.empty()) hooks.front()->proc(HC_ACTION, removed ? PM_REMOVE : PM_NOREMOVE, reinterpret_cast<LPARAM>(&msg));
}

}  // namespace

namespace detail {

void ReportToSpy(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, bool sent) {
  std::shared_ptr<std::function<void(const SpyRecord&)>> spy;
  {
    std::lock_guard lock(spyMutex);
    spy = theSpy;
  }
  if (!spy) return;
  SpyRecord r;
  r.hwnd = hwnd;
  r.message = message;
  r.wParam = wParam;
  r.lParam = lParam;
  r.sent = sent;
  {
    auto lock = LockState();
    if (Window* w = FindWindowLocked(hwnd)) {
      r.className = w->cls->wc.lpszClassName;
      r.id = w->id;
    }
  }
  (*spy)(r);
}

LRESULT DeliverMessage(HWND hwnd, WNDPROC proc, UINT message, WPARAM wParam, LPARAM lParam, bool sent) {
  if (sent) {
    auto hooks = ThreadHooks(WH_CALLWNDPROC);
    if (!hooks.empty()) {
      CWPSTRUCT cwp{lParam, wParam, message, hwnd};
      hooks.front()->proc(HC_ACTION, 0, reinterpret_cast<LPARAM>(&cwp));
    }
  }
  ReportToSpy(hwnd, message, wParam, lParam, sent);
  return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

void DestroyTimersLocked(HWND hwnd) {
  auto& timers = TheState().timers;
  timers.erase(std::remove_if(timers.begin(), timers.end(), [hwnd](const Timer& t) { return t.hwnd == hwnd; }),
               timers.end());
}

}  // namespace detail

void SetMessageSpy(std::function<void(const SpyRecord&)> spy) {
  std::lock_guard lock(spyMutex);
  theSpy = spy ? std::make_shared<std::function<void(const SpyRecord&)>>(std::move(spy)) : nullptr;
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc;
  platform::ThreadId thread;
  {
    auto lock = LockState();
    Window* w = FindWindowLocked(hwnd);
    if (!w) return 0;
    proc = w->proc;
    thread = w->thread;
  }
  if (thread == platform::CurrentThreadId()) return DeliverMessage(hwnd, proc, message, wParam, lParam, true);
  LRESULT result = 0;
  platform::SendToThread(thread, [&] { result = SendMessage(hwnd, message, wParam, lParam); });
  return result;
}

bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (hwnd == 0) return PostThreadMessage(platform::CurrentThreadId(), message, wParam, lParam);
  platform::ThreadId thread;
  POINT cursor;
  {
    auto lock = LockState();
    Window* w = FindWindowLocked(hwnd);
    if (!w) return false;
    thread = w->thread;
    cursor = TheState().cursor;
  }
  return platform::PostToThread(thread, platform::Message{message, static_cast<uintptr_t>(wParam),
                                                          static_cast<intptr_t>(lParam), hwnd, GetTickCount(), cursor.x,
                                                          cursor.y});
}

bool PostThreadMessage(uint32_t thread, UINT message, WPARAM wParam, LPARAM lParam) {
  POINT cursor;
  {
    auto lock = LockState();
    cursor = TheState().cursor;
  }
  return platform::PostToThread(thread, platform::Message{message, static_cast<uintptr_t>(wParam),
                                                          static_cast<intptr_t>(lParam), 0, GetTickCount(), cursor.x,
                                                          cursor.y});
}

void PostQuitMessage(int exitCode) {
  PostThreadMessage(platform::CurrentThreadId(), WM_QUIT, static_cast<WPARAM>(static_cast<uint32_t>(exitCode)), 0);
}

int GetMessage(MSG& out, HWND filter, UINT first, UINT last) {
  if (filter && static_cast<int32_t>(filter) != -1 && !IsWindow(filter)) return -1;
  Retrieve(out, filter, first, last, true, true);
  return out.message == WM_QUIT ? 0 : 1;
}

bool PeekMessage(MSG& out, HWND filter, UINT first, UINT last, UINT removeFlags) {
  return Retrieve(out, filter, first, last, (removeFlags & PM_REMOVE) != 0, false);
}

LRESULT DispatchMessage(const MSG& msg) {
  if (msg.message == WM_TIMER && msg.lParam != 0) {
    auto proc = reinterpret_cast<TIMERPROC>(msg.lParam);
    // Only a procedure the timer still names is called.
    bool known = false;
    {
      auto lock = LockState();
      for (const Timer& t : TheState().timers) known |= t.hwnd == msg.hwnd && t.id == msg.wParam && t.proc == proc;
    }
    if (known) proc(msg.hwnd, WM_TIMER, msg.wParam, GetTickCount());
    return 0;
  }
  WNDPROC proc;
  {
    auto lock = LockState();
    Window* w = FindWindowLocked(msg.hwnd);
    if (!w || w->thread != platform::CurrentThreadId()) return 0;
    proc = w->proc;
  }
  LRESULT r = DeliverMessage(msg.hwnd, proc, msg.message, msg.wParam, msg.lParam, false);
  if (msg.message == WM_PAINT) {
    // A window procedure that did not paint would be asked again at once: its update region
    // is dropped, as the platform does.
    auto lock = LockState();
    if (Window* w = FindWindowLocked(msg.hwnd)) {
      w->internalPaint = false;
      w->frameDirty = false;
      if (w->update) {
        cairo_region_destroy(w->update);
        w->update = nullptr;
      }
      w->erase = false;
    }
  }
  return r;
}

LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

bool InSendMessage() { return platform::InSentCall(); }

uint32_t GetQueueStatus(UINT flags) {
  platform::ThreadId self = platform::CurrentThreadId();
  uint32_t qs = 0;
  platform::Message m;
  auto any = [](const platform::Message&) { return true; };
  auto keys = [](const platform::Message& msg) { return IsKeyMessage(msg.message); };
  auto moves = [](const platform::Message& msg) { return msg.message == WM_MOUSEMOVE; };
  auto buttons = [](const platform::Message& msg) {
    return msg.message > WM_MOUSEMOVE && msg.message <= WM_MOUSELAST;
  };
  if (platform::TakeInboxMessage(platform::InboxQueue::kPosted, m, false, any)) qs |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
  if (platform::TakeInboxMessage(platform::InboxQueue::kInput, m, false, keys)) qs |= QS_KEY;
  if (platform::TakeInboxMessage(platform::InboxQueue::kInput, m, false, moves)) qs |= QS_MOUSEMOVE;
  if (platform::TakeInboxMessage(platform::InboxQueue::kInput, m, false, buttons)) qs |= QS_MOUSEBUTTON;
  {
    auto lock = LockState();
    if (FindPaintLocked(TheState().topLevels, self, 0)) qs |= QS_PAINT;
    if (NextTimerDueLocked(self) <= CurrentClock().NowMs()) qs |= QS_TIMER;
  }
  qs &= flags;
  return (qs << 16) | qs;
}

uint32_t MsgWaitForMultipleObjects(uint32_t count, void* const* events, bool waitAll, uint32_t timeoutMs, UINT wakeMask) {
  std::vector<platform::Waitable*> objects;
  for (uint32_t i = 0; i < count; ++i) objects.push_back(static_cast<platform::Waitable*>(events[i]));
  uint32_t inboxMask = platform::kInboxWoken;
  if (wakeMask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) inboxMask |= platform::kInboxPosted;
  if (wakeMask & QS_INPUT) inboxMask |= platform::kInboxInput;
  if (wakeMask & QS_SENDMESSAGE) inboxMask |= platform::kInboxSent;
  // What is there already answers at once.
  if (GetQueueStatus(wakeMask) & 0xFFFF) return platform::kWaitObject0 + count;
  return platform::WaitForInbox(objects, timeoutMs, inboxMask);
}

uint32_t GetMessageTime() {
  auto lock = LockState();
  return TheState().lastMessage[platform::CurrentThreadId()].time;
}

POINT GetMessagePos() {
  auto lock = LockState();
  return TheState().lastMessage[platform::CurrentThreadId()].pt;
}

UINT RegisterWindowMessage(const std::string& name) {
  if (name.empty()) return 0;
  return GlobalAddAtom("#message:" + name);
}

HHOOK SetWindowsHookEx(int kind, HOOKPROC proc, uint32_t thread) {
  if (!proc || (kind != WH_GETMESSAGE && kind != WH_CALLWNDPROC)) return 0;
  auto hook = std::make_shared<Hook>();
  hook->kind = kind;
  hook->proc = proc;
  hook->thread = thread ? thread : platform::CurrentThreadId();
  auto lock = LockState();
  HHOOK h = TheState().handles.Add(Kind::kHook, hook);
  if (h) TheState().hooks.push_back(h);
  return h;
}

bool UnhookWindowsHookEx(HHOOK hook) {
  auto lock = LockState();
  State& s = TheState();
  if (!s.handles.Remove(hook, Kind::kHook)) return false;
  s.hooks.erase(std::remove(s.hooks.begin(), s.hooks.end(), hook), s.hooks.end());
  return true;
}

LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<Hook> next;
  {
    auto lock = LockState();
    State& s = TheState();
    auto self = std::static_pointer_cast<Hook>(s.handles.Share(hook, Kind::kHook));
    if (!self) return 0;
    auto at = std::find(s.hooks.begin(), s.hooks.end(), hook);
    // The chain runs from the newest hook to the oldest.
    while (at != s.hooks.begin()) {
      --at;
      auto h = std::static_pointer_cast<Hook>(s.handles.Share(*at, Kind::kHook));
      if (h && h->kind == self->kind && h->thread == self->thread) {
        next = h;
        break;
      }
    }
  }
  return next ? next->proc(code, wParam, lParam) : 0;
}

uint64_t SetTimer(HWND hwnd, uint64_t id, UINT elapseMs, TIMERPROC proc) {
  auto lock = LockState();
  State& s = TheState();
  platform::ThreadId thread = platform::CurrentThreadId();
  if (hwnd) {
    Window* w = FindWindowLocked(hwnd);
    if (!w) return 0;
    thread = w->thread;
  } else {
    id = s.nextTimerId++;
  }
  elapseMs = std::clamp<UINT>(elapseMs, 10, 0x7FFFFFFF);  // the platform's bounds
  uint64_t due = CurrentClock().NowMs() + elapseMs;
  for (Timer& t : s.timers) {
    if (t.hwnd == hwnd && t.id == id && hwnd) {
      t.elapse = elapseMs, t.proc = proc, t.due = due;
      MarkThreadLocked(thread);
      return id;
    }
  }
  s.timers.push_back(Timer{hwnd, id, elapseMs, proc, due, thread});
  MarkThreadLocked(thread);
  return hwnd ? (id ? id : 1) : id;
}

bool KillTimer(HWND hwnd, uint64_t id) {
  auto lock = LockState();
  auto& timers = TheState().timers;
  auto it = std::find_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (it == timers.end()) return false;
  timers.erase(it);
  platform::DropInboxMessages([&](const platform::Message& m) {
    return m.message == WM_TIMER && m.window == hwnd && m.wParam == id;
  });
  return true;
}

}  // namespace zep::window
