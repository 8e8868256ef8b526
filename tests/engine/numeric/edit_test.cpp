/*
 * Checks numeric editing: storing a value through a compiled picture, reading it back from the
 * edited text, and validating the picture codes. Compile turns a COBOL picture string into the
 * byte form the engine reads, along with the digit count, scale and length that the item's Dope
 * needs. Describe joins picture and text in a Dope; StoreNumeric then edits into the text, and
 * LoadNumeric or DeEditNumeric reads it. Edit characters and the empty_edited flag live in the
 * global numeric state, so the fixture saves and restores it around each test.
 */
#include "engine/numeric/edit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/numeric/convert.h"
#include "engine/numeric/numeric_state.h"
#include "tests/engine/numeric/numeric_test_util.h"

namespace zep::engine {
namespace {

using test::Format;
using test::MakeDope;
using test::Parse;

// The kind sits in the upper five bits and the repeat count, less one, in the lower three, so one
// code covers 1 to 8 positions. Three digit positions store 2 in the low bits. A repeat of 9 would
// put an 8 there and spill into the kind.
uint8_t Code(EditKind kind, int repeat) { return static_cast<uint8_t>(static_cast<int>(kind) << 3 | (repeat - 1)); }

// A compiled picture as the compiler lays it out: the length word, the codes, the end code.
struct CompiledPicture {
  std::vector<uint8_t> bytes;
  int digits = 0;
  // Zero or negative here: minus the number of digit positions after the decimal point, so ZZ9.99
  // gives -2.
  int scale = 0;
  // Counts the characters of the edited text, not the codes. It must equal the item's length and
  // the length word at the front of bytes.
  uint32_t length = 0;
};

// Compiles a COBOL numeric-edited picture string: runs of one symbol become codes of at most
// eight positions; the first run of a floating or suppression symbol starts the string, later
// runs continue it. A picture without a 9 is marked for BLANK WHEN ZERO (Z and floating
// strings) or for check protection of zero (*).
CompiledPicture Compile(const std::string& picture) {
  std::string symbols;
  for (size_t i = 0; i < picture.size(); ++i) {
    // Expands a repeat such as 9(31) into 31 separate symbols. Moving i to the closing parenthesis
    // lets the loop's own increment step past it.
    if (i + 1 < picture.size() && picture[i + 1] == '(') {
      size_t close = picture.find(')', i);
      symbols.append(static_cast<size_t>(std::stoi(picture.substr(i + 2, close - i - 2))), picture[i]);
      i = close;
    } else if (picture.compare(i, 2, "CR") == 0 || picture.compare(i, 2, "DB") == 0) {
      symbols.push_back(picture[i] == 'C' ? 'c' : 'd');
      ++i;
    } else {
      symbols.push_back(picture[i]);
    }
  }
  auto count = [&](char c) { return std::count(symbols.begin(), symbols.end(), c); };
  CompiledPicture out;
  std::vector<uint8_t> codes;
  bool has_nine = count('9') > 0;
  // The marker comes before the position codes and fills no position itself, so it adds nothing to
  // the length or the digit count.
  if (!has_nine && count('*') > 0) codes.push_back(Code(EditKind::kCheckProtectZero, 1));
  if (!has_nine && count('*') == 0) codes.push_back(Code(EditKind::kBlankWhenZero, 1));
  bool string_started = false;
  bool after_point = false;
  for (size_t i = 0; i < symbols.size();) {
    char c = symbols[i];
    size_t run = 1;
    while (i + run < symbols.size() && symbols[i + run] == c) ++run;
    // The whole picture is counted, not just this run: in $$,$$9.99 both runs belong to one
    // floating string. A single $, + or - is a fixed symbol.
    bool floating = (c == '$' || c == '+' || c == '-') && count(c) >= 2;
    EditKind kind;
    int digits_per_position = 0;
    int digits_first = 0;
    switch (c) {
      case '9':
        kind = EditKind::kDigit;
        digits_per_position = 1;
        break;
      case 'Z':
        kind = EditKind::kZeroSuppress;
        digits_per_position = 1;
        break;
      case '*':
        kind = EditKind::kCheckProtect;
        digits_per_position = 1;
        break;
      case '$':
        kind = floating ? EditKind::kFloatingCurrency : EditKind::kFixedCurrency;
        break;
      case '+':
        kind = floating ? EditKind::kFloatingPlus : EditKind::kFixedPlus;
        break;
      case '-':
        kind = floating ? EditKind::kFloatingMinus : EditKind::kFixedMinus;
        break;
      case '.':
        kind = EditKind::kDecimalPoint;
        after_point = true;
        break;
      case ',':
        kind = EditKind::kComma;
        break;
      case 'B':
        kind = EditKind::kSpace;
        break;
      case '/':
        kind = EditKind::kSlash;
        break;
      case '0':
        kind = EditKind::kZero;
        break;
      case 'c':
        kind = EditKind::kCredit;
        break;
      default:
        kind = EditKind::kDebit;
        break;
    }
    bool starts = c == 'Z' || c == '*' || floating;
    // The first floating position has room for just the symbol. $$$9 thus has 3 - 1 + 1 = 3 digits
    // in four characters. This has to be worked out before the loop below sets string_started, or
    // the first run would count one digit too many.
    if (floating) {
      digits_per_position = 1;
      digits_first = string_started ? 0 : -1;  // the first floating symbol is no digit
    }
    int digits = static_cast<int>(run) * digits_per_position + digits_first;
    out.digits += digits;
    if (after_point) out.scale -= digits;
    // Runs longer than one code can hold are split, so 31 nines become codes for 8, 8, 8 and 7
    // positions.
    for (size_t left = run; left > 0;) {
      int n = static_cast<int>(std::min<size_t>(left, 8));
      EditKind this_kind = kind;
      // Just the first code of the string names its kind. Ten Zs give a kZeroSuppress code for
      // eight positions, then a kSuppressContinue code for two.
      if (starts && string_started) this_kind = EditKind::kSuppressContinue;
      // These kinds are emitted one position to a code, even when the symbol is repeated.
      if (kind == EditKind::kCredit || kind == EditKind::kDebit || kind == EditKind::kFixedPlus ||
          kind == EditKind::kFixedMinus || kind == EditKind::kFixedCurrency || kind == EditKind::kDecimalPoint) {
        n = 1;
      }
      codes.push_back(Code(this_kind, n));
      if (starts) string_started = true;
      left -= static_cast<size_t>(n);
    }
    out.length += static_cast<uint32_t>(run * ((c == 'c' || c == 'd') ? 2 : 1));
    i += run;
  }
  codes.push_back(Code(EditKind::kEnd, 1));
  // The length word goes in front with its high byte first. It can be written only now, because
  // the length is known after the last run.
  out.bytes = {static_cast<uint8_t>(out.length >> 8), static_cast<uint8_t>(out.length)};
  out.bytes.insert(out.bytes.end(), codes.begin(), codes.end());
  return out;
}

struct EditRow {
  const char* picture;
  const char* value;
  const char* text;
};

// The included rows are aggregate initializers in the order picture, value, text. They serve two
// tests, one editing and one reading the text back.
const EditRow kEditRows[] = {
#include "tests/engine/numeric/edit_table.inc"
};

class EditTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = TheNumericState(); }
  void TearDown() override { TheNumericState() = saved_; }

