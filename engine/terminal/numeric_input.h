#pragma once
// The numeric input parse of ACCEPT and of screen-field validation: typed text to digits, a
// sign and a scale, with the first error met as a run message number.
#include <cstddef>
#include <cstdint>

namespace zep::engine {

struct EditCharacterSet {
  char decimalPoint = '.';
  char digitSeparator = ',';
  char third = ' ';
  char currency = '$';
};

// Run message numbers of the parse.
inline constexpr int kInputNonnumeric = 49;     // a character that has no place in a number
inline constexpr int kInputTooManySigns = 50;   // a second sign
inline constexpr int kInputTooManyPoints = 51;  // a second decimal point
inline constexpr int kInputEmbeddedSign = 56;   // a digit after a trailing sign
inline constexpr int kInputTooManyDigits = 57;  // more than 30 integer or 60 digits

inline constexpr int kInputMaxDigits = 60;

struct NumericInput {
  bool negative = false;
  bool signGiven = false;
  int count = 0;  // digits stored in `digits`
  int scale = 0;  // power-of-ten exponent of the last digit (negative: decimal places)
  int error = 0;  // the first error, 0 for none
  char digits[kInputMaxDigits] = {};
};

NumericInput ParseNumericInput(const char* text, size_t length, const EditCharacterSet& edit);

}  // namespace zep::engine
