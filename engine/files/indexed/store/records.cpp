/*
 * Checks a key of reference field against the file's key and segment tables and reduces it to a
 * key number and a count of key bytes. Each check guards the table access after it.
 */
#include "engine/files/indexed/store/records.h"

namespace zep::engine {

namespace {
constexpr FapStatus kStatusBadReference = FapStatusOf(90);
constexpr uint32_t kReferenceEntrySize = 3;
}  // namespace

FapStatus ParseKeyReference(const uint8_t* field, uint32_t length, const IoKit& kit, uint32_t limit,
                            KeyReference* out) {
  // The shortest field is 4 bytes, the key number and one entry; 7 bytes give two entries.
  if (field == nullptr || length < 4 || (length - 1) % kReferenceEntrySize != 0) return kStatusBadReference;
  const uint32_t keyNumber = field[0];
  if (keyNumber >= kit.totalNumberOfKeys || keyNumber >= kit.keys.size()) return kStatusBadReference;
  const IoKitKey& key = kit.keys[keyNumber];
  const uint32_t entries = (length - 1) / kReferenceEntrySize;
  // The sum is taken in 64 bits so that it cannot wrap and pass the test.
  if (entries > key.segmentCount || uint64_t{key.firstSegment} + key.segmentCount > kit.segments.size())
    return kStatusBadReference;
  uint32_t used = 0;
  for (uint32_t i = 0; i < entries; ++i) {
    const uint8_t* entry = field + 1 + kReferenceEntrySize * i;
    const uint32_t offset = entry[0] | entry[1] << 8;
    const uint32_t segmentLength = entry[2];
    const KeySegment& segment = kit.segments[key.firstSegment + i];
    const bool last = i + 1 == entries;
    if (offset != segment.offset) return kStatusBadReference;
    if (last ? segmentLength > segment.length : segmentLength != segment.length) return kStatusBadReference;
    if (offset + segmentLength > limit) return kStatusBadReference;
    used += segmentLength;
  }
  // `out` is written only after every entry has passed.
  out->keyNumber = keyNumber;
  out->usedLength = used;
  return kFapSuccess;
}

}  // namespace zep::engine
