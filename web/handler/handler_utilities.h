#pragma once
// The small services the request handler's tags, session and trace code share: its exception,
// text scanning, decimals, paths and URLs, registry options and the regular-expression
// substitution. Text is single-byte; bytes of 0x80 and above are neither space nor letter.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/com.h"
#include "platform/thread.h"

namespace zep::web {

using platform::HRESULT;

// The handler's exception: an HRESULT (E_FAIL unless given) and a message.
class CKVException : public std::runtime_error {
 public:
  explicit CKVException(const std::string& message, HRESULT hr = platform::E_FAIL)
      : std::runtime_error(message), hr_(hr) {}
  HRESULT Result() const { return hr_; }

 private:
  HRESULT hr_;
};

// Character classes of the handler's text (ASCII only).
bool IsSpaceChar(char c);
bool IsLetterChar(char c);
bool IsDigitChar(char c);

// --- scanning: each advances the cursor ---
void SkipSpaces(const char*& cursor);
void SkipToSpace(const char*& cursor);
void SkipAlnum(const char*& cursor);
// True (and past the word) when the text starts with the word, in any case, followed by the
// end, white space, "," or ";".
bool MatchKeyword(const char*& cursor, const char* word);
// Stop characters whose first is a space: the token ends at white space or any of the others;
// other stop characters: at the first of them; none: at white space.
bool ReadToken(const char*& cursor, std::string* token, const char* stops = nullptr);
bool ReadIdentifier(const char*& cursor, std::string* name, const char* extra = "");
bool ReadQuoted(const char*& cursor, std::string* text, const char* stops = nullptr);
bool ReadEmbeddedTag(const char*& cursor, std::string* tag);
std::string ReadParameterValue(const char*& cursor);
bool Unquote(std::string* text);

// --- numbers ---
// Throws CKVException (or answers 0 when throwing is not asked for) on a missing value, a
// missing digit or an overflow.
int32_t ReadDecimal(const char*& cursor, bool throwOnError);
bool IsNumericText(const char* text, int32_t* value);
std::string FormatMillis(int64_t milliseconds);

// --- paths and URLs ---
bool IsRelativePath(std::string_view path);
// A URL cut into its parts (scheme without ":", authority without "//", path, query with "?",
// fragment with "#").
struct UrlParts {
  std::string scheme, authority, path, query, fragment;
  bool hasScheme = false, hasAuthority = false;
};
UrlParts SplitUrl(const std::string& url);
// The home directory of "~/" is HOMEDRIVE followed by HOMEPATH (empty without HOMEDRIVE);
// the current directory stands in for an empty base.
std::string ResolvePath(std::string path, std::string base);
std::string ResolveUrl(const std::string& base, const std::string& reference);
std::string RequestDirectoryUrl(const std::string& url);
// Removes the "." and ".." segments of a path ("/" and "\\" both separate; a ".." never climbs
// above the path's root or drive).
void CanonicalizePath(std::string* path);
// Replaces the URL's query and fragment by extra ("?..." and/or "#..."): only the fragment when
// the URL has a query and extra is a fragment alone. False (the URL unchanged) for an extra
// text longer than 2048 characters.
bool MergeExtraInfo(std::string* url, std::string_view extra);
// The URL as text; "" for one longer than 2084 characters.
std::string UrlText(const std::string& url);

// --- conversions: text and the session host's strings hold the same bytes ---
platform::BSTR WidenBytes(std::string_view text);
std::string NarrowChars(platform::BSTR text);

// --- value-tag variables ---
struct ValueVariable {
  std::string name, value;
  int32_t number = 0;
  int32_t position = -1;
  bool numeric = false;
};
// "@NAME" (0), "@NAME(value)" (1) or "@NAME=value" (2); -1 when the text does not start with
// "@". A damaged initializer throws CKVException with its message.
int ParseVariableInitializer(const char*& cursor, ValueVariable* variable);

// --- registry options under HKEY_LOCAL_MACHINE\SOFTWARE\Tarvel Software Corporation\ZEP\Options ---
HRESULT ReadZepOption(const char* name, uint32_t* value);
HRESULT ReadZepStringOption(const char* name, std::string* value);

// --- regular expressions ---
// The handler's pattern syntax: "{ }" match groups, "( )" plain grouping, "[ ]" classes, the
// abbreviations \a \b \c \d \h \n \q \w \z, "!" for "not followed by", "^" and "$", "*", "+"
// and "?" (each lazy with a following "?"), "|" and the back references \0 to \9 of the match
// groups. Parse errors carry their numbered codes.
struct RegexTranslation {
  int error = 0;            // 0, or the parser's error code
  std::string pcre;         // the pattern in PCRE2 syntax
};
RegexTranslation TranslateRegex(std::string_view pattern);
std::string RegexErrorText(int code);

inline constexpr int kRegexReplaced = 0;
inline constexpr int kRegexNoMatch = 1;
// 0 when a match was replaced, 1 when nothing matched, E_FAIL (with the error text) for an
// invalid pattern. The replacement is taken literally; the counter grows per replacement.
HRESULT RegexReplace(std::string* text, std::string_view pattern, std::string_view replacement, bool global,
                     bool caseSensitive, int* counter, std::string* errorText);

// 1 when the pattern (case-sensitive) matches somewhere in the text, 0 when it does not or the
// match and depth limits end the search first, -1 (with the error text) for an invalid pattern.
int RegexSearch(std::string_view text, std::string_view pattern, std::string* errorText);

class IHttpServerContext;
// Traces the client's authentication (when the request has any) and the identity and
// computer the requests are handled with.
void TraceClientIdentity(IHttpServerContext* request);

// Up to 15 handles to wait for, from a list in which null handles are skipped.
class WaitSet {
 public:
  WaitSet(std::initializer_list<platform::Waitable*> handles);
  std::span<platform::Waitable* const> Handles() const { return {handles_.data(), count_}; }

 private:
  std::array<platform::Waitable*, 15> handles_{};
  size_t count_ = 0;
};
// Waits for a handle of the set while the thread's messages keep being taken from its queue:
// 0 to n-1 for the handle that was signalled; E_PENDING when the time ran out, or when input
// or a posted message arrived and returnOnInput is set; E_ABORT when the quit message came
// (it is posted again for the thread's own loop). *timeoutMs is decreased by the time spent;
// 0 or INFINITE waits without limit.
HRESULT PumpingWait(const WaitSet& set, uint32_t* timeoutMs, bool returnOnInput);

// Whether the text begins with the word, in any case.
bool StartsWithNoCase(std::string_view text, std::string_view word);
// The text without leading and trailing spaces, tabs and line breaks.
std::string Trimmed(std::string_view text);

// printf into a text.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zep::web
