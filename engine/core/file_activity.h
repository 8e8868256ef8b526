#pragma once
// File-activity records for an outside monitor: the file layer reports each locked or unlocked
// byte range and each block read or written through this hook, which the instrumentation
// installs when a monitor socket is open. `options` selects the record kinds (0: records off).
#include <cstddef>
#include <cstdint>

namespace zep::engine {

// Record kinds.
inline constexpr uint16_t kActivityLocked = 33;
inline constexpr uint16_t kActivityUnlocked = 34;
inline constexpr uint16_t kActivityLockedFlagged = 35;  // a lock request carrying the layer's flag 8
inline constexpr uint16_t kActivityUnlockedFlagged = 36;
inline constexpr uint16_t kActivityBlockWritten = 37;
inline constexpr uint16_t kActivityBlocksWritten = 38;  // several consecutive blocks at once
inline constexpr uint16_t kActivityBlockRead = 39;

// Option bits.
inline constexpr uint32_t kActivityLocks = 0x1;
inline constexpr uint32_t kActivityFlaggedLocks = 0x2;
inline constexpr uint32_t kActivityReads = 0x4;
inline constexpr uint32_t kActivityWrites = 0x8;

struct FileActivity {
  uint16_t kind = 0;
  const char* path = nullptr;  // the file's path name (null or empty: no name)
  size_t path_length = 0;
  uint16_t indexed_state = 0;  // an indexed file's identifiers of its state, else 0
  uint32_t indexed_keys = 0;
  uint32_t length = 0;  // of the range or block
  uint64_t offset = 0;
};

struct FileActivityHook {
  uint32_t options = 0;
  bool (*write)(const FileActivity& activity) = nullptr;
};

inline FileActivityHook& TheFileActivityHook() {
  static FileActivityHook hook;
  return hook;
}

// Whether records of the option bit are wanted.
inline bool FileActivityWanted(uint32_t bit) {
  const FileActivityHook& h = TheFileActivityHook();
  return (h.options & bit) != 0 && h.write != nullptr;
}

inline void ReportFileActivity(const FileActivity& activity) {
  const FileActivityHook& h = TheFileActivityHook();
  if (h.write != nullptr) h.write(activity);
}

}  // namespace zep::engine
