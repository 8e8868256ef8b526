// A host other than zeprun: loads libzepengine.so with dlopen, binds all 26 embedding exports
// by name, drives them in the documented calling order, checks what each returns, and runs a
// program through them.
#include <dlfcn.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/terminal/lvio.h"
#include "include/zep/embedding_exports.h"
#include "platform/com.h"
#include "platform/dynlib.h"
#include "platform/thread.h"

namespace {

namespace ex = zep::engine::exports;
namespace pf = zep::platform;
using ::testing::Contains;

std::string BinDir() {
  const char* bin = std::getenv("ZEP_BIN_DIR");
  return bin != nullptr ? bin : ".";
}

class RecordingSink final : public pf::ComObject<zep::engine::IConsoleLvioSink> {
 public:
  pf::HRESULT LVIO(pf::BSTR* reg, pf::BSTR* data) override {
    zep::engine::LvioReg block;
    if (pf::SysStringByteLen(*reg) < sizeof block) return pf::E_INVALIDARG;
    std::memcpy(&block, *reg, sizeof block);
    if (block.Flags != 0) {
      size_t n = std::min<size_t>(block.Length, pf::SysStringByteLen(*data));
      std::string line(*data, n);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      lines.push_back(line);
    }
    return pf::S_OK;
  }
  std::vector<std::string> lines;
};

class FakeDapoSink final : public pf::ComObject<zep::engine::IDapoInternalRequestSink> {
 public:
  pf::HRESULT GetTypeInfoCount(uint32_t*) override { return pf::E_NOTIMPL; }
  pf::HRESULT GetTypeInfo(uint32_t, uint32_t, void**) override { return pf::E_NOTIMPL; }
  pf::HRESULT GetIDsOfNames(const pf::IID&, char**, uint32_t, uint32_t, int32_t*) override { return pf::E_NOTIMPL; }
  pf::HRESULT Invoke(int32_t, const pf::IID&, uint32_t, uint16_t, void*, void*, void*, uint32_t*) override {
    return pf::E_NOTIMPL;
  }
  pf::HRESULT DapoConnectToCOMServer(pf::BSTR) override { return pf::S_OK; }
  pf::HRESULT DapoDisconnectFromCOMServer() override { return pf::S_OK; }
  pf::HRESULT DapoCOMTestConnected() override { return pf::S_FALSE; }
  pf::HRESULT DapoCOMWriteEx(pf::BSTR, pf::BSTR, int32_t, int32_t* written) override {
    *written = 0;
    return pf::S_OK;
  }
  pf::HRESULT DapoCOMReadEx(pf::BSTR* data, int32_t) override {
    *data = nullptr;
    return pf::S_OK;
  }
  pf::HRESULT DapoNotifyCOMServer(int32_t) override { return pf::S_OK; }
};

std::atomic<int> isapiCalls{0};
int32_t ReadRequestFile(int32_t timeout) {
  ++isapiCalls;
  return 1000 + timeout;
}
int32_t WriteResponseFile(int32_t) { return 0; }
int32_t ExchangeFiles(int32_t) { return 0; }
int32_t ReadRequest(void**, uint32_t*, int32_t, void*) { return 0; }
int32_t WriteResponse(const void*, uint32_t, int32_t, void*) { return 0; }
int32_t Exchange(const void*, uint32_t, void**, uint32_t*, int32_t, void*) { return 0; }
int32_t SetTimeout(int32_t) { return 0; }
int32_t HostMessageBox(uint32_t, const char*, const char*, va_list) { return 0; }

#ifdef ZEP_SANITIZED_BUILD
// Under the leak checker the engine stays mapped after dlclose, so that the caches of the system
// libraries it brings in stay reachable (as the platform's library loader does).
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;
#else
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL;
#endif

// The exports by name: the decorated name as the host knows it, found by the loader's rule.
class Engine {
 public:
  explicit Engine(const std::string& path) : handle_(dlopen(path.c_str(), kOpenFlags)) {}
  ~Engine() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  bool Loaded() const { return handle_ != nullptr; }
  void* Bind(const char* name) {
    for (const std::string& candidate : pf::ExportNameCandidates(name)) {
      if (void* address = dlsym(handle_, candidate.c_str())) return bound_[name] = address;
    }
    return nullptr;
  }
  template <typename F>
  F Get(const char* name) {
    return reinterpret_cast<F>(bound_.at(name));
  }

