// The byte rules of screen panels apart from any window: which requests hold their fields, the
// colour rules of the attribute table, labels and menu texts with mnemonics, the texts read back
// from controls, list items, frame geometry for given metrics and the classification of keys.
// Expected values are the definitions' own examples, or worked out by hand from their rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "guife/panel_controls.h"
#include "guife/panel_rules.h"
#include "guife/term_info.h"
#include "tests/guife/panel_request.h"

namespace {

using namespace zep::guife;

// A request that knows whether it holds its function's fields.
struct Block : zep::guife::testing::Request {
  // Bytes that are not set stay blanks, so a number field left alone reads as 0x2020, which is
  // 8224, and not as 0. A case that depends on a length or a count has to set it.
  Block(char letter, size_t size) : Request(letter, size) {}
  // Hides the base setter so that a chain keeps the type Block. With the base's Request& the case
  // tables could not store the end of a chain in their Block member. The block is copied out of
  // the temporary before the row's expression ends.
  Block& Number(size_t at, uint16_t v) {
    Request::Number(at, v);
    return *this;
  }
  Block& Byte(size_t at, uint8_t v) {
    Request::Byte(at, v);
    return *this;
  }
  // Hands over a pointer into the vector together with its true size, so the answer rests on the
  // size given at construction. It is not const, which is why the loop over the cases takes them
  // by plain reference.
  bool Fits() { return PanelRequestFits(PanelBlock{bytes.data(), bytes.size()}); }
};

// A field definition of a kind with a label length where the kind keeps it.
Block Definition(char kind, size_t size, uint16_t labelLength = 0) {
  Block b('C', size);
  // The kind letter sits at offset 60, so only a block of 61 bytes or more can hold it. At 60
  // bytes it is left out, which makes the case of a definition without its kind.
  if (size > 60) b.Byte(60, static_cast<uint8_t>(kind));
  // The offset of the label length depends on the kind, and 0 stands for a kind that keeps none.
  // The label itself starts later: a check box of 85 bytes with a label of 3 just fits, so its
  // text begins at 82.
  const size_t lengthAt = kind == 'C' ? 78 : kind == 'R' ? 92 : kind == 'P' ? 77 : 0;
  // Both bytes of the number must lie inside the vector, since the setter does not check. A radio
  // button needs 92 + 2 = 94 bytes, so at 93 nothing is written and the block goes to the check as
  // it is.
  if (lengthAt != 0 && size >= lengthAt + 2) b.Number(lengthAt, labelLength);
  return b;
}

// Most rows come in pairs, the smallest block that fits and one a byte shorter, which pins each
// limit exactly. Where data follows a length, the sizes add up: "g" needs 11 + 5 = 16, "z" 11 + 20
// = 31 and "l" 11 + 2 * 140 = 291. The huge "l" multiplies 65535 by 65535, more than a signed
// 32-bit int holds, and must still be refused. With no menu, "p" fits although it counts nine
// items.
TEST(PanelRequests, EveryFieldOfAFunctionMustLieInsideTheBlock) {
  struct Case {
    const char* what;
    Block block;
    bool fits;
  } cases[] = {
      {"header only", Block('R', 5), true},
      {"shorter than the header", Block('R', 4), false},
      {"a letter without a function", Block('q', 5), true},
      {"G writes 5 to 15", Block('G', 16), true},
      {"G one short", Block('G', 15), false},
      {"F names its field at 5", Block('F', 7), true},
      {"F one short", Block('F', 6), false},
      {"g of 5 bytes", Block('g', 16).Number(7, 5), true},
      {"g one short", Block('g', 15).Number(7, 5), false},
      {"z of 20 bytes", Block('z', 31).Number(7, 20).Number(9, 10), true},
      {"z one short", Block('z', 30).Number(7, 20).Number(9, 10), false},
      {"l of two items of 140", Block('l', 291).Number(7, 140).Number(9, 2), true},
      {"l one short", Block('l', 290).Number(7, 140).Number(9, 2), false},
      {"l whose count times width is huge", Block('l', 300).Number(7, 65535).Number(9, 65535), false},
      {"4 writes 7 to 10", Block('4', 11), true},
      {"4 one short", Block('4', 10), false},
      {"P the whole attribute table", Block('P', 85), true},
      {"P one short", Block('P', 84), false},
      {"o eighteen options", Block('o', 23), true},
      {"o one short", Block('o', 22), false},
      {"s the values up to 86", Block('s', 87), true},
      {"s one short", Block('s', 86), false},
      {"O row and column", Block('O', 11), true},
      {"O one short", Block('O', 10), false},
      {"C entry text field", Definition('X', 96), true},
      {"C X one short of its display flag", Definition('X', 95), false},
      {"C N", Definition('N', 91), true},
      {"C N one short", Definition('N', 90), false},
      {"C D", Definition('D', 90), true},
      {"C T one short", Definition('T', 89), false},
      {"C check box with a label of 3", Definition('C', 85, 3), true},
      {"C check box label one short", Definition('C', 84, 3), false},
      {"C radio button with a label of 3", Definition('R', 139, 3), true},
      {"C radio label one short", Definition('R', 138, 3), false},
      {"C radio without its label length", Definition('R', 93), false},
      {"C push button with a label of 2", Definition('P', 87, 2), true},
      {"C push button label one short", Definition('P', 86, 2), false},
      {"C scroll bar", Definition('S', 88), true},
      {"C scroll bar one short", Definition('S', 87), false},
      {"C list", Definition('L', 87), true},
      {"C list one short", Definition('L', 86), false},
      {"C edit box", Definition('M', 92), true},
      {"C edit box one short", Definition('M', 91), false},
      {"C of an unknown kind", Definition('Q', 61), true},
      {"C without its kind", Definition('Q', 60), false},
      {"p two items of 10", Block('p', 1066).Byte(5, 1).Number(13, 4).Number(922, 2).Number(924, 10), true},
      {"p one short", Block('p', 1065).Byte(5, 1).Number(13, 4).Number(922, 2).Number(924, 10), false},
      {"p item text past its record", Block('p', 1066).Byte(5, 1).Number(13, 4).Number(922, 2).Number(924, 68), false},
      {"p title past its record", Block('p', 1066).Byte(5, 2).Number(73, 50).Number(922, 2).Number(924, 10), false},
      {"p of no menu builds nothing", Block('p', 926).Byte(5, 0).Number(922, 9), true},
  };
  for (Case& c : cases) EXPECT_EQ(c.block.Fits(), c.fits) << c.what;
  // A null block is refused even when its size claims 100 bytes, so the size alone never decides.
  EXPECT_FALSE(PanelRequestFits(PanelBlock{nullptr, 100}));
}

// The attribute table with entry 1 set.
struct Attributes {
  // Sixteen entries of five bytes each, entry n starting at 5 * (n - 1). Within an entry byte 0 is
  // the foreground, byte 1 the background and byte 3 the flags. The rest stays zero.
  uint8_t table[80] = {};
  Attributes(char foreground, char background, uint8_t flags) {
    table[0] = static_cast<uint8_t>(foreground);
    table[1] = static_cast<uint8_t>(background);
    table[3] = flags;
  }
};

// Digits "0" to "7" give 0 to 7 and letters go on from "A" as 8, so "2" with intensity is 0x32 +
// 0x11 = 0x43, "C", colour 10. A background letter counts from 0 again. The row with 0x24 fixes
// the order of the flags: the swap comes first and makes "4" on "2", then the foreground takes
// "2", giving 2 and 2. The other order would give 4 and 4.
TEST(PanelColours, ForegroundAndBackgroundFollowTheAttributeFlags) {
  struct Case {
    char foreground, background;
    uint8_t flags;
    int attribute;
    int panelColour;  // -1: the standard colour 0
    int brush;
  } cases[] = {
      {'2', '4', 1, 1, 10, 4},    // intensity: "2" becomes "C", LightGreen
      {'2', '4', 4, 1, 4, 2},     // reverse: the codes swap
      {'2', '4', 0x20, 1, 4, 4},  // invisible: the foreground takes the background's code
      {'2', '4', 0x24, 1, 2, 2},  // invisible and reverse
      {'A', '4', 1, 1, -1, 4},    // "A" + 0x11 is "R": no colour
      {'7', 'A', 0, 1, 7, 0},     // background "A" gives brush 0
      {'B', 'C', 0, 1, 9, 2},     // bright codes; "C" as a background is brush 2
      {'3', '0', 0, 1, 3, 0},
      {'x', '9', 0, 1, -1, 0},    // codes outside both ranges
      {'2', '4', 0, 0, -1, 0},    // attribute numbers outside 1 to 16
      {'2', '4', 0, 17, -1, 0},
  };
  for (const Case& c : cases) {
    Attributes a(c.foreground, c.background, c.flags);
    EXPECT_EQ(ForegroundIndex(a.table, c.attribute), c.panelColour) << c.foreground << c.background << int(c.flags);
    EXPECT_EQ(BackgroundIndex(a.table, c.attribute), c.brush) << c.foreground << c.background << int(c.flags);
  }
  // Entry 16 is the table's last five bytes.
  uint8_t table[80] = {};
  // (16 - 1) * 5 = 75, so the highest attribute number still reads inside the table, while 17
  // would start at 80, just past its end.
  table[75] = '5';
  EXPECT_EQ(ForegroundIndex(table, 16), 5);
}

// Colour 1 is binary 0001 and becomes 0100, which is 4; 3 becomes 6 and 9 becomes 12. Colours with
// both bits equal, such as 5 and 10, stay as they are. Applying the exchange twice gives the first
// number back.
TEST(PanelColours, PanelColoursTakeThePaletteWithBitsZeroAndTwoExchanged) {
  const int expected[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(PaletteEntryOfPanelColour(i), expected[i]) << i;
}

// Kind letters are case-sensitive: "X" has a pair and "x" has none. A push button has no pair
// either, and for such kinds only the false result is checked, not what the two outputs hold.
TEST(PanelColours, TheOptionPairOfEachKindLetter) {
  struct Case {
    uint8_t kind;
    bool has;
    int foreground, background;
  } cases[] = {{'X', true, 0, 1},   {'N', true, 0, 1},   {'D', true, 0, 1},   {'T', true, 0, 1},
               {'C', true, 3, 4},   {'R', true, 6, 7},   {'L', true, 10, 11}, {'M', true, 13, 14},
               {'S', true, 16, 17}, {'P', false, 0, 0},  {'x', false, 0, 0}};
  for (const Case& c : cases) {
    // Both start at -1, which is no option index, so a call that returns true without setting them
    // fails the comparisons below.
    int f = -1, b = -1;
    ASSERT_EQ(ColourOptionsOfKind(c.kind, f, b), c.has) << c.kind;
    if (c.has) {
      EXPECT_EQ(f, c.foreground) << c.kind;
      EXPECT_EQ(b, c.background) << c.kind;
    }
  }
}

// Positions count from 0. A blank mnemonic leaves the label plain even at position 0, and position
// 3 is already past the three letters of "ABC", so no ampersand is put in there.
TEST(PanelTexts, LabelsCarryOneAmpersandBeforeTheirMnemonic) {
  const auto* abc = reinterpret_cast<const uint8_t*>("ABC");
  struct Case {
    uint8_t mnemonic;
    uint16_t position;
    const char* label;
  } cases[] = {{'A', 0, "&ABC"}, {'C', 2, "AB&C"}, {' ', 0, "ABC"}, {'A', 3, "ABC"}, {'A', 9, "ABC"}};
  for (const Case& c : cases) EXPECT_EQ(PanelLabel(c.mnemonic, c.position, abc, 3), c.label) << c.position;
  // A label is cut to 135 characters, its NUL making 136 bytes.
  const std::string wide(200, 'W');
  // The ampersand counts towards the 135 characters: 1 + 134 letters, so one letter fewer fits
  // than in a label without a mnemonic.
  EXPECT_EQ(PanelLabel('W', 0, reinterpret_cast<const uint8_t*>(wide.data()), wide.size()),
            "&" + std::string(134, 'W'));
}

// The mnemonic is an index from 0, and -1 means none. Trailing blanks go, but the blank inside
// "Save as" counts, so index 5 is its "a". An index past the text leaves it without an ampersand.
TEST(PanelTexts, MenuTitlesAndItemsWithMnemonicsAndLimits) {
  struct Case {
    std::string text;
    int32_t mnemonic;
    size_t limit;
    // Null marks the two overlong texts. Their expected value is built in the loop and chosen by
    // the limit, so another overlong row would need its own branch or a literal here.
    const char* shown;
  } cases[] = {
      {"File      ", 0, kMenuTitleLimit, "&File"},
      {"Open", 1 - 1, kMenuItemLimit, "&Open"},   // an item's position 1 is its first letter
      {"Save as   ", 5, kMenuItemLimit, "Save &as"},
      {"Exit", -1, kMenuItemLimit, "Exit"},       // an item's position 0: no mnemonic
      {"Quit", 9, kMenuItemLimit, "Quit"},        // past the text
      {std::string(40, 'x'), 50, kMenuItemLimit, nullptr},
      {std::string(50, 'y'), 0, kMenuTitleLimit, nullptr},
      {"          ", 0, kMenuItemLimit, "&"},    // a blank item is one character long: a separator
  };
  for (const Case& c : cases) {
    const std::string shown =
        PanelMenuText(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size(), c.mnemonic, c.limit);
    if (c.shown != nullptr) {
      EXPECT_EQ(shown, c.shown) << c.text;
    } else if (c.limit == kMenuItemLimit) {
      // Index 50 lies past the 40 letters, so no ampersand appears and the item is simply cut to
      // 30.
      EXPECT_EQ(shown, std::string(30, 'x'));
    } else {
      EXPECT_EQ(shown, "&" + std::string(40, 'y'));  // the "&" comes with its letter past the limit
    }
  }
}

// The result is exactly the total length, with short lines filled up with blanks. In the last row
// "ABCD" has already filled its line of 4, so the CR ends the next, still empty line: four blanks
// come before "E". The row with a NUL passes the length 5 to the string, as a plain literal would
// stop at the NUL.
TEST(PanelTexts, TextsReadBackAsFixedWidthFieldsAndLines) {
  EXPECT_EQ(FixedWidthText("AB", 5), "AB   ");
  EXPECT_EQ(FixedWidthText("ABCDEFG", 5), "ABCDE");
  EXPECT_EQ(FixedWidthText("", 3), "   ");
  struct Case {
    std::string text;
    size_t total, width;
    std::string lines;
  } cases[] = {
      {"AB\r\nC", 20, 10, "AB        C         "},
      {"ABCDEFGHIJKL", 20, 10, "ABCDEFGHIJKL        "},         // a full line goes on by itself
      {"A\r\nB\r\nC", 20, 10, "A         B         "},          // text pushed past the total is lost
      {"AB\rC", 8, 4, "AB  C   "},                              // a CR without its LF ends the line too
      {std::string("AB\0CD", 5), 8, 4, "AB      "},             // blanks from the first NUL
      {"ABCD\r\nE", 12, 4, "ABCD    E   "},                     // a CR right after a full line
  };
  for (const Case& c : cases) EXPECT_EQ(FixedWidthLines(c.text, c.total, c.width), c.lines) << c.text;
}

// Each item is read at a fixed stride and cut to 132 characters. As the blank second item is
// dropped, the third becomes index 1, so positions in the result need not match those in the
// request.
TEST(PanelTexts, ListItemsAreCutAndBlankOnesLeftOut) {
  std::string block = std::string(140, 'a') + std::string(140, ' ') + "third" + std::string(135, ' ');
  const std::vector<std::string> items = ListItems(reinterpret_cast<const uint8_t*>(block.data()), 140, 3);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], std::string(132, 'a'));
  EXPECT_EQ(items[1], "third" + std::string(127, ' '));  // kept with its trailing blanks
  const std::string small = "ONE TWO THREE";
  // Three items of 4 take 12 of the 13 bytes, so the last "E" is never reached and the third item
  // is "THRE".
  const std::vector<std::string> three = ListItems(reinterpret_cast<const uint8_t*>(small.data()), 4, 3);
  EXPECT_EQ(three, (std::vector<std::string>{"ONE ", "TWO ", "THRE"}));
}

