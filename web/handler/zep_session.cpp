/*
 * Keeps the state of one browser session and the process-wide values that sessions share: the
 * timeout defaults, the secret behind user hashes and the count of running services. A session
 * starts with the defaults and a running service timer, which later calls restart, resize or
 * disable. The timer runs on the monotonic clock, so setting the system time doesn't disturb it,
 * while idle time is taken from the wall clock in whole seconds. The service count has its own
 * mutex; the session's plain members have no lock here.
 */
#include "web/handler/zep_session.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <strings.h>
#include <sys/random.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/registry.h"
#include "web/handler/handler_utilities.h"

namespace zep::web {

using platform::E_INVALIDARG;
using platform::E_POINTER;
using platform::S_FALSE;
using platform::S_OK;

namespace {

constexpr int32_t kDefaultServiceSeconds = 30;
constexpr int32_t kDefaultKillSeconds = 600;
// The largest number of whole seconds whose milliseconds fit in int32_t: 2147483 * 1000 =
// 2147483000, below INT_MAX, 2147483647.
constexpr int64_t kTimerCapSeconds = 2147483;

int32_t ReadTimeoutOption(const char* name, int32_t fallback, bool* overridden) {
  uint32_t value = 0;
  // An unreadable or out-of-range value counts as not set. The flag is raised but not cleared
  // here, so one flag can serve both reads.
  if (ReadZepOption(name, &value) != S_OK || value < 11 || value > 3599) return fallback;
  *overridden = true;
  return static_cast<int32_t>(value);
}

std::mutex counterMutex;
int32_t runningServices = 0;

}  // namespace

ServiceTimeoutDefaults SessionTimeoutDefaults() {
  // The static initializer runs once per process, even with concurrent first calls, so a changed
  // registry value takes effect after a restart.
  static const ServiceTimeoutDefaults defaults = [] {
    bool overridden = false;
    ServiceTimeoutDefaults read{ReadTimeoutOption("ServiceQuitTimeoutSeconds", kDefaultServiceSeconds, &overridden),
                                ReadTimeoutOption("ServiceKillTimeoutSeconds", kDefaultKillSeconds, &overridden)};
    if (overridden)
      TracePrintf("@INIT: The default service timeout/termination timeout of %d/%d seconds was overridden by the "
                  "registry: the default service timeout is now %d seconds, termination timeout is =%d seconds\n",
                  kDefaultServiceSeconds, kDefaultKillSeconds, read.serviceSeconds, read.killSeconds);
    return read;
  }();
  return defaults;
}

namespace {

// The installation's secret of the user hash: made on first use and kept in the registry, so
// that the hashes of one user stay the same across restarts; when it cannot be kept, this
// process's own.
std::string UserHashSecret() {
  static const std::string secret = [] {
    constexpr const char* kKey = "SOFTWARE\\Tarvel Software Corporation\\ZEP\\Options";
    std::string key(32, '\0');
    platform::RegistryKey options;
    if (platform::RegistryKey::Open(platform::RegistryScope::kMachine, kKey, &options) == platform::kRegOk) {
      uint32_t type = 0, size = 32;
      // Only a binary value of exactly 32 bytes is accepted. Any other is replaced below, and with
      // a new secret the hashes of known users change.
      if (options.QueryValue("UserHashSecret", &type, key.data(), &size) == platform::kRegOk &&
          type == platform::kRegBinary && size == 32)
        return key;
    }
    if (::getrandom(key.data(), key.size(), 0) != static_cast<ssize_t>(key.size())) key.assign(32, '\0');
    if (platform::RegistryKey::Create(platform::RegistryScope::kMachine, kKey, &options) == platform::kRegOk)
      options.SetValue("UserHashSecret", platform::kRegBinary, key.data(), 32);
    return key;
  }();
  return secret;
}

}  // namespace

std::string UserHash(const std::string& text) {
  std::string secret = UserHashSecret();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
            reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &length) ||
      length < 16)
    throw CKVException("CRYPTOAPI: Error hashing data");
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string hash;
  // Half of the 32-byte digest is used: 16 bytes at two digits each, high nibble first, so the
  // byte 0x3F gives "3F".
  for (unsigned i = 0; i < 16; ++i) {
    hash += kHex[digest[i] >> 4];
    hash += kHex[digest[i] & 15];
  }
  return hash;
}

