// The log over the block pool and a real file: application of logged operations and recovery.
#include "engine/files/indexed/log/atomic_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/files/indexed/log/atomic_io_log.h"
#include "tests/engine/files/indexed/log/atomic_pool_fixture.h"

namespace zep::engine {
namespace {

using testing::AtomicIoOnPool;
using testing::LogFileImage;
constexpr uint32_t R = LogFileImage::kFirstRing;
constexpr uint32_t H = LogFileImage::kFirstHome;

// Complete operations stay logged (LogState 2) until the log is applied.
TEST_F(AtomicIoOnPool, RecoveryKeepsCompleteOperationsUntilTheLogIsApplied) {
  LogTwoOperations(true);
  ASSERT_EQ(RecoverLoggedOperations(true), 0u);
  EXPECT_EQ(Kit().logState, kLogOperationsLogged);
  EXPECT_EQ(Map().NumOfLoggedBlocks(), 5);
  EXPECT_EQ(Kit().nextLogOperationNumber, 3);
  ExpectHome(H, 0xEE);
  KibLogFields home = DecodeKibLogFields(OnDisk(0).data());
  EXPECT_EQ(home.nextAvailable, R + 5) << "the KIB found in the ring is written back";
  Kit().logState = kLogChangesPartiallyApplied;
  ASSERT_EQ(ApplyLoggedOperationsIfDue(false), 0u);
  ExpectHome(H, 1);
  ExpectHome(H + 1, 1);
  ExpectHome(H + 2, 2);
  KibLogFields fields = DecodeKibLogFields(OnDisk(0).data());
  EXPECT_EQ(fields.logState, kLogEmpty);
  EXPECT_EQ(fields.firstUsed, R + 5);
  EXPECT_EQ(fields.nextAvailable, R + 5);
  EXPECT_EQ(fields.firstOperation, 3);
  EXPECT_EQ(fields.nextOperation, 3);
  EXPECT_EQ(fields.changeStamp[3], 2);
  EXPECT_EQ(OnDisk(LogFileImage::kDuplicate)[1], kBlockDuplicateKib);
  EXPECT_EQ(DecodeKibLogFields(OnDisk(LogFileImage::kDuplicate).data()).firstUsed, R + 5)
      << "the duplicate KIB follows once the log is empty";
  std::vector<uint8_t> map = OnDisk(LogFileImage::kFirstMap);
  EXPECT_EQ(LoadBe16(map.data() + logmap::kGroupCount), 0) << "the map is written empty";
}

TEST_F(AtomicIoOnPool, RecoveryDropsAnIncompleteOperationAndKeepsTheOnesBefore) {
  LogTwoOperations(false);
  ASSERT_EQ(RecoverLoggedOperations(true), 0u);
  ExpectHome(H, 1);
  ExpectHome(H + 1, 1);
  ExpectHome(H + 2, 0xEE);
  EXPECT_EQ(DecodeKibLogFields(OnDisk(0).data()).nextOperation, 2);
}

TEST_F(AtomicIoOnPool, AReadLockedRecoveryWritesNothing) {
  LogTwoOperations(true);
  std::string before = testing::ReadFileBytes(dir_.File("raw.ix"));
  ASSERT_EQ(RecoverLoggedOperations(false), 0u);
  EXPECT_EQ(testing::ReadFileBytes(dir_.File("raw.ix")), before);
  EXPECT_EQ(Map().NumOfLoggedBlocks(), 5);
  EXPECT_EQ(Kit().changeStamp[3], 2) << "the kit shows the newest KIB image";
}

TEST_F(AtomicIoOnPool, ABadImageStopsCompletionBeforeAnyHomeBlockIsWritten) {
  LogTwoOperations(true);
  Kit().logState = kLogChangesPartiallyApplied;
  Kit().nextAvailableLogAreaBlock = R + 5;
  Kit().nextLogOperationNumber = 3;
  Map().entries = {{H, R, 1}, {H + 1, R + 1, 1}, {0, R + 2, 1}, {H + 2, R + 3, 2}, {0, R + 4, 2}};
  image_.Block(R + 3)[60] ^= 0x10;  // the last data image is torn
  Store();
  EXPECT_EQ(CompleteLoggedOperations(), kStatusBadLogBlock);
  ExpectHome(H, 0xEE);
  ExpectHome(H + 1, 0xEE);
}

TEST_F(AtomicIoOnPool, TheNewestImageOfABlockWins) {
  uint32_t after1 = image_.LogOperation(R, 1, {H}, 1);
  image_.LogOperation(after1, 2, {H}, 2);
  Store();
  Kit().logState = kLogChangesPartiallyApplied;
  Map().entries = {{H, R, 1}, {0, R + 1, 1}, {H, R + 2, 2}, {0, R + 3, 2}};
  ASSERT_EQ(CompleteLoggedOperations(), 0u);
  ExpectHome(H, 2);
  EXPECT_EQ(OnDisk(0)[kib::kChangeStamp + 3], 2);
  EXPECT_EQ(Kit().logState, kLogEmpty);
  EXPECT_TRUE(Map().entries.empty());
}

TEST_F(AtomicIoOnPool, AnUpdateThatChangesNothingLeavesTheLogEmpty) {
  Store();
  ASSERT_EQ(BeginLoggedOperation(), 0u);
  EXPECT_EQ(Kit().logState, kLogOperationsLogged);
  ASSERT_EQ(FlushPfdtBuffers(kFlushWriteBlocks), 0u);
  EXPECT_EQ(OnDisk(0)[kib::kLogState], kLogOperationsLogged) << "the home KIB records the log as it begins";
  bool loggedNothing = false;
  ASSERT_EQ(EndLoggedOperation(false, &loggedNothing), 0u);
  EXPECT_TRUE(loggedNothing);
  EXPECT_EQ(Kit().logState, kLogEmpty);
  EXPECT_EQ(OnDisk(LogFileImage::kFirstMap), image_.Block(LogFileImage::kFirstMap)) << "no map is written";
}

TEST_F(AtomicIoOnPool, TooManyEntriesForTheMapBlocksApplyAtOnce) {
  Store();
  Kit().logState = kLogOperationsLogged;
  LoggedBlockMap& map = Map();
  map.maxNumOfLoggedBlocks = 300;
  Kit().numberOfLogAreaBlocks = 300;  // a ring larger than two 512-byte map blocks describe
  Kit().numberOfBlocks = 700;
  for (uint32_t i = 0; i < 250; ++i) map.entries.push_back({400 + i, R + i, 1});
  EXPECT_EQ(WriteLoggedOperationsMap(), 0u);
  EXPECT_EQ(Kit().logState, kLogChangesPartiallyApplied);
  EXPECT_FALSE(map.written);
}

}  // namespace
}  // namespace zep::engine

