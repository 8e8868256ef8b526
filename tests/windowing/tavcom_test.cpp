// The screen-panel routine KAZTAVCOM as a panel program calls it: command records against a
// form in panel mode, on the runtime's GUI thread in process with the window layer headless.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/window/control_codes.h"
#include "platform/window/keys.h"
#include "platform/window/window.h"
#include "tests/windowing/gui_thread.h"
#include "windowing/runtime_app.h"
#include "windowing/tavcom.h"

namespace zep::kaz {
namespace {

using testing::Args;
using testing::BoxRecorder;
using testing::Call;
using testing::GuiThread;

constexpr const char* kDevelopment = "[KAZRT]\nDevelopmentMode=TRUE\nUseOemConversion=TRUE\n";

// A command record: the code, then fields at their offsets (big-endian 16-bit numbers).
struct Command {
  std::string bytes;
  explicit Command(char code, size_t length = 100) : bytes(length, '\0') { bytes[0] = code; }
  Command& At(size_t offset, uint16_t v) {
    bytes[offset] = static_cast<char>(v >> 8);
    bytes[offset + 1] = static_cast<char>(v & 0xFF);
    return *this;
  }
  Command& Text(size_t offset, const std::string& text) {
    bytes.replace(offset, text.size(), text);
    return *this;
  }
  uint16_t Get(size_t offset) const {
    return static_cast<uint16_t>((static_cast<uint8_t>(bytes[offset]) << 8) | static_cast<uint8_t>(bytes[offset + 1]));
  }
};

// Runs one command; the record comes back changed as the routine left it.
Command RunPanel(GuiThread& gui, Command c, uint32_t* done = nullptr) {
  Args a;
  a.Num(0).Text("", static_cast<uint32_t>(c.bytes.size())).Num(0).Num(7);
  a.items[1].bytes = c.bytes;
  EXPECT_EQ(Call(gui, "KAZTAVCOM", a), 0);
  if (done != nullptr) *done = a.Number(3);
  c.bytes = a.items[1].bytes;
  return c;
}

struct Panel {
  HWND form = 0, edit = 0, list = 0, button = 0;
};

Panel MakePanel(GuiThread& gui) {
  Panel p;
  gui.OnGui([&] {
    p.form = CreateFormWindow("Panel", 0, 0, 300, 200, 870);
    CKazFormWnd* form = App().FormObject(p.form);
    form->panelMode = 1;
    auto child = [&](const char* cls, uint32_t style) {
      HWND w =
          window::CreateWindowEx(0, cls, "", window::WS_CHILD | window::WS_VISIBLE | style, 0, 0, 80, 20, p.form, 0);
      App().AttachRecord(w, kStandardControlData, std::make_unique<CKazStdCtlData>());
      form->children.push_back(w);
      return w;
    };
    p.edit = child("Edit", 0);
    p.list = child("ListBox", 0);
    p.button = child("Button", window::BS_PUSHBUTTON);
  });
  // "V" with the handle's digits and a blank: the panel form the commands work on.
  RunPanel(gui, Command('V').Text(1, "00" + std::to_string(p.form) + " 77"));
  return p;
}

TEST(PanelRoutine, CommandsWorkTheControlsByNumber) {
  BoxRecorder boxes;
  GuiThread gui(kDevelopment);
  Panel p = MakePanel(gui);
  uint32_t done = 7;
  RunPanel(gui, Command('T').At(5, 1).Text(7, "HELLO"), &done);
  EXPECT_EQ(done, 0u);
  // "g": the text into an area of n bytes, cut or space-filled.
  EXPECT_EQ(RunPanel(gui, Command('g').At(5, 1).At(7, 3)).bytes.substr(11, 4), std::string("HEL\0", 4));
  EXPECT_EQ(RunPanel(gui, Command('g').At(5, 1).At(7, 8)).bytes.substr(11, 8), "HELLO   ");
  // "l": items of 6 bytes, trailing blanks removed, empty ones left out; "h" selects one.
  RunPanel(gui, Command('l').At(5, 2).At(7, 6).At(9, 3).Text(11,
                                                             "Apples"
                                                             "Pears "
                                                             "      "));
  RunPanel(gui, Command('h').At(5, 2).At(7, 1));
  int64_t count = 0, selection = 0;
  gui.OnGui([&] {
    count = window::SendMessage(p.list, window::LB_GETCOUNT, 0, 0);
    selection = window::SendMessage(p.list, window::LB_GETCURSEL, 0, 0);
  });
  EXPECT_EQ(count, 2);
  EXPECT_EQ(selection, 1);
  // "D" and "H" on the button; a number beyond the table names nothing.
  RunPanel(gui, Command('D').At(5, 3));
  RunPanel(gui, Command('H').At(5, 3));
  RunPanel(gui, Command('E').At(5, 9));
  bool enabled = true, visible = true;
  gui.OnGui([&] {
    enabled = window::IsWindowEnabled(p.button);
    visible = window::IsWindowVisible(p.button);
  });
  EXPECT_FALSE(enabled);
  EXPECT_FALSE(visible);
  // "4" reads the caret: after "3" with position 3 both ends are 2.
  Command sel = RunPanel(gui, Command('4').At(5, 1));
  RunPanel(gui, Command('3').At(5, 1).At(7, 3));
  sel = RunPanel(gui, Command('4').At(5, 1));
  EXPECT_EQ(sel.Get(7), 2u);
  EXPECT_EQ(sel.Get(9), 2u);
  // "O" beyond the menu bar (the form has none) does nothing; a record of one byte is read
  // only as far as it goes.
  RunPanel(gui, Command('O').At(5, 40));
  RunPanel(gui, Command('T', 1));
  EXPECT_EQ(boxes.Take(), std::vector<std::string>{});
  // An unknown code is reported; argument 4 still receives 0.
  RunPanel(gui, Command('Q'), &done);
  EXPECT_EQ(done, 0u);
  std::vector<std::string> seen = boxes.Take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].find("Unknown function code: Q"), std::string::npos) << seen[0];
}

