#pragma once
// An indexed file driven through the file manager the way the file statement layer drives it:
// OPEN with the key list and file settings, WRITE, REWRITE, DELETE (by key or the record last
// read), START with a relation and a key of reference, READ by key, NEXT and PREVIOUS, CLOSE.
// Each request answers an IndexedResult: the status, the information value, the record read and
// the duplicate sequence value the response carries.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/files/indexed/open.h"
#include "engine/files/protocol/fap_message.h"
#include "tests/support/fap_client.h"
#include "tests/support/open_modes.h"

namespace zep::engine::testing {

using namespace OpenModes;

// While it lives, indexed files take block sizes as given: neither raised to the usual minimum
// nor rounded to the sector size (small blocks make deep trees and small logs).
class ExactBlockSizes {
 public:
  ExactBlockSizes() : saved_(TheIndexedFileSettings()) {
    TheIndexedFileSettings().minimumBlockSize = 0;
    TheIndexedFileSettings().roundToNiceBlockSize = false;
  }
  ~ExactBlockSizes() { TheIndexedFileSettings() = saved_; }
  ExactBlockSizes(const ExactBlockSizes&) = delete;
  ExactBlockSizes& operator=(const ExactBlockSizes&) = delete;

 private:
  IndexedFileSettings saved_;
};

// START relations (request field 24, bits 0x70) and the duplicate-order flags (bits 0x0E).
namespace IxRelation {
inline constexpr uint8_t First = 0x00;
inline constexpr uint8_t Greater = 0x10;
inline constexpr uint8_t Equal = 0x20;
inline constexpr uint8_t GreaterEqual = 0x30;
inline constexpr uint8_t Less = 0x40;
inline constexpr uint8_t LessEqual = 0x60;
inline constexpr uint8_t Last = 0x70;
inline constexpr uint8_t LastDuplicate = 0x02;   // after GT, EQ, GE, LE
inline constexpr uint8_t FirstDuplicate = 0x08;  // after LT, LE
}  // namespace IxRelation

// Read flags (request field 25).
inline constexpr uint8_t kIxReadNoLock = 0x80;
inline constexpr uint8_t kIxReadNoWait = 0x02;
// DELETE and REWRITE flags (fields 28 and 29): do not wait for a record lock.
inline constexpr uint8_t kIxUpdateNoWait = 0x02;

// The records of the shared-file tests: the key "K" and seven digits, then the value, padded
// with '.' to kNumberedRecordSize bytes.
inline constexpr uint32_t kNumberedRecordSize = 32;
inline std::string NumberedKey(uint32_t k) {
  std::string digits = std::to_string(k);
  return "K" + std::string(digits.size() < 7 ? 7 - digits.size() : 0, '0') + digits;
}
inline std::string NumberedRecord(uint32_t k, const std::string& value) {
  std::string record = NumberedKey(k) + value;
  record.resize(kNumberedRecordSize, '.');
  return record;
}

// The value of key `key` in a record: its segments one after another.
inline std::string KeyValueOf(const IndexedKey& key, const std::string& record) {
  std::string value;
  for (const IndexedKeySegment& s : key.segments) value += record.substr(s.offset, s.length);
  return value;
}
inline uint32_t KeyLengthOf(const IndexedKey& key) {
  uint32_t n = 0;
  for (const IndexedKeySegment& s : key.segments) n += s.length;
  return n;
}
// Places a key value (or its leading part) into a record area at the segments' offsets.
inline void PlaceKeyValue(const IndexedKey& key, const std::string& value, std::string* area) {
  size_t taken = 0;
  for (const IndexedKeySegment& s : key.segments) {
    if (taken >= value.size()) break;
    size_t n = std::min<size_t>(s.length, value.size() - taken);
    area->replace(s.offset, n, value.substr(taken, n));
    taken += n;
  }
}

struct IxFileDescription {
  uint32_t minimumRecord = 0;
  uint32_t maximumRecord = 0;
  bool variable = false;
  std::vector<IndexedKey> keys;
  bool dataCompression = true;
  bool keyCompression = true;
  std::optional<uint32_t> blockSize;    // BLOCK-SIZE (field 42)
  std::optional<uint32_t> forceFlags;   // file flags (field 48)
  std::optional<uint32_t> fileVersion;  // DEFAULT-FILE-VERSION-NUMBER (field 53)
};

struct IndexedResult {
  FapStatus status = 0;
  uint32_t info = 0;
  std::string record;                   // READ: the record delivered
  std::optional<uint32_t> duplicate;    // READ: field 57 as a big-endian number
  std::optional<uint32_t> recordCount;  // OPEN: field 58
};

class IndexedConnector {
 public:
  IndexedConnector(FapClient& client, const IxFileDescription& description)
      : client_(client), description_(description) {}

