// The command interpreter and field requests on a host of the test's own, which records what
// the window would do (timers, beeps, title, closing): each command is given as the engine
// sends it (the command text and its data block) and its replies are read back as the engine
// reads them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "guife/terminal.h"
#include "platform/registry.h"

namespace {

using namespace zep::guife;
using zep::engine::LvioReg;

// Every test reads and writes the properties of a registry of its own folder.
const bool registryChosen = (setenv("ZEP_REGISTRY_DIR", ZEP_GUIFE_REGISTRY, 1), true);

struct Reply {
  LvioReg reg;
  uint8_t extension[16];
  uint16_t result;
  std::string text;
  uint32_t size;
};
std::vector<Reply> replies;

void Completion(const char* kind, const void* block, uint32_t size) {
  ASSERT_STREQ(kind, "lvio");
  const auto* b = static_cast<const uint8_t*>(block);
  Reply r;
  std::memcpy(&r.reg, b + 2, 132);
  std::memcpy(r.extension, b + 134, 16);
  std::memcpy(&r.result, b + 150, 2);
  r.text.assign(reinterpret_cast<const char*>(b + 154), size - 155);
  r.size = size;
  replies.push_back(r);
}

class Host final : public TerminalHost {
 public:
  void Beep() override { ++beeps; }
  bool StartEntryTimer(uint32_t ms) override {
    entryTimers.push_back(ms);
    entryRunning = true;
    return true;
  }
  void StopEntryTimer() override { entryRunning = false; }
  bool StartRefreshTimer(uint32_t) override { return refreshRunning = true; }
  void StopRefreshTimer() override { refreshRunning = false; }
  bool RefreshTimerRunning() const override { return refreshRunning; }
  void MainScreenCreated(TtyScreen&) override { ++screens; }
  void FlushPendingPaint() override { ++flushes; }
  void CaretChanged() override {}
  void SetTitle(const std::string& t) override { title = t; }
  std::string Title() const override { return title; }
  void BringToForeground() override { ++foreground; }
  void ShowBox(uint32_t flags, const std::string& caption, const std::string& text) override {
    boxes.push_back(caption + "|" + text + "|" + std::to_string(flags));
  }
  void CloseApplication() override { ++closes; }
  void PostBreak() override { ++breaks; }

  int beeps = 0, screens = 0, flushes = 0, foreground = 0, closes = 0, breaks = 0;
  std::vector<uint32_t> entryTimers;
  bool entryRunning = false;
  bool refreshRunning = false;
  std::string title = "KV/COBOL";
  std::vector<std::string> boxes;
};

// Flags of the request block.
constexpr uint32_t kEntry = 0x2, kPrompt = 0x4, kNoAutoEnd = 0x400, kUpdate = 0x8000;
constexpr uint32_t kTimeout = 0x40000000, kException = 0x1000000;

// "KV$TI" data: Enter ends a field, F1 raises exception 1, Backspace, the arrows, Home, End,
// Delete, Insert, Page Up and Down, Ctrl+S and Ctrl+C (break) are editing actions.
std::vector<uint8_t> KeyTable() {
  struct K {
    uint16_t code;
    uint8_t kind, a, b;
  } keys[] = {{0x204D, 0x04, 0, 0},  {0x0070, 0x0C, 0, 1}, {0x2048, 0x02, 0, 0},  {0x0025, 0x02, 7, 0},
              {0x0027, 0x02, 9, 0},  {0x0024, 0x02, 5, 0}, {0x0023, 0x02, 24, 0}, {0x002E, 0x02, 2, 0},
              {0x002D, 0x02, 15, 0}, {0x2043, 0x02, 1, 0}, {0x0026, 0x02, 16, 0}, {0x0022, 0x02, 3, 0},
              {0x0021, 0x02, 4, 0},  {0x0013, 0x02, 6, 0}};
  std::vector<uint8_t> data(2, 0);
  for (const K& k : keys) {
    std::vector<uint8_t> r(18, 0);
    r[0] = static_cast<uint8_t>(k.code >> 8);
    r[1] = static_cast<uint8_t>(k.code);
    r[10] = k.kind;
    r[12] = k.a;
    r[13] = k.b;
    data.insert(data.end(), r.begin(), r.end());
  }
  const uint16_t n = static_cast<uint16_t>(data.size() - 2);
  std::memcpy(data.data(), &n, 2);
  data.push_back(0);
  return data;
}

class TerminalTest : public ::testing::Test {
 protected:
  TerminalTest() : term(host) { replies.clear(); }

