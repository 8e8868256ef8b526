// Subscript, index, INSPECT, STRING, UNSTRING, extended and runtime value opcodes driven
// in-process: the edge cases the statement tables cannot show (errors end a program) and the
// registers between the steps.
#include <cstring>

#include "engine/base/os_services.h"
#include "engine/config/option_records.h"
#include "engine/interp/exec_context.h"
#include "engine/interp/opcodes_display.h"
#include "engine/interp/runtime_values.h"
#include "engine/interp/sort_procedures.h"
#include "tests/engine/interp/opcode_fixture.h"

namespace zep::engine {
namespace {

// Drives the table, string and extended opcodes over a 16-byte index area and a 128-byte perform
// area that the fixture owns. Programs are byte vectors passed to Run; S and R aim the sending and
// receiving operand at bytes of data_, and Result, A0 and Index read back what an opcode left.
// Registers keep their contents from one Run to the next, so a test can set or check state between
// steps.
class TextOpsTest : public OpcodeFixture {
 protected:
  void SetUp() override {
    OpcodeFixture::SetUp();
    OpcodeTables tables{normal_, debugging_, extended_};
    InstallTableOpcodes(tables);
    InstallStringOpcodes(tables);
    InstallExtendedOpcodes(tables);
    index_.assign(16, 0);
    Rsa& rsa = TheRsa();
    rsa.IndexArea = index_.data();
    rsa.IndexAreaEnd = index_.data() + index_.size();
    perform_.assign(128, 0);
    ExecContext& ctx = TheExecContext();
    // Table tests call SetUp again for a row without a TearDown between, so the perform areas are
    // saved on the first call alone. A later save would capture the fixture's own area, and
    // TearDown would then restore that.
    if (!savedSet_) {
      saved_ = ctx.residentPerform;
      savedCurrent_ = ctx.perform;
      savedSet_ = true;
    }
    ctx.residentPerform = PerformArea{perform_.data(), static_cast<uint32_t>(perform_.size()), nullptr, 0};
    ctx.perform = &ctx.residentPerform;
    SendingOperand() = OperandRegister{};
    ReceivingOperand() = OperandRegister{};
    SourceOperand() = OperandRegister{};
  }
  // The execution context outlives the fixture while residentPerform points into perform_, so the
  // saved areas go back here, before the vector is destroyed. A fixed clock or sort procedures set
  // by a test are dropped too.
  void TearDown() override {
    ExecContext& ctx = TheExecContext();
    ctx.residentPerform = saved_;
    ctx.perform = savedCurrent_;
    SetCurrentSortProcedures(nullptr);
    OsClearFixedClock();
    OpcodeFixture::TearDown();
  }

  // Index values are byte displacements from the start of the table, not occurrence numbers. They
  // are copied with memcpy because the offset need not be aligned.
  int32_t Index(uint32_t offset) const {
    int32_t v;
    std::memcpy(&v, index_.data() + offset, 4);
    return v;
  }
  void SetIndex(uint32_t offset, int32_t v) { std::memcpy(index_.data() + offset, &v, 4); }

  // Assigning a fresh register first clears the position, data type and digits that an earlier
  // step left.
  static void Alphanumeric(OperandRegister& r, uint8_t* address, uint32_t length) {
    r = OperandRegister{};
    r.address = address;
    r.length = length;
  }
  OperandRegister& S(uint32_t offset, uint32_t length) {
    Alphanumeric(SendingOperand(), data_.data() + offset, length);
    return SendingOperand();
  }
  OperandRegister& R(uint32_t offset, uint32_t length) {
    Alphanumeric(ReceivingOperand(), data_.data() + offset, length);
    return ReceivingOperand();
  }
  // An accumulator that does not convert to 32 unsigned bits, such as a negative one, fails the
  // test here.
  uint32_t A0() const {
    uint32_t v = 0;
    EXPECT_TRUE(NumToUInt32(TheAccumulators().a[0], v));
    return v;
  }
  void SetA0(int32_t v) { NumFromInt32(TheAccumulators().a[0], 0, v); }

