// The constant-time range sizes used by the seam searches agree with encoding the range, for
// keys with trailing pad characters, shared prefixes of every length and single entries.
#include <random>

#include "tests/engine/files/indexed_tree/tree_fixture.h"

namespace zep::engine {
namespace {

using testing::TreeFile;
using testing::TreeFileShape;

// Gives count sorted keys, the same for the same seed. Each has 0 to keyLength letters and keeps
// blanks behind them, which makes the trailing pads; drawing from A, B and C alone makes shared
// prefixes frequent. Equal keys can occur.
std::vector<IndexEntry> RandomEntries(uint32_t keyLength, size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::string> keys;
  for (size_t i = 0; i < count; ++i) {
    std::string key(keyLength, ' ');
    size_t used = random() % (keyLength + 1);
    for (size_t j = 0; j < used; ++j) key[j] = static_cast<char>('A' + random() % 3);
    keys.push_back(key);
  }
  // Neighbours share prefixes only once the keys are in order, as they are in an index block.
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
      // The key length comes from the key context, so SelectKey has to run first. The seeds are 7
      // and 8.
      std::vector<IndexEntry> entries = RandomEntries(CurrentKeyContext().keyLength, 40, keyNumber + 7);
      for (bool leaf : {false, true}) {
        // Built once and then asked for each half-open range, the empty ones included: 861 ranges
        // for 40 entries.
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

}  // namespace
}  // namespace zep::engine
