#include "platform/thread.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace zep::platform {

// A thread inside a wait on objects: woken only by what it waits for, so that one event set
// or one message posted does not wake every waiting thread of the process.
struct ObjectWaiter {
  std::condition_variable cv;
  std::span<Waitable* const> objects;
  ThreadId thread = 0;
  bool onMessage = false;
};

// The one lock behind every waitable object and message queue. Waits on objects have a
// condition variable each; the shared one serves the other waits (a message, a thread's
// start).
class WaitHub {
 public:
  static WaitHub& Get() {
    static WaitHub hub;
    return hub;
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::unordered_map<ThreadId, std::deque<Message>> queues;
  std::vector<ObjectWaiter*> waiters;
  ThreadId nextId = 1;

  static bool Signalled(const Waitable& w) { return w.IsSignalled(); }
  static void Consume(Waitable& w) { w.Consume(); }

  // With the lock held: wakes the waits that the object's signal can end.
  void WakeWaitersOf(const Waitable* object) {
    for (ObjectWaiter* w : waiters) {
      if (std::find(w->objects.begin(), w->objects.end(), object) != w->objects.end()) w->cv.notify_one();
    }
  }
  // With the lock held: wakes the thread's waits that a message ends.
  void WakeMessageWaiters(ThreadId thread) {
    for (ObjectWaiter* w : waiters) {
      if (w->thread == thread && w->onMessage) w->cv.notify_one();
    }
  }
};

namespace {

struct ThreadRegistration {
  ThreadId id = 0;
  ~ThreadRegistration() {
    if (id == 0) return;
    WaitHub& hub = WaitHub::Get();
    std::lock_guard lock(hub.mutex);
    hub.queues.erase(id);
  }
};

thread_local ThreadRegistration tlsThread;

ThreadId RegisterLocked(WaitHub& hub) {
  if (tlsThread.id == 0) {
    tlsThread.id = hub.nextId++;
    hub.queues[tlsThread.id];
  }
  return tlsThread.id;
}

bool HasMessageLocked(WaitHub& hub) {
  auto it = hub.queues.find(tlsThread.id);
  return it != hub.queues.end() && !it->second.empty();
}

// Waits with the hub's lock held on the condition variable until ready() holds or the
// time-out passes.
template <typename Ready>
bool WaitLocked(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t timeoutMs, Ready ready) {
  if (timeoutMs == kInfinite) {
    cv.wait(lock, ready);
    return true;
  }
  return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
}

uint32_t WaitObjects(std::span<Waitable* const> objects, uint32_t timeoutMs, bool wakeOnMessage) {
  WaitHub& hub = WaitHub::Get();
  std::unique_lock lock(hub.mutex);
  ObjectWaiter waiter;
  waiter.objects = objects;
  waiter.thread = RegisterLocked(hub);
  waiter.onMessage = wakeOnMessage;
  uint32_t result = kWaitTimeout;
  auto ready = [&] {
    for (size_t i = 0; i < objects.size(); ++i) {
      if (WaitHub::Signalled(*objects[i])) {
        WaitHub::Consume(*objects[i]);
        result = kWaitObject0 + static_cast<uint32_t>(i);
        return true;
      }
    }
    if (wakeOnMessage && HasMessageLocked(hub)) {
      result = kWaitObject0 + static_cast<uint32_t>(objects.size());
      return true;
    }
    return false;
  };
  if (!ready()) {
    hub.waiters.push_back(&waiter);
    WaitLocked(waiter.cv, lock, timeoutMs, ready);
    hub.waiters.erase(std::find(hub.waiters.begin(), hub.waiters.end(), &waiter));
  }
  return result;
}

}  // namespace

ThreadId CurrentThreadId() {
  WaitHub& hub = WaitHub::Get();
  std::lock_guard lock(hub.mutex);
  return RegisterLocked(hub);
}

void SetCurrentThreadName(const std::string& name) { pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()); }

bool PostThreadMessage(ThreadId thread, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  WaitHub& hub = WaitHub::Get();
  {
    std::lock_guard lock(hub.mutex);
    auto it = hub.queues.find(thread);
    if (it == hub.queues.end()) return false;
    it->second.push_back(Message{message, wParam, lParam});
    hub.WakeMessageWaiters(thread);
  }
  hub.changed.notify_all();
  return true;
}

