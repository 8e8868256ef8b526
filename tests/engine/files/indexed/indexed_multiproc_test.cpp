// Several processes share one indexed file: each reads counters WITH LOCK and rewrites them
// incremented, writes and deletes records of its own, and reads its own records back by the
// alternate key while the others change the file. At the end no increment is lost, every
// process finds exactly its own records, each saw only the statuses its operations may answer
// (99, record locked, is retried) and the file is sound on the disk.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/indexed/format_check.h"
#include "engine/host/local_file_services.h"
#include "tests/engine/files/indexed/log/crash_workload.h"
#include "tests/support/file_test_support.h"
#include "tests/engine/files/indexed/indexed_model.h"

namespace zep::engine {
namespace {

using namespace testing;

// Record: prime key 0-11, owner (alternate key with duplicates) 12-19, value 20-29, filler.
constexpr uint32_t kRecord = 64;
constexpr int kCounters = 6;
constexpr int kProcesses = 4;
constexpr int kRounds = 150;
constexpr int kAtomicRounds = 60;  // each update of an atomic file waits for the disk

// With atomic updates every operation goes through the log that all the processes share.
IxFileDescription SharedFile(bool atomic) {
  IxFileDescription d;
  d.minimumRecord = d.maximumRecord = kRecord;
  d.keys = {IndexedKey{{{0, 12}}, false}, IndexedKey{{{12, 8}}, true}};
  if (atomic) {
    d.fileVersion = 4;
    d.forceFlags = kForceFlagsAtomicIo;
  }
  return d;
}

std::string Pad(std::string text, size_t length, char fill = ' ') {
  text.resize(length, fill);
  return text;
}
std::string CounterKey(int c) { return Pad("COUNTER-" + std::to_string(c), 12); }
std::string OwnKey(int process, int n) { return Pad("OWN-" + std::to_string(process) + "-" + std::to_string(n), 12); }
std::string Owner(int process) { return Pad(process < 0 ? "COUNTERS" : "PROCESS" + std::to_string(process), 8); }
std::string Record(const std::string& key, const std::string& owner, uint64_t value) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%010llu", static_cast<unsigned long long>(value));
  return Pad(key + owner + digits + "-filler-", kRecord, '.');
}
uint64_t ValueOf(const std::string& record) { return std::strtoull(record.substr(20, 10).c_str(), nullptr, 10); }

// What one process did, written to its report file for the parent.
struct Report {
  uint64_t increments = 0;
  uint64_t lockedRetries = 0;
  std::vector<std::string> liveOwnKeys;  // in the order written
  std::string failure;                   // empty when every status was one allowed
};

// The body of one child process. Answers its report.
Report Work(int process, const std::string& path, bool atomic) {
  Report report;
  FapClient client;
  IndexedConnector file(client, SharedFile(atomic));
  auto fail = [&](const std::string& what, FapStatus status) {
    if (report.failure.empty()) report.failure = what + " answered " + FormatFapStatus(status);
  };
  IndexedResult opened = file.Open(path, kKeyedInOut);
  if (opened.status != 0) {
    fail("OPEN I-O", opened.status);
    return report;
  }
  std::mt19937 rng(7000 + process);
  int written = 0;
  const int rounds = atomic ? kAtomicRounds : kRounds;
  for (int round = 0; round < rounds && report.failure.empty(); ++round) {
    // Read-modify-rewrite of a counter, WITH LOCK; 99 (locked by another process) is retried.
    std::string key = CounterKey(static_cast<int>(rng() % kCounters));
    IndexedResult read;
    for (int attempt = 0;; ++attempt) {
      uint8_t flags = attempt % 2 == 0 ? kIxReadNoWait : 0;  // without waiting, then waiting
      read = file.ReadByKey(0, key, {}, flags);
      if (read.status != kIxRecordLocked) break;
      ++report.lockedRetries;
      ::usleep(200);
    }
    if (read.status != 0) {
      fail("READ WITH LOCK " + key, read.status);
      break;
    }
    std::string updated = Record(key, Owner(-1), ValueOf(read.record) + 1);
    IndexedResult rewritten = file.Rewrite(updated);
    if (rewritten.status != 0) {
      fail("REWRITE " + key, rewritten.status);
      break;
    }
    ++report.increments;

    // A record of its own; now and then one of the older ones goes again.
    std::string own = OwnKey(process, written++);
    IndexedResult w = file.Write(Record(own, Owner(process), round));
    if (w.status != 0) fail("WRITE " + own, w.status);
    report.liveOwnKeys.push_back(own);
    if (rng() % 3 == 0 && report.liveOwnKeys.size() > 1) {
      size_t victim = rng() % (report.liveOwnKeys.size() - 1);
      IndexedResult d = file.Delete(Record(report.liveOwnKeys[victim], Owner(process), 0));
      if (d.status != 0) fail("DELETE " + report.liveOwnKeys[victim], d.status);
      report.liveOwnKeys.erase(report.liveOwnKeys.begin() + victim);
    }

    // Its own records by the alternate key, in the order written, amid the others' changes.
    if (round % 10 == 9) {
      IndexedResult started = file.Start(1, IxRelation::Equal, Owner(process));
      if (started.status != 0) fail("START owner", started.status);
      for (size_t i = 0; i < report.liveOwnKeys.size() && report.failure.empty(); ++i) {
        IndexedResult next = file.ReadNext();
        if (next.status != 0)
          fail("READ NEXT own record " + std::to_string(i), next.status);
        else if (next.record.substr(0, 12) != report.liveOwnKeys[i])
          report.failure =
              "READ NEXT by owner gave " + next.record.substr(0, 12) + ", expected " + report.liveOwnKeys[i];
      }
      // Every counter read without a lock is whole.
      IndexedResult first = file.Start(0, IxRelation::GreaterEqual, CounterKey(0));
      if (first.status != 0) fail("START counters", first.status);
      for (int c = 0; c < kCounters && report.failure.empty(); ++c) {
        IndexedResult next = file.ReadNext();
        if (next.status != 0)
          fail("READ NEXT counter", next.status);
        else if (next.record != Record(CounterKey(c), Owner(-1), ValueOf(next.record)))
          report.failure = "counter record damaged: " + next.record;
      }
    }
  }
  FapStatus closed = file.Close();
  if (closed != 0) fail("CLOSE", closed);
  return report;
}

void WriteReport(const std::string& path, const Report& r) {
  std::ofstream out(path);
  out << r.increments << "\n" << r.lockedRetries << "\n" << (r.failure.empty() ? "-" : r.failure) << "\n";
  for (const std::string& key : r.liveOwnKeys) out << key << "\n";
}
Report ReadReport(const std::string& path) {
  Report r;
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line)) return Report{0, 0, {}, "no report"};
  r.increments = std::strtoull(line.c_str(), nullptr, 10);
  std::getline(in, line);
  r.lockedRetries = std::strtoull(line.c_str(), nullptr, 10);
  std::getline(in, line);
  if (line != "-") r.failure = line;
  while (std::getline(in, line)) r.liveOwnKeys.push_back(line);
  return r;
}

