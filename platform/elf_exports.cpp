/*
 * Parses ELF headers directly for two jobs: listing the functions a shared object exports, and
 * testing that its segments fit inside the file. Both begin with the identification bytes, which
 * settle the word size and byte order for the reads that follow. The export path loads the whole
 * file, then goes from the ELF header to the section table, the dynamic symbols and their string
 * table. The segment path uses pread to fetch just the ELF header and the program header table, so
 * a large library costs little to check.
 */
#include "platform/elf_exports.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zep::platform {
namespace {

// ReadElfFunctionExports holds the whole file in memory, so anything above 1 GiB is refused before
// the buffer is allocated.
constexpr uint64_t kMaxFileSize = uint64_t{1} << 30;

constexpr uint8_t kClass32 = 1;
constexpr uint8_t kClass64 = 2;
constexpr uint8_t kDataLittle = 1;
constexpr uint8_t kDataBig = 2;
constexpr uint16_t kTypeShared = 3;
constexpr uint32_t kSectionDynamicSymbols = 11;
constexpr uint32_t kSectionStrings = 3;
constexpr uint16_t kSectionUndefined = 0;
// Section indexes from here up are reserved and name no ordinary section. 0xFFFF means that the
// real index is stored elsewhere, so such a symbol still counts as defined.
constexpr uint16_t kSectionReserveLow = 0xFF00;
constexpr uint16_t kSectionExtended = 0xFFFF;
constexpr uint8_t kSymbolFunction = 2;
constexpr uint8_t kSymbolIndirectFunction = 10;
constexpr uint8_t kBindGlobal = 1;
constexpr uint8_t kBindWeak = 2;
constexpr uint8_t kVisibilityDefault = 0;
constexpr uint8_t kVisibilityProtected = 3;

// Bounds-checked reads of the file's bytes in its own byte order.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  void SetBigEndian(bool big) { big_ = big; }
  bool BigEndian() const { return big_; }
  size_t Size() const { return size_; }
  // Subtracts instead of adding so that a huge offset cannot wrap round: with 100 bytes, offset 90
  // and length 20 fail because 20 > 10. The offset test must come first, or size_ - offset could
  // itself wrap.
  bool Holds(uint64_t offset, uint64_t length) const { return offset <= size_ && length <= size_ - offset; }
  bool U8(uint64_t at, uint8_t* out) const {
    if (!Holds(at, 1)) return false;
    *out = data_[at];
    return true;
  }
  bool U16(uint64_t at, uint16_t* out) const {
    uint64_t v = 0;
    if (!Read(at, 2, &v)) return false;
    *out = static_cast<uint16_t>(v);
    return true;
  }
  bool U32(uint64_t at, uint32_t* out) const {
    uint64_t v = 0;
    if (!Read(at, 4, &v)) return false;
    *out = static_cast<uint32_t>(v);
    return true;
  }
  bool U64(uint64_t at, uint64_t* out) const { return Read(at, 8, out); }
  // A 32- or 64-bit word as the class gives it.
  bool Word(uint64_t at, bool wide, uint64_t* out) const {
    if (wide) return U64(at, out);
    uint32_t v = 0;
    if (!U32(at, &v)) return false;
    *out = v;
    return true;
  }
  // Does no bounds check: the caller must have passed the range through Holds first.
  const uint8_t* At(uint64_t offset) const { return data_ + offset; }

 private:
  bool Read(uint64_t at, unsigned n, uint64_t* out) const {
    if (!Holds(at, n)) return false;
    uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) {
      // Building the value byte by byte makes alignment and the host's byte order irrelevant. The
      // bytes 12 34 (hex) give 0x1234 with shifts 8, 0 for big-endian and 0x3412 with shifts 0, 8
      // for little-endian.
      const unsigned shift = big_ ? 8 * (n - 1 - i) : 8 * i;
      v |= uint64_t{data_[at + i]} << shift;
    }
    *out = v;
    return true;
  }

  const uint8_t* data_;
  size_t size_;
  bool big_ = false;
};

struct Section {
  uint32_t type = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  uint32_t link = 0;
  uint64_t entrySize = 0;
};