  const IxFileDescription& description() const { return description_; }
  bool IsOpen() const { return handle_ != 0; }

  IndexedResult Open(const std::string& path, uint32_t openFlags) {
    const IxFileDescription& d = description_;
    client_.Request(FapFunc::Open).Int(FapField::Org, FapOrg::Indexed).Text(FapField::File, path);
    client_.OpenFlags(openFlags | (d.variable ? kOpnVariableRecords : 0));
    client_.Int(FapField::MaxRecLen, d.maximumRecord);
    if (d.minimumRecord != 0) client_.Int(FapField::MinRecLen, d.minimumRecord);
    client_.Bytes(FapField::Keys, IndexedKeyList(d.keys));
    client_.Int(FapField::DataComp, d.dataCompression ? 2 : 1).Int(FapField::KeyComp, d.keyCompression ? 2 : 1);
    if (d.blockSize) client_.Int(FapField::BlkSize, *d.blockSize);
    if (d.forceFlags) client_.Int(FapField::ForceFlags, *d.forceFlags);
    if (d.fileVersion) client_.Int(FapField::FileVersion, *d.fileVersion);
    IndexedResult result = Answer(nullptr, 0);
    handle_ = result.status == 0 ? client_.Handle() : 0;
    result.recordCount = client_.Integer(FapField::RecCount);
    return result;
  }
  FapStatus Close() {
    FapStatus status = client_.Close(handle_, FapOrg::Indexed);
    handle_ = 0;
    return status;
  }

  IndexedResult Write(const std::string& record, bool inSequence = false) {
    return Update(inSequence ? FapFunc::WriteNext : FapFunc::WriteRandom, 0, record);
  }
  IndexedResult Rewrite(const std::string& record, bool lastRead = false, uint8_t flags = 0) {
    return Update(lastRead ? FapFunc::RewriteLast : FapFunc::RewriteRandom, flags, record);
  }
  // DELETE by key takes the prime key from `record`; of the record last read, `record` is unused.
  IndexedResult Delete(const std::string& record, bool lastRead = false, uint8_t flags = 0) {
    return Update(lastRead ? FapFunc::DeleteLast : FapFunc::DeleteRandom, flags, record);
  }

  // WRITE, REWRITE and DELETE (by key) of the record in the first `length` bytes of `area`, the
  // caller's record area kept from operation to operation as a program keeps its own (at least
  // the largest record long): the same requests as Write, Rewrite and Delete. Give the status.
  FapStatus WriteFrom(std::string* area, uint32_t length) { return UpdateFrom(FapFunc::WriteRandom, area, length); }
  FapStatus RewriteFrom(std::string* area, uint32_t length) { return UpdateFrom(FapFunc::RewriteRandom, area, length); }
  FapStatus DeleteFrom(std::string* area, uint32_t length) { return UpdateFrom(FapFunc::DeleteRandom, area, length); }

