// The opcode tables, the statement opcodes and the jump poll, run in-process on hand-made
// code: each case executes single instructions through the active table.
#include <gtest/gtest.h>

#include <vector>

#include "engine/base/os_services.h"
#include "engine/core/rsa.h"
#include "engine/interp/exec_context.h"
#include "engine/interp/interpreter.h"
#include "tests/engine/interp/interp_fixture.h"

namespace zep::engine {
namespace {

// Steps through the engine's own tables, one instruction at a time. SelectOpcodeTable is called
// after each change of ExecFlags, so that the active table agrees with the flag Step reads.
class OpcodeTest : public InterpFixture {
 protected:
  void SetUp() override {
    InterpFixture::SetUp();
    TheRsa() = Rsa{};
    SelectOpcodeTable();
  }
  void TearDown() override {
    TheRsa().ExecFlags = 0;
    SelectOpcodeTable();
    SetStatementHook(nullptr);
  }
  // Executes the instruction at the InstructionPointer through the normal or debugging table.
  static void Step() {
    // The flag is read at each step, so a test can change tables between two instructions of the
    // same code.
    const Rsa& rsa = TheRsa();
    const bool debugging = rsa.ExecFlags & kExecDebugger;
    const OpcodeTable& t = debugging ? DebuggingOpcodeTable() : NormalOpcodeTable();
    t.entries[rsa.CodeBase[rsa.InstructionPointer]]();
  }
};

TEST_F(OpcodeTest, InvalidOpcodesAreInternalError21AndNoOperationTakesOneByte) {
  for (unsigned opcode : {0u, 218u, 230u, 254u}) {
    SetCode({static_cast<uint8_t>(opcode), 0, 0, 0});
    EXPECT_EQ(ErrorOf([] { Step(); }), Internal(21)) << opcode;
  }
  // Two no-operations, one step: a pointer of 1 shows that the second was left alone.
  SetCode({255, 255});
  Step();
  EXPECT_EQ(TheRsa().InstructionPointer, 1u);
}

TEST_F(OpcodeTest, ExtendedOpcodesNeedAnEvenUsedSlot) {
  struct Case {
    uint8_t second;
    const char* what;
  };
  // The second byte is halved to give the slot: 128 gives 64, 154 gives 77 and 254 gives 127. 129
  // is refused although it would halve to 64 too.
  for (const Case& c : {Case{129, "odd byte"}, Case{128, "slot 64"}, Case{154, "slot 77"}, Case{254, "slot 127"}}) {
    SetCode({164, c.second, 0, 0});
    EXPECT_EQ(ErrorOf([] { Step(); }), Internal(29)) << c.what;
  }
}

TEST_F(OpcodeTest, StatementOpcodesKeepTheSourceLocation) {
  struct Case {
    std::vector<uint8_t> code;
    uint32_t line;
    unsigned index;
    uint32_t length;
  };
  const Case cases[] = {
      {{21, 0x01, 0x02}, 0x102, 0, 3},
      {{26, 9}, 9, 0, 2},
      {{28, 4, 0x00, 0x30}, 0x30, 4, 4},
      {{121, 27, 0x00, 0x01, 0x00, 0x00}, 0x10000, 0, 6},
      {{121, 28, 7, 0x00, 0x00, 0x01, 0x00}, 0x100, 7, 7},
  };
  for (const Case& c : cases) {
    SetCode(c.code);
    // A starting index of 3 shows that the forms without an index operand set it back to 0.
    TheRsa().StatementIndex = 3;
    Step();
    EXPECT_EQ(TheRsa().StatementLine, c.line);
    EXPECT_EQ(TheRsa().StatementIndex, c.index);
    EXPECT_EQ(TheRsa().InstructionPointer, c.length);
  }
  // The two opcodes together move the line from 10 to 13; only their sum is checked.
  SetCode({23, 24});
  TheRsa().StatementLine = 10;
  Step();
  Step();
  EXPECT_EQ(TheRsa().StatementLine, 13u);
}

TEST_F(OpcodeTest, NextStatementWrapsAfter255) {
  SetCode({22});
  TheRsa().StatementIndex = 255;
  Step();
  EXPECT_EQ(TheRsa().StatementIndex, 0u);
}

TEST_F(OpcodeTest, TheWidePrefixWithAnotherSubCodeConsumesOnlyItself) {
  // 255 is no sub-code of the prefix, so the pointer stops on it. Sub-code 128 does take an
  // operand, two bytes into the ModifierRegister, for 4 bytes in all.
  SetCode({121, 255, 0});
  Step();
  EXPECT_EQ(TheRsa().InstructionPointer, 1u) << "the sub-code byte runs as an opcode next";
  SetCode({121, 128, 0x12, 0x34});
  Step();
  EXPECT_EQ(TheRsa().ModifierRegister, 0x1234);
  EXPECT_EQ(TheRsa().InstructionPointer, 4u);
}

TEST_F(OpcodeTest, AnOperandPastTheEndOfTheCodeIsNotRead) {
  // Opcode 21 needs two operand bytes and the code ends after one. The error is the same as for an
  // invalid opcode.
  SetCode({21, 0x01});
  EXPECT_EQ(ErrorOf([] { Step(); }), Internal(21));
}

// The hook lambda captures nothing, so it records into a static. That outlives a test, hence the
// clear before use.
std::vector<std::pair<char, uint32_t>>& HookCalls() {
  static std::vector<std::pair<char, uint32_t>> calls;
  return calls;
}

TEST_F(OpcodeTest, TheDebuggingTableReportsEachStatementOnceSwitchedOn) {
  HookCalls().clear();
  SetStatementHook([](unsigned, char letter, uint32_t line, unsigned) { HookCalls().push_back({letter, line}); });
  SetCode({21, 0, 5, 25, 0, 6, 26, 7});
  Step();
  EXPECT_TRUE(HookCalls().empty());
  TheRsa().ExecFlags |= kExecDebugger;
  SelectOpcodeTable();
  Step();
  Step();
  ASSERT_EQ(HookCalls().size(), 2u);
  EXPECT_EQ(HookCalls()[0], std::make_pair('X', 6u));
  EXPECT_EQ(HookCalls()[1], std::make_pair('S', 7u));
}

int& Polls() {
  static int polls = 0;
  return polls;
}

TEST_F(OpcodeTest, BackwardBranchesPollOnceEvery1001JumpsAndForwardOnesNever) {
  InterruptHooks hooks;
  hooks.pumpOneMessage = [] { ++Polls(); };
  SetInterruptHooks(hooks);
  TheExecContext().jumpCounter = 0;
  Polls() = 0;
  // The displacement is signed and counts from the end of the two-byte instruction: 0xFE is -2,
  // and 2 - 2 is 0 again.
  SetCode({73, 0xFE});  // branch always, to itself
  for (int i = 0; i < 1001; ++i) Step();
  EXPECT_EQ(Polls(), 1);
  TheExecContext().jumpCounter = 0;
  Polls() = 0;
  SetCode({73, 0x00, 255});  // branch always, to the next instruction
  for (int i = 0; i < 1001; ++i) {
    // A forward branch leaves the pointer at 2, so it is put back by hand for each round.
    TheRsa().InstructionPointer = 0;
    Step();
  }
  EXPECT_EQ(Polls(), 0);
  // The hooks are global; empty ones keep later tests from counting polls here.
  SetInterruptHooks(InterruptHooks{});
}

TEST_F(OpcodeTest, SizeErrorBranchesConsumeTheSizeErrorBit) {
  struct Case {
    uint8_t opcode;
    uint8_t compare;
    uint32_t ip;  // after the step: 2 continues, 5 branched
  };
  // 81 branches when bit 0x8 is clear, 83 when it is set. A taken branch lands at 2 + 3 = 5, and
  // the bit is clear afterwards either way.
  const Case cases[] = {{81, 0x8, 2}, {81, 0x0, 5}, {83, 0x8, 5}, {83, 0x0, 2}};
  for (const Case& c : cases) {
    SetCode({c.opcode, 3, 255, 255, 255, 255});
    TheRsa().CompareResult = c.compare;
    Step();
    EXPECT_EQ(TheRsa().InstructionPointer, c.ip) << int{c.opcode} << "/" << int{c.compare};
    EXPECT_EQ(TheRsa().CompareResult & 0x8, 0);
  }
}

// The in-place binary counters: signed ones wrap modulo their width; unsigned ones keep the
// absolute value of a result below zero and drop a carry out of the top byte. Expected values
// worked by hand from the counters' rules.
TEST_F(OpcodeTest, BinaryCountersUpdateInPlace) {
  struct Case {
    uint8_t opcode;
    int8_t delta;
    std::vector<uint8_t> before, after;
  };
  // Opcodes 183 to 185 are signed counters of 2, 4 and 8 bytes, 186 to 188 unsigned ones of the
  // same widths, high byte first. Signed 0x7FFF + 127 passes into the negative range as 0x807E
  // without an error. Unsigned 3 - 5 is -2 and is stored as 2.
  const Case cases[] = {
      {183, 1, {0xFF, 0xFF}, {0x00, 0x00}},
      {183, -1, {0x00, 0x00}, {0xFF, 0xFF}},
      {183, 127, {0x7F, 0xFF}, {0x80, 0x7E}},
      {184, 1, {0x00, 0x00, 0xFF, 0xFF}, {0x00, 0x01, 0x00, 0x00}},
      {184, 1, {0xFF, 0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x00, 0x00}},
      {184, -7, {0x00, 0x00, 0x00, 0x05}, {0xFF, 0xFF, 0xFF, 0xFE}},
      {185, -1, {0, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {185, 2, {0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 1, 0, 0, 0, 0, 1}},
      {186, -5, {0x00, 0x03}, {0x00, 0x02}},
      {186, 10, {0x00, 0xF8}, {0x01, 0x02}},
      {186, 1, {0xFF, 0xFF}, {0x00, 0x00}},
      {187, -5, {0x00, 0x00, 0x00, 0x03}, {0x00, 0x00, 0x00, 0x02}},
      {187, -128, {0x00, 0x00, 0x01, 0x00}, {0x00, 0x00, 0x00, 0x80}},
      {187, 1, {0xFF, 0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x00, 0x00}},
      {188, -5, {0, 0, 0, 0, 0, 0, 0, 3}, {0, 0, 0, 0, 0, 0, 0, 2}},
      {188, 1, {0, 0, 0, 0, 0, 0, 0, 0xFF}, {0, 0, 0, 0, 0, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    // The counter sits at offset 4 among 0xEE bytes, so a write of the wrong width shows on either
    // side.
    std::vector<uint8_t> data(16, 0xEE);
    std::copy(c.before.begin(), c.before.end(), data.begin() + 4);
    Rsa& rsa = TheRsa();
    rsa.DataArea = data.data();
    rsa.DataAreaEnd = data.data() + data.size();
    // The delta is one signed byte, followed by a two-byte offset into the DataArea.
    SetCode({c.opcode, static_cast<uint8_t>(c.delta), 0x00, 0x04});
    Step();
    EXPECT_EQ(std::vector<uint8_t>(data.begin() + 4, data.begin() + 4 + c.after.size()), c.after)
        << int{c.opcode} << " delta " << int{c.delta};
    EXPECT_EQ(data[3], 0xEE) << "the byte before the counter";
    EXPECT_EQ(data[4 + c.after.size()], 0xEE) << "the byte after the counter";
    EXPECT_EQ(rsa.InstructionPointer, 4u);
  }
  // An 8-byte counter at offset 0 cannot fit in a 4-byte area.
  std::vector<uint8_t> data(4);
  TheRsa().DataArea = data.data();
  TheRsa().DataAreaEnd = data.data() + data.size();
  SetCode({185, 1, 0x00, 0x00});
  EXPECT_EQ(ErrorOf([] { Step(); }), DataReference(104)) << "a counter past the data area";
  // The area is a local vector, so the global pointers are cleared before it goes away.
  TheRsa().DataArea = TheRsa().DataAreaEnd = nullptr;
}

TEST_F(OpcodeTest, BranchesOutsideTheCodeAreInternalError10) {
  // The target would be 2 + 127 = 129, far past the two bytes of code.
  SetCode({73, 0x7F});
  EXPECT_EQ(ErrorOf([] { Step(); }), Internal(10));
}

}  // namespace
}  // namespace zep::engine
