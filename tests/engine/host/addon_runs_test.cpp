// Runs programs through zeprun with test add-ons in the add-on directory (reached through
// KV_LIBRARY_SUBDIR relative to the engine's directory) and checks what the engine shows,
// the exit code, and what each add-on saw.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ContainerEq;
using ::testing::HasSubstr;
using ::testing::Not;

std::string BinDir() {
  const char* bin = std::getenv("ZEP_BIN_DIR");
  return bin != nullptr ? bin : ".";
}

std::string Program(const std::string& name) { return std::string(ZEP_ADDON_PROGRAMS) + "/" + name + ".cob"; }
std::string Hello() { return BinDir() + "/../examples/HELLO.cob"; }
std::string CaseDir(const std::string& name) { return std::string(ZEP_ADDON_CASES) + "/" + name; }
std::string RealCasePath(const std::string& name, const std::string& file) {
  return fs::canonical(CaseDir(name) + "/" + file).string();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

struct RunOutcome {
  zep::test::ProgramResult result;
  std::vector<std::string> log;  // what the add-ons saw
  std::vector<std::string> out;  // standard output, trailing blanks dropped
  std::vector<std::string> err;  // the engine's message lines
};

class AddOnRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logPath_ = fs::temp_directory_path() / ("zep_addon_log_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove(logPath_);
  }
  void TearDown() override { fs::remove(logPath_); }

  // Runs the program with the add-on directory `subdirectory` (relative to the engine's).
  RunOutcome RunWith(const std::string& subdirectory, const std::string& program, std::vector<std::string> env = {},
                     const std::vector<std::string>& options = {}) {
    env.push_back("KV_LIBRARY_SUBDIR=" + subdirectory);
    env.push_back("ZEP_TEST_ADDON_LOG=" + logPath_.string());
    RunOutcome run;
    std::vector<std::string> argv = {BinDir() + "/zeprun", program};
    argv.insert(argv.end(), options.begin(), options.end());
    run.result = zep::test::RunProgram(argv, env);
    std::ifstream in(logPath_);
    for (std::string line; std::getline(in, line);) run.log.push_back(line);
    run.out = Lines(run.result.out);
    run.err = Lines(run.result.err);
    return run;
  }
  RunOutcome RunCase(const std::string& name, const std::string& program, std::vector<std::string> env = {},
                     const std::vector<std::string>& options = {}) {
    return RunWith("../tests/addon_cases/" + name, program, std::move(env), options);
  }

  fs::path logPath_;
};

// The lines of `lines` from the first that equals `first`, `count` of them.
std::vector<std::string> From(const std::vector<std::string>& lines, const std::string& first, size_t count) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == first)
      return std::vector<std::string>(lines.begin() + i, lines.begin() + std::min(lines.size(), i + count));
  }
  return {};
}

TEST_F(AddOnRunTest, AGoodAddOnIsCheckedInitialisedCalledCancelledAndUnloaded) {
  RunOutcome run = RunCase("good", Program("ADDCALL"), {"KV_DYNAMIC_LIBRARY_TRACE=1"});
  ASSERT_EQ(run.result.exit_status, 0) << run.result.err;
  EXPECT_THAT(run.out, ContainerEq(std::vector<std::string>{"ECHO 0", "ECHO -1", "ECHO 0"}));

  // The trace names every loaded library with the first line of its load message and the
  // further lines below it; the library without exports is listed without a message, and
  // the windowing runtime's library is never loaded as an add-on.
  std::vector<std::string> trace = From(run.err, "ZEP: Dynamic libraries loaded:", 6);
  ASSERT_FALSE(trace.empty()) << run.result.err;
  EXPECT_EQ(trace[1], "            (%EXEDIR%=" + fs::canonical(BinDir()).string() + ")");
  std::vector<std::string> entries(trace.begin() + 2, trace.end());
  std::vector<std::string> listed = {"    " + RealCasePath("good", "libgoodaddon.so") + " - goodaddon loaded",
                                     "        second message line", "    " + RealCasePath("good", "libplain.so")};
  EXPECT_THAT(entries, ::testing::IsSupersetOf(listed));
  EXPECT_THAT(run.result.err, Not(HasSubstr("libkazmfcrt")));

  // Banners, one line each, then an empty line.
  EXPECT_THAT(From(run.err, "goodaddon banner 1", 3),
              ContainerEq(std::vector<std::string>{"goodaddon banner 1", "goodaddon banner 2", ""}));
  // What the add-on read from the call-back table (its ConsolePrintf line): the table's size
  // word of 81 pointer-sized words, version 0x1200, and the seven null slots.
  EXPECT_THAT(run.result.err, HasSubstr("goodaddon init: size=648 version=0x1200 runtime=12.08 product=zepengine "
                                        "charset=2 web=0 dev=0 nulls=7"));

  std::vector<std::string> expected = {
      "goodaddon version-check 12.08 1 2",
      "goodaddon init 2 " + Program("ADDCALL"),
      "goodaddon isapi 80",
      "goodaddon break 0",
      "goodaddon window 0",
      "goodaddon directory " + fs::canonical(BinDir()).string(),
      "goodaddon call ADDONECHO 1 0 1",
      "goodaddon call ADDONECHO 1 -1 1",
      "goodaddon cancel ADDONECHO",
      "goodaddon call ADDONECHO 1 0 1",
      "goodaddon terminate",
      "goodaddon unload",
  };
  EXPECT_THAT(run.log, ContainerEq(expected));
}

