// The lock table beside the kernel's open-file-description locks: the same answers for the same
// requests (the kernel is the oracle), the road each descriptor takes when processes preferring
// either road share a file, the ranges of ended processes, and the segment's life.
#include "engine/files/os/lock_table/lock_table.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "engine/files/os/byte_range_lock.h"
#include "engine/files/os/file_settings.h"
#include "tests/support/file_test_support.h"
#include "tests/support/processes_together.h"

namespace zep::engine {
namespace {

using testing::HoldingChild;
using testing::ScratchDirectory;
using testing::WriteFileBytes;

struct Request {
  uint64_t offset;
  uint64_t length;
  bool shared;
};

struct ConflictCase {
  const char* what;
  Request first;   // held by one descriptor
  Request second;  // asked by another
};

const ConflictCase kConflictCases[] = {
    {"disjoint", {100, 10, false}, {200, 10, false}},
    {"adjacent after", {100, 10, false}, {110, 5, false}},
    {"adjacent before", {100, 10, false}, {90, 10, false}},
    {"last byte shared", {100, 10, false}, {109, 1, false}},
    {"inside", {100, 10, false}, {103, 2, false}},
    {"around", {100, 10, false}, {50, 100, false}},
    {"shared with shared", {100, 10, true}, {105, 10, true}},
    {"exclusive over shared", {100, 10, true}, {105, 10, false}},
    {"shared over exclusive", {100, 10, false}, {105, 10, true}},
    {"far in the lock space", {kDefaultLargerFileLockLimit, 1, false}, {kDefaultLargerFileLockLimit, 1, true}},
};

class LockTableTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteFileBytes(path_, "lock table"); }
  void TearDown() override { SetOfdLocksForced(false); }

  OsFileParms Open(uint8_t access = kOsAccessReadWrite) {
    OsFileParms file;
    file.name = path_;
    file.access = access;
    EXPECT_EQ(OsOpenFile(&file), 0u);
    return file;
  }
  // The answers of one case on the road this process prefers: the second request's lock, then
  // (the first released) its test-only answer before and after the first is taken again.
  std::string Answers(const ConflictCase& c, LockRoad* road) {
    OsFileParms one = Open(), two = Open();
    std::string answers;
    EXPECT_EQ(OsLockRange(&one, c.first.shared ? kLockShared : 0, c.first.offset, c.first.length), 0);
    *road = one.lockRoad;
    int error = OsLockRange(&two, c.second.shared ? kLockShared : 0, c.second.offset, c.second.length);
    answers += error == 0 ? 'L' : error == EAGAIN ? 'B' : '?';
    if (error == 0) {
      EXPECT_EQ(OsUnlockRange(&two, c.second.offset, c.second.length), 0);
    }
    bool free = false;
    EXPECT_EQ(OsTestRange(&two, c.second.offset, c.second.length, c.second.shared, &free), 0);
    answers += free ? 'f' : 'h';
    EXPECT_EQ(OsUnlockRange(&one, c.first.offset, c.first.length), 0);
    EXPECT_EQ(OsTestRange(&two, c.second.offset, c.second.length, c.second.shared, &free), 0);
    answers += free ? 'f' : 'h';
    OsClose(&two);
    OsClose(&one);
    return answers;
  }
  std::string SegmentPath() const {
    struct stat st;
    if (::stat(path_.c_str(), &st) != 0) return "";
    return "/dev/shm" + LockTableSegmentName(st.st_dev, st.st_ino);
  }

  ScratchDirectory dir_{"locktable"};
  std::string path_ = dir_.File("table.dat");
};

TEST_F(LockTableTest, AnswersAsTheKernelDoes) {
  for (const ConflictCase& c : kConflictCases) {
    SCOPED_TRACE(c.what);
    LockRoad road = LockRoad::kUndecided;
    SetOfdLocksForced(true);
    std::string kernel = Answers(c, &road);
    EXPECT_EQ(road, LockRoad::kKernel);
    SetOfdLocksForced(false);
    std::string table = Answers(c, &road);
    EXPECT_EQ(road, LockRoad::kTable);
    EXPECT_EQ(table, kernel);
  }
}

// A child that opens the file on the road it prefers, locks one range and reports its road.
std::unique_ptr<HoldingChild> ChildHolding(const std::string& path, bool forced, uint64_t offset, bool shared) {
  return std::make_unique<HoldingChild>([=] {
    SetOfdLocksForced(forced);
    OsFileParms file;
    file.name = path;
    file.access = kOsAccessReadWrite;
    if (OsOpenFile(&file) != 0) return '?';
    if (OsLockRange(&file, shared ? kLockShared : 0, offset, 1) != 0) return 'F';
    return file.lockRoad == LockRoad::kTable ? 'T' : 'K';
  });
}

