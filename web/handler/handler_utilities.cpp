/*
 * Gives the handler its text, path, URL, option, regular expression and waiting helpers. The tag
 * readers share one convention: they take a cursor into zero-terminated text and move it past what
 * they read, so a caller can chain them. Paths and URLs are handled purely as text. Regular
 * expressions are first translated from the handler's own syntax to PCRE2 and then run with work
 * limits. PumpingWait waits on handles while it keeps emptying the thread's message inbox.
 */
#include "web/handler/handler_utilities.h"

// Must come before pcre2.h, which uses it to map the generic names to the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <netdb.h>
#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/registry.h"
#include "web/handler/trace_buffer.h"
#include "web/isapi/framework/interfaces.h"

namespace zep::web {

using platform::E_FAIL;
using platform::S_FALSE;
using platform::S_OK;

// Tests fixed ASCII values, so the result does not depend on the locale, and bytes above 127 are
// never space, letter or digit. The range from tab to carriage return also takes in line feed,
// vertical tab and form feed.
bool IsSpaceChar(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsLetterChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }

namespace {
// Changes ASCII letters only and keeps the byte count, on which RegexReplace relies for its
// offsets.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsAlnum(char c) { return IsLetterChar(c) || IsDigitChar(c); }
}  // namespace

void SkipSpaces(const char*& cursor) {
  while (*cursor && IsSpaceChar(*cursor)) ++cursor;
}

void SkipToSpace(const char*& cursor) {
  while (*cursor && !IsSpaceChar(*cursor)) ++cursor;
}

void SkipAlnum(const char*& cursor) {
  while (*cursor && IsAlnum(*cursor)) ++cursor;
}

// Compares without regard to case and wants the word to end there: "ON" matches in "on, x" but not
// in "once". The cursor moves only on a match and then stands on the character after the word.
bool MatchKeyword(const char*& cursor, const char* word) {
  size_t n = std::strlen(word);
  for (size_t i = 0; i < n; ++i)
    if (!cursor[i] || Lower(cursor[i]) != Lower(word[i])) return false;
  char after = cursor[n];
  if (after && !IsSpaceChar(after) && after != ',' && after != ';') return false;
  cursor += n;
  return true;
}

// The form of stops selects the rule. With a leading space, white space and the other listed
// characters end the token; without it, only the listed ones do; null or empty means white space
// alone. From "a b, c", the stops "," give "a b" and " ," give "a". The cursor is left on the stop
// character.
bool ReadToken(const char*& cursor, std::string* token, const char* stops) {
  SkipSpaces(cursor);
  const char* start = cursor;
  if (stops && *stops == ' ') {
    while (*cursor && !IsSpaceChar(*cursor) && !std::strchr(stops + 1, *cursor)) ++cursor;
  } else if (stops && *stops) {
    while (*cursor && !std::strchr(stops, *cursor)) ++cursor;
  } else {
    SkipToSpace(cursor);
  }
  const char* end = cursor;
  while (end > start && IsSpaceChar(end[-1])) --end;
  token->assign(start, end);
  return !token->empty();
}

bool ReadIdentifier(const char*& cursor, std::string* name, const char* extra) {
  SkipSpaces(cursor);
  // The test for zero is needed because strchr would find the terminator of extra and take the end
  // of the text as part of a name.
  auto part = [&](char c) { return c && (IsLetterChar(c) || std::strchr(extra, c)); };
  name->clear();
  if (!part(*cursor)) return false;
  while (*cursor && (part(*cursor) || IsDigitChar(*cursor))) *name += *cursor++;
  return true;
}

// Inside quotes a doubled quote stands for one, so 'it''s' gives it's. A missing closing quote
// takes the rest of the text. A quoted text gives true even when it is empty; for unquoted text
// the result tells whether the cursor moved, even if only over spaces.
bool ReadQuoted(const char*& cursor, std::string* text, const char* stops) {
  const char* begin = cursor;
  SkipSpaces(cursor);
  if (*cursor == '"' || *cursor == '\'') {
    char quote = *cursor++;
    text->clear();
    while (*cursor) {
      if (*cursor == quote) {
        if (cursor[1] == quote) {
          *text += quote;
          cursor += 2;
          continue;
        }
        ++cursor;
        break;
      }
      *text += *cursor++;
    }
    return true;
  }
  ReadToken(cursor, text, stops);
  return cursor != begin;
}

// Takes the text from "{%" through the first "%}", both included, so tags do not nest. The cursor,
// leading spaces included, moves only on success.
bool ReadEmbeddedTag(const char*& cursor, std::string* tag) {
  const char* at = cursor;
  SkipSpaces(at);
  if (at[0] != '{' || at[1] != '%') return false;
  const char* end = std::strstr(at + 2, "%}");
  if (!end) return false;
  tag->assign(at, end + 2);
  cursor = end + 2;
  return true;
}

// Stores at most 4095 characters but keeps reading to the end of the value, so the cursor is right
// for the next parameter. Unlike in ReadQuoted, a doubled quote is no escape here: the first one
// met ends the value.
std::string ReadParameterValue(const char*& cursor) {
  constexpr size_t kKept = 4095;
  SkipSpaces(cursor);
  std::string value;
  if (*cursor == '"' || *cursor == '\'') {
    char quote = *cursor++;
    while (*cursor && *cursor != quote) {
      if (value.size() < kKept) value += *cursor;
      ++cursor;
    }
    // Steps over the closing quote, but not past the terminating zero when the quote is missing.
    if (*cursor) ++cursor;
  } else {
    while (*cursor && *cursor != ',' && !IsSpaceChar(*cursor)) {
      if (value.size() < kKept) value += *cursor;
      ++cursor;
    }
    while (!value.empty() && IsSpaceChar(value.back())) value.pop_back();
  }
  SkipSpaces(cursor);
  return value;
}

// Leaves the text alone and returns false unless its first character that is not a space is a
// quote. Anything after the closing quote is dropped.
bool Unquote(std::string* text) {
  size_t at = 0;
  while (at < text->size() && IsSpaceChar((*text)[at])) ++at;
  if (at >= text->size()) return false;
  char quote = (*text)[at];
  if (quote != '"' && quote != '\'') return false;
  const char* cursor = text->c_str() + at;
  // The cursor points into *text, so the result is built in a separate string before *text is
  // overwritten.
  std::string inner;
  ReadQuoted(cursor, &inner);
  *text = inner;
  return true;
}

// Without throwing, a failure returns 0, which the caller cannot tell from a real 0 by the value
// alone. On failure the cursor has passed the leading spaces but still stands before the number.
int32_t ReadDecimal(const char*& cursor, bool throwOnError) {
  auto fail = [&](const std::string& message) -> int32_t {
    if (throwOnError) throw CKVException(message);
    return 0;
  };
  SkipSpaces(cursor);
  if (!*cursor) return fail("A decimal value must be specified");
  const char* number = cursor;
  const char* at = cursor;
  bool negative = false;
  if (*at == '+' || *at == '-') negative = *at++ == '-';
  if (!IsDigitChar(*at)) return fail(FormatText("The value \"%s\" is not a valid positive number", number));
  int64_t value = 0;
  while (IsDigitChar(*at)) {
    value = value * 10 + (*at++ - '0');
    // Checked after each digit, so the 64-bit value cannot overflow. The extra 1 admits
    // -2147483648, whose magnitude is one above INT32_MAX.
    if (value > int64_t{INT32_MAX} + (negative ? 1 : 0)) return fail(FormatText("The value \"%s\" out of range", number));
  }
  cursor = at;
  return static_cast<int32_t>(negative ? -value : value);
}

// The whole text must be one number, with spaces allowed on either side: " 12 " passes, "12a" does
// not. *value is written only on success and may be null.
bool IsNumericText(const char* text, int32_t* value) {
  const char* at = text;
  SkipSpaces(at);
  const char* start = at;
  if (*at == '+' || *at == '-') ++at;
  if (!IsDigitChar(*at)) return false;
  int32_t parsed = 0;
  try {
    parsed = ReadDecimal(start, true);
  } catch (const CKVException&) {
    return false;
  }
  SkipSpaces(start);
  if (*start) return false;
  if (value) *value = parsed;
  return true;
}

std::string FormatMillis(int64_t milliseconds) {
  // Negating as unsigned also works for the smallest int64_t, which has no positive counterpart.
  // The sign is printed apart because the whole seconds may be 0: -5 gives "-0.005".
  uint64_t magnitude = milliseconds < 0 ? 0 - static_cast<uint64_t>(milliseconds) : static_cast<uint64_t>(milliseconds);
  char text[40];
  std::snprintf(text, sizeof text, "%s%llu.%03llu", milliseconds < 0 ? "-" : "",
                static_cast<unsigned long long>(magnitude / 1000), static_cast<unsigned long long>(magnitude % 1000));
  return text;
}

// A drive letter with a colon is enough to count as not relative, so "C:file" is not joined to a
// base.
bool IsRelativePath(std::string_view path) {
  if (path.empty()) return true;
  if (path[0] == '/' || path[0] == '\\') return false;
  return !(path.size() >= 2 && IsLetterChar(path[0]) && path[1] == ':');
}

namespace {
void TrimSeparators(std::string* text) {
  while (!text->empty() && (text->back() == '/' || text->back() == '\\')) text->pop_back();
}
}  // namespace

// Empty input gives the base unchanged. A "~" path starts at HOMEDRIVE and HOMEPATH, a relative
// one at the base, or at the working directory when the base is empty, and other paths stand as
// they are. Joins use a backslash, and dot segments are not resolved; that is left to
// CanonicalizePath.
std::string ResolvePath(std::string path, std::string base) {
  if (path.empty()) return base;
  // Drops the first and last characters, taking the last to be the closing quote without checking
  // it.
  if (path[0] == '"') path = path.size() >= 2 ? path.substr(1, path.size() - 2) : std::string();
  std::string result;
  if (path.size() >= 2 && path[0] == '~' && (path[1] == '/' || path[1] == '\\')) {
    const char* drive = std::getenv("HOMEDRIVE");
    const char* home = std::getenv("HOMEPATH");
    std::string dir = drive ? std::string(drive) + (home ? home : "") : std::string();
    TrimSeparators(&dir);
    // With HOMEDRIVE "C:" and HOMEPATH "\Users\me\", "~/docs" becomes "C:\Users\me\docs"; the trim
    // above avoids a double separator.
    result = dir + "\\" + path.substr(2);
  } else if (IsRelativePath(path)) {
    if (base.empty()) {
      char cwd[4096];
      base = ::getcwd(cwd, sizeof cwd) ? cwd : ".";
    }
    TrimSeparators(&base);
    result = base + "\\" + path;
  } else {
    result = path;
  }
  TrimSeparators(&result);
  return result;
}

UrlParts SplitUrl(const std::string& url) {
  UrlParts parts;
  size_t at = 0;
  size_t colon = url.find(':');
  // The colon must come after at least two characters, so the drive in "C:\x" is not read as a
  // scheme.
  if (colon != std::string::npos && colon > 1 && IsLetterChar(url[0])) {
    bool schemeChars = true;
    for (size_t i = 0; i < colon; ++i)
      if (!IsAlnum(url[i]) && url[i] != '+' && url[i] != '-' && url[i] != '.') schemeChars = false;
    if (schemeChars) {
      parts.scheme = url.substr(0, colon);
      parts.hasScheme = true;
      at = colon + 1;
    }
  }
  if (url.compare(at, 2, "//") == 0 || url.compare(at, 2, "\\\\") == 0) {
    at += 2;
    size_t end = url.find_first_of("/\\?#", at);
    if (end == std::string::npos) end = url.size();
    parts.authority = url.substr(at, end - at);
    parts.hasAuthority = true;
    at = end;
  }
  size_t end = url.find_first_of("?#", at);
  if (end == std::string::npos) end = url.size();
  parts.path = url.substr(at, end - at);
  at = end;
  if (at < url.size() && url[at] == '?') {
    end = url.find('#', at);
    if (end == std::string::npos) end = url.size();
    parts.query = url.substr(at, end - at);
    at = end;
  }
  parts.fragment = url.substr(at);
  return parts;
}

namespace {

// Resolves "." and ".." with a stack of segments and writes each separator as "/". A ".." with
// nothing to remove is dropped, so "/../x" gives "/x". When the last segment is a dot segment the
// result ends in a slash: "/a/b/.." gives "/a/".
std::string RemoveDotSegments(const std::string& path) {
  std::vector<std::string> out;
  size_t at = 0;
  bool absolute = !path.empty() && (path[0] == '/' || path[0] == '\\');
  if (absolute) at = 1;
  bool trailingSlash = false;
  // The bound includes the size itself, so the empty segment after a final slash is seen, and
  // "/a/" keeps its slash.
  while (at <= path.size()) {
    size_t end = path.find_first_of("/\\", at);
    if (end == std::string::npos) end = path.size();
    std::string segment = path.substr(at, end - at);
    bool last = end == path.size();
    if (segment == ".") {
      trailingSlash = last;
    } else if (segment == "..") {
      if (!out.empty()) out.pop_back();
      trailingSlash = last;
    } else {
      out.push_back(segment);
      trailingSlash = false;
    }
    at = end + 1;
  }
  std::string result = absolute ? "/" : "";
  for (size_t i = 0; i < out.size(); ++i) result += (i ? "/" : "") + out[i];
  if (trailingSlash && !result.empty() && result.back() != '/') result += '/';
  return result;
}

}  // namespace

std::string ResolveUrl(const std::string& base, const std::string& reference) {
  constexpr size_t kKept = 2048;
  UrlParts b = SplitUrl(base);
  UrlParts r = SplitUrl(reference);
  UrlParts t;
  if (r.hasScheme) {
    t = r;
  } else {
    t.scheme = b.scheme;
    t.hasScheme = b.hasScheme;
    if (r.hasAuthority) {
      t.authority = r.authority;
      t.hasAuthority = true;
      t.path = r.path;
      t.query = r.query;
    } else {
      t.authority = b.authority;
      t.hasAuthority = b.hasAuthority;
      if (r.path.empty()) {
        t.path = b.path;
        // An empty path means the same document, so the base's query stays unless the reference
        // brings its own.
        t.query = !r.query.empty() ? r.query : b.query;
      } else if (r.path[0] == '/' || r.path[0] == '\\') {
        t.path = r.path;
        t.query = r.query;
      } else {
        // The reference replaces what follows the base's last separator. Without a separator, a
        // base with an authority needs a "/" so that host and path stay apart.
        size_t slash = b.path.find_last_of("/\\");
        if (slash != std::string::npos)
          t.path = b.path.substr(0, slash + 1) + r.path;
        else
          t.path = (b.hasAuthority ? "/" : "") + r.path;
        t.query = r.query;
      }
    }
    t.fragment = r.fragment;
  }
  t.path = RemoveDotSegments(t.path);
  std::string url;
  if (t.hasScheme) url += t.scheme + ":";
  if (t.hasAuthority) url += "//" + t.authority;
  url += t.path + t.query + t.fragment;
  if (url.size() > kKept) url.resize(kKept);
  return url;
}

std::string RequestDirectoryUrl(const std::string& url) {
  UrlParts parts = SplitUrl(url);
  size_t slash = parts.path.find_last_of("/\\");
  std::string path = slash == std::string::npos ? std::string() : parts.path.substr(0, slash + 1);
  std::string result;
  if (parts.hasScheme) result += parts.scheme + ":";
  if (parts.hasAuthority) result += "//" + parts.authority;
  return result + path;
}

namespace {
constexpr const char* kOptionsKey = "SOFTWARE\\Tarvel Software Corporation\\ZEP\\Options";

HRESULT OpenOptions(platform::RegistryKey* key) {
  platform::RegStatus status = platform::RegistryKey::Open(platform::RegistryScope::kMachine, kOptionsKey, key);
  return status == platform::kRegOk ? S_OK : platform::HresultFromWin32(status);
}
}  // namespace

// Resolves ".", ".." and repeated separators in place, without looking at the file system:
// "a/./b//../c" becomes "a/c". An empty path stays empty, but one that resolves to nothing, such
// as "a/..", becomes ".". Backslashes are kept only if the path has no "/"; a mixed path gets "/"
// throughout.
void CanonicalizePath(std::string* path) {
  if (path->empty()) return;
  char separator = path->find('\\') != std::string::npos && path->find('/') == std::string::npos ? '\\' : '/';
  std::string root;
  size_t at = 0;
  if (path->size() >= 2 && IsLetterChar((*path)[0]) && (*path)[1] == ':') {
    root = path->substr(0, 2);
    at = 2;
  }
  bool absolute = at < path->size() && ((*path)[at] == '/' || (*path)[at] == '\\');
  bool trailing = path->back() == '/' || path->back() == '\\';
  std::vector<std::string> segments;
  while (at <= path->size()) {
    size_t end = path->find_first_of("/\\", at);
    if (end == std::string::npos) end = path->size();
    std::string segment = path->substr(at, end - at);
    if (segment == "..") {
      // A ".." removes a real segment. With none left it is kept in a relative path, where it
      // still has meaning, and dropped at the root.
      if (!segments.empty() && segments.back() != "..")
        segments.pop_back();
      else if (!absolute)
        segments.push_back(segment);
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    at = end + 1;
  }
  std::string result = root;
  if (absolute) result += separator;
  for (size_t i = 0; i < segments.size(); ++i) result += (i ? std::string(1, separator) : "") + segments[i];
  // Without segments the result already is the root, and another separator would double it.
  if (trailing && !segments.empty()) result += separator;
  if (result.empty()) result = ".";
  *path = result;
}

// Replaces the query and fragment of the URL with the extra text; an empty extra just removes
// them. More than 2048 characters are refused and the URL is left as it was.
bool MergeExtraInfo(std::string* url, std::string_view extra) {
  constexpr size_t kMaxExtra = 2048;
  if (extra.size() > kMaxExtra) return false;
  size_t query = url->find('?');
  size_t fragment = url->find('#');
  size_t extraStart = std::min(query, fragment);
  bool newQuery = extra.find('?') != std::string_view::npos;
  bool newFragment = !extra.empty() && extra.front() == '#';
  // An extra that is only a fragment keeps the query: "p?a=1#x" with "#y" gives "p?a=1#y". In the
  // general case below, "p?a=1" with "?b=2" gives "p?b=2".
  if (query != std::string::npos && query < fragment && !newQuery && newFragment) {
    url->erase(std::min(fragment, url->size()));
    url->append(extra);
    return true;
  }
  // find gives npos when nothing was found, and erase would throw on that, so the position is
  // capped at the size.
  url->erase(std::min(extraStart, url->size()));
  url->append(extra);
  return true;
}

// A URL that is too long gives an empty string, not a shortened one that would lead elsewhere.
std::string UrlText(const std::string& url) { return url.size() > 2084 ? std::string() : url; }

// Stores the bytes as they are, with no change of character set, and with an explicit length, so
// zero bytes survive. The caller frees the result. NarrowChars reads the same byte length back.
platform::BSTR WidenBytes(std::string_view text) {
  return platform::SysAllocStringByteLen(text.data(), static_cast<uint32_t>(text.size()));
}

// Copies the bytes and leaves the string with its owner. Null gives an empty string.
std::string NarrowChars(platform::BSTR text) {
  return text ? std::string(text, platform::SysStringByteLen(text)) : std::string();
}

// Reads "@name", "@name(value)" or "@name=value" and returns 0, 1 or 2 for these forms, or -1 when
// no "@" comes first. The cursor moves only when a variable was read; on -1 or an exception it
// stays, although *variable may already hold the new name.
int ParseVariableInitializer(const char*& cursor, ValueVariable* variable) {
  const char* at = cursor;
  SkipSpaces(at);
  if (*at != '@') return -1;
  ++at;
  std::string name;
  if (!ReadIdentifier(at, &name, "_")) throw CKVException(FormatText("\"@%s\" is invalid (ignored)\n", at));
  variable->name = name;
  variable->position = -1;
  auto setValue = [&](const std::string& value) {
    variable->value = value;
    variable->numeric = IsNumericText(value.c_str(), &variable->number);
    // IsNumericText leaves the number alone when it fails, so a value from an earlier use is
    // cleared here.
    if (!variable->numeric) variable->number = 0;
  };
  const char* after = at;
  SkipSpaces(after);
  int kind = 0;
  if (*after == '(') {
    ++after;
    SkipSpaces(after);
    std::string value;
    if (*after == '"' || *after == '\'') {
      ReadQuoted(after, &value, nullptr);
      SkipSpaces(after);
    } else {
      const char* start = after;
      while (*after && *after != ')') ++after;
      value.assign(start, after);
      while (!value.empty() && IsSpaceChar(value.back())) value.pop_back();
    }
    if (*after != ')') throw CKVException(FormatText("\"%s\" is invalid (ignored)\n", name.c_str()));
    ++after;
    // Looks past the closing parenthesis without moving the real cursor. Only a separator or the
    // end may follow, so "@x(1)=2" is an error.
    const char* rest = after;
    SkipSpaces(rest);
    if (*rest && *rest != ',' && *rest != ';')
      throw CKVException(FormatText(
          "\"%s\" must be initialized with either '()' or '=', but not both\n", name.c_str()));
    setValue(value);
    kind = 1;
  } else if (*after == '=') {
    ++after;
    setValue(ReadParameterValue(after));
    kind = 2;
  } else if (*after && *after != ',' && *after != ';') {
    throw CKVException(
        FormatText("\"%s\" can only be followed by an initializer: either '()' or '='\n", name.c_str()));
  } else {
    setValue("");
  }
  cursor = after;
  return kind;
}

// QueryValue writes straight into *value before the type and size are checked, so the value may be
// used only when the result is S_OK.
HRESULT ReadZepOption(const char* name, uint32_t* value) {
  platform::RegistryKey key;
  if (HRESULT hr = OpenOptions(&key); hr != S_OK) return hr;
  uint32_t type = 0, size = sizeof *value;
  platform::RegStatus status = key.QueryValue(name, &type, value, &size);
  if (status == platform::kRegOk && (type != platform::kRegDword || size != sizeof *value))
    status = platform::kRegInvalidData;
  return status == platform::kRegOk ? S_OK : platform::HresultFromWin32(status);
}

HRESULT ReadZepStringOption(const char* name, std::string* value) {
  platform::RegistryKey key;
  if (HRESULT hr = OpenOptions(&key); hr != S_OK) return hr;
  // One byte larger than the size offered to QueryValue and zeroed, so the text is terminated even
  // when the stored value fills all 4096 bytes.
  char buffer[4097] = {};
  uint32_t type = 0, size = 4096;
  platform::RegStatus status = key.QueryValue(name, &type, buffer, &size);
  if (status == platform::kRegOk && type != platform::kRegSz && type != platform::kRegExpandSz)
    status = platform::kRegInvalidData;
  if (status != platform::kRegOk) return platform::HresultFromWin32(status);
  value->assign(buffer, ::strnlen(buffer, size));
  // S_FALSE tells a value that exists but is empty from one that could not be read. On errors
  // *value is untouched. An expandable string is returned without being expanded.
  return value->empty() ? S_FALSE : S_OK;
}

// --- regular expressions ---

namespace {

// These numbers must agree with the cases in RegexErrorText.
constexpr int kErrBrace = 2, kErrParen = 3, kErrBracket = 4, kErrEmptyRange = 6, kErrBackReference = 7,
              kErrInvalidRange = 8, kErrEmptyRepeat = 9, kErrInvalidInput = 10;

// A recursive-descent reader of the handler's syntax that writes the PCRE2 form as it goes
// and knows, per expression, whether it can match the empty text (a repeat of one is an
// error, as it would loop).
class RegexTranslator {
 public:
  // Keeps a view, so the pattern must outlive the translator, as it does in TranslateRegex.
  explicit RegexTranslator(std::string_view pattern) : p_(pattern) {}

  RegexTranslation Run() {
    RegexTranslation result;
    try {
      std::string out;
      // A start anchor is accepted only as the first character of the whole pattern. Atom rejects
      // an unescaped "^" anywhere else.
      if (Peek() == '^') {
        out += '^';
        ++at_;
      }
      Alternation(&out);
      if (at_ < p_.size()) throw Error(kErrInvalidInput);  // a ")" or "}" that closes nothing
      // Checked after the whole pattern is read, when the number of groups is known. References
      // count from 0, so with two groups \1 is valid and \2 is not.
      for (int reference : references_)
        if (reference >= groups_) throw Error(kErrBackReference);
      result.pcre = out;
    } catch (const Error& error) {
      result.error = error.code;
    }
    return result;
  }

 private:
  struct Error {
    explicit Error(int value) : code(value) {}
    int code;
  };

  // Returns zero at the end of the pattern as well as for a real zero byte, so loops that must
  // tell them apart use AtEnd.
  char Peek() const { return at_ < p_.size() ? p_[at_] : '\0'; }
  bool AtEnd() const { return at_ >= p_.size(); }

  static std::string Literal(char c) {
    // strchr also matches the terminating zero, hence the second test; a zero byte goes on to the
    // hexadecimal form. Escaping punctuation keeps it literal in PCRE2, inside a class as well as
    // outside.
    if (std::strchr("\\^$.[]|()?*+{}-#/", c) && c != '\0') return std::string("\\") + c;
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) >= 127) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x{%02x}", static_cast<unsigned char>(c));
      return hex;
    }
    return std::string(1, c);
  }

