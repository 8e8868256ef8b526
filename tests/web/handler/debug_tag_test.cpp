// Remote debugging of a web session: the debug address list, the Debug tag's settings and
// messages, and the attach to a monitor debugging session of the extension's session state,
// here a fake monitor that records what the web session tells it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/handler/debug_tag.h"
#include "web/handler/handler_utilities.h"
#include "web/handler/request_handler.h"
#include "web/handler/session_object.h"
#include "web/handler/trace_buffer.h"
#include "web/isapi/zep_mem_session.h"

namespace zep::web {
namespace {

using platform::S_FALSE;
using platform::S_OK;

// A monitor debugging session as the request handler meets it in the session state.
class FakeMonitor final : public platform::ComObject<IZEPSessionControl, IZEPDapoSession> {
 public:
  // Hands the result back unchanged, so the fake does not alter an expiry decision.
  HRESULT CheckExpiry(HRESULT hrExpired) override { return hrExpired; }
  HRESULT AttachSession(IUnknown* p) override { return Note("attach", p); }
  HRESULT DetachSession(IUnknown* p) override { return Note("detach", p); }
  HRESULT IsSessionAttached(IUnknown* p) override { return Note("attached?", p); }
  HRESULT AttachService(IUnknown* p, int id) override { return Note("service+" + std::to_string(id), p); }
  HRESULT DetachService(IUnknown* p, int id) override { return Note("service-" + std::to_string(id), p); }
  std::vector<std::string> calls;

 private:
  HRESULT Note(const std::string& call, IUnknown* p) {
    // The session is handed over as its IZEPSession.
    platform::ComPtr<IZEPSession> as;
    // One object can have a different address for each of its interfaces, so the pointer must
    // equal the one QueryInterface gives for IZEPSession. Otherwise, or for null, the entry gets a
    // suffix that makes the comparison of calls fail.
    bool session = p && platform::Succeeded(p->QueryInterface(IZEPSession::kIid, as.PutVoid())) && as.get() == p;
    calls.push_back(session ? call : call + " (not a session)");
    return S_OK;
  }
};

// A debug target backed by a real session object. Settings and monitor are kept in that session,
// while the inherited monitor member belongs to one request, so a test can reset it to play a
// later request of the same session.
class FakeTarget final : public DebugTarget {
 public:
  DebugSettings& Debugging() override { return session->Debugging(); }
  ISessionStateService* SessionState() override { return state; }
  std::string Cookie(const std::string& name) override { return name == "DEBUG_VORIRE" ? cookie : ""; }
  std::string ClientAddress() override { return address; }
  platform::ComPtr<IZEPDapoSession> SessionMonitor() override { return session->GetMonitorSession(); }
  HRESULT SetSessionMonitor(IZEPDapoSession* m) override { return session->SetDapoSession(m); }
  bool ServiceTimerDisabled() override { return false; }
  std::string WebSessionId() override { return "web"; }

  platform::ComPtr<CZEPSessionObject> session{new CZEPSessionObject()};
  ISessionStateService* state = nullptr;
  std::string cookie, address = "127.0.0.1";
};

// Parses the text between the tag's parentheses, such as ON,ID=a1, into the parameter block that
// RenderDebugTag takes. A parse error is recorded as a test failure, but the test goes on.
std::string Block(const std::string& parameter) {
  std::string block;
  EXPECT_EQ(ParseParameterList(parameter, &block), HTTP_SUCCESS) << parameter;
  return block;
}

// A session state service on a clock the test moves, one target, and a trace buffer that catches
// the tag's messages. Tests put monitors into the service with Monitor, render a tag, then compare
// Attached and Messages.
class DebugTagTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallThreadTrace(&trace);
    ASSERT_EQ(sessions->Initialize(nullptr, 600000, false), S_OK);
    target.state = sessions.get();
  }
  void TearDown() override {
    // Takes the monitor out of the session while the service is still running and the trace still
    // installed.
    target.SetSessionMonitor(nullptr);
    InstallThreadTrace(nullptr);
    sessions->Shutdown();
  }
  // A monitor session of that name in the session state.
  platform::ComPtr<FakeMonitor> Monitor(const char* name) {
    // A named session holds its object behind IZEPSessionPointer, and the fake is put there. The
    // caller gets a reference too and can read its calls.
    platform::ComPtr<ISession> session;
    EXPECT_EQ(sessions->CreateNewSessionByName(name, session.Put()), S_OK);
    platform::ComPtr<IZEPSessionPointer> pointer;
    EXPECT_EQ(session->QueryInterface(IZEPSessionPointer::kIid, pointer.PutVoid()), S_OK);
    platform::ComPtr<FakeMonitor> monitor(new FakeMonitor);
    pointer->SetSessionObject(monitor.get());
    return monitor;
  }
  // Returns the entries so far and clears the trace, so the next call sees new ones alone. An
  // entry of a category other than ZEP is marked with it, as in "@Virelle: ...".
  std::vector<std::string> Messages() {
    std::vector<std::string> texts;
    for (const auto& entry : trace.Entries())
      texts.push_back(entry.category == "ZEP" ? entry.text : "@" + entry.category + ": " + entry.text);
    trace.ClearTrace();
    return texts;
  }
  std::string Attached() { return target.monitor ? target.monitorId : "(none)"; }

