// Arithmetic opcodes. Arithmetic faults (overflow, division by zero, an undefined power) are
// not errors here: they leave the accumulator's error flag for the size-tested store.
#include "engine/interp/opcodes_arith.h"

#include "engine/base/runtime_errors.h"
#include "engine/core/rsa.h"
#include "engine/interp/interp_errors.h"
#include "engine/interp/opcodes_load_run.h"
#include "engine/interp/opcodes_operand_forms.h"
#include "engine/interp/operands.h"
#include "engine/numeric/add_immediate.h"
#include "engine/numeric/class_test.h"
#include "engine/numeric/convert.h"
#include "engine/numeric/power.h"

namespace zep::engine {

namespace {

inline constexpr uint32_t kInternalNotNumeric = 2;
inline constexpr uint32_t kInternalBadRoundedRegister = 20;

// item := item + its first accumulator, by the item's DataType.
void AddInPlace(Dope& item) {
  const auto type = static_cast<unsigned>(item.dataType);
  NumericAccumulator& sum = FirstAccumulator(item);
  if (type <= static_cast<unsigned>(DataType::kNonNumeric) || type >= kDataTypeCount) {
    RaiseInternalError(kInternalNotNumeric);
  }
  if (IsWordBinaryItem(item) && sum.exponent == item.scale) [[likely]] {
    // One machine word. A negative addend to an unsigned item keeps the roads below (its
    // result is a magnitude).
    const bool isSigned = item.dataType == DataType::kBinarySigned || item.dataType == DataType::kNativeSigned;
    int64_t addend;
    if (NumMantissaInt64(sum, addend) && (isSigned || addend >= 0)) {
      if (item.dataType == DataType::kBinarySigned || item.dataType == DataType::kBinaryUnsigned) {
        // The in-place binary add: the sum modulo the item's width; the registers stay.
        WriteWordBinaryBits(item, ReadWordBinaryBits(item) + static_cast<uint64_t>(addend));
        return;
      }
      // A native item goes through its registers: the second holds the item, the first the sum.
      int64_t current, total;
      if (ReadWordBinary(item, current) && !__builtin_add_overflow(current, addend, &total)) {
        NumFromInt64(SecondAccumulator(item), item.scale, current);
        NumFromInt64(sum, item.scale, total);
        WriteWordBinaryBits(item, static_cast<uint64_t>(total));
        return;
      }
    }
  }
  if (item.dataType == DataType::kBinarySigned) {
    RaiseOnNumericFault(AddToBinaryItem(sum, item));
  } else if (item.dataType == DataType::kBinaryUnsigned) {
    RaiseOnNumericFault(AddToUnsignedBinaryItem(sum, item));
  } else {
    LoadIntoSecond(item);
    NumAdd(sum, SecondAccumulator(item));
    RaiseOnNumericFault(StoreNumeric(sum, item));
  }
}

bool NextIsStore() {
  const Rsa& rsa = TheRsa();
  return rsa.InstructionPointer < rsa.CodeSize && rsa.CodeBase[rsa.InstructionPointer] == Opcode::kStore;
}

}  // namespace

void AddItemOperation(Dope& item) {
  if (NextIsStore()) {
    Advance(1);
    AddInPlace(item);
    return;
  }
  LoadIntoSecond(item);
  NumAdd(FirstAccumulator(item), SecondAccumulator(item));
}

namespace {

void Subtract(Dope& item) {
  LoadIntoSecond(item);
  NumSubtract(FirstAccumulator(item), SecondAccumulator(item));
}

void Multiply(Dope& item) {
  LoadIntoSecond(item);
  NumMultiply(FirstAccumulator(item), SecondAccumulator(item));
}

void Power(Dope& item) {
  LoadIntoSecond(item);
  NumPower(FirstAccumulator(item), SecondAccumulator(item));
}

// The base of the integer power is always A2.
void IntegerPower(Dope& item) {
  LoadIntoSecond(item);
  NumPowerInteger(TheAccumulators().a[2], SecondAccumulator(item));
}

// 51-53: the operand p comes before the reference; the quotient is developed to p - 1.
template <ReferenceForm Form>
void Divide() {
  const int p = static_cast<int8_t>(OperandU8(1));
  Advance(1);
  Dope& item = FetchItem<Form>();
  LoadIntoSecond(item);
  NumDivide(FirstAccumulator(item), SecondAccumulator(item), p - 1);
}

void Rounded() {
  const int b = static_cast<int8_t>(OperandU8(1));
  const unsigned selector = static_cast<unsigned>(b) & 3;
  if (selector == 3) RaiseInternalError(kInternalBadRoundedRegister);
  NumRoundToScale(TheAccumulators().a[selector], b >> 2);
  Advance(2);
}

// 5-7: a signed byte, then the item reference.
template <ReferenceForm Form>
void AddImmediateOpcode() {
  const int n = static_cast<int8_t>(OperandU8(1));
  Advance(1);
  const Dope& item = FetchItem<Form>();
  const AddImmediateResult r = AddImmediate(item, n, TheAccumulators().a[7]);
  RaiseOnNumericFault(r.fault);
  if (r.compare_result >= 0) TheRsa().CompareResult = static_cast<uint8_t>(r.compare_result);
}

// Extended 42: the NUMERIC condition of the SendingOperand.
void NumericCondition() {
  const OperandRegister& s = SendingOperand();
  Rsa& rsa = TheRsa();
  rsa.CompareResult &= static_cast<uint8_t>(~0x04);
  if (s.address == nullptr && s.length != 0) RaiseDataReferenceError(104);
  const ClassTestResult r = NumericClassTest(s.address, s.length, s.dataType, false);
  RaiseOnNumericFault(r.fault);
  if (r.numeric) rsa.CompareResult |= 0x04;
}

// Extended register arithmetic on the fixed pairs A1, A4 and A2, A5; the extended pair is
// consumed, so an operand byte is at the InstructionPointer.
NumericAccumulator& Register(unsigned n) { return TheAccumulators().a[n]; }

template <unsigned First, unsigned Second>
void RegisterAdd() {
  NumAdd(Register(First), Register(Second));
}
template <unsigned First, unsigned Second>
void RegisterSubtract() {
  NumSubtract(Register(First), Register(Second));
}
template <unsigned First, unsigned Second>
void RegisterMultiply() {
  NumMultiply(Register(First), Register(Second));
}

// Extended 8: operand p, A2 := A2 / A5 developed to p - 1.
void RegisterDivide() {
  const int p = static_cast<int8_t>(OperandU8(0));
  Advance(1);
  NumDivide(Register(2), Register(5), p - 1);
}

void RegisterPower() { NumPower(Register(2), Register(5)); }

// Extended 44: operand e, A2's exponent set to e.
void RegisterSetExponent() {
  const int e = static_cast<int8_t>(OperandU8(0));
  Advance(1);
  NumSetExponent(Register(2), e);
}

// Extended 20: A2 := the SendingOperand's last 30 characters (all when shorter) as an unsigned
// integer.
void RegisterFromDigits() {
  constexpr uint32_t kMostDigits = 30;
  const OperandRegister& s = SendingOperand();
  if (s.address == nullptr && s.length != 0) RaiseDataReferenceError(104);
  const uint32_t n = s.length < kMostDigits ? s.length : kMostDigits;
  NumFromDigits(Register(2), static_cast<int>(n), 0, s.address + (s.length - n));
}

}  // namespace

void AddImmediateShort0() { AddImmediateOpcode<ReferenceForm::kShortTable0>(); }

void InstallArithmeticOpcodes(OpcodeTables& t) {
  InstallItemFamily<AddItemOperation>(t, Opcode::kAdd0);
  InstallItemFamily<Subtract>(t, Opcode::kSub0);
  InstallItemFamily<Multiply>(t, Opcode::kMul0);
  InstallItemFamily<Power>(t, Opcode::kPow0);
  InstallItemFamily<IntegerPower>(t, Opcode::kIPow0);
  t.Both(Opcode::kDiv0, Divide<ReferenceForm::kShortTable0>);
  t.Both(Opcode::kDiv1, Divide<ReferenceForm::kShortTable1>);
  t.Both(Opcode::kDivR, Divide<ReferenceForm::kItemReference>);
  t.Both(Opcode::kRound, Rounded);
  t.Both(Opcode::kAddI0, AddImmediateRun);
  t.Both(Opcode::kAddI1, AddImmediateOpcode<ReferenceForm::kShortTable1>);
  t.Both(Opcode::kAddIR, AddImmediateOpcode<ReferenceForm::kItemReference>);
  t.extended.entries[ExtendedOpcode::kNumeric] = NumericCondition;
  t.extended.entries[ExtendedOpcode::kAddA1A4] = RegisterAdd<1, 4>;
  t.extended.entries[ExtendedOpcode::kAddA2A5] = RegisterAdd<2, 5>;
  t.extended.entries[ExtendedOpcode::kSubA1A4] = RegisterSubtract<1, 4>;
  t.extended.entries[ExtendedOpcode::kSubA2A5] = RegisterSubtract<2, 5>;
  t.extended.entries[ExtendedOpcode::kMulA1A4] = RegisterMultiply<1, 4>;
  t.extended.entries[ExtendedOpcode::kMulA2A5] = RegisterMultiply<2, 5>;
  t.extended.entries[ExtendedOpcode::kDivA2A5] = RegisterDivide;
  t.extended.entries[ExtendedOpcode::kPowA2A5] = RegisterPower;
  t.extended.entries[ExtendedOpcode::kSetExpA2] = RegisterSetExponent;
  t.extended.entries[ExtendedOpcode::kA2Digits] = RegisterFromDigits;
}

}  // namespace zep::engine
