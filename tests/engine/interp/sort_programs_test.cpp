// SORT and MERGE statements of assembled programs run through zeprun: the records they leave
// in their GIVING files (or write from their OUTPUT PROCEDUREs) are compared with the order GNU
// sort gives the same keys (`sort -s`, stable, byte order), over a table of key types.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/scratch_directory.h"

namespace {

namespace fs = std::filesystem;

using zep::test::BinDir;

constexpr size_t kRecord = 40;

// One input record and the values its fields hold.
struct Row {
  std::string alnum;  // 10 characters
  int nsu = 0;        // 0..99999
  int nts = 0;        // -99999..99999
  int packed = 0;     // -9999999..9999999
  int32_t binary = 0;
  int32_t native = 0;
  std::string bytes;
};

std::string Digits(long v, int n) {
  std::string s(n, '0');
  for (int i = n - 1; i >= 0; --i, v /= 10) s[i] = static_cast<char>('0' + v % 10);
  return s;
}

std::string Encode(const Row& r, int id) {
  std::string b = r.alnum;
  b += Digits(r.nsu, 5);
  b += Digits(std::labs(r.nts), 5) + (r.nts < 0 ? '-' : '+');
  const std::string d = Digits(std::labs(r.packed), 7);
  for (int i = 0; i < 3; ++i) b += static_cast<char>((d[2 * i] - '0') << 4 | (d[2 * i + 1] - '0'));
  b += static_cast<char>((d[6] - '0') << 4 | (r.packed < 0 ? 0x0D : 0x0C));
  const uint32_t be = static_cast<uint32_t>(r.binary), le = static_cast<uint32_t>(r.native);
  for (int i = 3; i >= 0; --i) b += static_cast<char>(be >> (8 * i));
  for (int i = 0; i < 4; ++i) b += static_cast<char>(le >> (8 * i));
  b += Digits(id, 7);
  return b;
}

std::vector<Row> MakeRows(size_t n, unsigned seed, const std::string& alphabet) {
  std::mt19937 gen(seed);
  std::vector<Row> rows(n);
  for (size_t i = 0; i < n; ++i) {
    Row& r = rows[i];
    for (int c = 0; c < 10; ++c) r.alnum += c < 3 ? alphabet[gen() % alphabet.size()] : 'x';
    r.nsu = static_cast<int>(gen() % 200);
    r.nts = static_cast<int>(gen() % 401) - 200;
    r.packed = static_cast<int>(gen() % 20001) - 10000;
    r.binary = static_cast<int32_t>(gen() % 2001) - 1000;
    r.native = static_cast<int32_t>(gen() % 2000001) - 1000000;
    r.bytes = Encode(r, static_cast<int>(i));
  }
  return rows;
}

// The fields of the record, by name: offset, the kvasm declaration.
struct Field {
  const char* name;
  const char* declaration;
};
constexpr Field kFields[] = {
    {"K-ALN", "PIC X(10)"},        {"K-NSU", "PIC 9(5)"},       {"K-NTS", "PIC S9(5) SIGN TRAILING SEPARATE"},
    {"K-PCK", "PIC S9(7) COMP-3"}, {"K-BIN", "PIC S9(9) COMP"}, {"K-NAT", "PIC S9(9) COMP-5"},
    {"K-ID", "PIC 9(7)"},
};

// A sort key: the field and the direction.
struct Key {
  int field;  // index into kFields
  bool descending;
};

// The GNU sort column of a field's value, and its option letters.
std::string Column(const Row& r, int field, bool ebcdic) {
  switch (field) {
    case 0: {
      if (!ebcdic) return r.alnum;
      // The EBCDIC order of letters and digits: lower case, then upper case, then digits.
      std::string s;
      for (char c : r.alnum)
        s += std::string(1, std::islower(static_cast<unsigned char>(c))   ? '1'
                            : std::isupper(static_cast<unsigned char>(c)) ? '2'
                                                                          : '3') +
             static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s;
    }
    case 1:
      return std::to_string(r.nsu);
    case 2:
      return std::to_string(r.nts);
    case 3:
      return std::to_string(r.packed);
    case 4:
      return std::to_string(r.binary);
    default:
      return std::to_string(r.native);
  }
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

class SortProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    fs::create_directory(dir_ / "tmp");
  }

