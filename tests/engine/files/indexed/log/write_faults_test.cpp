// The fault-injection facility of the OS layer: a planned SIGKILL at the k-th write, whole or
// torn, in a real child process, and the recorder of writes and barriers.
#include "engine/files/os/write_faults.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/files/os/os_file.h"
#include "tests/support/file_test_support.h"

namespace zep::engine {
namespace {

constexpr uint32_t kChunk = 1024;
constexpr uint32_t kWrites = 4;

// A planned write fault and what it leaves: whether the child dies, and how many of the chunks'
// bytes reach the file.
struct CrashCase {
  uint64_t killAt;
  WriteFaultMode mode;
  bool killed;
  size_t bytesKept;
};

// Runs each case's writer in a child process and checks how it ended and the bytes it left.
template <size_t N>
void ExpectPlannedDeaths(const CrashCase (&cases)[N], void (*writer)(const std::string&, uint64_t, WriteFaultMode)) {
  testing::ScratchDirectory dir;
  for (const CrashCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kill at " << c.killAt
                                      << (c.mode == WriteFaultMode::kTornWrite ? " torn" : ""));
    std::string path = dir.File("chunks.dat");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) writer(path, c.killAt, c.mode);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (c.killed) {
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), SIGKILL);
    } else {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    std::string bytes = testing::ReadFileBytes(path);
    ASSERT_EQ(bytes.size(), c.bytesKept);
    for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(static_cast<uint8_t>(bytes[i]), i / kChunk + 1) << "byte " << i;
  }
}

// Writes kWrites chunks of bytes 1, 2, ... one after another, with the plan armed.
void WriteChunks(const std::string& path, uint64_t killAt, WriteFaultMode mode) {
  OsFileParms file;
  file.name = path;
  file.access = kOsAccessReadWrite;
  if (OsCreateFile(&file) != 0) ::_exit(2);
  ArmWriteFault(killAt, mode);
  for (uint32_t i = 0; i < kWrites; ++i) {
    std::vector<uint8_t> chunk(kChunk, static_cast<uint8_t>(i + 1));
    uint32_t length = kChunk;
    if (OsDskWrite(&file, uint64_t{i} * kChunk, chunk.data(), &length) != 0) ::_exit(3);
  }
  ::_exit(0);
}

TEST(WriteFaults, TheProcessDiesAtThePlannedWriteWholeOrTorn) {
  const CrashCase cases[] = {
      {1, WriteFaultMode::kBeforeWrite, true, 0},
      {1, WriteFaultMode::kTornWrite, true, kChunk / 2},
      {3, WriteFaultMode::kBeforeWrite, true, 2 * kChunk},
      {3, WriteFaultMode::kTornWrite, true, 2 * kChunk + kChunk / 2},
      {4, WriteFaultMode::kTornWrite, true, 3 * kChunk + kChunk / 2},
      {5, WriteFaultMode::kBeforeWrite, false, kWrites * kChunk},
  };
  ExpectPlannedDeaths(cases, WriteChunks);
}

// The same chunks in one gathered write: each piece counts as a write, and the pieces before the
// planned one reach the file as separate writes would have.
void WriteChunksGathered(const std::string& path, uint64_t killAt, WriteFaultMode mode) {
  OsFileParms file;
  file.name = path;
  file.access = kOsAccessReadWrite;
  if (OsCreateFile(&file) != 0) ::_exit(2);
  std::vector<std::vector<uint8_t>> chunks;
  std::vector<OsWritePiece> pieces;
  for (uint32_t i = 0; i < kWrites; ++i) chunks.emplace_back(kChunk, static_cast<uint8_t>(i + 1));
  for (const std::vector<uint8_t>& chunk : chunks) pieces.push_back({chunk.data(), kChunk});
  ArmWriteFault(killAt, mode);
  uint32_t length = 0;
  if (OsDskWriteGathered(&file, 0, pieces.data(), kWrites, &length) != 0 || length != kWrites * kChunk) ::_exit(3);
  ::_exit(0);
}

TEST(WriteFaults, AGatheredWriteDiesAtThePlannedPiece) {
  const CrashCase cases[] = {
      {1, WriteFaultMode::kBeforeWrite, true, 0},
      {2, WriteFaultMode::kTornWrite, true, kChunk + kChunk / 2},
      {4, WriteFaultMode::kBeforeWrite, true, 3 * kChunk},
      {5, WriteFaultMode::kBeforeWrite, false, kWrites * kChunk},
  };
  ExpectPlannedDeaths(cases, WriteChunksGathered);
}

TEST(WriteFaults, TheRecorderKeepsWritesAndBarriersInOrder) {
  testing::ScratchDirectory dir;
  OsFileParms file;
  file.name = dir.File("recorded.dat");
  file.access = kOsAccessReadWrite;
  ASSERT_EQ(OsCreateFile(&file), 0u);
  auto write = [&](uint64_t offset, uint8_t value) {
    std::vector<uint8_t> bytes(16, value);
    uint32_t length = 16;
    ASSERT_EQ(OsDskWrite(&file, offset, bytes.data(), &length), 0u);
  };
  write(0, 9);  // before the recording
  StartWriteRecording();
  write(32, 1);
  ASSERT_EQ(OsDataBarrier(&file), 0u);
  EXPECT_EQ(RecordedWriteEvents(), 2u);
  write(16, 2);
  std::vector<RecordedFileEvent> events = StopWriteRecording();
  write(48, 3);  // after it
  OsClose(&file);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_FALSE(events[0].barrier);
  EXPECT_EQ(events[0].offset, 32u);
  EXPECT_EQ(events[0].bytes, std::vector<uint8_t>(16, 1));
  EXPECT_EQ(events[0].file, file.name);
  EXPECT_TRUE(events[1].barrier);
  EXPECT_EQ(events[2].offset, 16u);
  EXPECT_EQ(events[2].bytes, std::vector<uint8_t>(16, 2));
}

TEST(WriteFaults, TheSettingNamesAWriteAndAMode) {
  struct Case {
    const char* text;
    bool valid;
    uint64_t k;
    WriteFaultMode mode;
  };
  const Case cases[] = {
      {"7", true, 7, WriteFaultMode::kBeforeWrite},
      {"12,torn", true, 12, WriteFaultMode::kTornWrite},
      {"3,before", true, 3, WriteFaultMode::kBeforeWrite},
      {"0", false, 0, {}},
      {"", false, 0, {}},
      {"-2", false, 0, {}},
      {"5,half", false, 0, {}},
      {"5x", false, 0, {}},
      {"99999999999999999999999", false, 0, {}},
  };
  for (const Case& c : cases) {
    uint64_t k = 0;
    WriteFaultMode mode = WriteFaultMode::kBeforeWrite;
    EXPECT_EQ(ParseWriteFaultSetting(c.text, &k, &mode), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(k, c.k) << c.text;
      EXPECT_EQ(mode, c.mode) << c.text;
    }
  }
}

}  // namespace
}  // namespace zep::engine
