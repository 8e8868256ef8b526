// DELETE of the record last read on a prime key with duplicates, whose runs of one key value
// reach over several leaves: each DELETE removes the record read (its entry found by the key
// and its duplicate sequence value), and the records left come back in the order they were
// written within each key value, by either key, in files of fixed and compressed keys.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/indexed/format_check.h"
#include "engine/host/local_file_services.h"
#include "tests/support/file_test_support.h"
#include "tests/engine/files/indexed/indexed_driver.h"

namespace zep::engine {
namespace {

using namespace testing;

constexpr uint32_t kRecord = 40;
constexpr uint32_t kRecords = 240;
constexpr uint32_t kGroups = 4;  // prime key values, 60 records each

// Record n: prime key "P" and its group (0-9, duplicates allowed), alternate key "A" and n
// (unique, 10-17), filler.
std::string Record(uint32_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "P%09uA%07u", n % kGroups, n);
  std::string record = text;
  record.resize(kRecord, '.');
  return record;
}

TEST(DuplicatePrimeDeleteTest, DeletingTheRecordsReadLeavesTheOthersInTheirWritingOrder) {
  InstallLocalFileServices();
  ExactBlockSizes exact;
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "compressed keys" : "fixed keys");
    ScratchDirectory dir;
    const std::string path = dir.File("DUPS.IDX");
    IxFileDescription d;
    d.minimumRecord = d.maximumRecord = kRecord;
    d.keys = {IndexedKey{{{0, 10}}, true}, IndexedKey{{{10, 8}}, false}};
    d.keyCompression = compressed;
    d.blockSize = 512;
    FapClient client;
    IndexedConnector file(client, d);
    ASSERT_EQ(file.Open(path, kKeyedOutput).status, 0u);
    for (uint32_t n = 0; n < kRecords; ++n) ASSERT_EQ(file.Write(Record(n)).status, 0u) << n;
    ASSERT_EQ(file.Close(), 0u);

    // READ NEXT through the prime key; every record whose number is 1 modulo 3 is deleted
    // right after it is read (the last record of a group too, as the groups' numbers run).
    ASSERT_EQ(file.Open(path, kKeyedInOut).status, 0u);
    std::vector<uint32_t> kept;
    for (uint32_t read = 0; read < kRecords; ++read) {
      IndexedResult r = file.ReadNext();
      ASSERT_EQ(r.status, 0u) << "read " << read;
      const uint32_t n = std::stoul(r.record.substr(11, 7));
      if (n % 3 == 1) {
        ASSERT_EQ(file.Delete("", true).status, 0u) << "record " << n;
      } else {
        kept.push_back(n);
      }
    }
    EXPECT_EQ(file.ReadNext().status, FapStatusOf(10));
    EXPECT_EQ(file.Delete("", true).status, FapStatusOf(43)) << "no record read";

    // The groups in order, each in the order its records were written; by the alternate key,
    // the record numbers ascending.
    std::vector<uint32_t> byPrime, byAlternate, expectedPrime, expectedAlternate;
    for (uint32_t g = 0; g < kGroups; ++g)
      for (uint32_t n = g; n < kRecords; n += kGroups)
        if (n % 3 != 1) expectedPrime.push_back(n);
    for (uint32_t n = 0; n < kRecords; ++n)
      if (n % 3 != 1) expectedAlternate.push_back(n);
    for (uint32_t k : {0u, 1u}) {
      ASSERT_EQ(file.Start(k, IxRelation::First, std::string(k == 0 ? 10 : 8, '\0')).status, 0u);
      for (IndexedResult r = file.ReadNext(); r.status == 0; r = file.ReadNext())
        (k == 0 ? byPrime : byAlternate).push_back(std::stoul(r.record.substr(11, 7)));
    }
    EXPECT_EQ(kept, expectedPrime) << "read before the deletes";
    EXPECT_EQ(byPrime, expectedPrime);
    EXPECT_EQ(byAlternate, expectedAlternate);
    ASSERT_EQ(file.Close(), 0u);
    IndexedFileCheck check = CheckIndexedFile(path, false);
    EXPECT_TRUE(check.problems.empty()) << ::testing::PrintToString(check.problems);
    EXPECT_EQ(check.kit.numberOfRecords, expectedPrime.size());
    for (const IoKitKey& key : check.kit.keys) EXPECT_GE(key.levels, 2u) << "the runs stayed in one leaf";
  }
}

}  // namespace
}  // namespace zep::engine