 private:
  void* handle_;
  std::map<std::string, void*> bound_;
};

TEST(SecondHostTest, DrivesEveryExportInTheCallingOrderAndRunsAProgram) {
  // 1. Load the engine and look every export up by name.
  Engine engine(BinDir() + "/libzepengine.so");
  ASSERT_TRUE(engine.Loaded()) << dlerror();
  for (const char* name : ex::kAllExports) EXPECT_NE(engine.Bind(name), nullptr) << name;

  // 2. The sinks: the console sink marshalled into a stream, the suppress flag, the Dapo sink.
  pf::ComPtr<RecordingSink> sinkHolder(new RecordingSink());
  RecordingSink& sink = *sinkHolder.get();
  pf::IStream* consoleStream = nullptr;
  ASSERT_EQ(pf::CoMarshalInterThreadInterfaceInStream(zep::engine::IConsoleLvioSink::kIid, &sink, &consoleStream),
            pf::S_OK);
  EXPECT_EQ(engine.Get<ex::SetStreamFn>(ex::kSetConsoleSinkStream)(consoleStream), nullptr);
  EXPECT_EQ(engine.Get<ex::GetStreamFn>(ex::kGetConsoleSinkStream)(), consoleStream);
  EXPECT_EQ(engine.Get<ex::SetSuppressGuifeFlagFn>(ex::kSetSuppressGuifeFlag)(7), 7);

  pf::ComPtr<FakeDapoSink> dapo(new FakeDapoSink());
  auto setDapo = engine.Get<ex::SetDapoSinkFn>(ex::kSetDapoSink);
  EXPECT_EQ(setDapo(dapo.get()), nullptr);
  EXPECT_EQ(engine.Get<ex::GetDapoSinkFn>(ex::kGetDapoSink)(), dapo.get());
  EXPECT_EQ(setDapo(nullptr), dapo.get());
  // A web session hands the Dapo sink over marshalled.
  pf::IStream* dapoStream = nullptr;
  ASSERT_EQ(
      pf::CoMarshalInterThreadInterfaceInStream(zep::engine::IDapoInternalRequestSink::kIid, dapo.get(), &dapoStream),
      pf::S_OK);
  EXPECT_EQ(engine.Get<ex::SetStreamFn>(ex::kSetDapoSinkStream)(dapoStream), nullptr);
  EXPECT_EQ(engine.Get<ex::GetStreamFn>(ex::kGetDapoSinkStream)(), dapoStream);

  // 3. The thread that will run the engine, suspended.
  auto winMain = engine.Get<ex::WinMainFn>(ex::kWinMain);
  // The program calls a routine of a library that only the attached configuration names.
  std::string commandLine = std::string(ZEP_ADDON_PROGRAMS) + "/ADDCALL.cob";
  setenv("RUNPATH", (std::string(ZEP_ADDON_CASES) + "/enum").c_str(), 1);
  auto runner = pf::Thread::Create([&] { return winMain(0, 0, commandLine.c_str(), 1); }, true);

  // 4. The settings.
  pf::Event initComplete(true, false);
  pf::Event* initHandle = &initComplete;
  EXPECT_EQ(engine.Get<ex::SetInitEventCompletePtrFn>(ex::kSetInitEventCompletePtr)(&initHandle), &initHandle);
  const char* keyName = "SecondHost";
  const std::string self = BinDir() + "/second-host";
  const std::string library = BinDir() + "/libzepengine.so";
  EXPECT_EQ(engine.Get<ex::SetTextFn>(ex::kSetRegistryKeyName)(keyName), keyName);
  EXPECT_EQ(engine.Get<ex::SetTextFn>(ex::kSetClientModulePathname)(self.c_str()), self.c_str());
  EXPECT_EQ(engine.Get<ex::SetTextFn>(ex::kSetServerModulePathname)(self.c_str()), self.c_str());
  EXPECT_EQ(engine.Get<ex::SetTextFn>(ex::kSetLibraryModulePathname)(library.c_str()), library.c_str());
  const char configuration[] = "RUN-OPTION L=ENUM\0\0";
  pf::BSTR attached = pf::SysAllocStringByteLen(configuration, sizeof configuration - 1);
  auto setAttached = engine.Get<ex::SetAttachedConfigurationFn>(ex::kSetAttachedConfiguration);
  EXPECT_EQ(setAttached(attached), nullptr);
  EXPECT_EQ(setAttached(attached), attached);

  // 5. The web-session settings.
  engine.Get<ex::SetISAPICallbacksFn>(ex::kSetISAPICallbacks)(&ReadRequestFile, &WriteResponseFile, &ExchangeFiles,
                                                              &ReadRequest, &WriteResponse, &Exchange, &SetTimeout,
                                                              &SetTimeout);
  EXPECT_EQ(engine.Get<ex::SetGUICallbacksFn>(ex::kSetGUICallbacks)(&HostMessageBox), &HostMessageBox);
  auto setWebServerMode = engine.Get<ex::SetWebServerModeFn>(ex::kSetWebServerMode);
  auto getTally = engine.Get<ex::GetIOTallyArrayFn>(ex::kGetIOTallyArray);
  EXPECT_EQ(getTally(nullptr), 0);
  EXPECT_NE(setWebServerMode(1, 77), 0);
  uint32_t* tally = nullptr;
  ASSERT_NE(getTally(&tally), 0);
  ASSERT_NE(tally, nullptr);
  EXPECT_EQ(std::atomic_ref<uint32_t>(tally[0]).load(), ex::kIoTallyWords);
  for (uint32_t i = 1; i < ex::kIoTallyWords; ++i) EXPECT_EQ(tally[i], 0u) << i;

  // 6. The flag word: bit 0 set, cleared and set again; each call answers the new word.
  auto setFlags = engine.Get<ex::SetFlagsFn>(ex::kSetFlags);
  EXPECT_EQ(setFlags(0x1, 0), 0x1u);
  EXPECT_EQ(setFlags(0, 0x1), 0x0u);
  EXPECT_EQ(setFlags(0x5, 0), 0x5u);
  EXPECT_EQ(setFlags(0, 0x4), 0x1u);

  // The product name, the call-back table and the other getters before the run.
  auto getProduct = engine.Get<ex::GetTextFn>(ex::kGetProductName);
  EXPECT_STREQ(getProduct(), "zepengine");
  auto getTable = engine.Get<ex::GetRtCallBackTableFn>(ex::kGetRtCallBackTable);
  EXPECT_EQ(getTable(nullptr), 0);
  RtCallBackTable* table = nullptr;
  ASSERT_NE(getTable(&table), 0);
  EXPECT_EQ(table->Size, sizeof(RtCallBackTable));
  EXPECT_EQ(table->Version, RT_CALLBACK_TABLE_VERSION);
  const char* product = "SecondHostProduct";
  EXPECT_EQ(engine.Get<ex::SetTextFn>(ex::kSetProductName)(product), product);
  EXPECT_STREQ(getProduct(), product);
  EXPECT_STREQ(*table->ProductName, product);
  // The ISAPI slots forward to the host's call-backs; the in-memory ones refuse a reserved
  // argument.
  EXPECT_EQ(table->ISAPIReadRequestFile(3), 1003);
  EXPECT_EQ(isapiCalls.load(), 1);
  void* data = nullptr;
  uint32_t length = 0;
  int reserved = 0;
  EXPECT_EQ(table->ISAPIReadRequest(&data, &length, 5, &reserved), 24);
  EXPECT_EQ(engine.Get<ex::GuifeDllGetWindowHandleFn>(ex::kGuifeDllGetWindowHandle)(), 0u);
  engine.Get<ex::RtDebugBreakAtNextStatementFn>(ex::kRtDebugBreakAtNextStatement)();

  // The command-line parse: the records belong to the caller.
  auto parse = engine.Get<ex::ParseCommandLineFn>(ex::kParseCommandLine);
  uint8_t* records = nullptr;
  uint32_t recordsLength = 0;
  EXPECT_NE(parse("PROG B=512", &records, &recordsLength), 0);
  EXPECT_NE(records, nullptr);
  EXPECT_GT(recordsLength, 0u);
  std::free(records);
  EXPECT_EQ(parse("PROG", nullptr, nullptr), 0);

  // 7. Resume the thread, which calls WinMain; 8. wait for the initialisation or its end.
  runner->Resume();
  pf::Waitable* started[] = {runner.get(), &initComplete};
  uint32_t first = pf::WaitForMultipleObjects(started, 60000);
  EXPECT_NE(first, pf::kWaitTimeout);
  runner->Join();
  int code = -1;
  ASSERT_TRUE(runner->GetExitCode(code));
  EXPECT_EQ(code, 0);
  EXPECT_THAT(sink.lines, Contains("ECHO -1"));

  // The streams were consumed by the run; the sinks are let go when WinMain returns.
  EXPECT_EQ(engine.Get<ex::GetStreamFn>(ex::kGetConsoleSinkStream)(), nullptr);
  EXPECT_EQ(engine.Get<ex::GetStreamFn>(ex::kGetDapoSinkStream)(), nullptr);
  EXPECT_EQ(engine.Get<ex::GetConsoleSinkFn>(ex::kGetConsoleSink)(), nullptr);
  // The run's file requests were counted: the session's establish request, the program
  // file's open.
  EXPECT_GE(std::atomic_ref<uint32_t>(tally[16]).load(), 1u);
  EXPECT_GE(std::atomic_ref<uint32_t>(tally[1]).load(), 1u);
  // A second SetWebServerMode clears the array again.
  EXPECT_NE(setWebServerMode(0, 0), 0);
  for (uint32_t i = 1; i < ex::kIoTallyWords; ++i) EXPECT_EQ(tally[i], 0u) << i;
  pf::SysFreeString(attached);
}

}  // namespace
