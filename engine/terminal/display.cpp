// DISPLAY field output: the begin-DISPLAY opcode builds the statement's request block from
// its operand flag word, the execute opcode formats the sending operand into the output
// buffer (copied, or converted from its numeric value), and the buffer goes to the terminal
// as one field request when it is flushed.
#include "engine/terminal/display.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/base/os_services.h"
#include "engine/base/runtime_errors.h"
#include "engine/config/option_records.h"
#include "engine/interp/call.h"
#include "engine/interp/descriptors.h"
#include "engine/interp/interpreter.h"
#include "engine/interp/opcode_install.h"
#include "engine/interp/operands.h"
#include "engine/numeric/convert.h"
#include "engine/numeric/numeric_state.h"
#include "engine/terminal/lvio.h"

namespace zep::engine {

namespace {

constexpr uint32_t kDefaultBufferSize = 264;

// Flags bits of the statement block.
constexpr uint32_t kFlagSendNow = 0x1;
constexpr uint32_t kFlagConvert = 0x200;
constexpr uint32_t kFlagUpdate = 0x8000;
constexpr uint32_t kFlagHighIntensity = 0x1000;
constexpr uint32_t kFlagNoAdvance = 0x10000;
constexpr uint32_t kFlagLineMode = 0x40000;
constexpr uint32_t kFlagAdvancing = 0x80000;
constexpr uint32_t kFlagNewLine = 0x100000;
constexpr uint32_t kFlagFlushedHeld = 0x400000;
constexpr uint32_t kFlagHeld = 0x800000;
constexpr uint32_t kFlagAtColumnZero = 0x2000000;
constexpr uint32_t kFlagKeepLine = 0x10000000;
constexpr uint32_t kFlagRepeat = 0x40000000;
// Bits that BeginDisplay carries over from the previous statement: no-advance, line mode,
// flushed-held, held, at-column-zero and 0x20000. Everything else is rebuilt from the operand flag
// word.
constexpr uint32_t kFlagsKept = 0x2C70000;
constexpr uint32_t kColorPassThru = 0x100;

struct FlagRow {
  uint32_t operand;
  uint32_t flags;
};

// Operand bits of the begin-DISPLAY flag word and the Flags bits they set.
constexpr FlagRow kDisplayRows[] = {
    {0x40000000, 0x100000}, {0x20000000, 0x4000}, {0x4000000, 0x80000}, {0x1000000, 0x200},
    {0x100000, 0x40},       {0x80000, 0x20},      {0x2000, 0x40000000}, {0x1000, 0x20000000},
    {0x800, 0x10000000},
};

// The one request block and the text waiting to go out with it; `used` counts the waiting bytes at
// the front of `output` and must not exceed its size, since FormatField subtracts it from the
// capacity without a sign.
struct DisplayState {
  LvioReg reg{};
  std::vector<char> output;
  uint32_t used = 0;
};

DisplayState& State() {
  static DisplayState s;
  return s;
}

// Allocated at first use, so the configured size is read then and again after ResetDisplayState
// has emptied the vector; a configured 0 gives 264 bytes.
std::vector<char>& OutputBuffer() {
  DisplayState& s = State();
  if (s.output.empty()) {
    const uint32_t size = RuntimeOptions().bufferSize;
    s.output.assign(size != 0 ? size : kDefaultBufferSize, ' ');
  }
  return s.output;
}

// Sends the used part of the output buffer as one field request.
void SendOutput() {
  DisplayState& s = State();
  std::vector<char>& out = OutputBuffer();
  s.reg.Flags &= ~0x2u;
  s.reg.Length = static_cast<uint16_t>(s.used);
  // Emptied before the dispatch, so the buffer counts as free even when an error is raised below.
  s.used = 0;
  uint32_t result = 0;
  uint32_t status = LvioDispatch(kLvioField, out.data(), &s.reg, &result);
  // Results are stored shifted by 300: a result of 2 gives 302, while 0 stays 0.
  ExceptionStatus() = static_cast<uint16_t>(result != 0 ? 300 + result : 0);
  // A pending break becomes an error only when the dispatch itself succeeded; otherwise its own
  // status is the one raised.
  if (status == 0 && OsBreakRequested()) status = kErrorTypeOperator;
  // The new-line request holds for one send; without this, later fields of the statement would
  // start new lines too.
  s.reg.Flags &= ~kFlagNewLine;
  if (status != 0) RaiseRuntimeError(status);
}

// Sends held output: as a continuation of the current line.
void FlushHeld() {
  DisplayState& s = State();
  if (s.used == 0 && !(s.reg.Flags & kFlagHeld)) return;
  LvioReg& r = s.reg;
  // SendOutput overwrites Length with the byte count. The old value is put back because FieldWidth
  // takes a nonzero Length as the width of the following fields.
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
  // A positive scale stands for zeros after the stored digits: 3 digits with scale 2 need 5
  // columns. With a negative scale, 5 digits and scale -2 need 6, and 2 digits with scale -4 need
  // 5.
  if (op.scale >= 0) return static_cast<uint32_t>(op.digits + op.scale);
  return static_cast<uint32_t>(std::max<int>(op.digits, -op.scale) + 1);
}

// Decides whether a converted field gets a column for the minus sign. A type not listed gets none,
// so a negative value filling all its digits would lose its last character.
bool SignedType(DataType t) {
  switch (t) {
    case DataType::kTrailingSeparate: case DataType::kTrailingCombined:
    case DataType::kLeadingSeparate: case DataType::kLeadingCombined:
    case DataType::kDigitBytesSigned: case DataType::kPackedSigned:
    case DataType::kBinarySigned: case DataType::kTrailingZone:
    case DataType::kLeadingZone: case DataType::kNativeSigned:
      return true;
    default:
      return false;
  }
}

// The first rule that applies wins: a Length already in the block, then the raw operand length in
// line mode, then the type. A signed item of 5 digits and scale -2 gets 7 columns when converted:
// digits, decimal point and sign.
uint32_t FieldWidth(const OperandRegister& op) {
  const LvioReg& r = State().reg;
  if (r.Length != 0) return r.Length;
  if (LineMode()) return op.length;
  const bool convert = (r.Flags & (kFlagConvert | kFlagUpdate)) != 0;
  const auto type = static_cast<unsigned>(op.data_type);
  if (op.data_type == DataType::kNonNumeric) return op.length;
  if (type == 24 || type == 28 || type == 31) return 32;
  if (op.data_type == DataType::kNumericEdited) return op.length;
  if (convert) return DigitWidth(op) + (SignedType(op.data_type) ? 1 : 0);
  return op.length;
}

// The operand's numeric value as display text into `out` (at most `width` characters).
uint32_t FormatNumber(const OperandRegister& op, char* out, uint32_t width) {
  Dope item{};
  item.address = op.address;
  item.length = op.length;
  item.limit = op.address + op.length;
  item.data_type = op.data_type;
  item.work_code = op.work_code;
  item.digits = op.digits;
  item.scale = op.scale;
  item.picture.picture = op.picture;
  NumericAccumulator& a = TheAccumulators().a[7];
  const NumericFault fault = LoadNumeric(a, item);
  if (fault != NumericFault::kNone) RaiseInternalError(static_cast<uint32_t>(fault));
  int s = op.scale;
  int n = 0;
  if (s < 0) {
    s = std::max(s, -30);
    // At least as many digits as decimal places are needed, so 2 digits with scale -4 are produced
    // as 4 digits, all after the point.
    n = std::max<int>(op.digits, -s);
  } else {
    n = op.digits + s;
    s = 0;
  }
  // Keeps the digit string inside the 64-byte array.
  n = std::min(n, 60);
  char digits[64];
  NumToDigits(a, n, s, digits);
  uint32_t used = 0;
  const bool zero = NumIsZero(a);
  // A zero with decimal places normally falls through and shows as a point and its zeros, such as
  // ".00" for scale -2; otherwise it is a single "0".
  if (zero && (s >= 0 || TheNumericState().empty_edited)) {
    if (width > 0) out[used++] = '0';
    return used;
  }
  if (NumIsNegative(a) && used < width) out[used++] = '-';
  // The first n + s digits lie before the decimal point. For -12.5 with 5 digits and scale -2 the
  // digits are "01250", the first 3 are the integer part, and the output is "-12.50" once the
  // leading zero is skipped.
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
  std::vector<char>& out = OutputBuffer();
  const uint32_t capacity = static_cast<uint32_t>(out.size());
  uint32_t width = FieldWidth(op);
  // With 250 of 264 bytes used, a 20-byte field is either cut to 14 or, on the other path, the 250
  // bytes are sent first and the field starts at the front of the buffer.
  if (width > capacity - s.used) {
    if (LineMode() && !(TheRsa().ExecFlags & 0x80)) {
      width = capacity - s.used;
    } else {
      FlushHeld();
      width = std::min(width, capacity);
    }
  }
  // Must come after the flush above, which sets `used` back to 0.
  char* field = out.data() + s.used;
  std::memset(field, ' ', width);
  // Types below 16 are converted to display digits in either mode; higher ones only outside line
  // mode and with the convert flag, and are otherwise copied as bytes.
  const bool numeric = op.data_type != DataType::kNonNumeric &&
                       (static_cast<unsigned>(op.data_type) < 16 ||
                        (!LineMode() && (r.Flags & kFlagConvert)));
  if (numeric) {
    FormatNumber(op, field, width);
  } else if (op.address != nullptr && op.length > 0) {
    // Repeats the operand across the field: "AB" in 5 columns gives "ABABA". The plain copy leaves
    // the rest blank, as does a null or empty operand.
    if (r.Flags & kFlagRepeat) {
      for (uint32_t i = 0; i < width; ++i) field[i] = static_cast<char>(op.address[i % op.length]);
    } else {
      std::memcpy(field, op.address, std::min(width, op.length));
    }
  }
  s.used += width;
  // Held text stays in the buffer so that the next field is joined to it in the same request.
  if (!(r.Flags & kFlagSendNow) &&
      (LineMode() || ((r.Flags & kFlagNoAdvance) && !(r.Flags & kFlagKeepLine)))) {
    r.Flags |= kFlagHeld;
    return;
  }
  SendOutput();
}

// Reads the 1-4 byte operand flag word; answers its length.
uint32_t ReadFlagWord(uint32_t* value) {
  uint32_t v = 0;
  uint32_t n = 0;
  uint8_t b = 0;
  do {
    b = OperandU8(1 + n);
    // Bytes fill the word from the top, and the 0x80 continuation bits stay in the value, where no
    // operand test looks at them. The bytes C0 10 give 0xC0100000 and length 2.
    v |= uint32_t{b} << (24 - 8 * n);
    ++n;
  } while ((b & 0x80) && n < 4);
  *value = v;
  return n;
}

// 99: begin DISPLAY.
void BeginDisplay() {
  uint32_t operand = 0;
  const uint32_t length = ReadFlagWord(&operand);
  LvioReg& r = State().reg;
  // Saved before the block is rebuilt: it supplies the kept bits and tells whether an earlier
  // statement left text held.
  const uint32_t previous = r.Flags;
  r.ExtFlags = 0;
  r.ColorFlags = 0;
  r.Special = 0;
  r.Line = 0;
  r.Column = 0;
  r.Length = 0;
  r.InputLength = 0;
  r.CursorOffset = 0;
  r.PromptChar = 0;
  uint32_t built = 0;
  for (const FlagRow& row : kDisplayRows) {
    if (operand & row.operand) built |= row.flags;
  }
  built |= (operand & 0x600000) >> 14;
  if (operand & 0x10000) built |= kFlagAtColumnZero;
  // Two operand bits move to flag bits 12 and 13, so 2 becomes 0x2000; 0 falls back to high
  // intensity.
  const unsigned intensity = (operand >> 27) & 3;
  built |= intensity != 0 ? intensity << 12 : kFlagHighIntensity;
  const bool lineArgument = (operand & 0x2000000) != 0;
  uint32_t flags = built | (previous & kFlagsKept);
  // Line mode ends with a statement that has no line argument. With one, a new line switches it
  // on, and otherwise the previous setting stands.
  if (!lineArgument) flags &= ~kFlagLineMode;
  else if (built & kFlagNewLine) flags |= kFlagLineMode;
  if (flags & kFlagNewLine) {
    flags &= ~(kFlagHeld | kFlagFlushedHeld);
  } else if (flags & kFlagFlushedHeld) {
    flags &= ~0x30000000u;
  }
  if (flags & kFlagAtColumnZero) {
    // Advancing uses up the column-zero bit, which would otherwise carry over into the next
    // statement.
    if (flags & kFlagAdvancing) flags &= ~kFlagAtColumnZero;
    r.Column = 0;
  } else if (flags & (kFlagLineMode | kFlagNewLine)) {
    r.Column = 1;
  }
  const bool wasHeld = (previous & kFlagHeld) != 0;
  // Stored before the flush, because FlushHeld works on the block's flags and changes the held
  // bits there.
  r.Flags = flags;
  if (!(flags & (kFlagLineMode | kFlagNewLine)) && wasHeld &&
      !((flags & kFlagNoAdvance) && !(flags & kFlagKeepLine))) {
    FlushHeld();
  }
  Advance(1 + length);
}

// 50: DISPLAY of the sending operand.
void ExecuteDisplay() {
  Advance(1);
  LvioReg& r = State().reg;
  // The terminal's reply can rewrite the shared block between operands, so the send-now and update
  // bits, among others, are cleared before each field.
  r.Flags &= ~0x8415u;
  FormatField(SendingOperand());
  if (r.ColorFlags & kColorPassThru) return;
  // An advancing DISPLAY does not leave its text waiting for a later statement.
  if ((r.Flags & kFlagHeld) && (r.Flags & kFlagAdvancing)) FlushHeld();
}

// 147: the prompt character from the sending operand.
void SetPrompt() {
  const OperandRegister& s = SendingOperand();
  State().reg.PromptChar = s.address != nullptr && s.length > 0 ? s.address[0] : ' ';
  Advance(1);
}

// Extended 60: CompareResult 4 when an exception ended the last ACCEPT, else all other bits.
void TestException() {
  TheRsa().CompareResult = (State().reg.Flags & kLvioFlagException) ? 4 : 0xFB;
}

}  // namespace

// The reference is to the live block and stays valid across ResetDisplayState, which assigns in
// place.
LvioReg& StatementRequestBlock() { return State().reg; }

// Text still waiting in the buffer is dropped, not sent.
void ResetDisplayState() {
  DisplayState& s = State();
  s.reg = LvioReg{};
  s.output.clear();
  s.used = 0;
}

// Opcode 99 prepares the block that the following 50s use, so it has to come first in a statement.
void InstallTerminalOpcodes(OpcodeTables& t) {
  t.Both(99, BeginDisplay);
  t.Both(50, ExecuteDisplay);
  t.Both(147, SetPrompt);
  t.extended.entries[60] = TestException;
}

}  // namespace zep::engine
