// The KIB header and its checks, the free block chain, and the file check's findings.
#include <fcntl.h>
#include <unistd.h>

#include "tests/engine/files/indexed/tree/tree_fixture.h"

namespace zep::engine {
namespace {

using testing::TreeFile;
using testing::TreeFileShape;

// A consistent header that the format tests each alter in one respect. The block counts depend on
// each other: 16 blocks with the first unused at 10 leave 6 free, and a free head equal to the
// next unused block means that no freed blocks are chained. Changing one of these alone makes the
// header contradictory.
IoKit SoundKit() {
  IoKit kit;
  kit.fileVersionNumber = 4;
  kit.minimumRecordSize = 10;
  kit.maximumRecordSize = 100;
  kit.blockSize = kit.positionBlockSize = 1024;
  kit.totalNumberOfSegments = 1;
  kit.numberOfBlocks = 16;
  kit.nextUnusedBlock = 10;
  kit.firstFreeBlock = 10;
  kit.numberOfFreeBlocks = 6;
  kit.kitFlags = kKitForceIndex | kKitDamaged;
  kit.changeStamp[3] = 7;
  kit.fileLockLimit = kLargeFileLockLimit;
  return kit;
}

TEST(IndexedFormatTest, HeaderRoundTripsWithItsOneLittleEndianWord) {
  IoKit kit = SoundKit();
  uint8_t block[kKibHeaderSize];
  EncodeKibHeader(kit, block);
  EXPECT_EQ(std::memcmp(block + 6, "KVKF", 4), 0);
  // The two flags combine to 0x0810, so the 0x10 comes first here, while the block count below is
  // read big-endian.
  EXPECT_EQ(block[kib::kKitFlags], 0x10);  // low byte first
  EXPECT_EQ(block[kib::kKitFlags + 1], 0x08);
  EXPECT_EQ(LoadBe32(block + kib::kNumberOfBlocks), 16u);
  EXPECT_EQ(block[kib::kChangeStamp + 3], 7);
  IoKit read;
  ASSERT_EQ(DecodeKibHeader(block, &read), 0u);
  EXPECT_EQ(read.kitFlags, kit.kitFlags);
  EXPECT_EQ(read.fileLockLimit, kLargeFileLockLimit);
  EXPECT_EQ(read.nextUnusedBlock, 10u);
}

// The same values as version 4 except for the version number, so the differences come from the
// version alone: the full 1,024 bytes are usable, where a version 4 block gives up 10 to its
// trailer.
TEST(IndexedFormatTest, AVersionTwoFileHasNoTrailerAndNoVersionFourFields) {
  IoKit kit = SoundKit();
  kit.fileVersionNumber = 2;
  uint8_t block[kKibHeaderSize];
  EncodeKibHeader(kit, block);
  EXPECT_EQ(kit.UsableBlockSize(), 1024u);
  // The array starts uninitialised, so these zeros must have been written by the encoder.
  for (uint32_t i : {178u, 179u, 190u, 194u, 197u}) EXPECT_EQ(block[i], 0) << i;
  IoKit read;
  ASSERT_EQ(DecodeKibHeader(block, &read), 0u);
  // The kit asked for the large limit, but version 2 does not store it, so decoding falls back to
  // the small one.
  EXPECT_EQ(read.fileLockLimit, kSmallFileLockLimit);
}

// Each case damages one thing in an otherwise sound header. A block that does not identify itself
// as a KIB gives 98/27, while values that contradict each other or the file give 98/28. For
// example, a minimum record size of 200 exceeds the maximum of 100, and a free head of 12 lies
// past the next unused block, 10.
TEST(IndexedFormatTest, DamagedHeadersAreRefusedWithTheirStatus) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing; one that captured
    // would not convert.
    void (*damage)(uint8_t* block);
    FapStatus status;
  };
  const Case cases[] = {
      {"validation id", [](uint8_t* b) { b[6] = 'X'; }, FapStatusOf(98, 27)},
      {"block type", [](uint8_t* b) { b[1] = kBlockIndex; }, FapStatusOf(98, 27)},
      {"block size", [](uint8_t* b) { StoreBe16(b + kib::kBlockSize, 100); }, FapStatusOf(98, 28)},
      {"record sizes", [](uint8_t* b) { StoreBe16(b + kib::kMinimumRecordSize, 200); }, FapStatusOf(98, 28)},
      {"free head", [](uint8_t* b) { StoreBe32(b + kib::kFirstFreeBlock, 12); }, FapStatusOf(98, 28)},
      {"free count", [](uint8_t* b) { StoreBe32(b + kib::kNumberOfFreeBlocks, 99); }, FapStatusOf(98, 28)},
      {"log map blocks", [](uint8_t* b) { b[kib::kNumberOfLogMapBlocks] = 6; }, FapStatusOf(98, 28)},
      {"log area",
       [](uint8_t* b) {
         // Four blocks from block 14 would end at 18, past the 16 blocks of the file.
         StoreBe32(b + kib::kFirstLogAreaBlock, 14);
         StoreBe16(b + kib::kNumberOfLogAreaBlocks, 4);
       },
       FapStatusOf(98, 28)},
      {"no segments", [](uint8_t* b) { b[kib::kTotalSegments] = 0; }, FapStatusOf(98, 28)},
  };
  for (const Case& c : cases) {
    // Encoded afresh for each case, so that one case's damage cannot cause the next one's status.
    uint8_t block[kKibHeaderSize];
    EncodeKibHeader(SoundKit(), block);
    c.damage(block);
    IoKit read;
    EXPECT_EQ(DecodeKibHeader(block, &read), c.status) << c.what;
  }
}

