// A window's own scroll bars: shown in its frame by ShowScrollBar, they take their room from
// the client area, answer the hit test, and tell the window what a click or a drag asks while
// staying where they are until the window sets them.
#include <cstring>
#include <filesystem>

#include "tests/platform/window/control_fixture.h"

namespace zep::window::testing {
namespace {

class OwnBars : public ControlTest {
 protected:
  // A point of the form's frame (window coordinates) on the screen.
  POINT OnScreen(POINT inWindow) {
    RECT outer;
    GetWindowRect(form_, outer);
    return POINT{outer.left + inWindow.x, outer.top + inWindow.y};
  }
  // The client area in window coordinates.
  RECT ClientInWindow() {
    RECT outer, client;
    GetWindowRect(form_, outer);
    GetClientRect(form_, client);
    POINT o{0, 0};
    ClientToScreen(form_, o);
    return RECT{o.x - outer.left, o.y - outer.top, o.x - outer.left + client.right, o.y - outer.top + client.bottom};
  }
  LRESULT HitAt(POINT inWindow) {
    POINT s = OnScreen(inWindow);
    return SendMessage(form_, WM_NCHITTEST, 0, MAKELPARAM(s.x, s.y));
  }
  uint32_t PixelAt(POINT inWindow) {
    PaintPendingWindows();
    WindowPicture picture;
    EXPECT_TRUE(CopyWindowPicture(form_, picture));
    const char* row = picture.pixels.data() + static_cast<size_t>(inWindow.y) * static_cast<size_t>(picture.stride);
    uint32_t argb;
    std::memcpy(&argb, row + 4 * inWindow.x, 4);
    return argb & 0xFFFFFF;
  }
};

TEST_F(OwnBars, ShownBarsTakeTheirRoomAndAnswerTheHitTest) {
  RECT before;
  GetClientRect(form_, before);
  const int thick = GetSystemMetrics(SM_CXVSCROLL);
  ASSERT_TRUE(ShowScrollBar(form_, SB_VERT, true));
  RECT after;
  GetClientRect(form_, after);
  EXPECT_EQ(after.right, before.right - thick);
  EXPECT_EQ(after.bottom, before.bottom);
  EXPECT_TRUE(GetWindowLong(form_, GWL_STYLE) & WS_VSCROLL);
  ShowScrollBar(form_, SB_HORZ, true);
  GetClientRect(form_, after);
  EXPECT_EQ(after.bottom, before.bottom - GetSystemMetrics(SM_CYHSCROLL));
  const RECT c = ClientInWindow();
  struct Case {
    POINT at;
    LRESULT hit;
  } cases[] = {
      {{c.right + thick / 2, c.top + 40}, HTVSCROLL},
      {{c.left + 40, c.bottom + thick / 2}, HTHSCROLL},
      {{c.left + 40, c.top + 40}, HTCLIENT},
  };
  for (const Case& k : cases) EXPECT_EQ(HitAt(k.at), k.hit) << k.at.x << "," << k.at.y;
  // Hidden again, the client area is whole and the frame has no bar.
  ShowScrollBar(form_, SB_BOTH, false);
  GetClientRect(form_, after);
  EXPECT_EQ(after.right, before.right);
  EXPECT_EQ(after.bottom, before.bottom);
  EXPECT_EQ(HitAt(POINT{c.right + thick / 2, c.top + 40}), HTCLIENT);
}

// A control that carries the style bit and scrolls by itself keeps its whole client area.
TEST_F(OwnBars, ControlsWithTheStyleBitKeepTheirClientArea) {
  HWND list = Control("ListBox", "", WS_VSCROLL | LBS_NOTIFY, 30, {10, 10, 160, 110});
  RECT client;
  GetClientRect(list, client);
  EXPECT_EQ(client.right, 150);
}

TEST_F(OwnBars, ClicksAndDragsAskAndTheBarStaysUntilTold) {
  ShowScrollBar(form_, SB_VERT, true);
  SCROLLINFO info;
  info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  info.nMin = 0, info.nMax = 99, info.nPage = 10, info.nPos = 10;
  SetScrollInfo(form_, SB_VERT, info, true);
  const RECT c = ClientInWindow();
  const int thick = GetSystemMetrics(SM_CXVSCROLL);
  const int x = c.right + thick / 2;
  // The track between the arrows; the thumb is page / range of it, at pos / (range - page)
  // of the rest.
  const int track = c.Height() - 2 * thick;
  const int thumb = track * 10 / 100;
  const int thumbTop = c.top + thick + (track - thumb) * 10 / 90;
  struct Case {
    int y;
    int code;
  } clicks[] = {
      {c.top + thick / 2, SB_LINEUP},
      {c.bottom - thick / 2, SB_LINEDOWN},
      {thumbTop - 3, SB_PAGEUP},
      {thumbTop + thumb + 20, SB_PAGEDOWN},
  };
  for (const Case& k : clicks) {
    Forget();
    input_.Click(OnScreen(POINT{x, k.y}));
    Pump();
    EXPECT_EQ(Heard({WM_VSCROLL}), (std::vector<Told>{{WM_VSCROLL, 0, 0, k.code, 0}, {WM_VSCROLL, 0, 0, SB_ENDSCROLL, 0}}))
        << "at y " << k.y;
  }
  EXPECT_EQ(GetScrollPos(form_, SB_VERT), 10) << "a bar moves only when told";
  // The thumb dragged down by a quarter of the free track stands for a quarter of the 90
  // positions more.
  Forget();
  const int moved = (track - thumb) / 4;
  input_.ButtonDown(OnScreen(POINT{x, thumbTop + 2}));
  input_.MoveTo(OnScreen(POINT{x, thumbTop + 2 + moved}));
  input_.ButtonUp(OnScreen(POINT{x, thumbTop + 2 + moved}));
  Pump();
  std::vector<Told> heard = Heard({WM_VSCROLL});
  ASSERT_EQ(heard.size(), 3u);
  EXPECT_EQ(heard[0].code, SB_THUMBTRACK);
  EXPECT_EQ(heard[1].code, SB_THUMBPOSITION);
  EXPECT_NEAR(heard[1].pos, 10 + 90 / 4, 1);
  EXPECT_EQ(heard[2].code, SB_ENDSCROLL);
  EXPECT_EQ(GetScrollPos(form_, SB_VERT), 10);
}

// The bar is drawn in the frame: its arrows in the button face with a dark arrow, its track in
// a lighter tone than the face; the window's picture is kept for a person to look at.
TEST_F(OwnBars, TheBarIsDrawnInTheFrame) {
  ShowScrollBar(form_, SB_VERT, true);
  SCROLLINFO info;
  info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  info.nMin = 0, info.nMax = 99, info.nPage = 10, info.nPos = 0;
  SetScrollInfo(form_, SB_VERT, info, true);
  const RECT c = ClientInWindow();
  const int thick = GetSystemMetrics(SM_CXVSCROLL);
  const uint32_t face = GetSysColor(COLOR_BTNFACE);
  const uint32_t faceArgb = (GetRValue(face) << 16) | (GetGValue(face) << 8) | GetBValue(face);
  const int x = c.right + thick / 2;
  EXPECT_NE(PixelAt(POINT{x, c.bottom - 40}), faceArgb) << "the track";
  EXPECT_EQ(PixelAt(POINT{c.right + 3, c.top + thick + 6}), faceArgb) << "the thumb's face";
  std::filesystem::create_directories(ZEP_WINDOW_ARTIFACT_DIR);
  EXPECT_TRUE(SaveWindowPng(form_, std::string(ZEP_WINDOW_ARTIFACT_DIR) + "/own_scroll_bar.png"));
  ShowScrollBar(form_, SB_VERT, false);
  EXPECT_EQ(PixelAt(POINT{c.right + thick / 2, c.bottom - 40}), faceArgb) << "the form's own background again";
}

}  // namespace
}  // namespace zep::window::testing
