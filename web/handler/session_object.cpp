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
  return log_.LogSessionStart(SessionId().c_str(), CountService(0), who.address.c_str(), who.userHash.c_str(),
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

HRESULT CZEPSessionObject::QueryInterface(const platform::IID& iid, void** object) {
  if (object && iid == IZEPSession::kIid) {
    *object = &interface_;
    AddRef();
    return platform::S_OK;
  }
  return ComObject<IZEPSessionControl>::QueryInterface(iid, object);
}

HRESULT CZEPSessionObject::AddService(IHttpServerContext* request, std::unique_ptr<ServiceRuntime> runtime,
                                      const std::string& name, const std::string& command) {
  if (!runtime) return platform::E_POINTER;
  int32_t processId = 0;
  if (hosting::IKVCobolRuntime* com = runtime->ComRuntime(); com && (monitor_ || DebuggerAttached()))
    if (platform::Failed(com->GetProcessID(&processId))) processId = 0;
  if (HRESULT hr = ServiceSession::AddService(std::move(runtime), name, command, processId); platform::Failed(hr))
    return hr;
  ResetResponseCount();
  ClientIdentity who = Identity(request);
  std::string base = name.substr(0, name.find('{'));
  if (monitor_) {
    HRESULT hr = monitor_->AttachService(static_cast<IZEPSessionControl*>(this), Services().front().key);
    if (platform::Failed(hr))
      TracePrintf("@Virelle: Could not attach to the service engine: code is 0x%08lX\n",
                  static_cast<unsigned long>(static_cast<uint32_t>(hr)));
  }
  log_.LogServiceStart(SessionId().c_str(), CountService(0), who.address.c_str(), who.userHash.c_str(), who.level,
                       Services().front().instance, base.c_str());
  RestartServiceTimer();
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
    return log_.LogRequest(SessionId().c_str(), CountService(0), who.address.c_str(), who.userHash.c_str(), who.level,
                           instance, length);
  return log_.LogResponse(SessionId().c_str(), CountService(0), who.address.c_str(), who.userHash.c_str(), who.level,
                          instance, length);
}

platform::ComPtr<CZEPSessionObject> CZEPSessionObject::FromAtlSession(ISession* session) {
  platform::ComPtr<CZEPSessionObject> found;
  if (!session) return found;
  platform::ComPtr<IZEPSessionPointer> pointer;
  if (platform::Failed(session->QueryInterface(IZEPSessionPointer::kIid, pointer.PutVoid())) || !pointer) return found;
  IZEPSessionControl* control = nullptr;
  if (platform::Failed(pointer->GetSessionObject(&control)) || !control) return found;
  // Only this library stores session objects in the framework's sessions.
  found = platform::ComPtr<CZEPSessionObject>(static_cast<CZEPSessionObject*>(control));
  return found;
}

HRESULT CZEPSessionObject::SetMonitorSession(IZEPDapoSession* monitor) {
  IUnknown* self = static_cast<IZEPSessionControl*>(this);
  if (monitor && monitor == monitor_.get()) {
    monitor->IsSessionAttached(self);
    return platform::S_FALSE;
  }
  if (monitor_) monitor_->DetachSession(self);
  if (monitor) monitor->AddRef();
  monitor_ = platform::ComPtr<IZEPDapoSession>(monitor);
  if (monitor) {
    monitor->AttachSession(self);
    monitor->IsSessionAttached(self);
  }
  return platform::S_OK;
}

void CZEPSessionObject::ServiceEnded(const ServiceRecord& record) {
  if (monitor_) monitor_->DetachService(static_cast<IZEPSessionControl*>(this), record.key);
}

HRESULT CZEPSessionObject::FetchRuntime(const ServiceRecord* record, hosting::IKVCobolRuntime** runtime) {
  if (!runtime) return platform::E_POINTER;
  *runtime = nullptr;
  if (!record || record->runtimeCookie == 0) return platform::E_FAIL;
  platform::IGlobalInterfaceTable* table = nullptr;
  HRESULT hr = platform::CoGetGlobalInterfaceTable(&table);
  if (platform::Failed(hr)) return hr;
  return table->GetInterfaceFromGlobal(record->runtimeCookie, hosting::IKVCobolRuntime::kIid,
                                       reinterpret_cast<void**>(runtime));
}

HRESULT CZEPSessionObject::SessionInterface::Initialize(IServiceProvider* provider, void* module,
                                                        IHttpServerContext* request, platform::BSTR sessionId,
                                                        platform::BSTR cookiePath) {
  if (!provider) return platform::E_POINTER;
  if (!module) return platform::E_INVALIDARG;
  return owner_.Initialize(provider, request, NarrowChars(sessionId), NarrowChars(cookiePath));
}

HRESULT CZEPSessionObject::SessionInterface::AddService(IHttpServerContext* request, hosting::IKVCobolRuntime* runtime,
                                                        const char* name, const char* command) {
  if (!runtime) return platform::E_POINTER;
  auto wrapped = std::make_unique<SessionHostRuntime>(runtime);
  if (!wrapped->Valid()) return platform::E_NOINTERFACE;
  return owner_.AddService(request, std::move(wrapped), name ? name : "", command ? command : "");
}

HRESULT CZEPSessionObject::SessionInterface::GetRuntime(hosting::IKVCobolRuntime** runtime) {
  return FetchRuntime(owner_.NewestActive(), runtime);
}

HRESULT CZEPSessionObject::SessionInterface::GetServiceInfo(const char** name, const char** command) {
  if (owner_.Services().empty()) return platform::E_FAIL;
  const ServiceRecord& record = owner_.Services().front();
  if (name) *name = record.name.c_str();
  if (command) *command = record.command.c_str();
  return record.terminating ? platform::S_FALSE : platform::S_OK;
}

HRESULT CZEPSessionObject::SessionInterface::GetCookiePath(platform::BSTR* path) {
  if (!path) return platform::E_POINTER;
  *path = nullptr;
  std::string text = owner_.GetCookiePath();
  if (text.empty()) return platform::S_OK;
  *path = CopyText(text);
  return *path ? platform::S_OK : platform::E_OUTOFMEMORY;
}

HRESULT CZEPSessionObject::SessionInterface::SetCookiePath(platform::BSTR path) {
  owner_.SetCookiePath(NarrowChars(path));
  return platform::S_OK;
}

HRESULT CZEPSessionObject::SessionInterface::GetIsolated(uint8_t* isolated) {
  if (!isolated) return platform::E_POINTER;
  *isolated = owner_.GetIsolated() ? 1 : 0;
  return platform::S_OK;
}

HRESULT CZEPSessionObject::SessionInterface::GetMonitorSession(IZEPDapoSession** monitor) {
  if (!monitor) return platform::E_POINTER;
  *monitor = owner_.monitor_.get();
  if (*monitor) (*monitor)->AddRef();
  return platform::S_OK;
}

HRESULT CZEPSessionObject::SessionInterface::GetRuntimeByKey(int32_t key, hosting::IKVCobolRuntime** runtime) {
  for (const ServiceRecord& record : owner_.Services())
    if (record.key == key) return FetchRuntime(&record, runtime);
  if (runtime) *runtime = nullptr;
  return platform::E_FAIL;
}

HRESULT CZEPSessionObject::SessionInterface::GetServiceEvent(int32_t key, platform::Event** event) {
  if (!event) return platform::E_POINTER;
  *event = nullptr;
  ServiceRecord* record = owner_.FindService(key);
  if (!record) return platform::E_FAIL;
  *event = record->wakeup.get();
  return platform::S_OK;
}

HRESULT CZEPSessionObject::SessionInterface::SetServiceTimeout(uint64_t milliseconds) {
  // A value with a high part is out of range: the process default.
  return owner_.SetServiceTimeout(milliseconds > 0xFFFFFFFFu ? 1 : static_cast<int64_t>(milliseconds));
}

HRESULT CZEPSessionObject::SessionInterface::GetIdleTime(int32_t* milliseconds) {
  return owner_.GetIdleTime(milliseconds);
}

HRESULT CZEPSessionObject::SessionInterface::SetAtlSession(ISession* session) {
  if (!session) return platform::E_POINTER;
  owner_.SetAtlSession(session);
  return platform::S_OK;
}

HRESULT CZEPSessionObject::SessionInterface::GetSessionId(platform::BSTR* id) {
  if (!id) return platform::E_POINTER;
  *id = owner_.SessionId().empty() ? nullptr : CopyText(owner_.SessionId());
  return owner_.SessionId().empty() || *id ? platform::S_OK : platform::E_OUTOFMEMORY;
}

HRESULT CZEPSessionObject::SessionInterface::GetAtlSession(ISession** session) {
  if (!session) return platform::E_POINTER;
  *session = owner_.atlSession_;
  if (*session) (*session)->AddRef();
  return platform::S_OK;
}

}  // namespace zep::web
