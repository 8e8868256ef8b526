/*
 * Checks the conversion between numeric items in memory and the NumericAccumulator, in both
 * directions and by item type. A typical test parses a decimal string into an accumulator, stores
 * it through a Dope and compares the raw bytes, or loads given bytes and compares the value. A
 * Dope only points at the bytes, so each buffer has to outlive the calls that use it. Sign codes
 * come from the global numeric state, which ConvertTest saves and restores around each test. The
 * last tests cover digit strings and adding an accumulator to a binary item.
 */
#include "engine/numeric/convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/numeric/numeric_state.h"
#include "tests/engine/numeric/numeric_test_util.h"

namespace zep::engine {
namespace {

using test::Format;
using test::FromHex;
using test::MakeDope;
using test::Parse;
using test::ToHex;

// One expected conversion. The value held can differ from the value moved in, because a store
// drops digits that do not fit the item's digits and scale and unsigned types drop the sign.
struct StoreRow {
  DataType type;
  uint32_t length;
  int digits;
  int scale;
  const char* value;  // moved into the item
  const char* hex;    // the bytes GnuCOBOL stores
  const char* held;   // the value the item then holds
};

// The included rows are plain aggregate initializers, so their columns must follow the field order
// of StoreRow.
const StoreRow kStoreRows[] = {
#include "tests/engine/numeric/store_table.inc"
};

// Restores the program's sign codes and edit characters after each test.
class ConvertTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = TheNumericState(); }
  void TearDown() override { TheNumericState() = saved_; }

  std::string StoreHex(DataType type, uint32_t length, int digits, int scale, const char* value) {
    // The 0xEE fill makes a byte that the store fails to write show up in the hex result instead
    // of passing as a zero.
    std::vector<uint8_t> bytes(length, 0xEE);
    Dope dope = MakeDope(type, bytes.data(), length, digits, scale);
    EXPECT_EQ(StoreNumeric(Parse(value), dope), NumericFault::kNone);
    return ToHex(bytes.data(), length);
  }
  // The vector is taken by value, so the dope points at a copy that belongs to this call and lives
  // until the load is done.
  NumericAccumulator LoadBytes(DataType type, std::vector<uint8_t> bytes, int digits, int scale) {
    Dope dope = MakeDope(type, bytes.data(), static_cast<uint32_t>(bytes.size()), digits, scale);
    NumericAccumulator a;
    EXPECT_EQ(LoadNumeric(a, dope), NumericFault::kNone);
    return a;
  }
  // Characters become bytes unchanged, so signs can be given in the tables as the letters that
  // encode them.
  NumericAccumulator LoadText(DataType type, const std::string& text, int digits, int scale) {
    return LoadBytes(type, std::vector<uint8_t>(text.begin(), text.end()), digits, scale);
  }

  NumericProgramState saved_;
};

TEST_F(ConvertTest, StoresTheBytesOfStandardCobolAndLoadsThemBack) {
  for (const StoreRow& row : kStoreRows) {
    SCOPED_TRACE(std::string(row.value) + " into type " + std::to_string(static_cast<int>(row.type)) + " digits " +
                 std::to_string(row.digits) + " scale " + std::to_string(row.scale));
    EXPECT_EQ(StoreHex(row.type, row.length, row.digits, row.scale, row.value), row.hex);
    NumericAccumulator loaded = LoadBytes(row.type, FromHex(row.hex), row.digits, row.scale);
    // A load keeps the item's scale as the exponent and does not normalise the value, so the
    // exponent is checked apart from the numeric comparison.
    EXPECT_EQ(loaded.exponent, row.scale);
    EXPECT_EQ(NumCompare(loaded, Parse(row.held)), kNumEqual) << Format(loaded);
  }
}

