// Crash at every write: a workload on an indexed file with atomic updates is killed at each of
// its block writes in turn (before the write, or with half of it written); another process then
// opens the file, which must show every acknowledged operation, at most the one in flight, and
// nothing else, and be sound on the disk. Without atomic updates a crash may damage the file,
// but never silently: the open or the disk check tells.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "engine/files/indexed/format_check.h"
#include "engine/files/indexed/open.h"
#include "engine/host/local_file_services.h"
#include "tests/engine/files/indexed/log/crash_workload.h"
#include "tests/support/file_test_support.h"
#include "tools/kvfcheck/rebuild.h"

namespace zep::engine {
namespace {

using namespace testing;

// Operations of the workload a test run plays; every block write of it is a crash point. The
// sanitizers make each crash run several times slower, so their build plays fewer.
#ifdef ZEP_SANITIZED_BUILD
constexpr size_t kRunOperations = 20;
#else
constexpr size_t kRunOperations = 50;
#endif

// ZEP_CRASH_OPERATIONS sets a larger workload (scripts/crash-run does).
size_t WorkloadSize() {
  const char* value = std::getenv("ZEP_CRASH_OPERATIONS");
  long n = value ? std::strtol(value, nullptr, 10) : 0;
  return n > 0 ? static_cast<size_t>(n) : kRunOperations;
}

struct CrashCase {
  const char* name;
  bool atomic;
  WriteFaultMode mode;
  uint64_t stride;  // every write boundary (1), or every n-th
};
void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.name; }

// What another process finds after the crash.
struct Finding {
  bool kibTorn = false;                     // block 0 as the crash left it fails its checksum
  std::vector<std::string> problemsAsLeft;  // the disk check of the file as the crash left it
  FapStatus openStatus = 0;
  FapStatus scanStatus = 0;
  int state = -1;                     // the matching model state, -1 for none
  std::vector<std::string> problems;  // the disk check after the other process's open and close
  std::string detail;                 // what the scans showed when they match no state
};

std::string Describe(const std::vector<std::string>& problems) {
  std::string text;
  for (size_t i = 0; i < problems.size() && i < 5; ++i) text += "\n  " + problems[i];
  return text;
}

Finding Inspect(const CrashWorkload& w, const std::string& path, size_t first, size_t last) {
  Finding finding;
  finding.kibTorn = KibBlockTornAt(path);
  finding.problemsAsLeft = CheckIndexedFile(path, false).problems;
  {
    FapClient client;
    IndexedConnector file(client, w.description);
    finding.openStatus = file.Open(path, kKeyedInOut).status;
    if (finding.openStatus != 0) return finding;
    auto scans = ScanEveryKey(file, &finding.scanStatus);
    finding.state = MatchingState(w, scans, first, last);
    if (finding.state < 0) {
      finding.detail = "the scans show state " + std::to_string(MatchingState(w, scans, 0, w.states.size() - 1));
      for (uint32_t k = 0; k < scans.size(); ++k)
        finding.detail += "; key " + std::to_string(k) + ": " + std::to_string(scans[k].size()) + " records";
    }
    EXPECT_EQ(file.Close(), 0u);
  }
  finding.problems = CheckIndexedFile(path, false).problems;
  return finding;
}

class CrashTestBase : public SmallBlockFileTest {
 protected:
};

class IndexedCrashTest : public CrashTestBase, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(IndexedCrashTest, EveryAcknowledgedOperationSurvivesOrTheDamageIsReported) {
  const CrashCase& c = GetParam();
  const CrashWorkload w = MakeCrashWorkload(CrashFile(c.atomic), 8, WorkloadSize(), c.atomic ? 4242 : 4343);
  const std::string base = dir_.File("base.dat");
  ASSERT_EQ(MakeCrashFile(w, base), 0u);
  const std::string bytes = ReadFileBytes(base);
  size_t detected = 0, whole = 0, tornKibs = 0;
  for (uint64_t k = 1;; k += c.stride) {
    const std::string path = dir_.File("run.dat");
    WriteFileBytes(path, bytes);
    CrashRun run = RunCrashChild(w, path, k, c.mode);
    SCOPED_TRACE(::testing::Message() << "killed at write " << k << " after " << run.acknowledged
                                      << " acknowledged operations");
    ASSERT_TRUE(run.killed || run.exitCode == 0) << "the child failed with " << run.exitCode;
    Finding finding = Inspect(w, path, run.acknowledged, run.acknowledged + 1);
    if (finding.kibTorn) ++tornKibs;
    const bool openDetects = finding.openStatus == FapStatusOf(98, 1) || finding.openStatus == FapStatusOf(98, 2) ||
                             finding.openStatus == FapStatusOf(98, 62);
    const bool checkDetects = !finding.problemsAsLeft.empty() || !finding.problems.empty();
    if (c.atomic) {
      // Every crash leaves whole operations, a torn write of the KIB in place too.
      ASSERT_EQ(finding.openStatus, 0u) << FormatFapStatus(finding.openStatus);
      ASSERT_EQ(finding.scanStatus, 0u) << FormatFapStatus(finding.scanStatus);
      ASSERT_GE(finding.state, 0) << "neither the acknowledged operations nor one more: " << finding.detail;
      ASSERT_TRUE(finding.problems.empty()) << Describe(finding.problems);
      ++whole;
    } else if (openDetects || checkDetects) {
      ++detected;
    } else {
      ASSERT_EQ(finding.openStatus, 0u) << FormatFapStatus(finding.openStatus);
      ASSERT_EQ(finding.scanStatus, 0u) << FormatFapStatus(finding.scanStatus);
      ASSERT_GE(finding.state, 0) << "silent damage: the file is sound but shows other records: " << finding.detail;
      ++whole;
    }
    if (!run.killed) {
      EXPECT_EQ(run.acknowledged, w.operations.size());
      break;
    }
  }
  EXPECT_GT(whole + detected, w.operations.size() / c.stride) << "every operation writes at least one block";
  if (c.atomic && c.mode == WriteFaultMode::kTornWrite) {
    EXPECT_GT(tornKibs, 0u) << "some crashes tear block 0";
  }
  std::printf("%s: %zu crashes left whole operations (%zu with a torn block 0), %zu were reported\n", c.name, whole,
              tornKibs, detected);
}

// A crash while the next opener recovers: that process, which opens the file left by a crash
// and closes it, is itself killed at each of its writes, torn (the write-backs of recovery, the
// KIB restored from its duplicates, the application of the log); a third process still finds
// whole operations. Three crash points spread over the workload stand for the rest.
using RecoveryCrashTest = CrashTestBase;
TEST_F(RecoveryCrashTest, ACrashDuringRecoveryLeavesWholeOperations) {
  const CrashWorkload w = MakeCrashWorkload(CrashFile(true), 8, WorkloadSize(), 4242);
  CrashWorkload recoverOnly = w;
  recoverOnly.operations.clear();
  const std::string base = dir_.File("base.dat"), crashed = dir_.File("crashed.dat"), path = dir_.File("run.dat");
  ASSERT_EQ(MakeCrashFile(w, base), 0u);
  const std::string bytes = ReadFileBytes(base);
  size_t recoveries = 0, tornKibs = 0;
  for (uint64_t point : {9u, 60u, 97u}) {
    const uint64_t k = point * w.operations.size() / 20;  // spread over a larger workload alike
    WriteFileBytes(crashed, bytes);
    const CrashRun first = RunCrashChild(w, crashed, k, WriteFaultMode::kTornWrite);
    if (!first.killed) continue;
    const std::string left = ReadFileBytes(crashed);
    for (uint64_t j = 1;; ++j) {
      SCOPED_TRACE(::testing::Message() << "killed at write " << k << " after " << first.acknowledged
                                        << " acknowledged operations, then at write " << j << " of the next opener");
      WriteFileBytes(path, left);
      const CrashRun second = RunCrashChild(recoverOnly, path, j, WriteFaultMode::kTornWrite);
      ASSERT_TRUE(second.killed || second.exitCode == 0) << "the opener failed with " << second.exitCode;
      if (KibBlockTornAt(path)) ++tornKibs;
      Finding finding = Inspect(w, path, first.acknowledged, first.acknowledged + 1);
      ASSERT_EQ(finding.openStatus, 0u) << FormatFapStatus(finding.openStatus);
      ASSERT_EQ(finding.scanStatus, 0u) << FormatFapStatus(finding.scanStatus);
      ASSERT_GE(finding.state, 0) << "neither the acknowledged operations nor one more: " << finding.detail;
      ASSERT_TRUE(finding.problems.empty()) << Describe(finding.problems);
      if (!second.killed) break;
      ++recoveries;
    }
  }
  EXPECT_GT(recoveries, 0u) << "the openers write";
  std::printf("%zu crashed recoveries left whole operations (%zu with a torn block 0)\n", recoveries, tornKibs);
}

INSTANTIATE_TEST_SUITE_P(Crashes, IndexedCrashTest,
                         ::testing::Values(CrashCase{"AtomicBeforeAWrite", true, WriteFaultMode::kBeforeWrite, 1},
                                           CrashCase{"AtomicTornWrite", true, WriteFaultMode::kTornWrite, 1},
                                           CrashCase{"PlainBeforeAWrite", false, WriteFaultMode::kBeforeWrite, 4},
                                           CrashCase{"PlainTornWrite", false, WriteFaultMode::kTornWrite, 4}),
                         [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

// What `kvfcheck --repair` does to the file at `path`: a pending log is recovered by the
// engine's OPEN and CLOSE; a file whose index and records disagree is written anew from its
// records; a stale open count and damaged flag are reset. Answers what failed, or nothing.
std::string Repair(const std::string& path) {
  IndexedFileCheck check = CheckIndexedFile(path, false);
  if (!check.headerRead) return "the header cannot be read";
  if (check.recoveryPending) {
    if (FapStatus status = RecoverThroughOpen(path, check.kit)) return "not recovered: " + FormatFapStatus(status);
    check = CheckIndexedFile(path, false);
  }
  if (!check.problems.empty()) {
    RebuildResult rebuilt = RebuildIndexedFile(path);
    return rebuilt.done ? std::string() : "not rebuilt: " + rebuilt.error;
  }
  std::string error;
  if ((check.kit.openCount != 0 || (check.kit.kitFlags & kKitDamaged)) && !RepairIndexedFileHeader(path, &error))
    return error;
  return {};
}

// A seed record that compresses well (its text ends in spaces), and its REWRITE with a text
// that hardly compresses: the stored record grows.
std::string GrownRecordOf(unsigned prime, unsigned group, unsigned stamp) {
  char text[kCrashRecord + 1];
  std::snprintf(text, sizeof text, "%06uG%05uU%06u1-op%05u-%s", prime, group, prime, stamp, "qwertyuiopasdfghjkl");
  return std::string(text, kCrashRecord);
}

// The data block holding each record, by prime key, as the disk check finds them.
std::map<std::string, uint32_t> RecordBlocks(const std::string& path) {
  IndexedCheckOptions options;
  options.collectRecords = true;
  std::map<std::string, uint32_t> blocks;
  for (const StoredRecord& record : CheckIndexedFile(path, options).records)
    blocks[record.bytes.substr(0, 6)] = record.block;
  return blocks;
}

// A REWRITE whose record grows out of its home block, in a shared file without atomic updates,
// cut before each block write of the run in turn: after the repair the killed writer's next
// user runs, every record is there, the one being moved with its old or its new contents. (A
// rebuild writes the records anew, so duplicates of the group key may come in another order:
// the records are compared in the prime key's order, the other keys by the disk check.)
using MoveCrashTest = CrashTestBase;
TEST_F(MoveCrashTest, ARecordMovedOutOfItsBlockSurvivesACutAtEachWrite) {
  CrashWorkload w{CrashFile(false), {}, {}, {}};
  IndexedModel model(w.description);
  constexpr unsigned kRecords = 12;
  for (unsigned i = 0; i < kRecords; ++i) {
    w.seed.push_back(CrashRecordOf(100000 + 7 * i, i % 3, 0, 0));
    model.Write(w.seed.back());
  }
  w.states.push_back(model);
  for (unsigned i = 0; i < kRecords; ++i) {
    w.operations.push_back({CrashOperation::kRewrite, GrownRecordOf(100000 + 7 * i, (i + 1) % 3, i + 1)});
    model.Rewrite(w.operations.back().record);
    w.states.push_back(model);
  }
  const std::string base = dir_.File("base.dat"), path = dir_.File("run.dat");
  ASSERT_EQ(MakeCrashFile(w, base), 0u);
  const std::string bytes = ReadFileBytes(base);
  const std::map<std::string, uint32_t> before = RecordBlocks(base);
  ASSERT_EQ(before.size(), kRecords);
  size_t cuts = 0;
  for (uint64_t k = 1;; ++k) {
    WriteFileBytes(path, bytes);
    const CrashRun run = RunCrashChild(w, path, k, WriteFaultMode::kBeforeWrite);
    SCOPED_TRACE(::testing::Message() << "cut before write " << k << " after " << run.acknowledged
                                      << " acknowledged operations");
    ASSERT_TRUE(run.killed || run.exitCode == 0) << "the child failed with " << run.exitCode;
    if (!run.killed) {
      ASSERT_EQ(run.acknowledged, w.operations.size());
      // The workload does what it is for: records leave their home blocks.
      const std::map<std::string, uint32_t> after = RecordBlocks(path);
      size_t moved = 0;
      for (const auto& [key, block] : before) moved += after.count(key) && after.at(key) != block;
      EXPECT_GT(moved, 0u) << "no record left its block";
      break;
    }
    ++cuts;
    ASSERT_EQ(Repair(path), "");
    {
      FapClient client;
      IndexedConnector file(client, w.description);
      ASSERT_EQ(file.Open(path, kKeyedInOut).status, 0u);
      FapStatus scanStatus = 0;
      const std::vector<std::string> records = ScanEveryKey(file, &scanStatus)[0];
      ASSERT_EQ(scanStatus, 0u) << FormatFapStatus(scanStatus);
      const bool before = records == w.states[run.acknowledged].InKeyOrder(0);
      const bool after =
          run.acknowledged < w.operations.size() && records == w.states[run.acknowledged + 1].InKeyOrder(0);
      if (!before && !after) {
        std::string shown;
        for (const std::string& record : records) shown += "\n  " + record;
        ADD_FAILURE() << "neither the acknowledged operations nor one more:" << shown;
      }
      EXPECT_EQ(file.Close(), 0u);
    }
    const std::vector<std::string> problems = CheckIndexedFile(path, false).problems;
    ASSERT_TRUE(problems.empty()) << Describe(problems);
    if (HasFailure()) break;
  }
  EXPECT_GT(cuts, w.operations.size()) << "every REWRITE writes at least one block";
}

}  // namespace
}  // namespace zep::engine
