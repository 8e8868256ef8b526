// Stored sequential files compared with what independent tools read and write:
// - `expand` for the tab rule of line files (a tab stop at column c here is expand's stop c - 1,
//   expand counting columns from 0);
// - gfortran's unformatted sequential files, whose record markers are the variable binary
//   format (a 4-byte little-endian length before and after the data), and its unformatted
//   direct files, whose records lie back to back as fixed binary records do;
// - GnuCOBOL's line sequential output, which ends lines with LF alone where this format ends
//   them with CR LF, and drops trailing spaces where only print files drop them here.
// The tools' outputs are recorded in oracles/recorded_outputs.inc (oracles/regenerate_outputs.sh
// writes it); the live comparisons run only where expand or gfortran is installed.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/files/open/common_open.h"
#include "engine/files/sequential/sequential_file.h"
#include "engine/host/local_file_services.h"
#include "tests/support/file_test_support.h"
#include "tests/support/fap_client.h"
#include "tests/support/open_modes.h"

namespace zep::engine {
namespace {

#include "tests/engine/files/sequential/oracles/recorded_outputs.inc"

using testing::FapClient;
using testing::ReadFileBytes;
using testing::ScratchDirectory;
using testing::WriteFileBytes;
using namespace testing::OpenModes;

// AdvFlg: 0x01 lines (count in the next byte), 0x04 a page, 0x80 advancing after the record.
constexpr uint32_t kAfter2Lines = 0x0201, kBefore1Line = 0x0181, kAfterPage = 0x0004;

std::string FromHex(const char* hex) {
  std::string bytes;
  for (const char* p = hex; p[0] && p[1]; p += 2)
    bytes.push_back(static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16)));
  return bytes;
}

// Runs a shell command; true when it ends with status 0.
bool Shell(const std::string& command) {
  int status = std::system(command.c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
bool Installed(const char* tool) { return Shell(std::string("command -v ") + tool + " >/dev/null 2>&1"); }

// The test's source folder (a compiler cache may make __FILE__ relative to the build).
std::string SourceFolder() { return ZEP_SEQUENTIAL_TEST_DIR; }

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// Record k (from 1) of varrec.f90: `length` bytes, byte i (from 1) being (7i + 13k) mod 256.
std::string VarrecRecord(int k, uint32_t length) {
  std::string record(length, '\0');
  for (uint32_t i = 1; i <= length; ++i) record[i - 1] = static_cast<char>((7 * i + 13 * k) % 256);
  return record;
}
const std::vector<uint32_t> kVarrecSmall = {0, 1, 3, 80};
const std::vector<uint32_t> kVarrecFull = {0, 1, 2, 3, 7, 80, 255, 256, 1000, 4096, 65535};

struct FileSpec {
  uint32_t opnFlg = kSeqInput;
  uint32_t type = kSeqTypeLine;
  uint32_t maximum = 255;
  bool variable = true;
  std::vector<uint8_t> tabStops = {};
};

class ByteOracleTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallLocalFileServices(); }

  uint32_t Open(const std::string& path, const FileSpec& spec) {
    client_.Request(FapFunc::Open).Int(FapField::Org, FapOrg::Sequential).Text(FapField::File, path);
    client_.OpenFlags(spec.opnFlg | (spec.variable ? kOpnVariableRecords : 0)).Int(FapField::MaxRecLen, spec.maximum);
    client_.Int(FapField::FileType, spec.type);
    if (spec.variable) client_.Int(FapField::MinRecLen, 0);
    if (!spec.tabStops.empty()) client_.Bytes(FapField::TabStops, spec.tabStops);
    EXPECT_EQ(client_.Send(), 0u) << path;
    return client_.Handle();
  }
  FapStatus Write(uint32_t handle, std::string data, uint32_t advFlg = 0) {
    client_.Request(FapFunc::WriteNext).HandleField(handle).Int(FapField::RecLen, static_cast<uint32_t>(data.size()));
    if (advFlg) client_.Int(FapField::AdvFlg, advFlg);
    return client_.Send(reinterpret_cast<uint8_t*>(data.data()));
  }
  struct Read {
    std::string record;
    uint32_t info;
  };
  // Every record up to AT END, each with the Info of its READ.
  std::vector<Read> ReadAll(uint32_t handle, uint32_t capacity) {
    std::vector<Read> reads;
    std::vector<uint8_t> area(capacity);
    for (;;) {
      client_.Request(FapFunc::ReadNext).HandleField(handle).Int(FapField::RecLen, capacity);
      FapStatus status = client_.Send(area.data());
      if (status != 0) {
        EXPECT_EQ(status, kSeqStatusAtEnd);
        break;
      }
      uint32_t length = std::min(client_.Integer(FapField::RecLen).value_or(0), capacity);
      reads.push_back(
          {std::string(reinterpret_cast<char*>(area.data()), length), client_.Integer(FapField::Info).value_or(0)});
    }
    return reads;
  }
  std::vector<std::string> Records(const std::string& path, const FileSpec& spec) {
    uint32_t handle = Open(path, spec);
    std::vector<std::string> records;
    for (Read& read : ReadAll(handle, spec.maximum)) records.push_back(read.record);
    EXPECT_EQ(client_.Close(handle, FapOrg::Sequential), 0u);
    return records;
  }
  void WriteAll(const std::string& path, const FileSpec& spec, const std::vector<std::string>& records) {
    uint32_t handle = Open(path, spec);
    for (const std::string& record : records) EXPECT_EQ(Write(handle, record), 0u);
    EXPECT_EQ(client_.Close(handle, FapOrg::Sequential), 0u);
  }

  ScratchDirectory dir_;
  FapClient client_;
};

