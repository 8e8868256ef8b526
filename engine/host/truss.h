#pragma once
// Timing marks for start-up analysis, switched on by KV_TRUSS_TIMING.
#include <cstdint>

namespace zep::engine {

uint32_t TrussClock();
// Writes one mark; once the first call found KV_TRUSS_TIMING unset, a mark costs one test.
void TrussTiming(const char* text);

}  // namespace zep::engine
