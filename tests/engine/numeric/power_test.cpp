/*
 * Checks powers, base-10 logarithms and antilogarithms on values written as decimal text. Parse
 * builds the accumulators, the function under test replaces its first operand with the result, and
 * that result is compared as exact text through Format or within a tolerance through Near. Whole
 * exponents must come out exact and fractional ones close, while undefined or oversized powers
 * must leave the error value.
 */
#include "engine/numeric/power.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/engine/numeric/numeric_test_util.h"

namespace zep::engine {
namespace {

using test::Format;
using test::Parse;

// A failure is not thrown but stays in the returned accumulator, so callers test it with
// NumIsValid.
NumericAccumulator Power(const char* base, const char* exponent) {
  NumericAccumulator a = Parse(base);
  NumPower(a, Parse(exponent));
  return a;
}

// |a - expected| <= tolerance
bool Near(const NumericAccumulator& a, const char* expected, const char* tolerance) {
  NumericAccumulator difference = a;
  NumSubtract(difference, Parse(expected));
  if (NumIsNegative(difference)) NumNegate(difference);
  // The validity check keeps an error value from passing as near. A difference equal to the
  // tolerance is accepted, so a tolerance of "0" asks for the same value.
  return NumIsValid(a) && NumCompare(difference, Parse(tolerance)) != kNumGreater;
}

// The comparison is of text, so the number of decimals counts too: 2 ** -2 must carry its trailing
// zeros, while 1.5 ** 3 has just the three decimals of 3.375.
TEST(PowerTest, IntegerPowersAreExact) {
  struct Case {
    const char* base;
    const char* exponent;
    const char* result;
  } cases[] = {
      {"2", "10", "1024"},
      {"2", "-2", "0.25000000000000000000"},
      {"10", "-3", "0.00100000000000000000"},
      {"0", "3", "0"},
      {"-8", "3", "-512"},
      {"-2", "2", "4"},
      {"7", "0", "1"},
      {"1.5", "1", "1.5"},
      {"1.5", "3", "3.375"},
      {"2", "2.0", "4"},  // integral value held with a decimal place
      {"3", "40", "12157665459056928801"},
      {"-1", "2147483647", "-1"},
  };
  for (const Case& c : cases) {
    NumericAccumulator a = Power(c.base, c.exponent);
    EXPECT_EQ(Format(a), c.result) << c.base << " ** " << c.exponent;
  }
}

TEST(PowerTest, FailuresGiveTheErrorValue) {
  struct Case {
    const char* base;
    const char* exponent;
  } cases[] = {{"0", "0"},          {"0", "-1"},    {"-8", "0.5"},       {"0", "-0.5"},
               {"2", "4294967296"}, {"10", "9000"}, {"1", "-2147483648"}};  // 1 ** -2^31 would be 1: the magnitude must
                                                                            // not overflow
  for (const Case& c : cases) {
    NumericAccumulator a = Power(c.base, c.exponent);
    // The one row of this table that has an answer. Near compares values, so decimals left by a
    // negative exponent do not matter here as they would in a text comparison.
    if (std::string(c.base) == "1" && std::string(c.exponent) == "-2147483648") {
      EXPECT_TRUE(Near(a, "1", "0")) << Format(a);
      continue;
    }
    EXPECT_FALSE(NumIsValid(a)) << c.base << " ** " << c.exponent << " = " << Format(a);
  }
  // An error in the exponent must carry over to the result even though the base is valid.
  NumericAccumulator error;
  NumSetError(error);
  NumericAccumulator a = Parse("2");
  NumPower(a, error);
  EXPECT_FALSE(NumIsValid(a));
}

// The tolerance grows with the size of the result: 10^-18 for values near 1, but 10^-8 for one
// near 169348.
TEST(PowerTest, FractionalPowersAreCloseApproximations) {
  struct Case {
    const char* base;
    const char* exponent;
    const char* result;
    const char* tolerance;
  } cases[] = {
      {"4", "0.5", "2", "0.000000000000000001"},
      {"2", "0.5", "1.41421356237309504880", "0.000000000000000001"},
      {"10", "0.25", "1.77827941003892280122", "0.000000000000000001"},
      {"0.2", "1.5", "0.08944271909999158785", "0.000000000000000001"},
      {"1000", "1.5", "31622.77660168379331998", "0.0000000001"},
      {"2", "-0.5", "0.70710678118654752440", "0.000000000000000001"},
      {"123.456", "2.5", "169348.16848325965182813", "0.00000001"},
  };
  for (const Case& c : cases) {
    NumericAccumulator a = Power(c.base, c.exponent);
    EXPECT_TRUE(Near(a, c.result, c.tolerance)) << c.base << " ** " << c.exponent << " = " << Format(a);
  }
  // The logarithm of zero is an error, as the next test shows, yet zero to a positive fraction
  // must be a valid zero.
  NumericAccumulator zero = Power("0", "0.5");
  EXPECT_TRUE(NumIsValid(zero));
  EXPECT_TRUE(NumIsZero(zero));
}

// Numbers below 1 give negative logarithms: that of 0.2 is that of 2 less 1, 0.30103 - 1 =
// -0.69897.
TEST(PowerTest, LogarithmAndAntilogarithm) {
  NumericAccumulator a = Parse("2");
  NumLog10(a);
  EXPECT_TRUE(Near(a, "0.30102999566398119521", "0.000000000000000001")) << Format(a);
  a = Parse("0.2");
  NumLog10(a);
  EXPECT_TRUE(Near(a, "-0.69897000433601880479", "0.000000000000000001")) << Format(a);
  a = Parse("-0.5");
  NumExp10(a);
  EXPECT_TRUE(Near(a, "0.31622776601683793320", "0.000000000000000001")) << Format(a);
  a = Parse("3");
  NumExp10(a);
  EXPECT_TRUE(Near(a, "1000", "0.000000000000001")) << Format(a);
  a = Parse("0");
  NumLog10(a);
  EXPECT_FALSE(NumIsValid(a));
}

}  // namespace
}  // namespace zep::engine
