/*
 * Runs COBOL file statements through ExecuteFileVerb against a control block built byte by byte,
 * then checks the status word, the record area and the bytes on disk. TestFile owns the block, the
 * record area and the connector that points to both; a test sets fields in them, runs a verb and
 * reads the answer from the same block. The fixture supplies a scratch directory, a client session
 * for the statements and the 1985 status convention. Most tests are one long sequence on one file,
 * where a statement relies on the state left by those before it.
 */
#include "engine/files/statements/file_verbs.h"

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/pattern_engine.h"
#include "engine/core/rsa.h"
#include "engine/files/session/local_dispatch.h"
#include "engine/host/local_file_services.h"
#include "tests/support/file_test_support.h"
#include "tests/support/fap_client.h"

namespace zep::engine {
namespace {

using testing::FapClient;
using testing::ReadFileBytes;
using testing::ScratchDirectory;
using testing::WriteFileBytes;

constexpr uint32_t k1985 = 0x80000000u;

// OPEN option byte: the mode in bits 1-2.
constexpr uint8_t kModeInput = 0, kModeInOut = 2, kModeOutput = 4, kModeExtend = 6;

// A synthetic file control block and its connector.
class TestFile {
 public:
  // The 16-bit description fields go in high byte first (0x0040 is stored as 00 40), whereas the
  // record length set at the end goes in low byte first. The connector holds raw pointers into the
  // two vectors, so neither may be resized once it is set up.
  TestFile(uint8_t organisation, uint8_t access, uint16_t maxRecord, uint16_t description, const std::string& name)
      : fcb_(200, 0), record_(maxRecord + 64u, ' ') {  // room for records too long
    fcb_[Fcb::Organisation] = organisation;
    fcb_[Fcb::AccessMode] = access;
    fcb_[Fcb::MaxRecord] = static_cast<uint8_t>(maxRecord >> 8);
    fcb_[Fcb::MaxRecord + 1] = static_cast<uint8_t>(maxRecord);
    fcb_[Fcb::Description] = static_cast<uint8_t>(description >> 8);
    fcb_[Fcb::Description + 1] = static_cast<uint8_t>(description);
    connector_.controlBlock = fcb_.data();
    connector_.controlBlockLength = static_cast<uint32_t>(fcb_.size());
    connector_.recordArea = record_.data();
    connector_.assignedName = name;
    SetRecordLength(maxRecord);
  }

  // Runs a verb with the option byte and gives the status word.
  FapStatus Run(uint8_t verb, uint8_t options = 0) {
    fcb_[Fcb::Options] = options;
    fcb_[Fcb::Verb] = verb;
    ExecuteFileVerb(verb, &connector_);
    return Status();
  }
  // Assembles the four status bytes, lowest first. The low byte carries the two status characters
  // as hex digits and the next one the detail: bytes 44 07 00 00 give 0x0744 = 1860, status "44"
  // with detail 7. The last byte is made unsigned before the shift because shifting it by 24 as an
  // int could reach the sign bit.
  FapStatus Status() const {
    return fcb_[Fcb::Status] | fcb_[Fcb::Status + 1] << 8 | fcb_[Fcb::Status + 2] << 16 |
           static_cast<uint32_t>(fcb_[Fcb::Status + 3]) << 24;
  }
  // Copies the data without space filling and makes its size the record length, so "ONE" goes out
  // as a 3-byte record. The copy is not bounded here: data may be at most 64 bytes longer than the
  // maximum record, which is the spare room the constructor adds.
  FapStatus Write(const std::string& data, uint8_t verb = FileVerb::Write) {
    std::memcpy(record_.data(), data.data(), data.size());
    SetRecordLength(static_cast<uint32_t>(data.size()));
    return Run(verb);
  }
  // Takes its length from LengthRead, not from the length set for writing, so a short record comes
  // back without the old bytes behind it.
  std::string Record() const {
    uint32_t length = fcb_[Fcb::LengthRead] | fcb_[Fcb::LengthRead + 1] << 8;
    return std::string(reinterpret_cast<const char*>(record_.data()), length);
  }
  void SetRecordLength(uint32_t length) {
    fcb_[Fcb::RecordLength] = static_cast<uint8_t>(length);
    fcb_[Fcb::RecordLength + 1] = static_cast<uint8_t>(length >> 8);
  }
  // Stores the key high byte first: record 3 becomes 00 00 00 03.
  void SetKey(uint32_t number) {
    for (int n = 0; n < 4; ++n) fcb_[Fcb::KeyNumber + n] = static_cast<uint8_t>(number >> (24 - 8 * n));
  }
  uint32_t RecordNumber() const {
    return uint32_t{fcb_[102]} << 24 | uint32_t{fcb_[103]} << 16 | uint32_t{fcb_[104]} << 8 | fcb_[105];
  }
  uint8_t& At(uint32_t offset) { return fcb_[offset]; }
  FileConnector& connector() { return connector_; }

