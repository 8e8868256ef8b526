// The picture readers. Pixel arrays larger than 16384 pixels a side or 64 million pixels are
// refused, so a damaged header cannot make a reader allocate without bound.
#include "platform/image_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zep::platform {

namespace {

constexpr int kMaxSide = 16384;
// Needed beside the side limit: a picture of 16384 by 16384 would have four times this many
// pixels.
constexpr uint64_t kMaxPixels = 64u * 1024 * 1024;
constexpr uint64_t kMaxFile = 512u * 1024 * 1024;

// Little-endian and unchecked: the caller must know that four bytes exist at this offset. The top
// byte is widened to unsigned first, as shifting it as an int could reach the sign bit.
uint32_t Get32(const uint8_t* b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}
uint16_t Get16(const uint8_t* b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

// The value of a masked channel scaled to 8 bits.
uint32_t Channel(uint32_t pixel, uint32_t mask) {
  // The loop below needs a set bit to stop at, and the division needs a maximum above zero.
  if (mask == 0) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  // Adding max / 2 rounds to nearest. Mask 0x03E0 gives shift 5 and max 31, so a channel value of
  // 16 becomes (4080 + 15) / 31 = 132.
  uint32_t max = mask >> shift;
  return static_cast<uint32_t>((uint64_t{(pixel & mask) >> shift} * 255 + max / 2) / max);
}

// Unlike a version that accepts null, this writes through reason unconditionally, so callers must
// pass a string.
bool Fail(std::string* reason, const char* text) {
  *reason = text;
  return false;
}

// A device-independent bitmap: its header at b[0], size bytes in all. pixelOffset is where its
// pixels start (0: right after the palette). An icon's bitmap holds twice its height (the
// colour rows, then the AND mask's rows) and its mask becomes the alpha.
bool DecodeDib(const uint8_t* b, size_t size, size_t pixelOffset, bool icon, RgbImage* image, std::string* reason) {
  if (size < 12) return Fail(reason, "bitmap header truncated");
  const uint32_t headerSize = Get32(b, 0);
  if (headerSize < 12 || headerSize > size) return Fail(reason, "bitmap header truncated");
  int64_t width = 0, height = 0;
  uint16_t bits = 0;
  uint32_t compression = 0, colorsUsed = 0;
  uint32_t masks[3] = {0, 0, 0};
  size_t paletteEntry = 4;
  size_t afterHeader = headerSize;
  // The 12-byte header has 16-bit sizes, three-byte palette entries and no compression or
  // resolution fields.
  if (headerSize == 12) {
    width = Get16(b, 4);
    height = static_cast<int16_t>(Get16(b, 6));
    bits = Get16(b, 10);
    paletteEntry = 3;
  } else {
    if (headerSize < 40) return Fail(reason, "bitmap header truncated");
    width = static_cast<int32_t>(Get32(b, 4));
    height = static_cast<int32_t>(Get32(b, 8));
    bits = Get16(b, 14);
    compression = Get32(b, 16);
    image->xPixelsPerMetre = static_cast<int32_t>(Get32(b, 24));
    image->yPixelsPerMetre = static_cast<int32_t>(Get32(b, 28));
    colorsUsed = Get32(b, 32);
    if (compression == 3) {
      // The masks follow a 40-byte header; larger headers hold them inside.
      size_t at = 40;
      if (at + 12 > size) return Fail(reason, "bitmap masks truncated");
      for (int i = 0; i < 3; ++i) masks[i] = Get32(b, at + 4 * static_cast<size_t>(i));
      // The palette or pixels then start after the three masks: 40 + 12 = 52.
      if (headerSize == 40) afterHeader = 52;
    }
  }
  // A negative height marks rows stored from the top down. It is held in 64 bits, so negating even
  // the lowest 32-bit value is fine.
  const bool topDown = height < 0;
  if (topDown) height = -height;
  if (icon) {
    // A 32-pixel icon declares a height of 64; halving it gives the colour rows alone.
    if (topDown || height % 2) return Fail(reason, "icon bitmap height not doubled");
    height /= 2;
  }
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || static_cast<uint64_t>(width * height) > kMaxPixels)
    return Fail(reason, "bitmap size not supported");
  if (compression != 0 && compression != 3) return Fail(reason, "compressed bitmaps are not supported");
  if (compression == 3 && bits != 16 && bits != 32) return Fail(reason, "bitmap masks need 16 or 32 bits per pixel");
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return Fail(reason, "bitmap depth not supported");
  // Without explicit masks, 16-bit pixels hold five bits per channel and 32-bit pixels eight.
  if (compression == 0 && bits == 16) masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  if (compression == 0 && bits == 32) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  std::vector<uint32_t> palette;
  uint64_t paletteBytes = 0;
  if (bits <= 8) {
    // A count of zero means the full palette, for example 16 colours at 4 bits.
    uint32_t count = colorsUsed ? colorsUsed : (1u << bits);
    if (count > (1u << bits)) return Fail(reason, "bitmap palette too large");
    paletteBytes = uint64_t{count} * paletteEntry;
    if (afterHeader > size || paletteBytes > size - afterHeader) return Fail(reason, "bitmap palette truncated");
    for (uint32_t i = 0; i < count; ++i) {
      size_t e = afterHeader + i * paletteEntry;
      palette.push_back(b[e] | (b[e + 1] << 8) | (b[e + 2] << 16));
    }
  }
  // Rows are padded to four bytes: 5 pixels at 24 bits are 120 bits, so (120 + 31) / 32 = 4 words,
  // or 16 bytes.
  const uint64_t stride = ((static_cast<uint64_t>(width) * bits + 31) / 32) * 4;
  const uint64_t maskStride = ((static_cast<uint64_t>(width) + 31) / 32) * 4;
  const uint64_t start = pixelOffset ? pixelOffset : afterHeader + paletteBytes;
  const uint64_t need = stride * static_cast<uint64_t>(height) + (icon ? maskStride * static_cast<uint64_t>(height) : 0);
  // This one check covers each pixel and mask read below, which do no checks of their own. Nothing
  // fails after it.
  if (start > size || need > size - start) return Fail(reason, "bitmap pixels truncated");
  image->width = static_cast<int>(width);
  image->height = static_cast<int>(height);
  image->pixels.assign(static_cast<size_t>(width * height), 0);
  image->alpha.clear();
  bool alphaChannel = icon && bits == 32;
  if (icon) image->alpha.assign(static_cast<size_t>(width * height), 255);
  bool anyAlpha = false;
  for (int64_t row = 0; row < height; ++row) {
    // Output rows run from the top. In a bottom-up bitmap of height 4, output row 0 comes from
    // stored row 3.
    const size_t rowStart = static_cast<size_t>(start + static_cast<uint64_t>(topDown ? row : height - 1 - row) * stride);
    uint32_t* out = &image->pixels[static_cast<size_t>(row * width)];
    for (int64_t column = 0; column < width; ++column) {
      uint32_t pixel = 0;
      if (bits <= 8) {
        const size_t bit = static_cast<size_t>(column * bits);
        const uint8_t byte = b[rowStart + bit / 8];
        // The leftmost pixel sits in the highest bits. At 4 bits, column 1 has bit = 4 and shift 8
        // - 4 - 4 = 0, the low half of the byte.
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
        if (alphaChannel) {
          uint8_t a = static_cast<uint8_t>(raw >> 24);
          image->alpha[static_cast<size_t>(row * width + column)] = a;
          // If the top byte is zero in every pixel, the icon carries no alpha of its own, and the
          // AND mask decides instead of leaving the picture wholly transparent.
          anyAlpha |= a != 0;
        }
      }
      out[column] = pixel;
    }
  }
  // The AND mask: a set bit is a transparent pixel (unless 32-bit pixels carry their alpha).
  if (icon && !anyAlpha) {
    const uint64_t maskStart = start + stride * static_cast<uint64_t>(height);
    for (int64_t row = 0; row < height; ++row) {
      // Mask rows are read bottom-up without a test because top-down icons were refused above.
      const size_t rowStart = static_cast<size_t>(maskStart + static_cast<uint64_t>(height - 1 - row) * maskStride);
      for (int64_t column = 0; column < width; ++column) {
        // Bit 7 is the leftmost pixel: column 10 is in byte 1, shifted by 7 - 2 = 5.
        bool clear = (b[rowStart + static_cast<size_t>(column / 8)] >> (7 - column % 8)) & 1;
        image->alpha[static_cast<size_t>(row * width + column)] = clear ? 0 : 255;
      }
    }
  }
  return true;
}

}  // namespace

