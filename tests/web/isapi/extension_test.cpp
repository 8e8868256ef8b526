// The extension in process, driven through a fake web server's extension control block: the
// handler library rules, the pool's size, the services, the dispatch of a throwing handler
// and the critical error of a session state service that cannot start.
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>

#include <gtest/gtest.h>

#include "tests/web/scratch_directory.h"
#include "web/isapi/framework/handler_cache.h"
#include "web/isapi/zep_server_extension.h"

namespace zep::web {
namespace {

using platform::ComPtr;
using platform::S_OK;
using testing::ScratchDirectory;

TEST(HandlerPaths, StarPathsNameLibrariesBesideTheExtension) {
  const std::string module = "/opt/zep/bin/libZepIsapi.so";
  const std::tuple<std::string, const char*, const char*> cases[] = {
      {module, "*", "/opt/zep/bin/ZepHandler.dll"},
      {module, "*ZepMonitor.dll", "/opt/zep/bin/ZepHandler.dll"},
      {module, "*/ZepMonitor.dll", "/opt/zep/bin/ZepHandler.dll"},
      {module, "*\\ZepMonitor.dll", "/opt/zep/bin/ZepMonitor.dll"},
      {module, "*\\TestHandler.dll", "/opt/zep/bin/TestHandler.dll"},
      {module, "handlers\\Local.dll", "handlers\\Local.dll"},  // other paths stay as they are
      {module, "/srv/h/Abs.dll", "/srv/h/Abs.dll"},
      {"", "*\\ZepMonitor.dll", "*\\ZepMonitor.dll"},  // the module's file is not known
  };
  for (auto& [moduleFile, given, expected] : cases)
    EXPECT_EQ(ZepHandlerLibraryPath(moduleFile, given), expected) << given;
}

// One output string serves all four calls. The two refusals come last, so the final check can show
// that a failed call leaves the earlier result in place.
TEST(HandlerPaths, RelativePathsComeFromTheStencilAndLongOnesDoNotFit) {
  std::string path;
  EXPECT_TRUE(ResolveHandlerPath("/srv/www", "lib\\Local.dll", &path));
  EXPECT_EQ(path, "/srv/www/lib/Local.dll");
  EXPECT_TRUE(ResolveHandlerPath("/srv/www", "/opt/h/Abs.dll", &path));
  EXPECT_EQ(path, "/opt/h/Abs.dll");
  // A module path so long that the name would not fit is refused, never shortened.
  std::string deep = "/" + std::string(PATH_MAX - 12, 'd');
  // The directory has PATH_MAX - 11 characters and "/ZepMonitor.dll" adds 15, which makes PATH_MAX
  // + 4.
  EXPECT_FALSE(ResolveHandlerPath("", ZepHandlerLibraryPath(deep + "/libZepIsapi.so", "*\\ZepMonitor.dll"), &path));
  // Here the whole path is short enough, but its one file name has NAME_MAX + 5 characters, so the
  // length of a single component has to be checked as well.
  EXPECT_FALSE(ResolveHandlerPath("/srv", std::string(NAME_MAX + 1, 'n') + ".dll", &path));
  EXPECT_EQ(path, "/opt/h/Abs.dll");  // left as it was
}

// The tag word matches in either case and needs white space after it, which is why "handlers" is
// not a match. The last slash parts library from handler name: "lib/x.dll/Named" gives "lib/x.dll"
// and "Named". A missing slash, an empty name or absent closing braces mean no tag.
TEST(HandlerPaths, TheHandlerTagOfAStencil) {
  const std::tuple<const char*, bool, const char*, const char*> cases[] = {
      {"<p>{{handler *\\TestHandler.dll/Default}}</p>", true, "*\\TestHandler.dll", "Default"},
      {"{{ HANDLER  lib/x.dll/Named }}", true, "lib/x.dll", "Named"},
      {"{{value x}}{{handler */Default}}", true, "*", "Default"},
      {"{{handlers x/y}}", false, "", ""},
      {"{{handler nohandlername}}", false, "", ""},
      {"{{handler x.dll/}}", false, "", ""},
      {"{{handler x.dll/Default", false, "", ""},
      {"no tags at all", false, "", ""},
  };
  for (auto& [stencil, found, dll, name] : cases) {
    std::string gotDll, gotName;
    EXPECT_EQ(FindHandlerTag(stencil, &gotDll, &gotName), found) << stencil;
    // The outputs are compared only after a match; the empty strings in the other rows are
    // placeholders, not a promise about what a miss leaves behind.
    if (found) {
      EXPECT_EQ(gotDll, dll) << stencil;
      EXPECT_EQ(gotName, name) << stencil;
    }
  }
}

// A web server in miniature: one request's control block and what the extension answered.
struct FakeRequest {
  // The control block points into this object's own strings and back at the object itself, so a
  // request must stay where it was built and outlive its handling. A copy would still carry the
  // pointers of the first one.
  EXTENSION_CONTROL_BLOCK ecb{};
  std::string method = "GET", query, pathInfo = "/page.srf", pathTranslated, contentType;
  std::string status, headers, body;
  int done = 0;

