// Instrumentation: the option word, the file-activity record's layout and its datagram, the
// lock records the file layer reports, statement counts with their byte-wise carry, and the
// count files' names and records. Expected bytes are worked from the record layouts.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/base/memory_cells.h"
#include "engine/core/rsa.h"
#include "engine/debugger/instrumentation.h"
#include "engine/debugger/link_transport.h"
#include "engine/files/os/byte_range_lock.h"
#include "engine/files/os/os_file.h"
#include "engine/files/session/file_sessions.h"
#include "engine/host/runtime_init.h"
#include "tests/support/scratch_directory.h"

namespace zep::engine {
namespace {

// The text is read with its base prefix, so "010" is octal 8, and only the low four bits count, so
// "0x1F" gives 0xF. A word whose low four bits are all zero, such as "0x10" or "0", gives the
// default 9, as do an absent text and one with trailing characters.
TEST(InstrumentationOptions, LowFourBitsOrTheDefault) {
  struct Case {
    const char* text;
    uint32_t options;
  } cases[] = {{"0x10", 9}, {"4", 4}, {"010", 8}, {"0x1F", 0xF}, {"abc", 9},
               {"", 9},     {"0", 9}, {"12x", 9}, {nullptr, 9}};
  for (const Case& c : cases) EXPECT_EQ(ParseInstrumentationOptions(c.text), c.options) << (c.text ? c.text : "null");
}

TEST(ActivityRecord, FollowsTheLayout) {
  std::string path(150, 'p');
  path.replace(50, 1, "X");  // the first of the last 100 characters
  FileActivity a{kActivityBlockRead, path.data(), path.size(), 0, 0, 512, 0x100000200ull};
  const std::vector<uint8_t> r = BuildActivityRecord(a, 1234, 77, 5, "HOST1");
  ASSERT_EQ(r.size(), 156u);  // 50 + 5 + 100, rounded up to 4
  EXPECT_EQ(LoadLe16(r.data()), 156u);
  EXPECT_EQ(LoadLe16(r.data() + 2), 39u);
  EXPECT_EQ(LoadLe32(r.data() + 4), 1234u);
  EXPECT_EQ(LoadLe32(r.data() + 8), 0u);
  EXPECT_EQ(LoadLe32(r.data() + 12), 77u);
  EXPECT_EQ(LoadLe16(r.data() + 16), 5u);
  EXPECT_EQ(LoadLe16(r.data() + 18), 48u);
  // Two different fives: the one at 16 is the record number passed in, the one here is the length
  // of "HOST1". The name offset at 22 follows from it: 48 + 5 + 1 for the NUL = 54.
  EXPECT_EQ(LoadLe16(r.data() + 20), 5u);
  EXPECT_EQ(LoadLe16(r.data() + 22), 54u);
  EXPECT_EQ(LoadLe16(r.data() + 24), 100u);
  EXPECT_EQ(LoadLe32(r.data() + 36), 512u);
  // The 64-bit position is stored low word first: 0x100000200 becomes 0x200 here and 1 at 44.
  EXPECT_EQ(LoadLe32(r.data() + 40), 0x200u);
  EXPECT_EQ(LoadLe32(r.data() + 44), 1u);
  EXPECT_EQ(std::string(r.begin() + 48, r.begin() + 53), "HOST1");
  EXPECT_EQ(r[53], 0);
  EXPECT_EQ(r[54], 'X');
  // The name fills bytes 54 to 153, so its closing NUL is at 154 and byte 155 is padding.
  EXPECT_EQ(r[154], 0);
  // No name: one NUL byte of length 1.
  const std::vector<uint8_t> n = BuildActivityRecord(FileActivity{kActivityLocked}, 0, 1, 1, "");
  // 50 + 0 + 1 = 51, rounded up to 52. The empty host name still takes its NUL at 48, which puts
  // the name at 49.
  EXPECT_EQ(n.size(), 52u);
  EXPECT_EQ(LoadLe16(n.data() + 24), 1u);
  EXPECT_EQ(LoadLe16(n.data() + 22), 49u);
}

// A name is reduced to its last component, and what remains must be usable as a file name: ".."
// and a name with a blank give an empty path instead of a socket elsewhere.
TEST(ActivityRecord, SocketNamesStayInThePrivateDirectory) {
  const std::string dir = LinkSocketDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(InstrumentationSocketPath("a/../../etc"), dir + "/etc");  // only the last component counts
  EXPECT_EQ(InstrumentationSocketPath(".."), "");
  EXPECT_EQ(InstrumentationSocketPath("bad name"), "");
  const std::string p = InstrumentationSocketPath("\\\\.\\mailslot\\mon");
  // Needed before the substr: with an empty path the size minus 4 would wrap around and substr
  // would throw.
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(p.substr(p.size() - 4), "/mon");
}

// Plays the receiving monitor: a datagram socket is bound under the name that the mailslot
// variable ends in. The variables are read by OsInitInstrumentation, so each test sets its options
// first and then calls it.
class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    sockets_ = LinkSocketDirectory();  // the debugger link's private directory
    ASSERT_FALSE(sockets_.empty());
    fd_ = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = sockets_ + "/mon";
    std::strcpy(addr.sun_path, path.c_str());
    // Bound before any test starts the instrumentation, since a datagram sent to a path without a
    // socket is lost.
    ASSERT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    setenv("KV_INSTRUMENTATION_MAILSLOT", "\\\\.\\mailslot\\mon", 1);
  }
  // The environment belongs to the whole test process, so the variables are removed here;
  // otherwise later tests would start with this one's options.
  void TearDown() override {
    OsEndInstrumentation();
    unsetenv("KV_INSTRUMENTATION_MAILSLOT");
    unsetenv("KV_INSTRUMENTATION_OPTIONS");
    unsetenv("XDG_RUNTIME_DIR");
    close(fd_);
  }
  // Takes one datagram per call without blocking. When none is queued recv fails and the result is
  // empty, which is how the tests show that no record was sent.
  std::vector<uint8_t> Receive() {
    std::vector<uint8_t> b(512);
    const ssize_t n = recv(fd_, b.data(), b.size(), MSG_DONTWAIT);
    b.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return b;
  }
  // The order of these members matters: dir_ is initialised from scratch_, which therefore has to
  // come first.
  zep::test::ScratchDirectory scratch_{"instr"};
  std::string dir_ = scratch_.path();
  std::string sockets_;
  int fd_ = -1;
};

