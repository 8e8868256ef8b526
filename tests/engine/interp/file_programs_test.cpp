// Assembled programs that run file statements through zeprun, each in a scratch directory of
// its own: the lines they display (statement, FILE STATUS, record) and the bytes of the files
// they leave.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/in_scratch_directory.h"

namespace {

namespace fs = std::filesystem;

using zep::test::BinDir;

class FileProgramTest : public zep::test::InScratchDirectory {
 protected:
  FileProgramTest() : InScratchDirectory("file-programs") {}

  // Runs the program with the scratch directory as its working directory.
  zep::test::ProgramResult Run(const std::string& program) {
    return zep::test::RunProgram({BinDir() + "/zeprun", program}, {std::string("RUNPATH=") + ZEP_FILE_PROGRAMS});
  }
  // The displayed lines without their trailing blanks.
  static std::vector<std::string> Lines(const std::string& out) { return zep::test::DisplayedLines(out); }
  std::string Bytes(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void Expect(const std::string& program, const std::vector<std::string>& expected) {
    const zep::test::ProgramResult r = Run(program);
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(Lines(r.out), expected) << r.err;
  }

};

TEST_F(FileProgramTest, LineSequentialFileIsCreatedReadToItsEndAndExtended) {
  Expect("LINESEQ", {
                        "OPEN-O 00",
                        "WRITE  00",
                        "WRITE  00",
                        "WRITE  00",
                        "CLOSE  00",
                        "OPEN-I 00",
                        "READ   00 ALPHA",
                        "READ   00 BRAVO  TWO",
                        "READ   00 CHARLIE",
                        "AT-END 10",
                        "CLOSE  00",
                        "OPEN-E 00",
                        "WRITE  00",
                        "CLOSE  00",
                        "OPEN-I 00",
                        "READ   00 ALPHA",
                        "READ   00 BRAVO  TWO",
                        "READ   00 CHARLIE",
                        "READ   00 DELTA",
                        "AT-END 10",
                        "CLOSE  00",
                    });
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
  EXPECT_EQ(Bytes("FIXED.DAT"), "XXXXXXBBBBBB");
  // Variable records: the length before and after the data, 32 bits little-endian.
  const std::string expected = std::string("\x04\0\0\0ABCD\x04\0\0\0", 12) + std::string("\x0A\0\0\0", 4) +
                               "0123456789" +
                               std::string("\x0A\0\0\0\x02\0\0\0XY\x02\0\0\0\x03\0\0\0LAS\x03\0\0\0", 25);
  EXPECT_EQ(Bytes("VAR.DAT"), expected);
}

TEST_F(FileProgramTest, RelativeFilesByKeyAndInSequence) {
  Expect("RELATIVE",
         {
             "WRITE   00 0001",       "WRITE   00 0002",         "WRITE   00 0005",
             "WRITE   22 0002",  // a record of that number exists: INVALID KEY
             "READ    00 0005 FIVE",  "INVALID 23 0003",         "REWRITE 00 0000",       "DELETE  00 0000",
             "START-GE00 0000",       "NEXT    00 0002 TWO-NEW", "NEXT    00 0005 FIVE",  "AT-END  10 0000",
             "WRITE   00 0001 FIRST", "WRITE   00 0002 SECOND",  "WRITE   00 0003 THIRD", "WRITE   00 0004 FOURTH",
             "READ    00 0001 FIRST", "READ    00 0002 SECOND",  "READ    00 0003 THIRD", "READ    00 0004 FOURTH",
             "AT-END  10 0000",
         });
}

// Each failing statement with the status it stores (1974 convention) and whether the file's
// USE procedure ran before the program went on after the statement.
TEST_F(FileProgramTest, FailingStatementsStoreTheirStatusAndRunTheUseProcedure) {
  struct Case {
    const char* statement;
    const char* status;
    bool use;
  };
  const Case cases[] = {
      {"OPEN-MISS", "94", true},   // OPEN INPUT of a missing file: "35"
      {"DEL-MISS", "00", false},   // DELETE FILE of a missing file: "05", no USE procedure
      {"OPEN-AGAIN", "92", true},  // OPEN of an open file: "41"
      {"READ-OUT", "90", true},    // READ of a file open OUTPUT: "47"
      {"CLOSE-SHUT", "91", true},  // CLOSE of a closed file: "42"
      {"CLOSE-NOEX", "91", true},  // the same without an exit point: resumes after the CLOSE
      {"WRITE-SHUT", "91", true},  // WRITE to a closed file: "48",2
      {"WRITE-IN", "90", true},    // WRITE to a file open INPUT: "48",1
      {"READ", "00", false},       {"READ-END", "10", false},   // AT END runs no USE procedure
      {"READ-AFTER", "96", true},                               // READ after AT END: "46"
      {"REWR-NOREAD", "90", true},                              // REWRITE without a record read: "43"
      {"WRITE-SHORT", "97", true},                              // record below the minimum size: "44"
      {"WRITE-LONG", "97", true},                               // record above the maximum size: "44"
      {"WRITE-0", "24", false},                                 // relative key 0: INVALID KEY
      {"WRITE-3", "00", false},    {"WRITE-DUP", "22", false},  // the record exists: INVALID KEY
      {"READ-4", "23", false},                                  // no such record: INVALID KEY
      {"DEL-OPEN", "92", true},                                 // DELETE FILE of an open file: "41"
      {"DEL-SHUT", "00", false},   {"OPEN-GONE", "94", true},   // the deleted file is missing
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    std::string tag = c.statement;
    tag.resize(11, ' ');
    if (c.use) expected.push_back(std::string("USE        ") + c.status);
    expected.push_back(tag + c.status);
  }
  Expect("ERRORS", expected);
  EXPECT_FALSE(fs::exists(dir_ / "TEXT.DAT"));
  EXPECT_TRUE(fs::exists(dir_ / "KEYED.REL"));
}

TEST_F(FileProgramTest, AFailureWithoutUseProcedureEndsTheRunWithTheIoErrorReport) {
  const zep::test::ProgramResult r = Run("FATAL");
  EXPECT_NE(r.exit_status, 0);
  EXPECT_EQ(Lines(r.out), std::vector<std::string>{"BEFORE"});
  EXPECT_NE(r.err.find("I/O error 94,20 on MISSING file NOSUCH.DAT"), std::string::npos) << r.err;
}

TEST_F(FileProgramTest, LinagePagesAndWriteAdvancingGiveThePrintedBytes) {
  Expect("LINAGE", {
                       "R1    00 02",
                       "R2    00 03",
                       "R3    00 04",
                       "R4    00 05",
                       "R5    00 01",  // past the page body of 5: line 1 of the next page
                       "R6    00 01",  // before advancing a page
                       "R7    00 03",  // before advancing two lines
                       "USE   94 00",  // OPEN OUTPUT with LINAGE 0
                       "OPEN  94 00",
                   });
  // R5: the line to the end of the body, BOTTOM 2 and TOP 1 less the line already counted,
  // then line 1; R6 is written first, then the rest of its page, BOTTOM and TOP.
  EXPECT_EQ(Bytes("PAGES.PRN"), "\nR1\r\nR2\r\nR3\r\nR4\r\n\n\n\nR5\rR6\r\n\n\n\n\n\n\n\nR7\r\n\n");
  EXPECT_EQ(Bytes("PLAIN.TXT"), "\n\nP1\r");
  EXPECT_FALSE(fs::exists(dir_ / "BAD.PRN"));
}

TEST_F(FileProgramTest, GlobalUseProcedureOfTheContainingProgramRunsInThatProgram) {
  Expect("NESTUSE", {"NESTUSE", "94", "INNER", "94", "BACK IN NESTUSE"});
}

TEST_F(FileProgramTest, CancelClosesTheFilesACalledProgramLeftOpen) {
  Expect("CANCELMAIN", {"00", "00", "FROM SUB"});
  EXPECT_EQ(Bytes("SUB.TXT"), "FROM SUB\r\n");
}

// Two programs write to one open EXTERNAL file, each through its own declaration; cancelling
// one leaves the file open; the end of the run closes it. A third program that declares it
// with another record size ends the run with procedure error 216.
TEST_F(FileProgramTest, AnExternalFileIsSharedByThePrograms) {
  const zep::test::ProgramResult r = Run("EXTFMAIN");
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"00", "SUB", "00", "00"})) << r.err;
  EXPECT_EQ(Bytes("SHARED.TXT"), "FIRST\r\nSECOND\r\nTHIRD\r\n");
  std::string err = r.err;
  for (char& c : err) c = c == '\n' ? ' ' : c;
  EXPECT_NE(err.find("ZEP Service procedure error 216 (mismatched EXTERNAL data item) at line 000009 in program "
                     "EXTFBAD"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.exit_status, 253) << r.err;
}

