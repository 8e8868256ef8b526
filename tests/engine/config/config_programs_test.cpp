// Configuration files given to zeprun with C= and X=: the error report and exit code of bad
// ones, and settings that reach the file layers and numeric editing of assembled programs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/in_scratch_directory.h"

namespace {

namespace fs = std::filesystem;

using zep::test::BinDir;

std::string Fixture(const std::string& name) { return std::string(ZEP_CONFIG_FIXTURES) + "/" + name; }

// Each test writes its configuration files into the scratch directory, starts zeprun as a separate
// process through Run, and judges it by exit status, standard output and standard error. The tests
// name files relatively, as in C=bad.cfg, so the child has to run with dir_ as its working
// directory.
class ConfigProgramTest : public zep::test::InScratchDirectory {
 protected:
  ConfigProgramTest() : InScratchDirectory("config-programs") {}

  // The stream is a temporary that is destroyed at the end of the statement, so the file is
  // flushed and closed before a run can open it. A second call with the same name replaces the
  // earlier text. Binary mode keeps line ends and tabs exactly as the test wrote them.
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name, std::ios::binary) << text; }
  // Puts the path of zeprun in front of the given arguments and points RUNPATH at the directory of
  // the assembled test programs. A test that needs another RUNPATH has to call RunProgram itself,
  // as the object extension test does.
  zep::test::ProgramResult Run(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{BinDir() + "/zeprun"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return zep::test::RunProgram(argv, {std::string("RUNPATH=") + ZEP_CONFIG_PROGRAMS});
  }
  static std::vector<std::string> Lines(const std::string& out) { return zep::test::DisplayedLines(out); }
  // The message lines after the banner and its empty line, the long first one joined again.
  static std::vector<std::string> Report(const std::string& err) {
    std::vector<std::string> lines = Lines(err);
    // A run can report without a banner, so the two lines are dropped only when the first one
    // starts with the banner text. The size check keeps the erase of two lines within the vector.
    if (lines.size() >= 2 && lines[0].rfind("ZEP Service - Version", 0) == 0)
      lines.erase(lines.begin(), lines.begin() + 2);
    // The full stop marks the end of the message. A line ending in "supplemental configuration" is
    // joined with the following "file.", after which the loop stops and leaves the statement and
    // the marker as lines of their own. Without a full stop everything would fold into one line.
    while (lines.size() >= 2 && lines[0].back() != '.') {
      lines[0] += " " + lines[1];
      lines.erase(lines.begin() + 1);
    }
    return lines;
  }

};

TEST_F(ConfigProgramTest, BadConfigurationIsReportedWithItsRecordAndEnds251) {
  struct Case {
    std::string text;
    // The message, then the statement, then a line whose '$' stands under the column of the error,
    // counted from 0. For RUN-SORT INTERMEDIATE-FILES=10 the value starts after 8 + 1 + 18 + 1
    // characters, hence 28 blanks. A value missing after a comma puts the marker one past the end:
    // 36 blanks under a statement of 36 characters.
    std::vector<std::string> report;
  } cases[] = {
      {"RUN-SORT=\n",
       {"ZEP Service configuration error 402 at record number 1 in overriding configuration file.",
        "RUN-SORT=", "        $"}},
      {"RUN-ATTR BLINK=NO\nRUN-SORT INTERMEDIATE-FILES=10\n",
       {"ZEP Service configuration error 409 at record number 2 in overriding configuration file.",
        "RUN-SORT INTERMEDIATE-FILES=10", std::string(28, ' ') + "$"}},
      {"RUN-FILES-ATTR BLOCK-SIZE=512,1024\n",
       {"ZEP Service configuration error 402 at record number 1 in overriding configuration file.",
        "RUN-FILES-ATTR BLOCK-SIZE=512,1024", std::string(29, ' ') + "$"}},
      {"RUN-OPTION ENABLE-LOGGING=FILE-OPEN,\n",
       {"ZEP Service configuration error 407 at record number 1 in overriding configuration file.",
        "RUN-OPTION ENABLE-LOGGING=FILE-OPEN,", std::string(36, ' ') + "$"}},
      {"NOT-A-RECORD X=1\n",
       {"ZEP Service configuration error 404 at record number 1 in overriding configuration file.", "NOT-A-RECORD X=1",
        "$"}},
      // A line of 600 characters is not read in part: its statement is too long.
      {"RUN-ATTR BLINK=NO\nRUN-SORT MEMORY-SIZE=100000" + std::string(553, ' ') + "INTERMEDIATE-FILES=4\n",
       {"ZEP Service configuration error 411 at record number 2 in overriding configuration file.",
        "RUN-SORT MEMORY-SIZE=100000", std::string(27, ' ') + "$"}},
  };
  for (const Case& c : cases) {
    Write("bad.cfg", c.text);
    zep::test::ProgramResult r = Run({"SHOWRUN", "C=bad.cfg"});
    EXPECT_EQ(r.exit_status, 251) << c.text << r.err;
    EXPECT_EQ(Report(r.err), c.report) << c.text << r.err;
    // A bad configuration has to stop the run before the program starts, so the program's own line
    // must be absent as well.
    EXPECT_EQ(r.out.find("SHOWRUN RAN"), std::string::npos);
  }
}

