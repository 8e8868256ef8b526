/*
 * Connects a web session to the log service and to its list of service programs. Initialize must
 * succeed first, because the log forwarder drops records until it holds a log service. After that
 * a new program goes to the front of the list, and exchanges are counted on that front record
 * while it is not terminating. The client's identity is derived from the request again for each
 * record.
 */
#include "web/handler/session_object.h"

#include "web/handler/handler_utilities.h"

namespace zep::web {

ClientIdentity CZEPSessionObject::Identity(IHttpServerContext* request) {
  if (!request) return {};
  return MakeClientIdentity(request->ServerVariable("HTTPS"), request->ServerVariable("AUTH_USER"),
                            request->ServerVariable("CERT_SUBJECT"), request->ServerVariable("REMOTE_ADDR"));
}

HRESULT CZEPSessionObject::Initialize(IServiceProvider* provider, IHttpServerContext* request,
                                      const std::string& sessionId, const std::string& cookiePath) {
  if (!provider) return platform::E_POINTER;
  // The ID and cookie path are set before the log service is looked up, so they stay set even when
  // E_FAIL is returned.
  SetSessionId(sessionId);
  SetCookiePath(cookiePath);
  platform::ComPtr<IZEPLoggingService> log;
  if (platform::Failed(provider->QueryService(IZEPLoggingService::kIid, IZEPLoggingService::kIid, log.PutVoid())) ||
      !log) {
    TracePrintf("Warning: Could not obtain the interface of the ZEP logging service");
    return platform::E_FAIL;
  }
  log_.log = std::move(log);
  ClientIdentity who = Identity(request);
  return log_.LogSessionStart(SessionId().c_str(), CountService(0), who.address.c_str(), who.userHash.c_str(),
                              who.level);
}

HRESULT CZEPSessionObject::AddService(IHttpServerContext* request, std::unique_ptr<ServiceRuntime> runtime,
                                      const std::string& name, const std::string& command) {
  if (!runtime) return platform::E_POINTER;
  // This must come first: it puts the new record at the front, where the log call and the
  // monitor's notice below pick it up.
  ServiceSession::AddService(std::move(runtime), name, command);
  ResetResponseCount();
  ClientIdentity who = Identity(request);
  // The log takes the instance number separately, so a brace suffix is cut off: "PAY{3}" gives
  // "PAY". A name without a brace is kept whole.
  std::string base = name.substr(0, name.find('{'));
  log_.LogServiceStart(SessionId().c_str(), CountService(0), who.address.c_str(), who.userHash.c_str(), who.level,
                       Services().front().instance, base.c_str());
  RestartServiceTimer();
  ServiceStarted(Services().front());
  return platform::S_OK;
}

// Without an active service the record is still written, with instance 0, and no counter changes.
// A flag other than 0 counts as a response.
HRESULT CZEPSessionObject::LogExchange(int flag, IHttpServerContext* request, int64_t length) {
  ClientIdentity who = Identity(request);
  int instance = 0;
  if (ServiceRecord* record = NewestActive()) {
    instance = record->instance;
    if (flag == 0) {
      ++record->requestsSent;
      record->requestBytes += length;
    } else {
      ++record->responsesReceived;
      record->responseBytes += length;
    }
  }
  if (flag == 0)
    return log_.LogRequest(SessionId().c_str(), CountService(0), who.address.c_str(), who.userHash.c_str(), who.level,
                           instance, length);
  return log_.LogResponse(SessionId().c_str(), CountService(0), who.address.c_str(), who.userHash.c_str(), who.level,
                          instance, length);
}

platform::ComPtr<CZEPSessionObject> CZEPSessionObject::FromAtlSession(ISession* session) {
  platform::ComPtr<CZEPSessionObject> found;
  if (!session) return found;
  platform::ComPtr<IZEPSessionPointer> pointer;
  if (platform::Failed(session->QueryInterface(IZEPSessionPointer::kIid, pointer.PutVoid())) || !pointer) return found;
  platform::ComPtr<IZEPSessionControl> control;
  if (platform::Failed(pointer->GetSessionObject(control.Put())) || !control) return found;
  // The monitor's debugging sessions live in the same session state: only an object that is
  // a web session of this library offers IZEPSession.
  IZEPSession* web = nullptr;
  if (platform::Failed(control->QueryInterface(IZEPSession::kIid, reinterpret_cast<void**>(&web))) || !web)
    return found;
  // The reference that QueryInterface added passes to the returned pointer, so it is not added
  // again.
  found = platform::ComPtr<CZEPSessionObject>(static_cast<CZEPSessionObject*>(web));
  return found;
}

}  // namespace zep::web