TEST(IndexedFormatTest, KeyDescriptionsFillBlockZeroBeforeAContinuationBlock) {
  // Block of 1,024 bytes with a trailer: (1,014 - 256) / 36 = 21 entries fit in block 0.
  EXPECT_EQ(KibBlockCount(21, 1014), 1u);
  // One description more than block 0 holds is enough to need a whole continuation block.
  EXPECT_EQ(KibBlockCount(22, 1014), 2u);
  EXPECT_EQ(KibBlockCount(21 + 28, 1014), 2u);  // (1,014 - 6) / 36 = 28 per continuation
  EXPECT_EQ(KibBlockCount(21 + 29, 1014), 3u);
}

TEST(IndexedFormatTest, SegmentsOutsideTheRecordAreRefused) {
  IoKit kit = SoundKit();
  KeyDescription d;
  d.offset = 90;
  d.length = 20;  // ends at 110, beyond the 100-byte record
  d.levels = 1;
  d.rootBlock = 2;
  EXPECT_EQ(BuildKeyTable({d}, &kit), FapStatusOf(98, 28));
  // Offset 90 plus 10 ends exactly at the maximum record size of 100, which is still inside the
  // record.
  d.length = 10;
  EXPECT_EQ(BuildKeyTable({d}, &kit), 0u);
  d.rootBlock = 99;  // beyond the file
  EXPECT_EQ(BuildKeyTable({d}, &kit), FapStatusOf(98, 28));
}

TEST(IndexedFreeChainTest, GrowthIsInWholeIncrementsAndFreedBlocksComeBackFirst) {
  TreeFile file(TreeFileShape{});
  // A reference to the live kit, so the expectations below see each allocation and release without
  // fetching it again.
  IoKit& kit = file.kit();
  // Two KIB blocks (300-byte blocks hold no key description in block 0), two roots and the
  // data block took blocks 0-4 of the first increment of 8.
  EXPECT_EQ(kit.numberOfBlocks, 8u);
  EXPECT_EQ(kit.nextUnusedBlock, 5u);
  EXPECT_EQ(kit.numberOfFreeBlocks, 3u);
  // Blocks 5 to 7 use up the first increment. Asking for block 8 grows the file to 16 blocks, and
  // after block 12 the three blocks 13 to 15 remain.
  for (uint32_t expected = 5; expected <= 12; ++expected) {
    uint8_t* block = nullptr;
    uint32_t number = 0;
    ASSERT_EQ(AllocateBlock(&block, &number), 0u);
    EXPECT_EQ(number, expected);
    block[1] = kBlockData;
    ASSERT_EQ(WriteBuffer(block, 0), 0u);
  }
  EXPECT_EQ(kit.numberOfBlocks, 16u);
  EXPECT_EQ(kit.numberOfFreeBlocks, 3u);
  // The block freed last becomes the head, so freeing 12 and then 9 chains 9 before 12 and raises
  // the free count from 3 to 5.
  for (uint32_t number : {12u, 9u}) {
    uint8_t* block = nullptr;
    ASSERT_EQ(FetchBlock(number, &block), 0u);
    ASSERT_EQ(FreeBlock(block), 0u);
  }
  EXPECT_EQ(kit.firstFreeBlock, 9u);
  EXPECT_EQ(kit.numberOfFreeBlocks, 5u);
  // The chain is emptied first, 9 then 12, and only then is the unused block 13 taken, which
  // leaves 14 and 15 free.
  for (uint32_t expected : {9u, 12u, 13u}) {
    uint8_t* block = nullptr;
    uint32_t number = 0;
    ASSERT_EQ(AllocateBlock(&block, &number), 0u);
    EXPECT_EQ(number, expected);
    ReleaseBuffer(block);
  }
  EXPECT_EQ(EnsureFreeBlocks(2), 0u);
  EXPECT_EQ(kit.numberOfBlocks, 16u);  // two are free already
  // Three is one more than the two left, so a further increment of 8 is added.
  EXPECT_EQ(EnsureFreeBlocks(3), 0u);
  EXPECT_EQ(kit.numberOfBlocks, 24u);
}