  LvioReg Reg(uint32_t flags, int line, int column, int length) {
    LvioReg r;
    zep::engine::ClearLvioReg(r);
    r.Flags = flags;
    r.Line = static_cast<uint16_t>(line);
    r.Column = static_cast<uint16_t>(column);
    r.Length = static_cast<uint16_t>(length);
    return r;
  }
  // "KV$l" + the sub-function's letter, the block (132 bytes, or 148 with an extension) and
  // the field text.
  void Request(int sub, const LvioReg& reg, const std::string& text = "", const uint8_t* extension = nullptr) {
    const uint16_t head = extension ? 148 : 132;
    std::vector<uint8_t> data(2 + head + text.size() + 1, 0);
    std::memcpy(data.data(), &head, 2);
    std::memcpy(data.data() + 2, &reg, 132);
    if (extension) std::memcpy(data.data() + 134, extension, 16);
    std::memcpy(data.data() + 2 + head, text.data(), text.size());
    const std::string command = std::string("KV$l") + static_cast<char>(sub | 0x60);
    term.Execute(command.c_str(), data.data(), &Completion);
  }
  // A two-letter command with a counted text (the head) and a text body.
  void Command(const std::string& command, const std::string& head = "", const std::string& body = "") {
    std::vector<uint8_t> data(2 + head.size() + body.size() + 1, 0);
    const uint16_t n = static_cast<uint16_t>(head.size());
    std::memcpy(data.data(), &n, 2);
    std::memcpy(data.data() + 2, head.data(), head.size());
    std::memcpy(data.data() + 2 + head.size(), body.data(), body.size());
    term.Execute(command.c_str(), data.data(), &Completion);
  }
  // The key table the engine sends (KeyTable below).
  void Keys() {
    const std::vector<uint8_t> data = KeyTable();
    term.Execute("KV$TI", data.data(), &Completion);
    replies.clear();
  }
  void Type(const std::string& text) {
    for (char c : text) term.TypedKey(0xFF00u | static_cast<uint8_t>(c), static_cast<uint8_t>(c));
  }
  void Key(uint16_t code) { term.TypedKey(code, 0); }
  std::string Screen(int row) { return term.MainScreen()->RowText(row); }

  Host host;
  Terminal term;
};

TEST_F(TerminalTest, RequestsThatOnlyPlaceOrMeasure) {
  Request(8, Reg(0, 3, 79, 5));  // after the field: two cells into the next row
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].reg.Line, 4);
  EXPECT_EQ(replies[0].reg.Column, 3);
  EXPECT_EQ(replies[0].size, 155u);
  Request(10, Reg(0, 0, 0, 0));
  EXPECT_EQ(replies[1].reg.Line, 25);
  EXPECT_EQ(replies[1].reg.Column, 80);
  EXPECT_EQ(host.screens, 1) << "the main screen is made once";
  // A head of 148 bytes brings an extension that every later reply returns.
  uint8_t extension[16];
  for (int i = 0; i < 16; ++i) extension[i] = static_cast<uint8_t>(i + 1);
  Request(9, Reg(0, 0, 0, 0), "", extension);
  Request(9, Reg(0, 0, 0, 0));
  EXPECT_EQ(replies[3].extension[0], 1);
  EXPECT_EQ(replies[3].extension[15], 16);
  Request(13, Reg(0, 0, 0, 0));
  EXPECT_EQ(replies.size(), 4u) << "a sub-function outside 1-12 is not answered";
}

