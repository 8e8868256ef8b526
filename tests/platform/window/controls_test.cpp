// The standard controls driven by their messages and by the input driver, with what they tell
// their form; expected values are the platform's documented answers and the cases the
// windowing runtime's subclass procedures and parameter setters rely on.
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/window/caret.h"
#include "tests/platform/window/control_fixture.h"

namespace zep::window::testing {
namespace {

using Standard = ControlTest;

MSG KeyMessage(HWND h, int vk) {
  MSG m;
  m.hwnd = h, m.message = WM_KEYDOWN, m.wParam = static_cast<WPARAM>(vk);
  return m;
}

// Every class the windowing runtime subclasses is there by its platform name, and a window
// procedure put in its place sees the control's messages first.
TEST_F(Standard, EveryControlClassIsRegisteredAndCanBeSubclassed) {
  const char* names[] = {"Edit", "Button", "ComboBox", "ComboLBox", "ListBox", "ScrollBar", "Static",
                         "msctls_progress32", "SysMonthCal32", "SysDateTimePick32", "msctls_updown32", "SysAnimate32",
                         "msctls_trackbar32", "msctls_statusbar32", "SysTabControl32", "ToolbarWindow32", "SysHeader32",
                         "tooltips_class32"};
  for (const char* name : names) {
    WNDCLASS wc;
    ASSERT_TRUE(GetClassInfo(name, wc)) << name;
    EXPECT_TRUE(wc.style & CS_GLOBALCLASS) << name;
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(GetClassInfo(upper, wc)) << "class names are case-insensitive: " << upper;
  }
  static WNDPROC original = nullptr;
  static int seen = 0;
  HWND edit = Control("Edit", "", WS_BORDER, 5, {10, 10, 110, 34});
  original = reinterpret_cast<WNDPROC>(SetWindowLong(edit, GWL_WNDPROC, reinterpret_cast<int64_t>(+[](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_CHAR) ++seen;
    return CallWindowProc(original, h, m, w, l);
  })));
  WNDCLASS wc;
  GetClassInfo("Edit", wc);
  EXPECT_EQ(original, wc.lpfnWndProc);
  SetFocus(edit);
  Type("ok");
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(Text(edit), "ok");
}

// What each kind of button answers to WM_GETDLGCODE, the codes the runtime tests for a push
// button (DLGC_DEFPUSHBUTTON, DLGC_UNDEFPUSHBUTTON) and dialogs for radio buttons.
TEST_F(Standard, ButtonsAnswerTheirDialogCodes) {
  struct Row {
    uint32_t style;
    LRESULT code;
  } rows[] = {
      {BS_PUSHBUTTON, DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON}, {BS_DEFPUSHBUTTON, DLGC_BUTTON | DLGC_DEFPUSHBUTTON},
      {BS_CHECKBOX, DLGC_BUTTON},      {BS_AUTOCHECKBOX, DLGC_BUTTON},  {BS_3STATE, DLGC_BUTTON},
      {BS_AUTO3STATE, DLGC_BUTTON},    {BS_RADIOBUTTON, DLGC_BUTTON | DLGC_RADIOBUTTON},
      {BS_AUTORADIOBUTTON, DLGC_BUTTON | DLGC_RADIOBUTTON}, {BS_GROUPBOX, DLGC_STATIC},
      {BS_OWNERDRAW, DLGC_BUTTON},
  };
  int id = 100;
  for (const Row& row : rows) {
    HWND b = Control("Button", "B", row.style, id++, {10, 10, 90, 34});
    EXPECT_EQ(SendMessage(b, WM_GETDLGCODE, 0, 0), row.code) << "style " << row.style;
    DestroyWindow(b);
  }
}

// Clicks, with the check state and BN_CLICKED they give: automatic buttons change themselves,
// the others only tell; a press released outside is no click.
TEST_F(Standard, ClicksChangeAutomaticButtonsAndTellTheForm) {
  struct Row {
    uint32_t style;
    int clicks;
    UINT check;  // after the clicks
  } rows[] = {
      {BS_CHECKBOX, 1, BST_UNCHECKED}, {BS_AUTOCHECKBOX, 1, BST_CHECKED},   {BS_AUTOCHECKBOX, 2, BST_UNCHECKED},
      {BS_AUTO3STATE, 1, BST_CHECKED}, {BS_AUTO3STATE, 2, BST_INDETERMINATE}, {BS_AUTO3STATE, 3, BST_UNCHECKED},
      {BS_RADIOBUTTON, 1, BST_UNCHECKED}, {BS_AUTORADIOBUTTON, 2, BST_CHECKED}, {BS_PUSHBUTTON, 1, BST_UNCHECKED},
  };
  for (const Row& row : rows) {
    HWND b = Control("Button", "Choice", row.style, 7, {10, 10, 110, 34});
    Forget();
    for (int i = 0; i < row.clicks; ++i) {
      clock_.Advance(1000);  // apart: no double click
      ClickAt(b, POINT{10, 10});
    }
    EXPECT_EQ(SendMessage(b, BM_GETCHECK, 0, 0), row.check) << "style " << row.style << " clicks " << row.clicks;
    EXPECT_EQ(Codes(WM_COMMAND), std::vector<int>(static_cast<size_t>(row.clicks), BN_CLICKED)) << "style " << row.style;
    DestroyWindow(b);
  }
  HWND b = Control("Button", "Push", BS_PUSHBUTTON, 8, {10, 10, 110, 34});
  Forget();
  input_.ButtonDown(CentreOf(b));
  Pump();
  EXPECT_TRUE(SendMessage(b, BM_GETSTATE, 0, 0) & BST_PUSHED) << "drawn pressed while held";
  input_.MoveTo(POINT{CentreOf(b).x + 300, CentreOf(b).y});
  input_.ButtonUp(POINT{CentreOf(b).x + 300, CentreOf(b).y});
  Pump();
  EXPECT_TRUE(Codes(WM_COMMAND).empty()) << "released outside: no click";
  EXPECT_FALSE(SendMessage(b, BM_GETSTATE, 0, 0) & BST_PUSHED);
}

// Space presses the focused button and its release clicks it; BM_CLICK clicks as the mouse
// would; BM_SETCHECK leaves a push button alone and a two-state box takes 2 as checked.
TEST_F(Standard, KeysAndMessagesClickButtons) {
  HWND box = Control("Button", "Box", BS_AUTOCHECKBOX | WS_TABSTOP, 9, {10, 10, 110, 34});
  SetFocus(box);
  Forget();
  input_.KeyDown(VK_SPACE);
  Pump();
  EXPECT_TRUE(SendMessage(box, BM_GETSTATE, 0, 0) & BST_PUSHED);
  EXPECT_TRUE(Codes(WM_COMMAND).empty()) << "the click is at the release";
  input_.KeyUp(VK_SPACE);
  Pump();
  EXPECT_EQ(Codes(WM_COMMAND), std::vector<int>{BN_CLICKED});
  EXPECT_EQ(SendMessage(box, BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessage(box, BM_GETSTATE, 0, 0) & (BST_CHECKED | BST_FOCUS), BST_CHECKED | BST_FOCUS);
  SendMessage(box, BM_CLICK, 0, 0);
  EXPECT_EQ(SendMessage(box, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  SendMessage(box, BM_SETCHECK, BST_INDETERMINATE, 0);
  EXPECT_EQ(SendMessage(box, BM_GETCHECK, 0, 0), BST_CHECKED) << "a two-state box has no third state";
  HWND push = Control("Button", "Go", BS_PUSHBUTTON, 10, {10, 40, 110, 64});
  SendMessage(push, BM_SETCHECK, BST_CHECKED, 0);
  EXPECT_EQ(SendMessage(push, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  // BM_SETSTATE draws it pressed, as the runtime does between Enter's press and release.
  SendMessage(push, BM_SETSTATE, 1, 0);
  EXPECT_TRUE(SendMessage(push, BM_GETSTATE, 0, 0) & BST_PUSHED);
  SendMessage(push, BM_SETSTATE, 0, 0);
  EXPECT_FALSE(SendMessage(push, BM_GETSTATE, 0, 0) & BST_PUSHED);
  // BM_SETIMAGE answers the picture it replaces.
  HDC dc = GetDC(form_);
  HBITMAP one = CreateCompatibleBitmap(dc, 8, 8), two = CreateCompatibleBitmap(dc, 8, 8);
  ReleaseDC(form_, dc);
  EXPECT_EQ(SendMessage(push, BM_SETIMAGE, IMAGE_BITMAP, one), 0);
  EXPECT_EQ(SendMessage(push, BM_SETIMAGE, IMAGE_BITMAP, two), static_cast<LRESULT>(one));
  EXPECT_EQ(SendMessage(push, BM_GETIMAGE, IMAGE_BITMAP, 0), static_cast<LRESULT>(two));
  DestroyWindow(push);
  DeleteObject(one);
  DeleteObject(two);
}

// An automatic radio button clears the others of its group (up to the next WS_GROUP), and
// the arrows of a dialog move through the group checking the one reached.
TEST_F(Standard, AutomaticRadioButtonsClearTheirGroup) {
  HWND a = Control("Button", "A", BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 1, {10, 10, 110, 30});
  HWND b = Control("Button", "B", BS_AUTORADIOBUTTON, 2, {10, 40, 110, 60});
  HWND c = Control("Button", "C", BS_AUTORADIOBUTTON, 3, {10, 70, 110, 90});
  HWND other = Control("Button", "D", BS_AUTORADIOBUTTON | WS_GROUP, 4, {10, 100, 110, 120});
  SendMessage(other, BM_SETCHECK, BST_CHECKED, 0);
  ClickAt(a, POINT{5, 5});
  ClickAt(c, POINT{5, 5});
  EXPECT_EQ(SendMessage(a, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(SendMessage(c, BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessage(other, BM_GETCHECK, 0, 0), BST_CHECKED) << "another group";
  SetFocus(c);
  MSG msg = KeyMessage(c, VK_UP);
  EXPECT_TRUE(IsDialogMessage(form_, msg));
  EXPECT_EQ(GetFocus(), b);
  EXPECT_EQ(SendMessage(b, BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessage(c, BM_GETCHECK, 0, 0), BST_UNCHECKED);
}

// Typing into an edit: characters go in at the caret, a selection is replaced, EN_UPDATE comes
// before EN_CHANGE for each change, the limit stops typing with EN_MAXTEXT.
TEST_F(Standard, TypingIntoAnEditInsertsReplacesAndStopsAtTheLimit) {
  HWND edit = Control("Edit", "", WS_BORDER | ES_AUTOHSCROLL, 11, {10, 10, 210, 34});
  ClickAt(edit, POINT{5, 5});
  Forget();
  Type("hello");
  EXPECT_EQ(Text(edit), "hello");
  std::vector<int> expected;
  for (int i = 0; i < 5; ++i) expected.insert(expected.end(), {EN_UPDATE, EN_CHANGE});
  EXPECT_EQ(Codes(WM_COMMAND), expected);
  // Shift+Left twice selects "lo"; typing replaces it.
  PressWith(VK_SHIFT, VK_LEFT);
  PressWith(VK_SHIFT, VK_LEFT);
  uint32_t start = 0, end = 0;
  SendMessage(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 3u);
  EXPECT_EQ(end, 5u);
  Type("p!");
  EXPECT_EQ(Text(edit), "help!");
  Press(VK_HOME);
  Press(VK_DELETE);
  Type("y");
  EXPECT_EQ(Text(edit), "yelp!");
  Press(VK_END);
  Press(VK_BACK);
  EXPECT_EQ(Text(edit), "yelp");
  SendMessage(edit, EM_LIMITTEXT, 6, 0);
  EXPECT_EQ(SendMessage(edit, EM_GETLIMITTEXT, 0, 0), 6);
  Forget();
  Type("ers");
  EXPECT_EQ(Text(edit), "yelper");
  EXPECT_EQ(Codes(WM_COMMAND), (std::vector<int>{EN_UPDATE, EN_CHANGE, EN_UPDATE, EN_CHANGE, EN_MAXTEXT}));
  // The limit holds for EM_REPLACESEL too, not for WM_SETTEXT.
  SendMessage(edit, EM_SETSEL, 0, -1);
  SendMessage(edit, EM_REPLACESEL, 1, reinterpret_cast<LPARAM>("1234567890"));
  EXPECT_EQ(Text(edit), "123456");
  SetWindowText(edit, "a longer text than six");
  EXPECT_EQ(Text(edit), "a longer text than six");
}

// The overwrite the runtime makes of an edit (Insert toggle off): select the one character
// after the caret, replace it with nothing (undoable), then let the typed character in.
TEST_F(Standard, AnEditAnswersTheMessagesOfTheRuntimesOverwrite) {
  HWND edit = Control("Edit", "abc", WS_BORDER | ES_AUTOHSCROLL, 12, {10, 10, 210, 34});
  SetFocus(edit);
  SendMessage(edit, EM_SETSEL, 0, 0);
  LRESULT sel = SendMessage(edit, EM_GETSEL, 0, 0);
  int from = LOWORD(static_cast<uint64_t>(sel));
  SendMessage(edit, EM_SETSEL, static_cast<WPARAM>(from), from + 1);
  SendMessage(edit, EM_REPLACESEL, 1, reinterpret_cast<LPARAM>(""));
  SendMessage(edit, WM_CHAR, 'X', 0);
  EXPECT_EQ(Text(edit), "Xbc");
  // Undo takes back the last replacement (the typed X), and undoing again redoes it.
  EXPECT_TRUE(SendMessage(edit, EM_CANUNDO, 0, 0));
  SendMessage(edit, EM_UNDO, 0, 0);
  EXPECT_EQ(Text(edit), "bc");
  SendMessage(edit, EM_UNDO, 0, 0);
  EXPECT_EQ(Text(edit), "Xbc");
  SetWindowText(edit, "new");
  EXPECT_FALSE(SendMessage(edit, EM_CANUNDO, 0, 0)) << "a new text empties the undo";
  EXPECT_FALSE(SendMessage(edit, EM_GETMODIFY, 0, 0));
}

// Styles that change what typing does.
TEST_F(Standard, EditStylesShapeWhatIsTyped) {
  struct Row {
    uint32_t style;
    const char* typed;
    const char* text;
  } rows[] = {
      {ES_UPPERCASE, "Mixed 1", "MIXED 1"}, {ES_LOWERCASE, "Mixed 1", "mixed 1"}, {ES_READONLY, "abc", "start"},
      {ES_NUMBER, "a1b2", "start12"},       {0, "\t\r", "start"},
  };
  for (const Row& row : rows) {
    HWND edit = Control("Edit", "start", WS_BORDER | ES_AUTOHSCROLL | row.style, 13, {10, 10, 300, 34});
    SetFocus(edit);
    SendMessage(edit, EM_SETSEL, 5, 5);
    if (row.style == ES_UPPERCASE || row.style == ES_LOWERCASE) SendMessage(edit, EM_SETSEL, 0, -1);
    Type(row.typed);
    EXPECT_EQ(Text(edit), row.text) << "style " << row.style;
    DestroyWindow(edit);
  }
  // Without ES_AUTOHSCROLL a single line takes only what fits its width.
  HWND narrow = Control("Edit", "", WS_BORDER, 14, {10, 10, 40, 34});
  SetFocus(narrow);
  Forget();
  Type("wwwwwwwwwwwwwwww");
  EXPECT_LT(Text(narrow).size(), 16u);
  EXPECT_FALSE(Text(narrow).empty());
  EXPECT_EQ(Codes(WM_COMMAND).back(), static_cast<int>(EN_MAXTEXT));
}

// A password edit shows its character, answers it, and gives its text to the program (not to
// the clipboard).
TEST_F(Standard, PasswordEditsKeepTheirCharacter) {
  HWND edit = Control("Edit", "", WS_BORDER | ES_PASSWORD | ES_AUTOHSCROLL, 15, {10, 10, 210, 34});
  EXPECT_EQ(SendMessage(edit, EM_GETPASSWORDCHAR, 0, 0), '*');
  SendMessage(edit, EM_SETPASSWORDCHAR, '#', 0);
  EXPECT_EQ(SendMessage(edit, EM_GETPASSWORDCHAR, 0, 0), '#');
  SetFocus(edit);
  Type("secret");
  EXPECT_EQ(Text(edit), "secret");
  SendMessage(edit, EM_SETPASSWORDCHAR, 0, 0);
  EXPECT_FALSE(GetWindowLong(edit, GWL_STYLE) & ES_PASSWORD) << "no character: the text shows";
}

// A multi-line edit's lines: counts, line of a character, start of a line, the line's text
// into a buffer whose first word is its size (no NUL added), lengths.
TEST_F(Standard, MultiLineEditsAnswerTheirLines) {
  HWND edit = Control("Edit", "first\r\nsecond line\r\n\r\nlast", WS_BORDER | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN, 16, {10, 10, 310, 110});
  EXPECT_EQ(SendMessage(edit, EM_GETLINECOUNT, 0, 0), 4);
  struct Row {
    int64_t index;
    int64_t line;
  } rows[] = {{0, 0}, {5, 0}, {7, 1}, {18, 1}, {20, 2}, {22, 3}, {25, 3}, {999, 3}};
  for (const Row& row : rows) EXPECT_EQ(SendMessage(edit, EM_LINEFROMCHAR, static_cast<WPARAM>(row.index), 0), row.line) << row.index;
  EXPECT_EQ(SendMessage(edit, EM_LINEINDEX, 1, 0), 7);
  EXPECT_EQ(SendMessage(edit, EM_LINEINDEX, 3, 0), 22);
  EXPECT_EQ(SendMessage(edit, EM_LINEINDEX, 4, 0), -1);
  EXPECT_EQ(SendMessage(edit, EM_LINELENGTH, 8, 0), 11);
  EXPECT_EQ(SendMessage(edit, EM_LINELENGTH, 20, 0), 0);
  char buffer[16];
  std::fill(std::begin(buffer), std::end(buffer), '~');
  buffer[0] = 6, buffer[1] = 0;  // room for six characters
  EXPECT_EQ(SendMessage(edit, EM_GETLINE, 1, reinterpret_cast<LPARAM>(buffer)), 6);
  EXPECT_EQ(std::string(buffer, 7), "second~");
  buffer[0] = 15, buffer[1] = 0;
  EXPECT_EQ(SendMessage(edit, EM_GETLINE, 3, reinterpret_cast<LPARAM>(buffer)), 4);
  EXPECT_EQ(SendMessage(edit, EM_GETLINE, 9, reinterpret_cast<LPARAM>(buffer)), 0);
  // EM_LINEFROMCHAR -1 is the line of the selection's start; Enter makes a new line.
  SendMessage(edit, EM_SETSEL, 9, 9);
  EXPECT_EQ(SendMessage(edit, EM_LINEFROMCHAR, static_cast<WPARAM>(-1), 0), 1);
  SetFocus(edit);
  Press(VK_RETURN);
  EXPECT_EQ(SendMessage(edit, EM_GETLINECOUNT, 0, 0), 5);
  EXPECT_EQ(Text(edit), "first\r\nse\r\ncond line\r\n\r\nlast");
  // Down keeps the column as far as the next line allows.
  SendMessage(edit, EM_SETSEL, 5, 5);
  Press(VK_DOWN);
  uint32_t start = 0;
  SendMessage(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), 0);
  EXPECT_EQ(start, 9u);
  EXPECT_EQ(SendMessage(edit, EM_SETTABSTOPS, 1, reinterpret_cast<LPARAM>(std::array<int32_t, 1>{16}.data())), 1);
}

// Margins, the formatting rectangle, read-only, focus notifications and the dialog codes.
TEST_F(Standard, EditsAnswerMarginsRectanglesAndFocus) {
  HWND edit = Control("Edit", "x", WS_BORDER | ES_AUTOHSCROLL, 17, {10, 10, 210, 34});
  SendMessage(edit, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(0, 0));
  EXPECT_EQ(SendMessage(edit, EM_GETMARGINS, 0, 0), MAKELPARAM(0, 0));
  SendMessage(edit, EM_SETMARGINS, EC_LEFTMARGIN, MAKELPARAM(7, 0));
  EXPECT_EQ(LOWORD(static_cast<uint64_t>(SendMessage(edit, EM_GETMARGINS, 0, 0))), 7);
  RECT client, format;
  GetClientRect(edit, client);
  SendMessage(edit, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&format));
  EXPECT_EQ(format.left, 7);
  EXPECT_EQ(format.right, client.right);
  RECT wanted{3, 2, 50, 20};
  SendMessage(edit, EM_SETRECT, 0, reinterpret_cast<LPARAM>(&wanted));
  SendMessage(edit, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&format));
  EXPECT_EQ(format, wanted);
  EXPECT_EQ(SendMessage(edit, EM_SETREADONLY, 1, 0), 1);
  EXPECT_TRUE(GetWindowLong(edit, GWL_STYLE) & ES_READONLY);
  EXPECT_EQ(SendMessage(edit, WM_GETDLGCODE, 0, 0), DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS);
  HWND multi = Control("Edit", "", WS_BORDER | ES_MULTILINE, 18, {10, 40, 210, 100});
  MSG enter = KeyMessage(multi, VK_RETURN), tab = KeyMessage(multi, VK_TAB);
  EXPECT_FALSE(SendMessage(multi, WM_GETDLGCODE, VK_RETURN, reinterpret_cast<LPARAM>(&enter)) & DLGC_WANTALLKEYS)
      << "without ES_WANTRETURN Enter is the dialog's";
  EXPECT_FALSE(SendMessage(multi, WM_GETDLGCODE, VK_TAB, reinterpret_cast<LPARAM>(&tab)) & DLGC_WANTALLKEYS);
  Forget();
  SetFocus(edit);
  SetFocus(multi);
  EXPECT_EQ(Heard({WM_COMMAND}), (std::vector<Told>{{WM_COMMAND, edit, 17, EN_SETFOCUS, 0}, {WM_COMMAND, edit, 17, EN_KILLFOCUS, 0},
                                                     {WM_COMMAND, multi, 18, EN_SETFOCUS, 0}}));
  POINT caret;
  EXPECT_TRUE(GetCaretPos(caret)) << "the focused edit has the caret";
  // WM_GETTEXT copies at most the buffer's size less one, and a NUL.
  SetWindowText(multi, "abcdef");
  char small[4] = {'~', '~', '~', '~'};
  EXPECT_EQ(SendMessage(multi, WM_GETTEXT, 3, reinterpret_cast<LPARAM>(small)), 2);
  EXPECT_EQ(std::string(small, 4), std::string("ab\0~", 4));
}

// The mouse: a click places the caret, a drag selects, a double click takes a word; the
// right button's press and release open the context menu (its Escape closes it).
TEST_F(Standard, TheMouseSelectsInAnEdit) {
  HWND edit = Control("Edit", "one two three", WS_BORDER | ES_AUTOHSCROLL, 19, {10, 10, 310, 34});
  LRESULT at = SendMessage(edit, EM_POSFROMCHAR, 4, 0);
  POINT two{GET_X_LPARAM(at) + 1, GET_Y_LPARAM(at) + 4};
  ClickAt(edit, two);
  uint32_t start = 0, end = 0;
  SendMessage(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 4u);
  EXPECT_EQ(end, 4u);
  LRESULT far = SendMessage(edit, EM_POSFROMCHAR, 7, 0);
  POINT p = two, q{GET_X_LPARAM(far), GET_Y_LPARAM(far) + 4};
  ClientToScreen(edit, p);
  ClientToScreen(edit, q);
  input_.ButtonDown(p);
  input_.MoveTo(q);
  input_.ButtonUp(q);
  Pump();
  SendMessage(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 4u);
  EXPECT_EQ(end, 7u);
  EXPECT_EQ(LOWORD(static_cast<uint64_t>(SendMessage(edit, EM_CHARFROMPOS, 0, MAKELPARAM(two.x, two.y)))), 4);
  clock_.Advance(1000);
  ClientToScreen(edit, two);
  two.x += GET_X_LPARAM(SendMessage(edit, EM_POSFROMCHAR, 9, 0)) - GET_X_LPARAM(at);
  input_.DoubleClick(two);
  Pump();
  SendMessage(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 8u);
  EXPECT_EQ(end, 13u);
}

// A sorted list box: where items go, what is found and selected, and the LB_ERR answers.
TEST_F(Standard, ListBoxesKeepSortFindAndSelect) {
  HWND list = Control("ListBox", "", WS_BORDER | LBS_SORT | LBS_NOTIFY, 20, {10, 10, 210, 110});
  struct Add {
    const char* text;
    LRESULT index;
  } adds[] = {{"pear", 0}, {"apple", 0}, {"Banana", 1}, {"cherry", 2}, {"apricot", 1}};
  for (const Add& a : adds) EXPECT_EQ(SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(a.text)), a.index) << a.text;
  const char* order[] = {"apple", "apricot", "Banana", "cherry", "pear"};
  ASSERT_EQ(SendMessage(list, LB_GETCOUNT, 0, 0), 5);
  for (int i = 0; i < 5; ++i) {
    char buffer[32];
    EXPECT_EQ(SendMessage(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buffer)), static_cast<LRESULT>(std::strlen(order[i])));
    EXPECT_STREQ(buffer, order[i]);
  }
  struct Find {
    UINT message;
    int64_t after;
    const char* text;
    LRESULT found;
  } finds[] = {
      {LB_FINDSTRING, -1, "ap", 0},    {LB_FINDSTRING, 0, "ap", 1},      {LB_FINDSTRING, 1, "ap", 0},
      {LB_FINDSTRING, -1, "BAN", 2},   {LB_FINDSTRING, -1, "kiwi", LB_ERR}, {LB_FINDSTRINGEXACT, -1, "APPLE", 0},
      {LB_FINDSTRINGEXACT, -1, "app", LB_ERR}, {LB_SELECTSTRING, -1, "ch", 3},
  };
  for (const Find& f : finds) {
    EXPECT_EQ(SendMessage(list, f.message, static_cast<WPARAM>(f.after), reinterpret_cast<LPARAM>(f.text)), f.found) << f.text << " after " << f.after;
  }
  EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), 3);
  EXPECT_EQ(SendMessage(list, LB_GETTEXTLEN, 4, 0), 4);
  EXPECT_EQ(SendMessage(list, LB_GETTEXTLEN, 5, 0), LB_ERR);
  EXPECT_EQ(SendMessage(list, LB_SETCURSEL, 9, 0), LB_ERR);
  EXPECT_EQ(SendMessage(list, LB_SETCURSEL, static_cast<WPARAM>(-1), 0), LB_ERR) << "-1 clears, and answers LB_ERR";
  EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), LB_ERR);
  EXPECT_EQ(SendMessage(list, LB_GETSELCOUNT, 0, 0), LB_ERR) << "a single-selection list";
  EXPECT_EQ(SendMessage(list, LB_DELETESTRING, 0, 0), 4) << "the count left";
  EXPECT_EQ(SendMessage(list, LB_DELETESTRING, 4, 0), LB_ERR);
  EXPECT_EQ(SendMessage(list, LB_INSERTSTRING, 1, reinterpret_cast<LPARAM>("zz")), 1) << "insert keeps its place even sorted";
  EXPECT_EQ(SendMessage(list, LB_INSERTSTRING, 7, reinterpret_cast<LPARAM>("x")), LB_ERR);
  EXPECT_EQ(SendMessage(list, LB_SETITEMDATA, 1, 0x1234), 1);
  EXPECT_EQ(SendMessage(list, LB_GETITEMDATA, 1, 0), 0x1234);
  EXPECT_EQ(SendMessage(list, LB_ADDSTRING, 0, 0), LB_ERR) << "no text";
  int32_t stops[] = {40, 80};
  EXPECT_EQ(SendMessage(list, LB_SETTABSTOPS, 2, reinterpret_cast<LPARAM>(stops)), 1);
  SendMessage(list, LB_RESETCONTENT, 0, 0);
  EXPECT_EQ(SendMessage(list, LB_GETCOUNT, 0, 0), 0);
}

// The keyboard moves a list's selection and tells the form with LBS_NOTIFY only; the
// messages that set it tell nothing.
TEST_F(Standard, ArrowKeysMoveAListsSelection) {
  for (bool notify : {true, false}) {
    HWND list = Control("ListBox", "", WS_BORDER | (notify ? LBS_NOTIFY : 0), 21, {10, 10, 210, 110});
    for (const char* s : {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"}) {
      SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    }
    SetFocus(list);
    Forget();
    Press(VK_DOWN);
    EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), 0) << "Down from no selection takes the first";
    Press(VK_DOWN);
    Press(VK_DOWN);
    EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), 2);
    Press(VK_UP);
    EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), 1);
    Press(VK_END);
    EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), 9);
    EXPECT_GT(SendMessage(list, LB_GETTOPINDEX, 0, 0), 0) << "the selection scrolled into view";
    Press(VK_HOME);
    Type("t");
    EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), 1) << "a letter takes the next item it starts";
    Type("t");
    EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), 2);
    std::vector<int> codes = Codes(WM_COMMAND);
    size_t changes = static_cast<size_t>(std::count(codes.begin(), codes.end(), LBN_SELCHANGE));
    EXPECT_EQ(changes, notify ? 8u : 0u);
    Forget();
    SendMessage(list, LB_SETCURSEL, 5, 0);
    EXPECT_TRUE(Codes(WM_COMMAND).empty());
    DestroyWindow(list);
  }
}

