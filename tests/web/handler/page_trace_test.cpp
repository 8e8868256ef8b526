// The page trace as a page author and a browser meet it: zephttpd on loopback with the
// handler library, pages with Trace, TraceDump and DumpTrace tags, curl with the trace query
// parameter and cookie; the client address comes from a trusted proxy's X-Forwarded-For. The
// trace block, the trace cookie, and the trace files with the exchange backups in the
// private trace directory.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/web/zephttpd_fixture.h"
#include "web/handler/address_list.h"
#include "web/handler/trace_buffer.h"

namespace zep::web {
namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Matches don't overlap, because the search resumes behind the part just found. The part must not
// be empty: find() would match at the same place again and the loop would not end.
int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

// Reads the id from a Set-Cookie value such as "VORIRE=abc; path=/": the prefix takes 7
// characters, the semicolon stands at 10, so substr(7, 3) gives "abc". Without a semicolon the
// count stays huge and substr stops at the end of the text. An answer that sets no session cookie
// gives "", which the tests read as "no new session".
std::string SessionOf(const testing::HttpAnswer& answer) {
  std::string cookie = testing::HeaderValue(answer, "Set-Cookie");
  if (cookie.rfind("VORIRE=", 0) != 0) return "";
  return cookie.substr(7, cookie.find(';') - 7);
}

// The names in a directory that end in the suffix.
std::vector<std::string> FilesEndingIn(const std::string& directory, const std::string& suffix) {
  // A directory that can't be opened gives an empty list, the same as one without matches.
  // readdir() promises no order, so callers assert that there is exactly one name before they use
  // the first.
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(directory.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      // The size test comes first, as the subtraction would wrap around for a name shorter than
      // the suffix. A name that is nothing but the suffix doesn't count.
      if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        names.push_back(directory + "/" + name);
    }
    ::closedir(dir);
  }
  return names;
}

