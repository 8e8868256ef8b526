#pragma once
// The table-driven part of the configuration: the record types a statement may name, the
// keyword table of each record, the value-name tables and the setters that store a parsed
// value into the settings of the layer that reads it.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zep::engine {

struct CfgEnumEntry {
  const char* name;  // null ends a table
  uint32_t value;
};

struct CfgKeywordEntry;
// Stores the value whose token the reader holds (length, delimiter that followed it); 0 or a
// reader status.
using CfgSetter = uint32_t (*)(const CfgKeywordEntry& row, size_t length, char delimiter);

struct CfgKeywordEntry {
  const char* name;  // upper case; null ends a table
  CfgSetter setter;
  void* target;
  uint32_t minimum;
  uint32_t maximum;
  const CfgEnumEntry* values;
  uint32_t mask;
  uint32_t sizeCheck;  // width of the target in bytes
};

// A record handler: reads the rest of the statement; 0 or a reader status.
using CfgRecordHandler = uint32_t (*)();

struct CfgRecordEntry {
  const char* name;  // null ends the table
  CfgRecordHandler handler;
};
// The record types, searched in order, exact and case-insensitive.
const CfgRecordEntry* CfgRecordTable();
const CfgRecordEntry* CfgFindRecord(std::string_view upperName);

// The keyword loop of a record. With `valueFlag` the value token is read here; else each
// setter reads its own.
uint32_t CfgParseKeywords(const CfgKeywordEntry* table, bool valueFlag);
const CfgKeywordEntry* CfgFindKeyword(size_t length, const CfgKeywordEntry* table);
const CfgEnumEntry* CfgFindEnumValue(size_t length, const CfgEnumEntry* table);

// The terminal records (TERM-INTERFACE, TERM-INPUT, TERM-ATTR) and their list of keys belong
// to the terminal layer, which installs these hooks; without them the records are accepted
// and skipped.
struct TerminalConfigHooks {
  CfgRecordHandler termInterface = nullptr;
  CfgRecordHandler termInput = nullptr;
  CfgRecordHandler termAttr = nullptr;
  void (*begin)() = nullptr;       // empties the key list before the first statement
  uint32_t (*finish)() = nullptr;  // after the last source; 0 or a reader status
  void (*discard)() = nullptr;     // frees the key list after an error
};
void SetTerminalConfigHooks(const TerminalConfigHooks& hooks);
const TerminalConfigHooks& TerminalHooks();

// ---- Steps of the reader around the statements ----

// Puts every setting the records write back to its default (the T=, B= and F= options and the
// execution flags are kept) and empties the device definitions.
void ResetConfiguredSettings();
// Called when the reading starts: notes which options the command line gave.
void BeginConfiguredSettings();
// After the last source: ERROR-MESSAGE-DESTINATION, the device table, the log settings and the
// object extension. 0 or a reader status.
uint32_t FinishConfiguredSettings();
// After an error: forgets the device definitions collected so far.
void DiscardDeviceDefinitions();
// In every outcome, last: the print character-set bits of the print flag word.
void ApplyPrintCharacterSet();

}  // namespace zep::engine
