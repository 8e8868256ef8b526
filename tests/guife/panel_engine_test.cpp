// The panel engine on the window layer, headless: requests made as a panel runtime makes them,
// handed to the engine with the target view in bytes 1-4 as the front end does, and the
// person's clicks and keys given through the layer's input driver. The expected values are the
// definitions' own examples or follow from their rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "guife/code_pages.h"
#include "guife/panel_engine.h"
#include "tests/guife/panel_request.h"
#include "platform/window/controls.h"
#include "platform/window/gdi.h"
#include "platform/window/input.h"
#include "platform/window/keys.h"
#include "platform/window/menu.h"
#include "platform/window/messages.h"
#include "platform/window/metrics.h"
#include "platform/window/snapshot.h"
#include "platform/window/spy.h"
#include "platform/window/styles.h"
#include "platform/window/window.h"

namespace {

using namespace zep::guife;
using namespace zep::window;
using zep::guife::testing::Request;

// The application window's side: a frame, properties at their built-in values, the terminal
// tables, and the keys that reach the window's character input.
class Host final : public PanelHost {
 public:
  HWND frame = 0;
  GuifeProperties properties;
  TermInfo term;
  std::vector<uint32_t> typed;
  int beeps = 0;
  HWND PanelFrame() override { return frame; }
  GuifeProperties& PanelProperties() override { return properties; }
  const TermInfo& PanelTermInfo() override { return term; }
  bool PanelFontIsOem() override { return false; }
  int32_t PanelFontWidthCorrection() override { return 0; }
  void PanelCharacterInput(uint32_t keyCode, uint8_t) override { typed.push_back(keyCode); }
  void PanelBeep() override { ++beeps; }
};

LRESULT ViewProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (ThePanel() != nullptr && ThePanel()->ViewNotification(hwnd, message, wParam, lParam, result)) return result;
  return DefWindowProc(hwnd, message, wParam, lParam);
}

LRESULT FrameProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND && ThePanel() != nullptr && ThePanel()->MenuCommand(LOWORD(wParam))) return 0;
  return DefWindowProc(hwnd, message, wParam, lParam);
}

// The common part of a field definition: width, row, column, enabled, kind.
Request Field(char kind, uint16_t column, uint16_t row, uint16_t width, size_t size = 140) {
  Request r('C', size);
  r.Number(11, width).Number(19, row).Number(21, column).Byte(59, 'Y').Byte(60, static_cast<uint8_t>(kind));
  return r;
}

Request Labelled(char kind, uint16_t column, uint16_t row, uint16_t width, const std::string& label) {
  Request r = Field(kind, column, row, width, 200);
  if (kind == 'C') r.Byte(72, label[0]).Number(76, 0).Number(78, static_cast<uint16_t>(label.size())).Text(82, label);
  if (kind == 'R') r.Byte(72, label[0]).Number(79, 0).Number(92, static_cast<uint16_t>(label.size())).Text(136, label);
  if (kind == 'P') r.Byte(73, label[0]).Number(81, 0).Number(77, static_cast<uint16_t>(label.size())).Text(85, label);
  return r;
}

class PanelEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool registered = false;
    if (!registered) {
      WNDCLASS view;
      view.lpszClassName = "PanelTestView";
      view.lpfnWndProc = ViewProc;
      view.hbrBackground = static_cast<HBRUSH>(COLOR_WINDOW + 1);
      RegisterClass(view);
      WNDCLASS frame;
      frame.lpszClassName = "PanelTestFrame";
      frame.lpfnWndProc = FrameProc;
      frame.hbrBackground = static_cast<HBRUSH>(COLOR_BTNFACE + 1);
      RegisterClass(frame);
      registered = true;
    }
    host_.frame = CreateWindowEx(0, "PanelTestFrame", "Panel test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 680,
                                 460, 0, 0);
    view_ = CreateWindowEx(0, "PanelTestView", "", WS_CHILD | WS_VISIBLE, 0, 0, 640, 400, host_.frame, 0);
    SetActiveWindow(host_.frame);
    LOGFONT lf;
    lf.lfFaceName = "Courier New";
    lf.lfHeight = -13;
    font_ = CreateFontIndirect(lf);
    panel_ = std::make_unique<PanelObject>(host_, PanelFont{font_, 8, 16});
    for (int i = 0; i < 16; ++i) panel_->SetPanelColour(i, RGB(static_cast<uint8_t>(i * 16), 0, 0));
    panel_->MakeBrushes();
  }
  void TearDown() override {
    panel_.reset();
    DestroyWindow(host_.frame);
    DeleteObject(font_);
  }

  // Hands the request to the engine as the front end does: the target view in bytes 1-4.
  int32_t Run(Request& r, HWND view = 0) {
    const HWND target = view != 0 ? view : view_;
    std::memcpy(r.bytes.data() + 1, &target, 4);
    return panel_->Execute(r.bytes.data(), r.bytes.size());
  }
  uint16_t Create(Request r) {
    Run(r);
    return r.NumberAt(11);
  }
  // "G" on a cleared block: kind, field, key, value, second value.
  std::vector<uint16_t> Poll() {
    Request g('G', 16);
    std::fill(g.bytes.begin() + 1, g.bytes.end(), 0);
    Run(g);
    return {g.bytes[5], g.NumberAt(7), g.NumberAt(9), g.NumberAt(11), g.NumberAt(13)};
  }
  PControl& Control(size_t field) { return *(*panel_->Controls(view_))[field - 1]; }
  void Pump() {
    MSG msg;
    while (PeekMessage(msg, 0, 0, 0, PM_REMOVE)) {
      TranslateMessage(msg);
      DispatchMessage(msg);
    }
  }
  void ClickOn(size_t field) {
    RECT r;
    GetClientRect(Control(field).hwnd, r);
    input_.Click(Control(field).hwnd, POINT{r.Width() / 2, r.Height() / 2});
    Pump();
  }
  std::string Text(size_t field, uint16_t length) {
    Request g('g', 11 + length);
    g.Number(5, static_cast<uint16_t>(field)).Number(7, length);
    Run(g);
    return std::string(g.bytes.begin() + 11, g.bytes.end());
  }

  Host host_;
  HWND view_ = 0;
  HFONT font_ = 0;
  std::unique_ptr<PanelObject> panel_;
  InputDriver input_;
};

using Event = std::vector<uint16_t>;

TEST_F(PanelEngine, FieldsAreNumberedByTheirPlaceAndRenumberedAfterADelete) {
  EXPECT_EQ(Create(Field('X', 5, 3, 10)), 1);
  EXPECT_EQ(Create(Labelled('P', 5, 5, 8, "OK")), 2);
  EXPECT_EQ(Create(Labelled('C', 5, 7, 12, "Check")), 3);
  // An unknown kind makes nothing; the reply still counts the view's children.
  EXPECT_EQ(Create(Field('Q', 1, 1, 4)), 3);
  Request z('Z', 7);
  z.Number(5, 1);
  EXPECT_EQ(Run(z), 0);
  ASSERT_EQ(panel_->Controls(view_)->size(), 2u);
  EXPECT_EQ(Control(1).Kind(), PanelControlKind::kPushButton);
  EXPECT_EQ(Control(2).Kind(), PanelControlKind::kCheckBox);
  // A view without panel controls answers 0.
  HWND other = CreateWindowEx(0, "PanelTestView", "", WS_CHILD | WS_VISIBLE, 0, 0, 100, 100, host_.frame, 0);
  Request q = Field('Q', 1, 1, 4);
  Run(q, other);
  EXPECT_EQ(q.NumberAt(11), 0);
  // A field number past the list names nothing: the request stays as it was.
  Request g('g', 16);
  g.Number(5, 9).Number(7, 5);
  const std::vector<uint8_t> before = g.bytes;
  Run(g);
  EXPECT_TRUE(std::equal(before.begin() + 5, before.end(), g.bytes.begin() + 5));
}