// The permission bits with setuid, setgid and sticky, so a comparison with 0700 also demands that
// those three are clear. lstat() doesn't follow a symbolic link, and a path that can't be read
// gives 0, which matches none of the expected modes.
unsigned Mode(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The opening tag of one trace block. Counting it in a body tells how many blocks the page holds.
const char* const kBlock = "<div id='zeptrace'>";

// Gives each test its own scratch directory, pages and server process, so sessions and trace files
// of one test can't show up in another.
class PageTrace : public ::testing::Test {
 protected:
  // TMPDIR must be set and the directory made before the server starts, since TraceDirectory()
  // expects the trace files below it. The pages are written before the start as well.
  void SetUp() override {
    ::setenv("TMPDIR", dir_.File("tmp").c_str(), 1);
    ::mkdir(dir_.File("tmp").c_str(), 0700);
    // Put in front of every stencil below, so the table holds just the tags in which the pages
    // differ.
    const std::string handler = "{{handler *\\ZepHandler.dll/Default}}";
    // A macro the build must define. It becomes the argument of RunPath in exch.srf, the page that
    // performs an exchange.
    const std::string example = ZEP_WEB_EXAMPLE;
    struct Page {
      const char* name;
      std::string stencil;
    };
    // The tags are processed from left to right, and several pages depend on it: off.srf switches
    // off what it has just switched on, and maybe.srf turns TAG on first so that TraceDump has the
    // warning to show. The address list in badlist.srf is quoted because a comma otherwise
    // separates the parameters of the tag.
    const Page pages[] = {
        {"page.srf", "{{Trace(PAGE)}}<p>body</p>"},
        {"xml.srf", "{{ContentType(text/xml)}}{{Trace(PAGE)}}<a/>"},
        {"maybe.srf", "{{Trace(TAG)}}{{Trace(PAGE=maybe)}}{{TraceDump}}"},
        {"unknown.srf", "{{Trace(PAGE,FOO,1=2)}}x"},
        {"noparm.srf", "{{Trace(PAGE,NOTAG=1)}}x"},
        {"on.srf", "{{Trace(ON)}}x"},
        {"off.srf", "{{Trace(PAGE)}}{{Trace(OFF)}}x"},
        {"here.srf", "{{Trace(PAGE,IP=127.0.0.1)}}x"},
        {"ten.srf", "{{Trace(PAGE,IP=10.0.0.1-10.0.0.9)}}x"},
        {"six.srf", "{{Trace(PAGE,IP=::1)}}x"},
        {"badlist.srf", "{{Trace(PAGE,IP='10.0.0.1,x')}}x"},
        {"twice.srf", "{{Trace(TAG)}}A{{TraceDump}}B{{DumpTrace}}C"},
        {"notag.srf", "{{TraceDump}}x"},
        {"nocookie.srf", "{{Trace(PAGE,NOCOOKIE)}}x"},
        {"qp.srf", "{{Trace(QP=trc)}}x"},
        {"setcookie.srf", "{{Trace(COOKIE=ztrace,PAGE,SETCOOKIE)}}x"},
        {"delcookie.srf", "{{Trace(COOKIE=ztrace,NOCOOKIE)}}x"},
        {"bycookie.srf", "{{Trace(COOKIE=ztrace)}}y"},
        {"file.srf", "{{Trace(FILE)}}{{Value(DEBUG_VORIRE, COOKIE)}}"},
        {"exch.srf", "{{Trace(PAGE,EXCHFILES)}}{{RunPath(" + example + ")}}{{StartService(SVCFORM)}}[{{XMLExchange}}]"},
    };
    for (const Page& page : pages) dir_.Write(std::string("www/") + page.name, handler + page.stencil);
    std::string said;
    // The requests come from 127.0.0.1. Naming it as the trusted proxy is what lets a test choose
    // the client address with X-Forwarded-For and the scheme with X-Forwarded-Proto.
    ASSERT_TRUE(server_.Start({"--web-root", dir_.File("www"), "--extension", testing::Built("libZepIsapi.so"),
                               "--trusted-proxy", "127.0.0.1"},
                              &said))
        << said;
  }
  void TearDown() override {
    // A server that doesn't end with 0 fails the test, even if all its answers were right.
    EXPECT_EQ(server_.Stop(), 0);
    ::unsetenv("TMPDIR");
  }

  // Every header becomes its own -H argument and the address goes last. No cookies are kept
  // between calls: a request without a Cookie header starts a new session, and a test that wants
  // to stay in one must send the id itself.
  testing::HttpAnswer Get(const std::string& path, std::vector<std::string> headers = {}) {
    std::vector<std::string> args;
    for (const std::string& header : headers) args.insert(args.end(), {"-H", header});
    args.push_back(server_.Url(path));
    return testing::Curl(args);
  }
  // The name ends in the numeric user id, for example zep-trace-1000 for user 1000, so the server
  // has to run as the same user as the test.
  std::string TraceDirectory() { return dir_.File("tmp") + "/zep-trace-" + std::to_string(::getuid()); }

  testing::ScratchDirectory dir_;
  testing::Zephttpd server_;
};

// Each page in a new session: whether the trace block follows the page, how many blocks it
// holds and the trace messages it shows.
TEST_F(PageTrace, TraceTagCommands) {
  // The number of blocks is compared exactly, while shown and notShown are parts searched for
  // anywhere in the body. The first member is only the label printed on failure.
  struct Case {
    const char* what;
    const char* path;
    std::vector<std::string> headers;
    int blocks;
    std::vector<std::string> shown;
    std::vector<std::string> notShown;
  };
  const std::string from10 = "X-Forwarded-For: 10.0.0.5";
  const Case cases[] = {
      {"PAGE on an HTML page: the block follows the page", "/page.srf", {}, 1,
       {std::string("<p>body</p>") + kBlock, "Processing {{Trace(PAGE)}} tag", "<td>Session path</td><td>/</td>",
        "<td>Request type</td><td>GET</td>", "<td>Content type</td><td>text/html; charset=UTF-8</td>",
        "<td>Status code</td><td>200</td>", "<td>SERVER_PROTOCOL</td><td>HTTP/1.1</td>",
        "<td>HTTP_AUTHORIZATION</td><td>&nbsp;</td>"},
       {"secret-token"}},
      {"PAGE on a text/xml page: nothing appended", "/xml.srf", {}, 0, {"<a/>"}, {}},
      {"an invalid flag value leaves the flag", "/maybe.srf", {}, 1,
       {"Warning in {{TRACE(PAGE=maybe)}}: \"maybe\" is an invalid option"}, {}},
      {"an unknown keyword, a bare 1", "/unknown.srf", {}, 1,
       {"Warning in {{TRACE(FOO)}}: \"FOO\" is an unrecognized trace function (ignored)",
        "Unknown {{TRACE(1=2)}} command found"},
       {}},
      {"a NO form with a parameter is applied without it", "/noparm.srf", {}, 1,
       {"Warning in {{TRACE(NOTAG=1)}}: \"NOTAG\" must not have a parameter (parameter ignored)"}, {}},
      {"ON is PAGE, deprecated", "/on.srf", {}, 1,
       {"The {{TRACE(ON)}} tag is deprecated: please use {{TRACE(PAGE)}} or {{TRACE(PAGE,FILE,DIR=dir)}} instead."},
       {}},
      {"OFF after PAGE", "/off.srf", {}, 0, {}, {}},
      {"the allowed address list names the client", "/here.srf", {}, 1, {}, {}},
      {"a client outside every range of the list gets no block", "/ten.srf", {}, 0, {}, {}},
      {"a client inside the range", "/ten.srf", {from10}, 1, {"<td>REMOTE_ADDR</td><td>10.0.0.5</td>"}, {}},
      {"::1 listed admits 127.0.0.1", "/six.srf", {}, 1, {}, {}},
      {"a bad entry ends the list, the entries before it stay", "/badlist.srf", {"X-Forwarded-For: 10.0.0.1"}, 1,
       {"The format of the IP restriction \"x\" is invalid: Unrecognized format"}, {}},
      {"a bad entry ends the list: others stay refused", "/badlist.srf", {}, 0, {}, {}},
      {"the second dump shows only what came after the first", "/twice.srf", {}, 2,
       {"Processing {{DumpTrace}} tag: rendering all accumulated TAG trace output"}, {}},
      {"TraceDump without TAG tracing", "/notag.srf", {}, 0, {}, {}},
      {"NOCOOKIE without a cookie name", "/nocookie.srf", {}, 1,
       {"Warning: {{TRACE(NOCOOKIE)}} Cannot set/clear undefined cookie (no Cookie=name in effect)"}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> headers = c.headers;
    // Sent with every request so that the first case has something to hide: its block must show
    // HTTP_AUTHORIZATION as empty, and the token must not turn up elsewhere in the body.
    headers.push_back("Authorization: Bearer secret-token");
    testing::HttpAnswer answer = Get(c.path, headers);
    // A wrong Trace parameter is reported in the trace and doesn't fail the page, so the malformed
    // tags are expected to answer 200 too.
    EXPECT_EQ(answer.status, 200) << c.what;
    EXPECT_EQ(Count(answer.body, kBlock), c.blocks) << c.what << "\n" << answer.body;
    for (const std::string& part : c.shown) EXPECT_TRUE(Has(answer.body, part)) << c.what << ": " << part;
    for (const std::string& part : c.notShown) EXPECT_FALSE(Has(answer.body, part)) << c.what << ": " << part;
  }
  // The loop only counts the two blocks of this page. Here the message of the Trace tag must
  // appear once in the whole body, which shows that the first dump used it up and the second
  // didn't repeat it.
  testing::HttpAnswer twice = Get("/twice.srf");
  EXPECT_EQ(Count(twice.body, "Processing {{Trace(TAG)}} tag"), 1) << twice.body;
  // TAG output stands where the dump tag stands in the page: one block directly behind A, the next
  // behind B, unlike PAGE output, which follows the page.
  EXPECT_LT(twice.body.find("A<div"), twice.body.find("B<div")) << twice.body;
}

// The query parameter a page names switches the session's tracing for later requests too; it
// may switch the flags only.
TEST_F(PageTrace, QueryParameterCommands) {
  // This request brings no cookie and so creates the session. Its PAGE command already takes
  // effect on this same answer, as the block count below checks.
  testing::HttpAnswer first = Get("/qp.srf?trc=PAGE");
  std::string id = SessionOf(first);
  ASSERT_FALSE(id.empty());
  const std::string cookie = "Cookie: VORIRE=" + id;
  struct Case {
    const char* what;
    const char* path;
    int blocks;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"the session keeps PAGE", "/qp.srf", 1, {"Processing {{Trace(QP=trc)}} tag"}},
      {"DIR from a query parameter is refused", "/qp.srf?trc=PAGE,DIR=x", 1,
       {"Processing {{Trace(PAGE,DIR=x)}} query parameter",
        "The {{TRACE(DIR=x)}} command was ignored because it was specified in a query parameter"}},
      {"IP from a query parameter is refused", "/qp.srf?trc=IP=10.9.9.9", 1,
       {"The {{TRACE(IP=10.9.9.9)}} command was ignored because it was specified in a query parameter"}},
      {"an embedded expression is text", "/qp.srf?trc=%7B%25HTTP_HOST%25%7D", 1,
       {"Warning in {{TRACE({%HTTP_HOST%})}}: \"{%HTTP_HOST%}\" is an unrecognized trace function (ignored)"}},
      {"NOPAGE switches it off", "/qp.srf?trc=NOPAGE", 0, {}},
      {"and it stays off", "/qp.srf", 0, {}},
  };
  EXPECT_EQ(Count(first.body, kBlock), 1) << first.body;
  for (const Case& c : cases) {
    testing::HttpAnswer answer = Get(c.path, {cookie});
    // No new id means that the server found the session of the cookie. With a fresh session each
    // time the cases would prove nothing about settings that last.
    EXPECT_EQ(SessionOf(answer), "") << c.what;
    EXPECT_EQ(Count(answer.body, kBlock), c.blocks) << c.what << "\n" << answer.body;
    for (const std::string& part : c.shown) EXPECT_TRUE(Has(answer.body, part)) << c.what << ": " << part;
  }
}

// The trace cookie: written with the session's settings for as long as the session waits for
// its next request, HttpOnly, SameSite=Lax, Secure over HTTPS; deleted; read on a later page.
TEST_F(PageTrace, TraceCookie) {
  // The expected text is the whole header line with its line end, so an attribute too many fails
  // as well as one that is missing: "; Secure" on the plain HTTP answer wouldn't match.
  struct Case {
    const char* what;
    const char* path;
    std::vector<std::string> headers;
    std::string setCookie;
  };
  // The value names every flag, those that are off in their NO form: setcookie.srf turns on PAGE
  // alone, which gives NOFILE,PAGE,NOTAG,NOEXCHFILES. Deletion sends an empty value with
  // Max-Age=0, which makes a browser drop the cookie at once.
  const Case cases[] = {
      {"written", "/setcookie.srf", {},
       "Set-Cookie: ztrace=NOFILE,PAGE,NOTAG,NOEXCHFILES,; path=/; Max-Age=600; HttpOnly; SameSite=Lax\r\n"},
      {"written over HTTPS", "/setcookie.srf", {"X-Forwarded-Proto: https"},
       "Set-Cookie: ztrace=NOFILE,PAGE,NOTAG,NOEXCHFILES,; path=/; Max-Age=600; HttpOnly; SameSite=Lax; Secure\r\n"},
      {"deleted", "/delcookie.srf", {}, "Set-Cookie: ztrace=; path=/; Max-Age=0; HttpOnly; SameSite=Lax\r\n"},
  };
  for (const Case& c : cases) {
    testing::HttpAnswer answer = Get(c.path, c.headers);
    // Searched in the complete header text, because the answer to a new session can carry a
    // Set-Cookie line for VORIRE too.
    EXPECT_TRUE(Has(answer.headers, c.setCookie)) << c.what << "\n" << answer.headers;
  }
  // The page itself asks only for COOKIE=ztrace, so the block must come from the PAGE in the
  // cookie. The COOKIE command beside it is refused without spoiling the rest, and no cookie is
  // written back as the page has no SETCOOKIE.
  testing::HttpAnswer read = Get("/bycookie.srf", {"Cookie: ztrace=PAGE,COOKIE=other"});
  EXPECT_EQ(Count(read.body, kBlock), 1) << read.body;
  EXPECT_TRUE(Has(read.body, "Processing {{Trace(PAGE,COOKIE=other)}} cookie")) << read.body;
  EXPECT_TRUE(Has(read.body, "The {{TRACE(COOKIE=other)}} command was ignored because it was specified in a cookie"));
  EXPECT_FALSE(Has(read.headers, "Set-Cookie: ztrace")) << read.headers;
}

// FILE tracing: the trace file in the private directory, the session cookies' values masked;
// EXCHFILES: the exchanged documents beside it, each backup a link on the trace page.
TEST_F(PageTrace, TraceFilesAndBackups) {
  // The page prints the value of DEBUG_VORIRE. That the body equals it shows that the value
  // reached the handler, so its absence from the trace file further down is masking and not a lost
  // cookie. The exact match also shows that FILE alone appends no block.
  testing::HttpAnswer first = Get("/file.srf", {"Cookie: DEBUG_VORIRE=monitor-secret-42"});
  ASSERT_EQ(first.status, 200) << first.body;
  std::string id = SessionOf(first);
  // The masks expected in the file are 32 asterisks, one for each character of the id, so the
  // length has to be known here.
  ASSERT_EQ(id.size(), 32u);
  EXPECT_EQ(first.body, "monitor-secret-42");
  // A second request in the same session, whose answer doesn't matter. It must be added to the
  // same file: one file, two "PAGE REQUEST RECEIVED" headings, and a "Located session" line after
  // the "Created Session" one.
  Get("/file.srf", {"Cookie: VORIRE=" + id});

  const std::string directory = TraceDirectory();
  EXPECT_EQ(Mode(directory), 0700u);
  std::vector<std::string> files = FilesEndingIn(directory, "-trace.txt");
  // Must stop the test on failure, since files[0] is used from here on.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(Mode(files[0]), 0600u);
  std::string text = testing::ReadFile(files[0]);
  EXPECT_EQ(Count(text, "------------ PAGE REQUEST RECEIVED"), 2) << text;
  EXPECT_TRUE(Has(text, "Processing {{Trace(FILE)}} tag")) << text;
  EXPECT_TRUE(Has(text, "Created Session \"" + std::string(32, '*') + "\"")) << text;
  EXPECT_TRUE(Has(text, "Located session \"" + std::string(32, '*') + "\"")) << text;
  // The masked lines above don't rule out a second, unmasked mention, so the whole file is
  // searched for the id and the cookie value.
  EXPECT_FALSE(Has(text, id)) << text;
  EXPECT_FALSE(Has(text, "monitor-secret-42")) << text;

  // Sent without a cookie, so it runs in a session of its own. The page exchanges once and must
  // leave exactly one response document in the directory.
  testing::HttpAnswer exchange = Get("/exch.srf");
  ASSERT_EQ(exchange.status, 200) << exchange.body;
  EXPECT_TRUE(Has(exchange.body, "Answer number")) << exchange.body;
  std::vector<std::string> responses = FilesEndingIn(directory, "-001-rsp.xml");
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(Mode(responses[0]), 0600u);
  EXPECT_TRUE(Has(testing::ReadFile(responses[0]), "Answer number")) << testing::ReadFile(responses[0]);
  // The link carries the full path of the backup both as its target and as its text.
  EXPECT_TRUE(Has(exchange.body, "<a target=\"_blank\" href=\"" + responses[0] + "\">" + responses[0] + "</a>"))
      << exchange.body;
}

// The trace page's address lists: which clients each admits, whether it was read whole, and
// its ranges as text.
TEST(TraceAddressList, ParseAdmitAndFormat) {
  // ranges describes the list after parsing, also when parsing reports failure: the entries before
  // the bad one are expected to remain.
  struct Case {
    const char* list;
    bool whole;
    std::string ranges;  // joined by " "
    std::vector<std::string> admitted, refused;
  };
  const Case cases[] = {
      {"127.0.0.1,10.0.0.1-10.0.0.9", true, "127.0.0.1 10.0.0.1-10.0.0.9 ::1",
       {"127.0.0.1", "::1", "10.0.0.1", "10.0.0.9", "10.0.0.5", "::ffff:10.0.0.5"}, {"10.0.0.10", "127.0.0.2"}},
      {"10.0.0.1,x", false, "10.0.0.1", {"10.0.0.1"}, {"10.0.0.2"}},
      {"10.0.0.1 10.0.0.2", true, "10.0.0.1", {"10.0.0.1"}, {"10.0.0.2"}},
      {"::1", true, "::1 127.0.0.1", {"::1", "127.0.0.1"}, {"127.0.0.2", "::2"}},
      {"fe80::1%2-fe80::00ff%2", true, "fe80::1%2-fe80::ff%2", {"fe80::80%2", "fe80::80"}, {"fe80::1", "fe80::100%2"}},  // the scope orders last
      {"2001:db8::10 , 192.168.1.0-192.168.1.255", true, "2001:db8::10 192.168.1.0-192.168.1.255",
       {"2001:db8::10", "192.168.1.77"}, {"2001:db8::11", "192.168.2.1"}},
      {"256.1.1.1", false, "", {}, {"1.1.1.1"}},
      {"", false, "", {}, {}},
  };
  for (const Case& c : cases) {
    // A new buffer for each case, so the last entry looked at below can only come from this list.
    TraceBuffer buffer;
    InstallThreadTrace(&buffer);
    std::vector<AddressRange> list;
    EXPECT_EQ(ParseTraceAddressList(&list, c.list), c.whole) << c.list;
    // The buffer is destroyed at the end of the pass, so the thread must let go of it first or it
    // would keep a dangling pointer.
    InstallThreadTrace(nullptr);
    std::string ranges;
    for (const AddressRange& range : list) ranges += (ranges.empty() ? "" : " ") + FormatAddressRange(range);
    EXPECT_EQ(ranges, c.ranges) << c.list;
    for (const std::string& address : c.admitted) {
      IpAddress client;
      // An address the test itself misspells must stop here. Otherwise it could pass for one that
      // the list refuses.
      ASSERT_TRUE(ParseIpAddress(address, &client)) << address;
      EXPECT_TRUE(AddressListCovers(list, client)) << c.list << " admits " << address;
    }
    for (const std::string& address : c.refused) {
      IpAddress client;
      ASSERT_TRUE(ParseIpAddress(address, &client)) << address;
      EXPECT_FALSE(AddressListCovers(list, client)) << c.list << " refuses " << address;
    }
    // The parser reports the bad entry through the thread's trace, not through its result, so the
    // message is read from the buffer.
    if (!c.whole) {
      auto entries = buffer.Entries();
      ASSERT_FALSE(entries.empty()) << c.list;
      EXPECT_NE(entries.back().text.find("is invalid: Unrecognized format"), std::string::npos) << c.list;
    }
  }
  // An allowed-address list on a trace buffer: none admits every client; an address that
  // cannot be read is refused once there is a list.
  TraceBuffer buffer;
  EXPECT_FALSE(buffer.IsTraceAddressRefused("192.0.2.1"));
  buffer.AddTraceAddresses("10.0.0.1");
  EXPECT_FALSE(buffer.IsTraceAddressRefused("10.0.0.1"));
  EXPECT_TRUE(buffer.IsTraceAddressRefused("192.0.2.1"));
  EXPECT_TRUE(buffer.IsTraceAddressRefused("not an address"));
  // Clearing returns to the state without a list, in which everyone is admitted. It doesn't leave
  // an empty list that covers nobody.
  buffer.ClearTraceAddresses();
  EXPECT_FALSE(buffer.IsTraceAddressRefused("192.0.2.1"));
}

}  // namespace
}  // namespace zep::web
