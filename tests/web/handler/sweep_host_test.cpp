// The sweep with real session hosts: each zephost that ran a service program is gone, and
// reaped, once its session is swept, on the road of an expired session and on the forced
// unload of a program that does not answer.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "web/handler/session_host_runtime.h"

namespace zep::web {
namespace {

struct Text {
  platform::BSTR s = nullptr;
  explicit Text(const std::string& t) : s(platform::SysAllocStringByteLen(t.data(), static_cast<uint32_t>(t.size()))) {}
  ~Text() { platform::SysFreeString(s); }
};

hosting::rpc::SessionHost* StartHost(const char* program, const char* request) {
  hosting::rpc::SpawnOptions options;
  const char* bin = std::getenv("ZEP_BIN_DIR");
  options.zephostPath = std::string(bin ? bin : ".") + "/zephost";
  options.environment = {std::string("RUNPATH=") + ZEP_HOSTING_PROGRAMS};
  options.quitGraceMs = 5000;
  hosting::rpc::SessionHost* host = nullptr;
  EXPECT_EQ(hosting::rpc::SessionHost::Spawn(options, &host), platform::S_OK);
  if (!host) return nullptr;
  EXPECT_EQ(host->BeginISAPISession(0, 1), platform::S_OK);
  Text command(program);
  EXPECT_EQ(host->RunCommandAsync(command.s), platform::S_OK);
  if (request) {
    Text in(request);
    platform::BSTR out = nullptr;
    host->ProcessXMLExchange(1, 0, in.s, &out, nullptr, nullptr);
    platform::SysFreeString(out);
  }
  return host;
}

bool ProcessExists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

TEST(HandlerSweepHost, EverySweptSessionHostIsGone) {
  struct Case {
    const char* program;
    const char* request;  // sent before the sweep: SVCSLOW is then busy for a second
    bool valid;           // the validity flag of the sweeps
    bool complete;
  };
  const Case cases[] = {
      {"SVCEND", nullptr, false, false},   // inactivity: -50 wakes the program's wait
      {"SVCEND", nullptr, true, true},     // SessionComplete: -51
      {"SVCSLOW", "<busy/>", false, false},  // busy past the quit and the kill limit: unloaded
  };
  for (const auto& c : cases) {
    ManualClock clock(1000000, 1700000000000);
    pid_t pid = 0;
    {
      ServiceSession session(&clock);
      session.SetSessionId("HOSTTEST");
      hosting::rpc::SessionHost* host = StartHost(c.program, c.request);
      ASSERT_NE(host, nullptr);
      pid = host->ProcessId();
      ASSERT_TRUE(ProcessExists(pid));
      session.AddService(std::make_unique<SessionHostRuntime>(host), c.program, c.program);
      if (c.complete) session.SetEndState(SessionEndState::kComplete);
      HRESULT hr = platform::E_PENDING;
      // The quit limit (30 s) and the kill limit (600 s) pass within a few sweeps.
      for (int sweep = 0; sweep < 8 && hr == platform::E_PENDING; ++sweep) {
        hr = session.Sweep(c.valid);
        clock.Advance(310000);
      }
      EXPECT_EQ(hr, platform::S_OK) << c.program;
      EXPECT_EQ(session.ServiceCount(), 0u);
    }
    EXPECT_FALSE(ProcessExists(pid)) << c.program << ": the session host " << pid << " is left";
  }
}

}  // namespace
}  // namespace zep::web
