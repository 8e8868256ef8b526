/*
 * Gives the control tests a parent form that records what its controls send it. The form's window
 * procedure is a plain function, so it finds the running test through one file-level pointer,
 * which SetUp sets before creating the form. Messages then go from FormProc to Hear, which appends
 * to told_ and answers; Heard and Codes read that record in arrival order. The input helpers run
 * the queue before returning, so a test can check the record straight afterwards.
 */
#include "tests/platform/window/control_fixture.h"

#include <algorithm>

namespace zep::window::testing {

namespace {
ControlTest* current = nullptr;

LRESULT FormProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  ControlTest* t = current;
  if (!t) return DefWindowProc(hwnd, message, wParam, lParam);
  return t->Hear(hwnd, message, wParam, lParam);
}
}  // namespace

LRESULT ControlTest::Hear(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      // The signed cast keeps negative codes: a high word of 0xFFFE is recorded as -2, not 65534.
      told_.push_back(Told{message, static_cast<HWND>(lParam), LOWORD(wParam), static_cast<int16_t>(HIWORD(wParam)), 0});
      return 0;
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<NMHDR*>(lParam);
      told_.push_back(Told{message, hdr->hwndFrom, static_cast<int>(hdr->idFrom), static_cast<int>(hdr->code), 0});
      // Recorded before the callback runs, so a refused notification is still heard.
      return onNotify_ ? onNotify_(hdr) : 0;
    }
    case WM_HSCROLL:
    case WM_VSCROLL:
      told_.push_back(Told{message, static_cast<HWND>(lParam), GetDlgCtrlID(static_cast<HWND>(lParam)), LOWORD(wParam),
                           static_cast<int16_t>(HIWORD(wParam))});
      return 0;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORDLG: {
      told_.push_back(Told{message, static_cast<HWND>(lParam), GetDlgCtrlID(static_cast<HWND>(lParam)), 0, 0});
      LRESULT brush = onColour_ ? onColour_(message, static_cast<HDC>(wParam), static_cast<HWND>(lParam)) : 0;
      // A zero brush means no answer, and the default colours apply.
      return brush ? brush : DefWindowProc(hwnd, message, wParam, lParam);
    }
    case WM_DRAWITEM:
      told_.push_back(Told{message, reinterpret_cast<DRAWITEMSTRUCT*>(lParam)->hwndItem, static_cast<int>(wParam), 0, 0});
      return 1;
    default: return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

void ControlTest::SetUp() {
  WindowTest::SetUp();
  current = this;
  WNDCLASS wc;
  wc.lpszClassName = "ZepTestForm";
  wc.lpfnWndProc = FormProc;
  wc.style = CS_DBLCLKS;
  wc.hbrBackground = static_cast<HBRUSH>(COLOR_BTNFACE + 1);
  RegisterClass(wc);
  form_ = CreateWindowEx(0, "ZepTestForm", "Form", WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN, 40, 40, 640, 480, 0, 0);
  made_.push_back(form_);
  SetActiveWindow(form_);
  Pump();
  // Drops whatever creating and showing the form recorded, so each test starts empty.
  Forget();
}

void ControlTest::TearDown() {
  WindowTest::TearDown();
  // Cleared last, so messages arriving during the base teardown still reach Hear.
  current = nullptr;
}

HWND ControlTest::Control(const char* cls, const std::string& text, uint32_t style, int id, RECT r, uint32_t exStyle) {
  HWND h = CreateWindowEx(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.Width(), r.Height(), form_,
                          static_cast<HMENU>(id));
  EXPECT_NE(h, 0u) << cls;
  return h;
}

std::vector<Told> ControlTest::Heard(std::initializer_list<UINT> messages) const {
  std::vector<Told> out;
  for (const Told& t : told_) {
    if (messages.size() == 0 || std::find(messages.begin(), messages.end(), t.message) != messages.end()) out.push_back(t);
  }
  return out;
}

std::vector<int> ControlTest::Codes(UINT message) const {
  std::vector<int> out;
  for (const Told& t : told_) {
    if (t.message == message) out.push_back(t.code);
  }
  return out;
}

POINT ControlTest::CentreOf(HWND h) {
  RECT r;
  GetWindowRect(h, r);
  return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

void ControlTest::ClickAt(HWND h, POINT client) {
  input_.Click(h, client);
  Pump();
}

void ControlTest::Type(const std::string& text) {
  input_.Type(text);
  Pump();
}

void ControlTest::Press(int vk) {
  input_.Press(vk);
  Pump();
}

void ControlTest::PressWith(int modifier, int vk) {
  // The modifier must surround the key; the queue runs only after its release.
  input_.KeyDown(modifier);
  input_.Press(vk);
  input_.KeyUp(modifier);
  Pump();
}

}  // namespace zep::window::testing
