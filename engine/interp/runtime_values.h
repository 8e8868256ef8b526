#pragma once
// Targets of opcodes 94-96 and values of opcode 118 that belong to the operand registers, the
// terminal request block and the SEARCH ALL registers (the file ones are the file opcodes').
#include <cstdint>

namespace zep::engine {

// Applies v (ok: the item's value converted) to the target of the sub-code; false when the
// sub-code is not one of them.
bool ApplyRegisterTarget(unsigned subCode, uint32_t v, bool ok);
// The value of a sub-code of opcode 118; false when the sub-code is not one of them.
bool LoadRegisterValue(unsigned subCode, int32_t* value);

inline constexpr uint32_t kInternalBadValueTarget = 30;
inline constexpr uint32_t kInternalBadRuntimeValue = 18;

}  // namespace zep::engine
