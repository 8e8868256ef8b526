#pragma once
// In-process set-up for interpreter tests: memory cells, a clean error report, and the raised
// status of a runtime error (every error ends the run by the runtime thread's exit).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/memory_cells.h"
#include "engine/base/runtime_errors.h"
#include "engine/core/rsa.h"
#include "engine/core/run_state.h"
#include "engine/interp/arguments.h"

namespace zep::engine {

class InterpFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    InitMemoryCells();
    ResetRuntimeErrorState();
    TheRsa().ExecFlags = 0;
  }
  void TearDown() override {}

  // Runs fn, which must end the run with a runtime error; answers the shown error number.
  template <typename F>
  std::string ErrorOf(F fn) {
    try {
      fn();
    } catch (const RuntimeThreadExit&) {
      std::string code(ErrorCodeText());
      ResetRuntimeErrorState();
      InitMemoryCells();
      OnRunEnded();
      return code;
    }
    return "no error";
  }
  // The run's memory cells are gone after an error: blocks a test kept must be forgotten.
  virtual void OnRunEnded() {}

  void SetCode(const std::vector<uint8_t>& code) {
    code_ = code;
    Rsa& rsa = TheRsa();
    rsa.CodeBase = code_.data();
    rsa.CodeSize = static_cast<uint32_t>(code_.size());
    rsa.InstructionPointer = 0;
  }

  static std::string DataReference(unsigned n) { return std::to_string(n); }
  static std::string Procedure(unsigned n) { return std::to_string(n); }
  static std::string Internal(unsigned n) { return std::to_string(n); }

  // An argument block for n arguments, freed at the end of the scope.
  struct ArgumentBlock {
    explicit ArgumentBlock(uint32_t n) : list(AllocateArgumentList(n)) { list->count = static_cast<uint16_t>(n); }
    ~ArgumentBlock() { FreeArgumentList(list); }
    ArgumentList* list;
  };

  std::vector<uint8_t> code_;
};

}  // namespace zep::engine
