#pragma once
// The handlers of libZepMonitor.so: the SOAP services VRLRemoteHostService, VRLRemoteDapoService
// and VRLRemoteCompilerService with their WSDL handlers, and the VRLLauncher redirect. The
// monitor is off unless the settings switch it on.
#include <memory>
#include <string>
#include <vector>

#include "web/isapi/framework/interfaces.h"
#include "web/monitor/dapo_session.h"
#include "web/monitor/soap.h"

namespace zep::web::monitor {

// The settings, values of the machine key SOFTWARE\Tarvel Software Corporation\ZEP\Monitor:
// Enabled (number, 1 switches the monitor on), PamService (text, default "zep-monitor"),
// PamConfigDirectory (text: a directory of PAM service files other than the system's),
// LogonGroup (text: the group an IDE user must belong to), FileRoots (text: the directories,
// separated by ";", inside which the file methods work), AllowPlainHttp (number, 1 lets a
// connection be opened over plain HTTP from another machine).
struct MonitorSettings {
  bool enabled = false;
  std::string pamService = "zep-monitor", pamConfigDirectory, logonGroup;
  std::vector<std::string> fileRoots;  // real paths
  bool allowPlainHttp = false;
};
MonitorSettings ReadMonitorSettings();

// The logon of an IDE user: the password checked by PAM, then the account's membership in the
// logon group. S_OK or E_ACCESSDENIED. The password is wiped.
HRESULT CheckLogon(const MonitorSettings& settings, const std::string& user, std::string* password);

// The fault text of a failure: "0x" and the code in lower-case hexadecimal, a space, and the
// system's text, else the monitor's text of the code (hostService) or "Unknown Application
// Error".
std::string FaultText(HRESULT hr, bool hostService);
// The result of a failed system call.
HRESULT HresultFromErrno(int error);

// The state of a call: the request, the settings, the connection found.
struct MonitorCall {
  IHttpServerContext* context = nullptr;
  ISessionStateService* sessions = nullptr;
  IServiceProvider* provider = nullptr;
  MonitorSettings settings;
  ComPtr<CZEPDapoSession> connection;
};

HRESULT FindConnection(MonitorCall& call, const std::string* connectionId);

// The methods of the services.
const SoapService& HostService();
const SoapService& DapoService();
const SoapService& CompilerService();
HRESULT RunHostMethod(MonitorCall& call, SoapCall& soap);
HRESULT RunFileMethod(MonitorCall& call, SoapCall& soap);
// The long poll; stop is the monitor's own end, which ends every poll.
HRESULT RunDapoCommand(MonitorCall& call, SoapCall& soap, platform::Event* stop);

// A path given by the IDE inside the configured roots: its directory (an open descriptor) and
// its name there. E_ACCESSDENIED outside the roots.
HRESULT OpenInRoots(const MonitorSettings& settings, const std::string& path, int* directory, std::string* name);
bool WithinRoots(const MonitorSettings& settings, const std::string& realPath);

// The handler of a name of the map (null for an unknown name).
IRequestHandler* MakeMonitorHandler(const char* name);
// Ends the long polls still running and waits for them (the library's end).
void EndLongPolls();

}  // namespace zep::web::monitor
