// The request handler's command data of service programs, and the session and server
// parameter blocks of stencil tags, applied to a handler with a live session. The first byte
// picks the reader; every input ends with its settings applied or refused, never a crash, and
// a block's measured length never passes its end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/web/handler/fake_thread_pool.h"
#include "web/handler/session_parms.h"
#include "web/handler/trace_buffer.h"
#include "web/isapi/framework/session_state.h"

namespace zep::web {
namespace {

// Each input gets its own Target and its own session, while one World serves the whole process.
// Target answers the readers with fixed values and keeps the service timeout and cookie path they
// set, so those settings end with the input. The session store and the trace outlive it, which is
// why each run closes its session and clears the trace before returning.
class Target final : public ParmsTarget {
 public:
  std::string SessionId() override { return id; }
  bool IsNewSession() override { return true; }
  std::string RequestUrl() override { return "http://h/app/sub/page.srf"; }
  // Knows a single name; for others it returns false and leaves *value untouched.
  bool ServerVariable(const char* name, std::string* value) override {
    if (std::string_view(name) != "APPL_MD_PATH") return false;
    *value = "/LM/W3SVC/1/ROOT/APP";
    return true;
  }
  ISessionStateService* SessionState() override { return state; }
  IThreadPoolConfig* ThreadPool() override { return &pool; }
  HRESULT SetServiceTimeout(int ms) override {
    serviceTimeout = ms;
    return platform::S_OK;
  }
  int GetServiceTimer() override { return serviceTimeout; }
  std::string SessionCookiePath() override { return cookiePath; }
  void SetSessionCookiePath(const std::string& path) override { cookiePath = path; }
  void SetSessionIsolated(bool) override {}
  void AddResponseHeader(const std::string&, const std::string&) override {}
  // A constant time, so that a saved input replays the same way.
  int64_t WallMs() override { return 1700000000000; }

  std::string id;
  ISessionStateService* state = nullptr;
  FakePool pool;
  int serviceTimeout = 300000;
  std::string cookiePath = "/app/";
};

struct World {
  World() {
    InstallThreadTrace(&trace);
    if (sessions->Initialize(nullptr, 600000, false) != platform::S_OK) abort();
  }
  // Must stay declared before sessions, whose initialiser takes a reference to it.
  ManualClock clock{0, 0};
  platform::ComPtr<SessionStateService> sessions{new SessionStateService(
      clock, [](Clock& clock, uint64_t timeout) -> ISession* { return new MemSession(clock, timeout); })};
  TraceBuffer trace;
};

}  // namespace
}  // namespace zep::web

using namespace zep::web;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Never deleted, because the trace installed for the thread is a member of it.
  static World* world = new World;
  Target target;
  char id[64];
  uint32_t length = sizeof id;
  zep::platform::ComPtr<ISession> session;
  if (world->sessions->CreateNewSession(id, &length, session.Put()) != zep::platform::S_OK) abort();
  target.id = id;
  target.state = world->sessions.get();
  // Empty when the input is the selector byte alone, so the readers also meet zero-length data.
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0:
      ParseCommandData(target, input);
      break;
    case 1:
    case 2: {
      // The length is measured first, on the same bytes the two calls below read. A selector of 4
      // goes on to the session parameters, 5 to the server's.
      if (ParameterBlockLength(input.data(), input.size()) > input.size()) abort();
      ReadParameterBlock(input);
      if (data[0] % 3 == 1)
        ApplySessionParms(target, input);
      else
        ApplyServerParms(target, input);
      break;
    }
  }
  // Without this, sessions would pile up in the shared World from one input to the next.
  world->sessions->CloseSession(id);
  world->trace.ClearTrace();
  return 0;
}
