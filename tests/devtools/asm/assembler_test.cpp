/*
 * Assembles short sources in memory, or reads the objects the build made, and compares the
 * resulting bytes with values worked out by hand. In most tests Assemble returns the file bytes,
 * Load builds the code and data images from the header at a byte offset, and BE and Text read
 * fields out of either. Files are counted in records of 256 bytes, so a record number from a
 * header is multiplied by 256 before it is used as an offset. Validate restates the header rules
 * apart from the assembler, and HelloByHand does the same for a whole object. The tests share no
 * state and can run in any order.
 */
#include <gtest/gtest.h>

#include <random>

#include "devtools/asm/assembler.h"
#include "devtools/objfmt/format.h"
#include "tests/devtools/test_util.h"

namespace kvasm {
namespace {

using kvasm_test::BE;
using kvasm_test::HeaderSum;
using kvasm_test::Load;
using kvasm_test::ReadFile;
using kvasm_test::Text;

// Writes the low n bytes of v with the high byte first, so Put(f, 34, 4, 316) stores 00 00 01 3C.
// Higher bits of v are dropped without notice, n may be at most 8, and at() throws if the field
// runs past the end.
void Put(Bytes& b, size_t at, unsigned n, uint64_t v) {
  for (unsigned i = 0; i < n; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
}
// Copies the characters without a terminator or padding. There is no bounds check here, so b must
// already reach at + s.size().
void PutText(Bytes& b, size_t at, const std::string& s) {
  std::copy(s.begin(), s.end(), b.begin() + static_cast<long>(at));
}

// The hello-world object program, laid out field by field by hand.
Bytes HelloByHand() {
  // The buffer starts as zeros, so just the fields that differ from zero are written below. The
  // 276-byte code image starts at 256 and ends at 532, inside the third record, whose rest stays
  // zero.
  Bytes f(3 * 256, 0);
  PutText(f, 0, "HELLO" + std::string(25, ' '));
  Put(f, 30, 4, 3);      // three records: header and two of code
  Put(f, 34, 4, 316);    // total = code + data
  Put(f, 38, 4, 276);    // code image
  Put(f, 42, 4, 40);     // data block: argument area (36) and the empty tables at 40
  Put(f, 50, 4, 0x400);  // required by compiler 8.0
  Put(f, 74, 2, 11);
  Put(f, 76, 2, 0x800);  // required by version 8 and later
  Put(f, 94, 2, 1);
  Put(f, 96, 2, 4);  // code part: record 1, 276 bytes, at code offset 0
  Put(f, 98, 4, 1);
  Put(f, 102, 4, 276);
  PutText(f, 206, "20240101");
  PutText(f, 214, "00000000");
  PutText(f, 222, "KV");
  PutText(f, 231, "8.0");
  Put(f, 188, 4, 1);  // the last line: no line opcodes, one line after the base 0
  // The sum goes in after the other header fields are filled; a header field changed below this
  // line would leave it stale. What follows writes at 256 and above, outside the header.
  Put(f, 254, 2, HeaderSum(f, 0));
  size_t c = 256;  // code image: program header (232 bytes), code, literal, descriptors, tables
  // The offsets follow from the sizes: code at 232, its 9 bytes end at 241 where the literal
  // starts, and the 12-byte literal ends at 253, with 254 the next even offset. The procedure
  // table at 256 has one 4-byte entry, and the segment table runs from 260 to 276.
  Put(f, c + 36, 4, 232);
  Put(f, c + 40, 4, 241);
  Put(f, c + 44, 4, 254);
  Put(f, c + 48, 4, 256);
  Put(f, c + 52, 4, 276);
  Put(f, c + 56, 4, 260);
  Put(f, c + 60, 4, 276);
  Put(f, c + 80, 4, 40);
  Put(f, c + 84, 4, 40);
  Put(f, c + 100, 4, 2);
  // The segment table's size: one row of 16 bytes, as the program has segment 1 and no other.
  Put(f, c + 112, 4, 16);
  Put(f, c + 120, 4, 232);
  PutText(f, c + 154, ".,$$");
  Put(f, c + 200, 4, 40);
  Put(f, c + 220, 4, 4);
  const uint8_t code[] = {0x63, 0x46,              // begin DISPLAY, line mode with advancing
                          0xC8, 0x00, 0x00, 0x0C,  // sending operand = literal 0, 12 bytes
                          0x32,                    // DISPLAY it
                          0xA4, 0x48};             // STOP RUN
  std::copy(std::begin(code), std::end(code), f.begin() + static_cast<long>(c + 232));
  PutText(f, c + 241, "HELLO, WORLD");
  Put(f, c + 256, 4, 0x01000000);  // procedure 0: segment 1, offset 0
  return f;
}

// The expected bytes are checked twice, against an assembly done in this process and against the
// object the build produced, so a stale or differently built example fails on its own line.
TEST(Assembler, HelloWorldMatchesTheHandLayout) {
  Bytes want = HelloByHand();
  Bytes source = ReadFile(KVASM_HELLO_KVS);
  EXPECT_EQ(Assemble(std::string(source.begin(), source.end())), want);
  EXPECT_EQ(ReadFile(KVASM_HELLO_COB), want) << "the build's examples/HELLO.cob";
}

// The loader's acceptance rules for an object header, written out independently.
std::string Validate(const Bytes& f, size_t at) {
  // The checks return at the first broken rule, so their order decides which word a test sees; an
  // empty string means accepted. The argument at is a byte offset, not a record number, and 256
  // bytes must follow it.
  if (Text(f, at + 222, 2) != "KV" || (f[at] == 0 && f[at + 1] == 0)) return "signature";
  uint64_t flags = BE(f, at + 50, 4);
  // Flag 2 marks a contained program. Its record count may be zero, which is how the last program
  // of a chain is written, while an outermost program must have a length.
  if (!(flags & 2) && BE(f, at + 30, 4) == 0) return "length";
  if (HeaderSum(f, at) != BE(f, at + 254, 2)) return "checksum";
  uint64_t version = BE(f, at + 74, 2), of = BE(f, at + 76, 2);
  if (version > 14) return "version";
  if (of & ~0x0FC0ull) return "object flags";
  uint64_t n = BE(f, at + 94, 2);
  if (n < 1 || n > 5) return "load entries";
  // A contained program is judged by these bits alone and leaves here, so the compiler version and
  // the dependencies between flags below apply to outermost headers.
  if (flags & 2) return (of & 0x0D80) || (flags & 0x400) ? "contained flags" : "";
  std::string cv = Text(f, at + 231, 3);
  // A compiler version of the form digit, point, digit is read as a two-digit number: "8.0" gives
  // 80 and needs 0x400, "7.4" gives 74 and does not. Text of another form counts as older. The
  // casts keep isdigit defined for bytes above 127.
  bool v75 = std::isdigit(static_cast<unsigned char>(cv[0])) && cv[1] == '.' &&
             std::isdigit(static_cast<unsigned char>(cv[2])) && (cv[0] - '0') * 10 + (cv[2] - '0') >= 75;
  if (v75 && !(flags & 0x400)) return "compiler needs 0x400";
  if ((of & 0x800) && !(flags & 0x400)) return "0x800 needs 0x400";
  // Together with the line above this makes a chain: version 8 needs object flag 0x800, which in
  // turn needs 0x400 in the other flag word.
  if ((version >= 8 || (of & 0x80)) && !(of & 0x800)) return "needs 0x800";
  if ((of & 0x500) && !(of & 0x80)) return "needs 0x80";
  return "";
}

TEST(Assembler, EveryHeaderVersionIsAcceptedWithItsHeaderLength) {
  for (unsigned v = 0; v <= 14; ++v) {
    Bytes f = Assemble(".program V" + std::to_string(v) + "\n.version " + std::to_string(v) +
                       "\n.procedure\nSTOP RUN\n.end\n");
    EXPECT_EQ(Validate(f, 0), "") << v;
    auto im = Load(f, 0);
    unsigned len = ProgramHeaderLength(v);
    EXPECT_EQ(BE(im.code, 120, 4), len) << v;
    // The division rounds the header length up to a multiple of four: 232 stays 232, while a
    // length of 230 would also put the code at 232.
    EXPECT_EQ(BE(im.code, 36, 4), (len + 3) / 4 * 4) << v;  // the code follows the header
    if (v >= 7) {
      EXPECT_EQ(BE(im.code, 220, 4), 4u) << v;
    }
  }
  // Overrides let a source build a header that breaks a rule. Version 15 is one above the limit,
  // and since Validate looks at the checksum first, the answer "version" also shows that the sum
  // was taken with the override in place.
  Bytes bad = Assemble(".program V\n.set object version 15\n.procedure\nSTOP RUN\n.end\n");
  EXPECT_EQ(Validate(bad, 0), "version");
  Bytes sum = Assemble(".program V\n.set checksum 0x1234\n.procedure\nSTOP RUN\n.end\n");
  EXPECT_EQ(BE(sum, 254, 2), 0x1234u);
  EXPECT_EQ(Validate(sum, 0), "checksum");
  // Version 7 is below the point where 0x800 is demanded, so object flag 0x0100 passes the earlier
  // rules and fails just for want of 0x80.
  Bytes flags = Assemble(".program V\n.version 7\n.objflags 0x0100\n.procedure\nSTOP RUN\n.end\n");
  EXPECT_EQ(Validate(flags, 0), "needs 0x80");
}

TEST(Assembler, OverridesAndPatches) {
  // The two .set header lines name the same two bytes, once by offset and size and once by field
  // name. The .patch operand 1 is a file offset, and its number and its string are laid down one
  // after the other from there.
  Bytes f = Assemble(
      ".program P\n.set header @180:2 9\n.set header count180 7\n.set object @186:4 0xDEADBEEF\n"
      ".procedure\nNOP\n.end\n.patch 1 0x41 \"B\"\n");
  auto im = Load(f, 0);
  EXPECT_EQ(BE(im.code, 180, 2), 7u);  // the later override wins
  EXPECT_EQ(BE(f, 186, 4), 0xDEADBEEFu);
  EXPECT_EQ(f[1], 'A');
  EXPECT_EQ(f[2], 'B');
  EXPECT_THROW(Assemble(".program P\n.version 1\n.set header decl_save 1\n.procedure\n.end\n"), FormatError);
}

// Bytes 188-191 carry the program's last line for the statement counts: the line base plus the
// highest line a line opcode names; the segment load-record words stay on either side of it.
TEST(Assembler, TheLastLineFollowsTheLineBaseAndTheLineOpcodes) {
  struct Case {
    const char* source;
    uint32_t lastLine;
  } cases[] = {
      {".program P\n.procedure\nSTOP RUN\n.end\n", 1},
      {".program P\n.procedure\nLINE.8 3\nLINE.16 300\nLINEIDX.16 1, 41\nSTOP RUN\n.end\n", 300},
      {".program P\n.set header line_base32 1000\n.procedure\nLINEIDX.16 1, 57\nLINEINC\nSTOP RUN\n.end\n", 1057},
      {".program P\n.version 10\n.set header line_base16 20\n.procedure\nLINEP.16 7\nSTOP RUN\n.end\n", 27},
  };
  for (const Case& c : cases) {
    Bytes f = Assemble(c.source);
    EXPECT_EQ(BE(f, 188, 4), c.lastLine) << c.source;
    // These programs have no overlay segment, so the record number of the load table at 186 and
    // its count at 192 must both be zero.
    EXPECT_EQ(BE(f, 186, 2), 0u) << c.source;
    EXPECT_EQ(BE(f, 192, 2), 0u) << c.source;
    EXPECT_EQ(Validate(f, 0), "") << c.source;
  }
}

TEST(Assembler, FeatureProgramDataImage) {
  // The object comes from the build and the second file is its source text, which is assembled
  // again here. The items below are checked at fixed offsets, so a new item in the middle of that
  // source moves those after it.
  Bytes f = ReadFile(KVASM_FEATURES_COB);
  Bytes again = ReadFile(KVASM_FEATURES_KVS);
  EXPECT_EQ(Assemble(std::string(again.begin(), again.end())), f) << "build-time and in-process assembly differ";
  EXPECT_EQ(Validate(f, 0), "");
  auto im = Load(f, 0);
  const Bytes& d = im.data;
  EXPECT_EQ(Text(d, 0, 12), "HELLO, WORLD");
  // The sign shares a byte with the last digit, where J to R stand for negative 1 to 9; -12 in
  // three digits is therefore 0, 1, K.
  EXPECT_EQ(Text(d, 12, 3), "01K");                                                   // S9(3) -12, trailing overpunch
  EXPECT_EQ(Text(d, 15, 4), "+045");                                                  // leading separate sign
  // Six digits without the point are 001250; the sign nibble C makes seven nibbles and a leading
  // zero fills the fourth byte, giving 00 01 25 0C.
  EXPECT_EQ(Bytes(d.begin() + 19, d.begin() + 23), (Bytes{0x00, 0x01, 0x25, 0x0C}));  // S9(4)V99 COMP-3 12.50
  EXPECT_EQ(Bytes(d.begin() + 23, d.begin() + 25), (Bytes{0xFF, 0xFE}));              // S9(4) COMP -2
  // 258 is 0x0102, or 00 00 01 02 in four bytes with the high byte first; the native item holds
  // them the other way round.
  EXPECT_EQ(Bytes(d.begin() + 25, d.begin() + 29), (Bytes{0x02, 0x01, 0x00, 0x00}));  // native 258, reversed
  EXPECT_EQ(Text(d, 29, 30), std::string(30, ' '));  // edited item and pointer: no VALUE
  EXPECT_EQ(Text(d, 59, 2), "03");
  // The ten occurrences are 6 bytes apart, 4 of text and 2 of number, so the last one starts at
  // 115 and ends at 121.
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(Text(d, 61 + 6 * k, 4), "ABCD") << k;  // replicated occurrences
    EXPECT_EQ(Bytes(d.begin() + 65 + 6 * k, d.begin() + 67 + 6 * k), (Bytes{0x07, 0x00})) << k;
  }
  // File control blocks: organisation, access, record size, the key segments of the indexed file.
  uint64_t files = BE(im.code, 52, 4);
  // Two steps lead to a control block: the code image holds a table of 4-byte entries, one for
  // each file, and an entry is an offset into the data image, not the code image.
  uint64_t fcb0 = BE(im.code, files, 4), fcb1 = BE(im.code, files + 4, 4);
  EXPECT_EQ(fcb0 % 4, 0u);
  EXPECT_EQ(d[fcb0 + 114], 2);
  EXPECT_EQ(d[fcb0 + 115], 1);
  EXPECT_EQ(BE(d, fcb0 + 120, 2), 80u);
  EXPECT_NE(BE(d, fcb0 + 8, 2), 0u);   // FILE STATUS item
  EXPECT_NE(BE(d, fcb0 + 22, 2), 0u);  // USE procedure
  EXPECT_EQ(BE(d, fcb0 + 22, 2), BE(d, fcb0 + 24, 2));
  EXPECT_EQ(d[fcb1 + 114], 6);
  EXPECT_EQ(d[fcb1 + 115], 3);
  EXPECT_EQ(BE(d, fcb1 + 144, 2), 2u);  // three segments
  const uint8_t keys[] = {0x00, 8, 0, 0, 0x30, 4, 0, 8, 0x10, 2, 0, 20};
  EXPECT_EQ(Bytes(d.begin() + static_cast<long>(fcb1 + 146), d.begin() + static_cast<long>(fcb1 + 158)),
            Bytes(std::begin(keys), std::end(keys)));
}

TEST(Assembler, OverlaySegmentLoadRecords) {
  Bytes f = ReadFile(KVASM_FEATURES_COB);
  auto im = Load(f, 0);
  uint64_t segs = BE(im.code, 56, 4), size = BE(im.code, 112, 4);
  // The table has a row for each segment number up to the highest one, 60, even where numbers in
  // between are unused. Rows count from zero, so segment 60 is row 59.
  ASSERT_EQ(size, 60u * 16);
  size_t row = segs + 59 * 16;
  EXPECT_EQ(im.code[row + 1], 2);  // overlayable
  EXPECT_EQ(BE(im.code, row + 2, 2), 1u);
  uint64_t lit_off = BE(im.code, row + 4, 4), lit_len = BE(im.code, row + 8, 4), desc = BE(im.code, row + 12, 4);
  // The load record tells where the segment's parts lie in the file, while the row above tells
  // where they go in memory. Both must agree on the literal and descriptor lengths.
  size_t table = BE(f, 186, 2) * 256;
  ASSERT_EQ(BE(f, 192, 2), 1u);
  uint64_t rec = BE(f, table, 4), code_len = BE(f, table + 6, 4);
  EXPECT_EQ(BE(f, table + 4, 2), 0u);
  // The literals may start after a gap but must not overlap the code.
  EXPECT_LE(code_len, lit_off);
  EXPECT_EQ(BE(f, table + 10, 4), lit_len);
  EXPECT_EQ(BE(f, table + 14, 4), desc);
  // The record number counts from the owning program's header, which is record 0 here, so it can
  // be used directly. The literals begin a record of their own, the next one as the code fits in a
  // single record.
  EXPECT_EQ(f[rec * 256], 0x9C);  // LOADS.1: the segment's own item table
  EXPECT_EQ(Text(f, (rec + 1) * 256, 12), "SEGMENT TEXT");
  EXPECT_GE(BE(f, 46, 4), lit_off + lit_len + desc);  // the segment buffer holds it
}

TEST(Assembler, ExternalItemRecords) {
  Bytes f = ReadFile(KVASM_FEATURES_COB);
  EXPECT_TRUE(BE(f, 50, 4) & 0x8);
  ASSERT_EQ(BE(f, 198, 4), 2u);
  // The external records are 32 bytes long, so the second name stands at 32, its kind at 32 + 20
  // and its size at 32 + 24.
  size_t at = BE(f, 194, 4) * 256;
  EXPECT_EQ(Text(f, at, 20), "EXT-IX" + std::string(14, ' '));
  EXPECT_EQ(BE(f, at + 20, 2), 3u);
  EXPECT_EQ(Text(f, at + 32, 20), "SHARED-REC" + std::string(10, ' '));
  EXPECT_EQ(BE(f, at + 52, 2), 1u);
  EXPECT_EQ(BE(f, at + 56, 4), 8u);
}

TEST(Assembler, ContainedProgramsChainDepthFirst) {
  // A contains B and D, and B contains C; the file order is A, B, C, D.
  Bytes f = Assemble(
      ".program A\n.procedure\nSTOP RUN\n"
      ".program B\n.procedure\nEXITPGM\n"
      ".program C common\n.procedure\nEXITPGM\n.end\n"
      ".end\n"
      ".program D\n.procedure\nEXITPGM\n.end\n"
      ".end\n");
  EXPECT_EQ(Validate(f, 0), "");
  uint64_t a_len = BE(f, 30, 4);
  EXPECT_EQ(a_len * 256, f.size());
  // The low three flag bits are 1 for a program that contains others, 2 for a contained one and 4
  // for COMMON, so A has 1, B has 3 and C has 6.
  EXPECT_EQ(BE(f, 50, 4) & 7, 1u);
  size_t b = BE(f, 182, 4);
  auto hdr = [&](size_t rec) { return rec * 256; };
  EXPECT_EQ(Text(f, hdr(b), 1), "B");
  // A contained program's count leads from its header to its next sibling. B spans its own header
  // record and that of C, so b + 2 is D; zero ends the chain.
  EXPECT_EQ(BE(f, hdr(b) + 30, 4), 2u);      // B and C: D, the next sibling, follows
  EXPECT_EQ(BE(f, hdr(b) + 50, 4) & 7, 3u);  // has contained, is contained
  EXPECT_EQ(BE(f, hdr(b) + 182, 4), 1u);     // C follows B
  EXPECT_EQ(Text(f, hdr(b + 1), 1), "C");
  EXPECT_EQ(BE(f, hdr(b + 1) + 30, 4), 0u);      // the last of B's chain
  EXPECT_EQ(BE(f, hdr(b + 1) + 50, 4) & 7, 6u);  // contained, COMMON
  EXPECT_EQ(Text(f, hdr(b + 2), 1), "D");
  EXPECT_EQ(BE(f, hdr(b + 2) + 30, 4), 0u);  // the last of A's chain
  auto im = Load(f, 0);
  for (size_t r : {b, b + 1, b + 2}) {
    EXPECT_EQ(Validate(f, hdr(r)), "") << r;
    // The code of the contained programs lies in the outermost program's image, which is why one
    // Load serves them all. The field at 54 is the offset of a program's own header inside that
    // image.
    uint64_t ph = BE(f, hdr(r) + 54, 4);
    EXPECT_EQ(BE(im.code, ph + 120, 4), 232u) << r;
    EXPECT_EQ(BE(im.code, ph + 108, 4), 0u) << r;  // contained programs have no file table
    uint64_t proc0 = BE(im.code, BE(im.code, ph + 48, 4), 4);
    uint64_t start = BE(im.code, 36, 4);
    // A procedure entry keeps the segment number in its top byte, so the mask leaves the offset,
    // counted from the start of A's code.
    EXPECT_EQ(im.code[start + (proc0 & 0xFFFFFF)], 0xA4) << r;  // EXIT PROGRAM
    EXPECT_EQ(im.code[start + (proc0 & 0xFFFFFF) + 1], 0x16) << r;
  }
}

TEST(Assembler, LibrariesWithAndWithoutDirectory) {
  std::string members = ".program P1\n.procedure\nSTOP RUN\n.end\n.program P2\n.procedure\nNOP\nSTOP RUN\n.end\n";
  Bytes with = Assemble(".library directory\n" + members);
  Bytes plain = Assemble(".library\n" + members);
  Bytes bare = Assemble(".library noendmarker\n" + members);
  // P1 starts at record 0, so its length in records is also the record number of P2, and adding
  // P2's length gives the end of the members.
  size_t p2 = BE(plain, 30, 4);
  EXPECT_EQ(Text(plain, p2 * 256, 2), "P2");
  size_t end = p2 + BE(plain, p2 * 256 + 30, 4);
  EXPECT_EQ(plain.size(), (end + 1) * 256);
  EXPECT_EQ(Bytes(plain.begin() + static_cast<long>(end * 256), plain.end()), Bytes(256, 0));
  EXPECT_EQ(bare.size(), end * 256);
  // The directory adds one record to the plain library. It lies behind the members, so P1 stays at
  // record 0 and P2 at p2.
  EXPECT_EQ(with.size(), (end + 2) * 256);
  auto dir = ReadDirectory(with);
  ASSERT_TRUE(dir);
  ASSERT_EQ(dir->entries.size(), 2u);
  EXPECT_EQ(dir->entries[0].name, "P1");
  EXPECT_EQ(dir->entries[0].record, 0u);
  EXPECT_EQ(dir->entries[1].name, "P2");
  EXPECT_EQ(dir->entries[1].record, p2);
  EXPECT_FALSE(ReadDirectory(plain));
  for (size_t r : {size_t{0}, p2}) EXPECT_EQ(Validate(with, r * 256), "") << r;
  EXPECT_THROW(Assemble(members), FormatError);  // two programs need .library
}

TEST(Assembler, SourceErrorsNameTheLine) {
  // The message needs to be just a part of the error text. An empty message accepts either
  // outcome, an assembled program or any FormatError.
  struct Case {
    const char* source;
    const char* message;
  } cases[] = {
      {".program P\n.data\n01 A PIC X(3).\n01 A PIC X(3).\n.end\n", "line 4: data item A declared twice"},
      {".program P\n.data\n05 A PIC X.\n.end\n", "line 3: level 05 item without a group above it"},
      {".program P\n.data\n01 A PIC Q9.\n.procedure\n.end\n", "picture"},
      {".program P\n.procedure\nL: NOP\nL: NOP\n.end\n", "line 4: label L defined twice"},
      {".program P\n.procedure\nNOP\n", "has no .end"},
      {".program P\n.procedure\nGOTO X\n.end\n", "line 3: unknown label X"},
      {".program P\n.procedure\nBR L\n.segment 2 overlay\nL: NOP\n.end\n", "leaves the segment"},
      {".program P\n.using Q\n.procedure\n.end\n", "USING names no level 01 linkage item"},
      {".program P\n.data\n01 A PIC 9(3) VALUE \"AB\".\n.end\n", ""},
      {".program P\n.data\n01 A PIC X(3) VALUE 12.\n.end\n", "needs a numeric item"},
      {".bogus\n", "line 1: no .program open"},
  };
  for (const auto& c : cases) {
    try {
      Assemble(c.source, "s.kvs");
      if (*c.message) ADD_FAILURE() << c.source << " assembled";
    } catch (const FormatError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      // Searching backwards from position 0 can match at the start alone, so the text must begin
      // with the source name given to Assemble.
      EXPECT_EQ(std::string(e.what()).rfind("s.kvs: ", 0), 0u) << e.what();
    }
  }
}

TEST(Assembler, PerformTablesAndProcedureEntries) {
  Bytes f = Assemble(
      ".program P\n.procedure\nPERFORM A\nPERFORM A, B\nALTER G, B\nGOALT G, A\nSTOP RUN\n"
      "A: NOP\nENDRANGE A\nB: ENDRANGE B\nG: GOTO A\n.end\n");
  auto im = Load(f, 0);
  uint64_t procs = BE(im.code, 48, 4);
  // Entries are of two kinds: a plain address, and a pair with a slot number in the high half and
  // the number of the target's plain entry in the low half.
  auto entry = [&](unsigned n) { return BE(im.code, procs + 4 * n, 4); };
  // 0: entry; 1: target A; 2: PERFORM A (slot 1); 3: target B... as first referenced.
  EXPECT_EQ(entry(0), 0x01000000u);
  const Bytes code = Bytes(im.code.begin() + static_cast<long>(BE(im.code, 36, 4)), im.code.end());
  ASSERT_EQ(code[0], 0x41);  // PERFORM.8
  // The operand byte is an entry number, so the target takes two lookups: code[1] selects the
  // pair, and its low half selects the address.
  uint64_t perform_a = entry(code[1]);
  EXPECT_EQ(perform_a >> 16, 1u);
  EXPECT_EQ(entry(perform_a & 0xFFFF), 0x0100000Au);  // A follows five two-byte instructions
  uint64_t perform_ab = entry(code[3]);
  // The slot belongs to the end of the range and the target to its start, so PERFORM A, B shares
  // its target entry with PERFORM A but uses another slot.
  EXPECT_EQ(perform_ab >> 16, 2u);  // the range B's slot
  EXPECT_EQ(perform_ab & 0xFFFF, perform_a & 0xFFFF);
  uint64_t alter = entry(code[5]);
  EXPECT_EQ(alter >> 16, 3u);                     // G's alter slot
  // A starts at 10, and NOP takes one byte and ENDRANGE two, which puts B at 13, or 0x0D.
  EXPECT_EQ(entry(alter & 0xFFFF), 0x0100000Du);  // B: after NOP and ENDRANGE A
  uint64_t goalt = entry(code[7]);
  EXPECT_EQ(goalt >> 16, 3u);  // the same alter slot, with A as the default
  EXPECT_EQ(goalt & 0xFFFF, perform_a & 0xFFFF);
  EXPECT_EQ(BE(im.code, 136, 4), 8u * 4);  // slots 1-3 and the unused slot 0
  EXPECT_EQ(BE(im.code, 148, 2), 8u * 4);
}

}  // namespace
}  // namespace kvasm

