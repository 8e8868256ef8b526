// Nonnumeric MOVE opcodes.
#include "engine/interp/opcodes_move.h"

#include <cstring>

#include "engine/base/runtime_errors.h"
#include "engine/core/rsa.h"
#include "engine/interp/interp_errors.h"
#include "engine/interp/interpreter.h"
#include "engine/interp/operands.h"

namespace zep::engine {

namespace {

// Raised for symbol kinds 4 to 6, and also when the CurrentDope is absent, is not alphanumeric
// edited or has no picture.
inline constexpr uint32_t kInternalBadEditSymbol = 25;
// Characters of the insertion symbol kinds 1-3 of an alphanumeric edit picture.
inline constexpr uint8_t kInsertion[4] = {0, ' ', '/', '0'};

// The offset is tested first, so size - offset cannot wrap, and offset + n, which could overflow,
// is never formed. With size 10 and offset 8, n = 2 passes and n = 3 raises. A null area has size
// 0: only offset 0 with n 0 passes, and the result is then null.
uint8_t* CheckedRange(uint8_t* area, uint8_t* end, uint64_t offset, uint64_t n) {
  const uint64_t size = area != nullptr ? static_cast<uint64_t>(end - area) : 0;
  if (offset > size || n > size - offset) RaiseDataReferenceError(104);
  return area + offset;
}

// memmove is needed because both operands may lie in the DataArea and overlap. Length 0 touches
// neither pointer, so callers may pass null with it.
void Copy(uint8_t* target, const uint8_t* source, size_t n) {
  if (n == 1) {
    *target = *source;
  } else if (n != 0) {
    std::memmove(target, source, n);
  }
}

// n copies of c; the runs of an edit picture are mostly one or two positions.
void Fill(uint8_t* target, uint8_t c, size_t n) {
  if (n == 1) {
    *target = c;
  } else if (n != 0) {
    std::memset(target, c, n);
  }
}

// Fills target with copies of the pattern, the last copy cut short.
void FillRepeated(uint8_t* target, size_t n, const uint8_t* pattern, size_t patternLength) {
  // An empty pattern would never advance done, and the loop would not end.
  if (patternLength == 0) return;
  for (size_t done = 0; done < n; done += patternLength) {
    Copy(target + done, pattern, n - done < patternLength ? n - done : patternLength);
  }
}

// Left-justified move: a shorter source is padded with spaces, a longer one cut on the right.
void MoveLeft(const OperandRegister& to, const OperandRegister& from) {
  uint8_t* target = RegisterBytes(to);
  const uint8_t* source = RegisterBytes(from);
  // Source 3 into target 5 copies 3 and pads 2; source 8 into target 5 copies the first 5 and pads
  // nothing.
  const uint32_t n = from.length < to.length ? from.length : to.length;
  Copy(target, source, n);
  if (to.length > n) std::memset(target + n, ' ', to.length - n);
}

void FillWithCharacter() {
  const OperandRegister& to = ReceivingOperand();
  const uint8_t c = OperandU8(1);
  // RegisterBytes may answer null for an empty operand, which memset must not be given.
  if (to.length != 0) std::memset(RegisterBytes(to), c, to.length);
  Advance(2);
}

void FillWithSending() {
  const OperandRegister& to = ReceivingOperand();
  const OperandRegister& from = SendingOperand();
  // An empty sending operand leaves the target unchanged here, whereas MoveLeft would fill it with
  // spaces.
  if (to.length != 0 && from.length != 0) FillRepeated(RegisterBytes(to), to.length, RegisterBytes(from), from.length);
  Advance(1);
}

// 104, 105: literal to DataArea.
template <bool Segment>
void CopyLiteral() {
  // The operands are the source offset at 1, the target offset at 3 and the length at 5. The
  // one-byte length limits a move to 255 bytes.
  const uint32_t n = OperandU8(5);
  const uint8_t* source = LiteralBytes(Segment, OperandU16(1), n);
  Copy(DataAreaBytes(OperandU16(3), n), source, n);
  Advance(6);
}

void CopyData() {
  const uint32_t n = OperandU8(5);
  const uint8_t* source = DataAreaBytes(OperandU16(1), n);
  Copy(DataAreaBytes(OperandU16(3), n), source, n);
  Advance(6);
}

// 102, 103, 114: n bytes, then m spaces.
void CopyPadded(const uint8_t* source, uint32_t targetOffset, uint32_t n, uint32_t m) {
  // The target is checked for text and padding together, before anything is written. The copy must
  // precede the padding: a DataArea source may overlap the padded positions and would be blanked
  // before it was read.
  uint8_t* target = DataAreaBytes(targetOffset, uint64_t{n} + m);
  Copy(target, source, n);
  std::memset(target + n, ' ', m);
}

template <bool Segment>
void CopyLiteralPadded() {
  const uint32_t n = OperandU8(5);
  CopyPadded(LiteralBytes(Segment, OperandU16(1), n), OperandU16(3), n, OperandU8(6));
  Advance(7);
}

void CopyDataPadded() {
  const uint32_t n = OperandU8(5);
  CopyPadded(DataAreaBytes(OperandU16(1), n), OperandU16(3), n, OperandU8(6));
  Advance(7);
}

void FillData() {
  const uint32_t n = OperandU8(4);
  std::memset(DataAreaBytes(OperandU16(2), n), OperandU8(1), n);
  Advance(5);
}

void FillDataAtOffset() {
  const uint32_t n = OperandU8(4);
  // This access uses up the OffsetRegister, so a following offset access adds 0 unless the
  // register is loaded again.
  std::memset(DataAreaBytesAtOffsetRegister(OperandU16(2), n), OperandU8(1), n);
  Advance(5);
}

void CopyDataToOffset() {
  const uint32_t n = OperandU8(5);
  // The OffsetRegister applies to the target only; the source is taken at its plain offset.
  uint8_t* target = DataAreaBytesAtOffsetRegister(OperandU16(3), n);
  Copy(target, DataAreaBytes(OperandU16(1), n), n);
  Advance(6);
}

void CopyDataFromOffset() {
  const uint32_t n = OperandU8(5);
  // Here the OffsetRegister applies to the source only.
  const uint8_t* source = DataAreaBytesAtOffsetRegister(OperandU16(1), n);
  Copy(DataAreaBytes(OperandU16(3), n), source, n);
  Advance(6);
}

template <bool Segment>
void CopyLiteralToOffset() {
  const uint32_t n = OperandU8(5);
  const uint8_t* source = LiteralBytes(Segment, OperandU16(1), n);
  Copy(DataAreaBytesAtOffsetRegister(OperandU16(3), n), source, n);
  Advance(6);
}

void MoveSending() {
  MoveLeft(ReceivingOperand(), SendingOperand());
  Advance(1);
}

void MoveValue() {
  MoveLeft(ReceivingOperand(), ValueOperand());
  Advance(1);
}

// JUSTIFIED RIGHT: a shorter source is preceded by spaces, a longer one loses its left end.
void MoveRightJustified() {
  const OperandRegister& to = ReceivingOperand();
  const OperandRegister& from = SendingOperand();
  uint8_t* target = RegisterBytes(to);
  const uint8_t* source = RegisterBytes(from);
  if (from.length >= to.length) {
    // The copy starts past the excess: source 8 into target 5 skips the first 3 bytes.
    Copy(target, source + (from.length - to.length), to.length);
  } else {
    const uint32_t pad = to.length - from.length;
    std::memset(target, ' ', pad);
    Copy(target + pad, source, from.length);
  }
  Advance(1);
}

// ---- Edited moves ----

// What a data position of the picture receives.
enum class EditSource { kCharacter, kRepeatedSending, kSendingThenSpaces };

// Walks the CurrentDope's alphanumeric edit picture into the ReceivingOperand. Writes stop at
// the receiving item's length, so a picture longer than its item cannot overwrite storage.
void EditedMove(EditSource kind, uint8_t character) {
  // Only an alphanumeric edited item's picture field holds such a picture.
  const Dope* dope = TheRsa().CurrentDope;
  const bool edited = dope != nullptr && (dope->workCode == WorkCode::kANSE || dope->workCode == WorkCode::kABSE);
  const uint8_t* picture = edited ? dope->picture.picture : nullptr;
  if (picture == nullptr) RaiseInternalError(kInternalBadEditSymbol);
  // The length is high byte first and counts the symbol bytes after it, not its own two.
  const uint32_t pictureLength = uint32_t{picture[0]} << 8 | picture[1];
  const uint8_t* symbol = picture + 2;
  const uint8_t* symbolsEnd = symbol + pictureLength;
  const OperandRegister& to = ReceivingOperand();
  const OperandRegister& from = SendingOperand();
  uint8_t* target = RegisterBytes(to);
  // A character fill does not examine the SendingOperand, so a register left without an address
  // cannot raise an error.
  const uint8_t* source = kind == EditSource::kCharacter ? nullptr : RegisterBytes(from);
  uint32_t written = 0;
  uint32_t next = 0;  // next character of the SendingOperand
  while (symbol < symbolsEnd) {
    // The low three bits are the symbol kind and the upper five the repeat count: 0x19 is kind 1
    // three times, which gives three spaces.
    const uint8_t code = *symbol++;
    const unsigned symbolKind = code & 0x7;
    uint32_t repeat = code >> 3;
    // A count of 0 means that the next byte holds the count, which allows runs longer than 31. A
    // picture that ends before that byte ends the walk.
    if (repeat == 0) {
      if (symbol >= symbolsEnd) break;
      repeat = *symbol++;
    }
    // Kind 7 ends the picture early; receiving positions not yet written keep their contents.
    if (symbolKind == 7) return;
    // This also keeps the index into the four-entry kInsertion in range.
    if (symbolKind >= 4) RaiseInternalError(kInternalBadEditSymbol);
    // The run of positions, cut at the receiving length.
    const uint32_t n = repeat < to.length - written ? repeat : to.length - written;
    // The walk goes on when the item is full, so an invalid symbol further on is still reported.
    if (n == 0) continue;
    uint8_t* out = target + written;
    // Since n is at most the room left, written cannot pass to.length and the subtraction above
    // cannot wrap.
    written += n;
    if (symbolKind != 0) {
      // Insertions consume no sending character: two data positions, a slash and two data
      // positions turn ABCD into AB/CD.
      Fill(out, kInsertion[symbolKind], n);
      continue;
    }
    switch (kind) {
      case EditSource::kCharacter:
        Fill(out, character, n);
        break;
      case EditSource::kRepeatedSending:
        // An empty repeated operand gives spaces.
        if (from.length == 0) {
          std::memset(out, ' ', n);
          break;
        }
        // The position carries over between data runs: AB through three data positions, a space
        // and two data positions gives ABA BA.
        for (uint32_t i = 0; i < n; ++i) {
          if (next == from.length) next = 0;
          out[i] = source[next++];
        }
        break;
      case EditSource::kSendingThenSpaces: {
        // With 3 characters left and a run of 5, 3 are copied and 2 become spaces; later data runs
        // are then all spaces.
        const uint32_t left = next < from.length ? from.length - next : 0;
        const uint32_t copied = n < left ? n : left;
        Copy(out, source + next, copied);
        next += copied;
        Fill(out + copied, ' ', n - copied);
        break;
      }
    }
  }
}

void EditWithCharacter() {
  const uint8_t c = OperandU8(1);
  EditedMove(EditSource::kCharacter, c);
  Advance(2);
}

void EditWithRepeatedSending() {
  EditedMove(EditSource::kRepeatedSending, 0);
  Advance(1);
}

// The move itself leaves the InstructionPointer alone, so that it can also be called outside this
// opcode; the handler does the advance.
void EditWithSending() {
  MoveAlphanumericEdited();
  Advance(1);
}

// The value stays in the Rsa for a later instruction; the pattern match reads its options from it.
void SetModifier() {
  TheRsa().ModifierRegister = OperandU8(1);
  Advance(2);
}

}  // namespace

uint8_t* DataAreaBytes(uint64_t offset, uint64_t n) {
  Rsa& rsa = TheRsa();
  return CheckedRange(rsa.DataArea, rsa.DataAreaEnd, offset, n);
}

uint8_t* DataAreaBytesAtOffsetRegister(uint32_t offset, uint64_t n) {
  Rsa& rsa = TheRsa();
  // The sum is formed in 64 bits, so it cannot wrap at 32 bits and pass the range check. It must
  // be taken before the register is cleared, and the register stays cleared even if the check
  // raises.
  const uint64_t at = uint64_t{offset} + rsa.OffsetRegister;
  rsa.SavedOffset = rsa.OffsetRegister;
  rsa.OffsetRegister = 0;
  return DataAreaBytes(at, n);
}

const uint8_t* LiteralBytes(bool segment, uint32_t offset, uint64_t n) {
  const Rsa& rsa = TheRsa();
  const uint8_t* area = segment ? rsa.SegmentLiterals : rsa.ResidentLiterals;
  const uint8_t* end = segment ? rsa.SegmentLiteralsEnd : rsa.ResidentLiteralsEnd;
  return CheckedRange(const_cast<uint8_t*>(area), const_cast<uint8_t*>(end), offset, n);
}

uint8_t* RegisterBytes(const OperandRegister& r) {
  // An empty register without an address is accepted and gives null, so callers must test the
  // length before using the pointer.
  if (r.address == nullptr && r.length != 0) RaiseDataReferenceError(104);
  return r.address;
}

void MoveAlphanumericEdited() { EditedMove(EditSource::kSendingThenSpaces, 0); }

void InstallMoveOpcodes(OpcodeTables& t) {
  t.Both(Opcode::kFillR, FillWithCharacter);
  t.Both(Opcode::kFillRS, FillWithSending);
  // The template argument selects the literal area: false the resident one, true the current
  // segment's.
  t.Both(Opcode::kMovL, CopyLiteral<false>);
  t.Both(Opcode::kMovSL, CopyLiteral<true>);
  t.Both(Opcode::kMovD, CopyData);
  t.Both(Opcode::kMovLP, CopyLiteralPadded<false>);
  t.Both(Opcode::kMovSLP, CopyLiteralPadded<true>);
  t.Both(Opcode::kMovDP, CopyDataPadded);
  t.Both(Opcode::kFillD, FillData);
  t.Both(Opcode::kFillDO, FillDataAtOffset);
  t.Both(Opcode::kMovDDO, CopyDataToOffset);
  t.Both(Opcode::kMovDOD, CopyDataFromOffset);
  t.Both(Opcode::kMovLDO, CopyLiteralToOffset<false>);
  t.Both(Opcode::kMovSLDO, CopyLiteralToOffset<true>);
  t.Both(Opcode::kMovRS, MoveSending);
  t.Both(Opcode::kMovV, MoveValue);
  t.Both(Opcode::kMovRJ, MoveRightJustified);
  t.Both(Opcode::kEdFill, EditWithCharacter);
  t.Both(Opcode::kEdAll, EditWithRepeatedSending);
  t.Both(Opcode::kEdMove, EditWithSending);
  t.Both(Opcode::kMod8, SetModifier);
}

}  // namespace zep::engine
