#pragma once
// File access protocol messages and their codec: the public include/zep/fap_message.h, and
// here the engine's trace of the current message.
#include <cstdint>

#include "include/zep/fap_message.h"

namespace zep::engine {

struct IoTraceSet;
inline constexpr uint32_t kFapTraceBytes = 0x200;   // trace mask bit: the content in hex
inline constexpr uint32_t kFapTraceFields = 0x400;  // trace mask bit: the decoded fields
// Writes the current message to the trace set under the mask's bits 0x200 and 0x400. The
// key of reference is shown from the record area when one is given (recordAreaLength bytes;
// segments outside it are not shown).
void TraceFapMessage(IoTraceSet* set, uint32_t mask, const uint8_t* recordArea, uint32_t recordAreaLength);

}  // namespace zep::engine
