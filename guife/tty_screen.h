#pragma once
// The terminal view's cells and their bookkeeping, apart from its window: the screen model
// with its scroll buffer above the screen, the top row, the caret's cell and mode, and the
// cell rectangles changed since the last flush. The window (tty_view.h) paints from it.
#include <cstdint>
#include <string>
#include <vector>

#include "guife/screen_model.h"

namespace zep::guife {

// A pending update: 0 repaint from the model, 1 erase, 2 erase all (earlier ones are void).
struct PendingUpdate {
  int kind = 0;
  CellRect cells;  // model rows
  uint16_t attribute = 0;
};

// A line-drawing cell's letter read back: code page 437's box character (lineDraw) or '-' for
// q and Q, '|' for x and X and '+' for the other letters; any other character as it is.
uint8_t BoxCharacter(uint8_t letter, bool lineDraw);

// A rectangle of cells, right and bottom exclusive.
struct CellBox {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

class TtyScreen {
 public:
  // A screen of rows x columns with scrollBack rows of scroll buffer above it.
  TtyScreen(int32_t rows, int32_t columns, int32_t scrollBack);

  int32_t Rows() const { return rows_; }
  int32_t Columns() const { return map_.Columns(); }
  int32_t TopRow() const { return top_; }
  int32_t ScrollBackLimit() const { return limit_; }
  const TtyMap& Map() const { return map_; }

  // Screen rows (0-based) from here on.
  void WriteText(const char* text, int32_t row, int32_t column, uint16_t attribute);
  void ClearScreen(uint16_t attribute);
  void ClearRect(int32_t column, int32_t row, int32_t width, int32_t height, uint16_t attribute);
  void FillArea(int32_t column, int32_t row, int32_t width, int32_t height, uint8_t character, uint16_t attribute);
  void ScrollScreen(int32_t lines, uint16_t attribute);
  // The frame of a window drawn one cell around its rectangle with line-drawing letters, its
  // title in the top edge; both rectangles are in the same cells, and this screen shows the
  // view rectangle: what falls outside it is left out. No update is recorded.
  void DrawBorder(const CellBox& window, const CellBox& view, uint16_t attribute, const std::string& title);
  // Blank-filled, then the model's characters from the cell on, into the following rows; line
  // drawing cells give box characters (lineDraw) or '-', '|' and '+'. Not NUL-ended.
  void ReadScreen(int32_t column, int32_t row, int32_t length, char* buffer, bool lineDraw) const;
  // The text of one screen row, trailing blanks kept.
  std::string RowText(int32_t row) const;
  uint16_t AttrAt(int32_t row, int32_t column) const { return map_.AttrAt(top_ + row, column); }

  // The caret: screen cell and mode (0 overtype, 1 insert, 2 full field); -1 for none.
  void SetCaret(int32_t column, int32_t row, int mode);
  void RemoveCaret();
  int32_t CaretColumn() const { return caretColumn_; }
  int32_t CaretRow() const { return caretRow_; }
  int CaretMode() const { return caretMode_; }

  int32_t defaultForeground = 9;
  int32_t defaultBackground = 8;

  // The updates recorded since the last call, and whether the whole view must be repainted.
  std::vector<PendingUpdate> TakeUpdates(bool& whole);

 private:
  void AddUpdate(int kind, const CellRect& cells, uint16_t attribute);
  TtyMap map_;
  int32_t rows_;
  int32_t top_ = 0;
  int32_t limit_;
  bool whole_ = false;
  int32_t caretColumn_ = -1;
  int32_t caretRow_ = -1;
  int caretMode_ = 0;
  std::vector<PendingUpdate> pending_;
};

}  // namespace zep::guife