// Cells count from 1, so column 5 starts at (5 - 1) * 8 = 32 and ten cells end at 112. The 3-D
// edit line grows by 3 pixels at each side and 2 at top and bottom, from 32..112 to 29..115.
// Frames are not held at the origin, which is why controls in the first row or column can get
// negative edges.
TEST(PanelFrames, CellsBecomePixelFramesForTheFont) {
  FrameMetrics m;
  m.charWidth = 8;
  m.charHeight = 16;
  m.cxEdge = m.cyEdge = 2;
  m.cxBorder = m.cyBorder = 1;
  m.textWidth = [](int32_t n) { return 8 * n; };
  struct Case {
    const char* what;
    PanelControlKind kind;
    int32_t column, row, width, height;
    // What the flag means depends on the kind: 3-D for an edit line, tall for a push button, a
    // border for static text.
    bool flag;
    int32_t charHeight;
    zep::window::RECT frame;
  } cases[] = {
      {"edit line without 3-D", PanelControlKind::kEditLine, 5, 3, 10, 1, false, 16, {32, 32, 112, 48}},
      {"edit line with 3-D", PanelControlKind::kEditLine, 5, 3, 10, 1, true, 16, {29, 30, 115, 50}},
      {"tall push button", PanelControlKind::kPushButton, 1, 1, 6, 1, true, 16, {0, 0, 48, 28}},
      {"tall push button, 15 high", PanelControlKind::kPushButton, 1, 1, 6, 1, true, 15, {0, 0, 48, 26}},
      {"push button", PanelControlKind::kPushButton, 2, 2, 6, 1, false, 16, {8, 16, 56, 32}},
      {"combo box of 5 lines", PanelControlKind::kComboBox, 1, 1, 10, 5, false, 16, {-3, -2, 83, 107}},
      {"list box", PanelControlKind::kListBox, 2, 2, 10, 4, false, 16, {5, 14, 91, 82}},
      {"static text with border", PanelControlKind::kTextBox, 2, 1, 4, 1, true, 16, {5, -2, 43, 18}},
      {"static text", PanelControlKind::kTextBox, 2, 1, 4, 1, false, 16, {6, -1, 42, 17}},
      {"edit box", PanelControlKind::kEditBox, 1, 1, 4, 3, false, 16, {-2, -1, 34, 49}},
      {"check box", PanelControlKind::kCheckBox, 3, 4, 7, 1, false, 16, {16, 48, 72, 64}},
      {"scroll bar", PanelControlKind::kScrollBar, 3, 4, 1, 12, false, 16, {16, 48, 24, 240}},
  };
  for (const Case& c : cases) {
    // The metrics are shared by all rows, so the height is set anew each time. Otherwise the row
    // with 15 would change the ones after it.
    m.charHeight = c.charHeight;
    PControl control(c.kind, c.column, c.row, c.width, c.height, c.flag);
    const zep::window::RECT r = control.ComputeFrame(m);
    EXPECT_EQ(r.left, c.frame.left) << c.what;
    EXPECT_EQ(r.top, c.frame.top) << c.what;
    EXPECT_EQ(r.Width(), c.frame.Width()) << c.what;
    EXPECT_EQ(r.Height(), c.frame.Height()) << c.what;
  }
  // The fudge widens the text-like controls only.
  m.charHeight = 16;
  // Ten cells are 80 pixels, so the edit line becomes 80 + 3 = 83 wide while the check box stays
  // at 80.
  m.fudge = 3;
  EXPECT_EQ(PControl(PanelControlKind::kEditLine, 1, 1, 10, 1, false).ComputeFrame(m).Width(), 83);
  EXPECT_EQ(PControl(PanelControlKind::kCheckBox, 1, 1, 10, 1, false).ComputeFrame(m).Width(), 80);
}

