#pragma once
// OPEN of an indexed file: checks the program's description, attaches the connector to the
// physical file, reads the key information block into the file's IoKit or lays out a new
// file (key information, tables, atomic-update log, duplicate key information, one root index
// block per key), checks an existing file against the description, and answers with the
// file's attributes. Acts on the current request; runtime thread only.
#include <cstdint>

#include "engine/files/indexed/tree/format.h"

namespace zep::engine {

// Settings of indexed files (MINIMUM-BLOCK-SIZE, ROUND-TO-NICE-BLOCK-SIZE,
// USE-LARGE-FILE-LOCK-LIMIT, MAXIMUM-INDIVISIBLE-TRANSFER-SIZE); the configuration writes them.
struct IndexedFileSettings {
  uint32_t minimumBlockSize = 1024;
  bool roundToNiceBlockSize = true;
  bool useLargeFileLockLimit = false;
  uint32_t maximumIndivisibleTransferSize = 65536;  // larger blocks are never read lock-free
  bool preventWriteStarvation = false;              // PREVENT-WRITE-STARVATION
};
IndexedFileSettings& TheIndexedFileSettings();

// Slot 1 of the indexed request table.
FapStatus KvIOpen(uint8_t* recordArea);

// The log sizes of a new version-4 file with atomic updates (all 0 otherwise).
struct LogSizes {
  uint16_t blocksPerOperation = 0;
  uint16_t areaBlocks = 0;
  uint8_t mapBlocks = 0;
};
LogSizes ComputeLogSizes(const IoKit& kit);

// Positions the current connector at the end of the prime key (OPEN EXTEND, and a WRITE in
// sequence after another connector changed the prime key): its last written key becomes the
// highest prime key of the file, or none in an empty file.
FapStatus PositionAtEndOfPrimeKey();

}  // namespace zep::engine
