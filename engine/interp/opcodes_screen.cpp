// Screen-section ACCEPT and DISPLAY: a screen is a table of fields (a big-endian entry count,
// then 16 bytes per field) that the program's file table names; each field goes through the
// single-field machinery with its own position, attributes and item. ACCEPT walks the input
// fields as the terminal's screen actions say, validates what was typed and shows a
// validation message on the last line until the field is typed again.
#include "engine/interp/opcodes_screen.h"

#include <algorithm>
#include <cstring>

#include "engine/base/message_catalogue.h"
#include "engine/base/runtime_errors.h"
#include "engine/core/rsa.h"
#include "engine/interp/descriptors.h"
#include "engine/interp/exec_context.h"
#include "engine/interp/interp_errors.h"
#include "engine/interp/interpreter.h"
#include "engine/interp/loader/program.h"
#include "engine/interp/opcode_install.h"
#include "engine/interp/opcodes_display.h"
#include "engine/interp/operands.h"
#include "engine/numeric/numeric_state.h"
#include "engine/terminal/lvio.h"
#include "engine/terminal/numeric_input.h"

namespace zep::engine {

namespace {

// As this code reads an entry, bytes 0-1 hold the flags, 4-5 the CONTROL item's number, 6 and 7
// the line and column offsets, 8-9 the item's number, and 10 and 11 the resolved position that
// PrepareScreen writes back.
constexpr size_t kEntrySize = 16;
constexpr uint16_t kNotGiven = 65535;

// Entry flags.
constexpr uint16_t kEntryAdvances = 0xE;
constexpr uint16_t kEntryInput = 0x4;
// Set, the item's content is shown as it stands; clear, an input field is filled with prompt
// characters on DISPLAY and prompted for on ACCEPT.
constexpr uint16_t kEntryValue = 0x8;
constexpr uint16_t kEntryLow = 0x100;
constexpr uint16_t kEntryHigh = 0x200;
constexpr uint16_t kEntryFull = 0x400;
constexpr uint16_t kEntryRequired = 0x800;
constexpr uint16_t kEntrySecure = 0x2000;
constexpr uint16_t kEntryConvert = 0x4000;

// Flags bits of the field requests.
constexpr uint32_t kInput = 0x2;
constexpr uint32_t kPrompt = 0x4;
constexpr uint32_t kEcho = 0x10;
constexpr uint32_t kEraseMask = 0x180;
constexpr uint32_t kEraseLine = 0x100;
constexpr uint32_t kConvert = 0x200;
constexpr uint32_t kTab = 0x400;
constexpr uint32_t kHigh = 0x1000;
constexpr uint32_t kLow = 0x2000;
constexpr uint32_t kBeep = 0x4000;
constexpr uint32_t kUpdate = 0x8000;
constexpr uint32_t kAcceptStatement = 0x200000;
constexpr uint32_t kScreenField = 0x80000000;

// These two bits are tested in the RSA's ExecFlags, not in a field request.
constexpr uint32_t kOptionNoBeep = 0x10;
constexpr uint32_t kOptionLowAccept = 0x40;

// One instance serves the whole process. The table pointer leads into the selected program's data,
// so it is only good while that data stays in place.
struct ScreenState {
  uint8_t* table = nullptr;  // the entry count, then the entries
  uint16_t count = 0;
  uint16_t startLine = 1;
  uint16_t startColumn = 1;
  // A message stands on the last line; AcceptScreen clears it after the next field has been typed.
  bool errorShown = false;
};

[[noreturn]] void Inconsistent() { RaiseInternalError(kInternalInconsistentProgram); }

ScreenState& S() {
  static ScreenState s;
  return s;
}

uint16_t BE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// The index is not checked here. Select has checked that the whole table lies in the program's
// data, so callers only have to stay below count. Entry 2 starts at byte 2 + 2 * 16 = 34.
uint8_t* Entry(unsigned n) { return S().table + 2 + n * kEntrySize; }
uint16_t EntryFlags(unsigned n) { return BE16(Entry(n)); }

// 179, 180: the screen of file table entry n.
void Select(uint32_t n) {
  const LoadedProgram* nest = TheExecContext().nest;
  if (nest == nullptr || nest->fileTable == nullptr || n >= nest->fileCount) Inconsistent();
  uint8_t* table = nest->fileTable[n].controlBlock;
  // The two count bytes must lie inside the data before BE16 reads them.
  if (table == nullptr || table < nest->data || table + 2 > nest->data + nest->dataSize) Inconsistent();
  const uint16_t count = BE16(table);
  // The size is computed in 64 bits from a count the program supplies: 3 entries need 2 + 48 = 50
  // bytes.
  if (!nest->DataHolds(static_cast<uint64_t>(table - nest->data), 2 + uint64_t{count} * kEntrySize)) Inconsistent();
  ScreenState& s = S();
  s.table = table;
  s.count = count;
  s.startLine = 1;
  s.startColumn = 1;
}

void SelectScreen() {
  Select(OperandU8(1));
  Advance(2);
}

void SelectScreenLong() {
  Select(OperandU16(1));
  Advance(3);
}

void RequireScreen() {
  if (S().table == nullptr) Inconsistent();
}

// The screen's lines and columns (terminal request 10).
void ScreenSize(uint16_t& lines, uint16_t& columns) {
  LvioReg reg;
  ClearLvioReg(reg);
  uint32_t result = 0;
  const uint32_t status = LvioDispatch(kLvioScreenSize, nullptr, &reg, &result);
  if (status != 0) FatalRuntimeError(status);
  // The fallback to 25 by 80 also keeps both sizes at 1 or more, which the clamps in EntryPosition
  // need for a valid range.
  lines = reg.Line != 0 ? reg.Line : 25;
  columns = reg.Column != 0 ? reg.Column : 80;
}

// The position rule of an entry, from the start of the screen and the entry before it.
void EntryPosition(unsigned n, uint16_t lines, uint16_t columns, int& line, int& column) {
  const ScreenState& s = S();
  const uint8_t* e = Entry(n);
  const uint16_t flags = BE16(e);
  const uint8_t* previous = n > 0 ? Entry(n - 1) : nullptr;
  int l = s.startLine - 1;
  int c = s.startColumn - 1;
  bool columnRule = true;
  // Flag 0x80 without 0x40 counts the line from the screen's start; otherwise it counts from the
  // resolved line of the entry before, or from the start line for the first entry.
  if ((flags & 0x80) && !(flags & 0x40)) {
    if (!(flags & 0x20)) {
      c = 1;
      columnRule = false;
    }
  } else {
    l = previous != nullptr ? previous[10] : l + 1;
  }
  if (columnRule && ((flags & 0x10) || !(flags & 0x20))) {
    if (previous != nullptr)
      c = previous[11] + ((BE16(previous) & kEntryAdvances) ? 1 : 0);
    else
      c = s.startColumn;
  }
  line = std::clamp(l + e[6], 1, static_cast<int>(lines));
  column = std::clamp(c + e[7], 1, static_cast<int>(columns));
}

// False means there is nothing to work on (number 0 or no descriptor): DISPLAY then shows a single
// blank and ACCEPT passes over the field.
bool ItemOf(unsigned n, OperandRegister& op) {
  const uint16_t id = BE16(Entry(n) + 8);
  if (id == 0) return false;
  Dope* d = GetItemDope(0, id);
  if (d == nullptr) return false;
  LoadOperandFromDope(op, *d);
  return true;
}

// Prepares the statement block for entry n: flags, prompt, CONTROL operand, position.
void PrepareEntry(unsigned n, uint32_t flags, bool accept, uint16_t lines, uint16_t columns) {
  LvioReg& r = StatementRequestBlock();
  const uint16_t entryFlags = EntryFlags(n);
  // Taken before ClearLvioReg wipes the block; of these bits only 0x20000 is carried into the new
  // request.
  const uint32_t kept = r.Flags & 0x2C70000;
  ClearLvioReg(r);
  r.Flags = flags | (kept & 0x20000);
  r.PromptChar = AcceptPromptCharacter();
  if (entryFlags & kEntrySecure) r.SecureChar = '*';
  const uint16_t control = BE16(Entry(n) + 4);
  if (control != 0) {
    OperandRegister text;
    if (Dope* d = GetItemDope(0, control); d != nullptr) {
      LoadOperandFromDope(text, *d);
      ApplyControlText(text.address, text.length);
    }
  }
  // AcceptScreen may set kConvert again after this call, for edited items and entries flagged
  // kEntryConvert.
  if (accept && !(entryFlags & kEntryValue)) r.Flags &= ~kConvert;
  int line = 0;
  int column = 0;
  EntryPosition(n, lines, columns, line, column);
  // Set after the CONTROL text has been applied, so the entry's own rule decides the position.
  r.Line = static_cast<uint16_t>(line);
  r.Column = static_cast<uint16_t>(column);
}

// Screen preparation: every entry's position, resolved by the terminal (request 8).
void PrepareScreen(bool accept, uint16_t lines, uint16_t columns) {
  // The order matters: an entry's position may build on bytes 10 and 11 of the entry before it,
  // which the previous round has just stored.
  for (unsigned n = 0; n < S().count; ++n) {
    PrepareEntry(n, 0, accept, lines, columns);
    LvioReg& r = StatementRequestBlock();
    uint32_t result = 0;
    const uint32_t status = LvioDispatch(kLvioResolveField, nullptr, &r, &result);
    if (status != 0) FatalRuntimeError(status);
    // The resolved position goes back into the program's table in one byte each, hence the limit
    // of 255.
    Entry(n)[10] = static_cast<uint8_t>(std::min<uint16_t>(r.Line, 255));
    Entry(n)[11] = static_cast<uint8_t>(std::min<uint16_t>(r.Column, 255));
  }
}

// Call this after PrepareEntry, which clears the block and sets the position it worked out itself;
// this puts the terminal's resolved one in its place.
void PositionAtEntry(unsigned n) {
  LvioReg& r = StatementRequestBlock();
  r.Line = Entry(n)[10];
  r.Column = Entry(n)[11];
}

// The last line: a validation message, or cleared.
void MessageLine(const char* text, uint16_t lines) {
  LvioReg reg;
  ClearLvioReg(reg);
  const size_t length = text != nullptr ? std::strlen(text) : 0;
  reg.Flags = 0x1 | kHigh | kEraseLine;
  // Only a real message beeps; clearing the line is silent.
  if (length != 0 && !(TheRsa().ExecFlags & kOptionNoBeep)) reg.Flags |= kBeep;
  reg.Special = 0xFFFF;
  reg.Line = lines;
  reg.Column = 1;
  reg.Length = static_cast<uint16_t>(length);
  // A writable copy, because the request takes a non-const pointer. With no text the pointer is
  // null and the length 0, and kEraseLine alone is left to clear the line.
  std::string data(text != nullptr ? text : "");
  uint32_t result = 0;
  const uint32_t status = LvioDispatch(kLvioField, data.empty() ? nullptr : data.data(), &reg, &result);
  if (status != 0) FatalRuntimeError(status);
}

ScreenItemShape ShapeOf(const OperandRegister& op) {
  ScreenItemShape shape;
  shape.numeric = op.dataType != DataType::kNonNumeric;
  shape.alphabetic = op.workCode == WorkCode::kABS || op.workCode == WorkCode::kABS2;
  // Types not listed count as unsigned, so ValidateScreenField refuses a typed sign for them with
  // message 58.
  switch (op.dataType) {
    case DataType::kTrailingSeparate:
    case DataType::kTrailingCombined:
    case DataType::kLeadingSeparate:
    case DataType::kLeadingCombined:
    case DataType::kDigitBytesSigned:
    case DataType::kPackedSigned:
    case DataType::kBinarySigned:
    case DataType::kTrailingZone:
    case DataType::kLeadingZone:
    case DataType::kNativeSigned:
      shape.isSigned = true;
      break;
    default:
      break;
  }
  shape.digits = op.digits;
  shape.scale = op.scale;
  return shape;
}

// Extended 59: DISPLAY of the selected screen.
void DisplayScreen() {
  RequireScreen();
  uint16_t lines = 0;
  uint16_t columns = 0;
  ScreenSize(lines, columns);
  // The whole table is resolved in a first pass; the loop below then shows each field at its
  // stored position.
  PrepareScreen(false, lines, columns);
  for (unsigned n = 0; n < S().count; ++n) {
    const uint16_t flags = EntryFlags(n);
    const uint32_t intensity = (flags & kEntryHigh) ? kHigh : kLow;
    PrepareEntry(n, intensity | kScreenField, false, lines, columns);
    PositionAtEntry(n);
    OperandRegister op;
    // Stands in for the item of an entry without one. It must outlive the DisplayScreenField call,
    // since op only points at it.
    std::string blank(" ");
    if (!ItemOf(n, op)) {
      op = OperandRegister{};
      op.address = reinterpret_cast<uint8_t*>(blank.data());
      op.length = 1;
    } else if ((flags & kEntryInput) && !(flags & kEntryValue) && op.address != nullptr) {
      // The prompt characters are written into the item's own storage and shown from there.
      std::memset(op.address, AcceptPromptCharacter(), op.length);
    }
    DisplayScreenField(op);
  }
}

// The program's cursor item (an item reference in its object header): its bytes, when it is
// an item of 4 or 6 bytes (two or three digits for the line, as many for the column).
bool CursorItemBytes(uint8_t** bytes, uint32_t* length) {
  const ProgramEntry* entry = TheRunUnit().current;
  if (entry == nullptr || entry->loaded == nullptr) return false;
  const uint32_t reference = entry->loaded->cursorItem;
  const uint16_t first = static_cast<uint16_t>(reference >> 16);
  // The top two bits choose the form. 00 and 01 name table 0 or 1 with a 14-bit item number in the
  // upper half: 0x40050000 is table 1, item 5. 10 is the long form, with the table in bits 28-29
  // and a 24-bit number: 0x90001234 is table 1, item 0x1234. 11 names no item.
  unsigned table = first >> 14;
  uint32_t item = first & 0x3FFF;
  if ((first & 0xC000) == 0xC000) return false;
  if ((first & 0xC000) == 0x8000) {
    table = (reference >> 28) & 0x3;
    item = reference & 0xFFFFFF;
    if (table > 1) return false;
  }
  if (item == 0) return false;
  const Dope* d = GetItemDope(table, item);
  if (d == nullptr || d->address == nullptr || (d->length != 4 && d->length != 6)) return false;
  *bytes = d->address;
  *length = d->length;
  return true;
}

// The position the cursor item names: false when it holds a non-digit, a zero or a position
// outside the screen.
bool CursorPosition(uint16_t lines, uint16_t columns, int* line, int* column) {
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
  if (!CursorItemBytes(&bytes, &length)) return false;
  const uint32_t half = length / 2;
  int values[2] = {0, 0};
  for (uint32_t i = 0; i < length; ++i) {
    if (bytes[i] < '0' || bytes[i] > '9') return false;
    values[i / half] = values[i / half] * 10 + (bytes[i] - '0');
  }
  if (values[0] < 1 || values[0] > lines || values[1] < 1 || values[1] > columns) return false;
  *line = values[0];
  *column = values[1];
  return true;
}

// Writes a position into the cursor item in its own form (the digits of each half, kept to
// their width).
void StoreCursorPosition(int line, int column) {
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
  if (!CursorItemBytes(&bytes, &length)) return;
  const uint32_t half = length / 2;
  const int values[2] = {line, column};
  for (int part = 0; part < 2; ++part) {
    int v = values[part];
    for (uint32_t i = half; i-- > 0;) {
      bytes[part * half + i] = static_cast<uint8_t>('0' + v % 10);
      v /= 10;
    }
  }
}

// Extended 58: ACCEPT of the selected screen.
void AcceptScreen() {
  RequireScreen();
  ScreenState& s = S();
  uint16_t lines = 0;
  uint16_t columns = 0;
  ScreenSize(lines, columns);
  PrepareScreen(true, lines, columns);
  // Table indexes of the input fields; at, below, indexes this list and not the table.
  std::vector<unsigned> inputs;
  for (unsigned n = 0; n < s.count; ++n) {
    if (EntryFlags(n) & kEntryInput) inputs.push_back(n);
  }
  size_t at = 0;
  // A valid cursor item starts the input at the field that holds its position (with the
  // cursor there), or else at the nearest field that begins after it.
  int cursorLine = 0;
  int cursorColumn = 0;
  const bool cursorGiven = CursorPosition(lines, columns, &cursorLine, &cursorColumn);
  uint16_t startOffset = 0;
  if (cursorGiven) {
    const long wanted = long{cursorLine} * 1000 + cursorColumn;
    long nearest = -1;
    for (size_t i = 0; i < inputs.size(); ++i) {
      const uint8_t* e = Entry(inputs[i]);
      const long begins = long{e[10]} * 1000 + e[11];
      OperandRegister op;
      const uint32_t width = ItemOf(inputs[i], op) ? std::max<uint32_t>(op.length, 1) : 1;
      if (e[10] == cursorLine && cursorColumn >= e[11] && uint32_t(cursorColumn - e[11]) < width) {
        at = i;
        // The offset counts from 1: a field beginning in column 10 with the cursor in column 12
        // gives 3.
        startOffset = static_cast<uint16_t>(cursorColumn - e[11] + 1);
        break;
      }
      // If no field holds the cursor or begins after it, at stays 0 and input starts at the first
      // field.
      if (begins > wanted && (nearest < 0 || begins < nearest)) {
        nearest = begins;
        at = i;
      }
    }
  }
  // Where the cursor stands when the ACCEPT ends.
  int endLine = cursorLine;
  int endColumn = cursorColumn;
  // The cursor offset counts from 1, and a long field may run past the right edge: column 78 with
  // offset 5 is column 82, which on 80 columns becomes column 2 of the next line.
  auto takeEnd = [&](const LvioReg& r) {
    endLine = r.Line;
    endColumn = r.Column + (r.CursorOffset > 0 ? r.CursorOffset - 1 : 0);
    while (endColumn > columns) {
      endColumn -= columns;
      ++endLine;
    }
  };
  // What was entered into a field that a validation message sends back: shown again when
  // the field is typed again.
  std::string entered;
  while (at < inputs.size()) {
    const unsigned n = inputs[at];
    const uint16_t flags = EntryFlags(n);
    uint32_t f = kInput | kAcceptStatement | kTab | kScreenField;
    f |= (flags & kEntryValue) ? kUpdate : kPrompt;
    if (flags & kEntryLow)
      f |= kLow;
    else if (flags & kEntryHigh)
      f |= kHigh;
    else
      f |= (TheRsa().ExecFlags & kOptionLowAccept) ? kLow : kHigh;
    PrepareEntry(n, f, true, lines, columns);
    PositionAtEntry(n);
    LvioReg& r = StatementRequestBlock();
    // Done after PrepareEntry, so that a beep or erase asked for by the CONTROL text does not
    // reach the input request.
    r.Flags &= ~(kBeep | kEraseMask);
    r.ExceptionCode = 0;
    OperandRegister op;
    if (!ItemOf(n, op)) {
      ++at;
      continue;
    }
    const bool edited = op.dataType == DataType::kNumericEdited;
    if (edited || (flags & kEntryConvert)) r.Flags |= kEcho | kConvert;
    // Used up by the first field that is really typed; later fields start without it.
    if (startOffset != 0) {
      r.CursorOffset = startOffset;
      startOffset = 0;
    }
    SetScreenInput(edited);
    // Passes in the text of a refused entry, if there is one; it is cleared right after, so the
    // next field does not start with it.
    AcceptScreenField(op, entered);
    entered.clear();
    SetScreenInput(false);
    takeEnd(r);
    if (s.errorShown) {
      MessageLine(nullptr, lines);
      s.errorShown = false;
    }
    const uint8_t action = r.ScreenAction;
    // Action 1 ends the ACCEPT at once: this field is neither validated nor stored, while fields
    // finished earlier keep what was stored.
    if (action == 1) break;
    const std::string typed = ScreenInputText();
    const int message =
        ValidateScreenField(typed, flags, ShapeOf(op), TheNumericState().edit.decimal_point, r.PromptChar);
    if (message != 0) {
      entered = ScreenFieldEntry(typed, static_cast<char>(r.PromptChar));
      // The first character of the catalogue entry is not part of the text shown.
      const char* entry = RunMessageEntry(message);
      MessageLine(entry != nullptr ? entry + 1 : "", lines);
      s.errorShown = true;
      // at is unchanged, so the same field is typed again, and the action the user asked for is
      // dropped.
      continue;
    }
    // Reached only when validation found nothing wrong, and before the action moves on, so moving
    // back or finishing (action 4) also keeps the field.
    StoreScreenInput(op);
    switch (action) {
      case 0:
        ++at;
        break;
      case 2:
        at = 0;
        break;
      case 3:
        if (at > 0) --at;
        break;
      case 4:
        at = inputs.size();
        break;
      default:
        RaiseInternalError(kInternalInconsistentProgram);
    }
  }
  // Without a valid position at the start, the cursor item is left as it was.
  if (cursorGiven) StoreCursorPosition(endLine, endColumn);
}

}  // namespace

std::string ScreenFieldEntry(const std::string& typed, char prompt) {
  std::string text = typed;
  // Prompt characters inside the text become blanks and stay; only trailing ones go. With prompt
  // '_', "AB_C__" gives "AB C".
  for (char& c : text) {
    if (c == prompt) c = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

int ValidateScreenField(const std::string& typed, uint16_t entryFlags, const ScreenItemShape& shape, char decimalPoint,
                        char prompt) {
  const std::string text = ScreenFieldEntry(typed, prompt);
  if ((entryFlags & kEntryRequired) && text.empty()) return 52;
  // The typed text still has its prompt characters, so a shorter entry means unfilled places:
  // "AB__" leaves 2 of 4 and gives message 53.
  if ((entryFlags & kEntryFull) && text.size() < typed.size()) return 53;
  if (shape.alphabetic) {
    for (char c : text) {
      // Only capital letters and blanks pass; a lower-case letter gives message 48.
      if (c != ' ' && !(c >= 'A' && c <= 'Z')) return 48;
    }
    return 0;
  }
  if (!shape.numeric) return 0;
  EditCharacterSet edit;
  edit.decimalPoint = decimalPoint;
  // With a comma as decimal point, the period takes over as digit separator.
  if (decimalPoint == ',') edit.digitSeparator = '.';
  const NumericInput parsed = ParseNumericInput(text.data(), text.size(), edit);
  if (parsed.error != 0) return parsed.error;
  // A negative scale gives the number of decimal places: 7 digits with scale -2 leave 5 places
  // before the point.
  const int places = shape.scale < 0 ? -shape.scale : 0;
  const int integers = shape.digits - places;
  const int typedPlaces = parsed.scale < 0 ? -parsed.scale : 0;
  if (typedPlaces > places) return 55;
  int typedIntegers = parsed.count - typedPlaces;
  // Leading zeros do not count against the item's size: "00123.45" has 7 digits, 2 of them
  // decimals, and 5 - 2 = 3 integer digits are compared.
  int lead = 0;
  while (lead < typedIntegers && parsed.digits[lead] == '0') ++lead;
  typedIntegers -= lead;
  if (typedIntegers > integers) return 54;
  if (parsed.signGiven && !shape.isSigned) return 58;
  return 0;
}

// Returns false, with nothing changed, for sub-codes that are not screen targets. A value that
// failed (ok is false) or does not fit is stored as the largest number the target holds.
bool ApplyScreenTarget(unsigned subCode, uint32_t v, bool ok) {
  ScreenState& s = S();
  switch (subCode) {
    case 42:
    case 44: {
      const uint16_t value = ok && v <= 65535 ? static_cast<uint16_t>(v) : kNotGiven;
      (subCode == 42 ? s.startLine : s.startColumn) = value;
      return true;
    }
    case 46:
    case 48: {
      // ModifierRegister holds the index of the entry to change, so it must lie below the selected
      // screen's count.
      if (s.table == nullptr || TheRsa().ModifierRegister >= s.count) Inconsistent();
      const uint8_t value = ok && v <= 255 ? static_cast<uint8_t>(v) : 255;
      Entry(TheRsa().ModifierRegister)[subCode == 46 ? 9 : 8] = value;
      return true;
    }
    default:
      return false;
  }
}

// Also drops the pointer into the old program's data; until a new selection, ACCEPT and DISPLAY
// stop in RequireScreen.
void ResetScreenState() { S() = ScreenState{}; }

void InstallScreenOpcodes(OpcodeTables& t) {
  t.Both(Opcode::kScreen8, SelectScreen);
  t.Both(Opcode::kScreen16, SelectScreenLong);
  t.extended.entries[ExtendedOpcode::kScrAccept] = AcceptScreen;
  t.extended.entries[ExtendedOpcode::kScrDisplay] = DisplayScreen;
}

}  // namespace zep::engine
