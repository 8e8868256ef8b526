// Programs whose indexed files go through the Btrieve adapter to the record manager, run by
// zeprun as a user runs them: the lines they show, the files they leave, and what two programs
// see of each other's record locks.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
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

constexpr char kAdapter[] = "EXTERNAL-ACCESS-METHOD NAME=KVBTRV32 CREATE-FILES=YES\n";

std::string RunPath() { return std::string("RUNPATH=") + ZEP_BTRIEVE_PROGRAMS + ":" + ZEP_FILE_PROGRAMS; }

// Runs a program in the directory, with the configuration file's text when it is not empty.
zep::test::ProgramResult RunIn(const ScratchDirectory& dir, const std::string& program, const std::string& config = "",
                             const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv = {zep::test::BinDir() + "/zeprun", program};
  if (!config.empty()) argv.push_back("C=" + dir.Write("run.cfg", config));
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  std::vector<std::string> environment = env;
  environment.push_back(RunPath());
  zep::test::ProgramResult result = zep::test::RunProgram(argv, environment);
  fs::current_path(previous);
  return result;
}

bool IsRecordManagerFile(const std::string& path) { return ReadFile(path).rfind("SQLite format 3", 0) == 0; }

// The engine's indexed-file program shows the same lines with its file kept by the record
// manager as on the engine's own indexed file: writes with a refused duplicate prime key, reads
// by either key, STARTs along both keys with READ NEXT to the end, REWRITE and DELETE by key.
TEST(BtrieveRunTest, TheIndexedProgramGivesTheSameLinesThroughTheAdapter) {
  ScratchDirectory local, through;
  const zep::test::ProgramResult expected = RunIn(local, "INDEXED");
  const zep::test::ProgramResult actual = RunIn(through, "INDEXED", kAdapter);
  ASSERT_EQ(expected.exit_status, 0) << expected.err;
  EXPECT_EQ(actual.exit_status, 0) << actual.err;
  EXPECT_EQ(zep::test::DisplayedLines(actual.out), zep::test::DisplayedLines(expected.out)) << actual.err;
  EXPECT_TRUE(IsRecordManagerFile(through.File("ITEMS.IDX")));
  EXPECT_FALSE(IsRecordManagerFile(local.File("ITEMS.IDX")));
}

// Reading along a key with duplicates (A, B, B, C), backwards from the end, after a REWRITE
// that moves a record to another value, and the order checks of sequential access.
TEST(BtrieveRunTest, DuplicatesPositionsAndSequenceChecks) {
  // What each statement answers: info 02 when the record read is followed (in key order) by
  // another of the same value; 21 for a sequential WRITE below the last prime key and for a
  // REWRITE whose prime key is not the one read; 10 at the end.
  const std::vector<std::string> through = {
      "WRITE   00 K002BTWO",
      "WRITE   00 K004CFOUR",
      "WRITE   00 K001AONE",
      "WRITE   02 K003BTHREE",
      "START>=B00",
      "NEXT    02 K002BTWO",
      "NEXT    00 K003BTHREE",
      "NEXT    00 K004CFOUR",
      "NEXT    10",
      "START<B 00",
      "NEXT    00 K001AONE",
      "START-LA00",
      "PREVIOUS00 K004CFOUR",
      "PREVIOUS00 K003BTHREE",
      "PREVIOUS02 K002BTWO",
      "READ    00 K003BTHREE",
      "REWRITE 02",
      "START=A 00",
      "NEXT    02 K001AONE",
      "NEXT    00 K003ATHREE",
      "NEXT    00 K002BTWO",
      "SEQ-WR  00",
      "SEQ-WR  21",
      "SEQ-WR  00",
      "NEXT    00 K010ATEN",
      "REWR-KEY21",
      "NEXT    00 K020ATWENT",
      "DELETE  00",
      "NEXT    10",
  };
  ScratchDirectory dir;
  const zep::test::ProgramResult run = RunIn(dir, "DUPS", kAdapter);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_THAT(zep::test::DisplayedLines(run.out), ElementsAreArray(through)) << run.err;
  EXPECT_TRUE(IsRecordManagerFile(dir.File("DUPS.DAT")));
  EXPECT_TRUE(IsRecordManagerFile(dir.File("SEQ.DAT")));

  // The engine's own indexed files agree, except that READ PREVIOUS announces the duplicate
  // that follows in its own direction of reading.
  std::vector<std::string> local = through;
  local[13] = "PREVIOUS02 K003BTHREE";
  local[14] = "PREVIOUS00 K002BTWO";
  ScratchDirectory own;
  const zep::test::ProgramResult ownRun = RunIn(own, "DUPS");
  EXPECT_THAT(zep::test::DisplayedLines(ownRun.out), ElementsAreArray(local)) << ownRun.err;
}