bool DecodeBmp(const std::vector<uint8_t>& b, RgbImage* image, std::string* reason) {
  // 26 bytes are the 14-byte file header plus the smallest bitmap header, so the fixed reads and
  // the subtractions of 14 below hold.
  if (b.size() < 26 || b[0] != 'B' || b[1] != 'M') return Fail(reason, "not a bitmap file");
  const uint32_t dataOffset = Get32(b.data(), 10);
  if (Get32(b.data(), 14) > b.size() - 14) return Fail(reason, "bitmap header truncated");
  if (dataOffset < 14 || dataOffset > b.size()) return Fail(reason, "bitmap pixels truncated");
  // Offsets are rebased past the file header: 54 becomes 40. A data offset of exactly 14 becomes
  // 0, which DecodeDib takes as right after the palette.
  return DecodeDib(b.data() + 14, b.size() - 14, dataOffset - 14, false, image, reason);
}

bool DecodeIco(const std::vector<uint8_t>& b, int wantSize, RgbImage* image, std::string* reason) {
  if (b.size() < 6 || Get16(b.data(), 0) != 0 || (Get16(b.data(), 2) != 1 && Get16(b.data(), 2) != 2))
    return Fail(reason, "not an icon file");
  const uint32_t count = Get16(b.data(), 4);
  if (count == 0) return Fail(reason, "icon file without images");
  if (6 + uint64_t{count} * 16 > b.size()) return Fail(reason, "icon directory truncated");
  // The entry whose size is nearest the one wanted (0: the largest), the deepest among those.
  int best = -1;
  int64_t bestDistance = 0;
  int bestBits = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = b.data() + 6 + i * 16;
    // The directory stores the side in one byte, where 0 stands for 256.
    int side = e[0] ? e[0] : 256;
    uint32_t length = Get32(e, 8), offset = Get32(e, 12);
    // An unusable entry is skipped so that another can still serve. The 40-byte minimum also
    // covers the signature comparison and the depth read at offset 14.
    if (offset > b.size() || length > b.size() - offset || length < 40) continue;
    if (std::memcmp(b.data() + offset, "\x89PNG", 4) == 0) continue;
    int bits = Get16(b.data() + offset, 14);
    // With no size wanted, the negated side makes the largest nearest: -256 beats -32. For 40,
    // sides 32 and 48 tie at 8 and the deeper wins; at equal depth the earlier entry stays.
    int64_t distance = wantSize > 0 ? std::abs(side - wantSize) : -side;
    if (best < 0 || distance < bestDistance || (distance == bestDistance && bits > bestBits)) {
      best = static_cast<int>(i), bestDistance = distance, bestBits = bits;
    }
  }
  if (best < 0) return Fail(reason, "icon file without an image this reader takes");
  const uint8_t* e = b.data() + 6 + static_cast<size_t>(best) * 16;
  // The offset and length were checked against the file when the loop accepted this entry.
  return DecodeDib(b.data() + Get32(e, 12), Get32(e, 8), 0, true, image, reason);
}

