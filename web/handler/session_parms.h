#pragma once
// Session and server parameters: the parameter block, the SessionParms and ServerParms
// settings, the command data of service programs, the VORIRE cookie and the path rules.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/isapi/framework/interfaces.h"

namespace zep::web {

// A parameter block: marker and display text NUL, then name NUL value NUL pairs, then an
// empty name. The marker "$" is command data, "@" quiet; anything else is a stencil tag.
std::string MakeParameterBlock(std::string_view display, const std::vector<std::pair<std::string, std::string>>& pairs);
// The size of a block in bytes, its last NUL included; 0 when the block does not end within
// size bytes.
size_t ParameterBlockLength(const char* block, size_t size);
struct ParameterPairs {
  std::string display;
  std::vector<std::pair<std::string, std::string>> pairs;
  bool valid = false;
};
ParameterPairs ReadParameterBlock(std::string_view block);

// What the settings act on: the request handler with its session.
class ParmsTarget {
 public:
  virtual ~ParmsTarget() = default;
  virtual std::string SessionId() = 0;
  virtual bool IsNewSession() = 0;
  // The request's URL (for relative paths) and the server variable lookup.
  virtual std::string RequestUrl() = 0;
  virtual bool ServerVariable(const char* name, std::string* value) = 0;
  virtual ISessionStateService* SessionState() = 0;
  virtual IThreadPoolConfig* ThreadPool() = 0;
  // The session object's service timer (milliseconds; INT_MAX when disabled).
  virtual HRESULT SetServiceTimeout(int milliseconds) = 0;
  virtual int GetServiceTimer() = 0;
  virtual std::string SessionCookiePath() = 0;
  virtual void SetSessionCookiePath(const std::string& path) = 0;
  virtual void SetSessionIsolated(bool isolated) = 0;
  virtual void AddResponseHeader(const std::string& name, const std::string& value) = 0;
  virtual int64_t WallMs() = 0;

  bool isolated = false;
  std::string cachedCookiePath;
};

int ApplySessionParms(ParmsTarget& handler, std::string_view block);
int ApplyServerParms(ParmsTarget& handler, std::string_view block);
int ParseCommandData(ParmsTarget& handler, std::string_view commandData);

// Set-Cookie values: the cookie is HttpOnly and SameSite=Lax, and Secure when the request
// came over HTTPS.
void SetSessionCookie(ParmsTarget& handler, const std::string& value, const std::string& path);
// A cookie with its path ("" for none) and lifetime in seconds (negative: until the browser
// ends; 0 deletes it).
void WriteCookie(ParmsTarget& handler, const std::string& name, const std::string& value, const std::string& path,
                 int64_t maxAgeSeconds);
void ClearSessionCookie(ParmsTarget& handler);
void DeleteCookie(ParmsTarget& handler, const std::string& name);
std::string GetCachedCookiePath(ParmsTarget& handler, bool refresh);

std::string ApplicationRootPath(ParmsTarget& handler, const std::string& requestPath);
std::string RequestDirectory(const std::string& path);
bool IsPathWithin(const std::string& path, const std::string& root);

}  // namespace zep::web
