#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/files/descriptors/file_descriptors.h"
#include "engine/files/os/os_file.h"
#include "engine/files/pool/block_pool.h"
#include "tests/engine/files/indexed/indexed_ops_fixture.h"

namespace zep::engine::testing {
namespace {

using OpenWriteRead = IndexedOpsTest;

TEST_F(OpenWriteRead, CreatedFileTakesRecordsAndReadsThemByEitherKeyAndInPrimeOrder) {
  uint32_t h = MustOpen(kKeyedOutput);
  for (const char* p : {"M", "C", "X", "A"}) EXPECT_EQ(Write(h, Rec(p, std::string("k") + p)), 0u) << p;
  EXPECT_EQ(Close(h), 0u);
  ExpectFileClean();

  h = MustOpen(kKeyedInput);
  std::string record;
  EXPECT_EQ(ReadKey(h, 0, "X", &record), 0u);
  EXPECT_EQ(record, Rec("X", "kX"));
  EXPECT_EQ(ReadKey(h, 1, "kC", &record), 0u);
  EXPECT_EQ(record, Rec("C", "kC"));
  EXPECT_EQ(ReadKey(h, 0, "B", &record), FapStatusOf(23));
  std::vector<std::string> scan = Scan(h);
  EXPECT_EQ(scan, (std::vector<std::string>{Rec("A", "kA"), Rec("C", "kC"), Rec("M", "kM"), Rec("X", "kX")}));
  EXPECT_EQ(Close(h), 0u);
  ExpectFileClean();
}

}  // namespace
}  // namespace zep::engine::testing

namespace zep::engine::testing {
namespace {

class Positions : public IndexedOpsTest {
 protected:
  uint32_t FileOfThree() {
    uint32_t h = MustOpen(kKeyedOutput);
    for (const char* p : {"B", "A", "C"}) EXPECT_EQ(Write(h, Rec(p, "same")), 0u);
    EXPECT_EQ(Close(h), 0u);
    return MustOpen(kKeyedInput);
  }

