#pragma once
// The runtime state record: one per process, read and written by the interpreter, the
// opcode handlers and the services they call. Fields are added with the modules that use them.
#include <cstdint>

namespace zep::engine {

struct Rsa {
  uint32_t ExecFlags = 0;  // execution flags from options, configuration and the debugger
  uint8_t CompareResult = 0;
  uint32_t StatementLine = 0;
  uint16_t StatementIndex = 0;
  uint16_t CurrentSegment = 0;
  uint32_t InstructionPointer = 0;  // offset into the current segment's code
};

Rsa& TheRsa();

}  // namespace zep::engine

namespace zep::engine {

// Name of the program whose code runs now, for messages ("" before any program runs).
const char* CurrentProgramName();

}  // namespace zep::engine
