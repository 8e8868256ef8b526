#pragma once
// Conversion between numeric data items and the accumulator: one load and one store converter
// per DataType, reached through two tables indexed by the item's DataType. Invalid digits and
// signs are never reported here: they read through fixed tables (the class test detects them).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/core/dope.h"
#include "engine/numeric/accumulator.h"

namespace zep::engine {

// Native-order loads and stores of a 2, 4 or 8-byte binary item's bytes, each one machine
// access (a memcpy of a constant size).
inline uint64_t LoadWord(const uint8_t* p, uint32_t length) {
  if (length == 2) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
  if (length == 4) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void StoreWord(uint8_t* p, uint32_t length, uint64_t bits) {
  if (length == 2) {
    const auto v = static_cast<uint16_t>(bits);
    std::memcpy(p, &v, 2);
  } else if (length == 4) {
    const auto v = static_cast<uint32_t>(bits);
    std::memcpy(p, &v, 4);
  } else {
    std::memcpy(p, &bits, 8);
  }
}

// A binary item of 2, 4 or 8 bytes with an address: the interpreter reads and writes its value
// as one 64-bit integer on its common paths (loads, comparisons, in-place sums).
inline bool IsWordBinaryItem(const Dope& item) {
  return IsBinaryType(item.dataType) && (item.length == 2 || item.length == 4 || item.length == 8) &&
         item.address != nullptr;
}

// The raw bits of such an item in native order, not sign-extended.
inline uint64_t ReadWordBinaryBits(const Dope& item) {
  const uint64_t bits = LoadWord(item.address, item.length);
  const bool bigEndian = item.dataType == DataType::kBinarySigned || item.dataType == DataType::kBinaryUnsigned;
  return bigEndian ? __builtin_bswap64(bits) >> (64 - 8 * item.length) : bits;
}
inline void WriteWordBinaryBits(const Dope& item, uint64_t bits) {
  const bool bigEndian = item.dataType == DataType::kBinarySigned || item.dataType == DataType::kBinaryUnsigned;
  StoreWord(item.address, item.length, bigEndian ? __builtin_bswap64(bits << (64 - 8 * item.length)) : bits);
}

// The value of such an item; false for an unsigned 8-byte value above INT64_MAX.
inline bool ReadWordBinary(const Dope& item, int64_t& value) {
  const uint64_t bits = ReadWordBinaryBits(item);
  const bool isSigned = item.dataType == DataType::kBinarySigned || item.dataType == DataType::kNativeSigned;
  const unsigned shift = 64 - 8 * item.length;
  value = isSigned ? static_cast<int64_t>(bits << shift) >> shift : static_cast<int64_t>(bits);
  return isSigned || static_cast<int64_t>(bits) >= 0;
}

// A pointer value: base address, offset and size. A pointer item is 24 bytes: the base as a
// big-endian 64-bit number in bytes 0-7 (a base below 2^32 leaves bytes 0-3 zero), the offset
// big-endian in bytes 12-15, the size in bytes 20-23, every other byte zero.
struct PointerValue {
  uint64_t base = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
};

inline constexpr uint32_t kPointerItemLength = 24;
// Digit positions a numeric item may have; longer descriptors are rejected as malformed.
inline constexpr int kMaxItemDigits = 255;

using LoadConverter = NumericFault (*)(NumericAccumulator& a, const Dope& item);
using StoreConverter = NumericFault (*)(const NumericAccumulator& a, const Dope& item);

extern const LoadConverter kLoadConverters[kDataTypeCount];
extern const StoreConverter kStoreConverters[kDataTypeCount];

// Loads item into a (flag 0, exponent = the item's scale). A pointer item fills the
// PointerValue its Dope names instead. kNotNumeric for a type without converters.
NumericFault LoadNumeric(NumericAccumulator& a, const Dope& item);
// Stores a into item, with the alignment and high-order truncation of the item's type; a is
// not changed. A pointer item is written from the PointerValue its Dope names.
NumericFault StoreNumeric(const NumericAccumulator& a, const Dope& item);

// Checks that a display, one-digit-per-byte or packed item's digits fit its length and that it
// has an address; kBadDescriptor otherwise. Other types pass.
NumericFault CheckNumericItem(const Dope& item);

// n plain display digits as an unsigned value at the exponent.
void NumFromDigits(NumericAccumulator& a, int n, int exponent, const uint8_t* digits);
// The magnitude of a as n characters "0"-"9" at the exponent, right-aligned; high-order digits
// beyond n are dropped. Returns NumIsValid(a).
bool NumToDigits(const NumericAccumulator& a, int n, int exponent, char* buffer);

// item := item + a in place for a binary item (signed or unsigned by its DataType); a holds
// the sum afterwards when the item had to go through the accumulator.
NumericFault AddToBinaryItem(NumericAccumulator& a, const Dope& item);
NumericFault AddToUnsignedBinaryItem(NumericAccumulator& a, const Dope& item);

// Two's complement negation of an n-byte integer in place.
void NegateBigEndianBytes(uint8_t* bytes, size_t n);
void NegateLittleEndianBytes(uint8_t* bytes, size_t n);

}  // namespace zep::engine
