// Assembled programs run through zeprun: control flow, segments, CALL and CANCEL, the STOP
// literal, and the operator's break of a long loop. What a program does shows in its DISPLAY
// lines (standard output) and its exit status; the engine's own lines go to standard error.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/scratch_directory.h"

namespace {

std::string Dir(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr ? value : ".";
}

std::string ProgramDir() { return ZEP_INTERP_PROGRAMS; }

zep::test::ProgramResult RunZeprun(const std::string& program, std::vector<std::string> env = {},
                                   const std::vector<std::string>& options = {}) {
  env.push_back("RUNPATH=" + ProgramDir());
  std::vector<std::string> command{Dir("ZEP_BIN_DIR") + "/zeprun", program};
  command.insert(command.end(), options.begin(), options.end());
  return zep::test::RunProgram(command, env);
}

// The engine's lines as one text: long message lines are broken at blanks.
std::string Flat(std::string text) {
  for (char& c : text) c = c == '\n' ? ' ' : c;
  return text;
}

struct Case {
  const char* program;
  const char* output;  // standard output, line by line
  int exitStatus;
};

class ProgramTest : public ::testing::TestWithParam<Case> {};

TEST_P(ProgramTest, ShowsItsResultsAndEnds) {
  const Case& c = GetParam();
  zep::test::ProgramResult r = RunZeprun(c.program);
  EXPECT_EQ(r.out, c.output) << r.err;
  EXPECT_EQ(r.exit_status, c.exitStatus) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Interpreter, ProgramTest,
    ::testing::Values(Case{"PERFORM", "START\nP1\nP2\nP3\nBACK\nTAIL\n", 0}, Case{"LOOP", "AE\n", 0},
                      Case{"DEPENDING", "B\nFELL\n", 0}, Case{"ALTER", "DEFAULT\nALTERED\n", 0},
                      Case{"SEGMENTS", "OVERLAY\nRESIDENT\nINDEPENDENT\nAFTER PERFORM\n", 0},
                      // The engine answers the continue prompt itself, with yes.
                      Case{"STOPLIT", "CONTINUED\n", 0}, Case{"EXTMAIN", "    \nMISMATCH\n", 0},
                      // STOP RUN ends with RETURN-CODE; zeprun turns a status above 255 into 255.
                      Case{"STATUS0", "ENDING\n", 0}, Case{"STATUS3", "ENDING\n", 3},
                      Case{"STATUS300", "ENDING\n", 255},
                      // Without option A the parameter is 2,048 blanks of length 0.
                      Case{"ARGMAIN", "0000\n[\n        \n]\n[\n        \n]\n", 0}, Case{"COMPAT", "INCOMPATIBLE\n", 0},
                      Case{"CHAINER", "CHAINING\nSTILL HERE\nCHAINED\nPASSED\n", 0},
                      Case{"CALLER", "HELLO\nAA\nHELLO\nAB\nHELLO\nAA\nINNER\nHELLO\nBACK IN CALLER\nON EXCEPTION\n",
                           253}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.program); });

TEST(StopRunTest, TheServiceLineNamesTheProgramAndItsFile) {
  zep::test::ProgramResult r = RunZeprun("PERFORM");
  EXPECT_NE(Flat(r.err).find("ZEP Service complete at line"), std::string::npos) << r.err;
  EXPECT_NE(Flat(r.err).find("in program PERFORM"), std::string::npos) << r.err;
}

// Resident code is located by its offset alone; an overlay segment's location carries its
// number ("%u/%06u").
TEST(StopRunTest, ResidentCodeIsShownAsTheOffsetAlone) {
  zep::test::ProgramResult r = RunZeprun("STATUS3");
  const std::string err = Flat(r.err);
  const size_t at = err.find("complete at line ");
  ASSERT_NE(at, std::string::npos) << r.err;
  const std::string location = err.substr(at + 17, err.find(' ', at + 17) - at - 17);
  EXPECT_EQ(location.size(), 6u) << r.err;
  EXPECT_EQ(location.find_first_not_of("0123456789"), std::string::npos) << r.err;
}

