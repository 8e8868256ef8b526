// The argument bridge services over every descriptor type: the class of each work code as
// the assertions and conversions see it, descriptor access, the length outputs, the context,
// and the error report (the message box text and the 6-character codes).
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "tests/engine/builtins/bridge_fixture.h"

namespace zep::test {
namespace {

// One item of each work code, with the class the type table gives it.
struct TypeCase {
  uint16_t type;
  uint32_t length;
  // Zero for the types that are not numeric; the edited type 0 also has a count.
  int digits;
  // Selects the expected results in the parameterized test, which compares it as text, so a new
  // spelling here needs a matching branch there.
  const char* kind;  // "signed", "unsigned", "edited", "text", "pointer", "omitted", "invalid"
};

// The rows run through the codes 0 to 33 without gaps, one past the omitted code 32, so that a
// code above the known range is also seen to be invalid. The length must suit the type and digit
// count, because numeric rows get a value stored into them: types 2, 4 and 6, for instance, have 5
// bytes for 4 digits.
const TypeCase kTypes[] = {
    {0, 6, 5, "edited"},    {1, 5, 5, "unsigned"}, {2, 5, 4, "signed"},    {3, 4, 4, "signed"},   {4, 5, 4, "signed"},
    {5, 4, 4, "signed"},    {6, 5, 4, "signed"},   {7, 4, 4, "unsigned"},  {8, 3, 5, "unsigned"}, {9, 3, 5, "signed"},
    {10, 3, 6, "unsigned"}, {11, 4, 9, "signed"},  {12, 4, 9, "unsigned"}, {13, 8, 0, "invalid"}, {14, 8, 0, "invalid"},
    {15, 8, 0, "invalid"},  {16, 8, 0, "text"},    {17, 8, 0, "text"},     {18, 8, 0, "text"},    {19, 8, 0, "text"},
    {20, 8, 0, "text"},     {21, 8, 0, "text"},    {22, 8, 0, "text"},     {23, 8, 0, "text"},    {24, 8, 0, "invalid"},
    {25, 24, 0, "pointer"}, {26, 4, 9, "signed"},  {27, 4, 9, "unsigned"}, {28, 8, 0, "invalid"}, {29, 8, 0, "invalid"},
    {30, 8, 0, "invalid"},  {31, 8, 0, "invalid"}, {32, 0, 0, "omitted"},  {33, 8, 0, "invalid"},
};

class TypeClassTest : public BridgeTest, public ::testing::WithParamInterface<TypeCase> {
 protected:
  // Runs a service and answers the error it reported (0 for success).
  template <class F>
  int ErrorOf(F&& service) {
    // Old boxes go first, so that LastError can only see a box from this call.
    CapturedBoxes().clear();
    const int result = service();
    // A service that answers 1 but still showed a box gives -1, which equals no expected error
    // number and so fails the comparison.
    if (result == 1) return CapturedBoxes().empty() ? 0 : -1;
    return LastError();
  }
};

TEST_P(TypeClassTest, AssertionsAndConversionsFollowTheTypeClass) {
  const TypeCase& c = GetParam();
  const std::string kind = c.kind;
  ArgBlock block;
  // Edited alphanumeric items carry their picture (its form does not matter to the bridge).
  static const uint8_t kPicture[] = {0, 0, 'X', 0x0F};
  const void* picture = c.type == 20 || c.type == 21 ? kPicture : nullptr;
  // The omitted type has no storage and goes in through AddOmitted. The other types start with the
  // letters "ABCDEFGH", cut to the item's length, which the text types are later expected to give
  // back.
  const int i = c.type == 32 ? block.AddOmitted() : block.Add(c.type, c.length, c.digits, 0, "ABCDEFGH", picture);
  const bool numeric = kind == "signed" || kind == "unsigned";
  // Replaces the letters with a valid 123 in the item's own format; the conversions below expect
  // this value.
  if (numeric) block.SetValue(i, 123, 0);
  if (kind == "pointer") {
    // The pointer item is cleared and then byte 7 is set. The base is expected as 0x40 at the end
    // of the test, which is what the first eight bytes give when read with the most significant
    // byte first.
    block.SetBytes(i, std::string(24, '\0'));
    static_cast<uint8_t*>(block.At(i).address)[7] = 0x40;  // a base that is not NULL
  }
  const int n = block.Count();
  ZepCobolDescriptor* args = block.Args();

  // An omitted argument is reported as omitted (18) and not as having the wrong sign class (20
  // here, 23 for the unsigned assertion). Text, edited, pointer and invalid types all give the
  // sign error.
  EXPECT_EQ(ErrorOf([&] { return AssertSigned(n, i, args, 0); }), kind == "signed" ? 0 : kind == "omitted" ? 18 : 20);
  EXPECT_EQ(ErrorOf([&] { return AssertUnsigned(n, i, args, 0); }), kind == "unsigned"  ? 0
                                                                    : kind == "omitted" ? 18
                                                                                        : 23);
  // The flag excuses only the omitted argument; a present item of the wrong class still fails with
  // 20.
  EXPECT_EQ(ErrorOf([&] { return AssertSigned(n, i, args, BridgeOmittedAllowed); }),
            kind == "signed" || kind == "omitted" ? 0 : 20);

  int32_t value = -1;
  // The service takes the address of a pointer to the result, not the address of the result, and
  // the last argument, 4, is the size of the int32_t behind it.
  void* out = &value;
  const int toInteger = ErrorOf([&] { return CobolToInteger(n, i, args, BridgeConvert, 0, 0, &out, 0, 0, 4); });
  if (numeric) {
    EXPECT_EQ(toInteger, 0);
    EXPECT_EQ(value, 123);
  } else {
    // The edited item fails with 5 because it was added without a picture; the other types that
    // are present fail with 17, numeric data expected.
    EXPECT_EQ(toInteger, kind == "omitted" ? 18 : kind == "edited" ? 5 : 17);
  }

  ZepConversionContext* context = nullptr;
  // The string conversions below take this context, so it has to exist before them. The strings
  // they answer stay valid only until the clean-up, which therefore comes after the last read of
  // text.
  ASSERT_EQ(ConversionStartup(n, &context, "TYPES", 0x1200), 1);
  char* text = nullptr;
  const int toString =
      ErrorOf([&] { return CobolToString(n, i, args, context, BridgeConvert, 0, nullptr, &text, 0, 0, 0, 0); });
  if (kind == "text") {
    EXPECT_EQ(toString, 0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), "ABCDEFGH");
  } else {
    EXPECT_EQ(toString, kind == "omitted" ? 18 : kind == "edited" ? 15 : 15);
  }
  const int general =
      ErrorOf([&] { return CobolToGeneralString(n, i, args, context, BridgeConvert, 0, nullptr, &text, 0, 0, 0, 0); });
  if (kind == "text" || numeric) {
    EXPECT_EQ(general, 0);
    // The general conversion also accepts numeric items and writes a sign even for unsigned types,
    // so 123 becomes "+123" for both classes.
    EXPECT_EQ(std::string(text), numeric ? "+123" : "ABCDEFGH");
  } else if (kind == "edited") {
    EXPECT_EQ(general, 5);  // an edited item without its picture
  } else {
    EXPECT_EQ(general, kind == "omitted" ? 18 : 10);
  }
  ConversionCleanup(n, context);