TEST_F(ConvertTest, CombinedSignsLoadByTheOverpunchAndZoneConventions) {
  struct Case {
    DataType type;
    const char* text;
    const char* value;
  } cases[] = {
      {DataType::kTrailingCombined, "12C", "123"},  {DataType::kTrailingCombined, "12L", "-123"},
      {DataType::kTrailingCombined, "123", "123"},  {DataType::kTrailingCombined, "12}", "-120"},
      {DataType::kLeadingCombined, "J23", "-123"},  {DataType::kLeadingCombined, "{23", "23"},
      {DataType::kTrailingZone, "12s", "-123"},     {DataType::kTrailingZone, "123", "123"},
      {DataType::kLeadingZone, "q23", "-123"},      {DataType::kTrailingSeparate, "123 ", "123"},
      {DataType::kLeadingSeparate, "-123", "-123"}, {DataType::kDisplayUnsigned, "   ", "0"},
      {DataType::kDisplayUnsigned, "1?3", "193"},  // a non-digit reads as its low nibble, max 9
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    NumericAccumulator a = LoadText(c.type, c.text, 3, 0);
    EXPECT_EQ(NumCompare(a, Parse(c.value)), kNumEqual) << Format(a);
  }
}

// The sign is settled after truncation, not before. -0.5 at scale 0 leaves 0, and -1000 in three
// digits leaves 000, so both are stored as positive. Low digits are cut, not rounded: 123.456 at
// scale -1 with four digits gives 1234, which stands for 123.4.
TEST_F(ConvertTest, StoresAlignTruncateAndNeverWriteNegativeZero) {
  struct Case {
    DataType type;
    uint32_t length;
    int digits;
    int scale;
    const char* value;
    const char* text;
  } cases[] = {
      {DataType::kTrailingCombined, 1, 1, 0, "-0", "{"},     {DataType::kTrailingCombined, 1, 1, 0, "-0.5", "{"},
      {DataType::kTrailingCombined, 2, 2, 0, "5", "0E"},     {DataType::kDisplayUnsigned, 4, 4, -1, "123.456", "1234"},
      {DataType::kDisplayUnsigned, 3, 3, 0, "12345", "345"}, {DataType::kTrailingSeparate, 4, 3, 0, "-1000", "000+"},
      {DataType::kTrailingZone, 2, 2, 0, "-12", "1r"},       {DataType::kLeadingZone, 2, 2, 0, "12", "12"},
      {DataType::kLeadingZone, 2, 2, 0, "-12", "q2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::vector<uint8_t> bytes(c.length, 0xEE);
    Dope dope = MakeDope(c.type, bytes.data(), c.length, c.digits, c.scale);
    ASSERT_EQ(StoreNumeric(Parse(c.value), dope), NumericFault::kNone);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.text);
  }
}

// Digits are placed by the difference between the accumulator's exponent and the item's scale. 7 x
// 10^9 has its 7 in the tenth position, and a four-digit item at scale 0 keeps just the lowest
// four, which are zeros.
TEST_F(ConvertTest, HighExponentFillsTheLowPositionsWithZeros) {
  NumericAccumulator a;
  NumFromInt32(a, 2, 12);  // 1200 held as 12 x 10^2
  uint8_t bytes[4];
  Dope dope = MakeDope(DataType::kDisplayUnsigned, bytes, 4, 4, 0);
  ASSERT_EQ(StoreNumeric(a, dope), NumericFault::kNone);
  EXPECT_EQ(std::string(bytes, bytes + 4), "1200");
  NumFromInt32(a, 9, 7);  // far above the item: every position is a low zero
  ASSERT_EQ(StoreNumeric(a, dope), NumericFault::kNone);
  EXPECT_EQ(std::string(bytes, bytes + 4), "0000");
}

