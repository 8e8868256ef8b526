/*
 * Keeps an ordered list of the log images of changed blocks, chooses the ring block each new image
 * goes to, and converts the list to and from its disk form. LogBlockFor looks a home block up and,
 * when writing, appends an entry and advances the caller's cursor, so map and cursor must move
 * together. EncodeLogMap stores home blocks but just one log block number per map block;
 * DecodeLogMapBlock recomputes the rest by walking the ring. Both therefore depend on entries
 * staying in ring order.
 */
#include "engine/files/indexed/log/logged_block_map.h"

#include <algorithm>
#include <cstring>

#include "engine/core/invariant.h"
#include "engine/files/indexed/tree/format.h"

namespace zep::engine {

// The 16-bit cast picks the shorter way round: a = 2, b = 65534 gives a raw 4, corrected to 3 for
// the steps 65535, 1, 2.
int32_t OperationNumberDistance(uint16_t a, uint16_t b) {
  int32_t distance = static_cast<int16_t>(static_cast<uint16_t>(a - b));
  // Going forward from b to a passed 65535 -> 1, one number fewer than the raw difference.
  if (distance > 0 && a < b) return distance - 1;
  // The mirror case: a = 65534, b = 2 gives a raw -4 and the answer -3.
  if (distance < 0 && a > b) return distance + 1;
  return distance;
}

bool LoggedBlockMap::Append(const LoggedBlockEntry& entry) {
  if (Full()) return false;
  entries.push_back(entry);
  ZEP_INVARIANT("L1", numLoggedPriorOpers <= entries.size() && entries.size() <= maxNumOfLoggedBlocks);
  return true;
}

// The size test comes first because the loop relies on the prior count being a valid start index.
// The operation's first entry has no predecessor to follow, so its place relative to older
// operations is not examined.
bool CurrentOperationSound(const LoggedBlockMap& map, uint16_t operation, const LogRing& ring) {
  if (map.numLoggedPriorOpers > map.entries.size() || map.entries.size() > map.maxNumOfLoggedBlocks) return false;
  std::vector<uint32_t> homes;
  for (size_t i = map.numLoggedPriorOpers; i < map.entries.size(); ++i) {
    const LoggedBlockEntry& entry = map.entries[i];
    if (entry.operation != operation || !ring.Contains(entry.logBlock)) return false;
    if (i > map.numLoggedPriorOpers && entry.logBlock != ring.Next(map.entries[i - 1].logBlock)) return false;
    homes.push_back(entry.homeBlock);
  }
  // Sorting brings equal home blocks together, so one adjacent pair is enough to show a home block
  // entered twice.
  std::sort(homes.begin(), homes.end());
  return std::adjacent_find(homes.begin(), homes.end()) == homes.end();
}

const LoggedBlockEntry* LoggedBlockMap::FindNewest(uint32_t homeBlock, bool currentOperationOnly) const {
  size_t lowest = currentOperationOnly ? numLoggedPriorOpers : 0;
  // The test reads i before the decrement, so the body sees size - 1 down to lowest, and an empty
  // map ends at once without wrapping below zero.
  for (size_t i = entries.size(); i-- > lowest;)
    if (entries[i].homeBlock == homeBlock) return &entries[i];
  return nullptr;
}

bool LoggedBlockMap::SupersededLater(size_t index) const {
  for (size_t i = index + 1; i < entries.size(); ++i)
    if (entries[i].homeBlock == entries[index].homeBlock) return true;
  return false;
}

// The change stamp, capacity and the kit's state are left as they are; only what describes the
// entries is reset.
void LoggedBlockMap::Clear() {
  entries.clear();
  numLoggedPriorOpers = 0;
  written = false;
  imageRewritten = false;
}

LogBlockLookup LogBlockFor(LoggedBlockMap* map, uint32_t homeBlock, bool writing, LogCursor* cursor, uint32_t* logBlock,
                           uint16_t* sequence) {
  *sequence = 0;
  *logBlock = homeBlock;
  // Passing `writing` restricts the search to the current operation, so a block imaged by an
  // earlier operation gets a fresh entry and the older image stays intact.
  if (const LoggedBlockEntry* entry = map->FindNewest(homeBlock, writing)) {
    *logBlock = entry->logBlock;
    // The sequence stays 0 here; a caller rewriting the image derives its number from the entry's
    // index with SequenceOfEntry.
    return LogBlockLookup::kFound;
  }
  if (!writing) return LogBlockLookup::kHome;
  // Both refusals come before any change, leaving map and cursor as they were.
  if (map->Full()) return LogBlockLookup::kMapFull;
  // One ring block stays unused: with first 100, count 4 and firstUsed 100, a nextAvailable of 103
  // is refused because its successor is 100. Otherwise nextAvailable would catch up with
  // firstUsed.
  uint32_t following = cursor->ring.Next(cursor->nextAvailable);
  if (following == cursor->firstUsed) return LogBlockLookup::kRingFull;
  // L2: the operation's entries follow one another in the ring.
  ZEP_INVARIANT("L2", cursor->ring.Contains(cursor->nextAvailable) &&
                          (map->entries.size() <= map->numLoggedPriorOpers ||
                           (map->entries.back().operation == cursor->operation &&
                            cursor->nextAvailable == cursor->ring.Next(map->entries.back().logBlock))));
  map->Append({homeBlock, cursor->nextAvailable, cursor->operation});
  // With 5 prior entries, the entry at index 7 must carry sequence number 3.
  ZEP_INVARIANT("L4", cursor->nextSequence == SequenceOfEntry(*map, map->entries.size() - 1));
  *logBlock = cursor->nextAvailable;
  *sequence = cursor->nextSequence;
  ZEP_INVARIANT("L2", following != cursor->firstUsed);
  cursor->nextAvailable = following;
  cursor->nextSequence = FollowingLogNumber(cursor->nextSequence);
  return LogBlockLookup::kNewEntry;
}

LoggedBlockMap* CreateLoggedBlockMap(IoPfdt* owner, uint16_t numberOfLogAreaBlocks) {
  auto* map = new LoggedBlockMap;
  map->owner = owner;
  map->maxNumOfLoggedBlocks = numberOfLogAreaBlocks;
  // Append never grows past this reservation, so pointers from FindNewest stay valid while entries
  // are added.
  map->entries.reserve(numberOfLogAreaBlocks);
  return map;
}

void FreeLoggedBlockMap(LoggedBlockMap* map) { delete map; }

// ---- Log map blocks ----

namespace {

// Zero filling makes "no next block" and "no groups" the defaults; `usable` must be at least the
// 16-byte header.
void StartMapBlock(LogMapBlockImage* image, uint32_t blockNumber, uint32_t usable, const uint8_t* stamp,
                   uint32_t firstLogBlock) {
  image->blockNumber = blockNumber;
  image->usable.assign(usable, 0);
  image->usable[1] = kBlockLogMap;
  std::memcpy(image->usable.data() + logmap::kStamp, stamp, 4);
  StoreBe32(image->usable.data() + logmap::kFirstLogBlock, firstLogBlock);
}

}  // namespace

// Only complete encodings describe the whole map, so callers have to look at `complete` as well as
// the blocks.
LogMapEncoding EncodeLogMap(const LoggedBlockMap& map, const LogGeometry& geometry) {
  LogMapEncoding out;
  const uint32_t usable = geometry.usableBlockSize;
  const auto& entries = map.entries;
  // The single block carries the stamp with a group count of 0, a form DecodeLogMapBlock answers
  // with kStatusBadLogBlock.
  if (entries.empty()) {
    out.blocks.emplace_back();
    StartMapBlock(&out.blocks.back(), geometry.firstMapBlock, usable, map.changeStamp, 0);
    out.complete = true;
    return out;
  }
  size_t i = 0;
  bool ringBroken = false;
  while (i < entries.size() && out.blocks.size() < geometry.mapBlockCount && !ringBroken) {
    out.blocks.emplace_back();
    LogMapBlockImage& image = out.blocks.back();
    StartMapBlock(&image, geometry.firstMapBlock + static_cast<uint32_t>(out.blocks.size() - 1), usable,
                  map.changeStamp, entries[i].logBlock);
    uint8_t* bytes = image.usable.data();
    uint32_t used = kLogMapHeaderSize;
    uint16_t groups = 0;
    // Groups while a header and one entry fit.
    while (i < entries.size() && usable - used >= kLogMapGroupOverhead + kLogMapEntrySize) {
      uint8_t* group = bytes + used;
      StoreBe16(group, entries[i].operation);
      used += kLogMapGroupOverhead;
      uint16_t count = 0;
      // A group ends at a new operation or a full block. With 40 usable bytes and six entries of
      // one operation, the group header ends at 20 and five entries fill the block; the sixth
      // opens a group of the same operation in the next block.
      for (;;) {
        StoreBe32(bytes + used, entries[i].homeBlock);
        used += kLogMapEntrySize;
        ++count;
        ++i;
        if (i == entries.size() || entries[i].operation != entries[i - 1].operation || usable - used < kLogMapEntrySize)
          break;
        if (entries[i].logBlock != geometry.ring.Next(entries[i - 1].logBlock)) {
          ringBroken = true;
          break;
        }
      }
      StoreBe16(group + 2, count);
      ++groups;
      if (ringBroken) break;
      // The inner loop leaves before its ring test when the operation changes or the block is
      // full, so the step to the next group or block is tested here.
      if (i < entries.size() && entries[i].logBlock != geometry.ring.Next(entries[i - 1].logBlock)) {
        ringBroken = true;
        break;
      }
    }
    StoreBe16(bytes + logmap::kGroupCount, groups);
    out.entriesWritten = i;
    // These are the outer loop's own conditions, so a link is stored exactly when another block
    // follows.
    if (i < entries.size() && !ringBroken && out.blocks.size() < geometry.mapBlockCount)
      StoreBe32(bytes + logmap::kNext, image.blockNumber + 1);
  }
  out.complete = out.entriesWritten == entries.size();
  return out;
}

// On failure `out` may be partly filled and must not be used. The next pointer and stamp are
// handed over as read, for the caller to judge.
FapStatus DecodeLogMapBlock(const uint8_t* block, const LogGeometry& geometry, LogMapBlockContent* out) {
  *out = LogMapBlockContent{};
  const uint32_t usable = geometry.usableBlockSize;
  if (usable < kLogMapHeaderSize || BlockType(block) != kBlockLogMap) return kStatusBadLogBlock;
  out->next = LoadBe32(block + logmap::kNext);
  std::memcpy(out->stamp, block + logmap::kStamp, 4);
  out->firstLogBlock = LoadBe32(block + logmap::kFirstLogBlock);
  out->groupCount = LoadBe16(block + logmap::kGroupCount);
  if (out->groupCount == 0 || !geometry.ring.Contains(out->firstLogBlock)) return kStatusBadLogBlock;
  uint32_t offset = kLogMapHeaderSize;
  uint32_t logBlock = out->firstLogBlock;
  for (uint16_t g = 0; g < out->groupCount; ++g) {
    if (usable - offset < kLogMapGroupOverhead + kLogMapEntrySize) return kStatusBadLogBlock;
    uint16_t operation = LoadBe16(block + offset);
    uint16_t count = LoadBe16(block + offset + 2);
    offset += kLogMapGroupOverhead;
    // Comparing the count with the room left keeps the entry reads inside the usable area and
    // `offset` at or below `usable`, so the subtractions cannot wrap.
    if (operation == 0 || count == 0 || (usable - offset) / kLogMapEntrySize < count) return kStatusBadLogBlock;
    // One block never describes more images than the ring holds.
    if (out->entries.size() + count > geometry.ring.count) return kStatusBadLogBlock;
    for (uint16_t k = 0; k < count; ++k) {
      uint32_t home = LoadBe32(block + offset);
      offset += kLogMapEntrySize;
      if (!geometry.IsHomeBlock(home)) return kStatusBadLogBlock;
      // Log blocks are counted on from the first: in a ring of 10 from 100, a first log block of
      // 108 with three entries gives 108, 109, 100, and 101 follows. `imageWritten` stays false,
      // since the entry comes from the disk.
      out->entries.push_back({home, logBlock, operation});
      logBlock = geometry.ring.Next(logBlock);
    }
  }
  out->followingLogBlock = logBlock;
  return 0;
}

}  // namespace zep::engine
