#pragma once
// The standard controls ("Button", "Edit", "Static", "ListBox", "ComboBox", "ComboLBox",
// "ScrollBar") and the common controls ("msctls_progress32", "msctls_trackbar32",
// "msctls_updown32", "msctls_statusbar32", "SysTabControl32", "ToolbarWindow32",
// "SysHeader32", "SysAnimate32", "SysDateTimePick32", "SysMonthCal32", "tooltips_class32"):
// window classes of the layer, registered by those names when the library loads, driven by
// their messages and telling their parent through WM_COMMAND, WM_NOTIFY, WM_HSCROLL,
// WM_VSCROLL, WM_CTLCOLOR* and WM_DRAWITEM. The records below are the ones their messages
// point to; text is narrow.
#include <string>

#include "platform/window/common_control_codes.h"
#include "platform/window/control_codes.h"
#include "platform/window/menu_flags.h"  // the dialog codes controls answer
#include "platform/window/types.h"

namespace zep::window {

// Registers every control class (done when the library loads; calling again does nothing).
void InitCommonControls();
bool InitCommonControlsEx(uint32_t classes);

struct NMHDR {
  HWND hwndFrom = 0;
  uint64_t idFrom = 0;
  UINT code = 0;
};

struct DRAWITEMSTRUCT {
  UINT CtlType = 0;
  UINT CtlID = 0;
  UINT itemID = 0;
  UINT itemAction = 0;
  UINT itemState = 0;
  HWND hwndItem = 0;
  HDC hDC = 0;
  RECT rcItem;
  uint64_t itemData = 0;
};

struct SCROLLINFO {
  UINT cbSize = sizeof(SCROLLINFO);
  UINT fMask = 0;
  int32_t nMin = 0;
  int32_t nMax = 0;
  UINT nPage = 0;
  int32_t nPos = 0;
  int32_t nTrackPos = 0;
};

// The scroll bar of a "ScrollBar" control (SB_CTL) or a window's own bars (SB_HORZ, SB_VERT:
// kept as state; the layer does not draw them).
int SetScrollPos(HWND hwnd, int bar, int pos, bool redraw);  // the previous position
int GetScrollPos(HWND hwnd, int bar);
bool SetScrollRange(HWND hwnd, int bar, int minPos, int maxPos, bool redraw);
bool GetScrollRange(HWND hwnd, int bar, int* minPos, int* maxPos);
int SetScrollInfo(HWND hwnd, int bar, const SCROLLINFO& info, bool redraw);  // the position
bool GetScrollInfo(HWND hwnd, int bar, SCROLLINFO& info);
// SB_CTL shows or hides the control; SB_HORZ, SB_VERT and SB_BOTH set or clear the window's
// WS_HSCROLL and WS_VSCROLL styles.
bool ShowScrollBar(HWND hwnd, int bar, bool show);

struct UDACCEL {
  UINT nSec = 0;
  UINT nInc = 0;
};

struct NMUPDOWN {
  NMHDR hdr;
  int32_t iPos = 0;
  int32_t iDelta = 0;
};

// A status bar at the bottom (CCS_BOTTOM, the default) or top of its parent.
HWND CreateStatusWindow(uint32_t style, const std::string& text, HWND parent, UINT id);

struct TCITEM {
  UINT mask = 0;
  uint32_t dwState = 0;
  uint32_t dwStateMask = 0;
  char* pszText = nullptr;
  int32_t cchTextMax = 0;
  int32_t iImage = -1;
  LPARAM lParam = 0;
};

struct TCHITTESTINFO {
  POINT pt;
  UINT flags = 0;
};

// The toolbar's button record as programs lay it out: 20 bytes.
struct TBBUTTON {
  int32_t iBitmap = 0;
  int32_t idCommand = 0;
  uint8_t fsState = 0;
  uint8_t fsStyle = 0;
  uint8_t bReserved[2] = {0, 0};
  uint32_t dwData = 0;
  int32_t iString = 0;
};
static_assert(sizeof(TBBUTTON) == 20, "the button record is 20 bytes");

struct TBADDBITMAP {
  uint32_t hInst = 0;  // 0: nID is a bitmap handle
  uint64_t nID = 0;
};

struct TBBUTTONINFO {
  UINT cbSize = sizeof(TBBUTTONINFO);
  uint32_t dwMask = 0;
  int32_t idCommand = 0;
  int32_t iImage = 0;
  uint8_t fsState = 0;
  uint8_t fsStyle = 0;
  uint16_t cx = 0;
  uint64_t lParam = 0;
  char* pszText = nullptr;
  int32_t cchText = 0;
};

struct HDITEM {
  UINT mask = 0;
  int32_t cxy = 0;
  char* pszText = nullptr;
  HBITMAP hbm = 0;
  int32_t cchTextMax = 0;
  int32_t fmt = 0;
  LPARAM lParam = 0;
};

struct HDLAYOUT {
  RECT* prc = nullptr;
  WINDOWPOS* pwpos = nullptr;
};

struct HDHITTESTINFO {
  POINT pt;
  UINT flags = 0;
  int32_t iItem = -1;
};

struct NMHEADER {
  NMHDR hdr;
  int32_t iItem = 0;
  int32_t iButton = 0;
  HDITEM* pitem = nullptr;
};

struct SYSTEMTIME {
  uint16_t wYear = 0;
  uint16_t wMonth = 0;
  uint16_t wDayOfWeek = 0;
  uint16_t wDay = 0;
  uint16_t wHour = 0;
  uint16_t wMinute = 0;
  uint16_t wSecond = 0;
  uint16_t wMilliseconds = 0;
};

struct NMDATETIMECHANGE {
  NMHDR nmhdr;
  uint32_t dwFlags = 0;  // GDT_VALID or GDT_NONE
  SYSTEMTIME st;
};

struct NMSELCHANGE {
  NMHDR nmhdr;
  SYSTEMTIME stSelStart;
  SYSTEMTIME stSelEnd;
};

using MONTHDAYSTATE = uint32_t;  // bit n: day n + 1 is shown bold

struct NMDAYSTATE {
  NMHDR nmhdr;
  SYSTEMTIME stStart;
  int32_t cDayState = 0;
  MONTHDAYSTATE* prgDayState = nullptr;  // filled by the parent, cDayState entries
};

struct TOOLINFO {
  UINT cbSize = sizeof(TOOLINFO);
  UINT uFlags = 0;
  HWND hwnd = 0;
  uint64_t uId = 0;
  RECT rect;
  uint32_t hinst = 0;
  char* lpszText = nullptr;
  LPARAM lParam = 0;
};

// The layer's clock as a calendar date, for the controls that start at today.
SYSTEMTIME LocalToday();

}  // namespace zep::window