// EXIT PROGRAM inside a USE procedure of the containing program: the contained program that
// entered it is made current again and the report starts at its OPEN.
TEST_F(FileProgramTest, ExitProgramInsideAUseProcedureOfAnotherProgramEndsTheRun) {
  const zep::test::ProgramResult r = Run("USEEXIT");
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"IN USE"})) << r.err;
  EXPECT_NE(r.err.find("ZEP Service traceback at line 000033 in program INNER."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("ZEP Service traceback at line 000004 in program USEEXIT"), std::string::npos) << r.err;
  EXPECT_EQ(r.exit_status, 253) << r.err;
}

TEST_F(FileProgramTest, AMessageRequestWithoutTheMessageControlAddOnEndsTheRun) {
  const zep::test::ProgramResult r = Run("MCS");
  EXPECT_EQ(r.exit_status, 253);
  EXPECT_EQ(Lines(r.out), std::vector<std::string>{"BEFORE"});
  EXPECT_NE(r.err.find("message control error 351"), std::string::npos) << r.err;
}

TEST_F(FileProgramTest, AdvancingPastAFullPageBodyStartsTheNextPageAtEndOfPage) {
  Expect("PAGEFULL", {"59", "IN BODY", "01", "END-OF-PAGE"});
  std::string expected;
  for (int n = 0; n < 58; ++n) expected += "\nLINE\r";
  expected += "\n\nLAST\r";  // the line to the end of the body, then line 1
  EXPECT_EQ(Bytes("PAGES.PRN"), expected);
}

