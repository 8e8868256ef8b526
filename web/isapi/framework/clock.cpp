/*
 * Reads the system's monotonic and wall clocks, cutting both down to whole milliseconds through
 * one conversion, and serves them from a single stateless object created on first use.
 */
#include "web/isapi/framework/clock.h"

#include <time.h>

namespace zep::web {
namespace {

int64_t ReadMs(clockid_t id) {
  timespec now{};
  ::clock_gettime(id, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

class System final : public Clock {
 public:
  int64_t MonotonicMs() override { return ReadMs(CLOCK_MONOTONIC); }
  int64_t WallMs() override { return ReadMs(CLOCK_REALTIME); }
};

}  // namespace

Clock& SystemClock() {
  static System clock;
  return clock;
}

}  // namespace zep::web