// Lines of letters, spaces and tabs, some reaching past the last default tab stop.
std::string TabbedLines() {
  std::string text = "\tX\n1234567\tY\n12345678\tZ\n\t\t\t\n" + std::string(70, 'w') + "\tpast\t\tlast\n";
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t range) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % range;
  };
  for (int line = 0; line < 300; ++line) {
    uint32_t length = next(110);
    for (uint32_t n = 0; n < length; ++n) text.push_back(next(5) == 0 ? '\t' : "ab c"[next(4)]);
    text.push_back('\n');
  }
  return text;
}

TEST_F(ByteOracleTest, TabsExpandAsExpandDoesWithEachStopOneColumnEarlier) {
  if (!Installed("expand")) GTEST_SKIP() << "expand is not installed";
  struct Case {
    const char* what;
    std::vector<uint8_t> stops;  // sent in TabStops; empty: the default stops 8, 12, ..., 72
  };
  const Case cases[] = {
      {"default stops", {}},
      {"three stops", {5, 10, 30}},
      {"close stops", {2, 3, 4, 6, 9, 13}},
  };
  const std::string input = dir_.File("TABS.TXT");
  WriteFileBytes(input, TabbedLines());
  for (const Case& c : cases) {
    std::vector<uint8_t> stops = c.stops;
    if (stops.empty())
      for (uint8_t column = 8; column <= 72; column += 4) stops.push_back(column);
    std::string list;
    for (uint8_t stop : stops) list += (list.empty() ? "" : ",") + std::to_string(stop - 1);
    const std::string output = dir_.File("EXPANDED.TXT");
    ASSERT_TRUE(Shell("expand -t " + list + " '" + input + "' > '" + output + "'")) << c.what;
    std::vector<std::string> expected = SplitLines(ReadFileBytes(output));
    // Every line but an empty one is a record (an empty line is advancing).
    std::erase(expected, std::string());

    EXPECT_EQ(Records(input, {.tabStops = c.stops}), expected) << c.what;

    // An area of 20 bytes gets the first 20 characters; what is cut shows in Info.
    uint32_t handle = Open(input, {.maximum = 20, .tabStops = c.stops});
    std::vector<Read> reads = ReadAll(handle, 20);
    EXPECT_EQ(client_.Close(handle, FapOrg::Sequential), 0u);
    ASSERT_EQ(reads.size(), expected.size()) << c.what;
    for (size_t n = 0; n < reads.size(); ++n) {
      EXPECT_EQ(reads[n].record, expected[n].substr(0, 20)) << c.what << " line " << n;
      EXPECT_EQ(reads[n].info, expected[n].size() > 20 ? kSeqStatusRecordCut : kFapSuccess) << c.what << " line " << n;
    }
  }
}

TEST_F(ByteOracleTest, VariableBinaryFilesAreGfortranUnformattedFiles) {
  const std::string recorded = FromHex(kGfortranSmallRecordsHex);
  std::vector<std::string> records;
  for (size_t k = 1; k <= kVarrecSmall.size(); ++k)
    records.push_back(VarrecRecord(static_cast<int>(k), kVarrecSmall[k - 1]));
  const FileSpec binary{.type = kSeqTypeBinary, .maximum = 100};
  // gfortran's file reads as its records ...
  WriteFileBytes(dir_.File("FORTRAN.DAT"), recorded);
  EXPECT_EQ(Records(dir_.File("FORTRAN.DAT"), binary), records);
  // ... and the same records written here are the same bytes.
  FileSpec output = binary;
  output.opnFlg = kSeqOutput;
  WriteAll(dir_.File("OURS.DAT"), output, records);
  EXPECT_EQ(ReadFileBytes(dir_.File("OURS.DAT")), recorded);
}

TEST_F(ByteOracleTest, FixedBinaryFilesAreGfortranDirectFiles) {
  const std::string recorded = FromHex(kGfortranDirectRecordsHex);
  std::vector<std::string> records;
  for (int k = 1; k <= 5; ++k) records.push_back(VarrecRecord(k, 16));
  const FileSpec fixed{.type = kSeqTypeBinary, .maximum = 16, .variable = false};
  WriteFileBytes(dir_.File("DIRECT.DAT"), recorded);
  EXPECT_EQ(Records(dir_.File("DIRECT.DAT"), fixed), records);
  FileSpec output = fixed;
  output.opnFlg = kSeqOutput;
  WriteAll(dir_.File("OURS.DAT"), output, records);
  EXPECT_EQ(ReadFileBytes(dir_.File("OURS.DAT")), recorded);
}