TEST_F(PanelEngine, EachKindBecomesItsControlWithItsGeometry) {
  struct Case {
    Request definition;
    PanelControlKind kind;
    const char* windowClass;
    int32_t width, height;  // in cells, as the control keeps them
    int32_t column, row;    // 0-based
  } cases[] = {
      {Field('X', 2, 2, 10).Byte(95, 'Y'), PanelControlKind::kTextBox, "Static", 10, 1, 1, 1},
      {Field('N', 2, 3, 6).Byte(95, 'Y'), PanelControlKind::kEditLine, "Edit", 6, 1, 1, 2},  // N looks at 90
      {Field('D', 2, 4, 8).Byte(89, 'Y'), PanelControlKind::kTextBox, "Static", 8, 1, 1, 3},
      {Field('T', 2, 5, 8).Byte(90, 'Y'), PanelControlKind::kEditLine, "Edit", 8, 1, 1, 4},  // T looks at 89
      {Labelled('C', 2, 6, 10, "Yes"), PanelControlKind::kCheckBox, "Button", 10, 1, 1, 5},
      {Labelled('R', 2, 7, 10, "One"), PanelControlKind::kRadioButton, "Button", 10, 1, 1, 6},
      {Labelled('P', 2, 8, 10, "Go"), PanelControlKind::kPushButton, "Button", 10, 1, 1, 7},
      // A vertical bar of length 10 with the thickness flag blank: 1 x 12 cells.
      {Field('S', 40, 1, 0).Number(68, 10).Byte(78, 'V'), PanelControlKind::kScrollBar, "ScrollBar", 1, 12, 39, 0},
      {Field('S', 44, 1, 0).Number(68, 10).Byte(78, 'H'), PanelControlKind::kScrollBar, "ScrollBar", 12, 1, 43, 0},
      // Drop-down "N", entry "N", border "Y": one column right and one row down.
      {Field('L', 50, 2, 10).Number(68, 4).Byte(80, 'N').Byte(86, 'N').Byte(81, 'Y'), PanelControlKind::kListBox,
       "ListBox", 10, 4, 50, 2},
      {Field('L', 50, 9, 10).Number(68, 4).Byte(80, 'Y').Byte(86, 'N'), PanelControlKind::kComboBox, "ComboBox", 10,
       4, 49, 8},
      {Field('M', 2, 10, 20).Number(68, 3).Byte(91, 'Y'), PanelControlKind::kEditBox, "Edit", 20, 3, 2, 10},
  };
  size_t field = 0;
  for (Case& c : cases) {
    ++field;
    ASSERT_EQ(Create(c.definition), field) << field;
    PControl& control = Control(field);
    EXPECT_EQ(control.Kind(), c.kind) << field;
    std::string name;
    GetClassName(control.hwnd, name);
    EXPECT_EQ(name, c.windowClass) << field;
    EXPECT_EQ(GetParent(control.hwnd), view_) << field;
    EXPECT_EQ(control.width, c.width) << field;
    EXPECT_EQ(control.height, c.height) << field;
    EXPECT_EQ(control.column, c.column) << field;
    EXPECT_EQ(control.row, c.row) << field;
  }
  // Labels carry their mnemonic.
  EXPECT_EQ(GetWindowText(Control(5).hwnd), "&Yes");
  // Radio buttons take distinct numbers.
  EXPECT_EQ(Create(Labelled('R', 2, 14, 10, "Two")), 13);
  EXPECT_NE(Control(6).radioNumber, Control(13).radioNumber);
  Request t('t', 20);
  t.Number(5, 1).Text(7, "Static").Byte(13, 0);
  Run(t);
  Pump();
  std::filesystem::create_directories(ZEP_GUIFE_ARTIFACTS);
  EXPECT_TRUE(SaveWindowPng(host_.frame, std::string(ZEP_GUIFE_ARTIFACTS) + "/panel_kinds.png"));
}

