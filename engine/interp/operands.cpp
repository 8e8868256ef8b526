// Operand register loads (from items, DataArea ranges and literals) and the in-place binary
// counters.
#include "engine/interp/operands.h"

#include "engine/core/rsa.h"
#include "engine/interp/descriptors.h"
#include "engine/interp/interp_errors.h"
#include "engine/interp/interpreter.h"
#include "engine/interp/opcode_install.h"

namespace zep::engine {

namespace {

// The whole register is reset first, so that no position, scale, flags or picture of the previous
// operand survives.
void LoadAlphanumeric(OperandRegister& r, uint8_t* address, uint32_t length) {
  r = OperandRegister{};
  r.address = address;
  r.length = length;
  r.dataType = DataType::kNonNumeric;
  r.workCode = WorkCode::kANS;
}

// The register accessor is a template argument, so one body serves both the receiving and the
// sending operand.
template <OperandRegister& (*Target)(), unsigned Table>
void LoadShort() {
  LoadOperandFromDope(Target(), *FetchShortReference(Table));
}

template <OperandRegister& (*Target)()>
void LoadReference() {
  LoadOperandFromDope(Target(), *FetchItemReference());
}

// 194, 195: a DataArea range at offset + OffsetRegister.
template <OperandRegister& (*Target)()>
void LoadDataRange() {
  Rsa& rsa = TheRsa();
  // Added in 64 bits, because a large OffsetRegister would wrap a 32-bit sum back into the area
  // and pass the range check.
  const uint64_t offset = uint64_t{OperandU16(1)} + rsa.OffsetRegister;
  const uint32_t length = OperandU8(3);
  // The pending displacement is used up by this load, so the next reference starts from 0. The
  // saved copy lets RestoreOffset apply the same displacement again.
  rsa.SavedOffset = rsa.OffsetRegister;
  rsa.OffsetRegister = 0;
  const uint64_t size = rsa.DataArea != nullptr ? static_cast<uint64_t>(rsa.DataAreaEnd - rsa.DataArea) : 0;
  // The offset is tested first so that size - offset cannot go below zero. With a 100-byte area,
  // offset 98 and length 2 pass, and length 3 is error 104.
  if (offset > size || length > size - offset) RaiseDataReferenceError(104);
  LoadAlphanumeric(Target(), rsa.DataArea + offset, length);
  Advance(4);
}

// 198-201: a literal of the resident or segment literal area.
template <OperandRegister& (*Target)(), bool Segment>
void LoadLiteral() {
  const Rsa& rsa = TheRsa();
  const uint8_t* area = Segment ? rsa.SegmentLiterals : rsa.ResidentLiterals;
  const uint8_t* end = Segment ? rsa.SegmentLiteralsEnd : rsa.ResidentLiteralsEnd;
  const uint32_t offset = OperandU16(1);
  const uint32_t length = OperandU8(3);
  const uint64_t size = area != nullptr ? static_cast<uint64_t>(end - area) : 0;
  if (offset > size || length > size - offset) RaiseInternalError(kInternalMalformedDescriptor);
  // The cast is needed because OperandRegister holds a non-const address; the load itself only
  // stores the pointer and copies no bytes.
  LoadAlphanumeric(Target(), const_cast<uint8_t*>(area + offset), length);
  Advance(4);
}

// 183-188: a big-endian counter in the DataArea updated in place.
uint8_t* CounterAt(uint32_t width) {
  const Rsa& rsa = TheRsa();
  // The offset starts at operand byte 2 because byte 1 holds the signed step. OffsetRegister takes
  // no part here and keeps its value.
  const uint32_t offset = OperandU16(2);
  const uint64_t size = rsa.DataArea != nullptr ? static_cast<uint64_t>(rsa.DataAreaEnd - rsa.DataArea) : 0;
  if (offset > size || width > size - offset) RaiseDataReferenceError(104);
  return rsa.DataArea + offset;
}

// The most significant byte comes first: bytes 01 02 read as 258.
uint64_t ReadCounter(const uint8_t* p, unsigned width) {
  uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) v = v << 8 | p[i];
  return v;
}
// Fills from the last byte backwards and drops the bits above the width, so a sum that is too
// large wraps.
void WriteCounter(uint8_t* p, unsigned width, uint64_t v) {
  for (unsigned i = width; i-- > 0;) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

template <unsigned Width>
void SignedCounter() {
  uint8_t* p = CounterAt(Width);
  // The step is one signed byte, -128 to 127. Sign extension lets the unsigned addition also
  // subtract: a 2-byte counter of 0 with step -1 becomes FF FF.
  const int64_t delta = static_cast<int8_t>(OperandU8(1));
  WriteCounter(p, Width, ReadCounter(p, Width) + static_cast<uint64_t>(delta));
  Advance(4);
}

// Unsigned counters keep the absolute value of a result that went below zero.
template <unsigned Width>
void UnsignedCounter() {
  uint8_t* p = CounterAt(Width);
  const int64_t delta = static_cast<int8_t>(OperandU8(1));
  // Width 8 has its own case because shifting a 64-bit value by 64 is undefined.
  const uint64_t mask = Width == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * Width)) - 1;
  const uint64_t old = ReadCounter(p, Width);
  uint64_t result = (old + static_cast<uint64_t>(delta)) & mask;
  // Must compare with the old value, since the masked result no longer shows that it passed below
  // zero.
  const bool borrowed = delta < 0 && static_cast<uint64_t>(-delta) > old;
  if (Width == 2) {
    const int64_t s = static_cast<int64_t>(old) + delta;
    result = static_cast<uint64_t>(s < 0 ? -s : s) & mask;
  } else if (borrowed) {
    // Two's complement negation turns the wrapped result into its magnitude: 3 with step -5 wraps
    // to 0xFFFFFFFE in 4 bytes and is stored as 2.
    result = (~result + 1) & mask;
  }
  WriteCounter(p, Width, result);
  Advance(4);
}

}  // namespace