// Returns false in every case so that a caller can report and leave in one statement; why may be
// null.
bool Fail(std::string* why, const char* text) {
  if (why != nullptr) *why = text;
  return false;
}

// The identification bytes: an ELF file of a known class (*wide for 64 bits), byte order and
// version. The reader is set to the file's byte order.
bool ReadIdentification(Reader& r, bool* wide, std::string* why) {
  // Holds has to pass before memcmp and the unchecked At reads of bytes 4 to 6 below. The magic is
  // two literals because E is a hex digit and would be taken into the \x7f escape.
  if (!r.Holds(0, 16) || std::memcmp(r.At(0),
                                     "\x7f"
                                     "ELF",
                                     4) != 0)
    return Fail(why, "not an ELF file");
  const uint8_t elfClass = *r.At(4);
  const uint8_t encoding = *r.At(5);
  if ((elfClass != kClass32 && elfClass != kClass64) || (encoding != kDataLittle && encoding != kDataBig) ||
      *r.At(6) != 1) {
    return Fail(why, "unknown ELF class, byte order or version");
  }
  *wide = elfClass == kClass64;
  // Must happen before the first multi-byte read; the identification itself is single bytes and
  // needs no order.
  r.SetBigEndian(encoding == kDataBig);
  return true;
}

}  // namespace

