/*
 * Reads item expressions, finds the bytes they mean in the running program, and shows or changes
 * them. Parsing fills ctx.current, from the numeric address form here or from names through
 * ParseSymbolicItem, and DbgResolveItemAddress then turns base and offset into an address checked
 * against its area. DbgDisplayItem and DbgModifyItem work on that current item, so a parse has to
 * succeed before either is called. A saved alias is a copy of the current item. Refusals leave
 * their reason in ctx.message, which a finished parse resets to the general command error.
 */
#include "engine/debugger/debug_items.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/base/byte_order.h"
#include "engine/base/messages.h"
#include "engine/debugger/debug_symbols.h"
#include "engine/numeric/convert.h"
#include "engine/terminal/numeric_input.h"

namespace zep::engine {

namespace msg = dbg_message;

namespace {
// Must agree with the plain casts of 13 and 14 in ParseSymbolicItem.
constexpr auto kHexData = static_cast<DataType>(13);
constexpr auto kIndexData = static_cast<DataType>(14);
}  // namespace

// Indexed by display type, so the order of rows is tied to the kDbg constants. After name and data
// type come the digits per byte, the digits taken off again and the greatest length, where 0 sets
// no limit. NPS with 16 bytes thus has 2 * 16 - 1 = 31 digits.
const DbgTypeRow kDbgTypeTable[kDbgTypeCount] = {
    {"HEX", kHexData, 0, 0, 65280},
    {"ABSE", DataType::kNonNumeric, 0, 0, 65280},
    {"ABS", DataType::kNonNumeric, 0, 0, 65280},
    {"ANSE", DataType::kNonNumeric, 0, 0, 65280},
    {"ANS", DataType::kNonNumeric, 0, 0, 65280},
    {"GRP", DataType::kNonNumeric, 0, 0, 65280},
    {"NBS", DataType::kBinarySigned, 0, 0, 16},
    {"NBU", DataType::kBinaryUnsigned, 0, 0, 16},
    {"NCS", DataType::kDigitBytesSigned, 1, 1, 31},
    {"NCU", DataType::kDigitBytesUnsigned, 1, 0, 30},
    {"NLC", DataType::kLeadingCombined, 1, 0, 30},
    {"NLS", DataType::kLeadingSeparate, 1, 1, 31},
    {"NPP", DataType::kPackedPositive, 2, 1, 16},
    {"NPS", DataType::kPackedSigned, 2, 1, 16},
    {"NPU", DataType::kPackedUnsigned, 2, 0, 15},
    {"NSE", DataType::kNonNumeric, 0, 0, 65280},
    {"NSU", DataType::kDisplayUnsigned, 1, 0, 30},
    {"NTC", DataType::kTrailingCombined, 1, 0, 30},
    {"NTS", DataType::kTrailingSeparate, 1, 1, 31},
    {"IXN", kIndexData, 0, 0, 0},
    {"PTR", DataType::kPointer, 0, 0, 24},
    {"NBSN", DataType::kNativeSigned, 0, 0, 16},
    {"NBUN", DataType::kNativeUnsigned, 0, 0, 16},
};

const char* DbgTypeName(unsigned type) { return type < kDbgTypeCount ? kDbgTypeTable[type].name : "ERROR"; }

int DbgTypeDigits(unsigned type, uint32_t length) {
  // Indexed by length - 1: a binary item of 4 bytes gets 10 digits.
  static constexpr uint8_t kBinaryDigits[16] = {3, 5, 8, 10, 13, 15, 17, 20, 22, 25, 27, 29, 32, 34, 37, 39};
  if (type >= kDbgTypeCount) return 0;
  if (type == kDbgNbs || type == kDbgNbu || type == kDbgNbsn || type == kDbgNbun) {
    return length >= 1 && length <= 16 ? kBinaryDigits[length - 1] : 0;
  }
  const DbgTypeRow& r = kDbgTypeTable[type];
  // Signed 64-bit arithmetic lets a length of 0 come out below zero rather than huge, which
  // becomes 0 digits. Types with factor 0, such as ANS, have no digits.
  const int64_t d = int64_t{r.factor} * length - r.reduction;
  return d > 0 ? static_cast<int>(std::min<int64_t>(d, 255)) : 0;
}

// Takes the longest name that fits, since some names begin others: NBSN must not be read as NBS
// with an N left over. Blanks between the letters are skipped, not before the first. The scanner
// moves on a match and stays put otherwise.
int DbgScanTypeName(DbgScanner& s) {
  int best = -1;
  size_t bestEnd = s.position;
  size_t bestLength = 0;
  for (unsigned t = 0; t < kDbgTypeCount; ++t) {
    const char* name = kDbgTypeTable[t].name;
    size_t p = s.position;
    size_t i = 0;
    for (; name[i] != '\0'; ++i) {
      while (i > 0 && p < s.text.size() && s.text[p] == ' ') ++p;
      if (p >= s.text.size()) break;
      char c = s.text[p];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c != name[i]) break;
      ++p;
    }
    if (name[i] == '\0' && i > bestLength) {
      best = static_cast<int>(t);
      bestEnd = p;
      bestLength = i;
    }
  }
  if (best >= 0) s.position = bestEnd;
  return best;
}

