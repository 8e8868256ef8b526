/*
 * Serves static files and hosts an ISAPI extension on top of libmicrohttpd. Start loads the
 * extension and opens the port; from then on UriLog makes a Request for each incoming request, and
 * Access receives the headers, the body pieces and the final call that picks ServeStatic or
 * StartExtension. The extension answers into the Request through the control block's call-backs,
 * and the collected response is queued once Done has marked it finished. If that takes longer than
 * the extension's call, the connection is suspended and Done resumes it. A Request is shared by
 * reference count, its answer guarded by its mutex.
 */
#include "web/host/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <limits.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace zep::web::host {
namespace {

constexpr const char* kServerSoftware = "zephttpd/12.08";

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because the views need not end in a NUL, and strncasecmp must not
  // read past either.
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && EqualsIgnoringCase(text.substr(text.size() - end.size()), end);
}

// Changes ASCII letters only, independent of the locale. The variable table uses such names as
// keys, and lookups go through the same conversion.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool ReadWholeFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  *text = all.str();
  return true;
}

// Resolves symbolic links and "..". An empty result stands for a path that can't be resolved, such
// as a missing file, and callers test for that.
std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// Expects two resolved paths. The separator test keeps "/srv/web2/a" out of the root "/srv/web",
// which a bare prefix comparison would let in. The root "/" already ends in its separator and so
// needs the exception.
bool Within(const std::string& real, const std::string& root) {
  return real == root || (real.size() > root.size() && real.compare(0, root.size(), root) == 0 &&
                          (root == "/" || real[root.size()] == '/'));
}

}  // namespace

// Decodes in one pass: "%41" gives 4 * 16 + 1 = 65, "A", while "%2541" gives the text "%41", which
// is not decoded again. A cut-off or non-hexadecimal escape fails the whole text, and so does a
// NUL, written raw or as "%00", because it would end the path early in C calls. A "+" stays a "+".
std::optional<std::string> PercentDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      auto hex = [](char h) {
        return h >= '0' && h <= '9'   ? h - '0'
               : h >= 'a' && h <= 'f' ? h - 'a' + 10
               : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                      : -1;
      };
      int high = hex(text[i + 1]), low = hex(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    if (c == '\0') return std::nullopt;
    out += c;
  }
  return out;
}

std::optional<MappedPath> MapUrlPath(const HostSettings& settings, const std::string& urlPath) {
  std::string path = urlPath;
  // Must come before the segment check, so that "..\\" is split and recognized like "../".
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return std::nullopt;
  // Every segment is checked: no "." or ".." may reach the file system.
  size_t at = 1;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string_view segment(path.data() + at, end - at);
    if (segment == "." || segment == "..") return std::nullopt;
    at = end + 1;
  }
  // The web root applies unless an application prefix matches. The longest match wins, whatever
  // the order of the settings, and must end at a "/" or at the end of the path: "/app" takes
  // "/APP/x" but not "/apple".
  MappedPath mapped{"", settings.webRoot, ""};
  size_t best = 0;
  for (const AppRoot& app : settings.apps) {
    std::string_view prefix(app.prefix);
    if (path.size() >= prefix.size() && EqualsIgnoringCase(std::string_view(path).substr(0, prefix.size()), prefix) &&
        (path.size() == prefix.size() || path[prefix.size()] == '/') && prefix.size() > best) {
      best = prefix.size();
      mapped.appPrefix = app.prefix;
      mapped.appDirectory = app.directory;
    }
  }
  // The rest keeps its leading slash: "/app/a.html" under the prefix "/app" with directory
  // "/srv/app" gives "/srv/app/a.html". Links are not resolved here and the file need not exist;
  // code that opens it checks the real path itself.
  mapped.file = mapped.appDirectory + path.substr(best);
  return mapped;
}

const char* ContentTypeOf(const std::string& file) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css"},
      {".js", "text/javascript"},
      {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "application/xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".pdf", "application/pdf"},
      {".wasm", "application/wasm"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".zip", "application/zip"},
      {".cab", "application/vnd.ms-cab-compressed"},
  };
  // The suffixes include the dot and are compared with the end of the name, so ".htm" doesn't
  // match "a.html" and the order of the table is free.
  for (auto& [suffix, type] : kTypes) {
    if (EndsWithIgnoringCase(file, suffix)) return type;
  }
  return "application/octet-stream";
}

