// Assembled programs CALL the C$ routines through the CALL opcode and show what they got; the
// routines that reflect the system are compared with what this machine shows; each rejected
// CALL ends the run with status 1 and, in development mode, the argument-error text.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

// Falls back to the working directory, so the tests also run by hand from the directory that holds
// zeprun.
std::string Dir(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr ? value : ".";
}

// The environment list is taken by value, so adding RUNPATH, which lets zeprun find the assembled
// programs, does not change the caller's list.
zep::test::ProgramResult RunZeprun(const std::string& program, std::vector<std::string> env = {}) {
  env.push_back(std::string("RUNPATH=") + ZEP_BUILTIN_PROGRAMS);
  return zep::test::RunProgram({Dir("ZEP_BIN_DIR") + "/zeprun", program}, env);
}

// A final newline adds no empty last element, while blank lines inside the text are kept:
// "A\n\nB\n" gives "A", "" and "B". A last line without a newline still counts.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string Spaces(size_t n) { return std::string(n, ' '); }

// The digest sha1sum shows for a text, as its 20 bytes.
std::string Sha1sumBytes(const std::string& text) {
  const std::string hex = zep::test::Sha1sumHex(text);
  std::string bytes;
  // Two hex digits make one byte, so "a9" becomes 0xA9. The bound on i leaves out an odd last
  // digit instead of reading past the end.
  for (size_t i = 0; i + 2 <= hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

TEST(BuiltinProgramsTest, ArgumentInquiry) {
  const zep::test::ProgramResult r = RunZeprun("CARGS");
  // The lines that both calls of the subprogram show alike. The loop below adds the one line that
  // differs, which depends on whether the call has a returning item.
  const std::vector<std::string> inSub = {"0002", "Y", "CARG L2", "N", "CARG OMITTED", "DARG 1"};
  // The main program receives one argument, the text of option A (blank when not given).
  std::vector<std::string> expected = {"0001", "MAIN KVEXEC", "0000"};
  for (int call = 0; call < 2; ++call) {
    expected.insert(expected.end(), inSub.begin(), inSub.end());
    expected.push_back(call == 0 ? "DARG 0 RETURNING" : "DARG 0 OMITTED");
    for (const char* line : {"DARG 5", "PARG 2", "PARG 9"}) expected.push_back(line);
    // The name comes back in a 30-byte item, so its five letters are followed by 25 blanks that
    // the comparison needs.
    expected.push_back("CARGS" + Spaces(25));
    expected.push_back("0017");
    expected.push_back("0003");
  }
  // The whole output is compared as one list, so a missing, additional or misplaced line fails;
  // standard error is shown to explain an early stop.
  EXPECT_EQ(Lines(r.out), expected) << r.err;
  EXPECT_EQ(r.exit_status, 0);
}

TEST(BuiltinProgramsTest, UserMemory) {
  const zep::test::ProgramResult r = RunZeprun("MEMORY");
  EXPECT_EQ(r.out, "ALLOCATED 10\nFREED\nNOT FROM THE LIST\nNULL FREED\nZERO AND NEGATIVE\nKEPT\n") << r.err;
  EXPECT_EQ(r.exit_status, 0);
  // A deallocation message would go to standard error and could leave the output and the status as
  // expected, so it is looked for separately.
  EXPECT_EQ(r.err.find("Deallocation error"), std::string::npos) << r.err;
}

TEST(BuiltinProgramsTest, BitOperations) {
  // In binary 12 is 1100 and 10 is 1010, which gives 8, 14 and 6. Not 12 is -13 in two's
  // complement. A shift by 40 must give 0; a shift count wrapped at 32 would act as 8 and show
  // 3072.
  const zep::test::ProgramResult r = RunZeprun("BITS");
  // 12 and 10; 12 or 10 (an omitted operand between); 12 xor 10; not 12; 12 shifted left by 3
  // and by 40; 12 shifted right by the default 1; then the string cases.
  EXPECT_EQ(Lines(r.out),
            (std::vector<std::string>{"          8", "         14", "          6", "        -13", "         96",
                                      "          0", "          6", "065", "SHIFT 1", "RIGHT 1", "000", "STRINGS"}))
      << r.err;
  EXPECT_EQ(r.exit_status, 0);
}

TEST(BuiltinProgramsTest, SystemFactsAsTheMachineShowsThem) {
  // The variable is set only in the child's environment, so the first line proves that the program
  // reads what it inherited.
  const zep::test::ProgramResult r = RunZeprun("SYSINFO", {"ZEP_BUILTIN_VALUE=from the shell"});
  const std::vector<std::string> lines = Lines(r.out);
  // The checks below index fixed lines, so a wrong count has to stop the test here.
  ASSERT_EQ(lines.size(), 19u) << r.out << r.err;
  EXPECT_EQ(lines[0], "from the shell" + Spaces(26));
  EXPECT_EQ(lines[1], "    0");
  EXPECT_EQ(lines[2], "   -1");
  EXPECT_EQ(lines[3], "set here" + Spaces(32));
  EXPECT_EQ(lines[4], "   -1");
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char century[32];
  // The first two digits of the year in local time, with two blanks after them: 1999 gives "19  ".
  // It is worked out here so that the test holds in any year.
  std::snprintf(century, sizeof century, "%02d  ", (local.tm_year + 1900) / 100);
  EXPECT_EQ(lines[5], century);
  // The program shows the 20 raw digest bytes. That works with Lines only because neither of these
  // two digests contains a newline byte; another input could split the line and shift the indexes
  // after it.
  EXPECT_EQ(lines[6], Sha1sumBytes("abc"));
  EXPECT_EQ(lines[7], Sha1sumBytes(""));
  EXPECT_EQ(lines[8], "CODE PAGES");
  // The text is 39 characters long, which is the length the next line reports; 21 blanks fill its
  // 60-byte item.
  EXPECT_EQ(lines[9], "ZEP Service A B at line C in program D." + Spaces(21));
  EXPECT_EQ(lines[10], "0039");
  EXPECT_EQ(lines[11], "    0");
  EXPECT_EQ(lines[12], "Unable to format the system message" + Spaces(25));
  EXPECT_EQ(lines[13], "   17");
  EXPECT_EQ(lines[14], "Hello X, Y!" + Spaces(49));
  // The eleven characters of "Hello X, Y!" and the seven blanks make 18.
  EXPECT_EQ(lines[15], "0018");  // the text's 20 bytes hold no NUL: its 7 trailing blanks count
  EXPECT_EQ(lines[16], "0");     // C$DELAY of 0 seconds: not interrupted
  EXPECT_EQ(lines[17], "0000");  // C$OSLOCKINFO
  EXPECT_EQ(lines[18], "IGNORED ROWS");
  EXPECT_EQ(r.exit_status, 0);
}

TEST(BuiltinProgramsTest, RuntimeInformationNamesTheMainProgram) {
  const zep::test::ProgramResult r = RunZeprun("KVINFO");
  // The brackets are lines of their own, so the name stands alone between them with the blanks
  // that fill it to 30 bytes.
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"[", "KVINFO" + Spaces(24), "]"})) << r.err;
  EXPECT_EQ(r.exit_status, 0);
}

