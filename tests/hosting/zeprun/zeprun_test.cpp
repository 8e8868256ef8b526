#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "hosting/zeprun/console_host.h"
#include "tests/support/run_program.h"

namespace {

struct Outcome {
  int exitCode;
  std::string output;  // standard output and standard error together
};

Outcome RunZeprun(const std::string& arguments) {
  int status = -1;
  std::string output = zep::test::CommandOutput(zep::test::BinDir() + "/zeprun " + arguments + " 2>&1", &status);
  return {status, output};
}

// Runs zeprun on a pseudo-terminal, so that its front end draws with curses; answers the exit
// status (-1 when it did not end normally).
int RunZeprunOnTerminal(const std::string& program) {
  const char* bin = std::getenv("ZEP_BIN_DIR");
  const std::string zeprun = std::string(bin ? bin : ".") + "/zeprun";
  int master = -1;
  const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  if (child < 0) return -1;
  if (child == 0) {
    setenv("TERM", "xterm", 1);
    execl(zeprun.c_str(), zeprun.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The screen's output is drained until the terminal closes.
  std::array<char, 512> buffer;
  while (read(master, buffer.data(), buffer.size()) > 0) {
  }
  close(master);
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ZeprunTest, ScreenReadsGiveWhatTheScreenShows) {
  const std::string program = std::string(ZEP_HOSTING_PROGRAMS) + "/SCREENRD.cob";
  EXPECT_EQ(RunZeprunOnTerminal(program), 0);
  // Without a terminal the lines written are not kept: the screen reads as blanks.
  EXPECT_EQ(RunZeprun(program).exitCode, 7);
}

TEST(ZeprunTest, WithoutAProgramItEndsWithTheUsageRoad) {
  Outcome o = RunZeprun("");
  EXPECT_EQ(o.exitCode, 251) << o.output;
}

TEST(ZeprunTest, AProgramThatCannotBeLoadedEnds252) {
  Outcome o = RunZeprun("NOSUCHPROGRAM");
  EXPECT_EQ(o.exitCode, 252) << o.output;
  // Long messages are broken into lines at blanks.
  std::string flat = o.output;
  for (char& c : flat) c = c == '\n' ? ' ' : c;
  EXPECT_NE(flat.find("Error loading main program"), std::string::npos) << o.output;
}

// The engine keeps a double-quoted text together and takes a quote after '=' as the delimiter
// of a value: an option's value with white space is quoted after its '=', with a quote it does
// not hold; a program name with white space as a whole.
TEST(ZeprunTest, CommandLineQuotesTheValuesOfArgumentsWithBlanks) {
  using zep::zeprun::JoinCommandLine;
  struct Case {
    std::vector<std::string> arguments;
    std::string line;
  } cases[] = {
      {{"PROG", "A=two words", "B=1"}, "PROG A=\"two words\" B=1"},
      {{"PROG", "A=it's x"}, "PROG A=\"it's x\""},
      {{"PROG", "A=say \"hi\""}, "PROG A='say \"hi\"'"},
      {{"PROG", "C=my file.cfg", "K"}, "PROG C=\"my file.cfg\" K"},
      {{"my prog", "K"}, "\"my prog\" K"},
      {{"/CS_ANSI", "my prog"}, "/CS_ANSI \"my prog\""},
      {{"PROG", "", "K"}, "PROG K"},
      {{"PROG", "A=x=y z"}, "PROG A=\"x=y z\""},
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(JoinCommandLine(c.arguments), c.line) << c.line;
}

TEST(ZeprunTest, StatusesThatDoNotFitNeverBecomeSuccess) {
  using zep::zeprun::ExitStatusFor;
  EXPECT_EQ(ExitStatusFor(0), 0);
  EXPECT_EQ(ExitStatusFor(253), 253);
  EXPECT_EQ(ExitStatusFor(256), 255);
  EXPECT_EQ(ExitStatusFor(512), 255);
  EXPECT_EQ(ExitStatusFor(-1), 255);
}

}  // namespace

namespace {

// Outside a web session every service routine gives status 80 as a good CALL; a CALL of
// Z$WriteResponse without a giving item fails after the routine ran, ending the run with 1.
TEST(ZeprunTest, ServiceRoutinesOutsideAWebSessionGiveStatus80) {
  setenv("RUNPATH", ZEP_HOSTING_PROGRAMS, 1);
  Outcome o = RunZeprun("ZOUTSIDE");
  unsetenv("RUNPATH");
  // The console shows the two operands of each DISPLAY on lines of their own.
  const char* expected[] = {"READ \n80\n",     "READMEM \n80\n",   "WRITE \n80\n",
                            "EXCHANGE \n80\n", "VEXCHANGE \n80\n", "SERVICE \n80\n"};
  size_t at = 0;
  for (const char* line : expected) {
    at = o.output.find(line, at);
    EXPECT_NE(at, std::string::npos) << line << "\n" << o.output;
  }
  EXPECT_EQ(o.output.find("NOT REACHED"), std::string::npos) << o.output;
  EXPECT_EQ(o.exitCode, 1) << o.output;
}

}  // namespace
