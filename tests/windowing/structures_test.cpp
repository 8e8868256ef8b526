// The programs' structure and flag records: each flag table byte by byte, the edge cases of
// the records, and the numbers of the structure records both ways.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "windowing/structures.h"

namespace zep::kaz {
namespace {

// A record of n 'N' bytes with 'Y' (or another byte) at the given offsets.
std::vector<uint8_t> Flags(size_t n, std::vector<std::pair<size_t, uint8_t>> set) {
  std::vector<uint8_t> r(n, 'N');
  // Offsets are not checked against n, so each must lie below it. When an offset is listed twice,
  // the later byte stays.
  for (auto [offset, byte] : set) r[offset] = byte;
  return r;
}

// The position of a number in a values list is the offset of its flag byte, and the list's length
// is the record's length. Leaving out or inserting one number therefore shifts the expectation of
// each byte behind it. A 0 stands for a byte that sets nothing when it is 'Y'.
TEST(Structures, EachFlagByteGivesItsValue) {
  // Every byte alone, against the tables of flag names and values.
  struct Table {
    const char* name;
    uint32_t (*convert)(const uint8_t*);
    std::vector<uint32_t> values;
  } tables[] = {
      {"menu", &MenuFlagsToFlagBits, {0,      0x0080, 0x0100, 0x0200, 0x1000, 0,      0x0400, 0x0800, 0,      0x0001,
                                      0x0002, 0,      0x0008, 0x0200, 0,      0x0004, 0x0100, 0x0010, 0x0020, 0x0040,
                                      0,      0x0080, 0x2000, 0x4000, 0x8000, 0,      0x0002, 0,      0x0004, 0x0008}},
      {"style",
       &StyleFlagsToWindowStyle,
       {0x20,       0x80,       0x100,      0x02,       0x00800000, 0x00C00000, 0x40000000, 0x40000000,
        0x02000000, 0x04000000, 0x08000000, 0x00400000, 0x00020000, 0x00100000, 0x20000000, 0x01000000,
        0x00010000, 0x20000000, 0x00020000, 0,          0x00CF0000, 0x80000000, 0x80880000, 0x00080000,
        0x00010000, 0x00040000, 0x10000000, 0x00200000, 0,          0x01,       0x01,       0x02,
        0x03,       0x04,       0x05,       0,          0x01,       0x02,       0x03,       0x04,
        0x05,       0x06,       0x07,       0x08,       0x09,       0x0B,       0x20}},
      {"exstyle", &ExStyleFlagsToWindowExStyle, {0x01, 0x04, 0x08, 0x10, 0x20}},
      {"messagebox",
       &MessageBoxFlagsToStyle,
       {0x0002, 0, 0, 0x0100, 0x0200, 0x0040, 0x0030, 0x0010, 0x0040, 0x0020, 0x0010, 0, 0x0001, 0x0005, 0x1000, 0x2000,
        0x0004, 0x0003}},
      {"dirlist", &DirListFlagsToFileType, {0, 0x0001, 0x0002, 0x0004, 0x0010, 0x0020, 0x2000, 0x4000, 0x8000}},
  };
  for (const Table& t : tables) {
    size_t n = t.values.size();
    // With nothing marked the result must be 0, so a value found in the loop below comes from the
    // one byte set there.
    EXPECT_EQ(t.convert(Flags(n, {}).data()), 0u) << t.name;
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(t.convert(Flags(n, {{i, 'Y'}}).data()), t.values[i]) << t.name << " offset " << i;
    }
  }
}

// Here several bytes are set at once, or with something other than 'Y'. Offsets 6 and 7 of the
// style record both give 0x40000000. Added up they would make 0x80000000, so the expected
// 0x40000000 holds the conversion to a bitwise OR. In the same way 0x09 and 0x20 give 0x29. A
// lower-case 'y' sets nothing in the menu and style records but does count in the dirlist record.
TEST(Structures, FlagRecordEdgeCases) {
  struct Case {
    const char* what;
    uint32_t (*convert)(const uint8_t*);
    std::vector<uint8_t> record;
    uint32_t expected;
  } cases[] = {
      {"menu grayed + checked", &MenuFlagsToFlagBits, Flags(30, {{9, 'Y'}, {12, 'Y'}}), 0x0009},
      {"menu lower-case y is not set", &MenuFlagsToFlagBits, Flags(30, {{9, 'y'}}), 0},
      {"style child + childwindow share one bit", &StyleFlagsToWindowStyle, Flags(47, {{6, 'Y'}, {7, 'Y'}}),
       0x40000000},
      {"style popupwindow", &StyleFlagsToWindowStyle, Flags(47, {{22, 'Y'}}), 0x80880000},
      {"style small values combine", &StyleFlagsToWindowStyle, Flags(47, {{31, 'Y'}, {33, 'Y'}}), 0x06},
      {"style button styles combine", &StyleFlagsToWindowStyle, Flags(47, {{44, 'Y'}, {46, 'Y'}}), 0x29},
      {"style lower-case y is not set", &StyleFlagsToWindowStyle, Flags(47, {{26, 'y'}}), 0},
      {"messagebox okcancel + question", &MessageBoxFlagsToStyle, Flags(18, {{12, 'Y'}, {9, 'Y'}}), 0x0021},
      {"dirlist y and Y", &DirListFlagsToFileType, Flags(9, {{4, 'y'}, {7, 'Y'}}), 0x4010},
      {"dirlist another byte is not set", &DirListFlagsToFileType, Flags(9, {{1, '1'}}), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.convert(c.record.data()), c.expected) << c.what;
}

// This is the reverse direction, from state bits to record bytes. State 0x0003 must mark offsets 9
// and 10, the bytes whose values are 0x0001 and 0x0002 in the menu table above. State 0x0810 must
// mark only 17, although it contains the 0x0800 that marks 7 when it stands alone.
TEST(Structures, MenuStateMarksOnlyItsBits) {
  struct Case {
    uint32_t state;
    std::vector<size_t> marked;
  } cases[] = {
      {0, {}},       {0x0004, {15}}, {0x0008, {12}}, {0x0003, {9, 10}}, {0x0060, {18, 19}},
      {0x0800, {7}}, {0x0810, {17}},  // a pop-up's item count in the high byte is not a separator
      {0x0200, {}},                   // no other bit is read back
  };
  for (const Case& c : cases) {
    // The record is filled with 'N' before the call and compared as a whole, so a 'Y' at an
    // unexpected offset fails as surely as a missing one.
    std::vector<uint8_t> r(30, 'N');
    MenuStateToMenuFlags(c.state, r.data());
    std::vector<uint8_t> expected(30, 'N');
    for (size_t o : c.marked) expected[o] = 'Y';
    EXPECT_EQ(r, expected) << std::hex << c.state;
  }
}

TEST(Structures, LogFontNumbersAndFlags) {
  std::vector<uint8_t> r(56, ' ');
  // Five big-endian 16-bit numbers come first, then three flag bytes at offsets 10 to 12, then six
  // more 16-bit numbers. In those six the high byte is 0x99, which would show up in the result if
  // more than the low byte were used.
  const uint8_t head[] = {0xFF, 0xF4, 0xFF, 0xFF, 0x00, 0x10, 0x00, 0x20, 0x02, 0xBC, 'y',  'N', 'Y',
                          0x99, 0x02, 0x99, 0x03, 0x99, 0x04, 0x99, 0x05, 0x99, 0x32, 0x99, 0x03};
  std::copy(std::begin(head), std::end(head), r.begin());
  window::LOGFONT f = RecordToLogFont(r.data());
  // The same kind of two bytes is read in two ways: 0xFFF4 becomes -12 here, while 0xFFFF in the
  // width stays 65535.
  EXPECT_EQ(f.lfHeight, -12);   // sign-extended
  EXPECT_EQ(f.lfWidth, 65535);  // unsigned
  EXPECT_EQ(f.lfEscapement, 16);
  EXPECT_EQ(f.lfOrientation, 32);
  EXPECT_EQ(f.lfWeight, 700);
  EXPECT_EQ(f.lfItalic, 1);  // 'y' counts here
  EXPECT_EQ(f.lfUnderline, 0);
  EXPECT_EQ(f.lfStrikeOut, 1);
  EXPECT_EQ(f.lfCharSet, 2);  // the low bytes only
  EXPECT_EQ(f.lfOutPrecision, 3);
  EXPECT_EQ(f.lfClipPrecision, 4);
  EXPECT_EQ(f.lfQuality, 5);
  EXPECT_EQ(f.lfPitchAndFamily, 0x32);  // pitch 2 (low nibble of 0x32), family 3 << 4
}

TEST(Structures, RectPointAndNumbersBothWays) {
  std::vector<uint8_t> r(16);
  // The numbers are chosen so that all four bytes matter: -40000 does not fit into a signed 16-bit
  // number and is stored as FF FF 63 C0, and 300 as 00 00 01 2C.
  RectToRecord(window::RECT{-1, 2, 300, -40000}, r.data());
  EXPECT_EQ(r, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 2, 0, 0, 1, 0x2C, 0xFF, 0xFF, 0x63, 0xC0}));
  EXPECT_EQ(RecordToRect(r.data()), (window::RECT{-1, 2, 300, -40000}));
  std::vector<uint8_t> p(8);
  PointToRecord(window::POINT{-2, 65536}, p.data());
  EXPECT_EQ(p, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFE, 0, 1, 0, 0}));
  EXPECT_EQ(RecordToPoint(p.data()), (window::POINT{-2, 65536}));

  // The '#' filler shows how far the routine writes. It fills 40 of the 53 bytes, 32 with
  // big-endian numbers and 8 with Y/N flags, and the last 13 must keep the filler.
  std::vector<uint8_t> tm(53, '#');
  TextMetric m;
  m.height = 16;
  m.weight = 400;
  m.aveCharWidth = -1;
  m.italic = 1;
  m.firstChar = 32;
  m.pitchAndFamily = 0x22;
  TextMetricToRecord(m, tm.data());
  EXPECT_EQ(GetBig32(tm.data()), 16);
  EXPECT_EQ(GetBig32(tm.data() + 20), -1);
  EXPECT_EQ(GetBig32(tm.data() + 28), 400);
  EXPECT_EQ(std::string(tm.begin() + 32, tm.begin() + 40), "YNNYNNNY");
  EXPECT_EQ(std::string(tm.begin() + 40, tm.end()), std::string(13, '#'));  // not written

  // Each 32-bit member goes into a big-endian slot of 8 bytes, so member i ends at offset 8 * i +
  // 7: member 0 at 7 and member 7 at 63. Member 2 has its top bit set to show that the upper half
  // is filled with zeros and not with the sign.
  std::vector<uint8_t> ms(64, 0xEE);
  const uint32_t members[8] = {32, 50, 0xFFFFFFFF, 1, 2, 3, 4, 5};
  MemoryStatusToRecord(members, ms.data());
  EXPECT_EQ(std::vector<uint8_t>(ms.begin() + 16, ms.begin() + 24),
            (std::vector<uint8_t>{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));  // upper 4 bytes 0
  EXPECT_EQ(ms[7], 32);
  EXPECT_EQ(ms[63], 5);
}

}  // namespace
}  // namespace zep::kaz
