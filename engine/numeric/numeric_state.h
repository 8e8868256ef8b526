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
  // The run options EDIT-DECIMAL, EDIT-COMMA, EDIT-CURRENCY-SYMBOL and EDIT-DOLLAR: each takes
  // the place of the program's own character while its execution flag (0x80000, 0x40000,
  // 0x20000, 0x200000) is set.
  EditCharacters run_options;
  bool empty_edited = false;  // the last edited load found no digit at all
};

// The one instance of the runtime thread.
NumericProgramState& TheNumericState();

// Program activation: sets the positive sign codes from the program's object version and
// flags (version 6 and later: 0x4000 gives byte and nibble 0x0B, 0x0004 byte 0x0B and nibble
// 0x0F); other programs leave them as they are.
void ApplyProgramSignCodes(NumericProgramState& state, unsigned object_version, uint32_t object_flags);

inline constexpr uint32_t kExecEditDecimal = 0x80000;
inline constexpr uint32_t kExecEditComma = 0x40000;
inline constexpr uint32_t kExecEditCurrency = 0x20000;
inline constexpr uint32_t kExecEditDollar = 0x200000;

// The four editing characters of a program: its own three (decimal point, comma, third
// character) and "$", each replaced by its run option while that option's flag is set.
EditCharacters ProgramEditCharacters(const NumericProgramState& state, const uint8_t own[3], uint32_t exec_flags);

}  // namespace zep::engine