void PostQuitMessage(int exitCode) {
  PostThreadMessage(CurrentThreadId(), WM_QUIT, static_cast<uintptr_t>(exitCode), 0);
}

bool PeekMessage(Message& out, bool remove) {
  WaitHub& hub = WaitHub::Get();
  std::lock_guard lock(hub.mutex);
  auto& queue = hub.queues[RegisterLocked(hub)];
  if (queue.empty()) return false;
  out = queue.front();
  if (remove) queue.pop_front();
  return true;
}

bool PeekMessage(Message& out, bool remove, uint32_t first, uint32_t last) {
  WaitHub& hub = WaitHub::Get();
  std::lock_guard lock(hub.mutex);
  auto& queue = hub.queues[RegisterLocked(hub)];
  for (auto it = queue.begin(); it != queue.end(); ++it) {
    if (it->message < first || it->message > last) continue;
    out = *it;
    if (remove) queue.erase(it);
    return true;
  }
  return false;
}

bool GetMessage(Message& out) {
  WaitHub& hub = WaitHub::Get();
  std::unique_lock lock(hub.mutex);
  auto& queue = hub.queues[RegisterLocked(hub)];
  hub.changed.wait(lock, [&] { return !queue.empty(); });
  out = queue.front();
  queue.pop_front();
  return out.message != WM_QUIT;
}

Event::Event(bool manualReset, bool initiallySignalled) : manualReset_(manualReset), signalled_(initiallySignalled) {}

void Event::Set() {
  WaitHub& hub = WaitHub::Get();
  std::lock_guard lock(hub.mutex);
  signalled_ = true;
  hub.WakeWaitersOf(this);
}

void Event::Reset() {
  std::lock_guard lock(WaitHub::Get().mutex);
  signalled_ = false;
}

struct Thread::Start {
  std::thread thread;
};

std::unique_ptr<Thread> Thread::Create(Procedure procedure, bool suspended) {
  std::unique_ptr<Thread> self(new Thread());
  self->start_ = std::make_unique<Start>();
  self->resumed_ = !suspended;
  Thread* raw = self.get();
  WaitHub& hub = WaitHub::Get();
  // The id is known before Create returns, so messages can be posted to a suspended thread.
  std::unique_lock lock(hub.mutex);
  raw->id_ = hub.nextId++;
  hub.queues[raw->id_];
  ThreadId id = raw->id_;
  lock.unlock();
  raw->start_->thread = std::thread([raw, id, procedure = std::move(procedure)] {
    WaitHub& h = WaitHub::Get();
    {
      std::unique_lock l(h.mutex);
      tlsThread.id = id;
      h.changed.wait(l, [raw] { return raw->resumed_ || raw->cancelled_; });
    }
    int code = raw->resumed_ ? procedure() : 0;
    {
      std::lock_guard l(h.mutex);
      raw->exitCode_ = code;
      raw->ended_ = true;
      h.WakeWaitersOf(raw);
    }
    h.changed.notify_all();
  });
  return self;
}

Thread::~Thread() { Join(); }

void Thread::Resume() {
  WaitHub& hub = WaitHub::Get();
  {
    std::lock_guard lock(hub.mutex);
    resumed_ = true;
  }
  hub.changed.notify_all();
}

bool Thread::HasEnded() const {
  std::lock_guard lock(WaitHub::Get().mutex);
  return ended_;
}

bool Thread::GetExitCode(int& code) const {
  std::lock_guard lock(WaitHub::Get().mutex);
  if (!ended_) return false;
  code = exitCode_;
  return true;
}

void Thread::Join() {
  if (start_ && start_->thread.joinable()) {
    {
      // A thread that was never resumed ends without running its procedure.
      std::lock_guard lock(WaitHub::Get().mutex);
      if (!resumed_) cancelled_ = true;
    }
    WaitHub::Get().changed.notify_all();
    start_->thread.join();
  }
}

uint32_t WaitForMultipleObjects(std::span<Waitable* const> objects, uint32_t timeoutMs) {
  return WaitObjects(objects, timeoutMs, false);
}

uint32_t WaitForSingleObject(Waitable& object, uint32_t timeoutMs) {
  Waitable* one[] = {&object};
  return WaitObjects(one, timeoutMs, false);
}

uint32_t MsgWaitForMultipleObjects(std::span<Waitable* const> objects, uint32_t timeoutMs) {
  return WaitObjects(objects, timeoutMs, true);
}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

uint32_t TickCount() {
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace zep::platform
