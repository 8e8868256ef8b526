#include "engine/files/indexed/log/atomic_io_log.h"

#include <algorithm>
#include <cstring>

#include "engine/files/indexed/tree/format.h"
#include "engine/files/pool/block_pool.h"

namespace zep::engine {

KibLogFields DecodeKibLogFields(const uint8_t* block0) {
  KibLogFields f;
  f.logState = block0[kib::kLogState];
  f.mapBlockCount = block0[kib::kNumberOfLogMapBlocks];
  f.firstMapBlock = LoadBe32(block0 + kib::kFirstLogMapBlock);
  f.firstLogAreaBlock = LoadBe32(block0 + kib::kFirstLogAreaBlock);
  f.firstUsed = LoadBe32(block0 + kib::kFirstUsedLogAreaBlock);
  f.nextAvailable = LoadBe32(block0 + kib::kNextAvailableLogAreaBlock);
  f.areaBlockCount = LoadBe16(block0 + kib::kNumberOfLogAreaBlocks);
  f.blocksPerOperation = LoadBe16(block0 + kib::kLogBlocksPerOperation);
  f.firstOperation = LoadBe16(block0 + kib::kFirstLogOperationNumber);
  f.nextOperation = LoadBe16(block0 + kib::kNextLogOperationNumber);
  f.firstDuplicateKib = LoadBe32(block0 + kib::kFirstDuplicateKibBlock);
  f.numberOfBlocks = LoadBe32(block0 + kib::kNumberOfBlocks);
  std::memcpy(f.changeStamp, block0 + kib::kChangeStamp, 4);
  return f;
}

FapStatus LogGeometryOf(const KibLogFields& f, uint32_t usableBlockSize, LogGeometry* geometry) {
  *geometry = LogGeometry{};
  auto inside = [&](uint32_t first, uint32_t count) {
    return first >= 1 && count >= 1 && uint64_t{first} + count <= f.numberOfBlocks;
  };
  if (f.mapBlockCount == 0 || f.mapBlockCount > kMaximumLogMapBlocks || !inside(f.firstMapBlock, f.mapBlockCount) ||
      !inside(f.firstLogAreaBlock, f.areaBlockCount) || usableBlockSize <= kLogMapHeaderSize)
    return ZEP_IX98(Ix98::kKibInconsistent);
  bool overlap = f.firstMapBlock < f.firstLogAreaBlock + f.areaBlockCount &&
                 f.firstLogAreaBlock < f.firstMapBlock + f.mapBlockCount;
  // Neither the map nor the ring may cover the duplicate KIB that restores the KIB.
  auto covers = [&](uint32_t first, uint32_t count) {
    return f.firstDuplicateKib != 0 && f.firstDuplicateKib >= first && f.firstDuplicateKib - first < count;
  };
  overlap = overlap || covers(f.firstMapBlock, f.mapBlockCount) || covers(f.firstLogAreaBlock, f.areaBlockCount);
  if (overlap || f.firstOperation == 0 || f.nextOperation == 0) return ZEP_IX98(Ix98::kKibInconsistent);
  geometry->usableBlockSize = usableBlockSize;
  geometry->firstMapBlock = f.firstMapBlock;
  geometry->mapBlockCount = f.mapBlockCount;
  geometry->ring = LogRing{f.firstLogAreaBlock, f.areaBlockCount};
  geometry->numberOfBlocks = f.numberOfBlocks;
  if (!geometry->ring.Contains(f.firstUsed) || !geometry->ring.Contains(f.nextAvailable))
    return ZEP_IX98(Ix98::kKibInconsistent);
  return 0;
}

ImageTrailer ReadImageTrailer(const uint8_t* block, uint32_t blockSize) {
  ImageTrailer t;
  const uint8_t* underfoot = block + blockSize - kUnderfootSize;
  t.homeBlock = LoadBe32(underfoot);
  t.operation = LoadBe16(underfoot + 4);
  t.sequence = LoadBe16(underfoot + 6);
  t.image = block[1] & kBlockImageInLog;
  t.last = block[1] & kBlockLastImage;
  t.checksumOk = BlockChecksum(block, underfoot) == LoadBe16(underfoot + 8);
  return t;
}

// ---- ReadLogMap ----

LogMapRead ReadLogMap(LogBlockSource& source, const KibLogFields& kib, const LogGeometry& geometry, LoggedBlockMap* map,
                      FapStatus* status) {
  *status = 0;
  std::vector<uint8_t> block;
  if (FapStatus fetched = source.ReadBlock(geometry.firstMapBlock, &block)) {
    *status = fetched;
    return LogMapRead::kInvalid;
  }
  LogMapBlockContent content;
  if (DecodeLogMapBlock(block.data(), geometry, &content) != 0) {
    *status = ZEP_IX98(Ix98::kBadLogImage);  // first log map block invalid
    return LogMapRead::kInvalid;
  }
  if (content.firstLogBlock != kib.firstUsed) return LogMapRead::kInconsistentStart;
  int order = std::memcmp(content.stamp, kib.changeStamp, 4);
  if (order < 0) return LogMapRead::kOlderThanKib;
  LogMapRead result = order == 0 ? LogMapRead::kOk : LogMapRead::kNewerThanKib;
  if (!map->entries.empty() && std::memcmp(content.stamp, map->changeStamp, 4) == 0) {
    map->written = true;
    return LogMapRead::kUnchanged;
  }
  map->Clear();
  std::memcpy(map->changeStamp, content.stamp, 4);
  uint32_t blockNumber = geometry.firstMapBlock;
  for (uint32_t walked = 1;; ++walked) {
    for (const LoggedBlockEntry& entry : content.entries) {
      if (!map->Append(entry)) {
        map->Clear();
        *status = ZEP_IX98(Ix98::kBadLogImage);  // more images than the map holds
        return LogMapRead::kInvalid;
      }
    }
    if (content.next == 0) break;
    // Map blocks follow one another; a pointer elsewhere, or past the last one, is not sound.
    if (content.next != blockNumber + 1 || walked >= geometry.mapBlockCount) {
      map->Clear();
      *status = ZEP_IX98(Ix98::kBadLogImage);
      return LogMapRead::kInvalid;
    }
    blockNumber = content.next;
    uint32_t expectedLogBlock = content.followingLogBlock;
    if (FapStatus fetched = source.ReadBlock(blockNumber, &block)) {
      map->Clear();
      *status = fetched;
      return LogMapRead::kInvalid;
    }
    if (DecodeLogMapBlock(block.data(), geometry, &content) != 0) {
      map->Clear();
      *status = ZEP_IX98(Ix98::kBadLogImage);
      return LogMapRead::kInvalid;
    }
    if (std::memcmp(content.stamp, map->changeStamp, 4) != 0) {
      result = LogMapRead::kStampChangedInWalk;
      break;
    }
    if (content.firstLogBlock != expectedLogBlock) {
      result = LogMapRead::kRingBroken;
      break;
    }
  }
  // A map as new as the KIB describes exactly the images up to NextAvailableLogAreaBlock.
  if (result == LogMapRead::kOk) {
    uint32_t described = static_cast<uint32_t>(map->entries.size());
    if (described == 0 || geometry.ring.Distance(kib.firstUsed, kib.nextAvailable) != described) {
      map->Clear();
      *status = ZEP_IX98(Ix98::kBadLogImage);
      return LogMapRead::kInvalid;
    }
  }
  map->numLoggedPriorOpers = map->NumOfLoggedBlocks();
  map->written = result == LogMapRead::kOk || result == LogMapRead::kNewerThanKib;
  return result;
}

// ---- BuildLogMapFromLog ----

namespace {

// KIB blocks a file can have: 255 segments at least one per block.
constexpr uint32_t kMaximumKibBlocks = 256;

bool StampNewer(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 4) > 0; }

// Whether the operation at which the scan stopped (dropped, or not found at all when its first
// image is damaged), or one logged after it, had already reached its home blocks. After a crash
// none can have: home blocks are written only once every image of the log is durable, and no
// image of a later operation follows an incomplete one. So a home block these operations name
// (in the images before the stop, `dropped`; in the blocks after it that carry their numbers;
// in the map blocks, `mapHomes`) means that the log was damaged after it was applied in part,
// and that the file cannot be put back to a whole state, when it is torn, or carries the
// number of one of these operations and either holds that operation's image of it or the
// operation's last image is there (whole or not). Blocks an operation kept in `kept` also
// logged are left out: recovery writes them again. `stop` is the block the scan stopped at,
// `scanned` the blocks it read before, `operation` the operation it expected there.
bool DroppedOperationReachedHome(LogBlockSource& source, const LoggedBlockMap& kept,
                                 const std::vector<LoggedBlockEntry>& dropped, const std::vector<uint32_t>& mapHomes,
                                 const LogGeometry& geometry, uint32_t stop, uint32_t scanned, uint16_t operation,
                                 bool operationComplete, uint32_t blockSize) {
  struct Candidate {
    uint32_t home;
    std::vector<uint8_t> image;  // a whole image of it, when one is known
  };
  std::vector<Candidate> candidates;
  std::vector<uint16_t> complete;
  if (operationComplete) complete.push_back(operation);
  std::vector<uint8_t> block;
  for (const LoggedBlockEntry& entry : dropped)
    if (source.ReadBlock(entry.logBlock, &block) == 0 && block.size() >= blockSize)
      candidates.push_back({entry.homeBlock, block});
  uint16_t newest = operation;
  // The search ends at the ring's older content, or at two blocks in a row that are neither
  // (never used); the block the scan stopped at may be one the damage put there.
  uint32_t misses = 0;
  for (uint32_t at = stop; scanned < geometry.ring.count; ++scanned, at = geometry.ring.Next(at)) {
    const bool read = source.ReadBlock(at, &block) == 0 && block.size() >= blockSize;
    ImageTrailer trailer = read ? ReadImageTrailer(block.data(), blockSize) : ImageTrailer{};
    const bool sound = trailer.image && trailer.checksumOk;
    const int32_t ahead = OperationNumberDistance(trailer.operation, operation);
    if (!read || ahead < 0 || ahead >= static_cast<int32_t>(geometry.ring.count) ||
        OperationNumberDistance(trailer.operation, newest) < 0) {
      if (at != stop && (sound || ++misses == 2)) break;
      continue;
    }
    misses = 0;
    // A damaged image whose trailer still names an operation still tells its home block.
    candidates.push_back({trailer.homeBlock, sound ? block : std::vector<uint8_t>{}});
    if (trailer.last) complete.push_back(trailer.operation);
    if (sound && at != stop) newest = trailer.operation;
  }
  for (uint32_t home : mapHomes) candidates.push_back({home, {}});
  const uint32_t usable = blockSize - kUnderfootSize;
  std::vector<uint32_t> keptHomes;
  for (const LoggedBlockEntry& entry : kept.entries) keptHomes.push_back(entry.homeBlock);
  std::sort(keptHomes.begin(), keptHomes.end());
  for (const Candidate& candidate : candidates) {
    const uint32_t home = candidate.home;
    if (home == 0 || !geometry.IsHomeBlock(home) || std::binary_search(keptHomes.begin(), keptHomes.end(), home))
      continue;
    if (source.ReadBlock(home, &block) != 0 || block.size() < blockSize) continue;
    ImageTrailer trailer = ReadImageTrailer(block.data(), blockSize);
    if (!trailer.checksumOk) return true;
    if (std::find(complete.begin(), complete.end(), trailer.operation) != complete.end()) return true;
    // The image written at home: the same content (byte 1 without the image flags) and number.
    const std::vector<uint8_t>& image = candidate.image;
    if (!image.empty() && ReadImageTrailer(image.data(), blockSize).operation == trailer.operation &&
        image[0] == block[0] && std::memcmp(image.data() + 2, block.data() + 2, usable - 2) == 0)
      return true;
  }
  return false;
}

// A KIB image may replace the KIB only when it describes the same log.
bool SameLog(const KibLogFields& image, const KibLogFields& kib, const LogGeometry& geometry) {
  return image.firstLogAreaBlock == kib.firstLogAreaBlock && image.areaBlockCount == kib.areaBlockCount &&
         image.firstMapBlock == kib.firstMapBlock && image.mapBlockCount == kib.mapBlockCount &&
         geometry.ring.Contains(image.nextAvailable) && image.nextOperation != 0 &&
         image.numberOfBlocks >= geometry.numberOfBlocks;
}

}  // namespace