TEST_F(TerminalTest, BlockModeNests) {
  Request(6, Reg(0, 7, 7, 0));
  EXPECT_EQ(replies[0].reg.Line, 0) << "opening block mode clears the position";
  Request(6, Reg(0, 7, 7, 0));
  Request(12, Reg(0, 0, 0, 0));
  EXPECT_TRUE(term.BlockMode());
  EXPECT_EQ(term.BlockDepth(), 1);
  Request(12, Reg(0, 0, 0, 0));
  EXPECT_FALSE(term.BlockMode());
  Request(6, Reg(0, 0, 0, 0));
  Request(6, Reg(0, 0, 0, 0));
  Request(11, Reg(0, 0, 0, 0));
  EXPECT_FALSE(term.BlockMode());
  EXPECT_EQ(term.BlockDepth(), 0);
}

TEST_F(TerminalTest, CommandsOutsideTheVocabulary) {
  Command("KV$ZZ");
  ASSERT_EQ(host.boxes.size(), 1u);
  EXPECT_EQ(host.boxes[0], "Note|KV$ZZ not implemented yet!|0");
  ASSERT_EQ(replies.size(), 1u) << "the sender is answered all the same";
  EXPECT_EQ(replies[0].result, 0);
  term.Execute("XY$lb", nullptr, &Completion);
  EXPECT_EQ(host.boxes[1], "KV/COBOL Internal Error|An internal error 3 occurred in the KV/COBOL GUI Front end.|16");
  EXPECT_EQ(host.closes, 1);
  EXPECT_EQ(replies.size(), 1u) << "no reply after the internal error";
}

TEST_F(TerminalTest, DisplayPlacesAndScrolls) {
  Request(1, Reg(0, 5, 10, 3), "ABC");
  // No position: right after the text before (the engine carries the current position over).
  LvioReg next = Reg(0, 0, 0, 3);
  next.AuxCount = replies[0].reg.AuxCount;
  next.ReturnColumn = replies[0].reg.ReturnColumn;
  Request(1, next, "DEF");
  EXPECT_EQ(Screen(4).substr(9, 6), "ABCDEF");
  EXPECT_EQ(replies[1].reg.Line, 5);
  EXPECT_EQ(replies[1].reg.Column, 13);
  // A text at row 25 that needs two rows scrolls the screen up one line and starts on row 24;
  // at row 24 it fits as it is.
  const std::string wide(100, 'w');
  Request(1, Reg(0, 25, 1, 100), wide);
  EXPECT_EQ(replies[2].reg.Line, 24);
  EXPECT_EQ(Screen(3).substr(9, 6), "ABCDEF") << "the screen moved up one line";
  EXPECT_EQ(Screen(23), std::string(80, 'w'));
  Request(1, Reg(0, 24, 1, 100), wide);
  EXPECT_EQ(replies[3].reg.Line, 24);
  EXPECT_EQ(Screen(3).substr(9, 6), "ABCDEF");
  // Erase mode 1 clears the screen first.
  Request(1, Reg(0x80, 2, 2, 2), "XY");
  EXPECT_EQ(Screen(3), std::string(80, ' '));
  EXPECT_EQ(Screen(1).substr(0, 4), " XY ");
}

TEST_F(TerminalTest, ColoursGivenOnceStayInForce) {
  LvioReg r = Reg(0x1000 | 0x40, 1, 1, 1);  // high and reverse
  r.ColorFlags = 3 | (5u << 24);            // foreground colour 3, background colour 5
  Request(1, r, "A");
  Request(1, Reg(0, 1, 2, 1), "B");
  EXPECT_EQ(term.MainScreen()->AttrAt(0, 0), 0x4211);
  EXPECT_EQ(term.MainScreen()->AttrAt(0, 1), 0x4200);
  Command("KV$TI", "");
  EXPECT_EQ(term.DefaultAttribute(), 0x8900) << "the terminal's default colours again";
}

