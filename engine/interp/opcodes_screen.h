#pragma once
// Screen-section items: the current screen that opcodes 179 and 180 select, its ACCEPT and
// DISPLAY (extended opcodes 58 and 59) field by field, and the screen targets of opcodes 94-96.
#include <cstdint>
#include <string>

namespace zep::engine {

// Sub-codes 42-48 of opcodes 94-96; false for the other sub-codes.
bool ApplyScreenTarget(unsigned subCode, uint32_t v, bool ok);
// Forgets the current screen (a new run).
void ResetScreenState();

// The validation of a screen field's typed text against its item: 0 or the run message number.
struct ScreenItemShape {
  bool numeric = false;     // any data type but 15
  bool alphabetic = false;  // WorkCode 18 or 19
  bool isSigned = false;
  int digits = 0;
  int scale = 0;
};
int ValidateScreenField(const std::string& typed, uint16_t entryFlags, const ScreenItemShape& shape, char decimalPoint,
                        char prompt = '_');
// What a screen field holds: its prompt characters turned into blanks, trailing blanks dropped.
std::string ScreenFieldEntry(const std::string& typed, char prompt);

}  // namespace zep::engine
