#include "web/handler/request_handler.h"

#include <atomic>

#include "web/handler/handler_resources.h"
#include "web/handler/handler_utilities.h"
#include "web/handler/xml_text_writer.h"
#include "web/isapi/framework/server_context.h"

namespace zep::web {

namespace {
std::atomic<int> embeddedValueTags{-1};

void ReadEmbeddedValueTags() {
  if (embeddedValueTags.load() != -1) return;
  uint32_t value = 1;
  if (ReadZepOption("EmbeddedValueTags", &value) != platform::S_OK) value = 1;
  int expected = -1;
  embeddedValueTags.compare_exchange_strong(expected, static_cast<int>(value));
}
}  // namespace

int EmbeddedValueTags() {
  ReadEmbeddedValueTags();
  return embeddedValueTags.load();
}

CZEPRequestHandler::CZEPRequestHandler(Clock* clock) : clock_(clock ? clock : &SystemClock()), trace_(clock_) {
  startSeconds_ = clock_->WallMs() / 1000;
  startCounter_ = trace_.Counter();
  if (InstallThreadTrace(&trace_) != nullptr)
    TracePrintf("Warning: this thread already has a PAGE trace buffer at construction time!\n");
  ReadEmbeddedValueTags();
}

CZEPRequestHandler::~CZEPRequestHandler() {
  if (ThreadTrace() == &trace_) InstallThreadTrace(nullptr);
}

HTTP_CODE CZEPRequestHandler::InitializeHandler(IHttpServerContext*, IServiceProvider*) { return HTTP_SUCCESS; }

// Finds the session of the request's VORIRE cookie or makes one; the stencil itself is not
// processed yet, so the answer is the handler's error page with 501.
HTTP_CODE CZEPRequestHandler::HandleRequest(IHttpServerContext* context, IServiceProvider* provider) {
  HttpResponse response(context);
  platform::ComPtr<ISessionStateService> sessions;
  if (provider && platform::Succeeded(provider->QueryService(ISessionStateService::kIid, ISessionStateService::kIid,
                                                             sessions.PutVoid())) &&
      sessions) {
    platform::ComPtr<ISession> session;
    std::string id = RequestCookie(context, "VORIRE");
    if (id.empty() || sessions->GetSession(id.c_str(), session.Put()) != platform::S_OK) {
      char made[64];
      uint32_t length = sizeof made;
      if (platform::Succeeded(sessions->CreateNewSession(made, &length, session.Put()))) {
        id = made;
        std::string cookie = "VORIRE=" + id + "; path=/; HttpOnly; SameSite=Lax";
        std::string https = context->ServerVariable("HTTPS");
        if (https == "on" || https == "ON") cookie += "; Secure";
        response.AddHeader("Set-Cookie", cookie);
      } else {
        id.clear();
      }
    }
    sessionId_ = id;
  }
  std::string page = LoadHtmlResource(kErrorPageResource);
  std::string url = HtmlEscape(context->ServerVariable("URL"), false, false);
  page.replace(page.find("$URL$"), 5, url);
  page.replace(page.find("$MSG$"), 5, "Stencil processing is not available in this build of the request handler.");
  response.SetStatus(501);
  response.SetContentType("text/html; charset=UTF-8");
  response.Write(page);
  return response.Flush() ? HTTP_SUCCESS : HTTP_FAIL;
}

}  // namespace zep::web
