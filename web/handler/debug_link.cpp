// The web session's side of the debugging link: what the monitor asks of an attached session
// (IZEPSession) and the attach and detach calls the session makes on the monitor.
#include "web/handler/session_object.h"
#include "web/handler/trace_buffer.h"

namespace zep::web {

using platform::E_FAIL;
using platform::E_POINTER;
using platform::S_FALSE;
using platform::S_OK;

// Returns a counted pointer copied under the lock, so the caller can use the monitor after the
// lock is released even if SetDapoSession replaces it meanwhile.
platform::ComPtr<IZEPDapoSession> CZEPSessionObject::GetMonitorSession() {
  std::lock_guard lock(monitorLock_);
  return monitor_;
}

// Swaps the monitor under the lock, then tells the old one to detach and the new one to attach.
// Null just detaches. Setting the monitor already held repeats the IsSessionAttached call and
// gives S_FALSE, without a detach and attach.
HRESULT CZEPSessionObject::SetDapoSession(IZEPDapoSession* p) {
  IUnknown* self = static_cast<IZEPSession*>(this);
  platform::ComPtr<IZEPDapoSession> old;
  {
    std::lock_guard lock(monitorLock_);
    if (p && p == monitor_.get()) {
      p->IsSessionAttached(self);
      return S_FALSE;
    }
    // The old reference moves to a local that outlives the lock, which keeps the replaced monitor
    // alive until its DetachSession has returned.
    old = std::move(monitor_);
    // The smart pointer built on the next line takes over a reference, so one is added for it
    // first; the caller keeps its own.
    if (p) p->AddRef();
    monitor_ = platform::ComPtr<IZEPDapoSession>(p);
  }
  if (old) old->DetachSession(self);
  if (p) {
    p->AttachSession(self);
    p->IsSessionAttached(self);
  }
  return S_OK;
}

// Without a monitor nothing happens. A failed attach is only traced and does not reach the caller.
void CZEPSessionObject::ServiceStarted(const ServiceRecord& record) {
  if (platform::ComPtr<IZEPDapoSession> monitor = GetMonitorSession()) {
    HRESULT hr = monitor->AttachService(static_cast<IZEPSession*>(this), record.instance);
    if (platform::Failed(hr))
      TracePrintf("@Virelle: Could not attach to the service engine: code is 0x%08lX\n",
                  static_cast<unsigned long>(static_cast<uint32_t>(hr)));
  }
}

void CZEPSessionObject::ServiceEnded(const ServiceRecord& record) {
  if (platform::ComPtr<IZEPDapoSession> monitor = GetMonitorSession()) {
    HRESULT hr = monitor->DetachService(static_cast<IZEPSession*>(this), record.instance);
    if (platform::Failed(hr))
      TracePrintf("@Virelle: Could not detach from the service engine: code is 0x%08lX\n",
                  static_cast<unsigned long>(static_cast<uint32_t>(hr)));
  }
}

// The returned strings belong to the newest record, the front one, and are valid only while that
// record stays unchanged. Either output may be null. S_FALSE tells that this service is already
// terminating.
HRESULT CZEPSessionObject::GetCurrentService(const char** pszName, const char** pszCommand) {
  if (Services().empty()) return E_FAIL;
  const ServiceRecord& newest = Services().front();
  if (pszName) *pszName = newest.name.c_str();
  if (pszCommand) *pszCommand = newest.command.c_str();
  return newest.terminating ? S_FALSE : S_OK;
}

// The caller receives a counted reference and must release it. A record without a runtime is
// passed over, as if its number did not match.
HRESULT CZEPSessionObject::GetServiceRuntime(int nInstanceId, IUnknown** ppRuntime) {
  if (!ppRuntime) return E_POINTER;
  *ppRuntime = nullptr;
  for (const ServiceRecord& record : Services()) {
    if (record.instance != nInstanceId || !record.runtime) continue;
    IUnknown* object = record.runtime->RuntimeObject();
    if (!object) return E_FAIL;
    object->AddRef();
    *ppRuntime = object;
    return S_OK;
  }
  return E_FAIL;
}

// The records only decide whether an event is returned; it is the same session-wide wake_ for each
// service, lent without a count.
HRESULT CZEPSessionObject::GetServiceWakeEvent(int nInstanceId, platform::Event** phEvent) {
  if (!phEvent) return E_POINTER;
  *phEvent = nullptr;
  for (const ServiceRecord& record : Services()) {
    // Instance 0 asks for the first service that is not terminating. Another number must match
    // exactly, and then a terminating service is accepted too.
    if (nInstanceId == 0 ? record.terminating : record.instance != nInstanceId) continue;
    *phEvent = &wake_;
    return S_OK;
  }
  return E_FAIL;
}

// The session pointer comes back uncounted from GetAtlSession, so a reference is added here for
// the caller to release.
HRESULT CZEPSessionObject::GetFrameworkSession(IUnknown** ppSession) {
  if (!ppSession) return E_POINTER;
  *ppSession = GetAtlSession();
  if (!*ppSession) return E_FAIL;
  (*ppSession)->AddRef();
  return S_OK;
}

}  // namespace zep::web
