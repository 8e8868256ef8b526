// Symbol tables of both formats, written by kvasm, read through the record cache: name lookup,
// qualification, subscripts, reference modification and suffixes; the address form, display
// and modify of each display type, and aliases. Expected values are worked from the layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devtools/asm/assembler.h"
#include "engine/base/byte_order.h"
#include "engine/debugger/debug_items.h"
#include "engine/debugger/debug_symbols.h"
#include "tests/support/symbol_table.h"

namespace zep::engine {
namespace {

namespace m = dbg_message;

using FakeView = testing::SymbolTableView;
using testing::HeaderRecord;

// Assembles a small program with a symbol table, then parses, displays and modifies its items by
// name and by address. Parse leaves its result in the context's current item; Display and Modify
// parse first and then act on that item, and the bytes stored in the view are compared directly.
// The main fixture runs every test once for each symbol directive, with the same expected values,
// so the results may not depend on the table's format. A second fixture feeds in tables that are
// absent, too new or damaged. The last tests cover type names and name packing alone.
std::string Fixture(const std::string& symbols) { return testing::SymbolTableProgram(symbols); }

// Display callback: the void pointer carries the caller's vector, and each line is copied since
// the view may not outlive the call.
bool Collect(void* lines, std::string_view line) {
  static_cast<std::vector<std::string>*>(lines)->emplace_back(line);
  return true;
}

class DebugItemsTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const std::vector<uint8_t> bytes = kvasm::Assemble(Fixture(GetParam()));
    view_.file.assign(bytes.begin(), bytes.end());
    // The context keeps working on view_, which is declared before ctx_ and so is destroyed after
    // it.
    ctx_ = std::make_unique<DbgItemContext>(&view_);
  }
  // Parses a D item; the message on failure.
  int Parse(const std::string& text, DbgItemForm form = DbgItemForm::kDisplay) {
    // The text and scanner are members because Modify goes on reading after Parse has returned,
    // from the place where the parse stopped.
    text_ = text;
    scanner_ = DbgScanner{text_, 0};
    bool symbolic = false;
    const DbgParseResult r = DbgParseItem(*ctx_, scanner_, form, &symbolic);
    return r == DbgParseResult::kItem ? 0 : ctx_->message;
  }
  std::vector<std::string> Display(const std::string& text) {
    std::vector<std::string> lines;
    EXPECT_EQ(Parse(text), 0) << text;
    EXPECT_TRUE(DbgDisplayItem(*ctx_, Collect, &lines));
    return lines;
  }
  // The first failure wins: a parse error returns its message and nothing is stored. Otherwise the
  // value after the item is read from scanner_, as 1234 in "BIN,1234".
  int Modify(const std::string& text) {
    if (int e = Parse(text, DbgItemForm::kModify); e != 0) return e;
    return DbgModifyItem(*ctx_, scanner_) ? 0 : ctx_->message;
  }
  std::string Data(size_t at, size_t n) { return std::string(view_.data.begin() + at, view_.data.begin() + at + n); }

  FakeView view_;
  std::unique_ptr<DbgItemContext> ctx_;
  std::string text_;
  DbgScanner scanner_;
};

