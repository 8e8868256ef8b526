// The profile-file engine read and written as the windowing settings and the profile
// functions use it.
#include "platform/ini.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/web/scratch_directory.h"

namespace zep::platform {
namespace {

using zep::web::testing::ReadFile;
using zep::web::testing::ScratchDirectory;

const char kSample[] =
    "; settings of the runtime\r\n"
    "[KAZRT]\r\n"
    "  DevelopmentMode = TRUE  \r\n"
    "LogFile=\"C:\\logs\\kaz.log\"\r\n"
    "LogLevel=2 ; trailing words\r\n"
    "logfile=second\r\n"
    ";LogLevel=9\r\n"
    "Empty=\r\n"
    "\r\n"
    "[ Version Compatibility ]\r\n"
    "EnableOldStyleAccelMode=t\r\n"
    "[kazrt]\r\n"
    "UseCtl3d=FALSE\r\n";

std::string Get(const char* section, const char* key, const char* def, uint32_t size, const std::string& path,
                uint32_t* count = nullptr) {
  std::string buffer(size + 4, '#');
  uint32_t n = GetPrivateProfileString(section, key, def, buffer.data(), size, path);
  if (count != nullptr) *count = n;
  return buffer.substr(0, n);
}

TEST(ProfileFile, ValuesFollowTheProfileRules) {
  ScratchDirectory dir;
  std::string path = dir.Write("kazrt.ini", kSample);
  struct Case {
    const char* section;
    const char* key;
    const char* def;
    const char* expected;
  } cases[] = {
      {"KAZRT", "DevelopmentMode", "", "TRUE"},          // blanks trimmed
      {"kazrt", "developmentmode", "", "TRUE"},          // no case
      {"KAZRT", "LogFile", "", "C:\\logs\\kaz.log"},     // quotes removed, first match wins
      {"KAZRT", "LogLevel", "", "2 ; trailing words"},  // ';' starts a comment only at a line's start
      {"KAZRT", "Empty", "x", ""},                       // present and empty: not the default
      {"KAZRT", "Missing", "FALSE  ", "FALSE"},          // default without its trailing blanks
      {"Version Compatibility", "EnableOldStyleAccelMode", "", "t"},
      {"KAZRT", "UseCtl3d", "TRUE", "TRUE"},  // a key of a repeated section is not seen
      {"Nowhere", "Key", "dflt", "dflt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Get(c.section, c.key, c.def, 100, path), c.expected) << c.section << "/" << c.key;
  }
  EXPECT_EQ(GetPrivateProfileInt("KAZRT", "LogLevel", 7, path), 2);
  EXPECT_EQ(GetPrivateProfileInt("KAZRT", "DevelopmentMode", 7, path), 0);
  EXPECT_EQ(GetPrivateProfileInt("KAZRT", "Missing", -1, path), -1);
  EXPECT_EQ(GetPrivateProfileString("KAZRT", "x", "d", nullptr, 0, path), 0u);
  EXPECT_EQ(Get("KAZRT", "LogLevel", "", 100, dir.File("absent.ini")), "");
}

TEST(ProfileFile, TruncationOfValuesAndLists) {
  ScratchDirectory dir;
  std::string path = dir.Write("kazrt.ini", kSample);
  uint32_t n = 0;
  // A value is cut to size - 1 characters.
  EXPECT_EQ(Get("KAZRT", "DevelopmentMode", "", 3, path, &n), "TR");
  EXPECT_EQ(n, 2u);
  // The section list with the names in file order, each once.
  std::string all = Get(nullptr, nullptr, "", 100, path, &n);
  EXPECT_EQ(all, std::string("KAZRT\0Version Compatibility\0", 28));
  // A list that does not fit ends with two NULs and counts size - 2.
  std::string buffer(12, '#');
  n = GetPrivateProfileString(nullptr, nullptr, "", buffer.data(), 10, path);
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(buffer.substr(0, 10), std::string("KAZRT\0Ve\0\0", 10));
  // The keys of a section, each once.
  EXPECT_EQ(Get("KAZRT", nullptr, "", 100, path), std::string("DevelopmentMode\0LogFile\0LogLevel\0Empty\0", 39));
  // A section's lines.
  std::string lines(200, '#');
  n = GetPrivateProfileSection("Version Compatibility", lines.data(), 200, path);
  EXPECT_EQ(lines.substr(0, n + 1), std::string("EnableOldStyleAccelMode=t\0", 27));
}

TEST(ProfileFile, WritesKeepTheRestOfTheFile) {
  ScratchDirectory dir;
  std::string path = dir.Write("kazrt.ini", kSample);
  ASSERT_TRUE(WritePrivateProfileString("kazrt", "LOGLEVEL", "1", path));
  std::string text = ReadFile(path);
  std::string expected = kSample;
  expected.replace(expected.find("LogLevel=2 ; trailing words"), 27, "LogLevel=1");
  EXPECT_EQ(text, expected);

  ASSERT_TRUE(WritePrivateProfileString("KAZRT", "NewKey", "v", path));
  EXPECT_EQ(Get("KAZRT", "NewKey", "", 50, path), "v");
  ASSERT_TRUE(WritePrivateProfileString("KAZRT", "NewKey", nullptr, path));
  EXPECT_EQ(ReadFile(path), expected);

  ASSERT_TRUE(WritePrivateProfileString("Added", "K", "1", path));
  EXPECT_EQ(GetPrivateProfileInt("Added", "K", 0, path), 1);
  ASSERT_TRUE(WritePrivateProfileString("Version Compatibility", nullptr, nullptr, path));
  EXPECT_EQ(Get("Version Compatibility", "EnableOldStyleAccelMode", "none", 50, path), "none");
  EXPECT_EQ(Get("KAZRT", "UseCtl3d", "", 50, path), "");  // the later [kazrt] block stays as it was
  EXPECT_NE(ReadFile(path).find("UseCtl3d=FALSE"), std::string::npos);
  EXPECT_FALSE(WritePrivateProfileString("A", "B", "C", dir.File("no/such/dir/x.ini")));
}

}  // namespace
}  // namespace zep::platform
