// Writes the toolbar pictures the front end ships (kvtbar.vrf beside libkvguife.so): a
// 24 x 24 button face for each name of the list, the name's first letters drawn on it, so that
// a toolbar definition naming these pictures has buttons where no picture archive of the
// program's own exists. Usage: make_toolbar_pictures OUTPUT
#include <cairo.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "guife/toolbar.h"

namespace {

constexpr int kSize = 24;

// Appends the low bytes of v, least significant first, as BMP fields need whatever the machine's
// byte order.
void Put(std::vector<uint8_t>& b, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A 24-bit bottom-up BMP file of the surface's pixels.
std::vector<uint8_t> Bmp(cairo_surface_t* s) {
  const int stride = cairo_image_surface_get_stride(s);
  const uint8_t* data = cairo_image_surface_get_data(s);
  // BMP rows are padded to a multiple of 4 bytes; 24 pixels take 72, so no padding is added unless
  // kSize changes.
  const int rowBytes = (kSize * 3 + 3) / 4 * 4;
  std::vector<uint8_t> b = {'B', 'M'};
  // File size: 54 bytes of headers plus 24 rows of 72, which is 1782.
  Put(b, static_cast<uint32_t>(54 + rowBytes * kSize), 4);
  Put(b, 0, 4);
  Put(b, 54, 4);
  Put(b, 40, 4);
  Put(b, kSize, 4);
  Put(b, kSize, 4);
  Put(b, 1, 2);
  Put(b, 24, 2);
  Put(b, 0, 4);
  Put(b, static_cast<uint32_t>(rowBytes * kSize), 4);
  Put(b, 3780, 4);
  Put(b, 3780, 4);
  Put(b, 0, 4);
  Put(b, 0, 4);
  // The positive height in the header means the bottom row comes first, while cairo stores the top
  // row first.
  for (int y = kSize - 1; y >= 0; --y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
    for (int x = 0; x < kSize; ++x) {
      // An RGB24 pixel is a native 32-bit word with blue in its low byte, so shifting yields the
      // blue, green, red order of BMP.
      b.push_back(static_cast<uint8_t>(row[x]));
      b.push_back(static_cast<uint8_t>(row[x] >> 8));
      b.push_back(static_cast<uint8_t>(row[x] >> 16));
    }
    for (int pad = kSize * 3; pad < rowBytes; ++pad) b.push_back(0);
  }
  return b;
}

std::vector<uint8_t> Face(const std::string& name) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kSize, kSize);
  cairo_t* c = cairo_create(s);
  cairo_set_source_rgb(c, 0.83, 0.82, 0.78);
  cairo_paint(c);
  cairo_set_source_rgb(c, 0.05, 0.15, 0.45);
  cairo_select_font_face(c, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  // Names of up to three characters are kept whole, so F10 stays F10 in the smaller size, while
  // Open becomes Op. Print and Prev both show Pr; only their archive names tell them apart.
  const std::string label = name.substr(0, name.size() <= 3 ? name.size() : 2);
  cairo_set_font_size(c, label.size() <= 2 ? 11 : 8);
  cairo_text_extents_t e;
  cairo_text_extents(c, label.c_str(), &e);
  // The origin is moved back by the bearings so that the inked box, not the text origin, is
  // centred.
  cairo_move_to(c, (kSize - e.width) / 2 - e.x_bearing, (kSize - e.height) / 2 - e.y_bearing);
  cairo_show_text(c, label.c_str());
  cairo_destroy(c);
  // Pending drawing must reach the pixel memory before Bmp reads it directly, and the surface must
  // live until that is done.
  cairo_surface_flush(s);
  std::vector<uint8_t> bmp = Bmp(s);
  cairo_surface_destroy(s);
  return bmp;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_toolbar_pictures OUTPUT\n");
    return 2;
  }
  const char* names[] = {"Open", "Save",  "Print", "Copy", "Paste", "Cut",   "Help", "Exit",  "Find", "New",
                         "Back", "Next",  "Prev",  "Home", "End",   "Ok",    "Up",   "Down",  "Left", "Right",
                         "Tab",  "Enter", "Esc",   "F1",   "F2",    "F3",    "F4",   "F5",    "F6",   "F7",
                         "F8",   "F9",    "F10",   "F11",  "F12",   "Cancel"};
  std::vector<zep::guife::ToolbarPicture> pictures;
  for (const char* n : names) pictures.push_back({n, Face(n)});
  const std::vector<uint8_t> file = zep::guife::WritePictureArchive(pictures);
  FILE* f = std::fopen(argv[1], "wb");
  // Output is buffered, so a full disk may show up only in fclose; its result counts as part of
  // the write.
  if (f == nullptr || std::fwrite(file.data(), 1, file.size(), f) != file.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "make_toolbar_pictures: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
