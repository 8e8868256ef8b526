/*
 * Turns the command line and any settings files into one HostSettings. Both sources are cut into
 * name and value pairs that go through Apply, so an option means the same in either place. Files
 * are applied before the other options, whatever their order in argv, so the command line wins for
 * single values, while apps, mapped endings and trusted proxies add up. Values are stored as they
 * are read, so after an error the settings may be half filled.
 */
#include "web/host/settings.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zep::web::host {
namespace {

// Accepts plain decimal digits up to max and leaves *value alone on failure. The digit check
// matters because strtoull itself would take leading spaces and a sign, and would turn "-1" into a
// huge number.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t* value) {
  if (text.empty() || text.size() > 20) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  // Twenty digits can still exceed 64 bits: 99999999999999999999 passes the length check and is
  // caught only by ERANGE. strtoull doesn't reset errno on success, so an old error must be
  // cleared first.
  errno = 0;
  unsigned long long n = std::strtoull(text.c_str(), nullptr, 10);
  if (errno != 0 || n > max) return false;
  *value = n;
  return true;
}

// "host:port", "[v6]:port" or ":port".
bool ParseListen(const std::string& text, HostSettings* settings) {
  // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:8080"
  // gives "[::1]" and 8080. The brackets are then dropped, and main puts them back when it prints
  // the address.
  size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = text.substr(0, colon);
  uint64_t port = 0;
  if (!ParseNumber(text.substr(colon + 1), 65535, &port)) return false;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // ":8080" therefore listens on all IPv4 interfaces, not just on loopback.
  settings->listenHost = host.empty() ? "0.0.0.0" : host;
  settings->port = static_cast<int>(port);
  return true;
}

// Stores one setting. A branch that accepts its value returns true; one that refuses it usually
// falls out of the chain to the shared "bad value" message at the end.
bool Apply(const std::string& name, const std::string& value, HostSettings* settings, std::string* error) {
  uint64_t n = 0;
  if (name == "listen") {
    if (ParseListen(value, settings)) return true;
  } else if (name == "web-root") {
    settings->webRoot = value;
    // The comma expression sets the message and then yields false.
    return !value.empty() || (*error = "web-root: a directory is needed", false);
  } else if (name == "app") {
    size_t eq = value.find('=');
    // The first "=" ends the prefix, so the directory may contain more of them. "/shop/=/srv/shop"
    // is stored as "/shop" and "/srv/shop", without the trailing slash.
    if (eq != std::string::npos && eq > 1 && value[0] == '/' && eq + 1 < value.size()) {
      std::string prefix = value.substr(0, eq);
      while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
      settings->apps.push_back({prefix, value.substr(eq + 1)});
      return true;
    }
  } else if (name == "body-limit") {
    // Zero is accepted here, unlike for url-limit and threads.
    if (ParseNumber(value, UINT32_MAX, &n)) {
      settings->bodyLimit = n;
      return true;
    }
  } else if (name == "url-limit") {
    if (ParseNumber(value, 1 << 20, &n) && n > 0) {
      settings->urlLimit = n;
      return true;
    }
  } else if (name == "tls-cert") {
    settings->tlsCert = value;
    return true;
  } else if (name == "tls-key") {
    settings->tlsKey = value;
    return true;
  } else if (name == "log-dir") {
    settings->logDirectory = value;
    return true;
  } else if (name == "zep-log") {
    settings->zepLog = value;
    return true;
  } else if (name == "map") {
    if (value.size() > 1 && value[0] == '.' && value.find('/') == std::string::npos) {
      settings->mappedEndings.push_back(value);
      return true;
    }
  } else if (name == "trusted-proxy") {
    if (!value.empty()) {
      settings->trustedProxies.push_back(value);
      return true;
    }
  } else if (name == "extension") {
    settings->extension = value;
    return true;
  } else if (name == "threads") {
    if (ParseNumber(value, 256, &n) && n > 0) {
      settings->threads = static_cast<int>(n);
      return true;
    }
  } else {
    *error = "unknown setting " + name;
    return false;
  }
  *error = "bad value for " + name + ": " + value;
  return false;
}