TEST(IndexedFreeChainTest, AFreeChainThatLeadsNowhereIsRefused) {
  TreeFile file(TreeFileShape{});
  IoKit& kit = file.kit();
  // A head past the next unused block names a block that was never handed out, so it cannot be a
  // freed one.
  kit.firstFreeBlock = kit.nextUnusedBlock + 1;
  uint8_t* block = nullptr;
  uint32_t number = 0;
  EXPECT_EQ(AllocateBlock(&block, &number), FapStatusOf(98, 59));
  kit.firstFreeBlock = 1;  // a root index block, not a free block
  EXPECT_EQ(AllocateBlock(&block, &number), FapStatusOf(98, 5));
  EXPECT_EQ(block, nullptr);
}

class IndexedFileCheckTest : public ::testing::Test {
 protected:
  // Gives each record one entry in both keys: a distinct value in key 0 and the same "D" in key 1,
  // where only the duplicate value tells entries apart. The record number is one byte, so a count
  // above 256 would repeat numbers.
  void Fill(TreeFile* file, uint32_t count) {
    for (uint32_t id = 0; id < count; ++id)
      for (uint32_t k = 0; k < 2; ++k) {
        ASSERT_TRUE(SelectKey(k));
        std::string key = (k == 0 ? "K" + std::to_string(1000 + id) : "D");
        key.resize(file->kit().keys[k].keyLength, ' ');
        uint8_t duplicate[4] = {};
        // Stored big-endian so that comparing the bytes orders the duplicates by id.
        StoreBe32(duplicate, id);
        bool beyond = false;
        ASSERT_EQ(InsertKey(static_cast<uint8_t>(id), file->dataBlock(), duplicate, key, &beyond), 0u);
      }
  }
};

TEST_F(IndexedFileCheckTest, ASoundFileHasNoFindingsAndADamagedOneIsReported) {
  TreeFile file(TreeFileShape{});
  Fill(&file, 60);
  IndexedFileCheck check = file.FlushAndCheck(60);
  // The streamed message is evaluated only when the expectation fails, so front() is not called on
  // an empty list.
  EXPECT_TRUE(check.problems.empty()) << check.problems.front();
  EXPECT_EQ(check.entriesPerKey, (std::vector<uint64_t>{60, 60}));
  // Wrong record count, then a byte of the prime key's root changed behind the pool's back.
  check = file.FlushAndCheck(59);
  // Both keys hold 60 entries against a stated 59, which gives one finding for each key.
  EXPECT_EQ(check.problems.size(), 2u);
  uint32_t root = file.kit().keys[0].rootBlock;
  int fd = ::open(file.path().c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  uint8_t byte = 0x7F;
  // Blocks are 300 bytes, so this hits byte 20 of the root. The write bypasses the pool and leaves
  // the stored checksum as it was.
  ASSERT_EQ(::pwrite(fd, &byte, 1, static_cast<off_t>(root) * 300 + 20), 1);
  ::close(fd);
  // Checks the path directly instead of through FlushAndCheck, so no flush comes between the
  // change and the check.
  check = CheckIndexedFile(file.path(), TreeFile::IndexOnly());
  bool checksumReported = false;
  for (const std::string& problem : check.problems) checksumReported |= problem.find("checksum") != std::string::npos;
  EXPECT_TRUE(checksumReported);
}

TEST_F(IndexedFileCheckTest, RepairResetsAStaleOpenMarkOfASoundFile) {
  TreeFile file(TreeFileShape{});
  Fill(&file, 10);
  // Set in memory only; the flush in FlushAndCheck carries the marks to the disk, where the repair
  // works.
  file.kit().openCount = 3;
  file.kit().kitFlags |= kKitDamaged;
  file.kit().errorStatus = FapStatusOf(98, 61);
  IndexedFileCheck check = file.FlushAndCheck(10);
  ASSERT_TRUE(check.problems.empty());
  // Shows that the stale count reached the disk; without this, the zeros expected after the repair
  // would prove nothing.
  EXPECT_EQ(check.kit.openCount, 3u);
  std::string error;
  ASSERT_TRUE(RepairIndexedFileHeader(file.path(), &error)) << error;
  check = CheckIndexedFile(file.path(), TreeFile::IndexOnly(true));
  EXPECT_TRUE(check.problems.empty());
  EXPECT_EQ(check.kit.openCount, 0u);
  EXPECT_EQ(check.kit.kitFlags & kKitDamaged, 0u);
  EXPECT_EQ(check.kit.errorStatus, 0u);
  EXPECT_NE(check.dump.find("key 1 level 0"), std::string::npos);
}

}  // namespace
}  // namespace zep::engine

