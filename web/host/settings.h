#pragma once
// The settings of zephttpd: command-line options and one settings file of the same names.
#include <cstdint>
#include <string>
#include <vector>

namespace zep::web::host {

// An application root: URLs under prefix are files under directory.
struct AppRoot {
  std::string prefix;  // "/shop" (no trailing "/")
  std::string directory;
};

struct HostSettings {
  std::string listenHost = "127.0.0.1";
  int port = 8080;
  std::string webRoot = ".";
  std::vector<AppRoot> apps;
  uint64_t bodyLimit = 30000000;  // bytes of a request body
  size_t urlLimit = 8192;         // bytes of the request's target (path and query)
  std::string tlsCert;
  std::string tlsKey;
  std::string logDirectory;  // given to the extension as ZEP_LOG
  std::string zepLog;        // ZEP_LOG itself ("on", "off" or a directory)
  std::vector<std::string> trustedProxies;
  std::vector<std::string> mappedEndings = {".srf"};  // paths that go to the extension
  std::string extension;                              // the extension library ("" : ZepIsapi.dll beside zephttpd)
  int threads = 4;                                    // the server's own threads
};

enum class ParseResult { kRun, kHelp, kError };

// Options of the command line; --config FILE reads the settings file first, so that the
// command line's own options win.
ParseResult ParseCommandLine(int argc, char** argv, HostSettings* settings, std::string* error);
// Lines "name = value" with the options' names; "#" starts a comment.
bool ReadSettingsFile(const std::string& path, HostSettings* settings, std::string* error);
std::string HelpText();

}  // namespace zep::web::host
