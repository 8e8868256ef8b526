#pragma once
// Arithmetic opcodes: ADD (with its fused in-place form), SUBTRACT, MULTIPLY, DIVIDE,
// exponentiation and ROUNDED over the accumulator registers, the add-immediate opcodes and
// the NUMERIC class condition.
#include "engine/interp/opcode_install.h"

namespace zep::engine {

struct Dope;

void InstallArithmeticOpcodes(OpcodeTables& tables);

// The operation of the ADD family (opcodes 2-4): the item added to its first accumulator, or
// the accumulator added into the item in place when a STORE follows.
void AddItemOperation(Dope& item);

// Opcode 5 (add-immediate, short table-0 reference) alone, without the loop run.
void AddImmediateShort0();

}  // namespace zep::engine
