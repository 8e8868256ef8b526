/*
 * Checks how trace sets are opened from a configuration and which text they then write. The tests
 * set the options and the output name through environment variables, and in one case a registry
 * value, open a set for a module name, write through it and compare the trace file or the captured
 * debug output. Environment, registry and the limited number of open sets belong to the whole
 * process, so the fixture clears the variables and closes the sets around each test. A test that
 * closes a set itself must keep it out of the fixture's list.
 */
#include "engine/files/trace/io_trace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace zep::engine {
namespace {

namespace fs = std::filesystem;
using ::testing::MatchesRegex;

// Every test of this program sees an empty registry of its own.
const fs::path& TestRoot() {
  // Being a static local, this runs once, at the first call. The registry variable must be set
  // before a trace looks at the registry, and the process id keeps programs running at the same
  // time in separate directories.
  static const fs::path root = [] {
    fs::path dir = fs::temp_directory_path() / ("zep-trace-" + std::to_string(getpid()));
    fs::create_directories(dir);
    setenv("ZEP_REGISTRY_DIR", dir.c_str(), 1);
    return dir;
  }();
  return root;
}

// Removes the test directory when the program ends.
class TestRootCleanup : public ::testing::Environment {
 public:
  void TearDown() override { fs::remove_all(TestRoot()); }
};
// Google Test takes ownership of the environment. The variable exists only so that the
// registration runs during static initialisation, before the tests start.
const auto* const cleanup = ::testing::AddGlobalTestEnvironment(new TestRootCleanup);

// The sink receives nothing but the text, so it has to collect into a global. One element is added
// per call, which lets a test see how a line was split up.
std::vector<std::string> debugTexts;
void CaptureDebug(const char* text) { debugTexts.emplace_back(text); }

// A file that cannot be opened gives an empty string. Several tests read while the trace is still
// open, so they also rely on written lines having reached the file by then.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class IoTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Called for its side effect of redirecting the registry before the test opens a trace.
    TestRoot();
    unsetenv("KV_IO_TRACE_OPTIONS");
    unsetenv("KV_IO_TRACE_OUTPUT");
    debugTexts.clear();
    IoTraceSetDebugSink(CaptureDebug);
  }
  void TearDown() override {
    // Closes what Open collected even when an assertion ended the test early; sets left open would
    // count against the limit for later tests.
    for (IoTraceSet* set : opened) IoTraceClose(set);
    IoTraceSetDebugSink(nullptr);
    unsetenv("KV_IO_TRACE_OPTIONS");
    unsetenv("KV_IO_TRACE_OUTPUT");
  }
  // Remembers the set for TearDown. Tests that close a set midway call IoTraceOpen directly or
  // clear the list afterwards, or the set would be closed twice.
  IoTraceSet* Open(const char* module, uint32_t* value) {
    IoTraceSet* set = IoTraceOpen(module, value);
    if (set != nullptr) opened.push_back(set);
    return set;
  }
  // Sets the options with a file output in the test directory.
  fs::path UseFile(const std::string& options, const char* name = "trace.log") {
    fs::path file = TestRoot() / name;
    // A leftover file is removed so that what a test finds there is its own output.
    fs::remove(file);
    std::string text = options + ";Append=N;Output=\"" + file.string() + "\"";
    setenv("KV_IO_TRACE_OPTIONS", text.c_str(), 1);
    return file;
  }
  std::vector<IoTraceSet*> opened;
};

TEST_F(IoTraceTest, NothingConfiguredOpensNoTrace) {
  // The value 77 is a marker: a failed open must leave the caller's variable as it was.
  uint32_t value = 77;
  EXPECT_EQ(Open("IODISK", &value), nullptr);
  EXPECT_EQ(Open("INX", &value), nullptr);
  EXPECT_EQ(value, 77u);
}

TEST_F(IoTraceTest, ModuleNameMatchesWithoutCaseAndDefaultsToDebugOutput) {
  setenv("KV_IO_TRACE_OPTIONS", "iodisk=16", 1);
  uint32_t value = 0;
  IoTraceSet* set = Open("IODISK", &value);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(value, 16u);
  IoTraceText(set, "hello %d\n", 5);
  // The prefix blank and the text arrive as two separate calls. In a trace file they join up, as
  // in " x\n".
  EXPECT_EQ(debugTexts, (std::vector<std::string>{" ", "hello 5\n"}));
}

