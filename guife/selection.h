#pragma once
// Block selection in a terminal view and what is done with it: the selected cells as text (copy)
// or as a table (runs of blanks become tabs), the keys a pasted text gives, and the word a
// double click selects with the text an automatic paste sends. Rows are model rows.
#include <cstdint>
#include <string>
#include <vector>

#include "guife/action_text.h"
#include "guife/screen_model.h"

namespace zep::guife {

struct CellSelection {
  int32_t state = 0;  // 0 none, 1 being dragged, 2 selected
  int32_t anchorColumn = 0;
  int32_t anchorRow = 0;
  int32_t endColumn = 0;
  int32_t endRow = 0;
  // Anchor and end exchanged per direction, so that anchor <= end.
  void Order();
  bool Contains(int32_t column, int32_t row) const;
  int32_t Cells() const;
};

// The cell under a canvas point, clamped to the model.
void CellAt(const TtyMap& map, int32_t cellWidth, int32_t cellHeight, int32_t x, int32_t y, int32_t& column,
            int32_t& row);

// The selected rows, each ended by carriage return and line feed, trailing blanks and tabs
// removed. As text, line-drawing cells read as '-', '|' and '+'; as a table they stay letters
// and each inner run of blanks is one tab.
std::string SelectionText(const TtyMap& map, const CellSelection& selection, bool asTable);

// The keys of a pasted text: a tab and a line feed are the keys 9 and 13 with pasteTermination,
// and end the paste without it; a carriage return is skipped; any other character goes as a
// character (key 0).
std::vector<ActionKey> PasteKeys(const std::string& text, bool pasteTermination);

// Word selection at a cell: false when the cell is not selectable (alphanumeric with
// markAlphanumeric, else not blank); otherwise the selection grows within the row.
bool SelectWord(const TtyMap& map, int32_t column, int32_t row, bool markAlphanumeric, CellSelection& out);

// What an automatic paste sends: with pasteTermination every selected row followed by a line
// feed, without it the first row up to its first tab, carriage return or line feed.
std::string AutoPasteText(const TtyMap& map, const CellSelection& selection, bool pasteTermination);

}  // namespace zep::guife
