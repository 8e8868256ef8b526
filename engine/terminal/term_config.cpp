/*
 * Builds the terminal configuration from its three records and converts a key table for the front
 * end. The begin hook resets the one shared TerminalConfiguration, the record parsers fill it
 * keyword by keyword, and the finish hook packs the collected key sequences into fixed-size
 * records. The parsers pull tokens from the configuration reader, so a TERM-ATTR setter has to
 * consume its own value. ConvertKeyTable and GuiSendTerminalTables work on byte tables passed in
 * by the caller and do not touch the shared state.
 */
#include "engine/terminal/term_config.h"

#include <algorithm>
#include <cstring>

#include "engine/config/config_reader.h"
#include "engine/config/config_records.h"
#include "engine/terminal/lvio.h"

namespace zep::engine {

namespace {

constexpr uint32_t kInputInProgress = 0x1;
constexpr uint32_t kInterfaceGiven = 0x2;
constexpr uint32_t kExceptionGiven = 0x4;
constexpr uint32_t kActionGiven = 0x8;
constexpr uint32_t kCodeGiven = 0x10;
constexpr uint32_t kDataGiven = 0x20;
constexpr uint32_t kDataCharactersGiven = 0x80;
constexpr uint32_t kPerRecord = 0x7C;

// The packed record holds the sequence in bytes 0 to 8 and keeps byte 9 zero, which ends the
// look-ahead in ConvertKeyTable.
constexpr size_t kMaxSequence = 9;

TerminalConfiguration& C() { return TheTerminalConfiguration(); }

const CfgEnumEntry kColourNames[] = {{"BLACK", 1},   {"BLUE", 5}, {"BROWN", 4}, {"CYAN", 7}, {"GREEN", 3},
                                     {"MAGENTA", 6}, {"RED", 2},  {"WHITE", 8}, {nullptr, 0}};
const CfgEnumEntry kNoYes[] = {{"NO", 0}, {"YES", 1}, {nullptr, 0}};
const CfgEnumEntry kActions[] = {{"BACKSPACE", 0},
                                 {"CONTROL-BREAK", 1},
                                 {"DELETE-CHARACTER", 2},
                                 {"ERASE-ENTIRE", 3},
                                 {"ERASE-REMAINDER", 4},
                                 {"FIELD-HOME", 5},
                                 {"INSERT-CHARACTER", 6},
                                 {"LEFT-ARROW", 7},
                                 {"RESET-ANSI-INSERTION", 8},
                                 {"RIGHT-ARROW", 9},
                                 {"SCREEN-ESCAPE", 10},
                                 {"SCREEN-HOME", 11},
                                 {"SCREEN-PREVIOUS-FIELD", 12},
                                 {"SCREEN-TERMINATE", 13},
                                 {"SET-ANSI-INSERTION", 14},
                                 {"SET-KV-INSERTION", 15},
                                 {"TOGGLE-ANSI-INSERTION", 16},
                                 {"REPAINT-SCREEN", 20},
                                 {"ESCAPE-TO-OS", 21},
                                 {"ESCAPE-TO-COMMAND", 22},
                                 {"COPY-TO-CLIPBOARD", 23},
                                 {"FIELD-END", 24},
                                 {"ENTER-DEBUGGER", 25},
                                 {nullptr, 0}};

// Clears the table on its first use only. DATA-CHARACTERS and TERM-INPUT both mark it, and
// clearing it again would lose the earlier marks that reveal a clash.
void UseQuickCheck() {
  if (C().quickCheckInUse) return;
  std::memset(C().quickCheck, 0, sizeof C().quickCheck);
  C().quickCheckInUse = true;
}

// Reads the value token of a keyword that the record's own loop left to its setter.
size_t ValueToken(char* delimiter) { return CfgNextToken(delimiter, true); }

// Leaves *out unchanged on failure, so SetRangedNumber stores nothing for a bad value. Both limits
// are inclusive.
uint32_t ReadNumber(uint32_t minimum, uint32_t maximum, uint32_t* out) {
  char delimiter = ' ';
  const size_t length = ValueToken(&delimiter);
  if (length == 0) return kTermBadValue;
  if (delimiter != ' ') return kTermBadDelimiter;
  uint32_t value = 0;
  if (!CfgParseNumber(length, &value) || value < minimum || value > maximum) return kTermBadValue;
  *out = value;
  return 0;
}

uint32_t ReadName(const CfgEnumEntry* table, uint32_t* out) {
  char delimiter = ' ';
  const size_t length = ValueToken(&delimiter);
  if (length == 0) return kTermBadValue;
  if (delimiter != ' ') return kTermBadDelimiter;
  const CfgEnumEntry* e = CfgFindEnumValue(length, table);
  if (e == nullptr) return kTermBadValue;
  *out = e->value;
  return 0;
}

uint32_t SetIgnoredValue(const CfgKeywordEntry&, size_t, char) {
  char delimiter = ' ';
  ValueToken(&delimiter);
  return 0;
}

// The row's mask picks the byte: 0 for the foreground, otherwise the background. From the default
// 0x090A, FCOLOR RED gives 0x0902, and BCOLOR BLUE then gives 0x0502.
uint32_t SetColour(const CfgKeywordEntry& row, size_t, char) {
  uint32_t code = 0;
  if (uint32_t status = ReadName(kColourNames, &code)) return status;
  if (row.mask == 0)
    C().colours = static_cast<uint16_t>((C().colours & 0xFF00) | code);
  else
    C().colours = static_cast<uint16_t>((C().colours & 0x00FF) | (code << 8));
  C().colourOptions |= 0x2;
  return 0;
}

uint32_t SetRangedNumber(const CfgKeywordEntry& row, size_t, char) {
  uint32_t value = 0;
  if (uint32_t status = ReadNumber(row.minimum, row.maximum, &value)) return status;
  *static_cast<uint32_t*>(row.target) = value;
  return 0;
}

uint32_t SetRedraw(const CfgKeywordEntry&, size_t, char) {
  uint32_t value = 0;
  if (uint32_t status = ReadName(kNoYes, &value)) return status;
  C().redrawOnCallSystem = static_cast<uint8_t>(value);
  return 0;
}

// Bit 0x20 records that the keyword was given, whatever its value. From the default 8, YES gives
// 0x2D and NO gives 0x28.
uint32_t SetUseColour(const CfgKeywordEntry&, size_t, char) {
  uint32_t value = 0;
  if (uint32_t status = ReadName(kNoYes, &value)) return status;
  C().colourOptions |= 0x20;
  if (value != 0)
    C().colourOptions |= 0x5;
  else
    C().colourOptions &= static_cast<uint8_t>(~0x5);
  return 0;
}

uint32_t SetDataCharacters(const CfgKeywordEntry&, size_t, char) {
  char delimiter = ' ';
  size_t length = ValueToken(&delimiter);
  if (length == 0) return kTermBadValue;
  if (delimiter != ',') return kTermBadDelimiter;
  uint32_t from = 0;
  if (!CfgParseNumber(length, &from)) return kTermBadValue;
  length = ValueToken(&delimiter);
  if (length == 0) return kTermBadValue;
  if (delimiter != ' ') return kTermBadDelimiter;
  uint32_t to = 0;
  if (!CfgParseNumber(length, &to) || from > 255 || to > 255 || from > to) return kTermBadValue;
  UseQuickCheck();
  for (uint32_t c = from; c <= to; ++c) {
    // An earlier mark is a clash, whether it came from another range or from a TERM-INPUT
    // sequence: after 32,64 the range 60,70 fails at 60.
    if (C().quickCheck[c] != 0) return kTermDefinedTwice;
    C().quickCheck[c] = kQuickDataCharacter;
  }
  C().flags |= kDataCharactersGiven;
  return 0;
}

#define ROW(name, setter, target, lo, hi, mask) \
  { name, setter, target, lo, hi, nullptr, mask, 4 }
// The rows hold addresses of the configuration's fields, taken once at the first call. They stay
// valid because TermCfgInitKeyList assigns to the same object instead of replacing it. The row of
// nulls closes the table.
const CfgKeywordEntry* TermAttrTable() {
  static const CfgKeywordEntry table[] = {
      ROW("ALWAYS-USE-CURSOR-POSITIONING", SetIgnoredValue, nullptr, 0, 0, 0),
      ROW("BCOLOR", SetColour, nullptr, 0, 0, 1),
      ROW("CHARACTER-TIMEOUT", SetRangedNumber, &C().characterTimeout, 1, 1000, 0),
      ROW("DATA-CHARACTERS", SetDataCharacters, nullptr, 0, 0, 0),
      ROW("FCOLOR", SetColour, nullptr, 0, 0, 0),
      ROW("PASS-THRU-ESCAPE", SetIgnoredValue, nullptr, 0, 0, 0),
      ROW("REDRAW-ON-CALL-SYSTEM", SetRedraw, nullptr, 0, 0, 0),
      ROW("SCREEN-CONTENT-OPTIMIZE", SetIgnoredValue, nullptr, 0, 0, 0),
      ROW("SUPPRESS-NULLS", SetIgnoredValue, nullptr, 0, 0, 0),
      ROW("USE-COLOR", SetUseColour, nullptr, 0, 0, 0),
      ROW("COLUMNS", SetRangedNumber, &C().columns, 1, 255, 0),
      ROW("ROWS", SetRangedNumber, &C().rows, 1, 255, 0),
      {nullptr, nullptr, nullptr, 0, 0, nullptr, 0, 0},
  };
  return table;
}
#undef ROW

// The setters of TERM-INPUT: each gets the value token's length; the code word is built in
// `code`.
uint32_t inputCode = 0;

// DATA stands alone: it refuses the other keywords, and they refuse it. The character goes into
// byte 1 with flag 0x1, so character 65 gives the code word 0x4101. The length belongs to the
// token read last, so no other token may be read before this call.
uint32_t InputData(size_t length) {
  if (C().flags & (kActionGiven | kCodeGiven | kExceptionGiven | kDataGiven)) return kTermConflict;
  uint8_t c = 0;
  if (!CfgParseCharacter(length, &c)) return kTermBadValue;
  inputCode = (inputCode & ~0xFF00u) | uint32_t{c} << 8 | 0x1;
  C().flags |= kDataGiven;
  return 0;
}

// ACTION may be joined by CODE: action 13 with code 5 gives 0x050D000E, with the flags 0x2, 0x4
// and 0x8 in the low byte.
uint32_t InputAction(size_t length) {
  if (C().flags & (kActionGiven | kDataGiven)) return kTermConflict;
  const CfgEnumEntry* e = CfgFindEnumValue(length, kActions);
  if (e == nullptr) return kTermBadValue;
  inputCode = (inputCode & ~0xFF0000u) | e->value << 16 | 0x2;
  C().flags |= kActionGiven;
  return 0;
}

uint32_t InputCode(size_t length) {
  if (C().flags & (kCodeGiven | kDataGiven)) return kTermConflict;
  uint32_t v = 0;
  if (!CfgParseNumber(length, &v) || v > 255) return kTermBadValue;
  inputCode = (inputCode & ~0xFF000000u) | v << 24 | 0x4;
  // A code counts as an exception unless EXCEPTION came before it; when EXCEPTION comes later,
  // InputException changes the bit itself. EXCEPTION=NO thus gives the same word on either side of
  // CODE.
  if (!(C().flags & kExceptionGiven)) inputCode |= 0x8;
  C().flags |= kCodeGiven;
  return 0;
}

uint32_t InputException(size_t length) {
  if (C().flags & (kExceptionGiven | kDataGiven)) return kTermConflict;
  const CfgEnumEntry* e = CfgFindEnumValue(length, kNoYes);
  if (e == nullptr) return kTermBadValue;
  if (e->value != 0)
    inputCode |= 0x8;
  else
    inputCode &= ~0x8u;
  C().flags |= kExceptionGiven;
  return 0;
}

// A sequence that begins with 17 or 18 followed by 16 is kept as 16 followed by that byte,
// also after a leading NUL.
std::string Normalise(std::string s) {
  // Both spellings must end up as one so that the duplicate test finds them: 17 16 65 becomes 16
  // 17 65. At least one byte has to follow the pair, so 17 16 alone stays as it is.
  if (s.size() >= 3 && (s[0] == 17 || s[0] == 18) && s[1] == 16) std::swap(s[0], s[1]);
  if (s.size() >= 4 && s[0] == 0 && (s[1] == 17 || s[1] == 18) && s[2] == 16) std::swap(s[1], s[2]);
  return s;
}

}  // namespace

TerminalConfiguration& TheTerminalConfiguration() {
  static TerminalConfiguration c;
  return c;
}

uint32_t TermAttrRecord() { return CfgParseKeywords(TermAttrTable(), false); }

// The given flag is set last, so a record refused here does not open the way for TERM-INPUT.
uint32_t TermInterfaceRecord() {
  if (C().flags & kInterfaceGiven) return kTermInterfaceTwice;
  char delimiter = ' ';
  const size_t length = CfgNextToken(&delimiter, true);
  if (length == 0) return kTermMissing;
  const std::string_view name = CfgTokenUpper();
  if (name != "GUI" && name != "WINDOWS") return kTermMissing;
  if (!CfgAtStatementEnd()) return kTermConflict;
  C().interfaceType = 9;
  C().flags |= kInterfaceGiven;
  return 0;
}

// Reads keyword=value pairs until a token does not end at '='; that token is the first character
// of the key sequence. TERM-INTERFACE must have been accepted before, and the entry is stored only
// when all tests have passed.
uint32_t TermInputRecord() {
  TerminalConfiguration& c = C();
  if (!(c.flags & kInterfaceGiven)) return kTermInputFirst;
  c.flags = (c.flags & ~kPerRecord) | kInputInProgress;
  inputCode = 0;
  // Keyword=value pairs, then the key sequence.
  std::string sequence;
  for (;;) {
    if (CfgAtStatementEnd()) return kTermMissing;
    char delimiter = ' ';
    size_t length = CfgNextToken(&delimiter, true);
    if (length == 0) return kTermMissing;
    if (delimiter != '=') {
      uint8_t ch = 0;
      if (!CfgParseCharacter(length, &ch)) return kTermBadValue;
      sequence.push_back(static_cast<char>(ch));
      break;
    }
    const std::string keyword(CfgTokenUpper());
    if (keyword != "DATA" && keyword != "ACTION" && keyword != "CODE" && keyword != "EXCEPTION") {
      return kTermBadDelimiter;
    }
    length = CfgNextToken(&delimiter, true);
    if (length == 0) return kTermBadValue;
    if (delimiter != ' ') return kTermBadDelimiter;
    uint32_t status = 0;
    if (keyword == "DATA") status = InputData(length);
    if (keyword == "ACTION") status = InputAction(length);
    if (keyword == "CODE") status = InputCode(length);
    if (keyword == "EXCEPTION") status = InputException(length);
    if (status != 0) return status;
  }
  // A sequence has to be bound to something, and EXCEPTION only qualifies a CODE: EXCEPTION alone
  // is reported as missing, EXCEPTION with just an ACTION as a conflict.
  if (!(c.flags & (kDataGiven | kActionGiven | kCodeGiven))) return kTermMissing;
  if ((c.flags & kExceptionGiven) && !(c.flags & kCodeGiven)) return kTermConflict;
  while (!CfgAtStatementEnd()) {
    char delimiter = ' ';
    const size_t length = CfgNextToken(&delimiter, true);
    if (length == 0) break;
    uint8_t ch = 0;
    if (!CfgParseCharacter(length, &ch)) return kTermBadValue;
    sequence.push_back(static_cast<char>(ch));
  }
  if (sequence.size() > kMaxSequence) return kTermBadValue;
  UseQuickCheck();
  // The sequence 0, 127, key claims the character in its third byte, which then cannot also be a
  // data character. Repeating the sequence passes here, since only the data mark is tested, and is
  // caught as a duplicate below.
  if (sequence.size() == 3 && sequence[0] == 0 && static_cast<uint8_t>(sequence[1]) == 127) {
    const auto key = static_cast<uint8_t>(sequence[2]);
    if (c.quickCheck[key] & kQuickDataCharacter) return kTermDefinedTwice;
    c.quickCheck[key] = kQuickKeyOfSequence;
  }
  sequence = Normalise(sequence);
  for (const TerminalConfiguration::Entry& e : c.entries) {
    if (e.sequence == sequence) return kTermDuplicateSequence;
  }
  c.entries.push_back({inputCode, sequence});
  return 0;
}

void TermCfgInitKeyList() {
  TerminalConfiguration& c = C();
  c = TerminalConfiguration{};
}

// Drops only the collected sequences; a packed table and the quick-check marks stay.
void TermCfgFreeKeyList() { C().entries.clear(); }

// Without DATA-CHARACTERS, a quick-check table in use gets 32 to 126 as data characters, except
// those claimed by a sequence. The entries are emptied once packed, so a second call without a
// reset would leave just the closing record.
uint32_t TermCfgFinish() {
  TerminalConfiguration& c = C();
  if (!(c.flags & kDataCharactersGiven) && c.quickCheckInUse) {
    for (int ch = 32; ch <= 126; ++ch) {
      if (c.quickCheck[ch] != kQuickKeyOfSequence) c.quickCheck[ch] = kQuickDataCharacter;
    }
  }
  if ((c.flags & kInterfaceGiven) && (c.quickCheckInUse || !c.entries.empty())) {
    // One extra zeroed record closes the table: two entries give 54 bytes.
    c.packed.assign((c.entries.size() + 1) * kKeyRecordSize, 0);
    for (size_t i = 0; i < c.entries.size(); ++i) {
      uint8_t* r = c.packed.data() + i * kKeyRecordSize;
      std::memcpy(r, c.entries[i].sequence.data(), std::min(c.entries[i].sequence.size(), kMaxSequence));
      // The code word is copied in host byte order, so on a little-endian host byte 10 holds its
      // flags. A stored entry has at least one of 0x1, 0x2 and 0x4 set, which tells it from the
      // closing record, where byte 10 is zero.
      std::memcpy(r + 10, &c.entries[i].code, 4);
      r[14] = 4;
    }
    c.entries.clear();
  }
  return 0;
}

// The table pointer refers to the configuration's own buffer and holds only until the next reset
// or packing. With nothing packed, a static zero record takes its place, so the caller still finds
// a closing record.
KeyTableInfo OsGetKeyTableInfo() {
  static const uint8_t kEmpty[kKeyRecordSize] = {};
  const TerminalConfiguration& c = C();
  if (c.packed.empty()) return {kKeyTableValue, kKeyRecordSize, kEmpty, sizeof kEmpty};
  return {kKeyTableValue, kKeyRecordSize, c.packed.data(), c.packed.size()};
}

void InstallTerminalConfiguration() {
  TerminalConfigHooks hooks;
  hooks.termInterface = &TermInterfaceRecord;
  hooks.termInput = &TermInputRecord;
  hooks.termAttr = &TermAttrRecord;
  hooks.begin = &TermCfgInitKeyList;
  hooks.finish = &TermCfgFinish;
  hooks.discard = &TermCfgFreeKeyList;
  SetTerminalConfigHooks(hooks);
}

// Works on a copy in which only bytes 0 and 1 of a record change, while the key bytes are read
// from the untouched input. Conversion stops at the first record whose byte 10 is zero.
std::vector<uint8_t> ConvertKeyTable(const uint8_t* keys, size_t size) {
  std::vector<uint8_t> out(keys, keys + size);
  for (size_t at = 0; at + kKeyRecordSize <= out.size(); at += kKeyRecordSize) {
    uint8_t* r = out.data() + at;
    if (r[10] == 0) break;
    const uint8_t* k = keys + at;
    uint8_t modifier = 0;
    uint8_t key = 0;
    size_t i = 0;
    // Prefix bytes 16, 17, 18 add the shift, control and alt modifiers.
    auto prefixes = [&](size_t from) {
      size_t j = from;
      // The look-ahead keeps the last byte before a zero as the key, even when it is itself a
      // prefix value: 16 17 gives modifier 0x40 and key 17.
      while (j < 9 && (k[j] == 16 || k[j] == 17 || k[j] == 18) && k[j + 1] != 0) {
        // Added rather than or-ed, because 0x20 and 0x30 share a bit: 17 followed by 18 gives
        // 0x50.
        modifier = static_cast<uint8_t>(modifier + (k[j] == 16 ? 0x40 : k[j] == 17 ? 0x20 : 0x30));
        ++j;
      }
      return j;
    };
    // After a leading zero byte the key byte is taken over unchanged: 0 16 37 gives modifier 0x40
    // and key 37. When 127 follows the zero, the third byte is the key and the modifier is 0xFF.
    if (k[0] == 0) {
      if (k[1] == 0) {
        modifier = 0x20;
        key = 3;
      } else if (k[1] == 127) {
        modifier = 0xFF;
        key = k[2];
      } else {
        i = prefixes(1);
        key = k[i];
      }
    } else {
      i = prefixes(0);
      const uint8_t b = k[i];
      if (i > 0 || (b != 16 && b != 17 && b != 18)) {
        // Control characters become their letter with the control modifier: 3 gives key 67 and
        // modifier 0x20, and 16 3 adds shift for 0x60. The values 16 to 18 are left out here
        // because they serve as prefixes.
        if ((b >= 1 && b <= 15) || (b >= 19 && b <= 26)) {
          modifier = static_cast<uint8_t>(modifier + 0x20);
          key = static_cast<uint8_t>(64 + b);
        } else {
          // Characters that share a key map to one code, and no shift is added for the upper one:
          // 45 and 95 both give 189.
          switch (b) {
            case 27:
              key = 27;
              break;
            case 28:
              modifier = static_cast<uint8_t>(modifier + 0x20);
              key = 220;
              break;
            case 29:
              modifier = static_cast<uint8_t>(modifier + 0x20);
              key = 221;
              break;
            case 30:
              modifier = static_cast<uint8_t>(modifier + 0x20);
              key = '6';
              break;
            case 31:
              modifier = static_cast<uint8_t>(modifier + 0x20);
              key = 189;
              break;
            case 34:
            case 39:
              key = 222;
              break;
            case 43:
            case 61:
              key = 187;
              break;
            case 44:
            case 60:
              key = 188;
              break;
            case 45:
            case 95:
              key = 189;
              break;
            case 46:
            case 62:
              key = 190;
              break;
            case 47:
            case 63:
              key = 191;
              break;
            case 58:
            case 59:
              key = 186;
              break;
            case 91:
            case 123:
              key = 219;
              break;
            case 92:
            case 124:
              key = 220;
              break;
            case 93:
            case 125:
              key = 221;
              break;
            case 96:
            case 126:
              key = 192;
              break;
            default:
              key = b;
              break;
          }
        }
      } else {
        // 16, 17 or 18 alone.
        modifier = 0x20;
        key = b == 16 ? 'P' : b == 17 ? 'Q' : 'R';
      }
    }
    r[0] = modifier;
    r[1] = key;
  }
  return out;
}

// The attributes go first, and the key table follows only once they are answered. attributeSize
// has to fit into 16 bits.
uint32_t GuiSendTerminalTables(const uint8_t* attributes, size_t attributeSize, const uint8_t* keys, size_t keySize) {
  if (!GuifePresent()) return 0;
  if (GuifeSendCommand("KV$TA", attributes, static_cast<uint16_t>(attributeSize), nullptr, 0, true) != 0) {
    return 65535;
  }
  std::vector<uint8_t> converted = ConvertKeyTable(keys, keySize);
  // The record's 16-bit block size bounds the table: whole records only, the last one zero.
  constexpr size_t kMostRecords = UINT16_MAX / kKeyRecordSize;
  // 65535 / 18 allows 3640 records, or 65520 bytes. A longer table is cut there and its last
  // record zeroed, so at most 3639 keys go out and the table still ends with a closing record.
  if (converted.size() > kMostRecords * kKeyRecordSize) {
    converted.resize(kMostRecords * kKeyRecordSize);
    std::fill(converted.end() - kKeyRecordSize, converted.end(), 0);
  }
  if (GuifeSendCommand("KV$TI", converted.data(), static_cast<uint16_t>(converted.size()), nullptr, 0, true) != 0) {
    return 65535;
  }
  return 0;
}

}  // namespace zep::engine