TEST_F(PanelEngine, WithoutAFontEveryRequestIsAnswered1AndChangesNothing) {
  panel_.reset();
  panel_ = std::make_unique<PanelObject>(host_, PanelFont{});
  for (char letter : {'C', 'G', 'o', 'S', 'Z', 'q'}) {
    Request r = letter == 'C' ? Field('X', 1, 1, 5) : Request(letter, 140);
    const std::vector<uint8_t> before = r.bytes;
    const HWND target = view_;
    std::memcpy(r.bytes.data() + 1, &target, 4);
    std::memcpy(const_cast<uint8_t*>(before.data()) + 1, &target, 4);
    EXPECT_EQ(panel_->Execute(r.bytes.data(), r.bytes.size()), 1) << letter;
    EXPECT_EQ(r.bytes, before) << letter;
  }
  EXPECT_EQ(panel_->Controls(view_), nullptr);
}

TEST_F(PanelEngine, DamagedRequestsAreRefusedWithoutBeingReadOrWritten) {
  ASSERT_EQ(Create(Field('X', 1, 1, 5)), 1);
  struct Case {
    const char* what;
    Request request;
  } cases[] = {
      {"g longer than its block", Request('g', 14).Number(5, 1).Number(7, 5)},
      {"z longer than its block", Request('z', 20).Number(5, 1).Number(7, 20).Number(9, 10)},
      {"G without room for its event", Request('G', 12)},
      {"l with items past the block", Request('l', 20).Number(5, 1).Number(7, 10).Number(9, 2)},
      {"a check box whose label runs past", Field('C', 1, 2, 5, 84).Number(78, 3)},
  };
  for (Case& c : cases) {
    std::vector<uint8_t> before = c.request.bytes;
    const HWND target = view_;
    std::memcpy(c.request.bytes.data() + 1, &target, 4);
    std::memcpy(before.data() + 1, &target, 4);
    EXPECT_EQ(panel_->Execute(c.request.bytes.data(), c.request.bytes.size()), 1) << c.what;
    EXPECT_EQ(c.request.bytes, before) << c.what;
  }
  EXPECT_EQ(panel_->Controls(view_)->size(), 1u);
}

TEST_F(PanelEngine, ClicksKeysAndFocusBecomeEventsPolledWithG) {
  ASSERT_EQ(Create(Field('X', 2, 2, 10)), 1);
  ASSERT_EQ(Create(Labelled('P', 2, 4, 8, "OK")), 2);
  ASSERT_EQ(Create(Labelled('C', 2, 6, 10, "Check")), 3);
  EXPECT_EQ(Poll(), (Event{0, 0xFFFF, 0, 0, 0}));
  Request f('F', 7);
  f.Number(5, 1);
  Run(f);
  EXPECT_EQ(panel_->CurrentField(), &Control(1));
  // Typing in an entry line leaves its text to the runtime: one event per character.
  input_.Type("a");
  Pump();
  EXPECT_EQ(Text(1, 4), "    ");
  EXPECT_EQ(Poll(), (Event{7, 1, 0x0061, 0, 0}));
  // A click on the button: its event, then the focus that moved to it.
  ClickOn(2);
  EXPECT_EQ(Poll(), (Event{1, 2, 0, 0, 0}));
  EXPECT_EQ(Poll(), (Event{2, 2, 0, 0, 0}));
  EXPECT_EQ(Poll(), (Event{0, 0xFFFF, 0, 0, 0}));
  // A character typed on a push button.
  input_.Type("a");
  Pump();
  EXPECT_EQ(Poll(), (Event{4, 2, 0xFF61, 0, 0}));
  // The check mark is the runtime's to set.
  ClickOn(3);
  EXPECT_EQ(Poll(), (Event{1, 3, 0, 0, 0}));
  EXPECT_EQ(SendMessage(Control(3).hwnd, BM_GETCHECK, 0, 0), 0);
  Request m('M', 7);
  m.Number(5, 3);
  Run(m);
  EXPECT_EQ(SendMessage(Control(3).hwnd, BM_GETCHECK, 0, 0), 1);
  // "S" forgets the current field and answers 1; the next "G" reports the focus again.
  EXPECT_EQ(Poll(), (Event{2, 3, 0, 0, 0}));
  Request s('S', 5);
  EXPECT_EQ(Run(s), 1);
  EXPECT_EQ(Poll(), (Event{2, 3, 0, 0, 0}));
  // "R" empties the queue; a deleted control's events keep their old numbers.
  ClickOn(2);
  Request z('Z', 7);
  z.Number(5, 1);
  Run(z);
  EXPECT_EQ(Poll(), (Event{1, 2, 0, 0, 0}));
  ClickOn(1);
  Request r('R', 5);
  Run(r);
  EXPECT_EQ(Poll()[0], 2);  // only the focus is left to report
}

