/*
 * Reads a program's symbol table from its program file and answers name, identifier and visibility
 * queries. Load comes first: it finds the current program's record, checks the table header, sets
 * the field widths of the format and reads the name index and the visible globals. Later reads
 * depend on those widths and table positions. They go from typed fields through ReadBytes to
 * FetchRecord, which keeps a few records in memory. A name is found by binary search over squashed
 * words, which leads to a first identifier entry. Failed reads and impossible values are reported
 * through Fail and come back as false or 0.
 */
#include "engine/debugger/debug_symbols.h"

#include <algorithm>
#include <cstring>

#include "engine/base/byte_order.h"
#include "engine/numeric/convert.h"

namespace zep::engine {

namespace st = symbol_table;
namespace ic = ident_code;
namespace msg = dbg_message;

namespace {

// Parent chains longer than this cannot come from a data division (levels run 01 to 49); a
// longer one is a damaged table.
constexpr unsigned kMaxChain = 128;

// Lower case shares the codes of upper case. A character outside the alphabet gives 0, the code of
// a blank.
unsigned SquashCode(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A' + 1);
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0' + 27);
  if (c == '$') return 37;
  if (c == '-') return 38;
  if (c == '#') return 39;
  return 0;
}

char UnsquashCode(unsigned v) {
  if (v == 0) return ' ';
  if (v <= 26) return static_cast<char>('A' + v - 1);
  if (v <= 36) return static_cast<char>('0' + v - 27);
  if (v == 37) return '$';
  if (v == 38) return '-';
  if (v == 39) return '#';
  return '?';
}

bool IsNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Compares squashed names: bytes as unsigned up to the shorter length, then the word count.
int CompareSquashed(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;  // big-endian words compare as their bytes
  }
  // With equal leading words the shorter name sorts first; LookupName relies on the table being in
  // this same order.
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

// Packs three characters to a word in base 40. "AB-" gives codes 1, 2 and 38, so (1 * 40 + 2) * 40
// + 38 = 1718. The largest word, 39 three times, is 63999 and fits 16 bits. A short last group is
// filled with zeros, and characters past the maximum are dropped.
std::vector<uint16_t> SquashName(std::string_view name) {
  std::vector<uint16_t> words;
  const size_t n = std::min<size_t>(name.size(), kSquashMaxCharacters);
  for (size_t i = 0; i < n; i += 3) {
    unsigned c[3] = {0, 0, 0};
    for (size_t k = 0; k < 3 && i + k < n; ++k) c[k] = SquashCode(name[i + k]);
    words.push_back(static_cast<uint16_t>((c[0] * 40 + c[1]) * 40 + c[2]));
  }
  return words;
}

std::string UnsquashName(const uint16_t* words, size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i) {
    // Undoes the packing: 1718 / 1600 is 1 (A), 1718 / 40 % 40 is 2 (B), and 1718 % 40 is 38 (-).
    unsigned w = words[i];
    s += UnsquashCode(w / 1600 % 40);
    s += UnsquashCode(w / 40 % 40);
    s += UnsquashCode(w % 40);
  }
  return s;
}

SymbolTypeInfo SymbolTypeOf(unsigned t) {
  constexpr auto kText = DataType::kNonNumeric;
  constexpr auto kHexCode = static_cast<DataType>(13);
  switch (t) {
    case 0:
    case 1:
    case 2:
      return {kText, kDbgAbs};
    case 4:
    case 5:
    case 6:
      return {kText, kDbgAbse};
    case 8:
    case 9:
    case 10:
      return {kText, kDbgAns};
    case 12:
    case 13:
    case 14:
      return {kText, kDbgAnse};
    case 16:
    case 17:
    case 18:
      return {kText, kDbgGrp};
    case 3:
    case 7:
    case 11:
    case 15:
    case 19:
    case 29:
    case 30:
    case 31:
      return {kText, kDbgHex};
    case 28:
      return {kText, kDbgNse};
    case 32:
      return {DataType::kDisplayUnsigned, kDbgNsu};
    case 40:
      return {DataType::kTrailingCombined, kDbgNtc};
    case 42:
      return {DataType::kTrailingSeparate, kDbgNts};
    case 44:
      return {DataType::kLeadingCombined, kDbgNlc};
    case 46:
      return {DataType::kLeadingSeparate, kDbgNls};
    case 48:
      return {DataType::kDigitBytesUnsigned, kDbgNcu};
    case 50:
    case 51:
      return {DataType::kBinaryUnsigned, kDbgNbu};
    case 52:
      return {DataType::kPackedUnsigned, kDbgNpu};
    case 53:
      return {DataType::kPointer, kDbgPtr};
    case 54:
      return {DataType::kPackedPositive, kDbgNpp};
    case 55:
      return {DataType::kNativeUnsigned, kDbgNbun};
    case 56:
      return {DataType::kDigitBytesSigned, kDbgNcs};
    case 58:
      return {DataType::kBinarySigned, kDbgNbs};
    case 60:
      return {DataType::kPackedSigned, kDbgNps};
    case 63:
      return {DataType::kNativeSigned, kDbgNbsn};
    default:
      return {kHexCode, kDbgHex};  // 20-27, 33-39 and the other odd codes
  }
}

// ---- The record cache ----

void DebugSymbols::FreeBuffers() {
  // With the slots gone, FetchRecord answers null until Load allocates them again; reload_ makes
  // the next Load do so even for the same program.
  slots_.clear();
  slots_.shrink_to_fit();
  nameIndex_.clear();
  nameIndex_.shrink_to_fit();
  globals_.clear();
  globals_.shrink_to_fit();
  loaded_ = false;
  reload_ = true;
}

// Returns the record from its slot, reading it in if needed. The pointer stays good only until the
// slot is given to another record, so copy from it before the next fetch.
const uint8_t* DebugSymbols::FetchRecord(uint32_t r) {
  if (slots_.size() != kSymbolCacheSlots) return nullptr;
  // Every twentieth call halves the use values. Since a fetch sets the top bit, a slot last used
  // two halvings ago has sunk from 0x80000000 to 0x20000000 and is replaced before one used since.
  if (++accessCounter_ >= 20) {
    accessCounter_ = 0;
    for (Slot& s : slots_) s.use >>= 1;
  }
  unsigned found = kSymbolCacheSlots;
  for (unsigned k = 0; k < kSymbolCacheSlots; ++k) {
    // Starting at the last slot lets repeated reads within one record hit at the first probe.
    const unsigned s = (lastSlot_ + k) % kSymbolCacheSlots;
    if (slots_[s].record == static_cast<int64_t>(r)) {
      found = s;
      break;
    }
  }
  if (found == kSymbolCacheSlots) {
    // The slot with the lowest use value is replaced; on a tie the lowest-numbered one.
    found = 0;
    for (unsigned s = 1; s < kSymbolCacheSlots; ++s) {
      if (slots_[s].use < slots_[found].use) found = s;
    }
    Slot& slot = slots_[found];
    // The slot gives up its old record before the read, because a failed read may leave its bytes
    // changed and they must not be found under the old number.
    slot.record = -1;
    if (!run_->ReadProgramRecord(r, slot.data)) return nullptr;
    slot.use = 0;
    slot.record = r;
  }
  lastSlot_ = found;
  slots_[found].use |= 0x80000000u;
  return slots_[found].data;
}

// Splits a read at record borders: 10 bytes at position 250 take 6 from record 0 and 4 from record
// 1. On failure, out may already hold the first part.
bool DebugSymbols::ReadBytes(uint64_t position, uint8_t* out, uint32_t n) {
  while (n > 0) {
    const uint64_t record = position / kSymbolRecordSize;
    if (record > 0xFFFFFFFFull) return false;
    const auto at = static_cast<uint32_t>(position % kSymbolRecordSize);
    const uint8_t* data = FetchRecord(static_cast<uint32_t>(record));
    if (data == nullptr) return false;
    const uint32_t part = std::min(n, kSymbolRecordSize - at);
    std::memcpy(out, data + at, part);
    out += part;
    n -= part;
    position += part;
  }
  return true;
}

bool DebugSymbols::ReadU16(uint64_t position, uint32_t* value) {
  uint8_t b[2];
  if (!ReadBytes(position, b, 2)) return false;
  *value = LoadBe16(b);
  return true;
}

bool DebugSymbols::ReadU32(uint64_t position, uint32_t* value) {
  uint8_t b[4];
  if (!ReadBytes(position, b, 4)) return false;
  *value = LoadBe32(b);
  return true;
}

bool DebugSymbols::Fail(const char* what) {
  run_->InternalFailure(what);
  return false;
}

// ---- Loading ----

bool DebugSymbols::ReadProgramSymbols(uint32_t programRecord, uint32_t* first, uint32_t* end,
                                      std::vector<uint32_t>* globals) {
  // The program's header names its symbol record relative to itself: header record 5 with value 3
  // leads to record 8. A value of 0 means there is none and fails.
  uint32_t relative = 0;
  if (!ReadU32(uint64_t{programRecord} * kSymbolRecordSize + st::kProgramSymbolRecord, &relative)) return false;
  if (relative == 0) return false;
  const uint64_t at = (uint64_t{programRecord} + relative) * kSymbolRecordSize;
  const uint32_t w = idWidth_;
  uint32_t count = 0;
  // Identifier numbers are 2 or 4 bytes wide, so Load must have set idWidth_ before calling this.
  auto field = [&](uint64_t p, uint32_t* v) { return w == 2 ? ReadU16(p, v) : ReadU32(p, v); };
  if (!field(at, first) || !field(at + w, end) || !field(at + 2 * w, &count)) return false;
  // A null list asks for the program's range alone.
  if (globals == nullptr) return true;
  globals->clear();
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t id = 0;
    if (!field(at + uint64_t{3 + i} * w, &id)) return false;  // bounded by the file: each read must succeed
    globals->push_back(id);
  }
  return true;
}

