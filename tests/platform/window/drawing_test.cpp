// Drawing: a sample window's picture, pixels at known places, text metrics of the substituted
// faces, and the face table against fontconfig.
#include <cstdio>
#include <filesystem>
#include <cctype>
#include <memory>
#include <string>

#include "platform/window/menu.h"
#include "tests/platform/window/window_fixture.h"

namespace zep::window::testing {
namespace {

// Checks drawing by its results: pixels read back, text measured, and a whole window compared with
// a stored picture. SampleProc paints shapes and text on WM_PAINT and leaves other messages to
// DefWindowProc; the first test shows a window of that class, forces the paint, then samples
// pixels and saves a PNG. The other tests need no window and work on information or memory device
// contexts. Throughout, an object has to leave its device context, or the context has to go,
// before the object is deleted.
LRESULT SampleProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_PAINT) return DefWindowProc(hwnd, message, wParam, lParam);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, ps);
  HBRUSH red = CreateSolidBrush(RGB(200, 0, 0));
  HPEN blue = CreatePen(PS_SOLID, 3, RGB(0, 0, 200));
  HGDIOBJ oldBrush = SelectObject(dc, red);
  HGDIOBJ oldPen = SelectObject(dc, blue);
  Rectangle(dc, 10, 10, 110, 70);
  HBRUSH hatch = CreateHatchBrush(HS_DIAGCROSS, RGB(0, 128, 0));
  SelectObject(dc, hatch);
  Ellipse(dc, 130, 10, 230, 70);
  LOGFONT serif;
  serif.lfFaceName = "Times New Roman";
  // A negative height asks for the height of the characters without the internal leading; a
  // positive one asks for the whole cell.
  serif.lfHeight = -20;
  LOGFONT sans;
  sans.lfFaceName = "Arial";
  sans.lfHeight = -14;
  sans.lfWeight = FW_BOLD;
  HFONT f1 = CreateFontIndirect(serif), f2 = CreateFontIndirect(sans);
  HGDIOBJ oldFont = SelectObject(dc, f1);
  // Without this the text would be drawn on a filled box of the background colour.
  SetBkMode(dc, TRANSPARENT);
  TextOut(dc, 10, 80, "Serif text, 20 pixels");
  SelectObject(dc, f2);
  SetTextColor(dc, RGB(0, 0, 160));
  RECT r{10, 110, 230, 140};
  // DT_VCENTER takes effect only together with DT_SINGLELINE. The '&' is not drawn; it marks the b
  // after it with an underline.
  DrawText(dc, "Centred &bold sans", r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  // The original objects go back first, because an object still selected into a device context is
  // not deleted. oldBrush is the one from before `red`, so it releases the hatch brush as well.
  SelectObject(dc, oldFont);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(red);
  DeleteObject(blue);
  DeleteObject(hatch);
  DeleteObject(f1);
  DeleteObject(f2);
  EndPaint(hwnd, ps);
  return 0;
}

class DrawingTest : public WindowTest {};