 private:
  std::vector<uint8_t> fcb_;
  std::vector<uint8_t> record_;
  FileConnector connector_;
};

class FileVerbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallLocalFileServices();
    // Statements need a session before the first verb runs; TearDown sets it back to 0 while
    // `client_` still exists, since members are destroyed after TearDown.
    SetFileStatementSession(client_.Session());
    TheRsa().ExecFlags |= k1985;
  }
  void TearDown() override {
    SetFileStatementSession(0);
    TheRsa().ExecFlags &= ~k1985;
  }

  // The local methods and the block pool's hooks are in place before the client's session is
  // established: the session makes the pool (the indexed method needs it).
  struct Services {
    Services() { InstallLocalFileServices(); }
  } services_;
  // Declared before the client, so it is destroyed after it and the directory outlasts the session
  // that has files in it.
  ScratchDirectory dir_;
  FapClient client_;
};

TEST(FileStatusMapping, StatusesFollowTheConventionOfTheProgram) {
  struct Case {
    FapStatus status;
    FapStatus status1985;
    FapStatus status1974;
  };
  // Each row gives a status, then what a 1985 and a 1974 program see. As hex, 53 is 0x35, status
  // "35", and 8340 is 0x2094, status "94" with detail 32. Those two rows show the mapping working
  // in both directions: 1974 turns 53 into 8340, and 1985 turns 8340 back into 53.
  const Case cases[] = {
      {0, 0, 0},
      {0x0500, 0x0500, 0x0500},  // status byte 0: unchanged
      {53, 53, 8340},
      {8340, 53, 8340},
      {55, 311, 405},
      {1847, 1847, 1936},
      {67, 67, 656},
      {583, 583, 657},
      {1687, 1540, 1687},
      {1943, 1860, 1943},
      {292, 292, 36},
      {56, 56, 915},
      {FapStatusOf(41, 2), FapStatusOf(41, 2), FapStatusOf(92, 2)},
      {FapStatusOf(35, 7), FapStatusOf(35, 7), FapStatusOf(94, 7)},
      {FapStatusOf(5), FapStatusOf(5), 0},
      {FapStatusOf(91, 3), FapStatusOf(42, 3), FapStatusOf(91, 3)},
      {FapStatusOf(96), FapStatusOf(46), FapStatusOf(96)},
      {FapStatusOf(30, 0, 2), FapStatusOf(30, 0, 2), FapStatusOf(30, 0, 2)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MapFileStatus(c.status, true), c.status1985) << c.status;
    EXPECT_EQ(MapFileStatus(c.status, false), c.status1974) << c.status;
  }
}

