/*
 * Tests relative files from the client's side: requests go through a FapClient, and the checks
 * look at the answered status and fields and often at the raw bytes on disk. The fixture's helpers
 * build one request each, send it and pick the results out of the answer, which client_ holds
 * until the next request. Most tests create a file, close it, reopen it in another mode and then
 * compare. The expected bytes are built from fixed-size slots, a four-byte header followed by the
 * data area. Further tests cover blocked files, several processes extending one file, and a
 * read-only variant whose slots end in terminator bytes.
 */
#include "engine/files/relative/relative_file.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/diagnostic_log.h"
#include "engine/files/open/common_open.h"
#include "engine/files/os/file_settings.h"
#include "engine/files/program/program_file.h"
#include "engine/host/local_file_services.h"
#include "tests/support/file_test_support.h"
#include "tests/support/fap_client.h"
#include "tests/support/open_modes.h"

namespace zep::engine {
namespace {

using testing::FapClient;
using testing::ReadFileBytes;
using testing::ScratchDirectory;
using testing::WriteFileBytes;
using namespace testing::OpenModes;

constexpr uint32_t kM = 8;       // maximum record size of the tests
// With kM 8 a slot is 12 bytes, so record n starts at offset (n - 1) * 12; the expected file sizes
// and gaps below rest on this.
constexpr uint32_t kS = kM + 4;  // slot size

// Values of PosFlg for a START: the relation between the wanted record number and the one given in
// RecNum.
constexpr uint32_t kFirst = 0, kGreater = 16, kEqual = 32, kGreaterEqual = 48, kLess = 64, kLessEqual = 96, kLast = 112;

// Builds the expected image of an occupied slot: the length in bytes 0 and 1, low byte first, 0 in
// byte 2, 1 in byte 3, then the data padded with zeros. The length is a separate argument because
// a shorter REWRITE leaves old bytes behind the new ones: Slot("xyzDEFGH", 3) holds a record of 3
// bytes. The data must not exceed kM bytes, or replace would make the slot longer than kS.
std::string Slot(const std::string& data, uint32_t length) {
  std::string slot(kS, '\0');
  slot[0] = static_cast<char>(length);
  slot[1] = static_cast<char>(length >> 8);
  slot[3] = 1;
  slot.replace(4, data.size(), data);
  return slot;
}

// How an OPEN asks for blocks: MaxBlkLen, and BlkSize (the RUN-REL-FILES setting); 0: not sent.
struct Blocking {
  uint32_t maxBlkLen = 0;
  uint32_t blkSize = 0;
};

class RelativeFileTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallLocalFileServices(); }

  // Sends an OPEN that always asks for variable-length records, whatever opnFlg says. The handle
  // is set to 0 when the OPEN is refused. The answer stays in client_, so a caller can still read
  // its RecNum afterwards.
  FapStatus Open(const std::string& name, uint32_t opnFlg, uint32_t* handle, uint32_t maximum = kM,
                 uint32_t minimum = 0, Blocking blocking = {}) {
    client_.Request(FapFunc::Open).Int(FapField::Org, FapOrg::Relative).Text(FapField::File, dir_.File(name));
    client_.OpenFlags(opnFlg | kOpnVariableRecords).Int(FapField::MaxRecLen, maximum).Int(FapField::MinRecLen, minimum);
    if (blocking.maxBlkLen) client_.Int(FapField::MaxBlkLen, blocking.maxBlkLen);
    if (blocking.blkSize) client_.Int(FapField::BlkSize, blocking.blkSize);
    FapStatus status = client_.Send();
    *handle = status == 0 ? client_.Handle() : 0;
    return status;
  }
  // A failure is recorded but does not end the test; the caller then goes on with handle 0.
  uint32_t MustOpen(const std::string& name, uint32_t opnFlg) {
    uint32_t handle = 0;
    EXPECT_EQ(Open(name, opnFlg, &handle), 0u);
    return handle;
  }
  // Serves four functions. The record number n is sent with WriteRandom and RewriteRandom only;
  // for WriteNext and RewriteLast it is ignored, and the tests pass 0. The data is taken by value
  // because Send needs a pointer to bytes that are not const.
  FapStatus Write(uint32_t handle, uint32_t n, std::string data, uint8_t func = FapFunc::WriteRandom) {
    client_.Request(func).HandleField(handle).Int(FapField::RecLen, static_cast<uint32_t>(data.size()));
    if (func == FapFunc::WriteRandom || func == FapFunc::RewriteRandom) client_.Int(FapField::RecNum, n);
    return client_.Send(reinterpret_cast<uint8_t*>(data.data()));
  }
  // A READ: the status, the record and the record number answered.
  FapStatus Read(uint32_t handle, uint8_t func, uint32_t n, std::string* record, uint32_t* number = nullptr,
                 uint32_t capacity = kM) {
    // One byte more than the capacity sent in RecLen, and filled with a visible character so that
    // bytes the READ did not write stand out in a failed comparison.
    std::vector<uint8_t> area(capacity + 1, '#');
    client_.Request(func).HandleField(handle).Int(FapField::RecLen, capacity);
    if (func == FapFunc::ReadRandom) client_.Int(FapField::RecNum, n);
    FapStatus status = client_.Send(area.data());
    // RecLen now comes from the answer. Its value is limited to the capacity when the record is
    // copied out, so a larger answered length cannot read past the area.
    uint32_t length = client_.Integer(FapField::RecLen).value_or(0);
    *record = std::string(reinterpret_cast<char*>(area.data()), std::min(length, capacity));
    if (number) *number = client_.Integer(FapField::RecNum).value_or(0);
    return status;
  }
  // Positions by relation and number. A found value of 0 means that the answer carried no record
  // number, or 0 itself, so check the status first.
  FapStatus Start(uint32_t handle, uint32_t relation, uint32_t n, uint32_t* found) {
    client_.Request(FapFunc::PositionRandom)
        .HandleField(handle)
        .Int(FapField::PosFlg, relation)
        .Int(FapField::RecNum, n);
    FapStatus status = client_.Send();
    *found = client_.Integer(FapField::RecNum).value_or(0);
    return status;
  }
  FapStatus Delete(uint32_t handle, uint32_t n) {
    return client_.Request(FapFunc::DeleteRandom).HandleField(handle).Int(FapField::RecNum, n).Send();
  }
  FapStatus Close(uint32_t handle) { return client_.Close(handle, FapOrg::Relative); }

