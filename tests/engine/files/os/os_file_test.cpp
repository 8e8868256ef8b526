/*
 * Checks how names become local paths, how files and stream devices are opened, read, written,
 * identified and deleted, and how system errors become file statuses. A test fills an OsFileParms
 * record, hands it to the Os calls, then looks at the returned status, the record's fields and the
 * bytes on disk. The length of a read goes by pointer, the room going in and the bytes delivered
 * coming out, so it is set anew before each read. Opening returns a raw status that OsMapOpenError
 * turns into the one compared here. The old DOS names setting and the user break live outside the
 * records, so the tests that change them put them back.
 */
#include "engine/files/os/os_file.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include <set>
#include <thread>

#include "engine/base/os_services.h"
#include "engine/files/os/file_settings.h"
#include "tests/support/file_test_support.h"

namespace zep::engine {
namespace {

using testing::ReadFileBytes;
using testing::ScratchDirectory;
using testing::WriteFileBytes;

// The framework builds a new fixture object for each test, so every test gets its own dir_ and
// cannot see files left by another.
class OsFileTest : public ::testing::Test {
 protected:
  // Fills in the record without opening anything; options stay at their defaults, and a test that
  // needs others sets them before the open.
  OsFileParms Parms(const std::string& name, uint8_t access) {
    OsFileParms file;
    file.name = name;
    file.access = access;
    return file;
  }
  ScratchDirectory dir_;
};

// Both separators are accepted, "." and empty components vanish, ".." drops the component before
// it and stops at the root, and control characters are left out. The literal with \x01 is split in
// two because a hex escape takes in every hex digit that follows, so an adjoining "b" would become
// part of the number.
TEST(OsFullPathName, ResolvesComponentsAndSeparators) {
  struct Case {
    const char* name;
    bool upper;
    const char* expected;
  } cases[] = {
      {"/a/b/../c.dat", false, "/a/c.dat"},
      {"\\a\\b\\..\\c.dat", false, "/a/c.dat"},
      {"/a/./b//c", false, "/a/b/c"},
      {"/a/\x01"
       "b",
       false, "/a/b"},
      {"/../x", false, "/x"},
      {"/a/b", true, "/A/B"},
  };
  for (const Case& c : cases) {
    std::string path;
    ASSERT_EQ(OsFullPathName(c.name, &path, c.upper), 0u) << c.name;
    EXPECT_EQ(path, c.expected) << c.name;
  }
  std::string path;
  // Empty, blank and overlong names share one status; the last name has a single component of 300
  // characters.
  EXPECT_EQ(OsFullPathName("", &path, false), kOsNotFound);
  EXPECT_EQ(OsFullPathName("   ", &path, false), kOsNotFound);
  EXPECT_EQ(OsFullPathName("/" + std::string(300, 'a'), &path, false), kOsNotFound);
}

TEST(OsFullPathName, RelativeNamesStartFromTheCurrentDirectory) {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof(cwd)), nullptr);
  std::string path;
  ASSERT_EQ(OsFullPathName("x\\y.dat", &path, false), 0u);
  EXPECT_EQ(path, std::string(cwd) + "/x/y.dat");
}

TEST(OsFullPathName, OldDosNamesAreCutToEightDotThree) {
  TheFileSettings().oldDosFileNames = true;
  std::string path;
  uint32_t status = OsFullPathName("/directoryname/longfilename.text", &path, false);
  // Put back before the first ASSERT, which returns from the test on failure and would leave the
  // setting on for the tests that run after it.
  TheFileSettings().oldDosFileNames = false;
  ASSERT_EQ(status, 0u);
  // Base names are cut to 8 characters and the extension to 3, in upper case: "longfilename.text"
  // gives LONGFILE and TEX. The directory is cut by the same rule.
  EXPECT_EQ(path, "/DIRECTOR/LONGFILE.TEX");
}

