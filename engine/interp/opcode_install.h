#pragma once
// Each opcode family puts its handlers into the two opcode tables and the extended table
// when the tables are first built; rows no family claims keep the invalid-opcode handlers.
#include "engine/interp/interpreter.h"
#include "engine/interp/opcode_numbers.h"

namespace zep::engine {

struct OpcodeTables {
  OpcodeTable& normal;
  OpcodeTable& debugging;
  ExtendedOpcodeTable& extended;

  // Puts a handler into both tables.
  void Both(unsigned opcode, OpcodeHandler handler) {
    normal.entries[opcode] = handler;
    debugging.entries[opcode] = handler;
  }
};

void InstallControlFlowOpcodes(OpcodeTables& tables);
void InstallCallOpcodes(OpcodeTables& tables);
void InstallOperandOpcodes(OpcodeTables& tables);
void InstallDisplayOpcodes(OpcodeTables& tables);
void InstallScreenOpcodes(OpcodeTables& tables);
void InstallFileOpcodes(OpcodeTables& tables);
void InstallTableOpcodes(OpcodeTables& tables);
void InstallStringOpcodes(OpcodeTables& tables);
void InstallExtendedOpcodes(OpcodeTables& tables);
void InstallSortOpcodes(OpcodeTables& tables);

}  // namespace zep::engine