  // Creates records at the given numbers (data "R<n>").
  void Create(const std::string& name, const std::vector<uint32_t>& numbers) {
    // An empty list of numbers is allowed and leaves just the file that the OPEN for output makes.
    uint32_t handle = MustOpen(name, kKeyedOutput);
    for (uint32_t n : numbers) EXPECT_EQ(Write(handle, n, "R" + std::to_string(n)), 0u);
    EXPECT_EQ(Close(handle), 0u);
  }

  // The local methods and the block pool's hooks are in place before the client's session is
  // established: the session makes the pool.
  struct Services {
    // Members are constructed in the order of their declaration, and before SetUp runs. services_
    // must therefore stay above client_; the call in SetUp alone would come too late.
    Services() { InstallLocalFileServices(); }
  } services_;
  ScratchDirectory dir_;
  // Declared last, so it is destroyed first, while dir_ still exists.
  FapClient client_;
};

TEST_F(RelativeFileTest, AWriteBeyondTheEndLeavesZeroSlotsBefore) {
  Create("REL", {5});
  std::string bytes = ReadFileBytes(dir_.File("REL"));
  // Record 5 starts at 4 * 12 = 48, so the file has 60 bytes, the first 48 of them zero.
  EXPECT_EQ(bytes, std::string(4 * kS, '\0') + Slot("R5", 2));
  uint32_t handle = MustOpen("REL", kKeyedInput);
  // The default of 99 tells a missing field from an answered 0.
  EXPECT_EQ(client_.Integer(FapField::RecNum).value_or(99), 0u);
  std::string record;
  uint32_t number = 0;
  EXPECT_EQ(Read(handle, FapFunc::ReadNext, 0, &record, &number), 0u);
  EXPECT_EQ(record, "R5");
  EXPECT_EQ(number, 5u);
  // The first READ past the last record answers the end and gives up the position, so a second one
  // in the same direction finds none.
  EXPECT_EQ(Read(handle, FapFunc::ReadNext, 0, &record), kStatusAtEnd);
  EXPECT_EQ(Read(handle, FapFunc::ReadNext, 0, &record), kStatusNoPosition);
  EXPECT_EQ(Close(handle), 0u);
}

