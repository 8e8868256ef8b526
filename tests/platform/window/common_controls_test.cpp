// The common controls driven by their messages and by the input driver, with what they tell
// their form. Sequences are those of the windowing runtime's parameter setters; expected
// values are the platform's documented answers.
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/platform/window/control_fixture.h"

namespace zep::window::testing {
namespace {

using Common = ControlTest;

// The runtime mirrors a progress bar's values: range (0, 100), position 10, two steps of 5
// leave it at 20; the bar itself keeps its position inside the range.
TEST_F(Common, ProgressBarsStepInsideTheirRange) {
  HWND bar = Control("msctls_progress32", "", 0, 60, {10, 10, 210, 30});
  EXPECT_EQ(SendMessage(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 100)), MAKELPARAM(0, 100)) << "the previous range: the default";
  EXPECT_EQ(SendMessage(bar, PBM_SETPOS, 10, 0), 0);
  EXPECT_EQ(SendMessage(bar, PBM_SETSTEP, 5, 0), 10) << "the default step";
  EXPECT_EQ(SendMessage(bar, PBM_STEPIT, 0, 0), 10);
  EXPECT_EQ(SendMessage(bar, PBM_STEPIT, 0, 0), 15);
  EXPECT_EQ(SendMessage(bar, PBM_GETPOS, 0, 0), 20);
  struct Row {
    UINT message;
    WPARAM wParam;
    LRESULT previous;
    LRESULT after;
  } rows[] = {
      {PBM_SETPOS, 150, 20, 100}, {PBM_DELTAPOS, static_cast<WPARAM>(static_cast<uint32_t>(-30)), 100, 70},
      {PBM_SETPOS, static_cast<WPARAM>(static_cast<uint32_t>(-5)), 70, 0}, {PBM_DELTAPOS, 40, 0, 40},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(SendMessage(bar, row.message, row.wParam, 0), row.previous);
    EXPECT_EQ(SendMessage(bar, PBM_GETPOS, 0, 0), row.after);
  }
  // Past the maximum a step starts again from the minimum.
  SendMessage(bar, PBM_SETPOS, 98, 0);
  SendMessage(bar, PBM_STEPIT, 0, 0);
  EXPECT_LT(SendMessage(bar, PBM_GETPOS, 0, 0), 98);
  SendMessage(bar, PBM_SETRANGE32, static_cast<WPARAM>(-50), 50);
  int32_t range[2] = {};
  EXPECT_EQ(SendMessage(bar, PBM_GETRANGE, 1, reinterpret_cast<LPARAM>(range)), -50);
  EXPECT_EQ(range[1], 50);
}

// The track bar the runtime sets up (line, page, range, position, selection, tick frequency),
// then moved by the keys: each move tells the form and the release ends it.
TEST_F(Common, TrackBarsMoveByTheirKeys) {
  HWND bar = Control("msctls_trackbar32", "", TBS_AUTOTICKS | TBS_ENABLESELRANGE | WS_TABSTOP, 61, {10, 10, 310, 50});
  EXPECT_EQ(SendMessage(bar, TBM_GETPAGESIZE, 0, 0), 20) << "a fifth of the default range";
  SendMessage(bar, TBM_SETLINESIZE, 0, 2);
  SendMessage(bar, TBM_SETPAGESIZE, 0, 10);
  SendMessage(bar, TBM_SETRANGEMIN, 0, 0);
  SendMessage(bar, TBM_SETRANGEMAX, 0, 50);
  SendMessage(bar, TBM_SETPOS, 0, 60);
  EXPECT_EQ(SendMessage(bar, TBM_GETPOS, 0, 0), 50) << "kept inside the range";
  SendMessage(bar, TBM_SETPOS, 0, 20);
  SendMessage(bar, TBM_SETSELSTART, 0, 5);
  SendMessage(bar, TBM_SETSELEND, 0, 15);
  SendMessage(bar, TBM_SETTICFREQ, 5, 0);
  EXPECT_EQ(SendMessage(bar, TBM_GETSELSTART, 0, 0), 5);
  EXPECT_EQ(SendMessage(bar, TBM_GETSELEND, 0, 0), 15);
  EXPECT_EQ(SendMessage(bar, TBM_GETLINESIZE, 0, 0), 2);
  SetFocus(bar);
  Forget();
  struct Row {
    int key;
    int code;
    int pos;
  } rows[] = {{VK_RIGHT, TB_LINEDOWN, 22}, {VK_LEFT, TB_LINEUP, 20}, {VK_NEXT, TB_PAGEDOWN, 30},
              {VK_PRIOR, TB_PAGEUP, 20},   {VK_END, TB_BOTTOM, 50},  {VK_HOME, TB_TOP, 0}};
  for (const Row& row : rows) {
    Forget();
    Press(row.key);
    EXPECT_EQ(SendMessage(bar, TBM_GETPOS, 0, 0), row.pos) << row.key;
    EXPECT_EQ(Codes(WM_HSCROLL), (std::vector<int>{row.code, TB_ENDTRACK})) << row.key;
  }
  // Dragging the thumb tells TB_THUMBTRACK with the position, then TB_THUMBPOSITION.
  RECT thumb, channel;
  SendMessage(bar, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
  SendMessage(bar, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&channel));
  POINT from{(thumb.left + thumb.right) / 2, (thumb.top + thumb.bottom) / 2};
  POINT to{channel.left + channel.Width() / 2, from.y};
  ClientToScreen(bar, from);
  ClientToScreen(bar, to);
  Forget();
  input_.ButtonDown(from);
  input_.MoveTo(to);
  input_.ButtonUp(to);
  Pump();
  EXPECT_EQ(SendMessage(bar, TBM_GETPOS, 0, 0), 25);
  EXPECT_EQ(Heard({WM_HSCROLL}), (std::vector<Told>{{WM_HSCROLL, bar, 61, TB_THUMBTRACK, 25}, {WM_HSCROLL, bar, 61, TB_THUMBPOSITION, 25},
                                                     {WM_HSCROLL, bar, 61, TB_ENDTRACK, 0}}));
}

// The up-down control: the platform's default range (the maximum below the minimum), a
// buddy that shows the position, UDN_DELTAPOS before each change (which the form may
// refuse), the buddy's arrow keys.
TEST_F(Common, UpDownsStepTheirBuddy) {
  HWND buddy = Control("Edit", "", WS_BORDER | ES_AUTOHSCROLL, 62, {10, 10, 110, 34});
  HWND spin = Control("msctls_updown32", "", UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS, 63, {0, 0, 16, 24});
  EXPECT_EQ(SendMessage(spin, UDM_GETRANGE, 0, 0), MAKELPARAM(0, 100)) << "maximum 0, minimum 100";
  SendMessage(spin, UDM_SETRANGE32, 0, 5000);
  EXPECT_EQ(SendMessage(spin, UDM_SETBUDDY, buddy, 0), 0);
  RECT b, s;
  GetWindowRect(buddy, b);
  GetWindowRect(spin, s);
  EXPECT_EQ(s.left, b.right) << "aligned at the buddy's right edge";
  EXPECT_EQ(b.Width() + s.Width(), 100);
  EXPECT_EQ(SendMessage(spin, UDM_SETPOS32, 0, 1234), 0);
  EXPECT_EQ(Text(buddy), "1,234");
  Forget();
  ClickAt(spin, POINT{5, 2});
  EXPECT_EQ(Text(buddy), "1,235");
  EXPECT_EQ(Heard({WM_NOTIFY, WM_VSCROLL}), (std::vector<Told>{{WM_NOTIFY, spin, 63, UDN_DELTAPOS, 0}, {WM_VSCROLL, spin, 63, SB_THUMBPOSITION, 1235},
                                                                {WM_VSCROLL, spin, 63, SB_ENDSCROLL, 1235}}));
  onNotify_ = [](NMHDR* h) -> LRESULT { return h->code == static_cast<UINT>(UDN_DELTAPOS); };
  ClickAt(spin, POINT{5, 20});
  EXPECT_EQ(Text(buddy), "1,235") << "the form refused the change";
  onNotify_ = nullptr;
  SetFocus(buddy);
  Press(VK_DOWN);
  EXPECT_EQ(Text(buddy), "1,234") << "the buddy's Down steps down";
  // The position is what the buddy shows; a buddy showing no number is an error.
  SetWindowText(buddy, "77");
  EXPECT_EQ(SendMessage(spin, UDM_GETPOS, 0, 0), 77);
  SetWindowText(buddy, "x7");
  EXPECT_EQ(HIWORD(static_cast<uint64_t>(SendMessage(spin, UDM_GETPOS, 0, 0))), 1);
  EXPECT_EQ(SendMessage(spin, UDM_SETBASE, 16, 0), 10);
  EXPECT_EQ(SendMessage(spin, UDM_SETBASE, 7, 0), 0) << "only 10 and 16";
  SendMessage(spin, UDM_SETPOS32, 0, 26);
  EXPECT_EQ(Text(buddy), "0x001A");
  UDACCEL accel[2] = {{0, 1}, {2, 5}};
  EXPECT_EQ(SendMessage(spin, UDM_SETACCEL, 2, reinterpret_cast<LPARAM>(accel)), 1);
  UDACCEL back[4];
  EXPECT_EQ(SendMessage(spin, UDM_GETACCEL, 4, reinterpret_cast<LPARAM>(back)), 2);
  EXPECT_EQ(back[1].nInc, 5u);
  EXPECT_EQ(SendMessage(spin, UDM_GETBUDDY, 0, 0), static_cast<LRESULT>(buddy));
  // UDS_WRAP goes round from the maximum to the minimum.
  HWND wrap = Control("msctls_updown32", "", UDS_WRAP, 64, {200, 10, 216, 34});
  SendMessage(wrap, UDM_SETRANGE32, 1, 3);
  SendMessage(wrap, UDM_SETPOS32, 0, 3);
  ClickAt(wrap, POINT{5, 2});
  EXPECT_EQ(SendMessage(wrap, UDM_GETPOS32, 0, 0), 1);
}

// The status bar the runtime builds (simple, or parts with their edges), its texts with their
// drawing types, and its place at the bottom of the form when the form is resized.
TEST_F(Common, StatusBarsKeepPartsAndTheirPlace) {
  HWND bar = CreateStatusWindow(WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP, "Ready", form_, 65);
  ASSERT_NE(bar, 0u);
  RECT client, w;
  GetClientRect(form_, client);
  GetWindowRect(bar, w);
  POINT top{w.left, w.top};
  ScreenToClient(form_, top);
  EXPECT_EQ(top.y + w.Height(), client.bottom);
  EXPECT_EQ(w.Width(), client.right);
  EXPECT_EQ(LOWORD(static_cast<uint64_t>(SendMessage(bar, SB_GETTEXTLENGTH, 0, 0))), 5);
  int32_t edges[] = {100, 250, -1};
  EXPECT_EQ(SendMessage(bar, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(edges)), 1);
  EXPECT_EQ(SendMessage(bar, SB_SETTEXT, 1 | SBT_POPOUT, reinterpret_cast<LPARAM>("Line 1")), 1);
  EXPECT_EQ(SendMessage(bar, SB_SETTEXT, 2 | SBT_NOBORDERS, reinterpret_cast<LPARAM>("\tCentre")), 1);
  LRESULT length = SendMessage(bar, SB_GETTEXTLENGTH, 1, 0);
  EXPECT_EQ(LOWORD(static_cast<uint64_t>(length)), 6);
  EXPECT_EQ(HIWORD(static_cast<uint64_t>(length)), SBT_POPOUT);
  char text[32];
  EXPECT_EQ(HIWORD(static_cast<uint64_t>(SendMessage(bar, SB_GETTEXT, 2, reinterpret_cast<LPARAM>(text)))), SBT_NOBORDERS);
  EXPECT_STREQ(text, "\tCentre");
  int32_t got[4] = {};
  EXPECT_EQ(SendMessage(bar, SB_GETPARTS, 4, reinterpret_cast<LPARAM>(got)), 3);
  EXPECT_EQ(got[1], 250);
  EXPECT_EQ(got[2], -1);
  RECT part;
  EXPECT_EQ(SendMessage(bar, SB_GETRECT, 2, reinterpret_cast<LPARAM>(&part)), 1);
  EXPECT_EQ(part.right, w.Width()) << "-1: the last part runs to the end";
  EXPECT_EQ(SendMessage(bar, SB_SETPARTS, 0, reinterpret_cast<LPARAM>(got)), 0);
  EXPECT_EQ(SendMessage(bar, SB_SETPARTS, 300, reinterpret_cast<LPARAM>(got)), 0) << "at most 256 parts";
  // Simple mode keeps its own text in part 255.
  SendMessage(bar, SB_SIMPLE, 1, 0);
  EXPECT_TRUE(SendMessage(bar, SB_ISSIMPLE, 0, 0));
  SendMessage(bar, SB_SETTEXT, SB_SIMPLEID | SBT_POPOUT, reinterpret_cast<LPARAM>("Simple"));
  SendMessage(bar, SB_GETTEXT, 0, reinterpret_cast<LPARAM>(text));
  EXPECT_STREQ(text, "Simple");
  SendMessage(bar, SB_SIMPLE, 0, 0);
  SendMessage(bar, SB_GETTEXT, 1, reinterpret_cast<LPARAM>(text));
  EXPECT_STREQ(text, "Line 1") << "the parts stay while simple";
  // The form passes its WM_SIZE on and the bar finds the bottom again.
  MoveWindow(form_, 40, 40, 500, 300, true);
  SendMessage(bar, WM_SIZE, 0, 0);
  GetClientRect(form_, client);
  GetWindowRect(bar, w);
  top = POINT{w.left, w.top};
  ScreenToClient(form_, top);
  EXPECT_EQ(top.y + w.Height(), client.bottom);
  EXPECT_EQ(w.Width(), client.right);
}

// Tabs: the first inserted becomes current; a click asks TCN_SELCHANGING (which the form may
// refuse, as the runtime does for a disabled page) and tells TCN_SELCHANGE; TCM_SETCURSEL
// tells nothing and answers the previous tab.
TEST_F(Common, TabsChangeWhenTheFormLetsThem) {
  HWND tabs = Control("SysTabControl32", "", WS_CLIPSIBLINGS, 66, {10, 10, 410, 210});
  const char* names[] = {"General", "Details", "Disabled"};
  for (int i = 0; i < 3; ++i) {
    TCITEM item;
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<char*>(names[i]);
    EXPECT_EQ(SendMessage(tabs, TCM_INSERTITEM, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item)), i);
  }
  EXPECT_EQ(SendMessage(tabs, TCM_GETCURSEL, 0, 0), 0);
  EXPECT_EQ(SendMessage(tabs, TCM_GETITEMCOUNT, 0, 0), 3);
  RECT second, third;
  SendMessage(tabs, TCM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&second));
  SendMessage(tabs, TCM_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&third));
  TCHITTESTINFO hit;
  hit.pt = POINT{second.left + 3, second.top + 3};
  EXPECT_EQ(SendMessage(tabs, TCM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)), 1);
  EXPECT_EQ(hit.flags, TCHT_ONITEMLABEL);
  hit.pt = POINT{300, 150};
  EXPECT_EQ(SendMessage(tabs, TCM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)), -1);
  EXPECT_EQ(hit.flags, TCHT_NOWHERE);
  Forget();
  ClickAt(tabs, POINT{second.left + 3, second.top + 3});
  EXPECT_EQ(SendMessage(tabs, TCM_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(Codes(WM_NOTIFY), (std::vector<int>{NM_CLICK, TCN_SELCHANGING, TCN_SELCHANGE}));
  // The form refuses the third, as the runtime does for a disabled page.
  onNotify_ = [&](NMHDR* h) -> LRESULT {
    if (h->code != static_cast<UINT>(TCN_SELCHANGING)) return 0;
    POINT p;
    GetCursorPos(p);
    ScreenToClient(tabs, p);
    TCHITTESTINFO at;
    at.pt = p;
    return SendMessage(tabs, TCM_HITTEST, 0, reinterpret_cast<LPARAM>(&at)) == 2;
  };
  Forget();
  ClickAt(tabs, POINT{third.left + 3, third.top + 3});
  EXPECT_EQ(SendMessage(tabs, TCM_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(Codes(WM_NOTIFY), (std::vector<int>{NM_CLICK, TCN_SELCHANGING}));
  onNotify_ = nullptr;
  Forget();
  EXPECT_EQ(SendMessage(tabs, TCM_SETCURSEL, 2, 0), 1);
  EXPECT_EQ(SendMessage(tabs, TCM_SETCURSEL, 7, 0), -1);
  EXPECT_TRUE(Codes(WM_NOTIFY).empty());
  // Keys move the current tab, with TCN_KEYDOWN first.
  SetFocus(tabs);
  Forget();
  Press(VK_LEFT);
  EXPECT_EQ(SendMessage(tabs, TCM_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(Codes(WM_NOTIFY), (std::vector<int>{TCN_KEYDOWN, TCN_SELCHANGING, TCN_SELCHANGE}));
  // TCM_GETITEM copies the text into the buffer it is given, cut to its size.
  char buffer[5];
  TCITEM item;
  item.mask = TCIF_TEXT;
  item.pszText = buffer;
  item.cchTextMax = 5;
  EXPECT_EQ(SendMessage(tabs, TCM_GETITEM, 1, reinterpret_cast<LPARAM>(&item)), 1);
  EXPECT_STREQ(buffer, "Deta");
  EXPECT_EQ(SendMessage(tabs, TCM_DELETEITEM, 5, 0), 0);
  EXPECT_EQ(SendMessage(tabs, TCM_DELETEITEM, 0, 0), 1);
  EXPECT_EQ(SendMessage(tabs, TCM_GETCURSEL, 0, 0), 0) << "the current tab moved down with it";
  // TCS_FOCUSNEVER: a tab control never keeps the focus.
  HWND never = Control("SysTabControl32", "", TCS_FOCUSNEVER | TCS_FOCUSONBUTTONDOWN, 67, {10, 220, 410, 260});
  TCITEM one;
  one.mask = TCIF_TEXT;
  one.pszText = const_cast<char*>("One");
  SendMessage(never, TCM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&one));
  SetFocus(tabs);
  ClickAt(never, POINT{5, 5});
  EXPECT_NE(GetFocus(), never);
}

// The toolbar the runtime builds: the 20-byte record, the bitmap size, a string list, one
// bitmap per button, buttons inserted at i + 1, texts set afterwards, the button size from the
// first button's rectangle; then clicks, hit tests and states.
TEST_F(Common, ToolbarsTakeTheRuntimesButtonsAndClicks) {
  HWND bar = Control("ToolbarWindow32", "", CCS_TOP | TBSTYLE_FLAT, 68, {0, 0, 0, 0});
  SendMessage(bar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  EXPECT_EQ(sizeof(TBBUTTON), 20u);
  RECT bounds;
  SendMessage(bar, TB_SETROWS, 1, reinterpret_cast<LPARAM>(&bounds));
  EXPECT_EQ(SendMessage(bar, TB_SETBITMAPSIZE, 0, MAKELPARAM(16, 16)), 1);
  const char labels[] = "Open\0Save\0 \0";
  EXPECT_EQ(SendMessage(bar, TB_ADDSTRING, 0, reinterpret_cast<LPARAM>(labels)), 0);
  HDC dc = GetDC(form_);
  HBITMAP picture = CreateCompatibleBitmap(dc, 16, 16);
  ReleaseDC(form_, dc);
  TBADDBITMAP add;
  add.nID = picture;
  EXPECT_EQ(SendMessage(bar, TB_ADDBITMAP, 1, reinterpret_cast<LPARAM>(&add)), 0);
  EXPECT_EQ(SendMessage(bar, TB_ADDBITMAP, 1, reinterpret_cast<LPARAM>(&add)), 1);
  TBADDBITMAP stock;
  stock.hInst = 0xFFFFFFFF;
  stock.nID = 0;
  EXPECT_EQ(SendMessage(bar, TB_ADDBITMAP, 1, reinterpret_cast<LPARAM>(&stock)), -1) << "no built-in strips";
  struct Row {
    int image;
    uint8_t state;
    uint8_t style;
  } rows[] = {{0, TBSTATE_ENABLED, TBSTYLE_BUTTON}, {1, TBSTATE_ENABLED, TBSTYLE_CHECK}, {-1, 0, TBSTYLE_BUTTON}};
  for (int i = 0; i < 3; ++i) {
    TBBUTTON b;
    b.iBitmap = rows[i].image;
    b.idCommand = i + 1;
    b.fsState = rows[i].state;
    b.fsStyle = rows[i].style;
    b.iString = i;
    EXPECT_EQ(SendMessage(bar, TB_INSERTBUTTON, static_cast<WPARAM>(i + 1), reinterpret_cast<LPARAM>(&b)), 1);
  }
  EXPECT_EQ(SendMessage(bar, TB_BUTTONCOUNT, 0, 0), 3);
  TBBUTTONINFO info;
  info.dwMask = TBIF_TEXT;
  info.pszText = const_cast<char*>("Print");
  EXPECT_EQ(SendMessage(bar, TB_SETBUTTONINFO, 3, reinterpret_cast<LPARAM>(&info)), 1);
  RECT first;
  EXPECT_EQ(SendMessage(bar, TB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first)), 1);
  SendMessage(bar, TB_SETBUTTONSIZE, 0, MAKELPARAM(std::max(first.Width(), 40), std::max(first.Height(), 30)));
  SendMessage(bar, TB_AUTOSIZE, 0, 0);
  RECT formClient, w;
  GetClientRect(form_, formClient);
  GetWindowRect(bar, w);
  EXPECT_EQ(w.Width(), formClient.right) << "across the form";
  TBBUTTON got;
  EXPECT_EQ(SendMessage(bar, TB_GETBUTTON, 1, reinterpret_cast<LPARAM>(&got)), 1);
  EXPECT_EQ(got.idCommand, 2);
  EXPECT_EQ(got.fsStyle, TBSTYLE_CHECK);
  EXPECT_EQ(SendMessage(bar, TB_COMMANDTOINDEX, 3, 0), 2);
  EXPECT_EQ(SendMessage(bar, TB_COMMANDTOINDEX, 9, 0), -1);
  char text[16];
  info.dwMask = TBIF_TEXT | TBIF_STATE;
  info.pszText = text;
  info.cchText = 16;
  EXPECT_EQ(SendMessage(bar, TB_GETBUTTONINFO, 3, reinterpret_cast<LPARAM>(&info)), 2) << "the button's index";
  EXPECT_STREQ(text, "Print");
  EXPECT_EQ(info.fsState, 0);
  // Clicks: the form hears the command; a check button toggles; a disabled one is silent.
  RECT second, third;
  SendMessage(bar, TB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&second));
  SendMessage(bar, TB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&third));
  POINT in{second.left + 4, second.top + 4};
  EXPECT_EQ(SendMessage(bar, TB_HITTEST, 0, reinterpret_cast<LPARAM>(&in)), 1);
  Forget();
  ClickAt(bar, POINT{first.left + 4, first.top + 4});
  ClickAt(bar, POINT{second.left + 4, second.top + 4});
  ClickAt(bar, POINT{third.left + 4, third.top + 4});
  EXPECT_EQ(Heard({WM_COMMAND}), (std::vector<Told>{{WM_COMMAND, bar, 1, 0, 0}, {WM_COMMAND, bar, 2, 0, 0}}));
  EXPECT_TRUE(SendMessage(bar, TB_ISBUTTONCHECKED, 2, 0));
  EXPECT_EQ(SendMessage(bar, TB_ENABLEBUTTON, 3, MAKELPARAM(1, 0)), 1);
  EXPECT_TRUE(SendMessage(bar, TB_ISBUTTONENABLED, 3, 0));
  EXPECT_EQ(SendMessage(bar, TB_GETSTATE, 3, 0), TBSTATE_ENABLED);
  EXPECT_EQ(SendMessage(bar, TB_GETSTATE, 9, 0), -1);
  EXPECT_EQ(SendMessage(bar, TB_DELETEBUTTON, 2, 0), 1);
  EXPECT_EQ(SendMessage(bar, TB_BUTTONCOUNT, 0, 0), 2);
  DestroyWindow(bar);
  DeleteObject(picture);
}

// The header: items with widths, the layout it takes from a rectangle, hit tests on items and
// dividers, HDN_ITEMCLICK for a button header, HDN_ITEMCHANGING that the form may refuse.
TEST_F(Common, HeadersLayOutAndReportClicks) {
  HWND header = Control("SysHeader32", "", HDS_BUTTONS, 69, {10, 10, 410, 30});
  for (int i = 0; i < 3; ++i) {
    HDITEM item;
    item.mask = HDI_TEXT | HDI_WIDTH | HDI_FORMAT;
    std::string text = "Column " + std::to_string(i);
    item.pszText = text.data();
    item.cxy = 100 + 20 * i;
    item.fmt = HDF_LEFT | HDF_STRING;
    EXPECT_EQ(SendMessage(header, HDM_INSERTITEM, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item)), i);
  }
  EXPECT_EQ(SendMessage(header, HDM_GETITEMCOUNT, 0, 0), 3);
  RECT area{0, 0, 400, 300};
  WINDOWPOS pos;
  HDLAYOUT layout{&area, &pos};
  EXPECT_EQ(SendMessage(header, HDM_LAYOUT, 0, reinterpret_cast<LPARAM>(&layout)), 1);
  EXPECT_EQ(pos.y, 0);
  EXPECT_EQ(pos.cx, 400);
  EXPECT_EQ(area.top, pos.cy) << "the rest is below the header";
  struct Row {
    int x;
    int item;
    UINT flags;
  } rows[] = {{50, 0, HHT_ONHEADER}, {100, 0, HHT_ONDIVIDER}, {150, 1, HHT_ONHEADER}, {390, -1, HHT_NOWHERE}};
  for (const Row& row : rows) {
    HDHITTESTINFO hit;
    hit.pt = POINT{row.x, 5};
    EXPECT_EQ(SendMessage(header, HDM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)), row.item) << row.x;
    EXPECT_EQ(hit.flags, row.flags) << row.x;
  }
  Forget();
  ClickAt(header, POINT{150, 5});
  EXPECT_EQ(Codes(WM_NOTIFY), std::vector<int>{HDN_ITEMCLICKA});
  HDITEM change;
  change.mask = HDI_WIDTH;
  change.cxy = 60;
  onNotify_ = [](NMHDR* h) -> LRESULT { return h->code == static_cast<UINT>(HDN_ITEMCHANGINGA); };
  EXPECT_EQ(SendMessage(header, HDM_SETITEM, 0, reinterpret_cast<LPARAM>(&change)), 0);
  onNotify_ = nullptr;
  EXPECT_EQ(SendMessage(header, HDM_SETITEM, 0, reinterpret_cast<LPARAM>(&change)), 1);
  HDITEM back;
  back.mask = HDI_WIDTH;
  SendMessage(header, HDM_GETITEM, 0, reinterpret_cast<LPARAM>(&back));
  EXPECT_EQ(back.cxy, 60);
}

