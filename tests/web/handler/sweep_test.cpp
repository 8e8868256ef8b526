// The end of a session's services on every road of the sweep, on a clock the test moves, with
// service programs that answer as the test scripts them.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "web/handler/service_sweep.h"

namespace zep::web {
namespace {

using platform::E_ABORT;
using platform::E_PENDING;
using platform::S_FALSE;
using platform::S_OK;

// Belongs to the fixture and not to a runtime, so a test can still read what a program was asked
// after the session has destroyed that runtime.
struct RuntimeLog {
  std::vector<int32_t> codes;
  std::vector<std::string> calls;
};

// Plays a service program. Each exchange is noted by its function code and answered with a value
// the test may change between sweeps: E_PENDING for a program that has not ended yet, E_ABORT for
// one that reports its end.
class ScriptedRuntime final : public ServiceRuntime {
 public:
  ScriptedRuntime(RuntimeLog* log, HRESULT answer) : answer(answer), log_(log) {}
  HRESULT ProcessExchange(int32_t function) override {
    log_->codes.push_back(function);
    // STOP RUN has an answer of its own, so a program can ignore it whatever it says to the other
    // codes.
    if (function == ExchangeFunction::kStopRun) return stopAnswer;
    return answer;
  }
  // Nineteen ones make the log columns "1 3 6": one tally, a sum of three and a sum of six. Two
  // such services add up to "2 6 12".
  HRESULT GetLogInformation(std::vector<int32_t>* tallies) override {
    *tallies = std::vector<int32_t>(19, 1);
    return S_OK;
  }
  HRESULT EndISAPISession() override {
    log_->calls.push_back("EndISAPISession");
    return endFails ? platform::E_FAIL : S_OK;
  }
  HRESULT RequestTermination() override {
    log_->calls.push_back("RequestTermination");
    return S_OK;
  }
  void Release(bool forced) override { log_->calls.push_back(forced ? "Release forced" : "Release"); }

  HRESULT answer;  // to every other function code
  HRESULT stopAnswer = E_PENDING;
  bool endFails = false;