  void* base = nullptr;
  EXPECT_EQ(ErrorOf([&] { return CobolToPointerBase(n, i, args, 0, &base); }), kind == "pointer"   ? 0
                                                                               : kind == "omitted" ? 18
                                                                                                   : 19);
  if (kind == "pointer") {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(base), uintptr_t{0x40});
  }
}

INSTANTIATE_TEST_SUITE_P(EveryWorkCode, TypeClassTest, ::testing::ValuesIn(kTypes),
                         [](const ::testing::TestParamInfo<TypeCase>& info) {
                           // Names each case after its code, such as Type25. GoogleTest needs
                           // unique names within a suite, so a code may appear only once in the
                           // table.
                           return "Type" + std::to_string(info.param.type);
                         });

// ---- Argument addressing and descriptor access ----

TEST_F(BridgeTest, IndexBelowTheGivingItemIsInvalidAndOneBeyondIsOmitted) {
  ArgBlock b;
  b.Add(1, 4, 4);
  // The block has one argument, so index 0 is the only present one. Index -2 lies below the giving
  // item and is an invalid number (8), while index 1 lies past the end and counts as omitted (18).
  EXPECT_EQ(AssertLength(b.Count(), -2, b.Args(), 0, 0, 10), 0);
  EXPECT_EQ(LastError(), 8);
  EXPECT_EQ(AssertLength(b.Count(), 1, b.Args(), 0, 0, 10), 0);
  EXPECT_EQ(LastError(), 18);
  CapturedBoxes().clear();
  // Either of the two flags is enough by itself to let the absent argument pass, and no box
  // appears.
  EXPECT_EQ(AssertLength(b.Count(), 1, b.Args(), BridgeOmittedAllowedLow, 0, 10), 1);
  EXPECT_EQ(AssertLength(b.Count(), 1, b.Args(), BridgeOmittedAllowedHigh, 0, 10), 1);
  EXPECT_TRUE(CapturedBoxes().empty());
  int32_t type = 0;
  // Asking for the type of an absent argument is no error, even without a flag: the answer is 32,
  // the code for omitted.
  EXPECT_EQ(CobolDescriptorType(b.Count(), 5, b.Args(), 0, &type, 4), 1);
  EXPECT_EQ(type, 32);
  // The giving item is index -1.
  b.SetGiving(16, 7);
  int32_t length = 0;
  EXPECT_EQ(CobolDescriptorLength(b.Count(), -1, b.Args(), 0, &length, 4), 1);
  EXPECT_EQ(length, 7);
}

