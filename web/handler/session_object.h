#pragma once
// The web session's object as the extension's session state holds it: the session with its
// service programs (IZEPSessionControl, whose expiry check is the session's sweep), its start
// and exchange records in the log, and the way back from the framework's session to it.
#include <cstdint>
#include <string>

#include "web/handler/debug_tag.h"
#include "web/handler/service_sweep.h"
#include "web/isapi/framework/interfaces.h"
#include "web/isapi/zep_interfaces.h"

namespace zep::web {

class CZEPSessionObject final : public platform::ComObject<IZEPSessionControl, IZEPSession>, public ServiceSession {
 public:
  explicit CZEPSessionObject(Clock* clock = nullptr) : ServiceSession(clock, &log_) {}

  // The framework's verdict S_OK (timed out) or S_FALSE (alive) becomes the sweep's answer:
  // S_OK once the session may go.
  HRESULT CheckExpiry(HRESULT hrExpired) override { return Sweep(hrExpired == platform::S_FALSE); }

  // Keeps the provider's log service, takes the session's ID and cookie path and writes the
  // session-start record. E_POINTER without a provider; E_FAIL without a log service.
  HRESULT Initialize(IServiceProvider* provider, IHttpServerContext* request, const std::string& sessionId,
                     const std::string& cookiePath);
  // Registers a started service program and writes its service-start record.
  HRESULT AddService(IHttpServerContext* request, std::unique_ptr<ServiceRuntime> runtime, const std::string& name,
                     const std::string& command);
  // 0: a request went to the service; 1: a response came back. Counts it and writes its record.
  HRESULT LogExchange(int flag, IHttpServerContext* request, int64_t length);
  void SetAtlSession(ISession* session) { atlSession_ = session; }
  ISession* GetAtlSession() const { return atlSession_; }
  const std::string& RunPath() const { return runPath_; }
  void SetRunPath(const std::string& path) { runPath_ = path; }

  // The session object that the framework's session holds (null when it holds none).
  static platform::ComPtr<CZEPSessionObject> FromAtlSession(ISession* session);

  // Remote debugging (debug_link.cpp): the Debug tag's settings and the attached monitor.
  DebugSettings& Debugging() { return debugging_; }
  platform::ComPtr<IZEPDapoSession> GetMonitorSession();
  // IZEPSession, what the monitor asks of an attached session.
  HRESULT GetCurrentService(const char** pszName, const char** pszCommand) override;
  HRESULT SetDapoSession(IZEPDapoSession* p) override;
  HRESULT GetServiceRuntime(int nInstanceId, IUnknown** ppRuntime) override;
  HRESULT GetServiceWakeEvent(int nInstanceId, platform::Event** phEvent) override;
  HRESULT SetServiceTimerDisabled(bool bDisabled) override { return CZEPSession::SetServiceTimerDisabled(bDisabled); }
  HRESULT SetServiceTimeout(uint64_t msTimeout) override {
    return CZEPSession::SetServiceTimeout(static_cast<int64_t>(msTimeout));
  }
  HRESULT GetServiceTimes(int* pnTimeMs, int* pnRemainMs) override { return GetServiceTimer(pnTimeMs, pnRemainMs); }
  HRESULT RestartServiceTimer() override { return CZEPSession::RestartServiceTimer(); }
  HRESULT GetFrameworkSession(IUnknown** ppSession) override;

 private:
  // The session ends here, while the log forwarder (a member) still holds the log service.
  ~CZEPSessionObject() override {
    EndSession();
    SetDapoSession(nullptr);
  }
  // The monitor hears of each service that starts and ends while it is attached.
  void ServiceStarted(const ServiceRecord& record);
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

  LogForwarder log_;
  ISession* atlSession_ = nullptr;  // not counted: the framework's session holds this object
  std::string runPath_;
  DebugSettings debugging_;
  std::mutex monitorLock_;
  platform::ComPtr<IZEPDapoSession> monitor_;
  platform::Event wake_{true, false};
};

}  // namespace zep::web