TEST_F(ConfigProgramTest, ErrorsOutsideARecordAndInTheSupplement) {
  // A file that cannot be read has no record to blame: the report is the message alone, with no
  // record number, statement or marker.
  zep::test::ProgramResult r = Run({"SHOWRUN", "C=absent.cfg"});
  EXPECT_EQ(r.exit_status, 251) << r.err;
  EXPECT_EQ(Report(r.err),
            (std::vector<std::string>{"ZEP Service configuration error 410.  Error processing configuration."}));

  // The overriding file is accepted here, and the error lies in the second record of the
  // supplement. Record numbers start again with each file, so the report says 2 whatever the first
  // file holds.
  r = Run({"SHOWRUN", "C=" + Fixture("overriding.cfg"), "X=" + Fixture("supplement_error.cfg")});
  EXPECT_EQ(r.exit_status, 251) << r.err;
  EXPECT_EQ(Report(r.err), (std::vector<std::string>{
                               "ZEP Service configuration error 409 at record number 2 in supplemental configuration "
                               "file.",
                               "RUN-ATTR BLINK=MAYBE", std::string(15, ' ') + "$"}));
}

// A configuration file whose name holds a blank, given to zeprun as one argument, is read.
TEST_F(ConfigProgramTest, AConfigurationFileNameWithABlankIsOneArgument) {
  // The second record is bad on purpose. A report that quotes it as record 2 shows that this very
  // file was opened and read past its first line.
  Write("my settings.cfg", "RUN-ATTR BLINK=NO\nNOT-A-RECORD X=1\n");
  zep::test::ProgramResult r = Run({"SHOWRUN", "C=" + (dir_ / "my settings.cfg").string()});
  EXPECT_EQ(r.exit_status, 251) << r.err;
  EXPECT_EQ(Report(r.err),
            (std::vector<std::string>{
                "ZEP Service configuration error 404 at record number 2 in overriding configuration file.",
                "NOT-A-RECORD X=1", "$"}));
}

// ERROR-MESSAGE-DESTINATION chooses where the engine's message lines go once the
// configuration is read: standard error (the default), or the standard input-output screen,
// which zeprun's line mode writes to standard output.
TEST_F(ConfigProgramTest, TheMessageDestinationSendsTheEnginesLinesToStandardOutput) {
  // Only the fixed start of the line is searched for, so the test does not depend on the line
  // number that follows it.
  const std::string complete = "ZEP Service complete at line";
  struct Case {
    const char* configuration;  // "" none
    bool toOutput;
  } cases[] = {
      {"", false},
      {"RUN-ATTR ERROR-MESSAGE-DESTINATION=STANDARD-ERROR\n", false},
      {"RUN-ATTR ERROR-MESSAGE-DESTINATION=STANDARD-INPUT-OUTPUT\n", true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments{"SHOWRUN"};
    // An empty text means that no C= argument is passed at all, which tests the default itself and
    // not an empty file.
    if (*c.configuration != '\0') {
      Write("messages.cfg", c.configuration);
      arguments.push_back("C=messages.cfg");
    }
    zep::test::ProgramResult r = Run(arguments);
    ASSERT_EQ(r.exit_status, 0) << c.configuration << r.err;
    // The two references swap the roles of the streams, so the same pair of checks proves that the
    // line arrives where it should and is not written to the other stream too.
    const std::string& to = c.toOutput ? r.out : r.err;
    const std::string& notTo = c.toOutput ? r.err : r.out;
    EXPECT_NE(to.find(complete), std::string::npos) << c.configuration << "out:\n" << r.out << "err:\n" << r.err;
    EXPECT_EQ(notTo.find(complete), std::string::npos) << c.configuration << "out:\n" << r.out << "err:\n" << r.err;
    // The program's own DISPLAY output stays on standard output whichever destination the messages
    // have.
    EXPECT_NE(r.out.find("SHOWRUN RAN"), std::string::npos) << r.out;
  }
}

TEST_F(ConfigProgramTest, GoodConfigurationRunsTheProgram) {
  zep::test::ProgramResult r = Run({"SHOWRUN", "C=" + Fixture("overriding.cfg"), "X=" + Fixture("supplement.cfg")});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"SHOWRUN RAN"}));
}

