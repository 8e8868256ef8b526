#pragma once
// UTF-8, the encoding of the window layer's and the automation layer's texts: one character
// written, one read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zep::platform {

// Appends the UTF-8 form of a code point (up to U+10FFFF).
inline void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The character that starts at `at`, which moves past it. A byte that starts no well-formed
// sequence (a stray continuation, a cut or overlong sequence, a surrogate, a value beyond
// U+10FFFF) gives -1 and stands for one character: `at` moves one byte on.
inline int32_t NextUtf8(std::string_view text, size_t& at) {
  const auto b = static_cast<uint8_t>(text[at]);
  const int length = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  // The least character each length may hold.
  static constexpr uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
  uint32_t c = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
  bool good = length > 0 && at + static_cast<size_t>(length) <= text.size();
  for (int k = 1; good && k < length; ++k) {
    const auto t = static_cast<uint8_t>(text[at + static_cast<size_t>(k)]);
    good = (t & 0xC0) == 0x80;
    c = (c << 6) | (t & 0x3F);
  }
  if (good) good = c >= kLeast[length] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
  if (!good) {
    ++at;
    return -1;
  }
  at += static_cast<size_t>(length);
  return static_cast<int32_t>(c);
}

}  // namespace zep::platform
