/*
 * Keeps a terminal screen as a view of some rows of a taller cell model, whose extra rows form the
 * scroll buffer. Callers give screen rows and the methods add top_ to reach model rows, so
 * scrolling can move the view without copying cells. Text, clears and fills change the model at
 * once and queue a rectangle. The painter later collects the queue and the whole-view flag through
 * TakeUpdates, which resets both.
 */
#include "guife/tty_screen.h"

#include <algorithm>
#include <cstring>

namespace zep::guife {

// Code page 437's box characters of the line-drawing letters, single and double lines.
uint8_t BoxCharacter(uint8_t letter, bool lineDraw) {
  static const char kLetters[] = "jklmnqtuvwxJKLMNQTUVWX";
  static const uint8_t kBoxes[] = {0xD9, 0xBF, 0xDA, 0xC0, 0xC5, 0xC4, 0xC3, 0xB4, 0xC1, 0xC2, 0xB3,
                                   0xBC, 0xBB, 0xC9, 0xC8, 0xCE, 0xCD, 0xCC, 0xB9, 0xCA, 0xCB, 0xBA};
  // strchr would match the table's own NUL for letter 0 and give index 22, one past the last box
  // byte, hence the test first.
  const char* at = letter != 0 ? std::strchr(kLetters, letter) : nullptr;
  if (at == nullptr) return letter;
  if (lineDraw) return kBoxes[at - kLetters];
  if (letter == 'q' || letter == 'Q') return '-';
  if (letter == 'x' || letter == 'X') return '|';
  return '+';
}

TtyScreen::TtyScreen(int32_t rows, int32_t columns, int32_t scrollBack)
    : map_(rows + std::max(scrollBack, 0), columns), rows_(rows), limit_(std::max(scrollBack, 0)) {}

void TtyScreen::AddUpdate(int kind, const CellRect& cells, uint16_t attribute) {
  if (kind == 2) pending_.clear();
  pending_.push_back({kind, cells, attribute});
}

void TtyScreen::WriteText(const char* text, int32_t row, int32_t column, uint16_t attribute) {
  if (text == nullptr) return;
  const int32_t columns = map_.Columns();
  int32_t modelRow = top_ + row;
  int32_t len = static_cast<int32_t>(std::strlen(text));
  // Piece by piece: the part up to the row's end, then whole rows from column 0.
  while (len > 0 && columns > 0) {
    // With 80 columns, 10 characters from column 75 become 5 there and 5 at column 0 of the next
    // row. A column at or past the right edge leaves no room and nothing is written.
    const int32_t piece = column >= 0 ? std::min(len, columns - column) : len;
    if (piece <= 0) break;
    map_.WriteRun(text, modelRow, column, piece, attribute);
    AddUpdate(0, {column, column + piece - 1, modelRow, modelRow}, attribute);
    text += piece;
    len -= piece;
    column = 0;
    ++modelRow;
  }
}

void TtyScreen::ClearScreen(uint16_t attribute) {
  const uint16_t a = attribute & 0xFF11;
  map_.FillAll(a);
  // Going back to row 0 also gives up the scrolled-off text, since the fill covers the scroll
  // buffer too.
  top_ = 0;
  AddUpdate(2, {0, map_.Columns() - 1, 0, map_.Rows() - 1}, a);
  whole_ = true;
}

void TtyScreen::ClearRect(int32_t column, int32_t row, int32_t width, int32_t height, uint16_t attribute) {
  const uint16_t a = attribute & 0xFF11;
  map_.FillBlankRect(column, top_ + row, width, height, a);
  AddUpdate(1, {column, column + width - 1, top_ + row, top_ + row + height - 1}, a);
}

void TtyScreen::FillArea(int32_t column, int32_t row, int32_t width, int32_t height, uint8_t character,
                         uint16_t attribute) {
  const uint16_t a = attribute & 0xFF11;
  map_.FillRect(column, top_ + row, width, height, character, a);
  AddUpdate(1, {column, column + width - 1, top_ + row, top_ + row + height - 1}, a);
}

void TtyScreen::ScrollScreen(int32_t lines, uint16_t attribute) {
  // While the scroll buffer has room, only top_ moves. With limit_ 100, top_ 98 and 5 lines, 103
  // is too far: the model itself is scrolled by the 3 rows in excess and top_ stops at 100.
  if (top_ + lines <= limit_) {
    top_ += lines;
    whole_ = true;  // the window shows the screen from the new top row
    return;
  }
  map_.ScrollUp(top_ + lines - limit_, attribute & 0xF000);
  top_ = limit_;
  AddUpdate(0, {0, map_.Columns() - 1, 0, map_.Rows() - 1}, 0);
}

void TtyScreen::DrawBorder(const CellBox& window, const CellBox& view, uint16_t attribute, const std::string& title) {
  const int32_t width = view.right - view.left, height = view.bottom - view.top;
  // The frame lies just outside the window: for left 10 and right 30 with the view starting at 0,
  // the sides fall in columns 9 and 30.
  const int32_t l = window.left - 1 - view.left, r = window.right - view.left;
  const int32_t t = window.top - 1 - view.top, b = window.bottom - view.top;
  auto put = [&](int32_t row, int32_t column, uint8_t character, uint16_t a) {
    // Cells are dropped one by one, so a partly hidden frame still shows its visible part.
    if (row < 0 || row >= height || column < 0 || column >= width || column >= map_.Columns()) return;
    if (top_ + row >= map_.Rows()) return;
    const size_t cell = static_cast<size_t>(top_ + row) * static_cast<size_t>(map_.Columns()) + static_cast<size_t>(column);
    map_.Characters()[cell] = character;
    map_.Attributes()[cell] = a;
  };
  const uint16_t line = attribute | kAttrLineDraw;
  for (int32_t c = l + 1; c < r; ++c) {
    put(t, c, 'q', line);
    put(b, c, 'q', line);
  }
  for (int32_t row = t + 1; row < b; ++row) {
    put(row, l, 'x', line);
    put(row, r, 'x', line);
  }
  put(t, l, 'l', line);
  put(t, r, 'k', line);
  put(b, l, 'm', line);
  put(b, r, 'j', line);
  // The title overwrites the top edge between the corners and is cut before the right one. It is
  // written without adding the line-drawing flag, which would make ReadScreen turn letters such as
  // q into box characters.
  for (size_t i = 0; i < title.size() && l + 1 + static_cast<int32_t>(i) < r; ++i) {
    put(t, l + 1 + static_cast<int32_t>(i), static_cast<uint8_t>(title[i]), attribute);
  }
}

void TtyScreen::ReadScreen(int32_t column, int32_t row, int32_t length, char* buffer, bool lineDraw) const {
  if (length <= 0) return;
  // Blanks go in first, so an early return or the end of the model still leaves the whole buffer
  // defined.
  std::memset(buffer, ' ', static_cast<size_t>(length));
  const int32_t columns = map_.Columns();
  if (columns <= 0 || column < 0 || row + top_ < 0) return;
  size_t cell = static_cast<size_t>(top_ + row) * static_cast<size_t>(columns) + static_cast<size_t>(column);
  const size_t end = map_.CellCount();
  TtyMap& map = const_cast<TtyMap&>(map_);
  for (int32_t i = 0; i < length && cell < end; ++i, ++cell) {
    const uint8_t c = map.Characters()[cell];
    buffer[i] = static_cast<char>((map.Attributes()[cell] & kAttrLineDraw) ? BoxCharacter(c, lineDraw) : c);
  }
}

std::string TtyScreen::RowText(int32_t row) const {
  std::string text(static_cast<size_t>(map_.Columns()), ' ');
  ReadScreen(0, row, map_.Columns(), text.data(), false);
  return text;
}

void TtyScreen::SetCaret(int32_t column, int32_t row, int mode) {
  caretColumn_ = column;
  caretRow_ = row;
  caretMode_ = mode;
}

void TtyScreen::RemoveCaret() { caretColumn_ = caretRow_ = -1; }

std::vector<PendingUpdate> TtyScreen::TakeUpdates(bool& whole) {
  whole = whole_;
  whole_ = false;
  std::vector<PendingUpdate> out;
  out.swap(pending_);
  return out;
}

}  // namespace zep::guife
