#pragma once
// The interfaces between the extension, the request handler and the debugging monitor: the
// owner of a web session (IZEPSessionControl), the framework session's pointer to it
// (IZEPSessionPointer), the log (IZEPLoggingService), the I/O tallies of its lines
// (IKVHistIO), and the debugging link: the monitor's debugging session (IZEPDapoSession) and
// what the monitor asks of a web session attached to it (IZEPSession).
#include <cstdint>
#include <string>

#include "platform/com.h"
#include "platform/thread.h"

namespace zep::web {

using platform::Guid;
using platform::HRESULT;
using platform::IUnknown;
using platform::MakeGuid;

class IZEPSessionControl : public IUnknown {
 public:
  static constexpr Guid kIid = MakeGuid("{EAA47061-B611-11DB-A814-005056C00008}");
  // Given the framework's verdict (S_OK expired, S_FALSE alive), the final verdict.
  virtual HRESULT CheckExpiry(HRESULT hrExpired) = 0;

 protected:
  ~IZEPSessionControl() = default;
};

class IZEPSessionPointer : public IUnknown {
 public:
  static constexpr Guid kIid = MakeGuid("{EAA47063-B611-11DB-A814-005056C00008}");
  virtual HRESULT GetSessionObject(IZEPSessionControl** ppObject) = 0;
  virtual HRESULT SetSessionObject(IZEPSessionControl* pObject) = 0;
  virtual HRESULT UpdateLastAccess() = 0;
  virtual HRESULT SetNoTimeout(bool bNoTimeout) = 0;
  virtual HRESULT GetTimeouts(int* pnTimeoutMs, int* pnRemainingMs) = 0;

 protected:
  ~IZEPSessionPointer() = default;
};

// The I/O tallies of a service program or a session (the engine's 19 counts of remote-file
// requests by request code).
class IKVHistIO : public IUnknown {
 public:
  static constexpr Guid kIid = MakeGuid("{EAA47067-B611-11DB-A814-005056C00008}");
  // The tally columns of a log line into *text; returns text.
  virtual std::string* FormatTallies(std::string* text) = 0;
  // The tallies themselves: *count is the room of buffer in, the number held out (all of them
  // are counted even when fewer fit), so that another module's object can add them to its own.
  virtual HRESULT CopyTallies(int32_t* buffer, uint32_t* count) = 0;

 protected:
  ~IKVHistIO() = default;
};

class IZEPLoggingService : public IUnknown {
 public:
  static constexpr Guid kIid = MakeGuid("{EAA47066-B611-11DB-A814-005056C00008}");
  virtual HRESULT LogStart(const char* szVersion, int nValue, const char* szLocalTime) = 0;
  virtual HRESULT LogSessionStart(const char* szSession, int nServices, const char* szAddress, const char* szUser,
                                  int nAuthKind) = 0;
  virtual HRESULT LogServiceStart(const char* szSession, int nServices, const char* szAddress, const char* szUser,
                                  int nAuthKind, int nService, const char* szServiceName) = 0;
  virtual HRESULT LogRequest(const char* szSession, int nServices, const char* szAddress, const char* szUser,
                             int nAuthKind, int nService, int64_t nLength) = 0;
  virtual HRESULT LogResponse(const char* szSession, int nServices, const char* szAddress, const char* szUser,
                              int nAuthKind, int nService, int64_t nLength) = 0;
  virtual HRESULT LogServiceEnd(const char* szSession, int nServices, const char* szA, const char* szB, int nC,
                                int nService, int64_t nRequests, int64_t nRequestChars, int64_t nResponseChars,
                                int64_t nFourth, IKVHistIO* pTallies) = 0;
  virtual HRESULT LogSessionEnd(const char* szSession, int nServices, const char* szA, const char* szB, int nC,
                                int64_t nRequests, int64_t nRequestChars, int64_t nResponseChars, int64_t nFourth,
                                IKVHistIO* pTallies) = 0;
  virtual HRESULT LogEnd(int64_t nRequests, int64_t nRequestChars, int64_t nResponseChars, int64_t nFourth,
                         IKVHistIO* pTallies) = 0;

 protected:
  ~IZEPLoggingService() = default;
};

class IZEPDapoSession;

// A web session of the request handler as the debugging monitor reaches it. Texts are owned by
// the session and stay valid while the caller holds its reference.
class IZEPSession : public IUnknown {
 public:
  static constexpr Guid kIid = MakeGuid("{EAA47064-B611-11DB-A814-005056C00008}");
  // The newest service's name and command: E_FAIL without a service, S_FALSE once it ends.
  virtual HRESULT GetCurrentService(const char** pszName, const char** pszCommand) = 0;
  // Attaches the session to a monitor debugging session (null detaches it); S_FALSE for the
  // same one again.
  virtual HRESULT SetDapoSession(IZEPDapoSession* p) = 0;
  // The session host object of the service with that instance (E_FAIL when none).
  virtual HRESULT GetServiceRuntime(int nInstanceId, IUnknown** ppRuntime) = 0;
  // The event that wakes the handler's exchange wait of that service (0: the newest that has
  // not ended); it lives as long as the session. E_POINTER for null, E_FAIL when none.
  virtual HRESULT GetServiceWakeEvent(int nInstanceId, platform::Event** phEvent) = 0;
  virtual HRESULT SetServiceTimerDisabled(bool bDisabled) = 0;
  virtual HRESULT SetServiceTimeout(uint64_t msTimeout) = 0;
  // 2147483647 for both while the timer is disabled.
  virtual HRESULT GetServiceTimes(int* pnTimeMs, int* pnRemainMs) = 0;
  virtual HRESULT RestartServiceTimer() = 0;
  // The framework session that carries this session, with a reference added.
  virtual HRESULT GetFrameworkSession(IUnknown** ppSession) = 0;

 protected:
  ~IZEPSession() = default;
};

// The monitor's debugging session of one IDE connection. pSession is any interface of a web
// session and is compared as its IZEPSession.
class IZEPDapoSession : public IUnknown {
 public:
  static constexpr Guid kIid = MakeGuid("{EAA47062-B611-11DB-A814-005056C00008}");
  virtual HRESULT AttachSession(IUnknown* pSession) = 0;
  // 0x80040301 when the session is not attached.
  virtual HRESULT DetachSession(IUnknown* pSession) = 0;
  virtual HRESULT IsSessionAttached(IUnknown* pSession) = 0;
  // S_FALSE when the service does not pass the connection's service-name filter.
  virtual HRESULT AttachService(IUnknown* pSession, int nInstanceId) = 0;
  virtual HRESULT DetachService(IUnknown* pSession, int nInstanceId) = 0;

 protected:
  ~IZEPDapoSession() = default;
};

// Results of the debugging link.
inline constexpr HRESULT kDapoNoAttachment = platform::MakeHresult(0x80040301);
inline constexpr HRESULT kDapoNoConnection = platform::MakeHresult(0x80040401);
inline constexpr HRESULT kDapoNoApplication = platform::MakeHresult(0x80040501);
inline constexpr HRESULT kDapoNoResponseSink = platform::MakeHresult(0x80040502);
inline constexpr HRESULT kDapoNoAnswer = platform::MakeHresult(0x80040601);

}  // namespace zep::web
