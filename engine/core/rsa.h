#pragma once
// The runtime state record: one per process, read and written by the interpreter, the
// opcode handlers and the services they call. Fields are added with the modules that use them.
#include <cstddef>
#include <cstdint>

namespace zep::engine {

struct Dope;
struct ArgumentList;

struct Rsa {
  uint32_t ExecFlags = 0;  // execution flags from options, configuration and the debugger
  uint8_t CompareResult = 0;
  uint32_t StatementLine = 0;
  uint16_t StatementIndex = 0;
  uint16_t CurrentSegment = 0;
  uint32_t InstructionPointer = 0;  // offset into the current segment's code

  // Interpreter registers.
  uint16_t ModifierRegister = 0;
  uint32_t OffsetRegister = 0;  // displacement for the next operand, from subscript opcodes
  uint32_t SavedOffset = 0;     // the OffsetRegister value the last operand consumed
  uint32_t DependingCount = 0;  // occurrence count of variable-length groups
  uint32_t HighWordPrefix = 0;  // high half of the next 16-bit size or divisor operand
  // SEARCH ALL: the interval of occurrence numbers still searched and the one tested last.
  uint32_t SearchLow = 0;
  uint32_t SearchMid = 0;
  uint32_t SearchHigh = 0;
  Dope* CurrentDope = nullptr;

  // The CALL chain (the executing program is TheRunUnit().current).
  ArgumentList* Arguments = nullptr;  // the caller's argument block, null for the main program

  // Code of the current segment: its start and length (the code base of every jump).
  const uint8_t* CodeBase = nullptr;
  uint32_t CodeSize = 0;
  // Storage areas of the executing program: start and end of each.
  uint8_t* DataArea = nullptr;
  uint8_t* DataAreaEnd = nullptr;
  uint8_t* IndexArea = nullptr;
  uint8_t* IndexAreaEnd = nullptr;
  const uint8_t* ResidentLiterals = nullptr;
  const uint8_t* ResidentLiteralsEnd = nullptr;
  const uint8_t* SegmentLiterals = nullptr;
  const uint8_t* SegmentLiteralsEnd = nullptr;
};

// Constant-initialised, so that every handler reaches it without a call or a guard.
inline constinit Rsa theRsa{};
inline Rsa& TheRsa() { return theRsa; }

}  // namespace zep::engine
