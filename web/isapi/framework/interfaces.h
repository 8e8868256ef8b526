#pragma once
// The interfaces of the extension framework: what an extension built on it offers its request
// handlers (the service provider with the session state service and the pool's size), what a
// handler library offers the framework (its request handlers), and the per-request server
// context through which a handler reads the request and writes the response.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com.h"
#include "web/isapi/httpext.h"

namespace zep::web {

using platform::Guid;
using platform::HRESULT;
using platform::IID;
using platform::IUnknown;
using platform::MakeGuid;

// --- HTTP results of handlers: the status in the low 16 bits, a sub-error above it ---

using HTTP_CODE = uint32_t;
constexpr HTTP_CODE MakeHttpCode(uint32_t status, uint32_t subError = 0) { return status | subError << 16; }
constexpr uint32_t HttpStatusOf(HTTP_CODE code) { return code & 0xFFFF; }
constexpr uint32_t HttpSubErrorOf(HTTP_CODE code) { return code >> 16; }
inline constexpr HTTP_CODE HTTP_SUCCESS = 0;
inline constexpr HTTP_CODE HTTP_FAIL = MakeHttpCode(500);
// The handler has taken the request over and ends it itself (RequestDone on its context).
inline constexpr HTTP_CODE HTTP_SUCCESS_ASYNC = MakeHttpCode(0, 1);

// Sub-errors of 500 answers.
namespace SubError {
inline constexpr uint32_t kNone = 0;
inline constexpr uint32_t kLoadLibrary = 1;      // the handler library cannot be loaded
inline constexpr uint32_t kHandlerNotFound = 2;  // no such handler, or it lacks the interface
inline constexpr uint32_t kBadStencil = 3;       // the stencil cannot be read or names no handler
inline constexpr uint32_t kHandlerPath = 4;      // the handler library's path does not fit
inline constexpr uint32_t kUnexpected = 5;       // the request's processing failed
}  // namespace SubError

// --- services ---

class IServiceProvider : public IUnknown {
 public:
  static constexpr Guid kIid = MakeGuid("{6D5140C1-7436-11CE-8034-00AA006009FA}");
  virtual HRESULT QueryService(const Guid& service, const IID& iid, void** object) = 0;

 protected:
  ~IServiceProvider() = default;
};

class IThreadPoolConfig : public IUnknown {
 public:
  static constexpr Guid kIid = MakeGuid("{B1F64757-6E88-4FA2-8886-7848B0D7E660}");
  virtual HRESULT SetSize(int threads) = 0;
  virtual HRESULT GetSize(int* threads) = 0;
  virtual HRESULT SetTimeout(uint32_t milliseconds) = 0;
  virtual HRESULT GetTimeout(uint32_t* milliseconds) = 0;

 protected:
  ~IThreadPoolConfig() = default;
};

// The service identifier under which the pool's worker hands out per-thread data.
inline constexpr Guid kWorkerDataService = MakeGuid("{391E7418-863B-430E-81BB-1312ED2FF3E9}");

// A session of the session state service: named text variables, a time-out in milliseconds
// and the time of the last access.
class ISession : public IUnknown {
 public:
  static constexpr Guid kIid = MakeGuid("{DEB69BE3-7AC9-4E0C-8B3C-2E1B1B4C6F11}");
  virtual HRESULT SetVariable(const char* name, std::string_view value) = 0;
  // S_FALSE and an empty value when the variable is not set.
  virtual HRESULT GetVariable(const char* name, std::string* value) = 0;
  virtual HRESULT RemoveVariable(const char* name) = 0;
  virtual HRESULT GetCount(long* count) = 0;
  virtual HRESULT RemoveAllVariables() = 0;
  virtual HRESULT GetTimeout(uint64_t* milliseconds) = 0;
  virtual HRESULT SetTimeout(uint64_t milliseconds) = 0;
  virtual HRESULT ResetLastAccess() = 0;
  // S_OK when the session has expired, S_FALSE while it lives.
  virtual HRESULT IsExpired() = 0;
  // The time of the last access in seconds since 1 January 1970 UTC (as reported).
  virtual HRESULT GetLastAccess(int64_t* secondsSince1970) = 0;

