// The activity log: when it is on, where its file goes, each record's line, the totals of the
// run, and what it does while its file cannot be written.
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "tests/web/scratch_directory.h"
#include "web/isapi/zep_logging_service.h"

namespace zep::web {
namespace {

using platform::ComPtr;
using platform::S_OK;
using testing::ReadFile;
using testing::ScratchDirectory;

constexpr int64_t kWall = 1797510896000;  // 2026-12-17 12:34:56 UTC
// The same instant as kWall in fourteen digits; the two must be changed together, as both file
// names and record lines are compared with it.
constexpr const char* kStamp = "20261217123456";

// Splits strictly at CR LF, so a lone LF stays inside its line. A final CR LF adds no empty line,
// and empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      // The marker makes an unfinished last line fail any comparison: "a\r\nb" gives "a" and "b<no
      // CR LF>".
      lines.push_back(text.substr(at) + "<no CR LF>");
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// A directory that cannot be read gives an empty list, so emptiness alone does not prove that it
// exists. Sorting is needed because directory order is unspecified.
std::vector<std::string> FilesIn(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (auto& entry : std::filesystem::directory_iterator(directory, ignored)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Tallies 1 to 19: the columns are tally[1] = 2, tally[9] + tally[18] + tally[10] = 40 and
// tally[6] + tally[15] + tally[5] + tally[14] + tally[12] + tally[11] = 69.
std::vector<int32_t> CountingTallies() {
  std::vector<int32_t> tallies;
  // Index k holds k + 1, so no two slots are alike and reading one wrong slot shows in a sum: 10 +
  // 19 + 11 = 40 and 7 + 16 + 6 + 15 + 13 + 12 = 69.
  for (int i = 1; i <= 19; ++i) tallies.push_back(i);
  return tallies;
}

class LoggingTest : public ::testing::Test {
 protected:
  LoggingTest() {
    ::setenv("TZ", "UTC", 1);  // the start record's local time reads as UTC
    ::tzset();
  }
  // Every log of a test shares one directory and one clock that stands still, so logs made in turn
  // compete for the same file name.
  ComPtr<CZEPLoggingService> NewLog() {
    return ComPtr<CZEPLoggingService>(new CZEPLoggingService(clock_, dir_.path()));
  }

  ScratchDirectory dir_;
  ManualClock clock_{0, kWall};
};

TEST_F(LoggingTest, ZepLogValuesThatLeaveTheLogOff) {
  const std::string tooLong(248, 'd');
  for (const char* value : {static_cast<const char*>(nullptr), "", "off", "OFF", "Off", tooLong.c_str()}) {
    auto log = NewLog();
    log->EnableLogWith(value);
    EXPECT_FALSE(log->Enabled()) << (value ? value : "(unset)");
    // Logging to a log that is off counts as success, so callers need not ask Enabled() first.
    EXPECT_EQ(log->LogSessionStart("s", 1, "a", "u", 0), S_OK);
    log->EndLog();
    EXPECT_TRUE(FilesIn(dir_.path()).empty()) << (value ? value : "(unset)");
  }
}

TEST_F(LoggingTest, OnUsesTheDefaultDirectoryMadeLevelByLevel) {
  for (const char* value : {"on", "ON"}) {
    auto log = NewLog();
    log->EnableLogWith(value);
    ASSERT_TRUE(log->Enabled()) << value;
    std::string expected = dir_.path() + "/Tarvel/ZEP/LogFiles";
    EXPECT_EQ(log->LogDirectory(), expected);
    // The file from the "on" round is still there when "ON" runs in the same second, so the second
    // name takes "-a".
    EXPECT_EQ(log->LogFilePath(), expected + "/" + kStamp + (value[0] == 'o' ? "" : "-a") + ".log");
    std::vector<std::string> lines = Lines(ReadFile(log->LogFilePath()));
    ASSERT_EQ(lines.size(), 1u);
    // The stamp at the end is local time and equals the one in front only because the fixture sets
    // the zone to UTC.
    EXPECT_EQ(lines[0], std::string(kStamp) + " L 12.08 1 " + kStamp);
    struct stat st {};
    ASSERT_EQ(::stat(log->LogFilePath().c_str(), &st), 0);
    // The owner writes, the group reads and others get nothing; the mask removes the file type
    // bits.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    log->EndLog();
  }
}

TEST_F(LoggingTest, ADirectoryIsMadeOneLevelDeepOrTheLogStaysOff) {
  auto made = NewLog();
  // The parent exists, so one level is enough. In the second half the parent is missing too, and
  // neither level may be created.
  made->EnableLogWith(dir_.File("logs").c_str());
  EXPECT_TRUE(made->Enabled());
  EXPECT_EQ(FilesIn(dir_.File("logs")), std::vector<std::string>{std::string(kStamp) + ".log"});
  made->EndLog();

  auto tooDeep = NewLog();
  tooDeep->EnableLogWith(dir_.File("missing/logs").c_str());
  EXPECT_FALSE(tooDeep->Enabled());
  EXPECT_FALSE(std::filesystem::exists(dir_.File("missing")));
}

TEST_F(LoggingTest, FileNamesTakeALetterWhileTheNameIsTaken) {
  // Two logs started in the same second: the second file gets "-a", a third "-b".
  std::vector<ComPtr<CZEPLoggingService>> logs;
  for (const char* name : {".log", "-a.log", "-b.log"}) {
    logs.push_back(NewLog());
    logs.back()->EnableLogWith(dir_.path().c_str());
    EXPECT_EQ(logs.back()->LogFilePath(), dir_.File(std::string(kStamp) + name));
  }
  // With all 27 names taken the log tries a second round, then gives up with "file exists"
  // and keeps its lines until a name is free.
  for (char letter = 'c'; letter <= 'z'; ++letter) dir_.Write(std::string(kStamp) + "-" + letter + ".log", "");
  auto full = NewLog();
  full->EnableLogWith(dir_.path().c_str());
  EXPECT_TRUE(full->Enabled());
  // An empty path with the log enabled is the state of waiting for a file.
  EXPECT_EQ(full->LogFilePath(), "");
  // The code wraps Win32 error 80, "file exists". The failure concerns the file only: the record
  // itself is held and turns up below.
  EXPECT_EQ(full->LogSessionStart("kept", 1, "10.0.0.1", "-", 0), platform::MakeHresult(0x80070050));
  std::filesystem::remove(dir_.File(std::string(kStamp) + "-q.log"));
  // This call tries the names again, finds "q" free and writes the backlog ahead of its own
  // record: the start line, "kept", then "next".
  EXPECT_EQ(full->LogSessionStart("next", 1, "10.0.0.1", "-", 0), S_OK);
  EXPECT_EQ(full->LogFilePath(), dir_.File(std::string(kStamp) + "-q.log"));
  std::vector<std::string> lines = Lines(ReadFile(full->LogFilePath()));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], std::string(kStamp) + " S kept 1 10.0.0.1 - 0");
  EXPECT_EQ(lines[2], std::string(kStamp) + " S next 1 10.0.0.1 - 0");
}

TEST_F(LoggingTest, EveryRecordKindAndTheTotalsOfTheRun) {
  auto log = NewLog();
  log->EnableLogWith(dir_.path().c_str());
  CKVHistIO tallies;
  tallies.SetTallies(CountingTallies());
  CKVHistIO shortTallies;
  // The highest index the columns use is 18, so 18 entries are one too few; all three columns then
  // become dashes instead of partial sums.
  shortTallies.SetTallies(std::vector<int32_t>(18, 5));

  EXPECT_EQ(log->LogSessionStart("S1", 2, "10.0.0.1", "alice", 10), S_OK);
  EXPECT_EQ(log->LogSessionStart("S2", 2, "10.0.0.2", "-", -1), S_OK);
  EXPECT_EQ(log->LogServiceStart("S1", 1, "10.0.0.1", "alice", 20, 3, "PAYROLL"), S_OK);
  EXPECT_EQ(log->LogRequest("S1", 1, "10.0.0.1", "alice", 40, 3, 1234), S_OK);
  // Any negative number is written as a dash, not just -1, while the zero at the end stays a zero.
  EXPECT_EQ(log->LogResponse("S1", 1, "10.0.0.1", "alice", -5, 3, 0), S_OK);
  EXPECT_EQ(log->LogServiceEnd("S1", 0, "-", "-", -1, 3, 5, 100, 200, -1, &tallies), S_OK);
  // The fourth count differs from the other columns: zero is a dash there too.
  EXPECT_EQ(log->LogServiceEnd("S1", 0, "-", "-", -1, 4, 1, 2, 3, 0, &shortTallies), S_OK);
  EXPECT_EQ(log->LogServiceEnd("S1", 0, "-", "-", -1, 5, 1, 2, 3, 7, nullptr), S_OK);
  EXPECT_EQ(log->LogSessionEnd("S1", 0, "-", "-", -1, 5, 100, 200, 7, &tallies), S_OK);
  // S2 has no fourth count, and its -1 must not be added: the total stays 7 and does not become 6.
  // Service ends do not enter the totals, or the requests would be more than 5 + 2.
  EXPECT_EQ(log->LogSessionEnd("S2", 0, "-", "-", -1, 2, 30, 40, -1, &tallies), S_OK);
  EXPECT_EQ(log->LogStart("12 08 beta", 2, "x"), S_OK);
  // Read before the log ends, so the test does not depend on what the path is afterwards.
  std::string path = log->LogFilePath();
  log->EndLog();

  const std::string t = std::string(kStamp) + " ";
  const std::vector<std::string> expected = {
      t + "L 12.08 1 " + kStamp,
      t + "S S1 2 10.0.0.1 alice 10",
      t + "S S2 2 10.0.0.2 - -",
      t + "V S1 1 10.0.0.1 alice 20 3 PAYROLL",
      t + "R S1 1 10.0.0.1 alice 40 3 1234",
      t + "r S1 1 10.0.0.1 alice - 3 0",
      t + "v S1 0 - - - 3 5 100 200 - 2 40 69",
      t + "v S1 0 - - - 4 1 2 3 - - - -",
      t + "v S1 0 - - - 5 1 2 3 7 - - -",
      t + "s S1 0 - - - 5 100 200 7 2 40 69",
      t + "s S2 0 - - - 2 30 40 - 2 40 69",
      t + "L \"12 08 beta\" 2 x",
      // Totals: 5 + 2 requests, 100 + 30 and 200 + 40 characters, the fourth only from S1;
      // the run's tallies are those of both sessions.
      t + "l 7 130 240 7 4 80 138",
  };
  EXPECT_EQ(Lines(ReadFile(path)), expected);
}

TEST_F(LoggingTest, TheLastLineWritesADashForNoFourthCount) {
  auto log = NewLog();
  log->EnableLogWith(dir_.path().c_str());
  // A session end counts towards the totals even though no start was logged for it. Its zero
  // fourth count leaves a total of zero, which is again a dash.
  log->LogSessionEnd("S", 0, "-", "-", -1, 1, 2, 3, 0, nullptr);
  std::string path = log->LogFilePath();
  log->EndLog();
  std::vector<std::string> lines = Lines(ReadFile(path));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], std::string(kStamp) + " l 1 2 3 - - - -");
}