TEST_F(BridgeTest, AssertionBoundsTakeEitherOrder) {
  ArgBlock b;
  const int four = b.Add(1, 4, 4), six = b.Add(1, 6, 6);
  // The bounds 5 and 3 mean the range 3 to 5, so 4 digits pass and 6 fail as too many (error 1).
  EXPECT_EQ(AssertDigits(b.Count(), four, b.Args(), 0, 5, 3), 1);
  EXPECT_EQ(AssertDigits(b.Count(), six, b.Args(), 0, 5, 3), 0);
  EXPECT_EQ(LastError(), 1);
  EXPECT_EQ(AssertDigits(b.Count(), four, b.Args(), 0, 0x10005, 0x10006), 0);  // bounds are 16-bit
  EXPECT_EQ(LastError(), 2);
  const int text = b.Add(16, 10);
  // A text item has no digit count, so the answer is 17, numeric data expected, although the range
  // 0 to 9 starts at zero.
  EXPECT_EQ(AssertDigits(b.Count(), text, b.Args(), 0, 0, 9), 0);
  EXPECT_EQ(LastError(), 17);
  // The length is 10: below the range 11 to 12 it is too small (13), and above the range 2 to 9 it
  // is too large (12).
  EXPECT_EQ(AssertLength(b.Count(), text, b.Args(), 0, 12, 11), 0);
  EXPECT_EQ(LastError(), 13);
  EXPECT_EQ(AssertLength(b.Count(), text, b.Args(), 0, 2, 9), 0);
  EXPECT_EQ(LastError(), 12);
}

