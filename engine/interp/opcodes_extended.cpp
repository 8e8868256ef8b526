// The extended opcodes of the less frequent statements that belong to no other family: the
// date and time values, the exception key and status, class conditions, program switches,
// the inverted comparison, pointer arithmetic and reference modification, trimming, the
// erroneous entries, and RELEASE and RETURN, which reach the running SORT or MERGE.
#include <cstring>

#include "engine/base/os_services.h"
#include "engine/base/runtime_errors.h"
#include "engine/config/option_records.h"
#include "engine/core/rsa.h"
#include "engine/interp/call.h"
#include "engine/interp/descriptors.h"
#include "engine/interp/exec_context.h"
#include "engine/interp/interp_errors.h"
#include "engine/interp/interpreter.h"
#include "engine/interp/opcode_install.h"
#include "engine/interp/opcodes_display.h"
#include "engine/interp/operands.h"
#include "engine/interp/sort_procedures.h"
#include "engine/numeric/accumulator.h"
#include "engine/numeric/convert.h"

namespace zep::engine {

namespace {

// Runs the less frequent opcodes on the run's shared registers. Value opcodes point the
// ValueOperand and SendingOperand at characters and load accumulator 2 with the same number, class
// and switch tests answer in bit 0x04 of CompareResult, and pointer opcodes change the pointer
// register in place. Date, time and exception values share static buffers, so the next such opcode
// may overwrite the characters of the last. SORT statements reach the running sort through this
// pointer, which SetCurrentSortProcedures must set beforehand. InstallExtendedOpcodes enters the
// handlers in the extended table.
const SortProcedureHooks* g_sort = nullptr;

NumericAccumulator& Register(unsigned n) { return TheAccumulators().a[n]; }

// ---- Date and time ----

struct ClockBuffers {
  // Read as day (0, 7 characters), date (7, 8 characters), time (15, 8 characters) and day of week
  // (23, one character).
  char record[kDateTimeRecordSize];
  char digits[32];
  ClockBuffers() {
    // Starts as character zeros, so that NumFromDigits gets digits even when the first clock read
    // fails.
    std::memset(record, '0', sizeof record);
    std::memset(digits, '0', sizeof digits);
  }
};

ClockBuffers& Clock() {
  static ClockBuffers c;
  return c;
}

// Reads the clock once; a failed read keeps what the buffer held.
void ReadClock() { OsGetDateTime(Clock().record); }

// The ValueOperand and the SendingOperand designate the characters.
void SetValueCharacters(char* chars, uint32_t length) {
  // Each register is reset first, so that no flag or attribute of an earlier operand survives.
  for (OperandRegister* r : {&ValueOperand(), &SendingOperand()}) {
    *r = OperandRegister{};
    r->address = reinterpret_cast<uint8_t*>(chars);
    r->length = length;
    r->dataType = DataType::kNonNumeric;
    r->workCode = WorkCode::kANS;
    r->digits = static_cast<int16_t>(length);
  }
}

void SetDigitValue(char* chars, uint32_t length) {
  SetValueCharacters(chars, length);
  NumFromDigits(Register(2), static_cast<int>(length), 0, reinterpret_cast<const uint8_t*>(chars));
}

// First and Length cut one field out of the record: with the date "20240229" at position 7, <9, 6>
// gives "240229" and <7, 8> gives the whole date.
template <unsigned First, unsigned Length>
void RecordValue() {
  ReadClock();
  SetDigitValue(Clock().record + First, Length);
}

// 67, 68: pieces of the record put together in the digit buffer.
void DateAndTime() {
  ReadClock();
  ClockBuffers& c = Clock();
  // Date and time lie side by side in the record, so one copy of 16 characters takes both.
  std::memcpy(c.digits, c.record + 7, 16);
  SetDigitValue(c.digits, 16);
}
void DayAndTime() {
  ReadClock();
  ClockBuffers& c = Clock();
  // The 8 date characters stand between day and time, so two copies are needed to make the 15
  // digits.
  std::memcpy(c.digits, c.record, 7);
  std::memcpy(c.digits + 7, c.record + 15, 8);
  SetDigitValue(c.digits, 15);
}

// 62, 63: the last 2 or 3 decimal digits of a value, written from the right.
void LastDigits(uint32_t value, uint32_t n) {
  char* d = Clock().digits;
  uint32_t v = value;
  for (uint32_t i = n; i-- > 0;) {
    d[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  SetValueCharacters(d, n);
  // The accumulator gets the whole value, not the shortened one: 1234 with n = 3 gives the
  // characters "234" but the number 1234.
  NumFromInt32(Register(2), 0, static_cast<int32_t>(value));
}
void ExceptionKey() { LastDigits(StatementRequestBlock().ExceptionCode, 2); }
void ExceptionStatusValue() { LastDigits(ExceptionStatus(), 3); }

// ---- Class conditions ----

constexpr uint8_t ClassOf(unsigned c) {
  // A space counts as alphabetic (0x01), upper (0x02) and lower (0x04), but not as a digit (0x08).
  if (c == ' ') return 0x07;
  if (c >= '0' && c <= '9') return 0x08;
  if (c >= 'A' && c <= 'Z') return 0x03;
  if (c >= 'a' && c <= 'z') return 0x05;
  return 0;
}

struct ClassTable {
  uint8_t bytes[256];
  constexpr ClassTable() : bytes() {
    for (unsigned c = 0; c < 256; ++c) bytes[c] = ClassOf(c);
  }
};
constexpr ClassTable kClassTestTable;

// Bit 0x04 stays set while every character, from the last to the first, has a bit of mask.
void ClassTest(const uint8_t* table, uint8_t mask) {
  const OperandRegister& s = SendingOperand();
  // An empty operand passes even without an address; the loop then does not run and the condition
  // stays true.
  if (s.address == nullptr && s.length != 0) RaiseDataReferenceError(104);
  Rsa& rsa = TheRsa();
  rsa.CompareResult |= 0x04;
  for (uint32_t i = s.length; i-- > 0;) {
    if ((table[s.address[i]] & mask) == 0) {
      rsa.CompareResult &= static_cast<uint8_t>(~0x04);
      return;
    }
  }
}

void AlphabeticUpper() { ClassTest(kClassTestTable.bytes, 0x02); }

void ClassBySelector() {
  // Selector 0 has an empty mask, which no character can satisfy; the range check below must come
  // before the table is indexed.
  static constexpr uint8_t kMasks[5] = {0, 0x01, 0x02, 0x04, 0x08};
  const unsigned k = OperandU8(0);
  if (k > 4) RaiseInternalError(kInternalInconsistentProgram);
  Advance(1);
  ClassTest(kClassTestTable.bytes, kMasks[k]);
}

// 52: a CLASS of the program: the table of 256 class bytes that the ReceivingOperand holds.
void ClassByTable() {
  const uint8_t mask = OperandU8(0);
  Advance(1);
  const OperandRegister& r = ReceivingOperand();
  // A character may have any value from 0 to 255 and is used as the index, so a shorter table
  // would be read past its end.
  if (r.address == nullptr || r.length < 256) RaiseDataReferenceError(104);
  ClassTest(r.address, mask);
}

// ---- Switches and conditions ----

uint8_t& ProgramSwitches() { return RuntimeOptions().switches; }
uint8_t ModifierLow() { return static_cast<uint8_t>(TheRsa().ModifierRegister); }

// The modifier holds the switches to keep: 0x0F with modifier 0xFE becomes 0x0E.
void SwitchesOff() { ProgramSwitches() &= ModifierLow(); }
void SwitchesOn() { ProgramSwitches() |= ModifierLow(); }
void SwitchesAreOff() {
  Rsa& rsa = TheRsa();
  // True when none of the selected switches is on: switches 0x05 with modifier 0x02 give 0 and set
  // the bit.
  const bool off = (ProgramSwitches() & rsa.ModifierRegister) == 0;
  rsa.CompareResult = static_cast<uint8_t>(off ? rsa.CompareResult | 0x04 : rsa.CompareResult & ~0x04);
}
// Exchanges the results 1 and 2 and leaves bit 0x04, the condition bit, alone.
void InvertComparison() { TheRsa().CompareResult ^= 3; }

// ---- Pointers and trimming ----

bool ReferenceModificationChecked() {
  const LoadedProgram* p = TheExecContext().program;
  return p != nullptr && (p->programFlags & 0x100) != 0;
}

void NullPointer() { ThePointerRegister() = PointerValue{}; }

template <int Direction>
void MovePointer() {
  PointerValue& p = ThePointerRegister();
  uint32_t n = 0;
  // A null pointer, or a count that does not convert, leaves the pointer as it was and raises
  // nothing.
  if (p.base == 0 || !NumToUInt32(Register(0), n)) return;
  p.offset = Direction < 0 ? p.offset - n : p.offset + n;
}

void ReferenceModifyPointer() {
  PointerValue& p = ThePointerRegister();
  if (p.base == 0) return;
  uint32_t s = 0;
  NumToUInt32(Register(0), s);
  if (s == 0) RaiseDataReferenceError(107);
  // Bytes left from the pointer to the end, in 64 bits because the offset may already lie beyond
  // the size.
  const int64_t r = int64_t{p.size} - int64_t{p.offset};
  int64_t start = s;
  if (start > r) {
    if (ReferenceModificationChecked()) RaiseDataReferenceError(107);
    // Without checking, the start is held one past the end: size 10, offset 4 and start 9 give r =
    // 6, start 7 and offset 10.
    start = r + 1;
  }
  p.offset = static_cast<uint32_t>(int64_t{p.offset} + start - 1);
}

void MarkDerived(OperandRegister& r) {
  const bool alphabetic = r.workCode == WorkCode::kABS || r.workCode == WorkCode::kABS2;
  if (!(r.flags & 0x01)) {
    r.flags |= 0x01;
    r.dataType = DataType::kNonNumeric;
    r.workCode = alphabetic ? WorkCode::kABS2 : WorkCode::kANS2;
  } else {
    r.workCode = r.workCode == WorkCode::kABS ? WorkCode::kABS2 : WorkCode::kANS2;
  }
}

template <OperandRegister& (*Target)()>
void TrimTrailingSpaces() {
  OperandRegister& r = Target();
  // Without an address there is nothing to read, so the length is made 0 before the loop looks at
  // the last character.
  if (r.address == nullptr) r.length = 0;
  while (r.length > 0 && r.address[r.length - 1] == ' ') --r.length;
  MarkDerived(r);
}

// ---- Erroneous entries and SORT procedures ----

void ProcedureError211() { RaiseProcedureError(211); }

// The error numbers count from 300: 306 puts 6 in the second byte, above the error type.
[[noreturn]] void RaiseSortMergeError(uint32_t shown) { RaiseRuntimeError((shown - 300) << 8 | kErrorTypeOperator); }

template <bool Release, uint32_t Argument>
void SortProcedureStatement() {
  // The errors tell the cases apart: 306 when no sort is running, 308 when the running one does
  // not offer this statement, internal error 35 when the hook refuses.
  const SortProcedureHooks* sort = g_sort;
  if (sort == nullptr) RaiseSortMergeError(306);
  bool (*hook)(uint32_t) = Release ? sort->release : sort->ret;
  if (hook == nullptr) RaiseSortMergeError(308);
  if (!hook(Argument)) RaiseInternalError(35);
}

}  // namespace

// Keeps the pointer without taking ownership, so the hooks must outlive the sort; null ends it.
void SetCurrentSortProcedures(const SortProcedureHooks* hooks) { g_sort = hooks; }
const SortProcedureHooks* CurrentSortProcedures() { return g_sort; }

void InstallExtendedOpcodes(OpcodeTables& t) {
  ExtendedOpcodeTable& x = t.extended;
  x.entries[ExtendedOpcode::kDate] = RecordValue<9, 6>;
  x.entries[ExtendedOpcode::kDay] = RecordValue<2, 5>;
  x.entries[ExtendedOpcode::kTime] = RecordValue<15, 8>;
  x.entries[ExtendedOpcode::kDayOfWeek] = RecordValue<23, 1>;
  x.entries[ExtendedOpcode::kDate8] = RecordValue<7, 8>;
  x.entries[ExtendedOpcode::kDay7] = RecordValue<0, 7>;
  x.entries[ExtendedOpcode::kDateTime] = DateAndTime;
  x.entries[ExtendedOpcode::kDayTime] = DayAndTime;
  x.entries[ExtendedOpcode::kExcKey] = ExceptionKey;
  x.entries[ExtendedOpcode::kExcStatus] = ExceptionStatusValue;
  x.entries[ExtendedOpcode::kAlphaUpper] = AlphabeticUpper;
  x.entries[ExtendedOpcode::kClass] = ClassBySelector;
  x.entries[ExtendedOpcode::kClassTbl] = ClassByTable;
  x.entries[ExtendedOpcode::kSwOff] = SwitchesOff;
  x.entries[ExtendedOpcode::kSwOn] = SwitchesOn;
  x.entries[ExtendedOpcode::kSwTest] = SwitchesAreOff;
  x.entries[ExtendedOpcode::kCmpInv] = InvertComparison;
  x.entries[ExtendedOpcode::kPSetNull] = NullPointer;
  x.entries[ExtendedOpcode::kPDown] = MovePointer<-1>;
  x.entries[ExtendedOpcode::kPUp] = MovePointer<1>;
  x.entries[ExtendedOpcode::kPRefMod] = ReferenceModifyPointer;
  x.entries[ExtendedOpcode::kTrimS] = TrimTrailingSpaces<SendingOperand>;
  x.entries[ExtendedOpcode::kTrimR] = TrimTrailingSpaces<ReceivingOperand>;
  x.entries[ExtendedOpcode::kXErr6] = ProcedureError211;
  x.entries[ExtendedOpcode::kXErr10] = ProcedureError211;
  x.entries[ExtendedOpcode::kRelease] = SortProcedureStatement<true, 0>;
  x.entries[ExtendedOpcode::kReturn] = SortProcedureStatement<false, 0>;
  // The end of a procedure uses the same hook as its statement, told apart by the argument 0xFFFF
  // instead of 0.
  x.entries[ExtendedOpcode::kEndInput] = SortProcedureStatement<true, 0xFFFF>;
  x.entries[ExtendedOpcode::kEndOutput] = SortProcedureStatement<false, 0xFFFF>;
}

}  // namespace zep::engine
