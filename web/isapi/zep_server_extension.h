#pragma once
// The system's web server extension: the framework's extension with the in-memory session
// state service of CZEPMemSession sessions, the activity log, a pool fixed at five threads
// and the rule that finds handler libraries beside the extension ("*" paths).
#include <string>
#include <string_view>

#include "web/isapi/framework/isapi_extension.h"
#include "web/isapi/framework/session_state.h"
#include "web/isapi/zep_logging_service.h"

namespace zep::web {

inline constexpr int kZepPoolSize = 5;
inline constexpr uint32_t kIdsModuleName = 100;
inline constexpr uint32_t kIdsSessionStateInitFailed = 24611;
// The extension's resource strings ("" for an unknown identifier).
const char* ResourceString(uint32_t id);

// The library that a handler path starting with "*" names: "*\NAME" is NAME and any other
// "*" form "ZepHandler.dll", in the directory of the extension's module file. Other paths,
// and every path when the module file is not known, stay as they are.
std::string ZepHandlerLibraryPath(const std::string& moduleFile, std::string_view dllPath);

class CZEPServerExtension final : public IsapiExtension {
 public:
  explicit CZEPServerExtension(Clock& clock = SystemClock(), std::string commonDataFolder = "/var/lib");
  ~CZEPServerExtension() override;

  BOOL GetExtensionVersion(HSE_VERSION_INFO* version) override;
  BOOL TerminateExtension(DWORD dwFlags) override;
  BOOL OnThreadAttach() override;
  HRESULT QueryService(const Guid& guidService, const IID& riid, void** ppv) override;
  HTTP_CODE LoadRequestHandler(const char* szDllPath, const char* szHandlerName, IHttpServerContext* context,
                               IRequestHandler** ppHandler) override;
  BOOL DispatchStencilCall(AtlServerRequest* request) override;

  SessionStateService& Sessions() { return *sessions_.get(); }
  CZEPLoggingService& Log() { return *log_.get(); }

 private:
  platform::ComPtr<SessionStateService> sessions_;
  platform::ComPtr<CZEPLoggingService> log_;
};

}  // namespace zep::web
