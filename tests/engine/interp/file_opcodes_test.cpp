// The failure road of a file statement as the configuration sets it, in-process: a program of
// one file whose control block, items and code are built by hand, its statements sent through
// a session of the test's own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/memory_cells.h"
#include "engine/base/runtime_errors.h"
#include "engine/core/rsa.h"
#include "engine/core/run_state.h"
#include "engine/files/statements/file_verbs.h"
#include "engine/host/local_file_services.h"
#include "engine/interp/descriptors.h"
#include "engine/interp/exec_context.h"
#include "engine/interp/interpreter.h"
#include "engine/interp/opcode_install.h"
#include "engine/interp/opcodes_file.h"
#include "engine/interp/opcodes_operand_forms.h"
#include "tests/support/file_test_support.h"
#include "tests/support/fap_client.h"

namespace zep::engine {
namespace {

constexpr uint32_t k1985 = 0x80000000u;
// Data of the program: the control block, the record, the assigned name, the FILE STATUS.
constexpr uint32_t kFcb = 0, kRecord = 200, kAssigned = 220, kStatusItem = 300, kLinage = 310, kTop = 311,
                   kDataSize = 320;
enum Item : uint16_t {
  kRecordItem = 1,
  kAssignedItem = 2,
  kStatusItemNumber = 3,
  kLinageItem = 4,
  kTopItem = 5,
  kItems = 6
};

class FileOpcodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitMemoryCells();
    ResetRuntimeErrorState();
    InstallLocalFileServices();
    SetFileStatementSession(client_.Session());
    for (auto& e : normal_.entries) e = nullptr;
    for (auto& e : extended_.entries) e = nullptr;
    OpcodeTables tables{normal_, debugging_, extended_};
    InstallControlFlowOpcodes(tables);
    InstallDataOpcodeFamilies(tables);  // MOD among them
    InstallFileOpcodes(tables);
    normal_.entries[255] = [] { Advance(1); };  // NOP

    data_.assign(kDataSize, ' ');
    std::memset(data_.data() + kFcb, 0, 156);
    header_.assign(232, 0);
    program_.header.bytes = header_.data();
    program_.objectVersion = 11;
    program_.data = data_.data();
    program_.dataSize = kDataSize;
    row_ = FileTableRow{data_.data() + kFcb, &program_, nullptr, {}};
    program_.fileTable = &row_;
    program_.fileCount = 1;
    entry_.loaded = &program_;
    TheRunUnit().current = &entry_;
    ExecContext& ctx = TheExecContext();
    ctx.program = ctx.nest = &program_;
    ctx.statementExitPoint = 0;

    Rsa& rsa = TheRsa();
    rsa = Rsa{};
    rsa.ExecFlags = k1985;
    rsa.DataArea = data_.data();
    rsa.DataAreaEnd = data_.data() + data_.size();
    rsa.CurrentSegment = 1;
    table_ = DopeTable{slots_, kItems, nullptr, nullptr};
    SelectDopeTable(0, &table_);
    Define(kRecordItem, kRecord, 10);
    Define(kAssignedItem, kAssigned, 64);
    Define(kStatusItemNumber, kStatusItem, 2);
    const std::string name = dir_.File("MISSING.DAT");
    std::memcpy(data_.data() + kAssigned, name.data(), name.size());

    uint8_t* fcb = data_.data() + kFcb;
    fcb[8] = 0, fcb[9] = kStatusItemNumber;
    fcb[12] = 0, fcb[13] = kRecordItem;
    fcb[18] = 0, fcb[19] = kAssignedItem;
    fcb[Fcb::Organisation] = 2;
    fcb[Fcb::AccessMode] = 1;
    fcb[Fcb::MaxRecord + 1] = 10;
  }
  void TearDown() override {
    TheFileOpcodeSettings() = FileOpcodeSettings{};
    SetFileStatementSession(0);
    SelectDopeTable(0, nullptr);
    TheRunUnit().current = nullptr;
    ExecContext& ctx = TheExecContext();
    ctx.program = ctx.nest = nullptr;
    ctx.procedureTable = nullptr;
    ctx.procedureCount = 0;
    ctx.residentPerform = PerformArea{};
    ctx.perform = &ctx.residentPerform;
    TheRsa() = Rsa{};
  }

  void Define(uint16_t n, uint32_t offset, uint32_t length) {
    Dope& d = dopes_[n];
    d = Dope{};
    d.address = data_.data() + offset;
    d.limit = data_.data() + data_.size();
    d.length = length;
    d.workCode = WorkCode::kANS;
    slots_[n] = &d;
  }

