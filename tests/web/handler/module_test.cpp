// The handler library as the extension meets it: loaded by zephttpd for a stencil that names
// it, its "Default" handler keeping a session by the VORIRE cookie; and the request handler's
// hold on the thread's trace buffer.
#include <gtest/gtest.h>

#include <string>

#include "tests/web/zephttpd_fixture.h"
#include "web/handler/handler_resources.h"
#include "web/handler/request_handler.h"

namespace zep::web {
namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(HandlerModule, ZephttpdLoadsTheDefaultHandler) {
  testing::ScratchDirectory dir;
  std::string ext = dir.File("ext");
  // The server is given only the path of libZepIsapi.so. The stencils name the handler library as
  // ZepHandler.dll, and libZepHandler.so lies beside the extension to be found for that name.
  testing::CopyLibrary("libZepIsapi.so", ext, "libZepIsapi.so");
  testing::CopyLibrary("libZepHandler.so", ext, "libZepHandler.so");
  dir.Write("www/page.srf", "<html>{{handler *\\ZepHandler.dll/Default}}</html>");
  dir.Write("www/other.srf", "<html>{{handler *\\ZepHandler.dll/Other}}</html>");
  testing::Zephttpd server;
  std::string said;
  ASSERT_TRUE(server.Start({"--web-root", dir.File("www"), "--extension", ext + "/libZepIsapi.so"}, &said)) << said;

  testing::HttpAnswer first = testing::Curl({server.Url("/page.srf")});
  EXPECT_EQ(first.status, 200) << first.headers << first.body;
  // The handler tag itself leaves no text in the page.
  EXPECT_EQ(first.body, "<html></html>");
  std::string cookie = testing::HeaderValue(first, "Set-Cookie");
  // This has to stop the test when it fails: substr(7) below throws on an empty cookie.
  ASSERT_TRUE(Has(cookie, "VORIRE=")) << first.headers;
  EXPECT_TRUE(Has(cookie, "; path=/; HttpOnly; SameSite=Lax")) << cookie;
  // Skips the 7 characters of "VORIRE=" and stops before the first semicolon: in "VORIRE=ab;
  // path=/" the semicolon is at 9, so 9 - 7 = 2 characters are taken, "ab".
  std::string id = cookie.substr(7, cookie.find(';') - 7);
  EXPECT_EQ(id.size(), 32u);

  // The session is found again by its cookie: no new cookie.
  testing::HttpAnswer second = testing::Curl({"-H", "Cookie: VORIRE=" + id, server.Url("/page.srf")});
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(testing::HeaderValue(second, "Set-Cookie"), "");
  // An unknown session gets a new one.
  testing::HttpAnswer stale = testing::Curl({"-H", "Cookie: VORIRE=0123", server.Url("/page.srf")});
  EXPECT_TRUE(Has(testing::HeaderValue(stale, "Set-Cookie"), "VORIRE=")) << stale.headers;
  // The new session must have an ID of its own, not that of the session which still lives.
  EXPECT_FALSE(Has(testing::HeaderValue(stale, "Set-Cookie"), id));

  // The handler map has no other entry.
  testing::HttpAnswer other = testing::Curl({server.Url("/other.srf")});
  EXPECT_EQ(other.status, 500) << other.body;
  EXPECT_EQ(server.Stop(), 0);
}

TEST(HandlerModule, EachRequestHandlerHoldsTheThreadsTraceBuffer) {
  // The checks need a thread on which no request handler is alive yet. The inner blocks then end a
  // handler's life at a known point, since its ComPtr releases it there.
  EXPECT_EQ(ThreadTrace(), nullptr);
  {
    platform::ComPtr<CZEPRequestHandler> first(new CZEPRequestHandler());
    EXPECT_EQ(ThreadTrace(), &first->Trace());
    EXPECT_TRUE(first->Trace().Entries().empty());
  }
  EXPECT_EQ(ThreadTrace(), nullptr);
  platform::ComPtr<CZEPRequestHandler> outer(new CZEPRequestHandler());
  {
    // A second handler on the same thread takes the place of the first, and the warning about it
    // is the one entry in its own buffer.
    platform::ComPtr<CZEPRequestHandler> inner(new CZEPRequestHandler());
    EXPECT_EQ(ThreadTrace(), &inner->Trace());
    auto entries = inner->Trace().Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, "Warning: this thread already has a PAGE trace buffer at construction time!\n");
  }
  // The outer handler is still alive, but its buffer does not come back: when the inner one ends,
  // the thread has none.
  EXPECT_EQ(ThreadTrace(), nullptr);
  EXPECT_TRUE(EmbeddedValueTags() == 0 || EmbeddedValueTags() == 1);
}

TEST(HandlerModule, Resources) {
  for (int number : {200, 201, 202, 203, 204, 205, 206, 207, 209, 210})
    EXPECT_FALSE(LoadHtmlResource(number).empty()) << number;
  // 208 is left out of the list above because the loader has no text for it. An unknown number
  // gives an empty string, which is why the loop takes a text that is not empty as proof that the
  // resource exists.
  EXPECT_EQ(LoadHtmlResource(208), "");
  for (int number : {203, 204, 205, 206, 207}) {
    std::string section = LoadHtmlResource(number);
    size_t open = section.find("<!--");
    // The search for the end mark starts at this position, so that an end mark before the opening
    // one does not count.
    ASSERT_NE(open, std::string::npos) << number;
    EXPECT_NE(section.find("-->", open), std::string::npos) << number;
  }
  std::string error = LoadHtmlResource(209);
  // $MSG$ and $URL$ must still stand in the loaded text, as the loader returns placeholders
  // unfilled.
  for (const char* part : {"<title>Velmora&#8482; Quillmere Error</title>", "<h1>Velmora&#8482; Quillmere Error</h1>",
                           "An error occurred while ZEP was processing your request.", "Additional information is below.",
                           "<hr />\n<p><b>$MSG$</b></p>\n<hr />\n<p><i>$URL$</i></p>", "<table width=\"600\">",
                           "font-family: Verdana; font-size: 8pt;", "a { color: red; }"})
    EXPECT_TRUE(Has(error, part)) << part;
  std::string request = LoadHtmlResource(201);
  for (const char* key : {"$SESSIONID$", "$SESSIONPATH$", "$REQTYPE$", "$CONTENTTYPE$", "$TIME$", "$STATUS$"})
    EXPECT_TRUE(Has(request, key)) << key;
}

}  // namespace
}  // namespace zep::web
