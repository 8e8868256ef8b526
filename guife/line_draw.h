#pragma once
// Line drawing: the VT100 line-drawing letters of a cell (lower case single lines, upper case
// double lines) as strokes through a 5 x 5 grid of points scaled to the cell, so that boxes
// join at the cell edges whatever the font.
#include <cstdint>
#include <vector>

#include "platform/window/types.h"

namespace zep::guife {

class LineDraw {
 public:
  // The points for a cell of that size; false (points kept) when the size is not positive.
  bool SetCellSize(int32_t width, int32_t height);
  int32_t CellWidth() const { return width_; }
  int32_t CellHeight() const { return height_; }
  // Whether the letter is drawn as strokes.
  static bool IsLineLetter(uint8_t letter);
  // The letter's strokes, each a polyline, relative to the cell's top-left corner.
  std::vector<std::vector<window::POINT>> Strokes(uint8_t letter) const;
  // Draws the letter's strokes at (x, y) with the DC's pen; false for a letter drawn as text.
  bool DrawLetter(window::HDC dc, uint8_t letter, int x, int y) const;

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  window::POINT points_[26] = {};
};

}  // namespace zep::guife
