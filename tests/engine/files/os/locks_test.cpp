/*
 * Checks byte-range locks on one file between this process and forked children, first as plain
 * ranges and then as the record regions and sharing slots built on them. A child opens the file
 * itself, takes its lock and reports a letter; a test must read result() before it goes on, since
 * only then is the lock known to be held. OsLock gives status 0 for a range that is merely taken
 * and reports the refusal through its locked argument, so the tests check both. The slot tests
 * also need the lock limits set on a descriptor before it asks for a slot.
 */
#include <signal.h>

#include "engine/files/descriptors/file_descriptors.h"
#include "engine/files/os/byte_range_lock.h"
#include "engine/files/os/file_settings.h"
#include "tests/support/file_test_support.h"

namespace zep::engine {
namespace {

using testing::HoldingChild;
using testing::ScratchDirectory;
using testing::WriteFileBytes;

class LockTest : public ::testing::Test {
 protected:
  // The file has only 10 bytes, while the tests lock ranges far beyond them: a lock needs no data
  // under it.
  void SetUp() override { WriteFileBytes(path_, "lock space"); }
  // The check is shared by the whole process; left in place, it would cut short the waits of later
  // tests.
  void TearDown() override { SetLockWaitInterruptCheck(nullptr); }

  OsFileParms OpenShared() {
    OsFileParms file;
    file.name = path_;
    file.access = kOsAccessReadWrite;
    EXPECT_EQ(OsOpenFile(&file), 0u);
    return file;
  }
  // A child process that opens the file itself and locks one range.
  std::unique_ptr<HoldingChild> ChildLocking(uint64_t offset, uint64_t length, uint32_t flags) {
    // The child needs an open of its own, because a descriptor inherited over the fork would not
    // count as another holder. It reports without closing the file, so the range stays held until
    // the child lets go or ends.
    return std::make_unique<HoldingChild>([=, this] {
      OsFileParms file = OpenShared();
      bool locked = false;
      uint32_t status = OsLock(&file, offset, length, flags, &locked, 0);
      return status == 0 && locked ? 'L' : 'F';
    });
  }

