// The diagnostic logs: each log's header and entry lines (times and process ids masked), the
// phase and file-operation lines, entries of several processes appended to one log at once,
// and a symbolic link in a log's place.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/diagnostic_log.h"
#include "engine/base/runtime_errors.h"
#include "engine/core/rsa.h"
#include "engine/core/run_state.h"
#include "tests/support/scratch_directory.h"

namespace zep::engine {
namespace {

namespace fs = std::filesystem;

// A regex fragment: up to 16 characters of free text, then a time in the 24-character layout of
// ctime, such as "Tue Jan  2 10:11:12 2024". A day below 10 is padded with a blank, hence [ 0-9].
const std::string kHeader = "-----  [^\\n]{0,16}  [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\\n";
const std::string kTime = "\\d\\d:\\d\\d:\\d\\d";

class DiagnosticLogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    // This mask has to cover the bits of all the logs the tests read back, since several tests
    // write without setting a mask of their own.
    SetDiagnosticLogSettings(dir_.string(), kLogAll - 1);
  }
  // Settings, operation source, error frames, run state and statement position are all
  // process-wide, so whatever a test changes here would leak into the next one.
  void TearDown() override {
    SetDiagnosticLogSettings("", 0);
    SetLogFileOperationSource(nullptr);
    TheErrorFrameStack().Clear();
    TheErrorFrameStack().SetCurrentProgram(nullptr);
    CurrentRun() = RunState{};
    TheRsa().StatementLine = 0;
    TheRsa().StatementIndex = 0;
  }
  // A log that was never created reads as an empty string, so a missing file shows up as a failed
  // match and not as a stream error.
  std::string Log(const char* name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The process id as eight upper-case hex digits with leading zeros, for example 4660 as
  // 00001234.
  static std::string Pid() {
    char text[16];
    std::snprintf(text, sizeof text, "%.8X", static_cast<unsigned>(getpid()));
    return text;
  }
  // The running program PAYROLL (source lines from 100) at line offset 5, statement 2.
  void RunningPayroll() {
    // Static because the frame stack is handed a pointer to it, which is still used after this
    // method returns.
    static ReportedProgram program;
    program.name = "PAYROLL";
    program.hasLineInfo = true;
    program.firstLine = 100;
    TheErrorFrameStack().SetCurrentProgram(&program);
    // Logs print the program's first line plus this offset, then the statement: 100 + 5 and 2 give
    // "105+2".
    TheRsa().StatementLine = 5;
    TheRsa().StatementIndex = 2;
    CurrentRun().phase = RunPhase::Running;
  }

  zep::test::ScratchDirectory scratch_{"logs"};
  fs::path dir_ = scratch_.path();
};

TEST_F(DiagnosticLogsTest, EachLogHasItsHeaderAndLineForms) {
  // The phase picks the last line of an entry: Initialising adds "during Runtime Initialization",
  // Ending adds "during Runtime Termination".
  CurrentRun().phase = RunPhase::Initialising;
  // With class 200 the printed number is class plus code, 200 + 5 = 205. The null call name
  // selects the shorter "in file, line" form without "calling".
  LogOsError(nullptr, 200, 5, "/src/engine/files/x.cpp", 3, "no room");
  // The directory part is cut at backslashes as well as at slashes, which leaves osopen.c.
  LogOsError("open", kErrorClassWindows, 2, "a\\b\\osopen.c", 9, nullptr);
  CurrentRun().phase = RunPhase::Ending;
  // Class 99 matches no known class and falls back to "Unknown OS error". An empty extra text adds
  // no line, just as a null one does.
  LogOsError("close", 99, 7, "c.cpp", 1, "");
  EXPECT_TRUE(std::regex_match(
      Log("KVOSERR.LOG"), std::regex(kHeader + kTime + " Pid=" + Pid() +
                                     " Procedure error 205: in file \"x.cpp\", line 3\n    no room\n"
                                     "    during Runtime Initialization\n" +
                                     kTime + " Pid=" + Pid() +
                                     " MS-Windows error 2:\n    calling open\\(\\) in file \"osopen.c\" at line 9\n"
                                     "    during Runtime Initialization\n" +
                                     kTime + " Pid=" + Pid() +
                                     " Unknown OS error 7:\n    calling close\\(\\) in file \"c.cpp\" at line 1\n"
                                     "    during Runtime Termination\n")))
      << Log("KVOSERR.LOG");

  RunningPayroll();
  // The log asks this callback for the current file operation. Returning true makes it print the
  // operation, file and path lines; operation 6 appears as ReadNext.
  SetLogFileOperationSource([](LoggedFileOperation* op) {
    op->operation = 6;
    op->fileName = "CUSTFILE";
    op->pathName = "/data/cust.dat";
    return true;
  });
  // The error bytes are printed as hex digits, low byte first: 0x98 and 0x01 become "98,01". The
  // code itself is returned unchanged, so a caller can log and return in one step.
  EXPECT_EQ(LogError98(0x0198, "/src/ioindex.cpp", 7, "bad key"), 0x0198u);
  // Here the second figure comes from the upper half of the code: 0x0002 and 0x30 print as
  // "30,02".
  LogError98(0x00020030, "iodisk.cpp", 8, nullptr);
  EXPECT_TRUE(
      std::regex_match(Log("KV98ERR.LOG"), std::regex(kHeader + kTime +
                                                      " error 98,01 in file \"ioindex.cpp\", line 7\n    bad key\n"
                                                      "    running program PAYROLL at line 105\\+2\n"
                                                      "    performing operation ReadNext on file CUSTFILE\n"
                                                      "    pathname /data/cust.dat\n" +
                                                      kTime +
                                                      " error 30,02 in file \"iodisk.cpp\", line 8\n"
                                                      "    running program PAYROLL at line 105\\+2\n"
                                                      "    performing operation ReadNext on file CUSTFILE\n"
                                                      "    pathname /data/cust.dat\n")))
      << Log("KV98ERR.LOG");

  // A call-timing line names the line of the CALL, which the top frame of the CALL stack keeps.
  TheRsa().StatementLine = 0;
  // The current statement line was just set to 0, so "105+2" in the log can come only from the
  // location held in this frame.
  TheErrorFrameStack().Push(ErrorCallFrame{TheErrorFrameStack().CurrentProgram(), CodeLocation{5, 2, 0, 0}});
  // The duration is in milliseconds, so 1234 prints as 1.234 seconds. A nonzero last argument, as
  // in the next call, adds the KV_STOP mark.
  LogCallTiming("C$DELAY", 1234, 0);
  LogCallTiming("NATIVE", 5, 1);
  TheErrorFrameStack().Pop();
  // With the frame popped and the statement line at 0 there is no line to name; the place stays
  // empty, which leaves two blanks before "called".
  LogCallTiming("LATER", 0, 0);
  EXPECT_TRUE(std::regex_match(Log("KVCALLS.LOG"),
                               std::regex(kHeader + "Program PAYROLL at line 105\\+2 called C\\$DELAY at " + kTime +
                                          " for 1\\.234 seconds\n"
                                          "Program PAYROLL at line 105\\+2 called NATIVE at " +
                                          kTime +
                                          " for 0\\.005 seconds \\(KV_STOP\\)\n"
                                          "Program PAYROLL  called LATER at " +
                                          kTime + " for 0\\.000 seconds\n")))
      << Log("KVCALLS.LOG");

  LogAtomicIo("recovered block 7", 17);
  char pid[16];
  // This log prints the process id without leading zeros, so Pid() can't be used for it.
  std::snprintf(pid, sizeof pid, "%X", static_cast<unsigned>(getpid()));
  // Unlike the other logs, this one puts an empty line before its header.
  EXPECT_TRUE(std::regex_match(Log("KVATOMIO.LOG"),
                               std::regex("\n" + kHeader + kTime + " PID=" + pid + " recovered block 7\n")))
      << Log("KVATOMIO.LOG");

  // The length comes first and decides what is written: 12 characters keep "Error 01 xyz" and drop
  // the rest.
  LogTerminationLine(12, "Error 01 xyz and more");
  LogOpenClose(kLogFileOpen | kLogOtherOpen, "12:00:00 OPEN  Pgm Path=/x/P", 28);
  EXPECT_TRUE(std::regex_match(Log("KVTERM.LOG"), std::regex(kHeader + "Error 01 xyz\n"))) << Log("KVTERM.LOG");
  EXPECT_TRUE(std::regex_match(Log("KVOPNCLS.LOG"), std::regex(kHeader + "12:00:00 OPEN  Pgm Path=/x/P\n")));
}

TEST_F(DiagnosticLogsTest, EachLogNeedsItsMaskBitAndADirectory) {
  struct Case {
    uint32_t mask;
    const char* file;
  } cases[] = {{kLogPermOsErrors, "KVOSERR.LOG"}, {kLog98Errors, "KV98ERR.LOG"},   {kLogSubCalls, "KVCALLS.LOG"},
               {kLogAtomicIo, "KVATOMIO.LOG"},    {kLogTermination, "KVTERM.LOG"}, {kLogOtherClose, "KVOPNCLS.LOG"}};
  // Writes one entry to each of the six logs, so that the mask alone decides which files appear.
  auto writeAll = [] {
    LogOsError("read", kErrorClassCLibrary, 5, "x.cpp", 1, nullptr);
    LogError98(0x98, "x.cpp", 1, nullptr);
    LogCallTiming("R", 1, 0);
    LogAtomicIo("a", 1);
    LogTerminationLine(1, "t");
    LogOpenClose(kLogOtherClose, "c", 1);
  };
  for (const Case& c : cases) {
    // Logging is off while the old files are removed, so each case starts without any log and a
    // file found later was created under its own mask.
    SetDiagnosticLogSettings("", 0);
    for (const Case& other : cases) fs::remove(dir_ / other.file);
    SetDiagnosticLogSettings(dir_.string(), c.mask);
    writeAll();
    // The names are compared as pointers. Both come from the same array and no two rows share a
    // name, so they are equal only for the row under test.
    for (const Case& other : cases) EXPECT_EQ(fs::exists(dir_ / other.file), other.file == c.file) << c.file;
  }
  // With every mask bit set, the empty directory alone must stop the writing.
  SetDiagnosticLogSettings("", 0xFFFFFFFF);
  for (const Case& other : cases) fs::remove(dir_ / other.file);
  writeAll();
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(DiagnosticLogsTest, ASymbolicLinkInALogsPlaceIsNotFollowed) {
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // link points to it.
  std::ofstream(dir_ / "target.txt") << "kept\n";
  fs::create_symlink(dir_ / "target.txt", dir_ / "KVOSERR.LOG");
  LogOsError("read", kErrorClassCLibrary, 5, "x.cpp", 1, nullptr);
  EXPECT_EQ(Log("target.txt"), "kept\n");
  // Once the link is gone the log is opened at the next entry.
  fs::remove(dir_ / "KVOSERR.LOG");
  LogOsError("read", kErrorClassCLibrary, 5, "x.cpp", 1, nullptr);
  EXPECT_NE(Log("KVOSERR.LOG").find("calling read()"), std::string::npos);
}

TEST_F(DiagnosticLogsTest, SeveralProcessesLeaveWholeEntries) {
  // The fixture has already switched logging on. It is turned off before the forks so that each
  // child sets up its logs for itself.
  SetDiagnosticLogSettings("", 0);
  constexpr int kProcesses = 6;
  constexpr int kEntries = 150;
  const std::string bulk(6000, 'x');  // larger than a stream buffer
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      SetDiagnosticLogSettings(dir_.string(), kLogAtomicIo | kLogPermOsErrors);
      // The first letter names the writing process, A to F, and the known bulk after it reveals
      // text of another process mixed into the entry.
      const std::string text = std::string(1, static_cast<char>('A' + p)) + bulk;
      for (int i = 0; i < kEntries; ++i) {
        LogAtomicIo(text.data(), text.size());
        // The error code and the letter of the extra text both derive from p, which lets the check
        // below tie the first line of an entry to its last.
        LogOsError("write", kErrorClassCLibrary, p, "x.cpp", i, std::string(400, static_cast<char>('a' + p)).c_str());
      }
      // Leaves at once, so the child runs neither the remaining test code nor the exit handlers
      // and buffered output inherited from the parent.
      _exit(0);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  // Every line of the atomic-I/O log is a header or one whole entry of one process.
  std::istringstream atomic(Log("KVATOMIO.LOG"));
  const std::regex header("-----  .{0,16}  .{24}");
  const std::regex lead(kTime + " PID=[0-9A-F]+ [A-F]");
  int entries = 0;
  for (std::string line; std::getline(atomic, line);) {
    if (line.empty() || std::regex_match(line, header)) continue;
    // "hh:mm:ss PID=" takes 13 characters, so a search from 14 finds the blank after the process
    // id even if that has one digit. Without such a blank, npos + 1 wraps to 0 and the check text
    // > 14 fails.
    const size_t text = line.find(' ', 14) + 1;  // after "hh:mm:ss PID=n "
    EXPECT_TRUE(text > 14 && std::regex_match(line.substr(0, text + 1), lead) &&
                line.size() == text + 1 + bulk.size() && line.compare(text + 1, bulk.size(), bulk) == 0)
        << line.substr(0, 80);
    ++entries;
  }
  EXPECT_EQ(entries, kProcesses * kEntries);

  // The error entries: each a first line, its calling line and its extra text, in order.
  std::istringstream errors(Log("KVOSERR.LOG"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(errors, line);) {
    if (!std::regex_match(line, header)) lines.push_back(line);
  }
  // Three lines for each of 6 * 150 entries make 2700; this must hold before the loop below reads
  // lines[i + 1] and lines[i + 2].
  ASSERT_EQ(lines.size(), size_t{3} * kProcesses * kEntries);
  for (size_t i = 0; i < lines.size(); i += 3) {
    std::smatch first;
    ASSERT_TRUE(std::regex_match(lines[i], first, std::regex(kTime + " Pid=[0-9A-F]{8} C Library error (\\d):")))
        << lines[i];
    // Turns the error code back into the writer's letter, for example 2 into 'c'.
    const char p = static_cast<char>('a' + std::stoi(first[1]));
    EXPECT_TRUE(std::regex_match(lines[i + 1], std::regex("    calling write\\(\\) in file \"x.cpp\" at line \\d+")))
        << lines[i + 1];
    EXPECT_EQ(lines[i + 2], "    " + std::string(400, p));
  }
}

}  // namespace
}  // namespace zep::engine
