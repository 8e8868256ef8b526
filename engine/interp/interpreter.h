#pragma once
// The interpreter loop: fetches the opcode at the InstructionPointer and calls its handler
// from the active opcode table. Handlers take no arguments, advance the InstructionPointer
// themselves and report failures by raising runtime errors; control leaves the loop only by a
// non-local exit (the end of the run, a runtime error, the end of a sort procedure).
#include <cstdint>

#include "engine/core/rsa.h"

namespace zep::engine {

using OpcodeHandler = void (*)();

struct OpcodeTable {
  OpcodeHandler entries[256];
};
struct ExtendedOpcodeTable {
  OpcodeHandler entries[128];
};

// The two built-in tables (identical but for the statement opcodes 21-28 and 121, whose
// debugging handlers also report each statement) and the extended table.
const OpcodeTable& NormalOpcodeTable();
const OpcodeTable& DebuggingOpcodeTable();
const ExtendedOpcodeTable& TheExtendedOpcodeTable();

// Copies the debugging table into the active table when ExecFlags has 0x2000 (debugger) or
// 0x0001 (instrumentation), else the normal table.
void SelectOpcodeTable();

// Selects the table and runs the loop; never returns normally.
[[noreturn]] void RunInterpreter();

// The debugger's statement hook, called by the debugging statement opcodes.
using StatementHook = void (*)(unsigned kindMask, char kindLetter, uint32_t line, unsigned index);
void SetStatementHook(StatementHook hook);

inline constexpr uint32_t kExecInstrumentation = 0x0001;
inline constexpr uint32_t kExecStatementResumed = 0x0100;
inline constexpr uint32_t kExecDebugger = 0x2000;

// ---- Instruction stream access for handlers ----
// Every read is checked against the current segment's code: an operand that runs past the
// end of the code is a malformed program (internal error 21), never a read past the image.

// An operand that runs past the end of the segment's code: internal error 21.
[[noreturn]] void OperandPastCode();

// The address of n operand bytes at InstructionPointer + at. Inline: every handler reads its
// operands through here, and the check is two additions and a compare.
inline const uint8_t* OperandBytes(uint32_t at, uint32_t n) {
  const Rsa& rsa = TheRsa();
  const uint64_t end = uint64_t{rsa.InstructionPointer} + at + n;
  if (end > rsa.CodeSize) [[unlikely]]
    OperandPastCode();
  return rsa.CodeBase + rsa.InstructionPointer + at;
}
inline uint8_t OperandU8(uint32_t at) { return *OperandBytes(at, 1); }
inline uint16_t OperandU16(uint32_t at) {
  const uint8_t* p = OperandBytes(at, 2);
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
inline uint32_t OperandU32(uint32_t at) {
  const uint8_t* p = OperandBytes(at, 4);
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
inline void Advance(uint32_t n) { TheRsa().InstructionPointer += n; }

// Sets the InstructionPointer to a code offset of the current segment; an offset outside its
// code is internal error 10 (a damaged procedure table or branch).
void JumpTo(uint32_t offset);

// Handler of every invalid opcode: internal error 21; of invalid extended ones: 29.
[[noreturn]] void InvalidOpcode();
[[noreturn]] void InvalidExtendedOpcode();

inline constexpr uint32_t kInternalInvalidOpcode = 21;
inline constexpr uint32_t kInternalInvalidExtended = 29;
inline constexpr uint32_t kInternalBadHeader = 10;

}  // namespace zep::engine
