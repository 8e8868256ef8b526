// A whole screen-panel program: PANELS builds a panel with every kind of control through the
// stand-in panel runtime library (fixtures/panelrt.c, which passes each request to the engine's
// GuifeDllExecTavlinCommand), takes the person's input from the window's input script, polls
// its events with "G" and reads the values back; it ends with status 0 when every value came
// back as given. In a terminal the same program finds no panels: every request is answered 1.
#include <gtest/gtest.h>

#include <string>

#include "tests/guife/gui_run.h"
#include "tests/support/run_program.h"
#include "tests/support/tmux_session.h"

namespace {

using namespace zep::guife::testing;

const std::string kRunPath = std::string("RUNPATH=") + ZEP_GUIFE_NATIVE;

TEST(PanelRuns, AProgramDrivesEveryKindOfControlAndReadsTheValuesBack) {
  // Each step waits for the program's word in its static text before the person acts.
  const std::string input =
      "waitwindow \"READY\"\nkey VK_TAB\ntype a\n"
      "waitwindow \"MEMO\"\ntype xy\nclickwin \"&Check\" 5 5\n"
      "waitwindow \"LIST\"\nkey VK_DOWN\n"
      "waitwindow \"MENU\"\nkeydown VK_MENU\nkey F\nkeyup VK_MENU\nkey O\n"
      "waitwindow \"RADIO\"\nclickwin \"&Radio\" 5 5\n"
      "waitwindow \"DONE\"\nsnapshot \"KV/COBOL\" panels_shown.png\nclickwin \"&OK\" 5 5\n";
  const RunResult run = RunInWindow(Program("PANELS"), input, "panels_end", "", {kRunPath});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(run.picture.empty()) << "the window's picture at the end";
}

TEST(PanelRuns, WithoutAWindowEveryPanelRequestIsAnswered1) {
  const zep::test::ProgramResult r =
      zep::test::RunProgram({zep::test::BinDir() + "/zeprun", Program("PANELS")}, {kRunPath});
  EXPECT_EQ(r.exit_status, 40) << r.err << r.out;
}

TEST(PanelRuns, TheCursesScreenAnswersPanelRequestsAsWithoutAFont) {
  if (!zep::test::TmuxSession::Available()) GTEST_SKIP() << "no tmux";
  zep::test::TmuxSession tmux("panels");
  ASSERT_TRUE(tmux.Start(kRunPath + " " + zep::test::BinDir() + "/zeprun " + Program("PANELS") +
                         "; echo PANELS-STATUS=$?"));
  EXPECT_TRUE(tmux.WaitFor("PANELS-STATUS=40")) << tmux.Screen();
}

}  // namespace
