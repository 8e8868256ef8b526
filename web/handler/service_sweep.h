#pragma once
// The service programs of a session and their end on every road: the sweep the extension's
// session state calls, the revocation of a service's session host and the service-end and
// session-end log records.
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "web/handler/zep_session.h"
#include "web/isapi/zep_interfaces.h"

namespace zep::web {

// What the session asks of a service program's session host.
class ServiceRuntime {
 public:
  virtual ~ServiceRuntime() = default;
  // ProcessXMLExchange with a function code, time-out 0 and no request: >= 0 or E_PENDING
  // while the program runs, E_ABORT once it has ended, another failure when it is gone.
  virtual HRESULT ProcessExchange(int32_t function) = 0;
  virtual HRESULT GetLogInformation(std::vector<int32_t>* tallies) = 0;
  virtual HRESULT EndISAPISession() = 0;
  virtual HRESULT RequestTermination() = 0;
  // The last release of the host; forced: the host process is ended at once.
  virtual void Release(bool forced) = 0;
  // One exchange of the request flow: ProcessXMLExchange with a function code, a wait and a
  // request (none: null); the response, the command data and the disposition come back.
  virtual HRESULT Exchange(int32_t function, int32_t waitMs, const std::string* request, std::string* response,
                           std::string* commandData, int32_t* disposition) {
    (void)function, (void)waitMs, (void)request, (void)response, (void)commandData, (void)disposition;
    return platform::E_NOTIMPL;
  }
  // The session host object (not counted), for the debugging monitor; null when none.
  virtual platform::IUnknown* RuntimeObject() { return nullptr; }
  // The program's pending display output: lines separated by NUL characters.
  virtual HRESULT DisplayData(std::string* lines) {
    (void)lines;
    return platform::E_NOTIMPL;
  }
};

struct ServiceRecord {
  std::unique_ptr<ServiceRuntime> runtime;
  bool terminating = false;
  int64_t terminationStart = 0;  // seconds on the monotonic clock; 0 until requested
  int64_t stopRunTime = 0;
  std::string name, command;
  int32_t instance = 0;
  int32_t key = 0;
  int64_t requestsSent = 0, responsesReceived = 0, requestBytes = 0, responseBytes = 0, fourth = 0;
  CKVHistIO tallies;
};

namespace ExchangeFunction {
inline constexpr int32_t kSessionExpired = -50;
inline constexpr int32_t kSessionComplete = -51;
inline constexpr int32_t kServiceTerminating = -52;
inline constexpr int32_t kStopRun = 2;
}  // namespace ExchangeFunction

// A session with its service programs.
class ServiceSession : public CZEPSession {
 public:
  explicit ServiceSession(Clock* clock = nullptr, IZEPLoggingService* log = nullptr);
  // Ends the session (EndSession) unless a derived class already did.
  ~ServiceSession();

  // The newest service first; its name gets "{instance}".
  void AddService(std::unique_ptr<ServiceRuntime> runtime, const std::string& name, const std::string& command);
  // S_OK when the newest service is now terminating; S_FALSE without one or when it already is.
  HRESULT EndService(bool startTimer);
  size_t ServiceCount() const { return services_.size(); }
  // The newest service's runtime: null when there is none or it is terminating. Its calls are
  // made under ExchangeLock, which the sweep also holds while it ends a service.
  ServiceRuntime* GetRuntime();
  // E_FAIL without a service, S_FALSE while the newest terminates, else S_OK.
  HRESULT GetServiceInfo(std::string* name, std::string* command);
  std::mutex& ExchangeLock() { return sessionLock_; }
  const std::list<ServiceRecord>& Services() const { return services_; }

  // S_OK: the session may be unloaded; S_FALSE: it stays; E_PENDING: services still end.
  HRESULT Sweep(bool valid);

  int64_t totals[4] = {0, 0, 0, -1};

 protected:
  // Revokes what remains, writes the session-end record and the rest of a FILE trace; once. A
  // derived class whose member is the log service calls it from its own destructor, while
  // that member still lives.
  void EndSession();

  // Called for each service record that ends, before it goes.
  virtual void ServiceEnded(const ServiceRecord& record) { (void)record; }

  // The newest service when it is not terminating.
  ServiceRecord* NewestActive() {
    return services_.empty() || services_.front().terminating ? nullptr : &services_.front();
  }

 private:
  // 0 when a runtime was revoked, 1 without one.
  int RevokeRuntime(ServiceRecord& record, bool forced);
  void LogServiceEnd(ServiceRecord& record);
  void EndRecord(ServiceRecord& record, bool forced);
  void TraceTermination();
  int64_t NowSeconds();
  int64_t SecondsSinceLastRequest();

  Clock* clock_;
  IZEPLoggingService* log_;
  std::list<ServiceRecord> services_;
  int32_t instances_ = 0;
  bool terminationTraced_ = false;
  bool ended_ = false;
  std::mutex sessionLock_;
};

}  // namespace zep::web