TEST(PanelFrames, ClassNamesMakeTheNineKindsAndNotTheirBase) {
  for (const char* name : {"PTextBox", "PEditLine", "PEditBox", "PPushButton", "PCheckBox", "PRadioButton",
                           "PScrollBar", "PListBox", "PComboBox"}) {
    const auto control = CreatePanelControlByName(name);
    ASSERT_NE(control, nullptr) << name;
    EXPECT_STREQ(control->ClassName(), name);
    // Creation by name gives no geometry, so the width is 0 until someone sets it.
    EXPECT_EQ(control->width, 0);
  }
  EXPECT_EQ(CreatePanelControlByName("PControl"), nullptr);
}

// An 18-byte key record: code, kind, character, value A, value B.
void AddKey(std::vector<uint8_t>& records, uint16_t code, uint8_t kind, uint8_t character, uint8_t a, uint8_t b) {
  // Bytes 2 to 9 and 14 to 17 stay zero. The code is stored high byte first, and whole records of
  // 18 bytes are appended, so the table's size remains a multiple of 18.
  uint8_t r[18] = {};
  r[0] = static_cast<uint8_t>(code >> 8);
  r[1] = static_cast<uint8_t>(code);
  r[10] = kind;
  r[11] = character;
  r[12] = a;
  r[13] = b;
  records.insert(records.end(), r, r + 18);
}

