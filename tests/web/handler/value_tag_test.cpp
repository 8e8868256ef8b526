// The Value tag through the stencil engine and the handler's own tag table: the sources of the
// request, the server and the configuration, the options in their order, MATCH as a condition,
// SUBSTITUTE, the warnings that end an evaluation, and text of the request kept from becoming
// markup.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <strings.h>

#include <cctype>
#include <map>
#include <string>

#include "tests/web/scratch_directory.h"
#include "web/handler/request_handler.h"
#include "web/handler/stencil.h"
#include "web/handler/trace_buffer.h"
#include "web/handler/value_tag.h"

namespace zep::web {
namespace {

// One request: its server variables, cookies, form fields and query, a running service.
class FakeRequest final : public ValueSources, public StencilRenderer {
 public:
  std::map<std::string, std::string> variables = {
      {"HTTP_HOST", "www.example.com"},
      {"HTTP_USER_AGENT", "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)"},
      {"HTTP_COOKIE", "sid=c42; theme=dark"},
      {"x", "xa"},
  };
  std::map<std::string, std::string> cookies = {{"sid", "c42"}, {"theme", "dark"}};
  std::map<std::string, std::string> query = {{"q", "<b>\"hi\"</b>"}, {"n", "7"}};
  std::string form = "Ann";  // the field "name"
  std::string url = "http://www.example.com/app/page.srf?a=1";

  std::string Variable(const std::string& name) override { return Find(variables, name); }
  std::string Cookie(const std::string& name) override { return Find(cookies, name); }
  std::string FormField(const std::string& name) override { return strcasecmp(name.c_str(), "name") ? "" : form; }
  std::string QueryParam(const std::string& name) override { return Find(query, name); }
  int MaxThreads() override { return 4; }
  bool Service(std::string* command, std::string* program) override {
    *command = "SVCFORM{2} -x";
    *program = "SVCFORM{2}";
    return true;
  }
  std::string RequestUrl() override { return url; }
  void SetRequestUrl(const std::string& u) override { url = u; }
  HTTP_CODE RenderTag(int tag, const std::string& parameter, std::string* out) override {
    // As the handler does: embedded expressions are expanded for each rendering.
    if (tag != Tag::kValue) return HTTP_SUCCESS;
    if (parameter.find("{%") == std::string::npos) return RenderValueTag(*this, parameter, false, out);
    return RenderValueTag(*this, ExpandEmbeddedValues(*this, parameter), true, out);
  }

