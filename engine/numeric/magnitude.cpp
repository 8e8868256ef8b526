/*
 * Does the integer arithmetic behind the accumulator on unsigned numbers held as 16-bit limbs,
 * lowest limb first. MagnitudeOf takes the absolute value out of a two's complement mantissa, the
 * compare, subtract, multiply and divide routines work on it, and SetMantissa puts the sign back.
 * Counts must be trimmed, with no zero top limb, because comparison starts from them; the routines
 * that build a result therefore end by trimming it.
 */
#include "engine/numeric/magnitude.h"

#include <algorithm>

namespace zep::engine::numeric_detail {

int CompareMagnitudes(const Magnitude& a, const Magnitude& b) {
  if (a.count != b.count) return a.count < b.count ? -1 : 1;
  for (int i = a.count - 1; i >= 0; --i) {
    if (a.limb[i] != b.limb[i]) return a.limb[i] < b.limb[i] ? -1 : 1;
  }
  return 0;
}

void SubtractMagnitude(Magnitude& a, const Magnitude& b) {
  int32_t borrow = 0;
  for (int i = 0; i < a.count; ++i) {
    // A limb that goes below zero takes 65536 from the next one: 0 - 1 stores 0xFFFF and borrows
    // 1. With a >= b no borrow is left after the top limb.
    int32_t part = static_cast<int32_t>(a.limb[i]) - (i < b.count ? b.limb[i] : 0) - borrow;
    borrow = part < 0 ? 1 : 0;
    a.limb[i] = static_cast<uint16_t>(part + (borrow << 16));
  }
  a.Trim();
}

Magnitude MultiplyMagnitudes(const Magnitude& a, const Magnitude& b) {
  Magnitude product;
  if (a.IsZero() || b.IsZero()) return product;
  product.count = std::min(a.count + b.count, kMagnitudeCapacity);
  for (int i = 0; i < a.count; ++i) {
    uint32_t carry = 0;
    for (int j = 0; j < b.count && i + j < kMagnitudeCapacity; ++j) {
      // The largest case, 0xFFFF * 0xFFFF + 0xFFFF + 0xFFFF, is exactly 0xFFFFFFFF, so the sum
      // cannot overflow 32 bits.
      uint32_t part = static_cast<uint32_t>(a.limb[i]) * b.limb[j] + product.limb[i + j] + carry;
      product.limb[i + j] = static_cast<uint16_t>(part);
      carry = part >> 16;
    }
    // No earlier row has reached this limb, so the carry is stored rather than added.
    if (i + b.count < kMagnitudeCapacity) product.limb[i + b.count] = static_cast<uint16_t>(carry);
  }
  product.Trim();
  return product;
}

Magnitude DivideMagnitudes(const Magnitude& a, const Magnitude& b) {
  Magnitude quotient;
  uint64_t a64 = 0;
  uint64_t b64 = 0;
  if (a.ToU64(a64) && b.ToU64(b64)) {
    quotient.FromU64(a64 / b64);
    return quotient;
  }
  if (b.count == 1) {
    quotient = a;
    quotient.DivideSmall(b.limb[0]);
    return quotient;
  }
  if (CompareMagnitudes(a, b) < 0) return quotient;
  // Binary long division, one quotient bit per step.
  Magnitude remainder;
  quotient.count = a.count;
  for (int bit = a.BitLength() - 1; bit >= 0; --bit) {
    remainder.MultiplyAdd(2, a.Bit(bit) ? 1 : 0);
    // The remainder is below b before each doubling, so one subtraction is enough to bring it
    // below b again.
    if (CompareMagnitudes(remainder, b) >= 0) {
      SubtractMagnitude(remainder, b);
      quotient.limb[bit / 16] = static_cast<uint16_t>(quotient.limb[bit / 16] | (1u << (bit % 16)));
    }
  }
  quotient.Trim();
  return quotient;
}

Magnitude MagnitudeOf(const NumericAccumulator& a, bool& negative) {
  Magnitude magnitude;
  negative = NumIsNegative(a);
  magnitude.count = a.count;
  if (!negative) {
    std::copy(a.limbs, a.limbs + a.count, magnitude.limb);
  } else {
    // Negates by inverting the limbs and adding 1: {0xFFFE, 0xFFFF}, which is -2, becomes {2, 0}
    // and trims to one limb.
    uint32_t carry = 1;
    for (int i = 0; i < a.count; ++i) {
      uint32_t part = static_cast<uint16_t>(~a.limbs[i]) + carry;
      magnitude.limb[i] = static_cast<uint16_t>(part);
      carry = part >> 16;
    }
  }
  magnitude.Trim();
  return magnitude;
}

void SetMantissa(NumericAccumulator& a, const Magnitude& magnitude, bool negative) {
  // One limb more than the magnitude leaves room for the sign.
  int count = std::max(magnitude.count + 1, 2);
  if (count > kMaxLimbs + 1) {
    NumSetError(a);
    return;
  }
  uint16_t work[kMaxLimbs + 1] = {};
  std::copy(magnitude.limb, magnitude.limb + magnitude.count, work);
  if (negative && !magnitude.IsZero()) {
    uint32_t carry = 1;
    for (int i = 0; i < count; ++i) {
      uint32_t part = static_cast<uint16_t>(~work[i]) + carry;
      work[i] = static_cast<uint16_t>(part);
      carry = part >> 16;
    }
  }
  // Drops a top limb that only repeats the sign. -65536 is {0, 0xFFFF, 0xFFFF} after negation and
  // shortens to {0, 0xFFFF}, so the size limit is tested again only afterwards.
  while (count > 2 && work[count - 2] == work[count - 1] && ((work[count - 1] == 0) || (work[count - 1] == 0xFFFF))) {
    --count;
  }
  if (count > kMaxLimbs) {
    NumSetError(a);
    return;
  }
  a.count = static_cast<uint16_t>(count);
  std::copy(work, work + count, a.limbs);
}

}  // namespace zep::engine::numeric_detail
