/*
 * Checks how open files share one physical descriptor and how record locks are kept on it. A
 * physical descriptor stands for the file on disk, and each connector opened on it carries its own
 * chained list of locked records. Most calls work on a current descriptor or connector held
 * outside the tests, so it has to be selected before each of them. Conflicts inside the run unit
 * are found in the lists, those with other processes through regions locked in the file, for which
 * forked children act as the other side.
 */
#include "engine/files/descriptors/file_descriptors.h"

#include "engine/files/os/byte_range_lock.h"
#include "tests/support/file_test_support.h"

namespace zep::engine {
namespace {

using testing::HoldingChild;
using testing::ScratchDirectory;
using testing::WriteFileBytes;

class DescriptorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFileBytes(path_, "records");
    OsFileParms file;
    file.name = path_;
    file.access = kOsAccessReadWrite;
    ASSERT_EQ(OsOpenFile(&file), 0u);
    ASSERT_EQ(OsGetUniqueName(&file), 0u);
    SetLockLimits(&file, 2147483646);
    file.recordLockLimit = file.lockBase / 2;
    // Cleared first, so that the descriptor read back below is the one just created.
    SetCurrentPfdt(nullptr);
    ASSERT_EQ(IoPfdtCreate(file, 0, 80, 8), 0u);
    pfdt_ = CurrentPfdt();
  }
  // Tests leave other descriptors current or none, so this one is selected again before it is
  // freed. Connectors are freed by the tests themselves.
  void TearDown() override {
    SetCurrentPfdt(pfdt_);
    OsClose(&pfdt_->os);
    IoPfdtFree();
  }
  // Selects the physical descriptor first because the connector is created on the current one.
  // EXPECT is used since ASSERT cannot return from a function with a result.
  IoLfdt* NewConnector(uint32_t flags) {
    SetCurrentPfdt(pfdt_);
    EXPECT_EQ(IoLfdtCreate(flags, 0, 80, 0, 0), 0u);
    return CurrentLfdt();
  }
  // LockCurrentRecord takes the record from the connector's position and length, so both are set
  // here. Mode 0 makes a lock that the connector's next operation releases.
  FapStatus LockRecord(IoLfdt* lfdt, uint64_t position, bool noWait = true) {
    SetCurrentFile(lfdt);
    lfdt->currentPosition = position;
    lfdt->currentLockLength = 80;
    return LockCurrentRecord(0, noWait, 0);
  }

  ScratchDirectory dir_;
  std::string path_ = dir_.File("desc.dat");
  IoPfdt* pfdt_ = nullptr;
};

// The file is recognised although the name differs in case. Joining also requires the same record
// length and organisation: 81 for 80, or 4 for 8, is refused.
TEST_F(DescriptorTest, ASecondOpenJoinsThePhysicalFile) {
  OsFileParms same;
  same.name = dir_.path() + "/DESC.DAT";
  ASSERT_EQ(OsGetUniqueName(&same), 0u);
  bool found = false;
  SetCurrentPfdt(nullptr);
  EXPECT_EQ(FindPhysicalFile(same, 80, 8, &found), 0u);
  EXPECT_TRUE(found);
  EXPECT_EQ(CurrentPfdt(), pfdt_);
  SetCurrentPfdt(nullptr);
  EXPECT_EQ(FindPhysicalFile(same, 81, 8, &found), kStatusOpenOtherwise);
  SetCurrentPfdt(nullptr);
  EXPECT_EQ(FindPhysicalFile(same, 80, 4, &found), kStatusOpenOtherwise);
}

// Ten entries fill the first block and the eleventh opens a second. Removing one closes the gap
// inside its block only: positions 80 to 720 move up, leaving 9 there and 1 in the next.
TEST_F(DescriptorTest, LockListsChainBlocksAndStayPacked) {
  IoLfdt* lfdt = NewConnector(kLfRead);
  for (uint64_t i = 0; i < 11; ++i) ASSERT_EQ(AddRecordLock(lfdt, i * 80, 80, 0), 0u);
  EXPECT_EQ(lfdt->lockCount, 11);
  EXPECT_EQ(lfdt->locks.count, kRecordLocksPerBlock);
  ASSERT_NE(lfdt->locks.next, nullptr);
  EXPECT_EQ(lfdt->locks.next->count, 1);
  EXPECT_EQ(AddRecordLock(lfdt, 0, 80, 0), 0u);  // an existing entry is kept
  EXPECT_EQ(lfdt->lockCount, 11);
  ASSERT_EQ(RemoveRecordLock(lfdt, 0), 0u);
  EXPECT_EQ(lfdt->locks.entries[0].position, 80u);
  EXPECT_EQ(lfdt->locks.entries[8].position, 720u);
  EXPECT_EQ(lfdt->locks.count, 9);
  EXPECT_EQ(RemoveRecordLock(lfdt, 0), kStatusLockEntryMissing);
  // A lock of length 0 is refused with the same status.
  EXPECT_EQ(AddRecordLock(lfdt, 4000, 0, 0), kStatusLockEntryMissing);
  int seen = 0;
  RecordLockCursor cursor;
  while (NextRecordLock(lfdt, &cursor)) ++seen;
  EXPECT_EQ(seen, 10);
  SetCurrentFile(lfdt);
  IoLfdtFree();
}

