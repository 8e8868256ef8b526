#pragma once
// Operand descriptors at run time: item tables built lazily from the compiled descriptor
// chains into a rotating pool of 255 Dopes, the operand references of the instruction stream,
// and the re-validation of cached Dopes whose address or length depends on registers.
//
// No Dope pointer may be held across a later descriptor build: the pool reuses its slots in
// rotation, and a reused slot describes another item.
#include <cstddef>
#include <cstdint>

#include "engine/core/dope.h"
#include "engine/core/rsa.h"
#include "engine/interp/interpreter.h"
#include "engine/numeric/accumulator.h"
#include "engine/numeric/convert.h"

namespace zep::engine {

struct ArgumentList;
struct ExternalConnector;

// One item table of a program: a Dope pointer per 2 bytes of its descriptor area (the item
// number is the descriptor's offset in 16-bit units), 0 = not built yet.
struct DopeTable {
  Dope** slots = nullptr;
  uint32_t count = 0;
  const uint8_t* descriptors = nullptr;  // the descriptor area
  const uint8_t* descriptorsEnd = nullptr;
};

// SET ADDRESS OF rows, one per parameter or based item; row -1 is the RETURNING item.
struct ItemAddressRow {
  uint8_t* base = nullptr;
  int32_t offset = 0;
  uint32_t length = 0;
  uint32_t flags = 0;  // bit 1: the caller's argument address is not to be used
};
inline constexpr uint32_t kRowOverridesArgument = 0x2;

// What descriptor builds need of the executing program besides the area bases of the Rsa.
struct ItemContext {
  DopeTable* tables[2] = {nullptr, nullptr};
  uint32_t usingCount = 0;                // program header bytes 166-167
  ItemAddressRow* addressRows = nullptr;  // row 0 is the first parameter; row -1 exists
  uint32_t addressRowCount = 0;
  ExternalConnector** externals = nullptr;  // the program's EXTERNAL items, item 1 first
  uint32_t externalCount = 0;
};

// Constant-initialised, so that the inline item lookup reaches it without a call or a guard.
inline constinit ItemContext theItemContext{};
inline ItemContext& TheItemContext() { return theItemContext; }

// The interpreter's accumulator registers A0-A9 and the pointer register.
AccumulatorRegisters& TheAccumulators();
PointerValue& ThePointerRegister();
// The 2-byte binary status register of the run unit (escape element 31/6), big-endian.
uint8_t* ReturnStatusRegister();
void SetReturnStatus(uint16_t value);
uint16_t ReturnStatus();

inline constexpr uint32_t kDopePoolSize = 255;
extern const Dope kEmptyDope;

// Item tables: allocation through the memory cells (false when memory is short), forgetting
// built Dopes, and selecting a table of the executing program.
bool AllocateDopeTable(DopeTable& table, const uint8_t* descriptors, uint32_t areaSize);
void ResetDopeTable(DopeTable& table);
void FreeDopeTable(DopeTable& table);
void ResetLinkageDopes(DopeTable& table);
void ResetBasedDopes(DopeTable& table);
void SelectDopeTable(unsigned n, DopeTable* table);
// Forgets the pool (every slot free); the first table of a run does this too.
void ClearDopePool();
void ClearDopePoolOnce();

// Dopes whose address or length depend on registers, re-validated at every use.
inline constexpr uint16_t kDopeRefreshFlags = kDopeVariableLength | kDopeOffsetAddress | kDopeMaximumOffset;

// Every case of GetItemDope: item 0, a table or item number out of range, a Dope to build or
// to refresh.
Dope* GetItemDopeSlow(unsigned table, uint32_t item);

// The Dope of item `item` of table `table` (0 or 1), built on first use, refreshed when its
// flags ask for it, made the CurrentDope. Item 0 is the EmptyDope. The common case, a built
// Dope of fixed address and length, is inline; all the rest goes to GetItemDopeSlow.
inline Dope* GetItemDope(unsigned table, uint32_t item) {
  const DopeTable* t = theItemContext.tables[table & 1];
  if (item != 0 && t != nullptr && item < t->count) [[likely]] {
    Dope* d = t->slots[item];
    if (d != nullptr && !(d->flags & kDopeRefreshFlags)) [[likely]] {
      TheRsa().CurrentDope = d;
      return d;
    }
  }
  return GetItemDopeSlow(table, item);
}
// Reads a big-endian item number of table 0 at p (compiled tables); 0 selects the EmptyDope
// and answers null. Not refreshed.
Dope* SelectOperandDope(const uint8_t* p);
void RefreshDope(Dope& dope);

// Operand references of the instruction stream at the InstructionPointer: reads one (short
// table 0, short table 1, or ItemReference of 2 or 4 bytes), advances the pointer past it and
// answers the item's Dope (also made the CurrentDope).
inline Dope* FetchShortReference(unsigned table) {
  const uint32_t item = OperandU8(1);
  Advance(2);
  return GetItemDope(table, item);
}
Dope* FetchItemReference();
// Reads the ItemReference at InstructionPointer + at without moving the pointer; *length
// receives its size (2 or 4).
Dope* ReadItemReference(uint32_t at, uint32_t* length);

// Address and limit of a USING parameter or based item (flags as escape element 31/7).
void ResolveParameterAddress(uint32_t item, Dope& dope, unsigned flags);

// Fills descriptor d from a Dope (digits, scale and picture only where the WorkCode asks).
void DescriptorFromDope(CobolDescriptor& d, const Dope& dope);
// Fills an operand from a descriptor a non-COBOL routine received: address, limit, length,
// the DataType of its WorkCode, digits, scale and picture. False (the Dope untouched) for a
// WorkCode that no argument can have (above 32, the accumulator images, prefixes).
bool DopeFromDescriptor(Dope& dope, const CobolDescriptor& d);

}  // namespace zep::engine
