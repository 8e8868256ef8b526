// Files left damaged or open by a crashed program, as the next OPEN finds them.
#include <fstream>
#include <string>
#include <vector>

#include "engine/base/diagnostic_log.h"
#include "tests/engine/files/indexed_ops/indexed_ops_fixture.h"

namespace zep::engine::testing {
namespace {

constexpr uint32_t kWithLock = 0x000080;

class Damage : public IndexedOpsTest {
 protected:
  void MakeFile() {
    uint32_t h = MustOpen(kIxOutput);
    ASSERT_EQ(Write(h, Rec("A", "1")), 0u);
    ASSERT_EQ(Close(h), 0u);
  }
  // Changes bytes of block 0 on the disk (a file without trailers: no checksum to keep).
  void Patch(uint32_t offset, std::vector<uint8_t> bytes) {
    std::string image = ReadFileBytes(Path());
    for (size_t i = 0; i < bytes.size(); ++i) image[offset + i] = static_cast<char>(bytes[i]);
    WriteFileBytes(Path(), image);
  }
  uint8_t Byte(uint32_t offset) { return static_cast<uint8_t>(ReadFileBytes(Path())[offset]); }
};

TEST_F(Damage, AStaleOpenCountRefusesOnlyAnExclusiveOpen) {
  MakeFile();
  Patch(54, {0, 1});  // OpenCount 1: a program ended without closing
  uint32_t h = 0;
  EXPECT_EQ(Open(kIxInOut | kWithLock, &h), FapStatusOf(98, 1));
  EXPECT_EQ(Open(kIxInOut, &h), 0u);
  EXPECT_EQ(Byte(55), 2);  // this connector counts itself
  EXPECT_EQ(Close(h), 0u);
  EXPECT_EQ(Byte(55), 1);  // and gives its count back
}

TEST_F(Damage, ADamagedFileAnswers982UntilOpenOutputRecreatesIt) {
  MakeFile();
  Patch(33, {static_cast<uint8_t>(Byte(33) | 0x08)});  // KitFlags 0x0800
  uint32_t h = 0;
  for (uint32_t mode : {kIxInput, kIxInOut, kIxExtend}) EXPECT_EQ(Open(mode, &h), FapStatusOf(98, 2)) << mode;
  ASSERT_EQ(Open(kIxOutput, &h), 0u);
  EXPECT_EQ(Close(h), 0u);
  ASSERT_EQ(Open(kIxInput, &h), 0u);
  EXPECT_EQ(Scan(h).size(), 0u);
  EXPECT_EQ(Close(h), 0u);
  ExpectFileClean();
}

TEST_F(Damage, TheErrorOfADamagedFileGoesToTheError98Log) {
  MakeFile();
  Patch(33, {static_cast<uint8_t>(Byte(33) | 0x08)});
  SetDiagnosticLogSettings(dir_.File(""), kLog98Errors);
  uint32_t h = 0;
  EXPECT_EQ(Open(kIxInput, &h), FapStatusOf(98, 2));
  SetDiagnosticLogSettings("", 0);
  const std::string log = ReadFileBytes(dir_.File("KV98ERR.LOG"));
  EXPECT_NE(log.find(" error 98,02 in file \"open.cpp\", line "), std::string::npos) << log;
}

TEST_F(Damage, AFileThatIsNotIndexedIsReplacedOnlyWhenTheOpenMayCreate) {
  WriteFileBytes(Path(), std::string(600, 'x'));
  uint32_t h = 0;
  EXPECT_EQ(Open(kIxInput, &h), FapStatusOf(39, 1));
  EXPECT_EQ(Open(kIxOutput, &h), 0u);
  EXPECT_EQ(Write(h, Rec("A", "1")), 0u);
  EXPECT_EQ(Close(h), 0u);
  ExpectFileClean();
}

}  // namespace
}  // namespace zep::engine::testing
