// Session and server parameters, the command data of service programs, the VORIRE cookie and
// the path rules, on a handler with a session of the extension's session state.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>
#include <vector>

#include "tests/web/handler/fake_thread_pool.h"
#include "web/handler/session_parms.h"
#include "web/handler/trace_buffer.h"
#include "web/isapi/framework/session_state.h"

namespace zep::web {
namespace {

// Stands in for the request handler: the setters record what the parameter code asked for, and the
// tests set the public fields before a call and read them after it. The members isolated and
// cachedCookiePath, which tests also use, are inherited from ParmsTarget.
class FakeHandler final : public ParmsTarget {
 public:
  std::string SessionId() override { return id; }
  bool IsNewSession() override { return newSession; }
  std::string RequestUrl() override { return url; }
  // An unknown name returns false and leaves the value alone. HTTPS isn't in the map at first, so
  // cookies are written for plain HTTP until a test adds it.
  bool ServerVariable(const char* name, std::string* value) override {
    auto found = variables.find(name);
    if (found == variables.end()) return false;
    *value = found->second;
    return true;
  }
  ISessionStateService* SessionState() override { return state; }
  IThreadPoolConfig* ThreadPool() override { return &pool; }
  HRESULT SetServiceTimeout(int ms) override {
    serviceTimeout = ms == 1 ? 300000 : ms;  // 1 asks for the default
    return platform::S_OK;
  }
  int GetServiceTimer() override { return serviceTimeout; }
  std::string SessionCookiePath() override { return cookiePath; }
  void SetSessionCookiePath(const std::string& path) override { cookiePath = path; }
  void SetSessionIsolated(bool value) override { sessionIsolated = value; }
  void AddResponseHeader(const std::string& name, const std::string& value) override {
    headers.push_back(name + ": " + value);
  }
  // Fixed, so that the expiry date of a deleted cookie can be written out in the test: it is 365
  // days earlier, 14 Nov 2022 22:13:20.
  int64_t WallMs() override { return 1700000000000; }  // 14 Nov 2023 22:13:20 UTC

  // Together with APPL_MD_PATH below this sets the scene for the path tests: the application root
  // is /app/ and the request directory is /app/sub/.
  std::string id, url = "http://h/app/sub/page.srf";
  bool newSession = true;
  std::map<std::string, std::string> variables{{"APPL_MD_PATH", "/LM/W3SVC/1/ROOT/APP"}};
  // Borrowed from the fixture, which owns the service. It stays null in the tests of the path
  // rules, which need no session.
  ISessionStateService* state = nullptr;
  FakePool pool;
  int serviceTimeout = 300000;
  std::string cookiePath = "/app/";
  bool sessionIsolated = false;
  std::vector<std::string> headers;
};

// Pairs the fake handler with a real session state service holding one session, and catches the
// trace messages, which are how most outcomes are checked.
class ParmsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallThreadTrace(&trace);
    // 600000 ms is the inactivity timeout a session starts with, and the value TimeoutLimits
    // expects for DEFAULT and for numbers out of range.
    ASSERT_EQ(sessions->Initialize(nullptr, 600000, false), platform::S_OK);
    char id[64];
    // Goes in as the size of the buffer, so it must be set before the call.
    uint32_t length = sizeof id;
    ASSERT_EQ(sessions->CreateNewSession(id, &length, session.Put()), platform::S_OK);
    handler.id = id;
    handler.state = sessions.get();
  }
  void TearDown() override {
    // The trace buffer is a member of the fixture and dies with it, so the thread must not keep
    // pointing to it.
    InstallThreadTrace(nullptr);
    sessions->Shutdown();
  }
  // Reads and empties the trace, so each call returns only what was reported since the last one.
  // Tests also call it for that effect alone, to drop messages they don't check.
  std::vector<std::string> Messages() {
    std::vector<std::string> texts;
    for (const auto& entry : trace.Entries()) texts.push_back(entry.text);
    trace.ClearTrace();
    return texts;
  }
  // Starts from 0, so a GetTimeout() that stores nothing shows up as 0.
  uint64_t Timeout() {
    uint64_t ms = 0;
    session->GetTimeout(&ms);
    return ms;
  }
  // A parameter block with one pair and "tag" as its display text.
  std::string Parms(const char* name, const char* value) { return MakeParameterBlock("tag", {{name, value}}); }

