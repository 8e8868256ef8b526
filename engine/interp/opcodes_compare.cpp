// Nonnumeric comparisons: byte ranges of the DataArea and the literal areas, operand
// registers, padded operands and repeated figurative operands, in native order or by the
// program's collating weights.
#include "engine/interp/opcodes_compare.h"

#include <cstring>

#include "engine/base/charsets.h"
#include "engine/core/rsa.h"
#include "engine/interp/interpreter.h"
#include "engine/interp/opcodes_move.h"
#include "engine/interp/operands.h"

namespace zep::engine {

namespace {

const uint8_t* g_collatingTable = nullptr;

inline constexpr uint8_t kEqual = 4;

// The decision of one pair: 0 when the two collate alike, else 1 (less) or 2 (greater).
inline uint8_t Decide(uint8_t x, uint8_t y, const uint8_t* weights) {
  if (x == y) return 0;
  if (weights != nullptr) {
    if (weights[x] == weights[y]) return 0;
    return weights[x] < weights[y] ? 1 : 2;
  }
  return x < y ? 1 : 2;
}

// Compares n bytes of a with the bytes the second operand gives for positions 0..n-1.
template <typename Second>
uint8_t CompareWith(const uint8_t* a, uint32_t n, Second second) {
  const uint8_t* weights = g_collatingTable;
  for (uint32_t i = 0; i < n; ++i) {
    if (const uint8_t d = Decide(a[i], second(i), weights)) return d;
  }
  return kEqual;
}

uint8_t CompareBytes(const uint8_t* a, const uint8_t* b, uint32_t n) {
  if (g_collatingTable == nullptr) {
    const int c = n != 0 ? std::memcmp(a, b, n) : 0;
    return c == 0 ? kEqual : c < 0 ? 1 : 2;
  }
  return CompareWith(a, n, [b](uint32_t i) { return b[i]; });
}

uint8_t CompareWithCharacter(const uint8_t* a, uint32_t n, uint8_t c) {
  return CompareWith(a, n, [c](uint32_t) { return c; });
}

// a and b over their common length, then the rest of the longer one against spaces.
uint8_t ComparePadded(const uint8_t* a, uint32_t aLength, const uint8_t* b, uint32_t bLength) {
  const uint32_t common = aLength < bLength ? aLength : bLength;
  if (const uint8_t r = CompareBytes(a, b, common); r != kEqual) return r;
  if (aLength > common) return CompareWithCharacter(a + common, aLength - common, ' ');
  const uint8_t r = CompareWithCharacter(b + common, bLength - common, ' ');
  return r == kEqual ? r : static_cast<uint8_t>(3 - r);  // b was the first operand there
}

void SetResult(uint8_t r) { TheRsa().CompareResult = r; }

void CompareData() {
  const uint32_t n = OperandU8(5);
  SetResult(CompareBytes(DataAreaBytes(OperandU16(1), n), DataAreaBytes(OperandU16(3), n), n));
  Advance(6);
}

template <bool Segment>
void CompareDataWithLiteral() {
  const uint32_t n = OperandU8(5);
  SetResult(CompareBytes(DataAreaBytes(OperandU16(1), n), LiteralBytes(Segment, OperandU16(3), n), n));
  Advance(6);
}

void CompareDataPadded() {
  const uint32_t n = OperandU8(5);
  const uint32_t m = OperandU8(6);
  SetResult(ComparePadded(DataAreaBytes(OperandU16(1), n), n, DataAreaBytes(OperandU16(3), n + m), n + m));
  Advance(7);
}

void CompareDataWithCharacter() {
  const uint32_t n = OperandU8(3);
  SetResult(CompareWithCharacter(DataAreaBytes(OperandU16(1), n), n, OperandU8(4)));
  Advance(5);
}

void CompareSendingWithCharacter() {
  const OperandRegister& s = SendingOperand();
  SetResult(CompareWithCharacter(RegisterBytes(s), s.length, OperandU8(1)));
  Advance(2);
}

// The SendingOperand against the ReceivingOperand repeated; an empty repeated operand
// compares as spaces.
void CompareSendingWithRepeated() {
  const OperandRegister& s = SendingOperand();
  const OperandRegister& r = ReceivingOperand();
  const uint8_t* a = RegisterBytes(s);
  if (r.length == 0) {
    SetResult(CompareWithCharacter(a, s.length, ' '));
  } else {
    const uint8_t* b = RegisterBytes(r);
    const uint32_t period = r.length;
    SetResult(CompareWith(a, s.length, [b, period](uint32_t i) { return b[i % period]; }));
  }
  Advance(1);
}

void CompareRegistersPadded() {
  const OperandRegister& s = SendingOperand();
  const OperandRegister& r = ReceivingOperand();
  SetResult(ComparePadded(RegisterBytes(s), s.length, RegisterBytes(r), r.length));
  Advance(1);
}

}  // namespace

void SetCollatingSequence(uint16_t mode, uint16_t tableOffset) {
  if (mode == 4) {
    g_collatingTable = BuiltInEbcdicTable();
    return;
  }
  g_collatingTable = nullptr;
  if (mode != 6) return;
  const Rsa& rsa = TheRsa();
  const uint64_t size =
      rsa.ResidentLiterals != nullptr ? static_cast<uint64_t>(rsa.ResidentLiteralsEnd - rsa.ResidentLiterals) : 0;
  if (uint64_t{tableOffset} + 256 <= size) g_collatingTable = rsa.ResidentLiterals + tableOffset;
}

const uint8_t* CollatingTable() { return g_collatingTable; }
void SetCollatingTable(const uint8_t* weights) { g_collatingTable = weights; }

void InstallCompareOpcodes(OpcodeTables& t) {
  t.Both(Opcode::kCmpDD, CompareData);
  t.Both(Opcode::kCmpDL, CompareDataWithLiteral<false>);
  t.Both(Opcode::kCmpDSL, CompareDataWithLiteral<true>);
  t.Both(Opcode::kCmpDDP, CompareDataPadded);
  t.Both(Opcode::kCmpDC, CompareDataWithCharacter);
  t.Both(Opcode::kCmpSC, CompareSendingWithCharacter);
  t.Both(Opcode::kCmpSAll, CompareSendingWithRepeated);
  t.Both(Opcode::kCmpSR, CompareRegistersPadded);
}

}  // namespace zep::engine
