// Finding and loading one program: the candidate search, the object header and the memory
// of the program, its parts (code, data, initial values), its contained programs, its
// overlay segments and its EXTERNAL items.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "engine/base/memory_cells.h"
#include "engine/base/runtime_errors.h"
#include "engine/config/option_records.h"
#include "engine/core/rsa.h"
#include "engine/files/protocol/fap_status.h"
#include "engine/interp/loader/loader_state.h"

namespace zep::engine {

namespace {

namespace oh = object_header;
namespace ph = program_header;

// Largest code, data or segment area a program may ask for (256 MiB).
constexpr uint64_t kMaxAreaSize = uint64_t{1} << 28;
// LoadProgramHeader allocates this much behind the data area, and AlignDataAreas lets the header's
// offsets grow by no more than this in total.
constexpr uint32_t kDataSpareBytes = 8;
// LoadContainedChain recurses once per nesting level and starts at depth 1, so a chain at depth 33
// is refused before it is read.
constexpr unsigned kMaxNestDepth = 32;
constexpr uint32_t kMaxItemAddressRows = 65536;
constexpr uint32_t kMaxSegmentLoadRecords = 4096;
constexpr uint32_t kMaxExternalItems = 65535;
constexpr uint32_t kExternalRecordSize = 32;
constexpr uint32_t kSegmentLoadRecordSize = 18;
// Bit of ExecFlags that makes CloseAfterCall answer false, so program files marked for closing
// stay open between calls.
constexpr uint32_t kExecKeepProgramFilesOpen = 0x400000;

ProgramServices& MutableServices() {
  static ProgramServices services;
  return services;
}

// One buffer shared by header reads and load items. The next read into it overwrites the bytes, so
// callers must take out what they need before they read again or recurse.
std::array<uint8_t, kObjectRecordSize>& Record() {
  static std::array<uint8_t, kObjectRecordSize> record{};
  return record;
}

// Decides whether LocateProgramFile goes on to the next candidate. A true result only records the
// error in the candidate's slot; with false, the status ends the search and goes back to the
// caller.
bool IsRetryableLoadError(uint32_t status) {
  if ((status & 0xFF) == '5') return true;
  if (ErrorType(status) != kErrorTypeProcedure) return false;
  uint32_t n = ErrorNumber(status);
  return n == 6 || (n >= 25 && n <= 33);
}

// Reads n bytes of the program's file from a record; a missing record is damage.
uint32_t ReadPart(uint64_t record, uint64_t n, uint8_t* destination) {
  // Callers add record offsets in 64 bits, so a sum past the 32-bit range arrives here intact and
  // is refused instead of wrapping to a wrong but valid record.
  if (record > UINT32_MAX || n > UINT32_MAX) return kLoadBadObjectHeader;
  SeekProgramRecord(static_cast<uint32_t>(record));
  uint32_t status = ReadProgramFile(static_cast<uint32_t>(n), destination);
  if (FapStatusByte(status) == kFapNotFoundByte) return kLoadBadObjectHeader;
  return status;
}

void* AllocateZeroed(uint64_t size) {
  // Null stands for a zero size and an oversized one as well as for a failed allocation. A caller
  // for whom zero is legitimate has to test the size first, as LoadProgramHeader does for the
  // third area.
  if (size == 0 || size > kMaxAreaSize) return nullptr;
  void* block = nullptr;
  if (ALLOCATE_MEMORY(&block, static_cast<uint32_t>(size)) != 0) return nullptr;
  std::memset(block, 0, static_cast<size_t>(size));
  return block;
}

bool CodeRange(const LoadedProgram& p, uint64_t offset, uint64_t length) { return p.CodeHolds(offset, length); }
bool DataRange(const LoadedProgram& p, uint64_t offset, uint64_t length) { return p.DataHolds(offset, length); }

bool CloseAfterCall(const ProgramEntry* entry) {
  const ProgramEntry* library = entry->library;
  return library != nullptr && library->Has(kEntryCloseAfterCall) && !(TheRsa().ExecFlags & kExecKeepProgramFilesOpen);
}

// ---- Load entries ----

uint32_t LoadInitialValues(LoadedProgram& p, uint64_t record, uint32_t count) {
  uint8_t* r = RecordBuffer();
  uint64_t placed = 0;
  // The count is in data bytes, not items. Each item is a 2-byte length, a 4-byte data offset and
  // the bytes themselves, and items do not continue into the next record.
  while (placed < count) {
    if (uint32_t status = ReadPart(record++, kObjectRecordSize, r); status != 0) return status;
    // An item needs six bytes of header, so none starts after offset 250; the rest of the record
    // is then passed over and the next one is read.
    for (uint32_t at = 0; at <= 250 && placed < count;) {
      uint32_t length = LoadBe16(r + at);
      uint32_t target = LoadBe32(r + at + 2);
      // Keeps the copy inside the record buffer; the next check keeps it inside the data area.
      // Both are needed because length and target come straight from the file.
      if (length > kObjectRecordSize - 6 - at) return kLoadBadObjectHeader;
      if (!DataRange(p, target, length)) return kLoadBadObjectHeader;
      std::memcpy(p.data + target, r + at + 6, length);
      placed += length;
      // Items start on even offsets. A 5-byte item at offset 0 fills bytes 6 to 10 and is followed
      // by one pad byte, so the next item is at 6 + 5 + 1 = 12.
      at += 6 + length + (length & 1);
    }
  }
  return 0;
}

// Items of a fixed size, `perRecord` to a record, handed to `apply` one by one.
template <class Apply>
uint32_t ForEachLoadItem(uint64_t record, uint32_t count, uint32_t itemSize, Apply apply) {
  uint8_t* r = RecordBuffer();
  const uint32_t perRecord = kObjectRecordSize / itemSize;
  // The item count runs on across records, so the last record may be only partly used. The first
  // status other than 0 from the read or from apply ends the walk, with earlier items already
  // applied.
  for (uint32_t done = 0; done < count;) {
    if (uint32_t status = ReadPart(record++, kObjectRecordSize, r); status != 0) return status;
    for (uint32_t i = 0; i < perRecord && done < count; ++i, ++done) {
      if (uint32_t status = apply(r + i * itemSize); status != 0) return status;
    }
  }
  return 0;
}

uint32_t ReplicateBlocks(LoadedProgram& p, uint64_t record, uint32_t count) {
  return ForEachLoadItem(record, count, 16, [&p](const uint8_t* item) -> uint32_t {
    uint64_t repetitions = LoadBe32(item);
    uint64_t source = LoadBe32(item + 4);
    uint64_t size = LoadBe16(item + 10);
    // The range covers the original block and its copies. The product is formed in 64 bits, where
    // a 16-bit size times a 32-bit count cannot overflow.
    if (!DataRange(p, source, size * (repetitions + 1))) return kLoadBadObjectHeader;
    uint8_t* d = p.data + source;
    // Each copied byte becomes the source of a later one, which is how one block spreads. With
    // size 3, 2 repetitions and ABC at the source, six bytes are copied and the result is
    // ABCABCABC. A memmove would only carry over the old contents behind the block.
    for (uint64_t k = 0; k < size * repetitions; ++k) d[size + k] = d[k];  // forward, overlapping
    return 0;
  });
}

uint32_t ReverseByteFields(LoadedProgram& p, uint64_t record, uint32_t count) {
  // Each item is a data offset and a length, and the field is reversed in place: 00 00 01 02
  // becomes 02 01 00 00. The field must already hold its value, so the entry that fills it has to
  // come earlier in the load table.
  return ForEachLoadItem(record, count, 8, [&p](const uint8_t* item) -> uint32_t {
    uint32_t offset = LoadBe32(item);
    uint32_t length = LoadBe32(item + 4);
    if (!DataRange(p, offset, length)) return kLoadBadObjectHeader;
    std::reverse(p.data + offset, p.data + offset + length);
    return 0;
  });
}

uint32_t RunLoadEntries(ProgramEntry* entry, LoadedProgram& p) {
  // Entries run in table order, which matters because replication and reversal work on bytes
  // already in the data area. An entry with count 0 is skipped before its type is looked at, so an
  // unknown type is an error only with a nonzero count.
  for (unsigned i = 0; i < p.loadCount; ++i) {
    const LoadEntry& e = p.loadEntries[i];
    if (e.count == 0) continue;
    // Record offsets in the load table count from the program's own first record, not from the
    // start of the file.
    const uint64_t record = uint64_t{entry->firstRecord} + e.recordOffset;
    uint32_t status = 0;
    switch (static_cast<LoadEntryType>(e.type)) {
      case LoadEntryType::kInitialValues:
        status = LoadInitialValues(p, record, e.count);
        break;
      // For the two area types the count is a number of bytes read in one piece, so the whole
      // target range is checked before the read. The other types check the range item by item.
      case LoadEntryType::kDataArea:
        status = DataRange(p, e.target, e.count) ? FapStatus(ReadPart(record, e.count, p.data + e.target))
                                                 : kLoadBadObjectHeader;
        break;
      case LoadEntryType::kCodeArea:
        status = CodeRange(p, e.target, e.count) ? FapStatus(ReadPart(record, e.count, p.code + e.target))
                                                 : kLoadBadObjectHeader;
        break;
      case LoadEntryType::kReplicate:
        status = ReplicateBlocks(p, record, e.count);
        break;
      case LoadEntryType::kReverseBytes:
        status = ReverseByteFields(p, record, e.count);
        break;
      default:
        status = kLoadUnknownEntryType;
        break;
    }
    if (status != 0) return status;
  }
  return 0;
}

// ---- The program header ----

// Every table and area the header names must lie inside the code or the data it is
// relative to; the interpreter relies on this.
uint32_t CheckProgramHeaderAreas(const LoadedProgram& p, bool contained) {
  const ProgramHeader& h = p.header;
  struct Area {
    bool code;
    uint32_t offset;
    uint64_t size;
  };
  // A size of 0 means that only the start offset is checked, because no length is supplied for
  // that area here. The flag selects whether the offset is relative to the code or to the data.
  const Area areas[] = {
      {true, h.CodeStart(), 0},
      {true, h.LiteralArea(), 0},
      {true, h.DescriptorArea(), h.DescriptorAreaSize()},
      {true, h.ProcedureTable(), 0},
      {true, h.FileTable(), h.FileTableSize()},
      {true, h.SegmentTable(), h.SegmentTableSize()},
      {true, h.FurtherTable(), h.FurtherTableSize()},
      {false, h.DataArea(), h.DataAreaSize()},
      {false, h.IndexArea(), h.IndexAreaSize()},
      {false, h.ArgumentArea(), 0},
      {false, h.PerformTable(), h.PerformTableSize()},
      {false, h.IndependentPerformTable(), h.IndependentPerformSize()},
  };
  for (const Area& a : areas) {
    // A contained program's argument and PERFORM offsets count from its outermost program's.
    if (contained && !a.code) continue;
    if (a.code ? !CodeRange(p, a.offset, a.size) : !DataRange(p, a.offset, a.size)) return kLoadBadProgramHeader;
  }
  // Rows of both tables are 4 bytes long. LoadProgramImage walks them in steps of 4, so an odd
  // remainder would make it convert bytes behind the further table or drop part of a file row.
  if (h.FurtherTableSize() % 4 != 0 || h.FileTableSize() % 4 != 0) return kLoadBadProgramHeader;
  if (h.SegmentTableSize() % kSegmentRowSize != 0 || h.SegmentTableSize() > kMaxSegmentTableSize) {
    return kLoadBadProgramHeader;
  }
  if (p.objectVersion >= 2 && h.DeclarativeRows() != 0 &&
      !CodeRange(p, h.Declaratives(), uint64_t{h.DeclarativeRows()} * 6)) {
    return kLoadBadProgramHeader;
  }
  return 0;
}

// Moves the data offsets of the header to multiples of 4.
uint32_t AlignDataAreas(LoadedProgram& p, bool contained) {
  // The new offsets are written back into the code image. The program header is a view of those
  // same bytes, so everything that reads it afterwards sees the moved areas.
  uint8_t* h = p.code + p.headerOffset;
  if (contained) {
    uint32_t arguments = LoadBe32(h + ph::kArgumentArea);
    if (arguments & 1) return kLoadOddArgumentArea;
    // A contained program's offset is rounded down, not up: 10 becomes 8. Only odd values are
    // refused.
    StoreBe32(h + ph::kArgumentArea, arguments & ~3u);
    return 0;
  }
  uint64_t shift = 0;
  // The shift accumulates, so an area moves by what all areas before it have gained. Offsets 102,
  // 201, 300 and 400 become 104, 204, 304 and 404: the shift grows from 2 to 3 to 4 and then
  // stays, since 404 is already a multiple of 4.
  for (unsigned offset : {ph::kIndexArea, ph::kArgumentArea, ph::kPerformTable, ph::kIndependentPerformTable}) {
    uint64_t value = LoadBe32(h + offset) + shift;
    uint64_t aligned = (value + 3) & ~uint64_t{3};
    shift += aligned - value;
    // The data block has only kDataSpareBytes of room behind it, so a larger total shift could
    // push the last areas out of the allocation.
    if (shift > kDataSpareBytes) return kLoadDataShift;
    StoreBe32(h + offset, static_cast<uint32_t>(aligned));
  }
  return 0;
}

// ---- Contained programs ----

uint32_t LoadContainedChain(ProgramEntry* parent, uint64_t firstChild, uint64_t nestEnd, unsigned depth) {
  if (depth > kMaxNestDepth) return kLoadBadObjectHeader;
  // Numbers start again at 1 in each chain, so programNumber identifies a program only among the
  // children of the same parent.
  uint16_t number = 0;
  for (uint64_t at = firstChild; at != 0;) {
    // Contained programs lie forward of their parent, inside the outermost program.
    if (at <= parent->firstRecord || at >= nestEnd) return kLoadBadObjectHeader;
    // The walk passes plainFile as true, so a record missing from the file counts as a damaged
    // header and not as a program that was not found.
    if (uint32_t status = ReadObjectHeader(static_cast<uint32_t>(at), true); status != 0) return status;
    const uint8_t* r = RecordBuffer();
    if (uint32_t status = ValidateObjectHeader(r); status != 0) return status;
    // These fields are taken out before the recursion below, which reads further headers into the
    // same record buffer.
    const uint32_t length = LoadBe32(r + oh::kLength);
    const uint32_t childOffset = LoadBe32(r + oh::kContained);
    const uint16_t kind = r[oh::kKindByte] & 0x7;
    ProgramEntry* child = AllocateProgramEntry(ObjectHeaderName(r), {});
    if (child == nullptr) return kLoadNoMemory;
    child->firstRecord = static_cast<uint32_t>(at);
    child->programNumber = ++number;
    child->kind = kind;
    AddProgramEntry(child, kEntryContained, parent);
    if ((kind & kKindHasContained) && childOffset != 0) {
      // The offset of a child's own first child counts from the child's record, while the end of
      // the nest stays that of the outermost program at every depth.
      if (uint32_t status = LoadContainedChain(child, at + childOffset, nestEnd, depth + 1); status != 0) {
        return status;
      }
    }
    // A zero length marks the last sibling; adding it would visit the same record forever.
    if (length == 0) break;
    at += length;
    // Arriving at the end of the nest is the normal end of a chain, whereas a first child placed
    // there is an error. In a nest of 30 records from record 10 the end is 40, so a child at 20
    // with length 20 closes the chain.
    if (at >= nestEnd) break;
  }
  return 0;
}

// ---- EXTERNAL items ----

ExternalConnector* FindConnector(const uint8_t* name, uint16_t kind) {
  // The list is circular with the head as sentinel. The cast from list item to connector holds
  // only while links is the first member of ExternalConnector; FreeExternalConnectors relies on
  // the same layout.
  ListItem* head = &TheRunUnit().externals;
  for (ListItem* item = head->next; item != head; item = item->next) {
    auto* c = reinterpret_cast<ExternalConnector*>(item);
    if (c->kind == kind && std::memcmp(c->name, name, kExternalNameLength) == 0) return c;
  }
  return nullptr;
}

uint32_t BindExternalItems(ProgramEntry* entry, LoadedProgram& p) {
  // Loader word 3 is the number of items and word 2 the record offset of their descriptions. A
  // program without the flag or with a count of 0 has nothing to bind and succeeds.
  const uint32_t count = p.loaderWords[3];
  if (!(p.programFlags & kProgramFlagExternalItems) || count == 0) return 0;
  if (count > kMaxExternalItems) return kLoadBadObjectHeader;
  p.externalCount = count;
  p.externalRecordOffset = p.loaderWords[2];
  p.externalPointers = static_cast<ExternalConnector**>(AllocateZeroed(uint64_t{count} * sizeof(void*)));
  if (p.externalPointers == nullptr) return kLoadNoMemory;
  // Ownership is recorded at once, so that the pointer table is already marked as this image's own
  // if a later step fails.
  p.owns |= kOwnsExternalPointers;
  const uint64_t bytes = uint64_t{count} * kExternalRecordSize;
  auto* records =
      static_cast<uint8_t*>(AllocateZeroed((bytes + kObjectRecordSize - 1) / kObjectRecordSize * kObjectRecordSize));
  if (records == nullptr) return kLoadNoMemory;
  uint32_t status = ReadPart(uint64_t{entry->firstRecord} + p.externalRecordOffset, bytes, records);
  // A failed read skips the loop, and errors inside it use break rather than return, so that the
  // record buffer is released at the single point below.
  for (uint32_t i = 0; status == 0 && i < count; ++i) {
    const uint8_t* r = records + uint64_t{i} * kExternalRecordSize;
    const uint16_t kind = LoadBe16(r + 20);
    const uint16_t index = LoadBe16(r + 22);
    // An index name has a fixed size of 4, whatever the size field of its record says.
    const uint32_t size = kind == static_cast<uint16_t>(ExternalKind::kIndexName) ? 4 : LoadBe32(r + 24);
    // An index name belongs to an EXTERNAL item named before it.
    ExternalConnector* owner = nullptr;
    if (kind == static_cast<uint16_t>(ExternalKind::kIndexName)) {
      // The index counts from 1 and must name an item already bound. For item i = 3 the values 1
      // to 3 are accepted and select pointers 0 to 2; anything higher would read a pointer not yet
      // filled.
      if (index == 0 || index > i) {
        status = ReportExternalMismatch(kind, r, kExternalNameLength / 2);
        break;
      }
      owner = p.externalPointers[index - 1];
    }
    ExternalConnector* c = FindConnector(r, kind);
    // A connector found here was made by an earlier binding in the run unit, so its storage and
    // contents are shared. Size and, for an index name, the owning item must agree, otherwise two
    // programs would see different layouts of the same storage.
    if (c != nullptr) {
      if (c->size != size || (owner != nullptr && c->item != owner)) {
        status = ReportExternalMismatch(kind, r, kExternalNameLength / 2);
        break;
      }
      c->index = index;
    } else {
      if (size > kMaxAreaSize) {
        status = kLoadExternalNoMemory;
        break;
      }
      void* cell = nullptr;
      // Connector and item storage form one block: the structure, then size bytes, then one more
      // byte. Freeing the connector therefore frees the data too, and data and end must never be
      // released on their own.
      if (ALLOCATE_MEMORY(&cell, static_cast<uint32_t>(sizeof(ExternalConnector) + size + 1)) != 0) {
        status = kLoadExternalNoMemory;
        break;
      }
      c = static_cast<ExternalConnector*>(cell);
      std::memset(c, 0, sizeof(ExternalConnector));
      std::memcpy(c->name, r, kExternalNameLength);
      c->kind = kind;
      c->index = index;
      c->size = size;
      c->data = reinterpret_cast<uint8_t*>(c + 1);
      c->end = c->data + size;
      c->item = owner;
      std::memset(c->data, ' ', size);
      // Inserting before the head appends to the list. From here the connector belongs to the run
      // unit, not to the program, and stays until FreeExternalConnectors.
      ListInsertBefore(&TheRunUnit().externals, &c->links);
    }
    p.externalPointers[i] = c;
    // For a file the index is a row of the file table counted from 0, unlike the index of an index
    // name. The table has to exist by now, which is why LoadProgramImage builds it before binding.
    if (kind == static_cast<uint16_t>(ExternalKind::kFile) && index < p.fileCount && p.fileTable != nullptr) {
      p.fileTable[index].external = c;
    }
  }
  DEALLOCATE_MEMORY(records);
  return status;
}

// ---- Segments ----

uint32_t ReadSegmentLoadRecords(ProgramEntry* entry, LoadedProgram& p) {
  // Two halves of different loader words are used: the count is the low half of word 1, and the
  // record offset, read further down, is the high half of word 0.
  const uint32_t count = p.loaderWords[1] & 0xFFFF;
  if (count == 0) return 0;
  if (count > kMaxSegmentLoadRecords) return kLoadBadObjectHeader;
  const uint64_t bytes = uint64_t{count} * kSegmentLoadRecordSize;
  p.segmentLoadRecords =
      static_cast<uint8_t*>(AllocateZeroed((bytes + kObjectRecordSize - 1) / kObjectRecordSize * kObjectRecordSize));
  if (p.segmentLoadRecords == nullptr) return kLoadNoMemory;
  p.segmentLoadRecordCount = count;
  return ReadPart(uint64_t{entry->firstRecord} + (p.loaderWords[0] >> 16), bytes, p.segmentLoadRecords);
}

// Reads the parts of a segment into the nest's segment buffer.
uint32_t LoadSegmentParts(ProgramEntry* entry, uint8_t segment) {
  LoadedProgram* p = entry->loaded;
  // With no image or no current segment there is nothing to read, and that counts as success.
  // Segment numbers otherwise start at 1.
  if (p == nullptr || segment == kSegmentNone) return 0;
  if (segment == 0 || segment > p->SegmentCount()) return kLoadBadProgramHeader;
  SegmentRow row = p->Segment(segment);
  // Segments of other kinds do not use the segment buffer, so asking for one is no error and
  // leaves the buffer as it is.
  if (row.Kind() != SegmentKind::kOverlayable && row.Kind() != SegmentKind::kIndependent) return 0;
  const uint64_t bufferSize = p->segmentBufferSize;
  // The buffer holds three regions in a row: code from 0 up to the literal offset, then literals,
  // then descriptors. Each has its own cursor, so several load records can add to the same region.
  const uint64_t literalStart = row.LiteralOffset();
  const uint64_t descriptorStart = literalStart + row.LiteralLength();
  const uint64_t descriptorEnd = descriptorStart + row.DescriptorSize();
  if (descriptorEnd > bufferSize || p->segmentBuffer == nullptr) return kLoadBadProgramHeader;
  uint64_t code = 0, literals = literalStart, descriptors = descriptorStart;
  uint32_t index = row.FirstLoadRecord();
  // Load records are chained by numbers counted from 1, with 0 as the end. The step limit stops a
  // chain that loops: with 3 records, a fourth step is refused.
  for (uint32_t steps = 0; index != 0; ++steps) {
    if (index > p->segmentLoadRecordCount || steps >= p->segmentLoadRecordCount) return kLoadBadObjectHeader;
    const uint8_t* lr = p->segmentLoadRecords + uint64_t{index - 1} * kSegmentLoadRecordSize;
    uint64_t record = uint64_t{entry->firstRecord} + LoadBe32(lr);
    const uint64_t lengths[3] = {LoadBe32(lr + 6), LoadBe32(lr + 10), LoadBe32(lr + 14)};
    uint64_t* cursors[3] = {&code, &literals, &descriptors};
    const uint64_t limits[3] = {literalStart, descriptorStart, descriptorEnd};
    for (int part = 0; part < 3; ++part) {
      if (lengths[part] == 0) continue;
      // Each region ends where the next begins, so a part that is too long is refused before it
      // can overwrite its neighbour.
      if (*cursors[part] + lengths[part] > limits[part]) return kLoadBadObjectHeader;
      if (uint32_t status = ReadPart(record, lengths[part], p->segmentBuffer + *cursors[part]); status != 0) {
        return status;
      }
      // The parts follow each other in the file and each starts on a fresh record, so the length
      // is rounded up: one byte more than a record takes two records. An empty part takes none.
      record += (lengths[part] + kObjectRecordSize - 1) / kObjectRecordSize;
      *cursors[part] += lengths[part];
    }
    index = LoadBe16(lr + 4);
  }
  return 0;
}

void FreeFailedImage(ProgramEntry* entry) {
  entry->Set(kEntryLoading);  // its files were never opened
  FreeProgramImage(entry);
}

}  // namespace

// The services are kept as a copy that replaces the earlier set as a whole. Each hook is tested
// before use, so an empty one is skipped.
void SetProgramServices(const ProgramServices& services) { MutableServices() = services; }
const ProgramServices& Services() { return MutableServices(); }
uint8_t* RecordBuffer() { return Record().data(); }

FapStatus ReadObjectHeader(uint32_t record, bool plainFile) {
  SeekProgramRecord(record);
  uint32_t status = ReadProgramFile(kObjectRecordSize, RecordBuffer());
  // Only with plainFile is a missing record turned into a damaged header here. Otherwise the
  // not-found status is passed on for the caller to interpret.
  if (FapStatusByte(status) == kFapNotFoundByte && plainFile) return kLoadBadObjectHeader;
  return status;
}

// First of two phases: it reads the object header and provides memory, and LoadProgramImage then
// fills it. An entry that is already loaded returns 0 untouched, while an active one is refused
// before that test.
FapStatus LoadProgramHeader(ProgramEntry* entry) {
  if (entry->Has(kEntryActive)) return kLoadActiveProgram;
  if (entry->Has(kEntryLoaded) || entry->Has(kEntryNonCobol)) return 0;
  const bool contained = entry->Has(kEntryContained);
  const ProgramEntry* parent = entry->parent;
  if (contained && (parent == nullptr || parent->loaded == nullptr)) return kLoadBadObjectHeader;
  // An image without the loaded flag is left over from a request that did not finish. It is
  // released and built again rather than continued.
  if (entry->loaded != nullptr) FreeFailedImage(entry);
  // A contained program has no file of its own; its records lie in the file of its outermost
  // program.
  if (uint32_t status = ReopenProgramFile(contained ? entry->outermost : entry); status != 0) return status;
  const bool plain = !entry->Has(kEntryLibrary) && !contained;
  if (uint32_t status = ReadObjectHeader(entry->firstRecord, plain); status != 0) {
    return FapStatusByte(status) == kFapNotFoundByte ? kLoadBadObjectHeader : FapStatus(status);
  }
  const uint8_t* r = RecordBuffer();
  if (uint32_t status = ValidateObjectHeader(r); status != 0) return status;

  auto* info = static_cast<LoadedProgram*>(AllocateZeroed(sizeof(LoadedProgram)));
  if (info == nullptr) return kLoadNoMemory;
  if (contained) {
    // The areas and tables of the nest, owned by the outermost program.
    *info = *parent->loaded;
    // The copied structure points at memory of the nest. Clearing the ownership bits and the
    // per-program tables keeps the contained program from releasing or reusing what belongs to its
    // parent.
    info->owns = 0;
    info->itemAddressBlock = info->itemAddressTable = nullptr;
    info->itemAddressRows = 0;
    info->performLines = nullptr;
    info->segmentLoadRecords = nullptr;
    info->segmentLoadRecordCount = 0;
    info->externalPointers = nullptr;
    info->externalCount = 0;
  } else {
    new (info) LoadedProgram();
  }
  info->entry = entry;
  entry->loaded = info;
  // Saved because CopyObjectHeaderFields is about to overwrite the structure from this program's
  // own header. A contained program gets the sizes of the nest back below, since it lives in the
  // nest's code and data.
  const LoadedProgram nest = *info;
  CopyObjectHeaderFields(r, *info);
  info->containedOffset = LoadBe32(r + oh::kContained);
  info->lengthInRecords = LoadBe32(r + oh::kLength);
  entry->kind = r[oh::kKindByte] & 0x7;
  if (contained) {
    info->totalSize = nest.totalSize;
    info->codeSize = nest.codeSize;
    info->dataSize = nest.dataSize;
    info->thirdSize = nest.thirdSize;
    return 0;
  }
  if (info->totalSize == 0) {
    FreeFailedImage(entry);
    return kLoadProgramSizeZero;
  }
  info->code = static_cast<uint8_t*>(AllocateZeroed(info->codeSize));
  info->data = static_cast<uint8_t*>(AllocateZeroed(uint64_t{info->dataSize} + kDataSpareBytes));
  info->thirdArea = info->thirdSize != 0 ? static_cast<uint8_t*>(AllocateZeroed(info->thirdSize)) : nullptr;
  // Ownership is noted block by block before the combined test, so a partial failure releases
  // exactly the blocks that were obtained.
  if (info->code != nullptr) info->owns |= kOwnsCodeImage;
  if (info->data != nullptr) info->owns |= kOwnsDataBlock;
  if (info->thirdArea != nullptr) info->owns |= kOwnsThirdArea;
  if (info->code == nullptr || info->data == nullptr || (info->thirdSize != 0 && info->thirdArea == nullptr)) {
    FreeFailedImage(entry);
    return kLoadNoMemory;
  }
  // The segment buffer is another name for the third area and gets no ownership bit of its own.
  info->segmentBuffer = info->thirdArea;
  info->segmentBufferSize = info->thirdSize;
  const RuntimeOptionSettings& options = RuntimeOptions();
  // Data starts as spaces or the configured fill character, spare bytes included. This has to come
  // before the load entries run, because they set only part of the data and would otherwise be
  // overwritten.
  std::memset(info->data, options.fillCharacterGiven ? options.fillCharacter : ' ',
              uint64_t{info->dataSize} + kDataSpareBytes);
  return 0;
}

// Second phase, which needs the image made by LoadProgramHeader. From the first file access on,
// failures go through fail, which frees the whole image, so nothing half-built stays attached for
// a later call.
FapStatus LoadProgramImage(ProgramEntry* entry) {
  LoadedProgram* p = entry->loaded;
  if (p == nullptr) return kLoadBadObjectHeader;
  const bool contained = entry->Has(kEntryContained);
  auto fail = [entry](uint32_t status) {
    FreeFailedImage(entry);
    return status;
  };
  if (uint32_t status = ReopenProgramFile(contained ? entry->outermost : entry); status != 0) return fail(status);
  // The load entries of the outermost program have already filled the code and data that its
  // contained programs share.
  if (!contained) {
    if (uint32_t status = RunLoadEntries(entry, *p); status != 0) return fail(status);
  }
  // The program header, whole and of its version's length, inside the code.
  if (!p->CodeHolds(p->headerOffset, ph::kLength + 4)) return fail(kLoadBadProgramHeader);
  p->header = ProgramHeader{p->code + p->headerOffset};
  const uint32_t headerLength = p->header.Length();
  // The fixed part was checked first so that the length field could be read at all; now the full
  // length must match the object version and fit the code too.
  if (headerLength != ProgramHeaderLength(p->objectVersion) || !p->CodeHolds(p->headerOffset, headerLength)) {
    return fail(kLoadBadProgramHeader);
  }
  // Alignment comes before the area check so that the offsets tested are the moved ones the
  // program will run with.
  if (uint32_t status = AlignDataAreas(*p, contained); status != 0) return fail(status);
  if (uint32_t status = CheckProgramHeaderAreas(*p, contained); status != 0) return fail(status);
  const ProgramHeader& h = p->header;

  if (!contained && (entry->kind & kKindHasContained) && p->containedOffset != 0 &&
      entry->containedHead.next == &entry->containedHead) {
    uint64_t nestEnd = uint64_t{entry->firstRecord} + p->lengthInRecords;
    if (uint32_t status = LoadContainedChain(entry, uint64_t{entry->firstRecord} + p->containedOffset, nestEnd, 1);
        status != 0) {
      return fail(status);
    }
  }
  TheRsa().CurrentSegment = kSegmentNone;
  if (p->objectVersion >= 7) {
    uint32_t rows = h.ItemAddressRows();
    if (rows > kMaxItemAddressRows) return fail(kLoadBadProgramHeader);
    // One row more than the header counts is allocated, and the table pointer starts at the second
    // row. itemAddressBlock keeps the real start of the allocation.
    p->itemAddressBlock = static_cast<uint8_t*>(AllocateZeroed(uint64_t{rows + 1} * kItemAddressRowSize));
    if (p->itemAddressBlock == nullptr) return fail(kLoadNoMemory);
    p->itemAddressTable = p->itemAddressBlock + kItemAddressRowSize;
    p->itemAddressRows = rows;
  }
  if (p->objectVersion >= 11) {
    p->lineBase = h.LineBase32();
    p->lineBaseWord = h.LineBaseWord();
  } else {
    p->lineBase = h.LineBase16();
  }
  // The table is made only when the line flag is set and the contained flag is not.
  if ((p->programFlags & (kProgramFlagPerformLines | kProgramFlagContained)) == kProgramFlagPerformLines) {
    // Two bytes for every 8 bytes of PERFORM table: tables of 80 and 16 bytes give 96 / 8 * 2 =
    // 24.
    uint64_t size = (uint64_t{h.PerformTableSize()} + h.IndependentPerformSize()) / 8 * 2;
    if (size != 0) {
      p->performLines = static_cast<uint8_t*>(AllocateZeroed(size));
      if (p->performLines == nullptr) return fail(kLoadNoMemory);
      p->performLinesSize = static_cast<uint32_t>(size);
    }
  }
  TheRunUnit().current = entry;
  // The hook runs twice in a load: here, before the tables below are built, and again once tables
  // and EXTERNAL items are in place.
  if (Services().activate) Services().activate(entry);
  // The further table is read in native order from here on.
  uint8_t* further = p->code + h.FurtherTable();
  // The conversion works in place and cannot be repeated: on a little-endian machine a second pass
  // over the same bytes would turn the values back.
  for (uint32_t at = 0; at < h.FurtherTableSize(); at += 4) {
    uint32_t value = LoadBe32(further + at);
    std::memcpy(further + at, &value, 4);
  }
  if (!contained) {
    // Activation may have made the table already.
    if (p->dopeTable0 == nullptr) p->dopeTable0Size = h.DescriptorAreaSize() / 2;
    // One pointer for every two bytes of descriptor area, so 40 bytes give 20 entries.
    if (p->dopeTable0 == nullptr && p->dopeTable0Size != 0) {
      p->dopeTable0 = static_cast<Dope**>(AllocateZeroed(uint64_t{p->dopeTable0Size} * sizeof(Dope*)));
      if (p->dopeTable0 == nullptr) return fail(kLoadNoMemory);
      p->owns |= kHasDopeTable0;
    }
    p->fileCount = h.FileTableSize() / 4;
    if (p->fileCount != 0) {
      p->fileTable = static_cast<FileTableRow*>(AllocateZeroed(uint64_t{p->fileCount} * sizeof(FileTableRow)));
      if (p->fileTable == nullptr) return fail(kLoadNoMemory);
      p->owns |= kOwnsFileTable;
      for (uint32_t f = 0; f < p->fileCount; ++f) {
        // A file table row in the code is a big-endian offset into the data area. It becomes a
        // direct pointer here, after a check that it falls inside the data.
        uint32_t offset = LoadBe32(p->code + h.FileTable() + 4 * f);
        if (!p->DataHolds(offset, 1)) return fail(kLoadBadProgramHeader);
        p->fileTable[f].controlBlock = p->data + offset;
        p->fileTable[f].program = p;
      }
    }
    if (uint32_t status = ReadSegmentLoadRecords(entry, *p); status != 0) return fail(status);
    // The table must start as zeros, and until now it may hold the fill character. The header
    // check has already shown that it lies inside the data.
    std::memset(p->data + h.PerformTable(), 0, h.PerformTableSize());
  }
  // Reads a segment only if one is current at this point; it was reset above, before the
  // activation hook ran.
  if (uint32_t status = LoadSegmentParts(entry, static_cast<uint8_t>(TheRsa().CurrentSegment)); status != 0) {
    return fail(status);
  }
  if (uint32_t status = BindExternalItems(entry, *p); status != 0) return fail(status);
  if (Services().activate) Services().activate(entry);
  if (Services().bindExternalFiles) {
    if (uint32_t status = Services().bindExternalFiles(entry); status != 0) return fail(status);
  }
  if (Services().bindUseDeclaratives) Services().bindUseDeclaratives(entry);
  // Set last, so the flag means that every step succeeded. LoadProgramHeader and
  // PrepareProgramEntry rely on it to skip loading.
  entry->Set(kEntryLoaded);
  if (entry->Has(kEntryCloseAfterLoad)) IgnoreStatus(CloseProgramFile());
  return 0;
}

FapStatus ReloadProgramSegment() {
  ProgramEntry* entry = TheRunUnit().current;
  if (entry == nullptr || entry->loaded == nullptr) return kLoadBadProgramHeader;
  ProgramEntry* owner = entry->Has(kEntryContained) ? entry->outermost : entry;
  if (uint32_t status = ReopenProgramFile(owner); status != 0) return status;
  // The load records belong to the program of the nest that declared the segments.
  LoadedProgram* p = entry->loaded;
  LoadedProgram* o = owner->loaded;
  // LoadProgramHeader leaves a contained program without load records, so those of the outermost
  // program are lent to it for this one read.
  if (p != o && p->segmentLoadRecords == nullptr && o != nullptr) {
    p->segmentLoadRecords = o->segmentLoadRecords;
    p->segmentLoadRecordCount = o->segmentLoadRecordCount;
  }
  uint32_t status = LoadSegmentParts(entry, static_cast<uint8_t>(TheRsa().CurrentSegment));
  // The loan is taken back whether or not the read succeeded, so two images never keep the same
  // allocation.
  if (p != o && o != nullptr && p->segmentLoadRecords == o->segmentLoadRecords) {
    p->segmentLoadRecords = nullptr;
    p->segmentLoadRecordCount = 0;
  }
  if (CloseAfterCall(owner)) IgnoreStatus(CloseProgramFile());
  return status;
}

// ---- Finding a program ----

namespace {

std::string_view EntryNameOf(std::string_view name);

uint32_t LocateProgramFile(std::string_view name, ProgramEntry** found) {
  ClearLoadErrorSlots();
  std::string prepared;
  if (!PrepareCandidateName(name, &prepared)) prepared.clear();
  if (!prepared.empty()) {
    // A status returned from a callback ends the search with that result, and nullopt moves it on
    // to the next candidate.
    std::optional<uint32_t> status = ForEachOpenedCandidate(
        prepared,
        [&](unsigned row, const std::string& candidate) -> std::optional<uint32_t> {
          SetLoadErrorSlot(row, 0, candidate);
          std::string path(OpenProgramFilePath());
          uint16_t flags = kEntryLoading | kEntryLibraryFirst;
          if (ProgramFileOpenInfo() & 0x100) flags |= kEntryCloseAfterCall;
          // The same file may already be known under another name. Then no second image is made:
          // the new entry becomes an alternate name that points at the existing program. A file
          // that is known as a library is refused.
          ProgramEntry* library = FindLibraryByPath(path);
          if (library != nullptr) {
            if (library->Has(kEntryLibrary)) {
              IgnoreStatus(CloseProgramFile());
              return kLoadLibraryByFileName;
            }
            flags = kEntryAlternate;
          }
          ProgramEntry* entry = AllocateProgramEntry(EntryNameOf(name), library != nullptr ? std::string_view() : path);
          if (entry == nullptr) return kLoadNoMemory;
          if (library != nullptr) entry->library = library;
          AddProgramEntry(entry, flags, nullptr);
          ProgramEntry* target = library != nullptr ? library : entry;
          if (library == nullptr) SetOpenProgramFileLibrary(entry);
          // For an alternate name this works on the existing program, so a program already loaded
          // succeeds at once and an active one is refused.
          uint32_t loaded = LoadProgramHeader(target);
          if (loaded == 0) {
            *found = target;
            return 0u;
          }
          IgnoreStatus(CloseProgramFile());
          // Only the entry made for this candidate is removed; a program that was known before
          // stays in the run unit.
          IgnoreStatus(UnloadProgram(entry));
          if (!IsRetryableLoadError(loaded)) return loaded;
          SetLoadErrorSlot(row, loaded, candidate);
          return std::nullopt;
        },
        [&](const std::string& candidate) { return LocateNativeLibrary(EntryNameOf(name), candidate, found); });
    if (status) return *status;
  }
  bool anyError = false;
  for (unsigned row = 0; row < kLoadErrorSlots; ++row) anyError = anyError || LoadErrorSlot(row) != 0;
  // Leaves at least one error to report. If no candidate put an error into its slot, the name as
  // requested is recorded as having no object file.
  if (!anyError) SetLoadErrorSlot(0, kLoadNoObjectFile, name);
  return kLoadNotFound;
}

// The name an entry found as a file is known by: a name given as a file name loses its
// directories and its object extension (examples/hello.cob is HELLO).
std::string_view EntryNameOf(std::string_view name) {
  // The result is a view into the caller's string and must not outlive it. A dot in first place is
  // not taken as the start of an extension.
  size_t slash = name.find_last_of("/\\:");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string candidate;
  uint8_t applicability = 0;
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0 && ProgramFileCandidate(2, name, &candidate, &applicability)) {
    name = name.substr(0, dot);
  }
  return name;
}

std::string TrimProgramName(std::string_view name) {
  // The cut at the NUL comes first, because blanks in front of it only become trailing afterwards:
  // PAY, two blanks, NUL and leftover bytes give PAY.
  size_t nul = name.find('\0');
  if (nul != std::string_view::npos) name = name.substr(0, nul);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return std::string(name);
}

}  // namespace

