// The remote file client's settings (see config.h).
#include "access/remote/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

namespace zep::access::remote {
namespace {

// Chooses which options file to use and turns its profile into a ClientConfig.
// ReadClientConfiguration fetches text, mostly through Setting, which supplies the default for a
// missing key, and the small helpers then narrow it: the first letter decides a switch, Cut bounds
// a length, SendLength bounds a number. A value that makes no sense is not reported; a default or
// a limit takes its place. Nothing is kept between calls.
constexpr const char* kFileName = "kvpxclnt.ini";
constexpr const char* kSystemDirectory = "/etc/zep/";

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

char First(const std::string& text) { return text.empty() ? '\0' : text[0]; }
bool Yes(char c) { return c == 'Y' || c == 'y'; }
bool No(char c) { return c == 'N' || c == 'n'; }

// Tells "no usable answer" apart from no, so the caller can keep what it had: "maybe" for
// ReconnectEnable leaves the field at true.
std::optional<int> YesNoSetting(const std::string& value) {
  if (Yes(First(value))) return 1;
  if (No(First(value))) return 0;
  return std::nullopt;
}

std::string Cut(std::string text, size_t most) {
  if (text.size() > most) text.resize(most);
  return text;
}

// A setting's value, or the default without its trailing blanks, as the profile functions give.
std::string Setting(const platform::ProfileFile& p, const char* section, const char* key, std::string fallback) {
  // A value that is present is returned untouched, even when empty; only a missing key brings in
  // the default.
  if (std::optional<std::string> value = p.Value(section, key)) return *value;
  while (!fallback.empty() && fallback.back() == ' ') fallback.pop_back();
  return fallback;
}

std::string WithSlash(std::string directory) {
  if (!directory.empty() && directory.back() != '/') directory += '/';
  return directory;
}

// Missing, zero, non-numeric and too large values all give 65536, while small ones are raised:
// "abc" gives 65536, "100" gives 512, "1000" stays 1000.
uint32_t SendLength(const std::optional<std::string>& value) {
  if (!value) return 65536;
  char* end = nullptr;
  const unsigned long n = std::strtoul(value->c_str(), &end, 10);
  if (n == 0 || n > 65536) return 65536;
  return n < 512 ? 512 : static_cast<uint32_t>(n);
}

}  // namespace

// "/data/, /tmp ,,/" gives "/data" and "/tmp". The lone "/" is trimmed to nothing and so left out,
// which means it cannot stand for the whole tree.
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
  // The cast matters where char is signed: bytes above 127 must compare as large, not negative.
  // Only the first character is tested.
  if (name.empty() || static_cast<unsigned char>(name[0]) < 32 || static_cast<unsigned char>(name[0]) > 126) {
    return "MSWINDOWS32";
  }
  return name;
}

std::string FindConfigurationFile(const char* pxconfig, const std::string& programDirectory,
                                  const std::string& moduleDirectory) {
  // A name from PXCONFIG is returned without checking that the file exists, so a wrong one does
  // not fall through to the directories below.
  if (pxconfig != nullptr && *pxconfig != '\0') {
    std::string path = pxconfig;
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
    // With the working directory /home/u, "conf\" becomes "conf/kvpxclnt.ini" here and then
    // "/home/u/conf/kvpxclnt.ini".
    if (path.back() == '/') path += kFileName;
    if (path[0] != '/') {
      // Given a null buffer, getcwd allocates the result, hence the free below. If it fails, the
      // path stays relative.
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
  // A bare profile name is looked for in the system's configuration directory.
  return std::string(kSystemDirectory) + kFileName;
}

ClientConfig ReadClientConfiguration(const platform::ProfileFile& p, const std::string& computerName) {
  ClientConfig c;
  c.keepSession = Yes(First(Setting(p, "Options", "KeepSession", "yes")));
  // Any value but one starting with N leaves compression on, whereas switches such as KeepSession
  // are on only for Y.
  c.compress = !No(First(Setting(p, "Options", "PxCompress", "Y")));
  c.startupLogPath = Cut(Setting(p, "Options", "StartupLogPath", ""), 245);
  if (std::optional<int> on = YesNoSetting(Setting(p, "Options", "ReconnectEnable", "yes"))) c.reconnectEnable = *on;
  const std::string delay = Setting(p, "Options", "ReconnectDelay", "");
  // The delay counts only when it is one to five digits and lies within 10 to 65000. "00500" gives
  // 500; "5", "70000" and "200ms" leave the default of 100.
  bool digits = !delay.empty() && delay.size() <= 5;
  for (char ch : delay) digits = digits && std::isdigit(static_cast<unsigned char>(ch));
  if (digits) {
    const unsigned long n = std::strtoul(delay.c_str(), nullptr, 10);
    if (n >= 10 && n <= 65000) c.reconnectDelay = static_cast<uint32_t>(n);
  }
  // The limit of 497 bytes applies to the list as a whole, before it is split.
  c.pathPrefixIncluded = ParsePrefixList(Cut(Setting(p, "Options", "PathPrefixIncluded", ""), 497));
  c.pathPrefixExcluded = ParsePrefixList(Cut(Setting(p, "Options", "PathPrefixExcluded", ""), 497));
  c.encrypt = Yes(First(Setting(p, "Security", "PxEncrypt", "N")));
  // When present, EncodeData overrides PxEncrypt in both directions.
  if (std::optional<std::string> encode = p.Value("Security", "EncodeData")) c.encrypt = Yes(First(*encode));
  c.passwordFile = Cut(Setting(p, "Security", "PxPwFile", "pxpwfile"), 99);
  c.clientName = Cut(Setting(p, "Security", "ClientName", ClientComputerName(computerName)), 49);
  c.acceptPassword = Yes(First(Setting(p, "Security", "AcceptPassword", "N")));
  c.keyMaterialFile = Setting(p, "Security", "KeyMaterial", "");
  c.traceFile = Cut(Setting(p, "Debug", "PraxDebug", ""), 50);
  std::optional<std::string> send = p.Value("TCP", "MaxSendSize");
  // The second key is read only when MaxSendSize is absent; a present but unusable MaxSendSize
  // gives 65536 instead.
  if (!send) send = p.Value("TCP", "KvPxTcpMaxSendSize");
  c.maxSendLength = SendLength(send);
  // A missing key gives 0 here and 1 for NoDelay, so these stay unset only when the value starts
  // with neither Y nor N.
  c.linger = YesNoSetting(Setting(p, "TCP", "Linger", "N"));
  c.noDelay = YesNoSetting(Setting(p, "TCP", "NoDelay", "Y"));
  c.useBlockingIo = Yes(First(Setting(p, "WinSock", "UseBlockingIO", "N")));
  c.ignoreHangupError = Yes(First(Setting(p, "WinSock", "IgnoreHangupError", "N")));
  return c;
}

}  // namespace zep::access::remote
