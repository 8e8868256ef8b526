#include "engine/files/indexed/lock.h"

#include <cstring>

#include "engine/files/indexed/log/atomic_io.h"
#include "engine/files/indexed/log/kib.h"
#include "engine/files/indexed/tree/format.h"
#include "engine/files/indexed/tree/tree_search.h"
#include "engine/files/os/byte_range_lock.h"
#include "engine/files/pool/block_pool.h"

namespace zep::engine {

namespace {

constexpr uint32_t kRecordLockLength = 1;
constexpr uint32_t kReadLockMode = kLockWait | kLockShared;
// Interruptible: the user break ends a wait before the request changed anything.
constexpr uint32_t kModifyLockMode = kFileLockWriter | kLockWait;

void ForgetKitCurrent(IoPfdt* pfdt) {
  if (TakesNoOsLocks(pfdt)) return;
  if (IndexedFilePart* part = CurrentIndexedPart()) part->kitCurrent = false;
}

FapStatus TakeFileLock(uint32_t mode, uint32_t heldFlag) {
  IoPfdt* pfdt = CurrentPfdt();
  if (TakesNoOsLocks(pfdt) || (pfdt->flags & heldFlag)) return kFapSuccess;
  bool locked = false;
  FapStatus status = LockFileRegion(pfdt, mode, &locked);
  if (status) return status;
  if (!locked) return kStatusRecordLocked;
  pfdt->flags |= heldFlag;
  return kFapSuccess;
}

FapStatus GiveFileLock(uint32_t mode, uint32_t heldFlag) {
  IoPfdt* pfdt = CurrentPfdt();
  if (TakesNoOsLocks(pfdt)) return kFapSuccess;
  ForgetKitCurrent(pfdt);
  if (!(pfdt->flags & heldFlag)) return kFapSuccess;
  pfdt->flags &= ~heldFlag;
  return UnlockFileRegion(pfdt, mode);
}

// Another connector of this process with the same owner holding the record: 99, unless both
// locks are shareable (then *shared).
FapStatus CheckOwnConnectors(IoLfdt* lfdt, uint64_t position, bool shareable, bool anyOwner, bool* shared) {
  *shared = false;
  for (IoLfdt* other = lfdt->pfdt->firstLfdt; other; other = other->next) {
    if (other == lfdt || (!anyOwner && other->owner != lfdt->owner)) continue;
    RecordLockEntry* entry = FindRecordLock(other, position);
    if (entry == nullptr) continue;
    if (shareable && entry->flags == 1) {
      *shared = true;
      continue;
    }
    return kStatusRecordLocked;
  }
  return kFapSuccess;
}

// Whether any connector of the physical file other than `lfdt` holds the position.
bool OtherConnectorHolds(IoLfdt* lfdt, uint64_t position) {
  for (IoLfdt* other = lfdt->pfdt->firstLfdt; other; other = other->next)
    if (other != lfdt && other->owner == lfdt->owner && FindRecordLock(other, position)) return true;
  return false;
}

FapStatus ReleaseOsRecordLock(IoLfdt* lfdt, uint64_t position) {
  IoPfdt* pfdt = lfdt->pfdt;
  if (TakesNoOsLocks(pfdt) || OtherConnectorHolds(lfdt, position)) return kFapSuccess;
  return UnlockRecordRegion(pfdt, position, kRecordLockLength);
}

struct FileLockKind {
  FapStatus (*take)();
  FapStatus (*give)();
};

// The common road of LocateRecordForRead and LockRecordForUpdate once the step has found a
// record: the lock checks within the process, then the operating-system lock with its wait.
FapStatus AcquireRecordLock(const RecordStep& step, const RecordLockRequest& request, FileLockKind fileLock,
                            bool allowSharing, bool* shared, RecordAddress* found) {
  IoLfdt* lfdt = CurrentLfdt();
  IoPfdt* pfdt = CurrentPfdt();
  const bool shareable = allowSharing && (request.mode == 3 || request.mode == 4);
  for (;;) {
    const uint64_t position = RecordLockPosition(*found);
    // A record this connector already holds is granted without an operating-system call, which
    // would find the range held and wait for the process itself; its entry stays as it is, and
    // *shared says that no lock was taken here (a later failure must not give the held one back).
    // A shareable hold cannot grant an exclusive lock (99, as for an update).
    if (allowSharing && !TakesNoOsLocks(pfdt)) {
      if (RecordLockEntry* own = FindRecordLock(lfdt, position)) {
        if (own->flags != 0 && !shareable) return kStatusRecordLocked;
        *shared = true;
        return kFapSuccess;
      }
    }
    const bool exclusiveFile = pfdt->flags & kPfFileAssignedExclusive;
    if (FapStatus status = CheckOwnConnectors(lfdt, position, shareable, exclusiveFile, shared)) return status;
    if (*shared || TakesNoOsLocks(pfdt)) return kFapSuccess;

    bool locked = false;
    const uint32_t kind = shareable ? kLockShared : 0;
    if (FapStatus status = LockRecordRegion(pfdt, position, kRecordLockLength, kind, 0, &locked)) return status;
    if (locked) return kFapSuccess;
    if (request.lockFree) return kStatusKibChanged;
    if (request.noWait) return kStatusRecordLocked;

    IgnoreStatus(fileLock.give());
    FapStatus status =
        LockRecordRegion(pfdt, position, kRecordLockLength, kind | kLockWait, request.timeoutSeconds, &locked);
    if (status) return status;
    if (!locked && request.waitLimit) return kStatusRecordLocked;
    if (FapStatus s = fileLock.take()) {
      if (locked) IgnoreStatus(UnlockRecordRegion(pfdt, position, kRecordLockLength));
      return s;
    }
    RecordAddress waitedFor = *found;
    status = MakeKitCurrent();
    if (status == 0) status = step(found);
    if (status) {
      if (locked) IgnoreStatus(UnlockRecordRegion(pfdt, position, kRecordLockLength));
      return status;
    }
    if (locked && found->block == waitedFor.block && found->number == waitedFor.number) return kFapSuccess;
    if (locked) IgnoreStatus(UnlockRecordRegion(pfdt, position, kRecordLockLength));
  }
}

FapStatus VerifyStampIfLockFree(const RecordLockRequest& request) {
  return request.lockFree ? VerifyKibUnchanged() : kFapSuccess;
}

}  // namespace

FapStatus LockFileForRead() { return TakeFileLock(kReadLockMode, kPfReadLockHeld); }
FapStatus LockFileForModify() { return TakeFileLock(kModifyLockMode, kPfModifyLockHeld); }
FapStatus FreeFileAfterRead() { return GiveFileLock(kLockShared, kPfReadLockHeld); }
FapStatus FreeFileAfterModify() { return GiveFileLock(kFileLockWriter, kPfModifyLockHeld); }

bool FileIsLockedForUpdate() {
  IoPfdt* pfdt = CurrentPfdt();
  return TakesNoOsLocks(pfdt) || (pfdt->flags & kPfModifyLockHeld);
}

FapStatus MakeKitCurrent() {
  IndexedFilePart* part = CurrentIndexedPart();
  IoPfdt* pfdt = CurrentPfdt();
  // A file that stopped being this process's alone since the kit was last made current may
  // have been changed by others meanwhile, whether it is shared now or WITH LOCK again: it is
  // made current as a shared file is.
  const bool sharedSince = part->sharedAgainSeen != pfdt->sharedAgain;
  if (part->kitCurrent && !sharedSince) return kFapSuccess;
  // Another process may have changed a shared file since its blocks were cached: block 0 is
  // read from the disk, and a changed stamp forgets the cached data and free blocks (index
  // blocks are forgotten by key, as their change counters say), and the slot places of data
  // blocks, which only a file no other process writes keeps.
  const bool shared = !TakesNoOsLocks(pfdt) || sharedSince;
  if (shared) DropSlotPlaces(part);
  const bool logged = AtomicLogActive();
  // Reading again the very bytes the last re-read found, into the kit that re-read left, would
  // change nothing: not the header fields it refreshes (the kit's damage bit is already the
  // disk's or'ed with its own), not the key table (equal change counters forget no block; the
  // table and its duplicate ordinals are built again the same), not the stamp, and so no cached
  // block; nor could it fail, its checksum and limit checks seeing what the last one passed.
  if (shared && !logged && KibUnchangedSinceReread()) {
    part->kitCurrent = true;
    part->sharedAgainSeen = pfdt->sharedAgain;
    return kFapSuccess;
  }
  ++part->kitRereads;
  uint8_t stamp[4];
  std::memcpy(stamp, part->kit.changeStamp, sizeof stamp);
  if (shared) DiscardBlocksOfTypes(1u << kBlockKib);
  // An update changes the kit it re-reads here: only a reader keeps an image of it.
  const bool keepImage = shared && !FileIsLockedForUpdate();
  FapStatus status =
      logged ? RecoverLoggedOperations(FileIsLockedForUpdate()) : RereadKit(part->kit.HasTrailer(), keepImage);
  if (status == 0 && shared && std::memcmp(stamp, part->kit.changeStamp, sizeof stamp) != 0)
    DiscardBlocksOfTypes(1u << kBlockData | 1u << kBlockDataWithSpace | 1u << kBlockFree);
  // A re-read that failed is made again as a shared file's.
  if (status == 0) {
    part->kitCurrent = true;
    part->sharedAgainSeen = pfdt->sharedAgain;
  }
  return status;
}

FapStatus LocateRecordForRead(const RecordStep& step, const RecordLockRequest& request, RecordAddress* found) {
  IoLfdt* lfdt = CurrentLfdt();
  IoPfdt* pfdt = CurrentPfdt();
  IgnoreStatus(ReleaseCurrentRecordLock(false));
  if (!request.lockFree && !(pfdt->flags & kPfReadLockHeld)) {
    FapStatus status = LockFileForRead();
    if (status == 0) status = MakeKitCurrent();
    if (status) {
      IgnoreStatus(FreeFileAfterRead());
      return status;
    }
  }
  FapStatus status = step(found);
  if (request.lockFree && (status == kStatusEndOfKeys || status == kStatusKeyNotFound)) return kStatusKibChanged;
  if (status) return status;
  if (request.mode == 0) return request.stampCheckedAtEnd ? kFapSuccess : VerifyStampIfLockFree(request);

  bool shared = false;
  FileLockKind readLock{LockFileForRead, FreeFileAfterRead};
  if (FapStatus s = AcquireRecordLock(step, request, readLock, true, &shared, found)) return s;
  if (FapStatus s = VerifyStampIfLockFree(request)) {
    if (!shared && !TakesNoOsLocks(pfdt))
      IgnoreStatus(UnlockRecordRegion(pfdt, RecordLockPosition(*found), kRecordLockLength));
    return s;
  }
  const bool shareable = request.mode == 3 || request.mode == 4;
  if (FapStatus s = AddRecordLock(lfdt, RecordLockPosition(*found), kRecordLockLength, shareable ? kLockShared : 0x04))
    return s;
  lfdt->flags |= kLfLockAddedByRead;
  if (request.mode == 1 || request.mode == 3)
    lfdt->flags |= kLfCurrentRecordLocked;
  else
    lfdt->flags &= ~kLfCurrentRecordLocked;
  lfdt->currentPosition = RecordLockPosition(*found);
  return kFapSuccess;
}

FapStatus LockRecordForUpdate(const RecordStep& step, const RecordLockRequest& request, RecordAddress* found) {
  IoLfdt* lfdt = CurrentLfdt();
  auto fail = [&](FapStatus status) {
    IgnoreStatus(FreeFileAfterModify());
    *found = {};
    return status;
  };
  FapStatus status = LockFileForModify();
  if (status == 0) status = MakeKitCurrent();
  if (status == 0) status = step(found);
  if (status) return fail(status);
  if (RecordLockEntry* own = IsRecordLockedBy(lfdt, *found))
    return own->flags == 1 ? fail(kStatusRecordLocked) : kFapSuccess;
  IgnoreStatus(ReleaseCurrentRecordLock(false));
  bool shared = false;
  FileLockKind modifyLock{LockFileForModify, FreeFileAfterModify};
  RecordLockRequest exclusive = request;
  exclusive.mode = 1;
  if (FapStatus s = AcquireRecordLock(step, exclusive, modifyLock, false, &shared, found)) return fail(s);
  return kFapSuccess;
}

FapStatus ReleaseRecordLock(RecordAddress address) {
  IoLfdt* lfdt = CurrentLfdt();
  const uint64_t position = RecordLockPosition(address);
  if (lfdt->currentPosition == position) lfdt->flags &= ~kLfCurrentRecordLocked;
  // The lock of a REWRITE or DELETE is held without an entry in the list: the operating-system
  // lock goes in either case.
  IgnoreStatus(RemoveRecordLock(lfdt, position));
  return ReleaseOsRecordLock(lfdt, position);
}

FapStatus ReleaseCurrentRecordLock(bool keep) {
  IoLfdt* lfdt = CurrentLfdt();
  FapStatus status = kFapSuccess;
  if (lfdt->lockCount != 0 &&
      ((keep && (lfdt->flags & kLfLockAddedByRead)) || (lfdt->flags & kLfCurrentRecordLocked))) {
    if (RemoveRecordLock(lfdt, lfdt->currentPosition) == 0) status = ReleaseOsRecordLock(lfdt, lfdt->currentPosition);
  }
  lfdt->flags &= ~(kLfCurrentRecordLocked | kLfLockAddedByRead);
  return status;
}

FapStatus ReleaseAllRecordLocks() {
  IoLfdt* lfdt = CurrentLfdt();
  lfdt->flags &= ~kLfCurrentRecordLocked;
  FapStatus first = kFapSuccess;
  RecordLockCursor cursor;
  while (RecordLockEntry* entry = NextRecordLock(lfdt, &cursor)) {
    uint64_t position = entry->position;
    if (OtherConnectorHolds(lfdt, position) || TakesNoOsLocks(lfdt->pfdt)) continue;
    FapStatus status = UnlockRecordRegion(lfdt->pfdt, position, entry->length);
    if (status && !first) first = status;
  }
  while (lfdt->lockCount != 0) {
    RecordLockCursor head;
    RecordLockEntry* entry = NextRecordLock(lfdt, &head);
    if (entry == nullptr || RemoveRecordLock(lfdt, entry->position) != 0) break;
  }
  return first;
}

RecordLockEntry* IsRecordLockedBy(IoLfdt* lfdt, RecordAddress address) {
  return FindRecordLock(lfdt, RecordLockPosition(address));
}

}  // namespace zep::engine