TEST_F(AddOnRunTest, WithoutTheTraceNothingIsListedButTheBanners) {
  RunOutcome run = RunCase("good", Hello());
  ASSERT_EQ(run.result.exit_status, 0) << run.result.err;
  EXPECT_THAT(run.result.err, Not(HasSubstr("Dynamic libraries loaded")));
  EXPECT_THAT(run.result.err, HasSubstr("goodaddon banner 1"));
}

TEST_F(AddOnRunTest, OptionKSuppressesTheBanners) {
  RunOutcome run = RunCase("good", Hello(), {}, {"K"});
  EXPECT_THAT(run.result.err, Not(HasSubstr("goodaddon banner 1"))) << run.result.out;
}

TEST_F(AddOnRunTest, AMissingOrEmptyAddOnDirectoryLoadsNothing) {
  for (const char* sub : {"../tests/addon_cases/no-such-directory", "../tests/addon_cases/empty"}) {
    fs::create_directories(CaseDir("empty"));
    RunOutcome run = RunWith(sub, Hello(), {"KV_DYNAMIC_LIBRARY_TRACE=1"});
    EXPECT_EQ(run.result.exit_status, 0) << sub << run.result.err;
    EXPECT_THAT(
        From(run.err, "ZEP: Dynamic libraries loaded:", 3),
        ContainerEq(std::vector<std::string>{
            "ZEP: Dynamic libraries loaded:", "            (%EXEDIR%=" + fs::canonical(BinDir()).string() + ")", ""}))
        << sub;
    EXPECT_TRUE(run.log.empty());
  }
}

TEST_F(AddOnRunTest, FailedVersionChecksEndTheStartUpWith250) {
  struct Case {
    const char* dir;
    const char* line;
  } cases[] = {
      {"mismatch", "ZEP: libmismatch.so version mismatch, expected 12.08, found 11.70."},
      {"badiface", "ZEP: libbadiface.so bad interface version: 3; must be 1 to 2."},
      {"checkfail", "ZEP: libcheckfail.so version check failed."},
  };
  for (const Case& c : cases) {
    RunOutcome run = RunCase(c.dir, Hello());
    EXPECT_EQ(run.result.exit_status, 250) << c.dir << run.result.err;
    EXPECT_THAT(From(run.err, c.line, 2), ContainerEq(std::vector<std::string>{c.line, ""})) << run.result.err;
    EXPECT_THAT(run.result.err, HasSubstr("Error invoking mismatched Velmora ZEP service engine and support module."));
    EXPECT_TRUE(run.out.empty()) << c.dir;
    // A failing add-on is never initialised.
    for (const std::string& line : run.log) EXPECT_THAT(line, Not(HasSubstr(" init "))) << c.dir;
  }
}