// The animation control keeps its state: a clip that is not there does not open, one that
// is opens; play and stop tell the form.
TEST_F(Common, AnimationsKeepTheirState) {
  HWND anim = Control("SysAnimate32", "", ACS_CENTER, 70, {10, 10, 60, 60});
  EXPECT_EQ(SendMessage(anim, ACM_OPEN, 0, reinterpret_cast<LPARAM>("/no/such/clip.avi")), 0);
  EXPECT_EQ(SendMessage(anim, ACM_PLAY, static_cast<WPARAM>(-1), MAKELPARAM(0, -1)), 0) << "nothing open";
  std::string clip = (std::filesystem::temp_directory_path() / ("zep_clip_" + std::to_string(::getpid()) + ".avi")).string();
  std::ofstream(clip) << "RIFF";
  EXPECT_EQ(SendMessage(anim, ACM_OPEN, 0, reinterpret_cast<LPARAM>(clip.c_str())), 1);
  Forget();
  EXPECT_EQ(SendMessage(anim, ACM_PLAY, static_cast<WPARAM>(-1), MAKELPARAM(0, -1)), 1);
  EXPECT_EQ(SendMessage(anim, ACM_STOP, 0, 0), 1);
  EXPECT_EQ(Codes(WM_COMMAND), (std::vector<int>{ACN_START, ACN_STOP}));
  EXPECT_EQ(SendMessage(anim, ACM_OPEN, 0, 0), 1) << "closing";
  std::filesystem::remove(clip);
}

