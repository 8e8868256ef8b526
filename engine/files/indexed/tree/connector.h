#pragma once
// The state the indexed request handlers keep per open physical file (beside its key
// information table) and per connector: force flags, the alternating key order of updates,
// the connector's key position, its last written and last read keys and its character
// translation.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/files/indexed/tree/format.h"
#include "engine/files/indexed/tree/tree_search.h"

namespace zep::engine {

// Force flags of an open indexed file (a byte).
inline constexpr uint8_t kForceData = 0x01;
inline constexpr uint8_t kForceIndex = 0x02;
inline constexpr uint8_t kForceDisk = 0x04;
inline constexpr uint8_t kForceClosed = 0x08;
inline constexpr uint8_t kForceFlushAtClose = 0x10;
inline constexpr uint8_t kForceKitCurrent = 0x20;
inline constexpr uint8_t kForceAtomicLog = 0x40;
inline constexpr uint8_t kForceAllThree = kForceData | kForceIndex | kForceDisk;

// A physical indexed file opened through OPEN.
struct IndexedOpenFile : IndexedFilePart {
  IndexedOpenFile() { partKind = kPartIndexedOpenFile; }
  uint8_t forceFlags = 0;
  bool keysDescending = false;  // the key order of the next update
  // The file's collating sequence as a connector translation (512 entries; empty: none), the
  // stored table it came from, and the code set keys are translated through (256 entries).
  std::vector<uint8_t> storedCollating;
  uint32_t storedHighestValid = 255;
  std::vector<uint8_t> storedCollatingImage;
  std::vector<uint8_t> storedCodeSet;
  std::vector<uint8_t> storedCodeSetImage;
  bool writeThrough = false;  // the operating-system file is open with write-through
};

// Key position states beyond those of the index search.
inline constexpr uint8_t kPositionNone = 0;
inline constexpr uint8_t kPositionOpened = 6;

// One connector of an indexed file.
struct IndexedConnectorPart : OrganisationPart {
  IndexedConnectorPart() { partKind = kPartIndexedConnector; }
  uint32_t keyNumber = 0;  // the current key of reference
  KeyPosition position;    // state kPositionOpened after OPEN
  // The last key a WRITE in sequence wrote, with the prime key's change counter then.
  bool lastWrittenValid = false;
  std::string lastWrittenKey;
  uint8_t lastWriteChangeCount[4] = {};
  bool appendedAtEnd = false;  // the last WRITE went past every key of a one-key file
  // The record last read (REWRITE and DELETE of the record last read).
  bool currentRecordValid = false;
  std::string lastReadPrimeKey;
  uint8_t lastReadDuplicate[kDuplicateSize] = {};
  // Character translation of records (512 entries: program to file, then file to program).
  std::vector<uint8_t> translation;
  uint32_t highestValidCharacter = 255;
  // START pattern: the flags byte and the text, when one is in force.
  bool patternActive = false;
  uint8_t patternFlags = 0;
  std::string patternText;

  const uint8_t* Translation() const { return translation.empty() ? nullptr : translation.data(); }
};

IndexedOpenFile* CurrentIndexedFile();
// The indexed module's trace set when its trace value selects `mask` (else null).
struct IoTraceSet;
IoTraceSet* InxTrace(uint32_t mask);
// The mask of the indexed trace (0 when it is not traced).
uint32_t InxTraceMask();
IndexedConnectorPart* CurrentIndexedConnector();

}  // namespace zep::engine