  // READ by key `keyNumber` whose value (the whole key) is `key`.
  IndexedResult ReadByKey(uint32_t keyNumber, const std::string& key, std::optional<uint32_t> duplicate = {},
                          uint8_t readFlags = kIxReadNoLock) {
    std::string area(description_.maximumRecord, ' ');
    PlaceKeyValue(description_.keys[keyNumber], key, &area);
    Begin(FapFunc::ReadRandom).Int(FapField::RecLen, description_.maximumRecord).Int(FapField::RdFlg, readFlags);
    client_.Bytes(FapField::KeyRef, KeyReference(keyNumber, static_cast<uint32_t>(key.size())));
    if (duplicate) client_.Bytes(FapField::DupPos, BigEndian(*duplicate));
    return Answer(&area, description_.maximumRecord);
  }
  // READ by key `keyNumber` (the whole key) into `area`, the caller's record area kept from read
  // to read as a program keeps its own, the key of reference made once for the key: the same
  // request as ReadByKey. Gives the status.
  FapStatus ReadByKeyInto(uint32_t keyNumber, const std::string& key, std::string* area,
                          uint8_t readFlags = kIxReadNoLock) {
    const uint32_t capacity = description_.maximumRecord;
    area->assign(capacity, ' ');
    PlaceKeyValue(description_.keys[keyNumber], key, area);
    Begin(FapFunc::ReadRandom).Int(FapField::RecLen, capacity).Int(FapField::RdFlg, readFlags);
    client_.Bytes(FapField::KeyRef, KeptReference(keyNumber, key.size()));
    return SendInto(area, capacity);
  }
  IndexedResult ReadNext(uint8_t readFlags = kIxReadNoLock) { return ReadOn(FapFunc::ReadNext, readFlags); }
  IndexedResult ReadPrevious(uint8_t readFlags = kIxReadNoLock) { return ReadOn(FapFunc::ReadPrevious, readFlags); }
  // READ NEXT into `area`, the caller's record area kept from read to read as a program keeps
  // its own. Gives the status.
  FapStatus ReadNextInto(std::string* area, uint8_t readFlags = kIxReadNoLock) {
    const uint32_t capacity = description_.maximumRecord;
    area->resize(capacity);
    Begin(FapFunc::ReadNext).Int(FapField::RecLen, capacity).Int(FapField::RdFlg, readFlags);
    return SendInto(area, capacity);
  }

  // START on key `keyNumber` with `key` as its leading `key.size()` bytes (for the first and
  // last record relations only the length counts).
  IndexedResult Start(uint32_t keyNumber, uint8_t relation, const std::string& key,
                      std::optional<uint32_t> duplicate = {}) {
    std::string area(description_.maximumRecord, ' ');
    PlaceKeyValue(description_.keys[keyNumber], key, &area);
    Begin(FapFunc::PositionRandom).Int(FapField::PosFlg, relation);
    client_.Bytes(FapField::KeyRef, KeyReference(keyNumber, static_cast<uint32_t>(key.size())));
    if (duplicate) client_.Bytes(FapField::DupPos, BigEndian(*duplicate));
    return Answer(&area, 0);
  }

  // START as Start (without a duplicate value), from `area`, the caller's record area kept from
  // request to request, with the key of reference made once for the key and length. Gives the
  // status.
  FapStatus StartFrom(uint32_t keyNumber, uint8_t relation, const std::string& key, std::string* area) {
    area->assign(description_.maximumRecord, ' ');
    PlaceKeyValue(description_.keys[keyNumber], key, area);
    Begin(FapFunc::PositionRandom).Int(FapField::PosFlg, relation);
    client_.Bytes(FapField::KeyRef, KeptReference(keyNumber, key.size()));
    return client_.Send(reinterpret_cast<uint8_t*>(area->data()));
  }

  FapStatus Unlock() { return Begin(FapFunc::Unlock).Send(); }