  // Runs the code from its first byte until the instruction pointer leaves it; false when
  // the run ended with a runtime error.
  bool Run(const std::vector<uint8_t>& code) {
    code_ = code;
    Rsa& rsa = TheRsa();
    rsa.CodeBase = code_.data();
    rsa.CodeSize = static_cast<uint32_t>(code_.size());
    rsa.InstructionPointer = 0;
    try {
      while (rsa.InstructionPointer < rsa.CodeSize) {
        const uint8_t op = code_[rsa.InstructionPointer];
        OpcodeHandler h = normal_.entries[op];
        if (h == nullptr) {
          ADD_FAILURE() << "opcode " << int{op};
          return true;
        }
        h();
      }
    } catch (const RuntimeThreadExit&) {
      ResetRuntimeErrorState();
      InitMemoryCells();
      return false;
    }
    return true;
  }
  std::string FileStatus() const { return std::string(reinterpret_cast<const char*>(data_.data() + kStatusItem), 2); }

  // EXITPT to the NOP; OPEN INPUT; a marker instruction (ModifierRegister = 0x55); NOP.
  const std::vector<uint8_t> openThenMarker_ = {129, 6, 128, 0, 119, 0, 128, 0x55, 255};

  testing::ScratchDirectory dir_;
  testing::FapClient client_;
  OpcodeTable normal_{};
  OpcodeTable debugging_{};
  ExtendedOpcodeTable extended_{};
  std::vector<uint8_t> data_, header_, code_;
  LoadedProgram program_{};
  ProgramEntry entry_{};
  FileTableRow row_{};
  Dope dopes_[kItems];
  Dope* slots_[kItems] = {};
  DopeTable table_{};
};

TEST_F(FileOpcodeTest, WithDefaultUseProcedureContinueAFailureGoesOnAtTheExitPoint) {
  TheFileOpcodeSettings().continueWithoutUse = true;
  ASSERT_TRUE(Run(openThenMarker_));
  EXPECT_EQ(FileStatus(), "35");
  EXPECT_EQ(TheRsa().ModifierRegister, 0) << "the instruction after the OPEN ran";
  EXPECT_TRUE(TheRsa().CompareResult & 0x04);
}

TEST_F(FileOpcodeTest, WithDefaultUseProcedureTerminateAFailureEndsTheRun) {
  EXPECT_FALSE(Run(openThenMarker_));
  EXPECT_EQ(FileStatus(), "35");
}

TEST_F(FileOpcodeTest, AnAtEndStatusIsNoFailureWhateverTheConfiguration) {
  const std::string name = dir_.File("EMPTY.DAT");
  testing::WriteFileBytes(name, "");
  std::memset(data_.data() + kAssigned, ' ', 64);
  std::memcpy(data_.data() + kAssigned, name.data(), name.size());
  // OPEN INPUT; FILE 0; VERB 12 (READ NEXT); marker.
  ASSERT_TRUE(Run({128, 0, 119, 0, 133, 0, 87, 12, 128, 0x55}));
  EXPECT_EQ(FileStatus(), "10");
  EXPECT_TRUE(TheRsa().CompareResult & 0x04);
  EXPECT_EQ(TheRsa().ModifierRegister, 0x55);
}

// A file whose USE procedure may be declared GLOBAL (control block flag 0x20) and that has no
// procedure of its own finds it in the program's GLOBAL file USE table; the procedure runs and
// returns to the statement's exit point.
TEST_F(FileOpcodeTest, AFileMarkedForGlobalUseTakesItsProcedureFromTheGlobalUseTable) {
  // Row 0 is another file: a table row of file 0 would end the table.
  FileTableRow rows[2] = {FileTableRow{data_.data() + 160, &program_, nullptr, {}}, row_};
  program_.fileTable = rows;
  program_.fileCount = 2;
  data_[kFcb + 123] |= 0x20;
  // The GLOBAL file USE table in the code image: {file 1, procedure 2, flags 0}, then the end.
  std::vector<uint8_t> image = {0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0};
  program_.code = image.data();
  program_.codeSize = static_cast<uint32_t>(image.size());
  header_[192 + 3] = 0;  // table at code offset 0
  header_[196 + 3] = 2;  // two rows, the second the end
  // Procedure 2: PERFORM slot 1 of target entry 3; entry 3: segment 1, offset 2.
  const uint8_t procedures[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 3, 1, 0, 0, 2};
  uint8_t performSlots[16] = {};
  ExecContext& ctx = TheExecContext();
  ctx.procedureTable = procedures;
  ctx.procedureCount = 4;
  ctx.residentPerform = PerformArea{performSlots, sizeof performSlots, nullptr, 0};
  ctx.perform = &ctx.residentPerform;
  // BR start; USE: MOD 0x77, ENDRANGE 1; start: EXITPT to the NOP, MOD 0, OPEN 1, marker; NOP.
  ASSERT_TRUE(Run({73, 4, 128, 0x77, 122, 1, 129, 6, 128, 0, 119, 1, 128, 0x55, 255}));
  EXPECT_EQ(FileStatus(), "35");
  EXPECT_EQ(TheRsa().ModifierRegister, 0x77) << "the USE procedure did not run, or the marker did";
  EXPECT_EQ(performSlots[8 + 7], 0) << "the PERFORM return was not taken";
}

