// The request flow as a browser, a SOAP client or an attacker meets it: zephttpd on loopback
// with the handler library, pages that start assembled service programs, and curl. Sessions
// by their VORIRE cookies, the posted-form sequencing and its cache, the request document as
// the program receives it, a program that ends in mid-session, and the injection cases.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/web/zephttpd_fixture.h"

namespace zep::web {
namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The session ID of a Set-Cookie answer ("" when it sets none).
std::string NewSession(const testing::HttpAnswer& answer) {
  std::string cookie = testing::HeaderValue(answer, "Set-Cookie");
  if (cookie.rfind("VORIRE=", 0) != 0) return "";
  return cookie.substr(7, cookie.find(';') - 7);
}

// The text with each run of spaces as one space, as a browser shows it.
std::string Squash(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ' || out.empty() || out.back() != ' ') out += c;
  return out;
}

std::string FormId(const std::string& body) {
  std::smatch match;
  std::regex id("__xmlexch=([0-9A-Za-z]{4})");
  return std::regex_search(body, match, id) ? match[1].str() : "";
}

class HandlerFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string handler = "{{handler *\\ZepHandler.dll/Default}}";
    const std::string example = ZEP_WEB_EXAMPLE, hosting = ZEP_HOSTING_PROGRAMS, own = ZEP_HANDLER_PROGRAMS;
    dir_.Write("www/form.srf", handler + "{{RunPath(" + example + ")}}{{StartService(SVCFORM)}}[{{XMLExchange}}]");
    dir_.Write("www/echo.srf", handler + "{{RunPath(" + hosting + ")}}{{StartService(SVCMEM)}}{{XMLExchange}}");
    dir_.Write("www/once.srf",
               handler + "{{RunPath(" + own + ")}}{{StartService(SVCONCE)}}{{XMLExchange(OnExit=/bye.html)}}");
    dir_.Write("www/oncebare.srf", handler + "{{RunPath(" + own + ")}}{{StartService(SVCONCE)}}{{XMLExchange}}");
    dir_.Write("www/stop.srf", handler + "{{StopService}}stopped");
    dir_.Write("www/nosvc.srf", handler + "before{{XMLExchange}}after");
    dir_.Write("www/in\"<j.srf", handler + "{{XMLExchange}}");
    dir_.Write("www/f\"<x.srf", handler + "<form action=\"{{FormActionTarget}}\">");
    dir_.Write("www/a/iso.srf", handler + "{{SessionParms(Scope=ISOLATE)}}isolated");
    dir_.Write("www/b/page.srf", handler + "b");
    dir_.Write("www/badtag.srf", handler + "{{NoSuchTag}}");
    dir_.Write("www/bye.html", "bye");
    dir_.Write("www/value.srf", handler + "{{Value(q, QP)}}|{{if Value(HTTP_USER_AGENT, MATCH=/MSIE/)}}old{{else}}new"
                                          "{{endif}}|{{Value(theme, COOKIE, DEFAULT=plain, TOUPPER)}}|"
                                          "{{Value(none, QP, DEFAULT={%q, QP%})}}");
    std::string said;
    ASSERT_TRUE(server_.Start({"--web-root", dir_.File("www"), "--extension", testing::Built("libZepIsapi.so")}, &said))
        << said;
  }
  void TearDown() override { EXPECT_EQ(server_.Stop(), 0); }

  testing::HttpAnswer Get(const std::string& path, const std::string& session, std::vector<std::string> more = {}) {
    std::vector<std::string> args = std::move(more);
    if (!session.empty()) args.insert(args.end(), {"-H", "Cookie: VORIRE=" + session});
    args.push_back(server_.Url(path));
    return testing::Curl(args);
  }
  testing::HttpAnswer Post(const std::string& path, const std::string& session, const std::string& form) {
    return Get(path, session, {"--data-raw", form});
  }

  testing::ScratchDirectory dir_;
  testing::Zephttpd server_;
};

