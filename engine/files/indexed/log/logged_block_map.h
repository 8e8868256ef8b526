#pragma once
// The atomic-I/O log of an indexed file in memory and in its log map blocks.
//
// The log area is a ring of consecutive blocks. Every block an update changes is first written
// there as an image; the `LoggedBlockMap` lists the images in the order they were written, one
// entry {home block, log block, operation} each, and the log map blocks (type 10) keep that
// list on the disk as groups of home block numbers per operation. Everything read back from a
// map block is checked against the block's usable area, the ring and the map's capacity.
//
// Invariants of the map in memory (the sanitizer and fuzz builds check them with ZEP_INVARIANT;
// those of the log's header and its writes follow in atomic_io.h):
//   L1  The map holds at most NumberOfLogAreaBlocks entries, and the entries of the operations
//       before the current one are its first `numLoggedPriorOpers` (Append, LogBlockFor).
//   L2  The current operation's entries lie one after another in the ring: each entry's log
//       block is inside the ring and the one after its predecessor's, and the block after the
//       newest is never the ring's first used block; every entry carries the operation's number
//       (LogBlockFor, and over the whole operation when it ends: CurrentOperationSound).
//   L3  A home block has at most one entry in an operation: an image written again goes to the
//       log block of its entry (CurrentOperationSound).
//   L4  Sequence numbers count the current operation's images from 1: the image of its n-th
//       entry carries n (wrapping from 65535 to 1), whether its log block is assigned anew
//       (LogBlockFor) or looked up again for a second write (the pool's look-up).
#include <cstdint>
#include <vector>

#include "engine/files/protocol/fap_status.h"

namespace zep::engine {

struct IoPfdt;

inline constexpr FapStatus kStatusBadLogBlock = FapStatusOf(98, 63);  // bad image or map block
inline constexpr FapStatus kStatusBadDuplicateKib = FapStatusOf(98, 9);

// ---- Ring and number arithmetic ----

// The log area: `count` consecutive blocks from `first`, used as a ring.
struct LogRing {
  uint32_t first = 0;
  uint32_t count = 0;

  bool Contains(uint32_t block) const { return count != 0 && block >= first && block - first < count; }
  // The block after `block`, wrapping from the last block of the area to the first.
  uint32_t Next(uint32_t block) const { return block - first + 1 >= count ? first : block + 1; }
  // Blocks from `from` forward to `to` (both inside the ring).
  uint32_t Distance(uint32_t from, uint32_t to) const { return to >= from ? to - from : count - (from - to); }
};

// Operation and sequence numbers run from 1 and wrap from 65535 to 1; 0 is never used.
inline uint16_t FollowingLogNumber(uint16_t number) { return number == 65535 ? 1 : static_cast<uint16_t>(number + 1); }
// The signed distance a - b of two operation numbers, corrected for the skipped 0.
int32_t OperationNumberDistance(uint16_t a, uint16_t b);

// ---- The map in memory ----

struct LoggedBlockEntry {
  uint32_t homeBlock = 0;
  uint32_t logBlock = 0;
  uint16_t operation = 0;
  bool imageWritten = false;  // this process wrote the image (in memory only)
};

// One per physical file with an active log (`IndexedFilePart::loggedBlockMap`).
struct LoggedBlockMap {
  IoPfdt* owner = nullptr;
  uint8_t changeStamp[4] = {};        // the file's ChangeStamp of the log's current content
  uint16_t maxNumOfLoggedBlocks = 0;  // = NumberOfLogAreaBlocks
  uint16_t numLoggedPriorOpers = 0;   // entries of operations before the current one
  uint16_t operationEstimate = 0;     // blocks one operation may need
  bool written = false;               // the log map blocks describe every entry
  bool imageRewritten = false;        // the current operation wrote one of its images twice
  // The kit in memory is the file's as the log shows it (set when it was read, or written to
  // the log with the map, without a failure since), and `homeKib` the home block 0 then seen.
  bool kitInStep = false;
  std::vector<uint8_t> homeKib;
  std::vector<LoggedBlockEntry> entries;  // in the order the images were written