  // Assembles the program text as NAME.cob in the scratch directory.
  void Assemble(const std::string& name, const std::string& text) {
    WriteFile(dir_ / (name + ".kvs"), text);
    const zep::test::ProgramResult r = zep::test::RunProgram(
        {BinDir() + "/kvasm", (dir_ / (name + ".kvs")).string(), "-o", (dir_ / (name + ".cob")).string()});
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err << text;
  }
  zep::test::ProgramResult Run(const std::string& name, const std::vector<std::string>& options = {},
                               const std::string& shellPrefix = "") {
    std::string command = shellPrefix + "cd '" + dir_.string() + "' && exec '" + BinDir() + "/zeprun' " + name;
    for (const std::string& o : options) command += " " + o;
    return zep::test::RunProgram({"/bin/sh", "-c", command},
                                 {"RUNPATH=" + dir_.string(), "TMPDIR=" + (dir_ / "tmp").string()});
  }
  // The order GNU sort gives the rows by the keys: the rows' indexes.
  std::vector<size_t> OracleOrder(const std::vector<Row>& rows, const std::vector<Key>& keys, bool ebcdic) {
    std::string lines;
    for (size_t i = 0; i < rows.size(); ++i) {
      for (const Key& k : keys) lines += Column(rows[i], k.field, ebcdic) + "\t";
      lines += std::to_string(i) + "\n";
    }
    WriteFile(dir_ / "oracle.in", lines);
    std::string command = "LC_ALL=C sort -s -t '\t'";
    for (size_t n = 0; n < keys.size(); ++n) {
      const std::string c = std::to_string(n + 1);
      command += " -k" + c + "," + c + (keys[n].field == 0 ? "" : "n") + (keys[n].descending ? "r" : "");
    }
    command += " '" + (dir_ / "oracle.in").string() + "' > '" + (dir_ / "oracle.out").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<size_t> order;
    std::istringstream in(ReadFile(dir_ / "oracle.out"));
    for (std::string line; std::getline(in, line);) order.push_back(std::stoul(line.substr(line.rfind('\t') + 1)));
    return order;
  }
  std::string Expected(const std::vector<Row>& rows, const std::vector<size_t>& order) {
    std::string s;
    for (size_t i : order) s += rows[i].bytes;
    return s;
  }
  std::string Input(const std::vector<Row>& rows) {
    std::string s;
    for (const Row& r : rows) s += r.bytes;
    return s;
  }
  bool WorkDirectoryEmpty() { return fs::is_empty(dir_ / "tmp"); }
  // IN.DAT and IN2.DAT for a MERGE: n and m rows, each file in key order (stable, so equal
  // keys keep their order), IN2's rows with ids of their own; answers the rows of both.
  std::vector<Row> MergeInputs(size_t n, size_t m, const std::vector<Key>& keys) {
    std::vector<Row> a = MakeRows(n, 21, "ab"), b = MakeRows(m, 22, "ab");
    for (size_t i = 0; i < b.size(); ++i) b[i].bytes = Encode(b[i], static_cast<int>(1000000 + i));
    std::vector<Row> sa, sb;
    for (size_t i : OracleOrder(a, keys, false)) sa.push_back(a[i]);
    for (size_t i : OracleOrder(b, keys, false)) sb.push_back(b[i]);
    WriteFile(dir_ / "IN.DAT", Input(sa));
    WriteFile(dir_ / "IN2.DAT", Input(sb));
    sa.insert(sa.end(), sb.begin(), sb.end());
    return sa;
  }

  zep::test::ScratchDirectory scratch_{"sort"};
  fs::path dir_ = scratch_.path();
};

// The data division every program shares: the sort record and the files' records.
std::string DataDivision() {
  std::string s = ".data\n01 SREC.\n";
  for (const Field& f : kFields) s += std::string("   05 ") + f.name + " " + f.declaration + ".\n";
  s += "01 IREC PIC X(40).\n01 JREC PIC X(40).\n01 OREC PIC X(40).\n01 PREC PIC X(40).\n01 FS PIC XX.\n"
       "01 CNT PIC 9(7) VALUE 0.\n";
  return s;
}

// A sort-merge block over rows of the file table: `.fcb` lines of file `block`.
std::string SortBlock(const std::string& block, bool sort, bool duplicates, unsigned collating, unsigned sd,
                      const std::vector<Key>& keys, const std::vector<unsigned>& usingRows,
                      const std::vector<unsigned>& givingRows) {
  std::ostringstream s;
  auto fcb = [&](unsigned at, unsigned size, const std::string& value) {
    s << ".fcb " << block << " " << at << " " << size << " " << value << "\n";
  };
  fcb(0, 1, duplicates ? "1" : "0");
  fcb(1, 1, sort ? "2" : "3");
  fcb(2, 2, std::to_string(sd));
  fcb(4, 2, std::to_string(keys.size()));
  fcb(6, 2, std::to_string(collating));
  fcb(12, 2, std::to_string(usingRows.size()));
  fcb(14, 2, "90");
  fcb(16, 2, std::to_string(givingRows.size()));
  fcb(18, 2, "100");
  fcb(20, 4, "0");
  for (size_t k = 0; k < keys.size(); ++k) {
    fcb(36 + 6 * k, 2, keys[k].descending ? "1" : "0");
    fcb(38 + 6 * k, 2, std::string("@") + kFields[keys[k].field].name);
  }
  for (size_t i = 0; i < usingRows.size(); ++i) fcb(90 + 4 * i, 2, std::to_string(usingRows[i]));
  for (size_t i = 0; i < givingRows.size(); ++i) fcb(100 + 4 * i, 2, std::to_string(givingRows[i]));
  return s.str();
}

