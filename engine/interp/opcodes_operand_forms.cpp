// Accumulator loads and stores, the size-tested store, accumulator comparison, register
// copies, sign tests and negation, digit strings, the pointer register and SET ADDRESS OF,
// and the decrement of a stored accumulator image.
#include "engine/interp/opcodes_operand_forms.h"

#include <cstring>

#include "engine/base/runtime_errors.h"
#include "engine/core/rsa.h"
#include "engine/interp/arguments.h"
#include "engine/interp/exec_context.h"
#include "engine/interp/interp_errors.h"
#include "engine/interp/opcodes_arith.h"
#include "engine/interp/opcodes_compare.h"
#include "engine/interp/opcodes_load_run.h"
#include "engine/interp/opcodes_move.h"
#include "engine/interp/opcodes_pattern.h"
#include "engine/interp/operands.h"
#include "engine/numeric/convert.h"

namespace zep::engine {

void RaiseOnNumericFault(NumericFault fault) {
  if (fault != NumericFault::kNone) RaiseInternalError(static_cast<uint32_t>(fault));
}

namespace {

// Only numeric items hold accumulators in their register fields: a pointer item holds the
// PointerRegister there and a variable-length group its occurrence counts.
NumericAccumulator& AccumulatorOf(const Dope& item, const DopeRegisterSlot& slot) {
  const auto type = static_cast<unsigned>(item.dataType);
  const bool numeric = type > static_cast<unsigned>(DataType::kNonNumeric) && type < kDataTypeCount &&
                       item.dataType != DataType::kPointer;
  if (!numeric || slot.accumulator == nullptr) RaiseInternalError(kInternalMalformedDescriptor);
  return *slot.accumulator;
}

// The same for an item already known to be numeric (a binary item of the fast paths).
NumericAccumulator& NumericRegister(const DopeRegisterSlot& slot) {
  if (slot.accumulator == nullptr) [[unlikely]]
    RaiseInternalError(kInternalMalformedDescriptor);
  return *slot.accumulator;
}

}  // namespace

NumericAccumulator& FirstAccumulator(const Dope& item) { return AccumulatorOf(item, item.firstAccumulator); }
NumericAccumulator& SecondAccumulator(const Dope& item) { return AccumulatorOf(item, item.secondAccumulator); }

void LoadIntoSecond(const Dope& item) { RaiseOnNumericFault(LoadNumeric(SecondAccumulator(item), item)); }

namespace {

NumericAccumulator& Register(unsigned n) { return TheAccumulators().a[n]; }

// A pointer item's Dope names the PointerRegister; loads and stores of pointer items use no
// accumulator, so they get a scratch one.
NumericAccumulator& LoadTarget(const Dope& item) {
  static NumericAccumulator scratch;
  return item.dataType == DataType::kPointer ? scratch : FirstAccumulator(item);
}

// A binary item of one machine word loads, stores and compares as a 64-bit integer where the
// value fits; the registers end as the converters would leave them.
void LoadFirst(Dope& item) {
  int64_t value;
  if (IsWordBinaryItem(item) && ReadWordBinary(item, value)) [[likely]] {
    NumFromInt64(NumericRegister(item.firstAccumulator), item.scale, value);
    return;
  }
  RaiseOnNumericFault(LoadNumeric(LoadTarget(item), item));
}

void StoreFirst(const Dope& item) {
  if (IsWordBinaryItem(item)) [[likely]] {
    const NumericAccumulator& a = NumericRegister(item.firstAccumulator);
    int64_t value;
    // High-order bytes beyond the item are truncated, as the binary store converter does.
    const bool isSigned = item.dataType == DataType::kBinarySigned || item.dataType == DataType::kNativeSigned;
    if (a.exponent == item.scale && NumMantissaInt64(a, value) && (isSigned || value >= 0)) {
      WriteWordBinaryBits(item, static_cast<uint64_t>(value));
      return;
    }
  }
  RaiseOnNumericFault(StoreNumeric(LoadTarget(item), item));
}
void StoreItem(Dope& item) { StoreFirst(item); }

void StoreCurrent() {
  const Dope* item = TheRsa().CurrentDope;
  if (item == nullptr) RaiseInternalError(kInternalMalformedDescriptor);
  StoreFirst(*item);
  Advance(1);
}

void StoreWithSizeTest(Dope& item) {
  if (item.dataType == DataType::kPointer) return StoreFirst(item);
  const SizeTestResult test = NumSizeError(FirstAccumulator(item), item);
  RaiseOnNumericFault(test.fault);
  if (test.size_error) {
    TheRsa().CompareResult |= 0x08;
    return;
  }
  StoreFirst(item);
}

void CompareWithItem(Dope& item) {
  int64_t y;
  if (IsWordBinaryItem(item) && ReadWordBinary(item, y)) [[likely]] {
    NumericAccumulator& second = NumericRegister(item.secondAccumulator);
    NumFromInt64(second, item.scale, y);
    const NumericAccumulator& first = NumericRegister(item.firstAccumulator);
    int64_t x;
    if (first.exponent == item.scale && NumMantissaInt64(first, x)) {
      TheRsa().CompareResult = static_cast<uint8_t>(x < y ? kNumLess : x > y ? kNumGreater : kNumEqual);
      return;
    }
    TheRsa().CompareResult = static_cast<uint8_t>(NumCompare(first, second));
    return;
  }
  LoadIntoSecond(item);
  TheRsa().CompareResult = static_cast<uint8_t>(NumCompare(FirstAccumulator(item), SecondAccumulator(item)));
}

}  // namespace

// Opcode 91 (load, short table-0 reference) runs the instruction after it in the same dispatch
// when that is an ADD or a comparison of the same form, as a load is mostly followed: the
// instruction does what its own handler does.
namespace {

[[gnu::always_inline]] inline void AddOrCompareShort0() {
  const Rsa& rsa = TheRsa();
  if (rsa.InstructionPointer >= rsa.CodeSize) return;
  const uint8_t next = rsa.CodeBase[rsa.InstructionPointer];
  if (next == Opcode::kACmp0) {
    CompareWithItem(FetchItem<ReferenceForm::kShortTable0>());
  } else if (next == Opcode::kAdd0) {
    AddItemOperation(FetchItem<ReferenceForm::kShortTable0>());
  }
}

}  // namespace

void LoadShort0() {
  LoadFirst(FetchItem<ReferenceForm::kShortTable0>());
  AddOrCompareShort0();
}

void RunAddOrCompareShort0() { AddOrCompareShort0(); }

namespace {

template <unsigned N>
void SignTest() {
  TheRsa().CompareResult = static_cast<uint8_t>(NumSignCode(Register(N)));
  Advance(1);
}

template <unsigned N>
void Negate() {
  NumNegate(Register(N));
  Advance(1);
}

template <unsigned From, unsigned To>
void CopyRegister() {
  NumCopy(Register(From), Register(To));
  Advance(1);
}

// 171, 174: keep A0 in the copy register, then cut A0 to `digits` digits at the exponent.
template <unsigned Copy>
void TruncateKeepingCopy() {
  const int exponent = static_cast<int8_t>(OperandU8(1));
  const int digits = OperandU8(2);
  NumCopy(Register(0), Register(Copy));
  NumTruncateToDigits(Register(0), digits, exponent);
  Advance(3);
}

void SetExponentOfA0() {
  NumSetExponent(Register(0), static_cast<int8_t>(OperandU8(1)));
  Advance(2);
}

// 146: A2's magnitude as the digits of the CurrentDope's item, whole digits included.
void DigitStringOfA2() {
  static char buffer[kDigitStringCapacity];
  const Dope* item = TheRsa().CurrentDope;
  if (item == nullptr) RaiseInternalError(kInternalMalformedDescriptor);
  const int64_t d = item->digits;
  const int64_t s = item->scale;
  int64_t length = s >= 0 ? d + s : d + (-(s + d) > 0 ? -(s + d) : 0);
  if (d < 0 || length < 0 || length > kDigitStringCapacity) RaiseInternalError(kInternalMalformedDescriptor);
  const int exponent = s < 0 ? static_cast<int>(s) : 0;
  NumToDigits(Register(2), static_cast<int>(length), exponent, buffer);
  for (OperandRegister* r : {&ValueOperand(), &SendingOperand()}) {
    *r = OperandRegister{};
    r->address = reinterpret_cast<uint8_t*>(buffer);
    r->length = static_cast<uint32_t>(length);
    r->dataType = DataType::kNonNumeric;
    r->workCode = WorkCode::kANS;
    r->digits = static_cast<int16_t>(length);
  }
  Advance(1);
}

// ---- Pointers ----

// The value of a pointer item, read without touching the PointerRegister its Dope names.
PointerValue PointerItemValue(const Dope& item) {
  if (item.dataType != DataType::kPointer) RaiseInternalError(kInternalMalformedDescriptor);
  PointerValue value;
  Dope copy = item;
  copy.firstAccumulator.pointer = &value;
  NumericAccumulator unused;
  RaiseOnNumericFault(LoadNumeric(unused, copy));
  return value;
}

ItemAddressRow* AddressRow(uint32_t n) {
  const ItemContext& ctx = TheItemContext();
  return ctx.addressRows != nullptr && n < ctx.addressRowCount ? &ctx.addressRows[n] : nullptr;
}

void AddressOf(Dope& item) {
  PointerValue& reg = ThePointerRegister();
  reg = PointerValue{reinterpret_cast<uintptr_t>(item.address), 0, item.length};
  if (!(item.flags & kDopeFromAddressTable)) return;
  const ItemAddressRow* row = AddressRow(item.picture.itemNumber);
  if (row == nullptr || row->base == nullptr) return;
  reg = PointerValue{reinterpret_cast<uintptr_t>(row->base), static_cast<uint32_t>(row->offset), row->length};
}

void SetAddressOf(Dope& item) { SetItemAddress(item); }

void ComparePointer(Dope& item) {
  const PointerValue value = PointerItemValue(item);
  const PointerValue& reg = ThePointerRegister();
  const uint64_t left = reg.base + reg.offset;
  const uint64_t right = value.base + value.offset;
  TheRsa().CompareResult = left == right ? 4 : left > right ? 2 : 1;
}

void TestNullPointer(Dope& item) { TheRsa().CompareResult = PointerItemValue(item).base == 0 ? 4 : 2; }

// 190: a stored accumulator image (exponent, count, error flag, sign limb, count - 1 limbs
// least significant first, native order) decremented by 1 in place.
void DecrementStoredImage() {
  Rsa& rsa = TheRsa();
  const uint32_t offset = OperandU16(1);
  const uint64_t size = rsa.DataArea != nullptr ? static_cast<uint64_t>(rsa.DataAreaEnd - rsa.DataArea) : 0;
  if (uint64_t{offset} + 6 > size) RaiseDataReferenceError(104);
  uint8_t* image = rsa.DataArea + offset;
  const uint32_t count = image[2];
  if (count == 0 || uint64_t{offset} + 4 + 2 * uint64_t{count} > size) RaiseDataReferenceError(104);
  auto limb = [&](uint32_t i) { return image + 6 + 2 * i; };
  bool borrow = true;
  for (uint32_t i = 0; i + 1 < count && borrow; ++i) {
    uint16_t v;
    std::memcpy(&v, limb(i), 2);
    borrow = v == 0;
    v = static_cast<uint16_t>(v - 1);
    std::memcpy(limb(i), &v, 2);
  }
  uint16_t sign;
  if (borrow) {
    sign = 0xFFFF;
    std::memcpy(image + 4, &sign, 2);
  }
  std::memcpy(&sign, image + 4, 2);
  rsa.CompareResult = sign & 1;
  Advance(3);
}

void ResetDopesOfRow(uint32_t n) {
  ExecContext& ctx = TheExecContext();
  const bool parameter = n < TheItemContext().usingCount;
  for (DopeTable* table : {&ctx.table0, &ctx.table1}) {
    if (table->slots == nullptr) continue;
    if (parameter) {
      ResetLinkageDopes(*table);
    } else {
      ResetBasedDopes(*table);
    }
  }
}

}  // namespace

void SetItemAddress(const Dope& item) {
  const uint32_t n = item.picture.itemNumber;
  const PointerValue& reg = ThePointerRegister();
  // Only rows the table has are written: an item number beyond it changes nothing.
  if (ItemAddressRow* row = AddressRow(n)) {
    row->base = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(reg.base));
    row->offset = static_cast<int32_t>(reg.offset);
    row->length = reg.size;
    row->flags |= 3;
  }
  ArgumentList* args = TheRsa().Arguments;
  if (args != nullptr && n < TheItemContext().usingCount && n < args->count) {
    CobolDescriptor& d = args->arguments[n];
    d.address = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(reg.base)) + reg.offset;
    d.length = reg.offset < reg.size ? reg.size - reg.offset : 0;
  }
  ResetDopesOfRow(n);
}