// Option 1 selects locks and unlocks made without flags, and nothing else used here. The number at
// offset 16 goes up with each record sent, so the lock is 1 and the unlock 2.
TEST_F(MonitorTest, RecordsGoToTheSocketNumberedFromOne) {
  setenv("KV_INSTRUMENTATION_OPTIONS", "1", 1);
  OsInitInstrumentation();
  ASSERT_TRUE(InstrumentationRecordsOn());
  EXPECT_FALSE(FileActivityWanted(kActivityReads));
  // A lock and an unlock of a real file, through the file layer's byte-range locks.
  const std::string path = dir_ + "/data";
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("0123456789", f);
  std::fclose(f);
  OsFileParms file;
  bool device = false;
  file.access = kOsAccessReadWrite;
  ASSERT_EQ(OsOpenByName(path, &file, &device), 0u);
  bool locked = false;
  ASSERT_EQ(OsLock(&file, 2, 4, 0, &locked, 0), 0u);
  ASSERT_TRUE(locked);
  ASSERT_EQ(OsUnlock(&file, 2, 4), 0u);
  ASSERT_EQ(OsLock(&file, 2, 4, kLockShared, &locked, 0), 0u);  // option 2 not set: no record
  OsUnlock(&file, 2, 4);
  close(file.fd);
  const std::vector<uint8_t> lock = Receive();
  ASSERT_GE(lock.size(), 48u);
  EXPECT_EQ(LoadLe16(lock.data() + 2), 33u);
  EXPECT_EQ(LoadLe16(lock.data() + 16), 1u);
  EXPECT_EQ(LoadLe32(lock.data() + 12), static_cast<uint32_t>(getpid()));
  // Length at 36 and the low word of the position at 40: the lock covered 4 bytes from position 2.
  EXPECT_EQ(LoadLe32(lock.data() + 36), 4u);
  EXPECT_EQ(LoadLe32(lock.data() + 40), 2u);
  // The name is found through its stored offset because the host name in front of it differs in
  // length from machine to machine. The comparison holds for names of up to 100 characters; longer
  // ones are cut to their end.
  const size_t nameAt = LoadLe16(lock.data() + 22);
  const size_t nameLength = LoadLe16(lock.data() + 24);
  ASSERT_LE(nameAt + nameLength, lock.size());
  EXPECT_EQ(std::string(lock.begin() + nameAt, lock.begin() + nameAt + nameLength), file.name);
  const std::vector<uint8_t> unlock = Receive();
  ASSERT_GE(unlock.size(), 48u);
  EXPECT_EQ(LoadLe16(unlock.data() + 2), 34u);
  EXPECT_EQ(LoadLe16(unlock.data() + 16), 2u);
  const std::vector<uint8_t> none = Receive();
  EXPECT_EQ(none.size(), 0u);  // the flagged lock was not selected
}