// SORT USING IN.DAT GIVING OUT.DAT: rows 0 IN, 1 SD, 2 OUT, 3 the block.
std::string UsingGivingProgram(const std::vector<Key>& keys, unsigned collating) {
  return ".program SORTUG\n" + DataDivision() +
         ".file IN record=IREC assign=\"IN.DAT\" status=FS\n"
         ".file SD record=SREC assign=\"SD\"\n"
         ".file OUT record=OREC assign=\"OUT.DAT\" status=FS\n"
         ".file SMB record=PREC assign=\"SMB\"\n"
         ".fcb SD 31 1 32\n" +
         SortBlock("SMB", true, true, collating, 1, keys, {0}, {2}) +
         ".procedure\n"
         "    SORT 3\n"
         "    STOP RUN\n"
         ".end\n";
}

struct KeyCase {
  const char* name;
  std::vector<Key> keys;
  unsigned collating = 0;
};

// Every key type, each one case (the cases spread over the cores).
const KeyCase kUsingGivingCases[] = {
    {"alphanumeric ascending", {{0, false}}},
    {"alphanumeric descending", {{0, true}}},
    {"display unsigned", {{1, false}}},
    {"trailing separate sign, descending", {{2, true}}},
    {"packed decimal", {{3, false}}},
    {"binary big-endian, descending", {{4, true}}},
    {"native binary", {{5, false}}},
    {"mixed: alphanumeric ascending, display descending, packed ascending", {{0, false}, {1, true}, {3, false}}},
    {"EBCDIC collating sequence", {{0, false}}, 4},
};