  // Returns whether the alternation can match the empty text.
  bool Alternation(std::string* out) {
    bool empty = Sequence(out);
    while (Peek() == '|') {
      ++at_;
      *out += '|';
      // Sequence must be the left operand: with the flag first, a true value would skip the call
      // and leave the branch unread.
      empty = Sequence(out) || empty;
    }
    return empty;
  }

  // Stops before "|", ")" or "}" and leaves it to the caller, which knows whether it fits. A
  // sequence can be empty only if each of its parts can.
  bool Sequence(std::string* out) {
    bool empty = true;
    while (!AtEnd() && Peek() != '|' && Peek() != ')' && Peek() != '}') {
      // "$" is an end anchor only as the very last character of the pattern. Elsewhere, as in
      // "(a$)", it falls through to Atom and becomes a literal.
      if (Peek() == '$' && at_ + 1 == p_.size()) {
        ++at_;
        *out += '$';
        continue;
      }
      empty = Repeated(out) && empty;
    }
    return empty;
  }

  bool Repeated(std::string* out) {
    // "!" turns the expression after it, repeat included, into a negative lookahead. That consumes
    // no text, so it counts as possibly empty, and a sequence of such items cannot be repeated.
    if (Peek() == '!') {
      ++at_;
      std::string inner;
      if (AtEnd()) throw Error(kErrInvalidInput);
      Repeated(&inner);
      *out += "(?!" + inner + ")";
      return true;
    }
    std::string atom;
    bool empty = Atom(&atom);
    char q = Peek();
    if (q == '*' || q == '+' || q == '?') {
      ++at_;
      // "?" is allowed on an expression that may be empty because it runs at most once.
      if (empty && q != '?') throw Error(kErrEmptyRepeat);
      // The group makes the operator apply to the whole translated atom, which may be several
      // characters long, as with \x{0a}.
      atom = "(?:" + atom + ")" + q;
      if (Peek() == '?') {
        ++at_;
        atom += '?';
      }
      // "*" and "?" admit zero occurrences. "+" needs one, and its atom is known not to be empty
      // here.
      if (q != '+') empty = true;
    }
    *out += atom;
    return empty;
  }

