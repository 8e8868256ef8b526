#pragma once
// The checks of an indexed OPEN's description of its file: record sizes, key list and block
// size fields (ValidateOpenRequest) and the block size of a new file (ChooseBlockSize). These work on values taken from
// the request (ReadInxOpenRequest) and answer FapStatus values: class 94 rejects the request, class 39 reports a file
// that does not match the program.
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/files/protocol/fap_status.h"

namespace zep::engine {

// ---- Statuses ----
inline constexpr FapStatus kStatusInxBadOpenFlags = FapStatusOf(94, 33);
inline constexpr FapStatus kStatusInxBadMinimumRecord = FapStatusOf(94, 34);
inline constexpr FapStatus kStatusInxBadMaximumRecord = FapStatusOf(94, 35);
inline constexpr FapStatus kStatusInxBadMinimumBlock = FapStatusOf(94, 36);
inline constexpr FapStatus kStatusInxBadBlockSize = FapStatusOf(94, 37);
inline constexpr FapStatus kStatusInxBadCollating = FapStatusOf(94, 39);
inline constexpr FapStatus kStatusInxBadCodeSet = FapStatusOf(94, 40);
inline constexpr FapStatus kStatusInxBadKeyList = FapStatusOf(94, 64);    // + key number
inline constexpr FapStatus kStatusInxBadKeyLength = FapStatusOf(94, 80);  // + key number
inline constexpr FapStatus kStatusInxVersionTooHigh = FapStatusOf(94, 104);
inline constexpr FapStatus kStatusMismatchRecordSize = FapStatusOf(39, 3);
inline constexpr FapStatus kStatusMismatchBlockSize = FapStatusOf(39, 5);
inline constexpr FapStatus kStatusMismatchCodeSet = FapStatusOf(39, 8);
inline constexpr FapStatus kStatusMismatchRecordKind = FapStatusOf(39, 9);
inline constexpr FapStatus kStatusMismatchDuplicates = FapStatusOf(39, 48);    // + key number
inline constexpr FapStatus kStatusMismatchKeyOffset = FapStatusOf(39, 64);     // + key number
inline constexpr FapStatus kStatusMismatchKeyLength = FapStatusOf(39, 80);     // + key number
inline constexpr FapStatus kStatusMismatchSegmentCount = FapStatusOf(39, 96);  // + key number

// Key-list flags (request field 18).
inline constexpr uint8_t kKeyListContinues = 0x20;
inline constexpr uint8_t kKeyListDuplicates = 0x10;
inline constexpr uint32_t kKeyListEntrySize = 4;
inline constexpr uint32_t kMaximumKeySegments = 255;
inline constexpr uint32_t kMaximumKeyLengthInRequest = 254;

// Open-flag bits the indexed open tests.
inline constexpr uint32_t kInxOpnVariableRecords = 0x400000;

// The fields of an indexed OPEN that describe the file.
struct InxOpenRequest {
  uint32_t openFlags = 0;                                            // field 22
  std::optional<uint32_t> minimumRecord, maximumRecord;              // 9, 10
  std::optional<uint32_t> minimumBlockChars, maximumBlockChars;      // 11, 12
  std::optional<uint32_t> minimumBlockRecords, maximumBlockRecords;  // 13, 14
  std::optional<std::vector<uint8_t>> keyList;                       // 18
};
// The request's fields from the current message.
InxOpenRequest ReadInxOpenRequest();

struct RequestSegment {
  uint32_t offset = 0;
  uint32_t length = 0;
};
struct RequestKey {
  std::vector<RequestSegment> segments;
  bool duplicates = false;
  uint32_t length = 0;      // sum of the segment lengths
  uint32_t highestEnd = 0;  // highest offset + length
};

// What ValidateOpenRequest learns of the request (part of the OPEN's context).
struct InxOpenContext {
  bool newFile = false;
  uint32_t flags = 0;
  uint32_t openFlags = 0;
  uint32_t totalNumberOfKeys = 0;
  uint32_t totalNumberOfSegments = 0;
  uint32_t primeKeyLength = 0;
  uint32_t duplicateKeys = 0;
  uint32_t minimumRecordLength = 0;
  uint32_t maximumRecordLength = 0;
  uint32_t longestKeyLength = 0;
  uint32_t trailerSize = 0;
  std::vector<RequestKey> keys;

  bool VariableRecords() const { return openFlags & kInxOpnVariableRecords; }
};

// Checks the request's description before anything is opened and fills the context; the
// first failure wins. Key statuses carry the key number added to their detail.
FapStatus ValidateOpenRequest(const InxOpenRequest& request, InxOpenContext* context);

// ---- Block size of a new file ----
struct BlockSizeSettings {
  uint32_t minimumBlockSize = 1024;  // MINIMUM-BLOCK-SIZE (0: none)
  bool roundToNiceBlockSize = true;  // ROUND-TO-NICE-BLOCK-SIZE
  uint32_t blockSize = 0;            // BLOCK-SIZE (field 42; 0: the sector size)
};
struct BlockSizeInputs {
  uint32_t trailerSize = 0;  // 10 in version 4
  bool storedTable = false;  // a collating or code-set table is stored
  uint32_t longestKeyLength = 0;
  uint32_t duplicateKeys = 0;
  bool keyCompression = false;
  bool dataCompression = false;
  uint32_t maximumRecordSize = 0;
  uint32_t sectorSize = 0;                                   // of the file's disk (0 when it cannot be asked)
  uint32_t existingBlockSize = 0;                            // the kit's BlockSize when it already holds one
  std::optional<uint32_t> requestedChars, requestedRecords;  // fields 12, 14
};
struct BlockSizeChoice {
  uint32_t blockSize = 0;
  uint32_t requestedBlockSize = 0;
  uint32_t kitFlags = 0;  // KitFlags 0x0001 and 0x0002 for a requested size
};
FapStatus ChooseBlockSize(const BlockSizeInputs& in, const BlockSizeSettings& settings, BlockSizeChoice* choice);
// Whether ChooseBlockSize needs the disk's sector size.
inline bool NeedsSectorSize(const BlockSizeSettings& settings) {
  return settings.roundToNiceBlockSize || settings.blockSize == 0;
}

}  // namespace zep::engine
