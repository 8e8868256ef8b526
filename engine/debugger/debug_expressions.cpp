// Symbolic item expressions: qualified names, subscripts, reference modification, suffixes,
// the address of the resolved identifier, and "#" aliases.
#include <algorithm>
#include <cstring>

#include "engine/base/byte_order.h"
#include "engine/debugger/debug_symbols.h"
#include "engine/numeric/convert.h"

namespace zep::engine {

namespace ic = ident_code;
namespace msg = dbg_message;

namespace {

// Longest walk along parent links; a table whose links form a ring then ends in a failure, not an
// endless loop.
constexpr unsigned kMaxChain = 128;

// A decimal number; false when no digit begins there. Values above 32 bits saturate.
bool ScanNumber(DbgScanner& s, uint64_t* value) {
  // On false neither the scanner nor *value has changed, so callers can preset a default, as is
  // done for refmodStart.
  if (s.Peek() < '0' || s.Peek() > '9') return false;
  uint64_t v = 0;
  while (s.Peek() >= '0' && s.Peek() <= '9') {
    // Stops one above the 32-bit range, so an oversized number stays too big for the later checks
    // instead of wrapping round to a small one.
    v = std::min<uint64_t>(v * 10 + static_cast<uint64_t>(s.Next() - '0'), 0x100000000ull);
  }
  *value = v;
  return true;
}

// Length of an identifier from its size word.
uint32_t IdentifierLength(const SymbolIdentifier& e, uint32_t sizeTableLength) {
  // A constant keeps its type code in the upper half of the size word; a data item has it in a
  // field of its own.
  if (e.IsConstant()) {
    const uint32_t typeBits = (e.sizeWord >> 16) & 0xF000;
    return typeBits > 0x7000 ? (e.sizeWord >> 11) & 0x1F : e.sizeWord & 0xFFFF;
  }
  const uint32_t typeBits = e.code & 0xF000;
  // Tested ahead of the mask below, which 0x7000 would pass as well.
  if (typeBits == 0x7000) return e.sizeWord;
  // In this layout one word packs length, scale and digits: 0x2FC5 gives 5 bytes, scale -2 and 5
  // digits.
  if (typeBits > 0x7000) return (e.sizeWord >> 11) & 0x1F;
  if ((e.code & 0x9000) == 0x1000) return sizeTableLength;
  return e.sizeWord;
}

// Digits and scale of a numeric size word (bits 0-4 and the signed 6 bits 5-10).
void DigitsAndScale(uint32_t sizeWord, int16_t* digits, int16_t* scale) {
  *digits = static_cast<int16_t>(sizeWord & 0x1F);
  int s = static_cast<int>((sizeWord >> 5) & 0x3F);
  // Extends the sign of the 6-bit field: 62 becomes -2, two decimals.
  if (s >= 32) s -= 64;
  *scale = static_cast<int16_t>(s);
}

}  // namespace

// Works in stages that share the scanner and ctx.current: name, subscripts, length, reference
// modification, suffix, then address. The message is set ahead of a check where several returns
// share it, so a bare return of false still carries a reason. Expects ctx.current freshly reset,
// as ParseItem leaves it, because flags and offset are added to.
bool DebugSymbols::ParseSymbolicItem(DbgItemContext& ctx, DbgScanner& s) {
  DbgItem& item = ctx.current;
  int& message = ctx.message;
  message = msg::kCommandError;

  // "#" and a name: the alias's saved description.
  if (s.PeekNonBlank() == '#') {
    s.Next();
    std::vector<uint16_t> words;
    if (!ReadName(s, &words)) {
      message = msg::kIdentifierExpected;
      return false;
    }
    const DbgAlias* alias = DbgFindAlias(ctx, words[0]);
    if (alias == nullptr) {
      message = msg::kQualifierUndefined;
      return false;
    }
    // Copied whole, with the address it had when saved; no symbol table is needed on this path, so
    // it works before Load.
    item = alias->item;
    return true;
  }

  if (!Load(&message)) return false;

  // The qualified name.
  std::vector<uint32_t> names;  // name numbers, data name first
  uint32_t firstIdentifier = 0;
  {
    std::vector<uint16_t> words;
    if (!ReadName(s, &words)) {
      message = msg::kIdentifierExpected;
      return false;
    }
    const uint32_t n = LookupName(words, &firstIdentifier);
    if (n == 0) {
      message = msg::kNameUndefined;
      return false;
    }
    names.push_back(n);
    for (;;) {
      // Blanks are given back when no word follows, so the stages after this see the text
      // unchanged.
      const size_t mark = s.position;
      s.SkipBlanks();
      if (!(s.Peek() >= 'A' && s.Peek() <= 'Z') && !(s.Peek() >= 'a' && s.Peek() <= 'z') &&
          !(s.Peek() >= '0' && s.Peek() <= '9') && s.Peek() != '-') {
        s.position = mark;
        break;
      }
      std::vector<uint16_t> connective;
      ReadName(s, &connective);
      if (connective.size() != 1 || (connective[0] != kSquashedIn && connective[0] != kSquashedOf)) {
        message = msg::kInOrOfExpected;
        return false;
      }
      std::vector<uint16_t> qualifier;
      if (!ReadName(s, &qualifier)) {
        message = msg::kIdentifierExpected;
        return false;
      }
      uint32_t ignored = 0;
      const uint32_t q = LookupName(qualifier, &ignored);
      if (q == 0) {
        message = msg::kNameUndefined;
        return false;
      }
      if (names.size() >= kMaxQualifiers) {
        // No item has this many ancestors: the qualification cannot be met.
        message = msg::kQualifierUndefined;
        return false;
      }
      names.push_back(q);
    }
  }

  // The one identifier the qualified name means.
  message = msg::kNameUndefined;
  uint32_t kept = 0;
  int keptProgram = 0;
  uint32_t candidate = firstIdentifier;
  uint32_t previous = 0;
  // Goes through the identifiers that share the data name, highest number first. The first that is
  // visible and qualified is kept, and the walk goes on to see whether a second one competes.
  while (candidate != 0) {
    if (previous != 0 && candidate >= previous) break;  // chains run downwards; anything else ends it
    previous = candidate;
    SymbolIdentifier c;
    if (!ReadIdentifier(candidate, &c)) return false;
    const uint32_t next = c.nextSameName;
    if (candidate >= ownEnd_ || !Visible(c, ownFirst_)) {
      candidate = next;
      continue;
    }
    // The qualifiers among the ancestors, in the order written.
    bool qualified = true;
    // The search for each qualifier starts above the ancestor that matched the last one. With A in
    // B in C, A OF C and A OF B OF C match, A OF C OF B does not.
    uint32_t from = c.parent;
    for (size_t q = 1; q < names.size() && qualified; ++q) {
      bool found = false;
      for (unsigned steps = 0; from != 0; ++steps) {
        if (steps >= kMaxChain) return Fail("parent chain");
        SymbolIdentifier a;
        if (!ReadIdentifier(from, &a)) return false;
        from = a.parent;
        if (a.nameNumber == names[q]) {
          found = true;
          break;
        }
      }
      qualified = found;
    }
    if (!qualified) {
      // Remembers that the name exists but its qualification does not fit; this stands if no other
      // candidate is kept.
      message = msg::kQualifierUndefined;
      candidate = next;
      continue;
    }
    int program = 0;
    if (!ProgramOfIdentifier(candidate, &program)) return false;
    if (kept == 0) {
      kept = candidate;
      keptProgram = program;
      candidate = next;
      continue;
    }
    // Two matches in one program are ambiguous. A match in another program ends the search and
    // leaves the first one chosen.
    if (program == keptProgram) {
      message = msg::kQualificationAmbiguous;
      return false;
    }
    break;
  }
  if (kept == 0) return false;

  SymbolIdentifier e;
  if (!ReadIdentifier(kept, &e)) return false;
  const bool constant = e.IsConstant();
  if (!constant && (e.code & ic::kNotData) != 0) {
    message = msg::kNotDataItem;
    return false;
  }
  message = msg::kCommandError;

  // Display type and DataType.
  if (e.IsIndexName()) {
    item.displayType = kDbgIxn;
    item.dataType = static_cast<DataType>(14);
  } else {
    const uint32_t code = constant ? (e.sizeWord >> 16) : e.code;
    // Bits 10 to 15 of the code hold the type; for a constant that code is in the size word's
    // upper half.
    const SymbolTypeInfo t = SymbolTypeOf((code >> 10) & 0x3F);
    item.displayType = t.displayType;
    item.dataType = t.dataType;
  }
  item.symbolic = true;

  // Subscripts.
  uint64_t subscriptOffset = 0;
  if ((e.code & ic::kSubscripted) != 0 && (e.code & ic::kNoSubscripts) == 0) {
    message = msg::kLeftParenthesisExpected;
    if (s.PeekNonBlank() != '(') return false;
    s.Next();
    struct Dimension {
      uint32_t stride, maximum;
    };
    std::vector<Dimension> dims;
    // Collects the dimensions from the item outwards through its ancestors, so the innermost comes
    // first in dims.
    SymbolIdentifier walk = e;
    for (unsigned steps = 0;; ++steps) {
      if (steps >= kMaxChain) return Fail("parent chain");
      if ((walk.code & ic::kNoSubscripts) != 0) break;
      if ((walk.code & ic::kOccurs) != 0) {
        if (dims.size() >= kMaxDimensions) return Fail("dimensions");
        if (walk.occurs == 0) return Fail("occurs entry 0");
        const uint64_t at = occursTable_ + uint64_t{walk.occurs - 1} * occursSize_;
        Dimension d{};
        if (!ReadU32(at + (FormatB() ? 4 : 2), &d.stride) || !ReadU32(at + (FormatB() ? 12 : 10), &d.maximum)) {
          return Fail("occurs entry");
        }
        dims.push_back(d);
      }
      if (walk.parent == 0) break;
      const uint32_t parent = walk.parent;
      if (!ReadIdentifier(parent, &walk)) return false;
    }
    size_t nextDim = dims.size();  // outermost first: the last collected
    for (;;) {
      while (s.Peek() == ' ' || s.Peek() == ',') s.Next();
      if (s.Peek() == ')') {
        s.Next();
        // A closing parenthesis with dimensions left over means too few subscripts; a further
        // subscript with none left is refused below.
        if (nextDim != 0) {
          message = msg::kIncorrectSubscriptCount;
          return false;
        }
        break;
      }
      if (nextDim == 0) {
        message = msg::kRightParenthesisExpected;
        return false;
      }
      uint64_t v = 0;
      if (!ScanNumber(s, &v) || v == 0) {
        message = msg::kNonzeroIntegerExpected;
        return false;
      }
      const Dimension& d = dims[--nextDim];
      if (v > d.maximum) {
        message = msg::kSubscriptTooBig;
        return false;
      }
      // Subscripts count from 1: with strides 20 and 4, (2,3) adds 20 and then 8, an offset of 28.
      subscriptOffset += (v - 1) * d.stride;
    }
    if (subscriptOffset > 0xFFFFFFFFull) {
      message = msg::kAddressTooBig;
      return false;
    }
  }

  // Length.
  uint32_t tableLength = 0;
  // These items keep a 1-based entry number in the upper half of the size word, and the length
  // itself in a table of 2-byte entries.
  if (!constant && !e.IsNumeric() && (e.code & 0x9000) == 0x1000) {
    const uint32_t entry = e.sizeWord >> 16;
    if (entry == 0) return Fail("size table entry 0");
    if (!ReadU16(sizeTable_ + 2ull * (entry - 1), &tableLength)) return Fail("size table");
  }
  item.length = IdentifierLength(e, tableLength);

  // Reference modification.
  bool refmod = false, refmodLengthGiven = false;
  // The start defaults to 1, so (:5) takes the first five bytes; no length means up to the end of
  // the item.
  uint64_t refmodStart = 1, refmodLength = 0;
  {
    const size_t mark = s.position;
    if (s.PeekNonBlank() == '(') {
      s.Next();
      refmod = true;
      s.SkipBlanks();
      if (ScanNumber(s, &refmodStart)) {
        if (refmodStart == 0) {
          message = msg::kNonzeroIntegerExpected;
          return false;
        }
      }
      if (s.PeekNonBlank() != ':') {
        message = msg::kColonExpected;
        return false;
      }
      s.Next();
      s.SkipBlanks();
      if (ScanNumber(s, &refmodLength)) {
        refmodLengthGiven = true;
        if (refmodLength == 0) {
          message = msg::kNonzeroIntegerExpected;
          return false;
        }
      }
      if (s.PeekNonBlank() != ')') {
        message = msg::kRightParenthesisExpected;
        return false;
      }
      s.Next();
    } else {
      s.position = mark;
    }
  }

  // Suffixes.
  {
    const size_t mark = s.position;
    if (s.PeekNonBlank() == ',') {
      s.Next();
      const char c = s.Peek();
      bool suffix = false;
      // An asterisk asks for the data the pointer names, shown as hex unless a type name follows.
      if (c == '*') {
        s.Next();
        if (item.dataType != DataType::kPointer) {
          message = msg::kPointerInconsistency;
          return false;
        }
        item.flags |= kDbgItemIndirect;
        item.displayType = kDbgHex;
        item.dataType = static_cast<DataType>(13);
        suffix = true;
      } else if (c == '&') {
        s.Next();
        if (e.IsIndexName()) {
          message = msg::kIndexNameInconsistency;
          return false;
        }
        if (constant) {
          message = msg::kPointerInconsistency;
          return false;
        }
        item.flags |= kDbgItemAddress;
        suffix = true;
      }
      const size_t typeMark = s.position;
      const int type = DbgScanTypeName(s);
      if (type >= 0) {
        const bool pointerItem = !e.IsIndexName() && item.dataType == DataType::kPointer;
        const bool indirect = (item.flags & kDbgItemIndirect) != 0;
        const bool address = (item.flags & kDbgItemAddress) != 0;
        // IXN and index names go together in both directions: neither is accepted without the
        // other.
        if (e.IsIndexName() != (type == kDbgIxn)) {
          message = msg::kIndexNameInconsistency;
          return false;
        }
        // A type given after an ampersand, or to a pointer item itself, must be PTR. After an
        // asterisk PTR is one choice among others; elsewhere it is refused.
        if ((address && type != kDbgPtr) || (pointerItem && !indirect && type != kDbgPtr) ||
            (type == kDbgPtr && !pointerItem && !indirect && !address)) {
          message = msg::kPointerInconsistency;
          return false;
        }
        if (!address) {
          item.displayType = static_cast<uint8_t>(type);
          item.dataType = kDbgTypeTable[type].dataType;
          item.explicitType = true;
        }
      } else {
        s.position = typeMark;
        if (!suffix) s.position = mark;  // a comma and anything else: left for the caller
      }
    } else {
      s.position = mark;
    }
  }

  // Address.
  const bool linkage = e.Kind() == ic::kKindLinkage;
  if (constant) {
    item.flags |= kDbgItemConstant;
    // Position of the constant's bytes for ReadConstant, not a run address: two bytes per unit of
    // e.offset, then two more, so an offset of 10 lies 22 past the constant area's start.
    item.offset = static_cast<uint32_t>(std::min<uint64_t>(constantArea_ + 2ull * e.offset + 2, 0xFFFFFFFFull));
    item.digits = 0;
    item.scale = 0;
    if (((e.sizeWord >> 16) & 0xF000) > 0x7000) DigitsAndScale(e.sizeWord, &item.digits, &item.scale);
  } else {
    item.digits = 0;
    item.scale = 0;
    if (e.IsNumeric() && (e.code & 0xF000) != 0x7000) DigitsAndScale(e.sizeWord, &item.digits, &item.scale);
    if ((e.code & ic::kExternal) != 0 || linkage) {
      uint32_t number = e.baseNumber;
      // A subordinate item has its base through its outermost ancestor, so the number is taken
      // from there.
      if (e.parent != 0 && !e.IsIndexName()) {
        SymbolIdentifier top = e;
        for (unsigned steps = 0; top.parent != 0; ++steps) {
          if (steps >= kMaxChain) return Fail("parent chain");
          const uint32_t parent = top.parent;
          if (!ReadIdentifier(parent, &top)) return false;
        }
        number = top.baseNumber;
      }
      if (number == 0) {
        message = msg::kNotDataItem;
        return false;
      }
      if ((e.code & ic::kExternal) != 0) {
        item.baseKind = 'X';
        item.baseNumber = static_cast<uint16_t>(std::min<uint32_t>(number, 0xFFFF));
      } else if (number == 0xFFFF) {
        item.baseKind = 'G';
        item.baseNumber = 0;
      } else {
        // Numbers up to UsingCount() are parameters, those above it based items.
        item.baseKind = number > ctx.run->UsingCount() ? 'B' : 'U';
        item.baseNumber = static_cast<uint16_t>(std::min<uint32_t>(number, 0xFFFF));
      }
      item.level1Linkage = linkage && e.parent == 0;
    }
  }
  if (e.IsIndexName()) item.elementLength = item.length;

  const uint64_t location = uint64_t{e.offset} + subscriptOffset;
  if ((item.flags & kDbgItemIndirect) != 0) {
    // The pointer item's own value names the data.
    DbgItem pointer = item;
    // DbgResolveItemAddress works on ctx.current, so the pointer takes its place for the call.
    // Cleared flags make it a plain item whose bounds and access are checked; saved puts the real
    // item back on either outcome.
    pointer.flags = 0;
    pointer.displayType = kDbgPtr;
    pointer.dataType = DataType::kPointer;
    pointer.length = kPointerItemLength;
    pointer.offset = static_cast<uint32_t>(location);
    DbgItem saved = item;
    item = pointer;
    if (!DbgResolveItemAddress(ctx)) {
      item = saved;
      return false;
    }
    const uint8_t* p = item.address;
    item = saved;
    PointerValue v;
    v.base = (uint64_t{LoadBe32(p)} << 32) | LoadBe32(p + 4);
    v.offset = LoadBe32(p + 12);
    v.size = LoadBe32(p + 20);
    bool blank = true;
    for (unsigned i = 0; i < kPointerItemLength; ++i) blank = blank && p[i] == ' ';
    // A pointer of blanks counts as null. The whole area is checked for access, not just the part
    // behind the offset.
    if (blank || v.base == 0 || v.offset > v.size ||
        !ctx.run->Writable(reinterpret_cast<void*>(static_cast<uintptr_t>(v.base)), v.size)) {
      message = msg::kPointerAccessViolation;
      return false;
    }
    item.address = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(v.base)) + v.offset;
    item.limit = item.address + (v.size - v.offset);
    // What remains of the area behind the pointer: size 100 with offset 40 gives 60 bytes.
    item.length = v.size - v.offset;
    item.offset = 0;
    item.flags |= kDbgItemResolved;
  }

