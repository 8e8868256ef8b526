#include "engine/interp/run_unit.h"

#include "engine/interp/opcodes_compare.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "engine/base/runtime_errors.h"
#include "engine/interp/arguments.h"
#include "engine/interp/exec_context.h"
#include "engine/interp/interp_errors.h"
#include "engine/interp/loader/loader.h"
#include "engine/interp/rsa.h"
#include "engine/numeric/numeric_state.h"

namespace zep::engine {

namespace {

constexpr uint32_t kObjectFlagNativeOrder = 0x400000;  // mirrored into ExecFlags 0x8000
constexpr uint32_t kObjectFlagStatus85 = 0x1000;       // mirrored into ExecFlags 0x80000000
constexpr uint32_t kExecNativeOrder = 0x8000;
constexpr uint32_t kExecStatus85 = 0x80000000;
constexpr uint32_t kSmallSizeLimit = 65536;

// The error report's view of each loaded program, with the texts it points at.
struct ReportedRecord {
  ReportedProgram shown;
  std::string name;
  std::string path;
  std::string owner;
};

std::map<const ProgramEntry*, ReportedRecord>& Reported() {
  static std::map<const ProgramEntry*, ReportedRecord> records;
  return records;
}

[[noreturn]] void HeaderError(uint32_t n) { RaiseErrorOutsideStatement(n << 8 | kErrorTypeInternal); }

// A code range of a program image; outside the image is internal error 9.
const uint8_t* CodeRange(const LoadedProgram& p, uint64_t offset, uint64_t length) {
  if (!p.CodeHolds(offset, length)) HeaderError(kInternalBadSegmentTable);
  return p.code + offset;
}
uint8_t* DataRange(const LoadedProgram& p, uint64_t offset, uint64_t length) {
  if (p.data == nullptr || !p.DataHolds(offset, length)) HeaderError(kInternalBadSegmentTable);
  return p.data + offset;
}

const ReportedProgram* Describe(ProgramEntry* entry) {
  ReportedRecord& r = Reported()[entry];
  const LoadedProgram& p = *entry->loaded;
  r.name = std::string(entry->Name());
  const ProgramEntry* library = entry->library != nullptr ? entry->library : entry;
  r.path = std::string(library->Path());
  r.shown.name = r.name.c_str();
  r.shown.path = r.path.c_str();
  r.shown.programId = r.name.c_str();
  const ProgramEntry* outermost = entry->outermost != nullptr ? entry->outermost : entry;
  r.owner = std::string(outermost->Name());
  r.shown.ownerProgramId = r.owner.c_str();
  r.shown.contained = entry->Has(kEntryContained);
  r.shown.hasLineInfo = true;
  r.shown.firstLine = p.lineBase;
  r.shown.hasCompileInfo = p.compileDate[0] != '\0';
  r.shown.compileDate = p.compileDate;
  r.shown.compileTime = p.compileTime;
  r.shown.objectCodeKnown = true;
  return &r.shown;
}

// Item table 0 of a program: the slot array the loader allocated (none yet while the program
// is being loaded).
void SetTable0(LoadedProgram& nest, const uint8_t* descriptors, uint32_t size) {
  ExecContext& ctx = TheExecContext();
  ctx.table0.slots = nest.dopeTable0;
  ctx.table0.count = nest.dopeTable0 != nullptr ? std::min(nest.dopeTable0Size, size / 2) : 0;
  ctx.table0.descriptors = descriptors;
  ctx.table0.descriptorsEnd = descriptors + size;
  ClearDopePoolOnce();
  SelectDopeTable(0, &ctx.table0);
}

static_assert(kItemAddressRowSize == sizeof(ItemAddressRow),
              "the loader sizes the item address table by its rows");

ItemAddressRow* AddressRows(const LoadedProgram& p) {
  return reinterpret_cast<ItemAddressRow*>(p.itemAddressTable);
}

}  // namespace

const ReportedProgram* ReportedProgramOf(const ProgramEntry* entry) {
  auto it = Reported().find(entry);
  return it != Reported().end() ? &it->second.shown : nullptr;
}

void ActivateProgram(ProgramEntry* entry) {
  LoadedProgram& own = *entry->loaded;
  ProgramEntry* outermost = entry->outermost != nullptr ? entry->outermost : entry;
  LoadedProgram& nest = outermost->loaded != nullptr ? *outermost->loaded : own;
  ExecContext& ctx = TheExecContext();
  Rsa& rsa = TheRsa();
  TheRunUnit().current = entry;
  ctx.program = &own;
  ctx.nest = &nest;
  rsa.ExecFlags = (rsa.ExecFlags & ~kExecNativeOrder) |
                  ((own.objectFlags & kObjectFlagNativeOrder) ? kExecNativeOrder : 0);
  rsa.ExecFlags = (rsa.ExecFlags & ~kExecStatus85) |
                  ((own.objectFlags & kObjectFlagStatus85) ? kExecStatus85 : 0);

  const ProgramHeader& h = own.header;
  const ProgramHeader& n = nest.header;
  if (h.Count180() >= 256) HeaderError(kInternalInconsistentProgram);
  const uint32_t segmentBytes = h.SegmentTableSize();
  if (segmentBytes % kSegmentRowSize != 0 || segmentBytes > kMaxSegmentTableSize) {
    HeaderError(kInternalBadSegmentTable);
  }
  for (uint32_t size : {h.FurtherTableSize(), h.FileTableSize(), h.IndexAreaSize(),
                        h.ReturningSize(), h.PerformTableSize(), h.IndependentPerformSize()}) {
    if (size >= kSmallSizeLimit) HeaderError(kInternalBadSegmentTable);
  }
  if (entry->Has(kEntryContained) && h.FileTableSize() != 0) HeaderError(kInternalBadSegmentTable);

  // Code: the nest's resident code, literals and item table 0; this program's own tables.
  const uint32_t codeStart = n.CodeStart();
  ctx.residentCode = CodeRange(nest, codeStart, 0);
  ctx.residentCodeSize = nest.codeSize - codeStart;
  const uint32_t literals = n.LiteralArea();
  const uint32_t descriptors = n.DescriptorArea();
  if (descriptors < literals) HeaderError(kInternalBadSegmentTable);
  rsa.ResidentLiterals = CodeRange(nest, literals, descriptors - literals);
  rsa.ResidentLiteralsEnd = nest.code + descriptors;
  SetCollatingSequence(h.CollatingSequence(), h.CollatingTable());
  const uint8_t* descriptorArea = CodeRange(nest, descriptors, n.DescriptorAreaSize());
  const uint32_t procedures = h.ProcedureTable();
  ctx.procedureTable = CodeRange(own, procedures, 0);
  ctx.procedureCount = (own.codeSize - procedures) / 4;
  ctx.segmentTable = CodeRange(own, h.SegmentTable(), segmentBytes);
  ctx.segmentCount = segmentBytes / kSegmentRowSize;

  // Data: the nest's data area, index area and PERFORM tables.
  rsa.DataArea = DataRange(nest, n.DataArea(), n.DataAreaSize());
  rsa.DataAreaEnd = rsa.DataArea + n.DataAreaSize();
  rsa.IndexArea = DataRange(nest, n.IndexArea(), n.IndexAreaSize());
  rsa.IndexAreaEnd = rsa.IndexArea + n.IndexAreaSize();
  ctx.residentPerform = PerformArea{};
  ctx.residentPerform.slots = DataRange(nest, n.PerformTable(), n.PerformTableSize());
  ctx.residentPerform.size = n.PerformTableSize();
  ctx.independentPerform = PerformArea{};
  uint64_t independent = n.IndependentPerformTable();
  if (entry->Has(kEntryContained)) independent += h.IndependentPerformTable() & ~7u;
  ctx.independentPerform.slots = DataRange(nest, independent, n.IndependentPerformSize());
  ctx.independentPerform.size = n.IndependentPerformSize();
  if (nest.performLines != nullptr) {
    ctx.residentPerform.lines = nest.performLines;
    ctx.residentPerform.linesSize = nest.performLinesSize;
  }
  ctx.perform = &ctx.residentPerform;

  // Items.
  SetTable0(nest, descriptorArea, n.DescriptorAreaSize());
  ItemContext& items = TheItemContext();
  items.usingCount = h.UsingCount();
  items.addressRows = AddressRows(own);
  items.addressRowCount = items.addressRows != nullptr ? own.itemAddressRows : 0;
  items.externals = own.externalPointers;
  items.externalCount = own.externalPointers != nullptr ? own.externalCount : 0;
  SelectDopeTable(1, nullptr);

  // Sign codes: a program without either flag gets the standard positive sign, not the
  // previous program's.
  NumericProgramState& numeric = TheNumericState();
  numeric.positive_sign_byte = 0x0C;
  numeric.positive_sign_nibble = 0x0C;
  ApplyProgramSignCodes(numeric, own.objectVersion, own.objectFlags);

  // The segment buffer may still hold this program's segment.
  rsa.CodeBase = ctx.residentCode;
  rsa.CodeSize = ctx.residentCodeSize;
  if (outermost->bufferProgramNumber == entry->programNumber &&
      outermost->bufferSegment != kSegmentNone && outermost->bufferSegment == entry->segment) {
    SetSegmentBases(entry->segment);
  }

  // Editing characters.
  const uint8_t* edit = h.EditCharacters();
  numeric.edit.decimal_point = static_cast<char>(edit[0]);
  numeric.edit.comma = static_cast<char>(edit[1]);
  numeric.edit.third = static_cast<char>(edit[2]);
  numeric.edit.currency = '$';

  TheErrorFrameStack().SetCurrentProgram(Describe(entry));
}

void ReturnFromDeclaringProgram(uint16_t number) {
  // Procedure frames are pushed only when a file's USE procedure belongs to another program;
  // none is pushed while file statements do not run USE procedures.
  (void)number;
  RaiseInternalError(kInternalNoProcedureFrame);
}

void ResetItemAddressTable(uint32_t n) {
  ExecContext& ctx = TheExecContext();
  ItemAddressRow* rows = AddressRows(*ctx.program);
  if (rows != nullptr) {
    const uint32_t count = std::min(n, ctx.program->itemAddressRows + 1);
    for (uint32_t i = 0; i < count; ++i) rows[static_cast<int64_t>(i) - 1] = ItemAddressRow{};
  }
  ResetBasedDopes(ctx.table0);
}

void LoadParameterAddresses() {
  ExecContext& ctx = TheExecContext();
  ItemAddressRow* rows = AddressRows(*ctx.program);
  const ArgumentList* args = TheRsa().Arguments;
  if (rows != nullptr && args != nullptr) {
    const uint32_t limit = std::min<uint32_t>(ctx.program->itemAddressRows, ctx.program->header.UsingCount());
    const uint32_t n = std::min<uint32_t>(limit, args->count);
    for (uint32_t i = 0; i < n; ++i) {
      const CobolDescriptor& a = args->arguments[i];
      rows[i] = ItemAddressRow{static_cast<uint8_t*>(a.address), 0, a.length, 0};
    }
    rows[-1] = ItemAddressRow{static_cast<uint8_t*>(args->returning.address), 0,
                              args->returning.length, 0};
  }
  ResetBasedDopes(ctx.table0);
}

void InstallProgramServices() {
  ProgramServices services;
  services.activate = ActivateProgram;
  services.reactivate = ActivateProgram;
  SetProgramServices(services);
}

}  // namespace zep::engine
