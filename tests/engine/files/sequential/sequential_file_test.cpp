/*
 * Exercises sequential files end to end by sending request messages and comparing the statuses,
 * returned records and raw bytes on disk with literal expectations. A typical test puts bytes in a
 * scratch file, opens it through the fixture, reads or writes records by handle, closes it and
 * then looks at the file again. The fixture's helpers share one client, whose last answer supplies
 * the handle, record length and Info, so these must be fetched before the next request goes out.
 * Advancing codes are also decoded by a direct call, and the last test appends from several
 * processes at once.
 */
#include "engine/files/sequential/sequential_file.h"

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/files/open/common_open.h"
#include "engine/host/local_file_services.h"
#include "tests/support/file_test_support.h"
#include "tests/support/fap_client.h"
#include "tests/support/open_modes.h"

namespace zep::engine {
namespace {

using testing::FapClient;
using testing::ReadFileBytes;
using testing::ScratchDirectory;
using testing::WriteFileBytes;
using namespace testing::OpenModes;

// The defaults describe a line file opened for input with fixed records of at most 80 bytes. Tests
// override members with designated initializers, which C++ accepts only in declaration order, so
// reordering the members breaks the callers.
struct OpenSpec {
  uint32_t opnFlg = kSeqInput;
  // Zero leaves the field out of the request, which the print file tests and the default type case
  // rely on.
  uint32_t type = kSeqTypeLine;  // FileType
  uint32_t maximum = 80;
  bool variable = false;
  // Sent only when `variable` is set; a fixed file that needs a MinRecLen passes it through
  // `extra`.
  uint32_t minimum = 0;
  std::vector<std::pair<uint8_t, uint32_t>> extra = {};  // further integer fields
};

// Holds the scratch directory and the client that the helpers share. Each helper builds one
// request, sends it and hands back its status, so a test can expect a refusal as easily as a
// success.
class SequentialFileTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallLocalFileServices(); }

  // Sets the handle to 0 when the open is refused. The answer stays in the client afterwards, so a
  // caller can still ask for its Info field.
  FapStatus Open(const std::string& name, const OpenSpec& spec, uint32_t* handle) {
    uint32_t opnFlg = spec.opnFlg | (spec.variable ? kOpnVariableRecords : 0);
    client_.Request(FapFunc::Open).Int(FapField::Org, FapOrg::Sequential).Text(FapField::File, dir_.File(name));
    client_.OpenFlags(opnFlg).Int(FapField::MaxRecLen, spec.maximum);
    if (spec.type) client_.Int(FapField::FileType, spec.type);
    if (spec.variable) client_.Int(FapField::MinRecLen, spec.minimum);
    for (auto [tag, value] : spec.extra) client_.Int(tag, value);
    FapStatus status = client_.Send();
    *handle = status == 0 ? client_.Handle() : 0;
    return status;
  }
  // Records a failure but does not stop the test: the fatal ASSERT macros need a function
  // returning void, and this one returns the handle, which is 0 after a refused open.
  uint32_t MustOpen(const std::string& name, const OpenSpec& spec) {
    uint32_t handle = 0;
    EXPECT_EQ(Open(name, spec, &handle), 0u) << name;
    return handle;
  }
  // The data is taken by value because the client wants a pointer to writable bytes as the record
  // area. Its size becomes RecLen, so an empty string asks for a record of length 0.
  FapStatus Write(uint32_t handle, std::string data, uint32_t advFlg = 0) {
    client_.Request(FapFunc::WriteNext).HandleField(handle).Int(FapField::RecLen, static_cast<uint32_t>(data.size()));
    if (advFlg) client_.Int(FapField::AdvFlg, advFlg);
    return client_.Send(reinterpret_cast<uint8_t*>(data.data()));
  }
  FapStatus Rewrite(uint32_t handle, std::string data) {
    client_.Request(FapFunc::RewriteLast).HandleField(handle).Int(FapField::RecLen, static_cast<uint32_t>(data.size()));
    return client_.Send(reinterpret_cast<uint8_t*>(data.data()));
  }
  // READ NEXT into an area of `capacity` bytes: the status, the record and the Info.
  FapStatus Read(uint32_t handle, uint32_t capacity, std::string* record, uint32_t* info = nullptr) {
    // The '#' filler cannot be mistaken for padding or for the data these tests use, and the extra
    // byte keeps the area non-empty even for a capacity of 0.
    std::vector<uint8_t> area(capacity + 1, '#');
    client_.Request(FapFunc::ReadNext).HandleField(handle).Int(FapField::RecLen, capacity);
    FapStatus status = client_.Send(area.data());
    // An answer without RecLen counts as length 0. The copy below is limited to the capacity, so a
    // larger reported length cannot make it run past the area.
    uint32_t length = client_.Integer(FapField::RecLen).value_or(0);
    *record = std::string(reinterpret_cast<char*>(area.data()), std::min(length, capacity));
    if (info) *info = client_.Integer(FapField::Info).value_or(0);
    return status;
  }
  // Reads until a status other than 0 and requires that status to be the end of file. The limit of
  // 1000 keeps a file that never ends from looping forever: the read after the 1000th record still
  // has status 0, which fails the check.
  std::vector<std::string> ReadAll(uint32_t handle, uint32_t capacity) {
    std::vector<std::string> records;
    std::string record;
    FapStatus status = 0;
    while ((status = Read(handle, capacity, &record)) == 0 && records.size() < 1000) records.push_back(record);
    EXPECT_EQ(status, kSeqStatusAtEnd);
    return records;
  }
  FapStatus Close(uint32_t handle) { return client_.Close(handle, FapOrg::Sequential); }

