/*
 * Turns encoded option records into run settings, execution flags and entries of the runtime
 * option list, and writes the console texts of the command line. ProcessOptionRecords uses each
 * record's type as an index into a handler table, and a handler that returns false ends the walk;
 * what earlier records changed stays changed. The entries live in one circular list, and
 * currentProgramName points into one of them, so FreeRuntimeOptions drops both together. The
 * messages share one set of insertion values, so a text that uses them clears them first.
 */
#include "engine/config/option_records.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/base/messages.h"
#include "engine/base/runtime_errors.h"
#include "engine/config/command_line.h"
#include "engine/config/exec_flags.h"
#include "engine/core/rsa.h"
#include "engine/core/version.h"

namespace zep::engine {

namespace {

constexpr size_t kArgumentTextMax = 2048;
constexpr int kMsgBanner = 3;
constexpr int kMsgPlatform = 5;
constexpr int kMsgOptionNotValid = 11;
constexpr int kMsgUsageFirst = 14;
constexpr int kMsgUsageLast = 16;
constexpr size_t kConfigColumnShift = 50;
constexpr size_t kConfigLineMax = 80;

bool bannerShown = false;

ListItem& OptionListHead() {
  // The head links to itself, which is the empty circular list; its flag lets FreeRuntimeOptions
  // tell it from the entries.
  static ListItem head{&head, &head, kListHeadFlag};
  return head;
}

// Decimal value of a checked digit string, saturated at UINT32_MAX.
uint32_t DecimalOf(const char* text) {
  // The 64-bit sum is checked after every digit, so it cannot wrap: 4294967296 and anything larger
  // give 4294967295. An empty text gives 0.
  uint64_t value = 0;
  for (const char* c = text; *c >= '0' && *c <= '9'; ++c) {
    value = value * 10 + static_cast<uint64_t>(*c - '0');
    if (value > UINT32_MAX) return UINT32_MAX;
  }
  return static_cast<uint32_t>(value);
}

using OptionHandler = bool (*)(const OptionRecordView& record, uint32_t valueWord, char letter);

bool RefuseInError(const OptionRecordView& record, char letter) {
  ShowOptionError(record.errorText, letter);
  return false;
}

bool OptionNotValid(const OptionRecordView& record, uint32_t, char) {
  const char letter = record.value[0];
  if (record.error) return RefuseInError(record, letter);
  // The banner goes first because it fills the same insertion values.
  ShowBanner();
  ClearInsertionValues();
  CopyInsertionValue(1, &letter, 1);
  DisplayRunMessage(kMsgOptionNotValid, 1);
  return false;
}

bool OptionMainProgram(const OptionRecordView& record, uint32_t kind, char) {
  // A missing main program is found later, when the run looks for it.
  if (record.error) return true;
  OptionEntry* entry = AddOptionEntry(std::strlen(record.value), static_cast<uint16_t>(kind), record.value, false);
  if (entry == nullptr) {
    ShowUsage();
    return false;
  }
  // The name is borrowed from the list entry, not copied, so it is valid only as long as that
  // entry exists.
  RuntimeOptions().currentProgramName = entry->payload;
  return true;
}

bool OptionListEntry(const OptionRecordView& record, uint32_t kind, char letter) {
  if (record.error) return RefuseInError(record, letter);
  // Earlier entries of the kind go before the new one is added; the other order would free the new
  // one too. The last option given wins.
  ListFreeMatching(static_cast<uint16_t>(kind), RuntimeOptionList());
  const bool counted = kind == kOptArgumentText;
  return AddOptionEntry(std::strlen(record.value), static_cast<uint16_t>(kind), record.value, counted) != nullptr;
}

bool OptionFileName(const OptionRecordView& record, uint32_t kind, char letter) {
  if (record.error) return RefuseInError(record, letter);
  // A configuration file replaces an earlier one; libraries add up.
  if (kind != kOptLibrary) ListFreeMatching(static_cast<uint16_t>(kind), RuntimeOptionList());
  return AddOptionEntry(std::strlen(record.value), static_cast<uint16_t>(kind), record.value, false) != nullptr;
}

bool OptionBufferSize(const OptionRecordView& record, uint32_t, char letter) {
  if (record.error) return RefuseInError(record, letter);
  RuntimeOptions().bufferSize = DecimalOf(record.value);
  return true;
}

bool OptionSortSize(const OptionRecordView& record, uint32_t, char letter) {
  if (record.error) return RefuseInError(record, letter);
  // The marker bit is taken out of the number and then set, so it is on for every accepted size,
  // even 0, whatever the digits say.
  TheSortSettings().memorySize = (DecimalOf(record.value) & ~kSortSizeGiven) | kSortSizeGiven;
  return true;
}

bool OptionFillCharacter(const OptionRecordView& record, uint32_t, char letter) {
  if (record.error) return RefuseInError(record, letter);
  uint8_t fill = 0;
  if (!FillCharacterValue(record.value, &fill)) return false;
  RuntimeOptions().fillCharacter = fill;
  RuntimeOptions().fillCharacterGiven = true;
  return true;
}

bool OptionSwitches(const OptionRecordView& record, uint32_t, char letter) {
  if (record.error) return RefuseInError(record, letter);
  uint8_t switches = 0;
  // The first character is switch 1 in bit 0: "101" gives 1 + 4 = 5. Switches beyond the end of a
  // shorter text are off, and the whole byte is replaced, so an earlier option S leaves nothing
  // behind.
  for (size_t i = 0; i < 8 && record.value[i] != '\0'; ++i) {
    if (record.value[i] == '1') switches = static_cast<uint8_t>(switches | (1u << i));
  }
  RuntimeOptions().switches = switches;
  return true;
}

bool OptionExecFlag(const OptionRecordView& record, uint32_t flag, char letter) {
  if (record.error) return RefuseInError(record, letter);
  TheRsa().ExecFlags |= flag;
  return true;
}

// The meaning of valueWord depends on the handler: an option list kind for the handlers that add
// entries, an execution-flag bit for OptionExecFlag, and unused where it is 0. The letter serves
// the error text.
struct HandlerRow {
  OptionHandler handler;
  uint32_t valueWord;
  char letter;
};

// Indexed by record type.
const HandlerRow kOptionHandlerTable[] = {
    {OptionNotValid, 0, ' '},
    {OptionMainProgram, kOptMainProgram, ' '},
    {OptionListEntry, kOptArgumentText, 'A'},
    {OptionBufferSize, 0, 'B'},
    {OptionFileName, kOptConfigFile, 'C'},
    {OptionExecFlag, kExecFlagDebugger, 'D'},
    {OptionExecFlag, kExecFlagI, 'I'},
    {OptionExecFlag, kExecFlagNoBanner, 'K'},
    {OptionFileName, kOptLibrary, 'L'},
    {OptionExecFlag, kExecFlagM, 'M'},
    {OptionSwitches, 0, 'S'},
    {OptionSortSize, 0, 'T'},
    {OptionFileName, kOptSupplementalConfig, 'X'},
    {OptionExecFlag, kExecFlagVerbose, 'V'},
    {OptionListEntry, kOptQueueName, 'Q'},
    {OptionFillCharacter, 0, 'F'},
};
// Taken from the table, so the range check in ProcessOptionRecords follows when a row is added; 16
// rows allow types 0 to 15.
constexpr size_t kHandlerCount = sizeof kOptionHandlerTable / sizeof kOptionHandlerTable[0];

}  // namespace

RuntimeOptionSettings& RuntimeOptions() {
  static RuntimeOptionSettings settings;
  return settings;
}

ListItem* RuntimeOptionList() { return &OptionListHead(); }

OptionEntry* NewOptionEntry(size_t payloadSize, uint16_t kind) {
  // The length field has 16 bits, so a longer payload is refused rather than cut.
  if (payloadSize > UINT16_MAX) return nullptr;
  OptionEntry* entry = nullptr;
  // The payload is declared with one character but continues past the struct; the extra byte holds
  // the NUL, so a 5-character text takes 6 bytes there.
  const size_t size = offsetof(OptionEntry, payload) + payloadSize + 1;
  if (ALLOCATE_MEMORY(&entry, static_cast<uint32_t>(size)) != 0) return nullptr;
  entry->links.flags = kind;
  entry->length = static_cast<uint16_t>(payloadSize);
  entry->payload[payloadSize] = '\0';
  // The place before the head of a circular list is its end, so entries stay in the order they
  // were added.
  ListInsertBefore(RuntimeOptionList(), &entry->links);
  return entry;
}

OptionEntry* AddOptionEntry(size_t textLength, uint16_t kind, const char* text, bool counted) {
  if (text == nullptr) textLength = 0;
  if (!counted) {
    OptionEntry* entry = NewOptionEntry(textLength, kind);
    if (entry != nullptr && textLength > 0) std::memcpy(entry->payload, text, textLength);
    return entry;
  }
  // A counted entry has one fixed size whatever the text: longer text is cut, shorter text is
  // filled up with blanks. A length of 300 is stored as the bytes 1 and 44.
  const size_t kept = textLength < kArgumentTextMax ? textLength : kArgumentTextMax;
  OptionEntry* entry = NewOptionEntry(2 + kArgumentTextMax, kind);
  if (entry == nullptr) return nullptr;
  entry->payload[0] = static_cast<char>(kept >> 8);
  entry->payload[1] = static_cast<char>(kept & 0xFF);
  if (kept > 0) std::memcpy(entry->payload + 2, text, kept);
  std::memset(entry->payload + 2 + kept, ' ', kArgumentTextMax - kept);
  return entry;
}

OptionEntry* FindOptionEntry(ListItem* list, uint16_t kindMask) {
  ListItem* cursor = list;
  while (ListNext(&cursor)) {
    // Kinds are single bits, so a mask can ask for several at once, and the first match in list
    // order is returned. The cast relies on links being the first member of OptionEntry.
    if (cursor->flags & kindMask) return reinterpret_cast<OptionEntry*>(cursor);
  }
  return nullptr;
}

OptionEntry* FindRuntimeOption(uint16_t kindMask) { return FindOptionEntry(RuntimeOptionList(), kindMask); }

void FreeRuntimeOptions() {
  // The mask holds every flag but the head's, so the entries go and the head stays for the next
  // run.
  ListFreeMatching(static_cast<uint16_t>(~kListHeadFlag), RuntimeOptionList());
  RuntimeOptions().currentProgramName = nullptr;
}

bool ProcessOptionRecords(const uint8_t* records, size_t length) {
  size_t at = 0;
  while (true) {
    OptionRecordView record{};
    if (!ReadOptionRecord(records + at, length - at, &record)) return false;
    if (record.type == kRecEnd) return true;
    if (record.type >= kHandlerCount) return false;
    const HandlerRow& row = kOptionHandlerTable[record.type];
    if (!row.handler(record, row.valueWord, row.letter)) return false;
    at += record.length;
    // Only an end record leads to true, so data that stops after a complete record is refused,
    // though its options have been applied by then.
    if (at >= length) return false;  // no end record
  }
}

// ---- Console texts ----

void ShowBanner() {
  if (bannerShown || (TheRsa().ExecFlags & kExecFlagNoBanner) != 0) return;
  bannerShown = true;
  std::string version = kRuntimeVersionText;
  // A trailing ".00" is dropped only from texts of more than 5 characters: "2.0.00" becomes "2.0",
  // while "12.00" stays whole.
  if (version.size() > 5 && version.compare(version.size() - 3, 3, ".00") == 0) {
    version.resize(version.size() - 3);
  }
  ClearInsertionValues();
  CopyInsertionValue(1, version.data(), version.size());
  SetInsertionFromMessage(2, kMsgPlatform, 0);
  DisplayRunMessage(kMsgBanner, 2);
  MessageLineStart();
  DisplayMessageLine();
}

void ResetBannerShown() { bannerShown = false; }

void ShowUsage() {
  ShowBanner();
  if (RuntimeOptions().editorSessionActive) return;
  for (int message = kMsgUsageFirst; message <= kMsgUsageLast; ++message) {
    DisplayRunMessage(message, 0);
  }
}

void ShowOptionError(const char* errorText, char letter) {
  ShowBanner();
  ClearInsertionValues();
  CopyInsertionValue(1, &letter, 1);
  DisplayRunMessage(kMsgOptionNotValid, 1);
  std::string line = " ";
  line += errorText != nullptr ? errorText : "";
  DisplayLongMessage(line.data(), line.size());
}

void ReportConfigurationError(uint32_t column, uint32_t errorStatus, uint32_t recordNumber, const char* recordText,
                              size_t recordLength, int sourceKind) {
  ClearInsertionValues();
  BeginErrorReport(errorStatus);
  SetErrorTypeInsertions(errorStatus);
  if (recordNumber == 0) {
    SetInsertionFromMessage(3, 27, 0);
    DisplayRunMessage(21, 4);
  } else {
    char number[16];
    std::snprintf(number, sizeof number, "%u", recordNumber);
    CopyInsertionValue(3, number, std::strlen(number));
    static const int kSourceMessages[] = {28, 29, 30, 122};
    // A source kind outside 0 to 3 leaves insertion 4 unset here instead of reading past the
    // table.
    if (sourceKind >= 0 && sourceKind < 4) {
      SetInsertionFromMessage(4, kSourceMessages[sourceKind], 0);
    }
    DisplayRunMessage(24, 4);
  }
  if (recordText == nullptr || recordLength == 0) return;
  // The record, shifted so that the error column is at most 50, and a '$' under the error.
  size_t shift = 0;
  size_t shownColumn = column;
  // Column 70 gives a shift of 20: the text starts at its 21st character and the mark follows 50
  // blanks, under the character at offset 70. Columns up to 50 shift nothing.
  if (shownColumn > kConfigColumnShift) {
    shift = shownColumn - kConfigColumnShift;
    shownColumn = kConfigColumnShift;
  }
  const size_t available = recordLength > shift ? recordLength - shift : 0;
  MessageLineStart();
  MessageLineAppendChars(recordText + shift, available < kConfigLineMax ? available : kConfigLineMax);
  DisplayMessageLine();
  MessageLineStart();
  for (size_t i = 0; i < shownColumn; ++i) MessageLineAppendChar(' ');
  MessageLineAppendChar('$');
  DisplayMessageLine();
}

}  // namespace zep::engine
