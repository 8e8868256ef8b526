/*
 * Stands between a client and the process's application object: calls go down to the application
 * through four cached interface pointers, and events come up from it to this object's own
 * listeners. Create fills the pointers and FinalRelease clears them; in between, a null pointer
 * means that the application lacks that interface, and calls for it fail with
 * kErrorNoCachedInterface. Events flow only while cookie_ is not 0, from the first
 * BeginISAPISession until DisconnectFromApplication. FireAll then hands each event to the
 * listeners that Advise has registered.
 */
#include "hosting/zephost/runtime_object.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>

#include "platform/thread.h"

namespace zep::hosting {

using platform::Failed;
using platform::S_FALSE;
using platform::S_OK;

namespace {
constexpr uint32_t kTeardownLimitMs = 30000;
// The length comes from the BSTR itself, so embedded NULs are kept; a null BSTR gives an empty
// string.
std::string Bytes(BSTR text) { return text != nullptr ? std::string(text, platform::SysStringByteLen(text)) : ""; }
}  // namespace

HRESULT RuntimeObject::Create(platform::IClassFactory* applicationFactory, RuntimeObject** out) {
  *out = nullptr;
  platform::ComPtr<IKVCobolApplication> application;
  HRESULT hr = applicationFactory->CreateInstance(nullptr, IKVCobolApplication::kIid, application.PutVoid());
  if (Failed(hr)) return hr;
  auto* object = new RuntimeObject();
  object->application_ = application;
  // The results of these three queries are not looked at: an interface that the application lacks
  // leaves its pointer null, and just the methods that need it fail.
  application->QueryInterface(IKVCobolWebServer::kIid, object->webServer_.PutVoid());
  application->QueryInterface(IKVCobolRuntimeConfiguration::kIid, object->configuration_.PutVoid());
  application->QueryInterface(IKVCobolDapoResponseSink::kIid, object->dapoResponse_.PutVoid());
  *out = object;
  return S_OK;
}

bool RuntimeObject::FinalRelease() {
  // Nothing is left to end after an earlier successful teardown, so a repeated call succeeds at
  // once.
  if (!application_) return true;
  application_->RequestTermination(0);
  // The events are cut off before the wait, so the listeners hear nothing more through this
  // connection while the program ends.
  DisconnectFromApplication();
  const uint32_t start = platform::TickCount();
  HRESULT hr = S_OK;
  int32_t code = 0;
  // Each round waits up to a second, and the limit is tested only after a round, so the whole wait
  // can run about a second past 30. The unsigned difference stays right when the tick count wraps.
  // Messages queued for this thread are taken off between the rounds.
  do {
    hr = application_->WaitForAsyncFinish(1000, &code);
    if (hr == platform::E_PENDING) {
      platform::Message m;
      while (platform::PeekMessage(m, true)) {
      }
    }
  } while (hr == platform::E_PENDING && platform::TickCount() - start < kTeardownLimitMs);
  // On false the pointers stay set, so the object still works and FinalRelease can be called
  // again. A result other than E_PENDING, even a failure, counts as ended.
  if (hr == platform::E_PENDING) return false;
  // BeginISAPISession uses application_ after testing only webServer_, so webServer_ must not
  // outlive it here.
  webServer_.Reset();
  configuration_.Reset();
  dapoResponse_.Reset();
  application_.Reset();
  return true;
}

HRESULT RuntimeObject::GetProcessID(int32_t* processId) {
  if (processId == nullptr) return platform::E_INVALIDARG;
  *processId = static_cast<int32_t>(getpid());
  // S_FALSE is a success code: the id is valid, and callers must test for failure and not compare
  // with S_OK.
  return S_FALSE;
}

HRESULT RuntimeObject::RunCommand(BSTR command, int32_t* exitCode) {
  // The forwarding methods hand their arguments on unchanged and return the application's result
  // as it is, including codes such as E_PENDING.
  return application_ ? application_->RunCommand(command, exitCode) : kErrorNoCachedInterface;
}
HRESULT RuntimeObject::RunCommandAsync(BSTR command) {
  return application_ ? application_->RunCommandAsync(command) : kErrorNoCachedInterface;
}
HRESULT RuntimeObject::WaitForAsyncFinish(int32_t ms, int32_t* exitCode) {
  return application_ ? application_->WaitForAsyncFinish(ms, exitCode) : kErrorNoCachedInterface;
}
HRESULT RuntimeObject::RequestTermination(int32_t id) {
  return application_ ? application_->RequestTermination(id) : kErrorNoCachedInterface;
}
HRESULT RuntimeObject::ShowOutputWindow(int32_t show, int32_t front) {
  return application_ ? application_->ShowOutputWindow(show, front) : kErrorNoCachedInterface;
}
HRESULT RuntimeObject::DebugBreakAtNextStatement(int32_t id) {
  return application_ ? application_->DebugBreakAtNextStatement(id) : kErrorNoCachedInterface;
}
HRESULT RuntimeObject::GetDisplayData(BSTR* data) {
  return webServer_ ? webServer_->GetDisplayData(data) : kErrorNoCachedInterface;
}
HRESULT RuntimeObject::GetLogInformation(Variant* tallies) {
  return webServer_ ? webServer_->GetLogInformation(tallies) : kErrorNoCachedInterface;
}
HRESULT RuntimeObject::get_ServerModuleName(BSTR* name) {
  return configuration_ ? configuration_->get_ServerModuleName(name) : kErrorNoCachedInterface;
}
HRESULT RuntimeObject::get_DefaultRegistryKey(BSTR* name) {
  return configuration_ ? configuration_->get_DefaultRegistryKey(name) : kErrorNoCachedInterface;
}
HRESULT RuntimeObject::put_DefaultRegistryKey(BSTR name) {
  return configuration_ ? configuration_->put_DefaultRegistryKey(name) : kErrorNoCachedInterface;
}
HRESULT RuntimeObject::put_AttachedConfiguration(BSTR bytes) {
  return configuration_ ? configuration_->put_AttachedConfiguration(bytes) : kErrorNoCachedInterface;
}
HRESULT RuntimeObject::AcceptDapoResponse(BSTR response, int32_t reserved) {
  return dapoResponse_ ? dapoResponse_->AcceptDapoResponse(response, reserved) : kErrorNoCachedInterface;
}
// There is no cached interface for this call, so it has one fixed answer and leaves the output
// string untouched.
HRESULT RuntimeObject::ParseCommandLine(BSTR, BSTR*) { return kErrorNoCachedInterface; }

HRESULT RuntimeObject::ProcessXMLExchange(int32_t function, int32_t msTimeout, BSTR request, BSTR* response,
                                          BSTR* commandData, int32_t* disposition) {
  if (!webServer_) return kErrorNoCachedInterface;
  // An exception becomes a plain failure code here, so it does not pass through the interface into
  // the caller's call loop.
  try {
    return webServer_->ProcessXMLExchange(function, msTimeout, request, response, commandData, disposition);
  } catch (...) {
    return platform::E_FAIL;
  }
}

HRESULT RuntimeObject::BeginISAPISession(int32_t sessionIndex, int32_t activeSessions) {
  if (!webServer_) return kErrorNoCachedInterface;
  HRESULT connected = S_OK;
  platform::ComPtr<IConnectionPoint> point;
  // A non-zero cookie_ means that the events are already connected; a second Advise would deliver
  // each event twice.
  if (cookie_ == 0 && Failed(application_->QueryInterface(IConnectionPoint::kIid, point.PutVoid()))) {
    connected = platform::E_NOINTERFACE;
  } else if (cookie_ == 0) {
    connected = point->Advise(static_cast<IKVCobolDapoRequestSink*>(this), &cookie_);
  }
  HRESULT hr = webServer_->BeginISAPISession(sessionIndex, activeSessions);
  if (Failed(hr)) return hr;
  // A session without events is still a session: when only the connection failed, the caller gets
  // S_FALSE, which is a success.
  return Failed(connected) ? S_FALSE : S_OK;
}

HRESULT RuntimeObject::DisconnectFromApplication() {
  // With no connection this is a success, so EndISAPISession, OnDapoDisconnecting and FinalRelease
  // can each call it without knowing whether another did before.
  if (cookie_ == 0 || !application_) return S_OK;
  platform::ComPtr<IConnectionPoint> point;
  HRESULT hr = application_->QueryInterface(IConnectionPoint::kIid, point.PutVoid());
  if (!Failed(hr)) hr = point->Unadvise(cookie_);
  // The cookie is forgotten even when Unadvise fails, so the next BeginISAPISession connects anew.
  cookie_ = 0;
  return hr;
}

HRESULT RuntimeObject::EndISAPISession(int32_t reserved) {
  if (!webServer_) return kErrorNoCachedInterface;
  HRESULT hr = webServer_->EndISAPISession(reserved);
  // When the session does not end, the events stay connected for it.
  if (Failed(hr)) return hr;
  HRESULT disconnected = DisconnectFromApplication();
  return Failed(disconnected) ? disconnected : hr;
}

HRESULT RuntimeObject::ModifyEnvironmentVariable(BSTR key, BSTR value, int32_t action) {
  if (!webServer_) return kErrorNoCachedInterface;
  const std::string name = Bytes(key);
  // Names that begin with = never reach the application. One of them sets the directory of the
  // whole process, whatever the action; the others are ignored with S_FALSE.
  if (!name.empty() && name[0] == '=') {
    if (strcasecmp(name.c_str(), "=SetCurrentDirectory") != 0) return S_FALSE;
    return chdir(Bytes(value).c_str()) == 0 ? S_OK : platform::HresultFromWin32(static_cast<uint32_t>(errno));
  }
  return webServer_->ModifyEnvironmentVariable(key, value, action);
}

// ---- Events ----

HRESULT RuntimeObject::OnDapoConnected(int32_t successful, BSTR failMessage, int32_t instanceId) {
  return Fire_OnDapoConnected(successful, failMessage, instanceId);
}
HRESULT RuntimeObject::OnDapoDisconnecting(int32_t instanceId) {
  // The listeners must hear of the disconnection before the connection that brought it is dropped.
  // Their result is returned, not that of the disconnect.
  HRESULT hr = Fire_OnDapoDisconnecting(instanceId);
  DisconnectFromApplication();
  return hr;
}
HRESULT RuntimeObject::AcceptDapoRequest(BSTR request, int32_t instanceId) {
  return Fire_AcceptDapoRequest(request, instanceId);
}
HRESULT RuntimeObject::AbortDapoRequest(int32_t instanceId) { return Fire_AbortDapoRequest(instanceId); }

template <typename Call>
HRESULT RuntimeObject::FireAll(Call call) {
  // The listeners are called from a copy, outside the lock, so one of them may call Advise or
  // Unadvise during an event without deadlock. A listener removed meanwhile can still get this
  // event.
  std::vector<platform::ComPtr<IKVCobolRuntimeEvents>> sinks;
  {
    std::lock_guard lock(listenersLock_);
    for (auto& l : listeners_) sinks.push_back(l.second);
  }
  // The last listener's result is the event's.
  HRESULT result = kConnectNoConnection;
  // The calls run in the order of registration, so the newest listener decides the result. With no
  // listener it stays kConnectNoConnection.
  for (auto& sink : sinks) result = call(sink.get());
  return result;
}

HRESULT RuntimeObject::Fire_OnDapoConnected(int32_t success, BSTR failureMessage, int32_t reserved) {
  return FireAll([&](IKVCobolRuntimeEvents* s) { return s->Fire_OnDapoConnected(success, failureMessage, reserved); });
}
HRESULT RuntimeObject::Fire_OnDapoDisconnecting(int32_t reserved) {
  return FireAll([&](IKVCobolRuntimeEvents* s) { return s->Fire_OnDapoDisconnecting(reserved); });
}
HRESULT RuntimeObject::Fire_AcceptDapoRequest(BSTR request, int32_t reserved) {
  return FireAll([&](IKVCobolRuntimeEvents* s) { return s->Fire_AcceptDapoRequest(request, reserved); });
}
HRESULT RuntimeObject::Fire_AbortDapoRequest(int32_t reserved) {
  return FireAll([&](IKVCobolRuntimeEvents* s) { return s->Fire_AbortDapoRequest(reserved); });
}

HRESULT RuntimeObject::Advise(platform::IUnknown* sink, uint32_t* cookie) {
  if (sink == nullptr || cookie == nullptr) return platform::E_POINTER;
  platform::ComPtr<IKVCobolRuntimeEvents> listener;
  if (Failed(sink->QueryInterface(IKVCobolRuntimeEvents::kIid, listener.PutVoid()))) return platform::E_NOINTERFACE;
  // The interface query above runs before the lock is taken, so the sink's code is not entered
  // with it held.
  std::lock_guard lock(listenersLock_);
  *cookie = nextCookie_++;
  listeners_.emplace_back(*cookie, std::move(listener));
  return S_OK;
}

HRESULT RuntimeObject::Unadvise(uint32_t cookie) {
  // Declared before the lock, so it is destroyed after the lock is released: the listener's
  // Release, which may run its destructor, then cannot block on listenersLock_.
  platform::ComPtr<IKVCobolRuntimeEvents> dropped;
  std::lock_guard lock(listenersLock_);
  for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
    if (it->first == cookie) {
      dropped = std::move(it->second);
      listeners_.erase(it);
      return S_OK;
    }
  }
  return kConnectNoConnection;
}

}  // namespace zep::hosting
