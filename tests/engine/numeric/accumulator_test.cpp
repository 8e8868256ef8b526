/*
 * Checks decimal arithmetic on accumulators that hold an integer in 16-bit limbs, low limb first
 * and in two's complement, scaled by a power of ten. Values enter as decimal text through Parse,
 * are changed in place by the Num functions, and are then checked by value with NumCompare, as
 * text with Format, or field by field. Rows from an included table cover sums, products, quotients
 * and rounding; the later tests take the limits, such as limb growth, exponent range and size
 * errors. An error mark travels with the number, so validity is checked apart from the value.
 */
#include "engine/numeric/accumulator.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/engine/numeric/numeric_test_util.h"

namespace zep::engine {
namespace {

using test::Format;
using test::MakeDope;
using test::Parse;

// The exponent a decimal text carries: minus its fraction digits.
int ExponentOf(const std::string& text) {
  // For "12.50" the point is at 2 and the size 5, so the exponent is -(5 - 2 - 1) = -2; trailing
  // zeros count.
  size_t point = text.find('.');
  return point == std::string::npos ? 0 : -static_cast<int>(text.size() - point - 1);
}

// Compares by value, so 1.5 and 1.50 pass as equal; callers that care about the scale check the
// exponent themselves. Validity comes first because an error value can also look like zero.
void ExpectValue(const NumericAccumulator& a, const std::string& expected) {
  EXPECT_TRUE(NumIsValid(a));
  EXPECT_EQ(NumCompare(a, Parse(expected)), kNumEqual) << Format(a) << " != " << expected;
}

struct ArithmeticRow {
  const char* a;
  const char* b;
  const char* sum;
  const char* difference;
  const char* product;
  // The code NumCompare gives for a against b.
  int comparison;
};
struct DivisionRow {
  const char* a;
  const char* b;
  // The exponent asked for; the quotient may come back with another one, which quotient_exponent
  // records.
  int exponent;
  const char* quotient;
  int quotient_exponent;
  const char* remainder;
};
struct RoundingRow {
  const char* a;
  int exponent;
  const char* rounded;
};

// The same table file is included three times, with a different macro defined each time to select
// the rows that fit the struct. The #undef keeps one selection from leaking into the next.
const ArithmeticRow kArithmeticRows[] = {
#define ARITHMETIC_ROWS
#include "tests/engine/numeric/arithmetic_table.inc"
#undef ARITHMETIC_ROWS
};
const DivisionRow kDivisionRows[] = {
#define DIVISION_ROWS
#include "tests/engine/numeric/arithmetic_table.inc"
#undef DIVISION_ROWS
};
const RoundingRow kRoundingRows[] = {
#define ROUNDING_ROWS
#include "tests/engine/numeric/arithmetic_table.inc"
#undef ROUNDING_ROWS
};

TEST(AccumulatorOracleTest, AddSubtractMultiplyCompareMatchExactDecimal) {
  for (const ArithmeticRow& row : kArithmeticRows) {
    SCOPED_TRACE(std::string(row.a) + " and " + row.b);
    // The operations overwrite their first operand, so each one starts from a freshly parsed
    // value.
    NumericAccumulator sum = Parse(row.a);
    NumAdd(sum, Parse(row.b));
    ExpectValue(sum, row.sum);
    EXPECT_EQ(sum.exponent, ExponentOf(row.sum));
    NumericAccumulator difference = Parse(row.a);
    NumSubtract(difference, Parse(row.b));
    ExpectValue(difference, row.difference);
    EXPECT_EQ(difference.exponent, ExponentOf(row.difference));
    NumericAccumulator product = Parse(row.a);
    // The exponent of a product is left unchecked: a factor that is a power of ten may move into
    // the exponent, so it does not follow from the digits of the expected text.
    NumMultiply(product, Parse(row.b));
    ExpectValue(product, row.product);
    EXPECT_EQ(NumCompare(Parse(row.a), Parse(row.b)), row.comparison);
  }
}

TEST(AccumulatorOracleTest, DivisionTruncatesAtTheAskedExponent) {
  for (const DivisionRow& row : kDivisionRows) {
    SCOPED_TRACE(std::string(row.a) + " / " + row.b + " at " + std::to_string(row.exponent));
    NumericAccumulator quotient = Parse(row.a);
    NumDivide(quotient, Parse(row.b), row.exponent);
    ExpectValue(quotient, row.quotient);
    EXPECT_EQ(quotient.exponent, row.quotient_exponent);
    // The remainder as DIVIDE ... REMAINDER develops it from the truncated quotient.
    NumericAccumulator product = quotient;
    NumMultiply(product, Parse(row.b));
    NumericAccumulator remainder = Parse(row.a);
    NumSubtract(remainder, product);
    ExpectValue(remainder, row.remainder);
  }
}

TEST(AccumulatorOracleTest, RoundingIsHalfAwayFromZero) {
  for (const RoundingRow& row : kRoundingRows) {
    SCOPED_TRACE(std::string(row.a) + " at " + std::to_string(row.exponent));
    NumericAccumulator a = Parse(row.a);
    NumRoundToScale(a, row.exponent);
    ExpectValue(a, row.rounded);
    // The exponent must be the one asked for even when the digits end in zeros, since the value
    // comparison would not notice a different scale.
    EXPECT_EQ(a.exponent, row.exponent);
  }
}

TEST(AccumulatorTest, ExponentsAndShortcuts) {
  NumericAccumulator a = Parse("1");
  NumAdd(a, Parse("0.5"));
  EXPECT_EQ(Format(a), "1.5");
  EXPECT_EQ(a.exponent, -1);

  a = Parse("12345");
  // Multiplying by 1000 raises the exponent by 3 and leaves the limb at 12345, which saves limbs.
  NumMultiply(a, Parse("1000"));
  EXPECT_EQ(a.exponent, 3);
  EXPECT_EQ(a.limbs[0], 12345);

  a = Parse("2");
  NumDivide(a, Parse("3"), -2);
  EXPECT_EQ(Format(a), "0.66");
  a = Parse("-2");
  // Truncation goes toward zero, so the negative quotient is -0.66 and not the lower -0.67.
  NumDivide(a, Parse("3"), -2);
  EXPECT_EQ(Format(a), "-0.66");

  // (10^30 - 1)^2 is exact: eight limbs each, the product within sixteen.
  std::string nines(30, '9');
  a = Parse(nines);
  // Both operands are the same object, so the product must not overwrite limbs it still has to
  // read. The result is 10^60 - 2 x 10^30 + 1.
  NumMultiply(a, a);
  EXPECT_EQ(Format(a), std::string(29, '9') + "8" + std::string(29, '0') + "1");
  // Longer operands drop low-order digits first: the product stays close.
  a = Parse(std::string(40, '9'));
  NumMultiply(a, Parse(std::string(40, '9')));
  NumericAccumulator expected = Parse("1" + std::string(80, '0'));
  NumSubtract(expected, a);
  EXPECT_TRUE(NumIsValid(a));
  // The exact product lies about 2 x 10^40 below 10^80. Allowing less than 10^45 accepts the
  // dropped digits but still demands some 35 correct leading ones.
  EXPECT_EQ(NumCompare(expected, Parse("1" + std::string(45, '0'))), kNumLess) << Format(a);
}

// Negative values round by magnitude, so -0.5 becomes -1. In 9.9999 at -3 the carry runs through
// all the nines and adds a digit in front: 10.000.
TEST(AccumulatorTest, RoundingCases) {
  struct Case {
    const char* value;
    int exponent;
    const char* rounded;
  } cases[] = {
      {"2.345", -2, "2.35"}, {"-2.345", -2, "-2.35"}, {"2.3449", -2, "2.34"},   {"0.5", 0, "1"},
      {"-0.5", 0, "-1"},     {"0.49999", 0, "0"},     {"9.9999", -3, "10.000"}, {"123456789.5", 0, "123456790"},
      {"1.25", -3, "1.25"}};  // already finer than the scale: unchanged
  for (const Case& c : cases) {
    NumericAccumulator a = Parse(c.value);
    NumRoundToScale(a, c.exponent);
    EXPECT_EQ(Format(a), c.rounded) << c.value;
  }
}

TEST(AccumulatorTest, ErrorValueArisesAndPropagates) {
  NumericAccumulator a = Parse("5");
  NumDivide(a, Parse("0"), -2);
  EXPECT_FALSE(NumIsValid(a));
  // An error value also counts as zero, so a test for zero alone would miss a failed division.
  EXPECT_TRUE(NumIsZero(a));
  NumAdd(a, Parse("1"));
  EXPECT_FALSE(NumIsValid(a));
  NumericAccumulator b = Parse("1");
  // The error spreads from the right operand too, not just from the one being changed.
  NumMultiply(b, a);
  EXPECT_FALSE(NumIsValid(b));

  // A sum needing a sixteenth magnitude limb.
  NumericAccumulator big;
  NumSetZero(big, 0);
  // Limb 15 holds the sign, leaving fifteen limbs for the magnitude. With those full of ones,
  // doubling carries into the sign limb, and the sum must become an error instead of turning
  // negative.
  big.count = 16;
  for (int i = 0; i < 15; ++i) big.limbs[i] = 0xFFFF;
  big.limbs[15] = 0;
  NumericAccumulator sum = big;
  NumAdd(sum, big);
  EXPECT_FALSE(NumIsValid(sum));

  // The number itself is a plain 1; it is the exponent that leaves its range, upwards first and
  // then downwards.
  NumericAccumulator shifted = Parse("1");
  NumShiftExponent(shifted, 9000);
  EXPECT_FALSE(NumIsValid(shifted));
  NumericAccumulator lowered = Parse("1");
  NumLowerExponent(lowered, 8192);
  EXPECT_FALSE(NumIsValid(lowered));
}

TEST(AccumulatorTest, FarApartExponentsAlignWithoutLosingTheLargerOperand) {
  NumericAccumulator a;
  NumFromInt32(a, 100, 1);
  NumericAccumulator b;
  NumFromInt32(b, -100, 1);
  // Aligning 10^100 with 10^-100 exactly would take 200 digits, more than the limbs hold, so the
  // sum is just the larger operand.
  NumAdd(a, b);
  EXPECT_TRUE(NumIsValid(a));
  EXPECT_EQ(NumCompare(a,
                       [] {
                         NumericAccumulator x;
                         NumFromInt32(x, 100, 1);
                         return x;
                       }()),
            kNumEqual);
  // Beyond the limbs' reach the larger operand keeps 4 x (15 - count) more digits and the
  // smaller loses its low digits: 10^60 + 1 gives 10^60 at exponent 8.
  NumericAccumulator high;
  NumFromInt32(high, 60, 1);
  NumAdd(high, Parse("1"));
  // The 1 has two limbs, so it can take 4 x (15 - 2) = 52 more digits and its exponent falls from
  // 60 to 8. At that exponent the added 1 would be 0.00000001 and is dropped.
  EXPECT_EQ(high.exponent, 8);
  EXPECT_EQ(Format(high), "1" + std::string(60, '0'));
  NumericAccumulator low = Parse("1");
  NumFromInt32(high, 60, 1);
  NumAdd(low, high);  // the same with the operands swapped
  EXPECT_EQ(low.exponent, 8);
  EXPECT_EQ(Format(low), "1" + std::string(60, '0'));
  // Comparison aligns copies: a difference forty digits down is still seen.
  NumericAccumulator x = Parse("1");
  NumericAccumulator y = Parse("1." + std::string(39, '0') + "1");
  EXPECT_EQ(NumCompare(x, y), kNumLess);
  EXPECT_EQ(NumCompare(y, x), kNumGreater);
}

// A value above the signed range returns false but still stores INT32_MAX, so callers must look at
// the result and not just at the number. Fractions are cut toward zero: -7.9 gives -7.
TEST(AccumulatorTest, IntegerConversions) {
  struct Case {
    const char* value;
    int32_t expected;
    bool ok;
  } cases[] = {{"2147483648", INT32_MAX, false}, {"-2147483648", INT32_MIN, true}, {"2147483647", INT32_MAX, true},
               {"-65536", -65536, true},         {"65535", 65535, true},           {"-7.9", -7, true},
               {"99999999999", INT32_MAX, false}};
  for (const Case& c : cases) {
    int32_t out = 0;
    EXPECT_EQ(NumToInt32(Parse(c.value), out), c.ok) << c.value;
    EXPECT_EQ(out, c.expected) << c.value;
  }
  uint32_t u = 0;
  EXPECT_FALSE(NumToUInt32(Parse("-1"), u));
  EXPECT_TRUE(NumToUInt32(Parse("4294967295"), u));
  EXPECT_EQ(u, 0xFFFFFFFFu);
  EXPECT_FALSE(NumToUInt32(Parse("4294967296"), u));

  // The top limb carries the sign, so two limbs is the least. 65535 fills one limb and needs a
  // zero above it; 65536 needs three. On the negative side -65536 still fits in two, and -65537 is
  // the first to take a third.
  struct Count {
    int32_t value;
    int count;
  } counts[] = {{0, 2}, {65535, 2}, {65536, 3}, {-65536, 2}, {-65537, 3}, {-1, 2}};
  for (const Count& c : counts) {
    NumericAccumulator a;
    NumFromInt32(a, 0, c.value);
    EXPECT_EQ(a.count, c.count) << c.value;
  }
}

// For 12.345 with three digits at -2 the value is first cut to 12.34 and then to its low three
// digits, 2.34. The sign survives, and 10000 in four digits leaves 0.
TEST(AccumulatorTest, TruncationToDigitsKeepsLowOrderDigitsAndFlagsTheLoss) {
  struct Case {
    const char* value;
    int digits;
    int exponent;
    const char* result;
    bool lost;
  } cases[] = {
      {"123456", 4, 0, "3456", true},
      {"-123456", 4, 0, "-3456", true},
      {"9999", 4, 0, "9999", false},
      {"12.345", 3, -2, "2.34", true},
      {"123456789012345678901234567890", 10, 0, "1234567890", true},
      {"-123456789012345678901234567890", 30, 0, "-123456789012345678901234567890", false},
      {"10000", 4, 0, "0", true},
  };
  for (const Case& c : cases) {
    NumericAccumulator a = Parse(c.value);
    NumTruncateToDigits(a, c.digits, c.exponent);
    EXPECT_EQ(a.error == 1, c.lost) << c.value;
    // The value 1 in error marks the lost digits while the limbs keep a usable result; it is
    // cleared so that Format shows the digits.
    a.error = 0;
    EXPECT_EQ(Format(a), c.result) << c.value;
  }
}

// The value equals fraction x 10^decade, with the fraction from 0.1 up to but not including 1:
// 12345 is 0.12345 x 10^5 and 0.00042 is 0.42 x 10^-3.
TEST(AccumulatorTest, DecimalNormalizeGivesAFractionAndItsDecade) {
  struct Case {
    const char* value;
    const char* fraction;
    int decade;
  } cases[] = {{"0.2", "0.2", 0}, {"2", "0.2", 1}, {"12345", "0.12345", 5}, {"0.00042", "0.42", -3}};
  for (const Case& c : cases) {
    NumericAccumulator a = Parse(c.value);
    int decade = 0;
    NumDecimalNormalize(a, decade);
    EXPECT_EQ(Format(a), c.fraction) << c.value;
    EXPECT_EQ(decade, c.decade) << c.value;
  }
}

TEST(AccumulatorTest, SmallOperandsKeepTheInvariants) {
  NumericAccumulator a = Parse("65535");
  NumAddSmall(a, 1);
  EXPECT_EQ(Format(a), "65536");
  // The limb count must follow the value both ways: 65536 needs a third limb, and taking 1 away
  // gives it back. A count left at 3 would break the shortest form.
  EXPECT_EQ(a.count, 3);
  NumSubtractSmall(a, 1);
  EXPECT_EQ(a.count, 2);
  NumAddSigned16(a, -65535);
  EXPECT_TRUE(NumIsZero(a));
  NumAddSigned16(a, -3);
  EXPECT_EQ(Format(a), "-3");
  NumMultiplySmall(a, 10000);
  EXPECT_EQ(Format(a), "-30000");
  uint16_t remainder = 0;
  a = Parse("123456789");
  // Quotient and remainder come from one call: 123456789 = 123456 x 1000 + 789.
  NumDivideSmall(a, 1000, remainder);
  EXPECT_EQ(Format(a), "123456");
  EXPECT_EQ(remainder, 789);
  NumNegate(a);
  EXPECT_EQ(Format(a), "-123456");
  // The sign limb does not count: 255 needs 8 bits.
  EXPECT_EQ(NumBitLength(Parse("255")), 8);
  EXPECT_EQ(NumSignCode(Parse("-1")), kNumNegative);
  EXPECT_EQ(NumSignCode(Parse("0.00")), kNumZero);
  EXPECT_EQ(NumSignCode(Parse("0.01")), kNumPositive);
}

struct SizeCase {
  const char* what;
  DataType type;
  uint32_t length;
  int digits;
  // The power of ten of the last digit: -2 means two decimals, 3 means three P positions above the
  // units.
  int scale;
  const char* value;
  // Judges a binary item by what its bytes can hold instead of by its digit count.
  bool full_range;
  bool size_error;
};

// By digits, a magnitude of 10^(digits + scale) or more is an error: two digits at scale 3 hold up
// to 99999. Fractions below the scale do not count, as storing cuts them. A binary item whose
// digits exceed its bytes is judged by capacity even without full_range: one unsigned byte with
// three digits takes 255 but not 256. Unsigned items are judged by magnitude, so -255 fits.
TEST(SizeErrorTest, JudgesByDigitsOrByBinaryCapacity) {
  const SizeCase cases[] = {
      {"fits", DataType::kDisplayUnsigned, 3, 3, 0, "999", false, false},
      {"too many digits", DataType::kDisplayUnsigned, 3, 3, 0, "1000", false, true},
      {"fraction truncated later", DataType::kDisplayUnsigned, 3, 3, 0, "999.999", false, false},
      {"decimals", DataType::kTrailingSeparate, 6, 5, -2, "-1000.00", false, true},
      {"decimals fit", DataType::kTrailingSeparate, 6, 5, -2, "-999.99", false, false},
      {"P positions", DataType::kDisplayUnsigned, 2, 2, 3, "99999", false, false},
      {"P positions over", DataType::kDisplayUnsigned, 2, 2, 3, "100000", false, true},
      {"binary by digits", DataType::kBinarySigned, 2, 4, 0, "12345", false, true},
      {"binary full range", DataType::kBinarySigned, 2, 4, 0, "12345", true, false},
      {"binary full range over", DataType::kBinarySigned, 2, 4, 0, "40000", true, true},
      {"binary full range low", DataType::kBinarySigned, 2, 4, 0, "-32768", true, false},
      {"binary full range below", DataType::kBinarySigned, 2, 4, 0, "-32769", true, true},
      {"capacity unsigned", DataType::kBinaryUnsigned, 1, 3, 0, "255", false, false},
      {"capacity unsigned over", DataType::kBinaryUnsigned, 1, 3, 0, "256", false, true},
      {"capacity unsigned magnitude", DataType::kBinaryUnsigned, 1, 3, 0, "-255", false, false},
      {"capacity signed odd", DataType::kNativeSigned, 3, 7, 0, "8388607", false, false},
      {"capacity signed odd over", DataType::kNativeSigned, 3, 7, 0, "8388608", false, true},
      {"capacity signed odd low", DataType::kNativeSigned, 3, 7, 0, "-8388608", false, false},
      {"capacity at scale", DataType::kBinarySigned, 1, 3, -1, "12.79", false, false},
      {"capacity at scale over", DataType::kBinarySigned, 1, 3, -1, "12.8", false, true},
      {"zero at a high exponent", DataType::kDisplayUnsigned, 3, 3, 0, "0", false, false},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t bytes[16];
    Dope item = MakeDope(c.type, bytes, c.length, c.digits, c.scale);
    // At scale -1 a signed byte holds up to 12.7. 12.79 is cut to 127 units and fits, while 12.8
    // is 128 and does not.
    SizeTestResult result = NumSizeError(Parse(c.value), item, c.full_range);
    EXPECT_EQ(result.fault, NumericFault::kNone);
    EXPECT_EQ(result.size_error, c.size_error);
  }
}

TEST(SizeErrorTest, ZeroIsNeverASizeErrorButTheErrorValueAlwaysIs) {
  uint8_t bytes[20];
  Dope item = MakeDope(DataType::kDisplayUnsigned, bytes, 3, 3, 0);
  NumericAccumulator zero = Parse("0");
  // The factor 1000 goes into the exponent, so the zero looks like a number in the thousands if
  // judged by its exponent alone. At exponent 8000 the same must hold.
  NumMultiply(zero, Parse("1000"));  // zero held at exponent 3
  EXPECT_EQ(zero.exponent, 3);
  EXPECT_FALSE(NumSizeError(zero, item).size_error);
  NumFromInt32(zero, 8000, 0);
  EXPECT_FALSE(NumSizeError(zero, item).size_error);
  NumericAccumulator error;
  NumSetError(error);
  EXPECT_TRUE(NumSizeError(error, item).size_error);
  Dope binary = MakeDope(DataType::kBinarySigned, bytes, 2, 9, 0);
  // The error value has to be caught on the binary path as well as on the digit path above.
  EXPECT_TRUE(NumSizeError(error, binary).size_error);
  // A binary length of 17 cannot be judged at all, so it is reported as a fault, apart from
  // size_error.
  Dope bad = MakeDope(DataType::kBinarySigned, bytes, 17, 9, 0);
  EXPECT_EQ(NumSizeError(Parse("1"), bad).fault, NumericFault::kBinaryLength);
}

}  // namespace
}  // namespace zep::engine