class IndexedMultiProcessTest : public ::testing::TestWithParam<bool> {};

TEST_P(IndexedMultiProcessTest, SharedUpdatesLoseNothingAndLeaveTheFileSound) {
  const bool atomic = GetParam();
  InstallLocalFileServices();
  ScratchDirectory dir;
  std::string path = dir.File("SHARED.IDX");
  {
    FapClient client;
    IndexedConnector file(client, SharedFile(atomic));
    ASSERT_EQ(file.Open(path, kKeyedOutput | kOpnWithLock).status, 0u);
    for (int c = 0; c < kCounters; ++c) ASSERT_EQ(file.Write(Record(CounterKey(c), Owner(-1), 0)).status, 0u);
    ASSERT_EQ(file.Close(), 0u);
  }

  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(40);  // a hung lock wait ends the child rather than the test run
      WriteReport(dir.File("report-" + std::to_string(p)), Work(p, path, atomic));
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child ended with " << status;
  }

  uint64_t increments = 0, retries = 0;
  std::vector<Report> reports;
  for (int p = 0; p < kProcesses; ++p) {
    reports.push_back(ReadReport(dir.File("report-" + std::to_string(p))));
    EXPECT_EQ(reports.back().failure, "") << "process " << p;
    increments += reports.back().increments;
    retries += reports.back().lockedRetries;
  }
  std::printf("%llu increments, %llu reads retried after 99\n", static_cast<unsigned long long>(increments),
              static_cast<unsigned long long>(retries));

  FapClient client;
  IndexedConnector file(client, SharedFile(atomic));
  ASSERT_EQ(file.Open(path, kKeyedInput).status, 0u);
  uint64_t sum = 0;
  for (int c = 0; c < kCounters; ++c) {
    IndexedResult read = file.ReadByKey(0, CounterKey(c));
    ASSERT_EQ(read.status, 0u);
    sum += ValueOf(read.record);
  }
  EXPECT_EQ(sum, increments);
  for (int p = 0; p < kProcesses; ++p) {
    std::vector<std::string> found;
    if (file.Start(1, IxRelation::Equal, Owner(p)).status == 0) {
      for (IndexedResult next = file.ReadNext(); next.status == 0 && next.record.substr(12, 8) == Owner(p);
           next = file.ReadNext())
        found.push_back(next.record.substr(0, 12));
    }
    EXPECT_EQ(found, reports[p].liveOwnKeys) << "process " << p;
  }
  EXPECT_EQ(file.Close(), 0u);

  IndexedFileCheck check = CheckIndexedFile(path, false);
  EXPECT_TRUE(check.problems.empty()) << ::testing::PrintToString(check.problems);
  size_t records = kCounters;
  for (const Report& r : reports) records += r.liveOwnKeys.size();
  EXPECT_EQ(check.kit.numberOfRecords, records);
  EXPECT_EQ(check.kit.openCount, 0u) << "open count left in the file";
}

