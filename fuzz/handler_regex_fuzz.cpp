// The request handler's patterns translated and used to replace in a text, all three taken
// from the input. Every call ends (the match and depth limits stop a runaway pattern) with a
// replacement, no match with the text untouched, or a refusal with its error text; the
// counter grows only when something was replaced.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "web/handler/handler_utilities.h"

using namespace zep::web;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // Byte 0: the flags; bytes 1 and 2: the pattern's and the replacement's shares of the rest.
  const bool global = data[0] & 1, caseSensitive = data[0] & 2;
  const std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);
  const size_t patternLength = rest.size() * data[1] / 255;
  const size_t replacementLength = (rest.size() - patternLength) * data[2] / 255;
  const std::string_view pattern = rest.substr(0, patternLength);
  const std::string_view replacement = rest.substr(patternLength, replacementLength);
  const std::string original(rest.substr(patternLength + replacementLength));

  const RegexTranslation translation = TranslateRegex(pattern);
  if (translation.error != 0 && RegexErrorText(translation.error).empty()) abort();

  std::string text = original, errorText;
  int counter = 0;
  const HRESULT result = RegexReplace(&text, pattern, replacement, global, caseSensitive, &counter, &errorText);
  if (result == kRegexReplaced) {
    if (counter < 1 || (!global && counter != 1)) abort();
  } else if (result == kRegexNoMatch) {
    if (counter != 0 || text != original) abort();
  } else if (result == zep::platform::E_FAIL) {
    if (counter != 0 || errorText.empty() || text != original) abort();
  } else {
    abort();
  }
  return 0;
}
