#pragma once
// Nonnumeric MOVE opcodes: byte copies between the DataArea and the literal areas, padded,
// justified and repeated moves, fills, alphanumeric edited moves, and the modifier register.
// The inline-operand access they share with the comparisons checks every range.
#include <cstdint>

#include "engine/interp/opcode_install.h"

namespace zep::engine {

// n bytes of the DataArea at offset; a range outside it is data reference error 104.
uint8_t* DataAreaBytes(uint64_t offset, uint64_t n);
// The same at offset + OffsetRegister; the OffsetRegister is saved and cleared first.
uint8_t* DataAreaBytesAtOffsetRegister(uint32_t offset, uint64_t n);
// n bytes of the resident or the current segment's literal area (error 104 outside it).
const uint8_t* LiteralBytes(bool segment, uint32_t offset, uint64_t n);

struct OperandRegister;
// A register's bytes; a register without an address but with a length is error 104.
uint8_t* RegisterBytes(const OperandRegister& r);

// The operation of opcode 56 without touching the InstructionPointer: the SendingOperand
// into the ReceivingOperand under the CurrentDope's alphanumeric edit picture.
void MoveAlphanumericEdited();

void InstallMoveOpcodes(OpcodeTables& tables);

}  // namespace zep::engine
