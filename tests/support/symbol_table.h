#pragma once
// A debugger symbol table to read: a program with records, tables, a pointer, an index, a
// literal, a parameter and a nested program, assembled by kvasm with the symbols directive
// given (".symbols A", ".symbols A WIDE", ".symbols B", or none), and a run view over the
// assembled file and data areas the caller owns. The debugger's tests and its fuzz target read
// the same table.
//
//   SymbolTableView view;
//   view.file = AssembleSymbolTableProgram(".symbols B");
//   DbgItemContext ctx(&view);
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "devtools/asm/assembler.h"
#include "engine/debugger/debug_items.h"

namespace zep::engine::testing {

// The program's assembler text: records with qualified names (CUST-NAME OF REC-A and OF
// REC-B), a packed item, tables of one and two dimensions, a pointer, a separate sign, a binary
// item, a global and a plain item, an index, a literal, a parameter with a FILLER, and a nested
// program INNER with a CUST-NAME of its own.
inline std::string SymbolTableProgram(const std::string& symbols) {
  return ".program MAINP\n" + symbols +
         "\n"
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
         "01 NUMT PIC S9(3) SIGN TRAILING SEPARATE.\n"
         "01 BIN PIC 9(4) COMP.\n"
         "01 GLOB PIC XX GLOBAL.\n"
         "01 NOTG PIC XX.\n"
         ".index IX1 LENGTH 10\n"
         ".literal GREETING \"HELLO\"\n"
         ".linkage\n"
         "01 PARM.\n"
         "   05 PARM-B PIC X(3).\n"
         "   05 FILLER PIC X(5).\n"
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
}

// The object file of SymbolTableProgram(symbols).
inline std::vector<uint8_t> AssembleSymbolTableProgram(const std::string& symbols) {
  const std::vector<uint8_t> bytes = kvasm::Assemble(SymbolTableProgram(symbols));
  return {bytes.begin(), bytes.end()};
}

// The record of the object header whose program name is `name` (0 when there is none).
inline uint32_t HeaderRecord(const std::vector<uint8_t>& file, const std::string& name) {
  for (uint32_t r = 0; uint64_t{r + 1} * 256 <= file.size(); ++r) {
    const uint8_t* h = file.data() + uint64_t{r} * 256;
    if (std::memcmp(h, name.data(), name.size()) == 0 && h[name.size()] == ' ' && h[222] == 'K' && h[223] == 'V') {
      return r;
    }
  }
  return 0;
}

// A run view over an assembled program file and data areas the caller owns. Only those areas
// are writable: an item that resolves anywhere else is refused, as a run refuses memory that is
// not the program's.
class SymbolTableView : public DbgRunView {
 public:
  std::vector<uint8_t> file;
  std::vector<uint8_t> data = std::vector<uint8_t>(128, ' ');
  std::vector<uint8_t> index = std::vector<uint8_t>(4, 0);
  std::vector<uint8_t> parameter = std::vector<uint8_t>(8, 'P');
  std::vector<uint32_t> programs{0};  // header records, current program first
  uint32_t reads = 0;                 // program records read

  Area DataArea() override { return {data.data(), static_cast<uint32_t>(data.size())}; }
  Area IndexArea() override { return {index.data(), static_cast<uint32_t>(index.size())}; }
  uint32_t UsingCount() override { return 1; }
  uint32_t BasedCount() override { return 1; }
  bool Argument(uint32_t n, Area* a) override {
    if (n != 1) return false;
    *a = {parameter.data(), static_cast<uint32_t>(parameter.size())};
    return true;
  }
  bool AddressTableRow(uint32_t, AddressRow*) override { return false; }
  bool External(uint32_t, Area*) override { return false; }
  bool Writable(const void* p, size_t n) override {
    auto inside = [&](const std::vector<uint8_t>& area) {
      const auto* q = static_cast<const uint8_t*>(p);
      return q >= area.data() && q <= area.data() + area.size() &&
             n <= area.size() - static_cast<size_t>(q - area.data());
    };
    return p != nullptr && (inside(data) || inside(index) || inside(parameter));
  }
  bool SetItemAddress(const DbgItem&, uint64_t, uint32_t, uint32_t) override { return true; }
  bool ReopenProgramFile() override { return true; }
  bool ReadProgramRecord(uint32_t r, uint8_t* out) override {
    ++reads;
    if (uint64_t{r} * 256 + 256 > file.size()) return false;
    std::memcpy(out, file.data() + uint64_t{r} * 256, 256);
    return true;
  }
  bool ProgramRecord(unsigned depth, uint32_t* record) override {
    if (depth >= programs.size()) return false;
    *record = programs[depth];
    return true;
  }
  const void* ProgramIdentity() override { return reinterpret_cast<const void*>(uintptr_t{programs[0]} + 1); }
};

}  // namespace zep::engine::testing
