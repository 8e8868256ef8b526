/*
 * Applies session and server settings that arrive either as parameter blocks or as Z$ command
 * text. Command text is parsed tag by tag and turned into the same block format, so both routes
 * end in one dispatcher that hands each name and value to its own handler. Settings act on the
 * session, the thread pool or the response's cookies through the ParmsTarget. Bad input is traced
 * and skipped rather than reported, and the entry points return 0 in either case. The path helpers
 * at the end decide which cookie paths a page may choose.
 */
#include "web/handler/session_parms.h"

#include <strings.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "platform/com.h"
#include "web/handler/handler_utilities.h"
#include "web/handler/trace_buffer.h"

namespace zep::web {

using platform::ComPtr;

// Layout: the display text, then each name and value, each ended by NUL, then one more NUL.
// Display "$A=1" with the pair A, 1 takes 10 bytes. An empty name reads as the end of the list.
std::string MakeParameterBlock(std::string_view display, const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string block(display);
  block += '\0';
  for (const auto& [name, value] : pairs) {
    block += name;
    block += '\0';
    block += value;
    block += '\0';
  }
  block += '\0';
  return block;
}

// Returns the length including the final NUL, or 0 when the block is cut short. Each read is
// checked against size first, so the input need not be terminated.
size_t ParameterBlockLength(const char* block, size_t size) {
  size_t at = 0;
  auto skipText = [&]() {
    while (at < size && block[at]) ++at;
    if (at >= size) return false;
    ++at;
    return true;
  };
  if (!skipText()) return 0;
  while (true) {
    if (at >= size) return 0;
    if (block[at] == '\0') return at + 1;
    if (!skipText() || !skipText()) return 0;
  }
}

// The length check proves that each text and the list itself are terminated, which lets the loop
// below walk plain C strings without a bound. A display text with no pairs is still valid; a
// malformed block leaves valid unset.
ParameterPairs ReadParameterBlock(std::string_view block) {
  ParameterPairs result;
  size_t length = ParameterBlockLength(block.data(), block.size());
  if (length == 0) return result;
  const char* at = block.data();
  result.display = at;
  at += result.display.size() + 1;
  while (*at) {
    std::string name = at;
    at += name.size() + 1;
    std::string value = at;
    at += value.size() + 1;
    result.pairs.emplace_back(std::move(name), std::move(value));
  }
  result.valid = true;
  return result;
}

namespace {

bool Is(const std::string& text, const char* word) { return strcasecmp(text.c_str(), word) == 0; }

// Text that does not start with a number gives 0, which the timeout settings take as a request to
// restart the timer. Trailing text is ignored: "30x" gives 30.
long StrtolValue(const std::string& value) { return std::strtol(value.c_str(), nullptr, 10); }

std::string UrlPath(const std::string& url) {
  size_t at = 0;
  size_t scheme = url.find("://");
  if (scheme != std::string::npos) {
    at = url.find_first_of("/\\", scheme + 3);
    if (at == std::string::npos) return "/";
  }
  size_t end = url.find_first_of("?#", at);
  return url.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

void ApplyInactivity(ParmsTarget& handler, const std::string& name, const std::string& value, const char* suffix,
                     bool quiet) {
  long seconds = Is(value, "DEFAULT") ? 600 : StrtolValue(value);
  // Values from 10 to 1000000 seconds are taken as they are, and others fall back to 600 seconds:
  // 5 gives 600000 ms and 1200 gives 1200000 ms. Zero is let through as the restart request. The
  // range is tested before the multiplication, so a huge number cannot overflow.
  long ms = seconds != 0 && (seconds < 10 || seconds > 1000000) ? 600000 : seconds * 1000;
  // Starts as a failure so that a missing session ID or session state is traced as an error.
  HRESULT hr = platform::E_FAIL;
  std::string id = handler.SessionId();
  if (!id.empty() && handler.SessionState()) {
    ComPtr<ISession> session;
    hr = handler.SessionState()->GetSession(id.c_str(), session.Put());
    if (platform::Succeeded(hr) && session) {
      if (ms != 0) {
        hr = session->SetTimeout(static_cast<uint64_t>(ms));
      } else {
        // For zero the timeout is left alone. The session is only accessed through its count, and
        // the trace reports this as a restart.
        long count = 0;
        hr = session->GetCount(&count);
      }
    } else if (platform::Succeeded(hr)) {
      // A lookup that succeeds without giving a session counts as a failure too.
      hr = platform::E_FAIL;
    }
  }
  if (platform::Failed(hr)) {
    TracePrintf("The {{SessionParms(%s=%s)}} tag%s could not reset the session inactivity timeout to %d seconds: error "
                "0x%08lX occurred\n",
                name.c_str(), value.c_str(), suffix, static_cast<int>(ms / 1000),
                static_cast<unsigned long>(static_cast<uint32_t>(hr)));
    return;
  }
  if (quiet) return;
  if (ms != 0)
    TracePrintf("Processing {{SessionParms(%s=%s)}} tag%s, session inactivity timeout is now %d seconds\n",
                name.c_str(), value.c_str(), suffix, static_cast<int>(ms / 1000));
  else
    TracePrintf("Processing {{SessionParms(%s=%s)}} tag%s, session inactivity timer restarted\n", name.c_str(),
                value.c_str(), suffix);
}

void ApplyServiceTimeout(ParmsTarget& handler, const std::string& name, const std::string& value, const char* suffix,
                         bool quiet) {
  long seconds = Is(value, "DEFAULT") ? 1 : StrtolValue(value);
  // DEFAULT becomes 1 second, which is below 10 and so turns into 1 ms, as do values outside 10 to
  // 3600. 30 gives 30000 ms and zero stays zero.
  long ms = seconds != 0 && (seconds < 10 || seconds > 3600) ? 1 : seconds * 1000;
  HRESULT hr = handler.SetServiceTimeout(static_cast<int>(ms));
  // The length in force is read back because it can differ from the one requested. INT_MAX means
  // that the timeout is disabled, and the trace then says the tag was ignored.
  int length = ms != 0 && platform::Succeeded(hr) ? handler.GetServiceTimer() : 0;
  if (platform::Failed(hr)) {
    TracePrintf("The {{SessionParms(%s=%s)}} tag%s could not reset the service timeout to %d seconds: error 0x%08lX "
                "occurred\n",
                name.c_str(), value.c_str(), suffix, static_cast<int>(ms / 1000),
                static_cast<unsigned long>(static_cast<uint32_t>(hr)));
    return;
  }
  if (quiet) return;
  if (ms == 0)
    TracePrintf("Processing {{SessionParms(%s=%s)}} tag%s, service timer restarted\n", name.c_str(), value.c_str(),
                suffix);
  else if (length == INT_MAX)
    TracePrintf("Processing {{SessionParms(%s=%s)}} tag%s, ignored: service timeout is currently disabled\n",
                name.c_str(), value.c_str(), suffix);
  else
    TracePrintf("Processing {{SessionParms(%s=%s)}} tag%s, service timeout is now %d seconds\n", name.c_str(),
                value.c_str(), suffix, length / 1000);
}

// An explicit path must lie within the application root and contain the current request. With root
// "/app/" and a request in "/app/shop/", "/app" is accepted, "/other" fails the first test and
// "/app/admin/" the second. DEFAULT takes the request's own directory and needs neither test.
void ApplyPath(ParmsTarget& handler, const std::string& name, const std::string& value) {
  if (!handler.IsNewSession()) {
    TracePrintf("Ignored {{SessionParms(%s=%s)}} tag: the path may not be changed for an existing session", name.c_str(),
                value.c_str());
    return;
  }
  std::string requestPath = UrlPath(handler.RequestUrl());
  std::string directory = RequestDirectory(requestPath);
  std::string root = ApplicationRootPath(handler, requestPath);
  bool byDefault = Is(value, "DEFAULT");
  std::string path = byDefault ? directory : UrlPath(ResolveUrl(handler.RequestUrl(), value));
  if (!byDefault) {
    if (!IsPathWithin(path, root)) {
      TracePrintf("Ignored {{SessionParms(%s=%s)}} tag: path \"%s\" is not a descendent of, or the same as the "
                  "application root path \"%s\"",
                  name.c_str(), value.c_str(), path.c_str(), root.c_str());
      return;
    }
    if (!IsPathWithin(directory, path)) {
      TracePrintf("Ignored {{SessionParms(%s=%s)}} tag: path \"%s\" is not an ancestor of, or the same as the current "
                  "request path \"%s\"",
                  name.c_str(), value.c_str(), path.c_str(), directory.c_str());
      return;
    }
  }
  // The order matters. Browsers keep cookies with different paths apart, so the old cookie is
  // expired while the cached path is still the old one. Then the path is changed, the cache
  // refreshed and the new cookie sent.
  ClearSessionCookie(handler);
  handler.SetSessionCookiePath(path);
  GetCachedCookiePath(handler, true);
  SetSessionCookie(handler, handler.SessionId(), path);
  if (byDefault)
    TracePrintf("Processing {{SessionParms(%s=%s)}} tag: VORIRE cookie path for session \"%s\" set to DEFAULT path "
                "\"%s\"",
                name.c_str(), value.c_str(), handler.SessionId().c_str(), path.c_str());
  else
    TracePrintf("Processing {{SessionParms(%s=%s)}} tag: VORIRE cookie path for session \"%s\" set to explicit path "
                "\"%s\"",
                name.c_str(), value.c_str(), handler.SessionId().c_str(), path.c_str());
}

void ApplyScope(ParmsTarget& handler, const std::string& name, const std::string& value) {
  if (Is(value, "ALL") || Is(value, "ISOLATE")) {
    bool isolate = Is(value, "ISOLATE");
    // The flag is set on the session for later requests and on the handler for the current one.
    handler.SetSessionIsolated(isolate);
    handler.isolated = isolate;
    std::string path = GetCachedCookiePath(handler, false);
    if (isolate)
      TracePrintf("Processing {{SessionParms(%s=%s)}} tag: session \"%s\" isolated to path \"%s\"", name.c_str(),
                  value.c_str(), handler.SessionId().c_str(), path.c_str());
    else
      TracePrintf("Processing {{SessionParms(%s=%s)}} tag: session \"%s\" encompasses path \"%s\" and all descendants",
                  name.c_str(), value.c_str(), handler.SessionId().c_str(), path.c_str());
    return;
  }
  TracePrintf("Ignored {{SessionParms(%s=%s)}} tag, unrecognized value (expected \"ALL\" or \"ISOLATE\")\n",
              name.c_str(), value.c_str());
}

std::string CookieAttributes(ParmsTarget& handler) {
  std::string attributes = "; HttpOnly; SameSite=Lax";
  std::string https;
  if (handler.ServerVariable("HTTPS", &https) && Is(https, "on")) attributes += "; Secure";
  return attributes;
}

}  // namespace

// The first display character selects the mode: '@' silences the success messages of the two
// timeout settings, and '$' marks a tag made by a Z$ command. Failures, Path and Scope are traced
// in either mode. Pairs are applied in the order given.
int ApplySessionParms(ParmsTarget& handler, std::string_view block) {
  ParameterPairs parms = ReadParameterBlock(block);
  if (!parms.valid) return 0;
  char mode = parms.display.empty() ? '\0' : parms.display[0];
  bool quiet = mode == '@';
  for (const auto& [name, value] : parms.pairs) {
    if (Is(name, "InactivityTimeout")) {
      ApplyInactivity(handler, name, value, mode == '$' ? " created by Z$SetInactivityTimeout" : "", quiet);
    } else if (Is(name, "ServiceTimeout")) {
      ApplyServiceTimeout(handler, name, value, mode == '$' ? " created by Z$SetServiceTimeout" : "", quiet);
    } else if (Is(name, "Path")) {
      ApplyPath(handler, name, value);
    } else if (Is(name, "Scope")) {
      ApplyScope(handler, name, value);
    } else {
      TracePrintf("Ignored {{SessionParms(%s=%s)}} tag, unrecognized parameter\n", name.c_str(), value.c_str());
    }
  }
  return 0;
}

int ApplyServerParms(ParmsTarget& handler, std::string_view block) {
  // Shared by all callers, so that reading the pool's size, comparing it and setting it is not
  // interleaved with another request's change.
  static std::mutex poolMutex;
  ParameterPairs parms = ReadParameterBlock(block);
  if (!parms.valid) return 0;
  bool quiet = !parms.display.empty() && parms.display[0] == '@';
  for (const auto& [name, value] : parms.pairs) {
    if (!Is(name, "MAXTHREADS")) {
      TracePrintf("Ignored {{ServerParms(%s)}} tag, unrecognized parameter\n", name.c_str());
      continue;
    }
    IThreadPoolConfig* pool = handler.ThreadPool();
    if (!pool) continue;
    std::lock_guard lock(poolMutex);
    int current = 0;
    pool->GetSize(&current);
    long threads = Is(value, "DEFAULT") ? 5 : StrtolValue(value);
    // The size is held between 2 and 99. Text that is not a number gives 0 and so ends up as 2.
    if (threads <= 2) threads = 2;
    if (threads >= 99) threads = 99;
    if (threads != current) pool->SetSize(static_cast<int>(threads));
    if (!quiet)
      TracePrintf("Processing {{ServerParms(%s)}} tag, max threads changed from %d to %d\n", name.c_str(), current,
                  static_cast<int>(threads));
  }
  return 0;
}

// Accepts a run of tags such as <SessionParms InactivityTimeout="300"/>. Each tag is applied as
// soon as it is parsed, so an error in a later tag stops the parse but does not undo the earlier
// ones.
int ParseCommandData(ParmsTarget& handler, std::string_view commandData) {
  std::string all(commandData);
  const char* at = all.c_str();
  try {
    while (true) {
      SkipSpaces(at);
      if (!*at) break;
      if (*at != '<') throw CKVException(FormatText("Warning -- Z$ command does not begin with '<' character: %s", all.c_str()));
      ++at;
      SkipSpaces(at);
      const char* tagStart = at;
      SkipAlnum(at);
      std::string tag(tagStart, at);
      std::vector<std::pair<std::string, std::string>> attributes;
      // A name without '=' gets an empty value. A quoted value may hold '/' or '>', since only its
      // own quote ends it. An unclosed quote runs to the end of the text and then fails the check
      // for "/>".
      while (*at && *at != '/' && *at != '>') {
        SkipSpaces(at);
        if (!*at || *at == '/' || *at == '>') break;
        const char* nameStart = at;
        SkipAlnum(at);
        std::string name(nameStart, at);
        SkipSpaces(at);
        std::string value;
        if (*at == '=') {
          ++at;
          SkipSpaces(at);
          if (*at != '"' && *at != '\'')
            throw CKVException(FormatText("Warning -- Z$ command attribute is not quoted: %s", all.c_str()));
          char quote = *at++;
          while (*at && *at != quote) value += *at++;
          if (*at) ++at;
        } else if (name.empty()) {
          break;  // a character that is neither a name nor an end
        }
        attributes.emplace_back(std::move(name), std::move(value));
      }
      // At the end of the text the first comparison already decides, so nothing is read beyond the
      // terminator.
      if (at[0] != '/' || at[1] != '>')
        throw CKVException(FormatText("Warning -- Z$ command does not end with \"/>\" sequence: %s", all.c_str()));
      at += 2;
      if (!Is(tag, "SessionParms")) throw CKVException("Warning -- Z$ command sent unrecognized tag: " + tag);
      // The leading '$' makes the dispatcher name the Z$ command in its trace. The example tag
      // gives "$InactivityTimeout=300".
      std::string display = "$";
      for (size_t i = 0; i < attributes.size(); ++i)
        display += (i ? "," : "") + attributes[i].first + "=" + attributes[i].second;
      ApplySessionParms(handler, MakeParameterBlock(display, attributes));
    }
  } catch (const CKVException& warning) {
    // The warning is passed as an argument, not as the format, because it quotes the command text,
    // which may contain percent signs.
    TracePrintf("%s\n", warning.what());
  }
  return 0;
}

// A negative age leaves out Max-Age, giving a cookie that lasts for the browser session; 0 expires
// it at once. An empty path leaves the choice of path to the browser.
void WriteCookie(ParmsTarget& handler, const std::string& name, const std::string& value, const std::string& path,
                 int64_t maxAgeSeconds) {
  std::string cookie = name + "=" + value;
  if (!path.empty()) cookie += "; path=" + path;
  if (maxAgeSeconds >= 0) cookie += "; Max-Age=" + std::to_string(maxAgeSeconds);
  handler.AddResponseHeader("Set-Cookie", cookie + CookieAttributes(handler));
}

void SetSessionCookie(ParmsTarget& handler, const std::string& value, const std::string& path) {
  WriteCookie(handler, "VORIRE", value, path, -1);
}

// Expires the cookie by dating it 365 days back. A browser replaces a cookie only when the path
// matches too, so the cached path has to be the one the cookie was set with.
void ClearSessionCookie(ParmsTarget& handler) {
  constexpr int64_t kYearMs = 365LL * 24 * 3600 * 1000;
  time_t when = static_cast<time_t>((handler.WallMs() - kYearMs) / 1000);
  struct tm utc {};
  gmtime_r(&when, &utc);
  char date[64];
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  std::string cookie = std::string("VORIRE=; expires=") + date;
  std::string path = GetCachedCookiePath(handler, false);
  if (!path.empty()) cookie += "; path=" + path;
  handler.AddResponseHeader("Set-Cookie", cookie + CookieAttributes(handler));
}

// No path is sent, so this reaches only a cookie whose path equals the browser's default for the
// request.
void DeleteCookie(ParmsTarget& handler, const std::string& name) {
  handler.AddResponseHeader("Set-Cookie", name + "=; Max-Age=0" + CookieAttributes(handler));
}

// An empty cached path counts as not yet loaded and is read from the session again on each call.
std::string GetCachedCookiePath(ParmsTarget& handler, bool refresh) {
  if (handler.cachedCookiePath.empty() || refresh) handler.cachedCookiePath = handler.SessionCookiePath();
  return handler.cachedCookiePath;
}

// Takes what follows the "/root" segment of the metabase path and ends it with a slash:
// "/LM/W3SVC/1/ROOT/App" gives "/App/", and a path ending in "/ROOT" gives "/". Without the server
// variable the root is "/"; without such a segment the whole metabase path is returned.
std::string ApplicationRootPath(ParmsTarget& handler, const std::string& requestPath) {
  std::string md;
  if (!handler.ServerVariable("APPL_MD_PATH", &md)) return "/";
  std::string root = md;
  for (size_t at = md.find('/'); at != std::string::npos; at = md.find('/', at + 1)) {
    // The segment must end here, so "/ROOT2" does not match.
    if (strncasecmp(md.c_str() + at, "/root", 5) == 0 && (at + 5 == md.size() || md[at + 5] == '/')) {
      root = md.substr(at + 5);
      if (root.empty() || root.back() != '/') root += '/';
      // Takes over the request's letter case as far as the two agree, because IsPathWithin
      // compares case exactly. For a request to "/app/x" the root "/App/" becomes "/app/".
      for (size_t i = 0; i < root.size() && i < requestPath.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(root[i])) != std::tolower(static_cast<unsigned char>(requestPath[i])))
          break;
        root[i] = requestPath[i];
      }
      break;
    }
  }
  return root;
}

// Keeps the final slash: "/app/shop/page" gives "/app/shop/".
std::string RequestDirectory(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "/" : path.substr(0, slash + 1);
}

// Compares whole segments, with either slash accepted as a separator: "/app/x" is within "/app",
// but "/apple" is not. A root that ends in a slash also matches without it, so "/app" is within
// "/app/".
bool IsPathWithin(const std::string& path, const std::string& root) {
  auto separator = [](char c) { return c == '/' || c == '\\'; };
  auto same = [&](char a, char b) { return a == b || (separator(a) && separator(b)); };
  size_t i = 0;
  for (; i < root.size() && i < path.size(); ++i)
    if (!same(path[i], root[i])) break;
  if (i == root.size()) {
    // The root is a prefix: the path ends there, or a separator follows the root.
    return i == path.size() || separator(root.back()) || separator(path[i]);
  }
  // The path is the root without its final separator.
  return i == path.size() && i + 1 == root.size() && separator(root.back());
}

}  // namespace zep::web
