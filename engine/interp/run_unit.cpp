/*
 * Switches the interpreter from one loaded program to another by rebuilding the process-wide
 * execution context, runtime state record, item tables and numeric state from the program header.
 * A contained program takes its data, literals and resident code from the outermost program of its
 * nest, and its procedure and segment tables from its own image. USE procedures of another program
 * build on the same switch: entering pushes a frame with the state of the program left, and
 * returning finds that frame by program number, restores the state and drops it. The loader
 * reaches activation through the installed service callbacks.
 */
#include "engine/interp/run_unit.h"

#include "engine/interp/opcodes_compare.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/base/runtime_errors.h"
#include "engine/core/rsa.h"
#include "engine/interp/arguments.h"
#include "engine/interp/exec_context.h"
#include "engine/interp/interp_errors.h"
#include "engine/interp/loader/loader.h"
#include "engine/interp/opcodes_file.h"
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
  // Its text pointers refer to the strings beside it, so a record has to stay where it is in the
  // map; a copy would still point into the source record.
  ReportedProgram shown;
  std::string name;
  std::string path;
  std::string owner;
};

std::map<const ProgramEntry*, ReportedRecord>& Reported() {
  static std::map<const ProgramEntry*, ReportedRecord> records;
  return records;
}

// The error number sits above the type byte, so number 9 gives 0x900 with the type in the low
// eight bits.
[[noreturn]] void HeaderError(uint32_t n) { RaiseErrorOutsideStatement(n << 8 | kErrorTypeInternal); }

// A code range of a program image; outside the image is internal error 9.
const uint8_t* CodeRange(const LoadedProgram& p, uint64_t offset, uint64_t length) {
  if (!p.CodeHolds(offset, length)) HeaderError(kInternalBadSegmentTable);
  return p.code + offset;
}
uint8_t* DataRange(const LoadedProgram& p, uint64_t offset, uint64_t length) {
  // Unlike code, the data block can be absent, and then even a zero-length range is an error.
  if (p.data == nullptr || !p.DataHolds(offset, length)) HeaderError(kInternalBadSegmentTable);
  return p.data + offset;
}

const ReportedProgram* Describe(ProgramEntry* entry) {
  // Creates the record on first activation and refreshes it on later ones. Map nodes do not move
  // when others are added, so the pointer returned stays valid for the error frame stack.
  ReportedRecord& r = Reported()[entry];
  const LoadedProgram& p = *entry->loaded;
  r.name = std::string(entry->Name());
  const ProgramEntry* library = entry->library != nullptr ? entry->library : entry;
  r.path = std::string(library->Path());
  // The pointers are taken only after the strings are assigned, because an assignment may move the
  // text.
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
  // A descriptor area of size bytes yields at most size / 2 slots, so 10 bytes allow 5 even if the
  // loader allocated more.
  ctx.table0.count = nest.dopeTable0 != nullptr ? std::min(nest.dopeTable0Size, size / 2) : 0;
  ctx.table0.descriptors = descriptors;
  ctx.table0.descriptorsEnd = descriptors + size;
  ClearDopePoolOnce();
  SelectDopeTable(0, &ctx.table0);
}

static_assert(kItemAddressRowSize == sizeof(ItemAddressRow), "the loader sizes the item address table by its rows");

ItemAddressRow* AddressRows(const LoadedProgram& p) { return reinterpret_cast<ItemAddressRow*>(p.itemAddressTable); }

}  // namespace

const ReportedProgram* ReportedProgramOf(const ProgramEntry* entry) {
  // Searches without inserting, so asking about a program that was never activated gives null and
  // leaves no empty record behind.
  auto it = Reported().find(entry);
  return it != Reported().end() ? &it->second.shown : nullptr;
}

