/*
 * Puts the server's control block behind the interface that handlers use, and adds error pages,
 * buffered responses and cookies. Every answer goes through ServerContext, where one atomic flag
 * lets a single header out and another lets the request end once. HttpResponse collects headers
 * and body and sends them in Flush, so headers must be added before it. The control block is
 * borrowed and must stay valid until RequestDone has called the completion callback.
 */
#include "web/isapi/framework/server_context.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace zep::web {

const char* HttpStatusText(uint32_t status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 500:
      return "Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      return "Unknown";
  }
}

std::string ErrorPage(uint32_t status, std::string_view detail) {
  std::string title = std::to_string(status) + " " + HttpStatusText(status);
  std::string page = "<html><head><title>" + title + "</title></head><body><h1>" + title + "</h1>";
  // The detail is escaped so that text such as "<b>" shows as written and is not read as markup.
  // An empty detail leaves out the paragraph.
  if (!detail.empty()) {
    page += "<p>";
    for (char c : detail) {
      switch (c) {
        case '<':
          page += "&lt;";
          break;
        case '>':
          page += "&gt;";
          break;
        case '&':
          page += "&amp;";
          break;
        case '"':
          page += "&quot;";
          break;
        default:
          page += c;
      }
    }
    page += "</p>";
  }
  return page + "</body></html>\r\n";
}

ServerContext::ServerContext(EXTENSION_CONTROL_BLOCK* ecb, std::function<void(uint32_t)> done)
    : ecb_(ecb), done_(std::move(done)) {}

bool ServerContext::GetServerVariable(const char* name, char* buffer, uint32_t* size) {
  return ecb_->GetServerVariable(ecb_->ConnID, const_cast<char*>(name), buffer, size) != FALSE;
}

std::string ServerContext::ServerVariable(const char* name) {
  std::vector<char> buffer(256);
  // Two attempts are enough for a value that does not grow in between. For one needing 700 bytes,
  // the first call fails with 256 and sets size to 700, and the second has the room.
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD size = static_cast<DWORD>(buffer.size());
    if (ecb_->GetServerVariable(ecb_->ConnID, const_cast<char*>(name), buffer.data(), &size)) {
      // The size counts the closing NUL, so "on" comes back as 3 and gives a string of 2. Zero is
      // caught first because size - 1 would wrap round.
      if (size == 0) return std::string();
      return std::string(buffer.data(), std::min<size_t>(size - 1, buffer.size()));
    }
    // Only a buffer that was too small is worth a second try; an unknown variable ends here with
    // an empty string.
    if (errno != static_cast<int>(ERROR_INSUFFICIENT_BUFFER) || size <= buffer.size()) return std::string();
    buffer.resize(size);
  }
  return std::string();
}

bool ServerContext::ReadClient(void* buffer, uint32_t* size) {
  return ecb_->ReadClient(ecb_->ConnID, buffer, size) != FALSE;
}

bool ServerContext::WriteClient(const void* buffer, uint32_t* size) {
  // A handler that writes without sending a header gets this default one, since body bytes must
  // not go out ahead of the header.
  if (!headerSent_.load()) SendResponseHeader("200 OK", "Content-Type: text/html; charset=utf-8\r\n");
  return ecb_->WriteClient(ecb_->ConnID, const_cast<void*>(buffer), size, 0) != FALSE;
}

bool ServerContext::SendResponseHeader(const char* status, const char* headers) {
  // The exchange tests and sets in one step, so of two threads only one sends. The flag stays set
  // even when the server then refuses the header, and no later call tries again.
  if (headerSent_.exchange(true)) return false;
  std::string head = headers ? headers : "";
  // The empty line ends the header block, so the caller's headers must each end in "\r\n" already.
  head += "\r\n";
  HSE_SEND_HEADER_EX_INFO info{};
  info.pszStatus = status;
  info.cchStatus = static_cast<DWORD>(std::string_view(status).size());
  info.pszHeader = head.c_str();
  info.cchHeader = static_cast<DWORD>(head.size());
  info.fKeepConn = TRUE;
  // atoi stops at the space, so "404 Not Found" is kept as 404 for RequestDone to report.
  status_ = static_cast<uint32_t>(std::atoi(status));
  return ecb_->ServerSupportFunction(ecb_->ConnID, HSE_REQ_SEND_RESPONSE_HEADER_EX, &info, nullptr, nullptr) != FALSE;
}

