// A form of every control: its picture, the colours each control asks of the form, the font
// each keeps, and Tab through all of them by the dialog keys.
#include <cstdio>
#include <memory>

#include "tests/platform/window/control_fixture.h"
#include "tests/platform/window/demo/controls_form.h"

namespace zep::window::testing {
namespace {

class Form : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    MoveWindow(form_, 40, 40, 720, 480, true);
    SetWindowText(form_, "Every control");
    demo::BuildControlsForm(form_);
    Pump();
  }
  // The queue run as a dialog's loop runs it.
  void DialogPump() {
    MSG msg;
    while (PeekMessage(msg, 0, 0, 0, PM_REMOVE)) {
      if (!IsDialogMessage(form_, msg)) {
        TranslateMessage(msg);
        DispatchMessage(msg);
      }
    }
  }
  HWND Item(int id) { return GetDlgItem(form_, id); }
};

// Each control asks its form for its colours with the platform's message while it paints;
// the brush the form answers is what the control fills with.
TEST_F(Form, ControlsAskTheFormForTheirColours) {
  struct Row {
    int id;
    UINT message;
  } rows[] = {
      {demo::kName, WM_CTLCOLOREDIT},    {demo::kOk, WM_CTLCOLORBTN},           {demo::kCheck, WM_CTLCOLORSTATIC},
      {demo::kGroup, WM_CTLCOLORSTATIC}, {demo::kList, WM_CTLCOLORLISTBOX},     {demo::kScroll, WM_CTLCOLORSCROLLBAR},
      {demo::kLabel, WM_CTLCOLORSTATIC}, {demo::kDropList, WM_CTLCOLORLISTBOX}, {demo::kTrack, WM_CTLCOLORSTATIC},
  };
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  onColour_ = [&](UINT, HDC, HWND) -> LRESULT { return red; };
  for (const Row& row : rows) {
    Forget();
    InvalidateRect(Item(row.id), nullptr, true);
    PaintPendingWindows();
    bool asked = false;
    for (const Told& t : Heard()) asked |= t.message == row.message && t.id == row.id;
    EXPECT_TRUE(asked) << "control " << row.id << " asks with " << MessageName(row.message);
  }
  // The label is filled with the form's brush.
  HDC dc = GetDC(Item(demo::kLabel));
  RECT c;
  GetClientRect(Item(demo::kLabel), c);
  EXPECT_EQ(GetPixel(dc, c.right - 2, c.bottom - 2), RGB(255, 0, 0));
  ReleaseDC(Item(demo::kLabel), dc);
  // A read-only edit asks as a static does.
  SendMessage(Item(demo::kName), EM_SETREADONLY, 1, 0);
  Forget();
  InvalidateRect(Item(demo::kName), nullptr, true);
  PaintPendingWindows();
  EXPECT_EQ(Heard({WM_CTLCOLORSTATIC}).size(), 1u);
  onColour_ = nullptr;
  DeleteObject(red);
}

// WM_SETFONT and WM_GETFONT, and bounded WM_GETTEXT, on every control of the form.
TEST_F(Form, EveryControlKeepsItsFontAndGivesBoundedText) {
  LOGFONT lf;
  lf.lfFaceName = "Arial";
  lf.lfHeight = -12;
  HFONT font = CreateFontIndirect(lf);
  int count = 0;
  EnumChildWindows(form_, [&](HWND h) {
    if (GetParent(h) != form_) return true;
    ++count;
    std::string cls;
    GetClassName(h, cls);
    EXPECT_EQ(SendMessage(h, WM_GETFONT, 0, 0), 0) << cls << ": the default font";
    SendMessage(h, WM_SETFONT, font, 1);
    EXPECT_EQ(SendMessage(h, WM_GETFONT, 0, 0), static_cast<LRESULT>(font)) << cls;
    char small[3] = {'~', '~', '~'};
    LRESULT n = SendMessage(h, WM_GETTEXT, 2, reinterpret_cast<LPARAM>(small));
    EXPECT_LE(n, 1) << cls;
    EXPECT_EQ(small[2], '~') << cls << " wrote past the buffer";
    return true;
  });
  EXPECT_GE(count, 25);
  PaintPendingWindows();
  EnumChildWindows(form_, [&](HWND h) {
    if (GetParent(h) == form_) SendMessage(h, WM_SETFONT, 0, 0);
    return true;
  });
  DeleteObject(font);
}

