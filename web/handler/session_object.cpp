#include "web/handler/session_object.h"

#include <fstream>

#include "web/handler/handler_utilities.h"
#include "web/handler/session_host_runtime.h"

namespace zep::web {

ClientIdentity CZEPSessionObject::Identity(IHttpServerContext* request) {
  if (!request) return {};
  return MakeClientIdentity(request->ServerVariable("HTTPS"), request->ServerVariable("AUTH_USER"),
                            request->ServerVariable("CERT_SUBJECT"), request->ServerVariable("REMOTE_ADDR"));
}

HRESULT CZEPSessionObject::Initialize(IServiceProvider* provider, IHttpServerContext* request,
                                      const std::string& sessionId, const std::string& cookiePath) {
  if (!provider) return platform::E_POINTER;
  SetSessionId(sessionId);
  SetCookiePath(cookiePath);
  platform::ComPtr<IZEPLoggingService> log;
  if (platform::Failed(provider->QueryService(IZEPLoggingService::kIid, IZEPLoggingService::kIid, log.PutVoid())) ||
      !log) {
    TracePrintf("Warning: Could not obtain the interface of the ZEP logging service");
    return platform::E_FAIL;
  }
  log_.log = std::move(log);
  ClientIdentity who = Identity(request);
  return log_.LogSessionStart(SessionId().c_str(), zep::web::CountService(0), who.address.c_str(), who.userHash.c_str(),
                              who.level);
}

namespace {

// Whether a debugger traces this process.
bool DebuggerAttached() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("TracerPid:", 0) == 0) return std::atoi(line.c_str() + 10) != 0;
  return false;
}

platform::BSTR CopyText(const std::string& text) {
  return platform::SysAllocStringByteLen(text.data(), static_cast<uint32_t>(text.size()));
}

}  // namespace

HRESULT CZEPSessionObject::AddService(IHttpServerContext* request, std::unique_ptr<ServiceRuntime> runtime,
                                      const std::string& name, const std::string& command) {
  if (!runtime) return platform::E_POINTER;
  int32_t processId = 0;
  if (hosting::IKVCobolRuntime* com = runtime->ComRuntime(); com && (GetMonitorSession() || DebuggerAttached()))
    if (platform::Failed(com->GetProcessID(&processId))) processId = 0;
  if (HRESULT hr = ServiceSession::AddService(std::move(runtime), name, command, processId); platform::Failed(hr))
    return hr;
  ResetResponseCount();
  ClientIdentity who = Identity(request);
  std::string base = name.substr(0, name.find('{'));
  log_.LogServiceStart(SessionId().c_str(), zep::web::CountService(0), who.address.c_str(), who.userHash.c_str(), who.level,
                       Services().front().instance, base.c_str());
  RestartServiceTimer();
  ServiceStarted(Services().front());
  return platform::S_OK;
}

HRESULT CZEPSessionObject::LogExchange(int flag, IHttpServerContext* request, int64_t length) {
  ClientIdentity who = Identity(request);
  int instance = 0;
  if (ServiceRecord* record = NewestActive()) {
    instance = record->instance;
    if (flag == 0) {
      ++record->requestsSent;
      record->requestBytes += length;
    } else {
      ++record->responsesReceived;
      record->responseBytes += length;
    }
  }
  if (flag == 0)
    return log_.LogRequest(SessionId().c_str(), zep::web::CountService(0), who.address.c_str(), who.userHash.c_str(), who.level,
                           instance, length);
  return log_.LogResponse(SessionId().c_str(), zep::web::CountService(0), who.address.c_str(), who.userHash.c_str(), who.level,
                          instance, length);
}