  // Declared before the service because members are built in order of declaration and the
  // service's initializer uses the clock. For the same reason the session, declared later, is
  // released before the service.
  ManualClock clock{0, 0};
  platform::ComPtr<SessionStateService> sessions{new SessionStateService(
      clock, [](Clock& clock, uint64_t timeout) -> ISession* { return new MemSession(clock, timeout); })};
  platform::ComPtr<ISession> session;
  FakeHandler handler;
  TraceBuffer trace;
};

TEST_F(ParmsTest, CommandDataSetsTheTimers) {
  // Neither the default of 600000 nor anything in the command data. InactivityTimeout='0' restarts
  // the timer and must leave this length as it is.
  session->SetTimeout(1234000);
  // Covers both kinds of quotes, a blank before "/>" and a line break between elements. The unit
  // is seconds: 120 arrives in the handler as 120000 ms.
  ParseCommandData(handler, "<SessionParms ServiceTimeout=\"120\" />\n <SessionParms InactivityTimeout='0'/>");
  EXPECT_EQ(handler.serviceTimeout, 120000);
  EXPECT_EQ(Timeout(), 1234000u);
  EXPECT_EQ(Messages(), (std::vector<std::string>{
                            "Processing {{SessionParms(ServiceTimeout=120)}} tag created by Z$SetServiceTimeout, "
                            "service timeout is now 120 seconds\n",
                            "Processing {{SessionParms(InactivityTimeout=0)}} tag created by Z$SetInactivityTimeout, "
                            "session inactivity timer restarted\n"}));

  struct Damaged {
    const char* data;
    const char* warning;
  };
  // In the first row the unknown element Foo ends the reading, so the valid ServiceTimeout behind
  // it isn't applied. The last two rows differ in where the text breaks off, behind the tag or
  // inside the quotes, and give the same warning.
  const Damaged damaged[] = {
      {"<Foo a=\"1\"/><SessionParms ServiceTimeout=\"60\"/>", "Warning -- Z$ command sent unrecognized tag: Foo\n"},
      {"x<SessionParms/>", "Warning -- Z$ command does not begin with '<' character: x<SessionParms/>\n"},
      {"<SessionParms ServiceTimeout=60/>", "Warning -- Z$ command attribute is not quoted: <SessionParms ServiceTimeout=60/>\n"},
      {"<SessionParms ServiceTimeout=\"60\">", "Warning -- Z$ command does not end with \"/>\" sequence: <SessionParms ServiceTimeout=\"60\">\n"},
      {"<SessionParms ServiceTimeout=\"60", "Warning -- Z$ command does not end with \"/>\" sequence: <SessionParms ServiceTimeout=\"60\n"},
  };
  for (const auto& c : damaged) {
    // The data say 60 seconds, so an element wrongly applied would turn 5000 into 60000.
    handler.serviceTimeout = 5000;
    ParseCommandData(handler, c.data);
    EXPECT_EQ(handler.serviceTimeout, 5000) << c.data;
    // Exactly one message: the reader stops at the first damage and reports nothing further.
    EXPECT_EQ(Messages(), std::vector<std::string>{c.warning});
  }
  // Elements before a damaged one are applied.
  ParseCommandData(handler, "<SessionParms ServiceTimeout=\"60\"/> junk");
  EXPECT_EQ(handler.serviceTimeout, 60000);
}

