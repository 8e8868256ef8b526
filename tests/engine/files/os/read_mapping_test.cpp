// Reads served from a mapping of the file (kOsMapReads) give what a read from the file gives at
// that moment: another process's writes, the file grown by another process past what the
// mapping covered, this process's own writes and truncations. Only coherent local file systems
// and regular files are mapped.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "engine/files/os/os_file.h"
#include "tests/support/file_test_support.h"

namespace zep::engine {
namespace {

using testing::MappableDirectory;
using testing::ScratchDirectory;
using testing::WriteFileBytes;

// Reads `length` bytes at `position`; the text read, and whether the mapping served it.
struct Read {
  std::string bytes;
  bool mapped;
};
Read ReadAt(OsFileParms* file, uint64_t position, uint32_t length) {
  std::string bytes(length, '\0');
  const uint64_t before = OsMappedReads();
  uint32_t got = length;
  EXPECT_EQ(OsDskRead(file, position, bytes.data(), &got), 0u) << position;
  bytes.resize(got);
  return {bytes, OsMappedReads() != before};
}

// Runs `body` in a child process that opens the file on its own descriptor.
void InAnotherProcess(const std::string& path, void (*body)(int fd)) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(30);
    int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0) ::_exit(2);
    body(fd);
    ::_exit(::close(fd) == 0 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process failed";
}

constexpr uint64_t kGrownSize = 3u << 20;  // well past what the mapping of an 8 KB file reserves

TEST(OsReadMapping, ReadsSeeWhatTheFileHoldsNow) {
  ScratchDirectory dir;
  if (!MappableDirectory(dir.path())) GTEST_SKIP() << "the scratch directory's file system is not mapped";
  const std::string path = dir.File("m.dat");
  WriteFileBytes(path, std::string(8192, 'a'));
  OsFileParms file;
  file.name = path;
  file.access = kOsAccessReadWrite;
  file.options = kOsMapReads;
  ASSERT_EQ(OsOpenFile(&file), 0u);

  Read first = ReadAt(&file, 0, 4096);
  EXPECT_EQ(first.bytes, std::string(4096, 'a'));
  EXPECT_TRUE(first.mapped);

  // Another process rewrites bytes already read and grows the file to 3 MiB.
  InAnotherProcess(path, [](int fd) {
    if (::pwrite(fd, "bbbb", 4, 100) != 4) ::_exit(4);
    const std::string tail(4096, 'c');
    for (uint64_t at = 8192; at < kGrownSize; at += tail.size())
      if (::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(tail.size()))
        ::_exit(5);
  });
  Read changed = ReadAt(&file, 96, 12);
  EXPECT_EQ(changed.bytes, "aaaabbbbaaaa");
  EXPECT_TRUE(changed.mapped);
  // The grown part, from the enlarged mapping.
  for (uint64_t at : {kGrownSize - 4096, uint64_t{8192}}) {
    Read grown = ReadAt(&file, at, 4096);
    EXPECT_EQ(grown.bytes, std::string(4096, 'c')) << at;
    EXPECT_TRUE(grown.mapped) << at;
  }
  // A read reaching past the end is short, as from the file.
  Read pastEnd = ReadAt(&file, kGrownSize - 10, 100);
  EXPECT_EQ(pastEnd.bytes, std::string(10, 'c'));
  EXPECT_FALSE(pastEnd.mapped);

  // This process's own writes: the part it wrote is read from the mapping.
  uint32_t length = 5;
  ASSERT_EQ(OsDskWrite(&file, kGrownSize + 4096, "ddddd", &length), 0u);
  Read own = ReadAt(&file, kGrownSize + 4096, 5);
  EXPECT_EQ(own.bytes, "ddddd");
  EXPECT_TRUE(own.mapped);
  Read hole = ReadAt(&file, kGrownSize, 4);
  EXPECT_EQ(hole.bytes, std::string(4, '\0'));

  // Truncated by this process: what was cut off is not read (nor touched through the mapping).
  ASSERT_EQ(OsTruncate(&file, 4096), 0u);
  Read cut = ReadAt(&file, 8192, 16);
  EXPECT_EQ(cut.bytes, "");
  EXPECT_FALSE(cut.mapped);
  EXPECT_TRUE(ReadAt(&file, 0, 16).mapped);
  // A read far past the end finds nothing and says nothing of the file's size: a later read
  // between the end and there is short, and is not taken from pages the file does not have.
  EXPECT_EQ(ReadAt(&file, 512 * 1024, 512).bytes, "");
  Read between = ReadAt(&file, 64 * 1024, 512);
  EXPECT_EQ(between.bytes, "");
  EXPECT_FALSE(between.mapped);

  EXPECT_EQ(OsClose(&file), 0u);
  EXPECT_EQ(file.readMapping.base, nullptr);
}

// Device files, files opened for writing only and records without kOsMapReads are not mapped.
TEST(OsReadMapping, OnlyRegularFilesThatAskForItAreMapped) {
  ScratchDirectory dir;
  if (!MappableDirectory(dir.path())) GTEST_SKIP() << "the scratch directory's file system is not mapped";
  const std::string path = dir.File("n.dat");
  WriteFileBytes(path, std::string(4096, 'x'));
  struct Case {
    const char* what;
    std::string name;
    uint8_t access;
    uint32_t options;
    bool mapped;
  } cases[] = {
      {"regular, asked", path, kOsAccessRead, kOsMapReads, true},
      {"regular, not asked", path, kOsAccessRead, 0, false},
      {"write only", path, kOsAccessWrite, kOsMapReads, false},
      {"device", "/dev/zero", kOsAccessRead, kOsMapReads, false},
  };
  for (const Case& c : cases) {
    OsFileParms file;
    file.name = c.name;
    file.access = c.access;
    file.options = c.options;
    ASSERT_EQ(OsOpenFile(&file), 0u) << c.what;
    if (c.access != kOsAccessWrite) {
      Read read = ReadAt(&file, 0, 16);
      EXPECT_EQ(read.bytes, std::string(16, c.name == path ? 'x' : '\0')) << c.what;
      EXPECT_EQ(read.mapped, c.mapped) << c.what;
    } else {
      uint32_t length = 1;
      ASSERT_EQ(OsDskWrite(&file, 0, "y", &length), 0u) << c.what;
      char byte = 0;
      length = 1;
      EXPECT_NE(OsDskRead(&file, 0, &byte, &length), 0u) << c.what;  // a write-only descriptor
    }
    EXPECT_EQ(file.readMapping.base != nullptr, c.mapped) << c.what;
    OsClose(&file);
  }
}

// The file systems whose page cache is shared by every process's writes and mappings, by their
// statfs magic numbers (the kernel's own list), and those of them where a write copied into a
// mapping never allocates a block at its fault (no copy on write).
TEST(OsReadMapping, OnlyCoherentLocalFileSystemsAreMapped) {
  struct Case {
    const char* name;
    uint64_t type;
    bool coherent;
    bool copiedInto;
  } cases[] = {
      {"ext2/3/4", EXT4_SUPER_MAGIC, true, true},
      {"xfs", XFS_SUPER_MAGIC, true, false},
      {"btrfs", BTRFS_SUPER_MAGIC, true, false},
      {"f2fs", F2FS_SUPER_MAGIC, true, false},
      {"tmpfs", TMPFS_MAGIC, true, true},
      {"ramfs", RAMFS_MAGIC, true, true},
      {"nfs", NFS_SUPER_MAGIC, false, false},
      {"smb", SMB_SUPER_MAGIC, false, false},
      {"cifs", CIFS_SUPER_MAGIC, false, false},
      {"smb2", SMB2_SUPER_MAGIC, false, false},
      {"fuse", FUSE_SUPER_MAGIC, false, false},
      {"overlay", OVERLAYFS_SUPER_MAGIC, false, false},
      {"proc", PROC_SUPER_MAGIC, false, false},
      {"cramfs", CRAMFS_MAGIC, false, false},
      {"zfs", 0x2FC12FC1, false, false},
      {"unknown", 0, false, false},
      {"ext4's number in higher bits", (uint64_t{1} << 32) | EXT4_SUPER_MAGIC, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OsMappingCoherent(c.type), c.coherent) << c.name;
    EXPECT_EQ(OsMappedWritesSafe(c.type), c.copiedInto) << c.name;
  }
}

// The comparison of disk bytes with expected ones, in the mapping and through reads: bytes
// another process changed after the mapping was made differ, bytes past the end never equal.
TEST(OsReadMapping, BytesCompareWithWhatTheFileHoldsNow) {
  ScratchDirectory dir;
  const std::string path = dir.File("c.dat");
  std::string content(8192, 'a');
  content[5000] = 'z';
  WriteFileBytes(path, content);
  for (const bool mapped : {true, false}) {
    if (mapped && !MappableDirectory(dir.path())) continue;
    SCOPED_TRACE(mapped ? "mapped" : "read");
    OsFileParms file;
    file.name = path;
    file.access = kOsAccessReadWrite;
    file.options = mapped ? kOsMapReads : 0;
    ASSERT_EQ(OsOpenFile(&file), 0u);
    std::string room(8192, '\0');
    struct Case {
      uint64_t position;
      std::string expected;
      bool equal;
    };
    const Case cases[] = {
        {0, std::string(4096, 'a'), true},     {4096, content.substr(4096, 4096), true},
        {4096, std::string(4096, 'a'), false},  // byte 5000 differs
        {8000, std::string(192, 'a'), true},    // up to the end exactly
        {8000, std::string(193, 'a'), false},   // one byte past the end
        {9000, std::string(10, 'a'), false},
    };
    for (const Case& c : cases)
      EXPECT_EQ(
          OsDskBytesEqual(&file, c.position, c.expected.data(), static_cast<uint32_t>(c.expected.size()), room.data()),
          c.equal)
          << c.position << " " << c.expected.size();
    // Another process changes a byte that compared equal.
    InAnotherProcess(path, [](int fd) {
      if (::pwrite(fd, "b", 1, 10) != 1) ::_exit(4);
    });
    EXPECT_FALSE(OsDskBytesEqual(&file, 0, std::string(4096, 'a').data(), 4096, room.data()));
    EXPECT_EQ(OsClose(&file), 0u);
    WriteFileBytes(path, content);
  }
}

}  // namespace
}  // namespace zep::engine