 private:
  // Not owned. It must outlive the runtime, because Release still writes to it while the session
  // is being torn down.
  RuntimeLog* log_;
};

// Keeps a line of text for the end of a service ("v") and of a session ("s"), in the order they
// arrive; the other log calls succeed without leaving a record.
class RecordingLog final : public platform::ComObject<IZEPLoggingService> {
 public:
  HRESULT LogStart(const char*, int, const char*) override { return S_OK; }
  HRESULT LogSessionStart(const char*, int, const char*, const char*, int) override { return S_OK; }
  HRESULT LogServiceStart(const char*, int, const char*, const char*, int, int, const char*) override { return S_OK; }
  HRESULT LogRequest(const char*, int, const char*, const char*, int, int, int64_t) override { return S_OK; }
  HRESULT LogResponse(const char*, int, const char*, const char*, int, int, int64_t) override { return S_OK; }
  // The record holds session, service number, level, requests, fourth counter and tally columns.
  // "v SID 1 -1 0 -1 1 3 6" is service 1 at level -1 with 0 requests, a fourth counter of -1 and
  // the columns 1 3 6.
  HRESULT LogServiceEnd(const char* session, int, const char*, const char*, int level, int service, int64_t requests,
                        int64_t, int64_t, int64_t fourth, IKVHistIO* tallies) override {
    std::string columns;
    tallies->FormatTallies(&columns);
    records.push_back("v " + std::string(session) + " " + std::to_string(service) + " " + std::to_string(level) + " " +
                      std::to_string(requests) + " " + std::to_string(fourth) + " " + columns);
    return S_OK;
  }
  HRESULT LogSessionEnd(const char* session, int, const char*, const char*, int level, int64_t, int64_t, int64_t,
                        int64_t fourth, IKVHistIO* tallies) override {
    std::string columns;
    tallies->FormatTallies(&columns);
    records.push_back("s " + std::string(session) + " " + std::to_string(level) + " " + std::to_string(fourth) + " " +
                      columns);
    return S_OK;
  }
  HRESULT LogEnd(int64_t, int64_t, int64_t, int64_t, IKVHistIO*) override { return S_OK; }
  std::vector<std::string> records;
};

// Leaves out the "Service counter" entries, so that the tests can count and index the others by
// position.
std::vector<std::string> Texts(TraceBuffer& trace) {
  std::vector<std::string> texts;
  for (const auto& entry : trace.Entries())
    if (entry.text.rfind("Service counter", 0) != 0) texts.push_back(entry.category + ": " + entry.text);
  return texts;
}

class SweepTest : public ::testing::Test {
 protected:
  // The session takes ownership of the runtime. The returned pointer is for changing the script
  // and is good only until the session drops the service.
  ScriptedRuntime* Add(ServiceSession& session, HRESULT answer, const char* name = "S") {
    auto runtime = std::make_unique<ScriptedRuntime>(&runtime_, answer);
    ScriptedRuntime* raw = runtime.get();
    session.AddService(std::move(runtime), name, "cmd");
    CountService(1);
    return raw;
  }
  ManualClock clock_{100000, 1700000000000};
  RuntimeLog runtime_;
  RecordingLog log_;
};

// With a true validity flag and no end asked for, the sweep sends the program no function code and
// writes no trace.
TEST_F(SweepTest, AnActiveSessionWithOneRunningServiceStays) {
  ServiceSession session(&clock_, &log_);
  Add(session, S_OK);
  EXPECT_EQ(session.Sweep(true), S_FALSE);
  EXPECT_TRUE(runtime_.codes.empty());
  EXPECT_TRUE(session.Trace().Entries().empty());
}

// The same session without services stays while the flag is true and ends with S_OK once it is
// false, as there is no program to wait for.
TEST_F(SweepTest, ExpiredWithoutServices) {
  ServiceSession session(&clock_, &log_);
  session.SetSessionId("SID");
  EXPECT_EQ(session.Sweep(true), S_FALSE);
  clock_.Advance(1000);
  EXPECT_EQ(session.Sweep(false), S_OK);
  int32_t state = 0;
  session.GetEndState(&state);
  EXPECT_EQ(state, SessionEndState::kExpired);
  auto entries = session.Trace().Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].category, "$SESSIONTERM$");
  EXPECT_EQ(entries[0].text.rfind("<Session Termination> [", 0), 0u);
  EXPECT_EQ(entries[1].text, "Session expired 1 second after last request, no service, unloading session now\n");
  EXPECT_EQ(session.Sweep(false), S_OK);
  // The repeated sweep adds one entry, not two: the expiry message comes again, the
  // "$SESSIONTERM$" entry does not.
  EXPECT_EQ(session.Trace().Entries().size(), 3u) << "the termination entry is written once";
}

TEST_F(SweepTest, QuitLimitThenStopRunThenKillLimit) {
  {
    // The inner block destroys the session before the log records are compared, so whatever its
    // destructor logs is included.
    ServiceSession session(&clock_, &log_);
    session.SetSessionId("SID");
    Add(session, E_PENDING);
    EXPECT_EQ(session.Sweep(false), E_PENDING);  // -50, the 30 second timer starts
    clock_.Advance(29000);
    EXPECT_EQ(session.Sweep(false), E_PENDING);
    clock_.Advance(1000);
    EXPECT_EQ(session.Sweep(false), E_PENDING);  // quit limit: STOP RUN
    clock_.Advance(599000);
    EXPECT_EQ(session.Sweep(false), E_PENDING);
    clock_.Advance(1000);
    // The kill limit counts from the STOP RUN request at 30 seconds, not from the first sweep: 30
    // + 599 seconds is still pending, 30 + 600 unloads.
    EXPECT_EQ(session.Sweep(false), S_OK);  // kill limit: unloaded
    EXPECT_EQ(session.ServiceCount(), 0u);
    // By sweep: -50 at 0 s, -50 at 29 s, then -50 followed by 2 (STOP RUN) at 30, 629 and 630 s.
    // The program is asked again each time before the limits are applied, so a late answer could
    // still count.
    EXPECT_EQ(runtime_.codes, (std::vector<int32_t>{-50, -50, -50, 2, -50, 2, -50, 2}));
    EXPECT_EQ(runtime_.calls, (std::vector<std::string>{"EndISAPISession", "RequestTermination", "Release forced"}));
    // The first expected text is copied from the trace itself, so it is not really compared; the
    // six after it are.
    EXPECT_EQ(Texts(session.Trace()),
              (std::vector<std::string>{
                  session.Trace().Entries()[0].category + ": " + session.Trace().Entries()[0].text,
                  "Async: Session \"S{1}\" expired 0 seconds after last request, requesting service termination (30 "
                  "second timer started)\n",
                  "Async: Session \"S{1}\" expired while running, service did not respond to ServiceComplete response "
                  "(limit 30 secs, actual=30 secs)\n",
                  "Async: Session \"S{1}\" requesting immediate STOP RUN (started 600 second timer)\n",
                  "Async: Service \"S{1}\" completely unresponsive, service did not respond to STOP RUN request (limit "
                  "600 secs, actual=600 secs)\n",
                  "Async: Service \"S{1}\" being forcibly unloaded NOW!\n", "Async: Unloading session!\n"}));
  }
  // The service's tallies have been carried into the session's record, and each end is logged
  // once.
  EXPECT_EQ(log_.records, (std::vector<std::string>{"v SID 1 -1 0 -1 1 3 6", "s SID -1 -1 1 3 6"}));
}