struct OptionCase {
  const char* options;
  const char* name;
  const char* expected;
};

TEST(IoTraceOptions, LookupFollowsTheEntrySyntax) {
  const OptionCase cases[] = {
      {"IODISK=0x10,Output=stderr", "IODISK", "0x10"},
      {"IODISK=0x10,Output=stderr", "output", "stderr"},
      {"IODISK#020;OUTPUT=StdErr", "iodisk", "020"},
      {"IODISK#020;OUTPUT=StdErr", "Output", "StdErr"},
      {"Output=\"a,b;c.log\",INX=3", "Output", "a,b;c.log"},
      {"Output=\"a,b;c.log\",INX=3", "INX", "3"},
      {"Time,IODISK=1", "IODISK", "dflt"},  // an entry without '=' hides the next
      {"INXX=1,INX=2", "INX", "2"},         // the whole name must match
      {" INX=2", "INX", "dflt"},            // blanks belong to names
      {"INX=\"unterminated", "INX", "unterminated"},
      {"", "INX", "dflt"},
  };
  for (const auto& c : cases) {
    char out[255];
    IoTraceGetOption(c.options, c.name, "dflt", out, sizeof out);
    EXPECT_STREQ(out, c.expected) << c.options << " / " << c.name;
  }
  // Four bytes hold three characters and the terminating zero, so "123456" is cut to "123".
  char small[4];
  IoTraceGetOption("INX=123456", "INX", "", small, sizeof small);
  EXPECT_STREQ(small, "123");
}

// Hexadecimal 10, octal 020 and decimal 16 are the same number, and '#' separates name and value
// just as '=' does. The value x10 opens no trace.
TEST_F(IoTraceTest, OctalAndHexValuesGiveTheSameMask) {
  for (const char* options : {"IODISK=0x10", "IODISK#020", "IODISK=16"}) {
    setenv("KV_IO_TRACE_OPTIONS", options, 1);
    uint32_t value = 0;
    IoTraceSet* set = IoTraceOpen("IODISK", &value);
    ASSERT_NE(set, nullptr) << options;
    EXPECT_EQ(value, 16u) << options;
    IoTraceClose(set);
  }
  setenv("KV_IO_TRACE_OPTIONS", "IODISK=x10", 1);
  uint32_t value = 0;
  EXPECT_EQ(Open("IODISK", &value), nullptr);
}

TEST_F(IoTraceTest, QuotedOutputNameMayHoldACommaAndLaterEntriesAreFound) {
  fs::path file = TestRoot() / "with,comma.log";
  fs::remove(file);
  // INX stands after the quoted name, so it is found only if the comma inside the quotes is not
  // taken for the end of the entry.
  std::string options = "Output=\"" + file.string() + "\",INX=3,Append=N";
  setenv("KV_IO_TRACE_OPTIONS", options.c_str(), 1);
  uint32_t value = 0;
  IoTraceSet* set = Open("INX", &value);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(value, 3u);
  IoTraceText(set, "x\n");
  EXPECT_EQ(ReadFile(file), " x\n");
}

