// libZepHandler.so: the handler library the extension loads for a stencil that names it. Its
// handler map has one entry, "Default", a request handler per request.
#include <cstring>

#include "platform/visibility.h"
#include "web/handler/request_handler.h"

using zep::web::IServiceProvider;

ZEP_EXPORT_C BOOL GetAtlHandlerByName(const char* name, IServiceProvider*, zep::platform::IUnknown** handler) {
  if (!name || !handler) return FALSE;
  *handler = nullptr;
  if (std::strcmp(name, "Default") != 0) return FALSE;
  *handler = static_cast<zep::web::IRequestHandler*>(new zep::web::CZEPRequestHandler());
  return TRUE;
}

ZEP_EXPORT_C BOOL InitializeAtlHandlers(IServiceProvider*) { return TRUE; }

ZEP_EXPORT_C void UninitializeAtlHandlers() {}
