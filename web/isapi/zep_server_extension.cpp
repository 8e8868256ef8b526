/*
 * Starts, serves and stops the extension around the framework's own steps. GetExtensionVersion
 * runs the framework's start first, then the session service, the thread pool and the log;
 * TerminateExtension ends sessions and log, with the framework last. Between them QueryService
 * hands out the session and log services, and LoadRequestHandler rewrites handler paths before the
 * framework loads them.
 */
#include "web/isapi/zep_server_extension.h"

#include "web/isapi/zep_mem_session.h"

namespace zep::web {

const char* ResourceString(uint32_t id) {
  switch (id) {
    case kIdsModuleName:
      return "ZepIsapi";
    case kIdsSessionStateInitFailed:
      return "Session state service initialization failed";
    default:
      return "";
  }
}

std::string ZepHandlerLibraryPath(const std::string& moduleFile, std::string_view dllPath) {
  // With the module /srv/zep/ZepIsapi.so, "*\Foo.dll" gives /srv/zep/Foo.dll and a bare "*" gives
  // /srv/zep/ZepHandler.dll.
  if (dllPath.empty() || dllPath.front() != '*') return std::string(dllPath);
  size_t slash = moduleFile.find_last_of("/\\");
  if (moduleFile.empty() || slash == std::string::npos) return std::string(dllPath);
  std::string_view name = dllPath.size() > 1 && dllPath[1] == '\\' ? dllPath.substr(2) : "ZepHandler.dll";
  return moduleFile.substr(0, slash + 1) + std::string(name);
}

CZEPServerExtension::CZEPServerExtension(Clock& clock, std::string commonDataFolder)
    : sessions_(new SessionStateService(clock,
                                        [](Clock& sessionClock, uint64_t timeoutMs) -> ISession* {
                                          return new CZEPMemSession(sessionClock, timeoutMs);
                                        })),
      log_(new CZEPLoggingService(clock, std::move(commonDataFolder))) {}

// Covers an extension that is destroyed without a call of TerminateExtension.
CZEPServerExtension::~CZEPServerExtension() { sessions_->Shutdown(); }

BOOL CZEPServerExtension::GetExtensionVersion(HSE_VERSION_INFO* version) {
  if (!IsapiExtension::GetExtensionVersion(version)) return FALSE;
  // The framework's start can return TRUE with a critical error recorded; sessions, pool and log
  // are then not set up.
  if (HasCriticalError()) return TRUE;
  if (sessions_->Initialize(this, kDefaultSessionTimeoutMs, true) != platform::S_OK) {
    TerminateExtension(0);
    return SetCriticalIsapiError(ResourceString(kIdsSessionStateInitFailed));
  }
  IThreadPoolConfig* pool = nullptr;
  if (platform::Succeeded(
          QueryService(IThreadPoolConfig::kIid, IThreadPoolConfig::kIid, reinterpret_cast<void**>(&pool))) &&
      pool) {
    int size = 0;
    if (platform::Succeeded(pool->GetSize(&size)) && size != kZepPoolSize) pool->SetSize(kZepPoolSize);
    pool->Release();
  }
  // Comes last, so a start that fails before this point does not switch the log on.
  log_->EnableLog();
  return TRUE;
}

BOOL CZEPServerExtension::TerminateExtension(DWORD dwFlags) {
  // Sessions end before the log does, so that whatever their shutdown logs still precedes the
  // closing record.
  sessions_->Shutdown();
  log_->EndLog();
  return IsapiExtension::TerminateExtension(dwFlags);
}

BOOL CZEPServerExtension::OnThreadAttach() {
  HRESULT result = platform::OleInitialize();
  // S_FALSE means that the thread was initialized already, so the extra count is given back.
  if (result == platform::S_FALSE) platform::OleUninitialize();
  return platform::Succeeded(result) ? TRUE : FALSE;
}

HRESULT CZEPServerExtension::QueryService(const Guid& guidService, const IID& riid, void** ppv) {
  if (!ppv) return platform::E_POINTER;
  *ppv = nullptr;
  if (guidService == ISessionStateService::kIid) return sessions_->QueryInterface(riid, ppv);
  if (guidService == kWorkerDataService) {
    // Missing worker data is not yet an error: the framework is asked next.
    if (void* data = ThreadPool::CurrentWorkerData(2)) {
      *ppv = data;
      return platform::S_OK;
    }
  } else if (guidService == IZEPLoggingService::kIid) {
    return log_->QueryInterface(riid, ppv);
  }
  return IsapiExtension::QueryService(guidService, riid, ppv);
}

HTTP_CODE CZEPServerExtension::LoadRequestHandler(const char* szDllPath, const char* szHandlerName,
                                                  IHttpServerContext* context, IRequestHandler** ppHandler) {
  std::string path = ZepHandlerLibraryPath(ModuleFileName(), szDllPath ? szDllPath : "");
  return IsapiExtension::LoadRequestHandler(path.c_str(), szHandlerName, context, ppHandler);
}

BOOL CZEPServerExtension::DispatchStencilCall(AtlServerRequest* request) {
  // No C++ exception leaves through this call; it becomes FALSE.
  try {
    return IsapiExtension::DispatchStencilCall(request);
  } catch (...) {
    return FALSE;
  }
}

}  // namespace zep::web