TEST_F(ParmsTest, TimeoutLimits) {
  struct Case {
    const char* name;
    const char* value;
    int serviceMs;      // -1: not changed
    // 0 means that the row doesn't check the inactivity timeout.
    uint64_t inactivityMs;
  };
  // Service timeouts run from 10 to 3600 seconds and inactivity timeouts from 10 to 1000000, ends
  // included. A number outside isn't moved to the nearest limit but replaced by the default: 3601
  // gives 300000 ms, not 3600000. Parameter names may be in any case.
  const Case cases[] = {
      {"ServiceTimeout", "3601", 300000, 0}, {"ServiceTimeout", "9", 300000, 0},
      {"ServiceTimeout", "10", 10000, 0},    {"ServiceTimeout", "3600", 3600000, 0},
      {"servicetimeout", "DEFAULT", 300000, 0},
      {"InactivityTimeout", "9", -1, 600000},        {"InactivityTimeout", "1000001", -1, 600000},
      {"InactivityTimeout", "10", -1, 10000},        {"InactivityTimeout", "1000000", -1, 1000000000},
      {"InactivityTimeout", "DEFAULT", -1, 600000},
  };
  for (const auto& c : cases) {
    // 7 ms is no result of any row, so a timer that wasn't set can't look like one that was.
    handler.serviceTimeout = 7;
    session->SetTimeout(7);
    ApplySessionParms(handler, Parms(c.name, c.value));
    if (c.serviceMs >= 0) {
      EXPECT_EQ(handler.serviceTimeout, c.serviceMs) << c.name << "=" << c.value;
    }
    if (c.inactivityMs) {
      EXPECT_EQ(Timeout(), c.inactivityMs) << c.name << "=" << c.value;
    }
  }
  Messages();
  handler.serviceTimeout = INT_MAX;
  // Without an id the session can't be found, so the inactivity timeout fails and says so. The
  // next parameter of the same block is still looked at, and the service timeout, which needs no
  // session, still works.
  handler.id.clear();
  ApplySessionParms(handler, MakeParameterBlock("@quiet", {{"InactivityTimeout", "20"}, {"Other", "1"}}));
  ApplySessionParms(handler, Parms("ServiceTimeout", "20"));
  EXPECT_EQ(Messages(), (std::vector<std::string>{
                            "The {{SessionParms(InactivityTimeout=20)}} tag could not reset the session inactivity "
                            "timeout to 20 seconds: error 0x80004005 occurred\n",
                            "Ignored {{SessionParms(Other=1)}} tag, unrecognized parameter\n",
                            "Processing {{SessionParms(ServiceTimeout=20)}} tag, service timeout is now 20 seconds\n"}));
}

TEST_F(ParmsTest, MaxThreads) {
  struct Case {
    const char* value;
    int threads;
  };
  // Unlike the timeouts, thread counts are moved to the nearest limit: 1 becomes 2 and 150 becomes
  // 99. Text that is no number ends at the lower limit too.
  const Case cases[] = {{"1", 2}, {"150", 99}, {"DEFAULT", 5}, {"7", 7}, {"x", 2}};
  for (const auto& c : cases) {
    // 11 is none of the expected sizes, so a call that changed nothing would fail every row.
    handler.pool.size = 11;
    ApplyServerParms(handler, MakeParameterBlock("tag", {{"MaxThreads", c.value}}));
    EXPECT_EQ(handler.pool.size, c.threads) << c.value;
  }
  Messages();
  // DEFAULT asks for the 5 threads the pool already has. The message still speaks of a change from
  // 5 to 5, but sets stays 0: the pool isn't touched when the size is the same.
  handler.pool.size = 5;
  handler.pool.sets = 0;
  ApplyServerParms(handler, MakeParameterBlock("tag", {{"MAXTHREADS", "DEFAULT"}, {"Other", "1"}}));
  EXPECT_EQ(handler.pool.sets, 0);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Processing {{ServerParms(MAXTHREADS)}} tag, max threads changed from 5 to 5\n",
                                                  "Ignored {{ServerParms(Other)}} tag, unrecognized parameter\n"}));
}