TEST_F(FileVerbTest, ALineSequentialFileIsWrittenExtendedAndRead) {
  TestFile file(2, 1, 20, 0x0040, dir_.File("LINES.TXT"));
  file.At(Fcb::FileType) = 1;
  EXPECT_EQ(file.Run(FileVerb::Open, kModeOutput), 0u);
  EXPECT_EQ(file.Write("ONE"), 0u);
  // One byte over the maximum of 20. The refused record leaves nothing in the file, as the
  // comparison of its bytes below confirms.
  EXPECT_EQ(file.Write(std::string(21, 'x')), kVerbStatusRecordTooLong);
  EXPECT_EQ(file.Run(FileVerb::Close), 0u);
  EXPECT_EQ(file.Run(FileVerb::Open, kModeExtend), 0u);
  EXPECT_EQ(file.Write("TWO"), 0u);
  EXPECT_EQ(file.Run(FileVerb::Close), 0u);
  EXPECT_EQ(ReadFileBytes(dir_.File("LINES.TXT")), "ONE\r\nTWO\r\n");
  EXPECT_EQ(file.Run(FileVerb::Open, kModeInput), 0u);
  EXPECT_EQ(file.Run(FileVerb::ReadNext), 0u);
  EXPECT_EQ(file.Record(), "ONE");
  EXPECT_EQ(file.Run(FileVerb::ReadNext), 0u);
  EXPECT_EQ(file.Record(), "TWO");
  // Reaching the end is reported once; a further READ finds no position and gets a different
  // status.
  EXPECT_EQ(file.Run(FileVerb::ReadNext), kVerbStatusAtEnd);
  EXPECT_EQ(file.Run(FileVerb::ReadNext), kVerbStatusNoPosition);
  EXPECT_EQ(file.Run(FileVerb::Close), 0u);
}

TEST_F(FileVerbTest, StatementsAgainstTheFileStateAnswerTheirStatuses) {
  // One record of 2 bytes. The constructor sets the record length to 10, which is why the REWRITE
  // after the READ below counts as one of another length.
  WriteFileBytes(dir_.File("DATA"), "AB\r\n");
  TestFile file(2, 1, 10, 0x0040, dir_.File("DATA"));
  file.At(Fcb::FileType) = 1;
  struct Step {
    const char* what;
    uint8_t verb;
    uint8_t options;
    FapStatus status;
  };
  // Order matters, as the steps share one file: the closed-file cases come before the OPEN, the
  // REWRITE without a READ before the READ, and CLOSE WITH LOCK near the end because the file
  // cannot be opened again after it.
  const Step steps[] = {
      {"READ of a closed file", FileVerb::ReadNext, 0, kVerbStatusNotOpenRead},
      {"WRITE to a closed file", FileVerb::Write, 0, kVerbStatusNotOpenWrite},
      {"REWRITE of a closed file", FileVerb::Rewrite, 0, kVerbStatusNotOpenUpdate},
      {"CLOSE of a closed file", FileVerb::Close, 0, kVerbStatusNotOpenClose},
      {"UNLOCK of a closed file", FileVerb::Unlock, 0, FapStatusOf(42, 0)},  // 91 shown as 42
      {"bad verb", 13, 0, kVerbStatusBadVerb},
      {"verb above 28", 30, 0, kVerbStatusBadVerb},
      {"OPEN I-O", FileVerb::Open, kModeInOut, 0},
      {"second OPEN", FileVerb::Open, kModeInput, kVerbStatusAlreadyOpen},
      {"REWRITE without a READ", FileVerb::Rewrite, 0, kVerbStatusNoRecordRead},
      {"WRITE when open I-O", FileVerb::Write, 0, kVerbStatusNotOutput},
      {"DELETE of a sequential file", FileVerb::DeleteKey, 0, kVerbStatusNotSequential},
      {"START of a sequential file", FileVerb::Start, 0, kVerbStatusNotSequential},
      {"READ", FileVerb::ReadNext, 0, 0},
      {"REWRITE of another length", FileVerb::Rewrite, 0, 1860},  // 97,7 shown as 44,7
      {"CLOSE WITH LOCK", FileVerb::Close, 0x80, 0},
      {"OPEN after CLOSE WITH LOCK", FileVerb::Open, kModeInput, kVerbStatusClosedWithLock},
  };
  for (const Step& step : steps) EXPECT_EQ(file.Run(step.verb, step.options), step.status) << step.what;
}

