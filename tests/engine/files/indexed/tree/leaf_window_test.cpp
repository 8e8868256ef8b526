// The one-walk search and window read of a leaf answers what the search of the block followed
// by the read of the entries around the place found answer: the same place, result, entries and
// offsets on sound leaves (the count of entries as far as the one after the window), and on a
// damaged leaf the same status, in the same order, when the damage lies up to the entry after
// the window; damage past it is left to whatever later touches it (the walk answers as on the
// sound leaf).
#include <algorithm>
#include <random>

#include "tests/engine/files/indexed/tree/tree_fixture.h"

namespace zep::engine {
namespace {

using testing::ExpectSameEntries;
using testing::LeafEntriesOf;
using testing::TreeFile;
using testing::TreeFileShape;

// Sorted keys of a few letters over shared leading bytes, padded; duplicate values count up
// within a key value, with gaps that probes fall into.
std::vector<IndexEntry> SortedLeafEntries(uint32_t keyLength, size_t count, std::mt19937& random) {
  std::vector<std::string> keys;
  for (size_t i = 0; i < count; ++i) {
    std::string key(keyLength, ' ');
    size_t used = 1 + random() % keyLength;
    for (size_t j = 0; j < used; ++j) key[j] = static_cast<char>('A' + random() % 3);
    keys.push_back(key);
  }
  return LeafEntriesOf(std::move(keys));
}

// A compressed leaf of the selected key `keyNumber` holding `count` sorted entries, stored in
// `block`, with the offset of each entry.
IndexNode EncodedLeaf(uint32_t keyNumber, size_t count, std::mt19937& random, uint8_t* block,
                      std::vector<uint32_t>* offsets) {
  const KeyContext& ctx = CurrentKeyContext();
  IndexNode node;
  node.keyNumber = static_cast<uint8_t>(keyNumber);
  node.level = 0;
  node.entries = SortedLeafEntries(ctx.keyLength, count, random);
  EncodeIndexBlock(node, block);
  const uint32_t head = ctx.HeadSize(true);
  const uint32_t used = LoadBe16(block + 6);
  offsets->clear();
  for (uint32_t at = kIndexHeaderSize; at < used; at += head + 2 + block[at + head + 1]) offsets->push_back(at);
  return node;
}

// The two steps the one walk replaces.
struct TwoSteps {
  FapStatus status = 0;
  BlockSearch at;
  EntryWindow window;
  bool windowRead = false;
};
TwoSteps SearchThenRead(const uint8_t* block, uint8_t mode, const uint8_t* duplicate, uint32_t searchLength,
                        const uint8_t* key, uint32_t after, bool windowOnEqual) {
  TwoSteps r;
  r.status = SearchIndexBlock(block, mode, duplicate, searchLength, key, &r.at);
  if (r.status != 0 || (r.at.result == 2 && !windowOnEqual)) return r;
  const uint32_t i = r.at.index;
  r.windowRead = true;
  r.status = ReadEntryWindow(block, i > 0 ? i - 1 : 0, i + after, &r.window);
  return r;
}

// The last entry the one walk reaches after the two steps' answer on a sound leaf: the entry
// after the window, or the place found when the window is not read.
uint32_t WalkReach(const TwoSteps& sound, uint32_t after) {
  return sound.windowRead ? sound.at.index + after : sound.at.index;
}

// `block` is `sound` damaged at entry `damaged` (none: null sound).
void ExpectSameAnswer(const uint8_t* block, const uint8_t* sound, size_t damaged, uint8_t mode,
                      const uint8_t* duplicate, uint32_t searchLength, const std::string& key, uint32_t after,
                      bool windowOnEqual, const std::string& where) {
  const uint8_t* k = reinterpret_cast<const uint8_t*>(key.data());
  TwoSteps expected = SearchThenRead(block, mode, duplicate, searchLength, k, after, windowOnEqual);
  if (sound) {
    TwoSteps onSound = SearchThenRead(sound, mode, duplicate, searchLength, k, after, windowOnEqual);
    ASSERT_EQ(onSound.status, 0) << where;
    if (damaged > WalkReach(onSound, after)) expected = onSound;
  }
  BlockSearch at;
  EntryWindow window;
  FapStatus status = SearchLeafWindow(block, mode, duplicate, searchLength, k, after, windowOnEqual, &at, &window);
  ASSERT_EQ(status, expected.status) << where;
  if (status != 0) return;
  EXPECT_EQ(at.index, expected.at.index) << where;
  EXPECT_EQ(at.result, expected.at.result) << where;
  EXPECT_EQ(at.position, expected.at.position) << where;
  EXPECT_EQ(at.previous, expected.at.previous) << where;
  EXPECT_EQ(at.equalSeen, expected.at.equalSeen) << where;
  if (!expected.windowRead) return;
  const EntryWindow& w = expected.window;
  EXPECT_EQ(window.first, w.first) << where;
  EXPECT_EQ(window.start, w.start) << where;
  EXPECT_EQ(window.end, w.end) << where;
  // Fixed-size entries are counted by arithmetic; compressed ones as far as the walk went.
  const uint32_t reached = CurrentKeyContext().compressed ? std::min(w.count, expected.at.index + after + 1) : w.count;
  EXPECT_EQ(window.count, reached) << where;
  EXPECT_EQ(window.firstPrefix, w.firstPrefix) << where;
  EXPECT_EQ(window.nextPrefix, w.nextPrefix) << where;
  ExpectSameEntries(window.entries, w.entries, where);
}

// Every entry's key, keys just above, below and around them, in the update modes, with the
// duplicate value taking part where the key has duplicates, windows of one and two entries
// after the place.
void ExpectSameAnswers(const uint8_t* block, const std::vector<IndexEntry>& entries, const std::string& what,
                       const uint8_t* sound = nullptr, size_t damaged = 0) {
  const KeyContext& ctx = CurrentKeyContext();
  std::vector<std::string> probes = {std::string(ctx.keyLength, ' '), std::string(ctx.keyLength, '\xFF')};
  for (const IndexEntry& e : entries) {
    probes.push_back(e.key);
    std::string above = e.key, below = e.key;
    above[ctx.keyLength - 1] = '~';
    below[ctx.keyLength / 2] = '@';
    probes.push_back(above);
    probes.push_back(below);
  }
  const uint8_t duplicates[][kDuplicateSize] = {{0, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 0, 2}, {0xFF, 0xFF, 0xFF, 0xFF}};
  for (const std::string& probe : probes)
    for (uint8_t mode : {kRelEqual, kRelNotLess})
      for (size_t d = 0; d < (ctx.duplicates ? 4u : 1u); ++d)
        for (uint32_t after : {1u, 2u})
          for (bool windowOnEqual : {false, true}) {
            const uint8_t* duplicate = ctx.duplicates ? duplicates[d] : nullptr;
            const std::string where = what + " probe '" + probe + "' mode " + std::to_string(mode) + " duplicate " +
                                      std::to_string(d) + " after " + std::to_string(after) +
                                      (windowOnEqual ? " window on equal" : "");
            ExpectSameAnswer(block, sound, damaged, mode, duplicate, ctx.FullSearchLength(), probe, after,
                             windowOnEqual, where);
          }
}

TEST(LeafWindowTest, OneWalkAnswersAsTheSearchAndTheWindowRead) {
  for (bool compressed : {true, false}) {
    TreeFile file(TreeFileShape{1024, compressed, {{8, false}, {12, true}}});
    std::mt19937 random(7);
    std::vector<uint8_t> block(1024);
    for (uint32_t keyNumber : {0u, 1u}) {
      ASSERT_TRUE(SelectKey(keyNumber));
      const uint32_t keyLength = CurrentKeyContext().keyLength;
      for (size_t count : {0u, 1u, 2u, 3u, 30u}) {
        IndexNode node;
        node.keyNumber = static_cast<uint8_t>(keyNumber);
        node.level = 0;
        node.entries = SortedLeafEntries(keyLength, count, random);
        EncodeIndexBlock(node, block.data());
        const std::string what = std::string(compressed ? "compressed" : "fixed") + " key " +
                                 std::to_string(keyNumber) + " entries " + std::to_string(count);
        ExpectSameAnswers(block.data(), node.entries, what);
      }
    }
  }
}

TEST(LeafWindowTest, DamageUpToTheEntryAfterTheWindowAnswersItsStatus) {
  TreeFile file(TreeFileShape{1024, true, {{8, false}, {12, true}}});
  std::mt19937 random(11);
  std::vector<uint8_t> sound(1024), block(1024);
  for (uint32_t keyNumber : {0u, 1u}) {
    ASSERT_TRUE(SelectKey(keyNumber));
    const KeyContext& ctx = CurrentKeyContext();
    std::vector<uint32_t> offsets;
    const IndexNode node = EncodedLeaf(keyNumber, 30, random, sound.data(), &offsets);
    const uint32_t head = ctx.HeadSize(true);
    const uint32_t used = LoadBe16(sound.data() + 6);
    // Damage at the first entry, in the middle and at the last one: each before, at or after
    // the place of one probe or another.
    struct Damage {
      const char* what;
      size_t entry;
      uint32_t byte;  // offset in the entry: head (prefix count) or head + 1 (suffix count)
      uint8_t value;
    };
    const size_t middle = offsets.size() / 2, last = offsets.size() - 1;
    const Damage damages[] = {
        {"first prefix not 0", 0, head, 1},
        {"prefix past the key", middle, head, static_cast<uint8_t>(ctx.keyLength)},
        {"suffix past the used length", middle, head + 1, 0xF0},
        {"last prefix past the key", last, head, static_cast<uint8_t>(ctx.keyLength)},
        {"last suffix past the used length", last, head + 1, 0xF0},
    };
    for (const Damage& damage : damages) {
      block = sound;
      block[offsets[damage.entry] + damage.byte] = damage.value;
      ExpectSameAnswers(
          block.data(), node.entries,
          "key " + std::to_string(keyNumber) + " " + damage.what + " at entry " + std::to_string(damage.entry),
          sound.data(), damage.entry);
    }
    // A used length that cuts the last entry (damage there), or lies past the block's room
    // (checked before any entry).
    for (uint32_t cut : {used - 1, used - head, static_cast<uint32_t>(ctx.usable + 1)}) {
      block = sound;
      StoreBe16(block.data() + 6, cut);
      const bool cutsLast = cut < used;
      ExpectSameAnswers(block.data(), node.entries, "key " + std::to_string(keyNumber) + " used " + std::to_string(cut),
                        cutsLast ? sound.data() : nullptr, cutsLast ? last : 0);
    }
  }
}

// In a leaf longer than its longest entry, the walk steps over entries two at a time without a
// bound check up to the leaf's last 255 bytes: the leaf answers as the two steps, sound and
// damaged early, at either entry of a step, and near that last stretch.
TEST(LeafWindowTest, ALongLeafAnswersAsTheTwoStepsWhereverItIsDamaged) {
  TreeFile file(TreeFileShape{4096, true, {{8, false}, {12, true}}});
  std::mt19937 random(13);
  std::vector<uint8_t> sound(4096), block(4096);
  for (uint32_t keyNumber : {0u, 1u}) {
    ASSERT_TRUE(SelectKey(keyNumber));
    const KeyContext& ctx = CurrentKeyContext();
    std::vector<uint32_t> offsets;
    const IndexNode node = EncodedLeaf(keyNumber, 240, random, sound.data(), &offsets);
    const uint32_t head = ctx.HeadSize(true);
    const uint32_t used = LoadBe16(sound.data() + 6);
    ASSERT_LE(used, ctx.usable);
    ASSERT_GT(used, kIndexHeaderSize + 4 * (head + 2 + 255));  // most entries lie before the last stretch
    // Probes at every fifth entry (and around it) keep the searches few.
    std::vector<IndexEntry> probes;
    for (size_t i = 0; i < node.entries.size(); i += 5) probes.push_back(node.entries[i]);
    const std::string what = "key " + std::to_string(keyNumber);
    ExpectSameAnswers(sound.data(), probes, what + " sound");
    // The last entry before the last stretch of the used length.
    size_t nearEnd = 0;
    while (offsets[nearEnd + 1] + head + 2 + 255 < used) ++nearEnd;
    struct Damage {
      const char* what;
      uint32_t byte;  // offset in the entry: head (prefix count) or head + 1 (suffix count)
      uint8_t value;
    };
    const Damage damages[] = {
        {"prefix past the key", head, static_cast<uint8_t>(ctx.keyLength)},
        {"suffix past the key", head + 1, static_cast<uint8_t>(ctx.keyLength + 1)},
        {"suffix of 255", head + 1, 255},
    };
    for (size_t entry : {size_t{1}, size_t{2}, offsets.size() / 2, offsets.size() / 2 + 1, nearEnd - 1, nearEnd}) {
      for (const Damage& damage : damages) {
        block = sound;
        block[offsets[entry] + damage.byte] = damage.value;
        ExpectSameAnswers(block.data(), probes, what + " " + damage.what + " at entry " + std::to_string(entry),
                          sound.data(), entry);
      }
    }
  }
}

}  // namespace
}  // namespace zep::engine