  uint16_t NumOfLoggedBlocks() const { return static_cast<uint16_t>(entries.size()); }
  bool Full() const { return entries.size() >= maxNumOfLoggedBlocks; }
  // Appends an entry; false (nothing appended) when the map is full.
  bool Append(const LoggedBlockEntry& entry);
  // The newest entry whose home block is `homeBlock`: among the current operation's entries
  // only, or among all. Null when there is none.
  const LoggedBlockEntry* FindNewest(uint32_t homeBlock, bool currentOperationOnly) const;
  // True when an entry after `index` has the same home block (its image is not the newest).
  bool SupersededLater(size_t index) const;
  // No entries, nothing of a prior operation, not written.
  void Clear();
};

// Where the current operation's images go (the IoKit's and IoPfdt's log numbers).
struct LogCursor {
  LogRing ring;
  uint32_t firstUsed = 0;      // FirstUsedLogAreaBlock: the ring never reaches it
  uint32_t nextAvailable = 0;  // NextAvailableLogAreaBlock, advanced by new entries
  uint16_t operation = 0;      // ThisLogOperationNumber
  uint16_t nextSequence = 1;   // ThisLogSequenceNumber, advanced by new entries
};
enum class LogBlockLookup : uint8_t { kHome, kFound, kNewEntry, kMapFull, kRingFull };
// GetLogBlockNumber's use of the map. Reading: the log block of the newest entry of any
// operation naming `homeBlock`, else `homeBlock` itself (kHome). Writing: the current
// operation's entry (kFound), else a new entry at `cursor->nextAvailable` (kNewEntry, with
// `*sequence` its sequence number); kMapFull or kRingFull when no entry can be made.
LogBlockLookup LogBlockFor(LoggedBlockMap* map, uint32_t homeBlock, bool writing, LogCursor* cursor, uint32_t* logBlock,
                           uint16_t* sequence);

// The sequence number of the map's entry `index` of the current operation (L4).
inline uint16_t SequenceOfEntry(const LoggedBlockMap& map, size_t index) {
  return static_cast<uint16_t>((index - map.numLoggedPriorOpers) % 65535 + 1);
}
// L1 to L3 over the current operation's entries, numbered `operation`, in `ring`.
bool CurrentOperationSound(const LoggedBlockMap& map, uint16_t operation, const LogRing& ring);

LoggedBlockMap* CreateLoggedBlockMap(IoPfdt* owner, uint16_t numberOfLogAreaBlocks);
void FreeLoggedBlockMap(LoggedBlockMap* map);

// ---- Log map blocks ----

inline constexpr uint32_t kLogMapHeaderSize = 16;
inline constexpr uint32_t kLogMapGroupOverhead = 4;  // operation number and count
inline constexpr uint32_t kLogMapEntrySize = 4;
namespace logmap {
inline constexpr uint32_t kNext = 2;
inline constexpr uint32_t kStamp = 6;
inline constexpr uint32_t kFirstLogBlock = 10;
inline constexpr uint32_t kGroupCount = 14;
}  // namespace logmap

// Where the log lies in the file; what every value read from a map block is checked against.
struct LogGeometry {
  uint32_t usableBlockSize = 0;
  uint32_t firstMapBlock = 0;
  uint32_t mapBlockCount = 0;
  LogRing ring;
  uint32_t numberOfBlocks = 0;  // home blocks lie below it, outside the ring and the map blocks

  bool IsHomeBlock(uint32_t block) const { return block < numberOfBlocks && IsHomeBlockIgnoringCount(block); }
  // Outside the ring and the map blocks (a block an operation adds lies beyond the count).
  bool IsHomeBlockIgnoringCount(uint32_t block) const {
    return block != 0xFFFFFFFF && !ring.Contains(block) &&
           !(block >= firstMapBlock && block - firstMapBlock < mapBlockCount);
  }
};

// The usable area of one map block to be written at `blockNumber`.
struct LogMapBlockImage {
  uint32_t blockNumber = 0;
  std::vector<uint8_t> usable;
};
struct LogMapEncoding {
  std::vector<LogMapBlockImage> blocks;
  size_t entriesWritten = 0;
  bool complete = false;  // every entry was described
};
// Lays the map's entries out in map blocks from `geometry.firstMapBlock`; an empty map gives one
// block with no groups. Stops when the map blocks are used up, or at an entry whose log block
// does not follow its predecessor's in the ring (then `complete` is false).
LogMapEncoding EncodeLogMap(const LoggedBlockMap& map, const LogGeometry& geometry);

struct LogMapBlockContent {
  uint32_t next = 0;
  uint8_t stamp[4] = {};
  uint32_t firstLogBlock = 0;
  uint16_t groupCount = 0;
  std::vector<LoggedBlockEntry> entries;  // log blocks follow one another from firstLogBlock
  uint32_t followingLogBlock = 0;         // the ring block after the last entry's
};
// Decodes one map block (its usable area): it must be type 10 with at least one group, a first
// log block inside the ring, groups of at least one entry that end inside the usable area, and
// home blocks of the file outside the log; else 98,63.
FapStatus DecodeLogMapBlock(const uint8_t* block, const LogGeometry& geometry, LogMapBlockContent* out);

}  // namespace zep::engine
