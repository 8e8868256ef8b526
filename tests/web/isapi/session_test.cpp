// Sessions of the extension's session state service, on a clock the tests move.
#include <climits>

#include <gtest/gtest.h>

#include "web/isapi/framework/session_state.h"
#include "web/isapi/zep_mem_session.h"

namespace zep::web {
namespace {

using platform::ComPtr;
using platform::E_INVALIDARG;
using platform::S_FALSE;
using platform::S_OK;

// Milliseconds since the Unix epoch. GetLastAccess reports whole seconds, so the tests divide this
// by 1000 before they compare.
constexpr int64_t kWallStart = 1797510896000;  // 2026-12-17 12:34:56 UTC

// An owner's session object that records the verdict it was given and answers with a fixed
// one, or passes the given one on.
class FakeOwner final : public platform::ComObject<IZEPSessionControl> {
 public:
  // Without an answer CheckExpiry passes the session's verdict through unchanged; with one, the
  // fixed answer wins whatever was given.
  explicit FakeOwner(std::optional<HRESULT> answer = std::nullopt) : answer_(answer) {}
  HRESULT CheckExpiry(HRESULT hrExpired) override {
    given = hrExpired;
    ++calls;
    return answer_.value_or(hrExpired);
  }
  // Release returns the count that is left after the temporary AddRef is undone, so the result is
  // the number of references others hold, 1 for an object known to a single ComPtr.
  uint32_t References() {
    AddRef();
    return Release();
  }
  // Starts as a value that is neither S_OK nor S_FALSE, so a verdict that was never delivered
  // cannot pass for a real one.
  HRESULT given = 0x7FFFFFFF;
  int calls = 0;

