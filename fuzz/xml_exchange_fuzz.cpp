// The request and response documents of the XML exchange broker: a response document decodes to
// valid UTF-8 when it is UTF-16 with a byte-order mark and to its bytes before the first NUL
// otherwise, and a request document is cut at its first NUL and parsed without the network.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "hosting/kvcbl12r/application.h"

using namespace zep::hosting;

namespace {

// Whether text is well-formed UTF-8 with no surrogates and nothing beyond U+10FFFF.
bool ValidUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<uint8_t>(text[i]);
    const size_t more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
    if (more == 4) return false;
    uint32_t code = more == 0 ? c : c & (0x3F >> more);
    for (size_t k = 1; k <= more; ++k) {
      if (i + k >= text.size()) return false;
      const auto t = static_cast<uint8_t>(text[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      code = code << 6 | (t & 0x3F);
    }
    static constexpr uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (code < kLeast[more] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) return false;
    i += more + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string response = ResponseDocumentText(bytes);
  const bool utf16 = size >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF));
  if (utf16 ? !ValidUtf8(response) : response != bytes.substr(0, bytes.find('\0'))) std::abort();
  const std::string request = RequestDocumentText(bytes);
  if (request.find('\0') != std::string::npos || request.size() > size) std::abort();
  RequestDocumentParses(request);
  return 0;
}
