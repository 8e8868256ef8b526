#pragma once
// Record compression of indexed files and the translation of records through a connector's
// character table. The stored form is a sequence of control bytes each followed by its data:
//   0x01-0x7F  n literal bytes follow
//   0x80-0xBF  2-65 space characters        0xC0-0xD3  2-21 zero characters
//   0xD4-0xE7  2-21 bytes 0x00              0xE8-0xFF  3-26 copies of the byte that follows
// Pure functions: no file, no pool.
#include <cstddef>
#include <cstdint>

#include "engine/files/protocol/fap_status.h"

namespace zep::engine {

inline constexpr FapStatus kStatusBadCompressedRecord = FapStatusOf(98, 3);
inline constexpr FapStatus kStatusRecordCut = FapStatusOf(97, 6);
inline constexpr FapStatus kStatusRecordBelowMinimum = FapStatusOf(98, 56);
inline constexpr FapStatus kStatusCharacterOutOfTable = FapStatusOf(97, 2);

inline constexpr uint8_t kDataCompressionOff = 1;
inline constexpr uint8_t kDataCompressionOn = 2;

// Worst-case stored length of a record of `length` bytes: one control byte per 127 literals.
constexpr uint32_t CompressedCapacity(uint32_t length) { return length == 0 ? 0 : length + 1 + (length - 1) / 127; }

struct CompressionCharacters {
  uint8_t space = 0x20;
  uint8_t zero = 0x30;
};

// Encodes `length` bytes into `out` (at least CompressedCapacity(length) bytes); answers the
// stored length.
uint32_t CompressRecord(const uint8_t* record, uint32_t length, CompressionCharacters chars, uint8_t* out);

struct DecompressResult {
  FapStatus status = kFapSuccess;  // 0, 97,6 (cut at the capacity, still delivered) or 98,3
  uint32_t length = 0;             // bytes delivered
};

// Decodes a stored record into `out` of `capacity` bytes. `compression` is the file's
// DataCompression (1 stored as it is, 2 compressed). Output beyond the capacity is cut with
// 97,6; a malformed stored form or another compression value answers 98,3. A delivered
// length below `minimumLength` answers 98,56. Bytes of `out` past the delivered length (within
// the capacity) may be written.
DecompressResult DecompressRecord(const uint8_t* stored, uint32_t storedLength, uint8_t compression,
                                  CompressionCharacters chars, uint8_t* out, uint32_t capacity, uint32_t minimumLength);

// The same, told that `slack.readable` bytes past the stored form may be read and
// `slack.writable` bytes past the capacity may be written (what is read there is not used
// and what is written there is not defined), so that short runs take one fixed-size step
// with fewer tests. What is delivered and answered is the same.
struct DecodeSlack {
  uint32_t readable = 0;
  uint32_t writable = 0;
};
DecompressResult DecompressRecord(const uint8_t* stored, uint32_t storedLength, uint8_t compression,
                                  CompressionCharacters chars, uint8_t* out, uint32_t capacity, uint32_t minimumLength,
                                  DecodeSlack slack);

// Translation through a connector's table: 512 entries, the program-to-file half first and
// its inverse at 256. A byte above `highestValid` answers 97,2 and leaves `out` partly written.
FapStatus TranslateRecordForFile(const uint8_t* table, uint32_t highestValid, const uint8_t* in, uint32_t length,
                                 uint8_t* out);
FapStatus TranslateRecordForProgram(const uint8_t* table, uint32_t highestValid, const uint8_t* in, uint32_t length,
                                    uint8_t* out);

}  // namespace zep::engine
