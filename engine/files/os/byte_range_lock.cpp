/*
 * Locks, tests and releases byte ranges of an open file, through a shared lock table or through
 * the system's open-file-description locks. The road is chosen at a descriptor's first lock or
 * test and kept from then on. The descriptor's heldLocks list mirrors what it holds and is
 * consulted first, because the system sees no conflict between locks of the same open file
 * description. OsLock and OsUnlock build on the errno-style calls and add waiting, status codes
 * and activity records.
 */
#include "engine/files/os/byte_range_lock.h"

#include <fcntl.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "engine/base/diagnostic_log.h"
#include "engine/core/file_activity.h"

namespace zep::engine {

namespace {

constexpr const char* kModule = "byte_range_lock.cpp";
// The pauses grow 50, 100, 150 and so on up to 600 ms, reached at the twelfth, after which they
// stay there.
constexpr uint32_t kFirstRetryMs = 50;
constexpr uint32_t kRetryStepMs = 50;
constexpr uint32_t kLongestRetryMs = 600;

LockWaitInterruptCheck interruptCheck = nullptr;

// Ranges are half open, so bytes 0 to 9 and a range starting at 10 do not overlap. The sums cannot
// wrap for ranges that passed RangeFits.
bool Overlaps(uint64_t aOffset, uint64_t aLength, uint64_t bOffset, uint64_t bLength) {
  return aOffset < bOffset + bLength && bOffset < aOffset + aLength;
}

// Subtracting instead of adding keeps the test itself from overflowing. Length 0 is refused
// because fcntl would read it as "to the end of the file".
bool RangeFits(uint64_t offset, uint64_t length) {
  return length != 0 && offset <= static_cast<uint64_t>(INT64_MAX) &&
         length <= static_cast<uint64_t>(INT64_MAX) - offset;
}

struct flock DescribeRange(short type, uint64_t offset, uint64_t length) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  lock.l_pid = 0;  // required by open-file-description locks
  return lock;
}

// A steady clock, so that setting the system time does not move a deadline.
uint64_t NowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace

void SetLockWaitInterruptCheck(LockWaitInterruptCheck check) { interruptCheck = check; }

bool LockWaitInterrupted() { return interruptCheck && interruptCheck(); }

bool OsHoldsOverlap(const OsFileParms& file, uint64_t offset, uint64_t length) {
  return std::any_of(file.heldLocks.begin(), file.heldLocks.end(),
                     [&](const HeldLockRange& held) { return Overlaps(held.offset, held.length, offset, length); });
}

namespace {

// The road of the descriptor's locks, chosen at its first lock: 0 or the errno.
int ChooseRoad(OsFileParms* file) {
  if (file->lockRoad != LockRoad::kUndecided) return 0;
  int error = LockTableJoin(file->fd, &file->lockRoad, &file->lockTable);
  // After a failed join the road stays undecided, and the next lock or test tries again.
  if (error != 0) file->lockRoad = LockRoad::kUndecided;
  return error;
}

}  // namespace

int OsLockRange(OsFileParms* file, uint32_t flags, uint64_t offset, uint64_t length) {
  if (!file->IsOpen() || !RangeFits(offset, length)) return EINVAL;
  // The system would grant or convert an overlapping lock of the same descriptor, so the list has
  // to refuse it. Even shared over shared is refused here, though OsTestRange calls that free.
  if (OsHoldsOverlap(*file, offset, length)) return EAGAIN;
  bool shared = (flags & kLockShared) != 0;
  if (int error = ChooseRoad(file)) return error;
  if (file->lockRoad == LockRoad::kTable) {
    if (int error = LockTableLock(file->lockTable, offset, length, shared)) return error;
    file->heldLocks.push_back({offset, length, shared});
    return 0;
  }
  struct flock lock = DescribeRange(shared ? F_RDLCK : F_WRLCK, offset, length);
  while (::fcntl(file->fd, F_OFD_SETLK, &lock) != 0) {
    if (errno == EINTR) continue;
    // A conflict may be reported as either code; OsLock retries on EAGAIN alone.
    return errno == EACCES ? EAGAIN : errno;
  }
  file->heldLocks.push_back({offset, length, shared});
  return 0;
}

namespace {

// OsUnlockRange, answering in *shared whether the range was held shared.
int UnlockHeldRange(OsFileParms* file, uint64_t offset, uint64_t length, bool* shared) {
  if (!file->IsOpen() || !RangeFits(offset, length)) return EINVAL;
  // Only a range exactly as it was locked can be released; a part of one, or two neighbours
  // together, answers ENOLCK.
  auto held = std::find_if(file->heldLocks.begin(), file->heldLocks.end(), [&](const HeldLockRange& range) {
    return range.offset == offset && range.length == length;
  });
  if (held == file->heldLocks.end()) return ENOLCK;
  *shared = held->shared;
  if (file->lockRoad == LockRoad::kTable) {
    LockTableUnlock(file->lockTable, offset, length);
  } else {
    struct flock lock = DescribeRange(F_UNLCK, offset, length);
    while (::fcntl(file->fd, F_OFD_SETLK, &lock) != 0) {
      if (errno != EINTR) return errno;
    }
  }
  // Dropped from the list only after the release succeeded, so a failed unlock still counts as
  // held.
  file->heldLocks.erase(held);
  return 0;
}

}  // namespace

int OsUnlockRange(OsFileParms* file, uint64_t offset, uint64_t length) {
  bool shared = false;
  return UnlockHeldRange(file, offset, length, &shared);
}

int OsTestRange(OsFileParms* file, uint64_t offset, uint64_t length, bool shared, bool* free) {
  *free = false;
  if (!file->IsOpen() || !RangeFits(offset, length)) return EINVAL;
  // F_OFD_GETLK does not report the descriptor's own locks, so they are checked here; only shared
  // against shared passes.
  for (const HeldLockRange& held : file->heldLocks) {
    if (Overlaps(held.offset, held.length, offset, length) && !(shared && held.shared)) return 0;
  }
  if (int error = ChooseRoad(file)) return error;
  if (file->lockRoad == LockRoad::kTable) {
    LockTableTest(file->lockTable, offset, length, shared, free);
    return 0;
  }
  struct flock lock = DescribeRange(shared ? F_RDLCK : F_WRLCK, offset, length);
  // The call overwrites the request with a lock that blocks it, or sets its type to F_UNLCK when
  // there is none. Nothing is reserved, so the answer can be out of date at once.
  while (::fcntl(file->fd, F_OFD_GETLK, &lock) != 0) {
    if (errno != EINTR) return errno;
  }
  *free = lock.l_type == F_UNLCK;
  return 0;
}

void OsWaitTicks(uint32_t milliseconds) {
  while (milliseconds > 0) {
    uint32_t slice = std::min<uint32_t>(milliseconds, 1000);
    struct timespec pause = {static_cast<time_t>(slice / 1000), static_cast<long>(slice % 1000) * 1000000L};
    // An interrupted nanosleep writes the time left back into pause, so signals do not lengthen
    // the wait.
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
    milliseconds -= slice;
  }
}

// Status 0 alone does not mean success: a range that stays busy also answers 0, with *locked
// false. Without a timeout, a plain wait goes on until the interrupt check ends it.
uint32_t OsLock(OsFileParms* file, uint64_t offset, uint64_t length, uint32_t flags, bool* locked,
                uint32_t timeoutSeconds) {
  *locked = false;
  if (length == 0 || !RangeFits(offset, length)) return CLibraryFailure("LockFile", EINVAL, kModule, __LINE__);
  if (!(flags & kLockWait)) flags &= ~kLockWaitForever;
  bool waitForever = (flags & kLockWaitForever) != 0;
  bool hasDeadline = timeoutSeconds != 0 && (flags & kLockWait);
  uint64_t deadline = hasDeadline ? NowMs() + uint64_t{timeoutSeconds} * 1000 : 0;
  uint32_t retryMs = kFirstRetryMs;
  for (;;) {
    int error;
    if (flags & kLockTestOnly) {
      bool free = false;
      error = OsTestRange(file, offset, length, (flags & kLockShared) != 0, &free);
      if (error == 0 && !free) error = EAGAIN;
    } else {
      error = OsLockRange(file, flags, offset, length);
    }
    if (error == 0) break;
    if (error != EAGAIN) return CLibraryFailure("LockFile", error, kModule, __LINE__);
    if (!(flags & kLockWait)) return 0;
    // Waiting forever skips both the interrupt check and the deadline.
    if (!waitForever) {
      if (LockWaitInterrupted()) return kLockInterrupted;
      // Past the deadline one more pause and one more try follow; if the range is still busy, the
      // cleared flag ends the loop.
      if (hasDeadline && NowMs() >= deadline) flags &= ~kLockWait;
    }
    OsWaitTicks(retryMs);
    retryMs = std::min(retryMs + kRetryStepMs, kLongestRetryMs);
  }
  *locked = true;
  // A mere test takes no lock and so leaves no activity record.
  if (!(flags & kLockTestOnly)) {
    const bool flagged = (flags & kLockShared) != 0;
    if (FileActivityWanted(flagged ? kActivityFlaggedLocks : kActivityLocks)) {
      ReportFileActivity({flagged ? kActivityLockedFlagged : kActivityLocked, file->name.data(), file->name.size(), 0,
                          0, static_cast<uint32_t>(std::min<uint64_t>(length, UINT32_MAX)), offset});
    }
  }
  return 0;
}

uint32_t OsUnlock(OsFileParms* file, uint64_t offset, uint64_t length) {
  if (length == 0) return CLibraryFailure("UnlockFile", EINVAL, kModule, __LINE__);
  // Whether the range was locked shared (the flagged kind of the activity record).
  bool shared = false;
  // The list entry is gone after this call, so whether it was shared has to be handed back for the
  // record below.
  int error = UnlockHeldRange(file, offset, length, &shared);
  if (error != 0) return CLibraryFailure("UnlockFile", error, kModule, __LINE__);
  if (FileActivityWanted(shared ? kActivityFlaggedLocks : kActivityLocks)) {
    ReportFileActivity({shared ? kActivityUnlockedFlagged : kActivityUnlocked, file->name.data(), file->name.size(), 0,
                        0, static_cast<uint32_t>(std::min<uint64_t>(length, UINT32_MAX)), offset});
  }
  return 0;
}

}  // namespace zep::engine
