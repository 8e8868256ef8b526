#include "engine/files/indexed/attributes.h"

#include <algorithm>
#include <array>

#include "engine/files/indexed/compress.h"
#include "engine/files/open/common_open.h"
#include "engine/files/protocol/fap_message.h"

namespace zep::engine {

namespace {

constexpr uint32_t kMaxSize = 65535;

std::optional<uint32_t> IntegerField(uint8_t tag) {
  FapFieldValue field;
  if (!FapGetField(tag, &field)) return std::nullopt;
  return field.integer;
}

// Splits the key list into keys: a key ends at a segment without the continuation flag (or at
// the end of the list).
std::vector<RequestKey> ParseKeyList(const std::vector<uint8_t>& list) {
  std::vector<RequestKey> keys;
  bool startKey = true;
  for (size_t at = 0; at + kKeyListEntrySize <= list.size(); at += kKeyListEntrySize) {
    if (startKey) keys.emplace_back();
    RequestKey& key = keys.back();
    RequestSegment segment{static_cast<uint32_t>(list[at + 2] | list[at + 3] << 8), list[at]};
    key.segments.push_back(segment);
    key.length += segment.length;
    key.highestEnd = std::max(key.highestEnd, segment.offset + segment.length);
    startKey = !(list[at + 1] & kKeyListContinues);
    if (startKey) key.duplicates = list[at + 1] & kKeyListDuplicates;
  }
  return keys;
}

// True when `later` sorts below `earlier`: segments are compared pairwise while they are
// equal and both keys have further segments.
bool SortsBelow(const RequestKey& earlier, const RequestKey& later) {
  size_t i = 0;
  while (earlier.segments[i].offset == later.segments[i].offset &&
         earlier.segments[i].length == later.segments[i].length && i + 1 < earlier.segments.size() &&
         i + 1 < later.segments.size())
    ++i;
  const RequestSegment& a = earlier.segments[i];
  const RequestSegment& b = later.segments[i];
  return b.offset < a.offset || (b.offset == a.offset && b.length < a.length);
}

FapStatus CheckBlockPair(const std::optional<uint32_t>& minimum, const std::optional<uint32_t>& maximum,
                         const std::optional<uint32_t>& otherMinimum) {
  if (!minimum) return kFapSuccess;
  if (!maximum || *minimum > kMaxSize || *minimum > *maximum || otherMinimum) return kStatusInxBadMinimumBlock;
  return kFapSuccess;
}

}  // namespace

InxOpenRequest ReadInxOpenRequest() {
  InxOpenRequest request;
  request.openFlags = FapGetInteger(FapField::OpnFlg, 0);
  request.minimumRecord = IntegerField(FapField::MinRecLen);
  request.maximumRecord = IntegerField(FapField::MaxRecLen);
  request.minimumBlockChars = IntegerField(FapField::MinBlkLen);
  request.maximumBlockChars = IntegerField(FapField::MaxBlkLen);
  request.minimumBlockRecords = IntegerField(FapField::MinBlkRecs);
  request.maximumBlockRecords = IntegerField(FapField::MaxBlkRecs);
  FapFieldValue keys;
  if (FapGetField(FapField::Keys, &keys)) request.keyList.emplace(keys.value, keys.value + keys.length);
  return request;
}

FapStatus ValidateOpenRequest(const InxOpenRequest& request, InxOpenContext* context) {
  const uint32_t flags = request.openFlags;
  context->openFlags = flags;
  if ((flags & 0x100041) || ((flags & 0x20) && (flags & 0xFC00) && (flags & 0x6000) != 0x6000))
    return kStatusInxBadOpenFlags;

  if (!request.maximumRecord || *request.maximumRecord > kMaxSize) return kStatusInxBadMaximumRecord;
  const uint32_t maximum = *request.maximumRecord;
  const bool variable = context->VariableRecords();
  if (request.minimumRecord && *request.minimumRecord > kMaxSize) return kStatusInxBadMinimumRecord;
  uint32_t minimum = request.minimumRecord ? *request.minimumRecord : (variable ? 0 : maximum);
  if (variable ? minimum >= maximum : minimum != maximum) return kStatusInxBadMinimumRecord;

  const std::vector<uint8_t>* list = request.keyList ? &*request.keyList : nullptr;
  if (list == nullptr || list->size() % kKeyListEntrySize != 0 || list->size() < kKeyListEntrySize ||
      list->size() / kKeyListEntrySize > kMaximumKeySegments)
    return kStatusInxBadKeyList;
  std::vector<RequestKey> keys = ParseKeyList(*list);

  uint32_t highestEnd = 0;
  for (uint32_t k = 0; k < keys.size(); ++k) {
    const RequestKey& key = keys[k];
    if (k >= 2 && SortsBelow(keys[k - 1], key)) return AddStatusDetail(kStatusInxBadKeyList, k);
    for (const RequestSegment& segment : key.segments)
      if (segment.offset >= maximum) return AddStatusDetail(kStatusInxBadKeyList, k);
    if (key.length < 1 || key.length > kMaximumKeyLengthInRequest || key.highestEnd > maximum)
      return AddStatusDetail(kStatusInxBadKeyLength, k);
    highestEnd = std::max(highestEnd, key.highestEnd);
  }
  if (!request.minimumRecord && variable)
    minimum = highestEnd;
  else if (minimum < highestEnd)
    return kStatusInxBadMinimumRecord;

  if (FapStatus s = CheckBlockPair(request.minimumBlockChars, request.maximumBlockChars, request.minimumBlockRecords))
    return s;
  if (FapStatus s = CheckBlockPair(request.minimumBlockRecords, request.maximumBlockRecords, request.minimumBlockChars))
    return s;
  if ((request.maximumBlockChars && *request.maximumBlockChars > kMaxSize) ||
      (request.maximumBlockRecords && *request.maximumBlockRecords > kMaxSize) ||
      (request.maximumBlockChars && request.maximumBlockRecords))
    return kStatusInxBadBlockSize;

  context->minimumRecordLength = minimum;
  context->maximumRecordLength = maximum;
  context->totalNumberOfKeys = static_cast<uint32_t>(keys.size());
  context->totalNumberOfSegments = static_cast<uint32_t>(list->size() / kKeyListEntrySize);
  context->primeKeyLength = keys[0].length;
  context->duplicateKeys = 0;
  context->longestKeyLength = 0;
  for (const RequestKey& key : keys) {
    if (key.duplicates) ++context->duplicateKeys;
    context->longestKeyLength = std::max(context->longestKeyLength, key.length);
  }
  context->keys = std::move(keys);
  return kFapSuccess;
}

FapStatus ChooseBlockSize(const BlockSizeInputs& in, const BlockSizeSettings& settings, BlockSizeChoice* choice) {
  const uint32_t t = in.trailerSize;
  const uint32_t maxRecord = in.maximumRecordSize;
  const uint32_t compressionExtra = in.dataCompression ? CompressedCapacity(maxRecord) - maxRecord : 0;
  const uint32_t entry = (in.duplicateKeys > 0 ? 9 : 5) + in.longestKeyLength;

  uint32_t minimum = 256 + t;
  if (in.storedTable) minimum = std::max(minimum, 292 + t);
  minimum = std::max(minimum, in.keyCompression ? 4 * (entry + 2) + 10 + t : 3 * entry + 10 + t);
  const uint64_t record = uint64_t{maxRecord} + 12 + 4ull * in.duplicateKeys + t + compressionExtra;
  if (record >= 65536) return kStatusInxBadMaximumRecord;
  minimum = std::max(minimum, static_cast<uint32_t>(record));
  if (settings.minimumBlockSize != 0) minimum = std::max(minimum, settings.minimumBlockSize);

  const uint32_t sector = in.sectorSize >= 512 ? in.sectorSize : 512;
  uint32_t unit = settings.blockSize != 0 ? settings.blockSize : sector;

  *choice = {};
  uint64_t size;
  if (in.requestedChars || in.requestedRecords) {
    const bool inRecords = !in.requestedChars;
    const uint32_t requested = inRecords ? *in.requestedRecords : *in.requestedChars;
    if (requested > kMaxSize) return kStatusInxBadBlockSize;
    choice->kitFlags = 0x0001 | (inRecords ? 0x0002 : 0);
    choice->requestedBlockSize = requested;
    size = requested;
    if (inRecords) {
      const uint64_t perRecord = uint64_t{maxRecord} + 4 + 4ull * in.duplicateKeys + compressionExtra;
      if (perRecord >= 65536) return kStatusInxBadBlockSize;
      size = requested * perRecord;
      if (size >= 65536) return kStatusInxBadBlockSize;
      size += 8 + t;
      if (size >= 65536) return kStatusInxBadBlockSize;
    }
    unit = static_cast<uint32_t>(std::max<uint64_t>(size, 1));
  } else {
    size = in.existingBlockSize != 0 ? in.existingBlockSize : unit;
  }

  if (settings.roundToNiceBlockSize) {
    size = std::max<uint64_t>(size, minimum);
    if (size <= kMaxSize - sector) size = (size + sector - 1) / sector * sector;
  } else if (size < minimum) {
    size = (uint64_t{minimum} + unit - 1) / unit * unit;
  }
  const uint64_t limitEntry = in.keyCompression ? 4ull * entry : entry;
  if (size >= 65536 || size + limitEntry >= 65536) return kStatusInxBadBlockSize;
  choice->blockSize = static_cast<uint32_t>(size);
  return kFapSuccess;
}

namespace {

constexpr uint8_t kAsciiToEbcdicLow[128] = {
    0x00, 0x01, 0x02, 0x03, 0x37, 0x2D, 0x2E, 0x2F, 0x16, 0x05, 0x25, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x14, 0x24,
    0x04, 0x15, 0x3D, 0x32, 0x26, 0x18, 0x19, 0x3F, 0x27, 0x1C, 0x1D, 0x1E, 0x1F, 0x40, 0x4F, 0x7F, 0x7B, 0x5B, 0x6C,
    0x50, 0x7D, 0x4D, 0x5D, 0x5C, 0x4E, 0x6B, 0x60, 0x4B, 0x61, 0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8,
    0xF9, 0x7A, 0x5E, 0x4C, 0x7E, 0x6E, 0x6F, 0x7C, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD1, 0xD2,
    0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x4A, 0xE0, 0x5A, 0x5F,
    0x6D, 0x79, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98,
    0x99, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xC0, 0x6A, 0xD0, 0xA1, 0x07,
};

std::array<uint8_t, 512> MakeEbcdicTable() {
  std::array<uint8_t, 512> table{};
  bool used[256] = {};
  for (int c = 0; c < 128; ++c) {
    table[c] = kAsciiToEbcdicLow[c];
    used[kAsciiToEbcdicLow[c]] = true;
  }
  int next = 0;
  for (int c = 128; c < 256; ++c) {
    while (used[next]) ++next;
    table[c] = static_cast<uint8_t>(next++);
  }
  for (int c = 0; c < 256; ++c) table[256 + table[c]] = static_cast<uint8_t>(c);
  return table;
}

}  // namespace

const uint8_t* BuiltInEbcdicTable() {
  static const std::array<uint8_t, 512> table = MakeEbcdicTable();
  return table.data();
}

}  // namespace zep::engine
