// A client spawns one zephost per session over a socket pair and drives assembled service
// programs through every interface: XML requests in and responses out (memory and file
// modes), command data, termination codes, E_PENDING and E_ABORT, events, the end of the
// socket as the last release, and killing a host that does not end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hosting/rpc/session_host.h"
#include "platform/thread.h"
#include "tests/support/file_test_support.h"
#include "tests/support/run_program.h"

namespace {

using namespace zep;
using hosting::rpc::SessionHost;
using platform::BSTR;
using platform::HRESULT;

std::string BinDir() {
  const char* bin = std::getenv("ZEP_BIN_DIR");
  return bin != nullptr ? bin : ".";
}

struct Text {
  BSTR s = nullptr;
  explicit Text(const std::string& t) : s(platform::SysAllocStringByteLen(t.data(), static_cast<uint32_t>(t.size()))) {}
  Text() = default;
  ~Text() { platform::SysFreeString(s); }
  std::string str() const { return s != nullptr ? std::string(s, platform::SysStringByteLen(s)) : std::string(); }
  bool null() const { return s == nullptr; }
};

// With exitStatus, the host's wait status lands there when the last reference goes.
platform::ComPtr<SessionHost> Spawn(int quitGraceMs = 35000, int* exitStatus = nullptr) {
  hosting::rpc::SpawnOptions options;
  options.zephostPath = BinDir() + "/zephost";
  options.environment = {std::string("RUNPATH=") + ZEP_HOSTING_PROGRAMS};
  options.quitGraceMs = quitGraceMs;
  options.exitStatus = exitStatus;
  SessionHost* host = nullptr;
  EXPECT_EQ(SessionHost::Spawn(options, &host), platform::S_OK);
  return platform::ComPtr<SessionHost>(host);
}

// Sends a request and collects the response, calling again with function 11 while pending.
HRESULT Exchange(SessionHost* host, const std::string& request, std::string* response, int32_t* disposition,
                 std::string* commands = nullptr) {
  Text in(request);
  Text out, data;
  HRESULT hr = host->ProcessXMLExchange(1, 5000, in.s, &out.s, &data.s, disposition);
  std::string collected = data.str();
  for (int i = 0; hr == platform::E_PENDING && i < 20; ++i) {
    platform::SysFreeString(out.s);
    platform::SysFreeString(data.s);
    out.s = data.s = nullptr;
    hr = host->ProcessXMLExchange(11, 5000, nullptr, &out.s, &data.s, disposition);
    collected += data.str();
  }
  *response = out.str();
  if (commands != nullptr) *commands = collected;
  return hr;
}

void StartService(SessionHost* host, const char* program) {
  ASSERT_EQ(host->BeginISAPISession(0, 1), platform::S_OK);
  Text command(program);
  ASSERT_EQ(host->RunCommandAsync(command.s), platform::S_OK);
}

bool XmllintAccepts(const std::string& document) {
  return zep::test::RunProgram({"/bin/sh", "-c", "exec xmllint --noout -"}, {}, document).exit_status == 0;
}

std::string Request(int n) {
  return "<?xml version=\"1.0\"?><request><field name=\"n\">" + std::to_string(n) + "</field></request>";
}

// The answer to a call that ends the program, polled with a time-out of 0: E_PENDING while the
// program is still ending, E_ABORT when it has already ended (its read answers at once, so a
// host thread that is slow to poll finds the engine thread gone).
::testing::Matcher<HRESULT> EndingProgram() {
  return ::testing::AnyOf(::testing::Eq(platform::E_PENDING), ::testing::Eq(platform::E_ABORT));
}

class Events final : public hosting::DispatchObject<hosting::IKVCobolRuntimeEvents> {
 public:
  HRESULT Fire_OnDapoConnected(int32_t, BSTR, int32_t) override { return platform::S_OK; }
  HRESULT Fire_OnDapoDisconnecting(int32_t) override { return platform::S_OK; }
  HRESULT Fire_AcceptDapoRequest(BSTR request, int32_t) override {
    if (request == nullptr) ++notices;
    return platform::S_OK;
  }
  HRESULT Fire_AbortDapoRequest(int32_t) override { return platform::S_OK; }
  std::atomic<int> notices{0};
};

TEST(SessionHostTest, MemoryServiceAnswersEachRequestAndEndsOnATerminationCode) {
  auto host = Spawn();
  int32_t pid = 0;
  EXPECT_EQ(host->GetProcessID(&pid), platform::S_FALSE);
  EXPECT_EQ(pid, host->ProcessId());
  platform::ComPtr<Events> events(new Events());
  uint32_t cookie = 0;
  ASSERT_EQ(host->Advise(static_cast<hosting::IKVCobolRuntimeEvents*>(events.get()), &cookie), platform::S_OK);
  StartService(host.get(), "SVCMEM");
  for (int n = 1; n <= 3; ++n) {
    const std::string request = Request(n);
    ASSERT_TRUE(XmllintAccepts(request)) << request;
    std::string response;
    int32_t disposition = -1;
    ASSERT_EQ(Exchange(host.get(), request, &response, &disposition), platform::S_OK);
    EXPECT_EQ(response, request);
    EXPECT_EQ(disposition, 7);
  }
  // Function -51: the program's next read answers 51 and the program ends.
  Text out;
  int32_t disposition = 0;
  EXPECT_THAT(host->ProcessXMLExchange(-51, 0, nullptr, &out.s, nullptr, &disposition), EndingProgram());
  int32_t exitCode = -1;
  HRESULT hr = platform::E_PENDING;
  for (int i = 0; hr == platform::E_PENDING && i < 20; ++i) hr = host->WaitForAsyncFinish(1000, &exitCode);
  EXPECT_EQ(hr, platform::S_OK);
  EXPECT_EQ(exitCode, 0);
  Text display;
  EXPECT_EQ(host->GetDisplayData(&display.s), platform::S_OK);
  // Each entry: 16 hexadecimal digits, a blank, the text, a NUL.
  const std::string shown = display.str();
  EXPECT_NE(shown.find(std::string(" END \0", 6)), std::string::npos) << shown;
  EXPECT_NE(shown.find(std::string(" 51\0", 4)), std::string::npos) << shown;
  Text again;
  EXPECT_EQ(host->GetDisplayData(&again.s), platform::S_OK);
  EXPECT_TRUE(again.null());
  EXPECT_GE(events->notices.load(), 3);  // one notice per response
  // The engine has ended: later exchanges are aborted.
  EXPECT_EQ(host->ProcessXMLExchange(1, 0, nullptr, nullptr, nullptr, nullptr), platform::E_ABORT);
  EXPECT_EQ(host->EndISAPISession(0), platform::S_OK);
  EXPECT_EQ(host->EndISAPISession(0), platform::S_FALSE);
  EXPECT_EQ(host->Unadvise(cookie), platform::S_OK);
}

// A debugger's side of the link: answers the connection as told and keeps the codes of the
// engine's requests.
class LinkListener final : public hosting::DispatchObject<hosting::IKVCobolRuntimeEvents> {
 public:
  explicit LinkListener(HRESULT answer) : answer_(answer) {}
  HRESULT Fire_OnDapoConnected(int32_t, BSTR, int32_t) override {
    ++connections;
    return answer_;
  }
  HRESULT Fire_OnDapoDisconnecting(int32_t) override { return platform::S_OK; }
  HRESULT Fire_AcceptDapoRequest(BSTR request, int32_t) override {
    if (request != nullptr && platform::SysStringByteLen(request) >= 8) {
      uint32_t code = 0;
      std::memcpy(&code, reinterpret_cast<const char*>(request) + 4, 4);
      firstCode.store(code);
      asked.Set();
    }
    return platform::S_OK;
  }
  HRESULT Fire_AbortDapoRequest(int32_t) override { return platform::S_OK; }
  std::atomic<int> connections{0};
  std::atomic<uint32_t> firstCode{0};
  platform::Event asked{true, false};