bool ParseElfFunctionExports(const uint8_t* data, size_t size, std::vector<std::string>* names, std::string* why) {
  // Names are appended while the table is walked, so a failure partway leaves the earlier ones in
  // the list. Use it only when the result is true.
  names->clear();
  Reader r(data, size);
  bool wide = false;
  if (!ReadIdentification(r, &wide, why)) return false;

  uint16_t type = 0;
  uint64_t sectionTable = 0;
  uint16_t sectionEntrySize = 0;
  uint16_t sectionCount16 = 0;
  // The header's address and offset fields are 8 bytes in the 64-bit class and 4 in the 32-bit
  // one, which moves everything behind them. The section count directly follows the entry size.
  const uint64_t tableAt = wide ? 40 : 32;
  const uint64_t countsAt = wide ? 58 : 46;
  if (!r.U16(16, &type) || !r.Word(tableAt, wide, &sectionTable) || !r.U16(countsAt, &sectionEntrySize) ||
      !r.U16(countsAt + 2, &sectionCount16)) {
    return Fail(why, "truncated ELF header");
  }
  if (type != kTypeShared) return Fail(why, "not a shared object");
  if (sectionTable == 0) return true;  // no section table: nothing names the exports
  const uint64_t minimumEntry = wide ? 64 : 40;
  // Larger entries are accepted because the table is stepped by the file's own entry size. The
  // minimum also keeps the division by sectionEntrySize below from dividing by zero.
  if (sectionEntrySize < minimumEntry) return Fail(why, "bad section header size");

  // Checks that the whole entry lies in the file, then widens the 32-bit layout into the same
  // Section, so the code after it need not care about the class.
  const auto readSection = [&](uint64_t index, Section* s) {
    const uint64_t at = sectionTable + index * sectionEntrySize;
    if (!r.Holds(at, sectionEntrySize)) return false;
    if (wide) {
      return r.U32(at + 4, &s->type) && r.U64(at + 24, &s->offset) && r.U64(at + 32, &s->size) &&
             r.U32(at + 40, &s->link) && r.U64(at + 56, &s->entrySize);
    }
    uint32_t offset = 0, sz = 0, entry = 0;
    if (!r.U32(at + 4, &s->type) || !r.U32(at + 16, &offset) || !r.U32(at + 20, &sz) || !r.U32(at + 24, &s->link) ||
        !r.U32(at + 36, &entry)) {
      return false;
    }
    s->offset = offset;
    s->size = sz;
    s->entrySize = entry;
    return true;
  };

  uint64_t sectionCount = sectionCount16;
  if (sectionCount == 0) {
    // More sections than the header's field holds: section 0 gives the count.
    Section first;
    // The table's extent is not verified yet at this point, so this relies on readSection's own
    // bounds check.
    if (!readSection(0, &first)) return Fail(why, "section table outside the file");
    sectionCount = first.size;
  }
  if (sectionCount == 0) return true;
  // The division bounds the count first, so the product after it cannot overflow: a 1000-byte file
  // with 64-byte entries can hold at most 15 sections.
  if (sectionCount > r.Size() / sectionEntrySize || !r.Holds(sectionTable, sectionCount * sectionEntrySize)) {
    return Fail(why, "section table outside the file");
  }

  Section symbols;
  bool found = false;
  // Stops at the first dynamic symbol table; a later one would be ignored.
  for (uint64_t i = 0; i < sectionCount && !found; ++i) {
    Section s;
    if (!readSection(i, &s)) return Fail(why, "section table outside the file");
    if (s.type == kSectionDynamicSymbols) {
      symbols = s;
      found = true;
    }
  }
  if (!found) return true;

  const uint64_t symbolSize = wide ? 24 : 16;
  // The size must match exactly, since the loop below steps by symbolSize and not by the file's
  // value.
  if (symbols.entrySize != symbolSize) return Fail(why, "bad dynamic symbol size");
  if (symbols.size % symbolSize != 0 || !r.Holds(symbols.offset, symbols.size)) {
    return Fail(why, "dynamic symbol table outside the file");
  }
  Section strings;
  // The link field holds the index of the string table's section, and 0 means none. The range test
  // runs before readSection so that the index stays inside the verified table.
  if (symbols.link == 0 || symbols.link >= sectionCount || !readSection(symbols.link, &strings) ||
      strings.type != kSectionStrings) {
    return Fail(why, "dynamic symbol table without its string table");
  }
  // Checked once here, so each name below only has to be tested against strings.size.
  if (!r.Holds(strings.offset, strings.size)) return Fail(why, "dynamic string table outside the file");

  const uint64_t count = symbols.size / symbolSize;
  for (uint64_t i = 1; i < count; ++i) {  // symbol 0 is the null symbol
    const uint64_t at = symbols.offset + i * symbolSize;
    uint32_t nameOffset = 0;
    uint8_t info = 0, other = 0;
    uint16_t sectionIndex = 0;
    // The two classes order the fields differently: the 64-bit entry has info, other and section
    // index right after the name, the 32-bit one puts value and size between them.
    const bool read =
        wide ? r.U32(at, &nameOffset) && r.U8(at + 4, &info) && r.U8(at + 5, &other) && r.U16(at + 6, &sectionIndex)
             : r.U32(at, &nameOffset) && r.U8(at + 12, &info) && r.U8(at + 13, &other) && r.U16(at + 14, &sectionIndex);
    if (!read) return Fail(why, "dynamic symbol table outside the file");
    // Info packs two fields: 0x12 is type 2 (function) in the low half and binding 1 (global) in
    // the high half.
    const uint8_t symbolType = info & 0x0F;
    const uint8_t binding = info >> 4;
    const uint8_t visibility = other & 0x03;
    if (symbolType != kSymbolFunction && symbolType != kSymbolIndirectFunction) continue;
    if (binding != kBindGlobal && binding != kBindWeak) continue;
    if (visibility != kVisibilityDefault && visibility != kVisibilityProtected) continue;
    // An undefined symbol is an import, not an export. Of the reserved indexes only the extended
    // and absolute ones are kept.
    if (sectionIndex == kSectionUndefined || (sectionIndex >= kSectionReserveLow && sectionIndex != kSectionExtended &&
                                              sectionIndex != 0xFFF1 /* absolute */)) {
      continue;
    }
    if (nameOffset >= strings.size) return Fail(why, "symbol name outside the string table");
    const uint8_t* name = r.At(strings.offset + nameOffset);
    const size_t room = static_cast<size_t>(strings.size - nameOffset);
    // The search is limited to the rest of the string table, so an unterminated last name cannot
    // lead it into other data.
    const void* end = std::memchr(name, '\0', room);
    if (end == nullptr) return Fail(why, "symbol name not terminated in the string table");
    const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(end) - name);
    // Skipped symbols take no place in the list. Since positions serve as ordinals, changing any
    // filter in this loop renumbers the exports after the affected symbol.
    if (length == 0 || length > kElfExportNameMax) continue;
    names->emplace_back(reinterpret_cast<const char*>(name), length);
  }
  return true;
}