bool ServerContext::SendRedirectResponse(const char* url) {
  if (headerSent_.exchange(true)) return false;
  // Set by hand because the redirect does not pass through SendResponseHeader, where the status is
  // otherwise recorded.
  status_ = 302;
  DWORD size = static_cast<DWORD>(std::string_view(url).size());
  return ecb_->ServerSupportFunction(ecb_->ConnID, HSE_REQ_SEND_URL_REDIRECT_RESP, const_cast<char*>(url), &size,
                                     nullptr) != FALSE;
}

bool ServerContext::MapUrlToPath(const char* url, std::string* path) {
  std::vector<char> buffer(4096);
  std::string_view given(url);
  // The buffer carries the URL in and the path out. A URL of 4095 characters still leaves room for
  // the NUL; one of 4096 is refused.
  if (given.size() >= buffer.size()) return false;
  given.copy(buffer.data(), given.size());
  buffer[given.size()] = '\0';
  DWORD size = static_cast<DWORD>(buffer.size());
  if (!ecb_->ServerSupportFunction(ecb_->ConnID, HSE_REQ_MAP_URL_TO_PATH, buffer.data(), &size, nullptr)) return false;
  *path = buffer.data();
  return true;
}

void ServerContext::SendError(uint32_t status, std::string_view detail) {
  // Once a header is out, the status can no longer change, and an error page would land in the
  // middle of the body.
  if (headerSent_.load()) return;
  std::string line = std::to_string(status) + " " + HttpStatusText(status);
  SendResponseHeader(line.c_str(), "Content-Type: text/html; charset=utf-8\r\n");
  std::string page = ErrorPage(status, detail);
  DWORD size = static_cast<DWORD>(page.size());
  ecb_->WriteClient(ecb_->ConnID, page.data(), &size, 0);
}

void ServerContext::RequestDone() {
  if (finished_.exchange(true)) return;
  // Comes before the status is stored, because SendError sets it: a handler that returned without
  // answering is reported as 500.
  if (!headerSent_.load()) SendError(500, "The request ended without an answer.");
  ecb_->dwHttpStatusCode = status_.load();
  if (done_) done_(status_.load());
}

void HttpResponse::AddHeader(std::string_view name, std::string_view value) {
  headers_ += std::string(name) + ": " + std::string(value) + "\r\n";
}

void HttpResponse::SetCookie(std::string_view name, std::string_view value, std::string_view path) {
  std::string cookie = std::string(name) + "=" + std::string(value) + "; path=" + std::string(path) + "; HttpOnly";
  std::string https = context_->ServerVariable("HTTPS");
  // The attribute is added only on an HTTPS request, as a browser would not send a Secure cookie
  // back over plain HTTP.
  if (https == "on" || https == "ON") cookie += "; Secure";
  AddHeader("Set-Cookie", cookie);
}

bool HttpResponse::Flush() {
  std::string status = std::to_string(status_) + " " + HttpStatusText(status_);
  std::string headers = "Content-Type: " + contentType_ + "\r\n" + headers_;
  // Fails when a header has already gone out, so a second Flush sends nothing.
  if (!context_->SendResponseHeader(status.c_str(), headers.c_str())) return false;
  uint32_t size = static_cast<uint32_t>(body_.size());
  // An empty body counts as success without a write.
  return size == 0 || context_->WriteClient(body_.data(), &size);
}

std::string RequestCookie(IHttpServerContext* context, std::string_view name) {
  std::string cookies = context->ServerVariable("HTTP_COOKIE");
  std::string_view rest(cookies);
  while (!rest.empty()) {
    size_t end = rest.find(';');
    std::string_view item = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    size_t eq = item.find('=');
    // Splitting at the first "=" keeps later ones in the value: from "a=1; sid=x=y", the name
    // "sid" gives "x=y". The name must match in case, and the first match wins. A missing cookie
    // and an empty one both give "".
    if (eq != std::string_view::npos && item.substr(0, eq) == name) return std::string(item.substr(eq + 1));
  }
  return std::string();
}

}  // namespace zep::web
