#pragma once
// The automatic font scaling of the application window: the point size whose grid of the
// view's columns and rows best fits a target size, searched one point at a time from a start
// size in the mode the resize asks for ('c' corner, 'h' and 'w' maximised by height or width,
// 's' a side edge, 'v' the top or bottom edge, 'F' keep the start size). Never below 5 points;
// a grid larger than the screen is always too big.
#include <cstdint>
#include <functional>

namespace zep::guife {

struct CellSize {
  int32_t width = 0;
  int32_t height = 0;
};

struct ScaleTarget {
  int32_t width = 0;  // the target grid size in pixels
  int32_t height = 0;
  int32_t columns = 80;
  int32_t rows = 25;
  int32_t screenWidth = 0;
  int32_t screenHeight = 0;
};

// measure gives the cell size of the view's face at a point size.
int32_t PickScaledFont(const ScaleTarget& target, int32_t start, char mode,
                       const std::function<CellSize(int32_t)>& measure);

// The search mode of a resize: by the sizing edge (1 .. 8) of a drag.
char SizingMode(int32_t edge);

}  // namespace zep::guife
