// The file programs of the sequential, relative and indexed organisations run twice through
// zeprun: once on the local methods, once with EXTERNAL-ACCESS-METHOD naming the loopback
// library, which forwards every request to a file session of its own. Both runs must show the
// same lines and leave the same files (the local runs' results are checked on their own by
// the file program tests), and the data files' requests must have crossed the library
// boundary. The library speaks several protocol versions, so that the engine adapts the
// requests and answers on the way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/scratch_directory.h"

namespace {

namespace fs = std::filesystem;

std::string BinDir() {
  const char* bin = std::getenv("ZEP_BIN_DIR");
  return bin != nullptr ? bin : ".";
}

struct Outcome {
  zep::test::ProgramResult result;
  std::map<std::string, std::string> files;  // the data files the run left
};

std::map<std::string, std::string> FilesIn(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name == "loopback.cfg" || name == "loopback.log") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[name] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

Outcome RunIn(const fs::path& dir, const std::string& program, const std::vector<std::string>& options,
              const std::vector<std::string>& env) {
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  std::vector<std::string> argv = {BinDir() + "/zeprun", program};
  argv.insert(argv.end(), options.begin(), options.end());
  Outcome o;
  o.result = zep::test::RunProgram(argv, env);
  fs::current_path(previous);
  o.files = FilesIn(dir);
  return o;
}

struct Case {
  const char* program;
  std::set<unsigned> organisations;  // of the data files the program opens
};

class LoopbackRunTest : public ::testing::TestWithParam<int> {};

TEST_P(LoopbackRunTest, TheFileProgramsGiveTheSameResultsThroughTheLibrary) {
  const int version = GetParam();
  const std::string runPath = std::string("RUNPATH=") + ZEP_FILE_PROGRAMS + ":" + ZEP_AM_LIBRARIES;
  for (const Case& c : {Case{"LINESEQ", {2}}, Case{"BINSEQ", {2}}, Case{"RELATIVE", {4}}, Case{"INDEXED", {6}}}) {
    SCOPED_TRACE(std::string(c.program) + " at version " + std::to_string(version));
    const zep::test::ScratchDirectory localDir("loopback"), throughDir("loopback");
    const fs::path local = localDir.path();
    const fs::path through = throughDir.path();
    ASSERT_FALSE(local.empty());
    ASSERT_FALSE(through.empty());
    std::ofstream(through / "loopback.cfg")
        << "EXTERNAL-ACCESS-METHOD NAME=LOOPBACK OPTIONS='V=" << version << "' CREATE-FILES=YES\n";
    const Outcome expected = RunIn(local, c.program, {}, {runPath});
    const Outcome actual = RunIn(through, c.program, {"C=loopback.cfg"},
                                 {runPath, "ZEP_LOOPBACK_LOG=" + (through / "loopback.log").string()});
    EXPECT_EQ(expected.result.exit_status, 0) << expected.result.err;
    EXPECT_EQ(actual.result.exit_status, expected.result.exit_status) << actual.result.err;
    EXPECT_EQ(actual.result.out, expected.result.out) << actual.result.err;
    EXPECT_EQ(actual.files, expected.files);
    // What the library saw: its establish, then OPENs and record requests of the data files.
    std::ifstream log(through / "loopback.log");
    std::set<unsigned> organisations;
    unsigned establishes = 0, requests = 0;
    for (unsigned code = 0, organisation = 0; log >> code >> organisation;) {
      if (code == 16) ++establishes;
      if (code != 16 && code != 17 && organisation != 8) ++requests;
      if (code == 1 && organisation != 8) organisations.insert(organisation);
    }
    EXPECT_EQ(establishes, 1u);
    EXPECT_GT(requests, 4u);
    EXPECT_EQ(organisations, c.organisations);
  }
}

INSTANTIATE_TEST_SUITE_P(ProtocolVersions, LoopbackRunTest, ::testing::Values(9, 8, 7, 6));

// A library whose request export faults or aborts ends the run with the fatal-exception report
// as a native routine does; with EXCEPTION-HANDLING=NONE the signal ends the process.
TEST(FaultingLibraryTest, AFaultOrAnAbortEndsTheRunWithTheFatalException) {
  const std::string runPath = std::string("RUNPATH=") + ZEP_FILE_PROGRAMS + ":" + ZEP_AM_LIBRARIES;
  struct Case {
    const char* options;
    const char* runAttr;
    int exitStatus;
    bool reported;
  } cases[] = {
      {"SEGV", "", 253, true},
      {"ABORT", "", 253, true},
      {"SEGV", "RUN-ATTR EXCEPTION-HANDLING=TRY-EXCEPT\n", 253, true},
      {"SEGV", "RUN-ATTR EXCEPTION-HANDLING=NONE\n", -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.options) + " " + c.runAttr);
    const zep::test::ScratchDirectory scratch("loopback");
    const fs::path dir = scratch.path();
    ASSERT_FALSE(dir.empty());
    std::ofstream(dir / "fault.cfg") << c.runAttr << "EXTERNAL-ACCESS-METHOD NAME=AMFAULT OPTIONS='" << c.options
                                     << "' CREATE-FILES=YES\n";
    std::vector<std::string> env = {runPath};
#ifdef ZEP_SANITIZED_BUILD
    // The address sanitizer's own fault handlers would take the library's faults first.
    env.push_back(
        "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:allow_user_segv_handler=1");
#endif
    const Outcome o = RunIn(dir, "LINESEQ", {"C=fault.cfg"}, env);
    EXPECT_EQ(o.result.exit_status, c.exitStatus) << o.result.err;
    EXPECT_EQ(o.result.err.find("fatal exception occurred") != std::string::npos, c.reported) << o.result.err;
  }
}

}  // namespace
