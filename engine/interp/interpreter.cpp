/*
 * Executes compiled code by calling, for each opcode byte, the handler that a 256-entry table
 * gives for it, and supplies the handlers for no-ops, statement numbering and the extended prefix.
 * The tables are built once, on first use, and stay constant; the loop runs on a separate active
 * copy that the execution flags choose. Handlers share the Rsa record: they read operands relative
 * to the InstructionPointer, so an operand has to be read before the pointer is advanced past it.
 */
#include "engine/interp/interpreter.h"

#include "engine/base/runtime_errors.h"
#include "engine/interp/opcode_install.h"
#include "engine/interp/opcodes_operand_forms.h"

namespace zep::engine {

namespace {

StatementHook g_statementHook = nullptr;

void SetLine(uint32_t line, unsigned index) {
  Rsa& rsa = TheRsa();
  rsa.StatementLine = line;
  rsa.StatementIndex = static_cast<uint16_t>(index & 0xFF);
}

// Statement opcodes, normal forms.
void LineWord() {
  SetLine(OperandU16(1), 0);
  Advance(3);
}
void NextStatement() {
  Rsa& rsa = TheRsa();
  // The index wraps within one byte, so 255 is followed by 0; the line number stays as it is.
  rsa.StatementIndex = static_cast<uint16_t>((rsa.StatementIndex + 1) & 0xFF);
  Advance(1);
}
void LineStep1() {
  SetLine(TheRsa().StatementLine + 1, 0);
  Advance(1);
}
void LineStep2() {
  SetLine(TheRsa().StatementLine + 2, 0);
  Advance(1);
}
void LineByte() {
  SetLine(OperandU8(1), 0);
  Advance(2);
}
void IndexAndLine() {
  const unsigned index = OperandU8(1);
  SetLine(OperandU16(2), index);
  Advance(4);
}

// Opcode::kWide: the wide forms; answers the sub-code it handled, or 0 when only the prefix
// byte was consumed.
unsigned WideStatement() {
  // Lengths include the prefix and the sub-code: a wide line is 1 + 1 + 4 = 6 bytes, and one with
  // an index byte is 7.
  const unsigned sub = OperandU8(1);
  switch (sub) {
    case Opcode::kLineP16:
    case Opcode::kLineX16:
    case Opcode::kLine16:
      SetLine(OperandU32(2), 0);
      Advance(6);
      return sub;
    case Opcode::kLineIdx16: {
      const unsigned index = OperandU8(2);
      SetLine(OperandU32(3), index);
      Advance(7);
      return sub;
    }
    case Opcode::kMod8:
      TheRsa().ModifierRegister = OperandU16(2);
      Advance(4);
      return sub;
    default:
      // Only the prefix is skipped, so the loop fetches the sub-code byte next as an ordinary
      // opcode.
      Advance(1);
      return 0;
  }
}
void WideNormal() { WideStatement(); }

// Debugging forms: the same, then the statement hook with the kind of the statement.
void ReportStatement(unsigned opcode) {
  Rsa& rsa = TheRsa();
  rsa.ExecFlags &= ~kExecStatementResumed;
  unsigned mask = 4;
  char letter = 'S';
  if (opcode == Opcode::kLineP16) {
    mask = 6;
    letter = 'P';
  } else if (opcode == Opcode::kLineX16) {
    mask = 5;
    letter = 'X';
  }
  if (g_statementHook != nullptr) g_statementHook(mask, letter, rsa.StatementLine, rsa.StatementIndex);
}

template <void (*Normal)(), unsigned Opcode>
void Debugging() {
  // The normal handler runs first, so that the hook is given the line and index of the statement
  // now starting.
  Normal();
  ReportStatement(Opcode);
}

void WideDebugging() {
  const unsigned sub = WideStatement();
  // A modifier is no statement. After 0 the following byte is dispatched by itself, and its own
  // debugging handler reports it if it is one.
  if (sub != 0 && sub != Opcode::kMod8) ReportStatement(sub);
}

void NoOperation() { Advance(1); }

void ExtendedOpcode() {
  const unsigned b = OperandU8(1);
  // Extended opcodes are even: byte 6 selects entry 3, byte 254 entry 127, while an odd byte is
  // error 29. The pointer moves before the call, so an extended handler finds its first operand at
  // offset 0, not 1.
  if (b & 1) RaiseInternalError(kInternalInvalidExtended);
  Advance(2);
  TheExtendedOpcodeTable().entries[b / 2]();
}

struct Tables {
  OpcodeTable normal;
  OpcodeTable debugging;
  ExtendedOpcodeTable extended;
};

Tables BuildTables() {
  Tables t;
  // Every slot gets a handler before anything is installed, so an opcode that nobody claims raises
  // an error instead of calling through an unset pointer.
  for (auto& e : t.normal.entries) e = InvalidOpcode;
  for (auto& e : t.debugging.entries) e = InvalidOpcode;
  for (auto& e : t.extended.entries) e = InvalidExtendedOpcode;
  OpcodeTables install{t.normal, t.debugging, t.extended};
  install.Both(Opcode::kNop, NoOperation);
  install.Both(Opcode::kExtended, ExtendedOpcode);
  t.normal.entries[Opcode::kLineP16] = LineWord;
  t.normal.entries[Opcode::kNextStmt] = NextStatement;
  t.normal.entries[Opcode::kLineInc] = LineStep1;
  t.normal.entries[Opcode::kLineInc2] = LineStep2;
  t.normal.entries[Opcode::kLineX16] = LineWord;
  t.normal.entries[Opcode::kLine8] = LineByte;
  t.normal.entries[Opcode::kLine16] = LineWord;
  t.normal.entries[Opcode::kLineIdx16] = IndexAndLine;
  t.normal.entries[Opcode::kWide] = WideNormal;
  t.debugging.entries[Opcode::kLineP16] = Debugging<LineWord, Opcode::kLineP16>;
  t.debugging.entries[Opcode::kNextStmt] = Debugging<NextStatement, Opcode::kNextStmt>;
  t.debugging.entries[Opcode::kLineInc] = Debugging<LineStep1, Opcode::kLineInc>;
  t.debugging.entries[Opcode::kLineInc2] = Debugging<LineStep2, Opcode::kLineInc2>;
  t.debugging.entries[Opcode::kLineX16] = Debugging<LineWord, Opcode::kLineX16>;
  t.debugging.entries[Opcode::kLine8] = Debugging<LineByte, Opcode::kLine8>;
  t.debugging.entries[Opcode::kLine16] = Debugging<LineWord, Opcode::kLine16>;
  t.debugging.entries[Opcode::kLineIdx16] = Debugging<IndexAndLine, Opcode::kLineIdx16>;
  t.debugging.entries[Opcode::kWide] = WideDebugging;
  InstallControlFlowOpcodes(install);
  InstallCallOpcodes(install);
  InstallOperandOpcodes(install);
  InstallDataOpcodeFamilies(install);
  InstallDisplayOpcodes(install);
  InstallFileOpcodes(install);
  InstallTableOpcodes(install);
  InstallStringOpcodes(install);
  InstallExtendedOpcodes(install);
  InstallSortOpcodes(install);
  // Slot 64 and slots 77-127 stay invalid whatever a family installs.
  t.extended.entries[64] = InvalidExtendedOpcode;
  // Second bytes 154 to 254, and 128 for slot 64, therefore end in error 29. This has to follow
  // the last install call.
  for (unsigned i = 77; i < 128; ++i) t.extended.entries[i] = InvalidExtendedOpcode;
  return t;
}

const Tables& BuiltTables() {
  static const Tables tables = BuildTables();
  return tables;
}

OpcodeTable& ActiveTable() {
  static OpcodeTable active = BuiltTables().normal;
  return active;
}

}  // namespace

const OpcodeTable& NormalOpcodeTable() { return BuiltTables().normal; }
const OpcodeTable& DebuggingOpcodeTable() { return BuiltTables().debugging; }
const ExtendedOpcodeTable& TheExtendedOpcodeTable() { return BuiltTables().extended; }

void SelectOpcodeTable() {
  const bool debugging = (TheRsa().ExecFlags & (kExecDebugger | kExecInstrumentation)) != 0;
  // The entries are copied into the same object, so the reference held by RunInterpreter stays
  // valid and the next fetch uses the new handlers.
  ActiveTable() = debugging ? DebuggingOpcodeTable() : NormalOpcodeTable();
}

void SetStatementHook(StatementHook hook) { g_statementHook = hook; }

void RunInterpreter() {
  SelectOpcodeTable();
  Rsa& rsa = TheRsa();
  const OpcodeTable& table = ActiveTable();
  for (;;) {
    // The one check of the loop: falling off the end of the segment's code is a malformed
    // program, as an invalid opcode is.
    if (rsa.InstructionPointer >= rsa.CodeSize) InvalidOpcode();
    // CodeBase, CodeSize and the pointer are read afresh in each round, so a handler may switch
    // segments. One that leaves the pointer unmoved is called again.
    table.entries[rsa.CodeBase[rsa.InstructionPointer]]();
  }
}

void OperandPastCode() { RaiseInternalError(kInternalInvalidOpcode); }

void JumpTo(uint32_t offset) {
  Rsa& rsa = TheRsa();
  // An offset equal to CodeSize is refused too, since no opcode lies there.
  if (offset >= rsa.CodeSize) RaiseInternalError(kInternalBadHeader);
  rsa.InstructionPointer = offset;
}

void InvalidOpcode() { RaiseInternalError(kInternalInvalidOpcode); }
void InvalidExtendedOpcode() { RaiseInternalError(kInternalInvalidExtended); }

}  // namespace zep::engine