// Several selections: LB_SETSEL, LB_GETSELITEMS into a buffer of a given size, clicks that
// toggle (LBS_MULTIPLESEL) and Shift ranges (LBS_EXTENDEDSEL).
TEST_F(Standard, ListBoxesSelectSeveralItems) {
  HWND multi = Control("ListBox", "", WS_BORDER | LBS_MULTIPLESEL | LBS_NOTIFY, 22, {10, 10, 210, 200});
  for (int i = 0; i < 6; ++i) SendMessage(multi, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(("item " + std::to_string(i)).c_str()));
  SendMessage(multi, LB_SETSEL, 1, 1);
  SendMessage(multi, LB_SETSEL, 1, 4);
  EXPECT_EQ(SendMessage(multi, LB_GETSELCOUNT, 0, 0), 2);
  int h = static_cast<int>(SendMessage(multi, LB_GETITEMHEIGHT, 0, 0));
  ClickAt(multi, POINT{10, 2 * h + h / 2});
  ClickAt(multi, POINT{10, 1 * h + h / 2});
  int32_t items[8] = {};
  EXPECT_EQ(SendMessage(multi, LB_GETSELITEMS, 8, reinterpret_cast<LPARAM>(items)), 2);
  EXPECT_EQ(items[0], 2);
  EXPECT_EQ(items[1], 4);
  EXPECT_EQ(SendMessage(multi, LB_GETSELITEMS, 1, reinterpret_cast<LPARAM>(items)), 1) << "no more than the buffer holds";
  SendMessage(multi, LB_SETSEL, 1, -1);
  EXPECT_EQ(SendMessage(multi, LB_GETSELCOUNT, 0, 0), 6);
  HWND extended = Control("ListBox", "", WS_BORDER | LBS_EXTENDEDSEL, 23, {220, 10, 420, 200});
  for (int i = 0; i < 6; ++i) SendMessage(extended, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(("item " + std::to_string(i)).c_str()));
  ClickAt(extended, POINT{10, h / 2});
  input_.KeyDown(VK_SHIFT);
  input_.Click(extended, POINT{10, 3 * h + h / 2});
  input_.KeyUp(VK_SHIFT);
  Pump();
  EXPECT_EQ(SendMessage(extended, LB_GETSELCOUNT, 0, 0), 4);
  EXPECT_EQ(SendMessage(extended, LB_GETCARETINDEX, 0, 0), 3);
}

