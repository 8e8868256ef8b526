// The loader against assembled object programs read through the real file session: good
// programs, libraries and contained programs load; damaged files give their load status,
// leave nothing half-loaded in the run unit and leak no memory.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/base/memory_cells.h"
#include "engine/base/os_services.h"
#include "engine/core/rsa.h"
#include "engine/host/runtime_init.h"
#include "engine/interp/loader/loader.h"
#include "tests/support/scratch_directory.h"

namespace zep::engine {
namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives an empty vector and no error.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Truncation matters when a test installs several images under one name: a shorter one must not
// keep the tail of the one before.
void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes Program(const char* name) { return ReadFile(std::string(LOADER_PROGRAMS) + "/" + name + ".cob"); }

// Recomputes the checksum of the object header at a record.
void FixChecksum(Bytes& file, size_t record) {
  // The sum covers bytes 0 to 253 except 186 to 201 and is stored big-endian in the last two bytes
  // of the record. At most 238 bytes of 255 add up to 60690, so the cast to 16 bits loses nothing.
  uint8_t* h = file.data() + record * kObjectRecordSize;
  uint32_t sum = 0;
  for (unsigned i = 0; i < 254; ++i) {
    if (i < 186 || i > 201) sum += h[i];
  }
  StoreBe16(h + 254, static_cast<uint16_t>(sum));
}

// Writes the low bytes of the value, highest first: 300 in width 2 becomes 01 2C. Nothing checks
// the range, so the caller must make sure that at + width lies inside the file.
void PutBe(Bytes& file, size_t at, unsigned width, uint32_t value) {
  for (unsigned i = 0; i < width; ++i) file[at + i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
}

// The list is circular and its head is no entry: an empty run unit has a head that points to
// itself and counts 0.
size_t RunUnitSize() {
  size_t n = 0;
  ListItem* head = &TheRunUnit().programs;
  for (ListItem* item = head->next; item != head; item = item->next) ++n;
  return n;
}

// Each test installs object files in a scratch directory that RUNPATH names, loads them through
// Load or LoadLibraryByName, and looks at the run unit, which is global state. Teardown cancels
// everything and compares the number of memory cells with the count taken at the end of SetUp, so
// every test here is also a leak test.
class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InitMemoryCells(), 0u);
    ASSERT_FALSE(scratch_.path().empty());
    ASSERT_EQ(StartFileSession(4096), 0u);
    OsSetEnv("RUNPATH", dir_.c_str());
    TheRsa().CurrentSegment = 0;
    // Counted last, so that cells the file session holds for itself belong to the baseline and do
    // not look like a leak.
    cells_ = CountMemoryCells();
  }
  void TearDown() override {
    // Both calls come before the count, since entries and loader state still held would be counted
    // as left over. The file session is closed only after it, because its cells are part of the
    // baseline.
    CancelRunUnit();
    ResetLoader();
    EXPECT_EQ(CountMemoryCells(), cells_) << "cells left after the run unit was cancelled";
    CloseFileSession();
    OsClearEnvOverlay();
    TermMemoryCells();
  }

  void Install(const std::string& fileName, const Bytes& bytes) { WriteFile(dir_ + "/" + fileName, bytes); }

  // Passes the name through the current program name, as LoadCalledProgram takes none. The entry
  // is handed back on failure too, and is null if the loader did not set it.
  uint32_t Load(const std::string& name, ProgramEntry** entry = nullptr) {
    SetCurrentProgramName(name.data(), name.size());
    ProgramEntry* e = nullptr;
    uint32_t status = LoadCalledProgram(0, &e);
    if (entry != nullptr) *entry = e;
    return status;
  }

  // Looks up without loading. The answer depends on TheRunUnit().current, because contained
  // programs are visible only from within their nest.
  ProgramEntry* Find(const std::string& name) {
    ProgramEntry* e = nullptr;
    return LookupProgramEntry(name.data(), name.size(), &e) ? e : nullptr;
  }

  zep::test::ScratchDirectory scratch_{"loader"};
  // Members are initialised in the order of declaration, so scratch_ must stay above dir_.
  std::string dir_ = scratch_.path();
  size_t cells_ = 0;
};