TEST(StopRunTest, ZeprunSaysWhenTheStatusDoesNotFitAnExitStatus) {
  zep::test::ProgramResult r = RunZeprun("STATUS300");
  EXPECT_NE(r.err.find("status 300"), std::string::npos) << r.err;
}

// The verbose banner names the station and the C library's locale conventions (the engine
// runs in the "C" locale: a decimal point, no thousands separator, no currency symbol).
TEST(StartupTest, TheVerboseBannerShowsTheStationAndTheLocale) {
  zep::test::ProgramResult r = RunZeprun("STATUS0", {"KV_VERBOSE_BANNER=Y"});
  EXPECT_NE(r.err.find("ZEP: User "), std::string::npos) << r.err;
  // zeprun says that its process runs elevated when it runs as root.
  const char* running = geteuid() == 0 ? " running elevated on machine " : " running on machine ";
  EXPECT_NE(r.err.find(running), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("ZEP: Locale: ID(0000) Decimal_point(2E) \n"), std::string::npos) << r.err;
  EXPECT_EQ(r.exit_status, 0) << r.err;
}

TEST(MainProgramTest, OptionATextIsTheMainProgramsParameter) {
  zep::test::ProgramResult r = RunZeprun("ARGMAIN", {}, {"A=HELLO"});
  EXPECT_EQ(r.out, "0005\n[\nHELLO   \n]\n[\n        \n]\n") << r.err;
  EXPECT_EQ(r.exit_status, 0) << r.err;
}

// Each argument reaches the engine as it was given to zeprun, white space and quotes included.
TEST(MainProgramTest, AnOptionTextWithBlanksReachesTheMainProgramWhole) {
  struct Case {
    std::string argument;
    std::string shown;  // the text's length and its first eight characters
  } cases[] = {
      {"A=a b", "0003\n[\na b     \n]"},          {"A=two  words", "0010\n[\ntwo  wor\n]"},
      {"A= lead", "0005\n[\n lead   \n]"},        {"A=it's x", "0006\n[\nit's x  \n]"},
      {"A=say \"hi\"", "0008\n[\nsay \"hi\"\n]"},
  };
  for (const Case& c : cases) {
    zep::test::ProgramResult r = RunZeprun("ARGMAIN", {}, {c.argument});
    EXPECT_EQ(r.out, c.shown + "\n[\n        \n]\n") << c.argument << "\n" << r.err;
    EXPECT_EQ(r.exit_status, 0) << c.argument << "\n" << r.err;
  }
}

// Option A's text reaches the main program in the native character set: "\xE9" (e acute in
// code page 1252) is 0x82 in code page 437 (Python's cp1252 and cp437 codecs agree).
TEST(MainProgramTest, OptionATextIsConvertedToTheNativeCharacterSet) {
  struct Case {
    const char* characterSet;  // zeprun's first argument, "" for none
    const char* suppress;      // KV_SUPPRESS_XLATE_CL_TO_OEM, "" unset
    char expected;
  };
  const Case cases[] = {
      {"", "", '\x82'},          // OEM by default: the command line is translated
      {"/CS_OEM", "", '\x82'},   // the same, said
      {"/CS_OEM", "1", '\x82'},  // the line left as it was: the text block is converted
      {"/CS_ANSI", "", '\xE9'},  // ANSI: nothing to convert
  };
  for (const Case& c : cases) {
    std::vector<std::string> env{"RUNPATH=" + ProgramDir()};
    if (*c.suppress != 0) env.push_back(std::string("KV_SUPPRESS_XLATE_CL_TO_OEM=") + c.suppress);
    std::vector<std::string> command{Dir("ZEP_BIN_DIR") + "/zeprun"};
    if (*c.characterSet != 0) command.push_back(c.characterSet);
    command.push_back("ARGMAIN");
    command.push_back("A=x\xE9y");
    const zep::test::ProgramResult r = zep::test::RunProgram(command, env);
    EXPECT_EQ(r.out, std::string("0003\n[\nx") + c.expected + "y     \n]\n[\n        \n]\n")
        << c.characterSet << " " << c.suppress << "\n"
        << r.err;
  }
}

