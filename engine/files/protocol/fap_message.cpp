// The file access protocol codec: one current message, indexed by tag after parsing.
#include "engine/files/protocol/fap_message.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace zep::engine {

namespace fap_detail {
CodecState codec;
}  // namespace fap_detail

namespace {

using fap_detail::codec;
using fap_detail::IndexEntry;
using fap_detail::IndexIsCurrent;
using fap_detail::ReadInteger;

constexpr uint8_t CodingSizeFor(uint64_t length) {
  if (length < 255) return 1;
  if (length <= 65534) return 3;
  return 7;
}

void WriteLength(uint8_t* at, uint8_t codingSize, uint32_t length) {
  switch (codingSize) {
    case 1:
      at[0] = static_cast<uint8_t>(length);
      break;
    case 3:
      at[0] = 0xFF;
      at[1] = static_cast<uint8_t>(length);
      at[2] = static_cast<uint8_t>(length >> 8);
      break;
    default:
      at[0] = 0xFF;
      at[1] = 0xFF;
      at[2] = 0xFF;
      for (int i = 0; i < 4; ++i) at[3 + i] = static_cast<uint8_t>(length >> (8 * i));
      break;
  }
}

// Advances the generation counter; on wrap (and before the first use) the index is cleared.
[[gnu::noinline, gnu::cold]] void RestartGenerations() {
  codec.index.fill(IndexEntry{});
  codec.generation = 1;
}

inline void AdvanceGeneration() {
  ++codec.generation;
  if (codec.generation <= 1) [[unlikely]]
    RestartGenerations();
}

// The index describes the message being built, empty so far.
inline void StartBuiltIndex() {
  AdvanceGeneration();
  codec.indexGeneration = codec.generation;
  codec.indexBuilt = true;
  codec.repeatedTag = false;
  codec.joinIndex = true;
}

}  // namespace

// An edit moves fields: when the index described the message, later lookups must scan.
void fap_detail::InvalidateIndex() {
  if (IndexIsCurrent()) AdvanceGeneration();
  codec.joinIndex = false;
}

namespace {

using fap_detail::InvalidateIndex;

void SetBuffer(uint8_t* buffer, uint32_t capacity) {
  codec.buffer = buffer;
  codec.capacity = capacity;
  codec.shortLimit = capacity < 4 ? 0 : std::min<uint32_t>(65534, capacity - 4);
}

uint32_t ContentOffset() { return 1u + codec.codingSize; }

// The bytes of the current message's content that lie inside the buffer.
uint32_t ContentBytes() {
  if (codec.buffer == nullptr || codec.capacity < ContentOffset()) return 0;
  return std::min<uint32_t>(codec.length, codec.capacity - ContentOffset());
}

// A length coding: one byte below 0xFF, else 0xFF and a 16-bit word below 0xFFFF, else 0xFF
// 0xFFFF and a 32-bit word; false when it does not fit `available`.
inline bool DecodeLength(const uint8_t* position, size_t available, uint32_t* value, uint8_t* codingSize) {
  if (available < 1) return false;
  if (position[0] != 0xFF) {
    *value = position[0];
    *codingSize = 1;
    return true;
  }
  if (available < 3) return false;
  uint32_t word = position[1] | static_cast<uint32_t>(position[2]) << 8;
  if (word != 0xFFFF) {
    *value = word;
    *codingSize = 3;
    return true;
  }
  if (available < 7) return false;
  *value = ReadInteger(position + 3, 4);
  *codingSize = 7;
  return true;
}

// The field at the start of `remaining` bytes: its value's length and length coding; false
// when its header or value does not fit.
inline bool DecodeField(const uint8_t* field, uint32_t remaining, uint32_t* valueLength, uint8_t* codingSize) {
  if (remaining < 1 || !DecodeLength(field + 1, remaining - 1, valueLength, codingSize)) return false;
  return static_cast<uint64_t>(1) + *codingSize + *valueLength <= remaining;
}

// Reads the field at `offset` of the content; false when none is there or it does not fit.
inline bool ReadFieldAt(uint32_t offset, uint8_t* tag, FapFieldValue* field, uint8_t* codingSize, uint32_t* next) {
  uint32_t content = ContentBytes();
  if (offset >= content) return false;
  uint8_t* base = codec.buffer + ContentOffset();
  uint32_t valueLength = 0;
  uint8_t size = 0;
  if (!DecodeField(base + offset, content - offset, &valueLength, &size)) return false;
  *tag = base[offset];
  field->length = valueLength;
  field->value = base + offset + 1 + size;
  field->integer = ReadInteger(field->value, valueLength);
  *codingSize = size;
  *next = offset + 1 + size + valueLength;
  return true;
}

// The first field of the tag by scanning the message.
[[gnu::noinline]] bool ScanForField(uint8_t tag, FapFieldValue* field, uint8_t* codingSize) {
  uint32_t offset = 0;
  uint8_t found = 0;
  uint32_t next = 0;
  while (ReadFieldAt(offset, &found, field, codingSize, &next)) {
    if (found == tag) return true;
    offset = next;
  }
  return false;
}

// Finds a field: by the index when it describes the message, else the first one by scanning.
inline bool FindField(uint8_t tag, FapFieldValue* field, uint8_t* codingSize) {
  if (tag > kFapHighestTag) return false;
  const IndexEntry* entry = nullptr;
  if (!fap_detail::IndexAnswers(tag, &entry)) return ScanForField(tag, field, codingSize);
  if (entry == nullptr) return false;
  fap_detail::FieldOfEntry(*entry, field);
  *codingSize = entry->codingSize;
  return true;
}

}  // namespace