TEST_F(ConvertTest, DigitBytesItemsUseTheProgramSignByte) {
  EXPECT_EQ(StoreHex(DataType::kDigitBytesSigned, 4, 3, 0, "-123"), "0102030D");
  EXPECT_EQ(StoreHex(DataType::kDigitBytesSigned, 4, 3, 0, "45"), "0004050C");
  // The sign byte is looked up at store time, so the same value 45 now ends in 0B instead of 0C.
  TheNumericState().positive_sign_byte = 0x0B;
  EXPECT_EQ(StoreHex(DataType::kDigitBytesSigned, 4, 3, 0, "45"), "0004050B");
  // The unsigned form has no sign byte, so three digits fill three bytes and -45 is stored as its
  // magnitude.
  EXPECT_EQ(StoreHex(DataType::kDigitBytesUnsigned, 3, 3, 0, "-45"), "000405");
  NumericAccumulator a = LoadBytes(DataType::kDigitBytesSigned, {1, 0x0F, 3, 0x0D}, 3, 0);
  EXPECT_EQ(Format(a), "-193");  // a digit byte above 9 reads as 9
}

TEST_F(ConvertTest, PackedSignNibbles) {
  EXPECT_EQ(StoreHex(DataType::kPackedSigned, 1, 1, 0, "-5"), "5D");
  EXPECT_EQ(StoreHex(DataType::kPackedSigned, 1, 1, 0, "5"), "5C");
  EXPECT_EQ(StoreHex(DataType::kPackedPositive, 1, 1, 0, "5"), "5F");
  // A kPackedPositive item takes the magnitude and ends in F, whatever the sign of the value and
  // whatever the program's positive nibble.
  EXPECT_EQ(StoreHex(DataType::kPackedPositive, 1, 1, 0, "-5"), "5F");
  TheNumericState().positive_sign_nibble = 0x0F;
  EXPECT_EQ(StoreHex(DataType::kPackedSigned, 1, 1, 0, "5"), "5F");
  // High-order truncation and zero stored positive, with the value at the item's scale.
  TheNumericState().positive_sign_nibble = 0x0C;
  EXPECT_EQ(StoreHex(DataType::kPackedSigned, 2, 3, 0, "-12345"), "345D");
  EXPECT_EQ(StoreHex(DataType::kPackedSigned, 2, 3, 0, "-1000"), "000C");
  // Three bytes have five digit nibbles beside the sign, but the item declares four digits. The
  // spare top nibble must be zero, so -98765 becomes 08765D and not 98765D.
  EXPECT_EQ(StoreHex(DataType::kPackedSigned, 3, 4, 0, "-98765"), "08765D");
  EXPECT_EQ(StoreHex(DataType::kPackedUnsigned, 2, 3, 0, "12345"), "0345");
  EXPECT_EQ(StoreHex(DataType::kPackedPositive, 3, 4, 0, "-98765"), "08765F");
  // Nineteen digits and the sign fill the twenty nibbles exactly, so this case has no spare
  // nibble. The value also has more digits than a 32-bit integer can hold.
  EXPECT_EQ(StoreHex(DataType::kPackedSigned, 10, 19, 0, "-1234567890123456789"), "1234567890123456789D");
  // Loads: only 0x0D is negative; digit nibbles above 9 read as 9.
  EXPECT_EQ(Format(LoadBytes(DataType::kPackedSigned, {0x12, 0x3B}, 3, 0)), "123");
  EXPECT_EQ(Format(LoadBytes(DataType::kPackedSigned, {0x12, 0x3D}, 3, -1)), "-12.3");
  EXPECT_EQ(Format(LoadBytes(DataType::kPackedPositive, {0x12, 0x3D}, 3, 0)), "123");
  EXPECT_EQ(Format(LoadBytes(DataType::kPackedUnsigned, {0x1A, 0x34}, 4, 0)), "1934");
}

