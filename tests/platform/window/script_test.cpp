// The input script drives a program from outside: its steps play on the idle queue of the
// thread that started it, on the layer's clock; a faulty script is refused with its line.
#include <fstream>

#include "platform/window/script.h"
#include "tests/platform/window/window_fixture.h"

namespace zep::window::testing {
namespace {

// Creates the artifact directory if needed and truncates the file, so a name used twice holds only
// its latest text. The stream is a temporary that closes at the end of its statement, so the
// script is wholly on disk before the path is returned.
std::string WriteScript(const std::string& name, const std::string& text) {
  std::filesystem::create_directories(ZEP_WINDOW_ARTIFACT_DIR);
  std::string path = std::string(ZEP_WINDOW_ARTIFACT_DIR) + "/" + name;
  std::ofstream(path, std::ios::trunc) << text;
  return path;
}

class ScriptTest : public WindowTest {};

TEST_F(ScriptTest, AScriptClicksTypesWaitsTakesAPictureAndCloses) {
  HWND w = Make("Scripted", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  std::string png = std::string(ZEP_WINDOW_ARTIFACT_DIR) + "/scripted.png";
  // A picture left by an earlier run would satisfy the existence check below, so it is removed
  // first.
  std::filesystem::remove(png);
  std::string path = WriteScript("scripted.txt",
                                 "# a comment, then the steps\n"
                                 "waitwindow \"Scripted\"\n"
                                 "clickwin \"Scripted\" 30 40\n"
                                 "type Hi there\n"
                                 "key VK_RETURN\n"
                                 "wait 600\n"
                                 "snapshot \"Scripted\" scripted.png\n"
                                 "close \"Scripted\"\n");
  std::string error;
  ASSERT_TRUE(StartInputScript(path, error)) << error;
  uint64_t start = clock_.NowMs();
  MSG msg;
  // The loop runs while the script is active, then drains what it left in the queue. Peeking is
  // what gives the idle steps their turn, so an empty peek is no reason to stop. The bound of
  // 10000 turns makes a stuck script fail the test instead of hanging it.
  for (int i = 0; i < 10000 && (InputScriptRunning() || PeekMessage(msg, 0, 0, 0, PM_NOREMOVE)); ++i) {
    if (PeekMessage(msg, 0, 0, 0, PM_REMOVE)) {
      TranslateMessage(msg);
      DispatchMessage(msg);
    }
  }
  EXPECT_FALSE(InputScriptRunning());
  auto clicks = Only({WM_LBUTTONDOWN});
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].lParam, MAKELPARAM(30, 40));
  std::string chars;
  for (const Seen& s : Only({WM_CHAR})) chars.push_back(static_cast<char>(s.wParam));
  EXPECT_EQ(chars, "Hi there\r");
  EXPECT_EQ(clock_.NowMs() - start, 600u) << "the wait moved the manual clock";
  EXPECT_TRUE(std::filesystem::exists(png));
  EXPECT_FALSE(IsWindow(w)) << "closed by the script";
}

TEST_F(ScriptTest, AFaultyScriptIsRefusedWithItsLine) {
  // Each expected text is searched for as a part of the error, so later rows may leave out the
  // file name. The second row has a valid first line, which shows that lines are counted; the last
  // has a number too large for 32 bits.
  struct Row {
    const char* text;
    const char* error;
  } rows[] = {
      {"jump 1 2\n", "scripted_bad.txt:1: no such command: jump"},
      {"move 1 2\nclick 1\n", "scripted_bad.txt:2: click takes 2 argument(s)"},
      {"key VK_NOPE\n", ":1: no such key: VK_NOPE"},
      {"snapshot \"Title file.png\n", ":1: a quoted text has no closing quote"},
      {"wait -5\n", ":1: not a time: -5"},
      {"click 10 ten\n", ":1: not a point: 10 ten"},
      {"click 10 99999999999\n", ":1: not a point"},
  };
  for (const Row& row : rows) {
    std::string error;
    EXPECT_FALSE(StartInputScript(WriteScript("scripted_bad.txt", row.text), error)) << row.text;
    EXPECT_NE(error.find(row.error), std::string::npos) << error;
  }
  std::string error;
  EXPECT_FALSE(StartInputScript("/nonexistent/script.txt", error));
  EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
  EXPECT_FALSE(InputScriptRunning());
}

}  // namespace
}  // namespace zep::window::testing
