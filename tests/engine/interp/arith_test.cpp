// Accumulator loads and stores, arithmetic statements with ROUNDED and ON SIZE ERROR across
// display, packed and binary items, add-immediate, the NUMERIC condition, digit strings,
// stored-image decrement and pointers. Expected bytes are the standard COBOL results.
#include "tests/engine/interp/opcode_fixture.h"

#include "engine/interp/arguments.h"
#include "engine/numeric/convert.h"

namespace zep::engine {
namespace {

using ArithmeticTest = OpcodeFixture;

struct Operand {
  WorkCode code;
  uint32_t length;
  int digits;
  int scale;
  std::string bytes;
};

// Item 1 at offset 0 (X), item 2 at 16 (Y), item 3 at 32 (Z); the statement's code, then the
// bytes of Z (or Y when Z has no length) and the size-error bit.
struct StatementCase {
  const char* name;
  Operand x, y, z;
  std::vector<uint8_t> code;
  std::string expected;
  bool sizeError;
};

const Operand kNone{WorkCode::kANS, 0, 0, 0, ""};

TEST_F(ArithmeticTest, StatementsGiveTheStandardResults) {
  const StatementCase cases[] = {
      // ADD X TO Y: display, fused store.
      {"ADD display",
       {WorkCode::kNSU, 3, 3, 0, "125"},
       {WorkCode::kNTC, 4, 4, -1, "012C"},
       kNone,
       {91, 1, 2, 2, 154},
       "137C",
       false},
      // ADD X TO Y with a negative sum into a trailing overpunch item.
      {"ADD negative",
       {WorkCode::kNTC, 3, 3, 0, "02L"},
       {WorkCode::kNTC, 3, 3, 0, "01A"},
       kNone,
       {91, 1, 2, 2, 154},
       "01K",
       false},
      // ADD X TO Y, binary Y updated in place (2-byte NBS, 3 + 100 = 103).
      {"ADD binary in place",
       {WorkCode::kNBS, 2, 4, 0, std::string("\x00\x64", 2)},
       {WorkCode::kNBS, 2, 4, 0, std::string("\x00\x03", 2)},
       kNone,
       {91, 1, 2, 2, 154},
       std::string("\x00\x67", 2),
       false},
      // SUBTRACT X FROM Y GIVING Z (Z PIC S9(3) packed): 7 - 20 = -13.
      {"SUBTRACT packed",
       {WorkCode::kNPS, 2, 3, 0, "\x02\x0C"},
       {WorkCode::kNPS, 2, 3, 0, std::string("\x00\x7C", 2)},
       {WorkCode::kNPS, 2, 3, 0, std::string(2, '\0')},
       {91, 2, 161, 1, 142, 3},
       "\x01\x3D",
       false},
      // MULTIPLY X BY Y ROUNDED (Y PIC 9V9): 1.25 * 3.3 = 4.125 -> 4.1.
      {"MULTIPLY ROUNDED",
       {WorkCode::kNSU, 3, 3, -2, "125"},
       {WorkCode::kNSU, 2, 2, -1, "33"},
       kNone,
       {91, 1, 108, 2, 127, static_cast<uint8_t>(-1 << 2 | 2), 142, 2},
       "41",
       false},
      // DIVIDE Y INTO X GIVING Z ROUNDED: 2 / 3 = 0.67 (Z PIC 9V99).
      {"DIVIDE ROUNDED",
       {WorkCode::kNSU, 1, 1, 0, "2"},
       {WorkCode::kNSU, 1, 1, 0, "3"},
       {WorkCode::kNSU, 3, 3, -2, "000"},
       {91, 1, 51, static_cast<uint8_t>(-2), 2, 127, static_cast<uint8_t>(-2 << 2 | 2), 142, 3},
       "067",
       false},
      // The same without ROUNDED truncates: 0.66.
      {"DIVIDE truncated",
       {WorkCode::kNSU, 1, 1, 0, "2"},
       {WorkCode::kNSU, 1, 1, 0, "3"},
       {WorkCode::kNSU, 3, 3, -2, "000"},
       {91, 1, 51, static_cast<uint8_t>(-1), 2, 142, 3},
       "066",
       false},
      // COMPUTE Z = X * Y ON SIZE ERROR: 50 * 30 = 1500 does not fit 9(3); Z unchanged.
      {"SIZE ERROR",
       {WorkCode::kNSU, 2, 2, 0, "50"},
       {WorkCode::kNSU, 2, 2, 0, "30"},
       {WorkCode::kNSU, 3, 3, 0, "123"},
       {91, 1, 108, 2, 158, 3},
       "123",
       true},
      // Division by zero is a size error, not a runtime error.
      {"DIVIDE by zero",
       {WorkCode::kNSU, 1, 1, 0, "2"},
       {WorkCode::kNSU, 1, 1, 0, "0"},
       {WorkCode::kNSU, 3, 3, 0, "999"},
       {91, 1, 51, 0, 2, 158, 3},
       "999",
       true},
      // COMPUTE Z = X ** Y: 2 ** 10 = 1024 into 9(5).
      {"power",
       {WorkCode::kNSU, 1, 1, 0, "2"},
       {WorkCode::kNSU, 2, 2, 0, "10"},
       {WorkCode::kNSU, 5, 5, 0, "00000"},
       {91, 1, 57, 2, 142, 3},
       "01024",
       false},
      // COMPUTE Z = X ** Y into packed S9(3): 10 ** 3 = 1000 does not fit.
      {"power size error",
       {WorkCode::kNPS, 2, 3, 0, "\x01\x0C"},
       {WorkCode::kNPS, 1, 1, 0, "\x3C"},
       {WorkCode::kNPS, 2, 3, 0, "\x12\x3C"},
       {91, 1, 57, 2, 158, 3},
       "\x12\x3C",
       true},
      // A fitting size-tested store into binary: 300 into NBU 2 bytes.
      {"binary store",
       {WorkCode::kNBS, 4, 9, 0, std::string("\x00\x00\x01\x2C", 4)},
       kNone,
       {WorkCode::kNBU, 2, 4, 0, std::string(2, '\0')},
       {91, 1, 158, 3},
       "\x01\x2C",
       false},
  };
  for (const auto& c : cases) {
    SetUp();
    const Operand* ops[] = {&c.x, &c.y, &c.z};
    for (uint32_t i = 0; i < 3; ++i) {
      if (ops[i]->length == 0) continue;
      Put(16 * i, ops[i]->bytes);
      Item(i + 1, 16 * i, ops[i]->length, ops[i]->code, ops[i]->digits, ops[i]->scale);
    }
    Run(c.code);
    const uint32_t at = c.z.length != 0 ? 32 : 16;
    EXPECT_EQ(At(at, static_cast<uint32_t>(c.expected.size())), c.expected) << c.name;
    EXPECT_EQ((Result() & 0x08) != 0, c.sizeError) << c.name;
  }
}

// Binary items of 2, 4 and 8 bytes, signed and unsigned, big-endian and native: loads,
// comparisons, stores and the fused ADD, with the register contents that the Parts give (a
// fused ADD into NBS and NBU leaves the addend in the first accumulator; into a native item it
// is load, add, store, so that the first accumulator holds the sum).
TEST_F(ArithmeticTest, BinaryItemsOfOneWordKeepTheirRules) {
  const std::string be4m5("\xFF\xFF\xFF\xFB", 4), be4p3("\x00\x00\x00\x03", 4);
  const std::string max8(8, '\xFF'), one8("\x00\x00\x00\x00\x00\x00\x00\x01", 8);
  struct Case {
    const char* name;
    Operand x, y, z;
    std::vector<uint8_t> code;
    uint32_t at;  // where the expected bytes are
    std::string expected;
    int compare;  // the CompareResult, -1: not looked at
  };
  const Case cases[] = {
      {"ADD -5 TO NBS 3, then A0 into Z",
       {WorkCode::kNBS, 4, 9, 0, be4m5},
       {WorkCode::kNBS, 4, 9, 0, be4p3},
       {WorkCode::kNBS, 4, 9, 0, std::string(4, '\0')},
       {91, 1, 2, 2, 154, 142, 3},
       16,
       std::string("\xFF\xFF\xFF\xFE", 4) + std::string(12, ' ') + be4m5,
       -1},
      {"ADD 1 TO NBS 2 of 32767 wraps modulo 2^16",
       {WorkCode::kNBS, 2, 4, 0, std::string("\x00\x01", 2)},
       {WorkCode::kNBS, 2, 4, 0, std::string("\x7F\xFF", 2)},
       kNone,
       {91, 1, 2, 2, 154},
       16,
       std::string("\x80\x00", 2),
       -1},
      {"ADD -5 TO NBU 3 keeps the magnitude",
       {WorkCode::kNBS, 2, 4, 0, std::string("\xFF\xFB", 2)},
       {WorkCode::kNBU, 2, 4, 0, std::string("\x00\x03", 2)},
       kNone,
       {91, 1, 2, 2, 154},
       16,
       std::string("\x00\x02", 2),
       -1},
      {"ADD 1 TO NBU 8 of 2^64 - 2",
       {WorkCode::kNBS, 8, 18, 0, one8},
       {WorkCode::kNBU, 8, 18, 0, std::string(7, '\xFF') + "\xFE"},
       kNone,
       {91, 1, 2, 2, 154},
       16,
       max8,
       -1},
      {"ADD 10 TO NBSN -3, then A0 (the sum) into Z",
       {WorkCode::kNBS, 4, 9, 0, std::string("\x00\x00\x00\x0A", 4)},
       {WorkCode::kNBSN, 4, 9, 0, std::string("\xFD\xFF\xFF\xFF", 4)},
       {WorkCode::kNBS, 4, 9, 0, std::string(4, '\0')},
       {91, 1, 2, 2, 154, 142, 3},
       16,
       std::string("\x07\x00\x00\x00", 4) + std::string(12, ' ') + std::string("\x00\x00\x00\x07", 4),
       -1},
      {"NBS -1 against NBU 1",
       {WorkCode::kNBS, 4, 9, 0, std::string(4, '\xFF')},
       {WorkCode::kNBU, 4, 9, 0, std::string("\x00\x00\x00\x01", 4)},
       kNone,
       {91, 1, 38, 2},
       0,
       std::string(4, '\xFF'),
       1},
      {"NBU 2^64 - 1 against NBU 1",
       {WorkCode::kNBU, 8, 18, 0, max8},
       {WorkCode::kNBU, 8, 18, 0, one8},
       kNone,
       {91, 1, 38, 2},
       0,
       max8,
       2},
      {"NBS 2 -32768 against NBS 8 -32768",
       {WorkCode::kNBS, 2, 4, 0, std::string("\x80\x00", 2)},
       {WorkCode::kNBS, 8, 18, 0, std::string(6, '\xFF') + std::string("\x80\x00", 2)},
       kNone,
       {91, 1, 38, 2},
       0,
       std::string("\x80\x00", 2),
       4},
      {"NBS 1.50 against NBS 1 (other scales)",
       {WorkCode::kNBS, 4, 9, -2, std::string("\x00\x00\x00\x96", 4)},
       {WorkCode::kNBS, 2, 4, 0, std::string("\x00\x01", 2)},
       kNone,
       {91, 1, 38, 2},
       0,
       std::string("\x00\x00\x00\x96", 4),
       2},
      {"NBS 2 -2 stored into NBSN 4",
       {WorkCode::kNBS, 2, 4, 0, std::string("\xFF\xFE", 2)},
       {WorkCode::kNBSN, 4, 9, 0, std::string(4, '\0')},
       kNone,
       {91, 1, 142, 2},
       16,
       std::string("\xFE\xFF\xFF\xFF", 4),
       -1},
      {"NBU 2^64 - 1 stored into NBU 8",
       {WorkCode::kNBU, 8, 18, 0, max8},
       {WorkCode::kNBU, 8, 18, 0, std::string(8, '\0')},
       kNone,
       {91, 1, 142, 2},
       16,
       max8,
       -1},
  };
  for (const auto& c : cases) {
    SetUp();
    const Operand* ops[] = {&c.x, &c.y, &c.z};
    for (uint32_t i = 0; i < 3; ++i) {
      if (ops[i]->length == 0) continue;
      Put(16 * i, ops[i]->bytes);
      Item(i + 1, 16 * i, ops[i]->length, ops[i]->code, ops[i]->digits, ops[i]->scale);
    }
    Run(c.code);
    EXPECT_EQ(At(c.at, static_cast<uint32_t>(c.expected.size())), c.expected) << c.name;
    if (c.compare >= 0) {
      EXPECT_EQ(Result(), c.compare) << c.name;
    }
  }
}

TEST_F(ArithmeticTest, AddFollowedByAnotherOpcodeLeavesIt) {
  Put(0, "12");
  Put(16, "30");
  Item(1, 0, 2, WorkCode::kNSU, 2, 0);
  Item(2, 16, 2, WorkCode::kNSU, 2, 0);
  Run({91, 1, 4, 0, 2, 144, 0, 1});  // ADD Y to A2, store into X, by ItemReferences
  EXPECT_EQ(At(0, 2), "42");
  EXPECT_EQ(At(16, 2), "30");
}

TEST_F(ArithmeticTest, ComparisonAndSignOfAccumulators) {
  Put(0, "05");
  Put(16, "07");
  Item(1, 0, 2, WorkCode::kNSU, 2, 0);
  Item(2, 16, 2, WorkCode::kNSU, 2, 0);
  Run({91, 1, 38, 2});
  EXPECT_EQ(Result(), 1);
  Run({91, 2, 38, 1});
  EXPECT_EQ(Result(), 2);
  Run({91, 1, 117, 49});  // negate A2, its sign
  EXPECT_EQ(Result(), 1);
}

TEST_F(ArithmeticTest, RoundedRegisterSelectorThreeIsInternalError20) { EXPECT_EQ(ErrorOf({127, 3}), "20"); }

TEST_F(ArithmeticTest, NonNumericItemsAreRefused) {
  Item(1, 0, 3, WorkCode::kANS);
  EXPECT_EQ(ErrorOf({91, 1}), "8");  // no accumulator
  EXPECT_EQ(ErrorOf({91, 0}), "8");  // nor has the empty item
  // A pointer item's register field is the PointerRegister, a variable-length group's its
  // occurrence counts: neither is taken for an accumulator.
  Item(2, 0, 24, WorkCode::kPTR);
  EXPECT_EQ(ErrorOf({2, 2}), "8");
  EXPECT_EQ(ErrorOf({38, 2}), "8");
  Item(3, 0, 8, WorkCode::kGRPV).firstAccumulator.count = 5;
  EXPECT_EQ(ErrorOf({108, 3}), "8");
}

struct ImmediateCase {
  const char* name;
  WorkCode code;
  uint32_t length;
  int digits;
  std::string before;
  int8_t n;
  std::string after;
};

TEST_F(ArithmeticTest, AddImmediate) {
  const ImmediateCase cases[] = {
      {"unsigned binary below zero keeps the magnitude", WorkCode::kNBU, 2, 4, std::string("\x00\x03", 2), -5,
       std::string("\x00\x02", 2)},
      {"signed binary wraps", WorkCode::kNBS, 1, 2, "\x7F", 1, "\x80"},
      {"display carry", WorkCode::kNSU, 3, 3, "129", 1, "130"},
      {"display high-order truncation", WorkCode::kNSU, 3, 3, "999", 1, "000"},
      {"separate sign crosses zero", WorkCode::kNTS, 4, 3, "002-", 2, "000+"},
  };
  for (const auto& c : cases) {
    SetUp();
    Put(0, c.before);
    Item(1, 0, c.length, c.code, c.digits, 0);
    Run({5, static_cast<uint8_t>(c.n), 1});
    EXPECT_EQ(At(0, c.length), c.after) << c.name;
  }
}

TEST_F(ArithmeticTest, NumericCondition) {
  struct Case {
    WorkCode code;
    std::string bytes;
    bool numeric;
  } cases[] = {
      {WorkCode::kNSU, "123", true}, {WorkCode::kNSU, "1 3", false},     {WorkCode::kNTS, "12+", true},
      {WorkCode::kANS, "", false},   {WorkCode::kNBS, "\xFF\xFF", true},
  };
  for (const auto& c : cases) {
    SetUp();
    Put(0, c.bytes);
    Item(1, 0, static_cast<uint32_t>(c.bytes.size()), c.code, static_cast<int>(c.bytes.size()), 0);
    TheRsa().CompareResult = c.numeric ? 0 : 0x04;
    Run({155, 1, 164, 84});
    EXPECT_EQ((Result() & 0x04) != 0, c.numeric) << c.bytes;
  }
  Item(2, 0, 24, WorkCode::kPTR);
  EXPECT_EQ(ErrorOf({155, 2, 164, 84}), "26");
}

TEST_F(ArithmeticTest, DigitStringLengthsFollowDigitsAndScale) {
  struct Case {
    int digits, scale;
    std::string value;  // loaded into A2 through a display item of the same shape
    std::string expected;
  } cases[] = {
      {7, -2, "1234567", "1234567"},
      {3, 2, "123", "12300"},
      {3, -5, "123", "00123"},
  };
  for (const auto& c : cases) {
    SetUp();
    Put(0, c.value);
    Item(1, 0, static_cast<uint32_t>(c.value.size()), WorkCode::kNSU, c.digits, c.scale);
    Run({91, 1, 146});
    const OperandRegister& v = ValueOperand();
    ASSERT_EQ(v.length, c.expected.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.address), v.length), c.expected);
    EXPECT_EQ(SendingOperand().address, v.address);
  }
  Item(2, 0, 3, WorkCode::kNSU, 300, 200);  // beyond the digit buffer
  EXPECT_EQ(ErrorOf({91, 2, 146}), "8");
  // The longest strings the descriptor bytes allow (digits 255 with scale 127 or -128) fit the
  // buffer whole: 7 from a binary item, copied to A2.
  const struct Longest {
    int scale;
    std::string expected;
  } longest[] = {
      {127, std::string(254, '0') + "7" + std::string(127, '0')},
      {-128, std::string(254, '0') + "7"},
  };
  for (const auto& c : longest) {
    SetUp();
    Put(0, std::string("\x00\x07", 2));
    Item(3, 0, 2, WorkCode::kNBS, 255, c.scale);
    Run({91, 3, 169, 146});
    const OperandRegister& v = ValueOperand();
    ASSERT_EQ(v.length, c.expected.size()) << c.scale;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.address), v.length), c.expected) << c.scale;
  }
}

