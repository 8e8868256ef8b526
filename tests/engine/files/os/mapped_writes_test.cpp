// Writes copied into a writable mapping of the file instead of being written (HotPages chooses
// which): a page is copied into only after it was written kWritesBeforeCopy times since the
// file's last barrier, only below the file's first hole and never for a file written through;
// the file then holds, for this process and any other, what the writes would have left, and its
// modification time is set when it closes.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "engine/files/os/hot_pages.h"
#include "engine/files/os/os_file.h"
#include "engine/files/os/write_faults.h"
#include "tests/support/file_test_support.h"

namespace zep::engine {
namespace {

using testing::ReadFileBytes;
using testing::ScratchDirectory;
using testing::WriteFileBytes;

constexpr uint32_t kHot = HotPages::kWritesBeforeCopy;

TEST(HotPages, APageIsCopiedIntoAfterItsWritesSinceTheLastBarrier) {
  HotPages pages;
  // Page 7's first kHot writes are written, the next ones copied; page 8 counts apart.
  for (uint32_t write = 1; write <= kHot + 2; ++write) EXPECT_EQ(pages.CopyInto(7), write > kHot) << write;
  EXPECT_FALSE(pages.CopyInto(8));
  // A barrier: page 7 counts from 0 again.
  pages.StartInterval();
  for (uint32_t write = 1; write <= kHot + 1; ++write) EXPECT_EQ(pages.CopyInto(7), write > kHot) << write;
  pages.Reset();
  EXPECT_FALSE(pages.CopyInto(7));
}

TEST(HotPages, PagesBeyondWhatTheTableFollowsAreWritten) {
  HotPages pages;
  // Far more pages than the table holds: those it cannot follow are never copied into, and the
  // ones it follows still are after their kHot writes.
  constexpr uint64_t kPages = 20000;
  uint64_t followed = 0;
  for (uint32_t round = 0; round <= kHot; ++round) {
    followed = 0;
    for (uint64_t page = 0; page < kPages; ++page) followed += pages.CopyInto(page) ? 1 : 0;
  }
  EXPECT_GT(followed, 0u);
  EXPECT_LE(followed, 4096u);
}

// A file of `size` bytes of `fill` opened for update and mapped (by its first read).
struct MappedFile {
  OsFileParms file;
  explicit MappedFile(const std::string& path, uint32_t options = kOsMapReads, uint8_t access = kOsAccessReadWrite) {
    file.name = path;
    file.access = access;
    file.options = options;
    EXPECT_EQ(OsOpenFile(&file), 0u);
    char byte = 0;
    uint32_t length = 1;
    EXPECT_EQ(OsDskRead(&file, 0, &byte, &length), 0u);
  }
  ~MappedFile() { OsClose(&file); }
  // Writes `text` at `position` `times` times; the writes copied into the mapping.
  uint64_t Write(uint64_t position, const std::string& text, uint32_t times) {
    const uint64_t before = OsMappedWrites();
    for (uint32_t i = 0; i < times; ++i) {
      uint32_t length = static_cast<uint32_t>(text.size());
      EXPECT_EQ(OsDskWrite(&file, position, text.data(), &length), 0u);
      EXPECT_EQ(length, text.size());
    }
    return OsMappedWrites() - before;
  }
};

bool WritableMappingDirectory(const std::string& path) {
  struct statfs fs;
  return ::statfs(path.c_str(), &fs) == 0 && OsMappedWritesSafe(static_cast<unsigned long>(fs.f_type));
}

// Each case works in a scratch directory whose file system takes copies into mappings.
class CopiedWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!WritableMappingDirectory(dir_.path()))
      GTEST_SKIP() << "the scratch directory's file system is not mapped writable";
  }
  // A file of `size` bytes 'a' in the scratch directory.
  std::string File(const std::string& name, size_t size) {
    const std::string path = dir_.File(name);
    WriteFileBytes(path, std::string(size, 'a'));
    return path;
  }

 private:
  ScratchDirectory dir_;
};

std::string ReadInAnotherProcess(const std::string& path, uint64_t position, uint32_t length) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "no pipe";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(30);
    std::string bytes(length, '\0');
    int fd = ::open(path.c_str(), O_RDONLY);
    ssize_t got = fd < 0 ? -1 : ::pread(fd, bytes.data(), length, static_cast<off_t>(position));
    if (got > 0 && ::write(pipeFds[1], bytes.data(), static_cast<size_t>(got)) != got) ::_exit(3);
    ::_exit(got >= 0 ? 0 : 2);
  }
  ::close(pipeFds[1]);
  std::string read;
  char chunk[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0;) read.append(chunk, static_cast<size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? read : "the other process failed";
}