TEST_F(ParmsTest, PathAndScopeAndCookies) {
  struct Case {
    const char* value;
    bool newSession;
    const char* path;  // the cookie path afterwards
    const char* message;
  };
  // A path must pass two tests: lie within the application root /app/, which /other fails, and
  // contain the request directory /app/sub/, which /app/else fails. ".." is resolved against the
  // request directory and gives /app/, while DEFAULT means the request directory itself. An
  // existing session keeps its path even when the new one would be valid.
  const Case cases[] = {
      {"/app/sub", true, "/app/sub", "Processing {{SessionParms(Path=/app/sub)}} tag: VORIRE cookie path for session \"ID\" set to explicit path \"/app/sub\""},
      {"/other", true, "/app/", "Ignored {{SessionParms(Path=/other)}} tag: path \"/other\" is not a descendent of, or the same as the application root path \"/app/\""},
      {"/app/else", true, "/app/", "Ignored {{SessionParms(Path=/app/else)}} tag: path \"/app/else\" is not an ancestor of, or the same as the current request path \"/app/sub/\""},
      {"..", true, "/app/", "Processing {{SessionParms(Path=..)}} tag: VORIRE cookie path for session \"ID\" set to explicit path \"/app/\""},
      {"DEFAULT", true, "/app/sub/", "Processing {{SessionParms(Path=DEFAULT)}} tag: VORIRE cookie path for session \"ID\" set to DEFAULT path \"/app/sub/\""},
      {"/app/sub", false, "/app/", "Ignored {{SessionParms(Path=/app/sub)}} tag: the path may not be changed for an existing session"},
  };
  for (const auto& c : cases) {
    handler.cookiePath = "/app/";
    // What a case leaves here must not reach the next one.
    handler.cachedCookiePath.clear();
    handler.newSession = c.newSession;
    handler.headers.clear();
    ApplySessionParms(handler, Parms("Path", c.value));
    EXPECT_EQ(handler.cookiePath, c.path) << c.value;
    std::string message = c.message;
    // The id is known only at run time, so the table holds "ID" in its place. The offset of 1
    // skips the quote and the two letters are replaced.
    size_t id = message.find("\"ID\"");
    if (id != std::string::npos) message.replace(id + 1, 2, handler.id);
    EXPECT_EQ(Messages(), std::vector<std::string>{message});
    // Cookies are sent when the path was accepted. A changed path shows that, but ".." is accepted
    // and ends at the same /app/, so it has to be named.
    if (handler.cookiePath != "/app/" || std::string(c.value) == "..") {
      ASSERT_EQ(handler.headers.size(), 2u) << c.value;
      // A browser keeps cookies of the same name apart by path. The one under the old path has to
      // expire first, or it would still be sent beside the new one.
      EXPECT_EQ(handler.headers[0], "Set-Cookie: VORIRE=; expires=Mon, 14 Nov 2022 22:13:20 GMT; path=/app/; HttpOnly; SameSite=Lax");
      EXPECT_EQ(handler.headers[1], "Set-Cookie: VORIRE=" + handler.id + "; path=" + c.path + "; HttpOnly; SameSite=Lax");
    } else {
      EXPECT_TRUE(handler.headers.empty()) << c.value;
    }
  }

  handler.cachedCookiePath = "/app/";
  // The setting lives in two places, the flag of ParmsTarget and the one set through
  // SetSessionIsolated(), and both must move together. Name and value are read in any case, as
  // "scope" and "all" show, and the unknown value SOME only produces a message.
  ApplySessionParms(handler, Parms("Scope", "ISOLATE"));
  EXPECT_TRUE(handler.isolated);
  EXPECT_TRUE(handler.sessionIsolated);
  ApplySessionParms(handler, Parms("scope", "all"));
  EXPECT_FALSE(handler.isolated);
  EXPECT_FALSE(handler.sessionIsolated);
  ApplySessionParms(handler, Parms("Scope", "SOME"));
  EXPECT_EQ(Messages(), (std::vector<std::string>{
                            "Processing {{SessionParms(Scope=ISOLATE)}} tag: session \"" + handler.id + "\" isolated to path \"/app/\"",
                            "Processing {{SessionParms(scope=all)}} tag: session \"" + handler.id + "\" encompasses path \"/app/\" and all descendants",
                            "Ignored {{SessionParms(Scope=SOME)}} tag, unrecognized value (expected \"ALL\" or \"ISOLATE\")\n"}));

  handler.headers.clear();
  // Makes the request one over HTTPS, which adds Secure to both cookies. With an empty path, or
  // none, the Path attribute is left out altogether.
  handler.variables["HTTPS"] = "on";
  DeleteCookie(handler, "DEBUG_VORIRE");
  SetSessionCookie(handler, "V", "");
  EXPECT_EQ(handler.headers, (std::vector<std::string>{"Set-Cookie: DEBUG_VORIRE=; Max-Age=0; HttpOnly; SameSite=Lax; Secure",
                                                      "Set-Cookie: VORIRE=V; HttpOnly; SameSite=Lax; Secure"}));
}

