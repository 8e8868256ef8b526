// Assembled INSPECT, STRING, UNSTRING, subscript, SEARCH and SEARCH ALL programs run through
// zeprun; each DISPLAY line must equal what the same statements give compiled by GnuCOBOL
// (oracle/textops.py writes the programs, their COBOL twins and the expected lines). The date
// and time values run under fixed clocks and are checked against Python's datetime.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/engine/interp/textops_tables.h"
#include "tests/support/run_program.h"

namespace {

using zep::test::BinDir;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

template <size_t N>
void ExpectTableResults(const std::string& program, const StatementCase (&cases)[N]) {
  const zep::test::ProgramResult r =
      zep::test::RunProgram({BinDir() + "/zeprun", program}, {std::string("RUNPATH=") + ZEP_OPCODE_PROGRAMS});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::vector<std::string> shown = Lines(r.out);
  ASSERT_EQ(shown.size(), N) << r.out;
  for (size_t i = 0; i < N; ++i) {
    EXPECT_EQ(shown[i], cases[i].bytes) << cases[i].statement
                                        << (cases[i].differs ? std::string(" (") + cases[i].differs + ")" : "");
  }
}

TEST(TextStatementTableTest, InspectTallyingReplacingConverting) { ExpectTableResults("INSPECT", kInspectCases); }
TEST(TextStatementTableTest, StringAndUnstring) { ExpectTableResults("STRINGS", kStringsCases); }
TEST(TextStatementTableTest, SubscriptsIndexesSearchAndReferenceModification) {
  ExpectTableResults("TABLES", kTablesCases);
}

TEST(DateTimeValueTest, ValuesUnderFixedClocksMatchTheCalendar) {
  for (const DateCase& c : kDateCases) {
    const zep::test::ProgramResult r = zep::test::RunProgram(
        {BinDir() + "/zeprun", "DATES"},
        {std::string("RUNPATH=") + ZEP_OPCODE_PROGRAMS, std::string("ZEP_FIXED_CLOCK=") + c.clock, "TZ=UTC"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::vector<std::string> shown = Lines(r.out);
    ASSERT_EQ(shown.size(), std::size(c.lines)) << r.out;
    for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], c.lines[i]) << "clock " << c.clock << ", line " << i;
  }
}

}  // namespace
