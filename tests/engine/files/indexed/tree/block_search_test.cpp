// A search in one index block stops where a walk over its entries in stored order stops: at
// the first entry greater than the key (GT) or not less than it (EQ, GE), over the key's first
// bytes or with the duplicate sequence value, also in blocks above the leaves, whose searches
// halve; in a block whose entries are out of order the walk's answer holds, and a block
// changed in place is searched as it now is.
#include <algorithm>
#include <random>

#include "tests/engine/files/indexed/tree/tree_fixture.h"

namespace zep::engine {
namespace {

using testing::ExpectSameWindow;
using testing::TreeFile;
using testing::TreeFileShape;

const KeyContext& ctx() { return CurrentKeyContext(); }

// Sorted keys of two letters over a few shared leading bytes, padded; duplicate values count
// up within a key value.
std::vector<IndexEntry> SortedEntries(uint32_t keyLength, size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::string> keys;
  for (size_t i = 0; i < count; ++i) {
    std::string key(keyLength, ' ');
    size_t used = 1 + random() % keyLength;
    for (size_t j = 0; j < used; ++j) key[j] = static_cast<char>('A' + random() % 2);
    keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end());
  std::vector<IndexEntry> entries(count);
  for (size_t i = 0; i < count; ++i) {
    entries[i].pointer = static_cast<uint32_t>(100 + i);
    entries[i].key = keys[i];
    uint32_t same = 0;
    for (size_t j = i; j > 0 && keys[j - 1] == keys[i]; --j) ++same;
    entries[i].duplicate[3] = static_cast<uint8_t>(same * 2);  // gaps: probes fall between
  }
  return entries;
}

// The walk: the first entry in stored order whose relation to the key stops the search.
struct Expected {
  uint32_t index = 0;
  uint8_t result = 4;
  bool equalSeen = false;
};
Expected Walk(const std::vector<IndexEntry>& entries, uint8_t mode, const std::string& key, uint32_t compared,
              const uint8_t* duplicate) {
  Expected e;
  for (uint32_t i = 0; i < entries.size(); ++i) {
    int order = entries[i].key.compare(0, compared, key, 0, compared);
    uint8_t result = order > 0 ? 1 : 4;
    if (order == 0) {
      e.equalSeen = true;
      int d = duplicate ? std::memcmp(entries[i].duplicate, duplicate, kDuplicateSize) : 0;
      result = d > 0 ? 1 : d < 0 ? 4 : 2;
    }
    if (result == 1 || (mode != kRelGreater && result == 2)) {
      e.index = i;
      e.result = result;
      return e;
    }
  }
  e.index = static_cast<uint32_t>(entries.size());
  return e;
}

// The offset of every stored entry, then the used length, read from the block's counts.
std::vector<uint32_t> EntryOffsets(const uint8_t* block, bool leaf, bool duplicates) {
  const uint32_t head = 4 + (leaf ? 1 : 0) + (duplicates ? kDuplicateSize : 0);
  const uint32_t used = LoadBe16(block + 6);
  std::vector<uint32_t> offsets;
  for (uint32_t at = kIndexHeaderSize; at < used; at += head + 2 + block[at + head + 1]) offsets.push_back(at);
  offsets.push_back(used);
  return offsets;
}

// Searches the block for every entry's key, keys between and around them, in every mode,
// over the whole key and its first bytes, with duplicate values at, between and past theirs.
void ExpectSearchesFollowTheWalk(const uint8_t* block, const std::vector<IndexEntry>& entries, bool leaf,
                                 const std::string& what) {
  const KeyContext& ctx = CurrentKeyContext();
  const std::vector<uint32_t> offsets = EntryOffsets(block, leaf, ctx.duplicates);
  ASSERT_EQ(offsets.size(), entries.size() + 1) << what;
  std::vector<std::string> probes = {std::string(ctx.keyLength, ' '), std::string(ctx.keyLength, '\xFF')};
  for (const IndexEntry& e : entries) {
    probes.push_back(e.key);
    std::string after = e.key;
    after[ctx.keyLength - 1] = '~';
    probes.push_back(after);
  }
  const uint8_t duplicates[][kDuplicateSize] = {{0, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 0, 2}, {0, 0, 0, 9}};
  for (const std::string& probe : probes) {
    for (uint8_t mode : {kRelGreater, kRelEqual, kRelNotLess}) {
      for (uint32_t compared : {ctx.keyLength, ctx.keyLength / 2, 1u}) {
        for (size_t d = 0; d < (ctx.duplicates && compared == ctx.keyLength ? 4u : 1u); ++d) {
          const bool withDuplicate = ctx.duplicates && compared == ctx.keyLength;
          const uint8_t* duplicate = withDuplicate ? duplicates[d] : nullptr;
          const uint32_t searchLength = compared + (withDuplicate ? kDuplicateSize : 0);
          Expected expected = Walk(entries, mode, probe, compared, duplicate);
          BlockSearch at;
          ASSERT_EQ(SearchIndexBlock(block, mode, duplicate, searchLength,
                                     reinterpret_cast<const uint8_t*>(probe.data()), &at),
                    0u);
          const std::string where = what + " probe '" + probe + "' mode " + std::to_string(mode) + " compared " +
                                    std::to_string(compared) + " duplicate " + std::to_string(d);
          ASSERT_EQ(at.index, expected.index) << where;
          EXPECT_EQ(at.result, expected.result) << where;
          EXPECT_EQ(at.equalSeen, expected.equalSeen) << where;
          EXPECT_EQ(at.position, offsets[expected.index]) << where;
          EXPECT_EQ(at.previous, expected.index > 0 ? offsets[expected.index - 1] : 0u) << where;
        }
      }
    }
  }
}

TEST(BlockSearchTest, SearchesStopWhereTheWalkStops) {
  TreeFile file(TreeFileShape{1024, true, {{8, false}, {8, true}}});
  std::vector<uint8_t> block(1024);
  for (uint32_t keyNumber : {0u, 1u}) {
    ASSERT_TRUE(SelectKey(keyNumber));
    for (bool leaf : {false, true}) {
      IndexNode node;
      node.keyNumber = static_cast<uint8_t>(keyNumber);
      node.level = leaf ? 0 : 1;
      node.entries = SortedEntries(8, 40, keyNumber * 2 + leaf);
      EncodeIndexBlock(node, block.data());
      const std::string what = "key " + std::to_string(keyNumber) + (leaf ? " leaf" : " above the leaves");
      ExpectSearchesFollowTheWalk(block.data(), node.entries, leaf, what);
      // The same buffer with other entries: searched as it now holds them.
      node.entries = SortedEntries(8, 25, keyNumber * 2 + leaf + 10);
      EncodeIndexBlock(node, block.data());
      ExpectSearchesFollowTheWalk(block.data(), node.entries, leaf, what + ", rewritten");
      // One stored key byte changed in place, the used length kept: searched as it now is.
      {
        const uint32_t head = ctx().HeadSize(leaf);
        const std::vector<uint32_t> offsets = EntryOffsets(block.data(), leaf, ctx().duplicates);
        size_t k = offsets.size() - 1;
        while (k > 0 && block[offsets[k - 1] + head + 1] == 0) --k;
        ASSERT_GT(k, 0u) << what;
        uint8_t& byte = block[offsets[k - 1] + head + 2 + block[offsets[k - 1] + head + 1] - 1];
        byte = byte == 'A' ? 'B' : 'A';
        IndexNode changed;
        ASSERT_EQ(DecodeIndexBlock(block.data(), &changed), 0u) << what;
        ExpectSearchesFollowTheWalk(block.data(), changed.entries, leaf, what + ", one byte changed");
      }
      // Out of order (a damaged block): the walk's answer, not a halving's.
      std::swap(node.entries[3], node.entries[20]);
      EncodeIndexBlock(node, block.data());
      ExpectSearchesFollowTheWalk(block.data(), node.entries, leaf, what + ", out of order");
    }
  }
}

// A damaged compressed leaf answers the status of the first bad entry the walk meets, also of an
// entry it steps over as sharing more with the entry before than the key does, at every search,
// also when it was sound and searched before.
TEST(BlockSearchTest, DamagedCompressedEntriesAnswerTheirStatus) {
  TreeFile file(TreeFileShape{1024, true, {{8, false}, {8, true}}});
  ASSERT_TRUE(SelectKey(0));
  IndexNode node;
  node.keyNumber = 0;
  node.level = 0;
  for (const char* key : {"AAAAAAAB", "AAAAAAAC", "AAAAAAAD", "AAAAAAAE"}) {
    IndexEntry e;
    e.pointer = 100;
    e.key = key;
    node.entries.push_back(e);
  }
  struct Case {
    const char* name;
    size_t entry;
    uint32_t countByte;  // 0: the prefix count, 1: the suffix count
    uint8_t value;
    FapStatus status;
  };
  const Case cases[] = {
      {"sound", 0, 0, 0, 0},
      {"first prefix and suffix pass the key length", 0, 0, 1, FapStatusOf(98, 53)},
      {"a stepped-over prefix passes the key length", 2, 0, 8, FapStatusOf(98, 53)},
      {"a stepped-over suffix passes the key length", 2, 1, 2, FapStatusOf(98, 53)},
      {"the last suffix passes the used length", 3, 1, 40, FapStatusOf(98, 12)},
  };
  const uint32_t head = 5;  // block pointer and record number
  std::vector<uint8_t> block(1024);
  const std::string key = "BBBBBBBB";
  auto search = [&] {
    BlockSearch at;
    return SearchIndexBlock(block.data(), kRelNotLess, nullptr, 8, reinterpret_cast<const uint8_t*>(key.data()), &at);
  };
  for (const Case& c : cases) {
    EncodeIndexBlock(node, block.data());
    const std::vector<uint32_t> offsets = EntryOffsets(block.data(), true, false);
    ASSERT_EQ(offsets.size(), 5u) << c.name;
    // The sound leaf searched twice, then damaged in place: every later search answers the
    // damage.
    ASSERT_EQ(search(), 0u) << c.name;
    ASSERT_EQ(search(), 0u) << c.name;
    if (c.status != 0) block[offsets[c.entry] + head + c.countByte] = c.value;
    for (int time = 1; time <= 3; ++time) EXPECT_EQ(search(), c.status) << c.name << ", search " << time;
  }
}

// In a compressed leaf longer than the longest entry, the entries far from its end and those near
// it answer the same statuses: a count passing the key length early or late, a suffix passing
// the used length at the end. The searched key is greater than every key: the walk meets each
// entry.
TEST(BlockSearchTest, DamageAnywhereInALongCompressedLeafAnswersItsStatus) {
  TreeFile file(TreeFileShape{1024, true, {{8, false}, {8, true}}});
  ASSERT_TRUE(SelectKey(0));
  IndexNode node;
  node.keyNumber = 0;
  node.level = 0;
  node.entries = SortedEntries(8, 80, 7);
  struct Case {
    const char* name;
    bool fromEnd;  // `entry` counts back from the last entry
    size_t entry;
    uint32_t countByte;  // 0: the prefix count, 1: the suffix count
    uint8_t value;
    FapStatus status;
  };
  const Case cases[] = {
      {"sound", false, 0, 0, 0, 0},
      {"an early prefix passes the key length", false, 3, 0, 9, FapStatusOf(98, 53)},
      {"an early suffix passes the key length", false, 3, 1, 9, FapStatusOf(98, 53)},
      {"an early suffix reaching far passes the key length", false, 3, 1, 255, FapStatusOf(98, 53)},
      {"a late prefix passes the key length", true, 1, 0, 9, FapStatusOf(98, 53)},
      {"the last suffix passes the used length", true, 0, 1, 200, FapStatusOf(98, 12)},
  };
  const uint32_t head = 5;  // block pointer and record number
  std::vector<uint8_t> block(1024);
  const std::string key = "CCCCCCCC";
  for (const Case& c : cases) {
    EncodeIndexBlock(node, block.data());
    const std::vector<uint32_t> offsets = EntryOffsets(block.data(), true, false);
    ASSERT_EQ(offsets.size(), node.entries.size() + 1) << c.name;
    ASSERT_GT(offsets.back(), kIndexHeaderSize + head + 2 + 255) << c.name;  // longer than the longest entry
    const size_t entry = c.fromEnd ? node.entries.size() - 1 - c.entry : c.entry;
    if (c.status != 0) block[offsets[entry] + head + c.countByte] = c.value;
    BlockSearch at;
    EXPECT_EQ(
        SearchIndexBlock(block.data(), kRelNotLess, nullptr, 8, reinterpret_cast<const uint8_t*>(key.data()), &at),
        c.status)
        << c.name;
    if (c.status == 0) {
      EXPECT_EQ(at.result, 4) << c.name;
      EXPECT_EQ(at.index, node.entries.size()) << c.name;
      EXPECT_EQ(at.position, offsets.back()) << c.name;
      EXPECT_EQ(at.previous, offsets[node.entries.size() - 1]) << c.name;
    }
  }
}

// A block above the leaves that a search has decoded and kept is read by the changes of its
// children (the entry pointing at a child, the entries around it) as its walk reads it: the same
// windows at its start, middle and end, empty and past its entries, and the first of two
// entries with the same pointer.
TEST(BlockSearchTest, ABlockReadThroughItsKeptDecodingAnswersAsItsWalk) {
  TreeFile file(TreeFileShape{1024, true, {{8, false}, {8, true}}});
  for (uint32_t keyNumber : {0u, 1u}) {
    ASSERT_TRUE(SelectKey(keyNumber));
    IndexNode node;
    node.keyNumber = static_cast<uint8_t>(keyNumber);
    node.level = 1;
    node.entries = SortedEntries(8, 60, 5 + keyNumber);
    node.entries[31].pointer = node.entries[30].pointer;
    std::vector<uint8_t> block(1024);
    EncodeIndexBlock(node, block.data());
    const uint32_t count = static_cast<uint32_t>(node.entries.size());
    const uint32_t windows[][2] = {{0, 0},
                                   {0, 1},
                                   {0, 3},
                                   {29, 32},
                                   {5, 3},
                                   {7, 7},
                                   {count - 2, count + 1},
                                   {count, count + 2},
                                   {count + 1, count + 3}};
    const uint32_t pointers[] = {node.entries[0].pointer, node.entries[30].pointer, node.entries[45].pointer,
                                 node.entries[count - 1].pointer, 7};
    auto readAll = [&](std::vector<EntryWindow>* windowsRead, std::vector<uint32_t>* indexes) {
      for (const auto& w : windows) {
        EntryWindow& window = windowsRead->emplace_back();
        ASSERT_EQ(ReadEntryWindow(block.data(), w[0], w[1], &window), 0u);
      }
      for (uint32_t pointer : pointers) {
        uint32_t index = 0;
        ASSERT_EQ(FindEntryPointing(block.data(), pointer, &index), 0u);
        indexes->push_back(index);
      }
    };
    std::vector<EntryWindow> walked, kept;
    std::vector<uint32_t> walkedIndexes, keptIndexes;
    readAll(&walked, &walkedIndexes);
    BlockSearch at;  // decodes the block and keeps it
    ASSERT_EQ(SearchIndexBlock(block.data(), kRelNotLess, nullptr, 8,
                               reinterpret_cast<const uint8_t*>(node.entries[10].key.data()), &at),
              0u);
    readAll(&kept, &keptIndexes);
    const std::string what = "key " + std::to_string(keyNumber);
    EXPECT_EQ(keptIndexes, walkedIndexes) << what;
    EXPECT_EQ(walkedIndexes[1], 30u) << what;
    EXPECT_EQ(walkedIndexes.back(), count) << what;
    for (size_t i = 0; i < walked.size(); ++i) {
      const std::string where = what + " window " + std::to_string(i);
      ExpectSameWindow(kept[i], walked[i], where);
    }
  }
}

// A block above the leaves that a search decoded and kept, then changed in place (entries
// replaced, removed, added, at its start, middle and end, also out of order), is searched and
// read as the walk of its entries as now stored answers.
TEST(BlockSearchTest, ABlockChangedInPlaceAfterItsDecodingIsSearchedAsItNowIs) {
  TreeFile file(TreeFileShape{1024, true, {{8, false}, {8, true}}});
  struct Change {
    const char* name;
    uint32_t first, last;  // the window read
    void (*apply)(std::vector<IndexEntry>& window, const std::vector<IndexEntry>& all);
  };
  const Change changes[] = {
      {"an entry removed", 19, 22, [](auto& w, const auto&) { w.erase(w.begin() + 1); }},
      {"an equal entry added", 19, 22,
       [](auto& w, const auto&) {
         IndexEntry e = w[1];
         e.duplicate[3] = static_cast<uint8_t>(e.duplicate[3] + 1);
         w.insert(w.begin() + 2, e);
       }},
      {"two entries become the second", 19, 22,
       [](auto& w, const auto&) {
         w[2].pointer = w[1].pointer;
         w.erase(w.begin() + 1);
       }},
      {"the first entry removed", 0, 2, [](auto& w, const auto&) { w.erase(w.begin()); }},
      {"the last entries replaced", 57, 60, [](auto& w, const auto& all) { w[2] = all[59], w[2].pointer = 7; }},
      {"an entry out of order", 19, 22, [](auto& w, const auto& all) { w[1].key = all[40].key; }},
      {"an entry before the first", 19, 22, [](auto& w, const auto& all) { w[2].key = all[0].key; }},
  };
  for (uint32_t keyNumber : {0u, 1u}) {
    ASSERT_TRUE(SelectKey(keyNumber));
    for (const Change& c : changes) {
      const std::string what = std::string(c.name) + ", key " + std::to_string(keyNumber);
      IndexNode node;
      node.keyNumber = static_cast<uint8_t>(keyNumber);
      node.level = 1;
      node.entries = SortedEntries(8, 60, 9 + keyNumber);
      std::vector<uint8_t> block(1024);
      EncodeIndexBlock(node, block.data());
      BlockSearch at;  // decodes the block and keeps it
      ASSERT_EQ(SearchIndexBlock(block.data(), kRelNotLess, nullptr, 8,
                                 reinterpret_cast<const uint8_t*>(node.entries[10].key.data()), &at),
                0u)
          << what;
      EntryWindow window;
      ASSERT_EQ(ReadEntryWindow(block.data(), c.first, c.last, &window), 0u) << what;
      std::vector<IndexEntry> changed = window.entries;
      c.apply(changed, node.entries);
      ASSERT_TRUE(StoreEntryWindow(block.data(), window, changed)) << what;
      IndexNode now;  // the entries as the block now stores them
      ASSERT_EQ(DecodeIndexBlock(block.data(), &now), 0u) << what;
      ExpectSearchesFollowTheWalk(block.data(), now.entries, false, what);
      for (size_t i = 0; i < now.entries.size(); ++i) {
        uint32_t index = 0;
        ASSERT_EQ(FindEntryPointing(block.data(), now.entries[i].pointer, &index), 0u) << what;
        size_t expected = 0;
        while (now.entries[expected].pointer != now.entries[i].pointer) ++expected;
        EXPECT_EQ(index, expected) << what << " entry " << i;
        EntryWindow read;
        ASSERT_EQ(ReadEntryWindow(block.data(), static_cast<uint32_t>(i), static_cast<uint32_t>(i + 1), &read), 0u);
        ASSERT_EQ(read.entries.size(), 1u) << what << " entry " << i;
        EXPECT_EQ(read.entries[0].key, now.entries[i].key) << what << " entry " << i;
        EXPECT_EQ(read.count, now.entries.size()) << what << " entry " << i;
      }
    }
  }
}

}  // namespace
}  // namespace zep::engine
