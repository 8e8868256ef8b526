#pragma once
// Numeric editing and de-editing: the characters of a numeric-edited item, produced from and
// read back against the item's compiled picture.
//
// A compiled picture is a 16-bit big-endian length (the item's size in characters) followed by
// code bytes: the symbol kind in the high 5 bits, the repeat count minus 1 in the low 3 bits.
#include <cstddef>
#include <cstdint>

#include "engine/core/dope.h"
#include "engine/numeric/accumulator.h"

namespace zep::engine {

enum class EditKind : uint8_t {
  kDigit = 0,             // 9
  kSpace = 1,             // B
  kSlash = 2,             // /
  kZero = 3,              // 0
  kSuppressContinue = 4,  // continuation of a suppression or floating string
  kFixedPlus = 5,
  kFixedMinus = 6,
  kFixedCurrency = 7,
  kFloatingPlus = 8,
  kFloatingMinus = 9,
  kFloatingCurrency = 10,
  kCheckProtect = 11,      // *
  kZeroSuppress = 12,      // Z
  kCheckProtectZero = 13,  // marker: a zero value is all asterisks
  kBlankWhenZero = 14,     // marker
  kCredit = 15,            // CR
  kDebit = 16,             // DB
  kFixedThird = 17,
  kFloatingThird = 18,
  kDecimalPoint = 19,
  kComma = 20,
  kEnd = 31,
};

inline constexpr int kMaxDeEditedDigits = 60;

// Checks a compiled picture before an item is described by it: the codes end within
// `available` bytes, every kind is known, the positions add up to the length word, which must
// equal `item_length`, and the digit positions do not exceed `digits`. kBadPicture otherwise.
NumericFault ValidateEditPicture(const uint8_t* picture, size_t available, uint32_t item_length, int digits);

// Writes the edited form of a value into `item`. `digits` holds item.digits characters
// "0"-"9", high-order first, at the item's scale; sign < 0 means negative.
NumericFault EditNumeric(const Dope& item, int sign, const char* digits);

struct DeEditResult {
  int sign = 0;  // -1 negative, 0 otherwise
  int count = 0;
  int exponent = 0;
  bool complete = true;  // false when digits had to be dropped
  char digits[kMaxDeEditedDigits] = {};
};

// Reads an edited item's characters back into digits, exponent and sign.
NumericFault DeEditNumeric(const Dope& item, DeEditResult& result);

}  // namespace zep::engine
