// The message box: the headless answer and its log, a responder that records, and a box
// answered by keys through its own loop, which the thread's hooks see.
#include "platform/window/input.h"
#include "platform/window/message_box.h"
#include "tests/platform/window/window_fixture.h"

namespace zep::window::testing {
namespace {

// Runs message boxes without a person to answer them and checks the answer, the log and the state
// of the owner. With no responder set, a box returns its default button; a responder may return an
// answer itself, or return 0 and leave the box to its own message loop. MessageBox returns only
// when the box is gone, so what a test needs from the living box is gathered inside the responder.
// The responder outlasts a single call and the lambdas refer to locals of their test, so TearDown
// removes it.
class MessageBoxTest : public WindowTest {
 protected:
  void TearDown() override {
    SetMessageBoxResponder(nullptr);
    WindowTest::TearDown();
  }
};

TEST_F(MessageBoxTest, WithoutAResponderTheBoxAnswersItsDefaultButtonAndIsLogged) {
  HWND owner = Make("Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  struct Row {
    uint32_t style;
    int answer;
  } rows[] = {
      {platform::MB_OK, platform::IDOK},
      {platform::MB_YESNO, platform::IDYES},
      {platform::MB_YESNO | platform::MB_DEFBUTTON2, platform::IDNO},
      {platform::MB_YESNOCANCEL | platform::MB_DEFBUTTON3, platform::IDCANCEL},
      {platform::MB_ABORTRETRYIGNORE | platform::MB_DEFBUTTON2, platform::IDRETRY},
      {platform::MB_OKCANCEL | platform::MB_DEFBUTTON4, platform::IDOK},  // no fourth button: the first
  };
  // The default button follows the style: MB_YESNO alone answers Yes, and with MB_DEFBUTTON2 it
  // answers No.
  for (const Row& row : rows) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBox(owner, "Something happened", "Program", row.style), row.answer) << row.style;
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Program"), std::string::npos) << log;
    EXPECT_NE(log.find("Something happened"), std::string::npos) << log;
    // The owner is disabled while a box is up, so it must be enabled and active again after the
    // call.
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_EQ(GetActiveWindow(), owner);
    std::string caption = "Program";
    // A null class name matches windows of any class, so the search goes by caption alone.
    EXPECT_EQ(FindWindow(nullptr, &caption), 0u) << "the box is gone";
  }
}

TEST_F(MessageBoxTest, AResponderSeesEveryBoxAndAnswersIt) {
  std::vector<MessageBoxCall> calls;
  SetMessageBoxResponder([&](const MessageBoxCall& call) {
    calls.push_back(call);
    EXPECT_TRUE(IsWindowVisible(call.box));
    EXPECT_FALSE(IsWindowEnabled(call.owner)) << "the owner is disabled while the box is up";
    EXPECT_EQ(GetActiveWindow(), call.box);
    // Differs from the default answer, Yes, so the result below can only have come from here.
    return platform::IDNO;
  });
  HWND owner = Make("Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  EXPECT_EQ(MessageBox(owner, "Save changes?", "Editor", platform::MB_YESNOCANCEL | platform::MB_ICONQUESTION),
            platform::IDNO);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].caption, "Editor");
  EXPECT_EQ(calls[0].text, "Save changes?");
  EXPECT_EQ(calls[0].style, platform::MB_YESNOCANCEL | platform::MB_ICONQUESTION);
  EXPECT_EQ(calls[0].defaultAnswer, platform::IDYES);
  EXPECT_EQ(calls[0].owner, owner);
  EXPECT_TRUE(IsWindowEnabled(owner));
  EXPECT_FALSE(IsWindow(calls[0].box));
}

// The focus order around a box: the owner's control loses the focus to the box's default
// button, and the owner has it back when the box is gone.
TEST_F(MessageBoxTest, ABoxAnsweredByKeysRunsItsLoopUnderTheHooks) {
  // A hook without captures can be passed as a function pointer; it reaches the test's vector
  // through this static.
  static std::vector<MSG>* retrieved;
  std::vector<MSG> got;
  retrieved = &got;
  HHOOK hook = SetWindowsHookEx(WH_GETMESSAGE, [](int code, WPARAM w, LPARAM l) -> LRESULT {
    // For this hook lParam points to the message just retrieved; it is copied because the loop
    // reuses its MSG.
    retrieved->push_back(*reinterpret_cast<MSG*>(l));
    return 0;
  }, 0);
  HWND owner = Make("Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  HWND edit = Make("edit", WS_CHILD | WS_VISIBLE, owner, 5, {5, 5, 100, 30});
  SetFocus(edit);
  HWND box = 0;
  std::string picture = std::string(ZEP_WINDOW_ARTIFACT_DIR) + "/message_box.png";
  SetMessageBoxResponder([&](const MessageBoxCall& call) {
    box = call.box;
    PaintPendingWindows();
    std::filesystem::create_directories(ZEP_WINDOW_ARTIFACT_DIR);
    SaveWindowPng(call.box, picture);
    InputDriver input;
    // The box's loop is not running yet, so these keys wait until it retrieves them.
    input.Press(VK_TAB);     // from Yes to No
    input.Press(VK_RETURN);  // presses No
    // Zero is no button's id: it leaves the box unanswered, its loop starts, and the waiting Tab
    // and Enter press No.
    return 0;
  });
  // Drops the focus messages from SetFocus above, so the first one recorded is the edit losing the
  // focus to the box.
  Clear();
  EXPECT_EQ(MessageBox(owner, "Overwrite the file?", "Copy", platform::MB_YESNO | platform::MB_ICONWARNING),
            platform::IDNO);
  // Removed before `got` is read, so nothing more is added to it.
  UnhookWindowsHookEx(hook);
  bool sawTab = false, sawReturn = false;
  for (const MSG& m : got) {
    if (m.message == WM_KEYDOWN && m.wParam == static_cast<WPARAM>(VK_TAB)) sawTab = true;
    if (m.message == WM_KEYDOWN && m.wParam == static_cast<WPARAM>(VK_RETURN)) sawReturn = true;
  }
  EXPECT_TRUE(sawTab);
  EXPECT_TRUE(sawReturn);
  auto focus = Only({WM_KILLFOCUS, WM_SETFOCUS});
  ASSERT_GE(focus.size(), 2u);
  EXPECT_EQ(focus[0].hwnd, edit);
  EXPECT_EQ(focus[0].message, WM_KILLFOCUS);
  EXPECT_EQ(focus[1].message, WM_SETFOCUS);
  EXPECT_EQ(static_cast<HWND>(focus[1].wParam), edit);
  // WM_KILLFOCUS carries the window gaining the focus and WM_SETFOCUS the one losing it, so the
  // two messages must name each other.
  EXPECT_EQ(focus[0].wParam, focus[1].hwnd) << "the edit lost the focus to the window that got it";
  EXPECT_EQ(GetActiveWindow(), owner);
  // The focus returns to the owner window itself, not to the edit that had it before.
  EXPECT_EQ(GetFocus(), owner);
  EXPECT_TRUE(std::filesystem::exists(picture));
}

}  // namespace
}  // namespace zep::window::testing
