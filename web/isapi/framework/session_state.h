#pragma once
// The in-memory session state service: a table of sessions by identifier, each with named
// text variables, a time-out and the time of its last access, and a sweeper that asks every
// session once a second whether it has expired and drops those that have.
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "web/isapi/framework/clock.h"
#include "web/isapi/framework/interfaces.h"

namespace zep::web {

inline constexpr uint64_t kDefaultSessionTimeoutMs = 600000;
inline constexpr int kSweepIntervalMs = 1000;

// The framework's session, with the interfaces Extra... offered beside ISession. Expiry is
// measured on the clock's monotonic time; the last access is reported in wall-clock seconds.
template <typename... Extra>
class MemSessionT : public platform::ComObject<ISession, Extra...> {
 public:
  MemSessionT(Clock& clock, uint64_t timeoutMs) : clock_(clock), timeoutMs_(timeoutMs) { Touch(); }

  HRESULT SetVariable(const char* name, std::string_view value) override {
    if (!name) return platform::E_INVALIDARG;
    std::lock_guard lock(mutex_);
    variables_[name] = std::string(value);
    Touch();
    return platform::S_OK;
  }
  HRESULT GetVariable(const char* name, std::string* value) override {
    if (!name || !value) return platform::E_INVALIDARG;
    std::lock_guard lock(mutex_);
    Touch();
    auto it = variables_.find(name);
    *value = it == variables_.end() ? std::string() : it->second;
    return it == variables_.end() ? platform::S_FALSE : platform::S_OK;
  }
  HRESULT RemoveVariable(const char* name) override {
    if (!name) return platform::E_INVALIDARG;
    std::lock_guard lock(mutex_);
    Touch();
    return variables_.erase(name) ? platform::S_OK : platform::S_FALSE;
  }
  HRESULT GetCount(long* count) override {
    if (!count) return platform::E_POINTER;
    std::lock_guard lock(mutex_);
    Touch();
    *count = static_cast<long>(variables_.size());
    return platform::S_OK;
  }
  HRESULT RemoveAllVariables() override {
    std::lock_guard lock(mutex_);
    Touch();
    variables_.clear();
    return platform::S_OK;
  }
  HRESULT GetTimeout(uint64_t* milliseconds) override {
    if (!milliseconds) return platform::E_POINTER;
    std::lock_guard lock(mutex_);
    *milliseconds = timeoutMs_;
    return platform::S_OK;
  }
  HRESULT SetTimeout(uint64_t milliseconds) override {
    std::lock_guard lock(mutex_);
    timeoutMs_ = milliseconds;
    return platform::S_OK;
  }
  HRESULT ResetLastAccess() override {
    std::lock_guard lock(mutex_);
    Touch();
    return platform::S_OK;
  }
  HRESULT IsExpired() override {
    std::lock_guard lock(mutex_);
    return FrameworkVerdict();
  }
  HRESULT GetLastAccess(int64_t* secondsSince1970) override {
    if (!secondsSince1970) return platform::E_POINTER;
    std::lock_guard lock(mutex_);
    int64_t sinceMs = clock_.MonotonicMs() - lastAccessMs_;
    *secondsSince1970 = (clock_.WallMs() - sinceMs) / 1000;
    return platform::S_OK;
  }

 protected:
  // The last access becomes now; the caller holds the lock.
  void Touch() { lastAccessMs_ = clock_.MonotonicMs(); }
  // Whole seconds since the last access, times 1000; the caller holds the lock.
  uint64_t ElapsedMs() const {
    int64_t since = clock_.MonotonicMs() - lastAccessMs_;
    return since <= 0 ? 0 : static_cast<uint64_t>(since / 1000) * 1000;
  }
  // S_OK (expired) when the elapsed time exceeds the time-out, else S_FALSE.
  HRESULT FrameworkVerdict() const { return ElapsedMs() > timeoutMs_ ? platform::S_OK : platform::S_FALSE; }

  // Guards everything of the session; one thread may take it again (a critical section).
  std::recursive_mutex mutex_;
  Clock& clock_;
  uint64_t timeoutMs_;

 private:
  int64_t lastAccessMs_ = 0;
  std::map<std::string, std::string> variables_;
};

using MemSession = MemSessionT<>;

class SessionStateService final : public platform::ComObject<ISessionStateService> {
 public:
  // Makes a session (one reference) with the clock and the time-out given.
  using SessionFactory = std::function<ISession*(Clock& clock, uint64_t timeoutMs)>;

  SessionStateService(Clock& clock, SessionFactory factory);

  // Readies the service; with a sweeper, a thread of its own sweeps once a second.
  HRESULT Initialize(IServiceProvider* provider, uint64_t defaultTimeoutMs, bool withSweeper);
  // Stops the sweeper and releases every session.
  void Shutdown();
  // Asks every session whether it has expired and drops those that have (the sweeper's step).
  void Sweep();
  size_t SessionCount();

  HRESULT CreateNewSession(char* id, uint32_t* idLength, ISession** session) override;
  HRESULT CreateNewSessionByName(const char* name, ISession** session) override;
  HRESULT GetSession(const char* id, ISession** session) override;
  HRESULT CloseSession(const char* id) override;

 private:
  ~SessionStateService() override;
  HRESULT Insert(const std::string& id, ISession** session);
  void SweeperLoop();

  Clock& clock_;
  SessionFactory factory_;
  std::mutex mutex_;
  bool initialized_ = false;
  uint64_t defaultTimeoutMs_ = kDefaultSessionTimeoutMs;
  std::map<std::string, platform::ComPtr<ISession>> sessions_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread sweeper_;
};

}  // namespace zep::web
