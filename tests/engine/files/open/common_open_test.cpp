/*
 * Tests the open and close steps that lie below a file organisation, from the mode and rights
 * worked out of the open flags to sharing between connectors and processes. The fixture's Open
 * puts a request in its buffer, parses it, opens or joins the physical file and then adds a
 * logical connector; Close undoes this in the opposite order. Connectors of one process hang on a
 * shared chain of physical files, so a test has to close what it opened. Forked children stand for
 * other processes and hold the file for as long as their object lives.
 */
#include "engine/files/open/common_open.h"

#include <unistd.h>

#include "engine/files/os/byte_range_lock.h"
#include "engine/files/os/file_settings.h"
#include "engine/files/protocol/fap_message.h"
#include "tests/support/file_test_support.h"
#include "tests/support/open_modes.h"

namespace zep::engine {
namespace {

using testing::HoldingChild;
using testing::ReadFileBytes;
using testing::ScratchDirectory;
using testing::WriteFileBytes;

constexpr uint32_t kInput = testing::OpenModes::kSeqInput;
constexpr uint32_t kInputWithLock = kInput | kOpnWithLock;
constexpr uint32_t kInputOutputWithLock = 0x5C00 | kOpnMustExist | kOpnWithLock;
constexpr uint32_t kInputOutput = 0x5C00 | kOpnMustExist;
constexpr uint32_t kOutput = testing::OpenModes::kSeqOutput;
constexpr uint8_t kRelative = 4;  // an organisation that needs update access and disk files

// Opens through the common layer as an organisation's OPEN does: the request is the current
// message; the new connector stays current.
class CommonOpenTest : public ::testing::Test {
 protected:
  // Returns 0 with the new connector as CurrentLfdt(), or the status of the step that failed. The
  // flags are stored in result before the status is looked at, so a caller gets them for a failed
  // open too.
  FapStatus Open(const std::string& name, uint32_t opnFlg, uint64_t lockLimit = kDefaultFileLockLimit,
                 uint32_t* result = nullptr) {
    // OpenFileCommon is not handed the file name as an argument; it has to be in the parsed
    // message before the call.
    FapBeginRequest(buffer_, sizeof(buffer_));
    FapPutIntField(FapField::Func, FapFunc::Open);
    FapPutField(FapField::File, static_cast<uint32_t>(name.size()), name.data());
    EXPECT_TRUE(FapParseMessage(buffer_, kFapRequestType, sizeof(buffer_)));
    std::string complete;
    uint32_t flags = 0;
    FapStatus status = OpenFileCommon(&complete, kRelative, 0, opnFlg, 80, false, &flags, lockLimit);
    if (result) *result = flags;
    if (status) return status;
    status = CreateLogicalDescriptor(opnFlg, 0, 80, 0, 0);
    // The physical file is already open or joined here. Without the undo, a failed connector would
    // leave it behind with no one to close it; flags tells which steps were taken.
    if (status) UndoOpen(flags);
    return status;
  }
  FapStatus Close(IoLfdt* lfdt, uint32_t flags = 0) {
    // The two calls below take no descriptor and work on the current file, so it is set first. The
    // connector is freed before the physical close, which then has only the remaining connectors
    // to consider.
    SetCurrentFile(lfdt);
    IoLfdtFree();
    return ClosePhysicalFile(flags);
  }
  // A child process opens the file as a process of its own: the descriptors it inherited are
  // dropped without touching their locks, which belong to this process.
  std::unique_ptr<HoldingChild> ChildOpening(const std::string& name, uint32_t opnFlg) {
    return std::make_unique<HoldingChild>([=, this] {
      // IoPfdtFree must take the entry off the chain each round, since the loop asks for the first
      // one again until none is left.
      while (IoPfdt* inherited = FirstPfdt()) {
        ::close(inherited->os.fd);
        SetCurrentPfdt(inherited);
        IoPfdtFree();
      }
      // O for opened, F for refused; the test reads the letter through result().
      return Open(name, opnFlg) == 0 ? 'O' : 'F';
    });
  }

