// The front end's pure parts: the screen model's runs, fills, scrolls and clipping, the
// terminal view's cells (wrapping, scroll buffer, read-back of line drawing), the terminal
// tables and the key translation, the code pages, and the reply block's layout.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "guife/code_pages.h"
#include "guife/screen_model.h"
#include "guife/term_info.h"
#include "guife/terminal.h"
#include "guife/tty_screen.h"

namespace {

using namespace zep::guife;

// Only characters are read, not attributes, and the result has one character per column, so a
// comparison also checks the trailing blanks.
std::string Row(const TtyMap& m, int row) {
  std::string s;
  for (int c = 0; c < m.Columns(); ++c) s.push_back(static_cast<char>(m.CharAt(row, c)));
  return s;
}

// The second row is there to show that an overlong run is cut, not wrapped. Columns left of 0 use
// up the count even when a line feed stops the dropping: "A\nBCD" at -2 with count 5 leaves 5 - 2
// = 3 cells, so the line feed, B and C are stored and D is not.
TEST(ScreenModel, RunsStayInTheirRow) {
  struct Case {
    const char* text;
    int column;
    int count;
    const char* row0;  // 8 columns
    const char* row1;
  } cases[] = {
      {"ABCDEFGHIJ", 5, 10, "     ABC", "        "},  // cut at the row's end
      {"ABCDEF", -3, 6, "DEF     ", "        "},      // three characters left of column 0 dropped
      {"AB", 1, 5, " AB     ", "        "},           // the rest of the run blank
      {"A\nB", 0, 3, "A\nB     ", "        "},        // a line feed written is a character
      {"A\nBCD", -2, 5, "\nBC     ", "        "},     // a line feed ends the dropping early
      {"ABC", 8, 3, "        ", "        "},          // beyond the last column
      {"ABC", 0, 0, "        ", "        "},          // no count
  };
  for (const Case& c : cases) {
    TtyMap m(2, 8);
    m.WriteRun(c.text, 0, c.column, c.count, 0x1234);
    EXPECT_EQ(Row(m, 0), c.row0) << c.text << " at " << c.column;
    EXPECT_EQ(Row(m, 1), c.row1) << c.text << " at " << c.column;
  }
  // The run covers columns 4 to 6 with two characters, so column 6 is padding; columns 3 and 7 are
  // its neighbours and must keep attribute 0.
  TtyMap m(1, 8);
  m.WriteRun("AB", 0, 4, 3, 0x1F00);
  EXPECT_EQ(m.AttrAt(0, 3), 0);
  EXPECT_EQ(m.AttrAt(0, 6), 0x1F00) << "the blanks of a short text take the attribute";
  EXPECT_EQ(m.CharAt(0, 6), ' ');
  EXPECT_EQ(m.AttrAt(0, 7), 0);
}

// The steps build on one another: each expected row depends on the fills and scrolls before it.
TEST(ScreenModel, FillsScrollsAndClips) {
  TtyMap m(3, 4);
  m.WriteRun("abcd", 0, 0, 4, 0);
  m.WriteRun("efgh", 1, 0, 4, 0);
  m.WriteRun("ijkl", 2, 0, 4, 0);
  // FillRect takes column, row, width and height, whereas WriteRun takes the row first. This call
  // covers columns 1 and 2 of rows 0 and 1.
  m.FillRect(1, 0, 2, 2, '#', 0x1F04);  // bit 4: the attributes only
  EXPECT_EQ(Row(m, 0), "abcd");
  EXPECT_EQ(m.AttrAt(1, 2), 0x1F04);
  // Width 2 from column -1 leaves only column 0, and height 5 from row 1 ends at the last row, 2.
  m.FillRect(-1, 1, 2, 5, '#', 0x2000);
  EXPECT_EQ(Row(m, 1), "#fgh");
  EXPECT_EQ(Row(m, 2), "#jkl");
  m.ScrollUp(3, 0x7000);  // the whole height: unchanged
  m.ScrollUp(0, 0x7000);
  EXPECT_EQ(Row(m, 0), "abcd");
  m.ScrollUp(1, 0x7000);
  EXPECT_EQ(Row(m, 0), "#fgh");
  EXPECT_EQ(Row(m, 2), "    ");
  EXPECT_EQ(m.AttrAt(2, 3), 0x7000);

  // Bounds are inclusive, so a 3 x 4 map ends at right 3 and bottom 2. A rectangle wholly outside
  // returns 0 but is still moved onto the edge.
  struct Clip {
    CellRect in;
    int flags;
    CellRect out;
  } clips[] = {
      {{-5, -2, 0, 1}, 0, {0, 0, 0, 1}},                        // wholly left
      {{1, 9, 0, 1}, kClipVisible | kClipRight, {1, 3, 0, 1}},  // past the right edge
      {{0, 3, 0, 2}, kClipVisible, {0, 3, 0, 2}},
      {{0, 3, -1, 7}, kClipVisible | kClipTop | kClipBottom, {0, 3, 0, 2}},
  };
  for (const Clip& c : clips) {
    // ClipRect changes its argument in place, so it works on a copy.
    CellRect r = c.in;
    EXPECT_EQ(m.ClipRect(r), c.flags);
    EXPECT_EQ(r.left, c.out.left);
    EXPECT_EQ(r.right, c.out.right);
    EXPECT_EQ(r.top, c.out.top);
    EXPECT_EQ(r.bottom, c.out.bottom);
  }
  TtyMap w(1, 4);
  w.WriteRun("a", 0, 0, 1, 0);
  w.WriteRun("q", 0, 1, 1, kAttrLineDraw);
  w.WriteRun("\xE9", 0, 2, 1, 0);
  EXPECT_TRUE(w.IsWordChar(0));
  EXPECT_FALSE(w.IsWordChar(1)) << "a letter in a line-drawing cell";
  EXPECT_FALSE(w.IsWordChar(2)) << "a byte above 0x7F";
}

// Two rows of view plus two lines of scroll buffer make four rows of cells. RowText and AttrAt
// count from the top of the view, while Map() counts from the top of the buffer.
TEST(TerminalViewCells, WrapScrollBufferAndReadBack) {
  TtyScreen s(2, 5, 2);
  s.WriteText("ABCDE", 0, 0, 0);  // exactly the row
  EXPECT_EQ(s.RowText(0), "ABCDE");
  EXPECT_EQ(s.RowText(1), "     ");
  s.WriteText("123456", 0, 0, 0);  // one more wraps to the next row
  EXPECT_EQ(s.RowText(1), "6    ");
  // Two scrolls move the top row through the scroll buffer without touching the cells; the
  // third moves the cells and the oldest line leaves.
  s.ScrollScreen(1, 0);
  EXPECT_EQ(s.TopRow(), 1);
  EXPECT_EQ(s.RowText(0), "6    ");
  s.ScrollScreen(1, 0);
  // The view already stands at its lowest position, so the cells move instead: "12345" leaves and
  // the row with "6" goes from buffer row 1 to row 0.
  s.ScrollScreen(1, 0x1F00);
  EXPECT_EQ(s.TopRow(), 2);
  EXPECT_EQ(s.Map().CharAt(0, 0), '6');
  EXPECT_EQ(s.AttrAt(1, 0), 0x1000) << "new rows keep only the background";
  s.ClearScreen(0x1F13);
  EXPECT_EQ(s.TopRow(), 0);
  // Clearing keeps the colours and drops bit 0x02 of the attribute: 0x13 becomes 0x11.
  EXPECT_EQ(s.AttrAt(0, 0), 0x1F11);
  bool whole = false;
  auto updates = s.TakeUpdates(whole);
  ASSERT_EQ(updates.size(), 1u) << "an erase of the whole view voids what came before";
  EXPECT_EQ(updates[0].kind, 2);

  TtyScreen b(1, 4, 0);
  b.WriteText("lqkx", 0, 0, kAttrLineDraw);
  char buffer[6];
  // The question marks prove that ReadScreen writes the two positions past the four columns
  // itself. It is compared by length, not as a terminated string.
  std::memset(buffer, '?', sizeof buffer);
  b.ReadScreen(0, 0, 6, buffer, true);
  EXPECT_EQ(std::string(buffer, 6), "\xDA\xC4\xBF\xB3  ") << "box characters, then blanks past the model";
  b.ReadScreen(0, 0, 4, buffer, false);
  EXPECT_EQ(std::string(buffer, 4), "+-+|");
}

// The code is stored high byte first whatever the machine's order; bytes not set here stay zero.
std::vector<uint8_t> KeyRecord(uint16_t code, uint8_t kind, uint8_t character, uint8_t a, uint8_t b) {
  std::vector<uint8_t> r(kKeyRecordSize, 0);
  r[0] = static_cast<uint8_t>(code >> 8);
  r[1] = static_cast<uint8_t>(code);
  r[10] = kind;
  r[11] = character;
  r[12] = a;
  r[13] = b;
  return r;
}

// TranslateKey changes its arguments, and a failed lookup clears the code, so code and ch are set
// again before later lookups.
TEST(TerminalTables, TranslateKey) {
  TermInfo t;
  uint16_t code = 0x0041;
  uint8_t ch = 'A', kind = 9, a = 0, b = 0;
  EXPECT_TRUE(t.TranslateKey(code, ch, kind, a, b)) << "printable characters pass before any table";
  EXPECT_EQ(kind, kKeyData);
  code = 0x0070;
  ch = 0;
  EXPECT_FALSE(t.TranslateKey(code, ch, kind, a, b));
  EXPECT_EQ(code, 0) << "an unknown key's code is cleared";

  std::vector<uint8_t> table;
  for (auto r :
       {KeyRecord(0x0070, 0x0C, 0, 0, 1), KeyRecord(0xFF1B, 0x0C, 0, 0, 27), KeyRecord(0x0070, 0x02, 0, 7, 0)}) {
    table.insert(table.end(), r.begin(), r.end());
  }
  table.resize(table.size() + 10, 0);  // a trailing partial record
  t.LoadKeyTable(table.data(), table.size());
  EXPECT_EQ(t.Keys().size(), 3u);
  code = 0x0070;
  ch = 0;
  ASSERT_TRUE(t.TranslateKey(code, ch, kind, a, b));
  EXPECT_EQ(kind, 0x0C) << "the first entry in table order wins";
  EXPECT_EQ(b, 1);
  code = 0x0000;
  ch = 0x1B;
  ASSERT_TRUE(t.TranslateKey(code, ch, kind, a, b)) << "the character + 0xFF00 finds its entry";
  EXPECT_EQ(b, 27);
  // Seventeen bytes are less than one record. Loading them also drops the three earlier entries,
  // which the last lookup for 'A' relies on.
  t.LoadKeyTable(table.data(), 17);
  EXPECT_TRUE(t.Keys().empty());

  // The first 256 bytes stay zero, so no character is classed as printable once this table is
  // loaded.
  uint8_t attributes[kAttributeTableSize] = {};
  attributes[256] = 1;
  attributes[257] = 15;
  const int32_t columns = 132, rows = 43;
  std::memcpy(attributes + 260, &columns, 4);
  std::memcpy(attributes + 264, &rows, 4);
  attributes[271] = kConvertAnsiToOemForOemFont;
  ASSERT_TRUE(t.LoadAttributeTable(attributes, sizeof attributes));
  EXPECT_EQ(t.BackgroundIndex(), 1);
  EXPECT_EQ(t.ForegroundIndex(), 15);
  EXPECT_EQ(t.Columns(), 132);
  EXPECT_EQ(t.Rows(), 43);
  EXPECT_EQ(t.ConversionFlags(), kConvertAnsiToOemForOemFont);
  code = 0x41;
  ch = 'A';
  EXPECT_FALSE(t.TranslateKey(code, ch, kind, a, b)) << "the table's classes replace the defaults";
  // At 271 bytes the table would end just before the conversion flags, which are at offset 271.
  EXPECT_FALSE(t.LoadAttributeTable(attributes, 271)) << "a short table is refused";
}

TEST(CodePages, TheTwoPagesConvertBothWays) {
  struct Case {
    uint8_t oem;
    uint8_t ansi;
  } cases[] = {{0x82, 0xE9}, {0x9C, 0xA3}, {0xE1, 0xDF}, {0x41, 0x41}, {0xF8, 0xB0}};
  for (const Case& c : cases) {
    EXPECT_EQ(OemToAnsiByte(c.oem), c.ansi) << int(c.oem);
    EXPECT_EQ(AnsiToOemByte(c.ansi), c.oem) << int(c.ansi);
  }
  // Getting all 256 values back means that no two OEM bytes share an ANSI byte. The counter is an
  // int because a uint8_t would wrap and never reach 256.
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(AnsiToOemByte(OemToAnsiByte(static_cast<uint8_t>(b))), b) << "the tables are inverse at " << b;
  }
  // Byte 0x80 becomes the euro sign, U+20AC, in three bytes, so the ANSI page is not plain
  // Latin-1.
  EXPECT_EQ(AnsiToUtf8("\x80\xE9", 2), "\xE2\x82\xAC\xC3\xA9");
}