FapStatus RestoreFromDuplicates(LogBlockSource& source, std::vector<uint8_t>* kib0, uint32_t usable,
                                uint32_t kitFirstLogAreaBlock, uint32_t firstDuplicate,
                                std::vector<LogMapBlockImage>* continuation) {
  const KibLogFields kib = DecodeKibLogFields(kib0->data());
  if (firstDuplicate == 0 || firstDuplicate >= kib.numberOfBlocks) return ZEP_IX98(Ix98::kBadDescent);
  // A duplicate is taken only whole (its checksum) and from its own block.
  auto readDuplicate = [&](uint32_t number, std::vector<uint8_t>* block) -> FapStatus {
    if (FapStatus fetched = source.ReadBlock(number, block)) return fetched;
    if (block->size() < uint64_t{usable} + kUnderfootSize || BlockType(block->data()) != kBlockDuplicateKib)
      return ZEP_IX98(Ix98::kBadDescent);
    ImageTrailer trailer = ReadImageTrailer(block->data(), usable + kUnderfootSize);
    if (!trailer.checksumOk || trailer.homeBlock != number) return ZEP_IX98(Ix98::kBadDescent);
    return 0;
  };
  std::vector<uint8_t> duplicate;
  if (FapStatus status = readDuplicate(firstDuplicate, &duplicate)) return status;
  KibLogFields fields = DecodeKibLogFields(duplicate.data());
  if (std::memcmp(duplicate.data() + kib::kValidationId, kFileValidationId, 4) != 0 ||
      fields.firstLogAreaBlock != kitFirstLogAreaBlock || fields.firstLogAreaBlock != kib.firstLogAreaBlock ||
      fields.areaBlockCount != kib.areaBlockCount || fields.firstMapBlock != kib.firstMapBlock ||
      fields.mapBlockCount != kib.mapBlockCount || fields.firstDuplicateKib != firstDuplicate ||
      LoadBe16(duplicate.data() + kib::kBlockSize) != LoadBe16(kib0->data() + kib::kBlockSize) || !fields.LogEmpty())
    return ZEP_IX98(Ix98::kBadDescent);
  // Read every duplicate first: the KIB changes only when all of them are sound.
  std::vector<LogMapBlockImage> restored;
  uint32_t next = BlockChainPointer(duplicate.data());
  for (uint32_t home = 1; next != 0; ++home) {
    if (next != firstDuplicate + home || home > kMaximumKibBlocks || next >= kib.numberOfBlocks)
      return ZEP_IX98(Ix98::kBadDescent);
    std::vector<uint8_t> block;
    if (FapStatus status = readDuplicate(next, &block)) return status;  // "Fetching next dup KIB"
    LogMapBlockImage copy{home, std::vector<uint8_t>(block.begin(), block.begin() + usable)};
    copy.usable[1] = kBlockKib;
    next = BlockChainPointer(block.data());
    StoreBe32(copy.usable.data() + 2, next ? next - firstDuplicate : 0);
    restored.push_back(std::move(copy));
  }
  std::memcpy(kib0->data(), duplicate.data(), usable);
  (*kib0)[1] = kBlockKib;
  uint32_t pointer = BlockChainPointer(duplicate.data());
  StoreBe32(kib0->data() + 2, pointer ? pointer - firstDuplicate : 0);
  *continuation = std::move(restored);
  return 0;
}

