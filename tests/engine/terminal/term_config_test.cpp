// The terminal configuration records read through the configuration reader: their statuses,
// the attributes they set, the key table they pack and its conversion for the front end.
#include "engine/terminal/term_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "engine/base/memory_cells.h"
#include "engine/config/config_reader.h"
#include "engine/config/config_records.h"
#include "engine/config/option_records.h"
#include "engine/core/rsa.h"
#include "engine/files/session/file_sessions.h"
#include "engine/host/runtime_init.h"
#include "tests/support/scratch_directory.h"

namespace zep::engine {
namespace {

// Writes configuration text to a scratch file, reads it through the configuration reader, and
// compares the resulting status, terminal settings and packed key table with expected values.
// SetUp brings up the memory cells, the options and the file session and installs the terminal
// record handlers before a test calls Read. Settings are global, so TearDown resets them. The key
// table conversion is also tested directly, on tables built by hand.
class TermConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InitMemoryCells(), 0u);
    TheRsa() = Rsa{};
    RuntimeOptions() = RuntimeOptionSettings{};
    ASSERT_EQ(StartFileSession(4096), 0u);
    InstallTerminalConfiguration();
    ASSERT_FALSE(scratch_.path().empty());
  }
  void TearDown() override {
    // Shutdown runs against the order of SetUp: the session closes first and the memory cells,
    // which were set up first, go last.
    CloseFileSession();
    FreeRuntimeOptions();
    ResetConfiguredSettings();
    TermMemoryCells();
  }
  // Reads the text as the C= file; the status of the first error, 0 when all was read.
  uint32_t Read(const std::string& text) {
    const std::string path = dir_ + "/t.cfg";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the reader opens it.
    std::ofstream(path, std::ios::binary) << text;
    // Drops the entry of an earlier Read, so that the reader is given this file alone.
    FreeRuntimeOptions();
    AddOptionEntry(path.size(), kOptConfigFile, path.c_str(), false);
    ConfigurationError error;
    return ReadConfiguration(RuntimeFileSession(), nullptr, &error) ? 0 : error.status;
  }
  zep::test::ScratchDirectory scratch_{"term"};
  // Must be declared after scratch_, because members are initialised in declaration order and this
  // one reads its path.
  std::string dir_ = scratch_.path();
};

TEST_F(TermConfigTest, StatusesOfBadRecords) {
  struct Case {
    const char* text;
    uint32_t status;
  };
  // Most TERM-INPUT cases start with TERM-INTERFACE GUI because without it the answer is
  // kTermInputFirst, as in the first case. A descending range (200,100) is a bad value, while
  // 32-100 and 90-120 are each valid but overlap, so the second counts as defined twice.
  const Case cases[] = {
      {"TERM-INPUT CODE=5 ESC\n", kTermInputFirst},
      {"TERM-INTERFACE GUI\nTERM-INTERFACE GUI\n", kTermInterfaceTwice},
      {"TERM-INTERFACE GUI EXTRA\n", kTermConflict},
      {"TERM-INTERFACE TTY\n", kTermMissing},
      {"TERM-INTERFACE GUI\nTERM-INPUT EXCEPTION=YES ESC\n", kTermMissing},
      {"TERM-INTERFACE GUI\nTERM-INPUT ACTION=BACKSPACE EXCEPTION=YES ESC\n", kTermConflict},
      {"TERM-INTERFACE GUI\nTERM-INPUT DATA=A ACTION=BACKSPACE 1\n", kTermConflict},
      {"TERM-INTERFACE GUI\nTERM-INPUT ACTION=NOSUCH 1\n", kTermBadValue},
      {"TERM-INTERFACE GUI\nTERM-INPUT CODE=5 1 2 3 4 5 6 7 8 9 10\n", kTermBadValue},
      {"TERM-INTERFACE GUI\nTERM-INPUT CODE=5 ESC\nTERM-INPUT CODE=6 ESC\n", kTermDuplicateSequence},
      {"TERM-ATTR DATA-CHARACTERS=200,100\n", kTermBadValue},
      {"TERM-ATTR DATA-CHARACTERS=32,100\nTERM-ATTR DATA-CHARACTERS=90,120\n", kTermDefinedTwice},
      {"TERM-ATTR COLUMNS=0\n", kTermBadValue},
      {"TERM-ATTR ROWS=256\n", kTermBadValue},
      {"TERM-ATTR FCOLOR=PINK\n", kTermBadValue},
      {"TERM-ATTR ROWS=30 COLUMNS=100 FCOLOR=YELLOW\n", kTermBadValue},
  };
  // The cases share one fixture, so each read must start afresh: a TERM-INTERFACE remembered from
  // the case before would change the status of the next one.
  for (const Case& c : cases) EXPECT_EQ(Read(c.text), c.status) << c.text;
}

