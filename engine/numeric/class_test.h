#pragma once
// The NUMERIC class test and the sign decoders it shares with the sort key comparison: whether
// an item's bytes are a valid value of its DataType.
#include <cstdint>

#include "engine/core/dope.h"
#include "engine/numeric/accumulator.h"

namespace zep::engine {

inline constexpr uint16_t kSignPositive = 11;
inline constexpr uint16_t kSignNegative = 13;
inline constexpr uint16_t kSignInvalidFlag = 0x8000;
inline constexpr uint16_t kSignInvalid = kSignInvalidFlag | kSignPositive;  // 0x800B

// A byte range of a combined sign: rows are searched in order, the first holding the byte
// applies; the digit is (byte - digit_base) mod 16. Sign 0 marks a row without a sign.
struct CombinedSignRow {
  uint8_t first;
  uint8_t last;
  uint8_t digit_base;
  uint16_t sign;
};

inline constexpr int kCombinedSignRowCount = 6;
// Overpunch convention ("{", "A"-"I" positive, "}", "J"-"R" negative).
extern const CombinedSignRow kOverpunchSignRows[kCombinedSignRowCount];
// Zone convention (digits positive, 0x70-0x79 negative); unused rows repeat the catch-all.
extern const CombinedSignRow kZoneSignRows[kCombinedSignRowCount];

uint16_t DecodeSeparateSign(uint8_t c);
uint16_t DecodeUnpackedSign(uint8_t c, bool relaxed);
uint16_t DecodeCombinedSign(uint8_t c, bool relaxed, const CombinedSignRow* rows, int* digit = nullptr);

struct ClassTestResult {
  bool numeric;
  NumericFault fault;  // kClassTestType for an accumulator image, a pointer or an unknown type
};
// relaxed = false is the NUMERIC condition of a program.
ClassTestResult NumericClassTest(const uint8_t* address, uint32_t length, DataType type, bool relaxed);

}  // namespace zep::engine
