#pragma once
// Nonnumeric comparison opcodes and the program's collating sequence. Results go to the
// CompareResult: 1 the first operand is less, 2 greater, 4 equal.
#include <cstdint>

#include "engine/interp/opcode_install.h"

namespace zep::engine {

// The collating sequence of the program being activated, from its header word: mode 4 the
// built-in weight table, mode 6 a 256-byte table at `tableOffset` of the resident literal area
// (no table when it does not lie inside), any other mode native byte order.
void SetCollatingSequence(uint16_t mode, uint16_t tableOffset);
// The active weight table, null for native byte order.
const uint8_t* CollatingTable();
void SetCollatingTable(const uint8_t* weights);

void InstallCompareOpcodes(OpcodeTables& tables);

}  // namespace zep::engine