TEST_F(HandlerFlow, SessionsByTheirCookies) {
  testing::HttpAnswer first = Get("/form.srf", "");
  ASSERT_EQ(first.status, 200) << first.headers << first.body;
  std::string id = NewSession(first);
  ASSERT_EQ(id.size(), 32u) << first.headers;
  EXPECT_TRUE(Has(testing::HeaderValue(first, "Set-Cookie"), "; path=/; HttpOnly; SameSite=Lax"));
  EXPECT_EQ(testing::HeaderValue(first, "Cache-Control"), "no-cache");
  EXPECT_EQ(testing::HeaderValue(first, "X-Powered-By"), "Velmora");
  EXPECT_EQ(testing::HeaderValue(first, "X-ZEP-Inactivity-Timeout"), "600");
  EXPECT_TRUE(Has(first.body, "<p class=answer>Answer number <b>   1</b>")) << first.body;

  // Found again: no new cookie, and the same program answers with the next count.
  std::string form = FormId(first.body);
  testing::HttpAnswer second = Post("/form.srf?__xmlexch=" + form, id, "name=Ann&number=7");
  EXPECT_EQ(NewSession(second), "");
  EXPECT_TRUE(Has(second.body, "Answer number <b>   2</b>")) << second.body;

  struct Case {
    const char* what;
    std::string cookies;
    bool sameSession;
  };
  const Case cases[] = {
      {"the last VORIRE is unknown, the one before lives", "VORIRE=" + id + "; VORIRE=0123", true},
      {"the last VORIRE lives", "VORIRE=0123; VORIRE=" + id, true},
      {"a name in another case", "vorire=" + id, true},
      {"an unknown session", "VORIRE=0123", false},
      {"no cookie", "other=1", false},
  };
  for (const Case& c : cases) {
    testing::HttpAnswer answer = testing::Curl({"-H", "Cookie: " + c.cookies, server_.Url("/b/page.srf")});
    EXPECT_EQ(answer.status, 200) << c.what;
    EXPECT_EQ(NewSession(answer).empty(), c.sameSession) << c.what << "\n" << answer.headers;
  }

  // A session isolated to /a/ is not the session of a page under /b/.
  testing::HttpAnswer isolated = Get("/a/iso.srf", "");
  std::string iso = NewSession(isolated);
  ASSERT_FALSE(iso.empty());
  EXPECT_EQ(NewSession(Get("/a/iso.srf", iso)), "");
  EXPECT_NE(NewSession(Get("/b/page.srf", iso)), "");
}