TEST(OsFileNames, SimpleNamesAndDevices) {
  EXPECT_TRUE(OsIsSimpleName("FILE.DAT"));
  EXPECT_FALSE(OsIsSimpleName("a\\b"));
  EXPECT_FALSE(OsIsSimpleName("a/b"));
  EXPECT_FALSE(OsIsSimpleName("c:b"));
  ASSERT_NE(FindDevice("printer"), nullptr);
  // Devices are found in either letter case: "printer" above and "PRINTER2" here.
  EXPECT_EQ(FindDevice("PRINTER2")->path, ",LPT2");
  EXPECT_EQ(FindDevice("data.dat"), nullptr);
}

TEST_F(OsFileTest, MissingComponentsAreMatchedIgnoringCase) {
  ASSERT_EQ(::mkdir(dir_.File("Sub").c_str(), 0755), 0);
  WriteFileBytes(dir_.File("Sub/Data.DAT"), "abc");
  EXPECT_EQ(OsLocalName(dir_.path() + "\\sub\\data.dat"), dir_.File("Sub/Data.DAT"));
  // A name that exists as given is taken as given; a missing leaf keeps its spelling.
  EXPECT_EQ(OsLocalName(dir_.File("Sub/Data.DAT")), dir_.File("Sub/Data.DAT"));
  // The directory part is still matched ignoring case when the leaf is missing, so a new file
  // lands in the existing Sub and not in a second directory SUB.
  EXPECT_EQ(OsLocalName(dir_.path() + "/SUB/new.dat"), dir_.File("Sub/new.dat"));

  OsFileParms file = Parms(dir_.path() + "/SUB/DATA.dat", kOsAccessRead);
  // Starts as true so that the false expected below shows that the call sets it.
  bool isDevice = true;
  ASSERT_EQ(OsOpenByName(file.name, &file, &isDevice), 0u);
  EXPECT_TRUE(file.IsOpen());
  EXPECT_FALSE(isDevice);
  // The record now carries the spelling found on disk, not the one asked for.
  EXPECT_EQ(file.name, dir_.File("Sub/Data.DAT"));
  EXPECT_EQ(file.kind, kOsKindLocalDisk);
  EXPECT_EQ(OsClose(&file), 0u);
}

TEST_F(OsFileTest, OpeningByNameProbesAccess) {
  // A missing file is not an error of the open: nothing is opened and the caller creates it.
  OsFileParms missing = Parms(dir_.File("none.dat"), kOsAccessReadWrite);
  bool isDevice = false;
  EXPECT_EQ(OsOpenByName(missing.name, &missing, &isDevice), 0u);
  EXPECT_FALSE(missing.IsOpen());
  // Opening the same missing file directly does fail, unlike the open by name above.
  EXPECT_EQ(OsMapOpenError(OsOpenFile(&missing)), kOsNotFound);

  // Root passes the permission checks on mode 0444, so the fallback to reading could not be seen
  // when running as root.
  if (::geteuid() != 0) {
    WriteFileBytes(dir_.File("ro.dat"), "data");
    ASSERT_EQ(::chmod(dir_.File("ro.dat").c_str(), 0444), 0);
    OsFileParms readOnly = Parms(dir_.File("ro.dat"), kOsAccessReadWrite);
    ASSERT_EQ(OsOpenByName(readOnly.name, &readOnly, &isDevice), 0u);
    EXPECT_TRUE(readOnly.IsOpen());
    // Read and write access was asked for; the open falls back to reading, and AccessCode tells
    // the caller what it really got. Without write access there is nothing to flush at a commit.
    EXPECT_EQ(readOnly.AccessCode(), kOsAccessRead);
    EXPECT_FALSE(readOnly.options & kOsFlushOnCommit);
    OsClose(&readOnly);
  }

  OsFileParms directory = Parms(dir_.path(), kOsAccessRead);
  EXPECT_EQ(OsMapOpenError(OsOpenFile(&directory)), kOsNoPermission);
  EXPECT_FALSE(directory.IsOpen());
}

