// A program on the window layer for a person or a script to drive through the GTK presenter:
// a window with a menu bar, shapes and the text typed into it. It reports what it receives on
// standard output ("click X Y", "char C", "box N", "quit") and leaves a picture of its window
// in the folder it is given. ZEP_WINDOW_SCRIPT may name an input script that drives it.
#include <cstdio>
#include <string>

#include "platform/window/gdi.h"
#include "platform/window/gtk/presenter.h"
#include "platform/window/menu.h"
#include "platform/window/message_box.h"
#include "platform/window/metrics.h"
#include "platform/window/script.h"
#include "platform/window/snapshot.h"
#include "platform/window/window.h"

using namespace zep::window;

namespace {

constexpr int kHello = 1, kExit = 2;
std::string typed;
int clicks = 0;
std::string folder = ".";

LRESULT DemoProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, ps);
      HBRUSH brush = CreateSolidBrush(RGB(0, 120, 60));
      HGDIOBJ old = SelectObject(dc, brush);
      Ellipse(dc, 20, 20, 120, 90);
      SelectObject(dc, old);
      DeleteObject(brush);
      LOGFONT lf;
      lf.lfFaceName = "Arial";
      lf.lfHeight = -18;
      HFONT font = CreateFontIndirect(lf);
      SelectObject(dc, font);
      SetBkMode(dc, TRANSPARENT);
      TextOut(dc, 20, 110, "Typed: " + typed);
      TextOut(dc, 20, 140, "Clicks: " + std::to_string(clicks));
      DeleteObject(font);
      EndPaint(hwnd, ps);
      return 0;
    }
    case WM_LBUTTONDOWN:
      std::printf("click %d %d\n", GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
      std::fflush(stdout);
      ++clicks;
      InvalidateRect(hwnd, nullptr, true);
      return 0;
    case WM_CHAR: {
      char c = static_cast<char>(wParam);
      std::printf("char %c\n", c);
      std::fflush(stdout);
      if (c == 'q') {
        PaintPendingWindows();
        SaveWindowPng(hwnd, folder + "/presenter_demo_window.png");
        std::printf("quit\n");
        std::fflush(stdout);
        DestroyWindow(hwnd);
        return 0;
      }
      typed.push_back(c);
      SetWindowText(hwnd, "Presenter demo: " + typed);
      InvalidateRect(hwnd, nullptr, true);
      return 0;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == kHello) {
        int answer = MessageBox(hwnd, "Hello from the window layer.", "Greeting", zep::platform::MB_OK);
        std::printf("box %d\n", answer);
        std::fflush(stdout);
      }
      if (LOWORD(wParam) == kExit) DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) folder = argv[1];
  bool shown = PresenterWanted() && StartGtkPresenter();
  std::printf("presenter %s\n", shown ? "on" : "off");
  std::fflush(stdout);
  WNDCLASS wc;
  wc.lpszClassName = "PresenterDemo";
  wc.lpfnWndProc = DemoProc;
  wc.hbrBackground = static_cast<HBRUSH>(COLOR_WINDOW + 1);
  RegisterClass(wc);
  HMENU bar = CreateMenu(), file = CreatePopupMenu();
  AppendMenu(file, MF_STRING, kHello, "Say &hello");
  AppendMenu(file, MF_SEPARATOR, 0, "");
  AppendMenu(file, MF_STRING, kExit, "E&xit");
  AppendMenu(bar, MF_POPUP, file, "&File");
  std::string error;
  if (!StartInputScriptFromEnvironment(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  HWND hwnd = CreateWindowEx(0, "PresenterDemo", "Presenter demo", WS_OVERLAPPEDWINDOW, 100, 100, 420, 260, 0, bar);
  ShowWindow(hwnd, SW_SHOW);
  MSG msg;
  while (GetMessage(msg, 0, 0, 0) > 0) {
    TranslateMessage(msg);
    DispatchMessage(msg);
  }
  if (shown) StopGtkPresenter();
  DestroyMenu(bar);
  return 0;
}
