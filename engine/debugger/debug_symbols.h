#pragma once
// The symbol table of a program compiled with the Y option, read on demand through a small
// cache of 256-byte records of its program file, and the symbolic item expressions of the
// debugger: a data name with IN/OF qualifiers, subscripts, reference modification, pointer
// indirection ("*"), address-of ("&"), a display-type override, or a "#" alias. Every number,
// length and offset read from the table is checked against the record it names; a table that
// does not hold together answers the Part's messages or an internal failure, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/debugger/debug_items.h"

namespace zep::engine {

// Squashed names: three characters to a 16-bit word, (c1 * 40 + c2) * 40 + c3, blank 0, "A"-"Z"
// 1-26, "0"-"9" 27-36, "$" 37, "-" 38, "#" 39; the name is upper-cased and blank-padded to a
// multiple of three. At most 80 words (240 characters).
inline constexpr unsigned kSquashMaxWords = 80;
inline constexpr unsigned kSquashMaxCharacters = 240;
// The squashed words of a name (characters outside the alphabet squash as blanks).
std::vector<uint16_t> SquashName(std::string_view name);
// The characters of squashed words, trailing blanks kept.
std::string UnsquashName(const uint16_t* words, size_t count);

inline constexpr uint16_t kSquashedIn = 0x3A70;
inline constexpr uint16_t kSquashedOf = 0x5EB0;

// Most names of one qualified reference (the data name and its qualifiers).
inline constexpr unsigned kMaxQualifiers = 50;
// Most dimensions a subscripted item may have.
inline constexpr unsigned kMaxDimensions = 256;
// The record cache.
inline constexpr unsigned kSymbolCacheSlots = 8;
inline constexpr uint32_t kSymbolRecordSize = 256;

// Layout of the symbol tables, both formats.
namespace symbol_table {
inline constexpr unsigned kHeaderSize = 136;
inline constexpr unsigned kNameTable = 0;
inline constexpr unsigned kSizeTable = 4;
inline constexpr unsigned kIdentifierTable = 8;
inline constexpr unsigned kOccursTable = 12;
inline constexpr unsigned kConstantArea = 32;
inline constexpr unsigned kVersion = 110;
inline constexpr unsigned kFlags = 120;
inline constexpr unsigned kNameCountA = 128;  // 16 bits
inline constexpr unsigned kNameCountB = 132;  // 32 bits
inline constexpr unsigned kNameIndexA = 130;
inline constexpr unsigned kNameIndexB = 136;
inline constexpr uint32_t kFlagWideNames = 0x8000;
inline constexpr uint32_t kFlagWideIdentifiers = 0x4000;
// Object-header fields of the symbol table.
inline constexpr unsigned kHeaderFlagsByte = 46;  // bit 0x02: the program has a symbol table
inline constexpr uint8_t kHeaderHasSymbols = 0x02;
inline constexpr unsigned kProgramSymbolRecord = 78;  // from the program's header record
inline constexpr unsigned kSymbolTableRecord = 82;    // from the unit's first record
}  // namespace symbol_table

// Identifier code bits.
namespace ident_code {
inline constexpr uint32_t kOccurs = 0x0001;
inline constexpr uint32_t kSubscripted = 0x0002;
inline constexpr uint32_t kExternal = 0x0008;
inline constexpr uint32_t kKindMask = 0x00F0;
inline constexpr uint32_t kKindLinkage = 0x20;
inline constexpr uint32_t kKindIndexName = 0x60;
inline constexpr uint32_t kNotData = 0x0180;
inline constexpr uint32_t kNoSubscripts = 0x0080;
}  // namespace ident_code

// The DataType and display type of a type code 0-63.
struct SymbolTypeInfo {
  DataType dataType;
  uint8_t displayType;
};
SymbolTypeInfo SymbolTypeOf(unsigned typeCode);

// One identifier entry, as read.
struct SymbolIdentifier {
  uint32_t number = 0;
  uint32_t nameNumber = 0;
  uint32_t code = 0;
  uint32_t sizeWord = 0;
  uint32_t offset = 0;
  uint32_t parent = 0;
  uint32_t occurs = 0;
  uint32_t baseNumber = 0;
  uint32_t nextSameName = 0;

