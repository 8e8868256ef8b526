/*
 * Checks how numbered catalogue messages become displayed text. Insertion values are put into
 * process-wide slots, a fetch looks up the entry and replaces its %n references, and display
 * routines break or cut the result into lines that the fixture captures. Tests that use slots
 * clear them first, because a value left over would appear in the next message. Failures are
 * covered too: most give a status with a substitute text, while a bad slot number ends the run by
 * an exception.
 */
#include "engine/base/messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/base/message_catalogue.h"
#include "message_capture.h"

namespace zep::engine {
namespace {

using testing::MessageTest;

// Fetches a message with the first count slots as its values, so the slots must be filled
// beforehand. The text is copied by its returned length, not up to a terminator.
std::string Fetch(int number, int count, int* status = nullptr) {
  uint32_t length = 0;
  const char* text = nullptr;
  const int s = FetchRunMessage(number, count, &length, &text);
  if (status != nullptr) *status = s;
  return std::string(text, length);
}

// bufferSize is the limit told to the formatter, not the size of the array; it must not exceed
// 256, or the formatter could write past buffer.
std::string Format(const char* templateText, int count, const char* const* values, uint32_t bufferSize = 256,
                   int* status = nullptr) {
  char buffer[256];
  uint32_t length = 0;
  const int s = OsFormatMessage(&length, templateText, bufferSize, buffer,
                                static_cast<uint32_t>(std::strlen(templateText)), count, values);
  if (status != nullptr) *status = s;
  return std::string(buffer, length);
}

TEST_F(MessageTest, ErrorLineDropsAnEmptyValueAndItsBlank) {
  ClearInsertionValues();
  // Slot 2 is skipped on purpose: it stays empty after the clear, and the expected text shows a
  // single blank where its value would stand.
  SetInsertionValue(1, "I/O error");
  SetInsertionValue(3, "120");
  SetInsertionValue(4, "PAY01");
  SetInsertionValue(5, "C:\\app\\pay01.cob");
  SetInsertionValue(6, "2024/01/02 10:11:12");
  int status = -1;
  EXPECT_EQ(Fetch(23, 6, &status),
            "ZEP Service I/O error at line 120 in program PAY01 (C:\\app\\pay01.cob) compiled "
            "2024/01/02 10:11:12.");
  EXPECT_EQ(status, kMsgOk);
}

TEST(MessageExpansion, ReferencesOutsideTheValuesAreCopied) {
  const char* values[] = {"one", "two", "", "%1"};
  struct Case {
    const char* templateText;
    int count;
    const char* expected;
  } cases[] = {
      {"%1 and %2", 2, "one and two"},
      {"%1 and %3", 2, "one and %3"},  // above the insertion count
      {"%0 stays", 2, "%0 stays"},
      {"ends in %", 2, "ends in %"},
      {"100%", 2, "100%"},
      {"%3 gone", 3, "gone"},  // empty value and its blank
      {"x %3", 3, "x "},       // empty value at the end: no blank to drop
      {"%4!", 4, "%1!"},       // a value is copied verbatim, never expanded again
  };
  // The count, not the array, limits the references: all four values are present in each case, yet
  // %3 is left as it stands when the count is 2.
  for (const Case& c : cases) {
    EXPECT_EQ(Format(c.templateText, c.count, values), c.expected) << c.templateText;
  }
}

TEST(MessageExpansion, FullOutputAndTooManyValues) {
  const char* values[] = {"abcdef"};
  int status = -1;
  // Output that does not fit is cut, not discarded: four of the six characters are returned along
  // with the status.
  EXPECT_EQ(Format("%1 and more", 1, values, 4, &status), "abcd");
  EXPECT_EQ(status, kMsgOutputFull);
  // The array holds one value, so the count of 10 must be refused before any value is read. The
  // template is replaced by the failure text.
  EXPECT_EQ(Format("x", 10, values, 256, &status), "Unable to format the system message");
  EXPECT_EQ(status, kMsgTooManyValues);
}

TEST_F(MessageTest, NumbersOutsideTheCatalogueGiveTheFetchFailure) {
  // 0 and 235 lie directly outside the valid numbers 1 to 234.
  for (int number : {0, 235, -1}) {
    int status = -1;
    EXPECT_EQ(Fetch(number, 0, &status), "Unable to fetch the system message") << number;
    EXPECT_EQ(status, kMsgBadNumber);
  }
  char buffer[64];
  uint32_t length = 0;
  EXPECT_EQ(OsGetMessage(&length, "ABC", 3, sizeof buffer, buffer, 0, nullptr), kMsgBadFacility);
  EXPECT_EQ(std::string(buffer, length), "Unable to format the system message");
  // Lower case "run" is accepted as the facility. The returned text lacks the kind letter that
  // starts a catalogue entry.
  EXPECT_EQ(OsGetMessage(&length, "run", 31, sizeof buffer, buffer, 0, nullptr), kMsgOk);
  EXPECT_EQ(std::string(buffer, length), "I/O error");
}

TEST_F(MessageTest, PromptIsFormattedWithoutHeader) {
  ClearInsertionValues();
  SetInsertionValue(1, "HELLO");
  SetInsertionValue(3, "7");
  SetInsertionValue(4, "P");
  SetInsertionValue(5, "p.cob");
  EXPECT_EQ(Fetch(43, 5), "\"HELLO\" at line 7 in program P (p.cob).  Continue (Y/N)? ");
  const char* text = nullptr;
  char kind = 0;
  // One byte more than the header size leaves room for the terminator. The header joins the
  // facility, the number padded to four digits and the kind letter.
  char header[kOsMsgHeaderSize + 1];
  ASSERT_EQ(OsFindMessage(43, &text, &kind, header), kMsgOk);
  EXPECT_EQ(kind, 'P');
  EXPECT_STREQ(header, "RUN0043P: ");
}

TEST(MessageCatalogue, EntriesKeepTheirExactTexts) {
  struct Case {
    int number;
    const char* entry;
  } cases[] = {
      {1, "IYy"},
      {16, "I   [L=libname] [M] [Q=mcssym] [S=switches] [T=sortsize] [V] [X=cfgfile2]"},
      {19, "I<unused message 19>"},
      {41, "I== unused message =="},
      {43, "P\"%1\" at line %3 in program %4 (%5).  Continue (Y/N)? "},
      {9, "I"},
      {12, "I<unused message>"},
      {130, "I<unused message>"},
      {152, "ICALL \"SYSTEM\" load failure"},
      {165, "I<unused message>"},
      {231, "I<unused message>"},
      {234, "IObject symbol table version is not supported by this runtime"},
  };
  for (const Case& c : cases) EXPECT_STREQ(RunMessageEntry(c.number), c.entry) << c.number;
  EXPECT_EQ(RunMessageEntry(235), nullptr);
  // The first character of an entry is its kind, so even an entry without text has one. Message
  // 43, the one that asks a question, is the sole 'P'.
  for (int n = 1; n <= kRunMessageCount; ++n) {
    const char kind = RunMessageEntry(n)[0];
    EXPECT_EQ(kind, n == 43 ? 'P' : 'I') << n;
  }
}

TEST_F(MessageTest, InsertionFromMessageKeepsAtMost79Characters) {
  ClearInsertionValues();
  const std::string longValue(70, 'x');
  SetInsertionValue(1, longValue.c_str());
  SetInsertionFromMessage(2, 87, 1);  // "%1,%2" with one value: 70 x's and ",%2"
  EXPECT_EQ(std::string(GetInsertionValue(2)), longValue + ",%2");
  SetInsertionValue(2, "");
  SetInsertionValue(3, "yyyyyyyyyy");
  // The 12 characters of the prefix and 70 x's already make 82, so the limit of 79 cuts inside the
  // x's, after the 67th.
  SetInsertionFromMessage(6, 21, 3);  // "ZEP Service %1 %2.  %3%4." : 12 + 70 + ...
  EXPECT_EQ(std::strlen(GetInsertionValue(6)), 79u);
  EXPECT_EQ(std::string(GetInsertionValue(6)), ("ZEP Service " + longValue + ".  yyyyyyyyyy").substr(0, 79));
}

TEST_F(MessageTest, LongTextsBreakAtTheLastBlankWithinTheLine) {
  const std::string solid(200, 'a');
  // Without a blank to break at, the text is cut at the full width: 79 + 79 + 42 = 200.
  DisplayLongMessage(solid.data(), solid.size());
  ASSERT_EQ(Lines().size(), 3u);
  EXPECT_EQ(Lines()[0].size(), 79u);
  EXPECT_EQ(Lines()[1].size(), 79u);
  EXPECT_EQ(Lines()[2].size(), 42u);

  testing::CapturedLines().clear();
  // A blank at position 30 and one at 85: the first line ends before the blank at 30 only
  // when no blank lies between 31 and 79.
  std::string text = std::string(30, 'b') + " " + std::string(60, 'c') + "  " + "tail";
  DisplayLongMessage(text.data(), text.size());
  ASSERT_EQ(Lines().size(), 2u);
  EXPECT_EQ(Lines()[0], std::string(30, 'b'));
  // The blank used for the break is dropped. The remaining 60 + 2 + 4 = 66 characters fit on one
  // line, so the two blanks inside them stay.
  EXPECT_EQ(Lines()[1], std::string(60, 'c') + "  tail");

  testing::CapturedLines().clear();
  DisplayLongMessage("", 0);
  EXPECT_TRUE(Lines().empty());
}

TEST_F(MessageTest, ReportingKeepsShownTextsForTheHost) {
  // Shown before reporting is switched on, so it must not turn up in the termination text.
  DisplayLongMessage("before", 6);
  EXPECT_TRUE(TerminationText().empty());
  // Static so that the sink, a lambda without captures, can reach it. It is cleared because a
  // repeated run in the same process would find the old text.
  static std::string logged;
  logged.clear();
  SetTerminalLogSink([](const char* text, size_t length) { logged.append(text, length) += '|'; });
  SetMessageReporting();
  DisplayLongMessage("first", 5);
  DisplayLongMessage("COBOL STOP RUN at line 1", 24);
  DisplayLongMessage("short", 5);
  EXPECT_EQ(TerminationText(), "first\nCOBOL STOP RUN at line 1\nshort");
  EXPECT_EQ(logged, "first|short|");  // STOP RUN lines are not logged
  // The fixture does not reset the sink, so it is removed here before other tests show messages.
  SetTerminalLogSink(nullptr);
}

TEST_F(MessageTest, MessageLineStopsAt151Characters) {
  MessageLineStart();
  const std::string text(200, 'm');
  MessageLineAppend(text.c_str());
  // The line is already full at 151 characters, so this one is dropped without an error.
  MessageLineAppendChar('z');
  EXPECT_EQ(MessageLineLength(), kMessageLineMax);
  DisplayMessageLine();
  EXPECT_EQ(Lines().at(0), std::string(151, 'm'));
}

TEST_F(MessageTest, OsInitErrorShowsAtMostFiveDigits) {
  // Longer codes keep their last five digits, and the sign does not count as one: -123456 shows as
  // -23456.
  const std::pair<int, const char*> cases[] = {{5, "5"}, {123456, "23456"}, {-123456, "-23456"}};
  for (auto [code, digits] : cases) {
    testing::CapturedLines().clear();
    ReportOsInitError(code);
    EXPECT_EQ(Lines().at(0), std::string("KV/COBOL: Operating System Initialization Error.  OS "
                                         "Error Code: ") +
                                 digits + "\n\r");
  }
}

TEST_F(MessageTest, BadSlotNumberIsAnInternalFailure) {
  EXPECT_THROW(SetInsertionValue(8, "x"), RuntimeThreadExit);
  EXPECT_THROW(GetInsertionValue(0), RuntimeThreadExit);
  // A count of 8 reaches past the slots just as slot number 8 does. The exception is caught by
  // hand here to look at its exit code.
  uint32_t length = 0;
  const char* text = nullptr;
  try {
    FetchRunMessage(3, 8, &length, &text);
    ADD_FAILURE() << "no failure";
  } catch (const RuntimeThreadExit& exit) {
    EXPECT_EQ(exit.exitCode, 255);
  }
  // Searching backwards from position 0 can match only at the start of the line, so this tests for
  // a prefix and leaves the varying rest unchecked.
  EXPECT_EQ(Lines().back().rfind("Velmora ZEP Internal failure detected in module MESSAGES at ", 0), 0u);
}

}  // namespace
}  // namespace zep::engine
