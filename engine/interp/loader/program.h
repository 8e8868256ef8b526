#pragma once
// The run unit's data model: one ProgramEntry per program or non-COBOL routine known to the
// run, one LoadedProgram per program in memory, and read-only views of the two big-endian
// headers of an object program (the 256-byte ObjectHeader record and the ProgramHeader inside
// the loaded code). The loader fills these; activation, CALL and the interpreter read them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/base/byte_order.h"
#include "engine/base/memory_cells.h"
#include "engine/core/dope.h"

namespace zep::engine {

inline constexpr uint32_t kObjectRecordSize = 256;

// ---- ObjectHeader: the first record of every object program ----

namespace object_header {
inline constexpr unsigned kName = 0;  // 30 bytes, blank or NUL padded
inline constexpr unsigned kNameLength = 30;
inline constexpr unsigned kLength = 30;  // records of this object program
inline constexpr unsigned kTotalSize = 34;
inline constexpr unsigned kCodeSize = 38;
inline constexpr unsigned kDataSize = 42;
inline constexpr unsigned kThirdSize = 46;
inline constexpr unsigned kFlags = 50;  // flags word; byte 53's low 3 bits: program kind
inline constexpr unsigned kKindByte = 53;
inline constexpr unsigned kHeaderOffset = 54;  // ProgramHeader offset within the code
inline constexpr unsigned kVersion = 74;
inline constexpr unsigned kObjectFlags = 76;
inline constexpr unsigned kLoadCount = 94;
inline constexpr unsigned kLoadEntries = 96;  // five 16-byte entries
inline constexpr unsigned kLoadEntrySize = 16;
inline constexpr unsigned kMaxLoadEntries = 5;
inline constexpr unsigned kContained = 182;           // record offset of the first contained program
inline constexpr unsigned kLoaderWords = 186;         // four words left out of the checksum:
inline constexpr unsigned kSegmentRecords = 186;      // u16 record offset of the segment load records
inline constexpr unsigned kLastLine = 188;            // u32 the program's last line (statement counts)
inline constexpr unsigned kSegmentRecordCount = 192;  // u16 number of segment load records
inline constexpr unsigned kExternalRecords = 194;     // record offset of the ExternalItem records
inline constexpr unsigned kExternalCount = 198;       // number of EXTERNAL items
inline constexpr unsigned kTestDate = 202;            // bit 0: the run uses the KV_Y2K test date
inline constexpr unsigned kDate = 206;
inline constexpr unsigned kTime = 214;
inline constexpr unsigned kSignature = 222;   // "KV"
inline constexpr unsigned kCompiler = 231;    // digit, '.', digit
inline constexpr unsigned kCursorItem = 240;  // item reference of the cursor item (0 none)
inline constexpr unsigned kChecksum = 254;
}  // namespace object_header

// Program kind bits (object header byte 53, kept in ProgramEntry::kind).
inline constexpr uint16_t kKindHasContained = 0x1;
inline constexpr uint16_t kKindContained = 0x2;
inline constexpr uint16_t kKindCommon = 0x4;

// Load entry types.
enum class LoadEntryType : uint16_t {
  kInitialValues = 0,
  kDataArea = 2,
  kCodeArea = 4,
  kReplicate = 6,
  kReverseBytes = 8,
};

struct LoadEntry {
  uint16_t type = 0;
  uint32_t recordOffset = 0;  // from the program's first record
  uint32_t count = 0;         // bytes or items, by type
  uint32_t target = 0;        // offset in the code or data area (types 2 and 4)
};

// ---- ProgramHeader: the control block inside the loaded code image ----

namespace program_header {
inline constexpr unsigned kUseMaskGlobal = 30;
inline constexpr unsigned kCodeStart = 36;
inline constexpr unsigned kLiteralArea = 40;
inline constexpr unsigned kDescriptorArea = 44;
inline constexpr unsigned kProcedureTable = 48;
inline constexpr unsigned kFileTable = 52;
inline constexpr unsigned kSegmentTable = 56;
inline constexpr unsigned kFurtherTable = 60;
inline constexpr unsigned kDataArea = 68;
inline constexpr unsigned kIndexArea = 72;
inline constexpr unsigned kArgumentArea = 76;
inline constexpr unsigned kPerformTable = 80;
inline constexpr unsigned kIndependentPerformTable = 84;
inline constexpr unsigned kDescriptorAreaSize = 100;
inline constexpr unsigned kFurtherTableSize = 104;
inline constexpr unsigned kFileTableSize = 108;
inline constexpr unsigned kSegmentTableSize = 112;
inline constexpr unsigned kLength = 120;
inline constexpr unsigned kDataAreaSize = 124;
inline constexpr unsigned kIndexAreaSize = 128;
inline constexpr unsigned kReturningSize = 132;
inline constexpr unsigned kPerformTableSize = 136;
inline constexpr unsigned kIndependentPerformSize = 140;
inline constexpr unsigned kPerformClearSize = 148;  // 16 bits
inline constexpr unsigned kCollatingSequence = 150;
inline constexpr unsigned kCollatingTable = 152;
inline constexpr unsigned kEditCharacters = 154;  // 4 bytes
inline constexpr unsigned kUseWords = 158;        // four 16-bit words: INPUT, I-O, OUTPUT, EXTEND
inline constexpr unsigned kUsingCount = 166;
inline constexpr unsigned kFileCount = 168;
inline constexpr unsigned kCommCount = 170;
inline constexpr unsigned kCount180 = 180;
inline constexpr unsigned kLineBase16 = 186;
inline constexpr unsigned kDeclaratives = 192;
inline constexpr unsigned kDeclarativeRows = 198;  // 16 bits
inline constexpr unsigned kDeclarativesSave = 200;
inline constexpr unsigned kFrameExtra = 204;
inline constexpr unsigned kItemAddressRows = 208;
inline constexpr unsigned kParameterMode = 220;
inline constexpr unsigned kLineBase32 = 224;
inline constexpr unsigned kLineBaseWord = 228;
}  // namespace program_header

// Length of the program header for an object version: 192, 208, 224 or 232 bytes.
constexpr uint32_t ProgramHeaderLength(uint32_t objectVersion) {
  return objectVersion <= 1 ? 192 : objectVersion <= 6 ? 208 : objectVersion <= 10 ? 224 : 232;
}

// A read-only view of a ProgramHeader. The loader has checked that the whole header (its
// length at bytes 120-123) lies inside the code image before a view is handed out; fields of
// later object versions read only when the header is long enough for them.
struct ProgramHeader {
  const uint8_t* bytes = nullptr;