TEST_F(ConfigProgramTest, MainProgramComesFromTheConfiguration) {
  Write("main.cfg", "RUN-OPTION MAIN-PROGRAM=SHOWRUN\n");
  // The command line names a program that the test expects not to be used: an exit status of 0 and
  // SHOWRUN's line show that MAIN-PROGRAM took its place.
  zep::test::ProgramResult r = Run({"NOSUCHPROGRAM", "C=main.cfg"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"SHOWRUN RAN"}));
}

// Run options of the configuration: K=SUPPRESS drops the banner, V=DISPLAY shows the verbose
// banner with the configured native character set, LOG-PATH and ENABLE-LOGGING write the
// open/close log.
TEST_F(ConfigProgramTest, RunOptionsReachTheBannerAndTheLogs) {
  // The run without a configuration is the control. It proves that the banner text is right and
  // normally present, without which the check for its absence below would pass for the wrong
  // reason.
  zep::test::ProgramResult plain = Run({"SHOWRUN"});
  ASSERT_EQ(plain.exit_status, 0) << plain.err;
  EXPECT_NE(plain.err.find("ZEP Service - Version"), std::string::npos) << plain.err;

  Write("quiet.cfg", "RUN-OPTION K=SUPPRESS\n");
  zep::test::ProgramResult quiet = Run({"SHOWRUN", "C=quiet.cfg"});
  ASSERT_EQ(quiet.exit_status, 0) << quiet.err;
  EXPECT_EQ(quiet.err.find("ZEP Service - Version"), std::string::npos) << quiet.err;

  Write("verbose.cfg", "RUN-OPTION V=DISPLAY\nINTERNATIONALIZATION WINDOWS-NATIVE-CHARSET=ANSI\n");
  zep::test::ProgramResult verbose = Run({"SHOWRUN", "C=verbose.cfg"});
  ASSERT_EQ(verbose.exit_status, 0) << verbose.err;
  // The two streams are searched together because this test does not settle which of them carries
  // the verbose banner.
  EXPECT_NE((verbose.out + verbose.err).find("ZEP: Native character set: ANSI (Codepage: 1252)"), std::string::npos)
      << verbose.out << verbose.err;

  fs::create_directory(dir_ / "logs");
  // The path is written without quotes, so the scratch directory's name must hold no blank. A
  // value with a blank needs quotes, as in LOG-PATH='/tmp/zep logs'.
  Write("log.cfg", "RUN-OPTION LOG-PATH=" + (dir_ / "logs").string() + " ENABLE-LOGGING=FILE-OPEN\n");
  zep::test::ProgramResult logged = Run({"SHOWRUN", "C=log.cfg"});
  ASSERT_EQ(logged.exit_status, 0) << logged.err;
  // If no log was written the stream fails to open, the text read from it is empty, and the check
  // below fails without further handling.
  std::ifstream log(dir_ / "logs" / "KVOPNCLS.LOG");
  // The extra parentheses around the first iterator keep the line from being parsed as the
  // declaration of a function named text.
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("BEGIN-RUN SHOWRUN"), std::string::npos) << text;
}

// EXTENSION-NAMES OBJECT: program files are looked for with the configured extension.
TEST_F(ConfigProgramTest, ObjectExtensionChangesTheProgramFileName) {
  fs::create_directory(dir_ / "objs");
  // The copy has a new base name and a new extension, so it can be found only with the configured
  // one. The configuration says obj and the file is called OBJ, which on a case-sensitive file
  // system also shows that the extension is put into upper case.
  fs::copy_file(fs::path(ZEP_CONFIG_PROGRAMS) / "SHOWRUN.cob", dir_ / "objs" / "SHOWOBJ.OBJ");
  Write("ext.cfg", "EXTENSION-NAMES OBJECT=obj\n");
  const std::vector<std::string> env{"RUNPATH=" + (dir_ / "objs").string()};
  zep::test::ProgramResult r = zep::test::RunProgram({BinDir() + "/zeprun", "SHOWOBJ", "C=ext.cfg"}, env);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"SHOWRUN RAN"}));
  // Without it the file is not found.
  r = zep::test::RunProgram({BinDir() + "/zeprun", "SHOWOBJ"}, env);
  // A program that is not found ends with 252, apart from the 251 of a bad configuration.
  EXPECT_EQ(r.exit_status, 252) << r.err;
}

