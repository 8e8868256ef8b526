// The conversions between COBOL items and native values: integers with scale adjustment and
// rounding, floats, numeric strings in both directions with every sign placement, strings
// with pads and code pages, occurrences and repeats, and pointer parts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/base/charsets.h"
#include "tests/engine/builtins/bridge_fixture.h"

namespace zep::test {
namespace {

// Runs the conversion routines on argument blocks built in memory. Each test adds items to an
// ArgBlock, hands its count, an item index and Args() to a routine, then checks the return value,
// 1 for success or 0 for failure, together with the bytes or native value produced and, after a
// failure, the code in LastError(). Routines named CobolTo... read an item into native storage
// reached through a pointer, and those named ...ToCobol store into the item. Calls that produce
// text also take the conversion context, which the fixture opens before each test and releases
// after it.
constexpr uint16_t kNSU = 1, kNTS = 2, kNBS = 11, kANS = 16, kANSJ = 17, kPTR = 25, kNBSN = 26;

// The two helpers add BridgeConvert to the options, so a test names only the flags it is about.
// Routines called directly must be given BridgeConvert by the test when a value is expected.
class ConversionTest : public BridgeTest {
 protected:
  // The base fixture is set up first. A failed startup is a fatal assertion, so the test body does
  // not run with an unset context.
  void SetUp() override {
    BridgeTest::SetUp();
    ASSERT_EQ(ConversionStartup(64, &context, "CONVERT", 0x1200), 1);
  }
  // Undoes SetUp in reverse: the context is released, with the same leading 64 that startup was
  // given, before the base fixture is torn down.
  void TearDown() override {
    ConversionCleanup(64, context);
    BridgeTest::TearDown();
  }

  // `value` starts at zero, so a conversion that stores nothing reads as 0. A test that must tell
  // a failure from a real zero passes `result` and checks it for 1 or 0.
  int64_t ToInteger(ArgBlock& b, int i, uint32_t options, int16_t adjustment = 0, int size = 8, int* result = nullptr) {
    int64_t value = 0;
    void* out = &value;
    const int r = CobolToInteger(b.Count(), i, b.Args(), options | BridgeConvert, 0, 0, &out, 0, adjustment, size);
    if (result != nullptr) *result = r;
    return value;
  }
  std::string NumericString(ArgBlock& b, int i, uint32_t options, int* result = nullptr) {
    char* text = nullptr;
    const int r =
        CobolToNumericString(b.Count(), i, b.Args(), context, options | BridgeConvert, 0, nullptr, &text, 0, 0);
    if (result != nullptr) *result = r;
    return r == 1 && text != nullptr ? text : "<none>";
  }

