#pragma once
// Terminal requests of a thin-client session: every LVIO request travels to the client as
// "KVG$WindowManager" with the request block in the client's byte order, the quick-check
// table goes ahead of the run's first field or message line, and the client's answer comes
// back into the caller's block and data, bounded by what was sent.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/terminal/lvio.h"

namespace zep::engine {

inline constexpr uint32_t kThinClientCallFailed = 265008;
inline constexpr size_t kWindowManagerHeader = 153;  // with the block, before the data

// True when the thin-client server is bound with interface version 2 or later.
bool ThinClientActive();
// One request to the client; returns its status.
uint32_t TcLvio(uint32_t code, void* data, LvioReg* reg, uint32_t* result);
// Forgets that the quick-check table was sent (a new run).
void ResetThinClientTerminal();

// The "KVG$WindowManager" record of a request, and the block read back from an answer.
std::vector<uint8_t> EncodeWindowManager(uint32_t code, uint32_t result, const LvioReg& reg, const void* data,
                                         uint32_t dataLength);
void DecodeWindowManagerBlock(const uint8_t* record, LvioReg& reg);

}  // namespace zep::engine
