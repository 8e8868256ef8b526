// The constant-time range sizes used by the seam searches agree with encoding the range, for
// keys with trailing pad characters, shared prefixes of every length and single entries; a
// compressed block stores each entry's counts as its neighbours ask, and decodes to its keys.
#include <algorithm>
#include <random>

#include "tests/engine/files/indexed/tree/tree_fixture.h"

namespace zep::engine {
namespace {

using testing::TreeFile;
using testing::TreeFileShape;

std::vector<IndexEntry> RandomEntries(uint32_t keyLength, size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::string> keys;
  for (size_t i = 0; i < count; ++i) {
    std::string key(keyLength, ' ');
    size_t used = random() % (keyLength + 1);
    for (size_t j = 0; j < used; ++j) key[j] = static_cast<char>('A' + random() % 3);
    keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end());
  std::vector<IndexEntry> entries(count);
  for (size_t i = 0; i < count; ++i) entries[i].key = keys[i];
  return entries;
}

TEST(EntryRangeSizesTest, EveryRangeMatchesItsEncodedSize) {
  for (bool compressed : {false, true}) {
    TreeFile file(TreeFileShape{300, compressed, {{12, false}, {9, true}}});
    for (uint32_t keyNumber : {0u, 1u}) {
      ASSERT_TRUE(SelectKey(keyNumber));
      std::vector<IndexEntry> entries = RandomEntries(CurrentKeyContext().keyLength, 40, keyNumber + 7);
      for (bool leaf : {false, true}) {
        EntryRangeSizes sizes(entries, leaf);
        for (size_t first = 0; first <= entries.size(); ++first)
          for (size_t last = first; last <= entries.size(); ++last)
            ASSERT_EQ(sizes.Size(first, last), EncodedEntriesSize(entries, first, last, leaf))
                << "compressed " << compressed << " key " << keyNumber << " leaf " << leaf << " [" << first << ", "
                << last << ")";
      }
    }
  }
}

// Keys over two letters, trailing pad characters of every length, so that shared prefixes and
// stored texts end at every byte of the key (keys of 9 to 20 bytes: within and across words).
TEST(CompressedEntriesTest, CountsFollowTheNeighboursAndDecodeToTheKeys) {
  TreeFile file(TreeFileShape{4096, true, {{9, false}, {16, false}, {20, true}}});
  for (uint32_t keyNumber : {0u, 1u, 2u}) {
    ASSERT_TRUE(SelectKey(keyNumber));
    const KeyContext& ctx = CurrentKeyContext();
    std::mt19937 random(keyNumber + 3);
    std::vector<std::string> keys;
    for (size_t i = 0; i < 120; ++i) {
      std::string key(ctx.keyLength, static_cast<char>(ctx.pad));
      size_t used = random() % (ctx.keyLength + 1);
      for (size_t j = 0; j < used; ++j) key[j] = static_cast<char>('A' + random() % 2);
      keys.push_back(key);
    }
    std::sort(keys.begin(), keys.end());
    IndexNode node;
    node.keyNumber = static_cast<uint8_t>(keyNumber);
    node.level = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
      IndexEntry& e = node.entries.emplace_back();
      e.pointer = static_cast<uint32_t>(i + 1);
      e.key = keys[i];
    }
    // The counts worked out byte by byte.
    auto shared = [&](size_t i) {
      if (i == 0 || i >= keys.size()) return size_t{0};
      size_t n = 0;
      while (n < ctx.keyLength && keys[i - 1][n] == keys[i][n]) ++n;
      return n;
    };
    auto trimmed = [&](size_t i) {
      size_t n = ctx.keyLength;
      while (n > 0 && static_cast<uint8_t>(keys[i][n - 1]) == ctx.pad) --n;
      return n;
    };
    std::vector<uint8_t> block(4096);
    EncodeIndexBlock(node, block.data());
    const uint32_t head = ctx.HeadSize(true);
    uint32_t at = kIndexHeaderSize;
    for (size_t i = 0; i < keys.size(); ++i) {
      const size_t prefix = shared(i);
      const size_t stored = std::max({trimmed(i), prefix, shared(i + 1)});
      ASSERT_EQ(block[at + head], prefix) << "key " << keyNumber << " entry " << i;
      ASSERT_EQ(block[at + head + 1], stored - prefix) << "key " << keyNumber << " entry " << i;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(&block[at + head + 2]), stored - prefix),
                keys[i].substr(prefix, stored - prefix))
          << "key " << keyNumber << " entry " << i;
      at += head + 2 + block[at + head + 1];
    }
    EXPECT_EQ(LoadBe16(block.data() + 6), at);
    EXPECT_EQ(EncodedEntriesSize(node.entries, 0, keys.size(), true), at - kIndexHeaderSize);
    IndexNode decoded;
    ASSERT_EQ(DecodeIndexBlock(block.data(), &decoded), 0u);
    ASSERT_EQ(decoded.entries.size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(decoded.entries[i].key, keys[i]) << "entry " << i;
  }
}

}  // namespace
}  // namespace zep::engine
