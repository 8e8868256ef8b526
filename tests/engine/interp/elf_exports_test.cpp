// The reader of a shared object's exported functions: readelf --dyn-syms is the oracle for
// the libraries of the build, and damaged copies are refused without a read outside them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/elf_exports.h"
#include "tests/engine/interp/readelf_symbols.h"
#include "tests/support/scratch_directory.h"

namespace {

namespace fs = std::filesystem;

// Compares the functions that ReadElfFunctionExports finds in libraries with what readelf prints,
// then feeds ParseElfFunctionExports and CheckElfSegments altered copies. Get, Put and LayoutOf
// read and patch ELF64 fields independently of the code under test, so that a damage case can hit
// one chosen field. The parser tests work on bytes in memory, while the segment test writes its
// variants to a scratch file because that check takes a path. readelf must be available, and
// ZEP_BIN_DIR names the directory of the engine libraries, with the current directory as fallback.
std::string BinDir() {
  const char* bin = std::getenv("ZEP_BIN_DIR");
  return bin != nullptr ? bin : ".";
}

// The exported functions as readelf lists them: defined FUNC or IFUNC symbols of GLOBAL or
// WEAK binding and DEFAULT or PROTECTED visibility, version suffixes dropped.
std::vector<std::string> ReadelfExports(const std::string& path) {
  std::vector<std::string> names;
  for (zep::test::ReadelfSymbol& s : zep::test::ReadelfDynamicSymbols(path)) {
    if (s.type != "FUNC" && s.type != "IFUNC") continue;
    if (s.bind != "GLOBAL" && s.bind != "WEAK") continue;
    if (s.visibility != "DEFAULT" && s.visibility != "PROTECTED") continue;
    if (s.section == "UND") continue;
    // Cutting at the first @ handles both forms of suffix: NAME@V1 and NAME@@V1 become NAME.
    const size_t at = s.name.find('@');
    if (at != std::string::npos) s.name.erase(at);
    // Tested after the suffix is gone, since the limit applies to the bare name. The reader has to
    // leave out longer names too, or the lists would differ.
    if (s.name.size() > zep::platform::kElfExportNameMax) continue;
    names.push_back(s.name);
  }
  return names;
}

// A file that cannot be opened gives an empty vector and no error, so callers check the size
// before relying on the contents.
std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string Library(const char* name) { return std::string(ZEP_NATIVE_LIBRARIES) + "/lib" + name + ".so"; }

TEST(ElfExportsTest, TheExportedFunctionsAreThoseReadelfListsInItsOrder) {
  for (const std::string& path : {Library("natroutines"), Library("nattable"), Library("natfault"),
                                  BinDir() + "/libzepengine.so", BinDir() + "/libzep_platform.so"}) {
    std::vector<std::string> names;
    std::string why;
    ASSERT_TRUE(zep::platform::ReadElfFunctionExports(path, &names, &why)) << path << ": " << why;
    const std::vector<std::string> expected = ReadelfExports(path);
    // If readelf were missing or printed nothing, the expected list would be empty; this stops the
    // test from passing on two empty lists.
    ASSERT_FALSE(expected.empty()) << path;
    // Comparing the vectors as they are checks the order and any duplicates as well as the names.
    EXPECT_EQ(names, expected) << path;
  }
  std::vector<std::string> names;
  std::string why;
  ASSERT_TRUE(zep::platform::ReadElfFunctionExports(Library("natroutines"), &names, &why));
  // A fixed list that does not depend on readelf, so a mistake shared by the reader and the
  // readelf filter would still show here.
  EXPECT_THAT(names,
              ::testing::UnorderedElementsAre("NATDESC", "NATREF", "NATVALUE", "NATRET", "NATSTATUS", "NATHELLO"));
}

// Offsets of an ELF64 little-endian file, read here from the format's own layout.
uint64_t Get(const std::vector<uint8_t>& b, size_t at, unsigned n) {
  // The lowest byte comes first: 34 12 read with n = 2 gives 0x1234. n may be at most 8, and at()
  // throws when the field runs past the file.
  uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) v |= uint64_t{b.at(at + i)} << (8 * i);
  return v;
}
void Put(std::vector<uint8_t>& b, size_t at, unsigned n, uint64_t v) {
  // Writes n bytes, lowest first, and drops higher bits of v. It never grows the file, because
  // at() throws past the end.
  for (unsigned i = 0; i < n; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
// The two header members are file offsets of section headers, not of the sections they describe. A
// dynsymHeader of 0 means that no dynamic symbol table was found.
struct Layout {
  size_t sectionTable, entrySize, count, dynsymHeader, dynstrHeader;
};
Layout LayoutOf(const std::vector<uint8_t>& b) {
  Layout l{};
  // Bytes 40, 58 and 60 of the file header hold the section table's offset, entry size and entry
  // count.
  l.sectionTable = Get(b, 40, 8);
  l.entrySize = Get(b, 58, 2);
  l.count = Get(b, 60, 2);
  for (size_t i = 0; i < l.count; ++i) {
    const size_t at = l.sectionTable + i * l.entrySize;
    // Type 11 is SHT_DYNSYM. The field at +40 of its header is the index of the linked string
    // table, which is turned into that section header's file offset.
    if (Get(b, at + 4, 4) == 11) {
      l.dynsymHeader = at;
      l.dynstrHeader = l.sectionTable + Get(b, at + 40, 4) * l.entrySize;
    }
  }
  return l;
}

TEST(ElfExportsTest, DamagedFilesAreRefused) {
  const std::vector<uint8_t> good = FileBytes(Library("natroutines"));
  ASSERT_GT(good.size(), 64u);
  ASSERT_EQ(good[4], 2) << "the build makes 64-bit libraries";
  const Layout l = LayoutOf(good);
  ASSERT_NE(l.dynsymHeader, 0u);
  // In a section header, +24 is the section's file offset and +32 its size in bytes.
  const uint64_t dynsymOffset = Get(good, l.dynsymHeader + 24, 8);
  const uint64_t dynstrOffset = Get(good, l.dynstrHeader + 24, 8);
  const uint64_t dynstrSize = Get(good, l.dynstrHeader + 32, 8);

  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  // The wrapping offset is 2^64 - 9: adding the table's size to it overflows to a small number, so
  // a check that compares the plain sum with the file size would accept it. The symbol size of 23
  // is one less than the 24 bytes of an ELF64 symbol.
  const std::vector<Case> cases = {
      {"truncated to its first bytes", [](std::vector<uint8_t>& b) { b.resize(40); }},
      {"truncated inside the section table", [&](std::vector<uint8_t>& b) { b.resize(l.sectionTable + 10); }},
      {"no ELF magic", [](std::vector<uint8_t>& b) { b[1] = 'X'; }},
      {"unknown class", [](std::vector<uint8_t>& b) { b[4] = 7; }},
      {"an executable, not a shared object", [](std::vector<uint8_t>& b) { Put(b, 16, 2, 2); }},
      {"section table past the end", [&](std::vector<uint8_t>& b) { Put(b, 40, 8, b.size() + 64); }},
      {"section table offset that wraps", [](std::vector<uint8_t>& b) { Put(b, 40, 8, ~uint64_t{0} - 8); }},
      {"section entries too small", [](std::vector<uint8_t>& b) { Put(b, 58, 2, 8); }},
      {"too many sections", [](std::vector<uint8_t>& b) { Put(b, 60, 2, 0xFFFE); }},
      {"symbols past the end", [&](std::vector<uint8_t>& b) { Put(b, l.dynsymHeader + 24, 8, b.size()); }},
      {"symbol table larger than the file",
       [&](std::vector<uint8_t>& b) { Put(b, l.dynsymHeader + 32, 8, uint64_t{1} << 40); }},
      {"odd symbol size", [&](std::vector<uint8_t>& b) { Put(b, l.dynsymHeader + 56, 8, 23); }},
      {"string table link out of range", [&](std::vector<uint8_t>& b) { Put(b, l.dynsymHeader + 40, 4, 5000); }},
      {"string table link to a non-string section",
       [&](std::vector<uint8_t>& b) { Put(b, l.dynsymHeader + 40, 4, 0); }},
      {"string table past the end", [&](std::vector<uint8_t>& b) { Put(b, l.dynstrHeader + 32, 8, b.size()); }},
      {"a symbol name past its string table",
       [&](std::vector<uint8_t>& b) {
         // Starts one entry in, because the first symbol is the reserved null entry. A low nibble
         // of 2 marks a function and a nonzero section index a defined one, so names that an
         // export list needs are moved 3 bytes past the end of the string table.
         for (uint64_t at = dynsymOffset + 24; at < dynsymOffset + Get(b, l.dynsymHeader + 32, 8); at += 24)
           if ((b[at + 4] & 0x0F) == 2 && Get(b, at + 6, 2) != 0) Put(b, at, 4, dynstrSize + 3);
       }},
      {"an unterminated string table",
       [&](std::vector<uint8_t>& b) {
         // Overwrites the terminating zero bytes too, so no name ends inside the table.
         for (uint64_t i = 0; i < dynstrSize; ++i) b[dynstrOffset + i] = 'A';
       }},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that damage does not add up and a refusal belongs to the case
    // named.
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    std::vector<std::string> names;
    std::string why;
    EXPECT_FALSE(zep::platform::ParseElfFunctionExports(bytes.data(), bytes.size(), &names, &why)) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
  }
}

// The end of the file part of the segment that reaches furthest, as readelf lists the program
// headers (0 when it lists none).
uint64_t ReadelfSegmentsEnd(const std::string& path) {
  // -W keeps a program header on one line, which the column reading below depends on.
  std::istringstream lines(zep::test::CommandOutput("readelf -lW '" + path + "' 2>/dev/null"));
  uint64_t end = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    std::string type, offset, virt, phys, fileSize;
    // Lines whose second word is not a hexadecimal offset are headings or other text and are
    // skipped.
    if (!(in >> type >> offset >> virt >> phys >> fileSize) || offset.rfind("0x", 0) != 0) continue;
    // Uses the size in the file, not in memory, as zero-filled data takes no room there. A segment
    // at 0x2000 with file size 0x300 ends at 0x2300.
    end = std::max<uint64_t>(end, std::stoull(offset, nullptr, 16) + std::stoull(fileSize, nullptr, 16));
  }
  return end;
}

// Before a library is loaded its file is checked against its program headers: a file cut short
// anywhere inside a segment, or whose headers point past its end, is refused.
TEST(ElfExportsTest, TheSegmentCheckRefusesFilesThatEndInsideASegment) {
  zep::test::ScratchDirectory scratch("elf-segments");
  const std::string& dir = scratch.path();
  ASSERT_FALSE(dir.empty());
  for (const std::string& path : {Library("natroutines"), BinDir() + "/libzepengine.so"}) {
    const std::vector<uint8_t> good = FileBytes(path);
    const uint64_t end = ReadelfSegmentsEnd(path);
    // Makes sure that the cut to 3,000 bytes falls before the end of the last segment. The next
    // check makes sure that resizing to end shortens the file and never pads it.
    ASSERT_GT(end, 3000u) << path;
    ASSERT_LE(end, good.size()) << path;
    // Byte 32 of the file header holds the offset of the program header table. In its first entry,
    // patched below, +8 is the segment's file offset and +32 its size in the file.
    const uint64_t table = Get(good, 32, 8);
    struct Case {
      const char* what;
      std::function<void(std::vector<uint8_t>&)> change;
      bool sound;
    };
    // The cuts at end and end - 1 fix the limit to the byte: what follows the last segment may be
    // missing, but not one byte of the segment itself.
    const std::vector<Case> cases = {
        {"the whole file", [](std::vector<uint8_t>&) {}, true},
        {"cut where its last segment ends", [&](std::vector<uint8_t>& b) { b.resize(end); }, true},
        {"cut one byte inside its last segment", [&](std::vector<uint8_t>& b) { b.resize(end - 1); }, false},
        {"its first 3,000 bytes", [](std::vector<uint8_t>& b) { b.resize(3000); }, false},
        {"cut inside the file header", [](std::vector<uint8_t>& b) { b.resize(40); }, false},
        {"no ELF magic", [](std::vector<uint8_t>& b) { b[1] = 'X'; }, false},
        {"program headers past the end", [](std::vector<uint8_t>& b) { Put(b, 32, 8, b.size()); }, false},
        {"program header offset that wraps", [](std::vector<uint8_t>& b) { Put(b, 32, 8, ~uint64_t{0} - 8); }, false},
        {"program header entries of another size", [](std::vector<uint8_t>& b) { Put(b, 54, 2, 32); }, false},
        {"no program headers", [](std::vector<uint8_t>& b) { Put(b, 56, 2, 0); }, false},
        {"a segment larger than the file", [&](std::vector<uint8_t>& b) { Put(b, table + 32, 8, b.size() + 1); },
         false},
        {"a segment offset past the end", [&](std::vector<uint8_t>& b) { Put(b, table + 8, 8, b.size() + 1); }, false},
    };
    for (const Case& c : cases) {
      std::vector<uint8_t> bytes = good;
      c.change(bytes);
      const std::string file = dir + "/lib.so";
      // The temporary stream is closed at the end of this statement, so the bytes are on file
      // before the check opens it. Opening also truncates what the previous case wrote, so a
      // shorter variant keeps no old tail.
      std::ofstream(file, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      std::string why;
      EXPECT_EQ(zep::platform::CheckElfSegments(file, &why), c.sound) << path << ": " << c.what << ": " << why;
      if (!c.sound) {
        EXPECT_FALSE(why.empty()) << c.what;
      }
    }
  }
}

TEST(ElfExportsTest, RandomDamageToTheTablesNeverReadsOutsideTheFile) {
  const std::vector<uint8_t> good = FileBytes(Library("natroutines"));
  const Layout l = LayoutOf(good);
  // Bytes that steer the reader: the file header, the section table, the symbols.
  std::vector<std::pair<size_t, size_t>> regions = {{0, 64}, {l.sectionTable, l.count * l.entrySize}};
  const uint64_t dynsymOffset = Get(good, l.dynsymHeader + 24, 8);
  // The regions come from the undamaged file and must not be empty, since their sizes are used as
  // divisors below.
  regions.push_back({dynsymOffset, Get(good, l.dynsymHeader + 32, 8)});
  // The fixed seed makes the 2,000 rounds the same in each run, so a failure can be repeated.
  std::mt19937 random(20261215);
  for (int round = 0; round < 2000; ++round) {
    // Each copy lives in a block of its own size, so that a read past it is caught.
    std::vector<uint8_t> bytes = good;
    // Goes through 1, 2, 3 and 4 changed bytes in turn: round 0 changes one, round 3 four, round 4
    // one again.
    const int flips = 1 + round % 4;
    for (int f = 0; f < flips; ++f) {
      const auto& region = regions[random() % regions.size()];
      const size_t at = region.first + random() % region.second;
      bytes[at] = static_cast<uint8_t>(random());
    }
    auto* copy = new uint8_t[bytes.size()];
    std::memcpy(copy, bytes.data(), bytes.size());
    std::vector<std::string> names;
    std::string why;
    // The result is not checked, because a random byte may equal the old one or hit a field that
    // does not matter, and the file is then still accepted.
    zep::platform::ParseElfFunctionExports(copy, bytes.size(), &names, &why);
    // Checked after refusals as well, so any names left in the list at that point must keep to the
    // limit too.
    for (const std::string& name : names) {
      EXPECT_LE(name.size(), zep::platform::kElfExportNameMax);
    }
    delete[] copy;
  }
}

}  // namespace