TEST_P(DebugItemsTest, NamesResolveToTheirAddressLengthAndType) {
  struct Case {
    const char* text;
    int message;
    uint32_t offset, length;
    uint8_t type;
  };
  // Subscripts and positions count from 1. COUNTS(3) is 16 + (3 - 1) * 3 = 22. CELL(3 2) is 40 +
  // (3 - 1) * 4 + (2 - 1) * 2 = 50, with rows of 4 bytes and cells of 2. For the 12-byte
  // CUST-NAME, (3:4) starts at offset 2, (12:) leaves the last byte, and (3:11) fails because only
  // 10 bytes remain from position 3.
  const Case cases[] = {
      {"CUST-NAME OF REC-B", 0, 28, 12, kDbgAns},
      {"cust-name in rec-a", 0, 0, 12, kDbgAns},
      {"REC-A", 0, 0, 28, kDbgGrp},
      {"AMOUNT", 0, 12, 4, kDbgNps},
      {"COUNTS(3)", 0, 16 + 2 * 3, 3, kDbgNsu},
      {"CELL(2,1)", 0, 40 + 4, 2, kDbgAns},  // ROW 2 (outermost first), CELL 1
      {"CELL (3 2)", 0, 40 + 8 + 2, 2, kDbgAns},
      {"CUST-NAME OF REC-A(3:4)", 0, 2, 4, kDbgAns},
      {"CUST-NAME OF REC-A(12:)", 0, 11, 1, kDbgAns},
      {"AMOUNT(2:2)", 0, 13, 2, kDbgAns},  // a numeric item without a type becomes alphanumeric
      {"AMOUNT,ANS", 0, 12, 4, kDbgAns},
      {"P1", 0, 52, 24, kDbgPtr},
      {"NUMT", 0, 76, 4, kDbgNts},
      {"BIN", 0, 80, 2, kDbgNbu},
      {"IX1", 0, 0, 4, kDbgIxn},
      {"PARM-B", 0, 0, 3, kDbgAns},
      {"CUST-NAME", m::kQualificationAmbiguous, 0, 0, 0},
      {"CUST-NAME OF TBL", m::kQualifierUndefined, 0, 0, 0},
      {"CUST-NAME OF NOSUCH", m::kNameUndefined, 0, 0, 0},
      {"NOSUCH", m::kNameUndefined, 0, 0, 0},
      {"CUST-NAME XX REC-A", m::kInOrOfExpected, 0, 0, 0},
      {"CUST-NAME OF", m::kIdentifierExpected, 0, 0, 0},
      {"COUNTS", m::kLeftParenthesisExpected, 0, 0, 0},
      {"COUNTS(0)", m::kNonzeroIntegerExpected, 0, 0, 0},
      {"COUNTS(5)", m::kSubscriptTooBig, 0, 0, 0},
      {"COUNTS(1,1)", m::kRightParenthesisExpected, 0, 0, 0},
      {"CELL(2)", m::kIncorrectSubscriptCount, 0, 0, 0},
      {"CUST-NAME OF REC-A(13:)", m::kOffsetTooBig, 0, 0, 0},
      {"CUST-NAME OF REC-A(3:11)", m::kLengthTooBig, 0, 0, 0},
      {"CUST-NAME OF REC-A(3 4)", m::kColonExpected, 0, 0, 0},
      {"IX1,ANS", m::kIndexNameInconsistency, 0, 0, 0},
      {"AMOUNT,IXN", m::kIndexNameInconsistency, 0, 0, 0},
      {"P1,ANS", m::kPointerInconsistency, 0, 0, 0},
      {"AMOUNT,*", m::kPointerInconsistency, 0, 0, 0},
      {"AMOUNT,PTR", m::kPointerInconsistency, 0, 0, 0},
      {"IX1,&", m::kIndexNameInconsistency, 0, 0, 0},
      {"P1,*", m::kPointerAccessViolation, 0, 0, 0},  // a pointer of blanks names nothing
      {"AMOUNT X", m::kInOrOfExpected, 0, 0, 0},
      {"AMOUNT )", m::kExtraneousCharacters, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Parse(c.text), c.message) << c.text;
    // A refused row has zeros in its other columns, which are not expectations.
    if (c.message != 0) continue;
    const DbgItem& item = ctx_->current;
    EXPECT_EQ(item.offset, c.offset) << c.text;
    EXPECT_EQ(item.length, c.length) << c.text;
    EXPECT_EQ(item.displayType, c.type) << c.text;
  }
  ASSERT_EQ(Parse("AMOUNT"), 0);
  // Four packed bytes hold seven digits and a sign; scale -2 puts two of the digits after the
  // point.
  EXPECT_EQ(ctx_->current.digits, 7);
  EXPECT_EQ(ctx_->current.scale, -2);
  ASSERT_EQ(Parse("PARM-B"), 0);
  // The offset 0 of PARM-B counts from the first parameter, not from the data area where CUST-NAME
  // also has offset 0.
  EXPECT_EQ(ctx_->current.baseKind, 'U');
  EXPECT_EQ(ctx_->current.baseNumber, 1);
  EXPECT_EQ(ctx_->current.address, view_.parameter.data());
}

