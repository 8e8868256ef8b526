/*
 * Checks which byte contents the numeric class test accepts for a data type, how single sign bytes
 * decode, how version and flags pick the positive sign codes, and which editing characters the run
 * options replace. The class test depends on the shared state behind TheNumericState(), so its
 * tests run under a fixture that saves and restores that state. The sign decoders get their inputs
 * as arguments, and the last two tests fill a local NumericProgramState, so these need no fixture.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/numeric/class_test.h"
#include "engine/numeric/numeric_state.h"
#include "tests/engine/numeric/numeric_test_util.h"

namespace zep::engine {
namespace {

using test::FromHex;

// Keeps a copy of the shared state for the length of one test. Without the restore, a test that
// sets the positive nibble to 0x0F would make the strict "123F" row of the table succeed when it
// runs later.
class NumericClassTestTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = TheNumericState(); }
  void TearDown() override { TheNumericState() = saved_; }
  NumericProgramState saved_;
};

// One item with the expected answers: strict is for a last argument of false, relaxed for true.
struct ClassCase {
  DataType type;
  std::vector<uint8_t> bytes;
  bool strict;
  bool relaxed;
};

// Takes the characters without a terminating zero, so the vector's size is exactly the item's
// length.
std::vector<uint8_t> Text(const std::string& s) { return {s.begin(), s.end()}; }

// In this table relaxed mode only widens strict mode: a row that passes strictly passes relaxed
// too. A sign is checked against the type's own coding, so "12C" is numeric with a combined sign
// but not with a zone sign, where the negative 3 is 's' (0x73). Items of length zero are not
// numeric, even for a binary type that takes any content in the rows above.
TEST_F(NumericClassTestTest, StrictAndRelaxedRules) {
  const ClassCase cases[] = {
      {DataType::kDisplayUnsigned, Text("0123"), true, true},
      {DataType::kDisplayUnsigned, Text("01 3"), false, false},
      {DataType::kNonNumeric, Text("99"), true, true},
      {DataType::kNumericEdited, Text("9.9"), false, false},
      {DataType::kTrailingSeparate, Text("123-"), true, true},
      {DataType::kTrailingSeparate, Text("123 "), false, false},
      {DataType::kLeadingSeparate, Text("+123"), true, true},
      {DataType::kLeadingSeparate, Text("1234"), false, false},
      {DataType::kTrailingCombined, Text("12C"), true, true},
      {DataType::kTrailingCombined, Text("12}"), true, true},
      {DataType::kTrailingCombined, Text("123"), false, true},  // plain digit: relaxed only
      {DataType::kTrailingCombined, Text("12 "), false, false},
      {DataType::kTrailingCombined, Text("1C3"), false, false},
      {DataType::kLeadingCombined, Text("J23"), true, true},
      {DataType::kLeadingCombined, Text("123"), false, true},
      {DataType::kTrailingZone, Text("123"), true, true},
      {DataType::kTrailingZone, Text("12s"), true, true},
      {DataType::kTrailingZone, Text("12C"), false, false},
      {DataType::kLeadingZone, Text("q23"), true, true},
      {DataType::kDigitBytesSigned, {1, 2, 0x0C}, true, true},
      {DataType::kDigitBytesSigned, {1, 2, 0x0D}, true, true},
      {DataType::kDigitBytesSigned, {1, 2, 0x0B}, false, true},
      {DataType::kDigitBytesSigned, {1, 10, 0x0C}, false, false},
      {DataType::kDigitBytesUnsigned, {0, 9, 5}, true, true},
      {DataType::kDigitBytesUnsigned, {0, '9'}, false, false},
      {DataType::kPackedSigned, FromHex("123C"), true, true},
      {DataType::kPackedSigned, FromHex("123D"), true, true},
      {DataType::kPackedSigned, FromHex("123F"), false, true},
      {DataType::kPackedSigned, FromHex("1A3C"), false, false},
      {DataType::kPackedSigned, FromHex("F23C"), false, false},  // the pad nibble counts
      {DataType::kPackedPositive, FromHex("123F"), true, true},
      {DataType::kPackedPositive, FromHex("123C"), false, true},
      {DataType::kPackedPositive, FromHex("123D"), false, false},
      {DataType::kPackedUnsigned, FromHex("1234"), true, true},
      {DataType::kPackedUnsigned, FromHex("123C"), false, false},
      {DataType::kBinarySigned, FromHex("FFFF"), true, true},
      {DataType::kNativeUnsigned, Text("ab"), true, true},
      {DataType::kDisplayUnsigned, {}, false, false},
      {DataType::kBinarySigned, {}, false, false},
  };
  for (const ClassCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    ClassTestResult strict = NumericClassTest(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), c.type, false);
    ClassTestResult relaxed = NumericClassTest(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), c.type, true);
    // Bad content is an answer and not a fault: "01 3" must come back as kNone with numeric false.
    EXPECT_EQ(strict.fault, NumericFault::kNone);
    EXPECT_EQ(strict.numeric, c.strict);
    EXPECT_EQ(relaxed.numeric, c.relaxed);
  }
}

// Strict mode accepts a positive sign only if it equals the code in the shared state. The byte 5F
// is the digit 5 with sign nibble F, refused at first and accepted once the state names 0x0F.
TEST_F(NumericClassTestTest, ProgramSignCodesDecideTheValidPositiveSigns) {
  std::vector<uint8_t> packed = FromHex("5F");
  EXPECT_FALSE(NumericClassTest(packed.data(), 1, DataType::kPackedSigned, false).numeric);
  TheNumericState().positive_sign_nibble = 0x0F;
  EXPECT_TRUE(NumericClassTest(packed.data(), 1, DataType::kPackedSigned, false).numeric);
  // Here each digit has its own byte: the digit 4, then the sign byte 0x0B. This form follows
  // positive_sign_byte, which is set apart from the nibble used by packed items.
  std::vector<uint8_t> digits = {4, 0x0B};
  TheNumericState().positive_sign_byte = 0x0B;
  EXPECT_TRUE(NumericClassTest(digits.data(), 2, DataType::kDigitBytesSigned, false).numeric);
}

// Types without a class rule must report a fault, so that a caller can tell them from an item
// whose content is merely not numeric. The values 14 and 37 are cast in to stand for type numbers
// that the class test does not know.
TEST_F(NumericClassTestTest, ImagesPointersAndUnknownTypesAreFaults) {
  uint8_t bytes[24] = {};
  for (DataType type : {DataType::kImageDisplay, DataType::kImagePacked, DataType::kImageBinary, DataType::kPointer,
                        static_cast<DataType>(14), static_cast<DataType>(37)}) {
    EXPECT_EQ(NumericClassTest(bytes, 24, type, false).fault, NumericFault::kClassTestType) << static_cast<int>(type);
  }
}

TEST(SignDecoderTest, DecodersAndTheirDigits) {
  EXPECT_EQ(DecodeSeparateSign('+'), kSignPositive);
  EXPECT_EQ(DecodeSeparateSign('-'), kSignNegative);
  EXPECT_EQ(DecodeSeparateSign(' '), kSignInvalid);
  EXPECT_EQ(DecodeUnpackedSign(0x0C, false), kSignPositive);
  EXPECT_EQ(DecodeUnpackedSign(0x0D, false), kSignNegative);
  EXPECT_EQ(DecodeUnpackedSign(0x0A, false), kSignInvalid);
  EXPECT_EQ(DecodeUnpackedSign(0x0A, true), kSignPositive);
  // The digit is expected even where the sign is invalid: 'x' (0x78) still gives 8 and 'A' (0x41)
  // gives 1, their low nibbles. For '{' (0x7B) and 'R' (0x52) the digits 0 and 9 differ from the
  // low nibble, so they have to come from the sign rows.
  struct Case {
    uint8_t byte;
    const CombinedSignRow* rows;
    bool relaxed;
    uint16_t sign;
    int digit;
  } cases[] = {
      {'C', kOverpunchSignRows, false, kSignPositive, 3}, {'{', kOverpunchSignRows, false, kSignPositive, 0},
      {'R', kOverpunchSignRows, false, kSignNegative, 9}, {'}', kOverpunchSignRows, false, kSignNegative, 0},
      {'7', kOverpunchSignRows, false, kSignInvalid, 7},  {'7', kOverpunchSignRows, true, kSignPositive, 7},
      {'x', kOverpunchSignRows, true, kSignInvalid, 8},   {'5', kZoneSignRows, false, kSignPositive, 5},
      {0x79, kZoneSignRows, false, kSignNegative, 9},     {'A', kZoneSignRows, true, kSignInvalid, 1},
  };
  for (const Case& c : cases) {
    // Starts at a value that is no digit, so a decoder that leaves it unset fails the check below.
    int digit = -1;
    EXPECT_EQ(DecodeCombinedSign(c.byte, c.relaxed, c.rows, &digit), c.sign) << c.byte;
    EXPECT_EQ(digit, c.digit) << c.byte;
  }
}

}  // namespace
}  // namespace zep::engine

namespace zep::engine {
namespace {

// Flag 0x4000 gives 0x0B for both codes in version 6, and adding 0x0004 changes nothing. In
// version 7, 0x0004 alone splits them into byte 0x0B and nibble 0x0F. Version 5 keeps 0x0C even
// with 0x4000 set.
TEST(ProgramSignCodesTest, ObjectFlagsChooseThePositiveSigns) {
  struct Case {
    unsigned version;
    uint32_t flags;
    uint8_t byte;
    uint8_t nibble;
  } cases[] = {{6, 0x4000, 0x0B, 0x0B},
               {6, 0x4004, 0x0B, 0x0B},
               {7, 0x0004, 0x0B, 0x0F},
               {6, 0, 0x0C, 0x0C},
               {5, 0x4000, 0x0C, 0x0C}};
  for (const Case& c : cases) {
    // A fresh state for each case keeps the codes of the case before from showing through.
    NumericProgramState state;
    ApplyProgramSignCodes(state, c.version, c.flags);
    EXPECT_EQ(state.positive_sign_byte, c.byte) << c.version << " " << c.flags;
    EXPECT_EQ(state.positive_sign_nibble, c.nibble) << c.version << " " << c.flags;
  }
}

}  // namespace
}  // namespace zep::engine

namespace zep::engine {
namespace {

// The program's own characters ".,*" and "$", each replaced by its run option (here ",", ".",
// "#" and "E") while that option's execution flag is set.
TEST(ProgramEditCharactersTest, RunOptionsTakeThePlaceOfTheProgramsCharacters) {
  struct Case {
    uint32_t flags;
    const char* expected;  // decimal point, comma, third, currency
  } cases[] = {{0, ".,*$"},
               {kExecEditDecimal, ",,*$"},
               {kExecEditComma, "..*$"},
               {kExecEditCurrency, ".,#$"},
               {kExecEditDollar, ".,*E"},
               {kExecEditDecimal | kExecEditComma | kExecEditCurrency | kExecEditDollar, ",.#E"}};
  NumericProgramState state;
  // Each option differs from the character it replaces, so a wrong or missed replacement shows in
  // the result. With kExecEditComma alone the comma becomes '.', which gives "..*$".
  state.run_options = EditCharacters{',', '.', '#', 'E'};
  // Only three characters are handed over; the "$" in the expected text is not one of them. Note
  // which flag goes with which position: kExecEditCurrency replaces the third character, and
  // kExecEditDollar the currency sign.
  const uint8_t own[3] = {'.', ',', '*'};
  for (const Case& c : cases) {
    const EditCharacters e = ProgramEditCharacters(state, own, c.flags);
    const std::string got{e.decimal_point, e.comma, e.third, e.currency};
    EXPECT_EQ(got, c.expected) << std::hex << c.flags;
  }
}

}  // namespace
}  // namespace zep::engine