  bool Atom(std::string* out) {
    // Reads without a bounds check: Sequence and the "!" branch have made sure that a character is
    // left.
    char c = p_[at_++];
    switch (c) {
      case '.':
        *out += "(?s:.)";
        return false;
      case '(': {
        // Parentheses only group. Captures are written with braces, so the PCRE2 group must not
        // take a number, or back references would shift.
        std::string inner;
        bool empty = Alternation(&inner);
        if (Peek() != ')') throw Error(kErrParen);
        ++at_;
        *out += "(?:" + inner + ")";
        return empty;
      }
      case '{': {
        // Counted at the opening brace, the order in which PCRE2 numbers its groups too.
        ++groups_;
        std::string inner;
        bool empty = Alternation(&inner);
        if (Peek() != '}') throw Error(kErrBrace);
        ++at_;
        *out += "(" + inner + ")";
        return empty;
      }
      case '[':
        Class(out);
        return false;
      case '\\':
        return Escape(out);
      case '*':
      case '+':
      case '?':
      case ')':
      case '}':
      case ']':
      case '^':
        throw Error(kErrInvalidInput);
      default:
        *out += Literal(c);
        return false;
    }
  }

  bool Escape(std::string* out) {
    if (AtEnd()) throw Error(kErrInvalidInput);
    char c = p_[at_++];
    switch (c) {
      case 'a': *out += "[a-zA-Z0-9]"; return false;
      case 'b': *out += "(?:[ \\t]+)"; return false;
      case 'c': *out += "[a-zA-Z]"; return false;
      case 'd': *out += "[0-9]"; return false;
      case 'h': *out += "[0-9a-fA-F]"; return false;
      case 'n': *out += "(?:\\r|\\r?\\n)"; return false;
      case 'q': *out += "(?:\"[^\"]*\"|'[^']*')"; return false;
      case 'w': *out += "(?:[a-zA-Z]+)"; return false;
      case 'z': *out += "(?:[0-9]+)"; return false;
      default:
        if (IsDigitChar(c)) {
          // One digit only: "\12" is a reference to group 1 followed by a literal 2. The handler
          // counts groups from 0 and PCRE2 from 1, so \0 becomes \g{1}.
          int group = c - '0';
          references_.push_back(group);
          *out += "(?:\\g{" + std::to_string(group + 1) + "})";
          // A group may have captured nothing, so a reference counts as possibly empty and "\0*"
          // is an error.
          return true;
        }
        *out += Literal(c);
        return false;
    }
  }