TEST_F(FileProgramTest, AOneCharacterFileStatusItemIsLeftAsItWas) { Expect("SHORTFS", {"USE", "*G"}); }

TEST_F(FileProgramTest, IndexedFileByPrimeAndAlternateKeys) {
  Expect("INDEXED", {
                        "OPEN    00",
                        "WRITE   00 K003RED   THREE",
                        "WRITE   00 K001BLUE  ONE",
                        "WRITE   02 K002RED   TWO",  // a second record with alternate key RED
                        "WRITE   00 K004GREEN FOUR",
                        "WRITE   22 K002BLUE  AGAIN",  // the prime key exists
                        "READ    00 K002RED   TWO",
                        "READ    23 K009RED   TWO",  // no record: the record area keeps its bytes
                        "READ-ALT00 K004GREEN FOUR",
                        "START   00",  // prime key >= K002
                        "NEXT    00 K002RED   TWO",
                        "NEXT    00 K003RED   THREE",
                        "NEXT    00 K004GREEN FOUR",
                        "AT-END  10",
                        "START-AL00",  // alternate key = RED: its duplicates in the order written
                        "NEXT    02 K003RED   THREE",
                        "NEXT    00 K002RED   TWO",
                        "AT-END  10",
                        "REWRITE 00",
                        "DELETE  00",
                        "DELETE  23",
                        "START   00",
                        "NEXT    00 K002RED   TWO",
                        "NEXT    00 K003YELLOWTRES",
                        "NEXT    00 K004GREEN FOUR",
                        "AT-END  10",
                    });
}

