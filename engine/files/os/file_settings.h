#pragma once
// The file-handling settings that the file layers read: lock limits and the process count of
// the lock space, file-name handling and the user mode. The configuration reader writes them;
// every value starts at its default.
#include <cstdint>
#include <vector>

namespace zep::engine {

inline constexpr uint64_t kDefaultFileLockLimit = 2147483646ull;
inline constexpr uint64_t kDefaultLargeFileLockLimit = 68719476734ull;
inline constexpr uint64_t kDefaultLargerFileLockLimit = 549755813886ull;
inline constexpr uint32_t kDefaultFileProcessCount = 1024;
inline constexpr uint32_t kMinFileProcessCount = 8;
inline constexpr uint32_t kMaxFileProcessCount = 16384;

struct FileSettings {
  uint64_t fileLockLimit = kDefaultFileLockLimit;              // FILE-LOCK-LIMIT
  uint64_t largeFileLockLimit = kDefaultLargeFileLockLimit;    // LARGE-FILE-LOCK-LIMIT (64 GB range)
  uint64_t largerFileLockLimit = kDefaultLargerFileLockLimit;  // LARGE-FILE-LOCK-LIMIT (512 GB range)
  uint32_t fileProcessCount = kDefaultFileProcessCount;        // FILE-PROCESS-COUNT (N)
  bool forceUserModeSingle = false;                            // FORCE-USER-MODE=SINGLE
  bool oldDosFileNames = false;                                // ENABLE-OLD-DOS-FILENAME-HANDLING
  bool allowExtendedCharsInFileNames = false;                  // ALLOW-EXTENDED-CHARS-IN-FILENAMES not NO
  uint16_t extendedCharsInFileNames = 0;                       // its value: NO 0, YES 1, ANSI 2, OEM 3
  bool verifyFileIntegrity = false;                            // VERIFY-FILE-INTEGRITY
  uint32_t localMethodDisableMask = 0;                         // DISABLE-LOCAL-ACCESS-METHOD
  uint32_t bufferPoolSize = 0;                                 // BUFFER-POOL-SIZE (0: the pool's default)
  bool expandedPathSearch = false;                             // EXPANDED-PATH-SEARCH
  int resolveLeadingName = 0;                                  // RESOLVE-LEADING-NAME (kResolve* or a character)
  int resolveSubsequentNames = 0;                              // RESOLVE-SUBSEQUENT-NAMES
  uint16_t skipInitialCwdSearch = 0;                           // SKIP-INITIAL-CWD-SEARCH
  bool relativeLargeFileLockLimit = false;                     // RUN-REL-FILES USE-LARGE-FILE-LOCK-LIMIT
  bool sequentialLargeFileLockLimit = false;                   // RUN-SEQ-FILES USE-LARGE-FILE-LOCK-LIMIT
  uint32_t deviceSlewingReserve = 255;                         // DEVICE-SLEWING-RESERVE
  // EXTERNAL-ACCESS-METHOD entries, one after the other: create-files, name length, name,
  // options length, options (lengths and create-files 16 bits big-endian). Sent with the
  // session's establish request.
  std::vector<uint8_t> accessMethodList;
  // Relative-file format selection (0, 1, 2, 11 or 12), set only by the built-in routine
  // C$OVRelFile: 1 or 2 (the last digit) terminator bytes per record; below 10 it holds for
  // the next OPEN of a relative file only.
  uint8_t relativeFormatSelection = 0;
  // SkipSequentialFileSize, set and cleared only by the built-in routine C$FILE ("z"); the
  // sequential organisation does not read it yet.
  bool skipSequentialFileSize = false;
};

FileSettings& TheFileSettings();

// The file process count in force, kept within 8 to 16384.
uint32_t FileProcessCount();
// The lock base of a lock limit F: F - 5N - 1 (0 when F is too small to hold the lock space).
uint64_t LockBaseOf(uint64_t lockLimit);

}  // namespace zep::engine