ClientOrigin OriginOf(const HostSettings& settings, const std::string& peer, bool tls,
                      const std::optional<std::string>& forwardedFor,
                      const std::optional<std::string>& forwardedProto) {
  ClientOrigin origin{peer, tls};
  bool trusted = false;
  // The forwarding headers count only when the peer's address equals an entry of the list as text.
  // From any other peer they are ignored, since a client can send them with any content.
  for (const std::string& proxy : settings.trustedProxies) trusted = trusted || proxy == peer;
  if (!trusted) return origin;
  if (forwardedFor) {
    std::string last = *forwardedFor;
    // Each proxy appends the address it saw, so the last entry comes from the nearest proxy and
    // the earlier ones may come from the client: "a, b" gives "b". If the last entry is blank, the
    // peer's address stays.
    size_t comma = last.rfind(',');
    if (comma != std::string::npos) last = last.substr(comma + 1);
    size_t begin = last.find_first_not_of(" \t"), end = last.find_last_not_of(" \t");
    if (begin != std::string::npos) origin.address = last.substr(begin, end - begin + 1);
  }
  // Replaces the connection's own state in both directions: a value other than "https" means plain
  // HTTP even if this hop used TLS.
  if (forwardedProto) origin.https = EqualsIgnoringCase(*forwardedProto, "https");
  return origin;
}

// --- one request ---

struct HttpServer::Request {
  HttpServer* server = nullptr;
  MHD_Connection* connection = nullptr;
  std::atomic<int> refs{1};  // the server's; the extension holds one while it has the request
  std::string rawTarget;
  bool started = false;   // the first call of the access handler has been seen
  bool answered = false;  // a response has been queued
  // Set from Content-Length or while the body arrives. The body is then dropped and 413 follows at
  // the final call of Access.
  bool tooLarge = false;
  bool forExtension = false;
  // The control block points into these strings, the body and mapped.file, so they must not change
  // once the extension has been called.
  std::string method, path, query, contentType;
  MappedPath mapped;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  std::map<std::string, std::string> variables;
  // A non-null ConnID marks a request that was given to the extension; Access and Completed rely
  // on it.
  EXTENSION_CONTROL_BLOCK ecb{};

  // What the extension answers, under the lock.
  std::mutex mutex;
  bool extensionDone = false;
  bool suspended = false;
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> responseHeaders;
  std::string responseBody;
  // Also set by the first body write, after which the status and headers can no longer be chosen.
  bool headerSent = false;

  void Release() {
    if (refs.fetch_sub(1) == 1) delete this;
  }
};

// The static functions that libmicrohttpd and the extension call through plain pointers. They find
// their object through the context pointer or the connection handle, both of which are the
// Request.
struct HttpServerAccess {
  using Request = HttpServer::Request;

  // Bytes beyond the body limit that are still read (and dropped) so that the 413 arrives.
  static constexpr uint64_t kDrainLimit = 1 << 20;

  static MHD_Result Queue(MHD_Connection* connection, unsigned status, const std::string& body, const char* type,
                          const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    // The library copies the body, so the caller's string may go away on return.
    // MHD_destroy_response below gives up our own reference only; a queued response lives on until
    // it is sent.
    MHD_Response* response =
        MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    if (type) MHD_add_response_header(response, "Content-Type", type);
    MHD_add_response_header(response, "Server", kServerSoftware);
    for (auto& [name, value] : headers) MHD_add_response_header(response, name.c_str(), value.c_str());
    MHD_Result result = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return result;
  }

  static MHD_Result Error(Request* request, unsigned status, const char* text,
                          const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    // Marks the request as settled, so that a later call of Access doesn't start a second answer.
    // The text goes into the HTML unescaped, which suits the literals passed in this file.
    request->answered = true;
    std::string body = "<html><head><title>" + std::to_string(status) + " " + text + "</title></head><body><h1>" +
                       std::to_string(status) + " " + text + "</h1></body></html>\r\n";
    return Queue(request->connection, status, body, "text/html; charset=utf-8", headers);
  }

  // --- the extension control block's call-backs ---

  static Request* Of(HCONN conn) { return static_cast<Request*>(conn); }

  static BOOL GetServerVariable(HCONN conn, LPSTR name, LPVOID buffer, LPDWORD size) {
    if (!conn || !name || !size) {
      errno = ERROR_INVALID_PARAMETER;
      return FALSE;
    }
    Request* request = Of(conn);
    auto it = request->variables.find(Upper(name));
    if (it == request->variables.end()) {
      errno = ERROR_INVALID_INDEX;
      return FALSE;
    }
    // The size includes the NUL: "GET" needs 4. A null or short buffer fails with
    // ERROR_INSUFFICIENT_BUFFER and reports the size, so a caller can ask first and fetch with a
    // second call. Failure codes are passed in errno.
    size_t needed = it->second.size() + 1;
    if (needed > UINT32_MAX) {
      errno = ERROR_INVALID_PARAMETER;
      return FALSE;
    }
    if (!buffer || *size < needed) {
      *size = static_cast<DWORD>(needed);
      errno = ERROR_INSUFFICIENT_BUFFER;
      return FALSE;
    }
    std::memcpy(buffer, it->second.c_str(), needed);
    *size = static_cast<DWORD>(needed);
    return TRUE;
  }

