// Nonnumeric moves, edited moves and comparisons over the DataArea, the literal areas and the
// operand registers.
#include "tests/engine/interp/opcode_fixture.h"

namespace zep::engine {
namespace {

using MoveTest = OpcodeFixture;
using CompareTest = OpcodeFixture;

// Sending item 1 at offset 0, receiving item 2 at offset 16 (8 bytes of "........").
struct RegisterMoveCase {
  const char* name;
  uint8_t opcode;
  std::string sending;
  uint32_t receivingLength;
  std::string expected;
};

TEST_F(MoveTest, RegisterMovesJustifyPadAndRepeat) {
  const RegisterMoveCase cases[] = {
      {"left pads", 112, "ABC", 5, "ABC  "},           {"left cuts right end", 112, "ABCDE", 3, "ABC"},
      {"right pads left", 111, "ABC", 5, "  ABC"},     {"right cuts left end", 111, "ABCDE", 3, "CDE"},
      {"repeat last copy cut", 101, "AB", 5, "ABABA"}, {"repeat of nothing leaves item", 101, "", 5, "....."},
  };
  for (const auto& c : cases) {
    SetUp();
    Put(0, c.sending);
    Put(16, "........");
    Item(1, 0, static_cast<uint32_t>(c.sending.size()), WorkCode::kANS);
    Item(2, 16, c.receivingLength, WorkCode::kANS);
    Run({155, 1, 149, 2, c.opcode});
    EXPECT_EQ(At(16, 8), c.expected + std::string(8 - c.receivingLength, '.')) << c.name;
  }
}

TEST_F(MoveTest, InlineCopiesAndFills) {
  SetLiterals("HELLOxyz");
  Put(0, "ABCD");
  Run({104, 0,   0, 0,  8,  5,     // HELLO to 8
       102, 0,   5, 0,  16, 3, 2,  // xyz and two spaces to 16
       114, 0,   0, 0,  24, 2, 3,  // AB and three spaces to 24
       113, '*', 0, 32, 4,         // **** at 32
       107, 0,   8, 0,  40, 5});   // a DataArea copy
  EXPECT_EQ(At(8, 5), "HELLO");
  EXPECT_EQ(At(16, 5), "xyz  ");
  EXPECT_EQ(At(24, 5), "AB   ");
  EXPECT_EQ(At(32, 4), "****");
  EXPECT_EQ(At(40, 5), "HELLO");
}

TEST_F(MoveTest, OffsetRegisterFormsSaveAndClearIt) {
  Put(0, "XY");
  TheRsa().OffsetRegister = 10;
  Run({192, 0, 0, 0, 20, 2});
  EXPECT_EQ(At(30, 2), "XY");
  EXPECT_EQ(TheRsa().SavedOffset, 10u);
  EXPECT_EQ(TheRsa().OffsetRegister, 0u);
  TheRsa().OffsetRegister = 4;
  Run({191, '#', 0, 0, 3});
  EXPECT_EQ(At(4, 3), "###");
}

// Every inline offset is checked, with or without the OffsetRegister: nothing is written.
TEST_F(MoveTest, RangesOutsideTheirAreaAreDataReferenceErrors) {
  SetLiterals("LIT");
  const std::vector<std::vector<uint8_t>> programs = {
      {107, 0, 0, 0, 62, 4},                           // target runs past the DataArea
      {107, 0, 62, 0, 0, 4},                           // source runs past it
      {104, 0, 1, 0, 0, 3},                            // literal range past the literal area
      {105, 0, 9, 0, 0, 1},                            // segment literal offset outside
      {114, 0, 0, 0, 60, 2, 3},                        // padding runs past the end
      {113, ' ', 0, 64, 1},     {36, 0, 0, 0, 62, 3},  // comparisons too
      {45, 0, 0, 0, 2, 2},      {189, 0, 0, 0, 60, 2, 3}, {35, 0, 63, 2, ' '},
  };
  for (const auto& p : programs) {
    const std::vector<uint8_t> before = data_;
    EXPECT_EQ(ErrorOf(p), "104") << "opcode " << int{p[0]};
    EXPECT_EQ(data_, before);
  }
  TheRsa().OffsetRegister = 0xFFFFFFF0u;
  EXPECT_EQ(ErrorOf({193, 0, 0, 0, 8, 1}), "104");
}

TEST_F(MoveTest, OperandRunningPastTheCodeIsInternalError21) { EXPECT_EQ(ErrorOf({107, 0, 0, 0}), "21"); }

// Picture: length, then symbols (kind in the low 3 bits, repeat count above them or in the
// next byte).
std::vector<uint8_t> Picture(const std::vector<uint8_t>& symbols) {
  std::vector<uint8_t> p(symbols.size() + 2);
  p[1] = static_cast<uint8_t>(symbols.size());
  std::copy(symbols.begin(), symbols.end(), p.begin() + 2);
  return p;
}

struct EditedCase {
  const char* name;
  std::vector<uint8_t> code;
  std::string sending;
  std::string expected;  // 8 bytes at the receiving item
};

TEST_F(MoveTest, EditedMovesFollowThePicture) {
  // XX/XX0B, then end: 2 data, "/", 2 data, "0", " " (the last through a count byte).
  const std::vector<uint8_t> picture = Picture({2 << 3 | 0, 1 << 3 | 2, 2 << 3 | 0, 1 << 3 | 3, 1, 1, 7});
  const EditedCase cases[] = {
      {"sending then spaces", {155, 1, 149, 2, 56}, "ABC", "AB/C 0 ."},
      {"repeated sending", {155, 1, 149, 2, 55}, "ABC", "AB/CA0 ."},
      {"character", {155, 1, 149, 2, 54, '*'}, "ABC", "**/**0 ."},
      {"repeated empty sending gives spaces", {155, 3, 149, 2, 55}, "", "  /  0 ."},
  };
  for (const auto& c : cases) {
    SetUp();
    Put(0, c.sending);
    Put(16, "........");
    Item(1, 0, static_cast<uint32_t>(c.sending.size()), WorkCode::kANS);
    Item(3, 0, 0, WorkCode::kANS);
    Item(2, 16, 7, WorkCode::kANSE).picture.picture = picture.data();
    Run(c.code);
    EXPECT_EQ(At(16, 8), c.expected) << c.name;
  }
}

TEST_F(MoveTest, EditedMoveStopsAtTheReceivingLength) {
  const std::vector<uint8_t> picture = Picture({0, 200, 7});  // 200 data positions
  Put(0, "ABCDEF");
  Item(1, 0, 6, WorkCode::kANS);
  Item(2, 16, 4, WorkCode::kANSE).picture.picture = picture.data();
  Run({155, 1, 149, 2, 56});
  EXPECT_EQ(At(16, 6), "ABCD  ");
}

TEST_F(MoveTest, InvalidPictureSymbolIsInternalError25) {
  const std::vector<uint8_t> picture = Picture({1 << 3 | 0, 1 << 3 | 5, 7});
  Item(1, 0, 2, WorkCode::kANS);
  Item(2, 16, 4, WorkCode::kANSE).picture.picture = picture.data();
  EXPECT_EQ(ErrorOf({155, 1, 149, 2, 56}), "25");
  // A CurrentDope that is not alphanumeric edited has no such picture in its picture field.
  Item(3, 16, 4, WorkCode::kGRPV).picture.fixedLength = 12;
  EXPECT_EQ(ErrorOf({155, 1, 149, 3, 56}), "25");
}

struct RegisterCompareCase {
  const char* name;
  uint8_t opcode;
  std::string first;   // SendingOperand
  std::string second;  // ReceivingOperand
  uint8_t expected;
};

TEST_F(CompareTest, RegisterComparisons) {
  const RegisterCompareCase cases[] = {
      {"padded equal", 47, "AB", "AB   ", 4},
      {"padded shorter first is less", 47, "AB", "AB  x", 1},
      {"padded longer first", 47, "AB  x", "AB", 2},
      {"padded longer first below space", 47, "AB\x10", "AB", 1},
      {"both empty", 47, "", "", 4},
      {"repeated literal equal", 44, "ABABA", "AB", 4},
      {"repeated literal differs", 44, "ABABB", "AB", 2},
      {"repeated empty operand is spaces", 44, "  ", "", 4},
      {"repeated empty operand below", 44, " !", "", 2},
  };
  for (const auto& c : cases) {
    SetUp();
    Put(0, c.first);
    Put(32, c.second);
    Item(1, 0, static_cast<uint32_t>(c.first.size()), WorkCode::kANS);
    Item(2, 32, static_cast<uint32_t>(c.second.size()), WorkCode::kANS);
    Run({155, 1, 149, 2, c.opcode});
    EXPECT_EQ(Result(), c.expected) << c.name;
  }
}

TEST_F(CompareTest, InlineComparisons) {
  SetLiterals("ABD");
  Put(0, "ABC   ABC");
  struct Case {
    std::vector<uint8_t> code;
    uint8_t expected;
  } cases[] = {
      {{36, 0, 0, 0, 6, 3}, 4},     {{45, 0, 0, 0, 0, 3}, 1}, {{46, 0, 0, 0, 0, 2}, 4},
      {{189, 0, 0, 0, 0, 3, 0}, 4},  // m = 0 is a plain comparison
      {{189, 0, 6, 0, 0, 3, 3}, 4},  // "ABC" + 3 spaces against "ABC   "
      {{35, 0, 3, 3, ' '}, 4},      {{35, 0, 0, 3, 'A'}, 2},  {{36, 0, 0, 0, 6, 0}, 4},  // length 0 is equal
  };
  for (const auto& c : cases) {
    TheRsa().CompareResult = 0;
    Run(c.code);
    EXPECT_EQ(Result(), c.expected) << "opcode " << int{c.code[0]};
  }
}

TEST_F(CompareTest, CollatingSequenceDecidesByWeight) {
  Put(0, "aA9");
  auto compare = [&](uint32_t x, uint32_t y) {
    Run({36, 0, static_cast<uint8_t>(x), 0, static_cast<uint8_t>(y), 1});
    return Result();
  };
  EXPECT_EQ(compare(2, 1), 1);  // native: '9' < 'A' < 'a'
  EXPECT_EQ(compare(1, 0), 1);
  SetCollatingSequence(4, 0);
  EXPECT_EQ(compare(0, 1), 1);  // EBCDIC weights: 'a' < 'A' < '9'
  EXPECT_EQ(compare(1, 2), 1);
  EXPECT_EQ(compare(2, 0), 2);
}

TEST_F(CompareTest, EqualWeightsDoNotEndTheComparison) {
  std::vector<uint8_t> weights(256);
  for (unsigned i = 0; i < 256; ++i) weights[i] = static_cast<uint8_t>(i);
  weights['a'] = 'A';  // a and A collate alike
  SetLiterals(std::string(weights.begin(), weights.end()));
  SetCollatingSequence(6, 0);
  Put(0,
      "aB"
      "AC");
  Run({36, 0, 0, 0, 2, 2});
  EXPECT_EQ(Result(), 1);
  Put(0,
      "aC"
      "AC");
  Run({36, 0, 0, 0, 2, 2});
  EXPECT_EQ(Result(), 4);
  SetCollatingSequence(6, 1);  // a table running past the literal area gives native order
  EXPECT_EQ(CollatingTable(), nullptr);
}

}  // namespace
}  // namespace zep::engine