// A program run with pipes to talk to it: lines are read as it writes them.
class Conversation {
 public:
  Conversation(const std::vector<std::string>& argv, const std::string& directory, const std::vector<std::string>& env) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      if (chdir(directory.c_str()) != 0) _exit(126);
      for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~Conversation() {
    if (input_ >= 0) close(input_);
    if (output_ >= 0) close(output_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The next line it shows ("" when it ended first). The wait is bounded only so that a broken
  // build does not hang the suite.
  std::string ReadLine() {
    std::string line;
    for (;;) {
      const size_t end = buffered_.find('\n');
      if (end != std::string::npos) {
        line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        line.erase(line.find_last_not_of(' ') + 1);
        return line;
      }
      pollfd p = {output_, POLLIN, 0};
      if (poll(&p, 1, 120000) <= 0) return "";
      char chunk[256];
      const ssize_t n = read(output_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buffered_.append(chunk, static_cast<size_t>(n));
    }
  }
  void Send(const std::string& text) { [[maybe_unused]] ssize_t n = write(input_, text.data(), text.size()); }
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffered_;
};

// One program reads K001 for update and keeps it locked while it waits; another program then
// meets that lock (99 at once, its USE procedure applies) on READ and DELETE, but reads K002.
// Once the first program reads K002, K001 is free and K002 is locked in its place.
TEST(BtrieveRunTest, RecordLocksHoldBetweenTwoPrograms) {
  ScratchDirectory dir;
  const std::string config = dir.Write("run.cfg", kAdapter);
  Conversation holder({zep::test::BinDir() + "/zeprun", "LOCKHOLD", "C=" + config}, dir.path(), {RunPath()});
  ASSERT_EQ(holder.ReadLine(), "READ    00 K001ONE");
  ASSERT_EQ(holder.ReadLine(), "HELD");

  const zep::test::ProgramResult first = RunIn(dir, "LOCKTRY", kAdapter);
  EXPECT_EQ(first.exit_status, 0) << first.err;
  EXPECT_THAT(zep::test::DisplayedLines(first.out),
              ElementsAreArray({"USE     99", "READ    99 K001", "READ    00 K002TWO", "USE     99", "DELETE  99"}))
      << first.err;

  holder.Send("\n");
  ASSERT_EQ(holder.ReadLine(), "READ    00 K002TWO");
  ASSERT_EQ(holder.ReadLine(), "MOVED");
  const zep::test::ProgramResult second = RunIn(dir, "LOCKTRY", kAdapter);
  EXPECT_EQ(second.exit_status, 0) << second.err;
  EXPECT_THAT(zep::test::DisplayedLines(second.out),
              ElementsAreArray({"READ    00 K001ONE", "USE     99", "READ    99 K002", "DELETE  00"}))
      << second.err;
  holder.Send("\n");
  EXPECT_EQ(holder.Wait(), 0);
}

// The bytes dumped on the data line of the first Create call of a trace.
size_t CreateDumpBytes(const std::string& trace) {
  const size_t request = trace.find("(Create), DataLen=48,");
  if (request == std::string::npos) return 0;
  const size_t start = trace.find("Data:", request);
  const size_t end = trace.find('\n', start);
  size_t bytes = 0;
  for (size_t at = start + 5; at + 3 <= end && trace[at] == ' ' && std::isxdigit(static_cast<unsigned char>(trace[at + 1]));
       at += 3) {
    ++bytes;
  }
  return bytes;
}

// The options string's trace file: each request's begin and end, every record-manager call
// with its answer and the dumps of its buffers, the release; T:*+ appends and dumps 64 bytes
// per line, and a value given without ':' or '=' (/MR) is not an option.
TEST(BtrieveRunTest, TheTraceFileShowsRequestsAndCalls) {
  ScratchDirectory dir;
  const std::string config = "EXTERNAL-ACCESS-METHOD NAME=KVBTRV32 OPTIONS='T=trace.txt' CREATE-FILES=YES\n";
  ASSERT_EQ(RunIn(dir, "INDEXED", config).exit_status, 0);
  const std::string trace = ReadFile(dir.File("trace.txt"));
  EXPECT_EQ(trace.rfind("Trace Initialized\n", 0), 0u) << trace.substr(0, 200);
  for (const char* line : {"Begin open, Flags=0x", " UFN=" /* the name the program gave */, "End open, Code=0\n",
                           "  BTRV Req: OpCode=14 (Create), DataLen=", "  BTRV Req: OpCode=2 (Insert), DataLen=16",
                           "  BTRV Rsp: Status=5, DataLen=16\n", "      Data: 4B 30 30 33 52 45 44",
                           "End write random, Code=22\n", "End read random, Code=23\n", "End close, Code=0\n",
                           "Release session, trace terminated\n"}) {
    EXPECT_THAT(trace, HasSubstr(line));
  }
  const std::string wide = "EXTERNAL-ACCESS-METHOD NAME=KVBTRV32 OPTIONS='/MR T:*+trace.txt' CREATE-FILES=YES\n";
  ASSERT_EQ(RunIn(dir, "INDEXED", wide).exit_status, 0);
  const std::string appended = ReadFile(dir.File("trace.txt"));
  ASSERT_GT(appended.size(), trace.size());
  EXPECT_EQ(appended.compare(0, trace.size(), trace), 0);
  const std::string second = appended.substr(trace.size());
  EXPECT_EQ(second.rfind("\n\nTrace Initialized\n", 0), 0u);
  // The 48-byte create specification: 16 bytes on the dump line, all 48 in the wide trace.
  EXPECT_EQ(CreateDumpBytes(trace), 16u);
  EXPECT_EQ(CreateDumpBytes(second), 48u);
  // /MR is no option: the files open in the normal mode.
  EXPECT_THAT(second, HasSubstr("OpCode=0 (Open), DataLen=1, KeyLen="));
  EXPECT_THAT(second, Not(HasSubstr("(Open), DataLen=1, KeyLen=0, KeyNum=-2")));
}

}  // namespace
