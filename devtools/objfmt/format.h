// The object-program format as this tool writes and reads it: the 256-byte object header,
// the program header inside the code image, load entries, segment rows, load records,
// EXTERNAL item records and library directories. One table per header names every field, so
// that the assembler's overrides and the dumper's listing use the same offsets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devtools/objfmt/bytes.h"

namespace kvasm {

constexpr size_t kRecordSize = 256;
constexpr unsigned kMaxObjectVersion = 14;

// A named fixed-width field of a header. Text fields are blank padded.
struct HeaderField {
  const char* name;
  unsigned offset;
  unsigned size;
  bool text;
  unsigned min_version;  // program header: first object version whose header holds the field
};

const std::vector<HeaderField>& ObjectHeaderFields();
const std::vector<HeaderField>& ProgramHeaderFields();
const HeaderField* FindField(const std::vector<HeaderField>& table, const std::string& name);

// Object header offsets used by code.
namespace oh {
constexpr unsigned kName = 0, kLength = 30, kTotalSize = 34, kCodeSize = 38, kDataSize = 42, kThirdSize = 46,
                   kFlags = 50, kHeaderOffset = 54, kVersion = 74, kObjectFlags = 76, kLoadCount = 94,
                   kLoadEntries = 96, kContained = 182, kSegmentRecords = 186, kLastLine = 188,
                   kSegmentRecordCount = 192, kExternalRecords = 194, kExternalCount = 198, kDate = 206, kTime = 214,
                   kSignature = 222, kCompiler = 231, kCursorItem = 240, kChecksum = 254;
}  // namespace oh

// Program header offsets used by code.
namespace ph {
constexpr unsigned kUseMaskContained = 30, kUseMaskGlobal = 31, kCodeStart = 36, kLiterals = 40, kDescriptors = 44,
                   kProcedures = 48, kFiles = 52, kSegments = 56, kFurther = 60, kDataArea = 68, kIndexArea = 72,
                   kArguments = 76, kPerform = 80, kPerformIndep = 84, kDescriptorSize = 100, kFurtherSize = 104,
                   kFileTableSize = 108, kSegmentTableSize = 112, kLength = 120, kDataAreaSize = 124,
                   kIndexAreaSize = 128, kReturningSize = 132, kPerformSize = 136, kPerformIndepSize = 140,
                   kPerformSize16 = 148, kCollating = 150, kCollatingTable = 152, kEditChars = 154,
                   kUseProcedures = 158, kUsingCount = 166, kFileCount = 168, kCommCount = 170, kCount180 = 180,
                   kLineBase16 = 186, kDeclaratives = 192, kDeclarativeRows = 196, kDeclSave = 200, kFrameExtra = 204,
                   kAddressRows = 208, kParamMode = 220, kLineBase32 = 224, kLineBaseWord = 228;
}  // namespace ph

// Length of the program header for an object version: 192, 208, 224 or 232.
unsigned ProgramHeaderLength(unsigned version);

// 16-bit sum of bytes 0-253 of an object header, leaving out bytes 186-201.
uint16_t ObjectHeaderChecksum(const Bytes& header, size_t at = 0);

enum LoadType : uint16_t { kLoadValues = 0, kLoadData = 2, kLoadCode = 4, kLoadReplicate = 6, kLoadReverse = 8 };

struct LoadEntry {
  uint16_t type = 0;
  uint32_t record = 0;  // record offset from the program's first record
  uint32_t count = 0;   // bytes or items, by type
  uint32_t target = 0;  // offset in the code or data area (types 2 and 4)
};

// Encodes and decodes the 16-byte load entries.
void PutLoadEntry(Bytes& header, unsigned index, const LoadEntry& entry);
LoadEntry GetLoadEntry(const Bytes& header, unsigned index, size_t at = 0);

// Segment table row (16 bytes) and segment load record (18 bytes).
struct SegmentRow {
  uint8_t loader = 0;
  uint8_t kind = 0;           // 0 resident, 2 overlayable, 4 independent
  uint16_t first_record = 0;  // 1-based index into the load-record table, 0 none
  uint32_t literal_offset = 0;
  uint32_t literal_length = 0;
  uint32_t descriptor_size = 0;
};
constexpr size_t kSegmentRowSize = 16;
constexpr size_t kLoadRecordSize = 18;

struct SegmentLoadRecord {
  uint32_t record = 0;  // record offset from the program's first record
  uint16_t next = 0;    // 1-based index of the next load record, 0 ends
  uint32_t code_length = 0, literal_length = 0, descriptor_length = 0;
};

// EXTERNAL item record, 32 bytes, eight to a file record.
struct ExternalRecord {
  std::string name;   // 20 bytes, blank padded
  uint16_t kind = 1;  // 1 data, 2 file, 3 index name
  uint16_t index = 0;
  uint32_t size = 0;
};
constexpr size_t kExternalRecordSize = 32;

// Library directory entry.
struct TocEntry {
  std::string name;
  uint8_t kind = 0;
  uint32_t record = 0;
};

// Builds the directory records of a library, in file order (continuations first, the record
// holding "TOC" last). Each record's 128 words sum to 0: a balancing word sits at bytes 6-7.
std::vector<Bytes> BuildDirectory(const std::vector<TocEntry>& entries);

// Reads a directory from the file's records; nullopt when the last record is no directory.
// Throws FormatError on a damaged directory (bad sum, bad counts, entries past a record).
struct Directory {
  std::vector<TocEntry> entries;
  unsigned records = 0;
};
std::optional<Directory> ReadDirectory(const Bytes& file);

uint16_t RecordWordSum(const Bytes& file, size_t at);

}  // namespace kvasm
