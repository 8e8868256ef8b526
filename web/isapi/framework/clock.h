#pragma once
// The extension's clock. Elapsed times (session expiry, the sweeper) are measured on the
// monotonic clock, so that a step of the wall clock expires nothing; the wall clock serves
// only the times that are written or reported. Tests install a clock that they move.
#include <atomic>
#include <cstdint>

namespace zep::web {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds on a clock that never steps (any origin).
  virtual int64_t MonotonicMs() = 0;
  // Milliseconds since 1 January 1970 UTC.
  virtual int64_t WallMs() = 0;
};

// The system's clocks.
Clock& SystemClock();

// A clock that moves only when told (for tests).
class ManualClock final : public Clock {
 public:
  ManualClock(int64_t monotonicMs, int64_t wallMs) : monotonic_(monotonicMs), wall_(wallMs) {}
  int64_t MonotonicMs() override { return monotonic_.load(); }
  int64_t WallMs() override { return wall_.load(); }
  // Time passes: both clocks move on.
  void Advance(int64_t ms) {
    monotonic_ += ms;
    wall_ += ms;
  }
  // The wall clock is set (a step); the monotonic clock stays.
  void StepWall(int64_t ms) { wall_ += ms; }

 private:
  std::atomic<int64_t> monotonic_;
  std::atomic<int64_t> wall_;
};

}  // namespace zep::web
