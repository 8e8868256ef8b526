// A file opened shared by two processes: between two operations of the first, the second
// changes the records the first has just read (its blocks are in the first one's pool). The
// first one's next READ, READ NEXT or START, which tries the pool's blocks without the file
// lock first, must answer what the file holds now, also when its pool has lost the data blocks
// (the attempt without the lock then stops at the record, and the read is done under the lock). Where the file system
// allows it, the first process reads the file through a mapping, and must still see every change, the file grown far
// past what its mapping covered included.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/descriptors/file_descriptors.h"
#include "engine/files/indexed/open.h"
#include "engine/files/indexed/tree/format.h"
#include "engine/files/os/os_file.h"
#include "engine/files/pool/block_pool.h"
#include "engine/host/local_file_services.h"
#include "tests/support/file_test_support.h"
#include "tests/engine/files/indexed/beside_a_writer.h"
#include "tests/engine/files/indexed/indexed_driver.h"

namespace zep::engine {
namespace {

using namespace testing;

constexpr uint32_t kRecord = kNumberedRecordSize;

IxFileDescription Description() {
  IxFileDescription d;
  d.minimumRecord = d.maximumRecord = kRecord;
  d.keys = {IndexedKey{{{0, 8}}, false}};
  return d;
}

struct SharedChange {
  const char* name;
  std::function<void(IndexedConnector&)> before;  // the first process, before the change
  std::function<bool(IndexedConnector&)> change;  // the second process
  std::function<std::string(IndexedConnector&)> after;
  std::string expected;  // what `after` answers: the record key and value read, or a status
};

std::string Shown(const IndexedResult& r) {
  return r.status ? "status " + FormatFapStatus(r.status) : r.record.substr(0, 8) + " " + r.record.substr(8, 3);
}

// The pool of this process forgets the file's data blocks and keeps its index blocks, as a
// pool full of other blocks would have stolen them.
void ForgetDataBlocks() {
  IoPfdt* pfdt = FirstPfdt();
  ASSERT_NE(pfdt, nullptr);
  SetCurrentFile(pfdt->firstLfdt);
  DiscardBlocksOfTypes(1u << kBlockData | 1u << kBlockDataWithSpace);
}

// Records 10, 20, ... 100 with the value OLD, the file then opened I-O, shared.
void MakeAndOpenShared(IndexedConnector& file, const std::string& path) {
  ASSERT_EQ(file.Open(path, kKeyedOutput).status, 0u);
  for (uint32_t k = 10; k <= 100; k += 10) ASSERT_EQ(file.Write(NumberedRecord(k, "OLD")).status, 0u);
  ASSERT_EQ(file.Close(), 0u);
  ASSERT_EQ(file.Open(path, kKeyedInOut).status, 0u);
}

// Enough records to grow the file by megabytes, far past what the mapping of the small file
// covered when it was made.
constexpr uint32_t kGrowthRecords = 60000;

// A DELETE by key, shown with its status.
std::string Deleted(IndexedConnector& f, uint32_t k) {
  FapStatus status = f.Delete(NumberedRecord(k, "")).status;
  return status ? "delete " + FormatFapStatus(status) : "deleted";
}

void PrintTo(const SharedChange& c, std::ostream* out) { *out << c.name; }

class SharedChangeTest : public ::testing::TestWithParam<SharedChange> {};

TEST_P(SharedChangeTest, TheNextReadSeesTheOtherProcessesChange) {
  const SharedChange& c = GetParam();
  InstallLocalFileServices();
  ScratchDirectory dir;
  const std::string path = dir.File("SHARED.IDX");
  FapClient client;
  IndexedConnector file(client, Description());
  ASSERT_NO_FATAL_FAILURE(MakeAndOpenShared(file, path));
  c.before(file);

  pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(30);
    FapClient childClient;
    IndexedConnector other(childClient, Description());
    bool ok = other.Open(path, kKeyedInOut).status == 0 && c.change(other);
    ok = other.Close() == 0 && ok;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the changing process failed";
  const uint64_t mappedBefore = OsMappedReads();
  EXPECT_EQ(c.after(file), c.expected);
  if (MappableDirectory(dir.path())) {
    EXPECT_GT(OsMappedReads(), mappedBefore) << "the reads after the change did not use the mapping";
  }
  EXPECT_EQ(file.Close(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SharedChangeTest,
    ::testing::Values(
        SharedChange{"ReadAfterRewrite",
                     [](IndexedConnector& f) { ASSERT_EQ(Shown(f.ReadByKey(0, NumberedKey(30))), "K0000030 OLD"); },
                     [](IndexedConnector& o) { return o.Rewrite(NumberedRecord(30, "NEW")).status == 0; },
                     [](IndexedConnector& f) { return Shown(f.ReadByKey(0, NumberedKey(30))); }, "K0000030 NEW"},
        SharedChange{"ReadAfterDelete",
                     [](IndexedConnector& f) { ASSERT_EQ(Shown(f.ReadByKey(0, NumberedKey(30))), "K0000030 OLD"); },
                     [](IndexedConnector& o) { return o.Delete(NumberedRecord(30, "")).status == 0; },
                     [](IndexedConnector& f) { return Shown(f.ReadByKey(0, NumberedKey(30))); }, "status 23,0"},
        SharedChange{"ReadAfterDeleteWithoutTheDataBlocks",
                     [](IndexedConnector& f) { ASSERT_EQ(Shown(f.ReadByKey(0, NumberedKey(30))), "K0000030 OLD"); },
                     [](IndexedConnector& o) { return o.Delete(NumberedRecord(30, "")).status == 0; },
                     [](IndexedConnector& f) {
                       ForgetDataBlocks();
                       std::string read = Shown(f.ReadByKey(0, NumberedKey(30)));
                       return read + ", " + Shown(f.ReadByKey(0, NumberedKey(40)));
                     },
                     "status 23,0, K0000040 OLD"},
        SharedChange{"ReadNextAfterDelete",
                     [](IndexedConnector& f) {
                       ASSERT_EQ(f.Start(0, IxRelation::GreaterEqual, NumberedKey(30)).status, 0u);
                       ASSERT_EQ(Shown(f.ReadNext()), "K0000030 OLD");
                     },
                     [](IndexedConnector& o) { return o.Delete(NumberedRecord(40, "")).status == 0; },
                     [](IndexedConnector& f) { return Shown(f.ReadNext()); }, "K0000050 OLD"},
        SharedChange{"ReadNextAfterDeleteWithoutTheDataBlocks",
                     [](IndexedConnector& f) {
                       ASSERT_EQ(f.Start(0, IxRelation::GreaterEqual, NumberedKey(30)).status, 0u);
                       ASSERT_EQ(Shown(f.ReadNext()), "K0000030 OLD");
                     },
                     [](IndexedConnector& o) {
                       return o.Delete(NumberedRecord(40, "")).status == 0 &&
                              o.Rewrite(NumberedRecord(50, "NEW")).status == 0;
                     },
                     [](IndexedConnector& f) {
                       ForgetDataBlocks();
                       return Shown(f.ReadNext());
                     },
                     "K0000050 NEW"},
        SharedChange{"ReadNextAfterWrite",
                     [](IndexedConnector& f) {
                       ASSERT_EQ(f.Start(0, IxRelation::GreaterEqual, NumberedKey(30)).status, 0u);
                       ASSERT_EQ(Shown(f.ReadNext()), "K0000030 OLD");
                     },
                     [](IndexedConnector& o) { return o.Write(NumberedRecord(35, "NEW")).status == 0; },
                     [](IndexedConnector& f) { return Shown(f.ReadNext()); }, "K0000035 NEW"},
        SharedChange{"StartAfterWrite",
                     [](IndexedConnector& f) {
                       ASSERT_EQ(f.Start(0, IxRelation::GreaterEqual, NumberedKey(45)).status, 0u);
                       ASSERT_EQ(Shown(f.ReadNext()), "K0000050 OLD");
                     },
                     [](IndexedConnector& o) { return o.Write(NumberedRecord(45, "NEW")).status == 0; },
                     [](IndexedConnector& f) {
                       FapStatus started = f.Start(0, IxRelation::Equal, NumberedKey(45)).status;
                       return started ? "START " + FormatFapStatus(started) : Shown(f.ReadNext());
                     },
                     "K0000045 NEW"},
        SharedChange{"ReadAfterGrowth",
                     [](IndexedConnector& f) { ASSERT_EQ(Shown(f.ReadByKey(0, NumberedKey(30))), "K0000030 OLD"); },
                     [](IndexedConnector& o) {
                       for (uint32_t k = 1000; k < 1000 + kGrowthRecords; ++k)
                         if (o.Write(NumberedRecord(k, "NEW")).status != 0) return false;
                       return o.Rewrite(NumberedRecord(30, "NEW")).status == 0;
                     },
                     [](IndexedConnector& f) {
                       std::string read = Shown(f.ReadByKey(0, NumberedKey(1000 + kGrowthRecords - 1)));
                       for (uint32_t k : {30u, 1000u + kGrowthRecords / 2})
                         read += ", " + Shown(f.ReadByKey(0, NumberedKey(k)));
                       return read;
                     },
                     "K0060999 NEW, K0000030 NEW, K0031000 NEW"},
        // The first process's DELETEs search the trees the other one changed: the leaf of its
        // last DELETE split by the other's appends, or merged away by the other's DELETEs.
        SharedChange{"DeleteAfterTheLeafSplit", [](IndexedConnector& f) { ASSERT_EQ(Deleted(f, 100), "deleted"); },
                     [](IndexedConnector& o) {
                       for (uint32_t k = 1000; k < 4000; ++k)
                         if (o.Write(NumberedRecord(k, "NEW")).status != 0) return false;
                       return true;
                     },
                     [](IndexedConnector& f) {
                       std::string done = Deleted(f, 90) + ", " + Deleted(f, 3999) + ", " + Deleted(f, 1000);
                       for (uint32_t k : {80u, 90u, 1001u, 3998u, 3999u})
                         done += ", " + Shown(f.ReadByKey(0, NumberedKey(k)));
                       return done;
                     },
                     "deleted, deleted, deleted, K0000080 OLD, status 23,0, K0001001 NEW, K0003998 NEW, status 23,0"},
        SharedChange{"DeleteAfterTheLeavesMerged",
                     [](IndexedConnector& f) {
                       for (uint32_t k = 1000; k < 4000; ++k) ASSERT_EQ(f.Write(NumberedRecord(k, "NEW")).status, 0u);
                       ASSERT_EQ(Deleted(f, 2000), "deleted");
                     },
                     [](IndexedConnector& o) {
                       for (uint32_t k = 1001; k < 3990; ++k)
                         if (k != 2000 && o.Delete(NumberedRecord(k, "")).status != 0) return false;
                       return true;
                     },
                     [](IndexedConnector& f) {
                       std::string done = Deleted(f, 2001) + ", " + Deleted(f, 3990) + ", " + Deleted(f, 1000);
                       for (uint32_t k : {100u, 1000u, 3990u, 3991u})
                         done += ", " + Shown(f.ReadByKey(0, NumberedKey(k)));
                       return done;
                     },
                     "delete 23,0, deleted, deleted, K0000100 OLD, status 23,0, status 23,0, K0003991 NEW"}),
    [](const ::testing::TestParamInfo<SharedChange>& info) { return info.param.name; });

// The positions of the record locks the first connector of the file holds, in the list's order.
std::vector<uint64_t> HeldLockPositions() {
  std::vector<uint64_t> held;
  IoPfdt* pfdt = FirstPfdt();
  if (pfdt == nullptr) return held;
  RecordLockCursor cursor;
  while (RecordLockEntry* entry = NextRecordLock(pfdt->firstLfdt, &cursor)) held.push_back(entry->position);
  return held;
}

// A record the connector already holds (locks kept across reads) read again WITH LOCK is its
// own: no wait for the process itself, the lock kept all through (also when the attempt without
// the file lock stops at a data block the pool no longer holds: giving the lock back between the
// two attempts would let another process take it), the list's entries where they were. A
// shareable hold does not become exclusive: 99.
struct HeldRead {
  const char* name;
  uint8_t heldWith;  // read flags of the reads that lock records 30 and 40
  std::function<std::string(IndexedConnector&)> read;
  std::string expected;
};
void PrintTo(const HeldRead& c, std::ostream* out) { *out << c.name; }

constexpr uint8_t kLockNotCurrent = 0x08;  // record lock kept, not as the current record
constexpr uint8_t kLockShareable = 0x40;

class SharedHeldReadTest : public ::testing::TestWithParam<HeldRead> {};

TEST_P(SharedHeldReadTest, ARecordAlreadyHeldIsReadWithItsLockKept) {
  const HeldRead& c = GetParam();
  InstallLocalFileServices();
  ScratchDirectory dir;
  const std::string path = dir.File("HELD.IDX");
  FapClient client;
  IndexedConnector file(client, Description());
  ASSERT_NO_FATAL_FAILURE(MakeAndOpenShared(file, path));
  ASSERT_EQ(Shown(file.ReadByKey(0, NumberedKey(30), {}, c.heldWith)), "K0000030 OLD");
  ASSERT_EQ(Shown(file.ReadByKey(0, NumberedKey(40), {}, c.heldWith)), "K0000040 OLD");
  const std::vector<uint64_t> held = HeldLockPositions();
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(c.read(file), c.expected);
  EXPECT_EQ(HeldLockPositions(), held);
  EXPECT_EQ(file.Close(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, SharedHeldReadTest,
    ::testing::Values(HeldRead{"ReadByKey", kLockNotCurrent,
                               [](IndexedConnector& f) {
                                 return Shown(f.ReadByKey(0, NumberedKey(30), {}, kLockNotCurrent));
                               },
                               "K0000030 OLD"},
                      HeldRead{"ReadByKeyWithoutTheDataBlocks", kLockNotCurrent,
                               [](IndexedConnector& f) {
                                 ForgetDataBlocks();
                                 return Shown(f.ReadByKey(0, NumberedKey(30), {}, kLockNotCurrent));
                               },
                               "K0000030 OLD"},
                      HeldRead{"ReadNextWithoutWaiting", kLockNotCurrent,
                               [](IndexedConnector& f) {
                                 if (FapStatus s = f.Start(0, IxRelation::GreaterEqual, NumberedKey(25)).status)
                                   return "START " + FormatFapStatus(s);
                                 return Shown(f.ReadNext(kLockNotCurrent | kIxReadNoWait));
                               },
                               "K0000030 OLD"},
                      HeldRead{"ReadNextUnderTheReadLockOnly", kLockNotCurrent,
                               [](IndexedConnector& f) {
                                 // No lock-free attempt: the read goes straight to the record lock.
                                 uint32_t& limit = TheIndexedFileSettings().maximumIndivisibleTransferSize;
                                 const uint32_t kept = limit;
                                 limit = 0;
                                 FapStatus s = f.Start(0, IxRelation::GreaterEqual, NumberedKey(25)).status;
                                 std::string read = s ? "START " + FormatFapStatus(s)
                                                      : Shown(f.ReadNext(kLockNotCurrent | kIxReadNoWait));
                                 limit = kept;
                                 return read;
                               },
                               "K0000030 OLD"},
                      HeldRead{"ExclusiveReadOfAShareableHold", kLockNotCurrent | kLockShareable,
                               [](IndexedConnector& f) {
                                 return Shown(f.ReadByKey(0, NumberedKey(30), {}, kLockNotCurrent | kIxReadNoWait));
                               },
                               "status 99,0"},
                      HeldRead{"ShareableReadOfAShareableHoldWithoutTheDataBlocks", kLockNotCurrent | kLockShareable,
                               [](IndexedConnector& f) {
                                 ForgetDataBlocks();
                                 return Shown(f.ReadByKey(0, NumberedKey(30), {}, kLockNotCurrent | kLockShareable));
                               },
                               "K0000030 OLD"}),
    [](const ::testing::TestParamInfo<HeldRead>& info) { return info.param.name; });

// Record k at version v: the version's digits, then runs whose lengths follow from it, so that
// the compressed sizes differ from version to version and a rewrite moves the slots after it.
std::string VersionedRecord(uint32_t k, uint32_t v) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%06u", v % 1000000);
  return NumberedRecord(k, digits + std::string(v % 11, ' ') + std::string(v * 7 % 9, static_cast<char>('a' + v % 26)));
}

// A file opened shared, far larger than this process's pool, read at random and in key order
// while another process rewrites its records: the data blocks that miss are read where the
// file's mapping shows them while this process holds the file lock, and every answer must be
// a whole record of some version, the other process's newer versions among them.
TEST(SharedInPlaceReads, ReadsBesideAWriterAnswerWholeRecords) {
  InstallLocalFileServices();
  ScratchDirectory dir;
  const std::string path = dir.File("BESIDE.IDX");
  constexpr uint32_t kRecords = 20000, kRewrites = 20000;
  FreeBufferPool();
  ASSERT_EQ(InitBufferPool(64000), 0u);
  FapClient client;
  IndexedConnector file(client, Description());
  ASSERT_NO_FATAL_FAILURE(WriteFirstVersions(file, path, kRecords, VersionedRecord));

  // The other process opens the file itself (locks belong to the open file) and starts once
  // this one has opened it too.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(120);
    ::close(go[1]);
    FapClient childClient;
    IndexedConnector other(childClient, Description());
    bool ok = other.Open(path, kKeyedInOut).status == 0;
    char byte = 0;
    ok = ::read(go[0], &byte, 1) == 1 && ok;
    uint32_t seed = 7;
    for (uint32_t v = 1; ok && v <= kRewrites; ++v) {
      seed = seed * 1103515245u + 12345u;
      ok = other.Rewrite(VersionedRecord((seed >> 8) % kRecords, v)).status == 0;
    }
    ok = other.Close() == 0 && ok;
    ::_exit(ok ? 0 : 1);
  }
  ::close(go[0]);
  ASSERT_EQ(file.Open(path, kKeyedInOut).status, 0u);
  uint32_t seed = 11;
  ASSERT_NO_FATAL_FAILURE(ReadFirstVersionsAtRandom(file, kRecords, &seed, VersionedRecord));
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  ::close(go[1]);
  const uint64_t inPlaceBefore = OsMappedReadsInPlace();
  VersionTally tally([](const std::string& record, uint32_t k, uint32_t* version) {
    return IsVersionMadeBy(VersionedRecord, 6, record, k, version);
  });
  auto check = [&](const IndexedResult& r, uint32_t k) { tally.Note(r, k); };
  int status = 0;
  bool done = false;
  while (!done || tally.reads < 4000) {
    seed = seed * 1103515245u + 12345u;
    const uint32_t k = (seed >> 8) % kRecords;
    if (seed % 16 != 0) {
      check(file.ReadByKey(0, NumberedKey(k)), k);
    } else if (file.Start(0, IxRelation::GreaterEqual, NumberedKey(k)).status == 0) {
      for (uint32_t next = k; next < k + 20 && next < kRecords; ++next) check(file.ReadNext(), next);
    }
    if (!done && tally.reads % 64 == 0) {
      const pid_t ended = ::waitpid(pid, &status, WNOHANG);
      ASSERT_NE(ended, -1);
      done = ended == pid;
    }
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the rewriting process failed";
  EXPECT_EQ(tally.bad, 0u) << "of " << tally.reads << " reads; the first: " << tally.firstBad;
  EXPECT_GT(tally.newer, 0u) << "no read saw the other process's rewrites";
  if (MappableDirectory(dir.path())) {
    EXPECT_GT(OsMappedReadsInPlace() - inPlaceBefore, 1000u) << "data blocks were not read in place";
  }
  EXPECT_EQ(file.Close(), 0u);
}

}  // namespace
}  // namespace zep::engine
