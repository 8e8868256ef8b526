#pragma once
// The interfaces between the extension, the request handler and the debugging monitor: the
// owner of a web session (IZEPSessionControl), the framework session's pointer to it
// (IZEPSessionPointer), the monitor's debugging session (IZEPDapoSession), the log
// (IZEPLoggingService) and the I/O tallies of its lines (IKVHistIO).
#include <cstdint>
#include <string>

#include "platform/com.h"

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

// The debugging monitor's session, as a web session sees it: each call names the web session
// (any of its interfaces) and answers an HRESULT that the web session only traces on failure.
class IZEPDapoSession : public IUnknown {
 public:
  static constexpr Guid kIid = MakeGuid("{EAA47062-B611-11DB-A814-005056C00008}");
  virtual HRESULT AttachSession(IUnknown* pSession) = 0;
  virtual HRESULT DetachSession(IUnknown* pSession) = 0;
  virtual HRESULT IsSessionAttached(IUnknown* pSession) = 0;
  virtual HRESULT AttachService(IUnknown* pSession, int nInstanceId) = 0;
  virtual HRESULT DetachService(IUnknown* pSession, int nInstanceId) = 0;

 protected:
  ~IZEPDapoSession() = default;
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

}  // namespace zep::web
