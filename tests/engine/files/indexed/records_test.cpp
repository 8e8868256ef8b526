/*
 * Runs ParseKeyReference over a table of byte fields against a hand-built kit with one contiguous
 * and one split key. Each row expects a status, and accepted rows also check how many key bytes
 * the reference covers.
 */
#include "engine/files/indexed/store/records.h"

#include <gtest/gtest.h>

#include <vector>

namespace zep::engine {
namespace {

// Prime key 0-7; key 1 split into 20-23 and 40-45.
IoKit TwoKeyKit() {
  IoKit kit;
  kit.totalNumberOfKeys = 2;
  kit.totalNumberOfSegments = 3;
  kit.segments = {{0, 8}, {20, 4}, {40, 6}};
  kit.keys.resize(2);
  kit.keys[0].segmentCount = 1;
  kit.keys[0].keyLength = 8;
  // Segments of all keys share one list, so key 1 owns entries 1 and 2, and its length is their
  // sum, 4 + 6 = 10.
  kit.keys[1].firstSegment = 1;
  kit.keys[1].segmentCount = 2;
  kit.keys[1].keyLength = 10;
  return kit;
}

// A field is a key number followed by 3-byte entries: offset with the low byte first, then length.
// {1, 20, 0, 4, 40, 0, 2} names key 1, bytes 20-23 and 40-41, so 6 bytes are used. With limit 45
// the full key is refused, since its last segment ends at 46.
struct ReferenceCase {
  const char* name;
  std::vector<uint8_t> field;
  uint32_t limit;
  FapStatus status;
  uint32_t used;
};

TEST(KeyReference, TakesWholeOrLeadingPartsOfAKey) {
  const IoKit kit = TwoKeyKit();
  const ReferenceCase cases[] = {
      {"the whole prime key", {0, 0, 0, 8}, 100, 0, 8},
      {"a leading part", {0, 0, 0, 3}, 100, 0, 3},
      {"both segments of the split key", {1, 20, 0, 4, 40, 0, 6}, 100, 0, 10},
      {"first segment and part of the second", {1, 20, 0, 4, 40, 0, 2}, 100, 0, 6},
      {"a shorter segment that is not the last", {1, 20, 0, 3, 40, 0, 6}, 100, FapStatusOf(90), 0},
      {"another offset", {0, 1, 0, 7}, 100, FapStatusOf(90), 0},
      {"longer than the segment", {0, 0, 0, 9}, 100, FapStatusOf(90), 0},
      {"more entries than segments", {0, 0, 0, 8, 8, 0, 1}, 100, FapStatusOf(90), 0},
      {"a key that does not exist", {2, 0, 0, 8}, 100, FapStatusOf(90), 0},
      {"not in 3-byte entries", {0, 0, 0, 8, 0}, 100, FapStatusOf(90), 0},
      {"only the key number", {0}, 100, FapStatusOf(90), 0},
      {"past the record area", {1, 20, 0, 4, 40, 0, 6}, 45, FapStatusOf(90), 0},
  };
  for (const auto& c : cases) {
    KeyReference reference;
    FapStatus status =
        ParseKeyReference(c.field.data(), static_cast<uint32_t>(c.field.size()), kit, c.limit, &reference);
    EXPECT_EQ(status, c.status) << c.name;
    if (status != 0) continue;
    EXPECT_EQ(reference.usedLength, c.used) << c.name;
  }
}

}  // namespace
}  // namespace zep::engine
