#pragma once
// The terminal configuration records: TERM-ATTR (colours, screen size, character time-out,
// DATA-CHARACTERS), TERM-INPUT (key sequences bound to data characters, actions or exception
// codes) and TERM-INTERFACE, read through the configuration reader's hooks; the quick-check
// table of characters and the packed key table in 18-byte records that the front end
// receives.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zep::engine {

// Configuration statuses of the terminal records (detail x 256 + 224).
inline constexpr uint32_t kTermDefinedTwice = 480;
inline constexpr uint32_t kTermBadDelimiter = 736;
inline constexpr uint32_t kTermDuplicateSequence = 992;
inline constexpr uint32_t kTermMissing = 1248;
inline constexpr uint32_t kTermNoMemory = 1504;
inline constexpr uint32_t kTermInterfaceTwice = 1760;
inline constexpr uint32_t kTermConflict = 2016;
inline constexpr uint32_t kTermInputFirst = 2272;
inline constexpr uint32_t kTermBadValue = 2528;

inline constexpr size_t kKeyRecordSize = 18;
inline constexpr uint32_t kKeyTableValue = 2124;

// Quick-check table flags.
inline constexpr uint8_t kQuickKeyOfSequence = 2;
inline constexpr uint8_t kQuickDataCharacter = 4;

struct TerminalConfiguration {
  uint16_t colours = 0x090A;  // foreground in the low byte, background in the high byte
  uint8_t colourOptions = 8;
  uint32_t characterTimeout = 2;
  uint8_t redrawOnCallSystem = 1;
  uint32_t columns = 80;
  uint32_t rows = 25;
  uint8_t interfaceType = 9;
  uint32_t flags = 0;  // 0x1 TERM-INPUT, 0x2 TERM-INTERFACE, 0x4-0x20 keywords, 0x80 DATA-CHARACTERS
  bool quickCheckInUse = false;
  uint8_t quickCheck[256] = {};
  struct Entry {
    uint32_t code;  // byte 0 flags, 1 data character, 2 action, 3 code
    std::string sequence;
  };
  std::vector<Entry> entries;
  std::vector<uint8_t> packed;  // the packed key table, empty until configured
};

TerminalConfiguration& TheTerminalConfiguration();

uint32_t TermAttrRecord();
uint32_t TermInputRecord();
uint32_t TermInterfaceRecord();
void TermCfgInitKeyList();
void TermCfgFreeKeyList();
uint32_t TermCfgFinish();

// The packed key table (the fixed value 2124, the record size 18 and the table); the table
// ends with an all-zero record.
struct KeyTableInfo {
  uint32_t value;
  uint32_t recordSize;
  const uint8_t* table;
  size_t size;  // bytes up to and including the closing record
};
KeyTableInfo OsGetKeyTableInfo();

// The configuration reader's hooks for the three records.
void InstallTerminalConfiguration();

// Sends the terminal attribute record ("KV$TA") and the key table converted for the front end
// ("KV$TI"); 65535 when the front end went while waiting, else 0.
uint32_t GuiSendTerminalTables(const uint8_t* attributes, size_t attributeSize, const uint8_t* keys, size_t keySize);
// The conversion of a key table's leading key bytes into a modifier and a virtual-key code.
std::vector<uint8_t> ConvertKeyTable(const uint8_t* keys, size_t size);

}  // namespace zep::engine
