#pragma once
// For tests and for a person: a spy on every message a window procedure receives, and a dump of
// the window tree.
#include <functional>
#include <string>
#include <vector>

#include "platform/window/types.h"

namespace zep::window {

struct SpyRecord {
  HWND hwnd = 0;
  std::string className;
  int64_t id = 0;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  bool sent = false;  // sent (true) or retrieved and dispatched (false)
};

// Installs the spy (an empty function removes it); it is called on the thread that delivers.
void SetMessageSpy(std::function<void(const SpyRecord&)> spy);

// The message's name ("WM_SETFOCUS"), or its number in hex for one without a name.
std::string MessageName(UINT message);

// One line per window, children indented under their parent in z-order: handle, class, id,
// text, window rectangle on the screen, and the flags visible, disabled, focus and active.
std::string DumpWindowTree(HWND root = 0);

}  // namespace zep::window