platform::ComPtr<CZEPSessionObject> CZEPSessionObject::FromAtlSession(ISession* session) {
  platform::ComPtr<CZEPSessionObject> found;
  if (!session) return found;
  platform::ComPtr<IZEPSessionPointer> pointer;
  if (platform::Failed(session->QueryInterface(IZEPSessionPointer::kIid, pointer.PutVoid())) || !pointer) return found;
  platform::ComPtr<IZEPSessionControl> control;
  if (platform::Failed(pointer->GetSessionObject(control.Put())) || !control) return found;
  // The monitor's debugging sessions live in the same session state: only an object that is
  // a web session of this library offers IZEPSession.
  IZEPSession* web = nullptr;
  if (platform::Failed(control->QueryInterface(IZEPSession::kIid, reinterpret_cast<void**>(&web))) || !web)
    return found;
  found = platform::ComPtr<CZEPSessionObject>(static_cast<CZEPSessionObject*>(web));
  return found;
}

namespace {

// The runtime interface of a record, fetched from the global interface table.
HRESULT FetchRuntime(const ServiceRecord* record, IUnknown** runtime) {
  if (!runtime) return platform::E_POINTER;
  *runtime = nullptr;
  if (!record || record->runtimeCookie == 0) return platform::E_FAIL;
  platform::IGlobalInterfaceTable* table = nullptr;
  HRESULT hr = platform::CoGetGlobalInterfaceTable(&table);
  if (platform::Failed(hr)) return hr;
  return table->GetInterfaceFromGlobal(record->runtimeCookie, hosting::IKVCobolRuntime::kIid,
                                       reinterpret_cast<void**>(runtime));
}

}  // namespace

HRESULT CZEPSessionObject::Initialize(IServiceProvider* provider, void* module, IHttpServerContext* request,
                                      platform::BSTR sessionId, platform::BSTR cookiePath) {
  if (!provider) return platform::E_POINTER;
  if (!module) return platform::E_INVALIDARG;
  return Initialize(provider, request, NarrowChars(sessionId), NarrowChars(cookiePath));
}

HRESULT CZEPSessionObject::AddService(IHttpServerContext* request, IUnknown* runtime, const char* name,
                                      const char* command) {
  if (!runtime) return platform::E_POINTER;
  platform::ComPtr<hosting::IKVCobolRuntime> engine;
  if (platform::Failed(runtime->QueryInterface(hosting::IKVCobolRuntime::kIid, engine.PutVoid())) || !engine)
    return platform::E_NOINTERFACE;
  auto wrapped = std::make_unique<SessionHostRuntime>(engine.get());
  if (!wrapped->Valid()) return platform::E_NOINTERFACE;
  return AddService(request, std::move(wrapped), std::string(name ? name : ""), std::string(command ? command : ""));
}

HRESULT CZEPSessionObject::GetRuntime(IUnknown** runtime) { return FetchRuntime(NewestActive(), runtime); }

HRESULT CZEPSessionObject::CountService(int32_t delta) {
  zep::web::CountService(delta);
  return platform::S_OK;
}

HRESULT CZEPSessionObject::GetCookiePath(platform::BSTR* path) {
  if (!path) return platform::E_POINTER;
  *path = nullptr;
  std::string text = GetCookiePath();
  if (text.empty()) return platform::S_OK;
  *path = CopyText(text);
  return *path ? platform::S_OK : platform::E_OUTOFMEMORY;
}

HRESULT CZEPSessionObject::SetCookiePath(platform::BSTR path) {
  SetCookiePath(NarrowChars(path));
  return platform::S_OK;
}

HRESULT CZEPSessionObject::GetIsolated(uint8_t* isolated) {
  if (!isolated) return platform::E_POINTER;
  *isolated = GetIsolated() ? 1 : 0;
  return platform::S_OK;
}

HRESULT CZEPSessionObject::GetMonitorSession(IZEPDapoSession** monitor) {
  if (!monitor) return platform::E_POINTER;
  *monitor = GetMonitorSession().Detach();
  return platform::S_OK;
}

HRESULT CZEPSessionObject::SetAtlSession(ISession* session) {
  if (!session) return platform::E_POINTER;
  atlSession_ = session;
  return platform::S_OK;
}

HRESULT CZEPSessionObject::GetSessionId(platform::BSTR* id) {
  if (!id) return platform::E_POINTER;
  *id = SessionId().empty() ? nullptr : CopyText(SessionId());
  return SessionId().empty() || *id ? platform::S_OK : platform::E_OUTOFMEMORY;
}

}  // namespace zep::web