// Columns: items run down a column and on to the next; Right moves a column over.
TEST_F(Standard, MultiColumnListsMoveByColumns) {
  HWND list = Control("ListBox", "", WS_BORDER | LBS_MULTICOLUMN, 24, {10, 10, 310, 80});
  SendMessage(list, LB_SETCOLUMNWIDTH, 100, 0);
  for (int i = 0; i < 12; ++i) SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(("n" + std::to_string(10 + i)).c_str()));
  int h = static_cast<int>(SendMessage(list, LB_GETITEMHEIGHT, 0, 0));
  RECT client;
  GetClientRect(list, client);
  int rows = client.bottom / h;
  RECT second;
  SendMessage(list, LB_GETITEMRECT, static_cast<WPARAM>(rows), reinterpret_cast<LPARAM>(&second));
  EXPECT_EQ(second.left, 100) << "the next column";
  EXPECT_EQ(second.top, 0);
  SetFocus(list);
  SendMessage(list, LB_SETCURSEL, 0, 0);
  Press(VK_RIGHT);
  EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), rows);
}

// LB_DIR lists a folder's files by pattern, and its folders in brackets with DDL_DIRECTORY.
TEST_F(Standard, ListBoxesListDirectories) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("zep_lbdir_" + std::to_string(::getpid()));
  fs::create_directories(dir / "sub");
  for (const char* name : {"b.txt", "a.txt", "c.dat"}) std::ofstream(dir / name) << "x";
  HWND list = Control("ListBox", "", WS_BORDER, 25, {10, 10, 210, 110});
  std::string spec = (dir / "*.txt").string();
  EXPECT_EQ(SendMessage(list, LB_DIR, DDL_READWRITE, reinterpret_cast<LPARAM>(spec.c_str())), 1) << "the last one added";
  SendMessage(list, LB_RESETCONTENT, 0, 0);
  SendMessage(list, LB_DIR, DDL_DIRECTORY, reinterpret_cast<LPARAM>(spec.c_str()));
  std::vector<std::string> got;
  for (int i = 0; i < SendMessage(list, LB_GETCOUNT, 0, 0); ++i) {
    char buffer[64];
    SendMessage(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buffer));
    got.push_back(buffer);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"a.txt", "b.txt", "[..]", "[sub]"})) << "files, then folders (an unsorted list keeps that order)";
  EXPECT_EQ(SendMessage(list, LB_DIR, 0, reinterpret_cast<LPARAM>("/no/such/folder/*")), LB_ERR);
  fs::remove_all(dir);
}

