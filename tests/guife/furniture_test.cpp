// The window's furniture as pure logic: menu definitions, action texts, toolbar definitions and
// picture archives, line drawing, selection texts and pasted keys, and the font-size search.
// Expected values are worked out from the definitions' rules by hand (the comments show how).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guife/action_text.h"
#include "guife/class_table.h"
#include "guife/find_file.h"
#include "guife/font_scaling.h"
#include "guife/line_draw.h"
#include "guife/menu_definitions.h"
#include "guife/selection.h"
#include "guife/toolbar.h"
#include "guife/tty_screen.h"
#include "tests/support/scratch_directory.h"

namespace {

using namespace zep::guife;
using zep::window::POINT;

// --- menu definitions ---

// A node as text: "Name" for a command (with "=action", "~" when disabled, "\"prompt\"" when
// it has one), "-" for a separator, "Name(...)" for a submenu.
std::string Shape(const MenuDefinition& d, const std::vector<MenuNode>& nodes) {
  std::string out;
  for (const MenuNode& n : nodes) {
    if (!out.empty()) out += ",";
    if (n.kind == MenuNode::kSeparator) {
      out += "-";
      continue;
    }
    if (n.disabled) out += "~";
    out += n.name;
    if (!n.prompt.empty()) out += "\"" + n.prompt + "\"";
    if (n.kind == MenuNode::kSubmenu) {
      out += "(" + Shape(d, n.children) + ")";
    } else {
      out += n.action < 0 ? "!" : "=" + std::string(d.ActionText(n.action));
    }
  }
  return out;
}

TEST(MenuDefinitions, TheGrammarGivesMenusItemsAndActionTexts) {
  struct Case {
    std::string text;
    const char* shape;
  } cases[] = {
      {std::string("File\0(Open=open,-,Exit=\\x)\0", 28), "File(Open=open,-,Exit=\\x)"},
      // No "=": the title itself is a command and the definition its action.
      {std::string("Help\0help\0", 10), "Help=help"},
      {std::string("Edit\0(~Print=p,Copy=c)\0", 24), "Edit(~Print=p,Copy=c)"},
      {std::string("M\0Sub=(A=a,B=b),C=c\0", 21), "M(Sub(A=a,B=b),C=c)"},
      // A definition ending with a submenu ends there; the next entry is an entry.
      {std::string("M\0X=x,Sub=(A=a)\0N\0n=1\0", 23), "M(X=x,Sub(A=a)),N(n=1)"},
      // An action ends at "," or ")": b has no "=", so the entry is a single command.
      {std::string("M\0(Copy=a,b)\0", 13), "M=(Copy=a,b)"},
      // An empty action is skipped over the comma: A takes "B=b".
      {std::string("M\0(A=,B=b)\0", 11), "M(A=B=b)"},
      {std::string("M\0(A=)\0", 7), "M(A!)"},
      // Prompts in double quotes; names trimmed.
      {std::string("File\"Files\"\0( Open \"Open one\"=o)\0", 34), "File\"Files\"(Open\"Open one\"=o)"},
      // A nested list without "=" fails that entry only.
      {std::string("Bad\0X=(b)\0Good\0g\0", 18), "Good=g"},
      // An empty title or definition ends the list.
      {std::string("\0X\0x\0", 5), ""},
      {std::string("A\0\0B\0b\0", 7), ""},
      // Cut short: a title without its definition is no entry; a definition cut by the size
      // ends there.
      {std::string("File", 4), ""},
      {std::string("File\0(Open=op", 13), "File(Open=op)"},
  };
  for (const Case& c : cases) {
    const MenuDefinition d = ParseMenuDefinition(c.text.data(), c.text.size());
    EXPECT_EQ(Shape(d, d.top), c.shape) << c.text;
  }
}

// --- action texts ---

TEST(ActionTexts, KeysEscapesAndModifiers) {
  using Keys = std::vector<ActionKey>;
  struct Case {
    const char* text;
    Keys keys;
    bool close;
  } cases[] = {
      {"ab\\n", {{0x41, 'a'}, {0x42, 'b'}, {0x0D, 0}}, false},
      {"A1", {{0x4041, 'A'}, {0x31, '1'}}, false},
      {"\\c\\x", {}, true},                               // control marked, then the window closes
      {"\\cx", {{0x2058, 0x18}}, false},                  // control bits, the control character
      {"\\f12", {{0x70, 0}, {0x32, '2'}}, false},         // F1, then the key 2
      {"\\", {}, false},                                  // a backslash at the end sends nothing
      {"\\t\\b\\e\\d\\i\\p", {{9, 0}, {8, 0}, {0x1B, 0}, {0x2E, 0}, {0x2D, 0}, {0x13, 0}}, false},
      {"\\\\", {{0xDC, '\\'}}, false},
      {"\\sa", {{0x4041, 'A'}}, false},                   // shift: upper case
      {"\\aa", {{0x6041, 0x01}}, false},                  // alt: control bits and 0x4000
      {"\\ga", {{0x3041, 0x01}}, false},                  // altgr: control bits and 0x1000
      {"\\c\\n", {{0x200D, 0}}, false},
      {"\\zl\\zr\\z9", {{0x25, 0}, {0x27, 0}, {0x90, 0}}, false},
      {"\\zqa", {{0x41, 'a'}}, false},                    // q is no \z letter: both are consumed
      {"\\z", {{0x5A, 'z'}}, false},                      // at the end the letter is a key
      {"\\f0\\FA\\fb\\FN", {{0x79, 0}, {0x79, 0}, {0x7A, 0}, {0x86, 0}}, false},
      {"\\qa\\qc\\qp", {{0xF6, 0}, {0x14, 0}, {0xFD, 0}}, false},
      {"\\wa\\wl\\wx", {{0x5D, 0}, {0x5B, 0}, {0xF8, 0}}, false},
      {"\\y", {{'y', 'y'}}, false},                       // any other escaped character as itself
      {"a\\xb", {{0x41, 'a'}}, true},                     // the rest after \x is ignored
  };
  for (const Case& c : cases) {
    const ActionPlan plan = PlanActionText(c.text, false);
    EXPECT_EQ(plan.keys, c.keys) << c.text;
    EXPECT_EQ(plan.close, c.close) << c.text;
    EXPECT_FALSE(plan.startProgram) << c.text;
  }
}

TEST(ActionTexts, TrailingBlanksAndProgramsToStart) {
  EXPECT_EQ(PlanActionText("ab   ", true).keys.size(), 2u);
  EXPECT_EQ(PlanActionText("ab   ", false).keys.size(), 5u);
  const ActionPlan start = PlanActionText(">xterm -e top", false);
  EXPECT_TRUE(start.startProgram);
  EXPECT_EQ(start.commandLine, "xterm -e top");
  EXPECT_TRUE(start.keys.empty());
  EXPECT_EQ(SplitCommandLine("prog \"a b\"  c"), (std::vector<std::string>{"prog", "a b", "c"}));
}

// --- toolbar ---

TEST(Toolbar, PromptSplitByMode) {
  struct Case {
    int32_t mode;
    const char* prompt;
    const char* status;
    const char* tooltip;
  } cases[] = {
      {0, "Save", "", ""},
      {1, "Save", "Save", ""},
      {2, "Save", "", "Save"},
      {3, "Save", "Save", "Save"},
      {4, "Save the file\nSave", "Save the file", "Save"},
      {4, "Save the file", "Save the file", ""},  // no line feed: all of it is the status text
      {5, " Open : a file", "Open", " a file"},   // the status text is trimmed, the tooltip not
      {6, "Save the file|Save", "Save the file", "Save"},
      {9, "Save", "Save", ""},
  };
  for (const Case& c : cases) {
    const ToolbarPromptParts p = SplitToolbarPrompt(c.prompt, c.mode);
    EXPECT_EQ(p.status, c.status) << c.mode << " " << c.prompt;
    EXPECT_EQ(p.tooltip, c.tooltip) << c.mode << " " << c.prompt;
  }
}

TEST(Toolbar, DefinitionsGiveEntriesWithCommandOffsets) {
  const std::string text("save\"Save it\0\\cs\0 open \0o\0print\"Print\"x\0\0\0", 42);
  const std::vector<ToolbarEntry> e = ParseToolbarDefinition(text.data(), text.size());
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].picture, "save");
  EXPECT_EQ(e[0].prompt, "Save it");  // no second quote: the rest
  EXPECT_STREQ(text.c_str() + e[0].command, "\\cs");
  EXPECT_EQ(e[1].picture, "open");
  EXPECT_EQ(e[1].prompt, "");  // no quote: no prompt
  EXPECT_STREQ(text.c_str() + e[1].command, "o");
  EXPECT_EQ(e[2].prompt, "Print");
  EXPECT_EQ(text[static_cast<size_t>(e[2].command)], '\0') << "an empty command text keeps its offset";
  // Damaged: a command text that does not end within the size is no entry.
  const std::string cut("save\0\\cs", 8);
  EXPECT_TRUE(ParseToolbarDefinition(cut.data(), cut.size()).empty());
  EXPECT_TRUE(ParseToolbarDefinition("", 0).empty());
}

