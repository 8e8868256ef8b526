/*
 * Checks and converts the data of panel requests; it keeps no state, so each result depends on the
 * arguments alone. PanelRequestFits decides whether a block is long enough for its function
 * letter, first by a fixed size and then by the counts stored in the block, using
 * FieldDefinitionSize for field definitions. The text and list helpers take raw pointers and
 * lengths without checking them, so the size check has to come before them. The remaining
 * functions turn attributes into colour indexes and keys into panel keys.
 */
#include "guife/panel_rules.h"

#include <algorithm>

namespace zep::guife {

namespace {

// The bytes a function reads or writes at fixed places, the header included.
size_t FixedSize(uint8_t letter) {
  switch (letter) {
    case 'G':
      return 16;
    case 'F': case 'E': case 'D': case '7': case 'H': case 'M': case 'U': case 'Z': case 'T': case 't':
      return 7;
    case '3': case 'h': case 'b': case 'a': case 'g': case 'e': case 'd': case 'c': case 'u':
      return 9;
    case '4': case 'z': case 'l': case 'O':
      return 11;
    case 'o':
      return 5 + kPanelOptionCount;
    case 'P':
      return 5 + kPanelAttributeCount * kPanelAttributeSize;
    case 's':
      return 87;
    case 'C':
      return 61;
    case 'p':
      return kMenuItemsAt;
    default:
      // Letters not listed above, unknown ones included, need just the header, and
      // PanelRequestFits then accepts them.
      return kPanelHeader;
  }
}

// The virtual key of a key code that is no typed character, else 0.
uint32_t VirtualKeyOf(uint32_t keyCode) { return (keyCode >> 8) == 0xFF ? 0 : keyCode & 0xFF; }

}  // namespace

// Returns the bytes a field definition needs, which may exceed block.size; 0 means the block ends
// before the kind or a text length could be read.
size_t FieldDefinitionSize(const PanelBlock& block) {
  if (block.size < FixedSize('C')) return 0;
  // The text length is read from the block itself, so its two bytes must be present first. A 'C'
  // field with length 5 at 78 needs 82 + 5 = 87 bytes.
  auto counted = [&](size_t lengthAt, size_t textAt) -> size_t {
    if (block.size < lengthAt + 2) return 0;
    return textAt + block.Number(lengthAt);
  };
  switch (block.Byte(60)) {
    case 'X':
      return 96;
    case 'N':
      return 91;
    case 'D':
    case 'T':
      return 90;
    case 'C':
      return counted(78, 82);
    case 'R':
      return counted(92, 136);
    case 'P':
      return counted(77, 85);
    case 'S':
      return 88;
    case 'L':
      return 87;
    case 'M':
      return 92;
    default:
      return FixedSize('C');
  }
}

bool PanelRequestFits(const PanelBlock& block) {
  if (block.data == nullptr || block.size < kPanelHeader) return false;
  const uint8_t letter = block.Letter();
  // This has to precede the switch, whose cases read their counts from the fixed part.
  if (block.size < FixedSize(letter)) return false;
  switch (letter) {
    case 'C': {
      const size_t need = FieldDefinitionSize(block);
      return need != 0 && block.size >= need;
    }
    case 'g':
      return block.size >= 11u + block.Number(7);
    case 'z':
      return block.size >= 11u + block.Number(7);
    case 'l':
      // The cast makes the product a size_t, so two large counts cannot overflow an int. Counts of
      // 20 and 10 need 11 + 200 = 211 bytes.
      return block.size >= 11u + static_cast<size_t>(block.Number(7)) * block.Number(9);
    case 'p': {
      const uint8_t menu = block.Byte(5);
      if (menu < 1 || menu > kMenuCount) return true;  // builds nothing
      const size_t title = kMenuTitlesAt + kMenuTitleRecord * (menu - 1u);
      // The title must end inside its own record; the total size checked below would not notice
      // one running into the next.
      if (block.Number(title) > kMenuTitleRecord - 11) return false;
      if (3u + block.Number(924) > kMenuItemRecord) return false;
      return block.size >= kMenuItemsAt + static_cast<size_t>(kMenuItemRecord) * block.Number(922);
    }
    default:
      return true;
  }
}

// Attributes count from 1; -1 means there is no such attribute or no valid colour code.
int ForegroundIndex(const uint8_t table[kPanelAttributeCount * kPanelAttributeSize], int attribute) {
  if (attribute < 1 || attribute > static_cast<int>(kPanelAttributeCount)) return -1;
  const uint8_t* e = table + kPanelAttributeSize * static_cast<size_t>(attribute - 1);
  const uint8_t flags = e[3];
  int code = 0;
  if (flags & 0x20) {
    // With 0x20 set this picks the same byte as BackgroundIndex, so a digit code gives equal text
    // and background colours.
    code = (flags & 4) ? e[0] : e[1];
  } else {
    code = (flags & 4) ? e[1] : e[0];
    // Moves a digit to its letter: '2' (0x32) becomes 'C' (0x43), index 10 instead of 2.
    if (flags & 1) code += 0x11;
  }
  if (code >= '0' && code <= '7') return code - '0';
  if (code >= 'A' && code <= 'H') return code - 'A' + 8;
  return -1;
}

// Yields 0 to 7 only: letters fold onto the digits' range, so 'C' gives 2 as '2' does, and
// anything invalid gives 0.
int BackgroundIndex(const uint8_t table[kPanelAttributeCount * kPanelAttributeSize], int attribute) {
  if (attribute < 1 || attribute > static_cast<int>(kPanelAttributeCount)) return 0;
  const uint8_t* e = table + kPanelAttributeSize * static_cast<size_t>(attribute - 1);
  const int code = (e[3] & 4) ? e[0] : e[1];
  if (code >= '1' && code <= '7') return code - '0';
  if (code >= 'B' && code <= 'H') return code - 'A';
  return 0;
}

// Swaps bits 0 and 2 and keeps the rest, so 1 becomes 4, 3 becomes 6 and 9 becomes 12; applying it
// twice restores the index.
int PaletteEntryOfPanelColour(int i) { return (i & ~5) | ((i & 1) << 2) | ((i & 4) >> 2); }

bool ColourOptionsOfKind(uint8_t kind, int& foreground, int& background) {
  switch (kind) {
    case 'X': case 'N': case 'D': case 'T':
      foreground = 0;
      break;
    case 'C':
      foreground = 3;
      break;
    case 'R':
      foreground = 6;
      break;
    case 'L':
      foreground = 10;
      break;
    case 'M':
      foreground = 13;
      break;
    case 'S':
      foreground = 16;
      break;
    default:
      // Both outputs are left untouched here, so callers must test the result before using them.
      return false;
  }
  background = foreground + 1;
  return true;
}

std::string PanelLabel(uint8_t mnemonic, uint16_t position, const uint8_t* text, size_t length) {
  std::string label(reinterpret_cast<const char*>(text), length);
  if (mnemonic != ' ' && position < length) label.insert(position, 1, '&');
  // The cut comes after the insertion, so the ampersand counts towards the limit.
  if (label.size() > kPanelLabelLimit - 1) label.resize(kPanelLabelLimit - 1);
  return label;
}

std::string PanelMenuText(const uint8_t* text, size_t length, int32_t mnemonic, size_t limit) {
  std::string out;
  for (size_t i = 0; i < length && out.size() < limit; ++i) {
    // The signed comparison lets a negative mnemonic match no character.
    if (static_cast<int64_t>(i) == mnemonic) out.push_back('&');
    out.push_back(static_cast<char>(text[i]));
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string FixedWidthText(const std::string& text, size_t length) {
  std::string out = text.substr(0, std::min(text.size(), length));
  const size_t end = out.find('\0');
  // Text after a NUL is dropped before padding, so "AB", NUL, "C" at length 4 gives "AB" and two
  // blanks.
  if (end != std::string::npos) out.resize(end);
  out.resize(length, ' ');
  return out;
}

std::string FixedWidthLines(const std::string& text, size_t total, size_t width) {
  // A zero width would divide by zero at a line break.
  if (width == 0) return FixedWidthText(text, total);
  std::string out(total, ' ');
  const size_t end = std::min({text.size(), total, text.find('\0')});
  size_t at = 0;
  for (size_t i = 0; i < end && at < total; ++i) {
    const char c = text[i];
    if (c == '\r') {
      if (i + 1 < end && text[i + 1] == '\n') ++i;
      // With width 4 and total 8, "AB", CR LF, "CD" puts "CD" at offset 4.
      at = (at / width + 1) * width;  // the rest of the line stays blank
      continue;
    }
    out[at++] = c;
  }
  return out;
}

std::vector<std::string> ListItems(const uint8_t* items, size_t width, size_t count) {
  std::vector<std::string> out;
  // Only the copied text is limited; the step between items stays the full width.
  const size_t taken = std::min(width, kPanelItemLimit);
  for (size_t k = 0; k < count; ++k) {
    const char* item = reinterpret_cast<const char*>(items + k * width);
    std::string text(item, taken);
    // Blank items are skipped, so an item's place in the result can be lower than in the request.
    // A zero width yields no items.
    if (text.find_first_not_of(' ') == std::string::npos) continue;
    out.push_back(std::move(text));
  }
  return out;
}

PanelKey TranslatePanelKey(const TermInfo& term, uint32_t keyCode, uint8_t character, bool full) {
  // Done before the lookup, and the returned key code carries the change too: 0x187 becomes 0x170.
  if ((keyCode & 0xFF) == 0x87) keyCode = (keyCode & ~0xFFu) | 0x70;
  uint16_t code = static_cast<uint16_t>(keyCode);
  uint8_t translated = character, kind = 0, a = 0, b = 0;
  const bool known = term.TranslateKey(code, translated, kind, a, b);
  PanelKey key;
  key.keyCode = keyCode;
  key.character = character;
  // A terminating key wins whatever full says, and keeps the untranslated character.
  if (known && (kind & kKeyAction) && a == 1) {
    key.what = PanelKeyClass::kTerminating;
    return key;
  }
  if (!full) return key;
  // In a full translation the key code survives only as the table's b value for a terminate entry;
  // otherwise it is 0 and the translated character carries the key.
  key.keyCode = (kind & kKeyTerminate) ? b : 0;
  key.character = translated;
  if (kind & kKeyTerminate) key.what = PanelKeyClass::kFunctionKey;
  return key;
}

bool FullTranslation(PanelKeyHandler handler, uint32_t keyCode, uint8_t character, bool listEdge) {
  const uint32_t vk = VirtualKeyOf(keyCode);
  switch (handler) {
    case PanelKeyHandler::kList:
      // Up and down arrows are fully translated only at the list's edge; elsewhere they keep their
      // key code.
      if (vk == 0x26 || vk == 0x28) return listEdge;
      return character < 0x20;
    case PanelKeyHandler::kEditBox:
      // Arrows, Enter, Backspace and Delete are excepted, so an edit box's own editing keys are
      // not replaced.
      return character < 0x20 && keyCode > 0 && !(vk >= 0x25 && vk <= 0x28) && vk != 0x0D && vk != 0x08 &&
             vk != 0x2E;
    default:
      return character < 0x20;
  }
}

}  // namespace zep::guife
