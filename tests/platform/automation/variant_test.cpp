// Values and their conversions. The expected results are the platform's documented behaviour,
// worked by hand: integers round half to even, a value that does not fit is DISP_E_OVERFLOW,
// a text that is not of the target's form DISP_E_TYPEMISMATCH, texts in the invariant locale,
// dates as days since 30 December 1899 (1 January 2000 is day 36526, 15 March 2023 day 45000).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "platform/automation/variant.h"

namespace zep::platform::automation {
namespace {

// Gives a string variant, so a row built with it tests the parsing of text rather than a change of
// number type.
Variant Text(const char* text) { return Variant::Utf8(text); }
// This helper and the next four write the tag and the matching member by hand. The two have to
// agree, because Shown picks the member to read from vt alone.
Variant I1(int8_t v) {
  Variant out;
  out.vt = VT_I1;
  out.i1 = v;
  return out;
}
Variant UI1(uint8_t v) {
  Variant out;
  out.vt = VT_UI1;
  out.ui1 = v;
  return out;
}
Variant UI4(uint32_t v) {
  Variant out;
  out.vt = VT_UI4;
  out.ui4 = v;
  return out;
}
Variant I8(int64_t v) {
  Variant out;
  out.vt = VT_I8;
  out.i8 = v;
  return out;
}
Variant R4(float v) {
  Variant out;
  out.vt = VT_R4;
  out.r4 = v;
  return out;
}
// The tag is written after the decimal. In the Automation layout of VARIANT a DECIMAL lies over
// the whole structure and its first word shares its bytes with vt, so filling the decimal second
// could wipe the tag. A text that does not parse fails the running test with that text in the
// message, but the helper still returns a variant tagged VT_DECIMAL.
Variant Dec(const char* text) {
  Variant out;
  EXPECT_TRUE(DecimalFromText(text, &out.decimal)) << text;
  out.vt = VT_DECIMAL;
  return out;
}
// VT_NULL differs from the VT_EMPTY of a new Variant: the table expects empty to convert to 0 or
// to '', and null to be refused with DISP_E_TYPEMISMATCH.
Variant Null() {
  Variant out;
  out.vt = VT_NULL;
  return out;
}

// The result as text of its own kind, so that one column compares every target type.
std::string Shown(const VARIANT& v) {
  switch (v.vt) {
    case VT_EMPTY: return "(empty)";
    // std::to_string takes the 8-bit value as an int, so -128 comes out as digits; streaming an
    // int8_t would print a character instead.
    case VT_I1: return std::to_string(v.i1);
    case VT_UI1: return std::to_string(v.ui1);
    case VT_I2: return std::to_string(v.i2);
    case VT_UI2: return std::to_string(v.ui2);
    case VT_I4: case VT_INT: return std::to_string(v.i4);
    case VT_UI4: case VT_UINT: return std::to_string(v.ui4);
    case VT_I8: return std::to_string(v.i8);
    case VT_UI8: return std::to_string(v.ui8);
    // The stored number is shown, not a word, so a true held as 1 instead of -1 fails its row.
    case VT_BOOL: return std::to_string(v.boolVal);
    // std::to_string prints six decimals for a float, which is why the rows for VT_R4 expect
    // '0.500000' and '-0.001000'.
    case VT_R4: return std::to_string(v.r4);
    // A date is read through r8 and shown as its day number. The whole part picks the day and the
    // fraction counts forward from midnight even when the number is negative: -1.25 is day -1, 29
    // December 1899, at 06:00, not six hours before it. '1:30 PM' has no day, so it is 13.5 / 24 =
    // 0.5625.
    case VT_R8: case VT_DATE: {
      char buffer[40];
      // Ten significant digits are enough for the longest date expected here, 46374.5625, and %g
      // drops trailing zeros, so whole numbers appear without a decimal point.
      std::snprintf(buffer, sizeof buffer, "%.10g", v.r8);
      return buffer;
    }
    // The raw count of ten-thousandths is shown, so an error of one unit in the rounding is
    // visible: 2.5 must be exactly 25000.
    case VT_CY: return "cy " + std::to_string(v.cy.int64);
    // The scale is printed separately because DecimalText drops trailing zeros: '+00123.40' reads
    // 123.4, and only the scale of 2 tells that the second decimal was kept.
    case VT_DECIMAL: return "dec " + DecimalText(v.decimal) + " scale " + std::to_string(v.decimal.scale);
    // The quotes keep a string apart from a number with the same digits, and an empty string ''
    // apart from the '(empty)' of a variant without a value.
    case VT_BSTR: return "'" + Utf8FromBstr(v.bstr) + "'";
    // A kind without a branch shows its tag number, so an unexpected result type fails the
    // comparison with a readable message.
    default: return "vt " + std::to_string(v.vt);
  }
}

// One row of the conversion table. The loop in the test builds the source, converts it into a new
// target and compares both the result code and the text Shown gives for the target.
struct Case {
  const char* what;
  // A function rather than a value, so the source is built inside the loop under the row's own
  // trace; a Dec text that fails to parse is then reported with the name of its row.
  std::function<Variant()> source;
  // The last rows also ask for types that cannot be a target. VT_UNKNOWN is a valid type that a
  // number does not convert to, so it is a mismatch; VT_BYREF and VT_VARIANT are refused as
  // DISP_E_BADVARTYPE.
  VARTYPE type;
  // The two common failures are kept apart by whether the text is a number at all. '3000000000' to
  // I4 and '-5' to UI4 are numbers out of range, so they overflow; '12abc' and '' are not numbers,
  // so they mismatch. 79228162514264337593543950336 is 2^96, one more than the 96 bits of a
  // DECIMAL can hold, and overflows too.
  HRESULT result;
  const char* expected;  // Shown() of the result; for a failure, of the unchanged target
  // Zero unless a row gives a sixth value; VARIANT_ALPHABOOL turns the '-1' and '0' of a boolean
  // into 'True' and 'False'.
  uint16_t flags = 0;
};

TEST(VariantChangeType, ConvertsAsDocumented) {
  // Rounding comes before the range check, and the rows at the limits depend on that order:
  // 2147483647.4 rounds down and fits an I4, -32768.5 goes to the even -32768 and fits an I2,
  // while 32767.5 goes to the even 32768 and overflows. Currency rounds the same way after scaling
  // by 10000: '0.00005' is 0.5 units and gives 0, '0.00015' is 1.5 and gives 2, DECIMAL 1.23455 is
  // 12345.5 and gives 12346.
  const Case cases[] = {
      // Doubles to integers round half to even.
      {"R8 2.5 to I4", [] { return Variant::R8(2.5); }, VT_I4, S_OK, "2"},
      {"R8 3.5 to I4", [] { return Variant::R8(3.5); }, VT_I4, S_OK, "4"},
      {"R8 -2.5 to I4", [] { return Variant::R8(-2.5); }, VT_I4, S_OK, "-2"},
      {"R8 2.4999 to I4", [] { return Variant::R8(2.4999); }, VT_I4, S_OK, "2"},
      {"R8 2147483647.4 to I4", [] { return Variant::R8(2147483647.4); }, VT_I4, S_OK, "2147483647"},
      {"R8 2147483648 to I4", [] { return Variant::R8(2147483648.0); }, VT_I4, DISP_E_OVERFLOW, "(empty)"},
      {"R8 -32768.5 to I2", [] { return Variant::R8(-32768.5); }, VT_I2, S_OK, "-32768"},
      {"R8 32767.5 to I2", [] { return Variant::R8(32767.5); }, VT_I2, DISP_E_OVERFLOW, "(empty)"},
      {"R8 1e40 to R4", [] { return Variant::R8(1e40); }, VT_R4, DISP_E_OVERFLOW, "(empty)"},
      // Integers between widths.
      {"I4 70000 to I2", [] { return Variant::I4(70000); }, VT_I2, DISP_E_OVERFLOW, "(empty)"},
      {"I4 255 to UI1", [] { return Variant::I4(255); }, VT_UI1, S_OK, "255"},
      {"I4 256 to UI1", [] { return Variant::I4(256); }, VT_UI1, DISP_E_OVERFLOW, "(empty)"},
      {"I4 -1 to UI4", [] { return Variant::I4(-1); }, VT_UI4, DISP_E_OVERFLOW, "(empty)"},
      {"I4 -128 to I1", [] { return Variant::I4(-128); }, VT_I1, S_OK, "-128"},
      {"UI4 4294967295 to I4", [] { return UI4(4294967295u); }, VT_I4, DISP_E_OVERFLOW, "(empty)"},
      {"I8 to I4", [] { return I8(-2147483648LL); }, VT_I4, S_OK, "-2147483648"},
      {"UI1 200 to I1", [] { return UI1(200); }, VT_I1, DISP_E_OVERFLOW, "(empty)"},
      {"I1 -5 to R8", [] { return I1(-5); }, VT_R8, S_OK, "-5"},
      {"I4 to INT", [] { return Variant::I4(12); }, VT_INT, S_OK, "12"},
      // Booleans: true is all bits set.
      {"BOOL true to I4", [] { return Variant::Bool(true); }, VT_I4, S_OK, "-1"},
      {"BOOL false to R8", [] { return Variant::Bool(false); }, VT_R8, S_OK, "0"},
      {"I4 5 to BOOL", [] { return Variant::I4(5); }, VT_BOOL, S_OK, "-1"},
      {"R8 0 to BOOL", [] { return Variant::R8(0); }, VT_BOOL, S_OK, "0"},
      {"BOOL true to BSTR", [] { return Variant::Bool(true); }, VT_BSTR, S_OK, "'-1'"},
      {"BOOL false to BSTR", [] { return Variant::Bool(false); }, VT_BSTR, S_OK, "'0'"},
      {"BOOL true to BSTR, words", [] { return Variant::Bool(true); }, VT_BSTR, S_OK, "'True'", VARIANT_ALPHABOOL},
      {"BOOL false to BSTR, words", [] { return Variant::Bool(false); }, VT_BSTR, S_OK, "'False'", VARIANT_ALPHABOOL},
      {"'True' to BOOL", [] { return Text("True"); }, VT_BOOL, S_OK, "-1"},
      {"'false' to BOOL", [] { return Text("false"); }, VT_BOOL, S_OK, "0"},
      {"'0' to BOOL", [] { return Text("0"); }, VT_BOOL, S_OK, "0"},
      {"'-3' to BOOL", [] { return Text("-3"); }, VT_BOOL, S_OK, "-1"},
      {"'yes' to BOOL", [] { return Text("yes"); }, VT_BOOL, DISP_E_TYPEMISMATCH, "(empty)"},
      // Texts to numbers, invariant locale.
      {"'123' to I4", [] { return Text("123"); }, VT_I4, S_OK, "123"},
      {"' 42 ' to I4", [] { return Text(" 42 "); }, VT_I4, S_OK, "42"},
      {"'-17' to I2", [] { return Text("-17"); }, VT_I2, S_OK, "-17"},
      {"'+8' to UI1", [] { return Text("+8"); }, VT_UI1, S_OK, "8"},
      {"'1,234' to I4", [] { return Text("1,234"); }, VT_I4, S_OK, "1234"},
      {"'12.5' to I4", [] { return Text("12.5"); }, VT_I4, S_OK, "12"},
      {"'13.5' to I4", [] { return Text("13.5"); }, VT_I4, S_OK, "14"},
      {"'1.5E+3' to I4", [] { return Text("1.5E+3"); }, VT_I4, S_OK, "1500"},
      {"'(12)' to I4", [] { return Text("(12)"); }, VT_I4, S_OK, "-12"},
      {"'&H1F' to I4", [] { return Text("&H1F"); }, VT_I4, S_OK, "31"},
      {"'16777215' to I4", [] { return Text("16777215"); }, VT_I4, S_OK, "16777215"},
      {"'16777215' to I2", [] { return Text("16777215"); }, VT_I2, DISP_E_OVERFLOW, "(empty)"},
      {"'3000000000' to I4", [] { return Text("3000000000"); }, VT_I4, DISP_E_OVERFLOW, "(empty)"},
      {"'abc' to I4", [] { return Text("abc"); }, VT_I4, DISP_E_TYPEMISMATCH, "(empty)"},
      {"'' to I4", [] { return Text(""); }, VT_I4, DISP_E_TYPEMISMATCH, "(empty)"},
      {"'12abc' to R8", [] { return Text("12abc"); }, VT_R8, DISP_E_TYPEMISMATCH, "(empty)"},
      {"'1.2.3' to R8", [] { return Text("1.2.3"); }, VT_R8, DISP_E_TYPEMISMATCH, "(empty)"},
      {"'0.25' to R8", [] { return Text("0.25"); }, VT_R8, S_OK, "0.25"},
      {"'-1e-3' to R4", [] { return Text("-1e-3"); }, VT_R4, S_OK, "-0.001000"},
      // Texts of numbers as programs hand them over, to each type a parameter may have.
      {"'+0012.50' to R8", [] { return Text("+0012.50"); }, VT_R8, S_OK, "12.5"},
      {"'12.50-' to R8", [] { return Text("12.50-"); }, VT_R8, S_OK, "-12.5"},
      {"'-00' to I4", [] { return Text("-00"); }, VT_I4, S_OK, "0"},
      {"'.5' to R4", [] { return Text(".5"); }, VT_R4, S_OK, "0.500000"},
      {"'7.' to I2", [] { return Text("7."); }, VT_I2, S_OK, "7"},
      {"'65535' to UI2", [] { return Text("65535"); }, VT_UI2, S_OK, "65535"},
      {"'65536' to UI2", [] { return Text("65536"); }, VT_UI2, DISP_E_OVERFLOW, "(empty)"},
      {"'-5' to UI4", [] { return Text("-5"); }, VT_UI4, DISP_E_OVERFLOW, "(empty)"},
      {"'4000000000' to UINT", [] { return Text("4000000000"); }, VT_UINT, S_OK, "4000000000"},
      {"'-9000000000' to I8", [] { return Text("-9000000000"); }, VT_I8, S_OK, "-9000000000"},
      {"'18446744073709551615' to UI8", [] { return Text("18446744073709551615"); }, VT_UI8, S_OK,
       "18446744073709551615"},
      {"'-1' to UI8", [] { return Text("-1"); }, VT_UI8, DISP_E_OVERFLOW, "(empty)"},
      {"'-128' to I1", [] { return Text("-128"); }, VT_I1, S_OK, "-128"},
      {"'0012' to BOOL", [] { return Text("0012"); }, VT_BOOL, S_OK, "-1"},
      {"'12/31/1999' to DATE", [] { return Text("12/31/1999"); }, VT_DATE, S_OK, "36525"},
      {"ERROR to BSTR", [] { return Variant::Error(DISP_E_PARAMNOTFOUND); }, VT_BSTR, DISP_E_TYPEMISMATCH, "(empty)"},
      {"I2 to I4", [] { return Variant::I2(-9); }, VT_I4, S_OK, "-9"},
      // Numbers to texts: 15 significant digits for a double, 7 for a single.
      {"I4 -42 to BSTR", [] { return Variant::I4(-42); }, VT_BSTR, S_OK, "'-42'"},
      {"R8 0.1 to BSTR", [] { return Variant::R8(0.1); }, VT_BSTR, S_OK, "'0.1'"},
      {"R8 -2.5 to BSTR", [] { return Variant::R8(-2.5); }, VT_BSTR, S_OK, "'-2.5'"},
      {"R8 1/3 to BSTR", [] { return Variant::R8(1.0 / 3.0); }, VT_BSTR, S_OK, "'0.333333333333333'"},
      {"R8 1e20 to BSTR", [] { return Variant::R8(1e20); }, VT_BSTR, S_OK, "'1E+20'"},
      {"R8 123456789012345678 to BSTR", [] { return Variant::R8(123456789012345678.0); }, VT_BSTR, S_OK,
       "'1.23456789012346E+17'"},
      {"R8 0.00001 to BSTR", [] { return Variant::R8(0.00001); }, VT_BSTR, S_OK, "'1E-05'"},
      {"R4 0.1 to BSTR", [] { return R4(0.1f); }, VT_BSTR, S_OK, "'0.1'"},
      // Currency: ten-thousandths, half to even at the fourth place.
      {"CY 1.2345 to BSTR", [] { return Variant::Currency(12345); }, VT_BSTR, S_OK, "'1.2345'"},
      {"CY 1 to BSTR", [] { return Variant::Currency(10000); }, VT_BSTR, S_OK, "'1'"},
      {"CY -0.5 to BSTR", [] { return Variant::Currency(-5000); }, VT_BSTR, S_OK, "'-0.5'"},
      {"'1.23456' to CY", [] { return Text("1.23456"); }, VT_CY, S_OK, "cy 12346"},
      {"'0.00005' to CY", [] { return Text("0.00005"); }, VT_CY, S_OK, "cy 0"},
      {"'0.00015' to CY", [] { return Text("0.00015"); }, VT_CY, S_OK, "cy 2"},
      {"R8 2.5 to CY", [] { return Variant::R8(2.5); }, VT_CY, S_OK, "cy 25000"},
      {"CY 2.5 to I4", [] { return Variant::Currency(25000); }, VT_I4, S_OK, "2"},
      {"CY 3.5 to I4", [] { return Variant::Currency(35000); }, VT_I4, S_OK, "4"},
      {"R8 1e15 to CY", [] { return Variant::R8(1e15); }, VT_CY, DISP_E_OVERFLOW, "(empty)"},
      // Decimals: exact digits.
      {"'-123.45' to DECIMAL", [] { return Text("-123.45"); }, VT_DECIMAL, S_OK, "dec -123.45 scale 2"},
      {"'+00123.40' to DECIMAL", [] { return Text("+00123.40"); }, VT_DECIMAL, S_OK, "dec 123.4 scale 2"},
      {"largest DECIMAL", [] { return Text("79228162514264337593543950335"); }, VT_DECIMAL, S_OK,
       "dec 79228162514264337593543950335 scale 0"},
      {"DECIMAL overflow", [] { return Text("79228162514264337593543950336"); }, VT_DECIMAL, DISP_E_OVERFLOW,
       "(empty)"},
      {"'0.0000000000000000000000000001' to DECIMAL", [] { return Text("0.0000000000000000000000000001"); },
       VT_DECIMAL, S_OK, "dec 0.0000000000000000000000000001 scale 28"},
      {"DECIMAL 123.45 to I4", [] { return Dec("123.45"); }, VT_I4, S_OK, "123"},
      {"DECIMAL 123.5 to I4", [] { return Dec("123.5"); }, VT_I4, S_OK, "124"},
      {"DECIMAL 122.5 to I4", [] { return Dec("122.5"); }, VT_I4, S_OK, "122"},
      {"DECIMAL -1.5 to I2", [] { return Dec("-1.5"); }, VT_I2, S_OK, "-2"},
      {"DECIMAL to R8", [] { return Dec("123.45"); }, VT_R8, S_OK, "123.45"},
      {"DECIMAL to BSTR", [] { return Dec("-0.05"); }, VT_BSTR, S_OK, "'-0.05'"},
      {"DECIMAL to CY", [] { return Dec("1.23455"); }, VT_CY, S_OK, "cy 12346"},
      {"R8 0.1 to DECIMAL", [] { return Variant::R8(0.1); }, VT_DECIMAL, S_OK, "dec 0.1 scale 1"},
      {"R8 1/3 to DECIMAL", [] { return Variant::R8(1.0 / 3.0); }, VT_DECIMAL, S_OK,
       "dec 0.333333333333333 scale 15"},
      {"I4 to DECIMAL", [] { return Variant::I4(-7); }, VT_DECIMAL, S_OK, "dec -7 scale 0"},
      {"CY to DECIMAL", [] { return Variant::Currency(12345); }, VT_DECIMAL, S_OK, "dec 1.2345 scale 4"},
      // Dates.
      {"DATE 36526 to BSTR", [] { return Variant::Date(36526); }, VT_BSTR, S_OK, "'01/01/2000'"},
      {"DATE 2 to BSTR", [] { return Variant::Date(2); }, VT_BSTR, S_OK, "'01/01/1900'"},
      {"DATE 45000.5 to BSTR", [] { return Variant::Date(45000.5); }, VT_BSTR, S_OK, "'03/15/2023 12:00:00'"},
      {"DATE 0.75 to BSTR", [] { return Variant::Date(0.75); }, VT_BSTR, S_OK, "'18:00:00'"},
      {"DATE 0 to BSTR", [] { return Variant::Date(0); }, VT_BSTR, S_OK, "'00:00:00'"},
      {"DATE -1.25 to BSTR", [] { return Variant::Date(-1.25); }, VT_BSTR, S_OK, "'12/29/1899 06:00:00'"},
      {"'12/18/2026' to DATE", [] { return Text("12/18/2026"); }, VT_DATE, S_OK, "46374"},
      {"'2026-12-18 13:30' to DATE", [] { return Text("2026-12-18 13:30"); }, VT_DATE, S_OK, "46374.5625"},
      {"'1:30 PM' to DATE", [] { return Text("1:30 PM"); }, VT_DATE, S_OK, "0.5625"},
      {"'12/29/1899 06:00:00' to DATE", [] { return Text("12/29/1899 06:00:00"); }, VT_DATE, S_OK, "-1.25"},
      {"'02/30/2026' to DATE", [] { return Text("02/30/2026"); }, VT_DATE, DISP_E_TYPEMISMATCH, "(empty)"},
      {"'soon' to DATE", [] { return Text("soon"); }, VT_DATE, DISP_E_TYPEMISMATCH, "(empty)"},
      {"DATE 45000.5 to I4", [] { return Variant::Date(45000.5); }, VT_I4, S_OK, "45000"},
      {"R8 3e6 to DATE", [] { return Variant::R8(3e6); }, VT_DATE, DISP_E_OVERFLOW, "(empty)"},
      {"R8 -700000 to DATE", [] { return Variant::R8(-700000); }, VT_DATE, DISP_E_OVERFLOW, "(empty)"},
      // Empty, null and errors.
      {"EMPTY to I4", [] { return Variant(); }, VT_I4, S_OK, "0"},
      {"EMPTY to BSTR", [] { return Variant(); }, VT_BSTR, S_OK, "''"},
      {"EMPTY to DATE", [] { return Variant(); }, VT_DATE, S_OK, "0"},
      {"NULL to I4", [] { return Null(); }, VT_I4, DISP_E_TYPEMISMATCH, "(empty)"},
      {"NULL to BSTR", [] { return Null(); }, VT_BSTR, DISP_E_TYPEMISMATCH, "(empty)"},
      {"ERROR to I4", [] { return Variant::Error(DISP_E_PARAMNOTFOUND); }, VT_I4, DISP_E_TYPEMISMATCH, "(empty)"},
      {"I4 to UNKNOWN", [] { return Variant::I4(1); }, VT_UNKNOWN, DISP_E_TYPEMISMATCH, "(empty)"},
      {"I4 to I4 by reference", [] { return Variant::I4(1); }, VT_I4 | VT_BYREF, DISP_E_BADVARTYPE, "(empty)"},
      {"I4 to VARIANT", [] { return Variant::I4(1); }, VT_VARIANT, DISP_E_BADVARTYPE, "(empty)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Variant source = c.source();
    // A new target for each row, so a failed conversion must leave it VT_EMPTY and nothing carries
    // over from the row before.
    Variant target;
    // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
    EXPECT_EQ(VariantChangeType(&target, &source, c.flags, c.type), c.result);
    EXPECT_EQ(Shown(target), c.expected);
  }
}

TEST(VariantChangeType, FollowsReferences) {
  // The reference variants below hold only the addresses of these locals, so the locals have to
  // outlive the cases that point at them.
  int32_t number = 77;
  BSTR text = BstrFromUtf8("9");
  // Reached through VT_VARIANT, this value is first followed and then converted by the usual rule:
  // 2.5 rounds to the even 2.
  Variant inner = Variant::R8(2.5);
  DECIMAL decimal;
  // An ASSERT, since the case that refers to this decimal would mean nothing without a parsed
  // value. -4.5 lies halfway and goes to the even -4.
  ASSERT_TRUE(DecimalFromText("-4.5", &decimal));
  int16_t key = 9;
  struct RefCase {
    const char* what;
    Variant source;
    VARTYPE type;
    const char* expected;
  } cases[] = {
      {"I4 by reference to BSTR", Variant::Ref(VT_I4, &number), VT_BSTR, "'77'"},
      {"BSTR by reference to I4", Variant::Ref(VT_BSTR, &text), VT_I4, "9"},
      {"VARIANT by reference to I4", Variant::Ref(VT_VARIANT, &inner), VT_I4, "2"},
      {"DECIMAL by reference to I4", Variant::Ref(VT_DECIMAL, &decimal), VT_I4, "-4"},
      {"I2 by reference to I4 (a key argument)", Variant::Ref(VT_I2, &key), VT_I4, "9"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Variant target;
    EXPECT_EQ(VariantChangeType(&target, &c.source, 0, c.type), S_OK);
    EXPECT_EQ(Shown(target), c.expected);
  }
  // A by-reference value converted in place becomes a value of its own; the referent stays.
  Variant self = Variant::Ref(VT_BSTR, &text);
  // Source and target are the same variant, so the text has to be read through the reference
  // before the variant is overwritten.
  EXPECT_EQ(VariantChangeType(&self, &self, 0, VT_R8), S_OK);
  // No quotes: the variant now holds the double 9 itself and no longer points at the string.
  EXPECT_EQ(Shown(self), "9");
  // Replacing a reference must not free what it refers to. The test still owns the string, reads
  // it here and frees it on the next line; had the conversion released it, both would touch freed
  // memory.
  EXPECT_EQ(Utf8FromBstr(text), "9");
  SysFreeString(text);
}

TEST(VariantChangeType, InPlaceReplacesOnlyOnSuccess) {
  Variant v = Text("5");
  // The string in v is both the input and what the result replaces, so it may be released only
  // once the number has been obtained.
  EXPECT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
  EXPECT_EQ(Shown(v), "5");
  Variant bad = Text("five");
  // A failed parse must be noticed before the variant is changed, so the original string is still
  // there to be shown on the next line.
  EXPECT_EQ(VariantChangeType(&bad, &bad, 0, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(Shown(bad), "'five'");
  Variant target = Variant::I4(3);
  // With a separate target the same rule holds: the earlier I4 of 3 stays, in type as well as in
  // value.
  EXPECT_EQ(VariantChangeType(&target, &bad, 0, VT_I2), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(Shown(target), "3");
}

TEST(VariantStoreByRef, WritesEachWidthAndMovesStrings) {
  uint8_t byte = 0;
  int16_t half = 0;
  int32_t word = 0;
  double real = 0;
  int64_t wide = 0;
  DECIMAL decimal;
  // Starts with a string so that the store has something to replace. Afterwards text holds the new
  // string, and that is the one freed at the end of the test.
  BSTR text = BstrFromUtf8("old");
  // Starts as an I4, so a store through VT_VARIANT has to change the type along with the value.
  Variant holder = Variant::I4(1);

  struct StoreCase {
    const char* what;
    Variant target;
    // Built anew for each row, because a successful store empties the value it is given.
    std::function<Variant()> value;
    HRESULT result;
  } cases[] = {
      {"UI1", Variant::Ref(VT_UI1, &byte), [] { return UI1(200); }, S_OK},
      {"BOOL", Variant::Ref(VT_BOOL, &half), [] { return Variant::Bool(true); }, S_OK},
      {"I4", Variant::Ref(VT_I4, &word), [] { return Variant::I4(-9); }, S_OK},
      {"DATE", Variant::Ref(VT_DATE, &real), [] { return Variant::Date(36526.5); }, S_OK},
      {"CY", Variant::Ref(VT_CY, &wide), [] { return Variant::Currency(123); }, S_OK},
      {"DECIMAL", Variant::Ref(VT_DECIMAL, &decimal), [] { return Dec("-1.25"); }, S_OK},
      {"BSTR", Variant::Ref(VT_BSTR, &text), [] { return Text("new"); }, S_OK},
      {"VARIANT", Variant::Ref(VT_VARIANT, &holder), [] { return Dec("7.5"); }, S_OK},
      {"wrong type", Variant::Ref(VT_I4, &word), [] { return Variant::I2(1); }, DISP_E_TYPEMISMATCH},
      {"not by reference", Variant::I4(0), [] { return Variant::I4(1); }, DISP_E_BADVARTYPE},
      {"unsupported", Variant::Ref(VT_UNKNOWN, &wide), [] { return Variant(); }, DISP_E_BADVARTYPE},
  };
  // The rows run in order and share some locals. The refused rows for word and wide come after the
  // successful ones, so the checks below the loop also show that a refusal wrote nothing.
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Variant value = c.value();
    EXPECT_EQ(VariantStoreByRef(c.target, &value), c.result);
    if (c.result == S_OK) {
      // The value was moved, not copied: for the BSTR row the string now belongs to text, and a
      // value that still held it would lead to a second release.
      EXPECT_EQ(value.vt, VT_EMPTY);
    }
  }
  // 200 is above the signed 8-bit maximum of 127, so this also checks that the byte is stored
  // unsigned.
  EXPECT_EQ(byte, 200);
  // A stored true sets all 16 bits, which reads as -1 in a signed 16-bit integer.
  EXPECT_EQ(half, -1);
  // Still the -9 of the I4 row: the later attempt to store an I2 of 1 was refused without being
  // widened.
  EXPECT_EQ(word, -9);
  // An exact comparison is fine here, since 36526.5 has an exact binary form.
  EXPECT_EQ(real, 36526.5);
  EXPECT_EQ(wide, 123);
  EXPECT_EQ(DecimalText(decimal), "-1.25");
  EXPECT_EQ(Utf8FromBstr(text), "new");
  EXPECT_EQ(Shown(holder), "dec 7.5 scale 1");
  SysFreeString(text);
}

TEST(VariantCopy, CopiesDeepAndRefusesUnknownTypes) {
  Variant source = Text("text");
  Variant copy;
  ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
  // Different pointers show that each variant has a string of its own; a shared one would be freed
  // twice.
  EXPECT_NE(copy.bstr, source.bstr);
  EXPECT_EQ(Utf8FromBstr(copy.bstr), "text");
  int32_t number = 5;
  Variant ref = Variant::Ref(VT_I4, &number);
  Variant value;
  // Unlike a plain copy, this follows the reference: the result is a VT_I4 without the VT_BYREF
  // bit and no longer depends on number.
  ASSERT_EQ(VariantCopyInd(&value, &ref), S_OK);
  EXPECT_EQ(value.vt, VT_I4);
  EXPECT_EQ(value.i4, 5);
  VARIANT strange;
  strange.vt = 0x0FFF;
  // At this point copy still owns a string, so the source's type has to be checked before the
  // target is cleared, or the refusal would lose that string.
  EXPECT_EQ(VariantCopy(&copy, &strange), DISP_E_BADVARTYPE);
  EXPECT_EQ(Utf8FromBstr(copy.bstr), "text");  // untouched
  EXPECT_EQ(VariantClear(&strange), DISP_E_BADVARTYPE);
}

TEST(Bstr, KeepsByteAndCharacterLengths) {
  BSTR bytes = SysAllocStringByteLen("abc", 3);
  EXPECT_EQ(SysStringByteLen(bytes), 3u);
  // Characters are two bytes wide here, so three bytes make 3 / 2 = 1 whole character; the odd
  // byte counts only in the byte length.
  EXPECT_EQ(SysStringLen(bytes), 1u);
  EXPECT_EQ(std::memcmp(bytes, "abc", 4), 0);  // the bytes and a NUL after them
  Variant holder;
  holder.vt = VT_BSTR;
  // From here the holder owns the string, so bytes is not freed separately.
  holder.bstr = bytes;
  Variant copy = holder;
  // The copy has to go by the byte length. Copying one character of two bytes would drop the 'c'.
  EXPECT_EQ(SysStringByteLen(copy.bstr), 3u);

  // Without a source text the three characters are zeroed, and zeros[3] is the terminator after
  // them, which the length does not count.
  BSTR zeros = SysAllocStringLen(nullptr, 3);
  EXPECT_EQ(SysStringLen(zeros), 3u);
  EXPECT_EQ(zeros[0], 0);
  EXPECT_EQ(zeros[3], 0);
  SysFreeString(zeros);

  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  // An empty text gives a real string of length 0, unlike a null pointer, which stays null; both
  // report the same length.
  BSTR empty = SysAllocString(u"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  SysFreeString(empty);
}

TEST(Bstr, ConvertsText) {
  // The texts cover UTF-8 sequences of one to four bytes. The four-byte one lies above U+FFFF and
  // becomes a surrogate pair, two UTF-16 units for one character.
  struct TextCase {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"plain", u"plain"},
      {"\xC3\xA9\xE2\x82\xAC", u"\u00E9\u20AC"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
  };
  for (auto& c : cases) {
    BSTR b = BstrFromUtf8(c.utf8);
    EXPECT_EQ(U16FromBstr(b), c.utf16);
    EXPECT_EQ(Utf8FromBstr(b), c.utf8);
    SysFreeString(b);
  }
  // The byte 0xFF occurs in no valid UTF-8. It becomes the replacement character U+FFFD while the
  // text before it is kept, so bad input does not fail the conversion.
  BSTR bad = BstrFromUtf8("a\xFF");
  EXPECT_EQ(U16FromBstr(bad), u"a\uFFFD");
  SysFreeString(bad);
  // The ANSI code page: 0xE9 is e acute, 0x80 the euro sign; a character outside it is '?'.
  BSTR ansi = BstrFromAnsi("\xE9\x80");
  // 0x80 must become U+20AC, so the conversion cannot simply widen each byte to a character.
  EXPECT_EQ(U16FromBstr(ansi), u"\u00E9\u20AC");
  SysFreeString(ansi);
  BSTR wide = BstrFromU16(u"x\u4E2Dy");
  // The character outside the page is one UTF-16 unit and gives one '?', so the text keeps its
  // length but cannot be converted back.
  EXPECT_EQ(AnsiFromBstr(wide), "x?y");
  SysFreeString(wide);
}

}  // namespace
}  // namespace zep::platform::automation