// A space is what brings on the quotes, and inner quotes are then doubled. Text already enclosed
// in quotes is left alone, but an opening quote without its partner is ordinary text: "open only
// gains outer quotes and has its own doubled. An empty field stays empty.
TEST_F(LoggingTest, QuoteField) {
  const std::pair<const char*, const char*> cases[] = {
      {"12.08", "12.08"},
      {"", ""},
      {"a b", "\"a b\""},
      {"say \"hi\" now", "\"say \"\"hi\"\" now\""},
      {"\"already quoted\"", "\"already quoted\""},
      {"\"", "\""},
      {"a\"b c", "\"a\"\"b c\""},
      {"\"open only", "\"\"\"open only\""},
  };
  for (auto& [given, quoted] : cases) EXPECT_EQ(QuoteField(given), quoted) << given;
}

TEST_F(LoggingTest, ControlCharactersCannotForgeALine) {
  auto log = NewLog();
  log->EnableLogWith(dir_.path().c_str());
  log->LogSessionStart("S1\r\n20260101000000 L forged", 1, "10.0.0.1", "a\tb\x01", 0);
  std::string path = log->LogFilePath();
  log->EndLog();
  std::vector<std::string> lines = Lines(ReadFile(path));
  // Start line, session line and totals; a raw CR LF let through from the session id would make a
  // fourth.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], std::string(kStamp) + " S S1\\r\\n20260101000000 L forged 1 10.0.0.1 a\\tb\\x01 0");
}

