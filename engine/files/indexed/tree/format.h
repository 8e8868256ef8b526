#pragma once
// The on-disk format of indexed files: fixed-size blocks, block 0 and its continuation blocks
// holding the key information block (KIB), index, data, free, table, log and duplicate KIB
// blocks. Numbers are big-endian except the KIB flag word `KitFlags`, which is little-endian.
// In memory the KIB is the key information table `IoKit`, one per open physical file, held by
// the file's `IndexedFilePart`.
//
// Every reader here validates what it takes from the file against its limits and answers a
// 98,n status on a violation; nothing is indexed with an unchecked count, offset or length.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/files/descriptors/file_descriptors.h"
#include "engine/files/pool/block_pool.h"
#include "engine/files/protocol/fap_status.h"

namespace zep::engine {

// ---- Byte order ----
// Adds 1 to a big-endian counter of `n` bytes, carrying from its last byte.
inline void AdvanceBeCounter(uint8_t* counter, int n) {
  for (int i = n - 1; i >= 0; --i)
    if (++counter[i] != 0) break;
}

// ---- Sharing ----
// A file no other process can open (single user or assigned exclusively): its cached blocks are
// always current and no operating-system locks are taken.
inline bool TakesNoOsLocks(const IoPfdt* pfdt) { return pfdt->flags & (kPfFileSingleUser | kPfFileAssignedExclusive); }

// ---- Block layout ----
inline constexpr uint8_t kBlockKib = 1;
inline constexpr uint8_t kBlockCollating = 2;
inline constexpr uint8_t kBlockCodeSet = 3;
inline constexpr uint8_t kBlockIndex = 5;
inline constexpr uint8_t kBlockData = 6;
inline constexpr uint8_t kBlockDataWithSpace = 7;
inline constexpr uint8_t kBlockFree = 8;
inline constexpr uint8_t kBlockLogMap = 10;
inline constexpr uint8_t kBlockDuplicateKib = 11;
inline constexpr uint8_t kBlockTypeMask = 0x0F;
inline constexpr uint8_t kBlockImageInLog = 0x40;
inline constexpr uint8_t kBlockLastImage = 0x20;

inline uint8_t BlockType(const uint8_t* block) { return block[1] & kBlockTypeMask; }
inline uint32_t BlockChainPointer(const uint8_t* block) { return LoadBe32(block + 2); }

inline constexpr uint32_t kMinimumBlockSize = 256;
inline constexpr uint32_t kMaximumBlockSize = 65535;
inline constexpr uint32_t kTrailerSize = 10;  // the underfoot of version-4 files
inline constexpr uint32_t kHighestFileVersion = 4;
inline constexpr uint32_t kKibHeaderSize = 256;
inline constexpr uint32_t kKeyDescriptionSize = 36;
inline constexpr uint32_t kKibContinuationStart = 6;

// Usable block size: the block size less the trailer in version 4.
inline uint32_t UsableSizeOf(uint32_t version, uint32_t blockSize) {
  return version >= 4 ? blockSize - kTrailerSize : blockSize;
}
// Number of KIB blocks that hold `segments` key descriptions.
uint32_t KibBlockCount(uint32_t segments, uint32_t usableBlockSize);

// ---- KIB header offsets ----
namespace kib {
inline constexpr uint32_t kValidationId = 6;
inline constexpr uint32_t kFileVersion = 10;
inline constexpr uint32_t kMinimumReadVersion = 12;
inline constexpr uint32_t kMinimumUpdateVersion = 14;
inline constexpr uint32_t kMinimumRecordSize = 16;
inline constexpr uint32_t kMaximumRecordSize = 18;
inline constexpr uint32_t kDataCompression = 20;
inline constexpr uint32_t kSpaceCharacter = 21;
inline constexpr uint32_t kZeroCharacter = 22;
inline constexpr uint32_t kKeyCompression = 23;
inline constexpr uint32_t kKeyPadCharacter = 24;
inline constexpr uint32_t kTotalSegments = 25;
inline constexpr uint32_t kBlockSize = 26;
inline constexpr uint32_t kPositionBlockSize = 28;
inline constexpr uint32_t kRequestedBlockSize = 30;
inline constexpr uint32_t kKitFlags = 32;  // little-endian
inline constexpr uint32_t kAllocationIncrement = 40;
inline constexpr uint32_t kNumberOfBlocks = 42;
inline constexpr uint32_t kNumberOfRecords = 50;
inline constexpr uint32_t kOpenCount = 54;
inline constexpr uint32_t kChangeStamp = 56;
inline constexpr uint32_t kFirstSpaceDataBlock = 64;
inline constexpr uint32_t kNumberOfFreeBlocks = 68;
inline constexpr uint32_t kFirstFreeBlock = 72;
inline constexpr uint32_t kNextUnusedBlock = 76;
inline constexpr uint32_t kKeptWords = 80;
inline constexpr uint32_t kTableFormat = 104;
inline constexpr uint32_t kCollatingKind = 105;
inline constexpr uint32_t kCollatingLength = 106;
inline constexpr uint32_t kCodeSetKind = 107;
inline constexpr uint32_t kCollatingTableBlock = 108;
inline constexpr uint32_t kCodeSetTableBlock = 112;
inline constexpr uint32_t kKept116 = 116;
inline constexpr uint32_t kKept118 = 118;
inline constexpr uint32_t kTotalKeys = 178;
inline constexpr uint32_t kDuplicateKeys = 179;
inline constexpr uint32_t kErrorStatus = 180;
inline constexpr uint32_t kErrorYear = 184;
inline constexpr uint32_t kErrorMonth = 186;
inline constexpr uint32_t kErrorDay = 187;
inline constexpr uint32_t kErrorTime = 188;
inline constexpr uint32_t kFileLockLimit = 190;
inline constexpr uint32_t kNumberOfLogMapBlocks = 198;
inline constexpr uint32_t kLogState = 199;
inline constexpr uint32_t kFirstLogMapBlock = 200;
inline constexpr uint32_t kFirstLogAreaBlock = 204;
inline constexpr uint32_t kFirstUsedLogAreaBlock = 208;
inline constexpr uint32_t kNextAvailableLogAreaBlock = 212;
inline constexpr uint32_t kNumberOfLogAreaBlocks = 216;
inline constexpr uint32_t kLogBlocksPerOperation = 218;
inline constexpr uint32_t kFirstLogOperationNumber = 220;
inline constexpr uint32_t kNextLogOperationNumber = 222;
inline constexpr uint32_t kFirstDuplicateKibBlock = 224;
}  // namespace kib

inline constexpr char kFileValidationId[4] = {'K', 'V', 'K', 'F'};

// KitFlags bits.
inline constexpr uint32_t kKitBlockSizeGiven = 0x0001;
inline constexpr uint32_t kKitBlockSizeInRecords = 0x0002;
inline constexpr uint32_t kKitForceData = 0x0008;
inline constexpr uint32_t kKitForceIndex = 0x0010;
inline constexpr uint32_t kKitForceDisk = 0x0020;
inline constexpr uint32_t kKitForceClosed = 0x0040;
inline constexpr uint32_t kKitSettingsApplied = 0x0080;
inline constexpr uint32_t kKitDamaged = 0x0800;  // also the pool's integrity-failure flag
inline constexpr uint32_t kKitNoTables = 0x1000;
inline constexpr uint32_t kKitKeepKeyTable = 0x2000;
inline constexpr uint32_t kKitAtomicIo = 0x4000;

// LogState values.
inline constexpr uint8_t kLogNotPresent = 0;
inline constexpr uint8_t kLogEmpty = 1;
inline constexpr uint8_t kLogOperationsLogged = 2;
inline constexpr uint8_t kLogChangesPartiallyApplied = 3;
inline constexpr uint32_t kMaximumLogMapBlocks = 5;

// Key description entry.
inline constexpr uint8_t kSegmentContinues = 0x02;  // byte 4 of a segment that is not the last
inline constexpr uint8_t kKeyDuplicatesAllowed = 0x01;
inline constexpr uint32_t kMaximumIndexLevels = 32;

// InxFlags bits beyond the pool's (0x01-0x08): a key's tree or description changed; the key
// descriptions are written with the key information at the end of the operation.
inline constexpr uint8_t kPfiKeyChanged = 0x10;
// IoPfdt flag: the file was extended; its key information is written at the end of the operation.
inline constexpr uint32_t kPfExtended = 0x01;

// FileLockLimit defaults.
inline constexpr uint64_t kSmallFileLockLimit = 2147483646ull;    // 2^31 - 2
inline constexpr uint64_t kLargeFileLockLimit = 549755813886ull;  // 2^39 - 2

// ---- Statuses of the format ----
// The detail numbers of the 98 statuses that ZEP_IX98 reports (each named once).
namespace Ix98 {
inline constexpr uint32_t kOpenedElsewhere = 1;  // an exclusive or single-user OPEN of a file whose open count is not 0
inline constexpr uint32_t kFileDamaged = 2;      // the file is marked damaged
inline constexpr uint32_t kBadCompressedRecord = 3;  // a stored record that does not decompress
inline constexpr uint32_t kNotFreeBlock = 5;         // the block taken from the free chain is not a free block
inline constexpr uint32_t kDuplicateEntry = 6;       // an index entry with the same key and duplicate value exists
inline constexpr uint32_t kStalePosition = 7;        // the remembered leaf is no longer a leaf of the key
inline constexpr uint32_t kBadNextLeaf = 8;          // the next entry or the next leaf in the chain is not usable
inline constexpr uint32_t kBadDescent =
    9;  // a block on the way down is not the expected index block (also an unusable duplicate KIB)
inline constexpr uint32_t kTooManyLevels = 10;           // more index levels than the tree may have
inline constexpr uint32_t kFixedEntryOverrun = 11;       // a fixed-length entry passes the used length
inline constexpr uint32_t kCompressedEntryOverrun = 12;  // a compressed entry passes the used length
inline constexpr uint32_t kSplitDoesNotFit = 13;         // the halves of a split leaf do not fit
inline constexpr uint32_t kEntryDoesNotFit = 14;         // an entry does not fit the block where it is inserted
inline constexpr uint32_t kParentSplitDoesNotFit = 15;   // the halves of a split parent do not fit
inline constexpr uint32_t kBadRoot = 18;                 // a root left without entries
inline constexpr uint32_t kBadParent = 19;               // the parent is not an index block of the key one level up
inline constexpr uint32_t kBadNeighbour =
    20;  // the parent or the neighbour is not an index block of the key at its level
inline constexpr uint32_t kEntryMisplaced = 21;       // a record's entry is not where its key says
inline constexpr uint32_t kLeftOverfilled = 22;       // a move would overfill the left block
inline constexpr uint32_t kRightOverfilled = 23;      // a move would overfill the right block
inline constexpr uint32_t kChildNotInParent = 26;     // a child missing from its parent
inline constexpr uint32_t kKibNotKib = 27;            // block 0 is not a KIB of this file
inline constexpr uint32_t kKibInconsistent = 28;      // inconsistent KIB chain or key descriptions
inline constexpr uint32_t kBadCollatingKind = 31;     // an unknown collating kind
inline constexpr uint32_t kBadCollatingTable = 32;    // the collating table blocks are not as the KIB says
inline constexpr uint32_t kBadCodeSetKind = 33;       // an unknown code-set kind
inline constexpr uint32_t kBadCodeSetTable = 34;      // the code-set table block is not as the KIB says
inline constexpr uint32_t kBadCompressionKind = 36;   // a data or key compression other than 1 or 2
inline constexpr uint32_t kDataBlockBadAtRead = 38;   // a malformed data block, or a missing record, at read
inline constexpr uint32_t kDataBlockBadAtStore = 39;  // a malformed data block at store
inline constexpr uint32_t kSpaceChainHeadBad = 41;    // the head of the free-space chain is not a data block with room
inline constexpr uint32_t kBadKeyPrefix = 53;  // a compressed key's prefix or prefix + suffix exceeds the key length
inline constexpr uint32_t kDataBlockBadAtRemove = 55;  // a malformed data block at removal
inline constexpr uint32_t kKibChanged = 57;            // the KIB changed behind the connector's back
inline constexpr uint32_t kBadFreeChain = 59;          // the free chain does not lead to the end of the used blocks
inline constexpr uint32_t kRunInOldFile = 60;          // a run of blocks asked for in a file below version 2
inline constexpr uint32_t kBadChecksum = 62;           // a checksum mismatch
inline constexpr uint32_t kBadLogImage = 63;           // a bad log image or log map block
}  // namespace Ix98

inline constexpr FapStatus kStatusKibNotKib = FapStatusOf(98, Ix98::kKibNotKib);
inline constexpr FapStatus kStatusKibInconsistent = FapStatusOf(98, Ix98::kKibInconsistent);
inline constexpr FapStatus kStatusKibChanged = FapStatusOf(98, Ix98::kKibChanged);
inline constexpr FapStatus kStatusBadChecksum = FapStatusOf(98, Ix98::kBadChecksum);

// Reports a 98,n status detected in indexed-file code to the error-98 log and returns it.
// Use through ZEP_IX98(Ix98::kName).
FapStatus ReportIndexed98(FapStatus status, const char* sourceFile, int line);
#define ZEP_IX98(detail) ::zep::engine::ReportIndexed98(::zep::engine::FapStatusOf(98, (detail)), __FILE__, __LINE__)

// ---- IoKit ----
struct IoKitKey {
  uint32_t segmentCount = 0;
  uint32_t firstSegment = 0;  // index into IoKit::segments
  uint32_t highestEnd = 0;    // highest offset + length of its segments
  uint32_t keyLength = 0;     // total length of its segments
  uint8_t attributes = 0;     // bit 0x01 duplicates
  uint8_t levels = 0;         // number of index levels
  uint32_t rootBlock = 0;
  uint8_t changeCounter[4] = {};
  uint8_t nextDuplicate[4] = {};
  uint32_t keyWord18 = 0;
  uint32_t keyWord22 = 0;
  uint32_t duplicateOrdinal = 0;  // among the duplicate keys, when bit 0x01

