// The session object the framework's session holds: its log records (session start, service
// start, each request and response with the client's identity), the framework's expiry check
// as the sweep, and the way back from the framework's session to it.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/web/handler/fake_request.h"
#include "web/handler/handler_utilities.h"
#include "web/handler/session_object.h"
#include "web/isapi/zep_mem_session.h"

namespace zep::web {
namespace {

using platform::S_OK;

class Log final : public platform::ComObject<IZEPLoggingService> {
 public:
  HRESULT LogStart(const char*, int, const char*) override { return S_OK; }
  HRESULT LogSessionStart(const char* session, int, const char* address, const char* user, int level) override {
    return Add("S", session, address, user, level, "");
  }
  HRESULT LogServiceStart(const char* session, int, const char* address, const char* user, int level, int service,
                          const char* name) override {
    return Add("V", session, address, user, level, std::to_string(service) + " " + name);
  }
  HRESULT LogRequest(const char* session, int, const char* address, const char* user, int level, int service,
                     int64_t length) override {
    return Add("R", session, address, user, level, std::to_string(service) + " " + std::to_string(length));
  }
  HRESULT LogResponse(const char* session, int, const char* address, const char* user, int level, int service,
                      int64_t length) override {
    return Add("r", session, address, user, level, std::to_string(service) + " " + std::to_string(length));
  }
  HRESULT LogServiceEnd(const char*, int, const char*, const char*, int, int service, int64_t requests, int64_t sent,
                        int64_t received, int64_t, IKVHistIO*) override {
    records.push_back("v " + std::to_string(service) + " " + std::to_string(requests) + " " + std::to_string(sent) +
                      " " + std::to_string(received));
    return S_OK;
  }
  HRESULT LogSessionEnd(const char* session, int, const char*, const char*, int, int64_t, int64_t, int64_t, int64_t,
                        IKVHistIO*) override {
    records.push_back("s " + std::string(session));
    return S_OK;
  }
  HRESULT LogEnd(int64_t, int64_t, int64_t, int64_t, IKVHistIO*) override { return S_OK; }
  std::vector<std::string> records;