  uint32_t U32(unsigned offset) const { return LoadBe32(bytes + offset); }
  uint16_t U16(unsigned offset) const { return LoadBe16(bytes + offset); }

  uint16_t GlobalUseMask() const { return U16(program_header::kUseMaskGlobal); }
  uint32_t CodeStart() const { return U32(program_header::kCodeStart); }
  uint32_t LiteralArea() const { return U32(program_header::kLiteralArea); }
  uint32_t DescriptorArea() const { return U32(program_header::kDescriptorArea); }
  uint32_t ProcedureTable() const { return U32(program_header::kProcedureTable); }
  uint32_t FileTable() const { return U32(program_header::kFileTable); }
  uint32_t SegmentTable() const { return U32(program_header::kSegmentTable); }
  uint32_t FurtherTable() const { return U32(program_header::kFurtherTable); }
  uint32_t DataArea() const { return U32(program_header::kDataArea); }
  uint32_t IndexArea() const { return U32(program_header::kIndexArea); }
  uint32_t ArgumentArea() const { return U32(program_header::kArgumentArea); }
  uint32_t PerformTable() const { return U32(program_header::kPerformTable); }
  uint32_t IndependentPerformTable() const { return U32(program_header::kIndependentPerformTable); }
  uint32_t DescriptorAreaSize() const { return U32(program_header::kDescriptorAreaSize); }
  uint32_t FurtherTableSize() const { return U32(program_header::kFurtherTableSize); }
  uint32_t FileTableSize() const { return U32(program_header::kFileTableSize); }
  uint32_t SegmentTableSize() const { return U32(program_header::kSegmentTableSize); }
  uint32_t Length() const { return U32(program_header::kLength); }
  uint32_t DataAreaSize() const { return U32(program_header::kDataAreaSize); }
  uint32_t IndexAreaSize() const { return U32(program_header::kIndexAreaSize); }
  uint32_t ReturningSize() const { return U32(program_header::kReturningSize); }
  uint32_t PerformTableSize() const { return U32(program_header::kPerformTableSize); }
  uint32_t IndependentPerformSize() const { return U32(program_header::kIndependentPerformSize); }
  uint16_t PerformClearSize() const { return U16(program_header::kPerformClearSize); }
  uint16_t CollatingSequence() const { return U16(program_header::kCollatingSequence); }
  uint16_t CollatingTable() const { return U16(program_header::kCollatingTable); }
  const uint8_t* EditCharacters() const { return bytes + program_header::kEditCharacters; }
  // USE word of an open mode: 0 INPUT, 1 I-O, 2 OUTPUT, 3 EXTEND.
  uint16_t UseWord(unsigned mode) const { return U16(program_header::kUseWords + 2 * mode); }
  uint16_t UsingCount() const { return U16(program_header::kUsingCount); }
  uint16_t FileCount() const { return U16(program_header::kFileCount); }
  uint16_t CommCount() const { return U16(program_header::kCommCount); }
  uint16_t Count180() const { return U16(program_header::kCount180); }
  uint16_t LineBase16() const { return U16(program_header::kLineBase16); }
  uint32_t Declaratives() const { return U32(program_header::kDeclaratives); }
  uint16_t DeclarativeRows() const { return U16(program_header::kDeclarativeRows); }
  uint32_t DeclarativesSave() const { return U32(program_header::kDeclarativesSave); }
  uint32_t FrameExtra() const { return U32(program_header::kFrameExtra); }
  uint32_t ItemAddressRows() const { return U32(program_header::kItemAddressRows); }
  uint32_t ParameterMode() const { return U32(program_header::kParameterMode); }
  uint32_t LineBase32() const { return U32(program_header::kLineBase32); }
  uint32_t LineBaseWord() const { return U32(program_header::kLineBaseWord); }
};

// Segment table row (16 bytes; segment n in row n - 1).
inline constexpr uint32_t kSegmentRowSize = 16;
inline constexpr uint32_t kMaxSegmentTableSize = 4080;
inline constexpr uint8_t kSegmentNone = 255;
enum class SegmentKind : uint8_t { kResident = 0, kOverlayable = 2, kIndependent = 4, kOther = 6 };

struct SegmentRow {
  const uint8_t* bytes = nullptr;
  SegmentKind Kind() const { return static_cast<SegmentKind>(bytes[1] & 0x6); }
  uint16_t FirstLoadRecord() const { return LoadBe16(bytes + 2); }  // 1-based, 0 none
  uint32_t LiteralOffset() const { return LoadBe32(bytes + 4); }
  uint32_t LiteralLength() const { return LoadBe32(bytes + 8); }
  uint32_t DescriptorSize() const { return LoadBe32(bytes + 12); }
};

// ---- The run unit ----

struct ProgramEntry;
struct LoadedProgram;

// A non-COBOL routine: (name, argument count, descriptors, initial flag) -> result, 0 = done.
using EntryFunction = int32_t (*)(const char* name, uint16_t argumentCount, CobolDescriptor* arguments,
                                  int32_t initial);
// A routine of a library of native routines also receives the main window handle and the
// address of the runtime call-back table.
using NativeEntryFunction = int32_t (*)(const char* name, uint16_t argumentCount, CobolDescriptor* arguments,
                                        int32_t initial, uint32_t mainWindow, const void* callBackTable);

// ProgramEntry flags (kept in links.flags; 0x0001 marks a list head).
inline constexpr uint16_t kEntryListHead = 0x0001;
inline constexpr uint16_t kEntryLibraryFirst = 0x0002;  // first entry of a library: holds the path
inline constexpr uint16_t kEntryLoading = 0x0004;       // loaded for the CALL in progress
inline constexpr uint16_t kEntryAlternate = 0x0008;     // alias: library points at the real entry
inline constexpr uint16_t kEntryCloseAfterCall = 0x0010;
inline constexpr uint16_t kEntryContained = 0x0020;
inline constexpr uint16_t kEntryBuiltIn = 0x0040;
inline constexpr uint16_t kEntryCalled = 0x0080;  // the next call is not the initial one
inline constexpr uint16_t kEntryInSortProcedure = 0x0100;
inline constexpr uint16_t kEntryCloseAfterLoad = 0x0200;
inline constexpr uint16_t kEntryMainProgram = 0x0400;
inline constexpr uint16_t kEntryNonCobol = 0x0800;
inline constexpr uint16_t kEntrySingleProgramFile = 0x1000;
inline constexpr uint16_t kEntryLibrary = 0x2000;
inline constexpr uint16_t kEntryActive = 0x4000;
inline constexpr uint16_t kEntryLoaded = 0x8000;

// Library flags of a non-COBOL entry: the routine lives in a library of native routines.
inline constexpr uint16_t kLibraryNative = 0x0001;
// The library was loaded for a CALL: it is released when its first entry is unloaded, and
// every entry of the library goes with it.
inline constexpr uint16_t kLibraryReleaseWithFirst = 0x0002;

struct ProgramEntry {
  ListItem links;                     // run-unit list or the parent's contained list; flags = kEntry*
  ListItem containedHead;             // programs this one contains
  ListItem framesHead;                // procedure frames pushed while this program runs another's USE
  ProgramEntry* library = nullptr;    // entry holding the file path (itself for a first entry);
                                      // for an alternate entry, the entry it stands for
  ProgramEntry* parent = nullptr;     // containing program (contained programs only)
  ProgramEntry* outermost = nullptr;  // outermost program of the nest (itself when separate)
  LoadedProgram* loaded = nullptr;    // while the program is in memory
  uint32_t firstRecord = 0;           // record of the ObjectHeader in its file
  uint16_t kind = 0;                  // kKind* bits
  uint16_t programNumber = 0;         // sequence number within its parent (0 for outermost)
  uint8_t segment = kSegmentNone;     // last segment number (segment switch)
  // Segment buffer bookkeeping of an outermost program: which program of the nest and which
  // segment the shared buffer holds, and the last independent segment entered.
  uint16_t bufferProgramNumber = 0;
  uint8_t bufferSegment = kSegmentNone;
  uint8_t lastIndependentSegment = kSegmentNone;
  // Non-COBOL entries.
  uint16_t libraryFlags = 0;
  void* entryFunction = nullptr;  // EntryFunction, or NativeEntryFunction with kLibraryNative
  void* module = nullptr;         // library module handle (not for built-in tables)
  // Name area (in the same memory cell, right after the entry): 16-bit big-endian length,
  // the upper-cased name, NUL; for a first library entry also the path the same way.
  uint8_t* nameArea = nullptr;

