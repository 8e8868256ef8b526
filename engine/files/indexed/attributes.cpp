/*
 * Turns the attribute fields of an indexed file open request into checked record, key and block
 * values, and works out the block size. Reading and checking are separate steps: the request keeps
 * absent fields distinct from zeros, and validation uses that difference to pick defaults before
 * it fills the open context. The block size choice takes its own inputs and settings, and reads
 * neither the message nor the context. Refusals come back as statuses, some carrying the index of
 * the offending key.
 */
#include "engine/files/indexed/attributes.h"

#include <algorithm>
#include <array>

#include "engine/files/indexed/store/compress.h"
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
  // Bytes 2 and 3 of an entry form a 16-bit number, low byte first: 4 and 1 give 260. Since
  // startKey begins true and each new key gets its segment at once, no key is ever without
  // segments; SortsBelow relies on this.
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
    // The duplicates flag counts only on the segment that ends the key; on continued segments it
    // is ignored.
    if (startKey) key.duplicates = list[at + 1] & kKeyListDuplicates;
  }
  return keys;
}

// True when `later` sorts below `earlier`: segments are compared pairwise while they are
// equal and both keys have further segments.
bool SortsBelow(const RequestKey& earlier, const RequestKey& later) {
  // The walk stops at the last segment both keys have, so a key that merely extends the other does
  // not sort below it. Segments (0,5),(10,4) followed by (0,5),(8,4) give true, because 8 < 10.
  size_t i = 0;
  while (earlier.segments[i].offset == later.segments[i].offset &&
         earlier.segments[i].length == later.segments[i].length && i + 1 < earlier.segments.size() &&
         i + 1 < later.segments.size())
    ++i;
  const RequestSegment& a = earlier.segments[i];
  const RequestSegment& b = later.segments[i];
  return b.offset < a.offset || (b.offset == a.offset && b.length < a.length);
}

// A minimum needs its own maximum and excludes a minimum in the other unit. A maximum alone passes
// here; the caller checks its range afterwards.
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
  // With 0x20 set, any bit of 0xFC00 requires both bits of 0x6000: 0x6020 passes, 0x2020 is
  // refused.
  if ((flags & 0x100041) || ((flags & 0x20) && (flags & 0xFC00) && (flags & 0x6000) != 0x6000))
    return kStatusInxBadOpenFlags;

  if (!request.maximumRecord || *request.maximumRecord > kMaxSize) return kStatusInxBadMaximumRecord;
  const uint32_t maximum = *request.maximumRecord;
  const bool variable = context->VariableRecords();
  if (request.minimumRecord && *request.minimumRecord > kMaxSize) return kStatusInxBadMinimumRecord;
  uint32_t minimum = request.minimumRecord ? *request.minimumRecord : (variable ? 0 : maximum);
  // Variable records need a minimum strictly below the maximum, fixed ones need both equal. The 0
  // assumed for an absent variable minimum is provisional and is replaced once the keys are known.
  if (variable ? minimum >= maximum : minimum != maximum) return kStatusInxBadMinimumRecord;

  const std::vector<uint8_t>* list = request.keyList ? &*request.keyList : nullptr;
  if (list == nullptr || list->size() % kKeyListEntrySize != 0 || list->size() < kKeyListEntrySize ||
      list->size() / kKeyListEntrySize > kMaximumKeySegments)
    return kStatusInxBadKeyList;
  std::vector<RequestKey> keys = ParseKeyList(*list);

  uint32_t highestEnd = 0;
  for (uint32_t k = 0; k < keys.size(); ++k) {
    const RequestKey& key = keys[k];
    // Ordering starts with the second and third keys, since key 0 is the prime key and may lie
    // anywhere. Identical neighbours pass.
    if (k >= 2 && SortsBelow(keys[k - 1], key)) return AddStatusDetail(kStatusInxBadKeyList, k);
    for (const RequestSegment& segment : key.segments)
      if (segment.offset >= maximum) return AddStatusDetail(kStatusInxBadKeyList, k);
    if (key.length < 1 || key.length > kMaximumKeyLengthInRequest || key.highestEnd > maximum)
      return AddStatusDetail(kStatusInxBadKeyLength, k);
    highestEnd = std::max(highestEnd, key.highestEnd);
  }
  // Even the shortest record must contain every key: keys ending at 10 and 24 make the default
  // minimum 24, and an explicit 20 is refused.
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

  // Apart from openFlags, the context is filled only after every check has passed.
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
  // An entry costs 5 bytes plus the longest key, or 9 if any key allows duplicates: a 20-byte key
  // gives 25 or 29.
  const uint32_t entry = (in.duplicateKeys > 0 ? 9 : 5) + in.longestKeyLength;

  uint32_t minimum = 256 + t;
  if (in.storedTable) minimum = std::max(minimum, 292 + t);
  // A block must hold three entries, or four slightly larger ones with key compression. Entry 105
  // needs 325 + t or 438 + t.
  minimum = std::max(minimum, in.keyCompression ? 4 * (entry + 2) + 10 + t : 3 * entry + 10 + t);
  // Summed in 64 bits so that an oversized record is refused before the narrowing below.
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
      // Ten 100-byte records without duplicates or compression take 10 * 104 + 8 + t = 1048 + t.
      const uint64_t perRecord = uint64_t{maxRecord} + 4 + 4ull * in.duplicateKeys + compressionExtra;
      if (perRecord >= 65536) return kStatusInxBadBlockSize;
      size = requested * perRecord;
      if (size >= 65536) return kStatusInxBadBlockSize;
      size += 8 + t;
      if (size >= 65536) return kStatusInxBadBlockSize;
    }
    // The requested size becomes its own rounding unit, so 200 against a minimum of 300 grows to
    // 400. At least 1 keeps the division below valid for a request of 0.
    unit = static_cast<uint32_t>(std::max<uint64_t>(size, 1));
  } else {
    size = in.existingBlockSize != 0 ? in.existingBlockSize : unit;
  }

  if (settings.roundToNiceBlockSize) {
    size = std::max<uint64_t>(size, minimum);
    // 1048 with 512-byte sectors becomes 1536. Sizes within one sector of the limit stay
    // unrounded, so rounding cannot push them past it.
    if (size <= kMaxSize - sector) size = (size + sector - 1) / sector * sector;
  } else if (size < minimum) {
    size = (uint64_t{minimum} + unit - 1) / unit * unit;
  }
  // Room for one more entry, or four with key compression, must remain below 65536: entry 25
  // allows blocks up to 65510 or 65435.
  const uint64_t limitEntry = in.keyCompression ? 4ull * entry : entry;
  if (size >= 65536 || size + limitEntry >= 65536) return kStatusInxBadBlockSize;
  choice->blockSize = static_cast<uint32_t>(size);
  return kFapSuccess;
}

}  // namespace zep::engine
