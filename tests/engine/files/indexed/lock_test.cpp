/*
 * Checks record and file locking of an indexed file, both between processes and between two
 * connectors inside one process. The fixture puts a minimal one-key file on disk, and forked
 * children that open it themselves hold or probe single lock bytes. The tests hand
 * LocateRecordForRead or LockRecordForUpdate a step callback that supplies the address of the
 * record to lock, then look at the returned status, the connector's lock count and the file's lock
 * flags. File locks and record locks are given back by separate calls, so a record lock can
 * outlive the file lock under which it was obtained.
 */
#include "engine/files/indexed/lock.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/files/indexed/log/kib.h"
#include "engine/files/os/byte_range_lock.h"
#include "tests/engine/files/indexed/indexed_fixture.h"

namespace zep::engine {
namespace {

using testing::HoldingChild;

class IndexedLockTest : public testing::RawIndexedFile {
 protected:
  void SetUp() override {
    MakeFile(512, 2, 0, 1, /*shared=*/true);
    // A KIB on the disk, so that the kit can be made current after each file lock.
    IoKit& kit = CurrentIndexedPart()->kit;
    // The length is explicit because the stamp starts with zero bytes, at which a string copy
    // would stop.
    std::memcpy(kit.changeStamp, "\0\0\0\1", 4);
    kit.keys.push_back({});
    kit.keys[0].segmentCount = 1;
    // The single segment starts at offset 0 and is 4 bytes long, so the key length and the highest
    // end are both 4.
    kit.keys[0].keyLength = kit.keys[0].highestEnd = 4;
    kit.keys[0].levels = 1;
    kit.keys[0].rootBlock = 1;
    // Blocks 0 (the KIB) and 1 (the key's root) exist, so the next unused block is 2.
    kit.numberOfBlocks = kit.nextUnusedBlock = kit.firstFreeBlock = 2;
    kit.segments.push_back({0, 4});
    kit.totalNumberOfKeys = kit.totalNumberOfSegments = 1;
    kit.maximumRecordSize = kit.minimumRecordSize = 10;
    CurrentIndexedPart()->kitCurrent = true;
    ASSERT_EQ(WriteKitToKib(true, false), 0u);
    ASSERT_EQ(FlushPfdtBuffers(kFlushWriteBlocks), 0u);
  }

