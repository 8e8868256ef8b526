#pragma once
// The collating sequence and code set of an indexed file. The OPEN's field 19 names the
// program's character translation (a 1-byte choice, or a table of 287-542 bytes: a 30-byte
// head, the 256-byte program-to-file table, then the file-to-program table for the values
// 0 to n, n the table's length less 287); field 20 names the code set that keys are
// translated through (a 1-byte choice, or a 286-byte table: a 30-byte head and 256 bytes).
// A new file stores program tables in its table blocks (types 2 and 3); later OPENs are
// checked against what the file holds.
#include <cstdint>
#include <vector>

#include "engine/files/indexed/tree/connector.h"

namespace zep::engine {

inline constexpr uint32_t kTableBlockStart = 6;
inline constexpr uint32_t kTableHead = 30;
inline constexpr uint32_t kCollatingFirstPart = 286;  // bytes of a two-block table in its first block
inline constexpr uint32_t kShortestCollatingTable = 287;
inline constexpr uint32_t kLongestCollatingTable = 542;
inline constexpr uint32_t kCodeSetTableLength = 286;

// Collating and code-set kinds of the key information.
inline constexpr uint8_t kCollatingProgramTable = 0;
inline constexpr uint8_t kCollatingNative = 2;
inline constexpr uint8_t kCollatingEbcdic = 4;
inline constexpr uint8_t kCodeSetNone = 0;
inline constexpr uint8_t kCodeSetEbcdicToAscii = 2;
inline constexpr uint8_t kCodeSetAsciiToEbcdic = 4;
inline constexpr uint8_t kCodeSetStoredTable = 6;
inline constexpr uint8_t kTableFormatStored = 2;

// What the OPEN asks for, and for a new file what it gets.
struct NewFileTables {
  bool hasCollating = false;
  std::vector<uint8_t> collatingField;
  bool hasCodeSet = false;
  std::vector<uint8_t> codeSetField;
  // A new file:
  uint8_t collatingKind = 0, collatingLength = 0xFF, codeSetKind = kCodeSetNone, tableFormat = 0;
  std::vector<uint8_t> collatingImage;  // stored in the collating table block(s)
  std::vector<uint8_t> codeSetImage;    // stored in the code-set table block
  std::vector<uint8_t> translation;     // 512 entries, the connector's
  uint32_t highestValid = 255;
  std::vector<uint8_t> codeSet;  // 256 entries, the file's code set for keys

  void ApplyTo(IoKit* kit) const;
};

// Reads fields 19 and 20 and checks their forms (94,39 and 94,40); for a new file also
// settles kinds and tables.
FapStatus ReadRequestedTables(NewFileTables* tables);
// Gives the connector of a new file its translation.
FapStatus ApplyConnectorTables(const NewFileTables& tables, IndexedConnectorPart* connector);
// Reads the stored tables of an existing file (first connector): 98,31 to 98,34.
FapStatus LoadStoredTables(IndexedOpenFile* file);
// Checks the OPEN's fields against an existing file and gives the connector its
// translation: 39,8 on a code set that does not match, 94,40 on a malformed field.
FapStatus CheckRequestedTables(const NewFileTables& tables, const IndexedOpenFile& file,
                               IndexedConnectorPart* connector);

}  // namespace zep::engine
