// A form of the windowing runtime for a person or xdotool to use through the GTK presenter: a
// numeric field (3 integer and 2 decimal digits, sign allowed), a name field, OK as the
// default button and Cancel as the cancel button, a transparent label on the form's colour, a
// tiled picture and raw shapes drawn with wide pens. The settings file in the folder it is
// given turns the edit focus colours on. It tells where its controls are ("at ID X Y": the
// centre, from the window's top left corner), each beep ("beep"), the focus changes the
// program would receive ("focus ID got|lost"), and when OK is clicked ("ok NUMBER NAME") it
// leaves its picture in the folder and ends.
#include <cstdio>
#include <string>

#include "platform/window/controls.h"
#include "platform/window/gdi.h"
#include "platform/window/gtk/presenter.h"
#include "platform/window/metrics.h"
#include "platform/window/snapshot.h"
#include "platform/window/spy.h"
#include "platform/window/window.h"
#include "windowing/kazmfcrt.h"
#include "windowing/modal_alert.h"
#include "windowing/runtime_app.h"

using namespace zep;
using namespace zep::kaz;

namespace {

std::string folder = ".";
HWND form = 0, number = 0, name = 0;

std::unique_ptr<CKazRawObjData> Shape(int shape, int width, uint32_t pen, uint32_t brush) {
  auto r = std::make_unique<CKazRawObjData>();
  r->shape = shape;
  r->left = 0;
  r->top = 0;
  r->width = 70;
  r->height = 50;
  r->penSet = 1;
  r->penWidth = width;
  r->penColour = pen;
  r->brushSet = brush != 0xFFFFFFFF;
  r->brushColour = brush;
  r->cornerWidth = 20;
  r->cornerHeight = 20;
  r->lineDirection = 1;
  return r;
}

window::HBITMAP Checker() {
  window::HDC screen = window::GetDC(0);
  window::HBITMAP bitmap = window::CreateCompatibleBitmap(screen, 16, 16);
  window::HDC dc = window::CreateCompatibleDC(screen);
  window::HGDIOBJ old = window::SelectObject(dc, bitmap);
  window::HBRUSH light = window::CreateSolidBrush(window::RGB(255, 230, 150));
  window::HBRUSH dark = window::CreateSolidBrush(window::RGB(180, 90, 30));
  window::FillRect(dc, window::RECT{0, 0, 16, 16}, light);
  window::FillRect(dc, window::RECT{0, 0, 8, 8}, dark);
  window::FillRect(dc, window::RECT{8, 8, 16, 16}, dark);
  window::SelectObject(dc, old);
  window::DeleteObject(light);
  window::DeleteObject(dark);
  window::DeleteDC(dc);
  window::ReleaseDC(0, screen);
  return bitmap;
}

void Build() {
  CKazRuntimeApp& app = App();
  form = CreateFormWindow("Input demo", 60, 60, 560, 340, 870);
  CKazFormWnd* f = app.FormObject(form);
  f->formFlags = 1;  // DialogMotion
  f->backBrush = window::CreateSolidBrush(window::RGB(200, 220, 240));
  f->brushes = {FormBrush{window::CreateSolidBrush(window::RGB(200, 220, 240)), window::RGB(200, 220, 240)}};
  f->lines = {FormLine{20, 150, 520, 150, window::CreatePen(window::PS_SOLID, 2, window::RGB(0, 90, 160))}};
  auto label = std::make_unique<CKazStaticData>();
  label->transparent = 1;
  label->colourFlags = 1;
  label->foreColour = window::RGB(0, 60, 120);
  CreateControlWindow(form, "Static", 10, 0, 20, 20, 120, 20, "Amount:", std::move(label));
  auto numeric = std::make_unique<CKazEditBoxData>();
  numeric->numeric = 1;
  numeric->signAllowed = 1;
  numeric->integerDigits = 3;
  numeric->decimalDigits = 2;
  number = CreateControlWindow(form, "Edit", 11, window::WS_TABSTOP | window::WS_BORDER, 140, 18, 140, 24, "",
                               std::move(numeric));
  auto nameLabel = std::make_unique<CKazStaticData>();
  nameLabel->transparent = 1;
  CreateControlWindow(form, "Static", 12, 0, 20, 60, 120, 20, "Name:", std::move(nameLabel));
  name = CreateControlWindow(form, "Edit", 13, window::WS_TABSTOP | window::WS_BORDER, 140, 58, 140, 24, "",
                             std::make_unique<CKazEditBoxData>());
  f->defaultButton = CreateControlWindow(form, "Button", 1, window::WS_TABSTOP | window::BS_DEFPUSHBUTTON, 140, 100,
                                         70, 26, "OK", std::make_unique<CKazButtonData>());
  f->cancelButton = CreateControlWindow(form, "Button", 2, window::WS_TABSTOP | window::BS_PUSHBUTTON, 220, 100, 70, 26,
                                        "Cancel", std::make_unique<CKazButtonData>());
  auto picture = std::make_unique<CKazBitmapData>();
  picture->image = Checker();
  picture->bitmapMode = 2;  // tiled
  CreateObjectWindow(form, "KazBmp", 20, 320, 18, 200, 108, std::move(picture));
  CreateObjectWindow(form, "KazRaw", 21, 20, 170, 80, 60, Shape(0, 5, window::RGB(160, 0, 0), window::RGB(255, 200, 200)));
  CreateObjectWindow(form, "KazRaw", 22, 120, 170, 80, 60, Shape(1, 3, window::RGB(0, 120, 0), window::RGB(200, 255, 200)));
  CreateObjectWindow(form, "KazRaw", 23, 220, 170, 80, 60, Shape(2, 4, window::RGB(0, 0, 160), 0xFFFFFFFF));
  CreateObjectWindow(form, "KazRaw", 24, 320, 170, 80, 60, Shape(3, 6, 0x80000000 | window::COLOR_WINDOWTEXT, 0xFFFFFFFF));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) folder = argv[1];
  bool shown = window::PresenterWanted() && window::StartGtkPresenter();
  std::printf("presenter %s\n", shown ? "on" : "off");
  // The settings file lies in the folder (KAZ_RUNTIME_INI_PATH is not set by the script).
  if (!LoadRuntime(folder)) return 1;
  SetBeepRecorder([](uint32_t) {
    std::printf("beep\n");
    std::fflush(stdout);
  });
  window::SetMessageSpy([](const window::SpyRecord& r) {
    if (r.hwnd != form || r.message != window::WM_COMMAND) return;
    auto id = static_cast<int>(r.wParam & 0xFFFF), code = static_cast<int>((r.wParam >> 16) & 0xFFFF);
    if (code == 0x100 || code == 0x200) std::printf("focus %d %s\n", id, code == 0x100 ? "got" : "lost");
    if (code == 0 && id == 1) {
      std::printf("ok %s %s\n", window::GetWindowText(number).c_str(), window::GetWindowText(name).c_str());
      window::PaintPendingWindows();
      window::SaveWindowPng(form, folder + "/input_demo_window.png");
      window::PostQuitMessage(0);
    }
    std::fflush(stdout);
  });
  Build();
  window::RECT frame;
  window::GetWindowRect(form, frame);
  for (HWND w : {number, name}) {
    window::RECT r;
    window::GetWindowRect(w, r);
    std::printf("at %d %d %d\n", window::GetDlgCtrlID(w), (r.left + r.right) / 2 - frame.left,
                (r.top + r.bottom) / 2 - frame.top);
  }
  std::fflush(stdout);
  int r = RunGuiLoop(nullptr);
  window::SetMessageSpy({});
  UnloadRuntime();
  if (shown) window::StopGtkPresenter();
  std::printf("quit\n");
  return r;
}