// A drop-down list combo box by the keyboard: Down changes the selection without dropping,
// F4 drops the list, Enter takes the choice; the notifications in the platform's order.
TEST_F(Standard, DropDownListsFollowTheKeys) {
  HWND combo = Control("ComboBox", "", CBS_DROPDOWNLIST | CBS_SORT | WS_TABSTOP, 30, {10, 10, 210, 160});
  for (const char* s : {"Oslo", "Bergen", "Tromso", "Alta"}) SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  RECT w;
  GetWindowRect(combo, w);
  EXPECT_LT(w.Height(), 40) << "the window is the field; its height was the dropped size";
  HWND list = 0, edit = 0;
  EnumChildWindows(combo, [&](HWND h) {
    std::string cls;
    GetClassName(h, cls);
    if (cls == "Edit") edit = h;
    return true;
  });
  EXPECT_EQ(edit, 0u) << "a drop-down list has no edit";
  SendMessage(combo, CB_SETCURSEL, 0, 0);
  EXPECT_EQ(Text(combo), "Alta");
  SetFocus(combo);
  Forget();
  Press(VK_DOWN);
  EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(Text(combo), "Bergen");
  Press(VK_F4);
  EXPECT_TRUE(SendMessage(combo, CB_GETDROPPEDSTATE, 0, 0));
  Press(VK_DOWN);
  Press(VK_RETURN);
  EXPECT_FALSE(SendMessage(combo, CB_GETDROPPEDSTATE, 0, 0));
  EXPECT_EQ(Text(combo), "Oslo");
  EXPECT_EQ(Codes(WM_COMMAND), (std::vector<int>{CBN_SELCHANGE, CBN_DROPDOWN, CBN_SELCHANGE, CBN_SELENDOK, CBN_CLOSEUP}));
  // Escape leaves the list and takes back what changed while it was down.
  Press(VK_F4);
  Press(VK_UP);
  Forget();
  Press(VK_ESCAPE);
  EXPECT_EQ(Text(combo), "Oslo");
  EXPECT_EQ(Codes(WM_COMMAND), (std::vector<int>{CBN_SELENDCANCEL, CBN_CLOSEUP}));
  // A letter selects the next item it starts.
  Forget();
  Type("t");
  EXPECT_EQ(Text(combo), "Tromso");
  EXPECT_EQ(Codes(WM_COMMAND), std::vector<int>{CBN_SELCHANGE});
  (void)list;
}

