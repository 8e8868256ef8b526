// ACCEPT and DISPLAY of single fields: the begin opcodes build the statement's request block
// from their operand flag words; DISPLAY formats the sending operand into the output buffer
// (copied, or converted from its numeric value), which goes to the terminal as one field
// request when it is flushed; ACCEPT reads the receiving operand's field from the terminal
// (or a line in line mode) through the input buffer, whose characters beyond one field wait
// for the next ACCEPT, and stores the text into the item.
#include "engine/interp/opcodes_display.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/os_services.h"
#include "engine/base/runtime_errors.h"
#include "engine/config/config_settings.h"
#include "engine/config/option_records.h"
#include "engine/files/statements/file_verbs.h"
#include "engine/interp/call.h"
#include "engine/interp/descriptors.h"
#include "engine/interp/interpreter.h"
#include "engine/interp/opcode_install.h"
#include "engine/interp/operands.h"
#include "engine/numeric/convert.h"
#include "engine/numeric/edit.h"
#include "engine/numeric/numeric_state.h"
#include "engine/terminal/lvio.h"
#include "engine/terminal/numeric_input.h"

namespace zep::engine {

namespace {

// Used when the configured buffer size is 0.
constexpr uint32_t kDefaultBufferSize = 264;

// Flags bits of the statement block.
constexpr uint32_t kFlagSendNow = 0x1;
// The same kLvioField request serves both directions: ReadTerminal sets this bit around its
// dispatch, and SendOutput clears it before sending.
constexpr uint32_t kFlagInput = 0x2;
constexpr uint32_t kFlagPrompt = 0x4;
constexpr uint32_t kFlagEcho = 0x10;
constexpr uint32_t kFlagBlink = 0x20;
constexpr uint32_t kFlagReverse = 0x40;
constexpr uint32_t kFlagConvert = 0x200;
constexpr uint32_t kFlagTab = 0x400;
constexpr uint32_t kFlagExceptionAllowed = 0x800;
constexpr uint32_t kFlagLowIntensity = 0x2000;
constexpr uint32_t kFlagBeep = 0x4000;
// Without KeepLine, this lets TerminalInput read a whole buffer at once and leave the surplus for
// later ACCEPTs.
constexpr uint32_t kFlagKeepInput = 0x20000;
constexpr uint32_t kFlagAcceptStatement = 0x200000;
constexpr uint32_t kFlagUpper = 0x4000000;
constexpr uint32_t kFlagUnderline = 0x8000000;
constexpr uint32_t kFlagUpdate = 0x8000;
constexpr uint32_t kFlagHighIntensity = 0x1000;
constexpr uint32_t kFlagNoAdvance = 0x10000;
constexpr uint32_t kFlagLineMode = 0x40000;
constexpr uint32_t kFlagAdvancing = 0x80000;
constexpr uint32_t kFlagNewLine = 0x100000;
// Set by FlushHeld on output that was held and has now been sent; a new-line statement clears it
// again in MergeFlags.
constexpr uint32_t kFlagFlushedHeld = 0x400000;
// Text formatted by FormatField but not yet sent. It can be set with an empty buffer, which stands
// for an empty line still to be shown.
constexpr uint32_t kFlagHeld = 0x800000;
constexpr uint32_t kFlagAtColumnZero = 0x2000000;
constexpr uint32_t kFlagKeepLine = 0x10000000;
constexpr uint32_t kFlagRepeat = 0x40000000;
// The bits that outlive a statement: AtColumnZero (0x2000000), Held (0x800000), FlushedHeld
// (0x400000), LineMode (0x40000), KeepInput (0x20000) and NoAdvance (0x10000). MergeFlags takes
// these from the previous Flags and drops the others.
constexpr uint32_t kFlagsKept = 0x2C70000;
constexpr uint32_t kColorPassThru = 0x100;
constexpr uint32_t kExtWindowCreate = 0x8000;
constexpr uint32_t kExtWindowRemove = 0x4000;
constexpr uint32_t kExtDebugger = 0x40;

TerminalDebuggerRequestHook debuggerRequestHook = nullptr;
constexpr uint32_t kExtAcceptMark = 0x2000;

// Runtime option bits (ExecFlags).
constexpr uint32_t kOptionNoReverse = 0x4;
constexpr uint32_t kOptionNoBlink = 0x8;
constexpr uint32_t kOptionNoBeep = 0x10;
constexpr uint32_t kOptionLowDisplay = 0x20;
constexpr uint32_t kOptionLowAccept = 0x40;
constexpr uint32_t kOptionMultiLine = 0x80;
constexpr uint32_t kOptionSixCharacterBinary = 0x8000;
constexpr uint32_t kOptionNoUnderline = 0x10000;
constexpr uint32_t kOptionAcceptMark = 0x100000;
constexpr uint32_t kOptionForcedAcceptBeep = 0x800000;
constexpr uint32_t kOptionTab = 0x1000000;

// When the operand bit is set in the flag word, the bits in flags are added to the request block;
// a clear bit adds nothing.
struct FlagRow {
  uint32_t operand;
  uint32_t flags;
};

// Operand bits of the begin-DISPLAY flag word and the Flags bits they set.
constexpr FlagRow kDisplayRows[] = {
    {0x40000000, 0x100000}, {0x20000000, 0x4000}, {0x4000000, 0x80000}, {0x1000000, 0x200},  {0x100000, 0x40},
    {0x80000, 0x20},        {0x2000, 0x40000000}, {0x1000, 0x20000000}, {0x800, 0x10000000},
};

// The same for begin-ACCEPT.
constexpr FlagRow kAcceptRows[] = {
    {0x40000000, 0x8000}, {0x20000000, 0x4000}, {0x4000000, 0x800},  {0x2000000, 0x400},
    {0x1000000, 0x200},   {0x100000, 0x40},     {0x80000, 0x20},     {0x10000, 0x4},
    {0x4000, 0x10},       {0x1000, 0x20000000}, {0x800, 0x10000000}, {0x100, 0x40000000},
};

// The one state shared by DISPLAY, ACCEPT, screen fields and console files. The rule to keep is
// consumed <= held <= size of the input buffer, and used <= size of the buffer being formatted
// into.
struct DisplayState {
  LvioReg reg{};
  std::vector<char> output;
  // Characters formatted and not yet sent, which is also the offset where the next field starts.
  uint32_t used = 0;
  std::vector<char> input;
  uint32_t held = 0;       // characters in the input buffer
  uint32_t consumed = 0;   // of them, taken by the current field
  bool intoInput = false;  // formatting into the input buffer (the UPDATE value)
};

DisplayState& State() {
  static DisplayState s;
  return s;
}

// Changes two things while on: FieldWidth gives a numeric-edited item its full item length, and
// the echo in StoreInput shows the item without conversion.
bool screenInput = false;

// Capped at 65535 because the request block carries lengths in 16 bits.
uint32_t BufferCapacity() {
  const uint32_t size = RuntimeOptions().bufferSize;
  return std::min<uint32_t>(size != 0 ? size : kDefaultBufferSize, UINT16_MAX);
}

// Allocated on first use with the capacity in force at that moment; a later change of the option
// takes effect after ResetDisplayState has dropped the buffer.
std::vector<char>& OutputBuffer() {
  DisplayState& s = State();
  if (s.output.empty()) s.output.assign(BufferCapacity(), ' ');
  return s.output;
}

std::vector<char>& InputBuffer() {
  DisplayState& s = State();
  if (s.input.empty()) s.input.assign(BufferCapacity(), ' ');
  return s.input;
}

// Resets the counts and leaves the characters in place, so text put into the buffer afterwards or
// already there can still be shown by the next read.
void EmptyInput() {
  State().held = 0;
  State().consumed = 0;
}

uint32_t ExecOptions() { return TheRsa().ExecFlags; }

// The run options that take BEEP, BLINK, REVERSE and UNDERLINE away.
void AdjustForOptions(LvioReg& r) {
  const uint32_t options = ExecOptions();
  if (options & kOptionNoBeep) r.Flags &= ~kFlagBeep;
  if (options & kOptionNoBlink) r.Flags &= ~kFlagBlink;
  if (options & kOptionNoReverse) r.Flags &= ~kFlagReverse;
  if (options & kOptionNoUnderline) r.Flags &= ~kFlagUnderline;
}

// Result 0 gives status 0, any other result is moved up by 300, so 5 becomes 305.
void SetExceptionStatus(uint32_t result) { ExceptionStatus() = static_cast<uint16_t>(result != 0 ? 300 + result : 0); }

// Sends the used part of the output buffer as one field request.
void SendOutput() {
  // Takes the text from whichever buffer FormatField last chose. The used count is reset before
  // the dispatch, so the text is not sent a second time if the request fails and the error is
  // raised.
  DisplayState& s = State();
  std::vector<char>& out = s.intoInput ? InputBuffer() : OutputBuffer();
  s.reg.Flags &= ~kFlagInput;
  s.reg.Length = static_cast<uint16_t>(s.used);
  s.used = 0;
  uint32_t result = 0;
  uint32_t status = LvioDispatch(kLvioField, out.data(), &s.reg, &result);
  SetExceptionStatus(result);
  // A break is reported only when the request itself succeeded; otherwise the request's own status
  // wins.
  if (status == 0 && OsBreakRequested()) status = kErrorTypeOperator;
  // One field request uses up the new line, so a following field continues on the same line. It is
  // cleared before the error is raised.
  s.reg.Flags &= ~kFlagNewLine;
  if (status != 0) RaiseRuntimeError(status);
}

// Sends held output: as a continuation of the current line.
void FlushHeld() {
  DisplayState& s = State();
  // The Held test lets an empty held line through although no characters are in the buffer.
  if (s.intoInput || (s.used == 0 && !(s.reg.Flags & kFlagHeld))) return;
  LvioReg& r = s.reg;
  // SendOutput overwrites Length with the number of characters sent. The statement's own Length is
  // saved here and put back, because FieldWidth takes a nonzero Length as an explicit width.
  const uint16_t length = r.Length;
  r.Flags &= ~kFlagHeld;
  r.Flags |= kFlagFlushedHeld;
  r.Line = 0;
  r.Column = 1;
  SendOutput();
  r.Length = length;
  r.Line = 0;
  r.Column = 0;
}

bool LineMode() { return (State().reg.Flags & kFlagLineMode) != 0; }

// Digit width of a numeric item: its digits and one position for a decimal point.
uint32_t DigitWidth(const OperandRegister& op) {
  // The scale is a power of ten: 3 digits with scale 2 need 5 positions. With a negative scale the
  // decimals may outnumber the digits: 5 digits with scale -2 need 5 + 1 = 6, 2 digits with scale
  // -4 need 4 + 1 = 5.
  if (op.scale >= 0) return static_cast<uint32_t>(op.digits + op.scale);
  return static_cast<uint32_t>(std::max<int>(op.digits, -op.scale) + 1);
}

// These types get one extra position for the minus sign in FieldWidth.
bool SignedType(DataType t) {
  switch (t) {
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
      return true;
    default:
      return false;
  }
}

// Whether an edit picture holds a sign symbol (+, -, CR, DB).
bool PictureHasSign(const uint8_t* picture) {
  if (picture == nullptr) return false;
  // The first two bytes are skipped and the kind is taken from the upper five bits of each byte.
  // The scan gives up after 512 bytes and answers false if no end symbol turns up.
  for (size_t i = 2; i < 2 + 512; ++i) {
    const auto kind = static_cast<EditKind>(picture[i] >> 3);
    switch (kind) {
      case EditKind::kEnd:
        return false;
      case EditKind::kFixedPlus:
      case EditKind::kFixedMinus:
      case EditKind::kFloatingPlus:
      case EditKind::kFloatingMinus:
      case EditKind::kCredit:
      case EditKind::kDebit:
        return true;
      default:
        break;
    }
  }
  return false;
}

bool ScreenInputActive();

// The order of the tests matters: an explicit Length wins, then line mode uses the item's length,
// then the data type decides. A signed binary item of 5 digits and scale -2 under Convert gets 6
// positions for digits and point and 1 for the sign, so 7.
uint32_t FieldWidth(const OperandRegister& op) {
  const LvioReg& r = State().reg;
  if (r.Length != 0) return r.Length;
  if (LineMode()) return op.length;
  const bool accept = (r.Flags & kFlagAcceptStatement) != 0;
  const bool convert = (r.Flags & kFlagConvert) != 0;
  const bool update = (r.Flags & kFlagUpdate) != 0;
  const auto type = static_cast<unsigned>(op.dataType);
  if (op.dataType == DataType::kNonNumeric) return op.length;
  if (op.dataType == DataType::kNumericEdited) {
    // An edited item is measured by its digits only where FormatField will show its plain value;
    // in an ACCEPT that takes Update as well as Convert.
    if (convert && (!accept || update) && !ScreenInputActive()) {
      return DigitWidth(op) + (PictureHasSign(op.picture) ? 1 : 0);
    }
    return op.length;
  }
  // These types get 32 positions with or without conversion, so they are tested before the exit
  // for unconverted items.
  if (type == 24 || type == 28 || type == 31) return 32;
  if (!(convert || update)) return op.length;
  // Tested ahead of the general rule, so under this option the width is 6 whatever the digits,
  // with no position added for a sign.
  if ((type == 29 || type == 30) && (ExecOptions() & kOptionSixCharacterBinary)) return 6;
  if ((type >= 17 && type <= 23) || (type >= 25 && type <= 27) || type == 29 || type == 30 || type == 35 ||
      type == 36) {
    return DigitWidth(op) + (SignedType(op.dataType) ? 1 : 0);
  }
  return op.length;
}

// Wraps an operand register as a temporary item, so that the numeric load, store and size check
// can work on it. The limit is one past the last byte, or null without an address.
Dope DopeOf(const OperandRegister& op) {
  Dope item{};
  item.address = op.address;
  item.length = op.length;
  item.limit = op.address != nullptr ? op.address + op.length : nullptr;
  item.dataType = op.dataType;
  item.workCode = op.workCode;
  item.digits = op.digits;
  item.scale = op.scale;
  item.picture.picture = op.picture;
  return item;
}

// The operand's numeric value as display text into `out` (at most `width` characters).
uint32_t FormatNumber(const OperandRegister& op, char* out, uint32_t width) {
  const Dope item = DopeOf(op);
  // Register 7 is scratch here and in StoreNumber; its former value is lost.
  NumericAccumulator& a = TheAccumulators().a[7];
  const NumericFault fault = LoadNumeric(a, item);
  if (fault != NumericFault::kNone) RaiseInternalError(static_cast<uint32_t>(fault));
  int s = op.scale;
  int n = 0;
  // After this step n is the number of digits to produce and -s how many of them are decimals. 5
  // digits with scale -2 give n = 5, s = -2; 2 digits with scale -4 give n = 4, s = -4; 3 digits
  // with scale 2 give n = 5, s = 0.
  if (s < 0) {
    s = std::max(s, -30);
    n = std::max<int>(op.digits, -s);
  } else {
    n = op.digits + s;
    s = 0;
  }
  // Keeps the digits inside the 64-byte array below.
  n = std::min(n, 60);
  char digits[64];
  NumToDigits(a, n, s, digits);
  uint32_t used = 0;
  const bool zero = NumIsZero(a);
  // Handled before the sign, so a zero gets no minus. A zero with decimals falls through unless
  // empty_edited is set and shows as point and decimals, such as ".00" for scale -2.
  if (zero && (s >= 0 || TheNumericState().empty_edited)) {
    if (width > 0) out[used++] = '0';
    return used;
  }
  if (NumIsNegative(a) && used < width) out[used++] = '-';
  // With 5 digits and scale -2, the value -12.30 has the digits 01230 and 3 integer digits. The
  // leading zero is skipped and the text becomes -12.30. A value below 1 starts with the decimal
  // point. Each write checks the width, so a narrow field loses characters on the right.
  const int integerDigits = n + s;
  int i = 0;
  while (i < integerDigits && digits[i] == '0') ++i;
  for (; i < integerDigits && used < width; ++i) out[used++] = digits[i];
  if (s >= 0) return used;
  if (used < width) out[used++] = TheNumericState().edit.decimal_point;
  for (int k = integerDigits; k < n && used < width; ++k) out[used++] = digits[k];
  return used;
}

// Formats the sending operand into the output buffer.
void FormatField(const OperandRegister& op) {
  DisplayState& s = State();
  LvioReg& r = s.reg;
  // LvioAcceptDisplay sets SendNow for an UPDATE: the item's value is formatted into the input
  // buffer, the same bytes that the following read hands to the terminal.
  s.intoInput = (r.Flags & kFlagSendNow) != 0;
  std::vector<char>& out = s.intoInput ? InputBuffer() : OutputBuffer();
  if (s.intoInput) s.used = 0;
  const uint32_t capacity = static_cast<uint32_t>(out.size());
  uint32_t width = FieldWidth(op);
  // The field does not fit behind the text already waiting. With a buffer of 264, 260 used and a
  // width of 10, line mode without the multi-line option cuts the field to 4 characters; otherwise
  // the waiting text is sent first and the field starts at the front of the buffer.
  if (width > capacity - s.used) {
    if (LineMode() && !(TheRsa().ExecFlags & 0x80)) {
      width = capacity - s.used;
    } else {
      FlushHeld();
      width = std::min(width, capacity);
    }
  }
  char* field = out.data() + s.used;
  // Blanks the whole field first, so short data and short numbers end in spaces and a field
  // without data is all spaces.
  std::memset(field, ' ', width);
  const bool accept = (r.Flags & kFlagAcceptStatement) != 0;
  // Types below 16 other than nonnumeric are formatted as numbers even in line mode. Higher types
  // need field mode and either a DISPLAY with Convert or an ACCEPT with Update, where an edited
  // item needs Convert too.
  const bool numeric = op.dataType != DataType::kNonNumeric &&
                       (static_cast<unsigned>(op.dataType) < 16 ||
                        (!LineMode() && ((!accept && (r.Flags & kFlagConvert)) ||
                                         (accept && (r.Flags & kFlagUpdate) &&
                                          (op.dataType != DataType::kNumericEdited || (r.Flags & kFlagConvert))))));
  if (numeric) {
    FormatNumber(op, field, width);
  } else if (op.address != nullptr && op.length > 0) {
    if (r.Flags & kFlagRepeat) {
      // Starts the data again when it runs out: AB in a width of 5 gives ABABA.
      for (uint32_t i = 0; i < width; ++i) field[i] = static_cast<char>(op.address[i % op.length]);
    } else {
      std::memcpy(field, op.address, std::min(width, op.length));
    }
  }
  // Must come before SendOutput, which takes the request's length from this count.
  s.used += width;
  // Held text stays in the buffer so that later fields can join it in one request; FlushHeld sends
  // it. Text for the input buffer is excluded, since the read that follows needs it sent at once.
  if (!(r.Flags & kFlagSendNow) && (LineMode() || ((r.Flags & kFlagNoAdvance) && !(r.Flags & kFlagKeepLine)))) {
    r.Flags |= kFlagHeld;
    return;
  }
  SendOutput();
  // Hands the state back to the output buffer; FlushHeld does nothing while this is set.
  s.intoInput = false;
}

// Reads the 1-4 byte operand flag word; answers its length.
uint32_t ReadFlagWord(uint32_t* value) {
  uint32_t v = 0;
  uint32_t n = 0;
  uint8_t b = 0;
  // The first byte goes to the top of the word, and the high bit of each byte says another
  // follows. The bytes 81 20 give 0x81200000 and a length of 2. The continuation bits stay in the
  // value, but the begin opcodes do not test them.
  do {
    b = OperandU8(1 + n);
    v |= uint32_t{b} << (24 - 8 * n);
    ++n;
  } while ((b & 0x80) && n < 4);
  *value = v;
  return n;
}

// Clears the request block's fields that every begin opcode starts without.
void ClearStatementFields(LvioReg& r, bool accept) {
  // Flags is left alone, because MergeFlags still needs the previous statement's bits.
  r.ExtFlags = 0;
  r.ColorFlags = 0;
  r.Special = 0;
  r.Line = 0;
  r.Column = 0;
  r.Length = 0;
  r.InputLength = 0;
  r.CursorOffset = 0;
  r.PromptChar = 0;
  if (accept) r.ExceptionCode = 0;
}

// Merges the bits a begin opcode built with those kept from the previous statement.
uint32_t MergeFlags(LvioReg& r, uint32_t built, bool lineArgument) {
  uint32_t flags = built | (r.Flags & kFlagsKept);
  // A statement without the line argument leaves line mode. One with it enters line mode when it
  // starts a new line, and otherwise keeps the mode the previous statement had.
  if (!lineArgument)
    flags &= ~kFlagLineMode;
  else if (built & kFlagNewLine)
    flags |= kFlagLineMode;
  if (flags & kFlagNewLine) {
    // A new line throws away characters typed ahead and the marks of held output, so the statement
    // starts afresh.
    EmptyInput();
    flags &= ~(kFlagHeld | kFlagFlushedHeld);
  } else if (flags & kFlagFlushedHeld) {
    // Clears KeepLine and the bit 0x20000000 once held output has been flushed.
    flags &= ~0x30000000u;
  }
  // An advancing statement still starts at column 0 but is the last to do so, since the kept bit
  // is cleared here.
  if (flags & kFlagAtColumnZero) {
    if (flags & kFlagAdvancing) flags &= ~kFlagAtColumnZero;
    r.Column = 0;
  } else if (flags & (kFlagLineMode | kFlagNewLine)) {
    r.Column = 1;
  }
  return flags;
}

// Two operand bits give the intensity directly: 1 becomes 0x1000 (high), 2 becomes 0x2000 (low)
// and 3 becomes 0x3000 (off). For example, operand 0x10000000 yields 2 and so low. With 0 the run
// option decides.
uint32_t Intensity(uint32_t operand, bool lowByDefault) {
  const unsigned intensity = (operand >> 27) & 3;
  if (intensity != 0) return intensity << 12;
  return lowByDefault ? kFlagLowIntensity : kFlagHighIntensity;
}

// The request block of a DISPLAY statement with the given operand flag word.
void StartDisplay(uint32_t operand) {
  LvioReg& r = State().reg;
  // Saved because Flags is replaced below, while the test at the end asks whether the previous
  // statement left output held.
  const uint32_t previous = r.Flags;
  ClearStatementFields(r, false);
  uint32_t built = 0;
  for (const FlagRow& row : kDisplayRows) {
    if (operand & row.operand) built |= row.flags;
  }
  // Moves the two erase bits into place: 0x200000 becomes 0x80 (ERASE), 0x400000 becomes 0x100
  // (ERASEEOL), and both together 0x180 (ERASEEOS).
  built |= (operand & 0x600000) >> 14;
  if (operand & 0x10000) built |= kFlagAtColumnZero;
  built |= Intensity(operand, (ExecOptions() & kOptionLowDisplay) != 0);
  const uint32_t flags = MergeFlags(r, built, (operand & 0x2000000) != 0);
  const bool wasHeld = (previous & kFlagHeld) != 0;
  r.Flags = flags;
  AdjustForOptions(r);
  // Text held by the previous statement is sent now if this statement will not hold its own
  // fields. The last part mirrors the hold condition in FormatField, so the two have to change
  // together.
  if (!(flags & (kFlagLineMode | kFlagNewLine)) && wasHeld && !((flags & kFlagNoAdvance) && !(flags & kFlagKeepLine))) {
    FlushHeld();
  }
}

// 99: begin DISPLAY.
void BeginDisplay() {
  uint32_t operand = 0;
  const uint32_t length = ReadFlagWord(&operand);
  StartDisplay(operand);
  // Passes the opcode and its flag bytes. The operands are read relative to the instruction
  // pointer, so this has to follow the reading.
  Advance(1 + length);
}

// The request block of an ACCEPT statement with the given operand flag word.
void StartAccept(uint32_t operand) {
  LvioReg& r = State().reg;
  ClearStatementFields(r, true);
  uint32_t built = 0;
  for (const FlagRow& row : kAcceptRows) {
    if (operand & row.operand) built |= row.flags;
  }
  r.SecureChar = (operand & 0x400) ? '*' : 0;
  built |= (operand & 0x600000) >> 14;
  // These two operand bits work in reverse: a clear bit asks for advancing or a new line, so a
  // flag word of 0 requests both.
  if (!(operand & 0x20000)) built |= kFlagAdvancing;
  if (!(operand & 0x40000)) built |= kFlagNewLine;
  built |= kFlagAcceptStatement;
  built |= Intensity(operand, (ExecOptions() & kOptionLowAccept) != 0);
  if (ExecOptions() & kOptionTab) built |= kFlagTab;
  r.Flags = MergeFlags(r, built, (operand & 0x2000) != 0);
  if (ExecOptions() & kOptionAcceptMark) r.ExtFlags |= kExtAcceptMark;
  // Comes last, so the run options also take away attributes that the flag word asked for.
  AdjustForOptions(r);
}

// 98: begin ACCEPT.
void BeginAccept() {
  uint32_t operand = 0;
  const uint32_t length = ReadFlagWord(&operand);
  StartAccept(operand);
  Advance(1 + length);
}

// ---- ACCEPT ----

void MarkInputException();

constexpr uint32_t kInternalBadEditSymbol = 25;

// The positions of an alphanumeric edit picture (a 16-bit big-endian length, then symbol bytes:
// the kind in the low 3 bits, a repeat count in the high 5 bits or, when they are 0, in the
// next byte): for each, 0 for a data position or its insertion character. Kinds 4-6 are
// internal error 25; the positions never outnumber `limit`.
std::string EditPositions(const uint8_t* picture, uint32_t limit) {
  static constexpr char kInsertion[4] = {0, ' ', '/', '0'};
  std::string positions;
  if (picture == nullptr) return positions;
  const uint32_t length = uint32_t{picture[0]} << 8 | picture[1];
  // For the bytes 00 03 10 0A 10 the length is 3. 10 is kind 0 with count 2, so two data
  // positions; 0A is kind 2 with count 1, so a slash. The result is two data positions, a slash
  // and two data positions.
  for (uint32_t at = 2; at < length + 2 && positions.size() < limit;) {
    const uint8_t symbol = picture[at++];
    const uint8_t kind = symbol & 7;
    uint32_t count = symbol >> 3;
    if (count == 0) {
      if (at >= length + 2) break;
      count = picture[at++];
    }
    if (kind == 7) break;
    if (kind > 3) RaiseInternalError(kInternalBadEditSymbol);
    positions.append(std::min<uint32_t>(count, limit - static_cast<uint32_t>(positions.size())), kInsertion[kind]);
  }
  return positions;
}

// Typed text for an alphanumeric-edited item: each insertion position of the picture must hold
// its insertion character (else the input exception), and is dropped; the data characters are
// edited into the item again (spaces once they are used up).
void StoreDeEdited(const OperandRegister& op, const char* text, uint32_t n) {
  const std::string positions = EditPositions(op.picture, op.length);
  std::string data;
  bool mismatch = false;
  // With two data positions, a slash and two more, typed 12/34 gives the data 1234. Typed 12-34
  // gives the same data but marks the exception. Positions beyond the typed text are not checked,
  // so short input is no mismatch by itself.
  for (uint32_t i = 0; i < positions.size() && i < n; ++i) {
    if (positions[i] == 0) {
      data.push_back(text[i]);
    } else if (text[i] != positions[i]) {
      mismatch = true;
    }
  }
  if (mismatch) MarkInputException();
  // The item is stored even after a mismatch, with the picture's own insertion characters in
  // place.
  std::memset(op.address, ' ', op.length);
  size_t next = 0;
  for (size_t i = 0; i < positions.size(); ++i)
    op.address[i] = static_cast<uint8_t>(positions[i] != 0 ? positions[i] : next < data.size() ? data[next++] : ' ');
}

// Upper-case folding, justified, de-edited and left-aligned stores of typed text.
void StoreText(const OperandRegister& op, const char* text, uint32_t n) {
  if (op.address == nullptr || op.length == 0) return;
  const LvioReg& r = State().reg;
  // De-editing needs Convert, one of these two work codes and a picture; text for other items is
  // stored as typed.
  if ((r.Flags & kFlagConvert) && (op.workCode == WorkCode::kANSE || op.workCode == WorkCode::kABSE) &&
      op.picture != nullptr)
    return StoreDeEdited(op, text, n);
  const bool right = (r.Flags & kFlagConvert) && (op.workCode == WorkCode::kANS2 || op.workCode == WorkCode::kABS2);
  std::memset(op.address, ' ', op.length);
  if (right) {
    // A right-justified item keeps the end of the text: abc in 5 bytes is stored with two spaces
    // in front, and 7 characters lose their first 2.
    const uint32_t k = std::min(n, op.length);
    std::memcpy(op.address + op.length - k, text + n - k, k);
  } else {
    std::memcpy(op.address, text, std::min(n, op.length));
  }
}

// Records the exception without stopping the ACCEPT, so the callers go on and store what they
// have. TestException later sees the flag.
void MarkInputException() {
  LvioReg& r = State().reg;
  r.Flags |= kLvioFlagException;
  r.ExceptionCode = 'b';
}

// Typed numbers are read with the edit characters in force for the program, so the decimal point
// FormatNumber writes is also the one accepted back.
EditCharacterSet ProgramEditCharacters() {
  const EditCharacters& e = TheNumericState().edit;
  EditCharacterSet set;
  set.decimalPoint = e.decimal_point;
  set.digitSeparator = e.comma;
  set.third = e.third;
  set.currency = e.currency;
  return set;
}

void StoreNumber(const OperandRegister& op, const char* text, uint32_t n) {
  const NumericInput parsed = ParseNumericInput(text, n, ProgramEditCharacters());
  if (parsed.error != 0) MarkInputException();
  NumericAccumulator& a = TheAccumulators().a[7];
  NumFromDigits(a, parsed.count, parsed.scale, reinterpret_cast<const uint8_t*>(parsed.digits));
  // A typed minus with a zero value is ignored, which keeps a negative zero out of the item.
  if (parsed.negative && !NumIsZero(a)) NumNegate(a);
  const Dope item = DopeOf(op);
  // A value too large for the item is an input exception and not a runtime error; the store still
  // takes place. Only a fault of the store itself raises the internal error.
  if (NumSizeError(a, item).size_error) MarkInputException();
  const NumericFault fault = StoreNumeric(a, item);
  if (fault != NumericFault::kNone) RaiseInternalError(static_cast<uint32_t>(fault));
}

// Stores the n characters at the front of the input buffer into the receiving item.
void StoreInput(const OperandRegister& op, uint32_t n) {
  LvioReg& r = State().reg;
  std::vector<char>& in = InputBuffer();
  n = std::min<uint32_t>(n, static_cast<uint32_t>(in.size()));
  // Folding works on a copy, so the buffer keeps the characters as typed.
  std::string text(in.data(), n);
  if (r.Flags & kFlagUpper) {
    for (char& c : text) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
  }
  const auto type = static_cast<unsigned>(op.dataType);
  // Under Convert, types from 16 up are parsed as numbers; Update alone does this from 17 up.
  // Everything else is stored as text.
  if ((type > 15 && (r.Flags & kFlagConvert)) || (type > 16 && (r.Flags & kFlagUpdate))) {
    StoreNumber(op, text.data(), n);
  } else {
    StoreText(op, text.data(), n);
  }
  r.Flags &= ~kFlagBeep;
  // Echo shows the item as it was stored, so the user sees the edited or converted form. Only the
  // Convert bit is put back afterwards, because FormatField may have changed others, such as Held
  // and NewLine, that have to stay changed.
  if (r.Flags & kFlagEcho) {
    const uint32_t flags = r.Flags;
    if (ScreenInputActive()) r.Flags &= ~kFlagConvert;
    r.Flags &= ~kFlagInput;
    FormatField(op);
    r.Flags = (r.Flags & ~kFlagConvert) | (flags & kFlagConvert);
  }
  if ((r.Flags & kFlagHeld) && (r.Flags & kFlagAdvancing)) FlushHeld();
}

// One read of the terminal into the free part of the input buffer; answers the status.
uint32_t ReadTerminal(uint16_t length, bool keepBit20) {
  DisplayState& s = State();
  LvioReg& r = s.reg;
  std::vector<char>& in = InputBuffer();
  // New characters are added behind those already held, and the request never asks for more than
  // the free room.
  const uint32_t room = static_cast<uint32_t>(in.size()) - s.held;
  r.Flags |= kFlagInput;
  r.Length = static_cast<uint16_t>(std::min<uint32_t>(length, room));
  r.InputLength = 0;
  uint32_t result = 0;
  const uint32_t status = LvioDispatch(kLvioField, in.data() + s.held, &r, &result);
  // Cleared before the status is looked at, so a failed read does not leave the block marked as
  // input.
  r.Flags &= ~kFlagInput;
  SetExceptionStatus(result);
  // Limited to the length asked for, so held cannot pass the end of the buffer whatever count the
  // terminal reports.
  if (status == 0) s.held += std::min<uint32_t>(r.InputLength, r.Length);
  if (!keepBit20) r.Flags &= ~kFlagNewLine;
  return status;
}

// A terminal that cannot read ends the ACCEPT with exception 64 when the statement allows it.
bool TakeUnservedInput(uint32_t status) {
  LvioReg& r = State().reg;
  if (status != kLvioStatusGone || !(r.Flags & kFlagExceptionAllowed)) return false;
  r.ExceptionCode = 64;
  r.Flags |= kLvioFlagException;
  r.InputLength = 0;
  return true;
}

// Serves a field from waiting characters if there are any and reads the terminal only when there
// are none. With KeepInput, a width of 5 and 12 characters typed, held becomes 12 and consumed 5;
// the other 7 wait for the next ACCEPT.
uint32_t TerminalInput(const OperandRegister& op) {
  DisplayState& s = State();
  LvioReg& r = s.reg;
  const uint32_t capacity = static_cast<uint32_t>(InputBuffer().size());
  const auto width = static_cast<uint16_t>(std::min(FieldWidth(op), capacity));
  r.Length = width;
  if (s.held == 0) {
    const bool wholeBuffer = (r.Flags & kFlagKeepInput) && !(r.Flags & kFlagKeepLine);
    const uint32_t status = ReadTerminal(wholeBuffer ? static_cast<uint16_t>(capacity - s.held) : width, wholeBuffer);
    // ReadTerminal changed Length to the size of its request; the field's own width is needed
    // below to limit InputLength.
    r.Length = width;
    if (status != 0) {
      if (TakeUnservedInput(status)) return 0;
      return status;
    }
  }
  if (OsBreakRequested()) return kErrorTypeOperator;
  r.InputLength = static_cast<uint16_t>(std::min<uint32_t>(r.Length, s.held));
  s.consumed = r.InputLength;
  return 0;
}

// Line mode: the item is filled from whole lines, as far as they reach.
uint32_t LineInput(const OperandRegister& op) {
  // Stores straight into the item, without StoreInput's folding or conversion. The item is blanked
  // first, so unfilled bytes are spaces, and lines read before an error or exception stay in it.
  DisplayState& s = State();
  LvioReg& r = s.reg;
  if (op.address != nullptr) std::memset(op.address, ' ', op.length);
  uint32_t filled = 0;
  const uint32_t capacity = static_cast<uint32_t>(InputBuffer().size());
  for (;;) {
    EmptyInput();
    // Asks for no more than the item still lacks. An item of 300 bytes and a buffer of 264 take
    // 264 characters and then 36 if the lines are full and the multi-line option is on.
    const uint32_t status = ReadTerminal(static_cast<uint16_t>(std::min(op.length - filled, capacity)), false);
    if (status != 0) {
      if (TakeUnservedInput(status)) return 0;
      return status;
    }
    const uint32_t n = std::min<uint32_t>(s.held, op.length - filled);
    if (op.address != nullptr) std::memcpy(op.address + filled, InputBuffer().data(), n);
    filled += n;
    EmptyInput();
    r.Line = 0;
    r.Column = 1;
    if (filled >= op.length) break;
    if (OsBreakRequested()) return kErrorTypeOperator;
    // Without the multi-line option one line ends the ACCEPT, however short it is.
    if (!(ExecOptions() & kOptionMultiLine)) break;
  }
  return 0;
}

void LvioAcceptDisplay(const OperandRegister& op) {
  DisplayState& s = State();
  LvioReg& r = s.reg;
  // A prompt character set by the prompt opcode or by PROMPT= is kept. Begin ACCEPT resets it to
  // 0, which means none was chosen.
  if (r.PromptChar == 0) r.PromptChar = (r.Flags & kFlagPrompt) ? AcceptPromptCharacter() : ' ';
  // Shows the item's present value before the read. This is left out when the read takes a whole
  // buffer, as characters typed ahead may be waiting there.
  if ((r.Flags & kFlagUpdate) && !((r.Flags & kFlagKeepInput) && !(r.Flags & kFlagKeepLine))) {
    const uint32_t flags = r.Flags;
    const uint16_t length = r.Length;
    r.Flags |= kFlagSendNow;
    EmptyInput();
    FormatField(op);
    // Drops SendNow, Prompt, the erase bits and Beep from the read, as they went out with the
    // display of the value; a second erase could wipe that value.
    r.Flags = flags & ~0x4185u;
    // Put back because the display changed it, and FieldWidth would take the changed value as an
    // explicit width.
    r.Length = length;
  } else if (s.consumed != 0) {
    std::vector<char>& in = InputBuffer();
    // The previous field's characters are removed now and not at the end of its ACCEPT, since
    // StoreInput and ScreenInputText read them from the front of the buffer in between. With 12
    // held and 5 consumed, 7 move to the front.
    const uint32_t k = std::min(s.consumed, s.held);
    std::memmove(in.data(), in.data() + k, s.held - k);
    s.held -= k;
  }
  s.consumed = 0;
  const uint32_t status = LineMode() ? LineInput(op) : TerminalInput(op);
  if (status != 0) RaiseRuntimeError(status);
  // The debugger request of the terminal: the debugger stops at the next statement.
  if (r.ExtFlags & kExtDebugger) {
    // The request is cleared before the hook runs, so it is served once; with no hook it is
    // dropped.
    r.ExtFlags &= ~kExtDebugger;
    if (debuggerRequestHook != nullptr) debuggerRequestHook();
  }
}

// 1: ACCEPT of the receiving operand.
void AcceptOperand(const OperandRegister& op);
void ExecuteAccept() {
  // Done first, so the instruction pointer is already past the opcode if the ACCEPT raises an
  // error.
  Advance(1);
  AcceptOperand(ReceivingOperand());
}
void AcceptOperand(const OperandRegister& op) {
  DisplayState& s = State();
  LvioReg& r = s.reg;
  // Output still held from a DISPLAY is shown before the keyboard is read.
  if (s.used != 0) FlushHeld();
  // Clears the outcome of the previous ACCEPT, so that a later exception test speaks of this one.
  r.Flags &= ~kLvioFlagException;
  r.ExceptionCode = 0;
  AdjustForOptions(r);
  // Comes after AdjustForOptions and so beeps even when the option that removes BEEP is on.
  if (ExecOptions() & kOptionForcedAcceptBeep) r.Flags |= kFlagBeep;
  LvioAcceptDisplay(op);
  // In line mode LineInput has already filled the item.
  if (!LineMode()) StoreInput(op, r.InputLength);
}

// 50: DISPLAY of the sending operand, or the pop-up window request a CONTROL phrase asked for
// (the operand's data is the window block).
void DisplayOperand(const OperandRegister& op);
void ExecuteDisplay() {
  Advance(1);
  LvioReg& r = State().reg;
  if (r.ExtFlags & (kExtWindowCreate | kExtWindowRemove)) {
    const OperandRegister& s = SendingOperand();
    const uint32_t code = (r.ExtFlags & kExtWindowCreate) ? kLvioWindowCreate : kLvioWindowRemove;
    // The window request is good for one DISPLAY; with the bits gone the next one shows its
    // operand as a field.
    r.ExtFlags &= ~(kExtWindowCreate | kExtWindowRemove);
    r.Length = static_cast<uint16_t>(std::min<uint32_t>(s.length, UINT16_MAX));
    uint32_t result = 0;
    const uint32_t status = LvioDispatch(code, s.address, &r, &result);
    ExceptionStatus() = static_cast<uint16_t>(result != 0 ? 300 + result : 0);
    if (status != 0) FatalRuntimeError(status);
    return;
  }
  DisplayOperand(SendingOperand());
}
void DisplayOperand(const OperandRegister& op) {
  LvioReg& r = State().reg;
  // Drops Update, Tab, Echo, Prompt and SendNow, which concern ACCEPT but may have come from a
  // CONTROL phrase. Update left on would change the width FieldWidth gives a number.
  r.Flags &= ~0x8415u;
  // A pass-through field skips both the run options and the closing flush.
  if (r.ColorFlags & kColorPassThru) {
    FormatField(op);
    return;
  }
  AdjustForOptions(r);
  FormatField(op);
  // An advancing statement is complete with this field, so its held text is sent now.
  if ((r.Flags & kFlagHeld) && (r.Flags & kFlagAdvancing)) FlushHeld();
}

// Console files: a record written is a line DISPLAY of it (empty lines for the advancing), a
// record read a line ACCEPT into the record area.
constexpr uint32_t kConsoleDisplayFlags = 0x46000000;  // new line, advancing, line mode
// The two high bits are the continuation bits of the flag bytes 80 80 20. As the reversed bits are
// clear, StartAccept adds new line and advancing.
constexpr uint32_t kConsoleAcceptFlags = 0x80802000;   // line mode

// A null pointer with length 0 still produces a line: FormatField marks the empty text as held,
// and the advancing flag makes DisplayOperand flush it. The cast is for the operand's type; the
// data is only read.
void ConsoleFileLine(const uint8_t* data, uint32_t length) {
  StartDisplay(kConsoleDisplayFlags);
  OperandRegister op;
  op.address = const_cast<uint8_t*>(data);
  op.length = length;
  DisplayOperand(op);
}

void ConsoleFileDisplay(const uint8_t* data, uint32_t length, uint32_t before, uint32_t after) {
  for (uint32_t n = 0; n < before; ++n) ConsoleFileLine(nullptr, 0);
  ConsoleFileLine(data, length);
  for (uint32_t n = 0; n < after; ++n) ConsoleFileLine(nullptr, 0);
}

void ConsoleFileAccept(uint8_t* area, uint32_t length) {
  StartAccept(kConsoleAcceptFlags);
  OperandRegister op;
  op.address = area;
  op.length = length;
  AcceptOperand(op);
}

// 147: the prompt character from the sending operand.
void SetPrompt() {
  const OperandRegister& s = SendingOperand();
  // An empty operand sets a space and not 0, so LvioAcceptDisplay does not put the configured
  // character in its place.
  State().reg.PromptChar = s.address != nullptr && s.length > 0 ? s.address[0] : ' ';
  Advance(1);
}

// Extended 60: CompareResult 4 when an exception ended the last ACCEPT, else all other bits.
void TestException() { TheRsa().CompareResult = (State().reg.Flags & kLvioFlagException) ? 4 : 0xFB; }

// ---- CONTROL phrase ----

struct ControlValue {
  const char* name;
  uint32_t mask;
  uint32_t value;
};

// Applying a row replaces the bits under mask by those of value. A row with mask 0 leaves the word
// as it is and works through the keyword tests in ApplyControlTable. With a value table, the row's
// own value is the default for a missing or unknown value.
struct ControlRow {
  const char* keyword;
  uint32_t mask;
  uint32_t value;
  const ControlValue* values;  // value table, null-name ended, or null
};

constexpr ControlValue kColumns[] = {{"132", 0x600, 0x400}, {"80", 0x600, 0x200}, {nullptr, 0, 0}};

// The same eight colour codes, 1 to 8, fill one byte each for foreground, border and background;
// the shift selects the byte. RED is 2, so as a background it is 2 << 24 = 0x2000000.
#define ZEP_COLOURS(shift)                                                                        \
  {                                                                                               \
    {"BLACK", 0xFFu << (shift), 1u << (shift)}, {"BLUE", 0xFFu << (shift), 5u << (shift)},        \
        {"BROWN", 0xFFu << (shift), 4u << (shift)}, {"CYAN", 0xFFu << (shift), 7u << (shift)},    \
        {"GREEN", 0xFFu << (shift), 3u << (shift)}, {"MAGENTA", 0xFFu << (shift), 6u << (shift)}, \
        {"RED", 0xFFu << (shift), 2u << (shift)}, {"WHITE", 0xFFu << (shift), 8u << (shift)}, {   \
      nullptr, 0, 0                                                                               \
    }                                                                                             \
  }
constexpr ControlValue kForeground[] = ZEP_COLOURS(0);
constexpr ControlValue kBorder[] = ZEP_COLOURS(16);
constexpr ControlValue kBackground[] = ZEP_COLOURS(24);
#undef ZEP_COLOURS

// The three keyword tables, in alphabetical order.
constexpr ControlRow kFlagsKeywords[] = {
    {"BEEP", 0x4000, 0x4000, nullptr},
    {"BLINK", 0x20, 0x20, nullptr},
    {"CONVERT", 0x200, 0x200, nullptr},
    {"ECHO", 0x10, 0x10, nullptr},
    {"ERASE", 0x180, 0x80, nullptr},
    {"ERASEEOL", 0x180, 0x100, nullptr},
    {"ERASEEOS", 0x180, 0x180, nullptr},
    {"HIGH", 0x3000, 0x1000, nullptr},
    {"LOW", 0x3000, 0x2000, nullptr},
    {"NOBEEP", 0x4000, 0, nullptr},
    {"NOBLINK", 0x20, 0, nullptr},
    {"NOCONVERT", 0x200, 0, nullptr},
    {"NOECHO", 0x10, 0, nullptr},
    {"NOERASE", 0x180, 0, nullptr},
    {"NOPROMPT", 0x4, 0, nullptr},
    {"NOREVERSE", 0x40, 0, nullptr},
    {"NOSECURE", 0, 0, nullptr},
    {"NOTAB", 0x400, 0, nullptr},
    {"NOUPDATE", 0x8000, 0, nullptr},
    {"OFF", 0x3000, 0x3000, nullptr},
    {"PROMPT", 0x4, 0x4, nullptr},
    {"REVERSE", 0x40, 0x40, nullptr},
    {"SECURE", 0, 0, nullptr},
    {"TAB", 0x400, 0x400, nullptr},
    {"UNDERLINE", 0x8000000, 0x8000000, nullptr},
    {"UPDATE", 0x8000, 0x8000, nullptr},
    {"UPPER", 0x4000000, 0x4000000, nullptr},
};
// Both window keywords share the mask 0xC000, so the later one in a phrase cancels the earlier.
constexpr ControlRow kExtKeywords[] = {
    {"MASK", 0x100, 0x100, nullptr},
    {"SCREEN-COLUMNS", 0x600, 0, kColumns},
    {"UPDATE-CLEAR", 0x80, 0x80, nullptr},
    {"WINDOW-CREATE", 0xC000, 0x8000, nullptr},
    {"WINDOW-REMOVE", 0xC000, 0x4000, nullptr},
};
// Sorted by byte value, in which the hyphen comes before the letters: ALT-TERM-INPUT stands before
// ALTCSET. ApplyControlTable relies on this order when it stops searching.
constexpr ControlRow kColorKeywords[] = {
    {"ALT-TERM-INPUT", 0x800, 0x800, nullptr},
    {"ALTCSET", 0x4000, 0x4000, nullptr},
    {"BCOLOR", 0xFF000000, 0x1000000, kBackground},
    {"BORDER", 0xFF0000, 0x10000, kBorder},
    {"FCOLOR", 0xFF, 0x8, kForeground},
    {"GRAPHICS", 0x8000, 0x8000, nullptr},
    {"MOUSE", 0x1000, 0x1000, nullptr},
    {"PASS-THRU", 0x100, 0x100, nullptr},
    {"REPAINT-SCREEN", 0x400, 0x400, nullptr},
};

// One "keyword[=value]" of the phrase: the keyword folded to upper case, the value as typed;
// unescaped blanks are dropped, a backslash stays and makes the next character literal.
struct ControlItem {
  std::string keyword;
  std::string value;
  // Tells a keyword with an empty value from one without an equals sign.
  bool hasValue = false;
};

// The text "fcolor = red, no beep" gives FCOLOR with the value red and the keyword NOBEEP, since
// blanks vanish even inside a word. The flag any keeps empty pieces, as between two commas, out of
// the list.
std::vector<ControlItem> SplitControl(const uint8_t* text, uint32_t length) {
  std::vector<ControlItem> items;
  ControlItem item;
  std::string* target = &item.keyword;
  bool any = false;
  for (uint32_t i = 0; i < length; ++i) {
    const char c = static_cast<char>(text[i]);
    // The escaped character skips the tests for blank, comma and equals sign and is not folded. A
    // backslash at the very end has nothing to escape and is taken as an ordinary character.
    if (c == '\\' && i + 1 < length) {
      target->push_back(c);
      target->push_back(static_cast<char>(text[++i]));
      any = true;
    } else if (c == ' ') {
      continue;
    } else if (c == ',') {
      if (any) items.push_back(item);
      item = ControlItem{};
      target = &item.keyword;
      any = false;
    } else if (c == '=' && !item.hasValue) {
      item.hasValue = true;
      target = &item.value;
      any = true;
    } else {
      target->push_back(target == &item.keyword ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
      any = true;
    }
  }
  if (any) items.push_back(item);
  return items;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Applies the items a keyword table knows to one word of the request block.
template <size_t N>
void ApplyControlTable(const ControlRow (&table)[N], const std::vector<ControlItem>& items, uint32_t& word) {
  LvioReg& r = State().reg;
  // Items are applied in the order written, so the last of several conflicting ones wins: HIGH,LOW
  // ends as low.
  for (const ControlItem& item : items) {
    const ControlRow* row = nullptr;
    for (const ControlRow& candidate : table) {
      const int order = item.keyword.compare(candidate.keyword);
      if (order == 0) row = &candidate;
      // The table is sorted, so a candidate greater than the keyword ends the search.
      if (order <= 0) break;
    }
    // Not an error: the same list is offered to three tables, and a keyword that none of them
    // knows has no effect.
    if (row == nullptr) continue;
    uint32_t mask = row->mask;
    uint32_t value = row->value;
    if (item.hasValue && row->values != nullptr) {
      const std::string wanted = Upper(item.value);
      for (const ControlValue* v = row->values; v->name != nullptr; ++v) {
        if (wanted == v->name) {
          mask = v->mask;
          value = v->value;
        }
      }
    }
    // For FCOLOR=RED and a word of 0x8, the low byte is cleared and set to 2. Other bits of the
    // word stay.
    word = (word & ~mask) | (value & mask);
    const std::string keyword = row->keyword;
    if (keyword == "MASK" && item.hasValue) {
      // A short mask is filled up with spaces and a long one is cut to the field.
      std::memset(r.Mask, ' ', sizeof r.Mask);
      std::memcpy(r.Mask, item.value.data(), std::min(item.value.size(), sizeof r.Mask));
    } else if (keyword == "PROMPT" && item.hasValue && !item.value.empty()) {
      r.PromptChar = static_cast<uint8_t>(item.value[0]);
    } else if (keyword == "SECURE") {
      r.SecureChar = '*';
    } else if (keyword == "NOSECURE") {
      r.SecureChar = 0;
    }
  }
}

// Extended 21: the sending operand's text as a CONTROL phrase.
void ApplyControl() {
  const OperandRegister& s = SendingOperand();
  const std::vector<ControlItem> items = SplitControl(s.address, s.address != nullptr ? s.length : 0);
  LvioReg& r = State().reg;
  ApplyControlTable(kFlagsKeywords, items, r.Flags);
  ApplyControlTable(kExtKeywords, items, r.ExtFlags);
  ApplyControlTable(kColorKeywords, items, r.ColorFlags);
  // The UPDATE-CLEAR bit implies UPDATE. Tested after the tables, it wins over a NOUPDATE in the
  // same phrase.
  if (r.ExtFlags & 0x80) r.Flags |= kFlagUpdate;
}

bool ScreenInputActive() { return screenInput; }

}  // namespace

// Hands out the live block, so changes made through it act on the statement being built.
LvioReg& StatementRequestBlock() { return State().reg; }

void SetScreenInput(bool on) { screenInput = on; }

uint8_t AcceptPromptCharacter() { return TheRunConfigSettings().acceptPromptChar; }

// The same steps as the CONTROL opcode, for a text that is not in the sending operand.
void ApplyControlText(const uint8_t* text, uint32_t length) {
  const std::vector<ControlItem> items = SplitControl(text, text != nullptr ? length : 0);
  LvioReg& r = State().reg;
  ApplyControlTable(kFlagsKeywords, items, r.Flags);
  ApplyControlTable(kExtKeywords, items, r.ExtFlags);
  ApplyControlTable(kColorKeywords, items, r.ColorFlags);
  if (r.ExtFlags & 0x80) r.Flags |= kFlagUpdate;
}

void DisplayScreenField(const OperandRegister& op) {
  LvioReg& r = State().reg;
  r.Flags &= ~0x8415u;
  AdjustForOptions(r);
  FormatField(op);
  if ((r.Flags & kFlagHeld) && (r.Flags & kFlagAdvancing)) FlushHeld();
}

void AcceptScreenField(const OperandRegister& op, const std::string& entered) {
  DisplayState& s = State();
  // With nothing held, TerminalInput must read the terminal for this field instead of serving
  // characters left from an earlier one.
  EmptyInput();
  if (!(s.reg.Flags & kFlagUpdate)) {
    // The field shows what was entered before (a field typed again after a validation
    // message), its other positions the prompt character.
    std::vector<char>& in = InputBuffer();
    std::fill(in.begin(), in.end(), static_cast<char>(s.reg.PromptChar));
    std::copy_n(entered.begin(), std::min(entered.size(), in.size()), in.begin());
  }
  AdjustForOptions(s.reg);
  // Reads the field and stores nothing. The caller can look at the text with ScreenInputText first
  // and then store it with StoreScreenInput.
  LvioAcceptDisplay(op);
}

std::string ScreenInputText() {
  const DisplayState& s = State();
  // The text stays at the front of the buffer until the next ACCEPT or a new line empties it, so
  // it has to be fetched before then.
  const uint32_t n = std::min<uint32_t>(s.reg.InputLength, s.held);
  return std::string(s.input.data(), n);
}

void StoreScreenInput(const OperandRegister& op) { StoreInput(op, State().reg.InputLength); }

// Gives the file verbs their way to the terminal through function pointers.
void InstallConsoleFileServices() {
  ConsoleFileServices services;
  services.accept = ConsoleFileAccept;
  services.display = ConsoleFileDisplay;
  SetConsoleFileServices(services);
}

void ResetDisplayState() {
  // Held output is dropped without being sent, and the buffers are allocated again at their next
  // use. The screen input switch and the debugger hook are not part of this state and keep their
  // values.
  DisplayState& s = State();
  s = DisplayState{};
}

void SetTerminalDebuggerRequestHook(TerminalDebuggerRequestHook hook) { debuggerRequestHook = hook; }

// The screen opcodes are installed from here too, so a caller of this function need not install
// them separately.
void InstallDisplayOpcodes(OpcodeTables& t) {
  t.Both(Opcode::kAccBegin, BeginAccept);
  t.Both(Opcode::kAccExec, ExecuteAccept);
  t.Both(Opcode::kDspBegin, BeginDisplay);
  t.Both(Opcode::kDspExec, ExecuteDisplay);
  t.Both(Opcode::kPrompt, SetPrompt);
  t.extended.entries[ExtendedOpcode::kTestExc] = TestException;
  t.extended.entries[ExtendedOpcode::kControl] = ApplyControl;
  InstallScreenOpcodes(t);
}

}  // namespace zep::engine
