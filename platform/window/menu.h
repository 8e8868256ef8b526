#pragma once
// Menus: bars and pop-ups made of items (strings with '&' mnemonics, separators, pop-up
// items), drawn in the frame or in pop-up windows, tracked by the mouse and the keyboard (Alt
// or F10 and the arrows, Enter, Escape, the mnemonics). A chosen command reaches the window as
// WM_COMMAND; the loop tells it WM_ENTERMENULOOP, WM_INITMENU, WM_INITMENUPOPUP,
// WM_MENUSELECT and WM_EXITMENULOOP.
#include <string>

#include "platform/window/menu_flags.h"
#include "platform/window/types.h"

namespace zep::window {

HMENU CreateMenu();
HMENU CreatePopupMenu();
bool DestroyMenu(HMENU menu);  // with its pop-ups
bool IsMenu(HMENU menu);
bool AppendMenu(HMENU menu, UINT flags, uint64_t idOrPopup, const std::string& text);
bool InsertMenu(HMENU menu, UINT position, UINT flags, uint64_t idOrPopup, const std::string& text);
bool DeleteMenu(HMENU menu, UINT item, UINT flags);  // destroys a pop-up it held
bool RemoveMenu(HMENU menu, UINT item, UINT flags);  // keeps it
int GetMenuItemCount(HMENU menu);
UINT GetMenuItemID(HMENU menu, int position);  // 0xFFFFFFFF for a pop-up item
HMENU GetSubMenu(HMENU menu, int position);
UINT GetMenuState(HMENU menu, UINT item, UINT flags);  // 0xFFFFFFFF when there is no such item
int GetMenuString(HMENU menu, UINT item, std::string& out, UINT flags);
UINT EnableMenuItem(HMENU menu, UINT item, UINT enable);  // the previous state, or 0xFFFFFFFF
UINT CheckMenuItem(HMENU menu, UINT item, UINT check);
bool DrawMenuBar(HWND hwnd);
// Shows a pop-up at a screen point and tracks it; with TPM_RETURNCMD the chosen id (0 for
// none), otherwise true and the command goes to owner as WM_COMMAND.
int TrackPopupMenu(HMENU menu, UINT flags, int x, int y, HWND owner);
// A top-level window's own copy of its window menu (WS_SYSMENU: opened by the right button on
// the caption or Alt+Space; its commands come as WM_SYSCOMMAND); revert drops the copy and
// answers 0.
HMENU GetSystemMenu(HWND hwnd, bool revert);

}  // namespace zep::window