TEST_F(CopiedWrites, AHotPageIsCopiedIntoAndTheFileHoldsTheLastWrite) {
  const std::string path = File("w.dat", 16384);
  {
    MappedFile mapped(path);
    ASSERT_TRUE(OsReadsMapped(mapped.file));
    EXPECT_EQ(mapped.Write(4096, std::string(4000, 'b'), kHot), 0u);
    EXPECT_EQ(mapped.Write(4100, "cccc", 3), 3u);
    // Another process reads what the copies left at once; so does this one.
    EXPECT_EQ(ReadInAnotherProcess(path, 4094, 10), "aabbbbcccc");
    std::string back(10, '\0');
    uint32_t length = 10;
    ASSERT_EQ(OsDskRead(&mapped.file, 4094, back.data(), &length), 0u);
    EXPECT_EQ(back, "aabbbbcccc");
    // A barrier: the page counts from 0 again, and is written.
    ASSERT_EQ(OsDataBarrier(&mapped.file), 0u);
    EXPECT_EQ(mapped.Write(4104, "dd", kHot), 0u);
    EXPECT_EQ(mapped.Write(4104, "ee", 1), 1u);
    // A gathered write into the hot page is copied piece after piece.
    const OsWritePiece pieces[] = {{"gg", 2}, {"hhh", 3}};
    const uint64_t before = OsMappedWrites();
    uint32_t gathered = 0;
    ASSERT_EQ(OsDskWriteGathered(&mapped.file, 4200, pieces, 2, &gathered), 0u);
    EXPECT_EQ(gathered, 5u);
    EXPECT_EQ(OsMappedWrites(), before + 1);
    // The write recorder sees a copied write as the write it replaces.
    StartWriteRecording();
    EXPECT_EQ(mapped.Write(4106, "ff", 1), 1u);
    const std::vector<RecordedFileEvent> events = StopWriteRecording();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].offset, 4106u);
    EXPECT_EQ(std::string(events[0].bytes.begin(), events[0].bytes.end()), "ff");
  }
  std::string expected(16384, 'a');
  expected.replace(4096, 4000, std::string(4000, 'b'));
  expected.replace(4100, 8, "cccceeff");
  expected.replace(4200, 5, "gghhh");
  EXPECT_EQ(ReadFileBytes(path), expected);
}

TEST_F(CopiedWrites, APageTheGrownMappingReachesIsCopiedInto) {
  const std::string path = File("g.dat", 8192);
  constexpr uint64_t kGrown = 2u << 20;  // past the 1 MiB the first mapping reserves
  {
    MappedFile mapped(path);
    // Written on from the end: the file holds no hole up to its new end.
    for (uint64_t at = 8192; at < kGrown; at += 4096) ASSERT_EQ(mapped.Write(at, std::string(4096, 'g'), 1), 0u);
    std::string last(4, '\0');
    uint32_t length = 4;
    ASSERT_EQ(OsDskRead(&mapped.file, kGrown - 4, last.data(), &length), 0u);  // grows the mapping
    EXPECT_EQ(last, "gggg");
    EXPECT_EQ(mapped.Write(kGrown - 4096, "tail", kHot + 1), 1u);
    EXPECT_EQ(ReadInAnotherProcess(path, kGrown - 4098, 8), "ggtailgg");
  }
  const std::string bytes = ReadFileBytes(path);
  ASSERT_EQ(bytes.size(), kGrown);
  EXPECT_EQ(bytes.substr(kGrown - 4096, 6), "tailgg");
}

TEST_F(CopiedWrites, OnlyThePartBelowTheFirstHoleIsCopiedInto) {
  const std::string path = File("h.dat", 8192);
  ASSERT_EQ(::truncate(path.c_str(), 65536), 0);  // 8 KiB of data, then a hole
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  if (st.st_blocks * 512 >= 65536) GTEST_SKIP() << "the file system keeps no holes";
  {
    MappedFile mapped(path);
    // In the hole: always written.
    EXPECT_EQ(mapped.Write(32768, "hole", kHot + 4), 0u);
    // Written on from the end of the data: the file holds no hole up to there, and the page is
    // copied into once hot.
    EXPECT_EQ(mapped.Write(8192, std::string(4096, 'n'), 1), 0u);
    EXPECT_EQ(mapped.Write(8192, "next", kHot + 1), 1u);
    // Cut back: the page written often is past the new end, and its writes are written (a copy
    // there would end the process).
    ASSERT_EQ(OsTruncate(&mapped.file, 4096), 0u);
    EXPECT_EQ(mapped.Write(8192, "past", kHot + 1), 0u);
  }
  EXPECT_EQ(ReadFileBytes(path), std::string(4096, 'a') + std::string(4096, '\0') + "past");
}

TEST_F(CopiedWrites, FilesWrittenThroughReadOnlyOrUnmappedAreNeverCopiedInto) {
  const std::string path = File("t.dat", 8192);
  {
    MappedFile through(path, kOsMapReads | kOsWriteThrough);
    ASSERT_TRUE(OsReadsMapped(through.file));
    EXPECT_EQ(through.Write(0, "through", kHot + 4), 0u);
  }
  {
    MappedFile unmapped(path, 0);
    EXPECT_EQ(unmapped.Write(16, "unmapped", kHot + 4), 0u);
  }
  {
    MappedFile readOnly(path, kOsMapReads, kOsAccessRead);
    ASSERT_TRUE(OsReadsMapped(readOnly.file));
    const uint64_t before = OsMappedWrites();
    for (uint32_t i = 0; i < kHot + 4; ++i) {
      uint32_t length = 4;
      EXPECT_NE(OsDskWrite(&readOnly.file, 32, "read", &length), 0u);
    }
    EXPECT_EQ(OsMappedWrites(), before);
  }
  EXPECT_EQ(ReadFileBytes(path).substr(0, 24), "through" + std::string(9, 'a') + "unmapped");
}

TEST_F(CopiedWrites, ACopiedFileShowsItsLastChangeWhenItCloses) {
  const std::string path = File("m.dat", 8192);
  const struct timespec old[2] = {{946684800, 0}, {946684800, 0}};  // 2000-01-01
  {
    MappedFile mapped(path);
    EXPECT_EQ(mapped.Write(0, "warm", kHot + 1), 1u);
    // The page is writable in the mapping now: a copy into it need not touch the file's time.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    EXPECT_EQ(mapped.Write(0, "late", 1), 1u);
  }
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_GT(st.st_mtim.tv_sec, old[1].tv_sec + 365 * 86400);
  EXPECT_EQ(ReadFileBytes(path).substr(0, 4), "late");
}

}  // namespace
}  // namespace zep::engine
