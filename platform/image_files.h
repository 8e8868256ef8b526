#pragma once
// Readers of the platform's picture files, bounded by the file they read: bitmaps (BMP) and
// icons and cursors (ICO, CUR). Every offset, size and count in a file is checked against the
// file's length before use; depths are 1, 4, 8, 16, 24 and 32 bits per pixel.
#include <cstdint>
#include <string>
#include <vector>

namespace zep::platform {

// An image of 32-bit pixels (0x00RRGGBB), rows top first; alpha, when the file has it (an
// icon's mask or its 32-bit pixels), one byte a pixel (0 transparent, 255 opaque).
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  std::vector<uint8_t> alpha;
  double xPixelsPerMetre = 0;
  double yPixelsPerMetre = 0;
};

// A bitmap file: uncompressed or with bit-field masks, rows bottom-up or top-down. False with
// a reason when the bytes are not a bitmap this reader takes.
bool DecodeBmp(const std::vector<uint8_t>& file, RgbImage* image, std::string* reason);
bool ReadBmpFile(const std::string& path, RgbImage* image, std::string* reason);

// An icon or cursor file: the image of the entry whose size is nearest to wantSize pixels
// (0: the largest), of the deepest colour among those; its AND mask becomes the alpha.
// Entries stored as PNG are not read.
bool DecodeIco(const std::vector<uint8_t>& file, int wantSize, RgbImage* image, std::string* reason);
bool ReadIcoFile(const std::string& path, int wantSize, RgbImage* image, std::string* reason);

// A whole file of at most maxBytes bytes; false with a reason when it cannot be read or is
// larger.
bool ReadWholeFile(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>* bytes, std::string* reason);

}  // namespace zep::platform
