#include "engine/files/indexed/log/atomic_io.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/base/diagnostic_log.h"
#include "engine/core/invariant.h"
#include "engine/files/indexed/log/atomic_io_log.h"
#include "engine/files/indexed/log/kib.h"
#include "engine/files/os/file_settings.h"
#include "engine/files/os/os_file.h"
#include "engine/files/pool/block_pool.h"

namespace zep::engine {

namespace {

constexpr uint32_t kApplyBatchLimit = 20;

void AtomicIoLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void AtomicIoLine(const char* format, ...) {
  if (!(DiagnosticLogMask() & kLogAtomicIo)) return;
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  int length = std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  if (length < 0) return;
  LogAtomicIo(text, std::min<size_t>(static_cast<size_t>(length), sizeof text - 1));
}

LogGeometry GeometryOfKit(const IoKit& kit) {
  LogGeometry geometry;
  geometry.usableBlockSize = kit.UsableBlockSize();
  geometry.firstMapBlock = kit.firstLogMapBlock;
  geometry.mapBlockCount = kit.numberOfLogMapBlocks;
  geometry.ring = LogRing{kit.firstLogAreaBlock, kit.numberOfLogAreaBlocks};
  geometry.numberOfBlocks = kit.numberOfBlocks;
  return geometry;
}

// The durability barrier between the phases of a logged update.
FapStatus LogBarrier(IoPfdt* pfdt) { return OsDataBarrier(&pfdt->os); }

// Blocks of the current file through the pool, as stored: log images keep their own trailer,
// so the pool's home-block check is left to the caller. `fromDisk` forgets a cached copy before
// each read: on a file other processes share, they append operations to the ring and rewrite
// the map without touching the home KIB, so only the disk tells what the log holds now. The
// caller has flushed what it held modified.
class PoolLogSource : public LogBlockSource {
 public:
  PoolLogSource(IoPfdt* pfdt, const IoKit& kit, bool fromDisk = false) : pfdt_(pfdt), kit_(kit), fromDisk_(fromDisk) {}
  // A block read from the disk together with another just now: its first read takes it.
  void Prefetched(uint32_t blockNumber, std::vector<uint8_t> block) {
    prefetchedNumber_ = blockNumber;
    prefetched_ = std::move(block);
  }
  FapStatus ReadBlock(uint32_t blockNumber, std::vector<uint8_t>* out) override {
    if (fromDisk_) DiscardBlockRange(blockNumber, 1);
    if (!prefetched_.empty() && blockNumber == prefetchedNumber_) {
      DiscardBlockRange(blockNumber, 1);
      *out = std::move(prefetched_);
      prefetched_.clear();
      return 0;
    }
    uint8_t saved = pfdt_->buffers.inxFlags;
    pfdt_->buffers.inxFlags |= kPfiSkipUnderfootCheck;
    uint8_t* block = nullptr;
    FapStatus status = FetchBlock(blockNumber, &block);
    pfdt_->buffers.inxFlags =
        static_cast<uint8_t>((pfdt_->buffers.inxFlags & ~kPfiSkipUnderfootCheck) | (saved & kPfiSkipUnderfootCheck));
    if (status) return status;
    out->assign(block, block + pfdt_->buffers.blockSize);
    ReleaseBuffer(block);
    return 0;
  }
  void ForgetMapBlocks(bool keepFirst) override {
    prefetched_.clear();
    uint32_t skip = keepFirst ? 1 : 0;
    if (kit_.numberOfLogMapBlocks > skip)
      DiscardBlockRange(kit_.firstLogMapBlock + skip, kit_.numberOfLogMapBlocks - skip);
  }

