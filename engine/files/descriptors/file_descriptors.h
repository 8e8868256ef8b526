#pragma once
// File descriptors of the local access methods: one physical descriptor (IoPfdt) per file the
// process has open, one logical descriptor (IoLfdt) per OPEN of a file connector, several
// logical descriptors sharing one physical descriptor when the run unit opens a file more than
// once. The session layer makes a file's pair current before it calls a local method; the
// methods work on the current pair. Runtime thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/files/os/os_file.h"
#include "engine/files/protocol/fap_status.h"

namespace zep::engine {

// ---- Statuses ----
inline constexpr FapStatus kStatusRecordLocked = 153;       // 99
inline constexpr FapStatus kStatusLockEntryMissing = 304;   // internal
inline constexpr FapStatus kStatusOpenOtherwise = 313;      // 39,1
inline constexpr FapStatus kStatusBeyondLockLimit = 548;    // 24,2
inline constexpr FapStatus kStatusSharingConflict = 659;    // 93,2
inline constexpr FapStatus kStatusAllSlotsTaken = 1939;     // 93,7
inline constexpr FapStatus kStatusMemoryExhausted = 24724;  // 94,96

// ---- IoPfdt flags ----
inline constexpr uint32_t kPfFileSingleUser = 0x04;
// The indexed file lock is held, for modifying or for reading: either keeps every other
// process's writes out until it is given up.
inline constexpr uint32_t kPfModifyLockHeld = 0x08;
inline constexpr uint32_t kPfReadLockHeld = 0x10;
inline constexpr uint32_t kPfReadOnly = 0x20;  // opened without write access
inline constexpr uint32_t kPfFileAssignedExclusive = 0x40;
inline constexpr uint32_t kPfBlockAddressed = 0x100;
inline constexpr uint32_t kPfMultiBlockIo = 0x400;
inline constexpr uint32_t kPfCompleteName = 0x800;
inline constexpr uint32_t kPfOwnKeyBuffers = 0x1000;
inline constexpr uint32_t kPfNoNewBuffers = 0x2000;
inline constexpr uint32_t kPfStealWriteFailed = 0x4000;
inline constexpr uint32_t kPfDeferredWriteFailed = 0x8000;

// Organisation flags of a physical descriptor.
inline constexpr uint8_t kPfOrgExisted = 0x08;
inline constexpr uint8_t kPfOrgDevice = 0x10;
// Storage flags of a physical descriptor.
inline constexpr uint8_t kPfStorageRemovable = 0x01;

// ---- IoLfdt flags ----
inline constexpr uint32_t kLfWrite = 0x01;
inline constexpr uint32_t kLfRewrite = 0x02;
inline constexpr uint32_t kLfRead = 0x04;
inline constexpr uint32_t kLfDelete = 0x08;
inline constexpr uint32_t kLfRandom = 0x10;
inline constexpr uint32_t kLfSequential = 0x20;
inline constexpr uint32_t kLfReleaseLockNext = 0x100;
inline constexpr uint32_t kLfWithLock = 0x800;
inline constexpr uint32_t kLfOwnBuffers = 0x1000;
inline constexpr uint32_t kLfOwnRecordBuffer = 0x2000;
inline constexpr uint32_t kLfRecordLockHeld = 0x4000;
inline constexpr uint32_t kLfOpenCountIncremented = 0x8000;
inline constexpr uint32_t kLfUpdateRights = kLfWrite | kLfRewrite | kLfDelete;

struct IoBlockBuffer;
struct IoLfdt;

// The organisation's own part of a descriptor (block size, key table, positions ...).
struct OrganisationPart {
  virtual ~OrganisationPart() = default;
  // The exact class of the part, set by the classes asked for at every request (so that they
  // are recognised without a search through the class hierarchy); 0 for the others.
  uint8_t partKind = 0;
};

// What the block buffer pool keeps per file.
struct PfdtBufferState {
  uint32_t blockSize = 0;        // at most 65,535
  uint32_t positioningSize = 0;  // byte distance between block numbers
  uint32_t bufferCapacity = 0;
  uint32_t unitMask = 0;
  IoBlockBuffer* ringHead = nullptr;  // the file's ring, locked buffers first
  uint8_t dataBlockMode = 0;
  FapStatus savedWriteStatus = 0;
  uint32_t dataBlockMisses = 0;
  uint32_t dataBlockHits = 0;
  uint32_t usableBlockSize = 0;  // indexed files
  uint8_t inxFlags = 0;          // indexed files
};

struct IoPfdt {
  IoPfdt* next = nullptr;
  IoLfdt* firstLfdt = nullptr;
  uint32_t flags = 0;
  uint8_t organisation = 0;
  uint8_t orgFlags = 0;
  uint8_t storageFlags = 0;
  uint32_t recordLength = 0;
  uint32_t owner = 0;
  FapStatus stickyStatus = 0;
  bool ignoreSticky = false;
  OsFileParms os;  // handle, open mode, lock context, identity (os.uniqueName)
  std::string completeName;
  PfdtBufferState buffers;
  std::unique_ptr<OrganisationPart> org;
  // Counts the times the file, open here, stopped being this process's alone (its last WITH LOCK
  // connector closed while others stay): what was cached of it may be out of date since.
  uint32_t sharedAgain = 0;

