#pragma once
// Remote debugging of a web session: the Debug tag, the debug address list, and the attach of
// the session to a debugging monitor's session that the browser's DEBUG_VORIRE cookie, a debug
// ID or the name "*" names.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "web/handler/address_list.h"
#include "web/isapi/framework/interfaces.h"
#include "web/isapi/zep_interfaces.h"

namespace zep::web {

// The debug list: white-space separated entries (an address, a range "a-b", an IPv4 prefix
// "a/n"); ALL or ANY empties it. Loopback entries are mirrored (127.x and ::1). Throws
// CKVException with the reason.
std::vector<AddressRange> ParseDebugAddressList(std::string_view text);

// What a web session keeps of remote debugging.
struct DebugSettings {
  bool enabled = false;
  std::vector<std::string> ids;
  std::vector<AddressRange> addresses;  // empty: any client
};
std::string FormatDebugIdList(const DebugSettings& settings);
std::string FormatDebugAddressList(const DebugSettings& settings);

// What the Debug tag and the attach act on: the request handler with its web session.
class DebugTarget {
 public:
  virtual ~DebugTarget() = default;
  virtual DebugSettings& Debugging() = 0;
  virtual ISessionStateService* SessionState() = 0;
  virtual std::string Cookie(const std::string& name) = 0;
  virtual std::string ClientAddress() = 0;
  // The web session's monitor session (null when none) and its attach (null detaches).
  virtual platform::ComPtr<IZEPDapoSession> SessionMonitor() = 0;
  virtual HRESULT SetSessionMonitor(IZEPDapoSession* monitor) = 0;
  // True while the web session's service timer is disabled.
  virtual bool ServiceTimerDisabled() = 0;
  virtual std::string WebSessionId() = 0;

  // The handler's own: the monitor session of this request and the ID it was found by.
  platform::ComPtr<IZEPDapoSession> monitor;
  std::string monitorId;
};

// The Debug tag with its parameter block; traces what it did.
void RenderDebugTag(DebugTarget& target, std::string_view block);
// Attaches the web session to a waiting monitor session: 1 when the handler holds one
// already, S_OK when attached now, a failure otherwise.
HRESULT AttachMonitorSession(DebugTarget& target);

}  // namespace zep::web