  ScratchDirectory dir_;
  uint8_t buffer_[1024];
};

// In the expected modes the low digit is 0 for reading, 1 for writing and 2 for both. WITH LOCK
// changes the high digit: input goes from 0x40 to 0x20, input-output from 0x42 to 0x12. Plain
// output is 0x11 without asking for a lock.
TEST_F(CommonOpenTest, OpenModesAndRights) {
  struct Case {
    uint32_t opnFlg;
    uint8_t mode;
    uint32_t rights;
  } cases[] = {
      {kInput, 0x40, kLfRead | kLfSequential},
      {kInputWithLock, 0x20, kLfRead | kLfSequential | kLfWithLock},
      {kInputOutput, 0x42, kLfRead | kLfRewrite | kLfDelete | kLfSequential},
      {kInputOutputWithLock, 0x12, kLfRead | kLfRewrite | kLfDelete | kLfSequential | kLfWithLock},
      {kOutput, 0x11, kLfWrite | kLfSequential},
      {0xC980, 0x20, kLfRead | kLfSequential | kLfRandom | kLfWithLock},
      {0x0100, 0x42, kLfUpdateRights | kLfRead | kLfSequential | kLfRandom},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OpenModeOf(c.opnFlg), c.mode) << std::hex << c.opnFlg;
    EXPECT_EQ(LogicalRightsOf(c.opnFlg, c.mode), c.rights) << std::hex << c.opnFlg;
  }
  // The rights follow the mode really obtained as well as the flags: the same request loses
  // rewrite and delete when the mode is 0x40 and not 0x42.
  EXPECT_EQ(LogicalRightsOf(kInputOutput, 0x40), kLfRead | kLfSequential);  // a file opened read-only
}

TEST_F(CommonOpenTest, ConnectorsOfTheRunUnitShareOnePhysicalFile) {
  WriteFileBytes(dir_.File("join.dat"), "x");
  ASSERT_EQ(Open(dir_.File("join.dat"), kInput), 0u);
  IoLfdt* first = CurrentLfdt();
  // The same name in capitals must find join.dat and join the physical file that is already open.
  ASSERT_EQ(Open(dir_.path() + "/JOIN.DAT", kInput), 0u);
  IoLfdt* second = CurrentLfdt();
  EXPECT_EQ(first->pfdt, second->pfdt);
  IoPfdt* pfdt = first->pfdt;
  EXPECT_EQ(HeldShareCode(pfdt->os), kShareCodeUpdater);  // relative files open for update
  // Four refusals while two plain connectors are open. Output alone has its own status, but output
  // WITH LOCK answers the sharing conflict, so that check takes precedence.
  EXPECT_EQ(Open(dir_.File("join.dat"), kInputOutputWithLock), kStatusSharingConflict);
  EXPECT_EQ(Open(dir_.File("join.dat"), kOutput), kStatusOutputOfOpenFile);
  EXPECT_EQ(Open(dir_.File("join.dat"), kOutput | kOpnWithLock), kStatusSharingConflict);
  EXPECT_EQ(Open(dir_.File("join.dat"), kInput | kOpnCreate), kStatusCreateExisting);
  EXPECT_EQ(Close(second), 0u);
  // The physical file lives until its last connector closes. The empty chain at the end also shows
  // that none of the refused opens left anything behind.
  EXPECT_EQ(FirstPfdt(), pfdt);
  EXPECT_EQ(Close(first), 0u);
  EXPECT_EQ(FirstPfdt(), nullptr);
}

TEST_F(CommonOpenTest, ClosingOneConnectorMovesTheSlotToTheRemainingMode) {
  WriteFileBytes(dir_.File("move.dat"), "x");
  ASSERT_EQ(Open(dir_.File("move.dat"), kInputWithLock), 0u);
  IoLfdt* reader = CurrentLfdt();
  ASSERT_EQ(Open(dir_.File("move.dat"), kInputWithLock), 0u);
  IoLfdt* other = CurrentLfdt();
  IoPfdt* pfdt = reader->pfdt;
  // The same flags without WITH LOCK took the updater code in the test before; WITH LOCK on input
  // makes it readers-only.
  EXPECT_EQ(HeldShareCode(pfdt->os), kShareCodeReadersOnly);
  EXPECT_TRUE(pfdt->flags & kPfFileAssignedExclusive);
  ASSERT_EQ(Open(dir_.File("move.dat"), kInput), 0u);
  IoLfdt* plain = CurrentLfdt();
  {
    auto child = ChildOpening(dir_.File("move.dat"), kInput);
    EXPECT_EQ(child->result(), 'F');  // an updater elsewhere is kept out while readers-only holds
  }
  // The plain connector stays open through both closes, so pfdt remains valid and its slot is
  // changed, not given up.
  ASSERT_EQ(Close(other), 0u);
  ASSERT_EQ(Close(reader), 0u);
  // Only a connector without WITH LOCK remains: the file is shared again.
  EXPECT_EQ(HeldShareCode(pfdt->os), kShareCodeReader);
  EXPECT_FALSE(pfdt->flags & kPfFileAssignedExclusive);
  {
    // The very open that was refused above now succeeds, so the weaker slot is visible to other
    // processes.
    auto child = ChildOpening(dir_.File("move.dat"), kInput);
    EXPECT_EQ(child->result(), 'O');
  }
  EXPECT_EQ(Close(plain), 0u);
}

TEST_F(CommonOpenTest, AnotherProcessHoldingTheFile) {
  WriteFileBytes(dir_.File("other.dat"), "keep");
  {
    auto child = ChildOpening(dir_.File("other.dat"), kInputOutput);
    ASSERT_EQ(child->result(), 'O');
    EXPECT_EQ(Open(dir_.File("other.dat"), kOutput), kStatusOutputOfOpenFile);
    // An output open empties a file, so the refusal has to come before the contents are touched.
    EXPECT_EQ(ReadFileBytes(dir_.File("other.dat")), "keep");
    EXPECT_EQ(Open(dir_.File("other.dat"), kInputOutputWithLock), kStatusSharingConflict);
    ASSERT_EQ(Open(dir_.File("other.dat"), kInputOutput), 0u);
    // A file another process has open is not deleted by a close that asks for it.
    EXPECT_EQ(Close(CurrentLfdt(), kClosePhysicalDelete), kStatusSharingConflict);
    EXPECT_EQ(ReadFileBytes(dir_.File("other.dat")), "keep");
  }
  {
    auto child = ChildOpening(dir_.File("other.dat"), kInputOutputWithLock);
    ASSERT_EQ(child->result(), 'O');
    EXPECT_EQ(Open(dir_.File("other.dat"), kInput), kStatusSharingConflict);
  }
  // The child ended with its scope and its slot went with it; the same close that was refused
  // above now deletes the file.
  ASSERT_EQ(Open(dir_.File("other.dat"), kInputOutput), 0u);
  EXPECT_EQ(Close(CurrentLfdt(), kClosePhysicalDelete), 0u);
  EXPECT_NE(::access(dir_.File("other.dat").c_str(), F_OK), 0);
}

TEST_F(CommonOpenTest, AFailedOpenRemovesTheFileItCreated) {
  uint32_t result = 0;
  // A lock limit too small for the lock space makes the sharing slot fail after the create.
  EXPECT_EQ(Open(dir_.File("new.dat"), 0x6000, 100, &result), kStatusBeyondLockLimit);
  // The create had already happened when the slot failed, so the undo has to remove both the file
  // on disk and its physical descriptor.
  EXPECT_NE(::access(dir_.File("new.dat").c_str(), F_OK), 0);
  EXPECT_EQ(FirstPfdt(), nullptr);
  ASSERT_EQ(Open(dir_.File("new.dat"), 0x6000, kDefaultFileLockLimit, &result), 0u);
  // The flags record the two steps separately: the system open and the making of a physical
  // descriptor.
  EXPECT_TRUE(result & kOpenOsOpened);
  EXPECT_TRUE(result & kOpenPhysicalCreated);
  EXPECT_EQ(Close(CurrentLfdt()), 0u);
  EXPECT_EQ(Open(dir_.File("missing.dat"), kInput), kStatusMustExist);
  EXPECT_EQ(Open("Con", kInput), kStatusConsole);
}

TEST(CommonOpenStatus, AddingADetail) {
  // The detail goes into the second hex digit of the low half: 0x2094 with 3 becomes 0x2394.
  // 0x2194 already has a 1 there and answers the overflow status.
  EXPECT_EQ(AddStatusDetail(0x2094, 3), 0x2394u);
  EXPECT_EQ(AddStatusDetail(0x2194, 3), kStatusDetailOverflow);
  EXPECT_EQ(AddStatusDetail(0x00020B30, 20), 0x00110B30u);
}

}  // namespace
}  // namespace zep::engine