TEST_P(DebugItemsTest, ContainedProgramSeesItsOwnNamesAndGlobalsOnly) {
  // Makes INNER the current program. The plain CUST-NAME, ambiguous in the outer program, now
  // finds INNER's own item of 4 bytes instead of the 12-byte ones.
  view_.programs = {HeaderRecord(view_.file, "INNER"), 0};
  ASSERT_NE(view_.programs[0], 0u);
  ASSERT_EQ(Parse("CUST-NAME"), 0);
  EXPECT_EQ(ctx_->current.length, 4u);
  ASSERT_EQ(Parse("GLOB"), 0);
  // GLOB lies in the outer program's data, right after BIN at 80 and 81; NOTG, which is not
  // visible here, is answered as undefined.
  EXPECT_EQ(ctx_->current.offset, 82u);
  EXPECT_EQ(Parse("NOTG"), m::kNameUndefined);
}

TEST_P(DebugItemsTest, MoreQualifiersThanTheLimitAnswerQualifierUndefined) {
  std::string text = "CUST-NAME";
  for (int i = 0; i < 60; ++i) text += " OF REC-A";
  EXPECT_EQ(Parse(text), m::kQualifierUndefined);
}

TEST_P(DebugItemsTest, DisplayShowsEachTypeAsTheRulesSay) {
  std::memcpy(view_.data.data(), "ALICE       ", 12);
  // The low half of the last byte is the sign, and D means negative.
  const uint8_t amount[] = {0x12, 0x34, 0x56, 0x7D};  // -12345.67
  std::memcpy(view_.data.data() + 12, amount, 4);
  // The sign is a character of its own at the end; the display puts it in front and drops the
  // leading zero.
  std::memcpy(view_.data.data() + 76, "012-", 4);
  view_.data[80] = 0x04;
  view_.data[81] = 0xD2;
  // The index holds a byte displacement, little-endian, whereas BIN above is big-endian. With
  // elements of 10 bytes, 20 stands for occurrence 3.
  StoreLe32(view_.index.data(), 20);
  EXPECT_EQ(Display("0,4"), std::vector<std::string>{"0 HEX  41 4c 49 43 "});
  EXPECT_EQ(Display("0,12,ANS"), std::vector<std::string>{"0 ANS  ALICE       "});
  EXPECT_EQ(Display("AMOUNT"), std::vector<std::string>{"12 NPS  -12345.67"});
  EXPECT_EQ(Display("NUMT"), std::vector<std::string>{"76 NTS  -12"});
  EXPECT_EQ(Display("BIN"), std::vector<std::string>{"80 NBU  1234"});
  // A type named after the item takes the digits of that type and length, by name as by
  // address: the four bytes "012-" as a binary number are 0x3031322D.
  EXPECT_EQ(Display("NUMT,NBU"), std::vector<std::string>{"76 NBU  808530477"});
  EXPECT_EQ(Display("76,4,NBU"), std::vector<std::string>{"76 NBU  808530477"});
  EXPECT_EQ(Display("BIN,NBS"), std::vector<std::string>{"80 NBS  1234"});
  EXPECT_EQ(Display("IX1"), std::vector<std::string>{"0 IXN  00003"});  // 20 / 10 + 1
  // 25 is no multiple of 10, so it names no occurrence. The display still succeeds and shows the
  // error in place of the value.
  StoreLe32(view_.index.data(), 25);
  const std::vector<std::string> bad = Display("IX1");
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0], "0 IXN  Index Error");
  // A constant has no offset in the data area, so the word takes its place; a parameter item below
  // shows its area before the offset.
  EXPECT_EQ(Display("GREETING"), std::vector<std::string>{"(constant) ANS  HELLO"});
  EXPECT_EQ(Display("PARM-B"), std::vector<std::string>{"U1:0 ANS  PPP"});
  // A pointer of blanks shows as zeros and stays blanks.
  EXPECT_EQ(Display("P1"), std::vector<std::string>{"52 PTR  0000000000000000 0000000000000000 0000000000000000"});
  EXPECT_EQ(Data(52, 24), std::string(24, ' '));
  // HEX longer than a line goes on with the offset advanced: 79 columns less "0 HEX  " (7)
  // leave 72, a third of which is 24 bytes a line.
  const std::vector<std::string> lines = Display("0,30");
  ASSERT_EQ(lines.size(), 2u);
  // The second line starts at offset 24 with the first digit of a blank, 0x20; it holds the 6
  // bytes left of 30.
  EXPECT_EQ(lines[1].substr(0, 9), "24 HEX  2");
}