bool DebugSymbols::Load(int* message) {
  const void* program = run_->ProgramIdentity();
  // A state is reused only for the same program and without a reload mark. loaded_ is cleared
  // below and set again at the very end, so a load that fails midway is tried afresh next time.
  if (loaded_ && !reload_ && program == program_) return true;
  program_ = program;
  loaded_ = false;
  if (!run_->ReopenProgramFile()) {
    *message = msg::kNoYOption;
    return false;
  }
  if (slots_.size() != kSymbolCacheSlots) slots_.assign(kSymbolCacheSlots, Slot{});
  // Record numbers are relative to the current unit, so slots filled for an earlier program could
  // answer with the wrong bytes and are emptied before the first read.
  for (Slot& s : slots_) {
    s.use = 0;
    s.record = -1;
  }
  accessCounter_ = 0;
  lastSlot_ = 0;
  uint32_t programRecord = 0;
  if (!run_->ProgramRecord(0, &programRecord)) {
    *message = msg::kNoYOption;
    return false;
  }
  uint8_t flags = 0;
  if (!ReadBytes(uint64_t{programRecord} * kSymbolRecordSize + st::kHeaderFlagsByte, &flags, 1) ||
      (flags & st::kHeaderHasSymbols) == 0) {
    *message = msg::kNoYOption;
    return false;
  }
  *message = msg::kNoMemory;
  // The message set above stands for every Fail from here on; the version check alone replaces it.
  uint32_t table = 0;
  if (!ReadU32(st::kSymbolTableRecord, &table)) return Fail("symbol table record");
  if (table == 0) return Fail("symbol table record 0");
  tableRecord_ = table;
  uint8_t h[st::kHeaderSize];
  const uint64_t base = uint64_t{table} * kSymbolRecordSize;
  if (!ReadBytes(base, h, sizeof h)) return Fail("symbol table header");
  version_ = LoadBe16(h + st::kVersion);
  if (version_ >= 3) {
    *message = msg::kSymbolVersion;
    return false;
  }
  flags_ = LoadBe32(h + st::kFlags);
  // Header offsets count 16-bit words from the table's first byte, so 100 means base + 200.
  // constantArea_ leaves out the base, because ReadConstant adds the table's position itself.
  nameTable_ = base + 2ull * LoadBe32(h + st::kNameTable);
  sizeTable_ = base + 2ull * LoadBe32(h + st::kSizeTable);
  identifierTable_ = base + 2ull * LoadBe32(h + st::kIdentifierTable);
  occursTable_ = base + 2ull * LoadBe32(h + st::kOccursTable);
  constantArea_ = 2ull * LoadBe32(h + st::kConstantArea);
  nameWidth_ = (flags_ & st::kFlagWideNames) ? 4 : 2;
  if (FormatB()) {
    if ((flags_ & st::kFlagWideIdentifiers) == 0) return Fail("format B without wide identifiers");
    idWidth_ = 4;
    identifierSize_ = 36;
    fieldShift_ = 0;
    occursSize_ = 24;
    nameCount_ = LoadBe32(h + st::kNameCountB);
  } else {
    // In the older format, wide names lengthen an entry by two bytes and move the fields after the
    // name number by the same amount.
    idWidth_ = 2;
    identifierSize_ = (flags_ & st::kFlagWideNames) ? 24 : 22;
    fieldShift_ = (flags_ & st::kFlagWideNames) ? 2 : 0;
    occursSize_ = 18;
    nameCount_ = LoadBe16(h + st::kNameCountA);
  }
  // Must follow the choice of format above, which sets the width of the identifier numbers read
  // here.
  if (!ReadProgramSymbols(programRecord, &ownFirst_, &ownEnd_, &globals_)) return Fail("program symbol record");
  nameIndex_.clear();
  const uint64_t index = base + (FormatB() ? st::kNameIndexB : st::kNameIndexA);
  for (uint32_t i = 0; i < nameCount_; ++i) {
    uint32_t e = 0;
    const uint64_t p = index + uint64_t{i} * nameWidth_;
    if (!(nameWidth_ == 2 ? ReadU16(p, &e) : ReadU32(p, &e))) return Fail("name index");
    nameIndex_.push_back(e);
  }
  reload_ = false;
  loaded_ = true;
  return true;
}

