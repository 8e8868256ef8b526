// The icon reader, given icon files built here byte by byte as the file format lays them out:
// a directory of 16-byte entries after a 6-byte header, each entry's image a bitmap header,
// its palette, its colour rows bottom-up and its AND mask's rows bottom-up, every row padded
// to four bytes.
#include "platform/image_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "tests/platform/little_endian.h"

namespace zep::platform {
namespace {

using zep::picture_bytes::Put16;
using zep::picture_bytes::Put32;

// One image of an icon: side by side pixels, top row first. For depths up to 8 the values are
// palette indices into the palette given (0x00RRGGBB); above, colours (32 bits: 0xAARRGGBB).
// mask: one 0/1 a pixel, top row first (1 transparent).
struct IconImage {
  int side;
  int bits;
  std::vector<uint32_t> palette;
  std::vector<uint32_t> values;
  std::vector<int> mask;
};

std::vector<uint8_t> Dib(const IconImage& im) {
  std::vector<uint8_t> b;
  Put32(&b, 40);
  Put32(&b, static_cast<uint32_t>(im.side));
  Put32(&b, static_cast<uint32_t>(im.side * 2));
  Put16(&b, 1);
  Put16(&b, static_cast<uint32_t>(im.bits));
  for (int i = 0; i < 6; ++i) Put32(&b, 0);
  if (im.bits <= 8) {
    for (int i = 0; i < (1 << im.bits); ++i) {
      uint32_t c = i < static_cast<int>(im.palette.size()) ? im.palette[static_cast<size_t>(i)] : 0;
      Put32(&b, c & 0xFFFFFF);  // blue, green, red, zero
    }
  }
  const size_t stride = static_cast<size_t>((im.side * im.bits + 31) / 32 * 4);
  for (int row = im.side - 1; row >= 0; --row) {
    std::vector<uint8_t> line(stride, 0);
    for (int x = 0; x < im.side; ++x) {
      uint32_t v = im.values[static_cast<size_t>(row * im.side + x)];
      if (im.bits <= 8) {
        int bit = x * im.bits;
        line[static_cast<size_t>(bit / 8)] |= static_cast<uint8_t>(v << (8 - im.bits - bit % 8));
      } else {
        for (int k = 0; k < im.bits / 8; ++k) line[static_cast<size_t>(x * (im.bits / 8) + k)] = static_cast<uint8_t>(v >> (8 * k));
      }
    }
    b.insert(b.end(), line.begin(), line.end());
  }
  const size_t maskStride = static_cast<size_t>((im.side + 31) / 32 * 4);
  for (int row = im.side - 1; row >= 0; --row) {
    std::vector<uint8_t> line(maskStride, 0);
    for (int x = 0; x < im.side; ++x)
      if (im.mask[static_cast<size_t>(row * im.side + x)]) line[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
    b.insert(b.end(), line.begin(), line.end());
  }
  return b;
}

std::vector<uint8_t> IconFile(const std::vector<IconImage>& images, int type = 1) {
  std::vector<std::vector<uint8_t>> dibs;
  for (const IconImage& im : images) dibs.push_back(Dib(im));
  std::vector<uint8_t> b;
  Put16(&b, 0);
  Put16(&b, static_cast<uint32_t>(type));
  Put16(&b, static_cast<uint32_t>(images.size()));
  uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    b.push_back(static_cast<uint8_t>(images[i].side == 256 ? 0 : images[i].side));
    b.push_back(static_cast<uint8_t>(images[i].side == 256 ? 0 : images[i].side));
    b.push_back(images[i].bits <= 8 ? static_cast<uint8_t>(1 << images[i].bits) : 0);
    b.push_back(0);
    Put16(&b, 1);
    Put16(&b, static_cast<uint32_t>(images[i].bits));
    Put32(&b, static_cast<uint32_t>(dibs[i].size()));
    Put32(&b, offset);
    offset += static_cast<uint32_t>(dibs[i].size());
  }
  for (const auto& d : dibs) b.insert(b.end(), d.begin(), d.end());
  return b;
}

// A plain image of one colour at every pixel, no pixel transparent.
IconImage Plain(int side, int bits, uint32_t colour) {
  IconImage im{side, bits, {}, {}, {}};
  if (bits <= 8) {
    im.palette = {0, colour};
    im.values.assign(static_cast<size_t>(side * side), 1);
  } else {
    im.values.assign(static_cast<size_t>(side * side), colour);
  }
  im.mask.assign(static_cast<size_t>(side * side), 0);
  return im;
}

TEST(IconFileTest, PixelsAndMaskOfEachDepth) {
  // A 2 by 2 image: top row red then green, bottom row blue then white; the top right pixel
  // masked out.
  const uint32_t red = 0xFF0000, green = 0x00FF00, blue = 0x0000FF, white = 0xFFFFFF;
  struct Case {
    const char* name;
    IconImage image;
  };
  const std::vector<int> mask = {0, 1, 0, 0};
  const Case cases[] = {
      {"1 bit", {2, 1, {red, blue}, {0, 1, 1, 0}, mask}},
      {"4 bits", {2, 4, {0, red, green, blue, white}, {1, 2, 3, 4}, mask}},
      {"8 bits", {2, 8, {0, 0, 0, red, green, blue, white}, {3, 4, 5, 6}, mask}},
      {"24 bits", {2, 24, {}, {red, green, blue, white}, mask}},
      {"32 bits without alpha", {2, 32, {}, {red, green, blue, white}, mask}},
  };
  const std::vector<uint32_t> want[] = {
      {red, blue, blue, red},
      {red, green, blue, white},
      {red, green, blue, white},
      {red, green, blue, white},
      {red, green, blue, white},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    RgbImage image;
    std::string reason;
    ASSERT_TRUE(DecodeIco(IconFile({cases[i].image}), 0, &image, &reason)) << reason;
    EXPECT_EQ(image.width, 2);
    EXPECT_EQ(image.height, 2);
    EXPECT_EQ(image.pixels, want[i]);
    EXPECT_EQ(image.alpha, (std::vector<uint8_t>{255, 0, 255, 255}));
  }
}

TEST(IconFileTest, ThirtyTwoBitPixelsCarryTheirOwnAlpha) {
  // Alpha in the top byte of each pixel wins over the mask, which here clears every pixel.
  IconImage im{2, 32, {}, {0x80FF0000, 0x00000000, 0xFF0000FF, 0x40FFFFFF}, {1, 1, 1, 1}};
  RgbImage image;
  std::string reason;
  ASSERT_TRUE(DecodeIco(IconFile({im}), 0, &image, &reason)) << reason;
  EXPECT_EQ(image.pixels, (std::vector<uint32_t>{0xFF0000, 0, 0x0000FF, 0xFFFFFF}));
  EXPECT_EQ(image.alpha, (std::vector<uint8_t>{0x80, 0x00, 0xFF, 0x40}));
}

TEST(IconFileTest, TheEntryNearestTheSizeWantedAndDeepestIsRead) {
  // Each entry's colour tells which was read.
  const std::vector<IconImage> images = {
      Plain(16, 4, 0x000001), Plain(16, 24, 0x000002), Plain(32, 8, 0x000003), Plain(48, 32, 0x000004)};
  struct Case {
    int want;
    int side;
    uint32_t colour;
  };
  const Case cases[] = {
      {16, 16, 2},  // of the two 16-pixel entries the 24-bit one
      {20, 16, 2},  // nearer 16 than 32
      {30, 32, 3},
      {32, 32, 3},
      {40, 48, 4},  // 8 from 32 and from 48: the deeper of the two
      {44, 48, 4},
      {1000, 48, 4},
      {0, 48, 4},  // 0: the largest
  };
  const std::vector<uint8_t> file = IconFile(images);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    RgbImage image;
    std::string reason;
    ASSERT_TRUE(DecodeIco(file, c.want, &image, &reason)) << reason;
    EXPECT_EQ(image.width, c.side);
    EXPECT_EQ(image.height, c.side);
    EXPECT_EQ(image.pixels.front(), c.colour);
    EXPECT_EQ(image.pixels.back(), c.colour);
  }
}

TEST(IconFileTest, CursorFilesAndSkippedEntriesAreRead) {
  RgbImage image;
  std::string reason;
  ASSERT_TRUE(DecodeIco(IconFile({Plain(4, 24, 0x123456)}, 2), 0, &image, &reason)) << reason;
  EXPECT_EQ(image.pixels.front(), 0x123456u);

  // An entry stored as PNG is passed over for the next one.
  std::vector<uint8_t> file = IconFile({Plain(32, 24, 0x111111), Plain(16, 24, 0x222222)});
  const uint32_t first = file[18] | (file[19] << 8) | (file[20] << 16) | (uint32_t{file[21]} << 24);
  const uint8_t png[] = {0x89, 'P', 'N', 'G'};
  for (int i = 0; i < 4; ++i) file[first + static_cast<uint32_t>(i)] = png[i];
  ASSERT_TRUE(DecodeIco(file, 32, &image, &reason)) << reason;
  EXPECT_EQ(image.width, 16);
  EXPECT_EQ(image.pixels.front(), 0x222222u);
}

TEST(IconFileTest, DamagedFilesAreRefusedWithAReason) {
  const std::vector<uint8_t> good = IconFile({Plain(4, 8, 0xABCDEF)});
  auto with = [&](size_t at, uint8_t value, size_t at2 = 0, uint8_t value2 = 0) {
    std::vector<uint8_t> b = good;
    b[at] = value;
    if (at2) b[at2] = value2;
    return b;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
  };
  const Case cases[] = {
      {"empty", {}},
      {"shorter than the header", {0, 0, 1, 0}},
      {"not reserved zero", with(0, 1)},
      {"type neither icon nor cursor", with(2, 3)},
      {"no entries", with(4, 0)},
      {"more entries than the directory holds", with(4, 0xFF, 5, 0xFF)},
      {"image beyond the file", with(21, 0xF0)},
      {"image length beyond the file", with(15, 0x10)},
      {"image shorter than its header", with(14, 20, 15, 0)},
      {"image shorter than its pixels", with(14, 100, 15, 0)},
      {"only a directory", std::vector<uint8_t>(good.begin(), good.begin() + 22)},
      {"pixels cut short", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"odd doubled height", with(22 + 8, 7)},
      {"compressed", with(22 + 16, 1)},
      {"depth not a bitmap depth", with(22 + 14, 7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RgbImage image;
    std::string reason;
    EXPECT_FALSE(DecodeIco(c.file, 0, &image, &reason));
    EXPECT_FALSE(reason.empty());
  }
}

TEST(IconFileTest, FilesAreReadFromDisk) {
  const std::string path = ::testing::TempDir() + "image_files_test.ico";
  const std::vector<uint8_t> bytes = IconFile({Plain(8, 24, 0x0A0B0C)});
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  RgbImage image;
  std::string reason;
  ASSERT_TRUE(ReadIcoFile(path, 0, &image, &reason)) << reason;
  EXPECT_EQ(image.width, 8);
  EXPECT_EQ(image.pixels.front(), 0x0A0B0Cu);
  std::remove(path.c_str());
  EXPECT_FALSE(ReadIcoFile(path, 0, &image, &reason));
  EXPECT_NE(reason.find("cannot open"), std::string::npos);
}

}  // namespace
}  // namespace zep::platform
