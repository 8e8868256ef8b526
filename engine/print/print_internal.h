#pragma once
// What the printer device's own modules share.
#include <cstdint>

#include "engine/print/print_records.h"

namespace zep::engine {

uint8_t WriteDCLocal(uint32_t handle, uint8_t* text, uint16_t* length, uint8_t positioned);
// Fills the capability block from the page size of the DEVMODE.
void FillCapabilities(PrinterDevice* device);

}  // namespace zep::engine
