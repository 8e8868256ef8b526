// Assembled programs that run file statements through zeprun, each in a scratch directory of
// its own: the lines they display (statement, FILE STATUS, record) and the bytes of the files
// they leave.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/platform/run_program.h"

namespace {

namespace fs = std::filesystem;

std::string BinDir() {
  const char* value = std::getenv("ZEP_BIN_DIR");
  return value != nullptr ? value : ".";
}

// SetUp enters the scratch directory, Expect runs a program there and checks what it displays, and
// Bytes then reads the files it left behind. The working directory belongs to the whole process,
// so tests of this class cannot share a process in parallel.
class FileProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so the pattern has to be a writable array and
    // dir_ can take its value only after the call.
    char pattern[] = "/tmp/zep-file-programs-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    previous_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    // The scratch directory is left before it is removed. With the error_code argument a failed
    // removal cannot throw out of the teardown.
    fs::current_path(previous_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Runs the program with the scratch directory as its working directory.
  zep::test::ProgramResult Run(const std::string& program) {
    return zep::test::RunProgram({BinDir() + "/zeprun", program}, {std::string("RUNPATH=") + ZEP_FILE_PROGRAMS});
  }
  // The displayed lines without their trailing blanks.
  static std::vector<std::string> Lines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      // In "AT-END 10  " the last non-blank is at index 8, so the erase starts at 9. On a line of
      // blanks only, find_last_not_of gives npos, which wraps to 0 when 1 is added: the line stays
      // in the list as an empty string.
      line.erase(line.find_last_not_of(' ') + 1);
      lines.push_back(line);
    }
    return lines;
  }
  std::string Bytes(const std::string& name) const {
    // A file that does not exist reads as an empty string, so a missing file shows up as a
    // difference in the comparison.
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void Expect(const std::string& program, const std::vector<std::string>& expected) {
    const zep::test::ProgramResult r = Run(program);
    // A failed ASSERT leaves only this helper: the calling test goes on to its own checks of the
    // files.
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(Lines(r.out), expected) << r.err;
  }

  fs::path dir_;
  fs::path previous_;
};

TEST_F(FileProgramTest, LineSequentialFileIsCreatedReadToItsEndAndExtended) {
  Expect("LINESEQ", {
                        "OPEN-O 00",           "WRITE  00",           "WRITE  00",
                        "WRITE  00",           "CLOSE  00",           "OPEN-I 00",
                        "READ   00 ALPHA",     "READ   00 BRAVO  TWO", "READ   00 CHARLIE",
                        "AT-END 10",           "CLOSE  00",           "OPEN-E 00",
                        "WRITE  00",           "CLOSE  00",           "OPEN-I 00",
                        "READ   00 ALPHA",     "READ   00 BRAVO  TWO", "READ   00 CHARLIE",
                        "READ   00 DELTA",     "AT-END 10",           "CLOSE  00",
                    });
  // Each record ends in CR LF without trailing blanks, while the blanks inside BRAVO  TWO are
  // kept. DELTA comes last because OPEN-E adds after the existing records.
  EXPECT_EQ(Bytes("LINES.TXT"), "ALPHA\r\nBRAVO  TWO\r\nCHARLIE\r\nDELTA\r\n");
}

TEST_F(FileProgramTest, BinarySequentialFilesOfFixedAndVariableRecords) {
  Expect("BINSEQ", {
                       "WRITTEN00",
                       "READ   00    AAAAAA",
                       "REWRITE00",
                       "READ   00    BBBBBB",
                       "WRITE  00 04",
                       "WRITE  00 10",
                       "WRITE  00 02",
                       "READ   00 04 ABCD******",
                       "READ   00 10 0123456789",
                       "READ   00 02 XY********",
                       "AT-END 10 00",
                       "WRITE  00 03",
                       "READ   00 04 ABCD******",
                       "READ   00 10 0123456789",
                       "READ   00 02 XY********",
                       "READ   00 03 LAS*******",
                       "AT-END 10 00",
                   });
  // Two records of 6 bytes with nothing between them. The rewrite replaced the AAAAAA just read in
  // its place, and the next read still went on to BBBBBB.
  EXPECT_EQ(Bytes("FIXED.DAT"), "XXXXXXBBBBBB");
  // Variable records: the length before and after the data, 32 bits little-endian.
  const std::string expected = std::string("\x04\0\0\0ABCD\x04\0\0\0", 12) + std::string("\x0A\0\0\0", 4) +
                               "0123456789" + std::string("\x0A\0\0\0\x02\0\0\0XY\x02\0\0\0\x03\0\0\0LAS\x03\0\0\0", 25);
  EXPECT_EQ(Bytes("VAR.DAT"), expected);
}

// The first rows work by record number: a second write of 2 gives 22 and a read of the absent 3
// gives 23. NEXT goes from 2 straight to 5, so numbers without a record are passed over silently.
// The later rows write four records and read them back in order until status 10.
TEST_F(FileProgramTest, RelativeFilesByKeyAndInSequence) {
  Expect("RELATIVE", {
                         "WRITE   00 0001",
                         "WRITE   00 0002",
                         "WRITE   00 0005",
                         "WRITE   22 0002",  // a record of that number exists: INVALID KEY
                         "READ    00 0005 FIVE",
                         "INVALID 23 0003",
                         "REWRITE 00 0000",
                         "DELETE  00 0000",
                         "START-GE00 0000",
                         "NEXT    00 0002 TWO-NEW",
                         "NEXT    00 0005 FIVE",
                         "AT-END  10 0000",
                         "WRITE   00 0001 FIRST",
                         "WRITE   00 0002 SECOND",
                         "WRITE   00 0003 THIRD",
                         "WRITE   00 0004 FOURTH",
                         "READ    00 0001 FIRST",
                         "READ    00 0002 SECOND",
                         "READ    00 0003 THIRD",
                         "READ    00 0004 FOURTH",
                         "AT-END  10 0000",
                     });
}

}  // namespace