// Numeric editing with DECIMAL-POINT IS COMMA, as GnuCOBOL prints the same pictures and values
// (ZZ.ZZ9,99, -Z.ZZZ.ZZ9,9 and 9,999 with 1234,56, 7,5, -1234567,8 and 0,25).
TEST_F(ConfigProgramTest, EditDecimalAndEditCommaChangeNumericEditing) {
  zep::test::ProgramResult plain = Run({"EDITCFG"});
  ASSERT_EQ(plain.exit_status, 0) << plain.err;
  EXPECT_EQ(Lines(plain.out), (std::vector<std::string>{"[ 1,234.56]", "[     7.50]", "[-1,234,567.8]", "[0.250]"}));

  const std::vector<std::string> comma = {"[ 1.234,56]", "[     7,50]", "[-1.234.567,8]", "[0,250]"};
  // The same setting in two forms: 44 and 46 are the character codes of the comma and the full
  // stop. As a character the comma needs quotes, since a bare one separates values, while the full
  // stop can stand alone.
  for (const char* text : {"RUN-ATTR EDIT-DECIMAL=44 EDIT-COMMA=46\n", "RUN-ATTR EDIT-DECIMAL=',' EDIT-COMMA=.\n"}) {
    Write("edit.cfg", text);
    zep::test::ProgramResult r = Run({"EDITCFG", "C=edit.cfg"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(Lines(r.out), comma) << text;
  }
}

TEST_F(ConfigProgramTest, IndexedBlockSizeComesFromTheConfiguration) {
  struct Case {
    const char* text;
    // The comma belongs to the text searched for, so that a size which merely starts with the same
    // digits does not match. In the last case both records give a size, and the one for indexed
    // files, 2000, has to win over the general 8192.
    const char* blockSize;
  } cases[] = {
      {"RUN-INDEX-FILES BLOCK-SIZE=3000 ROUND-TO-NICE-BLOCK-SIZE=NO\n", "block size 3000,"},
      {"RUN-FILES-ATTR BLOCK-SIZE=8192\n", "block size 8192,"},
      {"RUN-FILES-ATTR BLOCK-SIZE=8192\nRUN-INDEX-FILES BLOCK-SIZE=2000 ROUND-TO-NICE-BLOCK-SIZE=NO\n",
       "block size 2000,"},
  };
  for (const Case& c : cases) {
    std::error_code ignored;
    // Each case needs a newly created file, or the dump could show the block size of the case
    // before. The error code overload reports a failure without throwing.
    fs::remove(dir_ / "NEW.IDX", ignored);
    Write("idx.cfg", c.text);
    zep::test::ProgramResult r = Run({"NEWIDX", "C=idx.cfg"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"OPEN  00", "WRITE 00", "CLOSE 00"}));
    // The size is read back by a separate program from the finished file, so the check covers what
    // reached the disk and not just what the engine was told.
    zep::test::ProgramResult check =
        zep::test::RunProgram({BinDir() + "/kvfcheck", (dir_ / "NEW.IDX").string(), "--dump"});
    EXPECT_EQ(check.exit_status, 0) << check.out << check.err;
    EXPECT_NE(check.out.find(c.blockSize), std::string::npos) << c.text << check.out;
  }
}

// Tabs of a line sequential file are expanded to the tab stops: by default 8, 12, 16, ...;
// RUN-SEQ-FILES TAB-STOPS replaces them, and a single 0 leaves none (the tab stays).
TEST_F(ConfigProgramTest, TabStopsChangeHowALineFileIsRead) {
  Write("TABS.TXT", "A\tB\tC\n\tX\n");
  struct Case {
    const char* text;  // null: no configuration
    // Stops are columns counted from 1. With 4,10 the A stands in column 1, two blanks bring B to
    // column 4 and five more bring C to column 10. By default B lands in column 8 and C in column
    // 12.
    std::vector<std::string> lines;
  } cases[] = {
      {nullptr, {"OPEN 00", "[A      B   C]", "[       X]"}},
      {"RUN-SEQ-FILES TAB-STOPS=4,10\n", {"OPEN 00", "[A  B     C]", "[   X]"}},
      {"RUN-SEQ-FILES TAB-STOPS=0\n", {"OPEN 00", "[A\tB\tC]", "[\tX]"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments{"TABREAD"};
    if (c.text != nullptr) {
      Write("seq.cfg", c.text);
      arguments.push_back("C=seq.cfg");
    }
    zep::test::ProgramResult r = Run(arguments);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    std::vector<std::string> lines = Lines(r.out);
    for (std::string& line : lines) {
      // The record is 20 characters: drop the padding inside the brackets.
      size_t close = line.rfind(']');
      // The OPEN line has no bracket and is left as it is.
      if (close != std::string::npos) {
        // The search runs back from the character before the bracket. It skips blanks but not
        // tabs, so a kept tab survives, and in a blank record it stops at the opening bracket,
        // which leaves "[]".
        size_t end = line.find_last_not_of(' ', close - 1);
        line = line.substr(0, end + 1) + "]";
      }
    }
    EXPECT_EQ(lines, c.lines) << (c.text ? c.text : "(none)");
  }
}

}  // namespace
