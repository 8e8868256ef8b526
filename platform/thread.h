#pragma once
// Threads with names and message queues, events, and waits on several objects that also wake
// on a posted message: the thread services the engine and its hosts are written against.
//
// All waitable state lives behind one process-wide lock and condition variable. Waits are
// rare (start-up hand-shakes, message pumps with long time-outs), so one lock keeps the rules
// simple: a wait sees every change to any object it waits on.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace zep::platform {

using ThreadId = uint32_t;

// Message numbers the system uses across threads.
inline constexpr uint32_t WM_CLOSE = 0x0010;
inline constexpr uint32_t WM_QUIT = 0x0012;
inline constexpr uint32_t WM_USER = 0x0400;
inline constexpr uint32_t WM_APP = 0x8000;

struct Message {
  uint32_t message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  // What the window layer adds: the window the message is for, the time it was made and the
  // cursor position then (screen coordinates).
  uint32_t window = 0;
  uint32_t time = 0;
  int32_t x = 0;
  int32_t y = 0;
};

// A thread's inbox holds two queues: posted messages, which are retrieved first, and input
// (keys and mouse). Beside them lie the calls that other threads send (they run inside the
// receiver's message retrieval and waits) and a wake flag for whatever the thread must look at
// that no queue holds (a window to paint, a timer that came due).
enum class InboxQueue { kPosted, kInput };
inline constexpr uint32_t kInboxPosted = 0x1;
inline constexpr uint32_t kInboxInput = 0x2;
inline constexpr uint32_t kInboxSent = 0x4;
inline constexpr uint32_t kInboxWoken = 0x8;

// Results of the waits.
inline constexpr uint32_t kWaitObject0 = 0;
inline constexpr uint32_t kWaitAbandoned0 = 0x80;
inline constexpr uint32_t kWaitTimeout = 258;
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFF;
inline constexpr uint32_t kInfinite = 0xFFFFFFFF;

// The calling thread's id; every thread that asks gets one, and with it a message queue.
ThreadId CurrentThreadId();

// Names the calling thread for debuggers and /proc (at most 15 characters are kept).
void SetCurrentThreadName(const std::string& name);

// Appends a message to the queue of the thread with that id; false when no such thread lives.
bool PostThreadMessage(ThreadId thread, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Appends a message to one queue of a thread's inbox; false when no such thread lives.
bool PostToThread(ThreadId thread, const Message& message, InboxQueue queue = InboxQueue::kPosted);

// Takes (or looks at) the first message of one of the calling thread's queues that match
// accepts; the others stay in their order.
bool TakeInboxMessage(InboxQueue queue, Message& out, bool remove, const std::function<bool(const Message&)>& match);

// Removes every message of the calling thread's queues that match accepts.
void DropInboxMessages(const std::function<bool(const Message&)>& match);

// Runs call on the thread target inside its message retrieval or waits and returns when it
// has run; while it waits the caller runs the calls sent to it, so two threads that send to
// each other do not lock. A call to the calling thread itself runs at once. False when target
// does not live (or ends before it ran the call).
bool SendToThread(ThreadId target, std::function<void()> call);

// Runs the calls sent to the calling thread; true when there was one.
bool DeliverSentCalls();

// True when the calling thread runs a call that another thread sent and waits for.
bool InSentCall();

// Sets the wake flag of a thread, so that its wait returns (no-op for a thread that is gone).
void WakeThread(ThreadId thread);

// The kInbox* bits of what the calling thread's inbox holds now; takes the wake flag.
uint32_t TakeInboxStatus();

// Posts WM_QUIT with the exit code to the calling thread's own queue.
void PostQuitMessage(int exitCode);

// Takes (or, without remove, looks at) the oldest posted message of the calling thread's
// queue, after running the calls sent to it.
bool PeekMessage(Message& out, bool remove);
// The same for the oldest message whose number lies in first..last; messages before it stay.
bool PeekMessage(Message& out, bool remove, uint32_t first, uint32_t last);

// Waits for a message; false when it is WM_QUIT (the message is still stored in out).
bool GetMessage(Message& out);

// Something a thread can wait for.
class Waitable {
 public:
  virtual ~Waitable() = default;

 protected:
  friend class WaitHub;
  // Both are called with the hub's lock held.
  virtual bool IsSignalled() const = 0;
  virtual void Consume() {}  // an auto-reset event clears itself when a wait takes it
};

class Event final : public Waitable {
 public:
  Event(bool manualReset, bool initiallySignalled);
  void Set();
  void Reset();

 private:
  bool IsSignalled() const override { return signalled_; }
  void Consume() override {
    if (!manualReset_) signalled_ = false;
  }
  const bool manualReset_;
  bool signalled_;
};

// A thread whose handle is signalled once its procedure has returned.
class Thread final : public Waitable {
 public:
  using Procedure = std::function<int()>;

  // Starts the thread; when suspended it waits for Resume before running the procedure.
  static std::unique_ptr<Thread> Create(Procedure procedure, bool suspended);
  ~Thread() override;  // joins the thread

  void Resume();
  ThreadId Id() const { return id_; }
  bool HasEnded() const;
  // The procedure's result; false while the thread runs.
  bool GetExitCode(int& code) const;
  void Join();

 private:
  Thread() = default;
  bool IsSignalled() const override { return ended_; }
  struct Start;
  std::unique_ptr<Start> start_;
  ThreadId id_ = 0;
  bool resumed_ = false;
  bool cancelled_ = false;
  bool ended_ = false;
  int exitCode_ = 0;
};

// Waits until one of the objects is signalled (result kWaitObject0 + index of the first one)
// or the time-out passes (kWaitTimeout). Timeout in milliseconds or kInfinite.
uint32_t WaitForMultipleObjects(std::span<Waitable* const> objects, uint32_t timeoutMs);
uint32_t WaitForSingleObject(Waitable& object, uint32_t timeoutMs);

// As WaitForMultipleObjects, but also wakes when the calling thread's queue holds a message:
// the result is then kWaitObject0 + objects.size().
uint32_t MsgWaitForMultipleObjects(std::span<Waitable* const> objects, uint32_t timeoutMs);

// Waits until one of the objects is signalled (kWaitObject0 + index), or the calling thread's
// inbox holds something that mask names (kWaitObject0 + objects.size()), or the time-out
// passes.
uint32_t WaitForInbox(std::span<Waitable* const> objects, uint32_t timeoutMs, uint32_t mask);

// Sleeps the calling thread.
void SleepMs(uint32_t ms);

// Milliseconds of a monotonic clock, truncated to 32 bits.
uint32_t TickCount();

}  // namespace zep::platform
