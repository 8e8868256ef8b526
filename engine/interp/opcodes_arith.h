#pragma once
// Arithmetic opcodes: ADD (with its fused in-place form), SUBTRACT, MULTIPLY, DIVIDE,
// exponentiation and ROUNDED over the accumulator registers, the add-immediate opcodes and
// the NUMERIC class condition.
#include "engine/interp/opcode_install.h"

namespace zep::engine {

void InstallArithmeticOpcodes(OpcodeTables& tables);

}  // namespace zep::engine