// The same requests on a file without blocks and on block-addressed files (written behind,
// slots packed across blocks, one slot crossing a block edge with 30-byte blocks) store the
// same bytes; reads before CLOSE see what is still in the pool only.
TEST_F(RelativeFileTest, BlockedAndUnblockedFilesStoreTheSameBytes) {
  constexpr uint32_t kRandomOnly = kOpnWrite | kOpnRewrite | kOpnRead | kOpnDelete | kOpnRandom;
  struct Case {
    const char* what;
    uint32_t access;  // the access bits of both OPENs
    Blocking blocking;
  };
  // The index of a case also names its file, B0 to B3, so no case sees the bytes of another.
  const Case cases[] = {
      {"no blocks", kOpnSequential | kOpnRandom, {}},
      {"MaxBlkLen 4096", kOpnSequential | kOpnRandom, {4096, 0}},
      {"BLOCK-SIZE 100, raised to 4096", kOpnSequential | kOpnRandom, {0, 100}},
      {"30-byte blocks, random access only", kOpnRandom, {30, 0}},
  };
  std::string slot1 = std::string(4, '\0') + "R1" + std::string(6, '\0');                // deleted: the data stays
  // The length 4 is given explicitly because the header contains zero bytes, at which a plain C
  // string would end. Rewriting "R3" with "X" sets the length to 1 and leaves the 3 in place.
  std::string slot3 = std::string("\x01\x00\x00\x01", 4) + "X3" + std::string(6, '\0');  // shorter REWRITE
  // Slots 4 to 11 are the eight empty ones, which makes 12 slots or 144 bytes. With 30-byte
  // blocks, slot 3 takes bytes 24 to 35 and so crosses the edge at 30.
  const std::string expected = slot1 + Slot("TWO", 3) + slot3 + std::string(8 * kS, '\0') + Slot("TWELVE", 6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = std::string("B") + std::to_string(&c - cases);
    uint32_t handle = 0;
    // The records are written out of order, 3 before 1, so the blocked cases must also fill in a
    // slot in front of one already stored.
    ASSERT_EQ(Open(name, kOpnWrite | c.access | kOpnOutput | kOpnWithLock, &handle, kM, 0, c.blocking), 0u);
    EXPECT_EQ(Write(handle, 3, "R3"), 0u);
    EXPECT_EQ(Write(handle, 1, "R1"), 0u);
    EXPECT_EQ(Write(handle, 12, "TWELVE"), 0u);
    EXPECT_EQ(Close(handle), 0u);
    ASSERT_EQ(Open(name, kRandomOnly | c.access | kOpnMustExist | kOpnWithLock, &handle, kM, 0, c.blocking), 0u);
    // The second OPEN works on what the first one stored: a shorter record, a deletion, and a
    // WRITE into slot 2, which was left empty until now.
    EXPECT_EQ(Write(handle, 3, "X", FapFunc::RewriteRandom), 0u);
    EXPECT_EQ(Delete(handle, 1), 0u);
    EXPECT_EQ(Write(handle, 2, "TWO"), 0u);
    // Slot 2 was filled by the request just before, so the duplicate has to be noticed even if
    // that record has not reached the disk yet.
    EXPECT_EQ(Write(handle, 2, "AGAIN"), kRelStatusDuplicate);
    std::string record;
    EXPECT_EQ(Read(handle, FapFunc::ReadRandom, 3, &record), 0u);
    EXPECT_EQ(record, "X");
    EXPECT_EQ(Read(handle, FapFunc::ReadRandom, 1, &record), kStatusNoRecord);
    EXPECT_EQ(Read(handle, FapFunc::ReadRandom, 4, &record), kStatusNoRecord);
    EXPECT_EQ(Read(handle, FapFunc::ReadRandom, 12, &record), 0u);
    EXPECT_EQ(record, "TWELVE");
    EXPECT_EQ(Close(handle), 0u);
    // Compared after the CLOSE only, since blocked files may hold data back until then.
    EXPECT_EQ(ReadFileBytes(dir_.File(name)), expected);
  }
}

// A block-addressed file read in sequence before its blocks are written: the slots between
// the old end and a far record are empty, not the end of the file.
TEST_F(RelativeFileTest, ABlockedFileReadsItsUnwrittenBlocks) {
  uint32_t handle = 0;
  ASSERT_EQ(Open("FAR", kKeyedOptionalInOut | kOpnWithLock, &handle, kM, 0, {4096, 0}), 0u);
  EXPECT_EQ(Write(handle, 1, "ONE"), 0u);
  // Slot 700 starts at 699 * 12 = 8388, and 8388 / 4096 gives block 2, counted from 0. Block 1
  // covers bytes 4096 to 8191, which lie wholly within the gap.
  EXPECT_EQ(Write(handle, 700, "FAR"), 0u);  // in block 2; block 1 is never written
  uint32_t found = 0;
  // Puts the position in front of record 1, so the READ NEXT that follows returns that record
  // itself.
  EXPECT_EQ(Start(handle, kFirst, 0, &found), 0u);
  std::string record;
  uint32_t number = 0;
  EXPECT_EQ(Read(handle, FapFunc::ReadNext, 0, &record, &number), 0u);
  EXPECT_EQ(number, 1u);
  EXPECT_EQ(Read(handle, FapFunc::ReadNext, 0, &record, &number), 0u);
  EXPECT_EQ(record, "FAR");
  EXPECT_EQ(number, 700u);
  EXPECT_EQ(Read(handle, FapFunc::ReadNext, 0, &record), kStatusAtEnd);
  // After the end was answered, reading backwards starts from past the last record, so 700 comes
  // again before the empty slots are skipped down to 1.
  EXPECT_EQ(Read(handle, FapFunc::ReadPrevious, 0, &record, &number), 0u);
  EXPECT_EQ(number, 700u);
  EXPECT_EQ(Read(handle, FapFunc::ReadPrevious, 0, &record, &number), 0u);
  EXPECT_EQ(number, 1u);
  // The blocks are written behind: CLOSE writes them.
  EXPECT_LT(ReadFileBytes(dir_.File("FAR")).size(), 700 * kS);
  EXPECT_EQ(Close(handle), 0u);
  // 1 + 698 + 1 slots make 8400 bytes: the slots in the gap must be zero on disk as well.
  EXPECT_EQ(ReadFileBytes(dir_.File("FAR")), Slot("ONE", 3) + std::string(698 * kS, '\0') + Slot("FAR", 3));
}

