/*
 * Runs the engine inside the test process and checks how it starts and ends. A run test sets the
 * suppress flag, may hand over a recording sink or an attached configuration, calls RunEngine and
 * then reads the exit code and the recorded lines. These settings are made through separate calls
 * and must be in place before RunEngine; the tests share them, so each run test sets the flag
 * itself. Other tests call single start-up helpers directly, and one sends a real SIGINT through
 * the message pump to a second thread.
 */
#include <dirent.h>
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/charsets.h"
#include "engine/base/os_services.h"
#include "engine/host/embedding.h"
#include "engine/host/runtime_init.h"
#include "engine/host/startup_state.h"
#include "engine/terminal/lvio.h"
#include "platform/user_break.h"

namespace zep::engine {
namespace {

using ::testing::HasSubstr;

// Records every terminal request that reaches the host.
class RecordingSink final : public platform::ComObject<IConsoleLvioSink> {
 public:
  platform::HRESULT LVIO(platform::BSTR* reg, platform::BSTR* data) override {
    LvioReg block;
    std::memcpy(&block, *reg, sizeof block);
    blocks.push_back(block);
    // Copies by the string's byte length, not up to a NUL, so the recorded size can be compared
    // with the block's Length.
    lines.emplace_back(*data, platform::SysStringByteLen(*data));
    return platform::S_OK;
  }
  std::vector<LvioReg> blocks;
  std::vector<std::string> lines;
};

// Hands the sink to the engine as a host does: marshalled into a stream.
void HandOver(IConsoleLvioSink* sink) {
  platform::IStream* stream = nullptr;
  // A failed ASSERT leaves just this helper: the calling test goes on, with no new stream set.
  ASSERT_EQ(platform::CoMarshalInterThreadInterfaceInStream(IConsoleLvioSink::kIid, sink, &stream), platform::S_OK);
  _com_SetIConsoleLvioSinkCOMInterfaceStream(stream);
}

// Counts the process's threads: /proc/self/task has one entry per thread, and the dot entries are
// skipped.
size_t ThreadCount() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

TEST(SplitModulePathTest, Cases) {
  struct Case {
    const char* path;
    const char* directory;
    const char* base;
  } cases[] = {
      {"/opt/zep/bin/zeprun", "/opt/zep/bin", "zeprun"},
      {"C:\\apps\\host.exe", "C:\\apps", "host"},
      {"C:host.exe", "C:", "host"},
      {"a/b\\c.d.exe", "a/b", "c.d"},
      {"plain.exe", "", "plain"},
  };
  for (const Case& c : cases) {
    // The result goes into the shared Startup() state, so each case overwrites the one before. The
    // split is at the last slash, backslash or colon; a colon stays in the directory, and only the
    // last extension goes: "a/b\c.d.exe" gives "a/b" and "c.d".
    SplitModulePath(c.path);
    EXPECT_EQ(Startup().executableDirectory, c.directory) << c.path;
    EXPECT_EQ(Startup().programBaseName, c.base) << c.path;
  }
}

TEST(CharacterSetSwitchTest, Cases) {
  struct Case {
    const char* line;
    uint16_t set;
    const char* rest;
  } cases[] = {
      {"  /CS_ANSI  PROG A=1", kCharsetAnsi, "PROG A=1"},
      {"-cs_oem PROG", kCharsetOem, "PROG"},
      {"/Cs_None PROG", kCharsetNone, "PROG"},
      {"PROG /CS_ANSI", kCharsetOem, "PROG /CS_ANSI"},
      {"/CS_ANS", kCharsetOem, "/CS_ANS"},
      {"", kCharsetOem, ""},
  };
  for (const Case& c : cases) {
    std::string line = c.line;
    // The switch is cut out of the line in place, with the blanks around it. It counts only at the
    // start of the line and in full; otherwise the line stays as it was and the OEM set is the
    // default.
    EXPECT_EQ(TakeCharacterSetSwitch(line), c.set) << c.line;
    EXPECT_EQ(line, c.rest) << c.line;
  }
}

TEST(StartupTest, SessionNameIsBoundedForAnyHandle) {
  // The handle is written in hexadecimal, padded to four digits; the next check takes the widest
  // handle there is.
  EXPECT_EQ(DefaultDapoSessionName(0x1A), "kv001A");
  EXPECT_LE(DefaultDapoSessionName(~uintptr_t{0}).size(), kDapoSessionNameMax);
}

TEST(StartupTest, WithoutSuppressFlagTheEngineShowsTheIisLineAndEnds250) {
  // The holder keeps the sink alive after the run, when its records are read.
  platform::ComPtr<RecordingSink> holder(new RecordingSink());
  RecordingSink& sink = *holder.get();
  HandOver(&sink);
  _com_SetSuppressGuifeFlag(0);
  size_t before = ThreadCount();
  EXPECT_EQ(RunEngine("PROG", 1), 250);
  EXPECT_EQ(ThreadCount(), before) << "an engine thread outlived the run";
  ASSERT_FALSE(sink.lines.empty());
  EXPECT_THAT(sink.lines.back(), HasSubstr("only runs under Internet Information Services (IIS)."));
  EXPECT_EQ(sink.blocks.back().Line, 65535);
  EXPECT_EQ(sink.blocks.back().Flags, 0x30101100u);
  EXPECT_EQ(sink.blocks.back().Length, sink.lines.back().size());
}

TEST(StartupTest, SinkStreamIsConsumedByTheRun) {
  platform::ComPtr<RecordingSink> holder(new RecordingSink());
  RecordingSink& sink = *holder.get();
  HandOver(&sink);
  _com_SetSuppressGuifeFlag(1);
  size_t before = ThreadCount();
  int code = RunEngine("", 1);
  EXPECT_EQ(code, 251);
  // The run has taken the stream, so another run that needs a sink needs another HandOver.
  EXPECT_EQ(_com_GetIConsoleLvioSinkCOMInterfaceStream(), nullptr);
  EXPECT_EQ(ThreadCount(), before);
}

// The host's attached configuration is read at start-up; an error in it ends the run with 251
// and names the attached configuration.
TEST(StartupTest, AttachedConfigurationErrorEnds251) {
  platform::ComPtr<RecordingSink> holder(new RecordingSink());
  RecordingSink& sink = *holder.get();
  HandOver(&sink);
  _com_SetSuppressGuifeFlag(1);
  // The length is given because the text has NULs inside: 17 characters and a NUL, then 29 and two
  // NULs, make 49. The second NUL at the end is the empty line that closes the list.
  const std::string lines("RUN-ATTR BLINK=NO\0RUN-SORT INTERMEDIATE-FILES=2\0\0", 49);
  platform::BSTR attached = platform::SysAllocStringByteLen(lines.data(), static_cast<uint32_t>(lines.size()));
  _rtcom_SetAttachedConfiguration(attached);
  EXPECT_EQ(RunEngine("SOMEPROG", 1), 251);
  // Detached before it is freed, so the engine is not left holding a freed string.
  _rtcom_SetAttachedConfiguration(nullptr);
  platform::SysFreeString(attached);
  std::string all;
  for (const std::string& line : sink.lines) all += line + " ";
  // The first line is valid, so the error names record 2.
  EXPECT_THAT(all, HasSubstr("configuration error 409 at record number 2 in attached configuration."));
  EXPECT_THAT(all, HasSubstr("RUN-SORT INTERMEDIATE-FILES=2"));
}

// One without its final empty line is refused as a whole: a configuration error, not a run
// with part of it.
TEST(StartupTest, UnendedAttachedConfigurationEnds251) {
  platform::ComPtr<RecordingSink> holder(new RecordingSink());
  RecordingSink& sink = *holder.get();
  HandOver(&sink);
  _com_SetSuppressGuifeFlag(1);
  // The 18 bytes are one line of 17 and its NUL; the closing empty line would need a 19th byte.
  const std::string lines("RUN-ATTR BLINK=NO\0", 18);
  platform::BSTR attached = platform::SysAllocStringByteLen(lines.data(), static_cast<uint32_t>(lines.size()));
  _rtcom_SetAttachedConfiguration(attached);
  EXPECT_EQ(RunEngine("SOMEPROG", 1), 251);
  _rtcom_SetAttachedConfiguration(nullptr);
  platform::SysFreeString(attached);
  std::string all;
  for (const std::string& line : sink.lines) all += line + " ";
  EXPECT_THAT(all, HasSubstr("configuration error 409.  Error processing configuration."));
}

TEST(StartupTest, SuppressedRunWithoutSinkDoesNotWait) {
  _com_SetSuppressGuifeFlag(1);
  EXPECT_EQ(RunEngine("SOMEPROG", 1), 252);
}

TEST(StartupTest, ProgramSelectionCountsAsCancelled) {
  _com_SetSuppressGuifeFlag(1);
  EXPECT_EQ(RunEngine("?", 1), 252);
}

TEST(StartupTest, UserBreakReachesTheRuntimeThreadThroughTheGuiPump) {
  platform::ThreadId gui = platform::CurrentThreadId();
  platform::UserBreakWatcher watcher(gui);
  platform::Event ready(true, false);
  auto runtime = platform::Thread::Create(
      [&] {
        platform::CurrentThreadId();
        ready.Set();
        platform::Message m;
        while (platform::GetMessage(m)) {
        }
        // The message that ends the loop carries the signal number in wParam, which becomes the
        // thread's exit code.
        return static_cast<int>(m.wParam);
      },
      false);
  // The signal must not be raised before the runtime thread is up.
  platform::WaitForSingleObject(ready, platform::kInfinite);
  // The watcher has to exist by now, since SIGINT by default ends the process.
  raise(SIGINT);
  PumpUntilThreadEnds(*runtime);
  int code = 0;
  ASSERT_TRUE(runtime->GetExitCode(code));
  EXPECT_EQ(code, SIGINT);
  // Resets the break so that it does not carry over into later tests.
  platform::ClearUserBreak();
}

TEST(EmbeddingTest, FlagsAreSetAndClearedAndTheResultIsTheNewWord) {
  EXPECT_EQ(_rtcom_SetFlags(0x1, 0), 0x1u);
  EXPECT_EQ(_rtcom_SetFlags(0, 0x1), 0x0u);
  // Bit 0x2 is both set and cleared here and ends up set: clearing comes first, then setting. The
  // other order would give 0x4.
  EXPECT_EQ(_rtcom_SetFlags(0x6, 0x2), 0x6u);
}

TEST(RuntimeInitTest, DevelopmentModeValues) {
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{"1", true}, {"12", false}, {"yes", true}, {"  Y", true}, {"0", false}, {"n", false}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(DevelopmentModeRequested(c.value), c.on) << c.value;
}

TEST(RuntimeInitTest, MergeEnvironmentVariableListPrependsAndRemembers) {
  OsSetEnv("ZEPTEST_PATHLIST", "C");
  // The literal's own NUL follows the written one and so ends the list after B.
  const char list[] = "A\0B\0";
  ASSERT_EQ(MergeEnvironmentVariable("ZEPTEST_PATHLIST", list, true, -1), 0);
  const char* value = nullptr;
  ASSERT_EQ(OsGetEnv("ZEPTEST_PATHLIST", &value), 0);
  EXPECT_STREQ(value, "A;B;C");
  // With a null name, the name is taken from the text before the equals sign.
  ASSERT_EQ(MergeEnvironmentVariable(nullptr, "ZEPTEST_OTHER=x", false, 1), 0);
  ASSERT_EQ(OsGetEnv("ZEPTEST_OTHER", &value), 0);
  EXPECT_STREQ(value, "x");
  // The name was stored in capitals, so the lower-case one is found only when the second argument
  // is true.
  EXPECT_TRUE(FindSynonym("zeptest_other", true));
  EXPECT_FALSE(FindSynonym("zeptest_other", false));
}

}  // namespace
}  // namespace zep::engine
