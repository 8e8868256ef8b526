/*
 * Checks the operating-system layer and the thin-client binding through their return codes and
 * output buffers. Most settings go in through the environment overlay, a process-wide table read
 * before the real environment, and the fixture empties it around its tests. The clock offset, the
 * break flag, the interrupt hooks and the thin-client finder are shared too, but the fixture does
 * not reset them, so a test that changes one has to put it back itself.
 */
#include "engine/base/os_services.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "engine/base/thin_client.h"

namespace zep::engine {
namespace {

class OsServicesTest : public ::testing::Test {
 protected:
  void SetUp() override { OsClearEnvOverlay(); }
  void TearDown() override { OsClearEnvOverlay(); }
};

TEST_F(OsServicesTest, OverlayIsReadBeforeTheProcessEnvironment) {
  ::setenv("ZEP_TEST_VARIABLE", "process", 1);
  const char* value = nullptr;
  ASSERT_EQ(OsGetEnv("ZEP_TEST_VARIABLE", &value), 0);
  EXPECT_STREQ(value, "process");
  ASSERT_EQ(OsSetEnv("ZEP_TEST_VARIABLE", "overlay"), 0);
  ASSERT_EQ(OsGetEnv("ZEP_TEST_VARIABLE", &value), 0);
  EXPECT_STREQ(value, "overlay");
  EXPECT_STREQ(std::getenv("ZEP_TEST_VARIABLE"), "process");  // never changed
  // A null value does not uncover the process value again; it hides the variable, so the next read
  // fails and sets the output pointer to null.
  ASSERT_EQ(OsSetEnv("ZEP_TEST_VARIABLE", nullptr), 0);
  EXPECT_EQ(OsGetEnv("ZEP_TEST_VARIABLE", &value), -1);
  EXPECT_EQ(value, nullptr);
  OsSetEnv("ZEP_TEST_EMPTY", "");
  EXPECT_EQ(OsGetEnv("ZEP_TEST_EMPTY", &value), -1);  // empty counts as not set
  EXPECT_EQ(OsSetEnv("A=B", "x"), -1);
  EXPECT_EQ(OsSetEnv("", "x"), -1);
  EXPECT_EQ(OsGetEnv(nullptr, &value), -1);
  ::unsetenv("ZEP_TEST_VARIABLE");
}

// The leading rule covers the first element of a path, the subsequent rule the later ones. Besides
// the two constants, a rule can be a prefix character that marks the elements to replace and is
// dropped with them: with '$', C:\$DIR\F becomes C:\DATA\F.
struct PathCase {
  const char* name;
  int leading;
  int subsequent;
  const char* expected;
};

TEST_F(OsServicesTest, PathNamesResolveEnvironmentVariablesByRule) {
  OsSetEnv("FILE1", "C:\\X\\F1.DAT");
  OsSetEnv("DIR", "DATA");
  OsSetEnv("DATA", "/srv/data");
  // Replacement is a single pass: $DIR gives DATA and stops there, although DATA is a variable
  // too. Values go in unchanged, so an absolute one can end up in the middle of a path.
  const PathCase cases[] = {
      {"DATA\\FILE1", kResolveNever, kResolveNever, "DATA\\FILE1"},
      {"FILE1", kResolveNever, kResolveNever, "C:\\X\\F1.DAT"},  // a plain name always
      {"C:\\$DIR\\F", kResolveNever, '$', "C:\\DATA\\F"},
      {"DATA/FILE1", kResolveAlways, kResolveAlways, "/srv/data/C:\\X\\F1.DAT"},
      {"/DATA/x", kResolveAlways, kResolveNever, "/DATA/x"},  // absolute: no leading name
      {"$DIR", '$', kResolveNever, "DATA"},
      {"#DIR", '$', kResolveNever, "#DIR"},
      {"UNSET\\x", kResolveAlways, kResolveAlways, "UNSET\\x"},
      {"  DATA", kResolveNever, kResolveNever, "  /srv/data"},
  };
  for (const PathCase& c : cases) {
    char buffer[260];
    // Status 0 is also expected where nothing is replaced: an unset variable is no error.
    EXPECT_EQ(OsBuildPathName(c.name, std::strlen(c.name), buffer, sizeof buffer, false, c.leading, c.subsequent), 0u)
        << c.name;
    EXPECT_STREQ(buffer, c.expected) << c.name;
  }
}

TEST_F(OsServicesTest, PathNamesThatDoNotFitAreCut) {
  const std::string name(300, 'n');
  char buffer[260];
  EXPECT_EQ(OsBuildPathName(name.data(), name.size(), buffer, sizeof buffer, false, kResolveNever, kResolveNever),
            kStatusNameTooLong);
  // Of the 300 characters 259 stay, because the last of the 260 bytes holds the terminating null.
  EXPECT_EQ(std::string(buffer), name.substr(0, 259));

  // A value that does not fit is not cut as a long name is: the variable's name stays in the path,
  // and only the status tells the caller.
  OsSetEnv("HUGE", std::string(400, 'h').c_str());
  EXPECT_EQ(OsBuildPathName("HUGE", 4, buffer, sizeof buffer, false, kResolveAlways, kResolveNever),
            kStatusNameTooLong);
  EXPECT_STREQ(buffer, "HUGE");

  OsSetEnv("TMP", "/var/tmp");
  EXPECT_EQ(OsBuildPathName("SW$1", 4, buffer, sizeof buffer, true, 0, 0), 0u);
  EXPECT_STREQ(buffer, "/var/tmp\\SW$1");
  // A bare drive gets a dot before the backslash, since D:\W would name the root of the drive and
  // D:.\W its current directory.
  OsSetEnv("TMP", "D:");
  OsBuildPathName("W", 1, buffer, sizeof buffer, true, 0, 0);
  EXPECT_STREQ(buffer, "D:.\\W");
  char tiny[4];
  EXPECT_EQ(OsBuildPathName("W", 1, tiny, sizeof tiny, true, 0, 0), kStatusNameTooLong);
  EXPECT_STREQ(tiny, "D:.");
}

TEST_F(OsServicesTest, TestClockOffsetFromKvY2k) {
  OsSetEnv("KV_Y2K", "2030,1,2,10,0,0");
  // Has to be called again after each change of KV_Y2K, as the tests below do.
  OsInitDateOffset();
  char record[kDateTimeRecordSize];
  ASSERT_EQ(OsGetDateTime(record), 0u);
  const std::string text(record, kDateTimeRecordSize);
  // The record starts with the year and the three-digit day of the year, so 2 January is 002.
  EXPECT_EQ(text.substr(0, 7), "2030002");
  EXPECT_EQ(text.substr(7, 8), "20300102");
  EXPECT_EQ(text.substr(15, 2), "10");
  EXPECT_EQ(text.substr(23, 1), "3");  // a Wednesday

  // The offset for 2030 is still in force when the loop starts, so 0 shows that a refused value
  // clears an earlier offset.
  for (const char* ignored : {"2001,1,1,0,0,0", "2030,13,1,0,0,0", "2030,1", "junk", "2200,1,1,0,0,0"}) {
    OsSetEnv("KV_Y2K", ignored);
    OsInitDateOffset();
    EXPECT_EQ(OsDateOffset(), 0) << ignored;
  }
  OsSetEnv("KV_Y2K", nullptr);
  OsInitDateOffset();
  ASSERT_EQ(OsGetDateTime(record), 0u);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The date starts at 7 and its year takes four digits, which puts the month at 11; tm_mon counts
  // from 0.
  EXPECT_EQ(std::stoi(std::string(record + 11, 2)), local.tm_mon + 1);
}

TEST_F(OsServicesTest, BreakEndsDelaysAndIsClearedAgain) {
  EXPECT_EQ(OsDelay(0), 0);
  EXPECT_EQ(OsDelay(1), 0);
  OsRaiseBreak();
  EXPECT_EQ(OsBreakRequested(), 1);
  // Reading the break does not clear it, so it still cuts this delay short; a delay that runs to
  // its end returns 0.
  EXPECT_EQ(OsDelay(5000), 1);
  OsClearBreak();
  EXPECT_EQ(OsBreakRequested(), 0);

  static bool interrupted = false;
  InterruptHooks hooks;
  hooks.anyInterrupted = [] { return interrupted; };
  SetInterruptHooks(hooks);
  interrupted = true;
  EXPECT_EQ(OsBreakRequested(), 1);  // a session interrupt becomes the user break
  // This must come before OsClearBreak: while the hook still reports an interrupt, the next check
  // would raise the break again.
  interrupted = false;
  OsClearBreak();
  SetInterruptHooks(InterruptHooks{});
}

TEST_F(OsServicesTest, PointerChecks) {
  char buffer[16] = {};
  EXPECT_TRUE(OsValidPointer(buffer, sizeof buffer, true));
  // Null passes even with a length of 10, so a true result does not mean that the pointer can be
  // dereferenced.
  EXPECT_TRUE(OsValidPointer(nullptr, 10, true));
  EXPECT_TRUE(OsValidPointer(buffer, 0, false));
  EXPECT_FALSE(OsValidPointer(reinterpret_cast<void*>(16), 4, false));
  static const char constant[] = "read only";
  EXPECT_TRUE(OsValidPointer(constant, sizeof constant, false));
}

TEST_F(OsServicesTest, MissingLibrariesReportAnError) {
  uint32_t error = 0;
  EXPECT_EQ(OsLoadLibrary("no_such_library_zep.dll", &error), nullptr);
  EXPECT_NE(error, 0u);
  EXPECT_EQ(OsLoadLibrary("", &error), nullptr);
  EXPECT_EQ(OsLoadLibrary(".\\absent.dll", &error), nullptr);
  uint32_t flags = 0x7;
  // Only bit 0x4 is cleared and the lower two must survive: 0x7 becomes 0x3.
  EXPECT_EQ(OsClearFileFlag(&flags), 144u);
  EXPECT_EQ(flags, 0x3u);
}

// ---- Thin client ----

char lastBlock[kThinClientCallBlockSize];

// Keeps a copy of the call block so that the test can inspect it after the call. The reply has no
// terminating null, so it is compared by length.
int FakeCallRemoteProgram(const char* block, void* data) {
  std::memcpy(lastBlock, block, sizeof lastBlock);
  std::memcpy(data, "OK", 2);
  return 0;
}
int32_t FakeVersion() { return 2; }

TEST(ThinClient, UnboundUntilTheServerIsFound) {
  SetThinClientFinder(nullptr);
  int32_t version = 0;
  EXPECT_FALSE(BindThinClient(&version));
  EXPECT_EQ(version, -1);
  char data[5] = {};
  EXPECT_EQ(CallThinClientProgram("DC$Close", data, 5), kThinClientNotBound);

  SetThinClientFinder([](ThinClientServerEntries* entries) {
    entries->callRemoteProgram = FakeCallRemoteProgram;
    entries->getInterfaceVersion = FakeVersion;
    return true;
  });
  EXPECT_TRUE(BindThinClient(&version));
  EXPECT_EQ(version, 2);
  EXPECT_EQ(CallThinClientProgram("DC$Close", data, 5), 0);
  EXPECT_EQ(std::string(data, 2), "OK");
  EXPECT_EQ(std::string(lastBlock, 8), "DC$Close");
  // The 8-character name is padded with 72 spaces to fill 80 bytes. The digits that follow end in
  // 5, the data length passed in.
  EXPECT_EQ(std::string(lastBlock + 8, 72), std::string(72, ' '));
  EXPECT_EQ(std::string(lastBlock + 80, 16), "0100000100000005");
  EXPECT_EQ(std::string(lastBlock + 96, 16), std::string(16, '0'));

  // A server without the version entry counts as unbound.
  SetThinClientFinder([](ThinClientServerEntries* entries) {
    entries->callRemoteProgram = FakeCallRemoteProgram;
    return true;
  });
  // The failure also shows that the version function found by the previous binding is not carried
  // over.
  EXPECT_FALSE(BindThinClient(&version));
  SetThinClientFinder(nullptr);
}

}  // namespace
}  // namespace zep::engine
