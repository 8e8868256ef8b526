/*
 * Tests the opcode table through the assembler and the dumper. Program wraps a few code lines in a
 * fixed source whose items have known numbers and offsets, Assemble turns it into an object file,
 * and ResidentCode cuts out the instruction bytes for comparison with hand-made encodings. A
 * second route builds one instruction from each table row, assembles them together and checks that
 * the dump lists the same mnemonics in the same order. The rest covers the set of codes in the
 * table and the error text for bad operands.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "devtools/asm/assembler.h"
#include "devtools/dump/dumper.h"
#include "devtools/objfmt/opcodes.h"
#include "tests/devtools/test_util.h"

namespace kvasm {
namespace {

using kvasm_test::BE;

// A program whose data items, index names and file give the operands below their numbers:
// X is item 1 at data offset 0, Y item 3 at data offset 4, IX1 index offset 0, IX2 offset 4,
// EXTIX EXTERNAL index 1, F1 file 0.
std::string Program(const std::string& code, const std::string& segment = "") {
  return ".program OPS\n.data\n01 X PIC X(4).\n01 Y PIC 9(4) COMP.\n.index IX1\n.index IX2\n.index EXTIX external\n"
         ".file F1 record=X assign=\"F1.DAT\"\n.procedure\n" +
         code + "\n" + (segment.empty() ? "" : ".segment 50 overlay\n" + segment + "\n") + ".end\n";
}

Bytes ResidentCode(const Bytes& file) {
  auto im = kvasm_test::Load(file, 0);
  // The words at 36 and 40 of the code image give the start of the instructions and of the
  // literals behind them; the slice between the two is the resident code alone.
  uint64_t start = BE(im.code, 36, 4), lits = BE(im.code, 40, 4);
  return Bytes(im.code.begin() + static_cast<long>(start), im.code.begin() + static_cast<long>(lits));
}

struct Golden {
  const char* source;
  Bytes want;
};

TEST(Opcodes, EncodingsWorkedOutByHand) {
  const Golden cases[] = {
      {"NOP", {0xFF}},
      {"STOPRUN", {0xA4, 0x48}},
      {"STOP RUN", {0xA4, 0x48}},
      {"EXITPGM", {0xA4, 0x16}},
      {"DIVA2A5 3", {0xA4, 0x10, 0x03}},
      {"CLASS 2", {0xA4, 0x66, 0x02}},
      {"LINE 10", {0x1A, 0x0A}},
      {"LINE 300", {0x1B, 0x01, 0x2C}},
      {"LINE 70000", {0x79, 0x1B, 0x00, 0x01, 0x11, 0x70}},
      {"LINEIDX 2, 70000", {0x79, 0x1C, 0x02, 0x00, 0x01, 0x11, 0x70}},
      {"MOD 8", {0x80, 0x08}},
      {"MOD 0x1234", {0x79, 0x80, 0x12, 0x34}},
      {"ROUND A1, -2", {0x7F, 0xF9}},
      {"ROUND A2, 1", {0x7F, 0x06}},
      {"ROUND 0xF8", {0x7F, 0xF8}},
      {"OFFADD 5", {0x08, 0x00, 0x05}},
      {"OFFADD 70000", {0x09, 0x00, 0x01, 0x11, 0x70}},
      {"OFFIDX IX2", {0x0A, 0x00, 0x04}},
      {"XCMPX IX1, IX2", {0x22, 0x00, 0x00, 0x00, 0x04}},
      {"DSPBEGIN 0x8A120000", {0x63, 0x8A, 0x12}},
      {"LOADS X", {0x9B, 0x01}},
      {"LOADS.R X", {0x9D, 0x00, 0x01}},
      {"LOADR Y", {0x95, 0x03}},
      {"ADD Y", {0x02, 0x03}},
      {"ADDI -1, Y", {0x05, 0xFF, 0x03}},
      {"DIV 2, Y", {0x33, 0x02, 0x03}},
      {"SETVAL 2, Y", {0x5E, 0x02, 0x03}},
      {"MOVD X, Y, 4", {0x6B, 0x00, 0x00, 0x00, 0x04, 0x04}},
      {"MOVD X, Y", {0x6B, 0x00, 0x00, 0x00, 0x04, 0x04}},
      {"MOVDP X+1, Y, 3, 1", {0x72, 0x00, 0x01, 0x00, 0x04, 0x03, 0x01}},
      {"FILLD ' ', X, 4", {0x71, 0x20, 0x00, 0x00, 0x04}},
      {"CMPDC X, 4, '0'", {0x23, 0x00, 0x00, 0x04, 0x30}},
      {"CTR2 -1, Y", {0xB7, 0xFF, 0x00, 0x04}},
      {"XEXT 7, EXTIX, 12", {0xB1, 0x07, 0x01, 0x00, 0x0C}},
      {"XEXT 10, EXTIX", {0xB1, 0x0A, 0x01}},
      {"XEXT.16 2, EXTIX, 9", {0xB2, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x09}},
      {"FILE F1", {0x85, 0x00}},
      {"OPEN.16 F1", {0x78, 0x00, 0x00}},
      {"VERB 12", {0x57, 0x0C}},
      {"CALL X, Y", {0x1D, 0x00, 0x02, 0x00, 0x01, 0x00, 0x03}},
      {"CALL *", {0x1D, 0xFF, 0xFF}},
      {"CALL", {0x1D, 0x00, 0x00}},
      {"PMATCH", {0xD6}},
      {"PMATCH Y", {0xD6, 0x03}},
      {"HIGHW 1", {0xD9, 0x00, 0x01}},
      {".bytes 0 218 254", {0x00, 0xDA, 0xFE}},
  };
  for (const auto& c : cases) {
    Bytes code = ResidentCode(Assemble(Program(c.source)));
    EXPECT_EQ(code, c.want) << c.source;
  }
}

TEST(Opcodes, LiteralOperandsArePooled) {
  // "AB" is used twice but stored once, at 2 + 6 = 8, so "CD" lands at 10. The length left empty
  // in MOVLP is filled from the literal, and the 2 after it is a separate operand.
  Bytes f = Assemble(Program("MOVL \"AB\", X\nMOVLP \"AB\", X, , 2\nLOADSL \"CD\""));
  Bytes code = ResidentCode(f);
  // The file's name "F1" (offset 0) and assigned name "F1.DAT" (2) come first.
  EXPECT_EQ(code, (Bytes{0x68, 0x00, 0x08, 0x00, 0x00, 0x02, 0x66, 0x00, 0x08, 0x00, 0x00, 0x02, 0x02, 0xC8, 0x00, 0x0A,
                         0x02}));
}

TEST(Opcodes, BranchesPickTheShortestDisplacement) {
  // A forward branch over 127 bytes of code stays short; over 128 bytes it grows.
  std::string body127, body128;
  for (int i = 0; i < 127; ++i) body127 += "NOP\n";
  body128 = body127 + "NOP\n";
  // The displacement counts from the end of the operand, so jumping over 127 one-byte NOPs gives
  // exactly 127, the largest signed byte.
  Bytes a = ResidentCode(Assemble(Program("BEQ L\n" + body127 + "L: NOP")));
  EXPECT_EQ(a[0], 0x43);
  EXPECT_EQ(a[1], 127);
  Bytes b = ResidentCode(Assemble(Program("BEQ L\n" + body128 + "L: NOP")));
  EXPECT_EQ(b[0], 0x44);
  EXPECT_EQ(BE(b, 1, 2), 128u);
  // Backward: displacement from the end of the operand.
  Bytes c = ResidentCode(Assemble(Program("L: NOP\nBR L")));
  // BR occupies bytes 1 and 2, so the way back from 3 to 0 is -3 = 0xFD. The 16-bit LOOP below
  // ends at 4 and needs -4 = 0xFFFC.
  EXPECT_EQ(c, (Bytes{0xFF, 0x49, 0xFD}));
  Bytes d = ResidentCode(Assemble(Program("L: NOP\nLOOP.16 L")));
  EXPECT_EQ(d, (Bytes{0xFF, 0x3E, 0xFF, 0xFC}));
  // An explicit .8 suffix fixes the width, so a target out of reach is an error and the branch
  // does not grow.
  EXPECT_THROW(Assemble(Program("BEQ.8 L\n" + body128 + "L: NOP")), FormatError);
}

// Operands that fit each operand kind of the schema, written as source text.
std::string OperandsFor(const OpcodeInfo& row) {
  // One entry per operand kind, though a kind may need two source operands, which are then pushed
  // as one string with its own comma.
  std::vector<std::string> parts;
  for (Opd k : row.operands) {
    switch (k) {
      case Opd::U8:
        parts.push_back(row.code == 128 ? "1" : "1");
        break;
      case Opd::U16:
        parts.push_back("2");
        break;
      case Opd::U32:
        parts.push_back("3");
        break;
      case Opd::I8:
        parts.push_back("-1");
        break;
      case Opd::Char:
        parts.push_back("'A'");
        break;
      case Opd::Len8:
        parts.push_back("4");
        break;
      case Opd::Ref0:
      case Opd::Ref:
      case Opd::OptRef0:
      case Opd::OptRef:
        parts.push_back("Y");
        break;
      case Opd::Ref1:
      case Opd::OptRef1:
        // The @1 form asks for a reference into the overlay segment, so rows with this kind have
        // to be assembled there; NeedsSegment sorts them out.
        parts.push_back("Y@1");
        break;
      case Opd::DataOff:
        parts.push_back("X");
        break;
      case Opd::ResLit:
        parts.push_back("\"LIT\"");
        break;
      case Opd::SegLit:
        parts.push_back("\"SEG\"");
        break;
      case Opd::IndexOff:
        parts.push_back("IX1");
        break;
      case Opd::Goto8:
      case Opd::Goto16:
      case Opd::Perform8:
      case Opd::Perform16:
      case Opd::GoAlt8:
      case Opd::GoAlt16:
      case Opd::Slot8:
      case Opd::Slot16:
        parts.push_back("P1");
        break;
      case Opd::Alter8:
      case Opd::Alter16:
        parts.push_back("P1, P2");
        break;
      case Opd::Disp8:
      case Opd::Disp16:
        // A marker and not a final target: the round trip test replaces it with a label on the
        // instruction itself.
        parts.push_back("HERE");
        break;
      case Opd::File8:
      case Opd::File16:
        parts.push_back("F1");
        break;
      case Opd::FlagWord:
        parts.push_back("0x46000000");
        break;
      case Opd::RoundSel:
        parts.push_back("A1, -2");
        break;
      case Opd::CallList:
        parts.push_back("X, Y");
        break;
      case Opd::SetValSub:
        parts.push_back("0");
        break;
      case Opd::DependTable:
        parts.push_back("P1, P2");
        break;
      case Opd::XSub:
        parts.push_back("1");
        break;
      case Opd::XSubOpd:
        parts.push_back("5");
        break;
    }
  }
  std::string s;
  // The leading space separates the mnemonic from its operands; a row without operands yields an
  // empty string and so a bare mnemonic.
  for (size_t i = 0; i < parts.size(); ++i) s += (i ? ", " : " ") + parts[i];
  // 177/178: the EXTERNAL index number sits between sub-code and operand.
  if (row.code == 177 || row.code == 178) s = " 1, EXTIX, 5";
  return s;
}

bool NeedsSegment(const OpcodeInfo& row) {
  for (Opd k : row.operands)
    if (k == Opd::Ref1 || k == Opd::OptRef1 || k == Opd::SegLit) return true;
  return false;
}

std::vector<std::string> ListedMnemonics(const std::string& dump) {
  std::vector<std::string> out;
  std::istringstream in(dump);
  std::string line;
  // A code line starts with two spaces and a six-digit hex address; headings and other dump text
  // fail this pattern and are skipped.
  static const std::regex code_line("^  [0-9A-F]{6} ");
  while (std::getline(in, line))
    if (line.size() > 35 && std::regex_search(line, code_line)) {
      // The mnemonic starts at column 35 of the listing, so a change to the dumper's column widths
      // has to be made here too.
      std::string rest = line.substr(35);
      // Without operands find returns npos, and substr then keeps the whole rest of the line.
      out.push_back(rest.substr(0, rest.find(' ')));
    }
  return out;
}

TEST(Opcodes, EveryRowAssemblesAndDisassemblesBack) {
  // P1 and P2 give the paragraph operands something to name. These first instructions are listed
  // as well, so the expected lists start with them.
  std::string resident = "P1: NOP\nP2: NOP\nHERE: NOP\n", segment = "SEGHERE: NOP\n";
  std::vector<std::string> want_res{"NOP", "NOP", "NOP"}, want_seg{"NOP"};
  int n = 0;
  for (const auto& row : OpcodeTable()) {
    std::string line = row.mnemonic + OperandsFor(row);
    auto here = line.find("HERE");
    if (here != std::string::npos) {  // a branch to itself, in reach of every displacement width
      // The counter keeps labels unique across both segments. Branching to itself needs only -2 or
      // -3, whereas a shared target would drift out of range of the 8-bit forms as code piles up.
      std::string label = "B" + std::to_string(++n);
      line = label + ": " + line.replace(here, 4, label);
    }
    if (NeedsSegment(row)) {
      segment += line + "\n";
      want_seg.push_back(row.mnemonic);
    } else {
      resident += line + "\n";
      want_res.push_back(row.mnemonic);
      if (row.mnemonic == "WIDE") {
        resident += "NOP\n";  // the prefix alone: the next byte runs as an ordinary opcode
        want_res.push_back("NOP");
      }
    }
  }
  Bytes f = Assemble(Program(resident, segment));
  std::vector<std::string> want = want_res;
  // The dump lists resident code before the overlay, so the expected mnemonics are joined in that
  // order and not in table order.
  want.insert(want.end(), want_seg.begin(), want_seg.end());
  EXPECT_EQ(ListedMnemonics(DumpObject(f)), want);
}

TEST(Opcodes, TableCoversTheOpcodeMap) {
  std::set<int> codes, ext;
  for (const auto& row : OpcodeTable()) {
    // Extended rows are told apart by their second byte, which goes up in steps of two: DIVA2A5
    // has 0x10 and counts as 8. Wide rows that carry a second byte are passed over, since they
    // repeat an opcode behind the prefix; only the bare prefix row adds its own code.
    if (row.code == kExtendedPrefix)
      ext.insert(row.second / 2);
    else if (row.code != kWidePrefix || row.second < 0)
      codes.insert(row.code);
  }
  // The map: every byte from 1 to 217 but the extended prefix 164, and 255; 0 and 218-254 invalid.
  std::set<int> want_codes;
  for (int c = 1; c <= 217; ++c)
    if (c != 164) want_codes.insert(c);
  want_codes.insert(255);
  EXPECT_EQ(codes, want_codes);
  std::set<int> want_ext;
  for (int s = 0; s <= 76; ++s)
    if (s != 64) want_ext.insert(s);
  EXPECT_EQ(ext, want_ext);
  std::set<std::string> names;
  // The round trip compares mnemonics alone, so two rows sharing one could be swapped there
  // without notice.
  for (const auto& row : OpcodeTable()) EXPECT_TRUE(names.insert(row.mnemonic).second) << row.mnemonic;
}

TEST(Opcodes, WrongOperandsAreReportedWithTheLine) {
  const char* bad[] = {"FROB 1",      "LOADS NOSUCH", "LOADS.1 Y",    "MOVSL \"A\", X", "NOP 1",
                       "BEQ NOWHERE", "MOD 70000",    "GOTO NOWHERE", "ROUND A3, 0",    "LINE -1"};
  for (const char* b : bad) {
    try {
      Assemble(Program(b), "t.kvs");
      // Reached only when the bad line assembled; without it a missing exception would pass
      // unnoticed.
      ADD_FAILURE() << b << " assembled";
    } catch (const FormatError& e) {
      // Checks the file name and line as well, so an error thrown without its source position also
      // fails.
      EXPECT_NE(std::string(e.what()).find("t.kvs: line 10:"), std::string::npos) << b << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace kvasm