// ---- The context ----

DbgItemContext::DbgItemContext(DbgRunView* view) : run(view), symbols(std::make_unique<DebugSymbols>(view)) {}
DbgItemContext::~DbgItemContext() = default;

void DbgRunView::InternalFailure(const char* what) { throw DbgInternalFailure{what}; }

// ---- Aliases ----

uint16_t DbgAliasKey(std::string_view name) {
  // The first squashed word alone is the key: names that agree in it share an alias. A name
  // without words gives 0.
  const std::vector<uint16_t> w = SquashName(name);
  return w.empty() ? 0 : w[0];
}

bool DbgSetAlias(DbgItemContext& ctx, uint16_t key) {
  for (DbgAlias& a : ctx.aliases) {
    if (a.key == key) {
      a.item = ctx.current;
      return true;
    }
  }
  try {
    ctx.aliases.push_back(DbgAlias{key, ctx.current});
  } catch (const std::bad_alloc&) {
    ctx.message = msg::kNoMemory;
    return false;
  }
  return true;
}

const DbgAlias* DbgFindAlias(const DbgItemContext& ctx, uint16_t key) {
  for (const DbgAlias& a : ctx.aliases) {
    // Points into the list; copy the item before another alias is added, as push_back may move the
    // entries.
    if (a.key == key) return &a;
  }
  return nullptr;
}

// ---- Parsing ----

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool ScanNumber(DbgScanner& s, uint64_t* value) {
  // Without a digit the scanner and *value stay as they are. Larger numbers stop at 0x100000000,
  // so they fail the 32-bit checks instead of wrapping.
  if (!IsDigit(s.Peek())) return false;
  uint64_t v = 0;
  while (IsDigit(s.Peek())) v = std::min<uint64_t>(v * 10 + static_cast<uint64_t>(s.Next() - '0'), 0x100000000ull);
  *value = v;
  return true;
}

// Whether the item at the scanner has the address form.
bool AddressForm(const DbgScanner& s) {
  // Looks ahead on a local position, so the scanner is untouched.
  size_t p = s.position;
  const std::string_view t = s.text;
  if (p < t.size() && IsDigit(t[p])) {
    while (p < t.size() && IsDigit(t[p])) ++p;
    // Digits followed by a letter or hyphen begin a name: 100-TOTAL is symbolic, 100,8 is an
    // address.
    return p >= t.size() || !(IsLetter(t[p]) || t[p] == '-');
  }
  if (p < t.size()) {
    const char c = Upper(t[p]);
    if (c == 'B' || c == 'G' || c == 'U' || c == 'X') {
      ++p;
      const size_t digits = p;
      while (p < t.size() && IsDigit(t[p])) ++p;
      // The colon decides: B1: is a base, B1 alone a name. Only G may leave its number out.
      if (p < t.size() && t[p] == ':' && (p > digits || c == 'G')) return true;
    }
  }
  return false;
}

