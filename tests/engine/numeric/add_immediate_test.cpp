/*
 * Checks that AddImmediate adds a small int to a numeric item in the item's own bytes and leaves
 * them in that type's storage form. The fixture's helpers build a byte buffer from hex or text,
 * point a Dope at it, run the add with the shared work register, and return the changed bytes for
 * comparison with a table. Accumulator images and faulty descriptors are passed to AddImmediate
 * directly, since there the fault or compare result matters as well. The numeric state is global,
 * so the fixture copies it before a test and puts it back afterwards.
 */
#include "engine/numeric/add_immediate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/numeric/convert.h"
#include "engine/numeric/numeric_state.h"
#include "tests/engine/numeric/numeric_test_util.h"

namespace zep::engine {
namespace {

using test::FromHex;
using test::MakeDope;
using test::ToHex;

class AddImmediateTest : public ::testing::Test {
 protected:
  // One test below changes the positive sign nibble. Without this copy and the matching restore,
  // that change would leak into whichever test runs next in the same process.
  void SetUp() override { saved_ = TheNumericState(); }
  void TearDown() override { TheNumericState() = saved_; }

  // Adds n to an item holding `before` (hex) and returns the bytes after, as hex.
  std::string Add(DataType type, const std::string& before_hex, int digits, int scale, int n) {
    std::vector<uint8_t> bytes = FromHex(before_hex);
    Dope dope = MakeDope(type, bytes.data(), static_cast<uint32_t>(bytes.size()), digits, scale);
    // Poison the work register: the fast paths must not depend on it.
    NumFromInt32(work_, 0, 777777);
    // The add writes through the dope into bytes, so the vector must not be resized or destroyed
    // before ToHex has read it.
    AddImmediateResult result = AddImmediate(dope, n, work_);
    EXPECT_EQ(result.fault, NumericFault::kNone);
    return ToHex(bytes.data(), bytes.size());
  }
  std::string AddText(DataType type, const std::string& before, int digits, int n, int scale = 0) {
    std::vector<uint8_t> bytes(before.begin(), before.end());
    Dope dope = MakeDope(type, bytes.data(), static_cast<uint32_t>(bytes.size()), digits, scale);
    AddImmediateResult result = AddImmediate(dope, n, work_);
    EXPECT_EQ(result.fault, NumericFault::kNone);
    return std::string(bytes.begin(), bytes.end());
  }

