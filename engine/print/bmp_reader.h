#pragma once
// The printer reads bitmap files with the platform's bounded reader, which the window layer
// shares: 1, 4, 8, 16, 24 and 32 bits per pixel, uncompressed or with bit-field masks, rows
// bottom-up or top-down, every offset, size and count checked against the file's length.
#include "engine/print/page_canvas.h"
#include "platform/image_files.h"

namespace zep::engine {

using platform::DecodeBmp;
using platform::ReadBmpFile;

}  // namespace zep::engine
