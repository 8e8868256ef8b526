#pragma once
// What draws the pages of a print job: a PDF document drawn with cairo, text laid out with
// Pango over fontconfig's faces. Coordinates are device pixels at the canvas's resolution;
// the page size may change from one page to the next. The document's bytes go to a sink.
// Runtime thread only.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/image_files.h"

namespace zep::engine {

// A face as drawn: the family, its character height (em size, pixels), a horizontal scale
// that makes the average character width the requested one, and the style.
struct FaceSpec {
  std::string family;
  double emPixels = 0;
  double xScale = 1.0;
  int weight = 400;
  bool italic = false;
  bool underline = false;
  bool strikeOut = false;
};

// A face's metrics at scale 1, in pixels (unrounded).
struct FaceMetrics {
  double ascent = 0;
  double descent = 0;
  double averageWidth = 0;
  double maximumWidth = 0;
  bool monospace = false;
};

// An image of 32-bit pixels (0x00RRGGBB), rows top first: the platform's picture readers'.
using RgbImage = platform::RgbImage;

class PageCanvas {
 public:
  // The sink receives the document's bytes; false when they cannot be stored.
  using Sink = std::function<bool(const unsigned char* data, unsigned length)>;

  PageCanvas(Sink sink, int dpi, int widthPixels, int heightPixels);
  ~PageCanvas();
  PageCanvas(const PageCanvas&) = delete;
  PageCanvas& operator=(const PageCanvas&) = delete;

  // Ends the page and starts the next one, of the given size.
  bool NextPage(int widthPixels, int heightPixels);
  // Ends the last page and the document; true when every byte reached the sink.
  bool Finish();
  // The failure text of cairo (or of the sink), "" while all went well.
  std::string ErrorText() const;
  bool Failed() const;

  static FaceMetrics Measure(const FaceSpec& face);
  double TextWidth(const FaceSpec& face, const std::string& utf8);
  void Text(const FaceSpec& face, double x, double baseline, const std::string& utf8, uint32_t colorRef);
  // A line with the pen; style 5 draws nothing.
  void Line(double x1, double y1, double x2, double y2, int penStyle, double penWidth, uint32_t colorRef);
  void FillRectangle(double x, double y, double width, double height, uint32_t colorRef);
  void Image(const RgbImage& image, double x, double y, double width, double height);

  struct State;

 private:
  State* state_;
};

}  // namespace zep::engine
