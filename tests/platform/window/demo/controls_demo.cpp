// A form of every control for a person or xdotool to use through the GTK presenter. It tells
// on standard output where its controls are ("at ID X Y": the centre, from the window's top
// left corner), what the form hears ("command ID CODE"), and, when OK is pressed, what the
// controls hold ("ok NAME CHECK RADIO LIST COMBO"); then it leaves its picture in the folder it
// is given and ends.
#include <cstdio>
#include <string>

#include "platform/window/controls.h"
#include "platform/window/dialog.h"
#include "platform/window/gtk/presenter.h"
#include "platform/window/metrics.h"
#include "platform/window/snapshot.h"
#include "platform/window/window.h"
#include "tests/platform/window/demo/controls_form.h"

using namespace zep::window;

namespace {

std::string folder = ".";
HWND form = 0;

void Report(HWND hwnd) {
  HWND name = GetDlgItem(hwnd, demo::kName), list = GetDlgItem(hwnd, demo::kList);
  int64_t sel = SendMessage(list, LB_GETCURSEL, 0, 0);
  char item[64] = "-";
  if (sel >= 0) SendMessage(list, LB_GETTEXT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(item));
  std::printf("ok %s %d %s %s %s\n", GetWindowText(name).c_str(), static_cast<int>(SendMessage(GetDlgItem(hwnd, demo::kCheck), BM_GETCHECK, 0, 0)),
              SendMessage(GetDlgItem(hwnd, demo::kRadioB), BM_GETCHECK, 0, 0) ? "B" : "A", item,
              GetWindowText(GetDlgItem(hwnd, demo::kDropList)).c_str());
  std::fflush(stdout);
}

LRESULT FormProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      std::printf("command %d %d\n", LOWORD(wParam), HIWORD(wParam));
      std::fflush(stdout);
      if (LOWORD(wParam) == demo::kOk && HIWORD(wParam) == BN_CLICKED) {
        Report(hwnd);
        PaintPendingWindows();
        SaveWindowPng(hwnd, folder + "/controls_demo_window.png");
        DestroyWindow(hwnd);
      }
      return 0;
    case WM_SIZE:
      if (HWND status = GetDlgItem(hwnd, demo::kStatus)) SendMessage(status, WM_SIZE, wParam, lParam);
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
  WNDCLASS wc;
  wc.lpszClassName = "ControlsDemo";
  wc.lpfnWndProc = FormProc;
  wc.hbrBackground = static_cast<HBRUSH>(COLOR_BTNFACE + 1);
  RegisterClass(wc);
  form = CreateWindowEx(0, "ControlsDemo", "Controls demo", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 60, 60, 720, 480, 0, 0);
  demo::BuildControlsForm(form);
  RECT frame;
  GetWindowRect(form, frame);
  for (int id : {demo::kName, demo::kCheck, demo::kRadioB, demo::kList, demo::kDropList, demo::kOk}) {
    RECT r;
    GetWindowRect(GetDlgItem(form, id), r);
    std::printf("at %d %d %d\n", id, (r.left + r.right) / 2 - frame.left, (r.top + r.bottom) / 2 - frame.top);
  }
  std::fflush(stdout);
  ShowWindow(form, SW_SHOW);
  SetFocus(GetDlgItem(form, demo::kName));
  MSG msg;
  while (GetMessage(msg, 0, 0, 0) > 0) {
    if (IsWindow(form) && IsDialogMessage(form, msg)) continue;
    TranslateMessage(msg);
    DispatchMessage(msg);
  }
  if (shown) StopGtkPresenter();
  std::printf("quit\n");
  return 0;
}