// ---- Names and identifiers ----

bool DebugSymbols::ReadName(DbgScanner& s, std::vector<uint16_t>* words) {
  s.SkipBlanks();
  if (!IsNameCharacter(s.Peek())) return false;
  std::string name;
  while (IsNameCharacter(s.Peek())) {
    const char c = Upper(s.Next());
    // Characters past the limit are still consumed, so the scanner ends up behind the whole name.
    if (name.size() < kSquashMaxCharacters) name += c;
  }
  *words = SquashName(name);
  return true;
}

bool DebugSymbols::ReadNameRecord(uint32_t n, uint32_t* first, std::vector<uint16_t>* words) {
  if (n == 0 || n > nameIndex_.size() || nameIndex_[n - 1] == 0) return false;
  // Index entries are 1-based word positions: entry 11 lies 20 bytes into the name table. The
  // record holds the first identifier number, a 16-bit word count and the squashed words.
  const uint64_t at = nameTable_ + 2ull * (nameIndex_[n - 1] - 1);
  const uint32_t w = FormatB() ? 4 : 2;
  uint32_t count = 0;
  if (!(w == 2 ? ReadU16(at, first) : ReadU32(at, first)) || !ReadU16(at + w, &count)) return false;
  // Checked before the read, since b has room for kSquashMaxWords words.
  if (count == 0 || count > kSquashMaxWords) return false;
  uint8_t b[2 * kSquashMaxWords];
  if (!ReadBytes(at + w + 2, b, 2 * count)) return false;
  words->resize(count);
  for (uint32_t i = 0; i < count; ++i) (*words)[i] = LoadBe16(b + 2 * i);
  return true;
}

