/*
 * Turns typed text into digits, a sign and a scale in one pass from left to right. A fault does
 * not stop the pass: the first error number is kept and the remaining characters are still taken,
 * so digits can be present even when an error is set.
 */
#include "engine/terminal/numeric_input.h"

namespace zep::engine {

namespace {
constexpr int kMaxIntegerDigits = 30;
}

NumericInput ParseNumericInput(const char* text, size_t length, const EditCharacterSet& edit) {
  NumericInput r;
  bool point = false;
  int atPoint = 0;
  bool trailingSign = false;
  auto fail = [&r](int error) {
    if (r.error == 0) r.error = error;
  };
  auto sign = [&](bool negative) {
    if (r.signGiven) {
      fail(kInputTooManySigns);
      return;
    }
    r.signGiven = true;
    r.negative = negative;
    // A sign after a digit closes the number: in "12-3" the 3 is dropped with error 56, while
    // "-12" and "12-" both give a negative 12.
    if (r.count > 0) trailingSign = true;
  };
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      if (trailingSign) {
        fail(kInputEmbeddedSign);
        continue;
      }
      if (!point && r.count == kMaxIntegerDigits) {
        // The first digit gives way: the last 30 integer digits stay.
        for (int k = 1; k < r.count; ++k) r.digits[k - 1] = r.digits[k];
        r.digits[r.count - 1] = c;
        fail(kInputTooManyDigits);
        continue;
      }
      if (r.count == kInputMaxDigits) {
        fail(kInputTooManyDigits);
        continue;
      }
      r.digits[r.count++] = c;
    } else if (c == edit.decimalPoint) {
      if (point) {
        fail(kInputTooManyPoints);
        continue;
      }
      point = true;
      atPoint = r.count;
    } else if (c == '+' || c == '-') {
      sign(c == '-');
    } else if ((c == 'C' || c == 'c') && i + 1 < length && (text[i + 1] == 'R' || text[i + 1] == 'r')) {
      sign(true);
      ++i;
    } else if ((c == 'D' || c == 'd') && i + 1 < length && (text[i + 1] == 'B' || text[i + 1] == 'b')) {
      sign(true);
      ++i;
    } else if (c == ' ') {
      continue;
    } else if (c == '*') {
      if (r.count > 0) fail(kInputNonnumeric);
    } else if (c == edit.digitSeparator || c == edit.third || c == edit.currency || c == '$' || c == '/') {
      continue;
    } else {
      fail(kInputNonnumeric);
    }
  }
  // For "12.345" atPoint is 2 and count is 5, so the scale is -3.
  r.scale = point ? atPoint - r.count : 0;
  return r;
}

}  // namespace zep::engine