TEST_F(ByteOracleTest, VariableBinaryRecordsUpToTheLargestRoundTripThroughGfortran) {
  if (!Installed("gfortran")) GTEST_SKIP() << "gfortran is not installed";
  const std::string program = dir_.File("varrec");
  ASSERT_TRUE(Shell("gfortran -o '" + program + "' '" + SourceFolder() + "/oracles/varrec.f90'"));
  const std::string fortranFile = dir_.File("FORTRAN.DAT"), ourFile = dir_.File("OURS.DAT");
  ASSERT_TRUE(Shell("'" + program + "' write '" + fortranFile + "'"));
  std::vector<std::string> records;
  for (size_t k = 1; k <= kVarrecFull.size(); ++k)
    records.push_back(VarrecRecord(static_cast<int>(k), kVarrecFull[k - 1]));
  const FileSpec binary{.type = kSeqTypeBinary, .maximum = 65535};
  std::vector<std::string> read = Records(fortranFile, binary);
  ASSERT_EQ(read.size(), records.size());
  for (size_t n = 0; n < read.size(); ++n) EXPECT_TRUE(read[n] == records[n]) << "record " << n + 1;
  FileSpec output = binary;
  output.opnFlg = kSeqOutput;
  WriteAll(ourFile, output, records);
  EXPECT_TRUE(ReadFileBytes(ourFile) == ReadFileBytes(fortranFile));
  EXPECT_TRUE(Shell("'" + program + "' read '" + ourFile + "'")) << "gfortran does not read the file written here";
}

// Each line of a file with CR LF turned into LF and trailing spaces dropped.
std::string AsGnuCobolWritesLines(const std::string& bytes) {
  std::string text;
  for (size_t n = 0; n < bytes.size(); ++n) {
    if (bytes[n] == '\r' && n + 1 < bytes.size() && bytes[n + 1] == '\n') continue;
    if (bytes[n] == '\n')
      while (!text.empty() && text.back() == ' ') text.pop_back();
    text.push_back(bytes[n]);
  }
  return text;
}

TEST_F(ByteOracleTest, LineFilesAreGnuCobolLineFilesButForTheCarriageReturn) {
  const std::string gnuPlain = FromHex(kGnuCobolPlainLinesHex);
  const std::vector<std::string> records = {"ONE     ", "TWO  2  ", "        ", "12345678"};
  // GnuCOBOL's LF-ended lines read as its records (the length read is that of the line). The
  // record of spaces, which GnuCOBOL writes as an empty line, is advancing here, not a record.
  WriteFileBytes(dir_.File("GNU.TXT"), gnuPlain);
  const FileSpec fixedLine{.maximum = 8, .variable = false};
  EXPECT_EQ(Records(dir_.File("GNU.TXT"), fixedLine), (std::vector<std::string>{"ONE", "TWO  2", "12345678"}));
  // Written here, each line ends with CR LF and keeps its trailing spaces; otherwise the bytes
  // are GnuCOBOL's.
  FileSpec output = fixedLine;
  output.opnFlg = kSeqOutput;
  WriteAll(dir_.File("OURS.TXT"), output, records);
  const std::string ours = ReadFileBytes(dir_.File("OURS.TXT"));
  EXPECT_EQ(AsGnuCobolWritesLines(ours), gnuPlain);
  for (size_t n = 0; n < ours.size(); ++n) {
    if (ours[n] == '\n') {
      EXPECT_TRUE(n > 0 && ours[n - 1] == '\r') << "a line feed without a carriage return at " << n;
    }
  }

  // A print file with advancing: the same line feeds and form feeds as GnuCOBOL, each record
  // followed by its carriage return.
  uint32_t handle =
      Open(dir_.File("PRINT.TXT"), {.opnFlg = kSeqOutput | kOpnLineKind, .maximum = 8, .variable = false});
  EXPECT_EQ(Write(handle, "A       ", kAfter2Lines), 0u);
  EXPECT_EQ(Write(handle, "B       ", kBefore1Line), 0u);
  EXPECT_EQ(Write(handle, "C       ", kAfterPage), 0u);
  EXPECT_EQ(Write(handle, "D       "), 0u);  // no advancing phrase
  EXPECT_EQ(client_.Close(handle, FapOrg::Sequential), 0u);
  std::string printed = ReadFileBytes(dir_.File("PRINT.TXT"));
  EXPECT_EQ(printed, "\n\nA\rB\r\n\fC\rD\r\n");
  std::erase(printed, '\r');
  EXPECT_EQ(printed, FromHex(kGnuCobolAdvancingLinesHex));
}

}  // namespace
}  // namespace zep::engine
