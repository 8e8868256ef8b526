// Debugger symbol tables (format A, A with wide names, B) assembled once by kvasm, then changed
// at the positions the input names and read through the symbol reader: every expression ends
// in an item that lies inside its area, a message, or an internal failure of the run, never in
// a read outside the file or the areas.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "devtools/asm/assembler.h"
#include "engine/base/byte_order.h"
#include "engine/debugger/debug_items.h"
#include "engine/debugger/debug_symbols.h"

using namespace zep::engine;

namespace {

const char* const kSource =
    ".data\n"
    "01 REC-A.\n"
    "   05 CUST-NAME PIC X(12).\n"
    "   05 AMOUNT PIC S9(5)V99 COMP-3.\n"
    "   05 COUNTS PIC 9(3) OCCURS 4.\n"
    "01 REC-B.\n"
    "   05 CUST-NAME PIC X(12).\n"
    "01 TBL.\n"
    "   05 ROW OCCURS 3.\n"
    "      10 CELL PIC XX OCCURS 2.\n"
    "01 P1 USAGE POINTER.\n"
    "01 GLOB PIC XX GLOBAL.\n"
    ".index IX1 LENGTH 10\n"
    ".literal GREETING \"HELLO\"\n"
    ".linkage\n"
    "01 PARM.\n"
    "   05 PARM-B PIC X(3).\n"
    ".using PARM\n"
    ".procedure\n"
    "    STOP RUN\n"
    ".program INNER\n"
    ".data\n"
    "01 CUST-NAME PIC X(4).\n"
    ".procedure\n"
    "    STOP RUN\n"
    ".end\n"
    ".end\n";

const char* const kExpressions[] = {
    "CUST-NAME OF REC-B",
    "CUST-NAME IN REC-A(2:3)",
    "COUNTS(3)",
    "CELL(2,1)",
    "AMOUNT,ANS",
    "P1",
    "P1,*",
    "GREETING",
    "IX1",
    "PARM-B",
    "GLOB",
    "REC-A",
    "NOSUCH",
    "CUST-NAME",
};

class View final : public DbgRunView {
 public:
  std::vector<uint8_t> file;
  uint8_t data[96] = {};
  uint8_t index[4] = {};
  uint8_t parameter[8] = {};
  std::vector<uint32_t> programs{0};

  Area DataArea() override { return {data, sizeof data}; }
  Area IndexArea() override { return {index, sizeof index}; }
  uint32_t UsingCount() override { return 1; }
  uint32_t BasedCount() override { return 1; }
  bool Argument(uint32_t n, Area* a) override {
    if (n != 1) return false;
    *a = {parameter, sizeof parameter};
    return true;
  }
  bool AddressTableRow(uint32_t, AddressRow*) override { return false; }
  bool External(uint32_t, Area*) override { return false; }
  bool Writable(const void* p, size_t n) override {
    // Only the view's own areas are memory the fuzzer may touch.
    auto inside = [&](const uint8_t* a, size_t size) {
      auto q = static_cast<const uint8_t*>(p);
      return q >= a && q <= a + size && n <= size - static_cast<size_t>(q - a);
    };
    return inside(data, sizeof data) || inside(index, sizeof index) || inside(parameter, sizeof parameter);
  }
  bool SetItemAddress(const DbgItem&, uint64_t, uint32_t, uint32_t) override { return false; }
  bool ReopenProgramFile() override { return true; }
  bool ReadProgramRecord(uint32_t r, uint8_t* out) override {
    if (uint64_t{r} * 256 + 256 > file.size()) return false;
    std::memcpy(out, file.data() + uint64_t{r} * 256, 256);
    return true;
  }
  bool ProgramRecord(unsigned depth, uint32_t* record) override {
    if (depth >= programs.size()) return false;
    *record = programs[depth];
    return true;
  }
};

std::vector<uint8_t> Assembled(int format) {
  static const char* const kFormats[] = {".symbols A", ".symbols A WIDE", ".symbols B"};
  const std::string source = std::string(".program MAINP\n") + kFormats[format] + "\n" + kSource;
  const std::vector<uint8_t> b = kvasm::Assemble(source);
  return {b.begin(), b.end()};
}

bool Ignore(void*, std::string_view) { return true; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  static const std::vector<uint8_t> bases[3] = {Assembled(0), Assembled(1), Assembled(2)};
  if (size < 2) return 0;
  View view;
  view.file = bases[input[0] % 3];
  const bool inner = (input[0] & 0x80) != 0;
  // The symbol table and the records after it: three bytes each, a 16-bit position from the
  // table's start and the new byte.
  const uint32_t table = LoadBe32(view.file.data() + 82);
  const uint64_t start = uint64_t{table} * 256;
  for (size_t i = 1; i + 3 <= size; i += 3) {
    const uint64_t at = start + (uint32_t{input[i]} << 8 | input[i + 1]);
    if (at < view.file.size()) view.file[at] = input[i + 2];
  }
  if (inner) {
    for (uint32_t r = 1; uint64_t{r} * 256 + 256 <= view.file.size() && r < table; ++r) {
      if (std::memcmp(view.file.data() + uint64_t{r} * 256, "INNER ", 6) == 0) view.programs = {r, 0};
    }
  }
  DbgItemContext ctx(&view);
  for (const char* e : kExpressions) {
    std::string text = e;
    DbgScanner s{text, 0};
    bool symbolic = false;
    try {
      if (DbgParseItem(ctx, s, DbgItemForm::kDisplay, &symbolic) == DbgParseResult::kItem) {
        DbgDisplayItem(ctx, Ignore, nullptr);
      }
    } catch (const DbgInternalFailure&) {
    }
  }
  return 0;
}
