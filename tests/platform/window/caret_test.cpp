// The caret shows inverted over its window while its hide count is zero; the mouse over a
// window sets the class cursor through WM_SETCURSOR.
#include "platform/window/caret.h"
#include "platform/window/input.h"
#include "tests/platform/window/window_fixture.h"

namespace zep::window::testing {
namespace {

class CaretTest : public WindowTest {};

TEST_F(CaretTest, TheCaretShowsOnlyWhenEveryHideIsShownAgain) {
  HWND w = Make("Caret", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  PaintPendingWindows();
  auto pixel = [&] {
    HDC dc = GetDC(w);
    COLORREF c = GetPixel(dc, 11, 15);
    ReleaseDC(w, dc);
    return c;
  };
  const COLORREF white = GetSysColor(COLOR_WINDOW), black = RGB(0, 0, 0);
  ASSERT_TRUE(CreateCaret(w, 0, 2, 16));
  EXPECT_TRUE(SetCaretPos(10, 10));
  EXPECT_EQ(pixel(), white) << "a new caret is hidden";
  EXPECT_TRUE(ShowCaret(w));
  EXPECT_EQ(pixel(), black);
  EXPECT_TRUE(HideCaret(w));
  EXPECT_TRUE(HideCaret(w));
  EXPECT_TRUE(ShowCaret(w));
  EXPECT_EQ(pixel(), white) << "hidden twice, shown once";
  EXPECT_TRUE(ShowCaret(w));
  EXPECT_EQ(pixel(), black);
  EXPECT_FALSE(ShowCaret(w)) << "already shown";
  SetCaretPos(40, 10);
  EXPECT_EQ(pixel(), white) << "moved away";
  POINT p;
  ASSERT_TRUE(GetCaretPos(p));
  EXPECT_EQ(p, (POINT{40, 10}));
  EXPECT_TRUE(DestroyCaret());
  EXPECT_FALSE(GetCaretPos(p));
}

TEST_F(CaretTest, TheMouseSetsTheClassCursor) {
  HCURSOR beam = LoadCursor(0, IDC_IBEAM);
  ASSERT_NE(beam, 0u);
  EXPECT_EQ(LoadCursor(0, IDC_IBEAM), beam);
  EXPECT_EQ(CursorId(beam), IDC_IBEAM);
  EXPECT_EQ(LoadCursor(0, 12345), 0u);
  WNDCLASS wc;
  wc.lpszClassName = "ZepBeamWindow";
  wc.lpfnWndProc = DefWindowProc;
  wc.hCursor = beam;
  RegisterClass(wc);
  HWND w = CreateWindowEx(0, "ZepBeamWindow", "Beam", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 200, 150, 0, 0);
  made_.push_back(w);
  SetCursor(LoadCursor(0, IDC_ARROW));
  InputDriver input;
  POINT inside{50, 50};
  ClientToScreen(w, inside);
  Clear();
  input.MoveTo(inside);
  EXPECT_EQ(GetCursor(), beam);
  auto set = Only({WM_SETCURSOR});
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(LOWORD(set[0].lParam), HTCLIENT);
  EXPECT_EQ(HIWORD(set[0].lParam), WM_MOUSEMOVE);
  RECT r;
  GetWindowRect(w, r);
  input.MoveTo(POINT{r.left + 40, r.top + 8});  // the caption
  EXPECT_EQ(CursorId(GetCursor()), IDC_ARROW);
  Pump();
}

}  // namespace
}  // namespace zep::window::testing