TEST_F(FileProgramTest, FilesLeftOpenAtStopRunKeepTheirRecords) {
  Expect("NOCLOSE", {});
  EXPECT_EQ(Bytes("OUT.TXT"), "ABCD\r\n");
  // Record 3: two empty slots before it, each slot a 4-byte head and the record's 4 bytes.
  EXPECT_EQ(Bytes("OUT.REL"), std::string(16, '\0') + std::string("\x04\0\0\x01", 4) + "ABCD");
}

}  // namespace

// A file in the built-in EBCDIC code set: its bytes are the records in code page 037, and
// READ gives the program's characters back. A program table with a code set of 0x60
// characters refuses a lower-case letter on WRITE and on READ ("97"); an indexed file with a
// program table that reverses the letters reads its keys in the table's order.
TEST_F(FileProgramTest, CodeSetsTranslateRecordsAndCollatingTablesOrderKeys) {
  Expect("CODESET", {
                        "OPEN-O  00",
                        "WRITE   00",
                        "WRITE   00",
                        "OPEN-I  00",
                        "READ    00 HELLO, WORLD 0123456789 (A+B)*C/D=E.",
                        "READ    00 SECOND RECORD: $12.50 & #7 @X; %_?<>",
                        "AT-END  10",
                        "OPEN-N  00",
                        "WRITE-N 00",
                        "USE     97",
                        "WRITE-N 97",
                        "READ-N  00 ABC 12",
                        "USE     97",
                        "READ-N  97",
                        "WRITE-O 00",
                        "WRITE-O 00",
                        "WRITE-O 00",
                        "WRITE-O 00",
                        "NEXT    00 CCCC six",
                        "NEXT    00 BBBB two",
                        "NEXT    00 ABCD mix",
                        "NEXT    00 AAAA one",
                        "KEY     00 AAAA one",
                    });
  // Python: text.ljust(40).encode("cp037").hex() of the two records.
  const char* const kCp037[] = {
      "C8C5D3D3D66B40E6D6D9D3C440F0F1F2F3F4F5F6F7F8F9404DC14EC25D5CC361C47EC54B40404040",
      "E2C5C3D6D5C440D9C5C3D6D9C47A405BF1F24BF5F04050407BF7407CE75E406C6D6F4C6E40404040",
  };
  std::string expected;
  for (const char* hex : kCp037) {
    for (size_t i = 0; hex[i] != 0; i += 2)
      expected += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
  }
  EXPECT_EQ(Bytes("CODED.DAT"), expected);
  // The refused record was not written; the narrow file holds the one record and the bytes
  // written without a table.
  EXPECT_EQ(Bytes("NARROW.DAT"), "ABC 12xyz   ");
}

// Files assigned to "CON:" and to "*" are the terminal: a WRITE shows its record as a line
// (ADVANCING 2 LINES puts an empty line before it, BEFORE ADVANCING 2 LINES after it), a READ
// takes the next line typed, and no file is made.
TEST_F(FileProgramTest, ConsoleFilesWriteAndReadTerminalLines) {
  const zep::test::ProgramResult r = zep::test::RunProgram(
      {BinDir() + "/zeprun", "CONSOLE"}, {std::string("RUNPATH=") + ZEP_FILE_PROGRAMS}, "TYPED LINE\nSECOND\n");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{
                              "OPEN-O  00",
                              "FIRST LINE",
                              "WRITE   00",
                              "",
                              "AFTER TWO",
                              "WRITE-2 00",
                              "BEFORE TWO",
                              "",
                              "WRITE-B 00",
                              "CLOSE   00",
                              "OPEN-I  00",
                              "READ    00 TYPED LINE",
                              "READ    00 SECOND",
                              "CLOSE   00",
                          }))
      << r.err;
  EXPECT_TRUE(fs::is_empty(dir_));
}

