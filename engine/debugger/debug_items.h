#pragma once
// The debugger's data items: the item a D, M, T or U command names (symbolically or as a base
// area, an offset, a length and a display type), its display types, locating it in memory and
// checking it against its area, showing its value and changing it, and the "#" aliases under
// which an item description is kept. Failures set the session's run message number.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/dope.h"

namespace zep::engine {

class DebugSymbols;

// Run message numbers of item and symbol failures (catalogue "RUN").
namespace dbg_message {
inline constexpr int kCommandError = 44;
inline constexpr int kIndexError = 45;
inline constexpr int kAddressTooBig = 63;
inline constexpr int kQualificationAmbiguous = 64;
inline constexpr int kColonExpected = 65;
inline constexpr int kDwordAlignment = 66;
inline constexpr int kExtraneousCharacters = 67;
inline constexpr int kInOrOfExpected = 68;
inline constexpr int kLeftParenthesisExpected = 69;
inline constexpr int kLengthTooBig = 70;
inline constexpr int kNonzeroIntegerExpected = 71;
inline constexpr int kNameUndefined = 72;
inline constexpr int kNotDataItem = 73;
inline constexpr int kIdentifierExpected = 74;
inline constexpr int kNoYOption = 75;
inline constexpr int kNoMemory = 76;
inline constexpr int kNoSuchExternal = 77;
inline constexpr int kNoSuchParameter = 78;
inline constexpr int kOffsetTooBig = 79;
inline constexpr int kRightParenthesisExpected = 80;
inline constexpr int kIncorrectSubscriptCount = 81;
inline constexpr int kSubscriptTooBig = 82;
inline constexpr int kQualifierUndefined = 83;
inline constexpr int kNoSuchBasedItem = 113;
inline constexpr int kIndexNameInconsistency = 114;
inline constexpr int kPointerInconsistency = 115;
inline constexpr int kPointerAccessViolation = 116;
inline constexpr int kRefersToConstant = 117;
inline constexpr int kSymbolVersion = 234;
}  // namespace dbg_message

// ---- Display types ----

enum DbgDisplayType : uint8_t {
  kDbgHex = 0,
  kDbgAbse = 1,
  kDbgAbs = 2,
  kDbgAnse = 3,
  kDbgAns = 4,
  kDbgGrp = 5,
  kDbgNbs = 6,
  kDbgNbu = 7,
  kDbgNcs = 8,
  kDbgNcu = 9,
  kDbgNlc = 10,
  kDbgNls = 11,
  kDbgNpp = 12,
  kDbgNps = 13,
  kDbgNpu = 14,
  kDbgNse = 15,
  kDbgNsu = 16,
  kDbgNtc = 17,
  kDbgNts = 18,
  kDbgIxn = 19,
  kDbgPtr = 20,
  kDbgNbsn = 21,
  kDbgNbun = 22,
};
inline constexpr unsigned kDbgTypeCount = 23;

struct DbgTypeRow {
  const char* name;
  DataType dataType;
  uint8_t factor;  // digits = factor * length - reduction (not for the binary rows)
  uint8_t reduction;
  uint32_t maxLength;  // 0: no limit
};
extern const DbgTypeRow kDbgTypeTable[kDbgTypeCount];

// The name of a display type, "ERROR" outside the table.
const char* DbgTypeName(unsigned type);
// Digits of an item of the type and length (the binary rows by the largest unsigned value).
int DbgTypeDigits(unsigned type, uint32_t length);

// ---- The scanner over a command line ----

struct DbgScanner {
  std::string_view text;
  size_t position = 0;

  bool AtEnd() const { return position >= text.size(); }
  char Peek() const { return AtEnd() ? '\0' : text[position]; }
  char PeekAt(size_t ahead) const { return position + ahead < text.size() ? text[position + ahead] : '\0'; }
  char Next() { return AtEnd() ? '\0' : text[position++]; }
  void SkipBlanks() {
    while (!AtEnd() && text[position] == ' ') ++position;
  }
  // The next non-blank character (blanks are consumed), '\0' at the end.
  char PeekNonBlank() {
    SkipBlanks();
    return Peek();
  }
};

// Reads a display type name at the scanner: letters compared with the upper-cased input, blanks
// between letters skipped, the longest name that matches wins ("ABSE" over "ABS", "NBSN" over
// "NBS"). The table row, or -1 (nothing consumed) when no name matches.
int DbgScanTypeName(DbgScanner& scanner);

// ---- The item ----

// Item flags.
inline constexpr uint8_t kDbgItemConstant = 0x01;      // in the program's constant area
inline constexpr uint8_t kDbgItemIndirect = 0x02;      // "*": the data the pointer item names
inline constexpr uint8_t kDbgItemAddress = 0x04;       // "&": the item's address, shown as a pointer
inline constexpr uint8_t kDbgItemResolved = 0x08;      // address already resolved
inline constexpr uint8_t kDbgItemComputed = 0x10;      // "&" of an item whose address is computed
inline constexpr uint8_t kDbgItemPointerRight = 0x20;  // right side of a pointer assignment

struct DbgItem {
  uint8_t* address = nullptr;  // the data (a constant: null, its bytes come from the symbol table)
  uint8_t* limit = nullptr;    // end of the area holding the item
  DataType dataType = DataType::kNonNumeric;
  uint32_t length = 0;
  int16_t digits = 0;
  int16_t scale = 0;
  uint8_t flags = 0;
  uint8_t displayType = kDbgHex;
  char baseKind = ' ';  // ' ', 'B', 'G', 'U' or 'X'
  uint16_t baseNumber = 0;
  uint32_t offset = 0;  // within the base area (a constant: the byte position in the symbol table)
  // Symbolic items.
  bool symbolic = false;
  bool explicitType = false;   // the display type was named after a comma
  bool level1Linkage = false;  // a level-1 linkage item addressed by its base number
  uint32_t elementLength = 0;  // index names: the element length their value counts in
  // An "&" item: its 24-byte pointer value, once converted.
  uint8_t pointerValue[24] = {};
  bool hasPointerValue = false;
};

// What the debugger reads of the run: the current program's areas, its parameters, based and
// external items, and its program file for the symbol table. The engine implements it over the
// run unit (MakeRunUnitDebugView); tests give their own.
class DbgRunView {
 public:
  struct Area {
    uint8_t* address = nullptr;
    uint32_t length = 0;
  };
  // A row of the item-address table.
  struct AddressRow {
    uint8_t* address = nullptr;
    uint32_t offset = 0;
    uint32_t length = 0;
    uint32_t flags = 0;  // 0x2: an address was set
  };
  static constexpr uint32_t kRowAddressSet = 0x2;

