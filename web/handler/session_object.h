#pragma once
// The web session's object as the extension's session state holds it: the session with its
// service programs (IZEPSessionControl, whose expiry check is the session's sweep), its start
// and exchange records in the log, and the way back from the framework's session to it.
#include <cstdint>
#include <string>

#include "web/handler/izep_session.h"
#include "web/handler/service_sweep.h"
#include "web/isapi/framework/interfaces.h"
#include "web/isapi/zep_interfaces.h"

namespace zep::web {

class CZEPSessionObject final : public platform::ComObject<IZEPSessionControl>, public ServiceSession {
 public:
  explicit CZEPSessionObject(Clock* clock = nullptr) : ServiceSession(clock, &log_), interface_(*this) {}

  // IZEPSessionControl, and IZEPSession through the object's second face.
  HRESULT QueryInterface(const platform::IID& iid, void** object) override;
  IZEPSession* Interface() { return &interface_; }

  // The framework's verdict S_OK (timed out) or S_FALSE (alive) becomes the sweep's answer:
  // S_OK once the session may go.
  HRESULT CheckExpiry(HRESULT hrExpired) override { return Sweep(hrExpired == platform::S_FALSE); }

  // Keeps the provider's log service, takes the session's ID and cookie path and writes the
  // session-start record. E_POINTER without a provider; E_FAIL without a log service.
  HRESULT Initialize(IServiceProvider* provider, IHttpServerContext* request, const std::string& sessionId,
                     const std::string& cookiePath);
  // Registers a started service program and writes its service-start record. While a
  // monitor is attached, or a debugger is attached to this process, the program's process ID
  // is part of its key, and the monitor is told of the new service.
  HRESULT AddService(IHttpServerContext* request, std::unique_ptr<ServiceRuntime> runtime, const std::string& name,
                     const std::string& command);
  // The attached debugging monitor's session (null for none); setting it detaches the one
  // before and attaches the new one; S_FALSE when it is the one attached already.
  HRESULT SetMonitorSession(IZEPDapoSession* monitor);
  IZEPDapoSession* MonitorSession() const { return monitor_.get(); }
  // 0: a request went to the service; 1: a response came back. Counts it and writes its record.
  HRESULT LogExchange(int flag, IHttpServerContext* request, int64_t length);
  void SetAtlSession(ISession* session) { atlSession_ = session; }
  ISession* GetAtlSession() const { return atlSession_; }
  const std::string& RunPath() const { return runPath_; }
  void SetRunPath(const std::string& path) { runPath_ = path; }

  // The session object that the framework's session holds (null when it holds none).
  static platform::ComPtr<CZEPSessionObject> FromAtlSession(ISession* session);

 private:
  // The session ends here, while the log forwarder (a member) still holds the log service.
  ~CZEPSessionObject() override { EndSession(); }
  // The monitor hears of each service's end.
  void ServiceEnded(const ServiceRecord& record) override;
  ClientIdentity Identity(IHttpServerContext* request);

  // Forwards to the extension's log service (none until Initialize).
  class LogForwarder final : public IZEPLoggingService {
   public:
    HRESULT QueryInterface(const platform::IID&, void**) override { return platform::E_NOINTERFACE; }
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
    HRESULT LogStart(const char*, int, const char*) override { return platform::S_OK; }
    HRESULT LogSessionStart(const char* a, int b, const char* c, const char* d, int e) override {
      return log ? log->LogSessionStart(a, b, c, d, e) : platform::S_FALSE;
    }
    HRESULT LogServiceStart(const char* a, int b, const char* c, const char* d, int e, int f, const char* g) override {
      return log ? log->LogServiceStart(a, b, c, d, e, f, g) : platform::S_FALSE;
    }
    HRESULT LogRequest(const char* a, int b, const char* c, const char* d, int e, int f, int64_t g) override {
      return log ? log->LogRequest(a, b, c, d, e, f, g) : platform::S_FALSE;
    }
    HRESULT LogResponse(const char* a, int b, const char* c, const char* d, int e, int f, int64_t g) override {
      return log ? log->LogResponse(a, b, c, d, e, f, g) : platform::S_FALSE;
    }
    HRESULT LogServiceEnd(const char* a, int b, const char* c, const char* d, int e, int f, int64_t g, int64_t h,
                          int64_t i, int64_t j, IKVHistIO* k) override {
      return log ? log->LogServiceEnd(a, b, c, d, e, f, g, h, i, j, k) : platform::S_FALSE;
    }
    HRESULT LogSessionEnd(const char* a, int b, const char* c, const char* d, int e, int64_t f, int64_t g, int64_t h,
                          int64_t i, IKVHistIO* j) override {
      return log ? log->LogSessionEnd(a, b, c, d, e, f, g, h, i, j) : platform::S_FALSE;
    }
    HRESULT LogEnd(int64_t, int64_t, int64_t, int64_t, IKVHistIO*) override { return platform::S_OK; }
    platform::ComPtr<IZEPLoggingService> log;
  };

