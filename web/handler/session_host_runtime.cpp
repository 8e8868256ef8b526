/*
 * Adapts one service program's session host to the calls a web session makes on its runtime.
 * Counted pointers to the host's interfaces keep it alive until Release drops them, after which
 * the calls below answer E_POINTER. Exchanges, display output and tallies go through the web
 * server interface, and the strings it hands back are copied and freed here.
 */
#include "web/handler/session_host_runtime.h"

#include "web/handler/handler_utilities.h"

namespace zep::web {

// The caller's reference passes to the first pointer. The other two each adopt a reference added
// just before, so three are held in all.
SessionHostRuntime::SessionHostRuntime(hosting::rpc::SessionHost* host)
    : runtime_(static_cast<hosting::IKVCobolRuntime*>(host)), host_(host) {
  if (!host) return;
  host->AddRef();
  web_ = platform::ComPtr<hosting::IKVCobolWebServer>(host);
  host->AddRef();
  application_ = platform::ComPtr<hosting::IKVCobolApplication>(host);
}

// Adds its own reference, so the caller keeps the one it has. host_ stays null when the runtime is
// another implementation, and a forced release then has no process to kill.
SessionHostRuntime::SessionHostRuntime(hosting::IKVCobolRuntime* runtime) {
  if (!runtime) return;
  runtime->AddRef();
  runtime_ = platform::ComPtr<hosting::IKVCobolRuntime>(runtime);
  runtime->QueryInterface(hosting::IKVCobolWebServer::kIid, web_.PutVoid());
  runtime->QueryInterface(hosting::IKVCobolApplication::kIid, application_.PutVoid());
  host_ = dynamic_cast<hosting::rpc::SessionHost*>(runtime);
}

HRESULT SessionHostRuntime::ProcessExchange(int32_t function) {
  if (!web_) return platform::E_POINTER;
  platform::BSTR response = nullptr, commandData = nullptr;
  int32_t disposition = 0;
  HRESULT hr = web_->ProcessXMLExchange(function, 0, nullptr, &response, &commandData, &disposition);
  platform::SysFreeString(response);
  platform::SysFreeString(commandData);
  return hr;
}

namespace {
std::string Take(platform::BSTR text) {
  std::string bytes = NarrowChars(text);
  platform::SysFreeString(text);
  return bytes;
}
}  // namespace

// The three output pointers may each be null. They are filled even when the call fails, so the
// result code must be checked first.
HRESULT SessionHostRuntime::Exchange(int32_t function, int32_t waitMs, const std::string* request,
                                     std::string* response, std::string* commandData, int32_t* disposition) {
  if (!web_) return platform::E_POINTER;
  platform::BSTR in = request ? WidenBytes(*request) : nullptr;
  platform::BSTR out = nullptr, data = nullptr;
  int32_t how = 0;
  HRESULT hr = web_->ProcessXMLExchange(function, waitMs, in, &out, &data, &how);
  platform::SysFreeString(in);
  std::string answer = Take(out), commands = Take(data);
  if (response) *response = std::move(answer);
  if (commandData) *commandData = std::move(commands);
  if (disposition) *disposition = how;
  return hr;
}

HRESULT SessionHostRuntime::DisplayData(std::string* lines) {
  if (!web_) return platform::E_POINTER;
  platform::BSTR data = nullptr;
  HRESULT hr = web_->GetDisplayData(&data);
  *lines = Take(data);
  return hr;
}

HRESULT SessionHostRuntime::GetLogInformation(std::vector<int32_t>* tallies) {
  if (!web_) return platform::E_POINTER;
  hosting::Variant variant;
  HRESULT hr = web_->GetLogInformation(&variant);
  if (platform::Failed(hr)) return hr;
  if (variant.vt != hosting::kVtArrayI4) return platform::DISP_E_TYPEMISMATCH;
  *tallies = variant.i4;
  return platform::S_OK;
}

void SessionHostRuntime::Release(bool forced) {
  // host_ is not counted, so the kill must come before the references that keep the host alive are
  // dropped.
  if (forced && host_) host_->Kill(1000);
  web_.Reset();
  application_.Reset();
  runtime_.Reset();
  host_ = nullptr;
}

}  // namespace zep::web
