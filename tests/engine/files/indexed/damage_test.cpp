// Files left damaged or open by a crashed program, as the next OPEN finds them.
#include <fstream>
#include <string>
#include <vector>

#include "engine/base/diagnostic_log.h"
#include "tests/engine/files/indexed/indexed_ops_fixture.h"

namespace zep::engine::testing {
namespace {

class Damage : public IndexedOpsTest {
 protected:
  void MakeFile() {
    uint32_t h = MustOpen(kKeyedOutput);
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
  EXPECT_EQ(Open(kKeyedInOut | kOpnWithLock, &h), FapStatusOf(98, 1));
  EXPECT_EQ(Open(kKeyedInOut, &h), 0u);
  // No living process holds the count: the file was verified, found sound, and the dead
  // program's count dropped; this connector counts itself.
  EXPECT_EQ(Byte(55), 1);
  EXPECT_EQ(Close(h), 0u);
  EXPECT_EQ(Byte(55), 0);  // and gives its count back
}

TEST_F(Damage, ADamagedFileAnswers982UntilOpenOutputRecreatesIt) {
  MakeFile();
  Patch(33, {static_cast<uint8_t>(Byte(33) | 0x08)});  // KitFlags 0x0800
  uint32_t h = 0;
  for (uint32_t mode : {kKeyedInput, kKeyedInOut, kKeyedExtend}) EXPECT_EQ(Open(mode, &h), FapStatusOf(98, 2)) << mode;
  ASSERT_EQ(Open(kKeyedOutput, &h), 0u);
  EXPECT_EQ(Close(h), 0u);
  ASSERT_EQ(Open(kKeyedInput, &h), 0u);
  EXPECT_EQ(Scan(h).size(), 0u);
  EXPECT_EQ(Close(h), 0u);
  ExpectFileClean();
}

TEST_F(Damage, TheErrorOfADamagedFileGoesToTheError98Log) {
  MakeFile();
  Patch(33, {static_cast<uint8_t>(Byte(33) | 0x08)});
  SetDiagnosticLogSettings(dir_.File(""), kLog98Errors);
  uint32_t h = 0;
  EXPECT_EQ(Open(kKeyedInput, &h), FapStatusOf(98, 2));
  SetDiagnosticLogSettings("", 0);
  const std::string log = ReadFileBytes(dir_.File("KV98ERR.LOG"));
  EXPECT_NE(log.find(" error 98,02 in file \"open.cpp\", line "), std::string::npos) << log;
}

TEST_F(Damage, AFileThatIsNotIndexedIsReplacedOnlyWhenTheOpenMayCreate) {
  WriteFileBytes(Path(), std::string(600, 'x'));
  uint32_t h = 0;
  EXPECT_EQ(Open(kKeyedInput, &h), FapStatusOf(39, 1));
  EXPECT_EQ(Open(kKeyedOutput, &h), 0u);
  EXPECT_EQ(Write(h, Rec("A", "1")), 0u);
  EXPECT_EQ(Close(h), 0u);
  ExpectFileClean();
}

}  // namespace
}  // namespace zep::engine::testing

namespace zep::engine::testing {
namespace {

// Files whose force flags make every update mark the file open and damaged on the disk until
// it completes: after each request the marks are gone again.
TEST_F(IndexedOpsTest, ForcedFilesLeaveNoOpenCountAndNoDamageMarkBetweenRequests) {
  int n = 0;
  for (uint32_t flags : {0x40u, 0x08u | 0x10u | 0x20u, 0x20u, 0x08u}) {
    SCOPED_TRACE(flags);
    IndexedShape shape;
    shape.fileFlags = flags;
    const std::string name = "forced" + std::to_string(n++) + ".dat";
    uint32_t h = MustOpen(kKeyedOutput, shape, name);
    for (const char* p : {"B", "A", "C"}) ASSERT_EQ(Write(h, Rec(p, "x")), 0u);
    IndexedFileCheck during = CheckIndexedFile(Path(name), false);
    EXPECT_EQ(during.kit.kitFlags & 0x0800, 0u);
    EXPECT_EQ(during.kit.numberOfRecords, 3u);
    EXPECT_EQ(Close(h), 0u);
    h = MustOpen(kKeyedInOut, shape, name);
    EXPECT_EQ(Delete(h, Rec("A", "")), 0u);
    EXPECT_EQ(Rewrite(h, Rec("B", "y")), 0u);
    during = CheckIndexedFile(Path(name), false);
    EXPECT_EQ(during.kit.kitFlags & 0x0800, 0u);
    EXPECT_EQ(Close(h), 0u);
    IndexedFileCheck after = CheckIndexedFile(Path(name), false);
    for (const std::string& problem : after.problems) ADD_FAILURE() << problem;
    EXPECT_EQ(after.kit.openCount, 0u);
    EXPECT_EQ(after.kit.numberOfRecords, 2u);
    EXPECT_EQ(after.kit.kitFlags & 0x0800, 0u);
  }
}

}  // namespace
}  // namespace zep::engine::testing
