/*
 * Checks how a command line is split into arguments and turned into a buffer of option records.
 * Most parsing tests go through ParseExport, which calls the exported parser, lets Decode walk the
 * buffer with ReadOptionRecord and then frees it; Options also takes off the end record, so that
 * the tables list only the program name and its options. Other tests look at the raw bytes, at the
 * split alone, or at stored option strings passed in through a provider. The provider and the
 * environment variable used there are shared state, which that test sets to null when it is done.
 */
#include "engine/config/command_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/os_services.h"

namespace zep::engine {
namespace {

// Holds its own copies of the texts, so it stays valid after the parser's buffer is freed. An
// empty error means the option was accepted.
struct Record {
  int type;
  int column;
  std::string value;
  std::string error;
  bool operator==(const Record&) const = default;
};

// Lets the test library print whole records when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Record& r) {
  return out << "{" << r.type << ", " << r.column << ", \"" << r.value << "\", \"" << r.error << "\"}";
}

// Each record gives its own length, which leads to the next. A malformed record fails the test and
// ends the walk, since its length cannot be used to go on; the records read so far are returned.
std::vector<Record> Decode(const uint8_t* buffer, size_t length) {
  std::vector<Record> records;
  size_t at = 0;
  while (at < length) {
    OptionRecordView view{};
    if (!ReadOptionRecord(buffer + at, length - at, &view)) {
      ADD_FAILURE() << "malformed record at " << at;
      break;
    }
    // The error flag and the error text must agree: a record has both or neither.
    EXPECT_EQ(view.error, view.errorText[0] != '\0');
    records.push_back({view.type, view.column, view.value, view.errorText});
    at += view.length;
  }
  return records;
}

// Parses through the export, as the debugger front end does.
std::vector<Record> ParseExport(const std::string& line, bool* ok = nullptr) {
  // The parser allocates the buffer and the caller releases it with free, after decoding. A zero
  // result means that some option was in error, yet the records are still delivered.
  uint8_t* buffer = nullptr;
  uint32_t length = 0;
  const int result = _rtcom_ParseCommandLineForVirelle(line.c_str(), &buffer, &length);
  if (ok != nullptr) *ok = result != 0;
  std::vector<Record> records = Decode(buffer, length);
  std::free(buffer);
  return records;
}

// The records without the end record.
std::vector<Record> Options(const std::string& line) {
  std::vector<Record> records = ParseExport(line);
  EXPECT_FALSE(records.empty());
  // The expectation above does not stop the function, and back() on an empty vector is undefined.
  if (!records.empty()) {
    EXPECT_EQ(records.back().type, kRecEnd) << line;
    records.pop_back();
  }
  return records;
}

constexpr int kNo = kNoColumn;

TEST(ParseCommandLine, RecordsAreByteExact) {
  uint8_t* buffer = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(_rtcom_ParseCommandLineForVirelle("PAY01 B=100", &buffer, &length), 1);
  // A record is a two-byte length that counts itself, a two-byte column, a type byte, then the
  // value and the error text, each ending in a NUL. For PAY01 that is 5 + 6 + 1 = 12 bytes. The
  // last record has type 0x7F and the line's length, 11, as its column.
  const uint8_t expected[] = {0x00, 0x0C, 0x00, 0x00, 0x01, 'P', 'A', 'Y',  '0',  '1',  0,    0,    0x00, 0x0A, 0x00,
                              0x06, 0x03, '1',  '0',  '0',  0,   0,   0x00, 0x07, 0x00, 0x0B, 0x7F, 0,    0};
  ASSERT_EQ(length, sizeof expected);
  EXPECT_EQ(std::memcmp(buffer, expected, sizeof expected), 0);
  std::free(buffer);

  ASSERT_EQ(_rtcom_ParseCommandLineForVirelle("P B=0", &buffer, &length), 0);
  // An array and not a pointer, so that sizeof counts the closing NUL as the record length does.
  const char error[] = "Option value must be 1 to 65280 for buffer size.";
  // Main record (8 bytes), then B in error: type 0x83, column 4, value "0", the error text.
  ASSERT_GE(length, 8u + 5 + 2 + sizeof error);
  const uint8_t* b = buffer + 8;
  EXPECT_EQ(b[0] << 8 | b[1], static_cast<int>(5 + 2 + sizeof error));
  EXPECT_EQ(b[2] << 8 | b[3], 4);
  // The option's type 3 with the high bit set to mark the error. Decoded records show the plain 3,
  // as the table below expects.
  EXPECT_EQ(b[4], 0x83);
  EXPECT_STREQ(reinterpret_cast<const char*>(b + 5), "0");
  EXPECT_STREQ(reinterpret_cast<const char*>(b + 7), error);
  std::free(buffer);
}

struct ParseCase {
  const char* line;
  std::vector<Record> records;  // without the end record
};

TEST(ParseCommandLine, OptionsTable) {
  const std::string mustNot = "Option must not specify a value.";
  // An accepted option has the column of its letter, one in error the place where the trouble was
  // seen: "P B=12" would give 2, but "P B=65281" gives 4, where the value starts. An unknown
  // letter has no column.
  const ParseCase cases[] = {
      {"-D", {{1, 0, "", "Main program name missing."}, {5, 1, "", ""}}},
      {"", {{1, 0, "", "Main program name missing."}}},
      {"P D I", {{1, 0, "P", ""}, {5, 2, "", ""}, {6, 4, "", ""}}},
      {"P D,I", {{1, 0, "P", ""}, {5, 2, "", ""}, {6, 4, "", ""}}},
      {"P -d -i", {{1, 0, "P", ""}, {5, 3, "", ""}, {6, 6, "", ""}}},
      {"P DI", {{1, 0, "P", ""}, {5, 3, "", mustNot}}},
      {"P -D-I", {{1, 0, "P", ""}, {5, 4, "", mustNot}}},
      {"P K = 1 V", {{1, 0, "P", ""}, {7, 4, "", mustNot}, {13, 8, "", ""}}},
      {"P B=65280", {{1, 0, "P", ""}, {3, 2, "65280", ""}}},
      {"P B = 12", {{1, 0, "P", ""}, {3, 2, "12", ""}}},
      {"P B=65281", {{1, 0, "P", ""}, {3, 4, "65281", "Option value must be 1 to 65280 for buffer size."}}},
      {"P B=99999999999999999999",
       {{1, 0, "P", ""}, {3, 4, "99999999999999999999", "Option value must be 1 to 65280 for buffer size."}}},
      {"P B=1x", {{1, 0, "P", ""}, {3, 4, "1x", "Option must specify a numeric value for buffer size."}}},
      {"P B", {{1, 0, "P", ""}, {3, 3, "", "Option must specify a value."}}},
      {"P B=", {{1, 0, "P", ""}, {3, 4, "", "Option must specify a value."}}},
      {"P F=A F=65 F=0x41", {{1, 0, "P", ""}, {15, 2, "A", ""}, {15, 6, "65", ""}, {15, 11, "0x41", ""}}},
      {"P F=256",
       {{1, 0, "P", ""}, {15, 4, "256", "Option value must be single character or 0 to 255 for fill character."}}},
      {"P S=1010", {{1, 0, "P", ""}, {10, 2, "1010", ""}}},
      {"P S=101010101", {{1, 0, "P", ""}, {10, 4, "101010101", "Option value string must specify 1 to 8 switches."}}},
      {"P S=12", {{1, 0, "P", ""}, {10, 4, "12", "Option value string must contain only 0 or 1 for switches."}}},
      {"P T=2147483647", {{1, 0, "P", ""}, {11, 2, "2147483647", ""}}},
      {"P T=2147483648",
       {{1, 0, "P", ""}, {11, 4, "2147483648", "Option value too large (> 2147483647) for sort memory size."}}},
      {"P T=1k", {{1, 0, "P", ""}, {11, 4, "1k", "Option must specify a numeric value for sort memory size."}}},
      {"P C=\"my.cfg\" L=a.lib,L=b.lib",
       {{1, 0, "P", ""}, {4, 2, "my.cfg", ""}, {8, 13, "a.lib", ""}, {8, 21, "b.lib", ""}}},
      {"P A=\"two words\" Q=queue", {{1, 0, "P", ""}, {2, 2, "two words", ""}, {14, 16, "queue", ""}}},
      {"P A='it is'", {{1, 0, "P", ""}, {2, 2, "it is", ""}}},
      {"P A=\"open", {{1, 0, "P", ""}, {2, 2, "\"open", ""}}},
      {"P A=\"\"", {{1, 0, "P", ""}, {2, 5, "", "Option must specify a string value."}}},
      {"P A", {{1, 0, "P", ""}, {2, 3, "", "Option must specify a string value."}}},
      {"P W", {{1, 0, "P", ""}, {0, kNo, "W", "Unknown option letter."}}},
      {"\"my prog\" D", {{1, 0, "my prog", ""}, {5, 10, "", ""}}},
      {"\"\" D", {{1, 0, "\"\"", ""}, {5, 3, "", ""}}},
      {"\"open D", {{1, 0, "", "Main program name must be nonzero length."}, {5, 6, "", ""}}},
      {"  P  D", {{1, 2, "P", ""}, {5, 5, "", ""}}},
      // The last word -WINDEBUG and a last session switch are not options.
      {"P D -WINDEBUG", {{1, 0, "P", ""}, {5, 2, "", ""}}},
      {"P D -cbIDE1", {{1, 0, "P", ""}, {5, 2, "", ""}}},
      {"P D -cdIDE1 -windebug", {{1, 0, "P", ""}, {5, 2, "", ""}}},
      {"P -WINDEBUG D",
       {{1, 0, "P", ""}, {0, kNo, "W", "Unknown option letter."}, {6, 5, "", mustNot}, {5, 12, "", ""}}},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(Options(c.line), c.records) << "command line: " << c.line;
  }
}

// The limit is 2048 characters: 2049 are reported but kept whole, and 2048 pass.
TEST(ParseCommandLine, LongStringValueIsKeptWithItsError) {
  const std::string text(2049, 'x');
  bool ok = true;
  std::vector<Record> records = ParseExport("P A=\"" + text + "\"", &ok);
  EXPECT_FALSE(ok);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1], (Record{2, 5, text, "Too many characters in COBOL option value."}));
  // A value too long for a record's 16-bit length is cut, never lost with the whole parse.
  records = ParseExport("P A=" + std::string(70000, 'y'), &ok);
  // Main record, option and end record: the end record still follows the shortened value.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].error, "Too many characters in COBOL option value.");
  // Only a lower bound, so the test does not fix the exact place of the cut.
  EXPECT_GT(records[1].value.size(), 60000u);
  records = ParseExport("P A=\"" + text.substr(1) + "\"", &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(records[1].value.size(), 2048u);
}

