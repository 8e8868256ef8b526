// The index blocks as stored after a leaf split, a shift between neighbours and the merge or
// evening out after deletes, read from the raw file and checked against distributions worked
// out by hand from the index block and entry tables: every offset below is a plain number.
//
// The file: version 2 (no trailer), 256-byte blocks, so 256 usable bytes; one 6-byte key
// without duplicates and without key compression, 20-byte records stored as they are. A leaf
// entry is block pointer (4), record number (1), key (6): 11 bytes, so a leaf holds
// (256 - 10) / 11 = 22 entries (used length 252). An entry above the leaves is 4 + 6 = 10
// bytes. Key n is "K" and n in three digits, padded with two spaces.
//
// Key descriptions begin at offset 256 of block 0, which leaves no room for one in 256-byte
// blocks: the KIB continues in block 1, whose description of the key starts at its offset 6
// (file offset 262), and the new file's root leaf is block 2.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/engine/files/indexed/indexed_ops_fixture.h"

namespace zep::engine::testing {
namespace {

using TreeBytes = IndexedOpsTest;

uint8_t Byte(const std::string& f, size_t at) { return static_cast<uint8_t>(f[at]); }
uint32_t Be16(const std::string& f, size_t at) { return uint32_t{Byte(f, at)} << 8 | Byte(f, at + 1); }
uint32_t Be32(const std::string& f, size_t at) { return Be16(f, at) << 16 | Be16(f, at + 2); }

std::string Key(int n) {
  char text[8];
  std::snprintf(text, sizeof text, "K%03d  ", n);
  return text;
}
// Keys from `first` to `last` in steps of `step`, then `more`.
std::vector<int> Keys(int first, int last, int step, std::vector<int> more = {}) {
  std::vector<int> keys;
  for (int n = first; n <= last; n += step) keys.push_back(n);
  keys.insert(keys.end(), more.begin(), more.end());
  return keys;
}
std::vector<int> Join(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The key of record `number` in data block `block`: slots from offset 8, each 0, record
// number, stored length (2), record.
std::string RecordKeyAt(const std::string& f, uint32_t block, uint8_t number) {
  const size_t at = size_t{block} * 256;
  if (at + 256 > f.size() || (Byte(f, at + 1) != 6 && Byte(f, at + 1) != 7)) return "<not a data block>";
  const size_t end = at + Be16(f, at + 6);
  for (size_t slot = at + 8; slot + 4 <= end; slot += 4 + Be16(f, slot + 2))
    if (Byte(f, slot + 1) == number) return f.substr(slot + 4, 6);
  return "<no such record>";
}

struct Index {
  uint32_t root = 0;
  uint32_t levels = 0;
};
// The key's description at 262: levels at 5, root block at 6-9.
Index IndexOf(const std::string& f) { return {Be32(f, 262 + 6), Byte(f, 262 + 5)}; }
// The next pointer of block 2, the first leaf.
uint32_t NextOfFirstLeaf(const std::string& f) { return Be32(f, 512 + 2); }

// The header of an index block of key 0.
void ExpectHeader(const std::string& f, uint32_t block, uint32_t next, uint32_t used, uint8_t level) {
  const size_t at = size_t{block} * 256;
  ASSERT_LE(at + 256, f.size());
  EXPECT_EQ(Byte(f, at + 0), 0) << "key number";
  EXPECT_EQ(Byte(f, at + 1), 5) << "type";
  EXPECT_EQ(Be32(f, at + 2), next) << "next block";
  EXPECT_EQ(Be16(f, at + 6), used) << "used length";
  EXPECT_EQ(Byte(f, at + 8), 0);
  EXPECT_EQ(Byte(f, at + 9), level) << "level";
}

// A leaf holding `keys`, each entry pointing at the record with that key.
void ExpectLeaf(const std::string& f, uint32_t block, uint32_t next, const std::vector<int>& keys) {
  SCOPED_TRACE("leaf " + std::to_string(block));
  ExpectHeader(f, block, next, 10 + 11 * static_cast<uint32_t>(keys.size()), 0);
  for (size_t i = 0; i < keys.size(); ++i) {
    const size_t e = size_t{block} * 256 + 10 + 11 * i;
    SCOPED_TRACE(i);
    EXPECT_EQ(f.substr(e + 5, 6), Key(keys[i]));
    EXPECT_EQ(RecordKeyAt(f, Be32(f, e), Byte(f, e + 4)), Key(keys[i])) << "block pointer and record number";
  }
}

// A root above two leaves: the left leaf's high key, then the high-values key.
void ExpectRootOfTwo(const std::string& f, uint32_t root, uint32_t left, uint32_t right, int leftHigh) {
  SCOPED_TRACE("root " + std::to_string(root));
  ExpectHeader(f, root, 0, 30, 1);
  const size_t at = size_t{root} * 256;
  EXPECT_EQ(Be32(f, at + 10), left);
  EXPECT_EQ(f.substr(at + 14, 6), Key(leftHigh));
  EXPECT_EQ(Be32(f, at + 20), right);
  EXPECT_EQ(f.substr(at + 24, 6), std::string(6, '\xFF'));
}

void ExpectFree(const std::string& f, uint32_t block) {
  EXPECT_EQ(Byte(f, size_t{block} * 256), 0) << block;
  EXPECT_EQ(Byte(f, size_t{block} * 256 + 1), 8) << block;
}

class TreeBytesFile : public TreeBytes {
 protected:
  IndexedShape Shape() const {
    IndexedShape shape;
    shape.keys = {{{{0, 6}}, false}};
    shape.version = 2;
    shape.blockSize = 256;
    shape.keyCompression = 1;
    shape.dataCompression = 1;
    return shape;
  }
  // Creates the file, checks the new file's single root leaf (block 2, after the two KIB
  // blocks), then writes and deletes the records in order and answers the file's bytes.
  std::string Build(const std::string& name, const std::vector<int>& writes, const std::vector<int>& deletes = {}) {
    uint32_t h = MustOpen(kKeyedOutput, Shape(), name);
    EXPECT_EQ(Close(h), 0u);
    std::string f = ReadFileBytes(Path(name));
    EXPECT_EQ(Be16(f, 26), 256u) << "block size";
    EXPECT_EQ(Be32(f, 2), 1u) << "the KIB continues in block 1";
    EXPECT_EQ(Byte(f, 256 + 1), 1) << "a KIB block";
    EXPECT_EQ(IndexOf(f).root, 2u);
    EXPECT_EQ(IndexOf(f).levels, 1u);
    h = MustOpen(kKeyedInOut, Shape(), name);
    for (int n : writes) EXPECT_EQ(Write(h, Rec(Key(n), "")), 0u) << n;
    for (int n : deletes) EXPECT_EQ(Delete(h, Rec(Key(n), "")), 0u) << n;
    EXPECT_EQ(Close(h), 0u);
    ExpectFileClean(name);
    return ReadFileBytes(Path(name));
  }
  // A tree of two leaves under a root: block 2 on the left, its next pointer naming the right.
  void ExpectTwoLeaves(const std::string& f, const std::vector<int>& left, const std::vector<int>& right) {
    const Index index = IndexOf(f);
    EXPECT_EQ(index.levels, 2u);
    const uint32_t rightBlock = NextOfFirstLeaf(f);
    EXPECT_NE(rightBlock, 0u);
    EXPECT_NE(index.root, 2u);
    EXPECT_NE(index.root, rightBlock);
    ExpectLeaf(f, 2, rightBlock, left);
    ExpectLeaf(f, rightBlock, 0, right);
    ExpectRootOfTwo(f, index.root, 2, rightBlock, left.back());
  }
};

// The 23rd entry into a full root leaf of 22 (used 252): ((252 + 11 - 10) / 11 + 1) / 2 = 12
// entries would move, so the old leaf keeps 263 - 132 = 131 bytes. An entry whose offset is
// below 131 stays in the old leaf (12 entries move); at 131 or above it goes to the new leaf at
// offset - 131 + 10 (11 move). Either way 11 entries stay (used 131) and 12 go (used 142), and
// the new root holds the old leaf's high key and the high-values key.
TEST_F(TreeBytesFile, ALeafSplitKeepsElevenOfTwentyThreeEntries) {
  const std::vector<int> full = Keys(10, 220, 10);  // 22 keys
  struct Case {
    int inserted;
    int offset;  // where the entry would go in the full leaf
    std::vector<int> left, right;
  };
  const Case cases[] = {
      {1, 10, Keys(1, 1, 1, Keys(10, 100, 10)), Keys(110, 220, 10)},
      {105, 120, Keys(10, 100, 10, {105}), Keys(110, 220, 10)},              // the old leaf's last entry
      {115, 131, Keys(10, 110, 10), Keys(115, 115, 1, Keys(120, 220, 10))},  // the new leaf's first
      {230, 252, Keys(10, 110, 10), Keys(120, 230, 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inserted);
    const std::string name = "split" + std::to_string(c.inserted) + ".dat";
    const std::string before = Build(name + ".full", full);
    EXPECT_EQ(IndexOf(before).levels, 1u);
    ExpectLeaf(before, 2, 0, full);
    ExpectTwoLeaves(Build(name, Join(full, {c.inserted})), c.left, c.right);
  }
}

// With key compression the halves of a split are sized after re-compression, and the old
// block keeps the entries before the first boundary at which what goes is no larger than what
// stays. Keys "K" and one letter, padded with four spaces: a block's first entry stores
// P 0, S 2, "Kx" (5 + 2 + 2 = 9 bytes), every other P 1, S 1, "x" (8 bytes), so a leaf holds
// 30 entries (10 + 9 + 29 x 8 = 251). Of 31 entries the boundary before entry k leaves
// 9 + 8 (k - 1) and moves 9 + 8 (30 - k) bytes: the first k with 30 - k <= k - 1 is 16, so 16
// entries stay (used 139) and 15 go (used 131), the new leaf's first entry re-compressed to
// P 0. The root's entries are 4 + 2 + S: the old leaf's high key (S 2) and the high-values key
// (S 6, no pad characters to leave out): used 10 + 8 + 12 = 30.
TEST_F(TreeBytesFile, ACompressedLeafSplitsBySizeAfterRecompression) {
  struct Case {
    std::string full;  // the letters of the 30 keys in the full leaf
    char inserted;
    std::string left, right;
  };
  const Case cases[] = {
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcd", 'e', "ABCDEFGHIJKLMNOP", "QRSTUVWXYZabcde"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcd", '0', "0ABCDEFGHIJKLMNO", "PQRSTUVWXYZabcd"},
      {"ABCDEFGHIJKLMNOQRSTUVWXYZabcde", 'P', "ABCDEFGHIJKLMNOP", "QRSTUVWXYZabcde"},  // the old leaf's last
      {"ABCDEFGHIJKLMNOPRSTUVWXYZabcde", 'Q', "ABCDEFGHIJKLMNOP", "QRSTUVWXYZabcde"},  // the new leaf's first
  };
  auto keyOf = [](char letter) { return std::string("K") + letter + "    "; };
  // A compressed leaf holding the keys of `letters`.
  auto expectLeaf = [&](const std::string& f, uint32_t block, uint32_t next, const std::string& letters) {
    SCOPED_TRACE("leaf " + std::to_string(block));
    ExpectHeader(f, block, next, 10 + 9 + 8 * static_cast<uint32_t>(letters.size() - 1), 0);
    size_t e = size_t{block} * 256 + 10;
    for (size_t i = 0; i < letters.size(); ++i) {
      SCOPED_TRACE(i);
      const std::string stored = i == 0 ? std::string(1, 'K') + letters[i] : std::string(1, letters[i]);
      EXPECT_EQ(Byte(f, e + 5), i == 0 ? 0 : 1) << "prefix count";
      EXPECT_EQ(Byte(f, e + 6), stored.size()) << "suffix count";
      EXPECT_EQ(f.substr(e + 7, stored.size()), stored);
      EXPECT_EQ(RecordKeyAt(f, Be32(f, e), Byte(f, e + 4)), keyOf(letters[i]));
      e += 7 + stored.size();
    }
  };
  IndexedShape shape = Shape();
  shape.keyCompression = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inserted);
    const std::string name = std::string("compressed") + c.inserted + ".dat";
    uint32_t h = MustOpen(kKeyedOutput, shape, name);
    for (char letter : c.full) ASSERT_EQ(Write(h, Rec(keyOf(letter), "")), 0u) << letter;
    ASSERT_EQ(Close(h), 0u);
    const std::string before = ReadFileBytes(Path(name));
    ASSERT_EQ(IndexOf(before).root, 2u);
    expectLeaf(before, 2, 0, c.full);

    h = MustOpen(kKeyedInOut, shape, name);
    ASSERT_EQ(Write(h, Rec(keyOf(c.inserted), "")), 0u);
    ASSERT_EQ(Close(h), 0u);
    ExpectFileClean(name);
    const std::string f = ReadFileBytes(Path(name));
    const Index index = IndexOf(f);
    EXPECT_EQ(index.levels, 2u);
    const uint32_t right = NextOfFirstLeaf(f);
    expectLeaf(f, 2, right, c.left);
    expectLeaf(f, right, 0, c.right);
    SCOPED_TRACE("root");
    ExpectHeader(f, index.root, 0, 30, 1);
    const size_t at = size_t{index.root} * 256;
    EXPECT_EQ(Be32(f, at + 10), 2u);
    EXPECT_EQ(f.substr(at + 14, 4), std::string("\0\2K", 3) + c.left.back());
    EXPECT_EQ(Be32(f, at + 18), right);
    EXPECT_EQ(f.substr(at + 22, 8), std::string("\0\6", 2) + std::string(6, '\xFF'));
  }
}

// Shifts between the two leaves of a root. Both start from the split of 10, 20, ... 230 (the
// old leaf 10-110, 11 entries, used 131; the new one 120-230, 12 entries, used 142).
//
// Full left leaf (22 entries, used 252; the root's first child, so its neighbour is the right
// one, used 142): ((252 + 11 - 142) / 11 + 1) / 2 = 6 entries would move and the left keeps
// 263 - 66 = 197 bytes; below 197 the entry stays left (6 move), else it goes right at
// offset - 197 + 10 (5 move): 17 and 18 entries.
//
// Full right leaf (22, used 252; its neighbour the left one, used 131): ((252 + 11 - 131) / 11
// + 1) / 2 = 6; at offset 6 x 11 + 10 = 76 or above the entry stays right at offset - 66 (6
// move), else it goes left at 131 + offset - 10 (5 move): 17 and 17 entries.
//
// The rightmost leaf keeps the high-values separator; the root's first entry becomes the left
// leaf's new high key.
TEST_F(TreeBytesFile, AFullLeafShiftsEntriesToItsEmptierNeighbour) {
  const std::vector<int> split = Keys(10, 230, 10);
  const std::vector<int> fillLeft = Keys(5, 105, 10);     // left: 5, 10, ... 110
  const std::vector<int> fillRight = Keys(125, 215, 10);  // right: 120, 125, ... 220, 230
  struct Case {
    const char* name;
    std::vector<int> fill;
    int inserted;
    std::vector<int> left, right;
  };
  const Case cases[] = {
      // Into the full left leaf.
      {"left front", fillLeft, 1, Keys(1, 1, 1, Keys(5, 80, 5)), Join(Keys(85, 110, 5), Keys(120, 230, 10))},
      {"left 186", fillLeft, 82, Keys(5, 80, 5, {82}), Join(Keys(85, 110, 5), Keys(120, 230, 10))},
      {"left 197", fillLeft, 87, Keys(5, 85, 5), Join(Keys(87, 87, 1, Keys(90, 110, 5)), Keys(120, 230, 10))},
      {"left 241", fillLeft, 108, Keys(5, 85, 5), Join(Keys(90, 105, 5, {108, 110}), Keys(120, 230, 10))},
      // Into the full right leaf.
      {"right front", fillRight, 115, Join(Keys(10, 110, 10, {115}), Keys(120, 140, 5)), Keys(145, 220, 5, {230})},
      {"right 65", fillRight, 142, Join(Keys(10, 110, 10), Keys(120, 140, 5, {142})), Keys(145, 220, 5, {230})},
      {"right 76", fillRight, 147, Join(Keys(10, 110, 10), Keys(120, 145, 5)),
       Keys(147, 147, 1, Keys(150, 220, 5, {230}))},
      {"right end", fillRight, 240, Join(Keys(10, 110, 10), Keys(120, 145, 5)), Keys(150, 220, 5, {230, 240})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "shift" + std::to_string(c.inserted) + ".dat";
    const std::string full = Build(name + ".full", Join(split, c.fill));
    if (c.fill == fillLeft) {
      ExpectTwoLeaves(full, Keys(5, 110, 5), Keys(120, 230, 10));
    } else {
      ExpectTwoLeaves(full, Keys(10, 110, 10), Keys(120, 220, 5, {230}));
    }
    const std::string f = Build(name, Join(Join(split, c.fill), {c.inserted}));
    EXPECT_EQ(c.left.size() + c.right.size(), split.size() + c.fill.size() + 1);
    ExpectTwoLeaves(f, c.left, c.right);
  }
}

// Deletes from the split of 10, 20, ... 230. A leaf other than the root is underfull when
// 2 x (used - 10) <= 256 - 11 - 10, that is at 10 entries (used 120) or fewer. Its pair with
// the neighbour (the right leaf for the root's first child, else the left) merges into the left
// leaf when left used + right used - 10 <= 256: the right leaf and then the root of one entry
// are freed and the left leaf, block 2, becomes the root again. Otherwise (fixed-length keys)
// ((fuller used - emptier used) / 11 / 2) x 11 bytes move from the fuller to the emptier.
TEST_F(TreeBytesFile, AnUnderfullLeafMergesWithItsNeighbourOrEvensOut) {
  const std::vector<int> split = Keys(10, 230, 10);
  struct Case {
    const char* name;
    std::vector<int> fill, deletes;
    std::vector<int> left, right;  // right empty: merged into one root leaf
  };
  const Case cases[] = {
      // 120 + 142 - 10 = 252: one leaf of 22.
      {"left merges with its right", {}, {50}, Join(Keys(10, 40, 10), Keys(60, 230, 10)), {}},
      // 131 + 120 - 10 = 241: one leaf of 21 (the first delete leaves 11: well filled).
      {"right merges with its left", {}, {230, 220}, Keys(10, 210, 10), {}},
      // Right 120, 125, ... 220, 230 (252); left 120 after the delete: 362 > 256, and
      // (252 - 120) / 11 / 2 = 6 entries move from the right's front: 16 and 16.
      {"left evens out from its right",
       Keys(125, 215, 10),
       {50},
       Join(Join(Keys(10, 40, 10), Keys(60, 110, 10)), Keys(120, 145, 5)),
       Keys(150, 220, 5, {230})},
      // Left 5, 10, ... 110 (252); right 120 after the deletes: 6 entries move from the left's
      // end: 16 and 16.
      {"right evens out from its left",
       Keys(5, 105, 10),
       {230, 220},
       Keys(5, 80, 5),
       Join(Keys(85, 110, 5), Keys(120, 210, 10))},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "merge" + std::to_string(n++) + ".dat";
    const std::string before = Build(name + ".before", Join(split, c.fill));
    const uint32_t rightBlock = NextOfFirstLeaf(before);
    const uint32_t oldRoot = IndexOf(before).root;
    ASSERT_EQ(IndexOf(before).levels, 2u);
    const std::string f = Build(name, Join(split, c.fill), c.deletes);
    if (c.right.empty()) {
      EXPECT_EQ(IndexOf(f).levels, 1u);
      EXPECT_EQ(IndexOf(f).root, 2u);
      ExpectLeaf(f, 2, 0, c.left);
      ExpectFree(f, rightBlock);
      ExpectFree(f, oldRoot);
    } else {
      EXPECT_EQ(IndexOf(f).root, oldRoot);
      ExpectTwoLeaves(f, c.left, c.right);
      EXPECT_EQ(NextOfFirstLeaf(f), rightBlock);
    }
  }
}

// The delete of a leaf's last key gives it a new high key: from the left leaf 5, 10, ... 110
// (22 entries, used 252) the delete of 110 leaves 21 entries (used 241, well filled), and the
// root's first entry becomes 105. Both blocks are stored with the header a new block has, its
// byte 8 zero whatever another writer left there.
TEST_F(TreeBytesFile, ANewHighKeyRewritesTheLeafAndTheRootSeparator) {
  const std::vector<int> keys = Join(Keys(10, 230, 10), Keys(5, 105, 10));
  for (const bool marked : {false, true}) {
    SCOPED_TRACE(marked ? "byte 8 marked" : "byte 8 zero");
    const std::string name = marked ? "highkey.marked.dat" : "highkey.dat";
    const std::string before = Build(name, keys);
    ExpectTwoLeaves(before, Keys(5, 110, 5), Keys(120, 230, 10));
    const uint32_t root = IndexOf(before).root;
    if (marked) {
      int fd = ::open(Path(name).c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      const uint8_t mark = 0x5A;
      ASSERT_EQ(::pwrite(fd, &mark, 1, 2 * 256 + 8), 1);
      ASSERT_EQ(::pwrite(fd, &mark, 1, off_t{root} * 256 + 8), 1);
      ::close(fd);
    }
    uint32_t h = MustOpen(kKeyedInOut, Shape(), name);
    EXPECT_EQ(Delete(h, Rec(Key(110), "")), 0u);
    EXPECT_EQ(Close(h), 0u);
    const std::string f = ReadFileBytes(Path(name));
    EXPECT_EQ(IndexOf(f).root, root);
    ExpectTwoLeaves(f, Keys(5, 105, 5), Keys(120, 230, 10));
  }
}

}  // namespace
}  // namespace zep::engine::testing