TEST_F(DrawingTest, ASampleWindowIsDrawnWithFrameCaptionShapesAndText) {
  WNDCLASS wc;
  wc.lpszClassName = "ZepSample";
  wc.lpfnWndProc = SampleProc;
  // A system colour stands in for a brush as its index plus one, which keeps index 0 distinct from
  // no brush.
  wc.hbrBackground = static_cast<HBRUSH>(COLOR_WINDOW + 1);
  RegisterClass(wc);
  HMENU bar = CreateMenu(), file = CreatePopupMenu(), view = CreatePopupMenu();
  AppendMenu(file, MF_STRING, 1, "&Open");
  AppendMenu(view, MF_STRING, 2, "&Zoom");
  AppendMenu(bar, MF_POPUP, file, "&File");
  AppendMenu(bar, MF_POPUP, view, "&View");
  HWND w = CreateWindowEx(0, "ZepSample", "Sample window", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 260, 220, 0, bar);
  made_.push_back(w);
  ASSERT_NE(w, 0u);
  // The window has to be painted before its pixels are read below.
  PaintPendingWindows();
  HDC dc = GetDC(w);
  // Inside the rectangle: the brush; on its outline: the pen; outside: the class background.
  EXPECT_EQ(GetPixel(dc, 50, 40), RGB(200, 0, 0));
  // The pen is 3 pixels wide and centred on the edge at x = 10, so it covers 9 to 11.
  EXPECT_EQ(GetPixel(dc, 11, 40), RGB(0, 0, 200));
  EXPECT_EQ(GetPixel(dc, 5, 5), GetSysColor(COLOR_WINDOW));
  // Between the shapes: the rectangle ends at 110 and the ellipse starts at 130.
  EXPECT_EQ(GetPixel(dc, 115, 40), GetSysColor(COLOR_WINDOW));
  ReleaseDC(w, dc);
  // The caption is drawn in the active caption colour, inside the frame.
  HDC wdc = GetWindowDC(w);
  // A window DC has its origin at the outer corner of the window, so the height of the frame is
  // added to get into the caption.
  EXPECT_EQ(GetPixel(wdc, 100, GetSystemMetrics(SM_CYFRAME) + 3), GetSysColor(COLOR_ACTIVECAPTION));
  ReleaseDC(w, wdc);
  std::filesystem::create_directories(ZEP_WINDOW_ARTIFACT_DIR);
  std::string path = std::string(ZEP_WINDOW_ARTIFACT_DIR) + "/sample_window.png";
  ASSERT_TRUE(SaveWindowPng(w, path));
  // Against the picture approved by eye: ImageMagick counts the pixels that differ by more
  // than a small colour distance; a few may move with the font rasteriser.
  std::string approved = std::string(ZEP_WINDOW_FIXTURE_DIR) + "/sample_window.png";
  // compare prints its count on standard error, hence the redirection into the pipe; `null:`
  // throws the difference image away.
  std::string command = "compare -metric AE -fuzz 10% '" + approved + "' '" + path + "' null: 2>&1";
  // With pclose as the deleter, the pipe is closed also when an ASSERT leaves the test early.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_TRUE(pipe);
  char buffer[128] = {};
  size_t n = fread(buffer, 1, sizeof buffer - 1, pipe.get());
  std::string answer(buffer, n);
  // If compare cannot run or cannot read a picture, the answer is an error text, on which
  // std::stod would throw. The cast is needed because isdigit is undefined for negative char
  // values.
  ASSERT_FALSE(answer.empty() || !std::isdigit(static_cast<unsigned char>(answer[0]))) << answer;
  EXPECT_LE(std::stod(answer), 60.0) << "pixels differ from the approved picture; see " << path;
  // The bar is taken off the window before it is destroyed, so the window does not keep a dead
  // handle. Destroying the bar destroys its pop-ups too.
  SetMenu(w, 0);
  DestroyMenu(bar);
}

// The common faces are drawn with metric-compatible families that fontconfig really has.
TEST_F(DrawingTest, FacesAreSubstitutedByInstalledFamiliesWithTheirMetrics) {
  struct Row {
    const char* face;
    const char* family;
    bool fixed;
  } rows[] = {
      {"Arial", "Liberation Sans", false},
      {"Times New Roman", "Liberation Serif", false},
      {"Courier New", "Liberation Mono", true},
      {"MS Sans Serif", "Liberation Sans", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(SubstituteFace(row.face), row.family) << row.face;
    // fc-match, fontconfig's own tool, must find the family itself.
    std::string command = std::string("fc-match -f '%{family}' '") + row.family + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    char buffer[256] = {};
    size_t n = fread(buffer, 1, sizeof buffer - 1, pipe.get());
    // fc-match answers with the closest family when the one asked for is absent, so its success
    // proves nothing and the name itself is compared.
    EXPECT_NE(std::string(buffer, n).find(row.family), std::string::npos) << row.family << " is not installed";
    LOGFONT lf;
    lf.lfFaceName = row.face;
    lf.lfHeight = -16;
    HFONT font = CreateFontIndirect(lf);
    HDC dc = CreateIC();
    SelectObject(dc, font);
    TEXTMETRIC tm;
    ASSERT_TRUE(GetTextMetrics(dc, tm));
    EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent) << row.face;
    EXPECT_GE(tm.tmHeight, 16) << row.face << ": the cell holds the 16-pixel character height";
    EXPECT_LE(tm.tmHeight, 21) << row.face;
    // The leading is what the cell has beyond the 16 pixels asked for: a cell of 18 would give 2.
    EXPECT_EQ(tm.tmInternalLeading, tm.tmHeight - 16) << row.face;
    // TMPF_FIXED_PITCH means the reverse of its name: the bit is set for proportional fonts and
    // clear for fixed ones.
    EXPECT_EQ((tm.tmPitchAndFamily & TMPF_FIXED_PITCH) == 0, row.fixed) << row.face;
    SIZE i, m;
    GetTextExtentPoint32(dc, "iiii", i);
    GetTextExtentPoint32(dc, "MMMM", m);
    // Four narrow and four wide letters come out equally long only in a fixed-pitch face.
    EXPECT_EQ(i.cx == m.cx, row.fixed) << row.face;
    // A positive height is the cell height.
    LOGFONT cell = lf;
    cell.lfHeight = 20;
    HFONT cellFont = CreateFontIndirect(cell);
    SelectObject(dc, cellFont);
    TEXTMETRIC tc;
    GetTextMetrics(dc, tc);
    EXPECT_NEAR(tc.tmHeight, 20, 1) << row.face;
    // cellFont is still selected, so the DC goes first; `font` was released when cellFont replaced
    // it.
    DeleteDC(dc);
    DeleteObject(font);
    DeleteObject(cellFont);
  }
}