TEST_F(TerminalTest, AFullFieldEndsTheEntryByItself) {
  Keys();
  LvioReg r = Reg(kEntry | kPrompt, 3, 4, 5);
  r.PromptChar = '_';
  Request(1, r);
  EXPECT_EQ(Screen(2).substr(3, 5), "_____");
  EXPECT_TRUE(replies.empty());
  Type("ABCDE");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].text, "ABCDE");
  EXPECT_EQ(replies[0].reg.InputLength, 5);
  EXPECT_EQ(replies[0].reg.ExceptionCode, 0) << "the termination code is left as it was";
  EXPECT_EQ(replies[0].reg.Flags & kException, 0u);
  EXPECT_EQ(Screen(2).substr(3, 5), "ABCDE");
  Type("Z");
  EXPECT_EQ(term.TypeAheadCount(), 1u) << "a key between entries waits";
}

TEST_F(TerminalTest, TerminatingKeysAndEcho) {
  Keys();
  LvioReg r = Reg(kEntry | kPrompt, 1, 1, 8);
  r.PromptChar = '.';
  r.SecureChar = '*';
  Request(1, r);
  Type("XYZ");
  EXPECT_EQ(Screen(0).substr(0, 8), "***.....") << "the echo character in place of the text";
  Key(0x0070);  // F1: exception 1
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].text, "XYZ     ");
  EXPECT_EQ(replies[0].reg.ExceptionCode, 1);
  EXPECT_NE(replies[0].reg.Flags & kException, 0u);
  EXPECT_EQ(replies[0].reg.CursorOffset, 4);
  Request(1, Reg(kEntry, 2, 1, 8));
  Type("AB");
  Key(0x204D);  // Enter: ends without an exception
  EXPECT_EQ(replies[1].text, "AB      ");
  EXPECT_EQ(replies[1].reg.Flags & kException, 0u);
}

TEST_F(TerminalTest, LineEditorActions) {
  struct Case {
    const char* name;
    const char* initial;                          // UPDATE text, or "" for none
    std::vector<std::pair<char, uint16_t>> keys;  // a character, or 0 and a key code
    const char* text;
    int position;
  } cases[] = {
      {"typing over", "", {{'a', 0}, {'b', 0}, {0, 0x0024}, {'X', 0}}, "Xb", 1},
      {"backspace closes the gap", "", {{'a', 0}, {'b', 0}, {'c', 0}, {0, 0x0025}, {0, 0x2048}}, "ac", 1},
      {"delete at the cursor", "abcd", {{0, 0x0024}, {0, 0x002E}}, "bcd", 0},
      {"right stops at the text's end", "ab", {{0, 0x0027}, {0, 0x0027}, {0, 0x0027}}, "ab", 2},
      {"insert moves the text right", "abc", {{0, 0x0024}, {0, 0x002D}, {'X', 0}}, "Xabc", 1},
      {"field end after the last character", "ab  ", {{0, 0x0024}, {0, 0x0023}}, "ab", 2},
      {"erase entire", "abc", {{0, 0x0022}}, "", 0},
      {"erase remainder", "abcd", {{0, 0x0024}, {0, 0x0027}, {0, 0x0021}}, "a", 1},
      {"insert a blank", "abc", {{0, 0x0024}, {0, 0x0013}}, " abc", 0},
  };
  for (const Case& c : cases) {
    Host h;
    Terminal t(h);
    replies.clear();
    const std::vector<uint8_t> ti = KeyTable();
    t.Execute("KV$TI", ti.data(), &Completion);
    replies.clear();
    const std::string initial = c.initial;
    LvioReg r = Reg(kEntry | kNoAutoEnd | (initial.empty() ? 0 : kUpdate), 1, 1, 8);
    std::vector<uint8_t> data(2 + 132 + 9, 0);
    const uint16_t head = 132;
    std::memcpy(data.data(), &head, 2);
    std::memcpy(data.data() + 2, &r, 132);
    std::memcpy(data.data() + 134, (initial + std::string(8 - initial.size(), ' ')).data(), 8);
    t.Execute("KV$la", data.data(), &Completion);
    for (const auto& [ch, code] : c.keys) {
      if (ch != 0) {
        t.TypedKey(0xFF00u | static_cast<uint8_t>(ch), static_cast<uint8_t>(ch));
      } else {
        t.TypedKey(code, 0);
      }
    }
    EXPECT_EQ(t.EditText(), c.text) << c.name;
    EXPECT_EQ(t.EditPosition(), c.position) << c.name;
    // The engine shows an UPDATE field's value itself; a field typed from empty is all drawn
    // by the editor.
    if (initial.empty()) {
      std::string shown = t.MainScreen()->RowText(0).substr(0, 8);
      shown.erase(shown.find_last_not_of(' ') + 1);
      EXPECT_EQ(shown, c.text) << c.name << ": the screen shows the field";
    }
  }
}