TEST_F(ArithmeticTest, StoredImageDecrement) {
  // exponent 0, count 2, no error, sign limb 0, limb 1.
  const uint16_t image[3] = {0, 0x0002, 0};
  std::memcpy(data_.data(), image, 4);
  const uint16_t limbs[2] = {0, 1};
  std::memcpy(data_.data() + 4, limbs, 4);
  Run({190, 0, 0});
  uint16_t sign, low;
  std::memcpy(&sign, data_.data() + 4, 2);
  std::memcpy(&low, data_.data() + 6, 2);
  EXPECT_EQ(low, 0);
  EXPECT_EQ(sign, 0);
  EXPECT_EQ(Result(), 0);
  Run({190, 0, 0});
  std::memcpy(&sign, data_.data() + 4, 2);
  std::memcpy(&low, data_.data() + 6, 2);
  EXPECT_EQ(low, 0xFFFF);
  EXPECT_EQ(sign, 0xFFFF);
  EXPECT_EQ(Result(), 1);
  data_[62] = 200;  // a limb count running past the DataArea
  EXPECT_EQ(ErrorOf({190, 0, 60}), "104");
}

TEST_F(ArithmeticTest, PointersAddressOfCompareAndNull) {
  Item(1, 8, 5, WorkCode::kANS);
  Item(2, 32, 24, WorkCode::kPTR);
  Run({205, 2});  // 24 spaces are null
  EXPECT_EQ(Result(), 4);
  Run({208, 1, 142, 2, 205, 2});  // SET P TO ADDRESS OF X
  EXPECT_EQ(Result(), 2);
  Run({208, 1, 202, 2});
  EXPECT_EQ(Result(), 4);
  Item(3, 9, 1, WorkCode::kANS);
  Run({208, 3, 202, 2});  // register above the stored pointer
  EXPECT_EQ(Result(), 2);
}