// The same with reads served from a mapping of the file (where its file system allows one).
TEST_F(OsFileTest, ReadsStopAtTheEndOfTheFile) {
  WriteFileBytes(dir_.File("f.dat"), std::string(1000, 'x'));
  for (uint32_t options : {0u, kOsMapReads}) {
    OsFileParms file = Parms(dir_.File("f.dat"), kOsAccessRead);
    file.options = options;
    ASSERT_EQ(OsOpenFile(&file), 0u);
    char buffer[100];
    // Reads of 100 bytes from a file of 1000: at 950 only 50 are left, at 900 the read ends
    // exactly at the end, and at or past 1000 it delivers 0 bytes. A short read still returns
    // status 0, so callers must look at the length.
    struct Case {
      uint64_t position;
      uint32_t expected;
    } cases[] = {{0, 100}, {950, 50}, {900, 100}, {1000, 0}, {5000, 0}};
    for (const Case& c : cases) {
      uint32_t length = sizeof(buffer);
      EXPECT_EQ(OsDskRead(&file, c.position, buffer, &length), 0u) << c.position << " options " << options;
      EXPECT_EQ(length, c.expected) << c.position << " options " << options;
      EXPECT_EQ(std::string(buffer, length), std::string(c.expected, 'x')) << c.position << " options " << options;
    }
    OsClose(&file);
  }
}

TEST_F(OsFileTest, WritesRespectTheSizeLimitAndNeverTruncateImplicitly) {
  OsFileParms file = Parms(dir_.File("w.dat"), kOsAccessReadWrite);
  ASSERT_EQ(OsCreateFile(&file), 0u);
  EXPECT_TRUE(file.options & kOsFlushOnCommit);
  uint32_t length = 10;
  ASSERT_EQ(OsDskWrite(&file, 0, "0123456789", &length), 0u);
  EXPECT_EQ(length, 10u);
  // A write sets this mark and a successful commit clears it.
  EXPECT_TRUE(file.options & kOsWrittenSinceFlush);
  EXPECT_EQ(OsCommitFile(&file), 0u);
  EXPECT_FALSE(file.options & kOsWrittenSinceFlush);

  // The limit is the first position that may not be written: 15 + 6 = 21 is refused, 15 + 5 = 20
  // is allowed. That last write leaves the file at 20 bytes, which the size check below relies on.
  file.sizeLimit = 20;
  struct Case {
    uint64_t position;
    uint32_t length;
    uint32_t status;
  } cases[] = {{20, 1, kOsBeyondLimit}, {15, 6, kOsBeyondLimit}, {15, 5, 0}};
  for (const Case& c : cases) {
    std::string data(c.length, 'z');
    uint32_t written = c.length;
    EXPECT_EQ(OsDskWrite(&file, c.position, data.data(), &written), c.status) << c.position;
  }
  // A write of nothing leaves the size alone; truncation is asked for explicitly.
  uint32_t none = 0;
  EXPECT_EQ(OsDskWrite(&file, 3, nullptr, &none), 0u);
  uint64_t size = 0;
  ASSERT_EQ(OsFileSize(&file, &size), 0u);
  EXPECT_EQ(size, 20u);
  ASSERT_EQ(OsTruncate(&file, 4), 0u);
  uint16_t sector = 0;
  EXPECT_EQ(OsGetSectorSize(&file, &sector), 0u);
  EXPECT_GT(sector, 0);
  OsClose(&file);
  // On a closed record the call still succeeds and reports a sector size of 0, so the status alone
  // does not tell whether the file is open.
  EXPECT_EQ(OsGetSectorSize(&file, &sector), 0u);
  EXPECT_EQ(sector, 0);
  EXPECT_EQ(ReadFileBytes(dir_.File("w.dat")), "0123");
}

TEST_F(OsFileTest, TemporaryFilesAreNewAndDistinct) {
  std::set<std::string> names;
  for (int i = 0; i < 5; ++i) {
    OsFileParms file = Parms(dir_.path() + "\\template.tmp", kOsAccessReadWrite);
    ASSERT_EQ(OsCreateTempFile(&file), 0u);
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(file.name.rfind(dir_.path() + "/", 0), 0u) << file.name;
    // The directory is kept and the leaf "template.tmp" is replaced: a slash and 7 characters, the
    // last of them 'A'.
    EXPECT_EQ(file.name.size(), dir_.path().size() + 8);
    EXPECT_EQ(file.name.back(), 'A');
    names.insert(file.name);
    OsClose(&file);
  }
  // The set drops repeated names, so a size of 5 means that no name was given twice.
  EXPECT_EQ(names.size(), 5u);
}