// The posted-form sequence: the expected form is sent on; the same form again is answered
// from the cache; a stale form gets the sequence error page, whose link ("$") shows the last
// answered page again.
TEST_F(HandlerFlow, PostbackSequencing) {
  testing::HttpAnswer first = Get("/form.srf", "");
  std::string id = NewSession(first);
  std::string one = FormId(first.body);
  ASSERT_EQ(one.size(), 4u) << first.body;
  EXPECT_TRUE(Has(first.body, "action=/form.srf?__xmlexch=" + one)) << first.body;

  testing::HttpAnswer posted = Post("/form.srf?__xmlexch=" + one, id, "name=Ann&number=7");
  std::string two = FormId(posted.body);
  EXPECT_TRUE(Has(posted.body, "Answer number <b>   2</b>")) << posted.body;
  EXPECT_NE(two, one);

  // Back and Send: the same answer, and its form stays the expected one.
  testing::HttpAnswer again = Post("/form.srf?__xmlexch=" + one, id, "name=Ann&number=7");
  EXPECT_TRUE(Has(again.body, "Answer number <b>   2</b>")) << again.body;
  EXPECT_EQ(FormId(again.body), two);

  testing::HttpAnswer stale = Post("/form.srf?__xmlexch=zzzz", id, "name=Bob");
  EXPECT_TRUE(Has(stale.body, "A sequenced form was unexpectedly posted out of sequence.")) << stale.body;
  std::string link = server_.Url("/form.srf?__xmlexch=$");
  EXPECT_TRUE(Has(stale.body, "<a href='" + link + "'>here</a>")) << stale.body;
  testing::HttpAnswer back = Get("/form.srf?__xmlexch=$", id);
  EXPECT_TRUE(Has(back.body, "Answer number <b>   2</b>")) << back.body;

  // The expected form goes on to the program, which reads the fields of the request document.
  struct Case {
    const char* form;
    const char* line;  // 123456789 squared: 15241578750190521
  };
  const Case cases[] = {
      {"name=Ann&number=8", ": 8 squared is 64, Ann </p>"},
      {"name=Bob&number=123456789", ": 123456789 squared is 15241578750190521, Bob </p>"},
      {"name=Zo%C3%AB&number=0", ": 0 squared is 0, Zo\xC3\xAB </p>"},
      {"name=%3Cb%3E%7B%7BFormActionTarget%7D%7D&number=2", ": 2 squared is 4, (b)((FormActionTarget)) </p>"},
      {"name=Ann&number=-4", ": the number has to be a whole number of up to 9 digits. </p>"},
      {"name=Ann&number=1234567890", ": the number has to be a whole number of up to 9 digits. </p>"},
      {"name=&number=", ": type a name and a number. </p>"},
  };
  std::string expected = two;
  int count = 3;
  for (const Case& c : cases) {
    testing::HttpAnswer next = Post("/form.srf?__xmlexch=" + expected, id, c.form);
    std::string shown = Squash(next.body);
    EXPECT_TRUE(Has(shown, "Answer number <b> " + std::to_string(count++) + "</b> from the COBOL program SVCFORM" +
                               c.line))
        << c.form << "\n" << shown;
    expected = FormId(next.body);
  }
}

// What the program receives, echoed back by SVCMEM: form fields, an XML body without its own
// declaration, a SOAP 1.1 request; and the answers without a running program.
TEST_F(HandlerFlow, RequestDocumentsAndSoap) {
  testing::HttpAnswer form = Post("/echo.srf", "", "city=Z%C3%BCrich&note=a%5D%5D%3Eb");
  EXPECT_TRUE(Has(form.body, "<zep:content><city><![CDATA[Z\xC3\xBCrich]]></city><note><![CDATA[a]]]]><![CDATA[>b]]>"
                             "</note></zep:content>"))
      << form.body;

  testing::HttpAnswer xml = testing::Curl({"-H", "Content-Type: application/xml", "--data-raw",
                                           "<?xml version=\"1.0\"?>\n  <order id=\"7\"><item>a</item></order>  ",
                                           server_.Url("/echo.srf")});
  EXPECT_EQ(xml.status, 200);
  EXPECT_EQ(testing::HeaderValue(xml, "Content-Type"), "application/xml");
  EXPECT_EQ(xml.body.rfind("<zep:request xmlns:zep=", 0), 0u) << xml.body;
  EXPECT_TRUE(Has(xml.body, "<zep:content><order id=\"7\"><item>a</item></order></zep:content>")) << xml.body;

  const std::string envelope =
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><q/></soap:Body>"
      "</soap:Envelope>";
  testing::HttpAnswer soap = testing::Curl({"-H", "Content-Type: text/xml; charset=UTF-8", "-H", "SOAPAction: \"urn:q\"",
                                            "--data-raw", envelope, server_.Url("/echo.srf")});
  EXPECT_EQ(soap.status, 200);
  EXPECT_TRUE(Has(soap.body, "<zep:content>" + envelope + "</zep:content>")) << soap.body;

  testing::HttpAnswer none = Get("/nosvc.srf", "");
  EXPECT_TRUE(Has(none.body, "The service program is not running or has already terminated.")) << none.body;
  EXPECT_FALSE(Has(none.body, "before"));
  testing::HttpAnswer fault = testing::Curl({"-H", "Content-Type: text/xml", "-H", "SOAPAction: x", "--data-raw",
                                             envelope, server_.Url("/nosvc.srf")});
  EXPECT_EQ(fault.status, 500);
  EXPECT_TRUE(Has(testing::HeaderValue(fault, "Content-Type"), "text/xml")) << fault.headers;
  EXPECT_TRUE(Has(fault.body, "<faultstring>Service is not running or has already terminated.</faultstring>"))
      << fault.body;

  testing::HttpAnswer bad = Get("/badtag.srf", "");
  EXPECT_EQ(bad.status, 500);
  EXPECT_TRUE(Has(bad.body, "NoSuchTag")) << bad.body;
}

