// Menus tracked by keys and the mouse: the messages of the menu loop in their order, the
// command chosen, grayed items, and a picture with a pop-up open.
#include "platform/window/input.h"
#include "platform/window/menu.h"
#include "tests/platform/window/window_fixture.h"

namespace zep::window::testing {
namespace {

// Drives menus with simulated keys and clicks and checks what the owning window is told. The
// fixture hangs a bar with three pop-ups on a window and discards the messages of the set-up. A
// test then feeds input through input_, calls Pump to have it handled, and only afterwards looks
// at the recorded messages or, in the last test, at the saved picture. The ids are distinct across
// the pop-ups, so a WM_COMMAND names its item without saying which menu it came from.
constexpr int kNew = 101, kOpen = 102, kExit = 103, kCopy = 201, kPaste = 202, kAbout = 301;

class MenuTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    bar_ = CreateMenu();
    file_ = CreatePopupMenu();
    // The tab separates the label from the shortcut text; it is only shown and sets up no
    // accelerator.
    AppendMenu(file_, MF_STRING, kNew, "&New\tCtrl+N");
    AppendMenu(file_, MF_STRING, kOpen, "&Open...");
    AppendMenu(file_, MF_SEPARATOR, 0, "");
    AppendMenu(file_, MF_STRING, kExit, "E&xit");
    edit_ = CreatePopupMenu();
    // Grayed and placed first, so that opening Edit lands on an item that cannot be chosen.
    AppendMenu(edit_, MF_STRING | MF_GRAYED, kCopy, "&Copy");
    AppendMenu(edit_, MF_STRING | MF_CHECKED, kPaste, "&Paste");
    HMENU help = CreatePopupMenu();
    AppendMenu(help, MF_STRING, kAbout, "&About");
    AppendMenu(bar_, MF_POPUP, file_, "&File");
    AppendMenu(bar_, MF_POPUP, edit_, "&Edit");
    AppendMenu(bar_, MF_POPUP, help, "&Help");
    window_ = Make("Menus", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, {40, 40, 360, 240});
    SetMenu(window_, bar_);
    Pump();
    SetFocus(window_);
    // Drops what creation, showing and focusing sent, so tests see only the messages of their own
    // input.
    Clear();
  }
  void TearDown() override {
    // Destroying a window also destroys the menu attached to it. The bar is detached first, so
    // that DestroyMenu below is the one call that frees it, pop-ups included.
    if (IsWindow(window_)) SetMenu(window_, 0);
    DestroyMenu(bar_);
    WindowTest::TearDown();
  }
  // Gives the whole wParam. A menu choice has zero in the high word, so it equals the bare id; a
  // command from an accelerator would have 1 there and not match.
  std::vector<uint64_t> Commands() const {
    std::vector<uint64_t> out;
    for (const Seen& s : Only({WM_COMMAND})) out.push_back(s.wParam);
    return out;
  }
  HMENU bar_ = 0, file_ = 0, edit_ = 0;
  HWND window_ = 0;
  InputDriver input_;
};

TEST_F(MenuTest, AltThenArrowsAndEnterChooseACommandInThePlatformsOrder) {
  // Alt alone enters the bar at File, the first Down opens the pop-up at New, the second moves to
  // Open and Enter chooses it.
  input_.Press(VK_MENU);
  input_.Press(VK_DOWN);
  input_.Press(VK_DOWN);
  input_.Press(VK_RETURN);
  Pump();
  // The order matters: the loop is left before the command arrives, so a handler of WM_COMMAND
  // runs outside the menu loop.
  EXPECT_EQ(Numbers({WM_ENTERMENULOOP, WM_INITMENU, WM_INITMENUPOPUP, WM_EXITMENULOOP, WM_COMMAND}),
            (std::vector<UINT>{WM_ENTERMENULOOP, WM_INITMENU, WM_INITMENUPOPUP, WM_EXITMENULOOP, WM_COMMAND}));
  auto init = Only({WM_INITMENU, WM_INITMENUPOPUP});
  EXPECT_EQ(static_cast<HMENU>(init[0].wParam), bar_);
  EXPECT_EQ(static_cast<HMENU>(init[1].wParam), file_);
  // WM_MENUSELECT: the File pop-up (by position, MF_POPUP), New, Open, and at the end
  // 0xFFFF in the high word with no menu.
  std::vector<std::pair<uint32_t, uint32_t>> selects;
  for (const Seen& s : Only({WM_MENUSELECT})) selects.emplace_back(LOWORD(s.wParam), HIWORD(s.wParam));
  // The checks below index back from the end, which needs at least this many entries.
  ASSERT_GE(selects.size(), 4u);
  EXPECT_EQ(selects.front(), std::make_pair(0u, MF_POPUP | MF_HILITE));
  EXPECT_EQ(selects[selects.size() - 3].first, static_cast<uint32_t>(kNew));
  EXPECT_EQ(selects[selects.size() - 2].first, static_cast<uint32_t>(kOpen));
  EXPECT_EQ(selects.back(), std::make_pair(0u, 0xFFFFu));
  EXPECT_EQ(Commands(), (std::vector<uint64_t>{kOpen}));
}

