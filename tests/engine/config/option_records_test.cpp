/*
 * Feeds command lines through the parser and the record processing behind it, and checks the
 * settings, stored options and message lines that come out. The fixture puts the shared engine
 * state back to its defaults before each test and diverts message lines into a vector, so a test
 * can compare the exact text shown. Apply joins parsing and processing into one step, while a few
 * tests pass raw records or call the banner and error reports directly. TearDown frees the options
 * first and then expects no memory cell to be left.
 */
#include "engine/config/option_records.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/messages.h"
#include "engine/config/command_line.h"
#include "engine/config/exec_flags.h"
#include "engine/core/rsa.h"
#include "engine/core/run_state.h"

namespace zep::engine {
namespace {

// Lives at file level because Capture is a plain function and has no object to write into.
std::vector<std::string> lines;

void Capture(const char* text, size_t length) { lines.emplace_back(text, length); }

const char kBanner[] = "ZEP Service - Version 12.08 for 64-Bit Linux.";

class OptionRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lines.clear();
    SetMessageLineDisplay(Capture);
    ResetMessageState();
    ResetBannerShown();
    TheRsa() = Rsa{};
    RuntimeOptions() = RuntimeOptionSettings{};
    TheSortSettings() = SortSettings{};
    InitMemoryCells();
  }
  void TearDown() override {
    // The options have to go before the count, or their own cells would be reported as leaks; the
    // count in turn has to come before the cells are shut down.
    FreeRuntimeOptions();
    EXPECT_EQ(CountMemoryCells(), 0u);
    TermMemoryCells();
    SetMessageLineDisplay(nullptr);
  }

  // Parses the command line as the debugger front end does and applies the records.
  bool Apply(const std::string& line) {
    // The parser hands over a buffer that the caller releases with free. Tests look at payloads
    // after this release, so stored options must not point into it.
    uint8_t* records = nullptr;
    uint32_t length = 0;
    _rtcom_ParseCommandLineForVirelle(line.c_str(), &records, &length);
    const bool accepted = ProcessOptionRecords(records, length);
    std::free(records);
    return accepted;
  }

  // The length is passed on explicitly, so blanks and zero bytes in a payload take part in the
  // comparison. A missing entry gives a text that differs from an empty payload.
  static std::string Payload(const OptionEntry* entry) {
    return entry != nullptr ? std::string(entry->payload, entry->length) : "<none>";
  }
};

TEST_F(OptionRecordsTest, SettingsFromEveryKindOfOption) {
  ASSERT_TRUE(Apply("PAY01 B=512 T=1000 F=0x41 S=1010 D I K M V Q=queue X=sup.cfg"));
  const RuntimeOptionSettings& options = RuntimeOptions();
  EXPECT_EQ(options.bufferSize, 512u);
  EXPECT_EQ(TheSortSettings().memorySize, 1000u | kSortSizeGiven);
  EXPECT_EQ(options.fillCharacter, 'A');
  EXPECT_TRUE(options.fillCharacterGiven);
  // The first switch character is the lowest bit: 1010 sets bits 0 and 2, which gives 1 + 4 =
  // 0x05.
  EXPECT_EQ(options.switches, 0x05);
  // Compared for equality, so a flag bit that no option asked for fails the test too.
  EXPECT_EQ(TheRsa().ExecFlags, kExecFlagDebugger | kExecFlagI | kExecFlagNoBanner | kExecFlagM | kExecFlagVerbose);
  EXPECT_STREQ(options.currentProgramName, "PAY01");
  EXPECT_EQ(Payload(FindRuntimeOption(kOptMainProgram)), "PAY01");
  EXPECT_EQ(Payload(FindRuntimeOption(kOptQueueName)), "queue");
  EXPECT_EQ(Payload(FindRuntimeOption(kOptSupplementalConfig)), "sup.cfg");
  EXPECT_TRUE(lines.empty());
}

TEST_F(OptionRecordsTest, FillCharacterSpellings) {
  for (const char* line : {"P F=A", "P F=65", "P F=0X41"}) {
    // Without this reset, the 'A' from the spelling before would satisfy the check even if the
    // current one were ignored.
    RuntimeOptions() = RuntimeOptionSettings{};
    TheSortSettings() = SortSettings{};
    ASSERT_TRUE(Apply(line)) << line;
    EXPECT_EQ(RuntimeOptions().fillCharacter, 'A') << line;
    FreeRuntimeOptions();
  }
}

TEST_F(OptionRecordsTest, LaterValuesReplaceEarlierOnesButLibrariesAddUp) {
  ASSERT_TRUE(Apply("P C=one.cfg A=first L=a L=b C=two.cfg A=\"second text\""));
  EXPECT_EQ(Payload(FindRuntimeOption(kOptConfigFile)), "two.cfg");
  const OptionEntry* a = FindRuntimeOption(kOptArgumentText);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->length, 2u + 2048u);  // counted: length word, text, blanks to 2,048
  // The length word is stored high byte first: "second text" has 11 characters, so the bytes are 0
  // and 11.
  EXPECT_EQ((static_cast<uint8_t>(a->payload[0]) << 8) | static_cast<uint8_t>(a->payload[1]), 11);
  EXPECT_EQ(std::string(a->payload + 2, 11), "second text");
  // The text ends at offset 2 + 11 = 13, which leaves 2048 - 11 = 2037 blanks.
  EXPECT_EQ(std::string(a->payload + 13, 2037), std::string(2037, ' '));

  std::vector<std::string> libraries;
  ListItem* cursor = RuntimeOptionList();
  while (ListNext(&cursor)) {
    // The cast relies on the list item being the start of each option entry.
    if (cursor->flags & kOptLibrary) libraries.push_back(Payload(reinterpret_cast<OptionEntry*>(cursor)));
  }
  EXPECT_EQ(libraries, (std::vector<std::string>{"a", "b"}));
}