// A program that ends after its first answer: the next exchange finds it terminated and
// follows OnExit; without OnExit the page is the exchange error. StopService ends a program
// at once: the next exchange has no service.
TEST_F(HandlerFlow, AProgramThatEndsInMidSession) {
  testing::HttpAnswer first = Get("/once.srf", "");
  std::string id = NewSession(first);
  EXPECT_TRUE(Has(first.body, "<zep:request")) << first.body;
  testing::HttpAnswer after = Get("/once.srf", id);
  EXPECT_EQ(after.status, 302) << after.headers << after.body;
  EXPECT_EQ(testing::HeaderValue(after, "Location"), "/bye.html");

  testing::HttpAnswer bare = Get("/oncebare.srf", "");
  std::string other = NewSession(bare);
  testing::HttpAnswer ended = Get("/oncebare.srf", other);
  EXPECT_TRUE(Has(ended.body, "<strong>XMLExchange</strong> failed: the service program returned error")) << ended.body;

  testing::HttpAnswer echo = Get("/echo.srf", "");
  std::string third = NewSession(echo);
  EXPECT_EQ(Get("/stop.srf", third).body, "stopped");
  testing::HttpAnswer gone = Get("/nosvc.srf", third);
  EXPECT_TRUE(Has(gone.body, "The service program is not running or has already terminated.")) << gone.body;
}

