// The instruction set as the assembler emits it and the disassembler reads it: every opcode,
// every extended opcode (0xA4 followed by 2n) and every wide statement form (0x79 followed by a
// sub-code), each with its mnemonic and operand schema.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/interp/opcode_numbers.h"

namespace kvasm {

enum class Opd : uint8_t {
  U8,
  U16,
  U32,
  I8,
  Char,  // u8 character
  Len8,  // u8 length; the assembler defaults it to the length of the instruction's literal or item
  Ref0,
  Ref1,
  Ref,  // short table-0, short table-1, ItemReference (2 or 4 bytes)
  OptRef0,
  OptRef1,
  OptRef,    // the same, absent when the ModifierRegister has bit 0x08
  DataOff,   // u16 DataArea offset
  ResLit,    // u16 resident literal offset
  SegLit,    // u16 literal offset in the current segment
  IndexOff,  // u16 IndexArea offset
  Goto8,
  Goto16,  // procedure number of a target entry
  Perform8,
  Perform16,  // procedure number of a PERFORM (indirect) entry
  Alter8,
  Alter16,  // procedure number of an ALTER entry (paragraph, new target)
  GoAlt8,
  GoAlt16,  // procedure number of an alterable GO TO entry (paragraph, default)
  Slot8,
  Slot16,  // PERFORM slot of a range end
  Disp8,
  Disp16,  // signed displacement to a label, from the end of the operand
  File8,
  File16,       // file table row
  FlagWord,     // 1 to 4 bytes, each byte's top bit announcing the next
  RoundSel,     // i8: exponent << 2 | register
  CallList,     // u16 count, then count ItemReferences (65535: the arguments built so far)
  SetValSub,    // u8 sub-code of opcodes 94-96
  DependTable,  // u16 count and count u16 target procedure numbers, only after sub-code 0
  XSub,         // u8 sub-code of opcodes 177 and 178
  XSubOpd,      // operand whose size the sub-code decides
};

struct OpcodeInfo {
  uint8_t code;
  int second;            // fixed second byte (extended 2n, wide sub-code), or -1
  std::string mnemonic;  // "BASE" or "BASE.VARIANT"
  std::vector<Opd> operands;
  const char* summary;
};

const std::vector<OpcodeInfo>& OpcodeTable();

// Lookup for the disassembler: code and (for 0x79 and 0xA4) the following byte.
const OpcodeInfo* FindOpcode(uint8_t code, int second);

// All rows whose mnemonic base (the part before '.') equals base, case-insensitively, and the
// row with exactly the given full mnemonic.
std::vector<const OpcodeInfo*> FindFamily(const std::string& base);
const OpcodeInfo* FindMnemonic(const std::string& mnemonic);

std::string MnemonicBase(const std::string& mnemonic);
std::string MnemonicVariant(const std::string& mnemonic);

constexpr uint8_t kExtendedPrefix = zep::engine::Opcode::kExtended;
constexpr uint8_t kWidePrefix = zep::engine::Opcode::kWide;

// Size of the operand of a 177/178 sub-code.
unsigned XSubOperandSize(unsigned sub);

}  // namespace kvasm