// Binary items are limited by their width, not by the declared digits. 200 goes into a one-byte
// item of two digits as C8; loaded as signed, the same byte is 200 - 256 = -56.
TEST_F(ConvertTest, BinaryStoresAreModuloTheItemWidth) {
  EXPECT_EQ(StoreHex(DataType::kBinaryUnsigned, 2, 4, 0, "-7"), "0007");
  EXPECT_EQ(StoreHex(DataType::kBinarySigned, 1, 2, 0, "200"), "C8");
  EXPECT_EQ(Format(LoadBytes(DataType::kBinarySigned, {0xC8}, 2, 0)), "-56");
  EXPECT_EQ(Format(LoadBytes(DataType::kBinaryUnsigned, {0xC8}, 2, 0)), "200");
  // -1.5 at scale -1 is the integer -15. In three little-endian bytes that is F1 FF FF, since 256
  // - 15 = 241 = 0xF1.
  EXPECT_EQ(StoreHex(DataType::kNativeSigned, 3, 6, -1, "-1.5"), "F1FFFF");
  EXPECT_EQ(Format(LoadBytes(DataType::kNativeSigned, {0xF1, 0xFF, 0xFF}, 6, -1)), "-1.5");
  // 16 bytes: 2^127 - 1 and -2^127 round trip through the limbs.
  std::vector<uint8_t> max(16, 0xFF);
  max[0] = 0x7F;
  NumericAccumulator a = LoadBytes(DataType::kBinarySigned, max, 38, 0);
  EXPECT_EQ(Format(a), "170141183460469231731687303715884105727");
  std::vector<uint8_t> out(16);
  Dope dope = MakeDope(DataType::kBinarySigned, out.data(), 16, 38, 0);
  ASSERT_EQ(StoreNumeric(a, dope), NumericFault::kNone);
  EXPECT_EQ(out, max);
  std::vector<uint8_t> min(16, 0);
  min[0] = 0x80;
  EXPECT_EQ(Format(LoadBytes(DataType::kBinarySigned, min, 38, 0)), "-170141183460469231731687303715884105728");
  // Nine bytes of FF are 2^72 - 1, which does not fit a 64-bit integer, so the load has to build
  // the value from more than one machine word.
  EXPECT_EQ(Format(LoadBytes(DataType::kBinaryUnsigned, std::vector<uint8_t>(9, 0xFF), 22, 0)),
            "4722366482869645213695");
}

// Pointer values bypass the accumulator: they travel through dope.firstAccumulator.pointer, and
// the accumulator argument is just a placeholder. The item holds base, offset and size as three
// eight-byte big-endian fields, so offset 16 ends in 10 and size 100 ends in 64.
TEST_F(ConvertTest, PointerItems) {
  PointerValue pointer{0x12345678, 16, 100};
  uint8_t bytes[24];
  std::memset(bytes, 0xEE, sizeof bytes);
  Dope dope = MakeDope(DataType::kPointer, bytes, 24, 0, 0);
  dope.firstAccumulator.pointer = &pointer;
  NumericAccumulator unused;
  ASSERT_EQ(StoreNumeric(unused, dope), NumericFault::kNone);
  EXPECT_EQ(ToHex(bytes, 24), "000000001234567800000000000000100000000000000064");
  // Cleared first, so that the fields checked below can only have come from the load.
  pointer = PointerValue{};
  ASSERT_EQ(LoadNumeric(unused, dope), NumericFault::kNone);
  EXPECT_EQ(pointer.base, 0x12345678u);
  EXPECT_EQ(pointer.offset, 16u);
  EXPECT_EQ(pointer.size, 100u);
  // An item filled with spaces loads as a null pointer, not as the number that the space bytes
  // would spell.
  std::memset(bytes, ' ', sizeof bytes);
  ASSERT_EQ(LoadNumeric(unused, dope), NumericFault::kNone);
  EXPECT_EQ(pointer.base, 0u);
  EXPECT_EQ(pointer.size, 0u);
  // With no PointerValue to receive the result the load must report a fault instead of writing
  // through null.
  dope.firstAccumulator.pointer = nullptr;
  EXPECT_EQ(LoadNumeric(unused, dope), NumericFault::kBadDescriptor);
}

