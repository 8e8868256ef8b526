#pragma once
// The framework's extension: the three entry points of an extension library over a request
// queue and worker pool, the handler and stencil caches, its service provider and the
// critical-error answer. An extension derives from it and overrides what it changes.
#include <atomic>
#include <mutex>
#include <string>

#include "web/isapi/framework/handler_cache.h"
#include "web/isapi/framework/interfaces.h"
#include "web/isapi/framework/server_context.h"
#include "web/isapi/framework/thread_pool.h"

namespace zep::web {

// One request on its way through the pool.
struct AtlServerRequest {
  EXTENSION_CONTROL_BLOCK* ecb = nullptr;
  platform::ComPtr<ServerContext> context;
  bool async = false;  // the handler ends the request itself
};

class IsapiExtension : public IServiceProvider {
 public:
  IsapiExtension() = default;
  virtual ~IsapiExtension() = default;
  IsapiExtension(const IsapiExtension&) = delete;
  IsapiExtension& operator=(const IsapiExtension&) = delete;

  // Starts the pool; FALSE when it cannot start.
  virtual BOOL GetExtensionVersion(HSE_VERSION_INFO* version);
  // After a critical error: that error's page at once. Otherwise queues the request for the
  // pool: HSE_STATUS_PENDING (the pool ends it with
  // HSE_REQ_DONE_WITH_SESSION), or HSE_STATUS_ERROR with a 503 answer when the pool is not
  // running.
  DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb);
  // Runs what is queued, ends the pool and releases the handler libraries.
  virtual BOOL TerminateExtension(DWORD flags);

  // Held by the library as a global: references are not counted.
  HRESULT QueryInterface(const IID& iid, void** object) override;
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  // The framework's services: IThreadPoolConfig.
  HRESULT QueryService(const Guid& service, const IID& iid, void** object) override;

  // A handler for the request from the library at dllPath (relative paths are taken from the
  // stencil's directory). HTTP_SUCCESS, or the error answer's code.
  virtual HTTP_CODE LoadRequestHandler(const char* dllPath, const char* handlerName, IHttpServerContext* context,
                                       IRequestHandler** handler);
  // Finds the stencil's handler and runs it. TRUE when the request was dispatched (its answer
  // may be an error page); exceptions of the request's processing pass through.
  virtual BOOL DispatchStencilCall(AtlServerRequest* request);
  // Run on each pool thread as it starts and ends; FALSE from the first ends the thread.
  virtual BOOL OnThreadAttach();
  virtual void OnThreadTerminate();

  // From now on every request is answered with this error (500). Returns TRUE: the extension
  // stays loaded.
  BOOL SetCriticalIsapiError(const std::string& message);
  bool HasCriticalError();
  // The file of the library that holds the extension.
  static std::string ModuleFileName();

 protected:
  ThreadPool& Pool() { return pool_; }
  // The number of pool threads started by GetExtensionVersion (0: the framework's default).
  virtual int InitialPoolSize() { return 0; }

 private:
  void RunRequest(EXTENSION_CONTROL_BLOCK* ecb);

  ThreadPool pool_;
  HandlerCache handlers_;
  StencilCache stencils_;
  std::mutex mutex_;
  std::string criticalError_;
  bool hasCriticalError_ = false;
};

}  // namespace zep::web
