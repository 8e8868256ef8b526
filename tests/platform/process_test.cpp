/*
 * Checks that the running program can find its own path and that a path's parent directory is cut
 * off correctly.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

namespace {

TEST(ProcessTest, ImagePathNamesThisTestProgram) {
  auto path = zep::platform::ProcessImagePath();
  ASSERT_FALSE(path.empty());
  EXPECT_NE(path.find("test_platform"), std::string::npos) << path;
}

TEST(ProcessTest, DirectoryOfCases) {
  using zep::platform::DirectoryOf;
  EXPECT_EQ(DirectoryOf("/a/b/c"), "/a/b");
  // The root keeps its slash, and a bare name lies in the current directory.
  EXPECT_EQ(DirectoryOf("/c"), "/");
  EXPECT_EQ(DirectoryOf("c"), ".");
}

}  // namespace
