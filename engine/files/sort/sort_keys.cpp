/*
 * Decides the order of two records by walking the key list; the first key that differs settles it,
 * and the sequence number breaks a full tie. SortKeyTypeOf picks a key's type from its item
 * beforehand, and CompareKey branches on that type for each pair. The helpers answer exactly -1, 0
 * or 1, so a result can be negated for negative numbers. Nothing here keeps state between calls.
 */
#include "engine/files/sort/sort_keys.h"

#include <cstring>

#include "engine/numeric/class_test.h"

namespace zep::engine {

namespace {

// memcmp promises only a sign, so its result is brought to -1, 0 or 1.
int CompareBytes(const uint8_t* a, const uint8_t* b, uint32_t n) {
  const int r = std::memcmp(a, b, n);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Digits as bytes, or by their low nibbles.
int CompareDigits(const uint8_t* a, const uint8_t* b, uint32_t n, bool nibbles) {
  if (!nibbles) return CompareBytes(a, b, n);
  // With low nibbles, 0x35 and 0xF5 both count as the digit 5.
  for (uint32_t i = 0; i < n; ++i) {
    const int x = a[i] & 0x0F, y = b[i] & 0x0F;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool Negative(uint16_t sign) { return sign == kSignNegative; }  // an invalid sign counts as positive

// Different signs decide; with both negative the magnitudes compare the other way round.
template <typename Magnitude>
int CompareSigned(bool negativeA, bool negativeB, Magnitude magnitude) {
  // Unequal signs settle it before any digit is read, so minus zero sorts before plus zero. For -5
  // and -3 the magnitudes give 1, turned into -1.
  if (negativeA != negativeB) return negativeA ? -1 : 1;
  return negativeA ? -magnitude() : magnitude();
}

int CompareKey(const KeyDescriptor& k, const SortKeys& keys, const uint8_t* a, const uint8_t* b) {
  const uint32_t n = k.length;
  // Also keeps the n - 1 below from wrapping.
  if (n == 0) return 0;
  switch (k.type) {
    case SortKeyType::kBytes:
    case SortKeyType::kDisplay:
    case SortKeyType::kPackedUnsigned:
    case SortKeyType::kBinaryUnsigned:
      return CompareBytes(a, b, n);
    case SortKeyType::kCollated: {
      const uint8_t* w = keys.weights;
      if (w == nullptr) return CompareBytes(a, b, n);
      for (uint32_t i = 0; i < n; ++i) {
        // Different bytes of equal weight count as equal.
        if (w[a[i]] != w[b[i]]) return w[a[i]] < w[b[i]] ? -1 : 1;
      }
      return 0;
    }
    case SortKeyType::kBinarySigned:
      // Big-endian two's complement: with equal sign bits plain byte order is right, as FF FE (-2)
      // sorts before FF FF (-1).
      if ((a[0] ^ b[0]) & 0x80) return (a[0] & 0x80) ? -1 : 1;
      return CompareBytes(a, b, n);
    case SortKeyType::kNativeSigned:
    case SortKeyType::kNativeUnsigned:
      // Least significant byte first, so the sign bit is in the last byte and the scan runs
      // backwards: 256 (00 01) against 255 (FF 00) is settled by 01 and 00.
      if (k.type == SortKeyType::kNativeSigned && ((a[n - 1] ^ b[n - 1]) & 0x80)) return (a[n - 1] & 0x80) ? -1 : 1;
      for (uint32_t i = n; i-- > 0;) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
      }
      return 0;
    case SortKeyType::kTrailingSeparate:
    case SortKeyType::kLeadingSeparate: {
      const bool trailing = k.type == SortKeyType::kTrailingSeparate;
      // Where the sign byte lies, and where the n - 1 digits start.
      const uint32_t at = trailing ? n - 1 : 0, from = trailing ? 0 : 1;
      return CompareSigned(Negative(DecodeSeparateSign(a[at])), Negative(DecodeSeparateSign(b[at])),
                           [&] { return CompareDigits(a + from, b + from, n - 1, keys.lowNibbles); });
    }
    case SortKeyType::kTrailingCombined:
    case SortKeyType::kLeadingCombined: {
      const bool trailing = k.type == SortKeyType::kTrailingCombined;
      const uint32_t at = trailing ? n - 1 : 0, from = trailing ? 0 : 1;
      int digitA = 0, digitB = 0;
      const uint16_t signA = DecodeCombinedSign(a[at], false, kOverpunchSignRows, &digitA);
      const uint16_t signB = DecodeCombinedSign(b[at], false, kOverpunchSignRows, &digitB);
      // One digit shares its byte with the sign. It is the most significant digit when leading, so
      // it is compared first, and the least significant when trailing, so it comes last. `sign`
      // here holds the result for that digit.
      return CompareSigned(Negative(signA), Negative(signB), [&] {
        const int sign = digitA == digitB ? 0 : (digitA < digitB ? -1 : 1);
        if (!trailing && sign != 0) return sign;
        if (const int r = CompareDigits(a + from, b + from, n - 1, keys.lowNibbles); r != 0) return r;
        return sign;
      });
    }
    case SortKeyType::kDigitBytesSigned:
      // The last byte carries the sign alone and is left out of the digits.
      return CompareSigned(Negative(DecodeUnpackedSign(a[n - 1], false)), Negative(DecodeUnpackedSign(b[n - 1], false)),
                           [&] { return CompareDigits(a, b, n - 1, keys.lowNibbles); });
    case SortKeyType::kDigitBytesUnsigned:
      return CompareDigits(a, b, n, keys.lowNibbles);
    case SortKeyType::kPackedSigned:
      // The low nibble of the last byte is the sign and its high nibble the last digit: 12 3C
      // compares 12 first, then 3.
      return CompareSigned(Negative(DecodeUnpackedSign(a[n - 1] & 0x0F, false)),
                           Negative(DecodeUnpackedSign(b[n - 1] & 0x0F, false)), [&] {
                             if (const int r = CompareBytes(a, b, n - 1); r != 0) return r;
                             const int x = a[n - 1] >> 4, y = b[n - 1] >> 4;
                             return x == y ? 0 : (x < y ? -1 : 1);
                           });
    // An unknown type makes the key equal and leaves the order to the later keys.
    default:
      return 0;
  }
}

}  // namespace

// The flag changes the answer for kNSU and kNPP alone. Codes without a numeric type compare as
// bytes.
uint8_t SortKeyTypeOf(WorkCode code, bool nibbles) {
  switch (code) {
    case WorkCode::kNSU:
      return nibbles ? SortKeyType::kTrailingCombined : SortKeyType::kDisplay;
    case WorkCode::kNTS:
      return SortKeyType::kTrailingSeparate;
    case WorkCode::kNTC:
      return SortKeyType::kTrailingCombined;
    case WorkCode::kNLS:
      return SortKeyType::kLeadingSeparate;
    case WorkCode::kNLC:
      return SortKeyType::kLeadingCombined;
    case WorkCode::kNCS:
      return SortKeyType::kDigitBytesSigned;
    case WorkCode::kNCU:
      return SortKeyType::kDigitBytesUnsigned;
    case WorkCode::kNPP:
      return nibbles ? SortKeyType::kPackedSigned : SortKeyType::kPackedUnsigned;
    case WorkCode::kNPS:
      return SortKeyType::kPackedSigned;
    case WorkCode::kNPU:
      return SortKeyType::kPackedUnsigned;
    case WorkCode::kNBS:
      return SortKeyType::kBinarySigned;
    case WorkCode::kNBU:
      return SortKeyType::kBinaryUnsigned;
    case WorkCode::kNBSN:
      return SortKeyType::kNativeSigned;
    case WorkCode::kNBUN:
      return SortKeyType::kNativeUnsigned;
    default:
      return SortKeyType::kBytes;
  }
}

// Both records must reach to the end of every key, as offsets are not checked against the lengths;
// those just locate the sequence numbers.
int KeyCompare(const SortKeys& keys, const uint8_t* a, uint32_t lengthA, const uint8_t* b, uint32_t lengthB) {
  for (const KeyDescriptor& k : keys.keys) {
    const uint8_t* x = a + k.offset;
    const uint8_t* y = b + k.offset;
    // A descending key swaps the operands.
    const int r = k.ascending ? CompareKey(k, keys, x, y) : CompareKey(k, keys, y, x);
    if (r != 0) return r;
  }
  // Sequence numbers ascend even when the keys descend.
  if (keys.sequenceSize != 0) return CompareBytes(a + lengthA, b + lengthB, keys.sequenceSize);
  return 0;
}

}  // namespace zep::engine