namespace zep::engine {
namespace {

TEST_F(AtomicIoOnPool, RecoveryKeepsWhatThisProcessHeldModified) {
  Store();
  uint8_t* block = nullptr;
  ASSERT_EQ(FetchBlock(0, &block), 0u);
  block[kib::kKeptWords] = 0x5A;
  ASSERT_EQ(WriteBuffer(block, kWriteKeyInfo), 0u);  // deferred: the file is exclusive
  ASSERT_EQ(RecoverLoggedOperations(true), 0u);
  EXPECT_EQ(OnDisk(0)[kib::kKeptWords], 0x5A);
  EXPECT_EQ(Kit().keptWords[0] >> 24, 0x5Au);
}

}  // namespace
}  // namespace zep::engine

namespace zep::engine {
namespace {

// The underfoot of a 512-byte block, read from the raw file: bytes 502-505 name the home block,
// 506-507 the operation, 508-509 the sequence, 510-511 the checksum, all big-endian.
struct RawUnderfoot {
  uint32_t home;
  uint16_t operation, sequence, checksum;
  uint16_t expectedChecksum;  // the 16-bit folded sum of bytes 0-509
};
RawUnderfoot ReadRawUnderfoot(const std::string& file, uint32_t block) {
  const auto* b = reinterpret_cast<const uint8_t*>(file.data()) + size_t{block} * 512;
  RawUnderfoot u{};
  u.home = uint32_t{b[502]} << 24 | uint32_t{b[503]} << 16 | uint32_t{b[504]} << 8 | b[505];
  u.operation = static_cast<uint16_t>(b[506] << 8 | b[507]);
  u.sequence = static_cast<uint16_t>(b[508] << 8 | b[509]);
  u.checksum = static_cast<uint16_t>(b[510] << 8 | b[511]);
  uint32_t sum = 0;
  for (int i = 0; i < 510; ++i) sum += b[i];
  u.expectedChecksum = static_cast<uint16_t>(sum + (sum >> 16));
  return u;
}

// Applying the log writes each image at its home block with the operation that wrote it and
// sequence 0 (the log is still in state 3 then); what is written once the log is empty again
// (the KIB and its duplicate, the empty map) carries no operation.
TEST_F(AtomicIoOnPool, HomeBlocksKeepTheirOperationNumberWhenTheLogIsApplied) {
  LogTwoOperations(true);  // operation 1: blocks 12 and 13, operation 2: block 14
  ASSERT_EQ(RecoverLoggedOperations(true), 0u);
  Kit().logState = kLogChangesPartiallyApplied;
  ASSERT_EQ(ApplyLoggedOperationsIfDue(false), 0u);
  const std::string file = testing::ReadFileBytes(dir_.File("raw.ix"));
  struct Case {
    uint32_t block;
    uint16_t operation;
  };
  for (const Case& c : {Case{12, 1}, Case{13, 1}, Case{14, 2}, Case{0, 0}, Case{1, 0}, Case{2, 0}}) {
    RawUnderfoot u = ReadRawUnderfoot(file, c.block);
    EXPECT_EQ(u.home, c.block) << "block " << c.block;
    EXPECT_EQ(u.operation, c.operation) << "block " << c.block;
    EXPECT_EQ(u.sequence, 0) << "block " << c.block;
    EXPECT_EQ(u.checksum, u.expectedChecksum) << "block " << c.block;
    EXPECT_EQ(file[size_t{c.block} * 512 + 1] & 0xF0, 0) << "no image flags at home, block " << c.block;
  }
}

}  // namespace
}  // namespace zep::engine