TEST(BuiltinProgramsTest, LastFileOperation) {
  const zep::test::ProgramResult r = RunZeprun("FILEINFO");
  const std::string tmp = std::string(ZEP_BUILTIN_PROGRAMS);
  // Bracket lines enclose items whose blanks matter, so an item that is entirely blank still shows
  // as a line of known width. The path is left out here because it depends on the working
  // directory.
  std::vector<std::string> expected = {"[",
                                       Spaces(12),
                                       "]",
                                       "[",
                                       Spaces(12),
                                       "]",
                                       "USE",
                                       "94",
                                       "[",
                                       "94,20      ",
                                       "]",
                                       "[",
                                       "9420",
                                       "]",
                                       "Open" + Spaces(8),
                                       "0030",
                                       "0002",
                                       "[",
                                       "MISSING" + Spaces(5),
                                       "]",
                                       "[",
                                       Spaces(60),
                                       "]",
                                       "Write" + Spaces(7),
                                       "MADE" + Spaces(8)};
  const std::vector<std::string> lines = Lines(r.out);
  // At least four more lines must follow the fixed ones, which makes the indexes used below valid.
  ASSERT_GE(lines.size(), expected.size() + 4) << r.out << r.err;
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected.size()), expected);
  // The name it was opened under: the complete path of the file made in the working directory.
  char cwd[4096];
  // The child runs in this process's working directory, so its relative file name resolves against
  // the same path.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  std::string path = std::string(cwd) + "/fileinfo.tmp";
  // Pads a short path and cuts a long one to the 60 bytes the program's item holds.
  path.resize(60, ' ');
  EXPECT_EQ(lines[expected.size()], path);
  // The status item is 11 bytes wide, as in "94,20" with its six blanks above; "00" is success.
  EXPECT_EQ(lines[expected.size() + 2], "00" + Spaces(9));
  EXPECT_EQ(r.exit_status, 0);
  // The program leaves its file in the working directory, so the test removes it.
  std::remove("fileinfo.tmp");
}

