// The layout OPEN gives a new file: versions, block sizes, the atomic-update log and the
// duplicate key information, and the tables of its character sets.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/files/indexed/tree/format.h"
#include "tests/engine/files/indexed/indexed_ops_fixture.h"

namespace zep::engine::testing {
namespace {

using Layout = IndexedOpsTest;

IoKit KitOf(uint32_t blockSize, std::vector<std::pair<uint32_t, bool>> keys, bool compressed) {
  IoKit kit;
  kit.fileVersionNumber = 4;
  kit.kitFlags = kKitAtomicIo;
  kit.blockSize = kit.positionBlockSize = blockSize;
  kit.keyCompression = compressed ? 2 : 1;
  for (auto [length, duplicates] : keys) {
    IoKitKey key;
    key.keyLength = length;
    key.segmentCount = 1;
    key.attributes = duplicates ? kKeyDuplicatesAllowed : 0;
    kit.keys.push_back(key);
    kit.segments.push_back({0, length});
  }
  kit.totalNumberOfKeys = static_cast<uint32_t>(keys.size());
  kit.totalNumberOfSegments = static_cast<uint32_t>(keys.size());
  return kit;
}

TEST_F(Layout, LogSizesFollowTheKeysAndTheBlockSize) {
  struct Case {
    uint32_t blockSize;
    std::vector<std::pair<uint32_t, bool>> keys;
    bool compressed;
    uint16_t perOperation, area;
    uint8_t map;
  };
  // One 10-byte key in 1024-byte blocks: e = 15, fan-out 33, 2^31 - 1 takes 6 divisions: 7
  // levels; P = 1 + 8 + 1 + 2 x 7 = 24, area 24 + 16, map ceil(40 / 124) = 1. With key
  // compression e = 17, fan-out 30, 8 levels, P = 9 + 1 + 3 x 8. Four 200-byte keys in
  // 256-byte blocks: two KIB blocks, fan-out 2, 31 levels; the map would need 9 blocks of 28
  // entries for 240 and is capped at 5.
  const Case cases[] = {
      {1024, {{10, false}}, false, 24, 40, 1},
      {1024, {{10, false}}, true, 34, 50, 1},
      {1024, {{10, false}, {8, true}}, false, 41, 57, 1},
      {256, {{200, true}, {200, true}, {200, true}, {200, true}}, true, 2 + 8 + 4 * (1 + 3 * 31), 434, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blockSize);
    LogSizes sizes = ComputeLogSizes(KitOf(c.blockSize, c.keys, c.compressed));
    EXPECT_EQ(sizes.blocksPerOperation, c.perOperation);
    EXPECT_EQ(sizes.areaBlocks, c.area);
    EXPECT_EQ(sizes.mapBlocks, c.map);
  }
  IoKit plain = KitOf(1024, {{10, false}}, false);
  plain.kitFlags = 0;
  EXPECT_EQ(ComputeLogSizes(plain).areaBlocks, 0u);
}

TEST_F(Layout, VersionsOfANewFile) {
  struct Case {
    uint32_t defaultVersion;
    bool splitKey;
    uint32_t version;
  };
  const Case cases[] = {{0, false, 0}, {0, true, 2}, {3, false, 3}, {4, false, 4}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    IndexedShape shape;
    shape.version = c.defaultVersion;
    if (c.splitKey) shape.keys[0].segments = {{0, 3}, {14, 3}};
    const std::string name = "v" + std::to_string(n++) + ".dat";
    uint32_t h = MustOpen(kKeyedOutput, shape, name);
    EXPECT_EQ(Write(h, Rec("A", "1")), 0u);
    EXPECT_EQ(Close(h), 0u);
    IndexedFileCheck check = CheckIndexedFile(Path(name), false);
    for (const std::string& problem : check.problems) ADD_FAILURE() << problem;
    EXPECT_EQ(check.kit.fileVersionNumber, c.version);
    EXPECT_EQ(check.kit.numberOfRecords, 1u);
    EXPECT_EQ(check.kit.openCount, 0u);
    EXPECT_EQ(check.kit.logState, 0u);
    EXPECT_EQ(check.kit.firstDuplicateKibBlock != 0, c.version >= 4);
  }
}

TEST_F(Layout, ANewAtomicFileHasItsLogAndDuplicateKeyInformation) {
  IndexedShape shape;
  shape.fileFlags = 0x4000;  // ENABLE-ATOMIC-IO: version 4
  uint32_t h = MustOpen(kKeyedOutput, shape);
  IndexedFileCheck check = CheckIndexedFile(Path(), false);
  for (const std::string& problem : check.problems) ADD_FAILURE() << problem;
  const IoKit& kit = check.kit;
  EXPECT_EQ(kit.fileVersionNumber, 4u);
  EXPECT_EQ(kit.logState, 1u);
  const LogSizes sizes = ComputeLogSizes(kit);
  EXPECT_EQ(kit.numberOfLogMapBlocks, sizes.mapBlocks);
  EXPECT_EQ(kit.numberOfLogAreaBlocks, sizes.areaBlocks);
  EXPECT_EQ(kit.logBlocksPerOperation, sizes.blocksPerOperation);
  EXPECT_NE(kit.firstDuplicateKibBlock, 0u);
  EXPECT_EQ(kit.firstUsedLogAreaBlock, kit.firstLogAreaBlock);
  EXPECT_EQ(kit.nextLogOperationNumber, 1u);
  EXPECT_EQ(Close(h), 0u);
}

TEST_F(Layout, AnEbcdicFileHoldsItsRecordsInEbcdicAndKeysInThatOrder) {
  IndexedShape shape;
  client_.Request(FapFunc::Open);  // (the builder below adds the fields)
  BuildOpen("ix.dat", kKeyedOutput, shape, client_).Int(FapField::CollSeq, 4);
  ASSERT_EQ(client_.Send(), 0u);
  uint32_t h = client_.Handle();
  for (const char* p : {"a", "A", "1"}) ASSERT_EQ(Write(h, Rec(p, "x")), 0u);
  EXPECT_EQ(Close(h), 0u);
  ExpectFileClean();
  // In EBCDIC lower case sorts before upper case, and letters before digits.
  h = MustOpen(kKeyedInput, shape);
  std::vector<std::string> order;
  for (const std::string& r : Scan(h)) order.push_back(r.substr(0, 1));
  EXPECT_EQ(order, (std::vector<std::string>{"a", "A", "1"}));
  EXPECT_EQ(Close(h), 0u);
  const std::string image = ReadFileBytes(Path());
  EXPECT_EQ(image.find(Rec("a", "x")), std::string::npos);  // not stored as it was given
}

}  // namespace
}  // namespace zep::engine::testing