// Devices that the configuration marks as pipes run their commands (no shell): the records
// written to one are the command's input, the records read from another its output.
TEST_F(FileProgramTest, PipeDevicesRunTheirCommands) {
  {
    std::ofstream cfg(dir_ / "pipes.cfg");
    cfg << "DEFINE-DEVICE DEVICE=SORTER PATH=\"sort -o sorted.txt\" PIPE=YES\n"
           "DEFINE-DEVICE DEVICE=LISTER PATH=\"cat sorted.txt\" PIPE=YES\n";
  }
  const zep::test::ProgramResult r = zep::test::RunProgram({BinDir() + "/zeprun", "PIPES", "C=pipes.cfg"},
                                                           {std::string("RUNPATH=") + ZEP_FILE_PROGRAMS});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{
                              "OPEN-O  00",
                              "WRITE   00",
                              "WRITE   00",
                              "WRITE   00",
                              "CLOSE   00",
                              "OPEN-I  00",
                              "READ    00 ALPHA",
                              "READ    00 BRAVO",
                              "READ    00 CHARLIE",
                              "AT-END  10",
                              "CLOSE   00",
                          }))
      << r.err;
  // What the program wrote reached the command as lines.
  EXPECT_EQ(Bytes("sorted.txt"), "ALPHA\r\nBRAVO\r\nCHARLIE\r\n");
  EXPECT_FALSE(fs::exists(dir_ / "SORTER"));
}

// The indexed method's trace (bit 0x01) names each routine with the descriptors on entry and
// its status on return, and the establish and release of the session.
TEST_F(FileProgramTest, TheIndexedTraceNamesEachRoutine) {
  const fs::path log = dir_ / "inx.log";
  const zep::test::ProgramResult r = zep::test::RunProgram(
      {BinDir() + "/zeprun", "INDEXED"},
      {std::string("RUNPATH=") + ZEP_FILE_PROGRAMS, "KV_IO_TRACE_OPTIONS=INX=1,Output=" + log.string()});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    // Times and addresses are masked.
    line = std::regex_replace(line, std::regex("^ *[0-9:.]+ +"), "");
    line = std::regex_replace(line, std::regex("0x[0-9A-Fa-f]{8}"), "0x#");
    line.erase(0, line.find_first_not_of(' '));
    lines.push_back(line);
  }
  auto count = [&](const std::string& pattern) {
    const std::regex re(pattern);
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return std::regex_search(l, re); });
  };
  // Each session the run establishes is released again.
  const auto sessions = count(R"(^KvIEstablishSession \[InxTraceMask=01\]$)");
  EXPECT_GE(sessions, 1);
  EXPECT_EQ(count(R"(^>KvIEstablishSession\(\[IoLfdt=0x#, IoPfdt=0x#\)$)"), sessions);
  EXPECT_EQ(count(R"(^<KvIReleaseSession -> 0\.$)"), sessions);
  // Five records written by key: four written, one duplicate prime key refused (34, "22").
  EXPECT_EQ(count(R"(>KvIWRandom\(\[IoLfdt=0x#, IoPfdt=0x#, IoKit=0x#\]\)$)"), 5);
  EXPECT_EQ(count(R"(^<KvIWRandom -> 0\.$)"), 4);
  EXPECT_EQ(count(R"(^<KvIWRandom -> 34\.$)"), 1);
  EXPECT_GE(count(R"(^<KvIRNext -> 0\.$)"), 1);
  EXPECT_GE(count(R"(^>KvIClose\(\[IoLfdt=0x#, IoPfdt=0x#, IoKit=0x#\]\)$)"), 2);
  EXPECT_EQ(count(R"([<>]KvIOpen)"), 0);  // OPEN traces its own lines
}
