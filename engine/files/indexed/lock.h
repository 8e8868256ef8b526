#pragma once
// Locking of indexed files. Two levels: a file lock held for one request (shared for reading,
// exclusive for modifying), under which the kit and the blocks read are current, and record
// locks held across requests. A record lock is always taken while the file lock is not held:
// a request that must wait gives up its file lock, waits for the record alone, then takes the
// file lock again and finds the record anew. Connectors of one process are checked against
// each other's lock lists first, so that a process never waits for itself. Single-user and
// exclusive files take no operating-system locks.
#include <cstdint>

#include "engine/core/function_ref.h"
#include "engine/files/descriptors/file_descriptors.h"
#include "engine/files/indexed/store/record_store.h"

namespace zep::engine {

// IoLfdt flags: the current record is held locked as the current record; the current
// record's lock entry was added by this connector's read.
inline constexpr uint32_t kLfCurrentRecordLocked = 0x100;
inline constexpr uint32_t kLfLockAddedByRead = 0x4000;

// The lock position of a record: block number x 256 + record number.
constexpr uint64_t RecordLockPosition(RecordAddress address) { return uint64_t{address.block} << 8 | address.number; }

FapStatus LockFileForRead();
// The wait honours the user break: nothing has changed yet when it ends (status 65840).
FapStatus LockFileForModify();
FapStatus FreeFileAfterRead();
FapStatus FreeFileAfterModify();
// True when the file is single-user, exclusive or modify-locked.
bool FileIsLockedForUpdate();
// Brings the kit up to date with the disk under the file lock (once per lock).
FapStatus MakeKitCurrent();

// Record lock modes: 0 none; 1 and 3 lock and keep the record as the current locked record;
// 2 and 4 lock without making it the current one; 3 and 4 ask for a shareable lock.
struct RecordLockRequest {
  int mode = 0;
  bool noWait = false;
  bool waitLimit = false;  // answer 99 when the wait ended without the lock
  uint32_t timeoutSeconds = 0;
  bool lockFree = false;  // a lock-free read is in progress
  // Mode 0 of a lock-free read: the caller reads the change stamp once the whole read is done
  // (the stamp only grows, so that one check covers the positioning as well).
  bool stampCheckedAtEnd = false;
};
// Finds the record (the step runs under the file lock; called again after a wait).
using RecordStep = FunctionRef<FapStatus(RecordAddress* found)>;

// Positions on the record the step finds and takes its lock as asked. The read lock is held
// on return (except during a lock-free read) and released by the caller.
FapStatus LocateRecordForRead(const RecordStep& step, const RecordLockRequest& request, RecordAddress* found);
// REWRITE and DELETE: finds the record under the modify lock and locks it exclusively; any
// failure releases the modify lock and answers address {0, 0}.
FapStatus LockRecordForUpdate(const RecordStep& step, const RecordLockRequest& request, RecordAddress* found);

FapStatus ReleaseRecordLock(RecordAddress address);
FapStatus ReleaseCurrentRecordLock(bool keep);
// UNLOCK and CLOSE: every record lock of the current connector.
FapStatus ReleaseAllRecordLocks();
// The entry when the connector's list holds the record.
RecordLockEntry* IsRecordLockedBy(IoLfdt* lfdt, RecordAddress address);

}  // namespace zep::engine