TEST_P(DebugItemsTest, AddressFormIsCheckedAgainstItsArea) {
  EXPECT_EQ(Parse("0,200"), m::kAddressTooBig);
  EXPECT_EQ(Parse("U3:0,4"), m::kNoSuchParameter);
  // Eight bytes fit parameter 1 from offset 0, but not from offset 4, where they would end at 12.
  EXPECT_EQ(Parse("U1:0,8"), 0);
  EXPECT_EQ(Parse("U1:4,8"), m::kAddressTooBig);
  EXPECT_EQ(Parse("2,4,IXN"), m::kDwordAlignment);
  // A pointer item is 24 bytes, so 23 is refused, as are a length of 0 and a 17-byte binary
  // number.
  EXPECT_EQ(Parse("0,23,PTR"), m::kCommandError);
  EXPECT_EQ(Parse("0,0"), m::kCommandError);
  EXPECT_EQ(Parse("0,17,NBS"), m::kCommandError);
  EXPECT_EQ(Parse("X1:0,4"), m::kNoSuchExternal);
  ASSERT_EQ(Parse("4+3*10,2"), 0);  // 4 + (3 - 1) * 10
  EXPECT_EQ(ctx_->current.offset, 24u);
  ASSERT_EQ(Parse("0,4,NBSN"), 0);
  EXPECT_EQ(ctx_->current.displayType, kDbgNbsn);
  // Four binary bytes need 10 digits, as in 4294967295.
  EXPECT_EQ(ctx_->current.digits, 10);
}

