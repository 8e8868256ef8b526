// The session object the framework's session holds: its log records (session start, service
// start, each request and response with the client's identity), the framework's expiry check
// as the sweep, and the way back from the framework's session to it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/web/handler/fake_request.h"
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