// A drop-down combo box: an edit child (id 1001) whose changes the combo box tells as
// CBN_EDITUPDATE and CBN_EDITCHANGE, focus as CBN_SETFOCUS; the CB_ messages answer.
TEST_F(Standard, DropDownCombosHaveAnEditAndAList) {
  HWND combo = Control("ComboBox", "", CBS_DROPDOWN | WS_TABSTOP, 31, {10, 10, 210, 160});
  HWND edit = GetDlgItem(combo, 1001);
  ASSERT_NE(edit, 0u);
  std::string cls;
  GetClassName(edit, cls);
  EXPECT_EQ(cls, "Edit");
  for (const char* s : {"red", "green", "blue"}) SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  EXPECT_EQ(SendMessage(combo, CB_GETCOUNT, 0, 0), 3);
  Forget();
  SetFocus(combo);
  EXPECT_EQ(GetFocus(), edit) << "the focus goes on to the edit";
  Type("gr");
  EXPECT_EQ(Codes(WM_COMMAND), (std::vector<int>{CBN_SETFOCUS, CBN_EDITUPDATE, CBN_EDITCHANGE, CBN_EDITUPDATE, CBN_EDITCHANGE}));
  EXPECT_EQ(Text(combo), "gr");
  EXPECT_EQ(SendMessage(combo, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("gr")), 1);
  EXPECT_EQ(Text(combo), "green");
  EXPECT_EQ(SendMessage(combo, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("x")), CB_ERR);
  EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), 1) << "a failed search keeps the selection";
  char buffer[16];
  EXPECT_EQ(SendMessage(combo, CB_GETLBTEXT, 2, reinterpret_cast<LPARAM>(buffer)), 4);
  EXPECT_STREQ(buffer, "blue");
  EXPECT_EQ(SendMessage(combo, CB_GETLBTEXTLEN, 3, 0), CB_ERR);
  EXPECT_EQ(SendMessage(combo, CB_LIMITTEXT, 3, 0), 1);
  SendMessage(combo, CB_SETEDITSEL, 0, MAKELPARAM(0, -1));
  Type("abcdef");
  EXPECT_EQ(Text(combo), "abc");
  Forget();
  Press(VK_DOWN);
  EXPECT_EQ(Codes(WM_COMMAND), std::vector<int>{CBN_SELCHANGE}) << "Down in the edit moves the list; the text it sets is no edit";
  EXPECT_EQ(Text(combo), "blue");
  HWND dropList = Control("ComboBox", "", CBS_DROPDOWNLIST, 32, {10, 50, 210, 160});
  EXPECT_EQ(SendMessage(dropList, CB_GETEDITSEL, 0, 0), CB_ERR);
  EXPECT_EQ(SendMessage(dropList, CB_LIMITTEXT, 3, 0), CB_ERR);
  EXPECT_EQ(SendMessage(dropList, CB_SETCURSEL, 0, 0), CB_ERR) << "no items";
}

