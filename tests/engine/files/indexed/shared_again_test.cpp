// A file this process keeps open while it passes from WITH LOCK to shared and back: another
// process changes the slots of a data block while it is shared, leaving the block's used length
// as it was. Whether or not the shared connector makes a request meanwhile, the READs once the
// file is WITH LOCK again must find the records as the other process left them, with the slot
// places of data blocks kept and without them.
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "engine/files/indexed/store/record_store.h"
#include "engine/files/pool/block_pool.h"
#include "engine/host/local_file_services.h"
#include "tests/support/file_test_support.h"
#include "tests/engine/files/indexed/indexed_driver.h"

namespace zep::engine {
namespace {

using namespace testing;

IxFileDescription Description() {
  IxFileDescription d;
  d.variable = true;
  d.minimumRecord = 8;
  d.maximumRecord = 200;
  d.keys = {IndexedKey{{{0, 8}}, false}};
  d.dataCompression = false;
  return d;
}

std::string Record(uint32_t k, size_t length, char fill) {
  std::string r = NumberedKey(k);
  r.resize(length, fill);
  return r;
}

// Record 2 grown by 20 bytes, record 3 shrunk by 20: record 3's slot moves 20 bytes on, and
// where it lay before, record 2's bytes now hold a slot header of number 3 (4 bytes: 0, the
// number, the stored length) followed by 12 bytes of no record's.
const std::string kGrownTwo = [] {
  std::string r = Record(2, 32, 'b');
  r += std::string{'\0', '\3', '\0', '\14'};
  r += "NOT-RECORD-3";
  r.resize(52, 'b');
  return r;
}();
const std::string kShrunkThree = Record(3, 40, 'C');

struct Transition {
  const char* name;
  bool places;
  int starts;  // the shared connector's requests while the file is shared
};

void PrintTo(const Transition& t, std::ostream* out) { *out << t.name; }

class SharedAgainTest : public ::testing::TestWithParam<Transition> {};

TEST_P(SharedAgainTest, AReadWithLockAfterAnotherProcessChangedTheFileFindsTheRecordsAsItLeftThem) {
  InstallLocalFileServices();
  ScratchDirectory dir;
  const std::string path = dir.File("REJOIN.IDX");
  FreeBufferPool();
  ASSERT_EQ(InitBufferPool(64000), 0u);
  KeepDataSlotPlaces(GetParam().places);
  FapClient client;
  IndexedConnector a(client, Description()), b(client, Description()), c(client, Description());
  ASSERT_EQ(a.Open(path, kKeyedOutput).status, 0u);
  ASSERT_EQ(a.Write(Record(1, 32, 'a')).status, 0u);
  ASSERT_EQ(a.Write(Record(2, 32, 'b')).status, 0u);
  ASSERT_EQ(a.Write(Record(3, 60, 'c')).status, 0u);
  ASSERT_EQ(a.Close(), 0u);

  // WITH LOCK: the reads of record 3 keep the places of its block's slots.
  ASSERT_EQ(a.Open(path, kKeyedInput | kOpnWithLock).status, 0u);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(a.ReadByKey(0, NumberedKey(3)).record, Record(3, 60, 'c'));
  // A second connector shares the file; once the first is closed, the file is shared.
  ASSERT_EQ(b.Open(path, kKeyedInput).status, 0u);
  ASSERT_EQ(a.Close(), 0u);

  // Another process changes the block meanwhile.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(60);
    FapClient childClient;
    IndexedConnector other(childClient, Description());
    bool ok = other.Open(path, kKeyedInOut).status == 0;
    ok = ok && other.Rewrite(kGrownTwo).status == 0;
    ok = ok && other.Rewrite(kShrunkThree).status == 0;
    ok = other.Close() == 0 && ok;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process failed";

  // The shared connector may see the change (its STARTs read the key information again) without
  // reading a record; then the file is WITH LOCK again.
  for (int i = 0; i < GetParam().starts; ++i)
    ASSERT_EQ(b.Start(0, IxRelation::GreaterEqual, NumberedKey(1)).status, 0u);
  ASSERT_EQ(c.Open(path, kKeyedInput | kOpnWithLock).status, 0u);
  EXPECT_EQ(c.ReadByKey(0, NumberedKey(3)).record, kShrunkThree);
  EXPECT_EQ(c.ReadByKey(0, NumberedKey(2)).record, kGrownTwo);
  EXPECT_EQ(c.ReadByKey(0, NumberedKey(1)).record, Record(1, 32, 'a'));
  EXPECT_EQ(c.Close(), 0u);
  EXPECT_EQ(b.Close(), 0u);
  KeepDataSlotPlaces(true);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SharedAgainTest,
    ::testing::Values(Transition{"PlacesKeptNoRequest", true, 0}, Transition{"PlacesKeptOneStart", true, 1},
                      Transition{"PlacesKeptTwoStarts", true, 2}, Transition{"NoPlacesNoRequest", false, 0},
                      Transition{"NoPlacesOneStart", false, 1}, Transition{"NoPlacesTwoStarts", false, 2}),
    [](const ::testing::TestParamInfo<Transition>& info) { return info.param.name; });

}  // namespace
}  // namespace zep::engine