TEST_F(PanelEngine, TerminatingAndFunctionKeysFollowTheKeyTable) {
  std::vector<uint8_t> records(36, 0);
  records[1] = 0x0D, records[10] = kKeyAction, records[11] = 0x0D, records[12] = 1;  // Return ends
  records[18 + 1] = 0x74, records[18 + 10] = kKeyTerminate, records[18 + 13] = 0x15;  // F5: 0x15
  host_.term.LoadKeyTable(records.data(), records.size());
  ASSERT_EQ(Create(Field('X', 2, 2, 10)), 1);
  Request f('F', 7);
  f.Number(5, 1);
  Run(f);
  input_.Press(VK_F5);
  Pump();
  EXPECT_EQ(Poll(), (Event{4, 1, 0x0015, 0, 0}));
  input_.Press(VK_RETURN);
  Pump();
  EXPECT_EQ(host_.typed, (std::vector<uint32_t>{0x000D}));
  EXPECT_EQ(panel_->CurrentField(), nullptr);
  EXPECT_EQ(panel_->PreviousField(), &Control(1));
  EXPECT_EQ(Poll(), (Event{2, 1, 0, 0, 0}));  // the focus stayed on the field
}

TEST_F(PanelEngine, TextsAreSetOnlyWhenDifferentAndReadBackAsFixedFields) {
  ASSERT_EQ(Create(Field('X', 2, 2, 10)), 1);
  ASSERT_EQ(Create(Field('M', 2, 4, 20).Number(68, 3).Number(72, 10).Number(74, 10)), 2);
  Request t('t', 20);
  t.Number(5, 1).Text(7, "AB").Byte(9, 0);
  Run(t);
  EXPECT_EQ(Text(1, 5), "AB   ");
  // "T" with the same text sets nothing: no WM_SETTEXT reaches the control.
  int setTexts = 0;
  SetMessageSpy([&](const SpyRecord& msg) {
    if (msg.message == WM_SETTEXT && msg.hwnd == Control(1).hwnd) ++setTexts;
  });
  Request same('T', 20);
  same.Number(5, 1).Text(7, "AB").Byte(9, 0);
  Run(same);
  EXPECT_EQ(setTexts, 0);
  Run(t);
  EXPECT_EQ(setTexts, 1);
  SetMessageSpy(nullptr);
  // A text without its NUL ends with the block.
  Request open('t', 10);
  open.Number(5, 1).Text(7, "XYZ");
  Run(open);
  EXPECT_EQ(Text(1, 4), "XYZ ");
  Request memo('t', 20);
  memo.Number(5, 2).Text(7, "AB\r\nC").Byte(12, 0);
  Run(memo);
  Request z('z', 31);
  z.Number(5, 2).Number(7, 20).Number(9, 10);
  Run(z);
  EXPECT_EQ(std::string(z.bytes.begin() + 11, z.bytes.end()), "AB        C         ");
  // The caret before the first character, then the selection read back.
  Request caret('3', 9);
  caret.Number(5, 1).Number(7, 2);
  Run(caret);
  Request sel('4', 11);
  sel.Number(5, 1);
  Run(sel);
  EXPECT_EQ(sel.NumberAt(7), 1);
  EXPECT_EQ(sel.NumberAt(9), 1);
}

