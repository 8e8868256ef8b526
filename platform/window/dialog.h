#pragma once
// Dialog helpers without dialog resources: a dialog is any window whose children carry ids.
#include <string>
#include <vector>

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
// The dialog keys for a window that holds controls, as the platform's dialogs have them:
// Tab and Shift+Tab move the focus through the WS_TABSTOP controls (a control that answers
// DLGC_HASSETSEL gets its text selected), the arrows through the focused control's group (an
// automatic radio button reached is clicked), Enter clicks the focused push button or the
// default one (WM_COMMAND IDOK without one), Escape sends WM_COMMAND IDCANCEL; a control
// that asks for the key (WM_GETDLGCODE) gets it instead. Every other message of the dialog
// and its controls is translated and dispatched. False for a message outside the dialog.
bool IsDialogMessage(HWND dialog, MSG& msg);

// What DlgDirList and LB_DIR list for a path pattern: the matching files, then the
// directories as "[name]" (with DDL_DIRECTORY), each sorted; folder is the absolute folder
// read and pattern the part after it. False when the folder cannot be read.
bool ListDirectory(const std::string& pathSpec, UINT types, std::vector<std::string>& names, std::string& folder,
                   std::string& pattern);

}  // namespace zep::window
