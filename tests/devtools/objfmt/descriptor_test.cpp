/*
 * Checks item descriptors, compiled pictures, item references and flag words against byte strings
 * worked out by hand. One table, built by Cases, drives the three descriptor tests: encoding a
 * spec must give the listed bytes, describing those bytes must consume exactly all of them, and
 * each shorter prefix must throw FormatError or report an end at most one byte past the input. A
 * new row is therefore covered three ways at once. The remaining tests stand alone and pin byte
 * layouts, size limits and rejected input.
 */
#include <gtest/gtest.h>

#include "devtools/objfmt/descriptor.h"

namespace kvasm {
namespace {

struct DescriptorCase {
  const char* what;
  DescriptorSpec spec;
  Bytes want;
};

// Sets only the fields that many cases share; numbers, pictures, subscripts and group counts are
// filled in on the result by the case that needs them.
DescriptorSpec Spec(ItemBase base, uint8_t work_code, uint32_t offset, uint32_t length, uint8_t digits = 0,
                    int8_t scale = 0) {
  DescriptorSpec s;
  s.base = base;
  s.work_code = work_code;
  s.offset = offset;
  s.length = length;
  s.digits = digits;
  s.scale = scale;
  return s;
}

// Element chains worked out by hand: code byte = WorkCode << 3 | addressing mode.
std::vector<DescriptorCase> Cases() {
  std::vector<DescriptorCase> v;
  v.push_back({"PIC X(12) at data 0x10", Spec(ItemBase::Data, wc::ANS, 0x10, 12), {0x80, 0x0C, 0x00, 0x10}});
  v.push_back({"PIC S9(4)V99 COMP-3 at data 0x20",
               Spec(ItemBase::Data, wc::NPS, 0x20, 4, 6, -2),
               {0x48, 0x04, 0x06, 0xFE, 0x00, 0x20}});
  // 300 is 0x012C: the high byte 0x01 travels in the 0xF9 element, and 0x2C stays as the length
  // byte behind the code byte 0xB0.
  v.push_back(
      {"group of 300 bytes at data 5", Spec(ItemBase::Data, wc::GRP, 5, 300), {0xF9, 0x01, 0xB0, 0x2C, 0x00, 0x05}});
  {
    DescriptorSpec s = Spec(ItemBase::Data, wc::ANS, 8, 4);
    s.subscripted = true;
    // The tenth entry starts 9 * 4 = 36 bytes after the first, and that largest offset follows
    // 0xFB as 0x24.
    s.max_offset = 36;
    v.push_back({"PIC X(4) OCCURS 10 at data 8", s, {0xFB, 0x24, 0x82, 0x04, 0x00, 0x08}});
  }
  {
    // The element after the parameter number is 1 << 3 | 1 = 0x09. Mode 1 appears wherever a
    // preceding element has already picked the base that the offset counts from.
    DescriptorSpec s = Spec(ItemBase::Parameter, wc::NSU, 4, 3, 3, 0);
    s.number = 0;
    v.push_back({"USING parameter 0, PIC 9(3) at +4", s, {0xF8, 0x00, 0x09, 0x03, 0x03, 0x00, 0x00, 0x04}});
  }
  {
    DescriptorSpec s = Spec(ItemBase::External, wc::ANS, 2, 8);
    // 0x102 is split: its 1 sits in the low bits of 0xE1 and 0x02 is the byte after.
    s.number = 0x102;
    v.push_back({"EXTERNAL item 258, PIC X(8) at +2", s, {0xE1, 0x02, 0x81, 0x08, 0x00, 0x02}});
  }
  {
    DescriptorSpec s;
    s.base = ItemBase::Based;
    s.number = 3;
    s.based_root = true;
    v.push_back({"based item 3 itself", s, {0xFF, 0x00, 0x00, 0x03}});
  }
  {
    DescriptorSpec s = Spec(ItemBase::Based, wc::ANS, 1, 2);
    s.number = 3;
    v.push_back({"inside based item 3", s, {0xFF, 0x04, 0x00, 0x03, 0x81, 0x02, 0x00, 0x01}});
  }
  {
    DescriptorSpec s = Spec(ItemBase::Data, wc::NSE, 0x30, 6, 5, -2);
    // The length 6 is absent from the expected bytes; a compiled picture opens with the edited
    // length itself, as 0x00 0x06 does for ZZ9.99 in the picture test.
    s.picture_offset = 0x0102;
    v.push_back({"ZZ9.99 with its picture at literal 0x102", s, {0x00, 0x00, 0x05, 0xFE, 0x01, 0x02, 0x00, 0x30}});
  }
  {
    DescriptorSpec s = Spec(ItemBase::Data, wc::ANSE, 0, 5);
    s.picture_offset = 0x10;
    // Shows up as the top bit of the second byte, 0x80 here against 0x00 in the case before.
    s.picture_in_segment = true;
    v.push_back({"alphanumeric edited, picture in the segment", s, {0xA0, 0x80, 0x00, 0x10, 0x00, 0x00}});
  }
  {
    DescriptorSpec s = Spec(ItemBase::Data, wc::GRPV, 0x40, 0);
    s.fixed_length = 2;
    s.min_count = 1;
    s.max_count = 10;
    s.entry_size = 6;
    v.push_back({"variable group", s, {0xB8, 0x02, 0x00, 0x01, 0x00, 0x0A, 0x00, 0x06, 0x00, 0x40}});
  }
  v.push_back({"literal of 3 bytes at 7", Spec(ItemBase::ResidentLiteral, wc::ANS, 7, 3), {0x84, 0x03, 0x00, 0x07}});
  v.push_back({"pointer at 0x18", Spec(ItemBase::Data, wc::PTR, 0x18, 24), {0xC8, 0x18, 0x00, 0x18}});
  v.push_back({"native binary",
               Spec(ItemBase::Data, wc::NBSN, 2, 4, 9, 0),
               {
                   0xD0,
                   0x04,
                   0x09,
                   0x00,
                   0x00,
                   0x02,
               }});
  // The offset does not fit 16 bits, so all of it moves into the 0xE8 element and the element
  // behind it holds offset 0 in mode 1.
  v.push_back({"data beyond 64 KiB",
               Spec(ItemBase::Data, wc::ANS, 0x012345, 2),
               {0xE8, 0x01, 0x23, 0x45, 0x81, 0x02, 0x00, 0x00}});
  v.push_back({"status register", Spec(ItemBase::StatusRegister, 0, 0, 0), {0xFE, 0x00}});
  return v;
}

TEST(Descriptor, EncodingsWorkedOutByHand) {
  for (const auto& c : Cases()) EXPECT_EQ(EncodeDescriptor(c.spec), c.want) << c.what;
}

TEST(Descriptor, DescribeReadsBackEveryEncoding) {
  for (const auto& c : Cases()) {
    size_t len = 0;
    std::string text = DescribeDescriptor(c.want, 0, &len);
    EXPECT_EQ(len, c.want.size()) << c.what << ": " << text;
  }
  size_t len;
  EXPECT_EQ(DescribeDescriptor({0x48, 0x04, 0x06, 0xFE, 0x00, 0x20}, 0, &len), "NPS len=4 digits=6 scale=-2 data+32");
}

TEST(Descriptor, TruncatedChainsAreErrorsNotCrashes) {
  for (const auto& c : Cases()) {
    // Starting at 0 tries empty input too; the complete chain is left out because it has to
    // succeed.
    for (size_t cut = 0; cut < c.want.size(); ++cut) {
      Bytes part(c.want.begin(), c.want.begin() + static_cast<long>(cut));
      size_t len;
      bool ok = true;
      // Any exception type other than FormatError escapes this handler and fails the test.
      try {
        DescribeDescriptor(part, 0, &len);
      } catch (const FormatError&) {
        ok = false;
      }
      if (ok) {
        EXPECT_LE(len, part.size() + 1) << c.what;  // a padded chain may end one byte early
      }
    }
  }
}

// A compiled picture opens with the edited length in 16 bits and closes with 0xF8. The low three
// bits of a run hold its count less one, so Z(10) splits into 0x67 for eight and 0x21 for two
// more. The first symbol of a floating string is no digit position: $$$9 has 3 digits where ***9
// has 4.
TEST(Picture, NumericEditedWorkedOutByHand) {
  struct Case {
    const char* pic;
    Bytes want;
    unsigned digits;
    int scale;
  } cases[] = {
      {"ZZ9.99", {0x00, 0x06, 0x61, 0x00, 0x98, 0x01, 0xF8}, 5, -2},
      {"$$$9", {0x00, 0x04, 0x52, 0x00, 0xF8}, 3, 0},
      {"***9", {0x00, 0x04, 0x5A, 0x00, 0xF8}, 4, 0},
      {"999CR", {0x00, 0x05, 0x02, 0x78, 0xF8}, 3, 0},
      {"Z(10)9", {0x00, 0x0B, 0x67, 0x21, 0x00, 0xF8}, 11, 0},
      {"-9B9/9,9+", {0x00, 0x09, 0x30, 0x00, 0x08, 0x00, 0x10, 0x00, 0xA0, 0x00, 0x28, 0xF8}, 4, 0},
      // A floating string goes on past insertion characters; a lone first symbol begins one.
      {"$$,$$9", {0x00, 0x06, 0x51, 0xA0, 0x21, 0x00, 0xF8}, 4, 0},
      {"+,++9", {0x00, 0x05, 0x40, 0xA0, 0x21, 0x00, 0xF8}, 3, 0},
      // Every digit position suppressed or protected: the zero-value marker comes first.
      {"ZZZ.ZZ", {0x00, 0x06, 0x70, 0x62, 0x98, 0x21, 0xF8}, 5, -2},
      {"**.**", {0x00, 0x05, 0x68, 0x59, 0x98, 0x21, 0xF8}, 4, -2},
  };
  for (const auto& c : cases) {
    unsigned digits;
    int scale;
    EXPECT_EQ(CompileNumericPicture(ExpandPicture(c.pic), &digits, &scale), c.want) << c.pic;
    EXPECT_EQ(digits, c.digits) << c.pic;
    EXPECT_EQ(scale, c.scale) << c.pic;
  }
}

TEST(Picture, AlphanumericEditedWorkedOutByHand) {
  // Here the count sits above the low three bits, so XX is 2 << 3 = 0x10 and a single B is 1 << 3
  // | 1 = 0x09.
  EXPECT_EQ(CompileAlnumPicture(ExpandPicture("XXBX/0")), (Bytes{0x00, 0x06, 0x10, 0x09, 0x08, 0x0A, 0x0B, 0x0F}));
  // 40 << 3 exceeds a byte, so the run is written as 0x00 with the count in a byte of its own.
  Bytes long_run = CompileAlnumPicture(ExpandPicture("X(40)B"));
  EXPECT_EQ(long_run, (Bytes{0x00, 0x29, 0x00, 40, 0x09, 0x0F}));
}

TEST(Picture, BadPicturesAreErrors) {
  unsigned d;
  int s;
  EXPECT_THROW(ExpandPicture("X(0)"), FormatError);
  EXPECT_THROW(ExpandPicture("(3)"), FormatError);
  EXPECT_THROW(CompileNumericPicture("ZZ..9", &d, &s), FormatError);
  EXPECT_THROW(CompileNumericPicture("9Q", &d, &s), FormatError);
  EXPECT_THROW(CompileAlnumPicture("X*"), FormatError);
}

TEST(ItemReference, ShortAndLongForms) {
  EXPECT_EQ(EncodeItemReference(0, 5), (Bytes{0x00, 0x05}));
  EXPECT_EQ(EncodeItemReference(1, 5), (Bytes{0x40, 0x05}));
  // The largest number for the two-byte form, which has 14 bits for it below the bit that carries
  // the first argument.
  EXPECT_EQ(EncodeItemReference(0, 0x3FFF), (Bytes{0x3F, 0xFF}));
  // The long form starts with 0x80 plus the first argument << 4 and has 24 bits for the number,
  // hence the refusal of 0x1000000 below.
  EXPECT_EQ(EncodeItemReference(1, 0x12345), (Bytes{0x90, 0x01, 0x23, 0x45}));
  EXPECT_THROW(EncodeItemReference(2, 1), FormatError);
  EXPECT_THROW(EncodeItemReference(0, 0x1000000), FormatError);
}

TEST(FlagWord, EachByteAnnouncesTheNext) {
  EXPECT_EQ(EncodeFlagWord(0x46000000), (Bytes{0x46}));
  // 0x8A has its top bit set, so 0x12 follows; 0x12 has it clear, which ends the output.
  EXPECT_EQ(EncodeFlagWord(0x8A120000), (Bytes{0x8A, 0x12}));
  EXPECT_EQ(EncodeFlagWord(0x80808001), (Bytes{0x80, 0x80, 0x80, 0x01}));
  EXPECT_EQ(EncodeFlagWord(0), (Bytes{0x00}));
  EXPECT_THROW(EncodeFlagWord(0x80000001), FormatError);  // bit 0 needs the third byte announced
  EXPECT_THROW(EncodeFlagWord(0x00010000), FormatError);
}

}  // namespace
}  // namespace kvasm
