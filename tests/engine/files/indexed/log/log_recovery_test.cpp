/*
 * Builds small indexed files with a log ring, damages them as a crash might, and checks what
 * recovery keeps. A test lays operations into the ring with LogOperation, sets the home KIB with
 * SetHomeLog, may add map blocks with WriteMap, and then runs Scan or Digest. Scan rebuilds the
 * block map from the ring alone; Digest can take the map from its blocks and turns to the scan
 * when they do not fit. Both leave their result in map_ and kib0_, which Homes and Kib read back.
 */
#include <gtest/gtest.h>

#include "engine/files/indexed/log/atomic_io_log.h"
#include "engine/files/indexed/tree/format.h"
#include "tests/engine/files/indexed/log/log_file_image.h"

namespace zep::engine {
namespace {

using testing::LogFileImage;
constexpr uint32_t R = LogFileImage::kFirstRing;
constexpr uint32_t H = LogFileImage::kFirstHome;

// Holds one file image and one block map for the length of a test. Tests with a table of cases put
// a new LogFileImage into file_ for each row, while map_ stays the same object.
class LogRecovery : public ::testing::Test {
 protected:
  // The map gets room for as many entries as the ring has blocks. The fixture owns it and frees it
  // in the destructor.
  LogRecovery() : map_(CreateLoggedBlockMap(nullptr, LogFileImage::kRingBlocks)) {}
  ~LogRecovery() override { FreeLoggedBlockMap(map_); }

  // Runs the ring scan on a copy of block 0. The scan changes the KIB through the pointer it is
  // given, so those changes show in kib0_ and not in the block 0 that SetHomeLog wrote.
  LogScan Scan() {
    kib0_ = file_.Block(0);
    return BuildLogMapFromLog(file_, &kib0_, LogFileImage::kBlockSize, LogFileImage::kUsable, R, map_);
  }
  // Takes a fresh copy of block 0 as Scan does. With verify set, a torn image in the ring is
  // enough to refuse a map that otherwise matches the KIB.
  LogDigest Digest(bool verify = false) {
    kib0_ = file_.Block(0);
    return DigestLoggedOperations(file_, &kib0_, LogFileImage::kBlockSize, LogFileImage::kUsable, verify, R, map_);
  }
  // Decodes the KIB as the last Scan or Digest left it. One of them has to run first, because
  // kib0_ is an empty vector until then.
  KibLogFields Kib() const { return DecodeKibLogFields(kib0_.data()); }
  // Lists the home blocks in log order. The KIB's own image shows as 0, so {H, H + 1, 0} is one
  // complete operation on two data blocks.
  std::vector<uint32_t> Homes() const {
    std::vector<uint32_t> homes;
    for (const LoggedBlockEntry& entry : map_->entries) homes.push_back(entry.homeBlock);
    return homes;
  }