  NumericAccumulator work_;
  NumericProgramState saved_;
};

// Native items are written for a little-endian host: FF00 is 255, and adding 1 gives 256, which is
// stored as 0001. The 16-byte case takes 1 - 2 to -1, so the borrow has to run through the whole
// item and leave FF in each byte.
TEST_F(AddImmediateTest, BinaryItemsCarryAndWrap) {
  struct Case {
    DataType type;
    const char* before;
    int n;
    const char* after;
  } cases[] = {
      {DataType::kBinaryUnsigned, "0003", -5, "0002"},  // below zero: the magnitude
      {DataType::kBinarySigned, "7F", 1, "80"},         // 127 + 1 wraps to -128
      {DataType::kBinarySigned, "00FF", 1, "0100"},
      {DataType::kBinarySigned, "FFFF", 1, "0000"},
      {DataType::kBinarySigned, "0100", -1, "00FF"},
      {DataType::kBinarySigned, "0000", -1, "FFFF"},
      {DataType::kBinaryUnsigned, "FFFF", 1, "0000"},
      {DataType::kNativeSigned, "FF00", 1, "0001"},
      {DataType::kNativeUnsigned, "0100", -2, "0100"},  // 1 - 2 = -1: magnitude 1
      {DataType::kBinarySigned, "00000000000000000000000000000001", -2, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"},
  };
  // Four digits are declared whatever the length, yet the results wrap at the byte width: FFFF + 1
  // gives 0000, not a value cut to four decimal digits. The digit count must therefore not limit
  // binary items.
  for (const Case& c : cases) {
    EXPECT_EQ(Add(c.type, c.before, 4, 0, c.n), c.after) << c.before << " + " << c.n;
  }
}

TEST_F(AddImmediateTest, DecimalItemsTakeTheFastPathOrTheGeneralPath) {
  struct Case {
    DataType type;
    const char* before;
    int digits;
    int n;
    const char* after;
  } cases[] = {
      {DataType::kTrailingSeparate, "002-", 3, 1, "001-"},
      {DataType::kTrailingSeparate, "002-", 3, 2, "000+"},  // zero is stored positive
      {DataType::kTrailingSeparate, "002-", 3, 5, "003+"},
      {DataType::kDisplayUnsigned, "129", 3, 1, "130"},
      {DataType::kDisplayUnsigned, "999", 3, 1, "000"},   // high-order truncation
      {DataType::kDisplayUnsigned, "005", 3, -7, "002"},  // magnitude of -2
      {DataType::kLeadingSeparate, "+12", 2, 7, "+19"},
      {DataType::kLeadingSeparate, "-12", 2, 7, "-05"},
      {DataType::kLeadingSeparate, "?12", 2, 1, "+13"},  // unknown sign: general path
      {DataType::kTrailingCombined, "12C", 3, 3, "12F"},
      {DataType::kTrailingCombined, "12L", 3, 3, "12}"},  // the last digit would become 0: general path
      {DataType::kTrailingCombined, "12L", 3, 2, "12J"},
      {DataType::kTrailingCombined, "12{", 3, 9, "12I"},
      {DataType::kTrailingCombined, "123", 3, 1, "12D"},  // plain digit: general path
      {DataType::kLeadingCombined, "A23", 3, 4, "A27"},
      {DataType::kLeadingCombined, "J", 1, -1, "K"},  // the one digit carries the sign
      {DataType::kLeadingCombined, "J", 1, 1, "{"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AddText(c.type, c.before, c.digits, c.n), c.after) << c.before << " + " << c.n;
  }
}

// The last byte of a signed digit-bytes item and the last nibble of a signed packed item hold the
// sign. 01020D is -12, so adding 1 gives -11, or 01010D. Unsigned packed items have no sign
// nibble: 0199 + 1 is plainly 0200.
TEST_F(AddImmediateTest, DigitBytesAndPackedItems) {
  struct Case {
    DataType type;
    const char* before;
    int digits;
    int n;
    const char* after;
  } cases[] = {
      {DataType::kDigitBytesSigned, "01020B", 2, 3, "01050C"},  // positive sign byte rewritten
      {DataType::kDigitBytesSigned, "01020D", 2, 1, "01010D"},
      {DataType::kDigitBytesSigned, "01020D", 2, 2, "01000D"},
      {DataType::kDigitBytesUnsigned, "0109", 2, 1, "0200"},
      {DataType::kPackedSigned, "5C", 1, 3, "8C"},
      {DataType::kPackedSigned, "5C", 1, 5, "0C"},  // 10 does not fit one digit
      {DataType::kPackedSigned, "012C", 3, 9, "021C"},
      {DataType::kPackedSigned, "5D", 1, 1, "4D"},
      {DataType::kPackedSigned, "5F", 1, 1, "6C"},  // 0x0F becomes the program's nibble
      {DataType::kPackedSigned, "5B", 1, 1, "6C"},
      {DataType::kPackedPositive, "5F", 1, 1, "6F"},
      {DataType::kPackedPositive, "5E", 1, 1, "6F"},  // unknown nibble: general path
      {DataType::kPackedUnsigned, "0199", 4, 1, "0200"},
      {DataType::kPackedUnsigned, "0142", 4, 7, "0149"},
      {DataType::kPackedUnsigned, "07", 1, 1, "08"},
      {DataType::kPackedUnsigned, "09", 1, 1, "00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Add(c.type, c.before, c.digits, 0, c.n), c.after) << c.before << " + " << c.n;
  }
  // The positive nibble is read from the program state at the time of the add, so an item that
  // arrives with C leaves with B.
  TheNumericState().positive_sign_nibble = 0x0B;
  EXPECT_EQ(Add(DataType::kPackedSigned, "5C", 1, 0, 1), "6B");
}

TEST_F(AddImmediateTest, ScaledItemsAddInUnitsOfTheLastDigit) {
  // The immediate counts units of the last stored digit, not whole numbers: 125 at scale -2 is
  // 1.25, and adding 5 gives 1.30, not 6.25.
  EXPECT_EQ(AddText(DataType::kDisplayUnsigned, "125", 3, 5, -2), "130");
  EXPECT_EQ(Add(DataType::kPackedSigned, "125C", 3, -1, -3), "122C");
}

TEST_F(AddImmediateTest, AccumulatorImages) {
  // Word 1 is the count, word 2 the sign limb, and the value starts at word 3 with its lowest
  // limb. Here that limb is 0xFFFF, so adding 1 carries out of it and is reported as kImageCarry.
  uint16_t words[6] = {0, 3, 0, 0xFFFF, 0, 0};
  uint8_t bytes[12];
  std::memcpy(bytes, words, sizeof words);
  Dope dope = MakeDope(DataType::kImageBinary, bytes, sizeof bytes, 0, 0);
  AddImmediateResult result = AddImmediate(dope, 1, work_);
  EXPECT_EQ(result.fault, NumericFault::kImageCarry);

  uint16_t small[6] = {0, 3, 0, 2, 0, 0};
  std::memcpy(bytes, small, sizeof small);
  // 2 - 3 leaves 0xFFFF in word 3 and borrows from word 4, which is zero and passes the borrow on
  // into the sign limb.
  result = AddImmediate(dope, -3, work_);
  EXPECT_EQ(result.fault, NumericFault::kNone);
  EXPECT_EQ(result.compare_result, 1);  // the borrow passed every limb: negative
  std::memcpy(small, bytes, sizeof small);
  EXPECT_EQ(small[3], 0xFFFF);
  EXPECT_EQ(small[4], 0xFFFF);
  EXPECT_EQ(small[2], 0xFFFF);

  // With 7 in the upper limb the borrow stops there and leaves 6, so the sign limb stays clear and
  // compare_result is 0.
  uint16_t positive[6] = {0, 3, 0, 2, 7, 0};
  std::memcpy(bytes, positive, sizeof positive);
  result = AddImmediate(dope, -3, work_);
  EXPECT_EQ(result.compare_result, 0);
  std::memcpy(positive, bytes, sizeof positive);
  EXPECT_EQ(positive[4], 6);

  uint16_t bad[6] = {0, 9, 0, 2, 7, 0};  // count beyond the item
  std::memcpy(bytes, bad, sizeof bad);
  EXPECT_EQ(AddImmediate(dope, 1, work_).fault, NumericFault::kBadDescriptor);
}

TEST_F(AddImmediateTest, TypesWithoutAddImmediateAreFaults) {
  uint8_t bytes[24] = {};
  for (DataType type : {DataType::kNumericEdited, DataType::kTrailingZone, DataType::kLeadingZone, DataType::kPointer,
                        DataType::kNonNumeric, static_cast<DataType>(40)}) {
    Dope dope = MakeDope(type, bytes, 3, 3, 0);
    EXPECT_EQ(AddImmediate(dope, 1, work_).fault, NumericFault::kAddImmediateType) << static_cast<int>(type);
  }
  // Binary items may be 16 bytes long at most. The buffer has 24, so the descriptor can claim 17
  // without pointing past it.
  Dope too_long = MakeDope(DataType::kBinarySigned, bytes, 17, 4, 0);
  EXPECT_EQ(AddImmediate(too_long, 1, work_).fault, NumericFault::kBinaryLength);
  // Three digits plus a separate sign need four bytes, and the descriptor offers three.
  Dope misfit = MakeDope(DataType::kTrailingSeparate, bytes, 3, 3, 0);
  EXPECT_EQ(AddImmediate(misfit, 1, work_).fault, NumericFault::kBadDescriptor);
}

}  // namespace
}  // namespace zep::engine
