// Ascending inserts go straight to the rightmost leaf: the file they leave must be byte for
// byte the one that a search from the root for every insert leaves, whatever the other
// operations between them (deletes, rewrites, keys out of order, CLOSE and OPEN), and an
// insert after another process changed the tree must see that change.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/indexed/format_check.h"
#include "engine/files/indexed/tree/tree_insert.h"
#include "engine/host/local_file_services.h"
#include "tests/support/file_test_support.h"
#include "tests/engine/files/indexed/indexed_driver.h"

namespace zep::engine {
namespace {

using namespace testing;

constexpr uint32_t kRecord = 40;

// Record: prime key 0-9, alternate key 10-15 (duplicates allowed), filler.
std::string Record(uint32_t key, uint32_t group, char fill = '.') {
  char text[32];
  std::snprintf(text, sizeof text, "K%09u%06u", key, group);
  std::string record = text;
  record.resize(kRecord, fill);
  return record;
}

struct Shape {
  const char* name;
  bool keyCompression;
  uint32_t blockSize;
  bool ascendingGroups;  // the alternate key ascends as well (its duplicates go to the end)
};
void PrintTo(const Shape& shape, std::ostream* out) { *out << shape.name; }

// One step of a workload: W writes key (group), D deletes it, R rewrites it with a new group,
// C closes and opens the file again.
struct Step {
  char op;
  uint32_t key;
  uint32_t group;
};

std::vector<Step> Workload(const Shape& shape) {
  std::vector<Step> steps;
  auto group = [&](uint32_t key) { return shape.ascendingGroups ? key / 3 : key * 7 % 11; };
  for (uint32_t k = 1; k <= 400; ++k) steps.push_back({'W', k * 10, group(k * 10)});
  // The last key goes and comes back; a key below the last; a rewrite of the last record.
  steps.push_back({'D', 4000, 0});
  steps.push_back({'W', 4000, group(4000)});
  steps.push_back({'W', 3995, group(3995)});
  steps.push_back({'W', 4010, group(4010)});
  steps.push_back({'R', 4010, 999});
  steps.push_back({'W', 4020, group(4020)});
  // Deletes at the end of the tree until its rightmost leaf empties and merges, then appends.
  for (uint32_t k = 3900; k <= 4020; k += 10) steps.push_back({'D', k, 0});
  for (uint32_t k = 3901; k <= 3960; ++k) steps.push_back({'W', k, group(k)});
  steps.push_back({'C', 0, 0});
  for (uint32_t k = 5000; k < 5300; ++k) steps.push_back({'W', k, group(k)});
  return steps;
}

IxFileDescription Description(const Shape& shape) {
  IxFileDescription d;
  d.minimumRecord = d.maximumRecord = kRecord;
  d.keys = {IndexedKey{{{0, 10}}, false}, IndexedKey{{{10, 6}}, true}};
  d.keyCompression = shape.keyCompression;
  d.blockSize = shape.blockSize;
  return d;
}

// Runs the workload on a new file at `path`; the first failing step is the answer.
std::string Build(const Shape& shape, const std::string& path) {
  FapClient client;
  IndexedConnector file(client, Description(shape));
  if (FapStatus s = file.Open(path, kKeyedOutput).status) return "OPEN " + FormatFapStatus(s);
  if (FapStatus s = file.Close()) return "CLOSE " + FormatFapStatus(s);
  if (FapStatus s = file.Open(path, kKeyedInOut).status) return "OPEN I-O " + FormatFapStatus(s);
  for (const Step& step : Workload(shape)) {
    FapStatus status = 0;
    switch (step.op) {
      case 'W':
        status = file.Write(Record(step.key, step.group)).status;
        break;
      case 'D':
        status = file.Delete(Record(step.key, 0)).status;
        break;
      case 'R':
        status = file.Rewrite(Record(step.key, step.group, '*')).status;
        break;
      case 'C':
        status = file.Close();
        if (status == 0) status = file.Open(path, kKeyedInOut).status;
        break;
    }
    if (status) return std::string(1, step.op) + " " + std::to_string(step.key) + " " + FormatFapStatus(status);
  }
  return file.Close() ? "CLOSE failed" : "";
}

class AppendHintTest : public ::testing::TestWithParam<Shape> {
 protected:
  void TearDown() override { SetAppendHintsEnabled(true); }
};

TEST_P(AppendHintTest, AscendingInsertsStoreWhatTheSearchStores) {
  const Shape& shape = GetParam();
  InstallLocalFileServices();
  ExactBlockSizes exact;
  ScratchDirectory dir;
  SetAppendHintsEnabled(false);
  ASSERT_EQ(Build(shape, dir.File("SEARCH.IDX")), "");
  SetAppendHintsEnabled(true);
  ASSERT_EQ(Build(shape, dir.File("HINT.IDX")), "");
  const std::string searched = ReadFileBytes(dir.File("SEARCH.IDX"));
  const std::string hinted = ReadFileBytes(dir.File("HINT.IDX"));
  ASSERT_FALSE(searched.empty());
  ASSERT_EQ(searched.size(), hinted.size());
  size_t first = 0;
  while (first < searched.size() && searched[first] == hinted[first]) ++first;
  EXPECT_EQ(first, searched.size()) << "the files differ first at byte " << first;
  IndexedFileCheck check = CheckIndexedFile(dir.File("HINT.IDX"), false);
  EXPECT_TRUE(check.problems.empty()) << ::testing::PrintToString(check.problems);
}

INSTANTIATE_TEST_SUITE_P(Files, AppendHintTest,
                         ::testing::Values(Shape{"Compressed", true, 512, false},
                                           Shape{"CompressedAscendingDuplicates", true, 512, true},
                                           Shape{"Uncompressed", false, 512, false},
                                           Shape{"LargeBlocks", true, 4096, true}),
                         [](const ::testing::TestParamInfo<Shape>& info) { return info.param.name; });

// Another process appends to the same rightmost leaf between two ascending inserts of this
// one: this process's next insert must go after the other's keys where they belong.
TEST(AppendHintSharedTest, AnInsertSeesTheOtherProcessesAppends) {
  InstallLocalFileServices();
  ExactBlockSizes exact;
  ScratchDirectory dir;
  const std::string path = dir.File("SHARED.IDX");
  Shape shape{"Shared", true, 512, true};
  FapClient client;
  IndexedConnector file(client, Description(shape));
  ASSERT_EQ(file.Open(path, kKeyedOutput).status, 0u);
  ASSERT_EQ(file.Close(), 0u);
  ASSERT_EQ(file.Open(path, kKeyedInOut).status, 0u);
  for (uint32_t k = 1; k <= 50; ++k) ASSERT_EQ(file.Write(Record(k * 10, k)).status, 0u);

  pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(30);
    FapClient childClient;
    IndexedConnector other(childClient, Description(shape));
    bool ok = other.Open(path, kKeyedInOut).status == 0;
    // Above this process's last key (the leaf it appends to grows), then one just above it.
    for (uint32_t k : {1000u, 510u, 505u}) ok = ok && other.Write(Record(k, k / 10)).status == 0;
    ok = other.Close() == 0 && ok;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child ended with " << status;

  // 501 goes after 500 and before the other's 505; 520 and 530 go between 510 and 1000.
  for (uint32_t k : {501u, 520u, 530u}) ASSERT_EQ(file.Write(Record(k, k / 10)).status, 0u);
  std::vector<uint32_t> expected;
  for (uint32_t k = 1; k <= 50; ++k) expected.push_back(k * 10);
  for (uint32_t k : {501u, 505u, 510u, 520u, 530u, 1000u}) expected.push_back(k);
  std::vector<uint32_t> found;
  ASSERT_EQ(file.Start(0, IxRelation::GreaterEqual, "K000000000").status, 0u);
  for (IndexedResult next = file.ReadNext(); next.status == 0; next = file.ReadNext())
    found.push_back(static_cast<uint32_t>(std::stoul(next.record.substr(1, 9))));
  EXPECT_EQ(found, expected);
  ASSERT_EQ(file.Close(), 0u);
  IndexedFileCheck check = CheckIndexedFile(path, false);
  EXPECT_TRUE(check.problems.empty()) << ::testing::PrintToString(check.problems);
  EXPECT_EQ(check.kit.numberOfRecords, expected.size());
}

}  // namespace
}  // namespace zep::engine
