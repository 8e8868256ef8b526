#pragma once
// The byte-level rules of screen panels, apart from any window: the request block and its
// checks, the attribute and colour rules, labels and menu texts with their mnemonics, the
// fixed-width texts read back from controls, list items, and the classification of a key that
// reaches a panel control.
//
// A panel request is the sender's block: byte 0 the panel function, bytes 1-4 the target view
// (written by the front end), then the function's fields; numbers are 16-bit, high byte first.
// `PanelRequestFits` checks, before anything is read or written, that every fixed field and
// every counted part of the function lies inside the block, so that no handler reads or writes
// past it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "guife/term_info.h"

namespace zep::guife {

inline constexpr size_t kPanelHeader = 5;          // the letter and the target view
inline constexpr size_t kPanelEventSize = 11;
inline constexpr size_t kPanelAttributeCount = 16;
inline constexpr size_t kPanelAttributeSize = 5;
inline constexpr size_t kPanelOptionCount = 18;
inline constexpr size_t kPanelTextLimit = 20000;   // "T" and "t"
inline constexpr size_t kPanelLabelLimit = 136;    // a control's label with its NUL
inline constexpr size_t kPanelItemLimit = 132;     // one list item
inline constexpr size_t kMenuTitleLimit = 41;
inline constexpr size_t kMenuItemLimit = 30;
inline constexpr size_t kMenuCount = 15;
inline constexpr size_t kMenuTitleRecord = 60;
inline constexpr size_t kMenuItemRecord = 70;
inline constexpr size_t kMenuTitlesAt = 13;
inline constexpr size_t kMenuItemsAt = 926;

// A view of the sender's block with its length.
struct PanelBlock {
  uint8_t* data = nullptr;
  size_t size = 0;

  uint8_t Letter() const { return data[0]; }
  uint8_t Byte(size_t at) const { return data[at]; }
  bool Flag(size_t at) const { return data[at] == 'Y'; }
  uint16_t Number(size_t at) const { return static_cast<uint16_t>((data[at] << 8) | data[at + 1]); }
  void PutNumber(size_t at, uint16_t value) {
    data[at] = static_cast<uint8_t>(value >> 8);
    data[at + 1] = static_cast<uint8_t>(value);
  }
};

// True when the block holds every field its function reads or writes (a letter without a
// function needs only the header). A request that does not fit is refused whole.
bool PanelRequestFits(const PanelBlock& block);

// The bytes a field definition ("C") of that kind needs, its label included; 0 when the
// block is too short to say.
size_t FieldDefinitionSize(const PanelBlock& block);

// The colour rules over the 80-byte attribute table (entries 1 to 16). ForegroundIndex: the
// panel colour 0 to 15, or -1 for the standard colour 0. BackgroundIndex: the brush 0 to 7.
int ForegroundIndex(const uint8_t table[kPanelAttributeCount * kPanelAttributeSize], int attribute);
int BackgroundIndex(const uint8_t table[kPanelAttributeCount * kPanelAttributeSize], int attribute);

// The effective colour property that panel colour i takes: i with its bits 0 and 2 exchanged.
int PaletteEntryOfPanelColour(int panelColour);

// The option pair (foreground, background) of a kind letter for "a"; false for a letter
// without colours.
bool ColourOptionsOfKind(uint8_t kind, int& foreground, int& background);

// A control's label: the len characters with one "&" before position k when the mnemonic
// character is not a blank and k < len; cut to what fits 136 bytes with its NUL.
std::string PanelLabel(uint8_t mnemonic, uint16_t position, const uint8_t* text, size_t length);

// A menu title (position counting from 0) or item (the record's position minus 1) text: one
// "&" before the mnemonic position, at most limit characters produced (an "&" together with its
// character), trailing blanks removed.
std::string PanelMenuText(const uint8_t* text, size_t length, int32_t mnemonic, size_t limit);

// "g": the text read (at most length bytes, ended by its NUL when shorter) laid out as exactly
// length bytes, blanks after its end.
std::string FixedWidthText(const std::string& text, size_t length);
// "z": the text laid out as lines of width characters in total bytes; a CR (and the LF after
// it) ends a line, the rest of which is blanks.
std::string FixedWidthLines(const std::string& text, size_t total, size_t width);
// "l": the items of a fill request, each the first min(width, 132) bytes of its width bytes,
// those made only of blanks left out.
std::vector<std::string> ListItems(const uint8_t* items, size_t width, size_t count);

// What a key that reaches a panel control is.
enum class PanelKeyClass {
  kTerminating,   // ends the panel's field input; goes to the window's character input
  kFunctionKey,   // queued as an event of kind 4 with (0, code)
  kCharacter,     // the control's own rule applies to the character
};
struct PanelKey {
  PanelKeyClass what = PanelKeyClass::kCharacter;
  uint32_t keyCode = 0;
  uint8_t character = 0;
};
// The two translations of a key handler: full, or only the test for a terminating key.
PanelKey TranslatePanelKey(const TermInfo& term, uint32_t keyCode, uint8_t character, bool full);

// The handlers of the control kinds and their choice of translation.
enum class PanelKeyHandler { kEditLine, kButton, kRadio, kList, kEditBox };
// listEdge: for lists, Up while the first item or Down while the last item is selected.
bool FullTranslation(PanelKeyHandler handler, uint32_t keyCode, uint8_t character, bool listEdge);

}  // namespace zep::guife
