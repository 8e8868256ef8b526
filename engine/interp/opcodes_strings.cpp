// INSPECT, STRING and UNSTRING: the region entries of the TALLYING and REPLACING phrases, the
// compare string prepared from an operand register (numeric operands compared by their
// digits), matching, replacing and advancing in the inspected item, CONVERTING tables, the
// single-character INSPECT, and the steps of STRING and UNSTRING over the SourceOperand.
// Counting is left to the compiled code; these opcodes decide, move and replace.
//
// Every position is checked against the operand it indexes: positions that the compiled code
// set beyond an operand (a pointer out of range) make the step transfer nothing.
#include <cstring>

#include "engine/base/internal_failure.h"
#include "engine/base/runtime_errors.h"
#include "engine/core/rsa.h"
#include "engine/interp/exec_context.h"
#include "engine/interp/interp_errors.h"
#include "engine/interp/interpreter.h"
#include "engine/interp/opcode_install.h"
#include "engine/interp/operands.h"
#include "engine/numeric/accumulator.h"
#include "engine/numeric/class_test.h"

namespace zep::engine {

namespace {

inline constexpr uint32_t kInternalCompareStringType = 27;
inline constexpr uint32_t kInternalShortReplacement = 37;
inline constexpr uint32_t kInternalSingleCharacterKind = 41;
inline constexpr uint8_t kEqual = 0x04;

// Region flags of a phrase entry.
inline constexpr uint8_t kRegionAll = 0x01;
inline constexpr uint8_t kRegionLeading = 0x02;
inline constexpr uint8_t kRegionFirst = 0x04;
inline constexpr uint8_t kRegionCharacters = 0x08;
inline constexpr uint8_t kRegionAfter = 0x10;
inline constexpr uint8_t kRegionBefore = 0x20;

// The characters an operand is compared by: its bytes, with the first or the last replaced
// by the digit its combined sign stands for.
struct CompareString {
  const uint8_t* chars = nullptr;
  uint32_t length = 0;
  uint8_t first = 0;
  uint8_t last = 0;
  uint16_t sign = kSignPositive;