// [base]offset[+k*m]...,length[,type]. With `keyOnly` the length may be left out (U).
bool ParseAddressForm(DbgItemContext& ctx, DbgScanner& s, bool keyOnly) {
  DbgItem& item = ctx.current;
  ctx.message = msg::kCommandError;
  const char c = Upper(s.Peek());
  if (!IsDigit(c)) {
    s.Next();
    uint64_t n = 0;
    const bool hasNumber = ScanNumber(s, &n);
    if (s.Next() != ':') return false;
    if (c == 'G') {
      // G has one area, so G: and G0: mean the same and other numbers are refused.
      if (hasNumber && n != 0) return false;
      item.baseKind = 'G';
      item.baseNumber = 0;
    } else {
      // Base numbers start at 1 and must fit the item's 16-bit field.
      if (!hasNumber || n < 1 || n > 65535) return false;
      item.baseKind = c;
      item.baseNumber = static_cast<uint16_t>(n);
    }
  }
  uint64_t offset = 0;
  if (!ScanNumber(s, &offset)) return false;
  while (s.Peek() == '+') {
    s.Next();
    uint64_t k = 0, m = 0;
    if (!ScanNumber(s, &k) || s.Next() != '*' || !ScanNumber(s, &m) || k == 0) return false;
    // Steps to occurrence k, counted from 1, of elements m bytes apart: 100+3*20 gives 140.
    offset += (k - 1) * m;
    if (offset > 0xFFFFFFFFull) return false;
  }
  if (offset > 0xFFFFFFFFull) return false;
  item.offset = static_cast<uint32_t>(offset);
  item.displayType = kDbgHex;
  item.dataType = kHexData;
  if (s.Peek() != ',') {
    // A key without a length is accepted at the end of the text or before a blank; the item then
    // stays HEX and keeps the length DbgItem starts with.
    if (keyOnly) return s.AtEnd() || s.Peek() == ' ';
    return false;
  }
  s.Next();
  uint64_t length = 0;
  if (!ScanNumber(s, &length)) return false;
  if (!(s.AtEnd() || s.Peek() == ',' || s.Peek() == '#' || s.Peek() == ' ')) return false;
  if (s.Peek() == ',') {
    const size_t mark = s.position;
    s.Next();
    const int type = DbgScanTypeName(s);
    if (type >= 0) {
      item.displayType = static_cast<uint8_t>(type);
      item.dataType = kDbgTypeTable[type].dataType;
    } else {
      s.position = mark;  // an unknown name leaves HEX; the comma goes to the caller
    }
  }
  const DbgTypeRow& row = kDbgTypeTable[item.displayType];
  // Checked after the type is known, because the type sets the limit: 20 bytes pass as HEX but not
  // as NBS, which ends at 16.
  if (length < 1 || (row.maxLength != 0 && length > row.maxLength)) return false;
  if (item.displayType == kDbgPtr && length != kPointerItemLength) return false;
  if (length > 0xFFFFFFFFull) return false;
  item.length = static_cast<uint32_t>(length);
  item.digits = static_cast<int16_t>(DbgTypeDigits(item.displayType, item.length));
  item.scale = 0;
  // Saved now because DbgResolveItemAddress sets the length of an index item to 4. The typed
  // length is the size of a table element, which display and modify need.
  if (item.displayType == kDbgIxn) item.elementLength = item.length;
  return true;
}

// The pointer value {address, offset, length} of the current item's address, as 24 bytes.
bool AddressAsPointer(DbgItemContext& ctx, DbgItem& item) {
  uint64_t base = reinterpret_cast<uintptr_t>(item.address);
  uint32_t offset = 0, length = item.length;
  // A parameter or based item reports the pointer its address-table row supplies, with that row's
  // offset and length. Computed items and the other bases use the resolved address with offset 0
  // and the item's length.
  if ((item.flags & kDbgItemComputed) == 0 && (item.baseKind == 'U' || item.baseKind == 'B')) {
    DbgRunView::AddressRow row;
    const bool hasRow = ctx.run->AddressTableRow(item.baseNumber, &row);
    // A row without an address counts too: its value is the null pointer.
    if (hasRow && ((row.flags & DbgRunView::kRowAddressSet) != 0 || row.address == nullptr)) {
      if (item.baseNumber > ctx.run->BasedCount()) {
        ctx.message = msg::kNoSuchBasedItem;
        return false;
      }
      base = reinterpret_cast<uintptr_t>(row.address);
      offset = row.offset;
      length = row.length;
    }
  }
  std::memset(item.pointerValue, 0, sizeof item.pointerValue);
  // A null base leaves all 24 bytes zero. Otherwise base fills bytes 0 to 7, offset 12 to 15 and
  // length 20 to 23, big-endian; the gaps stay zero.
  if (base != 0) {
    StoreBe32(item.pointerValue, static_cast<uint32_t>(base >> 32));
    StoreBe32(item.pointerValue + 4, static_cast<uint32_t>(base));
    StoreBe32(item.pointerValue + 12, offset);
    StoreBe32(item.pointerValue + 20, length);
  }
  item.hasPointerValue = true;
  return true;
}