  // A child that opens the file itself and locks one byte-range the way `lock` says.
  HoldingChild Holder(uint64_t offset, uint64_t length, uint32_t flags) {
    std::string path = Path();
    return HoldingChild([path, offset, length, flags] {
      OsFileParms file;
      file.name = path;
      file.access = kOsAccessReadWrite;
      if (OsOpenFile(&file) != 0) return 'o';
      bool locked = false;
      if (OsLock(&file, offset, length, flags, &locked, 0) != 0 || !locked) return 'l';
      return 'y';
    });
  }
  // One byte stands for each record address, so a child locking this byte conflicts with the
  // engine's own lock on that record.
  uint64_t RecordByte(RecordAddress address) { return RecordRegionStart(pfdt_->os, RecordLockPosition(address), 1); }
};

TEST_F(IndexedLockTest, ARecordLockedElsewhereAnswers99WithoutWaiting) {
  const RecordAddress record{3, 7};
  HoldingChild child = Holder(RecordByte(record), 1, 0);
  ASSERT_EQ(child.result(), 'y');
  RecordLockRequest request;
  request.mode = 1;
  request.noWait = true;
  RecordAddress found;
  auto step = [&](RecordAddress* out) {
    *out = record;
    return FapStatus{0};
  };
  EXPECT_EQ(LocateRecordForRead(step, request, &found), kStatusRecordLocked);
  // A refused request must leave no record lock counted for the connector.
  EXPECT_EQ(CurrentLfdt()->lockCount, 0u);
  EXPECT_EQ(FreeFileAfterRead(), 0u);
  EXPECT_FALSE(pfdt_->flags & kPfReadLockHeld);

  // Another record of the same file is free, and its lock is kept as the current record's.
  const RecordAddress other{3, 8};
  auto stepOther = [&](RecordAddress* out) {
    *out = other;
    return FapStatus{0};
  };
  ASSERT_EQ(LocateRecordForRead(stepOther, request, &found), 0u);
  EXPECT_EQ(CurrentLfdt()->lockCount, 1u);
  // Mode 1 ties the lock to the current record, which is why ReleaseCurrentRecordLock alone brings
  // the count from 1 back to 0.
  EXPECT_TRUE(CurrentLfdt()->flags & kLfCurrentRecordLocked);
  EXPECT_EQ(ReleaseCurrentRecordLock(false), 0u);
  EXPECT_EQ(CurrentLfdt()->lockCount, 0u);
  IgnoreStatus(FreeFileAfterRead());
}

TEST_F(IndexedLockTest, AWaitingReadFindsTheRecordAgainAndLocksWhatItFinds) {
  const RecordAddress first{4, 1}, second{4, 2};
  // The holder lets go of record 4/1 after a short while; meanwhile "it was deleted".
  HoldingChild child(
      [&] {
        OsFileParms file;
        file.name = Path();
        file.access = kOsAccessReadWrite;
        if (OsOpenFile(&file) != 0) return 'o';
        bool locked = false;
        OsLock(&file, RecordByte(first), 1, 0, &locked, 0);
        return locked ? 'y' : 'l';
      },
      150);
  ASSERT_EQ(child.result(), 'y');
  // The first call of the step yields 4/1 and later calls yield 4/2, so finding 4/2 proves that
  // the step ran again after the wait.
  int steps = 0;
  auto step = [&](RecordAddress* out) {
    *out = steps++ == 0 ? first : second;
    return FapStatus{0};
  };
  RecordLockRequest request;
  request.mode = 2;
  RecordAddress found;
  ASSERT_EQ(LocateRecordForRead(step, request, &found), 0u);
  EXPECT_EQ(found.block, second.block);
  EXPECT_EQ(found.number, second.number);
  EXPECT_TRUE(IsRecordLockedBy(CurrentLfdt(), second));
  EXPECT_FALSE(IsRecordLockedBy(CurrentLfdt(), first));
  // Unlike mode 1, a mode 2 lock is not marked as the current record's, so the test gives it back
  // with ReleaseAllRecordLocks.
  EXPECT_FALSE(CurrentLfdt()->flags & kLfCurrentRecordLocked);
  EXPECT_EQ(ReleaseAllRecordLocks(), 0u);
  EXPECT_EQ(CurrentLfdt()->lockCount, 0u);
  IgnoreStatus(FreeFileAfterRead());
}

TEST_F(IndexedLockTest, ConnectorsOfOneProcessShareOnlyShareableLocks) {
  // Taken before the create call, which leaves the new connector current.
  IoLfdt* first = CurrentLfdt();
  ASSERT_EQ(IoLfdtCreate(0, 0, 0, 0, 0), 0u);
  IoLfdt* second = CurrentLfdt();
  const RecordAddress record{5, 1};
  auto step = [&](RecordAddress* out) {
    *out = record;
    return FapStatus{0};
  };
  RecordAddress found;
  RecordLockRequest shareable;
  shareable.mode = 3;
  SetCurrentFile(first);
  ASSERT_EQ(LocateRecordForRead(step, shareable, &found), 0u);
  IgnoreStatus(FreeFileAfterRead());
  SetCurrentFile(second);
  EXPECT_EQ(LocateRecordForRead(step, shareable, &found), 0u) << "both shareable";
  IgnoreStatus(FreeFileAfterRead());
  RecordLockRequest exclusive;
  exclusive.mode = 1;
  exclusive.noWait = true;
  // The second connector drops its own shareable lock first, so the refusal that follows can only
  // come from the lock the first one still holds.
  EXPECT_EQ(ReleaseAllRecordLocks(), 0u);
  EXPECT_EQ(LocateRecordForRead(step, exclusive, &found), kStatusRecordLocked);
  IgnoreStatus(FreeFileAfterRead());
  // The update lock of a record the connector holds shareable is refused.
  SetCurrentFile(first);
  EXPECT_EQ(LockRecordForUpdate(step, exclusive, &found), kStatusRecordLocked);
  // A refused update hands back block 0 instead of 5/1 and does not keep the modify lock.
  EXPECT_EQ(found.block, 0u);
  EXPECT_FALSE(pfdt_->flags & kPfModifyLockHeld);
}

TEST_F(IndexedLockTest, TheModifyLockExcludesReadersOfOtherProcesses) {
  ASSERT_EQ(LockFileForModify(), 0u);
  EXPECT_TRUE(FileIsLockedForUpdate());
  const uint64_t slots = pfdt_->os.lockBase + 1;
  // A reader's slot byte cannot be taken while the modify lock covers every slot.
  std::string path = Path();
  HoldingChild probe([path, slots] {
    OsFileParms file;
    file.name = path;
    file.access = kOsAccessReadWrite;
    if (OsOpenFile(&file) != 0) return 'o';
    bool locked = false;
    OsLock(&file, slots, 1, kLockShared, &locked, 0);
    return locked ? 'y' : 'n';
  });
  EXPECT_EQ(probe.result(), 'n');
  ASSERT_EQ(FreeFileAfterModify(), 0u);
  EXPECT_FALSE(CurrentIndexedPart()->kitCurrent) << "the kit is stale once the lock is gone";
  // Asks for the same byte in the same shared mode as the first probe, so the differing answer is
  // due to the released modify lock.
  HoldingChild after([path, slots] {
    OsFileParms file;
    file.name = path;
    file.access = kOsAccessReadWrite;
    if (OsOpenFile(&file) != 0) return 'o';
    bool locked = false;
    OsLock(&file, slots, 1, kLockShared, &locked, 0);
    return locked ? 'y' : 'n';
  });
  EXPECT_EQ(after.result(), 'y');
}

}  // namespace
}  // namespace zep::engine
