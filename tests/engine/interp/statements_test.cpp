// Assembled statement programs run through zeprun; each DISPLAY line holds the bytes of one
// result item, which must equal what the same statements give compiled by GnuCOBOL. The
// statement tables (MOVES, COMPARES, COLLATED, ARITH) and their expected lines are written by
// oracle/statements.py from its case lists; rows that carry a reason differ from GnuCOBOL on
// purpose.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/engine/interp/statement_tables.h"
#include "tests/support/run_program.h"

namespace {

using zep::test::BinDir;

struct ResultLine {
  const char* statement;
  std::string bytes;
};

// Expected lines of STMTS, in the order it displays them (from oracle/stmts.cbl).
const std::vector<ResultLine>& StatementResults() {
  static const std::vector<ResultLine> lines = {
      {"ADD A TO B (display, fused store)", "1373"},
      {"DIVIDE Y INTO X GIVING C ROUNDED", "067"},
      {"SUBTRACT Q FROM P GIVING R (packed, negative)", std::string("\x01\x3D", 2)},
      {"MULTIPLY M BY N ROUNDED (packed unsigned)", std::string("\x41\x3F", 2)},
      {"ADD G TO H (binary, in place)", std::string("\x00\x67", 2)},
      {"COMPUTE Z = A * A ON SIZE ERROR", "SIZE ERROR"},
      {"the receiving item of the size error is unchanged", "123"},
      {"MOVE \"ABC\" TO JUSTIFIED RIGHT X(5)", "  ABC"},
      {"MOVE \"ABCD\" TO XX/XX", "AB/CD"},
      {"IF S = \"AB\" (space padded)", "EQUAL"},
      {"ADD 1 TO Z (add-immediate)", "124"},
      {"MOVE packed R TO SIGN TRAILING SEPARATE", "013-"},
      {"MOVE binary H TO packed S9(5)", std::string("\x00\x10\x3C", 3)},
      {"MOVE N TO ZZ9.99", "  4.13"},
      {"MOVE ALL \"AB\" TO X(5)", "ABABA"},
      {"MOVE group TO X(7)", "XYZ12  "},
      {"IF R < Q (packed)", "LESS"},
      {"COMPUTE HB ROUNDED = G / W7 (binary)", std::string("\x00\x0E", 2)},
  };
  return lines;
}

TEST(StatementProgramTest, ResultsMatchStandardCobol) {
  const zep::test::ProgramResult r =
      zep::test::RunProgram({BinDir() + "/zeprun", "STMTS"}, {std::string("RUNPATH=") + ZEP_OPCODE_PROGRAMS});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::vector<std::string> shown;
  std::istringstream out(r.out);
  for (std::string line; std::getline(out, line);) shown.push_back(line);
  const auto& expected = StatementResults();
  ASSERT_EQ(shown.size(), expected.size()) << r.out;
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(shown[i], expected[i].bytes) << expected[i].statement;
}

// Runs the table's program and checks each result line against its row.
template <size_t N>
void ExpectTableResults(const std::string& program, const StatementCase (&cases)[N]) {
  const zep::test::ProgramResult r =
      zep::test::RunProgram({BinDir() + "/zeprun", program}, {std::string("RUNPATH=") + ZEP_OPCODE_PROGRAMS});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::vector<std::string> shown;
  std::istringstream out(r.out);
  for (std::string line; std::getline(out, line);) shown.push_back(line);
  ASSERT_EQ(shown.size(), N) << r.out;
  for (size_t i = 0; i < N; ++i) {
    EXPECT_EQ(shown[i], cases[i].bytes) << cases[i].statement
                                        << (cases[i].differs ? std::string(" (") + cases[i].differs + ")" : "");
  }
}

TEST(StatementTableTest, MovesBetweenCategories) { ExpectTableResults("MOVES", kMovesCases); }
TEST(StatementTableTest, ComparisonsOfEveryClass) { ExpectTableResults("COMPARES", kComparesCases); }
TEST(StatementTableTest, ComparisonsInTheProgramCollatingSequence) { ExpectTableResults("COLLATED", kCollatedCases); }
TEST(StatementTableTest, ArithmeticWithRoundingAndSizeErrors) { ExpectTableResults("ARITH", kArithCases); }

}  // namespace
