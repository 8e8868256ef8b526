// The interactive debugger on a terminal: zeprun runs DBGLOOP with option D inside a detached
// tmux session of 80 x 25, typed into with send-keys and read back with capture-pane. On the
// curses screen the debugger's line is the bottom line; with the output piped the terminal
// runs in line mode, where every debugger line stays on the screen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string Zeprun() {
  const char* bin = std::getenv("ZEP_BIN_DIR");
  return std::string(bin ? bin : ".") + "/zeprun";
}
std::string Program() { return std::string(ZEP_DEBUGGER_PROGRAMS) + "/DBGLOOP.cob"; }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

class Tmux {
 public:
  explicit Tmux(const std::string& tag) : name_("zepdbg" + tag + std::to_string(getpid())) {}
  ~Tmux() { Run("tmux kill-session -t " + name_ + " 2>/dev/null"); }
  static bool Available() { return std::system("tmux -V >/dev/null 2>&1") == 0; }
  bool Start(const std::string& command) {
    return Run("tmux new-session -d -s " + name_ + " -x 80 -y 25 '" + command + "; sleep 30'") == 0;
  }
  // Types a command line and its Enter.
  void Type(const std::string& text) {
    Run("tmux send-keys -t " + name_ + " -l '" + text + "'");
    Run("tmux send-keys -t " + name_ + " Enter");
  }
  std::string Screen() {
    std::string text;
    FILE* p = popen(("tmux capture-pane -p -t " + name_).c_str(), "r");
    if (p == nullptr) return text;
    std::array<char, 4096> buffer;
    while (size_t n = fread(buffer.data(), 1, buffer.size(), p)) text.append(buffer.data(), n);
    pclose(p);
    return text;
  }
  // Waits until the screen shows the text.
  bool WaitFor(const std::string& text) {
    for (int i = 0; i < 100; ++i) {
      if (Screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // The bottom line of the screen, trailing blanks dropped.
  std::string BottomLine() {
    const std::vector<std::string> lines = Lines(Screen());
    return lines.size() >= 25 ? lines[24] : std::string();
  }
  bool WaitForBottom(const std::string& prefix) {
    for (int i = 0; i < 100; ++i) {
      if (BottomLine().rfind(prefix, 0) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

 private:
  static int Run(const std::string& command) { return std::system(command.c_str()); }
  std::string name_;
};

// The curses screen: a breakpoint by line, run to it, a modification by address, a data trap
// that stops the program when the next statement has changed its item, the stop at STOP RUN
// with the program's last output above the debugger's line.
TEST(TerminalDebuggerTest, OnTheScreenTheDebuggerStopsAtBreakpointsAndTraps) {
  if (!Tmux::Available()) GTEST_SKIP() << "tmux is not installed";
  Tmux t("s");
  ASSERT_TRUE(t.Start("TERM=xterm-256color " + Zeprun() + " " + Program() + " D; echo EXIT=$?"));
  ASSERT_TRUE(t.WaitForBottom("ST 10 DBGLOOP C?")) << t.Screen();
  t.Type("B 13");
  ASSERT_TRUE(t.WaitForBottom("10 DBGLOOP C?")) << t.Screen();
  t.Type("R");
  ASSERT_TRUE(t.WaitForBottom("BP 13 DBGLOOP C?")) << t.Screen();
  // TOTAL becomes 100 (by name: DBGLOOP has a symbol table in format A), and a trap watches
  // it: the ADD of line 13 changes it.
  t.Type("M TOTAL,100");
  ASSERT_TRUE(t.WaitForBottom("13 DBGLOOP C?")) << t.Screen();
  t.Type("T TOTAL");
  ASSERT_TRUE(t.WaitForBottom("13 DBGLOOP C?")) << t.Screen();
  t.Type("C");
  ASSERT_TRUE(t.WaitForBottom("13 DBGLOOP C?")) << t.Screen();
  t.Type("R");
  ASSERT_TRUE(t.WaitForBottom("DT 14 DBGLOOP C?")) << t.Screen();
  // U alone removes every trap.
  t.Type("U");
  ASSERT_TRUE(t.WaitForBottom("14 DBGLOOP C?")) << t.Screen();
  t.Type("R");
  ASSERT_TRUE(t.WaitForBottom("SR 18 DBGLOOP C?")) << t.Screen();
  const std::string screen = t.Screen();
  EXPECT_NE(screen.find("0115"), std::string::npos) << screen;  // 0100 + three times 5
  t.Type("R");
  EXPECT_TRUE(t.WaitFor("EXIT=0")) << t.Screen();
}

// Line mode on the terminal (the output piped through cat): the items shown by D stay on the
// screen; items by name and by address, and errors shown as texts.
TEST(TerminalDebuggerTest, InLineModeEveryDebuggerLineStays) {
  if (!Tmux::Available()) GTEST_SKIP() << "tmux is not installed";
  Tmux t("l");
  ASSERT_TRUE(t.Start(Zeprun() + " " + Program() + " D 2>/dev/null | cat; echo EXIT=$?"));
  ASSERT_TRUE(t.WaitFor("ST 10 DBGLOOP C?")) << t.Screen();
  t.Type("D 0,4");
  ASSERT_TRUE(t.WaitFor("0 HEX  30 30 30 30")) << t.Screen();
  t.Type("D NAME");
  ASSERT_TRUE(t.WaitFor("4 ANS  ALPHA")) << t.Screen();
  t.Type("M 4,8,ANS,OMEGA");
  t.Type("D NAME");
  ASSERT_TRUE(t.WaitFor("4 ANS  OMEGA")) << t.Screen();
  t.Type("M 0,4,HEX,30313030");
  t.Type("D TOTAL");
  ASSERT_TRUE(t.WaitFor("0 NSU  100")) << t.Screen();
  t.Type("D 0,40000");
  ASSERT_TRUE(t.WaitFor("Address too big")) << t.Screen();
  t.Type("L 256");
  ASSERT_TRUE(t.WaitFor("Command Error")) << t.Screen();
  t.Type("Q");
  ASSERT_TRUE(t.WaitFor("EXIT=0")) << t.Screen();
  // Q stops the run: the program's own output never comes.
  for (const std::string& line : Lines(t.Screen())) EXPECT_NE(line, "OMEGA") << t.Screen();
}

}  // namespace