  explicit FakeRequest(std::string stencil) : pathTranslated(std::move(stencil)) {
    ecb.cbSize = sizeof ecb;
    // The callbacks are plain function pointers and can capture nothing; the connection id is how
    // they find their request again.
    ecb.ConnID = this;
    ecb.lpszMethod = method.data();
    ecb.lpszQueryString = query.data();
    ecb.lpszPathInfo = pathInfo.data();
    ecb.lpszPathTranslated = pathTranslated.data();
    ecb.lpszContentType = contentType.data();
    // Every server variable reads as absent, so a handler under test gets no host, user or address
    // from here.
    ecb.GetServerVariable = [](HCONN, LPSTR, LPVOID, LPDWORD) -> BOOL {
      errno = ERROR_INVALID_INDEX;
      return FALSE;
    };
    ecb.WriteClient = [](HCONN conn, LPVOID buffer, LPDWORD bytes, DWORD) -> BOOL {
      // Output is appended, because an answer may arrive in several writes.
      static_cast<FakeRequest*>(conn)->body.append(static_cast<const char*>(buffer), *bytes);
      return TRUE;
    };
    ecb.ReadClient = [](HCONN, LPVOID, LPDWORD size) -> BOOL {
      *size = 0;
      // Success with zero bytes is how a server reports the end of the request body.
      return TRUE;
    };
    ecb.ServerSupportFunction = [](HCONN conn, DWORD what, LPVOID data, LPDWORD, LPDWORD) -> BOOL {
      auto* self = static_cast<FakeRequest*>(conn);
      if (what == HSE_REQ_SEND_RESPONSE_HEADER_EX) {
        auto* info = static_cast<HSE_SEND_HEADER_EX_INFO*>(data);
        // The lengths come with the pointers, so the text is taken by count and not up to a
        // terminator.
        self->status.assign(info->pszStatus, info->cchStatus);
        self->headers.assign(info->pszHeader, info->cchHeader);
        return TRUE;
      }
      if (what == HSE_REQ_DONE_WITH_SESSION) {
        // A counter and not a flag, so that a request finished twice shows up as 2.
        ++self->done;
        return TRUE;
      }
      return FALSE;
    };
  }
};

class ExtensionTest : public ::testing::Test {
 protected:
  // Also runs after a test that has already terminated the extension itself, so a second call has
  // to be harmless.
  ~ExtensionTest() override { extension_.TerminateExtension(HSE_TERM_MUST_UNLOAD); }
  std::string Stencil(const std::string& handler) {
    // The file is named after the handler and holds just the tag. ZEP_TEST_HANDLER may contain
    // slashes, since the last one separates the handler name.
    return dir_.Write(handler + ".srf", std::string("{{handler ") + ZEP_TEST_HANDLER + "/" + handler + "}}");
  }
  // Runs a request as the pool does, on this thread.
  BOOL Dispatch(FakeRequest* request) {
    // Lives on this stack frame, which is enough because the dispatch below is finished with it on
    // return; a queued request could not use it this way.
    AtlServerRequest atl;
    atl.ecb = &request->ecb;
    atl.context = ComPtr<ServerContext>(new ServerContext(&request->ecb, nullptr));
    return extension_.DispatchStencilCall(&atl);
  }