class SortKeyTypes : public SortProgramTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(SortKeyTypes, UsingGivingOrdersByEveryKeyTypeAsGnuSortDoes) {
  const KeyCase& c = kUsingGivingCases[GetParam()];
  const std::vector<Row> rows = MakeRows(3000, 7, "aBc1Z9zA");
  WriteFile(dir_ / "IN.DAT", Input(rows));
  // Three work files: merges of two runs, pass after pass.
  WriteFile(dir_ / "SORT3.CFG", "RUN-SORT INTERMEDIATE-FILES=3\n");
  SCOPED_TRACE(c.name);
  Assemble("SORTUG", UsingGivingProgram(c.keys, c.collating));
  // In memory, and through work files.
  for (const char* memory : {"T=256000", "T=20000", "T=20000 X=SORT3.CFG"}) {
    SCOPED_TRACE(memory);
    fs::remove(dir_ / "OUT.DAT");
    const zep::test::ProgramResult r = Run("SORTUG", {memory});
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    const std::string out = ReadFile(dir_ / "OUT.DAT");
    ASSERT_EQ(out.size(), rows.size() * kRecord);
    EXPECT_TRUE(out == Expected(rows, OracleOrder(rows, c.keys, c.collating == 4)));
    EXPECT_TRUE(WorkDirectoryEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(KeyTypes, SortKeyTypes, ::testing::Range<size_t>(0, std::size(kUsingGivingCases)));

// SORT with an INPUT PROCEDURE that reads IN.DAT and RELEASEs each record, and an OUTPUT
// PROCEDURE that RETURNs until AT END and writes OUT.DAT; `afterEnd` is what the OUTPUT
// PROCEDURE does at AT END before it ends.
std::string ProcedureProgram(const std::vector<Key>& keys, const std::string& afterEnd) {
  return ".program SORTPROC\n" + DataDivision() +
         ".file IN record=IREC assign=\"IN.DAT\" status=FS\n"
         ".file SD record=SREC assign=\"SD\"\n"
         ".file OUT record=OREC assign=\"OUT.DAT\" status=FS\n"
         ".file SMB record=PREC assign=\"SMB\"\n"
         ".fcb SD 31 1 32\n" +
         SortBlock("SMB", true, true, 0, 1, keys, {}, {}) +
         ".procedure\n"
         "    MOD 0\n"
         "    OPEN IN\n"
         "    SORT 3\n"
         "INLOOP:\n"
         "    FILE IN\n"
         "    VERB 12\n"
         "    BEQ INEND\n"
         "    MOVE IREC TO SREC\n"
         "    RELEASE\n"
         "    GOTO INLOOP\n"
         "INEND:\n"
         "    FILE IN\n"
         "    VERB 0\n"
         "    ENDINPUT\n"
         "    MOD 4\n"
         "    OPEN OUT\n"
         "OUTLOOP:\n"
         "    RETURN\n"
         "    BEQ OUTEND\n"
         "    MOVE SREC TO OREC\n"
         "    FILE OUT\n"
         "    LOADR OREC\n"
         "    RECLEN\n"
         "    VERB 24\n"
         "    GOTO OUTLOOP\n"
         "OUTEND:\n" +
         afterEnd +
         "    FILE OUT\n"
         "    VERB 0\n"
         "    ENDOUTPUT\n"
         "    DISPLAY \"SORTED\"\n"
         "    STOP RUN\n"
         ".end\n";
}

TEST_F(SortProgramTest, InputAndOutputProceduresReleaseAndReturnEveryRecordInOrder) {
  const std::vector<Row> rows = MakeRows(2500, 11, "abAB12");
  WriteFile(dir_ / "IN.DAT", Input(rows));
  const std::vector<Key> keys = {{2, false}, {0, true}};
  Assemble("SORTPROC", ProcedureProgram(keys, ""));
  for (const char* memory : {"T=256000", "T=15000"}) {
    SCOPED_TRACE(memory);
    const zep::test::ProgramResult r = Run("SORTPROC", {memory});
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("SORTED"), std::string::npos) << r.out;
    const std::string out = ReadFile(dir_ / "OUT.DAT");
    ASSERT_EQ(out.size(), rows.size() * kRecord);
    EXPECT_TRUE(out == Expected(rows, OracleOrder(rows, keys, false)));
    EXPECT_TRUE(WorkDirectoryEmpty());
  }
}

// INTERMEDIATE-FILES=3: however many merge passes a large input takes, the work files are
// SW$1 to SW$3. The OUTPUT PROCEDURE lists them at its AT END, while they still exist.
TEST_F(SortProgramTest, WorkFilesAreNamedWithinIntermediateFiles) {
  const std::vector<Row> rows = MakeRows(12000, 23, "abcXYZ");
  WriteFile(dir_ / "IN.DAT", Input(rows));
  WriteFile(dir_ / "SORT3.CFG", "RUN-SORT INTERMEDIATE-FILES=3\n");
  std::string text = ProcedureProgram({{0, false}}, "    LOADSL \"SYSTEM\"\n    CALL CMD\n");
  const std::string count = "01 CNT PIC 9(7) VALUE 0.\n";
  text.replace(text.find(count), count.size(),
               count + "01 CMD PIC X(40) VALUE \"ls $TMPDIR/zep-sort-*/ > NAMES.TXT\".\n");
  Assemble("SORTPROC", text);
  const zep::test::ProgramResult r = Run("SORTPROC", {"T=20000", "X=SORT3.CFG"});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_TRUE(ReadFile(dir_ / "OUT.DAT") == Expected(rows, OracleOrder(rows, {{0, false}}, false)));
  std::istringstream names(ReadFile(dir_ / "NAMES.TXT"));
  unsigned listed = 0;
  for (std::string name; std::getline(names, name); ++listed) {
    EXPECT_TRUE(name == "SW$1" || name == "SW$2" || name == "SW$3") << name;
  }
  EXPECT_GT(listed, 0u) << "the sort used no work file";
  EXPECT_TRUE(WorkDirectoryEmpty());
}

TEST_F(SortProgramTest, ReturnAfterTheEndIsSortMergeError309AndLeavesNoWorkFiles) {
  const std::vector<Row> rows = MakeRows(2000, 3, "xyz");
  WriteFile(dir_ / "IN.DAT", Input(rows));
  Assemble("SORTPROC", ProcedureProgram({{1, false}}, "    RETURN\n"));
  const zep::test::ProgramResult r = Run("SORTPROC", {"T=15000"});
  EXPECT_EQ(r.exit_status, 253) << r.out << r.err;
  EXPECT_NE((r.out + r.err).find("309"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(r.out.find("SORTED"), std::string::npos);
  EXPECT_TRUE(WorkDirectoryEmpty());
}

TEST_F(SortProgramTest, AnOutputProcedureThatEndsEarlyDiscardsTheRest) {
  const std::vector<Row> rows = MakeRows(1000, 5, "pq");
  WriteFile(dir_ / "IN.DAT", Input(rows));
  std::string text = ProcedureProgram({{3, true}}, "");
  // The procedure ends after its first record.
  const std::string loop = "    VERB 24\n    GOTO OUTLOOP\n";
  text.replace(text.find(loop), loop.size(), "    VERB 24\n");
  Assemble("SORTPROC", text);
  const zep::test::ProgramResult r = Run("SORTPROC", {"T=15000"});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_TRUE(ReadFile(dir_ / "OUT.DAT") == Expected(rows, {OracleOrder(rows, {{3, true}}, false)[0]}));
  EXPECT_TRUE(WorkDirectoryEmpty());
}

TEST_F(SortProgramTest, MergeTakesTheFirstUsingFilesRecordOfEqualKeysFirst) {
  const std::vector<Key> keys = {{1, false}};
  const std::vector<Row> both = MergeInputs(700, 500, keys);
  Assemble("MERGEUG", ".program MERGEUG\n" + DataDivision() +
                          ".file IN record=IREC assign=\"IN.DAT\" status=FS\n"
                          ".file SD record=SREC assign=\"SD\"\n"
                          ".file OUT record=OREC assign=\"OUT.DAT\" status=FS\n"
                          ".file SMB record=PREC assign=\"SMB\"\n"
                          ".file IN2 record=JREC assign=\"IN2.DAT\" status=FS\n"
                          ".fcb SD 31 1 32\n" +
                          SortBlock("SMB", false, false, 0, 1, keys, {0, 4}, {2}) +
                          ".procedure\n    SORT 3\n    STOP RUN\n.end\n");
  const zep::test::ProgramResult r = Run("MERGEUG");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  const std::string out = ReadFile(dir_ / "OUT.DAT");
  ASSERT_EQ(out.size(), both.size() * kRecord);
  EXPECT_TRUE(out == Expected(both, OracleOrder(both, keys, false)));
}

// A MERGE with two GIVING files of a non-zero assignment kind writes them one after the
// other, reading its USING files again for the second: each receives what the MERGE writes to
// one such file alone, even when both name the same file (which could not be open twice at
// once).
TEST_F(SortProgramTest, MergeWritesTwoNamedGivingFilesOneAfterTheOther) {
  const std::vector<Key> keys = {{1, false}};
  MergeInputs(300, 200, keys);
  auto program = [&](const std::string& second, const std::vector<unsigned>& giving) {
    return ".program MERGE2G\n" + DataDivision() +
           ".file IN record=IREC assign=\"IN.DAT\" status=FS\n"
           ".file SD record=SREC assign=\"SD\"\n"
           ".file OUT record=OREC assign=\"OUT.DAT\" status=FS assignkind=3\n"
           ".file SMB record=PREC assign=\"SMB\"\n"
           ".file IN2 record=JREC assign=\"IN2.DAT\" status=FS\n"
           ".file OUT2 record=PREC assign=\"" +
           second +
           "\" status=FS assignkind=3\n"
           ".fcb SD 31 1 32\n" +
           SortBlock("SMB", false, false, 0, 1, keys, {0, 4}, giving) + ".procedure\n    SORT 3\n    STOP RUN\n.end\n";
  };
  Assemble("MERGE2G", program("OUT2.DAT", {2}));
  ASSERT_EQ(Run("MERGE2G").exit_status, 0);
  const std::string alone = ReadFile(dir_ / "OUT.DAT");
  ASSERT_FALSE(alone.empty());
  for (const char* second : {"OUT2.DAT", "OUT.DAT"}) {
    SCOPED_TRACE(second);
    fs::remove(dir_ / "OUT.DAT");
    fs::remove(dir_ / "OUT2.DAT");
    Assemble("MERGE2G", program(second, {2, 5}));
    const zep::test::ProgramResult r = Run("MERGE2G");
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_TRUE(ReadFile(dir_ / "OUT.DAT") == alone);
    EXPECT_TRUE(ReadFile(dir_ / second) == alone);
  }
}

// Relative and indexed files as GIVING files (two at once, so one after the other) and then as
// USING files.
TEST_F(SortProgramTest, RelativeAndIndexedFilesAsGivingAndUsingFiles) {
  const std::vector<Row> rows = MakeRows(1500, 9, "mnMN");
  WriteFile(dir_ / "IN.DAT", Input(rows));
  const std::vector<Key> keys = {{0, false}, {4, true}};
  const std::string files =
      ".file IN record=IREC assign=\"IN.DAT\" status=FS\n"
      ".file SD record=SREC assign=\"SD\"\n"
      ".file OUT record=OREC assign=\"OUT.DAT\" status=FS\n"
      ".file SMB record=PREC assign=\"SMB\"\n"
      ".file REL org=relative access=sequential record=JREC assign=\"SORTED.REL\" status=FS\n"
      ".file IDX org=indexed access=dynamic record=OREC assign=\"SORTED.IDX\" status=FS keys=33:7\n"
      ".fcb SD 31 1 32\n";
  Assemble("TOFILES", ".program TOFILES\n" + DataDivision() + files +
                          SortBlock("SMB", true, true, 0, 1, keys, {0}, {4, 5}) +
                          ".procedure\n    SORT 3\n    STOP RUN\n.end\n");
  const zep::test::ProgramResult r = Run("TOFILES", {"T=20000"});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  const std::string expected = Expected(rows, OracleOrder(rows, keys, false));
  for (unsigned from : {4u, 5u}) {
    SCOPED_TRACE(from);
    fs::remove(dir_ / "OUT.DAT");
    Assemble("FROMFILE", ".program FROMFILE\n" + DataDivision() + files +
                             SortBlock("SMB", true, true, 0, 1, keys, {from}, {2}) +
                             ".procedure\n    SORT 3\n    STOP RUN\n.end\n");
    const zep::test::ProgramResult back = Run("FROMFILE", {"T=20000"});
    ASSERT_EQ(back.exit_status, 0) << back.out << back.err;
    const std::string out = ReadFile(dir_ / "OUT.DAT");
    ASSERT_EQ(out.size(), rows.size() * kRecord);
    EXPECT_TRUE(out == expected);
  }
  EXPECT_TRUE(WorkDirectoryEmpty());
}

// A LINAGE file as the GIVING file: each record goes after advancing one line, and a full page
// starts the next one (its TOP and BOTTOM lines), as the program's own WRITE of the same
// records in the same order does.
TEST_F(SortProgramTest, ALinageGivingFileGetsItsPages) {
  const std::vector<Row> rows = MakeRows(7, 29, "pqr");
  WriteFile(dir_ / "IN.DAT", Input(rows));
  const std::vector<Key> keys = {{0, false}};
  WriteFile(dir_ / "SORTED.DAT", Expected(rows, OracleOrder(rows, keys, false)));
  const std::string pageItems = "01 N-LINAGE PIC 9 VALUE 3.\n01 N-TOP PIC 9 VALUE 1.\n01 N-BOTTOM PIC 9 VALUE 2.\n";
  const std::string prn = " org=sequential record=OREC status=FS linage=N-LINAGE top=N-TOP bottom=N-BOTTOM\n";
  Assemble("SORTPRN", ".program SORTPRN\n" + DataDivision() + pageItems +
                          ".file IN record=IREC assign=\"IN.DAT\" status=FS\n"
                          ".file SD record=SREC assign=\"SD\"\n"
                          ".file PRN assign=\"SORTED.PRN\"" +
                          prn +
                          ".file SMB record=PREC assign=\"SMB\"\n"
                          ".fcb SD 31 1 32\n" +
                          SortBlock("SMB", true, true, 0, 1, keys, {0}, {2}) +
                          ".procedure\n    SORT 3\n    STOP RUN\n.end\n");
  Assemble("WRITEPRN", ".program WRITEPRN\n" + DataDivision() + pageItems +
                           ".file IN record=IREC assign=\"SORTED.DAT\" status=FS\n"
                           ".file PRN assign=\"WRITTEN.PRN\"" +
                           prn +
                           ".procedure\n"
                           "    MOD 0\n    OPEN IN\n    MOD 4\n    OPEN PRN\n"
                           "NEXT:\n    FILE IN\n    VERB 12\n    BEQ DONE\n    MOVE IREC TO OREC\n"
                           "    FILE PRN\n    ADVANCE 0x21\n    LOADR OREC\n    RECLEN\n    VERB 24\n    GOTO NEXT\n"
                           "DONE:\n    FILE IN\n    VERB 0\n    FILE PRN\n    VERB 0\n    STOP RUN\n.end\n");
  zep::test::ProgramResult r = Run("SORTPRN");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  r = Run("WRITEPRN");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  const std::string written = ReadFile(dir_ / "WRITTEN.PRN");
  // Seven lines on pages of three: the page changes show as more than one line end.
  EXPECT_GT(std::count(written.begin(), written.end(), '\n'), 7);
  EXPECT_TRUE(ReadFile(dir_ / "SORTED.PRN") == written);
}

// The files a MERGE has open are its own until it closes them: a statement of the program on a
// USING file from the OUTPUT PROCEDURE is sort-merge error 301.
TEST_F(SortProgramTest, TheProgramsOwnStatementOnAFileTheMergeHasOpenIs301) {
  WriteFile(dir_ / "IN.DAT", Input(MakeRows(20, 31, "a")));
  WriteFile(dir_ / "IN2.DAT", Input(MakeRows(20, 32, "b")));
  Assemble("MERGEOWN", ".program MERGEOWN\n" + DataDivision() +
                           ".file IN record=IREC assign=\"IN.DAT\" status=FS\n"
                           ".file SD record=SREC assign=\"SD\"\n"
                           ".file OUT record=OREC assign=\"OUT.DAT\" status=FS\n"
                           ".file SMB record=PREC assign=\"SMB\"\n"
                           ".file IN2 record=JREC assign=\"IN2.DAT\" status=FS\n"
                           ".fcb SD 31 1 32\n" +
                           SortBlock("SMB", false, false, 0, 1, {{0, false}}, {0, 4}, {}) +
                           ".procedure\n"
                           "    SORT 3\n"
                           "    RETURN\n"
                           "    DISPLAY \"RETURNED\"\n"
                           "    FILE IN\n"
                           "    VERB 12\n"
                           "    DISPLAY \"READ IT\"\n"
                           "    ENDOUTPUT\n"
                           "    STOP RUN\n"
                           ".end\n");
  const zep::test::ProgramResult r = Run("MERGEOWN");
  EXPECT_EQ(r.exit_status, 253) << r.out << r.err;
  EXPECT_EQ(r.out, "RETURNED\n") << r.err;
  EXPECT_NE(r.err.find("sort-merge error 301"), std::string::npos) << r.err;
}

// A relative GIVING file: its RELATIVE KEY item ends with the number of the last record
// written, whether the file is written sequentially or by key.
TEST_F(SortProgramTest, TheRelativeKeyOfARelativeGivingFileEndsAtTheLastRecord) {
  const std::vector<Row> rows = MakeRows(40, 37, "st");
  WriteFile(dir_ / "IN.DAT", Input(rows));
  const std::vector<Key> keys = {{0, false}};
  for (const char* access : {"sequential", "random"}) {
    SCOPED_TRACE(access);
    fs::remove(dir_ / "SORTED.REL");
    Assemble("TOREL", ".program TOREL\n" + DataDivision() +
                          "01 RK PIC 9(5) VALUE 0.\n"
                          ".file IN record=IREC assign=\"IN.DAT\" status=FS\n"
                          ".file SD record=SREC assign=\"SD\"\n"
                          ".file REL org=relative access=" +
                          access +
                          " record=OREC assign=\"SORTED.REL\" status=FS relkey=RK\n"
                          ".file SMB record=PREC assign=\"SMB\"\n"
                          ".fcb SD 31 1 32\n" +
                          SortBlock("SMB", true, true, 0, 1, keys, {0}, {2}) +
                          ".procedure\n    SORT 3\n    DISPLAY RK\n    STOP RUN\n.end\n");
    const zep::test::ProgramResult r = Run("TOREL");
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "00040\n");
  }
}

// A sort whose work files cannot grow (the file size limit stands in for a full disk) ends
// with the I/O error of the sort-merge file and leaves no work file behind.
TEST_F(SortProgramTest, AWorkFileWriteFailureReportsTheStatusAndLeavesNoWorkFiles) {
  const std::vector<Row> rows = MakeRows(3000, 13, "abc");
  WriteFile(dir_ / "IN.DAT", Input(rows));
  Assemble("SORTUG", UsingGivingProgram({{0, false}}, 0));
  const zep::test::ProgramResult r = Run("SORTUG", {"T=20000"}, "trap '' XFSZ; ulimit -f 64; ");
  EXPECT_NE(r.exit_status, 0) << r.out << r.err;
  // The file size limit fails the write with EFBIG (27).
  EXPECT_NE((r.out + r.err).find("I/O error 30, C Library error 27 on SD file"), std::string::npos) << r.out << r.err;
  EXPECT_TRUE(WorkDirectoryEmpty());
  EXPECT_FALSE(fs::exists(dir_ / "OUT.DAT"));
}

TEST_F(SortProgramTest, SortMemoryBelowTenRecordsIsSortMergeError301) {
  WriteFile(dir_ / "IN.DAT", Input(MakeRows(5, 1, "a")));
  Assemble("SORTUG", UsingGivingProgram({{0, false}}, 0));
  const zep::test::ProgramResult r = Run("SORTUG", {"T=500"});
  EXPECT_EQ(r.exit_status, 253) << r.out << r.err;
  EXPECT_NE((r.out + r.err).find("301"), std::string::npos) << r.out << r.err;
}

// A USING file that does not open runs its USE procedure; the sort then goes on with the next
// USING file. Without a USE procedure the run ends with the file's I/O error.
TEST_F(SortProgramTest, AUsingFileThatFailsRunsItsUseProcedureAndTheSortGoesOn) {
  const std::vector<Row> rows = MakeRows(800, 17, "kK");
  WriteFile(dir_ / "IN.DAT", Input(rows));
  const std::vector<Key> keys = {{0, false}};
  auto program = [&](const std::string& use) {
    return ".program SORTUSE\n" + DataDivision() +
           "01 LOG.\n   05 LOG-TAG PIC X(4) VALUE \"USE \".\n   05 LOG-FS PIC XX.\n"
           ".file IN record=IREC assign=\"IN.DAT\" status=FS\n"
           ".file SD record=SREC assign=\"SD\"\n"
           ".file OUT record=OREC assign=\"OUT.DAT\" status=FS\n"
           ".file SMB record=PREC assign=\"SMB\"\n"
           ".file MISSING record=JREC assign=\"NOSUCH.DAT\" status=FS" +
           use +
           "\n"
           ".fcb SD 31 1 32\n" +
           SortBlock("SMB", true, true, 0, 1, keys, {4, 0}, {2}) +
           ".procedure\n"
           "    SORT 3\n"
           "    DISPLAY \"SORTED\"\n"
           "    STOP RUN\n"
           "ERR-USE:\n"
           "    MOVE FS TO LOG-FS\n"
           "    DISPLAY LOG\n"
           "    ENDRANGE ERR-USE\n"
           ".end\n";
  };
  Assemble("SORTUSE", program(" use=ERR-USE"));
  zep::test::ProgramResult r = Run("SORTUSE");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  // A missing file's OPEN status in the 1974 convention.
  EXPECT_NE(r.out.find("USE 94"), std::string::npos) << r.out;
  EXPECT_LT(r.out.find("USE 94"), r.out.find("SORTED")) << r.out;
  EXPECT_TRUE(ReadFile(dir_ / "OUT.DAT") == Expected(rows, OracleOrder(rows, keys, false)));

  Assemble("SORTUSE", program(""));
  r = Run("SORTUSE");
  EXPECT_NE(r.exit_status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("on MISSING file NOSUCH.DAT"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(r.out.find("SORTED"), std::string::npos) << r.out;
}

// Variable-length records (binary sequential: each record between its 32-bit little-endian
// lengths) keep their lengths through the sort; one shorter than the end of the key ends the
// run with the sort-merge file's I/O error.
std::string VariableRecords(const std::vector<Row>& rows, const std::vector<size_t>& order,
                            const std::vector<uint32_t>& lengths) {
  std::string s;
  for (size_t i : order) {
    const uint32_t n = lengths[i];
    const std::string len{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                          static_cast<char>(n >> 24)};
    s += len + rows[i].bytes.substr(0, n) + len;
  }
  return s;
}

TEST_F(SortProgramTest, VariableLengthRecordsKeepTheirLengths) {
  const std::vector<Row> rows = MakeRows(1200, 19, "vVw");
  std::vector<uint32_t> lengths;
  std::vector<size_t> identity;
  for (size_t i = 0; i < rows.size(); ++i) {
    lengths.push_back(static_cast<uint32_t>(10 + i * 7 % 31));
    identity.push_back(i);
  }
  WriteFile(dir_ / "IN.DAT", VariableRecords(rows, identity, lengths));
  const std::vector<Key> keys = {{0, true}};
  Assemble("SORTVAR", ".program SORTVAR\n" + DataDivision() +
                          ".file IN record=IREC assign=\"IN.DAT\" status=FS minrec=1\n"
                          ".file SD record=SREC assign=\"SD\" minrec=1\n"
                          ".file OUT record=OREC assign=\"OUT.DAT\" status=FS minrec=1\n"
                          ".file SMB record=PREC assign=\"SMB\"\n"
                          ".fcb SD 31 1 32\n" +
                          SortBlock("SMB", true, true, 0, 1, keys, {0}, {2}) +
                          ".procedure\n    SORT 3\n    STOP RUN\n.end\n");
  zep::test::ProgramResult r = Run("SORTVAR", {"T=20000"});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_TRUE(ReadFile(dir_ / "OUT.DAT") == VariableRecords(rows, OracleOrder(rows, keys, false), lengths));

  lengths[600] = 9;  // one byte short of the key's end
  WriteFile(dir_ / "IN.DAT", VariableRecords(rows, identity, lengths));
  r = Run("SORTVAR", {"T=20000"});
  EXPECT_NE(r.exit_status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("on SD file"), std::string::npos) << r.out << r.err;
  EXPECT_TRUE(WorkDirectoryEmpty());
}

}  // namespace