TEST(ParseCommandLine, AtMostTwentyOneArgumentsAreSplitOff) {
  // Thirty words: the 21st argument keeps the rest, so a final -WINDEBUG is no longer the
  // last argument and is parsed as options.
  std::string line = "P";
  for (int i = 0; i < 28; ++i) line += " K";
  line += " -WINDEBUG";
  const std::vector<Record> records = Options(line);
  ASSERT_EQ(records.size(), 1u + 28 + 2);
  EXPECT_EQ(records[29], (Record{0, kNo, "W", "Unknown option letter."}));

  SplitArguments split = SplitCommandLineArguments(line, "/bin/host");
  // The module path is argument 0 and comes on top of the 21. P and 19 K's fill the first 20,
  // which leaves nine K's and -WINDEBUG for the last.
  ASSERT_EQ(split.arguments.size(), 22u);
  EXPECT_EQ(split.arguments[0], "/bin/host");
  EXPECT_EQ(split.arguments[21], "K K K K K K K K K -WINDEBUG");

  std::string shorter = "P";
  for (int i = 0; i < 18; ++i) shorter += " K";
  // Twenty words stay below the limit, so -WINDEBUG is an argument of its own, and being the last
  // it is dropped.
  shorter += " -WINDEBUG";
  split = SplitCommandLineArguments(shorter, "");
  EXPECT_EQ(split.arguments.size(), 20u);  // module, P, 18 K's
}

