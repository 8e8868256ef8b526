#pragma once
// The keys of a SORT or MERGE and the one record comparison every part of the sort uses: each
// key is compared by its item's representation, ascending or descending, and records whose
// keys are all equal are ordered by their sequence numbers when the statement keeps
// duplicates in input order.
#include <cstdint>
#include <vector>

#include "engine/core/dope.h"

namespace zep::engine {

// Key types (by the key item's WorkCode).
namespace SortKeyType {
inline constexpr uint8_t kBytes = 0;     // unsigned bytes
inline constexpr uint8_t kCollated = 1;  // bytes through the collating weights
inline constexpr uint8_t kDisplay = 2;   // NSU
inline constexpr uint8_t kTrailingSeparate = 3;
inline constexpr uint8_t kTrailingCombined = 4;
inline constexpr uint8_t kLeadingSeparate = 5;
inline constexpr uint8_t kLeadingCombined = 6;
inline constexpr uint8_t kDigitBytesSigned = 7;
inline constexpr uint8_t kDigitBytesUnsigned = 8;
inline constexpr uint8_t kPackedSigned = 9;
inline constexpr uint8_t kPackedUnsigned = 10;
inline constexpr uint8_t kBinarySigned = 11;
inline constexpr uint8_t kBinaryUnsigned = 12;
inline constexpr uint8_t kNativeSigned = 13;
inline constexpr uint8_t kNativeUnsigned = 14;
}  // namespace SortKeyType

// The object flag that compares display digits by their low nibbles and packed items without
// a sign nibble as signed ones.
inline constexpr uint32_t kSortObjectFlagNibbles = 0x10000;

struct KeyDescriptor {
  uint16_t offset = 0;  // of the key in the record
  uint16_t length = 0;
  uint8_t type = SortKeyType::kBytes;
  uint8_t ascending = 1;
};

struct SortKeys {
  std::vector<KeyDescriptor> keys;
  const uint8_t* weights = nullptr;  // 256 collating weights (type 1 keys), or none
  bool lowNibbles = false;           // display digits compare by their low nibbles
  uint8_t sequenceSize = 0;          // 4: a big-endian sequence number follows every record
};

// The key type of an item of that WorkCode; `nibbles` is the object flag above.
uint8_t SortKeyTypeOf(WorkCode code, bool nibbles);

// < 0 when record A sorts first, > 0 when B does, 0 when they are equal. The lengths are the
// records' data lengths; the sequence numbers follow the data.
int KeyCompare(const SortKeys& keys, const uint8_t* a, uint32_t lengthA, const uint8_t* b, uint32_t lengthB);

}  // namespace zep::engine
