#pragma once
// A form for the controls' tests: a top-level window whose procedure records what its
// controls tell it (WM_COMMAND codes, WM_NOTIFY codes read while the record is alive, scroll
// requests, colour requests) and can answer: refuse a notification, or give a brush.
#include <functional>
#include <string>
#include <vector>

#include "platform/window/controls.h"
#include "platform/window/dialog.h"
#include "platform/window/input.h"
#include "tests/platform/window/window_fixture.h"

namespace zep::window::testing {

struct Told {
  UINT message = 0;  // WM_COMMAND, WM_NOTIFY, WM_HSCROLL, WM_VSCROLL, WM_CTLCOLOR*, WM_DRAWITEM
  HWND from = 0;
  int id = 0;
  int code = 0;  // the notification code, the scroll request, or 0
  int pos = 0;   // the scroll position in the high word
  bool operator==(const Told&) const = default;
};

class ControlTest : public WindowTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  HWND Control(const char* cls, const std::string& text, uint32_t style, int id, RECT r, uint32_t exStyle = 0);
  // What the form was told, of the given messages only (all when empty), since the last Forget.
  std::vector<Told> Heard(std::initializer_list<UINT> messages = {}) const;
  std::vector<int> Codes(UINT message) const;  // the codes of one message, in order
  void Forget() { told_.clear(); }
  std::string Text(HWND h) { return GetWindowText(h); }
  POINT CentreOf(HWND h);  // a control's centre on the screen
  void ClickAt(HWND h, POINT client);  // clicked as a person would, then the queue run
  void Type(const std::string& text);
  void Press(int vk);
  void PressWith(int modifier, int vk);

 public:
  LRESULT Hear(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

 protected:
  HWND form_ = 0;
  InputDriver input_;
  std::vector<Told> told_;
  // Answers the form gives: to a WM_NOTIFY code (its result), to a colour message (a brush).
  std::function<LRESULT(NMHDR*)> onNotify_;
  std::function<LRESULT(UINT, HDC, HWND)> onColour_;
};

}  // namespace zep::window::testing