// Blanks inside quotes or slashes do not split, and an open quote runs to the end of the line. A
// session switch counts once a final -WINDEBUG is gone; its name loses the dash and is cut to 14
// characters. An unknown one such as -cx stays an argument.
TEST(SplitCommandLineArguments, QuotesDelimitersAndSessionSwitches) {
  struct Case {
    const char* line;
    std::vector<std::string> arguments;  // from argument 1
    const char* session;
    bool modeD;
    bool modeC;
  } cases[] = {
      {"P A=\"x y\" B", {"P", "A=\"x y\"", "B"}, "", false, false},
      {"P A=/x y/ B", {"P", "A=/x y/", "B"}, "", false, false},
      {"P A='x y", {"P", "A='x y"}, "", false, false},
      {"P  X=a b  ", {"P", "X=a", "b"}, "", false, false},
      {"P -cbSESSION", {"P"}, "cbSESSION", false, false},
      {"P -cdLONGSESSIONNAME12345", {"P"}, "cdLONGSESSIONN", true, false},
      {"P -cC1 -WINDEBUG", {"P"}, "cC1", false, true},
      {"P -cx", {"P", "-cx"}, "", false, false},
      {"", {}, "", false, false},
  };
  for (const Case& c : cases) {
    const SplitArguments split = SplitCommandLineArguments(c.line, "m");
    // Skips the module name, which is there even for an empty line.
    std::vector<std::string> rest(split.arguments.begin() + 1, split.arguments.end());
    EXPECT_EQ(rest, c.arguments) << c.line;
    EXPECT_EQ(split.sessionName, c.session) << c.line;
    EXPECT_EQ(split.sessionRequested, c.session[0] != '\0') << c.line;
    EXPECT_EQ(split.sessionModeD, c.modeD) << c.line;
    EXPECT_EQ(split.sessionModeC, c.modeC) << c.line;
  }
  // The block leaves out the module name and ends each argument with a NUL, so the expected string
  // needs its length given.
  EXPECT_EQ(BuildArgumentBlock(SplitCommandLineArguments("P D", "m")), std::string("P\0D\0", 4));
}

