/*
 * Does decimal arithmetic on accumulators whose value is a two's complement integer of 16-bit
 * limbs, lowest first, times ten to the exponent. Additions and short multiplications work on
 * sign-extended copies of the limbs and store through StoreTwosComplement; divisions, long
 * products and digit cuts go through an unsigned Magnitude with a separate sign, so they truncate
 * toward zero. Operands with different exponents are first brought to one exponent, exactly while
 * the limbs allow it and otherwise by dropping low digits. Overflow of limbs or exponent turns the
 * accumulator into zero with the error flag set, and the two-operand operations merge the flags of
 * both operands.
 */
#include "engine/numeric/accumulator.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/numeric/magnitude.h"

namespace zep::engine {

using numeric_detail::Magnitude;
using numeric_detail::MagnitudeOf;
using numeric_detail::SetMantissa;

namespace {

constexpr uint16_t kPowersOfTen16[5] = {1, 10, 100, 1000, 10000};

// The widest accumulator plus one limb for a carry, with one to spare.
constexpr int kWorkLimbs = kMaxLimbs + 2;

// The top limb in use holds nothing but the sign, 0 or 0xFFFF, so the limb below it may use all 16
// bits: 40000 is {0x9C40, 0} with count 2, not a negative number.
uint16_t SignLimb(const NumericAccumulator& a) { return a.limbs[a.count - 1]; }

bool InExponentRange(long value) { return value >= kMinExponent && value <= kMaxExponent; }

// Stores a two's complement limb string (whose top limb need not be pure) into a: appends a
// sign limb when needed, removes redundant ones; more than 16 limbs give the error value.
void StoreTwosComplement(NumericAccumulator& a, const uint16_t* work, int count) {
  uint16_t buffer[kWorkLimbs + 1];
  std::copy(work, work + count, buffer);
  uint16_t top = buffer[count - 1];
  // A top limb with mixed bits is data, so its bit 15 decides which sign limb goes above it.
  if (top != 0 && top != 0xFFFF) buffer[count++] = (top & 0x8000) ? 0xFFFF : 0;
  while (count > 2 && buffer[count - 2] == buffer[count - 1]) --count;
  // A single pure limb still needs a sign limb, since no accumulator has fewer than two limbs.
  if (count < 2) {
    buffer[1] = (buffer[0] & 0x8000) ? 0xFFFF : 0;
    count = 2;
  }
  if (count > kMaxLimbs) {
    NumSetError(a);
    return;
  }
  // Exponent and error flag stay as they were; callers set them before or after, and rely on an
  // earlier error surviving this store.
  a.count = static_cast<uint16_t>(count);
  std::copy(buffer, buffer + count, a.limbs);
}

// Copies a's limbs sign-extended to `count` limbs.
void SignExtended(const NumericAccumulator& a, uint16_t* work, int count) {
  // Read the sign before the loop; positions from a.count on hold leftovers that must not be read
  // as value.
  uint16_t sign = SignLimb(a);
  for (int i = 0; i < count; ++i) work[i] = i < a.count ? a.limbs[i] : sign;
}

// The value of an accumulator as an int64 when it fits one.
static_assert(std::endian::native == std::endian::little, "limbs are read as a 64-bit word");
// Covers values whose 64-bit two's complement form is exact; a false answer sends the caller to
// the slower limb or magnitude path and is not an error.
bool SmallValue(const NumericAccumulator& a, int64_t& out) {
  if (a.count > 5) return false;
  uint64_t bits = 0;
  std::memcpy(&bits, a.limbs, sizeof bits);  // limbs are little-endian words of the mantissa
  uint16_t sign = SignLimb(a);
  // With fewer than four limbs the copied word includes leftovers above the count; they are
  // replaced by the sign. For -5, {0xFFFB, 0xFFFF}, the width is 32 and the upper 32 bits become
  // ones.
  if (a.count < 4) {
    unsigned width = 16u * a.count;
    uint64_t low = (uint64_t{1} << width) - 1;
    bits = (bits & low) | (sign != 0 ? ~low : 0);
  } else if (a.count == 5 && ((a.limbs[3] ^ sign) & 0x8000) != 0) {
    return false;  // needs all 64 bits for the magnitude
  }
  out = static_cast<int64_t>(bits);
  return true;
}

// Starts at 10, not 1: NumMultiply treats a factor of 1 separately, and digits is written only on
// success.
bool IsPowerOfTenLimb(uint32_t m, int& digits) {
  for (int k = 1; k <= 4; ++k) {
    if (m == kPowersOfTen16[k]) {
      digits = k;
      return true;
    }
  }
  return false;
}

// Divides a magnitude by 10^k, dropping the digits, four digits per step.
void DropDigits(Magnitude& magnitude, int k) {
  for (; k >= 4 && !magnitude.IsZero(); k -= 4) magnitude.DivideSmall(10000);
  // The loop may stop early on a zero magnitude with k still large, so k < 4 also keeps the table
  // index in range. For k = 6 the steps are 10000, then 100.
  if (k > 0 && k < 4 && !magnitude.IsZero()) magnitude.DivideSmall(kPowersOfTen16[k]);
}

// Relies on the top limb in use being nonzero; one set bit there and zeros below make a power of
// two.
bool IsPowerOfTwo(const Magnitude& magnitude) {
  if (magnitude.IsZero()) return false;
  for (int i = 0; i + 1 < magnitude.count; ++i) {
    if (magnitude.limb[i] != 0) return false;
  }
  uint16_t top = magnitude.limb[magnitude.count - 1];
  return (top & (top - 1)) == 0;
}

// Takes a copy because it divides it down. While the value exceeds 64 bits, a division by 10000
// removes exactly four digits; the rest is counted singly. Zero has 0 digits.
int MagnitudeDigits(Magnitude magnitude) {
  int digits = 0;
  uint64_t value = 0;
  while (!magnitude.ToU64(value)) {
    magnitude.DivideSmall(10000);
    digits += 4;
  }
  while (value != 0) {
    value /= 10;
    ++digits;
  }
  return digits;
}

}  // namespace

void NumSetZero(NumericAccumulator& a, int exponent) {
  a.error = 0;
  NumSetZeroKeepFlag(a, exponent);
}

// For results that become zero in the middle of a calculation, where an error carried over from an
// operand must survive.
void NumSetZeroKeepFlag(NumericAccumulator& a, int exponent) {
  a.exponent = static_cast<int16_t>(exponent);
  a.count = 2;
  a.limbs[0] = 0;
  a.limbs[1] = 0;
}

// The error value is zero at exponent 0 with the flag set; NumLowerExponent recognizes an overflow
// by just this combination.
void NumSetError(NumericAccumulator& a) {
  NumSetZero(a, 0);
  a.error = 1;
}

void NumFromInt32(NumericAccumulator& a, int exponent, int32_t value) {
  a.error = 0;
  a.exponent = static_cast<int16_t>(exponent);
  auto bits = static_cast<uint32_t>(value);
  uint16_t sign = value < 0 ? 0xFFFF : 0;
  a.limbs[0] = static_cast<uint16_t>(bits);
  a.limbs[1] = static_cast<uint16_t>(bits >> 16);
  // The upper half is redundant when it equals the sign: 40000 needs two limbs, while 65536
  // becomes {0, 1, 0}.
  if (a.limbs[1] == sign) {
    a.count = 2;
  } else {
    a.limbs[2] = sign;
    a.count = 3;
  }
}

void NumFromUInt32(NumericAccumulator& a, int exponent, uint32_t value) {
  a.error = 0;
  a.exponent = static_cast<int16_t>(exponent);
  a.limbs[0] = static_cast<uint16_t>(value);
  a.limbs[1] = static_cast<uint16_t>(value >> 16);
  if (a.limbs[1] == 0) {
    a.count = 2;
  } else {
    a.limbs[2] = 0;
    a.count = 3;
  }
}

void NumFromInt64(NumericAccumulator& a, int exponent, int64_t value) {
  a.error = 0;
  a.exponent = static_cast<int16_t>(exponent);
  const auto bits = static_cast<uint64_t>(value);
  const uint16_t sign = value < 0 ? 0xFFFF : 0;
  std::memcpy(a.limbs, &bits, sizeof bits);  // limbs are little-endian words of the mantissa
  a.limbs[4] = sign;
  // The limbs in use reach the highest one that differs from the sign limb (at least one).
  const uint64_t differing = value < 0 ? ~bits : bits;
  // Zero and -1 differ from their sign nowhere and are handled apart because __builtin_clzll is
  // undefined for 0. For 70000 the highest differing bit is 16, so two limbs are used and the
  // count is 3.
  const int used = differing == 0 ? 1 : (63 - __builtin_clzll(differing)) / 16 + 1;
  a.limbs[used] = sign;
  a.count = static_cast<uint16_t>(used + 1);
}

void NumFromUInt64(NumericAccumulator& a, int exponent, uint64_t value) {
  if (value <= static_cast<uint64_t>(INT64_MAX)) {
    NumFromInt64(a, exponent, static_cast<int64_t>(value));
    return;
  }
  a.error = 0;
  a.exponent = static_cast<int16_t>(exponent);
  // Bit 63 is set here, so all four limbs are needed, and the zero limb above them keeps the value
  // positive.
  for (int i = 0; i < 4; ++i) a.limbs[i] = static_cast<uint16_t>(value >> (16 * i));
  a.limbs[4] = 0;
  a.count = 5;
}

// Depends on the trimmed form: a zero that NumExtend has lengthened is not recognized until
// NumTrim shortens it.
bool NumIsZero(const NumericAccumulator& a) { return a.count == 2 && a.limbs[0] == 0 && a.limbs[1] == 0; }

int NumSignCode(const NumericAccumulator& a) {
  if (NumIsNegative(a)) return kNumNegative;
  return NumIsZero(a) ? kNumZero : kNumPositive;
}

// Converts the integer part; fraction digits are cut off. A value out of range gives the nearest
// limit and false, and an error flag gives false even when out holds a number.
bool NumToInt32(const NumericAccumulator& a, int32_t& out) {
  NumericAccumulator copy = a;
  if (copy.exponent != 0) NumSetExponent(copy, 0);
  uint16_t sign = SignLimb(copy);
  if (copy.count == 2) {
    out = static_cast<int32_t>(static_cast<uint32_t>(sign) << 16 | copy.limbs[0]);
  } else if (copy.count == 3 && ((copy.limbs[1] & 0x8000) != 0) == (sign != 0)) {
    out = static_cast<int32_t>(static_cast<uint32_t>(copy.limbs[1]) << 16 | copy.limbs[0]);
  } else {
    out = sign != 0 ? INT32_MIN : INT32_MAX;
    return false;
  }
  return NumIsValid(copy);
}

bool NumToUInt32(const NumericAccumulator& a, uint32_t& out) {
  // The sign is tested before the fraction is cut, so even -0.5 answers false with 0.
  if (NumIsNegative(a)) {
    out = 0;
    return false;
  }
  NumericAccumulator copy = a;
  if (copy.exponent != 0) NumSetExponent(copy, 0);
  if (copy.count > 3) {
    out = 0xFFFFFFFF;
    return false;
  }
  out = static_cast<uint32_t>(copy.limbs[1]) << 16 | copy.limbs[0];
  return NumIsValid(copy);
}

bool NumMagnitudeU64(const NumericAccumulator& a, uint64_t& out) {
  int64_t value = 0;
  if (SmallValue(a, value)) {
    // Negating as unsigned gives the right magnitude for INT64_MIN too, where signed negation
    // would overflow.
    out = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    return true;
  }
  bool negative = false;
  return MagnitudeOf(a, negative).ToU64(out);
}

// Keeps the value and multiplies the mantissa by 10^k, making room for k more fraction digits. The
// result is exact or, when it needs more than the limbs hold, the error value. A negative k is
// passed to NumRaiseExponent.
void NumLowerExponent(NumericAccumulator& a, int k) {
  if (k <= 0) {
    if (k < 0) NumRaiseExponent(a, -k);
    return;
  }
  long exponent = static_cast<long>(a.exponent) - k;
  if (!InExponentRange(exponent)) {
    NumSetError(a);
    return;
  }
  a.exponent = static_cast<int16_t>(exponent);
  // Zero takes the new exponent without any multiplication.
  if (NumIsZero(a)) return;
  for (; k >= 4; k -= 4) {
    NumMultiplySmall(a, 10000);
    // Stops after an overflow. The flag alone is not enough to tell, as it may have come in with
    // an operand whose value must still be scaled.
    if (a.error && NumIsZero(a) && a.exponent == 0) return;
  }
  if (k > 0) NumMultiplySmall(a, kPowersOfTen16[k]);
}

// Divides the mantissa by 10^k and drops the remainder: -1234 at exponent 0 raised by 2 becomes
// -12 at exponent 2. Digits are lost silently, without the error flag.
void NumRaiseExponent(NumericAccumulator& a, int k) {
  if (k <= 0) {
    if (k < 0) NumLowerExponent(a, -k);
    return;
  }
  long exponent = static_cast<long>(a.exponent) + k;
  if (!InExponentRange(exponent)) {
    NumSetError(a);
    return;
  }
  a.exponent = static_cast<int16_t>(exponent);
  if (NumIsZero(a)) return;
  uint64_t small = 0;
  // At most three limbs of data lie below the sign, so the magnitude is no more than 2^48 and the
  // casts back to int64 cannot overflow.
  if (a.count <= 4 && NumMagnitudeU64(a, small)) {
    bool negative = NumIsNegative(a);
    // From 10^20 on the divisor exceeds any 64-bit value, and the quotient is zero.
    small = k < 20 ? small / kPowersOfTen64[k] : 0;
    int16_t kept = a.exponent;
    // NumFromInt64 clears the flag, so it is saved and put back.
    uint8_t flag = a.error;
    NumFromInt64(a, kept, negative ? -static_cast<int64_t>(small) : static_cast<int64_t>(small));
    a.error = flag;
    return;
  }
  bool negative = false;
  Magnitude magnitude = MagnitudeOf(a, negative);
  DropDigits(magnitude, k);
  SetMantissa(a, magnitude, negative);
}

void NumSetExponent(NumericAccumulator& a, int exponent) {
  if (!InExponentRange(exponent)) {
    NumSetError(a);
    return;
  }
  int k = exponent - a.exponent;
  if (k > 0) {
    NumRaiseExponent(a, k);
  } else if (k < 0) {
    NumLowerExponent(a, -k);
  }
}

// Moves the decimal point: the mantissa stays and the value changes by 10^k, unlike
// NumLowerExponent and NumRaiseExponent, which rescale the mantissa.
void NumShiftExponent(NumericAccumulator& a, int k) {
  long exponent = static_cast<long>(a.exponent) + k;
  if (!InExponentRange(k) || !InExponentRange(exponent)) {
    NumSetError(a);
    return;
  }
  a.exponent = static_cast<int16_t>(exponent);
}

NumericAccumulator NumAtExponent(const NumericAccumulator& a, int exponent) {
  NumericAccumulator copy = a;
  // A flagged operand comes back at its own exponent, so callers must check the flag before
  // relying on the scale.
  if (!a.error) NumSetExponent(copy, exponent);
  return copy;
}

// A limb holds nearly five digits but only four are dropped per excess limb, so several passes may
// be needed. If the exponent runs out of range, the error value has two limbs and ends the loop.
void NumLimitLimbs(NumericAccumulator& a, int limbs) {
  limbs = std::max(limbs, 2);  // no value has fewer than two limbs
  while (a.count > limbs) NumRaiseExponent(a, 4 * (a.count - limbs));
}

// Rounds half away from zero, as it works on the magnitude: 12.345 to exponent -2 leaves 1234 with
// remainder 5, giving 12.35, and -12.345 gives -12.35. A target at or below the present exponent
// changes nothing.
void NumRoundToScale(NumericAccumulator& a, int exponent) {
  int k = exponent - a.exponent;
  if (k < 1) return;
  if (!InExponentRange(exponent)) {
    NumSetError(a);
    return;
  }
  bool negative = false;
  Magnitude magnitude = MagnitudeOf(a, negative);
  a.exponent = static_cast<int16_t>(exponent);
  // One digit fewer than needed is dropped so that the last one can decide the rounding; the
  // digits before it cannot alter whether it reaches 5.
  DropDigits(magnitude, k - 1);
  if (!magnitude.IsZero() && magnitude.DivideSmall(10) >= 5) magnitude.MultiplyAdd(1, 1);
  SetMantissa(a, magnitude, negative);
}

// Keeps the low digits and sets the error flag when high ones are lost: 1234567 cut to 4 digits
// becomes 4567 with the flag set. A value that fits is only rescaled.
void NumTruncateToDigits(NumericAccumulator& a, int digits, int exponent) {
  NumSetExponent(a, exponent);
  // A limb counts for less than 10^5, so n data limbs stay below 10^(5n).
  if (a.count <= digits / 5 + 1) return;  // too few limbs to exceed the digits
  bool negative = false;
  Magnitude magnitude = MagnitudeOf(a, negative);
  uint64_t small = 0;
  if (digits < 20 && magnitude.ToU64(small)) {
    if (small < kPowersOfTen64[digits]) return;
    magnitude.FromU64(small % kPowersOfTen64[digits]);
  } else {
    // Split off the low digits as base-10000 groups; a remaining quotient means digits lost.
    uint16_t groups[2 * numeric_detail::kMagnitudeCapacity] = {};
    int group_count = 0;
    Magnitude quotient = magnitude;
    int remaining = digits;
    uint32_t top_group = 0;
    for (; remaining >= 4 && !quotient.IsZero(); remaining -= 4) {
      groups[group_count++] = static_cast<uint16_t>(quotient.DivideSmall(10000));
    }
    if (quotient.IsZero()) return;
    if (remaining >= 4) return;  // unreachable: the loop stops only with a zero quotient
    // When no digits remain the divisor is 1, which leaves the quotient whole and a top group of
    // 0.
    top_group = quotient.DivideSmall(kPowersOfTen16[remaining]);
    if (quotient.IsZero()) return;
    // Rebuilds the kept digits from the highest group down. For 22 digits that is a top group
    // below 100 followed by five groups of four.
    magnitude.FromU64(top_group);
    for (int i = group_count - 1; i >= 0; --i) magnitude.MultiplyAdd(10000, groups[i]);
  }
  SetMantissa(a, magnitude, negative);
  a.error = 1;
}

int NumDecimalDigits(const NumericAccumulator& a) {
  bool negative = false;
  return MagnitudeDigits(MagnitudeOf(a, negative));
}

// Makes the value a fraction below 1 times 10^decimal_exponent without touching the limbs: 12345
// at exponent -2 has five digits, so it becomes 0.12345 with decimal_exponent 3.
void NumDecimalNormalize(NumericAccumulator& a, int& decimal_exponent) {
  int digits = NumDecimalDigits(a);
  decimal_exponent = a.exponent + digits;
  if (decimal_exponent >= 8192) {
    decimal_exponent = 0;
    NumSetError(a);
    return;
  }
  a.exponent = static_cast<int16_t>(-digits);
}

// Adds to the mantissa, so n counts in units of the current exponent, not in ones.
void NumAddSmall(NumericAccumulator& a, uint16_t n) {
  uint16_t work[kWorkLimbs];
  // The extra sign limb takes the carry: 0xFFFF + 1 becomes {0, 1, 0}. For -1 + 1 the carry runs
  // off the top and leaves zero.
  int count = a.count + 1;
  SignExtended(a, work, count);
  uint32_t carry = n;
  for (int i = 0; i < count && carry != 0; ++i) {
    uint32_t part = work[i] + carry;
    work[i] = static_cast<uint16_t>(part);
    carry = part >> 16;
  }
  StoreTwosComplement(a, work, count);
}

void NumSubtractSmall(NumericAccumulator& a, uint16_t n) {
  uint16_t work[kWorkLimbs];
  int count = a.count + 1;
  SignExtended(a, work, count);
  uint32_t borrow = n;
  for (int i = 0; i < count && borrow != 0; ++i) {
    uint32_t part = work[i];
    work[i] = static_cast<uint16_t>(part - borrow);
    // Tests the limb as it was before the subtraction; 0 - 1 borrows through all limbs and ends as
    // -1.
    borrow = part < borrow ? 1 : 0;
  }
  StoreTwosComplement(a, work, count);
}

// The magnitude of n must fit 16 bits, as the casts cut off the rest.
void NumAddSigned16(NumericAccumulator& a, int n) {
  if (n < 0) {
    NumSubtractSmall(a, static_cast<uint16_t>(-n));
  } else {
    NumAddSmall(a, static_cast<uint16_t>(n));
  }
}

void NumMultiplySmall(NumericAccumulator& a, uint16_t m) {
  uint16_t work[kWorkLimbs];
  int count = a.count + 1;
  SignExtended(a, work, count);
  uint32_t carry = 0;
  // Multiplying the sign-extended limbs as unsigned is right for negatives too, modulo the width:
  // -3 * 10 gives 0xFFE2 in the lowest limb, which is -30, with 0xFFFF above it. All limbs must be
  // passed, even when the carry is 0.
  for (int i = 0; i < count; ++i) {
    uint32_t part = static_cast<uint32_t>(work[i]) * m + carry;
    work[i] = static_cast<uint16_t>(part);
    carry = part >> 16;
  }
  StoreTwosComplement(a, work, count);
}

// The quotient is cut toward zero and the remainder is that of the magnitude, never negative: -7
// by 2 gives -3 and remainder 1.
void NumDivideSmall(NumericAccumulator& a, uint16_t m, uint16_t& remainder) {
  remainder = 0;
  if (m == 0) {
    NumSetError(a);
    return;
  }
  bool negative = false;
  Magnitude magnitude = MagnitudeOf(a, negative);
  remainder = static_cast<uint16_t>(magnitude.DivideSmall(m));
  SetMantissa(a, magnitude, negative);
}

// A fill equal to the sign limb keeps the value but leaves redundant limbs, which the zero test
// and comparison by count do not expect; NumTrim removes them.
void NumExtend(NumericAccumulator& a, int n, uint16_t fill) {
  if (n <= 0) return;
  if (a.count + n > kMaxLimbs) {
    NumSetError(a);
    return;
  }
  for (int i = 0; i < n; ++i) a.limbs[a.count + i] = fill;
  a.count = static_cast<uint16_t>(a.count + n);
}

void NumTrim(NumericAccumulator& a) {
  while (a.count > 2 && a.limbs[a.count - 2] == a.limbs[a.count - 1]) --a.count;
}

// Counts the bits below the sign in two's complement, not those of the magnitude: 256 gives 9,
// -256 gives 8, and both 0 and -1 give 0.
int NumBitLength(const NumericAccumulator& a) {
  uint16_t sign = SignLimb(a);
  for (int i = a.count - 1; i >= 0; --i) {
    uint16_t bits = a.limbs[i] ^ sign;
    if (bits != 0) {
      int length = 16 * i;
      for (; bits != 0; bits >>= 1) ++length;
      return length;
    }
  }
  return 0;
}

void NumNegate(NumericAccumulator& a) {
  uint16_t work[kWorkLimbs];
  // The extra limb is needed because negation can lengthen a value: -65536 is {0, 0xFFFF}, but
  // 65536 is {0, 1, 0}.
  int count = a.count + 1;
  SignExtended(a, work, count);
  uint32_t carry = 1;
  for (int i = 0; i < count; ++i) {
    uint32_t part = static_cast<uint16_t>(~work[i]) + carry;
    work[i] = static_cast<uint16_t>(part);
    carry = part >> 16;
  }
  StoreTwosComplement(a, work, count);
}

namespace {

// a := a + b or a - b on aligned operands.
void AddAligned(NumericAccumulator& a, const NumericAccumulator& b, bool subtract) {
  // Both operands are copied before a is written, so a and b may be the same accumulator.
  uint16_t x[kWorkLimbs];
  uint16_t y[kWorkLimbs];
  int count = std::max(a.count, b.count) + 1;
  SignExtended(a, x, count);
  SignExtended(b, y, count);
  // Subtraction adds the complement of b plus one; the one enters as the first carry.
  uint32_t carry = subtract ? 1 : 0;
  for (int i = 0; i < count; ++i) {
    uint32_t part = x[i] + static_cast<uint32_t>(subtract ? static_cast<uint16_t>(~y[i]) : y[i]) + carry;
    x[i] = static_cast<uint16_t>(part);
    carry = part >> 16;
  }
  StoreTwosComplement(a, x, count);
}

void AddOrSubtract(NumericAccumulator& a, const NumericAccumulator& b, bool subtract) {
  // Taken before the fast path, whose NumFromInt64 clears a's flag.
  uint8_t flag = a.error | b.error;
  int64_t x = 0;
  int64_t y = 0;
  int64_t result = 0;
  if (a.exponent == b.exponent && SmallValue(a, x) && SmallValue(b, y) &&
      !(subtract ? __builtin_sub_overflow(x, y, &result) : __builtin_add_overflow(x, y, &result))) {
    NumFromInt64(a, a.exponent, result);
    a.error = flag;
    return;
  }
  if (a.exponent == b.exponent) {
    AddAligned(a, b, subtract);
  } else {
    NumericAccumulator aligned = b;
    // Alignment may change either operand, so b is copied first; a itself may end at a lower or
    // higher exponent.
    NumAlignExponents(aligned, a);
    AddAligned(a, aligned, subtract);
  }
  a.error = a.error | flag;
}

// The lossy alignment of a larger-exponent operand with a smaller one, distance d > 0.
void AlignLossy(NumericAccumulator& larger, NumericAccumulator& smaller, int d) {
  bool larger_zero = NumIsZero(larger);
  bool smaller_zero = NumIsZero(smaller);
  if (larger_zero && smaller_zero) {
    NumSetZeroKeepFlag(larger, 0);
    NumSetZeroKeepFlag(smaller, 0);
    return;
  }
  if (larger_zero) {
    NumSetZeroKeepFlag(larger, smaller.exponent);
    return;
  }
  // Fifteen data limbs hold less than 10^73, so at a distance of 80 the smaller operand is below
  // one unit of the larger and drops out.
  if (smaller_zero || d >= 80) {
    NumSetZeroKeepFlag(smaller, larger.exponent);
    return;
  }
  // The exponents meet s below the larger one. With 3 limbs and d = 60, the larger is lowered by
  // 48 and the smaller loses 12 digits. At 16 limbs s is -4, so the larger gives up four digits
  // too.
  int s = 4 * (15 - larger.count);
  NumLowerExponent(larger, s);
  NumRaiseExponent(smaller, d - s);
}

}  // namespace

void NumAdd(NumericAccumulator& a, const NumericAccumulator& b) { AddOrSubtract(a, b, false); }

void NumSubtract(NumericAccumulator& a, const NumericAccumulator& b) { AddOrSubtract(a, b, true); }

void NumAlignExponents(NumericAccumulator& x, NumericAccumulator& y) {
  int d = y.exponent - x.exponent;
  if (d >= 0) {
    // Four digits of scaling add at most one limb, as 10000 is below 65536; within this bound the
    // alignment is exact and x stays untouched.
    if (y.count + (d + 3) / 4 < kMaxLimbs) {
      NumLowerExponent(y, d);
    } else {
      AlignLossy(y, x, d);
    }
  } else {
    if (x.count + (-d + 3) / 4 < kMaxLimbs) {
      NumLowerExponent(x, -d);
    } else {
      AlignLossy(x, y, -d);
    }
  }
}

namespace {

// Compares x and y, of one exponent and of one sign (negative or not).
int CompareAligned(const NumericAccumulator& x, const NumericAccumulator& y, bool negative) {
  if (x.count != y.count) {
    // More limbs mean a larger magnitude, hence the greater value among positives and the lesser
    // among negatives. This needs trimmed operands.
    bool x_longer = x.count > y.count;
    return x_longer != negative ? kNumGreater : kNumLess;
  }
  // With equal signs and counts, two's complement limbs order correctly as unsigned numbers even
  // for negatives: -1 (0xFFFF) is above -2 (0xFFFE).
  for (int i = x.count - 2; i >= 0; --i) {
    if (x.limbs[i] != y.limbs[i]) return x.limbs[i] > y.limbs[i] ? kNumGreater : kNumLess;
  }
  return kNumEqual;
}

}  // namespace

int NumCompare(const NumericAccumulator& a, const NumericAccumulator& b) {
  // Zero has sign limb 0 and counts with the positives here. The error flags are not looked at.
  uint16_t sign_a = SignLimb(a);
  uint16_t sign_b = SignLimb(b);
  if (sign_a != sign_b) return sign_a != 0 ? kNumLess : kNumGreater;
  // At one exponent the limbs compare as they stand; only differing exponents need copies.
  if (a.exponent == b.exponent) return CompareAligned(a, b, sign_a != 0);
  NumericAccumulator x = a;
  NumericAccumulator y = b;
  NumAlignExponents(y, x);
  return CompareAligned(x, y, sign_a != 0);
}

void NumMultiply(NumericAccumulator& a, const NumericAccumulator& b_in) {
  // The copy allows digits to be dropped from b, and lets a be multiplied by itself.
  NumericAccumulator b = b_in;
  if (a.count + b.count > kMaxLimbs) {
    // Keep the product within the limbs: drop low-order digits of the longer operands.
    int excess_a = a.count - 8;
    int excess_b = b.count - 8;
    if (excess_a > 0) {
      // Five digits are a little over 16 bits, so each five dropped free a limb. With 12 and 6
      // limbs, b leaves two unused, so a loses 5 * (4 - 2) = 10 digits.
      int k = 5 * (excess_a + std::min(excess_b, 0));
      if (k > 0) NumRaiseExponent(a, k);
    }
    // Counted again, because a may now be shorter than 8 limbs and leave b more room.
    int excess_a_now = a.count - 8;
    if (excess_b > 0) {
      int k = 5 * (excess_b + std::min(excess_a_now, 0));
      if (k > 0) NumRaiseExponent(b, k);
    }
  }
  uint8_t flag = a.error | b.error;
  bool negative_a = false;
  bool negative_b = false;
  Magnitude x = MagnitudeOf(a, negative_a);
  Magnitude y = MagnitudeOf(b, negative_b);
  bool negative = negative_a != negative_b;
  long exponent = static_cast<long>(a.exponent) + b.exponent;
  if (!InExponentRange(exponent)) {
    NumSetError(a);
    return;
  }
  a.error = flag;
  if (x.count <= 1 || y.count <= 1) {
    // One operand is a single limb m: zero, one, a power of ten (an exponent change) or a
    // short multiplication of the other operand.
    Magnitude& other = y.count <= 1 ? x : y;
    uint32_t m = y.count <= 1 ? (y.count == 0 ? 0 : y.limb[0]) : (x.count == 0 ? 0 : x.limb[0]);
    int digits = 0;
    if (m == 0) {
      NumSetZeroKeepFlag(a, 0);
      return;
    }
    if (m != 1 && IsPowerOfTenLimb(m, digits)) {
      // The mantissa stays as it is and the exponent takes the zeros: 25 times 100 becomes 25 at
      // an exponent higher by 2. Only the upper limit can be passed here.
      exponent += digits;
      if (exponent > kMaxExponent) {
        NumSetError(a);
        return;
      }
    } else if (m != 1) {
      other.MultiplyAdd(m, 0);
    }
    a.exponent = static_cast<int16_t>(exponent);
    SetMantissa(a, other, negative);
    return;
  }
  a.exponent = static_cast<int16_t>(exponent);
  SetMantissa(a, numeric_detail::MultiplyMagnitudes(x, y), negative);
}

// Aims at a quotient with fraction digits down to the given exponent by scaling a up first; the
// rest is cut off. For 10 / 3 at -2, a becomes 1000 at -2 and the result is 333, or 3.33. A
// quotient exponent already that low is left alone.
void NumDivide(NumericAccumulator& a, const NumericAccumulator& b_in, int exponent) {
  NumericAccumulator b = b_in;
  long quotient_exponent = static_cast<long>(a.exponent) - b.exponent;
  if (quotient_exponent > exponent) {
    long d = quotient_exponent - exponent;
    if ((d + 3) / 4 + a.count < kMaxLimbs) {
      NumLowerExponent(a, static_cast<int>(std::min<long>(d, 100000)));
    } else {
      // Not enough room for every fraction digit asked for: use what the limbs allow.
      int room = 4 * (kMaxLimbs - a.count);
      if (room > 0) NumLowerExponent(a, room);
      // Shortening the divisor raises its exponent and so lowers that of the quotient, gaining
      // digits at the price of precision in b.
      if (b.count > 8) NumRaiseExponent(b, 4 * (b.count - 8));
    }
  }
  uint8_t flag = a.error | b.error;
  bool negative_a = false;
  bool negative_b = false;
  Magnitude x = MagnitudeOf(a, negative_a);
  Magnitude y = MagnitudeOf(b, negative_b);
  bool negative = negative_a != negative_b;
  quotient_exponent = static_cast<long>(a.exponent) - b.exponent;
  // Tested after scaling, when the final exponent and divisor are known; a zero divisor gives the
  // error value.
  if (!InExponentRange(quotient_exponent) || y.IsZero()) {
    NumSetError(a);
    return;
  }
  a.error = flag;
  a.exponent = static_cast<int16_t>(quotient_exponent);
  if (y.count == 1) {
    if (y.limb[0] != 1) x.DivideSmall(y.limb[0]);
    SetMantissa(a, x, negative);
    return;
  }
  SetMantissa(a, numeric_detail::DivideMagnitudes(x, y), negative);
}

SizeTestResult NumSizeError(const NumericAccumulator& a, const Dope& item, bool full_binary_range) {
  // Digits that always fit a binary item of L bytes (signed: 8L - 1 bits; unsigned: 8L).
  static constexpr int8_t kSignedDigits[16] = {2, 4, 6, 9, 11, 14, 16, 18, 21, 23, 26, 28, 31, 33, 35, 38};
  static constexpr int8_t kUnsignedDigits[16] = {2, 4, 7, 9, 12, 14, 16, 19, 21, 24, 26, 28, 31, 33, 36, 38};
  DataType type = item.dataType;
  if (IsBinaryType(type)) {
    uint32_t length = item.length;
    // The range check comes first, as length - 1 indexes the digit tables.
    if (length < 1 || length > 16) return {false, NumericFault::kBinaryLength};
    bool is_signed = type == DataType::kBinarySigned || type == DataType::kNativeSigned;
    int table_digits = (is_signed ? kSignedDigits : kUnsignedDigits)[length - 1];
    if (item.digits > table_digits || (is_signed && length == 2 && full_binary_range)) {
      // Judged by the byte capacity of the item.
      if (a.error) return {true, NumericFault::kNone};
      // Fraction digits beyond the item's scale are cut before measuring, so they cannot cause a
      // size error; a value that cannot be rescaled counts as one.
      NumericAccumulator at_scale = NumAtExponent(a, item.scale);
      if (at_scale.error) return {true, NumericFault::kNone};
      bool negative = false;
      Magnitude magnitude = MagnitudeOf(at_scale, negative);
      int bits = magnitude.BitLength();
      int capacity = static_cast<int>(8 * length);
      if (!is_signed) return {bits > capacity, NumericFault::kNone};
      if (!negative) return {bits > capacity - 1, NumericFault::kNone};
      // A negative value fits down to -2^(8L-1).
      bool fits = bits < capacity || (bits == capacity && IsPowerOfTwo(magnitude));
      return {!fits, NumericFault::kNone};
    }
  }
  if (a.error) return {true, NumericFault::kNone};
  if (NumIsZero(a)) return {false, NumericFault::kNone};
  // The number of mantissa digits of a that the item can take. With 5 digits at scale -2 and a at
  // exponent -3 it is 6: 999.999 passes, as its last digit is only fraction, and 1234.567 fails.
  long room = static_cast<long>(item.digits) + item.scale - a.exponent;
  // The lowest digit of a nonzero value already lies above the item's highest place.
  if (room < 0) return {true, NumericFault::kNone};
  uint64_t magnitude = 0;
  if (NumMagnitudeU64(a, magnitude)) {
    // A 64-bit magnitude has at most 20 digits, so with room for 20 or more it fits and the table
    // is not read.
    return {room < 20 && magnitude >= kPowersOfTen64[room], NumericFault::kNone};
  }
  return {NumDecimalDigits(a) > room, NumericFault::kNone};
}

}  // namespace zep::engine
