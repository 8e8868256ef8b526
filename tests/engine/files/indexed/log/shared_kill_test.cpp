// Writers killed at random moments while others keep working on the same shared indexed file
// with atomic updates: every survivor completes its work and finds its own records as it left
// them, and a final opener finds each writer's acknowledged operations (a killed one's perhaps
// with the one in flight) and a file that is sound on the disk.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine/files/indexed/format_check.h"
#include "engine/files/indexed/open.h"
#include "engine/host/local_file_services.h"
#include "tests/engine/files/indexed/log/crash_workload.h"
#include "tests/support/file_test_support.h"

namespace zep::engine {
namespace {

using namespace testing;

constexpr unsigned kPrimeSpan = 10000;

constexpr int kChildScanMismatch = 20;

unsigned PrimeFloor(int writer) { return 100000 + static_cast<unsigned>(writer) * kPrimeSpan; }

// The records of key 0's scan whose prime keys belong to `writer`.
std::vector<std::string> RecordsOf(const std::vector<std::string>& scan, int writer) {
  std::vector<std::string> own;
  for (const std::string& record : scan) {
    unsigned prime = static_cast<unsigned>(std::strtoul(record.substr(0, 6).c_str(), nullptr, 10));
    if (prime >= PrimeFloor(writer) && prime < PrimeFloor(writer) + kPrimeSpan) own.push_back(record);
  }
  return own;
}

struct Writer {
  int id = 0;
  pid_t pid = -1;
  int acks = -1;  // the read end of its pipe
  size_t acknowledged = 0;
  bool killed = false;
  int exitCode = -1;
};

// A writer's work: its operations, each acknowledged, then its own records checked by a scan.
[[noreturn]] void WriterBody(int writer, const CrashWorkload& w, const std::string& path, int ackPipe) {
  ::alarm(60);
  FapClient client;
  IndexedConnector file(client, w.description);
  if (FapStatus opened = file.Open(path, kKeyedInOut).status) {
    std::fprintf(stderr, "writer %d: open %s\n", writer, FormatFapStatus(opened).c_str());
    ::_exit(kChildOpenFailed);
  }
  for (uint32_t i = 0; i < w.operations.size(); ++i) {
    if (FapStatus played = PlayOperation(file, w.operations[i]).status) {
      std::fprintf(stderr, "writer %d: operation %u %s\n", writer, i, FormatFapStatus(played).c_str());
      ::_exit(kChildOperationFailed);
    }
    if (::write(ackPipe, &i, sizeof i) != sizeof i) ::_exit(kChildOperationFailed);
  }
  // Its own records as it left them, whatever the others did meanwhile.
  FapStatus failure = 0;
  auto scans = ScanEveryKey(file, &failure);
  if (failure != 0) {
    std::fprintf(stderr, "writer %d: scan %s\n", writer, FormatFapStatus(failure).c_str());
    ::_exit(kChildOperationFailed);
  }
  if (RecordsOf(scans[0], writer) != w.states.back().InKeyOrder(0)) ::_exit(kChildScanMismatch);
  if (file.Close() != 0) ::_exit(kChildCloseFailed);
  ::_exit(0);
}

TEST(SharedKillTest, KilledWritersLeaveWholeOperationsForTheOthersAndTheLastOpener) {
  InstallLocalFileServices();
  ExactBlockSizes blockSizes;
  CrashDirectory dir;
  const std::string path = dir.File("shared.dat");
  const IxFileDescription description = CrashFile(true);
  constexpr int kWriters = 12, kAtOnce = 3;
  std::vector<CrashWorkload> work;
  for (int id = 0; id < kWriters; ++id)
    work.push_back(MakeCrashWorkload(description, 0, 80, 900 + static_cast<uint64_t>(id), PrimeFloor(id), kPrimeSpan));
  {
    CrashWorkload seed = MakeCrashWorkload(description, 10, 0, 899, PrimeFloor(kWriters), kPrimeSpan);
    ASSERT_EQ(MakeCrashFile(seed, path), 0u);
  }

  std::mt19937_64 rng(31337);
  std::vector<Writer> writers;
  auto start = [&](int id) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    Writer writer;
    writer.id = id;
    writer.pid = ::fork();
    ASSERT_GE(writer.pid, 0);
    if (writer.pid == 0) {
      ::close(ends[0]);
      WriterBody(id, work[static_cast<size_t>(id)], path, ends[1]);
    }
    ::close(ends[1]);
    writer.acks = ends[0];
    writers.push_back(writer);
  };
  auto finish = [](Writer& writer) {
    uint32_t index = 0;
    while (::read(writer.acks, &index, sizeof index) == sizeof index) ++writer.acknowledged;
    ::close(writer.acks);
    int status = 0;
    ::waitpid(writer.pid, &status, 0);
    writer.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    writer.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    writer.pid = -1;
  };
  // Whether the writer has ended by itself (it is then reaped).
  auto ended = [&](Writer& writer) {
    int status = 0;
    if (::waitpid(writer.pid, &status, WNOHANG) != writer.pid) return false;
    uint32_t index = 0;
    while (::read(writer.acks, &index, sizeof index) == sizeof index) ++writer.acknowledged;
    ::close(writer.acks);
    writer.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    writer.pid = -1;
    return true;
  };
  int next = 0;
  for (; next < kAtOnce; ++next) start(next);
  // Every little while one running writer dies and a new one takes its place; a writer that
  // ended by itself meanwhile (a slow machine's sleeps run long) is not a victim, and its place
  // is taken too.
  while (next < kWriters) {
    ::usleep(static_cast<useconds_t>(2000 + rng() % 20000));
    std::vector<size_t> running;
    for (size_t i = 0; i < writers.size(); ++i)
      if (writers[i].pid > 0 && !ended(writers[i])) running.push_back(i);
    if (running.empty()) {
      while (next < kWriters && static_cast<int>(running.size()) < kAtOnce) {
        start(next++);
        running.push_back(writers.size() - 1);
      }
      continue;
    }
    Writer& victim = writers[running[rng() % running.size()]];
    ::kill(victim.pid, SIGKILL);
    finish(victim);
    start(next++);
  }
  for (Writer& writer : writers)
    if (writer.pid > 0) finish(writer);