DbgParseResult ParseItem(DbgItemContext& ctx, DbgScanner& s, DbgItemForm form, bool* symbolic, bool keyOnly) {
  DbgItem& item = ctx.current;
  // Resets the item first, so a failed parse destroys the previous one.
  item = DbgItem{};
  if (symbolic != nullptr) *symbolic = false;
  ctx.message = msg::kCommandError;
  if (s.PeekNonBlank() == '\0') return DbgParseResult::kNoArgument;
  if (AddressForm(s)) {
    if (!ParseAddressForm(ctx, s, keyOnly)) return DbgParseResult::kFailed;
    if (!DbgResolveItemAddress(ctx)) return DbgParseResult::kFailed;
  } else {
    if (symbolic != nullptr) *symbolic = true;
    if (!ctx.symbols->ParseSymbolicItem(ctx, s)) return DbgParseResult::kFailed;
  }
  // An alias suffix.
  if (s.PeekNonBlank() == '#') {
    s.Next();
    std::vector<uint16_t> words;
    if (!DebugSymbols::ReadName(s, &words)) {
      ctx.message = msg::kIdentifierExpected;
      return DbgParseResult::kFailed;
    }
    // Saved before the pointer value below exists, so an address item recalled by this alias has
    // its value worked out anew.
    if (!DbgSetAlias(ctx, words[0])) return DbgParseResult::kFailed;
  }
  if ((item.flags & kDbgItemAddress) != 0 && !item.hasPointerValue) {
    if (!AddressAsPointer(ctx, item)) return DbgParseResult::kFailed;
  }
  const char next = s.PeekNonBlank();
  // In the modify form the comma is consumed and the new value is left for DbgModifyItem to read
  // from the scanner. Otherwise the item must use up the text.
  if (form == DbgItemForm::kModify) {
    if (next == ',') {
      s.Next();
    } else if (next != '\0') {
      ctx.message = msg::kExtraneousCharacters;
      return DbgParseResult::kFailed;
    }
  } else if (next != '\0') {
    ctx.message = msg::kExtraneousCharacters;
    return DbgParseResult::kFailed;
  }
  ctx.message = msg::kCommandError;
  return DbgParseResult::kItem;
}

}  // namespace

DbgParseResult DbgParseItem(DbgItemContext& ctx, DbgScanner& s, DbgItemForm form, bool* symbolic) {
  return ParseItem(ctx, s, form, symbolic, false);
}

DbgParseResult DbgParseTrapKey(DbgItemContext& ctx, DbgScanner& s, bool* symbolic) {
  return ParseItem(ctx, s, DbgItemForm::kDisplay, symbolic, true);
}

// ---- Locating ----

