// Runs through zeprun that the registry, the diagnostic logs and an internal failure shape:
// synonyms and options written with kvreg and by hand set the run, the logs that a
// configuration turns on hold entries in their documented forms, and an internal failure
// ends the run with 255 and its report.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/scratch_directory.h"

namespace {

namespace fs = std::filesystem;

// Holds no root, because KvregSet puts the short root name in front of it and the hand-written
// file the long one.
constexpr char kProduct[] = "Software\\Tarvel Software Corporation\\KV/COBOL\\CurrentVersion\\zepengine";

using zep::test::BinDir;

// A newline at the very end adds no extra empty entry, but empty lines in between are kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The text must not be longer than the width: the subtraction is unsigned and would wrap around.
std::string Padded(const std::string& text, size_t width) { return text + std::string(width - text.size(), ' '); }

// Gives each test a scratch directory of its own that serves as the registry, and runs kvreg and
// zeprun as separate programs on it. What one program stores there, the next one finds.
class PeripheryRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running with an empty directory name, which
    // would turn its paths into relative ones.
    ASSERT_FALSE(scratch_.path().empty());
  }
  // Both programs get the same registry directory, which is what lets a test set values with kvreg
  // and see them in a run. Extra variables of the caller are kept.
  std::vector<std::string> Env(std::vector<std::string> more = {}) {
    more.push_back("ZEP_REGISTRY_DIR=" + dir_.string());
    more.push_back(std::string("RUNPATH=") + ZEP_CONFIG_PROGRAMS);
    return more;
  }
  zep::test::ProgramResult Kvreg(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{BinDir() + "/kvreg"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return zep::test::RunProgram(argv, Env());
  }
  // Sets a key's default value with kvreg.
  void KvregSet(const std::string& root, const std::string& key, const std::string& value) {
    // The empty argument stands for the key's default value. A fatal failure leaves just this
    // helper, not the calling test.
    const zep::test::ProgramResult r = Kvreg({"set", root + "\\" + kProduct + "\\" + key, "", "string", value});
    ASSERT_EQ(r.exit_status, 0) << r.err;
  }
  zep::test::ProgramResult Run(const std::vector<std::string>& arguments, std::vector<std::string> env = {}) {
    std::vector<std::string> argv{BinDir() + "/zeprun"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return zep::test::RunProgram(argv, Env(std::move(env)));
  }
  std::string Read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Has to stay ahead of dir_, since members are initialized in the order of their declaration and
  // dir_ takes its path from here.
  zep::test::ScratchDirectory scratch_{"periphery"};
  fs::path dir_ = scratch_.path();
};

TEST_F(PeripheryRunTest, RegistrySynonymsAndOptionsSetTheRun) {
  KvregSet("HKLM", "Defaults\\Synonyms\\1\\Name", "ZS_DEFAULT");
  KvregSet("HKLM", "Defaults\\Synonyms\\1\\String", "machine default");
  KvregSet("HKLM", "Defaults\\Synonyms\\2\\Name", "ZS_MACHINE");
  KvregSet("HKLM", "Defaults\\Synonyms\\2\\String", "machine only");
  // The user's own values, written by hand: a default that wins over the machine's, a
  // program synonym, and option K (no banner) for every program.
  std::ofstream(dir_ / "user.reg", std::ios::binary)
      << "Windows Registry Editor Version 5.00\r\n"
      << "\r\n[HKEY_CURRENT_USER\\" << kProduct << "\\Defaults\\Options]\r\n@=\"K\"\r\n"
      << "\r\n[HKEY_CURRENT_USER\\" << kProduct << "\\Defaults\\Synonyms\\1\\Name]\r\n@=\"ZS_DEFAULT\"\r\n"
      << "\r\n[HKEY_CURRENT_USER\\" << kProduct << "\\Defaults\\Synonyms\\1\\String]\r\n@=\"user default\"\r\n"
      << "\r\n[HKEY_CURRENT_USER\\" << kProduct << "\\SYNENV Properties\\Synonyms\\1\\Name]\r\n@=\"ZS_PROGRAM\"\r\n"
      << "\r\n[HKEY_CURRENT_USER\\" << kProduct
      << "\\SYNENV Properties\\Synonyms\\1\\String]\r\n@=\"program value\"\r\n";

  zep::test::ProgramResult r = Run({"SYNENV"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  // The first line shows the user's text winning over the machine's for the same name, and the
  // third a name that the machine alone defines. Values fill 30 characters, so one that is not
  // defined prints as 30 blanks.
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{Padded("user default", 30), Padded("program value", 30),
                                                    Padded("machine only", 30), Padded("made here", 30),
                                                    Padded("user default", 30), std::string(30, ' '), "END"}))
      << r.err;
  // Option K is set nowhere but in the user's registry file, so a missing banner shows that the
  // registry options reached the run.
  EXPECT_EQ(r.err.find("ZEP Service - Version"), std::string::npos) << r.err;

  // C$SETSYN added ZS_MADE as number 2 and deleted ZS_PROGRAM, number 1: ZS_MADE took its number.
  const std::string synonyms = std::string("HKCU\\") + kProduct + "\\SYNENV Properties\\Synonyms";
  // Read by a new kvreg process after the run has ended, so the change must have been stored and
  // not just held in memory.
  zep::test::ProgramResult name = Kvreg({"get", synonyms + "\\1\\Name"});
  EXPECT_EQ(name.out, "ZS_MADE\n") << name.err;
  EXPECT_NE(Kvreg({"get", synonyms + "\\2\\Name"}).exit_status, 0);

  // Without the machine-wide values its synonyms are not defined; the user's options stay.
  r = Run({"SYNENV"}, {"KV_IGNORE_GLOBAL_RESOURCES=1"});
  const std::vector<std::string> lines = Lines(r.out);
  // Guards the indexing below, which goes up to the third line.
  ASSERT_GE(lines.size(), 3u) << r.err;
  EXPECT_EQ(lines[0], Padded("user default", 30));
  EXPECT_EQ(lines[2], std::string(30, ' '));
  EXPECT_EQ(r.err.find("ZEP Service - Version"), std::string::npos) << r.err;
}

TEST_F(PeripheryRunTest, ConfiguredLogsHoldTheirEntries) {
  const fs::path logs = dir_ / "logs";
  fs::create_directory(logs);
  // The temporary stream closes at the end of this statement, so the file is complete before
  // zeprun reads it.
  std::ofstream(dir_ / "log.cfg") << "RUN-OPTION LOG-PATH=" << logs.string()
                                  << " ENABLE-LOGGING=SUB-CALLS,TERMINATION,FILE-OPEN,FILE-CLOSE,OTHER-OPEN,"
                                     "OTHER-CLOSE\n";
  const zep::test::ProgramResult r = Run({"LOGCALLS", "C=" + (dir_ / "log.cfg").string()});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  // Five dashes, a name of up to 16 characters and a date and time such as "Thu Jan  1 00:00:00
  // 1970". A day below 10 has a blank in front, hence the set with a blank for its first
  // character.
  const std::string header =
      "-----  [^\\n]{0,16}  [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\\n";
  const std::string time = "\\d\\d:\\d\\d:\\d\\d";

  // Built-in routines are not timed: only native library routines reach the call log.
  EXPECT_FALSE(fs::exists(logs / "KVCALLS.LOG"));

  std::ifstream termFile(logs / "KVTERM.LOG", std::ios::binary);
  const std::string term(std::istreambuf_iterator<char>(termFile), {});
  EXPECT_TRUE(std::regex_search(term, std::regex("^" + header))) << term;
  // The open end after the program name admits text that may differ from run to run but stays on
  // the same line.
  EXPECT_TRUE(std::regex_search(term, std::regex("\\nZEP Service complete at line 11 in program LOGCALLS [^\\n]*\\n$")))
      << term;

  std::ifstream openFile(logs / "KVOPNCLS.LOG", std::ios::binary);
  const std::string opens(std::istreambuf_iterator<char>(openFile), {});
  EXPECT_TRUE(std::regex_search(opens, std::regex("\\n" + time + " BEGIN-RUN LOGCALLS\\n"))) << opens;
  // The closing entry names no program, yet the blank behind the word is still there.
  EXPECT_TRUE(std::regex_search(opens, std::regex("\\n" + time + " CEASE-RUN \\n"))) << opens;
}

TEST_F(PeripheryRunTest, ALogPathWithoutAnyDirectoryWritesNothing) {
  // Turns every log on but gives no path for them.
  std::ofstream(dir_ / "log.cfg") << "RUN-OPTION ENABLE-LOGGING=ALL\n";
  const fs::path before = fs::current_path();
  // The run inherits this working directory, so a log written under a bare file name would turn up
  // in the scan below. The old directory is restored before the checks, since it belongs to the
  // whole test process.
  fs::current_path(dir_);
  const zep::test::ProgramResult r = Run({"LOGCALLS", "C=log.cfg"});
  fs::current_path(before);
  EXPECT_NE(r.exit_status, -1) << r.err;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    // Configuration and registry files are expected here; a file with another extension, such as a
    // .LOG, fails the test.
    EXPECT_TRUE(entry.path().extension() == ".cfg" || entry.path().extension() == ".reg") << entry.path();
  }
}

TEST_F(PeripheryRunTest, AnInternalFailureEndsWith255AndItsReport) {
  const zep::test::ProgramResult r = Run({"IFAIL", "K"});
  EXPECT_EQ(r.exit_status, 255) << r.err;
  // Output displayed before the failure must still arrive, so ending with 255 may not lose it.
  EXPECT_EQ(r.out, "BEFORE\n");
  // Takes the last line, so anything written to the error stream earlier does not matter.
  EXPECT_EQ(Lines(r.err).back(), "Velmora ZEP Internal failure detected in module RTXPOP at 759.") << r.err;
}

}  // namespace