  uint8_t At(uint32_t i) const { return i == 0 ? first : i + 1 == length ? last : chars[i]; }
  // An empty compare string matches nothing (it would never move a scan on).
  bool MatchesAt(const uint8_t* p) const {
    if (length == 0) return false;
    if (p[length - 1] != last) return false;
    if (length == 1) return true;
    if (p[0] != first) return false;
    return std::memcmp(p + 1, chars + 1, length - 2) == 0;
  }
};

struct StringRegisters {
  uint8_t regionFlags = 0;
  uint32_t regionEnd = 0;
  uint32_t regionStart = 0;
  uint32_t regionCurrent = 0;
  uint32_t entry = 0;  // entry operand of the current phrase entry
  bool entrySelected = false;
  uint32_t matchLength = 0;
  uint32_t delimiterRun = 0;
  uint32_t delimiterPosition = 0;
  uint16_t strippedSign = kSignPositive;
  uint8_t conversionTable[256] = {};
};

StringRegisters& Regs() {
  static StringRegisters r;
  return r;
}

[[noreturn]] void Inconsistent() { RaiseInternalError(kInternalInconsistentProgram); }

// An operand the opcode reads must have its storage.
void RequireStorage(const OperandRegister& r) {
  if (r.address == nullptr && r.length != 0) RaiseDataReferenceError(104);
}

CompareString Prepare(const OperandRegister& r) {
  RequireStorage(r);
  CompareString cs;
  const uint32_t d = r.digits > 0 ? static_cast<uint32_t>(r.digits) : 0;
  int digit = 0;
  switch (r.dataType) {
    case DataType::kNonNumeric:
    case DataType::kNumericEdited:
    case DataType::kDisplayUnsigned:
      cs.chars = r.address;
      cs.length = r.length;
      break;
    case DataType::kTrailingSeparate:
    case DataType::kTrailingCombined:
    case DataType::kLeadingCombined:
      if (d > r.length) RaiseInternalError(kInternalCompareStringType);
      cs.chars = r.address;
      cs.length = d;
      break;
    case DataType::kLeadingSeparate:
      if (uint64_t{d} + 1 > r.length) RaiseInternalError(kInternalCompareStringType);
      cs.chars = r.address + 1;
      cs.length = d;
      break;
    default:
      RaiseInternalError(kInternalCompareStringType);
  }
  if (cs.length == 0) return cs;
  cs.first = cs.chars[0];
  cs.last = cs.chars[cs.length - 1];
  if (r.dataType == DataType::kTrailingCombined) {
    cs.sign = DecodeCombinedSign(cs.last, true, kOverpunchSignRows, &digit);
    cs.last = static_cast<uint8_t>('0' + digit);
    if (cs.length == 1) cs.first = cs.last;
  } else if (r.dataType == DataType::kLeadingCombined) {
    cs.sign = DecodeCombinedSign(cs.first, true, kOverpunchSignRows, &digit);
    cs.first = static_cast<uint8_t>('0' + digit);
    if (cs.length == 1) cs.last = cs.first;
  }
  return cs;
}

// Offset of the first match of cs in r, or r's length.
uint32_t FindFirst(const OperandRegister& r, const CompareString& cs) {
  RequireStorage(r);
  if (cs.length == 0 || cs.length > r.length) return r.length;
  for (uint32_t p = 0; p + cs.length <= r.length; ++p) {
    if (cs.MatchesAt(r.address + p)) return p;
  }
  return r.length;
}

bool MatchAt(const OperandRegister& s, uint32_t position, const CompareString& cs) {
  return position <= s.length && cs.length <= s.length - position && cs.MatchesAt(s.address + position);
}

void SetEqual(bool on) {
  Rsa& rsa = TheRsa();
  rsa.CompareResult = static_cast<uint8_t>(on ? (rsa.CompareResult | kEqual) : (rsa.CompareResult & ~kEqual));
}

// ---- Phrase entries (16 bytes at 8 x n of the current PERFORM table) ----

uint8_t* EntryBytes(uint32_t n) {
  const PerformArea* area = TheExecContext().perform;
  if (area == nullptr || area->slots == nullptr || uint64_t{n} * 8 + 16 > area->size) Inconsistent();
  return area->slots + size_t{n} * 8;
}

void StoreEntry(uint32_t n) {
  const StringRegisters& g = Regs();
  uint8_t* e = EntryBytes(n);
  e[0] = g.regionFlags;
  std::memcpy(e + 4, &g.regionEnd, 4);
  std::memcpy(e + 8, &g.regionStart, 4);
  std::memcpy(e + 12, &g.regionCurrent, 4);
}

// 19, 20: define a phrase entry over the SendingOperand.
template <unsigned Width>
void DefineRegion() {
  const uint32_t n = Width == 1 ? OperandU8(1) : OperandU16(1);
  const uint8_t flags = OperandU8(1 + Width);
  StringRegisters& g = Regs();
  OperandRegister& s = SendingOperand();
  g.regionFlags = flags;
  if (!(flags & kRegionAfter)) g.regionStart = 0;
  if (!(flags & kRegionBefore)) g.regionEnd = s.length;
  g.regionCurrent = g.regionStart;
  StoreEntry(n);
  g.entry = n;
  g.entrySelected = true;
  s.position = 0;
  Advance(2 + Width);
}

// 88, 89: select a phrase entry and test whether it applies at the inspected position
// (CompareResult bit 0x04 set when it does not).
template <unsigned Width>
void TestRegion() {
  const uint32_t n = Width == 1 ? OperandU8(1) : OperandU16(1);
  Advance(1 + Width);
  StringRegisters& g = Regs();
  const uint8_t* e = EntryBytes(n);
  g.regionFlags = e[0];
  std::memcpy(&g.regionEnd, e + 4, 4);
  std::memcpy(&g.regionStart, e + 8, 4);
  std::memcpy(&g.regionCurrent, e + 12, 4);
  g.entry = n;
  g.entrySelected = true;
  SetEqual(true);
  const uint32_t position = SendingOperand().position;
  if (position >= g.regionEnd) return;
  if (g.regionFlags & kRegionCharacters) g.matchLength = 1;
  if (!(g.regionFlags & (kRegionAll | kRegionFirst | kRegionCharacters))) {
    if ((g.regionFlags & kRegionLeading) && position == g.regionCurrent) SetEqual(false);
    return;
  }
  if (position >= g.regionStart) SetEqual(false);
}

// 37: match the ReceivingOperand's compare string at the inspected position.
void MatchHere() {
  Advance(1);
  StringRegisters& g = Regs();
  const CompareString cs = Prepare(ReceivingOperand());
  SetEqual(false);
  g.delimiterRun = 0;
  const OperandRegister& s = SendingOperand();
  RequireStorage(s);
  if (MatchAt(s, s.position, cs)) {
    TheRsa().CompareResult = kEqual;
    g.matchLength = g.delimiterRun = cs.length;
  }
}

// Extended 13: AFTER INITIAL.
void AfterInitial() {
  const OperandRegister& s = SendingOperand();
  const OperandRegister& r = ReceivingOperand();
  const uint32_t at = FindFirst(s, Prepare(r));
  const uint64_t start = at < s.length ? uint64_t{at} + r.length : s.length;
  Regs().regionStart = static_cast<uint32_t>(start < s.length ? start : s.length);
}

// Extended 14: BEFORE INITIAL.
void BeforeInitial() { Regs().regionEnd = FindFirst(SendingOperand(), Prepare(ReceivingOperand())); }

// Extended 17: advance past the match; LEADING and FIRST phrases remember where they stand.
void AdvanceInspect() {
  StringRegisters& g = Regs();
  OperandRegister& s = SendingOperand();
  const uint64_t position = uint64_t{s.position} + g.matchLength;
  s.position = static_cast<uint32_t>(position < s.length ? position : s.length);
  if ((g.regionFlags & (kRegionLeading | kRegionFirst)) && g.entrySelected) {
    g.regionFlags = static_cast<uint8_t>(g.regionFlags & ~kRegionFirst);
    g.regionCurrent = s.position;
    uint8_t* e = EntryBytes(g.entry);
    e[0] = g.regionFlags;
    std::memcpy(e + 12, &g.regionCurrent, 4);
  }
  SetEqual(s.position >= s.length);
}

// Extended 15: REPLACING the match by the ReceivingOperand.
void ReplaceMatch() {
  const StringRegisters& g = Regs();
  const CompareString cs = Prepare(ReceivingOperand());
  if (g.matchLength > cs.length) RaiseInternalError(kInternalShortReplacement);
  OperandRegister& s = SendingOperand();
  RequireStorage(s);
  if (s.position > s.length || g.matchLength > s.length - s.position) RaiseDataReferenceError(104);
  for (uint32_t i = 0; i < g.matchLength; ++i) s.address[s.position + i] = cs.At(i);
  AdvanceInspect();
}

// Extended 18: strip the sign of the SendingOperand, leaving its digits.
void StripSign() {
  OperandRegister& s = SendingOperand();
  const CompareString cs = Prepare(s);
  if (cs.length > 0) {
    uint8_t* digits = const_cast<uint8_t*>(cs.chars);
    digits[0] = cs.first;
    digits[cs.length - 1] = cs.last;
  }
  s.address = const_cast<uint8_t*>(cs.chars);
  s.length = cs.length;
  Regs().strippedSign = cs.sign;
}

// Extended 16: restore the stripped sign as an overpunch in the letter form.
void RestoreSign() {
  OperandRegister& s = SendingOperand();
  if (s.length == 0 || s.address == nullptr) return;
  uint8_t* c = nullptr;
  if (s.dataType == DataType::kLeadingCombined) c = s.address;
  if (s.dataType == DataType::kTrailingCombined) c = s.address + s.length - 1;
  if (c == nullptr) return;
  const uint16_t sign = Regs().strippedSign;
  if (*c >= '1' && *c <= '9') {
    *c = static_cast<uint8_t>((sign == kSignPositive ? 'A' : 'J') + (*c - '1'));
  } else if (*c == '0') {
    if (sign == kSignPositive) {
      *c = 0x7B;
    } else if (sign == kSignNegative) {
      *c = 0x7D;
    } else {
      ReportInternalFailure("rtxpop", 759);
    }
  }
}

// ---- CONVERTING ----

// The identity table; a character repeated in the from-string is data reference error 103.
void BuildConversionTable(const OperandRegister& from) {
  RequireStorage(from);
  uint8_t* table = Regs().conversionTable;
  std::memset(table, 0, 256);
  for (uint32_t i = 0; i < from.length; ++i) {
    uint8_t& b = table[from.address[i]];
    b ^= 1;
    if (b == 0) RaiseDataReferenceError(103);
  }
  for (unsigned i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
}

void UseConversionTable(OperandRegister& r) {
  r.address = Regs().conversionTable;
  r.length = 256;
}

// Extended 54: CONVERTING S TO R.
void Converting() {
  const OperandRegister& s = SendingOperand();
  OperandRegister& r = ReceivingOperand();
  if (s.length != r.length) RaiseDataReferenceError(103);
  RequireStorage(r);
  BuildConversionTable(s);
  uint8_t* table = Regs().conversionTable;
  for (uint32_t i = 0; i < s.length; ++i) table[s.address[i]] = r.address[i];
  UseConversionTable(r);
}

// Extended 55: CONVERTING S TO a figurative character (R's first).
void ConvertingToFigurative() {
  const OperandRegister& s = SendingOperand();
  OperandRegister& r = ReceivingOperand();
  RequireStorage(r);
  if (r.length == 0) RaiseDataReferenceError(103);
  BuildConversionTable(s);
  uint8_t* table = Regs().conversionTable;
  for (uint32_t i = 0; i < s.length; ++i) table[s.address[i]] = r.address[0];
  UseConversionTable(r);
}

void SaveReceiving() { CopyOperandWithoutFlags(SavedReceivingOperand(), ReceivingOperand()); }

// ---- Single-character INSPECT (60) ----

void Translate(unsigned b) {
  const StringRegisters& g = Regs();
  OperandRegister& s = SendingOperand();
  RequireStorage(s);
  uint32_t start = 0;
  uint32_t end = s.length;
  if (b & 0x20) end = g.regionEnd < end ? g.regionEnd : end;
  if (b & 0x10) start = g.regionStart;
  const bool saved = (b & 0x30) != 0;
  const OperandRegister& t = saved ? SavedReceivingOperand() : ReceivingOperand();
  if (t.address == nullptr || t.length < 256) RaiseDataReferenceError(104);
  for (uint32_t i = start; i < end; ++i) s.address[i] = t.address[s.address[i]];
}

uint32_t SingleCharacter(unsigned b) {
  const Rsa& rsa = TheRsa();
  if (rsa.DataArea == nullptr || rsa.DataAreaEnd - rsa.DataArea < 4) Inconsistent();
  const uint8_t c0 = rsa.DataArea[0], c1 = rsa.DataArea[1], before = rsa.DataArea[2], after = rsa.DataArea[3];
  const unsigned kind = b & 0x0F;
  if (kind != 1 && kind != 2 && kind != 4 && kind != 7 && kind != 8) {
    RaiseInternalError(kInternalSingleCharacterKind);
  }
  const bool hasAfter = b & 0x10, hasBefore = b & 0x20, replacing = b & 0x40;
  OperandRegister& s = SendingOperand();
  RequireStorage(s);
  uint8_t* p = s.address;
  const uint32_t n = s.length;
  if (n == 0) return 0;
  uint32_t count = 0;
  auto hit = [&](uint32_t i) {
    ++count;
    if (replacing) p[i] = c1;
  };
  if (kind == 7) {
    // TRAILING: the region ends where the scan from the right starts.
    uint32_t end = n;
    if (hasBefore) {
      uint32_t i = n;
      while (i > 0 && !(p[i - 1] == before || (hasAfter && p[i - 1] == after))) --i;
      if (i == 0) return 0;
      end = i - 1;
    }
    if (hasAfter && c0 == after) return 0;
    for (uint32_t i = end; i > 0 && p[i - 1] == c0; --i) hit(i - 1);
    return count;
  }
  uint32_t start = 0;
  if (hasAfter) {
    // A BEFORE character met first (also when it is the AFTER character itself) ends the
    // region before it starts.
    uint32_t i = 0;
    while (i < n && p[i] != after && !(hasBefore && p[i] == before)) ++i;
    if (i == n || (hasBefore && p[i] == before)) return 0;
    start = i + 1;
  }
  uint32_t end = n;
  if (hasBefore) {
    uint32_t i = start;
    while (i < n && p[i] != before) ++i;
    end = i;
  }
  switch (kind) {
    case 1:
      for (uint32_t i = start; i < end; ++i)
        if (p[i] == c0) hit(i);
      break;
    case 2:
      if (hasBefore && c0 == before) break;
      for (uint32_t i = start; i < end && p[i] == c0; ++i) hit(i);
      break;
    case 4:
      if (hasBefore && c0 == before) break;
      for (uint32_t i = start; i < end; ++i)
        if (p[i] == c0) {
          hit(i);
          break;
        }
      break;
    case 8:
      for (uint32_t i = start; i < end; ++i) hit(i);
      break;
  }
  return count;
}

void SingleCharacterInspect() {
  const unsigned b = OperandU8(1);
  Advance(2);
  if (b & 0x80) {
    Translate(b);
    return;
  }
  NumFromUInt32(TheAccumulators().a[0], 0, SingleCharacter(b));
}

// ---- STRING ----

// Extended 28.
void SetSource() { CopyOperandWithoutFlags(SourceOperand(), SendingOperand()); }

// Room left in the target; a pointer beyond the target leaves none.
uint32_t Room(const OperandRegister& r) { return r.position < r.length ? r.length - r.position : 0; }

// Extended 37: STRING S DELIMITED BY SIZE into R.
void StringBySize() {
  SetEqual(false);
  const OperandRegister& s = SendingOperand();
  OperandRegister& r = ReceivingOperand();
  RequireStorage(s);
  RequireStorage(r);
  uint32_t n = s.length;
  if (r.position > r.length || n > Room(r)) {
    SetEqual(true);
    n = Room(r);
  }
  if (n > 0) std::memmove(r.address + r.position, s.address, n);
  r.position += n;
}

// Extended 38: STRING the SourceOperand DELIMITED BY S into R.
void StringByDelimiter() {
  SetEqual(false);
  const CompareString cs = Prepare(SendingOperand());
  OperandRegister& src = SourceOperand();
  OperandRegister& r = ReceivingOperand();
  RequireStorage(src);
  RequireStorage(r);
  src.position = 0;
  if (r.position > r.length) {
    SetEqual(true);
    return;
  }
  while (src.position < src.length) {
    if (MatchAt(src, src.position, cs)) return;
    if (r.position >= r.length) {
      SetEqual(true);
      return;
    }
    r.address[r.position++] = src.address[src.position++];
  }
}

// ---- UNSTRING ----

// Extended 46: S = the source; bit 0x04 at its end.
void UnstringEnd() {
  OperandRegister& s = SendingOperand();
  CopyOperandWithoutFlags(s, SourceOperand());
  SetEqual(s.position >= s.length);
}

// Extended 45: DELIMITED BY ALL: the run of directly repeated delimiters.
void UnstringAll() {
  StringRegisters& g = Regs();
  const OperandRegister& s = SendingOperand();
  RequireStorage(s);
  // The delimiter is the text just matched at the position.
  if (g.matchLength == 0 || s.position > s.length || g.matchLength > s.length - s.position) return;
  const uint8_t* delimiter = s.address + s.position;
  for (;;) {
    const uint64_t next = uint64_t{s.position} + g.delimiterRun;
    if (next + g.matchLength > s.length) return;
    if (std::memcmp(s.address + next, delimiter, g.matchLength) != 0) return;
    g.delimiterRun += g.matchLength;
  }
}

// Extended 47: the field before the delimiter found at S's position.
void UnstringField() {
  StringRegisters& g = Regs();
  OperandRegister& s = SendingOperand();
  OperandRegister& src = SourceOperand();
  const uint32_t p = s.position < s.length ? s.position : s.length;
  const uint32_t pointer = src.position;
  if (pointer > p) {
    // Nothing lies between a pointer beyond the delimiter and the delimiter.
    s.address = s.address != nullptr ? s.address + p : nullptr;
    s.length = 0;
  } else {
    s.address = s.address != nullptr ? s.address + pointer : nullptr;
    s.length = p - pointer;
  }
  s.position = 0;
  g.delimiterPosition = p;
  const uint64_t after = uint64_t{p} + g.delimiterRun;
  src.position = static_cast<uint32_t>(after < src.length ? after : src.length);
}

// Extended 48: DELIMITER IN: the delimiter just passed (one occurrence).
void UnstringDelimiterIn() {
  const StringRegisters& g = Regs();
  OperandRegister& s = SendingOperand();
  const OperandRegister& src = SourceOperand();
  CopyOperandWithoutFlags(s, src);
  s.position = 0;
  const uint32_t at = g.delimiterPosition < src.length ? g.delimiterPosition : src.length;
  s.address = src.address != nullptr ? src.address + at : nullptr;
  const uint32_t length = g.delimiterRun != 0 ? g.matchLength : 0;
  s.length = length <= src.length - at ? length : src.length - at;
}

// Extended 49: the next field without DELIMITED BY, as long as the receiving field.
void UnstringNext() {
  const uint32_t l = Prepare(ReceivingOperand()).length;
  OperandRegister& s = SendingOperand();
  OperandRegister& src = SourceOperand();
  const uint32_t pointer = src.position < src.length ? src.position : src.length;
  const uint32_t m = src.length - pointer;
  s.address = src.address != nullptr ? src.address + pointer : nullptr;
  s.length = l < m ? l : m;
  s.position = 0;
  src.position = pointer + s.length;
}

}  // namespace

void InstallStringOpcodes(OpcodeTables& t) {
  t.Both(Opcode::kInsRegion8, DefineRegion<1>);
  t.Both(Opcode::kInsRegion16, DefineRegion<2>);
  t.Both(Opcode::kInsTest8, TestRegion<1>);
  t.Both(Opcode::kInsTest16, TestRegion<2>);
  t.Both(Opcode::kInsMatch, MatchHere);
  t.Both(Opcode::kInsChar, SingleCharacterInspect);
  ExtendedOpcodeTable& x = t.extended;
  x.entries[ExtendedOpcode::kInsAfter] = AfterInitial;
  x.entries[ExtendedOpcode::kInsBefore] = BeforeInitial;
  x.entries[ExtendedOpcode::kInsRepl] = ReplaceMatch;
  x.entries[ExtendedOpcode::kSignRest] = RestoreSign;
  x.entries[ExtendedOpcode::kInsAdv] = AdvanceInspect;
  x.entries[ExtendedOpcode::kSignStrip] = StripSign;
  x.entries[ExtendedOpcode::kConvert] = Converting;
  x.entries[ExtendedOpcode::kConvFig] = ConvertingToFigurative;
  x.entries[ExtendedOpcode::kSaveRcv] = SaveReceiving;
  x.entries[ExtendedOpcode::kSetSource] = SetSource;
  x.entries[ExtendedOpcode::kStrSize] = StringBySize;
  x.entries[ExtendedOpcode::kStrDelim] = StringByDelimiter;
  x.entries[ExtendedOpcode::kUnsAll] = UnstringAll;
  x.entries[ExtendedOpcode::kUnsEnd] = UnstringEnd;
  x.entries[ExtendedOpcode::kUnsField] = UnstringField;
  x.entries[ExtendedOpcode::kUnsDelimIn] = UnstringDelimiterIn;
  x.entries[ExtendedOpcode::kUnsNext] = UnstringNext;
}

}  // namespace zep::engine