TEST_F(OptionRecordsTest, OptionErrorShowsBannerLetterAndText) {
  struct Case {
    const char* line;
    const char* letterLine;
    const char* errorLine;
  } cases[] = {
      {"P B=0", "B option not valid.", " Option value must be 1 to 65280 for buffer size."},
      {"P DI", "D option not valid.", " Option must not specify a value."},
      {"P w", "W option not valid.", " Unknown option letter."},
      {"P S=2", "S option not valid.", " Option value string must contain only 0 or 1 for switches."},
  };
  for (const Case& c : cases) {
    lines.clear();
    ResetBannerShown();
    FreeRuntimeOptions();
    EXPECT_FALSE(Apply(c.line)) << c.line;
    EXPECT_EQ(lines, (std::vector<std::string>{kBanner, "", c.letterLine, c.errorLine})) << c.line;
  }
}

TEST_F(OptionRecordsTest, ProcessingStopsAtTheFirstRefusedRecord) {
  EXPECT_FALSE(Apply("P B=0 T=5"));
  // T=5 is valid by itself; the size stays 0 because the refused B=0 comes before it.
  EXPECT_EQ(TheSortSettings().memorySize, 0u);
}

TEST_F(OptionRecordsTest, MissingProgramIsAcceptedForTheRunToFind) {
  EXPECT_TRUE(Apply("-D"));
  EXPECT_EQ(FindRuntimeOption(kOptMainProgram), nullptr);
  EXPECT_TRUE(TheRsa().ExecFlags & kExecFlagDebugger);
}

TEST_F(OptionRecordsTest, MalformedRecordsAreRefused) {
  const uint8_t noEnd[] = {0x00, 0x08, 0x00, 0x00, 0x01, 'P', 0, 0};
  EXPECT_FALSE(ProcessOptionRecords(noEnd, sizeof noEnd));
  const uint8_t badType[] = {0x00, 0x07, 0x00, 0x00, 0x10, 0, 0, 0x00, 0x07, 0, 0, 0x7F, 0, 0};
  EXPECT_FALSE(ProcessOptionRecords(badType, sizeof badType));
  EXPECT_FALSE(ProcessOptionRecords(nullptr, 0));
}

TEST_F(OptionRecordsTest, BannerIsShownOncePerRunAndUsageFollowsIt) {
  ShowBanner();
  ShowUsage();
  EXPECT_EQ(lines, (std::vector<std::string>{
                       kBanner, "", "Usage:    {{StartService (name [options] [,library1 [,library2]...])}}",
                       "Options:  [A=arguments] [B=buffersize] [C=cfgfile1] [D] [F=fillchar] [I] [K]",
                       "   [L=libname] [M] [Q=mcssym] [S=switches] [T=sortsize] [V] [X=cfgfile2]"}));
  lines.clear();
  // With the banner state reset, ShowUsage brings the banner itself; during an editor session the
  // usage lines are left out and just the banner and its blank line remain.
  ResetBannerShown();
  RuntimeOptions().editorSessionActive = true;
  ShowUsage();
  EXPECT_EQ(lines, (std::vector<std::string>{kBanner, ""}));
  lines.clear();
  ResetBannerShown();
  TheRsa().ExecFlags |= kExecFlagNoBanner;
  ShowBanner();
  EXPECT_TRUE(lines.empty());
}

TEST_F(OptionRecordsTest, ConfigurationErrorPointsAtTheColumn) {
  // The error is at offset 60. Fifty characters are kept in front of it, so the first 10 are
  // dropped and the marker lands under the B of BAD.
  const std::string record = std::string(60, 'a') + "BAD=1";
  ReportConfigurationError(60, 0x01E0, 7, record.data(), record.size(), 2);
  ASSERT_EQ(lines.size(), 4u);
  // The message is wrapped over two lines; joining them with a blank checks the words without
  // fixing where the break falls.
  EXPECT_EQ(lines[0] + " " + lines[1],
            "ZEP Service configuration error 401 at record number 7 in supplemental "
            "configuration file.");
  EXPECT_EQ(lines[2], std::string(50, 'a') + "BAD=1");
  EXPECT_EQ(lines[3], std::string(50, ' ') + "$");

  lines.clear();
  // With no record to quote, the report is a single line without excerpt or marker.
  ReportConfigurationError(0, 0x02E0, 0, nullptr, 0, 0);
  EXPECT_EQ(lines, (std::vector<std::string>{"ZEP Service configuration error 402.  Error processing configuration."}));
}

}  // namespace
}  // namespace zep::engine
