// The images of a logged operation written together in one gathered write: the trace and the
// file read as with one write per block, and a crash after the gathered write, before the home
// blocks are written, keeps the operation.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "engine/files/os/write_faults.h"
#include "tests/engine/files/indexed/log/atomic_pool_fixture.h"

namespace zep::engine {
namespace {

using testing::LogFileImage;
constexpr uint32_t R = LogFileImage::kFirstRing;
constexpr uint32_t H = LogFileImage::kFirstHome;
constexpr uint32_t kBlock = LogFileImage::kBlockSize;
constexpr uint8_t kOldMarker = 0xEE;  // what the home blocks hold before the update

class GatheredLogWrite : public testing::AtomicIoOnPool {
 protected:
  void TearDown() override {
    AtomicIoOnPool::TearDown();
    unsetenv("KV_IO_TRACE_OPTIONS");
  }
  // A fresh file (the fixture made again), the IODISK trace written to `trace` when given.
  void Restart(const std::string& trace) {
    AtomicIoOnPool::TearDown();
    pfdt_ = nullptr;
    if (trace.empty()) {
      unsetenv("KV_IO_TRACE_OPTIONS");
    } else {
      setenv("ZEP_REGISTRY_DIR", dir_.path().c_str(), 1);
      std::string options = "IODISK=1051;Append=N;Output=\"" + trace + "\"";  // 0x41B
      setenv("KV_IO_TRACE_OPTIONS", options.c_str(), 1);
    }
    AtomicIoOnPool::SetUp();
    Store();
  }
  // One update changing three home blocks; with `applied` under FORCE-CLOSED, applied at its end.
  void Update(bool applied) {
    ASSERT_EQ(BeginLoggedOperation(), 0u);
    for (uint32_t i = 0; i < 3; ++i) {
      uint8_t* block = nullptr;
      ASSERT_EQ(FetchBlock(H + i, &block), 0u);
      block[100] = static_cast<uint8_t>(0x50 + i);
      ASSERT_EQ(WriteBuffer(block, 0), 0u);
    }
    bool loggedNothing = true;
    ASSERT_EQ(EndLoggedOperation(applied, &loggedNothing), 0u);
    ASSERT_FALSE(loggedNothing);
    if (applied) {
      ASSERT_EQ(ApplyLoggedOperationsIfDue(false), 0u);
    }
  }
};

// Buffer addresses and time stamps differ from run to run.
std::string Normalized(const std::string& trace) {
  static const std::regex address("0x[0-9a-fA-F]{8,16}");
  static const std::regex stamp("^[0-9:.]+ ", std::regex::multiline);
  return std::regex_replace(std::regex_replace(trace, address, "0x*"), stamp, "");
}

TEST_F(GatheredLogWrite, TraceAndFileEqualThoseOfOneWritePerBlock) {
  struct Run {
    std::string trace, file;
    size_t gatheredPieces = 0;
  };
  auto run = [&](bool gathered) {
    Run result;
    const std::string trace = dir_.File(gathered ? "gathered.log" : "separate.log");
    Restart(trace);
    if (!gathered) pfdt_->flags &= ~kPfMultiBlockIo;
    StartWriteRecording();
    Update(false);
    for (const RecordedFileEvent& event : StopWriteRecording()) result.gatheredPieces += event.gathered ? 1 : 0;
    result.trace = Normalized(testing::ReadFileBytes(trace));
    result.file = testing::ReadFileBytes(dir_.File("raw.ix"));
    return result;
  };
  const Run gathered = run(true);
  const Run separate = run(false);
  // The three images and block 0's image, in ring blocks R .. R + 3.
  EXPECT_EQ(gathered.gatheredPieces, 4u);
  EXPECT_EQ(separate.gatheredPieces, 0u);
  ASSERT_NE(gathered.trace.find("OsDskWrite(Position=" + std::to_string((R + 3) * kBlock) + ", Length=512)"),
            std::string::npos)
      << gathered.trace;
  EXPECT_EQ(gathered.trace, separate.trace);
  EXPECT_TRUE(gathered.file == separate.file) << "the files differ";
}

TEST_F(GatheredLogWrite, ACrashAfterTheGatheredImagesBeforeTheHomeBlocksKeepsTheOperation) {
  // Where each write of the update goes, from a run that is not cut.
  Restart("");
  StartWriteRecording();
  Update(true);
  std::vector<RecordedFileEvent> events = StopWriteRecording();
  std::vector<RecordedFileEvent> writes;
  for (RecordedFileEvent& event : events)
    if (!event.barrier) writes.push_back(std::move(event));
  auto indexOf = [&](auto&& wanted) {
    for (size_t i = 0; i < writes.size(); ++i)
      if (wanted(writes[i])) return static_cast<uint64_t>(i + 1);
    return uint64_t{0};
  };
  const uint64_t firstPiece = indexOf([](const RecordedFileEvent& e) { return e.gathered; });
  const uint64_t map = indexOf(
      [](const RecordedFileEvent& e) { return !e.gathered && e.offset == uint64_t{LogFileImage::kFirstMap} * kBlock; });
  const uint64_t firstHome = indexOf([](const RecordedFileEvent& e) { return e.offset == uint64_t{H} * kBlock; });
  ASSERT_NE(firstPiece, 0u);
  ASSERT_GT(map, firstPiece + 3);
  ASSERT_GT(firstHome, map);

  struct Case {
    const char* what;
    uint64_t killAt;
    WriteFaultMode mode;
    bool kept;
  };
  const Case cases[] = {
      {"second image not written", firstPiece + 1, WriteFaultMode::kBeforeWrite, false},
      {"block 0's image torn", firstPiece + 3, WriteFaultMode::kTornWrite, false},
      {"map not written", map, WriteFaultMode::kBeforeWrite, true},
      {"first home block not written", firstHome, WriteFaultMode::kBeforeWrite, true},
      {"first home block torn", firstHome, WriteFaultMode::kTornWrite, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Restart("");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ArmWriteFault(c.killAt, c.mode);
      Update(true);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the update was not cut";
    const std::string left = testing::ReadFileBytes(dir_.File("raw.ix"));
    // The next opener: the same file as the cut update left it.
    Restart("");
    testing::WriteFileBytes(dir_.File("raw.ix"), left);
    DiscardPfdtBuffers();
    CurrentIndexedPart()->kitCurrent = false;
    ASSERT_EQ(RecoverLoggedOperations(true), 0u);
    // What the log kept is applied, so that the home blocks show it.
    Kit().logState = kLogChangesPartiallyApplied;
    ASSERT_EQ(CompleteLoggedOperations(), 0u);
    for (uint32_t i = 0; i < 3; ++i) ExpectHome(H + i, c.kept ? static_cast<uint8_t>(0x50 + i) : kOldMarker);
  }
}

}  // namespace
}  // namespace zep::engine
