// Several processes appending to one variable binary sequential file at once, each with
// records of changing lengths: every WRITE locks the end of the file for its own length and
// writes only where the end still is, so the file holds every record whole, each process's
// records in the order written.
#include <map>
#include <string>
#include <vector>

#include "engine/files/open/common_open.h"
#include "engine/files/sequential/sequential_file.h"
#include "engine/host/local_file_services.h"
#include "tests/support/file_test_support.h"
#include "tests/support/fap_client.h"
#include "tests/support/open_modes.h"
#include "tests/support/processes_together.h"

namespace zep::engine {
namespace {

using testing::FapClient;
using testing::RunTogether;
using testing::ScratchDirectory;
using testing::WriteFileBytes;

constexpr uint32_t kMaximum = 200;
constexpr uint32_t kInput = testing::OpenModes::kSeqInput | kOpnVariableRecords;
constexpr uint32_t kExtend = testing::OpenModes::kSeqExtend | kOpnVariableRecords;

uint32_t Open(FapClient& client, const std::string& path, uint32_t opnFlg) {
  client.Request(FapFunc::Open).Int(FapField::Org, FapOrg::Sequential).Text(FapField::File, path);
  client.OpenFlags(opnFlg).Int(FapField::MaxRecLen, kMaximum).Int(FapField::MinRecLen, 0);
  client.Int(FapField::FileType, kSeqTypeBinary);
  return client.Send() == 0 ? client.Handle() : 0;
}

// Record n of a child: its name and number, then filler up to a length that changes with n.
std::string RecordOf(int child, int n) {
  std::string record = std::to_string(child) + ":" + std::to_string(n) + ":";
  record.append(static_cast<size_t>((n * 37 + child * 11) % 150), static_cast<char>('a' + child));
  return record;
}

TEST(SequentialSharedFile, ProcessesAppendingVariableBinaryRecordsTogetherKeepEveryRecordWhole) {
  InstallLocalFileServices();
  ScratchDirectory dir;
  const std::string path = dir.File("SHARED.BIN");
  WriteFileBytes(path, "");
  constexpr int kChildren = 3, kRecords = 40;
  std::vector<int> statuses = RunTogether(kChildren, [&](int child) {
    InstallLocalFileServices();
    FapClient client;
    uint32_t handle = Open(client, path, kExtend);
    if (handle == 0) return 2;
    for (int n = 0; n < kRecords; ++n) {
      std::string data = RecordOf(child, n);
      client.Request(FapFunc::WriteNext).HandleField(handle).Int(FapField::RecLen, static_cast<uint32_t>(data.size()));
      if (client.Send(reinterpret_cast<uint8_t*>(data.data())) != 0) return 3;
    }
    return client.Close(handle, FapOrg::Sequential) == 0 ? 0 : 4;
  });
  EXPECT_EQ(statuses, std::vector<int>(kChildren, 0));

  FapClient client;
  uint32_t handle = Open(client, path, kInput);
  ASSERT_NE(handle, 0u);
  std::map<int, int> nextOf;  // child -> the number of its next record
  std::vector<uint8_t> area(kMaximum);
  int records = 0;
  FapStatus status = 0;
  while (records <= kChildren * kRecords) {
    client.Request(FapFunc::ReadNext).HandleField(handle).Int(FapField::RecLen, kMaximum);
    if ((status = client.Send(area.data())) != 0) break;
    std::string record(reinterpret_cast<char*>(area.data()), client.Integer(FapField::RecLen).value_or(0));
    int child = record.empty() ? -1 : record[0] - '0';
    ASSERT_TRUE(child >= 0 && child < kChildren) << record;
    EXPECT_EQ(record, RecordOf(child, nextOf[child])) << "record " << records;
    ++nextOf[child];
    ++records;
  }
  EXPECT_EQ(status, kSeqStatusAtEnd);
  EXPECT_EQ(client.Close(handle, FapOrg::Sequential), 0u);
  for (int child = 0; child < kChildren; ++child) EXPECT_EQ(nextOf[child], kRecords) << child;
}

// ---- Shared readers of a line file ----

constexpr uint32_t kLineMaximum = 20;
constexpr uint32_t kReadNoLock = 0x82;  // RdFlg of a READ of a file opened INPUT: no lock, no wait

uint32_t OpenLines(FapClient& client, const std::string& path, uint32_t opnFlg) {
  client.Request(FapFunc::Open).Int(FapField::Org, FapOrg::Sequential).Text(FapField::File, path);
  client.OpenFlags(opnFlg | kOpnVariableRecords).Int(FapField::MaxRecLen, kLineMaximum).Int(FapField::MinRecLen, 0);
  client.Int(FapField::FileType, kSeqTypeLine);
  return client.Send() == 0 ? client.Handle() : 0;
}

// READ NEXT of a line; the record read, or "status N" when the READ fails.
std::string ReadLine(FapClient& client, uint32_t handle, uint32_t rdFlg) {
  std::vector<uint8_t> area(kLineMaximum);
  client.Request(FapFunc::ReadNext).HandleField(handle).Int(FapField::RdFlg, rdFlg);
  client.Int(FapField::RecLen, kLineMaximum);
  if (FapStatus status = client.Send(area.data())) return "status " + std::to_string(status);
  return std::string(reinterpret_cast<char*>(area.data()), client.Integer(FapField::RecLen).value_or(0));
}

FapStatus WriteLine(FapClient& client, uint32_t handle, std::string data) {
  client.Request(FapFunc::WriteNext).HandleField(handle).Int(FapField::RecLen, static_cast<uint32_t>(data.size()));
  return client.Send(reinterpret_cast<uint8_t*>(data.data()));
}

TEST(SequentialSharedFile, AReaderWithoutLocksReadsOnIntoWhatAnotherProcessAppended) {
  InstallLocalFileServices();
  ScratchDirectory dir;
  const std::string path = dir.File("GROWS.TXT");
  WriteFileBytes(path, "A1\r\nA2\r\n");
  FapClient client;
  uint32_t handle = OpenLines(client, path, testing::OpenModes::kSeqInput);
  ASSERT_NE(handle, 0u);
  // The first READ takes the whole file into the reader's buffer.
  EXPECT_EQ(ReadLine(client, handle, kReadNoLock), "A1");
  std::vector<int> statuses = RunTogether(1, [&](int) {
    InstallLocalFileServices();
    FapClient writer;
    uint32_t extend = OpenLines(writer, path, testing::OpenModes::kSeqExtend);
    if (extend == 0) return 2;
    if (WriteLine(writer, extend, "B1") != 0 || WriteLine(writer, extend, "B2") != 0) return 3;
    return writer.Close(extend, FapOrg::Sequential) == 0 ? 0 : 4;
  });
  ASSERT_EQ(statuses, std::vector<int>{0});
  EXPECT_EQ(ReadLine(client, handle, kReadNoLock), "A2");
  EXPECT_EQ(ReadLine(client, handle, kReadNoLock), "B1");
  EXPECT_EQ(ReadLine(client, handle, kReadNoLock), "B2");
  EXPECT_EQ(ReadLine(client, handle, kReadNoLock), "status " + std::to_string(kSeqStatusAtEnd));
  EXPECT_EQ(client.Close(handle, FapOrg::Sequential), 0u);
}

TEST(SequentialSharedFile, ALockingReaderReadsARecordAnotherProcessRewroteAfterItsLastRead) {
  InstallLocalFileServices();
  ScratchDirectory dir;
  const std::string path = dir.File("UPDATED.TXT");
  WriteFileBytes(path, "A1\r\nA2\r\nA3\r\n");
  FapClient client;
  uint32_t handle = OpenLines(client, path, testing::OpenModes::kSeqInOut);
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(ReadLine(client, handle, 0), "A1");  // locks A1, the file's bytes read ahead
  std::vector<int> statuses = RunTogether(1, [&](int) {
    InstallLocalFileServices();
    FapClient updater;
    uint32_t update = OpenLines(updater, path, testing::OpenModes::kSeqInOut);
    if (update == 0) return 2;
    if (ReadLine(updater, update, 0x80) != "A1" || ReadLine(updater, update, 0) != "A2") return 3;
    std::string replacement = "Z2";
    updater.Request(FapFunc::RewriteLast).HandleField(update).Int(FapField::RecLen, 2);
    if (updater.Send(reinterpret_cast<uint8_t*>(replacement.data())) != 0) return 4;
    return updater.Close(update, FapOrg::Sequential) == 0 ? 0 : 5;
  });
  ASSERT_EQ(statuses, std::vector<int>{0});
  EXPECT_EQ(ReadLine(client, handle, 0), "Z2");
  EXPECT_EQ(ReadLine(client, handle, 0), "A3");
  EXPECT_EQ(client.Close(handle, FapOrg::Sequential), 0u);
}

}  // namespace
}  // namespace zep::engine