TEST_F(PanelEngine, ListsAreFilledSelectedAndReportTheirItems) {
  ASSERT_EQ(Create(Field('L', 2, 2, 10).Number(68, 4).Byte(80, 'N').Byte(86, 'N')), 1);
  Request l('l', 11 + 3 * 6);
  l.Number(5, 1).Number(7, 6).Number(9, 3).Text(11, "ONE         THREE ");
  Run(l);
  const HWND list = Control(1).hwnd;
  ASSERT_EQ(SendMessage(list, LB_GETCOUNT, 0, 0), 2);  // the blank item is left out
  Request h('h', 9);
  h.Number(5, 1).Number(7, 0);
  Run(h);
  Request f('F', 7);
  f.Number(5, 1);
  Run(f);
  input_.Press(VK_DOWN);
  Pump();
  EXPECT_EQ(Poll(), (Event{1, 1, 0, 1, 0}));
}

TEST_F(PanelEngine, ScrollBarsReportPositionsAndADoubleClickRepeatsTheLastStep) {
  ASSERT_EQ(Create(Field('S', 2, 2, 0).Number(68, 10).Byte(78, 'V').Number(85, 0).Number(83, 20).Number(72, 1)
                       .Number(81, 5)),
            1);
  const HWND bar = Control(1).hwnd;
  SendMessage(view_, WM_VSCROLL, (10u << 16) | SB_THUMBPOSITION, bar);
  SendMessage(view_, WM_VSCROLL, (14u << 16) | SB_THUMBPOSITION, bar);
  EXPECT_EQ(Poll(), (Event{1, 1, 0, 10, 0}));
  EXPECT_EQ(Poll(), (Event{1, 1, 0, 14, 0}));
  SendMessage(bar, WM_LBUTTONDBLCLK, 0, 0);
  EXPECT_EQ(GetScrollPos(bar, SB_CTL), 18);
  EXPECT_EQ(Poll()[0], 0);  // the double-click itself reports nothing
  SendMessage(bar, WM_LBUTTONDBLCLK, 0, 0);
  EXPECT_EQ(GetScrollPos(bar, SB_CTL), 20);  // held at the maximum
  Request b('b', 9);
  b.Number(5, 1).Number(7, 3);
  Run(b);
  EXPECT_EQ(GetScrollPos(bar, SB_CTL), 3);
}

TEST_F(PanelEngine, AttributesColourTheControlsTheirOptionsName) {
  Request p('P', 85);
  std::memset(p.bytes.data() + 5, 0, 80);
  p.Text(5, "24").Byte(8, 1);     // entry 1: green on blue, intense
  p.Text(10, "53").Byte(13, 0);   // entry 2: magenta on brown
  Run(p);
  Request o('o', 23);
  o.Byte(5, 'Y').Byte(6, 'Y');  // text fields: foreground and background
  Run(o);
  ASSERT_EQ(Create(Field('X', 2, 2, 10).Byte(75, 1)), 1);
  EXPECT_TRUE(Control(1).hasForeground);
  EXPECT_EQ(Control(1).foreground, RGB(160, 0, 0));  // panel colour 10
  // "a" with the kind letter of its definition; "P" names no colours.
  Request a('a', 9);
  a.Number(5, 1).Byte(7, 2).Byte(8, 'X');
  Run(a);
  EXPECT_EQ(Control(1).foreground, RGB(80, 0, 0));  // panel colour 5
  Request push('a', 9);
  push.Number(5, 1).Byte(7, 1).Byte(8, 'P');
  Run(push);
  EXPECT_EQ(Control(1).foreground, RGB(80, 0, 0));
  // "y" is not "Y": option 0 clears.
  o.Byte(5, 'y');
  Run(o);
  EXPECT_FALSE(panel_->Options()[0]);
  ASSERT_EQ(Create(Field('X', 2, 4, 10).Byte(75, 1)), 2);
  EXPECT_FALSE(Control(2).hasForeground);
}