TEST_F(LoaderTest, AProgramLoadsWithItsValuesExternalsAndContainedPrograms) {
  Install("GOOD.cob", Program("GOOD"));
  ProgramEntry* good = nullptr;
  // The name is given in lower case, yet the entry is called GOOD.
  ASSERT_EQ(Load("good", &good), 0u);
  ASSERT_NE(good, nullptr);
  EXPECT_EQ(good->Name(), "GOOD");
  EXPECT_TRUE(good->Has(kEntryLoaded));
  EXPECT_TRUE(good->Has(kEntryLibraryFirst));
  EXPECT_FALSE(good->Has(kEntryLoading));
  EXPECT_EQ(good->Path(), dir_ + "/GOOD.cob");
  LoadedProgram* p = good->loaded;
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->header.Length(), 232u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p->data), 16), "HELLO, WORLD    ");  // PLAIN is blank
  // The load makes the program current, and the lookups of INNER and OTHER below rely on that.
  EXPECT_EQ(TheRunUnit().current, good);

  ASSERT_EQ(p->externalCount, 1u);
  ExternalConnector* shared = p->externalPointers[0];
  EXPECT_EQ(shared->size, 8u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(shared->data), 8), std::string(8, ' '));

  // Contained programs are entries of their parent, found from inside the nest only.
  ProgramEntry* inner = Find("INNER");
  ProgramEntry* other = Find("other");
  ASSERT_NE(inner, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(inner->Has(kEntryContained));
  EXPECT_EQ(inner->parent, good);
  EXPECT_TRUE(inner->kind & kKindCommon);
  EXPECT_EQ(inner->programNumber, 1u);
  EXPECT_EQ(other->programNumber, 2u);
  // Changing the current program changes the point of view of the same lookup: from a sibling,
  // from the other sibling, and from outside the nest.
  TheRunUnit().current = other;
  EXPECT_EQ(Find("INNER"), inner);  // a COMMON sibling
  TheRunUnit().current = inner;
  EXPECT_EQ(Find("OTHER"), nullptr);  // not COMMON
  TheRunUnit().current = nullptr;
  EXPECT_EQ(Find("INNER"), nullptr);

  // Puts the view back inside the nest. With no current program INNER is not found, as the check
  // above shows, and the load could not reach the contained entry.
  TheRunUnit().current = good;
  ProgramEntry* loadedInner = nullptr;
  ASSERT_EQ(Load("INNER", &loadedInner), 0u);
  EXPECT_EQ(loadedInner, inner);
  ASSERT_NE(inner->loaded, nullptr);
  EXPECT_EQ(inner->loaded->code, p->code);  // shares the nest's image
  EXPECT_EQ(inner->loaded->header.Length(), 232u);
  // The code is shared, but each program of the nest has header bytes of its own, here both of
  // length 232.
  EXPECT_NE(inner->loaded->header.bytes, p->header.bytes);
}

TEST_F(LoaderTest, AnOverlaySegmentIsReadIntoTheSegmentBuffer) {
  Install("GOOD.cob", Program("GOOD"));
  ProgramEntry* good = nullptr;
  ASSERT_EQ(Load("GOOD", &good), 0u);
  LoadedProgram* p = good->loaded;
  ASSERT_NE(p->segmentBuffer, nullptr);
  // ReloadProgramSegment takes no argument: it works from CurrentSegment and the program the load
  // made current. Segment 60 has an entry in the segment table and is read into the buffer.
  TheRsa().CurrentSegment = 60;
  ASSERT_EQ(ReloadProgramSegment(), 0u);
  std::string buffer(reinterpret_cast<char*>(p->segmentBuffer), p->segmentBufferSize);
  EXPECT_NE(buffer.find("SEGMENT TEXT"), std::string::npos);
  TheRsa().CurrentSegment = 61;  // beyond the segment table
  EXPECT_EQ(ReloadProgramSegment(), kLoadBadProgramHeader);
}

TEST_F(LoaderTest, AMissingProgramIsNotFoundWithNoObjectFileRemembered) {
  EXPECT_EQ(Load("NOSUCH"), kLoadNotFound);
  std::string name;
  // The load itself says only "not found". The reason is kept in slot 0, here under the bare name
  // because no file was there to be tried. A name of blanks is refused with a status of its own.
  EXPECT_EQ(LoadErrorSlot(0, &name), kLoadNoObjectFile);
  EXPECT_EQ(name, "NOSUCH");
  EXPECT_EQ(RunUnitSize(), 0u);
  EXPECT_EQ(Load("   "), kLoadEmptyName);
}

