/*
 * Writes a few records through an output connector, closes it and reopens the file for input, then
 * checks what keyed reads, sequential reads and START answer. The reads therefore see the file as
 * a new OPEN finds it, not state left by the writer. Statuses matter as much as records here,
 * because a connector's position outlives a failed read and decides what the next one gives.
 */
#include <string>
#include <vector>

#include "tests/engine/files/indexed_ops/indexed_ops_fixture.h"

namespace zep::engine::testing {
namespace {

using OpenWriteRead = IndexedOpsTest;

TEST_F(OpenWriteRead, CreatedFileTakesRecordsAndReadsThemByEitherKeyAndInPrimeOrder) {
  uint32_t h = MustOpen(kKeyedOutput);
  // Written as M, C, X, A, so the ascending scan below can only come from key order. The alternate
  // key is the prime key with a k in front, as in kC for C.
  for (const char* p : {"M", "C", "X", "A"}) EXPECT_EQ(Write(h, Rec(p, std::string("k") + p)), 0u) << p;
  EXPECT_EQ(Close(h), 0u);
  ExpectFileClean();

  h = MustOpen(kKeyedInput);
  std::string record;
  EXPECT_EQ(ReadKey(h, 0, "X", &record), 0u);
  EXPECT_EQ(record, Rec("X", "kX"));
  EXPECT_EQ(ReadKey(h, 1, "kC", &record), 0u);
  EXPECT_EQ(record, Rec("C", "kC"));
  // B lies between the stored A and C; a keyed read must answer 23 and not settle for a neighbour.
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
  // Gives back an open input connector, which the test has to close. All three records have the
  // alternate key "same", and the write order B, A, C differs from the prime order A, B, C, so a
  // test can tell which order a read follows.
  uint32_t FileOfThree() {
    uint32_t h = MustOpen(kKeyedOutput);
    for (const char* p : {"B", "A", "C"}) EXPECT_EQ(Write(h, Rec(p, "same")), 0u);
    EXPECT_EQ(Close(h), 0u);
    return MustOpen(kKeyedInput);
  }
};

TEST_F(Positions, ReadPreviousAfterOpenIsAtStartAndReadNextReadsTheFirst) {
  uint32_t h = FileOfThree();
  std::string record;
  // The first step back from the start answers 10 and a repeat answers 96, yet the start position
  // survives both, so READ NEXT still gives A.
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
  // The position stays behind the last record after 10 and 96, so going back gives C first and
  // then B.
  EXPECT_EQ(ReadNext(h, &record, FapFunc::ReadPrevious), 0u);
  EXPECT_EQ(record, Rec("C", "same"));
  EXPECT_EQ(ReadNext(h, &record, FapFunc::ReadPrevious), 0u);
  EXPECT_EQ(record, Rec("B", "same"));
  EXPECT_EQ(Close(h), 0u);
}

TEST_F(Positions, DuplicatesOfTheAlternateKeyReadInWriteOrderWithInformation2WhileMoreFollow) {
  uint32_t h = FileOfThree();
  // Relation 0x00 takes no key value and stands on the first entry of key 1; the reads that follow
  // then go by that key.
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
  // Records B, D and F, with keys asked on and between them, separate the relations: 0x10 from D
  // gives F, 0x30 from C gives D, 0x40 from D gives B, and 0x60 from E gives D. 0x50 is refused
  // with 90, not with the 23 of a key not found.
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
    // The cases share one connector, so a failed START must also drop the position the case before
    // it left; otherwise READ NEXT would give a record instead of 96.
    if (c.status == 0) {
      EXPECT_EQ(ReadNext(h, &record), 0u);
      EXPECT_EQ(record.substr(0, 1), c.first);
    } else {
      EXPECT_EQ(ReadNext(h, &record), FapStatusOf(96));
    }
  }
  EXPECT_EQ(Close(h), 0u);
}

}  // namespace
}  // namespace zep::engine::testing
