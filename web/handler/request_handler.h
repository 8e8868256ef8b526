#pragma once
// The request handler object the handler map's "Default" entry makes for each request: it
// validates the request and finds or makes its web session through the VORIRE cookie, renders
// the stencil through its tag table (service start, the XML exchange with the service program,
// the page tags) and sends the page. Its trace buffer is the thread's while it lives.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "web/handler/debug_tag.h"
#include "web/handler/page_trace.h"
#include "web/handler/request_xml.h"
#include "web/handler/session_object.h"
#include "web/handler/session_parms.h"
#include "web/handler/stencil.h"
#include "web/handler/trace_buffer.h"
#include "web/handler/value_tag.h"
#include "web/isapi/framework/interfaces.h"

namespace zep::web {

// Whether tag parameters may hold embedded "{%" ... "%}" tags: the registry option
// EmbeddedValueTags, read at the first construction of a request handler (1 when missing).
int EmbeddedValueTags();

// The handler's tags.
namespace Tag {
enum : int {
  kTrace, kServerParms, kSessionParms, kDisplayPending, kDisplay, kContentType, kRunPath, kSetEnv, kDebug,
  kRunProgram, kStartService, kFormActionTarget, kXMLExchange, kStopService, kSessionComplete, kTraceDump,
  kDumpTrace, kCredits, kValue, kCount
};
}  // namespace Tag

// The tag table: names, parameter forms and the parsers that run when a page loads.
const StencilTagTable& HandlerTags();

// The parameter-list form: the whole text, then the items' names and values, as a parameter
// block. HTTP_SUCCESS, or 500 with sub-code 10 for a malformed item.
HTTP_CODE ParseParameterList(std::string_view text, std::string* block);

// The tags a service program's answer may use: FormActionTarget, Display and DisplayPending,
// and those the registry option ResponseTags (a comma-separated list of names) adds.
const std::vector<std::string>& ResponseTags();

// The path of the session host program: the registry option SessionHostPath, else zephost
// beside the handler library.
std::string SessionHostProgram();

class CZEPRequestHandler final : public platform::ComObject<IRequestHandler>,
                                 public StencilRenderer,
                                 public ParmsTarget,
                                 public ValueSources,
                                 public DebugTarget {
 public:
  explicit CZEPRequestHandler(Clock* clock = nullptr);
  ~CZEPRequestHandler() override;

  HTTP_CODE InitializeHandler(IHttpServerContext* context, IServiceProvider* provider) override;
  HTTP_CODE HandleRequest(IHttpServerContext* context, IServiceProvider* provider) override;
  void UninitializeHandler() override {}

  TraceBuffer& Trace() { return trace_; }
  const std::string& SessionId() const { return sessionId_; }

  HTTP_CODE ValidateAndExchange();
  HTTP_CODE RenderTag(int tag, const std::string& parameter, std::string* out) override;

  // ParmsTarget
  std::string SessionId() override { return sessionId_; }
  bool IsNewSession() override { return newSession_; }
  std::string RequestUrl() override;
  bool ServerVariable(const char* name, std::string* value) override;
  ISessionStateService* SessionState() override { return sessions_.get(); }
  IThreadPoolConfig* ThreadPool() override { return nullptr; }
  HRESULT SetServiceTimeout(int milliseconds) override;
  int GetServiceTimer() override;
  std::string SessionCookiePath() override { return session_ ? session_->GetCookiePath() : std::string(); }
  void SetSessionCookiePath(const std::string& path) override {
    if (session_) session_->SetCookiePath(path);
  }
  void SetSessionIsolated(bool isolated) override {
    if (session_) session_->SetIsolated(isolated);
  }
  void AddResponseHeader(const std::string& name, const std::string& value) override {
    headers_.emplace_back(name, value);
  }
  int64_t WallMs() override { return clock_->WallMs(); }

  // ValueSources (RequestUrl is ParmsTarget's)
  std::string Variable(const std::string& name) override;
  std::string Cookie(const std::string& name) override;
  std::string FormField(const std::string& name) override;
  std::string QueryParam(const std::string& name) override;
  int MaxThreads() override;
  bool Service(std::string* command, std::string* program) override;
  void SetRequestUrl(const std::string& url) override { requestUrl_ = url; }

  // DebugTarget (SessionState and Cookie are the ones above)
  DebugSettings& Debugging() override { return session_->Debugging(); }
  std::string ClientAddress() override;
  platform::ComPtr<IZEPDapoSession> SessionMonitor() override { return session_->GetMonitorSession(); }
  HRESULT SetSessionMonitor(IZEPDapoSession* monitor) override { return session_->SetDapoSession(monitor); }
  bool ServiceTimerDisabled() override;
  std::string WebSessionId() override { return sessionId_; }

 private:
  HTTP_CODE Validate();
  bool FindSession();
  HTTP_CODE NewSession();
  std::string RequestPath();
  // The error answer: a SOAP fault for a SOAP request, else the error page; HTTP_S_FALSE.
  HTTP_CODE WriteErrorResponse(const std::string& message, uint32_t status);
  void WriteSoapFault(const std::string& text);
  HTTP_CODE StartService(const std::string& parameter);
  HTTP_CODE XmlExchange(const std::string& block);
  HTTP_CODE FormActionTarget(std::string* out);
  void TraceServiceDisplay(ServiceRuntime* runtime);
  // The Trace tag; the trace commands of the trace cookie and query parameter the session names.
  HTTP_CODE TraceTag(const std::string& block);
  void ProcessTraceParameters();
  // The page trace: options 1 the tag block, 2 the page block, 4 the trace file. The block
  // goes to the target, else to the page's output.
  void PageTraceOutput(int options, std::string* target);
  void WriteTraceCookie();
  // The inactivity time-out of the request's session in seconds (INT_MAX for none).
  int InactivitySeconds();
  void EndOfPage();
  bool SendResponse();

  Clock* clock_;
  TraceBuffer trace_;
  IHttpServerContext* context_ = nullptr;
  IServiceProvider* provider_ = nullptr;
  platform::ComPtr<ISessionStateService> sessions_;
  platform::ComPtr<CZEPSessionObject> session_;
  std::string sessionId_, endedSessionId_, requestPath_, stencilDirectory_;
  std::string urlScheme_ = "http", urlHost_, urlPath_, urlQuery_;
  int urlPort_ = 80;
  std::string requestUrl_;  // set by the Value tag's SETREQUESTURL
  bool xmlBody_ = false, newSession_ = false, fromCache_ = false, redirected_ = false;
  TraceCookieAction traceCookie_;
  int64_t startWallMs_ = 0;
  int soapMode_ = 0;
  int sessionEndState_ = 0;
  int exchangeIndex_ = -1, formActionTargets_ = 0;
  std::string requestXml_;     // the request document, once written
  bool requestWritten_ = false;
  std::string body_;           // the request body
  NameValues formFields_;
  std::map<std::string, std::string> environment_;
  // The response.
  uint32_t status_ = 200;
  std::string contentType_ = "text/html; charset=UTF-8";
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string page_;
  std::string* output_ = &page_;
};

}  // namespace zep::web
