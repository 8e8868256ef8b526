// The configuration record types, their keyword tables and the setters. Each keyword row names
// the setting it writes; the settings live with the layer that reads them (file settings in the
// file layers, sort settings with SORT, the rest in config_settings.h).
#include "engine/config/config_records.h"

#include <strings.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/charsets.h"
#include "engine/base/diagnostic_log.h"
#include "engine/base/os_services.h"
#include "engine/config/config_reader.h"
#include "engine/config/config_settings.h"
#include "engine/config/exec_flags.h"
#include "engine/config/option_records.h"
#include "engine/config/program_properties.h"
#include "engine/core/rsa.h"
#include "engine/files/indexed/open.h"
#include "engine/files/os/file_settings.h"
#include "engine/files/os/os_file.h"
#include "engine/files/sort/sort_settings.h"
#include "engine/files/statements/file_verbs.h"
#include "engine/numeric/numeric_state.h"

namespace zep::engine {

namespace {

// PathValue compares this with the token's length, so a closing colon, blank or quote that is not
// part of the token does not count.
constexpr size_t kPathValueMax = 260;
// Travels in the mask column of the LIBRARY-PATH row and is narrowed to 16 bits by SetOptionEntry,
// so a new kind used this way must fit in 16 bits.
constexpr uint32_t kOptLibraryPath = 0x100;

// State that lasts across records. BeginConfiguredSettings fills the two command-line marks,
// DEFINE-DEVICE records append to the collected list, and FinishConfiguredSettings moves that list
// into the table. SetDeviceTable is handed the address of the table, so the table has to be
// withdrawn before it is emptied.
struct ConfigState {
  bool bufferSizeGiven = false;  // B= on the command line
  bool sortSizeGiven = false;    // T= on the command line
  std::vector<DeviceRecord> collected;
  std::vector<DeviceRecord> table;  // the published device table
  // Set by SetPrintFlag and SetTopOfForm but not by COLUMNS, LINES, WRAP-COLUMN or the LINAGE
  // keywords. ApplyPrintCharacterSet reads it to decide whether to add a default character-set
  // bit.
  bool printAttrGiven = false;
};

// The object is built on the first call, so it does not depend on the order in which other globals
// are initialised.
ConfigState& Config() {
  static ConfigState state;
  return state;
}

// Gives back a reference to the word itself, so an assignment through it changes the runtime's
// flags directly.
uint32_t& ExecFlags() { return TheRsa().ExecFlags; }

// ---- Value names ----

const CfgEnumEntry kNoYes12[] = {{"NO", 1}, {"YES", 2}, {nullptr, 0}};
// In the 1/2 tables, 1 means clear the bit and 2 means set it. This reversed order serves bits
// with a negative meaning: BLINK=NO yields 2, which sets kExecFlagNoBlink, while BLINK=YES yields
// 1 and clears it.
const CfgEnumEntry kYesNo12[] = {{"YES", 1}, {"NO", 2}, {nullptr, 0}};
// These values are stored as they stand by SetName and SetAccessMethodCreate. Do not pair this
// table with SetFlag, which would treat 0 as a request to set the bit.
const CfgEnumEntry kNoYes01[] = {{"NO", 0}, {"YES", 1}, {nullptr, 0}};
const CfgEnumEntry kHighLow[] = {{"HIGH", 1}, {"LOW", 2}, {nullptr, 0}};
// The values are execution-flag bits that SetBeep merges in after clearing both beep bits, so YES,
// being 0, leaves both off.
const CfgEnumEntry kBeep[] = {{"YES", 0}, {"NO", 0x10}, {"FORCED-ACCEPT", 0x800000}, {nullptr, 0}};
const CfgEnumEntry kMessageDestination[] = {{"STANDARD-ERROR", 1}, {"STANDARD-INPUT-OUTPUT", 2}, {nullptr, 0}};
const CfgEnumEntry kExceptionHandling[] = {{"TRY-FINALLY", 0}, {"TRY-EXCEPT", 1}, {"NONE", 2}, {nullptr, 0}};
const CfgEnumEntry kFileMode[] = {{"TEXT", 0}, {"BINARY", 1}, {"NONE", 2}, {nullptr, 0}};
// Used by K, where SUPPRESS yields 2 and so sets kExecFlagNoBanner. The next table swaps the
// numbers for V, where DISPLAY is the value that sets kExecFlagVerbose.
const CfgEnumEntry kDisplaySuppress[] = {{"DISPLAY", 1}, {"SUPPRESS", 2}, {nullptr, 0}};
const CfgEnumEntry kSuppressDisplay[] = {{"DISPLAY", 2}, {"SUPPRESS", 1}, {nullptr, 0}};
const CfgEnumEntry kOneTwo[] = {{"1", 1}, {"2", 2}, {nullptr, 0}};
// Bits that SetList joins into the logging mask: TERMINATION,FILE-OPEN gives 0x2 | 0x100 = 0x102.
// ALL covers the bits of the single events below it but not the separate LOG-ALL bit, 0x10000000.
const CfgEnumEntry kLogging[] = {{"LOG-ALL", 0x10000000},
                                 {"ALL", 0x0FFFFFFF},
                                 {"TERMINATION", 0x2},
                                 {"PERM-OS-ERRORS", 0x10},
                                 {"98-ERRORS", 0x20},
                                 {"FILE-OPEN", 0x100},
                                 {"OTHER-OPEN", 0x200},
                                 {"FILE-CLOSE", 0x400},
                                 {"OTHER-CLOSE", 0x800},
                                 {"TERMINAL-INFO", 0x1000},
                                 {"ATOMIC-IO", 0x2000},
                                 {"SUB-CALLS", 0x4000},
                                 {nullptr, 0}};
const CfgEnumEntry kTranslations[] = {{"MICROSOFT", 1}, {"REVERSIBLE", 2}, {nullptr, 0}};
const CfgEnumEntry kCharsets[] = {{"ANSI", 6}, {"OEM", 2}, {"NONE", 8}, {nullptr, 0}};
// UNQUALIFIED-NAMES and KV-SPECIAL-1 share bit 0x40, so giving either name changes the same
// setting.
const CfgEnumEntry kLocalMethods[] = {{"ALWAYS", 0x1},
                                      {"UNC-NAMES", 0x2},
                                      {"INX-ORG", 0x4},
                                      {"REL-ORG", 0x8},
                                      {"SEQ-ORG", 0x10},
                                      {"PGM-ORG", 0x20},
                                      {"UNQUALIFIED-NAMES", 0x40},
                                      {"KV-SPECIAL-1", 0x40},
                                      {"KV-SPECIAL-2", 0x8000},
                                      {"KV-SPECIAL-3", 0x4000},
                                      {"KV-SPECIAL-4", 0x2000},
                                      {"KV-SPECIAL-5", 0x1000},
                                      {nullptr, 0}};
// The numbers 0 and 1 share one integer with the character codes that SetResolve may store. They
// cannot be confused, because the lowest of those codes is 33, for '!'.
const CfgEnumEntry kResolve[] = {{"ALWAYS", 1}, {"NEVER", 0}, {nullptr, 0}};
const CfgEnumEntry kSkipCwd[] = {{"NO", 0}, {"UNQUALIFIED-NAME", 1}, {"NOT-FULL-PATHNAME", 2}, {nullptr, 0}};
const CfgEnumEntry kUseProcedure[] = {{"CONTINUE", 2}, {"TERMINATE", 1}, {nullptr, 0}};
// SetExtendedChars keeps the number as the mode and treats any non-zero number as permission, so
// ANSI and OEM also allow extended characters.
const CfgEnumEntry kExtendedChars[] = {{"NO", 0}, {"YES", 1}, {"ANSI", 2}, {"OEM", 3}, {nullptr, 0}};
const CfgEnumEntry kUserMode[] = {{"MULTI", 1}, {"SINGLE", 2}, {nullptr, 0}};
const CfgEnumEntry kCompression[] = {{"YES", 2}, {"NO", 1}, {nullptr, 0}};
const CfgEnumEntry kSeqType[] = {{"BINARY", 2}, {"LINE", 1}, {nullptr, 0}};
// Values are ready-made contents of the two-bit field 0x300, where ALL and YES are the same
// setting. SetTopOfForm replaces the field with them.
const CfgEnumEntry kTopOfForm[] = {{"NO", 0},      {"RAW-ONLY", 0x100}, {"NOT-RAW", 0x200},
                                   {"ALL", 0x300}, {"YES", 0x300},      {nullptr, 0}};
const CfgEnumEntry kWrapMode[] = {{"NEXT", 1}, {"EXACT", 2}, {nullptr, 0}};
const CfgEnumEntry kFormPosition[] = {{"PAGE-BODY-LINE-1", 1}, {"TOP-OF-FORM", 2}, {nullptr, 0}};
// For PIPE and TAPE the number is a choice that SetDeviceOption tests (2 for a pipe, 3 for a
// tape), not a flag bit. The five tables after TAPE hold bits that are merged into the device
// flags.
const CfgEnumEntry kPipe[] = {{"NO", 1}, {"YES", 2}, {nullptr, 0}};
const CfgEnumEntry kTape[] = {{"NO", 1}, {"YES", 3}, {nullptr, 0}};
// SetDeviceOption reads this bit back from the device flags to detect RAW, and does the same with
// the ESCAPE-SEQUENCES bit 0x40000000. Change a value here and there together.
const CfgEnumEntry kRaw[] = {{"NO", 0}, {"YES", 0x20000000}, {nullptr, 0}};
const CfgEnumEntry kErrorOnCancel[] = {{"NO", 0}, {"YES", 0x02000000}, {nullptr, 0}};
const CfgEnumEntry kEscapes[] = {{"NO", 0}, {"YES", 0x40000000}, {nullptr, 0}};
// BuildDeviceTable tests this bit to choose the marker for a "Dynamic" path.
const CfgEnumEntry kRemotePrinter[] = {{"NO", 0}, {"YES", 0x08000000}, {nullptr, 0}};
const CfgEnumEntry kNonblocking[] = {{"NO", 0}, {"YES", 0x04000000}, {nullptr, 0}};

// The control-character names, then the key names, in look-up order.
const CfgEnumEntry kControlNames[] = {
    {"NUL", 0},      {"SOH", 1},      {"STX", 2},         {"ETX", 3},         {"EOT", 4},         {"ENQ", 5},
    {"ACK", 6},      {"BEL", 7},      {"BS", 8},          {"HT", 9},          {"LF", 10},         {"VT", 11},
    {"FF", 12},      {"CR", 13},      {"SO", 14},         {"SI", 15},         {"DLE", 16},        {"DC1", 17},
    {"DC2", 18},     {"DC3", 19},     {"DC4", 20},        {"NAK", 21},        {"SYN", 22},        {"ETB", 23},
    {"CAN", 24},     {"EM", 25},      {"SUB", 26},        {"ESC", 27},        {"FS", 28},         {"GS", 29},
    {"RS", 30},      {"US", 31},      {"SP", 32},         {"DEL", 127},       {"WSFT", 16},       {"WCNT", 17},
    {"WAGR", 18},    {"WPGU", 33},    {"WPGD", 34},       {"WEND", 35},       {"WHOM", 36},       {"WLFT", 37},
    {"WUP", 38},     {"WRGT", 39},    {"WDWN", 40},       {"WPRT", 44},       {"WINS", 45},       {"WDEL", 46},
    {"WF1", 112},    {"WF2", 113},    {"WF3", 114},       {"WF4", 115},       {"WF5", 116},       {"WF6", 117},
    {"WF7", 118},    {"WF8", 119},    {"WF9", 120},       {"WF10", 121},      {"WF11", 122},      {"WF12", 123},
    {"WF13", 124},   {"WF14", 125},   {"WF15", 126},      {"WF16", 127},      {"WF17", 128},      {"WF18", 129},
    {"WF19", 130},   {"WF20", 131},   {"WF21", 132},      {"WF22", 133},      {"WF23", 134},      {"NKP0", 96},
    {"NKP1", 97},    {"NKP2", 98},    {"NKP3", 99},       {"NKP4", 100},      {"NKP5", 101},      {"NKP6", 102},
    {"NKP7", 103},   {"NKP8", 104},   {"NKP9", 105},      {"NKP*", 106},      {"NKP+", 107},      {"NKPS", 108},
    {"NKP-", 109},   {"NKP.", 110},   {"NKP/", 111},      {"KB0)", 48},       {"KB1!", 49},       {"KB2@", 50},
    {"KB3#", 51},    {"KB4$", 52},    {"KB5%", 53},       {"KB6^", 54},       {"KB7&", 55},       {"KB8*", 56},
    {"KB9(", 57},    {"KB;:", 186},   {"KB=+", 187},      {"KB,<", 188},      {"KB-_", 189},      {"KB.>", 190},
    {"KB/?", 191},   {"KB`~", 192},   {"KB[{", 219},      {"KB\\|", 220},     {"KB]}", 221},      {"KB'\"", 222},
    {"PAUSE", 19},   {"CAPITAL", 20}, {"LWIN", 91},       {"RWIN", 92},       {"APPS", 93},       {"NUMLOCK", 144},
    {"SCROLL", 145}, {"OEM_1", 186},  {"OEM_PLUS", 187},  {"OEM_COMMA", 188}, {"OEM_MINUS", 189}, {"OEM_PERIOD", 190},
    {"OEM_2", 191},  {"OEM_3", 192},  {"OEM_4", 219},     {"OEM_5", 220},     {"OEM_6", 221},     {"OEM_7", 222},
    {"OEM_8", 223},  {"ATTN", 246},   {"CRSEL", 247},     {"EXSEL", 248},     {"EREOF", 249},     {"PLAY", 250},
    {"ZOOM", 251},   {"PA1", 253},    {"OEM_CLEAR", 254}, {nullptr, 0}};

// ---- Helpers of the setters ----

// The enumeration row of the value token, or null.
const CfgEnumEntry* ValueName(const CfgKeywordEntry& row, size_t length) {
  // A row without a value table gives null, which the setters that need a name report as
  // kCfgBadValue.
  return row.values != nullptr ? CfgFindEnumValue(length, row.values) : nullptr;
}

// Both limits are inclusive. The output may already hold the out-of-range number when this returns
// false, so callers must not use it then.
bool ParseRanged(const CfgKeywordEntry& row, size_t length, uint32_t* value) {
  if (!CfgParseNumber(length, value)) return false;
  return *value >= row.minimum && *value <= row.maximum;
}

// Stores a value into the row's target by its width.
void Store(const CfgKeywordEntry& row, uint32_t value) {
  // The size column must agree with the real width of the target, because the target is an untyped
  // pointer. A 4 on a one-byte field would overwrite its neighbours, and a 1 on a wider field
  // would leave its other bytes unchanged.
  switch (row.sizeCheck) {
    case 1:
      *static_cast<uint8_t*>(row.target) = static_cast<uint8_t>(value);
      break;
    case 2:
      *static_cast<uint16_t*>(row.target) = static_cast<uint16_t>(value);
      break;
    // Any size other than 1 or 2 writes four bytes, including a size of 0, so a row that reaches
    // this function needs a deliberate size.
    default:
      *static_cast<uint32_t*>(row.target) = value;
      break;
  }
}

// ---- Setter kinds ----

uint32_t SetFlag(const CfgKeywordEntry& row, size_t length, char) {
  // Looks up the name first, so an unknown value leaves the flag word as it was. The row's value
  // table decides which word means "set"; see the 1/2 tables above.
  const CfgEnumEntry* name = ValueName(row, length);
  if (name == nullptr) return kCfgBadValue;
  uint32_t& word = *static_cast<uint32_t*>(row.target);
  // Here 1 clears the bit and any other value sets it. A later statement can therefore undo an
  // earlier one.
  if (name->value == 1)
    word &= ~row.mask;
  else
    word |= row.mask;
  return 0;
}

uint32_t SetFlagSetOnly(const CfgKeywordEntry& row, size_t length, char) {
  const CfgEnumEntry* name = ValueName(row, length);
  if (name == nullptr) return kCfgBadValue;
  // A value of 1 does nothing instead of clearing, so a bit that is already on stays on. For
  // example, K=DISPLAY does not remove a kExecFlagNoBanner set earlier, while K=SUPPRESS adds it.
  if (name->value != 1) *static_cast<uint32_t*>(row.target) |= row.mask;
  return 0;
}

// Like SetFlag, but a name whose number is neither 1 nor 2 is an error instead of counting as
// "set".
uint32_t SetFlagTwoValues(const CfgKeywordEntry& row, size_t length, char) {
  const CfgEnumEntry* name = ValueName(row, length);
  if (name == nullptr) return kCfgBadValue;
  uint32_t& word = *static_cast<uint32_t*>(row.target);
  if (name->value == 1)
    word &= ~row.mask;
  else if (name->value == 2)
    word |= row.mask;
  else
    return kCfgBadValue;
  return 0;
}

// Writes the number of the name, not a bit, through Store; the row's size column therefore has to
// match the target.
uint32_t SetName(const CfgKeywordEntry& row, size_t length, char) {
  const CfgEnumEntry* name = ValueName(row, length);
  if (name == nullptr) return kCfgBadValue;
  Store(row, name->value);
  return 0;
}

// The range test comes before the write, so a rejected number leaves the earlier setting in place.
uint32_t SetNumber(const CfgKeywordEntry& row, size_t length, char) {
  uint32_t value = 0;
  if (!ParseRanged(row, length, &value)) return kCfgBadValue;
  Store(row, value);
  return 0;
}

// A number into an optional setting (sent only when configured).
uint32_t SetNumberOptional(const CfgKeywordEntry& row, size_t length, char) {
  uint32_t value = 0;
  if (!ParseRanged(row, length, &value)) return kCfgBadValue;
  *static_cast<std::optional<uint32_t>*>(row.target) = value;
  return 0;
}

// Keeps "not configured" apart from the negative answer: DATA-COMPRESSION=NO stores 1, while a
// missing keyword leaves the optional empty.
uint32_t SetNameOptional(const CfgKeywordEntry& row, size_t length, char) {
  const CfgEnumEntry* name = ValueName(row, length);
  if (name == nullptr) return kCfgBadValue;
  *static_cast<std::optional<uint32_t>*>(row.target) = name->value;
  return 0;
}

// A character: any one-character value is that character; otherwise an unquoted number below
// 256. The row's mask marks the character as given in the execution flags.
uint32_t SetCharacter(const CfgKeywordEntry& row, size_t length, char) {
  uint8_t character = 0;
  if (length == 1) {
    // A single digit is taken as a character: 5 stores the code 53, not 5. To give a code below 10
    // as a number, it must be written with more than one character.
    character = static_cast<uint8_t>(CfgTokenText()[0]);
  } else {
    uint32_t value = 0;
    // An unquoted 44 stores a comma, but a quoted "44" is refused because it is a two-character
    // text. The quote test also refuses an empty quoted value, which CfgParseKeywords lets through
    // with length 0.
    if (CfgTokenQuoted() || !CfgParseNumber(length, &value) || value > 255) return kCfgBadValue;
    character = static_cast<uint8_t>(value);
  }
  *static_cast<uint8_t*>(row.target) = character;
  // A mask of 0, as in the ACCEPT-PROMPT-CHAR row, leaves the execution flags unchanged.
  ExecFlags() |= row.mask;
  return 0;
}

// The value is not looked at, but CfgParseKeywords has already required it to be present and to
// end with a blank, so an ignored keyword can still produce an error.
uint32_t SetIgnored(const CfgKeywordEntry&, size_t, char) { return 0; }

uint32_t SetBeep(const CfgKeywordEntry& row, size_t length, char) {
  const CfgEnumEntry* name = ValueName(row, length);
  if (name == nullptr) return kCfgBadValue;
  // Both bits are replaced together, so the last BEEP statement wins and the two can't be left on
  // by successive statements.
  ExecFlags() = (ExecFlags() & ~(kExecFlagNoBeep | kExecFlagForcedAcceptBeep)) | name->value;
  return 0;
}

// A list of value names separated by ','; each value's bits are set (mask 1) or cleared
// (mask 0) in the 32-bit target.
uint32_t SetList(const CfgKeywordEntry& row, size_t length, char delimiter) {
  // The first name and its delimiter were read by CfgParseKeywords; the loop reads the remaining
  // names itself. Each bit change goes directly into the target, so names before a bad one have
  // already taken effect when the error is returned.
  uint32_t& word = *static_cast<uint32_t*>(row.target);
  while (true) {
    const CfgEnumEntry* name = ValueName(row, length);
    if (name == nullptr) return kCfgBadValue;
    // DISABLE-LOCAL-ACCESS-METHOD and ENABLE-LOCAL-ACCESS-METHOD share one target holding the
    // disabled methods. The first has mask 1 and adds bits, the second has mask 0 and removes
    // them, so the later statement decides for a method named in both.
    if (row.mask != 0)
      word |= name->value;
    else
      word &= ~name->value;
    // A blank ends the list, while a comma promises another name. A comma with nothing after it
    // therefore fails with kCfgListError below.
    if (delimiter == ' ') return 0;
    if (delimiter != ',') return kCfgBadDelimiter;
    length = CfgNextToken(&delimiter, true);
    if (length == 0) return kCfgListError;
  }
}

// Reads the value by the same rule as SetCharacter: one character stands for itself, and anything
// longer must be an unquoted number up to 255.
uint32_t SetFillCharacter(const CfgKeywordEntry&, size_t length, char) {
  uint8_t fill = 0;
  if (length == 1) {
    fill = static_cast<uint8_t>(CfgTokenText()[0]);
  } else {
    uint32_t value = 0;
    if (CfgTokenQuoted() || !CfgParseNumber(length, &value) || value > 255) return kCfgBadValue;
    fill = static_cast<uint8_t>(value);
  }
  RuntimeOptionSettings& options = RuntimeOptions();
  // A fill character already marked as given wins, though the configured value has been checked by
  // now and can still fail. The mark is not set here, so among several configured values the last
  // one stands.
  if (!options.fillCharacterGiven) options.fillCharacter = fill;
  return 0;
}

// CfgParseKeywords does not call this when a buffer size was present before the reading began. The
// setter has no test of its own, so among repeated B keywords the last one counts.
uint32_t SetBufferSize(const CfgKeywordEntry& row, size_t length, char) {
  uint32_t value = 0;
  if (!ParseRanged(row, length, &value)) return kCfgBadValue;
  RuntimeOptions().bufferSize = value;
  return 0;
}

// A text value of at most 260 characters followed by a blank.
bool PathValue(size_t length, char delimiter, uint32_t* status) {
  // The delimiter is tested before the length, so a value with both faults is reported as
  // kCfgBadDelimiter.
  if (delimiter != ' ') {
    *status = kCfgBadDelimiter;
    return false;
  }
  if (length > kPathValueMax) {
    *status = kCfgBadValue;
    return false;
  }
  return true;
}

// The row's mask is the kind of entry to add, not a flag: L adds kOptConfigLibrary and
// LIBRARY-PATH adds kOptLibraryPath. Earlier entries are not removed here, unlike in
// SetMainProgram.
uint32_t SetOptionEntry(const CfgKeywordEntry& row, size_t length, char delimiter) {
  uint32_t status = 0;
  if (!PathValue(length, delimiter, &status)) return status;
  if (length == 0) return kCfgBadValue;  // an empty quoted name names nothing
  std::string_view text = CfgTokenText();
  if (AddOptionEntry(text.size(), static_cast<uint16_t>(row.mask), text.data(), false) == nullptr) return kCfgNoMemory;
  return 0;
}

uint32_t SetLogPath(const CfgKeywordEntry&, size_t length, char delimiter) {
  uint32_t status = 0;
  if (!PathValue(length, delimiter, &status)) return status;
  // An empty quoted value is accepted and stores an empty path. The log does not learn of the path
  // until FinishConfiguredSettings passes it on.
  TheRunConfigSettings().logPath = std::string(CfgTokenText());
  return 0;
}

uint32_t SetMainProgram(const CfgKeywordEntry&, size_t length, char delimiter) {
  uint32_t status = 0;
  if (!PathValue(length, delimiter, &status)) return status;
  if (length == 0) return kCfgBadValue;
  RunConfigSettings& settings = TheRunConfigSettings();
  // The first MAIN-PROGRAM counts. Later ones, for example from a supplement file read afterwards,
  // still have to be well formed but change nothing.
  if (settings.mainProgramSet) return 0;
  settings.mainProgramSet = true;
  // Matching entries are dealt with before the new one is added; in the opposite order the new
  // entry would match as well.
  ListFreeMatching(kOptMainProgram, RuntimeOptionList());
  std::string_view text = CfgTokenText();
  OptionEntry* entry = AddOptionEntry(text.size(), kOptMainProgram, text.data(), false);
  if (entry == nullptr) return kCfgNoMemory;
  // The name comes from the list entry, not from the token, because the token is replaced as soon
  // as the next one is read.
  RuntimeOptions().currentProgramName = entry->payload;
  NotifyGuiProgramEvent(0, text, nullptr, nullptr);
  return 0;
}

uint32_t SetSortMemory(const CfgKeywordEntry& row, size_t length, char) {
  uint32_t value = 0;
  if (!ParseRanged(row, length, &value)) return kCfgBadValue;
  // Tests the mark taken by BeginConfiguredSettings, not the kSortSizeGiven bit in the size. This
  // line sets that same bit, so testing the bit would make a second MEMORY-SIZE have no effect.
  if (!Config().sortSizeGiven) TheSortSettings().memorySize = value | kSortSizeGiven;
  return 0;
}

uint32_t SetObjectExtension(const CfgKeywordEntry&, size_t length, char) {
  std::string_view text = CfgTokenText().substr(0, length);
  RunConfigSettings& settings = TheRunConfigSettings();
  // A lone dot asks for no extension at all. The result is an empty string, and the "given" mark
  // is what tells it apart from a setting that was never configured.
  if (text == ".") {
    settings.objectExtension.clear();
    settings.objectExtensionGiven = true;
    return 0;
  }
  // The value is written without its dot and has one to three characters, so "OBJ" fits and "COBJ"
  // does not.
  if (text.empty() || text.size() > 3) return kCfgBadValue;
  std::string extension = ".";
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    // The control-character test must come before strchr, because strchr finds a zero byte at the
    // end of its search string.
    if (u < 0x20 || u == 0x7F || std::strchr(".\"/\\[]:|<>+=;,", c) != nullptr) return kCfgBadValue;
    // Letters a to z are raised to upper case, so obj becomes ".OBJ". Bytes of 128 and above are
    // kept unchanged, whatever the character set.
    extension.push_back(u < 128 && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  // The text is assembled in a local string and stored after the last character has passed, so a
  // bad value keeps the previous extension.
  settings.objectExtension = extension;
  settings.objectExtensionGiven = true;
  return 0;
}

// The "given" mark is set after SetName has succeeded, so an unknown name changes neither the
// character set nor the mark.
uint32_t SetNativeCharset(const CfgKeywordEntry& row, size_t length, char delimiter) {
  if (uint32_t status = SetName(row, length, delimiter)) return status;
  TheRunConfigSettings().windowsNativeCharsetGiven = true;
  return 0;
}

// ---- File setters ----

uint32_t SetAllBlockingBuffers(const CfgKeywordEntry& row, size_t length, char) {
  // Fills the entry of every file organisation, so statement order matters. A later
  // BLOCKING-BUFFERS in the indexed, relative or sequential record replaces its own entry, while a
  // later general one overwrites them all again.
  uint32_t value = 0;
  if (!ParseRanged(row, length, &value)) return kCfgBadValue;
  for (uint32_t& buffers : TheFileStatementSettings().blockingBuffers) buffers = value;
  return 0;
}

// The same order rule applies as for the buffers. Since 0 is outside this row's range, the general
// keyword cannot take a size back, unlike SetOrganisationBlockSize.
uint32_t SetAllBlockSizes(const CfgKeywordEntry& row, size_t length, char) {
  uint32_t value = 0;
  if (!ParseRanged(row, length, &value)) return kCfgBadValue;
  for (std::optional<uint32_t>& size : TheFileStatementSettings().blockSize) size = value;
  return 0;
}

// The relative and sequential BLOCK-SIZE: 0 takes the setting back.
uint32_t SetOrganisationBlockSize(const CfgKeywordEntry& row, size_t length, char) {
  uint32_t value = 0;
  if (!ParseRanged(row, length, &value)) return kCfgBadValue;
  // Clearing the optional returns to "not configured", which differs from storing 0. BLOCK-SIZE=0
  // in a relative or sequential record thus also removes a size set earlier by the general files
  // record.
  std::optional<uint32_t>& size = *static_cast<std::optional<uint32_t>*>(row.target);
  if (value > 0)
    size = value;
  else
    size.reset();
  return 0;
}

uint32_t SetFileLockLimit(const CfgKeywordEntry& row, size_t length, char) {
  uint32_t value = 0;
  if (!ParseRanged(row, length, &value)) return kCfgBadValue;
  TheFileSettings().fileLockLimit = value;
  return 0;
}

uint32_t SetLargeFileLockLimit(const CfgKeywordEntry& row, size_t length, char) {
  uint32_t value = 0;
  if (!ParseRanged(row, length, &value)) return kCfgBadValue;
  // The value counts units of 1073741824 bytes, less 2: 1 gives 1073741822, and the maximum
  // 1048576 gives 1125899906842622. The multiplication has to be done in 64 bits, since a value of
  // 4 would already wrap to 0 in 32.
  const uint64_t limit = uint64_t{value} * 1073741824ull - 2;
  TheFileSettings().largeFileLockLimit = limit;
  TheFileSettings().largerFileLockLimit = limit;
  return 0;
}

// A value name, or one of the escape characters "!@#$%^&".
uint32_t SetResolve(const CfgKeywordEntry& row, size_t length, char) {
  // The target is a plain int and is written directly, without Store. It receives either the
  // number of a name or a character code.
  int& rule = *static_cast<int*>(row.target);
  if (const CfgEnumEntry* name = ValueName(row, length)) {
    rule = static_cast<int>(name->value);
    return 0;
  }
  // Reached when the token is not a value name. RESOLVE-LEADING-NAME=$ stores 36, the code of '$';
  // a longer text falls through to kCfgBadValue.
  if (length == 1 && std::strchr("!@#$%^&", CfgTokenText()[0]) != nullptr) {
    rule = static_cast<unsigned char>(CfgTokenText()[0]);
    return 0;
  }
  return kCfgBadValue;
}

uint32_t SetUseProcedure(const CfgKeywordEntry& row, size_t length, char) {
  const CfgEnumEntry* name = ValueName(row, length);
  if (name == nullptr) return kCfgBadValue;
  // Writes both outcomes, so TERMINATE can undo an earlier CONTINUE.
  TheFileOpcodeSettings().continueWithoutUse = name->value == 2;
  return 0;
}

uint32_t SetExtendedChars(const CfgKeywordEntry& row, size_t length, char) {
  const CfgEnumEntry* name = ValueName(row, length);
  if (name == nullptr) return kCfgBadValue;
  // Two fields are kept in step: ANSI stores mode 2 and permission true, while NO stores 0 and
  // false. Changing one without the other would leave them contradicting each other.
  TheFileSettings().extendedCharsInFileNames = static_cast<uint16_t>(name->value);
  TheFileSettings().allowExtendedCharsInFileNames = name->value != 0;
  return 0;
}

uint32_t SetUserMode(const CfgKeywordEntry& row, size_t length, char) {
  const CfgEnumEntry* name = ValueName(row, length);
  if (name == nullptr || (name->value != 1 && name->value != 2)) return kCfgBadValue;
  // MULTI clears the setting, so it cancels a SINGLE given in an earlier statement.
  TheFileSettings().forceUserModeSingle = name->value == 2;
  return 0;
}

uint32_t SetForce(const CfgKeywordEntry& row, size_t length, char) {
  const CfgEnumEntry* name = ValueName(row, length);
  if (name == nullptr) return kCfgBadValue;
  FileStatementSettings& settings = TheFileStatementSettings();
  // The bits of the separate FORCE keywords gather in one word. Starting from 0, FORCE-DATA=YES
  // adds 0x08 and FORCE-INDEX=YES makes it 0x18; FORCE-DATA=NO then leaves 0x10.
  if (name->value == 2)
    settings.forceFlags |= row.mask;
  else if (name->value == 1)
    settings.forceFlags &= ~row.mask;
  else
    return kCfgBadValue;
  // Marked for NO as well, so a word of 0 that was configured can be told from one that was never
  // mentioned.
  settings.forceFlagsGiven = true;
  return 0;
}

uint32_t SetFileVersion(const CfgKeywordEntry& row, size_t length, char) {
  uint32_t value = 0;
  // The row allows 0 to 4 and this test takes out 1, which leaves 0, 2, 3 and 4 as valid versions.
  if (!ParseRanged(row, length, &value) || value == 1) return kCfgBadValue;
  TheFileStatementSettings().fileVersion = value;
  return 0;
}

// Reads a list of stops in strictly rising order and closes it with a 0 if there is room: 8,16,24
// becomes 8, 16, 24, 0. A single 0 is also allowed and stays as it is.
uint32_t SetTabStops(const CfgKeywordEntry&, size_t length, char delimiter) {
  constexpr size_t kMaxStops = 25;
  std::vector<uint8_t> stops;
  while (true) {
    uint32_t value = 0;
    if (!CfgParseNumber(length, &value) || value > 255) return kCfgBadValue;
    if (value == 0) {
      // Zero is valid solely as the first entry. The next branch then refuses anything after it,
      // and also refuses a stop equal to or below the previous one, as in 8,8 or 16,8.
      if (!stops.empty()) return kCfgBadValue;
    } else if (!stops.empty() && (stops.front() == 0 || value <= stops.back())) {
      return kCfgBadValue;
    }
    // Tested before the append, so 25 stops are accepted and a valid 26th fails with
    // kCfgListError.
    if (stops.size() == kMaxStops) return kCfgListError;
    stops.push_back(static_cast<uint8_t>(value));
    if (delimiter == ' ') break;
    if (delimiter != ',') return kCfgBadDelimiter;
    length = CfgNextToken(&delimiter, true);
    if (length == 0) return kCfgListError;
  }
  // A full list of 25 has no closing 0, so readers must also stop at the size. Calling front() is
  // valid because the loop appends at least one stop before it can leave.
  if (stops.size() < kMaxStops && stops.front() != 0) stops.push_back(0);
  // The setting is replaced after the whole list has been checked. A bad list therefore keeps the
  // earlier stops, in contrast to SetList, which changes its target as it goes.
  TheFileStatementSettings().tabStops = std::move(stops);
  return 0;
}

// ---- Print settings ----

uint32_t SetPrintFlag(const CfgKeywordEntry& row, size_t length, char) {
  const CfgEnumEntry* name = ValueName(row, length);
  if (name == nullptr) return kCfgBadValue;
  std::optional<uint32_t>& flags = TheFileStatementSettings().printFlags;
  uint32_t word = flags.value_or(0);
  // The bit is added for a value other than 1 and is never cleared here. Even when nothing is
  // added, the assignment below turns an empty optional into a configured word of 0.
  if (name->value != 1) word |= row.mask;
  flags = word;
  Config().printAttrGiven = true;
  return 0;
}

uint32_t SetTopOfForm(const CfgKeywordEntry& row, size_t length, char) {
  const CfgEnumEntry* name = ValueName(row, length);
  if (name == nullptr) return kCfgBadValue;
  std::optional<uint32_t>& flags = TheFileStatementSettings().printFlags;
  // Replaces the two-bit field and keeps the rest of the word: 0x110 with NOT-RAW becomes 0x10 |
  // 0x200 = 0x210.
  flags = (flags.value_or(0) & ~0x300u) | name->value;
  Config().printAttrGiven = true;
  return 0;
}

uint32_t SetLinagePages(const CfgKeywordEntry& row, size_t length, char) {
  uint32_t value = 0;
  if (!ParseRanged(row, length, &value)) return kCfgBadValue;
  // The narrowing loses nothing because the row limits the number to 255.
  TheFileOpcodeSettings().linagePagesPerPhysicalPage = static_cast<uint8_t>(value);
  return 0;
}

uint32_t SetFormPosition(const CfgKeywordEntry& row, size_t length, char) {
  const CfgEnumEntry* name = ValueName(row, length);
  if (name == nullptr) return kCfgBadValue;
  // PAGE-BODY-LINE-1 leaves the setting as it is, so it does not cancel an earlier TOP-OF-FORM.
  // ResetConfiguredSettings is what turns it off.
  if (name->value != 1) TheFileOpcodeSettings().linageTopOfForm = true;
  return 0;
}

// ---- Records whose setters read their own values ----

// The value of a self-reading keyword: its length, or 0 with *status.
size_t OwnValue(uint32_t missingStatus, uint32_t delimiterStatus, uint32_t* status) {
  // Used for tables that CfgParseKeywords walks with valueFlag false, where the setter receives
  // length 0 and must read the value token itself. Without this call the value would be taken for
  // the next keyword.
  char delimiter = ' ';
  const size_t length = CfgNextToken(&delimiter, true);
  // An empty quoted value also has length 0 and is refused here, whereas CfgParseKeywords passes
  // one on to the setter.
  if (length == 0) {
    *status = missingStatus;
    return 0;
  }
  if (delimiter != ' ') {
    *status = delimiterStatus;
    return 0;
  }
  return length;
}

// The keywords given so far in the current DEFINE-DEVICE or EXTERNAL-ACCESS-METHOD record.
uint32_t recordKeywordsGiven = 0;

// The row's mask serves as the identity of the keyword, so masks must differ within a table. The
// call also records the keyword, and a repeat makes the setter return kCfgListError. The record
// handlers zero the word before they parse.
bool FirstTime(const CfgKeywordEntry& row) {
  if (recordKeywordsGiven & row.mask) return false;
  recordKeywordsGiven |= row.mask;
  return true;
}

// Points to a local variable of DefineDeviceRecord and is valid while that record's keywords are
// parsed. The device setters use it without a null test.
DeviceRecord* currentDevice = nullptr;

// A device or path text: a trailing ':' is dropped from a value of at least 4 characters.
std::string DeviceText(size_t length) {
  std::string text(CfgTokenText().substr(0, length));
  // "LPT1:" becomes "LPT1", while the shorter "C:" keeps its colon.
  if (text.size() >= 4 && text.back() == ':') text.pop_back();
  return text;
}

// The row's minimum is a selector here, not a limit: 0 writes the device name and 1 writes the
// path.
uint32_t SetDeviceText(const CfgKeywordEntry& row, size_t, char) {
  if (!FirstTime(row)) return kCfgListError;
  uint32_t status = 0;
  const size_t length = OwnValue(kCfgBadValue, kCfgBadValue, &status);
  if (length == 0) return status;
  (row.minimum == 0 ? currentDevice->name : currentDevice->path) = DeviceText(length);
  return 0;
}

// One setter handles all the device options because their rules depend on each other. It checks
// the new option against what the record has set so far, then changes the kind or the flags.
uint32_t SetDeviceOption(const CfgKeywordEntry& row, size_t, char) {
  if (!FirstTime(row)) return kCfgListError;
  uint32_t status = 0;
  const size_t length = OwnValue(kCfgBadValue, kCfgBadValue, &status);
  if (length == 0) return status;
  const CfgEnumEntry* name = ValueName(row, length);
  if (name == nullptr) return kCfgBadValue;
  DeviceRecord& device = *currentDevice;
  const bool raw = device.flags & 0x20000000u;
  const bool escapes = device.flags & 0x40000000u;
  // The rows share this setter and differ by name, so renaming a keyword in kDeviceTable also
  // requires changing the comparisons below.
  const std::string_view keyword = row.name;
  if (keyword == "PIPE") {
    if (name->value == 2) {
      // A pipe cannot be combined with a tape, RAW or ESCAPE-SEQUENCES. The RAW and
      // ESCAPE-SEQUENCES branches test the kind in turn, so PIPE=YES with RAW=YES fails in either
      // order.
      if (device.kind == kDeviceKindTape || raw || escapes) return kCfgBadValue;
      device.kind = kDeviceKindPipe;
    }
    return 0;
  }
  if (keyword == "TAPE") {
    if (name->value == 3) {
      // Kind and flags are both tested because the kind records a pipe or tape, while RAW and
      // ESCAPE-SEQUENCES exist just as flag bits.
      if (device.kind != kDeviceKindPlain || raw || escapes) return kCfgBadValue;
      device.kind = kDeviceKindTape;
    }
    return 0;
  }
  // The restrictions apply to YES values. RAW=NO on a pipe is accepted and adds no bit.
  if (name->value != 0) {
    const bool plain = device.kind == kDeviceKindPlain;
    if (keyword == "RAW" && (!plain || escapes)) return kCfgBadValue;
    if (keyword == "ESCAPE-SEQUENCES" && (!plain || raw)) return kCfgBadValue;
    if ((keyword == "ERROR-ON-CANCEL" || keyword == "REMOTE-PRINTER") && !plain) return kCfgBadValue;
  }
  // NONBLOCKING-FIFO reaches this point without a rule of its own, so it is accepted with any kind
  // of device.
  device.flags |= name->value;
  return 0;
}

// EXTERNAL-ACCESS-METHOD values, kept while the record is read.
struct AccessMethodValues {
  std::string name;
  std::string options;
  // An access method that does not give CREATE-FILES is recorded as if it had said YES.
  uint16_t createFiles = 1;
} accessMethod;

// As in the device table, the row's minimum chooses the field: 0 for NAME, 1 for OPTIONS. A value
// followed by something other than a blank gives kCfgBadDelimiter here, where the device setters
// give kCfgBadValue.
uint32_t SetAccessMethodText(const CfgKeywordEntry& row, size_t, char) {
  if (!FirstTime(row)) return kCfgListError;
  uint32_t status = 0;
  const size_t length = OwnValue(kCfgBadValue, kCfgBadDelimiter, &status);
  if (length == 0) return status;
  (row.minimum == 0 ? accessMethod.name : accessMethod.options) = std::string(CfgTokenText().substr(0, length));
  return 0;
}

uint32_t SetAccessMethodCreate(const CfgKeywordEntry& row, size_t, char) {
  if (!FirstTime(row)) return kCfgListError;
  uint32_t status = 0;
  const size_t length = OwnValue(kCfgBadValue, kCfgBadDelimiter, &status);
  if (length == 0) return status;
  const CfgEnumEntry* name = ValueName(row, length);
  if (name == nullptr) return kCfgBadValue;
  accessMethod.createFiles = static_cast<uint16_t>(name->value);
  return 0;
}

// ---- Keyword tables ----

#define ROW(name, setter, target, min, max, values, mask, size) \
  CfgKeywordEntry { name, setter, target, min, max, values, mask, size }
// The null name stops CfgFindKeyword, which has no other bound, so a table without this row would
// be read past its end.
#define END_ROW \
  CfgKeywordEntry { nullptr, nullptr, nullptr, 0, 0, nullptr, 0, 0 }

// The rows hold raw addresses taken on the first call and kept for the life of the process. The
// settings objects must therefore stay where they are, which is why ResetConfiguredSettings
// assigns new contents into them instead of replacing them.
const CfgKeywordEntry* RunAttrTable() {
  static const std::vector<CfgKeywordEntry> table = [] {
    uint32_t* flags = &ExecFlags();
    RunConfigSettings& s = TheRunConfigSettings();
    EditCharacters& edit = TheNumericState().run_options;
    return std::vector<CfgKeywordEntry>{
        ROW("ACCEPT-FIELD-FROM-SCREEN", SetFlag, flags, 0, 0, kNoYes12, kExecFlagAcceptFromScreen, 4),
        ROW("ACCEPT-INTENSITY", SetFlag, flags, 0, 0, kHighLow, kExecFlagLowAccept, 4),
        ROW("ACCEPT-PROMPT-CHAR", SetCharacter, &s.acceptPromptChar, 0, 0, nullptr, 0, 1),
        ROW("BEEP", SetBeep, flags, 0, 0, kBeep, 0, 4),
        ROW("BLINK", SetFlag, flags, 0, 0, kYesNo12, kExecFlagNoBlink, 4),
        ROW("DISPLAY-INTENSITY", SetFlag, flags, 0, 0, kHighLow, kExecFlagLowDisplay, 4),
        ROW("EDIT-COMMA", SetCharacter, &edit.comma, 0, 0, nullptr, kExecEditComma, 1),
        ROW("EDIT-CURRENCY-SYMBOL", SetCharacter, &edit.third, 0, 0, nullptr, kExecEditCurrency, 1),
        ROW("EDIT-DECIMAL", SetCharacter, &edit.decimal_point, 0, 0, nullptr, kExecEditDecimal, 1),
        ROW("EDIT-DOLLAR", SetCharacter, &edit.currency, 0, 0, nullptr, kExecEditDollar, 1),
        ROW("ERROR-MESSAGE-DESTINATION", SetFlag, flags, 0, 0, kMessageDestination, kExecFlagMessagesToScreen, 4),
        ROW("EXCEPTION-HANDLING", SetName, &s.exceptionHandling, 0, 0, kExceptionHandling, 0, 2),
        ROW("FILE-MODE", SetName, &s.fileMode, 0, 0, kFileMode, 0, 2),
        ROW("POP-UP-WINDOWS", SetIgnored, nullptr, 0, 0, nullptr, 0, 0),
        ROW("REVERSE", SetFlag, flags, 0, 0, kYesNo12, kExecFlagNoReverse, 4),
        ROW("SCROLL-SCREEN-AT-TERMINATION", SetName, &s.scrollScreenAtTermination, 0, 0, kNoYes01, 0, 1),
        ROW("STRIP-LIKE-PATTERN-TRAILING-SPACES", SetFlag, flags, 0, 0, kYesNo12, kExecFlagKeepLikeTrailing, 4),
        ROW("TAB", SetFlag, flags, 0, 0, kNoYes12, kExecFlagTab, 4),
        ROW("UNDERLINE", SetFlag, flags, 0, 0, kYesNo12, kExecFlagNoUnderline, 4),
        END_ROW,
    };
  }();
  return table.data();
}

// Rows with a null target belong to setters that find their destination themselves, often because
// a value given earlier must win. CfgParseKeywords also compares against this table's address to
// recognise its B keyword.
const CfgKeywordEntry* RunOptionTable() {
  static const std::vector<CfgKeywordEntry> table = [] {
    uint32_t* flags = &ExecFlags();
    RunConfigSettings& s = TheRunConfigSettings();
    return std::vector<CfgKeywordEntry>{
        ROW("B", SetBufferSize, nullptr, 1, 65280, nullptr, 0, 4),
        ROW("ENABLE-LOGGING", SetList, &s.loggingMask, 0, 0, kLogging, 1, 4),
        ROW("F", SetFillCharacter, nullptr, 0, 0, nullptr, 0, 1),
        ROW("FILL-CHARACTER", SetFillCharacter, nullptr, 0, 0, nullptr, 0, 1),
        ROW("K", SetFlagSetOnly, flags, 0, 0, kDisplaySuppress, kExecFlagNoBanner, 4),
        ROW("L", SetOptionEntry, nullptr, 0, 0, nullptr, kOptConfigLibrary, 0),
        ROW("LIBRARY-PATH", SetOptionEntry, nullptr, 0, 0, nullptr, kOptLibraryPath, 0),
        ROW("LOG-PATH", SetLogPath, nullptr, 0, 0, nullptr, 0, 0),
        ROW("M", SetFlagSetOnly, flags, 0, 0, kOneTwo, kExecFlagM, 4),
        ROW("MAIN-PROGRAM", SetMainProgram, nullptr, 0, 0, nullptr, 0, 0),
        ROW("O", SetIgnored, nullptr, 0, 0, nullptr, 0, 0),
        ROW("V", SetFlagSetOnly, flags, 0, 0, kSuppressDisplay, kExecFlagVerbose, 4),
        END_ROW,
    };
  }();
  return table.data();
}

// INTERMEDIATE-FILES is written directly, but MEMORY-SIZE goes through SetSortMemory so that a
// size given on the command line is not replaced.
const CfgKeywordEntry* RunSortTable() {
  static const std::vector<CfgKeywordEntry> table = {
      ROW("INTERMEDIATE-FILES", SetNumber, &TheSortSettings().intermediateFiles, 3, 9, nullptr, 0, 2),
      ROW("MEMORY-SIZE", SetSortMemory, nullptr, 0, 2147483647u, nullptr, 0, 4),
      END_ROW,
  };
  return table.data();
}

// Of the four names, OBJECT alone changes a setting. The others are listed so that their
// statements are not rejected as unknown.
const CfgKeywordEntry* ExtensionNamesTable() {
  static const CfgKeywordEntry table[] = {
      ROW("COPY", SetIgnored, nullptr, 0, 0, nullptr, 0, 0),
      ROW("LISTING", SetIgnored, nullptr, 0, 0, nullptr, 0, 0),
      ROW("OBJECT", SetObjectExtension, nullptr, 0, 0, nullptr, 0, 0),
      ROW("SOURCE", SetIgnored, nullptr, 0, 0, nullptr, 0, 0),
      END_ROW,
  };
  return table;
}

// WINDOWS-NATIVE-CHARSET has its own setter because the "given" mark must be kept beside the
// value. The euro code points are limited to one byte although their targets are 16 bits wide.
const CfgKeywordEntry* InternationalizationTable() {
  static const std::vector<CfgKeywordEntry> table = [] {
    RunConfigSettings& s = TheRunConfigSettings();
    return std::vector<CfgKeywordEntry>{
        ROW("EURO-CODEPOINT-ANSI", SetNumber, &s.euroCodepointAnsi, 0, 255, nullptr, 0, 2),
        ROW("EURO-CODEPOINT-OEM", SetNumber, &s.euroCodepointOem, 0, 255, nullptr, 0, 2),
        ROW("EURO-SUPPORT-ENABLE", SetName, &s.euroSupportEnable, 0, 0, kNoYes01, 0, 1),
        ROW("OEM-ANSI-TRANSLATIONS", SetName, &s.oemAnsiTranslations, 0, 0, kTranslations, 0, 2),
        ROW("WINDOWS-NATIVE-CHARSET", SetNativeCharset, &s.windowsNativeCharset, 0, 0, kCharsets, 0, 2),
        END_ROW,
    };
  }();
  return table.data();
}

// The general file keywords. For the two LOCAL-ACCESS-METHOD rows the mask column is a direction,
// 1 to add and 0 to remove. The names of keywords that use SetList must also be listed in
// IsListKeyword.
const CfgKeywordEntry* FilesAttrTable() {
  static const std::vector<CfgKeywordEntry> table = [] {
    FileSettings& f = TheFileSettings();
    FileStatementSettings& st = TheFileStatementSettings();
    uint32_t* flags = &ExecFlags();
    return std::vector<CfgKeywordEntry>{
        ROW("BLOCKING-BUFFERS", SetAllBlockingBuffers, nullptr, 3, 99, nullptr, 0, 2),
        ROW("BLOCK-SIZE", SetAllBlockSizes, nullptr, 256, 65489, nullptr, 0, 2),
        ROW("BUFFER-POOL-SIZE", SetNumber, &f.bufferPoolSize, 1, 10000000, nullptr, 0, 4),
        ROW("DISABLE-LOCAL-ACCESS-METHOD", SetList, &f.localMethodDisableMask, 0, 0, kLocalMethods, 1, 4),
        ROW("ENABLE-LOCAL-ACCESS-METHOD", SetList, &f.localMethodDisableMask, 0, 0, kLocalMethods, 0, 4),
        ROW("EXPANDED-PATH-SEARCH", SetName, &f.expandedPathSearch, 0, 0, kNoYes01, 0, 1),
        ROW("FATAL-RECORD-LOCK-TIMEOUT", SetNumberOptional, &st.fatalLockTimeout, 0, 65535, nullptr, 0, 2),
        ROW("FILE-PROCESS-COUNT", SetNumber, &f.fileProcessCount, 8, 16384, nullptr, 0, 4),
        ROW("FILE-LOCK-LIMIT", SetFileLockLimit, nullptr, 1, 2147483646u, nullptr, 0, 4),
        ROW("KEEP-FLOPPY-OPEN", SetFlagTwoValues, flags, 0, 0, kNoYes12, kExecFlagKeepFloppyOpen, 4),
        ROW("LARGE-FILE-LOCK-LIMIT", SetLargeFileLockLimit, nullptr, 1, 1048576, nullptr, 0, 4),
        ROW("RESOLVE-LEADING-NAME", SetResolve, &f.resolveLeadingName, 0, 0, kResolve, 0, 4),
        ROW("RESOLVE-SUBSEQUENT-NAMES", SetResolve, &f.resolveSubsequentNames, 0, 0, kResolve, 0, 4),
        ROW("SKIP-INITIAL-CWD-SEARCH", SetName, &f.skipInitialCwdSearch, 0, 0, kSkipCwd, 0, 2),
        ROW("USE-PROCEDURE-RECORD-LOCK-TIMEOUT", SetNumberOptional, &st.useProcedureLockTimeout, 0, 65535, nullptr, 0,
            2),
        ROW("DEFAULT-USE-PROCEDURE", SetUseProcedure, nullptr, 0, 0, kUseProcedure, 0, 4),
        ROW("ALLOW-EXTENDED-CHARS-IN-FILENAMES", SetExtendedChars, nullptr, 0, 0, kExtendedChars, 0, 2),
        ROW("ENABLE-OLD-DOS-FILENAME-HANDLING", SetName, &f.oldDosFileNames, 0, 0, kNoYes01, 0, 1),
        ROW("FORCE-USER-MODE", SetUserMode, nullptr, 0, 0, kUserMode, 1, 1),
        ROW("DISABLE-COMMIT-FILE", SetIgnored, nullptr, 0, 0, nullptr, 0, 0),
        ROW("FILE-HANDLE-LIMIT", SetIgnored, nullptr, 0, 0, nullptr, 0, 0),
        ROW("HARD-DISK-LETTER", SetIgnored, nullptr, 0, 0, nullptr, 0, 0),
        ROW("STACK-REDUCTION", SetIgnored, nullptr, 0, 0, nullptr, 0, 0),
        END_ROW,
    };
  }();
  return table.data();
}

// In the SetForce rows the mask is the bit within forceFlags. BLOCKING-BUFFERS and BLOCK-SIZE
// write the indexed entry alone, with a higher buffer limit (255) than the 99 of the general
// record.
const CfgKeywordEntry* IndexFilesTable() {
  static const std::vector<CfgKeywordEntry> table = [] {
    IndexedFileSettings& x = TheIndexedFileSettings();
    FileStatementSettings& st = TheFileStatementSettings();
    FileSettings& f = TheFileSettings();
    return std::vector<CfgKeywordEntry>{
        ROW("ALLOCATION-INCREMENT", SetNumberOptional, &st.allocationIncrement, 1, 9999, nullptr, 0, 2),
        ROW("MAXIMUM-INDIVISIBLE-TRANSFER-SIZE", SetNumber, &x.maximumIndivisibleTransferSize, 0, 65536, nullptr, 0, 4),
        ROW("BLOCKING-BUFFERS", SetNumber, &st.blockingBuffers[kSettingsIndexed], 3, 255, nullptr, 0, 4),
        ROW("BLOCK-SIZE", SetNumberOptional, &st.blockSize[kSettingsIndexed], 256, 65489, nullptr, 0, 2),
        ROW("DATA-COMPRESSION", SetNameOptional, &st.dataCompression, 0, 0, kCompression, 0, 2),
        ROW("KEY-COMPRESSION", SetNameOptional, &st.keyCompression, 0, 0, kCompression, 0, 2),
        ROW("FORCE-CLOSED", SetForce, nullptr, 0, 0, kNoYes12, 0x40, 4),
        ROW("FORCE-DATA", SetForce, nullptr, 0, 0, kNoYes12, 0x08, 4),
        ROW("FORCE-DISK", SetForce, nullptr, 0, 0, kNoYes12, 0x20, 4),
        ROW("FORCE-INDEX", SetForce, nullptr, 0, 0, kNoYes12, 0x10, 4),
        ROW("ENABLE-ATOMIC-IO", SetForce, nullptr, 0, 0, kNoYes12, 0x4000, 4),
        ROW("DEFAULT-FILE-VERSION-NUMBER", SetFileVersion, nullptr, 0, 4, nullptr, 0, 2),
        ROW("MINIMUM-BLOCK-SIZE", SetNumber, &x.minimumBlockSize, 256, 4096, nullptr, 0, 4),
        ROW("ROUND-TO-NICE-BLOCK-SIZE", SetName, &x.roundToNiceBlockSize, 0, 0, kNoYes01, 0, 1),
        ROW("USE-LARGE-FILE-LOCK-LIMIT", SetName, &x.useLargeFileLockLimit, 0, 0, kNoYes01, 0, 1),
        ROW("VERIFY-FILE-INTEGRITY", SetName, &f.verifyFileIntegrity, 0, 0, kNoYes01, 0, 1),
        ROW("ATOMIC-TRANSFER-SIZE", SetIgnored, nullptr, 0, 0, nullptr, 0, 0),
        ROW("PREVENT-WRITE-STARVATION", SetName, &x.preventWriteStarvation, 0, 0, kNoYes01, 0, 1),
        END_ROW,
    };
  }();
  return table.data();
}

// BLOCK-SIZE has a minimum of 0 because SetOrganisationBlockSize needs that value to withdraw the
// setting.
const CfgKeywordEntry* RelFilesTable() {
  static const std::vector<CfgKeywordEntry> table = [] {
    FileStatementSettings& st = TheFileStatementSettings();
    return std::vector<CfgKeywordEntry>{
        ROW("BLOCKING-BUFFERS", SetNumber, &st.blockingBuffers[kSettingsRelative], 1, 99, nullptr, 0, 4),
        ROW("BLOCK-SIZE", SetOrganisationBlockSize, &st.blockSize[kSettingsRelative], 0, 65489, nullptr, 0, 2),
        ROW("USE-LARGE-FILE-LOCK-LIMIT", SetName, &TheFileSettings().relativeLargeFileLockLimit, 0, 0, kNoYes01, 0, 1),
        END_ROW,
    };
  }();
  return table.data();
}

// TAB-STOPS has no range or target in its row; SetTabStops applies its own limits, and the comma
// between stops depends on IsListKeyword.
const CfgKeywordEntry* SeqFilesTable() {
  static const std::vector<CfgKeywordEntry> table = [] {
    FileStatementSettings& st = TheFileStatementSettings();
    FileSettings& f = TheFileSettings();
    return std::vector<CfgKeywordEntry>{
        ROW("BLOCKING-BUFFERS", SetNumber, &st.blockingBuffers[kSettingsSequential], 1, 99, nullptr, 0, 4),
        ROW("BLOCK-SIZE", SetOrganisationBlockSize, &st.blockSize[kSettingsSequential], 0, 65489, nullptr, 0, 2),
        ROW("DEVICE-SLEWING-RESERVE", SetNumber, &f.deviceSlewingReserve, 10, 999, nullptr, 0, 4),
        ROW("DEFAULT-TYPE", SetName, &st.defaultType, 0, 0, kSeqType, 0, 4),
        ROW("TAB-STOPS", SetTabStops, nullptr, 0, 0, nullptr, 0, 1),
        ROW("USE-LARGE-FILE-LOCK-LIMIT", SetName, &f.sequentialLargeFileLockLimit, 0, 0, kNoYes01, 0, 1),
        END_ROW,
    };
  }();
  return table.data();
}

// The flag rows share one optional word, printFlags. FORM-FEED-AVAILABLE uses the reversed table,
// so NO is what sets 0x40. The two LINAGE rows write to the statement settings and do not touch
// that word.
const CfgKeywordEntry* PrintAttrTable() {
  static const std::vector<CfgKeywordEntry> table = [] {
    FileStatementSettings& st = TheFileStatementSettings();
    return std::vector<CfgKeywordEntry>{
        ROW("COLUMNS", SetNumberOptional, &st.columns, 1, 65280, nullptr, 0, 2),
        ROW("LINES", SetNumberOptional, &st.lines, 1, 65535, nullptr, 0, 2),
        ROW("WRAP-COLUMN", SetNumberOptional, &st.wrapColumn, 1, 65280, nullptr, 0, 2),
        ROW("AUTO-LINE-FEED", SetPrintFlag, nullptr, 0, 0, kNoYes12, 0x10, 2),
        ROW("FORM-FEED-AVAILABLE", SetPrintFlag, nullptr, 0, 0, kYesNo12, 0x40, 2),
        ROW("TOP-OF-FORM-AT-CLOSE", SetTopOfForm, nullptr, 0, 0, kTopOfForm, 0x300, 2),
        ROW("WRAP-MODE", SetPrintFlag, nullptr, 0, 0, kWrapMode, 0x80, 2),
        ROW("LINAGE-PAGES-PER-PHYSICAL-PAGE", SetLinagePages, nullptr, 0, 255, nullptr, 0, 2),
        ROW("LINAGE-INITIAL-FORM-POSITION", SetFormPosition, nullptr, 0, 0, kFormPosition, 0x8000, 2),
        END_ROW,
    };
  }();
  return table.data();
}

// The mask column holds one distinct bit per keyword for FirstTime and has no link with the bits
// stored in the device flags. The minimum of DEVICE and PATH selects the field to write.
const CfgKeywordEntry kDeviceTable[] = {
    ROW("DEVICE", SetDeviceText, nullptr, 0, 0, nullptr, 0x001, 0),
    ROW("PATH", SetDeviceText, nullptr, 1, 0, nullptr, 0x002, 0),
    ROW("PIPE", SetDeviceOption, nullptr, 0, 0, kPipe, 0x004, 4),
    ROW("TAPE", SetDeviceOption, nullptr, 0, 0, kTape, 0x008, 4),
    ROW("RAW", SetDeviceOption, nullptr, 0, 0, kRaw, 0x010, 4),
    ROW("ERROR-ON-CANCEL", SetDeviceOption, nullptr, 0, 0, kErrorOnCancel, 0x020, 4),
    ROW("ESCAPE-SEQUENCES", SetDeviceOption, nullptr, 0, 0, kEscapes, 0x040, 4),
    ROW("REMOTE-PRINTER", SetDeviceOption, nullptr, 0, 0, kRemotePrinter, 0x080, 4),
    ROW("NONBLOCKING-FIFO", SetDeviceOption, nullptr, 0, 0, kNonblocking, 0x100, 4),
    END_ROW,
};

// Uses the mask and minimum columns in the same way as the device table, with recordKeywordsGiven
// shared between the two because one record is parsed at a time.
const CfgKeywordEntry kAccessMethodTable[] = {
    ROW("NAME", SetAccessMethodText, nullptr, 0, 0, nullptr, 0x1, 0),
    ROW("OPTIONS", SetAccessMethodText, nullptr, 1, 0, nullptr, 0x2, 0),
    ROW("CREATE-FILES", SetAccessMethodCreate, nullptr, 0, 0, kNoYes01, 0x4, 2),
    END_ROW,
};

#undef ROW
#undef END_ROW

// ---- Record handlers ----

uint32_t RunAttrRecord() { return CfgParseKeywords(RunAttrTable(), true); }
// The argument true makes CfgParseKeywords read the value before calling the setter. These tables
// have setters that expect the length and delimiter, so passing false would give them an empty
// value.
uint32_t FilesAttrRecord() { return CfgParseKeywords(FilesAttrTable(), true); }
uint32_t IndexFilesRecord() { return CfgParseKeywords(IndexFilesTable(), true); }
uint32_t RunOptionRecord() { return CfgParseKeywords(RunOptionTable(), true); }
uint32_t RelFilesRecord() { return CfgParseKeywords(RelFilesTable(), true); }
uint32_t SeqFilesRecord() { return CfgParseKeywords(SeqFilesTable(), true); }
uint32_t RunSortRecord() { return CfgParseKeywords(RunSortTable(), true); }
uint32_t PrintAttrRecord() { return CfgParseKeywords(PrintAttrTable(), true); }
uint32_t ExtensionNamesRecord() { return CfgParseKeywords(ExtensionNamesTable(), true); }
uint32_t InternationalizationRecord() { return CfgParseKeywords(InternationalizationTable(), true); }

// The rest of the statement is consumed without checking keywords or values, so an ignored record
// cannot fail on its contents.
uint32_t IgnoredRecord() {
  CfgSkipStatement();
  return 0;
}

TerminalConfigHooks terminalHooks;

// Without a registered handler the record is skipped instead of being rejected, so a configuration
// with terminal records can still be read. The hook is fetched when the record arrives, so it may
// be registered after start-up but must be in place before the reading.
uint32_t TerminalRecord(CfgRecordHandler handler) {
  if (handler == nullptr) return IgnoredRecord();
  return handler();
}
uint32_t TermInterfaceRecord() { return TerminalRecord(terminalHooks.termInterface); }
uint32_t TermInputRecord() { return TerminalRecord(terminalHooks.termInput); }
uint32_t TermAttrRecord() { return TerminalRecord(terminalHooks.termAttr); }

uint32_t DefineDeviceRecord() {
  DeviceRecord device;
  device.kind = kDeviceKindPlain;
  device.flags = 0x80000000u;
  // The setters write into this local record through the shared pointer. The pointer is cleared
  // straight after parsing, before the local can go out of scope or be moved from.
  currentDevice = &device;
  recordKeywordsGiven = 0;
  uint32_t status = CfgParseKeywords(kDeviceTable, false);
  currentDevice = nullptr;
  // Both DEVICE and PATH are required. A parsing error keeps its own status, since the test
  // applies after success alone.
  if (status == 0 && (device.name.empty() || device.path.empty())) status = kCfgListError;
  // Complete definitions wait in the collected list, so a failed record leaves nothing half-built
  // and the published table is not touched during the reading.
  if (status == 0) Config().collected.push_back(std::move(device));
  return status;
}

uint32_t AccessMethodRecord() {
  // The values are kept in a shared object, so the defaults must be restored before parsing or an
  // omitted OPTIONS would inherit an earlier record's text.
  accessMethod = AccessMethodValues{};
  recordKeywordsGiven = 0;
  uint32_t status = CfgParseKeywords(kAccessMethodTable, false);
  if (status == 0 && accessMethod.name.empty()) status = kCfgListError;
  if (status == 0) {
    std::vector<uint8_t>& list = TheFileSettings().accessMethodList;
    // Writes the high byte first, whatever the machine's byte order. Values must fit in 16 bits,
    // as higher bits are dropped.
    auto put16 = [&list](size_t value) {
      list.push_back(static_cast<uint8_t>(value >> 8));
      list.push_back(static_cast<uint8_t>(value));
    };
    // One entry is: create mark, name length, name, options length, options. NAME=ABC alone
    // appends the bytes 00 01 00 03 41 42 43 00 00. The entries follow one another without a
    // separator, so a reader depends on the two lengths.
    put16(accessMethod.createFiles);
    put16(accessMethod.name.size());
    list.insert(list.end(), accessMethod.name.begin(), accessMethod.name.end());
    put16(accessMethod.options.size());
    list.insert(list.end(), accessMethod.options.begin(), accessMethod.options.end());
  }
  accessMethod = AccessMethodValues{};
  return status;
}

// Singular and plural spellings lead to the same handler, so both affect the same settings. The
// null row at the end stops CfgFindRecord.
const CfgRecordEntry kRecordTable[] = {
    {"RUN-ATTR", RunAttrRecord},
    {"RUN-FILE-ATTR", FilesAttrRecord},
    {"RUN-FILES-ATTR", FilesAttrRecord},
    {"RUN-INDEX-FILE", IndexFilesRecord},
    {"RUN-INDEX-FILES", IndexFilesRecord},
    {"RUN-OPTION", RunOptionRecord},
    {"RUN-OPTIONS", RunOptionRecord},
    {"RUN-REL-FILE", RelFilesRecord},
    {"RUN-REL-FILES", RelFilesRecord},
    {"RUN-SEQ-FILE", SeqFilesRecord},
    {"RUN-SEQ-FILES", SeqFilesRecord},
    {"RUN-SORT", RunSortRecord},
    {"PRINT-ATTR", PrintAttrRecord},
    {"TERM-INTERFACE", TermInterfaceRecord},
    {"TERM-INPUT", TermInputRecord},
    {"TERM-ATTR", TermAttrRecord},
    {"COMPILER-OPTION", IgnoredRecord},
    {"COMPILER-OPTIONS", IgnoredRecord},
    {"EXTENSION-NAME", ExtensionNamesRecord},
    {"EXTENSION-NAMES", ExtensionNamesRecord},
    {"DEFINE-DEVICE", DefineDeviceRecord},
    {"TERM-UNIT", IgnoredRecord},
    {"KVROSTAR", IgnoredRecord},
    {"EXTERNAL-ACCESS-METHOD", AccessMethodRecord},
    {"INTERNATIONALIZATION", InternationalizationRecord},
    {nullptr, nullptr},
};

// CfgParseKeywords lets a comma follow the value for these names alone. A new keyword with a list
// setter must be added here, or its second value would fail with kCfgBadDelimiter before the
// setter runs.
bool IsListKeyword(std::string_view name) {
  return name == "TAB-STOPS" || name == "DISABLE-LOCAL-ACCESS-METHOD" || name == "ENABLE-LOCAL-ACCESS-METHOD" ||
         name == "ENABLE-LOGGING";
}

// Builds the published device table from the collected definitions: the special paths
// "Default" and "Dynamic" become their markers.
void BuildDeviceTable() {
  ConfigState& c = Config();
  c.table = std::move(c.collected);
  // A moved-from vector has no guaranteed contents, so it is emptied explicitly before the next
  // reading collects into it.
  c.collected.clear();
  for (DeviceRecord& device : c.table) {
    // Compares the first seven characters without regard to case and keeps what follows:
    // "default1" becomes "<DEFLT>1". Longer names that merely begin with the word are changed too.
    if (device.path.size() >= 7 && strncasecmp(device.path.c_str(), "Default", 7) == 0) {
      device.path.replace(0, 7, "<DEFLT>");
    } else if (device.path.size() >= 7 && strncasecmp(device.path.c_str(), "Dynamic", 7) == 0) {
      // The REMOTE-PRINTER bit chooses between the two markers. This runs after the whole record
      // was read, so the order of PATH and REMOTE-PRINTER in the statement does not matter.
      device.path.replace(0, 7, (device.flags & 0x08000000u) ? "<DYNRP>" : "<DYNLP>");
    }
  }
  // Hands over the address of the process-wide table after the paths are rewritten, so that the
  // finished texts are what gets published.
  SetDeviceTable(&c.table);
}

}  // namespace

// A single object for the process. Table rows keep addresses of its fields, so it may be assigned
// to but not recreated elsewhere.
RunConfigSettings& TheRunConfigSettings() {
  static RunConfigSettings settings;
  return settings;
}

// The comparison is exact, so the caller supplies upper case. Failure is -1 because 0 is the valid
// code of NUL. Several names share a code (DLE and WSFT are both 16), so a code cannot be turned
// back into one name.
int CfgControlCharacter(std::string_view name) {
  for (const CfgEnumEntry* row = kControlNames; row->name != nullptr; ++row) {
    if (name == row->name) return static_cast<int>(row->value);
  }
  return -1;
}

const CfgRecordEntry* CfgRecordTable() { return kRecordTable; }

// The comparison is exact and the whole name must match; null tells the caller that the record
// type is unknown.
const CfgRecordEntry* CfgFindRecord(std::string_view upperName) {
  for (const CfgRecordEntry* row = kRecordTable; row->name != nullptr; ++row) {
    if (upperName == row->name) return row;
  }
  return nullptr;
}

// Works on the current token, so it must be called before the next one is read. The returned row
// lies in the table and stays usable after the token has changed.
const CfgKeywordEntry* CfgFindKeyword(size_t length, const CfgKeywordEntry* table) {
  std::string_view name = CfgTokenUpper().substr(0, length);
  for (const CfgKeywordEntry* row = table; row->name != nullptr; ++row) {
    if (name == row->name) return row;
  }
  return nullptr;
}

// Also reads the current token in upper case, so value names may be written in any case. Quoting
// is not examined, and an empty token matches no row.
const CfgEnumEntry* CfgFindEnumValue(size_t length, const CfgEnumEntry* table) {
  std::string_view name = CfgTokenUpper().substr(0, length);
  for (const CfgEnumEntry* row = table; row->name != nullptr; ++row) {
    if (name == row->name) return row;
  }
  return nullptr;
}

// Walks the KEYWORD=value pairs of one statement: find the row, read the value if asked to, then
// let the row's setter check and store it. The first error ends the walk, and pairs handled before
// it keep their effect.
uint32_t CfgParseKeywords(const CfgKeywordEntry* table, bool valueFlag) {
  bool first = true;
  while (true) {
    // The record ends after its last pair; it needs one.
    if (!first && CfgAtStatementEnd()) return 0;
    first = false;
    char delimiter = ' ';
    const size_t length = CfgNextToken(&delimiter, true);
    // Because the end test is skipped on the first pass, a record with no pair at all arrives here
    // and returns kCfgUnknownName.
    if (length == 0) return kCfgUnknownName;
    if (delimiter != '=') return kCfgBadDelimiter;
    // The look-up must come before the value is read, since it uses the current token and the next
    // CfgNextToken replaces it.
    const CfgKeywordEntry* row = CfgFindKeyword(length, table);
    if (row == nullptr) return kCfgUnknownName;
    size_t valueLength = 0;
    char valueDelimiter = ' ';
    if (valueFlag) {
      valueLength = CfgNextToken(&valueDelimiter, true);
      // Length 0 has two meanings, and the quoted mark separates them: a missing value is an
      // error, while an empty quoted one goes on to the setter, which decides whether it makes
      // sense.
      if (valueLength == 0 && !CfgTokenQuoted()) return kCfgBadValue;
      // Pairs are separated by blanks, so a comma after an ordinary value is an error. For a list
      // keyword the comma is passed on and the setter reads the remaining values.
      if (valueDelimiter != ' ' && !(valueDelimiter == ',' && IsListKeyword(row->name))) return kCfgBadDelimiter;
    }
    // The command line's buffer size wins. The skip comes after the value token has been read, so
    // the next pass starts at the following keyword; the skipped value is not range-checked.
    // Comparing the table keeps the rule away from a B in another record.
    if (table == RunOptionTable() && std::string_view(row->name) == "B" && Config().bufferSizeGiven) continue;
    if (uint32_t status = row->setter(*row, valueLength, valueDelimiter)) return status;
  }
}

void SetTerminalConfigHooks(const TerminalConfigHooks& hooks) { terminalHooks = hooks; }
const TerminalConfigHooks& TerminalHooks() { return terminalHooks; }

// Puts the configurable settings back to their defaults by assigning into the existing objects,
// which keeps the addresses in the keyword tables valid. The execution flags, the option list and
// RuntimeOptions are not reset here.
void ResetConfiguredSettings() {
  TheRunConfigSettings() = RunConfigSettings{};
  FileSettings& files = TheFileSettings();
  files = FileSettings{};
  FileStatementSettings& statements = TheFileStatementSettings();
  // The search path lives in the same structure but is not set by a keyword here, so it is saved
  // before the structure is replaced and put back afterwards.
  const std::string searchPath = statements.searchPath;
  statements = FileStatementSettings{};
  statements.searchPath = searchPath;
  // These fields are reset one by one, leaving the structure's other contents alone; they are the
  // three that the setters above write.
  FileOpcodeSettings& opcodes = TheFileOpcodeSettings();
  opcodes.continueWithoutUse = false;
  opcodes.linagePagesPerPhysicalPage = 0;
  opcodes.linageTopOfForm = false;
  TheIndexedFileSettings() = IndexedFileSettings{};
  TheNumericState().run_options = EditCharacters{};
  TheSortSettings().intermediateFiles = 0;
  if (!(TheSortSettings().memorySize & kSortSizeGiven)) TheSortSettings().memorySize = 0;
  ConfigState& c = Config();
  c.collected.clear();
  c.printAttrGiven = false;
  // The published pointer is withdrawn before the table is emptied, so that it does not go on
  // referring to a table whose records are gone.
  SetDeviceTable(nullptr);
  c.table.clear();
}

// Must run before the first record is handled. The setters write to the same two fields, so a
// later call would take configured sizes for command-line ones and block further changes to them.
void BeginConfiguredSettings() {
  ConfigState& c = Config();
  c.bufferSizeGiven = RuntimeOptions().bufferSize != 0;
  c.sortSizeGiven = (TheSortSettings().memorySize & kSortSizeGiven) != 0;
}

uint32_t FinishConfiguredSettings() {
  ConfigState& c = Config();
  // With no definitions collected, the published table is left as it is instead of being replaced
  // by an empty one.
  if (!c.collected.empty()) BuildDeviceTable();
  const RunConfigSettings& settings = TheRunConfigSettings();
  // The path and mask go to the log together after the records are handled, so the order of
  // LOG-PATH and ENABLE-LOGGING does not matter.
  SetDiagnosticLogSettings(settings.logPath, settings.loggingMask);
  return 0;
}

// Drops definitions that have been read but not yet published; the current device table is
// unaffected.
void DiscardDeviceDefinitions() { Config().collected.clear(); }

// Belongs after the records have been read, since it depends on the final character set and print
// settings. ANSI adds 0x08 and NONE adds 0x02, even if no print setting was given.
void ApplyPrintCharacterSet() {
  const RunConfigSettings& settings = TheRunConfigSettings();
  std::optional<uint32_t>& flags = TheFileStatementSettings().printFlags;
  if (settings.windowsNativeCharset == kCharsetAnsi) {
    flags = flags.value_or(0) | 0x08;
  } else if (settings.windowsNativeCharset == kCharsetNone) {
    // For another character set the bit is added just when a print flag was configured:
    // AUTO-LINE-FEED=YES alone gives 0x10 and ends as 0x14. Otherwise an empty optional stays
    // empty, meaning not configured.
    flags = flags.value_or(0) | 0x02;
  } else if (Config().printAttrGiven) {
    flags = flags.value_or(0) | 0x04;
  }
}

}  // namespace zep::engine