TEST_F(ArithmeticTest, SetAddressOfWritesOnlyRowsThatExist) {
  ItemAddressRow rows[2] = {};
  ItemContext& ctx = TheItemContext();
  const ItemContext saved = ctx;
  ctx.addressRows = rows;
  ctx.addressRowCount = 2;
  ctx.usingCount = 0;
  Item(1, 8, 5, WorkCode::kANS);
  Dope& based = Item(2, 0, 4, WorkCode::kANS);
  based.picture.itemNumber = 1;
  Dope& beyond = Item(3, 0, 4, WorkCode::kANS);
  beyond.picture.itemNumber = 7;
  Run({208, 1, 211, 2, 211, 3});
  EXPECT_EQ(rows[1].base, data_.data() + 8);
  EXPECT_EQ(rows[1].length, 5u);
  EXPECT_EQ(rows[1].flags, 3u);
  EXPECT_EQ(rows[0].base, nullptr);
  ctx = saved;
}

// A USING parameter's row and the caller's descriptor both follow SET ADDRESS OF; ADDRESS OF
// an item addressed through its row answers the row.
TEST_F(ArithmeticTest, SetAddressOfParameterUpdatesTheCallersDescriptor) {
  ItemAddressRow rows[2] = {};
  ItemContext& ctx = TheItemContext();
  const ItemContext saved = ctx;
  ctx.addressRows = rows;
  ctx.addressRowCount = 2;
  ctx.usingCount = 1;
  ArgumentList* args = AllocateArgumentList(1);
  ASSERT_NE(args, nullptr);
  args->count = 1;
  args->arguments[0] = CobolDescriptor{nullptr, 0, 16, 0, 0, nullptr};
  TheRsa().Arguments = args;
  Item(1, 8, 6, WorkCode::kANS);
  Dope& parameter = Item(2, 0, 4, WorkCode::kANS);
  parameter.picture.itemNumber = 0;
  ThePointerRegister() = PointerValue{reinterpret_cast<uintptr_t>(data_.data() + 8), 2, 6};
  Run({211, 2});
  EXPECT_EQ(args->arguments[0].address, data_.data() + 10);
  EXPECT_EQ(args->arguments[0].length, 4u);
  EXPECT_EQ(rows[0].offset, 2);
  parameter.flags |= kDopeFromAddressTable;
  ThePointerRegister() = PointerValue{};
  Run({208, 2});
  EXPECT_EQ(ThePointerRegister().base, reinterpret_cast<uintptr_t>(data_.data() + 8));
  EXPECT_EQ(ThePointerRegister().offset, 2u);
  EXPECT_EQ(ThePointerRegister().size, 6u);
  TheRsa().Arguments = nullptr;
  FreeArgumentList(args);
  ctx = saved;
}

}  // namespace
}  // namespace zep::engine

