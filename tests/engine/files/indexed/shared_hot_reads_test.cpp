// A file opened shared, far larger than this process's pool, while another process rewrites a
// few hundred of its records again and again, changing their stored sizes (so that the slots
// after them move): this process reads those records above all, and every answer must be a
// whole record of some version.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "engine/files/os/os_file.h"
#include "engine/files/pool/block_pool.h"
#include "engine/host/local_file_services.h"
#include "tests/support/file_test_support.h"
#include "tests/engine/files/indexed/beside_a_writer.h"
#include "tests/engine/files/indexed/indexed_driver.h"

namespace zep::engine {
namespace {

using namespace testing;

IxFileDescription Description() {
  IxFileDescription d;
  d.variable = true;
  d.minimumRecord = 16;
  d.maximumRecord = 120;
  d.keys = {IndexedKey{{{0, 8}}, false}};
  d.dataCompression = false;
  return d;
}

// Record k at version v: its key, the version, then a length and filler that follow from both.
std::string Versioned(uint32_t k, uint32_t v) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%08u", v);
  std::string r = NumberedKey(k) + digits;
  r.resize(16 + (k * 13 + v * 29) % 100, static_cast<char>('a' + (k + v) % 26));
  return r;
}

TEST(SharedHotReads, ReadsOfRecordsAnotherProcessKeepsRewritingAnswerWholeRecords) {
  InstallLocalFileServices();
  ScratchDirectory dir;
  const std::string path = dir.File("HOT.IDX");
  constexpr uint32_t kRecords = 20000, kHot = 300, kHeld = 8, kReads = 12000;
  FreeBufferPool();
  ASSERT_EQ(InitBufferPool(64000), 0u);
  FapClient client;
  IndexedConnector file(client, Description());
  ASSERT_NO_FATAL_FAILURE(WriteFirstVersions(file, path, kRecords, Versioned));

  // The other process opens the file itself (locks belong to the open file), starts once this
  // one has opened it too and rewrites until told to stop, pausing after each rewrite so that
  // this process's reads (which wait while a writer waits) take turns with its rewrites.
  int go[2], stop[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(stop), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(120);
    ::close(go[1]);
    ::close(stop[1]);
    FapClient childClient;
    IndexedConnector other(childClient, Description());
    bool ok = other.Open(path, kKeyedInOut).status == 0;
    char byte = 0;
    ok = ::read(go[0], &byte, 1) == 1 && ok;
    struct pollfd told {
      stop[0], POLLIN, 0
    };
    uint32_t seed = 7;
    for (uint32_t v = 1; ok && ::poll(&told, 1, 0) == 0; ++v) {
      seed = seed * 1103515245u + 12345u;
      // Now and then one of the first records is read WITH LOCK first and held a while: reads
      // of it that take its lock wait meanwhile, giving up the file lock and taking it again.
      const bool held = seed % 8 == 0;
      const uint32_t k = held ? (seed >> 8) % kHeld : (seed >> 8) % kHot;
      if (held) {
        ok = other.ReadByKey(0, NumberedKey(k), {}, 0).status == 0;
        ::usleep(1000);
      }
      ok = ok && other.Rewrite(Versioned(k, v)).status == 0;
      ::usleep(20);
    }
    ok = other.Close() == 0 && ok;
    ::_exit(ok ? 0 : 1);
  }
  ::close(stop[0]);
  ::close(go[0]);
  ASSERT_EQ(file.Open(path, kKeyedInOut).status, 0u);
  uint32_t seed = 11;
  ASSERT_NO_FATAL_FAILURE(ReadFirstVersionsAtRandom(file, kRecords, &seed, Versioned));
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  ::close(go[1]);
  const uint64_t inPlaceBefore = OsMappedReadsInPlace();
  VersionTally tally([](const std::string& record, uint32_t k, uint32_t* version) {
    return IsVersionMadeBy(Versioned, 8, record, k, version);
  });
  auto check = [&](const IndexedResult& r, uint32_t k) { tally.Note(r, k); };
  while (tally.reads < kReads) {
    seed = seed * 1103515245u + 12345u;
    const uint32_t k = (seed >> 8) % (seed % 8 == 0 ? kRecords : kHot);
    if (seed % 16 != 1) {
      // One READ in four takes the lock of one of the records the other process holds now and
      // then (and gives it up at the next READ).
      if (seed % 4 == 0)
        check(file.ReadByKey(0, NumberedKey(k % kHeld), {}, 0), k % kHeld);
      else
        check(file.ReadByKey(0, NumberedKey(k)), k);
    } else if (file.Start(0, IxRelation::GreaterEqual, NumberedKey(k)).status == 0) {
      for (uint32_t next = k; next < k + 20 && next < kRecords; ++next) check(file.ReadNext(), next);
    }
  }
  ASSERT_EQ(::write(stop[1], "s", 1), 1);
  ::close(stop[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the rewriting process failed";
  EXPECT_EQ(tally.bad, 0u) << "of " << tally.reads << " reads; the first: " << tally.firstBad;
  // How many reads overlap the rewrites depends on how the two processes are scheduled.
  EXPECT_GT(tally.newer, 0u) << "no read saw the other process's rewrites";
  if (MappableDirectory(dir.path())) {
    EXPECT_GT(OsMappedReadsInPlace() - inPlaceBefore, tally.reads / 4)
        << "data blocks were not read in place, of " << tally.reads;
  }
  EXPECT_EQ(file.Close(), 0u);
}

}  // namespace
}  // namespace zep::engine
