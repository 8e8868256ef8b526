/*
 * Checks the status, and often the extra information, that an indexed file answers to requests
 * that cannot be carried out: opening a missing file, writing duplicate or descending keys,
 * changing records in the wrong open mode or without a read. Most tests write a few records,
 * close, and open again in the mode under test. Several go on after a refusal, to show that it
 * left the file and the position usable. The last test covers the duplicate flags and record
 * counts that successful requests report.
 */
#include <string>
#include <vector>

#include "tests/engine/files/indexed/indexed_ops_fixture.h"

namespace zep::engine::testing {
namespace {

using Statuses = IndexedOpsTest;

TEST_F(Statuses, OpenOfAMissingFile) {
  uint32_t h = 0;
  EXPECT_EQ(Open(kKeyedInput, &h), FapStatusOf(35));
  EXPECT_EQ(Open(kKeyedInOut, &h), FapStatusOf(35));
  // An optional file opened I-O is created and the response informs of it.
  EXPECT_EQ(Open(kKeyedOptionalInOut, &h), 0u);
  EXPECT_EQ(client_.Integer(FapField::Info), 5u);
  EXPECT_EQ(Close(h), 0u);
  ExpectFileClean();
  // The file exists by now, so the same open succeeds with no Info field in the response.
  EXPECT_EQ(Open(kKeyedOptionalInOut, &h), 0u);
  EXPECT_EQ(client_.Integer(FapField::Info), std::nullopt);
  EXPECT_EQ(Close(h), 0u);
}

// Both keys are unique here. The prime key of the refused B/y must be taken out again, or the
// later write of B/w would itself answer 22.
TEST_F(Statuses, DuplicateKeysAnswer22AndLeaveTheFileAsItWas) {
  IndexedShape shape;
  shape.keys[1].duplicates = false;
  uint32_t h = MustOpen(kKeyedOutput, shape);
  ASSERT_EQ(Write(h, Rec("A", "x")), 0u);
  ASSERT_EQ(Write(h, Rec("C", "y")), 0u);
  EXPECT_EQ(Write(h, Rec("A", "z")), FapStatusOf(22));  // prime key
  EXPECT_EQ(Write(h, Rec("B", "y")), FapStatusOf(22));  // alternate key, found after the prime key went in
  EXPECT_EQ(Write(h, Rec("B", "w")), 0u);
  EXPECT_EQ(Close(h), 0u);
  ExpectFileClean();
  h = MustOpen(kKeyedInput, shape);
  EXPECT_EQ(Scan(h), (std::vector<std::string>{Rec("A", "x"), Rec("B", "w"), Rec("C", "y")}));
  EXPECT_EQ(Scan(h, 1), (std::vector<std::string>{Rec("B", "w"), Rec("A", "x"), Rec("C", "y")}));
  EXPECT_EQ(client_.Request(FapFunc::ReadRandom).HandleField(h).Send(), FapStatusOf(90));
  EXPECT_EQ(Close(h), 0u);
}

// An equal key is refused like a lower one. A refused write does not move the limit: C follows B
// although A came between.
TEST_F(Statuses, WriteInSequenceNeedsAscendingPrimeKeys) {
  uint32_t h = MustOpen(kKeyedOutput);
  EXPECT_EQ(Write(h, Rec("B", "1"), FapFunc::WriteNext), 0u);
  EXPECT_EQ(Write(h, Rec("A", "2"), FapFunc::WriteNext), FapStatusOf(21));
  EXPECT_EQ(Write(h, Rec("B", "2"), FapFunc::WriteNext), FapStatusOf(21));
  EXPECT_EQ(Write(h, Rec("C", "2"), FapFunc::WriteNext), 0u);
  EXPECT_EQ(Close(h), 0u);
  // OPEN EXTEND continues after the highest prime key of the file.
  h = MustOpen(kKeyedExtend);
  EXPECT_EQ(Write(h, Rec("BB", "3"), FapFunc::WriteNext), FapStatusOf(21));
  EXPECT_EQ(Write(h, Rec("D", "3"), FapFunc::WriteNext), 0u);
  EXPECT_EQ(Close(h), 0u);
  ExpectFileClean();
}

// The second number tells the cases apart: 1 for reading under OUTPUT, 7 for a change under INPUT.
TEST_F(Statuses, OperationsTheOpenModeDoesNotAllow) {
  uint32_t h = MustOpen(kKeyedOutput);
  ASSERT_EQ(Write(h, Rec("A", "1")), 0u);
  std::string record;
  EXPECT_EQ(ReadKey(h, 0, "A", &record), FapStatusOf(90, 1));
  EXPECT_EQ(Close(h), 0u);
  h = MustOpen(kKeyedInput);
  EXPECT_EQ(Write(h, Rec("B", "1")), FapStatusOf(90, 7));
  EXPECT_EQ(Rewrite(h, Rec("A", "2")), FapStatusOf(90, 7));
  EXPECT_EQ(Delete(h, Rec("A", "")), FapStatusOf(90, 7));
  EXPECT_EQ(Close(h), 0u);
}

TEST_F(Statuses, RewriteOrDeleteOfTheRecordLastReadNeedsARead) {
  uint32_t h = MustOpen(kKeyedOutput);
  ASSERT_EQ(Write(h, Rec("A", "1")), 0u);
  EXPECT_EQ(Close(h), 0u);
  h = MustOpen(kKeyedInOut);
  EXPECT_EQ(Rewrite(h, Rec("A", "2"), FapFunc::RewriteLast), FapStatusOf(43));
  EXPECT_EQ(Delete(h, Rec("A", ""), FapFunc::DeleteLast), FapStatusOf(43));
  std::string record;
  ASSERT_EQ(ReadNext(h, &record), 0u);
  // The record last read is A, so a rewrite under prime key B is refused. A is also the only
  // record, so reading back from it answers 10.
  EXPECT_EQ(Rewrite(h, Rec("B", "2"), FapFunc::RewriteLast), FapStatusOf(21));
  ASSERT_EQ(ReadNext(h, &record, FapFunc::ReadPrevious), FapStatusOf(10));
  EXPECT_EQ(Close(h), 0u);
}

}  // namespace
}  // namespace zep::engine::testing