TEST(PanelRoutine, WaitForInputReturnsTheEventOfThePanelForm) {
  BoxRecorder boxes;
  GuiThread gui(kDevelopment);
  Panel p = MakePanel(gui);
  // A button's click and a list's double click, queued as the form queues them.
  struct Case {
    HWND control;
    uint32_t notification;
    uint8_t kind;
    uint16_t number;
    uint16_t value;
  } cases[] = {{p.button, 0, 1, 3, 0}, {p.list, 2, 6, 2, 0xFFFF}};
  for (const Case& c : cases) {
    RunPanel(gui, Command('R'));  // the events of the form's making go
    gui.OnGui([&] {
      App().PostEvent(p.form, window::WM_COMMAND, (c.notification << 16) | 100, static_cast<window::LPARAM>(c.control));
    });
    Command g = RunPanel(gui, Command('G'));
    EXPECT_EQ(static_cast<uint8_t>(g.bytes[5]), c.kind);
    EXPECT_EQ(g.Get(7), c.number);
    if (c.kind == 6) {
      EXPECT_EQ(g.Get(11), c.value);  // no item selected: LB_ERR as 16 bits
    }
  }
  EXPECT_EQ(boxes.Take(), std::vector<std::string>{});
}

TEST(PanelRoutine, FunctionKeyTable) {
  // No lines: the ten defaults; lines without "=" or without leading digits are left out.
  std::vector<CKazTavlinState::Key> defaults = ParseFunctionKeys({});
  ASSERT_EQ(defaults.size(), 10u);
  EXPECT_EQ(defaults[0].name, "WF1");
  EXPECT_EQ(defaults[9].name, "WDEL");
  EXPECT_EQ(defaults[9].code, 78);
  std::vector<CKazTavlinState::Key> keys =
      ParseFunctionKeys({"Alt+F10=12", "WAlt+WF10=12", "WF10=x", "NOTHING", "CR=13abc"});
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].name, "Alt+F10");
  EXPECT_EQ(keys[1].name, "WAlt+WF10");
  EXPECT_EQ(keys[2].code, 13);
  struct Name {
    int vk;
    const char* name;  // null: the Windows name
  } names[] = {{window::VK_RETURN, "CR"},    {window::VK_F1 + 9, "WF10"}, {window::VK_F1 + 23, "WF24"},
               {window::VK_NUMPAD0 + 5, ""}, {window::VK_DELETE, "WDEL"}, {'A', nullptr}};
  for (const Name& n : names) {
    const char* got = PanelKeyName(n.vk);
    if (n.name == nullptr) {
      EXPECT_EQ(got, nullptr) << n.vk;
    } else {
      ASSERT_NE(got, nullptr) << n.vk;
      EXPECT_STREQ(got, n.name);
    }
  }
  // Enter (scan code 0x1C) by the runtime's own name in the default table.
  BoxRecorder boxes;
  GuiThread gui(kDevelopment);
  int32_t code = -1;
  gui.OnGui([&] { code = App().tavlin.FunctionKeyCode((0x1Cu << 16) | window::VK_RETURN); });
  EXPECT_EQ(code, 13);
}

}  // namespace
}  // namespace zep::kaz