TEST_P(DebugItemsTest, ModifyStoresByType) {
  EXPECT_EQ(Modify("0,2,HEX,41"), 0);
  // One byte was given for two: the rest is filled with zero, while the text item below is filled
  // with blanks.
  EXPECT_EQ(Data(0, 2), std::string("A\0", 2));
  EXPECT_EQ(Modify("0,2,HEX,4"), m::kCommandError);  // a lone digit
  EXPECT_EQ(Modify("CUST-NAME OF REC-B,BOB"), 0);
  EXPECT_EQ(Data(28, 12), "BOB         ");
  EXPECT_EQ(Modify("NUMT,-12"), 0);
  EXPECT_EQ(Data(76, 4), "012-");
  EXPECT_EQ(Modify("BIN,1234"), 0);
  EXPECT_EQ(Data(80, 2), "\x04\xD2");
  EXPECT_EQ(Modify("AMOUNT,1234567"), 0);  // an integer in the digit positions: 12345.67
  // 7C ends the number: digit 7, then the positive sign C.
  EXPECT_EQ(Data(12, 4), "\x12\x34\x56\x7C");
  EXPECT_EQ(Modify("BIN,X"), m::kCommandError);
  // A value that does not fit the item is refused and leaves it unchanged: PIC 9(4) holds up
  // to 9999, two unsigned binary bytes named as such up to 65535.
  struct Fit {
    const char* command;
    int message;
    const char* bytes;
  };
  // The rows run in order, and a refused row expects the bytes left by the one before it: 04 D2 is
  // the 1234 stored above, 27 0F is 9999.
  const Fit fits[] = {
      {"BIN,99999", m::kCommandError, "\x04\xD2"},
      {"BIN,9999", 0, "\x27\x0F"},
      {"80,2,NBU,65536", m::kCommandError, "\x27\x0F"},
      {"80,2,NBU,65535", 0, "\xFF\xFF"},
  };
  for (const Fit& f : fits) {
    EXPECT_EQ(Modify(f.command), f.message) << f.command;
    EXPECT_EQ(Data(80, 2), std::string(f.bytes, 2)) << f.command;
  }
  // The table left FF FF in BIN; the display through the pointer below expects 04 D2 again.
  EXPECT_EQ(Modify("BIN,1234"), 0);
  EXPECT_EQ(Modify("IX1,3"), 0);
  // An occurrence number goes in and a displacement is stored, the reverse of the display of IX1.
  EXPECT_EQ(LoadLe32(view_.index.data()), 20u);  // (3 - 1) * 10
  EXPECT_EQ(Modify("GREETING,X"), m::kRefersToConstant);
  EXPECT_EQ(Modify("P1,=&BIN"), 0);
  const uint64_t expected = reinterpret_cast<uintptr_t>(view_.data.data() + 80);
  const auto* p = reinterpret_cast<const uint8_t*>(view_.data.data() + 52);
  // The first 8 bytes of the pointer hold the address, big-endian; its last 4 hold the length of
  // the item, 2 for BIN. That length is why the display through P1 shows two bytes.
  EXPECT_EQ((uint64_t{LoadBe32(p)} << 32) | LoadBe32(p + 4), expected);
  EXPECT_EQ(LoadBe32(p + 20), 2u);
  // Through the pointer: the pointed-to bytes.
  EXPECT_EQ(Display("P1,*"), std::vector<std::string>{"0 *HEX  04 d2 "});
  // Without =& the value is not taken as a name.
  EXPECT_EQ(Modify("P1,BIN"), m::kCommandError);  // hexadecimal B, then a lone digit
}

TEST_P(DebugItemsTest, AliasesKeepAnItemDescription) {
  // An alias after an item stores its description; an alias alone recalls it, so offset 28 comes
  // back without naming REC-B.
  EXPECT_EQ(Parse("CUST-NAME OF REC-B #CUS"), 0);
  EXPECT_EQ(Parse("#CUSTOMER"), 0);  // the key is the first three characters
  EXPECT_EQ(ctx_->current.offset, 28u);
  EXPECT_EQ(Parse("#ABC"), m::kQualifierUndefined);
  // Using the key again replaces the earlier description: #CUS now gives AMOUNT at offset 12.
  EXPECT_EQ(Parse("AMOUNT #CUS"), 0);
  EXPECT_EQ(Parse("#CUS"), 0);
  EXPECT_EQ(ctx_->current.offset, 12u);
}

TEST_P(DebugItemsTest, CacheKeepsEightRecordsAndReloadsOnlyOnAProgramChange) {
  ASSERT_EQ(Parse("AMOUNT"), 0);
  const uint32_t reads = view_.reads;
  ASSERT_EQ(Parse("AMOUNT"), 0);
  // The view counts its reads, so an equal count means the second lookup of the same name was
  // served without touching the file.
  EXPECT_EQ(view_.reads, reads);  // every record still cached
  for (unsigned s = 0; s < kSymbolCacheSlots; ++s) EXPECT_LT(ctx_->symbols->SlotRecord(s), 1000);
}

INSTANTIATE_TEST_SUITE_P(Formats, DebugItemsTest, ::testing::Values(".symbols A", ".symbols B", ".symbols A WIDE"));

class SymbolTableRefusals : public ::testing::Test {
 protected:
  int Parse(const std::string& source, const std::string& text) {
    const std::vector<uint8_t> bytes = kvasm::Assemble(source);
    view_.file.assign(bytes.begin(), bytes.end());
    // A new context for every call, so that no record cached from an earlier file can answer for
    // this one.
    DbgItemContext ctx(&view_);
    std::string t = text;
    DbgScanner s{t, 0};
    bool symbolic = false;
    return DbgParseItem(ctx, s, DbgItemForm::kDisplay, &symbolic) == DbgParseResult::kItem ? 0 : ctx.message;
  }
  FakeView view_;
};