// One byte through a pipe, to step two processes in turn; false when the other end is gone.
bool Signal(int fd) { return ::write(fd, "x", 1) == 1; }
bool AwaitSignal(int fd) {
  char c;
  return ::read(fd, &c, 1) == 1;
}

// A process that read a record keeps its blocks and stamp; another process then rewrites the
// record (logged, not yet applied when atomic). A second read by the first process must see the
// new value, not the one its blocks hold.
TEST_P(IndexedMultiProcessTest, ReadAfterAnotherProcessRewroteSeesTheNewValue) {
  const bool atomic = GetParam();
  InstallLocalFileServices();
  ScratchDirectory dir;
  std::string path = dir.File("STALE.IDX");
  const std::string key = CounterKey(0);
  {
    FapClient client;
    IndexedConnector file(client, SharedFile(atomic));
    ASSERT_EQ(file.Open(path, kKeyedOutput | kOpnWithLock).status, 0u);
    for (int c = 0; c < kCounters; ++c) ASSERT_EQ(file.Write(Record(CounterKey(c), Owner(-1), 0)).status, 0u);
    ASSERT_EQ(file.Close(), 0u);
  }
  int readerReady[2], readerGo[2], readerValue[2], writerGo[2], writerDone[2];
  for (int* p : {readerReady, readerGo, readerValue, writerGo, writerDone}) ASSERT_EQ(::pipe(p), 0);

  pid_t reader = ::fork();
  if (reader == 0) {
    ::alarm(40);
    FapClient client;
    IndexedConnector file(client, SharedFile(atomic));
    std::string answer = "OPEN failed";
    if (file.Open(path, kKeyedInOut).status == 0) {
      IndexedResult first = file.ReadByKey(0, key);
      answer = "first READ failed";
      if (first.status == 0 && Signal(readerReady[1]) && AwaitSignal(readerGo[0])) {
        IndexedResult second = file.ReadByKey(0, key);
        answer = second.status == 0 ? std::to_string(ValueOf(second.record)) : "second READ failed";
      }
      IgnoreStatus(file.Close());
    }
    ::_exit(::write(readerValue[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size()) ? 0 : 1);
  }
  pid_t writer = ::fork();
  if (writer == 0) {
    ::alarm(40);
    if (!AwaitSignal(writerGo[0])) ::_exit(1);
    FapClient client;
    IndexedConnector file(client, SharedFile(atomic));
    int code = 2;
    if (file.Open(path, kKeyedInOut).status == 0) {
      IndexedResult read = file.ReadByKey(0, key, {}, 0);
      if (read.status == 0 && file.Rewrite(Record(key, Owner(-1), ValueOf(read.record) + 1)).status == 0) code = 0;
      // The file stays open until the reader is done, so that nothing more is applied.
      if (!Signal(writerDone[1]) || !AwaitSignal(writerGo[0])) code = 3;
      IgnoreStatus(file.Close());
    }
    ::_exit(code);
  }
  EXPECT_TRUE(AwaitSignal(readerReady[0]));
  EXPECT_TRUE(Signal(writerGo[1]));
  EXPECT_TRUE(AwaitSignal(writerDone[0]));
  EXPECT_TRUE(Signal(readerGo[1]));
  int status = 0;
  ::waitpid(reader, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "reader ended with " << status;
  char value[64] = {};
  ::close(readerValue[1]);
  ssize_t n = ::read(readerValue[0], value, sizeof value - 1);
  EXPECT_EQ(std::string(value, n > 0 ? static_cast<size_t>(n) : 0), "1");
  EXPECT_TRUE(Signal(writerGo[1]));
  ::waitpid(writer, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer ended with " << status;
  for (int* p : {readerReady, readerGo, readerValue, writerGo, writerDone}) {
    ::close(p[0]);
    ::close(p[1]);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, IndexedMultiProcessTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Atomic" : "Plain"; });

}  // namespace
}  // namespace zep::engine
