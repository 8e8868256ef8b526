#pragma once
// The operand registers that hold operands between opcodes, and their loads from items,
// DataArea ranges and literals.
#include <cstdint>

#include "engine/core/dope.h"

namespace zep::engine {

struct OperandRegister {
  uint8_t* address = nullptr;
  uint32_t length = 0;
  uint32_t position = 0;  // inside the operand (STRING, UNSTRING, INSPECT, counted loops)
  DataType dataType = DataType::kNonNumeric;
  WorkCode workCode = WorkCode::kANS;
  int16_t digits = 0;
  int16_t scale = 0;
  uint16_t flags = 0;                // 0x01: derived from its item (reference-modified or trimmed)
  const uint8_t* picture = nullptr;  // edit picture of an edited item
};

struct OperandRegisters {
  OperandRegister receiving;
  OperandRegister sending;
  OperandRegister value;
  OperandRegister source;          // the STRING sending item, the UNSTRING source
  OperandRegister savedReceiving;  // R kept while R is reused (INSPECT CONVERTING)
};

// Constant-initialised, so that every handler reaches the registers without a call.
inline constinit OperandRegisters theOperandRegisters{};
inline OperandRegister& ReceivingOperand() { return theOperandRegisters.receiving; }
inline OperandRegister& SendingOperand() { return theOperandRegisters.sending; }
inline OperandRegister& ValueOperand() { return theOperandRegisters.value; }
inline OperandRegister& SourceOperand() { return theOperandRegisters.source; }
inline OperandRegister& SavedReceivingOperand() { return theOperandRegisters.savedReceiving; }

// A copy of another register for SourceOperand and SavedReceivingOperand: everything but the
// flags.
inline void CopyOperandWithoutFlags(OperandRegister& to, const OperandRegister& from) {
  const uint16_t flags = to.flags;
  to = from;
  to.flags = flags;
}

// Copy the CurrentDope into a register (position 0, flags 0).
void LoadReceivingOperand();
void LoadSendingOperand();
void LoadOperandFromDope(OperandRegister& r, const Dope& dope);

}  // namespace zep::engine