TEST_F(RelativeFileTest, AFarWriteExtendsTheFileSparsely) {
  // The file is 2000000 * 12 = 24000000 bytes long on paper, while the test accepts less than
  // 6000000 bytes of allocated space.
  constexpr uint32_t kFar = 2000000;
  Create("SPARSE", {kFar});
  struct stat st;
  ASSERT_EQ(::stat(dir_.File("SPARSE").c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), uint64_t{kFar} * kS);
  // st_blocks counts units of 512 bytes, whatever the block size of the file system. The test
  // needs a file system that supports holes.
  EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, uint64_t{kFar} * kS / 4);  // the gap holds no blocks
  uint32_t handle = MustOpen("SPARSE", kKeyedInput);
  std::string record;
  EXPECT_EQ(Read(handle, FapFunc::ReadRandom, kFar - 1, &record), kStatusNoRecord);
  EXPECT_EQ(Read(handle, FapFunc::ReadRandom, kFar, &record), 0u);
  // "R2000000" is exactly 8 characters, the maximum record size; a larger kFar with more digits
  // would no longer fit.
  EXPECT_EQ(record, "R2000000");
  EXPECT_EQ(Close(handle), 0u);
}

TEST_F(RelativeFileTest, RandomRequestsAnswerTheirStatuses) {
  Create("RND", {1, 2, 3});
  uint32_t handle = MustOpen("RND", kKeyedInOut);
  std::string record;
  // The requests are functions so that they run in the loop below, not while the table is built.
  // The order matters: record 3 is deleted, then read, deleted again and rewritten in vain, and at
  // last written anew. The READs in the table all fail, so the two LAST requests find no record
  // read before them.
  struct Case {
    const char* what;
    std::function<FapStatus()> request;
    FapStatus status;
  };
  const Case cases[] = {
      {"WRITE of an existing record", [&] { return Write(handle, 2, "X"); }, kRelStatusDuplicate},
      {"WRITE of record 0", [&] { return Write(handle, 0, "X"); }, kStatusRecordZero},
      {"WRITE too long", [&] { return Write(handle, 4, std::string(kM + 1, 'x')); }, kStatusRecordTooLong},
      {"READ of record 0", [&] { return Read(handle, FapFunc::ReadRandom, 0, &record); }, kStatusNoRecord},
      {"READ beyond the end", [&] { return Read(handle, FapFunc::ReadRandom, 4, &record); }, kStatusNoRecord},
      {"DELETE of record 3", [&] { return Delete(handle, 3); }, 0},
      {"READ of the deleted record", [&] { return Read(handle, FapFunc::ReadRandom, 3, &record); }, kStatusNoRecord},
      {"DELETE again", [&] { return Delete(handle, 3); }, kStatusNoRecord},
      {"REWRITE of the deleted record", [&] { return Write(handle, 3, "X", FapFunc::RewriteRandom); }, kStatusNoRecord},
      {"REWRITE beyond the end", [&] { return Write(handle, 9, "X", FapFunc::RewriteRandom); }, kStatusNoRecord},
      {"WRITE into the deleted slot", [&] { return Write(handle, 3, "NEW3"); }, 0},
      {"REWRITE LAST without a record read", [&] { return Write(handle, 0, "X", FapFunc::RewriteLast); },
       kRelStatusNoCurrentRecord},
      {"DELETE LAST without a record read", [&] { return client_.OnHandle(FapFunc::DeleteLast, handle); },
       kRelStatusNoCurrentRecord},
      {"READ without RecLen",
       [&] { return client_.Request(FapFunc::ReadRandom).HandleField(handle).Int(FapField::RecNum, 1).Send(); },
       kStatusBadRequest},
  };
  for (const Case& c : cases) EXPECT_EQ(c.request(), c.status) << c.what;
  // Shows that the failed REWRITEs and the refused requests after the WRITE left its data alone.
  EXPECT_EQ(Read(handle, FapFunc::ReadRandom, 3, &record), 0u);
  EXPECT_EQ(record, "NEW3");
  EXPECT_EQ(Close(handle), 0u);
}

