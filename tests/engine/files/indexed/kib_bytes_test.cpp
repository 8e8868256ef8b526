// The key information blocks as stored, byte by byte, worked out by hand from the format's
// tables: every offset below is written out as a number.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/engine/files/indexed/indexed_ops_fixture.h"

namespace zep::engine::testing {
namespace {

using KibBytes = IndexedOpsTest;

uint32_t Be32(const std::string& f, size_t at) {
  return uint32_t{static_cast<uint8_t>(f[at])} << 24 | uint32_t{static_cast<uint8_t>(f[at + 1])} << 16 |
         uint32_t{static_cast<uint8_t>(f[at + 2])} << 8 | static_cast<uint8_t>(f[at + 3]);
}
uint32_t Be16(const std::string& f, size_t at) {
  return uint32_t{static_cast<uint8_t>(f[at])} << 8 | static_cast<uint8_t>(f[at + 1]);
}
uint8_t Byte(const std::string& f, size_t at) { return static_cast<uint8_t>(f[at]); }
bool AllZero(const std::string& f, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i)
    if (f[i] != 0) return false;
  return true;
}
// The 16-bit folded sum of a 512-byte block's bytes 0-509.
uint32_t FoldedSum(const std::string& f, size_t block) {
  uint32_t sum = 0;
  for (size_t i = 0; i < 510; ++i) sum += static_cast<uint8_t>(f[block * 512 + i]);
  return (sum + (sum >> 16)) & 0xFFFF;
}

// Version 4, 512-byte blocks: 502 usable bytes, so block 0 holds (502 - 256) / 36 = 6 key
// descriptions (256 to 472) and a continuation block (502 - 6) / 36 = 13 from offset 6. Seven
// segments: the prime key (0, 4) and an alternate key with duplicates of six 1-byte segments.
// Nothing else is allocated before the duplicate run (no log, no tables): the KIB is blocks 0
// and 1, its duplicates 2 and 3, the two roots 4 and 5.
TEST_F(KibBytes, AKibThatContinuesInASecondBlockAndItsDuplicates) {
  IndexedShape shape;
  shape.version = 4;
  shape.blockSize = 512;
  shape.keys = {{{{0, 4}}, false}, {{{4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}}, true}};
  uint32_t h = MustOpen(kKeyedOutput, shape);
  ASSERT_EQ(Close(h), 0u);
  const std::string f = ReadFileBytes(Path());
  ASSERT_GE(f.size(), 6u * 512);

  EXPECT_EQ(Byte(f, 0), 0);
  EXPECT_EQ(Byte(f, 1), 1);
  EXPECT_EQ(Be32(f, 2), 1u) << "next KIB block";
  EXPECT_EQ(f.substr(6, 4), "KVKF");
  EXPECT_EQ(Be16(f, 10), 4u);
  EXPECT_EQ(Byte(f, 25), 7) << "segments of all keys";
  EXPECT_EQ(Be16(f, 26), 512u);
  EXPECT_EQ(Be16(f, 28), 512u);
  EXPECT_EQ(Byte(f, 178), 2) << "keys";
  EXPECT_EQ(Byte(f, 179), 1) << "keys with duplicates";
  EXPECT_EQ(Be32(f, 224), 2u) << "first duplicate KIB block";

  struct Entry {
    size_t at;
    uint16_t offset, length;
    uint8_t byte4;  // 2: more segments follow; else the key's attributes
    uint32_t root;  // last segment only
  };
  const Entry entries[] = {
      {256, 0, 4, 0x00, 4}, {292, 4, 1, 0x02, 0}, {328, 5, 1, 0x02, 0},     {364, 6, 1, 0x02, 0},
      {400, 7, 1, 0x02, 0}, {436, 8, 1, 0x02, 0}, {512 + 6, 9, 1, 0x01, 5},
  };
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.at);
    EXPECT_EQ(Be16(f, e.at), e.offset);
    EXPECT_EQ(Be16(f, e.at + 2), e.length);
    EXPECT_EQ(Byte(f, e.at + 4), e.byte4);
    if (e.byte4 == 0x02) {
      EXPECT_TRUE(AllZero(f, e.at + 5, e.at + 36));
    } else {
      EXPECT_EQ(Byte(f, e.at + 5), 1) << "index levels of a new tree";
      EXPECT_EQ(Be32(f, e.at + 6), e.root);
      EXPECT_TRUE(AllZero(f, e.at + 26, e.at + 36));
    }
  }
  EXPECT_TRUE(AllZero(f, 472, 502)) << "block 0 after its sixth description";
  EXPECT_EQ(Byte(f, 512 + 0), 0);
  EXPECT_EQ(Byte(f, 512 + 1), 1) << "a continuation block is a KIB block";
  EXPECT_EQ(Be32(f, 512 + 2), 0u) << "the last KIB block ends the chain";
  EXPECT_TRUE(AllZero(f, 512 + 42, 512 + 502));

  // Each KIB block k is copied to block 2 + k with type 11 and a next pointer raised by 2.
  for (size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    const size_t kib = k * 512, copy = (2 + k) * 512;
    EXPECT_EQ(Byte(f, copy + 1), 11);
    EXPECT_EQ(Be32(f, copy + 2), k == 0 ? 3u : 0u);
    EXPECT_EQ(f.substr(copy + 6, 496), f.substr(kib + 6, 496));
    EXPECT_EQ(Byte(f, copy), Byte(f, kib));
  }
  // The underfoot of each block: its own number, no operation, the folded checksum.
  for (size_t b = 0; b < 4; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(Be32(f, b * 512 + 502), b);
    EXPECT_EQ(Be32(f, b * 512 + 506), 0u);
    EXPECT_EQ(Be16(f, b * 512 + 510), FoldedSum(f, b));
  }
}