 private:
  HRESULT Add(const char* kind, const char* session, const char* address, const char* user, int level,
              const std::string& rest) {
    records.push_back(std::string(kind) + " " + session + " " + address + " " + (*user ? "hash" : "-") + " " +
                      std::to_string(level) + (rest.empty() ? "" : " " + rest));
    return S_OK;
  }
};

class Provider final : public platform::ComObject<IServiceProvider> {
 public:
  HRESULT QueryService(const Guid& service, const IID& iid, void** object) override {
    if (service == IZEPLoggingService::kIid && log) return log->QueryInterface(iid, object);
    *object = nullptr;
    return platform::E_NOINTERFACE;
  }
  Log* log = nullptr;
};

// A runtime that only answers the sweep.
class QuietRuntime final : public ServiceRuntime {
 public:
  HRESULT ProcessExchange(int32_t) override { return platform::E_ABORT; }
  HRESULT GetLogInformation(std::vector<int32_t>* tallies) override {
    tallies->assign(19, 0);
    return S_OK;
  }
  HRESULT EndISAPISession() override { return S_OK; }
  HRESULT RequestTermination() override { return S_OK; }
  void Release(bool) override {}
};

TEST(HandlerSessionObject, LogRecordsOfASession) {
  ManualClock clock(100000, 1700000000000);
  platform::ComPtr<Log> log(new Log());
  platform::ComPtr<Provider> provider(new Provider());
  provider->log = log.get();
  platform::ComPtr<FakeRequest> request(new FakeRequest());
  request->variables = {{"REMOTE_ADDR", "10.1.2.3"}, {"AUTH_USER", "ann"}, {"HTTPS", "on"}};
  {
    platform::ComPtr<CZEPSessionObject> session(new CZEPSessionObject(&clock));
    ASSERT_EQ(session->Initialize(provider.get(), request.get(), "S1", "/app/"), S_OK);
    EXPECT_EQ(session->SessionId(), "S1");
    EXPECT_EQ(session->GetCookiePath(), "/app/");
    // A request before any service counts as service 0.
    session->LogExchange(0, request.get(), 10);
    ASSERT_EQ(session->AddService(request.get(), std::make_unique<QuietRuntime>(), "SVC", "SVC -x"), S_OK);
    std::string name, command;
    EXPECT_EQ(session->GetServiceInfo(&name, &command), S_OK);
    EXPECT_EQ(name, "SVC{1}");
    EXPECT_EQ(command, "SVC -x");
    session->LogExchange(0, request.get(), 120);
    session->LogExchange(1, request.get(), 300);
    session->LogExchange(0, request.get(), 80);
    // The framework's verdict "timed out" ends the service and lets the session go.
    EXPECT_EQ(session->CheckExpiry(S_OK), S_OK);
    EXPECT_EQ(session->GetRuntime(), nullptr);
  }
  const std::vector<std::string> expected = {
      "S S1 10.1.2.3 hash 20", "R S1 10.1.2.3 hash 20 0 10",  "V S1 10.1.2.3 hash 20 1 SVC",
      "R S1 10.1.2.3 hash 20 1 120", "r S1 10.1.2.3 hash 20 1 300", "R S1 10.1.2.3 hash 20 1 80",
      "v 1 2 200 300",  // two requests of 200 bytes, 300 bytes back
      "s S1",
  };
  EXPECT_EQ(log->records, expected);

  // Without a log service the session does not start.
  platform::ComPtr<Provider> bare(new Provider());
  platform::ComPtr<CZEPSessionObject> orphan(new CZEPSessionObject(&clock));
  EXPECT_EQ(orphan->Initialize(bare.get(), request.get(), "S2", "/"), platform::E_FAIL);
  EXPECT_EQ(orphan->Initialize(nullptr, request.get(), "S2", "/"), platform::E_POINTER);
}

// A service program's runtime as a component: the session reaches it through the global
// interface table. It counts the objects alive, so that a reference the session keeps shows.
class ComRuntime final : public hosting::DispatchObject<hosting::IKVCobolRuntime, hosting::IKVCobolApplication,
                                                        hosting::IKVCobolWebServer> {
 public:
  static inline int alive = 0;
  explicit ComRuntime(int32_t pid) : pid_(pid) { ++alive; }
  ~ComRuntime() override { --alive; }
  HRESULT GetProcessID(int32_t* id) override {
    *id = pid_;
    return S_OK;
  }
  HRESULT RunCommand(platform::BSTR, int32_t*) override { return platform::E_NOTIMPL; }
  HRESULT RunCommandAsync(platform::BSTR) override { return platform::E_NOTIMPL; }
  HRESULT WaitForAsyncFinish(int32_t, int32_t*) override { return platform::E_NOTIMPL; }
  HRESULT RequestTermination(int32_t) override { return S_OK; }
  HRESULT ShowOutputWindow(int32_t, int32_t) override { return platform::E_NOTIMPL; }
  HRESULT DebugBreakAtNextStatement(int32_t) override { return platform::E_NOTIMPL; }
  HRESULT BeginISAPISession(int32_t, int32_t) override { return S_OK; }
  HRESULT EndISAPISession(int32_t) override { return S_OK; }
  HRESULT ModifyEnvironmentVariable(platform::BSTR, platform::BSTR, int32_t) override { return S_OK; }
  HRESULT ProcessXMLExchange(int32_t, int32_t, platform::BSTR, platform::BSTR*, platform::BSTR*, int32_t*) override {
    return platform::E_ABORT;
  }
  HRESULT GetDisplayData(platform::BSTR* data) override {
    *data = nullptr;
    return S_OK;
  }
  HRESULT GetLogInformation(hosting::Variant*) override { return platform::E_NOTIMPL; }

 private:
  int32_t pid_;
};

// The debugging monitor's session: the calls it receives, in order.
class Monitor final : public platform::ComObject<IZEPDapoSession> {
 public:
  HRESULT AttachSession(IUnknown*) override { return Note("attach"); }
  HRESULT DetachSession(IUnknown*) override { return Note("detach"); }
  HRESULT IsSessionAttached(IUnknown*) override { return Note("attached?"); }
  HRESULT AttachService(IUnknown*, int key) override { return Note("service " + std::to_string(key)); }
  HRESULT DetachService(IUnknown*, int key) override { return Note("ended " + std::to_string(key)); }
  std::vector<std::string> calls;

