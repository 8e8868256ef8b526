// A program's Windows-1252 text through the 32-bit entries and the two conversions. The
// characters expected of the bytes 0x80 to 0x9F are those Python's cp1252 codec gives; the
// five bytes it leaves undefined are kept as the control characters of the same numbers.
#include <string>

#include "platform/window/narrow.h"
#include "platform/window/window.h"
#include "tests/platform/window/window_fixture.h"

namespace zep::window::testing {
namespace {

class NarrowTextTest : public WindowTest {};

TEST_F(NarrowTextTest, EachByteBecomesItsCharacter) {
  struct Case {
    uint8_t byte;
    const char* utf8;
  };
  const Case cases[] = {
      {0x41, "A"},
      {0x7F, "\x7F"},
      {0x80, "\u20AC"},  // euro sign
      {0x81, "\u0081"},  // undefined: kept
      {0x82, "\u201A"}, {0x83, "\u0192"}, {0x84, "\u201E"}, {0x85, "\u2026"}, {0x86, "\u2020"},
      {0x87, "\u2021"}, {0x88, "\u02C6"}, {0x89, "\u2030"}, {0x8A, "\u0160"}, {0x8B, "\u2039"},
      {0x8C, "\u0152"}, {0x8D, "\u008D"}, {0x8E, "\u017D"}, {0x8F, "\u008F"}, {0x90, "\u0090"},
      {0x91, "\u2018"}, {0x92, "\u2019"}, {0x93, "\u201C"}, {0x94, "\u201D"}, {0x95, "\u2022"},
      {0x96, "\u2013"}, {0x97, "\u2014"}, {0x98, "\u02DC"}, {0x99, "\u2122"}, {0x9A, "\u0161"},
      {0x9B, "\u203A"}, {0x9C, "\u0153"}, {0x9D, "\u009D"}, {0x9E, "\u017E"}, {0x9F, "\u0178"},
      {0xA0, "\u00A0"},
      {0xE9, "\u00E9"},  // e with acute accent
      {0xFF, "\u00FF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << int{c.byte});
    const std::string byte(1, static_cast<char>(c.byte));
    EXPECT_EQ(Utf8FromWindows1252(byte), c.utf8);
    EXPECT_EQ(Windows1252FromUtf8(c.utf8), byte);
  }
  // Every byte but NUL comes back as it went.
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(Windows1252FromUtf8(Utf8FromWindows1252(all)), all);
}

TEST_F(NarrowTextTest, CharactersTheCodePageLacksBecomeQuestionMarks) {
  struct Case {
    const char* name;
    std::string utf8;
    std::string want;
  };
  const Case cases[] = {
      {"Greek letter", "\u03B1b", "?b"},
      {"outside the basic plane", "x\U0001F600y", "x?y"},
      {"a lone continuation byte", "a\x80z", "a?z"},
      {"a sequence cut short at the end", "a\xC3", "a?"},
      {"a lead byte before a plain letter", "\xE2(x", "?(x"},
      {"an overlong slash", "\xC0\xAF", "??"},
      {"a surrogate", "\xED\xA0\x80", "???"},
      {"a byte never in the form", "\xFF", "?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Windows1252FromUtf8(c.utf8), c.want);
  }
}

TEST_F(NarrowTextTest, ProgramsReadAndWriteWindowTextInTheCodePage) {
  HWND w = Make("", WS_OVERLAPPEDWINDOW);
  // "Café 10€ – ok" as a program holds it.
  const char program[] = "Caf\xE9 10\x80 \x96 ok";
  ASSERT_TRUE(SetWindowText32(w, program));
  EXPECT_EQ(GetWindowText(w), "Caf\u00E9 10\u20AC \u2013 ok") << "the layer holds UTF-8";
  EXPECT_EQ(GetWindowTextLength32(w), 13);
  char buffer[64];
  EXPECT_EQ(GetWindowText32(w, buffer, sizeof buffer), 13);
  EXPECT_STREQ(buffer, program);
  char small[6];
  EXPECT_EQ(GetWindowText32(w, small, sizeof small), 5) << "clamped to the buffer by characters";
  EXPECT_STREQ(small, "Caf\xE9 ");
  SetWindowText(w, "\u03A9 \u00E9");
  EXPECT_EQ(GetWindowText32(w, buffer, sizeof buffer), 3);
  EXPECT_STREQ(buffer, "? \xE9");
  ASSERT_TRUE(SetWindowText32(w, nullptr));
  EXPECT_EQ(GetWindowTextLength32(w), 0);
  EXPECT_EQ(GetWindowTextLength32(0), 0);
}

}  // namespace
}  // namespace zep::window::testing