// The mouse on a drop-down list: a click drops it, a click on an item takes it and closes.
TEST_F(Standard, TheMouseChoosesFromADroppedList) {
  HWND combo = Control("ComboBox", "", CBS_DROPDOWNLIST, 33, {10, 10, 210, 160});
  for (const char* s : {"one", "two", "three"}) SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  ClickAt(combo, POINT{20, 8});
  ASSERT_TRUE(SendMessage(combo, CB_GETDROPPEDSTATE, 0, 0));
  RECT dropped;
  SendMessage(combo, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
  RECT w;
  GetWindowRect(combo, w);
  EXPECT_EQ(dropped.top, w.top);
  HWND popup = WindowFromPoint(POINT{w.left + 20, w.bottom + 5});
  ASSERT_NE(popup, 0u);
  std::string cls;
  GetClassName(popup, cls);
  EXPECT_EQ(cls, "ComboLBox");
  int h = static_cast<int>(SendMessage(popup, LB_GETITEMHEIGHT, 0, 0));
  Forget();
  input_.Click(POINT{w.left + 20, w.bottom + 1 + h + h / 2});
  Pump();
  EXPECT_FALSE(SendMessage(combo, CB_GETDROPPEDSTATE, 0, 0));
  EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), 1) << "the second row";
  EXPECT_EQ(Codes(WM_COMMAND), (std::vector<int>{CBN_SELCHANGE, CBN_SELENDOK, CBN_CLOSEUP}));
}