FapStatus LocateProgramEntry(ProgramEntry** entry) {
  std::string name = TrimProgramName(CurrentProgramNameText());
  if (name.empty()) return kLoadEmptyName;
  ProgramEntry* found = nullptr;
  // Known entries take precedence over the files. An alternate name is followed to the program it
  // stands for, so callers receive the entry that has the image.
  if (LookupProgramEntry(name.data(), name.size(), &found)) {
    if (found->Has(kEntryAlternate) && found->library != nullptr) found = found->library;
    if (uint32_t status = LoadProgramHeader(found); status != 0) return status;
    *entry = found;
    return 0;
  }
  return LocateProgramFile(name, entry);
}

FapStatus PrepareProgramEntry(ProgramEntry* entry) {
  if (entry->Has(kEntryNonCobol)) {
    // Such a program has no image to read, so on first use the program file is closed and the
    // entry simply marked as loaded.
    if (!entry->Has(kEntryLoaded)) {
      IgnoreStatus(CloseProgramFile());
      entry->Set(kEntryLoaded);
    }
    TheRunUnit().current = entry;
    return 0;
  }
  if (!entry->Has(kEntryLoaded)) return LoadProgramImage(entry);
  TheRunUnit().current = entry;
  if (Services().reactivate) Services().reactivate(entry);
  LoadedProgram* p = entry->loaded;
  // A program called again keeps its image. Only PERFORM state is cleared; nothing here refills
  // the data area. The clear size was not covered by the header check, so it is tested now, and
  // clearing is skipped if it does not fit.
  uint32_t clear = p->header.PerformClearSize();
  if (!entry->Has(kEntryContained) && p->DataHolds(p->header.PerformTable(), clear)) {
    std::memset(p->data + p->header.PerformTable(), 0, clear);
  }
  return 0;
}

