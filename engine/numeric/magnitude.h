#pragma once
// Unsigned multi-limb magnitudes: the work form of the accumulator's multiplication, division,
// decimal scaling and digit conversion. Internal to the numeric core.
#include <cstdint>

#include "engine/numeric/accumulator.h"

namespace zep::engine::numeric_detail {

inline constexpr int kMagnitudeCapacity = 2 * kMaxLimbs + 2;

struct Magnitude {
  uint16_t limb[kMagnitudeCapacity] = {};
  int count = 0;  // significant limbs; 0 for zero

  bool IsZero() const { return count == 0; }
  void Trim() {
    while (count > 0 && limb[count - 1] == 0) --count;
  }
  // Divides in place by m (non-zero) and returns the remainder.
  uint32_t DivideSmall(uint32_t m) {
    uint32_t remainder = 0;
    for (int i = count - 1; i >= 0; --i) {
      uint32_t part = (remainder << 16) | limb[i];
      limb[i] = static_cast<uint16_t>(part / m);
      remainder = part % m;
    }
    Trim();
    return remainder;
  }
  // this := this * m + add; false when the capacity is exceeded.
  bool MultiplyAdd(uint32_t m, uint32_t add) {
    uint32_t carry = add;
    for (int i = 0; i < count; ++i) {
      uint32_t part = limb[i] * m + carry;
      limb[i] = static_cast<uint16_t>(part);
      carry = part >> 16;
    }
    while (carry != 0) {
      if (count == kMagnitudeCapacity) return false;
      limb[count++] = static_cast<uint16_t>(carry);
      carry >>= 16;
    }
    Trim();
    return true;
  }
  bool ToU64(uint64_t& out) const {
    if (count > 4) return false;
    out = 0;
    for (int i = count - 1; i >= 0; --i) out = (out << 16) | limb[i];
    return true;
  }
  void FromU64(uint64_t value) {
    count = 0;
    while (value != 0) {
      limb[count++] = static_cast<uint16_t>(value);
      value >>= 16;
    }
  }
  int BitLength() const {
    if (count == 0) return 0;
    int bits = 16 * (count - 1);
    for (uint16_t top = limb[count - 1]; top != 0; top >>= 1) ++bits;
    return bits;
  }
  bool Bit(int i) const { return (limb[i / 16] >> (i % 16)) & 1; }
};

int CompareMagnitudes(const Magnitude& a, const Magnitude& b);
void SubtractMagnitude(Magnitude& a, const Magnitude& b);  // a >= b
Magnitude MultiplyMagnitudes(const Magnitude& a, const Magnitude& b);
// quotient := a / b (b non-zero), remainder discarded.
Magnitude DivideMagnitudes(const Magnitude& a, const Magnitude& b);

// The magnitude of an accumulator and whether it is negative.
Magnitude MagnitudeOf(const NumericAccumulator& a, bool& negative);
// Sets a's mantissa to +-magnitude (flag and exponent untouched); the error value when the
// result needs more than 16 limbs.
void SetMantissa(NumericAccumulator& a, const Magnitude& magnitude, bool negative);

}  // namespace zep::engine::numeric_detail
