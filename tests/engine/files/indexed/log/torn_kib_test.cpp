// A block 0 torn by a crash while it was written in place: a file with atomic updates restores
// its KIB from the duplicate KIB and replays the operations logged since, whether the next
// open or another connector still holding the file finds it; a file without atomic updates,
// a reader and a torn duplicate leave the file as it is and answer 98,62.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/files/indexed/format_check.h"
#include "engine/files/indexed/open.h"
#include "engine/host/local_file_services.h"
#include "tests/engine/files/indexed/log/crash_workload.h"
#include "tests/support/file_test_support.h"

namespace zep::engine {
namespace {

using namespace testing;

// A byte past block 0's header: where the old half of a torn write differs from the new.
constexpr uint32_t kTornOffset = 300;

// Plays the workload's operations in a child that ends without closing the file, as a crash
// after its last acknowledged operation: the operations since the last application of the log
// are only in the log.
void PlayAndVanish(const CrashWorkload& w, const std::string& path) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(30);
    FapClient client;
    IndexedConnector file(client, w.description);
    if (file.Open(path, kKeyedInOut).status != 0) ::_exit(kChildOpenFailed);
    for (const CrashOperation& op : w.operations)
      if (PlayOperation(file, op).status != 0) ::_exit(kChildOperationFailed);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed with " << status;
}

uint32_t BlockSizeOf(const std::string& bytes) {
  return LoadBe16(reinterpret_cast<const uint8_t*>(bytes.data()) + kib::kBlockSize);
}
uint32_t FirstDuplicateOf(const std::string& bytes) {
  return LoadBe32(reinterpret_cast<const uint8_t*>(bytes.data()) + kib::kFirstDuplicateKibBlock);
}

// Changes one byte of block `block` in place on the disk, so that its checksum fails.
void Tear(const std::string& path, uint32_t block) {
  const std::string bytes = ReadFileBytes(path);
  const size_t at = size_t{block} * BlockSizeOf(bytes) + kTornOffset;
  ASSERT_LT(at, bytes.size());
  const char changed = static_cast<char>(bytes[at] ^ 0x5A);
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::pwrite(fd, &changed, 1, static_cast<off_t>(at)), 1);
  ::close(fd);
}

// Block `block` of the file as it is on the disk.
std::string BlockAt(const std::string& path, uint32_t block) {
  const std::string bytes = ReadFileBytes(path);
  const uint32_t size = BlockSizeOf(bytes);
  return bytes.size() >= size_t{block + 1} * size ? bytes.substr(size_t{block} * size, size) : std::string();
}

// Block 0 says operations are logged over its empty log, as an update writes it when it begins.
void MarkOperationsLogged(const std::string& path) {
  std::string block = BlockAt(path, 0);
  ASSERT_FALSE(block.empty());
  uint8_t* bytes = reinterpret_cast<uint8_t*>(block.data());
  bytes[kib::kLogState] = kLogOperationsLogged;
  uint8_t* underfoot = bytes + block.size() - kUnderfootSize;
  StoreBe16(underfoot + 8, BlockChecksum(bytes, underfoot));
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::pwrite(fd, block.data(), block.size(), 0), static_cast<ssize_t>(block.size()));
  ::close(fd);
}

bool ShowsState(IndexedConnector& file, const IndexedModel& model, FapStatus* failure) {
  auto scans = ScanEveryKey(file, failure);
  for (uint32_t k = 0; k < scans.size(); ++k)
    if (scans[k] != model.InKeyOrder(k)) return false;
  return *failure == 0;
}

class TornKibTest : public SmallBlockFileTest {
 protected:
  // A file with seed records and the workload played by a vanished process.
  CrashWorkload MakePlayedFile(bool atomic, const std::string& path) {
    CrashWorkload w = MakeCrashWorkload(CrashFile(atomic), 8, 12, atomic ? 91 : 92);
    EXPECT_EQ(MakeCrashFile(w, path), 0u);
    PlayAndVanish(w, path);
    return w;
  }
};

