// The add-on loader, the call-back table and the embedding state, in-process.
#include <dlfcn.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/base/os_services.h"
#include "include/zep/argument_bridge.h"
#include "engine/core/console_sink.h"
#include "engine/core/debugger_flags.h"
#include "engine/host/addons.h"
#include "engine/host/callback_table.h"
#include "engine/host/embedding.h"
#include "engine/host/startup_state.h"
#include "engine/terminal/lvio.h"
#include "platform/com.h"

namespace zep::engine {
namespace {

namespace fs = std::filesystem;
using ::testing::ContainerEq;

// The tests work on process-wide state: the add-on loader, the one call-back table, the console
// sink and the embedding block, so a change lasts into the next test unless it is put back.
// LoaderTest resets the loader, loads real libraries from the case directories and compares two
// views of the run, the loader's records and the log file the add-ons write. The table tests call
// the slots directly and compare the status numbers, or what a recording sink received.
std::string CaseDir(const std::string& name) { return std::string(ZEP_ADDON_CASES) + "/" + name; }

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart. Tests in one process share
    // the path, so a log left by an earlier one is removed before anything is loaded.
    logPath_ = fs::temp_directory_path() / ("zep_addon_inproc_" + std::to_string(getpid()));
    fs::remove(logPath_);
    // This goes into the process's own environment and is not undone in TearDown; the last
    // argument, 1, lets the next SetUp overwrite it. It has to be set before a test loads a
    // library that logs.
    setenv("ZEP_TEST_ADDON_LOG", logPath_.c_str(), 1);
    ResetAddOnLoader();
  }
  void TearDown() override {
    // Unloading comes before the log is removed, because add-ons write their terminate and unload
    // lines at that point and could create the file anew.
    UnloadAllAddOns();
    OsClearEnvOverlay();
    fs::remove(logPath_);
  }
  std::vector<std::string> Log() {
    std::vector<std::string> lines;
    std::ifstream in(logPath_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Matches the exact file name. Known add-ons are recorded under names ending in .dll, those
  // found in the add-on directory under their .so name. The result points into the loader's table,
  // so tests can watch one record change state across calls.
  const AddOnRecord* Record(const std::string& fileName) {
    for (const AddOnRecord& r : AddOnTable())
      if (r.fileName == fileName) return &r;
    return nullptr;
  }
  // Loads the known add-ons; the directory add-ons need a second call with other arguments, as the
  // keep test makes. "PROG" turns up again in the init line an add-on logs. The name of a failing
  // library is dropped, so a caller learns only that loading failed.
  bool LoadKnown(const std::string& directory) {
    std::string failing;
    return LoadAddOns(kEngineProductMask, true, 1, {"host", "PROG"}, directory, &failing);
  }
  fs::path logPath_;
};

TEST(CallBackTableTest, SlotsKeepTheirOrderAtPointerWidth) {
  // Each slot of the 32-bit layout at byte offset o lies at 2 * o in the widened table.
  struct Slot {
    size_t offset;
    size_t specified;
  } slots[] = {
      {offsetof(RtCallBackTable, SignalBreak), 0x004},
      {offsetof(RtCallBackTable, GuiBringToForeground), 0x010},
      {offsetof(RtCallBackTable, Null5), 0x014},
      {offsetof(RtCallBackTable, GuifeDllExecAsyncCommand), 0x028},
      {offsetof(RtCallBackTable, GuifeDllMessageBox), 0x03C},
      {offsetof(RtCallBackTable, GetDevelopmentMode), 0x04C},
      {offsetof(RtCallBackTable, AssertDigits), 0x050},
      {offsetof(RtCallBackTable, GetCallerInfo), 0x0E4},
      {offsetof(RtCallBackTable, GetEsectLimit), 0x0EC},
      {offsetof(RtCallBackTable, ArgumentToInteger), 0x0F0},
      {offsetof(RtCallBackTable, RuntimeVersionText), 0x0F8},
      {offsetof(RtCallBackTable, RuntimeDirectory), 0x0FC},
      {offsetof(RtCallBackTable, ProductName), 0x100},
      {offsetof(RtCallBackTable, GuiFontInfo), 0x104},
      {offsetof(RtCallBackTable, ISAPIExchangeFiles), 0x10C},
      {offsetof(RtCallBackTable, ISAPISetServiceTimeout), 0x11C},
      {offsetof(RtCallBackTable, NativeCharacterSet), 0x120},
      {offsetof(RtCallBackTable, ISAPIWriteResponse), 0x12C},
      {offsetof(RtCallBackTable, ConsolePrintf), 0x130},
      {offsetof(RtCallBackTable, GetTracebackEntry), 0x13C},
      {offsetof(RtCallBackTable, IsWebServerMode), 0x140},
  };
  for (const Slot& s : slots) EXPECT_EQ(s.offset, 2 * s.specified) << s.specified;
  RtCallBackTable& t = TheCallBackTable();
  // The figures agree with the offsets above: IsWebServerMode at 0x140 = 320 must lie at 640, and
  // its 8 bytes end at 648, which is 81 words of 8 bytes.
  EXPECT_EQ(t.Size, 648);
  EXPECT_EQ(t.Version, 0x1200);
  EXPECT_STREQ(*t.RuntimeVersionText, "12.08");
}

TEST(CallBackTableTest, ServicesThatDoNotExistYetAnswerNotAvailable) {
  std::vector<unsigned> stubs;
  // Slot numbers start at 1, so the upper bound is included. The comparison below is exact: a stub
  // that gains a service, or a service that turns into a stub, fails the test until the list is
  // changed.
  for (unsigned slot = 1; slot <= RT_CALLBACK_TABLE_SLOTS; ++slot) {
    if (CallBackSlotIsStub(slot)) stubs.push_back(slot);
  }
  // The keyword services.
  EXPECT_THAT(stubs, ContainerEq(std::vector<unsigned>{16, 17, 18}));
  // A stub can still be called: it answers 80 instead of leaving a null pointer in the slot.
  EXPECT_EQ(TheCallBackTable().SetSystemWindowKeyword("SHOW"), 80);
}

// The console requests that reach the host: each block with its text.
class ConsoleRecorder final : public platform::ComObject<IConsoleLvioSink> {
 public:
  // The block is copied out with memcpy because a string's bytes are not an LvioReg object. The
  // text is taken by byte length, so zeros inside it survive, and both copies outlive the caller's
  // strings.
  platform::HRESULT LVIO(platform::BSTR* reg, platform::BSTR* data) override {
    LvioReg block;
    std::memcpy(&block, *reg, sizeof block);
    requests.push_back({block, std::string(*data, platform::SysStringByteLen(*data))});
    return platform::S_OK;
  }
  struct Request {
    LvioReg reg;
    std::string data;
  };
  std::vector<Request> requests;
};

// ConsolePrintf: its first argument is reserved (not 0: 24), without a console sink it answers
// 80; a format with "%" is formatted into 1,024 bytes (at most 1,023 characters), one without
// is the text itself, a null format an empty text; trailing white space is not sent; the line
// goes out as one DISPLAY request of the message line.
TEST(CallBackTableTest, ConsolePrintfSendsOneLineToTheHostsConsole) {
  RtCallBackTable& t = TheCallBackTable();
  // Takes out a sink an earlier test may have left, since the first call must find none to answer
  // 80.
  SetConsoleSink(nullptr);
  EXPECT_EQ(t.ConsolePrintf(nullptr, "no console"), 80);
  platform::ComPtr<ConsoleRecorder> sink(new ConsoleRecorder());
  SetConsoleSink(sink.get());
  // Holds 0 on purpose: the pointer being non-null is what makes the call answer 24, not the value
  // it points to.
  static const int kReserved = 0;
  EXPECT_EQ(t.ConsolePrintf(&kReserved, "reserved"), 24);
  EXPECT_TRUE(sink->requests.empty());
  // At 2,000 characters the two paths differ: sent through "%s" the text is cut to 1,023, while
  // used as the format itself, with no "%" in it, it arrives whole.
  const std::string longText(2000, 'y');
  struct Case {
    int32_t result;
    std::string expected;
  };
  // The calls run while the array is being built. A braced list is evaluated from left to right,
  // so request i in the recorder belongs to case i.
  const Case cases[] = {
      {t.ConsolePrintf(nullptr, "%s=%d", "A", 5), "A=5"},
      {t.ConsolePrintf(nullptr, "ends in blanks \t  "), "ends in blanks"},
      {t.ConsolePrintf(nullptr, "   "), ""},
      {t.ConsolePrintf(nullptr, nullptr), ""},
      {t.ConsolePrintf(nullptr, "two\nlines"), "two\nlines"},
      {t.ConsolePrintf(nullptr, "%s", longText.c_str()), std::string(1023, 'y')},
      {t.ConsolePrintf(nullptr, longText.c_str()), longText},
  };
  // The recorder is taken out before the ASSERT, which leaves the test at once on failure and
  // would otherwise leave the sink installed for later tests.
  SetConsoleSink(nullptr);
  ASSERT_EQ(sink->requests.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const ConsoleRecorder::Request& r = sink->requests[i];
    EXPECT_EQ(cases[i].result, 0) << i;
    EXPECT_EQ(r.reg.Flags, 0x30000000u) << i;
    EXPECT_EQ(r.reg.Line, 65535) << i;
    EXPECT_EQ(r.reg.Column, 1) << i;
    EXPECT_EQ(r.reg.Length, cases[i].expected.size()) << i;
    // The data may be longer than the line it carries, so only its first Length bytes are
    // compared.
    EXPECT_EQ(r.data.substr(0, r.reg.Length), cases[i].expected) << i;
  }
}

TEST(CallBackTableTest, TheArgumentBridgeSlotsHoldTheServices) {
  RtCallBackTable& t = TheCallBackTable();
  EXPECT_EQ(reinterpret_cast<void*>(t.CobolToInteger), reinterpret_cast<void*>(&::CobolToInteger));
  EXPECT_EQ(reinterpret_cast<void*>(t.ConversionResetLocale), reinterpret_cast<void*>(&::ConversionResetLocale));
  // A number read through the slot: PIC 9(3) holding 042.
  char digits[] = "042";
  ZepCobolDescriptor d[2] = {{nullptr, 0, 32, 0, 0, nullptr}, {digits, 3, 1, 3, 0, nullptr}};
  int32_t value = 0;
  void* out = &value;
  // The slot is cast to the service's own type before the call, since calling a function through a
  // different type is undefined in C++.
  auto toInteger = reinterpret_cast<decltype(&::CobolToInteger)>(t.CobolToInteger);
  EXPECT_EQ(toInteger(1, 0, d + 1, BridgeConvert, 0, 0, &out, 0, 0, 4), 1);
  EXPECT_EQ(value, 42);
  // This service returns the number itself, 42, whereas the one above returns 1 and stores the 42
  // through the output pointer.
  auto fromArgument = reinterpret_cast<int32_t (*)(const KV_CobolDescriptor*)>(t.ArgumentToInteger);
  EXPECT_EQ(fromArgument(reinterpret_cast<const KV_CobolDescriptor*>(d + 1)), 42);
}

TEST(CallBackTableTest, IsapiSlotsWithoutHostCallBacksAnswer80) {
  // Clears call-backs another test may have registered; with one in place a slot could forward the
  // call instead of answering 80.
  Embedding().isapiCallbacks = {};
  RtCallBackTable& t = TheCallBackTable();
  void* data = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(t.ISAPIReadRequestFile(1), 80);
  EXPECT_EQ(t.ISAPIWriteResponseFile(0), 80);
  EXPECT_EQ(t.ISAPIExchangeFiles(1), 80);
  EXPECT_EQ(t.ISAPIReadRequest(&data, &length, 1, nullptr), 80);
  EXPECT_EQ(t.ISAPIWriteResponse("x", 1, 0, nullptr), 80);
  EXPECT_EQ(t.ISAPIExchange("x", 1, &data, &length, 1, nullptr), 80);
  EXPECT_EQ(t.ISAPISetInactivityTimeout(5), 80);
  EXPECT_EQ(t.ISAPISetServiceTimeout(5), 80);
  RtCallBackTable* out = nullptr;
  EXPECT_EQ(_rtcom_GetRtCallBackTable(nullptr), 0);
  EXPECT_EQ(_rtcom_GetRtCallBackTable(&out), 1);
  EXPECT_EQ(out, &t);
}

TEST(EmbeddingTest, DebugBreakSetsTheDebuggersStopBitOnly) {
  // Bit 0x1 is set first to show that the request adds its bit and keeps the others: 0x1 with
  // 0x200 gives 0x201. The word is shared, so the test ends by clearing it.
  DebuggerFlagWord().store(0x1);
  _rtcom_RtDebugBreakAtNextStatement();
  EXPECT_EQ(DebuggerFlagWord().load(), 0x201u);
  DebuggerFlagWord().store(0);
}

// Folds its arguments into the result, so one number shows that style, caption and text arrived.
// The variable arguments are left unread because the text comes already formatted.
int32_t AddOnMessageBox(uint32_t style, const char* caption, const char* text, ...) {
  return static_cast<int32_t>(style + std::strlen(caption) + std::strlen(text));
}

TEST(CallBackTableTest, AnAddOnsMessageBoxServesUntilWinMainReturns) {
  RtCallBackTable& t = TheCallBackTable();
  t.GuifeDllMessageBox = &AddOnMessageBox;
  static char font[96];
  t.GuiFontInfo = font;
  // The engine's message box goes through the replacement with the formatted text.
  EXPECT_EQ(GuifeDllMessageBox(100, "cap", "%d-%s", 12, "ab"), 100 + 3 + 5);
  _com_SetSuppressGuifeFlag(1);
  EXPECT_EQ(RunEngine("", 1), 251);
  EXPECT_EQ(t.GuifeDllMessageBox, &GuifeDllMessageBox);
  EXPECT_EQ(t.GuiFontInfo, nullptr);
}

TEST_F(LoaderTest, TheAutomaticConfigurationIsTheAttachedConfigurationUntilTheListing) {
  ASSERT_TRUE(LoadKnown(CaseDir("autoconfig")));
  // The record keeps the known .dll name although the library in the case directory is
  // libkvcfg.so.
  const AddOnRecord* config = Record("libkvcfg.dll");
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->kind, kAddOnKindAutoConfig);
  EXPECT_TRUE(config->state & kAddOnLoaded);
  const char* const* lines = GetAttachedConfiguration();
  ASSERT_NE(lines, nullptr);
  std::vector<std::string> read;
  // The list ends with a null pointer. The lines are copied before the release below, which
  // terminates the add-on that supplied them.
  for (const char* const* l = lines; *l != nullptr; ++l) read.emplace_back(*l);
  EXPECT_THAT(read, ContainerEq(std::vector<std::string>{"RUN-OPTION L=ENUM", "RUN-OPTION K=SUPPRESS"}));
  EXPECT_TRUE(AttachedConfigurationFromAddOn());
  ReleaseAttachedConfiguration(lines);
  // Released: terminated, not freed; the listing then frees it.
  EXPECT_TRUE(config->state & kAddOnTerminated);
  EXPECT_NE(config->module, nullptr);
  ListLoadedAddOns(false);
  EXPECT_EQ(config->module, nullptr);
  EXPECT_EQ(config->state & (kAddOnLoaded | kAddOnAttempted), 0u);
  EXPECT_THAT(Log(), ContainerEq(std::vector<std::string>{"kvcfg version-check 12.08 1 2", "kvcfg init 2 PROG",
                                                          "kvcfg terminate", "kvcfg unload"}));
}

TEST_F(LoaderTest, TheHostsAttachedConfigurationIsReadOnlyWhenWellFormed) {
  // The directory does not exist, so no configuration add-on is loaded and the text set by the
  // host is what gets read.
  ASSERT_TRUE(LoadKnown(CaseDir("no-such-directory")));
  struct Case {
    std::string bytes;
    // Kept apart from lines because an empty list is not a refusal: a single zero byte gives a
    // non-null list without lines, a malformed text gives null. Well formed means that each line
    // ends in a zero and one more zero closes the list, as in the 7 bytes of "A", "B C" and the
    // closing zero.
    bool read;
    std::vector<std::string> lines;
  } cases[] = {
      {std::string("A\0B C\0\0", 7), true, {"A", "B C"}},
      {std::string("\0", 1), true, {}},
      {std::string("A\0B", 3), false, {}},
      {std::string("A\0B\0", 4), false, {}},
      {std::string(65536, 'x'), false, {}},
      {std::string(), false, {}},
  };
  for (const Case& c : cases) {
    platform::BSTR text = platform::SysAllocStringByteLen(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
    _rtcom_SetAttachedConfiguration(text);
    const char* const* lines = GetAttachedConfiguration();
    std::vector<std::string> read;
    for (const char* const* l = lines; l != nullptr && *l != nullptr; ++l) read.emplace_back(*l);
    EXPECT_THAT(read, ContainerEq(c.lines)) << c.bytes.size();
    EXPECT_EQ(lines != nullptr, c.read) << c.bytes.size();
    // Lines are released first, then the attached text is cleared, then the string is freed. That
    // order holds whether or not the engine keeps its own copy. A refused text passes null here.
    ReleaseAttachedConfiguration(lines);
    _rtcom_SetAttachedConfiguration(nullptr);
    platform::SysFreeString(text);
  }
}

TEST_F(LoaderTest, MessageControlBindsOnFirstUseAndFunction8UnloadsIt) {
  EXPECT_EQ(McsInitialize(), 0);  // no add-on: 0
  ASSERT_TRUE(LoadKnown(CaseDir("mcs")));
  // The answer is 0 with and without the add-on, so only the mcs-init line in the log proves that
  // it was bound.
  EXPECT_EQ(McsInitialize(), 0);
  EXPECT_EQ(McsCall(3, nullptr), 30);
  // The 80 is the add-on's own answer, ten times the function number like the 30 above. The record
  // is gone afterwards, and a further call answers 0 again.
  EXPECT_EQ(McsCall(8, nullptr), 80);
  EXPECT_EQ(FindAddOnByKind(kAddOnKindMessageControl), nullptr);
  EXPECT_EQ(McsCall(3, nullptr), 0);
  EXPECT_THAT(Log(), ::testing::IsSupersetOf(
                         std::vector<std::string>{"kvmcs mcs-init", "kvmcs mcs 3", "kvmcs mcs 8", "kvmcs terminate"}));
}

TEST_F(LoaderTest, KnownAddOnsThatAreMissingAreNoError) {
  // The known thin-client server's product mask never matches this engine's.
  OsSetEnv("KV_LOAD_KAZ_CLIENT", "1");
  ASSERT_TRUE(LoadKnown(CaseDir("no-such-directory")));
  ASSERT_EQ(AddOnTable().size(), 3u);
  for (const AddOnRecord& r : AddOnTable()) EXPECT_EQ(r.module, nullptr) << r.fileName;
  // State 0 means the add-on was passed over without a try, even with the variable set;
  // kAddOnAttempted alone means it was tried and not loaded.
  EXPECT_EQ(Record("zeppluskaz.dll")->state, 0u);
  EXPECT_EQ(Record("libkvcfg.dll")->state, kAddOnAttempted);
}

TEST_F(LoaderTest, AnAddOnWhoseUnloadAnswersFalseIsTerminatedButNotFreed) {
  ASSERT_TRUE(LoadKnown(CaseDir("no-such-directory")));
  OsSetEnv("KV_LIBRARY_SUBDIR", "keep");
  std::string failing;
  ASSERT_TRUE(LoadAddOns(kEngineProductMask, false, 2, {"host"}, ZEP_ADDON_CASES, &failing)) << failing;
  const AddOnRecord* keep = Record("libkeep.so");
  ASSERT_NE(keep, nullptr);
  EXPECT_EQ(keep->kind, kAddOnKindDirectory);
  EXPECT_EQ(keep->state & (kAddOnRequired | kAddOnLoaded | kAddOnAttempted),
            kAddOnRequired | kAddOnLoaded | kAddOnAttempted);
  // Copied before unloading, which may change the record.
  std::string path = keep->modulePath;
  UnloadAllAddOns();
  EXPECT_THAT(Log(), ::testing::IsSupersetOf(std::vector<std::string>{"keepaddon terminate", "keepaddon unload"}));
  // RTLD_NOLOAD returns a handle only if the library is still in the process and never loads it. A
  // handle obtained this way counts as one more reference, hence the dlclose.
  void* still = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(still, nullptr) << "the module was freed";
  if (still != nullptr) dlclose(still);
}

TEST_F(LoaderTest, TheAddOnDirectoryFollowsKvLibrarySubdir) {
  EXPECT_EQ(AddOnDirectory("/opt/zep"), "/opt/zep/KVAUTOLD");
  OsSetEnv("KV_LIBRARY_SUBDIR", "sub\\dir");
  // The variable replaces the default KVAUTOLD, and its backslash becomes a slash.
  EXPECT_EQ(AddOnDirectory("/opt/zep"), "/opt/zep/sub/dir");
}

}  // namespace
}  // namespace zep::engine
