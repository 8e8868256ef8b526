#pragma once
// Process-wide settings and flags of the numeric core that program activation sets and the
// converters, the editing and the class tests read.
#include <cstdint>

namespace zep::engine {

// The characters numeric editing writes for the symbols a program may redefine.
struct EditCharacters {
  char decimal_point = '.';
  char comma = ',';
  char third = ' ';  // the program-defined third edit character
  char currency = '$';
};

struct NumericProgramState {
  uint8_t positive_sign_byte = 0x0C;    // sign byte after a positive one-digit-per-byte value
  uint8_t positive_sign_nibble = 0x0C;  // sign nibble of a positive signed packed value
  EditCharacters edit;
  bool empty_edited = false;  // the last edited load found no digit at all
};

// The one instance of the runtime thread.
NumericProgramState& TheNumericState();

// Program activation: sets the positive sign codes from the program's object version and
// flags (version 6 and later: 0x4000 gives byte and nibble 0x0B, 0x0004 byte 0x0B and nibble
// 0x0F); other programs leave them as they are.
void ApplyProgramSignCodes(NumericProgramState& state, unsigned object_version, uint32_t object_flags);

}  // namespace zep::engine
