#pragma once
// The sessions of the extension's session state service: the framework's session with a
// pointer to the object of the web session's owner (the request handler's session or the
// monitor's debugging session), which confirms the framework's expiry verdict, and a flag that
// switches the time-out off while a debugger holds the session.
#include "web/isapi/framework/session_state.h"
#include "web/isapi/zep_interfaces.h"

namespace zep::web {

class CZEPMemSession final : public MemSessionT<IZEPSessionPointer> {
 public:
  CZEPMemSession(Clock& clock, uint64_t timeoutMs) : MemSessionT(clock, timeoutMs) {}

  HRESULT GetSessionObject(IZEPSessionControl** ppObject) override;
  HRESULT SetSessionObject(IZEPSessionControl* pObject) override;
  HRESULT UpdateLastAccess() override;
  HRESULT SetNoTimeout(bool bNoTimeout) override;
  HRESULT GetTimeouts(int* pnTimeoutMs, int* pnRemainingMs) override;
  HRESULT IsExpired() override;

 private:
  ~CZEPMemSession() override = default;

  platform::ComPtr<IZEPSessionControl> sessionObject_;
  bool noTimeout_ = false;
};

}  // namespace zep::web
