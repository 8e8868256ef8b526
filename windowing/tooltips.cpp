/*
 * Chains message handlers onto windows and, through them, shows a delayed text for the control
 * under the mouse in one shared popup window. A map leads from each hooked window to its first
 * handler; SubclassHookProc looks it up there, and the message runs along the next_ links to the
 * window's own procedure. A tooltip handler looks at mouse messages on their way: a move to a new
 * point stores the text in the popup and starts its show timer, and the popup's own procedure
 * later shows it and starts the hide timer. The popup exists while enabled handlers hold
 * references to it, so each HoldTip needs its ReleaseTip.
 */
#include "windowing/tooltips.h"

#include <map>

#include "platform/window/common_control_codes.h"
#include "platform/window/controls.h"
#include "platform/window/gdi.h"
#include "platform/window/metrics.h"
#include "platform/window/window.h"
#include "windowing/runtime_app.h"

namespace zep::kaz {

namespace {

// The window -> the handler hooked to it last.
// Never destroyed: handlers of records may still leave it at the library's unload.
std::map<window::HWND, CSubclassWnd*>& SubclassMap() {
  static auto* map = new std::map<window::HWND, CSubclassWnd*>;
  return *map;
}

constexpr uint64_t kShowTimer = 1;
constexpr uint64_t kHideTimer = 2;
constexpr int kMargin = 2;
const char* const kTipClass = "KazToolTipText";

// State of the one popup shared by all handlers. The text is kept here because WM_PAINT draws from
// it, not from the window's own title.
struct TipWindow {
  window::HWND hwnd = 0;
  int32_t references = 0;
  CToolTipHandler* current = nullptr;  // the handler whose tip the show timer is for
  std::string text;
};

// Never destroyed, as the subclass map.
TipWindow& TheTip() {
  static auto* tip = new TipWindow;
  return *tip;
}

window::HFONT TipFont() { return window::GetStockObject(window::DEFAULT_GUI_FONT); }

// Stopping the show timer matters as much as hiding: a tip still waiting for its delay would
// otherwise appear after the click or move that cancelled it.
void HideTip() {
  if (TheTip().hwnd == 0) return;
  window::KillTimer(TheTip().hwnd, kShowTimer);
  window::KillTimer(TheTip().hwnd, kHideTimer);
  window::ShowWindow(TheTip().hwnd, window::SW_HIDE);
}

window::LRESULT TipWndProc(window::HWND hwnd, window::UINT message, window::WPARAM wParam, window::LPARAM lParam) {
  switch (message) {
    // SetWindowText arrives here, so setting the text also sizes the popup. The rectangle starts
    // as a point at (2, 2); a text of 80 by 13 makes it (2, 2, 82, 15), and the window becomes 84
    // by 17.
    case window::WM_SETTEXT: {
      std::string text = lParam != 0 ? reinterpret_cast<const char*>(lParam) : "";
      window::HDC dc = window::GetDC(hwnd);
      window::HGDIOBJ old = window::SelectObject(dc, TipFont());
      window::RECT r{kMargin, kMargin, kMargin, kMargin};
      window::DrawText(dc, text, r, window::DT_CALCRECT | window::DT_SINGLELINE);
      window::SelectObject(dc, old);
      window::ReleaseDC(hwnd, dc);
      // The text's rectangle grown by the margins on every side, at the screen's origin.
      window::SetWindowPos(hwnd, 0, 0, 0, r.right - r.left + 2 * kMargin, r.bottom - r.top + 2 * kMargin,
                           window::SWP_NOZORDER | window::SWP_NOACTIVATE);
      TheTip().text = text;
      return window::DefWindowProc(hwnd, message, wParam, lParam);
    }
    case window::WM_PAINT: {
      window::PAINTSTRUCT ps;
      window::HDC dc = window::BeginPaint(hwnd, ps);
      window::RECT r;
      window::GetClientRect(hwnd, r);
      window::FillRect(dc, r, window::GetSysColorBrush(window::COLOR_INFOBK));
      window::HGDIOBJ old = window::SelectObject(dc, TipFont());
      window::SetBkMode(dc, window::TRANSPARENT);
      window::SetTextColor(dc, window::GetSysColor(window::COLOR_INFOTEXT));
      window::DrawText(dc, TheTip().text, r, window::DT_CENTER | window::DT_SINGLELINE | window::DT_VCENTER);
      window::SelectObject(dc, old);
      window::EndPaint(hwnd, ps);
      return 0;
    }
    case window::WM_TIMER:
      if (wParam == kShowTimer) {
        // The tip's bottom-right corner at the pointer, kept on the screen.
        window::RECT r;
        window::GetWindowRect(hwnd, r);
        int w = r.right - r.left, h = r.bottom - r.top;
        window::POINT p;
        window::GetCursorPos(p);
        // With a pointer at x = 50 and a width of 84, left is -34, so the width is added back and
        // the tip starts at 50, to the right of the pointer. The vertical direction works alike.
        int left = p.x - w, top = p.y - h;
        if (left < 0) left += w;
        if (top < 0) top += h;
        window::SetWindowPos(hwnd, 0, left, top, 0, 0,
                             window::SWP_NOSIZE | window::SWP_NOZORDER | window::SWP_NOACTIVATE);
        // Shown without activation, since WindowProc handles the mouse only while the control's
        // own form is active.
        window::ShowWindow(hwnd, window::SW_SHOWNOACTIVATE);
        window::InvalidateRect(hwnd, nullptr, true);
        window::UpdateWindow(hwnd);
        // Window timers repeat until killed, so each of the two is stopped when it has fired once.
        window::KillTimer(hwnd, kShowTimer);
        window::SetTimer(hwnd, kHideTimer, static_cast<window::UINT>(App().settings.toolTipTimeOutSeconds * 1000),
                         nullptr);
        if (TheTip().current != nullptr) TheTip().current->shown = 1;
      } else if (wParam == kHideTimer) {
        window::ShowWindow(hwnd, window::SW_HIDE);
        window::KillTimer(hwnd, kHideTimer);
      }
      return 0;
    default: return window::DefWindowProc(hwnd, message, wParam, lParam);
  }
}

void HoldTip() {
  // The reference is counted even when the window already exists. If an earlier creation failed,
  // hwnd is still 0 and the next holder tries again.
  if (TheTip().references++ > 0 && TheTip().hwnd != 0) return;
  window::WNDCLASS existing;
  if (!window::GetClassInfo(kTipClass, existing)) {
    window::WNDCLASS wc;
    wc.lpfnWndProc = &TipWndProc;
    wc.lpszClassName = kTipClass;
    window::RegisterClass(wc);
  }
  TheTip().hwnd = window::CreateWindowEx(window::WS_EX_TOOLWINDOW, kTipClass, "", window::WS_POPUP | window::WS_BORDER,
                                       0, 0, 0, 0, 0, 0);
}

void ReleaseTip(CToolTipHandler* handler) {
  // Cleared before the count is looked at: other handlers may keep the popup alive, and its show
  // timer would write through a pointer to a handler that is gone.
  if (TheTip().current == handler) TheTip().current = nullptr;
  if (TheTip().references == 0 || --TheTip().references > 0) return;
  if (TheTip().hwnd != 0) window::DestroyWindow(TheTip().hwnd);
  TheTip().hwnd = 0;
}

}  // namespace

window::HWND ToolTipWindow() { return TheTip().hwnd; }

// --- subclassing -----------------------------------------------------------------------------

CSubclassWnd::~CSubclassWnd() { HookWindow(0); }

int CSubclassWnd::HookWindow(window::HWND hwnd) {
  auto& map = SubclassMap();
  if (hwnd != 0) {
    // A handler belongs to one chain at a time. Hooking the window it already has moves it to the
    // front of that chain.
    if (window_ != 0) HookWindow(0);
    auto it = map.find(hwnd);
    next_ = it != map.end() ? it->second : nullptr;
    window_ = hwnd;
    if (next_ != nullptr) {
      // Every handler of a chain carries the same original procedure, copied from the one before
      // it, so whichever leaves last can restore it. Reading it from the window here would give
      // SubclassHookProc itself and an endless call.
      previous_ = next_->previous_;
    } else {
      previous_ = reinterpret_cast<window::WNDPROC>(window::GetWindowLong(hwnd, window::GWL_WNDPROC));
      window::SetWindowLong(hwnd, window::GWL_WNDPROC, reinterpret_cast<int64_t>(&SubclassHookProc));
    }
    map[hwnd] = this;
    return 1;
  }
  if (window_ == 0) return 1;
  auto it = map.find(window_);
  if (it != map.end() && it->second == this) {
    if (next_ != nullptr) {
      it->second = next_;
    } else {
      map.erase(it);
      // The original procedure goes back only if the hook is still the window's current one;
      // otherwise someone else has subclassed the window since, and writing here would cut them
      // off.
      if (window::IsWindow(window_) &&
          window::GetWindowLong(window_, window::GWL_WNDPROC) == reinterpret_cast<int64_t>(&SubclassHookProc)) {
        window::SetWindowLong(window_, window::GWL_WNDPROC, reinterpret_cast<int64_t>(previous_));
      }
    }
  } else if (it != map.end()) {
    // Not the first of the chain: find the handler in front and link it past this one. With C, B,
    // A and B leaving, C's next_ becomes A.
    for (CSubclassWnd* h = it->second; h != nullptr; h = h->next_) {
      if (h->next_ == this) {
        h->next_ = next_;
        break;
      }
    }
  }
  window_ = 0;
  next_ = nullptr;
  previous_ = nullptr;
  return 1;
}

window::LRESULT CSubclassWnd::WindowProc(window::UINT message, window::WPARAM wParam, window::LPARAM lParam) {
  if (next_ != nullptr) return next_->WindowProc(message, wParam, lParam);
  if (previous_ == nullptr) return window::DefWindowProc(window_, message, wParam, lParam);
  return window::CallWindowProc(previous_, window_, message, wParam, lParam);
}

window::LRESULT SubclassHookProc(window::HWND hwnd, window::UINT message, window::WPARAM wParam,
                                 window::LPARAM lParam) {
  auto& map = SubclassMap();
  auto it = map.find(hwnd);
  if (it == map.end()) return window::DefWindowProc(hwnd, message, wParam, lParam);
  CSubclassWnd* first = it->second;
  if (message == window::WM_NCDESTROY) {
    // Saved first because HookWindow(0) clears previous_. Each round takes off the first handler
    // until the map has no entry for the window, so a later window with the same handle starts
    // without old handlers. The handlers themselves don't see this message.
    window::WNDPROC own = first->previous_;
    while (map.count(hwnd) != 0) map[hwnd]->HookWindow(0);
    return own != nullptr ? window::CallWindowProc(own, hwnd, message, wParam, lParam)
                          : window::DefWindowProc(hwnd, message, wParam, lParam);
  }
  return first->WindowProc(message, wParam, lParam);
}

// --- tooltips --------------------------------------------------------------------------------

CToolTipHandler::~CToolTipHandler() {
  if (enabled) ReleaseTip(this);
  HookWindow(0);
}

void CToolTipHandler::Enable(window::HWND control) {
  HookWindow(control);
  HoldTip();
}

void CToolTipHandler::Disable() {
  ReleaseTip(this);
  HookWindow(0);
}

void CToolTipHandler::InitToolTip(window::HWND control, const std::string& tipText, bool enable,
                                  const std::vector<std::string>& texts, const std::vector<int32_t>& flags) {
  text = tipText;
  buttonTexts = texts;
  buttonFlags = flags;
  // Takes the hook and a reference without looking at the earlier state, unlike SetToolTip, so it
  // is for a handler not yet enabled.
  enabled = enable ? 1 : 0;
  if (enable) Enable(control);
}

void CToolTipHandler::SetToolTip(window::HWND control, const std::string& tipText, bool enable) {
  text = tipText;
  // Compares the old state with the new one, hence enabled is stored last. If it stays on, only
  // the text changes: no second reference is taken and the hook stays on its window.
  if (enabled && !enable) Disable();
  if (!enabled && enable) Enable(control);
  enabled = enable ? 1 : 0;
}

void CToolTipHandler::SetButtonTips(const std::vector<std::string>& texts, const std::vector<int32_t>& flags) {
  buttonTexts = texts;
  buttonFlags = flags;
}

void CToolTipHandler::ReleaseCapture() {
  // Asks who holds the capture first, so that a capture another window has taken meanwhile is left
  // alone.
  if (capturing && window::GetCapture() == hookedWindow()) window::ReleaseCapture();
  capturing = 0;
}

window::LRESULT CToolTipHandler::WindowProc(window::UINT message, window::WPARAM wParam, window::LPARAM lParam) {
  window::HWND control = hookedWindow();
  window::HWND active = window::GetActiveWindow();
  // Both windows must lie under the same top form; a control of a form in the background shows no
  // tip. The message is passed on in either case.
  bool formActive = active != 0 && CKazRuntimeApp::GetTopFormWindow(active) != 0 &&
                    CKazRuntimeApp::GetTopFormWindow(active) == CKazRuntimeApp::GetTopFormWindow(control);
  if (formActive) {
    switch (message) {
      case window::WM_MOUSEMOVE:
        OnMouseMove(window::GET_X_LPARAM(lParam), window::GET_Y_LPARAM(lParam));
        break;
      case window::WM_LBUTTONDOWN:
      case window::WM_LBUTTONUP:
      case window::WM_RBUTTONDOWN:
      case window::WM_RBUTTONUP:
      case window::WM_MBUTTONDOWN:
      case window::WM_MBUTTONUP: HideTip(); break;
      case window::WM_CAPTURECHANGED:
        // Another window took the capture: the handler no longer holds it (and does not
        // release the new holder's).
        if (capturing && static_cast<window::HWND>(lParam) != control) {
          HideTip();
          capturing = 0;
        }
        break;
      default: break;
    }
  }
  return CSubclassWnd::WindowProc(message, wParam, lParam);
}

int CToolTipHandler::HitTest(int32_t x, int32_t y) {
  window::HWND control = hookedWindow();
  window::RECT r;
  window::GetClientRect(control, r);
  if (x < r.left || y < r.top || x >= r.right || y >= r.bottom) return 0;
  if (ClassIs(control, "ToolbarWindow32")) {
    window::POINT p{x, y};
    // The toolbar answers with a button index, negative when the point is on no button. Index 0
    // becomes 2 and index 3 becomes 5, which keeps 0 and 1 free for "outside" and "the control".
    auto index = static_cast<int32_t>(window::SendMessage(control, window::TB_HITTEST, 0, reinterpret_cast<window::LPARAM>(&p)));
    if (index >= 0) return index + 2;
  }
  return 1;
}

void CToolTipHandler::OnMouseMove(int32_t x, int32_t y) {
  if (!enabled) {
    HideTip();
    shown = 0;
    ReleaseCapture();
    return;
  }
  int hit = HitTest(x, y);
  if (hit == 0) {
    HideTip();
    // Forgetting the position lets a return to the very same point count as a move.
    lastX = lastY = -1;
    shown = 0;
    ReleaseCapture();
    return;
  }
  // The capture keeps moves coming after the pointer has left the control, which is how the hit of
  // 0 above is noticed and the tip hidden.
  if (!capturing && (x != lastX || y != lastY)) {
    window::SetCapture(hookedWindow());
    capturing = 1;
  }
  // Windows also sends WM_MOUSEMOVE when the pointer has not moved, for instance after a window
  // appears under it; without this test the tip could hide itself by being shown.
  if (x == lastX && y == lastY) return;
  HideTip();
  lastX = x;
  lastY = y;
  std::string tip = text;
  if (hit >= 2) {
    // The two lists may differ in length, so both are checked. A button without a set flag or with
    // an empty text falls back to the control's own text.
    auto button = static_cast<size_t>(hit - 2);
    if (button < buttonTexts.size() && button < buttonFlags.size() && buttonFlags[button] != 0 &&
        !buttonTexts[button].empty()) {
      tip = buttonTexts[button];
    }
  }
  if (tip.empty() || TheTip().hwnd == 0) return;
  window::SetWindowText(TheTip().hwnd, tip);
  TheTip().current = this;
  // HideTip above has killed the earlier timer, so the half second counts from the last move.
  window::SetTimer(TheTip().hwnd, kShowTimer, 500, nullptr);
}

}  // namespace zep::kaz