  std::vector<uint8_t> index_;
  std::vector<uint8_t> perform_;
  PerformArea saved_;
  PerformArea* savedCurrent_ = nullptr;
  bool savedSet_ = false;
};

// ---- Subscripts and index names ----

TEST_F(TextOpsTest, SubscriptByItemAndSize) {
  struct Case {
    const char* value;
    // Opcode 13 takes the item number alone; opcode 16 takes a two-byte entry size before it, high
    // byte first. The prefix 217 supplies the upper 16 bits: 0, 1 followed by 0, 0 gives 0x10000.
    std::vector<uint8_t> code;
    int32_t offset;
  } cases[] = {
      {"3", {13, 1}, 2},                       // value - 1
      {"1", {16, 0, 7, 1}, 0},                 // (1 - 1) x 7
      {"0", {16, 0, 7, 1}, -7},                // a subscript of 0 goes below the table
      {"4", {16, 0, 7, 1}, 21},                //
      {"2", {217, 0, 1, 16, 0, 0, 1}, 65536},  // the high word makes a size of 65,536
  };
  for (const auto& c : cases) {
    // Offsets add up over subscripts, so a row must not start from the offset of the row before.
    SetUp();
    Put(0, c.value);
    Item(1, 0, 1, WorkCode::kNSU, 1);
    Run(c.code);
    EXPECT_EQ(static_cast<int32_t>(TheRsa().OffsetRegister), c.offset) << c.value;
    // The high word serves one subscript; left in place it would enlarge the next entry size.
    EXPECT_EQ(TheRsa().HighWordPrefix, 0u);
  }
}

TEST_F(TextOpsTest, SubscriptProductsBeyondThirtyTwoBitsAreErrors) {
  Put(0, "70000");
  Item(1, 0, 5, WorkCode::kNSU, 5);
  EXPECT_EQ(ErrorOf({16, 0xFF, 0xFF, 1}), "105");  // 69,999 x 65,535 does not fit
  Item(1, 0, 5, WorkCode::kNSU, 5);
  EXPECT_EQ(ErrorOf({217, 0x7F, 0xFF, 16, 0, 0, 1}), "105");
  // Sums that leave the signed range are errors too, not wrapped offsets.
  Put(0, "30000");
  Item(1, 0, 5, WorkCode::kNSU, 5);
  // 29,999 x 65,535 = 1,965,984,465 fits by itself. Added to 2,147,418,112 it gives 4,113,402,577,
  // which still fits 32 unsigned bits but not the signed range, so the check must be a signed one.
  TheRsa().OffsetRegister = 0x7FFF0000;
  EXPECT_EQ(ErrorOf({16, 0xFF, 0xFF, 1}), "105");
}

// The offset is (3 - 1) x 10 = 20. An accumulator can hold numbers that are no valid subscript, so
// 0, 65,536 and -1 raise 105 instead of producing an offset.
TEST_F(TextOpsTest, SubscriptFromA0) {
  SetA0(3);
  Run({165, 0, 10});
  EXPECT_EQ(TheRsa().OffsetRegister, 20u);
  for (int32_t bad : {0, 65536, -1}) {
    SetA0(bad);
    EXPECT_EQ(ErrorOf({165, 0, 10}), "105") << bad;
  }
}

TEST_F(TextOpsTest, OffsetRestoredForASecondOperand) {
  Put(8, "XY");
  Run({8, 0, 8, 195, 0, 0, 2});  // SendingOperand = data + 8
  EXPECT_EQ(TheRsa().OffsetRegister, 0u);
  // Opcode 90 brings back the offset 8 that the first operand used up, so the subscript is not
  // worked out a second time.
  Run({90, 194, 0, 0, 2});  // the ReceivingOperand reaches the same element
  EXPECT_EQ(ReceivingOperand().address, data_.data() + 8);
}

TEST_F(TextOpsTest, IndexNamesSetCompareAndConvert) {
  Run({8, 0, 12, 136, 0, 4});  // SET index at 4 TO occurrence 4 of 4-byte entries
  EXPECT_EQ(Index(4), 12);
  Run({8, 0, 8, 137, 0, 4});  // UP BY 2
  EXPECT_EQ(Index(4), 20);
  Run({8, 0, 4, 135, 0, 4});  // DOWN BY 1
  EXPECT_EQ(Index(4), 16);
  // Back to an occurrence number: 16 / 4 + 1 = 5. The entry size is a divisor here, which is why
  // size 0 ends with error 10 below.
  Run({97, 0, 4, 0, 4});
  EXPECT_EQ(A0(), 5u);
  SetA0(5);
  // Occurrence 5 of 4-byte entries and displacement 16 name the same entry, so the comparison
  // gives 4, equal.
  Run({41, 0, 4, 0, 4});
  EXPECT_EQ(Result(), 4);
  Run({97, 0, 0, 0, 9});  // an index of 0 is occurrence 1 whatever the size
  EXPECT_EQ(A0(), 1u);
  // Read as unsigned, -1 would be the larger value and give 2, greater, instead of 1, less.
  SetIndex(0, -1);
  Run({32, 0, 0, 0, 0});  // -1 against 0: signed
  EXPECT_EQ(Result(), 1);
  Run({34, 0, 4, 0, 0});
  EXPECT_EQ(Result(), 2);
  // An index takes four bytes, so one at offset 14 would end at 18 in an area of 16.
  EXPECT_EQ(ErrorOf({32, 0, 14, 0, 0}), "10");  // beyond the index area
  EXPECT_EQ(ErrorOf({97, 0, 4, 0, 0}), "10");   // size 0
}

// Numbers count from 1, so 0 is refused, and with no EXTERNAL items defined even 1 is too high.
TEST_F(TextOpsTest, ExternalIndexNumbersAreChecked) {
  EXPECT_EQ(ErrorOf({177, 10, 1}), "31");    // no EXTERNAL items
  EXPECT_EQ(ErrorOf({177, 13, 1}), "31");    // sub-code beyond 12
  EXPECT_EQ(ErrorOf({178, 0, 0, 0}), "31");  // number 0
}

// The opcode runs before each key comparison: it reads the last CompareResult, narrows the range
// and stores the middle occurrence as a displacement. The test sets CompareResult by hand, in
// place of the comparison a program makes between steps. Result 4 after a step means that no
// occurrence is left to test.
TEST_F(TextOpsTest, SearchAllSteps) {
  // Over one occurrence: the first step tests it, an unequal comparison ends the search.
  ASSERT_TRUE(ApplyRegisterTarget(32, 1, true));
  Run({145, 0, 0, 0, 6});
  EXPECT_EQ(TheRsa().SearchMid, 1u);
  EXPECT_EQ(Index(0), 0);
  EXPECT_NE(Result(), 4);
  TheRsa().CompareResult = 2;
  Run({145, 0, 0, 0, 6});
  EXPECT_EQ(Result(), 4);
  // Seven occurrences, the key in the 6th: 4 (less), 6 (equal).
  ApplyRegisterTarget(32, 7, true);
  Run({145, 0, 0, 0, 6});
  // The middle of 1 to 7 is 4, at displacement (4 - 1) x 6 = 18.
  EXPECT_EQ(Index(0), 18);
  // Code 1 moves the search to occurrences 5 to 7, whose middle 6 lies at (6 - 1) x 6 = 30.
  TheRsa().CompareResult = 1;
  Run({145, 0, 0, 0, 6});
  EXPECT_EQ(Index(0), 30);
  // A count that does not convert (a negative one) searches nothing.
  ApplyRegisterTarget(32, 0, false);
  Run({145, 0, 0, 0, 6});
  EXPECT_EQ(Result(), 4);
}

// ---- INSPECT ----

TEST_F(TextOpsTest, SingleCharacterInspect) {
  struct Case {
    const char* name;
    std::string item;
    // The length 4 is passed explicitly because the strings hold zero bytes, at which a plain C
    // string would end.
    std::string chars;  // inspected, replacement, BEFORE, AFTER
    // The low four bits choose the form: 1 ALL, 2 LEADING, 4 FIRST, 7 TRAILING, 8 CHARACTERS. 0x10
    // adds AFTER, 0x20 BEFORE, and 0x40 replaces as well as counts, so 0x67 is TRAILING BEFORE
    // with replacement.
    uint8_t control;
    uint32_t count;
    std::string after;
  } cases[] = {
      {"FIRST absent, the next byte equal", "BBB", std::string("A*\0\0", 4), 0x44, 0, "BBB"},
      {"ALL", "ABACA", std::string("A*\0\0", 4), 0x41, 3, "*B*C*"},
      {"LEADING", "AABAA", std::string("A*\0\0", 4), 0x02, 2, "AABAA"},
      {"LEADING BEFORE the same character", "AABAA", std::string("A*A\0", 4), 0x22, 0, "AABAA"},
      {"CHARACTERS AFTER", "XY.ZW", std::string("\0*\0.", 4), 0x18, 2, "XY.ZW"},
      {"AFTER absent: empty region", "XYZ", std::string("X*\0Q", 4), 0x11, 0, "XYZ"},
      {"AFTER with BEFORE first", "A/B.C", std::string("\0#/.", 4), 0x78, 0, "A/B.C"},
      {"AFTER then BEFORE", "A.B/C", std::string("\0#/.", 4), 0x78, 1, "A.#/C"},
      {"TRAILING", "AB  ", std::string(" 0\0\0", 4), 0x47, 2, "AB00"},
      {"TRAILING BEFORE", "A  /B", std::string(" -/\0", 4), 0x67, 2, "A--/B"},
      {"TRAILING BEFORE absent", "A  B ", std::string(" -/\0", 4), 0x67, 0, "A  B "},
  };
  for (const auto& c : cases) {
    SetUp();
    Put(0, c.chars);
    Put(8, c.item);
    // The byte after the item equals the searched character of several rows, so a scan running one
    // byte too far would show as a count that is too high.
    Put(8 + static_cast<uint32_t>(c.item.size()), "A");
    S(8, static_cast<uint32_t>(c.item.size()));
    // Both initials are located from the start of the item. In A/B.C the region after the point
    // starts at 4, past the slash at 1, so it is empty; in A.B/C it is the B alone, count 1.
    Run({60, c.control});
    EXPECT_EQ(A0(), c.count) << c.name;
    EXPECT_EQ(At(8, static_cast<uint32_t>(c.item.size())), c.after) << c.name;
  }
  S(8, 0);
  Run({60, 0x01});
  EXPECT_EQ(A0(), 0u);
  for (uint8_t bad : {0x00, 0x03, 0x05, 0x06, 0x09}) EXPECT_EQ(ErrorOf({60, bad}), "41") << int{bad};
}

TEST_F(TextOpsTest, RegionsAfterAnAbsentInitialCountNothing) {
  Put(8, "ABCABC");
  Put(20, "Q");
  S(8, 6);
  R(20, 1);
  Run({164, 26, 19, 0, 0x11, 88, 0});  // AFTER "Q", ALL
  EXPECT_EQ(Result() & 4, 4);          // the phrase does not apply
  R(21, 0);
  Run({164, 28});  // BEFORE of an empty string: the whole item
  Run({19, 2, 0x21, 88, 2});
  EXPECT_EQ(Result() & 4, 0);
}

// Opcode 37 compares digits, not stored bytes, so a sign held in the last character does not spoil
// a match.
TEST_F(TextOpsTest, CompareStringsDecodeSigns) {
  // A trailing combined-sign item "12C" compares as "123"; INSMATCH matches it in "X123".
  Put(8, "X123");
  Put(16, "12C");
  // Positions count from 0: 1 skips the X and leaves three bytes to match the three digits.
  S(8, 4).position = 1;
  OperandRegister& r = R(16, 3);
  r.dataType = DataType::kTrailingCombined;
  r.digits = 3;
  Run({37});
  EXPECT_EQ(Result(), 4);
  // Packed data holds two digits to a byte, so it cannot be matched character by character; the
  // type is refused.
  r.dataType = DataType::kPackedSigned;
  EXPECT_EQ(ErrorOf({37}), "27");
}

// Opcode 36 takes the sign out of the digits and 32 puts it back. An item without a sign character
// does not return unchanged: 120 comes back as 12{, the positive form of a final 0.
TEST_F(TextOpsTest, StripAndRestoreSignKeepTheValue) {
  struct Case {
    const char* item;
    DataType type;
    const char* restored;
  } cases[] = {
      {"12C", DataType::kTrailingCombined, "12C"}, {"12L", DataType::kTrailingCombined, "12L"},
      {"12{", DataType::kTrailingCombined, "12{"}, {"120", DataType::kTrailingCombined, "12{"},
      {"}21", DataType::kLeadingCombined, "}21"},  {"A21", DataType::kLeadingCombined, "A21"},
  };
  for (const auto& c : cases) {
    SetUp();
    Put(8, c.item);
    OperandRegister& s = S(8, 3);
    s.dataType = c.type;
    s.digits = 3;
    Run({164, 36});
    EXPECT_GE(s.address[0], '0');
    EXPECT_LE(s.address[2], '9');
    Run({164, 32});
    EXPECT_EQ(At(8, 3), c.restored) << c.item;
  }
}

TEST_F(TextOpsTest, ReplacementShorterThanTheMatch) {
  Put(8, "ABCD");
  Put(16, "X");
  S(8, 4);
  R(16, 1);
  Run({19, 0, 0x08, 88, 0});  // CHARACTERS: match length 1
  Run({164, 30});
  EXPECT_EQ(At(8, 4), "XBCD");
  Put(8, "ABCD");
  Put(20, "AB");
  S(8, 4);
  R(20, 2);
  Run({37});  // match length 2
  // The search left its match length behind, so the receiving operand can now be aimed at the
  // replacement. One byte cannot replace a match of two.
  R(16, 1);
  EXPECT_EQ(ErrorOf({164, 30}), "37");
}

// The sending operand lists the from-characters and the receiving one their replacements. ABA
// names A twice, and two characters against three leave one without a partner; both end with 103.
TEST_F(TextOpsTest, ConvertingTablesRejectRepeatsAndUnequalLengths) {
  Put(8, "ABA");
  Put(16, "xyz");
  S(8, 3);
  R(16, 3);
  EXPECT_EQ(ErrorOf({164, 108}), "103");
  S(8, 2);
  R(16, 3);
  EXPECT_EQ(ErrorOf({164, 108}), "103");
  Put(8, "AB");
  Put(24, "ABBA");
  S(8, 2);
  R(16, 2);
  Run({164, 108});  // A -> x, B -> y
  S(24, 4);
  // Control 0x80 applies the table built before, so the sending operand may by now point at the
  // item to convert.
  Run({60, 0x80});
  EXPECT_EQ(At(24, 4), "xyyx");
  Put(16, "*");
  S(8, 2);
  R(16, 1);
  Run({164, 110});  // to a figurative: every from-character becomes "*"
  Put(24, "CABD");
  S(24, 4);
  // The new table replaces the old one: A now gives an asterisk, not x, while C and D, which are
  // not listed, stay as they are.
  Run({60, 0x80});
  EXPECT_EQ(At(24, 4), "C**D");
}

// ---- STRING and UNSTRING ----

TEST_F(TextOpsTest, StringOverflowCutsAndSetsThePointer) {
  Put(0, "ABCDE");
  Put(16, "........");
  S(0, 5);
  // Position 5 leaves 8 - 5 = 3 bytes, so ABC is moved, the position stops at 8 and bit 4 reports
  // the overflow.
  R(16, 8).position = 5;
  Run({164, 74});
  EXPECT_EQ(At(16, 8), ".....ABC");
  EXPECT_EQ(ReceivingOperand().position, 8u);
  EXPECT_EQ(Result() & 4, 4);
  // A pointer far beyond the target transfers nothing.
  Put(16, "........");
  // The room must not be taken as an unsigned 8 - 20, which would wrap to a huge length.
  R(16, 8).position = 20;
  Run({164, 74});
  EXPECT_EQ(At(16, 8), "........");
  EXPECT_EQ(Result() & 4, 4);
  SourceOperand() = SendingOperand();
  Put(4, ",");
  S(4, 1);
  // The receiving operand is not set again, so the delimited form continues from the position the
  // step before left and must also move nothing.
  Run({164, 76});
  EXPECT_EQ(At(16, 8), "........");
}

// The program's pointer counts from 1, so 0 lies before the target, while 8 still addresses the
// last of its eight bytes.
TEST_F(TextOpsTest, StringPointerOfZeroIsOverflow) {
  R(16, 8);
  ASSERT_TRUE(ApplyRegisterTarget(38, 0, true));
  EXPECT_EQ(Result() & 4, 4);
  ASSERT_TRUE(ApplyRegisterTarget(38, 8, true));
  EXPECT_EQ(Result() & 4, 0);
  ApplyRegisterTarget(38, 3, false);  // a negative pointer
  EXPECT_EQ(Result() & 4, 4);
}

// The steps depend on their order: 37 finds a delimiter, 90 extends it over the run, 94 yields the
// field before it and moves the source on, 96 yields the delimiter. Here the run covers 2 to 4, so
// the source continues at 5 and the program's pointer, counted from 1, is 6.
TEST_F(TextOpsTest, UnstringDelimitedByAllRuns) {
  Put(0, "AB***CD");
  Put(16, "*");
  S(0, 7);
  Run({164, 56});  // SourceOperand = the source
  SendingOperand().position = 2;
  R(16, 1);
  Run({37, 164, 90});  // match "*" at 2, then ALL
  Run({164, 94});      // the field before it
  EXPECT_EQ(std::string(reinterpret_cast<char*>(SendingOperand().address), SendingOperand().length), "AB");
  EXPECT_EQ(SourceOperand().position, 5u);
  Run({164, 96});  // DELIMITER IN: one occurrence
  EXPECT_EQ(SendingOperand().length, 1u);
  EXPECT_EQ(SendingOperand().address, data_.data() + 2);
  int32_t pointer = 0;
  ASSERT_TRUE(LoadRegisterValue(16, &pointer));
  EXPECT_EQ(pointer, 6);
}

// Without a delimiter the receiving length decides the field size. Five bytes into a 3-byte target
// give ABC, then the remaining DE, and the next 92 reports the end.
TEST_F(TextOpsTest, UnstringNextFieldBySize) {
  Put(0, "ABCDE");
  S(0, 5);
  Run({164, 56});
  R(16, 3);
  Run({164, 92, 164, 98});
  EXPECT_EQ(SendingOperand().length, 3u);
  Run({164, 92, 164, 98});
  EXPECT_EQ(SendingOperand().length, 2u);
  EXPECT_EQ(SendingOperand().address, data_.data() + 3);
  Run({164, 92});
  EXPECT_EQ(Result() & 4, 4);  // the end of the source
}

// ---- Extended opcodes ----

TEST_F(TextOpsTest, ClassConditions) {
  struct Case {
    std::string item;
    std::vector<uint8_t> code;
    bool result;
  } cases[] = {
      {"AB C", {164, 82}, true},    {"AbC", {164, 82}, false},     {"", {164, 82}, true},
      {"123", {164, 102, 4}, true}, {"12A", {164, 102, 4}, false}, {"ab z", {164, 102, 3}, true},
      {"Ab", {164, 102, 1}, true},  {"A", {164, 102, 0}, false},
  };
  for (const auto& c : cases) {
    SetUp();
    Put(8, c.item);
    S(8, static_cast<uint32_t>(c.item.size()));
    Run(c.code);
    EXPECT_EQ((Result() & 4) != 0, c.result) << c.item;
  }
  // The sub-codes above stop at 4; 5 is an error and not a false condition.
  EXPECT_EQ(ErrorOf({164, 102, 5}), "10");
  R(0, 16);
  EXPECT_EQ(ErrorOf({164, 104, 1}), "104");  // a class table must be complete
}

TEST_F(TextOpsTest, SwitchesAndInvertedComparison) {
  RuntimeOptions().switches = 0;
  // The modifier is a bit mask: 0x04 is the third bit, switch 3. SET OFF takes the complement,
  // 0xFB, to be combined with the switches by AND.
  TheRsa().ModifierRegister = 0x04;
  Run({164, 86});  // switch 3 off: true
  EXPECT_EQ(Result() & 4, 4);
  Run({164, 64});  // SET ON
  Run({164, 86});
  EXPECT_EQ(Result() & 4, 0);
  TheRsa().ModifierRegister = 0xFB;
  Run({164, 62});  // SET OFF keeps the others
  EXPECT_EQ(RuntimeOptions().switches, 0);
  for (auto [from, to] : {std::pair{1, 2}, {2, 1}, {4, 7}}) {
    TheRsa().CompareResult = static_cast<uint8_t>(from);
    Run({164, 58});
    EXPECT_EQ(Result(), to);
  }
}

TEST_F(TextOpsTest, PointerArithmeticAndTrimming) {
  PointerValue& p = ThePointerRegister();
  p = PointerValue{};
  SetA0(4);
  Run({164, 140});  // DOWN BY on a null pointer: nothing
  EXPECT_EQ(p.offset, 0u);
  p = PointerValue{0x1000, 2, 10};
  Run({164, 142, 164, 140});  // UP BY 4, DOWN BY 4
  EXPECT_EQ(p.offset, 2u);
  // A start of 3 moves the pointer by 3 - 1, from 2 to 4. Start 0 would move it backwards and ends
  // with 107.
  SetA0(3);
  Run({164, 148});  // (3:)
  EXPECT_EQ(p.offset, 4u);
  SetA0(0);
  EXPECT_EQ(ErrorOf({164, 148}), "107");
  // An item of spaces alone trims to length 0, and its work code changes with it.
  Put(8, "    ");
  S(8, 4).workCode = WorkCode::kABS;
  Run({164, 150});
  EXPECT_EQ(SendingOperand().length, 0u);
  EXPECT_EQ(SendingOperand().workCode, WorkCode::kABS2);
  Put(8, "AB  ");
  R(8, 4);
  Run({164, 152});
  EXPECT_EQ(ReceivingOperand().length, 2u);
  EXPECT_EQ(ReceivingOperand().dataType, DataType::kNonNumeric);
}

// tm_year counts from 1900 and tm_mon from 0, so 124 and 2 are March 2024. The date arrives both
// as characters and as a number in accumulator 2, and the weekday of a Sunday is 7.
TEST_F(TextOpsTest, DateValuesAndTheExceptionKey) {
  tm t{};
  t.tm_year = 124;
  t.tm_mon = 2;
  t.tm_mday = 3;  // Sunday 3 March 2024
  t.tm_hour = 10;
  t.tm_isdst = -1;
  OsSetFixedClock(static_cast<int64_t>(mktime(&t)), 50);
  Run({164, 0});
  EXPECT_EQ(std::string(reinterpret_cast<char*>(SendingOperand().address), SendingOperand().length), "240303");
  uint32_t v = 0;
  ASSERT_TRUE(NumToUInt32(TheAccumulators().a[2], v));
  EXPECT_EQ(v, 240303u);
  Run({164, 106});
  EXPECT_EQ(SendingOperand().address[0], '7');
  StatementRequestBlock().ExceptionCode = 5;
  Run({164, 124});
  EXPECT_EQ(std::string(reinterpret_cast<char*>(SendingOperand().address), 2), "05");
}

// RELEASE and RETURN reach the running sort; without one they are sort-merge errors.
bool ReturningHook(uint32_t) { return false; }

// Which error arises depends on the state: 306 with no sort current, 308 for a RELEASE when one is
// current but has no release hook. The hooks are a local object that stays registered until
// TearDown.
TEST_F(TextOpsTest, SortProceduresWithoutASort) {
  EXPECT_EQ(ErrorOf({164, 52}), "306");
  EXPECT_EQ(ErrorOf({164, 68}), "306");
  SortProcedureHooks hooks;
  hooks.ret = ReturningHook;
  SetCurrentSortProcedures(&hooks);
  EXPECT_EQ(ErrorOf({164, 52}), "308");  // RELEASE outside the INPUT PROCEDURE
  EXPECT_EQ(ErrorOf({164, 54}), "35");   // a hook that returns
  EXPECT_EQ(ErrorOf({164, 12}), "211");
}

// ---- Runtime values ----

TEST_F(TextOpsTest, ReferenceModificationOfOperands) {
  S(8, 4);
  ASSERT_TRUE(ApplyRegisterTarget(28, 5, true));  // (5:) of 4 bytes without checks: empty at the end
  EXPECT_EQ(SendingOperand().length, 0u);
  EXPECT_EQ(SendingOperand().address, data_.data() + 12);
  S(8, 4);
  // The start comes first: (2:) moves the address to 9 and leaves three bytes, which the length 2
  // then cuts.
  ApplyRegisterTarget(28, 2, true);
  ApplyRegisterTarget(26, 2, true);
  EXPECT_EQ(SendingOperand().address, data_.data() + 9);
  EXPECT_EQ(SendingOperand().length, 2u);
  EXPECT_EQ(SendingOperand().flags & 1, 1);
  S(8, 4);
  ApplyRegisterTarget(26, 9, true);  // a length beyond the item: unchanged
  EXPECT_EQ(SendingOperand().length, 4u);
  // The value function is called directly, not through ErrorOf, so the test must catch the exit
  // itself and reset the error state and memory cells for what follows.
  try {
    ApplyRegisterTarget(24, 0, true);
    ADD_FAILURE() << "start 0 must fail";
  } catch (const RuntimeThreadExit&) {
    EXPECT_EQ(std::string(ErrorCodeText()), "107");
    ResetRuntimeErrorState();
    InitMemoryCells();
  }
  // False means that the register number takes no value, which is not a runtime error.
  EXPECT_FALSE(ApplyRegisterTarget(30, 1, true));
  EXPECT_FALSE(ApplyRegisterTarget(54, 1, true));
}

}  // namespace
}  // namespace zep::engine
