/*
 * Moves values between stored items and the decimal accumulator through two tables of converters
 * indexed by data type code. Decimal loads turn bytes into digit values and collect them in a
 * 64-bit integer or, for long items, in a multi-limb magnitude; stores work the other way and drop
 * high-order digits that do not fit. Binary items are handled as two's complement bytes in either
 * byte order, and can also be added to in place. Pointer items bypass the accumulator and use the
 * pointer value named by the descriptor. The shared numeric state supplies positive sign codes and
 * receives the empty-edited flag.
 */
#include "engine/numeric/convert.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/numeric/edit.h"
#include "engine/numeric/magnitude.h"
#include "engine/numeric/numeric_state.h"

namespace zep::engine {

using numeric_detail::Magnitude;
using numeric_detail::MagnitudeOf;
using numeric_detail::SetMantissa;

namespace {

// Digit value of a display byte: the low nibble, 10-15 read as 9 (a space reads as 0).
constexpr std::array<uint8_t, 256> kPlainDigit = [] {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(std::min(i & 15, 9));
  return table;
}();

// As the plain value, but "{" and "}" read as 0 and "A"-"I", "J"-"R" as 1-9.
constexpr std::array<uint8_t, 256> kOverpunchDigit = [] {
  std::array<uint8_t, 256> table = kPlainDigit;
  // By their low nibbles alone "{" (0x7B) would read as 9 and "J" (0x4A) as 9 instead of 1.
  table['{'] = 0;
  table['}'] = 0;
  for (int i = 0; i < 9; ++i) {
    table['A' + i] = static_cast<uint8_t>(i + 1);
    table['J' + i] = static_cast<uint8_t>(i + 1);
  }
  return table;
}();

// Packed byte value: min(high nibble, 9) x 10 + min(low nibble, 9).
constexpr std::array<uint8_t, 256> kPackedByteValue = [] {
  std::array<uint8_t, 256> table{};
  // Capping each nibble keeps a pair within 0 to 99: 0x47 gives 47 and 0xC5 gives 95.
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(std::min(i >> 4, 9) * 10 + std::min(i & 15, 9));
  return table;
}();

// Packed byte code of 0-99.
constexpr std::array<uint8_t, 100> kPackedCode = [] {
  std::array<uint8_t, 100> table{};
  for (int i = 0; i < 100; ++i) table[i] = static_cast<uint8_t>((i / 10) << 4 | (i % 10));
  return table;
}();

constexpr char kPositiveOverpunch[] = "{ABCDEFGHI";
constexpr char kNegativeOverpunch[] = "}JKLMNOPQR";

// A value of 18 digits is below 10^18, so it can also be negated as an int64 without overflow.
constexpr uint64_t kMaxU64DigitsValue = 18;  // digits that always fit an int64

bool OverpunchNegative(uint8_t c) { return (c >= 'J' && c <= 'R') || c == '}'; }
bool ZoneNegative(uint8_t c) { return c >= 0x70 && c <= 0x79; }

NumericFault CheckShape(const Dope& item, uint32_t required_bytes) {
  // The upper bound also protects the digit buffers of kMaxItemDigits + 1 bytes in StorePacked and
  // StoreEdited.
  if (item.digits < 0 || item.digits > kMaxItemDigits) return NumericFault::kBadDescriptor;
  if (required_bytes > item.length) return NumericFault::kBadDescriptor;
  // An item that needs no bytes may have a null address.
  if (required_bytes > 0 && item.address == nullptr) return NumericFault::kBadDescriptor;
  return NumericFault::kNone;
}

// Builds +-value from a digit sequence given as a callback of digit values, high-order first.
template <typename DigitAt>
void LoadDigitValues(NumericAccumulator& a, int n, int scale, bool negative, DigitAt digit_at) {
  // Up to 18 digits always fit an int64: no need to look for the first significant one.
  if (n <= static_cast<int>(kMaxU64DigitsValue)) {
    uint64_t value = 0;
    for (int i = 0; i < n; ++i) value = value * 10 + digit_at(i);
    const auto signed_value = static_cast<int64_t>(value);
    // The digits 1, 2, 3 at scale -2 give mantissa 123 and exponent -2. A negative sign on
    // all-zero digits disappears here, since -0 is 0.
    NumFromInt64(a, scale, negative ? -signed_value : signed_value);
    return;
  }
  // Skipping leading zeros lets a long item with a short value use 64-bit arithmetic: 30 positions
  // holding 12 significant digits never reach the limb loop.
  int first = 0;
  while (first < n && digit_at(first) == 0) ++first;
  a.error = 0;
  a.exponent = static_cast<int16_t>(scale);
  if (first == n) {
    NumSetZero(a, scale);
    return;
  }
  int remaining = n - first;
  // The first 18 significant digits are gathered in 64 bits, which saves most of the multi-limb
  // multiplications.
  int head = std::min<int>(remaining, static_cast<int>(kMaxU64DigitsValue));
  uint64_t value = 0;
  for (int i = first; i < first + head; ++i) value = value * 10 + digit_at(i);
  if (remaining == head) {
    auto signed_value = static_cast<int64_t>(value);
    NumFromInt64(a, scale, negative ? -signed_value : signed_value);
    return;
  }
  // Further digits four at a time; the magnitude is signed at the end.
  Magnitude magnitude;
  magnitude.FromU64(value);
  for (int i = first + head; i < n;) {
    // Four digits keep both the group (at most 9999) and its multiplier (10000) within 16 bits.
    // With 23 significant digits, 18 are taken first, then a group of 4, then a group of 1
    // multiplied in by 10.
    int step = std::min(4, n - i);
    uint32_t group = 0;
    uint32_t scale_by = 1;
    for (int k = 0; k < step; ++k, ++i) {
      group = group * 10 + digit_at(i);
      scale_by *= 10;
    }
    // A value that cannot be held becomes the error value; the caller sees no fault.
    if (!magnitude.MultiplyAdd(scale_by, group)) {
      NumSetError(a);
      return;
    }
  }
  SetMantissa(a, magnitude, negative);
}

// The digit values (0-9) an item of n positions at `scale` receives for a, high-order first,
// with high-order truncation; negative is set for a non-zero negative result.
void StoreDigitValues(const NumericAccumulator& a, int n, int scale, uint8_t* values, bool& negative) {
  // The digit loops stop once the value is used up, so the high-order positions rely on this
  // clearing.
  if (n > 0) std::memset(values, 0, static_cast<size_t>(n));  // an item of no digits may have no bytes
  negative = false;
  NumericAccumulator rescaled;
  const NumericAccumulator* source = &a;
  int positions = n;
  if (a.exponent > scale) {
    // A value of 12 x 10^2 stored in 5 positions at scale 0 fills only the first 3, giving 0 1 2 0
    // 0. The minimum keeps the position count from going below zero.
    positions = n - std::min(a.exponent - scale, n);  // low positions stay zero
  } else if (a.exponent < scale) {
    // The source is const, so a copy is rescaled; digits below the item's scale are cut off, not
    // rounded.
    rescaled = a;
    NumRaiseExponent(rescaled, scale - a.exponent);
    source = &rescaled;
  }
  bool any_digit = false;
  uint64_t small = 0;
  if (NumMagnitudeU64(*source, small)) {
    // The loop ends when either the value or the positions run out; the latter is the high-order
    // truncation: 12345 in 3 positions leaves 3 4 5.
    for (int i = positions - 1; i >= 0 && small != 0; --i) {
      values[i] = static_cast<uint8_t>(small % 10);
      small /= 10;
      any_digit = any_digit || values[i] != 0;
    }
  } else {
    bool ignored = false;
    Magnitude magnitude = MagnitudeOf(*source, ignored);
    for (int i = positions - 1; i >= 0 && !magnitude.IsZero();) {
      // Each division by 10000 yields the lowest four digits as a remainder, so the long division
      // runs once for four positions. The inner test on i stops inside a group when the positions
      // run out.
      uint32_t group = magnitude.DivideSmall(10000);
      for (int k = 0; k < 4 && i >= 0; ++k, --i) {
        values[i] = static_cast<uint8_t>(group % 10);
        group /= 10;
        any_digit = any_digit || values[i] != 0;
      }
    }
  }
  // Only stored digits count: -1000 cut to 3 positions is 0 0 0 and must not receive a negative
  // sign.
  negative = any_digit && NumIsNegative(*source);
}

// ---- display and one-digit-per-byte items ----

struct DisplayForm {
  uint32_t digit_offset;   // first digit byte
  uint32_t extra_bytes;    // separate sign byte
  int separate_sign_at;    // byte index of a separate sign, -1 when none
  bool combined_leading;   // the sign is combined with the first digit
  bool combined_trailing;  // ... with the last digit
  bool zone_sign;          // combined sign by the zone convention
  bool digit_bytes;        // digits are the values 0-9 rather than characters
  bool is_signed;
};

[[gnu::always_inline]] inline DisplayForm FormOf(DataType type, int digits) {
  switch (type) {
    case DataType::kTrailingSeparate:
      // A trailing sign byte directly follows the digits, so its index equals the digit count. The
      // count is still unchecked here; CheckDisplay has to pass before the index is used.
      return {0, 1, digits, false, false, false, false, true};
    case DataType::kLeadingSeparate:
      return {1, 1, 0, false, false, false, false, true};
    case DataType::kTrailingCombined:
      return {0, 0, -1, false, true, false, false, true};
    case DataType::kLeadingCombined:
      return {0, 0, -1, true, false, false, false, true};
    case DataType::kTrailingZone:
      return {0, 0, -1, false, true, true, false, true};
    case DataType::kLeadingZone:
      return {0, 0, -1, true, false, true, false, true};
    case DataType::kDigitBytesSigned:
      return {0, 1, digits, false, false, false, true, true};
    case DataType::kDigitBytesUnsigned:
      return {0, 0, -1, false, false, false, true, false};
    default:
      return {0, 0, -1, false, false, false, false, false};  // NSU
  }
}

NumericFault CheckDisplay(const Dope& item, const DisplayForm& form) {
  // A negative digit count is taken as 0 so that the cast does not wrap; CheckShape then rejects
  // it by its own test of the count.
  return CheckShape(item, static_cast<uint32_t>(std::max<int>(item.digits, 0)) + form.extra_bytes);
}

NumericFault LoadDisplay(NumericAccumulator& a, const Dope& item) {
  DisplayForm form = FormOf(item.dataType, item.digits);
  NumericFault fault = CheckDisplay(item, form);
  if (fault != NumericFault::kNone) return fault;
  const uint8_t* digits = item.address + form.digit_offset;
  int n = item.digits;
  bool negative = false;
  if (form.separate_sign_at >= 0) {
    uint8_t sign = item.address[form.separate_sign_at];
    // A sign byte other than the negative code loads as positive; validity is the business of the
    // class test, not of a load.
    negative = form.digit_bytes ? sign == 0x0D : sign == '-';
  } else if ((form.combined_leading || form.combined_trailing) && n > 0) {
    uint8_t sign = form.combined_leading ? digits[0] : digits[n - 1];
    negative = form.zone_sign ? ZoneNegative(sign) : OverpunchNegative(sign);
  }
  bool overpunch = form.is_signed && !form.digit_bytes;
  // One table serves all signed character forms: apart from the braces and the letters it equals
  // the plain one, so "0"-"9" and the zone bytes 0x70-0x79 still read as their low nibble.
  const std::array<uint8_t, 256>& table = overpunch ? kOverpunchDigit : kPlainDigit;
  LoadDigitValues(a, n, item.scale, negative, [&](int i) { return table[digits[i]]; });
  return NumericFault::kNone;
}

NumericFault StoreDisplay(const NumericAccumulator& a, const Dope& item) {
  DisplayForm form = FormOf(item.dataType, item.digits);
  NumericFault fault = CheckDisplay(item, form);
  if (fault != NumericFault::kNone) return fault;
  int n = item.digits;
  uint8_t* digits = item.address + form.digit_offset;
  bool negative = false;
  // The digit values are written straight into the item and turned into characters in place below,
  // so no buffer is needed.
  StoreDigitValues(a, n, item.scale, digits, negative);
  // An unsigned item takes the magnitude: -5 is stored as 5.
  if (!form.is_signed) negative = false;
  if (!form.digit_bytes) {
    for (int i = 0; i < n; ++i) digits[i] = static_cast<uint8_t>('0' + digits[i]);
  }
  if (form.separate_sign_at >= 0) {
    uint8_t& sign = item.address[form.separate_sign_at];
    if (form.digit_bytes) {
      sign = negative ? 0x0D : TheNumericState().positive_sign_byte;
    } else {
      sign = negative ? '-' : '+';
    }
  } else if ((form.combined_leading || form.combined_trailing) && n > 0) {
    uint8_t& combined = form.combined_leading ? digits[0] : digits[n - 1];
    // Combined-sign forms are never digit-byte forms, so the byte is already a character here and
    // the difference is a valid table index of 0 to 9.
    int value = combined - '0';
    if (form.zone_sign) {
      // A positive zone sign is the plain digit and needs no change. With a trailing sign, -125
      // ends in the byte 0x75 here, and in "N" under the overpunch convention.
      if (negative) combined = static_cast<uint8_t>(0x70 + value);
    } else {
      combined = static_cast<uint8_t>((negative ? kNegativeOverpunch : kPositiveOverpunch)[value]);
    }
  }
  return NumericFault::kNone;
}

// ---- packed decimal ----

struct PackedForm {
  uint32_t bytes;
  uint32_t nibbles;  // digit nibbles, the pad nibble included
};

PackedForm PackedFormOf(const Dope& item) {
  auto digits = static_cast<uint32_t>(std::max<int>(item.digits, 0));
  if (item.dataType == DataType::kPackedUnsigned) {
    // Without a sign nibble 3 digits take 2 bytes and 4 nibbles, one of them padding.
    uint32_t bytes = (digits + 1) / 2;
    return {bytes, 2 * bytes};
  }
  // The sign takes the last nibble: 3 digits fill 2 bytes exactly, while 4 digits take 3 bytes and
  // leave a pad nibble in front.
  uint32_t bytes = digits / 2 + 1;
  return {bytes, 2 * bytes - 1};
}

int NibbleAt(const uint8_t* bytes, int i) {
  uint8_t byte = bytes[i / 2];
  return (i % 2 == 0) ? byte >> 4 : byte & 15;
}

NumericFault LoadPacked(NumericAccumulator& a, const Dope& item) {
  PackedForm form = PackedFormOf(item);
  NumericFault fault = CheckShape(item, form.bytes);
  if (fault != NumericFault::kNone) return fault;
  const uint8_t* bytes = item.address;
  bool is_signed = item.dataType != DataType::kPackedUnsigned;
  // Only kPackedSigned looks at the sign nibble; a kPackedPositive item loads as positive whatever
  // that nibble holds.
  bool negative = item.dataType == DataType::kPackedSigned && form.bytes > 0 && (bytes[form.bytes - 1] & 15) == 0x0D;
  // Bytes of two digits: all of them, or all but the last, which holds a digit and the sign.
  uint32_t pairs = is_signed ? form.bytes - 1 : form.bytes;
  uint32_t first = 0;
  while (first < pairs && bytes[first] == 0) ++first;
  // Counts the digit positions left after the leading zero bytes. In a signed item 8 pairs and the
  // last digit make 17 and stay in 64 bits; 9 pairs make 19 and take the general route.
  if (2 * (pairs - first) + (is_signed ? 1 : 0) <= kMaxU64DigitsValue) {
    uint64_t value = 0;
    for (uint32_t i = first; i < pairs; ++i) value = value * 100 + kPackedByteValue[bytes[i]];
    // The last byte gives only its high nibble: 0x12 0x3D becomes 12, then 12 x 10 + 3 = 123,
    // negative by its 0x0D.
    if (is_signed) value = value * 10 + std::min(bytes[form.bytes - 1] >> 4, 9);
    auto signed_value = static_cast<int64_t>(value);
    NumFromInt64(a, item.scale, negative ? -signed_value : signed_value);
    return NumericFault::kNone;
  }
  // The pad nibble takes part as a high-order digit, as it does in the pair loop above.
  LoadDigitValues(a, static_cast<int>(form.nibbles), item.scale, negative,
                  [&](int i) { return static_cast<uint8_t>(std::min(NibbleAt(bytes, i), 9)); });
  return NumericFault::kNone;
}

NumericFault StorePacked(const NumericAccumulator& a, const Dope& item) {
  PackedForm form = PackedFormOf(item);
  NumericFault fault = CheckShape(item, form.bytes);
  if (fault != NumericFault::kNone) return fault;
  int n = item.digits;
  int pad = static_cast<int>(form.nibbles) - n;  // 0 or 1 leading zero nibble
  uint8_t* bytes = item.address;
  bool negative = false;
  uint64_t value = 0;
  // The digit limit keeps the index inside the power table, whose last entry is 10^19.
  if (a.exponent == item.scale && n < 20 && NumMagnitudeU64(a, value)) {
    // Pairs of digits from the right, 64-bit arithmetic.
    value %= kPowersOfTen64[n];
    // The sign is decided after the reduction to n digits, so a negative value whose kept digits
    // are all zero is stored as positive.
    negative = value != 0 && NumIsNegative(a);
    uint32_t at = form.bytes;
    if (item.dataType != DataType::kPackedUnsigned) {
      // The last digit shares its byte with the sign, whose nibble stays 0 until the end. For
      // 12345 this writes 0x50, and the loop below then writes 0x34 and 0x12.
      bytes[--at] = static_cast<uint8_t>((value % 10) << 4);
      value /= 10;
    }
    // Runs to the first byte even when the value is used up, which clears the high-order bytes.
    while (at > 0) {
      bytes[--at] = kPackedCode[value % 100];
      value /= 100;
    }
    if (pad == 1 && form.bytes > 0) bytes[0] &= 0x0F;
  } else {
    uint8_t values[kMaxItemDigits + 1];
    StoreDigitValues(a, n, item.scale, values, negative);
    // The digits are combined by OR, so old contents have to be cleared first.
    std::memset(bytes, 0, form.bytes);
    for (int i = 0; i < n; ++i) {
      int at = i + pad;
      bytes[at / 2] = static_cast<uint8_t>(bytes[at / 2] | (at % 2 == 0 ? values[i] << 4 : values[i]));
    }
  }
  if (item.dataType != DataType::kPackedUnsigned) {
    uint8_t nibble = 0x0F;
    if (item.dataType == DataType::kPackedSigned) {
      // Only this type records a sign; kPackedPositive gets 0x0F even for a negative value.
      nibble = negative ? 0x0D : TheNumericState().positive_sign_nibble;
    }
    // The high nibble already holds the last digit and must survive the writing of the sign.
    bytes[form.bytes - 1] = static_cast<uint8_t>((bytes[form.bytes - 1] & 0xF0) | (nibble & 15));
  }
  return NumericFault::kNone;
}

// ---- binary ----

bool IsBigEndianBinary(DataType type) { return type == DataType::kBinarySigned || type == DataType::kBinaryUnsigned; }
bool IsSignedBinary(DataType type) { return type == DataType::kBinarySigned || type == DataType::kNativeSigned; }

NumericFault CheckBinary(const Dope& item) {
  if (item.length < 1 || item.length > 16) return NumericFault::kBinaryLength;
  if (item.address == nullptr) return NumericFault::kBadDescriptor;
  return NumericFault::kNone;
}

// Byte i from the low-order end of a binary item.
uint8_t& LowByte(const Dope& item, uint32_t i) {
  return IsBigEndianBinary(item.dataType) ? item.address[item.length - 1 - i] : item.address[i];
}

// The low 64 bits of a's two's complement value (limbs beyond its count are sign limbs).
uint64_t LowBits64(const NumericAccumulator& a) {
  // Limbs above the count may hold leftovers, so sign limbs are supplied instead: -2 with a count
  // of 2 gives 0xFFFFFFFFFFFFFFFE.
  const uint16_t sign = NumIsNegative(a) ? 0xFFFF : 0x0000;
  uint64_t bits = 0;
  for (int j = 3; j >= 0; --j) bits = bits << 16 | (j < a.count ? a.limbs[j] : sign);
  return bits;
}

// The raw bits of a binary item of at most 8 bytes, in its byte order, not sign-extended.
uint64_t ReadBinaryBits(const uint8_t* bytes, uint32_t length, bool big_endian) {
  // The common widths in one load.
  if (length == 2 || length == 4 || length == 8) {
    const uint64_t bits = LoadWord(bytes, length);
    // The swap moves the value to the top of the 64 bits and the shift brings it down: bytes 01 02
    // load as 0x0201 and end as 0x0102.
    return big_endian ? __builtin_bswap64(bits) >> (64 - 8 * length) : bits;
  }
  uint64_t bits = 0;
  if (big_endian) {
    for (uint32_t i = 0; i < length; ++i) bits = bits << 8 | bytes[i];
  } else {
    for (uint32_t i = length; i > 0; --i) bits = bits << 8 | bytes[i - 1];
  }
  return bits;
}

// The low `length` bytes (at most 8) of bits into a binary item in its byte order.
void WriteBinaryBits(uint8_t* bytes, uint32_t length, bool big_endian, uint64_t bits) {
  if (length == 2 || length == 4 || length == 8) {
    // Mirrors the read: the value is first shifted to the top, so that after the swap its bytes
    // lie at the low end in big-endian order.
    StoreWord(bytes, length, big_endian ? __builtin_bswap64(bits << (64 - 8 * length)) : bits);
    return;
  }
  for (uint32_t i = 0; i < length; ++i, bits >>= 8) {
    bytes[big_endian ? length - 1 - i : i] = static_cast<uint8_t>(bits);
  }
}

// Items of more than 8 bytes, limb by limb; kept apart so that the common short load stays lean.
[[gnu::noinline]] void LoadWideBinary(NumericAccumulator& a, const Dope& item, bool negative) {
  const uint32_t length = item.length;
  const uint8_t fill = negative ? 0xFF : 0x00;
  Magnitude magnitude;
  // An odd length rounds up to whole limbs: 9 bytes take 5, and the sign fill completes the top
  // one so that the negation below stays correct.
  magnitude.count = static_cast<int>((length + 1) / 2);
  for (uint32_t i = 0; i < 2 * static_cast<uint32_t>(magnitude.count); ++i) {
    uint16_t byte = i < length ? LowByte(item, i) : fill;
    magnitude.limb[i / 2] = static_cast<uint16_t>(magnitude.limb[i / 2] | byte << (8 * (i % 2)));
  }
  if (negative) {
    // Two's complement to magnitude over the item's width.
    uint32_t carry = 1;
    // The lowest value also fits, as the magnitude is unsigned: a 16-byte item holding -2^127
    // gives 2^127 in 8 limbs.
    for (int i = 0; i < magnitude.count; ++i) {
      uint32_t part = static_cast<uint16_t>(~magnitude.limb[i]) + carry;
      magnitude.limb[i] = static_cast<uint16_t>(part);
      carry = part >> 16;
    }
  }
  // Small negative values leave high limbs of zero after the negation: -1 in 16 bytes becomes 1
  // followed by seven zero limbs.
  magnitude.Trim();
  a.error = 0;
  a.exponent = item.scale;
  SetMantissa(a, magnitude, negative);
}

NumericFault LoadBinary(NumericAccumulator& a, const Dope& item) {
  NumericFault fault = CheckBinary(item);
  if (fault != NumericFault::kNone) return fault;
  const uint32_t length = item.length;
  const bool is_signed = IsSignedBinary(item.dataType);
  const bool negative = is_signed && (LowByte(item, length - 1) & 0x80) != 0;
  if (length > 8) {
    LoadWideBinary(a, item, negative);
    return NumericFault::kNone;
  }
  // The bytes from the high-order end, then sign extension to 64 bits.
  uint64_t bits = ReadBinaryBits(item.address, length, IsBigEndianBinary(item.dataType));
  // For 8 bytes the shift would be by 64, which is undefined, and nothing is left to extend. A
  // 2-byte 0xFFFE is extended to -2.
  if (negative && length < 8) bits |= ~uint64_t{0} << (8 * length);
  if (is_signed) {
    NumFromInt64(a, item.scale, static_cast<int64_t>(bits));
  } else {
    // An unsigned 8-byte item may have bit 63 set, which the signed constructor would take for a
    // negative value.
    NumFromUInt64(a, item.scale, bits);
  }
  return NumericFault::kNone;
}

NumericFault StoreBinary(const NumericAccumulator& a, const Dope& item) {
  NumericFault fault = CheckBinary(item);
  if (fault != NumericFault::kNone) return fault;
  const bool big_endian = IsBigEndianBinary(item.dataType);
  // The common case, an item of at most 8 bytes at the value's own scale that takes its sign:
  // the low bytes of the value, without a copy of the accumulator.
  if (item.length <= 8 && a.exponent == item.scale && (IsSignedBinary(item.dataType) || !NumIsNegative(a))) {
    // High-order bytes are dropped without a report: 70000 in a 2-byte item stores 4464.
    WriteBinaryBits(item.address, item.length, big_endian, LowBits64(a));
    return NumericFault::kNone;
  }
  // A copy only when the value must be rescaled or made a magnitude.
  NumericAccumulator copy;
  const NumericAccumulator* value = &a;
  if (a.exponent != item.scale) {
    copy = a;
    NumSetExponent(copy, item.scale);
    value = &copy;
  }
  if (!IsSignedBinary(item.dataType) && NumIsNegative(*value)) {
    // A rescaled value already sits in the copy, and copying again would undo the rescaling.
    if (value != &copy) copy = a;
    NumNegate(copy);
    value = &copy;
  }
  // Taken after rescaling and negation, since it fills the item's bytes above the limbs in use: a
  // 16-byte item may receive a value of only 2 limbs.
  const uint8_t sign = NumIsNegative(*value) ? 0xFF : 0x00;
  const uint32_t length = item.length;
  for (uint32_t i = 0; i < length; ++i) {
    const uint32_t limb = i / 2;
    const uint8_t byte = limb < value->count ? static_cast<uint8_t>(value->limbs[limb] >> (8 * (i % 2))) : sign;
    item.address[big_endian ? length - 1 - i : i] = byte;
  }
  return NumericFault::kNone;
}

// ---- accumulator images: native-order 16-bit words {exponent, count | flag << 8, sign limb,
// limbs 0 to count - 2} ----

constexpr uint32_t kImageHeaderWords = 3;

uint16_t ImageWord(const uint8_t* bytes, uint32_t index) {
  uint16_t word = 0;
  // Copied byte by byte because an item may start at an odd address.
  std::memcpy(&word, bytes + 2 * index, sizeof word);
  return word;
}
void SetImageWord(uint8_t* bytes, uint32_t index, uint16_t word) { std::memcpy(bytes + 2 * index, &word, sizeof word); }

NumericFault LoadImage(NumericAccumulator& a, const Dope& item) {
  if (item.address == nullptr || item.length < 2 * kImageHeaderWords) {
    NumSetError(a);
    return NumericFault::kNone;
  }
  const uint8_t* bytes = item.address;
  auto exponent = static_cast<int16_t>(ImageWord(bytes, 0));
  uint16_t header = ImageWord(bytes, 1);
  uint32_t count = header & 0xFF;
  uint16_t sign = ImageWord(bytes, 2);
  // The count is trusted only when it fits the accumulator and the item.
  bool valid = count >= 2 && count <= static_cast<uint32_t>(kMaxLimbs) &&
               2 * (kImageHeaderWords + count - 1) <= item.length && (sign == 0 || sign == 0xFFFF) &&
               exponent >= kMinExponent && exponent <= kMaxExponent;
  // A malformed image loads as the error value without a fault, so that later arithmetic carries
  // the error along. StoreImage, in contrast, reports an item that is too short as a fault.
  if (!valid) {
    NumSetError(a);
    return NumericFault::kNone;
  }
  a.error = (header >> 8) != 0 ? 1 : 0;
  a.exponent = exponent;
  a.count = static_cast<uint16_t>(count);
  // The image keeps its sign limb ahead of the others, while the accumulator keeps it on top, so
  // it is placed separately after this loop.
  for (uint32_t i = 0; i + 1 < count; ++i) a.limbs[i] = ImageWord(bytes, kImageHeaderWords + i);
  a.limbs[count - 1] = sign;
  NumTrim(a);
  return NumericFault::kNone;
}

NumericFault StoreImage(const NumericAccumulator& a, const Dope& item) {
  if (item.address == nullptr || item.length < 2 * (kImageHeaderWords + 1)) {
    return NumericFault::kBadDescriptor;
  }
  NumericAccumulator value = a;
  // Each limb above ten gives up five decimal digits, since 10^5 exceeds the 65536 values of a
  // limb: a count of 11 raises the exponent by 5, a count of 16 by 30. The digits lost are the
  // low-order ones.
  if (value.count > 10) NumRaiseExponent(value, 5 * value.count - 50);
  // The limbs that fit, with the sign limb counted among them although it lies in the header: the
  // minimum of 8 bytes gives 4 - 3 + 1 = 2.
  int room = static_cast<int>(item.length / 2 - kImageHeaderWords + 1);
  if (room < kMaxLimbs) NumLimitLimbs(value, room);
  uint8_t* bytes = item.address;
  SetImageWord(bytes, 0, static_cast<uint16_t>(value.exponent));
  // The count goes in the low byte and the error flag in the high byte, where LoadImage looks for
  // them.
  SetImageWord(bytes, 1, static_cast<uint16_t>(value.count | (value.error ? 0x100 : 0)));
  SetImageWord(bytes, 2, value.limbs[value.count - 1]);
  for (uint32_t i = 0; i + 1 < value.count; ++i) {
    SetImageWord(bytes, kImageHeaderWords + i, value.limbs[i]);
  }
  return NumericFault::kNone;
}

// ---- pointer items ----

uint64_t ReadBigEndian(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}
void WriteBigEndian(uint8_t* p, int n, uint64_t v) {
  for (int i = n - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

NumericFault LoadPointer(NumericAccumulator&, const Dope& item) {
  // The value goes to the descriptor's pointer value, and the accumulator passed in is left as it
  // was.
  PointerValue* pointer = item.firstAccumulator.pointer;
  if (pointer == nullptr || item.address == nullptr || item.length < kPointerItemLength) {
    return NumericFault::kBadDescriptor;
  }
  const uint8_t* bytes = item.address;
  // An item filled with spaces counts as holding no pointer and resets the target to its default
  // value, instead of having its spaces read as an address.
  bool spaces = std::all_of(bytes, bytes + kPointerItemLength, [](uint8_t c) { return c == ' '; });
  if (spaces) {
    *pointer = PointerValue{};
    return NumericFault::kNone;
  }
  pointer->base = ReadBigEndian(bytes, 8);
  // Only bytes 0-7, 12-15 and 20-23 carry data; the bytes between them are ignored on a load.
  pointer->offset = static_cast<uint32_t>(ReadBigEndian(bytes + 12, 4));
  pointer->size = static_cast<uint32_t>(ReadBigEndian(bytes + 20, 4));
  return NumericFault::kNone;
}

NumericFault StorePointer(const NumericAccumulator&, const Dope& item) {
  const PointerValue* pointer = item.firstAccumulator.pointer;
  if (pointer == nullptr || item.address == nullptr || item.length < kPointerItemLength) {
    return NumericFault::kBadDescriptor;
  }
  uint8_t* bytes = item.address;
  // Clears the gaps between the three fields, so that equal pointers give equal item bytes.
  std::memset(bytes, 0, kPointerItemLength);
  WriteBigEndian(bytes, 8, pointer->base);
  WriteBigEndian(bytes + 12, 4, pointer->offset);
  WriteBigEndian(bytes + 20, 4, pointer->size);
  return NumericFault::kNone;
}

// ---- numeric edited ----

NumericFault LoadEdited(NumericAccumulator& a, const Dope& item) {
  DeEditResult result;
  NumericFault fault = DeEditNumeric(item, result);
  if (fault != NumericFault::kNone) return fault;
  // Set on each successful de-edit, to false as well, so a flag from an earlier item does not
  // linger.
  TheNumericState().empty_edited = result.count == 0;
  if (!result.complete) {
    NumSetError(a);
    return NumericFault::kNone;
  }
  NumFromDigits(a, result.count, result.exponent, reinterpret_cast<const uint8_t*>(result.digits));
  // NumFromDigits builds a non-negative value, so the sign is applied afterwards.
  if (result.sign < 0) NumNegate(a);
  return NumericFault::kNone;
}

NumericFault StoreEdited(const NumericAccumulator& a, const Dope& item) {
  if (item.digits < 0 || item.digits > kMaxItemDigits) return NumericFault::kBadDescriptor;
  char digits[kMaxItemDigits + 1];
  NumToDigits(a, item.digits, item.scale, digits);
  // The sign is taken from the accumulator and not from the digits kept, and a positive value and
  // zero are both passed as 0.
  return EditNumeric(item, NumIsNegative(a) ? -1 : 0, digits);
}

NumericFault LoadNotNumeric(NumericAccumulator&, const Dope&) { return NumericFault::kNotNumeric; }
NumericFault StoreNotNumeric(const NumericAccumulator&, const Dope&) { return NumericFault::kNotNumeric; }

}  // namespace

// The position in the table is the numeric code of the data type, so the order must follow the
// enum. A slot left out at the end would be a null pointer, which LoadNumeric calls without a
// test.
const LoadConverter kLoadConverters[kDataTypeCount] = {
    LoadNotNumeric, LoadNotNumeric, LoadNotNumeric, LoadNotNumeric, LoadNotNumeric,  // 0-4
    LoadNotNumeric, LoadNotNumeric, LoadNotNumeric, LoadNotNumeric, LoadNotNumeric,  // 5-9
    LoadNotNumeric, LoadNotNumeric, LoadNotNumeric, LoadNotNumeric, LoadNotNumeric,  // 10-14
    LoadNotNumeric,                                                                  // 15
    LoadEdited,                                                                      // 16
    LoadDisplay,    LoadDisplay,    LoadDisplay,    LoadDisplay,    LoadDisplay,     // 17-21
    LoadDisplay,    LoadDisplay,                                                     // 22-23
    LoadImage,                                                                       // 24
    LoadPacked,     LoadPacked,     LoadPacked,                                      // 25-27
    LoadImage,                                                                       // 28
    LoadBinary,     LoadBinary,                                                      // 29-30
    LoadImage,                                                                       // 31
    LoadDisplay,    LoadDisplay,                                                     // 32-33
    LoadPointer,                                                                     // 34
    LoadBinary,     LoadBinary,                                                      // 35-36
};

// Must match kLoadConverters slot for slot, since AddImmediate loads and stores one item through
// both tables.
const StoreConverter kStoreConverters[kDataTypeCount] = {
    StoreNotNumeric, StoreNotNumeric, StoreNotNumeric, StoreNotNumeric, StoreNotNumeric,  // 0-4
    StoreNotNumeric, StoreNotNumeric, StoreNotNumeric, StoreNotNumeric, StoreNotNumeric,  // 5-9
    StoreNotNumeric, StoreNotNumeric, StoreNotNumeric, StoreNotNumeric, StoreNotNumeric,  // 10-14
    StoreNotNumeric,                                                                      // 15
    StoreEdited,                                                                          // 16
    StoreDisplay,    StoreDisplay,    StoreDisplay,    StoreDisplay,    StoreDisplay,     // 17-21
    StoreDisplay,    StoreDisplay,                                                        // 22-23
    StoreImage,                                                                           // 24
    StorePacked,     StorePacked,     StorePacked,                                        // 25-27
    StoreImage,                                                                           // 28
    StoreBinary,     StoreBinary,                                                         // 29-30
    StoreImage,                                                                           // 31
    StoreDisplay,    StoreDisplay,                                                        // 32-33
    StorePointer,                                                                         // 34
    StoreBinary,     StoreBinary,                                                         // 35-36
};

NumericFault CheckNumericItem(const Dope& item) {
  switch (item.dataType) {
    case DataType::kDisplayUnsigned:
    case DataType::kTrailingSeparate:
    case DataType::kTrailingCombined:
    case DataType::kLeadingSeparate:
    case DataType::kLeadingCombined:
    case DataType::kDigitBytesSigned:
    case DataType::kDigitBytesUnsigned:
    case DataType::kTrailingZone:
    case DataType::kLeadingZone:
      return CheckDisplay(item, FormOf(item.dataType, item.digits));
    case DataType::kPackedPositive:
    case DataType::kPackedSigned:
    case DataType::kPackedUnsigned:
      return CheckShape(item, PackedFormOf(item).bytes);
    default:
      // Other types pass unchecked here; the binary, image and pointer converters test their items
      // themselves.
      return NumericFault::kNone;
  }
}

NumericFault LoadNumeric(NumericAccumulator& a, const Dope& item) {
  auto type = static_cast<unsigned>(item.dataType);
  // The type may come from a damaged descriptor, so the code is checked before it is used as an
  // index.
  if (type >= kDataTypeCount) return NumericFault::kNotNumeric;
  return kLoadConverters[type](a, item);
}

NumericFault StoreNumeric(const NumericAccumulator& a, const Dope& item) {
  auto type = static_cast<unsigned>(item.dataType);
  if (type >= kDataTypeCount) return NumericFault::kNotNumeric;
  return kStoreConverters[type](a, item);
}

void NumFromDigits(NumericAccumulator& a, int n, int exponent, const uint8_t* digits) {
  // The table reads the low nibble, so both the characters "0"-"9" and the values 0-9 are
  // accepted.
  LoadDigitValues(a, n, exponent, false, [&](int i) { return kPlainDigit[digits[i]]; });
}

bool NumToDigits(const NumericAccumulator& a, int n, int exponent, char* buffer) {
  // The buffer first holds digit values and is then turned into characters in place. It needs n
  // bytes, and no terminating zero is written.
  auto* values = reinterpret_cast<uint8_t*>(buffer);
  bool negative = false;
  StoreDigitValues(a, n, exponent, values, negative);
  for (int i = 0; i < n; ++i) buffer[i] = static_cast<char>('0' + values[i]);
  // The digits are written in either case; the result only tells whether the value was valid.
  return NumIsValid(a);
}

void NegateBigEndianBytes(uint8_t* bytes, size_t n) {
  // Negation is the complement plus one, with the one entering at the low-order end: 0xFF 0xFE
  // becomes 0x00 0x02.
  unsigned carry = 1;
  for (size_t i = n; i-- > 0;) {
    unsigned part = static_cast<uint8_t>(~bytes[i]) + carry;
    bytes[i] = static_cast<uint8_t>(part);
    carry = part >> 8;
  }
}

void NegateLittleEndianBytes(uint8_t* bytes, size_t n) {
  unsigned carry = 1;
  for (size_t i = 0; i < n; ++i) {
    unsigned part = static_cast<uint8_t>(~bytes[i]) + carry;
    bytes[i] = static_cast<uint8_t>(part);
    carry = part >> 8;
  }
}

namespace {

NumericFault AddIntoBinary(NumericAccumulator& a, const Dope& item, bool unsigned_item) {
  if (!IsBinaryType(item.dataType)) return NumericFault::kNotNumeric;
  NumericFault fault = CheckBinary(item);
  if (fault != NumericFault::kNone) return fault;
  if (a.exponent < item.scale) {
    // The sum has digits below the item's scale: go through the accumulator.
    NumericAccumulator current;
    // LoadBinary can fail only in CheckBinary, which this item has already passed.
    IgnoreFault(LoadBinary(current, item));
    // On this path the accumulator ends up holding the sum, while the in-place paths below leave
    // it unchanged. An item of 5 plus 0.7 gives 5.7 and stores 5.
    NumAdd(a, current);
    return StoreBinary(a, item);
  }
  const bool big_endian = IsBigEndianBinary(item.dataType);
  if (a.exponent == item.scale && item.length <= 8) {
    // The common case: the item's bytes plus the low bytes of a, modulo the item's width, with
    // the carry out of its top byte.
    const uint32_t bits = 8 * item.length;
    // The mask removes the sign bits above the item's width, which would otherwise disturb the
    // carry bit. Eight bytes are handled apart because a shift by 64 is undefined.
    const uint64_t mask = item.length == 8 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
    // The 128-bit sum keeps the carry of an 8-byte item, which is bit 64.
    const unsigned __int128 sum =
        static_cast<unsigned __int128>(ReadBinaryBits(item.address, item.length, big_endian)) + (LowBits64(a) & mask);
    WriteBinaryBits(item.address, item.length, big_endian, static_cast<uint64_t>(sum));
    const bool carry = ((sum >> bits) & 1) != 0;
    // When a negative value is added, a missing carry means the result fell below zero. In one
    // byte, 7 - 5 is 0x07 + 0xFB = 0x102, with a carry, and stays 2; 3 - 5 gives 0xFE without one
    // and is negated to 2.
    if (unsigned_item && NumIsNegative(a) && !carry) {
      if (big_endian) {
        NegateBigEndianBytes(item.address, item.length);
      } else {
        NegateLittleEndianBytes(item.address, item.length);
      }
    }
    return NumericFault::kNone;
  }
  NumericAccumulator addend = a;
  // Brings the addend to the item's scale without loss: 12 x 10^2 becomes 1200 at scale 0. For a
  // wide item of equal scale the step is 0.
  NumLowerExponent(addend, a.exponent - item.scale);
  uint8_t sign = NumIsNegative(addend) ? 0xFF : 0x00;
  unsigned carry = 0;
  for (uint32_t i = 0; i < item.length; ++i) {
    uint32_t limb = i / 2;
    // The sign fill extends a short addend over the whole item, so that the final carry can be
    // judged at the item's top byte.
    uint8_t byte = limb < addend.count ? static_cast<uint8_t>(addend.limbs[limb] >> (8 * (i % 2))) : sign;
    uint8_t& target = LowByte(item, i);
    unsigned part = target + byte + carry;
    target = static_cast<uint8_t>(part);
    carry = part >> 8;
  }
  // The same rule as in the short path, with the carry of the last byte.
  if (unsigned_item && sign != 0 && carry == 0) {
    if (big_endian) {
      NegateBigEndianBytes(item.address, item.length);
    } else {
      NegateLittleEndianBytes(item.address, item.length);
    }
  }
  return NumericFault::kNone;
}

}  // namespace

// A result below zero stays as wrapped two's complement bytes when added in place, also in an
// unsigned item.
NumericFault AddToBinaryItem(NumericAccumulator& a, const Dope& item) { return AddIntoBinary(a, item, false); }

// Here a sum that falls below zero leaves its magnitude in the item.
NumericFault AddToUnsignedBinaryItem(NumericAccumulator& a, const Dope& item) { return AddIntoBinary(a, item, true); }

}  // namespace zep::engine