 private:
  std::optional<HRESULT> answer_;
};

// QueryInterface adds a reference for its caller, and the returned ComPtr owns it, so callers
// release nothing by hand.
ComPtr<IZEPSessionPointer> PointerOf(ISession* session) {
  ComPtr<IZEPSessionPointer> pointer;
  EXPECT_EQ(session->QueryInterface(IZEPSessionPointer::kIid, pointer.PutVoid()), S_OK);
  return pointer;
}

// All times are in milliseconds. The two outputs are ints while the time-out is 64 bits wide,
// which is why INT_MAX serves as the clamped answer.
struct TimeoutCase {
  uint64_t timeoutMs;
  int64_t elapsedMs;
  bool noTimeout;
  int timeoutOut;
  int remainingOut;
};

// What is left is the time-out less the elapsed time cut to whole seconds, and not below zero:
// 10999 ms count as 10 s, so 600000 - 10000 = 590000. A time-out of 2147483647 or more, or the
// flag, gives INT_MAX for both values however much time has passed.
TEST(ZepMemSession, GetTimeoutsReportsTheTimeoutAndWhatIsLeftClamped) {
  const TimeoutCase cases[] = {
      {600000, 10000, false, 600000, 590000},       // 10 seconds ago
      {600000, 10999, false, 600000, 590000},       // whole seconds only
      {600000, 601000, false, 600000, 0},           // past the time-out
      {600000, 600000, false, 600000, 0},           // exactly at it
      {600000, 700000, true, INT_MAX, INT_MAX},     // the no-time-out flag
      {4294967296, 0, false, INT_MAX, INT_MAX},     // above 32 bits
      {2147483647, 5000, false, INT_MAX, INT_MAX},  // at the limit
      {2147483646, 1000, false, 2147483646, 2147482646},
  };
  for (const TimeoutCase& c : cases) {
    // The clock does not start at 0, so a period counted from zero instead of from the session's
    // creation would show: the first case would leave 585000 instead of 590000.
    ManualClock clock(5000, kWallStart);
    ComPtr<CZEPMemSession> session(new CZEPMemSession(clock, c.timeoutMs));
    if (c.noTimeout) session->SetNoTimeout(true);
    clock.Advance(c.elapsedMs);
    // The session never reports -1 in these cases, so an output that was not written fails the
    // comparison.
    int timeout = -1, remaining = -1;
    EXPECT_EQ(session->GetTimeouts(&timeout, &remaining), S_OK);
    EXPECT_EQ(timeout, c.timeoutOut) << c.timeoutMs << " " << c.elapsedMs;
    EXPECT_EQ(remaining, c.remainingOut) << c.timeoutMs << " " << c.elapsedMs;
    // Either output may be left out; a null pointer is no error.
    EXPECT_EQ(session->GetTimeouts(nullptr, nullptr), S_OK);
  }
}

// Verdicts read the other way round from what one may expect: S_OK means expired and S_FALSE means
// still alive.
struct ExpiryCase {
  const char* what;
  int64_t elapsedMs;
  bool attach;
  std::optional<HRESULT> ownerAnswer;
  bool noTimeout;
  HRESULT ownerGiven;  // what CheckExpiry receives (unchecked without an owner)
  HRESULT verdict;
};

// The elapsed whole seconds must exceed the time-out, so 600000 ms is alive and 601000 ms is
// expired. With an owner attached, the flag first turns the verdict to S_FALSE, the owner is then
// given that verdict, and its answer is final in both directions.
TEST(ZepMemSession, IsExpiredWeighsTheTimeoutTheFlagAndTheOwner) {
  const ExpiryCase cases[] = {
      {"alive at exactly the time-out", 600000, false, std::nullopt, false, 0, S_FALSE},
      {"expired a second past it", 601000, false, std::nullopt, false, 0, S_OK},
      {"the flag alone is not consulted", 601000, false, std::nullopt, true, 0, S_OK},
      {"owner confirms expiry", 601000, true, std::nullopt, false, S_OK, S_OK},
      {"the flag turns expiry into alive", 601000, true, std::nullopt, true, S_FALSE, S_FALSE},
      {"owner overrules alive", 10000, true, S_OK, false, S_FALSE, S_OK},
      {"owner overrules expired", 700000, true, S_FALSE, false, S_OK, S_FALSE},
  };
  for (const ExpiryCase& c : cases) {
    ManualClock clock(0, kWallStart);
    ComPtr<CZEPMemSession> session(new CZEPMemSession(clock, kDefaultSessionTimeoutMs));
    ComPtr<FakeOwner> owner(new FakeOwner(c.ownerAnswer));
    if (c.attach) session->SetSessionObject(owner.get());
    if (c.noTimeout) {
      // The flag's own access is the start of the period: set it first, then let time pass.
      session->SetNoTimeout(true);
    }
    clock.Advance(c.elapsedMs);
    EXPECT_EQ(session->IsExpired(), c.verdict) << c.what;
    if (c.attach) {
      // One IsExpired asks the owner exactly once, even when the time-out alone would already
      // settle the matter.
      EXPECT_EQ(owner->calls, 1) << c.what;
      EXPECT_EQ(owner->given, c.ownerGiven) << c.what;
    } else {
      EXPECT_EQ(owner->calls, 0) << c.what;
    }
  }
}

TEST(ZepMemSession, SessionObjectIsHeldWithAReferenceAndReplaced) {
  ManualClock clock(0, kWallStart);
  ComPtr<CZEPMemSession> session(new CZEPMemSession(clock, kDefaultSessionTimeoutMs));
  ComPtr<FakeOwner> first(new FakeOwner), second(new FakeOwner);
  EXPECT_EQ(first->References(), 1u);

  // The pointer has to be null on entry, because GetSessionObject refuses one that already holds a
  // value.
  IZEPSessionControl* out = nullptr;
  EXPECT_EQ(session->GetSessionObject(&out), S_OK);
  EXPECT_EQ(out, nullptr);  // none attached
  EXPECT_EQ(session->GetSessionObject(nullptr), E_INVALIDARG);

  EXPECT_EQ(session->SetSessionObject(first.get()), S_OK);
  EXPECT_EQ(first->References(), 2u);
  // The success code tells whether an earlier object was let go: S_FALSE when there was one, S_OK
  // when the slot was empty.
  EXPECT_EQ(session->SetSessionObject(second.get()), S_FALSE);  // replaced
  EXPECT_EQ(first->References(), 1u);

  IZEPSessionControl* taken = nullptr;
  EXPECT_EQ(session->GetSessionObject(&taken), S_OK);
  EXPECT_EQ(taken, second.get());
  // Three holders: the test's ComPtr, the session, and the reference that GetSessionObject added
  // for taken.
  EXPECT_EQ(second->References(), 3u);
  // A pointer that already holds a value is refused and left alone.
  EXPECT_EQ(session->GetSessionObject(&taken), E_INVALIDARG);
  EXPECT_EQ(taken, second.get());
  // A raw pointer gives nothing back by itself. Without this the count after detaching would be 2
  // instead of 1.
  taken->Release();

  EXPECT_EQ(session->SetSessionObject(nullptr), S_FALSE);  // detaches
  EXPECT_EQ(second->References(), 1u);
  EXPECT_EQ(session->SetSessionObject(nullptr), S_OK);  // nothing held any more

  session->SetSessionObject(first.get());
  session.Reset();  // the session's end releases its object
  EXPECT_EQ(first->References(), 1u);
}

TEST(ZepMemSession, AccessesAndTheFlagRestartTheInactivityPeriod) {
  ManualClock clock(0, kWallStart);
  ComPtr<CZEPMemSession> session(new CZEPMemSession(clock, kDefaultSessionTimeoutMs));
  clock.Advance(500000);
  session->UpdateLastAccess();
  clock.Advance(500000);
  // 1000 s have passed since the session was created, so only the update at 500 s keeps it alive.
  EXPECT_EQ(session->IsExpired(), S_FALSE);  // 500 s since the update
  std::string value;
  // The variable was never set and the result is ignored; the call matters only as an access. The
  // 600000 ms that follow end exactly at the time-out, which still counts as alive.
  session->GetVariable("x", &value);  // a framework access
  clock.Advance(600000);
  EXPECT_EQ(session->IsExpired(), S_FALSE);
  // A long debugging pause: switching the flag off starts the period again from then.
  session->SetNoTimeout(true);
  clock.Advance(3600000);
  session->SetNoTimeout(false);
  int remaining = 0;
  session->GetTimeouts(nullptr, &remaining);
  // The hour spent under the flag is not charged afterwards: the full 600000 ms are available
  // again.
  EXPECT_EQ(remaining, 600000);
  clock.Advance(601000);
  EXPECT_EQ(session->IsExpired(), S_OK);
}

class SessionServiceTest : public ::testing::Test {
 protected:
  // The service makes its sessions through the factory it is given, so each of them runs on the
  // clock that the test moves. The result is checked with EXPECT because googletest's ASSERT
  // macros return from the function and cannot be used in a constructor.
  SessionServiceTest()
      : service_(new SessionStateService(
            clock_, [](Clock& clock, uint64_t timeout) -> ISession* { return new CZEPMemSession(clock, timeout); })) {
    EXPECT_EQ(service_->Initialize(nullptr, kDefaultSessionTimeoutMs, false), S_OK);
  }
  ~SessionServiceTest() override { service_->Shutdown(); }