  // Called with the opening bracket already read. Both "[]" and "[^]" are errors, since the first
  // "]" closes the class.
  void Class(std::string* out) {
    std::string body;
    bool negated = false;
    if (Peek() == '^') {
      negated = true;
      ++at_;
    }
    bool any = false;
    while (true) {
      if (AtEnd()) throw Error(kErrBracket);
      char c = p_[at_++];
      if (c == ']') break;
      // In a class a backslash only makes the next character literal, so "[\d]" matches the letter
      // d and not a digit.
      if (c == '\\') {
        if (AtEnd()) throw Error(kErrBracket);
        c = p_[at_++];
      }
      char high = c;
      // A "-" just before the closing bracket is no range and is read as a literal on the next
      // pass.
      if (Peek() == '-' && at_ + 1 < p_.size() && p_[at_ + 1] != ']') {
        ++at_;
        high = p_[at_++];
        if (high == '\\') {
          if (AtEnd()) throw Error(kErrBracket);
          high = p_[at_++];
        }
        if (static_cast<unsigned char>(high) < static_cast<unsigned char>(c)) throw Error(kErrInvalidRange);
      }
      body += Literal(c);
      if (high != c) body += "-" + Literal(high);
      any = true;
    }
    if (!any) throw Error(kErrEmptyRange);
    *out += std::string("[") + (negated ? "^" : "") + body + "]";
  }