TEST_F(TerminalTest, InsertLockKeepsInsertModeAcrossActions) {
  Keys();
  Request(1, Reg(kEntry | kNoAutoEnd, 1, 1, 8));
  Key(0x002D);  // toggle insert: on, unlocked
  EXPECT_TRUE(term.InsertMode());
  Type("ab");
  Key(0x2048);  // backspace ends insert without the lock
  EXPECT_FALSE(term.InsertMode());
  Key(0x0026);  // toggle the lock: insert on and locked
  EXPECT_TRUE(term.InsertLock());
  Key(0x2048);
  EXPECT_TRUE(term.InsertMode()) << "with the lock, backspace keeps insert";
  EXPECT_EQ(term.CaretMode(), 1);
  Key(0x204D);
  Request(1, Reg(kEntry, 2, 1, 8));
  EXPECT_TRUE(term.InsertMode()) << "the lock lasts into the next entry";
}

TEST_F(TerminalTest, TimeOutsRunInMinuteSlices) {
  Keys();
  LvioReg r = Reg(kEntry | kTimeout, 1, 1, 4);
  r.Value32 = 0;
  Request(1, r);  // no time at all and no key waiting: at once
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].reg.ExceptionCode, 99);
  EXPECT_NE(replies[0].reg.Flags & kException, 0u);
  r.Value32 = 15000;  // 150 seconds
  Request(1, r);
  ASSERT_EQ(host.entryTimers, (std::vector<uint32_t>{60000}));
  term.EntryTimeout();
  term.EntryTimeout();
  EXPECT_EQ(host.entryTimers, (std::vector<uint32_t>{60000, 60000, 30000}));
  EXPECT_EQ(replies.size(), 1u);
  term.EntryTimeout();
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[1].reg.ExceptionCode, 99);
  // A key stops the time-out.
  Request(1, r);
  Type("a");
  EXPECT_FALSE(host.entryRunning);
}

TEST_F(TerminalTest, TypeAheadKeepsTheFirst255Keys) {
  Keys();
  for (int i = 0; i < 256; ++i) Type(std::string(1, static_cast<char>('A' + i % 26)));
  EXPECT_EQ(term.TypeAheadCount(), 255u);
  Request(1, Reg(kEntry | kNoAutoEnd, 1, 1, 300));
  const std::string text = term.EditText();
  ASSERT_EQ(text.size(), 255u);
  EXPECT_EQ(text.substr(0, 3), "ABC");
  EXPECT_EQ(text.back(), 'A' + 254 % 26);
  EXPECT_EQ(term.TypeAheadCount(), 0u);
}

TEST_F(TerminalTest, ABreakIsReportedOnceByTheNextReply) {
  Keys();
  Request(1, Reg(kEntry, 1, 1, 4));
  Key(0x2043);  // Ctrl+C: the break action
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].result, kResultBreak);
  Request(9, Reg(0, 0, 0, 0));
  EXPECT_EQ(replies[1].result, 0);
  Key(0x2043);  // no entry open: the host is told
  EXPECT_EQ(host.breaks, 1);
  Request(9, Reg(0, 0, 0, 0));
  EXPECT_EQ(replies[2].result, kResultBreak);
}

TEST_F(TerminalTest, ReadBackGivesTheCellsAsTheyStand) {
  Request(1, Reg(0, 3, 5, 5), "HELLO");
  LvioReg r = Reg(0, 3, 5, 7);
  r.ExtFlags = 0x1000;
  Request(1, r);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[1].text, "HELLO  ");
  EXPECT_EQ(replies[1].reg.InputLength, 7);
}

std::string GuiConfiguration(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string text;
  for (const auto& [name, value] : pairs) text += name + '\0' + value + '\0';
  return text + '\0';
}