  // The file of the tests of files far larger than the pool: kScatteredRecords records of
  // kScatteredLength bytes in 4096-byte blocks, written in a key order spread over the keys
  // (k * 7919 mod the count), so that their data blocks hold them in no key order.
  static constexpr uint32_t kScatteredRecords = 2400, kScatteredLength = 200;
  static std::string ScatteredKey(uint32_t k) {
    std::string digits = std::to_string(k);
    return std::string(6 - digits.size(), '0') + digits;
  }
  std::string ScatteredRecord(uint32_t k) {
    std::string rest;
    for (uint32_t i = 0; rest.size() < kScatteredLength - 12; ++i)
      rest += static_cast<char>('a' + (k * 31 + i * 17) % 26);
    return Rec(ScatteredKey(k), "alt", rest, kScatteredLength);
  }
  // Writes the file and gives its shape.
  IndexedShape WriteScatteredFile() {
    IndexedShape shape;
    shape.maximum = kScatteredLength;
    shape.blockSize = 4096;
    capacity_ = kScatteredLength;
    uint32_t h = MustOpen(kKeyedOutput, shape);
    for (uint32_t i = 0; i < kScatteredRecords; ++i)
      EXPECT_EQ(Write(h, ScatteredRecord(i * 7919 % kScatteredRecords)), 0u) << i;
    EXPECT_EQ(Close(h), 0u);
    return shape;
  }
};

TEST_F(Positions, ReadPreviousAfterOpenIsAtStartAndReadNextReadsTheFirst) {
  uint32_t h = FileOfThree();
  std::string record;
  EXPECT_EQ(ReadNext(h, &record, FapFunc::ReadPrevious), FapStatusOf(10));
  EXPECT_EQ(ReadNext(h, &record, FapFunc::ReadPrevious), FapStatusOf(96));
  EXPECT_EQ(ReadNext(h, &record), 0u);
  EXPECT_EQ(record, Rec("A", "same"));
  EXPECT_EQ(Close(h), 0u);

  h = MustOpen(kKeyedInput);
  EXPECT_EQ(ReadNext(h, &record), 0u);
  EXPECT_EQ(record, Rec("A", "same"));
  EXPECT_EQ(Close(h), 0u);
}

TEST_F(Positions, ReadNextPastTheEndAnswers96AndReadPreviousThenReadsTheLast) {
  uint32_t h = FileOfThree();
  std::string record;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadNext(h, &record), 0u);
  EXPECT_EQ(ReadNext(h, &record), FapStatusOf(10));
  EXPECT_EQ(ReadNext(h, &record), FapStatusOf(96));
  EXPECT_EQ(ReadNext(h, &record, FapFunc::ReadPrevious), 0u);
  EXPECT_EQ(record, Rec("C", "same"));
  EXPECT_EQ(ReadNext(h, &record, FapFunc::ReadPrevious), 0u);
  EXPECT_EQ(record, Rec("B", "same"));
  EXPECT_EQ(Close(h), 0u);
}

TEST_F(Positions, DuplicatesOfTheAlternateKeyReadInWriteOrderWithInformation2WhileMoreFollow) {
  uint32_t h = FileOfThree();
  ASSERT_EQ(Start(h, 1, 0x00, ""), 0u);
  std::string record;
  std::vector<std::pair<std::string, uint32_t>> got;
  while (ReadNext(h, &record) == 0) got.emplace_back(record.substr(0, 1), client_.Integer(FapField::Info).value_or(0));
  EXPECT_EQ(got, (std::vector<std::pair<std::string, uint32_t>>{{"B", 2}, {"A", 2}, {"C", 0}}));
  EXPECT_EQ(Close(h), 0u);
}

TEST_F(Positions, StartRelationsFindTheirRecords) {
  uint32_t h = MustOpen(kKeyedOutput);
  for (const char* p : {"B", "D", "F"}) EXPECT_EQ(Write(h, Rec(p, p)), 0u);
  EXPECT_EQ(Close(h), 0u);
  h = MustOpen(kKeyedInput);
  struct Case {
    uint32_t relation;
    const char* key;
    FapStatus status;
    const char* first;  // the record READ NEXT then gives
  };
  const Case cases[] = {
      {0x20, "D", 0, "D"},
      {0x20, "C", FapStatusOf(23), ""},
      {0x10, "D", 0, "F"},
      {0x30, "C", 0, "D"},
      {0x40, "D", 0, "B"},
      {0x60, "E", 0, "D"},
      {0x60, "A", FapStatusOf(23), ""},
      {0x10, "F", FapStatusOf(23), ""},
      {0x70, "", 0, "F"},
      {0x00, "", 0, "B"},
      {0x50, "D", FapStatusOf(90), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.relation) + " " + c.key);
    EXPECT_EQ(Start(h, 0, c.relation, c.key), c.status);
    std::string record;
    if (c.status == 0) {
      EXPECT_EQ(ReadNext(h, &record), 0u);
      EXPECT_EQ(record.substr(0, 1), c.first);
    } else {
      EXPECT_EQ(ReadNext(h, &record), FapStatusOf(96));
    }
  }
  EXPECT_EQ(Close(h), 0u);
}

