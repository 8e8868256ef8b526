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

// A call sent to a thread, waited for by its sender.
struct SentCall {
  std::function<void()> call;
  bool done = false;
  bool abandoned = false;  // the receiver ended before running it
};

// A thread's inbox: its two message queues, the calls sent to it and its wake flag.
struct Inbox {
  std::deque<Message> posted;
  std::deque<Message> input;
  std::deque<std::shared_ptr<SentCall>> sent;
  bool woken = false;

  std::deque<Message>& Queue(InboxQueue q) { return q == InboxQueue::kPosted ? posted : input; }
  uint32_t Status() const {
    return (posted.empty() ? 0 : kInboxPosted) | (input.empty() ? 0 : kInboxInput) | (sent.empty() ? 0 : kInboxSent) |
           (woken ? kInboxWoken : 0);
  }
};

// A thread inside a wait on objects: woken only by what it waits for, so that one event set
// or one message posted does not wake every waiting thread of the process.
struct ObjectWaiter {
  std::condition_variable cv;
  std::span<Waitable* const> objects;
  ThreadId thread = 0;
  uint32_t inboxMask = 0;  // the inbox changes that end the wait
};

// The one lock behind every waitable object and message queue. Waits on objects have a
// condition variable each; the shared one serves the other waits (a message, a sent call, a
// thread's start).
class WaitHub {
 public:
  static WaitHub& Get() {
    static WaitHub hub;
    return hub;
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::unordered_map<ThreadId, Inbox> queues;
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
  // With the lock held: wakes the thread's waits that a change of its inbox can end.
  void WakeInboxWaiters(ThreadId thread) {
    for (ObjectWaiter* w : waiters) {
      if (w->thread == thread && w->inboxMask != 0) w->cv.notify_one();
    }
  }
};

namespace {

struct ThreadRegistration {
  ThreadId id = 0;
  int sentDepth = 0;  // calls from other threads this thread is running now
  ~ThreadRegistration() {
    if (id == 0) return;
    WaitHub& hub = WaitHub::Get();
    {
      std::lock_guard lock(hub.mutex);
      auto it = hub.queues.find(id);
      if (it != hub.queues.end()) {
        for (auto& call : it->second.sent) call->abandoned = true;
        hub.queues.erase(it);
      }
    }
    hub.changed.notify_all();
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

Inbox& OwnInboxLocked(WaitHub& hub) { return hub.queues[RegisterLocked(hub)]; }

uint32_t InboxStatusLocked(WaitHub& hub) {
  auto it = hub.queues.find(tlsThread.id);
  return it == hub.queues.end() ? 0 : it->second.Status();
}

// Runs the calls sent to the calling thread, taking the hub's lock for each step; the lock is
// held on entry and on return.
bool DeliverSentLocked(std::unique_lock<std::mutex>& lock) {
  WaitHub& hub = WaitHub::Get();
  bool any = false;
  for (;;) {
    Inbox& inbox = OwnInboxLocked(hub);
    if (inbox.sent.empty()) return any;
    std::shared_ptr<SentCall> call = inbox.sent.front();
    inbox.sent.pop_front();
    lock.unlock();
    ++tlsThread.sentDepth;
    call->call();
    --tlsThread.sentDepth;
    lock.lock();
    call->done = true;
    hub.changed.notify_all();
    any = true;
  }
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

uint32_t WaitObjects(std::span<Waitable* const> objects, uint32_t timeoutMs, uint32_t inboxMask) {
  WaitHub& hub = WaitHub::Get();
  std::unique_lock lock(hub.mutex);
  ObjectWaiter waiter;
  waiter.objects = objects;
  waiter.thread = RegisterLocked(hub);
  waiter.inboxMask = inboxMask;
  uint32_t result = kWaitTimeout;
  auto ready = [&] {
    for (size_t i = 0; i < objects.size(); ++i) {
      if (WaitHub::Signalled(*objects[i])) {
        WaitHub::Consume(*objects[i]);
        result = kWaitObject0 + static_cast<uint32_t>(i);
        return true;
      }
    }
    if ((InboxStatusLocked(hub) & inboxMask) != 0) {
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

bool PostToThread(ThreadId thread, const Message& message, InboxQueue queue) {
  WaitHub& hub = WaitHub::Get();
  {
    std::lock_guard lock(hub.mutex);
    auto it = hub.queues.find(thread);
    if (it == hub.queues.end()) return false;
    it->second.Queue(queue).push_back(message);
    hub.WakeInboxWaiters(thread);
  }
  hub.changed.notify_all();
  return true;
}

bool PostThreadMessage(ThreadId thread, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  return PostToThread(thread, Message{message, wParam, lParam});
}

void PostQuitMessage(int exitCode) {
  PostThreadMessage(CurrentThreadId(), WM_QUIT, static_cast<uintptr_t>(exitCode), 0);
}

bool TakeInboxMessage(InboxQueue queue, Message& out, bool remove, const std::function<bool(const Message&)>& match) {
  WaitHub& hub = WaitHub::Get();
  std::lock_guard lock(hub.mutex);
  auto& q = OwnInboxLocked(hub).Queue(queue);
  for (auto it = q.begin(); it != q.end(); ++it) {
    if (!match(*it)) continue;
    out = *it;
    if (remove) q.erase(it);
    return true;
  }
  return false;
}

void DropInboxMessages(const std::function<bool(const Message&)>& match) {
  WaitHub& hub = WaitHub::Get();
  std::lock_guard lock(hub.mutex);
  Inbox& inbox = OwnInboxLocked(hub);
  for (auto* q : {&inbox.posted, &inbox.input}) std::erase_if(*q, match);
}

bool PeekMessage(Message& out, bool remove) { return PeekMessage(out, remove, 0, 0xFFFFFFFF); }

bool PeekMessage(Message& out, bool remove, uint32_t first, uint32_t last) {
  DeliverSentCalls();
  return TakeInboxMessage(InboxQueue::kPosted, out, remove,
                          [&](const Message& m) { return m.message >= first && m.message <= last; });
}

bool GetMessage(Message& out) {
  WaitHub& hub = WaitHub::Get();
  std::unique_lock lock(hub.mutex);
  for (;;) {
    DeliverSentLocked(lock);
    auto& queue = OwnInboxLocked(hub).posted;
    if (!queue.empty()) {
      out = queue.front();
      queue.pop_front();
      return out.message != WM_QUIT;
    }
    hub.changed.wait(lock, [&] { return (InboxStatusLocked(hub) & (kInboxPosted | kInboxSent)) != 0; });
  }
}

bool SendToThread(ThreadId target, std::function<void()> call) {
  WaitHub& hub = WaitHub::Get();
  std::unique_lock lock(hub.mutex);
  if (target == RegisterLocked(hub)) {
    lock.unlock();
    call();
    return true;
  }
  auto it = hub.queues.find(target);
  if (it == hub.queues.end()) return false;
  auto sent = std::make_shared<SentCall>();
  sent->call = std::move(call);
  it->second.sent.push_back(sent);
  hub.WakeInboxWaiters(target);
  hub.changed.notify_all();
  for (;;) {
    hub.changed.wait(lock, [&] { return sent->done || sent->abandoned || !OwnInboxLocked(hub).sent.empty(); });
    if (sent->done) return true;
    if (sent->abandoned) return false;
    DeliverSentLocked(lock);
  }
}

bool DeliverSentCalls() {
  std::unique_lock lock(WaitHub::Get().mutex);
  return DeliverSentLocked(lock);
}

bool InSentCall() { return tlsThread.sentDepth > 0; }

void WakeThread(ThreadId thread) {
  WaitHub& hub = WaitHub::Get();
  {
    std::lock_guard lock(hub.mutex);
    auto it = hub.queues.find(thread);
    if (it == hub.queues.end()) return;
    it->second.woken = true;
    hub.WakeInboxWaiters(thread);
  }
  hub.changed.notify_all();
}

uint32_t TakeInboxStatus() {
  WaitHub& hub = WaitHub::Get();
  std::lock_guard lock(hub.mutex);
  Inbox& inbox = OwnInboxLocked(hub);
  uint32_t status = inbox.Status();
  inbox.woken = false;
  return status;
}

uint32_t WaitForInbox(std::span<Waitable* const> objects, uint32_t timeoutMs, uint32_t mask) {
  return WaitObjects(objects, timeoutMs, mask);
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
  return WaitObjects(objects, timeoutMs, 0);
}

uint32_t WaitForSingleObject(Waitable& object, uint32_t timeoutMs) {
  Waitable* one[] = {&object};
  return WaitObjects(one, timeoutMs, 0);
}

uint32_t MsgWaitForMultipleObjects(std::span<Waitable* const> objects, uint32_t timeoutMs) {
  return WaitObjects(objects, timeoutMs, kInboxPosted | kInboxInput | kInboxSent);
}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

uint32_t TickCount() {
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace zep::platform
