#pragma once
// Dialog helpers without dialog resources: a dialog is any window whose children carry ids.
#include <string>

#include "platform/window/types.h"

namespace zep::window {

bool SetDlgItemText(HWND dialog, int id, const std::string& text);
std::string GetDlgItemText(HWND dialog, int id);
// The item's text as a number: leading blanks, an optional sign when isSigned, decimal digits
// and nothing after them; translated is false (and the answer 0) for anything else or for a
// value outside 32 bits.
int64_t GetDlgItemInt(HWND dialog, int id, bool* translated, bool isSigned);
bool SetDlgItemInt(HWND dialog, int id, int64_t value, bool isSigned);
bool CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
// Checks the button `check` and clears the others of first..last.
bool CheckRadioButton(HWND dialog, int first, int last, int check);
// The next (or previous) visible, enabled child with WS_TABSTOP after control, round the
// dialog; control 0 starts from the first (last).
HWND GetNextDlgTabItem(HWND dialog, HWND control, bool previous);
// The same within control's group: from a child with WS_GROUP up to the next one.
HWND GetNextDlgGroupItem(HWND dialog, HWND control, bool previous);
// Fills the list box listId with the names that match the pattern of pathSpec ("dir/*.txt";
// a directory alone matches everything in it), directories as "[name]" with DDL_DIRECTORY,
// sorted; the static staticId gets the directory. pathSpec is updated to the pattern alone.
// False when the directory cannot be read.
bool DlgDirList(HWND dialog, std::string& pathSpec, int listId, int staticId, UINT types);

}  // namespace zep::window
