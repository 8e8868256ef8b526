#pragma once
// The pattern-match condition opcodes (214-216) and their compile-only form for START.
#include <cstdint>

#include "engine/interp/opcode_install.h"

namespace zep::engine {

// ModifierRegister bits the pattern-match opcodes read.
inline constexpr uint16_t kPatternCaseless = 0x01;
inline constexpr uint16_t kPatternFromPointer = 0x02;   // the item is a pointer to a compiled pattern
inline constexpr uint16_t kPatternText = 0x04;          // the item holds pattern text
inline constexpr uint16_t kPatternNoItem = 0x08;        // no item operand; text in the ReceivingOperand
inline constexpr uint16_t kPatternSkipLeading = 0x10;   // leading spaces of the subject are skipped
inline constexpr uint16_t kPatternSkipTrailing = 0x20;  // trailing spaces of the subject are ignored
inline constexpr uint16_t kPatternCompileOnly = 0x40;   // compile for the following START

void InstallPatternOpcodes(OpcodeTables& tables);

}  // namespace zep::engine
