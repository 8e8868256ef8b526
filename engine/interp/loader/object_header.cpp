// The ObjectHeader: validation of the first record of an object program and the fields the
// loader keeps of it.
#include <cstring>

#include "engine/interp/loader/loader_state.h"

namespace zep::engine {

namespace {

namespace oh = object_header;

constexpr uint32_t kFlagContained = 0x2;
constexpr uint32_t kFlagNewFormat = 0x400;
constexpr uint16_t kAllowedObjectFlags = 0x0040 | 0x0080 | 0x0100 | 0x0200 | 0x0400 | 0x0800;

// Sums the unsigned bytes ahead of the checksum field and keeps the low 16 bits, so a sum of 70000
// gives 4464.
uint16_t HeaderChecksum(const uint8_t* record) {
  uint32_t sum = 0;
  for (unsigned i = 0; i < oh::kChecksum; ++i) {
    // The four 32-bit loader words stay out of the sum, so their values can differ without
    // invalidating the header.
    if (i >= oh::kLoaderWords && i < oh::kLoaderWords + 16) continue;
    sum += record[i];
  }
  return static_cast<uint16_t>(sum);
}

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

}  // namespace

// The checksum is compared before the version and flag tests, so a damaged record gives 6576,
// while 8624 is left for an intact header with an unknown version or flag.
FapStatus ValidateObjectHeader(const uint8_t* r) {
  if (r[oh::kSignature] != 'K' || r[oh::kSignature + 1] != 'V') return kLoadBadObjectHeader;
  if (r[0] == 0 && r[1] == 0) return kLoadBadObjectHeader;
  const uint32_t flags = LoadBe32(r + oh::kFlags);
  // A contained program may have a zero length; other programs may not.
  if (!(flags & kFlagContained) && LoadBe32(r + oh::kLength) == 0) return kLoadBadObjectHeader;
  if (HeaderChecksum(r) != LoadBe16(r + oh::kChecksum)) return kLoadBadObjectHeader;
  if (LoadBe16(r + oh::kVersion) > 14) return kLoadUnsupportedVersion;
  const uint16_t objectFlags = LoadBe16(r + oh::kObjectFlags);
  if (objectFlags & ~kAllowedObjectFlags) return kLoadUnsupportedVersion;
  const uint16_t loads = LoadBe16(r + oh::kLoadCount);
  if (loads < 1 || loads > oh::kMaxLoadEntries) return kLoadBadObjectHeader;
  // Contained programs must have none of 0x80, 0x100, 0x400 and 0x800 set, and they skip the
  // compiler and version rules below.
  if (flags & kFlagContained) {
    if ((objectFlags & 0x0D80) || (flags & kFlagNewFormat)) return kLoadBadObjectHeader;
    return 0;
  }
  const uint8_t* c = r + oh::kCompiler;
  // Compares digit characters: "7.5" and "8.0" qualify, "7.4" does not.
  bool compilerFrom75 = IsDigit(c[0]) && c[1] == '.' && IsDigit(c[2]) && (c[0] > '7' || (c[0] == '7' && c[2] >= '5'));
  if (compilerFrom75 && !(flags & kFlagNewFormat)) return kLoadBadObjectHeader;
  if ((objectFlags & 0x800) && !(flags & kFlagNewFormat)) return kLoadBadObjectHeader;
  const uint16_t version = LoadBe16(r + oh::kVersion);
  // These tests chain: 0x100 or 0x400 needs 0x80, which needs 0x800, which needs the new-format
  // flag. Version 8 with object flags 0x80 is refused here, while 0x880 passes.
  if ((version >= 8 || (objectFlags & 0x80)) && !(objectFlags & 0x800)) return kLoadBadObjectHeader;
  if ((objectFlags & (0x100 | 0x400)) && !(objectFlags & 0x80)) return kLoadBadObjectHeader;
  return 0;
}

// Decodes big-endian fields without checking them, so the header has to pass ValidateObjectHeader
// first.
void CopyObjectHeaderFields(const uint8_t* r, LoadedProgram& p) {
  p.totalSize = LoadBe32(r + oh::kTotalSize);
  p.codeSize = LoadBe32(r + oh::kCodeSize);
  p.dataSize = LoadBe32(r + oh::kDataSize);
  // Byte 46 holds flags (0x02: the program has a symbol table); the size is the low 24 bits.
  p.thirdSize = LoadBe32(r + oh::kThirdSize) & 0x00FFFFFF;
  p.headerOffset = LoadBe32(r + oh::kHeaderOffset);
  p.loadCount = LoadBe16(r + oh::kLoadCount);
  // Every slot is copied, including those past loadCount, so readers must stop at loadCount.
  for (unsigned i = 0; i < oh::kMaxLoadEntries; ++i) {
    const uint8_t* e = r + oh::kLoadEntries + i * oh::kLoadEntrySize;
    p.loadEntries[i] = LoadEntry{LoadBe16(e), LoadBe32(e + 2), LoadBe32(e + 6), LoadBe32(e + 10)};
  }
  p.objectVersion = LoadBe16(r + oh::kVersion);
  p.objectFlags = LoadBe16(r + oh::kObjectFlags);
  p.programFlags = LoadBe32(r + oh::kFlags);
  for (unsigned i = 0; i < 4; ++i) p.loaderWords[i] = LoadBe32(r + oh::kLoaderWords + 4 * i);
  p.testDateWord = LoadBe32(r + oh::kTestDate);
  p.cursorItem = LoadBe32(r + oh::kCursorItem);
  const uint8_t* d = r + oh::kDate;
  // A date with slashes is kept as its 8 characters; otherwise "19991231" becomes "1999/12/31",
  // which needs 11 bytes with the NUL.
  if (d[2] == '/' || d[5] == '/') {
    std::memcpy(p.compileDate, d, 8);
    p.compileDate[8] = '\0';
  } else {
    const char text[11] = {static_cast<char>(d[0]),
                           static_cast<char>(d[1]),
                           static_cast<char>(d[2]),
                           static_cast<char>(d[3]),
                           '/',
                           static_cast<char>(d[4]),
                           static_cast<char>(d[5]),
                           '/',
                           static_cast<char>(d[6]),
                           static_cast<char>(d[7]),
                           '\0'};
    std::memcpy(p.compileDate, text, sizeof text);
  }
  std::memcpy(p.compileTime, r + oh::kTime, 8);
  p.compileTime[8] = '\0';
}

// The result points into the record and is valid only until that buffer is refilled. An all-blank
// name gives an empty view.
std::string_view ObjectHeaderName(const uint8_t* r) {
  size_t n = 0;
  while (n < oh::kNameLength && r[n] != 0) ++n;
  while (n > 0 && r[n - 1] == ' ') --n;
  return {reinterpret_cast<const char*>(r), n};
}

}  // namespace zep::engine
