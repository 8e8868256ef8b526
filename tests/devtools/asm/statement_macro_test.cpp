// The statement macros compile each statement by the categories of its operands: every row's
// macro must assemble to exactly the program written out with the instructions it stands for.
#include <gtest/gtest.h>

#include <string>

#include "devtools/asm/assembler.h"
#include "devtools/objfmt/format.h"

namespace kvasm {
namespace {

// Display A and B, packed P, binary H, alphanumeric X, one-digit Y, edited E, group G, and the
// accumulator images the macros use (declared here, so both programs share one layout).
std::string Program(const std::string& procedure) {
  return ".program M\n.data\n"
         "01 A PIC 9(3) VALUE 125.\n01 B PIC 9(3)V9.\n01 P PIC S9(3)V9 COMP-3.\n01 H PIC S9(4) COMP.\n"
         "01 X PIC X(2).\n01 Y PIC 9 VALUE 3.\n01 E PIC XX/XX.\n01 G.\n05 G1 PIC X(4).\n"
         "01 IMG$0D ACC-DISPLAY SIZE 256.\n01 IMG$0P REDEFINES IMG$0D ACC-PACKED SIZE 256.\n"
         "01 IMG$0B REDEFINES IMG$0D ACC-BINARY SIZE 256.\n"
         "01 IMG$1D ACC-DISPLAY SIZE 256.\n01 IMG$1P REDEFINES IMG$1D ACC-PACKED SIZE 256.\n"
         "01 IMG$1B REDEFINES IMG$1D ACC-BINARY SIZE 256.\n"
         ".procedure\n" +
         procedure + "\nL: STOP RUN\n.end\n";
}

TEST(StatementMacros, ExpandToTheInstructionsOfTheOperandCategories) {
  // An IF branches to L when its condition is false, so A < B ends in BNLT. In A > H the binary H
  // is loaded first, which turns the test into H < A and again gives BNLT. In B * ( A + Y ) the
  // bracket is worked out first and kept in IMG$1D, since loading B would replace it.
  const struct {
    const char* macro;
    const char* instructions;
  } rows[] = {
      {"ADD A TO B", "LOADA A\nADD B\nSTORE"},
      {"ADD A TO P ROUNDED SIZE L", "LOADA A\nLOADA P\nCPA5A1\nADDA2A5\nCPA1A2\nROUND A1, -1\nSTOREZ P\nBSIZE L"},
      {"ADD A Y GIVING B NOSIZE L", "LOADA A\nADD Y\nSTOREZ B\nBNSIZE L"},
      {"SUBTRACT Y FROM A", "LOADA A\nSUB Y\nSTOREA A"},
      {"MULTIPLY H BY P GIVING B", "LOADA H\nCPA2A0\nLOADA P\nCPA5A1\nMULA2A5\nSTOREA B"},
      {"DIVIDE Y INTO A ROUNDED", "LOADA A\nDIV 0, Y\nROUND A2, 0\nSTOREA A"},
      {"DIVIDE A BY H GIVING B", "LOADA A\nLOADA H\nCPA5A0\nDIVA2A5 0\nSTOREA B"},
      {"COMPUTE A = B * ( A + Y )", "LOADA A\nADD Y\nSTOREA IMG$1D\nLOADA B\nMUL IMG$1D\nSTOREA A"},
      {"COMPUTE B = - A", "LOADA A\nNEGA2\nSTOREA B"},
      {"MOVE P TO B", "LOADA P\nCPA2A1\nSTOREA B"},
      {"MOVE B TO H", "LOADA B\nSTOREA IMG$0D\nLOADA IMG$0B\nTRUNCA1 0, 4\nSTOREA H"},
      {"MOVE A TO X", "LOADA A\nDIGITS\nLOADR X\nMOVRS"},
      {"MOVE A TO G", "LOADS A\nLOADR G\nMOVRS"},
      {"MOVE X TO A", "LOADS X\nA2DIGITS\nSTOREA A"},
      {"MOVE \"AB\" TO E", "LOADSL \"AB\"\nLOADR E\nEDMOVE"},
      {"MOVE ALL \"AB\" TO X", "LOADSL \"AB\"\nLOADR X\nFILLRS"},
      {"MOVE SPACES TO X", "LOADR X\nFILLR 32"},
      {"IF A < B ELSE L", "LOADA A\nACMP B\nBNLT L"},
      {"IF H > A ELSE L", "LOADA H\nCPA2A0\nACMP A\nBNGT L"},
      {"IF A > H ELSE L", "LOADA H\nCPA2A0\nACMP A\nBNLT L"},
      {"IF A NOT = ZERO ELSE L", "LOADA A\nSIGNA2\nBEQ L"},
      {"IF P NEGATIVE ELSE L", "LOADA P\nSIGNA1\nBNLT L"},
      {"IF X = \"AB\" ELSE L", "LOADS X\nLOADR \"AB\"\nCMPSR\nBNE L"},
      {"IF X >= ALL \"A\" ELSE L", "LOADS X\nLOADR \"A\"\nCMPSALL\nBLT L"},
      {"IF X <= SPACES ELSE L", "LOADS X\nCMPSC 32\nBGT L"},
      {"IF \"AB\" = A ELSE L", "LOADA A\nDIGITS\nLOADR \"AB\"\nCMPSR\nBNE L"},
      {"IF X NUMERIC ELSE L", "LOADS X\nNUMERIC\nBNE L"},
  };
  for (const auto& r : rows) {
    // Both sides are assembled under different source names, so equality also requires that the
    // name leaves no trace in the object.
    EXPECT_EQ(Assemble(Program(r.macro), "m.kvs"), Assemble(Program(r.instructions), "i.kvs")) << r.macro;
  }
}

TEST(StatementMacros, MalformedStatementsAreReportedWithTheLine) {
  // These fail for different reasons, among them a literal as the receiver, a missing operand, an
  // open bracket, an alphanumeric item in arithmetic and an undeclared name.
  const char* bad[] = {"MOVE A TO \"X\"",
                       "MOVE A",
                       "IF A ELSE L",
                       "IF A < B",
                       "ADD A TO",
                       "DIVIDE A BY B",
                       "COMPUTE A = ( B",
                       "COMPUTE = A",
                       "ADD X TO A",
                       "MOVE NOSUCH TO A",
                       "DIVIDE Y INTO A REMAINDER B SIZE L"};
  for (const char* b : bad) {
    try {
      Assemble(Program(b), "t.kvs");
      ADD_FAILURE() << b << " assembled";
    } catch (const FormatError& e) {
      // The message must name the source and the line of the statement itself, not the line where
      // the program ends; the 19 follows from the declarations in Program.
      EXPECT_NE(std::string(e.what()).find("t.kvs: line 19:"), std::string::npos) << b << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace kvasm
