/*
 * Translates the key information of an indexed file between its stored bytes and the in-memory
 * kit, and refuses values that would point outside the file. A header is decoded first, because
 * the key table is then checked against the record size, block count and compression it supplies;
 * encoding runs the same two steps backwards. A file already open takes a shorter path that
 * re-reads just the fields other processes may change and leaves the key table alone. Byte images
 * of a kit let a caller find out whether it has changed since an earlier moment. The last part
 * finds the kit of the current file and gives the block pool two callbacks that work on it.
 */
#include "engine/files/indexed/tree/format.h"

#include <cstring>
#include <type_traits>

#include "engine/base/diagnostic_log.h"
#include "engine/files/indexed/tree/connector.h"
#include "engine/files/pool/block_pool.h"
#include "engine/files/trace/io_trace.h"

namespace zep::engine {

namespace {
// A block 0 that is not a KIB of this file: the trace shows what it holds.
void TraceNotAKib(const uint8_t* b) {
  // The message is built just when a trace set is returned. The cast makes the argument match %lx
  // where unsigned long is wider than 32 bits.
  if (IoTraceSet* trace = InxTrace(0x10))
    IoTraceText(trace, "FileValidationId=0x%08lx, Type=0x%02x\n",
                static_cast<unsigned long>(LoadBe32(b + kib::kValidationId)), b[1]);
}
}  // namespace

// Block 0 gives up its first 256 bytes to the header, a continuation block its first 6. With 512
// usable bytes block 0 holds (512 - 256) / 36 = 7 descriptions and each further block (512 - 6) /
// 36 = 14, so 7 segments need 1 block, 8 to 21 need 2 and 22 need 3.
uint32_t KibBlockCount(uint32_t segments, uint32_t usableBlockSize) {
  uint32_t inBlock0 = usableBlockSize > kKibHeaderSize ? (usableBlockSize - kKibHeaderSize) / kKeyDescriptionSize : 0;
  if (segments <= inBlock0) return 1;
  uint32_t perBlock =
      usableBlockSize > kKibContinuationStart ? (usableBlockSize - kKibContinuationStart) / kKeyDescriptionSize : 0;
  // Guards the division below; callers must treat 0 as a failure, as CheckKitLimits does.
  if (perBlock == 0) return 0;  // cannot hold them at all
  // Adding perBlock - 1 rounds up, so a partly filled last block is counted.
  return 1 + (segments - inBlock0 + perBlock - 1) / perBlock;
}

// The setting matters from version 4 on. Below version 3 the small limit is also what
// DecodeKibHeader assumes, as it reads no limit field there.
uint64_t DefaultFileLockLimit(uint32_t version, bool useLargeLockLimit) {
  if (version < 3) return kSmallFileLockLimit;
  if (version == 3) return kLargeFileLockLimit;
  return useLargeLockLimit ? kLargeFileLockLimit : kSmallFileLockLimit;
}

// Hands the status back so that a check can log and leave in one return statement; the macro
// supplies the place of the failing check.
FapStatus ReportIndexed98(FapStatus status, const char* sourceFile, int line) {
  return LogError98(status, sourceFile, line, nullptr);
}

namespace {

// Shared by the first decode and the re-read. The kit's version must already be set, because it
// decides whether nextUnusedBlock is taken from the bytes; nothing is checked here, so
// CheckKitLimits has to follow.
void DecodeChangeableFields(const uint8_t* b, IoKit* kit) {
  kit->numberOfBlocks = LoadBe32(b + kib::kNumberOfBlocks);
  kit->numberOfRecords = LoadBe32(b + kib::kNumberOfRecords);
  // Every updating connector of every process counts itself here: a re-read that kept the
  // count of its own open would write back a stale one.
  kit->openCount = LoadBe16(b + kib::kOpenCount);
  std::memcpy(kit->changeStamp, b + kib::kChangeStamp, 4);
  kit->firstSpaceDataBlock = LoadBe32(b + kib::kFirstSpaceDataBlock);
  kit->numberOfFreeBlocks = LoadBe32(b + kib::kNumberOfFreeBlocks);
  kit->firstFreeBlock = LoadBe32(b + kib::kFirstFreeBlock);
  kit->nextUnusedBlock = kit->fileVersionNumber >= 2 ? LoadBe32(b + kib::kNextUnusedBlock) : 0;
  for (int i = 0; i < 6; ++i) kit->keptWords[i] = LoadBe32(b + kib::kKeptWords + 4 * i);
  kit->logState = b[kib::kLogState];
  kit->firstUsedLogAreaBlock = LoadBe32(b + kib::kFirstUsedLogAreaBlock);
  kit->nextAvailableLogAreaBlock = LoadBe32(b + kib::kNextAvailableLogAreaBlock);
  kit->firstLogOperationNumber = LoadBe16(b + kib::kFirstLogOperationNumber);
  kit->nextLogOperationNumber = LoadBe16(b + kib::kNextLogOperationNumber);
}

// Compares by subtraction because first + count could wrap in 32 bits: first 10 with count
// 0xFFFFFFFF would add up to 9 and seem to fit. An empty range starting right at the end of the
// file passes.
bool WithinFile(uint32_t first, uint32_t count, uint32_t blocks) { return first <= blocks && count <= blocks - first; }

}  // namespace

// Needs the version, block size and segment count set beforehand, since the size of the KIB is
// worked out from them. Stops at the first violation and changes nothing in the kit.
FapStatus CheckKitLimits(const IoKit& kit) {
  uint32_t blocks = kit.numberOfBlocks;
  uint32_t kibBlocks = KibBlockCount(kit.totalNumberOfSegments, kit.UsableBlockSize());
  if (kibBlocks == 0 || blocks < kibBlocks) return ZEP_IX98(Ix98::kKibInconsistent);
  if (kit.numberOfFreeBlocks > blocks) return ZEP_IX98(Ix98::kKibInconsistent);
  if (kit.fileVersionNumber >= 2) {
    // Equality with the block count is allowed: every block has then been used at least once. The
    // lower bound keeps the KIB's own blocks from being handed out as unused ones.
    if (kit.nextUnusedBlock > blocks || kit.nextUnusedBlock < kibBlocks) return ZEP_IX98(Ix98::kKibInconsistent);
    // The chain ends at NextUnusedBlock, so its head may equal it (nothing freed waiting).
    if (kit.firstFreeBlock > kit.nextUnusedBlock) return ZEP_IX98(Ix98::kKibInconsistent);
    // Blocks from nextUnusedBlock to the end count as free too. With 100 blocks and
    // nextUnusedBlock 90 at least 10 must be free; any more are freed blocks waiting in the chain.
    // The subtraction cannot wrap after the check above.
    if (kit.numberOfFreeBlocks < blocks - kit.nextUnusedBlock) return ZEP_IX98(Ix98::kKibInconsistent);
  } else if (kit.numberOfFreeBlocks > 0 && kit.firstFreeBlock >= blocks) {
    // Older files have no nextUnusedBlock to end the chain, so the head must be a real block, and
    // it matters just while the free count is not 0.
    return ZEP_IX98(Ix98::kKibInconsistent);
  }
  // Block number 0 passes here and in the next check, because the file is known to have at least
  // one block by now.
  if (kit.firstSpaceDataBlock >= blocks) return ZEP_IX98(Ix98::kKibInconsistent);
  if (kit.collatingTableBlock >= blocks || kit.codeSetTableBlock >= blocks) return ZEP_IX98(Ix98::kKibInconsistent);
  if (kit.numberOfLogMapBlocks > kMaximumLogMapBlocks) return ZEP_IX98(Ix98::kKibInconsistent);
  // With no map blocks the first-block field is not looked at, so a leftover value there does no
  // harm.
  if (kit.numberOfLogMapBlocks && !WithinFile(kit.firstLogMapBlock, kit.numberOfLogMapBlocks, blocks))
    return ZEP_IX98(Ix98::kKibInconsistent);
  if (kit.logState > kLogChangesPartiallyApplied) return ZEP_IX98(Ix98::kKibInconsistent);
  if (kit.numberOfLogAreaBlocks) {
    if (!WithinFile(kit.firstLogAreaBlock, kit.numberOfLogAreaBlocks, blocks)) return ZEP_IX98(Ix98::kKibInconsistent);
    // One past the last log block. It cannot overflow, as WithinFile has just bounded it by the
    // block count; both log positions must lie from the first log block up to, but not including,
    // this end.
    uint32_t end = kit.firstLogAreaBlock + kit.numberOfLogAreaBlocks;
    if (kit.firstUsedLogAreaBlock < kit.firstLogAreaBlock || kit.firstUsedLogAreaBlock >= end ||
        kit.nextAvailableLogAreaBlock < kit.firstLogAreaBlock || kit.nextAvailableLogAreaBlock >= end)
      return ZEP_IX98(Ix98::kKibInconsistent);
  } else if (kit.logState > kLogNotPresent) {
    // Without a log area the state must be kLogNotPresent, since a state that speaks of logged
    // operations would have no blocks behind it.
    return ZEP_IX98(Ix98::kKibInconsistent);
  }
  // A duplicate KIB takes as many blocks as the KIB itself; 0 means the file has none.
  if (kit.firstDuplicateKibBlock && !WithinFile(kit.firstDuplicateKibBlock, kibBlocks, blocks))
    return ZEP_IX98(Ix98::kKibInconsistent);
  return 0;
}

namespace {

// The image functions copy and compare these entries as raw bytes, so a member that owns memory,
// such as a string, must not be added to either type.
static_assert(std::is_trivially_copyable_v<IoKitKey> && std::is_trivially_copyable_v<KeySegment>);

const uint8_t* BytesOf(const void* p) { return static_cast<const uint8_t*>(p); }
// Everything declared ahead of `keys` belongs to the image. A field added after it would go
// unnoticed by KitMatchesImage, and a field with heap memory ahead of it would be copied as a bare
// pointer.
size_t KitFieldBytes(const IoKit& kit) { return static_cast<size_t>(BytesOf(&kit.keys) - BytesOf(&kit)); }

}  // namespace

void TakeKitImage(const IoKit& kit, std::vector<uint8_t>* image) {
  const size_t fields = KitFieldBytes(kit);
  const size_t keys = kit.keys.size() * sizeof(IoKitKey);
  const size_t segments = kit.segments.size() * sizeof(KeySegment);
  image->resize(fields + keys + segments);
  std::memcpy(image->data(), BytesOf(&kit), fields);
  // An empty vector may answer a null data pointer, which memcpy must not be given even for zero
  // bytes; hence the tests here and below.
  if (keys) std::memcpy(image->data() + fields, kit.keys.data(), keys);
  if (segments) std::memcpy(image->data() + fields + keys, kit.segments.data(), segments);
}

bool KitMatchesImage(const IoKit& kit, const std::vector<uint8_t>& image) {
  const size_t fields = KitFieldBytes(kit);
  const size_t keys = kit.keys.size() * sizeof(IoKitKey);
  const size_t segments = kit.segments.size() * sizeof(KeySegment);
  // Comes first so that the comparisons stay inside the image. An empty image matches no kit,
  // because the fields alone take up bytes.
  if (image.size() != fields + keys + segments) return false;
  return std::memcmp(image.data(), BytesOf(&kit), fields) == 0 &&
         (keys == 0 || std::memcmp(image.data() + fields, kit.keys.data(), keys) == 0) &&
         (segments == 0 || std::memcmp(image.data() + fields + keys, kit.segments.data(), segments) == 0);
}

// Fills the header fields and then checks them, so after a 98,28 the kit already holds the refused
// values and is not to be used; after a 98,27 it is untouched. The key and segment tables are not
// built here: BuildKeyTable does that from the key descriptions.
FapStatus DecodeKibHeader(const uint8_t* b, IoKit* kit) {
  if (std::memcmp(b + kib::kValidationId, kFileValidationId, 4) != 0 || (b[1] & kBlockTypeMask) != kBlockKib) {
    TraceNotAKib(b);
    return ZEP_IX98(Ix98::kKibNotKib);
  }
  kit->fileVersionNumber = LoadBe16(b + kib::kFileVersion);
  kit->minimumReadVersion = LoadBe16(b + kib::kMinimumReadVersion);
  kit->minimumUpdateVersion = LoadBe16(b + kib::kMinimumUpdateVersion);
  kit->minimumRecordSize = LoadBe16(b + kib::kMinimumRecordSize);
  kit->maximumRecordSize = LoadBe16(b + kib::kMaximumRecordSize);
  kit->dataCompression = b[kib::kDataCompression];
  kit->spaceCharacter = b[kib::kSpaceCharacter];
  kit->zeroCharacter = b[kib::kZeroCharacter];
  kit->keyCompression = b[kib::kKeyCompression];
  kit->keyPadCharacter = b[kib::kKeyPadCharacter];
  kit->totalNumberOfSegments = b[kib::kTotalSegments];
  kit->blockSize = LoadBe16(b + kib::kBlockSize);
  kit->positionBlockSize = LoadBe16(b + kib::kPositionBlockSize);
  kit->requestedBlockSize = LoadBe16(b + kib::kRequestedBlockSize);
  kit->kitFlags = LoadLe32(b + kib::kKitFlags);
  kit->allocationIncrement = LoadBe16(b + kib::kAllocationIncrement);
  kit->openCount = LoadBe16(b + kib::kOpenCount);
  kit->tableFormat = b[kib::kTableFormat];
  kit->collatingKind = b[kib::kCollatingKind];
  kit->collatingLength = b[kib::kCollatingLength];
  kit->codeSetKind = b[kib::kCodeSetKind];
  kit->collatingTableBlock = LoadBe32(b + kib::kCollatingTableBlock);
  kit->codeSetTableBlock = LoadBe32(b + kib::kCodeSetTableBlock);
  kit->kept116 = LoadBe16(b + kib::kKept116);
  std::memcpy(kit->kept118, b + kib::kKept118, 5);
  kit->errorStatus = LoadBe32(b + kib::kErrorStatus);
  kit->errorYear = LoadBe16(b + kib::kErrorYear);
  kit->errorMonth = b[kib::kErrorMonth];
  kit->errorDay = b[kib::kErrorDay];
  kit->errorTime = LoadBe16(b + kib::kErrorTime);
  // The limit is stored as two big-endian words, the high one first. The widening to 64 bits must
  // come before the shift, or the high word would be lost.
  kit->fileLockLimit = kit->fileVersionNumber >= 3
                           ? uint64_t{LoadBe32(b + kib::kFileLockLimit)} << 32 | LoadBe32(b + kib::kFileLockLimit + 4)
                           : kSmallFileLockLimit;
  kit->numberOfLogMapBlocks = b[kib::kNumberOfLogMapBlocks];
  kit->firstLogMapBlock = LoadBe32(b + kib::kFirstLogMapBlock);
  kit->firstLogAreaBlock = LoadBe32(b + kib::kFirstLogAreaBlock);
  kit->numberOfLogAreaBlocks = LoadBe16(b + kib::kNumberOfLogAreaBlocks);
  kit->logBlocksPerOperation = LoadBe16(b + kib::kLogBlocksPerOperation);
  kit->firstDuplicateKibBlock = kit->fileVersionNumber >= 4 ? LoadBe32(b + kib::kFirstDuplicateKibBlock) : 0;
  // Older headers carry no key counts; the kit keeps what it had until CountKeyTable works them
  // out from the key table.
  if (kit->fileVersionNumber >= 4) {
    kit->totalNumberOfKeys = b[kib::kTotalKeys];
    kit->numberOfDuplicateKeys = b[kib::kDuplicateKeys];
  }
  // Must come after the version has been read, because the version decides which fields are taken.
  DecodeChangeableFields(b, kit);
  // Limits of the fixed attributes.
  if (kit->blockSize < kMinimumBlockSize || kit->positionBlockSize < kit->blockSize)
    return ZEP_IX98(Ix98::kKibInconsistent);
  // Version 4 loses 10 bytes to the trailer, so a block size of 256 leaves 246 and is refused; 266
  // is the least that holds the header. The check above has made sure that the subtraction does
  // not wrap.
  if (kit->UsableBlockSize() < kKibHeaderSize) return ZEP_IX98(Ix98::kKibInconsistent);
  if (kit->maximumRecordSize == 0 || kit->minimumRecordSize > kit->maximumRecordSize)
    return ZEP_IX98(Ix98::kKibInconsistent);
  if (kit->totalNumberOfSegments == 0) return ZEP_IX98(Ix98::kKibInconsistent);
  if (kit->keyCompression != 1 && kit->keyCompression != 2) return ZEP_IX98(Ix98::kKibInconsistent);
  if (kit->dataCompression != 1 && kit->dataCompression != 2) return ZEP_IX98(Ix98::kKibInconsistent);
  return CheckKitLimits(*kit);
}

// Works on a copy and puts it in place after the limits have been checked, so a failed re-read
// leaves the kit with its old values. The version, sizes and compression kinds stay those of the
// first decode.
FapStatus RefreshKibHeader(const uint8_t* b, IoKit* kit) {
  if (std::memcmp(b + kib::kValidationId, kFileValidationId, 4) != 0 || (b[1] & kBlockTypeMask) != kBlockKib) {
    TraceNotAKib(b);
    return ZEP_IX98(Ix98::kKibNotKib);
  }
  // Moving the tables out keeps the two kit copies below from duplicating them. They must go back
  // on failure as well as on success, so no return may be put between here and the last moves.
  std::vector<IoKitKey> keys = std::move(kit->keys);
  std::vector<KeySegment> segments = std::move(kit->segments);
  IoKit fresh = *kit;  // header fields only: the tables are held aside
  // The other flags come from the disk, but damage noted in memory, as by MarkIntegrityFailure,
  // may not be stored there yet and must survive the re-read.
  fresh.kitFlags = LoadLe32(b + kib::kKitFlags) | (kit->kitFlags & kKitDamaged);
  DecodeChangeableFields(b, &fresh);
  FapStatus status = CheckKitLimits(fresh);
  if (status == 0) *kit = fresh;
  kit->keys = std::move(keys);
  kit->segments = std::move(segments);
  return status;
}

void EncodeKibHeader(const IoKit& kit, uint8_t* b) {
  // Bytes without a field, and fields the kit's version does not have, are thereby stored as 0
  // instead of keeping what the buffer held.
  std::memset(b, 0, kKibHeaderSize);
  b[1] = kBlockKib;
  std::memcpy(b + kib::kValidationId, kFileValidationId, 4);
  StoreBe16(b + kib::kFileVersion, kit.fileVersionNumber);
  StoreBe16(b + kib::kMinimumReadVersion, kit.minimumReadVersion);
  StoreBe16(b + kib::kMinimumUpdateVersion, kit.minimumUpdateVersion);
  StoreBe16(b + kib::kMinimumRecordSize, kit.minimumRecordSize);
  StoreBe16(b + kib::kMaximumRecordSize, kit.maximumRecordSize);
  b[kib::kDataCompression] = kit.dataCompression;
  b[kib::kSpaceCharacter] = kit.spaceCharacter;
  b[kib::kZeroCharacter] = kit.zeroCharacter;
  b[kib::kKeyCompression] = kit.keyCompression;
  b[kib::kKeyPadCharacter] = kit.keyPadCharacter;
  b[kib::kTotalSegments] = static_cast<uint8_t>(kit.totalNumberOfSegments);
  StoreBe16(b + kib::kBlockSize, kit.blockSize);
  StoreBe16(b + kib::kPositionBlockSize, kit.positionBlockSize);
  StoreBe16(b + kib::kRequestedBlockSize, kit.requestedBlockSize);
  StoreLe32(b + kib::kKitFlags, kit.kitFlags);
  StoreBe16(b + kib::kAllocationIncrement, kit.allocationIncrement);
  StoreBe32(b + kib::kNumberOfBlocks, kit.numberOfBlocks);
  StoreBe32(b + kib::kNumberOfRecords, kit.numberOfRecords);
  StoreBe16(b + kib::kOpenCount, kit.openCount);
  std::memcpy(b + kib::kChangeStamp, kit.changeStamp, 4);
  StoreBe32(b + kib::kFirstSpaceDataBlock, kit.firstSpaceDataBlock);
  StoreBe32(b + kib::kNumberOfFreeBlocks, kit.numberOfFreeBlocks);
  StoreBe32(b + kib::kFirstFreeBlock, kit.firstFreeBlock);
  // The version tests here and below mirror those of the decoding; a change to one side needs the
  // same change on the other.
  if (kit.fileVersionNumber >= 2) StoreBe32(b + kib::kNextUnusedBlock, kit.nextUnusedBlock);
  for (int i = 0; i < 6; ++i) StoreBe32(b + kib::kKeptWords + 4 * i, kit.keptWords[i]);
  b[kib::kTableFormat] = kit.tableFormat;
  b[kib::kCollatingKind] = kit.collatingKind;
  b[kib::kCollatingLength] = kit.collatingLength;
  b[kib::kCodeSetKind] = kit.codeSetKind;
  StoreBe32(b + kib::kCollatingTableBlock, kit.collatingTableBlock);
  StoreBe32(b + kib::kCodeSetTableBlock, kit.codeSetTableBlock);
  StoreBe16(b + kib::kKept116, kit.kept116);
  std::memcpy(b + kib::kKept118, kit.kept118, 5);
  if (kit.fileVersionNumber >= 4) {
    b[kib::kTotalKeys] = static_cast<uint8_t>(kit.totalNumberOfKeys);
    b[kib::kDuplicateKeys] = static_cast<uint8_t>(kit.numberOfDuplicateKeys);
  }
  StoreBe32(b + kib::kErrorStatus, kit.errorStatus);
  StoreBe16(b + kib::kErrorYear, kit.errorYear);
  b[kib::kErrorMonth] = kit.errorMonth;
  b[kib::kErrorDay] = kit.errorDay;
  StoreBe16(b + kib::kErrorTime, kit.errorTime);
  if (kit.fileVersionNumber >= 3) {
    StoreBe32(b + kib::kFileLockLimit, static_cast<uint32_t>(kit.fileLockLimit >> 32));
    StoreBe32(b + kib::kFileLockLimit + 4, static_cast<uint32_t>(kit.fileLockLimit));
  }
  b[kib::kNumberOfLogMapBlocks] = kit.numberOfLogMapBlocks;
  b[kib::kLogState] = kit.logState;
  StoreBe32(b + kib::kFirstLogMapBlock, kit.firstLogMapBlock);
  StoreBe32(b + kib::kFirstLogAreaBlock, kit.firstLogAreaBlock);
  StoreBe32(b + kib::kFirstUsedLogAreaBlock, kit.firstUsedLogAreaBlock);
  StoreBe32(b + kib::kNextAvailableLogAreaBlock, kit.nextAvailableLogAreaBlock);
  StoreBe16(b + kib::kNumberOfLogAreaBlocks, kit.numberOfLogAreaBlocks);
  StoreBe16(b + kib::kLogBlocksPerOperation, kit.logBlocksPerOperation);
  StoreBe16(b + kib::kFirstLogOperationNumber, kit.firstLogOperationNumber);
  StoreBe16(b + kib::kNextLogOperationNumber, kit.nextLogOperationNumber);
  if (kit.fileVersionNumber >= 4) StoreBe32(b + kib::kFirstDuplicateKibBlock, kit.firstDuplicateKibBlock);
}

// Reads the first 26 of the entry's 36 bytes and checks nothing; BuildKeyTableInto judges the
// values later.
void DecodeKeyDescription(const uint8_t* e, KeyDescription* out) {
  out->offset = LoadBe16(e);
  out->length = LoadBe16(e + 2);
  out->attributes = e[4];
  out->levels = e[5];
  out->rootBlock = LoadBe32(e + 6);
  std::memcpy(out->changeCounter, e + 10, 4);
  std::memcpy(out->nextDuplicate, e + 14, 4);
  out->keyWord18 = LoadBe32(e + 18);
  out->keyWord22 = LoadBe32(e + 22);
}

void EncodeKeyDescription(const KeyDescription& d, uint8_t* e) {
  std::memset(e, 0, kKeyDescriptionSize);
  StoreBe16(e, d.offset);
  StoreBe16(e + 2, d.length);
  // A segment that is not its key's last stores just its offset, length and the continuation flag.
  // What belongs to the whole key, such as root block and levels, goes into the last segment's
  // entry, and the rest stays 0.
  if (!d.LastOfKey()) {
    e[4] = kSegmentContinues;
    return;
  }
  e[4] = d.attributes;
  e[5] = d.levels;
  StoreBe32(e + 6, d.rootBlock);
  std::memcpy(e + 10, d.changeCounter, 4);
  std::memcpy(e + 14, d.nextDuplicate, 4);
  StoreBe32(e + 18, d.keyWord18);
  StoreBe32(e + 22, d.keyWord22);
}

// In the compressed form one byte counts the key together with a 4-byte duplicate value, which
// leaves 255 - 4 = 251 for keys with duplicates.
uint32_t MaximumKeyLength(const IoKit& kit, const IoKitKey& key) {
  if (kit.keyCompression == 2) return key.AllowsDuplicates() ? 251 : 255;
  // An entry must leave room for at least three entries in a block of the file.
  uint32_t usable = kit.UsableBlockSize();
  uint32_t head = 9;
  // With 512 usable bytes this gives (512 - 10) / 3 - 9 = 158. The test keeps the unsigned
  // subtraction from wrapping in very small blocks; the answer 0 then makes BuildKeyTableInto
  // refuse any key.
  return usable > 10 + 3 * head ? (usable - 10) / 3 - head : 0;
}

// Gathers segments into `current` until a description ends the key, then checks and stores it. For
// example, a continuing segment at 0 of length 4 and a last one at 10 of length 6 give one key
// with 2 segments, key length 10 and highest end 16. After a failure both output tables may be
// partly filled and must not be used.
FapStatus BuildKeyTableInto(const std::vector<KeyDescription>& descriptions, const IoKit& kit,
                            std::vector<IoKitKey>* keys, std::vector<KeySegment>* segments) {
  keys->clear();
  segments->clear();
  IoKitKey current;
  uint32_t duplicateOrdinal = 0;
  for (const KeyDescription& d : descriptions) {
    // Added in 32 bits, as two 16-bit values can pass 65535 and would seem to fit the record after
    // wrapping.
    uint32_t end = uint32_t{d.offset} + d.length;
    if (d.length == 0 || end > kit.maximumRecordSize) return ZEP_IX98(Ix98::kKibInconsistent);
    // Has to be noted before the push, while the table's size is still the index of the key's
    // first segment.
    if (current.segmentCount == 0) current.firstSegment = static_cast<uint32_t>(segments->size());
    segments->push_back({d.offset, d.length});
    ++current.segmentCount;
    current.keyLength += d.length;
    if (end > current.highestEnd) current.highestEnd = end;
    if (!d.LastOfKey()) continue;
    current.attributes = d.attributes;
    current.levels = d.levels;
    current.rootBlock = d.rootBlock;
    std::memcpy(current.changeCounter, d.changeCounter, 4);
    std::memcpy(current.nextDuplicate, d.nextDuplicate, 4);
    current.keyWord18 = d.keyWord18;
    current.keyWord22 = d.keyWord22;
    // Numbers the duplicate keys alone: for keys with, without and with duplicates the ordinals
    // are 0, unset and 1.
    if (current.AllowsDuplicates()) current.duplicateOrdinal = duplicateOrdinal++;
    if (current.levels == 0 || current.levels > kMaximumIndexLevels) return ZEP_IX98(Ix98::kKibInconsistent);
    // Block 0 is the KIB, so it cannot be a root.
    if (current.rootBlock == 0 || current.rootBlock >= kit.numberOfBlocks) return ZEP_IX98(Ix98::kKibInconsistent);
    // Can be checked no earlier than this, as the limit depends on the attributes, which the last
    // segment brings.
    if (current.keyLength > MaximumKeyLength(kit, current)) return ZEP_IX98(Ix98::kKibInconsistent);
    keys->push_back(current);
    current = IoKitKey{};
  }
  // Segments left in `current` mean that the final description still announced another one. A file
  // without keys is refused too.
  if (current.segmentCount != 0 || keys->empty())
    return ZEP_IX98(Ix98::kKibInconsistent);  // the last key is unfinished
  return 0;
}

// Builds into local tables first, so a refused description leaves the kit's own tables and counts
// as they were.
FapStatus BuildKeyTable(const std::vector<KeyDescription>& descriptions, IoKit* kit) {
  std::vector<IoKitKey> keys;
  std::vector<KeySegment> segments;
  if (FapStatus status = BuildKeyTableInto(descriptions, *kit, &keys, &segments)) return status;
  kit->keys = std::move(keys);
  kit->segments = std::move(segments);
  kit->totalNumberOfSegments = static_cast<uint32_t>(kit->segments.size());
  CountKeyTable(kit);
  return 0;
}

void CountKeyTable(IoKit* kit) {
  kit->totalNumberOfKeys = static_cast<uint32_t>(kit->keys.size());
  kit->numberOfDuplicateKeys = 0;
  for (const IoKitKey& key : kit->keys) kit->numberOfDuplicateKeys += key.AllowsDuplicates() ? 1 : 0;
}

// Writes the segments key by key, in the order BuildKeyTableInto needs to put them together again.
// Each key's firstSegment and segmentCount must lie within the segment table, as that function
// leaves them.
void KitKeyDescriptionsInto(const IoKit& kit, std::vector<KeyDescription>* out) {
  out->clear();
  for (const IoKitKey& key : kit.keys) {
    for (uint32_t s = 0; s < key.segmentCount; ++s) {
      KeyDescription d;
      const KeySegment& segment = kit.segments[key.firstSegment + s];
      d.offset = static_cast<uint16_t>(segment.offset);
      d.length = static_cast<uint16_t>(segment.length);
      if (s + 1 < key.segmentCount) {
        d.attributes = kSegmentContinues;
      } else {
        // The last segment must not carry the continuation flag, or reading the descriptions back
        // would join this key to the next one.
        d.attributes = key.attributes & static_cast<uint8_t>(~kSegmentContinues);
        d.levels = key.levels;
        d.rootBlock = key.rootBlock;
        std::memcpy(d.changeCounter, key.changeCounter, 4);
        std::memcpy(d.nextDuplicate, key.nextDuplicate, 4);
        d.keyWord18 = key.keyWord18;
        d.keyWord22 = key.keyWord22;
      }
      out->push_back(d);
    }
  }
}

std::vector<KeyDescription> KitKeyDescriptions(const IoKit& kit) {
  std::vector<KeyDescription> out;
  KitKeyDescriptionsInto(kit, &out);
  return out;
}

// Reached when the inline test did not recognise the part, which includes having no current file
// or a file that is not indexed. The cast still finds a class derived from IndexedFilePart that
// has another partKind.
IndexedFilePart* CurrentIndexedPartOfOtherKind() {
  IoPfdt* pfdt = CurrentPfdt();
  if (!pfdt || pfdt->organisation != kOrganisationIndexed || !pfdt->org) return nullptr;
  return dynamic_cast<IndexedFilePart*>(pfdt->org.get());
}

namespace {

// Subtracts after the lower bound is known, so nothing wraps: a log area starting at 50 with 10
// blocks covers 50 to 59. With no log blocks the answer is false for every number.
bool InLogArea(const IoPfdt* pfdt, uint32_t blockNumber) {
  const auto* part = dynamic_cast<const IndexedFilePart*>(pfdt->org.get());
  if (!part) return false;
  const IoKit& kit = part->kit;
  return blockNumber >= kit.firstLogAreaBlock && blockNumber - kit.firstLogAreaBlock < kit.numberOfLogAreaBlocks;
}

// Sets the flag in memory; it reaches the header bytes when EncodeKibHeader next runs for this
// kit.
void MarkIntegrityFailure(IoPfdt* pfdt) {
  if (auto* part = dynamic_cast<IndexedFilePart*>(pfdt->org.get())) part->kit.kitFlags |= kKitDamaged;
}

// The pool learns of the indexed layer as soon as it is part of the program.
const bool hooksInstalled = [] {
  SetIndexedBlockHooks(IndexedBlockHooks{InLogArea, MarkIntegrityFailure});
  return true;
}();

}  // namespace

// The pointer leads into the current file's part, so it must be asked for again after the current
// file changes.
IoKit* CurrentKit() {
  IndexedFilePart* part = CurrentIndexedPart();
  return part ? &part->kit : nullptr;
}

}  // namespace zep::engine