  std::string_view p_;
  size_t at_ = 0;
  int groups_ = 0;
  std::vector<int> references_;
};

// Limits that bound the work of one match, so that no pattern can make a request hang.
constexpr uint32_t kMatchLimit = 1000000;
constexpr uint32_t kDepthLimit = 10000;

}  // namespace

RegexTranslation TranslateRegex(std::string_view pattern) { return RegexTranslator(pattern).Run(); }

// A code without a text of its own, such as the 0 that CompileRegex passes when PCRE2 refuses a
// translated pattern, gets the general message.
std::string RegexErrorText(int code) {
  switch (code) {
    case 1: return "Insufficient memory";
    case 2: return "A closing brace was expected";
    case 3: return "A closing parenthesis was expected";
    case 4: return "A closing bracket was expected";
    case 6: return "A range expression was empty";
    case 7: return "A back reference was made to a group that did not exist";
    case 8: return "An invalid range was specified";
    case 9: return "A repeat operator (* or +) was applied to an expression that could be empty";
    case 10: return "The input string was invalid";
    default: return "An unspecified fatal error occurred";
  }
}

namespace {

// A pattern of the handler's syntax compiled for PCRE2, with its match data and a context that
// bounds each match's work.
struct CompiledRegex {
  // Each pointer carries its PCRE2 release function, so an early return from CompileRegex or its
  // callers frees whatever was created.
  std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)> code{nullptr, pcre2_code_free};
  std::unique_ptr<pcre2_match_context, decltype(&pcre2_match_context_free)> context{nullptr,
                                                                                    pcre2_match_context_free};
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> match{nullptr, pcre2_match_data_free};
};