// The sources are added from weakest to strongest while the weaker ones stay set. The option file
// must never come into being, as the variable already overrides it, and the registry value then
// overrides both.
TEST_F(IoTraceTest, DestinationPrecedenceRegistryThenVariableThenOption) {
  fs::path fromOption = UseFile("INX=1", "option.log");
  fs::path fromVariable = TestRoot() / "variable.log";
  fs::path fromRegistry = TestRoot() / "registry.log";
  setenv("KV_IO_TRACE_OUTPUT", fromVariable.c_str(), 1);
  uint32_t value = 0;
  IoTraceSet* set = IoTraceOpen("INX", &value);
  ASSERT_NE(set, nullptr);
  IoTraceText(set, "v\n");
  IoTraceClose(set);
  EXPECT_EQ(ReadFile(fromVariable), " v\n");
  EXPECT_FALSE(fs::exists(fromOption));

  platform::RegistryKey key;
  ASSERT_EQ(
      platform::RegistryKey::Create(platform::RegistryScope::kMachine,
                                    "Software\\Tarvel Software Corporation\\KV/COBOL\\CurrentVersion\\Trace", &key),
      platform::kRegOk);
  ASSERT_EQ(key.SetString("Output", fromRegistry.string()), platform::kRegOk);
  set = IoTraceOpen("INX", &value);
  ASSERT_NE(set, nullptr);
  IoTraceText(set, "r\n");
  IoTraceClose(set);
  EXPECT_EQ(ReadFile(fromRegistry), " r\n");
  // The registry directory is shared by all tests of this program, so a value left here would
  // redirect the output of later ones.
  ASSERT_EQ(key.DeleteValue("Output"), platform::kRegOk);
}

// A symbolic link in the trace file's place is not followed: no trace opens, and the file it
// names is kept as it was, whether the trace would append or start anew.
TEST_F(IoTraceTest, ASymbolicLinkInTheOutputsPlaceIsNotFollowed) {
  const fs::path victim = TestRoot() / "victim.txt", link = TestRoot() / "linked.log";
  for (const char* append : {"N", "Y"}) {
    SCOPED_TRACE(append);
    fs::remove(link);
    // Written again on each pass, so that damage done with one Append setting cannot be mistaken
    // for the result of the other.
    std::ofstream(victim) << "keep";
    fs::create_symlink(victim, link);
    const std::string options = std::string("INX=1;Append=") + append + ";Output=\"" + link.string() + "\"";
    setenv("KV_IO_TRACE_OPTIONS", options.c_str(), 1);
    uint32_t value = 0;
    EXPECT_EQ(Open("INX", &value), nullptr);
    setenv("KV_IO_TRACE_OUTPUT", link.c_str(), 1);
    EXPECT_EQ(Open("INX", &value), nullptr);
    unsetenv("KV_IO_TRACE_OUTPUT");
    EXPECT_EQ(ReadFile(victim), "keep");
  }
}

TEST_F(IoTraceTest, SameDestinationSharesOneOutput) {
  fs::path file = TestRoot() / "shared.log";
  fs::remove(file);
  std::string options = "INX=1;IODISK=2;Append=N;Output=" + file.string();
  setenv("KV_IO_TRACE_OPTIONS", options.c_str(), 1);
  uint32_t inxValue = 0, diskValue = 0;
  IoTraceSet* inx = IoTraceOpen("INX", &inxValue);
  ASSERT_NE(inx, nullptr);
  // The second module names the destination in other case: still the same output, so the
  // file is not opened (and emptied) again.
  std::string upper = "INX=1;IODISK=2;Append=N;Output=" + file.parent_path().string() + "/SHARED.LOG";
  // Written before the second open on purpose: with Append=N, opening the file anew would lose
  // this line.
  IoTraceText(inx, "one\n");
  setenv("KV_IO_TRACE_OPTIONS", upper.c_str(), 1);
  IoTraceSet* disk = IoTraceOpen("IODISK", &diskValue);
  ASSERT_NE(disk, nullptr);
  IoTraceText(disk, "two\n");
  // Closing one set must not close the output while the other still uses it, which the line
  // "three" shows.
  IoTraceClose(inx);
  IoTraceText(disk, "three\n");
  IoTraceClose(disk);
  EXPECT_EQ(ReadFile(file), " one\n two\n three\n");
}

TEST_F(IoTraceTest, SixthSetIsRefused) {
  setenv("KV_IO_TRACE_OPTIONS", "INX=1", 1);
  uint32_t value = 0;
  // Five sets may be open at once, even when they are for the same module. The sixth open must
  // fail and leave the value at 9.
  for (int i = 0; i < 5; ++i) ASSERT_NE(Open("INX", &value), nullptr) << i;
  value = 9;
  EXPECT_EQ(IoTraceOpen("INX", &value), nullptr);
  EXPECT_EQ(value, 9u);
}