TEST_F(BridgeTest, DigitCountsLeftAndRightOfThePoint) {
  ArgBlock b;
  const int decimals = b.Add(1, 5, 5, -2);  // 9(3)V99
  const int scaled = b.Add(1, 3, 3, 3);     // 9(3)PPP
  const int fraction = b.Add(1, 2, 2, -4);  // VPP99
  struct Case {
    int index;
    int digits, left, right, scale;
  };
  // Scaling positions count as digits. Three digits with scale 3 give 6 on the left and none on
  // the right; two digits with scale -4 give 4 on the right and none on the left. The reported
  // scale has the opposite sign of the descriptor's, so -2 is answered as 2. Passing the same
  // number for both bounds demands an exact match.
  for (const Case& c : {Case{decimals, 5, 3, 2, 2}, Case{scaled, 6, 6, 0, -3}, Case{fraction, 4, 0, 4, 4}}) {
    EXPECT_EQ(AssertDigits(b.Count(), c.index, b.Args(), 0, c.digits, c.digits), 1) << c.index;
    EXPECT_EQ(AssertDigitsLeft(b.Count(), c.index, b.Args(), 0, c.left, c.left), 1) << c.index;
    EXPECT_EQ(AssertDigitsRight(b.Count(), c.index, b.Args(), 0, c.right, c.right), 1) << c.index;
    int16_t scale = 0;
    EXPECT_EQ(CobolDescriptorScale(b.Count(), c.index, b.Args(), 0, &scale, 2), 1);
    EXPECT_EQ(scale, c.scale) << c.index;
  }
  EXPECT_TRUE(CapturedBoxes().empty());
}

TEST_F(BridgeTest, NativeIntegerStoresCheckTheirSize) {
  ArgBlock b;
  const int big = b.Add(16, 300);
  const int scaled = b.Add(1, 1, 1, 1);
  uint8_t byte = 0;
  // 300 does not fit one byte, so the call fails with 21; 300 - 256 = 44 is what remains in the
  // byte.
  EXPECT_EQ(CobolDescriptorLength(b.Count(), big, b.Args(), 0, &byte, 1), 0);
  EXPECT_EQ(LastError(), 21);
  EXPECT_EQ(byte, 44);  // the truncated value stays stored
  int32_t word = 0;
  // The item's scale of 1 is reported as -1, and a negative value cannot go into an unsigned
  // result, whatever its size.
  EXPECT_EQ(CobolDescriptorScale(b.Count(), scaled, b.Args(), BridgeNativeUnsigned, &word, 4), 0);
  EXPECT_EQ(LastError(), 21);
  // A native integer of 3 bytes is refused as an unsupported size (22), which is a different error
  // from a value that does not fit (21).
  EXPECT_EQ(CobolDescriptorLength(b.Count(), big, b.Args(), 0, &word, 3), 0);
  EXPECT_EQ(LastError(), 22);
  int64_t wide = 0;
  EXPECT_EQ(CobolArgCount(b.Count(), BridgeNativeUnsigned, &wide, 8), 1);
  EXPECT_EQ(wide, 2);
  int16_t state = 0;
  // The value to store is the last argument; -1 must keep its sign in the 2-byte result.
  EXPECT_EQ(CobolInitialState(0, &state, 2, -1), 1);
  EXPECT_EQ(state, -1);
  uint64_t handle = 0;
  EXPECT_EQ(CobolWindowsHandle(0, &handle, 8, 0x1234), 1);
  EXPECT_EQ(handle, 0x1234u);
  void* address = nullptr;
  EXPECT_EQ(CobolDescriptorAddress(b.Count(), big, b.Args(), 0, &address), 1);
  EXPECT_EQ(address, b.At(big).address);
}

// ---- Error report ----