TEST_F(TermConfigTest, AttributesSetColoursSizeAndOptions) {
  ASSERT_EQ(Read("TERM-ATTR ROWS=30 COLUMNS=100 FCOLOR=RED BCOLOR=BLUE USE-COLOR=YES SUPPRESS-NULLS=YES\n"), 0u);
  const TerminalConfiguration& c = TheTerminalConfiguration();
  EXPECT_EQ(c.rows, 30u);
  EXPECT_EQ(c.columns, 100u);
  // BLUE (5) is in the high byte and RED (2) in the low byte.
  EXPECT_EQ(c.colours, 0x0502);
  EXPECT_EQ(c.colourOptions, 8 | 0x2 | 0x20 | 0x5);
  // Before configuration: the terminal's own colours, 25 x 80.
  ASSERT_EQ(Read("RUN-ATTR BLINK=NO\n"), 0u);
  // A successful read without TERM-ATTR has to bring back the defaults and not keep the values of
  // the previous read.
  EXPECT_EQ(TheTerminalConfiguration().colours, 0x090A);
  EXPECT_EQ(TheTerminalConfiguration().rows, 25u);
}

TEST_F(TermConfigTest, InputRecordsPackIntoKeyRecords) {
  ASSERT_EQ(Read("TERM-INTERFACE GUI\n"
                 "TERM-INPUT CODE=5 EXCEPTION=NO NUL 59\n"
                 "TERM-INPUT CODE=6 NUL 60\n"
                 "TERM-INPUT ACTION=SCREEN-TERMINATE HT\n"
                 "TERM-INPUT DATA=X NUL DEL 65\n"),
            0u);
  const KeyTableInfo info = OsGetKeyTableInfo();
  EXPECT_EQ(info.value, 2124u);
  EXPECT_EQ(info.recordSize, 18u);
  // Four TERM-INPUT records and a closing one, 18 bytes each, make 90 bytes.
  ASSERT_EQ(info.size, 5u * 18);
  // Records start at 0, 18, 36, 54 and 72. The key sequence comes first in a record; byte 10 holds
  // flags, 11 the data character, 12 the action and 13 the code.
  const uint8_t* r = info.table;
  // NUL 59 packs as 0 and ';'. The explicit length is needed because the sequence begins with a
  // NUL.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r), 3), std::string("\0;\0", 3));
  EXPECT_EQ(r[10], 0x4) << "CODE with EXCEPTION=NO: no exception flag";
  EXPECT_EQ(r[13], 5);
  EXPECT_EQ(r[14], 4);
  EXPECT_EQ(r[18 + 10], 0x4 | 0x8) << "CODE alone raises the exception";
  EXPECT_EQ(r[36], 9);
  EXPECT_EQ(r[36 + 10], 0x2);
  EXPECT_EQ(r[36 + 12], 13);
  EXPECT_EQ(r[54 + 10], 0x1);
  EXPECT_EQ(r[54 + 11], 'X');
  for (int i = 0; i < 18; ++i) EXPECT_EQ(r[72 + i], 0) << "the closing record";
  // The key of the NUL, DEL sequence and the printable characters of the quick-check table.
  const TerminalConfiguration& c = TheTerminalConfiguration();
  // 65 ends the NUL DEL 65 sequence, so its entry is marked as a key although 'A' is printable;
  // its neighbour 66 remains a data character.
  EXPECT_EQ(c.quickCheck[65], kQuickKeyOfSequence);
  EXPECT_EQ(c.quickCheck[66], kQuickDataCharacter);
  EXPECT_EQ(c.quickCheck[31], 0);
}

TEST_F(TermConfigTest, KeyTableConversionGivesModifierAndKeyCode) {
  struct Case {
    std::string keys;
    uint8_t modifier;
    uint8_t key;
  };
  // Strings with a NUL give their length. "\x7f" and "A" are separate literals because A is a hex
  // digit and would be read as part of the escape. Control byte 1 becomes 'A' (1 + 64) with
  // modifier 0x20; a 0x10 prefix adds 0x40, giving 0x60.
  const Case cases[] = {
      {std::string("\0\0", 2), 0x20, 3},
      {std::string("\0;", 2), 0, ';'},
      {std::string("\0\x7f"
                   "A",
                   3),
       0xFF, 'A'},
      {std::string("\0\x10;", 3), 0x40, ';'},
      {"\x01", 0x20, 'A'},
      {"\x10", 0x20, 'P'},
      {"\x10\x01", 0x60, 'A'},
      {"\x1b", 0, 27},
      {"\x1d", 0x20, 221},
      {",", 0, 188},
      {"x", 0, 'x'},
  };
  for (const Case& c : cases) {
    // Two records: the one under test and an all-zero closing record.
    std::vector<uint8_t> table(36, 0);
    std::memcpy(table.data(), c.keys.data(), c.keys.size());
    // Byte 10 must be nonzero, otherwise the table comes back unconverted, as the check at the end
    // shows.
    table[10] = 0x4;
    const std::vector<uint8_t> converted = ConvertKeyTable(table.data(), table.size());
    EXPECT_EQ(converted[0], c.modifier) << int(c.keys[0]);
    EXPECT_EQ(converted[1], c.key) << int(c.keys[0]);
  }
  // A table whose first record has byte 10 = 0 stays as it is.
  std::vector<uint8_t> empty(18, 0);
  // As a live record this byte would convert to 0x20 and 'A', so an unchanged table shows that the
  // record was skipped.
  empty[0] = 1;
  EXPECT_EQ(ConvertKeyTable(empty.data(), empty.size()), empty);
}

}  // namespace
}  // namespace zep::engine
