// The exports of ZepIsapi: the web server's three entry points, forwarded to the one
// extension object of the process.
#include "platform/visibility.h"
#include "web/isapi/zep_server_extension.h"

namespace {
zep::web::CZEPServerExtension& TheExtension() {
  static zep::web::CZEPServerExtension extension;
  return extension;
}
}  // namespace

ZEP_EXPORT_C BOOL GetExtensionVersion(HSE_VERSION_INFO* pVer) { return TheExtension().GetExtensionVersion(pVer); }

ZEP_EXPORT_C DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* pECB) { return TheExtension().HttpExtensionProc(pECB); }

ZEP_EXPORT_C BOOL TerminateExtension(DWORD dwFlags) { return TheExtension().TerminateExtension(dwFlags); }