TEST_F(TerminalTest, GuiConfigurationAndTheEndOfTheRun) {
  // A value outside its list ends the configuration: Persistent after it stays unset.
  Command("KV$GC", GuiConfiguration({{"ToolbarPrompt", "Sideways"}, {"Persistent", "TRUE"}}));
  EXPECT_EQ(term.Properties().Value(zep::prop::Prop::kPersistent), 0);
  // A blank inside a keyword does not matter.
  Command("KV$GC", GuiConfiguration({{"Enable Close", "FALSE"}, {"Persistent", "true"}}));
  EXPECT_EQ(term.Properties().Value(zep::prop::Prop::kCloseEnable), 0);
  EXPECT_EQ(term.Properties().Value(zep::prop::Prop::kPersistent), 1);
  Command("KV$QT");
  EXPECT_EQ(host.closes, 0) << "a persistent window stays";
  EXPECT_EQ(host.title, "KV/COBOL (Inactive)");
  EXPECT_TRUE(term.QuitRequested());
  Host other;
  Terminal plain(other);
  plain.Execute("KV$QT", nullptr, nullptr);
  EXPECT_EQ(other.closes, 1);
  plain.Execute("KV$BT", nullptr, nullptr);
  EXPECT_EQ(other.foreground, 1);
}

// The effective properties: the program's set, then Defaults, then the built-in value.
TEST(EffectiveProperties, ProgramSetThenDefaultsThenBuiltIn) {
  using zep::platform::RegistryKey;
  using zep::platform::RegistryScope;
  const std::string product = "Software\\Tarvel Software Corporation\\KV/COBOL\\CurrentVersion\\guifetest";
  auto put = [&](const std::string& set, const std::string& name, const std::string& text) {
    RegistryKey key;
    ASSERT_EQ(RegistryKey::Create(RegistryScope::kUser, product + "\\" + set + "\\" + name, &key), 0u);
    ASSERT_EQ(key.SetString("", text), 0u);
  };
  put("Defaults", "TypeSize", "14");
  put("Defaults", "ScrollBufferSize", "100");
  put("Defaults", "UpdateTimeout", "250");
  put("PAYROLL Properties", "TypeSize", "9");
  put("PAYROLL Properties", "AutoScale", "TRUE");
  put("PAYROLL Properties", "White", "1 2 3");
  GuifeProperties p;
  p.Load("PAYROLL", "guifetest", zep::prop::kRuntime);
  EXPECT_EQ(p.Value(zep::prop::Prop::kTypeSize), 9);
  EXPECT_EQ(p.Value(zep::prop::Prop::kUpdateTimeout), 250);
  EXPECT_EQ(p.Value(zep::prop::Prop::kCursorInsert), zep::prop::kHalfBox);
  EXPECT_EQ(p.Value(zep::prop::Prop::kAutoScale), 0) << "a scroll buffer switches automatic scaling off";
  EXPECT_EQ(p.Text(zep::prop::Prop::kTitle), "PAYROLL");
  EXPECT_EQ(p.Color(7), 0x030201u);
  EXPECT_EQ(p.Color(15), 0xFFFFFFu);
  const uint8_t* mask = p.PrinterFontCharsetOemMask();
  EXPECT_EQ(mask[0], 0x60);
  EXPECT_EQ(mask[31], 0x01);
  p.Load("", "guifetest", zep::prop::kRuntime);
  EXPECT_EQ(p.Value(zep::prop::Prop::kTypeSize), 14);
  EXPECT_EQ(p.Text(zep::prop::Prop::kTitle), "KV/COBOL");
  EXPECT_EQ(p.Color(7), 0xC0C0C0u) << "an unset White is 192 192 192 here";
  p.Set(zep::prop::Prop::kPersistent, 1);
  EXPECT_EQ(p.Value(zep::prop::Prop::kPersistent), 1);
  p.Load("", "guifetest", zep::prop::kRuntime);
  EXPECT_EQ(p.Value(zep::prop::Prop::kPersistent), 0) << "a run-time change lasts until the next load";
  RegistryKey root;
  ASSERT_EQ(
      RegistryKey::Open(RegistryScope::kUser, "Software\\Tarvel Software Corporation\\KV/COBOL\\CurrentVersion", &root),
      0u);
  root.DeleteTree("guifetest");
}

}  // namespace