  // Declared before sessions, whose initializer uses it, and so also destroyed after it.
  ManualClock clock{0, 0};
  platform::ComPtr<SessionStateService> sessions{new SessionStateService(
      clock, [](Clock& clock, uint64_t timeout) -> ISession* { return new CZEPMemSession(clock, timeout); })};
  FakeTarget target;
  TraceBuffer trace;
};

TEST(DebugAddressList, ParsesAndAdmits) {
  struct Case {
    const char* list;
    std::vector<const char*> admitted, refused;
  };
  const Case cases[] = {
      {"10.0.0.0/8 ::1", {"10.1.2.3", "127.0.0.1", "::1"}, {"11.0.0.1", "127.0.0.2"}},
      {"192.168.1.7/24", {"192.168.1.0", "192.168.1.255"}, {"192.168.2.0", "192.168.0.255"}},
      {"127.0.0.1", {"127.0.0.1", "::1"}, {"10.0.0.1"}},
      {"10.0.0.1-10.0.0.9  fe80::1%2", {"10.0.0.5", "fe80::1"}, {"10.0.0.10"}},
      {"1.2.3.4/0", {"0.0.0.2", "255.255.255.255"}, {"fe80::2"}},
  };
  for (const Case& c : cases) {
    DebugSettings settings;
    settings.addresses = ParseDebugAddressList(c.list);
    auto admits = [&](const char* text) {
      IpAddress address;
      EXPECT_TRUE(ParseIpAddress(text, &address)) << text;
      // Scopes are cleared on both sides, so fe80::1 listed with scope 2 matches an address
      // without one. The loop copies the range, which leaves settings as parsed.
      address.scope = 0;
      for (AddressRange range : settings.addresses) {
        range.low.scope = range.high.scope = 0;
        if (IsAddressInRange(range, address)) return true;
      }
      return false;
    };
    for (const char* a : c.admitted) EXPECT_TRUE(admits(a)) << c.list << " should admit " << a;
    for (const char* a : c.refused) EXPECT_FALSE(admits(a)) << c.list << " should refuse " << a;
  }
  EXPECT_TRUE(ParseDebugAddressList("any").empty());
  EXPECT_TRUE(ParseDebugAddressList(" ALL, 10.0.0.1").empty());
  DebugSettings shown;
  shown.addresses = ParseDebugAddressList("10.0.0.0/8 ::1 fe80::1%3");
  EXPECT_EQ(FormatDebugAddressList(shown), "10.0.0.0-10.255.255.255, ::1, 127.0.0.1, fe80::1%3");
}

TEST(DebugAddressList, Errors) {
  const std::pair<const char*, const char*> cases[] = {
      {"x", "Internet address \"x\" is invalid"},
      {"10.0.0.1 zz", "Internet address \"zz\" is invalid"},
      {"1.2.3.4-y", "Target internet address \"y\" is invalid"},
      {"1.2.3.4/33", "CIDR mask must range between 0 and 32 (33 was specified)"},
      {"fe80::1/16", "CIDR mask may only be specified with IPv4 addresses"},
      {"1.2.3.4/", "A decimal value must be specified"},
      {"1.2.3.4/q", "The value \"q\" is not a valid positive number"},
      {"1.2.3", "Internet address \"1.2.3\" is invalid"},
      // 0.0.0.0 is the unspecified address, no IPv4 address of a client.
      {"0.0.0.0/0", "CIDR mask may only be specified with IPv4 addresses"},
  };
  for (const auto& [list, message] : cases) {
    try {
      ParseDebugAddressList(list);
      ADD_FAILURE() << list << " parsed";
    } catch (const CKVException& e) {
      EXPECT_STREQ(e.what(), message) << list;
    }
  }
}

