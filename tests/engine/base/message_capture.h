#pragma once
// Captures the engine's message lines for the tests of this folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/messages.h"
#include "engine/base/runtime_errors.h"
#include "engine/core/rsa.h"
#include "engine/core/run_state.h"

namespace zep::engine::testing {

inline std::vector<std::string>& CapturedLines() {
  static std::vector<std::string> lines;
  return lines;
}

inline void CaptureLine(const char* text, size_t length) { CapturedLines().emplace_back(text, length); }

// Starts each test with fresh message, report and run state and the lines captured.
class MessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CapturedLines().clear();
    SetMessageLineDisplay(CaptureLine);
    ResetMessageState();
    ResetRuntimeErrorState();
    TheRsa() = Rsa{};
    CurrentRun() = RunState{};
  }
  void TearDown() override { SetMessageLineDisplay(nullptr); }

  static const std::vector<std::string>& Lines() { return CapturedLines(); }
};

}  // namespace zep::engine::testing
