#pragma once
// Reads a Windows bitmap file (BMP) into 32-bit pixels: 1, 4, 8, 16, 24 and 32 bits per pixel,
// uncompressed or with bit-field masks, rows bottom-up or top-down. Every offset, size and
// count in the file is checked against the file's length before use.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/print/page_canvas.h"

namespace zep::engine {

// False with a reason when the bytes are not a bitmap this reader takes.
bool DecodeBmp(const std::vector<uint8_t>& file, RgbImage* image, std::string* reason);
bool ReadBmpFile(const std::string& path, RgbImage* image, std::string* reason);

}  // namespace zep::engine