TEST_F(LoggingTest, AnUnwritableLogKeepsABoundedBufferAndMarksWhatItDropped) {
  // The directory's place holds a file: the log file cannot be made until it is a directory.
  std::string place = dir_.Write("logs", "not a directory");
  auto log = NewLog();
  log->EnableLogWith(place.c_str());
  // A path taken by a plain file still turns the log on, unlike a directory whose parent is
  // missing; records then wait in memory.
  ASSERT_TRUE(log->Enabled());
  const std::string big(100000, 'x');
  int written = 0;
  while (log->DroppedRecords() < 3) {
    // The call fails whether the record was buffered or dropped, so only DroppedRecords() tells
    // the two apart.
    EXPECT_NE(log->LogRequest(big.c_str(), 1, "a", "-", 0, 1, written), S_OK);
    ++written;
    // Ends the test if nothing is ever dropped, where the loop would otherwise not stop.
    ASSERT_LT(written, 100);
  }
  std::filesystem::remove(place);
  std::filesystem::create_directory(place);
  // The first record after the repair makes the file and flushes the buffer before it. The marker
  // stands between the old records and this one, where the gap is.
  EXPECT_EQ(log->LogRequest("after", 1, "a", "-", 0, 1, 0), S_OK);
  std::string path = log->LogFilePath();
  log->EndLog();
  std::vector<std::string> lines = Lines(ReadFile(path));
  // L, the records that fitted in 1 MiB, the marker with the three dropped, the last record.
  size_t kept = static_cast<size_t>(written) - 3;
  // Thirteen calls were made, ten kept and three dropped, so there are 1 + 10 + 1 + 1 + 1 = 14
  // lines, the last being the totals from EndLog. The marker is at index 11 and the late record at
  // 12.
  ASSERT_EQ(lines.size(), 1 + kept + 1 + 1 + 1);
  EXPECT_EQ(kept, 10u);  // ten lines of about 100 kB fit in 1 MiB, the eleventh does not
  EXPECT_EQ(lines[1 + kept], std::string(kStamp) + " ! 3");
  EXPECT_EQ(lines[2 + kept], std::string(kStamp) + " R after 1 a - 0 1 0");
}

}  // namespace
}  // namespace zep::web