TEST_F(BridgeTest, TheMessageBoxNamesRoutineArgumentOperationAndError) {
  ArgBlock b;
  b.Add(1, 4, 4);
  // This item has index 1, but the box is expected to say argument number 2, because the text
  // counts from one.
  const int text = b.Add(16, 4);
  ZepConversionContext* context = nullptr;
  ASSERT_EQ(ConversionStartup(b.Count(), &context, "MYROUTINE", 0x1200), 1);
  int32_t v = 0;
  void* out = &v;
  EXPECT_EQ(CobolToInteger(b.Count(), text, b.Args(), BridgeConvert, 0, 0, &out, 0, 0, 4), 0);
  ASSERT_EQ(CapturedBoxes().size(), 1u);
  const std::string& box = CapturedBoxes()[0];
  const std::string head =
      "Tessaly Library Error| Function: MYROUTINE\n Argument Number: 2\n Operation: CobolToInteger\n Error: 517 - "
      "Numeric data expected\n\nCalled from ";
  // Only the start is compared, because what follows "Called from " is not fixed by this test.
  EXPECT_EQ(box.substr(0, head.size()), head);
  // The giving item and errors without an argument.
  CapturedBoxes().clear();
  // No giving item was set, so index -1 holds the omitted descriptor and the error is 518. The box
  // says ReturnValue in place of a number.
  EXPECT_EQ(CobolToInteger(b.Count(), -1, b.Args(), BridgeConvert, 0, 0, &out, 0, 0, 4), 0);
  EXPECT_NE(CapturedBoxes().at(0).find(" Argument: ReturnValue\n Operation: CobolToInteger\n Error: 518 - Omitted "
                                       "argument not allowed\n"),
            std::string::npos);
  CapturedBoxes().clear();
  // The size 3 is refused before any argument is involved, so the argument line is blank. The
  // routine name still appears although this call takes no context, since the one started above
  // has not been cleaned up.
  EXPECT_EQ(CobolArgCount(b.Count(), 0, &v, 3), 0);
  EXPECT_NE(CapturedBoxes().at(0).find(" Function: MYROUTINE\n \n Operation: CobolArgCount\n Error: 522 - Size not "
                                       "supported\n"),
            std::string::npos);
  ConversionCleanup(b.Count(), context);
}

TEST_F(BridgeTest, EveryErrorHasItsText) {
  const char* texts[] = {"Digits count too large",
                         "Digits count too small",
                         "Initialization needed",
                         "Integer data expected",
                         "Internal logic  - Argument setup",
                         "Internal logic  - Data type",
                         "Internal logic  - Parameter setup",
                         "Invalid argument number",
                         "Invalid C numeric string",
                         "Invalid data type",
                         "Invalid sign specification",
                         "Length too large",
                         "Length too small",
                         "Memory allocation error",
                         "Non-numeric data expected",
                         "Null pointer not allowed",
                         "Numeric data expected",
                         "Omitted argument not allowed",
                         "Pointer data expected",
                         "Signed argument expected",
                         "Size error",
                         "Size not supported",
                         "Unsigned argument expected",
                         "Version level mismatch",
                         "Effective_length occurs too large",
                         "Occurs not allowed with repeat"};
  // Error numbers start at 1 and the table at 0, hence e - 1. The box shows them as 5 and two
  // digits, so error 1 reads 501 and error 26 reads 526.
  for (unsigned e = 1; e <= 26; ++e) {
    const std::string message = engine::BridgeErrorMessage(engine::kOpAssertDigits, 0, e);
    char line[96];
    std::snprintf(line, sizeof line, " Error: 5%02u - %s\n", e, texts[e - 1]);
    EXPECT_NE(message.find(line), std::string::npos) << message;
  }
}

TEST_F(BridgeTest, QuietLevelsShowNothingAndStillFail) {
  ArgBlock b;
  // This mode silences the box even though the call passes no quiet flag; the failure is still
  // visible in the result 0.
  DiagnosticMode(65535);
  EXPECT_EQ(AssertLength(b.Count(), -2, b.Args(), 0, 0, 1), 0);
  EXPECT_TRUE(CapturedBoxes().empty());
  DiagnosticMode(0);
  EXPECT_EQ(AssertLength(b.Count(), -2, b.Args(), BridgeQuietErrors, 0, 1), 0);
  EXPECT_TRUE(CapturedBoxes().empty());
  // Mode 1 overrides the quiet flag: the same call that was silent in mode 0 now shows its box.
  DiagnosticMode(1);
  EXPECT_EQ(AssertLength(b.Count(), -2, b.Args(), BridgeQuietErrors, 0, 1), 0);
  EXPECT_EQ(CapturedBoxes().size(), 1u);
}