  FapClient client;
  IndexedConnector file(client, description);
  ASSERT_EQ(file.Open(path, kKeyedInOut).status, 0u);
  FapStatus scanStatus = 0;
  auto scans = ScanEveryKey(file, &scanStatus);
  ASSERT_EQ(scanStatus, 0u) << FormatFapStatus(scanStatus);
  ASSERT_EQ(file.Close(), 0u);
  size_t killed = 0;
  for (const Writer& writer : writers) {
    SCOPED_TRACE(::testing::Message() << "writer " << writer.id << ", " << writer.acknowledged << " acknowledged");
    const CrashWorkload& w = work[static_cast<size_t>(writer.id)];
    if (writer.killed) {
      ++killed;
    } else {
      EXPECT_EQ(writer.exitCode, 0) << "a surviving writer failed";
      EXPECT_EQ(writer.acknowledged, w.operations.size());
    }
    std::vector<std::string> own = RecordsOf(scans[0], writer.id);
    bool whole = own == w.states[writer.acknowledged].InKeyOrder(0) ||
                 (writer.killed && writer.acknowledged + 1 < w.states.size() &&
                  own == w.states[writer.acknowledged + 1].InKeyOrder(0));
    EXPECT_TRUE(whole) << own.size() << " records of its own";
  }
  // Every key holds the same records.
  for (size_t k = 1; k < scans.size(); ++k) {
    std::vector<std::string> a = scans[0], b = scans[k];
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b) << "key " << k;
  }
  std::vector<std::string> problems = CheckIndexedFile(path, false).problems;
  EXPECT_TRUE(problems.empty()) << problems.front();
  EXPECT_GT(killed, 0u);
  std::printf("%zu writers, %zu killed\n", writers.size(), killed);
}

}  // namespace
}  // namespace zep::engine