std::string Flat(const std::string& text) {
  std::string flat = text;
  for (char& c : flat) c = c == '\n' ? ' ' : c;
  return flat;
}

TEST_F(AddOnRunTest, AFailingInitialisationStopsTheLoadingOfTheAddOnDirectory) {
  RunOutcome run = RunCase("initfail", Hello());
  EXPECT_EQ(run.result.exit_status, 252) << run.result.err;
  EXPECT_THAT(run.err, ::testing::Contains("ZEP: Add-on software failed to initialize - libinitfail.so"));
  EXPECT_THAT(Flat(run.result.err), HasSubstr("Error processing library"));
  // Unloaded after its failure: terminated, then freed.
  EXPECT_THAT(run.log, ::testing::IsSupersetOf(std::vector<std::string>{"initfail terminate", "initfail unload"}));
}

TEST_F(AddOnRunTest, ATableRowWhoseExportIsMissingIsADynamicLibraryError) {
  RunOutcome run = RunCase("missing", Program("ADDCALL"));
  EXPECT_EQ(run.result.exit_status, 252) << run.result.err;
  std::string path = RealCasePath("missing", "libmissing.so");
  EXPECT_THAT(
      From(run.err, "ZEP: Dynamic library error.", 3),
      ContainerEq(std::vector<std::string>{"ZEP: Dynamic library error.", "The specified procedure could not be found.",
                                           "  NoSuchExport in " + path + "."}));
}