TEST_F(DrawingTest, DrawTextMeasuresWithCalcRectAndMappingModesConvert) {
  HDC dc = CreateIC();
  LOGFONT lf;
  lf.lfFaceName = "Arial";
  lf.lfHeight = -12;
  HFONT font = CreateFontIndirect(lf);
  SelectObject(dc, font);
  RECT r{0, 0, 0, 0};
  // DT_CALCRECT draws nothing: it sets the empty rectangle to the size of the text and returns the
  // height.
  int h = DrawText(dc, "Hello", r, DT_CALCRECT | DT_SINGLELINE);
  SIZE s;
  GetTextExtentPoint32(dc, "Hello", s);
  EXPECT_EQ(r.Width(), s.cx);
  EXPECT_EQ(h, r.Height());
  // A prefix '&' is not measured; "&&" is one ampersand.
  RECT p{0, 0, 0, 0};
  DrawText(dc, "&Hello", p, DT_CALCRECT | DT_SINGLELINE);
  EXPECT_EQ(p.Width(), s.cx);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 96);
  // One unit is 0.01 mm and y grows upwards, so 2540 units are 25.4 mm, or 96 pixels at 96 dots
  // per inch, and a negative y becomes a positive device row.
  SetMapMode(dc, MM_HIMETRIC);
  POINT pts[] = {{2540, -2540}};  // one inch right and one inch down
  LPtoDP(dc, pts, 1);
  EXPECT_EQ(pts[0], (POINT{96, 96}));
  DeleteDC(dc);
  DeleteObject(font);
}

TEST_F(DrawingTest, ObjectsInUseOrStockAreNotDeletedAndBitBltCopies) {
  HDC mem = CreateCompatibleDC(0);
  HBITMAP bmp = CreateCompatibleBitmap(mem, 20, 10);
  ASSERT_NE(bmp, 0u);
  // An empty bitmap and one of excessive width both give no handle.
  EXPECT_EQ(CreateCompatibleBitmap(mem, 0, 10), 0u);
  EXPECT_EQ(CreateCompatibleBitmap(mem, 100000, 10), 0u);
  HGDIOBJ old = SelectObject(mem, bmp);
  EXPECT_FALSE(DeleteObject(bmp)) << "selected into a DC";
  EXPECT_FALSE(DeleteObject(GetStockObject(WHITE_BRUSH)));
  HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
  RECT all{0, 0, 20, 10};
  FillRect(mem, all, green);
  HDC other = CreateCompatibleDC(0);
  HBITMAP target = CreateCompatibleBitmap(other, 20, 10);
  SelectObject(other, target);
  ASSERT_TRUE(BitBlt(other, 0, 0, 20, 10, mem, 0, 0, SRCCOPY));
  EXPECT_EQ(GetPixel(other, 5, 5), RGB(0, 255, 0));
  // x = 25 is past the 20-pixel width, for which GetPixel returns the invalid colour.
  EXPECT_EQ(GetPixel(other, 25, 5), 0xFFFFFFFFu) << "outside the bitmap";
  // Once the old bitmap is back in the DC, the DeleteObject that failed above succeeds.
  SelectObject(mem, old);
  EXPECT_TRUE(DeleteObject(bmp));
  DeleteDC(mem);
  DeleteDC(other);
  DeleteObject(target);
  DeleteObject(green);
}

}  // namespace
}  // namespace zep::window::testing
