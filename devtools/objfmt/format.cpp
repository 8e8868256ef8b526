/*
 * Holds the field layouts of the object and program headers and converts the record-based parts of
 * a file: load entries, checksums and the directory at its end. The headers are described by
 * tables, so a field can be found by name and handled by its position and width. Directory writer
 * and reader follow the same rules: the record marked TOC stands last, its continuations come
 * right before it, and a balancing word makes the 16-bit words of each record sum to zero. Entries
 * do not cross records, so both sides work record by record.
 */
#include "devtools/objfmt/format.h"

#include <algorithm>

namespace kvasm {

const std::vector<HeaderField>& ObjectHeaderFields() {
  static const std::vector<HeaderField> fields = {
      {"name", oh::kName, 30, true, 0},
      {"length", oh::kLength, 4, false, 0},
      {"total_size", oh::kTotalSize, 4, false, 0},
      {"code_size", oh::kCodeSize, 4, false, 0},
      {"data_size", oh::kDataSize, 4, false, 0},
      {"third_size", oh::kThirdSize, 4, false, 0},
      {"flags", oh::kFlags, 4, false, 0},
      {"header_offset", oh::kHeaderOffset, 4, false, 0},
      {"version", oh::kVersion, 2, false, 0},
      {"object_flags", oh::kObjectFlags, 2, false, 0},
      {"load_count", oh::kLoadCount, 2, false, 0},
      {"contained", oh::kContained, 4, false, 0},
      {"segment_records", oh::kSegmentRecords, 2, false, 0},
      {"last_line", oh::kLastLine, 4, false, 0},
      {"segment_record_count", oh::kSegmentRecordCount, 2, false, 0},
      {"external_records", oh::kExternalRecords, 4, false, 0},
      {"external_count", oh::kExternalCount, 4, false, 0},
      {"date", oh::kDate, 8, true, 0},
      {"time", oh::kTime, 8, true, 0},
      {"signature", oh::kSignature, 2, true, 0},
      {"compiler", oh::kCompiler, 3, true, 0},
      {"checksum", oh::kChecksum, 2, false, 0},
  };
  return fields;
}

// The last value of a row, 0, 2, 7 or 11, matches the steps in ProgramHeaderLength, where versions
// 2, 7 and 11 are the first with a longer header. The four use_ rows from use_input on are
// neighbouring 2-byte slots at one base position.
const std::vector<HeaderField>& ProgramHeaderFields() {
  static const std::vector<HeaderField> fields = {
      {"use_mask_contained", ph::kUseMaskContained, 1, false, 2},
      {"use_mask_global", ph::kUseMaskGlobal, 1, false, 2},
      {"code_start", ph::kCodeStart, 4, false, 0},
      {"literals", ph::kLiterals, 4, false, 0},
      {"descriptors", ph::kDescriptors, 4, false, 0},
      {"procedures", ph::kProcedures, 4, false, 0},
      {"files", ph::kFiles, 4, false, 0},
      {"segments", ph::kSegments, 4, false, 0},
      {"further", ph::kFurther, 4, false, 0},
      {"data_area", ph::kDataArea, 4, false, 0},
      {"index_area", ph::kIndexArea, 4, false, 0},
      {"arguments", ph::kArguments, 4, false, 0},
      {"perform", ph::kPerform, 4, false, 0},
      {"perform_indep", ph::kPerformIndep, 4, false, 0},
      {"descriptor_size", ph::kDescriptorSize, 4, false, 0},
      {"further_size", ph::kFurtherSize, 4, false, 0},
      {"file_table_size", ph::kFileTableSize, 4, false, 0},
      {"segment_table_size", ph::kSegmentTableSize, 4, false, 0},
      {"length", ph::kLength, 4, false, 0},
      {"data_area_size", ph::kDataAreaSize, 4, false, 0},
      {"index_area_size", ph::kIndexAreaSize, 4, false, 0},
      {"returning_size", ph::kReturningSize, 4, false, 0},
      {"perform_size", ph::kPerformSize, 4, false, 0},
      {"perform_indep_size", ph::kPerformIndepSize, 4, false, 0},
      {"perform_size16", ph::kPerformSize16, 2, false, 0},
      {"collating", ph::kCollating, 2, false, 0},
      {"collating_table", ph::kCollatingTable, 2, false, 0},
      {"edit_chars", ph::kEditChars, 4, true, 0},
      {"use_input", ph::kUseProcedures, 2, false, 0},
      {"use_io", ph::kUseProcedures + 2, 2, false, 0},
      {"use_output", ph::kUseProcedures + 4, 2, false, 0},
      {"use_extend", ph::kUseProcedures + 6, 2, false, 0},
      {"using_count", ph::kUsingCount, 2, false, 0},
      {"file_count", ph::kFileCount, 2, false, 0},
      {"comm_count", ph::kCommCount, 2, false, 0},
      {"count180", ph::kCount180, 2, false, 0},
      {"line_base16", ph::kLineBase16, 2, false, 0},
      {"declaratives", ph::kDeclaratives, 4, false, 2},
      {"declarative_rows", ph::kDeclarativeRows, 4, false, 2},
      {"decl_save", ph::kDeclSave, 4, false, 2},
      {"frame_extra", ph::kFrameExtra, 4, false, 2},
      {"address_rows", ph::kAddressRows, 4, false, 7},
      {"param_mode", ph::kParamMode, 4, false, 7},
      {"line_base32", ph::kLineBase32, 4, false, 11},
      {"line_base_word", ph::kLineBaseWord, 4, false, 11},
  };
  return fields;
}

// Compares names exactly and returns a pointer into the table, or null when no row matches. The
// pointer lives only as long as the table, which for the two static tables above is the whole run.
const HeaderField* FindField(const std::vector<HeaderField>& table, const std::string& name) {
  for (const auto& f : table)
    if (name == f.name) return &f;
  return nullptr;
}

unsigned ProgramHeaderLength(unsigned version) {
  if (version <= 1) return 192;
  if (version <= 6) return 208;
  if (version <= 10) return 224;
  return 232;
}

// Adds up the first 254 bytes except 186 to 201, so a change in those 16 leaves the result as it
// was. At most 238 * 255 = 60690 can come out, which fits in 16 bits.
uint16_t ObjectHeaderChecksum(const Bytes& header, size_t at) {
  if (!HasRange(header, at, kRecordSize)) throw FormatError("object header record is short");
  uint32_t sum = 0;
  for (unsigned i = 0; i < 254; ++i) {
    if (i >= 186 && i <= 201) continue;
    sum += header[at + i];
  }
  return static_cast<uint16_t>(sum);
}

// An entry takes 16 bytes: type, record, count, target and two zero bytes, so entry 3 begins 48
// bytes after the first. PutBE lengthens a header that is too short.
void PutLoadEntry(Bytes& header, unsigned index, const LoadEntry& e) {
  size_t at = oh::kLoadEntries + 16 * index;
  PutBE(header, at, 2, e.type);
  PutBE(header, at + 2, 4, e.record);
  PutBE(header, at + 6, 4, e.count);
  PutBE(header, at + 10, 4, e.target);
  PutBE(header, at + 14, 2, 0);
}

// The base is where the header begins inside the buffer. Reading past the end throws through
// GetBE, but the index is not compared with the header's load count.
LoadEntry GetLoadEntry(const Bytes& header, unsigned index, size_t base) {
  size_t at = base + oh::kLoadEntries + 16 * index;
  LoadEntry e;
  e.type = static_cast<uint16_t>(GetBE(header, at, 2));
  e.record = static_cast<uint32_t>(GetBE(header, at + 2, 4));
  e.count = static_cast<uint32_t>(GetBE(header, at + 6, 4));
  e.target = static_cast<uint32_t>(GetBE(header, at + 10, 4));
  return e;
}

uint16_t RecordWordSum(const Bytes& file, size_t at) {
  uint32_t sum = 0;
  for (size_t i = 0; i < kRecordSize; i += 2) sum += static_cast<uint32_t>(GetBE(file, at + i, 2));
  return static_cast<uint16_t>(sum);
}

namespace {

// The top bit of the record number marks its four-byte form, so 5 is stored as 00 05 and 0x8000 as
// 80 00 80 00. An entry takes at most 1 + 30 + 1 + 4 = 36 bytes.
Bytes EncodeTocEntry(const TocEntry& e) {
  if (e.name.empty() || e.name.size() > 30)
    throw FormatError("directory entry name must have 1 to 30 characters: " + e.name);
  Bytes b;
  b.push_back(static_cast<uint8_t>(e.name.size()));
  AppendText(b, e.name);
  b.push_back(e.kind);
  if (e.record < 0x8000) {
    AppendBE(b, 2, e.record);
  } else {
    if (e.record > 0x7FFFFFFF) throw FormatError("directory record number too large");
    AppendBE(b, 4, e.record | 0x80000000u);
  }
  return b;
}

// Word 6 must be zero while summing, then receives the negative of the sum: 0x1234 gives 0xEDCC,
// and together they wrap to 0. A byte changed afterwards would break the balance, so this has to
// come last.
void Balance(Bytes& record) {
  PutBE(record, 6, 2, 0);
  uint16_t sum = RecordWordSum(record, 0);
  PutBE(record, 6, 2, static_cast<uint16_t>(0x10000 - sum));
}

}  // namespace

std::vector<Bytes> BuildDirectory(const std::vector<TocEntry>& entries) {
  // Fill the first record from byte 16, then continuation records from byte 8.
  std::vector<Bytes> records;  // in reading order: first ("TOC") record, then continuations
  Bytes cur(kRecordSize, 0);
  size_t pos = 16;
  unsigned in_record = 0;
  // Closes the current record and starts a continuation, whose entries begin at byte 8 because
  // only the first record needs the counts at 8 and 10.
  auto flush = [&]() {
    cur[3] = static_cast<uint8_t>(in_record);
    records.push_back(cur);
    cur.assign(kRecordSize, 0);
    pos = 8;
    in_record = 0;
  };
  for (const auto& e : entries) {
    Bytes enc = EncodeTocEntry(e);
    // An entry that does not fit moves whole to the next record; 255 is the largest count byte 3
    // can hold.
    if (pos + enc.size() > kRecordSize || in_record == 255) flush();
    std::copy(enc.begin(), enc.end(), cur.begin() + static_cast<long>(pos));
    pos += enc.size();
    ++in_record;
  }
  // Runs even without entries, so there is always a first record to mark as TOC.
  flush();
  Bytes& first = records.front();
  first[0] = 'T';
  first[1] = 'O';
  first[2] = 'C';
  PutBE(first, 8, 2, records.size());
  PutBE(first, 10, 2, entries.size());
  for (auto& r : records) Balance(r);
  // File order: continuations in increasing order, then the first record last.
  std::vector<Bytes> file_order(records.begin() + 1, records.end());
  file_order.push_back(records.front());
  return file_order;
}

// Returns nullopt when the file does not end in a TOC record, and throws once that mark is found
// but the contents are inconsistent, so callers can tell the two apart.
std::optional<Directory> ReadDirectory(const Bytes& file) {
  if (file.size() < kRecordSize || file.size() % kRecordSize != 0) return std::nullopt;
  size_t nrec = file.size() / kRecordSize;
  size_t last = (nrec - 1) * kRecordSize;
  if (!(file[last] == 'T' && file[last + 1] == 'O' && file[last + 2] == 'C')) return std::nullopt;
  Directory dir;
  dir.records = static_cast<unsigned>(GetBE(file, last + 8, 2));
  unsigned total = static_cast<unsigned>(GetBE(file, last + 10, 2));
  if (dir.records == 0 || dir.records > nrec) throw FormatError("directory record count out of range");
  // Reading order: the TOC record, then the continuation records in increasing order.
  std::vector<size_t> order{last};
  // The count includes the TOC record: with 10 records in the file and 3 in the directory, 7 and 8
  // are continuations and 9 is the TOC.
  size_t first_cont = nrec - dir.records;
  for (size_t r = first_cont; r + 1 < nrec; ++r) order.push_back(r * kRecordSize);
  for (size_t ri = 0; ri < order.size(); ++ri) {
    size_t at = order[ri];
    if (RecordWordSum(file, at) != 0)
      throw FormatError("directory record " + std::to_string(at / kRecordSize) + " has a bad word sum");
    unsigned count = file[at + 3];
    size_t pos = at + (ri == 0 ? 16 : 8);
    for (unsigned i = 0; i < count; ++i) {
      if (pos >= at + kRecordSize) throw FormatError("directory entry past its record");
      unsigned len = file[pos];
      // Covers the length byte, the name, the kind and the two bytes that a record number has at
      // least, before any of them is read.
      if (len == 0 || pos + 1 + len + 1 + 2 > at + kRecordSize) throw FormatError("directory entry past its record");
      TocEntry e;
      e.name.assign(reinterpret_cast<const char*>(&file[pos + 1]), len);
      e.kind = file[pos + 1 + len];
      size_t rp = pos + 2 + len;
      if (file[rp] < 128) {
        e.record = static_cast<uint32_t>(GetBE(file, rp, 2));
        pos = rp + 2;
      } else {
        // The four-byte form needs two bytes more than the check above covered.
        if (rp + 4 > at + kRecordSize) throw FormatError("directory entry past its record");
        e.record = static_cast<uint32_t>(GetBE(file, rp, 4)) & 0x7FFFFFFFu;
        pos = rp + 4;
      }
      dir.entries.push_back(e);
    }
  }
  if (dir.entries.size() != total)
    throw FormatError("directory holds " + std::to_string(dir.entries.size()) + " entries, its count says " +
                      std::to_string(total));
  return dir;
}

}  // namespace kvasm
