/*
 * Pins the object file's fixed layouts: the header checksum, program header lengths, load entries,
 * the directory of programs and the header field tables. Expected bytes are written out by hand,
 * so an error shared by writer and reader still shows. The directory tests go both ways, from
 * BuildDirectory to raw bytes and back through ReadDirectory, and then damage a good record to see
 * it refused.
 */
#include <gtest/gtest.h>

#include "devtools/objfmt/format.h"
#include "tests/devtools/test_util.h"

namespace kvasm {
namespace {

using kvasm_test::BE;

TEST(ObjectHeaderChecksum, SumsBytesOutsideTheExcludedWindow) {
  Bytes h(256, 0);
  h[0] = 'A';
  h[222] = 'K';
  h[223] = 'V';
  for (int i = 186; i <= 201; ++i) h[i] = 0xFF;  // excluded
  h[254] = 0x12;                                 // the checksum itself is not summed
  h[255] = 0x34;
  EXPECT_EQ(ObjectHeaderChecksum(h), 0x41 + 0x4B + 0x56);
  // 185 and 202 are the nearest bytes on either side of the excluded window, so an edge that is
  // off by one changes the sum.
  h[185] = 1;
  h[202] = 2;
  EXPECT_EQ(ObjectHeaderChecksum(h), 0x41 + 0x4B + 0x56 + 3);
}

TEST(ObjectHeaderChecksum, WrapsAtSixteenBits) {
  Bytes h(256, 0xFF);
  // 254 - 16 bytes summed, each 0xFF.
  EXPECT_EQ(ObjectHeaderChecksum(h), static_cast<uint16_t>(238 * 0xFF));
}

TEST(ObjectHeaderChecksum, ShortRecordIsAnError) {
  Bytes h(100, 0);
  EXPECT_THROW(ObjectHeaderChecksum(h), FormatError);
}

TEST(ProgramHeaderLength, FollowsObjectVersion) {
  // The pairs hold the first and last version tested for each length, so a shifted step shows at
  // its edge.
  const std::pair<unsigned, unsigned> cases[] = {{0, 192}, {1, 192},  {2, 208},  {6, 208},
                                                 {7, 224}, {10, 224}, {11, 232}, {14, 232}};
  for (auto [version, length] : cases) EXPECT_EQ(ProgramHeaderLength(version), length) << version;
}

TEST(LoadEntry, SixteenBytesBigEndian) {
  Bytes h(256, 0);
  // Entry 1 lies at 96 + 16 * 1 = 112. The type takes two bytes, the three numbers four each, and
  // two zero bytes fill up the sixteen.
  PutLoadEntry(h, 1, {6, 0x01020304, 0x05060708, 0x0A0B0C0D});
  const uint8_t want[] = {0, 6, 1, 2, 3, 4, 5, 6, 7, 8, 0x0A, 0x0B, 0x0C, 0x0D, 0, 0};
  EXPECT_EQ(Bytes(h.begin() + 112, h.begin() + 128), Bytes(std::begin(want), std::end(want)));
  LoadEntry e = GetLoadEntry(h, 1);
  EXPECT_EQ(e.type, 6);
  EXPECT_EQ(e.record, 0x01020304u);
  EXPECT_EQ(e.count, 0x05060708u);
  EXPECT_EQ(e.target, 0x0A0B0C0Du);
}

TEST(Directory, OneEntryRecordWorkedOutByHand) {
  auto recs = BuildDirectory({{"AB", 0, 1}});
  ASSERT_EQ(recs.size(), 1u);
  const Bytes& r = recs[0];
  Bytes want(256, 0);
  // Bytes 6 and 7 make the record's 16-bit words add up to zero: the other words sum to 0xDB94,
  // and 0x10000 - 0xDB94 = 0x246C. The words at 8 and 10 count records and entries.
  const uint8_t head[] = {'T', 'O', 'C', 1, 0, 0, 0x24, 0x6C, 0, 1, 0, 1};
  std::copy(std::begin(head), std::end(head), want.begin());
  const uint8_t entry[] = {2, 'A', 'B', 0, 0, 1};
  std::copy(std::begin(entry), std::end(entry), want.begin() + 16);
  EXPECT_EQ(r, want);
}

TEST(Directory, LargeRecordNumbersTakeFourBytes) {
  auto recs = BuildDirectory({{"P", 1, 0x7FFF}, {"Q", 2, 0x8000}});
  const Bytes& r = recs.back();
  // A record number up to 0x7FFF takes two bytes. From 0x8000 on, the set top bit marks a
  // four-byte number, so 0x8000 is stored as 0x80008000.
  const uint8_t want[] = {1, 'P', 1, 0x7F, 0xFF, 1, 'Q', 2, 0x80, 0x00, 0x80, 0x00};
  EXPECT_EQ(Bytes(r.begin() + 16, r.begin() + 28), Bytes(std::begin(want), std::end(want)));
  Bytes file;
  for (auto& x : recs) file.insert(file.end(), x.begin(), x.end());
  auto dir = ReadDirectory(file);
  ASSERT_TRUE(dir);
  ASSERT_EQ(dir->entries.size(), 2u);
  EXPECT_EQ(dir->entries[1].record, 0x8000u);
  EXPECT_EQ(dir->entries[1].kind, 2);
}

TEST(Directory, SpillsIntoContinuationRecordsThatPrecedeIt) {
  std::vector<TocEntry> entries;
  // Each name has 18 characters, so an entry takes 1 + 18 + 1 + 2 = 22 bytes and all forty need
  // 880, far more than one record holds.
  for (int i = 0; i < 40; ++i)
    entries.push_back({"PROGRAM-NUMBER-" + std::to_string(100 + i), 0, static_cast<uint32_t>(i * 3 + 1)});
  auto recs = BuildDirectory(entries);
  ASSERT_GE(recs.size(), 3u);
  Bytes file(256 * 5, 0);  // some program records first
  for (auto& r : recs) file.insert(file.end(), r.begin(), r.end());
  // Walks back from the end of the file, since the directory is its tail; each record must sum to
  // zero by itself.
  for (size_t k = 0; k < recs.size(); ++k) EXPECT_EQ(RecordWordSum(file, file.size() - 256 * (k + 1)), 0) << k;
  size_t last = file.size() - 256;
  EXPECT_EQ(kvasm_test::Text(file, last, 3), "TOC");
  EXPECT_EQ(BE(file, last + 8, 2), recs.size());
  EXPECT_EQ(BE(file, last + 10, 2), 40u);
  auto dir = ReadDirectory(file);
  ASSERT_TRUE(dir);
  ASSERT_EQ(dir->entries.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(dir->entries[i].name, entries[i].name);
    EXPECT_EQ(dir->entries[i].record, entries[i].record);
  }
}

TEST(Directory, DamageIsReported) {
  auto recs = BuildDirectory({{"AB", 0, 1}, {"CD", 0, 2}});
  Bytes good = recs.back();
  Bytes bad_sum = good;
  bad_sum[20] ^= 1;
  EXPECT_THROW(ReadDirectory(bad_sum), FormatError);
  Bytes bad_count = good;
  bad_count[10] = 0;
  bad_count[11] = 5;  // total entries disagree; the word sum is made right again
  // The old checksum has to be cleared first, or it would be counted in the sum that the new one
  // is computed from.
  PutBE(bad_count, 6, 2, 0);
  PutBE(bad_count, 6, 2, static_cast<uint16_t>(0x10000 - RecordWordSum(bad_count, 0)));
  EXPECT_THROW(ReadDirectory(bad_count), FormatError);
  Bytes not_toc(256, 0);
  // A last record without the directory mark, or a file shorter than one record, gives an empty
  // result and not an exception.
  EXPECT_FALSE(ReadDirectory(not_toc));
  EXPECT_FALSE(ReadDirectory(Bytes(100, 0)));
}

TEST(HeaderFields, TablesHoldDistinctNonOverlappingFields) {
  for (const auto* table : {&ObjectHeaderFields(), &ProgramHeaderFields()}) {
    std::vector<int> owner(256, -1);
    for (size_t i = 0; i < table->size(); ++i) {
      const HeaderField& f = (*table)[i];
      for (unsigned b = f.offset; b < f.offset + f.size; ++b) {
        // Has to stop the test here, because the next lines index owner with b.
        ASSERT_LT(b, 256u);
        EXPECT_EQ(owner[b], -1) << f.name << " overlaps at byte " << b;
        owner[b] = static_cast<int>(i);
      }
      // Comparing addresses also proves the names distinct: of two fields with one name, at least
      // one would find the other.
      EXPECT_EQ(FindField(*table, f.name), &f);
    }
  }
}

}  // namespace
}  // namespace kvasm
