/*
 * Lists object files with DumpObject and looks for expected lines in the text, using the objects
 * the build made and small ones assembled here. Fields cuts the listing of one program into names
 * and values, so printed numbers can be compared with the bytes they came from. Other tests feed
 * in damaged files, where a listing and a FormatError are both accepted, and the last one gives
 * raw instruction bytes straight to Disassemble.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>

#include "devtools/asm/assembler.h"
#include "devtools/dump/dumper.h"
#include "devtools/objfmt/format.h"
#include "tests/devtools/test_util.h"

namespace kvasm {
namespace {

using kvasm_test::BE;
using kvasm_test::ReadFile;

// "  prefix.name = value" lines of the first program in a listing.
std::map<std::string, std::string> Fields(const std::string& dump, const std::string& prefix, int program = 0) {
  std::map<std::string, std::string> m;
  std::istringstream in(dump);
  std::string line;
  // Counting starts at -1, so lines before the first program heading belong to no program, and
  // program 0 is the first one listed.
  int seen = -1;
  while (std::getline(in, line)) {
    if (line.rfind("program at record", 0) == 0) ++seen;
    if (seen != program) continue;
    std::string p = "  " + prefix + ".";
    if (line.rfind(p, 0) != 0) continue;
    auto eq = line.find(" = ");
    // The name loses its prefix and the value stays as printed, so text fields keep their quotes
    // and trailing blanks. If a name occurs twice in one program, the later line wins.
    m[line.substr(p.size(), eq - p.size())] = line.substr(eq + 3);
  }
  return m;
}

TEST(Dumper, ShowsTheHelloProgram) {
  std::string d = DumpObject(ReadFile(KVASM_HELLO_COB));
  EXPECT_NE(d.find("  object.name = \"HELLO                         \""), std::string::npos);
  EXPECT_NE(d.find("  checksum valid"), std::string::npos);
  EXPECT_NE(d.find("  load[0] type=4 record=1 count=276 target=0"), std::string::npos);
  EXPECT_NE(d.find("  proc[0] = 0x01000000"), std::string::npos);
  EXPECT_NE(d.find("LOADSL 0, 12"), std::string::npos);
  EXPECT_NE(d.find("STOPRUN"), std::string::npos);
  EXPECT_NE(d.find("HELLO, WORLD"), std::string::npos);
}

TEST(Dumper, PrintedFieldsAreTheOnesWritten) {
  for (const char* path : {KVASM_HELLO_COB, KVASM_FEATURES_COB}) {
    Bytes f = ReadFile(path);
    std::string d = DumpObject(f);
    auto object = Fields(d, "object");
    // The field tables drive the check: each object header field must be printed, and the numeric
    // ones must equal the file's bytes in decimal. Text fields are checked for presence alone, as
    // they are printed in quotes.
    for (const auto& fld : ObjectHeaderFields()) {
      ASSERT_TRUE(object.count(fld.name)) << fld.name;
      if (!fld.text) {
        EXPECT_EQ(object[fld.name], std::to_string(BE(f, fld.offset, fld.size))) << path << " " << fld.name;
      }
    }
    auto im = kvasm_test::Load(f, 0);
    auto header = Fields(d, "header");
    // Unlike the object fields, a program header field missing from the listing is passed over and
    // not reported as an error.
    for (const auto& fld : ProgramHeaderFields())
      if (!fld.text && header.count(fld.name)) {
        EXPECT_EQ(header[fld.name], std::to_string(BE(im.code, fld.offset, fld.size))) << fld.name;
      }
  }
  auto features = Fields(DumpObject(ReadFile(KVASM_FEATURES_COB)), "header");
  EXPECT_EQ(features["count180"], "7");
  EXPECT_EQ(features["using_count"], "1");
  EXPECT_EQ(features["file_count"], "2");
  EXPECT_EQ(Fields(DumpObject(ReadFile(KVASM_FEATURES_COB)), "object")["date"], "\"20240302\"");
  // Program 1 is the second heading in the listing, the contained program.
  auto inner = Fields(DumpObject(ReadFile(KVASM_FEATURES_COB)), "object", 1);
  EXPECT_EQ(inner["name"].substr(0, 6), "\"INNER");
}

TEST(Dumper, ListsLibrariesDirectoriesAndSegments) {
  Bytes lib = Assemble(
      ".library directory\n.program P1\n.procedure\nSTOP RUN\n.end\n.program P2\n.procedure\nSTOP RUN\n.end\n");
  std::string d = DumpObject(lib);
  EXPECT_NE(d.find("directory: 1 records, 2 entries"), std::string::npos);
  // Each member takes two records, one for the header and one for the code, so P2 starts at record
  // 2 and the chain ends at record 4.
  EXPECT_NE(d.find("  entry P2 kind=0 record=2"), std::string::npos);
  EXPECT_NE(d.find("end of chain at record 4"), std::string::npos);
  std::string f = DumpObject(ReadFile(KVASM_FEATURES_COB));
  EXPECT_NE(f.find("code segment 60:"), std::string::npos);
  EXPECT_NE(f.find("LOADS.1 t1:#1"), std::string::npos);
  EXPECT_NE(f.find("external[2] SHARED-REC kind=1 index=0 size=8"), std::string::npos);
  EXPECT_NE(f.find("#40 maxoff=54 NBUN len=2 digits=4 scale=0 data+offreg+65"), std::string::npos);
}

TEST(Dumper, ReportsABadChecksum) {
  Bytes f = ReadFile(KVASM_HELLO_COB);
  // Byte 5 is the first blank after HELLO in the name field, so the change leaves lengths and
  // offsets intact and upsets just the sum. The dumper must still give a listing and not throw.
  f[5] ^= 1;
  EXPECT_NE(DumpObject(f).find("checksum INVALID"), std::string::npos);
}

// Damaged files end in a FormatError or a listing, never in a crash; the sanitizer build checks
// the reads.
TEST(Dumper, SurvivesDamagedFiles) {
  Bytes good = ReadFile(KVASM_FEATURES_COB);
  auto attempt = [](const Bytes& f) {
    try {
      DumpObject(f);
    } catch (const FormatError&) {
    }
  };
  // Cuts the file at each record boundary, from an empty file up to the whole one.
  for (size_t n = 0; n <= good.size(); n += 256) attempt(Bytes(good.begin(), good.begin() + static_cast<long>(n)));
  // The seed is fixed, so a failing round can be repeated. Each round starts again from the good
  // file and overwrites 1 to 8 bytes at random places.
  std::mt19937 rng(12345);
  for (int round = 0; round < 300; ++round) {
    Bytes f = good;
    int flips = 1 + round % 8;
    for (int k = 0; k < flips; ++k) f[rng() % f.size()] = static_cast<uint8_t>(rng());
    attempt(f);
  }
  Bytes noise(1024);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  attempt(noise);
  // A file shorter than one 256-byte record has no complete header, so here the error is required
  // and not just permitted.
  EXPECT_THROW(DumpObject(Bytes(100, 0)), FormatError);
}

TEST(Disassembler, UnknownBytesAndTruncation) {
  // An unknown byte takes up one position and decoding goes on behind it. After the prefix A4 the
  // unknown second byte 81, decimal 129, is consumed with it, so the next line is at 4.
  EXPECT_EQ(Disassemble({0x00, 0xDA, 0xA4, 0x81, 0xFF}, 0, 5),
            "  000000 00                        INVALID 0x00\n"
            "  000001 DA                        INVALID 0xDA\n"
            "  000002 A4 81                     INVALID-EXT 129\n"
            "  000004 FF                        NOP\n");
  EXPECT_THROW(Disassemble({0x6B, 0x00}, 0, 2), FormatError);
  // The count announces three arguments, which need six bytes, but two are left.
  EXPECT_THROW(Disassemble({0x1D, 0x00, 0x03, 0x00, 0x01}, 0, 5), FormatError);
  // The end position 2 lies beyond the single byte given and must be refused before it is read.
  EXPECT_THROW(Disassemble({0xFF}, 0, 2), FormatError);
}

}  // namespace
}  // namespace kvasm
