// Control-flow opcodes: relative branches, GO TO, ALTER and alterable GO TO, PERFORM and the
// end of a PERFORM range, counted loops over the sending operand, statement exit points, and
// the segment switch behind every transfer. Every counted jump goes through one counter that
// polls window messages and the user break once every 1,001 jumps.
#include <algorithm>
#include <cstring>

#include "engine/base/os_services.h"
#include "engine/interp/exec_context.h"
#include "engine/interp/interp_errors.h"
#include "engine/interp/interpreter.h"
#include "engine/interp/loader/loader.h"
#include "engine/interp/opcode_install.h"
#include "engine/interp/opcodes_file.h"
#include "engine/interp/operands.h"
#include "engine/interp/run_unit.h"
#include "engine/interp/runtime_values.h"
#include "engine/numeric/convert.h"

namespace zep::engine {

namespace {

// Null until SetSortDeclarativeEndHook installs one; EndOfRange raises procedure error 212 if it
// needs the hook and finds none.
SortDeclarativeEndHook g_sortDeclarativeEnd = nullptr;

// Values for byte 7 of a PERFORM slot, which tells EndOfRange how to return. 0 means no return is
// pending, 1 to 128 is the segment to go back to, and 252 to 254 mark a procedure that was not
// entered by a plain PERFORM.
constexpr uint8_t kReturnNone = 0;
constexpr uint8_t kReturnSortForeignUse = 252;
constexpr uint8_t kReturnForeignUse = 253;
constexpr uint8_t kReturnSortUse = 254;
// An ALTER slot number holds the table choice in bit 0x2000 and the slot index in the low 13 bits:
// 0x2003 is slot 3 of the independent table. Index 0 means that the paragraph has no slot.
constexpr uint32_t kIndependentSlot = 0x2000;
constexpr uint32_t kSlotMask = 0x1FFF;

[[noreturn]] void Inconsistent() { RaiseInternalError(kInternalInconsistentProgram); }

// Slot k of a PERFORM table; a slot beyond the table is a damaged program.
uint8_t* PerformSlot(PerformArea& area, uint32_t k) {
  // Slots are 8 bytes, so slot 2 covers bytes 16 to 23 and needs a table of at least 24 bytes. The
  // sum is made in 64 bits so that a huge k cannot wrap round and pass.
  if (area.slots == nullptr || (uint64_t{k} + 1) * 8 > area.size) Inconsistent();
  return area.slots + 8 * size_t{k};
}

// The table an ALTER slot number names: bit 0x2000 the independent one.
uint8_t* AlterSlot(uint32_t slotNumber) {
  // The table follows from the slot number, not from the current segment, so an ALTER can reach a
  // GO TO in another segment. PERFORM slots go through ctx.perform instead.
  ExecContext& ctx = TheExecContext();
  PerformArea& area = (slotNumber & kIndependentSlot) ? ctx.independentPerform : ctx.residentPerform;
  return PerformSlot(area, slotNumber & kSlotMask);
}

// The segment is changed first, because the offset counts within the code that ChangeSegment makes
// current. Mode 0 gives an independent segment its initial state when it is entered from another
// one.
void TransferTo(uint32_t target) {
  ChangeSegment(target, 0);
  JumpTo(target & kOffsetMask);
}

// The casts through a signed type extend the sign: an operand byte of 0xFE gives -2, not 254.
int32_t Displacement8(uint32_t at) { return static_cast<int8_t>(OperandU8(at)); }
int32_t Displacement16(uint32_t at) { return static_cast<int16_t>(OperandU16(at)); }

// A relative branch whose displacement counts from the end of its operand.
template <unsigned Width>
void Branch(bool taken) {
  // At offset 100 with a one-byte operand, the next instruction is at 102, so a displacement of
  // -10 leads to 92.
  const int32_t displacement = Width == 1 ? Displacement8(1) : Displacement16(1);
  const uint32_t after = TheRsa().InstructionPointer + 1 + Width;
  if (!taken) {
    JumpTo(after);
    return;
  }
  // Worked out in 64 bits so that a displacement reaching below offset 0 shows as negative instead
  // of wrapping to a large offset.
  const int64_t target = int64_t{after} + displacement;
  if (target < 0 || target > UINT32_MAX) Inconsistent();
  JumpTo(static_cast<uint32_t>(target));
  // Only taken backward branches are counted here: a loop must go back at some point, while a
  // forward branch cannot repeat code by itself.
  if (displacement < 0) CountJump();
}

// Bits of the result: 0x1 less, 0x2 greater, 0x4 equal, 0x8 size error. A failed CALL also sets
// 0x4, so an equal branch is taken after it too.
uint8_t Compare() { return TheRsa().CompareResult; }

template <unsigned W>
void BranchEqual() {
  Branch<W>(Compare() & 0x4);
}
template <unsigned W>
void BranchGreater() {
  Branch<W>(Compare() & 0x2);
}
template <unsigned W>
void BranchLess() {
  Branch<W>(Compare() & 0x1);
}
template <unsigned W>
void BranchAlways() {
  Branch<W>(true);
}
template <unsigned W>
void BranchNotEqual() {
  Branch<W>(!(Compare() & 0x4));
}
template <unsigned W>
void BranchNotGreater() {
  Branch<W>(!(Compare() & 0x2));
}
template <unsigned W>
void BranchNotLess() {
  Branch<W>(!(Compare() & 0x1));
}
// 81, 82: with a size error, clear it and continue; else branch.
template <unsigned W>
void BranchNoSizeError() {
  Rsa& rsa = TheRsa();
  // Read before the bit is cleared, since the branch depends on the old value; clearing keeps a
  // later size test from seeing this error again.
  const bool sizeError = rsa.CompareResult & 0x8;
  rsa.CompareResult &= static_cast<uint8_t>(~0x8);
  Branch<W>(!sizeError);
}
// 83, 84: with a size error, clear it and branch; else continue.
template <unsigned W>
void BranchSizeError() {
  Rsa& rsa = TheRsa();
  const bool sizeError = rsa.CompareResult & 0x8;
  rsa.CompareResult &= static_cast<uint8_t>(~0x8);
  Branch<W>(sizeError);
}

// 61, 62: position of the sending operand + 1; branch while it is below its length.
template <unsigned W>
void CountedLoop() {
  // The test stands at the end of the loop body. With length 3 and position 0 at the start, the
  // position becomes 1 and 2, which branch back, then 3, which falls through after three passes.
  OperandRegister& s = SendingOperand();
  s.position += 1;
  Branch<W>(s.position < s.length);
}

template <unsigned W>
uint32_t ProcedureNumber() {
  return W == 1 ? OperandU8(1) : OperandU16(1);
}

// 11, 12: ALTER.
template <unsigned W>
void Alter() {
  // The operand names an entry that is itself a pair: the ALTER slot number in the high half and
  // the number of the new target's entry in the low half. With e = 0x20030007, the location in
  // entry 7 goes into slot 3 of the independent table.
  const uint32_t e = ProcedureEntry(ProcedureNumber<W>());
  const uint32_t t = ProcedureEntry(e & 0xFFFF);
  const uint32_t slot = e >> 16;
  if ((slot & kSlotMask) == 0 || (t >> kSegmentShift) == kSegmentNone) RaiseProcedureError(208);
  StoreBe32(AlterSlot(slot), t);
  Advance(1 + W);
}

// 63, 64: GO TO an alterable paragraph.
template <unsigned W>
void AlterableGoTo() {
  // The low half of the entry gives the target written in the source, or 0 for none, and the high
  // half gives the ALTER slot.
  const uint32_t e = ProcedureEntry(ProcedureNumber<W>());
  uint32_t target = 0;
  bool found = false;
  if ((e & 0xFFFF) != 0) {
    target = ProcedureEntry(e & 0xFFFF);
    found = true;
  }
  const uint32_t slot = e >> 16;
  if ((slot & kSlotMask) != 0) {
    // A zero slot means that no ALTER is in force, so the written target stands. Clearing the
    // independent table on entry to its segment relies on this to undo earlier ALTERs.
    const uint32_t altered = LoadBe32(AlterSlot(slot));
    if (altered != 0) {
      target = altered;
      found = true;
    }
  }
  if (!found) RaiseProcedureError(209);
  TransferTo(target);
  CountJump();
}

// Records a PERFORM return in slot k of the current table.
void RecordReturn(uint32_t k, uint32_t offset, uint8_t kind) {
  ExecContext& ctx = TheExecContext();
  const Rsa& rsa = TheRsa();
  uint8_t* slot = PerformSlot(*ctx.perform, k);
  StoreBe32(slot, offset);
  StoreBe16(slot + 4, static_cast<uint16_t>(rsa.StatementLine));
  slot[6] = static_cast<uint8_t>(rsa.StatementIndex);
  slot[7] = kind;
  if (ctx.perform->lines != nullptr && (uint64_t{k} + 1) * 2 <= ctx.perform->linesSize) {
    StoreBe16(ctx.perform->lines + 2 * size_t{k}, static_cast<uint16_t>(rsa.StatementLine >> 16));
  }
}

// 65, 66: PERFORM.
template <unsigned W>
void Perform() {
  // The entry is a pair: the return slot in the high half and the number of the target's entry in
  // the low half. Slot 0 records no return.
  const uint32_t e = ProcedureEntry(ProcedureNumber<W>());
  if ((e & 0xFFFF) == 0) RaiseProcedureError(210);
  const uint32_t t = ProcedureEntry(e & 0xFFFF);
  Rsa& rsa = TheRsa();
  // The return place is taken before ChangeSegment, which overwrites CurrentSegment.
  const uint8_t returnSegment = static_cast<uint8_t>(rsa.CurrentSegment);
  const uint32_t returnOffset = rsa.InstructionPointer + 1 + W;
  ChangeSegment(t, 0);
  const uint32_t k = e >> 16;
  // Must follow ChangeSegment: only then is ctx.perform the table that the end of the range will
  // read, and entering an independent segment clears its table, which would wipe a return recorded
  // earlier.
  if (k != 0) RecordReturn(k, returnOffset, returnSegment);
  JumpTo(t & kOffsetMask);
  CountJump();
}

// 122, 123: end of a PERFORM range.
template <unsigned W>
void EndOfRange() {
  const uint32_t k = W == 1 ? OperandU8(1) : OperandU16(1);
  ExecContext& ctx = TheExecContext();
  uint8_t* slot = PerformSlot(*ctx.perform, k);
  const uint8_t kind = slot[7];
  Rsa& rsa = TheRsa();
  // No PERFORM is waiting on this range, so control reached its end by falling through or by GO TO
  // and goes on with the next instruction.
  if (kind == kReturnNone) {
    Advance(1 + W);
    CountJump();
    return;
  }
  const uint32_t address = LoadBe32(slot);
  uint32_t line = LoadBe16(slot + 4);
  if (ctx.perform->lines != nullptr && (uint64_t{k} + 1) * 2 <= ctx.perform->linesSize) {
    line |= uint32_t{LoadBe16(ctx.perform->lines + 2 * size_t{k})} << 16;
  }
  // Puts back the statement that was executing when the return was recorded, so that an error
  // raised after the return names the right line.
  rsa.StatementLine = line;
  rsa.StatementIndex = slot[6];
  // The return is used up before control leaves, so that reaching this point again without a new
  // PERFORM falls through.
  slot[7] = kReturnNone;
  if (kind <= 128) {
    if (kind != rsa.CurrentSegment) {
      rsa.CurrentSegment = 0;
      // Mode 1 keeps the PERFORM and ALTER slots of an independent segment, which mode 0 would
      // clear under the code being returned to.
      ChangeSegment(uint32_t{kind} << kSegmentShift, 1);
    }
    JumpTo(address & kOffsetMask);
    return;
  }
  switch (kind) {
    case kReturnForeignUse:
    case kReturnSortForeignUse:
      // For the two foreign kinds the slot's address field holds a frame number, not a code
      // offset; the place to resume is in ctx.returnMarker.
      ReturnFromDeclaringProgram(static_cast<uint16_t>(address));
      if (kind == kReturnForeignUse) {
        const uint32_t marker = ctx.returnMarker;
        // The program has changed, so an equal segment number could mean different code. Setting 0
        // first keeps ChangeSegment from taking its early return for a numbered segment.
        rsa.CurrentSegment = 0;
        ChangeSegment(marker, 1);
        ChangeSegment(marker, 0);
        JumpTo(marker & kOffsetMask);
        CountJump();
        return;
      }
      [[fallthrough]];
    case kReturnSortUse:
      if (g_sortDeclarativeEnd == nullptr) RaiseProcedureError(212);
      g_sortDeclarativeEnd(0);
      return;
    default:
      Inconsistent();
  }
}

template <unsigned W>
void GoTo() {
  GoToProcedure(ProcedureNumber<W>());
}

// 94-96: the value of an item applied to a runtime target. GO TO DEPENDING ON (sub-code 0)
// and the occurrence count (2) are the targets of the control flow; the file opcodes and the
// operand registers have the others.
template <int Table>
void ApplyItemValue() {
  // A Table of 0 or 1 reads a short reference into that item table, and -1 reads a full item
  // reference.
  const unsigned sub = OperandU8(1);
  Rsa& rsa = TheRsa();
  const uint32_t at = rsa.InstructionPointer;
  rsa.InstructionPointer += 1;  // the item reference now follows the "opcode"
  const Dope* item = Table >= 0 ? FetchShortReference(static_cast<unsigned>(Table)) : FetchItemReference();
  NumericAccumulator& a = TheAccumulators().a[7];
  if (LoadNumeric(a, *item) != NumericFault::kNone) RaiseInternalError(kInternalMalformedDescriptor);
  uint32_t v = 0;
  const bool ok = NumToUInt32(a, v);
  switch (sub) {
    case 0: {
      // The pointer now stands past the item reference, at a count word followed by that many
      // procedure numbers. With count 3, value 2 takes the word at offset 4, while 0, 4 or a value
      // that does not convert skips all 8 bytes and continues.
      const uint32_t count = OperandU16(0);
      OperandBytes(2, 2 * count);
      if (ok && v >= 1 && v <= count) {
        GoToProcedure(OperandU16(2 * v));
        return;
      }
      Advance(2 + 2 * count);
      return;
    }
    case 2:
      rsa.DependingCount = v;
      return;
    default:
      if (sub % 2 == 0 && sub <= 52 && sub != 30) {
        if (ApplyFileItemValue(sub, v, ok) || ApplyRegisterTarget(sub, v, ok)) return;
      }
      // Moves the pointer back to the opcode, so that the error is raised at this instruction and
      // not inside its operands.
      rsa.InstructionPointer = at;
      RaiseInternalError(kInternalBadValueTarget);
  }
}

// 129, 130: the exit point of the next file statement.
template <unsigned W>
void ExitPoint() {
  const int32_t displacement = W == 1 ? Displacement8(1) : Displacement16(1);
  Rsa& rsa = TheRsa();
  const int64_t target = int64_t{rsa.InstructionPointer} + 1 + W + displacement;
  // Unlike Branch, the target is checked here against the code size, since it is only stored now
  // and used later. It is kept as a location with the segment in the top byte: offset 0x120 in
  // segment 3 is 0x03000120.
  if (target < 0 || target >= rsa.CodeSize) Inconsistent();
  TheExecContext().statementExitPoint =
      uint32_t{static_cast<uint8_t>(rsa.CurrentSegment)} << kSegmentShift | static_cast<uint32_t>(target);
  Advance(1 + W);
}

// Independent segments: entered in their initial state by a transfer (mode 0); a PERFORM
// return (mode 1) must come back to the one entered last.
void EnterIndependentSegment(unsigned mode) {
  ExecContext& ctx = TheExecContext();
  // The last independent segment is kept on the outermost program's entry, so the programs of a
  // nest share it, as they share the segment buffer.
  ProgramEntry* outermost = ctx.nest->entry;
  const uint8_t segment = static_cast<uint8_t>(TheRsa().CurrentSegment);
  const uint8_t last = outermost->lastIndependentSegment;
  outermost->lastIndependentSegment = segment;
  if (mode == 0) {
    PerformArea& area = ctx.independentPerform;
    // Drops pending PERFORM returns and ALTERed targets together, as both live in this table.
    if (area.slots != nullptr) std::memset(area.slots, 0, area.size);
  } else if (mode == 1 && last != segment) {
    RaiseProcedureError(215);
  }
}

// Makes the current segment's code present in the nest's buffer and its item table current.
void LoadSegment() {
  ExecContext& ctx = TheExecContext();
  LoadedProgram& program = *ctx.program;
  ProgramEntry* outermost = ctx.nest->entry;
  const uint8_t segment = static_cast<uint8_t>(TheRsa().CurrentSegment);
  // The buffer's content is identified by program number and segment together; if both match, the
  // code already there is used again without a reload.
  if (outermost->bufferProgramNumber != program.entry->programNumber || outermost->bufferSegment != segment ||
      ctx.nest->segmentBuffer == nullptr) {
    outermost->bufferProgramNumber = program.entry->programNumber;
    outermost->bufferSegment = segment;
    const uint32_t status = ReloadProgramSegment();
    if (status != 0) RaiseRuntimeError(status);
  }
  // Done even without a reload, because the literal pointers and item table 1 must be set for the
  // program now executing.
  SetSegmentBases(segment);
  const SegmentRow row = program.Segment(segment);
  Rsa& rsa = TheRsa();
  rsa.CodeBase = ctx.nest->segmentBuffer;
  // In the buffer the literals follow the code, so the code size ends where they begin.
  rsa.CodeSize = std::min(row.LiteralOffset(), ctx.nest->segmentBufferSize);
}

}  // namespace

ExecContext& TheExecContext() {
  static ExecContext context;
  return context;
}

void SetSortDeclarativeEndHook(SortDeclarativeEndHook hook) { g_sortDeclarativeEnd = hook; }

// Entries are 4 bytes, big-endian, and have two forms: a location (segment in the top byte, offset
// below) for GO TO and PerformProcedure, or a pair of slot and entry number for ALTER, alterable
// GO TO and PERFORM. The caller must know which form it asked for.
uint32_t ProcedureEntry(uint32_t n) {
  const ExecContext& ctx = TheExecContext();
  if (ctx.procedureTable == nullptr || n >= ctx.procedureCount) Inconsistent();
  return LoadBe32(ctx.procedureTable + 4 * size_t{n});
}

void CountJump() {
  ExecContext& ctx = TheExecContext();
  // The jump that finds 0 polls and sets -1000; the next 1,000 jumps count up from -1000 to -1
  // without polling, and the one after finds 0 again. StartMainProgram sets 0, so a run polls at
  // its first counted jump.
  const int32_t old = ctx.jumpCounter++;
  if (old != 0) return;
  ctx.jumpCounter = -1000;
  if (OsBreakRequested()) RaiseRuntimeError(kStatusOperatorTermination);
}

void GoToProcedure(uint32_t n) {
  TransferTo(ProcedureEntry(n));
  CountJump();
}

// Performs a procedure on behalf of the runtime. The caller must set ctx.returnMarker first: its
// top byte becomes the slot's return kind and its low 24 bits the address, so a top byte of 252 to
// 254 selects the special endings in EndOfRange. Here n names the location directly, not a pair.
void PerformProcedure(uint32_t n, uint32_t slot) {
  const uint32_t t = ProcedureEntry(n);
  ExecContext& ctx = TheExecContext();
  const uint32_t marker = ctx.returnMarker;
  const uint8_t kind = static_cast<uint8_t>(marker >> kSegmentShift);
  ChangeSegment(t, 0);
  if (slot != 0) RecordReturn(slot, marker & kOffsetMask, kind);
  JumpTo(t & kOffsetMask);
  CountJump();
}

void SetSegmentBases(uint8_t segment) {
  if (segment == kSegmentNone) return;
  ExecContext& ctx = TheExecContext();
  LoadedProgram& program = *ctx.program;
  if (segment == 0 || segment > ctx.segmentCount) Inconsistent();
  const SegmentRow row = program.Segment(segment);
  if (row.Kind() != SegmentKind::kOverlayable && row.Kind() != SegmentKind::kIndependent) {
    Inconsistent();
  }
  const uint8_t* buffer = ctx.nest->segmentBuffer;
  const uint64_t size = ctx.nest->segmentBufferSize;
  const uint64_t literals = row.LiteralOffset();
  const uint64_t literalsEnd = literals + row.LiteralLength();
  // The buffer holds code, literals and descriptors in that order. Literals at 1000 with length
  // 200 and 80 bytes of descriptors need 1280 bytes. The subtraction is reached only once
  // literalsEnd is known to fit, so it cannot go below zero.
  if (buffer == nullptr || literalsEnd > size || row.DescriptorSize() > size - literalsEnd) {
    Inconsistent();
  }
  Rsa& rsa = TheRsa();
  rsa.SegmentLiterals = buffer + literals;
  rsa.SegmentLiteralsEnd = buffer + literalsEnd;
  // Item table 1: allocated once, sized for the largest segment, reset on each load.
  DopeTable& table = ctx.table1;
  if (program.owns & kHasDopeTable1) {
    // The slots still describe items of the segment loaded before, so they are reset before the
    // table is pointed at the new descriptors.
    ResetDopeTable(table);
  } else {
    uint32_t largest = 0;
    // Only rows whose descriptors fit the segment buffer count: a damaged row of another
    // segment must not size the table (it is refused when its segment is entered).
    for (uint32_t s = 1; s <= ctx.segmentCount; ++s) {
      const uint32_t descriptors = program.Segment(static_cast<uint8_t>(s)).DescriptorSize();
      if (descriptors <= size) largest = std::max(largest, descriptors);
    }
    if (!AllocateDopeTable(table, nullptr, largest)) RaiseRuntimeError(kStatusNoMemoryCell);
    program.dopeTable1 = table.slots;
    program.dopeTable1Size = table.count;
    program.owns |= kHasDopeTable1;
  }
  table.descriptors = rsa.SegmentLiteralsEnd;
  table.descriptorsEnd = rsa.SegmentLiteralsEnd + row.DescriptorSize();
  // One slot for each two bytes of descriptors: 80 bytes allow 40 slots. The full size stays in
  // program.dopeTable1Size, so a larger segment loaded later gets its slots back.
  table.count = std::min<uint32_t>(program.dopeTable1Size, row.DescriptorSize() / 2);
  SelectDopeTable(1, &table);
}

// Segment 0 counts as resident even without a program. The range test comes before the cast, which
// would otherwise turn a number such as 257 into 1.
bool IsResidentSegment(uint16_t segment) {
  if (segment == 0) return true;
  const ExecContext& ctx = TheExecContext();
  if (ctx.program == nullptr || segment > ctx.segmentCount) return false;
  return ctx.program->Segment(static_cast<uint8_t>(segment)).Kind() == SegmentKind::kResident;
}

void ChangeSegment(uint32_t target, unsigned mode) {
  Rsa& rsa = TheRsa();
  const uint8_t segment = static_cast<uint8_t>(target >> kSegmentShift);
  // A transfer within the current segment changes nothing, so an independent segment keeps its
  // slots during its own GO TOs and PERFORMs. Callers that switch programs must first set
  // CurrentSegment to a value that differs from the target, or the old code base stays in use.
  if (segment == rsa.CurrentSegment) return;
  if (segment == kSegmentNone) RaiseProcedureError(210);
  ExecContext& ctx = TheExecContext();
  if (segment == 0 || segment > ctx.segmentCount) Inconsistent();
  // Set before the switch because EnterIndependentSegment and LoadSegment take the segment from
  // here, not as an argument.
  rsa.CurrentSegment = segment;
  const SegmentRow row = ctx.program->Segment(segment);
  switch (row.Kind()) {
    case SegmentKind::kResident:
      rsa.CodeBase = ctx.residentCode;
      rsa.CodeSize = ctx.residentCodeSize;
      ctx.perform = &ctx.residentPerform;
      break;
    case SegmentKind::kOverlayable:
      LoadSegment();
      // Overlayable segments share the resident PERFORM table, so their pending returns survive
      // while another segment occupies the buffer.
      ctx.perform = &ctx.residentPerform;
      break;
    case SegmentKind::kIndependent:
      EnterIndependentSegment(mode);
      LoadSegment();
      ctx.perform = &ctx.independentPerform;
      break;
    case SegmentKind::kOther:
      break;
  }
  ctx.program->entry->segment = segment;
}

void InstallControlFlowOpcodes(OpcodeTables& t) {
  t.Both(Opcode::kAlter8, Alter<1>);
  t.Both(Opcode::kAlter16, Alter<2>);
  t.Both(Opcode::kLoop8, CountedLoop<1>);
  t.Both(Opcode::kLoop16, CountedLoop<2>);
  t.Both(Opcode::kGoAlt8, AlterableGoTo<1>);
  t.Both(Opcode::kGoAlt16, AlterableGoTo<2>);
  t.Both(Opcode::kPerform8, Perform<1>);
  t.Both(Opcode::kPerform16, Perform<2>);
  t.Both(Opcode::kBeq8, BranchEqual<1>);
  t.Both(Opcode::kBeq16, BranchEqual<2>);
  t.Both(Opcode::kBgt8, BranchGreater<1>);
  t.Both(Opcode::kBgt16, BranchGreater<2>);
  t.Both(Opcode::kBlt8, BranchLess<1>);
  t.Both(Opcode::kBlt16, BranchLess<2>);
  t.Both(Opcode::kBr8, BranchAlways<1>);
  t.Both(Opcode::kBr16, BranchAlways<2>);
  t.Both(Opcode::kBne8, BranchNotEqual<1>);
  t.Both(Opcode::kBne16, BranchNotEqual<2>);
  t.Both(Opcode::kBngt8, BranchNotGreater<1>);
  t.Both(Opcode::kBngt16, BranchNotGreater<2>);
  t.Both(Opcode::kBnlt8, BranchNotLess<1>);
  t.Both(Opcode::kBnlt16, BranchNotLess<2>);
  t.Both(Opcode::kBnSize8, BranchNoSizeError<1>);
  t.Both(Opcode::kBnSize16, BranchNoSizeError<2>);
  t.Both(Opcode::kBSize8, BranchSizeError<1>);
  t.Both(Opcode::kBSize16, BranchSizeError<2>);
  t.Both(Opcode::kGoTo8, GoTo<1>);
  t.Both(Opcode::kGoTo16, GoTo<2>);
  // Here the template argument selects the item table, with -1 for a full reference; in the other
  // handlers it is the operand width in bytes.
  t.Both(Opcode::kSetVal0, ApplyItemValue<0>);
  t.Both(Opcode::kSetVal1, ApplyItemValue<1>);
  t.Both(Opcode::kSetValR, ApplyItemValue<-1>);
  t.Both(Opcode::kEndRange8, EndOfRange<1>);
  t.Both(Opcode::kEndRange16, EndOfRange<2>);
  t.Both(Opcode::kExitPt8, ExitPoint<1>);
  t.Both(Opcode::kExitPt16, ExitPoint<2>);
}

}  // namespace zep::engine
