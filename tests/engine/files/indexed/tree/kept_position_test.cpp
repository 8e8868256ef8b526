// A key position kept aside and put back comes back as it was, field by field, whatever the
// position was changed to meanwhile: with short keys (held in the keeper's own room), keys at
// and past that room's size (a whole copy), and keys of other lengths in the changed position.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/files/indexed/tree/tree_search.h"

namespace zep::engine {
namespace {

KeyPosition PositionWith(size_t keyLength, size_t workKeyLength, uint8_t seed) {
  KeyPosition p;
  p.state = static_cast<uint8_t>(seed % 6);
  for (uint8_t i = 0; i < 4; ++i) p.changeCount[i] = static_cast<uint8_t>(seed + i);
  p.recordBlock = 1000u + seed;
  p.recordNumber = static_cast<uint8_t>(seed * 3);
  p.leafBlock = 2000u + seed;
  p.entryOffset = 30u + seed;
  p.key.assign(keyLength, static_cast<char>('a' + seed % 26));
  if (keyLength > 0) p.key[keyLength - 1] = '\xFF';
  for (uint32_t i = 0; i < kDuplicateSize; ++i) p.duplicate[i] = static_cast<uint8_t>(seed ^ (0x40 + i));
  p.workKey.assign(workKeyLength, static_cast<char>('A' + seed % 26));
  return p;
}

void ExpectSame(const KeyPosition& a, const KeyPosition& b) {
  EXPECT_EQ(a.state, b.state);
  EXPECT_EQ(0, std::memcmp(a.changeCount, b.changeCount, sizeof a.changeCount));
  EXPECT_EQ(a.recordBlock, b.recordBlock);
  EXPECT_EQ(a.recordNumber, b.recordNumber);
  EXPECT_EQ(a.leafBlock, b.leafBlock);
  EXPECT_EQ(a.entryOffset, b.entryOffset);
  EXPECT_EQ(a.key, b.key);
  EXPECT_EQ(0, std::memcmp(a.duplicate, b.duplicate, kDuplicateSize));
  EXPECT_EQ(a.workKey, b.workKey);
}

TEST(KeptKeyPositionTest, PutsBackEveryFieldOverAChangedPosition) {
  struct Case {
    size_t keyLength, workKeyLength;  // the position kept
    size_t laterKey, laterWorkKey;    // the position it is put back over
  };
  const Case cases[] = {
      {0, 0, 10, 10},       // an empty position over one that has read
      {10, 10, 10, 10},     // the usual: keys keep their length
      {10, 0, 10, 10},      // no work key yet
      {10, 10, 0, 0},       // over emptied keys
      {48, 48, 20, 5},      // at the size of the keeper's own room
      {49, 10, 49, 49},     // a key past it: a whole copy
      {10, 49, 3, 3},       // a work key past it
      {254, 254, 12, 300},  // the longest keys of a request
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "key " << c.keyLength << ", work key " << c.workKeyLength);
    const KeyPosition original = PositionWith(c.keyLength, c.workKeyLength, 7);
    KeyPosition position = original;
    const KeptKeyPosition kept(position);
    position = PositionWith(c.laterKey, c.laterWorkKey, 19);
    kept.PutInto(&position);
    ExpectSame(original, position);
    // Put back twice (a step run again after a wait), over a position changed again.
    position = PositionWith(c.laterWorkKey, c.laterKey, 23);
    kept.PutInto(&position);
    ExpectSame(original, position);
  }
}

}  // namespace
}  // namespace zep::engine
