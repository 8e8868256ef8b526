/*
 * Checks the arithmetic and bookkeeping that tie a home block to its place in the log ring,
 * without a pool. LogBlockFor takes the next place from a LogCursor and adds an entry to the
 * LoggedBlockMap; EncodeLogMap and DecodeLogMapBlock carry such entries to map blocks and back.
 * Where a test starts a further operation it does so by hand: numLoggedPriorOpers moves up to the
 * entry count, the operation number rises and the sequence restarts at 1. Entries have to follow
 * the ring without a gap, or the encoding stops.
 */
#include "engine/files/indexed/log/logged_block_map.h"

#include <gtest/gtest.h>

#include "engine/core/invariant.h"
#include "engine/files/indexed/tree/format.h"
#include "tests/engine/files/indexed/log/log_file_image.h"

namespace zep::engine {
namespace {

using testing::LogFileImage;

// The distance is signed and counts steps in a cycle of 65535 numbers, 0 being left out. From
// 65533 to 5 the steps are 65534, 65535, 1, 2, 3, 4 and 5, hence 7, and -7 the other way round.
TEST(LogNumbers, OperationNumbersWrapPastTheSkippedZero) {
  struct Case {
    uint16_t a, b;
    int32_t distance;
  } cases[] = {{2, 1, 1}, {1, 1, 0}, {1, 65535, 1}, {65535, 1, -1}, {5, 65533, 7}, {65533, 5, -7}, {100, 40, 60}};
  for (const Case& c : cases) EXPECT_EQ(OperationNumberDistance(c.a, c.b), c.distance) << c.a << " - " << c.b;
  EXPECT_EQ(FollowingLogNumber(65535), 1);
  EXPECT_EQ(FollowingLogNumber(1), 2);
}

TEST(LogNumbers, RingWrapsFromItsLastBlockToItsFirst) {
  // The ring is {first block, count}, here blocks 10 to 13. Distance runs forward from its first
  // argument: 12, 13, 10, 11 makes 3 steps. Equal blocks give 0, so a distance alone cannot tell a
  // full ring from an empty one.
  LogRing ring{10, 4};
  EXPECT_EQ(ring.Next(12), 13u);
  EXPECT_EQ(ring.Next(13), 10u);
  EXPECT_EQ(ring.Distance(12, 11), 3u);
  EXPECT_EQ(ring.Distance(11, 11), 0u);
  EXPECT_FALSE(ring.Contains(9));
  EXPECT_FALSE(ring.Contains(14));
}

TEST(LoggedBlockMap, LookupSeesTheNewestImageAndTheCurrentOperationOnly) {
  LoggedBlockMap* map = CreateLoggedBlockMap(nullptr, 3);
  ASSERT_TRUE(map->Append({40, 4, 1}));
  ASSERT_TRUE(map->Append({41, 5, 1}));
  // Entries 0 and 1 now belong to earlier operations, and what is appended from here on to the
  // current one. That boundary is what FindNewest goes by when its second argument is true, which
  // is why block 41 is then not found.
  map->numLoggedPriorOpers = 2;
  ASSERT_TRUE(map->Append({40, 6, 2}));
  EXPECT_FALSE(map->Append({42, 7, 2})) << "the map holds no more entries than the log area has blocks";
  EXPECT_EQ(map->FindNewest(40, false)->logBlock, 6u);
  EXPECT_EQ(map->FindNewest(40, true)->logBlock, 6u);
  EXPECT_EQ(map->FindNewest(41, true), nullptr);
  EXPECT_EQ(map->FindNewest(41, false)->logBlock, 5u);
  // Entry 0 put block 40 into log block 4, and entry 2 put it into 6 later, so the older image
  // need not go home. Entries 1 and 2 have no later image of their block.
  EXPECT_TRUE(map->SupersededLater(0));
  EXPECT_FALSE(map->SupersededLater(1));
  EXPECT_FALSE(map->SupersededLater(2));
  FreeLoggedBlockMap(map);
}

// Entries of consecutive ring blocks starting at the ring's first block, `perOperation` each.
LoggedBlockMap MapOf(const std::vector<int>& perOperation, uint32_t ringFirst, uint32_t ringCount) {
  LoggedBlockMap map;
  map.maxNumOfLoggedBlocks = static_cast<uint16_t>(ringCount);
  LogRing ring{ringFirst, ringCount};
  uint32_t log = ringFirst;
  uint16_t operation = 7;
  // Home blocks count up from 1000 without repeats, so no entry replaces another.
  uint32_t home = 1000;
  for (int n : perOperation) {
    for (int k = 0; k < n; ++k, log = ring.Next(log)) map.entries.push_back({home++, log, operation});
    operation = FollowingLogNumber(operation);
  }
  // An arbitrary stamp that the round trip looks for in each decoded block.
  map.changeStamp[3] = 9;
  return map;
}

TEST(LogMapBlocks, EntriesSurviveTheWayThroughMapBlocks) {
  struct Case {
    const char* name;
    std::vector<int> perOperation;
    // mapBlocks is the room that the geometry offers; blocksWritten is how much of it the encoding
    // should use. complete is false when entries are left over.
    uint32_t mapBlocks;
    size_t blocksWritten;
    bool complete;
  } cases[] = {
      {"one operation", {3}, 2, 1, true},
      {"operations change groups", {1, 2, 1}, 2, 1, true},
      // 246 usable: 16 header, one group of 4 + 56 entries = 240; 57 entries need a second block.
      {"exactly one block", {56}, 2, 1, true},
      {"a group continues in the next block", {57}, 2, 2, true},
      {"more entries than the map blocks hold", {120}, 2, 2, false},
  };
  // An entry costs 4 bytes in a map block, so 56 entries need 16 + 4 + 224 = 244 of the 246 usable
  // bytes, and a 57th would need 248. Two blocks hold 112 entries at most, which is why 120 do not
  // fit.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoggedBlockMap map = MapOf(c.perOperation, 20, 200);
    LogGeometry geometry;
    geometry.usableBlockSize = 246;  // a 256-byte block
    geometry.firstMapBlock = 10;
    geometry.mapBlockCount = c.mapBlocks;
    // The same ring as in MapOf above; otherwise the entries' log blocks would not lie in the
    // geometry's ring. The home blocks from 1000 up lie clear of the map and the ring and below
    // the 2000 blocks of the file.
    geometry.ring = LogRing{20, 200};
    geometry.numberOfBlocks = 2000;
    LogMapEncoding encoding = EncodeLogMap(map, geometry);
    ASSERT_EQ(encoding.blocks.size(), c.blocksWritten);
    EXPECT_EQ(encoding.complete, c.complete);
    std::vector<LoggedBlockEntry> decoded;
    for (size_t b = 0; b < encoding.blocks.size(); ++b) {
      LogMapBlockContent content;
      ASSERT_EQ(DecodeLogMapBlock(encoding.blocks[b].usable.data(), geometry, &content), 0u);
      EXPECT_EQ(content.stamp[3], 9);
      // A block points to the one after it, and the last one written has 0 there.
      bool more = b + 1 < encoding.blocks.size();
      EXPECT_EQ(content.next, more ? encoding.blocks[b].blockNumber + 1 : 0u);
      decoded.insert(decoded.end(), content.entries.begin(), content.entries.end());
    }
    // Compared with entriesWritten and not with the map's size, because the last row is cut short.
    // The entries that did fit must still come back in order.
    ASSERT_EQ(decoded.size(), encoding.entriesWritten);
    for (size_t i = 0; i < decoded.size(); ++i) {
      EXPECT_EQ(decoded[i].homeBlock, map.entries[i].homeBlock);
      EXPECT_EQ(decoded[i].logBlock, map.entries[i].logBlock);
      EXPECT_EQ(decoded[i].operation, map.entries[i].operation);
    }
  }
}

// Even with no entries a block is written, so that the file's first map block shows a group count
// of 0 instead of what it held before.
TEST(LogMapBlocks, AnEmptyMapIsOneBlockWithoutGroups) {
  LoggedBlockMap map;
  LogFileImage file;
  LogMapEncoding encoding = EncodeLogMap(map, file.Geometry());
  ASSERT_EQ(encoding.blocks.size(), 1u);
  EXPECT_EQ(encoding.blocks[0].blockNumber, LogFileImage::kFirstMap);
  EXPECT_EQ(BlockType(encoding.blocks[0].usable.data()), kBlockLogMap);
  EXPECT_EQ(LoadBe16(encoding.blocks[0].usable.data() + logmap::kGroupCount), 0);
}

TEST(LogMapBlocks, AnEntryThatDoesNotContinueTheRingEndsTheMap) {
  LoggedBlockMap map = MapOf({3}, LogFileImage::kFirstRing, LogFileImage::kRingBlocks);
  // The third entry skips one ring block. A map block keeps only its first log block and counts on
  // from there, so it cannot express the gap, and the encoding stops after two entries.
  map.entries[2].logBlock = map.entries[1].logBlock + 2;
  LogFileImage file;
  LogMapEncoding encoding = EncodeLogMap(map, file.Geometry());
  EXPECT_FALSE(encoding.complete);
  EXPECT_EQ(encoding.entriesWritten, 2u);
}

TEST(LogMapBlocks, EveryUnsoundFieldIsRefused) {
  LogFileImage file;
  LoggedBlockMap map = MapOf({2}, LogFileImage::kFirstRing, LogFileImage::kRingBlocks);
  // MapOf numbers its home blocks from 1000, beyond this small file. The remainders 1000 % 4 = 0
  // and 1001 % 4 = 1 bring them to the first two home blocks.
  for (auto& entry : map.entries) entry.homeBlock = LogFileImage::kFirstHome + entry.homeBlock % 4;
  const std::vector<uint8_t> sound = EncodeLogMap(map, file.Geometry()).blocks[0].usable;
  struct Case {
    const char* name;
    uint32_t offset;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"not a map block", 1, {kBlockData}},
      {"no groups", logmap::kGroupCount, {0, 0}},
      {"first log block outside the ring", logmap::kFirstLogBlock, {0, 0, 0, LogFileImage::kFirstHome}},
      {"more groups than the block holds", logmap::kGroupCount, {0, 60}},
      {"a group count past the usable area", kLogMapHeaderSize + 2, {0, 200}},
      {"a group of no entries", kLogMapHeaderSize + 2, {0, 0}},
      {"operation number 0", kLogMapHeaderSize, {0, 0}},
      {"a home block inside the ring", kLogMapHeaderSize + 4, {0, 0, 0, LogFileImage::kFirstRing}},
      {"a home block beyond the file", kLogMapHeaderSize + 4, {0, 0, 1, 0}},
      {"a home block that is a map block", kLogMapHeaderSize + 4, {0, 0, 0, LogFileImage::kFirstMap}},
  };
  LogMapBlockContent content;
  // The unchanged block has to decode first; only then does a refusal below come from the patched
  // bytes. Each row patches its own copy, so faults do not add up.
  ASSERT_EQ(DecodeLogMapBlock(sound.data(), file.Geometry(), &content), 0u);
  for (const Case& c : cases) {
    std::vector<uint8_t> block = sound;
    std::copy(c.bytes.begin(), c.bytes.end(), block.begin() + c.offset);
    EXPECT_EQ(DecodeLogMapBlock(block.data(), file.Geometry(), &content), kStatusBadLogBlock) << c.name;
  }
}

}  // namespace
}  // namespace zep::engine

