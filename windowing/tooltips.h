#pragma once
// Window subclassing by a chain of handlers per window, and the tooltips of the runtime's
// controls: each control record carries a handler that watches the control's mouse and shows
// its text, or a toolbar button's text, in one shared tip window.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/window/types.h"

namespace zep::kaz {

class CSubclassWnd {
 public:
  CSubclassWnd() = default;
  virtual ~CSubclassWnd();
  CSubclassWnd(const CSubclassWnd&) = delete;
  CSubclassWnd& operator=(const CSubclassWnd&) = delete;

  // With a window: this handler becomes the first of the window's chain. With 0: it leaves
  // its window's chain (the last to leave puts the window's own procedure back). 1.
  int HookWindow(window::HWND hwnd);
  window::HWND hookedWindow() const { return window_; }
  // Passes the message down the chain, at its end to the window's own procedure.
  virtual window::LRESULT WindowProc(window::UINT message, window::WPARAM wParam, window::LPARAM lParam);

 private:
  friend window::LRESULT SubclassHookProc(window::HWND, window::UINT, window::WPARAM, window::LPARAM);
  window::HWND window_ = 0;
  window::WNDPROC previous_ = nullptr;
  CSubclassWnd* next_ = nullptr;
};

window::LRESULT SubclassHookProc(window::HWND hwnd, window::UINT message, window::WPARAM wParam, window::LPARAM lParam);

class CToolTipHandler : public CSubclassWnd {
 public:
  ~CToolTipHandler() override;
  // The control builders' set-up: when enabled, hooks the control and holds the tip window.
  void InitToolTip(window::HWND control, const std::string& text, bool enabled,
                   const std::vector<std::string>& buttonTexts = {}, const std::vector<int32_t>& buttonFlags = {});
  // The "ToolTipText" and "ToolTipEnabled" properties.
  void SetToolTip(window::HWND control, const std::string& text, bool enabled);
  void SetButtonTips(const std::vector<std::string>& buttonTexts, const std::vector<int32_t>& buttonFlags);

  window::LRESULT WindowProc(window::UINT message, window::WPARAM wParam, window::LPARAM lParam) override;
  virtual void OnMouseMove(int32_t x, int32_t y);
  // 0 outside the control, 1 the control, 2 + n toolbar button n.
  virtual int HitTest(int32_t x, int32_t y);

  int32_t lastX = -1, lastY = -1;
  int32_t capturing = 0;
  std::string text;
  std::vector<std::string> buttonTexts;
  int32_t enabled = 0;
  std::vector<int32_t> buttonFlags;
  int32_t shown = 0;

 private:
  void Enable(window::HWND control);
  void Disable();
  void ReleaseCapture();
};

// The shared tip window: 0 while no enabled handler holds it.
window::HWND ToolTipWindow();

}  // namespace zep::kaz
