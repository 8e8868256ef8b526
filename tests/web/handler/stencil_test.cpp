// The stencil engine: the page syntax, conditions and loops, a tag's false answer ending the
// page, the load errors, includes kept inside the web root, the cache, and a service program's
// answer parsed with its few allowed tags only.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <string>
#include <vector>

#include "tests/web/scratch_directory.h"
#include "web/handler/request_handler.h"
#include "web/handler/stencil.h"

namespace zep::web {
namespace {

// Tags of a test page: Yes (true), No (false), Echo(text) writes its text, Count writes and
// counts its calls, Three is true for three rounds, Fail ends the request with 503.
class Tags final : public StencilTagTable, public StencilRenderer {
 public:
  int FindTag(std::string_view name) const override {
    for (int i = 0; i < 6; ++i)
      if (name == kNames[i]) return i;
    return -1;
  }
  HTTP_CODE ParseParameter(int tag, std::string_view text, bool hasParameter, std::string* parsed) const override {
    if (tag == 2 && !hasParameter) return MakeHttpCode(500, StencilError::kBadParameter);
    *parsed = std::string(text);
    return HTTP_SUCCESS;
  }
  HTTP_CODE RenderTag(int tag, const std::string& parameter, std::string* out) override {
    switch (tag) {
      case 0: return HTTP_SUCCESS;
      case 1: return HTTP_S_FALSE;
      case 2: *out += parameter; return HTTP_SUCCESS;
      case 3: *out += std::to_string(++count); return HTTP_SUCCESS;
      case 4: return ++rounds <= 3 ? HTTP_SUCCESS : HTTP_S_FALSE;
      default: return MakeHttpCode(503);
    }
  }
  static constexpr const char* kNames[6] = {"Yes", "No", "Echo", "Count", "Three", "Fail"};
  int count = 0, rounds = 0;
};

struct Rendered {
  HTTP_CODE code = HTTP_SUCCESS;
  std::string text;
  std::string error;
};

Rendered RenderPage(const std::string& page) {
  testing::ScratchDirectory dir;
  std::string path = dir.Write("page.srf", page);
  Tags tags;
  StencilLoad load = LoadStencil(path, dir.path(), tags);
  Rendered result;
  if (!load.stencil) {
    result.code = load.code;
    result.error = load.error;
    return result;
  }
  result.code = load.stencil->Render(tags, &result.text);
  return result;
}

TEST(Stencil, RendersTheSyntax) {
  struct Case {
    const char* page;
    const char* text;
    HTTP_CODE code;
  };
  const Case cases[] = {
      {"plain text", "plain text", HTTP_SUCCESS},
      {"{{handler x.dll/Default}}a{{// a comment}}b", "ab", HTTP_SUCCESS},
      {"<{{Echo(hi)}}>{{ Echo(two words) }}", "<hi>two words", HTTP_SUCCESS},
      {"{{Echo(f(x))}}", "f(x)", HTTP_SUCCESS},
      {"{{if Yes}}y{{else}}n{{endif}}", "y", HTTP_SUCCESS},
      {"{{if No}}y{{else}}n{{endif}}", "n", HTTP_SUCCESS},
      {"{{if No}}y{{endif}}.", ".", HTTP_SUCCESS},
      {"{{if Yes}}{{if No}}a{{else}}b{{endif}}{{endif}}", "b", HTTP_SUCCESS},
      {"{{while Three}}{{Count}},{{endwhile}}", "1,2,3,", HTTP_SUCCESS},
      {"{{codepage 65001}}{{locale 1033}}x", "x", HTTP_SUCCESS},
      // A false answer outside a condition stops the page there.
      {"a{{No}}b", "a", HTTP_S_FALSE},
      {"a{{if Yes}}b{{No}}c{{endif}}d", "ab", HTTP_S_FALSE},
      // Any other answer ends the request with its code.
      {"a{{Fail}}b", "a", MakeHttpCode(503)},
  };
  for (const Case& c : cases) {
    Rendered r = RenderPage(c.page);
    EXPECT_EQ(r.code, c.code) << c.page << ": " << r.error;
    EXPECT_EQ(r.text, c.text) << c.page;
  }
}

TEST(Stencil, PagesThatDoNotLoad) {
  const HTTP_CODE bad = MakeHttpCode(500, StencilError::kBadStencil);
  struct Case {
    const char* page;
    HTTP_CODE code;
  };
  const Case cases[] = {
      {"{{Unknown}}", bad},
      {"{{Echo}}", MakeHttpCode(500, StencilError::kBadParameter)},  // its parser refuses
      {"{{Echo(open}}", bad},
      {"text {{Yes", bad},
      {"{{if Yes}}open", bad},
      {"{{while Three}}open", bad},
      {"{{else}}", bad},
      {"{{endif}}", bad},
      {"{{while Yes}}{{endif}}", bad},
      {"{{if Yes}}{{else}}{{else}}{{endif}}", bad},
      {"{{if}}{{endif}}", bad},
      {"{{subhandler s x.dll/S}}", bad},
      {"{{include missing.inc}}", bad},
  };
  for (const Case& c : cases) EXPECT_EQ(RenderPage(c.page).code, c.code) << c.page;
}

TEST(Stencil, IncludesStayInsideTheWebRoot) {
  testing::ScratchDirectory dir;
  dir.Write("www/parts/head.inc", "[head {{Echo(h)}}{{include ../inner.inc}}]");
  dir.Write("www/inner.inc", "inner");
  dir.Write("outside.inc", "secret");
  dir.Write("www/loop.inc", "{{include loop.inc}}");
  ::symlink(dir.File("outside.inc").c_str(), dir.File("www/link.inc").c_str());
  struct Case {
    const char* page;
    const char* text;  // null: the page does not load
  };
  const Case cases[] = {
      {"{{include parts/head.inc}}!", "[head hinner]!"},
      {"{{include \"parts/head.inc\"}}", "[head hinner]"},
      {"{{include parts\\head.inc}}", "[head hinner]"},
      {"{{include /inner.inc}}", "inner"},  // from the web root
      {"{{include ../outside.inc}}", nullptr},
      {"{{include link.inc}}", nullptr},
      {"{{include loop.inc}}", nullptr},  // deeper than the include limit
  };
  Tags tags;
  for (const Case& c : cases) {
    std::string path = dir.Write("www/page.srf", c.page);
    StencilLoad load = LoadStencil(path, dir.File("www"), tags);
    if (!c.text) {
      EXPECT_FALSE(load.stencil) << c.page;
      EXPECT_EQ(load.code, MakeHttpCode(500, StencilError::kBadStencil)) << c.page;
      continue;
    }
    ASSERT_TRUE(load.stencil) << c.page << ": " << load.error;
    std::string text;
    load.stencil->Render(tags, &text);
    EXPECT_EQ(text, c.text) << c.page;
  }
}

// The cache gives the same parsed page while its files stay; a change of the page or of an
// include (here its modification time, set explicitly) reads it again.
TEST(Stencil, CachedUntilAFileChanges) {
  testing::ScratchDirectory dir;
  std::string page = dir.Write("page.srf", "A{{include part.inc}}");
  std::string part = dir.Write("part.inc", "1");
  auto setTime = [](const std::string& file, long seconds) {
    struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimes(file.c_str(), times);
  };
  setTime(page, 1000000);
  setTime(part, 1000000);
  Tags tags;
  StencilLoad first = LoadStencil(page, dir.path(), tags);
  StencilLoad again = LoadStencil(page, dir.path(), tags);
  ASSERT_TRUE(first.stencil);
  EXPECT_EQ(first.stencil, again.stencil);

  dir.Write("part.inc", "2");
  setTime(part, 1000001);
  StencilLoad changed = LoadStencil(page, dir.path(), tags);
  ASSERT_TRUE(changed.stencil);
  EXPECT_NE(changed.stencil, first.stencil);
  std::string text;
  changed.stencil->Render(tags, &text);
  EXPECT_EQ(text, "A2");
}

// A service program's answer: only the allowed tags are tags; every other tag, directive or
// unclosed brace stays in the page as written.
TEST(Stencil, AnswerTextHasOnlyItsAllowedTags) {
  struct Case {
    const char* answer;
    const char* text;
  };
  const Case cases[] = {
      {"<a href='{{Echo(x)}}'>", "<a href='x'>"},
      {"{{Count}}{{Yes}}", "{{Count}}"},
      {"{{include /etc/passwd}}", "{{include /etc/passwd}}"},
      {"{{handler x.dll/Default}}", "{{handler x.dll/Default}}"},
      {"{{if Yes}}a{{endif}}", "{{if Yes}}a{{endif}}"},
      {"{{Echo (x)}} {{Echo x}}", "x {{Echo x}}"},
      {"open {{Echo(y)", "open {{Echo(y)"},
  };
  Tags tags;
  for (const Case& c : cases) {
    StencilLoad load = ParseStencilText(c.answer, tags, {"Echo", "Yes"});
    ASSERT_TRUE(load.stencil) << c.answer << ": " << load.error;
    std::string text;
    load.stencil->Render(tags, &text);
    EXPECT_EQ(text, c.text) << c.answer;
  }
}

// The handler's own table: the answer of a service program may use FormActionTarget, Display
// and DisplayPending; StartService and Value typed by a user stay text.
TEST(Stencil, HandlerAnswerTagsAreTheAllowList) {
  const std::vector<std::string>& allowed = ResponseTags();
  for (const char* name : {"FormActionTarget", "Display", "DisplayPending"})
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), name), allowed.end()) << name;
  for (const char* name : {"StartService", "RunProgram", "Value", "SetEnv", "XMLExchange"})
    EXPECT_EQ(std::find(allowed.begin(), allowed.end(), name), allowed.end()) << name;
  StencilLoad load = ParseStencilText("{{StartService(EVIL)}}{{Value(X,ENV)}}", HandlerTags(), allowed);
  ASSERT_TRUE(load.stencil);
  ASSERT_EQ(load.stencil->nodes.size(), 1u);
  EXPECT_EQ(load.stencil->nodes[0].kind, StencilNode::kText);
}

}  // namespace
}  // namespace zep::web