 private:
  HRESULT Note(const std::string& call) {
    calls.push_back(call);
    return S_OK;
  }
};

// The session through IZEPSession, as the request handler and the debugging monitor call it:
// the services with their names, keys (the instance number, and the low bits of the process
// ID while a monitor is attached) and runtimes fetched on any thread, the monitor's attach
// and service calls, and the out values.
TEST(HandlerSessionObject, TheSessionInterface) {
  ManualClock clock(100000, 1700000000000);
  platform::ComPtr<Log> log(new Log());
  platform::ComPtr<Provider> provider(new Provider());
  provider->log = log.get();
  platform::ComPtr<FakeRequest> request(new FakeRequest());
  platform::ComPtr<Monitor> monitor(new Monitor());
  platform::ComPtr<ComRuntime> first(new ComRuntime(0x12345)), second(new ComRuntime(0x54321));
  {
    platform::ComPtr<CZEPSessionObject> object(new CZEPSessionObject(&clock));
    platform::ComPtr<IZEPSession> session;
    ASSERT_EQ(object->QueryInterface(IZEPSession::kIid, session.PutVoid()), S_OK);

    int module = 0;
    platform::BSTR id = platform::SysAllocString("S9"), path = platform::SysAllocString("/app/");
    EXPECT_EQ(session->Initialize(nullptr, &module, request.get(), id, path), platform::E_POINTER);
    EXPECT_EQ(session->Initialize(provider.get(), nullptr, request.get(), id, path), platform::E_INVALIDARG);
    ASSERT_EQ(session->Initialize(provider.get(), &module, request.get(), id, path), S_OK);
    platform::SysFreeString(id);
    platform::SysFreeString(path);
    EXPECT_EQ(session->IsReady(), S_OK);

    // The first service before a monitor is attached: no process ID in its key.
    EXPECT_EQ(session->AddService(request.get(), nullptr, "S", "S one"), platform::E_POINTER);
    ASSERT_EQ(session->AddService(request.get(), static_cast<hosting::IKVCobolRuntime*>(first.get()), "S", "S one"),
              S_OK);
    EXPECT_EQ(session->SetDapoSession(monitor.get()), S_OK);
    EXPECT_EQ(session->SetDapoSession(monitor.get()), platform::S_FALSE);
    ASSERT_EQ(session->AddService(request.get(), static_cast<hosting::IKVCobolRuntime*>(second.get()), "S", "S two"),
              S_OK);
    EXPECT_EQ(monitor->calls, (std::vector<std::string>{"attach", "attached?", "attached?",
                                                        "service " + std::to_string(2 << 16 | 0x4321)}));
    ASSERT_EQ(object->Services().size(), 2u);
    EXPECT_EQ(object->Services().front().key, 2 << 16 | 0x4321);
    EXPECT_EQ(object->Services().back().key, 1 << 16);

    const char* name = nullptr;
    const char* command = nullptr;
    EXPECT_EQ(session->GetCurrentService(&name, &command), S_OK);
    EXPECT_STREQ(name, "S{2}");
    EXPECT_STREQ(command, "S two");

    // The newest runtime, fetched on another thread; each by its instance.
    platform::ComPtr<IUnknown> newest;
    HRESULT fetched = platform::E_FAIL;
    std::thread other([&] { fetched = session->GetRuntime(newest.Put()); });
    other.join();
    EXPECT_EQ(fetched, S_OK);
    platform::ComPtr<IUnknown> secondIdentity;
    second->QueryInterface(IUnknown::kIid, secondIdentity.PutVoid());
    platform::ComPtr<IUnknown> newestIdentity;
    newest->QueryInterface(IUnknown::kIid, newestIdentity.PutVoid());
    EXPECT_EQ(newestIdentity.get(), secondIdentity.get());
    newest.Reset();
    newestIdentity.Reset();
    secondIdentity.Reset();
    for (int instance : {1, 2}) {
      platform::ComPtr<IUnknown> runtime;
      EXPECT_EQ(session->GetServiceRuntime(instance, runtime.Put()), S_OK) << instance;
    }
    platform::ComPtr<IUnknown> none;
    EXPECT_EQ(session->GetServiceRuntime(3, none.Put()), platform::E_FAIL);

    // The newest service asked to end: no runtime for the request flow, its texts stay.
    EXPECT_EQ(session->EndService(1), S_OK);
    EXPECT_EQ(session->EndService(1), platform::S_FALSE);
    EXPECT_EQ(session->GetCurrentService(&name, nullptr), platform::S_FALSE);
    EXPECT_EQ(session->GetRuntime(newest.Put()), platform::E_FAIL);

    // Out values and their null pointers.
    platform::BSTR text = nullptr;
    EXPECT_EQ(session->GetCookiePath(&text), S_OK);
    EXPECT_EQ(NarrowChars(text), "/app/");
    platform::SysFreeString(text);
    EXPECT_EQ(session->SetCookiePath(nullptr), S_OK);
    EXPECT_EQ(session->GetCookiePath(&text), S_OK);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(session->GetSessionId(&text), S_OK);
    EXPECT_EQ(NarrowChars(text), "S9");
    platform::SysFreeString(text);
    uint8_t isolated = 9;
    EXPECT_EQ(session->SetIsolated(1), S_OK);
    EXPECT_EQ(session->GetIsolated(&isolated), S_OK);
    EXPECT_EQ(isolated, 1);
    int32_t state = -1;
    EXPECT_EQ(session->SetEndState(2), S_OK);
    EXPECT_EQ(session->SetEndState(1), platform::S_FALSE);
    EXPECT_EQ(session->GetEndState(&state), S_OK);
    EXPECT_EQ(state, 2);
    int length = 0, remaining = 0;
    EXPECT_EQ(session->SetServiceTimerDisabled(true), S_OK);
    EXPECT_EQ(session->GetServiceTimes(&length, &remaining), S_OK);
    EXPECT_EQ(length, INT_MAX);
    EXPECT_EQ(remaining, INT_MAX);
    EXPECT_EQ(session->SetServiceTimerDisabled(false), S_OK);
    EXPECT_EQ(session->SetServiceTimeout(uint64_t{1} << 32 | 20000), S_OK);  // a high part: the default
    EXPECT_EQ(session->GetServiceTimes(&length, nullptr), S_OK);
    EXPECT_EQ(length, SessionTimeoutDefaults().serviceSeconds * 1000);
    EXPECT_EQ(session->SetServiceTimeout(20000), S_OK);
    EXPECT_EQ(session->GetServiceTimes(&length, nullptr), S_OK);
    EXPECT_EQ(length, 20000);
    IZEPDapoSession* attached = nullptr;
    EXPECT_EQ(session->GetMonitorSession(&attached), S_OK);
    EXPECT_EQ(attached, monitor.get());
    attached->Release();
    const HRESULT nulls[] = {session->GetEndState(nullptr),       session->GetSessionId(nullptr),
                             session->GetCookiePath(nullptr),     session->GetIsolated(nullptr),
                             session->GetMonitorSession(nullptr), session->GetServiceWakeEvent(0, nullptr),
                             session->GetRuntime(nullptr),        session->SetAtlSession(nullptr)};
    for (HRESULT hr : nulls) EXPECT_EQ(hr, platform::E_POINTER);

    // The end of the session ends both services; the monitor hears of each, by its key.
    EXPECT_EQ(object->CheckExpiry(S_OK), S_OK);
    // The monitor is told services by their keys; the session's end lets the monitor go.
    ASSERT_GE(monitor->calls.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(monitor->calls.end() - 3, monitor->calls.end()),
              (std::vector<std::string>{"ended " + std::to_string(2 << 16 | 0x4321),
                                        "ended " + std::to_string(1 << 16), "detach"}));
    EXPECT_EQ(session->SetDapoSession(nullptr), S_OK);
    EXPECT_EQ(monitor->calls.back(), "detach");
    // Neither the session nor the interface table holds a runtime any more: the test's own
    // reference is the only one.
    for (ComRuntime* runtime : {first.get(), second.get()}) {
      EXPECT_EQ(runtime->AddRef(), 2u);
      runtime->Release();
    }
  }
  first.Reset();
  second.Reset();
  EXPECT_EQ(ComRuntime::alive, 0);
}

TEST(HandlerSessionObject, FoundAgainThroughTheFrameworksSession) {
  ManualClock clock(100000, 1700000000000);
  platform::ComPtr<CZEPMemSession> atl(new CZEPMemSession(clock, 600000));
  EXPECT_FALSE(CZEPSessionObject::FromAtlSession(atl.get()));
  EXPECT_FALSE(CZEPSessionObject::FromAtlSession(nullptr));
  platform::ComPtr<CZEPSessionObject> session(new CZEPSessionObject(&clock));
  atl->SetSessionObject(session.get());
  session->SetAtlSession(atl.get());
  EXPECT_EQ(CZEPSessionObject::FromAtlSession(atl.get()).get(), session.get());
  EXPECT_EQ(session->GetAtlSession(), atl.get());
  // The framework asks the session object whether it may go: alive while it has not timed out.
  EXPECT_EQ(atl->IsExpired(), platform::S_FALSE);
  clock.Advance(601000);  // the framework counts whole seconds past the time-out
  EXPECT_EQ(atl->IsExpired(), S_OK);
  int32_t state = 0;
  session->GetEndState(&state);
  EXPECT_EQ(state, SessionEndState::kExpired);
  atl->SetSessionObject(nullptr);
}

}  // namespace
}  // namespace zep::web