TEST_F(ConvertTest, AccumulatorImagesRoundTripAndRejectBadCounts) {
  uint8_t bytes[40];
  Dope dope = MakeDope(DataType::kImageDisplay, bytes, sizeof bytes, 0, 0);
  NumericAccumulator value = Parse("-123456789012345678901234.5678");
  ASSERT_EQ(StoreNumeric(value, dope), NumericFault::kNone);
  NumericAccumulator back;
  ASSERT_EQ(LoadNumeric(back, dope), NumericFault::kNone);
  EXPECT_EQ(Format(back), "-123456789012345678901234.5678");

  struct Damage {
    const char* what;
    uint16_t count_word;
    uint16_t sign;
  } damages[] = {
      {"count 1", 1, 0}, {"count 17", 17, 0}, {"count beyond the item", 5, 0}, {"impure sign limb", 3, 0x1234}};
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    // Word 1 is the count and word 2 the sign limb, which has to be 0 or 0xFFFF. The item is six
    // words long, so a count of 5 reaches past its end, while in the last row the count of 3 fits
    // and the sign limb alone is at fault.
    uint16_t words[6] = {0, damage.count_word, damage.sign, 5, 0, 0};
    std::memcpy(bytes, words, sizeof words);
    Dope small = MakeDope(DataType::kImageBinary, bytes, 12, 0, 0);
    NumericAccumulator a;
    // A damaged image is not reported as a fault here. The load returns kNone and leaves an
    // accumulator that is zero and fails NumIsValid, so callers have to test the value.
    // AddImmediate, by contrast, answers a bad count with kBadDescriptor.
    ASSERT_EQ(LoadNumeric(a, small), NumericFault::kNone);
    EXPECT_FALSE(NumIsValid(a));
    EXPECT_TRUE(NumIsZero(a));
  }
}

// The lengths sit just outside the limits: binary items take 1 to 16 bytes, a separate sign needs
// one byte beyond the digits, and two packed bytes hold three digits with a sign or four without.
TEST_F(ConvertTest, ItemsThatDoNotFitTheirTypeAreFaults) {
  uint8_t bytes[20] = {};
  struct Case {
    DataType type;
    uint32_t length;
    int digits;
    NumericFault fault;
  } cases[] = {
      {DataType::kNonNumeric, 4, 4, NumericFault::kNotNumeric},
      {static_cast<DataType>(3), 4, 4, NumericFault::kNotNumeric},
      {static_cast<DataType>(40), 4, 4, NumericFault::kNotNumeric},
      {DataType::kBinarySigned, 17, 4, NumericFault::kBinaryLength},
      {DataType::kNativeUnsigned, 0, 4, NumericFault::kBinaryLength},
      {DataType::kDisplayUnsigned, 4, 5, NumericFault::kBadDescriptor},
      {DataType::kTrailingSeparate, 4, 4, NumericFault::kBadDescriptor},
      {DataType::kPackedSigned, 2, 4, NumericFault::kBadDescriptor},
      {DataType::kPackedUnsigned, 2, 5, NumericFault::kBadDescriptor},
      {DataType::kDisplayUnsigned, 4, -1, NumericFault::kBadDescriptor},
      {DataType::kNumericEdited, 4, 4, NumericFault::kBadPicture},  // no picture
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    Dope dope = MakeDope(c.type, bytes, c.length, c.digits, 0);
    NumericAccumulator a;
    // Load and store must agree on the fault. Both get the same accumulator, so the answer depends
    // on the descriptor and not on the value.
    EXPECT_EQ(LoadNumeric(a, dope), c.fault);
    EXPECT_EQ(StoreNumeric(a, dope), c.fault);
  }
  Dope absent = MakeDope(DataType::kDisplayUnsigned, nullptr, 3, 3, 0);
  NumericAccumulator a;
  EXPECT_EQ(LoadNumeric(a, absent), NumericFault::kBadDescriptor);
}

// NumFromDigits takes the count, then the exponent, then the characters. 200 nines exceed the
// accumulator's capacity and give the error value, while 70 nines fit and must come back digit for
// digit at the same exponent.
TEST_F(ConvertTest, DigitStringsLongerThanTheAccumulatorGiveTheErrorValue) {
  std::string digits(200, '9');
  NumericAccumulator a;
  NumFromDigits(a, 200, 0, reinterpret_cast<const uint8_t*>(digits.data()));
  EXPECT_FALSE(NumIsValid(a));
  std::string seventy(70, '9');
  NumFromDigits(a, 70, -3, reinterpret_cast<const uint8_t*>(seventy.data()));
  EXPECT_TRUE(NumIsValid(a));
  char out[70];
  EXPECT_TRUE(NumToDigits(a, 70, -3, out));
  EXPECT_EQ(std::string(out, 70), seventy);
}

