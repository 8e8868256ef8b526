#pragma once
// The remote file client's settings, read once per first-time set-up from kvpxclnt.ini.
//
// The file is the one PXCONFIG names (a value ending in '\' or '/' is a directory holding
// kvpxclnt.ini), else kvpxclnt.ini beside the running program, else beside this library,
// else in the system's configuration directory. A missing file leaves every default.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ini.h"

namespace zep::access::remote {

struct ClientConfig {
  bool keepSession = true;
  bool compress = true;
  std::string startupLogPath;
  bool reconnectEnable = true;
  uint32_t reconnectDelay = 100;  // milliseconds
  std::vector<std::string> pathPrefixIncluded;
  std::vector<std::string> pathPrefixExcluded;
  bool encrypt = false;
  std::string passwordFile = "pxpwfile";
  std::string clientName;
  bool acceptPassword = false;
  std::string traceFile;  // PraxDebug; empty: no trace
  uint32_t maxSendLength = 65536;
  std::optional<int> linger;   // 0 or 1 when set
  std::optional<int> noDelay;  // 0 or 1 when set
  bool useBlockingIo = false;
  bool ignoreHangupError = false;
  // Where the scramble table and the login key material are (owner-readable only).
  std::string keyMaterialFile;
};

// The settings of a profile, with `computerName` for the default client name.
ClientConfig ReadClientConfiguration(const platform::ProfileFile& profile, const std::string& computerName);
// The options file: PXCONFIG's value (may be null), then the two directories.
std::string FindConfigurationFile(const char* pxconfig, const std::string& programDirectory,
                                  const std::string& moduleDirectory);
// The computer name as the client sends it ("MSWINDOWS32" when it is empty or does not start
// with a printable character); at most 15 characters.
std::string ClientComputerName(const std::string& hostName);
// A comma-separated prefix list: blanks after a comma skipped, blanks, '\' and '/' at the end
// of each entry dropped, empty entries left out.
std::vector<std::string> ParsePrefixList(const std::string& text);

}  // namespace zep::access::remote