  ScratchDirectory dir_;
  std::string path_ = dir_.File("locks.dat");
};

TEST_F(LockTest, ARangeHeldElsewhereIsRefusedOrWaitedFor) {
  // The child holds bytes 1000 to 1009. Byte 1005 lies inside them, and 1010 is the first one past
  // them.
  auto child = ChildLocking(1000, 10, 0);
  ASSERT_EQ(child->result(), 'L');
  OsFileParms file = OpenShared();
  // Starts as true, so the check below proves that a refused call really writes the answer.
  bool locked = true;
  // Without waiting: one attempt. With a wait and a time-out: refused after the time-out.
  EXPECT_EQ(OsLock(&file, 1005, 1, 0, &locked, 0), 0u);
  EXPECT_FALSE(locked);
  EXPECT_EQ(OsLock(&file, 1000, 10, kLockWait, &locked, 1), 0u);
  EXPECT_FALSE(locked);
  // A range next to it is free.
  EXPECT_EQ(OsLock(&file, 1010, 5, 0, &locked, 0), 0u);
  EXPECT_TRUE(locked);
  child->Release();
  EXPECT_EQ(OsLock(&file, 1000, 10, 0, &locked, 0), 0u);
  EXPECT_TRUE(locked);
  OsClose(&file);
}

TEST_F(LockTest, AWaitEndsWhenTheHolderLetsGo) {
  // No Release is called in this test; the second argument makes the child let go by itself, and
  // that has to end the wait below.
  HoldingChild child(
      [this] {
        OsFileParms file = OpenShared();
        bool locked = false;
        return OsLock(&file, 700, 4, 0, &locked, 0) == 0 && locked ? 'L' : 'F';
      },
      150);
  ASSERT_EQ(child.result(), 'L');
  OsFileParms file = OpenShared();
  bool locked = false;
  // The time-out of 5 only keeps the test from hanging should the holder never let go.
  EXPECT_EQ(OsLock(&file, 700, 4, kLockWait, &locked, 5), 0u);
  EXPECT_TRUE(locked);
  OsClose(&file);
}

TEST_F(LockTest, AKilledProcessLeavesNoLocks) {
  auto child = ChildLocking(0, 100, 0);
  ASSERT_EQ(child->result(), 'L');
  OsFileParms file = OpenShared();
  bool locked = true;
  EXPECT_EQ(OsLock(&file, 50, 1, 0, &locked, 0), 0u);
  EXPECT_FALSE(locked);
  // A killed child cannot unlock anything itself. The next attempt does not wait, so the range
  // must be free as soon as Kill returns.
  child->Kill();
  EXPECT_EQ(OsLock(&file, 50, 1, 0, &locked, 0), 0u);
  EXPECT_TRUE(locked);
  OsClose(&file);
}

TEST_F(LockTest, SharedLocksCoexistAndExcludeWriters) {
  auto child = ChildLocking(200, 4, kLockShared);
  ASSERT_EQ(child->result(), 'L');
  OsFileParms file = OpenShared();
  bool locked = false;
  EXPECT_EQ(OsLock(&file, 200, 4, kLockShared, &locked, 0), 0u);
  EXPECT_TRUE(locked);
  // The writer asks through a descriptor of its own. The child and the first descriptor both hold
  // the range shared, and two descriptors in one process exclude each other just as two processes
  // do.
  OsFileParms second = OpenShared();
  EXPECT_EQ(OsLock(&second, 200, 4, 0, &locked, 0), 0u);
  EXPECT_FALSE(locked);
  OsClose(&second);
  OsClose(&file);
}

TEST_F(LockTest, ATestLeavesTheRangeFree) {
  OsFileParms file = OpenShared();
  bool locked = false;
  // With kLockTestOnly, locked means that the range could be had. Nothing is recorded in
  // heldLocks, and the child can take the same bytes right after.
  EXPECT_EQ(OsLock(&file, 300, 8, kLockWait | kLockTestOnly, &locked, 0), 0u);
  EXPECT_TRUE(locked);
  EXPECT_TRUE(file.heldLocks.empty());
  auto child = ChildLocking(300, 8, 0);
  EXPECT_EQ(child->result(), 'L');
  // Now the test sees the other holder.
  EXPECT_EQ(OsLock(&file, 300, 8, kLockTestOnly, &locked, 0), 0u);
  EXPECT_FALSE(locked);
  OsClose(&file);
}

TEST_F(LockTest, OwnRangesAreNeitherMergedNorSplit) {
  OsFileParms file = OpenShared();
  bool locked = false;
  // Holds bytes 10 to 19. The request for 15 to 24 overlaps them, and where kernel locks of one
  // owner would merge the two, it is refused.
  ASSERT_EQ(OsLock(&file, 10, 10, 0, &locked, 0), 0u);
  ASSERT_TRUE(locked);
  // The descriptor's own range counts as held: a second lock over it is refused.
  EXPECT_EQ(OsLock(&file, 15, 10, 0, &locked, 0), 0u);
  EXPECT_FALSE(locked);
  // Only exactly a held range can be unlocked; length 0 is refused.
  EXPECT_NE(OsUnlock(&file, 10, 5), 0u);
  EXPECT_NE(OsUnlock(&file, 10, 0), 0u);
  EXPECT_NE(OsLock(&file, 40, 0, 0, &locked, 0), 0u);
  // The refused unlocks must have left the whole range in place, or this exact unlock would fail.
  EXPECT_EQ(OsUnlock(&file, 10, 10), 0u);
  EXPECT_TRUE(file.heldLocks.empty());
  OsClose(&file);
}

TEST_F(LockTest, AnInterruptEndsTheWait) {
  auto child = ChildLocking(500, 1, 0);
  ASSERT_EQ(child->result(), 'L');
  // Answers true at the first question, so the wait ends although the child still holds the byte.
  // The result is a status of its own, unlike a time-out, which gives 0 with locked false.
  SetLockWaitInterruptCheck([] { return true; });
  OsFileParms file = OpenShared();
  bool locked = true;
  EXPECT_EQ(OsLock(&file, 500, 1, kLockWait, &locked, 0), kLockInterrupted);
  EXPECT_FALSE(locked);
  OsClose(&file);
}

// ---- The lock space of a shared file ----

class LockSpaceTest : public LockTest {
 protected:
  // The process count is a setting of the whole process and sizes the slot zones. It is put back
  // before and after each test because one of them lowers it to 8.
  void SetUp() override {
    LockTest::SetUp();
    TheFileSettings().fileProcessCount = kDefaultFileProcessCount;
  }
  void TearDown() override {
    TheFileSettings().fileProcessCount = kDefaultFileProcessCount;
    LockTest::TearDown();
  }
  // SetLockLimits has to come first, since the record limit is taken from the lockBase it works
  // out.
  OsFileParms OpenWithLimits(uint64_t limit = kDefaultFileLockLimit) {
    OsFileParms file = OpenShared();
    SetLockLimits(&file, limit);
    file.recordLockLimit = file.lockBase / 2;
    return file;
  }
  std::unique_ptr<HoldingChild> ChildWithSlot(uint8_t mode) {
    return std::make_unique<HoldingChild>([=, this] {
      OsFileParms file = OpenWithLimits();
      // Splits an open mode into access and sharing: 0x42 becomes 2 and 0x40.
      return SetShareSlot(&file, mode & 7, mode & 0x70) == 0 ? 'S' : 'F';
    });
  }
};

TEST_F(LockSpaceTest, RecordRegionsMirrorPositionsBelowTheBase) {
  OsFileParms file = OpenWithLimits();
  EXPECT_EQ(file.lockBase, 2147478525u);
  // The 100 bytes at position 0 take 2147478426 to 2147478525, so the region ends on the base
  // itself and higher positions lie further down.
  EXPECT_EQ(RecordRegionStart(file, 0, 100), 2147478426u);

  IoPfdt pfdt;
  pfdt.os = file;
  bool locked = false;
  ASSERT_EQ(LockRecordRegion(&pfdt, 0, 100, 0, 0, &locked), 0u);
  ASSERT_TRUE(locked);
  EXPECT_EQ(pfdt.os.heldLocks.at(0).offset, 2147478426u);
  EXPECT_EQ(pfdt.os.heldLocks.at(0).length, 100u);
  // A record whose end reaches the record-lock limit is refused without touching the space.
  uint64_t limit = pfdt.os.recordLockLimit;
  // A record of 11 bytes at limit - 10 has its last byte exactly at the limit, the first position
  // that is refused.
  EXPECT_EQ(LockRecordRegion(&pfdt, limit - 10, 11, 0, 0, &locked), kStatusBeyondLockLimit);
  EXPECT_EQ(pfdt.os.heldLocks.size(), 1u);
  EXPECT_EQ(UnlockRecordRegion(&pfdt, 0, 100), 0u);
  OsClose(&pfdt.os);
  OsClose(&file);
}

TEST_F(LockSpaceTest, SharingCodesFollowTheOpenMode) {
  struct Case {
    uint8_t mode;
    uint8_t code;
  } cases[] = {{0x10, 0x8F}, {0x32, 0x8F}, {0x20, 0x49}, {0x42, 0x1C}, {0x41, 0x1C}, {0x40, 0x28}};
  // Under sharing 0x40 the access decides: 0x41 and 0x42 give 0x1C, reading alone gives 0x28. 0x10
  // and 0x32 come to the same code.
  for (const Case& c : cases) EXPECT_EQ(ShareCodeOfMode(c.mode), c.code) << int(c.mode);
}

TEST_F(LockSpaceTest, TheSharingMatrixBetweenProcesses) {
  struct Case {
    uint8_t held;   // open mode of the other process
    uint8_t asked;  // open mode asked here
    FapStatus status;
  } cases[] = {
      {0x40, 0x10, kStatusSharingConflict},  // exclusive while anyone holds a slot
      {0x10, 0x40, kStatusSharingConflict},  // a reader while the file is held exclusively
      {0x10, 0x42, kStatusSharingConflict},
      {0x42, 0x20, kStatusSharingConflict},  // readers-only while an updater has it
      {0x20, 0x42, kStatusSharingConflict},  // an updater while it is shared with readers only
      {0x20, 0x40, 0},                       // readers join
      {0x42, 0x42, 0},                       // updaters share
      {0x40, 0x20, 0},
  };
  // Each case gets a new child, whose slot goes when the child does, so no case sees the holder of
  // the one before. An updater and a readers-only open are tried in both orders, as either may
  // come first.
  for (const Case& c : cases) {
    auto child = ChildWithSlot(c.held);
    ASSERT_EQ(child->result(), 'S') << int(c.held);
    OsFileParms file = OpenWithLimits();
    EXPECT_EQ(SetShareSlot(&file, c.asked & 7, c.asked & 0x70), c.status)
        << "held " << int(c.held) << " asked " << int(c.asked);
    // Position 0 means that no slot is held; a refused request must not leave one behind.
    EXPECT_EQ(file.shareSlotPosition != 0, c.status == 0);
    OsClose(&file);
  }
}

TEST_F(LockSpaceTest, EveryOtherHolderKeepsAnExclusiveOpenOut) {
  auto first = ChildWithSlot(0x40);
  auto second = ChildWithSlot(0x42);
  ASSERT_EQ(first->result(), 'S');
  ASSERT_EQ(second->result(), 'S');
  OsFileParms file = OpenWithLimits();
  EXPECT_EQ(SetShareSlot(&file, 2, 0x10), kStatusSharingConflict);
  first->Kill();
  // One holder is gone and the other remains, so the search may not stop at the first slot it
  // finds free.
  EXPECT_EQ(SetShareSlot(&file, 2, 0x10), kStatusSharingConflict);
  second->Kill();
  EXPECT_EQ(SetShareSlot(&file, 2, 0x10), 0u);
  EXPECT_EQ(HeldShareCode(file), kShareCodeExclusive);
  OsClose(&file);
}

TEST_F(LockSpaceTest, ChangingTheSlotKeepsItOnFailure) {
  OsFileParms file = OpenWithLimits();
  // Set by hand, as SetShareSlot is given only the parts of the mode. ChangeShareSlot brings it to
  // 0x12 once the change succeeds.
  file.openMode = 0x42;
  ASSERT_EQ(SetShareSlot(&file, 2, 0x40), 0u);
  EXPECT_EQ(HeldShareCode(file), kShareCodeUpdater);
  auto child = ChildWithSlot(0x40);
  ASSERT_EQ(child->result(), 'S');
  // A reader elsewhere keeps this updater from becoming exclusive; it keeps its slot.
  EXPECT_EQ(ChangeShareSlot(&file, 0x12), kStatusSharingConflict);
  EXPECT_EQ(HeldShareCode(file), kShareCodeUpdater);
  child->Release();
  EXPECT_EQ(ChangeShareSlot(&file, 0x12), 0u);
  EXPECT_EQ(HeldShareCode(file), kShareCodeExclusive);
  EXPECT_EQ(file.openMode, 0x12);
  // After the release nothing may remain, neither of the updater slot nor of the exclusive one
  // that took its place.
  EXPECT_EQ(ReleaseShareSlot(&file), 0u);
  EXPECT_TRUE(file.heldLocks.empty());
  OsClose(&file);
}

TEST_F(LockSpaceTest, AFullZoneGivesAllSlotsTaken) {
  // Set before the child is forked, so that both processes reckon with zones of 8 bytes.
  TheFileSettings().fileProcessCount = 8;
  // Another process holds every byte of the reader zone.
  HoldingChild child([this] {
    OsFileParms file = OpenWithLimits();
    // The reader zone starts two zones, here 16 bytes, below the limit; locking 8 bytes from there
    // takes every reader slot.
    uint64_t zone2 = file.lockLimit - 2 * 8;
    return OsLockRange(&file, 0, zone2, 8) == 0 ? 'S' : 'F';
  });
  ASSERT_EQ(child.result(), 'S');
  OsFileParms file = OpenWithLimits();
  // A full zone has its own status, distinct from a sharing conflict: the modes would agree, but
  // there is no byte left to hold.
  EXPECT_EQ(SetShareSlot(&file, 0, 0x40), kStatusAllSlotsTaken);
  EXPECT_EQ(SetShareSlot(&file, 2, 0x40), 0u);  // the updater zone is free
  OsClose(&file);
}

}  // namespace
}  // namespace zep::engine
