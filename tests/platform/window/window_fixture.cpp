/*
 * Surrounds each test with a manual clock, a registered window class and a message spy, and undoes
 * these in TearDown. The spy reaches the running test's list through a file-level pointer, and a
 * mutex guards its writes because messages may be seen on several threads. Only reads that list
 * under the same lock, and Numbers builds on it.
 */
#include "tests/platform/window/window_fixture.h"

#include <algorithm>
#include <mutex>

namespace zep::window::testing {

namespace {
std::mutex seenMutex;
std::vector<Seen>* seenSink = nullptr;
}  // namespace

void WindowTest::SetUp() {
  SetClock(&clock_);
  WNDCLASS wc;
  wc.lpszClassName = kClass;
  wc.lpfnWndProc = DefWindowProc;
  wc.style = CS_DBLCLKS;
  wc.hbrBackground = static_cast<HBRUSH>(COLOR_WINDOW + 1);
  RegisterClass(wc);
  {
    std::lock_guard lock(seenMutex);
    seenSink = &seen_;
  }
  SetMessageSpy([](const SpyRecord& r) {
    std::lock_guard lock(seenMutex);
    if (seenSink) seenSink->push_back(Seen{r.hwnd, r.message, r.wParam, r.lParam});
  });
}

void WindowTest::TearDown() {
  // Focus is dropped before windows go, newest first, so children made after their parents precede
  // them; IsWindow skips those already destroyed.
  SetFocus(0);
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
    if (IsWindow(*it)) DestroyWindow(*it);
  }
  MSG msg;
  while (PeekMessage(msg, 0, 0, 0, PM_REMOVE)) {
  }
  SetMessageSpy(nullptr);
  {
    std::lock_guard lock(seenMutex);
    seenSink = nullptr;
  }
  SetClock(nullptr);
}

HWND WindowTest::Make(const std::string& text, uint32_t style, HWND parent, int id, RECT r) {
  HWND h = CreateWindowEx(0, kClass, text, style, r.left, r.top, r.Width(), r.Height(), parent, static_cast<HMENU>(id));
  if (h) made_.push_back(h);
  return h;
}

std::vector<Seen> WindowTest::Only(std::initializer_list<UINT> messages) const {
  std::lock_guard lock(seenMutex);
  std::vector<Seen> out;
  for (const Seen& s : seen_) {
    if (std::find(messages.begin(), messages.end(), s.message) != messages.end()) out.push_back(s);
  }
  return out;
}

// Takes no lock itself: Only already locks the mutex, which is not recursive.
std::vector<UINT> WindowTest::Numbers(std::initializer_list<UINT> messages) const {
  std::vector<UINT> out;
  for (const Seen& s : Only(messages)) out.push_back(s.message);
  return out;
}

void WindowTest::Pump() {
  MSG msg;
  while (PeekMessage(msg, 0, 0, 0, PM_REMOVE)) {
    TranslateMessage(msg);
    DispatchMessage(msg);
  }
}

}  // namespace zep::window::testing
