// Writes of two logged operations cut at every write, with the cut write whole, torn or lost:
// recovery must find whole operations only, in order.
#include <gtest/gtest.h>

#include "engine/files/indexed/log/atomic_io_log.h"
#include "tests/engine/files/indexed/log/log_file_image.h"

namespace zep::engine {
namespace {

using testing::LogFileImage;
constexpr uint32_t R = LogFileImage::kFirstRing;
constexpr uint32_t H = LogFileImage::kFirstHome;

struct BlockWrite {
  uint32_t block;
  std::vector<uint8_t> content;
};

// The writes in the order an update makes them: the home KIB as the first operation begins,
// then per operation its images (block 0 last) and the map.
std::vector<BlockWrite> WritesOfTwoOperations(const LogFileImage& start) {
  LogFileImage file = start;
  std::vector<BlockWrite> writes;
  auto record = [&](uint32_t block) { writes.push_back({block, file.Block(block)}); };
  file.SetHomeLog(kLogOperationsLogged, R, R, 1, 1, 0);
  record(0);
  uint32_t after1 = file.LogOperation(R, 1, {H, H + 1}, 1);
  for (uint32_t b = R; b < after1; ++b) record(b);
  LoggedBlockMap map;
  map.maxNumOfLoggedBlocks = LogFileImage::kRingBlocks;
  map.entries = {{H, R, 1}, {H + 1, R + 1, 1}, {0, R + 2, 1}};
  map.changeStamp[3] = 1;
  file.WriteMap(map);
  record(LogFileImage::kFirstMap);
  uint32_t after2 = file.LogOperation(after1, 2, {H + 2, H}, 2);
  for (uint32_t b = after1; b < after2; ++b) record(b);
  map.entries.push_back({H + 2, R + 3, 2});
  map.entries.push_back({H, R + 4, 2});
  map.entries.push_back({0, R + 5, 2});
  map.changeStamp[3] = 2;
  file.WriteMap(map);
  record(LogFileImage::kFirstMap);
  return writes;
}

TEST(LogCrashPrefixes, RecoveryFindsWholeOperationsAfterACutAtEveryWrite) {
  // The ring holds images of operations applied long ago: only a checksum tells a torn new image
  // whose first half is still old from a whole one.
  LogFileImage empty;
  for (uint32_t b = R; b < R + LogFileImage::kRingBlocks; ++b)
    empty.WriteImage(b, H + 3, 64000, 1, true, LogFileImage::DataContent(0x77));
  const std::vector<BlockWrite> writes = WritesOfTwoOperations(empty);
  const std::vector<uint32_t> none, first{H, H + 1, 0}, both{H, H + 1, 0, H + 2, H, 0};
  enum Cut { kWhole, kTornAfterFirstSector, kTornFirstSectorOnly };
  for (size_t k = 0; k <= writes.size(); ++k) {
    for (Cut cut : {kWhole, kTornAfterFirstSector, kTornFirstSectorOnly}) {
      if (k == writes.size() && cut != kWhole) continue;
      SCOPED_TRACE(::testing::Message() << "writes kept " << k << ", cut " << cut);
      LogFileImage file = empty;
      for (size_t i = 0; i < k; ++i) file.Block(writes[i].block) = writes[i].content;
      if (k < writes.size() && cut != kWhole) {
        // Write k reached the disk in part: one half of the block is new, the other old.
        std::vector<uint8_t>& block = file.Block(writes[k].block);
        const std::vector<uint8_t>& next = writes[k].content;
        size_t half = LogFileImage::kBlockSize / 2;
        if (cut == kTornAfterFirstSector)
          std::copy(next.begin(), next.begin() + half, block.begin());
        else
          std::copy(next.begin() + half, next.end(), block.begin() + half);
      }
      std::vector<uint8_t> kib0 = file.Block(0);
      LoggedBlockMap map;
      map.maxNumOfLoggedBlocks = LogFileImage::kRingBlocks;
      LogDigest digest =
          DigestLoggedOperations(file, &kib0, LogFileImage::kBlockSize, LogFileImage::kUsable, false, R, &map);
      ASSERT_EQ(digest.status, 0u);
      std::vector<uint32_t> homes;
      for (const LoggedBlockEntry& entry : map.entries) homes.push_back(entry.homeBlock);
      EXPECT_TRUE(homes == none || homes == first || homes == both) << "entries found: " << homes.size();
      // Once an operation's last image is whole, the operation is never lost.
      if (k > 3) {
        EXPECT_NE(homes, none);
      }
      if (k > 7) {
        EXPECT_EQ(homes, both);
      }
    }
  }
}

}  // namespace
}  // namespace zep::engine