TEST_F(DebugTagTest, SettingsAndMessages) {
  struct Case {
    const char* parameter;
    bool enabled;
    const char* ids;
    const char* addresses;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"ON,ID=a1/b-2 c_3", true, "a1/b-2, c_3", "",
       {"Processing {{Debug(ON)}} tag, remote debugging is now enabled for a1/b-2, c_3 from any IP\n"}},
      {"on,ID=x!y", true, "a1/b-2, c_3, x", "",
       {"Ignored {{Debug(on,ID=!y)}} tag, invalid ID (must be alphanumeric, '/', '\\', '_', or '-')\n",
        "Processing {{Debug(on)}} tag, remote debugging is now enabled for a1/b-2, c_3, x from any IP\n"}},
      {"ON,IP=10.0.0.0/8", true, "a1/b-2, c_3, x", "10.0.0.0-10.255.255.255",
       {"Processing {{Debug(ON)}} tag, remote debugging is now enabled for a1/b-2, c_3, x from "
        "10.0.0.0-10.255.255.255\n",
        "@Virelle: Not attaching to a Virelle monitor session: client 127.0.0.1 is not in the debug IP list\n"}},
      {"ON,IP=999.1.1.1", true, "a1/b-2, c_3, x", "10.0.0.0-10.255.255.255",
       {"Ignored invalid IP in {{Debug(ON,IP=999.1.1.1)}} tag: Internet address \"999.1.1.1\" is invalid\n",
        "Processing {{Debug(ON)}} tag, remote debugging is now enabled for a1/b-2, c_3, x from "
        "10.0.0.0-10.255.255.255\n",
        "@Virelle: Not attaching to a Virelle monitor session: client 127.0.0.1 is not in the debug IP list\n"}},
      {"ON,NOIP,COLOR=red", true, "a1/b-2, c_3, x", "",
       {"Ignored invalid option in {{Debug(ON,COLOR=red)}} tag\n",
        "Processing {{Debug(ON)}} tag, remote debugging is now enabled for a1/b-2, c_3, x from any IP\n"}},
      {"MAYBE", true, "a1/b-2, c_3, x", "",
       {"Ignored {{Debug(MAYBE)}} tag, unrecognized command (expected ON or OFF)\n"}},
      {"OFF", false, "", "",
       {"Processing {{Debug(OFF)}} tag, remote debugging is now disabled, Debug ID and IP restriction lists "
        "cleared\n"}},
      {"", false, "", "", {"Ignored empty {{Debug()}} tag, ON or OFF must be specified\n"}},
  };
  for (const Case& c : cases) {
    RenderDebugTag(target, Block(c.parameter));
    EXPECT_EQ(target.Debugging().enabled, c.enabled) << c.parameter;
    EXPECT_EQ(FormatDebugIdList(target.Debugging()), c.ids) << c.parameter;
    EXPECT_EQ(FormatDebugAddressList(target.Debugging()), c.addresses) << c.parameter;
    EXPECT_EQ(Messages(), c.messages) << c.parameter;
  }
}

TEST_F(DebugTagTest, AttachesToTheStarSessionAndTellsTheMonitor) {
  platform::ComPtr<FakeMonitor> star = Monitor("*");
  EXPECT_EQ(AttachMonitorSession(target), platform::E_FAIL);  // debugging is off
  EXPECT_EQ(Attached(), "(none)");
  RenderDebugTag(target, Block("ON"));
  EXPECT_EQ(Attached(), "*");
  EXPECT_EQ(Messages(), (std::vector<std::string>{
                            "Processing {{Debug(ON)}} tag, remote debugging is now enabled from any IP\n",
                            "@Virelle: Found Virelle monitor session <*> (waiting for service to begin)\n"}));
  // The first attachment is told as attach and then attached?; the later request below adds just
  // another attached?.
  EXPECT_EQ(star->calls, (std::vector<std::string>{"attach", "attached?"}));
  // 1 is S_FALSE, and this call tells the monitor nothing: the one entry the list gains below
  // belongs to the call after Reset.
  EXPECT_EQ(AttachMonitorSession(target), 1);  // the handler holds it already
  // A later request takes the session's monitor again; it is only re-notified.
  target.monitor.Reset();
  EXPECT_EQ(AttachMonitorSession(target), S_OK);
  EXPECT_EQ(star->calls, (std::vector<std::string>{"attach", "attached?", "attached?"}));
  EXPECT_EQ(target.SetSessionMonitor(nullptr), S_OK);
  EXPECT_EQ(star->calls.back(), "detach");
}