// Stripping "\r" lets files with CRLF line ends work, as getline removes only the "\n".
std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

}  // namespace

bool ReadSettingsFile(const std::string& path, HostSettings* settings, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read the settings file " + path;
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    size_t hash = line.find('#');
    // A "#" starts a comment anywhere in the line, so a value containing one can be given only on
    // the command line.
    if (hash != std::string::npos) line.erase(hash);
    line = Trim(line);
    if (line.empty()) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
      *error = path + ":" + std::to_string(number) + ": not a line \"name = value\"";
      return false;
    }
    std::string message;
    // Apply doesn't know "config", so a settings file can't include another one.
    if (!Apply(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)), settings, &message)) {
      *error = path + ":" + std::to_string(number) + ": " + message;
      return false;
    }
  }
  return true;
}

ParseResult ParseCommandLine(int argc, char** argv, HostSettings* settings, std::string* error) {
  std::vector<std::pair<std::string, std::string>> options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") return ParseResult::kHelp;
    if (arg.rfind("--", 0) != 0) {
      *error = "unexpected argument " + arg;
      return ParseResult::kError;
    }
    std::string name = arg.substr(2), value;
    size_t eq = name.find('=');
    if (eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.erase(eq);
    } else if (i + 1 < argc) {
      // The next argument is taken whatever it looks like, even if it starts with "--".
      value = argv[++i];
    } else {
      *error = "option --" + name + " needs a value";
      return ParseResult::kError;
    }
    options.emplace_back(name, value);
  }
  // Options are collected first so that they can be applied in two passes: settings files in the
  // order given, then the rest.
  for (auto& [name, value] : options) {
    if (name == "config" && !ReadSettingsFile(value, settings, error)) return ParseResult::kError;
  }
  for (auto& [name, value] : options) {
    if (name != "config" && !Apply(name, value, settings, error)) return ParseResult::kError;
  }
  // Checked after both passes, so the certificate may come from a file and the key from the
  // command line.
  if (settings->tlsCert.empty() != settings->tlsKey.empty()) {
    *error = "tls-cert and tls-key go together";
    return ParseResult::kError;
  }
  return ParseResult::kRun;
}

// The defaults named here are plain text, not read from HostSettings, so changing one means
// editing this too.
std::string HelpText() {
  return "Usage: zephttpd [options]\n"
         "Serves a web root over HTTP/1.1: .srf pages through the web server extension, other files as\n"
         "static files. Each option may also be a line \"name = value\" of the settings file.\n"
         "\n"
         "  --config FILE          read the settings file FILE first\n"
         "  --listen HOST:PORT     address to listen on (default 127.0.0.1:8080; [::1]:PORT for IPv6;\n"
         "                         port 0 takes a free port, printed at start)\n"
         "  --web-root DIR         the web root (default: the current directory)\n"
         "  --app /PREFIX=DIR      an application root: URLs under /PREFIX are files under DIR (repeatable)\n"
         "  --body-limit BYTES     largest request body; larger ones get 413 (default 30000000)\n"
         "  --url-limit BYTES      longest request target; longer ones get 414 (default 8192)\n"
         "  --tls-cert FILE        certificate (PEM) for HTTPS, with --tls-key\n"
         "  --tls-key FILE         private key (PEM) for HTTPS\n"
         "  --log-dir DIR          write the extension's activity log into DIR (sets ZEP_LOG)\n"
         "  --zep-log VALUE        ZEP_LOG for the extension: on, off or a directory\n"
         "  --map .EXT             paths ending in .EXT go to the extension too, as .srf paths do (repeatable)\n"
         "  --trusted-proxy ADDR   take X-Forwarded-For and X-Forwarded-Proto from this peer (repeatable)\n"
         "  --extension FILE       the extension library (default: ZepIsapi.dll beside zephttpd)\n"
         "  --threads N            the server's connection threads (default 4)\n"
         "  --help                 this text\n"
         "\n"
         "Environment: ZEP_LOG as read by the extension (--log-dir and --zep-log set it).\n";
}

}  // namespace zep::web::host
