#pragma once
// One request as handlers see it: the server context over the web server's extension control
// block, and the response helpers (status texts, error pages, cookies, redirects).
#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "web/isapi/framework/interfaces.h"

namespace zep::web {

// "OK", "Not Found", ...; "Unknown" for a code without a text here.
const char* HttpStatusText(uint32_t status);
// The framework's HTML page for an error answer.
std::string ErrorPage(uint32_t status, std::string_view detail);

class ServerContext final : public platform::ComObject<IHttpServerContext> {
 public:
  // done runs once, when the request ends (with the status the response had). A context
  // released before its request ended ends it then, so that no request is left open.
  ServerContext(EXTENSION_CONTROL_BLOCK* ecb, std::function<void(uint32_t status)> done);
  ~ServerContext() override { RequestDone(); }

  const char* GetRequestMethod() override { return ecb_->lpszMethod; }
  const char* GetQueryString() override { return ecb_->lpszQueryString; }
  const char* GetPathInfo() override { return ecb_->lpszPathInfo; }
  const char* GetPathTranslated() override { return ecb_->lpszPathTranslated; }
  const char* GetContentType() override { return ecb_->lpszContentType; }
  uint32_t GetTotalBytes() override { return ecb_->cbTotalBytes; }
  uint32_t GetAvailableBytes() override { return ecb_->cbAvailable; }
  const unsigned char* GetAvailableData() override { return ecb_->lpbData; }
  bool GetServerVariable(const char* name, char* buffer, uint32_t* size) override;
  std::string ServerVariable(const char* name) override;
  bool ReadClient(void* buffer, uint32_t* size) override;
  bool WriteClient(const void* buffer, uint32_t* size) override;
  bool SendResponseHeader(const char* status, const char* headers) override;
  bool SendRedirectResponse(const char* url) override;
  bool MapUrlToPath(const char* url, std::string* path) override;
  bool HeaderSent() override { return headerSent_.load(); }
  void RequestDone() override;

  // An error answer (status line and page) unless a header has gone out already.
  void SendError(uint32_t status, std::string_view detail);
  EXTENSION_CONTROL_BLOCK* Ecb() { return ecb_; }

 private:
  EXTENSION_CONTROL_BLOCK* ecb_;
  std::function<void(uint32_t)> done_;
  std::atomic<bool> headerSent_{false};
  std::atomic<bool> finished_{false};
  std::atomic<uint32_t> status_{200};
};

// A response built whole and sent at once: status, headers, cookies and the body.
class HttpResponse {
 public:
  explicit HttpResponse(IHttpServerContext* context) : context_(context) {}
  void SetStatus(uint32_t status) { status_ = status; }
  void SetContentType(std::string_view type) { contentType_ = type; }
  void AddHeader(std::string_view name, std::string_view value);
  // Set-Cookie with the path given; HttpOnly always, Secure when the request came over HTTPS.
  void SetCookie(std::string_view name, std::string_view value, std::string_view path = "/");
  void Write(std::string_view text) { body_ += text; }
  // Sends the header and the body.
  bool Flush();
  // A 302 answer to url.
  bool Redirect(const char* url) { return context_->SendRedirectResponse(url); }

 private:
  IHttpServerContext* context_;
  uint32_t status_ = 200;
  std::string contentType_ = "text/html; charset=utf-8";
  std::string headers_;
  std::string body_;
};

// The value of a cookie of the request ("" when it has none of the name).
std::string RequestCookie(IHttpServerContext* context, std::string_view name);

}  // namespace zep::web
