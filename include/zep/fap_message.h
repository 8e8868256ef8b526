#pragma once
// File access protocol messages (FapMessage) and their codec.
//
// Every file request travels as one message, a wire format shared byte for byte with the
// access-method libraries (little-endian throughout):
//
//   byte 0          message type: 1 request, 2 response
//   bytes 1..       content length L in the length coding below (1, 3 or 7 bytes)
//   then L bytes    fields, one after another, in any order: tag byte, value length in the
//                   length coding, value bytes
//
// Length coding: L < 255 is one byte; 255 <= L <= 65534 is 0xFF and a 16-bit L; larger is
// 0xFF 0xFF 0xFF and a 32-bit L. Messages the engine begins always use the 3-byte coding.
//
// The codec works on one current message at a time, held in one process-wide state record
// (runtime thread only, no lock). Parsing indexes the fields by tag so that lookups are
// direct; any edit of the message makes later lookups scan the message instead.
//
// Part of the engine's public API: the access methods build and read the same messages with
// this codec (its sources, engine/files/protocol/fap_message.cpp and fap_status.cpp, are
// compiled into each of them). The engine's trace of a message is in
// engine/files/protocol/fap_message.h.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "include/zep/fap_status.h"

namespace zep::engine {

inline constexpr uint8_t kFapRequestType = 1;
inline constexpr uint8_t kFapResponseType = 2;

inline constexpr uint8_t kFapHighestTag = 64;         // tags above are skipped when parsing
inline constexpr uint32_t kFapMaxFieldValue = 65534;  // the longest value the engine writes
inline constexpr uint32_t kFapProtocolVersion = 9;    // the engine's own protocol version

// Request codes (field Func); the comments are the trace words.
namespace FapFunc {
inline constexpr uint8_t Open = 1;            // Open
inline constexpr uint8_t Inquire = 2;         // Inq?  (reserved)
inline constexpr uint8_t Close = 3;           // Clos
inline constexpr uint8_t CloseReel = 4;       // ClRl
inline constexpr uint8_t DeleteRandom = 5;    // DelR
inline constexpr uint8_t DeleteLast = 6;      // DelL
inline constexpr uint8_t PositionRandom = 7;  // PosR
inline constexpr uint8_t PositionB = 8;       // PosB  (reserved)
inline constexpr uint8_t ReadRandom = 9;      // RdRn
inline constexpr uint8_t ReadNext = 10;       // RdNx
inline constexpr uint8_t RewriteRandom = 11;  // RwrR
inline constexpr uint8_t RewriteLast = 12;    // RwrL
inline constexpr uint8_t Unlock = 13;         // Unlk
inline constexpr uint8_t WriteRandom = 14;    // WrRn
inline constexpr uint8_t WriteNext = 15;      // WrNx
inline constexpr uint8_t Establish = 16;      // Estb
inline constexpr uint8_t Release = 17;        // RSes
inline constexpr uint8_t ReadPrevious = 18;   // RdPr
inline constexpr uint8_t Count = 19;          // codes 0..18 are defined
}  // namespace FapFunc

// The four-character trace word of a request code, or null outside 1..18.
const char* FapRequestName(uint32_t code);

// Field tags.
namespace FapField {
inline constexpr uint8_t Func = 0;
inline constexpr uint8_t Err = 1;
inline constexpr uint8_t Info = 2;
inline constexpr uint8_t Org = 3;
inline constexpr uint8_t Handle = 5;
inline constexpr uint8_t File = 6;
inline constexpr uint8_t CompFile = 7;
inline constexpr uint8_t StdStream = 8;
inline constexpr uint8_t MinRecLen = 9;
inline constexpr uint8_t MaxRecLen = 10;
inline constexpr uint8_t MinBlkLen = 11;
inline constexpr uint8_t MaxBlkLen = 12;
inline constexpr uint8_t MinBlkRecs = 13;
inline constexpr uint8_t MaxBlkRecs = 14;
inline constexpr uint8_t ReserveAreas = 15;
inline constexpr uint8_t FileType = 16;
inline constexpr uint8_t DescriptionWord = 17;  // 16-bit value of the file description
inline constexpr uint8_t Keys = 18;
inline constexpr uint8_t CollSeq = 19;
inline constexpr uint8_t CodeSet = 20;
inline constexpr uint8_t ClsFlg = 21;
inline constexpr uint8_t OpnFlg = 22;
inline constexpr uint8_t OpnInfo = 23;
inline constexpr uint8_t PosFlg = 24;
inline constexpr uint8_t RdFlg = 25;
inline constexpr uint8_t WrFlg = 26;
inline constexpr uint8_t AdvFlg = 27;
inline constexpr uint8_t UpdFlg = 28;
inline constexpr uint8_t RwrFlg = 29;
inline constexpr uint8_t RecLen = 30;
inline constexpr uint8_t RecNum = 31;
inline constexpr uint8_t KeyRef = 32;  // Key#
inline constexpr uint8_t FapVersion = 34;
inline constexpr uint8_t SesOption = 35;
inline constexpr uint8_t DescriptionByte = 40;  // one byte of the file description
inline constexpr uint8_t BlkBufs = 41;
inline constexpr uint8_t BlkSize = 42;
inline constexpr uint8_t DefType = 43;
inline constexpr uint8_t TabStops = 44;
inline constexpr uint8_t AllocIncr = 45;
inline constexpr uint8_t DataComp = 46;
inline constexpr uint8_t KeyComp = 47;
inline constexpr uint8_t ForceFlags = 48;
inline constexpr uint8_t Columns = 49;
inline constexpr uint8_t Lines = 50;
inline constexpr uint8_t WrapColumn = 51;
inline constexpr uint8_t PrintFlags = 52;
inline constexpr uint8_t FileVersion = 53;
inline constexpr uint8_t AmList = 54;
inline constexpr uint8_t LockTimeout = 55;
inline constexpr uint8_t DupFlag = 56;
inline constexpr uint8_t DupPos = 57;
inline constexpr uint8_t RecCount = 58;
inline constexpr uint8_t StartPattern = 64;
}  // namespace FapField

// Organisation codes (field Org).
namespace FapOrg {
inline constexpr uint8_t Sequential = 2;
inline constexpr uint8_t Relative = 4;
inline constexpr uint8_t Indexed = 6;
inline constexpr uint8_t ProgramFile = 8;
}  // namespace FapOrg

// ---- Flag bits of the request fields (each declared here once) ----

// OpnFlg: the OPEN's options, rights and mode.
inline constexpr uint32_t kOpnOptionInfo = 0x000001;  // the statement's option 0x01 (a sequential OPEN answers Info 7)
inline constexpr uint32_t kOpnExtend = 0x000020;
inline constexpr uint32_t kOpnWithLock = 0x000080;
inline constexpr uint32_t kOpnMustExist = 0x000100;
inline constexpr uint32_t kOpnCreate = 0x000200;
inline constexpr uint32_t kOpnDelete = 0x000400;
inline constexpr uint32_t kOpnRead = 0x000800;
inline constexpr uint32_t kOpnRewrite = 0x001000;
inline constexpr uint32_t kOpnWrite = 0x002000;
inline constexpr uint32_t kOpnSequential = 0x004000;
inline constexpr uint32_t kOpnRandom = 0x008000;
inline constexpr uint32_t kOpnOutput = 0x010000;
inline constexpr uint32_t kOpnCompleteName = 0x020000;
inline constexpr uint32_t kOpnAssignedKind0 = 0x080000;
inline constexpr uint32_t kOpnLineKind = 0x100000;
inline constexpr uint32_t kOpnVariableRecords = 0x400000;
inline constexpr uint32_t kOpnPermissions = 0x003C00;
inline constexpr uint32_t kOpnUpdatePermissions = 0x003400;

// ClsFlg: CLOSE and CLOSE REEL. 0x01 answers Info 7 (statement option 0x01); 0x02 passes the
// statement's option 0x02 on; 0x04 keeps a print file that existed open (and marks WITH LOCK);
// 0x20 deletes the file when its last connector closes (a file opened under a complete name at
// the release of its session, an OPEN undone after Info 5).
inline constexpr uint32_t kClsFlgInfo = 0x01;
inline constexpr uint32_t kClsFlgOption2 = 0x02;
inline constexpr uint32_t kClsFlgKeepOpen = 0x04;
inline constexpr uint32_t kClsFlgDelete = 0x20;

// ForceFlags of an indexed OPEN (the FORCE-* and ENABLE-ATOMIC-IO settings). The open file keeps
// its own force byte with other bit values (kForce* of the indexed connector).
inline constexpr uint32_t kForceFlagsData = 0x08;
inline constexpr uint32_t kForceFlagsIndex = 0x10;
inline constexpr uint32_t kForceFlagsDisk = 0x20;
inline constexpr uint32_t kForceFlagsClosed = 0x40;
inline constexpr uint32_t kForceFlagsAtomicIo = 0x4000;

// A field as found in the current message.
struct FapFieldValue {
  uint32_t length = 0;
  uint8_t* value = nullptr;  // inside the message buffer
  uint32_t integer = 0;      // the value read as an unsigned little-endian integer
};

// Reads an integer value: length 0 is 0, 1 to 4 bytes little-endian, longer reads 4 bytes.
uint32_t FapReadInteger(const uint8_t* value, uint32_t length);
// Reads a status value: byte 0 status, byte 1 detail, bytes 2-3 system error; missing are 0.
FapStatus FapReadStatus(const uint8_t* value, uint32_t length);

// Decodes one length coding from at most `available` bytes at `position`. False when the
// coding does not fit in them; else the value and the coding's size (1, 3 or 7).
bool FapGetLength(const uint8_t* position, size_t available, uint32_t* value, uint8_t* codingSize);

// ---- The codec's state, for the inline lookups and appends below ----
namespace fap_detail {

// The first field of a tag in the current message. Its integer is read at lookup, so that a
// value written after its header was added (FapReserveField) is seen.
struct IndexEntry {
  uint8_t* value;
  uint32_t length;
  uint8_t codingSize;
  uint16_t stamp;
};

struct CodecState {
  uint8_t* buffer = nullptr;
  uint32_t capacity = 0;
  uint8_t type = 0;
  uint32_t length = 0;     // content length L
  uint8_t codingSize = 1;  // size of L's coding: 1, 3 or 7
  FapStatus error = 0;
  std::array<IndexEntry, kFapHighestTag + 1> index{};
  uint16_t generation = 0;
  uint16_t indexGeneration = 0;
  // The index was started empty by building the message (first field of a tag wins, as a
  // scan finds it), not by a parse (which keeps the last): only then do appends join it.
  bool indexBuilt = false;
  // A built message got a second field of a tag: its index (first field) differs from what a
  // parse (last field) would give.
  bool repeatedTag = false;
  // The index is current and was started by building: appended fields join it.
  bool joinIndex = false;
  // The largest L up to which a short field is appended without the general road (the 3-byte
  // coding holds it and the message fits the capacity): min(65534, capacity - 4).
  uint32_t shortLimit = 0;
};

extern CodecState codec;

inline bool IndexIsCurrent() { return codec.indexGeneration == codec.generation; }

constexpr uint32_t ReadInteger(const uint8_t* value, uint32_t length) {
  switch (length) {
    case 0:
      return 0;
    case 1:
      return value[0];
    case 2:
      return value[0] | static_cast<uint32_t>(value[1]) << 8;
    case 3:
      return value[0] | static_cast<uint32_t>(value[1]) << 8 | static_cast<uint32_t>(value[2]) << 16;
    default:
      return value[0] | static_cast<uint32_t>(value[1]) << 8 | static_cast<uint32_t>(value[2]) << 16 |
             static_cast<uint32_t>(value[3]) << 24;
  }
}

// Whether the index answers lookups of the tag (it describes the message and the tag is one
// it holds); *entry is then the tag's entry, or null when the message has no such field.
inline bool IndexAnswers(uint8_t tag, const IndexEntry** entry) {
  if (tag > kFapHighestTag || !IndexIsCurrent()) return false;
  const IndexEntry& found = codec.index[tag];
  *entry = found.stamp == codec.generation ? &found : nullptr;
  return true;
}

// The field an index entry describes.
inline void FieldOfEntry(const IndexEntry& entry, FapFieldValue* field) {
  field->length = entry.length;
  field->value = entry.value;
  field->integer = ReadInteger(entry.value, entry.length);
}

// The lookup the index does not answer: none above tag 64, else the first field by a scan.
bool GetFieldScanning(uint8_t tag, FapFieldValue* field);
void InvalidateIndex();
// The general road of an append (long values, widening, errors).
uint8_t* AddFieldHeaderWidening(uint8_t tag, uint32_t valueLength);

// Joins a field appended at `value` to the index: a message being built keeps the first field
// of a tag (as a scan finds it); a parsed message's index stops describing it.
inline void IndexAppendedField(uint8_t tag, uint8_t* value, uint32_t valueLength, uint8_t fieldCoding) {
  if (!codec.joinIndex) {
    InvalidateIndex();
  } else if (tag <= kFapHighestTag) {
    IndexEntry& entry = codec.index[tag];
    if (entry.stamp != codec.generation) {
      entry = IndexEntry{value, valueLength, fieldCoding, codec.generation};
    } else {
      codec.repeatedTag = true;
    }
  }
}

// Appends the header of a field and gives the place of its value, or null. The common field of
// a message the engine builds (a short value after which L still fits the 3-byte coding) is
// written here; others take the general road.
inline uint8_t* AddFieldHeader(uint8_t tag, uint32_t valueLength) {
  if (valueLength < 255 && codec.codingSize == 3) {
    const uint32_t newLength = codec.length + 2 + valueLength;
    if (newLength <= codec.shortLimit) {
      uint8_t* const buffer = codec.buffer;
      uint8_t* at = buffer + 4 + codec.length;
      codec.length = newLength;
      // The codec's own fields first: a store into the message may alias them.
      IndexAppendedField(tag, at + 2, valueLength, 1);
      at[0] = tag;
      at[1] = static_cast<uint8_t>(valueLength);
      buffer[1] = 0xFF;
      buffer[2] = static_cast<uint8_t>(newLength);
      buffer[3] = static_cast<uint8_t>(newLength >> 8);
      return at + 2;
    }
  }
  return AddFieldHeaderWidening(tag, valueLength);
}

}  // namespace fap_detail

// ---- The current message ----

// Makes the buffer the current message: an empty request with the 3-byte length coding.
// A capacity below 6 sets error 2448 and changes nothing.
bool FapBeginRequest(uint8_t* buffer, uint32_t capacity);
// Rewrites the current buffer as an empty response (capacity above 6, else error 2448).
bool FapBeginResponse();
// Makes the buffer current and indexes its fields. True only when the type equals the
// expected type, L is not 0, the message lies within the capacity and the fields fill L
// exactly. Clears the codec error.
bool FapParseMessage(uint8_t* buffer, uint8_t expectedType, uint32_t capacity);

// True when the current message is the one in `buffer` (same capacity), of `type`, as this
// codec built or parsed it: reading it needs no new parse.
inline bool FapDescribesMessage(const uint8_t* buffer, uint32_t capacity, uint8_t type) {
  const fap_detail::CodecState& codec = fap_detail::codec;
  return buffer != nullptr && codec.buffer == buffer && codec.capacity == capacity && codec.type == type &&
         codec.length != 0 && fap_detail::IndexIsCurrent();
}

// FapParseMessage, except that a message this codec built in the buffer (same capacity, still
// of its built length, no tag twice) is taken as it stands, its index kept: lookups then find
// what they would find after the parse.
inline bool FapTakeMessage(uint8_t* buffer, uint8_t expectedType, uint32_t capacity) {
  fap_detail::CodecState& codec = fap_detail::codec;
  if (FapDescribesMessage(buffer, capacity, expectedType) && codec.joinIndex && !codec.repeatedTag &&
      codec.codingSize == 3 && buffer[0] == expectedType && buffer[1] == 0xFF &&
      buffer[2] == static_cast<uint8_t>(codec.length) && buffer[3] == static_cast<uint8_t>(codec.length >> 8)) {
    codec.error = 0;
    return true;
  }
  return FapParseMessage(buffer, expectedType, capacity);
}

// The lookups answer from the index when it describes the message, else by a scan.
inline bool FapGetField(uint8_t tag, FapFieldValue* field) {
  const fap_detail::IndexEntry* entry = nullptr;
  if (!fap_detail::IndexAnswers(tag, &entry)) return fap_detail::GetFieldScanning(tag, field);
  if (entry == nullptr) return false;
  fap_detail::FieldOfEntry(*entry, field);
  return true;
}

// The integer value of a field into *value; false when the field is not there.
inline bool FapGetIntegerField(uint8_t tag, uint32_t* value) {
  const fap_detail::IndexEntry* entry = nullptr;
  if (!fap_detail::IndexAnswers(tag, &entry)) {
    FapFieldValue field;
    if (!fap_detail::GetFieldScanning(tag, &field)) return false;
    *value = field.integer;
    return true;
  }
  if (entry == nullptr) return false;
  *value = fap_detail::ReadInteger(entry->value, entry->length);
  return true;
}

inline bool FapGetStatusField(uint8_t tag, FapStatus* status) {
  uint32_t value = 0;
  if (!FapGetIntegerField(tag, &value)) return false;
  *status = value;
  return true;
}

// Convenience: the integer value of a field, or `absent` when it is not there.
inline uint32_t FapGetInteger(uint8_t tag, uint32_t absent) {
  uint32_t value = 0;
  return FapGetIntegerField(tag, &value) ? value : absent;
}

inline bool FapHasField(uint8_t tag) {
  const fap_detail::IndexEntry* entry = nullptr;
  FapFieldValue field;
  return fap_detail::IndexAnswers(tag, &entry) ? entry != nullptr : fap_detail::GetFieldScanning(tag, &field);
}

inline bool FapPutIntField(uint8_t tag, uint32_t value) {
  const uint32_t width = value < 255 ? 1 : value < 65535 ? 2 : 4;
  uint8_t* at = fap_detail::AddFieldHeader(tag, width);
  if (at == nullptr) return false;
  at[0] = static_cast<uint8_t>(value);
  if (width == 1) return true;
  at[1] = static_cast<uint8_t>(value >> 8);
  if (width == 2) return true;
  at[2] = static_cast<uint8_t>(value >> 16);
  at[3] = static_cast<uint8_t>(value >> 24);
  return true;
}

inline bool FapPutField(uint8_t tag, uint32_t length, const void* bytes) {
  uint8_t* at = fap_detail::AddFieldHeader(tag, length);
  if (at == nullptr) return false;
  if (length != 0) std::memmove(at, bytes, length);
  return true;
}

// Appends a field of `length` bytes and gives the place where the caller writes its value.
inline uint8_t* FapReserveField(uint8_t tag, uint32_t length) { return fap_detail::AddFieldHeader(tag, length); }
bool FapPutStatusField(uint8_t tag, FapStatus status);
bool FapRemoveField(uint8_t tag);
// Replaces the current message by a response with Err = status and, when status is 0 and
// info's low byte is not 0, Info = info (1 byte, or 2 when its second byte is not 0).
bool FapSetStatusResponse(FapStatus status, FapStatus info);
// The answer of a local method routine: the current message becomes the response above, and
// the status is returned for the routine to pass on.
FapStatus FapAnswer(FapStatus status, FapStatus info = 0);
// Empties the current message into a response carrying Err = status.
bool FapRejectRequest(FapStatus status);

// ---- Queries of the codec state ----
uint8_t* FapBuffer();
uint32_t FapCapacity();
uint8_t FapMessageType();
uint32_t FapContentLength();
uint8_t FapLengthCodingSize();
// 1 + the coding size + L: the bytes the current message occupies.
uint32_t FapMessageSize();
// The last codec error: 0 or 2448.
inline FapStatus FapLastError() { return fap_detail::codec.error; }
void FapClearError();

// Calls `visit` for every field of the current message in message order (tags above 64
// included); stops early when it returns false. Lengths are trusted only within L.
template <class Visitor>
void FapForEachField(Visitor&& visit);

// Implementation detail of FapForEachField.
bool FapFieldAt(uint32_t offset, uint8_t* tag, FapFieldValue* field, uint32_t* next);

template <class Visitor>
void FapForEachField(Visitor&& visit) {
  uint32_t offset = 0;
  uint8_t tag = 0;
  FapFieldValue field;
  uint32_t next = 0;
  while (FapFieldAt(offset, &tag, &field, &next)) {
    if (!visit(tag, field)) return;
    offset = next;
  }
}

// Forgets the current message and clears the field index (tests, a new run in-process).
void FapResetCodec();

}  // namespace zep::engine
