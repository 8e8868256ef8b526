#pragma once
// IZEPSession: the web session object as the request handler and the debugging monitor call
// it. Texts are NUL-terminated; BSTRs are named so. The service programs' runtimes are kept
// in the process's global interface table and fetched from it for each caller.
#include <cstdint>

#include "hosting/interfaces/engine_interfaces.h"
#include "platform/thread.h"
#include "web/isapi/framework/interfaces.h"
#include "web/isapi/zep_interfaces.h"

namespace zep::web {

class IZEPSession : public IUnknown {
 public:
  static constexpr Guid kIid = MakeGuid("{EAA47064-B611-11DB-A814-005056C00008}");
  virtual HRESULT Initialize(IServiceProvider* provider, void* module, IHttpServerContext* request,
                             platform::BSTR sessionId, platform::BSTR cookiePath) = 0;
  virtual HRESULT AddService(IHttpServerContext* request, hosting::IKVCobolRuntime* runtime, const char* name,
                             const char* command) = 0;
  virtual HRESULT EndService(int32_t flag) = 0;
  virtual HRESULT GetRuntime(hosting::IKVCobolRuntime** runtime) = 0;
  // The texts stay the session's, valid while the service is listed.
  virtual HRESULT GetServiceInfo(const char** name, const char** command) = 0;
  virtual HRESULT SetImpersonationToken(intptr_t token) = 0;
  virtual HRESULT GetEndState(int32_t* state) = 0;
  virtual HRESULT SetEndState(int32_t state) = 0;
  virtual HRESULT CountService(int32_t delta) = 0;
  virtual HRESULT Touch() = 0;
  virtual HRESULT LogExchange(int32_t flag, IHttpServerContext* request, int32_t length) = 0;
  virtual HRESULT GetCookiePath(platform::BSTR* path) = 0;
  virtual HRESULT SetCookiePath(platform::BSTR path) = 0;
  virtual HRESULT SetIsolated(uint8_t isolated) = 0;
  virtual HRESULT GetIsolated(uint8_t* isolated) = 0;
  virtual HRESULT IsReady() = 0;
  virtual HRESULT GetMonitorSession(IZEPDapoSession** monitor) = 0;
  virtual HRESULT SetMonitorSession(IZEPDapoSession* monitor) = 0;
  virtual HRESULT GetRuntimeByKey(int32_t key, hosting::IKVCobolRuntime** runtime) = 0;
  virtual HRESULT GetServiceEvent(int32_t key, platform::Event** event) = 0;
  virtual HRESULT SetServiceTimerDisabled(uint8_t disabled) = 0;
  virtual HRESULT SetServiceTimeout(uint64_t milliseconds) = 0;
  virtual HRESULT GetServiceTimer(int32_t* lengthMs, int32_t* remainingMs) = 0;
  virtual HRESULT GetIdleTime(int32_t* milliseconds) = 0;
  virtual HRESULT RestartServiceTimer() = 0;
  virtual HRESULT SetAtlSession(ISession* session) = 0;
  virtual HRESULT GetSessionId(platform::BSTR* id) = 0;
  virtual HRESULT GetAtlSession(ISession** session) = 0;

 protected:
  ~IZEPSession() = default;
};

}  // namespace zep::web
