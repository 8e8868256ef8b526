/*
 * Adds an owner object and a no-time-out flag to the framework's session. IsExpired starts from
 * the framework's verdict, and the owner, if one is set, has the last word. Each method holds
 * mutex_ while it works on this state.
 */
#include "web/isapi/zep_mem_session.h"

#include <climits>

namespace zep::web {
namespace {
constexpr int kNoLimit = INT_MAX;  // 2147483647
}

HRESULT CZEPMemSession::GetSessionObject(IZEPSessionControl** ppObject) {
  if (!ppObject || *ppObject) return platform::E_INVALIDARG;
  std::lock_guard lock(mutex_);
  if (sessionObject_) sessionObject_->AddRef();
  *ppObject = sessionObject_.get();
  return platform::S_OK;
}

HRESULT CZEPMemSession::SetSessionObject(IZEPSessionControl* pObject) {
  // Declared before the lock, so the old object is released after the mutex is free and may call
  // back into this session.
  platform::ComPtr<IZEPSessionControl> old;
  std::lock_guard lock(mutex_);
  bool replaced = static_cast<bool>(sessionObject_);
  if (pObject) pObject->AddRef();
  old = std::move(sessionObject_);
  sessionObject_ = platform::ComPtr<IZEPSessionControl>(pObject);
  return replaced ? platform::S_FALSE : platform::S_OK;
}

HRESULT CZEPMemSession::UpdateLastAccess() {
  std::lock_guard lock(mutex_);
  Touch();
  return platform::S_OK;
}

HRESULT CZEPMemSession::SetNoTimeout(bool bNoTimeout) {
  std::lock_guard lock(mutex_);
  noTimeout_ = bNoTimeout;
  Touch();
  return platform::S_OK;
}

HRESULT CZEPMemSession::GetTimeouts(int* pnTimeoutMs, int* pnRemainingMs) {
  std::lock_guard lock(mutex_);
  bool unlimited = noTimeout_ || timeoutMs_ >= static_cast<uint64_t>(kNoLimit);
  if (pnTimeoutMs) *pnTimeoutMs = unlimited ? kNoLimit : static_cast<int>(timeoutMs_);
  if (pnRemainingMs) {
    if (unlimited) {
      *pnRemainingMs = kNoLimit;
    } else {
      // Of 600000 ms with 150000 elapsed, 450000 remain; past the time-out the answer is 0, not a
      // wrapped unsigned number.
      uint64_t elapsed = ElapsedMs();
      *pnRemainingMs = elapsed > timeoutMs_ ? 0 : static_cast<int>(timeoutMs_ - elapsed);
    }
  }
  return platform::S_OK;
}

HRESULT CZEPMemSession::IsExpired() {
  std::lock_guard lock(mutex_);
  HRESULT verdict = FrameworkVerdict();
  if (sessionObject_) {
    // S_OK means expired here, so the flag turns it into S_FALSE before the owner is asked.
    if (verdict == platform::S_OK && noTimeout_) verdict = platform::S_FALSE;
    verdict = sessionObject_->CheckExpiry(verdict);
  }
  return verdict;
}

}  // namespace zep::web
