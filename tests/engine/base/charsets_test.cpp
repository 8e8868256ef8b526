/*
 * Tests conversion between the ANSI and OEM character sets and the packing of terminal settings
 * into a byte record. The code page tables are compared with iconv as an independent source; the
 * other tests call the converters and read the tables in effect. Those tables depend on
 * process-wide state, the reversible mode and the euro pair, so the fixture resets the mode around
 * each test, while the euro pair stays once it is set.
 */
#include "engine/base/charsets.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <string>

namespace zep::engine {
namespace {

// Unicode of one byte in a code page by iconv, or -1 when iconv has no mapping for it.
long IconvUnicode(const char* codePage, uint8_t byte) {
  iconv_t cd = iconv_open("UTF-32LE", codePage);
  // -2 keeps a code page that iconv does not offer apart from a single unmapped byte, so the test
  // can stop with a clear message.
  if (cd == reinterpret_cast<iconv_t>(-1)) return -2;
  char in[1] = {static_cast<char>(byte)};
  unsigned char out[8] = {};
  char* inPtr = in;
  char* outPtr = reinterpret_cast<char*>(out);
  size_t inLeft = 1;
  size_t outLeft = sizeof out;
  const size_t result = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  // UTF-32LE writes four bytes per character and no byte order mark, so exactly four of the eight
  // must remain.
  if (result == static_cast<size_t>(-1) || outLeft != 4) return -1;
  return static_cast<long>(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24);
}

TEST(CodePages, TablesMatchIconv) {
  for (int b = 0; b < 256; ++b) {
    const uint8_t byte = static_cast<uint8_t>(b);
    const long ansi = IconvUnicode("CP1252", byte);
    ASSERT_NE(ansi, -2) << "iconv lacks CP1252";
    // iconv leaves five bytes undefined; they stand for the C1 control of the same value.
    EXPECT_EQ(AnsiCodePageToUnicode(byte), ansi == -1 ? b : ansi) << "CP1252 byte " << b;
    const long oem = IconvUnicode("CP437", byte);
    ASSERT_NE(oem, -2) << "iconv lacks CP437";
    EXPECT_EQ(OemCodePageToUnicode(byte), oem) << "CP437 byte " << b;
  }
}

class CharsetTest : public ::testing::Test {
 protected:
  void SetUp() override { SetReversibleMode(false); }
  void TearDown() override { SetReversibleMode(false); }
};

TEST_F(CharsetTest, ConvertsExactEquivalentsAndBestFits) {
  char text[] = "Caf\xE9 \xC0";  // "Café À" in ANSI
  // Source and target are the same buffer, and -1 converts up to the terminating NUL.
  AnsiToOem(text, text, -1);
  EXPECT_STREQ(text, "Caf\x82 A");  // é is OEM 0x82; À has no OEM form and becomes A
  OemToAnsi("\x82\x9C", text, 2);
  EXPECT_EQ(std::string(text, 2), "\xE9\xA3");
}

TEST_F(CharsetTest, LengthRulesAndMissingBuffers) {
  char out[8];
  std::memset(out, 'z', sizeof out);
  AnsiToOem("ab", out, 0);
  EXPECT_EQ(out[0], 'z');
  // The buffer was filled with 'z', so the string comparison holds only if the NUL is converted
  // along with the text.
  AnsiToOem("ab", out, -1);
  EXPECT_STREQ(out, "ab");
  AnsiToOem(nullptr, out, 2);
  AnsiToOem("ab", nullptr, 2);
  OemToAnsi("abc", out, 2);
  // The NUL at out[2] is left from the call with -1; converting a third character would have put
  // 'c' there.
  EXPECT_EQ(out[2], '\0');  // a counted conversion writes no NUL
}

TEST_F(CharsetTest, ReversibleTablesAreInversePermutations) {
  SetReversibleMode(true);
  const uint8_t* toOem = AnsiToOemTable();
  const uint8_t* toAnsi = OemToAnsiTable();
  // 256 inputs that never share an output must use all 256 values, so this check is enough to
  // prove a permutation.
  bool seen[256] = {};
  for (int a = 0; a < 256; ++a) {
    EXPECT_FALSE(seen[toOem[a]]) << "two ANSI characters share OEM " << int(toOem[a]);
    seen[toOem[a]] = true;
    EXPECT_EQ(toAnsi[toOem[a]], a);
  }
  EXPECT_EQ(toOem[0xE9], 0x82);  // exact equivalents keep their images
  std::string all(256, '\0');
  for (int i = 0; i < 256; ++i) all[static_cast<size_t>(i)] = static_cast<char>(i);
  std::string round = all;
  // The text contains byte 0, so the length is given explicitly; with -1 the conversion would end
  // at the first character.
  AnsiToOem(round.data(), round.data(), 256);
  OemToAnsi(round.data(), round.data(), 256);
  EXPECT_EQ(round, all);
}

TEST_F(CharsetTest, ConfiguredEuroPairsBothWays) {
  for (bool reversible : {false, true}) {
    SetReversibleMode(reversible);
    // The first call in the process decides the pair. On the second pass the pair must therefore
    // survive the change of mode, with the tables still inverse to each other.
    SetupEuro(true, 128, 213);
    EXPECT_EQ(AnsiToOemTable()[128], 213) << reversible;
    EXPECT_EQ(OemToAnsiTable()[213], 128) << reversible;
    if (reversible) {
      for (int a = 0; a < 256; ++a) ASSERT_EQ(OemToAnsiTable()[AnsiToOemTable()[a]], a);
    }
    SetupEuro(true, 1, 2);  // once per run
    EXPECT_EQ(AnsiToOemTable()[128], 213);
  }
}

TEST_F(CharsetTest, TerminalConfigRecordFlags) {
  TerminalConfigSettings settings;
  uint8_t classes[256];
  std::memset(classes, 7, sizeof classes);
  settings.dataCharacters = classes;
  settings.backgroundColor = 2;
  settings.foregroundColor = 8;
  settings.reversible = true;
  settings.nativeCharset = kCharsetNone;
  settings.euroSupport = true;
  settings.euroCodepointAnsi = 128;
  settings.euroCodepointOem = 213;
  uint8_t record[kTerminalConfigRecordSize];
  GuiPassTerminalConfig(settings, record);
  EXPECT_EQ(record[0], 7);
  // The colours are stored one lower than they are set: 2 becomes 1 and 8 becomes 7.
  EXPECT_EQ(record[256], 1);
  EXPECT_EQ(record[257], 7);
  uint32_t columns = 0, rows = 0;
  // Columns and rows were not set above, so the defaults 80 and 25 are expected; memcpy reads them
  // in host byte order without relying on alignment.
  std::memcpy(&columns, record + 260, 4);
  std::memcpy(&rows, record + 264, 4);
  EXPECT_EQ(columns, 80u);
  EXPECT_EQ(rows, 25u);
  EXPECT_EQ(record[268], 0x07);
  EXPECT_EQ(record[269], 213);
  EXPECT_EQ(record[270], 128);
  EXPECT_EQ(record[271], 0x09);
  // Uses the same pair as the euro test, so the result holds whichever of the two runs first in a
  // process.
  EXPECT_EQ(AnsiToOemTable()[128], 213);

  settings = TerminalConfigSettings{};
  settings.euroCodepointOem = 213;  // configured without euro support
  GuiPassTerminalConfig(settings, record);
  EXPECT_EQ(record[268], 0x02);
  EXPECT_EQ(record[271], 0x04);
}

}  // namespace
}  // namespace zep::engine