  virtual ~DbgRunView() = default;

  virtual Area DataArea() = 0;
  virtual Area IndexArea() = 0;
  virtual uint32_t UsingCount() = 0;  // program-header bytes 166-167
  virtual uint32_t BasedCount() = 0;  // program-header bytes 208-211 (rows of the item-address table)
  // Entry n of the program's argument list (0 the giving slot); false when there is none.
  virtual bool Argument(uint32_t n, Area* area) = 0;
  // Row n of the item-address table (1-based); false when there is none.
  virtual bool AddressTableRow(uint32_t n, AddressRow* row) = 0;
  // External item n (1-based); false when there is none.
  virtual bool External(uint32_t n, Area* area) = 0;
  // Whether the memory can be read and written.
  virtual bool Writable(const void* address, size_t length) = 0;
  // SET ADDRESS OF the item (a parameter or based item) to the pointer value.
  virtual bool SetItemAddress(const DbgItem& item, uint64_t base, uint32_t offset, uint32_t length) = 0;
  // The program's decimal-point character.
  virtual char DecimalPoint() { return '.'; }

  // The program file, for the symbol table. Records count from the first record of the current
  // program's compilation unit.
  // Makes the current program's file the open program file; false when it cannot.
  virtual bool ReopenProgramFile() = 0;
  // Reads 256 bytes of record r; false on failure.
  virtual bool ReadProgramRecord(uint32_t record, uint8_t* out) = 0;
  // The header record of the current program (depth 0) and of its containing programs
  // (depth 1, 2, ...); false beyond the outermost.
  virtual bool ProgramRecord(unsigned depth, uint32_t* record) = 0;
  // What tells the current program apart: the symbol state is loaded again when it changes.
  virtual const void* ProgramIdentity() { return nullptr; }
  // Raised when the symbol table cannot be read once loaded (the run ends). The default throws
  // DbgInternalFailure.
  virtual void InternalFailure(const char* what);
};

struct DbgInternalFailure {
  const char* what;
};

// An alias: an item description kept under "#" and a name.
struct DbgAlias {
  uint16_t key;  // the first squashed word of the name
  DbgItem item;
};

// The state of the debugger's item commands for one run unit: the run view, the symbol state,
// the current item, the last message number and the aliases.
struct DbgItemContext {
  explicit DbgItemContext(DbgRunView* view);
  ~DbgItemContext();
  DbgItemContext(const DbgItemContext&) = delete;
  DbgItemContext& operator=(const DbgItemContext&) = delete;

  DbgRunView* run = nullptr;
  std::unique_ptr<DebugSymbols> symbols;
  DbgItem current;
  int message = dbg_message::kCommandError;
  std::vector<DbgAlias> aliases;
  uint32_t lineWidth = 79;  // 512 when the link runs in COM mode
};

// Where display lines go: false when a line cannot be written.
using DbgLineWriter = bool (*)(void* context, std::string_view line);

enum class DbgItemForm {
  kDisplay,  // D and T: nothing may follow the item
  kModify,   // M: the item may be followed by "," (consumed) and the value
};

enum class DbgParseResult {
  kItem,        // the current item is set
  kNoArgument,  // only blanks follow
  kFailed,      // ctx.message says why
};

// Parses the item at the scanner into ctx.current. *symbolic tells whether it was named
// symbolically (T keeps the command text only then).
DbgParseResult DbgParseItem(DbgItemContext& ctx, DbgScanner& scanner, DbgItemForm form, bool* symbolic);
// U: base and offset of an address-form item (or a resolved symbolic one); the length and
// type may be left out.
DbgParseResult DbgParseTrapKey(DbgItemContext& ctx, DbgScanner& scanner, bool* symbolic);
// Locates ctx.current within its base area and checks it.
bool DbgResolveItemAddress(DbgItemContext& ctx);
// Shows ctx.current, one or more lines.
bool DbgDisplayItem(DbgItemContext& ctx, DbgLineWriter write, void* writer);
// M's value (the scanner stands after the item's comma): changes ctx.current.
bool DbgModifyItem(DbgItemContext& ctx, DbgScanner& scanner);

// The first squashed word of an alias name.
uint16_t DbgAliasKey(std::string_view name);
// Keeps ctx.current under the alias (an earlier alias with the same key is replaced).
bool DbgSetAlias(DbgItemContext& ctx, uint16_t key);
const DbgAlias* DbgFindAlias(const DbgItemContext& ctx, uint16_t key);

// The run view over the engine's run unit (the current program).
std::unique_ptr<DbgRunView> MakeRunUnitDebugView();

}  // namespace zep::engine
