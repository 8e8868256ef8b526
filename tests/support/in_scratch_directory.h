#pragma once
// A test fixture that runs each test with a scratch directory of its own as the working
// directory: programs the test starts there leave their files in it, and the former working
// directory comes back when the test ends.
//
//   class RunTest : public zep::test::InScratchDirectory {
//    protected:
//     RunTest() : InScratchDirectory("run") {}
//   };  // dir_ is the directory, the working directory from SetUp to TearDown
#include <filesystem>
#include <string_view>

#include <gtest/gtest.h>

#include "tests/support/scratch_directory.h"

namespace zep::test {

class InScratchDirectory : public ::testing::Test {
 protected:
  explicit InScratchDirectory(std::string_view tag) : scratch_(tag), dir_(scratch_.path()) {}
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    if (!previous_.empty()) std::filesystem::current_path(previous_);  // empty: skipped before
  }

  ScratchDirectory scratch_;
  std::filesystem::path dir_;

 private:
  std::filesystem::path previous_;
};

}  // namespace zep::test
