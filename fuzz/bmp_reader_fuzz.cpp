// A bitmap file given to the printer: decoded within its length into an image whose pixels
// fill exactly its width times its height.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/print/bmp_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> file(data, data + size);
  zep::engine::RgbImage image;
  std::string reason;
  if (!zep::engine::DecodeBmp(file, &image, &reason)) {
    if (reason.empty()) std::abort();  // a refusal says why
    return 0;
  }
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height))
    std::abort();
  return 0;
}