  // Key of reference (field 32) of the leading `usedLength` bytes of key `keyNumber`.
  std::vector<uint8_t> KeyReference(uint32_t keyNumber, uint32_t usedLength) const {
    std::vector<IndexedKeySegment> used;
    for (const IndexedKeySegment& s : description_.keys[keyNumber].segments) {
      if (usedLength == 0) break;
      uint8_t n = static_cast<uint8_t>(std::min<uint32_t>(s.length, usedLength));
      used.push_back({s.offset, n});
      usedLength -= n;
    }
    return IndexedKeyReference(static_cast<uint8_t>(keyNumber), used);
  }

 private:
  static std::vector<uint8_t> BigEndian(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
  }
  FapClient& Begin(uint8_t func) { return client_.Request(func).HandleField(handle_); }
  // The key of reference of the leading `length` bytes of key `keyNumber`, made again only for
  // another key or length.
  const std::vector<uint8_t>& KeptReference(uint32_t keyNumber, size_t length) {
    if (keptReferenceKey_ != keyNumber || keptReferenceLength_ != length) {
      keptReference_ = KeyReference(keyNumber, static_cast<uint32_t>(length));
      keptReferenceKey_ = keyNumber;
      keptReferenceLength_ = length;
    }
    return keptReference_;
  }
  // Sends the READ built so far with `area` (`capacity` bytes) as the record area, which a
  // successful read leaves sized to the record delivered.
  FapStatus SendInto(std::string* area, uint32_t capacity) {
    const FapStatus status = client_.Send(reinterpret_cast<uint8_t*>(area->data()));
    if (status == 0) area->resize(std::min(client_.Integer(FapField::RecLen).value_or(0), capacity));
    return status;
  }

  IndexedResult Update(uint8_t func, uint8_t flags, const std::string& record) {
    Begin(func).Int(FapField::RecLen, static_cast<uint32_t>(record.size()));
    if (flags != 0)
      client_.Int(func == FapFunc::DeleteRandom || func == FapFunc::DeleteLast ? FapField::UpdFlg : FapField::RwrFlg,
                  flags);
    std::string area = record;
    area.resize(std::max<size_t>(record.size(), description_.maximumRecord), ' ');
    return Answer(&area, 0);
  }
  FapStatus UpdateFrom(uint8_t func, std::string* area, uint32_t length) {
    if (area->size() < description_.maximumRecord) area->resize(description_.maximumRecord, ' ');
    Begin(func).Int(FapField::RecLen, length);
    return client_.Send(reinterpret_cast<uint8_t*>(area->data()));
  }
  IndexedResult ReadOn(uint8_t func, uint8_t readFlags) {
    std::string area(description_.maximumRecord, '#');
    Begin(func).Int(FapField::RecLen, description_.maximumRecord).Int(FapField::RdFlg, readFlags);
    return Answer(&area, description_.maximumRecord);
  }
  // Sends the request built so far with `area` as the record area; a READ (capacity above 0)
  // takes the record length of the response and the area as the record read.
  IndexedResult Answer(std::string* area, uint32_t capacity) {
    IndexedResult result;
    result.status = client_.Send(area ? reinterpret_cast<uint8_t*>(area->data()) : nullptr);
    result.info = client_.Integer(FapField::Info).value_or(0);
    if (capacity > 0 && result.status == 0) {
      // The area is the caller's own: it becomes the record delivered, without a copy.
      area->resize(std::min(client_.Integer(FapField::RecLen).value_or(0), capacity));
      result.record = std::move(*area);
    }
    FapFieldValue dup;  // the response is parsed by Integer() above
    if (result.status == 0 && FapGetField(FapField::DupPos, &dup) && dup.length == 4)
      result.duplicate =
          uint32_t{dup.value[0]} << 24 | uint32_t{dup.value[1]} << 16 | uint32_t{dup.value[2]} << 8 | dup.value[3];
    return result;
  }

  FapClient& client_;
  IxFileDescription description_;
  uint32_t handle_ = 0;
  std::vector<uint8_t> keptReference_;  // KeptReference's key of reference, for the key and length below
  uint32_t keptReferenceKey_ = ~0u;
  size_t keptReferenceLength_ = 0;
};

}  // namespace zep::engine::testing
