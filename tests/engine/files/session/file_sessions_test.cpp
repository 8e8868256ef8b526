/*
 * Tests the session layer through requests that FapClient builds, with the program-file
 * organisation served by a fake local method. A session checks a request, turns its handle into
 * the file behind it and calls a fake routine, which puts its answer in the message and returns
 * the same status. One global record scripts those answers and logs the calls, so a test can check
 * both what the caller sees and whether the method was reached. The last tests replace the
 * access-method hooks as well; hooks must be in place before the Establish that loads the library,
 * and empty ones are put back at the end.
 */
#include "engine/files/session/file_sessions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/base/diagnostic_log.h"
#include "engine/files/descriptors/file_descriptors.h"
#include "engine/files/os/file_settings.h"
#include "engine/files/os/os_file.h"
#include "engine/files/session/local_dispatch.h"
#include "tests/support/fap_client.h"

namespace zep::engine {
namespace {

namespace fs = std::filesystem;
using testing::FapClient;

// A local method over real files: OPEN finds the named file on disk (creating it unless it
// must exist), keeps real descriptors so that the session layer sees the file's identity,
// and records every request it receives.
struct FakeMethod {
  // Keyed by function code. Reading a code that was not called yields 0, so a test can expect 0
  // without preparing the entry.
  std::map<uint32_t, int> calls;
  // One entry for each call of FakeOpen, refused ones included. A single client OPEN can add
  // several, one for each name or pass the session tries.
  std::vector<std::string> namesTried;
  FapStatus readAnswer = 0;
  FapStatus closeAnswer = 0;  // a status of class 98 is also logged, as a damaged file's close
  // The descriptor current during the last read, kept for comparison by address; it may be freed
  // by the time a test ends.
  IoLfdt* lastCurrent = nullptr;
};
// Global because the routines are plain functions that receive a record area and no context. SetUp
// replaces it with a fresh one.
FakeMethod fake;

// Takes the name from the request being handled and copies it by the field's length; a request
// without the field gives an empty name.
std::string RequestName() {
  FapFieldValue field;
  if (!FapGetField(FapField::File, &field)) return {};
  return std::string(reinterpret_cast<const char*>(field.value), field.length);
}

// Opens or creates the file under exactly the name it is given; searching a path and repeating the
// OPEN are left to the session layer.
FapStatus FakeOpen(uint8_t*) {
  ++fake.calls[FapFunc::Open];
  std::string name = RequestName();
  fake.namesTried.push_back(name);
  uint32_t flags = FapGetInteger(FapField::OpnFlg, 0);
  bool exists = fs::exists(name);
  // Refused before a descriptor exists, so a failed try leaves nothing to free. The name is
  // already in namesTried, which is how the path tests see the failed tries.
  if (!exists && (flags & kOpnMustExist)) {
    FapSetStatusResponse(kFapStatusNotFound, 0);
    return kFapStatusNotFound;
  }
  // The earlier value of exists is kept on purpose: it still says false after the creation, and
  // the Info answer below depends on it.
  if (!exists) std::ofstream(name).put('x');
  OsFileParms file;
  OsIdentityOfName(name, &file.uniqueName);
  file.name = name;
  bool found = false;
  // The lookup goes by the file's identity, not its name, so a second OPEN under another spelling
  // shares the physical descriptor. IoLfdtCreate is given no file, so finding or creating the
  // physical descriptor has to come first.
  IgnoreStatus(FindPhysicalFile(file, 0, FapOrg::ProgramFile, &found));
  if (!found) IgnoreStatus(IoPfdtCreate(file, 0, 0, FapOrg::ProgramFile));
  IgnoreStatus(IoLfdtCreate(kLfRead, 0, 0, 0, 0));
  // Info is 5 when this call created the file and 0 when it was there. The response is set first
  // and the fields are added to it afterwards, as in FakeRead.
  FapSetStatusResponse(0, exists ? 0 : 5);
  FapPutIntField(FapField::Org, FapOrg::ProgramFile);
  FapPutField(FapField::CompFile, static_cast<uint32_t>(name.size()), name.data());
  const uint8_t methodHandle[2] = {0xAB, 0xCD};  // replaced by the session's own handle
  FapPutField(FapField::Handle, 2, methodHandle);
  return 0;
}

// Frees the descriptors even when the scripted answer is a failure, so a failing close does not
// leave the file counted as open.
FapStatus FakeClose(uint8_t*) {
  ++fake.calls[FapFunc::Close];
  // Remembered before the logical descriptor goes, because the physical one is freed only when no
  // other OPEN uses it. With P1 open in two sessions, the first close leaves it and the second
  // frees it. IoPfdtFree takes no argument, hence the file is made current again.
  IoPfdt* pfdt = CurrentPfdt();
  IoLfdtFree();
  if (pfdt != nullptr && pfdt->firstLfdt == nullptr) {
    SetCurrentPfdt(pfdt);
    IoPfdtFree();
  }
  // The status class is held as hexadecimal digits: FapStatusOf(98, 52) has the class byte 0x98.
  // The name and the number 7 are what the release test looks for in the log.
  if (FapStatusByte(fake.closeAnswer) == 0x98) IgnoreStatus(LogError98(fake.closeAnswer, "fakeclose", 7, nullptr));
  FapSetStatusResponse(fake.closeAnswer, 0);
  return fake.closeAnswer;
}

FapStatus FakeRead(uint8_t* recordArea) {
  ++fake.calls[FapFunc::ReadRandom];
  // Noted before answering, so a test can prove that the session selected the right file first.
  fake.lastCurrent = CurrentLfdt();
  if (recordArea != nullptr) recordArea[0] = 'R';
  FapSetStatusResponse(fake.readAnswer, 0);
  // Sent on success only. The version test relies on it being present here, so that its absence at
  // the client means the session removed it.
  if (fake.readAnswer == 0) FapPutIntField(FapField::RecCount, 3);
  return fake.readAnswer;
}

// Its count, with that of FakeRelease, shows that the local method hears of the first session
// established and the last one released, not of those between.
FapStatus FakeEstablish(uint8_t*) {
  ++fake.calls[FapFunc::Establish];
  FapSetStatusResponse(0, 0);
  return 0;
}

FapStatus FakeRelease(uint8_t*) {
  ++fake.calls[FapFunc::Release];
  FapSetStatusResponse(0, 0);
  return 0;
}

// Codes without a routine here, such as RewriteLast, are answered with kFapStatusUnsupported by
// the session layer.
LocalMethodTable MakeFakeTable() {
  LocalMethodTable table;
  table.name = "fake program files";
  table.routines[FapFunc::Open] = FakeOpen;
  table.routines[FapFunc::Close] = FakeClose;
  table.routines[FapFunc::ReadRandom] = FakeRead;
  table.routines[FapFunc::Establish] = FakeEstablish;
  table.routines[FapFunc::Release] = FakeRelease;
  return table;
}
// Registered by address, so it has to live as long as the registration does.
const LocalMethodTable kFakeTable = MakeFakeTable();

class FileSessionTest : public ::testing::Test {
 protected:
  // Gives a test a fresh fake, the fake table in place of the registered method, and a directory
  // tree of its own with "cwd" as the working directory, so that a bare name such as PROG is
  // looked for there first.
  void SetUp() override {
    fake = FakeMethod{};
    previous = RegisteredLocalMethod(FapOrg::ProgramFile);
    RegisterLocalMethod(FapOrg::ProgramFile, &kFakeTable);
    // Process id and test name keep test processes running side by side apart; a leftover tree
    // under the same name is removed before use.
    root = fs::temp_directory_path() / ("zep-sessions-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "a");
    // The name contains the path separator, so a search path must quote this entry.
    fs::create_directories(root / "b;c");
    fs::create_directories(root / "cwd");
    savedCwd = fs::current_path();
    fs::current_path(root / "cwd");
  }
  // Sessions are closed while the fake table is still registered, so a file left open can still
  // reach its close routine. The working directory is left before the tree that contains it is
  // removed.
  void TearDown() override {
    FmCloseAllSessions();
    fs::current_path(savedCwd);
    fs::remove_all(root);
    RegisterLocalMethod(FapOrg::ProgramFile, previous);
    // Both settings are process-wide and changed by single tests. Resetting them here also covers
    // a test that a failed ASSERT ended early.
    TheFileSettings().localMethodDisableMask = 0;
    FmSetSkipInitialCwdSearch(kSkipCwdNo);
  }
  // The parent directory must exist already, since ofstream creates files but not directories.
  void MakeFile(const fs::path& path) { std::ofstream(path).put('x'); }

  const LocalMethodTable* previous = nullptr;
  fs::path root;
  fs::path savedCwd;
};

TEST_F(FileSessionTest, BadHandlesAreRefused) {
  FapClient client;
  // With the client in session 1 this is 3, the first handle past a table of two.
  uint32_t beyond = client.Session() + 2;  // the table holds two entries at first
  for (uint32_t handle : {0u, beyond, 1000u}) {
    EXPECT_EQ(FmSetBufferPoolSize(handle, 10), kFapStatusBadSession) << handle;
    EXPECT_EQ(FmSetExpandedPathSearch(handle, true), kFapStatusBadSession) << handle;
    EXPECT_EQ(FmProcessRequest(handle, nullptr, client.Buffer(), client.Capacity(), nullptr), kFapStatusBadSession);
    EXPECT_EQ(FmCloseSession(handle), kFapStatusBadSession) << handle;
  }
  // A different case from those above: this handle lies within the table and was valid until its
  // close.
  uint32_t second = FmAllocateSession();
  ASSERT_NE(second, 0u);
  ASSERT_EQ(FmCloseSession(second), 0u);
  EXPECT_EQ(FmSetBufferPoolSize(second, 1), kFapStatusBadSession);  // no longer in use
}

TEST_F(FileSessionTest, EstablishRulesAndResponse) {
  // The argument false leaves the session unestablished, so the test sends the Establish itself.
  FapClient client(false);
  EXPECT_EQ(client.Request(FapFunc::ReadRandom).HandleField(1).Send(), kFapStatusNotEstablished);
  EXPECT_EQ(client.Request(FapFunc::Establish).Send(), kFapStatusEstablishFailed);  // no version
  EXPECT_EQ(client.Request(FapFunc::Establish).Int(FapField::FapVersion, 9).Int(FapField::SesOption, 2).Send(),
            kFapStatusEstablishFailed);
  // A refused Establish must leave the flag clear, or the correct one that follows would be
  // refused as a second.
  EXPECT_FALSE(FmSessionOf(client.Session())->flags & kFmSessionEstablished);
  ASSERT_EQ(client.Establish(), 0u);
  EXPECT_EQ(client.Integer(FapField::FapVersion), 9u);
  EXPECT_EQ(client.Integer(FapField::SesOption), 1u);
  EXPECT_EQ(fake.calls[FapFunc::Establish], 1);
  // The repeat is refused but does not undo the first: the session stays established.
  EXPECT_EQ(client.Establish(), kFapStatusEstablishFailed);  // a second Estb
  EXPECT_TRUE(FmSessionOf(client.Session())->flags & kFmSessionEstablished);

  FapClient other;  // not the first established session: the local methods are not asked again
  EXPECT_EQ(fake.calls[FapFunc::Establish], 1);
}

TEST_F(FileSessionTest, MalformedRequestsGetNoResponse) {
  FapClient client;
  struct Case {
    const char* what;
    std::vector<uint8_t> message;
  } cases[] = {
      {"no Func", {1, 3, 3, 1, 8}},
      {"Func above 255", {1, 4, 0, 2, 0x00, 0x01}},
      {"field past the length", {1, 3, 0, 5, 1}},
      {"a response", {2, 3, 0, 1, 9}},
  };
  // The status is the only sign of the failure. The buffer must still hold the request byte for
  // byte, so a caller must not look for an answer in it.
  for (const auto& c : cases) {
    EXPECT_EQ(client.SendRaw(c.message), kFapStatusProtocolError) << c.what;
    EXPECT_EQ(std::vector<uint8_t>(client.Buffer(), client.Buffer() + c.message.size()), c.message) << c.what;
  }
}

TEST_F(FileSessionTest, HandleRoutesRequestsUntilClose) {
  MakeFile(root / "cwd" / "PROG");
  FapClient client;
  uint32_t handle = 0;
  ASSERT_EQ(client.Open("PROG", FapOrg::ProgramFile, kOpnMustExist, &handle), 0u);
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(FmOpenFileCount(), 1u);
  // Taken right after the OPEN, while the new file is still current. Clearing the current file
  // next makes the later comparison prove that the handle alone brought it back.
  IoLfdt* opened = CurrentLfdt();

  SetCurrentFile(nullptr);
  uint8_t record[8] = {};
  EXPECT_EQ(client.OnHandle(FapFunc::ReadRandom, handle, record), 0u);
  EXPECT_EQ(fake.lastCurrent, opened);  // the session made the file's descriptors current
  EXPECT_EQ(record[0], 'R');

  EXPECT_EQ(client.OnHandle(FapFunc::ReadRandom, handle + 1), kFapStatusProtocolError);
  // The handle is good here, so the answer is "unsupported"; an unknown or absent handle is a
  // protocol error instead.
  EXPECT_EQ(client.OnHandle(FapFunc::RewriteLast, handle), kFapStatusUnsupported);
  EXPECT_EQ(client.OnHandle(FapFunc::PositionB, handle), kFapStatusUnsupported);
  EXPECT_EQ(client.Request(FapFunc::ReadRandom).Send(), kFapStatusProtocolError);  // no Handle

  // A handle belongs to the session that opened it; another established session gets a protocol
  // error for the same number.
  FapClient foreign;
  EXPECT_EQ(foreign.OnHandle(FapFunc::ReadRandom, handle), kFapStatusProtocolError);

  ASSERT_EQ(client.Close(handle, FapOrg::ProgramFile), 0u);
  EXPECT_EQ(FmOpenFileCount(), 0u);
  EXPECT_EQ(client.OnHandle(FapFunc::ReadRandom, handle), kFapStatusProtocolError);
}

TEST_F(FileSessionTest, PathSearchTriesEachEntryInOrder) {
  MakeFile(root / "b;c" / "PROG");
  // Two entries, the second in double quotes so that its semicolon does not split it into "b" and
  // "c".
  std::string path = (root / "a").string() + ";\"" + (root / "b;c").string() + "\"";
  FapClient client;
  uint32_t handle = 0;
  ASSERT_EQ(client.Open("PROG", FapOrg::ProgramFile, kOpnMustExist, &handle, path.c_str()), 0u);
  EXPECT_EQ(client.TextOf(FapField::CompFile), (root / "b;c" / "PROG").string());
  // One OPEN led to three calls: the bare name first, then the name under each path entry in
  // order, with the quotes removed.
  EXPECT_EQ(fake.namesTried,
            (std::vector<std::string>{"PROG", (root / "a" / "PROG").string(), (root / "b;c" / "PROG").string()}));
}

TEST_F(FileSessionTest, NotFoundAlongThePathAnswersTheCurrentDirectoryName) {
  std::string path = (root / "a").string();
  FapClient client;
  EXPECT_EQ(client.Open("NONE", FapOrg::ProgramFile, kOpnMustExist, nullptr, path.c_str()), kFapStatusNotFound);
  // The last name tried lay under "a", yet the answer names the file in the current directory.
  EXPECT_EQ(client.TextOf(FapField::CompFile), (root / "cwd" / "NONE").string());
  EXPECT_EQ(FmOpenFileCount(), 0u);
}

TEST_F(FileSessionTest, NamesWithDirectoriesAreNotSearchedWithoutExpandedSearch) {
  std::string path = (root / "a").string();
  fs::create_directories(root / "a" / "sub");
  // The file exists only below the path entry, so the two OPENs differ in nothing but the setting.
  MakeFile(root / "a" / "sub" / "PROG");
  FapClient client;
  ASSERT_EQ(FmSetExpandedPathSearch(client.Session(), false), 0u);
  EXPECT_EQ(client.Open("sub/PROG", FapOrg::ProgramFile, kOpnMustExist, nullptr, path.c_str()), kFapStatusNotFound);
  ASSERT_EQ(FmSetExpandedPathSearch(client.Session(), true), 0u);
  EXPECT_EQ(client.Open("sub/PROG", FapOrg::ProgramFile, kOpnMustExist, nullptr, path.c_str()), 0u);
}

TEST_F(FileSessionTest, SkipInitialCwdSearchGoesStraightToThePath) {
  MakeFile(root / "cwd" / "PROG");
  // A file of the same name lies in both places, so finding the one under "a", with a single name
  // tried, proves that the current directory was skipped.
  MakeFile(root / "a" / "PROG");
  FmSetSkipInitialCwdSearch(kSkipCwdUnqualifiedName);
  std::string path = (root / "a").string();
  FapClient client;
  ASSERT_EQ(client.Open("PROG", FapOrg::ProgramFile, kOpnMustExist, nullptr, path.c_str()), 0u);
  EXPECT_EQ(client.TextOf(FapField::CompFile), (root / "a" / "PROG").string());
  EXPECT_EQ(fake.namesTried, (std::vector<std::string>{(root / "a" / "PROG").string()}));
}

TEST_F(FileSessionTest, SecondOpenUnderAnotherNameReachesTheSameMethod) {
  MakeFile(root / "a" / "PROG");
  FapClient client;
  uint32_t first = 0, second = 0;
  ASSERT_EQ(client.Open((root / "a" / "PROG").string(), FapOrg::ProgramFile, kOpnMustExist, &first), 0u);
  // Spelled differently but the same file once ".." is resolved, so identity and not text has to
  // match it to the open one.
  std::string other = (root / "cwd" / ".." / "a" / "PROG").string();
  ASSERT_EQ(client.Open(other, FapOrg::ProgramFile, kOpnMustExist, &second), 0u);
  EXPECT_NE(first, second);
  // Refused because the file is already open as a program file. Neither this nor the refused
  // creation below adds to the count of two.
  EXPECT_EQ(client.Open(other, FapOrg::Relative, kOpnMustExist, nullptr), kFapStatusOtherOrganisation);
  EXPECT_EQ(client.Open(other, FapOrg::ProgramFile, kOpnCreate, nullptr), kFapStatusAlreadyExists);
  EXPECT_EQ(FmOpenFileCount(), 2u);
}

TEST_F(FileSessionTest, OpenWithoutUsableNameAndDisabledLocalMethod) {
  FapClient client;
  // The same empty name gives two statuses: "not found" when the file must exist, "no name"
  // otherwise. A name of 261 characters is treated as no name too.
  EXPECT_EQ(client.Open("", FapOrg::ProgramFile, kOpnMustExist, nullptr), kFapStatusNotFound);
  EXPECT_EQ(client.Open("", FapOrg::ProgramFile, 0, nullptr), kFapStatusNoName);
  EXPECT_EQ(client.Open(std::string(261, 'n'), FapOrg::ProgramFile, 0, nullptr), kFapStatusNoName);
  MakeFile(root / "cwd" / "PROG");
  // PROG exists on disk, so "not found" comes from the mask, and the zero count shows that the
  // method was not asked. The bit of another organisation, set next, leaves program files usable.
  TheFileSettings().localMethodDisableMask = kLocalMethodDisableProgram;
  EXPECT_EQ(client.Open("PROG", FapOrg::ProgramFile, kOpnMustExist, nullptr), kFapStatusNotFound);
  EXPECT_EQ(fake.calls[FapFunc::Open], 0);
  TheFileSettings().localMethodDisableMask = kLocalMethodDisableIndexed;
  EXPECT_EQ(client.Open("PROG", FapOrg::ProgramFile, kOpnMustExist, nullptr), 0u);
  // OTHER does not exist either, yet the answer concerns the organisation and not the missing
  // file.
  EXPECT_EQ(client.Open("OTHER", 3, kOpnMustExist, nullptr), kFapStatusUnsupported);
}

TEST_F(FileSessionTest, OpenFirstTriesAnExistingFileThenCreates) {
  FapClient client;
  uint32_t handle = 0;
  ASSERT_EQ(client.Open("NEW", FapOrg::ProgramFile, 0, &handle), 0u);
  // The client sent no flags, so the session added the must-exist flag to its first call. FakeOpen
  // refused that one and created the file on the second, whose Info of 5 reaches the client.
  EXPECT_EQ(fake.calls[FapFunc::Open], 2);  // must-exist pass, then the creating pass
  EXPECT_TRUE(fs::exists(root / "cwd" / "NEW"));
  EXPECT_EQ(client.Integer(FapField::Info), 5u);
}

TEST_F(FileSessionTest, ReleasingASessionClosesItsFiles) {
  MakeFile(root / "cwd" / "P1");
  MakeFile(root / "cwd" / "P2");
  FapClient client;
  FapClient other;
  ASSERT_EQ(client.Open("P1", FapOrg::ProgramFile, kOpnMustExist, nullptr), 0u);
  ASSERT_EQ(client.Open("P2", FapOrg::ProgramFile, kOpnMustExist, nullptr), 0u);
  ASSERT_EQ(other.Open("P1", FapOrg::ProgramFile, kOpnMustExist, nullptr), 0u);
  EXPECT_EQ(client.Request(FapFunc::Release).Send(), 0u);
  // Both files of this session are closed, while P1 stays open for the other session; hence one
  // file is still counted.
  EXPECT_EQ(fake.calls[FapFunc::Close], 2);
  EXPECT_EQ(FmOpenFileCount(), 1u);
  EXPECT_EQ(fake.calls[FapFunc::Release], 0);  // another session is still established
  EXPECT_FALSE(FmSessionOf(client.Session())->flags & kFmSessionEstablished);
  EXPECT_EQ(client.Request(FapFunc::ReadRandom).HandleField(1).Send(), kFapStatusNotEstablished);
  // Closing a session without a Release request also closes its file and, as this was the last
  // established session, passes the release to the method.
  ASSERT_EQ(FmCloseSession(other.Session()), 0u);
  other.Disown();
  EXPECT_EQ(fake.calls[FapFunc::Release], 1);
  EXPECT_EQ(FmOpenFileCount(), 0u);
}

// The release answers 0, but a close that fails on the way is reported in the logs, as the same
// close sent as a request would be; one that succeeds leaves no entry.
TEST_F(FileSessionTest, AFailingCloseInAReleaseReachesTheErrorLog) {
  struct Case {
    FapStatus closeAnswer;
    bool logged;
  };
  for (const Case& c : {Case{FapStatusOf(98, 52), true}, Case{0, false}}) {
    SCOPED_TRACE(c.closeAnswer);
    // A directory for each case, so the entry logged by the first cannot be found by the second.
    fs::path logs = root / ("logs" + std::to_string(c.closeAnswer));
    fs::create_directories(logs);
    SetDiagnosticLogSettings(logs.string(), kLog98Errors);
    MakeFile(root / "cwd" / "P1");
    FapClient client;
    ASSERT_EQ(client.Open("P1", FapOrg::ProgramFile, kOpnMustExist, nullptr), 0u);
    // Set after the OPEN, so that the close made by the release is what fails.
    fake.closeAnswer = c.closeAnswer;
    EXPECT_EQ(client.Request(FapFunc::Release).Send(), 0u);
    // When nothing was logged the file may be absent; the stream then reads as an empty text,
    // which is what the second case needs.
    std::ifstream in(logs / "KV98ERR.LOG");
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(log.find("error 98,52 in file \"fakeclose\", line 7\n") != std::string::npos, c.logged) << log;
    // The log settings are process-wide and TearDown does not restore them, so they are cleared
    // here.
    SetDiagnosticLogSettings("", 0);
    fake.closeAnswer = 0;
  }
}

TEST_F(FileSessionTest, CloseAllSessionsClosesEverySession) {
  MakeFile(root / "cwd" / "P1");
  FapClient first;
  FapClient second;
  FapClient third;  // grows the table past its first two entries
  ASSERT_EQ(third.Open("P1", FapOrg::ProgramFile, kOpnMustExist, nullptr), 0u);
  // Noted before the sessions go, because they are looked up once more after the clients have
  // given them up.
  uint32_t handles[] = {first.Session(), second.Session(), third.Session()};
  FmCloseAllSessions();
  for (FapClient* client : {&first, &second, &third}) client->Disown();
  for (uint32_t handle : handles) EXPECT_EQ(FmSessionOf(handle), nullptr);
  EXPECT_EQ(FmOpenFileCount(), 0u);
  EXPECT_EQ(fake.calls[FapFunc::Close], 1);
}

TEST_F(FileSessionTest, ResponsesAreAdaptedToTheRequesterVersion) {
  MakeFile(root / "cwd" / "PROG");
  FapClient client(false);
  ASSERT_EQ(client.Establish(5), 0u);
  uint32_t handle = 0;
  ASSERT_EQ(client.Open("PROG", FapOrg::ProgramFile, kOpnMustExist, &handle), 0u);
  // The same status that FakeRead returns reaches a version 5 requester as plain "not found".
  fake.readAnswer = kFapStatusFoundElsewhere;
  EXPECT_EQ(client.OnHandle(FapFunc::ReadRandom, handle), kFapStatusNotFound);
  fake.readAnswer = 0;
  EXPECT_EQ(client.OnHandle(FapFunc::ReadRandom, handle), 0u);
  EXPECT_FALSE(client.Integer(FapField::RecCount).has_value());  // unknown to version 5
}

TEST_F(FileSessionTest, RequestsAreTallied) {
  // The first element holds the array's size, 4, so codes 1 to 3 can be counted and higher ones
  // must leave the array alone.
  uint32_t tally[4] = {4, 0, 0, 0};
  FmSetRequestTally(tally);
  FapClient client;
  // Handle 9 is not open and the request fails, but it is counted all the same.
  IgnoreStatus(client.Request(FapFunc::Close).HandleField(9).Send());
  IgnoreStatus(client.Request(FapFunc::Establish).Send());  // code 16 lies beyond the array
  // The session layer holds a pointer to this local array, so it must be dropped before the test
  // returns.
  FmSetRequestTally(nullptr);
  EXPECT_EQ(tally[FapFunc::Close], 1u);
  EXPECT_EQ(tally[0], 4u);
}

TEST_F(FileSessionTest, InterruptMarksEstablishedSessions) {
  FapClient idle(false);
  FmSignalInterrupt();
  EXPECT_FALSE(FmCheckInterrupt());  // no established session
  FapClient client;
  // The signal given before this session existed is still pending and shows once a session is
  // established; it lasts until cleared.
  EXPECT_TRUE(FmCheckInterrupt());
  FmClearInterrupt();
  EXPECT_FALSE(FmCheckInterrupt());
}

// An external access method that claims every name: 309 keeps the local method away.
FapStatus ExternalCall(uint8_t, uint8_t* buffer, uint32_t capacity, uint8_t*) {
  // Func is read from the parsed request before the response is set. The status for the caller
  // travels in the message, while the returned 0 says that the call itself worked.
  FapParseMessage(buffer, kFapRequestType, capacity);
  uint32_t func = FapGetInteger(FapField::Func, 0);
  FapSetStatusResponse(func == FapFunc::Open ? kFapStatusFoundElsewhere : kFapSuccess, 0);
  if (func == FapFunc::Establish) FapPutIntField(FapField::FapVersion, 9);
  return 0;
}
// Shared by the two external tests, which reset it themselves since SetUp does not.
int unloaded = 0;
// Ignores the list and reports one loaded library in the first slot, so the names in the request's
// AmList do not matter.
FapStatus ExternalLoad(const uint8_t*, uint32_t, FmMethodSlot* slots, uint32_t, uint32_t* loaded) {
  slots[0].adapter = 1;
  slots[0].flags = 1;
  *loaded = 1;
  return 0;
}

TEST_F(FileSessionTest, ExternalMethodAnswering309HidesTheFile) {
  // The file is really there, so the local method would open it if it were asked.
  MakeFile(root / "cwd" / "PROG");
  FmAccessMethodHooks hooks;
  hooks.load = ExternalLoad;
  hooks.call = ExternalCall;
  hooks.unload = [](uint8_t) { ++unloaded; };
  FmSetAccessMethodHooks(hooks);
  unloaded = 0;
  {
    FapClient client(false);
    // The list has one entry: flags 1, the one-character name X and empty options, with flags and
    // lengths in two bytes, high byte first.
    ASSERT_EQ(client.Request(FapFunc::Establish)
                  .Int(FapField::FapVersion, 9)
                  .Bytes(FapField::AmList, {0, 1, 0, 1, 'X', 0, 0})
                  .Send(),
              0u);
    EXPECT_EQ(client.Open("PROG", FapOrg::ProgramFile, kOpnMustExist, nullptr), kFapStatusNotFound);
    EXPECT_EQ(fake.calls[FapFunc::Open], 0);
  }
  // Checked after the inner block, because the library is unloaded when the client and its session
  // go.
  EXPECT_EQ(unloaded, 1);
  FmSetAccessMethodHooks(FmAccessMethodHooks{});
}

// An external method that opens every name under a 40-byte handle of its own and records the
// handle that each later request carries.
struct ExternalLog {
  // Copies of the bytes, since the request's buffer is reused for the response.
  std::vector<std::vector<uint8_t>> handlesSeen;
  std::vector<uint32_t> codes;
};
ExternalLog externalLog;
// Longer than the 32-bit handle the client gets, so the session must keep it and put it back into
// later requests.
const std::vector<uint8_t> kLongHandle(40, 0x5A);

FapStatus LongHandleCall(uint8_t, uint8_t* buffer, uint32_t capacity, uint8_t*) {
  if (!FapParseMessage(buffer, kFapRequestType, capacity)) return kFapStatusProtocolError;
  uint32_t func = FapGetInteger(FapField::Func, 0);
  externalLog.codes.push_back(func);
  FapFieldValue handle;
  // Read before the response is set. Establish and OPEN carry no handle, so the list starts with
  // the first request on the open file.
  if (FapGetField(FapField::Handle, &handle)) {
    externalLog.handlesSeen.emplace_back(handle.value, handle.value + handle.length);
  }
  FapSetStatusResponse(0, 0);
  if (func == FapFunc::Establish) FapPutIntField(FapField::FapVersion, 9);
  if (func == FapFunc::Open) {
    FapPutField(FapField::Handle, static_cast<uint32_t>(kLongHandle.size()), kLongHandle.data());
  }
  return 0;
}

TEST_F(FileSessionTest, ExternalFilesKeepTheirMethodHandleBehindTheSessionHandle) {
  FmAccessMethodHooks hooks;
  hooks.load = ExternalLoad;
  hooks.call = LongHandleCall;
  hooks.unload = [](uint8_t) { ++unloaded; };
  FmSetAccessMethodHooks(hooks);
  externalLog = ExternalLog{};
  unloaded = 0;
  {
    FapClient client(false);
    ASSERT_EQ(client.Request(FapFunc::Establish)
                  .Int(FapField::FapVersion, 9)
                  .Bytes(FapField::AmList, {0, 1, 0, 1, 'X', 0, 0})
                  .Send(),
              0u);
    uint32_t handle = 0;
    // No file REMOTE exists on disk and the fake local method is not called; the external method
    // alone makes this OPEN succeed.
    ASSERT_EQ(client.Open("REMOTE", FapOrg::Indexed, kOpnMustExist, &handle), 0u);
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(fake.calls[FapFunc::Open], 0);
    ASSERT_EQ(client.OnHandle(FapFunc::ReadNext, handle), 0u);
    ASSERT_EQ(externalLog.handlesSeen.size(), 1u);
    EXPECT_EQ(externalLog.handlesSeen[0], kLongHandle);
    // Released with the file still open: CLOSE carries the whole long handle.
  }
  ASSERT_EQ(externalLog.handlesSeen.size(), 2u);
  EXPECT_EQ(externalLog.handlesSeen[1], kLongHandle);
  // Ending the session closes the open file before it releases the method, so the method still
  // knows the handle when CLOSE arrives.
  EXPECT_EQ(externalLog.codes, (std::vector<uint32_t>{FapFunc::Establish, FapFunc::Open, FapFunc::ReadNext,
                                                      FapFunc::Close, FapFunc::Release}));
  EXPECT_EQ(unloaded, 1);
  FmSetAccessMethodHooks(FmAccessMethodHooks{});
}

}  // namespace
}  // namespace zep::engine
