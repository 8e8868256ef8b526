// The interactive debugger on a terminal: zeprun runs DBGLOOP with option D inside a detached
// tmux session of 80 x 25, typed into with send-keys and read back with capture-pane. On the
// curses screen the debugger's line is the bottom line, and the screen moves up a line for
// each debugger line as a console does; with the output piped the terminal runs in line mode,
// where every debugger line stays on the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/tmux_session.h"

namespace {

using zep::test::TmuxSession;

std::string Zeprun() { return zep::test::BinDir() + "/zeprun"; }
std::string Program() { return std::string(ZEP_DEBUGGER_PROGRAMS) + "/DBGLOOP.cob"; }

// The bottom line begins with the text.
bool WaitForBottom(TmuxSession& t, const std::string& prefix) {
  return t.WaitUntil(
      [&](const std::vector<std::string>& lines) { return lines.size() >= 25 && lines[24].rfind(prefix, 0) == 0; });
}

// The curses screen: a breakpoint by line, run to it, a modification by address, a data trap
// that stops the program when the next statement has changed its item, the stop at STOP RUN
// with the program's last output above the debugger's line.
TEST(TerminalDebuggerTest, OnTheScreenTheDebuggerStopsAtBreakpointsAndTraps) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  TmuxSession t("dbgs");
  ASSERT_TRUE(t.Start("TERM=xterm-256color " + Zeprun() + " " + Program() + " D; echo EXIT=$?"));
  ASSERT_TRUE(WaitForBottom(t, "ST 10 DBGLOOP C?")) << t.Screen();
  t.Type("B 13");
  ASSERT_TRUE(WaitForBottom(t, "10 DBGLOOP C?")) << t.Screen();
  t.Type("R");
  ASSERT_TRUE(WaitForBottom(t, "BP 13 DBGLOOP C?")) << t.Screen();
  // TOTAL becomes 100 (by name: DBGLOOP has a symbol table in format A), and a trap watches
  // it: the ADD of line 13 changes it.
  t.Type("M TOTAL,100");
  ASSERT_TRUE(WaitForBottom(t, "13 DBGLOOP C?")) << t.Screen();
  t.Type("T TOTAL");
  ASSERT_TRUE(WaitForBottom(t, "13 DBGLOOP C?")) << t.Screen();
  t.Type("C");
  ASSERT_TRUE(WaitForBottom(t, "13 DBGLOOP C?")) << t.Screen();
  t.Type("R");
  ASSERT_TRUE(WaitForBottom(t, "DT 14 DBGLOOP C?")) << t.Screen();
  // U alone removes every trap.
  t.Type("U");
  ASSERT_TRUE(WaitForBottom(t, "14 DBGLOOP C?")) << t.Screen();
  t.Type("R");
  ASSERT_TRUE(WaitForBottom(t, "SR 18 DBGLOOP C?")) << t.Screen();
  const std::string screen = t.Screen();
  EXPECT_NE(screen.find("0115"), std::string::npos) << screen;  // 0100 + three times 5
  t.Type("R");
  EXPECT_TRUE(t.WaitFor("EXIT=0")) << t.Screen();
}

// What D and B show stays readable: on the bottom line (display line 0) the screen moves up
// for the next prompt, so a result stays on the line above it; on a line of its own (L 5) a
// result stays until a key is pressed, and that key begins the next command.
TEST(TerminalDebuggerTest, OnTheScreenTheResultsStayReadable) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  TmuxSession t("dbgr");
  ASSERT_TRUE(t.Start("TERM=xterm-256color " + Zeprun() + " " + Program() + " D; echo EXIT=$?"));
  ASSERT_TRUE(WaitForBottom(t, "ST 10 DBGLOOP C?")) << t.Screen();
  struct Shown {
    const char* command;
    const char* result;
  };
  const Shown shown[] = {
      {"D 0,4", "0 HEX  30 30 30 30"}, {"D NAME", "4 ANS  ALPHA"}, {"B 13", nullptr}, {"B", "13 DBGLOOP 1"}};
  for (const Shown& s : shown) {
    t.Type(s.command);
    const std::string command = std::string("10 DBGLOOP C? ") + s.command;
    EXPECT_TRUE(t.WaitUntil([&](const std::vector<std::string>& lines) {
      if (lines.size() < 25 || lines[24] != "10 DBGLOOP C?") return false;
      return s.result != nullptr ? lines[23] == s.result && lines[22].find(command) != std::string::npos
                                 : lines[23].find(command) != std::string::npos;
    })) << s.command
        << "\n"
        << t.Screen();
  }
  t.Type("L 5");
  ASSERT_TRUE(t.WaitForLine(4, "10 DBGLOOP C?")) << t.Screen();
  t.Type("D 0,4");
  ASSERT_TRUE(t.WaitForLine(4, "0 HEX  30 30 30 30")) << t.Screen();
  // Typing the next command ends the wait; its first key is not lost.
  t.Type("D NAME");
  ASSERT_TRUE(t.WaitForLine(4, "4 ANS  ALPHA")) << t.Screen();
  // Enter only ends the wait.
  t.Keys("Enter");
  ASSERT_TRUE(t.WaitForLine(4, "10 DBGLOOP C?")) << t.Screen();
  t.Type("Q");
  EXPECT_TRUE(t.WaitFor("EXIT=0")) << t.Screen();
}

// In line mode (input and output piped) the end of a line on the line L names reads nothing:
// every command typed after it is carried out.
TEST(TerminalDebuggerTest, InLineModeTheEndOfALineTakesNoInput) {
  const zep::test::ProgramResult r =
      zep::test::RunProgram({Zeprun(), Program(), "D"}, {}, "L 5\nD 0,4\nD NAME\nD 4,2,HEX\nQ\n");
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  const std::vector<std::string> lines = zep::test::DisplayedLines(r.out);
  const char* shown[] = {"0 HEX  30 30 30 30", "4 ANS  ALPHA", "4 HEX  41 4c"};
  for (const char* line : shown) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << r.out;
  }
}

// Line mode on the terminal (the output piped through cat): the items shown by D stay on the
// screen; items by name and by address, and errors shown as texts.
TEST(TerminalDebuggerTest, InLineModeEveryDebuggerLineStays) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  TmuxSession t("dbgl");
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
  for (const std::string& line : t.Lines()) EXPECT_NE(line, "OMEGA") << t.Screen();
}

}  // namespace