// Translates, compiles and prepares the match. A false result leaves a text in *errorText if the
// caller passed one, and the regex must then not be used.
bool CompileRegex(std::string_view pattern, CompiledRegex* regex, std::string* errorText) {
  RegexTranslation translation = TranslateRegex(pattern);
  if (translation.error) {
    if (errorText) *errorText = RegexErrorText(translation.error);
    return false;
  }
  int code = 0;
  PCRE2_SIZE offset = 0;
  regex->code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translation.pcre.data()), translation.pcre.size(), 0,
                                  &code, &offset, nullptr));
  if (!regex->code) {
    if (errorText) *errorText = RegexErrorText(0);
    return false;
  }
  regex->context.reset(pcre2_match_context_create(nullptr));
  regex->match.reset(pcre2_match_data_create_from_pattern(regex->code.get(), nullptr));
  if (!regex->context || !regex->match) {
    if (errorText) *errorText = RegexErrorText(1);
    return false;
  }
  pcre2_set_match_limit(regex->context.get(), kMatchLimit);
  pcre2_set_depth_limit(regex->context.get(), kDepthLimit);
  return true;
}

}  // namespace

// Returns 1 for a match anywhere in the text, 0 for none and -1 for a pattern that does not
// compile. Letters are compared with case.
int RegexSearch(std::string_view text, std::string_view pattern, std::string* errorText) {
  CompiledRegex regex;
  if (!CompileRegex(pattern, &regex, errorText)) return -1;
  int rc = pcre2_match(regex.code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                       regex.match.get(), regex.context.get());
  return rc >= 0 ? 1 : 0;  // no match, or the work limit was reached
}