 private:
  HRESULT answer_;
};

TEST(SessionHostTest, TheListenersAnswerToTheEnginesLinkReachesTheEngine) {
  // Accepted (S_OK, S_FALSE), the engine links and asks its handshake; refused (a failure), it
  // makes no link and its run ends.
  for (HRESULT answer : {platform::S_OK, platform::S_FALSE, platform::E_FAIL}) {
    SCOPED_TRACE(answer);
    auto host = Spawn();
    platform::ComPtr<LinkListener> link(new LinkListener(answer));
    uint32_t cookie = 0;
    ASSERT_EQ(host->Advise(static_cast<hosting::IKVCobolRuntimeEvents*>(link.get()), &cookie), platform::S_OK);
    StartService(host.get(), "SVCMEM -ccr@0000");
    int32_t exitCode = -1;
    HRESULT hr = platform::E_PENDING;
    if (platform::Failed(answer)) {
      for (int i = 0; hr == platform::E_PENDING && i < 20; ++i) hr = host->WaitForAsyncFinish(1000, &exitCode);
      EXPECT_EQ(hr, platform::S_OK);
      EXPECT_NE(exitCode, 0);
      EXPECT_EQ(link->firstCode.load(), 0u);
    } else {
      ASSERT_EQ(platform::WaitForSingleObject(link->asked, 20000), platform::kWaitObject0);
      EXPECT_EQ(link->firstCode.load(), 61504u);
      // A failed reply (reply code 0): the run goes on unlinked and serves.
      std::string reply(48, '\0');
      reply[3] = 48;
      Text failed(reply);
      EXPECT_EQ(host->AcceptDapoResponse(failed.s, 0), platform::S_OK);
      std::string response;
      int32_t disposition = -1;
      EXPECT_EQ(Exchange(host.get(), "<a/>", &response, &disposition), platform::S_OK);
      EXPECT_EQ(response, "<a/>");
      Text out;
      EXPECT_THAT(host->ProcessXMLExchange(-51, 0, nullptr, &out.s, nullptr, &disposition), EndingProgram());
      for (int i = 0; hr == platform::E_PENDING && i < 20; ++i) hr = host->WaitForAsyncFinish(1000, &exitCode);
      EXPECT_EQ(hr, platform::S_OK);
    }
    EXPECT_EQ(link->connections.load(), 1);
    host->EndISAPISession(0);
    host->Unadvise(cookie);
  }
}

TEST(SessionHostTest, FileServiceReadsAndWritesTheExchangeFileAndSendsCommandData) {
  auto host = Spawn();
  StartService(host.get(), "SVCFILE");
  std::string response, commands;
  int32_t disposition = -1;
  ASSERT_EQ(Exchange(host.get(), "<a>first</a>", &response, &disposition, &commands), platform::S_OK);
  // The line-sequential record may come after a line end.
  EXPECT_NE(response.find("<reply><a>first</a>"), std::string::npos) << response;
  EXPECT_EQ(disposition, 0);
  EXPECT_EQ(commands, "<SessionParms InactivityTimeout=\"900\" />");
  ASSERT_EQ(Exchange(host.get(), "<b/>", &response, &disposition, &commands), platform::S_OK);
  EXPECT_NE(response.find("<reply><b/>"), std::string::npos) << response;
  EXPECT_EQ(commands, "");
  // Function 2 ends the program: its read answers 52.
  EXPECT_THAT(host->ProcessXMLExchange(2, 0, nullptr, nullptr, nullptr, nullptr), EndingProgram());
  int32_t exitCode = -1;
  HRESULT hr = platform::E_PENDING;
  for (int i = 0; hr == platform::E_PENDING && i < 20; ++i) hr = host->WaitForAsyncFinish(1000, &exitCode);
  EXPECT_EQ(hr, platform::S_OK);
}

TEST(SessionHostTest, ASecondRequestWhileOneIsOutstandingKeepsTheFirst) {
  auto host = Spawn();
  // The program takes a second over each request.
  StartService(host.get(), "SVCSLOW");
  Text first("<first/>"), second("<second/>");
  Text out;
  int32_t disposition = 0;
  // A time-out of 0 polls once.
  EXPECT_EQ(host->ProcessXMLExchange(1, 0, first.s, &out.s, nullptr, nullptr), platform::E_PENDING);
  EXPECT_EQ(host->ProcessXMLExchange(1, 0, second.s, &out.s, nullptr, nullptr), platform::E_PENDING);
  HRESULT hr = platform::E_PENDING;
  for (int i = 0; hr == platform::E_PENDING && i < 10; ++i) {
    hr = host->ProcessXMLExchange(11, 5000, nullptr, &out.s, nullptr, &disposition);
  }
  EXPECT_EQ(hr, platform::S_OK);
  EXPECT_EQ(out.str(), "<first/>");
  std::string response;
  EXPECT_EQ(Exchange(host.get(), "<third/>", &response, &disposition), platform::S_OK);
  EXPECT_EQ(response, "<third/>");
}

TEST(SessionHostTest, TheHostHandlesItsDirectoryKeyAndRefusesASecondSession) {
  auto host = Spawn();
  Text key("=setcurrentdirectory"), value("/tmp"), other("=Other"), path("ZEP_TEST_VARIABLE");
  EXPECT_EQ(host->ModifyEnvironmentVariable(key.s, value.s, 0), platform::S_OK);
  EXPECT_EQ(host->ModifyEnvironmentVariable(other.s, value.s, 0), platform::S_FALSE);
  EXPECT_EQ(host->ModifyEnvironmentVariable(path.s, value.s, 0), platform::S_OK);
  EXPECT_EQ(host->BeginISAPISession(0, 1), platform::S_OK);
  EXPECT_EQ(host->BeginISAPISession(0, 1), hosting::kErrorTooManySessions);
  platform::ErrorInfo info;
  ASSERT_TRUE(platform::GetErrorInfo(&info));
  EXPECT_EQ(info.description, "Too many KVISAPI sessions.");
  Text name;
  EXPECT_EQ(host->get_DefaultRegistryKey(&name.s), platform::S_OK);
  EXPECT_EQ(name.str(), "kvexec");
  Text tooLong(std::string(32, 'k')), longest(std::string(31, 'k'));
  EXPECT_EQ(host->put_DefaultRegistryKey(tooLong.s), platform::E_INVALIDARG);
  EXPECT_EQ(host->put_DefaultRegistryKey(longest.s), platform::S_OK);
  Text parsed;
  EXPECT_EQ(host->ParseCommandLine(name.s, &parsed.s), hosting::kErrorNoCachedInterface);
  // Outside a running engine every exchange is aborted, but function 5 reads the counter.
  EXPECT_EQ(host->ProcessXMLExchange(1, 0, nullptr, nullptr, nullptr, nullptr), platform::E_ABORT);
  int32_t counter = 0;
  EXPECT_EQ(host->ProcessXMLExchange(5, 0, nullptr, nullptr, nullptr, &counter), platform::S_OK);
  hosting::Variant tallies;
  EXPECT_EQ(host->GetLogInformation(&tallies), platform::E_FAIL);  // no engine loaded
}

TEST(SessionHostTest, TheEndOfTheSocketEndsTheHost) {
  pid_t pid = 0;
  int status = -1;
  {
    auto host = Spawn(35000, &status);
    pid = host->ProcessId();
    StartService(host.get(), "SVCMEM");
  }
  // The proxy's last release waited for the host: it is gone and reaped, and it ended by
  // itself, not by a signal.
  EXPECT_NE(kill(pid, 0), 0);
  EXPECT_TRUE(WIFEXITED(status)) << "wait status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The session's end reaches a program that waits for its next request: its read answers 52
// (the session asks the program to end), the program ends, and the host, asked again, answers
// and later ends by itself. Several rounds, since the end may meet the program just before its
// wait or inside it.
TEST(SessionHostTest, TheSessionsEndWakesTheProgramWaitingForARequest) {
  for (int round = 0; round < 4; ++round) {
    int status = -1;
    {
      auto host = Spawn(35000, &status);
      StartService(host.get(), "SVCEND");
      std::string response;
      int32_t disposition = -1;
      ASSERT_EQ(Exchange(host.get(), Request(round), &response, &disposition), platform::S_OK);
      EXPECT_EQ(response, Request(round));
      EXPECT_EQ(host->EndISAPISession(0), platform::S_OK);
      int32_t exitCode = -1;
      HRESULT hr = platform::E_PENDING;
      for (int i = 0; hr == platform::E_PENDING && i < 20; ++i) hr = host->WaitForAsyncFinish(1000, &exitCode);
      EXPECT_EQ(hr, platform::S_OK) << "round " << round;
      EXPECT_EQ(exitCode, 52) << "round " << round;
      // The session has ended: no more exchanges.
      EXPECT_EQ(host->ProcessXMLExchange(1, 0, nullptr, nullptr, nullptr, nullptr), platform::E_ABORT);
      EXPECT_EQ(host->EndISAPISession(0), platform::S_FALSE);
    }
    EXPECT_TRUE(WIFEXITED(status)) << "round " << round << ", wait status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "round " << round;
  }
}

// A run outside a web session: RunCommand runs the program to its end and answers its exit
// code; so do RunCommandAsync and WaitForAsyncFinish. SVCEND's first read answers 80 (not in
// web-server mode), which becomes its return code.
TEST(SessionHostTest, PlainRunsRunToTheirEnd) {
  for (bool async : {false, true}) {
    int status = -1;
    {
      auto host = Spawn(35000, &status);
      Text command("SVCEND");
      int32_t exitCode = -1;
      if (async) {
        ASSERT_EQ(host->RunCommandAsync(command.s), platform::S_OK);
        HRESULT hr = platform::E_PENDING;
        for (int i = 0; hr == platform::E_PENDING && i < 20; ++i) hr = host->WaitForAsyncFinish(1000, &exitCode);
        EXPECT_EQ(hr, platform::S_OK);
      } else {
        EXPECT_EQ(host->RunCommand(command.s, &exitCode), platform::S_OK);
      }
      EXPECT_EQ(exitCode, 80) << (async ? "RunCommandAsync" : "RunCommand");
      // The application object is never restarted.
      EXPECT_EQ(host->RunCommandAsync(command.s), platform::E_FAIL);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  }
}

// zephost started with a command line runs the program directly, through the application
// object or (/TEST) through the runtime object, its DISPLAY lines on standard output; a
// configuration appended to zephost's own file is read by the run.
TEST(SessionHostTest, ZephostRunsACommandLineDirectly) {
  engine::testing::ScratchDirectory dir;
  // A zephost of its own with a trailer, beside the libraries it loads.
  const std::string zephost = BinDir() + "/zephost";
  const std::string config = std::string("RUN-ATTR BLINK=NO\0", 18);
  const std::string badConfig = std::string("RUN-ATTR BLINK=NO\0RUN-SORT INTERMEDIATE-FILES=2\0\0", 49);
  auto withTrailer = [&](const std::string& name, const std::string& lines) {
    std::string bytes = engine::testing::ReadFileBytes(zephost);
    const size_t total = lines.size() + 5;
    bytes += lines + static_cast<char>(total & 0xFF) + static_cast<char>(total >> 8) + "KVC";
    engine::testing::WriteFileBytes(dir.File(name), bytes);
    chmod(dir.File(name).c_str(), 0700);
    return dir.File(name);
  };
  for (const char* library : {"libkvcbl12r.so", "libzepengine.so", "libzep_platform.so"}) {
    ASSERT_EQ(symlink((BinDir() + "/" + library).c_str(), dir.File(library).c_str()), 0) << library;
  }
  const std::string attached = withTrailer("zephost-attached", config + std::string(1, '\0'));
  const std::string refused = withTrailer("zephost-refused", badConfig);
  struct Case {
    std::vector<std::string> argv;
    int exitStatus;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {{zephost, "HELLO"}, 0, "HELLO, WORLD\n", "complete at line"},
      {{zephost, "/TEST", "HELLO"}, 0, "HELLO, WORLD\n", "complete at line"},
      {{attached, "HELLO"}, 0, "HELLO, WORLD\n", "complete at line"},
      // The attached configuration is read: its error ends the run with 251 and names it.
      {{refused, "HELLO"}, 251, "", "RUN-SORT INTERMEDIATE-FILES=2"},
  };
  for (const Case& c : cases) {
    test::ProgramResult r = test::RunProgram(c.argv, {std::string("RUNPATH=") + ZEP_EXAMPLES_DIR});
    const std::string what = c.argv[0] + " " + c.argv.back();
    EXPECT_EQ(r.exit_status, c.exitStatus) << what << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << what << "\n" << r.err;
  }
}

TEST(SessionHostTest, AHungHostIsKilledWithItsGroup) {
  auto host = Spawn(0);
  StartService(host.get(), "SVCMEM");
  int status = host->Kill(200);
  int ended = 0;
  EXPECT_TRUE(host->HasEnded(&ended));
  EXPECT_TRUE(WIFSIGNALED(status) || WIFEXITED(status));
  int32_t pid = 0;
  EXPECT_EQ(host->GetProcessID(&pid), hosting::kRpcDisconnected);
}

// A reply no call waits for is dropped as it comes and counted: one to a call never made, and
// one that came after its call had timed out. The call that waits still gets its own.
TEST(SessionHostTest, RepliesNoCallWaitsForAreDropped) {
  hosting::rpc::SpawnOptions options;
  options.zephostPath = ZEP_STRAY_HOST;
  options.callDeadlineMs = 0;  // a call's deadline is its own time-out
  SessionHost* spawned = nullptr;
  ASSERT_EQ(SessionHost::Spawn(options, &spawned), platform::S_OK);
  platform::ComPtr<SessionHost> host(spawned);
  int32_t pid = 0;
  EXPECT_EQ(host->GetProcessID(&pid), hosting::kRpcTimeout);  // call 1: answered only after call 2
  EXPECT_EQ(host->DroppedReplies(), 0u);
  int32_t exitCode = 0;
  EXPECT_EQ(host->WaitForAsyncFinish(60000, &exitCode), platform::S_OK);
  EXPECT_EQ(exitCode, 2);  // the reply to call 2, not call 1's late one
  EXPECT_EQ(host->DroppedReplies(), 2u);
}

TEST(SessionHostTest, ManySessionsAtOnce) {
  constexpr int kSessions = 6;
  constexpr int kExchanges = 4;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int s = 0; s < kSessions; ++s) {
    threads.emplace_back([s, &good] {
      auto host = Spawn();
      if (host->BeginISAPISession(s, kSessions) != platform::S_OK) return;
      Text command("SVCMEM");
      if (host->RunCommandAsync(command.s) != platform::S_OK) return;
      for (int n = 0; n < kExchanges; ++n) {
        const std::string request = Request(s * 100 + n);
        std::string response;
        int32_t disposition = 0;
        if (Exchange(host.get(), request, &response, &disposition) == platform::S_OK && response == request) ++good;
      }
      host->ProcessXMLExchange(-50, 0, nullptr, nullptr, nullptr, nullptr);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), kSessions * kExchanges);
}

}  // namespace