TEST_F(RelativeFileTest, DeleteAndShorterRewriteKeepTheOldBytes) {
  uint32_t handle = MustOpen("KEEP", kKeyedOutput);
  EXPECT_EQ(Write(handle, 1, "ABCDEFGH"), 0u);
  EXPECT_EQ(Write(handle, 2, "IJKLMNOP"), 0u);
  EXPECT_EQ(Write(handle, 3, "QR"), 0u);  // WRITE fills the rest with zeros
  EXPECT_EQ(Close(handle), 0u);
  handle = MustOpen("KEEP", kKeyedInOut);
  EXPECT_EQ(Write(handle, 1, "xyz", FapFunc::RewriteRandom), 0u);
  EXPECT_EQ(Delete(handle, 2), 0u);
  EXPECT_EQ(Close(handle), 0u);
  // In slot 1 only three bytes and the length changed. In slot 2 the DELETE cleared the four
  // header bytes and left the data, so an empty slot is known by its header, not by zeros
  // throughout.
  std::string expected = Slot("xyzDEFGH", 3) + std::string(4, '\0') + "IJKLMNOP" + Slot("QR", 2);
  EXPECT_EQ(ReadFileBytes(dir_.File("KEEP")), expected);
}

TEST_F(RelativeFileTest, StartFindsTheRecordInTheRelationsDirection) {
  // The gaps at 1, 3, 6 and 7 let the relations be tried with numbers that have no record.
  Create("START", {2, 4, 5, 8});
  uint32_t handle = MustOpen("START", kKeyedInput);
  struct Case {
    uint32_t relation;
    uint32_t n;
    FapStatus status;
    uint32_t found;
  };
  // START skips empty slots in the direction of the relation: greater or equal 3 finds 4, less or
  // equal 7 passes 7 and 6 and finds 5. A number past the end is allowed when searching down, so
  // less or equal 100 finds 8. Equal does not search: 3 is an empty slot and fails.
  const Case cases[] = {
      {kFirst, 0, 0, 2},
      {kEqual, 4, 0, 4},
      {kEqual, 3, kStatusNoRecord, 0},
      {kEqual, 0, kStatusNoRecord, 0},
      {kGreater, 5, 0, 8},
      {kGreater, 8, kStatusNoRecord, 0},
      {kGreaterEqual, 3, 0, 4},
      {kGreaterEqual, 0, 0, 2},
      {kLess, 4, 0, 2},
      {kLess, 1, kStatusNoRecord, 0},
      {kLess, 2, kStatusNoRecord, 0},
      {kLessEqual, 7, 0, 5},
      {kLessEqual, 0, kStatusNoRecord, 0},
      {kLessEqual, 100, 0, 8},
      {kLast, 0, 0, 8},
  };
  for (const Case& c : cases) {
    uint32_t found = 0;
    EXPECT_EQ(Start(handle, c.relation, c.n, &found), c.status) << c.relation << " " << c.n;
    // The number is compared for successful cases only; in the others the 0 in the table is a mere
    // filler.
    if (c.status == 0) {
      EXPECT_EQ(found, c.found) << c.relation << " " << c.n;
    }
  }
  // READ NEXT and PREVIOUS go on from the START.
  uint32_t found = 0, number = 0;
  std::string record;
  // The loop left the position wherever its last START put it, so a new START is needed. It finds
  // 4, and the first READ NEXT returns 4, not 5: a START stands before its record, while a READ
  // moves past it.
  ASSERT_EQ(Start(handle, kGreaterEqual, 3, &found), 0u);
  EXPECT_EQ(Read(handle, FapFunc::ReadNext, 0, &record, &number), 0u);
  EXPECT_EQ(number, 4u);
  EXPECT_EQ(Read(handle, FapFunc::ReadNext, 0, &record, &number), 0u);
  EXPECT_EQ(number, 5u);
  EXPECT_EQ(Read(handle, FapFunc::ReadPrevious, 0, &record, &number), 0u);
  EXPECT_EQ(number, 4u);
  EXPECT_EQ(Read(handle, FapFunc::ReadPrevious, 0, &record, &number), 0u);
  EXPECT_EQ(number, 2u);
  EXPECT_EQ(Read(handle, FapFunc::ReadPrevious, 0, &record, &number), kStatusAtEnd);
  EXPECT_EQ(Read(handle, FapFunc::ReadPrevious, 0, &record, &number), kStatusNoPosition);
  EXPECT_EQ(Close(handle), 0u);
}