namespace zep::engine {
namespace {

// Writing block 40 twice in one operation uses one log block; the next operation gives it a new
// one; a read sees the newest image; sequence numbers run 1, 2, ...
TEST(LogBlockFor, ABlockKeepsItsLogBlockWithinAnOperation) {
  LoggedBlockMap* map = CreateLoggedBlockMap(nullptr, 8);
  // The cursor holds the ring of blocks 100 to 107, its first used and its next available block,
  // the operation and the next sequence number.
  LogCursor cursor{LogRing{100, 8}, 100, 100, 1, 1};
  uint32_t log = 0;
  uint16_t sequence = 0;
  EXPECT_EQ(LogBlockFor(map, 40, true, &cursor, &log, &sequence), LogBlockLookup::kNewEntry);
  EXPECT_EQ(log, 100u);
  EXPECT_EQ(sequence, 1);
  EXPECT_EQ(LogBlockFor(map, 41, true, &cursor, &log, &sequence), LogBlockLookup::kNewEntry);
  EXPECT_EQ(sequence, 2);
  EXPECT_EQ(LogBlockFor(map, 40, true, &cursor, &log, &sequence), LogBlockLookup::kFound);
  EXPECT_EQ(log, 100u);
  // An image found again keeps the sequence number of its first write, so no new one is handed out
  // and 0 is returned.
  EXPECT_EQ(sequence, 0);
  // Closes operation 1: its two entries become prior ones. Without this the write of block 40
  // below would find log block 100 again and overwrite an image of the finished operation.
  map->numLoggedPriorOpers = map->NumOfLoggedBlocks();
  cursor.operation = 2;
  cursor.nextSequence = 1;
  EXPECT_EQ(LogBlockFor(map, 40, true, &cursor, &log, &sequence), LogBlockLookup::kNewEntry);
  EXPECT_EQ(log, 102u);
  EXPECT_EQ(sequence, 1);
  // A read also looks at earlier operations, so block 41 is found at 101 although operation 2 has
  // not written it.
  EXPECT_EQ(LogBlockFor(map, 41, false, &cursor, &log, &sequence), LogBlockLookup::kFound);
  EXPECT_EQ(log, 101u);
  EXPECT_EQ(LogBlockFor(map, 40, false, &cursor, &log, &sequence), LogBlockLookup::kFound);
  EXPECT_EQ(log, 102u);
  // A block without an image is read from its home, and the block number handed back is the home
  // block itself.
  EXPECT_EQ(LogBlockFor(map, 50, false, &cursor, &log, &sequence), LogBlockLookup::kHome);
  EXPECT_EQ(log, 50u);
  FreeLoggedBlockMap(map);
}

TEST(LogBlockFor, TheRingNeverReachesItsFirstUsedBlock) {
  LoggedBlockMap* map = CreateLoggedBlockMap(nullptr, 8);
  // The ring is 100 to 103, first used 102 and next 103. The two writes take 103 and 100. Taking
  // 101 as well would bring the next block round to 102, the first used one, and the full ring
  // would look empty, so the third write is refused and adds no entry.
  LogCursor cursor{LogRing{100, 4}, 102, 103, 1, 1};
  uint32_t log = 0;
  uint16_t sequence = 0;
  EXPECT_EQ(LogBlockFor(map, 40, true, &cursor, &log, &sequence), LogBlockLookup::kNewEntry);
  EXPECT_EQ(LogBlockFor(map, 41, true, &cursor, &log, &sequence), LogBlockLookup::kNewEntry);
  EXPECT_EQ(log, 100u) << "the ring wraps";
  EXPECT_EQ(LogBlockFor(map, 42, true, &cursor, &log, &sequence), LogBlockLookup::kRingFull);
  EXPECT_EQ(map->NumOfLoggedBlocks(), 2);
  FreeLoggedBlockMap(map);
}

// A map or cursor that a faulty caller left out of step stops a checked build at the next entry
// made: the sequence number the cursor would give is not the new entry's place in its operation
// (L4: the pool's second look-up of the image would number it otherwise), the cursor's next
// block does not follow the operation's last image (L2), the prior operations' count passes the
// entries (L1).
TEST(LogBlockFor, AMapOutOfStepStopsACheckedBuild) {
  // Without the checks the third LogBlockFor would not stop the process, and EXPECT_DEATH would
  // fail.
  if (!ZEP_INVARIANT_CHECKS) GTEST_SKIP() << "the invariants are checked in the sanitizer and fuzz builds";
  struct Case {
    const char* what;
    uint32_t nextAvailable;
    uint16_t nextSequence;
    uint16_t priorEntries;
    const char* broken;
  } cases[] = {
      {"a sequence number counted twice", 102, 2, 0, "invariant L4 broken"},
      {"a sequence number of the operation before", 102, 1, 0, "invariant L4 broken"},
      {"a cursor that skipped a block", 103, 3, 0, "invariant L2 broken"},
      {"more prior entries than entries", 102, 1, 5, "invariant L1 broken"},
  };
  for (const Case& c : cases) {
    // Two images of the operation, then the cursor or the map put out of step, then a third.
    auto thirdImage = [&c] {
      // The map is not freed, since the last call is expected to end the process. EXPECT_DEATH
      // runs the lambda in a child process, so the test itself goes on.
      LoggedBlockMap* map = CreateLoggedBlockMap(nullptr, 8);
      LogCursor cursor{LogRing{100, 8}, 100, 100, 1, 1};
      uint32_t log = 0;
      uint16_t sequence = 0;
      LogBlockFor(map, 40, true, &cursor, &log, &sequence);
      LogBlockFor(map, 41, true, &cursor, &log, &sequence);
      cursor.nextAvailable = c.nextAvailable;
      cursor.nextSequence = c.nextSequence;
      map->numLoggedPriorOpers = c.priorEntries;
      LogBlockFor(map, 42, true, &cursor, &log, &sequence);
    };
    EXPECT_DEATH(thirdImage(), c.broken) << c.what;
  }
}

// The check an operation's images pass before its end is written (L2, L3): a home block logged
// twice, a gap in the ring or an image of another operation fails it.
TEST(LogBlockFor, TheWholeOperationCheckFindsImagesOutOfStep) {
  LoggedBlockMap* map = CreateLoggedBlockMap(nullptr, 8);
  LogCursor cursor{LogRing{100, 8}, 100, 100, 1, 1};
  uint32_t log = 0;
  uint16_t sequence = 0;
  // Gives operation 1 the log blocks 100, 101 and 102, with block 0 last.
  for (uint32_t home : {40, 41, 0}) LogBlockFor(map, home, true, &cursor, &log, &sequence);
  EXPECT_TRUE(CurrentOperationSound(*map, 1, cursor.ring));
  EXPECT_FALSE(CurrentOperationSound(*map, 2, cursor.ring)) << "images of another operation";
  map->entries[2].homeBlock = 40;
  EXPECT_FALSE(CurrentOperationSound(*map, 1, cursor.ring)) << "block 40 logged twice";
  // Takes the duplicate back, so that the next check fails for the gap alone: 104 follows 101
  // where 102 is due.
  map->entries[2].homeBlock = 0;
  map->entries[2].logBlock = 104;
  EXPECT_FALSE(CurrentOperationSound(*map, 1, cursor.ring)) << "a gap in the ring";
  FreeLoggedBlockMap(map);
}

}  // namespace
}  // namespace zep::engine
