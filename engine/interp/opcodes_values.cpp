// Runtime value targets and sources of the operand registers: reference modification, the
// STRING and UNSTRING pointers, the SEARCH ALL bound, and the terminal request block words.
#include <cstring>

#include "engine/base/runtime_errors.h"
#include "engine/core/rsa.h"
#include "engine/interp/exec_context.h"
#include "engine/interp/interp_errors.h"
#include "engine/interp/opcodes_display.h"
#include "engine/interp/opcodes_screen.h"
#include "engine/interp/operands.h"
#include "engine/interp/runtime_values.h"

namespace zep::engine {

namespace {

// A null program counts as unchecked, so the two functions below then adjust a value beyond the
// item instead of raising error 107.
bool ReferenceModificationChecked() {
  const LoadedProgram* p = TheExecContext().program;
  return p != nullptr && (p->programFlags & 0x100) != 0;
}

WorkCode DerivedWorkCode(WorkCode code) {
  return code == WorkCode::kABS || code == WorkCode::kABS2 ? WorkCode::kABS : WorkCode::kANS;
}

// (start:) of X: v from 1 to X's length + 1; 0 always, and beyond only with checks, is error
// 107 (without checks, beyond is the item's end).
void ReferenceStart(OperandRegister& x, uint32_t v) {
  if (v == 0) RaiseDataReferenceError(107);
  if (v > x.length) {
    if (ReferenceModificationChecked()) RaiseDataReferenceError(107);
    v = x.length + 1;
  }
  x.flags |= 0x01;
  if (x.address != nullptr) x.address += v - 1;
  // The length shrinks by the characters skipped: start 4 in a 10-byte item leaves 7, and the
  // clamped start 11 leaves 0.
  x.length = x.length - v + 1;
  x.dataType = DataType::kNonNumeric;
  x.workCode = DerivedWorkCode(x.workCode);
}

// (:length) of X.
void ReferenceLength(OperandRegister& x, uint32_t v) {
  // After a ReferenceStart, x.length is what remains of the item, so the limit applies to that
  // remainder. Without checks, a length that is too long leaves the operand unchanged and 0
  // empties it.
  if (v >= 1 && v <= x.length) {
    x.length = v;
  } else {
    if (ReferenceModificationChecked()) RaiseDataReferenceError(107);
    if (v == 0) x.length = 0;
  }
  if (!(x.flags & 0x01)) {
    x.flags |= 0x01;
    x.dataType = DataType::kNonNumeric;
    x.workCode = DerivedWorkCode(x.workCode);
  }
}

// STRING and UNSTRING WITH POINTER: position v - 1; OVERFLOW when it lies outside X.
void SetPointer(OperandRegister& x, uint32_t v, bool ok) {
  Rsa& rsa = TheRsa();
  x.position = v - 1;
  rsa.CompareResult &= static_cast<uint8_t>(~0x04);
  // A pointer of 0 wraps to 0xFFFFFFFF in the unsigned subtraction, so one comparison covers both
  // ends: with length 5, pointers 1 to 5 pass, while 0 and 6 set the bit.
  if (!ok || v - 1 >= x.length) rsa.CompareResult |= 0x04;
}

uint8_t* RequestBytes() { return reinterpret_cast<uint8_t*>(&StatementRequestBlock()); }

void SetRequestWord(unsigned at, uint32_t v) {
  // Only the low 16 bits are kept: 70,000 is stored as 4,464.
  const uint16_t w = static_cast<uint16_t>(v);
  std::memcpy(RequestBytes() + at, &w, 2);
}

}  // namespace

bool ApplyRegisterTarget(unsigned subCode, uint32_t v, bool ok) {
  LvioReg& reg = StatementRequestBlock();
  switch (subCode) {
    case 12:
      SetRequestWord(22, v);
      return true;
    case 14:
    case 16:
    case 18:
      SetRequestWord(subCode, v);
      return true;
    case 20:
      SetRequestWord(12, v);
      reg.Column |= 0x01;
      reg.Flags |= 0x08;
      return true;
    case 22:
      ReferenceLength(ReceivingOperand(), v);
      return true;
    case 24:
      ReferenceStart(ReceivingOperand(), v);
      return true;
    case 26:
      ReferenceLength(SendingOperand(), v);
      return true;
    case 28:
      ReferenceStart(SendingOperand(), v);
      return true;
    case 32: {
      Rsa& rsa = TheRsa();
      // Primes SearchAllStep: a middle of 0 with "less" as the last result makes its first step
      // set SearchLow to 1. A bound of 10 then probes entry 5; a failed conversion gives bound 0,
      // so that first step ends the search with CompareResult 4.
      rsa.SearchMid = 0;
      rsa.CompareResult = 1;
      rsa.SearchHigh = ok ? v : 0;
      return true;
    }
    case 38:
      SetPointer(ReceivingOperand(), v, ok);
      return true;
    case 40:
      SetPointer(SendingOperand(), v, ok);
      return true;
    case 42:
    case 44:
    case 46:
    case 48:
      return ApplyScreenTarget(subCode, v, ok);
    case 52:
      reg.Value32 = v;
      // The value is stored even when the conversion failed; the cleared bit is what records the
      // failure.
      if (!ok) reg.Flags &= ~0x40000000u;
      return true;
    default:
      return false;
  }
}

bool LoadRegisterValue(unsigned subCode, int32_t* value) {
  switch (subCode) {
    case 6:
      *value = StatementRequestBlock().CursorOffset;
      return true;
    case 8: {
      const LvioReg& reg = StatementRequestBlock();
      *value = reg.ExceptionCode;
      Rsa& rsa = TheRsa();
      // Bit 0x04 is set first and taken back only when bit 24 of the request flags is on.
      rsa.CompareResult |= 0x04;
      if (reg.Flags & (1u << 24)) rsa.CompareResult &= static_cast<uint8_t>(~0x04);
      return true;
    }
    // The reverse of SetPointer: the zero-based position goes back as a pointer counted from 1.
    case 12:
      *value = static_cast<int32_t>(ReceivingOperand().position + 1);
      return true;
    case 14:
      *value = static_cast<int32_t>(SendingOperand().length);
      return true;
    case 16:
      *value = static_cast<int32_t>(SourceOperand().position + 1);
      return true;
    default:
      return false;
  }
}

}  // namespace zep::engine