SYSTEMTIME Date(int y, int m, int d) {
  SYSTEMTIME st;
  st.wYear = static_cast<uint16_t>(y), st.wMonth = static_cast<uint16_t>(m), st.wDay = static_cast<uint16_t>(d);
  return st;
}

// The date-time picker: dates in and out with GDT_ codes, a range with GDTR_ flags that holds
// the date, a format, and the arrow keys changing the current field with DTN_DATETIMECHANGE.
TEST_F(Common, DateTimePickersKeepADateInTheirRange) {
  HWND picker = Control("SysDateTimePick32", "", DTS_SHOWNONE | WS_TABSTOP, 71, {10, 10, 210, 34});
  SYSTEMTIME st = Date(2024, 2, 28);
  EXPECT_EQ(SendMessage(picker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&st)), 1);
  SYSTEMTIME got;
  EXPECT_EQ(SendMessage(picker, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&got)), GDT_VALID);
  EXPECT_EQ(got.wYear, 2024);
  EXPECT_EQ(got.wDayOfWeek, 3) << "28 February 2024 was a Wednesday";
  SYSTEMTIME bad = Date(2023, 2, 29);
  EXPECT_EQ(SendMessage(picker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&bad)), 0);
  EXPECT_EQ(SendMessage(picker, DTM_SETSYSTEMTIME, GDT_NONE, 0), 1);
  EXPECT_EQ(SendMessage(picker, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&got)), GDT_NONE);
  EXPECT_EQ(SendMessage(picker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&st)), 1);
  SYSTEMTIME range[2] = {Date(2024, 1, 1), Date(2024, 3, 31)};
  EXPECT_EQ(SendMessage(picker, DTM_SETRANGE, GDTR_MIN | GDTR_MAX, reinterpret_cast<LPARAM>(range)), 1);
  SYSTEMTIME back[2];
  EXPECT_EQ(SendMessage(picker, DTM_GETRANGE, 0, reinterpret_cast<LPARAM>(back)), GDTR_MIN | GDTR_MAX);
  EXPECT_EQ(back[1].wMonth, 3);
  SYSTEMTIME late = Date(2025, 6, 1);
  SendMessage(picker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&late));
  SendMessage(picker, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&got));
  EXPECT_EQ(got.wMonth, 3) << "held at the range's end";
  EXPECT_EQ(got.wDay, 31);
  // "d MMM yyyy": the day field first; Up steps it, and the form is told.
  EXPECT_EQ(SendMessage(picker, DTM_SETFORMAT, 0, reinterpret_cast<LPARAM>("d MMM yyyy")), 1);
  SendMessage(picker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&st));
  SetFocus(picker);
  Forget();
  Press(VK_UP);
  Press(VK_RIGHT);
  Press(VK_UP);
  SendMessage(picker, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&got));
  EXPECT_EQ(got.wDay, 29);
  EXPECT_EQ(got.wMonth, 3);
  EXPECT_EQ(Codes(WM_NOTIFY), (std::vector<int>{DTN_DATETIMECHANGE, DTN_DATETIMECHANGE}));
  EXPECT_EQ(SendMessage(picker, DTM_SETMCCOLOR, MCSC_TITLEBK, RGB(1, 2, 3)), 0);
  EXPECT_EQ(SendMessage(picker, DTM_GETMCCOLOR, MCSC_TITLEBK, 0), RGB(1, 2, 3));
  EXPECT_EQ(SendMessage(picker, DTM_SETMCCOLOR, 9, 0), -1);
  HWND plain = Control("SysDateTimePick32", "", 0, 72, {10, 40, 210, 64});
  EXPECT_EQ(SendMessage(plain, DTM_SETSYSTEMTIME, GDT_NONE, 0), 0) << "no empty date without DTS_SHOWNONE";
}

