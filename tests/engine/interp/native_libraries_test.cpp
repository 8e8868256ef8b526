// Programs that CALL routines of native libraries through zeprun: the library found along
// RUNPATH (never in the current directory), its routines with arguments of every descriptor
// type, the entry table of a library that has one, a routine's status, faults inside
// routines with and without the engine's protection, and a damaged library file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/engine/interp/readelf_symbols.h"
#include "tests/support/run_program.h"
#include "tests/support/in_scratch_directory.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

std::string BinDir() {
  const char* bin = std::getenv("ZEP_BIN_DIR");
  return bin != nullptr ? bin : ".";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string Flat(const std::string& text) {
  std::string flat;
  for (char c : text) flat += c == '\n' ? ' ' : c;
  return flat;
}

// The first exported function of a library as readelf lists it: its ordinal 1.
std::string FirstExport(const std::string& path) {
  for (const zep::test::ReadelfSymbol& s : zep::test::ReadelfDynamicSymbols(path))
    if (s.type == "FUNC" && (s.bind == "GLOBAL" || s.bind == "WEAK") && s.section != "UND") return s.name;
  return "";
}

class NativeLibraryTest : public zep::test::InScratchDirectory {
 protected:
  NativeLibraryTest() : InScratchDirectory("native") {}

  // Runs the program in the scratch directory; RUNPATH holds the given directories, then
  // the programs' directory.
  zep::test::ProgramResult Run(const std::string& program, const std::vector<std::string>& options = {},
                               const std::string& libraries = ZEP_NATIVE_LIBRARIES) {
    std::vector<std::string> argv = {BinDir() + "/zeprun", program};
    argv.insert(argv.end(), options.begin(), options.end());
    std::string runPath =
        libraries.empty() ? std::string(ZEP_NATIVE_PROGRAMS) : libraries + ":" + std::string(ZEP_NATIVE_PROGRAMS);
    std::vector<std::string> env = {"RUNPATH=" + runPath, "ZEP_NATIVE_LOG=" + (dir_ / "native.log").string()};
#ifdef ZEP_SANITIZED_BUILD
    // The address sanitizer's own fault handlers would take the routines' faults first.
    env.push_back(
        "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:allow_user_segv_handler=1");
#endif
    return zep::test::RunProgram(argv, env);
  }
  std::vector<std::string> Log() const {
    std::ifstream in(dir_ / "native.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string Bytes(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void Write(const std::string& name, const std::string& text) const { std::ofstream(dir_ / name) << text; }

};

// A descriptor as NATDESC logs it.
struct Descriptor {
  unsigned type = 0, length = 0, digits = 0;
  int scale = 0;
  int picture = 0, address = 0;
  std::string data;
};
Descriptor ParseArg(const std::string& line) {
  Descriptor d;
  std::istringstream in(line);
  std::string word, index;
  in >> word >> index;
  while (in >> word) {
    if (word == "type") in >> d.type;
    if (word == "length") in >> d.length;
    if (word == "digits") in >> d.digits;
    if (word == "scale") in >> d.scale;
    if (word == "picture") in >> d.picture;
    if (word == "address") in >> d.address;
    if (word == "data") in >> d.data;
  }
  return d;
}

// The descriptor types of the routine's arguments by their mnemonics: a type code names one
// mnemonic, two codes stand for ANS and for ABS.
std::string Mnemonic(unsigned type) {
  static const std::map<unsigned, std::string> names = {
      {0, "NSE"},  {1, "NSU"},   {2, "NTS"},   {3, "NTC"},  {4, "NLS"},  {5, "NLC"},   {6, "NCS"},   {7, "NCU"},
      {8, "NPP"},  {9, "NPS"},   {10, "NPU"},  {11, "NBS"}, {12, "NBU"}, {16, "ANS"},  {17, "ANS"},  {18, "ABS"},
      {19, "ABS"}, {20, "ANSE"}, {21, "ABSE"}, {22, "GRP"}, {25, "PTR"}, {26, "NBSN"}, {27, "NBUN"}, {32, "OMITTED"}};
  auto it = names.find(type);
  return it != names.end() ? it->second : "?" + std::to_string(type);
}

TEST_F(NativeLibraryTest, RoutinesReceiveEveryDescriptorTypeAndTheirResultsReachTheProgram) {
  zep::test::ProgramResult r = Run("NATCALL");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  // Each DISPLAY operand is a line of its own.
  EXPECT_THAT(Lines(r.out), ::testing::ElementsAre("CONTENT", "hello", "", "HELLO", "REFERENCE", "HELLO", "NUMBER",
                                                   "0042", "RETURNING", "DONE"));
  const std::vector<std::string> log = Log();
  ASSERT_GE(log.size(), 1u);
  // The library's own name reaches its routine of ordinal 1.
  const std::string first = FirstExport(std::string(ZEP_NATIVE_LIBRARIES) + "/libnatroutines.so");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(log[0].rfind(first + " called NATROUTINES", 0), 0u) << log[0];

  auto at = std::find(log.begin(), log.end(), "NATDESC called NATDESC count 21 initial 0 table 1");
  ASSERT_NE(at, log.end()) << ::testing::PrintToString(log);
  struct Expected {
    const char* mnemonic;
    unsigned length;  // 0: not checked
    unsigned digits;
    int scale;  // the power of ten of the last digit: -2 for two decimal places
    int picture;
    const char* data;  // "" : not checked
  };
  const Expected expected[] = {
      {"NSE", 6, 5, -2, 1, "2020312E3530"},
      {"NSU", 3, 3, 0, 0, "313233"},
      {"NTS", 4, 3, 0, 0, "3031322D"},
      {"NTC", 3, 3, 0, 0, ""},
      {"NLS", 4, 3, 0, 0, "2B303334"},
      {"NLC", 3, 3, 0, 0, ""},
      {"NCS", 0, 3, 0, 0, ""},
      {"NCU", 3, 3, 0, 0, "000006"},
      {"NPP", 2, 3, 0, 0, ""},
      {"NPS", 3, 4, -1, 0, "00085D"},
      {"NPU", 2, 4, 0, 0, "0009"},
      {"NBS", 2, 4, 0, 0, "FFFE"},
      {"NBU", 2, 4, 0, 0, "0102"},
      {"ANS", 4, 0, 0, 0, "41424344"},
      {"ABS", 4, 0, 0, 0, "5758595A"},
      {"ANSE", 5, 0, 0, 1, "4142204344"},
      {"ABSE", 5, 0, 0, 1, "4142204344"},
      {"GRP", 4, 0, 0, 0, "47473132"},
      {"PTR", 24, 0, 0, 0, ""},
      {"NBSN", 4, 9, 0, 0, "FDFFFFFF"},
      {"NBUN", 4, 9, 0, 0, "70110100"},
  };
  for (size_t i = 0; i < std::size(expected); ++i) {
    ASSERT_NE(at + 1 + static_cast<std::ptrdiff_t>(i), log.end());
    const Descriptor d = ParseArg(at[1 + static_cast<std::ptrdiff_t>(i)]);
    const Expected& e = expected[i];
    SCOPED_TRACE(e.mnemonic);
    EXPECT_EQ(Mnemonic(d.type), e.mnemonic);
    if (e.length != 0) {
      EXPECT_EQ(d.length, e.length);
    }
    EXPECT_EQ(d.digits, e.digits);
    EXPECT_EQ(d.scale, e.scale);
    EXPECT_EQ(d.picture, e.picture);
    EXPECT_EQ(d.address, 1);
    if (*e.data != 0) {
      EXPECT_EQ(d.data, e.data);
    }
  }
  // An omitted argument: no address, no length, type 32.
  at = std::find(log.begin(), log.end(), "NATDESC called NATDESC count 2 initial -1 table 1");
  ASSERT_NE(at, log.end());
  ASSERT_NE(at + 2, log.end());
  EXPECT_EQ(Mnemonic(ParseArg(at[1]).type), "NSU");
  const Descriptor omitted = ParseArg(at[2]);
  EXPECT_EQ(omitted.type, 32u);
  EXPECT_EQ(omitted.length, 0u);
  EXPECT_EQ(omitted.address, 0);
  EXPECT_THAT(log, ::testing::Contains("NATVALUE called NATVALUE value 42"));
}

TEST_F(NativeLibraryTest, ARoutinesStatusEndsTheRunWithIt) {
  zep::test::ProgramResult r = Run("NATSTAT");
  EXPECT_EQ(r.exit_status, 7) << r.err;
  EXPECT_THAT(r.out, Not(HasSubstr("NOT REACHED")));
  EXPECT_THAT(Log(), ::testing::Contains("NATSTATUS called NATSTATUS"));
}

TEST_F(NativeLibraryTest, AnEntryTableNamesTheRoutinesUpToItsFirstIncompleteRow) {
  zep::test::ProgramResult r = Run("NATTBL");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_THAT(Lines(r.out), ::testing::ElementsAre("TBLECHO FOUND", "TBLTHIRD MISSING", "TBLHIDDEN MISSING"));
  EXPECT_THAT(Log(),
              ::testing::ElementsAre("table_echo called NATTABLE initial 0", "table_echo called TBLECHO initial 0"));
}

TEST_F(NativeLibraryTest, TheCurrentDirectoryIsNotSearchedForALibrary) {
  fs::copy_file(std::string(ZEP_NATIVE_LIBRARIES) + "/libnatroutines.so", dir_ / "libnatroutines.so");
  zep::test::ProgramResult r = Run("NATSTAT", {}, "");
  EXPECT_EQ(r.exit_status, 253) << r.err;
  EXPECT_THAT(Log(), ::testing::IsEmpty());
  // Named in RUNPATH, the directory is searched.
  r = Run("NATSTAT", {}, dir_.string());
  EXPECT_EQ(r.exit_status, 7) << r.err;
}

TEST_F(NativeLibraryTest, AFaultInsideARoutineEndsTheRunWithTheFatalExceptionAndClosedFiles) {
  for (const char* routine : {"FAULTSEGV", "FAULTFPE", "FAULTILL", "FAULTSTACK", "FAULTABORT"}) {
    SCOPED_TRACE(routine);
    fs::remove(dir_ / "FAULT.DAT");
    zep::test::ProgramResult r = Run("FAULTRUN", {std::string("A=") + routine});
    EXPECT_EQ(r.exit_status, 253) << r.out << r.err;
    EXPECT_THAT(Lines(r.out), ::testing::ElementsAre("WRITTEN", "00"));
    EXPECT_THAT(Flat(r.err), HasSubstr("fatal exception occurred"));
    EXPECT_EQ(Bytes("FAULT.DAT"), "RECORD1 ");
  }
  // TRY-EXCEPT protects as the default does; FILE-MODE is accepted.
  Write("except.cfg", "RUN-ATTR EXCEPTION-HANDLING=TRY-EXCEPT FILE-MODE=BINARY\n");
  zep::test::ProgramResult r = Run("FAULTRUN", {"A=FAULTSEGV", "C=except.cfg"});
  EXPECT_EQ(r.exit_status, 253) << r.err;
  EXPECT_THAT(Flat(r.err), HasSubstr("fatal exception occurred"));
}

TEST_F(NativeLibraryTest, WithoutProtectionAFaultIsNotCaughtByTheEngine) {
  Write("none.cfg", "RUN-ATTR EXCEPTION-HANDLING=NONE\n");
  zep::test::ProgramResult r = Run("FAULTRUN", {"A=FAULTSEGV", "C=none.cfg"});
  EXPECT_EQ(r.exit_status, -1) << r.err;  // ended by the signal
  EXPECT_THAT(Flat(r.err), Not(HasSubstr("fatal exception occurred")));
}

TEST_F(NativeLibraryTest, ADamagedLibraryIsRefusedWithTheDynamicLibraryError) {
  // The symbol table's offset points past the end: the loader still maps the file, the
  // reader of its exports refuses it.
  std::ifstream in(std::string(ZEP_NATIVE_LIBRARIES) + "/libnatroutines.so", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  auto get = [&](size_t at, unsigned n) {
    uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v |= uint64_t{static_cast<uint8_t>(bytes[at + i])} << (8 * i);
    return v;
  };
  const uint64_t table = get(40, 8), entry = get(58, 2), count = get(60, 2);
  bool damaged = false;
  for (uint64_t i = 0; i < count; ++i) {
    const size_t at = table + i * entry;
    if (get(at + 4, 4) != 11) continue;
    const uint64_t past = bytes.size() + 1000;
    for (unsigned b = 0; b < 8; ++b) bytes[at + 24 + b] = static_cast<char>(past >> (8 * b));
    damaged = true;
  }
  ASSERT_TRUE(damaged);
  fs::create_directory(dir_ / "libs");
  std::ofstream(dir_ / "libs" / "libnatroutines.so", std::ios::binary) << bytes;
  zep::test::ProgramResult r = Run("NATSTAT", {}, (dir_ / "libs").string());
  EXPECT_EQ(r.exit_status, 253) << r.err;
  EXPECT_THAT(Flat(r.err), HasSubstr("Dynamic library error"));
  EXPECT_THAT(Log(), ::testing::IsEmpty());
}

// A library file cut short (its first 3,000 bytes) holds segments that reach past its end:
// the loader would map them and fault. It is refused before it is mapped, as a damaged one.
TEST_F(NativeLibraryTest, ALibraryCutShortIsRefusedWithTheDynamicLibraryError) {
  std::ifstream in(std::string(ZEP_NATIVE_LIBRARIES) + "/libnatroutines.so", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(bytes.size(), 3000u);
  bytes.resize(3000);
  fs::create_directory(dir_ / "libs");
  std::ofstream(dir_ / "libs" / "libnatroutines.so", std::ios::binary) << bytes;
  zep::test::ProgramResult r = Run("NATSTAT", {}, (dir_ / "libs").string());
  EXPECT_EQ(r.exit_status, 253) << r.err;
  EXPECT_THAT(Flat(r.err), HasSubstr("Dynamic library error"));
  EXPECT_THAT(Flat(r.err), HasSubstr("223"));
  EXPECT_THAT(Flat(r.err), HasSubstr("damaged"));
  EXPECT_THAT(Log(), ::testing::IsEmpty());
}

// A routine converts its arguments with the argument bridge services of the engine that runs
// it, whether its library left those calls to the loader or was linked with the engine: the
// values it reads and the ones it stores are those the services' rules give.
TEST_F(NativeLibraryTest, ARoutineConvertsItsArgumentsThroughTheRunningEngine) {
  for (const char* library : {"NATBRIDGE", "NATBRLINK"}) {
    zep::test::ProgramResult r = Run("BRIDGERUN", {std::string("A=") + library});
    ASSERT_EQ(r.exit_status, 0) << library << "\n" << r.out << r.err;
    // -1234.50 read as an integer is truncated to -1234; three times that is stored back. The
    // numeric text loses its trailing zero and shows the sign in front of a negative value.
    // A text fills an alphanumeric item on the right and a justified one on the left; the
    // numeric text "1,234.56 CR" is negative.
    EXPECT_THAT(Lines(r.out), ::testing::ElementsAre("[", "-000003702", "]", "[", "native text", "]", "[", "-01234.56",
                                                     "]", "[", "   ABC", "]"))
        << library;
    EXPECT_THAT(Log(),
                ::testing::ElementsAre(std::string("BRIDGECONV reached as ") + library,
                                       "BRIDGECONV integer -1234 numeric -1234.5 string [ab] in the data area 1"))
        << library;
    fs::remove(dir_ / "native.log");
  }
}

TEST_F(NativeLibraryTest, TheCallLogRecordsEachNativeCall) {
  Write("log.cfg", "RUN-OPTION ENABLE-LOGGING=SUB-CALLS LOG-PATH=" + dir_.string() + "\n");
  zep::test::ProgramResult r = Run("NATSTAT", {"C=log.cfg"});
  EXPECT_EQ(r.exit_status, 7) << r.err;
  // NATSTATUS ended the run before its line could be written; the library's own call did not.
  EXPECT_THAT(Bytes("KVCALLS.LOG"), HasSubstr(" called NATROUTINES at "));
}

}  // namespace
