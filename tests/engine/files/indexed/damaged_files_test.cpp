// Indexed files left by writers killed with SIGKILL, and one with a damaged block count: what
// the integrity check finds in each, what the next OPEN answers, and what the repairs leave.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/files/indexed/format_check.h"
#include "engine/host/local_file_services.h"
#include "tests/engine/files/indexed/indexed_driver.h"
#include "tests/support/scratch_directory.h"
#include "tools/kvfcheck/rebuild.h"

namespace zep::engine {
namespace {

using namespace testing;
namespace fs = std::filesystem;

constexpr FapStatus kFileDamaged = FapStatusOf(98, 2);

// The description a program with the file's own attributes gives at OPEN.
IxFileDescription DescriptionOf(const IoKit& kit) {
  IxFileDescription d;
  d.maximumRecord = kit.maximumRecordSize;
  d.minimumRecord = kit.minimumRecordSize;
  d.variable = kit.minimumRecordSize < kit.maximumRecordSize;
  d.dataCompression = kit.dataCompression == 2;
  d.keyCompression = kit.keyCompression == 2;
  for (const IoKitKey& key : kit.keys) {
    IndexedKey k;
    k.duplicates = key.AllowsDuplicates();
    for (uint32_t s = 0; s < key.segmentCount; ++s) {
      const KeySegment& segment = kit.segments[key.firstSegment + s];
      k.segments.push_back({static_cast<uint16_t>(segment.offset), static_cast<uint8_t>(segment.length)});
    }
    d.keys.push_back(k);
  }
  return d;
}

bool AnyContains(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& line : lines)
    if (line.find(part) != std::string::npos) return true;
  return false;
}

class DamagedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallLocalFileServices();
    ASSERT_FALSE(scratch_.path().empty());
  }
  // A writable copy of a fixture.
  std::string Copy(const std::string& name) {
    fs::path to = dir_ / name;
    fs::copy_file(fs::path(ZEP_DAMAGED_FIXTURES) / name, to);
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write);
    return to.string();
  }
  // Every record in prime key order, and the status that ended the scan (10 at the end).
  static FapStatus ScanAll(IndexedConnector& file, std::vector<std::string>* records) {
    std::string low(KeyLengthOf(file.description().keys[0]), '\0');
    if (FapStatus started = file.Start(0, IxRelation::First, low).status) return started;
    for (;;) {
      IndexedResult r = file.ReadNext();
      if (r.status != 0) return r.status;
      records->push_back(r.record);
    }
  }

  zep::test::ScratchDirectory scratch_{"damaged"};
  fs::path dir_ = scratch_.path();
};

