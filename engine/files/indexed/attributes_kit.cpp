/*
 * Builds the key information table (the kit) of a new indexed file from the validated request, and
 * compares an existing file's kit with such a request. BuildKeyTable fills flags, sizes, keys and
 * segments, then lets SettleVersions derive the versions from the keys. CheckInxCompatibility
 * stops at the first mismatch and leaves the keys to CompareKeyTable as its last step. Both
 * directions work on a context that ValidateOpenRequest has filled.
 */
#include "engine/files/indexed/attributes_kit.h"

#include <algorithm>

#include "engine/files/open/common_open.h"

namespace zep::engine {

namespace {

constexpr uint32_t kKeptKitFlags = 0x00FF | 0x7000;

// A prime key with duplicates or a key of several segments lifts versions left at 0 to 2; without
// either they stay 0. With simple keys, file version 3 and the other two left at 0, all three end
// at 3, because the floors follow the file version. Reads keys[0], so the context must hold at
// least one key.
void SettleVersions(const InxOpenContext& context, IoKit* kit) {
  bool needsVersion2 = context.keys[0].duplicates;
  for (const RequestKey& key : context.keys) needsVersion2 = needsVersion2 || key.segments.size() > 1;
  for (uint32_t* version : {&kit->fileVersionNumber, &kit->minimumReadVersion, &kit->minimumUpdateVersion}) {
    if (*version == 0 && needsVersion2) *version = 2;
    *version = std::min(*version, kHighestFileVersion);
  }
  kit->minimumUpdateVersion = std::max(kit->minimumUpdateVersion, kit->fileVersionNumber);
  const uint32_t floor = kit->fileVersionNumber > 3 ? 4 : kit->fileVersionNumber > 2 ? 3 : 0;
  kit->minimumReadVersion = std::max(kit->minimumReadVersion, floor);
  kit->minimumUpdateVersion = std::max(kit->minimumUpdateVersion, floor);
}

}  // namespace

void BuildKeyTable(const InxOpenContext& context, const NewFileSettings& settings, IoKit* kit) {
  // The two block size bits are cleared here, so the flags of a chosen block size have to be added
  // after this call.
  kit->kitFlags &= ~(kKitBlockSizeGiven | kKitBlockSizeInRecords);
  if (!(kit->kitFlags & kKitSettingsApplied)) kit->kitFlags |= settings.fileFlags | kKitSettingsApplied;
  kit->kitFlags &= kKeptKitFlags;

  kit->numberOfRecords = kit->openCount = 0;
  kit->maximumRecordSize = context.maximumRecordLength;
  // Fixed records are stored as equal minimum and maximum, which is how CheckInxCompatibility
  // tells them from variable ones.
  kit->minimumRecordSize = context.VariableRecords() ? context.minimumRecordLength : context.maximumRecordLength;
  if (kit->dataCompression == 0) kit->dataCompression = settings.dataCompression;
  if (kit->keyCompression == 0) kit->keyCompression = settings.keyCompression;
  kit->spaceCharacter = settings.translation ? settings.translation[0x20] : 0x20;
  kit->zeroCharacter = settings.translation ? settings.translation[0x30] : 0x30;
  // The pad goes through both tables: the space is translated first and the result is then looked
  // up in the code set.
  kit->keyPadCharacter = settings.codeSet ? settings.codeSet[kit->spaceCharacter] : kit->spaceCharacter;

  kit->totalNumberOfKeys = context.totalNumberOfKeys;
  kit->totalNumberOfSegments = context.totalNumberOfSegments;
  kit->numberOfDuplicateKeys = context.duplicateKeys;
  if (kit->allocationIncrement == 0) kit->allocationIncrement = settings.allocationIncrement;
  kit->numberOfBlocks = 0;
  std::fill(std::begin(kit->changeStamp), std::end(kit->changeStamp), 0);
  kit->firstSpaceDataBlock = kit->numberOfFreeBlocks = kit->firstFreeBlock = kit->nextUnusedBlock = 0;
  std::fill(std::begin(kit->keptWords), std::end(kit->keptWords), 0);

  kit->keys.assign(context.keys.size(), IoKitKey{});
  kit->segments.clear();
  uint32_t duplicateOrdinal = 0;
  for (size_t k = 0; k < context.keys.size(); ++k) {
    const RequestKey& from = context.keys[k];
    IoKitKey& key = kit->keys[k];
    // The segments of all keys share one list: keys of 1, 2 and 1 segments start at 0, 1 and 3.
    key.firstSegment = static_cast<uint32_t>(kit->segments.size());
    key.segmentCount = static_cast<uint32_t>(from.segments.size());
    for (const RequestSegment& s : from.segments) kit->segments.push_back({s.offset, s.length});
    key.keyLength = from.length;
    key.highestEnd = from.highestEnd;
    if (from.duplicates) {
      key.attributes |= kKeyDuplicatesAllowed;
      // Counts just the keys that allow duplicates: if keys 1 and 3 do, they get ordinals 0 and 1.
      // The ordinal places the key's duplicate value in a record's slot header.
      key.duplicateOrdinal = duplicateOrdinal++;
    }
  }
  SettleVersions(context, kit);
}

FapStatus CompareKeyTable(const InxOpenContext& context, const IoKit& kit) {
  // Unequal counts are reported one past the lower key count: 3 keys asked of a file with 2 give
  // key number 3. The loop below indexes kit.keys by the request's keys, which holds as long as
  // context.keys has totalNumberOfKeys elements.
  if (context.totalNumberOfKeys != kit.totalNumberOfKeys ||
      context.totalNumberOfSegments != kit.totalNumberOfSegments || kit.keys.size() != kit.totalNumberOfKeys)
    return AddStatusDetail(kStatusMismatchKeyLength, std::min(kit.totalNumberOfKeys, context.totalNumberOfKeys) + 1);
  for (uint32_t k = 0; k < context.keys.size(); ++k) {
    const RequestKey& want = context.keys[k];
    const IoKitKey& have = kit.keys[k];
    // The shared segments are compared before their number, so a wrong offset or length is
    // reported ahead of a missing or extra segment.
    const size_t common = std::min<size_t>(want.segments.size(), have.segmentCount);
    for (size_t i = 0; i < common; ++i) {
      if (have.firstSegment + i >= kit.segments.size()) return AddStatusDetail(kStatusMismatchSegmentCount, k);
      const KeySegment& segment = kit.segments[have.firstSegment + i];
      if (segment.offset != want.segments[i].offset) return AddStatusDetail(kStatusMismatchKeyOffset, k);
      if (segment.length != want.segments[i].length) return AddStatusDetail(kStatusMismatchKeyLength, k);
    }
    if (want.segments.size() != have.segmentCount) return AddStatusDetail(kStatusMismatchSegmentCount, k);
    if (want.duplicates != have.AllowsDuplicates()) return AddStatusDetail(kStatusMismatchDuplicates, k);
  }
  return kFapSuccess;
}

FapStatus CheckInxCompatibility(const InxOpenContext& context, const InxOpenRequest& request, const IoKit& kit,
                                bool* inputOnly) {
  *inputOnly = false;
  if (kit.minimumReadVersion > kHighestFileVersion) return kStatusInxVersionTooHigh;
  // Not a failure: the later checks still run, so the flag has a meaning only together with a
  // successful status.
  if (kit.minimumUpdateVersion > kHighestFileVersion) *inputOnly = true;
  if (context.maximumRecordLength != kit.maximumRecordSize) return kStatusMismatchRecordSize;
  if (context.VariableRecords() == (kit.maximumRecordSize == kit.minimumRecordSize)) return kStatusMismatchRecordKind;
  for (uint8_t compression : {kit.dataCompression, kit.keyCompression})
    if (compression != 1 && compression != 2) return ZEP_IX98(Ix98::kBadCompressionKind);
  if (request.maximumBlockChars || request.maximumBlockRecords) {
    // Characters win when the request gives both. The size once requested is compared, not the
    // actual block size, so rounding at creation does no harm. A file made for 2048 characters
    // does not match a request for 4 records.
    const bool inRecords = !request.maximumBlockChars;
    const uint32_t requested = inRecords ? *request.maximumBlockRecords : *request.maximumBlockChars;
    if (requested > kMaximumBlockSize) return kStatusInxBadBlockSize;
    const bool sameKind =
        (kit.kitFlags & kKitBlockSizeGiven) && ((kit.kitFlags & kKitBlockSizeInRecords) != 0) == inRecords;
    if (!sameKind || kit.requestedBlockSize != requested) return kStatusMismatchBlockSize;
  }
  return CompareKeyTable(context, kit);
}

}  // namespace zep::engine