// A menu definition: menu m with its title and items of length 10.
Request Menu(uint8_t m, const std::string& title, uint16_t titleMnemonic,
             const std::vector<std::pair<std::string, uint16_t>>& items) {
  Request r('p', 926 + 70 * items.size());
  r.Byte(5, m);
  const size_t t = 13 + 60 * (m - 1u);
  r.Number(t, static_cast<uint16_t>(title.size())).Number(t + 8, titleMnemonic).Text(t + 11, title);
  r.Number(922, static_cast<uint16_t>(items.size())).Number(924, 10);
  for (size_t k = 0; k < items.size(); ++k) {
    const size_t at = 926 + 70 * k;
    r.Byte(at, 'Y').Text(at + 3, items[k].first).Number(at + 66, items[k].second);
  }
  return r;
}

TEST_F(PanelEngine, MenusAreBuiltInstalledChangedAndReportTheirItems) {
  Request file = Menu(1, "File", 0, {{"Open", 1}, {"-", 0}, {"Exit", 2}});
  Request edit = Menu(2, "Edit", 0, {{"Copy", 1}});
  Run(file);
  Run(edit);
  EXPECT_EQ(GetMenu(host_.frame), 0u);  // nothing changes before "m"
  Request install('m', 5);
  Run(install);
  const HMENU bar = GetMenu(host_.frame);
  ASSERT_NE(bar, 0u);
  ASSERT_EQ(GetMenuItemCount(bar), 2);
  std::string text;
  GetMenuString(bar, 0, text, MF_BYPOSITION);
  EXPECT_EQ(text, "&File");
  const HMENU first = GetSubMenu(bar, 0);
  ASSERT_EQ(GetMenuItemCount(first), 3);
  GetMenuString(first, 0, text, MF_BYPOSITION);
  EXPECT_EQ(text, "&Open");
  EXPECT_TRUE(GetMenuState(first, 1, MF_BYPOSITION) & MF_SEPARATOR);
  GetMenuString(first, 2, text, MF_BYPOSITION);
  EXPECT_EQ(text, "E&xit");
  Request check('c', 9);
  check.Number(5, 2).Number(7, 1);
  Run(check);
  EXPECT_TRUE(GetMenuState(GetSubMenu(bar, 1), 0, MF_BYPOSITION) & MF_CHECKED);
  Request disable('d', 9);
  disable.Number(5, 1).Number(7, 3);
  Run(disable);
  EXPECT_TRUE(GetMenuState(first, 2, MF_BYPOSITION) & MF_GRAYED);
  // Choosing the third item of the first menu.
  SendMessage(host_.frame, WM_COMMAND, GetMenuItemID(first, 2), 0);
  EXPECT_EQ(Poll(), (Event{5, 0, 0, 1, 3}));
  // "5": one empty menu; menus built since stay pending for the next "m".
  Run(edit);
  Request empty('5', 5);
  Run(empty);
  ASSERT_EQ(GetMenuItemCount(GetMenu(host_.frame)), 1);
  EXPECT_EQ(GetMenuItemCount(GetSubMenu(GetMenu(host_.frame), 0)), 0);
  Run(install);
  EXPECT_EQ(GetMenuItemCount(GetMenu(host_.frame)), 1);
  GetMenuString(GetMenu(host_.frame), 0, text, MF_BYPOSITION);
  EXPECT_EQ(text, "&Edit");
  Request clear('r', 5);
  Run(clear);
  EXPECT_EQ(GetMenuItemCount(GetMenu(host_.frame)), 0);
}

}  // namespace