TEST_F(MenuTest, KeysTable) {
  struct Row {
    const char* what;
    std::function<void(InputDriver&)> keys;
    std::vector<uint64_t> commands;
  } rows[] = {
      {"Alt+F and the mnemonic x",
       [](InputDriver& in) {
         // Alt is held while F opens the pop-up; once it is open, x works without Alt.
         in.KeyDown(VK_MENU);
         in.Press('F');
         in.KeyUp(VK_MENU);
         in.Press('X');
       },
       {kExit}},
      {"Escape twice chooses nothing",
       [](InputDriver& in) {
         // F10 enters the bar as Alt does and Down opens File. The first Escape closes the pop-up,
         // the second leaves the bar.
         in.Press(VK_F10);
         in.Press(VK_DOWN);
         in.Press(VK_ESCAPE);
         in.Press(VK_ESCAPE);
       },
       {}},
      {"a grayed item is not chosen",
       [](InputDriver& in) {
         // Enter on the grayed Copy sends no command and leaves the menu open, so Down can still
         // reach Paste.
         in.KeyDown(VK_MENU);
         in.Press('E');
         in.KeyUp(VK_MENU);
         in.Press(VK_RETURN);  // Copy is grayed
         in.Press(VK_DOWN);
         in.Press(VK_RETURN);  // Paste
       },
       {kPaste}},
      {"Right moves to the next pop-up",
       [](InputDriver& in) {
         // File is opened, then two Rights pass Edit and reach Help with its first item selected,
         // ready for Enter.
         in.Press(VK_MENU);
         in.Press(VK_DOWN);
         in.Press(VK_RIGHT);
         in.Press(VK_RIGHT);
         in.Press(VK_RETURN);
       },
       {kAbout}},
      {"Alt with another key between opens no menu",
       [](InputDriver& in) {
         in.KeyDown(VK_MENU);
         in.Press(VK_SHIFT);
         in.KeyUp(VK_MENU);
       },
       {}},
  };
  for (const Row& row : rows) {
    // Without this, commands of earlier rows would count for the later ones.
    Clear();
    row.keys(input_);
    Pump();
    EXPECT_EQ(Commands(), row.commands) << row.what;
    // Equal counts show that a loop which was entered was also left, so the next row starts
    // outside a menu.
    EXPECT_EQ(Only({WM_ENTERMENULOOP}).size(), Only({WM_EXITMENULOOP}).size()) << row.what;
  }
}

TEST_F(MenuTest, ItemsKeepTheirStateAndAClickOpensAndChooses) {
  EXPECT_EQ(GetMenuItemCount(bar_), 3);
  EXPECT_EQ(GetSubMenu(bar_, 0), file_);
  // An item that opens a pop-up has no id of its own.
  EXPECT_EQ(GetMenuItemID(bar_, 0), 0xFFFFFFFFu);
  EXPECT_EQ(GetMenuItemID(file_, 1), static_cast<UINT>(kOpen));
  EXPECT_EQ(GetMenuState(bar_, kCopy, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED) << "found inside the pop-up";
  EXPECT_EQ(GetMenuState(file_, 2, MF_BYPOSITION), MF_SEPARATOR);
  // CheckMenuItem and EnableMenuItem return the state before the change, here the flags set up by
  // the fixture.
  EXPECT_EQ(CheckMenuItem(bar_, kPaste, MF_UNCHECKED), MF_CHECKED);
  EXPECT_EQ(EnableMenuItem(bar_, kCopy, MF_ENABLED), MF_GRAYED);
  std::string text;
  GetMenuString(bar_, kExit, text, MF_BYCOMMAND);
  EXPECT_EQ(text, "E&xit");
  EXPECT_EQ(GetMenuState(bar_, 999, MF_BYCOMMAND), 0xFFFFFFFFu);
  // A click on "File" in the bar opens it; a click on its second item chooses it.
  RECT w;
  GetWindowRect(window_, w);
  POINT client{0, 0};
  ClientToScreen(window_, client);
  // The bar lies directly above the client area, so half its height up from the client origin is
  // its middle.
  POINT file{client.x + 10, client.y - GetSystemMetrics(SM_CYMENU) / 2};
  input_.Click(file);
  // The pop-up hangs from the bar; 31 pixels below the client top is a point on Open.
  POINT open{file.x + 20, client.y + 3 + 19 + 9};
  input_.Click(open);
  Pump();
  EXPECT_EQ(Commands(), (std::vector<uint64_t>{kOpen}));
}

TEST_F(MenuTest, APictureWithThePopupOpen) {
  // The replacement procedure must be a lambda without captures to become a plain function
  // pointer, so it reaches the path through a static.
  static HWND* windowOf;
  static std::string* saved;
  std::string path = std::string(ZEP_WINDOW_ARTIFACT_DIR) + "/menu_open.png";
  windowOf = &window_;
  saved = &path;
  // The window's procedure takes the picture when Open is selected.
  SetWindowLong(window_, GWL_WNDPROC, reinterpret_cast<int64_t>(+[](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    // Sent from inside the menu loop while the pop-up is still up, which is the one moment the
    // screen can be saved with it open.
    if (m == WM_MENUSELECT && LOWORD(wp) == kOpen) {
      PaintPendingWindows();
      std::filesystem::create_directories(ZEP_WINDOW_ARTIFACT_DIR);
      SaveScreenPng(*saved);
    }
    return DefWindowProc(h, m, wp, lp);
  }));
  input_.Press(VK_MENU);
  // The first Down selects New; the second selects Open and so triggers the picture. The Escapes
  // then close the menu without a command.
  input_.Press(VK_DOWN);
  input_.Press(VK_DOWN);
  input_.Press(VK_ESCAPE);
  input_.Press(VK_ESCAPE);
  Pump();
  EXPECT_TRUE(std::filesystem::exists(path));
  (void)windowOf;
}

}  // namespace
}  // namespace zep::window::testing
