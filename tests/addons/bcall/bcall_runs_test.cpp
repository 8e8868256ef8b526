// CALL "C$BCALL" from programs: the record manager's operations with their statuses and data
// lengths as the program receives them, the trace of KV_C$BCALL_TRACE, and a data-buffer
// length beyond the data buffer refused before any call.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/web/scratch_directory.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using zep::web::testing::ReadFile;
using zep::web::testing::ScratchDirectory;

// The add-on directory below the engine's (build/bin): where the build puts libc$bcall.so.
constexpr char kSubdirectory[] = "KV_LIBRARY_SUBDIR=../addons/KVAUTOLD";

zep::test::ProgramResult RunIn(const ScratchDirectory& dir, const char* program, const std::string& trace) {
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  std::vector<std::string> env = {kSubdirectory, std::string("RUNPATH=") + ZEP_BCALL_PROGRAMS};
  if (!trace.empty()) env.push_back("KV_C$BCALL_TRACE=" + trace);
  zep::test::ProgramResult r = zep::test::RunProgram({zep::test::BinDir() + "/zeprun", program}, env);
  fs::current_path(previous);
  return r;
}

// Operation, status, data length returned and the data buffer's first 16 bytes: Create 0,
// Open 0, two inserts 0 and a third with a duplicate key 5, Get First and Get Next in key
// order, Get Next at the end 9, Get Equal of a missing key 4, Stat (its 32 bytes are the
// specification given to Create), Close 0.
const std::vector<std::string> kLines = {
    "14  0 32",
    " 0  0  0",
    " 2  0 16 K002BRAVO",
    " 2  0 16 K001ALPHA",
    " 2  5 16 K002AGAIN",
    "12  0 16 K001ALPHA",
    " 6  0 16 K002BRAVO",
    " 6  9 32",
    " 5  4 32",
    "15  0 32",
    "STAT GIVES THE SPECIFICATION",
    " 1  0 32",
};

TEST(BcallRunTest, AProgramCallsTheRecordManagerAndTheLogTracesIt) {
  ScratchDirectory dir;
  const zep::test::ProgramResult r = RunIn(dir, "BCALL", "2");
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(zep::test::DisplayedLines(r.out), ElementsAreArray(kLines)) << r.err;
  EXPECT_THAT(r.err, Not(HasSubstr("C$BCALL Issue Operation")));
  const std::vector<int> ops = {14, 0, 2, 2, 2, 12, 6, 6, 5, 15, 1};
  const std::vector<int> statuses = {0, 0, 0, 0, 5, 0, 0, 9, 4, 0, 0};
  std::string log = "----------\n";
  for (size_t i = 0; i < ops.size(); ++i) {
    log += "Btrieve Opcode = " + std::to_string(ops[i]) + ", Btrieve Status = " + std::to_string(statuses[i]) + "\n";
  }
  EXPECT_EQ(ReadFile(dir.File("c$bcall.log")), log);
}

// "3": a box before and after each call (answered OK here) as well as the log; "0": neither.
TEST(BcallRunTest, TheTraceVariableAsksForBoxesAndTheLog) {
  struct Case {
    const char* value;
    bool boxes;
    bool log;
  } cases[] = {{"3", true, true}, {"1", true, false}, {"0", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ScratchDirectory dir;
    const zep::test::ProgramResult r = RunIn(dir, "BCALL", c.value);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_THAT(zep::test::DisplayedLines(r.out), ElementsAreArray(kLines));
    const bool issue = r.err.find("\"C$BCALL Issue Operation\"  containing \"Btrieve Opcode = 14  Called at") !=
                       std::string::npos;
    const bool status = r.err.find("\"C$BCALL Operation Status\"  containing \"Btrieve Opcode = 2 Btrieve Status = 5  "
                                   "Called at") != std::string::npos;
    EXPECT_EQ(issue, c.boxes) << r.err;
    EXPECT_EQ(status, c.boxes) << r.err;
    EXPECT_EQ(fs::exists(dir.File("c$bcall.log")), c.log);
  }
}

// A data-buffer length of 4,000 for a data buffer of 8 bytes is refused with the routine's
// buffer-length error before the record manager is called, and the run does not go on.
TEST(BcallRunTest, ALengthBeyondTheDataBufferIsRefused) {
  ScratchDirectory dir;
  const zep::test::ProgramResult r = RunIn(dir, "BCBAD", "2");
  EXPECT_NE(r.exit_status, 0);
  EXPECT_THAT(zep::test::DisplayedLines(r.out), ElementsAreArray({"BEFORE"}));
  EXPECT_THAT(r.err, HasSubstr("\"KV/COBOL: C$BCALL\"  containing \"Buffer-length argument value error.  Called at"));
  EXPECT_FALSE(fs::exists(dir.File("c$bcall.log")));
}

}  // namespace
