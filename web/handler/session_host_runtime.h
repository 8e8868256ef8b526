#pragma once
// A service program's runtime as the session sees it: a session host (one zephost per web
// session), or any runtime object reached through its component interfaces.
#include "hosting/rpc/session_host.h"
#include "web/handler/service_sweep.h"

namespace zep::web {

class SessionHostRuntime final : public ServiceRuntime {
 public:
  // Takes over one reference of the host.
  explicit SessionHostRuntime(hosting::rpc::SessionHost* host);
  // Takes a reference of its own to a runtime; Valid() tells whether it offers the web
  // server's and the application's interfaces.
  explicit SessionHostRuntime(hosting::IKVCobolRuntime* runtime);
  ~SessionHostRuntime() override { Release(false); }
  bool Valid() const { return runtime_ && web_ && application_; }

  HRESULT ProcessExchange(int32_t function) override;
  HRESULT GetLogInformation(std::vector<int32_t>* tallies) override;
  HRESULT EndISAPISession() override { return web_ ? web_->EndISAPISession(0) : platform::E_POINTER; }
  HRESULT RequestTermination() override {
    return application_ ? application_->RequestTermination(0) : platform::E_POINTER;
  }
  // The last release waits for a session host to end by itself; a forced one ends its process
  // group at once. Either way the process is reaped.
  void Release(bool forced) override;
  HRESULT Exchange(int32_t function, int32_t waitMs, const std::string* request, std::string* response,
                   std::string* commandData, int32_t* disposition) override;
  HRESULT DisplayData(std::string* lines) override;
  hosting::IKVCobolRuntime* ComRuntime() override { return runtime_.get(); }
  // The session host (null for another runtime).
  hosting::rpc::SessionHost* Host() { return host_; }
  platform::IUnknown* RuntimeObject() override { return runtime_.get(); }

 private:
  platform::ComPtr<hosting::IKVCobolRuntime> runtime_;
  platform::ComPtr<hosting::IKVCobolWebServer> web_;
  platform::ComPtr<hosting::IKVCobolApplication> application_;
  hosting::rpc::SessionHost* host_ = nullptr;
};

}  // namespace zep::web