  uint32_t Kind() const { return code & ident_code::kKindMask; }
  bool IsConstant() const { return (code & 0xF1F0) == 0x6080; }
  bool IsIndexName() const { return Kind() == ident_code::kKindIndexName; }
  bool IsNumeric() const { return (code & 0xF000) >= 0x7000; }
};

// The symbol state of a run unit: the record cache, the table header values, the name index,
// the current program's own range and visible globals.
class DebugSymbols {
 public:
  explicit DebugSymbols(DbgRunView* run) : run_(run) {}

  // A program became current: the next symbolic lookup loads the symbol state again.
  void MarkForReload() { reload_ = true; }
  // Frees the cache, the visible-global list and the name index.
  void FreeBuffers();

  // Loads the symbol state when it is marked for reloading; false with *message set.
  bool Load(int* message);

  // Resolves the expression at the scanner into the item (the item's offset, flags and base are
  // already reset); false with ctx.message set.
  bool ParseSymbolicItem(DbgItemContext& ctx, DbgScanner& scanner);

  // Copies bytes of the constant area (offset includes the constant area's byte position).
  bool ReadConstant(uint32_t offset, uint8_t* destination, uint32_t length);

  // Reads a name at the scanner (letters, digits and "-", upper-cased, at most 240 kept) into
  // squashed words; false when none begins there.
  static bool ReadName(DbgScanner& scanner, std::vector<uint16_t>* words);

  // Finds a squashed name: its 1-based name number, or 0 when it is not in the table.
  uint32_t LookupName(const std::vector<uint16_t>& words, uint32_t* firstIdentifier);
  // Reads identifier entry n (1-based).
  bool ReadIdentifier(uint32_t n, SymbolIdentifier* entry);

  // Cache statistics, for tests: the record held by slot s (-1 when empty) and its use counter.
  int64_t SlotRecord(unsigned s) const { return slots_[s].record; }
  uint32_t SlotUse(unsigned s) const { return slots_[s].use; }
  // Fetches record r (relative to the base record) through the cache; null on a failed read.
  const uint8_t* FetchRecord(uint32_t r);
  // Reads n bytes at a byte position of the program file (relative to the base record).
  bool ReadBytes(uint64_t position, uint8_t* out, uint32_t n);

  bool FormatB() const { return version_ >= 2; }
  uint32_t NameCount() const { return nameCount_; }

 private:
  struct Slot {
    uint32_t use = 0;
    int64_t record = -1;
    uint8_t data[kSymbolRecordSize] = {};
  };
  struct Visibility;

  bool ReadU16(uint64_t position, uint32_t* value);
  bool ReadU32(uint64_t position, uint32_t* value);
  bool ReadProgramSymbols(uint32_t programRecord, uint32_t* first, uint32_t* end, std::vector<uint32_t>* globals);
  bool ReadNameRecord(uint32_t nameNumber, uint32_t* firstIdentifier, std::vector<uint16_t>* words);
  bool Visible(const SymbolIdentifier& candidate, uint32_t ownFirst);
  bool IsAncestorChainGlobal(const SymbolIdentifier& candidate);
  bool ProgramOfIdentifier(uint32_t identifier, int* depth);
  bool Fail(const char* what);

  DbgRunView* run_;
  bool reload_ = true;
  const void* program_ = nullptr;  // the program the state was loaded for
  bool loaded_ = false;
  // Cache.
  std::vector<Slot> slots_;
  uint32_t accessCounter_ = 0;
  unsigned lastSlot_ = 0;
  // Header values.
  uint32_t tableRecord_ = 0;  // the symbol table's first record, relative to the base
  uint16_t version_ = 0;
  uint32_t flags_ = 0;
  uint64_t nameTable_ = 0, sizeTable_ = 0, identifierTable_ = 0, occursTable_ = 0, constantArea_ = 0;
  uint32_t nameCount_ = 0;
  uint32_t identifierSize_ = 22;
  uint32_t fieldShift_ = 0;  // format A with wide names: fields after the first move by 2
  uint32_t occursSize_ = 18;
  uint32_t idWidth_ = 2;    // bytes of an identifier number
  uint32_t nameWidth_ = 2;  // bytes of a name number and a name-index entry
  std::vector<uint32_t> nameIndex_;
  // The current program.
  uint32_t ownFirst_ = 0, ownEnd_ = 0;
  std::vector<uint32_t> globals_;
};

// The run unit's symbol state and item context (the engine's debugger).
DbgItemContext& TheDbgItemContext();
// Marks the symbol state for reloading (program activation).
void DbgMarkSymbolsForReload();
// Frees the symbol buffers (debugger deactivation, end of the run).
void DbgFreeSymbolBuffers();

}  // namespace zep::engine
