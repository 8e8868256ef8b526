// The bitmap reader. Pixel arrays larger than 16384 pixels a side or 64 million pixels are
// refused, so a damaged header cannot make the reader allocate without bound.
#include "engine/print/bmp_reader.h"

#include <cstdio>
#include <cstring>

namespace zep::engine {

namespace {

constexpr int kMaxSide = 16384;
constexpr uint64_t kMaxPixels = 64u * 1024 * 1024;

// Reads little-endian without a bounds check; callers make sure that at + 3 lies inside the
// buffer. The top byte is widened first so that its shift does not reach the sign bit of an int.
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}
uint16_t Get16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

// The value of a masked channel scaled to 8 bits.
uint32_t Channel(uint32_t pixel, uint32_t mask) {
  // Without this return an empty mask would never end the search for its lowest set bit.
  if (mask == 0) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  uint32_t max = mask >> shift;
  // Adding half of max rounds to nearest: 16 in a 5-bit field gives (4080 + 15) / 31 = 132, and 31
  // gives 255. The product is 64-bit because a wide mask could overflow 32 bits.
  return static_cast<uint32_t>((uint64_t{(pixel & mask) >> shift} * 255 + max / 2) / max);
}

}  // namespace

// Checks header, palette and pixel extent in turn before any pixel is read, then writes pixels as
// 0xRRGGBB, top row first. The resolution fields are set before the later checks, so a false
// return can leave image partly changed.
bool DecodeBmp(const std::vector<uint8_t>& b, RgbImage* image, std::string* reason) {
  auto fail = [reason](const char* text) {
    *reason = text;
    return false;
  };
  // 26 bytes are the 14-byte file header plus the smallest info header, which also keeps the
  // subtraction in the header size check from wrapping.
  if (b.size() < 26 || b[0] != 'B' || b[1] != 'M') return fail("not a bitmap file");
  const uint32_t dataOffset = Get32(b, 10);
  const uint32_t headerSize = Get32(b, 14);
  if (headerSize < 12 || headerSize > b.size() - 14) return fail("bitmap header truncated");
  int64_t width = 0, height = 0;
  uint16_t bits = 0;
  uint32_t compression = 0, colorsUsed = 0;
  uint32_t masks[3] = {0, 0, 0};
  size_t paletteEntry = 4;
  // The 12-byte header has 16-bit dimensions and three-byte palette entries.
  if (headerSize == 12) {
    width = Get16(b, 18);
    height = static_cast<int16_t>(Get16(b, 20));
    bits = Get16(b, 24);
    paletteEntry = 3;
  } else {
    if (headerSize < 40) return fail("bitmap header truncated");
    width = static_cast<int32_t>(Get32(b, 18));
    height = static_cast<int32_t>(Get32(b, 22));
    bits = Get16(b, 28);
    compression = Get32(b, 30);
    image->xPixelsPerMetre = static_cast<int32_t>(Get32(b, 38));
    image->yPixelsPerMetre = static_cast<int32_t>(Get32(b, 42));
    colorsUsed = Get32(b, 46);
    if (compression == 3) {
      // The masks lie at 54 both inside a header of 52 bytes or more and right behind a 40-byte
      // one.
      size_t at = headerSize >= 52 ? 54 : 14 + headerSize;
      if (at + 12 > b.size()) return fail("bitmap masks truncated");
      for (int i = 0; i < 3; ++i) masks[i] = Get32(b, at + 4 * i);
    }
  }
  // A negative height marks rows stored from the top down. The 64-bit type lets even the lowest
  // 32-bit value be negated.
  const bool topDown = height < 0;
  if (topDown) height = -height;
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
      static_cast<uint64_t>(width * height) > kMaxPixels)
    return fail("bitmap size not supported");
  if (compression != 0 && compression != 3) return fail("compressed bitmaps are not supported");
  if (compression == 3 && bits != 16 && bits != 32) return fail("bitmap masks need 16 or 32 bits per pixel");
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    return fail("bitmap depth not supported");
  if (compression == 0 && bits == 16) masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  if (compression == 0 && bits == 32) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  std::vector<uint32_t> palette;
  if (bits <= 8) {
    // Zero colours used means a full palette, 16 entries at 4 bits.
    uint32_t count = colorsUsed ? colorsUsed : (1u << bits);
    if (count > (1u << bits)) return fail("bitmap palette too large");
    size_t at = 14 + headerSize;
    if (count * paletteEntry > b.size() - std::min(at, b.size())) return fail("bitmap palette truncated");
    for (uint32_t i = 0; i < count; ++i) {
      size_t e = at + i * paletteEntry;
      palette.push_back(b[e] | (b[e + 1] << 8) | (b[e + 2] << 16));
    }
  }
  // Rows are padded to four bytes: 3 pixels of 24 bits are 72 bits, rounded up to 12 bytes.
  const uint64_t stride = ((static_cast<uint64_t>(width) * bits + 31) / 32) * 4;
  // This one check covers the pixel reads below, which have no bounds checks of their own. The
  // offset is tested first so that the subtraction cannot wrap.
  if (dataOffset > b.size() || stride * height > b.size() - dataOffset) return fail("bitmap pixels truncated");
  image->width = static_cast<int>(width);
  image->height = static_cast<int>(height);
  image->pixels.assign(static_cast<size_t>(width * height), 0);
  for (int64_t row = 0; row < height; ++row) {
    // In a bottom-up file 100 rows high, output row 0 comes from stored row 99.
    const size_t rowStart = dataOffset + static_cast<size_t>((topDown ? row : height - 1 - row) * stride);
    uint32_t* out = &image->pixels[static_cast<size_t>(row * width)];
    for (int64_t column = 0; column < width; ++column) {
      uint32_t pixel = 0;
      if (bits <= 8) {
        const size_t bit = static_cast<size_t>(column * bits);
        const uint8_t byte = b[rowStart + bit / 8];
        // The leftmost pixel sits in the high bits: at 4 bits, column 0 shifts by 4 and column 1
        // by 0.
        const uint32_t index = (byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        // A palette may be shorter than the depth allows; an index past its end becomes black.
        pixel = index < palette.size() ? palette[index] : 0;
      } else if (bits == 24) {
        const size_t at = rowStart + static_cast<size_t>(column * 3);
        pixel = b[at] | (b[at + 1] << 8) | (b[at + 2] << 16);
      } else {
        const size_t at = rowStart + static_cast<size_t>(column * (bits / 8));
        const uint32_t raw = bits == 16 ? Get16(b, at) : Get32(b, at);
        pixel = (Channel(raw, masks[0]) << 16) | (Channel(raw, masks[1]) << 8) | Channel(raw, masks[2]);
      }
      out[column] = pixel;
    }
  }
  return true;
}

bool ReadBmpFile(const std::string& path, RgbImage* image, std::string* reason) {
  FILE* f = std::fopen(path.c_str(), "rbe");
  if (!f) {
    *reason = std::string("cannot open ") + path + ": " + std::strerror(errno);
    return false;
  }
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    bytes.insert(bytes.end(), chunk, chunk + n);
    // Tested after each chunk, so reading stops at most one chunk past the limit, and DecodeBmp
    // then judges the bytes read so far.
    if (bytes.size() > 512u * 1024 * 1024) break;
  }
  std::fclose(f);
  return DecodeBmp(bytes, image, reason);
}

}  // namespace zep::engine
