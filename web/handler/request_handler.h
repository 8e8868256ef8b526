#pragma once
// The request handler object the handler map's "Default" entry makes for each request: its
// trace buffer is the thread's while it lives.
#include <cstdint>
#include <string>

#include "web/handler/trace_buffer.h"
#include "web/isapi/framework/interfaces.h"

namespace zep::web {

// Whether tag parameters may hold embedded "{%" ... "%}" tags: the registry option
// EmbeddedValueTags, read at the first construction of a request handler (1 when missing).
int EmbeddedValueTags();

class CZEPRequestHandler final : public platform::ComObject<IRequestHandler> {
 public:
  explicit CZEPRequestHandler(Clock* clock = nullptr);
  ~CZEPRequestHandler() override;

  HTTP_CODE InitializeHandler(IHttpServerContext* context, IServiceProvider* provider) override;
  HTTP_CODE HandleRequest(IHttpServerContext* context, IServiceProvider* provider) override;
  void UninitializeHandler() override {}

  TraceBuffer& Trace() { return trace_; }
  const std::string& SessionId() const { return sessionId_; }

 private:
  Clock* clock_;
  int64_t startSeconds_ = 0;
  uint64_t startCounter_ = 0;
  TraceBuffer trace_;
  std::string sessionId_;
};

}  // namespace zep::web