  static BOOL WriteClient(HCONN conn, LPVOID buffer, LPDWORD bytes, DWORD) {
    if (!conn || !bytes || (!buffer && *bytes)) {
      errno = ERROR_INVALID_PARAMETER;
      return FALSE;
    }
    Request* request = Of(conn);
    std::lock_guard lock(request->mutex);
    if (request->extensionDone) {
      errno = ERROR_INVALID_PARAMETER;
      return FALSE;
    }
    // Nothing is sent yet: the bytes gather in memory until the extension is done. A write without
    // a header before it settles the response at the preset status 200, and a later header call is
    // refused.
    request->headerSent = true;
    request->responseBody.append(static_cast<const char*>(buffer), *bytes);
    return TRUE;
  }

  static BOOL ReadClient(HCONN conn, LPVOID, LPDWORD size) {
    // The whole body is handed over in lpbData: nothing more is left to read.
    if (!conn || !size) {
      errno = ERROR_INVALID_PARAMETER;
      return FALSE;
    }
    *size = 0;
    return TRUE;
  }

  // "200 OK" and "Name: value\r\n" lines into the response.
  static void TakeHeader(Request* request, std::string_view status, std::string_view lines) {
    unsigned code = 0;
    size_t digits = 0;
    // Reads up to three leading digits: "404 Not Found" gives 404, while "40" or "099" falls back
    // to 200. The caller holds the request's mutex.
    while (digits < status.size() && digits < 3 && status[digits] >= '0' && status[digits] <= '9') {
      code = code * 10 + static_cast<unsigned>(status[digits] - '0');
      ++digits;
    }
    request->status = digits == 3 && code >= 100 ? code : 200;
    while (!lines.empty()) {
      size_t end = lines.find('\n');
      std::string_view line = lines.substr(0, end);
      lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      size_t colon = line.find(':');
      // Lines without a name or without a colon are dropped, and an empty line doesn't end the
      // list.
      if (line.empty() || colon == std::string_view::npos || colon == 0) continue;
      std::string name(line.substr(0, colon));
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      // The server frames the body itself.
      if (EqualsIgnoringCase(name, "Content-Length") || EqualsIgnoringCase(name, "Transfer-Encoding") ||
          EqualsIgnoringCase(name, "Connection"))
        continue;
      // A list rather than a map, so that a repeated name such as Set-Cookie goes out once per
      // line.
      request->responseHeaders.emplace_back(name, std::string(value));
    }
    request->headerSent = true;
  }

  // Finishes the extension's part, whether it answered within its call or later from another
  // thread. extensionDone lets the first call through, so the extension's reference is given back
  // once.
  static void Done(Request* request) {
    bool resume = false;
    {
      std::lock_guard lock(request->mutex);
      if (request->extensionDone) return;
      request->extensionDone = true;
      request->ecb.dwHttpStatusCode = request->status;
      resume = request->suspended;
      request->suspended = false;
      // Resuming under the mutex pairs with StartExtension, which suspends under it: the resume
      // can't overtake the suspension.
      if (resume) MHD_resume_connection(request->connection);
    }
    // Outside the block, because this may delete the request, and the mutex must be unlocked
    // before that.
    request->Release();
  }

