#pragma once
// A small fixture for the window layer's tests: a registered class whose procedure passes
// everything to DefWindowProc, a spy that keeps the messages it sees, and a manual clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/window/clock.h"
#include "platform/window/gdi.h"
#include "platform/window/metrics.h"
#include "platform/window/snapshot.h"
#include "platform/window/spy.h"
#include "platform/window/window.h"

namespace zep::window::testing {

struct Seen {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Creates a window of the fixture's class.
  HWND Make(const std::string& text, uint32_t style, HWND parent = 0, int id = 0, RECT r = {20, 20, 220, 170});
  // Messages the spy saw since the last Clear, those of the given numbers only.
  std::vector<Seen> Only(std::initializer_list<UINT> messages) const;
  std::vector<UINT> Numbers(std::initializer_list<UINT> messages) const;
  void Clear() { seen_.clear(); }
  void Pump();  // dispatches everything waiting (posted, input, paints, due timers)

  ManualClock clock_;
  std::vector<Seen> seen_;
  std::vector<HWND> made_;
  static constexpr const char* kClass = "ZepTestWindow";
};

}  // namespace zep::window::testing
