// Blocked access: sequential files that no other process uses are read and written in large
// blocks. Appends are gathered into runs of whole blocks of up to 64 KB: a full run reaches the
// disk at once, the rest waits until CLOSE, a READ, or until another connector opens the file;
// REWRITEs wait in the block buffer pool. The stored bytes are those of the stream road.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/files/open/common_open.h"
#include "engine/files/os/file_settings.h"
#include "engine/files/sequential/sequential_file.h"
#include "engine/host/local_file_services.h"
#include "tests/support/file_test_support.h"
#include "tests/support/fap_client.h"
#include "tests/support/open_modes.h"

namespace zep::engine {
namespace {

using testing::FapClient;
using testing::ReadFileBytes;
using testing::ScratchDirectory;
using testing::WriteFileBytes;
using namespace testing::OpenModes;

struct Layout {
  uint32_t type = kSeqTypeLine;
  bool variable = true;
  uint32_t maximum = 400;
  uint32_t blkSize = 0;  // 0: the default block size
};

// The bytes of records as each format stores them, built here independently of the engine.
std::string Stored(const Layout& layout, const std::vector<std::string>& records) {
  std::string bytes;
  for (const std::string& record : records) {
    if (layout.type == kSeqTypeLine) {
      bytes += record + "\r\n";
    } else if (layout.variable) {
      std::string length = {static_cast<char>(record.size() & 0xFF), static_cast<char>(record.size() >> 8), 0, 0};
      bytes += length + record + length;
    } else {
      bytes += record;
    }
  }
  return bytes;
}

// Record n: its number, then filler up to a length that changes with n.
std::string RecordOf(int n, size_t length) {
  std::string record = std::to_string(n) + ":";
  while (record.size() < length) record.push_back(static_cast<char>('a' + (n + record.size()) % 26));
  record.resize(length);
  return record;
}

uint32_t OpenFile(FapClient& client, const std::string& path, uint32_t opnFlg, const Layout& layout) {
  client.Request(FapFunc::Open).Int(FapField::Org, FapOrg::Sequential).Text(FapField::File, path);
  client.OpenFlags(opnFlg | (layout.variable ? kOpnVariableRecords : 0)).Int(FapField::MaxRecLen, layout.maximum);
  client.Int(FapField::FileType, layout.type);
  if (layout.variable) client.Int(FapField::MinRecLen, 0);
  if (layout.blkSize) client.Int(FapField::BlkSize, layout.blkSize);
  return client.Send() == 0 ? client.Handle() : 0;
}

FapStatus WriteRecord(FapClient& client, uint32_t handle, std::string data) {
  client.Request(FapFunc::WriteNext).HandleField(handle).Int(FapField::RecLen, static_cast<uint32_t>(data.size()));
  return client.Send(reinterpret_cast<uint8_t*>(data.data()));
}

// The local file services (and with them the block pool) are in place before the client
// establishes its session.
struct LocalFileServices {
  LocalFileServices() { InstallLocalFileServices(); }
};

class BlockedAccessTest : public ::testing::Test {
 protected:
  void TearDown() override { TheFileSettings().forceUserModeSingle = false; }

  uint32_t MustOpen(const std::string& name, uint32_t opnFlg, const Layout& layout) {
    uint32_t handle = OpenFile(client_, dir_.File(name), opnFlg, layout);
    EXPECT_NE(handle, 0u) << name << " status " << client_.Err();
    return handle;
  }
  FapStatus Write(uint32_t handle, const std::string& data) { return WriteRecord(client_, handle, data); }
  FapStatus Rewrite(uint32_t handle, std::string data) {
    client_.Request(FapFunc::RewriteLast).HandleField(handle).Int(FapField::RecLen, static_cast<uint32_t>(data.size()));
    return client_.Send(reinterpret_cast<uint8_t*>(data.data()));
  }
  FapStatus Read(uint32_t handle, uint32_t capacity, std::string* record) {
    std::vector<uint8_t> area(capacity + 1, '#');
    client_.Request(FapFunc::ReadNext).HandleField(handle).Int(FapField::RecLen, capacity);
    FapStatus status = client_.Send(area.data());
    uint32_t length = client_.Integer(FapField::RecLen).value_or(0);
    *record = std::string(reinterpret_cast<char*>(area.data()), std::min(length, capacity));
    return status;
  }
  // Reads `count` records, or to the end when count is 0 (the end must then be met).
  std::vector<std::string> ReadRecords(uint32_t handle, uint32_t capacity, size_t count = 0) {
    std::vector<std::string> records;
    std::string record;
    FapStatus status = 0;
    while ((count == 0 || records.size() < count) && (status = Read(handle, capacity, &record)) == 0 &&
           records.size() < 5000)
      records.push_back(record);
    if (count == 0) {
      EXPECT_EQ(status, kSeqStatusAtEnd);
    }
    return records;
  }
  FapStatus Close(uint32_t handle) { return client_.Close(handle, FapOrg::Sequential); }
  uint64_t SizeOnDisk(const std::string& name) { return ReadFileBytes(dir_.File(name)).size(); }