  static BOOL ServerSupportFunction(HCONN conn, DWORD what, LPVOID data, LPDWORD size, LPDWORD type) {
    if (!conn) {
      errno = ERROR_INVALID_PARAMETER;
      return FALSE;
    }
    Request* request = Of(conn);
    switch (what) {
      // Here data is the status line and type, despite its declared type, points to the header
      // text, both ending in a NUL. The EX variant below carries lengths instead.
      case HSE_REQ_SEND_RESPONSE_HEADER: {
        std::lock_guard lock(request->mutex);
        if (request->headerSent) return FALSE;
        TakeHeader(request, data ? static_cast<const char*>(data) : "200 OK",
                   type ? reinterpret_cast<const char*>(type) : "");
        return TRUE;
      }
      case HSE_REQ_SEND_RESPONSE_HEADER_EX: {
        auto* info = static_cast<HSE_SEND_HEADER_EX_INFO*>(data);
        if (!info) {
          errno = ERROR_INVALID_PARAMETER;
          return FALSE;
        }
        std::lock_guard lock(request->mutex);
        if (request->headerSent) return FALSE;
        TakeHeader(request, info->pszStatus ? std::string_view(info->pszStatus, info->cchStatus) : "200 OK",
                   info->pszHeader ? std::string_view(info->pszHeader, info->cchHeader) : "");
        return TRUE;
      }
      case HSE_REQ_SEND_URL_REDIRECT_RESP: {
        if (!data) {
          errno = ERROR_INVALID_PARAMETER;
          return FALSE;
        }
        std::string url(static_cast<const char*>(data));
        // A line break in the URL would end the Location header and let the rest pass for further
        // headers.
        if (url.find_first_of("\r\n") != std::string::npos) {
          errno = ERROR_INVALID_PARAMETER;
          return FALSE;
        }
        std::lock_guard lock(request->mutex);
        if (request->headerSent) return FALSE;
        request->status = 302;
        request->responseHeaders.emplace_back("Location", url);
        request->responseHeaders.emplace_back("Content-Type", "text/html; charset=utf-8");
        request->responseBody = "<html><body>Object moved</body></html>\r\n";
        request->headerSent = true;
        return TRUE;
      }
      case HSE_REQ_MAP_URL_TO_PATH: {
        if (!data || !size || *size == 0) {
          errno = ERROR_INVALID_PARAMETER;
          return FALSE;
        }
        char* buffer = static_cast<char*>(data);
        // The buffer goes both ways: the URL comes in and the file path replaces it. The length is
        // bounded by *size in case the NUL is missing.
        std::string url(buffer, strnlen(buffer, *size));
        auto mapped = MapUrlPath(request->server->settings_, url);
        if (!mapped) {
          errno = ERROR_INVALID_PARAMETER;
          return FALSE;
        }
        // Too small a buffer reports the size with the NUL, success the length without it: a path
        // of 15 characters asks for 16 and then returns 15.
        if (mapped->file.size() + 1 > *size) {
          *size = static_cast<DWORD>(mapped->file.size() + 1);
          errno = ERROR_INSUFFICIENT_BUFFER;
          return FALSE;
        }
        std::memcpy(buffer, mapped->file.c_str(), mapped->file.size() + 1);
        *size = static_cast<DWORD>(mapped->file.size());
        return TRUE;
      }
      case HSE_REQ_IS_KEEP_CONN:
        if (data) *static_cast<BOOL*>(data) = TRUE;
        return TRUE;
      case HSE_REQ_DONE_WITH_SESSION:
        Done(request);
        return TRUE;
      // Accepted without effect; the request ends through HSE_REQ_DONE_WITH_SESSION or the
      // extension's return value.
      case HSE_REQ_CLOSE_CONNECTION:
        return TRUE;
      default:
        errno = ERROR_NOT_SUPPORTED;
        return FALSE;
    }
  }

  // --- the server side ---

  static void* UriLog(void* cls, const char* uri, MHD_Connection* connection) {
    // Runs before the headers are parsed. The returned pointer becomes the context that Access and
    // Completed receive, and it carries the server's reference. The target is kept undecoded, as
    // HTTP_URL needs it.
    auto* request = new Request;
    request->server = static_cast<HttpServer*>(cls);
    request->connection = connection;
    request->rawTarget = uri ? uri : "";
    return request;
  }

  static void Completed(void*, MHD_Connection*, void** context, MHD_RequestTerminationCode) {
    if (auto* request = static_cast<Request*>(*context)) {
      // StartExtension counted this request, so it is counted off here, and Stop is woken at zero.
      // Release gives up the server's reference; an extension still at work keeps the Request
      // alive with its own.
      if (request->ecb.ConnID != nullptr) {
        HttpServer* server = request->server;
        std::lock_guard lock(server->openMutex_);
        if (--server->openExtensionRequests_ == 0) server->openDone_.notify_all();
      }
      request->Release();
    }
    *context = nullptr;
  }