TEST_F(DebugTagTest, WhichMonitorSessionsMayBeAttached) {
  platform::ComPtr<FakeMonitor> star = Monitor("*"), ide = Monitor("ide7"), other = Monitor("other");
  struct Case {
    const char* tag;
    const char* cookie;
    const char* address;
    const char* attached;
  };
  const Case cases[] = {
      {"ON", "", "127.0.0.1", "*"},
      {"ON", "ide7", "127.0.0.1", "ide7"},
      {"ON", "nosuch", "127.0.0.1", "*"},
      // With a debug ID list only its IDs count: not a foreign cookie, not "*".
      {"ON,ID=ide7", "other", "127.0.0.1", "ide7"},
      {"ON,ID=nosuch", "other", "127.0.0.1", "(none)"},
      {"ON,ID=nosuch", "", "127.0.0.1", "(none)"},
      // A client outside the IP list is never attached.
      {"ON,IP=10.0.0.0/8", "ide7", "127.0.0.1", "(none)"},
      {"ON,IP=10.0.0.0/8", "ide7", "10.9.8.7", "ide7"},
      {"ON,IP=ANY", "ide7", "192.0.2.1", "ide7"},
  };
  for (const Case& c : cases) {
    // Undoes the row before in both places, the session and the request, and clears the settings,
    // since IDs would otherwise add up from row to row.
    target.SetSessionMonitor(nullptr);
    target.monitor.Reset();
    target.Debugging() = DebugSettings{};
    target.cookie = c.cookie;
    target.address = c.address;
    RenderDebugTag(target, Block(c.tag));
    EXPECT_EQ(Attached(), c.attached) << c.tag << " cookie " << c.cookie << " from " << c.address;
    // An attachment must also show in the session, where a later request finds it.
    EXPECT_EQ(target.SessionMonitor().get() != nullptr, std::string(c.attached) != "(none)") << c.tag;
  }
  Messages();
}

TEST_F(DebugTagTest, SessionsThatCannotBeAttached) {
  // An expired monitor session, and an ordinary web session named by the cookie.
  platform::ComPtr<FakeMonitor> old = Monitor("old");
  // 601000 is past the timeout of 600000 given in SetUp. The fake itself lives on through old;
  // what has expired is the session that holds it.
  clock.Advance(601000);
  RenderDebugTag(target, Block("ON,ID=old"));
  EXPECT_EQ(Attached(), "(none)");
  EXPECT_EQ(Messages().back(), "@Virelle: Could not attach to Virelle monitor session <old> is expired\n");

  platform::ComPtr<ISession> web;
  ASSERT_EQ(sessions->CreateNewSessionByName("webby", web.Put()), S_OK);
  platform::ComPtr<IZEPSessionPointer> pointer;
  ASSERT_EQ(web->QueryInterface(IZEPSessionPointer::kIid, pointer.PutVoid()), S_OK);
  platform::ComPtr<CZEPSessionObject> object(new CZEPSessionObject());
  // This session holds a web session object, which cannot be converted to the monitor interface an
  // attach needs.
  pointer->SetSessionObject(object.get());
  // Without this, webby would join an ID list that still holds old.
  target.Debugging() = DebugSettings{};
  RenderDebugTag(target, Block("ON,ID=webby"));
  EXPECT_EQ(Attached(), "(none)");
  EXPECT_EQ(Messages().back(),
            "@Virelle: Could not attach to Virelle monitor session <webby>: internal failure (session conversion)\n");
  // And the other way round: a monitor session is no web session for the VORIRE cookie.
  platform::ComPtr<FakeMonitor> ide = Monitor("ide");
  // The lookup by name succeeds, as ide was created after the clock moved. It is the conversion
  // that must come back empty, because the object inside is a FakeMonitor.
  platform::ComPtr<ISession> monitorSession;
  ASSERT_EQ(sessions->GetSession("ide", monitorSession.Put()), S_OK);
  EXPECT_FALSE(CZEPSessionObject::FromAtlSession(monitorSession.get()));
}

}  // namespace
}  // namespace zep::web
