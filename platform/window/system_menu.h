#pragma once
// The window menu of a top-level window with WS_SYSMENU: opened by the right button on the
// caption or by Alt+Space; its choice reaches the window as WM_SYSCOMMAND.
#include "platform/window/types.h"

namespace zep::window::detail {

// Opens the window's menu at a screen point and sends the chosen command.
void TrackSystemMenu(HWND hwnd, POINT screen);
// False when the window's menu has its Close item greyed or disabled: then neither the close
// box nor Alt+F4 closes the window.
bool SystemCloseEnabled(HWND hwnd);

}  // namespace zep::window::detail
