/*
 * Keeps a terminal grid as two parallel row-major arrays, characters and attribute words, where
 * one index names the same cell in both. WriteRun and FillRect cut their range to the grid before
 * they turn it into an index, since Cell itself checks nothing. ClipPoint and ClipRect apply the
 * same limits to a caller's positions and report which edges were crossed.
 */
#include "guife/screen_model.h"

#include <algorithm>
#include <cstring>

namespace zep::guife {

// Negative sizes become 0 before CellCount multiplies them, since its cast to size_t would turn
// them into huge counts.
TtyMap::TtyMap(int32_t rows, int32_t columns) : columns_(std::max(columns, 0)), rows_(std::max(rows, 0)) {
  // One element more than the cells, as the grid's layout has it; it is never a cell.
  attributes_.assign(CellCount() + 1, 0);
  characters_.assign(CellCount() + 1, ' ');
  FillAll(0);
}

void TtyMap::WriteRun(const char* text, int32_t row, int32_t column, int32_t count, uint16_t attribute) {
  if (text == nullptr || row < 0 || row >= rows_ || column >= columns_ || count < 1) return;
  if (column + count >= columns_) count = columns_ - column;
  if (column < 0) {
    // Characters left of column 0 are dropped; a NUL or a line feed ends the dropping early.
    for (int32_t missing = -column; missing > 0 && *text != '\0' && *text != '\n'; --missing) ++text;
    // With column -3 and count 10, three characters are dropped and seven cells stay. The count
    // shrinks by the full overhang even when the text ended sooner, so the run still ends at the
    // same cell.
    count += column;
    column = 0;
    if (count < 1) return;
  }
  size_t at = Cell(row, column);
  int32_t written = 0;
  for (; written < count && text[written] != '\0'; ++written, ++at) {
    characters_[at] = static_cast<uint8_t>(text[written]);
    attributes_[at] = attribute;
  }
  // Cells after a text that ends early are blanked, so no older characters remain in the run.
  for (; written < count; ++written, ++at) {
    characters_[at] = ' ';
    attributes_[at] = attribute;
  }
}

void TtyMap::FillRect(int32_t column, int32_t row, int32_t width, int32_t height, uint8_t character,
                      uint16_t attribute) {
  if (width <= 0 || height <= 0) return;
  const int32_t lastColumn = std::min(column + width - 1, columns_ - 1);
  const int32_t lastRow = std::min(row + height - 1, rows_ - 1);
  const int32_t firstColumn = std::max(column, 0);
  const bool keepText = (attribute & kAttrKeepText) != 0;
  for (int32_t r = std::max(row, 0); r <= lastRow; ++r) {
    for (int32_t c = firstColumn; c <= lastColumn; ++c) {
      const size_t at = Cell(r, c);
      attributes_[at] = attribute;
      if (!keepText) characters_[at] = character;
    }
  }
}

void TtyMap::ScrollUp(int32_t lines, uint16_t attribute) {
  if (lines < 1) return;
  const int64_t kept = static_cast<int64_t>(rows_ - lines) * columns_;
  if (kept <= 0) return;
  const size_t shift = static_cast<size_t>(lines) * static_cast<size_t>(columns_);
  // The two ranges overlap, hence memmove: with 25 rows of 80 and 2 lines, 1840 cells move down by
  // 160 indexes.
  std::memmove(characters_.data(), characters_.data() + shift, static_cast<size_t>(kept));
  std::memmove(attributes_.data(), attributes_.data() + shift, static_cast<size_t>(kept) * sizeof(uint16_t));
  for (size_t at = static_cast<size_t>(kept); at < CellCount(); ++at) {
    characters_[at] = ' ';
    attributes_[at] = attribute;
  }
}

int TtyMap::ClipPoint(int32_t& row, int32_t& column) const {
  int flags = 0;
  if (row < 0) {
    flags |= kClipTop;
    row = 0;
  }
  if (column < 0) {
    flags |= kClipLeft;
    column = 0;
  }
  if (row >= rows_) {
    flags |= kClipBottom;
    row = rows_ - 1;
  }
  if (column >= columns_) {
    flags |= kClipRight;
    column = columns_ - 1;
  }
  return flags;
}

int TtyMap::ClipRect(CellRect& rect) const {
  const int a = ClipPoint(rect.top, rect.left);
  const int b = ClipPoint(rect.bottom, rect.right);
  // Corners beyond the same edge mean that nothing is visible: columns 85 and 90 of an 80-column
  // grid both give kClipRight. The rectangle has been clipped even then.
  if ((a & b) != 0) return 0;
  return a | b | kClipVisible;
}

bool TtyMap::IsWordChar(size_t cell) const {
  if (cell >= CellCount()) return false;
  const uint8_t c = characters_[cell];
  const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return alnum && (attributes_[cell] & kAttrLineDraw) == 0;
}

}  // namespace zep::guife