// A partial write of the KIB (an update) writes the last KIB block only as far as its last key
// description in files below version 4; version 4 writes whole blocks. With the default keys
// (two segments) block 0 is the last KIB block and its descriptions end at 256 + 2 x 36 = 328.
TEST_F(KibBytes, BelowVersion4TheLastKibBlockIsWrittenShort) {
  struct Case {
    uint32_t version;
    size_t end;  // the block's end: 512, or 502 before the underfoot
    bool kept;
  };
  for (const Case& c : {Case{2, 512, true}, Case{3, 512, true}, Case{4, 502, false}}) {
    SCOPED_TRACE(c.version);
    IndexedShape shape;
    shape.version = c.version;
    shape.blockSize = 512;
    const std::string name = "v" + std::to_string(c.version) + ".dat";
    uint32_t h = MustOpen(kKeyedOutput, shape, name);
    ASSERT_EQ(Write(h, Rec("A", "1")), 0u);
    ASSERT_EQ(Close(h), 0u);
    h = MustOpen(kKeyedInOut, shape, name);  // shared: every block is written through
    // Another writer left bytes after the descriptions.
    int fd = ::open(Path(name).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string mark(c.end - 328, '\xA5');
    ASSERT_EQ(::pwrite(fd, mark.data(), mark.size(), 328), static_cast<ssize_t>(mark.size()));
    if (c.end == 502) {  // the underfoot's checksum of what block 0 now holds
      const uint32_t sum = FoldedSum(ReadFileBytes(Path(name)), 0);
      const uint8_t checksum[2] = {static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>(sum)};
      ASSERT_EQ(::pwrite(fd, checksum, 2, 510), 2);
    }
    ::close(fd);
    ASSERT_EQ(Write(h, Rec("B", "2"), FapFunc::WriteRandom), 0u);
    const std::string f = ReadFileBytes(Path(name));
    EXPECT_EQ(Be32(f, 50), 2u) << "the update reached block 0";
    EXPECT_EQ(f.substr(328, mark.size()) == mark, c.kept);
    if (!c.kept) {
      EXPECT_TRUE(AllZero(f, 328, c.end));
    }
    ASSERT_EQ(Close(h), 0u);
  }
}

}  // namespace
}  // namespace zep::engine::testing