  std::string Edit(const CompiledPicture& picture, const NumericAccumulator& value) {
    // The ? fill makes positions that the edit leaves unwritten visible in the comparison.
    std::string text(picture.length, '?');
    Dope dope = Describe(picture, text);
    EXPECT_EQ(StoreNumeric(value, dope), NumericFault::kNone);
    return text;
  }
  // Takes text by reference because the dope keeps a pointer to its characters. Both the string
  // and the compiled picture must outlive the dope, and the string must not be reallocated.
  Dope Describe(const CompiledPicture& picture, std::string& text) {
    Dope dope = MakeDope(DataType::kNumericEdited, reinterpret_cast<uint8_t*>(text.data()),
                         static_cast<uint32_t>(text.size()), picture.digits, picture.scale);
    dope.picture.picture = picture.bytes.data();
    return dope;
  }

  NumericProgramState saved_;
};

TEST_F(EditTest, EditedItemsMatchStandardCobol) {
  for (const EditRow& row : kEditRows) {
    SCOPED_TRACE(std::string(row.picture) + " with " + row.value);
    CompiledPicture picture = Compile(row.picture);
    ASSERT_EQ(ValidateEditPicture(picture.bytes.data(), picture.bytes.size(), picture.length, picture.digits),
              NumericFault::kNone);
    EXPECT_EQ(Edit(picture, Parse(row.value)), row.text);
  }
}

