/*
 * Fills a parent window with child controls at fixed pixel positions, then gives them their
 * contents and starting state by sending messages. It keeps and returns no handles, so later code
 * finds a control by its id, as with GetDlgItem. Creation order matters: it sets the tab order
 * and, with WS_GROUP, where each group of controls begins. Several controls also need their
 * messages in sequence, such as range before position and button size before buttons.
 */
#include "tests/platform/window/demo/controls_form.h"

#include "platform/window/controls.h"
#include "platform/window/gdi.h"
#include "platform/window/window.h"

namespace zep::window::demo {

namespace {
// Adds the two styles that all these children share. A child window has no menu, so the menu
// argument carries its control id instead.
HWND Make(HWND parent, const char* cls, const char* text, uint32_t style, int id, int x, int y, int w, int h, uint32_t ex = 0) {
  return CreateWindowEx(ex, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent, static_cast<HMENU>(id));
}
}  // namespace

void BuildControlsForm(HWND parent) {
  Make(parent, "Static", "Name:", SS_LEFT, kLabel, 12, 52, 60, 18);
  Make(parent, "Edit", "", WS_TABSTOP | WS_GROUP | ES_AUTOHSCROLL, kName, 80, 48, 180, 24, WS_EX_CLIENTEDGE);
  Make(parent, "Edit", "First line\r\nSecond line", WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN, kNotes, 80, 78, 180, 60,
       WS_EX_CLIENTEDGE);
  Make(parent, "Edit", "secret", WS_TABSTOP | ES_PASSWORD | ES_AUTOHSCROLL, kPassword, 80, 144, 180, 24, WS_EX_CLIENTEDGE);
  Make(parent, "Button", "Options", BS_GROUPBOX, kGroup, 12, 174, 248, 100);
  Make(parent, "Button", "&Remember me", BS_AUTOCHECKBOX | WS_TABSTOP | WS_GROUP, kCheck, 24, 194, 200, 20);
  // WS_GROUP here and its absence on Option B put both radio buttons in one group, so checking one
  // clears the other. The list's WS_GROUP ends that group.
  HWND a = Make(parent, "Button", "Option &A", BS_AUTORADIOBUTTON | WS_TABSTOP | WS_GROUP, kRadioA, 24, 218, 200, 20);
  Make(parent, "Button", "Option &B", BS_AUTORADIOBUTTON, kRadioB, 24, 242, 200, 20);
  SendMessage(a, BM_SETCHECK, BST_CHECKED, 0);
  HWND list = Make(parent, "ListBox", "", WS_TABSTOP | WS_GROUP | LBS_NOTIFY | LBS_SORT | WS_VSCROLL, kList, 272, 48, 150, 96, WS_EX_CLIENTEDGE);
  for (const char* s : {"Oslo", "Bergen", "Trondheim", "Stavanger", "Tromso"}) SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  // The list is sorted, so the index counts in alphabetical order, not insertion order: Bergen is
  // 0 and Oslo is 1, which selects Oslo.
  SendMessage(list, LB_SETCURSEL, 1, 0);
  HWND combo = Make(parent, "ComboBox", "", WS_TABSTOP | CBS_DROPDOWN, kCombo, 272, 152, 150, 120);
  for (const char* s : {"Red", "Green", "Blue"}) SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  SendMessage(combo, CB_SETCURSEL, 1, 0);
  HWND drop = Make(parent, "ComboBox", "", WS_TABSTOP | CBS_DROPDOWNLIST | CBS_SORT, kDropList, 272, 184, 150, 120);
  for (const char* s : {"Small", "Medium", "Large"}) SendMessage(drop, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  // This box sorts too, so 0 is Large, though Small was added first. The unsorted combo above
  // keeps insertion order, and its 1 is Green.
  SendMessage(drop, CB_SETCURSEL, 0, 0);
  HWND bar = Make(parent, "ScrollBar", "", SBS_VERT | WS_TABSTOP, kScroll, 430, 48, 17, 120);
  SetScrollRange(bar, SB_CTL, 0, 100, false);
  SetScrollPos(bar, SB_CTL, 30, true);
  HWND progress = Make(parent, "msctls_progress32", "", 0, kProgress, 272, 220, 175, 18);
  SendMessage(progress, PBM_SETPOS, 60, 0);
  HWND track = Make(parent, "msctls_trackbar32", "", TBS_AUTOTICKS | WS_TABSTOP, kTrack, 264, 244, 190, 32);
  SendMessage(track, TBM_SETRANGE, 0, MAKELPARAM(0, 10));
  SendMessage(track, TBM_SETPOS, 1, 4);
  HWND buddy = Make(parent, "Edit", "", WS_TABSTOP | ES_AUTOHSCROLL, kSpinBuddy, 460, 48, 90, 24, WS_EX_CLIENTEDGE);
  HWND spin = Make(parent, "msctls_updown32", "", UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS, kSpin, 0, 0, 16, 24);
  // Range and buddy come before the position: 42 is then held against 0 to 99, and UDS_SETBUDDYINT
  // has an edit to write it into.
  SendMessage(spin, UDM_SETRANGE32, 0, 99);
  SendMessage(spin, UDM_SETBUDDY, buddy, 0);
  SendMessage(spin, UDM_SETPOS32, 0, 42);
  HWND picker = Make(parent, "SysDateTimePick32", "", WS_TABSTOP, kPicker, 460, 80, 140, 24);
  SYSTEMTIME day;
  day.wYear = 2026, day.wMonth = 12, day.wDay = 18;
  SendMessage(picker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&day));
  Make(parent, "Button", "OK", BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, kOk, 460, 112, 80, 26);
  Make(parent, "Button", "Cancel", BS_PUSHBUTTON | WS_TABSTOP, kCancel, 548, 112, 80, 26);
  HWND cal = Make(parent, "SysMonthCal32", "", WS_TABSTOP, kCalendar, 460, 146, 220, 160);
  // Without this the calendar would mark the real current day and its picture would change daily.
  SendMessage(cal, MCM_SETTODAY, 0, reinterpret_cast<LPARAM>(&day));
  SendMessage(cal, MCM_SETCURSEL, 0, reinterpret_cast<LPARAM>(&day));
  HWND tabs = Make(parent, "SysTabControl32", "", WS_TABSTOP | WS_CLIPSIBLINGS, kTabs, 12, 284, 250, 110);
  for (const char* s : {"General", "Details", "More"}) {
    TCITEM item;
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<char*>(s);
    // Inserting at the current count appends, so the tabs get indexes 0, 1 and 2 in array order.
    SendMessage(tabs, TCM_INSERTITEM, static_cast<WPARAM>(SendMessage(tabs, TCM_GETITEMCOUNT, 0, 0)), reinterpret_cast<LPARAM>(&item));
  }
  HWND header = Make(parent, "SysHeader32", "", HDS_BUTTONS, kHeader, 272, 316, 180, 22);
  for (const char* s : {"Name", "Size"}) {
    HDITEM item;
    item.mask = HDI_TEXT | HDI_WIDTH;
    item.pszText = const_cast<char*>(s);
    item.cxy = 90;
    SendMessage(header, HDM_INSERTITEM, static_cast<WPARAM>(SendMessage(header, HDM_GETITEMCOUNT, 0, 0)), reinterpret_cast<LPARAM>(&item));
  }
  Make(parent, "Static", "", SS_ETCHEDFRAME, kFrame, 272, 346, 180, 48);
  Make(parent, "SysAnimate32", "", ACS_CENTER, kAnimate, 280, 352, 32, 32);
  HWND toolbar = Make(parent, "ToolbarWindow32", "", CCS_TOP | TBSTYLE_FLAT, kToolbar, 0, 0, 0, 0);
  // The toolbar must know the size of TBBUTTON before any bitmap or button is added.
  SendMessage(toolbar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  HDC dc = GetDC(parent);
  // One strip holds three 16 x 16 images side by side. It is made from the window's DC because a
  // new memory DC starts with a monochrome bitmap.
  HBITMAP strip = CreateCompatibleBitmap(dc, 48, 16);
  HDC mem = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(mem, strip);
  const COLORREF colours[] = {RGB(200, 40, 40), RGB(40, 160, 40), RGB(40, 40, 200)};
  for (int i = 0; i < 3; ++i) {
    HBRUSH b = CreateSolidBrush(colours[i]);
    // Leaves a 2 pixel margin in each cell: image 1 spans x from 18 up to, but not including, 30.
    FillRect(mem, RECT{i * 16 + 2, 2, i * 16 + 14, 14}, b);
    DeleteObject(b);
  }
  // Takes the strip out of the memory DC before that DC is deleted and the toolbar is given the
  // bitmap.
  SelectObject(mem, old);
  DeleteDC(mem);
  ReleaseDC(parent, dc);
  TBADDBITMAP add;
  add.nID = strip;
  SendMessage(toolbar, TB_ADDBITMAP, 3, reinterpret_cast<LPARAM>(&add));
  // The literal's own terminator follows the last written one, giving the double null that ends
  // the list.
  const char labels[] = "New\0Open\0Save\0";
  SendMessage(toolbar, TB_ADDSTRING, 0, reinterpret_cast<LPARAM>(labels));
  for (int i = 0; i < 3; ++i) {
    TBBUTTON b;
    b.iBitmap = i;
    // Commands 201 to 203 stay clear of the control ids, which run from 101 to 126.
    b.idCommand = 201 + i;
    b.fsState = TBSTATE_ENABLED;
    b.fsStyle = TBSTYLE_BUTTON;
    b.iString = i;
    SendMessage(toolbar, TB_ADDBUTTONS, 1, reinterpret_cast<LPARAM>(&b));
  }
  SendMessage(toolbar, TB_AUTOSIZE, 0, 0);
  HWND status = CreateStatusWindow(WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP, "Ready", parent, kStatus);
  // These are right edges, not widths: the parts cover 0 to 200, 200 to 400, and 400 to the bar's
  // end, which -1 stands for.
  int32_t edges[] = {200, 400, -1};
  SendMessage(status, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(edges));
  SendMessage(status, SB_SETTEXT, 0, reinterpret_cast<LPARAM>("Ready"));
  // The part index shares this argument with the drawing style. One leading tab centres the text;
  // two, as in the next call, align it right.
  SendMessage(status, SB_SETTEXT, 1 | SBT_POPOUT, reinterpret_cast<LPARAM>("\tEvery control"));
  SendMessage(status, SB_SETTEXT, 2, reinterpret_cast<LPARAM>("\t\tNUM"));
}

}  // namespace zep::window::demo
