// The GUI front-end forwarders without a front end and with one bound, the routes of the
// engine's message box (add-on, host call-back, presenter), and the internal-failure report.
#include "engine/host/guife_forwarders.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/base/internal_failure.h"
#include "engine/base/messages.h"
#include "engine/base/system_message_box.h"
#include "engine/core/run_state.h"
#include "engine/host/callback_table.h"
#include "engine/host/embedding.h"
#include "platform/message_box.h"
#include "platform/thread.h"

namespace zep::engine {
namespace {

// Each test chooses who answers a forwarder or a message box, makes the call, and compares the
// result with what the chosen party recorded. A front end is bound through a resolver that maps
// function names to addresses; a message box tries the add-on's slot, then the host's call-back,
// then the presenter. Bindings and recordings are process-wide, so tests clear them first and put
// the routes back afterwards. The dialog-hook and internal-failure tests run each case on a thread
// of its own, since the hook and the pending quit message belong to a thread.
bool MaskBit(const uint8_t* mask, int n) { return (mask[n / 8] & (0x80 >> (n % 8))) != 0; }

TEST(GuifeForwardersTest, WithoutAFrontEndEveryForwarderAnswersZero) {
  // Drops a front end that another test may have bound, so the result does not depend on the order
  // of the tests.
  BindGuiFrontEnd(nullptr);
  EXPECT_EQ(initScenes(), 0);
  EXPECT_EQ(runScenes(), 0);
  EXPECT_EQ(endScenes(), 0);
  EXPECT_EQ(GuifeDllExecAsyncCommand("KV$QT", nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(GuifeDllExecStringCommand("KV$XX", "text"), 0);
  EXPECT_EQ(GuifeDllExecDataCommand("KV$XX", "ab", 2), 0);
  EXPECT_EQ(GuifeDllExecTavlinCommand("KV$XX", "ab", 2), 0);
  EXPECT_EQ(GuifeDllExecCommand("KV$BT"), 0);
  EXPECT_EQ(GuifeDllGetWindowHandle(), 0u);
  EXPECT_EQ(_rtcom_GuifeDllGetWindowHandle(), 0u);
  uint32_t version = 7;
  uint32_t second = 7;
  EXPECT_EQ(GuifeDllSetClientInfo(2, "KVEXEC", GUIFE_CLIENT_INTERFACE_VERSION, 0, &version, &second), 0);
  const uint8_t* mask = GuifeDllGetPrinterFontCharsetOemMask();
  ASSERT_NE(mask, nullptr);
  // Bits count from the top of each byte: 1 and 2 are 0x40 and 0x20 of byte 0, and 255 is 0x01 of
  // byte 31. The default mask must have these three set and the other 253 clear.
  for (int n = 0; n < 256; ++n) EXPECT_EQ(MaskBit(mask, n), n == 1 || n == 2 || n == 255) << n;
}

// A front end that records what reaches it.
struct FakeFrontEnd {
  // Static, because the forwarders call plain function pointers that carry no object. What one
  // test records therefore stays until it is cleared.
  static inline std::vector<std::string> calls;
  // Counts each request for a name, including those answered with null, so the test can tell a
  // remembered result from a fresh lookup.
  static inline std::map<std::string, int> lookups;
  static inline const uint8_t* mask = nullptr;

  static int32_t Exec(const char* command) {
    calls.push_back(std::string("exec ") + command);
    return 11;
  }
  // The data need not end in a zero, so exactly length bytes are taken. The answer 12 differs from
  // the 11 of Exec, which shows which function a forwarder reached.
  static int32_t ExecData(const char* command, const void* data, uint32_t length) {
    calls.push_back(std::string("data ") + command + " " + std::string(static_cast<const char*>(data), length));
    return 12;
  }
  static uintptr_t Window() { return 0x1234; }
  static const uint8_t* Mask() { return mask; }
  static int32_t ClientInfo(int32_t kind, const char* client, uint32_t version, uint32_t, uint32_t* out, uint32_t* w) {
    calls.push_back(std::to_string(kind) + " " + client + " " + std::to_string(version));
    *out = 0x800;
    *w = 1;
    return 1;
  }
  // Answers null for names it does not know, such as the string command and the scene functions;
  // the test uses these as functions the front end lacks.
  static void* Resolve(const char* name) {
    ++lookups[name];
    const std::string n = name;
    if (n == GUIFE_EXEC_COMMAND) return reinterpret_cast<void*>(&Exec);
    if (n == GUIFE_EXEC_DATA_COMMAND) return reinterpret_cast<void*>(&ExecData);
    if (n == GUIFE_GET_WINDOW_HANDLE) return reinterpret_cast<void*>(&Window);
    if (n == GUIFE_GET_PRINTER_FONT_CHARSET_OEM_MASK) return reinterpret_cast<void*>(&Mask);
    if (n == GUIFE_SET_CLIENT_INFO) return reinterpret_cast<void*>(&ClientInfo);
    return nullptr;
  }
};

TEST(GuifeForwardersTest, ABoundFrontEndGetsTheCallsBoundOnFirstUse) {
  FakeFrontEnd::calls.clear();
  FakeFrontEnd::lookups.clear();
  BindGuiFrontEnd(FakeFrontEnd::Resolve);
  EXPECT_EQ(GuifeDllExecCommand("KV$QT"), 11);
  EXPECT_EQ(GuifeDllExecCommand("KV$BT"), 11);
  EXPECT_EQ(GuifeDllExecDataCommand("KV$TA", "xyz", 3), 12);
  EXPECT_EQ(GuifeDllGetWindowHandle(), 0x1234u);
  // Goes through the call-back table but ends at the same front-end function, so three commands
  // still cost a single lookup.
  EXPECT_EQ(TheCallBackTable().GuifeDllExecCommand("KV$PI"), 11);
  uint32_t version = 0;
  uint32_t second = 0;
  EXPECT_EQ(GuifeDllSetClientInfo(2, "KVEXEC", 1872, 0, &version, &second), 1);
  EXPECT_EQ(version, 0x800u);
  // Functions the front end lacks answer as without it.
  EXPECT_EQ(GuifeDllExecStringCommand("KV$XX", "t"), 0);
  EXPECT_EQ(initScenes(), 0);
  EXPECT_EQ(FakeFrontEnd::calls,
            (std::vector<std::string>{"exec KV$QT", "exec KV$BT", "data KV$TA xyz", "exec KV$PI", "2 KVEXEC 1872"}));
  EXPECT_EQ(FakeFrontEnd::lookups[GUIFE_EXEC_COMMAND], 1);
  EXPECT_EQ(FakeFrontEnd::lookups[GUIFE_EXEC_STRING_COMMAND], 1);
  GuifeDllExecStringCommand("KV$XX", "t");
  // A failed lookup is remembered as well: the second call answers without asking the resolver
  // again.
  EXPECT_EQ(FakeFrontEnd::lookups[GUIFE_EXEC_STRING_COMMAND], 1);

  // The mask is asked for at every call; a null answer gives the default mask.
  static const uint8_t own[32] = {0xFF};
  FakeFrontEnd::mask = own;
  EXPECT_EQ(GuifeDllGetPrinterFontCharsetOemMask(), own);
  FakeFrontEnd::mask = nullptr;
  EXPECT_EQ(GuifeDllGetPrinterFontCharsetOemMask(), DefaultPrinterFontCharsetOemMask());
  EXPECT_EQ(FakeFrontEnd::lookups[GUIFE_GET_PRINTER_FONT_CHARSET_OEM_MASK], 2);

  // The end of a run forgets the bound functions.
  ReleaseGuifeState();
  GuifeDllExecCommand("KV$QT");
  EXPECT_EQ(FakeFrontEnd::lookups[GUIFE_EXEC_COMMAND], 2);
  // Binding null also drops functions already found, so the command answers 0 instead of 11.
  BindGuiFrontEnd(nullptr);
  EXPECT_EQ(GuifeDllExecCommand("KV$QT"), 0);
}

// The boxes the presenter was asked to show.
std::vector<std::string> shown;
// Answers IDRETRY, which no other route in these tests returns, so the result alone shows that the
// presenter was used.
int RecordingPresenter(uint32_t style, const char* caption, const char* text) {
  shown.push_back(std::to_string(style) + "|" + caption + "|" + text);
  return platform::IDRETRY;
}

std::vector<std::string> hostBoxes;
int hostAnswer = 0;
// Receives the raw format with an argument list and formats the text itself. Both are recorded, to
// show that nothing was formatted on the way.
int32_t HostBox(uint32_t style, const char* caption, const char* format, va_list arguments) {
  char text[256];
  std::vsnprintf(text, sizeof text, format, arguments);
  hostBoxes.push_back(std::to_string(style) + "|" + caption + "|" + format + "|" + text);
  return hostAnswer;
}

// Keeps the text as it arrives and ignores further arguments; a format passed on unformatted would
// show up in the record with its "%" codes.
int32_t AddOnBox(uint32_t style, const char* caption, const char* text, ...) {
  shown.push_back(std::string("add-on|") + caption + "|" + text);
  return 42;
}

class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shown.clear();
    hostBoxes.clear();
    SetMessageBoxPresenter(RecordingPresenter);
  }
  // Resets all three routes, because a call-back or slot left behind would catch the boxes of the
  // next test before its presenter.
  void TearDown() override {
    SetMessageBoxPresenter(nullptr);
    Embedding().guiMessageBoxCallback = nullptr;
    RestoreCallBackTableGuiSlots();
  }
};

TEST_F(MessageBoxTest, WithoutAddOnOrHostThePresenterShowsTheFormattedText) {
  EXPECT_EQ(GuifeDllMessageBox(0x31, "Caption", "%s has %d", "FILE", 3), platform::IDRETRY);
  EXPECT_EQ(shown, (std::vector<std::string>{"49|Caption|FILE has 3"}));
  // The text is cut to 4,095 characters.
  const std::string big(5000, 'x');
  GuifeDllMessageBox(0, "C", "%s", big.c_str());
  EXPECT_EQ(shown.back(), "0|C|" + std::string(4095, 'x'));
  // The console stand-in is the presenter again once the front end's goes.
  SetMessageBoxPresenter(nullptr);
  EXPECT_EQ(CurrentMessageBoxPresenter(), &ConsoleMessageBox);
}

TEST_F(MessageBoxTest, TheHostsCallBackGetsTheFormatAndAnUntouchedArgumentList) {
  _rtcom_SetGUICallbacks(HostBox);
  hostAnswer = 0;
  // The host's 0 says that it showed the box; the caller gets IDOK, not the 0.
  EXPECT_EQ(GuifeDllMessageBox(0x10, "Cap", "%d-%s-%c", 12, "ab", 'z'), platform::IDOK);
  EXPECT_EQ(hostBoxes, (std::vector<std::string>{"16|Cap|%d-%s-%c|12-ab-z"}));
  EXPECT_TRUE(shown.empty());
  // A call-back that did not show the box leaves it to the presenter.
  hostAnswer = 1;
  // HostBox has already read through its arguments by now, yet the presenter must still show "5",
  // so the two routes cannot share one used-up list.
  EXPECT_EQ(GuifeDllMessageBox(0, "Cap", "%d", 5), platform::IDRETRY);
  EXPECT_EQ(shown, (std::vector<std::string>{"0|Cap|5"}));
}

TEST_F(MessageBoxTest, AnAddOnsBoxInTheSlotComesFirst) {
  // The host's call-back is set as well, so that the empty hostBoxes below proves the slot is
  // asked before it.
  _rtcom_SetGUICallbacks(HostBox);
  TheCallBackTable().GuifeDllMessageBox = &AddOnBox;
  EXPECT_EQ(TheCallBackTable().GuifeDllMessageBox == &AddOnBox, true);
  EXPECT_EQ(GuifeDllMessageBox(0, "Cap", "%d%%", 50), 42);
  EXPECT_EQ(shown, (std::vector<std::string>{"add-on|Cap|50%"}));
  EXPECT_TRUE(hostBoxes.empty());
  RestoreCallBackTableGuiSlots();
  EXPECT_EQ(TheCallBackTable().GuifeDllMessageBox, &GuifeDllMessageBox);
}

TEST_F(MessageBoxTest, TheDialogSuppressionHookOfTheThreadDecidesOverTheConsoleBox) {
  // The hook is consulted on the way to the console box, so the recording presenter from SetUp has
  // to go first.
  SetMessageBoxPresenter(nullptr);  // the console stand-in
  struct Case {
    uint32_t method;
    int answer;
    std::vector<std::string> lines;
  } cases[] = {
      {1, 0, {"A dialog or message box named \"Note\"  containing \"disk 7 full\" was suppressed (failed creation)"}},
      {3,
       platform::IDOK,
       {"A dialog or message box named \"Note\"  containing \"disk 7 full\" was allowed to be created",
        "A dialog or message box  containing \"disk 7 full\" was activated"}},
      {0x12,
       platform::IDCANCEL,
       {"A dialog or message box named \"Note\"  containing \"disk 7 full\" was allowed to be created",
        "A dialog or message box  containing \"disk 7 full\" was automatically closed upon activation"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    // No case expects -1, so a box call that never happened cannot pass as an answer.
    int answer = -1;
    auto thread = platform::Thread::Create(
        [&] {
          platform::DialogSuppressionHook hook(c.method, [&](const std::string& line) {
            // Lines starting with "CBT" are left out of the comparison; rfind with position 0
            // tests only the start of the line.
            if (line.rfind("CBT", 0) != 0) lines.push_back(line);
          });
          platform::SetThreadDialogHook(&hook);
          answer = GuifeDllMessageBox(platform::MB_OKCANCEL, "Note", "disk %d full", 7);
          // The hook is a local object of this thread function, so it is taken off the thread
          // before it goes out of scope.
          platform::SetThreadDialogHook(nullptr);
          return 0;
        },
        false);
    // The thread writes answer and lines by reference, so both may be read only after the join.
    thread->Join();
    EXPECT_EQ(answer, c.answer) << c.method;
    EXPECT_EQ(lines, c.lines) << c.method;
  }
}

std::vector<std::string> consoleLines;
// Starts as true so that a first case in which ConsoleLine never runs fails the check.
bool quitSeenDuringReport = true;
void ConsoleLine(const char* text, size_t length) {
  consoleLines.emplace_back(text, length);
  platform::Message m;
  quitSeenDuringReport = platform::PeekMessage(m, false, platform::WM_QUIT, platform::WM_QUIT);
}

TEST(InternalFailureTest, ReportsTheModuleAndEndsWith255KeepingAPendingQuitAside) {
  struct Case {
    const char* source;
    int line;
    // The expected name is what follows the last slash or backslash, without its last extension,
    // in capitals. "a/b.c/name.tar.gz" gives NAME.TAR: the dot in the directory does not count and
    // only ".gz" is dropped.
    const char* module;
  } cases[] = {
      {"/src/engine/interp/opcodes_move.cpp", 182, "OPCODES_MOVE"},
      {"C:\\kv\\runtime\\rts\\rtxpop.c", 759, "RTXPOP"},
      {"plain", 1, "PLAIN"},
      {"a/b.c/name.tar.gz", 7, "NAME.TAR"},
  };
  for (const Case& c : cases) {
    consoleLines.clear();
    int code = -1;
    auto thread = platform::Thread::Create(
        [&] {
          SetMessageLineDisplay(ConsoleLine);
          // The quit has to be waiting before the report starts; ConsoleLine then looks for it
          // while the message is being written and must not find it.
          platform::PostQuitMessage(9);
          try {
            // The report leaves by throwing RuntimeThreadExit, which carries the exit code. If it
            // returned, code would keep its -1 and the check for 255 would fail.
            ReportInternalFailure(c.source, c.line);
          } catch (const RuntimeThreadExit& exit) {
            code = exit.exitCode;
          }
          SetMessageLineDisplay(nullptr);
          return 0;
        },
        false);
    thread->Join();
    EXPECT_EQ(code, 255) << c.source;
    EXPECT_FALSE(quitSeenDuringReport) << c.source;
    // Stops the test when no line was written, because the next check reads element 0.
    ASSERT_EQ(consoleLines.size(), 1u) << c.source;
    EXPECT_EQ(consoleLines[0], "Velmora ZEP Internal failure detected in module " + std::string(c.module) + " at " +
                                   std::to_string(c.line) + ".");
  }
}

}  // namespace
}  // namespace zep::engine