bool DbgResolveItemAddress(DbgItemContext& ctx) {
  DbgItem& item = ctx.current;
  DbgRunView& run = *ctx.run;
  // Just the address of such an item is wanted, not its bytes, so the access and bounds checks are
  // left out for it.
  const bool addressItem = (item.flags & kDbgItemAddress) != 0;
  const bool indexName = item.displayType == kDbgIxn;
  // ParseSymbolicItem sets this flag after following a pointer and checking its area; the base
  // rules below do not apply then.
  if ((item.flags & kDbgItemResolved) != 0) return true;
  uint8_t* base = nullptr;
  uint64_t area = 0;
  switch (item.baseKind) {
    case 'B': {
      DbgRunView::AddressRow row;
      if (indexName || item.baseNumber > run.BasedCount() || !run.AddressTableRow(item.baseNumber, &row)) {
        ctx.message = msg::kNoSuchBasedItem;
        return false;
      }
      base = row.address != nullptr ? row.address + row.offset : nullptr;
      area = row.length;
      if (!addressItem && (base == nullptr || !run.Writable(base, area))) {
        ctx.message = msg::kPointerAccessViolation;
        return false;
      }
      break;
    }
    case 'U':
    case 'G': {
      const uint32_t n = item.baseKind == 'G' ? 0 : item.baseNumber;
      if (indexName || n > run.UsingCount()) {
        ctx.message = msg::kNoSuchParameter;
        return false;
      }
      DbgRunView::Area a;
      DbgRunView::AddressRow row;
      if (run.Argument(n, &a) && a.address != nullptr) {
        if (!addressItem && !run.Writable(a.address, a.length)) {
          ctx.message = msg::kNoSuchParameter;
          return false;
        }
        base = a.address;
        area = a.length;
      } else if (n != 0 && run.AddressTableRow(n, &row) && row.address != nullptr) {
        base = row.address + row.offset;
        area = row.length;
        if (!addressItem && !run.Writable(base, area)) {
          ctx.message = msg::kPointerAccessViolation;
          return false;
        }
        // Found through the address table instead of an argument, so the item is treated and shown
        // as a based one from here on.
        item.baseKind = 'B';
      } else {
        ctx.message = msg::kNoSuchParameter;
        return false;
      }
      break;
    }
    case 'X': {
      DbgRunView::Area a;
      if (!run.External(item.baseNumber, &a) || a.address == nullptr) {
        ctx.message = msg::kNoSuchExternal;
        return false;
      }
      base = a.address;
      area = a.length;
      break;
    }
    default: {
      const DbgRunView::Area a = indexName ? run.IndexArea() : run.DataArea();
      base = a.address;
      area = a.length;
      if (indexName) {
        // Index values are 4-byte words, so an offset such as 6 is refused.
        if (item.offset % 4 != 0) {
          ctx.message = msg::kDwordAlignment;
          return false;
        }
        item.length = 4;
      }
      break;
    }
  }
  // Added in 64 bits, so a large offset cannot wrap past the check. In an area of 100 bytes,
  // offset 96 with length 4 fits and length 5 does not.
  if (!addressItem && (base == nullptr || uint64_t{item.offset} + item.length > area)) {
    ctx.message = msg::kAddressTooBig;
    return false;
  }
  item.address = base != nullptr ? base + item.offset : nullptr;
  item.limit = base != nullptr ? base + area : nullptr;
  return true;
}

// ---- Display ----

namespace {

void AppendHex(std::string& line, uint8_t b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  line += kDigits[b >> 4];
  line += kDigits[b & 15];
}

// Whether the length is one the display type can hold (binary items at most 16 bytes, ...).
bool FitsItsType(const DbgItem& item) {
  if (item.displayType >= kDbgTypeCount) return false;
  const DbgTypeRow& row = kDbgTypeTable[item.displayType];
  return item.length >= 1 && (row.maxLength == 0 || item.length <= row.maxLength);
}

// The numeric value as DISPLAY shows it: a minus sign, the integer digits without leading
// zeros, the decimal point and the fraction digits; zero without decimals as "0".
std::string FormatNumeric(const DbgItem& item, const uint8_t* data, char decimalPoint, bool* ok) {
  Dope d{};
  d.address = const_cast<uint8_t*>(data);
  d.limit = d.address + item.length;
  d.length = item.length;
  d.dataType = item.dataType;
  d.digits = item.digits;
  d.scale = item.scale;
  NumericAccumulator a{};
  // Digits that do not fit the item's bytes (a damaged table) are not read past its end.
  if (!FitsItsType(item) || CheckNumericItem(d) != NumericFault::kNone || LoadNumeric(a, d) != NumericFault::kNone) {
    *ok = false;
    return {};
  }
  *ok = true;
  int s = item.scale;
  int n = 0;
  if (s < 0) {
    s = std::max(s, -30);
    // A negative scale counts decimals, and there must be at least as many digits as decimals.
    // Digits 5, scale -2 and value 12.34 give the digits 01234, of which 5 - 2 = 3 are the integer
    // part; shown is 12.34.
    n = std::max<int>(item.digits, -s);
  } else {
    // A positive scale stands for zeros behind the digits, so they are added to the width: digits
    // 3 and scale 2 need 5 places.
    n = item.digits + s;
    s = 0;
  }
  // Keeps the digits inside the 64-byte buffer and asks for at least one.
  n = std::clamp(n, 1, 60);
  char digits[64] = {};
  NumToDigits(a, n, s, digits);
  std::string out;
  // Without this a zero would lose its digits to the loop below and show nothing. With decimals
  // the integer part may stay empty, as in .50.
  if (NumIsZero(a) && s >= 0) return "0";
  if (NumIsNegative(a)) out += '-';
  const int integerDigits = n + s;
  int i = 0;
  while (i < integerDigits && digits[i] == '0') ++i;
  for (; i < integerDigits; ++i) out += digits[i];
  if (s >= 0) return out;
  out += decimalPoint;
  for (int k = integerDigits; k < n; ++k) out += digits[k];
  return out;
}

std::string Prefix(const DbgItem& item, uint64_t offset) {
  std::string p;
  // A constant or a computed address has no place of its own to print. Parameter 2 at offset 16 of
  // type NBS would read U2:16 NBS.
  if ((item.flags & (kDbgItemConstant | kDbgItemComputed)) != 0) {
    p = "(constant)";
  } else {
    if (item.baseKind != ' ') {
      p += item.baseKind;
      if (item.baseKind != 'G') p += std::to_string(item.baseNumber);
      p += ':';
    }
    p += std::to_string(offset);
  }
  p += ' ';
  if ((item.flags & kDbgItemIndirect) != 0) {
    p += '*';
  } else if ((item.flags & kDbgItemAddress) != 0) {
    p += '&';
  }
  p += DbgTypeName((item.flags & kDbgItemAddress) != 0 ? unsigned{kDbgPtr} : item.displayType);
  p += "  ";
  return p;
}

}  // namespace

