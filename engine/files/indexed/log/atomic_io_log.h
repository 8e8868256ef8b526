#pragma once
// Recovery of the atomic-I/O log: reading the log map from its map blocks, rebuilding it by
// scanning the images in the ring, and checking images. These routines see the file only
// through a `LogBlockSource`, so they work the same over the block pool and over a plain
// image of the file. Every image is taken only when its trailer checksum is right: a torn or
// damaged image ends a scan like any other mismatch, so its operation is discarded whole.
#include <cstdint>
#include <vector>

#include "engine/files/indexed/log/logged_block_map.h"

namespace zep::engine {

// Blocks of the file as stored, `blockSize` bytes each.
class LogBlockSource {
 public:
  virtual ~LogBlockSource() = default;
  virtual FapStatus ReadBlock(uint32_t blockNumber, std::vector<uint8_t>* block) = 0;
  // Forgets cached copies of the log map blocks (all, or all but the first).
  virtual void ForgetMapBlocks(bool keepFirst) {}
};

// The log fields of a KIB block 0.
struct KibLogFields {
  uint8_t logState = 0;
  uint8_t mapBlockCount = 0;
  uint32_t firstMapBlock = 0, firstLogAreaBlock = 0, firstUsed = 0, nextAvailable = 0;
  uint16_t areaBlockCount = 0, blocksPerOperation = 0, firstOperation = 0, nextOperation = 0;
  uint32_t firstDuplicateKib = 0;
  uint32_t numberOfBlocks = 0;
  uint8_t changeStamp[4] = {};

  bool LogEmpty() const { return firstUsed == nextAvailable; }
};
KibLogFields DecodeKibLogFields(const uint8_t* block0);
// The geometry of the log the fields describe; 98,28 when the map blocks or the ring lie
// outside the file, overlap the KIB, each other or the duplicate KIB, or the ring positions lie
// outside the ring.
FapStatus LogGeometryOf(const KibLogFields& fields, uint32_t usableBlockSize, LogGeometry* geometry);

// The trailer of a block read from the log area.
struct ImageTrailer {
  uint32_t homeBlock = 0;
  uint16_t operation = 0;
  uint16_t sequence = 0;
  bool image = false;       // byte 1 has 0x40
  bool last = false;        // byte 1 has 0x20
  bool checksumOk = false;  // the stored checksum is that of the block's content
};
ImageTrailer ReadImageTrailer(const uint8_t* block, uint32_t blockSize);

// Results of ReadLogMap.
enum class LogMapRead : uint8_t {
  kOk = 0,
  kUnchanged = 1,
  kOlderThanKib = 2,
  kNewerThanKib = 3,
  kInconsistentStart = 4,
  kStampChangedInWalk = 5,
  kRingBroken = 6,
  kInvalid = 7,
};
// Loads the map from the map blocks. `status` gets a fetch failure, or 98,63 for a map block
// that is not sound or describes more images than the map holds (kInvalid in both cases).
LogMapRead ReadLogMap(LogBlockSource& source, const KibLogFields& kib, const LogGeometry& geometry, LoggedBlockMap* map,
                      FapStatus* status);

// What a scan of the ring found and did.
struct LogScan {
  FapStatus status = 0;
  bool kibChanged = false;
  bool discarded = false;       // the last operation was incomplete and is dropped
  uint32_t stoppedAt = 0;       // log block at which the scan stopped
  uint32_t discardedStart = 0;  // first log block of the dropped operation
  uint16_t discardedOperation = 0;
  uint16_t expectedSequence = 0;
  bool droppedReachedHome = false;  // the dropped operation had reached home blocks: 98,63
  bool restoredFromDuplicate = false;
  std::vector<LogMapBlockImage> restoredContinuation;  // KIB blocks 1.. restored from duplicates
};
// The KIB as its duplicate run from `firstDuplicate` keeps it: block 0 over `kib0` (usable
// area; the layout fields are compared with it) and the continuation blocks in `continuation`.
// Every duplicate must be whole (checksum, its own block number) and describe the same log,
// empty, as `kitFirstLogAreaBlock`; else 98,9 and nothing is changed.
FapStatus RestoreFromDuplicates(LogBlockSource& source, std::vector<uint8_t>* kib0, uint32_t usableBlockSize,
                                uint32_t kitFirstLogAreaBlock, uint32_t firstDuplicate,
                                std::vector<LogMapBlockImage>* continuation);

// Rebuilds the map by scanning the ring from FirstUsedLogAreaBlock (BuildLogMapFromLog).
// `kib0` is block 0 (blockSize bytes) as read from its home; it takes the newest complete KIB
// image, or, when the last operation is dropped and no complete operation carried a KIB image,
// the duplicate KIB. `kitFirstLogAreaBlock` is the open file's own log area.
// `mapHomes` are the home blocks a map read from the file named: a damaged log whose operations
// had reached any of them answers 98,63 (`droppedReachedHome`).
LogScan BuildLogMapFromLog(LogBlockSource& source, std::vector<uint8_t>* kib0, uint32_t blockSize,
                           uint32_t usableBlockSize, uint32_t kitFirstLogAreaBlock, LoggedBlockMap* map,
                           std::vector<uint32_t> mapHomes = {});

// Checks the images of the map's last operation: image flag, the end flag on the last one,
// home block, operation, sequence 1, 2, ... and checksum. False at the first mismatch.
bool VerifyLogBlocksInLastOp(LogBlockSource& source, const LoggedBlockMap& map, uint32_t blockSize);
// The same for the images of every operation in the map.
bool VerifyLoggedImages(LogBlockSource& source, const LoggedBlockMap& map, uint32_t blockSize);

// DigestLoggedOperations over the KIB buffer: LogState 1 empties the map; else the map is read
// from the map blocks, every image it names is checked (whatever `verifyIntegrity` says), and
// the map is rebuilt from the ring when it cannot be used. LogState 2 or 3 with log fields that say empty is the KIB
// written when the first operation began; the ring is scanned for the operations that followed. `mapReadFromFile` tells
// that the map now holds entries read from the map blocks (the cached blocks it names are stale).
struct LogDigest {
  FapStatus status = 0;
  bool kibChanged = false;
  bool mapReadFromFile = false;
  bool rebuiltFromRing = false;  // the map blocks on the disk do not describe the map
  bool mapUnchanged = false;     // the first map block shows the map this process holds
  LogScan scan;
};
LogDigest DigestLoggedOperations(LogBlockSource& source, std::vector<uint8_t>* kib0, uint32_t blockSize,
                                 uint32_t usableBlockSize, bool verifyIntegrity, uint32_t kitFirstLogAreaBlock,
                                 LoggedBlockMap* map);

}  // namespace zep::engine