// Outside text never becomes markup, a tag or a document of its own.
TEST_F(HandlerFlow, InjectionCases) {
  testing::HttpAnswer session = Get("/echo.srf", "");
  std::string id = NewSession(session);
  struct Case {
    const char* what;
    std::vector<std::string> args;  // curl arguments before the URL
    std::string path;
    int status;
    std::string present;  // in the body
    std::vector<std::string> absent;
    bool inSession = true;  // in the session whose program echoes its request
  };
  const Case cases[] = {
      {"a tag typed into a form is text", {"--data-raw", "name=%7B%7BStartService(EVIL)%7D%7D%7B%7BValue(X,ENV)%7D%7D"},
       "/echo.srf", 200, "{{StartService(EVIL)}}{{Value(X,ENV)}}", {}},
      {"a form field whose name is no XML name", {"--data-raw", "a%3Cb=1"}, "/echo.srf", 400, "", {"<a<b>"}},
      {"a body declared as XML that does not parse", {"-H", "Content-Type: application/xml", "--data-raw", "<a><b>"},
       "/echo.srf", 400, "", {"<a><b>"}},
      {"an XML body with a DOCTYPE",
       {"-H", "Content-Type: text/xml", "--data-raw", "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>"},
       "/echo.srf", 400, "", {"root:", "<a>"}},
      {"a control character in a value", {"--data-raw", "v=a%01b"}, "/echo.srf", 200, "a\xEF\xBF\xBD" "b", {"a\x01" "b"}},
      {"quotes and < in the path of the error page", {}, "/in%22%3Cj.srf", 200, "in%22%3Cj.srf", {"in\"<j"}, false},
      {"quotes and < in the path of a form target", {}, "/f%22%3Cx.srf", 200, "f%22%3Cx.srf?__xmlexch=", {"f\"<x"},
       false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    if (c.inSession) args.insert(args.end(), {"-H", "Cookie: VORIRE=" + id});
    args.push_back(server_.Url(c.path));
    testing::HttpAnswer answer = testing::Curl(args);
    EXPECT_EQ(answer.status, c.status) << c.what << "\n" << answer.body;
    if (!c.present.empty()) {
      EXPECT_TRUE(Has(answer.body, c.present)) << c.what << "\n" << answer.body;
    }
    for (const std::string& text : c.absent) EXPECT_FALSE(Has(answer.body, text)) << c.what << ": " << text;
  }
  // A Host header with quotes and < in the link of the sequence error page.
  testing::HttpAnswer form = Get("/form.srf", "");
  testing::HttpAnswer stale = testing::Curl({"-H", "Cookie: VORIRE=" + NewSession(form), "-H", "Host: h\"><b>x",
                                             "--data-raw", "n=1", server_.Url("/form.srf?__xmlexch=zzzz")});
  EXPECT_TRUE(Has(stale.body, "out of sequence")) << stale.body;
  EXPECT_FALSE(Has(stale.body, "h\"><b>")) << stale.body;
}

// The Value tag over HTTP: a query parameter written as text, MATCH choosing a block by the
// agent, a cookie with its options, an embedded expression evaluated for each request.
TEST_F(HandlerFlow, ValueTagOverHttp) {
  struct Case {
    const char* agent;
    std::string cookie, query, body;
  };
  const Case cases[] = {
      {"Mozilla/4.0 (compatible; MSIE 6.0)", "theme=dark", "q=%3Cscript%3Ex%3C/script%3E",
       "&lt;script&gt;x&lt;/script&gt;|old|DARK|&lt;script&gt;x&lt;/script&gt;"},
      {"curl/8", "", "q=plain%20text", "plain text|new|PLAIN|plain text"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-A", c.agent};
    if (!c.cookie.empty()) args.insert(args.end(), {"-H", "Cookie: " + c.cookie});
    args.push_back(server_.Url("/value.srf?" + c.query));
    testing::HttpAnswer answer = testing::Curl(args);
    EXPECT_EQ(answer.status, 200) << c.agent << "\n" << answer.body;
    EXPECT_TRUE(Has(answer.body, c.body)) << c.agent << "\n" << answer.body;
    EXPECT_FALSE(Has(answer.body, "<script>")) << answer.body;
  }
}

// A new session's inactivity time-out comes from ZEP_SESSION_INACTIVITY_TIMEOUT of the server
// (10 to 1,000,000 seconds, else 600), reported in X-ZEP-Inactivity-Timeout.
TEST(HandlerFlowSettings, InactivityTimeoutOfNewSessions) {
  testing::ScratchDirectory dir;
  dir.Write("www/page.srf", "{{handler *\\ZepHandler.dll/Default}}page");
  struct Case {
    const char* value;  // null: not set
    const char* seconds;
  };
  const Case cases[] = {{nullptr, "600"}, {"", "600"},      {"5", "600"},      {"10", "10"},
                        {"3600", "3600"}, {"1000000", "1000000"}, {"1000001", "600"}, {"12x", "600"}};
  for (const Case& c : cases) {
    if (c.value)
      ::setenv("ZEP_SESSION_INACTIVITY_TIMEOUT", c.value, 1);
    else
      ::unsetenv("ZEP_SESSION_INACTIVITY_TIMEOUT");
    testing::Zephttpd server;
    std::string said;
    ASSERT_TRUE(server.Start({"--web-root", dir.File("www"), "--extension", testing::Built("libZepIsapi.so")}, &said))
        << said;
    testing::HttpAnswer answer = testing::Curl({server.Url("/page.srf")});
    EXPECT_EQ(testing::HeaderValue(answer, "X-ZEP-Inactivity-Timeout"), c.seconds) << (c.value ? c.value : "unset");
    EXPECT_EQ(server.Stop(), 0);
  }
  ::unsetenv("ZEP_SESSION_INACTIVITY_TIMEOUT");
}

}  // namespace
}  // namespace zep::web