namespace {

// The extension of a pop-up request: rows, columns, the relative, border and fill flags, the
// fill character and the title's length (16-bit values high byte first).
struct PopupExtension {
  uint8_t bytes[16] = {};
  PopupExtension(int rows, int columns, char fill, char fillCharacter = ' ', int titleLength = 0, int id = 0,
                 char relative = ' ') {
    bytes[0] = static_cast<uint8_t>(id >> 8);
    bytes[1] = static_cast<uint8_t>(id);
    bytes[2] = static_cast<uint8_t>(rows >> 8);
    bytes[3] = static_cast<uint8_t>(rows);
    bytes[4] = static_cast<uint8_t>(columns >> 8);
    bytes[5] = static_cast<uint8_t>(columns);
    bytes[6] = static_cast<uint8_t>(relative);
    bytes[7] = 'Y';
    bytes[10] = static_cast<uint8_t>(fill);
    bytes[11] = static_cast<uint8_t>(fillCharacter);
    bytes[14] = static_cast<uint8_t>(titleLength >> 8);
    bytes[15] = static_cast<uint8_t>(titleLength);
  }
};

TEST(PopupGeometry, ResultCodes) {
  struct Case {
    int row, column, rows, columns, result;
  } cases[] = {
      {19, 0, 10, 40, 3},  // a 10 x 40 window at row 20 of 25 reaches past the bottom
      {0, 0, 25, 80, 0},   {-1, 0, 5, 5, 1},   {0, -3, 5, 5, 1},
      {0, 50, 5, 40, 3},   {-1, 0, 27, 80, 3},  // past the edge takes precedence
      {24, 79, 1, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PopupGeometryResult(c.row, c.column, c.rows, c.columns, 25, 80), c.result)
        << c.row << "," << c.column << " " << c.rows << "x" << c.columns;
  }
}

}  // namespace

TEST_F(TerminalTest, PopupWindowsOpenCloseAndAnswer) {
  Request(3, Reg(0, 1, 1, 0));
  EXPECT_EQ(replies.back().result, 4) << "close with only the main screen";
  Request(2, Reg(0, 1, 1, 0), "", PopupExtension(3, 3, 'Y', ' ', 0, 1).bytes);
  EXPECT_EQ(replies.back().result, 10) << "a window identifier in the request";
  EXPECT_TRUE(term.Popups().empty());
  // 10 x 40 at row 20: past the bottom edge, and still made.
  Request(2, Reg(0, 20, 1, 0), "", PopupExtension(10, 40, 'Y').bytes);
  EXPECT_EQ(replies.back().result, 3);
  ASSERT_EQ(term.Popups().size(), 1u);
  const int id = (replies.back().extension[0] << 8) | replies.back().extension[1];
  EXPECT_NE(id, 0) << "the reply names the new window";
  EXPECT_EQ(replies.back().reg.Line, 9) << "the current row becomes the window's rows - 1";
  EXPECT_EQ(replies.back().reg.Column, 1);
  Request(3, Reg(0, 1, 1, 0), "", PopupExtension(0, 0, 'Y', ' ', 0, id).bytes);
  EXPECT_EQ(replies.back().result, 0);
  EXPECT_EQ(replies.back().extension[0] | replies.back().extension[1], 0);
  EXPECT_EQ(replies.back().reg.Line, 20) << "the position saved when it opened";
  EXPECT_TRUE(term.Popups().empty());
  // Rows of 0 open one row; columns past the terminal's width are cut to it.
  Request(2, Reg(0, 1, 1, 0), "", PopupExtension(0, 200, 'Y').bytes);
  ASSERT_EQ(term.Popups().size(), 1u);
  EXPECT_EQ(term.Popups()[0].rows, 1);
  EXPECT_EQ(term.Popups()[0].columns, 80);
}

