// Dialog helpers, and the COBOL-facing entries that refuse numbers where pointers belong.
#include <fstream>

#include "platform/window/common_control_codes.h"
#include "platform/window/control_codes.h"
#include "platform/window/dialog.h"
#include "platform/window/narrow.h"
#include "tests/platform/window/window_fixture.h"

namespace zep::window::testing {
namespace {

// A child that keeps its check state as a button would.
LRESULT CheckProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  // The state lives in the window's own user data, so one procedure serves several buttons without
  // mixing them up. The comma operator drops the old value that SetWindowLong returns and answers
  // 0.
  if (m == BM_SETCHECK) return SetWindowLong(h, GWL_USERDATA, static_cast<int64_t>(w)), 0;
  if (m == BM_GETCHECK) return GetWindowLong(h, GWL_USERDATA);
  return DefWindowProc(h, m, w, l);
}

// A child that keeps the strings a list box is given.
std::vector<std::string>* listed;
// Works only while `listed` points at a living vector, so a test sets it before anything is sent
// to the list. push_back builds a std::string from the pointer, so the sender's text need not
// outlive the message.
LRESULT ListProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == LB_RESETCONTENT) return listed->clear(), 0;
  if (m == LB_ADDSTRING) return listed->push_back(reinterpret_cast<const char*>(l)), 0;
  return DefWindowProc(h, m, w, l);
}

class DialogTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    WNDCLASS check;
    check.lpszClassName = "ZepTestCheck";
    check.lpfnWndProc = CheckProc;
    RegisterClass(check);
    WNDCLASS list;
    list.lpszClassName = "ZepTestList";
    list.lpfnWndProc = ListProc;
    RegisterClass(list);
    dialog_ = Make("Dialog", WS_POPUP | WS_CAPTION | WS_VISIBLE);
  }
  // For a child window the menu argument carries the control's id, which is how the dialog calls
  // find it later.
  HWND Child(const char* cls, int id, uint32_t style) {
    HWND h = CreateWindowEx(0, cls, "", WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, dialog_, static_cast<HMENU>(id));
    return h;
  }
  HWND dialog_ = 0;
};

TEST_F(DialogTest, ItemNumbersAreReadOnlyWhenTheWholeTextIsOne) {
  Make("", WS_CHILD | WS_VISIBLE, dialog_, 10);
  struct Row {
    const char* text;
    bool isSigned;
    bool translated;
    int64_t value;
  } rows[] = {
      {"  42", false, true, 42},         {"-7", true, true, -7},
      {"-7", false, false, 0},           {"12a", false, false, 0},
      {"", false, false, 0},             {"4294967295", false, true, 4294967295LL},
      {"4294967296", false, false, 0},   {"2147483648", true, false, 0},
      {"-2147483648", true, true, -2147483648LL}, {"+5", true, true, 5},
  };
  for (const Row& row : rows) {
    SetDlgItemText(dialog_, 10, row.text);
    // Starts as the opposite of the expected answer, so the check below passes only if the call
    // writes the flag. The rows sit on the 32-bit limits: 4294967295 is the largest unsigned value
    // and one more fails; 2147483648 is one too many when signed.
    bool translated = !row.translated;
    EXPECT_EQ(GetDlgItemInt(dialog_, 10, &translated, row.isSigned), row.value) << row.text;
    EXPECT_EQ(translated, row.translated) << row.text;
  }
  SetDlgItemInt(dialog_, 10, -12, true);
  EXPECT_EQ(GetDlgItemText(dialog_, 10), "-12");
  // The same 32 bits read as unsigned: -1 becomes 4294967295.
  SetDlgItemInt(dialog_, 10, -1, false);
  EXPECT_EQ(GetDlgItemText(dialog_, 10), "4294967295");
}

TEST_F(DialogTest, RadioButtonsTabStopsAndGroups) {
  HWND r1 = Child("ZepTestCheck", 1, WS_GROUP | WS_TABSTOP);
  HWND r2 = Child("ZepTestCheck", 2, 0);
  HWND r3 = Child("ZepTestCheck", 3, 0);
  HWND off = Child("ZepTestCheck", 4, WS_GROUP | WS_TABSTOP | WS_DISABLED);
  HWND last = Child("ZepTestCheck", 5, WS_GROUP | WS_TABSTOP);
  // Button 1 is checked first so that CheckRadioButton has something to clear when it picks 2 out
  // of 1 to 3.
  CheckDlgButton(dialog_, 1, BST_CHECKED);
  ASSERT_TRUE(CheckRadioButton(dialog_, 1, 3, 2));
  EXPECT_EQ(IsDlgButtonChecked(dialog_, 1), BST_UNCHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dialog_, 2), BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dialog_, 3), BST_UNCHECKED);
  struct Row {
    HWND from;
    bool previous;
    HWND tab;
  } tabs[] = {{r1, false, last}, {last, false, r1}, {r1, true, last}, {0, false, r1}};
  // Only r1 and last are enabled tab stops: r2 and r3 lack WS_TABSTOP and `off` is disabled. The
  // search therefore goes from r1 to last, wraps round either way, and starts at r1 when given no
  // window.
  for (const Row& row : tabs) EXPECT_EQ(GetNextDlgTabItem(dialog_, row.from, row.previous), row.tab);
  // A group runs from one WS_GROUP control up to the next, here r1, r2, r3. Moving on from r3
  // wraps to r1 and back from r1 to r3, while last, alone in its group, gives itself.
  Row groups[] = {{r1, false, r2}, {r3, false, r1}, {r1, true, r3}, {last, false, last}};
  for (const Row& row : groups) EXPECT_EQ(GetNextDlgGroupItem(dialog_, row.from, row.previous), row.tab);
  (void)off;
}

