// Several processes extending one relative file at once with WRITE by record number: every
// extending WRITE locks the new slots from the end of the file up to its record and reads the
// record count again under that lock, so no record is lost or overwritten and the slots no
// process wrote stay empty.
#include <string>
#include <vector>

#include "engine/files/open/common_open.h"
#include "engine/files/relative/relative_file.h"
#include "engine/host/local_file_services.h"
#include "tests/support/file_test_support.h"
#include "tests/support/fap_client.h"
#include "tests/support/open_modes.h"
#include "tests/support/processes_together.h"

namespace zep::engine {
namespace {

using testing::FapClient;
using testing::ReadFileBytes;
using testing::RunTogether;
using testing::ScratchDirectory;

constexpr uint32_t kM = 12, kS = kM + 4;
constexpr uint32_t kInOut = testing::OpenModes::kKeyedInOut | kOpnVariableRecords;
constexpr uint32_t kOutput = testing::OpenModes::kKeyedOutput | kOpnVariableRecords;

uint32_t Open(FapClient& client, const std::string& path, uint32_t opnFlg) {
  client.Request(FapFunc::Open).Int(FapField::Org, FapOrg::Relative).Text(FapField::File, path);
  client.OpenFlags(opnFlg).Int(FapField::MaxRecLen, kM).Int(FapField::MinRecLen, 0);
  return client.Send() == 0 ? client.Handle() : 0;
}

FapStatus WriteRecord(FapClient& client, uint32_t handle, uint32_t n, std::string data) {
  client.Request(FapFunc::WriteRandom).HandleField(handle).Int(FapField::RecNum, n);
  client.Int(FapField::RecLen, static_cast<uint32_t>(data.size()));
  return client.Send(reinterpret_cast<uint8_t*>(data.data()));
}

std::string DataOf(int child, uint32_t n) { return "c" + std::to_string(child) + "-" + std::to_string(n); }

TEST(RelativeSharedFile, ProcessesWritingBeyondTheEndTogetherKeepEveryRecord) {
  InstallLocalFileServices();
  ScratchDirectory dir;
  const std::string path = dir.File("SHARED.REL");
  {
    FapClient client;
    uint32_t handle = Open(client, path, kOutput);
    ASSERT_NE(handle, 0u);
    ASSERT_EQ(client.Close(handle, FapOrg::Relative), 0u);
  }
  // Child c writes the records c + 1, c + 1 + 3, ... up to 60 in ascending order, so that the
  // children extend the file past each other, and then one record far beyond them.
  constexpr int kChildren = 3;
  constexpr uint32_t kInterleaved = 60;
  auto farRecord = [](int child) { return 200 + 50 * static_cast<uint32_t>(child); };
  std::vector<int> statuses = RunTogether(kChildren, [&](int child) {
    InstallLocalFileServices();
    FapClient client;
    uint32_t handle = Open(client, path, kInOut);
    if (handle == 0) return 2;
    for (uint32_t n = child + 1; n <= kInterleaved; n += kChildren)
      if (WriteRecord(client, handle, n, DataOf(child, n)) != 0) return 3;
    if (WriteRecord(client, handle, farRecord(child), DataOf(child, farRecord(child))) != 0) return 4;
    return client.Close(handle, FapOrg::Relative) == 0 ? 0 : 5;
  });
  EXPECT_EQ(statuses, std::vector<int>(kChildren, 0));

  const uint32_t last = farRecord(kChildren - 1);
  EXPECT_EQ(ReadFileBytes(path).size(), size_t{last} * kS);
  FapClient client;
  uint32_t handle = Open(client, path, kInOut);
  ASSERT_NE(handle, 0u);
  std::vector<uint32_t> numbers;
  std::vector<uint8_t> area(kM);
  for (;;) {
    client.Request(FapFunc::ReadNext).HandleField(handle).Int(FapField::RecLen, kM);
    if (client.Send(area.data()) != 0 || numbers.size() > last) break;
    uint32_t n = client.Integer(FapField::RecNum).value_or(0);
    uint32_t length = client.Integer(FapField::RecLen).value_or(0);
    int writer = n <= kInterleaved ? static_cast<int>((n - 1) % kChildren) : static_cast<int>((n - 200) / 50);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(area.data()), std::min(length, kM)), DataOf(writer, n)) << n;
    numbers.push_back(n);
  }
  EXPECT_EQ(client.Close(handle, FapOrg::Relative), 0u);
  std::vector<uint32_t> expected;
  for (uint32_t n = 1; n <= kInterleaved; ++n) expected.push_back(n);
  for (int child = 0; child < kChildren; ++child) expected.push_back(farRecord(child));
  EXPECT_EQ(numbers, expected);  // READ NEXT skipped every empty slot between them
}

}  // namespace
}  // namespace zep::engine