// Replaces the first match, or with global every match, by the replacement taken literally,
// without group references. *text changes only when something matched, and *counter is added to,
// not reset.
HRESULT RegexReplace(std::string* text, std::string_view pattern, std::string_view replacement, bool global,
                     bool caseSensitive, int* counter, std::string* errorText) {
  std::string lowered;
  if (!caseSensitive) {
    lowered.assign(pattern);
    for (char& c : lowered) c = Lower(c);
    pattern = lowered;
  }
  CompiledRegex regex;
  if (!CompileRegex(pattern, &regex, errorText)) return E_FAIL;
  // Matching runs on this copy, lowered if case is ignored, while the output is taken from *text.
  // The offsets fit both because Lower keeps the length.
  std::string subject = *text;
  if (!caseSensitive)
    for (char& c : subject) c = Lower(c);
  std::string result;
  size_t from = 0;
  bool replaced = false;
  // The end itself is a valid start, where an empty match is still possible. Replacing "x?" by "-"
  // in "abc" goes through 0, 1, 2 and 3 and gives "-a-b-c-".
  while (from <= subject.size()) {
    // The whole subject is passed with an offset, not its remainder, so "^" still matches only at
    // the true start of the text.
    int rc = pcre2_match(regex.code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from, 0,
                         regex.match.get(), regex.context.get());
    if (rc < 0) break;  // no match, or the work limit was reached
    PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(regex.match.get());
    size_t start = ovector[0], end = ovector[1];
    result.append(*text, from, start - from);
    result.append(replacement);
    replaced = true;
    if (counter) ++*counter;
    if (end == start) {
      // An empty match: the next character is kept and the search goes on after it.
      if (end < subject.size()) result += (*text)[end];
      end += 1;
    }
    from = end;
    if (!global) break;
  }
  if (!replaced) return kRegexNoMatch;
  // Adds what follows the last match. If the work limit ends a global search early, the
  // replacements made so far stand and the rest is kept as it was.
  if (from < text->size()) result.append(*text, from, std::string::npos);
  *text = result;
  return kRegexReplaced;
}