TEST(CommandData, ReplyAndStringBlocksByteForByte) {
  zep::engine::LvioReg reg;
  zep::engine::ClearLvioReg(reg);
  reg.Line = 0x0102;
  uint8_t extension[16];
  for (int i = 0; i < 16; ++i) extension[i] = static_cast<uint8_t>(0xA0 + i);
  std::vector<uint8_t> empty = BuildLvioReply(reg, extension, 0x1234, nullptr, 0);
  // The size is 2 for the length word, 132 for the register block, 16 for the extension, 2 for the
  // result, 2 more bytes and the text's terminator. The length word counts 132 + 16 + 2 + 2 = 152,
  // leaving out itself and the text.
  ASSERT_EQ(empty.size(), 155u);
  EXPECT_EQ(empty[0], 152);
  EXPECT_EQ(empty[1], 0);
  EXPECT_EQ(empty[2 + 14], 0x02);
  EXPECT_EQ(empty[2 + 15], 0x01);
  EXPECT_EQ(empty[134], 0xA0);
  EXPECT_EQ(empty[149], 0xAF);
  EXPECT_EQ(empty[150], 0x34);
  EXPECT_EQ(empty[151], 0x12);
  EXPECT_EQ(empty[154], 0);
  // Four characters make 155 + 4 = 159 bytes, with the text starting at offset 154.
  std::vector<uint8_t> text = BuildLvioReply(reg, extension, 0, "ANNA", 4);
  ASSERT_EQ(text.size(), 159u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.data() + 154)), "ANNA");

  const std::string longText(2000, 'x');
  size_t n = 0;
  // Text is cut to 1024 characters. The returned count includes the terminator but not the two
  // leading zero bytes: 1024 + 1 = 1025, in a block of 1027.
  std::vector<uint8_t> block = BuildStringCommandData(longText.c_str(), &n);
  ASSERT_EQ(block.size(), 1027u);
  EXPECT_EQ(n, 1025u);
  EXPECT_EQ(block[0], 0);
  EXPECT_EQ(block[1], 0);
  EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(block.data() + 2)), 1024u);
  block = BuildStringCommandData("KV", &n);
  EXPECT_EQ(n, 3u);
}

}  // namespace
