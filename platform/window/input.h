#pragma once
// The input driver: keys, typed text and the mouse as a person would give them, turned into
// the input messages of the window that receives them (the focus for keys; the capture, or the
// window under the point, for the mouse). Times come from the layer's clock.
#include <string_view>

#include "platform/window/types.h"

namespace zep::window {

class InputDriver {
 public:
  void KeyDown(int vk);
  void KeyUp(int vk);
  void Press(int vk);              // down and up
  void Type(std::string_view text);  // each character by its key, with Shift where it needs it
  void MoveTo(POINT screen);
  void ButtonDown(POINT screen, int button = 0);  // 0 left, 1 right, 2 middle
  void ButtonUp(POINT screen, int button = 0);
  void Click(POINT screen, int button = 0);
  void DoubleClick(POINT screen);
  void Click(HWND hwnd, POINT client);  // at a point of a window's client area
  // The application loses the activation to another one (its windows are deactivated) or
  // gets it back.
  void SwitchAway();
  void SwitchBack(HWND hwnd);
};

// The key and Shift state that types a character on the layer's keyboard layout; false for a
// character it has no key for.
bool KeyForCharacter(char c, int& vk, bool& shift);

}  // namespace zep::window