// An action key ends the input only with value A of 1, as Return has; Tab's 2 does not. A
// terminating key reports its value B as the function key, but only in full translation: otherwise
// F5 passes as a character with its code kept. In full translation a key that matches nothing
// comes back with code 0 and its character unchanged. F24 has no record here and is answered
// through F1's.
TEST(PanelKeys, KeysAreTerminatingFunctionKeysOrLeftToTheControl) {
  std::vector<uint8_t> records;
  AddKey(records, 0x000D, kKeyAction, 0x0D, 1, 0);        // Return ends the field input
  AddKey(records, 0x0074, kKeyTerminate, 0, 0, 0x15);     // F5: function key 0x15
  AddKey(records, 0x0070, kKeyTerminate, 0, 0, 0x01);     // F1: function key 0x01
  AddKey(records, 0x0026, kKeyTerminate, 0, 0, 0x26);     // Up: function key 0x26
  AddKey(records, 0x0009, kKeyAction, 0x09, 2, 0);        // Tab: a local function, not terminating
  TermInfo term;
  term.LoadKeyTable(records.data(), records.size());
  struct Case {
    const char* what;
    uint32_t code;
    uint8_t character;
    bool full;
    PanelKeyClass what_;
    uint32_t keyCode;
    uint8_t outCharacter;
  } cases[] = {
      {"Return, full", 0x000D, 0x0D, true, PanelKeyClass::kTerminating, 0x000D, 0x0D},
      {"Return, terminate only", 0x000D, 0x0D, false, PanelKeyClass::kTerminating, 0x000D, 0x0D},
      {"F5", 0x0074, 0, true, PanelKeyClass::kFunctionKey, 0x15, 0},
      {"F24 stands for F1", 0x0087, 0, true, PanelKeyClass::kFunctionKey, 0x01, 0},
      {"F5, terminate only", 0x0074, 0, false, PanelKeyClass::kCharacter, 0x0074, 0},
      {"a typed letter", 0xFF61, 'a', false, PanelKeyClass::kCharacter, 0xFF61, 'a'},
      {"Tab's other local function", 0x0009, 0x09, true, PanelKeyClass::kCharacter, 0, 0x09},
      {"an unknown key", 0x0075, 0, true, PanelKeyClass::kCharacter, 0, 0},
  };
  for (const Case& c : cases) {
    const PanelKey k = TranslatePanelKey(term, c.code, c.character, c.full);
    EXPECT_EQ(k.what, c.what_) << c.what;
    EXPECT_EQ(k.keyCode, c.keyCode) << c.what;
    EXPECT_EQ(k.character, c.outCharacter) << c.what;
  }
}