TEST_F(FileVerbTest, MissingFilesAndOptionalFiles) {
  TestFile missing(2, 1, 10, 0, dir_.File("MISSING"));
  EXPECT_EQ(missing.Run(FileVerb::Open, kModeInput), 53u);
  // Names the same absent file, this time flagged optional. The OPEN then succeeds with a status
  // of its own, the first READ is at end, and CLOSE works as for a file that exists.
  TestFile optional(2, 1, 10, 0x0004, dir_.File("MISSING"));
  EXPECT_EQ(optional.Run(FileVerb::Open, kModeInput), kVerbStatusOptionalAbsent);
  EXPECT_EQ(optional.Run(FileVerb::ReadNext), kVerbStatusAtEnd);
  EXPECT_EQ(optional.Run(FileVerb::Close), 0u);
  // The 1974 convention shows "35" as "94",32 and "05" as "00".
  TheRsa().ExecFlags &= ~k1985;
  EXPECT_EQ(missing.Run(FileVerb::Open, kModeInput), 8340u);
  EXPECT_EQ(optional.Run(FileVerb::Open, kModeInput), 0u);
  EXPECT_EQ(optional.Run(FileVerb::Close), 0u);
}

TEST_F(FileVerbTest, ARelativeFileByRecordNumber) {
  TestFile file(4, 3, 8, 0x0040, dir_.File("REL.DAT"));
  EXPECT_EQ(file.Run(FileVerb::Open, kModeOutput), 0u);
  // Record 3 is written before record 1, which leaves number 2 empty for the not-found READ and
  // for the START below.
  file.SetKey(3);
  EXPECT_EQ(file.Write("THREE", FileVerb::WriteKey), 0u);
  file.SetKey(1);
  EXPECT_EQ(file.Write("ONE", FileVerb::WriteKey), 0u);
  // The key is still 1, so this is a duplicate and gets status "22".
  EXPECT_EQ(file.Write("ONE", FileVerb::WriteKey), FapStatusOf(22));
  EXPECT_EQ(file.Run(FileVerb::Close), 0u);
  EXPECT_EQ(file.Run(FileVerb::Open, kModeInOut), 0u);
  file.SetKey(2);
  EXPECT_EQ(file.Run(FileVerb::ReadKey), kVerbStatusNotFound);
  file.SetKey(2);
  // Number 2 is empty, so greater-or-equal positions on record 3, which the next READ returns.
  EXPECT_EQ(file.Run(FileVerb::Start, 6), 0u);  // GE 2
  file.SetRecordLength(8);
  EXPECT_EQ(file.Run(FileVerb::ReadNext), 0u);
  EXPECT_EQ(file.Record(), "THREE");
  EXPECT_EQ(file.RecordNumber(), 3u);
  EXPECT_EQ(file.Run(FileVerb::Delete), 0u);
  // A DELETE uses up the record that was read; a second one needs another READ first.
  EXPECT_EQ(file.Run(FileVerb::Delete), kVerbStatusNoRecordRead);
  file.SetKey(3);
  EXPECT_EQ(file.Run(FileVerb::ReadKey), kVerbStatusNotFound);
  // With this flag set the WRITE is refused as a bad relative key, although the key number itself
  // is still a valid 3.
  file.At(Fcb::KeyInvalid) = 1;
  EXPECT_EQ(file.Write("X", FileVerb::WriteKey), kVerbStatusBadRelativeKey);
  EXPECT_EQ(file.Run(FileVerb::Close), 0u);
}

TEST_F(FileVerbTest, ASequentialWriteToARelativeFileMustFitTheRelativeKey) {
  TestFile file(4, 1, 8, 0x0040, dir_.File("KEY.DAT"));
  // A one-digit key can hold record numbers 1 to 9. The tenth WRITE would be number 10, so it is
  // refused.
  file.connector().relativeKeyDigits = 1;
  EXPECT_EQ(file.Run(FileVerb::Open, kModeOutput), 0u);
  for (int n = 1; n <= 9; ++n) ASSERT_EQ(file.Write("R"), 0u) << n;
  EXPECT_EQ(file.Write("R"), kVerbStatusBadRelativeKey);
  EXPECT_EQ(file.Run(FileVerb::Close), 0u);
  // Nine slots of 12 bytes, 108 in all: a slot takes the maximum record of 8 plus 4, even though
  // each record here is one byte long. The refused tenth WRITE adds no slot.
  EXPECT_EQ(ReadFileBytes(dir_.File("KEY.DAT")).size(), 9u * 12);
}

