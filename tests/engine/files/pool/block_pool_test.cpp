#include "engine/files/pool/block_pool.h"

#include <cstring>
#include <map>

#include "engine/base/memory_cells.h"
#include "engine/core/invariant.h"
#include "engine/files/os/file_settings.h"
#include "tests/support/file_test_support.h"

namespace zep::engine {
namespace {

using testing::ReadFileBytes;
using testing::ScratchDirectory;
using testing::WriteFileBytes;

class BlockPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { InitMemoryCells(); }
  void TearDown() override {
    for (IoPfdt* pfdt : files_) {
      SetCurrentPfdt(pfdt);
      DiscardPfdtBuffers();
      OsClose(&pfdt->os);
      IoPfdtFree();
    }
    FreeBufferPool();
    TermMemoryCells();
  }

  // A physical file of `blockSize` blocks, block-addressed or position-addressed, used by this
  // process alone (exclusive) or shared.
  IoPfdt* OpenFile(const std::string& name, uint32_t blockSize, bool exclusive, bool blockAddressed = true,
                   uint8_t access = kOsAccessReadWrite, const std::string& contents = "") {
    std::string path = dir_.File(name);
    WriteFileBytes(path, contents);
    OsFileParms file;
    file.name = path;
    file.access = access;
    EXPECT_EQ(OsOpenFile(&file), 0u);
    SetCurrentPfdt(nullptr);
    EXPECT_EQ(IoPfdtCreate(file, 0, blockSize, 4), 0u);
    IoPfdt* pfdt = CurrentPfdt();
    if (exclusive) pfdt->flags |= kPfFileAssignedExclusive;
    if (blockAddressed) pfdt->flags |= kPfBlockAddressed;
    pfdt->buffers.blockSize = blockSize;
    pfdt->buffers.positioningSize = blockSize;
    files_.push_back(pfdt);
    return pfdt;
  }

  // Writes block n filled with a byte derived from n.
  FapStatus WriteBlock(IoPfdt* pfdt, uint32_t n, uint32_t options) {
    SetCurrentPfdt(pfdt);
    uint8_t* block = nullptr;
    if (FapStatus status = InitializeBuffer(n, &block)) return status;
    std::memset(block, 'A' + n % 26, pfdt->buffers.blockSize);
    SetBufferValidLength(block, static_cast<uint16_t>(pfdt->buffers.blockSize));
    return WriteBuffer(block, options);
  }

  // Fetches block n and checks its contents; false when it differs.
  bool BlockHolds(IoPfdt* pfdt, uint32_t n, char fill) {
    SetCurrentPfdt(pfdt);
    uint8_t* block = nullptr;
    if (FetchBlock(n, &block) != 0) return false;
    bool same = true;
    for (uint32_t i = 0; i < pfdt->buffers.blockSize; ++i) same = same && block[i] == static_cast<uint8_t>(fill);
    ReleaseBuffer(block);
    return same;
  }

  void ExpectPoolSound() {
    const char* broken = "";
    EXPECT_TRUE(CheckBufferPool(&broken)) << broken;
  }

