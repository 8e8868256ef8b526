// Compiled counted loops (load, ADD in place, load, compare, one-byte branch back) over binary
// items of one word: the item's bytes, the compare result, the jump counter, the registers and
// the CurrentDope after the loop are those of the opcodes one by one, also where a turn needs
// the accumulator road (values beyond 64 bits, other scales, negative addends to unsigned
// items), where the items share bytes, and across the jump counter's polls.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/os_services.h"
#include "engine/interp/exec_context.h"
#include "engine/interp/opcode_install.h"
#include "engine/interp/opcodes_arith.h"
#include "engine/interp/opcodes_load_run.h"
#include "engine/numeric/convert.h"
#include "tests/engine/interp/opcode_fixture.h"

namespace zep::engine {
namespace {

class LoopRunTest : public OpcodeFixture {
 protected:
  void SetUp() override {
    OpcodeFixture::SetUp();
    OpcodeTables tables{normal_, debugging_, extended_};
    InstallControlFlowOpcodes(tables);
  }
};

struct Operand {
  WorkCode code;
  uint32_t length;
  int scale;
  std::string bytes;
};

std::string Be(uint64_t value, unsigned length) {
  std::string s(length, '\0');
  for (unsigned i = 0; i < length; ++i) s[length - 1 - i] = static_cast<char>(value >> (8 * i));
  return s;
}
std::string Le(uint64_t value, unsigned length) {
  std::string s(length, '\0');
  for (unsigned i = 0; i < length; ++i) s[i] = static_cast<char>(value >> (8 * i));
  return s;
}

// A register against the one the accumulator road's load converter gives for the item.
void ExpectRegisterHolds(const NumericAccumulator& reg, const Dope& item, const char* name, const char* which) {
  NumericAccumulator expected;
  ASSERT_EQ(LoadNumeric(expected, item), NumericFault::kNone) << name;
  EXPECT_EQ(reg.error, expected.error) << name << ' ' << which;
  EXPECT_EQ(reg.exponent, expected.exponent) << name << ' ' << which;
  ASSERT_EQ(reg.count, expected.count) << name << ' ' << which;
  for (unsigned i = 0; i < reg.count; ++i) EXPECT_EQ(reg.limbs[i], expected.limbs[i]) << name << ' ' << which << i;
}

// The loop: LOADA.0 addend; ADD.0 I, STORE; LOADA.0 I; ACMP.0 LIM; branch back to the start;
// then A0 copied to A5.
std::vector<uint8_t> LoopCode(uint8_t branch, uint8_t addend = 1) {
  return {Opcode::kLoadA0, addend, Opcode::kAdd0, 2,    Opcode::kStore, Opcode::kLoadA0, 2,
          Opcode::kACmp0,  3,      branch,        0xF5, Opcode::kCpA5A0};
}

TEST_F(LoopRunTest, CountedLoopsEndAsTheOpcodesOneByOne) {
  struct Case {
    const char* name;
    Operand one, i, lim;  // items 1 (at 0), 2 (at 16), 3 (at 32)
    uint8_t branch;
    uint8_t addend;        // the item added (1, or 2 for I itself)
    bool limRedefinesI;    // LIM describes I's bytes
    std::string expected;  // I's bytes after the loop
    uint8_t compare;       // the CompareResult
    int32_t jumps;         // backward jumps taken
  };
  const uint64_t top = uint64_t{1} << 63;
  const Case cases[] = {
      {"NBS 4 from 1 by 1 until > 5",
       {WorkCode::kNBS, 4, 0, Be(1, 4)},
       {WorkCode::kNBS, 4, 0, Be(1, 4)},
       {WorkCode::kNBS, 4, 0, Be(5, 4)},
       Opcode::kBngt8,
       1,
       false,
       Be(6, 4),
       2,
       4},
      {"NBS 2 wraps from 32767 to -32768",
       {WorkCode::kNBS, 2, 0, Be(1, 2)},
       {WorkCode::kNBS, 2, 0, Be(32766, 2)},
       {WorkCode::kNBS, 2, 0, Be(0, 2)},
       Opcode::kBnlt8,
       1,
       false,
       Be(0x8000, 2),
       1,
       1},
      {"NBSN 4 counts through its registers",
       {WorkCode::kNBS, 4, 0, Be(1, 4)},
       {WorkCode::kNBSN, 4, 0, Le(1, 4)},
       {WorkCode::kNBS, 4, 0, Be(3, 4)},
       Opcode::kBngt8,
       1,
       false,
       Le(4, 4),
       2,
       2},
      {"NBUN 8 counts to 10",
       {WorkCode::kNBSN, 2, 0, Le(1, 2)},
       {WorkCode::kNBUN, 8, 0, Le(7, 8)},
       {WorkCode::kNBU, 2, 0, Be(9, 2)},
       Opcode::kBngt8,
       1,
       false,
       Le(10, 8),
       2,
       2},
      {"NBU 8 across 2^63 takes the accumulator road",
       {WorkCode::kNBS, 4, 0, Be(1, 4)},
       {WorkCode::kNBU, 8, 0, Be(top - 2, 8)},
       {WorkCode::kNBU, 8, 0, Be(top, 8)},
       Opcode::kBngt8,
       1,
       false,
       Be(top + 1, 8),
       2,
       2},
      {"NBS 4 V99 from 0.50 by 1 until > 3",
       {WorkCode::kNBS, 4, 0, Be(1, 4)},
       {WorkCode::kNBS, 4, -2, Be(50, 4)},
       {WorkCode::kNBS, 4, 0, Be(3, 4)},
       Opcode::kBngt8,
       1,
       false,
       Be(350, 4),
       2,
       2},
      {"NBU 2 from 5 by -1 until < 2 keeps the magnitude",
       {WorkCode::kNBS, 2, 0, Be(0xFFFF, 2)},
       {WorkCode::kNBU, 2, 0, Be(5, 2)},
       {WorkCode::kNBU, 2, 0, Be(2, 2)},
       Opcode::kBnlt8,
       1,
       false,
       Be(1, 2),
       1,
       3},
      {"NBU 2: 1 plus -3 is the magnitude 2",
       {WorkCode::kNBS, 2, 0, Be(0xFFFD, 2)},
       {WorkCode::kNBU, 2, 0, Be(1, 2)},
       {WorkCode::kNBU, 2, 0, Be(2, 2)},
       Opcode::kBlt8,
       1,
       false,
       Be(2, 2),
       4,
       0},
      {"NBS 4 from 2 by -1 through zero until < -3",
       {WorkCode::kNBS, 4, 0, Be(0xFFFFFFFF, 4)},
       {WorkCode::kNBS, 4, 0, Be(2, 4)},
       {WorkCode::kNBS, 4, 0, Be(0xFFFFFFFD, 4)},
       Opcode::kBnlt8,
       1,
       false,
       Be(0xFFFFFFFC, 4),
       1,
       5},
      {"ADD I TO I doubles until > 100",
       {WorkCode::kNBS, 4, 0, Be(0, 4)},
       {WorkCode::kNBS, 4, 0, Be(1, 4)},
       {WorkCode::kNBS, 4, 0, Be(100, 4)},
       Opcode::kBngt8,
       2,
       false,
       Be(128, 4),
       2,
       6},
      // LIM reads I's bytes in native order after each ADD: I > LIM first at I = 128, whose
      // bytes 00 00 00 80 are -2^31 in native order.
      {"the limit redefines the counter",
       {WorkCode::kNBS, 4, 0, Be(1, 4)},
       {WorkCode::kNBS, 4, 0, Be(1, 4)},
       {WorkCode::kNBSN, 4, 0, ""},
       Opcode::kBngt8,
       1,
       true,
       Be(128, 4),
       2,
       126},
      {"BGT: from 10 by -1 while > 7",
       {WorkCode::kNBS, 4, 0, Be(0xFFFFFFFF, 4)},
       {WorkCode::kNBS, 4, 0, Be(10, 4)},
       {WorkCode::kNBS, 4, 0, Be(7, 4)},
       Opcode::kBgt8,
       1,
       false,
       Be(7, 4),
       4,
       2},
      {"BNE: from 0 by 1 until = 3",
       {WorkCode::kNBS, 4, 0, Be(1, 4)},
       {WorkCode::kNBS, 4, 0, Be(0, 4)},
       {WorkCode::kNBS, 4, 0, Be(3, 4)},
       Opcode::kBne8,
       1,
       false,
       Be(3, 4),
       4,
       2},
      {"BLT: from 0 by 1 while < 3",
       {WorkCode::kNBS, 4, 0, Be(1, 4)},
       {WorkCode::kNBS, 4, 0, Be(0, 4)},
       {WorkCode::kNBS, 8, 0, Be(3, 8)},
       Opcode::kBlt8,
       1,
       false,
       Be(3, 4),
       4,
       2},
  };
  for (const auto& c : cases) {
    SetUp();
    Put(0, c.one.bytes);
    Item(1, 0, c.one.length, c.one.code, 9, c.one.scale);
    Put(16, c.i.bytes);
    Item(2, 16, c.i.length, c.i.code, 9, c.i.scale);
    if (c.limRedefinesI) {
      Item(3, 16, c.lim.length, c.lim.code, 9, c.lim.scale);
    } else {
      Put(32, c.lim.bytes);
      Item(3, 32, c.lim.length, c.lim.code, 9, c.lim.scale);
    }
    TheExecContext().jumpCounter = -10000;
    Run(LoopCode(c.branch, c.addend));
    EXPECT_EQ(At(16, c.i.length), c.expected) << c.name;
    EXPECT_EQ(Result(), c.compare) << c.name;
    EXPECT_EQ(TheExecContext().jumpCounter, -10000 + c.jumps) << c.name;
    EXPECT_EQ(TheRsa().CurrentDope, &dopes_[3]) << c.name;
    EXPECT_EQ(TheRsa().InstructionPointer, 12u) << c.name;
    // The last load and comparison: A0 (and its copy A5) hold I, A3 the limit.
    ExpectRegisterHolds(TheAccumulators().a[0], dopes_[2], c.name, "A0");
    ExpectRegisterHolds(TheAccumulators().a[5], dopes_[2], c.name, "A5");
    ExpectRegisterHolds(TheAccumulators().a[3], dopes_[3], c.name, "A3");
  }
}

// 2,500 backward jumps from a counter at 0: polls at the 1st, 1,002nd and 2,003rd (each
// restarting at -1000), then 497 more.
TEST_F(LoopRunTest, TheJumpCounterPollsEvery1001stJumpInsideALoop) {
  Put(0, Be(1, 4));
  Item(1, 0, 4, WorkCode::kNBS, 9);
  Put(16, Be(0, 4));
  Item(2, 16, 4, WorkCode::kNBS, 9);
  Put(32, Be(2500, 4));
  Item(3, 32, 4, WorkCode::kNBS, 9);
  TheExecContext().jumpCounter = 0;
  Run(LoopCode(Opcode::kBngt8));
  EXPECT_EQ(At(16, 4), Be(2501, 4));
  EXPECT_EQ(TheExecContext().jumpCounter, -503);
  EXPECT_EQ(Result(), 2);
}

// What a run leaves that later code can see: the data, the registers, the compare result, the
// jump counter, the CurrentDope, the instruction pointer and the error shown, if any.
struct RunState {
  std::string data;
  std::vector<std::vector<uint64_t>> registers;
  std::vector<int> exponents;
  uint8_t compare;
  int32_t jumps;
  const Dope* current;
  uint32_t ip;
  std::string error;
};

RunState CapturedState(const std::string& error) {
  RunState r;
  r.error = error;
  r.data = std::string(reinterpret_cast<const char*>(TheRsa().DataArea), 64);
  for (const auto& reg : TheAccumulators().a) {
    r.registers.emplace_back(reg.limbs, reg.limbs + reg.count);
    r.registers.back().push_back(reg.error);
    r.exponents.push_back(reg.exponent);
  }
  r.compare = TheRsa().CompareResult;
  r.jumps = TheExecContext().jumpCounter;
  r.current = TheRsa().CurrentDope;
  r.ip = TheRsa().InstructionPointer;
  return r;
}

void ExpectSameState(const RunState& run, const RunState& handlers, const char* name) {
  EXPECT_EQ(run.error, handlers.error) << name;
  EXPECT_EQ(run.data, handlers.data) << name;
  EXPECT_EQ(run.registers, handlers.registers) << name;
  EXPECT_EQ(run.exponents, handlers.exponents) << name;
  EXPECT_EQ(run.compare, handlers.compare) << name;
  EXPECT_EQ(run.jumps, handlers.jumps) << name;
  EXPECT_EQ(run.current, handlers.current) << name;
  EXPECT_EQ(run.ip, handlers.ip) << name;
}

// Long counted loops, of every item form, run by the load's run and by the load's own handler
// (each instruction through the accumulator registers) from the same state: both leave the same
// state, where the turns wrap, overflow, leave 64 bits or meet the jump counter's poll.
TEST_F(LoopRunTest, LongCountedLoopsEndAsTheHandlersOneByOne) {
  struct Case {
    const char* name;
    Operand one, i, lim;
    uint8_t branch;
    int32_t jumpCounter;
    std::string expected;     // I's bytes after the loop (from the wrap rules), or empty
    uint32_t limAt = 32;      // LIM's offset: 16 makes it I's bytes, 18 part of them
    uint32_t oneAt = 0;       // ONE's offset: 18 makes it part of I's bytes
    bool raiseBreak = false;  // an operator break pending: the jump counter's poll ends the run
  };
  const uint64_t top = uint64_t{1} << 63;
  const Case cases[] = {
      {"NBS 2 from 1 by 1 until < 0 wraps to -32768",
       {WorkCode::kNBS, 2, 0, Be(1, 2)},
       {WorkCode::kNBS, 2, 0, Be(1, 2)},
       {WorkCode::kNBS, 2, 0, Be(0, 2)},
       Opcode::kBnlt8,
       -100000,
       Be(0x8000, 2)},
      {"NBU 2 from 0 by 1 until = 0 wraps to 0",
       {WorkCode::kNBS, 2, 0, Be(1, 2)},
       {WorkCode::kNBU, 2, 0, Be(0, 2)},
       {WorkCode::kNBU, 2, 0, Be(0, 2)},
       Opcode::kBne8,
       -100000,
       Be(0, 2)},
      {"NBS 2 from 0 by 3 until = 1000 through its wraps",
       {WorkCode::kNBS, 4, 0, Be(3, 4)},
       {WorkCode::kNBS, 2, 0, Be(0, 2)},
       {WorkCode::kNBS, 4, 0, Be(1000, 4)},
       Opcode::kBne8,
       0,
       Be(1000, 2)},
      {"NBSN 2 from 1 by 1 until < 0 stores -32768",
       {WorkCode::kNBS, 2, 0, Be(1, 2)},
       {WorkCode::kNBSN, 2, 0, Le(1, 2)},
       {WorkCode::kNBS, 2, 0, Be(0, 2)},
       Opcode::kBnlt8,
       -100000,
       Le(0x8000, 2)},
      {"NBUN 4 from 2^32-3000 by 1 until < 5 wraps to 0",
       {WorkCode::kNBSN, 8, 0, Le(1, 8)},
       {WorkCode::kNBUN, 4, 0, Le(0xFFFFFFFFu - 2999, 4)},
       {WorkCode::kNBU, 4, 0, Be(5, 4)},
       Opcode::kBnlt8,
       -100000,
       Le(0, 4)},
      {"NBS 4 from 5000 by -7 until < -3000",
       {WorkCode::kNBS, 4, 0, Be(0xFFFFFFF9, 4)},
       {WorkCode::kNBS, 4, 0, Be(5000, 4)},
       {WorkCode::kNBS, 4, 0, Be(0xFFFFFFFFu - 2999, 4)},
       Opcode::kBnlt8,
       -100000,
       Be(0xFFFFFFFFu - 3000, 4)},
      {"NBS 8 from -3000 by 2 until > 3000",
       {WorkCode::kNBS, 2, 0, Be(2, 2)},
       {WorkCode::kNBS, 8, 0, Be(~uint64_t{0} - 2999, 8)},
       {WorkCode::kNBS, 8, 0, Be(3000, 8)},
       Opcode::kBngt8,
       0,
       Be(3002, 8)},
      {"NBSN 8 past INT64_MAX takes the handler's road",
       {WorkCode::kNBS, 4, 0, Be(1, 4)},
       {WorkCode::kNBSN, 8, 0, Le(top - 3000, 8)},
       {WorkCode::kNBSN, 8, 0, Le(0, 8)},
       Opcode::kBnlt8,
       -5000,
       "",
       32,
       0,
       true},
      {"NBUN 8 past INT64_MAX takes the handler's road",
       {WorkCode::kNBS, 4, 0, Be(1, 4)},
       {WorkCode::kNBUN, 8, 0, Le(top - 3000, 8)},
       {WorkCode::kNBUN, 8, 0, Le(top + 5, 8)},
       Opcode::kBngt8,
       -100000,
       Le(top + 6, 8)},
      {"NBU 8 from 2^63-2500 by 1 until > 2^63+3",
       {WorkCode::kNBSN, 4, 0, Le(1, 4)},
       {WorkCode::kNBU, 8, 0, Be(top - 2500, 8)},
       {WorkCode::kNBU, 8, 0, Be(top + 3, 8)},
       Opcode::kBngt8,
       -100000,
       Be(top + 4, 8)},
      {"NBS 8 from INT64_MAX-2000 by 1 wraps to INT64_MIN",
       {WorkCode::kNBS, 4, 0, Be(1, 4)},
       {WorkCode::kNBS, 8, 0, Be(top - 2001, 8)},
       {WorkCode::kNBS, 8, 0, Be(0, 8)},
       Opcode::kBnlt8,
       -100000,
       Be(top, 8)},
      {"NBU 4 by -1 takes the accumulator road",
       {WorkCode::kNBS, 4, 0, Be(0xFFFFFFFF, 4)},
       {WorkCode::kNBU, 4, 0, Be(3000, 4)},
       {WorkCode::kNBU, 4, 0, Be(10, 4)},
       Opcode::kBnlt8,
       -100000,
       Be(9, 4)},
      {"NBS 4 V99 from 0.00 by 0.01 until > 50.00",
       {WorkCode::kNBS, 4, -2, Be(1, 4)},
       {WorkCode::kNBS, 4, -2, Be(0, 4)},
       {WorkCode::kNBS, 4, -2, Be(5000, 4)},
       Opcode::kBngt8,
       -100000,
       Be(5001, 4)},
      {"NBS 4 V99 by 1 of scale 0",
       {WorkCode::kNBS, 4, 0, Be(1, 4)},
       {WorkCode::kNBS, 4, -2, Be(0, 4)},
       {WorkCode::kNBS, 4, -2, Be(300000, 4)},
       Opcode::kBngt8,
       -100000,
       Be(300100, 4)},
      {"NBS 4 from 0 by 1 while not above its last two bytes",
       {WorkCode::kNBS, 4, 0, Be(1, 4)},
       {WorkCode::kNBS, 4, 0, Be(0, 4)},
       {WorkCode::kNBS, 2, 0, ""},
       Opcode::kBngt8,
       -100000,
       Be(32768, 4),
       18},
      {"NBS 4 whose addend is its last two bytes doubles",
       {WorkCode::kNBS, 2, 0, ""},
       {WorkCode::kNBS, 4, 0, Be(1, 4)},
       {WorkCode::kNBS, 4, 0, Be(30000, 4)},
       Opcode::kBngt8,
       -100000,
       Be(32768, 4),
       32,
       18},
  };
  auto runOnce = [&](const Case& c, bool loadRun) {
    SetUp();
    normal_.entries[Opcode::kLoadA0] = loadRun ? LoadRun : LoadShort0;
    for (auto& reg : TheAccumulators().a) NumFromInt64(reg, 0, 0);
    Put(16, c.i.bytes);
    Item(2, 16, c.i.length, c.i.code, 18, c.i.scale);
    Put(c.oneAt, c.one.bytes);
    Item(1, c.oneAt, c.one.length, c.one.code, 18, c.one.scale);
    Put(c.limAt, c.lim.bytes);
    Item(3, c.limAt, c.lim.length, c.lim.code, 18, c.lim.scale);
    TheExecContext().jumpCounter = c.jumpCounter;
    if (c.raiseBreak) OsRaiseBreak();
    const std::string error = ErrorOf(LoopCode(c.branch));
    OsClearBreak();
    return CapturedState(error);
  };
  for (const auto& c : cases) {
    const RunState handlers = runOnce(c, false);
    const RunState run = runOnce(c, true);
    ExpectSameState(run, handlers, c.name);
    if (!c.expected.empty()) {
      EXPECT_EQ(At(16, c.i.length), c.expected) << c.name;
    }
  }
}

// A loop whose limit is its counter and that goes on while they are equal ends only at the
// jump counter's poll of an operator break: 5,000 counted turns, then the 5,001st, whose ADD is
// done when its branch polls.
TEST_F(LoopRunTest, ALoopOnItsOwnCounterEndsAtTheBreakPoll) {
  for (const uint32_t limAt : {16u, 32u}) {
    SetUp();
    Put(0, Be(1, 4));
    Item(1, 0, 4, WorkCode::kNBS, 9);
    Put(16, Be(1, 4));
    Item(2, 16, 4, WorkCode::kNBS, 9);
    // At 16: LIM describes I's bytes as I does; at 32 the loop compares I with itself.
    Item(3, 16, 4, WorkCode::kNBS, 9);
    std::vector<uint8_t> code = LoopCode(Opcode::kBngt8);
    if (limAt == 32) code[8] = 2;
    TheExecContext().jumpCounter = -5000;
    OsRaiseBreak();
    const std::string error = ErrorOf(code);
    OsClearBreak();
    EXPECT_NE(error, "no error") << limAt;
    EXPECT_EQ(At(16, 4), Be(5002, 4)) << limAt;
    EXPECT_EQ(Result(), 4) << limAt;
    EXPECT_EQ(TheExecContext().jumpCounter, -1000) << limAt;
  }
}

// Nothing of an item is kept from one loop to the next: an item that another statement moves
// or retypes between two runs (SET ADDRESS, a CALL's based item) is read where it now is.
TEST_F(LoopRunTest, AnItemMovedBetweenTwoLoopsIsReadWhereItNowIs) {
  Put(0, Be(1, 4));
  Item(1, 0, 4, WorkCode::kNBS, 9);
  Put(16, Be(1, 4));
  Item(2, 16, 4, WorkCode::kNBS, 9);
  Put(32, Be(5, 4));
  Item(3, 32, 4, WorkCode::kNBS, 9);
  TheExecContext().jumpCounter = -10000;
  Run(LoopCode(Opcode::kBngt8));
  EXPECT_EQ(At(16, 4), Be(6, 4));
  Put(48, Le(0, 8));
  Item(2, 48, 8, WorkCode::kNBSN, 18);
  Put(32, Be(2, 4));
  Run(LoopCode(Opcode::kBngt8));
  EXPECT_EQ(At(48, 8), Le(3, 8));
  EXPECT_EQ(At(16, 4), Be(6, 4));
  ExpectRegisterHolds(TheAccumulators().a[0], dopes_[2], "moved", "A0");
}

// Loops that an add-immediate starts (ADDI.0 I; LOADA.0 I; ACMP.0 LIM; branch back; then A0
// copied to A5), of every item form, run by the add-immediate's run and by the handlers one by
// one from the same state: both leave the same state. The expected bytes follow the carry chain
// of the item's bytes: modulo the width, an unsigned item that goes below zero keeping the
// magnitude.
TEST_F(LoopRunTest, AddImmediateLoopsEndAsTheHandlersOneByOne) {
  struct Case {
    const char* name;
    Operand i, lim;  // items 2 (at 16) and 3 (at limAt)
    int8_t step;
    uint8_t branch;
    int32_t jumpCounter;
    std::string expected;     // I's bytes after the loop, or empty
    uint32_t limAt = 32;      // 16: LIM is I's bytes
    bool raiseBreak = false;  // an operator break pending: the jump counter's poll ends the run
  };
  const uint64_t top = uint64_t{1} << 63;
  const Case cases[] = {
      {"NBSN 4 from 1 by 1 until > 5000",
       {WorkCode::kNBSN, 4, 0, Le(1, 4)},
       {WorkCode::kNBSN, 4, 0, Le(5000, 4)},
       1,
       Opcode::kBngt8,
       -100000,
       Le(5001, 4)},
      {"NBSN 4 from 0 by 1 until > 2500 across the polls",
       {WorkCode::kNBSN, 4, 0, Le(0, 4)},
       {WorkCode::kNBSN, 4, 0, Le(2500, 4)},
       1,
       Opcode::kBngt8,
       0,
       Le(2501, 4)},
      {"NBSN 4 from 5 by 1 until > 5 ends at once",
       {WorkCode::kNBSN, 4, 0, Le(5, 4)},
       {WorkCode::kNBSN, 4, 0, Le(5, 4)},
       1,
       Opcode::kBngt8,
       -100000,
       Le(6, 4)},
      {"NBSN 2 from 32000 by 1 until < 0 wraps to -32768",
       {WorkCode::kNBSN, 2, 0, Le(32000, 2)},
       {WorkCode::kNBSN, 2, 0, Le(0, 2)},
       1,
       Opcode::kBnlt8,
       -100000,
       Le(0x8000, 2)},
      {"NBSN 4 from 2^31-2000 by 1 until < 0 wraps to -2^31",
       {WorkCode::kNBSN, 4, 0, Le(0x7FFFFFFFu - 1999, 4)},
       {WorkCode::kNBSN, 4, 0, Le(0, 4)},
       1,
       Opcode::kBnlt8,
       -100000,
       Le(0x80000000u, 4)},
      {"NBSN 8 from INT64_MAX-2000 by 1 wraps to INT64_MIN",
       {WorkCode::kNBSN, 8, 0, Le(top - 2001, 8)},
       {WorkCode::kNBSN, 8, 0, Le(0, 8)},
       1,
       Opcode::kBnlt8,
       -100000,
       Le(top, 8)},
      {"NBUN 2 from 65000 by 1 until = 5 through 0",
       {WorkCode::kNBUN, 2, 0, Le(65000, 2)},
       {WorkCode::kNBUN, 2, 0, Le(5, 2)},
       1,
       Opcode::kBne8,
       -100000,
       Le(5, 2)},
      {"NBUN 8 past INT64_MAX takes the handler's road",
       {WorkCode::kNBUN, 8, 0, Le(top - 1500, 8)},
       {WorkCode::kNBUN, 8, 0, Le(top + 5, 8)},
       1,
       Opcode::kBngt8,
       -100000,
       Le(top + 6, 8)},
      {"NBSN 4 from 3000 by -3 until < -3000",
       {WorkCode::kNBSN, 4, 0, Le(3000, 4)},
       {WorkCode::kNBSN, 4, 0, Le(0xFFFFFFFFu - 2999, 4)},
       -3,
       Opcode::kBnlt8,
       -100000,
       Le(0xFFFFFFFFu - 3002, 4)},
      {"NBSN 4 from 100 by -1 while > 7",
       {WorkCode::kNBSN, 4, 0, Le(100, 4)},
       {WorkCode::kNBSN, 4, 0, Le(7, 4)},
       -1,
       Opcode::kBgt8,
       -100000,
       Le(7, 4)},
      {"NBUN 2 from 3001 by -3 until = 2 keeps the magnitude",
       {WorkCode::kNBUN, 2, 0, Le(3001, 2)},
       {WorkCode::kNBUN, 2, 0, Le(2, 2)},
       -3,
       Opcode::kBne8,
       -100000,
       Le(2, 2)},
      {"NBUN 2 from 1 by -3 turns between 2 and 1 until the break",
       {WorkCode::kNBUN, 2, 0, Le(1, 2)},
       {WorkCode::kNBUN, 2, 0, Le(3, 2)},
       -3,
       Opcode::kBne8,
       -5000,
       "",
       32,
       true},
      {"NBSN 4 from 0 by 127 until > 100000",
       {WorkCode::kNBSN, 4, 0, Le(0, 4)},
       {WorkCode::kNBSN, 4, 0, Le(100000, 4)},
       127,
       Opcode::kBngt8,
       -100000,
       Le(100076, 4)},
      {"NBSN 4 from 0 by -128 until < -100000",
       {WorkCode::kNBSN, 4, 0, Le(0, 4)},
       {WorkCode::kNBSN, 4, 0, Le(0xFFFFFFFFu - 99999, 4)},
       -128,
       Opcode::kBnlt8,
       -100000,
       Le(0xFFFFFFFFu - 100095, 4)},
      {"NBS 4 from 1 by 1 until > 3000",
       {WorkCode::kNBS, 4, 0, Be(1, 4)},
       {WorkCode::kNBS, 4, 0, Be(3000, 4)},
       1,
       Opcode::kBngt8,
       -100000,
       Be(3001, 4)},
      {"NBU 2 from 65000 by 2 until = 4 through 0",
       {WorkCode::kNBU, 2, 0, Be(65000, 2)},
       {WorkCode::kNBU, 2, 0, Be(4, 2)},
       2,
       Opcode::kBne8,
       -100000,
       Be(4, 2)},
      {"NBU 8 from 2^63-2500 by 1 until > 2^63+3",
       {WorkCode::kNBU, 8, 0, Be(top - 2500, 8)},
       {WorkCode::kNBU, 8, 0, Be(top + 3, 8)},
       1,
       Opcode::kBngt8,
       -100000,
       Be(top + 4, 8)},
      {"NBSN 4 V99 from 0.00 by 0.01 until > 50.00",
       {WorkCode::kNBSN, 4, -2, Le(0, 4)},
       {WorkCode::kNBSN, 4, -2, Le(5000, 4)},
       1,
       Opcode::kBngt8,
       -100000,
       Le(5001, 4)},
      {"NBSN 4 V99 by 0.01 until > 30 of scale 0",
       {WorkCode::kNBSN, 4, -2, Le(0, 4)},
       {WorkCode::kNBSN, 4, 0, Le(30, 4)},
       1,
       Opcode::kBngt8,
       -100000,
       Le(3001, 4)},
      {"NBSN 4 compared with itself until the break",
       {WorkCode::kNBSN, 4, 0, Le(1, 4)},
       {WorkCode::kNBSN, 4, 0, ""},
       1,
       Opcode::kBngt8,
       -5000,
       "",
       16,
       true},
  };
  // Branch at 7, back by 9 to the add-immediate at 0.
  auto code = [](const Case& c) {
    return std::vector<uint8_t>{
        Opcode::kAddI0, static_cast<uint8_t>(c.step), 2, Opcode::kLoadA0, 2, Opcode::kACmp0, 3, c.branch, 0xF7,
        Opcode::kCpA5A0};
  };
  auto runOnce = [&](const Case& c, bool loopRun) {
    SetUp();
    normal_.entries[Opcode::kAddI0] = loopRun ? AddImmediateRun : AddImmediateShort0;
    normal_.entries[Opcode::kLoadA0] = loopRun ? LoadRun : LoadShort0;
    for (auto& reg : TheAccumulators().a) NumFromInt64(reg, 0, 0);
    Put(16, c.i.bytes);
    Item(2, 16, c.i.length, c.i.code, 18, c.i.scale);
    Put(c.limAt, c.lim.bytes);
    Item(3, c.limAt, c.lim.length, c.lim.code, 18, c.lim.scale);
    TheExecContext().jumpCounter = c.jumpCounter;
    if (c.raiseBreak) OsRaiseBreak();
    const std::string error = ErrorOf(code(c));
    OsClearBreak();
    return CapturedState(error);
  };
  for (const auto& c : cases) {
    const RunState handlers = runOnce(c, false);
    const RunState run = runOnce(c, true);
    ExpectSameState(run, handlers, c.name);
    EXPECT_EQ(run.error, c.raiseBreak ? handlers.error : "no error") << c.name;
    if (!c.expected.empty()) {
      EXPECT_EQ(At(16, c.i.length), c.expected) << c.name;
    }
  }
}

// Faults of the loop's instructions are the handlers': an item without registers, a load
// whose operand runs past the code, a branch out of the code.
TEST_F(LoopRunTest, FaultsInsideALoopAreTheHandlers) {
  Put(0, Be(1, 4));
  Item(1, 0, 4, WorkCode::kNBS, 9);
  Put(16, Be(1, 4));
  Item(2, 16, 4, WorkCode::kNBS, 9);
  Put(32, Be(5, 4));
  Item(3, 32, 4, WorkCode::kNBS, 9);
  EXPECT_EQ(ErrorOf({Opcode::kLoadA0, 1, Opcode::kLoadA0}), "21");
  EXPECT_EQ(ErrorOf({Opcode::kLoadA0, 1, Opcode::kACmp0, 3, Opcode::kBngt8, 0x80}), "10");
  EXPECT_EQ(ErrorOf({Opcode::kLoadA0, 1, Opcode::kACmp0, 3, Opcode::kBgt8, 0x00}), "10");
  dopes_[3].secondAccumulator.accumulator = nullptr;
  EXPECT_EQ(ErrorOf(LoopCode(Opcode::kBngt8)), "8");
}

}  // namespace
}  // namespace zep::engine