TEST_F(ConvertTest, NumToDigitsRightAlignsAndTruncates) {
  char out[6];
  NumToDigits(Parse("-1234.5678"), 6, -2, out);
  EXPECT_EQ(std::string(out, 6), "123456");
  NumToDigits(Parse("12"), 6, 1, out);
  EXPECT_EQ(std::string(out, 6), "000001");
}

// No save and restore is needed here, because the test leaves the program's sign codes and edit
// characters as they are.
class AddToBinaryTest : public ::testing::Test {};

// The addend is aligned to the item's scale first: 0A at scale -1 is 1.0, adding 2.5 gives 3.5,
// and that is stored as 35, or 0x23. With an addend of 0.5 and scale 0 the sum 10.5 is cut back to
// 10, so the item keeps its bytes.
TEST_F(AddToBinaryTest, AddsInPlaceOrThroughTheAccumulator) {
  struct Case {
    DataType type;
    std::vector<uint8_t> before;
    int scale;
    const char* addend;
    const char* after;
  } cases[] = {
      {DataType::kBinarySigned, {0x00, 0xFF}, 0, "1", "0100"},
      {DataType::kBinarySigned, {0x00, 0x01}, 0, "-2", "FFFF"},
      {DataType::kBinarySigned, {0x7F, 0xFF}, 0, "1", "8000"},  // modulo 2^16
      {DataType::kBinarySigned, {0x00, 0x0A}, -1, "2.5", "0023"},
      {DataType::kBinaryUnsigned, {0x00, 0x03}, 0, "-5", "0002"},  // magnitude of -2
      {DataType::kBinaryUnsigned, {0x00, 0x03}, 0, "-1", "0002"},
      {DataType::kNativeSigned, {0xFF, 0x00}, 0, "1", "0001"},
      {DataType::kBinarySigned, {0x00, 0x0A}, 0, "0.5", "000A"},  // 10.5 truncated on store
      // Eight-byte items: the carry out of the 64th bit decides an unsigned item's sign.
      {DataType::kBinarySigned, {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0, "1", "8000000000000000"},
      {DataType::kBinaryUnsigned, {0, 0, 0, 0, 0, 0, 0, 0x03}, 0, "-5", "0000000000000002"},
      {DataType::kBinaryUnsigned, {0, 0, 0, 0, 0, 0, 0, 0x07}, 0, "-5", "0000000000000002"},
      {DataType::kBinaryUnsigned, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0, "1", "0000000000000000"},
      {DataType::kNativeSigned, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, 0, "1", "0000000000000080"},
  };
  // For eight unsigned bytes, adding -5 means adding 2^64 - 5. Starting from 7 this carries out of
  // the top bit, so the result 2 is positive and stands. Starting from 3 there is no carry, so the
  // sum means -2 and its magnitude 2 is stored. Without the carry the two cases could not be told
  // apart.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addend);
    // The add changes the item in place, so it works on a copy and leaves the const table row
    // alone.
    std::vector<uint8_t> bytes = c.before;
    Dope dope = MakeDope(c.type, bytes.data(), static_cast<uint32_t>(bytes.size()), 4, c.scale);
    NumericAccumulator a = Parse(c.addend);
    bool is_unsigned = c.type == DataType::kBinaryUnsigned;
    NumericFault fault = is_unsigned ? AddToUnsignedBinaryItem(a, dope) : AddToBinaryItem(a, dope);
    ASSERT_EQ(fault, NumericFault::kNone);
    EXPECT_EQ(ToHex(bytes.data(), bytes.size()), c.after);
  }
}

}  // namespace
}  // namespace zep::engine
