#include "engine/host/truss.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "engine/base/os_services.h"
#include "platform/thread.h"

namespace zep::engine {

namespace {
constexpr uint8_t kTrussUndecided = 0, kTrussOn = 1, kTrussOff = 9;
uint8_t gTrussState = kTrussUndecided;
bool gTrussFileMode = false;
uint32_t gTrussStart = 0;
uint32_t gTrussPrevious = 0;

void WriteMark(const char* text) {
  uint32_t elapsed = TrussClock() - gTrussStart;
  uint32_t step = elapsed - gTrussPrevious;
  char line[101];
  std::snprintf(line, sizeof line, "KV$$Truss$ %4x $ %4ums $ %4ums $ %s", platform::CurrentThreadId(), elapsed, step,
                text);
  if (gTrussFileMode) {
    // The mark becomes the name of a file opened for reading, so that a system-call trace
    // shows it; whether the open succeeds does not matter.
    int fd = open(line, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) close(fd);
  } else {
    std::fprintf(stderr, "%s\n", line);
  }
  gTrussPrevious = elapsed;
}
}  // namespace

uint32_t TrussClock() { return platform::TickCount(); }

void TrussTiming(const char* text) {
  if (gTrussState == kTrussOff) return;
  if (gTrussState == kTrussUndecided) {
    const char* value = nullptr;
    if (OsGetEnv("KV_TRUSS_TIMING", &value) != 0 || value == nullptr) {
      gTrussState = kTrussOff;
      return;
    }
    gTrussState = kTrussOn;
    gTrussFileMode = value[0] == 'F' || value[0] == 'f';
    gTrussStart = TrussClock();
    gTrussPrevious = 0;
  }
  WriteMark(text);
}

}  // namespace zep::engine
