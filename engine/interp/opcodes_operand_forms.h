#pragma once
// Opcode families that name one data item in three reference forms (short table 0, short
// table 1, ItemReference), the accumulator access they share, and the installers of the
// accumulator, sign, pointer and digit-string opcodes.
#include <cstdint>

#include "engine/interp/descriptors.h"
#include "engine/interp/interpreter.h"
#include "engine/interp/opcode_install.h"
#include "engine/numeric/accumulator.h"

namespace zep::engine {

// Raises a numeric core fault as the internal error of the same number; kNone returns.
void RaiseOnNumericFault(NumericFault fault);

// The accumulator registers an item's Dope names; a Dope without them (not numeric, or the
// empty item) is a malformed descriptor (internal error 8).
NumericAccumulator& FirstAccumulator(const Dope& item);
NumericAccumulator& SecondAccumulator(const Dope& item);

// The item's value into its second accumulator, through its DataType's load converter.
void LoadIntoSecond(const Dope& item);

// Reads an item reference of the form at the InstructionPointer, advances past it and answers
// the item's Dope (also the CurrentDope).
enum class ReferenceForm { kShortTable0, kShortTable1, kItemReference };

template <ReferenceForm Form>
Dope& FetchItem() {
  if constexpr (Form == ReferenceForm::kShortTable0) return *FetchShortReference(0);
  if constexpr (Form == ReferenceForm::kShortTable1) return *FetchShortReference(1);
  return *FetchItemReference();
}

// A family member: fetches the item in its form and runs the operation on it.
template <void (*Operation)(Dope&), ReferenceForm Form>
void ItemOpcode() {
  Operation(FetchItem<Form>());
}

// Installs the three members of a family at opcodes first, first + 1, first + 2.
template <void (*Operation)(Dope&)>
void InstallItemFamily(OpcodeTables& tables, unsigned first) {
  tables.Both(first, ItemOpcode<Operation, ReferenceForm::kShortTable0>);
  tables.Both(first + 1, ItemOpcode<Operation, ReferenceForm::kShortTable1>);
  tables.Both(first + 2, ItemOpcode<Operation, ReferenceForm::kItemReference>);
}

// Opcode 91 by itself: the load, and the ADD or comparison after it when there is one.
void LoadShort0();
// The instruction at the InstructionPointer, when it is an ADD or a comparison of a short
// table-0 reference, as its handler runs it.
void RunAddOrCompareShort0();

// SET ADDRESS OF the item TO the PointerRegister (also used by the debugger).
void SetItemAddress(const Dope& item);

// Capacity of the digit buffer of opcode 146: every length a Dope's digits and scale give.
inline constexpr uint32_t kDigitStringCapacity = 512;

void InstallOperandFormOpcodes(OpcodeTables& tables);

// The accumulator, move, compare and arithmetic families together, for the table builder.
void InstallDataOpcodeFamilies(OpcodeTables& tables);

}  // namespace zep::engine
