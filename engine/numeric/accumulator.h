#pragma once
// The decimal accumulator: a two's complement binary mantissa of 2 to 16 limbs of 16 bits,
// scaled by a power of ten. All COBOL arithmetic, numeric moves and comparisons go through it.
// No floating point is used anywhere. Overflow of the exponent or of the limb count yields the
// error value, which every later operation carries along and the size test reports.
#include <cstdint>
#include <cstring>

#include "engine/core/dope.h"

namespace zep::engine {

// 10^0 to 10^19, the powers of ten a 64-bit integer holds.
inline constexpr uint64_t kPowersOfTen64[20] = {1ull,
                                                10ull,
                                                100ull,
                                                1000ull,
                                                10000ull,
                                                100000ull,
                                                1000000ull,
                                                10000000ull,
                                                100000000ull,
                                                1000000000ull,
                                                10000000000ull,
                                                100000000000ull,
                                                1000000000000ull,
                                                10000000000000ull,
                                                100000000000000ull,
                                                1000000000000000ull,
                                                10000000000000000ull,
                                                100000000000000000ull,
                                                1000000000000000000ull,
                                                10000000000000000000ull};

inline constexpr int kMinExponent = -8191;
inline constexpr int kMaxExponent = 8191;
inline constexpr int kMaxLimbs = 16;

struct NumericAccumulator {
  uint8_t error = 0;               // 1: error value, or digits lost by NumTruncateToDigits
  int16_t exponent = 0;            // value = mantissa x 10^exponent
  uint16_t count = 2;              // limbs in use, the top one a pure sign limb (0x0000 or 0xFFFF)
  uint16_t limbs[kMaxLimbs] = {};  // least significant first
};

// The interpreter's ten accumulator registers A0 to A9.
struct AccumulatorRegisters {
  NumericAccumulator a[10];
};

// Codes of a sign or a comparison, as the compare result holds them.
inline constexpr int kNumLess = 1;
inline constexpr int kNumGreater = 2;
inline constexpr int kNumEqual = 4;
inline constexpr int kNumNegative = 1;
inline constexpr int kNumPositive = 2;
inline constexpr int kNumZero = 4;

// Internal faults the numeric core reports to its caller, numbered as the runtime's internal
// errors so that the opcode layer can raise them unchanged. A fault cannot be dropped unseen; a
// deliberate drop says IgnoreFault.
// (Kept from clang-format: version 14 takes the attribute for the enum's name.)
// clang-format off
enum class [[nodiscard]] NumericFault : uint8_t {
  kNone = 0,
  kBadDescriptor = 8,     // item shape (length, digits) does not fit its type
  kAddImmediateType = 4,  // add-immediate on a type it does not handle
  kBadPicture = 24,       // missing or malformed edit picture
  kClassTestType = 26,    // class test on an accumulator image or pointer
  kBinaryLength = 33,     // binary item length outside 1..16
  kNotNumeric = 34,       // no converter for the data type
  kImageCarry = 39,       // carry out of an accumulator image's low limb
};
// clang-format on
constexpr void IgnoreFault(NumericFault) {}

// Construction and access.
void NumSetZero(NumericAccumulator& a, int exponent);
void NumSetZeroKeepFlag(NumericAccumulator& a, int exponent);
void NumSetError(NumericAccumulator& a);
void NumFromInt32(NumericAccumulator& a, int exponent, int32_t value);
void NumFromUInt32(NumericAccumulator& a, int exponent, uint32_t value);
// Inline: the interpreter's loads of binary items end here.
inline void NumFromInt64(NumericAccumulator& a, int exponent, int64_t value) {
  a.error = 0;
  a.exponent = static_cast<int16_t>(exponent);
  const auto bits = static_cast<uint64_t>(value);
  const uint16_t sign = value < 0 ? 0xFFFF : 0;
  // Limbs are little-endian words of the mantissa; those above the highest one that differs
  // from the sign limb are sign limbs already, so that the mantissa is written in one store
  // (a later 64-bit read of it is then forwarded from that store).
  std::memcpy(a.limbs, &bits, sizeof bits);
  a.limbs[4] = sign;
  // The limbs in use reach the highest one that differs from the sign limb (at least one).
  const uint64_t differing = value < 0 ? ~bits : bits;
  const int used = differing == 0 ? 1 : (63 - __builtin_clzll(differing)) / 16 + 1;
  a.count = static_cast<uint16_t>(used + 1);
}
void NumFromUInt64(NumericAccumulator& a, int exponent, uint64_t value);
inline void NumCopy(const NumericAccumulator& source, NumericAccumulator& destination) { destination = source; }
inline int NumGetExponent(const NumericAccumulator& a) { return a.exponent; }
inline bool NumIsValid(const NumericAccumulator& a) { return a.error == 0; }
inline bool NumIsNegative(const NumericAccumulator& a) { return (a.limbs[a.count - 1] & 0x8000) != 0; }
bool NumIsZero(const NumericAccumulator& a);
int NumSignCode(const NumericAccumulator& a);
bool NumToInt32(const NumericAccumulator& a, int32_t& out);
bool NumToUInt32(const NumericAccumulator& a, uint32_t& out);
// The mantissa as a 64-bit integer (the exponent aside) when it fits; false otherwise.
inline bool NumMantissaInt64(const NumericAccumulator& a, int64_t& value) {
  uint64_t raw;
  std::memcpy(&raw, a.limbs, sizeof raw);
  if (a.count >= 1 && a.count <= 4) {
    // The limbs above the count are sign limbs: extend the sign of the top limb in use.
    const unsigned shift = 64 - 16 * a.count;
    value = static_cast<int64_t>(raw << shift) >> shift;
    return true;
  }
  // Four limbs of mantissa and the sign limb: it fits when the sign limb agrees with bit 63.
  if (a.count == 5 && (raw >> 63) == (a.limbs[4] & 1u)) {
    value = static_cast<int64_t>(raw);
    return true;
  }
  return false;
}
// The magnitude when it fits 64 bits.
bool NumMagnitudeU64(const NumericAccumulator& a, uint64_t& out);

// Exponent handling. Lowering is exact; raising truncates toward zero.
void NumLowerExponent(NumericAccumulator& a, int k);
void NumRaiseExponent(NumericAccumulator& a, int k);
void NumSetExponent(NumericAccumulator& a, int exponent);
void NumShiftExponent(NumericAccumulator& a, int k);
NumericAccumulator NumAtExponent(const NumericAccumulator& a, int exponent);
void NumLimitLimbs(NumericAccumulator& a, int limbs);
void NumRoundToScale(NumericAccumulator& a, int exponent);  // half away from zero
void NumTruncateToDigits(NumericAccumulator& a, int digits, int exponent);
void NumDecimalNormalize(NumericAccumulator& a, int& decimal_exponent);
// Number of decimal digits of the magnitude (0 for zero).
int NumDecimalDigits(const NumericAccumulator& a);

// Small operands; the exponent is left as it is.
void NumAddSmall(NumericAccumulator& a, uint16_t n);
void NumSubtractSmall(NumericAccumulator& a, uint16_t n);
void NumAddSigned16(NumericAccumulator& a, int n);
void NumMultiplySmall(NumericAccumulator& a, uint16_t m);
void NumDivideSmall(NumericAccumulator& a, uint16_t m, uint16_t& remainder);  // a >= 0

// Limb level.
void NumExtend(NumericAccumulator& a, int n, uint16_t fill);
void NumTrim(NumericAccumulator& a);
int NumBitLength(const NumericAccumulator& a);

// Arithmetic.
void NumNegate(NumericAccumulator& a);
void NumAdd(NumericAccumulator& a, const NumericAccumulator& b);
void NumSubtract(NumericAccumulator& a, const NumericAccumulator& b);
void NumMultiply(NumericAccumulator& a, const NumericAccumulator& b);
// a := a / b truncated toward zero, the quotient's exponent aimed at `exponent`.
void NumDivide(NumericAccumulator& a, const NumericAccumulator& b, int exponent);
int NumCompare(const NumericAccumulator& a, const NumericAccumulator& b);
void NumAlignExponents(NumericAccumulator& x, NumericAccumulator& y);

// Size test of a value against the receiving item `item`. A zero value never fails it.
// `full_binary_range`: the running program judges 2-byte signed binary items by their 16 bits.
struct SizeTestResult {
  bool size_error;
  NumericFault fault;  // kBinaryLength for a binary item of length outside 1..16
};
SizeTestResult NumSizeError(const NumericAccumulator& a, const Dope& item, bool full_binary_range = false);

}  // namespace zep::engine