// Needs entry->loaded to be set. The entry becomes current before its header is checked, so an
// error raised by a check already finds the new program current.
void ActivateProgram(ProgramEntry* entry) {
  LoadedProgram& own = *entry->loaded;
  ProgramEntry* outermost = entry->outermost != nullptr ? entry->outermost : entry;
  // An outermost program that is not loaded cannot supply the shared areas, so the program then
  // serves as its own nest.
  LoadedProgram& nest = outermost->loaded != nullptr ? *outermost->loaded : own;
  ExecContext& ctx = TheExecContext();
  Rsa& rsa = TheRsa();
  TheRunUnit().current = entry;
  ctx.program = &own;
  ctx.nest = &nest;
  // Each mirrored bit is cleared before it is set, otherwise the previous program's choice would
  // carry over.
  rsa.ExecFlags =
      (rsa.ExecFlags & ~kExecNativeOrder) | ((own.objectFlags & kObjectFlagNativeOrder) ? kExecNativeOrder : 0);
  rsa.ExecFlags = (rsa.ExecFlags & ~kExecStatus85) | ((own.objectFlags & kObjectFlagStatus85) ? kExecStatus85 : 0);

  const ProgramHeader& h = own.header;
  const ProgramHeader& n = nest.header;
  if (h.Count180() >= 256) HeaderError(kInternalInconsistentProgram);
  const uint32_t segmentBytes = h.SegmentTableSize();
  // Only whole rows are accepted, which keeps the division that yields segmentCount exact.
  if (segmentBytes % kSegmentRowSize != 0 || segmentBytes > kMaxSegmentTableSize) {
    HeaderError(kInternalBadSegmentTable);
  }
  for (uint32_t size : {h.FurtherTableSize(), h.FileTableSize(), h.IndexAreaSize(), h.ReturningSize(),
                        h.PerformTableSize(), h.IndependentPerformSize()}) {
    if (size >= kSmallSizeLimit) HeaderError(kInternalBadSegmentTable);
  }
  if (entry->Has(kEntryContained) && h.FileTableSize() != 0) HeaderError(kInternalBadSegmentTable);

  // Code: the nest's resident code, literals and item table 0; this program's own tables.
  const uint32_t codeStart = n.CodeStart();
  // A zero length checks just the start offset. With the start inside the image, the subtraction
  // for the size on the next line cannot wrap.
  ctx.residentCode = CodeRange(nest, codeStart, 0);
  ctx.residentCodeSize = nest.codeSize - codeStart;
  const uint32_t literals = n.LiteralArea();
  const uint32_t descriptors = n.DescriptorArea();
  // The offsets are unsigned: literals at 0x200 with descriptors at 0x180 would make the length
  // below wrap to nearly 4 GB.
  if (descriptors < literals) HeaderError(kInternalBadSegmentTable);
  rsa.ResidentLiterals = CodeRange(nest, literals, descriptors - literals);
  rsa.ResidentLiteralsEnd = nest.code + descriptors;
  SetCollatingSequence(h.CollatingSequence(), h.CollatingTable());
  const uint8_t* descriptorArea = CodeRange(nest, descriptors, n.DescriptorAreaSize());
  const uint32_t procedures = h.ProcedureTable();
  ctx.procedureTable = CodeRange(own, procedures, 0);
  // The count is an upper bound taken from the end of the image at four bytes an entry; 40 bytes
  // after the table start give 10.
  ctx.procedureCount = (own.codeSize - procedures) / 4;
  ctx.segmentTable = CodeRange(own, h.SegmentTable(), segmentBytes);
  ctx.segmentCount = segmentBytes / kSegmentRowSize;

  // Data: the nest's data area, index area and PERFORM tables.
  rsa.DataArea = DataRange(nest, n.DataArea(), n.DataAreaSize());
  rsa.DataAreaEnd = rsa.DataArea + n.DataAreaSize();
  rsa.IndexArea = DataRange(nest, n.IndexArea(), n.IndexAreaSize());
  rsa.IndexAreaEnd = rsa.IndexArea + n.IndexAreaSize();
  // Starting from an empty area drops the line table of the previous nest, which is set again
  // below only if this nest has one.
  ctx.residentPerform = PerformArea{};
  ctx.residentPerform.slots = DataRange(nest, n.PerformTable(), n.PerformTableSize());
  ctx.residentPerform.size = n.PerformTableSize();
  ctx.independentPerform = PerformArea{};
  uint64_t independent = n.IndependentPerformTable();
  // A contained program's offset is rounded down to a multiple of 8 and added to the nest's, so
  // 0x4D moves the start by 0x48. The 64-bit sum cannot wrap before DataRange checks it.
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
  // The count is zero whenever the table is missing, so a bound check against it also covers the
  // null pointer.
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
  // The buffer belongs to the outermost program, so both program number and segment must match.
  // The kSegmentNone test keeps an empty buffer from matching a program that has no segment
  // selected.
  if (outermost->bufferProgramNumber == entry->programNumber && outermost->bufferSegment != kSegmentNone &&
      outermost->bufferSegment == entry->segment) {
    SetSegmentBases(entry->segment);
  }

  // Editing characters: the program's, each replaced by its run option (EDIT-DECIMAL and the
  // others of the configuration) while that option's flag is set.
  numeric.edit = ProgramEditCharacters(numeric, h.EditCharacters(), rsa.ExecFlags);

  // Comes after the header checks, so a check that fails has not yet handed the new description to
  // the error frame stack.
  TheErrorFrameStack().SetCurrentProgram(Describe(entry));
}