TEST_F(RelativeFileTest, ReadingInSequenceFollowsThePositionState) {
  Create("SEQ", {1, 3});
  uint32_t handle = MustOpen("SEQ", kKeyedInput);
  std::string record;
  uint32_t number = 0;
  // Unlike a second READ in the same direction, one that turns round after the end still works:
  // here NEXT finds record 1, and further down PREVIOUS finds record 3.
  EXPECT_EQ(Read(handle, FapFunc::ReadPrevious, 0, &record), kStatusAtEnd);  // right after OPEN
  EXPECT_EQ(Read(handle, FapFunc::ReadNext, 0, &record, &number), 0u);       // from before the start
  EXPECT_EQ(number, 1u);
  // Slot 2 is empty and is passed over without a status of its own.
  EXPECT_EQ(Read(handle, FapFunc::ReadNext, 0, &record, &number), 0u);
  EXPECT_EQ(number, 3u);
  EXPECT_EQ(Read(handle, FapFunc::ReadNext, 0, &record), kStatusAtEnd);
  EXPECT_EQ(Read(handle, FapFunc::ReadPrevious, 0, &record, &number), 0u);  // from past the end
  EXPECT_EQ(number, 3u);
  // A record longer than the area is cut and answered with Info.
  EXPECT_EQ(Read(handle, FapFunc::ReadRandom, 3, &record, &number, 1), 0u);
  EXPECT_EQ(record, "R");
  // Info belongs to the answer of the READ just made, so it must be fetched before the next
  // request replaces that answer.
  EXPECT_EQ(client_.Integer(FapField::Info).value_or(0), kRelStatusRecordCut);
  EXPECT_EQ(Close(handle), 0u);
}

TEST_F(RelativeFileTest, RewriteAndDeleteOfTheRecordLastRead) {
  Create("LAST", {1, 2});
  uint32_t handle = MustOpen("LAST", kKeyedInOut);
  std::string record;
  ASSERT_EQ(Read(handle, FapFunc::ReadNext, 0, &record), 0u);
  EXPECT_EQ(Write(handle, 0, "ONE", FapFunc::RewriteLast), 0u);
  // A successful REWRITE LAST uses up the current record, so the same request needs another READ
  // first.
  EXPECT_EQ(Write(handle, 0, "ONE", FapFunc::RewriteLast), kRelStatusNoCurrentRecord);
  ASSERT_EQ(Read(handle, FapFunc::ReadNext, 0, &record), 0u);
  EXPECT_EQ(client_.OnHandle(FapFunc::DeleteLast, handle), 0u);
  EXPECT_EQ(Close(handle), 0u);
  // The DELETE clears the header of slot 2 and keeps its data, just as a DELETE by number does.
  EXPECT_EQ(ReadFileBytes(dir_.File("LAST")), Slot("ONE", 3) + std::string(4, '\0') + "R2" + std::string(6, '\0'));
}

TEST_F(RelativeFileTest, WriteNextAppendsAndExtendStartsAfterTheLastRecord) {
  Create("NEXT", {1, 2, 3});
  // Deleting record 3 leaves its slot in the file, which gives the EXTEND below an empty slot at
  // the end to deal with.
  uint32_t handle = MustOpen("NEXT", kKeyedInOut);
  EXPECT_EQ(Delete(handle, 3), 0u);
  EXPECT_EQ(Close(handle), 0u);
  // EXTEND of an unshared file cuts the trailing empty slot and writes from there.
  handle = MustOpen("NEXT", kKeyedExtend | kOpnWithLock);
  // The OPEN for extend answers the number of the last record, 2, and each WRITE NEXT answers the
  // number it gave: 3, then 4.
  EXPECT_EQ(client_.Integer(FapField::RecNum).value_or(0), 2u);
  EXPECT_EQ(Write(handle, 0, "N3", FapFunc::WriteNext), 0u);
  EXPECT_EQ(client_.Integer(FapField::RecNum).value_or(0), 3u);
  EXPECT_EQ(Write(handle, 0, "N4", FapFunc::WriteNext), 0u);
  EXPECT_EQ(client_.Integer(FapField::RecNum).value_or(0), 4u);
  EXPECT_EQ(Close(handle), 0u);
  EXPECT_EQ(ReadFileBytes(dir_.File("NEXT")).size(), 4 * kS);
  // A shared file reuses trailing empty slots.
  handle = MustOpen("NEXT", kKeyedInOut);
  // Both trailing records go, so slots 3 and 4 are empty but the file keeps its 48 bytes.
  EXPECT_EQ(Delete(handle, 4), 0u);
  EXPECT_EQ(Delete(handle, 3), 0u);
  EXPECT_EQ(Close(handle), 0u);
  handle = MustOpen("NEXT", kKeyedExtend);
  EXPECT_EQ(client_.Integer(FapField::RecNum).value_or(0), 2u);
  EXPECT_EQ(Write(handle, 0, "S3", FapFunc::WriteNext), 0u);
  EXPECT_EQ(client_.Integer(FapField::RecNum).value_or(0), 3u);
  EXPECT_EQ(Close(handle), 0u);
  // S3 went into slot 3, and the empty slot 4 is still there, hence four slots for three records.
  EXPECT_EQ(ReadFileBytes(dir_.File("NEXT")).size(), 4 * kS);
}

