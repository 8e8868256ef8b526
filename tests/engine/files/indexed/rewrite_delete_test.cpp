/*
 * Rewrites and deletes records of an indexed file and checks the result through its prime key and
 * its alternate key. Each test fills the file, gets it back open for update, changes records and
 * compares keyed reads or scans with what should remain. The handle is closed before
 * ExpectFileClean examines the file. Changes to shape_ must come before Fill, because both of its
 * opens use that shape.
 */
#include <string>
#include <vector>

#include "tests/engine/files/indexed/indexed_ops_fixture.h"

namespace zep::engine::testing {
namespace {

// Variable-length records of 12 to 200 bytes in 512-byte blocks, so that a lengthened record
// no longer fits its block.
class RewriteDelete : public IndexedOpsTest {
 protected:
  void SetUp() override {
    IndexedOpsTest::SetUp();
    shape_.maximum = 200;
    shape_.minimum = 12;
    shape_.blockSize = 512;
    shape_.dataCompression = 1;
    capacity_ = 200;
  }
  // The alternate key is "a" plus the prime key, so both keys start out in the same order. The
  // returned handle is open and the caller must close it.
  uint32_t Fill(std::vector<std::string> primes, uint32_t length = 100) {
    uint32_t h = MustOpen(kKeyedOutput, shape_);
    for (const std::string& p : primes) EXPECT_EQ(Write(h, Rec(p, "a" + p, "", length)), 0u) << p;
    EXPECT_EQ(Close(h), 0u);
    return MustOpen(kKeyedInOut, shape_);
  }
  IndexedShape shape_;
};

TEST_F(RewriteDelete, ALengthenedRecordMovesAndEveryKeyStillFindsIt) {
  uint32_t h = Fill({"A", "B", "C", "D", "E", "F", "G", "H"});
  EXPECT_EQ(Rewrite(h, Rec("C", "aC", "longer", 200)), 0u);
  std::string record;
  EXPECT_EQ(ReadKey(h, 0, "C", &record), 0u);
  EXPECT_EQ(record, Rec("C", "aC", "longer", 200));
  EXPECT_EQ(ReadKey(h, 1, "aC", &record), 0u);
  EXPECT_EQ(record, Rec("C", "aC", "longer", 200));
  EXPECT_EQ(Scan(h, 1).size(), 8u);
  EXPECT_EQ(Close(h), 0u);
  ExpectFileClean();
}

TEST_F(RewriteDelete, AChangedAlternateKeyMovesTheRecordInThatKeysOrder) {
  uint32_t h = Fill({"A", "B", "C"});
  std::string record;
  ASSERT_EQ(ReadKey(h, 0, "A", &record), 0u);
  // RewriteLast acts on the record just read, so the read of A must come first. The new key "zz"
  // sorts after "aB" and "aC", which puts A last.
  EXPECT_EQ(Rewrite(h, Rec("A", "zz", "", 100), FapFunc::RewriteLast), 0u);
  std::vector<std::string> order;
  for (const std::string& r : Scan(h, 1)) order.push_back(r.substr(0, 1));
  EXPECT_EQ(order, (std::vector<std::string>{"B", "C", "A"}));
  EXPECT_EQ(ReadKey(h, 1, "aA", &record), FapStatusOf(23));
  EXPECT_EQ(Close(h), 0u);
  ExpectFileClean();
}

TEST_F(RewriteDelete, ARewriteThatWouldDuplicateAUniqueKeyAnswers22AndChangesNothing) {
  shape_.keys[1].duplicates = false;
  uint32_t h = Fill({"A", "B", "C", "D", "E", "F"});
  // Lengthened as well, so that the undo also moves the record back.
  EXPECT_EQ(Rewrite(h, Rec("B", "aE", "x", 200)), FapStatusOf(22));
  std::string record;
  EXPECT_EQ(ReadKey(h, 0, "B", &record), 0u);
  EXPECT_EQ(record, Rec("B", "aB", "", 100));
  EXPECT_EQ(ReadKey(h, 1, "aB", &record), 0u);
  EXPECT_EQ(Scan(h).size(), 6u);
  EXPECT_EQ(Scan(h, 1).size(), 6u);
  EXPECT_EQ(Close(h), 0u);
  ExpectFileClean();
}

TEST_F(RewriteDelete, DeletedRecordsLeaveEveryKey) {
  uint32_t h = Fill({"A", "B", "C", "D"});
  EXPECT_EQ(Delete(h, Rec("B", "", "", 12)), 0u);
  EXPECT_EQ(Delete(h, Rec("B", "", "", 12)), FapStatusOf(23));
  std::string record;
  ASSERT_EQ(ReadKey(h, 1, "aD", &record), 0u);
  EXPECT_EQ(Delete(h, "", FapFunc::DeleteLast), 0u);
  // The first DeleteLast used up the preceding read, so a second one without a new read answers
  // 43.
  EXPECT_EQ(Delete(h, "", FapFunc::DeleteLast), FapStatusOf(43));
  std::vector<std::string> left;
  for (const std::string& r : Scan(h, 1)) left.push_back(r.substr(0, 1));
  EXPECT_EQ(left, (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(Close(h), 0u);
  ExpectFileClean();
}

TEST_F(RewriteDelete, ManyUpdatesSplitAndMergeTheTreesAndKeepTheFileSound) {
  shape_.keyCompression = 2;
  std::vector<std::string> primes;
  // 7 and 120 share no factor, so i * 7 % 120 gives each number from 0 to 119 once, out of order.
  // Dropping the leading 1 keeps the zeros: i = 18 gives 126 % 120 = 6, hence "00006".
  for (int i = 0; i < 120; ++i) primes.push_back(std::to_string(100000 + i * 7 % 120).substr(1));
  uint32_t h = Fill(primes, 40);
  for (int i = 0; i < 120; i += 2) EXPECT_EQ(Delete(h, Rec(primes[i], "", "", 12)), 0u) << i;
  // Only odd i are rewritten, as the even ones are gone. These 30 records all take the alternate
  // key "b", which needs duplicates allowed, and the count stays at 60.
  for (int i = 1; i < 120; i += 4) EXPECT_EQ(Rewrite(h, Rec(primes[i], "b", "", 150)), 0u) << i;
  EXPECT_EQ(Scan(h).size(), 60u);
  EXPECT_EQ(Scan(h, 1).size(), 60u);
  EXPECT_EQ(Close(h), 0u);
  ExpectFileClean();
}

}  // namespace
}  // namespace zep::engine::testing