bool ReadWholeFile(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>* bytes, std::string* reason) {
  FILE* f = std::fopen(path.c_str(), "rbe");
  if (!f) {
    *reason = std::string("cannot open ") + path + ": " + std::strerror(errno);
    return false;
  }
  bytes->clear();
  uint8_t chunk[65536];
  size_t n;
  bool tooLarge = false;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    bytes->insert(bytes->end(), chunk, chunk + n);
    // Tested after each chunk, so the buffer exceeds the limit by at most 64 KiB before reading
    // stops.
    if (bytes->size() > maxBytes) {
      tooLarge = true;
      break;
    }
  }
  std::fclose(f);
  if (tooLarge) {
    *reason = path + " is larger than a picture file may be";
    return false;
  }
  return true;
}

bool ReadBmpFile(const std::string& path, RgbImage* image, std::string* reason) {
  std::vector<uint8_t> bytes;
  // Decoding runs only after a successful read, so reason keeps the message of the step that
  // failed.
  return ReadWholeFile(path, kMaxFile, &bytes, reason) && DecodeBmp(bytes, image, reason);
}

bool ReadIcoFile(const std::string& path, int wantSize, RgbImage* image, std::string* reason) {
  std::vector<uint8_t> bytes;
  return ReadWholeFile(path, kMaxFile, &bytes, reason) && DecodeIco(bytes, wantSize, image, reason);
}

}  // namespace zep::platform
