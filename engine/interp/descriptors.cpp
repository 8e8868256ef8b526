#include "engine/interp/descriptors.h"

#include <cstring>

#include "engine/base/memory_cells.h"
#include "engine/base/os_services.h"
#include "engine/core/rsa.h"
#include "engine/interp/arguments.h"
#include "engine/interp/interp_errors.h"
#include "engine/interp/interpreter.h"
#include "engine/interp/loader/program.h"
#include "engine/numeric/edit.h"

namespace zep::engine {

namespace {

struct DopePool {
  Dope slots[kDopePoolSize];
  uint32_t next = 0;
  bool cleared = false;  // cleared at the first table allocation of the run
};

DopePool& Pool() {
  static DopePool pool;
  return pool;
}

struct Registers {
  AccumulatorRegisters accumulators;
  PointerValue pointer;
  uint8_t returnStatus[2] = {0, 0};
};

Registers& Regs() {
  static Registers r;
  return r;
}

DopeTable*& SelectedTable(unsigned n) { return TheItemContext().tables[n & 1]; }

[[noreturn]] void Malformed() { RaiseInternalError(kInternalMalformedDescriptor); }

uint32_t Be16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }
uint32_t Be24(const uint8_t* p) { return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]; }
uint32_t Be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | Be24(p + 1); }

