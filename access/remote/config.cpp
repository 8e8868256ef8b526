// The remote file client's settings (see config.h).
#include "access/remote/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

namespace zep::access::remote {
namespace {

constexpr const char* kFileName = "kvpxclnt.ini";

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

char First(const std::string& text) { return text.empty() ? '\0' : text[0]; }
bool Yes(char c) { return c == 'Y' || c == 'y'; }
bool No(char c) { return c == 'N' || c == 'n'; }

std::optional<int> YesNoSetting(const std::string& value) {
  if (Yes(First(value))) return 1;
  if (No(First(value))) return 0;
  return std::nullopt;
}

std::string Cut(std::string text, size_t most) {
  if (text.size() > most) text.resize(most);
  return text;
}

std::string WithSlash(std::string directory) {
  if (!directory.empty() && directory.back() != '/') directory += '/';
  return directory;
}

uint32_t SendLength(const std::optional<std::string>& value) {
  if (!value) return 65536;
  char* end = nullptr;
  const unsigned long n = std::strtoul(value->c_str(), &end, 10);
  if (n == 0 || n > 65536) return 65536;
  return n < 512 ? 512 : static_cast<uint32_t>(n);
}

}  // namespace

std::vector<std::string> ParsePrefixList(const std::string& text) {
  std::vector<std::string> entries;
  size_t at = 0;
  while (at <= text.size()) {
    while (at < text.size() && text[at] == ' ') ++at;
    const size_t comma = text.find(',', at);
    std::string entry = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\\' || entry.back() == '/')) entry.pop_back();
    if (!entry.empty()) entries.push_back(entry);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return entries;
}

std::string ClientComputerName(const std::string& hostName) {
  std::string name = Cut(hostName, 15);
  if (name.empty() || static_cast<unsigned char>(name[0]) < 32 || static_cast<unsigned char>(name[0]) > 126) {
    return "MSWINDOWS32";
  }
  return name;
}

std::string FindConfigurationFile(const char* pxconfig, const std::string& programDirectory,
                                  const std::string& moduleDirectory) {
  if (pxconfig != nullptr && *pxconfig != '\0') {
    std::string path = pxconfig;
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
    if (path.back() == '/') path += kFileName;
    if (path[0] != '/') {
      if (char* cwd = getcwd(nullptr, 0)) {
        path = WithSlash(cwd) + path;
        std::free(cwd);
      }
    }
    return path;
  }
  for (const std::string& directory : {programDirectory, moduleDirectory}) {
    if (directory.empty()) continue;
    const std::string path = WithSlash(directory) + kFileName;
    if (Exists(path)) return path;
  }
  return platform::ProfilePath(kFileName);
}

ClientConfig ReadClientConfiguration(const platform::ProfileFile& p, const std::string& computerName) {
  ClientConfig c;
  c.keepSession = Yes(First(p.String("Options", "KeepSession", "yes")));
  c.compress = !No(First(p.String("Options", "PxCompress", "Y")));
  c.startupLogPath = Cut(p.String("Options", "StartupLogPath", ""), 245);
  if (std::optional<int> on = YesNoSetting(p.String("Options", "ReconnectEnable", "yes"))) c.reconnectEnable = *on;
  const std::string delay = p.String("Options", "ReconnectDelay", "");
  bool digits = !delay.empty() && delay.size() <= 5;
  for (char ch : delay) digits = digits && std::isdigit(static_cast<unsigned char>(ch));
  if (digits) {
    const unsigned long n = std::strtoul(delay.c_str(), nullptr, 10);
    if (n >= 10 && n <= 65000) c.reconnectDelay = static_cast<uint32_t>(n);
  }
  c.pathPrefixIncluded = ParsePrefixList(Cut(p.String("Options", "PathPrefixIncluded", ""), 497));
  c.pathPrefixExcluded = ParsePrefixList(Cut(p.String("Options", "PathPrefixExcluded", ""), 497));
  c.encrypt = Yes(First(p.String("Security", "PxEncrypt", "N")));
  if (std::optional<std::string> encode = p.Value("Security", "EncodeData")) c.encrypt = Yes(First(*encode));
  c.passwordFile = Cut(p.String("Security", "PxPwFile", "pxpwfile"), 99);
  c.clientName = Cut(p.String("Security", "ClientName", ClientComputerName(computerName)), 49);
  c.acceptPassword = Yes(First(p.String("Security", "AcceptPassword", "N")));
  c.keyMaterialFile = p.String("Security", "KeyMaterial", "");
  c.traceFile = Cut(p.String("Debug", "PraxDebug", ""), 50);
  std::optional<std::string> send = p.Value("TCP", "MaxSendSize");
  if (!send) send = p.Value("TCP", "KvPxTcpMaxSendSize");
  c.maxSendLength = SendLength(send);
  c.linger = YesNoSetting(p.String("TCP", "Linger", "N"));
  c.noDelay = YesNoSetting(p.String("TCP", "NoDelay", "Y"));
  c.useBlockingIo = Yes(First(p.String("WinSock", "UseBlockingIO", "N")));
  c.ignoreHangupError = Yes(First(p.String("WinSock", "IgnoreHangupError", "N")));
  return c;
}

}  // namespace zep::access::remote
