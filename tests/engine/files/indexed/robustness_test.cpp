// Damaged data blocks and stored records are outside input: random bytes must give a status,
// never a read outside the block (run under the sanitizers to see it).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/files/indexed/store/compress.h"
#include "engine/files/indexed/store/record_store.h"

namespace zep::engine {
namespace {

TEST(IndexedRobustness, RandomDataBlocksAreWalkedWithinTheirBounds) {
  std::mt19937 random(11);
  for (int trial = 0; trial < 3000; ++trial) {
    const uint32_t usable = 64 + random() % 200;
    // Exactly `usable` bytes on the heap, so that a read past them is caught.
    std::vector<uint8_t> block(usable);
    for (auto& b : block) b = static_cast<uint8_t>(random() % 4 == 0 ? random() : random() % 8);
    block[1] = trial % 2 ? 6 : 7;
    block[6] = 0;
    block[7] = static_cast<uint8_t>(random() % (usable + 8));
    const uint32_t duplicateKeys = random() % 3;
    DataSlot slot;
    if (FindRecordSlot(block.data(), usable, duplicateKeys, static_cast<uint8_t>(random()), &slot)) {
      ASSERT_LE(slot.offset + slot.size, usable);
    }
    uint8_t number = 0;
    uint32_t offset = 0;
    bool full = false;
    if (ChooseRecordNumber(block.data(), usable, duplicateKeys, &number, &offset, &full) && !full) {
      ASSERT_GE(number, 1);
      ASSERT_LE(offset, usable);
    }
  }
}

TEST(IndexedRobustness, RandomStoredRecordsDecodeWithinTheArea) {
  std::mt19937 random(12);
  for (int trial = 0; trial < 5000; ++trial) {
    std::vector<uint8_t> stored(random() % 40);
    for (auto& b : stored) b = static_cast<uint8_t>(random());
    std::vector<uint8_t> out(random() % 64);
    DecompressResult result = DecompressRecord(stored.data(), static_cast<uint32_t>(stored.size()), 2, {}, out.data(),
                                               static_cast<uint32_t>(out.size()), 0);
    ASSERT_LE(result.length, out.size());
  }
}

}  // namespace
}  // namespace zep::engine