// Reads a descriptor chain; every element is checked against the end of its area.
class ChainReader {
 public:
  ChainReader(const uint8_t* at, const uint8_t* end) : p_(at), end_(end) {}
  const uint8_t* Take(uint32_t n) {
    if (p_ > end_ || static_cast<size_t>(end_ - p_) < n) Malformed();
    const uint8_t* at = p_;
    p_ += n;
    return at;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

bool RangeWithin(const uint8_t* address, uint64_t length, const uint8_t* limit) {
  return address <= limit && length <= static_cast<uint64_t>(limit - address);
}

void CheckRange(const Dope& d) {
  if (d.address != nullptr && !RangeWithin(d.address, d.length, d.limit)) {
    RaiseDataReferenceError(104);
  }
}

void SetAccumulators(Dope& d, unsigned first, int second) {
  AccumulatorRegisters& a = TheAccumulators();
  d.firstAccumulator.accumulator = &a.a[first];
  if (second >= 0) d.secondAccumulator.accumulator = &a.a[second];
}

// The edit picture of an NSE, ANSE or ABSE element; its first 16-bit word is the item length.
// NSE elements carry digits and scale between the location byte and the offset.
void ReadPicture(Dope& d, ChainReader& chain, bool withDigits) {
  const uint8_t location = *chain.Take(1);
  if (withDigits) {
    const uint8_t* b = chain.Take(2);
    d.digits = b[0];
    d.scale = static_cast<int8_t>(b[1]);
  }
  const uint32_t offset = (location & 0x40) ? Be32(chain.Take(4)) : Be16(chain.Take(2));
  const Rsa& rsa = TheRsa();
  const uint8_t* area = (location & 0x80) ? rsa.SegmentLiterals : rsa.ResidentLiterals;
  const uint8_t* end = (location & 0x80) ? rsa.SegmentLiteralsEnd : rsa.ResidentLiteralsEnd;
  if (area == nullptr || offset > static_cast<size_t>(end - area) || end - area - offset < 2) {
    Malformed();
  }
  d.picture.picture = area + offset;
  d.length = Be16(d.picture.picture);
  // A numeric-edited picture must describe exactly the item it edits: checked once here, so
  // editing and de-editing never walk beyond the item or the literal area.
  if (withDigits && ValidateEditPicture(d.picture.picture, static_cast<size_t>(end - d.picture.picture), d.length,
                                        d.digits) != NumericFault::kNone) {
    RaiseInternalError(static_cast<uint32_t>(NumericFault::kBadPicture));
  }
}

// The area of a literal addressing mode (4 resident, 5 segment).
void AddressInLiterals(Dope& d, const uint8_t* area, const uint8_t* end, uint32_t offset) {
  if (area == nullptr || offset > static_cast<size_t>(end - area)) Malformed();
  d.address = const_cast<uint8_t*>(area + offset);
  d.limit = const_cast<uint8_t*>(end);
  CheckRange(d);
}

uint8_t* DataAt(uint32_t offset) {
  const Rsa& rsa = TheRsa();
  if (rsa.DataArea == nullptr || offset > static_cast<size_t>(rsa.DataAreaEnd - rsa.DataArea)) {
    RaiseDataReferenceError(104);
  }
  return rsa.DataArea + offset;
}

// A long-offset prefix (29, 30): sets the prefix address (or the base) for the type element.
void ApplyPrefixOffset(Dope& d, unsigned mode, uint32_t offset) {
  const Rsa& rsa = TheRsa();
  switch (mode) {
    case 0:
      d.address = DataAt(offset);
      d.limit = rsa.DataAreaEnd;
      break;
    case 1:
      d.flags |= kDopePrefixRelative;
      if (d.address != nullptr) {
        if (offset > static_cast<size_t>(d.limit - d.address)) RaiseDataReferenceError(104);
        d.address += offset;
      }
      break;
    case 2:
      d.flags |= kDopeOffsetAddress;
      d.base = DataAt(offset);
      d.limit = rsa.DataAreaEnd;
      break;
    case 3:
      d.flags |= kDopeOffsetAddress;
      d.base = d.address != nullptr ? d.address + offset : nullptr;
      break;
    case 4:
      AddressInLiterals(d, rsa.ResidentLiterals, rsa.ResidentLiteralsEnd, offset);
      break;
    case 5:
      AddressInLiterals(d, rsa.SegmentLiterals, rsa.SegmentLiteralsEnd, offset);
      break;
    default:
      Malformed();
  }
}

// The addressing mode of the type element that ends a chain.
void ApplyAddressingMode(Dope& d, unsigned mode, ChainReader& chain) {
  const Rsa& rsa = TheRsa();
  if (mode == 7) Malformed();
  if (mode == 6) {
    if (d.flags & kDopeRefreshFlags) RefreshDope(d);
    if ((d.flags & kDopePrefixRelative) && d.address != nullptr) CheckRange(d);
    if (d.address == nullptr) d.length = 0;
    return;
  }
  const uint32_t offset = Be16(chain.Take(2));
  switch (mode) {
    case 0:
      d.address = DataAt(offset);
      d.limit = rsa.DataAreaEnd;
      CheckRange(d);
      break;
    case 1:
      if (d.address == nullptr) {
        d.length = 0;
        break;
      }
      if (offset > static_cast<size_t>(d.limit - d.address)) RaiseDataReferenceError(104);
      d.address += offset;
      CheckRange(d);
      break;
    case 2:
      d.flags |= kDopeOffsetAddress;
      d.base = DataAt(offset);
      d.limit = rsa.DataAreaEnd;
      RefreshDope(d);
      break;
    case 3:
      d.flags |= kDopeOffsetAddress;
      d.base = d.address != nullptr ? d.address + offset : nullptr;
      if (d.base != nullptr && offset > static_cast<size_t>(d.limit - d.address)) {
        RaiseDataReferenceError(104);
      }
      RefreshDope(d);
      break;
    case 4:
      AddressInLiterals(d, rsa.ResidentLiterals, rsa.ResidentLiteralsEnd, offset);
      break;
    case 5:
      AddressInLiterals(d, rsa.SegmentLiterals, rsa.SegmentLiteralsEnd, offset);
      break;
  }
}

// Escape 31/7: a USING parameter or based item. Answers true when the chain goes on.
bool ReadParameterEscape(Dope& d, ChainReader& chain) {
  const uint8_t flags = *chain.Take(1);
  const uint32_t item = (flags & 0x2) ? Be32(chain.Take(4)) : Be16(chain.Take(2));
  const ItemContext& ctx = TheItemContext();
  ResolveParameterAddress(item, d, flags);
  d.flags |= kDopeResolved;
  if (flags & 0x4) d.flags &= static_cast<uint16_t>(~kDopeFromAddressTable);
  const bool parameter = item < ctx.usingCount;
  if (parameter) d.flags |= kDopeParameter;
  if (!(flags & 0x1) && d.address == nullptr) RaiseDataReferenceError(parameter ? 101 : 108);
  // An address that a program set may name storage that cannot be read.
  if (!(flags & 0x1) && d.address != nullptr && d.limit > d.address &&
      !OsValidPointer(d.address, static_cast<long>(d.limit - d.address), false)) {
    RaiseDataReferenceError(110);
  }
  if (flags & 0x4) return true;
  const uint32_t span = d.address != nullptr ? static_cast<uint32_t>(d.limit - d.address) : 0;
  if (!(flags & 0x8)) {
    d.picture.itemNumber = item;
    d.length = span;
    return false;
  }
  const ArgumentList* args = TheRsa().Arguments;
  if (parameter && args != nullptr && item < args->count) {
    const CobolDescriptor& a = args->arguments[item];
    const unsigned code = a.type < kWorkCodeCount ? a.type : static_cast<unsigned>(WorkCode::kOmitted);
    d.workCode = static_cast<WorkCode>(code);
    d.dataType = DataTypeOf(d.workCode);
    d.length = a.length;
    d.digits = a.digits;
    d.scale = a.scale;
    d.picture.picture = static_cast<const uint8_t*>(a.picture);
    if (d.address != nullptr && !RangeWithin(d.address, d.length, d.limit)) d.length = span;
  } else {
    d.dataType = DataType::kNonNumeric;
    d.workCode = d.address != nullptr ? WorkCode::kGRP : WorkCode::kOmitted;
    d.length = span;
  }
  return false;
}

// Reads the chain of a descriptor into d.
void DecodeChain(Dope& d, ChainReader& chain) {
  const ItemContext& ctx = TheItemContext();
  for (;;) {
    const uint8_t codeByte = *chain.Take(1);
    const unsigned code = codeByte >> 3;
    const unsigned mode = codeByte & 7;
    switch (code) {
      case 28: {  // EXTERNAL item base
        const uint32_t n = mode << 8 | *chain.Take(1);
        if (n == 0 || n > ctx.externalCount || ctx.externals == nullptr) Malformed();
        const ExternalConnector* connector = ctx.externals[n - 1];
        if (connector == nullptr) Malformed();
        d.address = connector->data;
        d.limit = connector->end;
        continue;
      }
      case 29:
        ApplyPrefixOffset(d, mode, Be24(chain.Take(3)));
        continue;
      case 30: {
        const uint8_t* b = chain.Take(5);
        ApplyPrefixOffset(d, mode, Be32(b + 1));
        continue;
      }
      case 31:
        switch (mode) {
          case 0: {
            const uint32_t n = *chain.Take(1);
            ResolveParameterAddress(n, d, 4);
            if (d.address == nullptr) RaiseDataReferenceError(101);
            d.flags |= kDopeParameter;
            continue;
          }
          case 1:
            d.length = uint32_t{*chain.Take(1)} * 256;
            continue;
          case 2:
            d.length = Be24(chain.Take(3)) * 256;
            continue;
          case 3:
            d.flags |= kDopeMaximumOffset;
            d.maximumOffset = *chain.Take(1);
            continue;
          case 4:
            d.flags |= kDopeMaximumOffset;
            d.maximumOffset = Be24(chain.Take(3));
            continue;
          case 5:
            d.flags |= kDopeMaximumOffset;
            d.maximumOffset = Be32(chain.Take(5) + 1);
            continue;
          case 6:
            if (*chain.Take(1) != 0) Malformed();
            d.address = ReturnStatusRegister();
            d.limit = d.address + 2;
            d.dataType = DataType::kBinarySigned;
            d.workCode = WorkCode::kNBS;
            d.length = 2;
            d.digits = 4;
            d.scale = 0;
            SetAccumulators(d, 0, 3);
            return;
          default:
            if (ReadParameterEscape(d, chain)) continue;
            return;
        }
      default:
        break;
    }
    // A type element ends the chain.
    d.workCode = static_cast<WorkCode>(code);
    d.dataType = DataTypeOf(d.workCode);
    switch (code) {
      case 0:
        ReadPicture(d, chain, true);
        SetAccumulators(d, 2, -1);
        break;
      case 1:
      case 2:
      case 3:
      case 4:
      case 5:
      case 6:
      case 7:
      case 8:
      case 9:
      case 10:
      case 11:
      case 12:
      case 26:
      case 27: {
        const uint8_t* b = chain.Take(3);
        d.length += b[0];
        d.digits = b[1];
        d.scale = static_cast<int8_t>(b[2]);
        if (code <= 7)
          SetAccumulators(d, 2, 5);
        else if (code <= 10)
          SetAccumulators(d, 1, 4);
        else
          SetAccumulators(d, 0, 3);
        break;
      }
      case 13:
        chain.Take(1);
        SetAccumulators(d, 0, 3);
        break;
      case 14:
        chain.Take(1);
        SetAccumulators(d, 1, 4);
        break;
      case 15:
        chain.Take(1);
        SetAccumulators(d, 2, 5);
        break;
      case 16:
      case 17:
      case 18:
      case 19:
      case 22:
        d.length += *chain.Take(1);
        break;
      case 20:
      case 21:
        ReadPicture(d, chain, false);
        break;
      case 23:
      case 24: {
        const bool wide = code == 24;
        d.length += *chain.Take(1);
        const uint8_t* b = chain.Take(wide ? 12 : 6);
        const uint32_t minimum = wide ? Be32(b) : Be16(b);
        const uint32_t maximum = wide ? Be32(b + 4) : Be16(b + 2);
        const uint32_t entry = wide ? Be32(b + 8) : Be16(b + 4);
        d.picture.fixedLength = d.length;
        d.firstAccumulator.count = maximum;
        d.secondAccumulator.count = minimum;
        SetDopeEntrySize(d, entry);
        d.flags |= kDopeVariableLength;
        RefreshDope(d);
        break;
      }
      case 25:
        if (*chain.Take(1) != kPointerItemLength) Malformed();
        d.length = kPointerItemLength;
        d.firstAccumulator.pointer = &ThePointerRegister();
        break;
      default:
        Malformed();
    }
    ApplyAddressingMode(d, mode, chain);
    return;
  }
}

// Builds the Dope of item `item` of `table` into the next pool slot.
Dope* BuildDope(DopeTable& table, uint32_t item) {
  DopePool& pool = Pool();
  Dope& d = pool.slots[pool.next];
  pool.next = pool.next + 1 == kDopePoolSize ? 0 : pool.next + 1;
  if ((d.flags & kDopeLive) && d.owner != nullptr) *d.owner = nullptr;
  d = Dope{};
  d.flags = kDopeLive;
  d.owner = &table.slots[item];
  table.slots[item] = &d;
  const uint8_t* at = table.descriptors + 2 * static_cast<size_t>(item);
  ChainReader chain(at, table.descriptorsEnd);
  DecodeChain(d, chain);
  return &d;
}

}  // namespace

const Dope kEmptyDope{};

AccumulatorRegisters& TheAccumulators() { return Regs().accumulators; }
PointerValue& ThePointerRegister() { return Regs().pointer; }
uint8_t* ReturnStatusRegister() { return Regs().returnStatus; }
void SetReturnStatus(uint16_t value) {
  Regs().returnStatus[0] = static_cast<uint8_t>(value >> 8);
  Regs().returnStatus[1] = static_cast<uint8_t>(value);
}
uint16_t ReturnStatus() { return static_cast<uint16_t>(Regs().returnStatus[0] << 8 | Regs().returnStatus[1]); }

void ClearDopePool() {
  DopePool& pool = Pool();
  for (Dope& d : pool.slots) d = Dope{};
  pool.next = 0;
  pool.cleared = true;
}

void ClearDopePoolOnce() {
  if (!Pool().cleared) ClearDopePool();
}

bool AllocateDopeTable(DopeTable& table, const uint8_t* descriptors, uint32_t areaSize) {
  ClearDopePoolOnce();
  table = DopeTable{};
  const uint32_t count = areaSize / 2;
  if (count > 0) {
    Dope** slots = nullptr;
    if (uint64_t{count} * sizeof(Dope*) > UINT32_MAX) return false;
    if (ALLOCATE_MEMORY(&slots, count * static_cast<uint32_t>(sizeof(Dope*))) != 0) return false;
    std::memset(slots, 0, count * sizeof(Dope*));
    table.slots = slots;
  }
  table.count = count;
  table.descriptors = descriptors;
  // No area (a program without descriptors) is an empty range, not an offset from null.
  table.descriptorsEnd = descriptors != nullptr ? descriptors + areaSize : nullptr;
  return true;
}

namespace {
void ResetMatching(DopeTable& table, uint16_t mask) {
  if (table.slots == nullptr) return;
  for (uint32_t i = table.count; i-- > 0;) {
    Dope* d = table.slots[i];
    if (d == nullptr || (mask != 0 && (d->flags & mask) == 0)) continue;
    d->flags = 0;
    d->owner = nullptr;
    table.slots[i] = nullptr;
  }
}
}  // namespace

void ResetDopeTable(DopeTable& table) { ResetMatching(table, 0); }
void ResetLinkageDopes(DopeTable& table) { ResetMatching(table, kDopeParameter); }
void ResetBasedDopes(DopeTable& table) { ResetMatching(table, kDopeResolved); }

void FreeDopeTable(DopeTable& table) {
  ResetDopeTable(table);
  if (table.slots != nullptr) DEALLOCATE_MEMORY(table.slots);
  table = DopeTable{};
}

void SelectDopeTable(unsigned n, DopeTable* table) { SelectedTable(n) = table; }

Dope* GetItemDopeSlow(unsigned table, uint32_t item) {
  Rsa& rsa = TheRsa();
  if (item == 0) {
    rsa.CurrentDope = const_cast<Dope*>(&kEmptyDope);
    return rsa.CurrentDope;
  }
  DopeTable* t = SelectedTable(table);
  if (t == nullptr || item >= t->count) Malformed();
  Dope* d = t->slots[item];
  if (d == nullptr) {
    d = BuildDope(*t, item);
  } else if (d->flags & kDopeRefreshFlags) {
    RefreshDope(*d);
  }
  rsa.CurrentDope = d;
  return d;
}

Dope* SelectOperandDope(const uint8_t* p) {
  const uint32_t item = Be16(p);
  Rsa& rsa = TheRsa();
  if (item == 0) {
    rsa.CurrentDope = const_cast<Dope*>(&kEmptyDope);
    return nullptr;
  }
  DopeTable* t = SelectedTable(0);
  if (t == nullptr || item >= t->count) Malformed();
  Dope* d = t->slots[item];
  if (d == nullptr) d = BuildDope(*t, item);
  rsa.CurrentDope = d;
  return d;
}

void RefreshDope(Dope& d) {
  Rsa& rsa = TheRsa();
  const unsigned low = d.flags & 0x7;
  if (low == 4 || low == 5) Malformed();
  if (d.flags & kDopeVariableLength) {
    const uint32_t count = rsa.DependingCount;
    if (count < d.secondAccumulator.count || count > d.firstAccumulator.count) {
      RaiseDataReferenceError(102);
    }
    const uint64_t length = uint64_t{DopeEntrySize(d)} * count + d.picture.fixedLength;
    if (length > UINT32_MAX) RaiseDataReferenceError(102);
    d.length = static_cast<uint32_t>(length);
    if (!(d.flags & (kDopeOffsetAddress | kDopeMaximumOffset))) {
      CheckRange(d);
      return;
    }
  }
  // The register holds a signed displacement: a negative one (a subscript of 0 or less) is not
  // above the maximum but outside the storage, which the address check below reports.
  if ((d.flags & kDopeMaximumOffset) && static_cast<int32_t>(rsa.OffsetRegister) >= 0 &&
      rsa.OffsetRegister > d.maximumOffset) {
    RaiseDataReferenceError(109);
  }
  if (d.base != nullptr) {
    const int32_t offset = static_cast<int32_t>(rsa.OffsetRegister);
    if (offset < 0 || d.base > d.limit || static_cast<uint64_t>(offset) > static_cast<uint64_t>(d.limit - d.base)) {
      RaiseDataReferenceError(104);
    }
    d.address = d.base + offset;
    if (!RangeWithin(d.address, d.length, d.limit)) RaiseDataReferenceError(104);
  }
  rsa.SavedOffset = rsa.OffsetRegister;
  rsa.OffsetRegister = 0;
}

Dope* ReadItemReference(uint32_t at, uint32_t* length) {
  const uint16_t first = OperandU16(at);
  if ((first & 0xC000) == 0xC000) Malformed();
  if ((first & 0xC000) == 0x8000) {
    const uint32_t word = OperandU32(at);
    const unsigned table = (word >> 28) & 0x3;
    if (table > 1) Malformed();
    *length = 4;
    return GetItemDope(table, word & 0xFFFFFF);
  }
  *length = 2;
  return GetItemDope(first >> 14, first & 0x3FFF);
}

Dope* FetchItemReference() {
  uint32_t length = 0;
  Dope* d = ReadItemReference(1, &length);
  Advance(1 + length);
  return d;
}

void ResolveParameterAddress(uint32_t item, Dope& d, unsigned flags) {
  const ItemContext& ctx = TheItemContext();
  const ArgumentList* args = TheRsa().Arguments;
  uint32_t passed = ctx.usingCount;
  const uint32_t given = args != nullptr ? args->count : 0;
  if (passed > given) passed = given;
  const ItemAddressRow* row =
      ctx.addressRows != nullptr && item < ctx.addressRowCount ? &ctx.addressRows[item] : nullptr;
  if (item < passed) {
    const CobolDescriptor& a = args->arguments[item];
    const bool overridden = row != nullptr && (row->flags & kRowOverridesArgument);
    if (!overridden && a.address != nullptr) {
      d.address = static_cast<uint8_t*>(a.address);
      d.limit = d.address + a.length;
      return;
    }
  }
  d.flags |= kDopeFromAddressTable;
  if (row == nullptr || row->base == nullptr) {
    d.address = nullptr;
    d.limit = nullptr;
    return;
  }
  if (!(flags & 0x1) && row->offset < 0) {
    d.address = row->base;
    d.limit = nullptr;
    return;
  }
  d.address = row->base + row->offset;
  d.limit = row->base + row->length;
}

void DescriptorFromDope(CobolDescriptor& c, const Dope& dope) {
  c = CobolDescriptor{dope.address, dope.length, static_cast<uint16_t>(dope.workCode), 0, 0, nullptr};
  const unsigned code = static_cast<unsigned>(dope.workCode);
  const uint8_t flags = code < kWorkCodeCount ? kWorkCodeTable[code].flags : 0;
  if (flags & kWorkCodeHasDigits) {
    c.digits = static_cast<uint8_t>(dope.digits);
    c.scale = static_cast<int8_t>(dope.scale);
  }
  if (flags & kWorkCodeHasPicture) c.picture = dope.picture.picture;
}

bool DopeFromDescriptor(Dope& dope, const CobolDescriptor& d) {
  const unsigned code = d.type;
  const bool invalid = code > static_cast<unsigned>(WorkCode::kOmitted) || (code >= 13 && code <= 15) || code == 24 ||
                       (code >= 28 && code <= 31);
  if (invalid) return false;
  dope = Dope{};
  dope.address = static_cast<uint8_t*>(d.address);
  dope.limit = dope.address != nullptr ? dope.address + d.length : nullptr;
  dope.length = d.length;
  dope.workCode = static_cast<WorkCode>(code);
  dope.dataType = DataTypeOf(dope.workCode);
  dope.digits = d.digits;
  dope.scale = d.scale;
  dope.picture.picture = static_cast<const uint8_t*>(d.picture);
  return true;
}

}  // namespace zep::engine