 protected:
  ~ISession() = default;
};

class ISessionStateService : public IUnknown {
 public:
  static constexpr Guid kIid = MakeGuid("{C5740C4F-0C6D-4B43-92C4-2AF778F35DDE}");
  // A new session with a generated identifier, written with its NUL into id (*idLength is the
  // buffer's size in, the identifier's length out; E_OUTOFMEMORY when it is too small).
  virtual HRESULT CreateNewSession(char* id, uint32_t* idLength, ISession** session) = 0;
  // A new session under a given name; E_INVALIDARG when the name is taken or empty.
  virtual HRESULT CreateNewSessionByName(const char* name, ISession** session) = 0;
  // E_FAIL (and null) when there is no such session.
  virtual HRESULT GetSession(const char* id, ISession** session) = 0;
  virtual HRESULT CloseSession(const char* id) = 0;

 protected:
  ~ISessionStateService() = default;
};

// --- one request as a handler sees it ---

class IHttpServerContext : public IUnknown {
 public:
  static constexpr Guid kIid = MakeGuid("{813F3F00-3881-11D2-A1A0-00C04F9EAB2E}");
  virtual const char* GetRequestMethod() = 0;
  virtual const char* GetQueryString() = 0;
  virtual const char* GetPathInfo() = 0;
  virtual const char* GetPathTranslated() = 0;
  virtual const char* GetContentType() = 0;
  virtual uint32_t GetTotalBytes() = 0;
  virtual uint32_t GetAvailableBytes() = 0;
  virtual const unsigned char* GetAvailableData() = 0;
  // The server variable's value into buffer (the web server's buffer protocol).
  virtual bool GetServerVariable(const char* name, char* buffer, uint32_t* size) = 0;
  // The whole value, "" when the variable is unknown.
  virtual std::string ServerVariable(const char* name) = 0;
  virtual bool ReadClient(void* buffer, uint32_t* size) = 0;
  virtual bool WriteClient(const void* buffer, uint32_t* size) = 0;
  // status is "200 OK"; headers are lines ending in "\r\n" (the empty line is added).
  virtual bool SendResponseHeader(const char* status, const char* headers) = 0;
  virtual bool SendRedirectResponse(const char* url) = 0;
  virtual bool MapUrlToPath(const char* url, std::string* path) = 0;
  // Whether the response header has gone out.
  virtual bool HeaderSent() = 0;
  // Ends a request that a handler took over with HTTP_SUCCESS_ASYNC.
  virtual void RequestDone() = 0;

 protected:
  ~IHttpServerContext() = default;
};

// A request handler made by a handler library for one request.
class IRequestHandler : public IUnknown {
 public:
  static constexpr Guid kIid = MakeGuid("{D57F8D0C-751A-4223-92BC-0B29F65D2453}");
  virtual HTTP_CODE InitializeHandler(IHttpServerContext* context, IServiceProvider* provider) = 0;
  virtual HTTP_CODE HandleRequest(IHttpServerContext* context, IServiceProvider* provider) = 0;
  virtual void UninitializeHandler() = 0;

 protected:
  ~IRequestHandler() = default;
};

// The exports of a handler library, found by these names (the dynamic-library name rule also
// finds them without the leading underscore).
inline constexpr const char* kGetHandlerByNameExport = "_GetAtlHandlerByName";
inline constexpr const char* kInitializeHandlersExport = "_InitializeAtlHandlers";
inline constexpr const char* kUninitializeHandlersExport = "_UninitializeAtlHandlers";

extern "C" {
// A new handler named name (one reference, as IUnknown), or FALSE when there is none.
using PFN_GETHANDLERBYNAME = BOOL (*)(const char* name, IServiceProvider* provider, IUnknown** handler);
// Called once after the library is loaded; FALSE refuses the load.
using PFN_INITIALIZEHANDLERS = BOOL (*)(IServiceProvider* provider);
// Called once before the library is released.
using PFN_UNINITIALIZEHANDLERS = void (*)();
}

}  // namespace zep::web