  bool AllowsDuplicates() const { return attributes & kKeyDuplicatesAllowed; }
};

struct KeySegment {
  uint32_t offset = 0;
  uint32_t length = 0;
};

struct IoKit {
  uint32_t fileVersionNumber = 0, minimumReadVersion = 0, minimumUpdateVersion = 0;
  uint32_t minimumRecordSize = 0, maximumRecordSize = 0;
  uint8_t dataCompression = 1, spaceCharacter = 0x20, zeroCharacter = 0x30, keyCompression = 1, keyPadCharacter = 0x20;
  uint32_t totalNumberOfKeys = 0, totalNumberOfSegments = 0, numberOfDuplicateKeys = 0;
  uint32_t blockSize = 0, positionBlockSize = 0, requestedBlockSize = 0;
  uint32_t kitFlags = 0, allocationIncrement = 8, numberOfBlocks = 0, numberOfRecords = 0, openCount = 0;
  uint8_t changeStamp[4] = {};
  uint32_t firstSpaceDataBlock = 0, numberOfFreeBlocks = 0, firstFreeBlock = 0, nextUnusedBlock = 0;
  uint32_t keptWords[6] = {};
  uint8_t tableFormat = 0, collatingKind = 0, collatingLength = 0xFF, codeSetKind = 0;
  uint32_t collatingTableBlock = 0, codeSetTableBlock = 0;
  uint16_t kept116 = 0;
  uint8_t kept118[5] = {};
  uint32_t errorStatus = 0;
  uint16_t errorYear = 0;
  uint8_t errorMonth = 0, errorDay = 0;
  uint16_t errorTime = 0;
  uint64_t fileLockLimit = kSmallFileLockLimit;
  uint8_t numberOfLogMapBlocks = 0, logState = kLogNotPresent;
  uint32_t firstLogMapBlock = 0, firstLogAreaBlock = 0, firstUsedLogAreaBlock = 0, nextAvailableLogAreaBlock = 0;
  uint16_t numberOfLogAreaBlocks = 0, logBlocksPerOperation = 0, firstLogOperationNumber = 0,
           nextLogOperationNumber = 0;
  uint32_t firstDuplicateKibBlock = 0;
  std::vector<IoKitKey> keys;
  std::vector<KeySegment> segments;