// A user name alone gives level 10, or 20 when https is "ON" in any case; a certificate alone
// gives 30, both together 40. The hash prefers the certificate subject, so a client with both is
// known by its certificate.
ClientIdentity MakeClientIdentity(const std::string& https, const std::string& authUser, const std::string& certSubject,
                                  const std::string& remoteAddress) {
  ClientIdentity identity;
  identity.address = remoteAddress;
  if (!authUser.empty() && !certSubject.empty())
    identity.level = 40;
  else if (!authUser.empty())
    identity.level = strcasecmp(https.c_str(), "ON") == 0 ? 20 : 10;
  else if (!certSubject.empty())
    identity.level = 30;
  if (!certSubject.empty())
    identity.userHash = UserHash(certSubject);
  else if (!authUser.empty())
    identity.userHash = UserHash(authUser);
  return identity;
}

int32_t CountService(int32_t delta) {
  int32_t count;
  {
    std::lock_guard lock(counterMutex);
    // The sum is taken in 64 bits, so that it can't overflow before it is clamped. The count is
    // copied under the lock and traced after it, which keeps the tracing out of the lock.
    int64_t next = static_cast<int64_t>(runningServices) + delta;
    runningServices = static_cast<int32_t>(std::clamp<int64_t>(next, 0, INT32_MAX));
    count = runningServices;
  }
  TracePrintf("Service counter%s: %d service program%s now running\n",
              delta > 0 ? " incremented" : delta < 0 ? " decremented" : "", count, count == 1 ? "" : "s");
  return count;
}

CZEPSession::CZEPSession(Clock* clock) : clock_(clock ? clock : &SystemClock()), trace_(clock_) {
  lastRequestSeconds_ = clock_->WallMs() / 1000;
  ServiceTimeoutDefaults defaults = SessionTimeoutDefaults();
  serviceSeconds_ = defaults.serviceSeconds;
  killSeconds_ = defaults.killSeconds;
  // Must follow the assignment of serviceSeconds_: with its initial 0 the deadline would equal the
  // start.
  RestartServiceTimer();
}

void CZEPSession::SetSessionId(const std::string& id) {
  sessionId_ = id;
  trace_.SetSessionName(id);
  trace_.AddMaskedValue(id);
}

void CZEPSession::Touch() {
  ++requests_;
  lastRequestSeconds_ = clock_->WallMs() / 1000;
}

HRESULT CZEPSession::GetEndState(int32_t* state) const {
  if (!state) return E_POINTER;
  *state = endState_;
  return S_OK;
}

HRESULT CZEPSession::SetEndState(int32_t state) {
  if (state != SessionEndState::kExpired && state != SessionEndState::kComplete) return platform::E_UNEXPECTED;
  // The first end state wins. S_FALSE is a success code, so a caller that tests only for failure
  // won't notice that its state was not taken.
  if (endState_ != SessionEndState::kActive) return S_FALSE;
  endState_ = state;
  return S_OK;
}

HRESULT CZEPSession::RestartServiceTimer() {
  timerStart_ = clock_->MonotonicMs();
  timerDeadline_ = timerStart_ + std::min<int64_t>(serviceSeconds_, kTimerCapSeconds) * 1000;
  return S_OK;
}

