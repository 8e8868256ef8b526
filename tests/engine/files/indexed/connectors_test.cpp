// Several connectors of one file: in this process (one key information table between them)
// and in another process (record locks through the operating system).
#include <string>
#include <vector>

#include "tests/engine/files/indexed/indexed_ops_fixture.h"

namespace zep::engine::testing {
namespace {

// Tests indexed files opened more than once, with the sharing done between two sessions in this
// process, then between this process and a child. In both cases one side writes a record and locks
// another, and the other side must see the new record, get status 99 for the locked one, and
// obtain it after the release. The last test ends a session with files still open and checks that
// they were closed properly. The tests finish by inspecting the files on disk or by opening them
// again.
constexpr uint8_t kRdLock = 0x00;
constexpr uint8_t kRdLockNoWait = 0x02;

class Connectors : public IndexedOpsTest {
 protected:
  // Creates the file with one record per key, in the order given, and closes it so that the tests
  // open a finished file. A failed ASSERT here leaves only this helper; the calling test carries
  // on.
  void MakeFile(std::vector<std::string> primes) {
    uint32_t h = MustOpen(kKeyedOutput);
    for (const std::string& p : primes) ASSERT_EQ(Write(h, Rec(p, "x")), 0u);
    ASSERT_EQ(Close(h), 0u);
  }
};

TEST_F(Connectors, TwoConnectorsOfOneProcessSeeEachOthersUpdates) {
  MakeFile({"A", "C"});
  FapClient other;
  uint32_t first = MustOpen(kKeyedInOut);
  uint32_t second = 0;
  ASSERT_EQ(Open(kKeyedInOut, &second, {}, "ix.dat", &other), 0u);
  EXPECT_EQ(Write(first, Rec("B", "y")), 0u);
  std::string record;
  EXPECT_EQ(ReadKey(second, 0, "B", &record, kRdNoLock, &other), 0u);
  EXPECT_EQ(record, Rec("B", "y"));
  // B was written through the first connector, so the second must be refused with 22, duplicate
  // key, even though it never wrote B itself.
  EXPECT_EQ(Write(second, Rec("B", "z"), FapFunc::WriteRandom, &other), FapStatusOf(22));
  // A record one connector holds locked is locked for the other.
  EXPECT_EQ(ReadKey(first, 0, "C", &record, kRdLock), 0u);
  EXPECT_EQ(ReadKey(second, 0, "C", &record, kRdLockNoWait, &other), FapStatusOf(99));
  // A read that asks for no lock still gets the record while the other connector holds it.
  EXPECT_EQ(ReadKey(second, 0, "C", &record, kRdNoLock, &other), 0u);
  EXPECT_EQ(client_.Request(FapFunc::Unlock).HandleField(first).Send(), 0u);
  EXPECT_EQ(ReadKey(second, 0, "C", &record, kRdLockNoWait, &other), 0u);
  EXPECT_EQ(Close(second, &other), 0u);
  EXPECT_EQ(Close(first), 0u);
  ExpectFileClean();
  IndexedFileCheck check = CheckIndexedFile(Path(), false);
  EXPECT_EQ(check.kit.openCount, 0u);
  // A and C from MakeFile plus B make 3; the refused duplicate must not be counted.
  EXPECT_EQ(check.kit.numberOfRecords, 3u);
}

TEST_F(Connectors, ARecordLockedInAnotherProcessAnswers99AndItsWritesAreSeen) {
  MakeFile({"A", "C"});
  const std::string path = Path();
  // The child answers with one letter: o, w or r names the step that failed, k means B is written
  // and C is locked.
  HoldingChild child([&] {
    InstallLocalFileServices();
    // The session stays open while the child holds the lock: it ends with the process.
    FapClient& client = *new FapClient;
    IndexedShape shape;
    client.Request(FapFunc::Open).Int(FapField::Org, FapOrg::Indexed).Text(FapField::File, path);
    client.OpenFlags(kKeyedInOut).Int(FapField::MaxRecLen, kIxRecord).Bytes(FapField::Keys, IndexedKeyList(shape.keys));
    if (client.Send() != 0) return 'o';
    uint32_t h = client.Handle();
    std::string record = Rec("B", "child");
    client.Request(FapFunc::WriteRandom).HandleField(h).Int(FapField::RecLen, kIxRecord);
    if (client.Send(reinterpret_cast<uint8_t*>(record.data())) != 0) return 'w';
    // The area carries the key C into the read and receives the record.
    std::string area = Rec("C", "");
    client.Request(FapFunc::ReadRandom).HandleField(h).Int(FapField::RecLen, kIxRecord);
    client.Bytes(FapField::KeyRef, IndexedKeyReference(0, {{0, 6}}));
    if (client.Send(reinterpret_cast<uint8_t*>(area.data())) != 0) return 'r';
    return 'k';  // holds C locked until released
  });
  ASSERT_EQ(child.result(), 'k');
  uint32_t h = MustOpen(kKeyedInOut);
  std::string record;
  EXPECT_EQ(ReadKey(h, 0, "B", &record), 0u);
  EXPECT_EQ(record, Rec("B", "child"));
  EXPECT_EQ(ReadKey(h, 0, "C", &record, kRdLockNoWait), FapStatusOf(99));
  // A stays lockable, which shows that the child's lock covers its record and not the whole file.
  EXPECT_EQ(ReadKey(h, 0, "A", &record, kRdLockNoWait), 0u);
  EXPECT_EQ(ReadKey(h, 0, "C", &record, kRdNoLock), 0u);
  child.Release();
  EXPECT_EQ(ReadKey(h, 0, "C", &record, kRdLockNoWait), 0u);
  EXPECT_EQ(Close(h), 0u);
  ExpectFileClean();
}

}  // namespace
}  // namespace zep::engine::testing

namespace zep::engine::testing {
namespace {

TEST_F(IndexedOpsTest, ReleasingTheSessionClosesItsIndexedFiles) {
  {
    FapClient session;
    uint32_t h = 0;
    ASSERT_EQ(Open(kKeyedOutput, &h, {}, "ix.dat", &session), 0u);
    ASSERT_EQ(Write(h, Rec("A", "1"), FapFunc::WriteRandom, &session), 0u);
    // Reusing h drops the first handle, so only the end of the session can close ix.dat.
    ASSERT_EQ(Open(kKeyedOutput, &h, {}, "second.dat", &session), 0u);
  }  // the session ends with both files open
  for (const char* name : {"ix.dat", "second.dat"}) {
    IndexedFileCheck check = CheckIndexedFile(Path(name), false);
    for (const std::string& problem : check.problems) ADD_FAILURE() << problem;
    EXPECT_EQ(check.kit.openCount, 0u) << name;
  }
  uint32_t h = 0;
  EXPECT_EQ(Open(kKeyedInput | 0x80, &h), 0u);  // exclusively: no stale open count
  std::string record;
  EXPECT_EQ(ReadKey(h, 0, "A", &record), 0u);
  EXPECT_EQ(Close(h), 0u);
}

}  // namespace
}  // namespace zep::engine::testing