// The number does two jobs: it selects the CALL inside REJECT through ZEP_CASE, and it forms the
// test's name, so it must be unique in the table.
struct RejectCase {
  const char* number;
  const char* what;
  const char* text;  // the argument-error text in development mode ("" when none is composed)
};

// An empty text is a real expectation, not a gap: those calls are rejected without any located
// message, even in development mode.
const RejectCase kRejects[] = {
    {"01", "C$NARG with a text item", ""},
    {"02", "C$NARG without its argument", "Error in number of arguments."},
    {"03", "C$NARG with two arguments", "Error in number of arguments."},
    {"04", "C$CARG with a 12-byte description", ""},
    {"05", "C$WRU with a 29-byte name", ""},
    {"06", "C$SecureHash into 19 bytes", ""},
    {"07", "C$SecureHash of more bytes than the data has", ""},
    {"08", "C$Century into one byte", ""},
    {"09", "C$Century into a group", ""},
    {"10", "C$SETDEVELOPMENTMODE with an argument", "Error in number of arguments."},
    {"11", "C$DELAY with three arguments", "Error in number of arguments."},
    {"12", "C$DELAY with text seconds", "Error in COBOL to Float conversion."},
    {"13", "C$DELAY into PIC V9",
     "Receiving field too small, need at least PIC 9(1).\nIn Integer to COBOL conversion."},
    {"14", "C$MEMORYALLOCATE into a text item", ""},
    {"15", "C$PARG into a text item", ""},
    {"16", "C$LogicalAnd with one argument", "Error in number of arguments."},
    {"17", "C$LogicalAnd of a number and a text", ""},
    {"18", "C$GETENV of a numeric name", ""},
    {"19", "C$RERR into 5 bytes", ""},
    {"20", "C$DGM with six arguments", "Error in number of arguments."},
    {"21", "C$CrashRuntime without its word", "Error in number of arguments."},
    {"22", "C$CLEARDEVELOPMENTMODE with an argument", "Error in number of arguments."},
};

class RejectTest : public ::testing::TestWithParam<RejectCase> {};