// The collating code sent with the OPEN comes back as the file's code set: 0, 2 and 3 leave
// the records as they are (the program's code set is the native one), 4 translates them to
// EBCDIC, any other value is unusable (status 2464) and leaves the file closed.
TEST_F(FileVerbTest, TheCodeSetOfTheOpenResponseTranslatesRecords) {
  struct Case {
    uint8_t code;
    FapStatus open;
    std::string bytes;  // the file after a WRITE of "AZ 09"
  };
  const Case cases[] = {
      {0, 0, "AZ 09"},
      {2, 0, "AZ 09"},
      {3, 0, "AZ 09"},
      {4, 0, "\xC1\xE9\x40\xF0\xF9"},
      {5, kVerbStatusBadCollSeq, ""},
      {7, kVerbStatusBadCollSeq, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    // A file name per code keeps one case from finding the file of another.
    const std::string name = dir_.File("CODED" + std::to_string(c.code) + ".DAT");
    TestFile file(2, 1, 5, 0x0080, name);
    file.At(Fcb::CollatingCode) = c.code;
    EXPECT_EQ(file.Run(FileVerb::Open, kModeOutput), c.open);
    // An unusable code must leave the file closed, not half open: the WRITE is answered as for a
    // file that was never opened.
    if (c.open != 0) {
      EXPECT_EQ(file.At(Fcb::OpenState), kOpenClosed);
      EXPECT_EQ(file.Write("AZ 09"), kVerbStatusNotOpenWrite);
      continue;
    }
    EXPECT_EQ(file.Write("AZ 09"), 0u);
    EXPECT_EQ(file.Run(FileVerb::Close), 0u);
    // The bytes on disk show the translation on output; the READ below must give "AZ 09" again,
    // which shows the reverse translation on input.
    EXPECT_EQ(ReadFileBytes(name), c.bytes);
    EXPECT_EQ(file.Run(FileVerb::Open, kModeInput), 0u);
    EXPECT_EQ(file.Run(FileVerb::ReadNext), 0u);
    EXPECT_EQ(file.Record(), "AZ 09");
    EXPECT_EQ(file.Run(FileVerb::Close), 0u);
    // After the CLOSE, freeing the buffers must also drop the code set and its translation table
    // from the block and the connector.
    EXPECT_EQ(file.Run(FileVerb::FreeBuffers), 0u);
    EXPECT_EQ(file.At(Fcb::CodeSetSize), 0);
    EXPECT_TRUE(file.connector().translation.empty());
  }
}

// A method whose OPEN answer names the built-in EBCDIC code set: the indexed method, its OPEN
// answering CollSeq 4, its START keeping the StartPattern field it was sent.
std::vector<uint8_t> sentPattern;
// The replacement routines receive nothing but the record area, so they reach the real method
// through this pointer. It has to be set before either of them is called.
const LocalMethodTable* realIndexed = nullptr;
// Runs the real OPEN first, then adds the code set to its answer and passes the real status on
// unchanged.
FapStatus OpenNamingEbcdic(uint8_t* recordArea) {
  FapStatus status = realIndexed->routines[FapFunc::Open](recordArea);
  const uint8_t ebcdic = 4;
  FapPutField(FapField::CollSeq, 1, &ebcdic);
  return status;
}
// Clears the earlier copy first, so a START sent without the field leaves `sentPattern` empty and
// the size check in the test fails.
FapStatus StartKeepingThePattern(uint8_t* recordArea) {
  FapFieldValue field;
  sentPattern.clear();
  if (FapGetField(FapField::StartPattern, &field)) sentPattern.assign(field.value, field.value + field.length);
  return realIndexed->routines[FapFunc::PositionRandom](recordArea);
}

TEST_F(FileVerbTest, AStartPatternIsSentInTheFilesCodeSet) {
  realIndexed = RegisteredLocalMethod(FapOrg::Indexed);
  ASSERT_NE(realIndexed, nullptr);
  // A copy, so the real table stays as it is and the routines not replaced below remain those of
  // the indexed method.
  LocalMethodTable table = *realIndexed;
  table.routines[FapFunc::Open] = OpenNamingEbcdic;
  table.routines[FapFunc::PositionRandom] = StartKeepingThePattern;
  RegisterLocalMethod(FapOrg::Indexed, &table);
  TestFile file(6, 3, 16, 0, dir_.File("FRUITS.IDX"));
  file.At(Fcb::KeyLength) = 10;  // one key: bytes 0-9
  file.At(Fcb::Segments + 1) = 10;
  // Creates the file with OPEN OUTPUT and CLOSE, then opens it for input. Each step runs if the
  // one before gave 0, so `openStatus` ends up holding the first failure for the message further
  // down.
  FapStatus openStatus = file.Run(FileVerb::Open, kModeOutput);
  if (openStatus == 0) openStatus = file.Run(FileVerb::Close);
  if (openStatus == 0) openStatus = file.Run(FileVerb::Open, kModeInput);
  const bool opened = openStatus == 0;
  if (opened) {
    EXPECT_FALSE(file.connector().translation.empty());
    ASSERT_EQ(CompilePattern("B.*", 3), 0);
    file.connector().startPattern.assign(CompiledPattern(), CompiledPattern() + CompiledPatternLength());
    // The pattern length is stored high byte first.
    file.At(Fcb::StartPatternLength) = static_cast<uint8_t>(CompiledPatternLength() >> 8);
    file.At(Fcb::StartPatternLength + 1) = static_cast<uint8_t>(CompiledPatternLength());
    file.At(Fcb::StartOptions) = 0x64;  // by pattern, trailing spaces skipped
    // No record was ever written, so the result of the START does not matter; the test looks at
    // the pattern field that was sent.
    IgnoreStatus(file.Run(FileVerb::Start));
    file.At(Fcb::StartOptions) = 0;
    IgnoreStatus(file.Run(FileVerb::Close));
  }
  RegisterLocalMethod(FapOrg::Indexed, realIndexed);
  ASSERT_TRUE(opened) << openStatus;
  // The flags byte, then a pattern that selects keys in EBCDIC (cp037 "BANANA"), not in ASCII.
  ASSERT_GT(sentPattern.size(), 1u);
  // Of the options 0x64 the mask keeps 0x20.
  EXPECT_EQ(sentPattern[0], 0x64 & 0xB1);
  const uint8_t ebcdic[] = {0xC2, 0xC1, 0xD5, 0xC1, 0xD5, 0xC1};
  const uint8_t ascii[] = {'B', 'A', 'N', 'A', 'N', 'A'};
  // Matching starts after the flags byte. "B.*" needs a leading B, which is 0xC2 in EBCDIC and
  // 0x42 in ASCII, so a translated pattern accepts the first key and rejects the second.
  EXPECT_TRUE(MatchPattern(sentPattern.data() + 1, static_cast<uint32_t>(sentPattern.size() - 1), ebcdic, 6, false));
  EXPECT_FALSE(MatchPattern(sentPattern.data() + 1, static_cast<uint32_t>(sentPattern.size() - 1), ascii, 6, false));
}

TEST_F(FileVerbTest, AControlBlockTooShortIsLeftAlone) {
  // Filled with 0xEE rather than zeros, so that even a status of 0 written into the short block
  // would show up in the comparison.
  std::vector<uint8_t> fcb(40, 0xEE);
  FileConnector connector;
  connector.controlBlock = fcb.data();
  connector.controlBlockLength = static_cast<uint32_t>(fcb.size());
  ExecuteFileVerb(FileVerb::Open, &connector);
  EXPECT_EQ(fcb, std::vector<uint8_t>(40, 0xEE));
}

}  // namespace
}  // namespace zep::engine
