#pragma once
// The engine's wrappers of the host's Dapo sink (include/zep/dapo_sink.h); they answer failure
// when no sink is set.
#include <cstdint>

#include "include/zep/dapo_sink.h"

namespace zep::engine {

// True when the sink answers S_OK.
bool DapoComConnect(const char* topic);
bool DapoComDisconnect();
bool DapoComTestConnected();
// Bytes written, or -1. A null command goes as an empty text.
int32_t DapoComWrite(const char* command, const void* data, uint32_t length, bool more);
// The full length of what the sink returned (at most maximum bytes of it are copied), or -1.
int32_t DapoComRead(void* buffer, uint32_t maximum);

}  // namespace zep::engine
