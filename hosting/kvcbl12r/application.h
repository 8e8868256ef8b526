#pragma once
// The application object KVCobolApplication: loads the engine library, binds its embedding
// exports, runs a command line on an engine thread of its own, brokers the XML exchange of a
// web session with the service program, keeps the program's terminal output and relays the
// editor/debugger link. One object per process (the class factory is a singleton).
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hosting/interfaces/engine_interfaces.h"
#include "hosting/interfaces/listener_list.h"
#include "hosting/kvcbl12r/console_relay.h"
#include "include/zep/embedding_exports.h"
#include "platform/dynlib.h"
#include "platform/thread.h"

namespace zep::hosting {

// The entry table: the 26 exports in binding order, every one required. A slot holds the
// address found in the engine library, null while no engine is loaded.
enum class Entry : unsigned {
  kWinMain,
  kSetAttachedConfiguration,
  kSetInitEventCompletePtr,
  kSetRegistryKeyName,
  kSetClientModulePathname,
  kSetServerModulePathname,
  kSetLibraryModulePathname,
  kGetProductName,
  kSetProductName,
  kSetFlags,
  kGuifeDllGetWindowHandle,
  kRtDebugBreakAtNextStatement,
  kParseCommandLine,
  kSetISAPICallbacks,
  kSetGUICallbacks,
  kSetWebServerMode,
  kGetIOTallyArray,
  kGetRtCallBackTable,
  kSetSuppressGuifeFlag,
  kSetConsoleSinkStream,
  kGetConsoleSinkStream,
  kGetConsoleSink,
  kSetDapoSink,
  kGetDapoSink,
  kSetDapoSinkStream,
  kGetDapoSinkStream,
  kCount,
};
// The export names in table order.
extern const char* const kEngineEntryNames[static_cast<unsigned>(Entry::kCount)];

struct EngineEntries {
  void* slots[static_cast<unsigned>(Entry::kCount)] = {};
  template <typename F>
  F Get(Entry e) const {
    return reinterpret_cast<F>(slots[static_cast<unsigned>(e)]);
  }
};

// The web-session block: one mutex guards every field; the events carry the hand-over. A
// thread that waits on an event holds its own reference, so the end of the session, which
// drops the block's, frees none that is still waited on.
struct WebSession {
  std::mutex lock;
  std::shared_ptr<platform::Event> requestReady;
  std::shared_ptr<platform::Event> responseReady;
  std::shared_ptr<platform::Event> commandDataReady;
  int32_t sessionIndex = 0;
  int32_t activeSessions = 0;
  bool ended = false;
  bool requestOutstanding = false;  // a request was sent and its response not yet collected
  std::string directory;            // the session's private directory (mode 0700)
  std::string exchangePath;
  std::string request;
  std::string response;
  bool responseSet = false;
  std::string commandData;
  platform::HRESULT lastIoResult = 0;
  int32_t terminationCode = 0;
  int32_t disposition = 0;
  std::string utf8Request;  // the in-memory read's copy, valid until the next read
};

// The editor/debugger link block.
struct DapoLink {
  std::mutex lock;
  bool connected = false;
  std::unique_ptr<platform::Event> replyReady;
  std::vector<uint8_t> request;  // 4 bytes of room for the header, then the data
  std::vector<uint8_t> reply;
  size_t unread = 0;
  size_t readPosition = 0;
};

class Application final
    : public DispatchObject<IKVCobolApplication, IKVCobolRuntimeConfiguration, IKVCobolCommandLine, IKVCobolWebServer,
                            IKVCobolDapoResponseSink, engine::IDapoInternalRequestSink, IConnectionPoint> {
 public:
  Application();
  ~Application() override;

  // IKVCobolApplication
  HRESULT RunCommand(BSTR command, int32_t* exitCode) override;
  HRESULT RunCommandAsync(BSTR command) override;
  HRESULT WaitForAsyncFinish(int32_t msTimeout, int32_t* exitCode) override;
  HRESULT RequestTermination(int32_t instanceId) override;
  HRESULT ShowOutputWindow(int32_t cmdShow, int32_t setForeground) override;
  HRESULT DebugBreakAtNextStatement(int32_t instanceId) override;
  // IKVCobolRuntimeConfiguration
  HRESULT get_ServerModuleName(BSTR* name) override;
  HRESULT get_DefaultRegistryKey(BSTR* name) override;
  HRESULT put_DefaultRegistryKey(BSTR name) override;
  HRESULT put_AttachedConfiguration(BSTR bytes) override;
  // IKVCobolCommandLine
  HRESULT ParseCommandLine(BSTR commandLine, BSTR* parsedLine) override;
  // IKVCobolWebServer
  HRESULT BeginISAPISession(int32_t sessionIndex, int32_t activeSessions) override;
  HRESULT EndISAPISession(int32_t reserved) override;
  HRESULT ModifyEnvironmentVariable(BSTR key, BSTR value, int32_t action) override;
  HRESULT ProcessXMLExchange(int32_t function, int32_t msTimeout, BSTR request, BSTR* response, BSTR* commandData,
                             int32_t* disposition) override;
  HRESULT GetDisplayData(BSTR* displayData) override;
  HRESULT GetLogInformation(Variant* ioTallyArray) override;
  // IKVCobolDapoResponseSink
  HRESULT AcceptDapoResponse(BSTR response, int32_t reserved) override;
  // IDapoInternalRequestSink
  HRESULT DapoConnectToCOMServer(BSTR topic) override;
  HRESULT DapoDisconnectFromCOMServer() override;
  HRESULT DapoCOMTestConnected() override;
  HRESULT DapoCOMWriteEx(BSTR command, BSTR data, int32_t more, int32_t* written) override;
  HRESULT DapoCOMReadEx(BSTR* data, int32_t maximum) override;
  HRESULT DapoNotifyCOMServer(int32_t reserved) override;
  // IConnectionPoint of IKVCobolDapoRequestSink
  HRESULT Advise(platform::IUnknown* sink, uint32_t* cookie) override;
  HRESULT Unadvise(uint32_t cookie) override;

  // The host's side of a read and of a write (engine runtime thread).
  enum class Mode { kFile, kMemory };
  int32_t ReceiveXMLRequest(int32_t timeoutSeconds, Mode mode);
  int32_t SendXMLResponse(Mode mode, int32_t disposition);
  int32_t StoreResponseBytes(const void* data, uint32_t length);
  int32_t ReadRequestInMemory(void** data, uint32_t* length, int32_t timeoutSeconds);
  int32_t AppendCommandData(const char* element, int32_t seconds);
  int32_t ShowMessageAsPage(const char* title, const std::string& message);

  bool InWebServerMode();
  bool EngineLoaded() const { return engine_ != nullptr; }
  // The engine thread's id, 0 before it was created.
  platform::ThreadId EngineThreadId() const { return engineThreadId_; }

  // The object whose engine runs (the call-backs' target); null before the first start.
  static Application* Current();

 private:
  HRESULT Fail(HRESULT result, const std::string& text, const platform::IID& iid = IKVCobolApplication::kIid);
  const char* Wording(const char* web, const char* plain);
  HRESULT StateCheck();
  HRESULT LoadEngine();
  HRESULT LoadEngineFrom(const std::string& path);
  HRESULT UnloadEngine();
  int EngineThreadProc(const std::string& command);
  void PutErrorPage(const std::string& title, const std::string& message);
  bool WaitForRequest(int32_t timeoutSeconds, int32_t* result);
  HRESULT FireConnected(int32_t successful, BSTR failMessage);
  HRESULT FireDisconnecting();
  HRESULT FireAcceptRequest(BSTR request);
  HRESULT FireAbortRequest();

  std::string registryKeyName_ = "kvexec";
  std::string clientModulePath_;
  std::string serverModulePath_;
  std::string libraryPath_;
  std::string attachedConfiguration_;
  BSTR attachedBytes_ = nullptr;  // the copy the engine holds while it runs
  std::unique_ptr<platform::DynamicLibrary> engine_;
  EngineEntries entries_;
  std::unique_ptr<platform::Thread> engineThread_;
  platform::ThreadId engineThreadId_ = 0;
  int32_t exitCode_ = -1;
  int32_t instanceId_ = 0;
  std::string command_;
  platform::ComPtr<WebServerConsoleSink> consoleSink_;
  platform::ComPtr<PlainConsoleSink> plainConsole_;  // the console of a run outside a web session
  WebSession session_;
  DapoLink dapo_;
  ListenerList<IKVCobolDapoRequestSink> listeners_;
};

// Reports a broken consistency check: logs "Internal failure detected in module %s at %d."
// and, hosted, ends the process with 255 (no box is ever shown).
[[noreturn]] void InternalFailure(const char* file, int line);
#define ZEP_HOSTING_CHECK(condition)                                       \
  do {                                                                     \
    if (!(condition)) ::zep::hosting::InternalFailure(__FILE__, __LINE__); \
  } while (0)

// Forgets the process's object when it goes (the class factory then makes a new one).
void ForgetSingleton(Application* object);

// Text escaped for HTML (& < > " ').
std::string HtmlEscape(const std::string& text);

// The error page: an HTML fragment with the title and message, both escaped for HTML.
std::string ErrorPage(const std::string& title, const std::string& message);

// The text of a response document as the program wrote it: UTF-16 after its byte-order mark
// becomes UTF-8, anything else ends at its first NUL.
std::string ResponseDocumentText(const std::string& bytes);

// The request document up to its first NUL, as the program reads it.
std::string RequestDocumentText(const std::string& request);

// Whether a request document parses as XML (no network, no messages).
bool RequestDocumentParses(const std::string& request);

// The engine's call-backs, bound to the current application.
namespace callbacks {
int32_t ReadRequestFile(int32_t timeout);
int32_t WriteResponseFile(int32_t disposition);
int32_t ExchangeFiles(int32_t timeout);
int32_t ReadRequest(void** data, uint32_t* length, int32_t timeout, void* reserved);
int32_t WriteResponse(const void* data, uint32_t length, int32_t disposition, void* reserved);
int32_t Exchange(const void* data, uint32_t length, void** reply, uint32_t* replyLength, int32_t timeout,
                 void* reserved);
int32_t SetInactivityTimeout(int32_t seconds);
int32_t SetServiceTimeout(int32_t seconds);
int32_t MessageBox(uint32_t style, const char* caption, const char* format, va_list arguments);
}  // namespace callbacks

}  // namespace zep::hosting
