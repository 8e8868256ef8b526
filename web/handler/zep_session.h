#pragma once
// The session object of a browser session: its identity, service timer, end state, form IDs
// and response cache, trace buffer and tallies. (Its service programs and their end come
// with the sweep.)
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "web/handler/trace_buffer.h"
#include "web/isapi/framework/clock.h"
#include "web/isapi/kv_hist_io.h"

namespace zep::web {

namespace SessionEndState {
inline constexpr int32_t kActive = 0;
inline constexpr int32_t kExpired = 1;
inline constexpr int32_t kComplete = 2;
}  // namespace SessionEndState

// The process-wide service (quit) and kill timeouts in seconds, read once from the registry
// values ServiceQuitTimeoutSeconds and ServiceKillTimeoutSeconds (11 to 3599, else 30 and
// 600).
struct ServiceTimeoutDefaults {
  int32_t serviceSeconds;
  int32_t killSeconds;
};
ServiceTimeoutDefaults SessionTimeoutDefaults();

// Who the client is, as the log gets it: the authentication level (0, 10, 20, 30 or 40) and
// a keyed hash of the certificate subject or user name (32 upper-case hexadecimal digits, ""
// for neither).
struct ClientIdentity {
  int level = 0;
  std::string userHash;
  std::string address;
};
ClientIdentity MakeClientIdentity(const std::string& https, const std::string& authUser, const std::string& certSubject,
                                  const std::string& remoteAddress);
// HMAC-SHA-256 of text under the installation's secret, cut to 32 upper-case hexadecimal
// digits. The secret is the registry value UserHashSecret, made when missing.
std::string UserHash(const std::string& text);

class CZEPSession {
 public:
  explicit CZEPSession(Clock* clock = nullptr);

  void SetSessionId(const std::string& id);
  const std::string& SessionId() const { return sessionId_; }
  std::string GetCookiePath() const { return cookiePath_; }
  void SetCookiePath(const std::string& path) { cookiePath_ = path; }
  void SetIsolated(bool isolated) { isolated_ = isolated; }
  bool GetIsolated() const { return isolated_; }

  // Request count +1, last request time now.
  void Touch();
  int32_t RequestCount() const { return requests_; }
  HRESULT GetEndState(int32_t* state) const;
  // 1 or 2; S_FALSE once the state is 1 or 2; E_UNEXPECTED for 0.
  HRESULT SetEndState(int32_t state);

  HRESULT RestartServiceTimer();
  // 0 keeps the length; below 10000 or above 3600000 takes the process default.
  HRESULT SetServiceTimeout(int64_t milliseconds);
  // INT_MAX twice while disabled; remaining 0 past the deadline.
  HRESULT GetServiceTimer(int32_t* lengthMs, int32_t* remainingMs) const;
  HRESULT SetServiceTimerDisabled(bool disabled);
  HRESULT GetIdleTime(int32_t* milliseconds) const;
  // 1 while the timer runs (or is disabled), 0 once it has run out.
  int IsServiceTimerRunning(int64_t* lengthMs, int64_t* elapsedMs) const;
  int32_t KillTimeoutSeconds() const { return killSeconds_; }
  // The length of the service timer, also the quit limit of a service that is asked to end.
  int32_t ServiceTimeoutSeconds() const { return serviceSeconds_; }

  // Postback sequencing: the form IDs (at most 4 characters) and the cached pages.
  HRESULT SetFormId(const char* id);
  HRESULT StoreCachedResponse(const char* formId, const char* nextId, size_t index, const std::string& page);
  HRESULT GetCachedResponse(const char* formId, size_t index, std::string* page, std::string* nextId) const;
  void ResetFormIds();
  const std::string& CurrentFormId() const { return currentFormId_; }
  const std::string& PreviousFormId() const { return previousFormId_; }
  const std::string& CachedFormId() const { return cachedFormId_; }
  // At the end of a request: the next post must carry this page's form ID when the page
  // rendered a form target or came from the cache; otherwise sequence checking is off.
  void DetachFormIds(bool keepCurrent) {
    if (keepCurrent)
      previousFormId_ = currentFormId_;
    else
      previousFormId_.clear();
  }
  // Responses received from the service programs since the newest started.
  void CountResponse() { ++responses_; }
  void ResetResponseCount() { responses_ = 0; }
  int64_t ResponseCount() const { return responses_.load(); }

  TraceBuffer& Trace() { return trace_; }
  CKVHistIO& Tallies() { return tallies_; }

 private:
  Clock* clock_;
  std::string sessionId_, cookiePath_;
  bool isolated_ = false;
  std::atomic<int32_t> requests_{0};
  int32_t serviceSeconds_ = 0, killSeconds_ = 0;
  int64_t timerStart_ = 0, timerDeadline_ = 0;
  bool timerDisabled_ = false;
  int32_t endState_ = SessionEndState::kActive;
  int64_t lastRequestSeconds_ = 0;
  std::string currentFormId_, previousFormId_, cachedFormId_ = "@@@@", nextFormId_ = "$$$$";
  std::vector<std::string> responseCache_;
  std::atomic<int64_t> responses_{0};
  TraceBuffer trace_;
  CKVHistIO tallies_;
};

// The running-service counter of the process: never below 0; traced.
int32_t CountService(int32_t delta);

}  // namespace zep::web