  // IZEPSession: the object's methods for the component callers (the debugging monitor).
  class SessionInterface final : public IZEPSession {
   public:
    explicit SessionInterface(CZEPSessionObject& owner) : owner_(owner) {}
    HRESULT QueryInterface(const platform::IID& iid, void** object) override {
      return owner_.QueryInterface(iid, object);
    }
    uint32_t AddRef() override { return owner_.AddRef(); }
    uint32_t Release() override { return owner_.Release(); }
    HRESULT Initialize(IServiceProvider* provider, void* module, IHttpServerContext* request, platform::BSTR sessionId,
                       platform::BSTR cookiePath) override;
    HRESULT AddService(IHttpServerContext* request, hosting::IKVCobolRuntime* runtime, const char* name,
                       const char* command) override;
    HRESULT EndService(int32_t flag) override { return owner_.EndService(flag != 0); }
    HRESULT GetRuntime(hosting::IKVCobolRuntime** runtime) override;
    HRESULT GetServiceInfo(const char** name, const char** command) override;
    HRESULT SetImpersonationToken(intptr_t token) override {
      owner_.token_ = token;
      return platform::S_OK;
    }
    HRESULT GetEndState(int32_t* state) override { return owner_.GetEndState(state); }
    HRESULT SetEndState(int32_t state) override { return owner_.SetEndState(state); }
    HRESULT CountService(int32_t delta) override {
      zep::web::CountService(delta);
      return platform::S_OK;
    }
    HRESULT Touch() override {
      owner_.Touch();
      return platform::S_OK;
    }
    HRESULT LogExchange(int32_t flag, IHttpServerContext* request, int32_t length) override {
      return owner_.LogExchange(flag, request, length);
    }
    HRESULT GetCookiePath(platform::BSTR* path) override;
    HRESULT SetCookiePath(platform::BSTR path) override;
    HRESULT SetIsolated(uint8_t isolated) override {
      owner_.SetIsolated(isolated != 0);
      return platform::S_OK;
    }
    HRESULT GetIsolated(uint8_t* isolated) override;
    HRESULT IsReady() override { return platform::S_OK; }
    HRESULT GetMonitorSession(IZEPDapoSession** monitor) override;
    HRESULT SetMonitorSession(IZEPDapoSession* monitor) override { return owner_.SetMonitorSession(monitor); }
    HRESULT GetRuntimeByKey(int32_t key, hosting::IKVCobolRuntime** runtime) override;
    HRESULT GetServiceEvent(int32_t key, platform::Event** event) override;
    HRESULT SetServiceTimerDisabled(uint8_t disabled) override { return owner_.SetServiceTimerDisabled(disabled != 0); }
    HRESULT SetServiceTimeout(uint64_t milliseconds) override;
    HRESULT GetServiceTimer(int32_t* lengthMs, int32_t* remainingMs) override {
      return owner_.GetServiceTimer(lengthMs, remainingMs);
    }
    HRESULT GetIdleTime(int32_t* milliseconds) override;
    HRESULT RestartServiceTimer() override { return owner_.RestartServiceTimer(); }
    HRESULT SetAtlSession(ISession* session) override;
    HRESULT GetSessionId(platform::BSTR* id) override;
    HRESULT GetAtlSession(ISession** session) override;

   private:
    CZEPSessionObject& owner_;
  };

  // The runtime interface of a record, fetched from the global interface table.
  static HRESULT FetchRuntime(const ServiceRecord* record, hosting::IKVCobolRuntime** runtime);

  LogForwarder log_;
  SessionInterface interface_;
  ISession* atlSession_ = nullptr;  // not counted: the framework's session holds this object
  platform::ComPtr<IZEPDapoSession> monitor_;
  intptr_t token_ = 0;  // the impersonation token of the sweeper (no impersonation here)
  std::string runPath_;
};

}  // namespace zep::web
