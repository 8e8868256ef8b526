// Pictures loaded from files as a program loads them (LoadImage with LR_LOADFROMFILE), then
// drawn onto a white memory bitmap and read back pixel by pixel. The files are written here
// byte by byte as the formats lay them out.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/window/control_codes.h"
#include "platform/window/gdi.h"
#include "tests/platform/little_endian.h"

namespace zep::window {
namespace {

using zep::picture_bytes::Put16;
using zep::picture_bytes::Put32;

// The 40-byte header of a bitmap of 32-bit pixels (0xAARRGGBB, top row first), its rows
// bottom-up, then (for an icon, whose header holds twice the height) the AND mask (1: clear).
std::vector<uint8_t> Dib(int w, int h, const std::vector<uint32_t>& pixels, const std::vector<int>* mask) {
  std::vector<uint8_t> b;
  Put32(&b, 40);
  Put32(&b, static_cast<uint32_t>(w));
  Put32(&b, static_cast<uint32_t>(mask ? h * 2 : h));
  Put16(&b, 1);
  Put16(&b, 32);
  for (int i = 0; i < 6; ++i) Put32(&b, 0);
  for (int y = h - 1; y >= 0; --y)
    for (int x = 0; x < w; ++x) Put32(&b, pixels[static_cast<size_t>(y * w + x)]);
  if (mask) {
    for (int y = h - 1; y >= 0; --y) {
      uint32_t bits = 0;
      for (int x = 0; x < w; ++x)
        if ((*mask)[static_cast<size_t>(y * w + x)]) bits |= 0x80u >> x;
      Put32(&b, bits);  // one byte of mask (w <= 8) padded to four
    }
  }
  return b;
}

std::vector<uint8_t> BmpFile(int w, int h, const std::vector<uint32_t>& pixels) {
  std::vector<uint8_t> dib = Dib(w, h, pixels, nullptr);
  std::vector<uint8_t> b = {'B', 'M'};
  Put32(&b, static_cast<uint32_t>(14 + dib.size()));
  Put32(&b, 0);
  Put32(&b, 14 + 40);
  b.insert(b.end(), dib.begin(), dib.end());
  return b;
}

std::vector<uint8_t> IcoFile(const std::vector<std::vector<uint8_t>>& dibs, const std::vector<int>& sides) {
  std::vector<uint8_t> b;
  Put16(&b, 0);
  Put16(&b, 1);
  Put16(&b, static_cast<uint32_t>(dibs.size()));
  uint32_t offset = static_cast<uint32_t>(6 + 16 * dibs.size());
  for (size_t i = 0; i < dibs.size(); ++i) {
    b.push_back(static_cast<uint8_t>(sides[i]));
    b.push_back(static_cast<uint8_t>(sides[i]));
    Put16(&b, 0);
    Put16(&b, 1);
    Put16(&b, 32);
    Put32(&b, static_cast<uint32_t>(dibs[i].size()));
    Put32(&b, offset);
    offset += static_cast<uint32_t>(dibs[i].size());
  }
  for (const auto& d : dibs) b.insert(b.end(), d.begin(), d.end());
  return b;
}

std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = ::testing::TempDir() + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return path;
}

// The picture drawn at (0, 0) of a white bitmap of its size; the pixels read back row by row.
std::vector<COLORREF> Drawn(HANDLE picture, SIZE* size) {
  std::vector<COLORREF> out;
  if (!GetBitmapSize(picture, *size)) return out;
  HDC screen = CreateIC();
  HDC target = CreateCompatibleDC(screen);
  HBITMAP canvas = CreateCompatibleBitmap(screen, size->cx, size->cy);
  HGDIOBJ oldCanvas = SelectObject(target, canvas);
  RECT all{0, 0, size->cx, size->cy};
  FillRect(target, all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  HDC source = CreateCompatibleDC(screen);
  HGDIOBJ oldSource = SelectObject(source, picture);
  BitBlt(target, 0, 0, size->cx, size->cy, source, 0, 0, SRCCOPY);
  for (int y = 0; y < size->cy; ++y)
    for (int x = 0; x < size->cx; ++x) out.push_back(GetPixel(target, x, y));
  SelectObject(source, oldSource);
  SelectObject(target, oldCanvas);
  DeleteDC(source);
  DeleteDC(target);
  DeleteObject(canvas);
  DeleteDC(screen);
  return out;
}

const COLORREF kRed = RGB(255, 0, 0), kGreen = RGB(0, 255, 0), kBlue = RGB(0, 0, 255), kWhite = RGB(255, 255, 255);

TEST(LoadImageTest, BitmapFilesAtTheirSizeOrStretched) {
  // Top row red, green; bottom row blue, black.
  const std::string path = WriteFile("load_image.bmp", BmpFile(2, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0x000000}));
  struct Case {
    int cx, cy;
    UINT flags;
    SIZE size;
    std::vector<COLORREF> pixels;
  };
  const Case cases[] = {
      {0, 0, LR_LOADFROMFILE, {2, 2}, {kRed, kGreen, kBlue, 0}},
      {0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE | LR_CREATEDIBSECTION, {2, 2}, {kRed, kGreen, kBlue, 0}},
      {4, 2, LR_LOADFROMFILE, {4, 2}, {kRed, kRed, kGreen, kGreen, kBlue, kBlue, 0, 0}},
      {1, 1, LR_LOADFROMFILE, {1, 1}, {kRed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.cx << "x" << c.cy << " flags " << c.flags);
    HANDLE h = LoadImage(0, path, IMAGE_BITMAP, c.cx, c.cy, c.flags);
    ASSERT_NE(h, 0u);
    SIZE size;
    EXPECT_EQ(Drawn(h, &size), c.pixels);
    EXPECT_EQ(size.cx, c.size.cx);
    EXPECT_EQ(size.cy, c.size.cy);
    EXPECT_TRUE(DeleteObject(h));
  }
  std::remove(path.c_str());
}

TEST(LoadImageTest, IconsKeepTheirTransparentPixels) {
  // A 2-pixel image (top left clear by its mask) and a 32-pixel one of 32-bit pixels with
  // their own alpha: opaque blue but for a clear first column and a half-clear second one.
  const std::vector<int> mask2 = {1, 0, 0, 0};
  std::vector<uint32_t> big(32 * 32, 0xFF0000FF);
  std::vector<int> mask32(32 * 32, 0);
  for (int y = 0; y < 32; ++y) big[static_cast<size_t>(y * 32)] = 0, big[static_cast<size_t>(y * 32 + 1)] = 0x800000FF;
  const std::string path =
      WriteFile("load_image.ico", IcoFile({Dib(2, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0xFF0000}, &mask2), Dib(32, 32, big, &mask32)}, {2, 32}));
  struct Case {
    const char* name;
    int cx, cy;
    UINT flags;
    int side;
    COLORREF topLeft, next, bottomRight;
  };
  const Case cases[] = {
      {"smallest asked for", 2, 2, LR_LOADFROMFILE, 2, kWhite, kGreen, kRed},
      {"nearest to 8, stretched to it", 8, 8, LR_LOADFROMFILE, 8, kWhite, kWhite, kRed},
      {"default size", 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE, 32, kWhite, RGB(127, 127, 255), kBlue},
      {"no size: the largest", 0, 0, LR_LOADFROMFILE, 32, kWhite, RGB(127, 127, 255), kBlue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HANDLE h = LoadImage(0, path, IMAGE_ICON, c.cx, c.cy, c.flags);
    ASSERT_NE(h, 0u);
    SIZE size;
    const std::vector<COLORREF> pixels = Drawn(h, &size);
    ASSERT_EQ(size.cx, c.side);
    ASSERT_EQ(size.cy, c.side);
    EXPECT_EQ(pixels[0], c.topLeft);
    EXPECT_EQ(pixels[1], c.next);
    EXPECT_EQ(pixels.back(), c.bottomRight);
    EXPECT_TRUE(DestroyIcon(h));
  }
  std::remove(path.c_str());
}

TEST(LoadImageTest, PicturesThatCannotBeLoadedGiveNoHandle) {
  const std::string bmp = WriteFile("load_image_refused.bmp", BmpFile(1, 1, {0}));
  struct Case {
    const char* name;
    std::string path;
    UINT type;
    int cx;
    UINT flags;
  };
  const Case cases[] = {
      {"not from a file", bmp, IMAGE_BITMAP, 0, 0},
      {"no such file", bmp + ".missing", IMAGE_BITMAP, 0, LR_LOADFROMFILE},
      {"a bitmap read as an icon", bmp, IMAGE_ICON, 0, LR_LOADFROMFILE},
      {"an unknown type", bmp, 7, 0, LR_LOADFROMFILE},
      {"a negative size", bmp, IMAGE_BITMAP, -1, LR_LOADFROMFILE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reason;
    EXPECT_EQ(LoadImage(0, c.path, c.type, c.cx, 0, c.flags, &reason), 0u);
    EXPECT_FALSE(reason.empty());
  }
  std::remove(bmp.c_str());
}

}  // namespace
}  // namespace zep::window