FapStatus LoadCalledProgram(uint16_t extraFlags, ProgramEntry** located) {
  ProgramEntry* entry = nullptr;
  if (uint32_t status = LocateProgramEntry(&entry); status != 0) return status;
  entry->Set(extraFlags);
  if (extraFlags & kEntryMainProgram) TheRunUnit().main = entry;
  if (located != nullptr) *located = entry;
  // Must be read before PrepareProgramEntry, because a failed load sets the same flag while
  // freeing its image and would make every failure look like a fresh load.
  const bool loadedForThisRequest = entry->Has(kEntryLoading);
  uint32_t status = PrepareProgramEntry(entry);
  if (status != 0 && loadedForThisRequest) {
    // A program loaded for this request does not stay half-loaded in the run unit.
    IgnoreStatus(CloseProgramFile());
    // The caller's pointer is cleared because the entry is about to be cancelled.
    if (located != nullptr) *located = nullptr;
    CancelProgram(entry);
    return status;
  }
  entry->Clear(kEntryLoading);
  if (CloseAfterCall(entry)) IgnoreStatus(CloseProgramFile());
  return status;
}

void FreeExternalConnectors() {
  // Removes the first item until the head points to itself. Program images still holding pointers
  // to these connectors are not updated, so none may use its EXTERNAL items afterwards.
  ListItem* head = &TheRunUnit().externals;
  while (head->next != head) {
    ListItem* item = head->next;
    ListRemove(item);
    DEALLOCATE_MEMORY(item);
  }
}

}  // namespace zep::engine