// Appends the tag and length coding of a new field, widening the message's own length coding
// when the new L needs it. Gives the place of the value, or null when it does not fit.
uint8_t* fap_detail::AddFieldHeaderWidening(uint8_t tag, uint32_t valueLength) {
  if (valueLength > kFapMaxFieldValue) return nullptr;
  if (codec.buffer == nullptr) {
    codec.error = kFapStatusBufferTooSmall;
    return nullptr;
  }
  uint8_t fieldCoding = valueLength < 255 ? 1 : 3;
  uint64_t newLength = static_cast<uint64_t>(codec.length) + 1 + fieldCoding + valueLength;
  uint8_t newCoding = std::max(codec.codingSize, CodingSizeFor(newLength));
  if (newLength > UINT32_MAX || 1 + newCoding + newLength > codec.capacity) {
    codec.error = kFapStatusBufferTooSmall;
    return nullptr;
  }
  if (newCoding != codec.codingSize) {
    // The fields move: the index no longer describes them.
    std::memmove(codec.buffer + 1 + newCoding, codec.buffer + ContentOffset(), codec.length);
    InvalidateIndex();
  }
  uint8_t* at = codec.buffer + 1 + newCoding + codec.length;
  at[0] = tag;
  WriteLength(at + 1, fieldCoding, valueLength);
  codec.codingSize = newCoding;
  codec.length = static_cast<uint32_t>(newLength);
  WriteLength(codec.buffer + 1, codec.codingSize, codec.length);
  fap_detail::IndexAppendedField(tag, at + 1 + fieldCoding, valueLength, fieldCoding);
  return at + 1 + fieldCoding;
}

namespace {

// The wire form of a status: status byte, detail when not 0 (always for 0x30), and for
// 0x30 the system error in 1 or 2 bytes.
uint32_t EncodeStatus(FapStatus status, uint8_t out[4]) {
  uint8_t statusByte = FapStatusByte(status);
  uint8_t detail = FapStatusDetail(status);
  uint32_t size = 0;
  out[size++] = statusByte;
  if (detail != 0 || statusByte == kFapPermanentError) out[size++] = detail;
  if (statusByte == kFapPermanentError) {
    uint16_t system = FapSystemError(status);
    out[size++] = static_cast<uint8_t>(system);
    if (system >= 256) out[size++] = static_cast<uint8_t>(system >> 8);
  }
  return size;
}

// An empty message: its (empty) index describes it.
inline void MakeEmpty(uint8_t type) {
  codec.type = type;
  codec.codingSize = 3;
  codec.length = 0;
  StartBuiltIndex();
  uint8_t* const buffer = codec.buffer;
  buffer[0] = type;
  buffer[1] = 0xFF;
  buffer[2] = 0;
  buffer[3] = 0;
}

constexpr const char* kRequestNames[FapFunc::Count] = {nullptr, "Open", "Inq?", "Clos", "ClRl", "DelR", "DelL",
                                                       "PosR",  "PosB", "RdRn", "RdNx", "RwrR", "RwrL", "Unlk",
                                                       "WrRn",  "WrNx", "Estb", "RSes", "RdPr"};

}  // namespace