// One damage of GOOD.cob per row: the bytes changed and the status the load gives.
struct Damage {
  const char* what;
  size_t offset;  // in the file
  unsigned width;
  uint32_t value;
  // True where the damage lies in the object header, so that the load gets past the checksum and
  // fails at the check the row is meant for. False where the bytes lie outside the header, or
  // where the checksum itself is the damage.
  bool fixChecksum;
  // The status returned by the load, or the one remembered in slot 0 when the load answers
  // kLoadNotFound.
  uint32_t status;
};

// GOOD.cob: object header at record 0, the code (with the program header at its start) from
// record 1, the initial values at record 8.
constexpr size_t kCode = 256;
// Records have 256 bytes, so record 8 starts at byte 2048. An initial value begins with its length
// in 2 bytes, followed by its 4-byte place in the data area.
constexpr size_t kValues = 8 * 256;

// The rows at 96 damage the first load entry: its type at +0, the place in the file at +2, the
// length at +6 and the target at +10. Values such as 0xFFFFFFF0 test that bounds checks do not
// wrap: adding 16 to it in 32 bits gives 0, which would look like a valid end.
const Damage kDamages[] = {
    {"checksum off by one", 255, 1, 0, false, kLoadBadObjectHeader},
    {"signature", 222, 2, 0x5858, true, kLoadBadObjectHeader},
    {"object version 15", 74, 2, 15, true, kLoadUnsupportedVersion},
    {"unknown object flag", 76, 2, 0x1800, true, kLoadUnsupportedVersion},
    {"no load entries", 94, 2, 0, true, kLoadBadObjectHeader},
    {"six load entries", 94, 2, 6, true, kLoadBadObjectHeader},
    {"compiler 8.0 without the new-format flag", 50, 4, 0x009, true, kLoadBadObjectHeader},
    {"unknown load entry type", 96, 2, 3, true, kLoadUnknownEntryType},
    {"code load past the code area", 96 + 6, 4, 1741, true, kLoadBadObjectHeader},
    {"code load at a target past the code", 96 + 10, 4, 0xFFFFFF00, true, kLoadBadObjectHeader},
    {"code load from past the file", 96 + 2, 4, 400, true, kLoadBadObjectHeader},
    {"initial value past the data area", kValues + 2, 4, 0xFFFFFFF0, false, kLoadBadObjectHeader},
    {"initial value longer than its record", kValues, 2, 300, false, kLoadBadObjectHeader},
    {"code size beyond memory", 38, 4, 0x7FFFFFFF, true, kLoadNoMemory},
    {"total size 0", 34, 4, 0, true, kLoadProgramSizeZero},
    {"program header length", kCode + 120, 4, 200, false, kLoadBadProgramHeader},
    {"program header past the code", 54, 4, 5000, true, kLoadBadProgramHeader},
    {"item descriptors past the code", kCode + 100, 4, 0x10000000, false, kLoadBadProgramHeader},
    {"segment table size not a multiple of 16", kCode + 112, 4, 968 + 1, false, kLoadBadProgramHeader},
    {"data area past the data block", kCode + 124, 4, 4096, false, kLoadBadProgramHeader},
    {"contained programs past the program", 182, 4, 40, true, kLoadBadObjectHeader},
    {"contained programs before the program", 182, 4, 0xFFFFFFFF, true, kLoadBadObjectHeader},
    {"EXTERNAL count beyond bounds", 198, 4, 0x10000000, true, kLoadBadObjectHeader},
    {"EXTERNAL records past the file", 194, 4, 100, true, kLoadBadObjectHeader},
    {"segment load records beyond bounds", 192, 2, 0x1001, true, kLoadBadObjectHeader},
};