// Assigns every field of the register, so nothing is left of the operand it held before. The
// address is shared with the item, not a copy of its data.
void LoadOperandFromDope(OperandRegister& r, const Dope& d) {
  r.address = d.address;
  r.length = d.length;
  r.position = 0;
  r.dataType = d.dataType;
  r.workCode = d.workCode;
  r.digits = d.digits;
  r.scale = d.scale;
  r.flags = 0;
  const unsigned code = static_cast<unsigned>(d.workCode);
  // The range test must come first, because the code indexes kWorkCodeTable. Items whose code has
  // no picture get a null picture pointer.
  const bool hasPicture = code < kWorkCodeCount && (kWorkCodeTable[code].flags & kWorkCodeHasPicture);
  r.picture = hasPicture ? d.picture.picture : nullptr;
}

// CurrentDope is dereferenced without a test, so an item must have been made current before either
// of these two is called.
void LoadReceivingOperand() { LoadOperandFromDope(ReceivingOperand(), *TheRsa().CurrentDope); }
void LoadSendingOperand() { LoadOperandFromDope(SendingOperand(), *TheRsa().CurrentDope); }

// Register, table, literal area and counter width are fixed here as template arguments, so a
// handler decodes none of them at run time. An opcode paired with the wrong instance would still
// compile.
void InstallOperandOpcodes(OpcodeTables& t) {
  t.Both(Opcode::kLoadR0, LoadShort<ReceivingOperand, 0>);
  t.Both(Opcode::kLoadR1, LoadShort<ReceivingOperand, 1>);
  t.Both(Opcode::kLoadRR, LoadReference<ReceivingOperand>);
  t.Both(Opcode::kLoadS0, LoadShort<SendingOperand, 0>);
  t.Both(Opcode::kLoadS1, LoadShort<SendingOperand, 1>);
  t.Both(Opcode::kLoadSR, LoadReference<SendingOperand>);
  t.Both(Opcode::kLoadRD, LoadDataRange<ReceivingOperand>);
  t.Both(Opcode::kLoadSD, LoadDataRange<SendingOperand>);
  t.Both(Opcode::kLoadRL, LoadLiteral<ReceivingOperand, false>);
  t.Both(Opcode::kLoadRSL, LoadLiteral<ReceivingOperand, true>);
  t.Both(Opcode::kLoadSL, LoadLiteral<SendingOperand, false>);
  t.Both(Opcode::kLoadSSL, LoadLiteral<SendingOperand, true>);
  t.Both(Opcode::kCtr2, SignedCounter<2>);
  t.Both(Opcode::kCtr4, SignedCounter<4>);
  t.Both(Opcode::kCtr8, SignedCounter<8>);
  t.Both(Opcode::kUCtr2, UnsignedCounter<2>);
  t.Both(Opcode::kUCtr4, UnsignedCounter<4>);
  t.Both(Opcode::kUCtr8, UnsignedCounter<8>);
}

}  // namespace zep::engine
