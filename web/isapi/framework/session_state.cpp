/*
 * Keeps sessions in a map from identifier to counted reference, guarded by one mutex that is not
 * recursive. Both ways of creating a session end in Insert, and lookup adds a reference for its
 * caller, so a session dropped from the table lives on while someone still holds it. Sessions are
 * asked about expiry, and the table's references let go, with that mutex free. Initialize must
 * come before any creation, and Shutdown ends the sweeper before it empties the table.
 */
#include "web/isapi/framework/session_state.h"

#include <sys/random.h>

#include <chrono>
#include <cstdio>
#include <vector>

namespace zep::web {
namespace {

using platform::E_FAIL;
using platform::E_INVALIDARG;
using platform::E_OUTOFMEMORY;
using platform::E_POINTER;
using platform::E_UNEXPECTED;
using platform::S_FALSE;
using platform::S_OK;

// 32 hexadecimal digits from the kernel's random source.
bool NewSessionId(std::string* id) {
  unsigned char bytes[16];
  size_t got = 0;
  // getrandom may deliver fewer than 16 bytes, so each round asks for the rest; a failure leaves
  // *id untouched.
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  id->clear();
  for (unsigned char b : bytes) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", b);
    *id += hex;
  }
  return true;
}

}  // namespace

SessionStateService::SessionStateService(Clock& clock, SessionFactory factory)
    : clock_(clock), factory_(std::move(factory)) {}

SessionStateService::~SessionStateService() { Shutdown(); }

HRESULT SessionStateService::Initialize(IServiceProvider* provider, uint64_t defaultTimeoutMs, bool withSweeper) {
  std::lock_guard lock(mutex_);
  if (initialized_) return E_UNEXPECTED;
  initialized_ = true;
  stopping_ = false;
  defaultTimeoutMs_ = defaultTimeoutMs;
  if (withSweeper) sweeper_ = std::thread([this] { SweeperLoop(); });
  return S_OK;
}

void SessionStateService::Shutdown() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // The mutex must be free here, because the sweeper takes it to leave its wait or finish a sweep.
  if (sweeper_.joinable()) sweeper_.join();
  std::map<std::string, platform::ComPtr<ISession>> released;
  {
    std::lock_guard lock(mutex_);
    released.swap(sessions_);
    initialized_ = false;
  }
  // The sessions go after the table's lock is left: a session's owner may call back in.
}

void SessionStateService::SweeperLoop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    wake_.wait_for(lock, std::chrono::milliseconds(kSweepIntervalMs), [this] { return stopping_; });
    if (stopping_) break;
    // Sweep locks the same mutex itself. A stop requested meanwhile is seen when the loop
    // condition is read again.
    lock.unlock();
    Sweep();
    lock.lock();
  }
}

void SessionStateService::Sweep() {
  std::vector<std::pair<std::string, platform::ComPtr<ISession>>> all;
  {
    std::lock_guard lock(mutex_);
    all.assign(sessions_.begin(), sessions_.end());
  }
  // Declared outside the loop's lock, so the references taken from the table are released only
  // after the last unlock.
  std::vector<platform::ComPtr<ISession>> expired;
  for (auto& [id, session] : all) {
    if (session->IsExpired() != S_OK) continue;
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    // While the session was being asked, its identifier may have been closed and created anew;
    // only the very object that reported expiry is removed.
    if (it != sessions_.end() && it->second.get() == session.get()) {
      expired.push_back(std::move(it->second));
      sessions_.erase(it);
    }
  }
}

size_t SessionStateService::SessionCount() {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

HRESULT SessionStateService::Insert(const std::string& id, ISession** session) {
  ISession* made = factory_(clock_, defaultTimeoutMs_);
  if (!made) return E_OUTOFMEMORY;
  platform::ComPtr<ISession> held(made);
  {
    std::lock_guard lock(mutex_);
    if (!initialized_) return E_UNEXPECTED;
    // The table takes its own reference. With a duplicate identifier the existing session stays,
    // and the new one is released on return.
    if (!sessions_.emplace(id, held).second) return E_INVALIDARG;
  }
  if (session) *session = held.Detach();
  return S_OK;
}

HRESULT SessionStateService::CreateNewSession(char* id, uint32_t* idLength, ISession** session) {
  if (!id || !idLength) return E_POINTER;
  std::string made;
  if (!NewSessionId(&made)) return E_FAIL;
  // 32 digits and the NUL need room for 33; *idLength comes back as 32. Checking before Insert
  // keeps a session from being stored under an identifier the caller never receives.
  if (*idLength < made.size() + 1) return E_OUTOFMEMORY;
  HRESULT result = Insert(made, session);
  if (platform::Failed(result)) return result;
  made.copy(id, made.size());
  id[made.size()] = '\0';
  *idLength = static_cast<uint32_t>(made.size());
  return S_OK;
}

HRESULT SessionStateService::CreateNewSessionByName(const char* name, ISession** session) {
  if (!name || !*name) return E_INVALIDARG;
  return Insert(name, session);
}

HRESULT SessionStateService::GetSession(const char* id, ISession** session) {
  if (!session) return E_POINTER;
  *session = nullptr;
  if (!id) return E_INVALIDARG;
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return E_FAIL;
  // Added under the lock, so that a sweep or close cannot drop the table's reference first.
  it->second->AddRef();
  *session = it->second.get();
  return S_OK;
}

HRESULT SessionStateService::CloseSession(const char* id) {
  if (!id) return E_INVALIDARG;
  // Declared before the lock, hence destroyed after it: the session's release runs with the mutex
  // free.
  platform::ComPtr<ISession> closed;
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return S_FALSE;
  closed = std::move(it->second);
  sessions_.erase(it);
  return S_OK;
}

}  // namespace zep::web