// Whether the open is for input or for updates: it holds the file for modification.
TEST_F(TornKibTest, TheOpenRestoresTheKibOfAnAtomicFileAndReplaysTheLog) {
  for (uint32_t openFlags : {kKeyedInOut, kKeyedInput}) {
    SCOPED_TRACE(openFlags == kKeyedInput ? "INPUT" : "I-O");
    const std::string path = dir_.File(openFlags == kKeyedInput ? "torn-input.dat" : "torn-io.dat");
    const CrashWorkload w = MakePlayedFile(true, path);
    Tear(path, 0);
    ASSERT_TRUE(KibBlockTorn(ReadFileBytes(path)));
    {
      FapClient client;
      IndexedConnector file(client, w.description);
      ASSERT_EQ(file.Open(path, openFlags).status, 0u);
      FapStatus failure = 0;
      EXPECT_TRUE(ShowsState(file, w.states.back(), &failure)) << FormatFapStatus(failure);
      ASSERT_EQ(file.Close(), 0u);
      // The file goes on: an update after the restore is kept too.
      IndexedModel model = w.states.back();
      const std::string record = CrashRecordOf(99999, 1, 0, 99);
      ASSERT_EQ(file.Open(path, kKeyedInOut).status, 0u);
      ASSERT_EQ(file.Write(record).status, 0u);
      model.Write(record);
      ASSERT_EQ(file.Close(), 0u);
      ASSERT_EQ(file.Open(path, kKeyedInput).status, 0u);
      EXPECT_TRUE(ShowsState(file, model, &failure)) << FormatFapStatus(failure);
      ASSERT_EQ(file.Close(), 0u);
    }
    EXPECT_FALSE(KibBlockTorn(ReadFileBytes(path)));
    std::vector<std::string> problems = CheckIndexedFile(path, false).problems;
    EXPECT_TRUE(problems.empty()) << problems.front();
  }
}

// What keeps the torn block: nothing is written, and the open answers 98,62.
TEST_F(TornKibTest, WithoutAtomicUpdatesOrWithoutASoundDuplicateTheTornKibIsReported) {
  struct Case {
    const char* name;
    bool atomic;
    uint32_t tornDuplicateBlock;  // 0: the duplicate of block 0 is sound
  } cases[] = {
      {"a file without atomic updates", false, 0},
      {"a torn duplicate as well", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.File(std::string("torn-") + (c.atomic ? "a" : "p") + ".dat");
    const CrashWorkload w = MakePlayedFile(c.atomic, path);
    Tear(path, 0);
    if (c.tornDuplicateBlock) Tear(path, FirstDuplicateOf(ReadFileBytes(path)));
    const std::string before = ReadFileBytes(path);
    FapClient client;
    IndexedConnector file(client, w.description);
    EXPECT_EQ(file.Open(path, kKeyedInOut).status, FapStatusOf(98, 62));
    EXPECT_TRUE(ReadFileBytes(path) == before) << "the file is left as it was";
  }
}

// A crash tore the duplicates while an update that had begun, and logged nothing, wrote the KIB
// back: the next opener writes them again before anything can tear block 0.
TEST_F(TornKibTest, AnUpdateThatBeganAndLoggedNothingLeavesTheDuplicatesToBeWrittenAgain) {
  const std::string path = dir_.File("begun.dat");
  CrashWorkload w = MakeCrashWorkload(CrashFile(true), 8, 0, 94);
  ASSERT_EQ(MakeCrashFile(w, path), 0u);
  MarkOperationsLogged(path);
  const uint32_t duplicate = FirstDuplicateOf(ReadFileBytes(path));
  Tear(path, duplicate);
  PlayAndVanish(w, path);  // opens and ends without closing
  EXPECT_FALSE(KibBlockTorn(BlockAt(path, duplicate)));
  EXPECT_EQ(static_cast<uint8_t>(BlockAt(path, 0)[kib::kLogState]), kLogEmpty);
  Tear(path, 0);
  FapClient client;
  IndexedConnector file(client, w.description);
  ASSERT_EQ(file.Open(path, kKeyedInOut).status, 0u);
  FapStatus failure = 0;
  EXPECT_TRUE(ShowsState(file, w.states.back(), &failure)) << FormatFapStatus(failure);
  ASSERT_EQ(file.Close(), 0u);
}

// Another process tears block 0 while this one holds the file: a reader cannot restore it, the
// next update does, and finds the other process's operations.
TEST_F(TornKibTest, AConnectorHoldingTheFileRestoresABlockTornByAnotherProcess) {
  const std::string path = dir_.File("shared.dat");
  const CrashWorkload w = MakeCrashWorkload(CrashFile(true), 8, 12, 93);
  ASSERT_EQ(MakeCrashFile(w, path), 0u);
  FapClient client;
  IndexedConnector file(client, w.description);
  ASSERT_EQ(file.Open(path, kKeyedInOut).status, 0u);
  PlayAndVanish(w, path);
  Tear(path, 0);
  const std::string key = w.states.back().InKeyOrder(0).front().substr(0, 6);
  EXPECT_EQ(file.ReadByKey(0, key).status, FapStatusOf(98, 62));
  IndexedModel model = w.states.back();
  const std::string record = CrashRecordOf(99998, 2, 0, 98);
  ASSERT_EQ(file.Write(record).status, 0u);
  model.Write(record);
  FapStatus failure = 0;
  EXPECT_TRUE(ShowsState(file, model, &failure)) << FormatFapStatus(failure);
  ASSERT_EQ(file.Close(), 0u);
  std::vector<std::string> problems = CheckIndexedFile(path, false).problems;
  EXPECT_TRUE(problems.empty()) << problems.front();
}

}  // namespace
}  // namespace zep::engine