TEST_F(LoaderTest, DamagedObjectFilesGiveTheirStatusAndLeaveNothingLoaded) {
  const Bytes good = Program("GOOD");
  // PutBe does not check its range, so the file must reach beyond the highest offset in the table,
  // which lies in the record at kValues.
  ASSERT_GT(good.size(), kValues + 256);
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.what);
    Bytes file = good;
    // The good checksum byte is not known here, so it is raised by one, which always changes it,
    // even from 255 to 0. The width and value of this row are not used.
    if (d.offset == 255 && !d.fixChecksum) {
      file[255] = static_cast<uint8_t>(file[255] + 1);
    } else {
      PutBe(file, d.offset, d.width, d.value);
    }
    if (d.fixChecksum) FixChecksum(file, 0);
    Install("GOOD.cob", file);
    // A header that is not what its name claims is remembered and the search goes on.
    FapStatus status = Load("GOOD");
    // A bad header makes the load answer kLoadNotFound with the reason in slot 0, while damage
    // found later is returned directly. Both forms are brought to one status before the
    // comparison.
    EXPECT_EQ(status == kLoadNotFound ? LoadErrorSlot(0) : status, d.status);
    EXPECT_EQ(RunUnitSize(), 0u);
    // An empty list of externals is a head that points to itself, so a failed load must not have
    // left an EXTERNAL record behind.
    EXPECT_EQ(TheRunUnit().externals.next, &TheRunUnit().externals);
    CancelRunUnit();
  }
}

TEST_F(LoaderTest, TruncatedObjectFilesAreNotValid) {
  const Bytes good = Program("GOOD");
  for (size_t records : {size_t{0}, size_t{1}, size_t{3}, size_t{8}}) {
    SCOPED_TRACE(records);
    // The cuts leave 10, 356, 868 and 2148 bytes. Only the first is shorter than the 256-byte
    // header, which is why only that one ends as kLoadNotFound below.
    Bytes file(good.begin(), good.begin() + static_cast<long>(records * 256 + (records ? 100 : 10)));
    Install("GOOD.cob", file);
    // Without a whole header the candidate is remembered as not valid; with one, the parts
    // that are missing make the load fail.
    FapStatus status = Load("GOOD");
    EXPECT_EQ(status == kLoadNotFound ? LoadErrorSlot(0) : status, kLoadBadObjectHeader);
    EXPECT_EQ(status == kLoadNotFound, records == 0);
    EXPECT_EQ(RunUnitSize(), 0u);
  }
}

TEST_F(LoaderTest, TheErrorOfACandidateIsRememberedAndReported) {
  Bytes file = Program("GOOD");
  file[255] = static_cast<uint8_t>(file[255] + 1);
  Install("GOOD.cob", file);
  EXPECT_EQ(Load("GOOD"), kLoadNotFound);
  std::string name;
  EXPECT_EQ(LoadErrorSlot(0, &name), kLoadBadObjectHeader);
  // Slot 0 names the candidate that was tried, with its extension, and not the name that was
  // called.
  EXPECT_EQ(name, "GOOD.COB");
  EXPECT_TRUE(ReportLoadErrors(26));
}

TEST_F(LoaderTest, ALibraryWithADirectoryRegistersEveryMember) {
  Install("LIBDIR.cob", Program("LIBDIR"));
  std::string path = dir_ + "/LIBDIR.cob";
  SetCurrentProgramName(path.data(), path.size());
  ASSERT_EQ(LoadLibraryByName(true), 0u);
  // Only the three members get entries; the library adds none for itself. They are registered
  // without being loaded, and the code of a member is read at its first call.
  EXPECT_EQ(RunUnitSize(), 3u);
  for (const char* member : {"ALPHA", "BETA", "GAMMA"}) {
    ProgramEntry* e = Find(member);
    ASSERT_NE(e, nullptr) << member;
    EXPECT_TRUE(e->Has(kEntryLibrary));
    EXPECT_FALSE(e->Has(kEntryLoaded));
  }
  ProgramEntry* beta = nullptr;
  ASSERT_EQ(Load("BETA", &beta), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(beta->loaded->data), 4), "BETA");
  // Cancelling a member keeps its entry; the next call loads it again from the library.
  CancelProgram(beta);
  EXPECT_EQ(Find("BETA"), beta);
  EXPECT_EQ(beta->loaded, nullptr);
  ASSERT_EQ(Load("BETA"), 0u);
  // LIBDIR names the library file and none of its members, so the call gets a status of its own
  // instead of kLoadNotFound.
  EXPECT_EQ(Load("LIBDIR"), kLoadLibraryByFileName);
}

