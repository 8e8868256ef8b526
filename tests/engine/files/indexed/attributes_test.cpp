/*
 * Runs open-request validation, the block size choice and the built-in EBCDIC table against fixed
 * expectations. The small builders at the top encode key lists and make fixed-length requests,
 * which the cases then alter one copy at a time. Validation is tested both for the status it
 * returns and for the context it fills; the block size tests feed their inputs directly, without a
 * request.
 */
#include "engine/files/indexed/attributes.h"
#include "engine/base/charsets.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace zep::engine {
namespace {

// One key segment before encoding. Flag 0x20 joins it to the next segment of the same key, and
// 0x10 marks a key with duplicates.
struct Seg {
  uint8_t length;
  uint8_t flags;
  uint16_t offset;
};
std::vector<uint8_t> Keys(std::initializer_list<Seg> segments) {
  std::vector<uint8_t> list;
  for (const Seg& s : segments) {
    list.push_back(s.length);
    list.push_back(s.flags);
    // The offset goes low byte first: 300 (0x012C) is stored as 0x2C, 0x01.
    list.push_back(static_cast<uint8_t>(s.offset));
    list.push_back(static_cast<uint8_t>(s.offset >> 8));
  }
  return list;
}

// Records are of fixed length as long as openFlags lacks kInxOpnVariableRecords.
InxOpenRequest Fixed(uint32_t size, std::vector<uint8_t> keys) {
  InxOpenRequest r;
  r.maximumRecord = size;
  r.keyList = std::move(keys);
  return r;
}

struct ValidateCase {
  const char* name;
  InxOpenRequest request;
  FapStatus status;
};

TEST(IndexedOpenValidation, RejectsTheFirstFaultOfTheDescription) {
  // Replaces the flags instead of adding to them, so a case must give all it needs. The request is
  // taken by value, which keeps the shared one unchanged.
  auto withFlags = [](uint32_t flags, InxOpenRequest r) {
    r.openFlags = flags;
    return r;
  };
  auto with = [](InxOpenRequest r, auto edit) {
    edit(r);
    return r;
  };
  const InxOpenRequest good = Fixed(100, Keys({{10, 0, 0}}));
  // Some numbers behind the cases: offset 100 is the first byte past a 100-byte record, and 95 + 8
  // = 103 runs over its end, each with its own status. A minimum of 25 cuts into the key ending at
  // 10 + 20 = 30. Alternates must ascend by offset, then length: 12 after 20 fails, as does length
  // 6 after 8 at the same offset. When the first segments are equal the next ones decide, so 40
  // before 50 passes. The prime key takes no part in this order.
  const ValidateCase cases[] = {
      {"a plain fixed-length file", good, kFapSuccess},
      {"line-kind open flag", withFlags(0x100000, good), kStatusInxBadOpenFlags},
      {"extend with delete rights only", withFlags(0x20 | 0x400, good), kStatusInxBadOpenFlags},
      {"extend with write and sequential", withFlags(0x20 | 0x6000 | 0x400, good), kFapSuccess},
      {"no maximum", with(good, [](auto& r) { r.maximumRecord.reset(); }), kStatusInxBadMaximumRecord},
      {"maximum above 65535", Fixed(65536, Keys({{10, 0, 0}})), kStatusInxBadMaximumRecord},
      {"fixed length with a smaller minimum", with(good, [](auto& r) { r.minimumRecord = 50; }),
       kStatusInxBadMinimumRecord},
      {"variable length with minimum = maximum",
       with(withFlags(kInxOpnVariableRecords, good), [](auto& r) { r.minimumRecord = 100; }),
       kStatusInxBadMinimumRecord},
      {"variable minimum below the highest key end",
       with(withFlags(kInxOpnVariableRecords, Fixed(100, Keys({{10, 0, 20}}))), [](auto& r) { r.minimumRecord = 25; }),
       kStatusInxBadMinimumRecord},
      {"no key list", with(good, [](auto& r) { r.keyList.reset(); }), kStatusInxBadKeyList},
      {"key list not in 4-byte entries", with(good, [](auto& r) { r.keyList->push_back(0); }), kStatusInxBadKeyList},
      {"segment offset past the record", Fixed(100, Keys({{10, 0, 0}, {1, 0, 100}})), FapStatusOf(94, 65)},
      {"key end past the record", Fixed(100, Keys({{10, 0, 0}, {8, 0, 95}})), FapStatusOf(94, 81)},
      {"key of 255 bytes", Fixed(300, Keys({{255, 0, 0}})), FapStatusOf(94, 80)},
      {"second alternate shorter at the same offset", Fixed(100, Keys({{10, 0, 0}, {8, 0, 20}, {6, 0, 20}})),
       FapStatusOf(94, 66)},
      {"second alternate at a lower offset", Fixed(100, Keys({{10, 0, 0}, {8, 0, 20}, {8, 0, 12}})),
       FapStatusOf(94, 66)},
      {"alternates ordered by a later segment",
       Fixed(100, Keys({{10, 0, 0}, {8, 0x20, 20}, {4, 0, 40}, {8, 0x20, 20}, {4, 0, 50}})), kFapSuccess},
      {"first alternate may sort below the prime key", Fixed(100, Keys({{10, 0, 50}, {8, 0, 0}})), kFapSuccess},
      {"minimum in characters without the maximum", with(good, [](auto& r) { r.minimumBlockChars = 512; }),
       kStatusInxBadMinimumBlock},
      {"minimum in characters above the maximum",
       with(good,
            [](auto& r) {
              r.minimumBlockChars = 2048;
              r.maximumBlockChars = 1024;
            }),
       kStatusInxBadMinimumBlock},
      {"minima of both kinds",
       with(good,
            [](auto& r) {
              // Each minimum is within its own maximum, so only the mixture is at fault. The
              // maxima are mixed as well, yet the minimum's status is expected: it is the one
              // reported first.
              r.minimumBlockChars = 512;
              r.maximumBlockChars = 1024;
              r.minimumBlockRecords = 1;
              r.maximumBlockRecords = 2;
            }),
       kStatusInxBadMinimumBlock},
      {"maxima of both kinds",
       with(good,
            [](auto& r) {
              // Without minima, the same mixture of maxima is reported as a bad block size.
              r.maximumBlockChars = 1024;
              r.maximumBlockRecords = 2;
            }),
       kStatusInxBadBlockSize},
      {"maximum block above 65535", with(good, [](auto& r) { r.maximumBlockRecords = 65536; }), kStatusInxBadBlockSize},
  };
  for (const auto& c : cases) {
    InxOpenContext context;
    EXPECT_EQ(ValidateOpenRequest(c.request, &context), c.status) << c.name;
  }
}

TEST(IndexedOpenValidation, FillsTheContextFromTheKeys) {
  // Three keys from four segments: the second joins the third, giving 4 + 3 = 7 bytes. The keys
  // end at 6, 33 and 52.
  InxOpenRequest r = Fixed(80, Keys({{6, 0, 0}, {4, 0x20, 10}, {3, 0x10, 30}, {12, 0x10, 40}}));
  // With variable records and no minimum given, the minimum is derived from the keys, so that even
  // the shortest record holds them all.
  r.openFlags = kInxOpnVariableRecords;
  InxOpenContext context;
  ASSERT_EQ(ValidateOpenRequest(r, &context), kFapSuccess);
  EXPECT_EQ(context.totalNumberOfKeys, 3u);
  EXPECT_EQ(context.totalNumberOfSegments, 4u);
  EXPECT_EQ(context.primeKeyLength, 6u);
  EXPECT_EQ(context.duplicateKeys, 2u);
  EXPECT_EQ(context.longestKeyLength, 12u);
  EXPECT_EQ(context.minimumRecordLength, 52u);  // the highest key end
  ASSERT_EQ(context.keys[1].segments.size(), 2u);
  EXPECT_EQ(context.keys[1].highestEnd, 33u);
  // The 0x10 stands on the key's second segment only, yet counts for the whole key.
  EXPECT_TRUE(context.keys[1].duplicates);
  EXPECT_FALSE(context.keys[0].duplicates);
}

// One choice of block size; blockSize and kitFlags are compared only when status is 0.
struct BlockCase {
  const char* name;
  BlockSizeInputs in;
  BlockSizeSettings settings;
  FapStatus status;
  uint32_t blockSize;
  uint32_t kitFlags;
};

TEST(IndexedBlockSize, ChoosesTheSizeOfANewFile) {
  // Starts from a 10-byte key and 4096-byte sectors; edit changes what a case needs.
  auto inputs = [](uint32_t maxRecord, auto edit) {
    BlockSizeInputs in;
    in.maximumRecordSize = maxRecord;
    in.longestKeyLength = 10;
    in.sectorSize = 4096;
    edit(in);
    return in;
  };
  auto none = [](BlockSizeInputs&) {};
  const BlockSizeSettings nice;
  // Without rounding or a minimum, the sizes computed from the request itself show in the results.
  BlockSizeSettings plain;
  plain.roundToNiceBlockSize = false;
  plain.minimumBlockSize = 0;
  plain.blockSize = 512;
  // With the default settings, a 5000-byte record needs two sectors of 4096, hence 8192. For 62000
  // bytes the next multiple would be 65536, so 62016 stays as it is. 70 records of 1000 bytes come
  // to 70000, more than a block may have. A size given in records sets flags 0x0003, one given in
  // characters 0x0001, and a size chosen without either sets none.
  const BlockCase cases[] = {
      {"default: one sector", inputs(100, none), nice, 0, 4096, 0},
      {"an unknown sector size counts 512", inputs(100, [](auto& in) { in.sectorSize = 0; }), nice, 0, 1024, 0},
      {"a large record raises the size to sectors", inputs(5000, none), nice, 0, 8192, 0},
      {"records given: 3 compressed records of 127",
       inputs(127,
              [](auto& in) {
                // The expected 404 is below the 512-byte sector, which shows that these settings
                // do not round up to it.
                in.requestedRecords = 3;
                in.dataCompression = true;
                in.sectorSize = 512;
              }),
       plain, 0, 404, 0x0003},
      {"records given: 10 of 127 bytes, unrounded", inputs(127, [](auto& in) { in.requestedRecords = 10; }), plain, 0,
       1318, 0x0003},
      {"characters given below the minimum: rounded in their own unit",
       inputs(100, [](auto& in) { in.requestedChars = 100; }), plain, 0, 300, 0x0001},
      {"the former block size is kept", inputs(100, [](auto& in) { in.existingBlockSize = 2048; }), nice, 0, 4096, 0},
      {"a record that no block holds", inputs(65530, none), nice, kStatusInxBadMaximumRecord, 0, 0},
      {"too many records for a block", inputs(1000, [](auto& in) { in.requestedRecords = 70; }), plain,
       kStatusInxBadBlockSize, 0, 0},
      {"near the top the size stays unrounded", inputs(62000, [](auto& in) { in.duplicateKeys = 1; }), nice, 0, 62016,
       0},
  };
  for (const auto& c : cases) {
    BlockSizeChoice choice;
    FapStatus status = ChooseBlockSize(c.in, c.settings, &choice);
    EXPECT_EQ(status, c.status) << c.name;
    // A refused choice has no size to compare; the zeros in those rows are not expectations.
    if (status != 0) continue;
    EXPECT_EQ(choice.blockSize, c.blockSize) << c.name;
    EXPECT_EQ(choice.kitFlags, c.kitFlags) << c.name;
  }
}

TEST(IndexedEbcdicTable, HalvesAreInverseAndFollowTheTable) {
  // The first 256 bytes map ASCII to EBCDIC, the next 256 map back.
  const uint8_t* table = BuiltInEbcdicTable();
  EXPECT_EQ(table[0x41], 0xC1);
  EXPECT_EQ(table[0x20], 0x40);
  EXPECT_EQ(table[0x30], 0xF0);
  EXPECT_EQ(table[0x80], 0x06);
  EXPECT_EQ(table[0x81], 0x08);
  EXPECT_EQ(table[0xFF], 0xFF);
  // As 0x41 gives 0xC1, entry 256 + 0xC1 must hold 0x41. Passing for all 256 values also proves
  // the first half one-to-one, since two bytes with the same image would need one entry to hold
  // both.
  for (int c = 0; c < 256; ++c) EXPECT_EQ(table[256 + table[c]], c);
}

}  // namespace
}  // namespace zep::engine