TEST_F(TerminalTest, PopupsShowWhatLiesBeneathOrTheirFill) {
  Request(1, Reg(0, 6, 4, 5), "HELLO");
  // Fill 'N': the cells beneath show through; 'Y' with '.' fills.
  Request(2, Reg(0, 6, 2, 0), "", PopupExtension(2, 10, 'N').bytes);
  ASSERT_EQ(term.Popups().size(), 1u);
  EXPECT_EQ(term.Popups()[0].screen->RowText(0), "  HELLO   ");
  Request(2, Reg(0, 1, 1, 0), "", PopupExtension(2, 4, 'Y', '.').bytes);
  EXPECT_EQ(term.Popups()[1].screen->RowText(0), "....");
  // DISPLAY goes to the top window, at its own rows and columns.
  Request(1, Reg(0, 2, 2, 2), "AB");
  EXPECT_EQ(term.Popups()[1].screen->RowText(1), ".AB.");
  EXPECT_EQ(Screen(1).substr(0, 4), "    ") << "the main screen keeps its cells";
  // Relative: counted from the active window's origin (row 0, column 0 here, then + 2, + 3).
  Request(2, Reg(0, 3, 4, 0), "", PopupExtension(1, 2, 'Y', '#', 0, 0, 'W').bytes);
  EXPECT_EQ(term.Popups()[2].row, 2);
  EXPECT_EQ(term.Popups()[2].column, 3);
  // A title moves the traditional window up a row (its caption stands above the cells).
  Request(2, Reg(0, 10, 10, 0), "Title", PopupExtension(3, 20, 'Y', ' ', 5).bytes);
  EXPECT_EQ(term.Popups()[3].row, 8);
  EXPECT_EQ(term.Popups()[3].title, "Title");
}

TEST_F(TerminalTest, FieldsInAPopupAreEnteredThere) {
  Keys();
  Request(2, Reg(0, 5, 10, 0), "", PopupExtension(3, 12, 'Y').bytes);
  LvioReg r = Reg(kEntry | kPrompt, 2, 2, 8);
  r.PromptChar = '_';
  Request(1, r);
  Type("ANNA");
  EXPECT_EQ(term.Popups()[0].screen->RowText(1), " ANNA____   ");
  EXPECT_EQ(Screen(5).substr(0, 20), std::string(20, ' ')) << "the main screen keeps its cells";
  Key(0x204D);  // Enter
  EXPECT_EQ(replies.back().text, "ANNA    ");
}

// A window that shows what lies beneath shows the frame of a bordered window beneath it too
// when ShowThruBorders is on: one cell around that window, in line-drawing letters (read back
// as '+', '-' and '|'), clipped to the new window; without the property only the cells.
TEST_F(TerminalTest, PopupsShowTheBordersBeneathWhenAsked) {
  struct Case {
    int showThruBorders;
    std::vector<std::string> rows;
  } cases[] = {
      {1, {" +----------+ ", " |          | ", " |          | ", " |          | ", " +----------+ "}},
      {0, {"              ", "              ", "              ", "              ", "              "}},
  };
  for (const Case& c : cases) {
    term.Properties().Set(zep::prop::Prop::kShowThruBorders, c.showThruBorders);
    // A bordered 3 x 10 window at row 5, column 10 (1-based 6, 11), then a 5 x 14 one at row
    // 4, column 8 that keeps what lies beneath.
    Request(2, Reg(0, 6, 11, 0), "", PopupExtension(3, 10, 'Y').bytes);
    Request(2, Reg(0, 5, 9, 0), "", PopupExtension(5, 14, 'N').bytes);
    ASSERT_EQ(term.Popups().size(), 2u);
    for (size_t r = 0; r < c.rows.size(); ++r) {
      EXPECT_EQ(term.Popups()[1].screen->RowText(static_cast<int32_t>(r)), c.rows[r])
          << "ShowThruBorders " << c.showThruBorders << " row " << r;
    }
    const int below = term.Popups()[1].screen->Map().AttrAt(0, 1);
    EXPECT_EQ((below & kAttrLineDraw) != 0, c.showThruBorders != 0);
    Request(3, Reg(0, 1, 1, 0));
    Request(3, Reg(0, 1, 1, 0));
  }
}