TEST(Toolbar, PictureArchivesAreReadWithBoundsAndDamagedOnesRefused) {
  const std::vector<ToolbarPicture> pictures = {{"SAVE", {'B', 'M', 1, 2, 3}}, {"open", {'B', 'M'}}};
  const std::vector<uint8_t> file = WritePictureArchive(pictures);
  std::vector<ToolbarPicture> read;
  ASSERT_TRUE(ReadPictureArchive(file, read));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].bmp, pictures[0].bmp);
  // The name as given, then upper case, then lower case.
  EXPECT_EQ(FindPicture(read, "save"), &read[0]);
  EXPECT_EQ(FindPicture(read, "OPEN"), &read[1]);
  EXPECT_EQ(FindPicture(read, "print"), nullptr);
  struct Damage {
    const char* what;
    std::vector<uint8_t> bytes;
  } damaged[] = {
      {"empty", {}},
      {"another magic", {'Z', 'V', 'R', 'X', 0, 0}},
      {"cut in a name", std::vector<uint8_t>(file.begin(), file.begin() + 9)},
      {"cut in a picture", std::vector<uint8_t>(file.begin(), file.end() - 1)},
      {"more than the count", [&] {
         std::vector<uint8_t> f = file;
         f.push_back(0);
         return f;
       }()},
      {"a size past the end", [&] {
         std::vector<uint8_t> f = file;
         f[6 + 1 + 4 + 3] = 0x7F;  // the first picture's size, high byte
         return f;
       }()},
      {"a count past the pictures", [&] {
         std::vector<uint8_t> f = file;
         f[4] = 3;
         return f;
       }()},
      {"an empty name", {'Z', 'V', 'R', 'F', 1, 0, 0, 0, 0, 0, 0}},
  };
  for (const Damage& d : damaged) {
    EXPECT_FALSE(ReadPictureArchive(d.bytes, read)) << d.what;
    EXPECT_TRUE(read.empty()) << d.what;
  }
}

