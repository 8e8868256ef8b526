#pragma once
// The layer's clock: message times, timers and double clicks read it. Tests install a manual
// clock and move it; a move wakes every thread that has a timer.
#include <atomic>
#include <cstdint>

namespace zep::window {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint64_t NowMs() const = 0;
  // True when time passes by itself, so a wait for a timer may end by time alone.
  virtual bool Runs() const = 0;
};

// Milliseconds of the monotonic clock.
class SteadyClock final : public Clock {
 public:
  uint64_t NowMs() const override;
  bool Runs() const override { return true; }
};

// A clock that moves only when told to.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(uint64_t startMs = 1000) : now_(startMs) {}
  uint64_t NowMs() const override { return now_.load(); }
  bool Runs() const override { return false; }
  void Advance(uint64_t ms);

 private:
  std::atomic<uint64_t> now_;
};

// Installs a clock (null: the steady clock again); the caller keeps it alive while installed.
void SetClock(Clock* clock);
Clock& CurrentClock();
// Milliseconds of the layer's clock, truncated to 32 bits (message times, GetTickCount).
uint32_t GetTickCount();

}  // namespace zep::window