// Binary search over name numbers 1 to nameCount_. A result of 0 means either that the name is
// absent or that a damaged record was met; the second case has also been reported through Fail.
uint32_t DebugSymbols::LookupName(const std::vector<uint16_t>& words, uint32_t* firstIdentifier) {
  uint32_t low = 1, high = nameCount_;
  std::vector<uint16_t> probe;
  while (low <= high && high != 0) {
    const uint32_t mid = low + (high - low) / 2;
    uint32_t first = 0;
    if (!ReadNameRecord(mid, &first, &probe)) {
      Fail("name record");
      return 0;
    }
    const int c = CompareSquashed(words, probe);
    if (c == 0) {
      *firstIdentifier = first;
      return mid;
    }
    if (c > 0) {
      low = mid + 1;
    } else {
      if (mid == 1) break;
      high = mid - 1;
    }
  }
  return 0;
}

bool DebugSymbols::ReadIdentifier(uint32_t n, SymbolIdentifier* e) {
  if (n == 0) return Fail("identifier 0");
  const uint64_t at = identifierTable_ + uint64_t{n - 1} * identifierSize_;
  uint8_t b[36];
  if (!ReadBytes(at, b, identifierSize_)) return Fail("identifier entry");
  e->number = n;
  e->nameNumber = nameWidth_ == 4 ? LoadBe32(b) : LoadBe16(b);
  if (FormatB()) {
    e->code = LoadBe32(b + 4);
    e->sizeWord = LoadBe32(b + 8);
    e->offset = LoadBe32(b + 12);
    e->parent = LoadBe32(b + 16);
    e->occurs = LoadBe32(b + 20);
    e->baseNumber = LoadBe32(b + 28);
    e->nextSameName = LoadBe32(b + 32);
  } else {
    // With wide names the name number takes 4 bytes, so the shift of 2 puts the code at byte 4
    // instead of 2.
    const uint8_t* x = b + fieldShift_;
    e->code = LoadBe16(x + 2);
    e->sizeWord = LoadBe32(x + 4);
    e->offset = LoadBe32(x + 8);
    e->parent = LoadBe16(x + 12);
    e->occurs = LoadBe16(x + 14);
    e->baseNumber = LoadBe16(x + 18);
    e->nextSameName = LoadBe16(x + 20);
  }
  return true;
}

