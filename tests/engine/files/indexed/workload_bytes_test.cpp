// The file the indexed benchmark's workload leaves (files opened WITH LOCK, 20,000 records of
// 100 bytes with a unique prime key and an alternate key with duplicates; ascending or
// scattered inserts, then deletes of half the keys) is byte for byte the file an earlier,
// separately checked build of the engine left: its SHA-1 digest was recorded from that build.
// Faster roads through the tree must store exactly what the slower ones stored.
#include <sys/statvfs.h>

#include <string>

#include <gtest/gtest.h>

#include "engine/base/sha1.h"
#include "engine/files/indexed/format_check.h"
#include "engine/host/local_file_services.h"
#include "tests/support/file_test_support.h"
#include "tests/engine/files/indexed/bench_records.h"
#include "tests/engine/files/indexed/indexed_driver.h"

namespace zep::engine {
namespace {

using namespace testing;

constexpr uint64_t kRecords = 20000;

std::string HexSha1(const std::string& bytes) {
  uint8_t digest[kSha1DigestSize];
  ComputeSha1(bytes.data(), uint64_t{bytes.size()} * 8, digest);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : digest) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

struct Workload {
  const char* name;
  bool ascending;      // insert key i, else key (i * 7919) mod N
  const char* digest;  // of the file left
};
void PrintTo(const Workload& w, std::ostream* out) { *out << w.name; }

class WorkloadBytesTest : public ::testing::TestWithParam<Workload> {};

TEST_P(WorkloadBytesTest, TheFileLeftIsTheRecordedOne) {
  const Workload& w = GetParam();
  InstallLocalFileServices();
  ScratchDirectory dir;
  // The recorded files have the block size a file system of 4096-byte fragments gives.
  struct statvfs fs;
  if (::statvfs(dir.path().c_str(), &fs) != 0 || fs.f_frsize != 4096)
    GTEST_SKIP() << "the digests were recorded on a file system of 4096-byte fragments";
  const std::string path = dir.File("BENCH.IDX");
  IxFileDescription d;
  d.minimumRecord = d.maximumRecord = 100;
  d.keys = {IndexedKey{{{0, 10}}, false}, IndexedKey{{{10, 10}}, true}};
  FapClient client;
  IndexedConnector file(client, d);
  ASSERT_EQ(file.Open(path, kKeyedOutput | kOpnWithLock).status, 0u);
  for (uint64_t i = 0; i < kRecords; ++i)
    ASSERT_EQ(file.Write(MakeBenchRecord(w.ascending ? i : i * 7919 % kRecords, kRecords, false).Bytes()).status, 0u)
        << "insert " << i;
  ASSERT_EQ(file.Close(), 0u);
  ASSERT_EQ(file.Open(path, kKeyedInOut | kOpnWithLock).status, 0u);
  for (uint64_t i = 0; i < kRecords / 2; ++i)
    ASSERT_EQ(file.Delete(MakeBenchRecord((i * 104729 + 777) % kRecords, kRecords, false).Bytes()).status, 0u)
        << "delete " << i;
  ASSERT_EQ(file.Close(), 0u);
  EXPECT_EQ(HexSha1(ReadFileBytes(path)), w.digest);
  IndexedFileCheck check = CheckIndexedFile(path, false);
  EXPECT_TRUE(check.problems.empty()) << ::testing::PrintToString(check.problems);
}

INSTANTIATE_TEST_SUITE_P(
    Benchmark, WorkloadBytesTest,
    ::testing::Values(Workload{"AscendingThenDeletes", true, "31a52daf23d61cbaabc6c87bb9ea71123b542c0a"},
                      Workload{"ScatteredThenDeletes", false, "aaebb3b6a6dd03a3cb26d6c3c572e2fe63c5beb5"}),
    [](const ::testing::TestParamInfo<Workload>& info) { return info.param.name; });

}  // namespace
}  // namespace zep::engine