bool DbgDisplayItem(DbgItemContext& ctx, DbgLineWriter write, void* writer) {
  const DbgItem& item = ctx.current;
  const bool addressItem = (item.flags & kDbgItemAddress) != 0 && item.hasPointerValue;
  uint32_t length = addressItem ? kPointerItemLength : item.length;
  if (length == 0) return true;
  // The bytes shown: memory, a constant's bytes from the symbol table, or an address value.
  std::vector<uint8_t> data;
  const uint8_t* bytes = item.address;
  if (addressItem) {
    bytes = item.pointerValue;
  } else if ((item.flags & kDbgItemConstant) != 0) {
    data.resize(length);
    if (!ctx.symbols->ReadConstant(item.offset, data.data(), length)) return false;
    bytes = data.data();
  }
  if (bytes == nullptr) {
    ctx.message = msg::kAddressTooBig;
    return false;
  }
  const DataType type = addressItem ? DataType::kPointer : item.dataType;
  const uint32_t width = std::max<uint32_t>(ctx.lineWidth, 1);
  uint64_t offset = item.offset;
  uint32_t done = 0;
  for (;;) {
    std::string line = Prefix(item, offset);
    const uint32_t room = line.size() < width ? width - static_cast<uint32_t>(line.size()) : 0;
    uint32_t shown = length - done;
    if (type == kHexData) {
      // A byte takes three columns: with width 80 and the prefix 100 HEX, 9 columns with its
      // blanks, 23 bytes fit. At least one is taken, or a narrow line would make the loop stand
      // still.
      shown = std::min(shown, std::max<uint32_t>(room / 3, 1));
      for (uint32_t i = 0; i < shown; ++i) {
        AppendHex(line, bytes[done + i]);
        line += ' ';
      }
    } else if (type == DataType::kNonNumeric) {
      shown = std::min(shown, std::max<uint32_t>(room, 1));
      line.append(reinterpret_cast<const char*>(bytes + done), shown);
    } else if (type == kIndexData) {
      const uint32_t v = length >= 4 ? static_cast<uint32_t>(LoadWord(bytes, 4)) : 0;
      const uint32_t e = item.elementLength;
      // The stored value is (occurrence - 1) * element length: 40 with elements of 20 shows 00003.
      // A value that is no multiple, or whose occurrence exceeds 65536, shows the run's message
      // instead.
      if (e == 0 || v / 65536 >= e || v % e != 0) {
        const char* text = nullptr;
        uint32_t n = 0;
        FetchRunMessage(msg::kIndexError, 0, &n, &text);
        if (text != nullptr) line.append(text, n);
      } else {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%05u", v / e + 1);
        line += buffer;
      }
    } else if (type == DataType::kPointer) {
      // A pointer of blanks reads as a null pointer; the item itself is left as it is.
      uint8_t value[kPointerItemLength] = {};
      bool blank = true;
      for (uint32_t i = 0; i < kPointerItemLength && i < length; ++i) blank = blank && bytes[i] == ' ';
      if (!blank) std::memcpy(value, bytes, std::min(length, kPointerItemLength));
      for (uint32_t i = 0; i < kPointerItemLength; ++i) {
        if (i != 0 && i % 8 == 0) line += ' ';
        AppendHex(line, value[i]);
      }
    } else {
      bool ok = false;
      const std::string text = FormatNumeric(item, bytes, ctx.run->DecimalPoint(), &ok);
      if (!ok) return false;
      line += text;
    }
    // These types fill one line, so the loop ends after it.
    if (type != kHexData && type != DataType::kNonNumeric) shown = length - done;
    if (!write(writer, line)) return false;
    done += shown;
    offset += shown;
    if (done >= length) return true;
  }
}

