// The bitmap reader: the depths and row orders it takes, and damaged headers refused with a
// reason, never read past the end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/print/bmp_reader.h"

namespace zep::engine {
namespace {

// Low byte first, as the format wants on any host: 0x00112233 is written as 33 22 11 00.
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

// A bitmap file: header of 40 bytes, optional palette, pixel rows as given.
std::vector<uint8_t> Bitmap(int32_t width, int32_t height, uint16_t bits, const std::vector<uint32_t>& palette,
                            const std::vector<uint8_t>& rows) {
  std::vector<uint8_t> b = {'B', 'M'};
  // The pixels start after 14 bytes of file header, 40 of bitmap header and 4 per palette entry,
  // so at 62 with two colours.
  const uint32_t offset = 54 + 4 * static_cast<uint32_t>(palette.size());
  Put32(b, offset + static_cast<uint32_t>(rows.size()));
  Put32(b, 0);
  Put32(b, offset);
  Put32(b, 40);
  Put32(b, static_cast<uint32_t>(width));
  // A negative height, kept in two's complement, marks rows stored from the top down.
  Put32(b, static_cast<uint32_t>(height));
  Put16(b, 1);
  Put16(b, bits);
  Put32(b, 0);
  Put32(b, static_cast<uint32_t>(rows.size()));
  Put32(b, 2835);
  Put32(b, 2835);
  Put32(b, static_cast<uint32_t>(palette.size()));
  Put32(b, 0);
  for (uint32_t c : palette) Put32(b, c);
  b.insert(b.end(), rows.begin(), rows.end());
  return b;
}

// File rows are padded to four bytes. In the 1-bit case the first row, 0x80, is the bottom one
// with pixels 1 and 0; 0x40 is the top one with 0 and 1, so black and white come first. The 5-5-5
// value 0x7C1F has red and blue at 31, which must widen to the full 255.
TEST(BmpReaderTest, ReadsTheDepthsInBothRowOrders) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    std::vector<uint32_t> pixels;  // top row first
  };
  const Case cases[] = {
      {"1 bit bottom-up",
       Bitmap(2, 2, 1, {0x000000, 0xFFFFFF}, {0x80, 0, 0, 0, 0x40, 0, 0, 0}),
       {0x000000, 0xFFFFFF, 0xFFFFFF, 0x000000}},
      {"8 bits top-down",
       Bitmap(2, -2, 8, {0x112233, 0x445566}, {0, 1, 0, 0, 1, 1, 0, 0}),
       {0x112233, 0x445566, 0x445566, 0x445566}},
      {"24 bits", Bitmap(1, 1, 24, {}, {0x33, 0x22, 0x11, 0}), {0x112233}},
      {"32 bits", Bitmap(1, 1, 32, {}, {0x33, 0x22, 0x11, 0}), {0x112233}},
      {"16 bits 5-5-5", Bitmap(1, 1, 16, {}, {0x1F, 0x7C, 0, 0}), {0xFF00FF}},
  };
  for (const Case& c : cases) {
    RgbImage image;
    std::string reason;
    ASSERT_TRUE(DecodeBmp(c.file, &image, &reason)) << c.name << ": " << reason;
    EXPECT_EQ(image.pixels, c.pixels) << c.name;
    EXPECT_EQ(image.xPixelsPerMetre, 2835) << c.name;
  }
}

TEST(BmpReaderTest, RefusesDamagedFiles) {
  // Two rows of 6 pixel bytes, each padded to 8, make the 16 bytes.
  std::vector<uint8_t> good = Bitmap(2, 2, 24, {}, std::vector<uint8_t>(16, 0));
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"not BM", std::vector<uint8_t>(60, 'x')});
  // The byte dropped is padding of the last row, so a file is refused even when only padding is
  // missing.
  std::vector<uint8_t> cut(good.begin(), good.end() - 1);
  cases.push_back({"pixels cut", cut});
  std::vector<uint8_t> huge = good;
  // Bytes 18 to 21 hold the width, here 0x7FFFFFFF; three bytes per pixel would overflow 32 bits.
  huge[18] = 0xFF, huge[19] = 0xFF, huge[20] = 0xFF, huge[21] = 0x7F;
  cases.push_back({"huge width", huge});
  std::vector<uint8_t> offset = good;
  // Sets the pixel offset to 0xFFFFFFF0. Adding the 16 pixel bytes in 32 bits would wrap to 0 and
  // seem to fit.
  offset[10] = 0xF0, offset[11] = 0xFF, offset[12] = 0xFF, offset[13] = 0xFF;
  cases.push_back({"offset past the end", offset});
  std::vector<uint8_t> header = good;
  // The bitmap header now claims 65535 bytes in a file of 70.
  header[14] = 0xFF, header[15] = 0xFF;
  cases.push_back({"header past the end", header});
  std::vector<uint8_t> rle = good;
  // Byte 30 is the low byte of the compression field, where 1 means run-length coding.
  rle[30] = 1;
  cases.push_back({"compressed", rle});
  // A colour count of 0 at 8 bits means the full 256 entries, or 1024 bytes, but this file ends
  // after its 54 header bytes.
  cases.push_back({"palette past the end", Bitmap(1, 1, 8, {}, {})});
  for (const Case& c : cases) {
    RgbImage image;
    std::string reason;
    EXPECT_FALSE(DecodeBmp(c.file, &image, &reason)) << c.name;
    EXPECT_FALSE(reason.empty()) << c.name;
  }
}

}  // namespace
}  // namespace zep::engine