TEST_F(OsFileTest, IdentityIsDeviceAndInode) {
  WriteFileBytes(dir_.File("one.dat"), "x");
  // A hard link gives one inode a second name, so records with different names must compare equal.
  ASSERT_EQ(::link(dir_.File("one.dat").c_str(), dir_.File("two.dat").c_str()), 0);
  OsFileParms a = Parms(dir_.File("one.dat"), kOsAccessRead);
  OsFileParms b = Parms(dir_.File("two.dat"), kOsAccessRead);
  OsFileParms c = Parms(dir_.File("ONE.DAT"), kOsAccessRead);  // found ignoring case
  ASSERT_EQ(OsOpenFile(&a), 0u);
  ASSERT_EQ(OsGetUniqueName(&a), 0u);
  ASSERT_EQ(OsGetUniqueName(&b), 0u);  // from the name: the file is not open
  ASSERT_EQ(OsGetUniqueName(&c), 0u);
  EXPECT_TRUE(OsSameUniqueName(a, b));
  EXPECT_TRUE(OsSameUniqueName(a, c));
  WriteFileBytes(dir_.File("other.dat"), "y");
  OsFileParms d = Parms(dir_.File("other.dat"), kOsAccessRead);
  ASSERT_EQ(OsGetUniqueName(&d), 0u);
  EXPECT_FALSE(OsSameUniqueName(a, d));
  // Two records whose identity was never fetched do not count as the same file, although their
  // fields are equal.
  EXPECT_FALSE(OsSameUniqueName(OsFileParms{}, OsFileParms{}));
  OsClose(&a);
}

TEST_F(OsFileTest, DeletingAFile) {
  WriteFileBytes(dir_.File("gone.dat"), "x");
  OsFileParms file = Parms(dir_.File("GONE.DAT"), kOsAccessRead);
  EXPECT_EQ(OsDeleteFile(&file), 0u);
  EXPECT_EQ(::access(dir_.File("gone.dat").c_str(), F_OK), -1);
  // Deletion hands back the raw C library status; it is not mapped to kOsNotFound as the opens in
  // these tests are.
  EXPECT_EQ(OsDeleteFile(&file), CLibraryStatus(ENOENT));
}

// The two statuses ending in 0x0C30 differ only in their upper 16 bits, and those decide the
// result. A status without a mapping, such as EIO or 0x9108, comes back unchanged.
TEST(OsMapOpenError, MapsSystemErrorsToFileStatuses) {
  struct Case {
    uint32_t status;
    uint32_t expected;
  } cases[] = {
      {CLibraryStatus(ENOENT), kOsNotFound},
      {CLibraryStatus(EACCES), kOsNoPermission},
      {CLibraryStatus(EMFILE), kOsTooManyFiles},
      {CLibraryStatus(EIO), CLibraryStatus(EIO)},
      {(32u << 16) | 0x0C30, kOsSharingViolation},
      {(5u << 16) | 0x0C30, kOsNoPermission},
      {0x9108, 0x9108},
  };
  for (const Case& c : cases) EXPECT_EQ(OsMapOpenError(c.status), c.expected) << std::hex << c.status;
}