const char* FapRequestName(uint32_t code) { return code < FapFunc::Count ? kRequestNames[code] : nullptr; }

uint32_t FapReadInteger(const uint8_t* value, uint32_t length) { return ReadInteger(value, length); }

FapStatus FapReadStatus(const uint8_t* value, uint32_t length) { return ReadInteger(value, length); }

bool FapGetLength(const uint8_t* position, size_t available, uint32_t* value, uint8_t* codingSize) {
  return DecodeLength(position, available, value, codingSize);
}

bool FapBeginRequest(uint8_t* buffer, uint32_t capacity) {
  if (buffer == nullptr || capacity < 6) {
    codec.error = kFapStatusBufferTooSmall;
    return false;
  }
  SetBuffer(buffer, capacity);
  MakeEmpty(kFapRequestType);
  return true;
}

bool FapBeginResponse() {
  if (codec.buffer == nullptr || codec.capacity <= 6) {
    codec.error = kFapStatusBufferTooSmall;
    return false;
  }
  MakeEmpty(kFapResponseType);
  return true;
}

bool FapParseMessage(uint8_t* buffer, uint8_t expectedType, uint32_t capacity) {
  AdvanceGeneration();
  codec.indexGeneration = codec.generation;
  codec.indexBuilt = false;
  codec.joinIndex = false;
  SetBuffer(buffer, buffer == nullptr ? 0 : capacity);
  codec.error = 0;
  codec.type = 0;
  codec.length = 0;
  codec.codingSize = 1;
  if (codec.capacity < 2) return false;
  codec.type = buffer[0];
  uint32_t length = 0;
  uint8_t codingSize = 0;
  if (!FapGetLength(buffer + 1, codec.capacity - 1, &length, &codingSize)) return false;
  codec.codingSize = codingSize;
  if (static_cast<uint64_t>(1) + codingSize + length > codec.capacity) return false;
  codec.length = length;

  uint8_t* const base = buffer + 1 + codingSize;
  const uint16_t stamp = codec.generation;
  uint32_t offset = 0;
  while (offset < length) {
    uint8_t* const field = base + offset;
    uint32_t valueLength = 0;
    uint8_t fieldCoding = 0;
    if (!DecodeField(field, length - offset, &valueLength, &fieldCoding)) return false;
    const uint8_t tag = field[0];
    if (tag <= kFapHighestTag) codec.index[tag] = IndexEntry{field + 1 + fieldCoding, valueLength, fieldCoding, stamp};
    offset += 1 + fieldCoding + valueLength;
  }
  return codec.type == expectedType && length != 0;
}


FapStatus FapAnswer(FapStatus status, FapStatus info) {
  FapSetStatusResponse(status, info);
  return status;
}

bool fap_detail::GetFieldScanning(uint8_t tag, FapFieldValue* field) {
  uint8_t codingSize = 0;
  return tag <= kFapHighestTag && !IndexIsCurrent() && ScanForField(tag, field, &codingSize);
}

bool FapPutStatusField(uint8_t tag, FapStatus status) {
  uint8_t bytes[4];
  uint32_t size = EncodeStatus(status, bytes);
  return FapPutField(tag, size, bytes);
}

