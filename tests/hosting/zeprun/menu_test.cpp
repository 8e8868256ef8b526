// The menu example with its screen-section fields, run by zeprun: in line mode through pipes,
// and on a terminal inside a detached tmux session of 80 x 25, typed into with send-keys and
// read back with capture-pane (attributes included).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/tmux_session.h"

namespace {

using zep::test::TmuxSession;

std::string Zeprun() {
  const char* bin = std::getenv("ZEP_BIN_DIR");
  return std::string(bin ? bin : ".") + "/zeprun";
}
std::string Menu() { return std::string(ZEP_EXAMPLES_DIR) + "/MENU.cob"; }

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

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines) {
    if (l == line) return true;
  }
  return false;
}

TEST(MenuTest, InAPipeTheScreenRunsInLineMode) {
  // A letter where a digit belongs, then a quantity, a name and the final key.
  zep::test::ProgramResult r = zep::test::RunProgram({Zeprun(), Menu()}, {}, "x\n2\n5\nANNA\n\n");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  const std::vector<std::string> out = Lines(r.out);
  EXPECT_TRUE(Has(out, "ZEP ORDER MENU")) << r.out;
  EXPECT_TRUE(Has(out, "CHOICE:")) << r.out;
  EXPECT_TRUE(Has(out, "FIELD CONTAINS NONNUMERIC CHARACTER(S)")) << r.out;
  EXPECT_TRUE(Has(out, "TEA")) << r.out;
  EXPECT_TRUE(Has(out, "ANNA")) << r.out;
  EXPECT_TRUE(Has(out, " 5")) << r.out;
}

TEST(MenuTest, TheCursorItemChoosesTheFirstFieldAndReceivesTheEndPosition) {
  const std::string program = std::string(ZEP_HOSTING_PROGRAMS) + "/CURSOR.cob";
  zep::test::ProgramResult r = zep::test::RunProgram({Zeprun(), program}, {}, "ANNA\n2\nBEN\n3\nCARL\n");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  std::vector<std::string> shown;
  for (const std::string& line : Lines(r.out)) {
    if (line.size() > 5 && line[4] == ' ' && line[0] >= '0' && line[0] <= '9') shown.push_back(line);
  }
  // At 7,18, inside NAME: NAME alone, ending after its 4 characters (column 16 + 4). At 6,1:
  // the nearest field after it is CHOICE. At 0,0: ignored, and left as it was.
  EXPECT_EQ(shown, (std::vector<std::string>{"0720 - ANNA", "0719 2 BEN", "0000 3 CARL"})) << r.out;
}

TEST(MenuTest, AnInputThatTheLinesCannotServeEndsTheRun) {
  zep::test::ProgramResult r = zep::test::RunProgram({Zeprun(), Menu()}, {}, "2\n");
  EXPECT_NE(r.exit_status, 0) << r.out << r.err;
}

TEST(MenuTest, OnATerminalTheUserTypesIntoTheFieldsAndSeesTheMessages) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  TmuxSession t("menu");
  ASSERT_TRUE(t.Start("TERM=xterm-256color " + Zeprun() + " " + Menu() + "; echo EXIT=$?"));
  ASSERT_TRUE(t.WaitFor("ZEP ORDER MENU")) << t.Screen();
  // The title in cyan, bold and underlined; the empty fields show their prompt characters.
  const std::string painted = t.Screen(true);
  EXPECT_NE(painted.find("\x1b[36m"), std::string::npos) << painted;
  EXPECT_NE(painted.find("ZEP ORDER MENU"), std::string::npos);
  ASSERT_TRUE(t.WaitForLine(6, "    QUANTITY:  __")) << t.Screen();
  EXPECT_EQ(t.Lines()[5], "    CHOICE:    _");

  // A letter in the numeric field: the message on the last line, the same field again.
  t.Keys("x Tab");
  EXPECT_TRUE(t.WaitForLine(24, "FIELD CONTAINS NONNUMERIC CHARACTER(S)")) << t.Screen();
  t.Keys("2 Tab");
  EXPECT_TRUE(t.WaitForLine(24, "")) << "the message line is cleared before the next field\n" << t.Screen();
  // An empty required field; then back to the first field with Shift+Tab and on again.
  t.Keys("Tab");
  EXPECT_TRUE(t.WaitForLine(24, "DATA ENTRY IS REQUIRED")) << t.Screen();
  t.Keys("4 BTab");
  t.Keys("3 Tab 7 Tab ANNA Enter");
  EXPECT_TRUE(t.WaitForLine(10, "         ORDERED:   7 OF JUICE   FOR ANNA")) << t.Screen();
  t.Keys("Enter");
  EXPECT_TRUE(t.WaitFor("EXIT=0")) << t.Screen();
}

TEST(MenuTest, AFunctionKeyLeavesTheScreen) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  TmuxSession t("menuf");
  ASSERT_TRUE(t.Start("TERM=xterm-256color " + Zeprun() + " " + Menu() + "; echo EXIT=$?"));
  ASSERT_TRUE(t.WaitFor("ZEP ORDER MENU")) << t.Screen();
  t.Keys("1 F10");
  ASSERT_TRUE(t.WaitFor("ORDERED:")) << t.Screen();
  t.Keys("Enter");
  EXPECT_TRUE(t.WaitFor("EXIT=0")) << t.Screen();
}

// The run's last message lines, written when the screen is left, go to standard error, or to
// standard output (the terminal) when the configuration sends the engine's messages to the
// standard input-output screen.
TEST(MenuTest, WhenTheScreenIsLeftTheMessageLinesGoWhereTheConfigurationSays) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  const std::string complete = "ZEP Service complete at line";
  struct Case {
    const char* configuration;  // "" none
    bool toError;
  } cases[] = {
      {"", true},
      {"RUN-ATTR ERROR-MESSAGE-DESTINATION=STANDARD-INPUT-OUTPUT", false},
  };
  for (const Case& c : cases) {
    const zep::test::ScratchDirectory scratch("screen-messages");
    const std::string& dir = scratch.path();
    ASSERT_FALSE(dir.empty());
    std::string command = "TERM=xterm-256color " + Zeprun() + " " + std::string(ZEP_EXAMPLES_DIR) + "/HELLO.cob";
    if (*c.configuration != '\0') command += " C=" + scratch.Write("messages.cfg", std::string(c.configuration) + "\n");
    {
      TmuxSession t("messages");
      // Standard output stays the terminal (the screen is drawn); standard error goes to a file.
      ASSERT_TRUE(t.Start(command + " 2>" + dir + "/err.txt; echo EXIT=$?"));
      ASSERT_TRUE(t.WaitFor("EXIT=0")) << t.Screen();
      EXPECT_EQ(t.Screen().find(complete) != std::string::npos, !c.toError) << c.configuration << "\n" << t.Screen();
    }
    const std::string errors = zep::test::ReadFile(dir + "/err.txt");
    EXPECT_EQ(errors.find(complete) != std::string::npos, c.toError) << c.configuration << "\n" << errors;
  }
}

}  // namespace