TEST_F(DialogTest, DirectoryListsFillTheListAndTheStatic) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(ZEP_WINDOW_ARTIFACT_DIR) / "dirlist";
  // Files left by an earlier run would show up in the lists, so the directory is built afresh.
  fs::remove_all(dir);
  fs::create_directories(dir / "sub");
  for (const char* f : {"a.txt", "B.TXT", "c.log"}) std::ofstream(dir / f) << "x";
  std::vector<std::string> got;
  // Must come before the first DlgDirList, whose strings ListProc stores through this pointer.
  listed = &got;
  Child("ZepTestList", 20, 0);
  Make("", WS_CHILD | WS_VISIBLE, dialog_, 21);
  struct Row {
    UINT types;
    std::vector<std::string> names;
  } rows[] = {
      {DDL_READWRITE, {"B.TXT", "a.txt"}},
      {DDL_DIRECTORY, {"B.TXT", "a.txt", "[..]", "[sub]"}},
      {DDL_DIRECTORY | DDL_EXCLUSIVE, {"[..]", "[sub]"}},
  };
  for (const Row& row : rows) {
    // Built anew for each row because DlgDirList cuts the string down to the bare pattern, as
    // checked below.
    std::string spec = (dir / "*.txt").string();
    ASSERT_TRUE(DlgDirList(dialog_, spec, 20, 21, row.types));
    // B.TXT matches although the pattern is in lower case, and c.log is left out. Files come
    // before the bracketed directories. Equality also shows that the list is emptied between rows,
    // since names would otherwise pile up in `got`.
    EXPECT_EQ(got, row.names) << row.types;
    EXPECT_EQ(spec, "*.txt");
    EXPECT_EQ(GetDlgItemText(dialog_, 21), dir.lexically_normal().string());
  }
  std::string missing = (dir / "none" / "*.txt").string();
  EXPECT_FALSE(DlgDirList(dialog_, missing, 20, 21, DDL_READWRITE));
}

TEST_F(DialogTest, TheCobolFacingEntriesRefuseNumbersWherePointersBelong) {
  HWND w = Make("Kept", WS_OVERLAPPEDWINDOW);
  struct Row {
    UINT message;
    bool refused;
  } rows[] = {{WM_SETTEXT, true}, {WM_GETTEXT, true}, {WM_NCCALCSIZE, true}, {WM_NOTIFY, true},
              {WM_GETTEXTLENGTH, false}, {WM_USER + 1, false}, {WM_KEYDOWN, false},
              // the controls' text and record messages; SB_SETTEXT is WM_USER + 1 to any other class
              {LB_ADDSTRING, true}, {CB_GETLBTEXT, true}, {EM_GETRECT, true}, {EM_GETSEL, true},
              {SB_SETTEXT, false}};
  for (const Row& row : rows) {
    bool refused = !row.refused;
    SendMessage32(w, row.message, 0, 0x12345678, &refused);
    EXPECT_EQ(refused, row.refused) << MessageName(row.message);
    // The post matters only for refused rows, where it must fail; for the others the right-hand
    // side is false whatever it returns.
    EXPECT_FALSE(PostMessage32(w, row.message, 0, 0x1234, &refused) && row.refused);
  }
  EXPECT_EQ(GetWindowText(w), "Kept") << "the refused WM_SETTEXT changed nothing";
  // A pointer that may be none is taken as none; the status bar's text message is its own.
  bool refused = true;
  SendMessage32(w, EM_GETSEL, 0, 0, &refused);
  EXPECT_FALSE(refused);
  HWND status = CreateWindowEx(0, "msctls_statusbar32", "", WS_CHILD, 0, 0, 10, 10, w, 0);
  // The same number, WM_USER + 1, passed for the ordinary window in the table; here the window's
  // class makes its lParam a text pointer, so 0x1234 is refused.
  SendMessage32(status, SB_SETTEXT, 0, 0x1234, &refused);
  EXPECT_TRUE(refused);
  EXPECT_EQ(SendMessage32(w, WM_GETTEXTLENGTH, 0, 0), 4);
  char small[3];
  // Three bytes hold two characters and the terminating null, so "Kept" is cut to "Ke" and the
  // count leaves out the null.
  EXPECT_EQ(GetWindowText32(w, small, sizeof small), 2) << "clamped to the buffer";
  EXPECT_STREQ(small, "Ke");
  // A size of zero or less leaves no room even for the null, and the answer is 0.
  EXPECT_EQ(GetWindowText32(w, small, 0), 0);
  EXPECT_EQ(GetWindowText32(w, small, -5), 0);
}

}  // namespace
}  // namespace zep::window::testing
