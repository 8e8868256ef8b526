/*
 * Takes requests from the web server's thread to a pool thread and runs a handler there.
 * HttpExtensionProc either answers at once or queues RunRequest, which wraps the control block in
 * a ServerContext and calls DispatchStencilCall to find, load and run the handler. The request is
 * ended through RequestDone, by RunRequest or, for an asynchronous handler, by the handler itself.
 * The mutex here guards only the critical error; the pool and the caches are shared by all
 * requests.
 */
#include "web/isapi/framework/isapi_extension.h"

#include <dlfcn.h>
#include <strings.h>

#include <cstring>

namespace zep::web {

BOOL IsapiExtension::GetExtensionVersion(HSE_VERSION_INFO* version) {
  if (version) {
    version->dwExtensionVersion = HSE_VERSION;
    std::strncpy(version->lpszExtensionDesc, "ZepIsapi", HSE_MAX_EXT_DLL_NAME_LEN - 1);
    version->lpszExtensionDesc[HSE_MAX_EXT_DLL_NAME_LEN - 1] = '\0';
  }
  ThreadPool::Hooks hooks;
  // The hooks call through this object, so an override of the thread methods takes effect, and the
  // object must outlive the pool's threads.
  hooks.attach = [this] { return OnThreadAttach() != FALSE; };
  hooks.terminate = [this] { OnThreadTerminate(); };
  return platform::Succeeded(pool_.Initialize(InitialPoolSize(), std::move(hooks))) ? TRUE : FALSE;
}

BOOL IsapiExtension::TerminateExtension(DWORD) {
  // The pool ends first because queued requests may still be running code from the handler
  // libraries, which the next line unloads.
  pool_.Shutdown();
  handlers_.Clear();
  return TRUE;
}

DWORD IsapiExtension::HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
  std::string critical;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the page is sent without holding the lock.
    if (hasCriticalError_) critical = criticalError_;
  }
  if (!critical.empty()) {
    // No completion callback is given, as this request is answered within the call and the return
    // value tells the server that it is over.
    platform::ComPtr<ServerContext> context(new ServerContext(ecb, nullptr));
    context->SendError(500, critical);
    ecb->dwHttpStatusCode = 500;
    return HSE_STATUS_SUCCESS;
  }
  // Once queued, the control block belongs to the pool thread, which may finish the request before
  // this call returns, so it is not touched again here.
  if (pool_.Queue([this, ecb] { RunRequest(ecb); })) return HSE_STATUS_PENDING;
  platform::ComPtr<ServerContext> context(new ServerContext(ecb, nullptr));
  context->SendError(503, "The server is shutting down.");
  ecb->dwHttpStatusCode = 503;
  return HSE_STATUS_ERROR;
}

void IsapiExtension::RunRequest(EXTENSION_CONTROL_BLOCK* ecb) {
  AtlServerRequest request;
  request.ecb = ecb;
  // Runs at the end of RequestDone, which has by then stored the HTTP status in the control block.
  // The server may free the block after this notice, so nothing may use it afterwards.
  request.context = platform::ComPtr<ServerContext>(new ServerContext(ecb, [ecb](uint32_t) {
    DWORD status = HSE_STATUS_SUCCESS_AND_KEEP_CONN;
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_DONE_WITH_SESSION, &status, nullptr, nullptr);
  }));
  if (!DispatchStencilCall(&request)) {
    request.context->SendError(500, "The request could not be processed.");
    request.async = false;
  }
  // An asynchronous handler must hold its own reference to the context, since this one goes when
  // the function returns.
  if (!request.async) request.context->RequestDone();
}

HRESULT IsapiExtension::QueryInterface(const IID& iid, void** object) {
  if (!object) return platform::E_POINTER;
  *object = nullptr;
  // Both identifiers give the same pointer. No reference is added, because AddRef and Release do
  // not count here.
  if (iid != IUnknown::kIid && iid != IServiceProvider::kIid) return platform::E_NOINTERFACE;
  *object = static_cast<IServiceProvider*>(this);
  return platform::S_OK;
}

HRESULT IsapiExtension::QueryService(const Guid& service, const IID& iid, void** object) {
  if (!object) return platform::E_POINTER;
  *object = nullptr;
  if (service == IThreadPoolConfig::kIid) return pool_.QueryInterface(iid, object);
  return platform::E_NOINTERFACE;
}

