/*
 * Turns a block of cells into text and a pasted text into keys. A selection is two corners in
 * either order, so the readers take minimum and maximum themselves and do not need Order first.
 * SelectionText and AutoPasteText both read the grid through RowCells, which clips to the model;
 * SelectionText then trims the end of each row, while AutoPasteText leaves the blanks as they are.
 */
#include "guife/selection.h"

#include <algorithm>

#include "guife/tty_screen.h"

namespace zep::guife {

// Columns and rows are exchanged independently: corners (10, 5) and (3, 8) become (3, 5) and (10,
// 8), which is the same block.
void CellSelection::Order() {
  if (anchorColumn > endColumn) std::swap(anchorColumn, endColumn);
  if (anchorRow > endRow) std::swap(anchorRow, endRow);
}

bool CellSelection::Contains(int32_t column, int32_t row) const {
  return state != 0 && column >= std::min(anchorColumn, endColumn) && column <= std::max(anchorColumn, endColumn) &&
         row >= std::min(anchorRow, endRow) && row <= std::max(anchorRow, endRow);
}

int32_t CellSelection::Cells() const {
  // Both ends count: columns 3 to 10 and rows 5 to 8 give 8 * 4 = 32, and a single cell gives 1.
  return (std::abs(endColumn - anchorColumn) + 1) * (std::abs(endRow - anchorRow) + 1);
}

void CellAt(const TtyMap& map, int32_t cellWidth, int32_t cellHeight, int32_t x, int32_t y, int32_t& column,
            int32_t& row) {
  // The inner maxima keep the divisor above 0 and, for an empty model, the clamp's upper bound
  // from falling below its lower one.
  column = std::clamp(x < 0 ? 0 : x / std::max(cellWidth, 1), 0, std::max(map.Columns() - 1, 0));
  row = std::clamp(y < 0 ? 0 : y / std::max(cellHeight, 1), 0, std::max(map.Rows() - 1, 0));
}

namespace {

// One selected row's characters, columns clipped to the model.
std::string RowCells(const TtyMap& map, int32_t row, int32_t from, int32_t to, bool lineDrawAsLetters) {
  std::string out;
  if (row < 0 || row >= map.Rows()) return out;
  for (int32_t c = std::max(from, 0); c <= to && c < map.Columns(); ++c) {
    const uint8_t ch = map.CharAt(row, c);
    const bool line = (map.AttrAt(row, c) & kAttrLineDraw) != 0;
    out.push_back(static_cast<char>(line && !lineDrawAsLetters ? BoxCharacter(ch, false) : ch));
  }
  return out;
}

// Leading blanks stay, every inner run of blanks and tabs becomes one tab.
std::string TabFilter(const std::string& row) {
  // Two blanks, "ab", three blanks and "c" give two blanks, "ab", one tab and "c". The tab goes
  // out as soon as a gap begins, so a row that ends in blanks gets a trailing tab, which
  // SelectionText removes.
  enum { kStart, kLeading, kText, kGap } state = kStart;
  std::string out;
  for (char c : row) {
    const bool blank = c == ' ' || c == '\t';
    switch (state) {
      case kStart:
      case kLeading:
        out.push_back(c);
        state = blank ? kLeading : kText;
        break;
      case kText:
        if (blank) {
          out.push_back('\t');
          state = kGap;
        } else {
          out.push_back(c);
        }
        break;
      case kGap:
        if (!blank) {
          out.push_back(c);
          state = kText;
        }
        break;
    }
  }
  return out;
}

}  // namespace

std::string SelectionText(const TtyMap& map, const CellSelection& s, bool asTable) {
  std::string text;
  const int32_t left = std::min(s.anchorColumn, s.endColumn);
  const int32_t right = std::max(s.anchorColumn, s.endColumn);
  for (int32_t r = std::min(s.anchorRow, s.endRow); r <= std::max(s.anchorRow, s.endRow); ++r) {
    std::string row = RowCells(map, r, left, right, asTable);
    if (asTable) row = TabFilter(row);
    while (!row.empty() && (row.back() == ' ' || row.back() == '\t')) row.pop_back();
    text += row;
    text += "\r\n";
  }
  return text;
}

std::vector<ActionKey> PasteKeys(const std::string& text, bool pasteTermination) {
  std::vector<ActionKey> keys;
  for (char c : text) {
    if (c == '\0') break;
    if (c == '\t' || c == '\n') {
      if (!pasteTermination) break;
      keys.push_back({c == '\t' ? 9u : 13u, 0});
      continue;
    }
    // A carriage return and line feed together thus give one key 13, not two.
    if (c == '\r') continue;
    keys.push_back({0, static_cast<uint8_t>(c)});
  }
  return keys;
}

bool SelectWord(const TtyMap& map, int32_t column, int32_t row, bool markAlphanumeric, CellSelection& out) {
  out = CellSelection{};
  if (row < 0 || row >= map.Rows() || column < 0 || column >= map.Columns()) return false;
  auto selectable = [&](int32_t c) {
    const size_t cell = static_cast<size_t>(row) * static_cast<size_t>(map.Columns()) + static_cast<size_t>(c);
    return markAlphanumeric ? map.IsWordChar(cell) : map.CharAt(row, c) != ' ';
  };
  // The cell is recorded even when the answer is false, but with state 0, for which Contains is
  // false.
  out.anchorColumn = out.endColumn = column;
  out.anchorRow = out.endRow = row;
  if (!selectable(column)) return false;
  while (out.anchorColumn > 0 && selectable(out.anchorColumn - 1)) --out.anchorColumn;
  while (out.endColumn + 1 < map.Columns() && selectable(out.endColumn + 1)) ++out.endColumn;
  out.state = 2;
  return true;
}

std::string AutoPasteText(const TtyMap& map, const CellSelection& s, bool pasteTermination) {
  const int32_t left = std::min(s.anchorColumn, s.endColumn);
  const int32_t right = std::max(s.anchorColumn, s.endColumn);
  const int32_t top = std::min(s.anchorRow, s.endRow);
  if (!pasteTermination) {
    std::string row = RowCells(map, top, left, right, true);
    const size_t cut = row.find_first_of("\t\r\n");
    return cut == std::string::npos ? row : row.substr(0, cut);
  }
  std::string text;
  // Rows keep their trailing blanks here, so a block 10 columns wide inside the model gives 10
  // characters and a line feed per row.
  for (int32_t r = top; r <= std::max(s.anchorRow, s.endRow); ++r) text += RowCells(map, r, left, right, true) + "\n";
  return text;
}

}  // namespace zep::guife
