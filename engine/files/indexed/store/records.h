#pragma once
// Pieces of the indexed record operations that stand alone: the key of reference of READ by
// key and START (request field 32).
#include <cstdint>

#include "engine/files/indexed/tree/format.h"

namespace zep::engine {

// Key of reference: byte 0 the key number, then up to one 3-byte entry per segment of that
// key {offset (16-bit, little-endian), length (8-bit)}. Each offset must be the key's segment
// offset, each length but the last the segment's length (the last may be shorter: a leading
// part of the key), and no segment may end past `limit` (the record area for READ,
// MinimumRecordSize for START). Answers 90 on any violation; else the key number and the
// number of key bytes used.
struct KeyReference {
  uint32_t keyNumber = 0;
  uint32_t usedLength = 0;
  bool WholeKey(const IoKit& kit) const { return usedLength == kit.keys[keyNumber].keyLength; }
};
FapStatus ParseKeyReference(const uint8_t* field, uint32_t length, const IoKit& kit, uint32_t limit, KeyReference* out);

}  // namespace zep::engine