  LocalFileServices services_;
  ScratchDirectory dir_;
  FapClient client_;
};

TEST_F(BlockedAccessTest, RecordsSpanningBlocksAreStoredAsTheStreamRoadStoresThem) {
  struct Case {
    const char* what;
    Layout layout;
    std::vector<size_t> lengths;  // of the records, written in turn
  };
  const Case cases[] = {
      {"line records across 16-byte blocks", {.blkSize = 16}, {0, 5, 14, 15, 16, 17, 40, 3, 31, 1}},
      {"a line longer than three blocks", {.blkSize = 100}, {10, 350, 2, 88}},
      {"line records in odd-sized blocks", {.blkSize = 1100}, std::vector<size_t>(60, 77)},
      {"lines in default blocks", {}, std::vector<size_t>(300, 80)},
      {"lines past one run of default blocks", {}, std::vector<size_t>(1000, 78)},
      {"lines past one run of 100-byte blocks", {.blkSize = 100}, std::vector<size_t>(900, 78)},
      {"variable binary, length words split", {.type = kSeqTypeBinary, .blkSize = 10}, {1, 2, 9, 10, 11, 0, 25}},
      {"fixed binary",
       {.type = kSeqTypeBinary, .variable = false, .maximum = 24, .blkSize = 64},
       std::vector<size_t>(21, 24)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> records;
    for (size_t n = 0; n < c.lengths.size(); ++n) records.push_back(RecordOf(static_cast<int>(n), c.lengths[n]));
    const std::string expected = Stored(c.layout, records);
    // The same records through the stream road (shared) and through blocks (WITH LOCK).
    uint32_t shared = MustOpen("STREAM", kSeqOutput, c.layout);
    uint32_t blocked = MustOpen("BLOCKED", kSeqOutput | kOpnWithLock, c.layout);
    for (const std::string& record : records) {
      ASSERT_EQ(Write(shared, record), 0u);
      ASSERT_EQ(Write(blocked, record), 0u);
    }
    // Before CLOSE the disk holds the full runs only: as many whole blocks as fit 64 KB each.
    uint64_t blockSize = c.layout.blkSize ? c.layout.blkSize : 4096;
    uint64_t run = 65536 / blockSize * blockSize;
    EXPECT_EQ(SizeOnDisk("BLOCKED"), expected.size() / run * run);
    EXPECT_EQ(Close(shared), 0u);
    EXPECT_EQ(Close(blocked), 0u);
    EXPECT_EQ(ReadFileBytes(dir_.File("STREAM")), expected);
    EXPECT_EQ(ReadFileBytes(dir_.File("BLOCKED")), expected);
    uint32_t reader = MustOpen("BLOCKED", kSeqInput | kOpnWithLock, c.layout);
    EXPECT_EQ(ReadRecords(reader, c.layout.maximum), records);
    EXPECT_EQ(Close(reader), 0u);
    // EXTEND continues inside the block the file ends in.
    uint32_t extender = MustOpen("BLOCKED", kSeqExtend | kOpnWithLock, c.layout);
    for (const std::string& record : records) ASSERT_EQ(Write(extender, record), 0u);
    EXPECT_EQ(Close(extender), 0u);
    EXPECT_EQ(ReadFileBytes(dir_.File("BLOCKED")), expected + expected);
  }
}

TEST_F(BlockedAccessTest, ARewriteInABlockStillInThePoolReachesTheDiskAtClose) {
  struct Case {
    const char* what;
    uint32_t blkSize;
    std::string before;
    int rewritten;  // the record replaced, counted from 0
    std::string replacement;
    std::vector<std::string> rest;  // the records read after it
    std::string after;
  };
  const Case cases[] = {
      {"inside one block", 64, "AB\r\nCD\r\nEF\r\n", 1, "XY", {"EF"}, "AB\r\nXY\r\nEF\r\n"},
      {"across two blocks", 6, "AB\r\nCDEF\r\nGH\r\n", 1, "WXYZ", {"GH"}, "AB\r\nWXYZ\r\nGH\r\n"},
      {"the last line, in the block of the end", 6, "AB\r\nCD\r\n", 1, "QQ", {}, "AB\r\nQQ\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(dir_.File("UPD"), c.before);
    uint32_t handle = MustOpen("UPD", kSeqInOut | kOpnWithLock, {.maximum = 80, .blkSize = c.blkSize});
    std::string record;
    for (int n = 0; n <= c.rewritten; ++n) ASSERT_EQ(Read(handle, 80, &record), 0u);
    ASSERT_EQ(Rewrite(handle, c.replacement), 0u);
    EXPECT_EQ(ReadFileBytes(dir_.File("UPD")), c.before);  // deferred in the pool
    EXPECT_EQ(ReadRecords(handle, 80), c.rest);
    EXPECT_EQ(Close(handle), 0u);
    EXPECT_EQ(ReadFileBytes(dir_.File("UPD")), c.after);
  }
}

TEST_F(BlockedAccessTest, ASecondConnectorReadsWhatTheFirstWroteBeforeItsClose) {
  // In single-user mode a writer and a reader of one process share the file's blocks.
  TheFileSettings().forceUserModeSingle = true;
  const Layout layout = {.maximum = 80, .blkSize = 64};
  std::vector<std::string> records;
  for (int n = 0; n < 12; ++n) records.push_back(RecordOf(n, 5 + n * 3 % 40));
  uint32_t writer = MustOpen("LOG", kSeqOutput, layout);
  for (int n = 0; n < 8; ++n) ASSERT_EQ(Write(writer, records[n]), 0u);
  EXPECT_LT(SizeOnDisk("LOG"), Stored(layout, {records.begin(), records.begin() + 8}).size());
  uint32_t reader = MustOpen("LOG", kSeqInput, layout);
  EXPECT_EQ(ReadRecords(reader, 80, 6), std::vector<std::string>(records.begin(), records.begin() + 6));
  // Records appended while the reader stands inside the file are read from the pool.
  for (int n = 8; n < 12; ++n) ASSERT_EQ(Write(writer, records[n]), 0u);
  EXPECT_EQ(ReadRecords(reader, 80), std::vector<std::string>(records.begin() + 6, records.end()));
  EXPECT_EQ(Close(reader), 0u);
  EXPECT_EQ(Close(writer), 0u);
  EXPECT_EQ(ReadFileBytes(dir_.File("LOG")), Stored(layout, records));
}

TEST_F(BlockedAccessTest, ABlockSizeAboveTheLargestBlockIsRefused) {
  uint32_t handle = OpenFile(client_, dir_.File("BIG"), kSeqOutput | kOpnWithLock, {.blkSize = 65536});
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(client_.Err(), kSeqStatusBadBlockSizes);
}

// A child process writes line records under a file size limit until a WRITE fails, then
// closes, and reports what it was told.
struct LimitedRun {
  int acknowledged = 0;        // WRITEs answered 0 before the first failure
  FapStatus writeFailure = 0;  // the first failing WRITE's status
  FapStatus closeStatus = 0;
  bool finished = false;  // the child reported
};

LimitedRun WriteUnderSizeLimit(const std::string& path, rlim_t limit, int records, size_t length) {
  int report[2];
  if (::pipe(report) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG
    struct rlimit rl = {limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &rl);
    InstallLocalFileServices();
    FapClient client;
    LimitedRun run;
    uint32_t handle = OpenFile(client, path, kSeqOutput | kOpnWithLock, {.maximum = 200});
    if (handle == 0) ::_exit(2);
    for (int n = 0; n < records && run.writeFailure == 0; ++n) {
      FapStatus status = WriteRecord(client, handle, RecordOf(n, length));
      if (status == 0)
        ++run.acknowledged;
      else
        run.writeFailure = status;
    }
    run.closeStatus = client.Close(handle, FapOrg::Sequential);
    run.finished = true;
    ssize_t sent = ::write(report[1], &run, sizeof(run));
    ::_exit(sent == static_cast<ssize_t>(sizeof(run)) ? 0 : 3);
  }
  ::close(report[1]);
  LimitedRun run;
  if (pid < 0 || ::read(report[0], &run, sizeof(run)) != static_cast<ssize_t>(sizeof(run))) run = {};
  ::close(report[0]);
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  return run;
}

TEST_F(BlockedAccessTest, AFailedBlockWriteIsReportedAndNoAcknowledgedRecordIsSilentlyLost) {
  struct Case {
    const char* what;
    rlim_t limit;
    int records;
    bool aWriteFails;  // else only CLOSE can find out
  };
  const Case cases[] = {
      {"a full block passes the limit", 10000, 1000, true},
      {"every record waits in the pool", 100, 10, false},
  };
  constexpr size_t kLength = 78;  // 80 bytes a line
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir_.File("FULL");
    std::remove(path.c_str());
    LimitedRun run = WriteUnderSizeLimit(path, c.limit, c.records, kLength);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.writeFailure != 0, c.aWriteFails);
    std::vector<std::string> written;
    for (int n = 0; n < c.records; ++n) written.push_back(RecordOf(n, kLength));
    const std::string expected = Stored({}, written);
    // What reached the disk is what was written, in order: nothing else.
    std::string onDisk = ReadFileBytes(path);
    ASSERT_LE(onDisk.size(), expected.size());
    EXPECT_EQ(onDisk, expected.substr(0, onDisk.size()));
    // Acknowledged records missing from the disk are reported by CLOSE.
    size_t whole = onDisk.size() / (kLength + 2);
    if (whole < static_cast<size_t>(run.acknowledged)) {
      EXPECT_NE(run.closeStatus, 0u);
    }
    EXPECT_LT(whole, static_cast<size_t>(c.records));
  }
}

}  // namespace
}  // namespace zep::engine
