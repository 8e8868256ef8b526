// libZepMonitor.so: the debugging monitor's handler library. Its handler map: the host
// service, the debugger command service, the compiler service (each with its WSDL handler)
// and the launcher.
#include "platform/visibility.h"
#include "web/monitor/monitor_services.h"

using zep::web::IServiceProvider;

ZEP_EXPORT_C BOOL GetAtlHandlerByName(const char* name, IServiceProvider*, zep::platform::IUnknown** handler) {
  if (!name || !handler) return FALSE;
  *handler = zep::web::monitor::MakeMonitorHandler(name);
  return *handler ? TRUE : FALSE;
}

ZEP_EXPORT_C BOOL InitializeAtlHandlers(IServiceProvider*) { return TRUE; }

ZEP_EXPORT_C void UninitializeAtlHandlers() { zep::web::monitor::EndLongPolls(); }
