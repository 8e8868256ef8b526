/*
 * Drives the diagnostic log through its public calls and checks the text that lands in the files
 * of a scratch directory. The directory and mask set by SetDiagnosticLogSettings are shared by the
 * whole process, so a test sets them before it logs and the fixture clears them afterwards. An OS
 * error entry goes straight to its file, or is held back between two DeferOsErrorLog calls, the
 * second of which says whether the request failed. Open and close lines pass through the same
 * settings to a second file.
 */
#include "engine/base/diagnostic_log.h"

#include <unistd.h>

#include <regex>

#include "tests/support/file_test_support.h"

namespace zep::engine {
namespace {

using testing::ReadFileBytes;
using testing::ScratchDirectory;

class DiagnosticLogTest : public ::testing::Test {
 protected:
  // The settings outlive the fixture, and dir_ goes away with it; clearing them keeps a later test
  // from logging into a directory that is gone.
  void TearDown() override { SetDiagnosticLogSettings("", 0); }
  std::string OsErrors() { return ReadFileBytes(dir_.File("KVOSERR.LOG")); }
  ScratchDirectory dir_;
};

TEST_F(DiagnosticLogTest, AnOsErrorEntry) {
  SetDiagnosticLogSettings(dir_.path(), kLogPermOsErrors);
  // The returned code carries the C error number in its upper half: 13 << 16 is 0x000D0000, and
  // with 0x0B30 it becomes 0x000D0B30.
  EXPECT_EQ(CLibraryFailure("open", 13, "/src/engine/files/os/os_file.cpp", 42), (13u << 16) | 0x0B30u);
  std::string log = OsErrors();
  char pid[16];
  std::snprintf(pid, sizeof(pid), "%.8X", static_cast<unsigned>(::getpid()));
  EXPECT_TRUE(std::regex_search(log, std::regex("^-----  .+  ... ... .. ..:..:.. ....\n"))) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex("\n..:..:.. Pid=" + std::string(pid) +
                                                " C Library error 13:\n"
                                                "    calling open\\(\\) in file \"os_file.cpp\" at line 42\n$")))
      << log;
}

TEST_F(DiagnosticLogTest, NothingIsWrittenWithoutADirectoryOrTheMaskBit) {
  SetDiagnosticLogSettings("", kLogPermOsErrors | kLogAll);
  LogOsError("read", kErrorClassCLibrary, 5, "x.cpp", 1, nullptr);
  SetDiagnosticLogSettings(dir_.path(), kLogFileOpen);
  LogOsError("read", kErrorClassCLibrary, 5, "x.cpp", 1, nullptr);
  EXPECT_EQ(OsErrors(), "");
}

TEST_F(DiagnosticLogTest, DeferredEntriesAreWrittenOnlyForFailingRequests) {
  SetDiagnosticLogSettings(dir_.path(), kLogPermOsErrors);
  DeferOsErrorLog(true, false);
  LogOsError("read", kErrorClassCLibrary, 5, "x.cpp", 1, nullptr);
  DeferOsErrorLog(false, false);  // the request recovered
  EXPECT_EQ(OsErrors(), "");
  DeferOsErrorLog(true, false);
  LogOsError("read", kErrorClassCLibrary, 5, "x.cpp", 1, nullptr);
  LogOsError("write", kErrorClassCLibrary, 28, "y.cpp", 2, "extra text");
  // The second argument marks the request as failed, which releases the held entry. The write
  // entry has replaced the read entry by then.
  DeferOsErrorLog(false, true);  // only the last entry of a failing request
  std::string log = OsErrors();
  EXPECT_EQ(log.find("read"), std::string::npos) << log;
  EXPECT_NE(log.find("calling write() in file \"y.cpp\" at line 2\n    extra text\n"), std::string::npos) << log;
  // With LOG-ALL nothing is deferred.
  SetDiagnosticLogSettings(dir_.path(), kLogPermOsErrors | kLogAll);
  DeferOsErrorLog(true, false);
  LogOsError("fsync", kErrorClassCLibrary, 5, "z.cpp", 3, nullptr);
  EXPECT_NE(OsErrors().find("fsync"), std::string::npos);
  DeferOsErrorLog(false, false);
}

TEST_F(DiagnosticLogTest, OpenAndCloseLines) {
  SetDiagnosticLogSettings(dir_.path(), kLogFileOpen);
  std::string open = "12:00:00 OPEN  Pgm Path=/x/PROG";
  LogOpenClose(kLogFileOpen, open.data(), open.size());
  // The mask holds just the open bit, so this close line must be dropped although both kinds share
  // one file.
  LogOpenClose(kLogFileClose, "ignored", 7);
  std::string log = ReadFileBytes(dir_.File("KVOPNCLS.LOG"));
  EXPECT_NE(log.find("\n" + open + "\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("ignored"), std::string::npos);
}

}  // namespace
}  // namespace zep::engine