TEST_F(DescriptorTest, ConnectorsOfOneRunUnitExcludeEachOther) {
  IoLfdt* first = NewConnector(kLfRead);
  IoLfdt* second = NewConnector(kLfRead);
  ASSERT_EQ(LockRecord(first, 0), 0u);
  EXPECT_TRUE(first->flags & kLfRecordLockHeld);
  EXPECT_TRUE(first->flags & kLfReleaseLockNext);
  size_t regions = pfdt_->os.heldLocks.size();
  EXPECT_EQ(LockRecord(second, 0), kStatusRecordLocked);  // found in the run unit
  // The refused attempt left the locked regions as they were, so the conflict was settled from the
  // lists alone.
  EXPECT_EQ(pfdt_->os.heldLocks.size(), regions);
  EXPECT_EQ(LockRecord(first, 0), 0u);  // already held
  EXPECT_EQ(LockRecord(second, 80), 0u);
  // The next operation of the first connector releases its record.
  SetCurrentFile(first);
  // Releases the lock because kLfReleaseLockNext was set when it was taken.
  AutoUnlockRecord();
  EXPECT_EQ(first->lockCount, 0);
  EXPECT_EQ(LockRecord(second, 0), 0u);
  SetCurrentFile(second);
  EXPECT_EQ(UnlockAllRecords(), 0u);
  EXPECT_EQ(second->lockCount, 0);
  EXPECT_TRUE(pfdt_->os.heldLocks.empty());
  SetCurrentFile(first);
  IoLfdtFree();
  SetCurrentFile(second);
  IoLfdtFree();
}

TEST_F(DescriptorTest, ARecordHeldByAnotherProcess) {
  HoldingChild child([this] {
    OsFileParms file;
    file.name = path_;
    file.access = kOsAccessReadWrite;
    if (OsOpenFile(&file) != 0) return 'F';
    // The same limits as in SetUp, so that both processes derive their lock regions from equal
    // values.
    SetLockLimits(&file, 2147483646);
    file.recordLockLimit = file.lockBase / 2;
    IoPfdt other;
    other.os = file;
    bool locked = false;
    return LockRecordRegion(&other, 160, 80, 0, 0, &locked) == 0 && locked ? 'L' : 'F';
  });
  ASSERT_EQ(child.result(), 'L');
  IoLfdt* lfdt = NewConnector(kLfRead);
  EXPECT_EQ(LockRecord(lfdt, 160), kStatusRecordLocked);
  EXPECT_EQ(lfdt->lockCount, 0);  // the entry is removed again
  // The child holds bytes 160 to 239, so the next record is free.
  EXPECT_EQ(LockRecord(lfdt, 240), 0u);
  // An exclusively assigned file keeps entries but locks no regions.
  SetCurrentFile(lfdt);
  EXPECT_EQ(UnlockAllRecords(), 0u);
  pfdt_->flags |= kPfFileAssignedExclusive;
  // Succeeds although the child still holds this record, since no region is requested.
  EXPECT_EQ(LockRecord(lfdt, 160), 0u);
  EXPECT_TRUE(pfdt_->os.heldLocks.empty());
  pfdt_->flags &= ~kPfFileAssignedExclusive;
  // A sticky status is reported instead.
  pfdt_->stickyStatus = 0x0298;
  // Nobody holds position 400, so the status can only be the sticky one.
  EXPECT_EQ(LockRecord(lfdt, 400), 0x0298u);
  pfdt_->stickyStatus = 0;
  IoLfdtFree();
}

TEST_F(DescriptorTest, ALockWaitEndsWhenTheOtherProcessLetsGo) {
  HoldingChild child(
      [this] {
        OsFileParms file;
        file.name = path_;
        file.access = kOsAccessReadWrite;
        if (OsOpenFile(&file) != 0) return 'F';
        SetLockLimits(&file, 2147483646);
        file.recordLockLimit = file.lockBase / 2;
        IoPfdt other;
        other.os = file;
        bool locked = false;
        return LockRecordRegion(&other, 0, 80, 0, 0, &locked) == 0 && locked ? 'L' : 'F';
      },
      150);
  ASSERT_EQ(child.result(), 'L');
  IoLfdt* lfdt = NewConnector(kLfRead);
  // Has to run while the child still holds the record, within its 150 milliseconds.
  EXPECT_EQ(LockRecord(lfdt, 0, true), kStatusRecordLocked);
  SetCurrentFile(lfdt);
  lfdt->currentPosition = 0;
  // Called directly because the helper passes mode 0; the length of 80 is still set from the call
  // above. With kLockModeKeep the lock is not marked for release by the next operation.
  EXPECT_EQ(LockCurrentRecord(kLockModeKeep, false, 5), 0u);  // waits for the other process
  EXPECT_TRUE(lfdt->flags & kLfRecordLockHeld);
  EXPECT_FALSE(lfdt->flags & kLfReleaseLockNext);
  EXPECT_EQ(UnlockAllRecords(), 0u);
  IoLfdtFree();
}

// The newest connector is visited first, and an organisation without open files ends the search at
// once.
TEST_F(DescriptorTest, OpenFilesOfAnOrganisationAreVisited) {
  IoLfdt* a = NewConnector(kLfRead);
  IoLfdt* b = NewConnector(kLfRead);
  std::vector<IoLfdt*> seen;
  for (bool more = FirstOpenFile(8); more; more = NextOpenFile(8)) seen.push_back(CurrentLfdt());
  EXPECT_EQ(seen, (std::vector<IoLfdt*>{b, a}));
  EXPECT_FALSE(FirstOpenFile(6));
  SetCurrentFile(a);
  IoLfdtFree();
  SetCurrentFile(b);
  IoLfdtFree();
  ASSERT_TRUE(FirstOpenFile(8));  // a bare physical descriptor is visited once
  EXPECT_EQ(CurrentLfdt(), nullptr);
  EXPECT_FALSE(NextOpenFile(8));
}

}  // namespace
}  // namespace zep::engine
