// The session object: the service timer on a clock the test moves, the end state, the
// running-service counter, the form IDs and cached pages, and the client identity of the log.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/web/scratch_directory.h"
#include "web/handler/zep_session.h"

namespace zep::web {
namespace {

// The registry of this test program lies in a directory of its own, so that the secret of
// the user hash is made there.
class RegistryEnvironment : public ::testing::Environment {
 public:
  // googletest calls SetUp before the first test runs, so the variable is in place before a test
  // asks for a user hash.
  void SetUp() override {
    dir_ = std::make_unique<testing::ScratchDirectory>("handler-reg");
    ::setenv("ZEP_REGISTRY_DIR", dir_->path().c_str(), 1);
  }
  void TearDown() override { dir_.reset(); }
  std::unique_ptr<testing::ScratchDirectory> dir_;
};
// googletest takes ownership of the environment and deletes it, so nothing here may. The constant
// exists so that its initializer registers the environment before the tests start.
const auto* const registry = ::testing::AddGlobalTestEnvironment(new RegistryEnvironment);

TEST(HandlerSession, ServiceTimer) {
  ManualClock clock(1000, 1700000000000);
  CZEPSession session(&clock);
  int32_t length = 0, remaining = 0;
  session.GetServiceTimer(&length, &remaining);
  EXPECT_EQ(length, 30000);  // the default service timeout
  EXPECT_EQ(remaining, 30000);

  struct Case {
    int64_t setMs;
    int32_t lengthMs;
  };
  // Lengths from 10000 to 3600000 ms are accepted and cut to whole seconds, so 120500 gives
  // 120000. Values just outside fall back to the default of 30000, while 0 selects the maximum.
  // The low 32 bits of 1 << 32 are all zero, so a value narrowed too early would pass for 0 and
  // give 3600000 instead of 30000.
  const Case cases[] = {{9999, 30000}, {3600001, 30000}, {10000, 10000}, {3600000, 3600000}, {0, 3600000},
                        {int64_t{1} << 32, 30000}, {120500, 120000}};
  for (const auto& c : cases) {
    // Without this step a timer that failed to restart would go unnoticed; with it, the remaining
    // time would come out 5000 ms short.
    clock.Advance(5000);
    session.SetServiceTimeout(c.setMs);
    session.GetServiceTimer(&length, &remaining);
    EXPECT_EQ(length, c.lengthMs) << c.setMs;
    EXPECT_EQ(remaining, c.lengthMs) << c.setMs << ": the timer restarts";
  }

  // The last case left a length of 120000 ms. One millisecond before that the timer still runs; at
  // exactly 120000 it has run out.
  clock.Advance(119999);
  EXPECT_EQ(session.IsServiceTimerRunning(nullptr, nullptr), 1);
  clock.Advance(1);
  int64_t total = 0, elapsed = 0;
  EXPECT_EQ(session.IsServiceTimerRunning(&total, &elapsed), 0);
  EXPECT_EQ(total, 120000);
  EXPECT_EQ(elapsed, 120000);
  // 5000 ms past the end, the remaining time stops at 0 instead of going negative.
  clock.Advance(5000);
  session.GetServiceTimer(&length, &remaining);
  EXPECT_EQ(remaining, 0);

  // The timer had already run out here, yet with the flag set it counts as running and both times
  // read INT_MAX.
  session.SetServiceTimerDisabled(true);
  session.GetServiceTimer(&length, &remaining);
  EXPECT_EQ(length, INT_MAX);
  EXPECT_EQ(remaining, INT_MAX);
  EXPECT_EQ(session.IsServiceTimerRunning(nullptr, nullptr), 1);
  session.SetServiceTimerDisabled(false);  // clearing the flag restarts the timer
  session.GetServiceTimer(&length, &remaining);
  // The restart keeps the length set last, 120000, and does not return to the default.
  EXPECT_EQ(remaining, 120000);
}

TEST(HandlerSession, IdleTimeAndEndState) {
  ManualClock clock(0, 1700000000000);
  CZEPSession session(&clock);
  int32_t idle = -1;
  clock.Advance(4500);
  session.GetIdleTime(&idle);
  EXPECT_EQ(idle, 4000);  // whole seconds
  session.Touch();
  EXPECT_EQ(session.RequestCount(), 1);
  session.GetIdleTime(&idle);
  EXPECT_EQ(idle, 0);
  // 3000000 seconds are 3000000000 ms, more than an int32_t holds, so the idle time is capped at
  // the largest whole second that fits, 2147483000 ms.
  clock.StepWall(int64_t{3000000} * 1000);
  session.GetIdleTime(&idle);
  EXPECT_EQ(idle, 2147483 * 1000);
  EXPECT_EQ(session.GetIdleTime(nullptr), platform::E_POINTER);

  int32_t state = -1;
  EXPECT_EQ(session.GetEndState(&state), platform::S_OK);
  EXPECT_EQ(state, SessionEndState::kActive);
  // An active session cannot be set to 0. The first end state sticks: after 2, setting 1 answers
  // S_FALSE and changes nothing.
  EXPECT_EQ(session.SetEndState(0), platform::E_UNEXPECTED);
  EXPECT_EQ(session.SetEndState(2), platform::S_OK);
  EXPECT_EQ(session.SetEndState(1), platform::S_FALSE);
  session.GetEndState(&state);
  EXPECT_EQ(state, SessionEndState::kComplete);
  EXPECT_EQ(session.GetEndState(nullptr), platform::E_POINTER);
}

TEST(HandlerSession, RunningServiceCounterNeverGoesBelowZero) {
  TraceBuffer trace;
  InstallThreadTrace(&trace);
  // Services counted earlier in the process may still be included, so the test reads the count
  // first. Adding -start - 5 would then give -5, which is held at 0.
  int32_t start = CountService(0);
  CountService(-start - 5);
  EXPECT_EQ(CountService(0), 0);
  EXPECT_EQ(CountService(1), 1);
  EXPECT_EQ(CountService(1), 2);
  EXPECT_EQ(CountService(-1), 1);
  EXPECT_EQ(CountService(-1), 0);
  EXPECT_EQ(CountService(-1), 0);
  // The buffer is a local object, so the thread must let go of it before the test returns, also
  // when the ASSERT below ends it early.
  InstallThreadTrace(nullptr);
  auto entries = trace.Entries();
  // One entry for each CountService call, including those that add 0 or find the counter already
  // at 0. Entries 0 to 2 are the setup calls, 3 and 4 the increments, 5 to 7 the decrements.
  ASSERT_EQ(entries.size(), 8u);
  EXPECT_EQ(entries[3].text, "Service counter incremented: 1 service program now running\n");
  EXPECT_EQ(entries[4].text, "Service counter incremented: 2 service programs now running\n");
  EXPECT_EQ(entries[7].text, "Service counter decremented: 0 service programs now running\n");
  EXPECT_EQ(entries[2].text, "Service counter: 0 service programs now running\n");
}

TEST(HandlerSession, FormIdsAndCachedResponses) {
  ManualClock clock(0, 0);
  CZEPSession session(&clock);
  // Five characters are refused and four accepted; the form ID of a stored response has the same
  // limit.
  EXPECT_EQ(session.SetFormId("ABCDE"), platform::E_INVALIDARG);
  EXPECT_EQ(session.SetFormId(nullptr), platform::E_POINTER);
  EXPECT_EQ(session.SetFormId("AB12"), platform::S_OK);
  EXPECT_EQ(session.CurrentFormId(), "AB12");

  std::string page, next;
  EXPECT_EQ(session.GetCachedResponse("@@@@", 0, &page, &next), platform::E_FAIL);
  EXPECT_EQ(session.StoreCachedResponse("F001", "F002", 2, "page two"), platform::S_OK);
  EXPECT_EQ(session.GetCachedResponse("F001", 2, &page, &next), platform::S_OK);
  EXPECT_EQ(page, "page two");
  EXPECT_EQ(next, "F002");
  // Only number 2 was stored. Number 1 lies below it and is found as an empty page, while 3 lies
  // past the end and fails.
  EXPECT_EQ(session.GetCachedResponse("F001", 1, &page, &next), platform::S_OK);
  EXPECT_EQ(page, "");
  EXPECT_EQ(session.GetCachedResponse("F001", 3, &page, &next), platform::E_FAIL);
  // Another form empties the cache first.
  EXPECT_EQ(session.StoreCachedResponse("F002", "F003", 0, "other"), platform::S_OK);
  EXPECT_EQ(session.GetCachedResponse("F002", 2, &page, &next), platform::E_FAIL);
  EXPECT_EQ(session.GetCachedResponse("F001", 0, &page, &next), platform::E_FAIL);
  EXPECT_EQ(session.StoreCachedResponse("F0023", "F003", 0, "x"), platform::E_INVALIDARG);
  session.ResetFormIds();
  EXPECT_EQ(session.CurrentFormId(), "");
  // The same lookup failed at the start of the test; it succeeds once the form IDs are reset.
  EXPECT_EQ(session.GetCachedResponse("@@@@", 0, &page, &next), platform::S_OK);
}

TEST(HandlerSession, ClientIdentity) {
  struct Case {
    const char* https;
    const char* user;
    const char* subject;
    int level;
    const char* hashed;  // the text whose hash is logged, or null
  };
  // A certificate subject takes precedence over the user name, both for the level and for the
  // hashed text. HTTPS adds 10 to either: 30 becomes 40 and 10 becomes 20. With neither name the
  // level is 0, even over HTTPS.
  const Case cases[] = {
      {"on", "bob", "CN=Bob", 40, "CN=Bob"}, {"on", "bob", "", 20, "bob"}, {"ON", "bob", "", 20, "bob"},
      {"off", "bob", "", 10, "bob"},         {"off", "", "CN=Bob", 30, "CN=Bob"}, {"on", "", "", 0, nullptr},
  };
  for (const auto& c : cases) {
    ClientIdentity identity = MakeClientIdentity(c.https, c.user, c.subject, "10.0.0.1");
    EXPECT_EQ(identity.level, c.level) << c.user << "/" << c.subject;
    EXPECT_EQ(identity.address, "10.0.0.1");
    if (!c.hashed) {
      EXPECT_EQ(identity.userHash, "");
      continue;
    }
    EXPECT_EQ(identity.userHash, UserHash(c.hashed));
    ASSERT_EQ(identity.userHash.size(), 32u);
    EXPECT_EQ(identity.userHash.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  }
  // A keyed hash: not the plain digest of the name, and the same for the same name.
  EXPECT_NE(UserHash("bob"), "9F9D51BC70EF21CA5C14F307980A29D8");  // MD5 of "bob"
  EXPECT_EQ(UserHash("bob"), UserHash("bob"));
  // Case counts in the name, unlike in the HTTPS value, where "ON" and "on" give the same level.
  EXPECT_NE(UserHash("bob"), UserHash("Bob"));
}

}  // namespace
}  // namespace zep::web