// Typed characters arrive as 0xFF with the character below it and need no full translation. For a
// list the same arrow code goes either way: at the edge it may leave the control, elsewhere it
// moves the selection. The edit box keeps Return and its editing keys, while F5 still gets the
// full translation.
TEST(PanelKeys, EachHandlerChoosesItsTranslation) {
  struct Case {
    PanelKeyHandler handler;
    uint32_t code;
    uint8_t character;
    bool listEdge;
    bool full;
  } cases[] = {
      {PanelKeyHandler::kEditLine, 0xFF61, 'a', false, false},
      {PanelKeyHandler::kEditLine, 0x0074, 0, false, true},
      {PanelKeyHandler::kButton, 0x000D, 0x0D, false, true},
      {PanelKeyHandler::kRadio, 0xFF20, ' ', false, false},
      {PanelKeyHandler::kList, 0x0026, 0, true, true},    // Up on the first item
      {PanelKeyHandler::kList, 0x0026, 0, false, false},  // Up on the third: the list moves
      {PanelKeyHandler::kList, 0x0028, 0, true, true},
      {PanelKeyHandler::kList, 0x0074, 0, false, true},
      {PanelKeyHandler::kList, 0xFF61, 'a', false, false},
      {PanelKeyHandler::kEditBox, 0x0074, 0, false, true},
      {PanelKeyHandler::kEditBox, 0x000D, 0x0D, false, false},  // Return, Backspace, Delete and
      {PanelKeyHandler::kEditBox, 0x0008, 0x08, false, false},  // the arrows stay the box's
      {PanelKeyHandler::kEditBox, 0x002E, 0, false, false},
      {PanelKeyHandler::kEditBox, 0x0025, 0, false, false},
      {PanelKeyHandler::kEditBox, 0, 0, false, false},
      {PanelKeyHandler::kEditBox, 0xFF61, 'a', false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FullTranslation(c.handler, c.code, c.character, c.listEdge), c.full)
        << static_cast<int>(c.handler) << " " << std::hex << c.code;
  }
}

}  // namespace