  ScratchDirectory dir_;
  FapClient client_;
};

TEST_F(SequentialFileTest, LineFilesAreReadByTheTerminatorRules) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> records;
  };
  // Line feeds and carriage returns are not symmetrical here. In "AB\n\nCD" the second LF merely
  // advances and gives no record, while in "AB\r\rCD\r" the second CR ends an empty record. Bytes
  // after 0x1A are never returned, so "EF" is missing from the expected list.
  const Case cases[] = {
      {"CR LF", "AB\r\nCD\r\n", {"AB", "CD"}},
      {"LF alone, empty line is advancing", "AB\n\nCD", {"AB", "CD"}},
      {"form feeds before a record", "\f\fAB\r\f\nCD\r", {"AB", "CD"}},
      {"LF then one CR", "AB\n\rCD\n", {"AB", "CD"}},
      {"CR CR is an empty record", "AB\r\rCD\r", {"AB", "", "CD"}},
      {"0x1A ends the file",
       "AB\r\nCD\x1A"
       "EF\r\n",
       {"AB", "CD"}},
      {"0x1A alone", "AB\r\n\x1A", {"AB"}},
      {"no last terminator", "AB\r\nCD", {"AB", "CD"}},
      {"empty file", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(dir_.File("LINES"), c.bytes);
    uint32_t handle = MustOpen("LINES", {.opnFlg = kSeqInput, .variable = true});
    EXPECT_EQ(ReadAll(handle, 80), c.records);
    EXPECT_EQ(Close(handle), 0u);
  }
}

TEST_F(SequentialFileTest, SpecialBytesAreFoundAtEveryPlaceOfALongLine) {
  // Lines of 40 characters, plain or of bytes above 0x7F, with one special byte at each place
  // in turn: a terminator ends the record read there and makes the WRITE of the line fail; a
  // tab is a character of the line.
  const struct {
    const char* what;
    char filler;
  } fillers[] = {{"plain characters", 'x'}, {"bytes above 0x7F", static_cast<char>(0xE9)}};
  // The first four end a line when read and are refused when written; the tab is the one that must
  // pass both ways.
  const char specials[] = {'\r', '\n', '\f', '\x1A', '\t'};
  for (const auto& f : fillers) {
    for (char special : specials) {
      for (size_t at = 1; at < 40; ++at) {  // at 0 line feeds and form feeds are advancing
        SCOPED_TRACE(std::string(f.what) + ", byte " + std::to_string(static_cast<int>(special)) + " at " +
                     std::to_string(at));
        // Forty characters stay well below the maximum of 80, so a refused WRITE can be due only
        // to the special byte and not to the length.
        std::string line(40, f.filler);
        line[at] = special;
        const bool terminator = special != '\t';
        WriteFileBytes(dir_.File("LONG"), line + "\r\n");
        uint32_t handle = MustOpen("LONG", {.opnFlg = kSeqInput, .variable = true});
        std::string record;
        ASSERT_EQ(Read(handle, 80, &record), 0u);
        if (terminator) {
          // Only the first record is checked. What follows the terminator depends on which byte it
          // is, and the terminator rules are tested separately.
          EXPECT_EQ(record, line.substr(0, at));
        } else {
          // The tab stands in column at + 1; spaces run to the next stop of 8, 12, 16, ...
          size_t next = at + 1, stop = 8;
          while (stop <= next && stop <= 72) stop += 4;
          // For at = 3 the tab is in column 4, the stop is 8 and 4 spaces follow. For at = 7 it is
          // in column 8, which is itself a stop, so the next one, 12, applies and again gives 4.
          // The single space past column 72 is not reached with at below 40; the tab stop test
          // covers it.
          size_t spaces = stop > 72 ? 1 : stop - next;
          EXPECT_EQ(record, line.substr(0, at) + std::string(spaces, ' ') + line.substr(at + 1));
        }
        EXPECT_EQ(Close(handle), 0u);
        handle = MustOpen("OUT", {.opnFlg = kSeqOutput, .variable = true});
        EXPECT_EQ(Write(handle, line), terminator ? kSeqStatusTerminatorInData : FapStatus{0});
        EXPECT_EQ(Close(handle), 0u);
      }
    }
  }
}