// The month calendar: MCN_GETDAYSTATE asks for three months from the first of the month
// before, and reads the bold days from the buffer the form hangs on the request (as the
// runtime does); the selection, its limits, the first day of the week.
TEST_F(Common, MonthCalendarsAskForTheirDayStates) {
  static MONTHDAYSTATE states[3];
  int asked = 0;
  SYSTEMTIME start;
  int count = 0;
  onNotify_ = [&](NMHDR* h) -> LRESULT {
    if (h->code != static_cast<UINT>(MCN_GETDAYSTATE)) return 0;
    auto* nm = reinterpret_cast<NMDAYSTATE*>(h);
    ++asked;
    start = nm->stStart;
    count = nm->cDayState;
    std::fill(std::begin(states), std::end(states), 0);
    states[1] = 1u << 14;  // the 15th of the month shown is bold
    nm->prgDayState = states;
    return 0;
  };
  HWND cal = Control("SysMonthCal32", "", MCS_DAYSTATE | WS_TABSTOP, 73, {10, 10, 240, 190});
  EXPECT_EQ(asked, 1) << "asked when made";
  SYSTEMTIME day = Date(2024, 5, 20);
  EXPECT_EQ(SendMessage(cal, MCM_SETCURSEL, 0, reinterpret_cast<LPARAM>(&day)), 1);
  EXPECT_EQ(asked, 2) << "asked again for the new month";
  EXPECT_EQ(count, 3);
  EXPECT_EQ(start.wMonth, 4);
  EXPECT_EQ(start.wDay, 1);
  SYSTEMTIME months[2];
  EXPECT_EQ(SendMessage(cal, MCM_GETMONTHRANGE, GMR_DAYSTATE, reinterpret_cast<LPARAM>(months)), 3);
  EXPECT_EQ(SendMessage(cal, MCM_GETMONTHRANGE, GMR_VISIBLE, reinterpret_cast<LPARAM>(months)), 1);
  EXPECT_EQ(months[1].wDay, 31);
  onNotify_ = nullptr;
  // Keys move the selection and tell MCN_SELCHANGE.
  SetFocus(cal);
  Forget();
  Press(VK_RIGHT);
  Press(VK_DOWN);
  SYSTEMTIME got;
  SendMessage(cal, MCM_GETCURSEL, 0, reinterpret_cast<LPARAM>(&got));
  EXPECT_EQ(got.wDay, 28);
  EXPECT_EQ(Codes(WM_NOTIFY), (std::vector<int>{MCN_SELCHANGE, MCN_SELCHANGE}));
  EXPECT_EQ(SendMessage(cal, MCM_GETFIRSTDAYOFWEEK, 0, 0), 6) << "Sunday, not set by the program";
  EXPECT_EQ(SendMessage(cal, MCM_SETFIRSTDAYOFWEEK, 0, 0), 6);
  EXPECT_EQ(SendMessage(cal, MCM_GETFIRSTDAYOFWEEK, 0, 0), (1 << 16) | 0);
  EXPECT_EQ(SendMessage(cal, MCM_SETMONTHDELTA, 3, 0), 0);
  EXPECT_EQ(SendMessage(cal, MCM_GETMONTHDELTA, 0, 0), 3);
  EXPECT_EQ(SendMessage(cal, MCM_SETMAXSELCOUNT, 5, 0), 0) << "one day only without MCS_MULTISELECT";
  HWND multi = Control("SysMonthCal32", "", MCS_MULTISELECT, 74, {250, 10, 480, 190});
  EXPECT_EQ(SendMessage(multi, MCM_SETMAXSELCOUNT, 5, 0), 1);
  SYSTEMTIME week[2] = {Date(2024, 5, 1), Date(2024, 5, 7)};
  EXPECT_EQ(SendMessage(multi, MCM_SETSELRANGE, 0, reinterpret_cast<LPARAM>(week)), 0) << "seven days are more than five";
  week[1] = Date(2024, 5, 5);
  EXPECT_EQ(SendMessage(multi, MCM_SETSELRANGE, 0, reinterpret_cast<LPARAM>(week)), 1);
  EXPECT_EQ(SendMessage(multi, MCM_GETCURSEL, 0, reinterpret_cast<LPARAM>(&got)), 0) << "a range, not a day";
}