  // The length goes in as the buffer's size and comes back as the identifier's, 32 characters. The
  // returned string is read up to the terminating zero that the service writes into the buffer.
  std::string NewSession(ComPtr<ISession>* session) {
    char id[64];
    uint32_t length = sizeof id;
    EXPECT_EQ(service_->CreateNewSession(id, &length, session->Put()), S_OK);
    EXPECT_EQ(length, 32u);
    return id;
  }

  // Must stay declared before service_: members are constructed in the order of their declaration,
  // and the service's constructor is handed this clock.
  ManualClock clock_{1000, kWallStart};
  ComPtr<SessionStateService> service_;
};

TEST_F(SessionServiceTest, TheSweeperDropsASessionOnlyAfterTenMinutesUntouched) {
  ComPtr<ISession> session;
  std::string id = NewSession(&session);
  uint64_t timeout = 0;
  session->GetTimeout(&timeout);
  EXPECT_EQ(timeout, 600000u);
  ComPtr<ISession> untouched;
  std::string otherId = NewSession(&untouched);

  clock_.Advance(300000);
  session->SetVariable("visits", "1");  // touched half-way
  // 300000 + 300999 = 600999 ms for the untouched session, which counts as 600 whole seconds and
  // does not exceed the time-out.
  clock_.Advance(300999);               // the other one: 600.999 s, still within the time-out
  service_->Sweep();
  EXPECT_EQ(service_->SessionCount(), 2u);

  clock_.Advance(1);  // 601 s untouched
  service_->Sweep();
  ComPtr<ISession> found;
  EXPECT_EQ(service_->GetSession(otherId.c_str(), found.Put()), platform::E_FAIL);
  // The session touched half-way has been idle for only 301000 ms, so the same sweep leaves it.
  EXPECT_EQ(service_->GetSession(id.c_str(), found.Put()), S_OK);
  EXPECT_EQ(found.get(), session.get());
}

TEST_F(SessionServiceTest, AWallClockStepExpiresNothing) {
  ComPtr<ISession> session;
  std::string id = NewSession(&session);
  int64_t reported = 0;
  session->GetLastAccess(&reported);
  EXPECT_EQ(reported, kWallStart / 1000);
  const int64_t kDay = 86400000;
  // Only the wall clock jumps here; the clock that measures inactivity stands still, so no sweep
  // finds an idle session. After the last step the wall clock is 365 days past kWallStart.
  for (int64_t step : {30 * kDay, -30 * kDay, 365 * kDay}) {
    clock_.StepWall(step);
    service_->Sweep();
    EXPECT_EQ(service_->SessionCount(), 1u) << step;
  }
  // The reported time of the last access follows the wall clock.
  session->GetLastAccess(&reported);
  EXPECT_EQ(reported, (kWallStart + 365 * kDay) / 1000);
}

TEST_F(SessionServiceTest, TheOwnerKeepsASessionAliveThroughTheFlag) {
  ComPtr<ISession> session;
  std::string id = NewSession(&session);
  ComPtr<FakeOwner> owner(new FakeOwner);
  ComPtr<IZEPSessionPointer> pointer = PointerOf(session.get());
  // The owner is needed for this to work, since the flag has no effect on the verdict of a session
  // without one.
  pointer->SetSessionObject(owner.get());
  pointer->SetNoTimeout(true);
  clock_.Advance(7200000);
  service_->Sweep();
  EXPECT_EQ(service_->SessionCount(), 1u);
  EXPECT_EQ(owner->given, S_FALSE);
  pointer->SetNoTimeout(false);
  // Clearing the flag started a new period, so the two hours before it do not count and another
  // 601 s must pass before the sweep removes the session.
  clock_.Advance(601000);
  service_->Sweep();
  EXPECT_EQ(service_->SessionCount(), 0u);
}

TEST_F(SessionServiceTest, NamedSessionsAndClosing) {
  ComPtr<ISession> named;
  EXPECT_EQ(service_->CreateNewSessionByName("*", named.Put()), S_OK);
  ComPtr<ISession> again;
  EXPECT_EQ(service_->CreateNewSessionByName("*", again.Put()), E_INVALIDARG);
  EXPECT_EQ(service_->CreateNewSessionByName("", again.Put()), E_INVALIDARG);
  char small[8];
  uint32_t length = sizeof small;
  // Eight bytes cannot hold a 32-character identifier. The call fails and leaves no session
  // behind, as the count of 0 at the end shows.
  EXPECT_EQ(service_->CreateNewSession(small, &length, again.Put()), platform::E_OUTOFMEMORY);
  EXPECT_EQ(service_->CloseSession("*"), S_OK);
  // Closing a name that is no longer there is not an error but S_FALSE, so closing can be
  // repeated.
  EXPECT_EQ(service_->CloseSession("*"), S_FALSE);
  EXPECT_EQ(service_->SessionCount(), 0u);
}

}  // namespace
}  // namespace zep::web