TEST_P(RejectTest, TheRunStopsAtTheCallWithStatusOne) {
  const RejectCase& c = GetParam();
  // Both modes must stop the run in the same way; development mode may only add text on standard
  // error.
  for (bool development : {false, true}) {
    std::vector<std::string> env = {std::string("ZEP_CASE=") + c.number};
    // The blank before the Y is part of the value, so the setting must be recognised with a
    // leading space.
    if (development) env.push_back("KV_DEVELOPMENT_MODE= Y");
    const zep::test::ProgramResult r = RunZeprun("REJECT", env);
    // Exact equality shows that nothing after the rejected CALL ran.
    EXPECT_EQ(r.out, "BEFORE\n") << c.what << "\n" << r.err;
    EXPECT_EQ(r.exit_status, 1) << c.what;
    // The position is the same for all cases because REJECT reports each of them at 40:1. The text
    // has to stand directly before it.
    const std::string located = std::string(c.text) + "\nCalled from \"REJECT\" at 40:1.\n";
    if (development && *c.text != '\0') {
      EXPECT_NE(r.err.find(located), std::string::npos) << c.what << "\n" << r.err;
    } else {
      // Checks for the "Called from" part alone, so a message with any other wording in front
      // would be caught as well.
      EXPECT_EQ(r.err.find("Called from \"REJECT\""), std::string::npos) << c.what << "\n" << r.err;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rejections, RejectTest, ::testing::ValuesIn(kRejects),
                         [](const ::testing::TestParamInfo<RejectCase>& info) {
                           // Gives readable names such as Case01; the framework allows only
                           // letters, digits and underscores there, which rules out using the
                           // description.
                           return std::string("Case") + info.param.number;
                         });

TEST(BuiltinProgramsTest, TheDevelopmentModeOfTheProgram) {
  // No development setting is passed in, so the located text on standard error must come from the
  // mode the program switched on itself.
  const zep::test::ProgramResult r = RunZeprun("DEVMODE");
  EXPECT_EQ(r.out, "WORDS DONE\nNO TRAP\n") << r.err;
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("Error in number of arguments.\nCalled from \"DEVMODE\" at 12:4.\n"), std::string::npos)
      << r.err;
}

// The crash-test word that reads an invalid address: the access violation is caught, the call
// rejected, and the run ends as for any rejected call (exit 1), not by the signal.
TEST(BuiltinProgramsTest, TheAccessViolationWordRejectsTheCall) {
  const zep::test::ProgramResult r = RunZeprun("CRASHAV");
  EXPECT_EQ(r.out, "BEFORE\n") << r.err;
  // A process killed by the signal would have no exit status of 1, so this tells the caught
  // violation from a real crash.
  EXPECT_EQ(r.exit_status, 1) << r.err;
}

// Runs WAITING for a case, breaks it once it waits, and answers its output and status.
zep::test::ProgramResult BreakWhileWaiting(const char* number, bool development) {
  zep::test::ProgramResult result;
  int out[2];
  // The close-on-exec flag drops both original pipe ends when zeprun starts. The copy that dup2
  // makes does not carry the flag, so standard output stays connected.
  if (pipe2(out, O_CLOEXEC) != 0) return result;
  const std::string zeprun = Dir("ZEP_BIN_DIR") + "/zeprun";
  const std::string runpath = std::string("RUNPATH=") + ZEP_BUILTIN_PROGRAMS;
  const std::string which = std::string("ZEP_CASE=") + number;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    // putenv keeps the pointer instead of copying the text, so the strings must stay alive until
    // execl. They are built before the fork and the child has its own copy of them.
    putenv(const_cast<char*>(runpath.c_str()));
    putenv(const_cast<char*>(which.c_str()));
    if (development) putenv(const_cast<char*>("KV_DEVELOPMENT_MODE=1"));
    execl(zeprun.c_str(), zeprun.c_str(), "WAITING", static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit ends the child without running the test process's exit
    // handlers or flushing its copied output buffers a second time.
    _exit(127);
  }
  // The parent must close its own write end, or the second read loop would never see the end of
  // the output and would hang.
  close(out[1]);
  // Reads one byte at a time so that the loop ends right after the marker line; it also ends if
  // the child closes its output early.
  char c = 0;
  while (result.out.find("WAITING\n") == std::string::npos && read(out[0], &c, 1) == 1) result.out.push_back(c);
  // The marker is shown before the wait begins, so this pause of 0.2 seconds gives the program
  // time to enter it. A break sent sooner could arrive outside the wait under test.
  usleep(200000);
  kill(pid, SIGINT);
  while (read(out[0], &c, 1) == 1) result.out.push_back(c);
  // The output has been read to its end by now, so the child cannot be stuck on a full pipe while
  // it is waited for.
  int status = 0;
  waitpid(pid, &status, 0);
  close(out[0]);
  // -1 stands for a child ended by a signal, which keeps a break that killed zeprun apart from one
  // it handled and turned into an exit status.
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST(BuiltinProgramsTest, ABreakEndsTheWaits) {
  // C$DELAY tells the program it was interrupted; the pending break then ends the run.
  zep::test::ProgramResult r = BreakWhileWaiting("1", false);
  // The "1" after the marker shows that the program went on after the interrupted delay and
  // printed its result before the run ended.
  EXPECT_EQ(r.out, "WAITING\n1\n");
  EXPECT_EQ(r.exit_status, 254);
  // The crash-test word that waits for the break rejects the call after it.
  r = BreakWhileWaiting("2", true);
  EXPECT_EQ(r.out, "WAITING\n");
  // Status 1 is that of a rejected call, not the 254 of a run ended by a break, so here the wait
  // itself must have used up the break.
  EXPECT_EQ(r.exit_status, 1);
}

}  // namespace