  static MHD_Result CollectHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
    static_cast<Request*>(cls)->headers.emplace_back(key ? key : "", value ? value : "");
    return MHD_YES;
  }

  static std::optional<std::string> Header(const Request* request, std::string_view name) {
    // Finds the first header of that name; repeated ones are joined only in the HTTP_ variables.
    for (auto& [key, value] : request->headers) {
      if (EqualsIgnoringCase(key, name)) return value;
    }
    return std::nullopt;
  }

  static std::string PeerAddress(MHD_Connection* connection, int* port) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    char text[INET6_ADDRSTRLEN] = "";
    *port = 0;
    if (!info || !info->client_addr) return "";
    if (info->client_addr->sa_family == AF_INET) {
      auto* in = reinterpret_cast<const sockaddr_in*>(info->client_addr);
      ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
      *port = ntohs(in->sin_port);
    } else if (info->client_addr->sa_family == AF_INET6) {
      auto* in6 = reinterpret_cast<const sockaddr_in6*>(info->client_addr);
      ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
      *port = ntohs(in6->sin6_port);
    }
    return text;
  }

  // The server variables of the request, by their upper-case names.
  static void FillVariables(Request* request) {
    // Runs after the body is complete and mapped.file holds the resolved path, since
    // CONTENT_LENGTH and PATH_TRANSLATED are taken from them.
    HttpServer* server = request->server;
    auto& v = request->variables;
    int peerPort = 0;
    std::string peer = PeerAddress(request->connection, &peerPort);
    bool tls = !server->tlsCert_.empty();
    ClientOrigin origin = OriginOf(server->settings_, peer, tls, Header(request, "X-Forwarded-For"),
                                   Header(request, "X-Forwarded-Proto"));
    std::string host = Header(request, "Host").value_or(server->settings_.listenHost);
    // Cuts off the port: "host:8080" becomes "host". An IPv6 literal has colons of its own, so it
    // is cut after its bracket, which stays in the name.
    if (!host.empty() && host.front() == '[') {
      host = host.substr(0, host.find(']') + 1);
    } else if (size_t colon = host.rfind(':'); colon != std::string::npos) {
      host.erase(colon);
    }
    std::string app = request->mapped.appPrefix;
    v["REQUEST_METHOD"] = request->method;
    v["QUERY_STRING"] = request->query;
    v["PATH_INFO"] = request->path;
    v["PATH_TRANSLATED"] = request->mapped.file;
    v["SCRIPT_NAME"] = request->path;
    v["URL"] = request->path;
    v["HTTP_URL"] = request->rawTarget;
    v["SERVER_PROTOCOL"] = "HTTP/1.1";
    v["SERVER_SOFTWARE"] = kServerSoftware;
    v["SERVER_NAME"] = host;
    v["SERVER_PORT"] = std::to_string(server->port_);
    v["SERVER_PORT_SECURE"] = origin.https ? "1" : "0";
    v["HTTPS"] = origin.https ? "on" : "off";
    v["REMOTE_ADDR"] = origin.address;
    v["REMOTE_HOST"] = origin.address;
    v["REMOTE_PORT"] = std::to_string(peerPort);
    v["LOCAL_ADDR"] = server->settings_.listenHost;
    v["CONTENT_TYPE"] = request->contentType;
    v["CONTENT_LENGTH"] = std::to_string(request->body.size());
    v["GATEWAY_INTERFACE"] = "CGI/1.1";
    v["INSTANCE_ID"] = "1";
    v["INSTANCE_META_PATH"] = "/LM/W3SVC/1";
    v["APPL_MD_PATH"] = "/LM/W3SVC/1/ROOT" + app;
    v["APPL_PHYSICAL_PATH"] = request->mapped.appDirectory + "/";
    // Defined as empty, so that a query for one succeeds with "" instead of failing with
    // ERROR_INVALID_INDEX.
    for (const char* empty : {"AUTH_TYPE", "AUTH_USER", "LOGON_USER", "REMOTE_USER", "UNMAPPED_REMOTE_USER",
                              "CERT_SUBJECT", "CERT_ISSUER", "CERT_SERIALNUMBER", "CERT_FLAGS"})
      v[empty] = "";
    std::string allHttp, allRaw;
    for (auto& [name, value] : request->headers) {
      std::string key = "HTTP_" + Upper(name);
      for (char& c : key) {
        if (c == '-') c = '_';
      }
      // "Accept-Language" becomes HTTP_ACCEPT_LANGUAGE, and a repeated header is joined as "a,b".
      // This comes before the credentials test, so HTTP_AUTHORIZATION can still be queried by name
      // although the lists omit it.
      auto [it, fresh] = v.emplace(key, value);
      if (!fresh) it->second += "," + value;
      // Credentials stay out of the header lists that handlers copy into pages and logs.
      if (EqualsIgnoringCase(name, "Authorization") || EqualsIgnoringCase(name, "Proxy-Authorization")) continue;
      allHttp += key + ":" + value + "\n";
      allRaw += name + ": " + value + "\r\n";
    }
    v["ALL_HTTP"] = allHttp;
    v["ALL_RAW"] = allRaw;
  }

  static MHD_Result ServeStatic(Request* request) {
    HttpServer* server = request->server;
    // Start entered every configured prefix in appReal_, and appPrefix comes from the same
    // settings, so at() finds it.
    std::string root =
        request->mapped.appPrefix.empty() ? server->rootReal_ : server->appReal_.at(request->mapped.appPrefix);
    std::string real = RealPath(request->mapped.file);
    // Compared after links are resolved: a link inside the root that leads out of it gives 404,
    // the same answer as a missing file.
    if (real.empty() || root.empty() || !Within(real, root)) return Error(request, 404, "Not Found");
    int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // Type and size are taken from the open descriptor, so they belong to the file that is sent
    // even if the name is replaced meanwhile. Directories and devices get 404.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      if (fd >= 0) ::close(fd);
      return Error(request, 404, "Not Found");
    }
    // From here the response owns the descriptor and closes it when it is destroyed; only if its
    // creation fails is it closed here.
    MHD_Response* response = MHD_create_response_from_fd64(static_cast<uint64_t>(st.st_size), fd);
    if (!response) {
      ::close(fd);
      return MHD_NO;
    }
    MHD_add_response_header(response, "Content-Type", ContentTypeOf(real));
    MHD_add_response_header(response, "Server", kServerSoftware);
    request->answered = true;
    MHD_Result result = MHD_queue_response(request->connection, 200, response);
    MHD_destroy_response(response);
    return result;
  }

  // Runs in the Access call that follows a resume. No content type is passed, because the
  // extension's own headers carry it. An extension that finished without a header or a write gets
  // 500.
  static MHD_Result QueueExtensionAnswer(Request* request) {
    request->answered = true;
    std::lock_guard lock(request->mutex);
    if (!request->headerSent) return Error(request, 500, "Server Error");
    return Queue(request->connection, request->status, request->responseBody, nullptr, request->responseHeaders);
  }

  static MHD_Result StartExtension(Request* request) {
    HttpServer* server = request->server;
    std::string stencil = RealPath(request->mapped.file);
    std::string root =
        request->mapped.appPrefix.empty() ? server->rootReal_ : server->appReal_.at(request->mapped.appPrefix);
    struct stat st {};
    if (stencil.empty() || !Within(stencil, root) || ::stat(stencil.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      return Error(request, 404, "Not Found");
    // The extension sees the resolved path, in PATH_TRANSLATED as well as in the control block.
    request->mapped.file = stencil;
    FillVariables(request);
    EXTENSION_CONTROL_BLOCK& ecb = request->ecb;
    ecb.cbSize = sizeof ecb;
    ecb.dwVersion = HSE_VERSION;
    ecb.ConnID = request;
    ecb.dwHttpStatusCode = 200;
    ecb.lpszMethod = request->method.data();
    ecb.lpszQueryString = request->query.data();
    ecb.lpszPathInfo = request->path.data();
    ecb.lpszPathTranslated = request->mapped.file.data();
    // Both sizes are equal because the whole body is in memory, which is why ReadClient reports 0
    // more bytes.
    ecb.cbTotalBytes = static_cast<DWORD>(request->body.size());
    ecb.cbAvailable = static_cast<DWORD>(request->body.size());
    ecb.lpbData = reinterpret_cast<LPBYTE>(request->body.data());
    ecb.lpszContentType = request->contentType.data();
    ecb.GetServerVariable = &GetServerVariable;
    ecb.WriteClient = &WriteClient;
    ecb.ReadClient = &ReadClient;
    ecb.ServerSupportFunction = &ServerSupportFunction;
    {
      std::lock_guard lock(server->openMutex_);
      ++server->openExtensionRequests_;
    }
    // Taken before the call, since the extension may finish on another thread before its function
    // returns.
    request->refs.fetch_add(1);  // held by the extension until it is done with the request
    DWORD result = server->httpExtensionProc_(&ecb);
    // Any result but pending means that the extension has finished. After a pending one it must
    // send HSE_REQ_DONE_WITH_SESSION.
    if (result != HSE_STATUS_PENDING) Done(request);
    std::lock_guard lock(request->mutex);
    // Decided under the mutex: either Done has already run and the answer is queued below, or the
    // connection is suspended and a later Done sees the flag and resumes it.
    if (!request->extensionDone) {
      request->suspended = true;
      MHD_suspend_connection(request->connection);
      return MHD_YES;
    }
    request->answered = true;
    if (!request->headerSent) return Error(request, 500, "Server Error");
    return Queue(request->connection, request->status, request->responseBody, nullptr, request->responseHeaders);
  }

  static MHD_Result Access(void* cls, MHD_Connection* connection, const char*, const char* method, const char*,
                           const char* uploadData, size_t* uploadSize, void** context) {
    auto* request = static_cast<Request*>(*context);
    if (!request) return MHD_NO;
    HttpServer* server = request->server;
    // libmicrohttpd calls this several times per request. The first call has the headers but no
    // body; it checks them and may refuse the request at once. Returning MHD_YES without a
    // response asks for the body.
    if (!request->started) {
      request->started = true;
      request->method = method ? method : "";
      MHD_get_connection_values(connection, MHD_HEADER_KIND, &CollectHeader, request);
      if (request->rawTarget.size() > server->settings_.urlLimit) return Error(request, 414, "URI Too Long");
      std::string target = request->rawTarget;
      // Split before decoding, so an escaped question mark stays in the path: "/a%3Fb?c=1" gives
      // the path "/a?b" and the query "c=1". The query is passed on undecoded.
      size_t question = target.find('?');
      if (question != std::string::npos) {
        request->query = target.substr(question + 1);
        target.erase(question);
      }
      auto decoded = PercentDecode(target);
      if (!decoded) return Error(request, 400, "Bad Request");
      request->path = *decoded;
      auto mapped = MapUrlPath(server->settings_, request->path);
      if (!mapped) return Error(request, 404, "Not Found");
      request->mapped = *mapped;
      for (const std::string& ending : server->settings_.mappedEndings)
        request->forExtension = request->forExtension || EndsWithIgnoringCase(request->path, ending);
      bool get = request->method == "GET" || request->method == "HEAD";
      // POST is accepted for the extension's endings only, and the Allow header names the methods
      // that fit the path.
      if (!get && !(request->forExtension && request->method == "POST")) {
        return Error(request, 405, "Method Not Allowed",
                     {{"Allow", request->forExtension ? "GET, HEAD, POST" : "GET, HEAD"}});
      }
      request->contentType = Header(request, "Content-Type").value_or("");
      if (auto length = Header(request, "Content-Length")) {
        errno = 0;
        char* end = nullptr;
        unsigned long long n = std::strtoull(length->c_str(), &end, 10);
        // A length too large for strtoull sets errno to ERANGE and is refused like any other
        // oversized body; a value without digits gets the same answer.
        if (errno != 0 || end == length->c_str()) return Error(request, 413, "Payload Too Large");
        // A body a little over the limit is read and dropped before the refusal: answering
        // while the client (or a proxy in front) still sends it resets the connection, and
        // the client sees a broken exchange in place of 413. One far over is refused at once.
        if (n > server->settings_.bodyLimit) {
          if (n - server->settings_.bodyLimit > kDrainLimit) return Error(request, 413, "Payload Too Large");
          request->tooLarge = true;
        }
      }
      return MHD_YES;
    }
    if (*uploadSize > 0) {
      // Counts what really arrives, as a chunked body announces no length. On crossing the limit
      // the collected part is freed and later pieces are dropped.
      if (!request->tooLarge && request->body.size() + *uploadSize > server->settings_.bodyLimit) {
        request->tooLarge = true;
        request->body.clear();
        request->body.shrink_to_fit();
      }
      if (!request->tooLarge) request->body.append(uploadData, *uploadSize);
      *uploadSize = 0;
      return MHD_YES;
    }
    // The body has ended. What follows depends on how far the request has come, as this point is
    // reached again after a resume.
    if (request->answered) return MHD_YES;
    if (request->tooLarge) return Error(request, 413, "Payload Too Large");
    bool resumed = false;
    {
      std::lock_guard lock(request->mutex);
      resumed = request->extensionDone && request->ecb.ConnID != nullptr;
    }
    if (resumed) return QueueExtensionAnswer(request);
    if (request->ecb.ConnID != nullptr) return MHD_YES;  // still with the extension
    return request->forExtension ? StartExtension(request) : ServeStatic(request);
  }
};

HttpServer::HttpServer(HostSettings settings) : settings_(std::move(settings)) {}

HttpServer::~HttpServer() { Stop(); }

// Works in order: directories, certificate, extension, then the port, so that no request arrives
// before the extension is ready. On failure it returns at once with the text in *error; Stop,
// which the destructor calls, ends an extension that was already started.
bool HttpServer::Start(std::string* error) {
  rootReal_ = RealPath(settings_.webRoot);
  if (rootReal_.empty()) {
    *error = "the web root " + settings_.webRoot + " is not a directory";
    return false;
  }
  for (const AppRoot& app : settings_.apps) {
    std::string real = RealPath(app.directory);
    if (real.empty()) {
      *error = "the application root " + app.directory + " is not a directory";
      return false;
    }
    appReal_[app.prefix] = real;
  }
  if (!settings_.tlsCert.empty()) {
    if (!ReadWholeFile(settings_.tlsCert, &tlsCert_) || !ReadWholeFile(settings_.tlsKey, &tlsKey_)) {
      *error = "cannot read the TLS certificate or key";
      return false;
    }
    if (MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) {
      *error = "this libmicrohttpd has no TLS";
      return false;
    }
  }

  std::string extension = settings_.extension;
  if (extension.empty()) {
    char self[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string exe = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
    // The default lies beside the executable: "/opt/zep/zephttpd" gives "/opt/zep/ZepIsapi.dll".
    // If the link can't be read, the bare file name is left.
    extension = exe.substr(0, exe.find_last_of('/') + 1) + "ZepIsapi.dll";
  }
  std::string loadError;
  extension_ = platform::DynamicLibrary::Open(extension, {}, nullptr, &loadError);
  if (!extension_) {
    *error = "cannot load the extension " + extension + ": " + loadError;
    return false;
  }
  auto getVersion = reinterpret_cast<PFN_GETEXTENSIONVERSION>(extension_->Symbol("GetExtensionVersion"));
  httpExtensionProc_ = reinterpret_cast<PFN_HTTPEXTENSIONPROC>(extension_->Symbol("HttpExtensionProc"));
  terminateExtension_ = reinterpret_cast<PFN_TERMINATEEXTENSION>(extension_->Symbol("TerminateExtension"));
  if (!getVersion || !httpExtensionProc_ || !terminateExtension_) {
    *error = "the extension " + extension + " lacks its entry points";
    return false;
  }
  HSE_VERSION_INFO version{};
  if (!getVersion(&version)) {
    *error = "the extension " + extension + " refused to start";
    return false;
  }
  // Set only after the extension has accepted, so that Stop calls TerminateExtension for a started
  // extension alone.
  extensionStarted_ = true;

  sockaddr_storage address{};
  socklen_t addressLength = 0;
  // A colon marks an IPv6 address. inet_pton takes numeric addresses, so a host name is refused in
  // either branch.
  if (settings_.listenHost.find(':') != std::string::npos) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<uint16_t>(settings_.port));
    if (::inet_pton(AF_INET6, settings_.listenHost.c_str(), &in6->sin6_addr) != 1) {
      *error = "not an address: " + settings_.listenHost;
      return false;
    }
    addressLength = sizeof *in6;
  } else {
    auto* in = reinterpret_cast<sockaddr_in*>(&address);
    in->sin_family = AF_INET;
    in->sin_port = htons(static_cast<uint16_t>(settings_.port));
    if (::inet_pton(AF_INET, settings_.listenHost.c_str(), &in->sin_addr) != 1) {
      *error = "not an address: " + settings_.listenHost;
      return false;
    }
    addressLength = sizeof *in;
  }
  (void)addressLength;
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
  if (address.ss_family == AF_INET6) flags |= MHD_USE_IPv6;
  if (!tlsCert_.empty()) flags |= MHD_USE_TLS;
  std::vector<MHD_OptionItem> options = {
      {MHD_OPTION_SOCK_ADDR, 0, &address},
      {MHD_OPTION_THREAD_POOL_SIZE, settings_.threads, nullptr},
      {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&HttpServerAccess::UriLog), this},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&HttpServerAccess::Completed), this},
      {MHD_OPTION_CONNECTION_TIMEOUT, 120, nullptr},
  };
  if (!tlsCert_.empty()) {
    options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, tlsCert_.data()});
    options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, tlsKey_.data()});
  }
  // Ends the option array; the MHD_OPTION_END in the call below ends the argument list itself.
  options.push_back({MHD_OPTION_END, 0, nullptr});
  daemon_ = MHD_start_daemon(flags, static_cast<uint16_t>(settings_.port), nullptr, nullptr, &HttpServerAccess::Access,
                             this, MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
  if (!daemon_) {
    *error = "cannot listen on " + settings_.listenHost + ":" + std::to_string(settings_.port);
    return false;
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  // With port 0 the system chooses a free one, so the bound port is asked for and then reported in
  // SERVER_PORT.
  port_ = info ? info->port : settings_.port;
  return true;
}

void HttpServer::Stop() {
  // First no new connections are accepted, while those open go on. Then the extension is told to
  // end, and its remaining requests get up to five seconds to complete. This wait precedes
  // MHD_stop_daemon because suspended connections must be resumed before the daemon is stopped. A
  // second call finds nothing left to stop.
  if (daemon_) MHD_quiesce_daemon(daemon_);
  if (extensionStarted_) terminateExtension_(HSE_TERM_MUST_UNLOAD);
  extensionStarted_ = false;
  {
    std::unique_lock lock(openMutex_);
    openDone_.wait_for(lock, std::chrono::seconds(5), [this] { return openExtensionRequests_ == 0; });
  }
  if (daemon_) MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
}

}  // namespace zep::web::host