namespace zep::engine {
namespace {

TEST(IndexedPoolTest, ABlockNamingAnotherHomeMarksTheFileDamagedUnlessItLiesInTheLogArea) {
  testing::TreeFile file(testing::TreeFileShape{});
  IoKit& kit = file.kit();
  // Held writes go out before the buffers are dropped, so that the later fetch has to read the
  // altered block from the disk.
  ASSERT_EQ(FlushPfdtBuffers(kFlushWriteBlocks), 0u);
  DiscardPfdtBuffers();
  // Block 3 (the second root) gets the trailer of block 2 on the disk.
  uint32_t victim = kit.keys[1].rootBlock;
  int fd = ::open(file.path().c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  uint8_t home[4];
  StoreBe32(home, victim - 1);
  // The home block number sits at offset 290 of the 300-byte block, where the 10-byte trailer
  // begins. For block 3 this writes a 2 at file offset 1190.
  ASSERT_EQ(::pwrite(fd, home, 4, static_cast<off_t>(victim) * 300 + 290), 4);
  ::close(fd);
  uint8_t* block = nullptr;
  EXPECT_EQ(FetchBlock(victim, &block), FapStatusOf(98, 61));
  EXPECT_TRUE(kit.kitFlags & kKitDamaged);
  // Cleared so that the last expectation tells whether the second fetch sets it again.
  kit.kitFlags &= ~kKitDamaged;
  // The log area now covers just this block, and the same mismatch that was refused above is
  // accepted.
  kit.firstLogAreaBlock = victim;
  kit.numberOfLogAreaBlocks = 1;
  ASSERT_EQ(FetchBlock(victim, &block), 0u);
  ReleaseBuffer(block);
  EXPECT_FALSE(kit.kitFlags & kKitDamaged);
}

}  // namespace
}  // namespace zep::engine

namespace zep::engine {
namespace {

// The area's counts are read back through BlockTraceCounts after each step: empty on attaching,
// full after a flush, and empty again once the area has been left and a new one attached.
TEST(BlockWriteTraceTest, WritesAreEnteredOnlyUpToTheAreasCapacity) {
  testing::TreeFile file(testing::TreeFileShape{});
  ASSERT_TRUE(BlockTraceAttach(3));
  uint32_t attached = 0, capacity = 0, used = 0;
  ASSERT_TRUE(BlockTraceCounts(&attached, &capacity, &used));
  EXPECT_EQ(attached, 1u);
  EXPECT_EQ(capacity, 3u);
  EXPECT_EQ(used, 0u);
  file.FlushAndCheck(0);  // writes the KIB and the blocks held back
  ASSERT_TRUE(BlockTraceCounts(&attached, &capacity, &used));
  // The used count stops at the capacity of 3, however many blocks the flush wrote.
  EXPECT_EQ(used, 3u);
  BlockTraceLeave();
  EXPECT_FALSE(BlockTraceActive());
  // The last process to leave removed the area: a new one starts empty with its own size.
  ASSERT_TRUE(BlockTraceAttach(5));
  ASSERT_TRUE(BlockTraceCounts(&attached, &capacity, &used));
  EXPECT_EQ(capacity, 5u);
  EXPECT_EQ(used, 0u);
  // Leaves the second area as well, so that this test does not stay attached to it.
  BlockTraceLeave();
}

}  // namespace
}  // namespace zep::engine
