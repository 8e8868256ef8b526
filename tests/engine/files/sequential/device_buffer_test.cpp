// Device files go through their device buffer: a pipe's reader gets each record when its WRITE
// ends (not at CLOSE), a record longer than the buffer goes in buffer-sized pieces, and a pipe
// read in blocks smaller than its lines still yields whole records.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/files/os/os_file.h"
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
using namespace testing::OpenModes;

struct LocalFileServices {
  LocalFileServices() { InstallLocalFileServices(); }
};

class DeviceBufferTest : public ::testing::Test {
 protected:
  void TearDown() override { SetDeviceTable(nullptr); }

  // A line sequential file on a device; `blockLength` is the OPEN's MaxBlkLen (0: none).
  uint32_t OpenDevice(const std::string& device, uint32_t opnFlg, uint32_t blockLength) {
    client_.Request(FapFunc::Open).Int(FapField::Org, FapOrg::Sequential).Text(FapField::File, device);
    client_.OpenFlags(opnFlg | kOpnVariableRecords).Int(FapField::MaxRecLen, 400).Int(FapField::MinRecLen, 0);
    client_.Int(FapField::FileType, kSeqTypeLine);
    if (blockLength) client_.Int(FapField::MaxBlkLen, blockLength);
    FapStatus status = client_.Send();
    EXPECT_EQ(status, 0u) << device;
    return status == 0 ? client_.Handle() : 0;
  }
  FapStatus Write(uint32_t handle, std::string data) {
    client_.Request(FapFunc::WriteNext).HandleField(handle).Int(FapField::RecLen, static_cast<uint32_t>(data.size()));
    return client_.Send(reinterpret_cast<uint8_t*>(data.data()));
  }
  FapStatus Read(uint32_t handle, std::string* record) {
    std::vector<uint8_t> area(401, '#');
    client_.Request(FapFunc::ReadNext).HandleField(handle).Int(FapField::RecLen, 400);
    FapStatus status = client_.Send(area.data());
    *record = std::string(reinterpret_cast<char*>(area.data()), client_.Integer(FapField::RecLen).value_or(0));
    return status;
  }
  FapStatus Close(uint32_t handle) { return client_.Close(handle, FapOrg::Sequential); }

  // What the pipe's command has written to its file once it holds `expected` (or after ten
  // seconds, what it holds then).
  std::string SeenWhenItHolds(const std::string& file, const std::string& expected) {
    std::string seen;
    for (int i = 0; i < 1000; ++i) {
      seen = ReadFileBytes(file);
      if (seen.size() >= expected.size()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return seen;
  }

  LocalFileServices services_;
  ScratchDirectory dir_;
  FapClient client_;
};

TEST_F(DeviceBufferTest, APipesReaderGetsEachRecordWhenItsWriteEnds) {
  // dd with a block size copies each piece it reads from the pipe to its file at once.
  const std::string seen = dir_.File("seen.txt");
  const std::vector<DeviceRecord> devices = {{"SEEN", "dd bs=512 of=" + seen + " status=none", kDeviceKindPipe}};
  SetDeviceTable(&devices);
  const std::string longRecord = "A RECORD OF FORTY BYTES, OVER TWO BLOCKS";  // 16-byte buffer
  uint32_t handle = OpenDevice("SEEN", kSeqOutput, 16);
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(Write(handle, "ONE"), 0u);
  EXPECT_EQ(SeenWhenItHolds(seen, "ONE\r\n"), "ONE\r\n");
  EXPECT_EQ(Write(handle, longRecord), 0u);
  const std::string both = "ONE\r\n" + longRecord + "\r\n";
  EXPECT_EQ(SeenWhenItHolds(seen, both), both);
  EXPECT_EQ(Close(handle), 0u);
  EXPECT_EQ(ReadFileBytes(seen), both);
}

TEST_F(DeviceBufferTest, LinesReadInBlocksSmallerThanThemAreWholeRecords) {
  // printf writes its format with the escapes turned into CR and LF.
  const std::vector<DeviceRecord> devices = {{"LINES", R"(printf FIRST\r\nSECOND-LINE\r\nX\r\n)", kDeviceKindPipe}};
  SetDeviceTable(&devices);
  for (uint32_t blockLength : {0u, 4u, 1u}) {
    SCOPED_TRACE(blockLength);
    uint32_t handle = OpenDevice("LINES", kSeqInput & ~kOpnMustExist, blockLength);
    ASSERT_NE(handle, 0u);
    std::vector<std::string> records;
    std::string record;
    FapStatus status = 0;
    while ((status = Read(handle, &record)) == 0 && records.size() < 10) records.push_back(record);
    EXPECT_EQ(status, kSeqStatusAtEnd);
    EXPECT_EQ(records, (std::vector<std::string>{"FIRST", "SECOND-LINE", "X"}));
    EXPECT_EQ(Close(handle), 0u);
  }
}

}  // namespace
}  // namespace zep::engine