 private:
  IoPfdt* pfdt_;
  const IoKit& kit_;
  bool fromDisk_;
  uint32_t prefetchedNumber_ = 0;
  std::vector<uint8_t> prefetched_;
};

// Writes a block's usable area at its own number, bypassing the log.
FapStatus WriteInPlace(uint32_t blockNumber, const uint8_t* usable, uint32_t usableSize) {
  IoPfdt* pfdt = CurrentPfdt();
  uint8_t saved = pfdt->buffers.inxFlags & kPfiWriteBypassLog;
  pfdt->buffers.inxFlags |= kPfiWriteBypassLog;
  uint8_t* block = nullptr;
  FapStatus status = InitializeBuffer(blockNumber, &block);
  if (status == 0) {
    std::memcpy(block, usable, usableSize);
    status = WriteBuffer(block, kWriteNow);
  }
  pfdt->buffers.inxFlags = static_cast<uint8_t>((pfdt->buffers.inxFlags & ~kPfiWriteBypassLog) | saved);
  return status;
}

// Writes a checked image, held in the buffer of its log block, at its home block: the image
// becomes the home block with its underfoot's operation number, and is written now.
FapStatus WriteImageAtHome(uint32_t logBlock, const std::vector<uint8_t>& image) {
  uint8_t* block = nullptr;
  FapStatus status = InitializeBuffer(logBlock, &block);
  if (status) return status;
  std::memcpy(block, image.data(), image.size());
  if ((status = ConvertLogBlockToOriginal(block))) {
    ReleaseBufferAndDiscard(block);
    return status;
  }
  return WriteBuffer(block, kWriteNow);
}

void DiscardLogBlocks(const IoKit& kit) {
  DiscardBlockRange(kit.firstLogAreaBlock, kit.numberOfLogAreaBlocks);
  DiscardBlockRange(kit.firstLogMapBlock, kit.numberOfLogMapBlocks);
}

// Forgets the cached blocks a map read from the file makes stale: home blocks it names and
// images of the ring.
void DiscardLoggedBlockBuffers(const LoggedBlockMap& map, const IoKit& kit) {
  if (map.entries.empty()) return;
  for (const LoggedBlockEntry& entry : map.entries)
    if (entry.homeBlock != 0) DiscardBlockRange(entry.homeBlock, 1);
  DiscardBlockRange(kit.firstLogAreaBlock, kit.numberOfLogAreaBlocks);
}

// The KIT as images in the log: the KIB writer, with the log active, sends its blocks there,
// block 0 last as the image that ends the operation.
FapStatus WriteKitToLog() {
  if (FapStatus status = BeginLoggedOperation()) return status;
  return WriteKitToKib(false, false);
}

IndexedFilePart* IndexedPartOf(const IoPfdt* pfdt) {
  return pfdt->organisation == kOrganisationIndexed ? dynamic_cast<IndexedFilePart*>(pfdt->org.get()) : nullptr;
}

bool FileHasLogMap(const IoPfdt* pfdt) {
  const IndexedFilePart* part = IndexedPartOf(pfdt);
  return part && part->loggedBlockMap && part->kit.logState != kLogNotPresent;
}

uint8_t FileLogState(const IoPfdt* pfdt) {
  const IndexedFilePart* part = IndexedPartOf(pfdt);
  return part ? part->kit.logState : kLogNotPresent;
}

// The pool's GetLogBlockNumber. A block written while no operation has begun (a write outside
// the update bracket) opens the next operation, so that its image never carries the number of
// an operation whose end is already written.
bool LogBlockForPool(IoPfdt* pfdt, uint32_t homeBlock, LogLookup how, LogBlockAnswer* answer) {
  IndexedFilePart* part = IndexedPartOf(pfdt);
  *answer = LogBlockAnswer{homeBlock, 0, 0};
  if (!part || !part->loggedBlockMap) return true;
  LoggedBlockMap* map = part->loggedBlockMap;
  if (how == LogLookup::kRead) {
    if (const LoggedBlockEntry* entry = map->FindNewest(homeBlock, false)) answer->logBlock = entry->logBlock;
    return true;
  }
  if (how == LogLookup::kWriteAssign && !(pfdt->buffers.inxFlags & kPfiOperationBegun)) {
    IoPfdt* current = CurrentPfdt();
    SetCurrentPfdt(pfdt);
    IgnoreStatus(BeginLoggedOperation());  // in LogState 2 or 3: numbers only, no write
    SetCurrentPfdt(current);
  }
  answer->operation = part->thisLogOperationNumber;
  for (size_t i = map->entries.size(); i-- > map->numLoggedPriorOpers;) {
    LoggedBlockEntry& entry = map->entries[i];
    if (entry.homeBlock != homeBlock) continue;
    answer->logBlock = entry.logBlock;
    answer->sequence = SequenceOfEntry(*map, i);
    if (how != LogLookup::kWriteExisting) {
      // An image written again in place: its first version may reach the disk alone. A block
      // assigned ahead is written right after, without a second look-up.
      if (entry.imageWritten) map->imageRewritten = true;
      entry.imageWritten = true;
    }
    return true;
  }
  if (how == LogLookup::kWriteExisting) return true;
  IoKit& kit = part->kit;
  LogCursor cursor;
  cursor.ring = LogRing{kit.firstLogAreaBlock, kit.numberOfLogAreaBlocks};
  cursor.firstUsed = kit.firstUsedLogAreaBlock;
  cursor.nextAvailable = kit.nextAvailableLogAreaBlock;
  cursor.operation = part->thisLogOperationNumber;
  cursor.nextSequence = part->thisLogSequenceNumber;
  if (!cursor.ring.Contains(cursor.nextAvailable)) return false;
  uint32_t logBlock = homeBlock;
  uint16_t sequence = 0;
  if (LogBlockFor(map, homeBlock, true, &cursor, &logBlock, &sequence) != LogBlockLookup::kNewEntry) return false;
  kit.nextAvailableLogAreaBlock = cursor.nextAvailable;
  part->thisLogSequenceNumber = cursor.nextSequence;
  map->entries.back().imageWritten = true;
  answer->logBlock = logBlock;
  answer->sequence = sequence;
  return true;
}

}  // namespace

FapStatus OpenAtomicLog() {
  IndexedFilePart* part = CurrentIndexedPart();
  if (!part || part->loggedBlockMap || part->kit.logState == kLogNotPresent || !part->kit.HasTrailer()) return 0;
  SetLogRedirectionHooks(LogRedirectionHooks{FileHasLogMap, LogBlockForPool, FileLogState});
  part->loggedBlockMap = CreateLoggedBlockMap(CurrentPfdt(), part->kit.numberOfLogAreaBlocks);
  part->thisLogOperationNumber = part->kit.nextLogOperationNumber;
  part->thisLogSequenceNumber = 1;
  return 0;
}

void CloseAtomicLog() {
  IndexedFilePart* part = CurrentIndexedPart();
  if (!part || !part->loggedBlockMap) return;
  FreeLoggedBlockMap(part->loggedBlockMap);
  part->loggedBlockMap = nullptr;
}

bool AtomicLogActive() {
  IndexedFilePart* part = CurrentIndexedPart();
  return part && part->loggedBlockMap && part->kit.logState != kLogNotPresent;
}

FapStatus BeginLoggedOperation() {
  IoPfdt* pfdt = CurrentPfdt();
  if (!AtomicLogActive() || (pfdt->buffers.inxFlags & kPfiOperationBegun)) return 0;
  IndexedFilePart* part = CurrentIndexedPart();
  IoKit& kit = part->kit;
  LoggedBlockMap* map = part->loggedBlockMap;
  map->kitInStep = false;
  FapStatus status = 0;
  if (kit.logState == kLogEmpty) {
    kit.logState = kLogOperationsLogged;
    kit.firstLogOperationNumber = kit.nextLogOperationNumber;
    kit.firstUsedLogAreaBlock = kit.nextAvailableLogAreaBlock;
    std::memcpy(map->changeStamp, kit.changeStamp, 4);
    // The home KIB records LogState 2 before any image is written, so that recovery looks
    // into the ring; its log fields still say empty and the rest is as before the update.
    uint8_t saved = pfdt->buffers.inxFlags & kPfiWriteBypassLog;
    pfdt->buffers.inxFlags |= kPfiWriteBypassLog;
    status = WriteKitToKib(false, false);
    // Written now, in place: a deferred write would reach the log once the operation runs.
    if (status == 0) status = FlushPfdtBuffers(kFlushWriteBlocks);
    pfdt->buffers.inxFlags = static_cast<uint8_t>((pfdt->buffers.inxFlags & ~kPfiWriteBypassLog) | saved);
  }
  if (kit.logState >= kLogOperationsLogged) {
    pfdt->buffers.inxFlags |= kPfiDeferOrLogWrites;
    part->thisLogOperationNumber = kit.nextLogOperationNumber;
    part->thisLogSequenceNumber = 1;
    map->numLoggedPriorOpers = map->NumOfLoggedBlocks();
    map->imageRewritten = false;
  }
  pfdt->buffers.inxFlags |= kPfiOperationBegun;
  return status;
}

uint16_t EstimateOperationBlocks() {
  IndexedFilePart* part = CurrentIndexedPart();
  const IoKit& kit = part->kit;
  LoggedBlockMap* map = part->loggedBlockMap;
  if (!map) return kit.logBlocksPerOperation;
  bool keysChanged = CurrentPfdt()->buffers.inxFlags & kPfiKeyChanged;
  if (map->operationEstimate < kit.logBlocksPerOperation && (map->operationEstimate == 0 || keysChanged)) {
    uint32_t estimate = KibBlockCount(kit.totalNumberOfSegments, kit.UsableBlockSize()) + 8;
    for (const IoKitKey& key : kit.keys)
      estimate += kit.keyCompression == 2 ? 3u * key.levels + 4 : 2u * key.levels + 3;
    map->operationEstimate = static_cast<uint16_t>(std::min<uint32_t>(estimate, kit.logBlocksPerOperation));
  }
  return map->operationEstimate;
}

FapStatus WriteLoggedOperationsMap() {
  IndexedFilePart* part = CurrentIndexedPart();
  IoKit& kit = part->kit;
  LoggedBlockMap* map = part->loggedBlockMap;
  std::memcpy(map->changeStamp, kit.changeStamp, 4);
  // The map describes only images already written: the deferred ones go out first.
  FapStatus status = map->entries.empty() ? kFapSuccess : FlushPfdtBuffers(kFlushWriteBlocks);
  if (status) return status;
  LogMapEncoding encoding = EncodeLogMap(*map, GeometryOfKit(kit));
  for (const LogMapBlockImage& image : encoding.blocks) {
    if ((status = WriteInPlace(image.blockNumber, image.usable.data(), static_cast<uint32_t>(image.usable.size()))))
      break;
  }
  if (!encoding.complete) {
    // Entries the map blocks cannot describe: the operations are applied at once.
    kit.logState = kLogChangesPartiallyApplied;
    AtomicIoLine("WriteLoggedOperationsMap: All log map blocks used after %zu of %u entries", encoding.entriesWritten,
                 map->NumOfLoggedBlocks());
  }
  map->written = status == 0 && encoding.complete;
  return status;
}

FapStatus CompleteLoggedOperations(bool kitFollows) {
  IoPfdt* pfdt = CurrentPfdt();
  IndexedFilePart* part = CurrentIndexedPart();
  IoKit& kit = part->kit;
  LoggedBlockMap* map = part->loggedBlockMap;
  if (!map || kit.logState != kLogChangesPartiallyApplied) return 0;
  map->kitInStep = false;
  pfdt->buffers.inxFlags &= static_cast<uint8_t>(~kPfiDeferOrLogWrites);
  FapStatus status = FlushPfdtBuffers(kFlushWriteBlocks);
  if (status == 0) status = LogBarrier(pfdt);  // images and map are durable
  if (status) return status;
  // Every image to apply is read from the disk and checked before the first home block is
  // written (a cached image may be held shown as its home block).
  DiscardBlockRange(kit.firstLogAreaBlock, kit.numberOfLogAreaBlocks);
  const uint32_t blockSize = pfdt->buffers.blockSize;
  PoolLogSource source(pfdt, kit);
  struct Pending {
    uint32_t home;
    uint32_t logBlock;
    std::vector<uint8_t> image;
  };
  std::vector<Pending> pending;
  // The KIT written in full after the log is applied supersedes block 0's newest image: then
  // block 0 is not overwritten before that write, whose duplicate barrier makes the home blocks
  // durable too.
  const bool kitAfter = kitFollows && part->kitCurrent && kit.fileVersionNumber >= 4 && kit.firstDuplicateKibBlock != 0;
  for (size_t i = 0; i < map->entries.size(); ++i) {
    if (map->SupersededLater(i)) continue;
    const LoggedBlockEntry& entry = map->entries[i];
    if (kitAfter && entry.homeBlock == 0) continue;
    Pending item{entry.homeBlock, entry.logBlock, {}};
    if ((status = source.ReadBlock(entry.logBlock, &item.image))) return status;
    ImageTrailer trailer = ReadImageTrailer(item.image.data(), blockSize);
    if (!trailer.image || !trailer.checksumOk || trailer.homeBlock != entry.homeBlock ||
        trailer.operation != entry.operation) {
      AtomicIoLine("CompLogOp: Bad underfoot. LBlk=%u OBlk/Op/Sq=%u/%u/%u Exp=%u/%u/%u File=%s", entry.logBlock,
                   trailer.homeBlock, trailer.operation, trailer.sequence, entry.homeBlock, entry.operation, 0u,
                   pfdt->completeName.c_str());
      return ZEP_IX98(Ix98::kBadLogImage);
    }
    pending.push_back(std::move(item));
  }
  uint32_t capacity = pfdt->buffers.bufferCapacity > 1 ? pfdt->buffers.bufferCapacity - 1 : 1;
  size_t batch = std::max<size_t>(1, std::min<size_t>({pending.size(), kApplyBatchLimit, capacity}));
  for (size_t start = 0; start < pending.size() && status == 0; start += batch) {
    size_t end = std::min(pending.size(), start + batch);
    std::sort(pending.begin() + static_cast<ptrdiff_t>(start), pending.begin() + static_cast<ptrdiff_t>(end),
              [](const Pending& a, const Pending& b) { return a.home < b.home; });
    for (size_t k = start; k < end && status == 0; ++k)
      status = WriteImageAtHome(pending[k].logBlock, pending[k].image);
  }
  // Home blocks are durable before the KIB returns to LogState 1: here, or, when the KIT
  // follows, at the barrier that makes its duplicates durable before block 0 is written. The
  // empty map may reach the disk first: a map without groups sends recovery to the ring,
  // which still holds every image.
  if (status == 0 && !kitAfter) status = LogBarrier(pfdt);
  if (status) return status;
  map->Clear();
  kit.logState = kLogEmpty;
  kit.firstUsedLogAreaBlock = kit.nextAvailableLogAreaBlock;
  kit.firstLogOperationNumber = kit.nextLogOperationNumber;
  part->thisLogOperationNumber = kit.nextLogOperationNumber;
  part->thisLogSequenceNumber = 1;
  status = FlushPfdtBuffers(kFlushWriteBlocks);
  DiscardLogBlocks(kit);
  FapStatus mapStatus = WriteLoggedOperationsMap();
  ZEP_INVARIANT("L7", map->entries.empty() && kit.logState == kLogEmpty &&
                          kit.firstUsedLogAreaBlock == kit.nextAvailableLogAreaBlock &&
                          kit.firstLogOperationNumber == kit.nextLogOperationNumber);
  return status ? status : mapStatus;
}

FapStatus EndLoggedOperation(bool forceClosed, bool* loggedNothing) {
  *loggedNothing = false;
  IoPfdt* pfdt = CurrentPfdt();
  if (!AtomicLogActive() || !(pfdt->buffers.inxFlags & kPfiOperationBegun)) {
    *loggedNothing = true;
    return 0;
  }
  // The KIT's images still belong to this operation: the mark goes only at the end.
  struct EndMark {
    IoPfdt* pfdt;
    ~EndMark() { pfdt->buffers.inxFlags &= static_cast<uint8_t>(~kPfiOperationBegun); }
  } endMark{pfdt};
  IndexedFilePart* part = CurrentIndexedPart();
  IoKit& kit = part->kit;
  // Blocks whose write was deferred take their log blocks now: only then does the sequence
  // number tell whether the operation logged anything. Every block of the operation takes its
  // image before the KIT's, whose block 0 ends it; they are written together with it, before
  // the map.
  FapStatus status = AssignLogBlocksAhead();
  if (status == 0 && kit.logState == kLogOperationsLogged && part->thisLogSequenceNumber == 1 &&
      kit.firstUsedLogAreaBlock == kit.nextAvailableLogAreaBlock &&
      kit.firstLogOperationNumber == kit.nextLogOperationNumber) {
    kit.logState = kLogEmpty;
    pfdt->buffers.inxFlags &= static_cast<uint8_t>(~kPfiDeferOrLogWrites);
    *loggedNothing = true;
    return 0;
  }
  if (kit.logState < kLogOperationsLogged) return status ? status : FlushPfdtBuffers(kFlushWriteBlocks);
  kit.nextLogOperationNumber = FollowingLogNumber(kit.nextLogOperationNumber);
  if (forceClosed) {
    kit.logState = kLogChangesPartiallyApplied;
  } else if (kit.logState == kLogOperationsLogged) {
    uint32_t first = kit.firstUsedLogAreaBlock, next = kit.nextAvailableLogAreaBlock;
    uint32_t room = (first <= next ? first + kit.numberOfLogAreaBlocks : first) - next;
    if (EstimateOperationBlocks() >= room) kit.logState = kLogChangesPartiallyApplied;
  }
  // An image written twice in place could leave its first version on the disk after a power
  // loss, looking whole: then the images are made durable before the image that ends the
  // operation.
  if (status == 0 && part->loggedBlockMap->imageRewritten) {
    status = FlushPfdtBuffers(kFlushWriteBlocks);
    if (status == 0) status = LogBarrier(pfdt);
  }
  if (status == 0) status = WriteKitToLog();
  ZEP_INVARIANT("L6",
                status != 0 || (kit.nextLogOperationNumber == FollowingLogNumber(part->thisLogOperationNumber) &&
                                CurrentOperationSound(*part->loggedBlockMap, part->thisLogOperationNumber,
                                                      LogRing{kit.firstLogAreaBlock, kit.numberOfLogAreaBlocks})));
  FapStatus mapStatus = WriteLoggedOperationsMap();
  if (status == 0) status = mapStatus;
  part->thisLogOperationNumber = kit.nextLogOperationNumber;
  // The log's newest KIB image and the map on the disk are the kit in memory.
  part->loggedBlockMap->kitInStep = status == 0 && part->loggedBlockMap->written;
  return status;
}

void ForgetKitInStep() {
  IndexedFilePart* part = CurrentIndexedPart();
  if (part && part->loggedBlockMap) part->loggedBlockMap->kitInStep = false;
}

FapStatus ApplyLoggedOperationsIfDue(bool commit) {
  IndexedFilePart* part = CurrentIndexedPart();
  if (!AtomicLogActive() || part->kit.logState != kLogChangesPartiallyApplied) return 0;
  FapStatus status = CompleteLoggedOperations(true);
  if (status == 0) status = WriteKitToKib(true, true);
  FapStatus flushed = FlushPfdtBuffers(kFlushWriteBlocks | (commit ? kFlushCommitNow : kFlushCommitLater));
  return status ? status : flushed;
}

FapStatus RestoreTornKib() {
  IoPfdt* pfdt = CurrentPfdt();
  IndexedFilePart* part = CurrentIndexedPart();
  const IoKit& kit = part->kit;
  const FapStatus torn = kPoolChecksumMismatch;
  if (!kit.HasTrailer() || !(kit.kitFlags & kKitAtomicIo) || kit.logState == kLogNotPresent ||
      pfdt->os.AccessCode() == kOsAccessRead || (pfdt->flags & kPfReadOnly))
    return torn;
  const uint32_t usable = kit.UsableBlockSize();
  if (pfdt->buffers.blockSize != kit.blockSize || usable <= kKibHeaderSize) return torn;
  // The layout comes from the kit (its fields never change once the file is made): the file
  // is created with its duplicate run right after the log area, so a pointer that says
  // otherwise is not trusted. The duplicates are read from the disk, not from copies cached
  // before another process wrote them.
  const uint32_t firstDuplicate = kit.firstLogAreaBlock + kit.numberOfLogAreaBlocks;
  if (kit.numberOfLogAreaBlocks == 0 || kit.firstDuplicateKibBlock != firstDuplicate) return torn;
  std::vector<uint8_t> kib0(kit.blockSize, 0);
  EncodeKibHeader(kit, kib0.data());
  PoolLogSource source(pfdt, kit, true);
  std::vector<LogMapBlockImage> continuation;
  if (RestoreFromDuplicates(source, &kib0, usable, kit.firstLogAreaBlock, firstDuplicate, &continuation) != 0)
    return torn;
  kib0[kib::kLogState] = kLogOperationsLogged;
  for (const LogMapBlockImage& restored : continuation)
    if (FapStatus status = WriteInPlace(restored.blockNumber, restored.usable.data(), usable)) return status;
  if (FapStatus status = WriteInPlace(0, kib0.data(), usable)) return status;
  part->savedBlock0Valid = false;
  const KibLogFields fields = DecodeKibLogFields(kib0.data());
  AtomicIoLine("RestoreKib: KIB restored from its duplicates. 1stUsed=%u NxtOp=%u File=%s", fields.firstUsed,
               fields.nextOperation, pfdt->completeName.c_str());
  return 0;
}

FapStatus RecoverLoggedOperations(bool heldForModification) {
  IoPfdt* pfdt = CurrentPfdt();
  IndexedFilePart* part = CurrentIndexedPart();
  IoKit& kit = part->kit;
  const bool verify = kit.HasTrailer();
  if (!AtomicLogActive()) return RereadKit(verify);
  const uint32_t blockSize = pfdt->buffers.blockSize;
  const uint32_t usable = kit.UsableBlockSize();
  const bool modify = heldForModification && pfdt->os.AccessCode() != kOsAccessRead;
  // What this process still holds modified goes out first: block 0 is read from the disk and
  // cached blocks are dropped below.
  if (FapStatus status = FlushPfdtBuffers(kFlushWriteBlocks)) return status;
  // Block 0 from its home, never an image; a torn one is restored from its duplicates first.
  // On a shared file the first map block, read from the disk below, comes with it when it
  // follows block 0.
  const bool fromDisk = !TakesNoOsLocks(pfdt);
  const bool mapFollows = fromDisk && kit.firstLogMapBlock == 1 && kit.numberOfLogMapBlocks != 0;
  std::vector<uint8_t> kib0(mapFollows ? 2 * blockSize : blockSize);
  std::vector<uint8_t> firstMapBlock;
  for (bool restored = false;; restored = true) {
    firstMapBlock.clear();
    uint32_t length = static_cast<uint32_t>(kib0.size());
    if (FapStatus status = OsDskRead(&pfdt->os, 0, kib0.data(), &length)) return status;
    if (length < blockSize) return kPoolShortRead;
    if (mapFollows && length == 2 * blockSize) firstMapBlock.assign(kib0.begin() + blockSize, kib0.end());
    kib0.resize(blockSize);
    if (!verify || ReadImageTrailer(kib0.data(), blockSize).checksumOk) break;
    FapStatus status = modify && !restored ? RestoreTornKib() : kPoolChecksumMismatch;
    if (status == kPoolChecksumMismatch) return ZEP_IX98(Ix98::kBadChecksum);
    if (status) return status;
  }
  if (BlockType(kib0.data()) != kBlockKib || std::memcmp(kib0.data() + kib::kValidationId, kFileValidationId, 4) != 0)
    return ZEP_IX98(Ix98::kKibNotKib);
  KibLogFields onDisk = DecodeKibLogFields(kib0.data());
  if (onDisk.logState == kLogNotPresent) return RereadKit(verify);
  LoggedBlockMap* map = part->loggedBlockMap;
  if (onDisk.firstUsed == kit.firstUsedLogAreaBlock && onDisk.firstOperation == kit.firstLogOperationNumber) {
    if (std::memcmp(onDisk.changeStamp, kit.changeStamp, 4) != 0 ||
        onDisk.nextOperation != kit.nextLogOperationNumber || onDisk.nextAvailable != kit.nextAvailableLogAreaBlock)
      DiscardBlockRange(kit.firstLogMapBlock, kit.numberOfLogMapBlocks);
  } else {
    DiscardLogBlocks(kit);
  }
  PoolLogSource source(pfdt, kit, fromDisk);
  if (!firstMapBlock.empty()) source.Prefetched(kit.firstLogMapBlock, std::move(firstMapBlock));
  // The kit in memory still shows the file when nothing was written since it was read or
  // written with the map: the home block 0 is as it was then, and the map on the disk is the
  // one held.
  const bool homeAsBefore = map->kitInStep && map->homeKib == kib0;
  const std::vector<uint8_t> homeRead = kib0;
  map->kitInStep = false;
  LogDigest digest = DigestLoggedOperations(source, &kib0, blockSize, usable, TheFileSettings().verifyFileIntegrity,
                                            kit.firstLogAreaBlock, map);
  if (digest.scan.discarded)
    AtomicIoLine("BuildLogMap: Op discard. LBlk=%u LBlk@OpStrt=%u NxtAvl=%u 1stUsed=%u 1stOp=%u ExpOp/Sq=%u/%u File=%s",
                 digest.scan.stoppedAt, digest.scan.discardedStart, onDisk.nextAvailable, onDisk.firstUsed,
                 onDisk.firstOperation, digest.scan.discardedOperation, digest.scan.expectedSequence,
                 pfdt->completeName.c_str());
  if (digest.status) return digest.status;
  // Home blocks cached as images the new map may have superseded.
  if (digest.mapReadFromFile || digest.rebuiltFromRing) DiscardLoggedBlockBuffers(*map, kit);
  KibLogFields now = DecodeKibLogFields(kib0.data());
  if (digest.kibChanged && (BlockType(kib0.data()) != kBlockKib ||
                            std::memcmp(kib0.data() + kib::kValidationId, kFileValidationId, 4) != 0 ||
                            std::memcmp(now.changeStamp, kit.changeStamp, 4) < 0))
    return ZEP_IX98(Ix98::kKibNotKib);
  if (now.logState >= kLogOperationsLogged) pfdt->buffers.inxFlags |= kPfiDeferOrLogWrites;
  if (homeAsBefore && digest.mapUnchanged && !digest.kibChanged && !digest.mapReadFromFile && !digest.rebuiltFromRing &&
      now.logState == kLogOperationsLogged && kit.logState == kLogOperationsLogged &&
      std::memcmp(kit.changeStamp, map->changeStamp, 4) == 0) {
    map->kitInStep = true;
    part->kitCurrent = true;
    return 0;
  }
  FapStatus status = 0;
  bool inStep = false;
  if (modify && (digest.kibChanged || now.logState == kLogChangesPartiallyApplied)) {
    // What recovery writes rests on images that must be on the disk first.
    if ((status = LogBarrier(pfdt))) return status;
    if (digest.kibChanged) {
      for (const LogMapBlockImage& restored : digest.scan.restoredContinuation)
        if ((status = WriteInPlace(restored.blockNumber, restored.usable.data(), usable))) return status;
      if ((status = WriteInPlace(0, kib0.data(), usable))) return status;
    }
  }
  if (modify && now.logState == kLogChangesPartiallyApplied) {
    if ((status = RefreshKibHeader(kib0.data(), &kit))) return status;
    kit.logState = kLogChangesPartiallyApplied;
    if ((status = CompleteLoggedOperations())) return status;
    AtomicIoLine(
        "MakeKitCurrent: After CompleteLoggedOperations, LogState=%d  FirstUsedLogAreaBlock=%u  "
        "FirstLogOperationNumber=%u",
        kit.logState, kit.firstUsedLogAreaBlock, kit.firstLogOperationNumber);
    IoKit applied = kit;
    DiscardBlockRange(0, 1);
    if ((status = RereadKit(verify))) return status;
    kit.logState = applied.logState;
    kit.firstUsedLogAreaBlock = applied.firstUsedLogAreaBlock;
    kit.nextAvailableLogAreaBlock = applied.nextAvailableLogAreaBlock;
    kit.firstLogOperationNumber = applied.firstLogOperationNumber;
    kit.nextLogOperationNumber = applied.nextLogOperationNumber;
    part->kitCurrent = true;
    status = WriteKitToKib(true, true);
  } else {
    DiscardBlockRange(0, 1);
    // Block 0 as the log shows it (its newest image); a KIB the digest changed (and, under a
    // read lock, did not write back) is the newer one.
    if ((status = RereadKit(verify))) return status;
    if (digest.kibChanged && (status = RefreshKibHeader(kib0.data(), &kit))) return status;
    part->kitCurrent = true;
    // Map blocks that could not be used (stale, or torn by a crash) are written again.
    if (modify && (!map->written || digest.rebuiltFromRing)) status = WriteLoggedOperationsMap();
    // A KIB that says operations are logged over an empty log (an update that began and did
    // not reach its first image, or whose write-back of the KIB a crash cut short, or a KIB
    // restored from duplicates that nothing followed) returns to the empty log with its
    // duplicates written again: a crash may have torn them, and they restore a torn block 0.
    if (modify && status == 0 && kit.logState == kLogOperationsLogged && map->entries.empty() &&
        kit.firstUsedLogAreaBlock == kit.nextAvailableLogAreaBlock &&
        kit.firstLogOperationNumber == kit.nextLogOperationNumber) {
      kit.logState = kLogEmpty;
      pfdt->buffers.inxFlags &= static_cast<uint8_t>(~kPfiDeferOrLogWrites);
      status = WriteKitToKib(true, true);
    }
    // The home block 0 was not written: it and the map show this kit until they change.
    inStep = !digest.kibChanged && kit.logState == kLogOperationsLogged && !map->entries.empty();
  }
  FapStatus flushed = FlushPfdtBuffers(kFlushWriteBlocks);
  if (status == 0 && flushed == 0 && inStep) {
    map->kitInStep = true;
    map->homeKib = homeRead;
  }
  return status ? status : flushed;
}

}  // namespace zep::engine