bool DebugSymbols::ReadConstant(uint32_t offset, uint8_t* destination, uint32_t length) {
  if (!ReadBytes(uint64_t{tableRecord_} * kSymbolRecordSize + offset, destination, length)) {
    return Fail("constant area");
  }
  return true;
}

// Whether a candidate of a containing program can be seen from the current one.
bool DebugSymbols::Visible(const SymbolIdentifier& c, uint32_t ownFirst) {
  // An entry from the current program's first number on needs no further test; the rules below
  // sort out the lower-numbered ones.
  if (c.number >= ownFirst) return true;
  const uint32_t kind = c.Kind();
  const uint32_t typeBits = c.code & 0xF000;
  if (kind == 0x80 && typeBits != 0x6000) return true;
  if (kind == 0x90 && typeBits == 0x1000) return true;
  // These kinds are seen only if they or an enclosing item are on the list of globals. A code of
  // 0x6080 is tested that way, 0x1090 was accepted above, and kind 0xA0 falls through to false.
  if (kind < 0x80 || (kind == 0x80 && typeBits == 0x6000) || (kind == 0x90 && typeBits == 0x2000)) {
    return IsAncestorChainGlobal(c);
  }
  return false;
}

bool DebugSymbols::IsAncestorChainGlobal(const SymbolIdentifier& c) {
  SymbolIdentifier top = c;
  // Climbs to the outermost item, stopping below a parent of kind 0xA0 or 0xC0. Either that item
  // or such a parent may be the one listed as global. The step limit ends a chain that loops back
  // on itself.
  for (unsigned steps = 0; top.parent != 0; ++steps) {
    if (steps >= kMaxChain) return Fail("parent chain");
    SymbolIdentifier parent;
    if (!ReadIdentifier(top.parent, &parent)) return false;
    const uint32_t k = parent.Kind();
    if (k == 0xA0 || k == 0xC0) break;
    top = parent;
  }
  auto listed = [&](uint32_t id) { return std::find(globals_.begin(), globals_.end(), id) != globals_.end(); };
  return listed(top.number) || (top.parent != 0 && listed(top.parent));
}

// The depth of the program whose own range holds the identifier (0 the current program).
bool DebugSymbols::ProgramOfIdentifier(uint32_t id, int* depth) {
  // Ranges are half open: ownEnd_ is the first number outside. The current program is tried first,
  // which needs no file access.
  if (id >= ownFirst_ && id < ownEnd_) {
    *depth = 0;
    return true;
  }
  for (unsigned d = 1; d < kMaxChain; ++d) {
    uint32_t record = 0;
    if (!run_->ProgramRecord(d, &record)) break;
    uint32_t first = 0, end = 0;
    // Passing null for the list keeps globals_ as loaded for the current program.
    if (!ReadProgramSymbols(record, &first, &end, nullptr)) return Fail("program symbol record");
    if (id >= first && id < end) {
      *depth = static_cast<int>(d);
      return true;
    }
  }
  *depth = -1;  // in no program of the chain: kept apart from every other
  return true;
}

}  // namespace zep::engine
