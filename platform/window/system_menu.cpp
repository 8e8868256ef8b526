// Each top-level window's own copy of the window menu, made on first use: Restore, Minimize,
// Maximize and Close. A program may add its own items (commands below 0xF000) and grey the
// standard ones.
#include "platform/window/system_menu.h"

#include <map>
#include <mutex>

#include "platform/window/menu.h"
#include "platform/window/state.h"

namespace zep::window {

using namespace detail;

namespace {

std::mutex menusMutex;
std::map<HWND, HMENU>& Menus() {
  static std::map<HWND, HMENU> menus;
  return menus;
}

HMENU MakeStandardMenu() {
  HMENU menu = CreatePopupMenu();
  AppendMenu(menu, MF_STRING, SC_RESTORE, "&Restore");
  AppendMenu(menu, MF_STRING, SC_MINIMIZE, "Mi&nimize");
  AppendMenu(menu, MF_STRING, SC_MAXIMIZE, "Ma&ximize");
  AppendMenu(menu, MF_SEPARATOR, 0, "");
  AppendMenu(menu, MF_STRING, SC_CLOSE, "&Close\tAlt+F4");
  return menu;
}

HMENU Existing(HWND hwnd) {
  std::lock_guard lock(menusMutex);
  auto it = Menus().find(hwnd);
  if (it == Menus().end()) return 0;
  if (IsMenu(it->second) && IsWindow(hwnd)) return it->second;
  Menus().erase(it);
  return 0;
}

}  // namespace

HMENU GetSystemMenu(HWND hwnd, bool revert) {
  if (!IsWindow(hwnd) || (GetWindowLong(hwnd, GWL_STYLE) & WS_CHILD)) return 0;
  HMENU menu = Existing(hwnd);
  if (revert) {
    // Back to the standard menu: the window's own copy is dropped.
    if (menu) {
      std::lock_guard lock(menusMutex);
      Menus().erase(hwnd);
      DestroyMenu(menu);
    }
    return 0;
  }
  if (menu) return menu;
  menu = MakeStandardMenu();
  std::lock_guard lock(menusMutex);
  Menus()[hwnd] = menu;
  return menu;
}

namespace detail {

void TrackSystemMenu(HWND hwnd, POINT screen) {
  if (!(GetWindowLong(hwnd, GWL_STYLE) & WS_SYSMENU)) return;
  HMENU menu = GetSystemMenu(hwnd, false);
  if (!menu) return;
  const int chosen = TrackPopupMenu(menu, TPM_RETURNCMD, screen.x, screen.y, hwnd);
  if (chosen != 0 && IsWindow(hwnd)) SendMessage(hwnd, WM_SYSCOMMAND, static_cast<WPARAM>(chosen), MAKELPARAM(screen.x, screen.y));
}

bool SystemCloseEnabled(HWND hwnd) {
  HMENU menu = Existing(hwnd);
  if (!menu) return true;
  const UINT state = GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND);
  return state == 0xFFFFFFFF || (state & (MF_GRAYED | MF_DISABLED)) == 0;
}

}  // namespace detail

}  // namespace zep::window