  // The sticky status when it applies (0 otherwise).
  FapStatus StickyStatus() const { return ignoreSticky ? kFapSuccess : stickyStatus; }
};

struct RecordLockEntry {
  uint64_t position = 0;
  uint32_t length = 0;
  uint8_t flags = 0;  // 1: taken with lock option 0x08
};

inline constexpr int kRecordLocksPerBlock = 10;
struct RecordLockBlock {
  RecordLockBlock* next = nullptr;
  uint16_t count = 0;
  RecordLockEntry entries[kRecordLocksPerBlock];
};

struct IoLfdt {
  IoPfdt* pfdt = nullptr;
  IoLfdt* next = nullptr;
  uint32_t owner = 0;
  uint32_t flags = 0;
  uint16_t lockCount = 0;
  RecordLockBlock locks;  // the first block; further blocks are chained
  uint64_t currentPosition = 0;
  uint32_t currentLockLength = 0;
  std::unique_ptr<OrganisationPart> org;

  ~IoLfdt();
};

// ---- The current pair and the run unit ----
// Held where every block and key operation reads them inline (set only through the setters
// below).
namespace current_file {
extern IoPfdt* pfdt;
extern IoLfdt* lfdt;
}  // namespace current_file
inline IoPfdt* CurrentPfdt() { return current_file::pfdt; }
inline IoLfdt* CurrentLfdt() { return current_file::lfdt; }
// Makes a logical descriptor and its physical descriptor current (null: neither).
void SetCurrentFile(IoLfdt* lfdt);
void SetCurrentPfdt(IoPfdt* pfdt);
IoPfdt* FirstPfdt();
// The file manager's run-unit identifier that owns the descriptors created now.
uint32_t RunUnitId();
void SetRunUnitId(uint32_t id);

// ---- Descriptor operations ----
FapStatus IoPfdtCreate(const OsFileParms& file, uint32_t extraSize, uint32_t recordLength, uint8_t organisation);
void IoPfdtFree();
// Looks, after the current descriptor (or from the head), for a physical descriptor with the
// same identity: found with the same record length and organisation it becomes current
// (*found true); found otherwise gives 313.
FapStatus FindPhysicalFile(const OsFileParms& file, uint32_t recordLength, uint8_t organisation, bool* found);
FapStatus IoLfdtCreate(uint32_t flags, uint32_t keyLength, uint32_t recordLength, uint32_t segmentCount,
                       uint32_t extra);
void IoLfdtFree();
// Iterate over this run unit's logical descriptors on physical descriptors of an organisation;
// a physical descriptor without logical descriptors is visited once (CurrentLfdt() null).
bool FirstOpenFile(uint8_t organisation);
bool NextOpenFile(uint8_t organisation);

// ---- Record-lock list of a logical descriptor ----
FapStatus AddRecordLock(IoLfdt* lfdt, uint64_t position, uint32_t length, uint8_t options);
RecordLockEntry* FindRecordLock(IoLfdt* lfdt, uint64_t position);
FapStatus RemoveRecordLock(IoLfdt* lfdt, uint64_t position);
struct RecordLockCursor {
  RecordLockBlock* block = nullptr;
  int index = -1;
};
RecordLockEntry* NextRecordLock(IoLfdt* lfdt, RecordLockCursor* cursor);
// Unlocks every region of the descriptor's locks and, with `remove`, drops the entries.
FapStatus ReleaseAllRecordLocks(IoLfdt* lfdt, bool remove);

// ---- Record locking of the current record ----
inline constexpr int kLockModeKeep = 2;  // the lock stays beyond the next operation
FapStatus LockCurrentRecord(int mode, bool noWait, uint32_t timeoutSeconds);
FapStatus ReleaseCurrentRecordLock();
void AutoUnlockRecord();
FapStatus UnlockAllRecords();
FapStatus LockRecordRegion(IoPfdt* pfdt, uint64_t position, uint32_t length, uint32_t lockFlags,
                           uint32_t timeoutSeconds, bool* locked);
FapStatus UnlockRecordRegion(IoPfdt* pfdt, uint64_t position, uint32_t length);
// The first byte of the mirrored region of a record (base - position - length + 1).
uint64_t RecordRegionStart(const OsFileParms& file, uint64_t position, uint32_t length);

// ---- Indexed file lock (flags: 0x04 writer; the lock kind bits as for OsLock) ----
inline constexpr uint32_t kFileLockWriter = 0x04;
FapStatus LockFileRegion(IoPfdt* pfdt, uint32_t flags, bool* locked);
FapStatus UnlockFileRegion(IoPfdt* pfdt, uint32_t flags);

// ---- Sharing slots ----
inline constexpr uint8_t kShareCodeExclusive = 0x8F;
inline constexpr uint8_t kShareCodeReadersOnly = 0x49;
inline constexpr uint8_t kShareCodeUpdater = 0x1C;
inline constexpr uint8_t kShareCodeReader = 0x28;

// Sets the lock positions of a file from its lock limit F.
void SetLockLimits(OsFileParms* file, uint64_t lockLimit);
// The sharing code of an open mode.
uint8_t ShareCodeOfMode(uint8_t openMode);
// The sharing code of the slot the file holds (0 none).
uint8_t HeldShareCode(const OsFileParms& file);
// True when the storage kind takes part in the sharing protocol (1, 2, 6).
bool UsesSharingSlots(const OsFileParms& file);
FapStatus SetShareSlot(OsFileParms* file, uint8_t access, uint8_t sharing);
FapStatus ChangeShareSlot(OsFileParms* file, uint8_t newMode);
FapStatus ReleaseShareSlot(OsFileParms* file);
// True when another process holds an updating or exclusive sharing slot of the file (also when
// the test cannot be made). A process that dies loses its slots with its locks.
bool OtherUpdatersHoldFile(OsFileParms* file);
// The pseudo-random slot offset of this process (below N).
uint32_t ShareSlotOffset();
// Replaces the drawn offset (engine crash tests put the process on the last slot).
void SetShareSlotOffset(uint32_t offset);

}  // namespace zep::engine
