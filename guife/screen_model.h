#pragma once
// The screen model: the cells of one terminal view, each a character byte and a 16-bit
// attribute word, stored row after row. It never draws; every position is clipped to the grid.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zep::guife {

// Cell attribute bits (colour indexes in bits 8-11 foreground, 12-15 background).
inline constexpr uint16_t kAttrHigh = 0x0001;
inline constexpr uint16_t kAttrInvisible = 0x0003;  // both low bits: shown as blanks
inline constexpr uint16_t kAttrKeepText = 0x0004;   // FillRect changes only the attributes
inline constexpr uint16_t kAttrReverse = 0x0010;
inline constexpr uint16_t kAttrUnderline = 0x0040;
inline constexpr uint16_t kAttrLineDraw = 0x0080;

// ClipPoint's flags.
inline constexpr int kClipRight = 1, kClipLeft = 2, kClipTop = 4, kClipBottom = 8, kClipVisible = 16;

struct CellRect {
  int32_t left = 0;  // columns and rows, both ends inclusive
  int32_t right = 0;
  int32_t top = 0;
  int32_t bottom = 0;
};

class TtyMap {
 public:
  TtyMap(int32_t rows, int32_t columns);
  int32_t Rows() const { return rows_; }
  int32_t Columns() const { return columns_; }
  uint8_t CharAt(int32_t row, int32_t column) const { return characters_[Cell(row, column)]; }
  uint16_t AttrAt(int32_t row, int32_t column) const { return attributes_[Cell(row, column)]; }
  uint8_t* Characters() { return characters_.data(); }
  uint16_t* Attributes() { return attributes_.data(); }
  size_t CellCount() const { return static_cast<size_t>(rows_) * static_cast<size_t>(columns_); }

  // One run of a NUL-ended text into one row; never continues into the next row.
  void WriteRun(const char* text, int32_t row, int32_t column, int32_t count, uint16_t attribute);
  void FillRect(int32_t column, int32_t row, int32_t width, int32_t height, uint8_t character, uint16_t attribute);
  void FillAll(uint16_t attribute) { FillRect(0, 0, columns_, rows_, ' ', attribute); }
  void FillBlankRect(int32_t column, int32_t row, int32_t width, int32_t height, uint16_t attribute) {
    FillRect(column, row, width, height, ' ', attribute);
  }
  void ScrollUp(int32_t lines, uint16_t attribute);
  int ClipPoint(int32_t& row, int32_t& column) const;
  int ClipRect(CellRect& rect) const;
  bool IsWordChar(size_t cell) const;

 private:
  size_t Cell(int32_t row, int32_t column) const {
    return static_cast<size_t>(row) * static_cast<size_t>(columns_) + static_cast<size_t>(column);
  }
  std::vector<uint16_t> attributes_;
  std::vector<uint8_t> characters_;
  int32_t columns_;
  int32_t rows_;
};

}  // namespace zep::guife