TEST_F(LockTableTest, TheFirstOpenerChoosesTheRoadForAll) {
  struct RoadCase {
    bool childForced, parentForced;
    char childRoad;
    LockRoad parentRoad;
  };
  const RoadCase cases[] = {
      {false, false, 'T', LockRoad::kTable},
      {false, true, 'T', LockRoad::kTable},  // forced, yet the table is in use
      {true, false, 'K', LockRoad::kKernel}, // the kernel's locks are in use
      {true, true, 'K', LockRoad::kKernel},
  };
  for (const RoadCase& c : cases) {
    SCOPED_TRACE(std::string("child forced ") + (c.childForced ? "yes" : "no") + ", parent forced " +
                 (c.parentForced ? "yes" : "no"));
    auto child = ChildHolding(path_, c.childForced, 40, false);
    ASSERT_EQ(child->result(), c.childRoad);
    SetOfdLocksForced(c.parentForced);
    OsFileParms file = Open();
    EXPECT_EQ(OsLockRange(&file, 0, 40, 1), EAGAIN);
    EXPECT_EQ(file.lockRoad, c.parentRoad);
    EXPECT_EQ(OsLockRange(&file, 0, 41, 1), 0);
    child->Release();
    EXPECT_EQ(OsLockRange(&file, 0, 40, 1), 0);
    OsClose(&file);
  }
}

TEST_F(LockTableTest, AnEndedProcessLeavesNothingHeld) {
  // Killed, or ended on its own and not yet waited for (a zombie): its ranges go to the next that
  // meets them, a test as well as a lock.
  {
    auto child = ChildHolding(path_, false, 70, true);
    ASSERT_EQ(child->result(), 'T');
    OsFileParms file = Open();
    EXPECT_EQ(OsLockRange(&file, 0, 70, 1), EAGAIN);
    child->Kill();
    EXPECT_EQ(OsLockRange(&file, 0, 70, 1), 0);
    OsClose(&file);
  }
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    OsFileParms file = Open();
    char road = OsLockRange(&file, 0, 80, 4) == 0 && file.lockRoad == LockRoad::kTable ? 'T' : 'F';
    ::_exit(::write(ready[1], &road, 1) == 1 ? 0 : 1);  // ends without closing the file
  }
  char road = '?';
  ASSERT_EQ(::read(ready[0], &road, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_EQ(road, 'T');
  siginfo_t ended = {};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT), 0);  // a zombie now
  OsFileParms file = Open();
  bool free = false;
  EXPECT_EQ(OsTestRange(&file, 81, 1, true, &free), 0);
  EXPECT_TRUE(free);
  EXPECT_EQ(OsLockRange(&file, 0, 80, 4), 0);
  OsClose(&file);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

TEST_F(LockTableTest, TheLastCloseRemovesTheSegment) {
  std::string segment = SegmentPath();
  OsFileParms one = Open(), two = Open(kOsAccessRead);
  ASSERT_EQ(OsLockRange(&one, 0, 5, 1), 0);
  ASSERT_EQ(OsLockRange(&two, kLockShared, 6, 1), 0);
  EXPECT_EQ(two.lockRoad, LockRoad::kTable);
  EXPECT_EQ(::access(segment.c_str(), F_OK), 0);
  OsClose(&one);
  EXPECT_EQ(::access(segment.c_str(), F_OK), 0);
  OsClose(&two);
  EXPECT_NE(::access(segment.c_str(), F_OK), 0);
}

TEST_F(LockTableTest, ASegmentLeftByAKilledLastUserIsSweptAway) {
  // The killed child was the file's last user: its segment stays until a process making a new
  // segment (here for another file) looks for segments whose users have all ended. Any process
  // on this machine sweeps so, a test running beside this one too, so the segment may already
  // be gone before the sweeper starts; after it, it must be.
  std::string left = SegmentPath();
  auto child = ChildHolding(path_, false, 3, false);
  ASSERT_EQ(child->result(), 'T');
  child->Kill();
  std::string other = dir_.Write("other.dat", "another file");
  auto sweeper = ChildHolding(other, false, 3, false);
  EXPECT_EQ(sweeper->result(), 'T');
  sweeper->Release();
  EXPECT_NE(::access(left.c_str(), F_OK), 0);
  // The file opens on a table again.
  OsFileParms file = Open();
  EXPECT_EQ(OsLockRange(&file, 0, 3, 1), 0);
  EXPECT_EQ(file.lockRoad, LockRoad::kTable);
  OsClose(&file);
}

TEST_F(LockTableTest, AWriteOnlyDescriptorTakesItsPlaceOnTheTable) {
  // Its marker is held by a descriptor for reading of its own, closed with it.
  OsFileParms writer = Open(kOsAccessWrite), other = Open();
  ASSERT_EQ(OsLockRange(&writer, 0, 8, 2), 0);
  EXPECT_EQ(writer.lockRoad, LockRoad::kTable);
  EXPECT_GE(writer.lockTable.markerFd, 0);
  EXPECT_EQ(OsLockRange(&other, 0, 9, 1), EAGAIN);
  OsClose(&writer);
  EXPECT_EQ(OsLockRange(&other, 0, 9, 1), 0);
  OsClose(&other);
}

}  // namespace
}  // namespace zep::engine