// A key-order READ NEXT or READ PREVIOUS of a file no other process uses prefetches, from the
// file's mapping, the block the next entry names (a hint of the pool's that changes nothing in
// it); once the pool forgets data blocks at their release, they are read in place in the
// mapping. Over a file far larger than the pool, whose records lie in their data blocks in
// random order, scans to either end, turns in the middle and random READs read the same records
// with the same statuses, and the pool reads the same blocks, whether the file is read through
// its mapping (with prefetches and reads in place) or not (without).
TEST_F(Positions, ScansOfAFileLargerThanThePoolReadAlikeWithAndWithoutItsMapping) {
  if (!MappableDirectory(dir_.path())) GTEST_SKIP() << "the scratch directory's file system is not mapped";
  constexpr uint32_t kRecords = kScatteredRecords;
  const IndexedShape shape = WriteScatteredFile();
  auto key = ScatteredKey;
  auto record = [&](uint32_t k) { return ScatteredRecord(k); };

  // The keys READ NEXT to the end, READ PREVIOUS back to the start, then, from a START in the
  // middle, 5 READ NEXT and 8 READ PREVIOUS give; 10 at each end.
  std::vector<std::string> expected;
  for (uint32_t k = 0; k < kRecords; ++k) expected.push_back(key(k));
  expected.push_back("10,0");
  for (uint32_t k = kRecords; k-- > 0;) expected.push_back(key(k));
  expected.push_back("10,0");
  const uint32_t middle = kRecords / 2;
  for (uint32_t k = middle; k < middle + 5; ++k) expected.push_back(key(k));
  for (uint32_t k = middle + 3; k >= middle - 4; --k) expected.push_back(key(k));
  auto randomKey = [&](uint32_t i) { return (i * 1021 + 7) % kRecords; };
  for (uint32_t i = 0; i < kRecords; ++i) expected.push_back(key(randomKey(i)));

  struct Walk {
    std::vector<std::string> got;  // each record's key, or its status
    uint64_t blockReads = 0, bytesRead = 0, mappedReads = 0, readsInPlace = 0;
  };
  auto walk = [&](bool mapped) {
    Walk w;
    uint32_t h = MustOpen(kKeyedInput | kOpnWithLock, shape);
    if (!mapped) FirstPfdt()->os.options &= ~kOsMapReads;
    const PoolStatistics pool = BufferPoolStatistics();
    const uint64_t mappedReads = OsMappedReads(), readsInPlace = OsMappedReadsInPlace();
    auto note = [&](FapStatus status, const std::string& r) {
      w.got.push_back(status == 0 ? (r == record(std::stoi(r.substr(0, 6))) ? r.substr(0, 6) : "bad record")
                                  : FormatFapStatus(status));
    };
    // True when a record was read.
    auto read = [&](uint8_t func) {
      std::string r;
      const FapStatus status = ReadNext(h, &r, func);
      note(status, r);
      return status == 0;
    };
    while (read(FapFunc::ReadNext)) {
    }
    while (read(FapFunc::ReadPrevious)) {
    }
    EXPECT_EQ(Start(h, 0, 0x30, key(middle)), 0u);
    for (int i = 0; i < 5; ++i) read(FapFunc::ReadNext);
    for (int i = 0; i < 8; ++i) read(FapFunc::ReadPrevious);
    for (uint32_t i = 0; i < kRecords; ++i) {
      std::string r;
      const FapStatus status = ReadKey(h, 0, key(randomKey(i)), &r);
      note(status, r);
    }
    w.blockReads = BufferPoolStatistics().diskReads - pool.diskReads;
    w.bytesRead = BufferPoolStatistics().bytesRead - pool.bytesRead;
    w.mappedReads = OsMappedReads() - mappedReads;
    w.readsInPlace = OsMappedReadsInPlace() - readsInPlace;
    EXPECT_EQ(Close(h), 0u);
    return w;
  };
  const Walk withMapping = walk(true), without = walk(false);
  EXPECT_EQ(withMapping.got, expected);
  EXPECT_EQ(without.got, expected);
  EXPECT_GT(withMapping.mappedReads, kRecords);  // most records' blocks come from the mapping
  EXPECT_EQ(without.mappedReads, 0u);
  EXPECT_GT(withMapping.readsInPlace, kRecords);  // the scans' and the READs' data blocks, mostly
  EXPECT_EQ(without.readsInPlace, 0u);
  EXPECT_EQ(withMapping.blockReads, without.blockReads);
  EXPECT_EQ(withMapping.bytesRead, without.bytesRead);
}