namespace {

// A USE procedure of another program: what the program that left for it gets back.
struct ProcedureFrame {
  uint16_t number = 0;            // program number of the program left
  ProgramEntry* entry = nullptr;  // the program to return to
  ArgumentList* arguments = nullptr;
  uint32_t returnMarker = 0;  // the file statement's resume address
  uint32_t statementLine = 0;
  uint16_t statementIndex = 0;
  ProgramEntry* declaring = nullptr;
  std::vector<uint8_t> saveArea;  // the declaring program's declaratives save area
};

// New frames go to the back, and both lookups search from the back, so the latest matching frame
// wins.
std::vector<ProcedureFrame>& ProcedureFrames() {
  static std::vector<ProcedureFrame> frames;
  return frames;
}

// The declaratives save area of a program inside its nest's data block (empty when none).
uint8_t* SaveArea(const ProgramEntry& entry, uint32_t* size) {
  const LoadedProgram& own = *entry.loaded;
  const ProgramEntry* outermost = entry.outermost != nullptr ? entry.outermost : &entry;
  const LoadedProgram& nest = outermost->loaded != nullptr ? *outermost->loaded : own;
  *size = 0;
  if (own.objectVersion < 2) return nullptr;
  const uint32_t offset = own.header.DeclarativesSave();
  const uint32_t length = own.header.U32(program_header::kFrameExtra);
  // A missing or out-of-range area counts as no save area here, not as an error as in DataRange.
  if (length == 0 || nest.data == nullptr || !nest.DataHolds(offset, length)) return nullptr;
  *size = length;
  return nest.data + offset;
}

// Makes a program current again for a procedure frame: its bases, its linkage items anew.
void EnterFrameProgram(ProgramEntry* entry) {
  // Activation has to come first, since it fills the table0 whose linkage items are reset below.
  ActivateProgram(entry);
  TheRsa().CurrentSegment = kSegmentNone;
  ResetLinkageDopes(TheExecContext().table0);
}

}  // namespace

uint16_t EnterDeclaringProgram(ProgramEntry* declaring, uint8_t* controlBlock, uint16_t procedure) {
  // Without a loaded declaring program nothing is switched and no frame is pushed; the procedure
  // then runs in the current program.
  if (declaring == nullptr || declaring->loaded == nullptr) return procedure;
  Rsa& rsa = TheRsa();
  ProgramEntry* leaving = TheRunUnit().current;
  ProcedureFrame frame;
  frame.number = leaving->programNumber;
  frame.entry = leaving;
  frame.arguments = rsa.Arguments;
  // The resume address must be read before the marker overwrites the same four bytes.
  frame.returnMarker = LoadBe32(controlBlock + 26);
  frame.statementLine = rsa.StatementLine;
  frame.statementIndex = rsa.StatementIndex;
  frame.declaring = declaring;
  // The top byte 0xFD marks a return and the low 16 bits name the program left: program 5 is
  // stored as 0xFD000005.
  StoreBe32(controlBlock + 26, 0xFD000000u | leaving->programNumber);
  // The declaring program runs with the arguments it was called with: the block below the
  // one it passed on along the CALL chain.
  ArgumentList* arguments = nullptr;
  for (ArgumentList* list = rsa.Arguments; list != nullptr; list = list->previous) {
    // If A called B, the list with caller A holds what A passed to B, and the one before it holds
    // A's own arguments. With no such list the declaring program gets null.
    if (list->caller == declaring) {
      arguments = list->previous;
      break;
    }
  }
  EnterFrameProgram(declaring);
  BindUseDeclaratives(declaring);
  rsa.Arguments = arguments;
  uint32_t size = 0;
  // Copied before the procedure runs, so that the return can put back what the procedure changes
  // there.
  if (const uint8_t* area = SaveArea(*declaring, &size); area != nullptr) frame.saveArea.assign(area, area + size);
  ProcedureFrames().push_back(std::move(frame));
  return procedure;
}

