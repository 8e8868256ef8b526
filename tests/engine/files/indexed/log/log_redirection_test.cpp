// Blocks written while an operation is logged go to the log area, are read back from there as
// their home blocks, and reach their homes only when the log is applied.
#include <gtest/gtest.h>

#include "engine/files/indexed/log/atomic_io.h"
#include "engine/files/indexed/log/atomic_io_log.h"
#include "engine/files/indexed/log/kib.h"
#include "tests/engine/files/indexed/log/atomic_pool_fixture.h"

namespace zep::engine {
namespace {

using testing::AtomicIoOnPool;
using testing::LogFileImage;
constexpr uint32_t R = LogFileImage::kFirstRing;
constexpr uint32_t H = LogFileImage::kFirstHome;

class LogRedirection : public AtomicIoOnPool {
 protected:
  // Fetches a block, sets byte 100 and writes it (at once, or deferred).
  void Change(uint32_t home, uint8_t marker, uint32_t options = kWriteNow) {
    uint8_t* block = nullptr;
    ASSERT_EQ(FetchBlock(home, &block), 0u) << "block " << home;
    block[100] = marker;
    ASSERT_EQ(WriteBuffer(block, options), 0u);
  }
  uint8_t Marker(uint32_t home) {
    uint8_t* block = nullptr;
    EXPECT_EQ(FetchBlock(home, &block), 0u) << "block " << home;
    if (!block) return 0;
    uint8_t marker = block[100];
    ReleaseBuffer(block);
    return marker;
  }
  void EndOperation() {
    bool loggedNothing = true;
    ASSERT_EQ(EndLoggedOperation(false, &loggedNothing), 0u);
    EXPECT_FALSE(loggedNothing);
  }
  // Another opener of the file: nothing cached, a fresh map, the kit made current from the disk.
  void Reopen() {
    DiscardPfdtBuffers();
    CloseAtomicLog();
    CurrentPfdt()->buffers.inxFlags &= static_cast<uint8_t>(~(kPfiDeferOrLogWrites | kPfiOperationBegun));
    ASSERT_EQ(OpenAtomicLog(), 0u);
    CurrentIndexedPart()->kitCurrent = false;
    ASSERT_EQ(RecoverLoggedOperations(true), 0u);
  }
  ImageTrailer TrailerOnDisk(uint32_t block) {
    return ReadImageTrailer(OnDisk(block).data(), LogFileImage::kBlockSize);
  }
};

TEST_F(LogRedirection, AnOperationWritesImagesInOrderAndLeavesTheHomeBlocksAlone) {
  Store();
  ASSERT_EQ(BeginLoggedOperation(), 0u);
  Change(H, 0x31, 0);  // deferred: it takes its log block when it is written
  Change(H, 0x32);     // again in the same operation: the same log block
  Change(H + 1, 0x41);
  EXPECT_EQ(Map().NumOfLoggedBlocks(), 2);
  EndOperation();
  struct Expected {
    uint32_t logBlock, home;
    uint16_t sequence;
    bool last;
    uint8_t marker;
  };
  for (const Expected& e :
       {Expected{R, H, 1, false, 0x32}, Expected{R + 1, H + 1, 2, false, 0x41}, Expected{R + 2, 0, 3, true, 0}}) {
    SCOPED_TRACE(::testing::Message() << "log block " << e.logBlock);
    ImageTrailer trailer = TrailerOnDisk(e.logBlock);
    EXPECT_TRUE(trailer.image);
    EXPECT_TRUE(trailer.checksumOk);
    EXPECT_EQ(trailer.homeBlock, e.home);
    EXPECT_EQ(trailer.operation, 1);
    EXPECT_EQ(trailer.sequence, e.sequence);
    EXPECT_EQ(trailer.last, e.last);
    if (e.marker) {
      EXPECT_EQ(OnDisk(e.logBlock)[100], e.marker);
    }
  }
  EXPECT_EQ(DecodeKibLogFields(OnDisk(R + 2).data()).nextAvailable, R + 3) << "block 0's image counts itself";
  ExpectHome(H, 0xEE);
  ExpectHome(H + 1, 0xEE);
  EXPECT_EQ(OnDisk(0)[kib::kLogState], kLogOperationsLogged);
  LogMapBlockContent map;
  ASSERT_EQ(DecodeLogMapBlock(OnDisk(LogFileImage::kFirstMap).data(), image_.Geometry(), &map), 0u);
  ASSERT_EQ(map.entries.size(), 3u);
  EXPECT_EQ(map.entries[0].homeBlock, H);
  EXPECT_EQ(map.entries[2].homeBlock, 0u);

  // The next operation gives the block a new log block.
  ASSERT_EQ(BeginLoggedOperation(), 0u);
  Change(H, 0x33);
  EXPECT_EQ(TrailerOnDisk(R + 3).homeBlock, H);
  EXPECT_EQ(TrailerOnDisk(R + 3).operation, 2);
  EXPECT_EQ(TrailerOnDisk(R + 3).sequence, 1);
}

TEST_F(LogRedirection, AFetchSeesTheNewestImageAsItsHomeBlock) {
  Store();
  ASSERT_EQ(BeginLoggedOperation(), 0u);
  Change(H, 0x31);
  uint8_t* block = nullptr;
  ASSERT_EQ(FetchBlock(H, &block), 0u);
  EXPECT_EQ(block[1], kBlockData) << "the image flags are not shown";
  EXPECT_EQ(block[100], 0x31);
  EXPECT_EQ(GetOriginalBlockNumber(block), H);
  const uint8_t* underfoot = block + LogFileImage::kUsable;
  EXPECT_EQ(BlockChecksum(block, underfoot), LoadBe16(underfoot + 8)) << "what the caller sees is consistent";
  ReleaseBuffer(block);
  EXPECT_EQ(Marker(H + 1), 0xEE) << "a block not logged is read from its home";
  // The cached image is the image again once released: read as a log block it checks out.
  std::vector<uint8_t> image;
  ASSERT_EQ(FetchBlock(R, &block), 0u);
  image.assign(block, block + LogFileImage::kBlockSize);
  ReleaseBuffer(block);
  ImageTrailer trailer = ReadImageTrailer(image.data(), LogFileImage::kBlockSize);
  EXPECT_TRUE(trailer.image);
  EXPECT_TRUE(trailer.checksumOk);
}

TEST_F(LogRedirection, AnotherOpenerFindsCompleteOperationsAndLosesAnIncompleteOne) {
  Store();
  ASSERT_EQ(BeginLoggedOperation(), 0u);
  Change(H, 0x31);
  Change(H + 1, 0x41);
  EndOperation();
  ASSERT_EQ(BeginLoggedOperation(), 0u);
  Change(H, 0x32);
  Change(H + 2, 0x52);  // no end: the process dies here
  Reopen();
  EXPECT_EQ(Marker(H), 0x31);
  EXPECT_EQ(Marker(H + 1), 0x41);
  EXPECT_EQ(Marker(H + 2), 0xEE);
  // Dropping an operation applies the ones before at once.
  ExpectHome(H, 0x31);
  ExpectHome(H + 1, 0x41);
  ExpectHome(H + 2, 0xEE);
  EXPECT_EQ(DecodeKibLogFields(OnDisk(0).data()).logState, kLogEmpty);
  EXPECT_EQ(Marker(H), 0x31);
}

TEST_F(LogRedirection, ForceClosedAppliesEveryOperationAtItsEnd) {
  Store();
  for (uint8_t round = 1; round <= 3; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << int{round});
    ASSERT_EQ(BeginLoggedOperation(), 0u);
    Change(H + round, round);
    bool loggedNothing = true;
    ASSERT_EQ(EndLoggedOperation(true, &loggedNothing), 0u);
    ASSERT_EQ(ApplyLoggedOperationsIfDue(true), 0u);
    ExpectHome(H + round, round);
    KibLogFields fields = DecodeKibLogFields(OnDisk(0).data());
    EXPECT_EQ(fields.logState, kLogEmpty);
    EXPECT_EQ(fields.firstUsed, fields.nextAvailable) << "the log is empty between updates";
  }
}

TEST_F(LogRedirection, AKitOfSeveralBlocksEndsItsOperationWithBlock0) {
  Store();
  // Eight keys: the descriptions of the seventh and eighth lie in KIB block 1.
  std::vector<KeyDescription> keys(8);
  for (uint32_t k = 0; k < keys.size(); ++k) {
    keys[k].offset = static_cast<uint16_t>(4 * k);
    keys[k].length = 4;
    keys[k].levels = 1;
    keys[k].rootBlock = H + 7;
  }
  IoKit& kit = Kit();
  ASSERT_EQ(BuildKeyTable(keys, &kit), 0u);
  kit.totalNumberOfSegments = kit.totalNumberOfKeys = 8;
  ASSERT_EQ(KibBlockCount(8, LogFileImage::kUsable), 2u);
  ASSERT_EQ(BeginLoggedOperation(), 0u);
  Change(H, 0x31);
  CurrentPfdt()->buffers.inxFlags |= kPfiKeyChanged;
  EndOperation();
  ImageTrailer data = TrailerOnDisk(R), continuation = TrailerOnDisk(R + 1), block0 = TrailerOnDisk(R + 2);
  EXPECT_EQ(data.homeBlock, H);
  EXPECT_EQ(continuation.homeBlock, 1u);
  EXPECT_FALSE(continuation.last) << "only block 0's image ends the operation";
  EXPECT_EQ(continuation.sequence, 2);
  EXPECT_EQ(block0.homeBlock, 0u);
  EXPECT_TRUE(block0.last);
  EXPECT_EQ(block0.sequence, 3);
  std::vector<uint8_t> kib0 = OnDisk(R + 2);
  EXPECT_EQ(LoadBe32(kib0.data() + 2), 1u) << "block 0 still points to its continuation";
  EXPECT_EQ(DecodeKibLogFields(kib0.data()).nextAvailable, R + 3);
  KeyDescription eighth;
  DecodeKeyDescription(OnDisk(R + 1).data() + kKibContinuationStart + kKeyDescriptionSize, &eighth);
  EXPECT_EQ(eighth.rootBlock, H + 7);
}

}  // namespace
}  // namespace zep::engine