// The counterpart for option 2: only locks made with a flag are reported, as kinds 35 and 36 in
// place of 33 and 34.
TEST_F(MonitorTest, FlaggedLocksHaveTheirOwnKinds) {
  setenv("KV_INSTRUMENTATION_OPTIONS", "2", 1);
  OsInitInstrumentation();
  const std::string path = dir_ + "/data";
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("0123456789", f);
  std::fclose(f);
  OsFileParms file;
  bool device = false;
  file.access = kOsAccessReadWrite;
  ASSERT_EQ(OsOpenByName(path, &file, &device), 0u);
  bool locked = false;
  ASSERT_EQ(OsLock(&file, 0, 8, 0, &locked, 0), 0u);  // not flagged: not selected
  OsUnlock(&file, 0, 8);
  ASSERT_EQ(OsLock(&file, 1, 3, kLockShared, &locked, 0), 0u);
  // OsUnlock is given no flag, yet its record must be of the flagged kind, so the kind has to come
  // from what was noted when the region was locked.
  OsUnlock(&file, 1, 3);
  close(file.fd);
  const std::vector<uint8_t> lock = Receive();
  ASSERT_GE(lock.size(), 48u);
  // The first datagram already being kind 35 shows that the unflagged pair before it sent nothing.
  EXPECT_EQ(LoadLe16(lock.data() + 2), 35u);
  const std::vector<uint8_t> unlock = Receive();
  ASSERT_GE(unlock.size(), 48u);
  EXPECT_EQ(LoadLe16(unlock.data() + 2), 36u);
  EXPECT_EQ(Receive().size(), 0u);
}

// SetUp has set the name, so it is removed before the start. Without a name the records stay off,
// and writing one directly reports false.
TEST_F(MonitorTest, UnsetNameLeavesTheRecordsOff) {
  unsetenv("KV_INSTRUMENTATION_MAILSLOT");
  OsInitInstrumentation();
  EXPECT_FALSE(InstrumentationRecordsOn());
  EXPECT_FALSE(OsWriteInstrumentationRecord(FileActivity{kActivityLocked}));
}

// The counts outlive a single call and are shared by the process, so they are freed after each
// test; a later test would otherwise find foreign records.
class StatementCounts : public ::testing::Test {
 protected:
  void TearDown() override { InstrFreeCounts(); }
};

