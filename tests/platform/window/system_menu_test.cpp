// The window menu: its standard items, a program's own items, the way a person opens it (the
// right button on the caption, Alt+Space) and a greyed Close that keeps the window.
#include "platform/window/input.h"
#include "platform/window/menu.h"
#include "tests/platform/window/window_fixture.h"

namespace zep::window::testing {
namespace {

constexpr UINT kOwnItem = 0x105;

class SystemMenu : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    window_ = Make("Framed", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, {40, 40, 360, 240});
    Pump();
    SetActiveWindow(window_);
    SetFocus(window_);
    Pump();
    Clear();
  }
  // A point of the caption, clear of the close box, on the screen.
  POINT Caption() {
    RECT r;
    GetWindowRect(window_, r);
    return POINT{r.left + 60, r.top + GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION) / 2};
  }
  std::vector<WPARAM> Commands() {
    std::vector<WPARAM> out;
    for (const Seen& s : Only({WM_SYSCOMMAND})) {
      if (s.hwnd == window_) out.push_back(s.wParam);
    }
    return out;
  }
  HWND window_ = 0;
  InputDriver input_;
};

TEST_F(SystemMenu, EachWindowHasItsOwnCopyOfTheStandardItems) {
  HMENU menu = GetSystemMenu(window_, false);
  ASSERT_NE(menu, 0u);
  EXPECT_EQ(GetSystemMenu(window_, false), menu) << "the same copy each time";
  struct Item {
    UINT command;
  } items[] = {{SC_RESTORE}, {SC_MINIMIZE}, {SC_MAXIMIZE}, {SC_CLOSE}};
  for (const Item& i : items) EXPECT_NE(GetMenuState(menu, i.command, MF_BYCOMMAND), 0xFFFFFFFFu) << i.command;
  AppendMenu(menu, MF_STRING, kOwnItem, "&Own");
  EXPECT_EQ(GetSystemMenu(window_, true), 0u) << "reverting answers no menu";
  HMENU fresh = GetSystemMenu(window_, false);
  EXPECT_EQ(GetMenuState(fresh, kOwnItem, MF_BYCOMMAND), 0xFFFFFFFFu) << "the standard items again";
  HWND child = Make("Child", WS_CHILD | WS_VISIBLE, window_, 7, {0, 0, 20, 20});
  EXPECT_EQ(GetSystemMenu(child, false), 0u) << "children have none";
}

// Opened by the right button on the caption or by Alt+Space, a mnemonic chooses; the window
// hears WM_SYSCOMMAND with the item's command, its own items included.
TEST_F(SystemMenu, APersonOpensItAndChooses) {
  AppendMenu(GetSystemMenu(window_, false), MF_STRING, kOwnItem, "&Own");
  struct Case {
    bool byKeys;
    int mnemonic;
    WPARAM command;
  } cases[] = {{false, 'O', kOwnItem}, {true, 'O', kOwnItem}, {true, 'X', SC_MAXIMIZE}};
  for (const Case& c : cases) {
    Clear();
    if (c.byKeys) {
      input_.KeyDown(VK_MENU);
      input_.Press(VK_SPACE);
      input_.KeyUp(VK_MENU);
    } else {
      input_.Click(Caption(), 1);
    }
    input_.Press(c.mnemonic);
    Pump();
    std::vector<WPARAM> heard = Commands();
    ASSERT_FALSE(heard.empty()) << (c.byKeys ? "Alt+Space" : "right button");
    EXPECT_EQ(heard.back(), c.command);
    ShowWindow(window_, SW_RESTORE);
    Pump();
  }
}

TEST_F(SystemMenu, AGreyedCloseKeepsTheWindow) {
  EnableMenuItem(GetSystemMenu(window_, false), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  RECT r;
  GetWindowRect(window_, r);
  const POINT closeBox{r.right - GetSystemMetrics(SM_CXFRAME) - 8, r.top + GetSystemMetrics(SM_CYFRAME) + 8};
  input_.Click(closeBox);
  input_.KeyDown(VK_MENU);
  input_.Press(VK_F4);
  input_.KeyUp(VK_MENU);
  Pump();
  EXPECT_TRUE(IsWindow(window_)) << "neither the close box nor Alt+F4 closes it";
  EnableMenuItem(GetSystemMenu(window_, false), SC_CLOSE, MF_BYCOMMAND | MF_ENABLED);
  clock_.Advance(GetDoubleClickTime() + 1);  // a click of its own, not the second of a double click
  input_.Click(closeBox);
  Pump();
  EXPECT_FALSE(IsWindow(window_)) << "enabled again, the close box closes it";
}

}  // namespace
}  // namespace zep::window::testing