  // Null until startup fills it in.
  ZepConversionContext* context = nullptr;
};

TEST_F(ConversionTest, IntegersDropOrRoundTheFractionAndApplyTheScale) {
  ArgBlock b;
  // The arguments to Add are the type, the length in bytes, the digits, the scale and the
  // contents. A scale of -3 puts three of the six digits after the decimal point.
  const int i = b.Add(kNSU, 6, 6, -3, "123456");  // 123.456
  EXPECT_EQ(ToInteger(b, i, 0), 123);
  EXPECT_EQ(ToInteger(b, i, BridgeRounded), 123);
  // The adjustment of 2 multiplies by 100 before the fraction goes: 123.456 becomes 12345.6, which
  // is cut to 12345 here and rounded to 12346 on the next line.
  EXPECT_EQ(ToInteger(b, i, BridgeApplyScale, 2), 12345);
  EXPECT_EQ(ToInteger(b, i, BridgeApplyScale | BridgeRounded, 2), 12346);
  const int negative = b.Add(kNTS, 4, 3, -1, "125-");  // -12.5
  // Dropping the fraction goes toward zero (-12.5 to -12), while rounding takes a half away from
  // zero (-13). For an unsigned native value the sign is lost and 12 remains.
  EXPECT_EQ(ToInteger(b, negative, BridgeSignTrailing), -12);
  EXPECT_EQ(ToInteger(b, negative, BridgeRounded), -13);
  EXPECT_EQ(ToInteger(b, negative, BridgeNativeUnsigned), 12);
  int result = 0;
  // With BridgeRequireInteger the fraction of 123.456 is an error, code 4, instead of being
  // dropped.
  ToInteger(b, i, BridgeRequireInteger, 0, 8, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(LastError(), 4);
  EXPECT_TRUE(AssertSigned(b.Count(), negative, b.Args(), 0));
}

TEST_F(ConversionTest, IntegersThatDoNotFitAreSizeErrors) {
  ArgBlock b;
  const int i = b.Add(kNSU, 3, 3, 0, "300");
  int result = 0;
  // One byte cannot hold 300, so the call fails with 21. When size errors are ignored the low byte
  // is kept: 300 - 256 = 44.
  ToInteger(b, i, 0, 0, 1, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(LastError(), 21);
  EXPECT_EQ(ToInteger(b, i, BridgeIgnoreSizeError, 0, 1, &result) & 0xFF, 44);
  EXPECT_EQ(result, 1);
  // A binary item holding more digits than it declares.
  const int binary = b.Add(kNBS, 2, 2);
  b.SetBytes(binary, std::string("\x03\xE8", 2));  // 1000 in a PIC S99 COMP item
  // Eight bytes have ample room for 1000, so this size error comes from the two digits the item
  // declares and not from the native size. Ignoring it lets the whole 1000 through.
  ToInteger(b, binary, 0, 0, 8, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(LastError(), 21);
  EXPECT_EQ(ToInteger(b, binary, BridgeIgnoreSizeError, 0, 8, &result), 1000);
  // Sizes 1 and 2 and an unsupported size.
  ToInteger(b, i, 0, 0, 3, &result);
  EXPECT_EQ(LastError(), 22);
}

TEST_F(ConversionTest, IntegersIntoCobolTakeTheScaleAdjustment) {
  ArgBlock b;
  const int wide = b.Add(kNSU, 5, 5, -2);    // 9(3)V99
  const int narrow = b.Add(kNSU, 4, 4, -2);  // 9(2)V99
  const int32_t v = 12345;
  // Here the adjustment works the other way: 12345 is taken as 123.45. That fills 9(3)V99 exactly
  // but exceeds the 99.99 that 9(2)V99 can hold. With the size error ignored, the leading digit is
  // lost and 23.45 is stored.
  EXPECT_EQ(IntegerToCobol(b.Count(), wide, b.Args(), BridgeApplyScale, 0, &v, 0, 2, 4), 1);
  EXPECT_EQ(b.Bytes(wide), "12345");
  EXPECT_EQ(IntegerToCobol(b.Count(), narrow, b.Args(), BridgeApplyScale, 0, &v, 0, 2, 4), 0);
  EXPECT_EQ(LastError(), 21);
  EXPECT_EQ(IntegerToCobol(b.Count(), narrow, b.Args(), BridgeApplyScale | BridgeIgnoreSizeError, 0, &v, 0, 2, 4), 1);
  EXPECT_EQ(b.Bytes(narrow), "2345");
  const int16_t minus = -7;
  const int signedItem = b.Add(kNBSN, 2, 4);
  EXPECT_EQ(IntegerToCobol(b.Count(), signedItem, b.Args(), 0, 0, &minus, 0, 0, 2), 1);
  EXPECT_EQ(b.Value(signedItem, 0), -7);
  // The same byte is stored twice: read as unsigned it is 200, and read as signed it is 200 - 256
  // = -56.
  const uint8_t high = 200;
  EXPECT_EQ(IntegerToCobol(b.Count(), signedItem, b.Args(), BridgeNativeUnsigned, 0, &high, 0, 0, 1), 1);
  EXPECT_EQ(b.Value(signedItem, 0), 200);
  EXPECT_EQ(IntegerToCobol(b.Count(), signedItem, b.Args(), 0, 0, &high, 0, 0, 1), 1);
  EXPECT_EQ(b.Value(signedItem, 0), -56);
  // Targets that are not present, and a null source, do nothing.
  EXPECT_EQ(IntegerToCobol(b.Count(), 9, b.Args(), 0, 0, &v, 0, 0, 4), 1);
  EXPECT_EQ(IntegerToCobol(b.Count(), -1, b.Args(), 0, 0, &v, 0, 0, 4), 1);
  EXPECT_EQ(IntegerToCobol(b.Count(), wide, b.Args(), 0, 0, nullptr, 0, 0, 4), 1);
  const int text = b.Add(kANS, 4);
  EXPECT_EQ(IntegerToCobol(b.Count(), text, b.Args(), 0, 0, &v, 0, 0, 4), 0);
  EXPECT_EQ(LastError(), 17);
  // The two boxes belong to the size error and the refused alphanumeric target. The three calls
  // that did nothing raised none.
  EXPECT_TRUE(CapturedBoxes().size() == 2);
}

// The double nearest to 0.7 is slightly below it, so cutting it to one decimal place gives 0.6,
// stored as "06"; only BridgeRounded gives "07". 2.25 is exact in binary, and its half rounds up
// to 2.3.
TEST_F(ConversionTest, FloatsAreWrittenWithThirtyPlacesAndTruncated) {
  ArgBlock b;
  const int item = b.Add(kNSU, 2, 2, -1);  // 9V9
  const double seven = 0.7;
  EXPECT_EQ(FloatToCobol(b.Count(), item, b.Args(), 0, 0, &seven, 0, 8), 1);
  EXPECT_EQ(b.Bytes(item), "06");
  EXPECT_EQ(FloatToCobol(b.Count(), item, b.Args(), BridgeRounded, 0, &seven, 0, 8), 1);
  EXPECT_EQ(b.Bytes(item), "07");
  const float quarter = 2.25f;
  EXPECT_EQ(FloatToCobol(b.Count(), item, b.Args(), BridgeRounded, 0, &quarter, 0, 4), 1);
  EXPECT_EQ(b.Bytes(item), "23");
  // Ignoring size errors does not help a value this large: the call still fails, and the item
  // keeps the "23" from the call before.
  const double huge = 2e31;
  EXPECT_EQ(FloatToCobol(b.Count(), item, b.Args(), BridgeIgnoreSizeError, 0, &huge, 0, 8), 0);
  EXPECT_EQ(LastError(), 21);
  EXPECT_EQ(b.Bytes(item), "23");
  EXPECT_EQ(FloatToCobol(b.Count(), item, b.Args(), 0, 0, &seven, 0, 2), 0);
  EXPECT_EQ(LastError(), 22);

  // -123.25 is exact both as a float and as a double, so the results can be compared with ==.
  const int from = b.Add(kNTS, 6, 5, -2, "12325-");  // -123.25
  double d = 0;
  void* out = &d;
  EXPECT_EQ(CobolToFloat(b.Count(), from, b.Args(), BridgeConvert, 0, 0, &out, 0, 8), 1);
  EXPECT_EQ(d, -123.25);
  float f = 0;
  out = &f;
  EXPECT_EQ(CobolToFloat(b.Count(), from, b.Args(), BridgeConvert, 0, 0, &out, 0, 4), 1);
  EXPECT_EQ(f, -123.25f);
  EXPECT_EQ(CobolToFloat(b.Count(), from, b.Args(), BridgeConvert, 0, 0, &out, 0, 3), 0);
  EXPECT_EQ(LastError(), 22);
  // An omitted argument gives the default.
  const int omitted = b.AddOmitted();
  // `out` last pointed at the four-byte `f`. It must go back to `d` before a call that writes
  // eight bytes.
  out = &d;
  EXPECT_EQ(CobolToFloat(b.Count(), omitted, b.Args(), BridgeConvert | BridgeOmittedAllowed, 0, 1.5, &out, 0, 8), 1);
  EXPECT_EQ(d, 1.5);
}

TEST_F(ConversionTest, NumericTextPlacesTheSignAsAsked) {
  // Each case is the item's bytes, the sign and zero options, and the expected text. The seven
  // digits carry two decimals, so "0123450" is 1234.50. Without BridgeKeepTrailingZeros the final
  // zeros go, and the point goes too when no decimals are left, as in "-10000". A zero keeps one
  // digit before the point. CR and DB mark negative values, so the positive 0.05 has no DB.
  struct Case {
    const char* bytes;
    uint32_t options;
    const char* text;
  };
  // S9(5)V99 SIGN TRAILING SEPARATE.
  const Case cases[] = {
      {"0123450+", BridgeSignLeading, "+1234.5"},
      {"0123450+", BridgeSignLeadingIfNegative, "1234.5"},
      {"0123450-", BridgeSignTrailingIfNegative | BridgeKeepTrailingZeros, "1234.50-"},
      {"0123450-", BridgeSignTrailing, "1234.5-"},
      {"0123450+", BridgeSignTrailing, "1234.5+"},
      {"0000005-", BridgeSignCredit, "0.05CR"},
      {"0000005-", BridgeSignDebit, "0.05DB"},
      {"0000005+", BridgeSignDebit, "0.05"},
      {"0000000+", BridgeSignLeading, "+0"},
      {"0000000+", BridgeSignLeadingIfNegative, "0"},
      {"0000000+", BridgeSignLeadingIfNegative | BridgeKeepTrailingZeros, "0.00"},
      {"1000000-", BridgeSignLeading, "-10000"},
  };
  for (const Case& c : cases) {
    ArgBlock b;
    const int i = b.Add(kNTS, 8, 7, -2, c.bytes);
    EXPECT_EQ(NumericString(b, i, c.options), c.text) << c.bytes << " " << c.options;
  }
  ArgBlock b;
  // A positive scale stands for digits that are not stored: "12" with scale 2 is 12 * 100 = 1200.
  const int scaled = b.Add(kNSU, 2, 2, 2, "12");  // 99PP
  EXPECT_EQ(NumericString(b, scaled, BridgeSignLeadingIfNegative), "1200");
  const int i = b.Add(kNSU, 2, 2, 0, "12");
  int result = 0;
  // The bare option values 2 and 3 are both refused with code 11.
  NumericString(b, i, 2, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(LastError(), 11);
  NumericString(b, i, 3, &result);
  EXPECT_EQ(LastError(), 11);
}

TEST_F(ConversionTest, NumericTextThatDoesNotFitTheBufferIsASizeError) {
  ArgBlock b;
  const int i = b.Add(kNTS, 8, 7, -2, "1234567-");
  char* text = nullptr;
  // The full text "-12345.67" needs nine characters and a terminator, and the buffer has six
  // bytes. Ignoring the size error keeps the first five characters and the terminator, which cuts
  // into the whole digits and not only the decimals.
  EXPECT_EQ(CobolToNumericString(b.Count(), i, b.Args(), context, BridgeConvert | BridgeFixedBufferLength, 0, nullptr,
                                 &text, 0, 6),
            0);
  EXPECT_EQ(LastError(), 21);
  EXPECT_EQ(
      CobolToNumericString(b.Count(), i, b.Args(), context,
                           BridgeConvert | BridgeFixedBufferLength | BridgeIgnoreSizeError, 0, nullptr, &text, 0, 6),
      1);
  EXPECT_STREQ(text, "-1234");
}

TEST_F(ConversionTest, NumericStringsAreParsedWithSeparatorsAndSigns) {
  ArgBlock b;
  const int i = b.Add(kNTS, 8, 7, -2);
  // (The text is longer than the item's buffer length of 11: a fixed length lets it all be read.)
  EXPECT_EQ(NumericStringToCobol(b.Count(), i, b.Args(), BridgeFixedBufferLength, 0, "  1,234.50 CR", 0, 32), 1);
  EXPECT_EQ(b.Bytes(i), "0123450-");
  EXPECT_EQ(NumericStringToCobol(b.Count(), i, b.Args(), 0, 0, "DB 7", 0, 0), 1);
  EXPECT_EQ(b.Bytes(i), "0000700-");
  EXPECT_EQ(NumericStringToCobol(b.Count(), i, b.Args(), 0, 0, "+.5", 0, 0), 1);
  EXPECT_EQ(b.Bytes(i), "0000050+");
  // In order: two points, two leading signs, a sign at both ends, a stray letter, an incomplete
  // CR, empty text, and a sign without digits.
  for (const char* bad : {"1.2.3", "--1", "-1+", "12A", "1C", "", "+"}) {
    CapturedBoxes().clear();
    EXPECT_EQ(NumericStringToCobol(b.Count(), i, b.Args(), 0, 0, bad, 0, 0), 0) << bad;
    EXPECT_EQ(LastError(), 9) << bad;
  }
  // The item has room for five digits before the point, so six are a size error and not a syntax
  // error.
  EXPECT_EQ(NumericStringToCobol(b.Count(), i, b.Args(), 0, 0, "123456", 0, 0), 0);
  EXPECT_EQ(LastError(), 21);
  const int text = b.Add(kANS, 3);
  EXPECT_EQ(NumericStringToCobol(b.Count(), text, b.Args(), 0, 0, "1", 0, 0), 0);
  EXPECT_EQ(LastError(), 17);
  // The text is read up to the buffer length less one: for PIC 999 the digits + 4 = 7.
  const int small = b.Add(kNSU, 3, 3);
  // Only the first six characters, "12" and four spaces, are read, so the X is not seen and 012 is
  // stored. With a fixed length of 8, seven characters are read, and the X makes the text invalid.
  EXPECT_EQ(NumericStringToCobol(b.Count(), small, b.Args(), 0, 0, "12    X", 0, 0), 1);
  EXPECT_EQ(b.Bytes(small), "012");
  EXPECT_EQ(NumericStringToCobol(b.Count(), small, b.Args(), BridgeFixedBufferLength, 0, "12    X", 0, 8), 0);
  EXPECT_EQ(LastError(), 9);
}

TEST_F(ConversionTest, StringsLoseTheirPadsOnlyWhenAsked) {
  ArgBlock b;
  // The item is ten bytes long and is filled with spaces after "AB", as the second call shows by
  // returning all ten characters.
  const int i = b.Add(kANS, 10, 0, 0, "AB");
  char* text = nullptr;
  EXPECT_EQ(CobolToString(b.Count(), i, b.Args(), context, BridgeConvert | BridgeStripTrailing, 0, nullptr, &text, 0, 0,
                          0, 0),
            1);
  EXPECT_STREQ(text, "AB");
  EXPECT_EQ(CobolToString(b.Count(), i, b.Args(), context, BridgeConvert, 0, nullptr, &text, 0, 0, 0, 0), 1);
  EXPECT_EQ(std::string(text), "AB        ");
  const int padded = b.Add(kANS, 6, 0, 0, "**AB**");
  // The pad characters in the last two arguments come with their Given flags. Here '*' is stripped
  // from both ends in place of spaces.
  EXPECT_EQ(CobolToString(b.Count(), padded, b.Args(), context,
                          BridgeConvert | BridgeStripLeading | BridgeStripTrailing | BridgeLeadingPadGiven |
                              BridgeTrailingPadGiven,
                          0, nullptr, &text, 0, 0, '*', '*'),
            1);
  EXPECT_STREQ(text, "AB");
  // A fixed buffer length cuts the text.
  EXPECT_EQ(CobolToString(b.Count(), padded, b.Args(), context, BridgeConvert | BridgeFixedBufferLength, 0, nullptr,
                          &text, 0, 4, 0, 0),
            1);
  // The length of 4 includes the terminator, which leaves three characters.
  EXPECT_STREQ(text, "**A");
  // Without BridgeConvert the buffer is there but empty.
  EXPECT_EQ(CobolToString(b.Count(), padded, b.Args(), context, 0, 0, nullptr, &text, 0, 0, 0, 0), 1);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "");
  // Omitted: the default, or no value.
  const int omitted = b.AddOmitted();
  EXPECT_EQ(CobolToString(b.Count(), omitted, b.Args(), context, BridgeConvert | BridgeOmittedAllowed, 0, "default",
                          &text, 0, 0, 0, 0),
            1);
  EXPECT_STREQ(text, "default");
  // With no default, an omitted argument sets `text` to null, so a caller can tell it from an
  // empty string.
  EXPECT_EQ(CobolToString(b.Count(), omitted, b.Args(), context, BridgeConvert | BridgeOmittedAllowed, 0, nullptr,
                          &text, 0, 0, 0, 0),
            1);
  EXPECT_EQ(text, nullptr);
}

TEST_F(ConversionTest, StringsIntoItemsArePaddedOnTheirSide) {
  ArgBlock b;
  const int justified = b.Add(kANSJ, 5);
  const int plain = b.Add(kANS, 5);
  // The justified item takes its pads on the left and the plain one on the right. The pad is a
  // space unless a Given flag supplies another character for that side.
  EXPECT_EQ(StringToCobol(b.Count(), justified, b.Args(), 0, 0, "ABC", 0, 0, 0, 0), 1);
  EXPECT_EQ(b.Bytes(justified), "  ABC");
  EXPECT_EQ(StringToCobol(b.Count(), plain, b.Args(), BridgeTrailingPadGiven, 0, "ABC", 0, 0, 0, '.'), 1);
  EXPECT_EQ(b.Bytes(plain), "ABC..");
  EXPECT_EQ(StringToCobol(b.Count(), justified, b.Args(), BridgeLeadingPadGiven, 0, "ABC", 0, 0, '0', 0), 1);
  EXPECT_EQ(b.Bytes(justified), "00ABC");
  // Text that is too long loses its right end and the call still succeeds, unlike a numeric item,
  // where lost digits are a size error.
  EXPECT_EQ(StringToCobol(b.Count(), plain, b.Args(), 0, 0, "ABCDEFGH", 0, 0, 0, 0), 1);
  EXPECT_EQ(b.Bytes(plain), "ABCDE");
  const int number = b.Add(kNSU, 3, 3);
  EXPECT_EQ(StringToCobol(b.Count(), number, b.Args(), 0, 0, "1", 0, 0, 0, 0), 0);
  EXPECT_EQ(LastError(), 15);
  // StringToCobol refuses a numeric item with 15. GeneralStringToCobol goes by the item's type:
  // "42" is stored as the number 042 here and as padded text in the plain item below.
  EXPECT_EQ(GeneralStringToCobol(b.Count(), number, b.Args(), 0, 0, "42", 0, 0, 0, 0), 1);
  EXPECT_EQ(b.Bytes(number), "042");
  EXPECT_EQ(GeneralStringToCobol(b.Count(), plain, b.Args(), 0, 0, "42", 0, 0, 0, 0), 1);
  EXPECT_EQ(b.Bytes(plain), "42   ");
}

TEST_F(ConversionTest, NativeTextCrossesTheCodePages) {
  // OEM (437) 0x81 and ANSI (1252) 0xFC are both u-umlaut; 0x9A and 0xDC the capital.
  engine::NativeCharacterSet() = engine::kCharsetOem;
  ArgBlock b;
  const int i = b.Add(kANS, 2, 0, 0, "\x81\x9A");
  char* text = nullptr;
  EXPECT_EQ(
      CobolToString(b.Count(), i, b.Args(), context, BridgeConvert | BridgeNativeAnsi, 0, nullptr, &text, 0, 0, 0, 0),
      1);
  EXPECT_EQ(std::string(text), "\xFC\xDC");
  EXPECT_EQ(
      CobolToString(b.Count(), i, b.Args(), context, BridgeConvert | BridgeNativeOem, 0, nullptr, &text, 0, 0, 0, 0),
      1);
  EXPECT_EQ(std::string(text), "\x81\x9A");  // native OEM text of an OEM engine is not converted
  // The reverse direction: ANSI text is turned into the OEM bytes of the engine's own character
  // set before it is stored.
  EXPECT_EQ(StringToCobol(b.Count(), i, b.Args(), BridgeNativeAnsi, 0, "\xFC\xDC", 0, 0, 0, 0), 1);
  EXPECT_EQ(b.Bytes(i), "\x81\x9A");
  engine::NativeCharacterSet() = engine::kCharsetAnsi;
  // With the engine now set to ANSI, OEM text is the kind that needs converting, so 0x81 is stored
  // as 0xFC.
  EXPECT_EQ(StringToCobol(b.Count(), i, b.Args(), BridgeNativeOem, 0, "\x81\x9A", 0, 0, 0, 0), 1);
  EXPECT_EQ(b.Bytes(i), "\xFC\xDC");
  // Puts the engine's character set back to OEM, so the ANSI setting does not outlast this test.
  engine::NativeCharacterSet() = engine::kCharsetOem;
}

TEST_F(ConversionTest, OccurrencesAndRepeats) {
  ArgBlock b;
  const int table = b.Add(kNSU, 2, 2, 0, "01");
  // A table of three elements of 2 bytes: the descriptor covers the first.
  std::string storage = "010203";
  // The address is moved to `storage`, so stepping past the first two bytes stays inside the
  // six-byte table. `storage` must live as long as the descriptor is used.
  b.At(table).address = storage.data();
  int32_t values[3] = {};
  void* out = values;
  // The 3 is the number of occurrences. One argument is read at steps of its own length ("01",
  // "02", "03") into consecutive native integers, and the call below writes them back the same
  // way.
  EXPECT_EQ(CobolToInteger(b.Count(), table, b.Args(), BridgeConvert, 3, 0, &out, 0, 0, 4), 1);
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values[1], 2);
  EXPECT_EQ(values[2], 3);
  const int32_t back[3] = {7, 8, 9};
  EXPECT_EQ(IntegerToCobol(b.Count(), table, b.Args(), 0, 3, back, 0, 0, 4), 1);
  EXPECT_EQ(storage, "070809");

  // Repeats walk over separate arguments, whereas occurrences walk over the elements of one.
  ArgBlock r;
  r.Add(kNSU, 1, 1, 0, "4");
  r.Add(kNSU, 1, 1, 0, "5");
  const int last = r.Add(kNSU, 1, 1, 0, "6");
  // The -1 values show which elements a call leaves unwritten.
  int32_t three[3] = {-1, -1, -1};
  out = three;
  EXPECT_EQ(CobolToInteger(r.Count(), 0, r.Args(), BridgeConvert | BridgeRepeat, 0, 0, &out, 3, 0, 4), 1);
  EXPECT_EQ(three[0] * 100 + three[1] * 10 + three[2], 456);
  int32_t one[3] = {-1, -1, -1};
  out = one;
  EXPECT_EQ(CobolToInteger(r.Count(), last, r.Args(), BridgeConvert | BridgeRepeat, 0, 0, &out, 3, 0, 4), 1);
  EXPECT_EQ(one[0], 6);
  EXPECT_EQ(one[1], -1);  // past the last argument nothing is converted
  // Asking for two occurrences and two repeats in one call is refused with 26.
  EXPECT_EQ(CobolToInteger(r.Count(), 0, r.Args(), BridgeConvert | BridgeRepeat, 2, 0, &out, 2, 0, 4), 0);
  EXPECT_EQ(LastError(), 26);
  char* strings[3] = {};
  EXPECT_EQ(CobolToGeneralString(r.Count(), 0, r.Args(), context, BridgeConvert | BridgeRepeat, 0, nullptr, strings, 3,
                                 0, 0, 0),
            1);
  // The items are unsigned, yet with no sign option given the general string carries a leading
  // plus.
  EXPECT_STREQ(strings[0], "+4");
  EXPECT_STREQ(strings[2], "+6");
}

TEST_F(ConversionTest, NullPointersGiveNoValueUnlessRefused) {
  ArgBlock b;
  const int pointer = b.Add(kPTR, 24, 0, 0, std::string(24, '\0'));
  int32_t value = 5;
  void* out = &value;
  // No value is reported by setting `out` itself to null, and not through `value`. That is why
  // `out` is pointed at `value` again before each further call.
  EXPECT_EQ(CobolToInteger(b.Count(), pointer, b.Args(), BridgeConvert, 0, 0, &out, 0, 0, 4), 1);
  EXPECT_EQ(out, nullptr);
  out = &value;
  EXPECT_EQ(CobolToInteger(b.Count(), pointer, b.Args(), BridgeConvert | BridgeNullNotAllowed, 0, 0, &out, 0, 0, 4), 0);
  EXPECT_EQ(LastError(), 16);
  // Starts as a non-null dummy, so finding null afterwards proves that the call stored it. It is
  // not dereferenced.
  char* text = reinterpret_cast<char*>(1);
  EXPECT_EQ(CobolToString(b.Count(), pointer, b.Args(), context, BridgeConvert, 0, nullptr, &text, 0, 0, 0, 0), 1);
  EXPECT_EQ(text, nullptr);
  // Spaces read as NULL too.
  b.SetBytes(pointer, std::string(24, ' '));
  out = &value;
  EXPECT_EQ(CobolToInteger(b.Count(), pointer, b.Args(), BridgeConvert, 0, 0, &out, 0, 0, 4), 1);
  EXPECT_EQ(out, nullptr);
}

TEST_F(ConversionTest, PointerPartsInBothDirections) {
  ArgBlock b;
  const int p = b.Add(kPTR, 24, 0, 0, std::string(24, '\0'));
  char area[64];
  void* base = area;
  // The base, offset and size are stored by three separate calls into one item, and the reads
  // below combine them: the address is area + 10, and the length is what remains after the offset,
  // 50 - 10 = 40.
  EXPECT_EQ(PointerBaseToCobol(b.Count(), p, b.Args(), BridgeSizeUnbounded, &base), 1);
  const uint32_t offset = 10;
  EXPECT_EQ(PointerOffsetToCobol(b.Count(), p, b.Args(), 0, &offset, 4), 1);
  const uint16_t size = 50;
  EXPECT_EQ(PointerSizeToCobol(b.Count(), p, b.Args(), 0, &size, 2), 1);
  void* got = nullptr;
  EXPECT_EQ(CobolToPointerBase(b.Count(), p, b.Args(), 0, &got), 1);
  EXPECT_EQ(got, area);
  EXPECT_EQ(CobolToPointerAddress(b.Count(), p, b.Args(), 0, &got), 1);
  EXPECT_EQ(got, area + 10);
  uint32_t length = 0;
  EXPECT_EQ(CobolToPointerLength(b.Count(), p, b.Args(), 0, &length, 4), 1);
  EXPECT_EQ(length, 40u);
  int64_t o = 0;
  void* op = &o;
  EXPECT_EQ(CobolToPointerOffset(b.Count(), p, b.Args(), 0, &op, 8), 1);
  EXPECT_EQ(o, 10);
  uint8_t s = 0;
  void* sp = &s;
  EXPECT_EQ(CobolToPointerSize(b.Count(), p, b.Args(), 0, &sp, 1), 1);
  EXPECT_EQ(s, 50);
  // The item's bytes: base big-endian in 0-7, offset in 12-15, size in 20-23.
  const std::string bytes = b.Bytes(p);
  // The explicit length of 4 is needed because the literal begins with NUL bytes, which would
  // otherwise end the string at once. 0x0A is the offset 10, and 0x32 below is the size 50.
  EXPECT_EQ(bytes.substr(12, 4), std::string("\0\0\0\x0A", 4));
  EXPECT_EQ(bytes.substr(20, 4), std::string("\0\0\0\x32", 4));
  // BridgeOffsetZero and the unbounded size.
  EXPECT_EQ(PointerSizeToCobol(b.Count(), p, b.Args(), BridgeOffsetZero, &size, 2), 1);
  EXPECT_EQ(CobolToPointerAddress(b.Count(), p, b.Args(), 0, &got), 1);
  EXPECT_EQ(got, area);
  // Errors: not a pointer, omitted; stores into an argument that is not there do nothing.
  const int text = b.Add(kANS, 24);
  EXPECT_EQ(CobolToPointerBase(b.Count(), text, b.Args(), 0, &got), 0);
  EXPECT_EQ(LastError(), 19);
  // Reading from index 7, which is past the arguments, fails with 18 even though omission is
  // allowed, because there is no default to give. Storing to the same index succeeds and does
  // nothing, while index -2 is refused with 8.
  EXPECT_EQ(CobolToPointerBase(b.Count(), 7, b.Args(), BridgeOmittedAllowed, &got), 0);
  EXPECT_EQ(LastError(), 18);
  EXPECT_EQ(PointerBaseToCobol(b.Count(), 7, b.Args(), 0, &base), 1);
  EXPECT_EQ(PointerBaseToCobol(b.Count(), -2, b.Args(), 0, &base), 0);
  EXPECT_EQ(LastError(), 8);
  EXPECT_EQ(PointerOffsetToCobol(b.Count(), p, b.Args(), 0, &offset, 3), 0);
  EXPECT_EQ(LastError(), 22);
}

TEST_F(ConversionTest, StringConversionsNeedAContext) {
  ArgBlock b;
  const int i = b.Add(kANS, 4, 0, 0, "ABCD");
  char* text = nullptr;
  // The item and options are valid, so the missing context alone causes code 3. The second call
  // has a context but a bad index, which gives 8.
  EXPECT_EQ(CobolToString(b.Count(), i, b.Args(), nullptr, BridgeConvert, 0, nullptr, &text, 0, 0, 0, 0), 0);
  EXPECT_EQ(LastError(), 3);
  EXPECT_EQ(CobolToString(b.Count(), -2, b.Args(), context, BridgeConvert, 0, nullptr, &text, 0, 0, 0, 0), 0);
  EXPECT_EQ(LastError(), 8);
}

}  // namespace
}  // namespace zep::test