// A line has two slots of five bytes, a statement letter and a big-endian count, starting at
// offset 62. Statements past the second go to the common "other" count at 54, and the total at 50
// includes everything.
TEST_F(StatementCounts, CountsPerLineAndOthersWithCarry) {
  const InstrProgram payroll{"PAYROLL X", 10, 13};  // lines 0 to 3
  ASSERT_TRUE(InstrCountStatement(payroll, 'P', 0, 0));
  ASSERT_TRUE(InstrCountStatement(payroll, 'S', 0, 1));
  ASSERT_TRUE(InstrCountStatement(payroll, 'S', 0, 2));  // a third statement: "other"
  ASSERT_TRUE(InstrCountStatement(payroll, 'X', 9, 0));  // beyond the range: only the total
  // 256 passes make the lowest count byte overflow once, so the count must read 0, 0, 1, 0.
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(InstrCountStatement(payroll, 'S', 3, 0));
  const auto records = InstrCountRecords();
  ASSERT_EQ(records.size(), 1u);
  const std::vector<uint8_t>& r = records[0];
  ASSERT_EQ(r.size(), 104u);  // 74 + 10 * 3
  EXPECT_EQ(std::string(r.begin() + 12, r.begin() + 42), "PAYROLL X" + std::string(21, ' '));
  EXPECT_EQ(LoadBe32(r.data() + 42), 10u);
  EXPECT_EQ(LoadBe32(r.data() + 46), 13u);
  // Four single statements, the one out of range included, and 256 passes of the last line make
  // 260.
  EXPECT_EQ(LoadBe32(r.data() + 50), 260u);
  EXPECT_EQ(LoadBe32(r.data() + 54), 1u);
  EXPECT_EQ(r[62], 'P');
  EXPECT_EQ(LoadBe32(r.data() + 63), 1u);
  EXPECT_EQ(r[67], 'S');
  EXPECT_EQ(LoadBe32(r.data() + 68), 1u);
  const size_t line3 = 62 + (2 * 3 + 0) * 5;
  EXPECT_EQ(r[line3], 'S');
  EXPECT_EQ(std::vector<uint8_t>(r.begin() + line3 + 1, r.begin() + line3 + 5), (std::vector<uint8_t>{0, 0, 1, 0}));

  const std::vector<uint8_t> file = InstrCountFileRecords(r);
  // Nine records of 10 bytes: three for the name, two for range and totals, and one for each of
  // the four lines.
  ASSERT_EQ(file.size(), 10u * (13 - 10 + 6));
  EXPECT_EQ(std::string(file.begin(), file.begin() + 30), "PAYROLL X" + std::string(21, ' '));
  // Record 3: first line, last line, the high two bytes of the count; record 4: its low two,
  // the other statements and four zeros.
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 30, file.begin() + 50),
            (std::vector<uint8_t>{0, 0, 0, 10, 0, 0, 0, 13, 0, 0, 1, 4, 0, 0, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(file[50], 'P');
}

// A record belongs to a name together with its range. A with 1 to 2 is counted twice in one
// record, while A with 1 to 3 starts another.
TEST_F(StatementCounts, ProgramsKeepTheirOwnRecords) {
  ASSERT_TRUE(InstrCountStatement({"A", 1, 2}, 'P', 0, 0));
  ASSERT_TRUE(InstrCountStatement({"B", 1, 2}, 'P', 0, 0));
  ASSERT_TRUE(InstrCountStatement({"A", 1, 2}, 'P', 1, 0));
  ASSERT_TRUE(InstrCountStatement({"A", 1, 3}, 'P', 1, 0));  // another range: another record
  const auto records = InstrCountRecords();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(LoadBe32(records[0].data() + 50), 2u);
  EXPECT_FALSE(InstrCountStatement({"C", 5, 5}, 'P', 0, 0));         // an empty range
  EXPECT_FALSE(InstrCountStatement({"C", 0, 16777216}, 'P', 0, 0));  // too large a range
}

// The session needs the memory cells and a fresh Rsa before it starts, and is closed before the
// cells are released. The count files go to the current directory, hence the change into the
// scratch directory.
TEST_F(StatementCounts, CountFilesAreWrittenThroughTheFileSession) {
  ASSERT_EQ(InitMemoryCells(), 0u);
  TheRsa() = Rsa{};
  ASSERT_EQ(StartFileSession(4096), 0u);
  const zep::test::ScratchDirectory dir("cnt");
  ASSERT_FALSE(dir.path().empty());
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  ASSERT_TRUE(InstrCountStatement({"PAYROLL X", 1, 3}, 'P', 2, 0));
  ASSERT_TRUE(InstrCountStatement({"../UP", 1, 2}, 'S', 0, 1));
  InstrWriteCountFiles();
  // Writing the files also empties the counts, so a second call would not write them again.
  EXPECT_TRUE(InstrCountRecords().empty());
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::vector<uint8_t> payroll = read("PAYROLL.CNT");
  ASSERT_EQ(payroll.size(), 10u * (3 - 1 + 6));
  EXPECT_EQ(std::string(payroll.begin(), payroll.begin() + 7), "PAYROLL");
  EXPECT_EQ(LoadBe32(payroll.data() + 30), 1u);
  EXPECT_EQ(LoadBe32(payroll.data() + 34), 3u);
  EXPECT_EQ(payroll[50 + 2 * 10], 'P');  // line 2, first statement
  EXPECT_EQ(LoadBe32(payroll.data() + 50 + 2 * 10 + 1), 1u);
  // The slash became an underscore, so the name cannot lead out of the directory. Two lines give
  // 70 bytes.
  EXPECT_EQ(read(".._UP.CNT").size(), 10u * (2 - 1 + 6));  // written beside the others
  // The scratch directory is removed at the end of the scope, so the process has to leave it
  // first.
  ASSERT_EQ(chdir(previous), 0);
  CloseFileSession();
  TermMemoryCells();
}

// Both kinds of slash become underscores while dots stay. A name that starts with a blank has
// nothing left after the cut and gives an empty result, not a bare ".CNT".
TEST(CountFileName, CutAtTheFirstBlankWithSeparatorsReplaced) {
  EXPECT_EQ(InstrCountFileName("PAYROLL X"), "PAYROLL.CNT");
  EXPECT_EQ(InstrCountFileName("../ETC/PASSWD"), ".._ETC_PASSWD.CNT");
  EXPECT_EQ(InstrCountFileName("A\\B"), "A_B.CNT");
  EXPECT_EQ(InstrCountFileName(" X"), "");
}

}  // namespace
}  // namespace zep::engine