TEST(HandlerPathRules, WithinAndRoots) {
  struct WithinCase {
    const char* path;
    const char* root;
    bool within;
  };
  // The root must match up to a separator, so /application isn't within /app although the text
  // begins with it. A closing slash on either side makes no difference and backslashes count as
  // slashes, but letters must agree in case.
  const WithinCase cases[] = {
      {"/application", "/app", false}, {"/app/x", "/app/", true}, {"/app", "/app/", true}, {"/app", "/app", true},
      {"\\app\\x", "/app/", true},     {"/App/x", "/app/", false}, {"/app/sub/", "/app/sub", true}, {"/ap", "/app/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPathWithin(c.path, c.root), c.within) << c.path << " in " << c.root;

  // Everything up to and including the last slash. A path without one gives the root.
  EXPECT_EQ(RequestDirectory("/a/b/c.srf"), "/a/b/");
  EXPECT_EQ(RequestDirectory("page"), "/");

  FakeHandler handler;
  struct RootCase {
    const char* mdPath;  // null: no such variable
    const char* request;
    const char* root;
  };
  // What follows ROOT is the application's path, matched against the request without regard to
  // case and returned in the request's spelling: /a/b/ with the request /A/B/c gives /A/B/.
  // Without a ROOT part the variable comes back as it is, and without the variable the result is
  // "/".
  const RootCase roots[] = {
      {"/LM/W3SVC/1/ROOT/APP", "/app/sub/page.srf", "/app/"},
      {"/LM/W3SVC/1/Root", "/x/page.srf", "/"},
      {"/LM/W3SVC/1/ROOT/a/b/", "/A/B/c", "/A/B/"},
      {"/LM/W3SVC/1", "/x", "/LM/W3SVC/1"},
      {nullptr, "/x", "/"},
  };
  for (const auto& c : roots) {
    // A new FakeHandler already holds an APPL_MD_PATH, which would otherwise answer the row that
    // has none.
    handler.variables.clear();
    if (c.mdPath) handler.variables["APPL_MD_PATH"] = c.mdPath;
    EXPECT_EQ(ApplicationRootPath(handler, c.request), c.root) << (c.mdPath ? c.mdPath : "none");
  }
}

TEST(HandlerParameterBlock, LengthAndDamage) {
  std::string block = MakeParameterBlock("$a=1", {{"a", "1"}, {"b", ""}});
  EXPECT_EQ(ParameterBlockLength(block.data(), block.size()), block.size());
  // The display text $a=1 with the byte that ends it takes 5, a=1 takes 4, b= takes 3, and one
  // more byte closes the block: 13.
  EXPECT_EQ(block.size(), 5u + 4u + 3u + 1u);
  // Every shorter length from 0 to 12 must be recognised as incomplete. Such a block has length 0
  // and isn't valid, so a caller can't take half a list for a whole one.
  for (size_t cut = 0; cut < block.size(); ++cut) {
    EXPECT_EQ(ParameterBlockLength(block.data(), cut), 0u) << cut;
    EXPECT_FALSE(ReadParameterBlock(std::string_view(block.data(), cut)).valid) << cut;
  }
  ParameterPairs read = ReadParameterBlock(block);
  ASSERT_TRUE(read.valid);
  EXPECT_EQ(read.display, "$a=1");
  EXPECT_EQ(read.pairs, (std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"b", ""}}));
}

}  // namespace
}  // namespace zep::web