// ---- Modify ----

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Pairs of hexadecimal digits (blanks between digits skipped); false on a lone last digit.
bool ScanHex(DbgScanner& s, std::vector<uint8_t>* out) {
  // The half-read byte, -1 when none is pending. Scanning stops at the first other character,
  // which is left for the caller; no digits at all is a valid empty result.
  int high = -1;
  for (;;) {
    while (s.Peek() == ' ') s.Next();
    const int v = HexValue(s.Peek());
    if (v < 0) break;
    s.Next();
    if (high < 0) {
      high = v;
    } else {
      out->push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return high < 0;
}

bool WritableTarget(DbgItemContext& ctx, const DbgItem& item, uint32_t length) {
  return item.address != nullptr && ctx.run->Writable(item.address, length);
}

}  // namespace

bool DbgModifyItem(DbgItemContext& ctx, DbgScanner& s) {
  DbgItem& item = ctx.current;
  ctx.message = msg::kCommandError;
  if ((item.flags & (kDbgItemConstant | kDbgItemComputed)) != 0) {
    ctx.message = msg::kRefersToConstant;
    return false;
  }
  const bool addressItem = (item.flags & kDbgItemAddress) != 0;
  const DataType type = addressItem ? DataType::kPointer : item.dataType;
  const uint32_t length = addressItem ? kPointerItemLength : item.length;
  // An address item is left out because its change goes through SetItemAddress, not into memory at
  // the item.
  if (!addressItem && !WritableTarget(ctx, item, length)) {
    ctx.message = (item.flags & kDbgItemIndirect) != 0 ? msg::kPointerAccessViolation : msg::kAddressTooBig;
    return false;
  }
  if (type == kHexData) {
    std::vector<uint8_t> bytes;
    if (!ScanHex(s, &bytes)) return false;
    // Surplus digits are dropped and missing bytes filled with zero: C1C2 on a 4-byte item stores
    // C1 C2 00 00.
    const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(bytes.size()), length);
    std::memcpy(item.address, bytes.data(), n);
    std::memset(item.address + n, 0, length - n);
    return true;
  }
  if (type == DataType::kNonNumeric) {
    // Text takes the rest of the line as it stands, commas and blanks included, cut to the length
    // or padded with blanks.
    const std::string_view rest = s.position < s.text.size() ? s.text.substr(s.position) : std::string_view{};
    const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(rest.size()), length);
    std::memcpy(item.address, rest.data(), n);
    std::memset(item.address + n, ' ', length - n);
    s.position = s.text.size();
    return true;
  }
  if (type == DataType::kPointer) {
    uint8_t value[kPointerItemLength] = {};
    if (s.PeekNonBlank() == '=') {
      s.Next();
      const bool takeAddress = s.Peek() == '&';
      if (takeAddress) s.Next();
      // DbgParseItem overwrites ctx.current, which item refers to, so the target is kept aside and
      // put back before the outcome is looked at. The scanner copy lets a failed parse leave s
      // where it was.
      const DbgItem target = item;
      DbgScanner right = s;
      bool symbolic = false;
      const DbgParseResult r = DbgParseItem(ctx, right, DbgItemForm::kDisplay, &symbolic);
      DbgItem source = ctx.current;
      ctx.current = target;
      if (r != DbgParseResult::kItem) {
        if (r == DbgParseResult::kNoArgument) ctx.message = msg::kCommandError;
        return false;
      }
      s.position = right.position;
      if (takeAddress) {
        if (source.displayType == kDbgIxn) {
          ctx.message = msg::kIndexNameInconsistency;
          return false;
        }
        if (!source.hasPointerValue) {
          source.flags |= kDbgItemAddress;
          // Computed makes AddressAsPointer use the resolved address rather than the pointer
          // recorded for the base. Just a parentless linkage item that is not indirect keeps the
          // recorded one.
          if ((source.flags & kDbgItemIndirect) != 0 || !source.level1Linkage) source.flags |= kDbgItemComputed;
          if (!AddressAsPointer(ctx, source)) return false;
        }
        std::memcpy(value, source.pointerValue, sizeof value);
      } else if (source.hasPointerValue) {
        std::memcpy(value, source.pointerValue, sizeof value);
      } else {
        if (source.dataType != DataType::kPointer || source.address == nullptr || source.length < kPointerItemLength) {
          ctx.message = msg::kPointerInconsistency;
          return false;
        }
        // Blanks mean null, so value keeps its zeros.
        bool blank = true;
        for (uint32_t i = 0; i < kPointerItemLength; ++i) blank = blank && source.address[i] == ' ';
        if (!blank) std::memcpy(value, source.address, sizeof value);
      }
    } else {
      std::vector<uint8_t> bytes;
      if (!ScanHex(s, &bytes)) return false;
      // Hex digits fill from the left; the rest stays zero, and bytes past 24 are ignored.
      std::memcpy(value, bytes.data(), std::min<size_t>(bytes.size(), sizeof value));
    }
    // Stored through the pointer layout: base, offset and size.
    PointerValue v;
    v.base = (uint64_t{LoadBe32(value)} << 32) | LoadBe32(value + 4);
    v.offset = LoadBe32(value + 12);
    v.size = LoadBe32(value + 20);
    uint8_t stored[kPointerItemLength] = {};
    // Rebuilt field by field, so the bytes between the fields become zero, and a null base clears
    // offset and size as well.
    if (v.base != 0) {
      StoreBe32(stored, static_cast<uint32_t>(v.base >> 32));
      StoreBe32(stored + 4, static_cast<uint32_t>(v.base));
      StoreBe32(stored + 12, v.offset);
      StoreBe32(stored + 20, v.size);
    }
    if (addressItem) {
      // A null address may be set; any other must name an area the run may write to.
      if (v.base != 0 && !ctx.run->Writable(reinterpret_cast<void*>(static_cast<uintptr_t>(v.base)), v.size)) {
        ctx.message = msg::kPointerInconsistency;
        return false;
      }
      if (!ctx.run->SetItemAddress(item, v.base, v.offset, v.size)) {
        ctx.message = msg::kPointerInconsistency;
        return false;
      }
      std::memcpy(item.pointerValue, stored, sizeof stored);
      return true;
    }
    std::memcpy(item.address, stored, kPointerItemLength);
    return true;
  }
  // Numeric types and index names: the rest of the line as a numeric literal.
  const std::string_view rest = s.position < s.text.size() ? s.text.substr(s.position) : std::string_view{};
  EditCharacterSet edit;
  edit.decimalPoint = ctx.run->DecimalPoint();
  edit.digitSeparator = edit.decimalPoint == ',' ? '.' : ',';
  const NumericInput in = ParseNumericInput(rest.data(), rest.size(), edit);
  s.position = s.text.size();
  if (in.error != 0 || in.count == 0) return false;
  uint8_t digits[kInputMaxDigits];
  for (int i = 0; i < in.count; ++i) digits[i] = static_cast<uint8_t>(in.digits[i] - '0');
  NumericAccumulator a{};
  NumFromDigits(a, in.count, in.scale, digits);
  if (in.negative) NumNegate(a);
  if (type == kIndexData) {
    // A non-negative integer of 32 bits: (v - 1) * element length, unsigned.
    if (in.negative || in.scale != 0 || item.elementLength == 0) return false;
    uint64_t v = 0;
    for (int i = 0; i < in.count; ++i) {
      // Tested after each digit, so v cannot grow past 64 bits however many digits come in.
      v = v * 10 + digits[i];
      if (v > 0xFFFFFFFFull) return false;
    }
    if (v == 0) return false;
    // Reverses what DbgDisplayItem does: occurrence 3 of 20-byte elements stores 40.
    const uint64_t stored = (v - 1) * item.elementLength;
    if (stored > 0xFFFFFFFFull) return false;
    StoreWord(item.address, 4, stored);
    return true;
  }
  Dope d{};
  d.address = item.address;
  d.limit = item.address + length;
  d.length = length;
  d.dataType = type;
  d.digits = item.digits;
  // For an item of 5 digits and scale -2, 1234 is stored in the digits 01234 and then shown as
  // 12.34.
  d.scale = 0;  // the value goes in as an integer in the item's digit positions
  if (!FitsItsType(item) || CheckNumericItem(d) != NumericFault::kNone) return false;
  // A value that does not fit the item's digits is refused and the item left as it was.
  if (NumSizeError(a, d).size_error) return false;
  return StoreNumeric(a, d) == NumericFault::kNone;
}

}  // namespace zep::engine
