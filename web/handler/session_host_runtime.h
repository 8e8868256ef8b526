#pragma once
// A service program's session host (one zephost per web session) as the session's sweep
// sees it.
#include "hosting/rpc/session_host.h"
#include "web/handler/service_sweep.h"

namespace zep::web {

class SessionHostRuntime final : public ServiceRuntime {
 public:
  // Takes over one reference of the host.
  explicit SessionHostRuntime(hosting::rpc::SessionHost* host) : host_(host) {}
  ~SessionHostRuntime() override { Release(false); }

  HRESULT ProcessExchange(int32_t function) override;
  HRESULT GetLogInformation(std::vector<int32_t>* tallies) override;
  HRESULT EndISAPISession() override { return host_ ? host_->EndISAPISession(0) : platform::E_POINTER; }
  HRESULT RequestTermination() override { return host_ ? host_->RequestTermination(0) : platform::E_POINTER; }
  // The last release waits for the host to end by itself; a forced one ends its process
  // group at once. Either way the process is reaped.
  void Release(bool forced) override;
  HRESULT Exchange(int32_t function, int32_t waitMs, const std::string* request, std::string* response,
                   std::string* commandData, int32_t* disposition) override;
  HRESULT DisplayData(std::string* lines) override;
  hosting::rpc::SessionHost* Host() { return host_; }
  platform::IUnknown* RuntimeObject() override { return static_cast<hosting::IKVCobolRuntime*>(host_); }

 private:
  hosting::rpc::SessionHost* host_;
};

}  // namespace zep::web