TEST_F(LoaderTest, DamagedDirectoriesGiveTheDirectoryStatus) {
  const Bytes good = Program("LIBDIR");
  // The directory is in the last record of the file, so the offsets of the cases count from there.
  const size_t last = good.size() - 256;
  struct Case {
    const char* what;
    size_t offset;
    uint8_t value;
  } cases[] = {
      {"word sum", last + 200, 0x55},
      {"directory records beyond the file", last + 8, 0x7F},
      {"entry count beyond its record", last + 3, 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = good;
    file[c.offset] = c.value;
    Install("LIBDIR.cob", file);
    std::string path = dir_ + "/LIBDIR.cob";
    SetCurrentProgramName(path.data(), path.size());
    EXPECT_EQ(LoadLibraryByName(true), kLoadDirectorySum);
    // A directory that fails its checks registers none of its members, so the next case starts
    // with an empty run unit and needs no cancel.
    EXPECT_EQ(RunUnitSize(), 0u);
  }
}

TEST_F(LoaderTest, ALibraryWithoutADirectoryIsReadAlongItsHeaders) {
  const Bytes good = Program("LIBCHAIN");
  // The header holds the length of its member in records, at byte 30. The header of the second
  // member is therefore at record firstLength, or byte firstLength * 256, and the loader finds the
  // members by following these lengths.
  const uint32_t firstLength = LoadBe32(good.data() + 30);
  struct Case {
    const char* what;
    Bytes file;
    uint32_t status;
    size_t members;
  };
  Bytes zeroLength = good;
  // A length of 0 would lead from a header back to itself, so a reader that accepted it would
  // never reach the end.
  PutBe(zeroLength, 30, 4, 0);
  FixChecksum(zeroLength, 0);
  // A header marked contained passes the checks with a length of 0.
  Bytes zeroContained = zeroLength;
  PutBe(zeroContained, 50, 4, 0x2);
  PutBe(zeroContained, 76, 2, 0);
  FixChecksum(zeroContained, 0);
  Bytes badSecond = good;
  // Spoils the signature and then makes the checksum right again, so that the signature is what
  // gets refused. The first member is sound but is not kept either: the case expects 0 members.
  badSecond[firstLength * 256 + 222] = 'X';
  FixChecksum(badSecond, firstLength);
  Bytes wrapping = good;
  // The largest length tests the step to the next header for overflow. It must be taken as the end
  // of the file, with the first member kept, and not wrap to an earlier record.
  PutBe(wrapping, 30, 4, 0xFFFFFFFF);
  FixChecksum(wrapping, 0);
  // Ends exactly after the first member. The end of the file is accepted as the end of the
  // library, with status 0 and one member.
  Bytes cut(good.begin(), good.begin() + static_cast<long>(firstLength * 256));
  Bytes empty(256, 0);
  std::vector<Case> cases = {
      {"good", good, 0, 2},
      {"a member of length 0", zeroLength, kLoadBadObjectHeader, 0},
      {"a contained member of length 0", zeroContained, kLoadMissingRecord, 0},
      {"a damaged second header", badSecond, kLoadBadObjectHeader, 0},
      {"a length past the file", wrapping, 0, 1},
      {"no end record", cut, 0, 1},
      {"no member", empty, kLoadEmptyLibrary, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Install("LIBCHAIN.cob", c.file);
    std::string path = dir_ + "/LIBCHAIN.cob";
    SetCurrentProgramName(path.data(), path.size());
    EXPECT_EQ(LoadLibraryByName(true), c.status);
    EXPECT_EQ(RunUnitSize(), c.members);
    // The good cases leave members in the run unit, which would be added to the count of the next
    // case.
    CancelRunUnit();
  }
}

TEST_F(LoaderTest, AnExternalRecordOfAnotherSizeIsAMismatch) {
  Install("GOOD.cob", Program("GOOD"));
  Install("EXTSIZE.cob", Program("EXTSIZE"));
  // GOOD has to be loaded first: its load creates the EXTERNAL record of 8 bytes that EXTSIZE then
  // disagrees with. The failed load leaves no entry behind.
  ASSERT_EQ(Load("GOOD"), 0u);
  EXPECT_EQ(Load("EXTSIZE"), kLoadExternalMismatch);
  EXPECT_EQ(Find("EXTSIZE"), nullptr);
}

TEST_F(LoaderTest, TheProgramListLogNamesLibrariesAndTheirMembers) {
  // The variable names the directory of the log, not the file, and is set before the library is
  // loaded because the lines are written during that load.
  OsSetEnv("KV_LIST_PROGRAMS", dir_.c_str());
  Install("LIBDIR.cob", Program("LIBDIR"));
  std::string path = dir_ + "/LIBDIR.cob";
  SetCurrentProgramName(path.data(), path.size());
  ASSERT_EQ(LoadLibraryByName(true), 0u);
  Bytes log = ReadFile(dir_ + "/KVPROG.LOG");
  EXPECT_EQ(std::string(log.begin(), log.end()), path + "\n    ALPHA\n    BETA\n    GAMMA\n");
}

// A name without an extension is tried as .COB, as .DLL and as it stands. One ending in .COB or
// .DLL, in either case, applies to a single row and keeps its spelling, and other extensions fall
// to row 4. A dot in a directory name, as in dir.d/PROG, is not an extension.
TEST(ProgramFileCandidateTest, TheResolverRowsApplyByExtension) {
  struct Case {
    const char* name;
    const char* candidates[5];  // per row, null when the row does not apply
  } cases[] = {
      {"PAYROLL", {"PAYROLL.COB", "PAYROLL.DLL", nullptr, nullptr, "PAYROLL"}},
      {"PAYROLL.COB", {nullptr, nullptr, "PAYROLL.COB", nullptr, nullptr}},
      {"payroll.cob", {nullptr, nullptr, "payroll.cob", nullptr, nullptr}},
      {"LIB.DLL", {nullptr, nullptr, nullptr, "LIB.DLL", nullptr}},
      {"LIB.OBJ", {nullptr, nullptr, nullptr, nullptr, "LIB.OBJ"}},
      {"dir.d/PROG", {"dir.d/PROG.COB", "dir.d/PROG.DLL", nullptr, nullptr, "dir.d/PROG"}},
  };
  for (const Case& c : cases) {
    for (unsigned row = 0; row < 5; ++row) {
      SCOPED_TRACE(std::string(c.name) + " row " + std::to_string(row));
      std::string candidate;
      uint8_t applicability = 0;
      bool applies = ProgramFileCandidate(row, c.name, &candidate, &applicability);
      // ASSERT and not EXPECT, because a wrong answer would otherwise go on to compare the
      // candidate with a null pointer.
      ASSERT_EQ(applies, c.candidates[row] != nullptr);
      if (applies) {
        EXPECT_EQ(candidate, c.candidates[row]);
        // The odd rows, 1 and 3, are the .DLL rows and give native code; the even ones give object
        // files.
        EXPECT_EQ(applicability, row % 2 == 1 ? kApplicabilityNative : kApplicabilityObject);
      }
    }
  }
  // A name of exactly the maximum length is already refused, even in row 4, which would add
  // nothing to it.
  std::string longName(kMaxProgramNameLength, 'A');
  std::string candidate;
  uint8_t applicability = 0;
  for (unsigned row = 0; row < 5; ++row) EXPECT_FALSE(ProgramFileCandidate(row, longName, &candidate, &applicability));
}

}  // namespace
}  // namespace zep::engine

