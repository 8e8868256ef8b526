// Entries moved between two neighbouring blocks on their stored bytes give the same blocks as
// decoding both, dividing the entries and encoding each half again: for fixed-length and
// compressed keys, leaves and blocks above them, keys with and without duplicates, at every
// seam (a single entry moved either way, all but one moved), with long prefixes shared across
// the seam and stored pad characters that the new last entry of a block no longer needs; a
// merge of both blocks into the left one likewise. The walk that the moves start from answers
// a damaged block as the block's decoding does.
#include <algorithm>
#include <random>

#include "engine/files/indexed/tree/entry_moves.h"
#include "tests/engine/files/indexed/tree/tree_fixture.h"

namespace zep::engine {
namespace {

using testing::TreeFile;
using testing::TreeFileShape;

constexpr uint32_t kBlockSize = 4096;

// Stored pad characters (0x20) end some keys, long runs of one letter make long prefixes.
std::vector<std::string> RandomKeys(uint32_t keyLength, size_t count, uint32_t seed, bool unique) {
  std::mt19937 random(seed);
  std::vector<std::string> keys;
  while (keys.size() < count) {
    std::string key(keyLength, ' ');
    size_t used = random() % (keyLength + 1);
    for (size_t j = 0; j < used; ++j) key[j] = random() % 4 == 0 ? ' ' : static_cast<char>('A' + random() % 2);
    keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end());
  if (unique) keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

// Keys chosen for the seam: the same long prefix on both sides of any seam, a key whose
// stored text holds pad characters only for the key after it, keys that differ in their
// last byte only.
std::vector<std::string> SeamKeys(uint32_t keyLength) {
  auto padded = [&](std::string text) {
    text.resize(keyLength, ' ');
    return text;
  };
  std::string run(keyLength - 1, 'K');
  std::vector<std::string> keys = {padded("AB"),    padded("AB  C"),   padded("AB  D"),   padded("ABA"),
                                   padded("KKKKA"), padded(run + "A"), padded(run + "B"), padded(run + "C"),
                                   padded("L"),     padded("L   L"),   padded("M"),       std::string(keyLength, 'Z')};
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::vector<IndexEntry> EntriesOf(const std::vector<std::string>& keys, bool leaf, uint32_t firstPointer) {
  std::vector<IndexEntry> entries(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    IndexEntry& e = entries[i];
    e.pointer = firstPointer + static_cast<uint32_t>(i);
    e.recordNumber = leaf ? static_cast<uint8_t>(i % 7 + 1) : 0;
    if (CurrentKeyContext().duplicates) StoreBe32(e.duplicate, static_cast<uint32_t>(i) * 3);
    e.key = keys[i];
  }
  return entries;
}

// A block holding `entries`, its bytes past them left as a pattern (a move keeps them).
std::vector<uint8_t> BlockOf(const std::vector<IndexEntry>& entries, bool leaf, uint32_t next) {
  std::vector<uint8_t> block(kBlockSize, 0xA5);
  IndexNode node;
  node.keyNumber = static_cast<uint8_t>(CurrentKeyContext().keyNumber);
  node.level = leaf ? 0 : 1;
  node.next = next;
  node.entries = entries;
  EncodeIndexBlock(node, block.data());
  return block;
}

// The oracle: the entries [first, last) of `all` encoded again over a copy of `block`.
std::vector<uint8_t> EncodedOver(std::vector<uint8_t> block, const std::vector<IndexEntry>& all, size_t first,
                                 size_t last, bool leaf, uint32_t next) {
  IndexNode node;
  node.keyNumber = static_cast<uint8_t>(CurrentKeyContext().keyNumber);
  node.level = leaf ? 0 : 1;
  node.next = next;
  node.entries.assign(all.begin() + static_cast<std::ptrdiff_t>(first),
                      all.begin() + static_cast<std::ptrdiff_t>(last));
  EncodeIndexBlock(node, block.data());
  return block;
}

struct MoveCase {
  const char* name;
  bool compressed;
  uint32_t keyNumber;  // 0: 16 bytes unique, 1: 10 bytes with duplicates
  bool leaf;
  bool seamKeys;  // SeamKeys split between the blocks, else random keys
};

TEST(EntryMovesTest, MovedBytesMatchTheDividedEntriesEncodedAgain) {
  const MoveCase cases[] = {
      {"fixed leaf", false, 0, true, false},
      {"fixed index", false, 0, false, false},
      {"fixed leaf duplicates", false, 1, true, false},
      {"compressed leaf", true, 0, true, false},
      {"compressed index", true, 0, false, false},
      {"compressed leaf duplicates", true, 1, true, false},
      {"compressed index duplicates", true, 1, false, false},
      {"compressed leaf seam keys", true, 0, true, true},
      {"compressed index seam keys duplicates", true, 1, false, true},
      {"fixed leaf seam keys", false, 0, true, true},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.name);
    TreeFile file(TreeFileShape{kBlockSize, c.compressed, {{16, false}, {10, true}}});
    ASSERT_TRUE(SelectKey(c.keyNumber));
    const KeyContext& ctx = CurrentKeyContext();
    std::vector<std::string> keys =
        c.seamKeys ? SeamKeys(ctx.keyLength) : RandomKeys(ctx.keyLength, 40, c.keyNumber * 2 + c.leaf, !ctx.duplicates);
    const std::vector<IndexEntry> all = EntriesOf(keys, c.leaf, 100);
    // Every division of the keys between the two blocks, and every seam after it.
    for (size_t leftCount = 1; leftCount < all.size(); leftCount += c.seamKeys ? 1 : 7) {
      const std::vector<IndexEntry> leftEntries(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(leftCount));
      const std::vector<IndexEntry> rightEntries(all.begin() + static_cast<std::ptrdiff_t>(leftCount), all.end());
      const std::vector<uint8_t> leftBlock = BlockOf(leftEntries, c.leaf, 77);
      const std::vector<uint8_t> rightBlock = BlockOf(rightEntries, c.leaf, 0);
      EntryLayout left, right;
      ASSERT_EQ(WalkEntries(leftBlock.data(), ctx.usable, &left), 0u);
      ASSERT_EQ(WalkEntries(rightBlock.data(), ctx.usable, &right), 0u);
      EntryRun run;
      run.Join(left, right);
      ASSERT_EQ(run.Count(), all.size());
      ASSERT_EQ(run.LeftCount(), leftCount);
      for (size_t i = 0; i < all.size(); ++i) {
        IndexEntry e;
        run.EntryAt(i, &e);
        EXPECT_EQ(e.key, all[i].key) << "entry " << i;
        EXPECT_EQ(e.pointer, all[i].pointer) << "entry " << i;
        EXPECT_EQ(e.recordNumber, all[i].recordNumber) << "entry " << i;
        EXPECT_EQ(0, std::memcmp(e.duplicate, all[i].duplicate, kDuplicateSize)) << "entry " << i;
      }
      {
        // A merge: the left block takes the whole run.
        const std::vector<uint8_t> expected = EncodedOver(leftBlock, all, 0, all.size(), c.leaf, 77);
        std::vector<uint8_t> merged = leftBlock;
        ASSERT_TRUE(StoreWholeRun(run, merged.data()));
        ASSERT_TRUE(merged == expected) << "merge, left " << leftCount;
      }
      for (size_t seam = 1; seam < all.size(); ++seam) {
        SCOPED_TRACE(::testing::Message() << "left " << leftCount << " seam " << seam);
        ASSERT_EQ(run.Sizes().Size(0, seam), EncodedEntriesSize(all, 0, seam, c.leaf));
        ASSERT_EQ(run.Sizes().Size(seam, all.size()), EncodedEntriesSize(all, seam, all.size(), c.leaf));
        // The oracle: each half encoded again over a copy of its block.
        const std::vector<uint8_t> expectedLeft = EncodedOver(leftBlock, all, 0, seam, c.leaf, 77);
        const std::vector<uint8_t> expectedRight = EncodedOver(rightBlock, all, seam, all.size(), c.leaf, 0);
        std::vector<uint8_t> movedLeft = leftBlock, movedRight = rightBlock;
        // The moves read the blocks they were walked on and write the copies.
        const bool moved = seam >= leftCount
                               ? MoveHeadToLeft(run, seam - leftCount, movedLeft.data(), movedRight.data())
                               : MoveTailToRight(run, leftCount - seam, movedLeft.data(), movedRight.data());
        ASSERT_TRUE(moved);
        ASSERT_TRUE(movedLeft == expectedLeft);
        ASSERT_TRUE(movedRight == expectedRight);
      }
    }
  }
}

// How a hand-made block stores its compressed entries otherwise than this code does.
enum class OtherStorage {
  kWholeKeys,   // every key's text to its full length, pad characters and all
  kNoPrefixes,  // nothing shared: every entry stores its whole key from byte 0
  kShortText,   // a key stores no pad characters, even those the next key shares
};

// A compressed block of `entries` stored as `how` says; the decoding reads the same entries.
std::vector<uint8_t> OtherBlockOf(const std::vector<IndexEntry>& entries, bool leaf, uint32_t next, OtherStorage how) {
  const KeyContext& ctx = CurrentKeyContext();
  std::vector<uint8_t> block = BlockOf({}, leaf, next);
  uint32_t at = kIndexHeaderSize;
  for (size_t i = 0; i < entries.size(); ++i) {
    const IndexEntry& e = entries[i];
    StoreBe32(block.data() + at, e.pointer);
    at += 4;
    if (leaf) block[at++] = e.recordNumber;
    if (ctx.duplicates) {
      std::memcpy(block.data() + at, e.duplicate, kDuplicateSize);
      at += kDuplicateSize;
    }
    uint32_t prefix = 0;
    if (i > 0 && how != OtherStorage::kNoPrefixes)
      while (prefix < ctx.keyLength && entries[i - 1].key[prefix] == e.key[prefix]) ++prefix;
    uint32_t end = ctx.keyLength;
    if (how == OtherStorage::kShortText) {
      while (end > prefix && static_cast<uint8_t>(e.key[end - 1]) == ctx.pad) --end;
    }
    block[at] = static_cast<uint8_t>(prefix);
    block[at + 1] = static_cast<uint8_t>(end - prefix);
    std::memcpy(block.data() + at + 2, e.key.data() + prefix, end - prefix);
    at += 2 + end - prefix;
  }
  StoreBe16(block.data() + 6, at);
  return block;
}

// Blocks that this code would store otherwise (whole keys, no shared prefixes, pad characters
// left out that the next key shares) still decode: their moves and merges give what decoding
// them, dividing the entries and encoding each half gives, the sizes included, also where the
// stored block is nearly full and its entries take less room encoded again.
TEST(EntryMovesTest, BlocksStoredOtherwiseMoveAsTheirDecodedEntries) {
  struct OtherCase {
    const char* name;
    OtherStorage how;
    bool seamKeys;
    size_t count;  // random keys
  };
  const OtherCase cases[] = {
      {"whole keys", OtherStorage::kWholeKeys, false, 40},
      {"no prefixes", OtherStorage::kNoPrefixes, false, 40},
      {"short text", OtherStorage::kShortText, true, 0},
      {"whole keys, a nearly full block", OtherStorage::kWholeKeys, false, 0},
  };
  for (const OtherCase& c : cases) {
    SCOPED_TRACE(c.name);
    TreeFile file(TreeFileShape{kBlockSize, true, {{16, false}, {10, true}}});
    ASSERT_TRUE(SelectKey(0));
    const KeyContext& ctx = CurrentKeyContext();
    std::vector<std::string> keys;
    size_t leftCount = 0;
    if (c.seamKeys) {
      keys = SeamKeys(ctx.keyLength);
      leftCount = keys.size() / 2;
    } else if (c.count > 0) {
      keys = RandomKeys(ctx.keyLength, c.count, 11, true);
      leftCount = keys.size() / 2;
    } else {
      // Whole 16-byte keys of four characters and pads: the left block's 200 entries take
      // 4,033 of its 4,086 usable bytes and the two blocks' together more than a block, while
      // encoded again each takes 8 bytes.
      for (int i = 0; i < 200; ++i) keys.push_back("A" + std::to_string(1000 + i).substr(1) + std::string(12, ' '));
      for (int i = 0; i < 20; ++i) keys.push_back("B" + std::to_string(1000 + i).substr(1) + std::string(12, ' '));
      leftCount = 200;
    }
    const std::vector<IndexEntry> all = EntriesOf(keys, true, 100);
    const std::vector<IndexEntry> leftEntries(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(leftCount));
    const std::vector<IndexEntry> rightEntries(all.begin() + static_cast<std::ptrdiff_t>(leftCount), all.end());
    const std::vector<uint8_t> leftBlock = OtherBlockOf(leftEntries, true, 77, c.how);
    const std::vector<uint8_t> rightBlock = OtherBlockOf(rightEntries, true, 0, c.how);
    ASSERT_LE(LoadBe16(leftBlock.data() + 6), ctx.usable);
    if (c.count == 0 && !c.seamKeys) {
      ASSERT_EQ(LoadBe16(leftBlock.data() + 6), 4033u);
    }
    // The hand-made blocks differ from this code's own and decode to the same entries.
    for (const auto& [block, entries] : {std::pair{&leftBlock, &leftEntries}, std::pair{&rightBlock, &rightEntries}}) {
      ASSERT_FALSE(*block == BlockOf(*entries, true, LoadBe32(block->data() + 2)));
      IndexNode node;
      ASSERT_EQ(DecodeIndexBlock(block->data(), &node), 0u);
      ASSERT_EQ(node.entries.size(), entries->size());
      for (size_t i = 0; i < entries->size(); ++i) ASSERT_EQ(node.entries[i].key, (*entries)[i].key);
    }
    EntryLayout left, right;
    ASSERT_EQ(WalkEntries(leftBlock.data(), ctx.usable, &left), 0u);
    ASSERT_EQ(WalkEntries(rightBlock.data(), ctx.usable, &right), 0u);
    EntryRun run;
    run.Join(left, right);
    ASSERT_EQ(run.Count(), all.size());
    {
      const std::vector<uint8_t> expected = EncodedOver(leftBlock, all, 0, all.size(), true, 77);
      std::vector<uint8_t> merged = leftBlock;
      ASSERT_TRUE(StoreWholeRun(run, merged.data()));
      ASSERT_TRUE(merged == expected) << "merge";
    }
    for (size_t seam = 1; seam < all.size(); ++seam) {
      SCOPED_TRACE(::testing::Message() << "seam " << seam);
      ASSERT_EQ(run.Sizes().Size(0, seam), EncodedEntriesSize(all, 0, seam, true));
      ASSERT_EQ(run.Sizes().Size(seam, all.size()), EncodedEntriesSize(all, seam, all.size(), true));
      const std::vector<uint8_t> expectedLeft = EncodedOver(leftBlock, all, 0, seam, true, 77);
      const std::vector<uint8_t> expectedRight = EncodedOver(rightBlock, all, seam, all.size(), true, 0);
      std::vector<uint8_t> movedLeft = leftBlock, movedRight = rightBlock;
      const bool fits = kIndexHeaderSize + EncodedEntriesSize(all, 0, seam, true) <= ctx.usable &&
                        kIndexHeaderSize + EncodedEntriesSize(all, seam, all.size(), true) <= ctx.usable;
      ASSERT_EQ(MoveToSeam(run, seam, movedLeft.data(), movedRight.data()), fits);
      if (!fits) continue;
      ASSERT_TRUE(movedLeft == expectedLeft);
      ASSERT_TRUE(movedRight == expectedRight);
    }
  }
}

// A move that would overfill a block is refused and changes neither block.
TEST(EntryMovesTest, AMoveThatDoesNotFitChangesNothing) {
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "compressed" : "fixed");
    TreeFile file(TreeFileShape{300, compressed, {{16, false}, {10, true}}});
    ASSERT_TRUE(SelectKey(0));
    const KeyContext& ctx = CurrentKeyContext();
    std::vector<std::string> keys;
    for (char c = 'A'; keys.size() < 24; ++c) keys.push_back(std::string(1, c) + std::string(15, 'X'));
    const std::vector<IndexEntry> all = EntriesOf(keys, true, 1);
    const size_t half = all.size() / 2;
    std::vector<uint8_t> leftBlock =
        BlockOf(std::vector<IndexEntry>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(half)), true, 9);
    std::vector<uint8_t> rightBlock =
        BlockOf(std::vector<IndexEntry>(all.begin() + static_cast<std::ptrdiff_t>(half), all.end()), true, 0);
    ASSERT_LE(LoadBe16(leftBlock.data() + 6), ctx.usable);
    ASSERT_GT(kIndexHeaderSize + EncodedEntriesSize(all, 0, all.size(), true), ctx.usable);
    EntryLayout left, right;
    ASSERT_EQ(WalkEntries(leftBlock.data(), ctx.usable, &left), 0u);
    ASSERT_EQ(WalkEntries(rightBlock.data(), ctx.usable, &right), 0u);
    EntryRun run;
    run.Join(left, right);
    const std::vector<uint8_t> leftBefore = leftBlock, rightBefore = rightBlock;
    EXPECT_FALSE(MoveHeadToLeft(run, all.size() - half, leftBlock.data(), rightBlock.data()));
    EXPECT_FALSE(MoveTailToRight(run, half, leftBlock.data(), rightBlock.data()));
    EXPECT_FALSE(MoveHeadToLeft(run, all.size() - half + 1, leftBlock.data(), rightBlock.data()));
    EXPECT_FALSE(StoreWholeRun(run, leftBlock.data()));
    EXPECT_TRUE(leftBlock == leftBefore);
    EXPECT_TRUE(rightBlock == rightBefore);
  }
}

