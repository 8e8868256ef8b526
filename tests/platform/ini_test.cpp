// Profile files read as the platform's profile functions read them.
#include <gtest/gtest.h>

#include "platform/ini.h"

namespace {

using zep::platform::ProfileFile;

TEST(ProfileFileTest, SectionsKeysAndValuesAreFoundAsTheProfileFunctionsFindThem) {
  const ProfileFile p = ProfileFile::Parse(
      "; a comment\n"
      "top=outside any section\n"
      "[Options]\r\n"
      "  KeepSession = no  \r\n"
      "Quoted=\"  padded  \"\n"
      "Single='x'\n"
      "Mixed=\"x'\n"
      ";Commented=1\n"
      "NoEquals\n"
      "Empty=\n"
      "Twice=first\n"
      "Twice=second\n"
      "[ Security ]\n"
      "PxEncrypt=Y\n"
      "[options]\n"
      "Later=1\n");
  struct Case {
    const char* section;
    const char* key;
    const char* value;  // null: absent
  } cases[] = {
      {"Options", "KeepSession", "no"},  {"OPTIONS", "keepsession", "no"}, {"Options", "Quoted", "  padded  "},
      {"Options", "Single", "x"},        {"Options", "Mixed", "\"x'"},     {"Options", "Commented", nullptr},
      {"Options", ";Commented", nullptr}, {"Options", "NoEquals", nullptr}, {"Options", "Empty", ""},
      {"Options", "Twice", "first"},     {"Security", "PxEncrypt", "Y"},   {"Options", "Later", nullptr},
      {"", "top", nullptr},              {"Missing", "KeepSession", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    const std::optional<std::string> value = p.Value(c.section, c.key);
    ASSERT_EQ(value.has_value(), c.value != nullptr);
    if (c.value != nullptr) {
      EXPECT_EQ(*value, c.value);
    }
  }
  EXPECT_EQ(p.String("Options", "Absent", "dflt   "), "dflt");
  EXPECT_EQ(p.String("Options", "Empty", "dflt"), "");
}

TEST(ProfileFileTest, NumbersAreTheLeadingDecimalDigits) {
  const ProfileFile p = ProfileFile::Parse("[N]\nA=42\nB=-7x\nC=1s\nD=abc\nE=+5\n");
  EXPECT_EQ(p.Integer("N", "A", 1), 42);
  EXPECT_EQ(p.Integer("N", "B", 1), -7);
  EXPECT_EQ(p.Integer("N", "C", 1), 1);
  EXPECT_EQ(p.Integer("N", "D", 1), 0);
  EXPECT_EQ(p.Integer("N", "E", 1), 5);
  EXPECT_EQ(p.Integer("N", "F", 9), 9);
}

TEST(ProfileFileTest, AMissingFileHasNoSectionsAndBareNamesLiveInTheSystemDirectory) {
  const ProfileFile p = ProfileFile::Load("/nonexistent/dir/x.ini");
  EXPECT_FALSE(p.Value("Options", "KeepSession").has_value());
  EXPECT_EQ(zep::platform::ProfilePath("kvpxclnt.ini"), "/etc/zep/kvpxclnt.ini");
  EXPECT_EQ(zep::platform::ProfilePath("./kvpxclnt.ini"), "./kvpxclnt.ini");
}

}  // namespace