namespace zep::engine {
namespace {

// The run of a damaged main program: the remembered error is reported and the run ends 252.
TEST(LoaderRunTest, ADamagedMainProgramEndsTheRunWith252AndItsReport) {
  const char* bin = std::getenv("ZEP_BIN_DIR");
  if (bin == nullptr) GTEST_SKIP() << "ZEP_BIN_DIR is not set";
  zep::test::ScratchDirectory scratch("loader-run");
  const std::string& dir = scratch.path();
  ASSERT_FALSE(dir.empty());
  Bytes file = Program("GOOD");
  file[255] = static_cast<uint8_t>(file[255] + 1);
  WriteFile(dir + "/GOOD.cob", file);
  // RUNPATH is set for this one command only. The quotes keep blanks in the paths together, and
  // 2>&1 stands after the redirection so that the error output goes to out.txt as well.
  std::string command = "cd '" + dir + "' && RUNPATH='" + dir + "' '" + bin + "/zeprun' GOOD > out.txt 2>&1";
  int status = std::system(command.c_str());
  // system returns a wait status, and WEXITSTATUS has a meaning only if the shell ended normally.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 252);
  Bytes out = ReadFile(dir + "/out.txt");
  std::string text(out.begin(), out.end());
  // Line ends become blanks so that a phrase broken over two lines of the report is still found.
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  EXPECT_NE(text.find("procedure error 225"), std::string::npos) << text;
  EXPECT_NE(text.find("GOOD.COB"), std::string::npos) << text;
  EXPECT_NE(text.find("Error starting"), std::string::npos) << text;
}

}  // namespace
}  // namespace zep::engine