// LINAGE 2 written after advancing one line: the TOP lines and the form feeds of physical
// pages as the configuration places them.
TEST_F(FileOpcodeTest, LinagePagesFollowTheTopAndPhysicalPageSettings) {
  struct Case {
    const char* what;
    uint8_t pagesPerPhysicalPage;
    bool topOfForm;
    char top;  // the TOP item's digit, 0 for no TOP item
    int records;
    const char* bytes;
  };
  const Case cases[] = {
      {"two logical pages to a physical page: every second page begins with a form feed", 2, false, 0, 5,
       "\nR1\r\nR2\r\nR3\r\fR4\r\nR5\r"},
      {"TOP 1 without TOP-OF-FORM: the first page has no TOP line", 0, false, '1', 2, "\nR1\r\n\nR2\r"},
      {"TOP 1 with TOP-OF-FORM: the first page has its TOP line too", 0, true, '1', 2, "\n\nR1\r\n\nR2\r"},
  };
  auto numeric = [&](uint16_t n, uint32_t offset, char digit) {
    Dope& d = dopes_[n];
    d = Dope{};
    d.address = data_.data() + offset;
    d.limit = data_.data() + data_.size();
    d.length = 1;
    d.workCode = WorkCode::kNSU;
    d.dataType = DataTypeOf(WorkCode::kNSU);
    d.digits = 1;
    d.firstAccumulator.accumulator = &TheAccumulators().a[2];
    d.secondAccumulator.accumulator = &TheAccumulators().a[5];
    slots_[n] = &d;
    data_[offset] = static_cast<uint8_t>(digit);
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileOpcodeSettings& settings = TheFileOpcodeSettings();
    settings.linagePagesPerPhysicalPage = c.pagesPerPhysicalPage;
    settings.linageTopOfForm = c.topOfForm;
    std::memset(data_.data() + kFcb, 0, 156);
    uint8_t* fcb = data_.data() + kFcb;
    fcb[Fcb::Organisation] = 2;
    fcb[Fcb::AccessMode] = 1;
    fcb[12] = 0, fcb[13] = kRecordItem;
    fcb[18] = 0, fcb[19] = kAssignedItem;
    fcb[Fcb::MaxRecord + 1] = 2;
    fcb[8] = 0, fcb[9] = kStatusItemNumber;
    fcb[123] = 0x08;  // LINAGE
    numeric(kLinageItem, kLinage, '2');
    fcb[134] = 0, fcb[135] = kLinageItem;
    if (c.top != 0) {
      numeric(kTopItem, kTop, c.top);
      fcb[142] = 0, fcb[143] = kTopItem;
    }
    const std::string name = dir_.File("PAGES" + std::to_string(++number) + ".PRN");
    std::memset(data_.data() + kAssigned, ' ', 64);
    std::memcpy(data_.data() + kAssigned, name.data(), name.size());
    ASSERT_TRUE(Run({128, 4, 119, 0}));  // OPEN OUTPUT
    for (int r = 1; r <= c.records; ++r) {
      const std::string record = "R" + std::to_string(r);
      std::memcpy(data_.data() + kRecord, record.data(), 2);
      ASSERT_TRUE(Run({133, 0, 141, 0x21, 87, 24}));  // WRITE AFTER ADVANCING 1 LINE
      ASSERT_EQ(FileStatus(), "00") << record;
    }
    ASSERT_TRUE(Run({133, 0, 87, 0}));  // CLOSE
    EXPECT_EQ(testing::ReadFileBytes(name), c.bytes);
  }
}
}  // namespace
}  // namespace zep::engine
