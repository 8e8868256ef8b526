// Subscripts, index names and the SEARCH ALL step: the opcodes that build the pending element
// displacement in the OffsetRegister, compare, set and convert index names (byte displacements
// held in the IndexArea or in EXTERNAL index items), and halve the interval of a binary search.
#include <cstring>

#include "engine/base/runtime_errors.h"
#include "engine/core/rsa.h"
#include "engine/interp/descriptors.h"
#include "engine/interp/interp_errors.h"
#include "engine/interp/interpreter.h"
#include "engine/interp/loader/program.h"
#include "engine/interp/opcode_install.h"
#include "engine/interp/opcodes_operand_forms.h"
#include "engine/numeric/accumulator.h"
#include "engine/numeric/convert.h"

namespace zep::engine {

namespace {

inline constexpr uint32_t kInternalBadExternalIndex = 31;

[[noreturn]] void BadSubscript() { RaiseDataReferenceError(105); }
[[noreturn]] void Inconsistent() { RaiseInternalError(kInternalInconsistentProgram); }

NumericAccumulator& Register(unsigned n) { return TheAccumulators().a[n]; }

// A 16-bit size or divisor operand with the pending high half of opcode 217.
uint32_t SizeOperand(uint32_t at) {
  Rsa& rsa = TheRsa();
  const uint32_t size = OperandU16(at) | rsa.HighWordPrefix;
  rsa.HighWordPrefix = 0;
  return size;
}

// Adds a displacement to the OffsetRegister; a sum outside the signed 32-bit range can only
// reach another element and is the subscript error.
void AddToOffset(int64_t displacement) {
  Rsa& rsa = TheRsa();
  const int64_t sum = int64_t{static_cast<int32_t>(rsa.OffsetRegister)} + displacement;
  if (sum < INT32_MIN || sum > INT32_MAX) BadSubscript();
  rsa.OffsetRegister = static_cast<uint32_t>(static_cast<int32_t>(sum));
}

// (v - 1) x size in 64 bits; a product outside the signed 32-bit range is the subscript error.
int64_t ElementDisplacement(int64_t v, uint32_t size) {
  const int64_t p = (v - 1) * int64_t{size};
  if (p < INT32_MIN || p > INT32_MAX) BadSubscript();
  return p;
}

// The value of a subscript item as a signed 32-bit integer (A9 holds it).
int32_t SubscriptValue(const Dope& item) {
  NumericAccumulator& a = Register(9);
  RaiseOnNumericFault(LoadNumeric(a, item));
  int32_t v = 0;
  if (!NumToInt32(a, v)) BadSubscript();
  return v;
}

template <ReferenceForm Form>
Dope& FetchAt(uint32_t skip) {
  Advance(skip);
  return FetchItem<Form>();
}

// 13-15: OffsetRegister += value - 1.
template <ReferenceForm Form>
void SubscriptByItem() {
  const int32_t v = SubscriptValue(FetchItem<Form>());
  AddToOffset(int64_t{v} - 1);
}

// 16-18: OffsetRegister += (value - 1) x size.
template <ReferenceForm Form>
void SubscriptBySize() {
  const uint32_t size = SizeOperand(1);
  const int32_t v = SubscriptValue(FetchAt<Form>(2));
  AddToOffset(ElementDisplacement(v, size));
}

// 165: OffsetRegister = (A0 - 1) x size, A0 from 1 to 65,535.
void SubscriptFromA0() {
  const uint32_t size = SizeOperand(1);
  uint32_t u = 0;
  const bool ok = NumToUInt32(Register(0), u);
  if (!ok || u - 1 >= 65535) BadSubscript();
  Advance(3);
  TheRsa().OffsetRegister = static_cast<uint32_t>(static_cast<int32_t>(ElementDisplacement(u, size)));
}

void OffsetImmediate16() {
  const uint32_t n = OperandU16(1);
  Advance(3);
  TheRsa().OffsetRegister += n;
}
void OffsetImmediate32() {
  const uint32_t n = OperandU32(1);
  Advance(5);
  TheRsa().OffsetRegister += n;
}

void RestoreOffset() {
  Rsa& rsa = TheRsa();
  rsa.OffsetRegister = rsa.SavedOffset;
  Advance(1);
}

void HighWord() {
  TheRsa().HighWordPrefix = uint32_t{OperandU16(1)} << 16;
  Advance(3);
}

// ---- Index names ----

// The 4-byte word of an index name at an IndexArea offset (native order).
uint8_t* IndexWord(uint32_t offset) {
  const Rsa& rsa = TheRsa();
  const uint64_t size = rsa.IndexArea != nullptr ? static_cast<uint64_t>(rsa.IndexAreaEnd - rsa.IndexArea) : 0;
  if (uint64_t{offset} + 4 > size) Inconsistent();
  return rsa.IndexArea + offset;
}

// The data of EXTERNAL index item n (1-based), at least 4 bytes of it.
uint8_t* ExternalIndexWord(uint32_t n) {
  const ItemContext& ctx = TheItemContext();
  if (n == 0 || n > ctx.externalCount || ctx.externals == nullptr) RaiseInternalError(kInternalBadExternalIndex);
  ExternalConnector* c = ctx.externals[n - 1];
  if (c == nullptr || c->data == nullptr || c->end < c->data || c->end - c->data < 4) {
    RaiseInternalError(kInternalBadExternalIndex);
  }
  return c->data;
}

int32_t ReadIndex(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void WriteIndex(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }

void CompareSigned(int64_t a, int64_t b) { TheRsa().CompareResult = a < b ? 1 : a > b ? 2 : 4; }

// The occurrence number an index value stands for (signed division, truncating).
int32_t OccurrenceOf(int32_t value, uint32_t size) {
  if (size == 0) Inconsistent();
  return static_cast<int32_t>(int64_t{value} / int64_t{size} + 1);
}

void CompareOccurrence(int32_t value, uint32_t size) {
  NumFromInt32(Register(3), 0, OccurrenceOf(value, size));
  TheRsa().CompareResult = static_cast<uint8_t>(NumCompare(Register(0), Register(3)));
}

// One SEARCH ALL step on an index name of entries of `size` bytes.
void SearchAllStep(uint8_t* index, uint32_t size) {
  Rsa& rsa = TheRsa();
  if (!(rsa.CompareResult & 0x01) && rsa.SearchMid != 0) {
    rsa.SearchHigh = rsa.SearchMid - 1;
  } else {
    rsa.SearchLow = (rsa.CompareResult & 0x01) ? rsa.SearchMid + 1 : 1;
  }
  if (rsa.SearchLow > rsa.SearchHigh) {
    rsa.CompareResult = 4;
    return;
  }
  rsa.SearchMid = static_cast<uint32_t>((uint64_t{rsa.SearchLow} + rsa.SearchHigh) / 2);
  WriteIndex(index, static_cast<int32_t>(ElementDisplacement(rsa.SearchMid, size)));
}

void IndexToOffset() {
  const int32_t v = ReadIndex(IndexWord(OperandU16(1)));
  Advance(3);
  AddToOffset(v);
}

void CompareIndexImmediate16() {
  const int32_t v = ReadIndex(IndexWord(OperandU16(1)));
  const uint32_t n = OperandU16(3);
  Advance(5);
  CompareSigned(v, n);
}
void CompareIndexImmediate32() {
  const int32_t v = ReadIndex(IndexWord(OperandU16(1)));
  const uint32_t n = OperandU32(3);
  Advance(7);
  CompareSigned(v, n);
}
void CompareIndexes() {
  const int32_t a = ReadIndex(IndexWord(OperandU16(1)));
  const int32_t b = ReadIndex(IndexWord(OperandU16(3)));
  Advance(5);
  CompareSigned(a, b);
}

void CompareWithOccurrence() {
  const int32_t v = ReadIndex(IndexWord(OperandU16(1)));
  const uint32_t size = SizeOperand(3);
  Advance(5);
  CompareOccurrence(v, size);
}
void OccurrenceIntoA0() {
  const int32_t v = ReadIndex(IndexWord(OperandU16(1)));
  const uint32_t size = SizeOperand(3);
  Advance(5);
  NumFromInt32(Register(0), 0, OccurrenceOf(v, size));
}

// 135-137 and sub-codes 9-11: SET DOWN BY, TO, UP BY the OffsetRegister.
void SetIndex(uint8_t* index, int kind) {
  Rsa& rsa = TheRsa();
  const uint32_t v = static_cast<uint32_t>(ReadIndex(index));
  const uint32_t r = kind < 0 ? v - rsa.OffsetRegister : kind > 0 ? v + rsa.OffsetRegister : rsa.OffsetRegister;
  WriteIndex(index, static_cast<int32_t>(r));
  rsa.OffsetRegister = 0;
}

template <int Kind>
void SetIndexOpcode() {
  uint8_t* index = IndexWord(OperandU16(1));
  Advance(3);
  SetIndex(index, Kind);
}

void SearchAllOpcode() {
  uint8_t* index = IndexWord(OperandU16(1));
  const uint32_t size = SizeOperand(3);
  Advance(5);
  SearchAllStep(index, size);
}

// 177, 178: an operation on an EXTERNAL index name.
template <unsigned NumberWidth>
void ExternalIndexOpcode() {
  const unsigned sub = OperandU8(1);
  const uint32_t n = NumberWidth == 1 ? OperandU8(2) : OperandU16(2);
  const uint32_t at = 2 + NumberWidth;  // the sub-code's operand
  if (sub > 12) RaiseInternalError(kInternalBadExternalIndex);
  uint8_t* index = ExternalIndexWord(n);
  const int32_t v = ReadIndex(index);
  switch (sub) {
    case 0:
      Advance(at);
      AddToOffset(v);
      return;
    case 1:
      CompareSigned(v, OperandU16(at));
      Advance(at + 2);
      return;
    case 2:
      CompareSigned(v, OperandU32(at));
      Advance(at + 4);
      return;
    case 3:
      CompareSigned(v, ReadIndex(IndexWord(OperandU8(at))));
      Advance(at + 1);
      return;
    case 4:
      CompareSigned(v, ReadIndex(IndexWord(OperandU16(at))));
      Advance(at + 2);
      return;
    case 5:
      CompareSigned(v, ReadIndex(ExternalIndexWord(OperandU8(at))));
      Advance(at + 1);
      return;
    case 6:
      CompareSigned(v, ReadIndex(ExternalIndexWord(OperandU16(at))));
      Advance(at + 2);
      return;
    case 7: {
      const uint32_t size = SizeOperand(at);
      Advance(at + 2);
      CompareOccurrence(v, size);
      return;
    }
    case 8: {
      const uint32_t size = SizeOperand(at);
      Advance(at + 2);
      NumFromInt32(Register(0), 0, OccurrenceOf(v, size));
      return;
    }
    case 9:
    case 10:
    case 11:
      Advance(at);
      SetIndex(index, sub == 9 ? -1 : sub == 11 ? 1 : 0);
      return;
    case 12: {
      const uint32_t size = SizeOperand(at);
      Advance(at + 2);
      SearchAllStep(index, size);
      return;
    }
  }
}

}  // namespace

void InstallTableOpcodes(OpcodeTables& t) {
  t.Both(Opcode::kOffAdd16, OffsetImmediate16);
  t.Both(Opcode::kOffAdd32, OffsetImmediate32);
  t.Both(Opcode::kOffIdx, IndexToOffset);
  t.Both(Opcode::kSubscr0, SubscriptByItem<ReferenceForm::kShortTable0>);
  t.Both(Opcode::kSubscr1, SubscriptByItem<ReferenceForm::kShortTable1>);
  t.Both(Opcode::kSubscrR, SubscriptByItem<ReferenceForm::kItemReference>);
  t.Both(Opcode::kSubscrS0, SubscriptBySize<ReferenceForm::kShortTable0>);
  t.Both(Opcode::kSubscrS1, SubscriptBySize<ReferenceForm::kShortTable1>);
  t.Both(Opcode::kSubscrSR, SubscriptBySize<ReferenceForm::kItemReference>);
  t.Both(Opcode::kSubscrA, SubscriptFromA0);
  t.Both(Opcode::kOffRest, RestoreOffset);
  t.Both(Opcode::kHighW, HighWord);
  t.Both(Opcode::kXCmpI16, CompareIndexImmediate16);
  t.Both(Opcode::kXCmpI32, CompareIndexImmediate32);
  t.Both(Opcode::kXCmpX, CompareIndexes);
  t.Both(Opcode::kXOccCmp, CompareWithOccurrence);
  t.Both(Opcode::kXOcc, OccurrenceIntoA0);
  t.Both(Opcode::kXDown, SetIndexOpcode<-1>);
  t.Both(Opcode::kXSet, SetIndexOpcode<0>);
  t.Both(Opcode::kXUp, SetIndexOpcode<1>);
  t.Both(Opcode::kSrchAll, SearchAllOpcode);
  t.Both(Opcode::kXExt8, ExternalIndexOpcode<1>);
  t.Both(Opcode::kXExt16, ExternalIndexOpcode<2>);
}

}  // namespace zep::engine