HTTP_CODE IsapiExtension::LoadRequestHandler(const char* dllPath, const char* handlerName, IHttpServerContext* context,
                                             IRequestHandler** handler) {
  std::string stencil = context->GetPathTranslated() ? context->GetPathTranslated() : "";
  size_t slash = stencil.find_last_of('/');
  // For "/www/shop/a.srf" the directory is "/www/shop". A path without a slash gives an empty
  // directory, and a relative library path is then left as it is.
  std::string directory = slash == std::string::npos ? std::string() : stencil.substr(0, slash);
  std::string path;
  if (!ResolveHandlerPath(directory, dllPath, &path)) return MakeHttpCode(500, SubError::kHandlerPath);
  std::string detail;
  return handlers_.CreateHandler(path, handlerName, this, handler, &detail);
}

namespace {
// The value of the query's Handler parameter as written ("Default" when there is none).
std::string HandlerParameter(std::string_view query) {
  // Takes the first match, with the name in exactly this case and the value not URL-decoded:
  // "a=1&Handler=Cart" gives "Cart", while "Handler=" gives an empty name and not "Default".
  while (!query.empty()) {
    size_t end = query.find('&');
    std::string_view pair = query.substr(0, end);
    if (pair.substr(0, 8) == "Handler=") return std::string(pair.substr(8));
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
  }
  return "Default";
}
}  // namespace

BOOL IsapiExtension::DispatchStencilCall(AtlServerRequest* request) {
  ServerContext* context = request->context.get();
  std::string dllPath, handlerName;
  std::string translated = context->GetPathTranslated() ? context->GetPathTranslated() : "";
  HTTP_CODE code = HTTP_SUCCESS;
  if (translated.size() > 4 && strcasecmp(translated.c_str() + translated.size() - 4, ".dll") == 0) {
    // A handler library named by the request itself: its handler is the query's Handler.
    dllPath = translated;
    handlerName = HandlerParameter(context->GetQueryString() ? context->GetQueryString() : "");
  } else {
    code = stencils_.Load(translated, &dllPath, &handlerName);
  }
  if (code != HTTP_SUCCESS) {
    context->SendError(HttpStatusOf(code), HttpStatusOf(code) == 404 ? "" : "The stencil names no request handler.");
    return TRUE;
  }
  platform::ComPtr<IRequestHandler> handler;
  code = LoadRequestHandler(dllPath.c_str(), handlerName.c_str(), context, handler.Put());
  if (code != HTTP_SUCCESS) {
    // A code can carry a sub-error with no status in its low 16 bits; such a failure is answered
    // as 500.
    context->SendError(HttpStatusOf(code) ? HttpStatusOf(code) : 500, "The request handler cannot be loaded.");
    return TRUE;
  }
  code = handler->InitializeHandler(context, this);
  if (code == HTTP_SUCCESS) code = handler->HandleRequest(context, this);
  // Runs even when InitializeHandler failed or the handler went asynchronous, so a handler must
  // cope with this call in both cases.
  handler->UninitializeHandler();
  if (code == HTTP_SUCCESS_ASYNC) {
    // Keeps RunRequest from ending a request that the handler still has to answer.
    request->async = true;
  } else if (code != HTTP_SUCCESS) {
    context->SendError(HttpStatusOf(code) ? HttpStatusOf(code) : 500, "");
  }
  return TRUE;
}

BOOL IsapiExtension::OnThreadAttach() { return platform::Succeeded(platform::OleInitialize()) ? TRUE : FALSE; }

void IsapiExtension::OnThreadTerminate() { platform::OleUninitialize(); }

BOOL IsapiExtension::SetCriticalIsapiError(const std::string& message) {
  std::lock_guard lock(mutex_);
  hasCriticalError_ = true;
  criticalError_ = message;
  return TRUE;
}

bool IsapiExtension::HasCriticalError() {
  std::lock_guard lock(mutex_);
  return hasCriticalError_;
}

std::string IsapiExtension::ModuleFileName() {
  Dl_info info{};
  // The address of a function in this library leads dladdr to the file that holds it, whichever
  // program loaded it.
  if (::dladdr(reinterpret_cast<void*>(&IsapiExtension::ModuleFileName), &info) == 0 || !info.dli_fname) return "";
  return info.dli_fname;
}

}  // namespace zep::web