// Tab goes round the controls with WS_TABSTOP in order, Shift+Tab back; an edit reached by
// Tab has its text selected; Enter in a single-line edit presses the default button.
TEST_F(Form, TabGoesThroughEveryControl) {
  const int order[] = {demo::kName, demo::kNotes, demo::kPassword, demo::kCheck, demo::kRadioA, demo::kList, demo::kCombo,
                       demo::kDropList, demo::kScroll, demo::kTrack, demo::kSpinBuddy, demo::kPicker, demo::kOk, demo::kCancel,
                       demo::kCalendar, demo::kTabs, demo::kName};
  SetFocus(Item(demo::kName));
  auto holder = [&]() {
    HWND f = GetFocus();
    while (f && GetParent(f) != form_) f = GetParent(f);
    return f;
  };
  for (size_t i = 1; i < std::size(order); ++i) {
    input_.Press(VK_TAB);
    DialogPump();
    EXPECT_EQ(GetDlgCtrlID(holder()), order[i]) << "after " << order[i - 1];
  }
  input_.KeyDown(VK_SHIFT);
  input_.Press(VK_TAB);
  input_.KeyUp(VK_SHIFT);
  DialogPump();
  EXPECT_EQ(GetDlgCtrlID(holder()), demo::kTabs);
  // Back to the name by Tab: its text is selected, so typing replaces it.
  SetWindowText(Item(demo::kName), "old");
  input_.Press(VK_TAB);
  DialogPump();
  input_.Type("new");
  DialogPump();
  EXPECT_EQ(GetWindowText(Item(demo::kName)), "new");
  Forget();
  input_.Press(VK_RETURN);
  DialogPump();
  EXPECT_EQ(Heard({WM_COMMAND}).back(), (Told{WM_COMMAND, Item(demo::kOk), demo::kOk, BN_CLICKED, 0})) << "the default button";
  input_.Press(VK_ESCAPE);
  DialogPump();
  EXPECT_EQ(Heard({WM_COMMAND}).back().id, 2) << "IDCANCEL";
}

// The picture of the form, approved by eye: ImageMagick counts the pixels that differ from the
// approved one by more than a small colour distance.
TEST_F(Form, ThePictureShowsEveryControl) {
  SetFocus(Item(demo::kName));
  SendMessage(Item(demo::kName), WM_SETTEXT, 0, reinterpret_cast<LPARAM>("Ada Lovelace"));
  SendMessage(Item(demo::kCheck), BM_SETCHECK, BST_CHECKED, 0);
  PaintPendingWindows();
  std::filesystem::create_directories(ZEP_WINDOW_ARTIFACT_DIR);
  std::string path = std::string(ZEP_WINDOW_ARTIFACT_DIR) + "/controls_form.png";
  ASSERT_TRUE(SaveWindowPng(form_, path));
  std::string approved = std::string(ZEP_WINDOW_FIXTURE_DIR) + "/controls_form.png";
  std::string command = "compare -metric AE -fuzz 10% '" + approved + "' '" + path + "' null: 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_TRUE(pipe);
  char buffer[128] = {};
  size_t n = fread(buffer, 1, sizeof buffer - 1, pipe.get());
  std::string answer(buffer, n);
  ASSERT_FALSE(answer.empty() || !std::isdigit(static_cast<unsigned char>(answer[0]))) << answer;
  EXPECT_LE(std::stod(answer), 150.0) << "pixels differ from the approved picture; see " << path;
}

}  // namespace
}  // namespace zep::window::testing