HRESULT CZEPSession::SetServiceTimeout(int64_t milliseconds) {
  if (milliseconds != 0) {
    // A length out of range takes the process default, not the session's previous length. Division
    // drops part seconds: 10999 ms gives 10 seconds.
    if (milliseconds < 10000 || milliseconds > 3600000)
      milliseconds = static_cast<int64_t>(SessionTimeoutDefaults().serviceSeconds) * 1000;
    serviceSeconds_ = static_cast<int32_t>(milliseconds / 1000);
  }
  return RestartServiceTimer();
}

HRESULT CZEPSession::GetServiceTimer(int32_t* lengthMs, int32_t* remainingMs) const {
  int64_t length = INT_MAX, remaining = INT_MAX;
  if (!timerDisabled_) {
    length = timerDeadline_ - timerStart_;
    remaining = std::max<int64_t>(0, timerDeadline_ - clock_->MonotonicMs());
  }
  if (lengthMs) *lengthMs = static_cast<int32_t>(length);
  if (remainingMs) *remainingMs = static_cast<int32_t>(remaining);
  return S_OK;
}

HRESULT CZEPSession::SetServiceTimerDisabled(bool disabled) {
  // Only the change from disabled to enabled restarts the timer, as the old deadline may have
  // passed meanwhile. Enabling a timer that is already enabled leaves its deadline alone.
  bool restart = timerDisabled_ && !disabled;
  timerDisabled_ = disabled;
  if (restart) RestartServiceTimer();
  return S_OK;
}

HRESULT CZEPSession::GetIdleTime(int32_t* milliseconds) const {
  if (!milliseconds) return E_POINTER;
  // The lower bound covers a wall clock that was set back, the upper one keeps the milliseconds
  // within int32_t.
  int64_t idle = std::clamp<int64_t>(clock_->WallMs() / 1000 - lastRequestSeconds_, 0, kTimerCapSeconds);
  *milliseconds = static_cast<int32_t>(idle * 1000);
  return S_OK;
}

int CZEPSession::IsServiceTimerRunning(int64_t* lengthMs, int64_t* elapsedMs) const {
  // A disabled timer counts as running, and the two output values are left untouched.
  if (timerDisabled_) return 1;
  int64_t now = clock_->MonotonicMs();
  if (lengthMs) *lengthMs = timerDeadline_ - timerStart_;
  if (elapsedMs) *elapsedMs = now - timerStart_;
  return now >= timerStart_ && now < timerDeadline_ ? 1 : 0;
}

HRESULT CZEPSession::SetFormId(const char* id) {
  if (!id) return E_POINTER;
  if (std::strlen(id) > 4) return E_INVALIDARG;
  currentFormId_ = id;
  return S_OK;
}

HRESULT CZEPSession::StoreCachedResponse(const char* formId, const char* nextId, size_t index, const std::string& page) {
  if (!formId || !nextId) return E_POINTER;
  if (std::strlen(formId) > 4 || std::strlen(nextId) > 4) return E_INVALIDARG;
  // The cache holds the pages of one form, so a new form ID discards the old pages.
  if (cachedFormId_ != formId) responseCache_.clear();
  cachedFormId_ = formId;
  nextFormId_ = nextId;
  // Gaps are filled with empty pages: storing index 2 first makes indexes 0 and 1 readable as "".
  if (responseCache_.size() <= index) responseCache_.resize(index + 1);
  responseCache_[index] = page;
  return S_OK;
}

HRESULT CZEPSession::GetCachedResponse(const char* formId, size_t index, std::string* page, std::string* nextId) const {
  if (!formId || !page) return E_POINTER;
  if (cachedFormId_ != formId || index >= responseCache_.size()) return platform::E_FAIL;
  *page = responseCache_[index];
  if (nextId) *nextId = nextFormId_;
  return S_OK;
}

// The cached pages stay in memory, but a lookup must match the new cachedFormId_, and the next
// store under another ID clears them.
void CZEPSession::ResetFormIds() {
  currentFormId_.clear();
  previousFormId_.clear();
  cachedFormId_ = "@@@@";
  nextFormId_ = "$$$$";
}

}  // namespace zep::web