// A tooltip shows its tool's text after the initial delay on the layer's clock, and a press
// takes it away; the tool's owner is told TTN_SHOW and TTN_POP.
TEST_F(Common, TooltipsShowAfterTheirDelay) {
  HWND button = Control("Button", "Hover", BS_PUSHBUTTON, 75, {10, 10, 110, 40});
  HWND tip = CreateWindowEx(WS_EX_TOPMOST, "tooltips_class32", "", WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0, form_, 0);
  ASSERT_NE(tip, 0u);
  TOOLINFO info;
  info.uFlags = TTF_IDISHWND;
  info.hwnd = form_;
  info.uId = button;
  info.lpszText = const_cast<char*>("Does the thing");
  EXPECT_EQ(SendMessage(tip, TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&info)), 1);
  EXPECT_EQ(SendMessage(tip, TTM_GETTOOLCOUNT, 0, 0), 1);
  EXPECT_EQ(SendMessage(tip, TTM_GETDELAYTIME, TTDT_INITIAL, 0), 500);
  MSG move;
  move.hwnd = button, move.message = WM_MOUSEMOVE, move.lParam = MAKELPARAM(5, 5);
  Forget();
  SendMessage(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&move));
  Pump();
  EXPECT_FALSE(IsWindowVisible(tip));
  clock_.Advance(499);
  Pump();
  EXPECT_FALSE(IsWindowVisible(tip));
  clock_.Advance(1);
  Pump();
  EXPECT_TRUE(IsWindowVisible(tip));
  EXPECT_EQ(Text(tip), "Does the thing");
  MSG press = move;
  press.message = WM_LBUTTONDOWN;
  SendMessage(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&press));
  EXPECT_FALSE(IsWindowVisible(tip));
  EXPECT_EQ(Codes(WM_NOTIFY), (std::vector<int>{TTN_SHOW, TTN_POP}));
  char text[8];
  info.lpszText = text;
  EXPECT_EQ(SendMessage(tip, TTM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(&info)), 7);
  EXPECT_STREQ(text, "Does th");
  DestroyWindow(tip);
}

}  // namespace
}  // namespace zep::window::testing