  if (refmod) {
    if (e.IsIndexName()) {
      message = msg::kIndexNameInconsistency;
      return false;
    }
    if (item.dataType == DataType::kPointer && (item.flags & kDbgItemIndirect) == 0) {
      if (item.length < kPointerItemLength || !item.explicitType) {
        message = msg::kPointerInconsistency;
        return false;
      }
    } else if ((item.flags & kDbgItemIndirect) != 0 && !item.explicitType) {
      item.displayType = kDbgAns;
      item.dataType = DataType::kNonNumeric;
    } else if (!item.explicitType && item.dataType != DataType::kNonNumeric &&
               item.dataType != static_cast<DataType>(13)) {
      // Part of a numeric item is no number, so without a type name it is shown as characters.
      item.displayType = kDbgAns;
      item.dataType = DataType::kNonNumeric;
      item.digits = 0;
      item.scale = 0;
    }
    uint64_t length = item.length;
    // A linkage item without a parent is measured by the area the run gives it, if there is one,
    // not by its declared length.
    if (item.level1Linkage && (item.flags & kDbgItemResolved) == 0) {
      DbgRunView::Area a;
      DbgRunView::AddressRow row;
      if (item.baseKind != 'B' && ctx.run->Argument(item.baseKind == 'G' ? 0 : item.baseNumber, &a) &&
          a.address != nullptr) {
        length = a.length;
      } else if (ctx.run->AddressTableRow(item.baseNumber, &row) && row.address != nullptr) {
        length = row.length;
      }
    }
    // Start 3, length 4 on a 10-byte item: 2 is below 10, 8 bytes remain, and the result is 4
    // bytes at offset 2.
    if (refmodStart - 1 >= length) {
      message = msg::kOffsetTooBig;
      return false;
    }
    length -= refmodStart - 1;
    if (refmodLengthGiven) {
      if (refmodLength > length) {
        message = msg::kLengthTooBig;
        return false;
      }
      length = refmodLength;
    }
    item.offset += static_cast<uint32_t>(refmodStart - 1);
    if ((item.flags & kDbgItemResolved) != 0) item.address += refmodStart - 1;
    item.length = static_cast<uint32_t>(length);
  }
  if (item.dataType == DataType::kPointer && item.length > kPointerItemLength) item.length = kPointerItemLength;
  // Until now offset holds just the part added by reference modification; the item's own place is
  // added here once. An indirect item has an address already, a constant its position.
  if ((item.flags & (kDbgItemIndirect | kDbgItemConstant)) == 0) {
    const uint64_t offset = location + item.offset;
    if (offset > 0xFFFFFFFFull) {
      message = msg::kAddressTooBig;
      return false;
    }
    item.offset = static_cast<uint32_t>(offset);
  }
  // The address of anything but a parentless linkage item is a computed value, which DbgModifyItem
  // refuses to change.
  if ((item.flags & kDbgItemAddress) != 0 && !(linkage && e.parent == 0)) item.flags |= kDbgItemComputed;
  // A type named after the item counts its digits from the length, as the address form does.
  if (item.explicitType) item.digits = static_cast<int16_t>(DbgTypeDigits(item.displayType, item.length));
  // A constant has no place in the run's memory; DbgDisplayItem reads its bytes through
  // ReadConstant.
  if (constant) return true;
  return DbgResolveItemAddress(ctx);
}

}  // namespace zep::engine