TEST_F(SymbolTableRefusals, WithoutSymbolsOrWithALaterVersion) {
  EXPECT_EQ(Parse(Fixture(""), "AMOUNT"), m::kNoYOption);
  // An address needs no names, so a program without symbols still gives 4 packed bytes at offset
  // 12.
  EXPECT_EQ(Parse(Fixture(""), "12,4,NPS"), 0);  // the address form still works
  EXPECT_EQ(Parse(Fixture(".symbols B VERSION 3"), "AMOUNT"), m::kSymbolVersion);
}

TEST_F(SymbolTableRefusals, DamagedTablesFailWithoutACrash) {
  const std::vector<uint8_t> good = kvasm::Assemble(Fixture(".symbols A"));
  // Bytes 82 to 85 hold the table's record number, big-endian; records are 256 bytes, so the table
  // starts at that number times 256.
  const uint32_t table = LoadBe32(good.data() + 82);
  // Cut the file inside the table, and point the table's positions far outside the file.
  for (int variant = 0; variant < 3; ++variant) {
    // Each variant starts from an undamaged copy, otherwise the damage would add up.
    view_.file.assign(good.begin(), good.end());
    // Keeps the table's first record and drops everything after it. The 64-bit product avoids
    // wrapping for large record numbers.
    if (variant == 0) view_.file.resize(uint64_t{table} * 256 + 256);
    if (variant == 1) StoreBe32(view_.file.data() + uint64_t{table} * 256 + 8, 0x7FFFFFFF);
    if (variant == 2) StoreBe32(view_.file.data() + 82, 0xFFFFFFF0);
    DbgItemContext ctx(&view_);
    std::string t = "CUST-NAME OF REC-B";
    DbgScanner s{t, 0};
    bool symbolic = false;
    bool failed = false;
    try {
      // Either outcome counts as a refusal: a result other than an item, or DbgInternalFailure.
      // Any other exception fails the test.
      failed = DbgParseItem(ctx, s, DbgItemForm::kDisplay, &symbolic) != DbgParseResult::kItem;
    } catch (const DbgInternalFailure&) {
      failed = true;
    }
    EXPECT_TRUE(failed) << variant;
  }
}

TEST(DebugTypeNames, LongestNameWins) {
  struct Case {
    const char* text;
    int type;
  } cases[] = {{"ABSE", kDbgAbse}, {"ABS", kDbgAbs},      {"ANSE", kDbgAnse}, {"NBSN", kDbgNbsn},
               {"nbs", kDbgNbs},   {"N B U N", kDbgNbun}, {"PTR", kDbgPtr},   {"XYZ", -1}};
  // ABSE must not stop at ABS, nor NBSN at NBS. Case and blanks between the letters do not matter,
  // and an unknown name gives -1.
  for (const Case& c : cases) {
    std::string t = c.text;
    DbgScanner s{t, 0};
    EXPECT_EQ(DbgScanTypeName(s), c.type) << c.text;
  }
  EXPECT_STREQ(DbgTypeName(23), "ERROR");
}

TEST(DebugSquash, PacksThreeCharactersToAWord) {
  EXPECT_EQ(SquashName("IN"), std::vector<uint16_t>{kSquashedIn});
  EXPECT_EQ(SquashName("OF"), std::vector<uint16_t>{kSquashedOf});
  // Three characters make one base-40 number: A is 1, the hyphen 38 and the digit one 28, giving
  // 3148. The dollar sign, 37, starts a second word whose two missing characters count as 0,
  // giving 59200. The largest word, 63999, still fits 16 bits.
  EXPECT_EQ(SquashName("A-1$"), (std::vector<uint16_t>{(1 * 40 + 38) * 40 + 28, 37 * 1600}));
}

}  // namespace
}  // namespace zep::engine
