/*
 * Drives the record-numbered program file organisation through request messages and checks status,
 * returned data and the bytes left on disk. The fixture's helpers build a request on a FapClient,
 * send it and unpack the response; the handle from Open must be passed on to Read, Write and
 * Close. Records are numbered from 1, and a sequential read depends on the position an earlier
 * read left behind. Later tests look at state outside one handle: the list behind FirstPfdt, the
 * count of open files, and a second process that holds the file.
 */
#include "engine/files/program/program_file.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include "engine/files/open/common_open.h"
#include "engine/host/local_file_services.h"
#include "tests/support/file_test_support.h"
#include "tests/support/fap_client.h"
#include "tests/support/open_modes.h"

namespace zep::engine {
namespace {

using testing::FapClient;
using testing::HoldingChild;
using testing::ReadFileBytes;
using testing::ScratchDirectory;
using testing::WriteFileBytes;

// OpnFlg of the object-file loader: read, sequential and random access, must exist, WITH LOCK.
constexpr uint32_t kLoaderOpen = testing::OpenModes::kKeyedInput | kOpnWithLock;
// OUTPUT with read and write permissions, random access, WITH LOCK.
constexpr uint32_t kOutputOpen = kOpnRead | kOpnWrite | kOpnRandom | kOpnOutput | kOpnWithLock;
// Pins the numeric value of both masks at compile time, so changing a kOpn constant stops the
// build instead of quietly altering the flags these tests send.
static_assert(kLoaderOpen == 0xC980 && kOutputOpen == 0x01A880);

// Fills record n with one letter, starting at 'a', so that the data shows which record was read:
// Records(3, 256) is 768 bytes and record 2 is all 'b'.
std::string Records(int count, uint32_t size) {
  std::string bytes;
  for (int n = 0; n < count; ++n) bytes += std::string(size, static_cast<char>('a' + n));
  return bytes;
}

// Each test gets its own fixture object and so its own dir_; files made by one test are not
// reached through another test's directory object.
class ProgramFileTest : public ::testing::Test {
 protected:
  // Runs before the test body, so the services are in place when the first OPEN is sent.
  void SetUp() override { InstallLocalFileServices(); }

  // Returns the status of the OPEN. A failed OPEN sets the handle to 0, so a test cannot go on
  // with a handle from an earlier call.
  FapStatus Open(FapClient& client, const std::string& name, uint32_t opnFlg, uint32_t recordSize, uint32_t* handle,
                 uint32_t* count = nullptr) {
    client.Request(FapFunc::Open).Int(FapField::Org, FapOrg::ProgramFile).Text(FapField::File, name).OpenFlags(opnFlg);
    // A size of 0 leaves MaxRecLen out of the request, which is a different request from one that
    // carries a zero.
    if (recordSize) client.Int(FapField::MaxRecLen, recordSize);
    FapStatus status = client.Send();
    *handle = status == 0 ? client.Handle() : 0;
    // A response without RecNum gives 0xFFFFFFFF, so a missing count cannot pass for a file of 0
    // records.
    if (count) *count = client.Integer(FapField::RecNum).value_or(0xFFFFFFFF);
    return status;
  }
  // Copies at most length bytes of the area into data, even if the response reports more. Record
  // number 0 and flags 0 mean that the field is not sent, so a request for record 0 has to be
  // built by hand.
  FapStatus Read(FapClient& client, uint32_t handle, uint8_t func, uint32_t recordNumber, uint32_t length,
                 uint32_t flags, std::string* data) {
    std::vector<uint8_t> area(length + 16, 0);
    client.Request(func).HandleField(handle).Int(FapField::RecLen, length);
    if (recordNumber) client.Int(FapField::RecNum, recordNumber);
    if (flags) client.Int(FapField::RdFlg, flags);
    FapStatus status = client.Send(area.data());
    // A response without RecLen counts as no bytes read, which leaves data empty.
    uint32_t read = client.Integer(FapField::RecLen).value_or(0);
    *data = std::string(reinterpret_cast<char*>(area.data()), std::min<uint32_t>(read, length));
    return status;
  }
  // Takes data by value because Send wants a pointer to writable bytes. Unlike Read, it sends
  // RecNum even when it is 0, so the record-zero cases do reach the file method.
  FapStatus Write(FapClient& client, uint32_t handle, uint8_t func, uint32_t recordNumber, std::string data) {
    client.Request(func).HandleField(handle).Int(FapField::RecLen, static_cast<uint32_t>(data.size()));
    client.Int(FapField::RecNum, recordNumber);
    return client.Send(reinterpret_cast<uint8_t*>(data.data()));
  }