// Data blocks read in place are checked as copied ones are: over a file larger than the pool, a
// byte of every data block is changed on the disk (the same bytes each time) after the pool has
// begun to forget data blocks at their release; random READs then give the same records and the
// same statuses whether the blocks are read in place in the mapping or copied into the pool.
TEST_F(Positions, DamagedDataBlocksReadInPlaceAnswerAsCopiedOnes) {
  if (!MappableDirectory(dir_.path())) GTEST_SKIP() << "the scratch directory's file system is not mapped";
  constexpr uint32_t kRecords = kScatteredRecords, kBlock = 4096;
  const IndexedShape shape = WriteScatteredFile();
  auto key = ScatteredKey;
  auto record = [&](uint32_t k) { return ScatteredRecord(k); };
  const std::string sound = ReadFileBytes(Path());
  ASSERT_EQ(sound.size() % kBlock, 0u);

  auto walk = [&](bool mapped, uint64_t* inPlace) {
    WriteFileBytes(Path(), sound);
    std::vector<std::string> got;
    uint32_t h = MustOpen(kKeyedInput | kOpnWithLock, shape);
    if (!mapped) FirstPfdt()->os.options &= ~kOsMapReads;
    const uint64_t before = OsMappedReadsInPlace();
    auto readOne = [&](uint32_t k) {
      std::string r;
      const FapStatus status = ReadKey(h, 0, key(k), &r);
      got.push_back(status == 0 ? (r == record(k) ? key(k) : "changed " + key(k)) : FormatFapStatus(status));
    };
    for (uint32_t i = 0; i < 800; ++i) readOne(i * 1021 % kRecords);
    // One byte of each data block (types 6 and 7), at a place and to a value the same each time:
    // one time in eight in the used length.
    std::string damaged = sound;
    uint32_t seed = 12345;
    for (size_t at = kBlock; at + kBlock <= damaged.size(); at += kBlock) {
      seed = seed * 1103515245u + 12345u;
      const uint8_t type = static_cast<uint8_t>(damaged[at + 1]) & 0x0F;
      if (type != 6 && type != 7) continue;
      const size_t offset = (seed >> 8) % 64 < 8 ? 6 + (seed >> 8) % 2 : (seed >> 8) % kBlock;
      damaged[at + offset] = static_cast<char>(damaged[at + offset] ^ (1 + (seed >> 20) % 255));
    }
    {
      // Written through a descriptor of its own, as another writer would: the mapping sees it.
      const int fd = ::open(Path().c_str(), O_WRONLY);
      EXPECT_GE(fd, 0);
      EXPECT_EQ(::pwrite(fd, damaged.data(), damaged.size(), 0), static_cast<ssize_t>(damaged.size()));
      ::close(fd);
    }
    for (uint32_t i = 800; i < kRecords; ++i) readOne(i * 1021 % kRecords);
    *inPlace = OsMappedReadsInPlace() - before;
    IgnoreStatus(Close(h));
    return got;
  };
  uint64_t inPlace = 0, copied = 0;
  const std::vector<std::string> withMapping = walk(true, &inPlace), without = walk(false, &copied);
  EXPECT_EQ(withMapping, without);
  EXPECT_GT(inPlace, 1000u);
  EXPECT_EQ(copied, 0u);
  // Of the reads after the damage, some failed (98,38 and others), some read changed records
  // and some read sound ones.
  const auto soundReads =
      std::count_if(without.begin() + 800, without.end(), [](const std::string& g) { return g.size() == 6; });
  EXPECT_GT(soundReads, 0);
  EXPECT_LT(soundReads, 1600);
  EXPECT_NE(std::find(without.begin(), without.end(), "98,38"), without.end());
}

}  // namespace
}  // namespace zep::engine::testing