// A main program compiled for the test date runs at the KV_Y2K date when that lies ahead of
// the clock; a date behind it, or a program without the flag, keeps the clock's date.
TEST(MainProgramTest, TheTestDateMovesTheClockOfProgramsCompiledForIt) {
  struct Case {
    const char* program;
    const char* y2k;
    const char* shown;
  };
  const Case cases[] = {
      {"Y2KDATE", "2030,2,28,12,0,0", "20300228        \n"},
      {"Y2KDATE", "2020,1,1,0,0,0", "20261215        \n"},
      {"Y2KDATE", "", "20261215        \n"},
      {"PLAINDT", "2030,2,28,12,0,0", "20261215        \n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> env{"TZ=UTC", "ZEP_FIXED_CLOCK=2026121512000000"};
    if (*c.y2k != 0) env.push_back(std::string("KV_Y2K=") + c.y2k);
    const zep::test::ProgramResult r = RunZeprun(c.program, env);
    EXPECT_EQ(r.out, c.shown) << c.program << " " << c.y2k << "\n" << r.err;
    EXPECT_EQ(r.exit_status, 0) << r.err;
  }
}

TEST(StopRunTest, TheStopLiteralIsAnsweredWithoutAskingAnyone) {
  zep::test::ProgramResult r = RunZeprun("STOPLIT");
  EXPECT_EQ(Flat(r.err).find("ACCEPT"), std::string::npos) << r.err;
}

TEST(StopRunTest, TheStopLiteralIsShownInQuotesWithItsQuestion) {
  zep::test::ProgramResult r = RunZeprun("STOPLIT");
  EXPECT_NE(Flat(r.err).find("\"PAUSE HERE AND THEN GO ON WITH THE REST.\" at line"), std::string::npos) << r.err;
  EXPECT_NE(Flat(r.err).find("Continue (Y/N)?"), std::string::npos) << r.err;
}

TEST(StopRunTest, TheStopLiteralIsCutToTheConfiguredLength) {
  // Values below 32 are raised to 32.
  zep::test::ProgramResult r = RunZeprun("STOPLIT", {"KV_STOP_MESSAGE_LENGTH=10"});
  EXPECT_NE(Flat(r.err).find("\"PAUSE HERE AND THEN GO ON WITH T\" at line"), std::string::npos) << r.err;
}

TEST(ExternalTest, AnotherSizeOfTheSameExternalItemIsReported) {
  zep::test::ProgramResult r = RunZeprun("EXTMAIN");
  EXPECT_NE(Flat(r.err).find("COBOL EXTERNAL mismatch"), std::string::npos) << r.err;
}

// Procedure and data reference errors end the run with 253; the report names the error, its
// detail text, the location and the program (the compile date follows the program's file).
struct ProcedureErrorCase {
  const char* program;
  const char* output;
  const char* report;
};

class ProcedureErrorTest : public ::testing::TestWithParam<ProcedureErrorCase> {};

TEST_P(ProcedureErrorTest, ReportsTheErrorAndEnds253) {
  const ProcedureErrorCase& c = GetParam();
  zep::test::ProgramResult r = RunZeprun(c.program);
  EXPECT_EQ(r.out, c.output) << r.err;
  EXPECT_NE(Flat(r.err).find(c.report), std::string::npos) << r.err;
  EXPECT_NE(Flat(r.err).find("compiled 2024/01/01 00000000."), std::string::npos) << r.err;
  EXPECT_EQ(r.exit_status, 253) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Procedure, ProcedureErrorTest,
    ::testing::Values(
        ProcedureErrorCase{"ERR201", "",
                           "ZEP Service procedure error 201 (canceling active program) at line 000005 in program "
                           "ERR201 ("},
        ProcedureErrorCase{"ERR208", "",
                           "ZEP Service procedure error 208 (compilation error in ALTER statement) at line 000000 "
                           "in program ERR208 ("},
        ProcedureErrorCase{"ERR209", "",
                           "ZEP Service procedure error 209 (unaltered GO TO statement) at line 000000 in program "
                           "ERR209 ("},
        ProcedureErrorCase{"ERR210", "",
                           "ZEP Service procedure error 210 (compilation error in GO TO or PERFORM statement) at "
                           "line 000000 in program ERR210 ("},
        // The error is found in the independent segment 60, so the location carries its number.
        ProcedureErrorCase{"ERR215", "FIRST\nRESIDENT\nSECOND\n",
                           "ZEP Service procedure error 215 (segmentation error for PERFORM statement) at line "
                           "60/000011 in program ERR215 ("}),
    [](const ::testing::TestParamInfo<ProcedureErrorCase>& info) { return std::string(info.param.program); });

// A subscript of 0 names storage before the table: outside the item, not above its maximum.
INSTANTIATE_TEST_SUITE_P(DataReference, ProcedureErrorTest,
                         ::testing::Values(ProcedureErrorCase{
                             "ERR104", "", "ZEP Service data reference error 104 at line 000006 in program ERR104 ("}),
                         [](const ::testing::TestParamInfo<ProcedureErrorCase>& info) {
                           return std::string(info.param.program);
                         });

// Option I counts the statements of an assembled program and writes COUNTED.CNT into the
// working directory at the end: 10-byte records, the name (3), first and last line with the
// high half of the count, its low half with the count of third and later statements of a line,
// then per line from the first to the last its first and second statement {kind, count}.
TEST(InstrumentationTest, OptionIWritesTheCountFileOfAnAssembledProgram) {
  zep::test::ScratchDirectory scratch("counts");
  const std::string& dir = scratch.path();
  ASSERT_FALSE(dir.empty());
  const zep::test::ProgramResult r =
      zep::test::RunProgram({"/bin/sh", "-c", "cd '" + dir + "' && exec '" + Dir("ZEP_BIN_DIR") + "/zeprun' COUNTED I"},
                            {"RUNPATH=" + ProgramDir()});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "ONE\nTWO\nTHREE\nFOUR\n");
  std::string written;
  if (FILE* f = std::fopen((dir + "/COUNTED.CNT").c_str(), "rb")) {
    char buffer[512];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) written.append(buffer, n);
    std::fclose(f);
  }
  std::string want = std::string("COUNTED") + std::string(23, ' ');
  auto be32 = [&](uint32_t v) {
    for (int i = 3; i >= 0; --i) want.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto entry = [&](char kind, uint32_t count) {
    want.push_back(kind);
    be32(count);
  };
  be32(0);                    // first line: the line base
  be32(6);                    // last line: the highest line of the program
  want.append({0, 0, 0, 5});  // five statements
  be32(1);                    // one of them the third of its line
  want.append(4, '\0');
  for (uint32_t line = 0; line <= 6; ++line) {
    entry(line == 3 || line == 4 || line == 6 ? 'S' : '\0', line == 3 || line == 4 || line == 6 ? 1 : 0);
    entry(line == 4 ? 'S' : '\0', line == 4 ? 1 : 0);
  }
  EXPECT_EQ(written.size(), 10u * (6 + 6));
  EXPECT_TRUE(written == want);
}

TEST(CallTest, AFailedCallWithoutOnExceptionReportsTheLoadError) {
  zep::test::ProgramResult r = RunZeprun("CALLER");
  EXPECT_NE(Flat(r.err).find("Error loading"), std::string::npos) << r.err;
  EXPECT_NE(Flat(r.err).find("NOSUCH"), std::string::npos) << r.err;
}

// The operator's break (SIGINT) during a loop that never ends ends the run with 254.
TEST(BreakTest, SigintDuringALongLoopEnds254) {
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  const std::string zeprun = Dir("ZEP_BIN_DIR") + "/zeprun";
  const std::string runpath = "RUNPATH=" + ProgramDir();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    putenv(const_cast<char*>(runpath.c_str()));
    execl(zeprun.c_str(), zeprun.c_str(), "FOREVER", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  // The program shows its first line once it runs; the break comes after that.
  std::string seen;
  char c = 0;
  while (seen.find("LOOPING\n") == std::string::npos && read(out[0], &c, 1) == 1) seen.push_back(c);
  ASSERT_NE(seen.find("LOOPING"), std::string::npos);
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  close(out[0]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 254);
}

}  // namespace