LogScan BuildLogMapFromLog(LogBlockSource& source, std::vector<uint8_t>* kib0, uint32_t blockSize,
                           uint32_t usableBlockSize, uint32_t kitFirstLogAreaBlock, LoggedBlockMap* map,
                           std::vector<uint32_t> mapHomes) {
  LogScan scan;
  const KibLogFields kib = DecodeKibLogFields(kib0->data());
  LogGeometry geometry;
  if ((scan.status = LogGeometryOf(kib, usableBlockSize, &geometry)) != 0) return scan;
  map->Clear();
  std::memcpy(map->changeStamp, kib.changeStamp, 4);
  uint16_t expectedOperation = kib.firstOperation;
  uint16_t expectedSequence = 1;
  uint32_t limitNextAvailable = kib.nextAvailable;
  uint16_t limitNextOperation = kib.nextOperation;
  uint32_t block = kib.firstUsed;
  uint32_t operationStart = block;
  size_t operationStartEntry = 0;
  bool completeKibImage = false;  // a complete operation carried an image of block 0
  bool operationHasKibImage = false;
  uint32_t highestHomeBlock = 0;  // of the operation being scanned
  bool outsideFile = false;       // that operation names a block outside the file
  std::vector<uint8_t> newerKib;  // a KIB image of the current operation newer than the KIB
  uint8_t kibStamp[4];
  std::memcpy(kibStamp, kib.changeStamp, 4);
  std::vector<uint8_t> image;
  uint32_t scanned = 0;
  for (; scanned < geometry.ring.count; ++scanned) {
    if (expectedSequence == 1 && OperationNumberDistance(expectedOperation, limitNextOperation) > 0) break;
    if (source.ReadBlock(block, &image) != 0 || image.size() < blockSize) break;  // "Fetching log block"
    ImageTrailer trailer = ReadImageTrailer(image.data(), blockSize);
    // An operation that extended the file logs blocks beyond the count of the KIB the scan
    // started from: they are checked against the count of the operation's own KIB at its end.
    if (!trailer.image || !trailer.checksumOk || trailer.operation != expectedOperation ||
        trailer.sequence != expectedSequence || !geometry.IsHomeBlockIgnoringCount(trailer.homeBlock) || map->Full())
      break;
    highestHomeBlock = std::max(highestHomeBlock, trailer.homeBlock);
    map->Append({trailer.homeBlock, block, trailer.operation});
    if (trailer.homeBlock == 0 && BlockType(image.data()) == kBlockKib) {
      operationHasKibImage = true;
      if (StampNewer(image.data() + kib::kChangeStamp, kibStamp) &&
          SameLog(DecodeKibLogFields(image.data()), kib, geometry))
        newerKib.assign(image.begin(), image.begin() + usableBlockSize);
    }
    block = geometry.ring.Next(block);
    if (trailer.last) {
      const uint32_t blocksAfter =
          newerKib.empty() ? geometry.numberOfBlocks : LoadBe32(newerKib.data() + kib::kNumberOfBlocks);
      if (highestHomeBlock >= blocksAfter) {
        // A home block outside the file even as this operation leaves it: the operation is
        // dropped like an incomplete one.
        outsideFile = true;
        break;
      }
      geometry.numberOfBlocks = blocksAfter;
      highestHomeBlock = 0;
      if (!newerKib.empty()) {
        std::memcpy(kib0->data(), newerKib.data(), usableBlockSize);
        (*kib0)[1] = kBlockKib;
        scan.kibChanged = true;
        KibLogFields taken = DecodeKibLogFields(kib0->data());
        limitNextAvailable = taken.nextAvailable;
        limitNextOperation = taken.nextOperation;
        std::memcpy(kibStamp, taken.changeStamp, 4);
        std::memcpy(map->changeStamp, taken.changeStamp, 4);
        newerKib.clear();
      }
      completeKibImage = completeKibImage || operationHasKibImage;
      operationHasKibImage = false;
      expectedOperation = FollowingLogNumber(expectedOperation);
      expectedSequence = 1;
      operationStart = block;
      operationStartEntry = map->entries.size();
    } else {
      expectedSequence = FollowingLogNumber(expectedSequence);
    }
  }
  scan.stoppedAt = block;
  scan.expectedSequence = expectedSequence;
  const bool incomplete = outsideFile || block != limitNextAvailable || expectedSequence != 1;
  // The operation the scan did not take whole: its images before the stop leave the map, so
  // that its home blocks are read from their homes.
  std::vector<LoggedBlockEntry> dropped(map->entries.begin() + static_cast<ptrdiff_t>(operationStartEntry),
                                        map->entries.end());
  map->entries.resize(operationStartEntry);
  if (DroppedOperationReachedHome(source, *map, dropped, mapHomes, geometry, block, scanned, expectedOperation,
                                  outsideFile, blockSize)) {
    scan.status = ZEP_IX98(Ix98::kBadLogImage);
    scan.droppedReachedHome = true;
    return scan;
  }
  if (incomplete) {
    // The last operation is incomplete: it is dropped and what came before is applied.
    scan.discarded = true;
    scan.discardedStart = operationStart;
    scan.discardedOperation = expectedOperation;
    StoreBe32(kib0->data() + kib::kNextAvailableLogAreaBlock, operationStart);
    StoreBe16(kib0->data() + kib::kNextLogOperationNumber, expectedOperation);
    (*kib0)[kib::kLogState] = kLogChangesPartiallyApplied;
    scan.kibChanged = true;
    if (!completeKibImage) {
      // Nothing complete replaced the KIB: it returns to its last state with an empty log.
      scan.status = RestoreFromDuplicates(source, kib0, usableBlockSize, kitFirstLogAreaBlock, kib.firstDuplicateKib,
                                          &scan.restoredContinuation);
      if (scan.status != 0) return scan;
      scan.restoredFromDuplicate = true;
      map->Clear();
    }
  }
  map->numLoggedPriorOpers = map->NumOfLoggedBlocks();
  map->written = true;
  return scan;
}