TEST_F(RelativeFileTest, OpenChecksTheRequestAndTheFile) {
  // 13 bytes are one slot and one byte over, so no whole number of 12-byte slots fits.
  WriteFileBytes(dir_.File("ODD"), std::string(kS + 1, '\0'));
  WriteFileBytes(dir_.File("GOOD"), Slot("A", 1));
  struct Case {
    const char* what;
    std::string name;
    uint32_t maximum;
    uint32_t minimum;
    FapStatus status;
  };
  const Case cases[] = {
      {"size not a whole number of slots", "ODD", kM, 0, kStatusBadMaximumRecord},
      {"maximum above 65535", "GOOD", 65536, 0, kStatusBadMaximumRecord},
      {"minimum not below the maximum", "GOOD", kM, kM, kStatusBadRecordSizes},
      {"missing file", "MISSING", kM, 0, kStatusMustExist},
  };
  for (const Case& c : cases) {
    uint32_t handle = 0;
    EXPECT_EQ(Open(c.name, kKeyedInput, &handle, c.maximum, c.minimum), c.status) << c.what;
  }
  // A second connector must give the same record sizes; the common open refuses another
  // maximum before the organisation sees it.
  uint32_t first = MustOpen("GOOD", kKeyedInput);
  uint32_t second = 0;
  EXPECT_EQ(Open("GOOD", kKeyedInput, &second, kM + 1, 0), kStatusOpenOtherwise);
  EXPECT_EQ(Open("GOOD", kKeyedInput, &second, kM, 1), kRelStatusMinimumDiffers);
  EXPECT_EQ(Close(first), 0u);
}

TEST_F(RelativeFileTest, ConnectorsNeedTheirRights) {
  Create("RIGHTS", {1});
  uint32_t handle = MustOpen("RIGHTS", kKeyedInput);
  std::string record;
  // On this input connector a WRITE or DELETE by number is answered with missing rights, but WRITE
  // NEXT with a different status, not permitted. Keep the two apart.
  EXPECT_EQ(Write(handle, 2, "X"), kStatusNoRights);
  EXPECT_EQ(Write(handle, 0, "X", FapFunc::WriteNext), kStatusNotPermitted);
  EXPECT_EQ(Delete(handle, 1), kStatusNoRights);
  EXPECT_EQ(Close(handle), 0u);
  handle = MustOpen("RIGHTS", kKeyedOutput);
  EXPECT_EQ(Read(handle, FapFunc::ReadRandom, 1, &record), kStatusNotPermitted);
  EXPECT_EQ(Close(handle), 0u);
}

