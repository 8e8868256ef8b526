#pragma once
// The small services the request handler's tags, session and trace code share: its exception,
// text scanning, decimals, paths and URLs, registry options and the regular-expression
// substitution. Text is single-byte; bytes of 0x80 and above are neither space nor letter.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/com.h"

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
// The home directory of "~/" is HOMEDRIVE followed by HOMEPATH (empty without HOMEDRIVE);
// the current directory stands in for an empty base.
std::string ResolvePath(std::string path, std::string base);
std::string ResolveUrl(const std::string& base, const std::string& reference);
std::string RequestDirectoryUrl(const std::string& url);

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

// printf into a text.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zep::web