TEST_F(EditTest, DeEditingRecoversTheStoredValue) {
  for (const EditRow& row : kEditRows) {
    SCOPED_TRACE(std::string(row.picture) + " holding '" + row.text + "'");
    CompiledPicture picture = Compile(row.picture);
    std::string text = row.text;
    Dope dope = Describe(picture, text);
    NumericAccumulator loaded;
    ASSERT_EQ(LoadNumeric(loaded, dope), NumericFault::kNone);
    // The value the item holds: the digits at its scale, signed when the picture has a sign.
    std::string digits(static_cast<size_t>(picture.digits), '0');
    NumericAccumulator value = Parse(row.value);
    // Editing may have cut the value, so the expectation goes through the same cut: 1234.5678 in
    // ZZ9.99 leaves the digits 23456 at scale -2, or 234.56. NumToDigits writes no sign, so the
    // sign is put back below if the picture can show one.
    NumToDigits(value, picture.digits, picture.scale, digits.data());
    NumericAccumulator expected;
    NumFromDigits(expected, picture.digits, picture.scale, reinterpret_cast<const uint8_t*>(digits.data()));
    std::string p = row.picture;
    bool signed_picture = p.find_first_of("+-") != std::string::npos || p.find("CR") != std::string::npos ||
                          p.find("DB") != std::string::npos;
    if (signed_picture && NumIsNegative(value)) NumNegate(expected);
    EXPECT_EQ(NumCompare(loaded, expected), kNumEqual) << Format(loaded) << " " << Format(expected);
  }
}

// -0.4 in 999CR shows no CR, because the digits that reach the item are all zero and zero is
// edited as positive. With no 9 in the picture, zero blanks a Z item entirely, while ** keeps its
// asterisks and the point.
TEST_F(EditTest, PartExamples) {
  struct Case {
    const char* picture;
    const char* value;
    const char* text;
  } cases[] = {
      {"ZZ9.99", "1.5", "  1.50"}, {"ZZ9.99", "0", "  0.00"}, {"$$$9", "5", "  $5"},   {"$$$9", "123", "$123"},
      {"***9", "0", "***0"},       {"999CR", "-5", "005CR"},  {"999CR", "5", "005  "}, {"999CR", "-0.4", "000  "},
      {"ZZZZ", "0", "    "},       {"**.**", "0", "**.**"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Edit(Compile(c.picture), Parse(c.value)), c.text) << c.picture << " " << c.value;
  }
}

TEST_F(EditTest, ProgramEditCharactersAreUsed) {
  // The picture's decimal point now prints as a comma, its comma as a full stop, and its currency
  // symbol as E; # serves the third symbol. The picture codes themselves do not change.
  TheNumericState().edit = EditCharacters{',', '.', '#', 'E'};
  EXPECT_EQ(Edit(Compile("$$,$$9.99"), Parse("1234.5")), "E1.234,50");
  // Built by hand because Compile has no picture symbol for the third fixed or floating kind.
  CompiledPicture third;
  third.bytes = {0, 3, Code(EditKind::kFixedThird, 1), Code(EditKind::kDigit, 2), Code(EditKind::kEnd, 1)};
  third.length = 3;
  third.digits = 2;
  EXPECT_EQ(Edit(third, Parse("42")), "#42");
  CompiledPicture floating;
  floating.bytes = {0, 4, Code(EditKind::kFloatingThird, 3), Code(EditKind::kDigit, 1), Code(EditKind::kEnd, 1)};
  floating.length = 4;
  // Three floating positions give two digits, since the first holds the symbol alone, and the 9
  // adds one more.
  floating.digits = 3;
  EXPECT_EQ(Edit(floating, Parse("7")), "  #7");
}

TEST_F(EditTest, DeEditWalksSignsPointsAndInsertedZeros) {
  struct Case {
    const char* picture;
    const char* text;
    int count;
    const char* digits;
    int exponent;
    int sign;
  } cases[] = {
      {"Z,ZZ9.99-", "1,234.50-", 6, "123450", -2, -1},
      {"ZZZ9.99CR", "  12.00CR", 4, "1200", -2, -1},
      {"99.99DB", "12.34  ", 4, "1234", -2, 0},
      {"+ZZZ9", "+  12", 2, "12", 0, 0},
      {"9990", "1230", 3, "123", 1, 0},  // the inserted zero is no digit; scale from the item
      {"ZZZZ", "    ", 0, "", 0, 0},
      {"ZZ9.99", "  1 50", 3, "150", 0, 0},  // a point in the picture but not in the text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CompiledPicture picture = Compile(c.picture);
    std::string text = c.text;
    Dope dope = Describe(picture, text);
    // Compile derives a scale only from digits after a point, so it gives 0 here. Setting 1 by
    // hand shows that, with no point in the picture, the exponent comes from the item: 123 x 10^1.
    if (std::string(c.picture) == "9990") dope.scale = 1;
    DeEditResult result;
    ASSERT_EQ(DeEditNumeric(dope, result), NumericFault::kNone);
    EXPECT_TRUE(result.complete);
    // The text is taken by its count, so no terminator in result.digits is relied on.
    EXPECT_EQ(std::string(result.digits, static_cast<size_t>(result.count)), c.digits);
    EXPECT_EQ(result.exponent, c.exponent);
    EXPECT_EQ(result.sign, c.sign);
  }
}

