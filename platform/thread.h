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
};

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

// Posts WM_QUIT with the exit code to the calling thread's own queue.
void PostQuitMessage(int exitCode);

// Takes (or, without remove, looks at) the oldest message of the calling thread's queue.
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

// Sleeps the calling thread.
void SleepMs(uint32_t ms);

// Milliseconds of a monotonic clock, truncated to 32 bits.
uint32_t TickCount();

}  // namespace zep::platform