namespace kvasm {
namespace {

TEST(Assembler, IndependentSegmentsUseTheirOwnPerformTable) {
  Bytes f = Assemble(
      ".program P\n.procedure\nPERFORM S1\nALTER G, S1\nSTOP RUN\n"
      ".segment 70 independent\nS1: NOP\nENDRANGE S1\nG: GOTO S1\n.end\n");
  auto im = Load(f, 0);
  uint64_t segs = BE(im.code, 56, 4);
  // Segment 70 is row 69, and the 4 in its second byte marks it as independent, where an
  // overlayable segment has 2.
  EXPECT_EQ(im.code[segs + 69 * 16 + 1], 4);
  EXPECT_EQ(BE(im.code, 136, 4), 0u);      // no resident slots
  EXPECT_EQ(BE(im.code, 140, 4), 8u * 3);  // independent slots 1 and 2, and slot 0
  uint64_t procs = BE(im.code, 48, 4);
  const Bytes code(im.code.begin() + static_cast<long>(BE(im.code, 36, 4)), im.code.end());
  EXPECT_EQ(BE(im.code, procs + 4 * code[1], 4) >> 16, 1u);
  // Both slots lie in the independent table, yet the ALTER pair carries 0x2000 on top of slot 2
  // while the PERFORM pair above holds a plain 1.
  EXPECT_EQ(BE(im.code, procs + 4 * code[3], 4) >> 16, 0x2002u);  // ALTER slot in the independent table
  uint64_t target = BE(im.code, procs + 4 * (BE(im.code, procs + 4 * code[1], 4) & 0xFFFF), 4);
  EXPECT_EQ(target, 0x46000000u);  // segment 70, offset 0
}

TEST(Assembler, CallMacroLoadsTheName) {
  Bytes f = Assemble(".program P\n.data\n01 A PIC X(2).\n.procedure\nCALL \"SUB\" USING A, A\nCALL \"SUB\"\n.end\n");
  auto im = Load(f, 0);
  const Bytes code(im.code.begin() + static_cast<long>(BE(im.code, 36, 4)),
                   im.code.begin() + static_cast<long>(BE(im.code, 40, 4)));
  // Both calls load literal 0 with length 3, so the name is stored once. The halfword after 1D is
  // the number of arguments and one halfword for each argument follows it; the second call has a
  // count of zero.
  EXPECT_EQ(code, (Bytes{0xC8, 0x00, 0x00, 0x03, 0x1D, 0x00, 0x02, 0x00, 0x01, 0x00, 0x01, 0xC8, 0x00, 0x00, 0x03, 0x1D,
                         0x00, 0x00}));
  // The room is set by the call with the most arguments, 36 + 2 * 16 = 68 bytes; the later call
  // without arguments does not shrink it.
  EXPECT_EQ(BE(im.code, 76, 4) + 36 + 2 * 16, BE(im.code, 80, 4));  // argument area for two arguments
}

}  // namespace
}  // namespace kvasm