namespace zep::engine {
namespace {

// Extended register arithmetic on the fixed pairs: A1 with A4 and A2 with A5, the divide and
// set-exponent forms with their operand byte, and digits of the SendingOperand into A2.
TEST_F(ArithmeticTest, ExtendedRegisterArithmetic) {
  struct Case {
    const char* name;
    std::vector<uint8_t> code;
    unsigned result;        // the register holding the result
    int32_t first, second;  // A1 and A4, or A2 and A5, at exponent 0
    int32_t expected;
    int exponent;
  } cases[] = {
      {"A1 += A4", {164, 8}, 1, 7, -20, -13, 0},
      {"A2 += A5", {164, 10}, 2, 7, 20, 27, 0},
      {"A1 -= A4", {164, 78}, 1, 7, 20, -13, 0},
      {"A2 -= A5", {164, 80}, 2, 7, -20, 27, 0},
      {"A1 *= A4", {164, 46}, 1, -6, 7, -42, 0},
      {"A2 *= A5", {164, 48}, 2, 12, 12, 144, 0},
      {"A2 /= A5 developed to -2", {164, 16, static_cast<uint8_t>(-1)}, 2, 2, 3, 66, -2},
      {"A2 /= A5 by zero is the error value", {164, 16, 1}, 2, 5, 0, 0, 0},
      {"A2 **= A5", {164, 24}, 2, 3, 4, 81, 0},
      {"A2 exponent set to -3", {164, 88, static_cast<uint8_t>(-3)}, 2, 12, 0, 12000, -3},
  };
  for (const auto& c : cases) {
    SetUp();
    AccumulatorRegisters& a = TheAccumulators();
    NumFromInt32(a.a[c.result], 0, c.first);
    NumFromInt32(a.a[c.result + 3], 0, c.second);
    Run(c.code);  // an operand byte left unconsumed would be run as an opcode
    const NumericAccumulator& r = a.a[c.result];
    const bool by_zero = c.second == 0 && c.code[1] == 16;
    EXPECT_EQ(NumIsValid(r), !by_zero) << c.name;
    if (by_zero) continue;
    NumericAccumulator expected;
    NumFromInt32(expected, c.exponent, c.expected);
    EXPECT_EQ(NumGetExponent(r), c.exponent) << c.name;
    EXPECT_EQ(NumCompare(r, expected), 4) << c.name;
  }
}

TEST_F(ArithmeticTest, ExtendedDigitsOfTheSendingOperand) {
  const struct {
    std::string bytes;
    int32_t expected;
  } cases[] = {
      {"0042", 42},
      {"1 3", 103},  // a space reads as 0
      {"", 0},
      {"987" + std::string(27, '0') + "123", 123},  // only the last 30 characters count
  };
  for (const auto& c : cases) {
    SetUp();
    Put(0, c.bytes);
    Item(1, 0, static_cast<uint32_t>(c.bytes.size()), WorkCode::kANS);
    Run({155, 1, 164, 40});
    NumericAccumulator expected;
    NumFromInt32(expected, 0, c.expected);
    const NumericAccumulator& r = TheAccumulators().a[2];
    EXPECT_TRUE(NumIsValid(r)) << c.bytes;
    EXPECT_EQ(NumCompare(r, expected), 4) << c.bytes;
  }
}

}  // namespace
}  // namespace zep::engine