// A scroll bar tells its parent what is asked and stays where it is until told; its range
// and page bound the position.
TEST_F(Standard, ScrollBarsAskAndAreTold) {
  HWND bar = Control("ScrollBar", "", SBS_VERT | WS_TABSTOP, 40, {10, 10, 27, 210});
  EXPECT_TRUE(SetScrollRange(bar, SB_CTL, 0, 50, false));
  EXPECT_EQ(SetScrollPos(bar, SB_CTL, 20, true), 0);
  EXPECT_EQ(SetScrollPos(bar, SB_CTL, 99, true), 20) << "the previous position";
  EXPECT_EQ(GetScrollPos(bar, SB_CTL), 50) << "kept inside the range";
  SCROLLINFO info;
  info.fMask = SIF_PAGE | SIF_POS;
  info.nPage = 11;
  info.nPos = 50;
  EXPECT_EQ(SetScrollInfo(bar, SB_CTL, info, true), 40) << "the last position a page shows whole: max - page + 1";
  SetScrollPos(bar, SB_CTL, 10, true);
  Forget();
  ClickAt(bar, POINT{8, 8});
  ClickAt(bar, POINT{8, 195});
  ClickAt(bar, POINT{8, 150});
  EXPECT_EQ(Heard({WM_VSCROLL}), (std::vector<Told>{{WM_VSCROLL, bar, 40, SB_LINEUP, 0}, {WM_VSCROLL, bar, 40, SB_ENDSCROLL, 0},
                                                     {WM_VSCROLL, bar, 40, SB_LINEDOWN, 0}, {WM_VSCROLL, bar, 40, SB_ENDSCROLL, 0},
                                                     {WM_VSCROLL, bar, 40, SB_PAGEDOWN, 0}, {WM_VSCROLL, bar, 40, SB_ENDSCROLL, 0}}));
  EXPECT_EQ(GetScrollPos(bar, SB_CTL), 10) << "a bar moves only when told";
  SetFocus(bar);
  Forget();
  Press(VK_NEXT);
  Press(VK_HOME);
  EXPECT_EQ(Codes(WM_VSCROLL), (std::vector<int>{SB_PAGEDOWN, SB_ENDSCROLL, SB_TOP, SB_ENDSCROLL}));
  int lo = -1, hi = -1;
  EXPECT_TRUE(GetScrollRange(bar, SB_CTL, &lo, &hi));
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 50);
  HWND horizontal = Control("ScrollBar", "", SBS_HORZ, 41, {40, 10, 240, 27});
  SetScrollRange(horizontal, SB_CTL, 0, 10, false);
  Forget();
  ClickAt(horizontal, POINT{195, 8});
  EXPECT_EQ(Heard({WM_HSCROLL}).front(), (Told{WM_HSCROLL, horizontal, 41, SB_LINERIGHT, 0}));
  // A dragged thumb tells where it is while dragged and where it was let go.
  SetScrollRange(bar, SB_CTL, 0, 100, true);
  SetScrollPos(bar, SB_CTL, 0, true);
  info.fMask = SIF_PAGE;
  info.nPage = 0;
  SetScrollInfo(bar, SB_CTL, info, true);
  Forget();
  // The thumb is an arrow's height long below the first arrow; the track left for it is
  // 200 - 2 * 17 - 17 = 149 pixels for 100 positions.
  POINT thumb{8, 17 + 4}, moved{8, 17 + 4 + 75};
  ClientToScreen(bar, thumb);
  ClientToScreen(bar, moved);
  input_.ButtonDown(thumb);
  input_.MoveTo(moved);
  input_.ButtonUp(moved);
  Pump();
  std::vector<int> codes = Codes(WM_VSCROLL);
  ASSERT_GE(codes.size(), 3u);
  EXPECT_EQ(codes[0], SB_THUMBTRACK);
  EXPECT_EQ(codes[codes.size() - 2], SB_THUMBPOSITION);
  EXPECT_EQ(codes.back(), SB_ENDSCROLL);
  EXPECT_NEAR(Heard({WM_VSCROLL})[codes.size() - 2].pos, 50, 1);
}

