#pragma once
// Between the list box and the combo box that uses one as its list ("ComboLBox").
#include "platform/window/types.h"

namespace zep::window::detail {

// Makes a list box tell the combo box (not its parent) what happens to it, as a combo box's
// list; popup: the list is the drop-down one (a press outside it or a release in it ends the
// drop-down through the combo box).
void AttachListToCombo(HWND list, HWND combo, bool popup);

// An edit that is a combo box's hands it the keys that move the combo box's selection or
// drop its list; true when the combo box took the key.
bool ForwardComboEditKey(HWND edit, UINT message, WPARAM key);

// Sent by a drop-down list to its combo box: wParam 1 when the person chose, 0 when not.
inline constexpr UINT kComboCloseUp = 0x0400 + 0x3F0;

}  // namespace zep::window::detail