void TraceClientIdentity(IHttpServerContext* request) {
  if (request) {
    std::string type = request->ServerVariable("AUTH_TYPE"), user = request->ServerVariable("AUTH_USER"),
                remote = request->ServerVariable("REMOTE_USER");
    if (!type.empty() || !user.empty() || !remote.empty())
      TracePrintf("Client authenticated: Type=\"%s\" User=\"%s\" RemoteUser=\"%s\"\n", type.c_str(), user.c_str(),
                  remote.c_str());
  }
  // The computer's fully qualified name, and the identity as COMPUTER\\USER.
  char host[256] = {};
  std::string computer;
  // The last byte is held back so that the zeroed buffer stays terminated if the name is cut.
  if (::gethostname(host, sizeof host - 1) != 0) {
    computer = FormatText("Error <%d>", errno);
  } else {
    computer = host;
    struct addrinfo hints {};
    hints.ai_flags = AI_CANONNAME;
    struct addrinfo* found = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &found) == 0 && found && found->ai_canonname)
      computer = found->ai_canonname;
    // Comes after the canonical name was copied, as that name belongs to the list freed here.
    if (found) ::freeaddrinfo(found);
  }
  std::string identity;
  struct passwd entry {};
  struct passwd* result = nullptr;
  // Holds the strings of the passwd entry, so it must live until pw_name has been copied.
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result)
    identity = std::string(host) + "\\" + result->pw_name;
  else
    identity = FormatText("Error <%d>", errno);
  TracePrintf("Handling requests using the identity \"%s\" on computer \"%s\"\n", identity.c_str(), computer.c_str());
}

// Formats twice, first to learn the length and then into a string of that size. As with printf,
// arguments must match the format, so a std::string is passed by c_str(). A formatting error gives
// an empty string.
std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // The first vsnprintf uses up its argument list, so the measuring pass gets a copy.
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  return text;
}

// The length test comes first because a string_view need not be terminated, and the comparison
// could otherwise read beyond it.
bool StartsWithNoCase(std::string_view text, std::string_view word) {
  return text.size() >= word.size() && strncasecmp(text.data(), word.data(), word.size()) == 0;
}

std::string Trimmed(std::string_view text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(begin, end - begin + 1));
}

// Null handles are left out and the others close up, so the indexes that PumpingWait returns count
// only those kept: with null, a and b, a is 0. Handles beyond the array's capacity are not stored.
WaitSet::WaitSet(std::initializer_list<platform::Waitable*> handles) {
  for (platform::Waitable* handle : handles)
    if (handle && count_ < handles_.size()) handles_[count_++] = handle;
}

// Returns the index of the signalled handle, E_PENDING when time runs out or, with returnOnInput,
// after messages were taken, E_ABORT on a quit message, and E_FAIL for another wait result. A
// limited wait leaves the remaining time in *timeoutMs.
HRESULT PumpingWait(const WaitSet& set, uint32_t* timeoutMs, bool returnOnInput) {
  // Null, 0 and kInfinite all mean no limit. A caller that waits again with the remaining time
  // must therefore test for 0 itself.
  const bool limited = timeoutMs && *timeoutMs != 0 && *timeoutMs != platform::kInfinite;
  const uint32_t count = static_cast<uint32_t>(set.Handles().size());
  for (;;) {
    uint32_t started = platform::TickCount();
    uint32_t result = platform::WaitForInbox(set.Handles(), limited ? *timeoutMs : platform::kInfinite,
                                             platform::kInboxPosted | platform::kInboxInput);
    if (limited) {
      // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it
      // is 32.
      uint32_t spent = platform::TickCount() - started;
      *timeoutMs = spent >= *timeoutMs ? 0 : *timeoutMs - spent;
    }
    // Results below count are handles. The value just after them, kWaitObject0 + count, means that
    // the inbox has something, which the code below takes out.
    if (result < platform::kWaitObject0 + count) return static_cast<HRESULT>(result - platform::kWaitObject0);
    if (result == platform::kWaitTimeout) return platform::E_PENDING;
    if (result != platform::kWaitObject0 + count) return platform::E_FAIL;
    // The thread's messages: a pool thread owns no window, so taking them is all there is to
    // do, except for the quit message, which ends the wait and stays for the thread's loop.
    platform::Message message;
    bool taken = false;
    while (platform::PeekMessage(message, true)) {
      taken = true;
      if (message.message == platform::WM_QUIT) {
        platform::PostQuitMessage(static_cast<int>(message.wParam));
        return platform::E_ABORT;
      }
    }
    while (platform::TakeInboxMessage(platform::InboxQueue::kInput, message, true, [](const platform::Message&) {
      return true;
    }))
      taken = true;
    if (returnOnInput && taken) return platform::E_PENDING;
    // Ends the wait when a stream of messages has used up the time, even though no single wait
    // reported a timeout.
    if (limited && *timeoutMs == 0) return platform::E_PENDING;
  }
}

}  // namespace zep::web
