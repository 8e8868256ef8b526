// Pictures loaded from files into bitmaps: the platform's bounded readers decode the file, the
// pixels go into a cairo image surface (opaque for a bitmap, with premultiplied alpha for an
// icon) that becomes the bitmap object.
#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/image_files.h"
#include "platform/window/control_codes.h"
#include "platform/window/gdi.h"
#include "platform/window/metrics.h"
#include "platform/window/window.h"

namespace zep::window {

namespace {

// Scaling keeps no average: each target pixel takes one source pixel. The image's arrays are
// row-major and must hold width times height entries. Gives 0 when cairo cannot make the surface,
// and the caller turns that into a reason.
HBITMAP BitmapOf(const platform::RgbImage& image, int width, int height, bool withAlpha) {
  cairo_surface_t* s = cairo_image_surface_create(withAlpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, width, height);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return 0;
  }
  // cairo wants a flush before its pixels are touched directly, and line padding means a row
  // starts at y times stride bytes, not y times width pixels.
  cairo_surface_flush(s);
  uint8_t* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    // Nearest pixel of the image when the size asked for differs from it.
    const int sy = static_cast<int>(static_cast<int64_t>(y) * image.height / height);
    for (int x = 0; x < width; ++x) {
      // The product is made in 64 bits so large sizes cannot overflow. Doubling a picture 2 wide
      // to 4 maps x = 3 to 3 * 2 / 4 = 1, its last column.
      const int sx = static_cast<int>(static_cast<int64_t>(x) * image.width / width);
      const size_t at = static_cast<size_t>(sy) * static_cast<size_t>(image.width) + static_cast<size_t>(sx);
      uint32_t pixel = image.pixels[at] & 0xFFFFFF;
      if (!withAlpha) {
        row[x] = pixel;
        continue;
      }
      const uint32_t a = image.alpha.empty() ? 255 : image.alpha[at];
      // ARGB32 holds colours already multiplied by alpha: red 200 at alpha 128 is stored as 200 *
      // 128 / 255 = 100.
      const uint32_t r = ((pixel >> 16) & 0xFF) * a / 255, g = ((pixel >> 8) & 0xFF) * a / 255, b = (pixel & 0xFF) * a / 255;
      row[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  // Tells cairo that the pixels changed behind its back, so it drops anything it cached.
  cairo_surface_mark_dirty(s);
  HBITMAP h = CreateBitmapFromSurface(s);
  cairo_surface_destroy(s);
  return h;
}

}  // namespace

// A zero width or height means the picture's own, except where LR_DEFAULTSIZE fills it in first.
// Failure gives 0 with a reason.
HANDLE LoadImage(uint32_t, const std::string& name, UINT type, int cx, int cy, UINT flags, std::string* reason) {
  std::string why;
  if (!reason) reason = &why;
  if (!(flags & LR_LOADFROMFILE)) {
    *reason = "only pictures from files can be loaded";
    return 0;
  }
  if (cx < 0 || cy < 0 || cx > 16384 || cy > 16384) {
    *reason = "picture size not supported";
    return 0;
  }
  platform::RgbImage image;
  bool icon = type == IMAGE_ICON || type == IMAGE_CURSOR;
  if (type == IMAGE_BITMAP) {
    if (!platform::ReadBmpFile(name, &image, reason)) return 0;
    if (flags & LR_DEFAULTSIZE) cx = cy = 0;  // a bitmap's default size is its own
  } else if (icon) {
    // Only a side left at zero takes the system size; a given one stands. This must come before
    // the read, which is passed the width.
    if (!cx && (flags & LR_DEFAULTSIZE)) cx = GetSystemMetrics(type == IMAGE_ICON ? SM_CXICON : SM_CXCURSOR);
    if (!cy && (flags & LR_DEFAULTSIZE)) cy = GetSystemMetrics(type == IMAGE_ICON ? SM_CYICON : SM_CYCURSOR);
    if (!platform::ReadIcoFile(name, cx, &image, reason)) return 0;
  } else {
    *reason = "picture type not supported";
    return 0;
  }
  const int width = cx ? cx : image.width;
  const int height = cy ? cy : image.height;
  HBITMAP h = BitmapOf(image, width, height, icon);
  if (!h) *reason = "no room for the picture";
  return h;
}

// Icons are bitmap objects here, as LoadImage builds both through BitmapOf, so the general delete
// serves.
bool DestroyIcon(HICON icon) { return DeleteObject(icon); }

HBITMAP LoadBitmapFromMemory(const std::vector<uint8_t>& bmp, std::string* reason) {
  std::string why;
  if (!reason) reason = &why;
  platform::RgbImage image;
  if (!platform::DecodeBmp(bmp, &image, reason)) return 0;
  HBITMAP h = BitmapOf(image, image.width, image.height, false);
  if (!h) *reason = "no room for the picture";
  return h;
}

}  // namespace zep::window
