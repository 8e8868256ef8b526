// zeprun's curses screen as a user types into it (tmux): the prompt character that the
// configuration names, keys of a TERM-INPUT table beside the letters, a screen field typed
// again after a validation message, and ACCEPTs with a time-out, on the screen and in line
// mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/file_test_support.h"
#include "tests/support/run_program.h"
#include "tests/support/tmux_session.h"

namespace {

using zep::test::TmuxSession;

std::string Zeprun() { return zep::test::BinDir() + "/zeprun"; }
std::string Program(const std::string& name) { return std::string(ZEP_HOSTING_PROGRAMS) + "/" + name + ".cob"; }
std::string Menu() { return std::string(ZEP_EXAMPLES_DIR) + "/MENU.cob"; }

// The prompt character "#", and F1 to F12 (virtual keys 0x70 to 0x7B, the codes of the
// letters p to "{") raising the exceptions 1 to 12.
std::string Configuration(const zep::engine::testing::ScratchDirectory& scratch) {
  std::string text = "RUN-ATTR ACCEPT-PROMPT-CHAR=\"#\"\nTERM-INTERFACE GUI\n";
  for (int f = 1; f <= 12; ++f) {
    text += "TERM-INPUT CODE=" + std::to_string(f) + " NUL " + std::to_string(0x6F + f) + "\n";
  }
  const std::string path = scratch.File("keys.cfg");
  zep::engine::testing::WriteFileBytes(path, text);
  return path;
}

TEST(ScreenTest, FunctionKeysOfTheTableAreNotTheLettersOfTheirCodes) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  zep::engine::testing::ScratchDirectory scratch;
  TmuxSession t("keys");
  ASSERT_TRUE(t.Start("TERM=xterm-256color " + Zeprun() + " " + Program("KEYS") + " C=" + Configuration(scratch) +
                      "; echo EXIT=$?"));
  // The empty field shows the configured prompt character.
  ASSERT_TRUE(t.WaitForLine(4, "         ########")) << t.Screen();
  // Every letter from p to "{" is typed as itself; the field ends with Enter.
  const char* typed[] = {"help", "pqrstuv", "wxyz{"};
  for (const char* text : typed) {
    t.Type(text);
    const std::string field = (text + std::string(8, ' ')).substr(0, 8);
    EXPECT_TRUE(t.WaitForLine(6, "TEXT=" + field + " KEY=00")) << text << "\n" << t.Screen();
  }
  // Each function key ends the field with its own code.
  for (int f = 1; f <= 12; ++f) {
    t.Keys("F" + std::to_string(f));
    const std::string code = (f < 10 ? "0" : "") + std::to_string(f);
    EXPECT_TRUE(t.WaitForLine(6, "TEXT=         KEY=" + code)) << "F" << f << "\n" << t.Screen();
  }
  t.Type("END");
  EXPECT_TRUE(t.WaitFor("EXIT=0")) << t.Screen();
}

// A validation message sends the field back with what was entered; only the positions after
// it show the prompt character again, and typing starts at the field's first position.
TEST(ScreenTest, AFieldSentBackKeepsWhatWasEntered) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  zep::engine::testing::ScratchDirectory scratch;
  TmuxSession t("menu");
  ASSERT_TRUE(
      t.Start("TERM=xterm-256color " + Zeprun() + " " + Menu() + " C=" + Configuration(scratch) + "; echo EXIT=$?"));
  ASSERT_TRUE(t.WaitForLine(6, "    QUANTITY:  ##")) << t.Screen();
  EXPECT_EQ(t.Lines()[5], "    CHOICE:    #");
  t.Keys("2 Tab x Tab");
  ASSERT_TRUE(t.WaitForLine(24, "FIELD CONTAINS NONNUMERIC CHARACTER(S)")) << t.Screen();
  EXPECT_TRUE(t.WaitForLine(6, "    QUANTITY:  x#")) << t.Screen();
  EXPECT_EQ(t.Lines()[5], "    CHOICE:    2");
  t.Keys("1 2 Tab");
  ASSERT_TRUE(t.WaitForLine(24, "")) << t.Screen();
  EXPECT_EQ(t.Lines()[6], "    QUANTITY:  12");
  t.Type("ANNA");
  ASSERT_TRUE(t.WaitFor("ORDERED:")) << t.Screen();
  EXPECT_NE(t.Screen().find("12 OF TEA"), std::string::npos) << t.Screen();
  t.Keys("Enter");
  EXPECT_TRUE(t.WaitFor("EXIT=0")) << t.Screen();
}

// The first ACCEPT waits a hundredth of a second and ends with exception 99 with nothing
// typed; the second waits up to thirty seconds and takes what is typed. On the curses screen
// and in line mode (the output piped, the keyboard still the terminal).
TEST(ScreenTest, AnAcceptWithATimeOutEndsWhenItRunsOut) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  struct Mode {
    const char* tag;
    std::string command;
  };
  const Mode modes[] = {
      {"tscreen", "TERM=xterm-256color " + Zeprun() + " " + Program("TIMEOUT")},
      {"tline", Zeprun() + " " + Program("TIMEOUT") + " 2>/dev/null | cat"},
  };
  for (const Mode& m : modes) {
    TmuxSession t(m.tag);
    ASSERT_TRUE(t.Start(m.command + "; echo EXIT=$?"));
    ASSERT_TRUE(t.WaitFor("FIRST=          KEY=99")) << m.tag << "\n" << t.Screen();
    t.Type("abc");
    EXPECT_TRUE(t.WaitFor("SECOND=abc      KEY=00")) << m.tag << "\n" << t.Screen();
    t.Keys("Enter");
    EXPECT_TRUE(t.WaitFor("EXIT=0")) << m.tag << "\n" << t.Screen();
  }
}

}  // namespace