  uint32_t UsableBlockSize() const { return UsableSizeOf(fileVersionNumber, blockSize); }
  bool HasTrailer() const { return fileVersionNumber >= 4; }
};

// The kit's bytes as they lie in memory: its fields (all of them ahead of `keys`), then its key
// table and its segments. Kits with equal bytes have equal fields (the padding between fields
// can only make equal kits look different).
void TakeKitImage(const IoKit& kit, std::vector<uint8_t>* image);
bool KitMatchesImage(const IoKit& kit, const std::vector<uint8_t>& image);

// The default lock limit of a file version (version 4: by USE-LARGE-FILE-LOCK-LIMIT).
uint64_t DefaultFileLockLimit(uint32_t version, bool useLargeLockLimit);

// Decodes the header of block 0 (bytes 0-255) into every header field of the kit, checking
// the fields against their limits: 98,27 for a wrong validation id or block type, 98,28 for
// any other field out of its limits (`CheckKitLimits`).
FapStatus DecodeKibHeader(const uint8_t* block0, IoKit* kit);
// The re-read of a file already open: only the changeable fields, keeping the kit's 0x0800.
FapStatus RefreshKibHeader(const uint8_t* block0, IoKit* kit);
// Encodes the kit's header fields into bytes 0-255 (next KIB pointer left 0).
void EncodeKibHeader(const IoKit& kit, uint8_t* block0);
// Checks the free-space and log-area fields against the block count (98,28 when they lie
// outside the file).
FapStatus CheckKitLimits(const IoKit& kit);

// One key description entry as stored.
struct KeyDescription {
  uint16_t offset = 0, length = 0;
  uint8_t attributes = 0;  // kSegmentContinues in all but the last segment
  uint8_t levels = 0;
  uint32_t rootBlock = 0;
  uint8_t changeCounter[4] = {};
  uint8_t nextDuplicate[4] = {};
  uint32_t keyWord18 = 0, keyWord22 = 0;
  bool LastOfKey() const { return !(attributes & kSegmentContinues); }
};
void DecodeKeyDescription(const uint8_t* entry, KeyDescription* out);
void EncodeKeyDescription(const KeyDescription& description, uint8_t* entry);
// Builds the key table of the kit from its segment descriptions, checking every segment
// against the maximum record size and key lengths against what the index format can hold
// (98,28 otherwise).
FapStatus BuildKeyTable(const std::vector<KeyDescription>& descriptions, IoKit* kit);
// BuildKeyTable into `keys` and `segments` (emptied first, their room kept), the kit only read:
// on success the caller swaps them into the kit and sets its key counts (CountKeyTable).
FapStatus BuildKeyTableInto(const std::vector<KeyDescription>& descriptions, const IoKit& kit,
                            std::vector<IoKitKey>* keys, std::vector<KeySegment>* segments);
// Sets the kit's key count and duplicate-key count from its key table.
void CountKeyTable(IoKit* kit);
// The descriptions of the kit's segments (the inverse of BuildKeyTable).
std::vector<KeyDescription> KitKeyDescriptions(const IoKit& kit);
// KitKeyDescriptions into `out` (emptied first, its room kept).
void KitKeyDescriptionsInto(const IoKit& kit, std::vector<KeyDescription>* out);

// Largest key length the index format holds (the compressed form counts it in one byte with
// the duplicate sequence value).
uint32_t MaximumKeyLength(const IoKit& kit, const IoKitKey& key);

struct LoggedBlockMap;

// The physical part of an open indexed file (`IoPfdt::org`).
// Where the last insert of a key went when it appended to the rightmost leaf: the next
// ascending key can go there without a search from the root while the key's tree is unchanged
// (the change counter still holds the value after that insert and the leaf its used length).
struct AppendHint {
  bool valid = false;
  uint8_t changeCounter[4] = {};
  uint32_t leaf = 0;
  uint32_t usedLength = 0;
  uint32_t entries = 0;      // entries in the leaf
  uint32_t lastStart = 0;    // offset of its last entry
  uint32_t lastPrefix = 0;   // stored prefix count of its last entry (compressed keys)
  uint32_t lastPointer = 0;  // the last entry: record block, record number, duplicate value, key
  uint8_t lastRecordNumber = 0;
  uint8_t lastDuplicate[4] = {};
  std::string lastKey;
  uint32_t depth = 0;  // levels of the path, root first
  uint32_t path[kMaximumIndexLevels] = {};
};

// OrganisationPart::partKind of the indexed classes.
inline constexpr uint8_t kPartIndexedFile = 1;
inline constexpr uint8_t kPartIndexedOpenFile = 2;
inline constexpr uint8_t kPartIndexedConnector = 3;

// Where the slots of a data block lie, as far as a walk of its slots from the first has gone:
// kept by the record store for a file no other process writes, so that a record is reached
// without walking again the slots before it. The walk stops for record number n at the first
// slot whose number is n or above; `offsets[n]` (n up to `highest`) is where it stops with
// record n whole, 0 where it stops otherwise. Only numbers below kSlotPlaceNumbers are kept
// (blocks seldom hold more records): the walk stops noting at a slot of a higher number.
inline constexpr uint32_t kSlotPlaceNumbers = 128;
struct DataSlotPlaces {
  uint32_t block = 0;    // 0: none (block 0 is the KIB)
  uint16_t used = 0;     // the block's used length that the walk saw
  uint16_t highest = 0;  // the highest record number the walk has passed (0: none)
  uint32_t nextAt = 0;   // where the walk goes on
  uint16_t foundAt = 0;  // the slot of record `foundNumber` a read found last (0: none)
  uint8_t foundNumber = 0;
  uint16_t offsets[kSlotPlaceNumbers];  // by record number, up to `highest`
};

struct IndexedFilePart : OrganisationPart {
  IndexedFilePart() { partKind = kPartIndexedFile; }
  IoKit kit;
  bool kitCurrent = false;  // set while the file is locked and the kit read
  // Counts the kit's re-reads from the disk under the file lock: while it stands still, the kit
  // and the blocks the pool holds are those the last one left.
  uint32_t kitRereads = 0;
  uint32_t sharedAgainSeen = 0;         // the physical descriptor's sharedAgain at the last MakeKitCurrent
  uint8_t savedBlock0[kKibHeaderSize];  // the copy of block 0 last written or read
  bool savedBlock0Valid = false;
  LoggedBlockMap* loggedBlockMap = nullptr;
  uint16_t thisLogOperationNumber = 0;
  uint16_t thisLogSequenceNumber = 0;
  uint64_t largestFileSize = 0;             // the size the file may not reach (0: no limit)
  const uint8_t* collatingTable = nullptr;  // 256 entries, when the file has one
  std::vector<AppendHint> appendHints;      // by key number
  // The KIB blocks, whole, as the last full re-read of a shared file found them on the disk,
  // and the kit as that re-read left it (empty image: none kept). While the disk holds the same
  // bytes and the kit is unchanged, reading the KIB again would leave the kit as it is.
  std::vector<uint8_t> kibImage;
  std::vector<uint8_t> kitAfterReread;  // TakeKitImage
  // Working room of the re-read and the KIB write, kept between requests.
  std::vector<KeyDescription> descriptionRoom;
  std::vector<KeyDescription> writeDescriptionRoom;
  std::vector<IoKitKey> keyRoom;
  std::vector<KeySegment> segmentRoom;
  std::vector<uint8_t> kibCompareRoom;
  // Slot places of data blocks by block number (modulo the size, a power of two; empty: none).
  std::vector<DataSlotPlaces> slotPlaces;
};

// The indexed part of the current physical file (null when it is not indexed). Asked for at
// every block the trees visit: the two classes an indexed file's part has are recognised by
// their kind inline, anything else out of line.
IndexedFilePart* CurrentIndexedPartOfOtherKind();
inline IndexedFilePart* CurrentIndexedPart() {
  const IoPfdt* pfdt = CurrentPfdt();
  OrganisationPart* org = pfdt ? pfdt->org.get() : nullptr;
  if (org && pfdt->organisation == kOrganisationIndexed &&
      (org->partKind == kPartIndexedFile || org->partKind == kPartIndexedOpenFile))
    return static_cast<IndexedFilePart*>(org);
  return CurrentIndexedPartOfOtherKind();
}
IoKit* CurrentKit();

}  // namespace zep::engine