  ScratchDirectory dir_;
  std::vector<IoPfdt*> files_;
};

TEST_F(BlockPoolTest, PoolSizesAndFileFootprints) {
  struct Case {
    uint32_t poolSize;
    uint32_t blockSize;
    uint32_t minimum;
    FapStatus status;
    uint32_t capacity;
    uint32_t unitMask;
  } cases[] = {
      {0, 512, 1, 0, 500, 0},               // 0 means 256,000 bytes
      {100, 512, 1, 0, 1, 0},               // raised to 512
      {100, 1024, 1, kPoolTooSmall, 0, 1},  // the block does not fit
      {4096, 1000, 3, 0, 4, 1},             // 1,000 bytes: 2 units
      {4096, 1100, 1, 0, 2, 3},             // 1,100 bytes: 3 units, a footprint of 4
      {4096, 1100, 3, kPoolTooSmall, 2, 3},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(InitBufferPool(c.poolSize), 0u);
    IoPfdt* pfdt = OpenFile("f" + std::to_string(files_.size()), c.blockSize, true);
    EXPECT_EQ(SetFileBufferLimits(c.minimum), c.status) << c.poolSize << "/" << c.blockSize;
    EXPECT_EQ(pfdt->buffers.unitMask, c.unitMask) << c.blockSize;
    if (c.status == 0) {
      EXPECT_EQ(pfdt->buffers.bufferCapacity, c.capacity) << c.poolSize << "/" << c.blockSize;
    }
    TearDown();
    files_.clear();
    SetUp();
  }
}

TEST_F(BlockPoolTest, BlocksOfAWideFootprintStartOnItsBoundaries) {
  ASSERT_EQ(InitBufferPool(8 * 2048), 0u);
  IoPfdt* small = OpenFile("small.dat", 512, true);
  ASSERT_EQ(SetFileBufferLimits(1), 0u);
  ASSERT_EQ(WriteBlock(small, 0, 0), 0u);  // takes unit 0, so the wide block cannot start there
  IoPfdt* wide = OpenFile("wide.dat", 1100, true);
  ASSERT_EQ(SetFileBufferLimits(1), 0u);
  for (uint32_t n = 0; n < 3; ++n) {
    SetCurrentPfdt(wide);
    uint8_t* block = nullptr;
    ASSERT_EQ(InitializeBuffer(n, &block), 0u);
    EXPECT_EQ(FindBufferOfBlock(block)->unitIndex % 4, 0u);
    EXPECT_EQ(FindBufferOfBlock(block)->runSize, 1536u);
    ReleaseBuffer(block);
  }
  ExpectPoolSound();
}

TEST_F(BlockPoolTest, ALockedBlockCannotBeFetchedAgain) {
  ASSERT_EQ(InitBufferPool(4096), 0u);
  OpenFile("locked.dat", 512, true, true, kOsAccessReadWrite, std::string(2048, 'x'));
  ASSERT_EQ(SetFileBufferLimits(1), 0u);
  uint8_t* block = nullptr;
  ASSERT_EQ(FetchBlock(1, &block), 0u);
  EXPECT_EQ(block[0], 'x');
  uint8_t* again = reinterpret_cast<uint8_t*>(1);
  EXPECT_EQ(FetchBlock(1, &again), kPoolBufferBusy);
  EXPECT_EQ(again, nullptr);
  // Releasing an address that no buffer holds does nothing.
  uint8_t stranger[16];
  ReleaseBuffer(stranger);
  ReleaseBuffer(block);
  ASSERT_EQ(FetchBlock(1, &again), 0u);
  EXPECT_EQ(again, block);  // a cache hit
  EXPECT_EQ(BufferPoolStatistics().diskReads, 1u);
  ReleaseBuffer(again);
  ExpectPoolSound();
}

TEST_F(BlockPoolTest, SharedFilesWriteThroughAndUnsharedFilesWriteBehind) {
  ASSERT_EQ(InitBufferPool(8192), 0u);
  IoPfdt* shared = OpenFile("shared.dat", 512, false);
  ASSERT_EQ(SetFileBufferLimits(1), 0u);
  IoPfdt* unshared = OpenFile("unshared.dat", 512, true);
  ASSERT_EQ(SetFileBufferLimits(1), 0u);
  ASSERT_EQ(WriteBlock(shared, 0, 0), 0u);
  EXPECT_EQ(ReadFileBytes(dir_.File("shared.dat")), std::string(512, 'A'));
  ASSERT_EQ(WriteBlock(unshared, 1, 0), 0u);
  EXPECT_EQ(ReadFileBytes(dir_.File("unshared.dat")), "");
  ASSERT_EQ(WriteBlock(unshared, 2, kWriteNow), 0u);  // asked to write now
  EXPECT_EQ(ReadFileBytes(dir_.File("unshared.dat")).size(), 3 * 512u);
  SetCurrentPfdt(unshared);
  ASSERT_EQ(FlushPfdtBuffers(kFlushWriteBlocks | kFlushCommitNow), 0u);
  EXPECT_EQ(ReadFileBytes(dir_.File("unshared.dat")),
            std::string(512, 0) + std::string(512, 'B') + std::string(512, 'C'));
  ExpectPoolSound();
}

TEST_F(BlockPoolTest, NeighbouringModifiedBlocksAreWrittenTogether) {
  ASSERT_EQ(InitBufferPool(64 * 512), 0u);
  IoPfdt* pfdt = OpenFile("gather.dat", 512, true);
  ASSERT_EQ(SetFileBufferLimits(1), 0u);
  EXPECT_TRUE(pfdt->flags & kPfMultiBlockIo);
  for (uint32_t n = 0; n < 8; ++n) ASSERT_EQ(WriteBlock(pfdt, n, 0), 0u);
  uint64_t before = BufferPoolStatistics().diskWrites;
  SetCurrentPfdt(pfdt);
  ASSERT_EQ(FlushPfdtBuffers(kFlushWriteBlocks), 0u);
  EXPECT_EQ(BufferPoolStatistics().diskWrites - before, 1u);
  std::string expected;
  for (uint32_t n = 0; n < 8; ++n) expected += std::string(512, 'A' + n);
  EXPECT_EQ(ReadFileBytes(dir_.File("gather.dat")), expected);
  ExpectPoolSound();
}

TEST_F(BlockPoolTest, APoolFarSmallerThanTheFileStealsOldBlocks) {
  ASSERT_EQ(InitBufferPool(4 * 1024), 0u);
  IoPfdt* a = OpenFile("a.dat", 1024, true);
  ASSERT_EQ(SetFileBufferLimits(1), 0u);
  IoPfdt* b = OpenFile("b.dat", 512, true, false);  // position-addressed, another footprint
  ASSERT_EQ(SetFileBufferLimits(1), 0u);
  for (uint32_t n = 0; n < 64; ++n) {
    ASSERT_EQ(WriteBlock(a, n, 0), 0u) << n;
    if (n % 5 == 0) {
      SetCurrentPfdt(b);
      uint8_t* block = nullptr;
      ASSERT_EQ(InitializePositionBlock(uint64_t{n} * 512, &block), 0u);
      std::memset(block, 'z', 512);
      SetBufferValidLength(block, 512);
      ASSERT_EQ(WriteBuffer(block, 0), 0u);
    }
    ExpectPoolSound();
  }
  for (uint32_t n = 0; n < 64; ++n) EXPECT_TRUE(BlockHolds(a, n, 'A' + n % 26)) << n;
  ExpectPoolSound();
  SetCurrentPfdt(b);
  ASSERT_EQ(FlushPfdtBuffers(kFlushWriteBlocks), 0u);
  std::string bBytes = ReadFileBytes(dir_.File("b.dat"));
  ASSERT_EQ(bBytes.size(), 61u * 512);
  EXPECT_EQ(bBytes.substr(60 * 512), std::string(512, 'z'));
  // A position block read back reports how many bytes it holds.
  uint8_t* block = nullptr;
  ASSERT_EQ(FetchPositionBlock(61 * 512 - 100, &block), 0u);
  EXPECT_EQ(GetBufferValidLength(block), 100u);
  ReleaseBuffer(block);
}

TEST_F(BlockPoolTest, AShortFetchZeroFillsTheRest) {
  ASSERT_EQ(InitBufferPool(4096), 0u);
  OpenFile("short.dat", 1024, true, true, kOsAccessReadWrite, std::string(2048, 'q'));
  ASSERT_EQ(SetFileBufferLimits(1), 0u);
  uint8_t* block = nullptr;
  ASSERT_EQ(FetchShortBlock(0, 256, &block), 0u);
  EXPECT_EQ(block[255], 'q');
  EXPECT_EQ(block[256], 0);
  EXPECT_EQ(block[1023], 0);
  ReleaseBuffer(block);
}

TEST_F(BlockPoolTest, AFailedWriteBehindIsReportedToItsOwnFile) {
  ASSERT_EQ(InitBufferPool(512), 0u);                                    // room for one block
  IoPfdt* failing = OpenFile("ro.dat", 512, true, true, kOsAccessRead);  // writes fail
  ASSERT_EQ(SetFileBufferLimits(1), 0u);
  IoPfdt* other = OpenFile("other.dat", 512, true, true, kOsAccessReadWrite, std::string(512, 'o'));
  ASSERT_EQ(SetFileBufferLimits(1), 0u);
  ASSERT_EQ(WriteBlock(failing, 0, 0), 0u);  // deferred
  EXPECT_TRUE(BlockHolds(other, 0, 'o'));    // steals the only block; the write fails
  SetCurrentPfdt(failing);
  EXPECT_EQ(FlushPfdtBuffers(kFlushWriteBlocks), CLibraryStatus(EBADF));
  EXPECT_EQ(FlushPfdtBuffers(kFlushWriteBlocks), 0u);  // reported once
  ExpectPoolSound();
}

TEST_F(BlockPoolTest, DiscardingForgetsCachedBlocks) {
  ASSERT_EQ(InitBufferPool(8192), 0u);
  IoPfdt* pfdt = OpenFile("forget.dat", 512, false, true, kOsAccessReadWrite, std::string(4096, 'k'));
  ASSERT_EQ(SetFileBufferLimits(1), 0u);
  for (uint32_t n = 0; n < 6; ++n) EXPECT_TRUE(BlockHolds(pfdt, n, 'k'));
  uint64_t reads = BufferPoolStatistics().diskReads;
  SetCurrentPfdt(pfdt);
  DiscardBlockRange(2, 2);
  for (uint32_t n = 0; n < 6; ++n) EXPECT_TRUE(BlockHolds(pfdt, n, 'k'));
  EXPECT_EQ(BufferPoolStatistics().diskReads - reads, 2u);
  SetCurrentPfdt(pfdt);
  DiscardPfdtBuffers();
  EXPECT_EQ(pfdt->buffers.ringHead, nullptr);
  ExpectPoolSound();
}

// A prefetch is a hint to the processor alone: whatever block it names (one the pool holds, one
// it does not, one past the end of the file inside or beyond its mapping, of a file read without
// a mapping), the pool then holds the same blocks, steals the same ones and counts the same
// reads as without it. Only a block the pool does not hold, inside the mapping, is prefetched.
TEST_F(BlockPoolTest, APrefetchLeavesThePoolAsItWas) {
  if (!testing::MappableDirectory(dir_.path())) GTEST_SKIP() << "the scratch directory's file system is not mapped";
  constexpr uint32_t kHeld = 4;  // the pool's room, in blocks
  std::string contents;
  for (uint32_t n = 0; n < 8; ++n) contents += std::string(512, static_cast<char>('a' + n));
  // Blocks 0 to 3 fetched in turn, then 4, 0, 1, 2, 3 and 5 to 7, each of which steals the
  // oldest block and so misses; *reads gets the reads of each fetch.
  auto run = [&](bool mapped, const std::vector<uint32_t>& prefetches, std::vector<uint64_t>* reads,
                 std::vector<uint32_t>* prefetched) {
    ASSERT_EQ(InitBufferPool(kHeld * 512), 0u);
    IoPfdt* pfdt = OpenFile("p" + std::to_string(files_.size()), 512, true, true, kOsAccessReadWrite, contents);
    if (mapped) pfdt->os.options |= kOsMapReads;
    ASSERT_EQ(SetFileBufferLimits(1), 0u);
    reads->clear();
    for (uint32_t n : {0, 1, 2, 3, 4, 0, 1, 2, 3, 5, 6, 7}) {
      if (n == 4) {
        // The pool holds 0 to 3 (0 the oldest), and the file is mapped when it may be.
        const PoolStatistics before = BufferPoolStatistics();
        SetCurrentPfdt(pfdt);
        prefetched->clear();
        for (uint32_t block : prefetches) {
          uint32_t length = 0;
          uint64_t position = 0;
          const uint8_t* bytes = MappedBlockToPrefetch(block, &length, &position);
          if (!bytes) continue;
          prefetched->push_back(block);
          EXPECT_EQ(length, 512u);
          EXPECT_EQ(position, uint64_t{block} * 512);
          EXPECT_EQ(bytes, pfdt->os.readMapping.base + position);
          OsPrefetchBytes(bytes, length, OsPrefetch::kTranslation);
          OsPrefetchBytes(bytes, length, OsPrefetch::kBytes);
        }
        EXPECT_EQ(BufferPoolStatistics().diskReads, before.diskReads);
        ExpectPoolSound();
      }
      const uint64_t before = BufferPoolStatistics().diskReads;
      EXPECT_TRUE(BlockHolds(pfdt, n, static_cast<char>('a' + n))) << n;
      reads->push_back(BufferPoolStatistics().diskReads - before);
    }
    EXPECT_EQ(OsReadsMapped(pfdt->os), mapped);
    ExpectPoolSound();
    TearDown();
    files_.clear();
    SetUp();
  };
  std::vector<uint64_t> plain, withPrefetches;
  std::vector<uint32_t> prefetched;
  run(true, {}, &plain, &prefetched);
  EXPECT_EQ(plain, std::vector<uint64_t>(12, 1));
  // Held (0, the next to be stolen; 3), absent (5), past the end inside the mapping's reservation
  // (1000) and beyond it (1u << 30).
  const std::vector<uint32_t> blocks = {0, 3, 5, 1000, 1u << 30};
  for (bool mapped : {true, false}) {
    run(mapped, blocks, &withPrefetches, &prefetched);
    EXPECT_EQ(withPrefetches, plain) << (mapped ? "mapped" : "not mapped");
    EXPECT_EQ(prefetched, (mapped ? std::vector<uint32_t>{5, 1000} : std::vector<uint32_t>{}))
        << (mapped ? "mapped" : "not mapped");
  }
}

// ---- Blocks of indexed files ----

std::string IndexedBlock(uint32_t size, uint8_t type, uint32_t homeBlock, bool goodChecksum) {
  std::string block(size, 'd');
  block[1] = static_cast<char>(type);
  uint8_t* bytes = reinterpret_cast<uint8_t*>(block.data());
  uint8_t* underfoot = bytes + size - kUnderfootSize;
  for (int i = 0; i < 4; ++i) underfoot[i] = static_cast<uint8_t>(homeBlock >> (24 - 8 * i));
  std::memset(underfoot + 4, 0, 6);
  uint16_t checksum = BlockChecksum(bytes, underfoot);
  if (!goodChecksum) checksum ^= 0x5555;
  underfoot[8] = static_cast<uint8_t>(checksum >> 8);
  underfoot[9] = static_cast<uint8_t>(checksum);
  return block;
}

TEST_F(BlockPoolTest, UnderfootsNameTheirHomeBlock) {
  ASSERT_EQ(InitBufferPool(8192), 0u);
  std::string contents = IndexedBlock(512, 6, 0, true) + IndexedBlock(512, 6, 7, true) + std::string(512, '\0') +
                         IndexedBlock(512, 6, 3, false);
  IoPfdt* pfdt = OpenFile("inx.dat", 512, true, true, kOsAccessReadWrite, contents);
  pfdt->organisation = kOrganisationIndexed;
  pfdt->buffers.inxFlags = kPfiHasUnderfoot;
  ASSERT_EQ(SetFileBufferLimits(3), 0u);
  struct Case {
    uint32_t block;
    bool verify;
    FapStatus status;
  } cases[] = {
      {0, false, 0}, {1, false, kPoolWrongHomeBlock},  {2, false, kPoolNeverWritten},
      {3, false, 0}, {3, true, kPoolChecksumMismatch}, {0, true, 0},
  };
  for (const Case& c : cases) {
    TheFileSettings().verifyFileIntegrity = c.verify;
    SetCurrentPfdt(pfdt);
    DiscardPfdtBuffers();
    uint8_t* block = reinterpret_cast<uint8_t*>(1);
    EXPECT_EQ(FetchBlock(c.block, &block), c.status) << c.block << " " << c.verify;
    if (c.status == 0) {
      EXPECT_EQ(FindBufferOfBlock(block)->inxType, 6);
      ReleaseBuffer(block);
    } else {
      EXPECT_EQ(block, nullptr);
    }
  }
  TheFileSettings().verifyFileIntegrity = false;
  // A block written gets its checksum; read back with verification it passes.
  SetCurrentPfdt(pfdt);
  uint8_t* block = nullptr;
  ASSERT_EQ(InitializeBuffer(4, &block), 0u);
  std::memset(block, 'n', 512 - kUnderfootSize);
  block[1] = 6;
  ASSERT_EQ(WriteBuffer(block, kWriteNow | kWriteForget), 0u);
  TheFileSettings().verifyFileIntegrity = true;
  EXPECT_EQ(FetchBlock(4, &block), 0u);
  TheFileSettings().verifyFileIntegrity = false;
  ReleaseBuffer(block);
  ExpectPoolSound();
}

TEST_F(BlockPoolTest, TheHitRateOfDataBlocksDecidesHowLongTheyStay) {
  struct Case {
    uint32_t misses;
    uint32_t hits;
    uint8_t mode;
  } cases[] = {{300, 212, 2}, {200, 312, 3}, {100, 412, 4}};
  for (const Case& c : cases) {
    ASSERT_EQ(InitBufferPool(0), 0u);
    std::string contents;
    for (uint32_t n = 0; n < c.misses + 1; ++n)
      contents += std::string(1, 0) + std::string(1, 6) + std::string(510, 'r');
    IoPfdt* pfdt = OpenFile("mode" + std::to_string(c.mode), 512, true, true, kOsAccessReadWrite, contents);
    pfdt->organisation = kOrganisationIndexed;
    ASSERT_EQ(SetFileBufferLimits(3), 0u);
    EXPECT_EQ(pfdt->buffers.dataBlockMode, 1);
    uint8_t* block = nullptr;
    for (uint32_t n = 0; n < c.misses; ++n) {
      ASSERT_EQ(FetchBlock(n, &block), 0u);
      ReleaseBuffer(block);
    }
    for (uint32_t n = 0; n < c.hits; ++n) {
      ASSERT_EQ(FetchBlock(n % c.misses, &block), 0u);
      ReleaseBuffer(block);
    }
    EXPECT_EQ(pfdt->buffers.dataBlockMode, c.mode) << c.misses << "/" << c.hits;
    // In mode 2 an unmodified data block is forgotten at release.
    ASSERT_EQ(FetchBlock(c.misses, &block), 0u);
    ReleaseBuffer(block);
    EXPECT_EQ(FindBufferOfBlock(block) == nullptr, c.mode == 2);
    TearDown();
    files_.clear();
    SetUp();
  }
}

// A steal for one block takes a run of the very size where it lies, as the carve of the freed
// run would hand it out: not when a free run follows it (the carve joins the two and frees the
// rest, at the head of the free list), nor when it has the units of the block but fewer bytes.
// Files: 0 of 512-byte blocks (one unit), 1 of 1,100 (three units in a footprint of four), 2 of
// 1,000 and 3 of 1,024 (two units). Each step fetches a block and keeps it locked ('k'),
// releases it ('r'), or, without a fetch, releases ('u') or forgets ('f') the block it kept.
TEST_F(BlockPoolTest, AStealTakesTheRunTheCarveWouldHandOut) {
  struct Step {
    int file;
    uint32_t block;
    char action;
  };
  struct Case {
    const char* what;
    uint32_t poolSize;
    std::vector<Step> steps;
    const char* units;  // where each fetch lands, 'a' for unit 0
  } cases[] = {
      {"a free run follows the candidate",
       4096,
       {{1, 0, 'k'},
        {0, 0, 'k'},
        {1, 1, 'k'},
        {0, 1, 'k'},
        {1, 0, 'u'},
        {0, 0, 'f'},
        {0, 1, 'f'},
        {1, 2, 'k'},
        {0, 5, 'r'}},
       "adehad"},
      {"the candidate has the units but not the bytes",
       4072,
       {{3, 0, 'k'}, {3, 1, 'k'}, {3, 2, 'k'}, {2, 0, 'k'}, {2, 0, 'u'}, {3, 1, 'u'}, {3, 3, 'r'}},
       "acegc"},
      {"a free run follows the least recently used run",
       4096,
       {{3, 0, 'k'},
        {0, 0, 'k'},
        {0, 1, 'k'},
        {0, 2, 'k'},
        {0, 3, 'k'},
        {3, 1, 'k'},
        {0, 0, 'f'},
        {0, 2, 'f'},
        {3, 0, 'u'},
        {0, 1, 'u'},
        {0, 3, 'u'},
        {3, 1, 'u'},
        {3, 2, 'k'},
        {0, 4, 'r'}},
       "acdefgac"},
      {"the least recently used run is larger than the block",
       4096,
       {{3, 0, 'r'}, {3, 1, 'k'}, {3, 2, 'k'}, {3, 3, 'k'}, {3, 1, 'u'}, {3, 2, 'u'}, {3, 3, 'u'}, {0, 0, 'r'}, {0, 1, 'r'}},
       "acegab"},
  };
  const uint32_t sizes[] = {512, 1100, 1000, 1024};
  for (const Case& c : cases) {
    ASSERT_EQ(InitBufferPool(c.poolSize), 0u);
    IoPfdt* files[4];
    for (int f = 0; f < 4; ++f) {
      files[f] = OpenFile("mixed" + std::to_string(files_.size()), sizes[f], true, true, kOsAccessReadWrite,
                          std::string(8 * 1100, static_cast<char>('0' + f)));
      ASSERT_EQ(SetFileBufferLimits(1), 0u);
    }
    std::map<std::pair<int, uint32_t>, uint8_t*> kept;
    std::string units;
    for (const Step& step : c.steps) {
      SetCurrentPfdt(files[step.file]);
      if (step.action == 'u' || step.action == 'f') {
        uint8_t* block = kept[{step.file, step.block}];
        step.action == 'u' ? ReleaseBuffer(block) : ReleaseBufferAndDiscard(block);
        continue;
      }
      uint8_t* block = nullptr;
      ASSERT_EQ(FetchBlock(step.block, &block), 0u) << c.what;
      units += static_cast<char>('a' + FindBufferOfBlock(block)->unitIndex);
      EXPECT_EQ(FindBufferOfBlock(block)->runSize >= sizes[step.file], true) << c.what;
      if (step.action == 'k')
        kept[{step.file, step.block}] = block;
      else
        ReleaseBuffer(block);
      ExpectPoolSound();
    }
    EXPECT_EQ(units, c.units) << c.what;
    TearDown();
    files_.clear();
    SetUp();
  }
}

TEST_F(BlockPoolTest, AFetchHeadsItsFilesRingAndAReleaseTailsIt) {
  // The ring's order shows after every block is discarded: the discard walks the ring from its
  // head and puts each run at the head of the free list, where new blocks then find their units.
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, char>> steps;  // 'r' fetch and release, 'k' fetch and keep, 'u' release
    const char* units;                             // where blocks 3, 4 and 5 land then, 'a' for unit 0
  } cases[] = {
      {"a block found inside the ring becomes its head", {{0, 'r'}, {1, 'r'}, {2, 'r'}, {1, 'k'}}, "cab"},
      {"a block released inside the ring becomes its tail", {{0, 'k'}, {1, 'k'}, {2, 'k'}, {1, 'u'}}, "bac"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(InitBufferPool(4096), 0u);
    OpenFile("ring" + std::to_string(files_.size()), 512, true, true, kOsAccessReadWrite, std::string(8 * 512, 'r'));
    ASSERT_EQ(SetFileBufferLimits(1), 0u);
    std::map<uint32_t, uint8_t*> kept;
    for (const auto& [number, action] : c.steps) {
      if (action == 'u') {
        ReleaseBuffer(kept[number]);
        continue;
      }
      uint8_t* block = nullptr;
      ASSERT_EQ(FetchBlock(number, &block), 0u) << c.what;
      if (action == 'k')
        kept[number] = block;
      else
        ReleaseBuffer(block);
    }
    DiscardPfdtBuffers();
    std::string units;
    for (uint32_t number = 3; number < 6; ++number) {
      uint8_t* block = nullptr;
      ASSERT_EQ(FetchBlock(number, &block), 0u) << c.what;
      units += static_cast<char>('a' + FindBufferOfBlock(block)->unitIndex);
      ReleaseBuffer(block);
    }
    EXPECT_EQ(units, c.units) << c.what;
    ExpectPoolSound();
    TearDown();
    files_.clear();
    SetUp();
  }
}

// The sanitizer and fuzz builds check the invariants where they are written; other builds
// compile the condition and never evaluate it.
TEST(Invariants, AreCheckedInTheSanitizerAndFuzzBuildsOnly) {
  int evaluated = 0;
  ZEP_INVARIANT("T1", ++evaluated > 0);
  EXPECT_EQ(evaluated, ZEP_INVARIANT_CHECKS);
  if (ZEP_INVARIANT_CHECKS) {
    EXPECT_DEATH(ZEP_INVARIANT("T2", evaluated == 2), "invariant T2 broken: evaluated == 2");
  }
}

// A stray write into the pool's lists stops a checked build at the next call that relies on
// them: a recency-list neighbour that no longer points back (P6) when the run is next moved,
// a used run marked free (P2) when the other file's buffers are discarded.
TEST_F(BlockPoolTest, ABrokenListStopsACheckedBuildWhereItIsUsed) {
  if (!ZEP_INVARIANT_CHECKS) GTEST_SKIP() << "the invariants are checked in the sanitizer and fuzz builds";
  ASSERT_EQ(InitBufferPool(16384), 0u);
  IoPfdt* a = OpenFile("a.dat", 512, true, true, kOsAccessReadWrite, std::string(4096, 'a'));
  ASSERT_EQ(SetFileBufferLimits(1), 0u);
  IoPfdt* b = OpenFile("b.dat", 512, true, true, kOsAccessReadWrite, std::string(4096, 'b'));
  ASSERT_EQ(SetFileBufferLimits(1), 0u);
  auto fetchAndRelease = [](IoPfdt* pfdt, uint32_t n) {
    SetCurrentPfdt(pfdt);
    uint8_t* block = nullptr;
    EXPECT_EQ(FetchBlock(n, &block), 0u);
    ReleaseBuffer(block);
    return block;
  };
  uint8_t* a1 = fetchAndRelease(a, 1);
  fetchAndRelease(a, 2);
  uint8_t* b1 = fetchAndRelease(b, 1);
  ExpectPoolSound();
  EXPECT_DEATH(
      {
        SetCurrentPfdt(a);
        IoBlockBuffer* run = FindBufferOfBlock(a1);
        run->lruNext->lruPrev = run->lruNext;
        fetchAndRelease(a, 1);
      },
      "invariant P6 broken");
  EXPECT_DEATH(
      {
        SetCurrentPfdt(b);
        FindBufferOfBlock(b1)->flags |= kBufferFree;
        SetCurrentPfdt(a);
        DiscardPfdtBuffers();
      },
      "invariant P1-P5 broken: a free run is on the recency list");
  ExpectPoolSound();
}

}  // namespace
}  // namespace zep::engine