namespace kvasm {
namespace {

TEST(Assembler, AcceptMacro) {
  Bytes f = Assemble(".program P\n.data\n01 A PIC X(2).\n.procedure\nACCEPT A\nACCEPT A FLAGS 0x10000000\n.end\n");
  auto im = Load(f, 0);
  const Bytes code(im.code.begin() + static_cast<long>(BE(im.code, 36, 4)),
                   im.code.begin() + static_cast<long>(BE(im.code, 40, 4)));
  // Without FLAGS the bytes 80 80 20 follow the 62; with FLAGS 0x10000000 the single byte 10 does.
  // The operand bytes 95 01 01 are the same in both.
  EXPECT_EQ(code, (Bytes{0x62, 0x80, 0x80, 0x20, 0x95, 0x01, 0x01, 0x62, 0x10, 0x95, 0x01, 0x01}));
}

// Sources made of random pieces of the language end in a FormatError or an object file.
TEST(Assembler, RandomSourcesNeverEscapeAsOtherErrors) {
  const char* pieces[] = {".program P",
                          ".end",
                          ".data",
                          ".procedure",
                          ".linkage",
                          "01 A PIC X(3)",
                          "05 B PIC 9(2) VALUE 7",
                          "01 C PIC S9(4) COMP-3 VALUE -1.5",
                          "05 D OCCURS 3 PIC X",
                          "L: NOP",
                          "BEQ L",
                          "PERFORM L",
                          "ENDRANGE L",
                          "LOADS A",
                          "MOVE \"X\" TO A",
                          ".segment 3 overlay",
                          ".file F record=A",
                          ".index I",
                          "SETVAL 0, B, L",
                          "CALL *",
                          "DISPLAY A",
                          "X(",
                          "PIC",
                          "01",
                          ".set header length 1",
                          ".set object @300:2 1",
                          "GOTO L",
                          ".version 99999",
                          "ALTER L, L",
                          "01 E PIC X(99999999)",
                          "05 F REDEFINES Z PIC X",
                          ".using A",
                          "LOADS A@1",
                          "MOVSL \"Q\", A",
                          ".bytes 300",
                          ".patch 0"};
  // The fixed seed makes each run try the same 400 sources of 1 to 12 lines, so a failure can be
  // repeated; the source is printed with it. A source that happens to assemble passes too.
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    std::string src;
    int n = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) src += std::string(pieces[rng() % (sizeof pieces / sizeof *pieces)]) + "\n";
    try {
      Assemble(src);
    } catch (const FormatError&) {
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what() << " from:\n" << src;
    }
  }
}

}  // namespace
}  // namespace kvasm

namespace kvasm {
namespace {

TEST(Assembler, SegmentsOfAContainedProgramAreNamedByTheOutermostHeader) {
  Bytes f = Assemble(
      ".program A\n.procedure\nSTOP RUN\n.program B\n.procedure\nGOTO S\n.segment 51 overlay\nS: "
      "EXITPGM\n.end\n.end\n");
  size_t b = BE(f, 182, 4);
  ASSERT_EQ(BE(f, 192, 2), 1u);
  EXPECT_EQ(BE(f, b * 256 + 192, 2), 1u);
  // Record numbers in a header count from that header. A is at record 0, so its value is absolute,
  // while B's needs b added.
  EXPECT_EQ(BE(f, 186, 2), b + BE(f, b * 256 + 186, 2));  // the same table from either header
  size_t table = BE(f, 186, 2) * 256;
  size_t code = (b + BE(f, table, 4)) * 256;  // counted from B, the segment's owner
  EXPECT_EQ(f[code], 0xA4);
  EXPECT_EQ(f[code + 1], 0x16);
}

}  // namespace
}  // namespace kvasm
