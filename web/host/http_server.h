#pragma once
// The web server host: an HTTP/1.1 server on libmicrohttpd (a pool of connection threads,
// keep-alive, connections suspended while the extension works on their request) that serves
// the web root and its application roots. Requests for .srf pages go to the extension
// through the extension control block; other files are served as static files, never from
// outside their root.
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dynlib.h"
#include "web/host/settings.h"
#include "web/isapi/httpext.h"

struct MHD_Daemon;

namespace zep::web::host {

// Where a URL path lies: its application root and the file.
struct MappedPath {
  std::string appPrefix;     // "" for the web root, else "/shop"
  std::string appDirectory;  // the root's directory
  std::string file;          // the path's file under it
};

// The file of a decoded URL path, or nothing when the path has a ".." or "." segment or a
// NUL. "\" counts as "/".
std::optional<MappedPath> MapUrlPath(const HostSettings& settings, const std::string& urlPath);
// %XX decoded; nothing for a malformed escape or a decoded NUL.
std::optional<std::string> PercentDecode(const std::string& text);
// The content type of a file by its extension.
const char* ContentTypeOf(const std::string& file);
// The client's address and scheme as the server variables give them: from X-Forwarded-For
// (its last entry) and X-Forwarded-Proto when the peer is a trusted proxy, else the peer's.
struct ClientOrigin {
  std::string address;
  bool https = false;
};
ClientOrigin OriginOf(const HostSettings& settings, const std::string& peer, bool tls,
                      const std::optional<std::string>& forwardedFor, const std::optional<std::string>& forwardedProto);

class HttpServer {
 public:
  explicit HttpServer(HostSettings settings);
  ~HttpServer();

  // Loads the extension and starts listening; false with a message on failure.
  bool Start(std::string* error);
  // Ends the extension (its queued requests are answered first), lets the answers go out
  // (up to five seconds), then ends the server.
  void Stop();
  int Port() const { return port_; }
  const HostSettings& Settings() const { return settings_; }

  struct Request;

 private:
  HostSettings settings_;
  std::unique_ptr<platform::DynamicLibrary> extension_;
  PFN_HTTPEXTENSIONPROC httpExtensionProc_ = nullptr;
  PFN_TERMINATEEXTENSION terminateExtension_ = nullptr;
  MHD_Daemon* daemon_ = nullptr;
  std::string rootReal_;
  std::map<std::string, std::string> appReal_;
  std::string tlsCert_;
  std::string tlsKey_;
  int port_ = 0;
  bool extensionStarted_ = false;
  // Requests handed to the extension whose connections have not finished their answer yet.
  std::mutex openMutex_;
  std::condition_variable openDone_;
  int openExtensionRequests_ = 0;

  friend struct HttpServerAccess;
};

}  // namespace zep::web::host
