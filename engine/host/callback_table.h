#pragma once
// The engine's runtime call-back table (rt_callback_table.h): one static table handed to
// every add-on and native library and to hosts. Slots whose services this engine does not
// have yet hold a stub that reports the service as not available and answers 80.
#include <cstdint>

#include "engine/host/guife_forwarders.h"  // the slots' own functions, GuifeDllMessageBox among them
#include "include/zep/rt_callback_table.h"

namespace zep::engine {

RtCallBackTable& TheCallBackTable();

// The name of a slot (1 to 80), for reports; "" outside the range.
const char* CallBackSlotName(unsigned slot);
// True when the slot holds the not-available stub.
bool CallBackSlotIsStub(unsigned slot);

// What _rtcom_WinMain restores when it returns: the message-box slot gets the engine's own
// function back and the font-information slot is cleared.
void RestoreCallBackTableGuiSlots();

// The answer of a service that is not available, and of the ISAPI slots without host
// call-backs.
inline constexpr int32_t kServiceNotAvailable = 80;
// The answer of the in-memory ISAPI slots to a reserved argument that is not null.
inline constexpr int32_t kIsapiReservedArgument = 24;

}  // namespace zep::engine