TEST_F(BridgeTest, ErrorCodesGoOnlyIntoATextGivingItemOfSixBytes) {
  struct Case {
    uint16_t type;
    uint32_t length;
    bool written;
  };
  // The code needs a text item of at least six bytes. Type 16 with 5 bytes is too short, and type
  // 1 is numeric, so it stays untouched despite its 6 bytes.
  for (const Case& c : {Case{16, 6, true}, Case{22, 10, true}, Case{16, 5, false}, Case{1, 6, false}}) {
    ConversionCleanup(0, nullptr);
    ArgBlock b;
    b.SetGiving(c.type, c.length);
    b.Add(16, 4);
    int32_t v = 0;
    void* out = &v;
    // The expected "001817" is made of argument index 00, operation 18 and error 17. The index
    // counts from zero here, unlike the number in the message box.
    EXPECT_EQ(CobolToInteger(b.Count(), 0, b.Args(), BridgeConvert | BridgeErrorCodeMode, 0, 0, &out, 0, 0, 4), 0);
    const std::string giving = b.Bytes(-1);
    // An item that must not be written still holds the spaces the fixture filled it with. The
    // comparison stops at the item's length when that is below six.
    EXPECT_EQ(giving.substr(0, std::min<uint32_t>(6, c.length)),
              c.written ? "001817" : std::string(std::min<uint32_t>(6, c.length), ' '))
        << c.type << "/" << c.length;
    // In this mode no box appears, even when the giving item could not take the code.
    EXPECT_TRUE(CapturedBoxes().empty());
  }
  // The giving item and errors without an argument carry letters instead of an index.
  EXPECT_EQ(engine::BridgeErrorCode(engine::kOpCobolToInteger, -1, 18), "RV1818");
  EXPECT_EQ(engine::BridgeErrorCode(engine::kOpCobolArgCount, engine::kNoArgument, 22), "NA0922");
  EXPECT_EQ(engine::BridgeErrorCode(engine::kOpStringToCobol, 12, 15), "123415");
}

// ---- Context and length outputs ----

TEST_F(BridgeTest, StartupRefusesALaterVersion) {
  // Starts as a value that is not null, so the check below can tell that the refused startup
  // cleared it.
  ZepConversionContext* context = reinterpret_cast<ZepConversionContext*>(1);
  EXPECT_EQ(ConversionStartup(2, &context, "R", 0x1201), 0);
  EXPECT_EQ(LastError(), 24);
  EXPECT_EQ(context, nullptr);
  EXPECT_EQ(ConversionStartup(2, &context, "R", 0x1200), 1);
  EXPECT_NE(context, nullptr);
  // The clean-up answers 0 here, whereas the services answer 1 for success.
  EXPECT_EQ(ConversionCleanup(2, context), 0);
}