TEST_F(AddOnRunTest, DeferredAddOnsAreInitialisedTwiceAndTheThinClientFlagsMakeKind11) {
  RunOutcome run = RunCase("deferred", Hello(), {"KV_LOAD_KAZ_CLIENT=1"});
  ASSERT_EQ(run.result.exit_status, 0) << run.result.err;
  EXPECT_THAT(run.out, ContainerEq(std::vector<std::string>{"HELLO, WORLD"}));
  auto count = [&](const std::string& prefix) {
    return std::count_if(run.log.begin(), run.log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  };
  EXPECT_EQ(count("deferred init "), 2);
  EXPECT_EQ(count("thinclient init "), 2);
  EXPECT_EQ(count("flagged init "), 1);
}

TEST_F(AddOnRunTest, EnumeratedEntryPointsAreCallTargets) {
  RunOutcome run = RunCase("enum", Program("ADDCALL"));
  ASSERT_EQ(run.result.exit_status, 0) << run.result.err;
  EXPECT_THAT(run.out, ContainerEq(std::vector<std::string>{"ECHO 0", "ECHO -1", "ECHO 0"}));
}

// A library named by option L is found as a library file along RUNPATH and loaded through the
// add-on loader; its entry points are CALL targets.
TEST_F(AddOnRunTest, LibrariesNamedByOptionLAreLoadedFromRunpath) {
  RunOutcome run = RunCase("no-such-directory", Program("ADDCALL"), {"RUNPATH=" + CaseDir("enum")}, {"L=ENUM"});
  ASSERT_EQ(run.result.exit_status, 0) << run.result.err;
  EXPECT_THAT(run.out, ContainerEq(std::vector<std::string>{"ECHO 0", "ECHO -1", "ECHO 0"}));
  EXPECT_THAT(run.log, ::testing::Contains("enumaddon terminate"));

  RunOutcome missing = RunCase("no-such-directory", Hello(), {"RUNPATH=" + CaseDir("enum")}, {"L=NOSUCHLIB"});
  EXPECT_EQ(missing.result.exit_status, 252) << missing.result.err;
  EXPECT_THAT(Flat(missing.result.err), HasSubstr("Error processing library"));
}

// The automatic-configuration add-on is a known add-on of the engine's own directory: a copy of
// the engine with it beside gets its lines as the attached configuration, which here names a
// library of the run; the add-on is unloaded once the configuration is read.
TEST_F(AddOnRunTest, TheAutomaticConfigurationAddOnSuppliesTheConfiguration) {
  fs::path dir = fs::temp_directory_path() / ("zep_engine_copy_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  chmod(dir.c_str(), 0755);
  for (const char* file : {"zeprun", "libzepengine.so", "libzep_platform.so"}) {
    fs::copy_file(BinDir() + "/" + file, dir / file);
  }
  fs::copy_file(CaseDir("autoconfig") + "/libkvcfg.so", dir / "libkvcfg.so");
  std::vector<std::string> env = {"KV_DYNAMIC_LIBRARY_TRACE=1", "RUNPATH=" + CaseDir("enum"),
                                  "ZEP_TEST_ADDON_LOG=" + logPath_.string()};
  zep::test::ProgramResult result = zep::test::RunProgram({(dir / "zeprun").string(), Program("ADDCALL")}, env);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_THAT(Lines(result.out), ContainerEq(std::vector<std::string>{"ECHO 0", "ECHO -1", "ECHO 0"}));
  std::vector<std::string> trace = From(Lines(result.err), "ZEP: Dynamic libraries loaded:", 4);
  ASSERT_EQ(trace.size(), 4u) << result.err;
  EXPECT_EQ(trace[1], "            (%EXEDIR%=" + dir.string() + ")");
  EXPECT_EQ(trace[2], "    %EXEDIR%/libkvcfg.so - kvcfg loaded");
  std::ifstream in(logPath_);
  std::vector<std::string> log;
  for (std::string line; std::getline(in, line);) log.push_back(line);
  // Terminated once its lines were read, freed by the listing.
  EXPECT_THAT(log, ::testing::IsSupersetOf(
                       std::vector<std::string>{"kvcfg terminate", "kvcfg unload", "enumaddon call ADDONECHO 1 0 1"}));
  fs::remove_all(dir);
}

// The start-up ended with the dynamic-library error for libgoodaddon.so in the case directory,
// its system text holding `why`, and no code of the library ran.
void ExpectLibraryRefused(const RunOutcome& run, const std::string& name, const std::string& why) {
  EXPECT_EQ(run.result.exit_status, 252) << run.result.err;
  std::vector<std::string> report = From(run.err, "ZEP: Dynamic library error.", 3);
  ASSERT_EQ(report.size(), 3u) << run.result.err;
  EXPECT_THAT(report[1], HasSubstr(why));
  EXPECT_EQ(report[2], "  " + fs::canonical(BinDir()).string() + "/../tests/addon_cases/" + name + "/libgoodaddon.so.");
  EXPECT_TRUE(run.log.empty()) << "a refused library ran";
}

// An add-on cut short (its first 3,000 bytes) is refused before the loader maps it, with the
// dynamic-library error of a library that cannot be loaded.
TEST_F(AddOnRunTest, AnAddOnCutShortIsADynamicLibraryError) {
  const std::string name = "cut-" + std::to_string(getpid());
  const fs::path dir = CaseDir(name);
  fs::create_directories(dir);
  chmod(dir.c_str(), 0755);
  std::ifstream in(CaseDir("good") + "/libgoodaddon.so", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(bytes.size(), 3000u);
  bytes.resize(3000);
  std::ofstream(dir / "libgoodaddon.so", std::ios::binary) << bytes;
  chmod((dir / "libgoodaddon.so").c_str(), 0755);
  RunOutcome run = RunCase(name, Hello());
  ExpectLibraryRefused(run, name, "damaged");
  EXPECT_THAT(Flat(run.result.err), HasSubstr("Error processing library"));
  fs::remove_all(dir);
}

// A library, or the directory holding it, that others than its owner may write is refused.
TEST_F(AddOnRunTest, LibrariesOthersMayWriteAreRefused) {
  for (bool directoryWritable : {false, true}) {
    std::string name = "unsafe-" + std::to_string(getpid()) + (directoryWritable ? "-dir" : "-file");
    fs::path dir = CaseDir(name);
    fs::create_directories(dir);
    fs::copy_file(CaseDir("good") + "/libgoodaddon.so", dir / "libgoodaddon.so", fs::copy_options::overwrite_existing);
    chmod(dir.c_str(), directoryWritable ? 0777 : 0755);
    chmod((dir / "libgoodaddon.so").c_str(), directoryWritable ? 0755 : 0775);
    RunOutcome run = RunCase(name, Hello());
    ExpectLibraryRefused(run, name, "Access is denied");
    fs::remove_all(dir);
  }
}

}  // namespace
