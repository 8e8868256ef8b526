/*
 * Keeps the open files of the runtime: a list of physical descriptors (IoPfdt), each with its
 * logical descriptors (IoLfdt), which in turn list the records they lock. Many calls work on the
 * current pair in current_file, so the caller selects a file first and creation, search and
 * walking move the selection. Record locks, the file lock and the sharing slots are byte ranges
 * locked at high offsets derived from lockBase and lockLimit. A record lock is entered in the list
 * and then, unless the file is held alone, locked as a region. Sharing slots are taken under a
 * guard byte, so that testing and taking act as one step.
 */
#include "engine/files/descriptors/file_descriptors.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <vector>

#include "engine/files/os/byte_range_lock.h"
#include "engine/files/os/file_settings.h"

namespace zep::engine {

namespace current_file {
// The functions here set either both, or pfdt alone for a file without a chosen logical
// descriptor, or neither. When lfdt is set, pfdt is its owner.
IoPfdt* pfdt = nullptr;
IoLfdt* lfdt = nullptr;
}  // namespace current_file

namespace {

// Newest first, and shared by run units; the walk filters by owner.
IoPfdt* pfdtList = nullptr;
uint32_t runUnitId = 1;

void FreeChainedLockBlocks(IoLfdt* lfdt) {
  // The first block is part of the descriptor itself, so only the blocks chained behind it are
  // deleted and the first is just emptied.
  RecordLockBlock* block = lfdt->locks.next;
  while (block) {
    RecordLockBlock* next = block->next;
    delete block;
    block = next;
  }
  lfdt->locks.next = nullptr;
  lfdt->locks.count = 0;
  lfdt->lockCount = 0;
}

// Visits the next logical descriptor (or bare physical descriptor) of the organisation,
// continuing after the current pair.
bool AdvanceOpenFile(uint8_t organisation, IoPfdt* pfdt, IoLfdt* after) {
  // The starting point counts for the first physical descriptor only; the loop step clears it, so
  // later ones are searched from their first logical descriptor.
  for (; pfdt; pfdt = pfdt->next, after = nullptr) {
    if (pfdt->organisation != organisation || pfdt->owner != runUnitId) continue;
    if (!pfdt->firstLfdt) {
      if (after) continue;  // the bare descriptor was visited already
      current_file::pfdt = pfdt;
      current_file::lfdt = nullptr;
      return true;
    }
    for (IoLfdt* lfdt = after ? after->next : pfdt->firstLfdt; lfdt; lfdt = lfdt->next) {
      if (lfdt->owner != runUnitId) continue;
      current_file::pfdt = pfdt;
      current_file::lfdt = lfdt;
      return true;
    }
  }
  // At the end the selection is empty, which makes a further NextOpenFile return false instead of
  // starting over.
  current_file::pfdt = nullptr;
  current_file::lfdt = nullptr;
  return false;
}

}  // namespace

IoLfdt::~IoLfdt() { FreeChainedLockBlocks(this); }

IoPfdt* FirstPfdt() { return pfdtList; }

void SetCurrentFile(IoLfdt* lfdt) {
  current_file::lfdt = lfdt;
  current_file::pfdt = lfdt ? lfdt->pfdt : nullptr;
}

void SetCurrentPfdt(IoPfdt* pfdt) {
  current_file::pfdt = pfdt;
  current_file::lfdt = nullptr;
}

uint32_t RunUnitId() { return runUnitId; }
void SetRunUnitId(uint32_t id) { runUnitId = id; }

// Puts the new descriptor at the head of the list and selects it without a logical one;
// IoLfdtCreate then attaches to it. When memory is short, neither list nor selection changes.
FapStatus IoPfdtCreate(const OsFileParms& file, uint32_t extraSize, uint32_t recordLength, uint8_t organisation) {
  IoPfdt* pfdt = new (std::nothrow) IoPfdt;
  if (!pfdt) return kStatusMemoryExhausted;
  pfdt->os = file;
  pfdt->completeName = file.name;
  pfdt->organisation = organisation;
  pfdt->recordLength = recordLength;
  pfdt->owner = runUnitId;
  if (organisation == 6 && extraSize != 0) pfdt->flags |= kPfOwnKeyBuffers;
  pfdt->next = pfdtList;
  pfdtList = pfdt;
  current_file::pfdt = pfdt;
  current_file::lfdt = nullptr;
  return 0;
}

void IoPfdtFree() {
  IoPfdt* pfdt = current_file::pfdt;
  if (!pfdt) return;
  // Walking the links instead of the nodes lets the head be removed like any other element. It is
  // unlinked before the delete, so the list never shows a freed descriptor.
  for (IoPfdt** link = &pfdtList; *link; link = &(*link)->next) {
    if (*link == pfdt) {
      *link = pfdt->next;
      break;
    }
  }
  // Destroying the logical descriptors frees their lock lists but unlocks no region;
  // ReleaseAllRecordLocks can do that only while the entries still exist.
  while (IoLfdt* lfdt = pfdt->firstLfdt) {
    pfdt->firstLfdt = lfdt->next;
    delete lfdt;
  }
  delete pfdt;
  current_file::pfdt = nullptr;
  current_file::lfdt = nullptr;
}

FapStatus FindPhysicalFile(const OsFileParms& file, uint32_t recordLength, uint8_t organisation, bool* found) {
  *found = false;
  // The search goes on behind the current descriptor, so repeated calls give further matches; a
  // search of the whole list needs an empty selection. No match is status 0 with *found false, and
  // the selection stays as it was.
  for (IoPfdt* pfdt = current_file::pfdt ? current_file::pfdt->next : pfdtList; pfdt; pfdt = pfdt->next) {
    if (!OsSameUniqueName(pfdt->os, file)) continue;
    // The first descriptor of the same file with another record length or organisation ends the
    // search with an error, without being selected.
    if (pfdt->recordLength != recordLength || pfdt->organisation != organisation) return kStatusOpenOtherwise;
    *found = true;
    current_file::pfdt = pfdt;
    current_file::lfdt = nullptr;
    return 0;
  }
  return 0;
}

FapStatus IoLfdtCreate(uint32_t flags, uint32_t keyLength, uint32_t recordLength, uint32_t segmentCount,
                       uint32_t extra) {
  IoPfdt* pfdt = current_file::pfdt;
  if (!pfdt) return kStatusLockEntryMissing;
  IoLfdt* lfdt = new (std::nothrow) IoLfdt;
  if (!lfdt) return kStatusMemoryExhausted;
  lfdt->pfdt = pfdt;
  lfdt->owner = runUnitId;
  lfdt->flags = flags;
  lfdt->next = pfdt->firstLfdt;
  pfdt->firstLfdt = lfdt;
  current_file::lfdt = lfdt;
  return 0;
}

void IoLfdtFree() {
  IoLfdt* lfdt = current_file::lfdt;
  if (!lfdt) return;
  // Saved before the delete, because the physical descriptor stays open and selected, even if this
  // was its last logical one.
  IoPfdt* pfdt = lfdt->pfdt;
  for (IoLfdt** link = &pfdt->firstLfdt; *link; link = &(*link)->next) {
    if (*link == lfdt) {
      *link = lfdt->next;
      break;
    }
  }
  delete lfdt;
  current_file::lfdt = nullptr;
  current_file::pfdt = pfdt;
}

bool FirstOpenFile(uint8_t organisation) { return AdvanceOpenFile(organisation, pfdtList, nullptr); }

bool NextOpenFile(uint8_t organisation) {
  if (!current_file::pfdt) return false;
  // A selection without a logical descriptor means this file has been visited as a whole, so the
  // walk moves to the next one.
  if (!current_file::lfdt) return AdvanceOpenFile(organisation, current_file::pfdt->next, nullptr);
  return AdvanceOpenFile(organisation, current_file::pfdt, current_file::lfdt);
}

// ---- Record-lock list ----

FapStatus AddRecordLock(IoLfdt* lfdt, uint64_t position, uint32_t length, uint8_t options) {
  if (length == 0) return kStatusLockEntryMissing;
  // A position already listed counts as success, and the entry keeps its old length and flags.
  if (FindRecordLock(lfdt, position)) return 0;
  RecordLockBlock* block = &lfdt->locks;
  // Starts at the first block each time, so room left there by removed entries is used before a
  // new block is added.
  while (block->count == kRecordLocksPerBlock) {
    if (!block->next) {
      block->next = new (std::nothrow) RecordLockBlock;
      if (!block->next) return kStatusMemoryExhausted;
    }
    block = block->next;
  }
  RecordLockEntry& entry = block->entries[block->count++];
  entry.position = position;
  entry.length = length;
  entry.flags = (options & 0x08) ? 1 : 0;
  ++lfdt->lockCount;
  return 0;
}

// Compares starting positions only; a lock that merely overlaps the position is not found.
RecordLockEntry* FindRecordLock(IoLfdt* lfdt, uint64_t position) {
  for (RecordLockBlock* block = &lfdt->locks; block; block = block->next)
    for (int i = 0; i < block->count; ++i)
      if (block->entries[i].position == position) return &block->entries[i];
  return nullptr;
}

FapStatus RemoveRecordLock(IoLfdt* lfdt, uint64_t position) {
  for (RecordLockBlock* block = &lfdt->locks; block; block = block->next) {
    for (int i = 0; i < block->count; ++i) {
      if (block->entries[i].position != position) continue;
      // Closes the gap within this block only. Pointers to later entries of the block now show a
      // different entry, and a block that becomes empty stays in the chain.
      for (int j = i + 1; j < block->count; ++j) block->entries[j - 1] = block->entries[j];
      --block->count;
      --lfdt->lockCount;
      return 0;
    }
  }
  return kStatusLockEntryMissing;
}

RecordLockEntry* NextRecordLock(IoLfdt* lfdt, RecordLockCursor* cursor) {
  // A null block means start from the beginning. The index is raised before use, hence -1; after
  // the last entry the block is null again, so one more call would restart the walk.
  if (!cursor->block) {
    cursor->block = &lfdt->locks;
    cursor->index = -1;
  }
  while (cursor->block) {
    if (++cursor->index < cursor->block->count) return &cursor->block->entries[cursor->index];
    cursor->block = cursor->block->next;
    cursor->index = -1;
    if (!cursor->block) break;
  }
  return nullptr;
}

namespace {
// With a single user or exclusive assignment nobody else can compete for records, so locks live in
// the list alone and no byte range is locked.
bool KeepsRecordRegions(const IoPfdt* pfdt) { return !(pfdt->flags & (kPfFileSingleUser | kPfFileAssignedExclusive)); }
}  // namespace

FapStatus ReleaseAllRecordLocks(IoLfdt* lfdt, bool remove) {
  FapStatus first = 0;
  IoPfdt* pfdt = lfdt->pfdt;
  for (RecordLockBlock* block = &lfdt->locks; block; block = block->next) {
    for (int i = 0; i < block->count; ++i) {
      if (!KeepsRecordRegions(pfdt)) continue;
      FapStatus status = UnlockRecordRegion(pfdt, block->entries[i].position, block->entries[i].length);
      // A failed unlock does not stop the loop: the other regions are still released, and the
      // first error is returned. With remove set the entries go even then.
      if (status && !first) first = status;
    }
  }
  if (remove) FreeChainedLockBlocks(lfdt);
  return first;
}

// ---- Record regions ----

uint64_t RecordRegionStart(const OsFileParms& file, uint64_t position, uint32_t length) {
  // Regions are mirrored downwards from lockBase, so higher positions lie lower. With lockBase
  // 1000, position 100 and length 20 give 1000 - 100 - 20 + 1 = 881, bytes 881 to 900.
  return file.lockBase - position - length + 1;
}

namespace {
bool RegionInRange(const OsFileParms& file, uint64_t position, uint32_t length) {
  if (length == 0) return false;
  uint64_t last = position + length - 1;
  // The first test catches a wrapped sum, and the last keeps RecordRegionStart from going below 0:
  // with lockBase 1000, position 981 and length 20 just fit, starting at 0. Lock and unlock both
  // apply it, so what could be locked can also be unlocked.
  return last >= position && last < file.recordLockLimit && position + length <= file.lockBase + 1;
}
}  // namespace

FapStatus LockRecordRegion(IoPfdt* pfdt, uint64_t position, uint32_t length, uint32_t lockFlags,
                           uint32_t timeoutSeconds, bool* locked) {
  *locked = false;
  if (!RegionInRange(pfdt->os, position, length)) return kStatusBeyondLockLimit;
  return OsLock(&pfdt->os, RecordRegionStart(pfdt->os, position, length), length, lockFlags, locked, timeoutSeconds);
}

FapStatus UnlockRecordRegion(IoPfdt* pfdt, uint64_t position, uint32_t length) {
  if (!RegionInRange(pfdt->os, position, length)) return kStatusBeyondLockLimit;
  return OsUnlock(&pfdt->os, RecordRegionStart(pfdt->os, position, length), length);
}

FapStatus LockCurrentRecord(int mode, bool noWait, uint32_t timeoutSeconds) {
  IoLfdt* lfdt = current_file::lfdt;
  IoPfdt* pfdt = current_file::pfdt;
  if (!lfdt || !pfdt) return kStatusLockEntryMissing;
  if (FapStatus sticky = pfdt->StickyStatus()) return sticky;
  uint64_t position = lfdt->currentPosition;
  // Logical descriptors of one owner share the physical file, so a conflict between them is found
  // in their lists, before any region is asked for.
  for (IoLfdt* other = pfdt->firstLfdt; other; other = other->next)
    if (other != lfdt && other->owner == lfdt->owner && FindRecordLock(other, position)) return kStatusRecordLocked;
  // An existing lock is success, but the flags below stay as the earlier call left them, whatever
  // mode says now.
  if (FindRecordLock(lfdt, position)) return 0;
  // Entered before the region is locked, so a shortage of memory shows up while there is nothing
  // to unlock; a refused region takes the entry out again.
  if (FapStatus status = AddRecordLock(lfdt, position, lfdt->currentLockLength, 0)) return status;
  if (KeepsRecordRegions(pfdt)) {
    bool locked = false;
    FapStatus status = LockRecordRegion(pfdt, position, lfdt->currentLockLength, noWait ? 0 : kLockWait,
                                        noWait ? 0 : timeoutSeconds, &locked);
    if (status || !locked) {
      IgnoreStatus(RemoveRecordLock(lfdt, position));
      return status ? status : kStatusRecordLocked;
    }
  }
  lfdt->flags |= kLfRecordLockHeld;
  // Keep mode leaves the record locked when AutoUnlockRecord runs; in other modes that call
  // releases it.
  if (mode == kLockModeKeep)
    lfdt->flags &= ~kLfReleaseLockNext;
  else
    lfdt->flags |= kLfReleaseLockNext;
  return 0;
}

FapStatus ReleaseCurrentRecordLock() {
  IoLfdt* lfdt = current_file::lfdt;
  IoPfdt* pfdt = current_file::pfdt;
  if (!lfdt || !pfdt) return 0;
  if (FapStatus sticky = pfdt->StickyStatus()) return sticky;
  FapStatus status = 0;
  if (lfdt->flags & kLfRecordLockHeld) {
    // The lock is found through currentPosition, so this has to run before the descriptor moves to
    // another record.
    RecordLockEntry* entry = FindRecordLock(lfdt, lfdt->currentPosition);
    if (entry) {
      // Read before the removal, which shifts other entries into this slot.
      uint32_t length = entry->length;
      status = RemoveRecordLock(lfdt, lfdt->currentPosition);
      if (KeepsRecordRegions(pfdt)) {
        FapStatus unlock = UnlockRecordRegion(pfdt, lfdt->currentPosition, length);
        if (!status) status = unlock;
      }
    }
  }
  lfdt->flags &= ~kLfReleaseLockNext;
  return status;
}

void AutoUnlockRecord() {
  IoLfdt* lfdt = current_file::lfdt;
  if (!lfdt) return;
  if (lfdt->flags & kLfReleaseLockNext) IgnoreStatus(ReleaseCurrentRecordLock());
  // Cleared for a kept lock too: its entry and region stay until UnlockAllRecords, but it no
  // longer counts as the current record's lock.
  lfdt->flags &= ~kLfRecordLockHeld;
}

FapStatus UnlockAllRecords() {
  IoLfdt* lfdt = current_file::lfdt;
  IoPfdt* pfdt = current_file::pfdt;
  if (!lfdt || !pfdt) return 0;
  if (FapStatus sticky = pfdt->StickyStatus()) return sticky;
  lfdt->flags &= ~(kLfRecordLockHeld | kLfReleaseLockNext);
  return ReleaseAllRecordLocks(lfdt, true);
}

// ---- Indexed file lock ----

FapStatus LockFileRegion(IoPfdt* pfdt, uint32_t flags, bool* locked) {
  *locked = false;
  OsFileParms& file = pfdt->os;
  uint32_t n = FileProcessCount();
  uint32_t kind = flags & ~kFileLockWriter;
  bool guardTaken = false;
  // A writer takes all n bytes from lockBase + 1, exclusively, while others take a single byte
  // among them. So the writer collides with each holder, and holders on different bytes do not
  // collide with one another.
  if (flags & kFileLockWriter) {
    if (file.fileLockGuardPosition) {
      bool guard = false;
      FapStatus status = OsLock(&file, file.fileLockGuardPosition, 1, kind & ~kLockShared, &guard, 0);
      if (status) return status;
      if (!guard) return 1;
      guardTaken = true;
    }
    FapStatus status = OsLock(&file, file.lockBase + 1, n, kind & ~kLockShared, locked, 0);
    if (status == 0 && *locked) file.fileLockPosition = file.lockBase + 1;
    // The guard covers only the attempt itself and is given back whether or not the file lock was
    // obtained.
    if (guardTaken) OsUnlock(&file, file.fileLockGuardPosition, 1);
    return status;
  }
  if (file.fileLockGuardPosition) {
    bool free = false;
    FapStatus status = OsLock(&file, file.fileLockGuardPosition, 1, kLockWait | kLockShared | kLockTestOnly, &free, 0);
    if (status) return status;
  }
  // With lockBase 1000, n = 100 and offset 7 the byte is 1008; the modulo keeps a larger offset
  // set by SetShareSlotOffset inside the n bytes.
  uint64_t position = file.lockBase + 1 + (ShareSlotOffset() % n);
  FapStatus status = OsLock(&file, position, 1, kind, locked, 0);
  if (status == 0 && *locked) file.fileLockPosition = position;
  return status;
}

FapStatus UnlockFileRegion(IoPfdt* pfdt, uint32_t flags) {
  OsFileParms& file = pfdt->os;
  if (!file.fileLockPosition) return 0;
  // The writer flag must match the one used for locking, since the length is not stored. Position
  // 0 stands for no lock and is set even when the unlock fails.
  uint64_t length = (flags & kFileLockWriter) ? FileProcessCount() : 1;
  FapStatus status = OsUnlock(&file, file.fileLockPosition, length);
  file.fileLockPosition = 0;
  return status;
}

// ---- Sharing slots ----

namespace {

// One offset for the process, used for sharing slots and for the file-lock byte alike.
uint32_t slotOffset = 0;
bool slotOffsetDrawn = false;

// The four zones of n bytes lie directly below f, zone 4 lowest. With f = 1000 and n = 10 they
// start at 990, 980, 970 and 960.
struct ZoneLayout {
  uint64_t f;
  uint64_t n;
  uint64_t Zone(int zone) const { return f - uint64_t(zone) * n; }  // first byte of zone 1..4
};

ZoneLayout LayoutOf(const OsFileParms& file) { return {file.lockLimit, FileProcessCount()}; }

uint64_t SlotLength(const OsFileParms& file, uint64_t position) {
  ZoneLayout zones = LayoutOf(file);
  // Only an exclusive holder starts at zone 4, and it covers all four zones; any other slot is one
  // byte.
  return position == zones.Zone(4) ? 4 * zones.n : 1;
}

// True when no other holder has any byte of the zone (the zone is not touched).
FapStatus ZoneFree(OsFileParms* file, uint64_t first, uint64_t length, bool* free) {
  int error = OsTestRange(file, first, length, false, free);
  return error ? CLibraryStatus(error) : 0;
}

FapStatus TakeShareSlot(OsFileParms* file, uint8_t code) {
  ZoneLayout zones = LayoutOf(*file);
  // The low bits of the code name zones that must be empty, 0x01 zone 1 and 0x04 zone 3; the high
  // bits choose the zone to enter. Code 0x41 needs zone 1 empty and takes a byte of zone 3. An
  // exclusive code needs no tests, as its range meets every slot anyway.
  if (!(code & 0x80)) {
    const int tests[2][2] = {{0x01, 1}, {0x04, 3}};
    for (const auto& test : tests) {
      if (!(code & test[0])) continue;
      bool free = false;
      if (FapStatus status = ZoneFree(file, zones.Zone(test[1]), zones.n, &free)) return status;
      if (!free) return kStatusSharingConflict;
    }
  }
  int zone = (code & 0x80) ? 4 : (code & 0x40) ? 3 : (code & 0x20) ? 2 : 1;
  if (zone == 4) {
    int error = OsLockRange(file, 0, zones.Zone(4), 4 * zones.n);
    if (error == 0) {
      file->shareSlotPosition = zones.Zone(4);
      return 0;
    }
    return error == EAGAIN ? kStatusSharingConflict : FapStatus(CLibraryStatus(error));
  }
  uint64_t base = zones.Zone(zone);
  uint32_t offset = ShareSlotOffset();
  if (offset >= zones.n) offset = 0;
  bool refused = false;
  for (uint64_t step = 0; step < zones.n; ++step) {
    // Goes once round the zone from the process's own offset: with n = 10 and offset 8 the order
    // is 8, 9, 0 to 7.
    uint64_t distance = (offset + step) % zones.n;
    int error = OsLockRange(file, 0, base + distance, 1);
    if (error == 0) {
      file->shareSlotPosition = base + distance;
      // Remembered, so the next search starts at the byte that worked this time.
      slotOffset = static_cast<uint32_t>(distance);
      return 0;
    }
    if (error != EAGAIN) return CLibraryStatus(error);
    // A busy byte may mean another sharer or an exclusive holder across all zones. One look at
    // zone 4 tells them apart; without it, an exclusive holder would end as kStatusAllSlotsTaken
    // after n attempts.
    if (!refused) {
      refused = true;
      bool free = false;
      if (FapStatus status = ZoneFree(file, zones.Zone(4), zones.n, &free)) return status;
      if (!free) return kStatusSharingConflict;
    }
  }
  return kStatusAllSlotsTaken;
}

// Takes or releases the sharing guard byte F.
FapStatus TakeSharingGuard(OsFileParms* file) {
  bool locked = false;
  // Waits for the guard, because between testing the zones and taking a slot no other opener may
  // do the same.
  FapStatus status = OsLock(file, file->lockLimit, 1, kLockWait, &locked, 0);
  if (status == 0 && !locked) status = kStatusSharingConflict;
  return status;
}

}  // namespace

uint32_t ShareSlotOffset() {
  if (!slotOffsetDrawn) {
    uint32_t random = 0;
    // A random start spreads processes over the slots, which saves refused attempts. Without
    // random bytes the process number is scrambled instead.
    if (::getrandom(&random, sizeof(random), 0) != static_cast<ssize_t>(sizeof(random)))
      random = static_cast<uint32_t>(::getpid()) * 2654435761u;
    slotOffset = random % FileProcessCount();
    slotOffsetDrawn = true;
  }
  return slotOffset;
}

void SetShareSlotOffset(uint32_t offset) {
  slotOffset = offset;
  slotOffsetDrawn = true;
}

// Sets both values together, since record regions and the file lock count from lockBase and the
// sharing zones from lockLimit.
void SetLockLimits(OsFileParms* file, uint64_t lockLimit) {
  file->lockLimit = lockLimit;
  file->lockBase = LockBaseOf(lockLimit);
}

// The sharing bits 0x70 decide first, and the access bits only when those leave it open: 0x22 is
// readers only, 0x42 an updater, 0x40 a reader.
uint8_t ShareCodeOfMode(uint8_t openMode) {
  uint8_t sharing = openMode & 0x70;
  if (sharing == 0x10 || sharing == 0x30) return kShareCodeExclusive;
  if (sharing == 0x20) return kShareCodeReadersOnly;
  return (openMode & 7) ? kShareCodeUpdater : kShareCodeReader;
}

uint8_t HeldShareCode(const OsFileParms& file) {
  if (!file.shareSlotPosition) return 0;
  ZoneLayout zones = LayoutOf(file);
  // The reverse of taking a slot, read from the position alone, relying on zones that descend.
  // With f = 1000 and n = 10, 960 is exclusive, 975 readers only, 985 a reader and 995 an updater.
  if (file.shareSlotPosition == zones.Zone(4)) return kShareCodeExclusive;
  if (file.shareSlotPosition < zones.Zone(2)) return kShareCodeReadersOnly;
  if (file.shareSlotPosition < zones.Zone(1)) return kShareCodeReader;
  return kShareCodeUpdater;
}

bool UsesSharingSlots(const OsFileParms& file) {
  return file.kind == kOsKindLocalDisk || file.kind == kOsKindRemovable || file.kind == kOsKindOtherDisk;
}

namespace {

// True when another holder has a byte of the range; the bytes this file holds itself are left
// out of the test (a test over them would answer "held").
bool OthersHoldRange(OsFileParms* file, uint64_t first, uint64_t length) {
  std::vector<HeldLockRange> own = file->heldLocks;
  // Sorted by offset, so one pass can test just the gaps between the file's own ranges. For 990 to
  // 999 with 993 held here, it tests 990 to 992 and then 994 to 999. A test that fails counts as
  // held.
  std::sort(own.begin(), own.end(), [](const HeldLockRange& a, const HeldLockRange& b) { return a.offset < b.offset; });
  uint64_t at = first, end = first + length;
  for (const HeldLockRange& held : own) {
    if (held.offset + held.length <= at || held.offset >= end) continue;
    bool free = false;
    if (held.offset > at && (ZoneFree(file, at, held.offset - at, &free) != 0 || !free)) return true;
    at = std::max(at, held.offset + held.length);
  }
  bool free = false;
  return at < end && (ZoneFree(file, at, end - at, &free) != 0 || !free);
}

}  // namespace

bool OtherUpdatersHoldFile(OsFileParms* file) {
  // Without sharing slots nothing can be learned about others, so the cautious answer is that they
  // are there.
  if (!UsesSharingSlots(*file) || file->lockLimit == 0) return true;
  ZoneLayout zones = LayoutOf(*file);
  return OthersHoldRange(file, zones.Zone(1), zones.n) || OthersHoldRange(file, zones.Zone(4), zones.n);
}

FapStatus ReleaseShareSlot(OsFileParms* file) {
  if (!file->shareSlotPosition) return 0;
  FapStatus status = OsUnlock(file, file->shareSlotPosition, SlotLength(*file, file->shareSlotPosition));
  file->shareSlotPosition = 0;
  return status;
}

FapStatus SetShareSlot(OsFileParms* file, uint8_t access, uint8_t sharing) {
  if (file->lockLimit == 0 || !UsesSharingSlots(*file)) return 0;
  if (sharing == 0) return ReleaseShareSlot(file);
  // Leaves room for the zones below the limit, so their positions cannot wrap or become 0, which
  // stands for no slot. With n = 10 the limit must exceed 51.
  if (file->lockLimit <= 5ull * FileProcessCount() + 1) return kStatusBeyondLockLimit;
  if (FapStatus status = TakeSharingGuard(file)) return status;
  FapStatus status = TakeShareSlot(file, ShareCodeOfMode(static_cast<uint8_t>((sharing & 0x70) | (access & 7))));
  FapStatus guard = OsUnlock(file, file->lockLimit, 1);
  // The guard is released on success and failure alike; its own error shows only when the slot was
  // obtained.
  return status ? status : guard;
}

FapStatus ChangeShareSlot(OsFileParms* file, uint8_t newMode) {
  if (!UsesSharingSlots(*file) || file->lockLimit == 0) return 0;
  if ((file->openMode & 7) == 0 && (newMode & 7) != 0) return 0;
  uint8_t oldCode = HeldShareCode(*file);
  uint8_t newCode = ShareCodeOfMode(newMode);
  // Equal high bits mean the same zone, so the slot held already fits and only the mode is
  // recorded.
  if ((oldCode & 0xF0) == (newCode & 0xF0)) {
    file->openMode = newMode;
    return 0;
  }
  // Held until the end, so no other opener can slip in between giving up the old slot and taking
  // the new one.
  if (FapStatus status = TakeSharingGuard(file)) return status;
  uint64_t oldPosition = file->shareSlotPosition;
  uint64_t oldLength = oldPosition ? SlotLength(*file, oldPosition) : 0;
  if (oldPosition) {
    // The old slot has to go first, since a zone test over bytes held by this file would report
    // them as taken.
    if (FapStatus status = ReleaseShareSlot(file)) {
      OsUnlock(file, file->lockLimit, 1);
      return status;
    }
  }
  // Conditions the old code already imposed are not tested again: with low bits 1 in the old code,
  // a new 0x41 is passed as 0x40 and zone 1 is left untested.
  FapStatus status = TakeShareSlot(file, static_cast<uint8_t>(newCode & ~(oldCode & 0x0F)));
  if (status == 0) {
    file->openMode = newMode;
  } else if (oldPosition && OsLockRange(file, 0, oldPosition, oldLength) == 0) {
    // The change was refused but the old range could be locked again, so the file keeps its former
    // slot and openMode. Otherwise the position stays 0 and no slot is held.
    file->shareSlotPosition = oldPosition;
  }
  OsUnlock(file, file->lockLimit, 1);
  return status;
}

}  // namespace zep::engine