namespace zep::engine::testing {
namespace {

// The open flags of the descriptor this process holds on `path` (-1 when none).
long OpenFlagsOfPath(const std::string& path) {
  for (int fd = 3; fd < 1024; ++fd) {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = 0;
    if (path != target) continue;
    std::snprintf(link, sizeof link, "/proc/self/fdinfo/%d", fd);
    const std::string info = ReadFileBytes(link);
    const size_t at = info.find("flags:");
    return at == std::string::npos ? -1 : std::strtol(info.c_str() + at + 6, nullptr, 8);
  }
  return -1;
}

TEST_F(Layout, AFileForcedToTheDiskIsWrittenThroughByEveryOpen) {
  IndexedShape forced;
  forced.fileFlags = 0x20;  // FORCE-DISK, kept in the file
  uint32_t h = MustOpen(kKeyedOutput, forced);
  EXPECT_EQ(Write(h, Rec("A", "1")), 0u);
  EXPECT_EQ(Close(h), 0u);
  // Opened without the setting: the file's own flags decide.
  h = MustOpen(kKeyedInOut);
  char real[4096];
  ASSERT_NE(::realpath(Path().c_str(), real), nullptr);
  const long flags = OpenFlagsOfPath(real);
  ASSERT_NE(flags, -1);
  EXPECT_TRUE(flags & O_DSYNC) << std::oct << flags;
  EXPECT_EQ(Write(h, Rec("B", "2")), 0u);
  EXPECT_EQ(Close(h), 0u);
  ExpectFileClean();
  h = MustOpen(kKeyedInput);
  EXPECT_EQ(Scan(h).size(), 2u);
  EXPECT_EQ(Close(h), 0u);
}

}  // namespace
}  // namespace zep::engine::testing