TEST_F(IoTraceTest, EntryAndExitLines) {
  fs::path file = UseFile("INX=1");
  uint32_t value = 0;
  IoTraceSet* set = Open("INX", &value);
  ASSERT_NE(set, nullptr);
  IoTraceEntry(set, "OsClose", "OsFileParms");
  IoTraceEntry(set, "OsRead", "pos=%d,len=%u", 4, 10u);
  // The results lie on both sides of the limit: -99 to 99 print as decimal, while -100 and 100
  // print as eight hexadecimal digits, -100 as 0xFFFFFF9C.
  for (int32_t result : {0, -99, 99, -100, 100}) IoTraceExit(set, "OsClose", nullptr, result);
  IoTraceExit(set, "OsRead", "len=%u", 0, 5u);
  EXPECT_EQ(ReadFile(file),
            ">OsClose(OsFileParms)\n"
            ">OsRead(pos=4,len=10)\n"
            "<OsClose -> 0.\n"
            "<OsClose -> -99.\n"
            "<OsClose -> 99.\n"
            "<OsClose -> 0xFFFFFF9C.\n"
            "<OsClose -> 0x00000064.\n"
            "<OsRead -> 0; len=5.\n");
}

// The 200 letters do not fit, so the line is cut to at most 120 characters. The closing bracket
// and the line end must survive the cut, and "tail" is lost.
TEST_F(IoTraceTest, LongEntryLineIsCutNotOverrun) {
  fs::path file = UseFile("INX=1");
  uint32_t value = 0;
  IoTraceSet* set = Open("INX", &value);
  ASSERT_NE(set, nullptr);
  std::string format(200, 'a');
  format += "%s";
  IoTraceEntry(set, "Routine", format.c_str(), "tail");
  std::string text = ReadFile(file);
  EXPECT_LT(text.size(), 121u);
  EXPECT_THAT(text, MatchesRegex(">Routine\\(a+\\)\n"));
}

// Leading line ends come before the time stamp, so blank lines carry none. Time=1 gives the time
// of day with hundredths, and Time=2 a number with three decimals.
TEST_F(IoTraceTest, TimeStampsPrefixLines) {
  fs::path file = UseFile("INX=1,Time=1");
  uint32_t value = 0;
  IoTraceSet* set = Open("INX", &value);
  ASSERT_NE(set, nullptr);
  IoTraceText(set, "\n\nStart\n");
  IoTraceEntry(set, "OsClose", "x");
  EXPECT_THAT(ReadFile(file), MatchesRegex("\n\n[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\\.[0-9][0-9]:  Start\n"
                                           "[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\\.[0-9][0-9]: >OsClose\\(x\\)\n"));
  IoTraceClose(set);
  // The set is already closed, so it has to leave the list before TearDown goes through it.
  opened.clear();

  file = UseFile("INX=1,Time=2", "elapsed.log");
  set = Open("INX", &value);
  ASSERT_NE(set, nullptr);
  IoTraceExit(set, "R", nullptr, 1);
  EXPECT_THAT(ReadFile(file), MatchesRegex("[0-9][0-9][0-9]+\\.[0-9][0-9][0-9]: <R -> 1\\.\n"));
}

TEST_F(IoTraceTest, TraceCallsKeepErrno) {
  fs::path file = UseFile("INX=1");
  uint32_t value = 0;
  // Set after UseFile, whose own file calls could change errno. EDOM is a mathematics error that
  // file operations do not normally give, so any change would show.
  errno = EDOM;
  IoTraceSet* set = Open("INX", &value);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(errno, EDOM);
  IoTraceEntry(set, "R", "x");
  IoTraceExit(set, "R", "d=%d", 1, 2);
  IoTraceText(set, "t\n");
  EXPECT_EQ(errno, EDOM);
  IoTraceClose(set);
  opened.clear();
  EXPECT_EQ(errno, EDOM);
}

TEST_F(IoTraceTest, UnopenableFileGivesNoTrace) {
  setenv("KV_IO_TRACE_OPTIONS", "INX=1,Output=/nonexistent-dir/x.log", 1);
  uint32_t value = 0;
  EXPECT_EQ(Open("INX", &value), nullptr);
}

}  // namespace
}  // namespace zep::engine