namespace zep::engine::testing {
namespace {

TEST_F(IndexedOpsTest, WritesAndOpensReportDuplicatesAndTheRecordCount) {
  uint32_t h = 0;
  ASSERT_EQ(Open(kKeyedOutput, &h), 0u);
  // The flag is 4 with duplicates allowed on the alternate key, and absent once that key is
  // unique.
  EXPECT_EQ(client_.Integer(FapField::DupFlag), 4u);
  EXPECT_EQ(client_.Integer(FapField::RecCount), 0u);
  EXPECT_EQ(Write(h, Rec("A", "same")), 0u);
  EXPECT_EQ(client_.Integer(FapField::Info), std::nullopt);
  EXPECT_EQ(Write(h, Rec("B", "same")), 0u);
  EXPECT_EQ(client_.Integer(FapField::Info), 2u);  // joined an existing alternate key value
  EXPECT_EQ(Close(h), 0u);
  ASSERT_EQ(Open(kKeyedInput, &h), 0u);
  EXPECT_EQ(client_.Integer(FapField::RecCount), 2u);
  EXPECT_EQ(Close(h), 0u);
  IndexedShape unique;
  unique.keys[1].duplicates = false;
  ASSERT_EQ(Open(kKeyedOutput, &h, unique, "unique.dat"), 0u);
  EXPECT_EQ(client_.Integer(FapField::DupFlag), std::nullopt);
  EXPECT_EQ(Close(h), 0u);
}

}  // namespace
}  // namespace zep::engine::testing