TEST_F(SweepTest, TheProgramEndsWithinTheQuitLimit) {
  struct Case {
    int64_t afterMs;
    const char* message;
  };
  // Both cases share the fixture's clock, so the seconds count from EndService and not from the
  // clock's start: 30 - 3 = 27 left, and 30 - 1 = 29 with "second" in the singular.
  const Case cases[] = {
      {3000, "Async: Service \"S{1}\" terminated after 3 seconds (27 seconds left)\n"},
      {1000, "Async: Service \"S{1}\" terminated after 1 second (29 seconds left)\n"},
  };
  for (const auto& c : cases) {
    ServiceSession session(&clock_, &log_);
    ScriptedRuntime* runtime = Add(session, E_PENDING);
    EXPECT_EQ(session.EndService(true), S_OK);  // the program's own STOP RUN was seen
    // A service already being ended answers S_FALSE.
    EXPECT_EQ(session.EndService(true), S_FALSE);
    clock_.Advance(c.afterMs);
    // Must be set before the sweep, which drops the service on this answer and leaves the pointer
    // dangling.
    runtime->answer = E_ABORT;  // the program now reports that it has ended
    EXPECT_EQ(session.Sweep(true), S_FALSE);  // an active session stays
    EXPECT_EQ(session.ServiceCount(), 0u);
    auto texts = Texts(session.Trace());
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1], c.message);
  }
}

TEST_F(SweepTest, DestroyingASessionRevokesEveryService) {
  {
    ServiceSession session(&clock_, &log_);
    session.SetSessionId("SID");
    Add(session, S_OK, "A");
    ScriptedRuntime* second = Add(session, S_OK, "B");
    // B is added last but torn down first, so the failure falls at the very start of the teardown
    // and shows whether A and the session record are still reached.
    second->endFails = true;
  }
  // Services end in reverse order of adding, and the session's record comes last because its
  // columns are the sums of both services.
  EXPECT_EQ(log_.records,
            (std::vector<std::string>{"v SID 2 -1 0 -1 1 3 6", "v SID 1 -1 0 -1 1 3 6", "s SID -1 -1 2 6 12"}));
  // A failing EndISAPISession still lets RequestTermination run.
  EXPECT_EQ(runtime_.calls,
            (std::vector<std::string>{"EndISAPISession", "RequestTermination", "Release", "EndISAPISession",
                                      "RequestTermination", "Release"}));
}

TEST_F(SweepTest, CompleteSessionEndsEveryService) {
  ServiceSession session(&clock_, &log_);
  Add(session, E_ABORT, "A");
  Add(session, platform::E_FAIL, "B");
  // The complete state overrides the true validity flag: the sweep sends -51 where an expired
  // session sends -50.
  session.SetEndState(SessionEndState::kComplete);
  EXPECT_EQ(session.Sweep(true), S_OK);
  EXPECT_EQ(runtime_.codes, (std::vector<int32_t>{-51, -51}));
  auto texts = Texts(session.Trace());
  ASSERT_EQ(texts.size(), 6u);
  // E_FAIL also counts as the program's end, so one sweep is enough, but it is reported as
  // unexpected with the code in hex. E_ABORT from A gives the ordinary message. B's text precedes
  // A's, again last added first.
  EXPECT_EQ(texts[2], "ZEP: Service \"B{2}\" terminated unexpectedly with error 80004005 (\"error 80004005\") while "
                      "awaiting normal termination\n");
  EXPECT_EQ(texts[4], "Async: Service \"A{1}\" terminated after 0 seconds (30 seconds left)\n");
}

}  // namespace
}  // namespace zep::web