 private:
  static std::string Find(const std::map<std::string, std::string>& map, const std::string& name) {
    auto it = map.find(name);
    return it == map.end() ? std::string() : it->second;
  }
};

struct Rendered {
  HTTP_CODE code = HTTP_SUCCESS;
  std::string text, trace, error;
};

Rendered Render(const std::string& page, FakeRequest& request) {
  testing::ScratchDirectory dir;
  std::string path = dir.Write("page.srf", page);
  StencilLoad load = LoadStencil(path, dir.path(), HandlerTags());
  Rendered result;
  if (!load.stencil) {
    result.code = load.code;
    result.error = load.error;
    return result;
  }
  TraceBuffer trace;
  TraceBuffer* before = InstallThreadTrace(&trace);
  result.code = load.stencil->Render(request, &result.text);
  InstallThreadTrace(before);
  for (const TraceEntry& entry : trace.Entries()) result.trace += entry.text + "\n";
  return result;
}

struct Case {
  const char* page;
  std::string text;
  HTTP_CODE code = HTTP_SUCCESS;
  std::string trace = "";  // a part of the trace
};

void Check(const Case cases[], size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const Case& c = cases[i];
    FakeRequest request;
    Rendered r = Render(c.page, request);
    EXPECT_EQ(r.error, "") << c.page;
    EXPECT_EQ(r.text, c.text) << c.page;
    EXPECT_EQ(r.code, c.code) << c.page << "\n" << r.trace;
    EXPECT_NE(r.trace.find(c.trace), std::string::npos) << c.page << "\n" << r.trace;
  }
}

TEST(HandlerValueTag, Sources) {
  ::setenv("ZEP_VALUE_TEST", "from-env", 1);
  const Case cases[] = {
      {"{{Value(HTTP_HOST)}}", "www.example.com", HTTP_SUCCESS, "Processing {{Value(HTTP_HOST)}} tag"},
      {"{{Value(HTTP_HOST, SERVER)}}", "www.example.com"},
      {"{{Value(NO_SUCH_VARIABLE)}}.", "."},
      {"{{Value('a literal')}}", "a literal"},
      {"{{Value(\"say \"\"hi\"\"\")}}", "say \"hi\""},
      {"{{Value(sid, COOKIE)}}|{{Value(none, COOKIE)}}|", "c42||"},
      {"{{Value(NAME, FORM)}}", "Ann"},
      {"{{Value(n, QUERYPARAM)}}{{Value(n, QP)}}", "77"},
      {"{{Value(ZEP_VALUE_TEST, ENV)}}", "from-env"},
      {"[{{Value(@v, PAGE)}}]", "[]"},
      {"{{Value(hostserver, CONFIG)}}", "IIS"},
      {"{{Value(MAXTHREADS, CONFIG)}}", "4"},
      {"{{Value(STARTSERVICE, CONFIG)}}", "SVCFORM{2} -x"},
      {"{{Value(SERVICENAME, CONFIG)}}", "SVCFORM"},
      {"{{Value(SCHEME, CONFIG)}}", "http"},
      {"{{Value(REQUEST_URL, CONFIG)}}", "http://www.example.com/app/page.srf?a=1"},
      {"{{Value(REQUEST_BASE_URL, CONFIG)}}", "http://www.example.com/app/"},
  };
  Check(cases, std::size(cases));
}

TEST(HandlerValueTag, VersionIsOneTextPerProcess) {
  FakeRequest request;
  Rendered first = Render("{{Value(VERSION, CONFIG)}}", request), second = Render("{{Value(version,config)}}", request);
  EXPECT_EQ(first.text, second.text);
  ASSERT_EQ(first.text.size(), 16u) << first.text;
  EXPECT_EQ(first.text.substr(0, 6), "12.08.");
  for (size_t at : {6, 7, 8, 9, 11, 12, 14, 15}) EXPECT_TRUE(isdigit(static_cast<unsigned char>(first.text[at])));
  EXPECT_EQ(first.text[10], '/');
  EXPECT_EQ(first.text[13], '/');
}

TEST(HandlerValueTag, OptionsInTheirOrder) {
  const Case cases[] = {
      {"{{Value(id, QP, DEFAULT=none, TOUPPER)}}", "NONE"},
      {"{{Value(id, QP, TOUPPER, DEFAULT=none)}}", "none"},
      {"{{Value(n, QP, DEFAULT=none)}}", "7"},
      {"{{Value('MiXed', TOLOWER)}}", "mixed"},
      {"{{Value('a&b', HTMLENCODE)}}", "a&amp;b"},
      {"{{Value('<a href=\"x\">''s', HTMLENCODE)}}", "&lt;a href=&quot;x&quot;&gt;&#39;s"},
      // Decoded in the Part's order: "&amp;lt;" becomes "&lt;", not "<".
      {"{{Value('&amp;lt; &quot;&apos;&gt;', HTMLDECODE)}}", "&lt; \"'>"},
      {"{{Value('a%20b%2', URLDECODE)}}", "a b%2"},
      {"{{Value('a b%<\"/?=&', URLENCODE)}}", "a%20b%25%3C%22/?=&"},
      {"{{Value('http://h.example:8080/d/e/f.srf?q=1', GETSCHEME)}}", "http"},
      {"{{Value('http://h.example:8080/d/e/f.srf?q=1', GETHOST)}}", "h.example"},
      {"{{Value('http://h.example:8080/d/e/f.srf?q=1', GETDIR)}}", "/d/e"},
      {"{{Value('http://h.example:8080/d/e/f.srf?q=1', GETNAME)}}", "f.srf"},
      {"{{Value('http://h.example:8080/d/e/f.srf?q=1', GETPATH)}}", "/d/e/f.srf"},
      {"{{Value('http://h.example:8080/d/e/f.srf?q=1', GETQUERYSTRING)}}", "?q=1"},
      {"[{{Value('no url here', GETHOST)}}]", "[]"},
      {"{{Value('x/y.srf', MAKEABS)}}", "http://www.example.com/app/x/y.srf"},
      {"{{Value('?b=2', MAKEABS)}}", "http://www.example.com/app/page.srf?b=2"},
      {"{{Value('http://other.example/p/q.srf', SETREQUESTURL)}}|{{Value(REQUEST_URL, CONFIG)}}|"
       "{{Value('r.srf', MAKEABS)}}",
       "http://other.example/p/q.srf|http://other.example/p/q.srf|http://other.example/p/r.srf"},
      {"{{Value('banana', SUBSTITUTE=/a/o/)}}", "bonono", HTTP_SUCCESS, "substituted 3 instances in \"bonono\""},
      {"{{Value('banana', SUB=|n|N|)}}", "baNaNa", HTTP_SUCCESS, "substituted 2 instances"},
      {"{{Value('pear', SUBSTITUTE=/a/o/)}}", "peor", HTTP_SUCCESS, "substituted 1 instance in"},
      {"{{Value('plum', SUBSTITUTE=/a/o/)}}", "plum", HTTP_SUCCESS, "expression \"a\" not found in \"plum\""},
      {"{{Value('plum', SUBSTITUTE=/{a/o/)}}", "plum", HTTP_SUCCESS, "is invalid (A closing brace was expected)"},
  };
  Check(cases, std::size(cases));
}

TEST(HandlerValueTag, MatchIsACondition) {
  const Case cases[] = {
      {"{{if Value(HTTP_USER_AGENT, MATCH=/MSIE/)}}old{{else}}new{{endif}}", "old"},
      {"{{if Value(HTTP_USER_AGENT, MATCH=/msie/)}}old{{else}}new{{endif}}", "new"},
      {"{{if Value(HTTP_USER_AGENT, MATCH=/Opera/)}}old{{else}}new{{endif}}", "new"},
      {"{{if Value(HTTP_HOST, MATCH=//)}}any{{endif}}", "any"},
      // Outside a condition a match writes nothing; no match ends the page.
      {"{{Value(HTTP_HOST, MATCH=/example/)}}.", "."},
      {"{{Value(HTTP_HOST, MATCH=/nowhere/)}}.", "", HTTP_S_FALSE},
      // MATCH ends the option list.
      {"{{if Value('abc', MATCH=/b/, NOSUCH)}}y{{endif}}", "y"},
      {"{{if Value('abc', MATCH=/{b/)}}y{{else}}n{{endif}}", "n"},
  };
  Check(cases, std::size(cases));
}

// A pattern that backtracks without end over a long agent stops at the work limits with no match.
TEST(HandlerValueTag, MatchIsBoundedOverAPathologicalPattern) {
  FakeRequest request;
  request.variables["HTTP_USER_AGENT"] = std::string(5000, 'a') + "!";
  Rendered r = Render("{{if Value(HTTP_USER_AGENT, MATCH=/(a+)+$/)}}y{{else}}n{{endif}}", request);
  EXPECT_EQ(r.text, "n");
  r = Render("{{Value(HTTP_USER_AGENT, SUBSTITUTE=/(a+)+$/x/)}}", request);
  EXPECT_EQ(r.text, request.variables["HTTP_USER_AGENT"]);
  EXPECT_NE(r.trace.find("not found"), std::string::npos) << r.trace;
}

TEST(HandlerValueTag, WarningsEndTheEvaluation) {
  const std::string syntax = " (syntax is SUBSTITUTE=/find/replace/)";
  const Case cases[] = {
      {"{{Value(x, SUBSTITUTE=/a/b)}}after", "xa", HTTP_S_FALSE,
       "Warning in {{Value(x)}}: SUBSTITUTE requires two delimited regular expressions and no final delimiter was "
       "found" + syntax},
      {"{{Value(x, SUBSTITUTE=/a)}}", "xa", HTTP_S_FALSE, "and only one was found" + syntax},
      {"{{Value(x, SUBSTITUTE)}}", "xa", HTTP_S_FALSE, "SUBSTITUTE was specified without a value" + syntax},
      {"{{Value(HTTP_HOST, TOUPPER, QP)}}after", "WWW.EXAMPLE.COM", HTTP_S_FALSE,
       "Source \"SERVER\" already selected: new source setting \"QP\" ignored"},
      {"{{Value(n, QP, COOKIE)}}", "7", HTTP_S_FALSE, "already selected: new source setting \"COOKIE\" ignored"},
      {"{{Value('v', FROB, TOUPPER)}}", "v", HTTP_S_FALSE, "\"FROB\" is an unrecognized VALUE parameter (ignored)"},
      {"{{Value(NOPE, CONFIG)}}", "", HTTP_S_FALSE, "\"NOPE\" is an unknown configuration parameter"},
      {"{{Value(x, PAGE)}}", "xa", HTTP_S_FALSE, "PAGE can only be specified with variable names"},
      {"{{Value(@v, QP)}}", "", HTTP_S_FALSE, "Variables can only be specified with the PAGE source"},
      {"{{Value(x, MATCH)}}", "xa", HTTP_S_FALSE, "MATCH was specified without a value (syntax is MATCH=/expression/)"},
      {"{{Value(x=1)}}", "xa", HTTP_SUCCESS, "The {{Value(x=1)}} variable cannot have a value; the value was ignored"},
  };
  Check(cases, std::size(cases));
}

// Text of the request goes into the page as text: HTML-encoded once, whatever the options.
TEST(HandlerValueTag, RequestTextNeverBecomesMarkup) {
  const Case cases[] = {
      {"{{Value(q, QP)}}", "&lt;b&gt;&quot;hi&quot;&lt;/b&gt;"},
      {"{{Value(q, QP, HTMLENCODE)}}", "&lt;b&gt;&quot;hi&quot;&lt;/b&gt;"},
      {"{{Value(q, QP, HTMLENCODE, TOUPPER)}}", "&LT;B&GT;&QUOT;HI&QUOT;&LT;/B&GT;"},
      {"{{Value(q, QP, HTMLENCODE, HTMLDECODE)}}", "&lt;b&gt;&quot;hi&quot;&lt;/b&gt;"},
      {"{{Value(q, QP, URLENCODE)}}", "%3Cb%3E%22hi%22%3C/b%3E"},
      {"{{Value(q, QP, SUBSTITUTE=/b/i/)}}", "&lt;i&gt;&quot;hi&quot;&lt;/i&gt;"},
      // The page's own texts are written as the page says.
      {"{{Value('<i>', TOUPPER)}}", "<I>"},
      {"{{Value(absent, QP, DEFAULT=<i>)}}", "<i>"},
  };
  Check(cases, std::size(cases));
}

// Embedded expressions in the items of a tag: kept whole by the parser, commas and all, and
// evaluated for each rendering; a condition gives "1" or "0".
TEST(HandlerValueTag, EmbeddedExpressions) {
  const Case cases[] = {
      {"{{Value(absent, QP, DEFAULT={%n, QP%})}}", "7", HTTP_SUCCESS, "Evaluating {%n%} parameter"},
      {"{{Value(absent, QP, DEFAULT={%HTTP_USER_AGENT, MATCH=/MSIE/%})}}", "1"},
      {"{{Value(absent, QP, DEFAULT={%HTTP_USER_AGENT, MATCH=/Opera/%})}}", "0"},
      {"{{Value(absent, QP, DEFAULT={%n, QP, TOUPPER, FROB%})}}", "7", HTTP_SUCCESS, "Warning in {%n%}"},
      // Request text that arrives through an expansion is still text.
      {"{{Value(absent, QP, DEFAULT={%q, QP%})}}", "&lt;b&gt;&quot;hi&quot;&lt;/b&gt;"},
  };
  Check(cases, std::size(cases));
  FakeRequest request;
  request.query["n"] = "8";
  EXPECT_EQ(Render("{{Value(absent, QP, DEFAULT={%n, QP%})}}", request).text, "8");
  // An unterminated expression is text of the item, and its comma ends the item.
  EXPECT_EQ(Render("{{Value('{%n', TOUPPER)}}", request).text, "{%N");
  EXPECT_EQ(ExpandEmbeddedText(request, "a{%n, QP%}b{%'c'%}d{%x"), "a8bcd{%x");
  // A decoded NUL of the request never splits the block into other items.
  request.query["z"] = std::string("a\0b", 3);
  EXPECT_EQ(Render("{{Value(absent, QP, DEFAULT={%z, QP%}, TOUPPER)}}", request).text, "AB");
}

}  // namespace
}  // namespace zep::web
