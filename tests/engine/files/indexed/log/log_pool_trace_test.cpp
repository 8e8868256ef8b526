// The block pool's trace of the log's redirection: a block assigned its log block ahead (block 0
// of the KIT) and the images turned back into their home blocks when the log is applied.
#include <cstdlib>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "tests/engine/files/indexed/log/atomic_pool_fixture.h"

namespace zep::engine {
namespace {

using testing::LogFileImage;
constexpr uint32_t R = LogFileImage::kFirstRing;
constexpr uint32_t H = LogFileImage::kFirstHome;

class LogPoolTrace : public testing::AtomicIoOnPool {
 protected:
  void SetUp() override {
    // The pool opens its trace when it is created, in the fixture's set-up.
    setenv("ZEP_REGISTRY_DIR", dir_.path().c_str(), 1);
    trace_ = dir_.File("iodisk.log");
    std::string options = "IODISK=3;Append=N;Output=\"" + trace_ + "\"";
    setenv("KV_IO_TRACE_OPTIONS", options.c_str(), 1);
    AtomicIoOnPool::SetUp();
  }
  void TearDown() override {
    AtomicIoOnPool::TearDown();
    unsetenv("KV_IO_TRACE_OPTIONS");
  }
  // The trace so far (every line is flushed as it is written).
  std::string Trace() { return testing::ReadFileBytes(trace_); }
  std::string trace_;
};

// The log blocks converted to home blocks, as "log>home" in the order of the trace.
std::string ConvertedBlocks(const std::string& trace) {
  const std::regex converted(
      ">ConvertLogBlockToOriginal\\([^\\n]*\\)\\n"
      " ?ConvertLogBlockToOriginal: Block# Before= ?(\\d+), After= ?(\\d+)\\n"
      "<ConvertLogBlockToOriginal -> 0\\.\\n");
  std::string pairs;
  for (auto it = std::sregex_iterator(trace.begin(), trace.end(), converted); it != std::sregex_iterator(); ++it)
    pairs += (*it)[1].str() + ">" + (*it)[2].str() + " ";
  return pairs;
}

// Images: 12 at 4, 13 at 5, the KIB at 6, 14 at 7, the KIB at 8. The newest KIB image wins; a
// batch goes out in home-block order. At the end of an update the KIT is written in full next,
// so the KIB's image is left to that write.
TEST_F(LogPoolTrace, ApplyingTheLogConvertsEachImageToItsHomeBlock) {
  LogTwoOperations(true);
  ASSERT_EQ(RecoverLoggedOperations(true), 0u);
  Kit().logState = kLogChangesPartiallyApplied;
  ASSERT_EQ(CompleteLoggedOperations(), 0u);
  EXPECT_EQ(ConvertedBlocks(Trace()), "8>0 4>12 5>13 7>14 ") << Trace();
}

TEST_F(LogPoolTrace, AtTheEndOfAnUpdateTheKitSupersedesItsImage) {
  LogTwoOperations(true);
  ASSERT_EQ(RecoverLoggedOperations(true), 0u);
  Kit().logState = kLogChangesPartiallyApplied;
  ASSERT_EQ(ApplyLoggedOperationsIfDue(false), 0u);
  EXPECT_EQ(ConvertedBlocks(Trace()), "4>12 5>13 7>14 ") << Trace();
}

TEST_F(LogPoolTrace, TheKitImageIsAssignedAheadAndWrittenWhereItWasAssigned) {
  Store();
  ASSERT_EQ(BeginLoggedOperation(), 0u);
  uint8_t* block = nullptr;
  ASSERT_EQ(FetchBlock(H, &block), 0u);
  block[100] = 0x42;
  ASSERT_EQ(WriteBuffer(block, 0), 0u);
  bool loggedNothing = true;
  ASSERT_EQ(EndLoggedOperation(false, &loggedNothing), 0u);
  ASSERT_FALSE(loggedNothing);
  const std::string trace = Trace();
  // Block 12 takes ring block 4 at its write; block 0 takes ring block 5 ahead, and its write
  // then only carries the end-of-operation flag over.
  EXPECT_NE(trace.find("AssignLogBlockToBuffer: Block# Before=12, After=4\n"), std::string::npos) << trace;
  size_t ahead = trace.find("AssignLogBlockToBuffer: Block# Before=0, After=5\n");
  size_t written = trace.find("AssignLogBlockToBuffer: Block#=5: BUFFER_INITIALIZED set\n");
  ASSERT_NE(ahead, std::string::npos) << trace;
  ASSERT_NE(written, std::string::npos) << trace;
  EXPECT_LT(ahead, written);
  EXPECT_EQ(trace.find("AssignLogBlockToBuffer: Block# Before=0", ahead + 1), std::string::npos)
      << "no second look-up of block 0";
  const std::string file = testing::ReadFileBytes(dir_.File("raw.ix"));
  EXPECT_EQ(static_cast<uint8_t>(file[(R + 1) * 512 + 1]), 0x61)
      << "block 0's image: type 1, image, last of its operation";
}

}  // namespace
}  // namespace zep::engine