  LogFileImage file_;
  LoggedBlockMap* map_;
  std::vector<uint8_t> kib0_;
};

// The home KIB records the log as it stood after operation 1; operation 2 follows in the ring.
TEST_F(LogRecovery, TheScanFollowsTheKibImagesPastTheHomeKib) {
  // Operation 1 takes R to R + 2 (H, H + 1, then the KIB's image) and operation 2 takes R + 3 and
  // R + 4, so after2 is R + 5.
  uint32_t after1 = file_.LogOperation(R, 1, {H, H + 1}, 1);
  uint32_t after2 = file_.LogOperation(after1, 2, {H + 2}, 2);
  // The home KIB stops at after1 with operation 2 next and stamp 1. The scan has to go on from
  // there by itself and end with operation 3 next and stamp 2.
  file_.SetHomeLog(kLogOperationsLogged, R, after1, 1, 2, 1);
  LogScan scan = Scan();
  ASSERT_EQ(scan.status, 0u);
  EXPECT_FALSE(scan.discarded);
  EXPECT_TRUE(scan.kibChanged);
  EXPECT_EQ(Homes(), (std::vector<uint32_t>{H, H + 1, 0, H + 2, 0}));
  EXPECT_EQ(Kib().nextAvailable, after2);
  EXPECT_EQ(Kib().nextOperation, 3);
  EXPECT_EQ(Kib().changeStamp[3], 2);
  EXPECT_EQ(Kib().logState, kLogOperationsLogged);
  EXPECT_EQ(kib0_[1], kBlockKib) << "the image flags are not kept in the KIB";
  // The five entries count as images of earlier operations, so an operation begun after recovery
  // finds none of them as its own and gives a block a new log block.
  EXPECT_EQ(map_->numLoggedPriorOpers, 5);
  EXPECT_TRUE(map_->written);
}

// Each way of losing the end of operation 2 drops exactly that operation.
TEST_F(LogRecovery, AnIncompleteLastOperationIsDroppedWhole) {
  // H + 2 lies at start, H + 3 at start + 1 and the KIB's image, which ends operation 2, at start
  // + 2.
  struct Case {
    const char* name;
    void (*damage)(LogFileImage&, uint32_t start);
  } cases[] = {
      {"its last image never written",
       [](LogFileImage& f, uint32_t start) { f.Block(start + 2).assign(LogFileImage::kBlockSize, 0); }},
      {"its last image torn", [](LogFileImage& f, uint32_t start) { f.Block(start + 2)[100] ^= 0x55; }},
      {"a middle image torn", [](LogFileImage& f, uint32_t start) { f.Block(start + 1)[200] ^= 1; }},
      {"an older image in its place",
       [](LogFileImage& f, uint32_t start) { f.WriteImage(start + 1, H + 3, 1, 2, false, f.DataContent(9)); }},
      {"an image out of sequence",
       [](LogFileImage& f, uint32_t start) { f.WriteImage(start + 1, H + 3, 2, 3, false, f.DataContent(9)); }},
  };
  // map_ is not cleared between rows, yet Homes is compared with one operation's entries each
  // time: the scan has to start the map afresh.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    file_ = LogFileImage();
    uint32_t after1 = file_.LogOperation(R, 1, {H, H + 1}, 1);
    file_.LogOperation(after1, 2, {H + 2, H + 3}, 2);
    c.damage(file_, after1);
    file_.SetHomeLog(kLogOperationsLogged, R, after1, 1, 2, 1);
    LogScan scan = Scan();
    ASSERT_EQ(scan.status, 0u);
    EXPECT_TRUE(scan.discarded);
    EXPECT_EQ(scan.discardedOperation, 2);
    EXPECT_EQ(scan.discardedStart, after1);
    EXPECT_EQ(Homes(), (std::vector<uint32_t>{H, H + 1, 0}));
    EXPECT_EQ(Kib().nextAvailable, after1);
    EXPECT_EQ(Kib().nextOperation, 2);
    // Operation 1 is kept, but the state moves on from "logged", so that what is left of the log
    // gets applied instead of growing further.
    EXPECT_EQ(Kib().logState, kLogChangesPartiallyApplied);
    EXPECT_EQ(Kib().changeStamp[3], 1) << "the KIB of operation 1 stands";
  }
}

// A log damaged after it had begun to reach its home blocks cannot be recovered by dropping
// operations: their home blocks no longer show the state before them. A crash alone never
// leaves a dropped operation's home block touched, so an untouched one drops it as before.
// Operation 1 (H, H + 1) is applied; operation 2 (H + 2, H + 3) follows it in the ring and
// operation 3 (H + 4) after that.
TEST_F(LogRecovery, ALogDamagedAfterItReachedAHomeBlockIs98_63) {
  // A home block as the log's application writes it: the image's content, its number.
  static auto writeHome = [](LogFileImage& f, uint32_t home, uint16_t operation) {
    // WriteImage leaves an image's type byte. It is replaced here by that of a data block, and the
    // block is sealed again afterwards because its bytes have changed.
    f.WriteImage(home, home, operation, 0, false, f.DataContent(static_cast<uint8_t>(operation)));
    f.Block(home)[1] = kBlockData;
    f.Seal(home);
  };
  static auto damage = [](LogFileImage& f, uint32_t block) { f.Block(block)[200] ^= 1; };
  static auto lose = [](LogFileImage& f, uint32_t block) { f.Block(block).assign(LogFileImage::kBlockSize, 0); };
  struct Case {
    const char* name;
    void (*change)(LogFileImage&, uint32_t op2);  // op2: operation 2's first ring block
    // The expected droppedReachedHome, which also decides the status: true gives 98/63, false
    // gives 0 with operation 1 kept.
    bool reachedHome;
  } cases[] = {
      {"the image of H + 3 damaged, H + 2 torn",
       [](LogFileImage& f, uint32_t op2) {
         damage(f, op2 + 1);
         f.Block(H + 2) = f.Block(op2);  // its image, half written
         // The first 256 bytes come from the image and the rest is zero, so H + 2 holds neither
         // its old content nor the whole new one. That already counts as reached.
         std::fill(f.Block(H + 2).begin() + 256, f.Block(H + 2).end(), 0);
       },
       true},
      {"the image of H + 3 damaged, H + 3 written",
       [](LogFileImage& f, uint32_t op2) {
         damage(f, op2 + 1);
         writeHome(f, H + 3, 2);
       },
       true},
      {"the same with the last image lost",
       [](LogFileImage& f, uint32_t op2) {
         // Only the loss of operation 2's KIB image sets this row apart from the one before, and
         // it turns the answer: the operation is now dropped as an ordinary incomplete one,
         // although H + 3 was written.
         damage(f, op2 + 1);
         lose(f, op2 + 2);
         writeHome(f, H + 3, 2);
       },
       false},
      {"H + 2 holding its image, the last image lost",
       [](LogFileImage& f, uint32_t op2) {
         // The end of the operation is lost here too, but the image of H + 2 at op2 is intact, and
         // its content standing in the home block makes the answer true.
         damage(f, op2 + 1);
         lose(f, op2 + 2);
         writeHome(f, H + 2, 2);
       },
       true},
      {"the first image damaged, H + 3 written",
       [](LogFileImage& f, uint32_t op2) {
         damage(f, op2);
         writeHome(f, H + 3, 2);
       },
       true},
      {"the image of H + 3 damaged, H + 4 of operation 3 written",
       [](LogFileImage& f, uint32_t op2) {
         // Operation 3 is complete in itself, but it lies behind the damaged operation 2 and falls
         // with it. Its home blocks therefore count as well, and H + 4 alone is enough for the
         // error.
         damage(f, op2 + 1);
         writeHome(f, H + 4, 3);
       },
       true},
      {"the image of H + 3 damaged, no home block touched", [](LogFileImage& f, uint32_t op2) { damage(f, op2 + 1); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    file_ = LogFileImage();
    uint32_t after1 = file_.LogOperation(R, 1, {H, H + 1}, 1);
    uint32_t after2 = file_.LogOperation(after1, 2, {H + 2, H + 3}, 2);
    // Operation 1 lies at R to R + 2, operation 2 at R + 3 to R + 5 and operation 3 at R + 6 and R
    // + 7. The home KIB set below knows only operation 1.
    file_.LogOperation(after2, 3, {H + 4}, 3);
    c.change(file_, after1);
    file_.SetHomeLog(kLogOperationsLogged, R, after1, 1, 2, 1);
    LogScan scan = Scan();
    EXPECT_EQ(scan.droppedReachedHome, c.reachedHome);
    EXPECT_EQ(scan.status, c.reachedHome ? FapStatusOf(98, 63) : FapStatus{0});
    if (!c.reachedHome) {
      EXPECT_EQ(Homes(), (std::vector<uint32_t>{H, H + 1, 0})) << "operation 1 stands";
    }
  }
}

// The home KIB names operation 2 as the next one, but no image of it was written at R + 2. That is
// the plain end of the log and not a lost operation, so nothing is discarded.
TEST_F(LogRecovery, ACompleteOperationWithoutItsNextOneIsKept) {
  uint32_t after1 = file_.LogOperation(R, 1, {H}, 1);
  file_.SetHomeLog(kLogOperationsLogged, R, after1, 1, 2, 1);
  LogScan scan = Scan();
  ASSERT_EQ(scan.status, 0u);
  EXPECT_FALSE(scan.discarded);
  EXPECT_EQ(Homes(), (std::vector<uint32_t>{H, 0}));
}

TEST_F(LogRecovery, OperationsAcrossTheEndOfTheRingAndNumber65535) {
  uint32_t start = R + 6;  // two blocks before the ring wraps
  // The images go to R + 6, R + 7 and, after the wrap, to R, which leaves R + 1 as the next block.
  uint32_t after1 = file_.LogOperation(start, 65535, {H, H + 1}, 1);
  ASSERT_EQ(after1, R + 1);
  uint32_t after2 = file_.LogOperation(after1, 1, {H + 2}, 2);
  // Operation numbers skip 0, so 1 follows 65535. The scan must accept operation 1 at R + 1 and R
  // + 2 as the successor and report 2 as the next number.
  file_.SetHomeLog(kLogOperationsLogged, start, after1, 65535, 1, 1);
  LogScan scan = Scan();
  ASSERT_EQ(scan.status, 0u);
  EXPECT_FALSE(scan.discarded);
  EXPECT_EQ(Homes(), (std::vector<uint32_t>{H, H + 1, 0, H + 2, 0}));
  EXPECT_EQ(Kib().nextAvailable, after2);
  EXPECT_EQ(Kib().nextOperation, 2);
}

// With no complete operation to fall back on, the scan takes the KIB from its duplicate. The empty
// log found there, with next block R and stamp 0, replaces the values of the home KIB.
TEST_F(LogRecovery, AFirstOperationThatIsIncompleteRestoresTheDuplicateKib) {
  file_.LogOperation(R, 1, {H, H + 1}, 1, /*complete=*/false);
  // The home KIB was overwritten with the operation's values; the duplicate holds the empty log.
  file_.SetHomeLog(kLogOperationsLogged, R, R + 3, 1, 2, 1);
  LogScan scan = Scan();
  ASSERT_EQ(scan.status, 0u);
  EXPECT_TRUE(scan.discarded);
  EXPECT_TRUE(scan.restoredFromDuplicate);
  EXPECT_TRUE(map_->entries.empty());
  EXPECT_EQ(Kib().logState, kLogEmpty);
  EXPECT_EQ(Kib().nextAvailable, R);
  EXPECT_EQ(Kib().changeStamp[3], 0);
  EXPECT_EQ(kib0_[1], kBlockKib);
}

// The incomplete first operation forces the scan to the duplicate KIB, and each row spoils one
// byte of it. Adding 3 to an offset reaches the low byte of a big-endian four-byte block number,
// so a single byte turns R into R + 1.
TEST_F(LogRecovery, AnUnusableDuplicateKibIs98_9) {
  struct Case {
    const char* name;
    uint32_t offset;
    uint8_t value;
  } cases[] = {
      {"not a duplicate block", 1, kBlockKib},
      {"no validation id", kib::kValidationId, 'X'},
      {"another log area", kib::kFirstLogAreaBlock + 3, R + 1},
      {"a log that is not empty", kib::kNextAvailableLogAreaBlock + 3, R + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    file_ = LogFileImage();
    file_.LogOperation(R, 1, {H}, 1, false);
    file_.SetHomeLog(kLogOperationsLogged, R, R + 2, 1, 2, 1);
    file_.Block(LogFileImage::kDuplicate)[c.offset] = c.value;
    EXPECT_EQ(Scan().status, kStatusBadDuplicateKib);
  }
}

TEST_F(LogRecovery, TheMapBlocksAreUsedWhenTheyMatchTheKib) {
  uint32_t after1 = file_.LogOperation(R, 1, {H, H + 1}, 1);
  file_.SetHomeLog(kLogOperationsLogged, R, after1, 1, 2, 1);
  LoggedBlockMap written;
  written.maxNumOfLoggedBlocks = LogFileImage::kRingBlocks;
  // An entry is {home block, ring block, operation}. These start at the KIB's first used block R,
  // end just before its next block R + 3 and carry its stamp 1.
  written.entries = {{H, R, 1}, {H + 1, R + 1, 1}, {0, R + 2, 1}};
  written.changeStamp[3] = 1;
  file_.WriteMap(written);
  LogDigest digest = Digest(/*verify=*/true);
  ASSERT_EQ(digest.status, 0u);
  EXPECT_TRUE(digest.mapReadFromFile);
  EXPECT_FALSE(digest.kibChanged);
  EXPECT_EQ(Homes(), (std::vector<uint32_t>{H, H + 1, 0}));
}

// A map that cannot be used is rebuilt from the ring, with the same result.
TEST_F(LogRecovery, AnUnusableMapIsRebuiltFromTheRing) {
  struct Case {
    const char* name;
    // The stamp rows set 0 or 5 against the KIB's 1. Without its first entry the map begins at R +
    // 1 and not at R; without its last it ends before R + 2, although the KIB has R + 3 as the
    // next block.
    void (*change)(LoggedBlockMap&, LogFileImage&);
  } cases[] = {
      {"older than the KIB", [](LoggedBlockMap& m, LogFileImage&) { m.changeStamp[3] = 0; }},
      {"newer than the KIB", [](LoggedBlockMap& m, LogFileImage&) { m.changeStamp[3] = 5; }},
      {"another starting block", [](LoggedBlockMap& m, LogFileImage&) { m.entries.erase(m.entries.begin()); }},
      {"short of NextAvailableLogAreaBlock", [](LoggedBlockMap& m, LogFileImage&) { m.entries.pop_back(); }},
      {"a count larger than the map holds",
       [](LoggedBlockMap&, LogFileImage& f) { StoreBe16(f.Block(LogFileImage::kFirstMap).data() + 18, 40); }},
      {"a next pointer out of the map blocks",
       [](LoggedBlockMap&, LogFileImage& f) { StoreBe32(f.Block(LogFileImage::kFirstMap).data() + 2, 9); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    file_ = LogFileImage();
    // map_ outlives the row, so it is emptied to keep the entries of the row before out of the
    // result.
    map_->Clear();
    uint32_t after1 = file_.LogOperation(R, 1, {H, H + 1}, 1);
    file_.SetHomeLog(kLogOperationsLogged, R, after1, 1, 2, 1);
    LoggedBlockMap written;
    written.maxNumOfLoggedBlocks = LogFileImage::kRingBlocks;
    written.entries = {{H, R, 1}, {H + 1, R + 1, 1}, {0, R + 2, 1}};
    written.changeStamp[3] = 1;
    file_.WriteMap(written);
    c.change(written, file_);
    // The first four rows changed only the struct, so it is written again. The last two patched
    // the file's bytes, which a second WriteMap would overwrite. They are picked by index, so a
    // row added ahead of them means changing 4 and 5 here.
    if (c.change != cases[4].change && c.change != cases[5].change) file_.WriteMap(written);
    LogDigest digest = Digest();
    ASSERT_EQ(digest.status, 0u);
    EXPECT_FALSE(digest.mapReadFromFile);
    EXPECT_EQ(Homes(), (std::vector<uint32_t>{H, H + 1, 0}));
  }
}

TEST_F(LogRecovery, VerificationCatchesATornImageOfTheLastOperation) {
  uint32_t after1 = file_.LogOperation(R, 1, {H, H + 1}, 1);
  file_.SetHomeLog(kLogOperationsLogged, R, after1, 1, 2, 1);
  LoggedBlockMap written;
  written.maxNumOfLoggedBlocks = LogFileImage::kRingBlocks;
  written.entries = {{H, R, 1}, {H + 1, R + 1, 1}, {0, R + 2, 1}};
  written.changeStamp[3] = 1;
  file_.WriteMap(written);
  // The map still agrees with the KIB in its stamp and its bounds. Only the ring block of H + 1 is
  // wrong, which nothing but a look at the image can show.
  file_.Block(R + 1)[50] ^= 0xFF;
  LogDigest digest = Digest(/*verify=*/true);
  ASSERT_EQ(digest.status, 0u);
  EXPECT_FALSE(digest.mapReadFromFile);
  EXPECT_TRUE(digest.scan.discarded);
  EXPECT_TRUE(map_->entries.empty()) << "the only operation was torn, so the file returns to its duplicate KIB";
}

TEST_F(LogRecovery, AnEmptyLogNeedsNoRead) {
  LogDigest digest = Digest();
  EXPECT_EQ(digest.status, 0u);
  EXPECT_TRUE(map_->entries.empty());
  EXPECT_TRUE(map_->written);
  // The copy of block 0 made through Block is not counted by reads, so 0 means that neither the
  // map blocks nor the ring were read.
  EXPECT_EQ(file_.reads(), 0);
}

TEST_F(LogRecovery, LogFieldsOutsideTheFileOrOverOtherAreasAre98_28) {
  struct Case {
    const char* name;
    size_t field;
    uint32_t value;
    // Size of the big-endian field in bytes: 2 for the number of ring blocks, 4 for a block
    // number.
    int width;
  };
  const Case cases[] = {
      {"ring past the end of the file", kib::kNumberOfLogAreaBlocks, 60000, 2},
      {"ring over the map", kib::kFirstLogAreaBlock, LogFileImage::kFirstMap + 1, 4},
      {"duplicate KIB inside the ring", kib::kFirstDuplicateKibBlock, LogFileImage::kFirstRing + 2, 4},
      {"duplicate KIB inside the map", kib::kFirstDuplicateKibBlock, LogFileImage::kFirstMap + 1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    file_ = LogFileImage();
    file_.SetHomeLog(kLogOperationsLogged, R, R + 1, 1, 2, 1);
    // The field is patched after SetHomeLog has written the KIB, so that the bad value is what
    // Digest finds.
    uint8_t* field = file_.Block(0).data() + c.field;
    if (c.width == 2)
      StoreBe16(field, static_cast<uint16_t>(c.value));
    else
      StoreBe32(field, c.value);
    EXPECT_EQ(Digest().status, FapStatusOf(98, 28));
  }
}

}  // namespace
}  // namespace zep::engine

namespace zep::engine {
namespace {

// The home KIB written as the first operation began says LogState 2 with an empty log.
TEST_F(LogRecovery, AKibWrittenAtTheFirstBeginFindsTheOperationsThatFollowed) {
  uint32_t after1 = file_.LogOperation(R, 1, {H}, 1);
  // First used and next available block are both R, as in an empty log; the state alone says that
  // there may be operations. The scan then finds operation 1 at R and R + 1.
  file_.SetHomeLog(kLogOperationsLogged, R, R, 1, 1, 0);
  LogDigest digest = Digest();
  ASSERT_EQ(digest.status, 0u);
  EXPECT_EQ(Homes(), (std::vector<uint32_t>{H, 0}));
  EXPECT_EQ(Kib().nextAvailable, after1);
  EXPECT_TRUE(digest.kibChanged);
}

// Has the same KIB as the test above, but no image at R. No operation had left a trace in the
// ring, so none is reported as discarded.
TEST_F(LogRecovery, AKibWrittenAtTheFirstBeginWithNoImageAfterItKeepsAnEmptyLog) {
  file_.SetHomeLog(kLogOperationsLogged, R, R, 1, 1, 0);
  LogDigest digest = Digest();
  ASSERT_EQ(digest.status, 0u);
  EXPECT_FALSE(digest.scan.discarded);
  EXPECT_TRUE(map_->entries.empty());
}

}  // namespace
}  // namespace zep::engine

namespace zep::engine {
namespace {

// The map and the KIB of two operations reached the disk, but an image of the first did not:
// its ring block still holds an old image of the same home block. The map is not used, with or
// without VERIFY-FILE-INTEGRITY; the scan keeps nothing past the missing image.
TEST_F(LogRecovery, AMapWhoseImagesDidNotAllReachTheDiskIsNotUsed) {
  for (bool verify : {false, true}) {
    SCOPED_TRACE(verify ? "verify" : "no verify");
    file_ = LogFileImage();
    map_->Clear();
    uint32_t after1 = file_.LogOperation(R, 1, {H, H + 1}, 1);
    uint32_t after2 = file_.LogOperation(after1, 2, {H + 2}, 2);
    file_.SetHomeLog(kLogOperationsLogged, R, after2, 1, 3, 2);
    LoggedBlockMap written;
    written.maxNumOfLoggedBlocks = LogFileImage::kRingBlocks;
    // These five entries cover R to R + 4 and agree with the KIB's next block R + 5 and stamp 2,
    // so the map's own fields give no reason to refuse it.
    written.entries = {{H, R, 1}, {H + 1, R + 1, 1}, {0, R + 2, 1}, {H + 2, R + 3, 2}, {0, R + 4, 2}};
    written.changeStamp[3] = 2;
    file_.WriteMap(written);
    // The stale image names the right home block; its operation and sequence numbers give it away.
    // Since numbers wrap past 0, 64000 lies 65535 - 64000 + 1 = 1536 operations before operation
    // 1.
    file_.WriteImage(R + 1, H + 1, 64000, 1, false, LogFileImage::DataContent(0x77));  // the lost write
    LogDigest digest = Digest(verify);
    ASSERT_EQ(digest.status, 0u);
    EXPECT_FALSE(digest.mapReadFromFile);
    for (const LoggedBlockEntry& entry : map_->entries)
      EXPECT_NE(entry.logBlock, R + 1u) << "the stale image is not named";
  }
}

}  // namespace
}  // namespace zep::engine