TEST(Toolbar, FilesAreFoundAsGivenOrAlongTheDirectories) {
  zep::test::ScratchDirectory a("guife-find"), b("guife-find");
  b.Write("kvtbar.vrf", "x");
  a.Write("sub/other.bmp", "x");
  std::string name = "kvtbar.vrf";
  EXPECT_TRUE(FindFileIn(name, {a.path(), b.path()}));
  EXPECT_EQ(name, b.File("kvtbar.vrf"));
  name = a.File("sub/other.bmp");
  EXPECT_TRUE(FindFileIn(name, {})) << "a name that exists is taken as it is";
  name = "sub/other.bmp";
  EXPECT_FALSE(FindFileIn(name, {a.path()})) << "a name with a directory part is not searched for";
  EXPECT_EQ(name, "sub/other.bmp");
  name = "missing.vrf";
  EXPECT_FALSE(FindFileIn(name, {a.path(), b.path()}));
}

// --- line drawing ---

std::vector<std::vector<POINT>> P(std::initializer_list<std::vector<POINT>> l) { return l; }

TEST(LineDrawing, LettersBecomeStrokesScaledToTheCell) {
  // Grid x 0 35 50 65 100 %, y 0 42 50 58 100 %, truncated: for 8 x 16 the x values are
  // 0 2 4 5 8 and the y values 0 6 8 9 16; for 10 x 20, 0 3 5 6 10 and 0 8 10 11 20.
  struct Case {
    int w, h;
    uint8_t letter;
    std::vector<std::vector<POINT>> strokes;
  } cases[] = {
      {8, 16, 'q', P({{{0, 8}, {8, 8}}})},
      {8, 16, 'x', P({{{4, 0}, {4, 16}}})},
      {8, 16, 'j', P({{{0, 8}, {4, 8}}, {{4, 0}, {4, 8}}, {{4, 8}, {4, 0}}})},
      {8, 16, 'l', P({{{4, 8}, {4, 16}}, {{4, 8}, {8, 8}}})},
      {10, 20, 'q', P({{{0, 10}, {10, 10}}})},
      {10, 20, 'n', P({{{5, 0}, {5, 20}}, {{0, 10}, {10, 10}}})},
      {10, 20, 'J', P({{{3, 0}, {3, 8}, {0, 8}}, {{6, 0}, {6, 11}, {0, 11}}, {{0, 8}, {3, 8}}, {{0, 11}, {3, 11}}})},
      {10, 20, 'Q', P({{{0, 8}, {10, 8}}, {{0, 11}, {10, 11}}})},
      {10, 20, 'X', P({{{3, 0}, {3, 20}}, {{6, 0}, {6, 20}}})},
      {8, 16, 'o', {}},  // drawn as text
      {8, 16, 'S', {}},
  };
  for (const Case& c : cases) {
    LineDraw d;
    ASSERT_TRUE(d.SetCellSize(c.w, c.h));
    EXPECT_EQ(d.Strokes(c.letter), c.strokes) << c.letter << " at " << c.w << "x" << c.h;
    EXPECT_EQ(LineDraw::IsLineLetter(c.letter), !c.strokes.empty()) << c.letter;
  }
  LineDraw d;
  d.SetCellSize(8, 16);
  EXPECT_FALSE(d.SetCellSize(0, 16)) << "no cell: the points stay";
  EXPECT_EQ(d.Strokes('q'), P({{{0, 8}, {8, 8}}}));
}

