// The opcode tables, the statement opcodes and the jump poll, run in-process on hand-made
// code: each case executes single instructions through the active table.
#include <gtest/gtest.h>

#include <vector>

#include "engine/base/os_services.h"
#include "engine/core/rsa.h"
#include "engine/interp/exec_context.h"
#include "engine/interp/interpreter.h"
#include "tests/engine/interp/run/interp_fixture.h"

namespace zep::engine {
namespace {

// Single instructions run against the process-wide Rsa, and each test reads the registers they
// leave behind. A case loads bytes with SetCode, which also puts the InstructionPointer back to 0,
// presets registers if needed, then calls Step; handlers advance the pointer themselves, so
// repeated Steps walk through the code. Failures are caught by ErrorOf and compared with an
// Internal number. Flags, opcode table and statement hook are shared state, so they are reset
// around each test.
class OpcodeTest : public InterpFixture {
 protected:
  void SetUp() override {
    InterpFixture::SetUp();
    // The flags must be cleared before the table is selected, since the debugger flag decides
    // between the tables.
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
    // The table is looked up from ExecFlags at every step, so a test can switch tables between two
    // instructions. Being static, Step can be called from the captureless lambdas given to
    // ErrorOf.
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
  SetCode({255, 255});
  Step();
  EXPECT_EQ(TheRsa().InstructionPointer, 1u);
}

// The slot is half the second byte: 154 / 2 = 77. An odd byte fails with the same error as an
// unused slot.
TEST_F(OpcodeTest, ExtendedOpcodesNeedAnEvenUsedSlot) {
  struct Case {
    uint8_t second;
    const char* what;
  };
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
    TheRsa().StatementIndex = 3;
    Step();
    EXPECT_EQ(TheRsa().StatementLine, c.line);
    EXPECT_EQ(TheRsa().StatementIndex, c.index);
    EXPECT_EQ(TheRsa().InstructionPointer, c.length);
  }
  // The two one-byte opcodes together advance the line by 3, from 10 to 13.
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
  SetCode({121, 255, 0});
  Step();
  EXPECT_EQ(TheRsa().InstructionPointer, 1u) << "the sub-code byte runs as an opcode next";
  SetCode({121, 128, 0x12, 0x34});
  Step();
  EXPECT_EQ(TheRsa().ModifierRegister, 0x1234);
  EXPECT_EQ(TheRsa().InstructionPointer, 4u);
}

TEST_F(OpcodeTest, AnOperandPastTheEndOfTheCodeIsNotRead) {
  SetCode({21, 0x01});
  EXPECT_EQ(ErrorOf([] { Step(); }), Internal(21));
}

// The list outlives a test, so its user clears it first.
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
  // The pointer stays at 3, so the next two Steps run opcodes 25 and 26.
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
  // The displacement is signed and counts from the following instruction: 2 - 2 = 0.
  SetCode({73, 0xFE});  // branch always, to itself
  for (int i = 0; i < 1001; ++i) Step();
  EXPECT_EQ(Polls(), 1);
  TheExecContext().jumpCounter = 0;
  Polls() = 0;
  SetCode({73, 0x00, 255});  // branch always, to the next instruction
  for (int i = 0; i < 1001; ++i) {
    TheRsa().InstructionPointer = 0;
    Step();
  }
  EXPECT_EQ(Polls(), 0);
  SetInterruptHooks(InterruptHooks{});
}

TEST_F(OpcodeTest, SizeErrorBranchesConsumeTheSizeErrorBit) {
  struct Case {
    uint8_t opcode;
    uint8_t compare;
    uint32_t ip;  // after the step: 2 continues, 5 branched
  };
  const Case cases[] = {{81, 0x8, 2}, {81, 0x0, 5}, {83, 0x8, 5}, {83, 0x0, 2}};
  for (const Case& c : cases) {
    // A taken branch lands at 2 + 3 = 5, still inside the six bytes.
    SetCode({c.opcode, 3, 255, 255, 255, 255});
    TheRsa().CompareResult = c.compare;
    Step();
    EXPECT_EQ(TheRsa().InstructionPointer, c.ip) << int{c.opcode} << "/" << int{c.compare};
    // The bit is cleared whether or not the branch is taken.
    EXPECT_EQ(TheRsa().CompareResult & 0x8, 0);
  }
}

TEST_F(OpcodeTest, BranchesOutsideTheCodeAreInternalError10) {
  // The target is 2 + 127 = 129, far beyond the two bytes of code.
  SetCode({73, 0x7F});
  EXPECT_EQ(ErrorOf([] { Step(); }), Internal(10));
}

}  // namespace
}  // namespace zep::engine