int PendingProcedureFrame(const ProgramEntry* declaring) {
  const std::vector<ProcedureFrame>& frames = ProcedureFrames();
  for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
    if (it->declaring == declaring) return it->number;
  }
  // Program numbers are 16 bits wide, so -1 cannot collide with one.
  return -1;
}

void ReturnFromDeclaringProgram(uint16_t number) {
  std::vector<ProcedureFrame>& frames = ProcedureFrames();
  auto it = std::find_if(frames.rbegin(), frames.rend(), [&](const ProcedureFrame& f) { return f.number == number; });
  if (it == frames.rend()) RaiseInternalError(kInternalNoProcedureFrame);
  ProcedureFrame frame = std::move(*it);
  // A reverse iterator's base is one element further on, so the next one's base is the match
  // itself: for index 1 of three frames, it.base() is index 2 and this is index 1.
  frames.erase(std::next(it).base());
  // The declaring program may have lost its image meanwhile, and SaveArea needs one.
  if (frame.declaring != nullptr && frame.declaring->loaded != nullptr) {
    uint32_t size = 0;
    // The bytes go back only if the area still has the size that was saved; an empty copy never
    // matches, because a non-null area has a length above zero.
    if (uint8_t* area = SaveArea(*frame.declaring, &size); area != nullptr && size == frame.saveArea.size()) {
      std::memcpy(area, frame.saveArea.data(), size);
    }
  }
  EnterFrameProgram(frame.entry);
  Rsa& rsa = TheRsa();
  rsa.Arguments = frame.arguments;
  rsa.StatementLine = frame.statementLine;
  rsa.StatementIndex = frame.statementIndex;
  TheExecContext().returnMarker = frame.returnMarker;
}

void ResetItemAddressTable(uint32_t n) {
  ExecContext& ctx = TheExecContext();
  ItemAddressRow* rows = AddressRows(*ctx.program);
  if (rows != nullptr) {
    // The extra one is the RETURNING row, which lies before row 0. With n = 3 the loop clears rows
    // -1, 0 and 1.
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
    // Takes the smallest of table rows, USING items and passed arguments: 4 rows, 3 items and 2
    // arguments fill 2 rows. Rows beyond that keep their contents.
    const uint32_t n = std::min<uint32_t>(limit, args->count);
    for (uint32_t i = 0; i < n; ++i) {
      const CobolDescriptor& a = args->arguments[i];
      rows[i] = ItemAddressRow{static_cast<uint8_t*>(a.address), 0, a.length, 0};
    }
    // Filled even when no arguments were passed, as long as there is an argument list.
    rows[-1] = ItemAddressRow{static_cast<uint8_t*>(args->returning.address), 0, args->returning.length, 0};
  }
  ResetBasedDopes(ctx.table0);
}

namespace {

// The error report must not show a program whose image is gone.
void ForgetShownProgram(ProgramEntry* entry) {
  // Comparing pointers is enough, because each program has one record at a fixed place. If another
  // program is shown, the stack is left alone.
  if (const ReportedProgram* shown = ReportedProgramOf(entry);
      shown != nullptr && TheErrorFrameStack().CurrentProgram() == shown) {
    TheErrorFrameStack().SetCurrentProgram(nullptr);
  }
}

}  // namespace

void InstallProgramServices() {
  ProgramServices services;
  services.imageFreed = ForgetShownProgram;
  services.activate = ActivateProgram;
  // Reactivation is a full activation, so every base is worked out and checked again.
  services.reactivate = ActivateProgram;
  services.bindUseDeclaratives = BindUseDeclaratives;
  services.closeProgramFiles = CloseProgramFiles;
  SetProgramServices(services);
  SetResidentSegmentQuery(IsResidentSegment);
}

}  // namespace zep::engine