TEST_F(RelativeFileTest, ProcessesExtendingOneFileLoseNoRecord) {
  const std::string path = dir_.File("SHARED");
  // Makes an empty file before the fork, so that every child extends the same one.
  Create("SHARED", {});
  constexpr int kChildren = 3, kRecords = 40;
  std::vector<pid_t> children;
  for (int child = 0; child < kChildren; ++child) {
    // Each child makes its own client and session instead of using the one copied from the parent.
    // It reports by exit code: 2 for the OPEN, 3 for a WRITE, 4 for the CLOSE. It must leave
    // through _exit, which runs no destructors, so the fixture's directory object is not torn down
    // in the child while the others still use the file.
    pid_t pid = ::fork();
    if (pid == 0) {
      InstallLocalFileServices();
      FapClient client;
      client.Request(FapFunc::Open).Int(FapField::Org, FapOrg::Relative).Text(FapField::File, path);
      // Opened without kOpnWithLock, unlike the extend of an unshared file above, since all the
      // children have the file open at once.
      client.OpenFlags(kKeyedExtend | kOpnVariableRecords).Int(FapField::MaxRecLen, kM).Int(FapField::MinRecLen, 0);
      if (client.Send() != 0) ::_exit(2);
      uint32_t handle = client.Handle();
      for (int n = 0; n < kRecords; ++n) {
        // At most four characters, as in "2-39", so each record fits into the 8 bytes.
        std::string data = std::to_string(child) + "-" + std::to_string(n);
        client.Request(FapFunc::WriteNext)
            .HandleField(handle)
            .Int(FapField::RecLen, static_cast<uint32_t>(data.size()));
        if (client.Send(reinterpret_cast<uint8_t*>(data.data())) != 0) ::_exit(3);
      }
      ::_exit(client.Close(handle, FapOrg::Relative) == 0 ? 0 : 4);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Checks for a normal exit first, because the exit code has a meaning only then.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  uint32_t handle = MustOpen("SHARED", kKeyedInput);
  // The limit of 1000 in the loop below ends the test even if the READs never come to an end.
  std::vector<std::string> records;
  std::string record;
  while (records.size() < 1000 && Read(handle, FapFunc::ReadNext, 0, &record) == 0) records.push_back(record);
  EXPECT_EQ(Close(handle), 0u);
  EXPECT_EQ(records.size(), size_t{kChildren * kRecords});
  // 3 * 40 = 120 records in 120 slots, or 1440 bytes. The count shows that no record was
  // overwritten, the size that no slot was left empty.
  EXPECT_EQ(ReadFileBytes(path).size(), size_t{kChildren * kRecords} * kS);
}

// The terminator variant (format selection 1 or 2): slots of M data bytes and 1 or 2
// terminator bytes, read only. A line feed (after a carriage return with two bytes) ends a
// record, 0 marks an empty slot; other terminators are damaged slots.
TEST_F(RelativeFileTest, TheTerminatorVariantReadsLines) {
  struct Format {
    uint8_t selection;
    std::string bytes;
  };
  // The lengths are explicit because the texts contain a zero byte. They are three slots each: 3 *
  // 9 = 27 with one terminator byte, 3 * 10 = 30 with two. Slot 2 has data but a 0 as terminator,
  // so it must count as empty.
  const Format formats[] = {
      {1, std::string("ALPHA   \nEMPTYSLT\0BRAVO   \n", 27)},
      {12, std::string("ALPHA   \r\nEMPTYSLT\r\0BRAVO   \r\n", 30)},
  };
  // Used in place of the fixture's Open, which always asks for variable-length records; this
  // variant refuses those.
  auto open = [&](const std::string& name, uint32_t opnFlg, uint32_t* handle, bool variable = false) {
    client_.Request(FapFunc::Open).Int(FapField::Org, FapOrg::Relative).Text(FapField::File, dir_.File(name));
    client_.OpenFlags(opnFlg | (variable ? kOpnVariableRecords : 0)).Int(FapField::MaxRecLen, kM);
    if (variable) client_.Int(FapField::MinRecLen, 1);
    FapStatus status = client_.Send();
    *handle = status == 0 ? client_.Handle() : 0;
    return status;
  };
  for (const Format& f : formats) {
    SCOPED_TRACE(static_cast<int>(f.selection));
    WriteFileBytes(dir_.File("LINES.REL"), f.bytes);
    // A process-wide setting, so it has to be in place before the OPENs that depend on it and is
    // put back to 0 at the end of the test for the tests that follow.
    TheFileSettings().relativeFormatSelection = f.selection;
    uint32_t handle = 0;
    ASSERT_EQ(open("LINES.REL", kKeyedInput, &handle), 0u);
    std::string record;
    uint32_t number = 0;
    EXPECT_EQ(Read(handle, FapFunc::ReadNext, 0, &record, &number), 0u);
    EXPECT_EQ(record, "ALPHA   ");
    EXPECT_EQ(number, 1u);
    EXPECT_EQ(Read(handle, FapFunc::ReadNext, 0, &record, &number), 0u);
    EXPECT_EQ(record, "BRAVO   ");
    EXPECT_EQ(number, 3u);
    EXPECT_EQ(Read(handle, FapFunc::ReadNext, 0, &record, &number), kStatusAtEnd);
    EXPECT_EQ(Read(handle, FapFunc::ReadRandom, 2, &record), kStatusNoRecord);
    EXPECT_EQ(Close(handle), 0u);
    // Files opened for writing, or with variable-length records, are refused.
    EXPECT_EQ(open("LINES.REL", kKeyedInOut, &handle), kStatusNoRights);
    EXPECT_EQ(open("LINES.REL", kKeyedInput, &handle, true), kRelStatusMaximumDiffers);
    // A damaged terminator.
    std::string damaged = f.bytes;
    // Index 8 is the first byte after the data of slot 1: the line feed in the first format, the
    // carriage return in the second.
    damaged[kM] = 'x';
    WriteFileBytes(dir_.File("LINES.REL"), damaged);
    ASSERT_EQ(open("LINES.REL", kKeyedInput, &handle), 0u);
    // The log is switched on for the one READ that must fail and off again right after it, so the
    // file holds the report of this READ.
    SetDiagnosticLogSettings(dir_.File(""), kLog98Errors);
    EXPECT_EQ(Read(handle, FapFunc::ReadNext, 0, &record), kRelStatusDamagedSlot);
    SetDiagnosticLogSettings("", 0);
    EXPECT_EQ(Close(handle), 0u);
    // The damaged slot is reported in the error-98 log.
    const std::string log = ReadFileBytes(dir_.File("KV98ERR.LOG"));
    // The search text stops before the line number, so that edits to the source named in it do not
    // break the test.
    EXPECT_NE(log.find(" error 98,45 in file \"relative_file.cpp\", line "), std::string::npos) << log;
    // Removed so that the next format's check cannot be met by the report of this one.
    std::remove(dir_.File("KV98ERR.LOG").c_str());
  }
  TheFileSettings().relativeFormatSelection = 0;
}

}  // namespace
}  // namespace zep::engine
