#pragma once
// Byte-range locks between processes that share a file, with the semantics of
// open-file-description locks (F_OFD_SETLK, F_OFD_GETLK): they belong to the descriptor and
// survive the close of other descriptors of the same file. They are kept in the lock table in
// shared memory for files on local file systems, else (and where processes forced onto them
// share the file) in the kernel: lock_table/lock_table.h. Each descriptor keeps the table of the ranges it holds, so that
// a range is never locked twice by its own holder (the kernel would merge the two) and an
// unlock names exactly a range it holds. A lock or unlock of length 0 is refused.
// Runtime thread only.
#include <cstdint>

#include "engine/files/os/os_file.h"

namespace zep::engine {

// OsLock flags.
inline constexpr uint32_t kLockWait = 0x02;         // wait while another process holds the range
inline constexpr uint32_t kLockShared = 0x08;       // shared (else exclusive)
inline constexpr uint32_t kLockTestOnly = 0x10;     // test the range, leave nothing locked
inline constexpr uint32_t kLockWaitForever = 0x20;  // with kLockWait: no time-out, no interrupt

// The status of an interrupted wait.
inline constexpr uint32_t kLockInterrupted = 65840;

// Locks [offset, offset + length). 0 with *locked true when granted (with kLockTestOnly: the
// range is free and nothing is kept); 0 with *locked false when another holder has it and the
// request does not wait or timed out; kLockInterrupted when an interrupt ended the wait;
// otherwise an operating-system error status.
uint32_t OsLock(OsFileParms* file, uint64_t offset, uint64_t length, uint32_t flags, bool* locked,
                uint32_t timeoutSeconds);
// Unlocks a range this descriptor holds.
uint32_t OsUnlock(OsFileParms* file, uint64_t offset, uint64_t length);

// One attempt: 0 granted, EAGAIN held by another (or overlapping a range this descriptor
// holds), else the errno of the failure.
int OsLockRange(OsFileParms* file, uint32_t flags, uint64_t offset, uint64_t length);
int OsUnlockRange(OsFileParms* file, uint64_t offset, uint64_t length);
// Whether any holder, this descriptor included, has a lock in the range that conflicts with an
// exclusive (or, with `shared`, a shared) lock; the range is not touched. 0 or the errno.
int OsTestRange(OsFileParms* file, uint64_t offset, uint64_t length, bool shared, bool* free);
// True when this descriptor holds a lock overlapping the range.
bool OsHoldsOverlap(const OsFileParms& file, uint64_t offset, uint64_t length);

// Waits the given time in slices of at most 1,000 ms.
void OsWaitTicks(uint32_t milliseconds);

// The check that ends a lock wait (the file manager's interrupt); none by default.
using LockWaitInterruptCheck = bool (*)();
void SetLockWaitInterruptCheck(LockWaitInterruptCheck check);
bool LockWaitInterrupted();

}  // namespace zep::engine