// Devices read as streams: a FIFO delivers what was written and then 0 bytes at its end; a
// socket without data is polled until a user break ends the wait.
TEST(OsDeviceIo, FifoReadsEndAtZeroBytesAndSocketWaitsEndAtABreak) {
  const ScratchDirectory scratch("fifo");
  ASSERT_FALSE(scratch.path().empty());
  const std::string fifo = scratch.File("in");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Runs on its own thread because a blocking open of a FIFO waits until the other end is opened
  // too; opening both ends in turn on one thread could wait forever.
  std::thread writer([&fifo] {
    OsFileParms out;
    out.name = fifo;
    out.access = kOsAccessWrite;
    if (OsOpenFile(&out) != 0) return;
    uint32_t n = 5;
    OsDskWrite(&out, 0, "hello", &n);
    OsClose(&out);
  });
  OsFileParms in;
  in.name = fifo;
  in.access = kOsAccessRead;
  ASSERT_EQ(OsOpenFile(&in), 0u);
  EXPECT_EQ(in.kind, kOsKindCharacterDevice);
  std::string got;
  char buffer[16];
  // A stream may deliver the five bytes in several pieces, so they are gathered until a read gives
  // 0 bytes; the bound keeps a faulty end from looping forever.
  for (int i = 0; i < 10; ++i) {
    uint32_t n = sizeof buffer;
    ASSERT_EQ(OsDskRead(&in, got.size(), buffer, &n), 0u);
    if (n == 0) break;
    got.append(buffer, n);
  }
  writer.join();
  EXPECT_EQ(got, "hello");
  OsClose(&in);

  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  OsFileParms sock;
  // A socket pair has no name to open, so the record is filled in by hand; the kind makes the read
  // treat the descriptor as a stream.
  sock.fd = pair[0];
  sock.state = kOsStateOpen;
  sock.kind = kOsKindCharacterDevice;
  std::thread breaker([] {
    // Gives the read below time to start waiting, so that the break ends a wait already under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    OsRaiseBreak();
  });
  uint32_t n = sizeof buffer;
  EXPECT_EQ(OsDskRead(&sock, 0, buffer, &n), kOsDeviceBreak);
  EXPECT_EQ(n, 0u);
  breaker.join();
  // Cleared before the next reads, which expect data and the end of the stream instead of a break.
  OsClearBreak();
  ASSERT_EQ(write(pair[1], "xy", 2), 2);
  // Bytes sent before the close stay readable: the next read gets "xy", and the one after it finds
  // the end.
  close(pair[1]);
  n = sizeof buffer;
  EXPECT_EQ(OsDskRead(&sock, 0, buffer, &n), 0u);
  EXPECT_EQ(n, 2u);
  n = sizeof buffer;
  EXPECT_EQ(OsDskRead(&sock, 0, buffer, &n), 0u);  // the peer closed: the end
  EXPECT_EQ(n, 0u);
  OsClose(&sock);
}

// A serial line passes bytes raw, and a read waits at most 100 ms (checked on a terminal
// pair, whose second side stands in for the port).
TEST(OsSerialLine, RawBytesAndShortReadWaits) {
  // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  int port = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(port, 0);
  ASSERT_EQ(OsSetSerialLine(port), 0u);
  struct termios line {};
  ASSERT_EQ(::tcgetattr(port, &line), 0);
  EXPECT_EQ(line.c_lflag & (ECHO | ICANON | ISIG), 0u);
  // With ICRNL on, the "\r" sent below would be read as "\n"; with IXON on, the flow control
  // characters would be swallowed as commands.
  EXPECT_EQ(line.c_iflag & (ICRNL | IXON), 0u);
  EXPECT_EQ(line.c_oflag & OPOST, 0u);
  EXPECT_EQ(line.c_cflag & (CLOCAL | CREAD), tcflag_t{CLOCAL | CREAD});
  // VMIN 0 with VTIME 1, counted in tenths of a second, lets a read return with the first bytes or
  // give up with 0 bytes after 100 ms.
  EXPECT_EQ(line.c_cc[VMIN], 0);
  EXPECT_EQ(line.c_cc[VTIME], 1);
  // A carriage return arrives as it was sent.
  ASSERT_EQ(::write(master, "A\r", 2), 2);
  char got[4] = {};
  EXPECT_EQ(::read(port, got, sizeof got), 2);
  EXPECT_EQ(std::string(got, 2), "A\r");
  ::close(port);
  ::close(master);
  EXPECT_NE(OsSetSerialLine(-1), 0u);
}

// A pipe device whose command does not exist is not found; one whose path is empty neither.
TEST(OsPipe, ACommandThatCannotStartIsNotFound) {
  for (const char* command : {"zep-no-such-command-here -x", "   "}) {
    // The file record only points to this device, so the device is declared first and outlives it.
    DeviceRecord device{"P", command, kDeviceKindPipe, 0};
    OsFileParms file;
    file.device = &device;
    EXPECT_EQ(OsMapOpenError(OsOpenPipe(&file, true)), kOsNotFound) << command;
    EXPECT_FALSE(file.IsOpen());
  }
}

}  // namespace
}  // namespace zep::engine
