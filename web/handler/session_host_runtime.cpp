#include "web/handler/session_host_runtime.h"

namespace zep::web {

HRESULT SessionHostRuntime::ProcessExchange(int32_t function) {
  if (!host_) return platform::E_POINTER;
  platform::BSTR response = nullptr, commandData = nullptr;
  int32_t disposition = 0;
  HRESULT hr = host_->ProcessXMLExchange(function, 0, nullptr, &response, &commandData, &disposition);
  platform::SysFreeString(response);
  platform::SysFreeString(commandData);
  return hr;
}

HRESULT SessionHostRuntime::GetLogInformation(std::vector<int32_t>* tallies) {
  if (!host_) return platform::E_POINTER;
  hosting::Variant variant;
  HRESULT hr = host_->GetLogInformation(&variant);
  if (platform::Failed(hr)) return hr;
  if (variant.vt != hosting::kVtArrayI4) return platform::DISP_E_TYPEMISMATCH;
  *tallies = variant.i4;
  return platform::S_OK;
}

void SessionHostRuntime::Release(bool forced) {
  if (!host_) return;
  if (forced) host_->Kill(1000);
  host_->Release();
  host_ = nullptr;
}

}  // namespace zep::web
