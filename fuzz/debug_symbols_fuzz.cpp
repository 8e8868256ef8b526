// Debugger symbol tables (format A, A with wide names, B) assembled once by kvasm, then changed
// at the positions the input names and read through the symbol reader: every expression ends
// in an item that lies inside its area, a message, or an internal failure of the run, never in
// a read outside the file or the areas.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/debugger/debug_items.h"
#include "engine/debugger/debug_symbols.h"
#include "tests/support/symbol_table.h"

using namespace zep::engine;

namespace {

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

bool Ignore(void*, std::string_view) { return true; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  static const std::vector<uint8_t> bases[3] = {testing::AssembleSymbolTableProgram(".symbols A"),
                                                testing::AssembleSymbolTableProgram(".symbols A WIDE"),
                                                testing::AssembleSymbolTableProgram(".symbols B")};
  if (size < 2) return 0;
  testing::SymbolTableView view;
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
    const uint32_t record = testing::HeaderRecord(view.file, "INNER");
    if (record != 0) view.programs = {record, 0};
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