bool ReadElfFunctionExports(const std::string& path, std::vector<std::string>* names, std::string* why) {
  names->clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(why, std::strerror(errno));
  struct stat st;
  // For a pipe or device st_size does not tell how much can be read, so only regular files go on
  // to the allocation.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxFileSize) {
    ::close(fd);
    return Fail(why, "not a regular file of a readable size");
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
  size_t have = 0;
  while (have < bytes.size()) {
    // One read may return less than asked, hence the loop. An interrupted call is retried; end of
    // file or an error leaves have short, which the size comparison after the loop reports.
    const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  ::close(fd);
  if (have != bytes.size()) return Fail(why, "the file could not be read");
  return ParseElfFunctionExports(bytes.data(), bytes.size(), names, why);
}

bool CheckElfSegments(const std::string& path, std::string* why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(why, std::strerror(errno));
  // Reads exactly n bytes at an offset; false when the file holds fewer.
  const auto readAt = [fd](uint8_t* into, size_t n, uint64_t offset) {
    size_t have = 0;
    while (have < n) {
      const ssize_t got = ::pread(fd, into + have, n - have, static_cast<off_t>(offset + have));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      have += static_cast<size_t>(got);
    }
    return true;
  };
  // A lambda so that each early return still reaches the single close below.
  const auto check = [&]() {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Fail(why, "not a regular file");
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    uint8_t header[64] = {};
    // A 32-bit ELF header takes only 52 bytes, so a file under 64 is not refused for its length.
    // The Reader gets the true length and fails on fields that are absent.
    const size_t headerSize = fileSize < sizeof header ? static_cast<size_t>(fileSize) : sizeof header;
    if (!readAt(header, headerSize, 0)) return Fail(why, "the file could not be read");
    Reader r(header, headerSize);
    bool wide = false;
    if (!ReadIdentification(r, &wide, why)) return false;
    uint64_t tableAt = 0;
    uint16_t entrySize = 0;
    uint16_t count = 0;
    if (!r.Word(wide ? 32 : 28, wide, &tableAt) || !r.U16(wide ? 54 : 42, &entrySize) ||
        !r.U16(wide ? 56 : 44, &count)) {
      return Fail(why, "truncated ELF header");
    }
    if (count == 0) return Fail(why, "no program headers");
    // An exact match keeps the loop's step and the field offsets in agreement. With a 16-bit count
    // the table stays below 4 MB, so it can be allocated without a further limit.
    if (entrySize != (wide ? 56 : 32)) return Fail(why, "bad program header size");
    const uint64_t tableSize = uint64_t{count} * entrySize;
    if (tableAt > fileSize || tableSize > fileSize - tableAt) return Fail(why, "program header table outside the file");
    std::vector<uint8_t> table(static_cast<size_t>(tableSize));
    if (!readAt(table.data(), table.size(), tableAt)) return Fail(why, "the file could not be read");
    Reader t(table.data(), table.size());
    // A new Reader starts as little-endian, so the order found in the identification has to be
    // carried over.
    t.SetBigEndian(r.BigEndian());
    for (uint64_t at = 0; at < tableSize; at += entrySize) {
      uint64_t offset = 0;
      uint64_t fileBytes = 0;
      if (!t.Word(at + (wide ? 8 : 4), wide, &offset) || !t.Word(at + (wide ? 32 : 16), wide, &fileBytes)) {
        return Fail(why, "program header table outside the file");
      }
      // Entries without file bytes, such as zero-filled memory, are passed whatever their offset.
      // In a 4096-byte file, offset 4000 with 200 bytes fails because only 96 remain.
      if (fileBytes != 0 && (offset > fileSize || fileBytes > fileSize - offset)) {
        return Fail(why, "a segment reaches beyond the end of the file");
      }
    }
    return true;
  };
  const bool sound = check();
  ::close(fd);
  return sound;
}

}  // namespace zep::platform