bool FapRemoveField(uint8_t tag) {
  FapFieldValue field;
  uint8_t codingSize = 0;
  if (!FindField(tag, &field, &codingSize)) return false;
  uint8_t* start = field.value - codingSize - 1;
  uint32_t fieldSize = 1 + codingSize + field.length;
  uint8_t* end = codec.buffer + ContentOffset() + codec.length;
  std::memmove(start, start + fieldSize, static_cast<size_t>(end - (start + fieldSize)));
  codec.length -= fieldSize;
  WriteLength(codec.buffer + 1, codec.codingSize, codec.length);
  InvalidateIndex();
  return true;
}

bool FapSetStatusResponse(FapStatus status, FapStatus info) {
  if (status == 0 && (info & 0xFF) == 0) {
    // The common answer, Err 0 alone: {2, 0xFF, 3, 0, Err, 1, 0}.
    uint8_t* const buffer = codec.buffer;
    if (buffer == nullptr || codec.capacity <= 7) {
      codec.error = kFapStatusBufferTooSmall;
      return false;
    }
    StartBuiltIndex();
    codec.type = kFapResponseType;
    codec.codingSize = 3;
    codec.length = 3;
    codec.index[FapField::Err] = IndexEntry{buffer + 6, 1, 1, codec.generation};
    buffer[0] = kFapResponseType;
    buffer[1] = 0xFF;
    buffer[2] = 3;
    buffer[3] = 0;
    buffer[4] = FapField::Err;
    buffer[5] = 1;
    buffer[6] = 0;
    return true;
  }
  uint8_t statusBytes[4];
  const uint32_t statusSize = EncodeStatus(status, statusBytes);
  const bool withInfo = status == 0 && (info & 0xFF) != 0;
  const uint32_t infoSize = ((info >> 8) & 0xFF) != 0 ? 2 : 1;
  const uint32_t content = 2 + statusSize + (withInfo ? 2 + infoSize : 0);
  uint8_t* const buffer = codec.buffer;
  if (buffer == nullptr || codec.capacity <= content + 4) {
    codec.error = kFapStatusBufferTooSmall;
    return false;
  }
  // Every request answers with this message: an empty response (as MakeEmpty writes it) with
  // its fields written in place, as FapPutField would append them, and indexed.
  StartBuiltIndex();
  const uint16_t stamp = codec.generation;
  codec.type = kFapResponseType;
  codec.codingSize = 3;
  codec.length = content;
  buffer[0] = kFapResponseType;
  buffer[1] = 0xFF;
  buffer[2] = static_cast<uint8_t>(content);
  buffer[3] = 0;
  uint8_t* at = buffer + 4;
  at[0] = FapField::Err;
  at[1] = static_cast<uint8_t>(statusSize);
  for (uint32_t i = 0; i < statusSize; ++i) at[2 + i] = statusBytes[i];
  codec.index[FapField::Err] = IndexEntry{at + 2, statusSize, 1, stamp};
  if (withInfo) {
    at += 2 + statusSize;
    at[0] = FapField::Info;
    at[1] = static_cast<uint8_t>(infoSize);
    at[2] = static_cast<uint8_t>(info);
    if (infoSize == 2) at[3] = static_cast<uint8_t>(info >> 8);
    codec.index[FapField::Info] = IndexEntry{at + 2, infoSize, 1, stamp};
  }
  return true;
}

bool FapRejectRequest(FapStatus status) { return FapBeginResponse() && FapPutStatusField(FapField::Err, status); }

uint8_t* FapBuffer() { return codec.buffer; }
uint32_t FapCapacity() { return codec.capacity; }
uint8_t FapMessageType() { return codec.type; }
uint32_t FapContentLength() { return codec.length; }
uint8_t FapLengthCodingSize() { return codec.codingSize; }
uint32_t FapMessageSize() { return ContentOffset() + ContentBytes(); }
void FapClearError() { codec.error = 0; }

bool FapFieldAt(uint32_t offset, uint8_t* tag, FapFieldValue* field, uint32_t* next) {
  uint8_t codingSize = 0;
  return ReadFieldAt(offset, tag, field, &codingSize, next);
}

void FapResetCodec() { codec = fap_detail::CodecState{}; }

}  // namespace zep::engine