TEST_F(SequentialFileTest, TabsExpandToTheTabStops) {
  struct Case {
    const char* what;
    std::string line;
    std::string record;
    std::vector<uint8_t> stops;  // empty: the default stops
  };
  // A tab in column 1 gives 7 spaces, so X lands in column 8. With stops 4 and 6, the tab in
  // column 2 becomes 2 spaces and B lands in column 4, then the tab in column 5 becomes 1 space
  // and C lands in column 6. A tab in column 76 is past the last stop and becomes one space. A
  // stop list holding just 0 turns expansion off.
  const Case cases[] = {
      {"first character", "\tX", std::string(7, ' ') + "X", {}},
      {"after seven characters", "ABCDEFG\tX", "ABCDEFG    X", {}},
      {"past the last stop", std::string(75, 'a') + "\tX", std::string(75, 'a') + " X", {}},
      {"own stops", "A\tB\tC", "A  B C", {4, 6}},
      {"no stops keep the tab", "A\tB", "A\tB", {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(dir_.File("TABS"), c.line + "\r\n");
    // The request is built by hand because TabStops is a byte field, and the `extra` list of an
    // OpenSpec carries integers only.
    client_.Request(FapFunc::Open).Int(FapField::Org, FapOrg::Sequential).Text(FapField::File, dir_.File("TABS"));
    client_.OpenFlags(kSeqInput | kOpnVariableRecords).Int(FapField::MaxRecLen, 200).Int(FapField::FileType, 1);
    client_.Int(FapField::MinRecLen, 0);
    // Leaving the field out selects the default stops, which is different from sending a list that
    // holds 0.
    if (!c.stops.empty()) client_.Bytes(FapField::TabStops, c.stops);
    ASSERT_EQ(client_.Send(), 0u);
    uint32_t handle = client_.Handle();
    std::string record;
    EXPECT_EQ(Read(handle, 200, &record), 0u);
    EXPECT_EQ(record, c.record);
    EXPECT_EQ(Close(handle), 0u);
  }
}

TEST_F(SequentialFileTest, ALongLineIsCutToTheRecordAreaWithInfo) {
  // The second line shows that the 20 characters cut from the first are dropped: the next READ
  // starts at "NEXT" and not at the rest of the long line.
  WriteFileBytes(dir_.File("LONG"), std::string(100, 'x') + "\r\nNEXT\r\n");
  uint32_t handle = MustOpen("LONG", {.opnFlg = kSeqInput, .maximum = 100});
  std::string record;
  uint32_t info = 0;
  EXPECT_EQ(Read(handle, 80, &record, &info), 0u);
  EXPECT_EQ(record, std::string(80, 'x'));
  EXPECT_EQ(info, kSeqStatusRecordCut);
  // Fixed line records are padded with spaces to the area.
  EXPECT_EQ(Read(handle, 8, &record, &info), 0u);
  // The area has room for 8 bytes, but the answered length is 4, so the padding does not show in
  // the record.
  EXPECT_EQ(record, "NEXT");
  EXPECT_EQ(info, 0u);
  EXPECT_EQ(Close(handle), 0u);
}

TEST_F(SequentialFileTest, FixedLineRecordsArePaddedWithSpaces) {
  WriteFileBytes(dir_.File("PAD"), "AB\r\n");
  uint32_t handle = MustOpen("PAD", {.opnFlg = kSeqInput, .maximum = 6});
  // The area is examined directly because the fixture's Read returns just the RecLen bytes, here
  // "AB", and would hide the padding.
  std::vector<uint8_t> area(6, '#');
  client_.Request(FapFunc::ReadNext).HandleField(handle).Int(FapField::RecLen, 6);
  ASSERT_EQ(client_.Send(area.data()), 0u);
  EXPECT_EQ(std::string(area.begin(), area.end()), "AB    ");
  // RecLen counts the characters of the line, not the 6 bytes filled in the area.
  EXPECT_EQ(client_.Integer(FapField::RecLen).value_or(0), 2u);
  EXPECT_EQ(Close(handle), 0u);
}

TEST_F(SequentialFileTest, LineFilesAreWrittenWithCarriageReturnAndLineFeed) {
  uint32_t handle = MustOpen("OUT", {.opnFlg = kSeqOutput, .variable = true});
  EXPECT_EQ(Write(handle, "AB"), 0u);
  EXPECT_EQ(Write(handle, ""), 0u);
  EXPECT_EQ(Write(handle, "C\rD"), kSeqStatusTerminatorInData);
  // One byte over the default maximum of 80.
  EXPECT_EQ(Write(handle, std::string(81, 'x')), kSeqStatusRecordTooLong);
  EXPECT_EQ(Close(handle), 0u);
  // Both refused records leave no trace, not even the "C" before the carriage return. The empty
  // record is a bare CR LF.
  EXPECT_EQ(ReadFileBytes(dir_.File("OUT")), "AB\r\n\r\n");
  // EXTEND appends; reading shows the records written.
  handle = MustOpen("OUT", {.opnFlg = kSeqExtend, .variable = true});
  EXPECT_EQ(Write(handle, "CD"), 0u);
  EXPECT_EQ(Close(handle), 0u);
  handle = MustOpen("OUT", {.opnFlg = kSeqInput, .variable = true});
  // The empty record comes back because its line ends in CR LF; a second bare LF would have been
  // taken as advancing.
  EXPECT_EQ(ReadAll(handle, 80), (std::vector<std::string>{"AB", "", "CD"}));
  EXPECT_EQ(Close(handle), 0u);
}

TEST_F(SequentialFileTest, ExtendDropsAnEndOfFileMark) {
  // The mark has to go before the new record is appended: a reader stops at 0x1A and would never
  // reach "CD" behind it.
  WriteFileBytes(dir_.File("MARK"), "AB\r\n\x1A");
  uint32_t handle = MustOpen("MARK", {.opnFlg = kSeqExtend, .variable = true});
  EXPECT_EQ(Write(handle, "CD"), 0u);
  EXPECT_EQ(Close(handle), 0u);
  EXPECT_EQ(ReadFileBytes(dir_.File("MARK")), "AB\r\nCD\r\n");
}

TEST_F(SequentialFileTest, PrintFilesAdvanceAsAsked) {
  // AdvFlg: flags in the low byte (0x01 lines, 0x04 page, 0x80 after), count in the next.
  constexpr uint32_t kBefore1 = 0x0101, kBefore2 = 0x0201, kAfter1 = 0x0181, kPage = 0x0004;
  // This local type hides the fixture's method of the same name inside the test, which is why the
  // call further down needs `this->`.
  struct Write {
    std::string data;
    uint32_t advFlg;
  };
  struct Case {
    const char* what;
    uint32_t lines;
    uint32_t printFlags;
    uint32_t columns;
    std::vector<Write> writes;
    std::string bytes;
  };
  // With 66 lines to a page, A's single line feed plus the 65 that follow make 66, so B starts the
  // next page. With 60 lines, 59 line feeds put A on the last line, and the next advance becomes
  // one form feed instead of a line feed. With auto line feed, B's advance of one line writes
  // nothing because the CR after A already feeds it, except at the end of the page, where the form
  // feed is still written.
  const Case cases[] = {
      {"before and after", 0, 4, 0, {{"A", kBefore2}, {"B", kAfter1}}, "\n\nA\rB\r\n"},
      {"page without form feed fills the page",
       66,
       0x40,
       0,
       {{"A", kBefore1}, {"B", kPage}},
       "\nA\r" + std::string(65, '\n') + "B\r"},
      {"end of page is one form feed",
       60,
       4,
       0,
       {{"A", 59 << 8 | 1}, {"B", kBefore1}},
       std::string(59, '\n') + "A\r\fB\r"},
      {"auto line feed takes the place of one line", 0, 0x10, 0, {{"A", kBefore1}, {"B", kBefore1}}, "\nA\rB\r"},
      {"auto line feed at the end of the page", 3, 0x10, 0, {{"A", kBefore2}, {"B", kBefore1}}, "\n\nA\r\fB\r"},
      {"columns cut, trailing spaces trimmed", 0, 4, 3, {{"ABCD", kAfter1}, {"E  ", kAfter1}}, "ABC\r\nE\r\n"},
      {"page with a form feed", 0, 4, 0, {{"A", kPage}}, "\fA\r"},
      {"count 0 advances nothing", 0, 4, 0, {{"A", 0x0001}}, "A\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The type of 0 keeps FileType out of the request, so the open flag alone marks this as a line
    // file.
    OpenSpec spec{.opnFlg = kSeqOutput | kOpnLineKind, .type = 0, .variable = true};
    // Zero means the field is not sent at all, both here and for the columns.
    if (c.lines) spec.extra.push_back({FapField::Lines, c.lines});
    if (c.columns) spec.extra.push_back({FapField::Columns, c.columns});
    spec.extra.push_back({FapField::PrintFlags, c.printFlags});
    uint32_t handle = MustOpen("PRINT", spec);
    for (const Write& w : c.writes) EXPECT_EQ(this->Write(handle, w.data, w.advFlg), 0u);
    EXPECT_EQ(Close(handle), 0u);
    EXPECT_EQ(ReadFileBytes(dir_.File("PRINT")), c.bytes);
  }
}

TEST_F(SequentialFileTest, APrintFileEjectsAPageAtClose) {
  OpenSpec spec{.opnFlg = kSeqOutput | kOpnLineKind, .type = 0, .variable = true};
  spec.extra = {{FapField::Lines, 4}, {FapField::PrintFlags, 0x200 | 0x40}};
  uint32_t handle = MustOpen("EJECT", spec);
  EXPECT_EQ(Write(handle, "A", 0x0101), 0u);
  EXPECT_EQ(Close(handle), 0u);
  // The line feed before A and the three written at CLOSE add up to the 4 lines of the page.
  EXPECT_EQ(ReadFileBytes(dir_.File("EJECT")), "\nA\r\n\n\n");
}

TEST_F(SequentialFileTest, AdvancingIsDecoded) {
  struct Case {
    uint32_t advFlg;
    uint32_t flags;
    uint32_t count;
  };
  // The second byte is the count, as in 0x0301 for 3 lines. A bare 0x80 becomes one line after the
  // record. Codes with 0x40 set are another spelling: 0x41 means a page and 0x42 one line,
  // whatever the count byte holds here, and 0x80 still moves the advance behind the record.
  const Case cases[] = {
      {0x181, 0x81, 1}, {0x0301, 0x01, 3}, {0x0004, 0x04, 0}, {0x0080, 0x81, 1},
      {0x41, 0x04, 0},  {0xC1, 0x84, 0},   {0x42, 0x01, 1},   {0xC2, 0x81, 1},
  };
  for (const Case& c : cases) {
    Advancing advancing = DecodeAdvancing(c.advFlg);
    EXPECT_EQ(advancing.flags, c.flags) << std::hex << c.advFlg;
    EXPECT_EQ(advancing.count, c.count) << std::hex << c.advFlg;
  }
}

TEST_F(SequentialFileTest, BinaryFilesRoundTripInTheirFormats) {
  uint32_t handle = MustOpen("FIXED", {.opnFlg = kSeqOutput, .type = kSeqTypeBinary, .maximum = 4});
  EXPECT_EQ(Write(handle, "ABCD"), 0u);
  EXPECT_EQ(Write(handle, "EFGH"), 0u);
  EXPECT_EQ(Write(handle, "IJ"), kSeqStatusRecordTooShort);
  EXPECT_EQ(Close(handle), 0u);
  // Fixed binary records stand next to each other without separators, and the refused short record
  // adds nothing.
  EXPECT_EQ(ReadFileBytes(dir_.File("FIXED")), "ABCDEFGH");
  handle = MustOpen("FIXED", {.opnFlg = kSeqInput, .type = kSeqTypeBinary, .maximum = 4});
  std::string record;
  uint32_t info = 0;
  EXPECT_EQ(Read(handle, 3, &record, &info), 0u);
  EXPECT_EQ(record, "ABC");
  EXPECT_EQ(info, kSeqStatusRecordCut);
  // The cut READ used up its whole record, so "D" is skipped and just the second record is left.
  EXPECT_EQ(ReadAll(handle, 4), std::vector<std::string>{"EFGH"});
  EXPECT_EQ(Close(handle), 0u);

  handle =
      MustOpen("VAR", {.opnFlg = kSeqOutput, .type = kSeqTypeBinary, .maximum = 300, .variable = true, .minimum = 1});
  EXPECT_EQ(Write(handle, "hello"), 0u);
  EXPECT_EQ(Write(handle, std::string(300, 'z')), 0u);
  EXPECT_EQ(Write(handle, ""), kSeqStatusRecordTooShort);
  EXPECT_EQ(Close(handle), 0u);
  // Each variable record has its length before and after it as 4 bytes, lowest byte first: 300 is
  // 0x012C and is stored as 2C 01 00 00. The explicit size of 4 is needed because a string made
  // from the bare literal would end at its first zero byte.
  std::string expected = std::string("\x05\0\0\0", 4) + "hello" + std::string("\x05\0\0\0", 4) +
                         std::string("\x2C\x01\0\0", 4) + std::string(300, 'z') + std::string("\x2C\x01\0\0", 4);
  EXPECT_EQ(ReadFileBytes(dir_.File("VAR")), expected);
  handle =
      MustOpen("VAR", {.opnFlg = kSeqInput, .type = kSeqTypeBinary, .maximum = 300, .variable = true, .minimum = 1});
  EXPECT_EQ(ReadAll(handle, 300), (std::vector<std::string>{"hello", std::string(300, 'z')}));
  EXPECT_EQ(Close(handle), 0u);
}

// OPEN inspects the first record only, so damage there refuses the file, while damage in the
// second record shows up when a READ gets to it.
TEST_F(SequentialFileTest, DamagedVariableFilesAreRefused) {
  const std::string five("\x05\0\0\0", 4);
  struct Case {
    const char* what;
    std::string bytes;
    FapStatus openStatus;
    FapStatus readStatus;  // of the second READ
  };
  // Against a minimum of 2 and a maximum of 10, the first lengths 1 and 11 are out of range. The
  // length 0xFF promises 255 bytes where 2 follow. The bytes 00 00 01 00 are 65536, and the last
  // case promises 5 bytes but holds 2.
  const Case cases[] = {
      {"first trailing length differs", five + "hello" + std::string("\x06\0\0\0", 4), kSeqStatusMalformed, 0},
      {"first length past the end", std::string("\xFF\0\0\0", 4) + "ab", kSeqStatusMalformed, 0},
      {"first record too short", std::string("\x01\0\0\0", 4) + "h" + std::string("\x01\0\0\0", 4),
       kSeqStatusFirstTooShort, 0},
      {"first record too long", std::string("\x0B\0\0\0", 4) + "hello world" + std::string("\x0B\0\0\0", 4),
       kSeqStatusFirstTooLong, 0},
      {"second trailing length differs", five + "hello" + five + five + "world" + std::string("\x07\0\0\0", 4), 0,
       kSeqStatusLengthsDiffer},
      {"second length too large", five + "hello" + five + std::string("\0\0\x01\0", 4), 0, kSeqStatusLengthTooLarge},
      {"second record cut short", five + "hello" + five + five + "wo", 0, kSeqStatusLengthsDiffer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(dir_.File("BAD"), c.bytes);
    uint32_t handle = 0;
    OpenSpec spec{.opnFlg = kSeqInput, .type = kSeqTypeBinary, .maximum = 10, .variable = true, .minimum = 2};
    ASSERT_EQ(Open("BAD", spec, &handle), c.openStatus);
    // A refused open gives no handle, so there is nothing to read or close.
    if (c.openStatus) continue;
    std::string record;
    EXPECT_EQ(Read(handle, 10, &record), 0u);
    EXPECT_EQ(Read(handle, 10, &record), c.readStatus);
    EXPECT_EQ(Close(handle), 0u);
  }
}

TEST_F(SequentialFileTest, ExtendOfAFixedFileOfPartialRecordsIsRefused) {
  // Five bytes are one record of 4 and a remainder of 1, so an appended record would not start on
  // a record boundary.
  WriteFileBytes(dir_.File("PART"), "ABCDE");
  uint32_t handle = 0;
  EXPECT_EQ(Open("PART", {.opnFlg = kSeqExtend, .type = kSeqTypeBinary, .maximum = 4}, &handle),
            kSeqStatusFirstTooLong);
}

TEST_F(SequentialFileTest, OpenRequestsAreChecked) {
  // The file exists so that the other cases are refused for their request and not for a missing
  // file.
  WriteFileBytes(dir_.File("ANY"), "");
  struct Case {
    const char* what;
    OpenSpec spec;
    std::vector<std::pair<uint8_t, uint32_t>> fields;
    FapStatus status;
  };
  // In the case with 66 records of 1000 bytes, the block would come to 66000 bytes. The File and
  // CollSeq entries are markers for the loop below and are not sent as integers.
  const Case cases[] = {
      {"random access", {.opnFlg = kSeqInput | kOpnRandom}, {}, kSeqStatusBadOpenFlags},
      {"delete permission", {.opnFlg = kSeqInput | kOpnDelete}, {}, kSeqStatusBadOpenFlags},
      {"file type 4", {.type = 4}, {}, kSeqStatusBadFileType},
      {"file type 256", {.type = 256}, {}, kSeqStatusBadFileType},
      {"default type 5", {.type = 0}, {{FapField::DefType, 5}}, kSeqStatusBadFileType},
      {"maximum above 65535", {.maximum = 65536}, {}, kSeqStatusBadMaximum},
      {"fixed minimum differs", {.maximum = 10}, {{FapField::MinRecLen, 5}}, kSeqStatusBadRecordSizes},
      {"variable minimum not below", {.maximum = 10, .variable = true, .minimum = 10}, {}, kSeqStatusBadRecordSizes},
      {"both block sizes", {}, {{FapField::MaxBlkLen, 512}, {FapField::MaxBlkRecs, 2}}, kSeqStatusBadBlockSizes},
      {"block of records too large", {.maximum = 1000}, {{FapField::MaxBlkRecs, 66}}, kSeqStatusBadBlockSizes},
      {"minimum block above block",
       {},
       {{FapField::MaxBlkLen, 100}, {FapField::MinBlkLen, 200}},
       kSeqStatusBadBlockSizes},
      {"collating sequence of 2 bytes", {}, {{FapField::CollSeq, 0x0101}}, kSeqStatusBadCollSeq},
      {"missing file", {.opnFlg = kSeqInput}, {{FapField::File, 0}}, kStatusMustExist},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpenSpec spec = c.spec;
    spec.extra = c.fields;
    std::string name = "ANY";
    // A File entry in first place means that the name of a file that does not exist is to be used;
    // the entry is removed so that it does not reach the request.
    if (!spec.extra.empty() && spec.extra[0].first == FapField::File) {
      name = "MISSING";
      spec.extra.clear();
    }
    // CollSeq is a byte field, so its request is built here with a table of 2 bytes instead of
    // going through the integer list.
    if (!spec.extra.empty() && spec.extra[0].first == FapField::CollSeq) {
      spec.extra.clear();
      client_.Request(FapFunc::Open).Int(FapField::Org, FapOrg::Sequential).Text(FapField::File, dir_.File(name));
      client_.OpenFlags(spec.opnFlg).Int(FapField::MaxRecLen, spec.maximum).Bytes(FapField::CollSeq, {1, 2});
      EXPECT_EQ(client_.Send(), c.status);
      continue;
    }
    uint32_t handle = 0;
    EXPECT_EQ(Open(name, spec, &handle), c.status);
    // If a request that should be refused is accepted, the failure is already recorded; closing
    // the handle keeps the file from staying open during the later cases.
    if (handle) IgnoreStatus(Close(handle));
  }
}

TEST_F(SequentialFileTest, OpenAnswersInfoAndEchoesTheCollatingSequence) {
  // An optional file created by EXTEND: Info 5.
  uint32_t handle = 0;
  // Without the must-exist flag, EXTEND creates the missing file instead of refusing it.
  ASSERT_EQ(Open("NEW", {.opnFlg = kSeqExtend & ~kOpnMustExist, .variable = true}, &handle), 0u);
  EXPECT_EQ(client_.Integer(FapField::Info).value_or(0), 5u);
  EXPECT_EQ(Close(handle), 0u);
  std::vector<uint8_t> table(287, 7);
  client_.Request(FapFunc::Open).Int(FapField::Org, FapOrg::Sequential).Text(FapField::File, dir_.File("NEW"));
  client_.OpenFlags(kSeqInput | kOpnOptionInfo).Int(FapField::MaxRecLen, 80).Bytes(FapField::CollSeq, table);
  ASSERT_EQ(client_.Send(), 0u);
  handle = client_.Handle();
  EXPECT_EQ(client_.Integer(FapField::Info).value_or(0), 7u);
  FapFieldValue field;
  // The field is fetched without naming a message, so the answer has to be parsed first; it is the
  // parsed message that the next call searches.
  ASSERT_TRUE(FapParseMessage(client_.Buffer(), kFapResponseType, client_.Capacity()));
  ASSERT_TRUE(FapGetField(FapField::CollSeq, &field));
  EXPECT_EQ(field.length, 287u);
  EXPECT_EQ(Close(handle), 0u);
}

// A WRITE or REWRITE on an input file and a READ on an output file are refused with different
// statuses. For a handle that no open returned, the test requires only some failure.
TEST_F(SequentialFileTest, RecordOperationsNeedTheRightsAndState) {
  WriteFileBytes(dir_.File("DATA"), "AB\r\nCD\r\n");
  uint32_t reader = MustOpen("DATA", {.opnFlg = kSeqInput, .variable = true});
  EXPECT_EQ(Write(reader, "X"), kStatusNoRights);
  EXPECT_EQ(Rewrite(reader, "X"), kStatusNoRights);
  EXPECT_EQ(Close(reader), 0u);
  uint32_t writer = MustOpen("OUT2", {.opnFlg = kSeqOutput, .variable = true});
  std::string record;
  EXPECT_EQ(Read(writer, 10, &record), kStatusNotPermitted);
  EXPECT_EQ(Close(writer), 0u);
  client_.Request(FapFunc::ReadNext).HandleField(0x12345678);
  EXPECT_NE(client_.Send(), 0u);
}

TEST_F(SequentialFileTest, RewriteReplacesTheLastRecordRead) {
  WriteFileBytes(dir_.File("UPD"), "AB\r\nCD\r\nEF\r\n");
  uint32_t handle = MustOpen("UPD", {.opnFlg = kSeqInOut, .variable = true});
  // The file is open for update, but no READ has chosen a record yet.
  EXPECT_EQ(Rewrite(handle, "XY"), kSeqStatusNoRecordRead);
  std::string record;
  ASSERT_EQ(Read(handle, 80, &record), 0u);
  ASSERT_EQ(Read(handle, 80, &record), 0u);
  // The two refusals keep both the record and the position: the third REWRITE still replaces "CD",
  // and the READ after it continues with "EF".
  EXPECT_EQ(Rewrite(handle, "X"), kSeqStatusOtherLength);
  EXPECT_EQ(Rewrite(handle, "X\n"), kSeqStatusTerminatorInData);
  EXPECT_EQ(Rewrite(handle, "XY"), 0u);
  ASSERT_EQ(Read(handle, 80, &record), 0u);
  EXPECT_EQ(record, "EF");
  EXPECT_EQ(Read(handle, 80, &record), kSeqStatusAtEnd);
  EXPECT_EQ(Close(handle), 0u);
  EXPECT_EQ(ReadFileBytes(dir_.File("UPD")), "AB\r\nXY\r\nEF\r\n");

  // Variable binary records are rewritten inside their frame.
  handle = MustOpen("VUPD", {.opnFlg = kSeqOutput, .type = kSeqTypeBinary, .maximum = 9, .variable = true});
  EXPECT_EQ(Write(handle, "one"), 0u);
  EXPECT_EQ(Close(handle), 0u);
  handle = MustOpen("VUPD", {.opnFlg = kSeqInOut, .type = kSeqTypeBinary, .maximum = 9, .variable = true});
  ASSERT_EQ(Read(handle, 9, &record), 0u);
  EXPECT_EQ(Rewrite(handle, "two"), 0u);
  EXPECT_EQ(Close(handle), 0u);
  // The 11 bytes are 4 of length, 3 of data and 4 of length. Both lengths stay as they were
  // because the new data is as long as the old.
  EXPECT_EQ(ReadFileBytes(dir_.File("VUPD")), std::string("\x03\0\0\0two\x03\0\0\0", 11));
}

TEST_F(SequentialFileTest, ARewriteNeverReachesPastTheLineItReplaces) {
  // A line read with its tabs expanded is longer in the record area than in the file: written
  // back in place it would overwrite the terminator and the next line, so it is refused.
  WriteFileBytes(dir_.File("TABBED"), "\tX\r\nNEXT\r\n");
  uint32_t handle = MustOpen("TABBED", {.opnFlg = kSeqInOut, .variable = true});
  std::string record;
  ASSERT_EQ(Read(handle, 80, &record), 0u);
  ASSERT_EQ(record, "       X");
  // The new data has the 8 characters that the READ returned, yet the line holds only 2 in the
  // file, a tab and X, and it is that length that counts.
  EXPECT_EQ(Rewrite(handle, "       Y"), kSeqStatusOtherLength);
  ASSERT_EQ(Read(handle, 80, &record), 0u);
  EXPECT_EQ(record, "NEXT");
  EXPECT_EQ(Close(handle), 0u);
  EXPECT_EQ(ReadFileBytes(dir_.File("TABBED")), "\tX\r\nNEXT\r\n");

  // A line cut to the record area is rewritten over its first characters; the rest stays.
  WriteFileBytes(dir_.File("LONG"), "ABCDEFGH\r\nNEXT\r\n");
  handle = MustOpen("LONG", {.opnFlg = kSeqInOut, .variable = true});
  // Four of the line's 8 characters are read, so a REWRITE of 4 is accepted and "EFGH" stays
  // behind it.
  ASSERT_EQ(Read(handle, 4, &record), 0u);
  ASSERT_EQ(record, "ABCD");
  EXPECT_EQ(Rewrite(handle, "WXYZ"), 0u);
  EXPECT_EQ(Close(handle), 0u);
  EXPECT_EQ(ReadFileBytes(dir_.File("LONG")), "WXYZEFGH\r\nNEXT\r\n");
}

// Reading on after the end is not the same answer forever: two READs report the end, and the one
// after them finds no position to read from.
TEST_F(SequentialFileTest, AnEndOfFileMarkIsReportedOnceThenThereIsNoPosition) {
  WriteFileBytes(dir_.File("POS"), "AB\r\n\x1A");
  uint32_t handle = MustOpen("POS", {.opnFlg = kSeqInput, .variable = true});
  std::string record;
  ASSERT_EQ(Read(handle, 80, &record), 0u);
  EXPECT_EQ(Read(handle, 80, &record), kSeqStatusAtEnd);  // the mark is met
  EXPECT_EQ(Read(handle, 80, &record), kSeqStatusAtEnd);  // the end state is reported and reset
  EXPECT_EQ(Read(handle, 80, &record), kSeqStatusNoPosition);
  EXPECT_EQ(Close(handle), 0u);
}

TEST_F(SequentialFileTest, ProcessesAppendingToOneFileKeepEveryRecord) {
  const std::string path = dir_.File("SHARED");
  // Created before the processes start, so that all of them extend one existing file.
  WriteFileBytes(path, "");
  constexpr int kChildren = 3, kRecords = 50;
  std::vector<pid_t> children;
  for (int child = 0; child < kChildren; ++child) {
    pid_t pid = ::fork();
    if (pid == 0) {
      // The child sets up its own services and client and opens the file itself, so the processes
      // have nothing but the path in common.
      InstallLocalFileServices();
      FapClient client;
      client.Request(FapFunc::Open).Int(FapField::Org, FapOrg::Sequential).Text(FapField::File, path);
      client.OpenFlags(kSeqExtend | kOpnVariableRecords).Int(FapField::MaxRecLen, 20).Int(FapField::MinRecLen, 0);
      client.Int(FapField::FileType, kSeqTypeLine);
      // A child leaves through _exit at every point, so it neither runs the fixture's destructors
      // nor goes on with the parent's tests. The codes 2, 3 and 4 tell a failed open, write and
      // close apart.
      if (client.Send() != 0) ::_exit(2);
      uint32_t handle = client.Handle();
      for (int n = 0; n < kRecords; ++n) {
        std::string data = "P" + std::to_string(child) + "-" + std::to_string(n);
        client.Request(FapFunc::WriteNext)
            .HandleField(handle)
            .Int(FapField::RecLen, static_cast<uint32_t>(data.size()));
        if (client.Send(reinterpret_cast<uint8_t*>(data.data())) != 0) ::_exit(3);
      }
      ::_exit(client.Close(handle, FapOrg::Sequential) == 0 ? 0 : 4);
    }
    children.push_back(pid);
  }
  // The file is read only after the children have ended, so the count below cannot miss a record
  // still being written.
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  uint32_t handle = MustOpen("SHARED", {.opnFlg = kSeqInput, .variable = true});
  std::vector<std::string> records = ReadAll(handle, 20);
  EXPECT_EQ(Close(handle), 0u);
  // Three children with 50 records each make 150; a record overwritten by another process would
  // lower the count or damage a line.
  ASSERT_EQ(records.size(), size_t{kChildren * kRecords});
  for (int child = 0; child < kChildren; ++child) {
    // Records of different children may be mixed in any way, but those of one child must appear in
    // the order written. The prefix, for example "P1-", picks out one child's records, and `next`
    // is the number its next record must carry.
    int next = 0;
    for (const std::string& record : records)
      if (record.rfind("P" + std::to_string(child) + "-", 0) == 0) {
        EXPECT_EQ(record, "P" + std::to_string(child) + "-" + std::to_string(next));
        ++next;
      }
    // Catches records missing from the end of a child's sequence, which the comparison in the loop
    // would not notice.
    EXPECT_EQ(next, kRecords);
  }
}

}  // namespace
}  // namespace zep::engine