  ScratchDirectory dir_;
};

TEST_F(ProgramFileTest, AnObjectFileIsReadByRecordNumber) {
  // The tail of 232 bytes is shorter than a record, so 1000 / 256 gives 3 whole records.
  WriteFileBytes(dir_.File("PROG.OBJ"), Records(3, 256) + std::string(232, 'z'));  // 1,000 bytes
  FapClient client;
  uint32_t handle = 0, count = 0;
  // Asks for the name in lower case while the file on disk is in upper case; CompFile must return
  // the spelling on disk.
  ASSERT_EQ(Open(client, dir_.File("prog.obj"), kLoaderOpen, 256, &handle, &count), 0u);
  EXPECT_EQ(count, 3u);  // the last 232 bytes are not a record
  EXPECT_EQ(client.TextOf(FapField::CompFile).value_or(""), dir_.File("PROG.OBJ"));
  std::string data;
  // OPEN sets no position for sequential reading: READ NEXT fails until a random read has
  // succeeded.
  EXPECT_EQ(Read(client, handle, FapFunc::ReadNext, 0, 256, 0, &data), kStatusNoPosition);
  // Reading record 2 at random sets the position, so the next two sequential reads give record 3
  // and then the end, not the 232 spare bytes.
  ASSERT_EQ(Read(client, handle, FapFunc::ReadRandom, 2, 256, 0, &data), 0u);
  EXPECT_EQ(data, std::string(256, 'b'));
  ASSERT_EQ(Read(client, handle, FapFunc::ReadNext, 0, 256, 0, &data), 0u);
  EXPECT_EQ(data, std::string(256, 'c'));
  EXPECT_EQ(Read(client, handle, FapFunc::ReadNext, 0, 256, 0, &data), kStatusAtEnd);
  struct Case {
    uint32_t recordNumber;
    FapStatus status;
  } cases[] = {{0, kStatusNoRecord}, {4, kStatusNoRecord}, {1, 0}};
  // The valid range is 1 to 3. Record 1 comes last to show that the two failures before it leave
  // the handle usable.
  for (const Case& c : cases) {
    // Built here rather than through Read, which would drop the record number 0.
    client.Request(FapFunc::ReadRandom)
        .HandleField(handle)
        .Int(FapField::RecLen, 256)
        .Int(FapField::RecNum, c.recordNumber);
    uint8_t area[256];
    EXPECT_EQ(client.Send(area), c.status) << c.recordNumber;
  }
  // A missing RecNum is a malformed request and gets another status than a RecNum of 0, which
  // names a record that does not exist.
  client.Request(FapFunc::ReadRandom).HandleField(handle).Int(FapField::RecLen, 256);
  EXPECT_EQ(client.Send(nullptr), kStatusBadRequest);  // no RecNum
  // The data has the exact record size, so the refusal comes from the missing write permission and
  // not from the length.
  EXPECT_EQ(Write(client, handle, FapFunc::WriteRandom, 1, std::string(256, 'x')), kStatusNoRights);
  EXPECT_EQ(client.OnHandle(FapFunc::DeleteRandom, handle), kFapStatusUnsupported);
  EXPECT_EQ(client.Close(handle, FapOrg::ProgramFile), 0u);
}

// A name without a directory is looked up in the directories of the search path, which are
// separated by semicolons. The first one is empty, so the search has to go on to the second, where
// it must match FOUND.OBJ with Found.obj.
TEST_F(ProgramFileTest, ASimpleNameIsFoundAlongTheSearchPath) {
  ASSERT_EQ(::mkdir(dir_.File("first").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir_.File("second").c_str(), 0755), 0);
  WriteFileBytes(dir_.File("second/Found.obj"), Records(2, 256));
  FapClient client;
  std::string searchPath = dir_.File("first") + ";" + dir_.File("second");
  // Built by hand because the search path travels as the second argument of Send, which the Open
  // helper does not offer.
  client.Request(FapFunc::Open).Int(FapField::Org, FapOrg::ProgramFile).Text(FapField::File, "FOUND.OBJ");
  client.OpenFlags(kLoaderOpen).Int(FapField::MaxRecLen, 256);
  ASSERT_EQ(client.Send(nullptr, searchPath.c_str()), 0u);
  EXPECT_EQ(client.TextOf(FapField::CompFile).value_or(""), dir_.File("second/Found.obj"));
  EXPECT_EQ(client.Integer(FapField::RecNum).value_or(0), 2u);
  uint32_t handle = client.Handle();
  std::string data;
  ASSERT_EQ(Read(client, handle, FapFunc::ReadRandom, 2, 256, 0, &data), 0u);
  EXPECT_EQ(data, std::string(256, 'b'));
  EXPECT_EQ(client.Close(handle, FapOrg::ProgramFile), 0u);
}

TEST_F(ProgramFileTest, SeveralRecordsAtOnce) {
  WriteFileBytes(dir_.File("lib.obj"), Records(8, 256));
  FapClient client;
  uint32_t handle = 0;
  ASSERT_EQ(Open(client, dir_.File("lib.obj"), kLoaderOpen, 256, &handle), 0u);
  std::string data;
  // A read shorter than the record still uses up the whole record: bytes 100 to 255 of record 1
  // are skipped by the next sequential read.
  ASSERT_EQ(Read(client, handle, FapFunc::ReadRandom, 1, 100, 0, &data), 0u);
  EXPECT_EQ(data, std::string(100, 'a'));  // a part of the record; the next is record 2
  // With flag 0x01 one read may span records: 1024 / 256 = 4, so records 2 to 5 arrive, starting
  // at file offset 256, and the position moves to record 6.
  ASSERT_EQ(Read(client, handle, FapFunc::ReadNext, 0, 1024, 0x01, &data), 0u);
  EXPECT_EQ(data, Records(8, 256).substr(256, 1024));
  ASSERT_EQ(Read(client, handle, FapFunc::ReadNext, 0, 1024, 0, &data), 0u);  // cut to one record
  EXPECT_EQ(data, std::string(256, 'f'));
  // Asks for 16 records when only 7 and 8 are left. The read succeeds with 512 bytes instead of
  // reporting the end of the file.
  ASSERT_EQ(Read(client, handle, FapFunc::ReadNext, 0, 4096, 0x01, &data), 0u);  // cut at the end
  EXPECT_EQ(data, Records(8, 256).substr(6 * 256));
  EXPECT_EQ(client.Close(handle, FapOrg::ProgramFile), 0u);
}

TEST_F(ProgramFileTest, WritingByRecordNumber) {
  FapClient client;
  uint32_t handle = 0, count = 0;
  ASSERT_EQ(Open(client, dir_.File("new.dat"), kOutputOpen, 100, &handle, &count), 0u);
  EXPECT_EQ(count, 0u);
  // Record n is filled with the digit n, so a record stored in the wrong place shows up in the
  // final comparison.
  for (uint32_t n = 1; n <= 5; ++n)
    ASSERT_EQ(Write(client, handle, FapFunc::WriteRandom, n, std::string(100, static_cast<char>('0' + n))), 0u);
  // The order of the checks shows here. OUTPUT does not allow REWRITE, yet a bad record number or
  // length is reported first; just the last case, with an existing record and the exact length,
  // gets as far as kStatusNotPermitted.
  struct Case {
    uint8_t func;
    uint32_t recordNumber;
    uint32_t length;
    FapStatus status;
  } cases[] = {
      {FapFunc::RewriteRandom, 6, 100, kStatusNoRecord},
      {FapFunc::RewriteRandom, 0, 100, kStatusNoRecord},
      {FapFunc::RewriteRandom, 3, 99, kStatusRecordTooShort},
      {FapFunc::RewriteRandom, 3, 101, kStatusRecordTooLong},
      {FapFunc::WriteRandom, 0, 100, kStatusRecordZero},
      {FapFunc::WriteRandom, 2, 101, kStatusRecordTooLong},
      {FapFunc::WriteRandom, 2, 99, kStatusRecordTooShort},
      {FapFunc::RewriteRandom, 3, 100, kStatusNotPermitted},  // OUTPUT grants no rewrite
  };
  // The refused data is made of 'R', which must not appear in the file afterwards.
  for (const Case& c : cases)
    EXPECT_EQ(Write(client, handle, c.func, c.recordNumber, std::string(c.length, 'R')), c.status)
        << int(c.func) << " " << c.recordNumber << " " << c.length;
  // A record beyond the end leaves a gap of zeros.
  ASSERT_EQ(Write(client, handle, FapFunc::WriteRandom, 8, std::string(100, '8')), 0u);
  // OUTPUT was opened with read permission as well, so the same handle can confirm that record 3
  // was not changed by the refused requests.
  std::string data;
  ASSERT_EQ(Read(client, handle, FapFunc::ReadRandom, 3, 100, 0, &data), 0u);
  EXPECT_EQ(data, std::string(100, '3'));
  EXPECT_EQ(client.Close(handle, FapOrg::ProgramFile), 0u);
  // Record 8 starts at offset 700. Records 6 and 7, bytes 500 to 699, were never written and must
  // read as zeros.
  std::string expected = std::string(100, '1') + std::string(100, '2') + std::string(100, '3') + std::string(100, '4') +
                         std::string(100, '5') + std::string(200, '\0') + std::string(100, '8');
  EXPECT_EQ(ReadFileBytes(dir_.File("new.dat")), expected);

  // OUTPUT of the existing file empties it.
  ASSERT_EQ(Open(client, dir_.File("new.dat"), kOutputOpen, 100, &handle, &count), 0u);
  // A count of 0 proves the truncation: the 800 bytes from before would have given 8 records.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(client.Close(handle, FapOrg::ProgramFile), 0u);
  EXPECT_EQ(ReadFileBytes(dir_.File("new.dat")), "");
}

// Each case starts from a valid OPEN of an existing file and spoils one aspect, so the status can
// be traced to that aspect.
TEST_F(ProgramFileTest, OpenRequestsThatAreRefused) {
  WriteFileBytes(dir_.File("x.obj"), Records(2, 256));
  FapClient client;
  struct Case {
    const char* what;
    uint32_t opnFlg;
    uint32_t recordSize;
    // Further fields, as pairs of tag and value, added after the usual ones. In the last case a
    // maximum block of 2 records is 2 * 256 = 512 bytes, less than the minimum of 1024.
    std::vector<std::pair<uint8_t, uint32_t>> extra;
    FapStatus status;
  } cases[] = {
      {"without WITH LOCK", testing::OpenModes::kKeyedInput, 256, {}, kStatusBadOpenFlags},
      {"I-O", 0xFC80, 256, {}, kStatusBadOpenFlags},
      {"no record size", kLoaderOpen, 0, {}, kStatusBadMaximumRecord},
      {"record size too large", kLoaderOpen, 70000, {}, kStatusBadMaximumRecord},
      {"variable records", kLoaderOpen | kOpnVariableRecords, 256, {}, kStatusBadRecordSizes},
      {"other minimum", kLoaderOpen, 256, {{FapField::MinRecLen, 10}}, kStatusBadRecordSizes},
      {"two block sizes",
       kLoaderOpen,
       256,
       {{FapField::MaxBlkLen, 512}, {FapField::MaxBlkRecs, 2}},
       kStatusBadBlockSizes},
      {"minimum block too large",
       kLoaderOpen,
       256,
       {{FapField::MaxBlkRecs, 2}, {FapField::MinBlkLen, 1024}},
       kStatusBadBlockSizes},
  };
  for (const Case& c : cases) {
    client.Request(FapFunc::Open)
        .Int(FapField::Org, FapOrg::ProgramFile)
        .Text(FapField::File, dir_.File("x.obj"))
        .OpenFlags(c.opnFlg);
    if (c.recordSize) client.Int(FapField::MaxRecLen, c.recordSize);
    for (const auto& field : c.extra) client.Int(field.first, field.second);
    EXPECT_EQ(client.Send(), c.status) << c.what;
  }
  uint32_t handle = 0;
  EXPECT_EQ(Open(client, dir_.File("missing.obj"), kLoaderOpen, 256, &handle), kStatusMustExist);
  // The console name is recognised in either case and with or without the colon, before a file of
  // that name is looked for.
  EXPECT_EQ(Open(client, "con", kLoaderOpen, 256, &handle), kStatusConsole);
  EXPECT_EQ(Open(client, "CON:", kLoaderOpen, 256, &handle), kStatusConsole);
  // No refused OPEN may leave a file counted as open, whatever the stage at which it failed.
  EXPECT_EQ(FmOpenFileCount(), 0u);
}

TEST_F(ProgramFileTest, OpensOfOneFileInTheRunUnit) {
  WriteFileBytes(dir_.File("shared.obj"), Records(4, 256));
  FapClient client;
  uint32_t first = 0, second = 0, output = 0;
  ASSERT_EQ(Open(client, dir_.File("shared.obj"), kLoaderOpen, 256, &first), 0u);
  // A second reader joins the physical file; OUTPUT, another record size or another
  // organisation are refused.
  ASSERT_EQ(Open(client, dir_.path() + "/./SHARED.OBJ", kLoaderOpen, 256, &second), 0u);
  // The second OPEN spelled the path differently, with "/./" and in upper case. One entry in the
  // list proves that both handles share a physical file.
  IoPfdt* pfdt = FirstPfdt();
  ASSERT_NE(pfdt, nullptr);
  EXPECT_EQ(pfdt->next, nullptr);
  // Different statuses for the two conflicts: OUTPUT clashes with the readers' sharing, while a
  // record size of 128 contradicts the 256 the file is already open with.
  EXPECT_EQ(Open(client, dir_.File("shared.obj"), kOutputOpen, 256, &output), kStatusSharingConflict);
  EXPECT_EQ(Open(client, dir_.File("shared.obj"), kLoaderOpen, 128, &output), kStatusOpenOtherwise);
  std::string data;
  ASSERT_EQ(Read(client, second, FapFunc::ReadRandom, 4, 256, 0, &data), 0u);
  EXPECT_EQ(data, std::string(256, 'd'));
  // Closing one handle must leave the physical file open for the other; the entry goes away with
  // the last close.
  EXPECT_EQ(client.Close(first, FapOrg::ProgramFile), 0u);
  ASSERT_EQ(Read(client, second, FapFunc::ReadRandom, 1, 256, 0, &data), 0u);
  EXPECT_EQ(data, std::string(256, 'a'));
  EXPECT_EQ(client.Close(second, FapOrg::ProgramFile), 0u);
  EXPECT_EQ(FirstPfdt(), nullptr);
}

TEST_F(ProgramFileTest, AnotherProcessWritingTheFileKeepsItsOutput) {
  WriteFileBytes(dir_.File("busy.dat"), Records(2, 100));
  // The child opens the file for OUTPUT and reports one character. It has to hold the file in
  // another process, since opens within one run unit are settled differently.
  HoldingChild writer([this] {
    // Deleting the client would release its session and close the file, so it is deliberately
    // never deleted.
    FapClient* client = new FapClient;  // kept open until the process ends
    uint32_t handle = 0;
    return Open(*client, dir_.File("busy.dat"), kOutputOpen, 100, &handle) == 0 ? 'O' : 'F';
  });
  ASSERT_EQ(writer.result(), 'O');
  FapClient client;
  uint32_t handle = 0;
  EXPECT_EQ(Open(client, dir_.File("busy.dat"), kOutputOpen, 100, &handle), kStatusSharingConflict);
  EXPECT_EQ(ReadFileBytes(dir_.File("busy.dat")), "");  // emptied by the writer, not by the refused OPEN
  // Ending the process gives up its hold on the file, so the same OPEN that was refused now
  // succeeds.
  writer.Kill();
  ASSERT_EQ(Open(client, dir_.File("busy.dat"), kOutputOpen, 100, &handle), 0u);
  EXPECT_EQ(client.Close(handle, FapOrg::ProgramFile), 0u);
}

TEST_F(ProgramFileTest, ReleasingTheSessionClosesItsFiles) {
  WriteFileBytes(dir_.File("left.obj"), Records(1, 256));
  {
    // The client leaves this scope without a CLOSE; its destruction alone has to close the file
    // and empty the list.
    FapClient client;
    uint32_t handle = 0;
    ASSERT_EQ(Open(client, dir_.File("left.obj"), kLoaderOpen, 256, &handle), 0u);
    EXPECT_NE(FirstPfdt(), nullptr);
  }
  EXPECT_EQ(FirstPfdt(), nullptr);
}

}  // namespace
}  // namespace zep::engine
