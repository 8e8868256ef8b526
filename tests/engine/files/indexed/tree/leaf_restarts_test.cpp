// A compressed leaf searched through its restart points answers what the walk over its entries
// in stored order answers: on generated leaves, for every key present, keys between them, before
// the first and after the last, with duplicate sequence values and long shared leading bytes;
// after an insertion or deletion in place (the points follow the change), after a change
// made behind them (they are not trusted) and after they gave way to other leaves' points.
#include <algorithm>
#include <random>

#include "engine/files/pool/block_pool.h"
#include "tests/engine/files/indexed/tree/tree_fixture.h"

namespace zep::engine {
namespace {

using testing::ExpectSameWindow;
using testing::LeafEntriesOf;
using testing::TreeFile;
using testing::TreeFileShape;

constexpr uint32_t kLeaf = 7;  // the block number the searches give the leaf
constexpr uint32_t kTestBlockSize = 2048;
// The test files: 2 KB blocks, compressed keys, a unique key of 10 bytes and one of 12 with
// duplicates.
const TreeFileShape kTestShape{kTestBlockSize, true, {{10, false}, {12, true}}};

// Sorted keys over the first `letters` letters, each `shared` leading bytes alike; duplicate
// values count up within a key value, with gaps that probes fall into.
std::vector<IndexEntry> GeneratedEntries(uint32_t keyLength, size_t count, uint32_t shared, uint32_t seed,
                                         uint32_t letters = 3) {
  std::mt19937 random(seed);
  std::vector<std::string> keys;
  for (size_t i = 0; i < count; ++i) {
    std::string key(keyLength, ' ');
    for (uint32_t j = 0; j < shared; ++j) key[j] = '0';
    const size_t used = shared + 1 + random() % (keyLength - shared);
    for (size_t j = shared; j < used; ++j) key[j] = static_cast<char>('A' + random() % letters);
    keys.push_back(key);
  }
  return LeafEntriesOf(std::move(keys));
}

// The oracle: the first entry in stored order whose relation to the key stops the search, its
// offset and the one before, read from the block's counts.
struct Expected {
  uint32_t index = 0;
  uint8_t result = 4;
  bool equalSeen = false;
  uint32_t position = 0;
  uint32_t previous = 0;
};
Expected Walk(const uint8_t* block, uint8_t mode, const std::string& key, const uint8_t* duplicate) {
  const KeyContext& ctx = CurrentKeyContext();
  IndexNode node;
  EXPECT_EQ(DecodeIndexBlock(block, &node), 0u);
  std::vector<uint32_t> offsets;
  const uint32_t head = ctx.HeadSize(true), used = LoadBe16(block + 6);
  for (uint32_t at = kIndexHeaderSize; at < used; at += head + 2 + block[at + head + 1]) offsets.push_back(at);
  offsets.push_back(used);
  Expected e;
  e.index = static_cast<uint32_t>(node.entries.size());
  for (uint32_t i = 0; i < node.entries.size(); ++i) {
    const IndexEntry& entry = node.entries[i];
    const int order = entry.key.compare(key);
    uint8_t result = order > 0 ? 1 : 4;
    if (order == 0) {
      e.equalSeen = true;
      const int d = duplicate ? std::memcmp(entry.duplicate, duplicate, kDuplicateSize) : 0;
      result = d > 0 ? 1 : d < 0 ? 4 : 2;
    }
    if (result == 1 || (mode != kRelGreater && result == 2)) {
      e.index = i;
      e.result = result;
      break;
    }
  }
  e.position = offsets[e.index];
  e.previous = e.index > 0 ? offsets[e.index - 1] : 0;
  return e;
}

// Probes: every `stride`-th entry's key, keys just above and below them, one before all and one
// after all.
std::vector<std::string> Probes(const uint8_t* block, size_t stride) {
  const KeyContext& ctx = CurrentKeyContext();
  IndexNode node;
  EXPECT_EQ(DecodeIndexBlock(block, &node), 0u);
  std::vector<std::string> probes = {std::string(ctx.keyLength, '\x01'), std::string(ctx.keyLength, '\xFF')};
  for (size_t n = 0; n < node.entries.size(); n += stride) {
    const IndexEntry& e = node.entries[n];
    probes.push_back(e.key);
    std::string above = e.key, below = e.key;
    above[ctx.keyLength - 1] = '~';
    below[ctx.keyLength - 1] = '\x01';
    probes.push_back(above);
    probes.push_back(below);
  }
  return probes;
}

// Every probe in every update mode, with the duplicate value taking part where the key has
// duplicates: the block search through the points and the one-walk search of a window answer
// as the walk and the window read without them.
void ExpectSearchesAsTheWalk(const uint8_t* block, const std::string& what, size_t stride = 1) {
  const KeyContext& ctx = CurrentKeyContext();
  const uint8_t duplicates[][kDuplicateSize] = {{0, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 0, 2}, {0xFF, 0xFF, 0xFF, 0xFF}};
  for (const std::string& probe : Probes(block, stride))
    for (uint8_t mode : {kRelGreater, kRelEqual, kRelNotLess})
      for (size_t d = 0; d < (ctx.duplicates ? 4u : 1u); ++d) {
        const uint8_t* duplicate = ctx.duplicates ? duplicates[d] : nullptr;
        const uint8_t* key = reinterpret_cast<const uint8_t*>(probe.data());
        const std::string where =
            what + " probe '" + probe + "' mode " + std::to_string(mode) + " duplicate " + std::to_string(d);
        const Expected expected = Walk(block, mode, probe, duplicate);
        BlockSearch at;
        ASSERT_EQ(SearchIndexBlock(block, mode, duplicate, ctx.FullSearchLength(), key, &at, kLeaf), 0u) << where;
        EXPECT_EQ(at.index, expected.index) << where;
        EXPECT_EQ(at.result, expected.result) << where;
        EXPECT_EQ(at.equalSeen, expected.equalSeen) << where;
        EXPECT_EQ(at.position, expected.position) << where;
        EXPECT_EQ(at.previous, expected.previous) << where;
        if (mode == kRelGreater) continue;
        BlockSearch plain, through;
        EntryWindow plainWindow, throughWindow;
        ASSERT_EQ(SearchLeafWindow(block, mode, duplicate, ctx.FullSearchLength(), key, 2, true, &plain, &plainWindow),
                  0u)
            << where;
        ASSERT_EQ(SearchLeafWindow(block, mode, duplicate, ctx.FullSearchLength(), key, 2, true, &through,
                                   &throughWindow, kLeaf),
                  0u)
            << where;
        EXPECT_EQ(through.index, plain.index) << where;
        EXPECT_EQ(through.result, plain.result) << where;
        EXPECT_EQ(through.equalSeen, plain.equalSeen) << where;
        EXPECT_EQ(through.position, plain.position) << where;
        EXPECT_EQ(through.previous, plain.previous) << where;
        ExpectSameWindow(throughWindow, plainWindow, where);
      }
}

// Searches the leaf (as block `leafNumber`) at a few probes: the first sees it, the next make
// and take its points.
void SearchAFewTimes(const uint8_t* block, uint32_t leafNumber = kLeaf, int times = 3) {
  const KeyContext& ctx = CurrentKeyContext();
  const std::string probe(ctx.keyLength, 'B');
  for (int time = 0; time < times; ++time) {
    BlockSearch at;
    ASSERT_EQ(SearchIndexBlock(block, kRelNotLess, nullptr, ctx.keyLength,
                               reinterpret_cast<const uint8_t*>(probe.data()), &at, leafNumber),
              0u);
  }
}

// The leaf of key `keyNumber` holding `entries`, in a block of `blockSize` bytes.
std::vector<uint8_t> EncodedLeaf(uint32_t keyNumber, std::vector<IndexEntry> entries,
                                 uint32_t blockSize = kTestBlockSize) {
  IndexNode node;
  node.keyNumber = static_cast<uint8_t>(keyNumber);
  node.entries = std::move(entries);
  std::vector<uint8_t> block(blockSize);
  EncodeIndexBlock(node, block.data());
  return block;
}

TEST(LeafRestartsTest, SearchesThroughRestartPointsAnswerAsTheWalk) {
  struct Case {
    const char* name;
    uint32_t keyNumber;  // 0: unique keys of 10 bytes, 1: keys of 12 bytes with duplicates
    size_t entries;
    uint32_t shared;  // leading bytes every key shares
  };
  const Case cases[] = {
      {"unique keys", 0, 120, 0}, {"unique keys, long shared prefixes", 0, 120, 7},
      {"duplicates", 1, 100, 0},  {"duplicates, long shared prefixes", 1, 100, 9},
      {"a few entries", 0, 5, 2}, {"one entry", 1, 1, 0},
  };
  for (const Case& c : cases) {
    TreeFile file(kTestShape);
    ForgetLeafRestarts();
    ASSERT_TRUE(SelectKey(c.keyNumber));
    std::vector<uint8_t> block =
        EncodedLeaf(c.keyNumber, GeneratedEntries(CurrentKeyContext().keyLength, c.entries, c.shared, 11));
    SearchAFewTimes(block.data());
    EXPECT_TRUE(LeafRestartsKept(block.data(), kLeaf)) << c.name;
    ExpectSearchesAsTheWalk(block.data(), c.name);
  }
}

// Restart points are kept by block number, whatever buffer holds the leaf: each search here sees
// the leaf in another of many buffers, as a pool smaller than the file hands it out, and answers
// as the walk.
TEST(LeafRestartsTest, ReadsOfALeafInEverChangingBuffersAnswerAsTheWalk) {
  for (uint32_t keyNumber : {0u, 1u}) {
    TreeFile file(kTestShape);
    ForgetLeafRestarts();
    ASSERT_TRUE(SelectKey(keyNumber));
    const KeyContext& ctx = CurrentKeyContext();
    const std::vector<uint8_t> leaf = EncodedLeaf(keyNumber, GeneratedEntries(ctx.keyLength, 110, 2, 31 + keyNumber));
    std::vector<std::vector<uint8_t>> buffers(300, leaf);
    size_t next = 0;
    const uint8_t duplicate[kDuplicateSize] = {0, 0, 0, 1};
    const std::string what = "key " + std::to_string(keyNumber);
    for (const std::string& probe : Probes(leaf.data(), 1))
      for (uint8_t mode : {kRelGreater, kRelEqual, kRelNotLess}) {
        const uint8_t* withDuplicate = ctx.duplicates ? duplicate : nullptr;
        const Expected expected = Walk(leaf.data(), mode, probe, withDuplicate);
        const uint8_t* block = buffers[next++ % buffers.size()].data();
        BlockSearch at;
        ASSERT_EQ(SearchIndexBlock(block, mode, withDuplicate, ctx.FullSearchLength(),
                                   reinterpret_cast<const uint8_t*>(probe.data()), &at, kLeaf),
                  0u);
        const std::string where = what + " probe '" + probe + "' mode " + std::to_string(mode);
        EXPECT_EQ(at.index, expected.index) << where;
        EXPECT_EQ(at.result, expected.result) << where;
        EXPECT_EQ(at.equalSeen, expected.equalSeen) << where;
        EXPECT_EQ(at.position, expected.position) << where;
        EXPECT_EQ(at.previous, expected.previous) << where;
      }
    EXPECT_TRUE(LeafRestartsKept(leaf.data(), kLeaf)) << what;
  }
}

// What a change in place of a leaf did.
enum class InPlace { kStored, kEqualFound, kNoRoom, kFailed };

// Inserts `e` into the leaf in place, as updates do: a search of the leaf through its points,
// then StoreEntryWindow on the window it read.
InPlace InsertInPlace(uint8_t* block, const IndexEntry& e) {
  const KeyContext& ctx = CurrentKeyContext();
  BlockSearch at;
  EntryWindow window;
  if (SearchLeafWindow(block, kRelNotLess, e.duplicate, ctx.FullSearchLength(),
                       reinterpret_cast<const uint8_t*>(e.key.data()), 1, false, &at, &window, kLeaf) != 0)
    return InPlace::kFailed;
  if (at.result == 2) return InPlace::kEqualFound;  // nothing to insert
  std::vector<IndexEntry> changed = window.entries;
  changed.insert(changed.begin() + (std::min(at.index, window.count) - window.first), e);
  return StoreEntryWindow(block, window, changed) ? InPlace::kStored : InPlace::kNoRoom;
}

// Deletes the entry `e` from the leaf in place, the same way; *position receives its offset.
// kFailed when the search does not find it; kNoRoom when it goes only by a rebuild (the last).
InPlace DeleteInPlace(uint8_t* block, const IndexEntry& e, uint32_t* position) {
  const KeyContext& ctx = CurrentKeyContext();
  BlockSearch at;
  EntryWindow window;
  if (SearchLeafWindow(block, kRelEqual, e.duplicate, ctx.FullSearchLength(),
                       reinterpret_cast<const uint8_t*>(e.key.data()), 2, true, &at, &window, kLeaf) != 0 ||
      at.result != 2)
    return InPlace::kFailed;
  *position = at.position;
  std::vector<IndexEntry> rest = window.entries;
  rest.erase(rest.begin() + (at.index - window.first));
  return StoreEntryWindow(block, window, rest) ? InPlace::kStored : InPlace::kNoRoom;
}

// Insertions and deletions in place (a search of the leaf, then StoreEntryWindow on the window
// it read, as updates do): the points follow each change, and every search after it answers as
// the walk of the changed leaf.
TEST(LeafRestartsTest, PointsFollowChangesInPlace) {
  for (uint32_t keyNumber : {0u, 1u}) {
    TreeFile file(kTestShape);
    ForgetLeafRestarts();
    ASSERT_TRUE(SelectKey(keyNumber));
    const KeyContext& ctx = CurrentKeyContext();
    IndexNode node;
    node.keyNumber = static_cast<uint8_t>(keyNumber);
    std::vector<IndexEntry> all = GeneratedEntries(ctx.keyLength, 90, 3, 5 + keyNumber);
    std::mt19937 random(3);
    std::shuffle(all.begin(), all.end(), random);
    std::vector<IndexEntry> later(all.begin() + 60, all.end());  // inserted one by one
    all.resize(60);
    std::sort(all.begin(), all.end(),
              [](const IndexEntry& a, const IndexEntry& b) { return CompareEntries(a, b, true) < 0; });
    node.entries = all;
    std::vector<uint8_t> block(kTestBlockSize);
    EncodeIndexBlock(node, block.data());
    SearchAFewTimes(block.data());
    ASSERT_TRUE(LeafRestartsKept(block.data(), kLeaf));
    const std::string what = "key " + std::to_string(keyNumber);
    for (size_t n = 0; n < later.size(); ++n) {
      const InPlace done = InsertInPlace(block.data(), later[n]);
      if (done == InPlace::kEqualFound) continue;
      ASSERT_EQ(done, InPlace::kStored) << what << " insert " << n;
      EXPECT_TRUE(LeafRestartsKept(block.data(), kLeaf)) << what << " insert " << n;
      if (n % 10 == 0) ExpectSearchesAsTheWalk(block.data(), what + " after insert " + std::to_string(n));
    }
    IndexNode now;
    ASSERT_EQ(DecodeIndexBlock(block.data(), &now), 0u);
    for (size_t n = 0; n < 40 && now.entries.size() > 1; ++n) {
      uint32_t position = 0;
      const InPlace done = DeleteInPlace(block.data(), now.entries[(n * 37) % now.entries.size()], &position);
      ASSERT_NE(done, InPlace::kFailed) << what << " delete " << n;
      if (done == InPlace::kNoRoom) continue;  // the last entry goes only by a rebuild
      EXPECT_TRUE(LeafRestartsKept(block.data(), kLeaf)) << what << " delete " << n;
      if (n % 10 == 0) ExpectSearchesAsTheWalk(block.data(), what + " after delete " + std::to_string(n));
      ASSERT_EQ(DecodeIndexBlock(block.data(), &now), 0u);
    }
    ExpectSearchesAsTheWalk(block.data(), what + " after the changes");
  }
}

// Leaves of the largest block sizes: points at offsets past 32767 and indexes in the thousands,
// through searches, insertions and deletions in place near the end of the leaf.
TEST(LeafRestartsTest, PointsOfALargeFullLeafAnswerAsTheWalk) {
  constexpr size_t kStride = 97;  // probes at every 97th entry: a leaf holds thousands
  for (uint32_t blockSize : {65000u, 40000u}) {
    for (uint32_t keyNumber : {0u, 1u}) {
      ASSERT_EQ(InitBufferPool(16u << 20), 0u);  // the fixture's own pool is too small for such blocks
      TreeFile file(TreeFileShape{blockSize, true, {{6, false}, {9, true}}});
      ForgetLeafRestarts();
      ASSERT_TRUE(SelectKey(keyNumber));
      const KeyContext& ctx = CurrentKeyContext();
      std::vector<IndexEntry> all = GeneratedEntries(ctx.keyLength, 9000, 1, 21 + keyNumber, 26);
      std::mt19937 random(3);
      std::shuffle(all.begin(), all.end(), random);
      std::vector<IndexEntry> later(all.end() - 150, all.end());  // inserted near the end
      all.resize(all.size() - 150);
      std::sort(all.begin(), all.end(),
                [](const IndexEntry& a, const IndexEntry& b) { return CompareEntries(a, b, true) < 0; });
      // Filled to within 1,200 bytes of the usable size.
      while (EncodedEntriesSize(all, 0, all.size(), true) + kIndexHeaderSize > ctx.usable - 1200)
        all.erase(all.begin() + static_cast<std::ptrdiff_t>(all.size() / 3));
      for (IndexEntry& e : later) e.key[0] = 'Z';
      std::vector<uint8_t> block = EncodedLeaf(keyNumber, all, blockSize);
      const std::string what = "block " + std::to_string(blockSize) + " key " + std::to_string(keyNumber);
      ASSERT_GT(LoadBe16(block.data() + 6), blockSize - 2000) << what;
      SearchAFewTimes(block.data());
      ASSERT_TRUE(LeafRestartsKept(block.data(), kLeaf)) << what;
      ExpectSearchesAsTheWalk(block.data(), what, kStride);
      size_t inserted = 0;
      for (size_t n = 0; n < later.size(); ++n) {
        const InPlace done = InsertInPlace(block.data(), later[n]);
        if (done == InPlace::kEqualFound) continue;
        ASSERT_NE(done, InPlace::kFailed) << what << " insert " << n;
        if (done == InPlace::kNoRoom) break;  // full
        ++inserted;
        EXPECT_TRUE(LeafRestartsKept(block.data(), kLeaf)) << what << " insert " << n;
        if (n % 25 == 0) ExpectSearchesAsTheWalk(block.data(), what + " after insert " + std::to_string(n), kStride);
      }
      EXPECT_GT(inserted, 20u) << what;
      IndexNode now;
      ASSERT_EQ(DecodeIndexBlock(block.data(), &now), 0u);
      for (size_t n = 0; n < 60 && now.entries.size() > 1; ++n) {
        uint32_t position = 0;
        const InPlace done =
            DeleteInPlace(block.data(), now.entries[now.entries.size() - 1 - (n * 37) % 400], &position);
        ASSERT_NE(done, InPlace::kFailed) << what << " delete " << n;
        EXPECT_GT(position, 32767u) << what;
        if (done == InPlace::kNoRoom) continue;  // the last entry goes only by a rebuild
        EXPECT_TRUE(LeafRestartsKept(block.data(), kLeaf)) << what << " delete " << n;
        if (n % 20 == 0) ExpectSearchesAsTheWalk(block.data(), what + " after delete " + std::to_string(n), kStride);
        ASSERT_EQ(DecodeIndexBlock(block.data(), &now), 0u);
      }
      ExpectSearchesAsTheWalk(block.data(), what + " after the changes", kStride);
    }
  }
}

// A leaf changed behind its restart points (by another process, or rebuilt), its used length
// kept: the first key's leading byte, which every later key shares, or a late key's last byte;
// or rebuilt with two entries out of order (a damaged leaf). The points no longer describe it,
// and every search answers as the walk of the leaf as it now is.
TEST(LeafRestartsTest, ALeafChangedBehindItsPointsIsNotTrusted) {
  struct Case {
    const char* name;
    bool first;  // the first stored byte of the first entry changes, else the last of a late entry
    bool disorder;
  };
  const Case cases[] = {
      {"the leading byte every key shares", true, false},
      {"a late key's last byte", false, false},
      {"entries out of order", false, true},
  };
  for (const Case& c : cases) {
    TreeFile file(kTestShape);
    ForgetLeafRestarts();
    ASSERT_TRUE(SelectKey(0));
    IndexNode node;
    node.keyNumber = 0;
    node.entries = GeneratedEntries(10, 120, 4, 9);
    std::vector<uint8_t> block(kTestBlockSize);
    EncodeIndexBlock(node, block.data());
    SearchAFewTimes(block.data());
    ASSERT_TRUE(LeafRestartsKept(block.data(), kLeaf)) << c.name;
    if (c.disorder) {
      std::swap(node.entries[30], node.entries[90]);
      EncodeIndexBlock(node, block.data());
    } else {
      const uint32_t head = CurrentKeyContext().HeadSize(true), used = LoadBe16(block.data() + 6);
      std::vector<uint32_t> offsets;
      for (uint32_t at = kIndexHeaderSize; at < used; at += head + 2 + block[at + head + 1]) offsets.push_back(at);
      size_t k = c.first ? 0 : offsets.size() - 3;
      while (block[offsets[k] + head + 1] == 0) ++k;
      uint8_t& byte = block[offsets[k] + head + 2 + (c.first ? 0 : block[offsets[k] + head + 1] - 1)];
      byte = c.first ? '1' : byte == 'A' ? 'C' : 'A';
    }
    EXPECT_FALSE(LeafRestartsKept(block.data(), kLeaf)) << c.name;
    ExpectSearchesAsTheWalk(block.data(), c.name);
  }
}

// A leaf is given restart points only when its entries ascend: two neighbours out of order by a
// byte of the later one's suffix, by the pad characters where the later key is the shorter, or
// (equal keys) by their duplicate sequence values leave it without points, searched as the walk;
// the same neighbours in order give it points.
TEST(LeafRestartsTest, OnlyALeafWhoseEntriesAscendIsGivenPoints) {
  struct Case {
    const char* name;
    uint32_t keyNumber;  // 0: unique keys of 10 bytes, 1: keys of 12 bytes with duplicates
    const char* earlier;
    const char* later;  // the entry after `earlier` in the leaf (both padded to the key length)
    uint8_t earlierDuplicate, laterDuplicate;
    bool ascending;
  };
  const Case cases[] = {
      {"suffixes in order", 0, "1BB", "1BC", 0, 0, true},
      {"suffixes out of order", 0, "1BC", "1BB", 0, 0, false},
      {"the longer key after the shorter", 0, "1B", "1BC", 0, 0, true},
      {"the shorter key after the longer", 0, "1BC", "1B", 0, 0, false},
      {"duplicates in order", 1, "1B", "1B", 2, 4, true},
      {"duplicates out of order", 1, "1B", "1B", 4, 2, false},
  };
  for (const Case& c : cases) {
    TreeFile file(kTestShape);
    ForgetLeafRestarts();
    ASSERT_TRUE(SelectKey(c.keyNumber));
    const KeyContext& ctx = CurrentKeyContext();
    std::vector<IndexEntry> entries;
    auto add = [&](std::string key, uint8_t duplicate) {
      key.resize(ctx.keyLength, static_cast<char>(ctx.pad));
      IndexEntry e;
      e.pointer = static_cast<uint32_t>(100 + entries.size());
      e.recordNumber = static_cast<uint8_t>(entries.size());
      e.key = key;
      e.duplicate[3] = duplicate;
      entries.push_back(e);
    };
    for (int i = 10; i < 40; ++i) add("0" + std::to_string(i), 0);
    add(c.earlier, c.earlierDuplicate);
    add(c.later, c.laterDuplicate);
    for (int i = 10; i < 40; ++i) add("2" + std::to_string(i), 0);
    std::vector<uint8_t> block = EncodedLeaf(c.keyNumber, entries);
    SearchAFewTimes(block.data());
    EXPECT_EQ(LeafRestartsKept(block.data(), kLeaf), c.ascending) << c.name;
    ExpectSearchesAsTheWalk(block.data(), c.name);
  }
}

// Leaves searched since take the records of points, the one searched least recently giving way
// first: a leaf whose points gave way is searched as the walk and is given points again, and the
// records taken by other leaves describe those leaves only.
TEST(LeafRestartsTest, PointsGiveWayToLeavesSearchedSince) {
  TreeFile file(kTestShape);
  ForgetLeafRestarts();
  ASSERT_TRUE(SelectKey(0));
  std::vector<uint8_t> block = EncodedLeaf(0, GeneratedEntries(10, 120, 2, 13));
  SearchAFewTimes(block.data());
  ASSERT_TRUE(LeafRestartsKept(block.data(), kLeaf));
  // The same bytes as many other leaves, each searched until its points are made and have paid.
  constexpr uint32_t kOthers = 2000;
  for (uint32_t n = 1; n <= kOthers; ++n) SearchAFewTimes(block.data(), kLeaf + n, 20);
  EXPECT_TRUE(LeafRestartsKept(block.data(), kLeaf + kOthers));
  EXPECT_FALSE(LeafRestartsKept(block.data(), kLeaf));
  EXPECT_FALSE(LeafRestartsKept(block.data(), kLeaf + 1));
  ExpectSearchesAsTheWalk(block.data(), "after the points gave way");
  EXPECT_TRUE(LeafRestartsKept(block.data(), kLeaf));
  // Another leaf's bytes under a number whose points gave way: they are not taken for it.
  std::vector<uint8_t> other = EncodedLeaf(0, GeneratedEntries(10, 120, 2, 14));
  EXPECT_FALSE(LeafRestartsKept(other.data(), kLeaf + 2));
  ExpectSearchesAsTheWalk(other.data(), "another leaf");
}

// A leaf searched again only after many searches of other leaves is not given points then (they
// would give way before it came back); searched again soon after, it is.
TEST(LeafRestartsTest, PointsAreMadeForALeafSearchedAgainSoon) {
  TreeFile file(kTestShape);
  ForgetLeafRestarts();
  ASSERT_TRUE(SelectKey(0));
  std::vector<uint8_t> block = EncodedLeaf(0, GeneratedEntries(10, 60, 2, 17));
  SearchAFewTimes(block.data(), kLeaf, 1);
  for (uint32_t n = 1; n <= 4; ++n) SearchAFewTimes(block.data(), kLeaf + n, 2500);
  SearchAFewTimes(block.data(), kLeaf, 1);
  EXPECT_FALSE(LeafRestartsKept(block.data(), kLeaf));
  SearchAFewTimes(block.data(), kLeaf, 1);
  EXPECT_TRUE(LeafRestartsKept(block.data(), kLeaf));
  ExpectSearchesAsTheWalk(block.data(), "made when searched again soon");
}

}  // namespace
}  // namespace zep::engine