TEST_F(EditTest, EmptyEditedFlagAndLossyDeEdit) {
  CompiledPicture picture = Compile("ZZZZ");
  std::string text = "    ";
  Dope dope = Describe(picture, text);
  NumericAccumulator a;
  ASSERT_EQ(LoadNumeric(a, dope), NumericFault::kNone);
  EXPECT_TRUE(TheNumericState().empty_edited);
  // The new text has the same four characters in length, so the dope made above still describes
  // it. The second load must clear the flag that the blank item set.
  text = "  12";
  ASSERT_EQ(LoadNumeric(a, dope), NumericFault::kNone);
  EXPECT_FALSE(TheNumericState().empty_edited);
  EXPECT_EQ(Format(a), "12");

  // 31 integer digits: the first is dropped and the load gives the error value.
  CompiledPicture wide = Compile("9(31)");
  std::string digits(31, '1');
  Dope wide_dope = Describe(wide, digits);
  // The loss of the leading digit is not a fault: the load returns kNone, and the failure shows in
  // NumIsValid alone.
  ASSERT_EQ(LoadNumeric(a, wide_dope), NumericFault::kNone);
  EXPECT_FALSE(NumIsValid(a));
}

// ZZ9.99 has six characters and five digit positions, so a length of 7 or a digit count of 4 must
// each be refused. The unknown kind is written as 25 << 3 because Code takes an EditKind. A single
// byte cannot even hold the length word.
TEST_F(EditTest, ValidationRejectsPicturesThatDoNotFitTheItem) {
  CompiledPicture good = Compile("ZZ9.99");
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t length;
    int digits;
  } cases[] = {
      {"length word differs from the item", good.bytes, 7, good.digits},
      {"positions exceed the length word", {0, 2, Code(EditKind::kDigit, 3), Code(EditKind::kEnd, 1)}, 2, 3},
      {"more digit positions than digits", good.bytes, 6, 4},
      {"unknown kind", {0, 1, static_cast<uint8_t>(25 << 3), Code(EditKind::kEnd, 1)}, 1, 0},
      {"no end code", {0, 2, Code(EditKind::kDigit, 2)}, 2, 2},
      {"too short", {0}, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValidateEditPicture(c.bytes.data(), c.bytes.size(), c.length, c.digits), NumericFault::kBadPicture)
        << c.what;
  }
  // The same picture passes with its true length and digits, which shows that the rejections above
  // come from the altered values.
  EXPECT_EQ(ValidateEditPicture(good.bytes.data(), good.bytes.size(), 6, good.digits), NumericFault::kNone);
}

TEST_F(EditTest, EditingNeverWritesBeyondTheItem) {
  // The picture asks for five positions; the item has three.
  std::vector<uint8_t> picture = {0, 5, Code(EditKind::kDigit, 5), Code(EditKind::kEnd, 1)};
  std::string text = "abcdefgh";
  // The dope covers three bytes of an eight-byte string, so a write past the item would land in
  // characters that can still be checked. The first three are left unchecked, as they may have
  // been written before the fault was found.
  Dope dope = MakeDope(DataType::kNumericEdited, reinterpret_cast<uint8_t*>(text.data()), 3, 5, 0);
  dope.picture.picture = picture.data();
  EXPECT_EQ(StoreNumeric(Parse("12345"), dope), NumericFault::kBadPicture);
  EXPECT_EQ(text.substr(3), "defgh");
  // An unknown kind in the codes is a fault, not a crash.
  std::vector<uint8_t> unknown = {0, 1, static_cast<uint8_t>(22 << 3), Code(EditKind::kEnd, 1)};
  dope.picture.picture = unknown.data();
  EXPECT_EQ(StoreNumeric(Parse("1"), dope), NumericFault::kBadPicture);
}

}  // namespace
}  // namespace zep::engine