  ScratchDirectory dir_;
  ManualClock clock_{0, 1797510896000};
  // Declared last because it is built from the clock and the directory; it is also destroyed
  // first, while both still exist.
  CZEPServerExtension extension_{clock_, dir_.path()};
};

TEST_F(ExtensionTest, StartsWithFivePoolThreadsAndItsServices) {
  HSE_VERSION_INFO version{};
  ASSERT_TRUE(extension_.GetExtensionVersion(&version));
  EXPECT_EQ(version.dwExtensionVersion, HSE_VERSION);

  IThreadPoolConfig* pool = nullptr;
  ASSERT_EQ(extension_.QueryService(IThreadPoolConfig::kIid, IThreadPoolConfig::kIid, reinterpret_cast<void**>(&pool)),
            S_OK);
  int size = 0;
  pool->GetSize(&size);
  EXPECT_EQ(size, 5);

  ComPtr<ISessionStateService> sessions;
  EXPECT_EQ(extension_.QueryService(ISessionStateService::kIid, ISessionStateService::kIid, sessions.PutVoid()), S_OK);
  // Comparing addresses shows that the query hands out the extension's own service and not a
  // second instance with separate sessions.
  EXPECT_EQ(sessions.get(), &extension_.Sessions());
  ComPtr<IZEPLoggingService> log;
  EXPECT_EQ(extension_.QueryService(IZEPLoggingService::kIid, IZEPLoggingService::kIid, log.PutVoid()), S_OK);
  // The plain pool worker hands out no per-thread data, so the framework answers: it has none.
  void* data = reinterpret_cast<void*>(1);
  EXPECT_EQ(extension_.QueryService(kWorkerDataService, IUnknown::kIid, &data), platform::E_NOINTERFACE);
  // The pointer started as a non-null dummy, so null here proves that the failed query cleared it.
  EXPECT_EQ(data, nullptr);

  // Sessions that the service makes offer the session pointer.
  ComPtr<ISession> session;
  char id[64];
  // Goes in as the capacity of the buffer.
  uint32_t length = sizeof id;
  ASSERT_EQ(sessions->CreateNewSession(id, &length, session.Put()), S_OK);
  ComPtr<IZEPSessionPointer> pointer;
  EXPECT_EQ(session->QueryInterface(IZEPSessionPointer::kIid, pointer.PutVoid()), S_OK);
}

// Both requests use the same extension, so the second also shows that an exception does not spoil
// later dispatches. Only the return value is checked for the first; the 500 answer is covered by
// the test through the pool.
TEST_F(ExtensionTest, AThrowingHandlerEndsItsDispatchWithFalse) {
  ASSERT_TRUE(extension_.GetExtensionVersion(nullptr));
  FakeRequest thrown(Stencil("Throw"));
  EXPECT_EQ(Dispatch(&thrown), FALSE);
  FakeRequest served(Stencil("Default"));
  EXPECT_EQ(Dispatch(&served), TRUE);
  EXPECT_EQ(served.status, "200 OK");
  EXPECT_NE(served.body.find("handler: Default"), std::string::npos);
}

TEST_F(ExtensionTest, RequestsGoThroughThePoolAndEndWithDoneWithSession) {
  ASSERT_TRUE(extension_.GetExtensionVersion(nullptr));
  FakeRequest thrown(Stencil("Throw")), missing(dir_.File("none.srf")), served(Stencil("Default"));
  for (FakeRequest* request : {&thrown, &missing, &served}) {
    // Pending means that the server must keep the control block valid after the call returns. The
    // three requests are therefore locals that outlive the termination below.
    EXPECT_EQ(extension_.HttpExtensionProc(&request->ecb), HSE_STATUS_PENDING);
  }
  extension_.TerminateExtension(HSE_TERM_MUST_UNLOAD);  // runs what is queued
  EXPECT_EQ(thrown.status, "500 Server Error");
  EXPECT_EQ(missing.status, "404 Not Found");
  EXPECT_EQ(served.status, "200 OK");
  // Each pending request must be released exactly once, whether it was served, missing or threw:
  // with 0 the server would hold the connection forever, with 2 it would release it twice.
  for (FakeRequest* request : {&thrown, &missing, &served}) EXPECT_EQ(request->done, 1);
}

TEST_F(ExtensionTest, ASessionStateServiceThatCannotStartAnswersEveryRequestWithTheError) {
  // The service is already running, so the extension's own start of it fails.
  ASSERT_EQ(extension_.Sessions().Initialize(nullptr, 1000, false), S_OK);
  // Loading still succeeds despite the failure. A server drops an extension that returns FALSE
  // here, and then no request could be answered with the reason.
  EXPECT_TRUE(extension_.GetExtensionVersion(nullptr));
  FakeRequest request(Stencil("Default"));
  // Success and not pending: the error is written on the calling thread, so the answer can be read
  // at once without draining the pool.
  EXPECT_EQ(extension_.HttpExtensionProc(&request.ecb), HSE_STATUS_SUCCESS);
  EXPECT_EQ(request.status, "500 Server Error");
  EXPECT_NE(request.body.find("Session state service initialization failed"), std::string::npos);
}

}  // namespace
}  // namespace zep::web
