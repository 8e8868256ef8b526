// A file opened shared: after a few requests that found the KIB unchanged, the KIB on the disk
// changes between two requests, through another process's update or through bytes written by
// another descriptor. The next request must see it as a full re-read of the KIB does: a
// changed change stamp forgets the cached records, a changed root is searched, a smaller key
// change counter, a wrong validation id or a wrong checksum answers its status, and a record
// count written by another process is the one the next update counts on.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "engine/host/local_file_services.h"
#include "tests/support/file_test_support.h"
#include "tests/engine/files/indexed/indexed_driver.h"

namespace zep::engine {
namespace {

using namespace testing;

constexpr uint32_t kRecord = kNumberedRecordSize;
constexpr size_t kBlockSizeAt = 26, kVersionAt = 10, kValidationIdAt = 6, kRecordCountAt = 50, kStampAt = 56;
constexpr size_t kKey0RootAt = 256 + 6, kKey0CounterAt = 256 + 10;

IxFileDescription Description(uint32_t version) {
  IxFileDescription d;
  d.minimumRecord = d.maximumRecord = kRecord;
  d.keys = {IndexedKey{{{0, 8}}, false}};
  d.dataCompression = false;  // the records' bytes stand in the data blocks as written
  d.fileVersion = version;
  return d;
}

std::string Shown(const IndexedResult& r) {
  if (r.status) return "status " + FormatFapStatus(r.status);
  return r.record.empty() ? "done" : r.record.substr(0, 8) + " " + r.record.substr(8, 3);
}

uint32_t Be16(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 8 | static_cast<uint8_t>(b[at + 1]);
}
uint32_t Be32(const std::string& b, size_t at) { return Be16(b, at) << 16 | Be16(b, at + 2); }
void PutBe32(std::string* b, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

// The bytes of the file as another descriptor sees them, changed by `edit` and written back
// block by block where they differ. In a version-4 file the checksum of each changed block is
// made right again (the sum of its bytes up to the checksum, folded to 16 bits), unless
// `keepChecksums`.
void EditFile(const std::string& path, const std::function<void(std::string*)>& edit, bool keepChecksums = false) {
  const std::string before = ReadFileBytes(path);
  ASSERT_GE(before.size(), 256u);
  std::string after = before;
  edit(&after);
  ASSERT_EQ(after.size(), before.size());
  const size_t blockSize = Be16(before, kBlockSizeAt);
  const bool trailer = Be16(before, kVersionAt) >= 4;
  int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  for (size_t start = 0; start < after.size(); start += blockSize) {
    if (after.compare(start, blockSize, before, start, blockSize) == 0) continue;
    if (trailer && !keepChecksums) {
      const size_t checksumAt = start + blockSize - 2;
      uint32_t sum = 0;
      for (size_t i = start; i < checksumAt; ++i) sum += static_cast<uint8_t>(after[i]);
      const uint32_t folded = (sum + (sum >> 16)) & 0xFFFF;
      after[checksumAt] = static_cast<char>(folded >> 8);
      after[checksumAt + 1] = static_cast<char>(folded);
    }
    ASSERT_EQ(::pwrite(fd, after.data() + start, blockSize, static_cast<off_t>(start)),
              static_cast<ssize_t>(blockSize));
  }
  ::close(fd);
}

// Replaces the one occurrence of `from` in the file's bytes by `to` (same length).
void ReplaceOnce(std::string* bytes, const std::string& from, const std::string& to) {
  const size_t at = bytes->find(from);
  ASSERT_NE(at, std::string::npos) << from;
  ASSERT_EQ(bytes->find(from, at + 1), std::string::npos) << from;
  bytes->replace(at, to.size(), to);
}

// Runs `work` in another process that has the file open for update.
void InAnotherProcess(const std::string& path, uint32_t version, const std::function<bool(IndexedConnector&)>& work) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(60);
    FapClient client;
    IndexedConnector other(client, Description(version));
    bool ok = other.Open(path, kKeyedInOut).status == 0 && work(other);
    ok = other.Close() == 0 && ok;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process failed";
}

struct KibChange {
  const char* name;
  // Changes the file between the two requests (the path, the file version).
  std::function<void(const std::string&, uint32_t)> change;
  // The request after the change (the connector is on K0000030, read by READ NEXT).
  std::function<std::string(IndexedConnector&)> after;
  std::string expected;    // version 4
  std::string expectedV2;  // version 2, when it differs
};

void PrintTo(const KibChange& c, std::ostream* out) { *out << c.name; }

// A READ of a key the file does not hold: it is answered under the file lock, after the KIB
// is made current (without the lock, "not found" is never final).
std::string ReadMissing(IndexedConnector& f) { return Shown(f.ReadByKey(0, NumberedKey(45))); }

// Bumps the change stamp, as any change of a data block does.
void BumpStamp(std::string* b) { PutBe32(b, kStampAt, Be32(*b, kStampAt) + 1); }

const KibChange kChanges[] = {
    {"RecordAndStampChangedReadNext",
     [](const std::string& path, uint32_t) {
       EditFile(path, [](std::string* b) {
         ReplaceOnce(b, NumberedKey(40) + "OLD", NumberedKey(40) + "NEW");
         BumpStamp(b);
       });
     },
     [](IndexedConnector& f) { return Shown(f.ReadNext()); }, "K0000040 NEW", ""},
    {"RecordAndStampChangedRead",
     [](const std::string& path, uint32_t) {
       EditFile(path, [](std::string* b) {
         ReplaceOnce(b, NumberedKey(30) + "OLD", NumberedKey(30) + "NEW");
         BumpStamp(b);
       });
     },
     [](IndexedConnector& f) { return Shown(f.ReadByKey(0, NumberedKey(30))); }, "K0000030 NEW", ""},
    {"OtherProcessSplitsTheRoot",
     [](const std::string& path, uint32_t version) {
       const uint32_t rootBefore = Be32(ReadFileBytes(path), kKey0RootAt);
       InAnotherProcess(path, version, [](IndexedConnector& o) {
         for (uint32_t k = 31; k < 40; ++k)
           if (o.Write(NumberedRecord(k, "NEW")).status != 0) return false;
         for (uint32_t k = 1000; k < 4000; ++k)
           if (o.Write(NumberedRecord(k, "NEW")).status != 0) return false;
         return true;
       });
       ASSERT_NE(Be32(ReadFileBytes(path), kKey0RootAt), rootBefore) << "the root did not move";
     },
     [](IndexedConnector& f) {
       std::string read = Shown(f.ReadNext());
       return read + ", " + Shown(f.ReadByKey(0, NumberedKey(3999)));
     },
     "K0000031 NEW, K0003999 NEW", ""},
    {"SmallerKeyChangeCounter",
     [](const std::string& path, uint32_t) {
       EditFile(path, [](std::string* b) {
         ASSERT_GT(Be32(*b, kKey0CounterAt), 0u);
         PutBe32(b, kKey0CounterAt, 0);
       });
     },
     ReadMissing, "status 98,28", ""},
    {"GreaterKeyChangeCounter",
     [](const std::string& path, uint32_t) {
       EditFile(path, [](std::string* b) { PutBe32(b, kKey0CounterAt, Be32(*b, kKey0CounterAt) + 1); });
     },
     [](IndexedConnector& f) {
       // READ NEXT first, then the READ of the missing key, in this order on every compiler.
       std::string next = Shown(f.ReadNext());
       return ReadMissing(f) + ", " + next;
     },
     "status 23,0, K0000040 OLD", ""},
    {"WrongValidationIdRead",
     [](const std::string& path, uint32_t) { EditFile(path, [](std::string* b) { (*b)[kValidationIdAt] = 'X'; }); },
     ReadMissing, "status 98,27", ""},
    {"WrongValidationIdRewrite",
     [](const std::string& path, uint32_t) { EditFile(path, [](std::string* b) { (*b)[kValidationIdAt] = 'X'; }); },
     [](IndexedConnector& f) { return Shown(f.Rewrite(NumberedRecord(40, "NEW"))); }, "status 98,27", ""},
    {"UnusedKibByteWithoutItsChecksum",
     [](const std::string& path, uint32_t) {
       EditFile(
           path, [](std::string* b) { (*b)[600] = static_cast<char>((*b)[600] ^ 0x5A); }, /*keepChecksums=*/true);
     },
     ReadMissing, "status 98,62", "status 23,0"},
};

class KibRereadTest : public ::testing::TestWithParam<std::tuple<KibChange, uint32_t>> {};

TEST_P(KibRereadTest, TheNextRequestSeesTheKibAsOnTheDisk) {
  const KibChange& c = std::get<0>(GetParam());
  const uint32_t version = std::get<1>(GetParam());
  InstallLocalFileServices();
  ScratchDirectory dir;
  const std::string path = dir.File("KIB.IDX");
  FapClient client;
  IndexedConnector file(client, Description(version));
  ASSERT_EQ(file.Open(path, kKeyedOutput).status, 0u);
  for (uint32_t k = 10; k <= 100; k += 10) ASSERT_EQ(file.Write(NumberedRecord(k, "OLD")).status, 0u);
  ASSERT_EQ(file.Close(), 0u);
  ASSERT_EQ(Be16(ReadFileBytes(path), kVersionAt), version);

  ASSERT_EQ(file.Open(path, kKeyedInOut).status, 0u);
  ASSERT_EQ(file.Start(0, IxRelation::GreaterEqual, NumberedKey(15)).status, 0u);
  // Requests that read the KIB and then find it unchanged.
  ASSERT_EQ(Shown(file.ReadNext()), "K0000020 OLD");
  ASSERT_EQ(Shown(file.ReadByKey(0, NumberedKey(30))), "K0000030 OLD");
  ASSERT_EQ(Shown(file.ReadByKey(0, NumberedKey(40))), "K0000040 OLD");
  // READs of missing keys, answered under the file lock: the first reads the KIB again, the
  // second finds it as the first left it.
  ASSERT_EQ(Shown(file.ReadByKey(0, NumberedKey(15))), "status 23,0");
  ASSERT_EQ(Shown(file.ReadByKey(0, NumberedKey(25))), "status 23,0");
  ASSERT_EQ(file.Start(0, IxRelation::GreaterEqual, NumberedKey(25)).status, 0u);
  ASSERT_EQ(Shown(file.ReadNext()), "K0000030 OLD");

  c.change(path, version);
  if (HasFatalFailure()) return;
  const std::string& expected = version < 4 && !c.expectedV2.empty() ? c.expectedV2 : c.expected;
  EXPECT_EQ(c.after(file), expected);
  IgnoreStatus(file.Close());
}

INSTANTIATE_TEST_SUITE_P(Files, KibRereadTest,
                         ::testing::Combine(::testing::ValuesIn(kChanges), ::testing::Values(2u, 4u)),
                         [](const ::testing::TestParamInfo<std::tuple<KibChange, uint32_t>>& info) {
                           return std::string(std::get<0>(info.param).name) + "_V" +
                                  std::to_string(std::get<1>(info.param));
                         });

// Another process writes records between this one's reads and its own WRITE: the record count
// this process writes back counts them (an oracle: the records in the file).
TEST(KibReread, AnUpdateCountsTheRecordsAnotherProcessWrote) {
  InstallLocalFileServices();
  ScratchDirectory dir;
  const std::string path = dir.File("COUNT.IDX");
  FapClient client;
  IndexedConnector file(client, Description(4));
  ASSERT_EQ(file.Open(path, kKeyedOutput).status, 0u);
  for (uint32_t k = 10; k <= 100; k += 10) ASSERT_EQ(file.Write(NumberedRecord(k, "OLD")).status, 0u);
  ASSERT_EQ(file.Close(), 0u);

  ASSERT_EQ(file.Open(path, kKeyedInOut).status, 0u);
  ASSERT_EQ(file.Start(0, IxRelation::GreaterEqual, NumberedKey(10)).status, 0u);
  for (uint32_t k = 10; k <= 30; k += 10) ASSERT_EQ(Shown(file.ReadNext()), NumberedKey(k) + " OLD");
  InAnotherProcess(path, 4, [](IndexedConnector& o) {
    return o.Write(NumberedRecord(35, "NEW")).status == 0 && o.Write(NumberedRecord(36, "NEW")).status == 0 &&
           o.Delete(NumberedRecord(50, "")).status == 0;
  });
  ASSERT_EQ(Shown(file.ReadNext()), "K0000035 NEW");
  ASSERT_EQ(file.Write(NumberedRecord(37, "OWN")).status, 0u);
  ASSERT_EQ(Shown(file.ReadByKey(0, NumberedKey(37))), "K0000037 OWN");
  ASSERT_EQ(file.Close(), 0u);
  EXPECT_EQ(Be32(ReadFileBytes(path), kRecordCountAt), 12u);  // 10 + 2 - 1 + 1
}

}  // namespace
}  // namespace zep::engine
