// The caret shows inverted over its window while its hide count is zero, blinks on the
// layer's clock and survives painting; the mouse over a window sets the class cursor through
// WM_SETCURSOR.
#include <functional>

#include "platform/window/caret.h"
#include "platform/window/input.h"
#include "tests/platform/window/window_fixture.h"

namespace zep::window::testing {
namespace {

class CaretTest : public WindowTest {};

// Takes a fresh DC for each reading, so the colour is the window's at that moment, caret included.
COLORREF PixelOf(HWND w, int x, int y) {
  HDC dc = GetDC(w);
  COLORREF c = GetPixel(dc, x, y);
  ReleaseDC(w, dc);
  return c;
}

TEST_F(CaretTest, TheCaretShowsOnlyWhenEveryHideIsShownAgain) {
  HWND w = Make("Caret", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  PaintPendingWindows();
  // The caret placed at (10, 10) with size 2 by 16 covers x 10 to 11 and y 10 to 25, so (11, 15)
  // lies inside it.
  auto pixel = [&] { return PixelOf(w, 11, 15); };
  const COLORREF white = GetSysColor(COLOR_WINDOW), black = RGB(0, 0, 0);
  ASSERT_TRUE(CreateCaret(w, 0, 2, 16));
  EXPECT_TRUE(SetCaretPos(10, 10));
  EXPECT_EQ(pixel(), white) << "a new caret is hidden";
  EXPECT_TRUE(ShowCaret(w));
  EXPECT_EQ(pixel(), black);
  // From a hide count of 0, two hides give 2 and one show leaves 1, still white; the second show
  // reaches 0 and the caret is back. A further show has nothing to undo and returns false.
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

TEST_F(CaretTest, TheCaretBlinksAsMessagesAreRetrieved) {
  HWND w = Make("Blink", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  PaintPendingWindows();
  auto on = [&] { return PixelOf(w, 11, 15) == RGB(0, 0, 0); };
  // Blinking takes effect as messages are retrieved, so every step empties the queue before the
  // pixel is read.
  auto retrieve = [] {
    MSG m;
    while (PeekMessage(m, 0, 0, 0, PM_REMOVE)) DispatchMessage(m);
  };
  const uint32_t period = GetCaretBlinkTime();
  EXPECT_EQ(period, 530u);
  ASSERT_TRUE(CreateCaret(w, 0, 2, 16));
  SetCaretPos(10, 10);
  ShowCaret(w);
  // Each step: what is done, then whether the caret is on after a retrieval of messages.
  struct Step {
    const char* what;
    std::function<void()> act;
    bool on;
  };
  // The steps build on one another, so their order matters. With a period of 530, the clock goes
  // 529 (on), 530 (off), 1060 (on), then 265 more (still on). The move, though to the same
  // position, restarts the phase: 529 later the caret is still on and turns off at 530. Without
  // the restart it would have turned off 265 after the move.
  const Step steps[] = {
      {"shown", [] {}, true},
      {"just short of a blink time", [&] { clock_.Advance(period - 1); }, true},
      {"a blink time", [&] { clock_.Advance(1); }, false},
      {"another", [&] { clock_.Advance(period); }, true},
      {"half of one", [&] { clock_.Advance(period / 2); }, true},
      {"moved: on at once", [&] { SetCaretPos(10, 10); }, true},
      {"short of a blink time since the move", [&] { clock_.Advance(period - 1); }, true},
      {"a blink time since the move", [&] { clock_.Advance(1); }, false},
      {"hidden", [&] { HideCaret(w); }, false},
      {"hidden through blink times", [&] { clock_.Advance(period * 3); }, false},
      {"shown again: on at once", [&] { ShowCaret(w); }, true},
      {"a blink time after", [&] { clock_.Advance(period); }, false},
      {"blinking stopped: on", [&] { SetCaretBlinkTime(kNoBlink); }, true},
      {"stays on", [&] { clock_.Advance(period * 5); }, true},
      {"a quicker blink", [&] { SetCaretBlinkTime(100); SetCaretPos(10, 10); clock_.Advance(100); }, false},
      {"destroyed", [&] { DestroyCaret(); }, false},
      {"stays off", [&] { clock_.Advance(period * 2); }, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    retrieve();
    EXPECT_EQ(on(), step.on);
  }
  // A blink time of zero is refused. The time is set without naming a window or caret, so the
  // value read at the start is put back.
  EXPECT_FALSE(SetCaretBlinkTime(0));
  SetCaretBlinkTime(period);
}

TEST_F(CaretTest, PaintingOverPartOfTheCaretLeavesItWhole) {
  HWND w = Make("Half", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  PaintPendingWindows();
  auto pixel = [&](int x, int y) { return PixelOf(w, x, y); };
  ASSERT_TRUE(CreateCaret(w, 0, 2, 16));
  SetCaretPos(10, 10);
  ShowCaret(w);
  // The top half of the caret is erased and painted again; the bottom half is not touched.
  RECT top{0, 0, 40, 18};
  // The rectangle ends above y 18, so it cuts the caret into rows 10 to 17, which are repainted,
  // and rows 18 to 25, which are not. Simply inverting the whole caret again after the erase would
  // turn the top black but the bottom white.
  InvalidateRect(w, &top, true);
  UpdateWindow(w);
  const COLORREF white = GetSysColor(COLOR_WINDOW), black = RGB(0, 0, 0);
  struct Probe {
    int x, y;
    COLORREF want;
  };
  // The first two probes lie in the repainted and the untouched half; x 13 is just right of the
  // caret and y 27 just below it.
  const Probe probes[] = {{11, 12, black}, {11, 22, black}, {13, 12, white}, {13, 22, white}, {11, 27, white}};
  for (const Probe& p : probes) EXPECT_EQ(pixel(p.x, p.y), p.want) << p.x << "," << p.y;
  // Hiding must restore both halves; a half drawn out of step would stay black here.
  HideCaret(w);
  for (const Probe& p : probes) EXPECT_EQ(pixel(p.x, p.y), white) << "hidden: " << p.x << "," << p.y;
  DestroyCaret();
}

TEST_F(CaretTest, TheMouseSetsTheClassCursor) {
  HCURSOR beam = LoadCursor(0, IDC_IBEAM);
  ASSERT_NE(beam, 0u);
  // Loading the same stock cursor twice gives the same handle, which lets the test compare
  // handles; an unknown id gives 0.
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
  // Starting from the arrow means the beam found later can only come from the mouse move.
  SetCursor(LoadCursor(0, IDC_ARROW));
  InputDriver input;
  POINT inside{50, 50};
  ClientToScreen(w, inside);
  Clear();
  input.MoveTo(inside);
  EXPECT_EQ(GetCursor(), beam);
  auto set = Only({WM_SETCURSOR});
  ASSERT_EQ(set.size(), 1u);
  // The low word of lParam tells which part of the window was hit, the high word which mouse
  // message caused the request.
  EXPECT_EQ(LOWORD(set[0].lParam), HTCLIENT);
  EXPECT_EQ(HIWORD(set[0].lParam), WM_MOUSEMOVE);
  RECT r;
  GetWindowRect(w, r);
  // This point is outside the client area, where the class cursor gives way to the arrow.
  input.MoveTo(POINT{r.left + 40, r.top + 8});  // the caption
  EXPECT_EQ(CursorId(GetCursor()), IDC_ARROW);
  Pump();
}

}  // namespace
}  // namespace zep::window::testing