void InstallOperandFormOpcodes(OpcodeTables& t) {
  InstallItemFamily<LoadFirst>(t, Opcode::kLoadA0);
  t.Both(Opcode::kLoadA0, LoadRun);
  InstallItemFamily<StoreItem>(t, Opcode::kStoreA0);
  t.Both(Opcode::kStore, StoreCurrent);
  InstallItemFamily<StoreWithSizeTest>(t, Opcode::kStoreZ0);
  InstallItemFamily<CompareWithItem>(t, Opcode::kACmp0);
  t.Both(Opcode::kSignA0, SignTest<0>);
  t.Both(Opcode::kSignA1, SignTest<1>);
  t.Both(Opcode::kSignA2, SignTest<2>);
  t.Both(Opcode::kNegA0, Negate<0>);
  t.Both(Opcode::kNegA1, Negate<1>);
  t.Both(Opcode::kNegA2, Negate<2>);
  t.Both(Opcode::kCpA1A0, CopyRegister<0, 1>);
  t.Both(Opcode::kCpA4A0, CopyRegister<0, 4>);
  t.Both(Opcode::kCpA2A0, CopyRegister<0, 2>);
  t.Both(Opcode::kCpA5A0, CopyRegister<0, 5>);
  t.Both(Opcode::kCpA2A1, CopyRegister<1, 2>);
  t.Both(Opcode::kCpA5A1, CopyRegister<1, 5>);
  t.Both(Opcode::kCpA1A2, CopyRegister<2, 1>);
  t.Both(Opcode::kTruncA1, TruncateKeepingCopy<1>);
  t.Both(Opcode::kTruncA2, TruncateKeepingCopy<2>);
  t.Both(Opcode::kSetExp, SetExponentOfA0);
  t.Both(Opcode::kDigits, DigitStringOfA2);
  InstallItemFamily<AddressOf>(t, Opcode::kAddrOf0);
  InstallItemFamily<SetAddressOf>(t, Opcode::kSetAddr0);
  InstallItemFamily<ComparePointer>(t, Opcode::kPCmp0);
  InstallItemFamily<TestNullPointer>(t, Opcode::kPNull0);
  t.Both(Opcode::kDecImg, DecrementStoredImage);
}

void InstallDataOpcodeFamilies(OpcodeTables& t) {
  InstallOperandFormOpcodes(t);
  InstallMoveOpcodes(t);
  InstallCompareOpcodes(t);
  InstallArithmeticOpcodes(t);
  InstallPatternOpcodes(t);
}

}  // namespace zep::engine