TEST_F(BridgeTest, LengthOutputsAreServedBeforeOrAfterTheConversion) {
  ArgBlock b;
  const int text = b.Add(16, 10, 0, 0, "AB");
  const int other = b.Add(16, 3, 0, 0, "XYZ");
  ZepConversionContext* context = nullptr;
  ASSERT_EQ(ConversionStartup(b.Count(), &context, "LENGTHS", 0x1200), 1);
  // No length can be -1, so an unchanged value shows that a request has been noted but not yet
  // served.
  int32_t bufferLength = -1, effective = -1;
  // Asked before: served when the conversion runs.
  EXPECT_EQ(BufferLength(b.Count(), text, context, 0, 1, &bufferLength, 4), 1);
  EXPECT_EQ(EffectiveLength(b.Count(), text, context, 0, 1, &effective, 4), 1);
  EXPECT_EQ(bufferLength, -1);
  char* s = nullptr;
  EXPECT_EQ(CobolToString(b.Count(), text, b.Args(), context, BridgeConvert | BridgeStripTrailing, 0, nullptr, &s, 0, 0,
                          0, 0),
            1);
  // The buffer takes the 10 bytes of the item and a terminating zero. The effective length is 2
  // because the trailing spaces after "AB" are stripped.
  EXPECT_EQ(bufferLength, 11);
  EXPECT_EQ(effective, 2);
  // Asked after: served at once.
  int16_t again[2] = {0, 0};
  // The conversion made one string, yet the buffer length is written to both places asked for. The
  // effective length refuses the same count of 2 with error 25.
  EXPECT_EQ(BufferLength(b.Count(), text, context, 0, 2, again, 2), 1);
  EXPECT_EQ(again[0], 11);
  EXPECT_EQ(again[1], 11);
  EXPECT_EQ(EffectiveLength(b.Count(), text, context, 0, 2, again, 2), 0);
  EXPECT_EQ(LastError(), 25);
  // A request for more strings than the conversion produces fails when it runs.
  EXPECT_EQ(EffectiveLength(b.Count(), other, context, 0, 3, again, 2), 1);
  EXPECT_EQ(CobolToString(b.Count(), other, b.Args(), context, BridgeConvert, 0, nullptr, &s, 0, 0, 0, 0), 0);
  EXPECT_EQ(LastError(), 25);
  // Without a context, and for an absent argument.
  EXPECT_EQ(BufferLength(b.Count(), text, nullptr, 0, 1, again, 2), 0);
  EXPECT_EQ(LastError(), 3);
  // Index 9 is absent and succeeds even with a null context, while a present argument without a
  // context fails with 3.
  EXPECT_EQ(BufferLength(b.Count(), 9, nullptr, 0, 1, again, 2), 1);
  EXPECT_EQ(BufferLength(b.Count(), -2, context, 0, 1, again, 2), 0);
  EXPECT_EQ(LastError(), 8);
  ConversionCleanup(b.Count(), context);
}

TEST_F(BridgeTest, ArgumentStatesBeyondTheFirstBlockLiveInTheOverflow) {
  // 200 arguments, each converted: every string stays valid until the clean-up.
  ArgBlock b;
  // The numbers 1000 to 1199 have four digits each, so they fill their items and no two strings
  // are equal.
  for (int i = 0; i < 200; ++i) b.Add(16, 4, 0, 0, std::to_string(1000 + i));
  ZepConversionContext* context = nullptr;
  ASSERT_EQ(ConversionStartup(3, &context, "MANY", 0x1200), 1);  // fewer than the arguments
  std::vector<char*> strings(200);
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(CobolToString(b.Count(), i, b.Args(), context, BridgeConvert, 0, nullptr, &strings[i], 0, 0, 0, 0), 1)
        << i;
  }
  // Compared only after all the conversions, so a string that a later one had overwritten or moved
  // would show up here.
  for (int i = 0; i < 200; ++i) EXPECT_EQ(std::string(strings[i]), std::to_string(1000 + i));
  ConversionCleanup(b.Count(), context);
}

TEST_F(BridgeTest, SharedHelpers) {
  EXPECT_EQ(CompareToFill("   ", ' ', 3), 0);
  // The answer is the difference between the first byte that is not the fill and the fill itself,
  // here 65 - 32 = 33. A length of zero or less compares nothing and answers 0.
  EXPECT_EQ(CompareToFill("  A", ' ', 3), 'A' - ' ');
  EXPECT_EQ(CompareToFill("x", ' ', 0), 0);
  EXPECT_EQ(CompareToFill("x", ' ', -4), 0);
  char buffer[64];
  const char* path = "C:\\dir/sub\\file.cob";
  // Both kinds of slash separate names, and the last one counts. The answer points into the path
  // itself, 11 characters in, and the buffer gets a copy; with a null buffer the copy is left out.
  const char* part = GetFileNamePart(buffer, path);
  EXPECT_STREQ(part, "file.cob");
  EXPECT_EQ(part, path + 11);
  EXPECT_STREQ(buffer, "file.cob");
  EXPECT_STREQ(GetFileNamePart(nullptr, "plain"), "plain");
  // A colon also ends the directory part, and with nothing after it the name is empty, not null.
  EXPECT_STREQ(GetFileNamePart(nullptr, "drive:"), "");
}

}  // namespace
}  // namespace zep::test
