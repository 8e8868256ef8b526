// The application object: its state, the engine binding and the engine thread.
#include "hosting/kvcbl12r/application.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/process.h"

namespace zep::hosting {

namespace ex = engine::exports;
using platform::E_FAIL;
using platform::Failed;
using platform::S_FALSE;
using platform::S_OK;

// Loads the engine library, binds its exports and runs one command line on a separate engine
// thread. RunCommandAsync hands the engine its settings while that thread is still held, then
// resumes it and waits until it reports itself initialized; WaitForAsyncFinish collects the exit
// code and unloads the library, and RunCommand chains the two. Configuration and parsing calls are
// accepted only while engineThreadId_ is 0, that is, before a start. The names below must stay in
// the order of Entry, because slot i is filled from name i.
const char* const kEngineEntryNames[static_cast<unsigned>(Entry::kCount)] = {
    ex::kWinMain,
    ex::kSetAttachedConfiguration,
    ex::kSetInitEventCompletePtr,
    ex::kSetRegistryKeyName,
    ex::kSetClientModulePathname,
    ex::kSetServerModulePathname,
    ex::kSetLibraryModulePathname,
    ex::kGetProductName,
    ex::kSetProductName,
    ex::kSetFlags,
    ex::kGuifeDllGetWindowHandle,
    ex::kRtDebugBreakAtNextStatement,
    ex::kParseCommandLine,
    ex::kSetISAPICallbacks,
    ex::kSetGUICallbacks,
    ex::kSetWebServerMode,
    ex::kGetIOTallyArray,
    ex::kGetRtCallBackTable,
    ex::kSetSuppressGuifeFlag,
    ex::kSetConsoleSinkStream,
    ex::kGetConsoleSinkStream,
    ex::kGetConsoleSink,
    ex::kSetDapoSink,
    ex::kGetDapoSink,
    ex::kSetDapoSinkStream,
    ex::kGetDapoSinkStream,
};

namespace {

// RunCommandAsync sets it and the destructor clears it; atomic because threads other than the
// starter may read it.
std::atomic<Application*> current{nullptr};

// Counted in bytes: a name of 31 is accepted, one of 32 refused.
constexpr size_t kRegistryKeyMax = 31;

// Takes every waiting message of the calling thread; a WM_QUIT goes on to the engine thread.
void PumpMessages(platform::ThreadId engineThread) {
  platform::Message m;
  while (platform::PeekMessage(m, true)) {
    // With an id of 0, as after the engine thread has ended, a WM_QUIT is dropped like the other
    // messages.
    if (m.message == platform::WM_QUIT && engineThread != 0) {
      platform::PostThreadMessage(engineThread, m.message, m.wParam, m.lParam);
    }
  }
}

// Copies by the stored byte length, so embedded NULs survive; a null BSTR gives an empty string.
std::string Bytes(BSTR text) { return text != nullptr ? std::string(text, platform::SysStringByteLen(text)) : ""; }

}  // namespace

Application* Application::Current() { return current.load(); }

Application::Application() {
  clientModulePath_ = platform::ProcessImagePath();
  // The address of a function in this library identifies the module, so the path is the library's
  // own and not the host program's.
  serverModulePath_ = platform::ImagePathOf(reinterpret_cast<const void*>(&Application::Current));
  instanceId_ = static_cast<int32_t>(getpid());
}

// The order matters: the thread runs code of the library, and the engine was given the raw
// attachedBytes_ pointer, so the thread ends first, then the library goes, and only then are the
// bytes freed.
Application::~Application() {
  // The engine library goes only once its thread has ended.
  if (engineThread_ != nullptr && !engineThread_->HasEnded()) {
    platform::PostThreadMessage(engineThread_->Id(), platform::WM_QUIT, 0, 0);
    engineThread_->Join();
  }
  engineThread_.reset();
  UnloadEngine();
  EndISAPISession(0);
  if (attachedBytes_ != nullptr) platform::SysFreeString(attachedBytes_);
  Application* self = this;
  // Clears the pointer only if it still names this object; one that another object has stored
  // since is left alone.
  current.compare_exchange_strong(self, nullptr);
  ForgetSingleton(this);
}

// Hands the result back unchanged, so a caller can record the error text and return in one
// statement.
HRESULT Application::Fail(HRESULT result, const std::string& text, const platform::IID& iid) {
  platform::ErrorInfo info{text, kProgIdKVCobolApplication, iid};
  platform::SetErrorInfo(&info);
  return result;
}

// Stays true after a session has ended. It takes the session mutex, which is not recursive, so
// neither this nor Wording or StateCheck may be called with that lock held.
bool Application::InWebServerMode() {
  std::lock_guard lock(session_.lock);
  return session_.requestReady != nullptr || session_.ended;
}

const char* Application::Wording(const char* web, const char* plain) { return InWebServerMode() ? web : plain; }

// The id is not reset when the engine finishes, so the object also refuses a second start after a
// completed run.
HRESULT Application::StateCheck() {
  if (engineThreadId_ == 0) return S_OK;
  return Fail(E_FAIL, Wording("The ZEP service engine has already been started.",
                              "The KV/COBOL application has already been started."));
}

// ---- Loading and unloading the engine ----

HRESULT Application::LoadEngineFrom(const std::string& path) {
  uint32_t error = 0;
  engine_ = platform::DynamicLibrary::Open(path, {}, &error);
  if (engine_ == nullptr) {
    return Fail(kErrorCannotLoadEngine, Wording("Could not load the ZEP service engine zepengine.dll.",
                                                "Could not load the KV/COBOL runtime library kvlibrun.dll."));
  }
  for (unsigned i = 0; i < static_cast<unsigned>(Entry::kCount); ++i) {
    // Binding is all or nothing. If name 12 is missing, slots 12 to 25 are still null, so
    // UnloadEngine skips the sink setters at 19, 22 and 24 and simply drops the library.
    entries_.slots[i] = engine_->Symbol(kEngineEntryNames[i]);
    if (entries_.slots[i] == nullptr) {
      UnloadEngine();
      return Fail(kErrorMissingEntryPoint,
                  Wording("Required entry point not found in the ZEP service enginezepengine.dll.",
                          "Required entry point not found in the KV/COBOL runtime librarykvlibrun.dll."));
    }
  }
  // Remembered so that a later load, such as a run after ParseCommandLine has unloaded the engine,
  // goes straight to the same file.
  if (!engine_->FilePath().empty()) libraryPath_ = engine_->FilePath();
  // The engine runs only hosted, with a console of its host: a web session's display buffer,
  // or, for a plain run, standard output.
  engine::IConsoleLvioSink* console = consoleSink_.get();
  if (console == nullptr) {
    if (!plainConsole_) plainConsole_ = platform::ComPtr<PlainConsoleSink>(new PlainConsoleSink());
    console = plainConsole_.get();
  }
  {
    // The sink is used from the engine's thread, so it travels as a marshalled stream. The setter
    // returns the stream it replaces, and that reference is released here. A marshalling failure
    // drops both consoles but does not fail the load.
    platform::IStream* stream = nullptr;
    if (Failed(platform::CoMarshalInterThreadInterfaceInStream(engine::IConsoleLvioSink::kIid, console, &stream))) {
      consoleSink_.Reset();
      plainConsole_.Reset();
    } else {
      if (platform::IStream* old = entries_.Get<ex::SetStreamFn>(Entry::kSetConsoleSinkStream)(stream)) old->Release();
      entries_.Get<ex::SetSuppressGuifeFlagFn>(Entry::kSetSuppressGuifeFlag)(1);
    }
  }
  // A web session passes this object's request sink marshalled in a stream, and a failure there
  // fails the load; a plain run passes the bare pointer, which UnloadEngine withdraws again.
  if (InWebServerMode()) {
    platform::IStream* stream = nullptr;
    HRESULT hr = platform::CoMarshalInterThreadInterfaceInStream(
        engine::IDapoInternalRequestSink::kIid, static_cast<engine::IDapoInternalRequestSink*>(this), &stream);
    if (Failed(hr)) {
      UnloadEngine();
      return hr;
    }
    if (platform::IStream* old = entries_.Get<ex::SetStreamFn>(Entry::kSetDapoSinkStream)(stream)) old->Release();
  } else {
    entries_.Get<ex::SetDapoSinkFn>(Entry::kSetDapoSink)(this);
  }
  return S_OK;
}

// Does nothing when the engine is already loaded. A known library path is the only one tried;
// otherwise each candidate is tried in turn and the last failure is returned.
HRESULT Application::LoadEngine() {
  if (engine_ != nullptr) return S_OK;
  if (!libraryPath_.empty()) return LoadEngineFrom(libraryPath_);
  // Beside the host program, then beside this library. The one engine library serves web
  // sessions and plain runs alike.
  HRESULT result = E_FAIL;
  for (const std::string& base : {clientModulePath_, serverModulePath_}) {
    if (base.empty()) continue;
    // The directory part keeps its slash: /opt/app/host gives /opt/app/ followed by the library
    // name. A path without a slash gives the bare library name.
    size_t slash = base.find_last_of("/\\");
    std::string candidate =
        (slash == std::string::npos ? std::string() : base.substr(0, slash + 1)) + ex::kEngineLibrary;
    result = LoadEngineFrom(candidate);
    if (!Failed(result)) return result;
    // A load can fail after it has stored its path; left in place, that path would keep the next
    // LoadEngine from trying the other candidates.
    libraryPath_.clear();
  }
  return result;
}

// May be called repeatedly: without an engine it returns S_FALSE, which is not a failure. The
// sinks are withdrawn while the library is still mapped, since the setters are its own code.
HRESULT Application::UnloadEngine() {
  if (engine_ == nullptr) return S_FALSE;
  if (auto set = entries_.Get<ex::SetStreamFn>(Entry::kSetConsoleSinkStream)) {
    if (platform::IStream* old = set(nullptr)) old->Release();
  }
  if (auto set = entries_.Get<ex::SetStreamFn>(Entry::kSetDapoSinkStream)) {
    if (platform::IStream* old = set(nullptr)) old->Release();
  }
  if (auto set = entries_.Get<ex::SetDapoSinkFn>(Entry::kSetDapoSink)) set(nullptr);
  // Must go with the library: callers such as ShowOutputWindow take a null slot to mean that no
  // engine is loaded.
  entries_ = EngineEntries{};
  // Released exactly once: the library's own load count is not forced down.
  engine_.reset();
  return S_OK;
}

// ---- IKVCobolApplication ----

int Application::EngineThreadProc(const std::string& command) {
  // Runs on the engine thread; OLE is initialized per thread, so both calls belong here around the
  // engine's main function.
  platform::SetCurrentThreadName("KV_Engine");
  platform::OleInitialize();
  auto winMain = entries_.Get<ex::WinMainFn>(Entry::kWinMain);
  // The engine receives pointers into serverModulePath_ and command_, members that have to stay
  // unchanged while it runs.
  int code = winMain(reinterpret_cast<uintptr_t>(serverModulePath_.c_str()), 0, command.c_str(), 5);
  platform::OleUninitialize();
  return code;
}

HRESULT Application::RunCommandAsync(BSTR command) {
  if (HRESULT hr = StateCheck(); Failed(hr)) return hr;
  // Set before the engine can run, so that a call-back finds its target from the first moment.
  current.store(this);
  if (HRESULT hr = LoadEngine(); Failed(hr)) return hr;
  std::string exchangePath;
  {
    // Copied under the lock, which is released before the calls below.
    std::lock_guard lock(session_.lock);
    exchangePath = session_.exchangePath;
  }
  if (!exchangePath.empty()) {
    BSTR value = platform::SysAllocString(exchangePath.c_str());
    // Both names receive the same path, and they are set before the engine thread runs.
    for (const char* name : {"ZEP_FILENAME", "KV_XML_FILENAME"}) {
      BSTR key = platform::SysAllocString(name);
      ModifyEnvironmentVariable(key, value, 0);
      platform::SysFreeString(key);
    }
    platform::SysFreeString(value);
    size_t slash = clientModulePath_.find_last_of('/');
    // /srv/bin/host gives /srv/bin/; a path without a slash is used whole.
    std::string directory = slash == std::string::npos ? clientModulePath_ : clientModulePath_.substr(0, slash + 1);
    BSTR key = platform::SysAllocString("ZEP_PROGRAM_DIR");
    BSTR dir = platform::SysAllocString(directory.c_str());
    ModifyEnvironmentVariable(key, dir, 0);
    platform::SysFreeString(dir);
    platform::SysFreeString(key);
  }
  // Kept in a member because the thread reads it after this method has returned and the caller may
  // have freed its BSTR.
  command_ = Bytes(command);
  // Created suspended, so every setting below reaches the engine before its main function starts.
  engineThread_ = platform::Thread::Create([this] { return EngineThreadProc(command_); }, true);
  if (engineThread_ == nullptr) {
    return Fail(platform::E_OUTOFMEMORY, Wording("Could not create a thread for the ZEP service engine.",
                                                 "Could not create a thread for the KV/COBOL application."));
  }
  // From here on StateCheck refuses another start, even if the initialization below fails.
  engineThreadId_ = engineThread_->Id();
  platform::Event initEvent(true, false);
  // The engine is given the address of this local pointer to a local event, so the registration
  // has to be withdrawn before this method returns.
  platform::Event* initHandle = &initEvent;
  entries_.Get<ex::SetInitEventCompletePtrFn>(Entry::kSetInitEventCompletePtr)(&initHandle);
  entries_.Get<ex::SetTextFn>(Entry::kSetRegistryKeyName)(registryKeyName_.c_str());
  entries_.Get<ex::SetTextFn>(Entry::kSetClientModulePathname)(clientModulePath_.c_str());
  entries_.Get<ex::SetTextFn>(Entry::kSetServerModulePathname)(serverModulePath_.c_str());
  entries_.Get<ex::SetTextFn>(Entry::kSetLibraryModulePathname)(libraryPath_.c_str());
  entries_.Get<ex::SetAttachedConfigurationFn>(Entry::kSetAttachedConfiguration)(attachedBytes_);
  if (InWebServerMode()) {
    entries_.Get<ex::SetISAPICallbacksFn>(Entry::kSetISAPICallbacks)(
        callbacks::ReadRequestFile, callbacks::WriteResponseFile, callbacks::ExchangeFiles, callbacks::ReadRequest,
        callbacks::WriteResponse, callbacks::Exchange, callbacks::SetInactivityTimeout, callbacks::SetServiceTimeout);
    entries_.Get<ex::SetGUICallbacksFn>(Entry::kSetGUICallbacks)(callbacks::MessageBox);
    int32_t index = 0;
    {
      std::lock_guard lock(session_.lock);
      index = session_.sessionIndex;
    }
    // The first argument is 1 only for session index 0.
    entries_.Get<ex::SetWebServerModeFn>(Entry::kSetWebServerMode)(index == 0 ? 1 : 0, 0);
  }
  // The first flag is 1 when the process runs with root's effective user id.
  entries_.Get<ex::SetFlagsFn>(Entry::kSetFlags)(geteuid() == 0 ? 1 : 0, 0);
  engineThread_->Resume();

  // The position decides the wait result: 0 means initialized, 1 that the thread ended before
  // reporting so, and 2, one past the last object, that messages are waiting. Watching the thread
  // keeps an early exit from blocking the caller forever.
  platform::Waitable* objects[] = {&initEvent, engineThread_.get()};
  HRESULT result = S_OK;
  for (;;) {
    uint32_t wait = platform::MsgWaitForMultipleObjects(objects, platform::kInfinite);
    if (wait == platform::kWaitObject0) break;
    if (wait == platform::kWaitObject0 + 2) {
      PumpMessages(engineThreadId_);
      continue;
    }
    result = Fail(E_FAIL, "The runtime failed to initialize.");
    break;
  }
  entries_.Get<ex::SetInitEventCompletePtrFn>(Entry::kSetInitEventCompletePtr)(nullptr);
  return result;
}

HRESULT Application::WaitForAsyncFinish(int32_t msTimeout, int32_t* exitCode) {
  int32_t ignored = 0;
  if (exitCode == nullptr) exitCode = &ignored;
  if (engineThreadId_ == 0) {
    return Fail(E_FAIL, Wording("The ZEP service engine has not been started.",
                                "The KV/COBOL application has not been started."));
  }
  // A negative exitCode_ means not yet collected; once it is stored, later calls return it without
  // waiting.
  if (exitCode_ < 0 && engineThread_ != nullptr) {
    platform::Waitable* objects[] = {engineThread_.get()};
    // A negative timeout waits without limit, and 0 only polls.
    uint32_t timeout = msTimeout < 0 ? platform::kInfinite : static_cast<uint32_t>(msTimeout);
    uint32_t wait = platform::MsgWaitForMultipleObjects(objects, timeout);
    if (wait == platform::kWaitTimeout) {
      *exitCode = 0;
      return Fail(platform::E_PENDING,
                  Wording("The ZEP service engine is still active and the wait period has expired.",
                          "The KV/COBOL application is still active and the wait period has expired."));
    }
    // One object is waited on, so 1 means new input. The messages stay queued for the caller, who
    // pumps them and calls again, as RunCommand does.
    if (wait == platform::kWaitObject0 + 1) {
      *exitCode = 0;
      return Fail(platform::E_PENDING, Wording("The ZEP service engine is still active and new input has arrived.",
                                               "The KV/COBOL application is still active and new input has arrived."));
    }
    if (wait != platform::kWaitObject0) {
      *exitCode = 0;
      return Fail(E_FAIL, Wording("An error occurred while waiting for the ZEP service engine to complete.",
                                  "An error occurred while waiting for the runtime to complete."));
    }
    engineThread_->Join();
    int code = 0;
    engineThread_->GetExitCode(code);
    exitCode_ = code;
    // The ended thread stays as a signalled handle, so that later exchanges see its end.
    PumpMessages(0);
    UnloadEngine();
  }
  *exitCode = exitCode_;
  return S_OK;
}

HRESULT Application::RunCommand(BSTR command, int32_t* exitCode) {
  HRESULT hr = RunCommandAsync(command);
  if (Failed(hr)) return hr;
  // The wait has no time limit, so E_PENDING here means input arrived; pumping it keeps the next
  // wait from returning at once for the same messages.
  do {
    hr = WaitForAsyncFinish(-1, exitCode);
    if (hr == platform::E_PENDING) PumpMessages(engineThreadId_);
  } while (hr == platform::E_PENDING);
  // Covers a wait that failed before unloading; after a normal end the engine is already gone and
  // this does nothing.
  UnloadEngine();
  return hr;
}

// Only posts the quit message and does not wait for the end; S_FALSE means there was no running
// engine to tell or the post failed.
HRESULT Application::RequestTermination(int32_t) {
  if (engineThreadId_ == 0 || engineThread_ == nullptr || engineThread_->HasEnded()) return S_FALSE;
  return platform::PostThreadMessage(engineThreadId_, platform::WM_QUIT, 0, 0) ? S_OK : S_FALSE;
}

HRESULT Application::ShowOutputWindow(int32_t, int32_t) {
  auto get = entries_.Get<ex::GuifeDllGetWindowHandleFn>(Entry::kGuifeDllGetWindowHandle);
  if (get == nullptr) return E_FAIL;
  get();  // no terminal window exists on this system: nothing to show
  return S_OK;
}

HRESULT Application::DebugBreakAtNextStatement(int32_t) {
  auto breakNext = entries_.Get<ex::RtDebugBreakAtNextStatementFn>(Entry::kRtDebugBreakAtNextStatement);
  if (breakNext == nullptr) return E_FAIL;
  breakNext();
  return S_OK;
}

// ---- IKVCobolRuntimeConfiguration ----

HRESULT Application::get_ServerModuleName(BSTR* name) {
  if (name == nullptr || serverModulePath_.empty()) return platform::E_OUTOFMEMORY;
  *name = platform::SysAllocString(serverModulePath_.c_str());
  return *name != nullptr ? S_OK : platform::E_OUTOFMEMORY;
}

HRESULT Application::get_DefaultRegistryKey(BSTR* name) {
  if (name == nullptr) return platform::E_POINTER;
  *name = platform::SysAllocString(registryKeyName_.c_str());
  return S_OK;
}

HRESULT Application::put_DefaultRegistryKey(BSTR name) {
  if (engineThreadId_ != 0) return platform::E_UNEXPECTED;
  if (HRESULT hr = StateCheck(); Failed(hr)) return hr;
  std::string text = Bytes(name);
  if (text.size() > kRegistryKeyMax) {
    return Fail(platform::E_INVALIDARG, "The registry key name is too long", IKVCobolRuntimeConfiguration::kIid);
  }
  registryKeyName_ = text;
  return S_OK;
}

HRESULT Application::put_AttachedConfiguration(BSTR bytes) {
  // After a start the engine holds the raw pointer, and replacing the bytes would free them under
  // it.
  if (engineThreadId_ != 0) return platform::E_ACCESSDENIED;
  if (HRESULT hr = StateCheck(); Failed(hr)) return hr;
  if (attachedBytes_ != nullptr) platform::SysFreeString(attachedBytes_);
  attachedBytes_ = nullptr;
  if (bytes != nullptr) {
    // Copied by byte length, so the configuration may contain NULs.
    attachedBytes_ = platform::SysAllocStringByteLen(bytes, platform::SysStringByteLen(bytes));
    if (attachedBytes_ == nullptr) return platform::E_OUTOFMEMORY;
  }
  return S_OK;
}

// ---- IKVCobolCommandLine ----

HRESULT Application::ParseCommandLine(BSTR commandLine, BSTR* parsedLine) {
  if (engineThreadId_ != 0) return platform::E_ACCESSDENIED;
  if (HRESULT hr = StateCheck(); Failed(hr)) return hr;
  if (HRESULT hr = LoadEngine(); Failed(hr)) return hr;
  auto parse = entries_.Get<ex::ParseCommandLineFn>(Entry::kParseCommandLine);
  auto getProduct = entries_.Get<ex::GetTextFn>(Entry::kGetProductName);
  if (parse == nullptr || getProduct == nullptr) {
    UnloadEngine();
    return E_FAIL;
  }
  std::string line = Bytes(commandLine);
  static const char kWebProduct[] = "zepengine";
  static const char kPlainProduct[] = "kvexec";
  // Supplies a default only when the engine has no product name yet.
  if (getProduct() == nullptr) {
    entries_.Get<ex::SetTextFn>(Entry::kSetProductName)(InWebServerMode() ? kWebProduct : kPlainProduct);
  }
  uint8_t* records = nullptr;
  uint32_t length = 0;
  int32_t ok = parse(line.c_str(), &records, &length);
  HRESULT result = ok ? S_OK : S_FALSE;
  // The records are handed over even when parsing reports S_FALSE; null records give an empty
  // string, not a null one.
  if (parsedLine != nullptr) {
    *parsedLine = platform::SysAllocStringByteLen(reinterpret_cast<const char*>(records), records ? length : 0);
    if (*parsedLine == nullptr) result = platform::E_OUTOFMEMORY;
  }
  // The engine allocates the records and the caller owns them; they are freed after the copy
  // above.
  std::free(records);
  UnloadEngine();
  return result;
}

// ---- Internal failures ----

void InternalFailure(const char* file, int line) {
  std::string module = file != nullptr ? file : "";
  if (size_t slash = module.find_last_of("/\\"); slash != std::string::npos) module = module.substr(slash + 1);
  if (size_t dot = module.rfind('.'); dot != std::string::npos) module = module.substr(0, dot);
  // Hosted, no one could answer a box: the failure is logged and the process ends.
  std::fprintf(stderr, "Internal failure detected in module %s at %d.\n", module.c_str(), line);
  // _exit runs no exit handlers or destructors and flushes no streams, so the message is flushed
  // by hand.
  std::fflush(stderr);
  _exit(255);
}

}  // namespace zep::hosting
