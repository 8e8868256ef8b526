/*
 * Gives opcode tests a small private engine. SetUp installs the opcode families into the fixture's
 * three tables, points the global Rsa at its buffers and selects one item table under both
 * numbers. A test places bytes with Put, describes them with Item, then calls Run, which
 * dispatches through those tables until the InstructionPointer reaches the end of the code.
 * ErrorOf wraps Run for code that must fail. The Rsa holds raw pointers into the fixture's
 * vectors, so a buffer that is refilled must be published again, as SetLiterals and Run do.
 */
#pragma once
// Runs instruction bytes through the opcode families installed into tables of the test's
// own, over a DataArea, two literal areas and an item table of hand-made Dopes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/memory_cells.h"
#include "engine/base/runtime_errors.h"
#include "engine/core/rsa.h"
#include "engine/core/run_state.h"
#include "engine/interp/descriptors.h"
#include "engine/interp/interpreter.h"
#include "engine/interp/opcode_install.h"
#include "engine/interp/opcodes_compare.h"
#include "engine/interp/opcodes_operand_forms.h"
#include "engine/interp/operands.h"

namespace zep::engine {

class OpcodeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    InitMemoryCells();
    ResetRuntimeErrorState();
    // An opcode that no installer fills must stay null, so that Run reports it instead of calling
    // through it.
    for (auto& e : normal_.entries) e = nullptr;
    for (auto& e : debugging_.entries) e = nullptr;
    for (auto& e : extended_.entries) e = nullptr;
    OpcodeTables tables{normal_, debugging_, extended_};
    InstallOperandOpcodes(tables);
    InstallDataOpcodeFamilies(tables);
    data_.assign(64, ' ');
    Rsa& rsa = TheRsa();
    // The reset comes before the area pointers are set, since it would wipe them.
    rsa = Rsa{};
    rsa.DataArea = data_.data();
    rsa.DataAreaEnd = data_.data() + data_.size();
    SetLiterals("");
    SetCollatingTable(nullptr);
    for (auto& s : slots_) s = nullptr;
    table_ = DopeTable{slots_, kItems, nullptr, nullptr};
    SelectDopeTable(0, &table_);
    SelectDopeTable(1, &table_);
  }
  // The selected table is a member of this fixture, so both selections are dropped before it is
  // destroyed.
  void TearDown() override {
    SelectDopeTable(0, nullptr);
    SelectDopeTable(1, nullptr);
    SetCollatingTable(nullptr);
  }

  // Both literal areas share one buffer. The assignment may move its storage, so all four bounds
  // are set again.
  void SetLiterals(const std::string& text) {
    literals_.assign(text.begin(), text.end());
    Rsa& rsa = TheRsa();
    rsa.ResidentLiterals = literals_.data();
    rsa.ResidentLiteralsEnd = literals_.data() + literals_.size();
    rsa.SegmentLiterals = literals_.data();
    rsa.SegmentLiteralsEnd = literals_.data() + literals_.size();
  }

  // Executes every instruction of code, from its first byte to its end.
  void Run(const std::vector<uint8_t>& code) {
    // Kept in a member because CodeBase still points at the bytes after a temporary argument is
    // gone.
    code_ = code;
    Rsa& rsa = TheRsa();
    rsa.CodeBase = code_.data();
    rsa.CodeSize = static_cast<uint32_t>(code_.size());
    rsa.InstructionPointer = 0;
    while (rsa.InstructionPointer < rsa.CodeSize) {
      const uint8_t op = code_[rsa.InstructionPointer];
      // Opcode 164 is a prefix: half of the next byte is the extended slot, so 10 selects slot 5.
      // The pointer passes both bytes before an extended handler runs, but still stands on the
      // opcode for a normal one.
      OpcodeHandler h = op == 164 ? nullptr : normal_.entries[op];
      if (op == 164) {
        ASSERT_LT(rsa.InstructionPointer + 1u, rsa.CodeSize);
        h = extended_.entries[code_[rsa.InstructionPointer + 1] / 2];
        ASSERT_NE(h, nullptr) << "extended " << int{code_[rsa.InstructionPointer + 1]};
        rsa.InstructionPointer += 2;
      }
      ASSERT_NE(h, nullptr) << "opcode " << int{op};
      h();
    }
  }

  // Runs code that must end with a runtime error; answers the error number shown.
  std::string ErrorOf(const std::vector<uint8_t>& code) {
    // A failed ASSERT inside Run only returns from Run, so this then answers "no error".
    try {
      Run(code);
    } catch (const RuntimeThreadExit&) {
      std::string shown(ErrorCodeText());
      ResetRuntimeErrorState();
      InitMemoryCells();
      return shown;
    }
    return "no error";
  }

  // Item n of both tables: `length` bytes of the DataArea at `offset`, its accumulators by
  // its class as the descriptor builder assigns them.
  Dope& Item(uint32_t n, uint32_t offset, uint32_t length, WorkCode code, int digits = 0, int scale = 0) {
    // The number is not checked: n must be below kItems. The limit is the end of the DataArea, not
    // of the item.
    Dope& d = dopes_[n];
    d = Dope{};
    d.address = data_.data() + offset;
    d.limit = data_.data() + data_.size();
    d.length = length;
    d.workCode = code;
    d.dataType = DataTypeOf(code);
    d.digits = static_cast<int16_t>(digits);
    d.scale = static_cast<int16_t>(scale);
    AccumulatorRegisters& a = TheAccumulators();
    // The second accumulator lies three after the first: 0 and 3 for binary, 1 and 4 for packed, 2
    // and 5 for codes up to kNCU. A pointer item gets the pointer register alone.
    if (IsBinaryType(d.dataType)) {
      d.firstAccumulator.accumulator = &a.a[0];
      d.secondAccumulator.accumulator = &a.a[3];
    } else if (code == WorkCode::kNPP || code == WorkCode::kNPS || code == WorkCode::kNPU) {
      d.firstAccumulator.accumulator = &a.a[1];
      d.secondAccumulator.accumulator = &a.a[4];
    } else if (code == WorkCode::kPTR) {
      d.firstAccumulator.pointer = &ThePointerRegister();
    } else if (static_cast<unsigned>(code) <= static_cast<unsigned>(WorkCode::kNCU)) {
      d.firstAccumulator.accumulator = &a.a[2];
      d.secondAccumulator.accumulator = &a.a[5];
    }
    slots_[n] = &d;
    return d;
  }

  // Neither Put nor At checks bounds: offset plus length must stay within the 64 bytes SetUp
  // assigns.
  void Put(uint32_t offset, const std::string& bytes) {
    std::memcpy(data_.data() + offset, bytes.data(), bytes.size());
  }
  std::string At(uint32_t offset, uint32_t n) const {
    return std::string(reinterpret_cast<const char*>(data_.data() + offset), n);
  }
  uint8_t Result() const { return TheRsa().CompareResult; }

  static constexpr uint32_t kItems = 16;
  OpcodeTable normal_{};
  OpcodeTable debugging_{};
  ExtendedOpcodeTable extended_{};
  std::vector<uint8_t> data_;
  std::vector<uint8_t> literals_;
  std::vector<uint8_t> code_;
  Dope dopes_[kItems];
  Dope* slots_[kItems] = {};
  DopeTable table_{};
};

}  // namespace zep::engine
