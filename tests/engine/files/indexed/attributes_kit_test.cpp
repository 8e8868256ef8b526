/*
 * Checks how the kit of a new indexed file is built from an open request, and how a stored kit is
 * later compared with another request. Each request goes through ValidateOpenRequest first,
 * because BuildKeyTable and CheckInxCompatibility both work from the context it fills. The second
 * test builds its kit with BuildKeyTable and then holds altered requests, and altered copies of
 * the kit, against it.
 */
#include "engine/files/indexed/attributes_kit.h"

#include <gtest/gtest.h>

namespace zep::engine {
namespace {

// The EXPECT does not stop the test, so a refused request still returns its context; pass only
// descriptions that validate.
InxOpenContext Validated(uint32_t maxRecord, std::vector<uint8_t> keys, uint32_t openFlags = 0) {
  InxOpenRequest request;
  request.maximumRecord = maxRecord;
  request.keyList = std::move(keys);
  request.openFlags = openFlags;
  InxOpenContext context;
  EXPECT_EQ(ValidateOpenRequest(request, &context), 0u);
  return context;
}

// Prime key 0-9, a split alternate (20-23, 30-33) with duplicates.
const std::vector<uint8_t> kTwoKeys = {10, 0, 0, 0, 4, 0x20, 20, 0, 4, 0x10, 30, 0};

TEST(IndexedKeyTable, ANewFilesKitComesFromTheRequest) {
  InxOpenContext context = Validated(100, kTwoKeys);
  IoKit kit;
  // Cleared so that the 2 and 8 expected below can come only from BuildKeyTable.
  kit.dataCompression = kit.keyCompression = 0;
  kit.allocationIncrement = 0;
  // Neither flag is in the expected value: the kit's old flags are replaced, not added to.
  kit.kitFlags = kKitBlockSizeGiven | 0x0400;
  NewFileSettings settings;
  settings.fileFlags = kKitForceDisk;
  BuildKeyTable(context, settings, &kit);
  EXPECT_EQ(kit.kitFlags, kKitForceDisk | kKitSettingsApplied);
  EXPECT_EQ(kit.dataCompression, 2);
  EXPECT_EQ(kit.allocationIncrement, 8u);
  EXPECT_EQ(kit.minimumRecordSize, 100u);
  ASSERT_EQ(kit.keys.size(), 2u);
  EXPECT_EQ(kit.keys[1].segmentCount, 2u);
  // The two segments of 4 bytes add up to 8, and the later one ends at 30 + 4 = 34.
  EXPECT_EQ(kit.keys[1].keyLength, 8u);
  EXPECT_EQ(kit.keys[1].highestEnd, 34u);
  EXPECT_TRUE(kit.keys[1].AllowsDuplicates());
  EXPECT_EQ(kit.numberOfDuplicateKeys, 1u);
  // The segments of all keys lie in one list: entry 0 is the prime key's, entries 1 and 2 the
  // alternate's.
  EXPECT_EQ(kit.segments[2].offset, 30u);
  // A split key with DEFAULT-FILE-VERSION-NUMBER 0 gives version 2.
  EXPECT_EQ(kit.fileVersionNumber, 2u);
  EXPECT_EQ(kit.minimumUpdateVersion, 2u);

  IoKit v4;
  // A version set beforehand is kept, and both minimum versions follow it.
  v4.fileVersionNumber = 4;
  BuildKeyTable(Validated(100, {10, 0, 0, 0}), settings, &v4);
  EXPECT_EQ(v4.minimumReadVersion, 4u);
  EXPECT_EQ(v4.minimumUpdateVersion, 4u);
}

TEST(IndexedKeyTable, AnExistingFileIsCheckedAgainstTheRequest) {
  IoKit kit;
  BuildKeyTable(Validated(100, kTwoKeys), NewFileSettings{}, &kit);
  // Marks the 2048 as given, so that the request for 1024 can clash with it.
  kit.kitFlags |= kKitBlockSizeGiven;
  kit.requestedBlockSize = 2048;

  struct Case {
    const char* name;
    uint32_t maxRecord;
    std::vector<uint8_t> keys;
    uint32_t openFlags;
    // Empty leaves the block size out of the request.
    std::optional<uint32_t> blockChars;
    FapStatus status;
  };
  // Each case after the first departs from the kit in one respect. The regrouped one keeps two
  // keys and three segments, but moves the 0x20 that joins a segment to the next: the prime key
  // becomes 10 + 4 bytes and the alternate the 4 bytes at 30.
  const Case cases[] = {
      {"the same description", 100, kTwoKeys, 0, 2048, 0},
      {"another record size", 90, kTwoKeys, 0, {}, kStatusMismatchRecordSize},
      {"variable against fixed", 100, kTwoKeys, kInxOpnVariableRecords, {}, kStatusMismatchRecordKind},
      {"another block size", 100, kTwoKeys, 0, 1024, kStatusMismatchBlockSize},
      {"one key less", 100, {10, 0, 0, 0}, 0, {}, FapStatusOf(39, 82)},
      {"alternate at another offset", 100, {10, 0, 0, 0, 4, 0x20, 21, 0, 4, 0x10, 30, 0}, 0, {}, FapStatusOf(39, 65)},
      {"alternate without duplicates", 100, {10, 0, 0, 0, 4, 0x20, 20, 0, 4, 0, 30, 0}, 0, {}, FapStatusOf(39, 49)},
      {"prime key longer", 100, {11, 0, 0, 0, 4, 0x20, 20, 0, 4, 0x10, 30, 0}, 0, {}, FapStatusOf(39, 80)},
      {"segments regrouped", 100, {10, 0x20, 0, 0, 4, 0, 20, 0, 4, 0x10, 30, 0}, 0, {}, FapStatusOf(39, 96)},
  };
  for (const auto& c : cases) {
    InxOpenRequest request;
    request.maximumRecord = c.maxRecord;
    request.keyList = c.keys;
    request.openFlags = c.openFlags;
    request.maximumBlockChars = c.blockChars;
    InxOpenContext context;
    // The description must be valid in itself, so that a status below comes from the comparison.
    ASSERT_EQ(ValidateOpenRequest(request, &context), 0u) << c.name;
    bool inputOnly = true;
    EXPECT_EQ(CheckInxCompatibility(context, request, kit, &inputOnly), c.status) << c.name;
  }

  InxOpenRequest same;
  same.maximumRecord = 100;
  same.keyList = kTwoKeys;
  InxOpenContext context;
  ASSERT_EQ(ValidateOpenRequest(same, &context), 0u);
  // Starts false, so that the true expected below must be set by the call.
  bool inputOnly = false;
  IoKit newer = kit;
  // Too high a version for updating alone lets the open succeed, but for input only.
  newer.minimumUpdateVersion = 5;
  EXPECT_EQ(CheckInxCompatibility(context, same, newer, &inputOnly), 0u);
  EXPECT_TRUE(inputOnly);
  newer.minimumReadVersion = 5;
  EXPECT_EQ(CheckInxCompatibility(context, same, newer, &inputOnly), kStatusInxVersionTooHigh);
  // Copied from the unchanged kit, so that the version status cannot hide this one.
  IoKit badCompression = kit;
  badCompression.keyCompression = 3;
  EXPECT_EQ(CheckInxCompatibility(context, same, badCompression, &inputOnly), kStatusBadCompressionValue);
}

}  // namespace
}  // namespace zep::engine
