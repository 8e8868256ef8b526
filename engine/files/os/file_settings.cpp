/*
 * Keeps one settings object per process and derives the clamped process count and the lock base
 * from its current values at each call.
 */
#include "engine/files/os/file_settings.h"

namespace zep::engine {

FileSettings& TheFileSettings() {
  static FileSettings settings;
  return settings;
}

uint32_t FileProcessCount() {
  uint32_t n = TheFileSettings().fileProcessCount;
  if (n < kMinFileProcessCount) return kMinFileProcessCount;
  if (n > kMaxFileProcessCount) return kMaxFileProcessCount;
  return n;
}

uint64_t LockBaseOf(uint64_t lockLimit) {
  // With the default count of 1024 the span is 5121, so a limit of 2147483646 gives base
  // 2147478525.
  uint64_t span = 5ull * FileProcessCount() + 1;
  // The comparison keeps the unsigned subtraction from wrapping to a huge base.
  return lockLimit > span ? lockLimit - span : 0;
}

}  // namespace zep::engine