// --- selection ---

// A map of the rows given; cells of a row marked 'L' in its line-drawing mask carry the bit.
TtyMap Map(const std::vector<std::string>& rows, const std::vector<std::string>& lineDraw = {}) {
  TtyMap map(static_cast<int32_t>(rows.size()), static_cast<int32_t>(rows[0].size()));
  for (size_t r = 0; r < rows.size(); ++r) {
    map.WriteRun(rows[r].c_str(), static_cast<int32_t>(r), 0, static_cast<int32_t>(rows[r].size()), 0x0700);
    for (size_t c = 0; r < lineDraw.size() && c < lineDraw[r].size(); ++c) {
      if (lineDraw[r][c] == 'L') map.Attributes()[r * rows[0].size() + c] |= kAttrLineDraw;
    }
  }
  return map;
}

CellSelection Sel(int32_t c0, int32_t r0, int32_t c1, int32_t r1) { return {2, c0, r0, c1, r1}; }

TEST(Selection, TextAndTableOfTheSelectedCells) {
  const TtyMap box = Map({"lqk ", "x x ", "mqj "}, {"LLL", "L L", "LLL"});
  struct Case {
    const char* what;
    const TtyMap& map;
    CellSelection sel;
    bool table;
    const char* text;
  } cases[] = {
      {"a box as text", box, Sel(0, 0, 3, 2), false, "+-+\r\n| |\r\n+-+\r\n"},
      {"a box as a table", box, Sel(0, 0, 3, 2), true, "lqk\r\nx\tx\r\nmqj\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(SelectionText(c.map, c.sel, c.table), c.text) << c.what;
  const TtyMap row = Map({"a  b c  ", "  x   y "});
  EXPECT_EQ(SelectionText(row, Sel(0, 0, 7, 0), true), "a\tb\tc\r\n");
  EXPECT_EQ(SelectionText(row, Sel(0, 1, 7, 1), true), "  x\ty\r\n") << "leading blanks stay";
  EXPECT_EQ(SelectionText(row, Sel(0, 0, 7, 1), false), "a  b c\r\n  x   y\r\n");
  EXPECT_EQ(SelectionText(row, Sel(3, 0, 6, 0), false), "b c\r\n") << "a part of a row, trailing blanks go";
}

TEST(Selection, DragsInEitherDirectionAndCellsClampedToTheModel) {
  CellSelection s{1, 5, 3, 1, 0};
  s.Order();
  EXPECT_EQ(s.anchorColumn, 1);
  EXPECT_EQ(s.anchorRow, 0);
  EXPECT_EQ(s.endColumn, 5);
  EXPECT_EQ(s.endRow, 3);
  const TtyMap map(25, 80);
  int32_t column = 0, row = 0;
  CellAt(map, 8, 16, 9000, -40, column, row);
  EXPECT_EQ(column, 79);
  EXPECT_EQ(row, 0);
  CellAt(map, 8, 16, 17, 33, column, row);
  EXPECT_EQ(column, 2);
  EXPECT_EQ(row, 2);
}

TEST(Selection, PastedTextBecomesKeys) {
  using Keys = std::vector<ActionKey>;
  struct Case {
    std::string text;
    bool termination;
    Keys keys;
  } cases[] = {
      {"x\ty\n", false, {{0, 'x'}}},
      {"x\ty\n", true, {{0, 'x'}, {9, 0}, {0, 'y'}, {13, 0}}},
      {"a\r\nb", true, {{0, 'a'}, {13, 0}, {0, 'b'}}},
      {"a\r\nb", false, {{0, 'a'}}},
      {std::string("a\0b", 3), true, {{0, 'a'}}},
  };
  for (const Case& c : cases) EXPECT_EQ(PasteKeys(c.text, c.termination), c.keys) << c.text;
}

TEST(Selection, DoubleClickSelectsAWordWithinItsRow) {
  const TtyMap map = Map({" ab-cd ", "   xyz", "wq    "});
  struct Case {
    int32_t column, row;
    bool alphanumeric;
    bool selected;
    int32_t from, to;
  } cases[] = {
      {2, 0, true, true, 1, 2},   // a b, the hyphen stops it
      {2, 0, false, true, 1, 5},  // everything not blank
      {0, 0, true, false, 0, 0},  // a blank
      {5, 1, true, true, 3, 5},   // ends at the last column, never on the next row
      {0, 2, true, true, 0, 1},
  };
  for (const Case& c : cases) {
    CellSelection s;
    EXPECT_EQ(SelectWord(map, c.column, c.row, c.alphanumeric, s), c.selected) << c.column << "," << c.row;
    if (!c.selected) continue;
    EXPECT_EQ(s.state, 2);
    EXPECT_EQ(s.anchorColumn, c.from);
    EXPECT_EQ(s.endColumn, c.to);
    EXPECT_EQ(s.anchorRow, c.row);
  }
  const TtyMap tabs = Map({"ab\tc", "de  "});
  EXPECT_EQ(AutoPasteText(tabs, Sel(0, 0, 3, 1), false), "ab") << "the first row up to a tab";
  EXPECT_EQ(AutoPasteText(tabs, Sel(0, 0, 1, 1), true), "ab\nde\n");
}

// --- font scaling ---

TEST(FontScaling, TheSizeWhoseGridBestFits) {
  // A face whose cell is s pixels wide and 2s high at s points; 80 x 25 cells, so the grid is
  // 80s by 50s.
  auto measure = [](int32_t s) { return CellSize{s, 2 * s}; };
  struct Case {
    const char* what;
    int32_t width, height, start;
    char mode;
    int32_t screenWidth;
    int32_t size;
  } cases[] = {
      {"F keeps the start", 300, 300, 10, 'F', 4000, 10},
      {"an exact width", 800, 10000, 8, 's', 4000, 10},
      // 10 gives 800 (small), 11 gives 880 (big): the midpoint 840 is above 820, the smaller.
      {"between two sizes, nearer the smaller", 820, 10000, 10, 's', 4000, 10},
      {"between two sizes, past the midpoint", 850, 10000, 10, 's', 4000, 11},
      // 11 would be wider than the screen (880 > 850): after an overflow the smaller.
      {"the screen limits", 2000, 10000, 10, 's', 850, 10},
      {"an exact height", 0, 500, 14, 'v', 4000, 10},
      // The corner: height 500 at 10 is not 800, so too small; 11 is too wide (880 > 800);
      // midpoints 840 and 525: the width 800 is below 840, the smaller.
      {"a corner", 800, 800, 10, 'c', 4000, 10},
      {"maximised by width", 1200, 2000, 12, 'w', 4000, 15},
      {"never below 5", 100, 100, 6, 's', 4000, 5},
      {"a start below 5", 100, 100, 3, 'F', 4000, 5},
  };
  for (const Case& c : cases) {
    ScaleTarget t;
    t.width = c.width;
    t.height = c.height;
    t.screenWidth = c.screenWidth;
    t.screenHeight = 100000;
    EXPECT_EQ(PickScaledFont(t, c.start, c.mode, measure), c.size) << c.what;
  }
  EXPECT_EQ(SizingMode(1), 's');
  EXPECT_EQ(SizingMode(6), 'v');
  EXPECT_EQ(SizingMode(8), 'c');
  EXPECT_EQ(SizingMode(0), 'F');
}

}  // namespace

// The class table: kinds follow the bases all the way up, a string is made by name, classes
// that need their constructor's arguments (and the panels' mixin) are not.
TEST(ClassTable, KindsAndObjectsMadeByName) {
  ClassTable& table = FrontEndClasses();
  struct Kind {
    const char* cls;
    const char* base;
    bool is;
  } kinds[] = {
      {"CobolPopup", "TtyView", true}, {"CobolPopup", "VView", true}, {"CobolPopup", "VObject", true},
      {"TtyView", "CobolPopup", false}, {"GuifeView", "VAppView", true}, {"KVToolBar", "VToolBar", true},
      {"KVString", "VString", true},   {"TtyMap", "VView", false},     {"PControl", "VObject", true},
  };
  for (const Kind& k : kinds) {
    const ClassRecord* cls = table.Find(k.cls);
    const ClassRecord* base = table.Find(k.base);
    ASSERT_NE(cls, nullptr) << k.cls;
    ASSERT_NE(base, nullptr) << k.base;
    EXPECT_EQ(ClassTable::IsKindOf(*cls, *base), k.is) << k.cls << " of " << k.base;
  }
  std::shared_ptr<void> string = table.Create("KVString");
  ASSERT_NE(string, nullptr);
  EXPECT_TRUE(static_cast<std::string*>(string.get())->empty()) << "an empty string";
  for (const char* none : {"PControl", "CobolPopup", "GuifeView", "NoSuchClass"}) {
    EXPECT_EQ(table.Create(none), nullptr) << none;
  }
  // A class entered later (a panel control) takes both its bases.
  const ClassRecord& control = table.Register("TestPanelEdit", {"VEditBox", "PControl"}, 8,
                                              [] { return std::make_shared<int>(0); });
  EXPECT_TRUE(ClassTable::IsKindOf(control, *table.Find("PControl")));
  EXPECT_TRUE(ClassTable::IsKindOf(control, *table.Find("VControl")));
  EXPECT_NE(table.Create("TestPanelEdit"), nullptr);
}