TEST(ParseCommandLine, StoredOptionStringsComeFirstWithoutColumns) {
  // The provider fills two strings, the general defaults and those of the named program. T=5
  // appears only if the parser passes on the name PAY.
  SetProgramOptionStringsProvider([](std::string_view name, std::string* defaults, std::string* program) {
    *defaults = "B=10";
    *program = name == "PAY" ? "T=5" : "";
  });
  // A value set beforehand shows that the parse replaces the variable and does not add to it.
  OsSetEnv("KV_RUNTIME_OPTIONS", "x");
  // The NUL after PAY takes a column, so B stands at 4 and the end record at 9, the block's
  // length.
  const std::string block = std::string("PAY\0B=20\0", 9);
  ParsedRecords parsed = ParseCommandLine({block.data(), static_cast<uint32_t>(block.size()), 0});
  const std::vector<Record> records = Decode(parsed.buffer, parsed.length);
  std::free(parsed.buffer);
  SetProgramOptionStringsProvider(nullptr);
  // Both B records are kept, the stored 10 before the 20 from the command line; the parser does
  // not merge repeated options.
  const std::vector<Record> expected = {
      {1, 0, "PAY", ""}, {3, kNo, "10", ""}, {11, kNo, "5", ""}, {3, 4, "20", ""}, {127, 9, "", ""}};
  EXPECT_EQ(records, expected);
  const char* options = nullptr;
  ASSERT_EQ(OsGetEnv("KV_RUNTIME_OPTIONS", &options), 0);
  EXPECT_STREQ(options, "B=10 T=5  B=20");
  OsSetEnv("KV_RUNTIME_OPTIONS", nullptr);
}

TEST(ReadOptionRecord, RejectsMalformedRecords) {
  // In turn: a length smaller than the five-byte header, a length of 32 with only 7 bytes present,
  // and a value without its NUL. The last call below passes 3 bytes, too few for a header.
  const uint8_t shortLength[] = {0x00, 0x03, 0, 0, 1, 0, 0};
  const uint8_t tooLong[] = {0x00, 0x20, 0, 0, 1, 0, 0};
  const uint8_t noNul[] = {0x00, 0x07, 0, 0, 1, 'a', 'b'};
  OptionRecordView view{};
  EXPECT_FALSE(ReadOptionRecord(shortLength, sizeof shortLength, &view));
  EXPECT_FALSE(ReadOptionRecord(tooLong, sizeof tooLong, &view));
  EXPECT_FALSE(ReadOptionRecord(noNul, sizeof noNul, &view));
  EXPECT_FALSE(ReadOptionRecord(noNul, 3, &view));
}

}  // namespace
}  // namespace zep::engine
