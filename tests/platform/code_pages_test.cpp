// The two code pages both ways, against iconv: the byte of each code page that shows a
// character (what the terminal and window texts convert their input with) and back.
#include "platform/code_pages.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>

namespace zep::platform::code_pages {
namespace {

// The byte iconv gives a code point in a code page, -1 when it has none, -2 without the page.
int IconvByte(const char* codePage, uint32_t u) {
  iconv_t cd = iconv_open(codePage, "UTF-32LE");
  if (cd == reinterpret_cast<iconv_t>(-1)) return -2;
  char in[4] = {static_cast<char>(u), static_cast<char>(u >> 8), static_cast<char>(u >> 16),
                static_cast<char>(u >> 24)};
  char out[4] = {};
  char* inPtr = in;
  char* outPtr = out;
  size_t inLeft = sizeof in;
  size_t outLeft = sizeof out;
  const size_t result = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  if (result == static_cast<size_t>(-1) || outLeft != sizeof out - 1) return -1;
  return static_cast<uint8_t>(out[0]);
}

TEST(CodePages, TheByteOfEachCharacterIsIconvs) {
  // Every code point either page holds lies below U+2600.
  for (uint32_t u = 0; u < 0x2600; ++u) {
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    const int ansi = IconvByte("CP1252", u);
    ASSERT_NE(ansi, -2) << "iconv lacks CP1252";
    // The five bytes iconv leaves undefined stand for the C1 control of the same value.
    const bool undefinedControl = u == 0x81 || u == 0x8D || u == 0x8F || u == 0x90 || u == 0x9D;
    EXPECT_EQ(UnicodeToAnsi(u), undefinedControl ? static_cast<int>(u) : ansi) << "CP1252 U+" << std::hex << u;
    const int oem = IconvByte("CP437", u);
    ASSERT_NE(oem, -2) << "iconv lacks CP437";
    EXPECT_EQ(UnicodeToOem(u), oem) << "CP437 U+" << std::hex << u;
  }
  EXPECT_EQ(UnicodeToAnsi(0x1F600), -1);
  EXPECT_EQ(UnicodeToOem(kEuroSign), -1);  // the OEM page has no euro sign
}

TEST(CodePages, EveryByteComesBackFromItsCharacter) {
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<uint8_t>(b);
    EXPECT_EQ(UnicodeToAnsi(AnsiToUnicode(byte)), b) << "ANSI byte " << b;
    EXPECT_EQ(UnicodeToOem(OemToUnicode(byte)), b) << "OEM byte " << b;
  }
}

}  // namespace
}  // namespace zep::platform::code_pages