// A static takes no mouse unless it notifies; then a click is STN_CLICKED. Its picture
// answers the one it replaces.
TEST_F(Standard, StaticsNotifyOnlyWhenAsked) {
  HWND quiet = Control("Static", "Label", SS_LEFT, 50, {10, 10, 110, 30});
  HWND loud = Control("Static", "Link", SS_LEFT | SS_NOTIFY, 51, {10, 40, 110, 60});
  POINT in{CentreOf(quiet)};
  EXPECT_EQ(SendMessage(quiet, WM_NCHITTEST, 0, MAKELPARAM(in.x, in.y)), HTTRANSPARENT);
  Forget();
  ClickAt(loud, POINT{5, 5});
  EXPECT_EQ(Heard({WM_COMMAND}), (std::vector<Told>{{WM_COMMAND, loud, 51, STN_CLICKED, 0}}));
  HDC dc = GetDC(form_);
  HBITMAP picture = CreateCompatibleBitmap(dc, 4, 4);
  ReleaseDC(form_, dc);
  HWND image = Control("Static", "", SS_BITMAP, 52, {10, 70, 50, 110});
  EXPECT_EQ(SendMessage(image, STM_SETIMAGE, IMAGE_BITMAP, picture), 0);
  EXPECT_EQ(SendMessage(image, STM_GETIMAGE, IMAGE_BITMAP, 0), static_cast<LRESULT>(picture));
  DestroyWindow(image);
  DeleteObject(picture);
}

}  // namespace
}  // namespace zep::window::testing