  uint16_t Flags() const { return links.flags; }
  bool Has(uint16_t flag) const { return (links.flags & flag) != 0; }
  void Set(uint16_t flag) { links.flags = static_cast<uint16_t>(links.flags | flag); }
  void Clear(uint16_t flag) { links.flags = static_cast<uint16_t>(links.flags & ~flag); }

  std::string_view Name() const { return {reinterpret_cast<const char*>(nameArea + 2), LoadBe16(nameArea)}; }
  // The library path of a first entry ("" for others).
  std::string_view Path() const {
    if (!Has(kEntryLibraryFirst)) return {};
    const uint8_t* p = nameArea + 2 + LoadBe16(nameArea) + 1;
    return {reinterpret_cast<const char*>(p + 2), LoadBe16(p)};
  }
  // The upper-cased name as a NUL-ended text.
  const char* NameText() const { return reinterpret_cast<const char*>(nameArea + 2); }
};

// ProgramEntry from its list links (links is the first member).
inline ProgramEntry* EntryFromLinks(ListItem* item) { return reinterpret_cast<ProgramEntry*>(item); }

// Ownership flags of a LoadedProgram: which blocks it allocated and must free.
inline constexpr uint16_t kOwnsExternalPointers = 0x01;
inline constexpr uint16_t kOwnsSegmentBuffer = 0x02;
inline constexpr uint16_t kOwnsDataBlock = 0x04;
inline constexpr uint16_t kOwnsCodeImage = 0x08;
inline constexpr uint16_t kOwnsThirdArea = 0x10;
inline constexpr uint16_t kHasDopeTable1 = 0x20;
inline constexpr uint16_t kHasDopeTable0 = 0x40;
inline constexpr uint16_t kOwnsFileTable = 0x80;

// Object flags (object header bytes 76-77) and program flags (the flags word) the run reads.
inline constexpr uint32_t kObjectFlagSignB = 0x4000;   // compatibility: sign bytes 0x0B/0x0B
inline constexpr uint32_t kObjectFlagSignBF = 0x0004;  // compatibility: sign bytes 0x0B/0x0F
inline constexpr uint32_t kProgramFlagCancelOnExit = 0x40000;
inline constexpr uint32_t kProgramFlagExternalItems = 0x8;
inline constexpr uint32_t kProgramFlagContained = 0x2;
inline constexpr uint32_t kProgramFlagPerformLines = 0x200;
inline constexpr uint32_t kProgramFlagNewFormat = 0x400;

// One row of a program's file table (64 bytes, zeroed at load).
struct ExternalConnector;
struct FileTableRow {
  uint8_t* controlBlock;        // the file's control block in the program's data
  LoadedProgram* program;       // the program whose file table holds the row
  ExternalConnector* external;  // the connector of an EXTERNAL file
  uint8_t reserved[40];         // for the file statement layer
};
static_assert(sizeof(FileTableRow) == 64);
inline constexpr uint32_t kFileRecordSize = sizeof(FileTableRow);

// The shared storage of one EXTERNAL name of the run unit (one list for the run).
inline constexpr uint32_t kExternalNameLength = 20;
enum class ExternalKind : uint16_t { kData = 1, kFile = 2, kIndexName = 3 };
struct ExternalConnector {
  ListItem links;
  uint8_t name[kExternalNameLength];
  uint16_t kind;
  uint16_t index;  // file number of a file; item position of an index name
  uint8_t* data;   // the storage, initialised to spaces
  uint8_t* end;
  uint32_t size;
  ExternalConnector* item;  // an index name: the EXTERNAL item it belongs to
};
// Size of one ItemAddressTable row: a 64-bit base, the offset, the length and the flags.
inline constexpr uint32_t kItemAddressRowSize = 24;

struct LoadedProgram {
  ProgramEntry* entry = nullptr;
  // Areas. The code image holds the resident code with the ProgramHeader; the data block
  // holds the program's data (header data offsets count from its start) and 8 spare bytes;
  // the third area is the nest's overlay segment buffer. A contained program shares the
  // areas and tables of its outermost program and owns none of them. After loading, the
  // further table (header bytes 60 and 104) holds native-order 32-bit values.
  uint8_t* code = nullptr;
  uint32_t codeSize = 0;
  uint8_t* data = nullptr;
  uint32_t dataSize = 0;
  uint8_t* thirdArea = nullptr;
  uint32_t thirdSize = 0;
  uint8_t* segmentBuffer = nullptr;  // overlay segment code (outermost program of a nest)
  uint32_t segmentBufferSize = 0;
  ProgramHeader header;       // inside code
  uint32_t headerOffset = 0;  // of the header within the code
  uint16_t owns = 0;          // kOwns* / kHasDopeTable* flags
  // From the object header.
  uint32_t totalSize = 0;
  uint16_t objectVersion = 0;
  uint32_t objectFlags = 0;
  uint32_t programFlags = 0;  // the flags word
  uint16_t loadCount = 0;
  LoadEntry loadEntries[object_header::kMaxLoadEntries];
  uint32_t loaderWords[4] = {};  // object header bytes 186-201, unchanged
  uint32_t testDateWord = 0;     // object header bytes 202-205
  uint32_t cursorItem = 0;       // object header bytes 240-243: the cursor item's reference
  char compileDate[11] = {};     // "yyyy/mm/dd" (or the eight characters as given)
  char compileTime[9] = {};
  uint32_t lineBase = 0;  // added to statement lines in error reports
  uint32_t lineBaseWord = 0;
  // Numbering of the program's files and communication descriptions in the run.
  uint32_t firstFileNumber = 0;
  uint32_t firstCommNumber = 0;
  // EXTERNAL items.
  uint32_t externalCount = 0;
  uint32_t externalRecordOffset = 0;
  ExternalConnector** externalPointers = nullptr;  // one per EXTERNAL item, item 1 first
  // Tables the loader allocates.
  Dope** dopeTable0 = nullptr;
  uint32_t dopeTable0Size = 0;  // entries
  Dope** dopeTable1 = nullptr;
  uint32_t dopeTable1Size = 0;
  FileTableRow* fileTable = nullptr;  // one row per file
  uint32_t fileCount = 0;
  uint8_t* itemAddressTable = nullptr;  // addressed from its second row; row -1 is RETURNING
  uint8_t* itemAddressBlock = nullptr;  // the allocation (one row before the table)
  uint32_t itemAddressRows = 0;
  uint8_t* performLines = nullptr;  // PERFORM line bit map (flags word 0x200 without 0x2)
  uint32_t performLinesSize = 0;
  uint8_t* independentPerformCopy = nullptr;
  // Segment load records (18 bytes each) of the program's overlay segments.
  uint8_t* segmentLoadRecords = nullptr;
  uint32_t segmentLoadRecordCount = 0;
  uint32_t containedOffset = 0;  // object header bytes 182-185
  uint32_t lengthInRecords = 0;  // object header bytes 30-33

  // Bounds of the code and data areas, for checks of offsets read from the program.
  bool CodeHolds(uint64_t offset, uint64_t length) const { return offset <= codeSize && length <= codeSize - offset; }
  bool DataHolds(uint64_t offset, uint64_t length) const { return offset <= dataSize && length <= dataSize - offset; }
  SegmentRow Segment(uint8_t number) const {
    return SegmentRow{code + header.SegmentTable() + (number - 1u) * kSegmentRowSize};
  }
  uint32_t SegmentCount() const { return header.SegmentTableSize() / kSegmentRowSize; }
};

// The run unit: the program list (built-in tables, libraries, loaded programs), the main
// program, and the current program name shared by the loader and CALL.
struct RunUnit {
  ListItem programs;   // ProgramEntry list head
  ListItem externals;  // ExternalConnector list head
  ProgramEntry* main = nullptr;
  ProgramEntry* current = nullptr;    // program that executes now
  const char* currentName = nullptr;  // name being located
  uint16_t currentNameLength = 0;
};

RunUnit& TheRunUnit();

// Name of the program whose code runs now, for messages ("" before any program runs).
const char* CurrentProgramName();

}  // namespace zep::engine