namespace {

// The images of the map's entries from `first` on, operation by operation.
bool VerifyLoggedImagesFrom(LogBlockSource& source, const LoggedBlockMap& map, uint32_t blockSize, size_t first) {
  std::vector<uint8_t> image;
  uint16_t sequence = 1;
  for (size_t i = first; i < map.entries.size(); ++i) {
    const LoggedBlockEntry& entry = map.entries[i];
    if (source.ReadBlock(entry.logBlock, &image) != 0 || image.size() < blockSize) return false;
    ImageTrailer trailer = ReadImageTrailer(image.data(), blockSize);
    bool isLast = i + 1 == map.entries.size() || map.entries[i + 1].operation != entry.operation;
    if (!trailer.image || trailer.last != isLast || !trailer.checksumOk || trailer.homeBlock != entry.homeBlock ||
        trailer.operation != entry.operation || trailer.sequence != sequence)
      return false;
    sequence = isLast ? 1 : FollowingLogNumber(sequence);
  }
  return true;
}

}  // namespace

bool VerifyLogBlocksInLastOp(LogBlockSource& source, const LoggedBlockMap& map, uint32_t blockSize) {
  if (map.entries.empty()) return true;
  uint16_t lastOperation = map.entries.back().operation;
  size_t first = map.entries.size();
  while (first > 0 && map.entries[first - 1].operation == lastOperation) --first;
  return VerifyLoggedImagesFrom(source, map, blockSize, first);
}