// Damage that the block's decoding answers with a 98 status gets the same status from the walk.
TEST(EntryMovesTest, TheWalkAnswersADamagedBlockAsItsDecodingDoes) {
  struct Damage {
    const char* name;
    bool compressed;
    void (*apply)(std::vector<uint8_t>& block, uint32_t head);
  };
  const Damage damages[] = {
      {"used length past the block", false, [](auto& b, uint32_t) { StoreBe16(b.data() + 6, kBlockSize); }},
      {"used length below the header", true, [](auto& b, uint32_t) { StoreBe16(b.data() + 6, 4); }},
      {"fixed entry cut short", false, [](auto& b, uint32_t) { StoreBe16(b.data() + 6, LoadBe16(b.data() + 6) - 3); }},
      {"first key shares bytes", true, [](auto& b, uint32_t head) { b[kIndexHeaderSize + head] = 1; }},
      {"suffix past the used length", true, [](auto& b, uint32_t head) { b[kIndexHeaderSize + head + 1] = 200; }},
      {"counts cut short", true, [](auto& b, uint32_t head) { StoreBe16(b.data() + 6, kIndexHeaderSize + head + 1); }},
      {"prefix past the key length", true,
       [](auto& b, uint32_t head) {
         const uint32_t second = kIndexHeaderSize + head + 2 + b[kIndexHeaderSize + head + 1];
         b[second + head] = 17;
       }},
      {"prefix and suffix past the key length", true,
       [](auto& b, uint32_t head) {
         const uint32_t second = kIndexHeaderSize + head + 2 + b[kIndexHeaderSize + head + 1];
         b[second + head] = 15;
         b[second + head + 1] = 2;
       }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    TreeFile file(TreeFileShape{kBlockSize, d.compressed, {{16, false}, {10, true}}});
    ASSERT_TRUE(SelectKey(0));
    const KeyContext& ctx = CurrentKeyContext();
    std::vector<uint8_t> block = BlockOf(EntriesOf(RandomKeys(16, 20, 5, true), true, 1), true, 0);
    d.apply(block, ctx.HeadSize(true));
    IndexNode node;
    const FapStatus expected = DecodeIndexBlock(block.data(), &node);
    ASSERT_NE(expected, 0u);
    EntryLayout layout;
    EXPECT_EQ(WalkEntries(block.data(), ctx.usable, &layout), expected);
  }
}

}  // namespace
}  // namespace zep::engine