// What the check finds in each file as the kill left it: the damage the next program would
// otherwise meet (records out of place, a free-space chain that leads to a full block, a record
// no index names), a count far beyond the file's size reported at once, and on the files that
// are sound a duplicate KIB that may lag and a log still to be applied, which are no damage.
TEST_F(DamagedFilesTest, TheCheckFindsTheDamageEachKillLeft) {
  struct Case {
    const char* file;
    std::vector<const char*> problems;  // parts of the lines expected; none: sound
    bool recoveryPending;
  };
  const Case cases[] = {
      {"torn-normal-index.IDX",
       {"of key 1 holds \"G00005\" for record 26 of block 144, whose key is \"G00022\""},
       false},
      {"normal-after-kill-98-41.IDX",
       {"the free-space chain leads to block 64 of type 6", "the data blocks hold 333 records, the KIB counts 332"},
       false},
      {"damaged-block-count.IDX", {"the KIB counts 4294967295 blocks"}, false},
      {"after-kill-normal.IDX", {}, false},
      {"after-kill-atomic.IDX", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    IndexedFileCheck check = CheckIndexedFile(Copy(c.file), false);
    ASSERT_TRUE(check.headerRead);
    for (const char* part : c.problems) EXPECT_TRUE(AnyContains(check.problems, part)) << part;
    if (c.problems.empty()) {
      EXPECT_TRUE(check.problems.empty()) << check.problems.front();
    }
    EXPECT_FALSE(AnyContains(check.problems, "duplicate KIB"));
    EXPECT_EQ(check.recoveryPending, c.recoveryPending);
  }
}

// A file whose open count no living process holds is verified at the OPEN: a damaged one
// answers 98,2 and stays marked damaged for every later OPEN; a sound one opens, and its
// close leaves no stale count behind.
TEST_F(DamagedFilesTest, TheNextOpenVerifiesAFileItsWriterLeftOpen) {
  ExactBlockSizes blockSizes;
  for (const char* name : {"torn-normal-index.IDX", "normal-after-kill-98-41.IDX"}) {
    SCOPED_TRACE(name);
    std::string path = Copy(name);
    IndexedFileCheck before = CheckIndexedFile(path, false);
    FapClient client;
    IndexedConnector file(client, DescriptionOf(before.kit));
    EXPECT_EQ(file.Open(path, kKeyedInOut).status, kFileDamaged);
    EXPECT_EQ(file.Open(path, kKeyedInput).status, kFileDamaged);
    IndexedFileCheck after = CheckIndexedFile(path, false);
    EXPECT_TRUE(after.kit.kitFlags & kKitDamaged);
  }
  std::string path = Copy("after-kill-normal.IDX");
  IndexedFileCheck before = CheckIndexedFile(path, false);
  ASSERT_EQ(before.kit.openCount, 1u);
  FapClient client;
  IndexedConnector file(client, DescriptionOf(before.kit));
  ASSERT_EQ(file.Open(path, kKeyedInOut).status, 0u);
  std::vector<std::string> records;
  EXPECT_EQ(ScanAll(file, &records), FapStatusOf(10));
  EXPECT_EQ(records.size(), before.kit.numberOfRecords);
  EXPECT_EQ(file.Close(), 0u);
  IndexedFileCheck after = CheckIndexedFile(path, false);
  EXPECT_EQ(after.kit.openCount, 0u);
  EXPECT_TRUE(after.problems.empty());
}

// The repairs: an atomic file's pending log recovered by the engine's own OPEN and CLOSE, and a
// stale open count reset; both files then pass the check with nothing pending and hold exactly
// the records that a program's next OPEN of the file as the kill left it reads.
TEST_F(DamagedFilesTest, RepairLeavesSoundFilesWithTheRecordsOfTheNextOpen) {
  ExactBlockSizes blockSizes;
  for (const char* name : {"after-kill-atomic.IDX", "after-kill-normal.IDX"}) {
    SCOPED_TRACE(name);
    std::string path = Copy(name);
    IndexedFileCheck before = CheckIndexedFile(path, false);
    std::vector<std::string> expected;
    {
      const std::string next = (dir_ / "next-open.IDX").string();
      fs::copy_file(path, next, fs::copy_options::overwrite_existing);
      FapClient client;
      IndexedConnector file(client, DescriptionOf(before.kit));
      ASSERT_EQ(file.Open(next, kKeyedInOut).status, 0u);
      EXPECT_EQ(ScanAll(file, &expected), FapStatusOf(10));
      EXPECT_EQ(file.Close(), 0u);
    }
    if (before.recoveryPending) {
      ASSERT_EQ(RecoverThroughOpen(path, before.kit), 0u);
    }
    std::string error;
    ASSERT_TRUE(RepairIndexedFileHeader(path, &error)) << error;
    IndexedFileCheck after = CheckIndexedFile(path, false);
    EXPECT_TRUE(after.problems.empty()) << after.problems.front();
    EXPECT_TRUE(after.notes.empty()) << after.notes.front();
    EXPECT_FALSE(after.recoveryPending);
    EXPECT_EQ(after.kit.openCount, 0u);
    EXPECT_EQ(after.kit.numberOfRecords, expected.size());
    FapClient client;
    IndexedConnector file(client, DescriptionOf(after.kit));
    ASSERT_EQ(file.Open(path, kKeyedInOut | kOpnWithLock).status, 0u);
    std::vector<std::string> records;
    EXPECT_EQ(ScanAll(file, &records), FapStatusOf(10));
    EXPECT_EQ(records, expected);
    EXPECT_EQ(file.Close(), 0u);
  }
}

// A file whose index and records disagree is written anew from its records: every record the
// data blocks hold (the one no index named included) is there, and the file is sound.
TEST_F(DamagedFilesTest, RebuildWritesEveryRecordOfTheDataBlocksAnew) {
  ExactBlockSizes blockSizes;
  struct Case {
    const char* file;
    unsigned records;  // in the data blocks (the KIB counts one less in the second)
  };
  for (const Case& c : {Case{"torn-normal-index.IDX", 1272}, Case{"normal-after-kill-98-41.IDX", 333}}) {
    SCOPED_TRACE(c.file);
    std::string path = Copy(c.file);
    IndexedCheckOptions options;
    options.collectRecords = true;
    IndexedFileCheck before = CheckIndexedFile(path, options);
    ASSERT_EQ(before.records.size(), c.records);
    RebuildResult rebuilt = RebuildIndexedFile(path);
    ASSERT_TRUE(rebuilt.done) << rebuilt.error;
    EXPECT_EQ(rebuilt.records, c.records);
    EXPECT_TRUE(rebuilt.dropped.empty());
    IndexedFileCheck after = CheckIndexedFile(path, false);
    EXPECT_TRUE(after.problems.empty()) << after.problems.front();
    EXPECT_EQ(after.kit.numberOfRecords, c.records);
    EXPECT_EQ(after.kit.blockSize, before.kit.blockSize);
    FapClient client;
    IndexedConnector file(client, DescriptionOf(after.kit));
    ASSERT_EQ(file.Open(path, kKeyedInOut).status, 0u);
    std::vector<std::string> records;
    EXPECT_EQ(ScanAll(file, &records), FapStatusOf(10));
    std::vector<std::string> stored;
    for (const StoredRecord& record : before.records) stored.push_back(record.bytes);
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(records, stored);  // the prime key leads the records, so key order is byte order
    EXPECT_EQ(file.Close(), 0u);
  }
}

}  // namespace
}  // namespace zep::engine