bool VerifyLoggedImages(LogBlockSource& source, const LoggedBlockMap& map, uint32_t blockSize) {
  return VerifyLoggedImagesFrom(source, map, blockSize, 0);
}

LogDigest DigestLoggedOperations(LogBlockSource& source, std::vector<uint8_t>* kib0, uint32_t blockSize,
                                 uint32_t usableBlockSize, bool verifyIntegrity, uint32_t kitFirstLogAreaBlock,
                                 LoggedBlockMap* map) {
  LogDigest digest;
  const KibLogFields kib = DecodeKibLogFields(kib0->data());
  // A KIB in LogState 2 or 3 whose log fields say empty was written as its first operation
  // began: the operations that followed are found in the ring.
  if (kib.logState == kLogEmpty) {
    map->Clear();
    map->written = true;
    return digest;
  }
  LogGeometry geometry;
  if ((digest.status = LogGeometryOf(kib, usableBlockSize, &geometry)) != 0) return digest;
  FapStatus status = 0;
  LogMapRead result = ReadLogMap(source, kib, geometry, map, &status);
  digest.mapUnchanged = result == LogMapRead::kUnchanged;
  // A stale cached copy may have answered: read once more from the disk.
  if (result == LogMapRead::kOlderThanKib || result == LogMapRead::kInconsistentStart) {
    source.ForgetMapBlocks(false);
    result = ReadLogMap(source, kib, geometry, map, &status);
  } else if (result == LogMapRead::kStampChangedInWalk || result == LogMapRead::kRingBroken) {
    source.ForgetMapBlocks(true);
    result = ReadLogMap(source, kib, geometry, map, &status);
  }
  if (result == LogMapRead::kOk && !map->entries.empty()) {
    digest.mapReadFromFile = true;
    // A map read from the disk is used only when every image it names is there, whole: a map
    // that reached the disk before its images (a lost write) is rebuilt from the ring.
    if (!VerifyLoggedImages(source, *map, blockSize)) result = LogMapRead::kInvalid;
  }
  if (result != LogMapRead::kOk && result != LogMapRead::kUnchanged) {
    digest.mapReadFromFile = false;
    digest.rebuiltFromRing = true;
    // The home blocks a map read from the file names are among those recovery checks.
    std::vector<uint32_t> mapHomes;
    for (const LoggedBlockEntry& entry : map->entries) mapHomes.push_back(entry.homeBlock);
    std::sort(mapHomes.begin(), mapHomes.end());
    mapHomes.erase(std::unique(mapHomes.begin(), mapHomes.end()), mapHomes.end());
    digest.scan =
        BuildLogMapFromLog(source, kib0, blockSize, usableBlockSize, kitFirstLogAreaBlock, map, std::move(mapHomes));
    digest.status = digest.scan.status;
    digest.kibChanged = digest.scan.kibChanged;
  }
  return digest;
}

}  // namespace zep::engine
