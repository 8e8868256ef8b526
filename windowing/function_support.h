#pragma once
// What the entry functions of the window, message, focus and property areas share: the entry
// signature, the raw bytes of an argument, big-endian 16-bit fields, and the program's text
// going to and coming from the window layer.
#include <cstdint>
#include <string>
#include <string_view>

#include "windowing/big_endian.h"
#include "windowing/entry_registry.h"
#include "windowing/runtime_app.h"
#include "windowing/structures.h"

namespace zep::kaz {

#define ZEP_KAZ_ENTRY(fn) \
  int32_t fn(const char* name, uint16_t argc, Descriptor* args, int32_t initial, uint32_t, const RtCallBackTable*)

// The bytes of an argument as the program holds them.
inline std::string_view Bytes(const Descriptor& d) {
  return d.address != nullptr ? std::string_view(static_cast<const char*>(d.address), d.length) : std::string_view();
}
inline uint8_t* Data(Descriptor& d) { return static_cast<uint8_t*>(d.address); }


// A text argument (option bit 0x100) in the window layer's encoding, and a layer text stored
// into an argument, bounded by the item.
std::string LayerText(Descriptor* args, int index, bool convert);
void StoreLayerText(std::string_view layerText, Descriptor* args, int index, bool convert);

// The class name of a window compared without case.
bool ClassNameIs(HWND window, std::string_view name);

// The runtime's window functions that other areas use.
// The entry of SendMessage and PostMessage (KF06D, KF0B3), also called nested.
ZEP_KAZ_ENTRY(SendMessageEntry);
// Destroys a form with its controls and owned windows (1), or a plain window the program
// created (the layer's answer); with keepPlainWindow a plain window stays and the answer is 1.
int32_t DestroyWindowOrForm(HWND window, bool keepPlainWindow);
// The window type table: the code of a class or derived name (0: none) and its text.
int32_t WindowTypeCode(std::string_view name);
const char* WindowTypeText(int32_t code);

}  // namespace zep::kaz
