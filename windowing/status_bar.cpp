// The runtime's procedure for its status bars: it keeps the bar's record in step with the
// texts and parts the bar is given, so that the status-bar properties can read them back.
#include "platform/window/common_control_codes.h"
#include "platform/window/controls.h"
#include "windowing/runtime_app.h"

namespace zep::kaz {

namespace {

constexpr uint32_t kPopout = 0x200;
constexpr uint32_t kNoBorders = 0x100;
constexpr int32_t kMaximumParts = 256;

}  // namespace

LRESULT StatusBarSubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CKazRuntimeApp& app = App();
  auto pass = [&] { return app.CallClassProcedure("msctls_statusbar32", hwnd, message, wParam, lParam); };
  if (app.IsBlockedByModal(hwnd, message)) return 0;
  auto* bar = app.Find<CKazStatusbarData>(hwnd, kStatusbarData);
  if (message == window::WM_DESTROY) {
    if (bar != nullptr) app.DetachControlData(hwnd, kStatusbarData);
    window::SetWindowLong(hwnd, window::GWL_WNDPROC,
                          reinterpret_cast<int64_t>(app.classProcedures["msctls_statusbar32"]));
    return pass();
  }
  if (bar == nullptr) return pass();
  if (message == window::WM_SETFOCUS || message == window::WM_KILLFOCUS) {
    if (app.OnControlFocusChange(app.FormOfWindow(hwnd), hwnd, message, wParam, lParam, 0) != 0) return pass();
  }
  auto w = static_cast<uint32_t>(wParam);
  if (message == window::SB_SETTEXTA) {
    uint32_t part = w & 0xFF;
    if (part == 0xFF) {
      bar->simplePopout = (w & kPopout) ? 1 : 0;
      bar->simpleNoBorders = (w & kNoBorders) ? 1 : 0;
      bar->simpleText = lParam != 0 ? reinterpret_cast<const char*>(lParam) : "";
    } else if (part < bar->sectionPopout.size()) {
      bar->sectionPopout[part] = (w & kPopout) ? 1 : 0;
      bar->sectionNoBorders[part] = (w & kNoBorders) ? 1 : 0;
    }
  } else if (message == window::SB_SETPARTS && lParam != 0 && w > 0 && w <= kMaximumParts) {
    auto n = static_cast<int32_t>(w);
    const auto* edges = reinterpret_cast<const int32_t*>(lParam);
    if (static_cast<size_t>(n) > bar->sectionWidths.size()) {
      bar->sectionWidths.resize(static_cast<size_t>(n), 0);
      bar->sectionPopout.resize(static_cast<size_t>(n), 0);
      bar->sectionNoBorders.resize(static_cast<size_t>(n), 0);
    }
    if (bar->currentSection >= n) bar->currentSection = n - 1;
    bar->sectionCount = n;
    // Each part's width is its right edge less the parts before it; the last reaches the end.
    int32_t before = 0;
    for (int32_t i = 0; i + 1 < n; ++i) {
      bar->sectionWidths[static_cast<size_t>(i)] = edges[i] - before;
      before += bar->sectionWidths[static_cast<size_t>(i)];
    }
    bar->sectionWidths[static_cast<size_t>(n - 1)] = -1;
  }
  return pass();
}

}  // namespace zep::kaz
