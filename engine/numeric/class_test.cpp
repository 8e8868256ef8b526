/*
 * Decides whether an item's bytes form a valid value of its data type, by checking the sign
 * position with a decoder and the remaining positions as digits. Combined signs are looked up in a
 * row table, one for each sign convention, while separate and unpacked signs are compared
 * directly. Strict mode accepts the sign codes a program writes itself; relaxed mode also lets
 * through certain unsigned or unusual sign positions. The positive codes for unpacked and packed
 * signs come from the shared numeric state, so the result depends on it.
 */
#include "engine/numeric/class_test.h"

#include <algorithm>

#include "engine/numeric/numeric_state.h"

namespace zep::engine {

// The digit base maps each range to 0-9: "C" is 0x43 - 0x40 = 3 and "L" is 0x4C - 0x49 = 3. The
// catch-all has to stay last, as the first matching row wins.
const CombinedSignRow kOverpunchSignRows[kCombinedSignRowCount] = {{'A', 'I', 0x40, kSignPositive},
                                                                   {'{', '{', 0x7B, kSignPositive},
                                                                   {'J', 'R', 0x49, kSignNegative},
                                                                   {'}', '}', 0x7D, kSignNegative},
                                                                   {'0', '9', 0x30, 0},
                                                                   {0x00, 0xFF, 0, 0}};

const CombinedSignRow kZoneSignRows[kCombinedSignRowCount] = {{'0', '9', 0x30, kSignPositive},
                                                              {0x70, 0x79, 0x70, kSignNegative},
                                                              {0x00, 0xFF, 0, 0},
                                                              {0x00, 0xFF, 0, 0},
                                                              {0x00, 0xFF, 0, 0},
                                                              {0x00, 0xFF, 0, 0}};

uint16_t DecodeSeparateSign(uint8_t c) {
  if (c == '+') return kSignPositive;
  if (c == '-') return kSignNegative;
  return kSignInvalid;
}

uint16_t DecodeUnpackedSign(uint8_t c, bool relaxed) {
  if (c == TheNumericState().positive_sign_byte) return kSignPositive;
  if (c == 0x0D) return kSignNegative;
  return relaxed ? kSignPositive : kSignInvalid;
}

uint16_t DecodeCombinedSign(uint8_t c, bool relaxed, const CombinedSignRow* rows, int* digit) {
  for (int i = 0; i < kCombinedSignRowCount; ++i) {
    const CombinedSignRow& row = rows[i];
    if (c < row.first || c > row.last) continue;
    // The digit is handed out before the sign is judged, so a caller receives one even with an
    // invalid sign.
    if (digit != nullptr) *digit = (c - row.digit_base) & 15;
    if (row.sign != 0) return row.sign;
    if (!relaxed) return kSignInvalid;
    // In relaxed mode a plain "0"-"9" counts as positive; the catch-all is told apart by its digit
    // base of 0 and stays invalid.
    return row.digit_base != 0 ? kSignPositive : kSignInvalid;
  }
  return kSignInvalid;
}

namespace {

bool AllDigitCharacters(const uint8_t* p, uint32_t n) {
  return std::all_of(p, p + n, [](uint8_t c) { return c >= '0' && c <= '9'; });
}

bool AllDigitValues(const uint8_t* p, uint32_t n) {
  return std::all_of(p, p + n, [](uint8_t c) { return c <= 9; });
}

// The flag bit is tested because the invalid code 0x800B still holds the positive code 11 in its
// low bits.
bool Valid(uint16_t sign) { return (sign & kSignInvalidFlag) == 0; }

bool PackedDigitsValid(const uint8_t* p, uint32_t nibbles) {
  for (uint32_t i = 0; i < nibbles; ++i) {
    int nibble = (i % 2 == 0) ? p[i / 2] >> 4 : p[i / 2] & 15;
    if (nibble > 9) return false;
  }
  return true;
}

}  // namespace

ClassTestResult NumericClassTest(const uint8_t* p, uint32_t length, DataType type, bool relaxed) {
  // An empty item is simply not numeric, even with a null address; a null address with a length is
  // a fault. Both tests precede the reads of the first and last byte.
  if (length == 0) return {false, NumericFault::kNone};
  if (p == nullptr) return {false, NumericFault::kBadDescriptor};
  const uint8_t first = p[0];
  const uint8_t last = p[length - 1];
  const NumericProgramState& state = TheNumericState();
  switch (type) {
    case DataType::kNonNumeric:
    case DataType::kNumericEdited:
    case DataType::kDisplayUnsigned:
      return {AllDigitCharacters(p, length), NumericFault::kNone};
    case DataType::kTrailingSeparate:
      return {Valid(DecodeSeparateSign(last)) && AllDigitCharacters(p, length - 1), NumericFault::kNone};
    case DataType::kLeadingSeparate:
      return {Valid(DecodeSeparateSign(first)) && AllDigitCharacters(p + 1, length - 1), NumericFault::kNone};
    case DataType::kTrailingCombined:
    case DataType::kTrailingZone: {
      const CombinedSignRow* rows = type == DataType::kTrailingZone ? kZoneSignRows : kOverpunchSignRows;
      // The sign byte is left out of the digit scan, so a one-byte item is judged by its sign byte
      // alone.
      return {Valid(DecodeCombinedSign(last, relaxed, rows)) && AllDigitCharacters(p, length - 1), NumericFault::kNone};
    }
    case DataType::kLeadingCombined:
    case DataType::kLeadingZone: {
      const CombinedSignRow* rows = type == DataType::kLeadingZone ? kZoneSignRows : kOverpunchSignRows;
      return {Valid(DecodeCombinedSign(first, relaxed, rows)) && AllDigitCharacters(p + 1, length - 1),
              NumericFault::kNone};
    }
    case DataType::kDigitBytesSigned:
      return {Valid(DecodeUnpackedSign(last, relaxed)) && AllDigitValues(p, length - 1), NumericFault::kNone};
    case DataType::kDigitBytesUnsigned:
      return {AllDigitValues(p, length), NumericFault::kNone};
    case DataType::kPackedPositive:
    case DataType::kPackedSigned: {
      int sign = last & 15;
      bool sign_ok;
      if (type == DataType::kPackedPositive) {
        // Strict mode wants 0x0F here, whereas relaxed mode refuses only the negative nibble.
        sign_ok = relaxed ? sign != 0x0D : sign == 0x0F;
      } else {
        sign_ok = relaxed || sign == state.positive_sign_nibble || sign == 0x0D;
      }
      // The count leaves out the sign nibble: 3 bytes hold 5 digit nibbles.
      return {sign_ok && PackedDigitsValid(p, 2 * length - 1), NumericFault::kNone};
    }
    case DataType::kPackedUnsigned:
      return {PackedDigitsValid(p, 2 * length), NumericFault::kNone};
    case DataType::kBinarySigned:
    case DataType::kBinaryUnsigned:
    case DataType::kNativeSigned:
    case DataType::kNativeUnsigned:
      // Every bit pattern is a value of a binary item.
      return {true, NumericFault::kNone};
    default:
      return {false, NumericFault::kClassTestType};
  }
}

}  // namespace zep::engine
