// File statement opcodes. A statement is compiled as an opcode that makes a row of the file
// table current, opcodes that set its options and values in the control block, and one verb
// opcode; the verb runs through ExecuteFileVerb, then the FILE STATUS item, the compare
// result and the failure road follow here. LINAGE files get their page arithmetic here too.
#include "engine/interp/opcodes_file.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/os_services.h"
#include "engine/base/runtime_errors.h"
#include "engine/interp/descriptors.h"
#include "engine/interp/exec_context.h"
#include "engine/interp/interp_errors.h"
#include "engine/interp/interpreter.h"
#include "engine/interp/opcode_install.h"
#include "engine/interp/operands.h"
#include "engine/interp/run_unit.h"
#include "engine/interp/runtime_values.h"
#include "engine/numeric/accumulator.h"
#include "engine/numeric/convert.h"

namespace zep::engine {

namespace {

// Control-block bytes used by the opcodes beyond those of the statement layer.
namespace Cb {
// Carries out file statements on one set of registers. SelectFile finds the declared and the
// current control block, which differ for EXTERNAL files; later opcodes write options into the
// current one, and ExecuteVerb hands it to the statement layer with its connector. The resulting
// status word feeds the FILE STATUS item, the last-operation record and the compare bit. From
// status 30 up, HandleFailedStatement performs a USE procedure, continues at the resume address or
// reports the error. RowState ties a table row to its connector. The sort entry points reuse these
// steps but return the status to their caller.
inline constexpr uint32_t RecordItem = 12;
inline constexpr uint32_t NameItem = 16;
inline constexpr uint32_t AssignedItem = 18;
inline constexpr uint32_t CollatingItem = 20;
inline constexpr uint32_t ResumeAddress = 26;    // 4 BE
inline constexpr uint32_t AssignedLength = 64;   // 2 LE
inline constexpr uint32_t CollatingLength = 86;  // 2 LE
inline constexpr uint32_t RelativeKeyItem = 96;  // 2 BE (relative files: the RELATIVE KEY item, 0 none)
inline constexpr uint32_t AdvancingCount = 98;   // 2 LE (sequential files)
inline constexpr uint32_t IndexedStartOptions = 102;
inline constexpr uint32_t Flags = 123;   // low byte of the description flags
// With groups of 4 bytes, the items stand at 134, 138, 142 and 146 and their values 2 bytes after
// each, in the order LINAGE, FOOTING, TOP, BOTTOM.
inline constexpr uint32_t Linage = 134;  // four groups {item u16 BE, value u16 LE}
inline constexpr uint32_t LinageValue = 136, FootingValue = 140, TopValue = 144, BottomValue = 148;
inline constexpr uint32_t LinageCounter = 152;  // 2 LE
// First byte after the counter; a control block must be this long before its LINAGE fields may be
// used.
inline constexpr uint32_t LinageEnd = 154;
// Overlaps the first LINAGE value, so the code uses it for indexed files only.
inline constexpr uint32_t CodeSetItem = 136;
inline constexpr uint32_t CodeSetLength = 138;  // 2 LE
}  // namespace Cb

constexpr uint8_t kFlagLinage = 0x08, kFlagGlobalUse = 0x20, kFlagTopOfForm = 0x40;
// Set in the declared block while the selected USE procedure belongs to a containing program,
// whose number would mean nothing in the executing one.
constexpr uint8_t kLockForeignUse = 0x40;
constexpr uint8_t kOrgSequential = 2, kOrgRelative = 4, kOrgIndexed = 6;
// Recorded instead of a procedure number when the search for a USE procedure is left until an
// error occurs.
constexpr uint16_t kUseNotSearched = 0xFFFF;
// Bit of CompareResult that tells the following conditional code that the statement did not
// succeed.
constexpr uint8_t kCompareFailed = 0x04;

constexpr uint32_t kInternalBadVerb = 33;
constexpr uint32_t kInternalNoOpenItems = 34;
constexpr uint32_t kInternalNoUseProcedure = 35;
constexpr uint32_t kSortMergeFileStatement = 1 << 8 | kErrorTypeOperator;  // sort-merge error 301

// The first five statuses are found by the opcodes themselves and pass through MapFileStatus
// before they are stored; the two not-found ones are compared with what an OPEN returned.
constexpr FapStatus kStatusAlreadyOpen = 0x0241;
constexpr FapStatus kStatusDeleteOpenFile = 0x0341;
constexpr FapStatus kStatusBadLinage = 0x6294;
constexpr FapStatus kStatusAdvanceBeyondPage = 0x0997;
constexpr FapStatus kStatusPageFailed = 0x0897;
constexpr FapStatus kStatusFileNotFound = 53;
constexpr FapStatus kStatusFileNotFound1974 = 8340;
constexpr uint32_t kErrorTypeMessageControl = 208;
constexpr uint32_t kStatusMcsNotAvailable = 1 << 8 | kErrorTypeMessageControl;  // message-control error 351

// Counts such as the record length and the LINAGE values are little-endian, while item numbers and
// MaxRecord are big-endian. The bytes 01 00 are 1 here and 256 through LoadBe16, so the helper
// must fit the field.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Stores the low 16 bits only; callers with larger counts limit them to 0xFFFF first.
void SetLe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
// Put together byte by byte, lowest first, so neither the alignment of the block nor the byte
// order of the machine matters.
uint32_t StatusWord(const uint8_t* fcb) {
  return uint32_t{fcb[Fcb::Status]} | uint32_t{fcb[Fcb::Status + 1]} << 8 | uint32_t{fcb[Fcb::Status + 2]} << 16 |
         uint32_t{fcb[Fcb::Status + 3]} << 24;
}
void SetStatusWord(uint8_t* fcb, uint32_t status) {
  for (int n = 0; n < 4; ++n) fcb[Fcb::Status + n] = static_cast<uint8_t>(status >> (8 * n));
}

[[noreturn]] void Inconsistent() { RaiseInternalError(kInternalInconsistentProgram); }

// What the opcodes keep per file table row besides the row itself.
struct RowState {
  // The block this state was built for; StateOf compares it with the row's to notice that the row
  // has got another one.
  uint8_t* controlBlock = nullptr;
  FileConnector connector;
  ProgramEntry* declaringProgram = nullptr;  // connector word 9: owner of the selected USE
  uint8_t* ccdData = nullptr;                // connector word 1 of a communication description
  uint8_t* ccdOperand = nullptr;             // connector word 2: the operand of a message request
};

// The key is the address of the row, so a state has to be erased before its row is freed, as the
// two closing functions do.
std::map<const FileTableRow*, std::unique_ptr<RowState>>& RowStates() {
  static std::map<const FileTableRow*, std::unique_ptr<RowState>> states;
  return states;
}

// ---- EXTERNAL files ----
// Every program that declares an EXTERNAL file works on one control block and one row, held
// for the run by the file's EXTERNAL connector: a copy of the description of the first program
// that used it. Item numbers in the block are those of the executing program (copied in at
// each selection), so each program resolves its own items.

struct SharedFile {
  // Its program stays null, which is how ControlBlockRoom and CloseExternalFiles recognise a
  // shared row.
  FileTableRow row{};
  // The row points into these bytes, so the vector must not grow once the row is set up.
  std::vector<uint8_t> block;
};

std::map<const ExternalConnector*, std::unique_ptr<SharedFile>>& SharedFiles() {
  static std::map<const ExternalConnector*, std::unique_ptr<SharedFile>> files;
  return files;
}

// A row has no link back to its SharedFile, so the addresses are compared one by one.
const SharedFile* SharedFileOfRow(const FileTableRow* row) {
  for (const auto& [connector, file] : SharedFiles()) {
    if (&file->row == row) return file.get();
  }
  return nullptr;
}

// Bytes of the control block that lie inside the data block of the row's program.
uint32_t ControlBlockRoom(const FileTableRow* row) {
  if (row->program == nullptr) {
    const SharedFile* shared = SharedFileOfRow(row);
    // A row without a program is accepted only when it is a known shared row that still points at
    // its own block.
    if (shared == nullptr || row->controlBlock != shared->block.data()) Inconsistent();
    return static_cast<uint32_t>(shared->block.size());
  }
  const LoadedProgram* p = row->program;
  if (p == nullptr || row->controlBlock == nullptr || row->controlBlock < p->data ||
      row->controlBlock >= p->data + p->dataSize) {
    Inconsistent();
  }
  // The room reaches to the end of the program's data: a block at 800 in 1,000 bytes has 200.
  return static_cast<uint32_t>(p->data + p->dataSize - row->controlBlock);
}

RowState& StateOf(FileTableRow* row) {
  auto& states = RowStates();
  auto it = states.find(row);
  // A state is reused only while the row keeps its control block; otherwise a fresh one with an
  // empty connector replaces it below.
  if (it != states.end() && it->second->controlBlock == row->controlBlock) return *it->second;
  // A control block shorter than its fixed fields is a damaged program.
  const uint32_t room = ControlBlockRoom(row);
  if (room < Fcb::MinimumSize) Inconsistent();
  auto state = std::make_unique<RowState>();
  state->controlBlock = row->controlBlock;
  state->connector.controlBlock = row->controlBlock;
  // The length given to the statement layer covers the LINAGE fields or, for indexed files, the
  // whole segment table, but never more than the program's data holds.
  uint32_t needed = Cb::LinageEnd;
  if (row->controlBlock[Fcb::Organisation] == kOrgIndexed) {
    // The table has one entry more than SegmentCount says: a count of 3 means 4 entries, or 16
    // bytes.
    needed = Fcb::Segments + 4 * (uint32_t{LoadBe16(row->controlBlock + Fcb::SegmentCount)} + 1);
  }
  state->connector.controlBlockLength = std::min(room, std::max<uint32_t>(needed, Fcb::MinimumSize));
  RowState& result = *state;
  // Destroys an older state of the same row, so references obtained from it end here.
  states[row] = std::move(state);
  return result;
}

// One set for the whole run: a statement's opcodes depend on what the selecting opcode before them
// left here.
FileStatementRegisters registers;
// A reference, so changes to the shared settings take effect at the next statement.
FileOpcodeSettings& settings = TheFileOpcodeSettings();
LastFileOperation lastOperation;

// The executing program and its header.
ProgramEntry& CurrentEntry() {
  ProgramEntry* entry = TheRunUnit().current;
  if (entry == nullptr || entry->loaded == nullptr) Inconsistent();
  return *entry;
}

// An item of table 0 named by a control block: its bytes, or none for item 0.
struct ItemBytes {
  uint8_t* address = nullptr;
  uint32_t length = 0;
};
ItemBytes ItemOf(uint16_t number) {
  // Item number 0 means that the description names no such item. Callers test the address, because
  // a missing item and one without storage look alike here.
  if (number == 0) return {};
  const Dope* d = GetItemDope(0, number);
  if (d == nullptr || d->address == nullptr) return {};
  return {d->address, d->length};
}
std::string TrimmedText(const ItemBytes& item) {
  // Trailing spaces and zero bytes are both taken as padding; an item of nothing else gives an
  // empty name.
  uint32_t n = item.length;
  while (n > 0 && (item.address[n - 1] == ' ' || item.address[n - 1] == 0)) --n;
  return std::string(reinterpret_cast<const char*>(item.address), n);
}

// Control block of the selected file. An opcode that comes before any selection is treated as a
// damaged program, not as a no-op.
uint8_t* Current() {
  if (registers.currentFile == nullptr) Inconsistent();
  return registers.currentFile;
}
FileConnector& CurrentConnector() { return StateOf(registers.currentRow).connector; }

constexpr uint32_t kExternalFileUnsupported = 17 << 8 | kErrorTypeProcedure;  // procedure error 217
constexpr uint32_t kExternalFileMismatch = 16 << 8 | kErrorTypeProcedure;     // procedure error 216
// The description flags that must agree between programs; differences in the other bits are
// accepted.
constexpr uint16_t kAccessFlagsCompared = 0x7CD;

// Length of the file description an EXTERNAL file shares.
uint32_t DescriptionLength(const uint8_t* fcb) {
  // Grows with the keys: a SegmentCount of 2 gives 150 + 4 * 3 = 162 bytes.
  if (fcb[Fcb::Organisation] == kOrgIndexed) return 150 + 4 * (uint32_t{LoadBe16(fcb + Fcb::SegmentCount)} + 1);
  // Flag 0x8 marks a LINAGE file, whose description reaches to the end of the counter.
  if (fcb[Fcb::Organisation] == kOrgSequential && (LoadBe16(fcb + Fcb::Description) & 0x8)) return 154;
  return 134;
}

// Two programs' descriptions of one EXTERNAL file must agree.
bool SameDescription(const uint8_t* a, const uint8_t* b) {
  if (a[Fcb::Organisation] != b[Fcb::Organisation] || LoadBe16(a + Fcb::MaxRecord) != LoadBe16(b + Fcb::MaxRecord) ||
      LoadBe16(a + Fcb::MinRecord) != LoadBe16(b + Fcb::MinRecord) ||
      LoadBe16(a + Fcb::BlockSize) != LoadBe16(b + Fcb::BlockSize) ||
      (LoadBe16(a + Fcb::Description) & kAccessFlagsCompared) !=
          (LoadBe16(b + Fcb::Description) & kAccessFlagsCompared)) {
    return false;
  }
  if (a[Fcb::Organisation] != kOrgIndexed) return true;
  const uint32_t keys = 4 * (uint32_t{LoadBe16(a + Fcb::SegmentCount)} + 1);
  // The counts are compared first, so that memcmp, whose length comes from the first description,
  // covers the same number of entries in both.
  return LoadBe16(a + Fcb::SegmentCount) == LoadBe16(b + Fcb::SegmentCount) &&
         std::memcmp(a + Fcb::Segments, b + Fcb::Segments, keys) == 0;
}

// The shared row of an EXTERNAL file, made when the first program uses it; later programs'
// descriptions are checked against it.
FileTableRow* SharedRowOf(FileTableRow* row) {
  // The connector stands for the file across programs, so it is the key that leads them to one
  // block.
  const ExternalConnector* connector = row->external;
  const uint32_t room = ControlBlockRoom(row);
  uint8_t* own = row->controlBlock;
  auto& files = SharedFiles();
  auto it = files.find(connector);
  if (it == files.end()) {
    if (room < Fcb::MinimumSize || LoadBe32(own + 2) != 0) RaiseRuntimeError(kExternalFileUnsupported);
    // Made large enough for the LINAGE fields where the program's data allows it, even if the
    // description itself is shorter.
    const uint32_t length = std::min(room, std::max<uint32_t>(DescriptionLength(own), Cb::LinageEnd));
    auto file = std::make_unique<SharedFile>();
    // The first program's own block stays in place beside the copy; its item numbers are still
    // read through the declared file.
    file->block.assign(own, own + length);
    file->row.controlBlock = file->block.data();
    file->row.program = nullptr;
    file->row.external = row->external;
    it = files.emplace(connector, std::move(file)).first;
  } else {
    const uint8_t* shared = it->second->block.data();
    // The length goes first: a description cut off by the end of the program's data counts as a
    // mismatch and is not compared.
    if (room < DescriptionLength(own) || !SameDescription(shared, own)) RaiseRuntimeError(kExternalFileMismatch);
  }
  // The executing program's own items and USE procedure.
  uint8_t* block = it->second->block.data();
  // These fields are 2 bytes wide and have meaning only in the program that is running, so they
  // are renewed even when the block existed before.
  for (uint32_t at : {Fcb::FileStatusItem, Cb::RecordItem, Cb::NameItem, Cb::AssignedItem, Cb::CollatingItem,
                      Fcb::OwnUse, Fcb::SelectedUse}) {
    block[at] = own[at];
    block[at + 1] = own[at + 1];
  }
  // Only relative files have a key item at this place, so it is copied for them alone.
  if (own[Fcb::Organisation] == kOrgRelative) {
    block[Cb::RelativeKeyItem] = own[Cb::RelativeKeyItem];
    block[Cb::RelativeKeyItem + 1] = own[Cb::RelativeKeyItem + 1];
  }
  // The shared block may have been limited by the first program's data, so its size is tested
  // before the code-set item is written.
  if (own[Fcb::Organisation] == kOrgIndexed && it->second->block.size() >= Cb::CodeSetItem + 2) {
    block[Cb::CodeSetItem] = own[Cb::CodeSetItem];
    block[Cb::CodeSetItem + 1] = own[Cb::CodeSetItem + 1];
  }
  return &it->second->row;
}

// Makes row n the declared and current file (a file declared in another program is reached
// through the row it was bound to; an EXTERNAL file through the row all its programs share;
// otherwise the row stands for itself).
void SelectFile(uint32_t n) {
  FileTableRow* declared = GetFileTableEntry(n);
  FileTableRow* row = declared;
  if (row->external != nullptr && row->external->kind == static_cast<uint16_t>(ExternalKind::kFile)) {
    row = SharedRowOf(row);
    // The declared row needs a state of its own, because the program that owns a foreign USE
    // procedure is remembered there.
    StateOf(declared);
  }
  StateOf(row);
  // The registers change only after the lookups above have succeeded; an error raised there leaves
  // the former selection whole.
  registers.declaredRow = declared;
  registers.currentRow = row;
  registers.declaredFile = declared->controlBlock;
  registers.currentFile = row->controlBlock;
  // Ends any selection of a communication description, or Advancing would write its flags there
  // instead of into the file.
  registers.ccd = nullptr;
  registers.ccdRow = nullptr;
}

void CheckNotSortFile() {
  // SortOpenFile sets this lock and the sort's CLOSE removes it; in between, the program's own
  // statements on the file raise error 301.
  if (Current()[Fcb::LockFlags] & kLockSortFile) RaiseRuntimeError(kSortMergeFileStatement);
}

void TakeExitPoint() {
  ExecContext& ctx = TheExecContext();
  // Moves the exit point into the block and clears it, so that the next statement does not inherit
  // it. A stored 0 makes HandleFailedStatement work out a resume address.
  StoreBe32(Current() + Cb::ResumeAddress, ctx.statementExitPoint);
  ctx.statementExitPoint = 0;
}

// ---- FILE STATUS ----

void StoreFileStatus() {
  const uint8_t statusByte = FapStatusByte(StatusWord(Current()));
  // The item is taken from the declared block, whose numbers belong to the executing program, but
  // the status comes from the current one.
  ItemBytes item = ItemOf(LoadBe16(registers.declaredFile + Fcb::FileStatusItem));
  // Only an item that holds both characters receives them.
  if (item.address == nullptr || item.length < 2) return;
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Each half of the status byte becomes one character: 0x35 is stored as "35".
  item.address[0] = static_cast<uint8_t>(kHex[statusByte >> 4]);
  item.address[1] = static_cast<uint8_t>(kHex[statusByte & 0x0F]);
}

// Records the statement that just ran on the current file as the run's last file operation.
void RecordLastFileOperation() {
  const Rsa& rsa = TheRsa();
  LastFileOperation& last = lastOperation;
  last.recorded = true;
  last.operation = registers.operation;
  const ProgramEntry* entry = TheRunUnit().current;
  // Statement lines count from the program's own base, which is added to give the line in the
  // source; without a loaded program the base is 0.
  last.line = rsa.StatementLine + (entry != nullptr && entry->loaded != nullptr ? entry->loaded->lineBase : 0);
  last.statement = rsa.StatementIndex;
  last.status = StatusWord(Current());
  const ItemBytes name = ItemOf(LoadBe16(registers.declaredFile + Cb::NameItem));
  last.declaredName.assign(reinterpret_cast<const char*>(name.address), name.address != nullptr ? name.length : 0);
  last.openedName = CurrentConnector().completeName;
}

// ---- USE procedures ----

uint8_t ModeMask(unsigned mode) {
  switch (mode) {
    case kOpenInput:
      return 0x01;
    case kOpenInOut:
      return 0x02;
    case kOpenOutput:
      return 0x04;
    case kOpenExtend:
      return 0x08;
    default:
      // Closed and other states have no bit, so no USE procedure for an open mode can match them.
      return 0;
  }
}
// The program's own USE procedure for an open mode (0 none).
uint16_t ProgramUse(const LoadedProgram& p, unsigned mode) {
  const uint8_t m = ModeMask(mode);
  if (m == 0) return 0;
  // The position of the bit is the index of the USE word: mask 0x04 selects word 2.
  return p.header.UseWord(static_cast<unsigned>(std::countr_zero(m)));
}

void RecordUse(uint16_t use) {
  // Both blocks are written because they differ for EXTERNAL files, and SharedRowOf copies the
  // declared one over the shared one at the next selection.
  StoreBe16(registers.declaredFile + Fcb::SelectedUse, use);
  StoreBe16(Current() + Fcb::SelectedUse, use);
}

// The rows of a program's GLOBAL file USE table: {file row, procedure, flags}, until a row of
// file 0, never past the code image.
template <typename Visit>
bool VisitGlobalUseRows(const LoadedProgram& p, Visit visit) {
  // False means that the program has no table. Otherwise the result is true, whether the visitor
  // stopped early or the rows ran out, so visitors bring back what they found by reference.
  if (p.objectVersion < 2 || p.header.U32(program_header::kDeclaratives + 4) == 0) return false;
  const uint32_t offset = p.header.Declaratives();
  const uint64_t count = p.header.U32(program_header::kDeclaratives + 4);
  // A damaged count cannot lead past the code, since each 6-byte row is checked before it is read.
  for (uint64_t r = 0; r < count && p.CodeHolds(offset + 6 * r, 6); ++r) {
    const uint8_t* row = p.code + offset + 6 * r;
    const uint16_t file = LoadBe16(row);
    if (file == 0) break;
    if (visit(file, LoadBe16(row + 2), LoadBe16(row + 4))) return true;
  }
  return true;
}

// Whether file row `file` of the nest is the declared file.
bool RowIsDeclared(uint16_t file) {
  const LoadedProgram* nest = TheExecContext().nest;
  // Files are matched by the address of the control block, because a row bound to another
  // program's file points at the same block.
  return nest != nullptr && file < nest->fileCount && nest->fileTable[file].controlBlock == registers.declaredFile;
}

void SearchContainingPrograms(ProgramEntry& entry, unsigned mode, bool noted1000, bool notedMode) {
  const uint8_t m = ModeMask(mode);
  // Goes outward from the direct parent, so the nearest containing program with a fitting
  // procedure wins.
  for (ProgramEntry* q = entry.parent; q != nullptr; q = q->parent) {
    if (q->loaded == nullptr) continue;
    const LoadedProgram& qp = *q->loaded;
    uint16_t procedure = 0;
    if (noted1000) {
      VisitGlobalUseRows(qp, [&](uint16_t file, uint16_t proc, uint16_t flags) {
        // In a containing program, a row counts only if it names this file and carries flag 0x10.
        if (RowIsDeclared(file) && (flags & 0x10)) procedure = proc;
        return procedure != 0;
      });
    }
    // A procedure for the open mode is considered only after the one for the file itself, and only
    // if the program marks that mode as global.
    if (procedure == 0 && notedMode && (qp.header.bytes[program_header::kUseMaskGlobal + 1] & m)) {
      procedure = ProgramUse(qp, mode);
    }
    if (procedure != 0) {
      RecordUse(procedure);
      // The number is valid only in the program that declares it, so its owner is kept for
      // EnterDeclaringProgram.
      StateOf(registers.declaredRow).declaringProgram = q;
      registers.declaredFile[Fcb::LockFlags] |= kLockForeignUse;
      return;
    }
  }
  // The caller found a note that a containing program has a procedure, so finding none means that
  // the programs do not fit together.
  RaiseInternalError(kInternalNoUseProcedure);
}

void SelectUseProcedure(unsigned mode, bool error) {
  uint8_t* declared = registers.declaredFile;
  // Clears what an earlier selection left, or a local procedure would be looked for in the
  // containing program.
  declared[Fcb::LockFlags] &= static_cast<uint8_t>(~kLockForeignUse);
  ProgramEntry& entry = CurrentEntry();
  const LoadedProgram& p = *entry.loaded;
  // Without the global flag, the file's own procedure comes first, then the program's procedure
  // for the open mode. A program that is not contained in another ends the search here even with
  // neither.
  if (!(declared[Cb::Flags] & kFlagGlobalUse)) {
    uint16_t use = LoadBe16(declared + Fcb::OwnUse);
    if (use == 0) use = ProgramUse(p, mode);
    if (use != 0 || !entry.Has(kEntryContained)) {
      // Before an error, and with the setting on, the missing procedure is recorded as not
      // searched; when handling an error it is recorded as 0.
      if (use == 0) use = (!error && settings.continueWithoutUse) ? kUseNotSearched : 0;
      RecordUse(use);
      return;
    }
  }
  // OPEN and DELETE FILE only prepare the choice. The walk through the containing programs waits
  // until a statement fails and calls again with error true.
  if (!error) {
    RecordUse(kUseNotSearched);
    return;
  }
  // The answer if nothing below matches: no procedure.
  RecordUse(0);
  const uint8_t m = ModeMask(mode);
  bool noted1000 = false;
  if (declared[Cb::Flags] & kFlagGlobalUse) {
    uint16_t found = 0;
    VisitGlobalUseRows(p, [&](uint16_t file, uint16_t proc, uint16_t flags) {
      if (!RowIsDeclared(file)) return false;
      // A row with a procedure settles the search at once; a row with flag 0x1000 only notes that
      // a containing program has to be asked.
      if (proc != 0) {
        found = proc;
        return true;
      }
      if (flags & 0x1000) noted1000 = true;
      return false;
    });
    if (found != 0) {
      RecordUse(found);
      return;
    }
  }
  const bool notedMode = m != 0 && (p.header.bytes[program_header::kUseMaskGlobal] & m) != 0;
  // The program's procedure for the mode is preferred to one of a containing program.
  if (uint16_t own = ProgramUse(p, mode); own != 0) {
    RecordUse(own);
    return;
  }
  if (!noted1000 && !notedMode) return;
  SearchContainingPrograms(entry, mode, noted1000, notedMode);
}

// ---- The verb and its failure road ----

// Frees the buffers of a closed file; the statement's status word stays.
void FreeBuffersKeepingStatus() {
  uint8_t* fcb = Current();
  // FreeBuffers is itself a verb and may set the status, but the program and the error report need
  // that of the statement before it.
  const uint32_t status = StatusWord(fcb);
  ExecuteFileVerb(FileVerb::FreeBuffers, &CurrentConnector());
  SetStatusWord(fcb, status);
}

// Turns the two mode bits of the OPEN options into an open state: 0, 2, 4 and 6 become 2, 4, 6 and
// 8.
uint8_t OpenModeOfOptions() { return static_cast<uint8_t>((TheRsa().ModifierRegister & 0x06) + 2); }

void HandleFailedStatement() {
  uint8_t* fcb = Current();
  Rsa& rsa = TheRsa();
  unsigned mode = fcb[Fcb::OpenState];
  // After a failed OPEN the file is still closed, so the mode that was asked for decides which USE
  // procedure applies.
  if (mode == kOpenClosed && fcb[Fcb::Verb] == FileVerb::Open) mode = OpenModeOfOptions();
  SelectUseProcedure(mode, true);
  const uint16_t use = LoadBe16(fcb + Fcb::SelectedUse);
  // A statement compiled without an exit point resumes after the instruction that failed.
  if (LoadBe32(fcb + Cb::ResumeAddress) == 0) {
    StoreBe32(fcb + Cb::ResumeAddress,
              uint32_t{static_cast<uint8_t>(rsa.CurrentSegment)} << kSegmentShift | rsa.InstructionPointer);
  }
  const uint32_t resume = LoadBe32(fcb + Cb::ResumeAddress);
  uint32_t procedureEntry = 0;
  if (use != 0) {
    uint16_t procedure = use;
    // The containing program must be entered before ProcedureEntry runs, because the procedure
    // number is resolved in the program that is then current.
    if (registers.declaredFile[Fcb::LockFlags] & kLockForeignUse) {
      procedure = EnterDeclaringProgram(StateOf(registers.declaredRow).declaringProgram, fcb, use);
    }
    procedureEntry = ProcedureEntry(procedure);
  }
  // A failed OPEN or CLOSE leaves no file to go on with, so its buffers are released before
  // control leaves this function.
  if (fcb[Fcb::Verb] == FileVerb::Open || fcb[Fcb::Verb] == FileVerb::Close) FreeBuffersKeepingStatus();
  ExecContext& ctx = TheExecContext();
  // Read from the block again, as EnterDeclaringProgram was given the block after resume had been
  // taken.
  ctx.returnMarker = LoadBe32(fcb + Cb::ResumeAddress);
  if (use != 0) {
    // The entry holds two values: the low 16 bits go in first and the high 16 bits second.
    PerformProcedure(procedureEntry & 0xFFFF, procedureEntry >> 16);
    return;
  }
  // Without a USE procedure the setting decides: go on at the resume address, segment first and
  // then offset, or end in the error report.
  if (settings.continueWithoutUse) {
    ChangeSegment(resume, 0);
    JumpTo(resume & kOffsetMask);
    return;
  }
  const std::string name = TrimmedText(ItemOf(LoadBe16(registers.declaredFile + Cb::NameItem)));
  const FileConnector& connector = CurrentConnector();
  // A file that was never opened has no complete name yet, so the assigned name is shown.
  const std::string& path = connector.completeName.empty() ? connector.assignedName : connector.completeName;
  ReportFileIoError(StatusWord(fcb), name, path);
}

void ReportStatus(FapStatus status) {
  uint8_t* fcb = Current();
  // For errors found before a verb runs: the status is put in place as if the statement layer had
  // returned it.
  SetStatusWord(fcb, MapFileStatus(status));
  StoreFileStatus();
  RecordLastFileOperation();
  // Hides the former verb from HandleFailedStatement, which would free the buffers after an OPEN
  // or CLOSE; an OPEN of an open file must leave that file usable.
  fcb[Fcb::Verb] = FileVerb::Unlock;
  HandleFailedStatement();
}

void ExecuteVerb(uint8_t verb) {
  uint8_t* fcb = Current();
  Rsa& rsa = TheRsa();
  fcb[Fcb::Verb] = verb;
  // The options gathered in the ModifierRegister since the statement began reach the layer through
  // the block.
  fcb[Fcb::Options] = static_cast<uint8_t>(rsa.ModifierRegister);
  ExecuteFileVerb(verb, &CurrentConnector());
  // An operator's break ends the run before the status is stored, so neither the program nor a USE
  // procedure acts on a statement that was cut short.
  if (OsBreakRequested()) RaiseRuntimeError(kStatusOperatorTermination);
  StoreFileStatus();
  RecordLastFileOperation();
  const uint8_t statusByte = FapStatusByte(StatusWord(fcb));
  // Status 10 and above sets the compare bit, status 30 and above also takes the failure road. End
  // of file, 10, is thus left to the program's own condition.
  rsa.CompareResult =
      static_cast<uint8_t>((rsa.CompareResult & ~kCompareFailed) | (statusByte >= 0x10 ? kCompareFailed : 0));
  if (statusByte >= 0x30) {
    HandleFailedStatement();
  } else if (verb == FileVerb::Close) {
    // CLOSE is stricter: 10 to 29 already count as failed. After success the buffers go at once,
    // since the next OPEN makes new ones.
    if (statusByte >= 0x10)
      HandleFailedStatement();
    else
      FreeBuffersKeepingStatus();
  }
}

// ---- LINAGE ----

// Loads the LINAGE, FOOTING, TOP and BOTTOM values into the control block; false when one is
// not a number from 0 to 32,767, LINAGE is 0 or FOOTING lies outside the page body.
bool EvaluateLinage() {
  // Item numbers come from the declared block, while the results go into the current one that all
  // programs of an EXTERNAL file share.
  uint8_t* declared = registers.declaredFile;
  uint32_t values[4] = {};
  for (int g = 0; g < 4; ++g) {
    const uint16_t item = LoadBe16(declared + Cb::Linage + 4 * g);
    // A clause that was not written counts as 0; for LINAGE itself this makes the check below
    // fail.
    if (item == 0) continue;
    const Dope* d = GetItemDope(0, item);
    if (d == nullptr || d->address == nullptr) return false;
    // Uses accumulator 3 as a work register, so what it held is lost.
    NumericAccumulator& a3 = TheAccumulators().a[3];
    if (LoadNumeric(a3, *d) != NumericFault::kNone) return false;
    uint32_t v = 0;
    if (!NumToUInt32(a3, v) || v > 32767) return false;
    values[g] = v;
  }
  if (values[0] == 0) return false;
  if (LoadBe16(declared + Cb::Linage + 4) == 0) {
    values[1] = values[0] + 1;
  } else if (values[1] < 1 || values[1] > values[0]) {
    return false;
  }
  // Written only after all four have passed, so a bad value leaves the old page in force.
  uint8_t* fcb = Current();
  SetLe16(fcb + Cb::LinageValue, values[0]);
  SetLe16(fcb + Cb::FootingValue, values[1]);
  SetLe16(fcb + Cb::TopValue, values[2]);
  SetLe16(fcb + Cb::BottomValue, values[3]);
  return true;
}

// Adds the lines to the next page to the advancing count; 0 or the failure status.
FapStatus AdvancePage(uint32_t& count) {
  uint8_t* fcb = Current();
  // Uses the old page, before new values are loaded. With LINAGE 60, BOTTOM 3 and the counter at
  // 58, 5 lines remain; a count of 1 becomes 6, and a new TOP of 2 makes it 8.
  const int64_t toNextPage =
      int64_t{Le16(fcb + Cb::BottomValue)} - Le16(fcb + Cb::LinageCounter) + Le16(fcb + Cb::LinageValue);
  count = static_cast<uint32_t>(std::clamp<int64_t>(int64_t{count} + toNextPage, 0, 0xFFFF));
  fcb[Fcb::Advancing] &= static_cast<uint8_t>(~0x04);
  if (settings.linagePagesPerPhysicalPage != 0) {
    // In a LINAGE file this byte counts the logical pages left on the physical page. With a
    // setting of 2, the second page change brings it to 0, restarts it and uses a form feed in
    // place of the counted lines.
    if (fcb[Fcb::KeyLength] != 0) --fcb[Fcb::KeyLength];
    if (fcb[Fcb::KeyLength] == 0) {
      fcb[Fcb::KeyLength] = settings.linagePagesPerPhysicalPage;
      count = 0;
      fcb[Fcb::Advancing] |= 0x04;  // a form feed
    }
  }
  // The items are evaluated anew for each page, so the program can change the layout between
  // pages.
  if (!EvaluateLinage()) return kStatusPageFailed;
  count = std::min<uint32_t>(count + Le16(fcb + Cb::TopValue), 0xFFFF);
  // The TOP lines are now part of the count and must not be added again by the next WRITE.
  SetLe16(fcb + Cb::TopValue, 0);
  return 0;
}

// Writes the pending TOP lines at once: an empty WRITE that advances that many lines; the
// statement's own advancing, length and verb are restored afterwards.
FapStatus WriteTopLines(uint32_t top) {
  uint8_t* fcb = Current();
  // The same block serves the extra WRITE, so whatever it changes is saved here and put back
  // below.
  const uint8_t advancing = fcb[Fcb::Advancing], verb = fcb[Fcb::Verb], options = fcb[Fcb::Options];
  const uint16_t count = Le16(fcb + Cb::AdvancingCount), length = Le16(fcb + Fcb::RecordLength);
  fcb[Fcb::Advancing] = 0x01;
  SetLe16(fcb + Cb::AdvancingCount, top);
  // Length 0 makes a record without content: only the advance is written.
  SetLe16(fcb + Fcb::RecordLength, 0);
  fcb[Fcb::Verb] = FileVerb::Write;
  fcb[Fcb::Options] = 0;
  ExecuteFileVerb(FileVerb::Write, &CurrentConnector());
  // The status word is not restored, so it also stays in the block as the result of this WRITE.
  const FapStatus status = StatusWord(fcb);
  fcb[Fcb::Advancing] = advancing;
  fcb[Fcb::Verb] = verb;
  fcb[Fcb::Options] = options;
  SetLe16(fcb + Cb::AdvancingCount, count);
  SetLe16(fcb + Fcb::RecordLength, length);
  return status;
}

FapStatus AdvanceLinage(uint8_t flags) {
  uint8_t* fcb = Current();
  uint32_t count = Le16(fcb + Cb::AdvancingCount);
  // Taken now because AdvancePage loads new values; a nonzero TOP here was left by the OPEN and is
  // still to be written.
  const uint32_t top = Le16(fcb + Cb::TopValue);
  const uint32_t counter = Le16(fcb + Cb::LinageCounter);
  const uint32_t linage = Le16(fcb + Cb::LinageValue);
  // Bit 0x02 asks for a line number, 0x01 for a number of lines and 0x04 for a new page; 0x02
  // together with 0x04 means a line on the next page.
  const bool toLine = flags & 0x02, lines = flags & 0x01, page = flags & 0x04;
  uint32_t target = count;
  if (toLine) {
    const uint32_t n = count;
    if (n == 0) return kStatusAdvanceBeyondPage;
    if (page) {
      if (FapStatus s = AdvancePage(count); s != 0) return s;
      if (n > linage) return kStatusAdvanceBeyondPage;
    } else {
      if (n < counter || n > linage) return kStatusAdvanceBeyondPage;
      count = n - counter;
    }
    target = n;
  } else if (lines) {
    target = counter + count;
  }
  // Decided before a page change sets the target to 1, so that running off the page also counts as
  // end of page.
  if (toLine || lines) registers.beforeFooting = target < Le16(fcb + Cb::FootingValue);
  if ((page && !toLine && !lines) || ((toLine || lines) && target > Le16(fcb + Cb::LinageValue))) {
    target = 1;
    count = 1;
    if (FapStatus s = AdvancePage(count); s != 0) return s;
  }
  if (toLine || lines || page) SetLe16(fcb + Cb::LinageCounter, target);
  // Whatever the statement asked for is now a number of lines, so bit 0x01 is set and the
  // line-number bit dropped; only 0x80 and the form feed 0x04 are kept.
  fcb[Fcb::Advancing] = static_cast<uint8_t>((fcb[Fcb::Advancing] & 0x85) | 0x01);
  FapStatus result = 0;
  if (top != 0) {
    SetLe16(fcb + Cb::TopValue, 0);
    // The form feed starts the physical page anew, so the lines left over from OPEN are dropped.
    if ((fcb[Fcb::Advancing] & 0x04) && !(fcb[Fcb::Advancing] & 0x80)) {
      SetLe16(fcb + Cb::AdvancingCount, count);
      return 0;
    }
    if (fcb[Fcb::Advancing] & 0x80) {
      // The count must be in the block before the call, because WriteTopLines saves and restores
      // it around its own WRITE.
      SetLe16(fcb + Cb::AdvancingCount, count);
      return WriteTopLines(top);
    }
    // Otherwise one advance covers both: TOP 4 and a count of 1 become 5 lines.
    count = std::min<uint32_t>(count + top, 0xFFFF);
  }
  SetLe16(fcb + Cb::AdvancingCount, count);
  return result;
}

// ---- Opcodes ----

template <unsigned W>
uint32_t FileNumber() {
  // W is the width of the file number in bytes; the number follows the opcode byte.
  return W == 1 ? OperandU8(1) : OperandU16(1);
}

// 133, 134: begin a file statement.
template <unsigned W>
void BeginFileStatement() {
  const uint32_t n = FileNumber<W>();
  Advance(1 + W);
  registers.operation = FileOperation::kNone;
  SelectFile(n);
  uint8_t* fcb = Current();
  // The maximum stands until a later opcode of the statement sets a shorter length.
  SetLe16(fcb + Fcb::RecordLength, LoadBe16(fcb + Fcb::MaxRecord));
  TakeExitPoint();
  // ExecuteVerb passes this register on as options, so bits left from another statement must go.
  TheRsa().ModifierRegister = 0;
  if (fcb[Fcb::Organisation] == kOrgSequential) {
    fcb[Fcb::Advancing] = 0;
    // A WRITE without ADVANCING moves one line in a LINAGE file; other sequential files start with
    // no advance.
    SetLe16(fcb + Cb::AdvancingCount, (fcb[Cb::Flags] & kFlagLinage) ? 1 : 0);
  } else if (fcb[Fcb::Organisation] == kOrgIndexed) {
    fcb[Cb::IndexedStartOptions] = 0;
  }
}

// The assigned name and collating table of an OPEN or DELETE FILE; the record area of OPEN.
void ResolveOpenItems(bool recordArea) {
  uint8_t* fcb = Current();
  FileConnector& connector = CurrentConnector();
  const ItemBytes assigned = ItemOf(LoadBe16(fcb + Cb::AssignedItem));
  // Without an assigned item there is no name to open, which points to a damaged program and not
  // to a file error that a USE procedure could handle.
  if (assigned.address == nullptr) RaiseInternalError(kInternalNoOpenItems);
  connector.assignedName = TrimmedText(assigned);
  SetLe16(fcb + Cb::AssignedLength, static_cast<uint32_t>(connector.assignedName.size()));
  // DELETE FILE moves no record, so it needs no record area.
  if (recordArea) {
    const ItemBytes record = ItemOf(LoadBe16(fcb + Cb::RecordItem));
    if (record.address == nullptr) RaiseInternalError(kInternalNoOpenItems);
    // The layer reads and writes up to the maximum record size in the record area.
    if (record.length < LoadBe16(fcb + Fcb::MaxRecord)) Inconsistent();
    connector.recordArea = record.address;
  }
  // The program's collating table and (indexed files) code-set table go with the OPEN.
  const ItemBytes collating = ItemOf(LoadBe16(fcb + Cb::CollatingItem));
  SetLe16(fcb + Cb::CollatingLength, collating.length);
  connector.collatingTable = collating.address;
  connector.collatingTableLength = collating.length;
  // Cleared first, so that a file of another organisation carries no table; its bytes at
  // CodeSetItem may be a LINAGE value.
  connector.codeSetTable = nullptr;
  connector.codeSetTableLength = 0;
  if (fcb[Fcb::Organisation] == kOrgIndexed) {
    const ItemBytes codeSet = ItemOf(LoadBe16(fcb + Cb::CodeSetItem));
    SetLe16(fcb + Cb::CodeSetLength, codeSet.length);
    connector.codeSetTable = codeSet.address;
    connector.codeSetTableLength = codeSet.length;
  }
  // Names kept from an OPEN of an earlier image of the program do not carry over.
  if (Le16(fcb + Fcb::CompleteNameLength) == 0) connector.completeName.clear();
  if (Le16(fcb + Fcb::HandleLength) == 0) connector.handle.clear();
}

// 119, 120: OPEN.
template <unsigned W>
void OpenFile() {
  const uint32_t n = FileNumber<W>();
  Advance(1 + W);
  registers.operation = FileOperation::kOpen;
  SelectFile(n);
  CheckNotSortFile();
  TakeExitPoint();
  uint8_t* fcb = Current();
  // Tested before anything is resolved, so the connector of the open file keeps its name and
  // record area.
  if (fcb[Fcb::OpenState] != kOpenClosed) {
    ReportStatus(kStatusAlreadyOpen);
    return;
  }
  ResolveOpenItems(true);
  const uint8_t mode = OpenModeOfOptions();
  // Only prepares the USE procedure for the mode being opened; the longer search is left until a
  // failure.
  SelectUseProcedure(mode, false);
  if (fcb[Cb::Flags] & kFlagLinage) {
    if (CurrentConnector().controlBlockLength < Cb::LinageEnd) Inconsistent();
    SetLe16(fcb + Cb::LinageCounter, 1);
    fcb[Fcb::KeyLength] = settings.linagePagesPerPhysicalPage;
    // Only an OPEN for output starts a page, so the items are not evaluated for the other modes
    // here.
    if (mode == kOpenOutput && !EvaluateLinage()) {
      ReportStatus(kStatusBadLinage);
      return;
    }
    if (settings.linageTopOfForm) {
      fcb[Cb::Flags] |= kFlagTopOfForm;
      StoreBe16(fcb + Fcb::MinRecord, 0);
    } else {
      // With TOP at 0 the first WRITE does not put the top margin in front of its record.
      SetLe16(fcb + Cb::TopValue, 0);
    }
  }
  ExecuteVerb(FileVerb::Open);
}

// 181, 182: DELETE FILE.
template <unsigned W>
void DeleteFile() {
  const uint32_t n = FileNumber<W>();
  Advance(1 + W);
  Rsa& rsa = TheRsa();
  registers.operation = FileOperation::kDeleteFile;
  ExecContext& ctx = TheExecContext();
  // Sets the exit point itself, after Advance, so a failed DELETE FILE resumes at the instruction
  // behind it.
  ctx.statementExitPoint = uint32_t{static_cast<uint8_t>(rsa.CurrentSegment)} << kSegmentShift | rsa.InstructionPointer;
  SelectFile(n);
  CheckNotSortFile();
  TakeExitPoint();
  uint8_t* fcb = Current();
  if (fcb[Fcb::OpenState] != kOpenClosed) {
    ReportStatus(kStatusDeleteOpenFile);
    return;
  }
  ResolveOpenItems(false);
  // Mode 0 has no mode bit, so the program's procedures for open modes are not considered.
  SelectUseProcedure(0, false);
  fcb[Fcb::Verb] = FileVerb::Open;
  fcb[Fcb::Options] = 0xA2;  // an OPEN that must find the file, for deletion
  // Calls the layer directly and not through ExecuteVerb, because a failed OPEN must be examined
  // for a missing file before the failure road is taken.
  ExecuteFileVerb(FileVerb::Open, &CurrentConnector());
  const FapStatus status = StatusWord(fcb);
  if (FapStatusByte(status) < 0x10) {
    // The CLOSE takes its options from this register, and ExecuteVerb then does the status and
    // failure handling for the whole statement.
    rsa.ModifierRegister = 0x20;
    ExecuteVerb(FileVerb::Close);
    return;
  }
  // A file that does not exist is no failure here: the status of an absent optional file is stored
  // and the program simply goes on.
  if (status == kStatusFileNotFound || status == kStatusFileNotFound1974) {
    FreeBuffersKeepingStatus();
    SetStatusWord(fcb, MapFileStatus(kVerbStatusOptionalAbsent));
    StoreFileStatus();
    RecordLastFileOperation();
    return;
  }
  StoreFileStatus();
  RecordLastFileOperation();
  HandleFailedStatement();
}

// 87: run a verb on the current file.
void Verb() {
  const uint8_t verb = OperandU8(1);
  Advance(2);
  // Verbs are even numbers up to ReadPrevious. OPEN is refused because it needs the preparation
  // that OpenFile does.
  if ((verb & 1) || verb > FileVerb::ReadPrevious || verb == FileVerb::Open) RaiseInternalError(kInternalBadVerb);
  // Half the verb number is the FileOperation, so verb 6 is operation 3, "Delete" in
  // FileOperationName.
  registers.operation = static_cast<FileOperation>(verb / 2);
  CheckNotSortFile();
  ExecuteVerb(verb);
}

// 138, 139: key length.
template <unsigned W>
void KeyLength() {
  uint32_t length = W == 1 ? OperandU8(1) : OperandU16(1);
  Advance(1 + W);
  // Length 0 in the instruction stands for the length of the operand that was loaded before.
  if (length == 0) length = SendingOperand().length;
  Current()[Fcb::KeyLength] = static_cast<uint8_t>(length);
}

// 140: key of reference k: its first segment entry and the sum of its segment lengths.
void KeyOfReference() {
  const uint8_t key = OperandU8(1);
  Advance(2);
  uint8_t* fcb = Current();
  const FileConnector& connector = CurrentConnector();
  // Entries that fit into the known length of the block; a damaged SegmentCount cannot lead the
  // loops beyond it.
  const uint32_t room =
      connector.controlBlockLength > Fcb::Segments ? (connector.controlBlockLength - Fcb::Segments) / 4 : 0;
  const uint32_t entries = std::min<uint32_t>(uint32_t{LoadBe16(fcb + Fcb::SegmentCount)} + 1, room);
  // Flag 0x20 says that the key goes on in the next entry.
  auto continues = [&](uint32_t e) { return (fcb[Fcb::Segments + 4 * e] & 0x20) != 0; };
  uint32_t first = 0;
  // Skips one whole key per turn. If key 0 has two segments, entry 0 continues and entry 1 ends
  // it, so key 1 starts at entry 2.
  for (uint32_t k = 0; k < key && first < entries; ++k) {
    while (first < entries && continues(first)) ++first;
    ++first;
  }
  // The key length is the sum of its segments: 5 and 3 give 8. A key beyond the table has no
  // entries and gets 0.
  uint32_t length = 0;
  for (uint32_t e = first; e < entries; ++e) {
    length += fcb[Fcb::Segments + 4 * e + 1];
    if (!continues(e)) break;
  }
  fcb[Fcb::KeyNumber] = key;
  fcb[Fcb::KeyNumber + 1] = static_cast<uint8_t>(std::min<uint32_t>(first, 0xFF));
  fcb[Fcb::KeyLength] = static_cast<uint8_t>(length);
}

// 141: WRITE ADVANCING flags.
void Advancing() {
  const uint8_t flags = OperandU8(1);
  Advance(2);
  // After a communication description has been selected, the same opcode belongs to a message, and
  // its flags go there.
  if (registers.ccd != nullptr) {
    registers.ccd[24] = flags;
    return;
  }
  registers.operation = FileOperation::kWrite;
  uint8_t* fcb = Current();
  fcb[Fcb::Advancing] = flags;
  // Start value for files without LINAGE, for which EndOfPage then answers no.
  registers.beforeFooting = true;
  if (flags & 0x20) {
    if (CurrentConnector().controlBlockLength < Cb::LinageEnd) Inconsistent();
    // The page arithmetic runs before the WRITE verb, which then finds a plain number of lines in
    // the block.
    const FapStatus status = AdvanceLinage(flags);
    if (FapStatusByte(status) != 0) ReportStatus(status);
  }
}

// 148: record length = the ReceivingOperand's length.
void RecordLength() {
  Advance(1);
  SetLe16(Current() + Fcb::RecordLength, std::min<uint32_t>(ReceivingOperand().length, 0xFFFF));
}

// 131, 132: select a communication description.
template <unsigned W>
void SelectCommunicationDescription() {
  const uint32_t n = FileNumber<W>();
  Advance(1 + W);
  FileTableRow* row = GetFileTableEntry(n);
  // The message fields reach to byte 27, the last one being 2 bytes at 26.
  if (ControlBlockRoom(row) < 28) Inconsistent();
  uint8_t* ccd = row->controlBlock;
  registers.ccdRow = row;
  registers.ccd = ccd;
  // Emptied so that an operand of an earlier statement is not taken as the message.
  SendingOperand() = OperandRegister{};
  StoreBe16(ccd + 22, 0);
  Rsa& rsa = TheRsa();
  rsa.ModifierRegister = 0;
  const uint32_t offset = LoadBe32(ccd + 8);
  // The description stores its data as an offset into the data area; one beyond the end marks a
  // damaged program.
  if (offset > static_cast<uint64_t>(rsa.DataAreaEnd - rsa.DataArea)) Inconsistent();
  RowState& state = StateOf(row);
  state.ccdData = rsa.DataArea + offset;
  registers.ccdData = state.ccdData;
}

// Message control statements on the selected communication description: the operand and its
// fields are stored in the description, then the message-control add-on is called.
enum class McsOperand { kNone, kSending, kSendingModifier, kSendingOr22, kReceivingModifier };

template <unsigned Function, McsOperand Fields>
void MessageControl() {
  uint8_t* ccd = registers.ccd;
  if (ccd == nullptr) Inconsistent();
  Rsa& rsa = TheRsa();
  // The template argument decides while compiling which fields a function stores, so the functions
  // share one body.
  if constexpr (Fields != McsOperand::kNone) {
    const OperandRegister& operand = Fields == McsOperand::kReceivingModifier ? ReceivingOperand() : SendingOperand();
    StateOf(registers.ccdRow).ccdOperand = operand.address;
    StoreBe16(ccd + 20, static_cast<uint16_t>(std::min<uint32_t>(operand.length, 0xFFFF)));
    if constexpr (Fields == McsOperand::kSendingModifier || Fields == McsOperand::kReceivingModifier) {
      ccd[3] = static_cast<uint8_t>(rsa.ModifierRegister);
    }
    if constexpr (Fields == McsOperand::kSendingOr22) {
      StoreBe16(ccd + 22, static_cast<uint16_t>(LoadBe16(ccd + 22) | rsa.ModifierRegister));
    }
  }
  rsa.CompareResult &= static_cast<uint8_t>(~kCompareFailed);
  // Without an installed add-on the statement ends in message-control error 351.
  const uint32_t result =
      settings.messageControl != nullptr ? settings.messageControl(Function, ccd) : kStatusMcsNotAvailable;
  // Each message statement ends its selection, and does so before the result is looked at, so that
  // a raised error leaves none behind.
  registers.ccd = nullptr;
  registers.ccdRow = nullptr;
  registers.ccdData = nullptr;
  // 0 is success and 1 a condition for the program to test. Another result is raised as an error:
  // 5 becomes 5 in the second byte above the error type.
  if (result == 0) return;
  if (result == 1) {
    rsa.CompareResult |= kCompareFailed;
    return;
  }
  // A status already in the message-control error form is raised as it is.
  RaiseRuntimeError((result & 0xFF) == kErrorTypeMessageControl ? result
                                                                : (result & 0xFF) << 8 | kErrorTypeMessageControl);
}

// Extended 19: handle a failed statement of the current file.
void FailedStatement() { HandleFailedStatement(); }

// Extended 50: the END-OF-PAGE condition of the last WRITE ADVANCING.
void EndOfPage() {
  Rsa& rsa = TheRsa();
  // The bit is set when the last advance reached the footing line or went past the page.
  rsa.CompareResult =
      static_cast<uint8_t>((rsa.CompareResult & ~kCompareFailed) | (registers.beforeFooting ? 0 : kCompareFailed));
}

// 118: a runtime value into A0.
void RuntimeValue() {
  const unsigned sub = OperandU8(1);
  int32_t value = 0;
  // Sub-codes are even, from 0 to 16 without 10; anything else is refused before the loaders see
  // it.
  const bool known = sub % 2 == 0 && sub <= 16 && sub != 10;
  // The file values are tried first, and the register values only for sub-codes that are not among
  // them.
  if (!known || !(LoadFileRuntimeValue(sub, &value) || LoadRegisterValue(sub, &value))) {
    RaiseInternalError(kInternalBadRuntimeValue);
  }
  Advance(2);
  NumFromInt32(TheAccumulators().a[0], 0, value);
}

}  // namespace

FileStatementRegisters& TheFileStatementRegisters() { return registers; }
const LastFileOperation& TheLastFileOperation() { return lastOperation; }
// Back to the unrecorded state, so that an earlier operation is not shown as the last one.
void ForgetLastFileOperation() { lastOperation = LastFileOperation{}; }

const char* FileOperationName(FileOperation operation) {
  static constexpr const char* kNames[] = {
      "Close",   "CloseUnit", "DeleteRandom", "Delete",      "Open",  "ReadRandom",   "ReadNext",       "RewriteRandom",
      "Rewrite", "Start",     "Unlock",       "WriteRandom", "Write", "ReadPrevious", "CloseStructure", "DeleteFile"};
  const int n = static_cast<int>(operation);
  // A value without a name, such as one outside the 16 entries, gives an empty text instead of
  // reading past the table.
  return n >= 0 && n < 16 ? kNames[n] : "";
}

FileTableRow* GetFileTableEntry(uint32_t n) {
  // File numbers refer to the table of the nest, which contained programs share.
  const LoadedProgram* nest = TheExecContext().nest;
  if (nest == nullptr || nest->fileTable == nullptr || n >= nest->fileCount) Inconsistent();
  return &nest->fileTable[n];
}

FileConnector& ConnectorOfRow(FileTableRow* row) { return StateOf(row).connector; }

// Stores a computed number in the field its sub-code names; ok tells whether the conversion
// succeeded. False means that the sub-code is no file field and nothing was changed.
bool ApplyFileItemValue(unsigned subCode, uint32_t v, bool ok) {
  switch (subCode) {
    case 4: {
      uint8_t* fcb = Current();
      StoreBe32(fcb + Fcb::KeyNumber, v);
      // A key that did not convert is still stored but marked, so the verb can tell it from a
      // valid record number.
      fcb[Fcb::KeyInvalid] = ok ? 0 : 1;
      return true;
    }
    case 6:
      SetLe16(Current() + Fcb::RecordLength, v & 0xFFFF);
      return true;
    case 8:
    case 10:
      SetLe16(Current() + Cb::AdvancingCount, v & 0xFFFF);
      return true;
    case 34:
    case 36:
      if (registers.ccd == nullptr) Inconsistent();
      // Sub-code 36 accepts 0 to 3 and stores 0 for larger values.
      if (subCode == 34)
        StoreBe16(registers.ccd + 26, static_cast<uint16_t>(v));
      else
        StoreBe16(registers.ccd + 22, static_cast<uint16_t>(v <= 3 ? v : 0));
      return true;
    case 50: {
      uint8_t* fcb = Current();
      const uint32_t w = ok && v <= 0xFFFF ? v : 0xFFFF;
      // Can only shorten the key: with length 10, a value of 4 gives 4, while 12, 0 and a failed
      // conversion leave 10.
      if (w != 0 && w < fcb[Fcb::KeyLength]) fcb[Fcb::KeyLength] = static_cast<uint8_t>(w);
      return true;
    }
    default:
      return false;
  }
}

bool LoadFileRuntimeValue(unsigned subCode, int32_t* value) {
  switch (subCode) {
    case 0:
      if (CurrentConnector().controlBlockLength < Cb::LinageEnd) Inconsistent();
      *value = Le16(Current() + Cb::LinageCounter);
      return true;
    case 2:
      *value = Le16(Current() + Fcb::LengthRead);
      // The length just read is also kept as the count for items of variable size.
      TheRsa().DependingCount = static_cast<uint32_t>(*value);
      return true;
    case 4:
      *value = static_cast<int32_t>(LoadBe32(Current() + Fcb::RecordNumber));
      return true;
    default:
      return false;
  }
}

void BindUseDeclaratives(ProgramEntry* entry) {
  if (entry == nullptr || entry->loaded == nullptr) return;
  const LoadedProgram& p = *entry->loaded;
  // The file table belongs to the outermost program, so the file numbers in the USE rows are
  // looked up there and not in the program itself.
  ProgramEntry* outermost = entry->outermost != nullptr ? entry->outermost : entry;
  const LoadedProgram* nest = outermost->loaded != nullptr ? outermost->loaded : &p;
  const uint16_t global = p.objectVersion >= 2 ? p.header.GlobalUseMask() : 0;
  static constexpr uint16_t kOpenStateBits[9] = {0, 0x101, 0x202, 0x404, 0x808, 0, 0, 0x1, 0x8};
  // The visitor returns false throughout, so that every row is handled and not just the first.
  VisitGlobalUseRows(p, [&](uint16_t file, uint16_t value, uint16_t mask) {
    if (nest->fileTable == nullptr || file >= nest->fileCount) return false;
    uint8_t* fcb = nest->fileTable[file].controlBlock;
    if (ControlBlockRoom(&nest->fileTable[file]) < Fcb::MinimumSize) return false;
    const uint16_t m = mask | global;
    const uint8_t state = fcb[Fcb::OpenState];
    // The upper byte of the mask is folded onto the lower one, so a bit in either half lets the
    // state's low bits through: mask 0x0400 becomes 0x0404.
    uint16_t word = static_cast<uint16_t>(((state <= 8 ? kOpenStateBits[state] : 0) | 0x10) & ((m >> 8) | m));
    word |= value;
    // An open file also gets the program's procedure for its mode; a closed one has no mode yet.
    if (state != kOpenClosed) word |= ProgramUse(p, state);
    StoreBe16(fcb + Fcb::SelectedUse, word);
    return false;
  });
}

void CloseProgramFiles(ProgramEntry* entry) {
  // A program that uses the table of another must leave these files open for the owner.
  if (entry == nullptr || entry->loaded == nullptr || !(entry->loaded->owns & kOwnsFileTable)) return;
  LoadedProgram& p = *entry->loaded;
  auto& states = RowStates();
  for (uint32_t f = 0; f < p.fileCount; ++f) {
    FileTableRow* row = &p.fileTable[f];
    auto it = states.find(row);
    if (it == states.end()) continue;
    // Closed only if the state still belongs to the row's present block. EXTERNAL files stay open
    // for the other programs until CloseExternalFiles.
    if (it->second->controlBlock == row->controlBlock && row->controlBlock[Fcb::OpenState] != kOpenClosed &&
        row->external == nullptr) {
      ExecuteFileVerb(FileVerb::Close, &it->second->connector);
      ExecuteFileVerb(FileVerb::FreeBuffers, &it->second->connector);
    }
    // The registers must not keep pointing at a row whose table is about to go.
    if (registers.currentRow == row || registers.declaredRow == row || registers.ccdRow == row) registers = {};
    states.erase(it);
  }
}

void CloseExternalFiles() {
  auto& states = RowStates();
  for (auto& [connector, file] : SharedFiles()) {
    FileTableRow* row = &file->row;
    auto it = states.find(row);
    // A shared row without a state has no connector through which it could be closed.
    if (it == states.end()) continue;
    if (row->controlBlock[Fcb::OpenState] != kOpenClosed) {
      ExecuteFileVerb(FileVerb::Close, &it->second->connector);
      ExecuteFileVerb(FileVerb::FreeBuffers, &it->second->connector);
    }
    states.erase(it);
  }
  // Must come before clear, since the test reads the row that clear frees.
  if (registers.currentRow != nullptr && registers.currentRow->program == nullptr) registers = {};
  SharedFiles().clear();
}

uint8_t* SortSelectFile(uint32_t row, FileConnector** connector) {
  SelectFile(row);
  // The connector belongs to the row's state and stays valid until that state is replaced or
  // erased.
  if (connector != nullptr) *connector = &CurrentConnector();
  return Current();
}

FapStatus SortOpenFile(uint32_t row, uint8_t options) {
  registers.operation = FileOperation::kOpen;
  SelectFile(row);
  uint8_t* fcb = Current();
  if (fcb[Fcb::OpenState] != kOpenClosed) {
    // Unlike OpenFile, this takes no failure road: the status is stored and returned, and the sort
    // decides what follows.
    SetStatusWord(fcb, MapFileStatus(kStatusAlreadyOpen));
    StoreFileStatus();
    return StatusWord(fcb);
  }
  ResolveOpenItems(true);
  if (fcb[Cb::Flags] & kFlagLinage) {
    if (CurrentConnector().controlBlockLength < Cb::LinageEnd) Inconsistent();
    SetLe16(fcb + Cb::LinageCounter, 1);
    fcb[Fcb::KeyLength] = settings.linagePagesPerPhysicalPage;
    // The same condition as an OPEN for output in OpenFile, tested on the option bits before 2 is
    // added.
    if ((options & 0x06) == 0x04 && !EvaluateLinage()) {
      SetStatusWord(fcb, MapFileStatus(kStatusBadLinage));
      StoreFileStatus();
      return StatusWord(fcb);
    }
    SetLe16(fcb + Cb::TopValue, 0);
  }
  fcb[Fcb::Verb] = FileVerb::Open;
  fcb[Fcb::Options] = options;
  ExecuteFileVerb(FileVerb::Open, &CurrentConnector());
  if (OsBreakRequested()) RaiseRuntimeError(kStatusOperatorTermination);
  StoreFileStatus();
  RecordLastFileOperation();
  const FapStatus status = StatusWord(fcb);
  if (FapStatusByte(status) >= 0x10) {
    // A failed OPEN frees its buffers and leaves the lock off, so the program can still use the
    // file itself.
    FreeBuffersKeepingStatus();
  } else {
    // Opened by the sort: the program's own statements on the file are refused until the sort
    // closes it.
    fcb[Fcb::LockFlags] |= kLockSortFile;
  }
  return status;
}

FapStatus SortFileVerb(uint32_t row, uint8_t verb, uint8_t options, bool checkBreak) {
  registers.operation = static_cast<FileOperation>(verb / 2);
  SelectFile(row);
  uint8_t* fcb = Current();
  fcb[Fcb::Verb] = verb;
  fcb[Fcb::Options] = options;
  // A WRITE keeps the record length its caller has set; the other verbs start from the maximum.
  if (verb != FileVerb::Write && verb != FileVerb::WriteKey)
    SetLe16(fcb + Fcb::RecordLength, LoadBe16(fcb + Fcb::MaxRecord));
  if (fcb[Fcb::Organisation] == kOrgSequential && (verb == FileVerb::Write || verb == FileVerb::WriteKey)) {
    fcb[Fcb::Advancing] = 0;
    SetLe16(fcb + Cb::AdvancingCount, (fcb[Cb::Flags] & kFlagLinage) ? 1 : 0);
    if (fcb[Cb::Flags] & kFlagLinage) {
      // A LINAGE file: each record after advancing one line, a full page starting the next.
      if (CurrentConnector().controlBlockLength < Cb::LinageEnd) Inconsistent();
      // 0x20 marks LINAGE handling and 0x01 a number of lines; the count of 1 was stored just
      // above.
      constexpr uint8_t kAdvanceOneLine = 0x21;
      fcb[Fcb::Advancing] = kAdvanceOneLine;
      if (const FapStatus status = AdvanceLinage(kAdvanceOneLine); FapStatusByte(status) != 0) {
        SetStatusWord(fcb, MapFileStatus(status));
        StoreFileStatus();
        RecordLastFileOperation();
        return StatusWord(fcb);
      }
    }
  }
  ExecuteFileVerb(verb, &CurrentConnector());
  if (checkBreak && OsBreakRequested()) RaiseRuntimeError(kStatusOperatorTermination);
  StoreFileStatus();
  RecordLastFileOperation();
  const FapStatus status = StatusWord(fcb);
  // The lock goes even when the CLOSE failed, or the program's own statements on the file would
  // stay refused.
  if (verb == FileVerb::Close) {
    FreeBuffersKeepingStatus();
    fcb[Fcb::LockFlags] &= static_cast<uint8_t>(~kLockSortFile);
  }
  return status;
}

bool SortPerformUseProcedure(uint32_t row) {
  SelectFile(row);
  uint8_t* fcb = Current();
  unsigned mode = fcb[Fcb::OpenState];
  // The sort keeps its options in the block, not in the ModifierRegister that OpenModeOfOptions
  // reads.
  if (mode == kOpenClosed && fcb[Fcb::Verb] == FileVerb::Open) mode = (fcb[Fcb::Options] & 0x06) + 2;
  SelectUseProcedure(mode, true);
  const uint16_t use = LoadBe16(fcb + Fcb::SelectedUse);
  // False tells the sort that no procedure exists, so it has to deal with the error itself.
  if (use == 0 || use == kUseNotSearched) return false;
  uint16_t procedure = use;
  // The marker stands in for a return address. For a procedure of a containing program it also
  // carries the low three bytes of the resume address, read after EnterDeclaringProgram.
  uint32_t marker = 0xFE000000u;
  if (registers.declaredFile[Fcb::LockFlags] & kLockForeignUse) {
    procedure = EnterDeclaringProgram(StateOf(registers.declaredRow).declaringProgram, fcb, use);
    marker = 0xFC000000u | uint32_t{fcb[27]} << 16 | uint32_t{fcb[28]} << 8 | fcb[29];
  }
  const uint32_t procedureEntry = ProcedureEntry(procedure);
  // Set before the procedure is performed, because PerformProcedure takes no return address as an
  // argument.
  TheExecContext().returnMarker = marker;
  PerformProcedure(procedureEntry & 0xFFFF, procedureEntry >> 16);
  return true;
}

void SortStoreRelativeKey(uint32_t row, uint32_t recordNumber) {
  SelectFile(row);
  const uint16_t item = LoadBe16(registers.declaredFile + Cb::RelativeKeyItem);
  if (item == 0) return;
  const Dope* key = GetItemDope(0, item);
  if (key == nullptr || key->address == nullptr) return;
  // A local accumulator, so that the numbers the program holds in its own are not disturbed.
  NumericAccumulator value;
  NumFromUInt32(value, 0, recordNumber);
  // A record number that does not fit the key item does not stop the sort.
  IgnoreFault(StoreNumeric(value, *key));
}

void SortReportFileError(uint32_t row, FapStatus status) {
  SelectFile(row);
  uint8_t* fcb = Current();
  // The status is stored as given, without MapFileStatus, since the values returned by the sort
  // functions here come from the block already.
  SetStatusWord(fcb, status);
  StoreFileStatus();
  const std::string name = TrimmedText(ItemOf(LoadBe16(registers.declaredFile + Cb::NameItem)));
  const FileConnector& connector = CurrentConnector();
  const std::string& path = connector.completeName.empty() ? connector.assignedName : connector.completeName;
  ReportFileIoError(status, name, path);
}

void InstallFileOpcodes(OpcodeTables& t) {
  t.Both(Opcode::kVerb, Verb);
  t.Both(Opcode::kGetVal, RuntimeValue);
  // The 8 and 16 forms differ only in the width of the file number, so one template body serves
  // both.
  t.Both(Opcode::kOpen8, OpenFile<1>);
  t.Both(Opcode::kOpen16, OpenFile<2>);
  t.Both(Opcode::kSelCd8, SelectCommunicationDescription<1>);
  t.Both(Opcode::kSelCd16, SelectCommunicationDescription<2>);
  t.Both(Opcode::kFile8, BeginFileStatement<1>);
  t.Both(Opcode::kFile16, BeginFileStatement<2>);
  t.Both(Opcode::kKeyLen8, KeyLength<1>);
  t.Both(Opcode::kKeyLen16, KeyLength<2>);
  t.Both(Opcode::kKeyRef, KeyOfReference);
  t.Both(Opcode::kAdvance, Advancing);
  t.Both(Opcode::kRecLen, RecordLength);
  t.Both(Opcode::kDelFile8, DeleteFile<1>);
  t.Both(Opcode::kDelFile16, DeleteFile<2>);
  t.extended.entries[ExtendedOpcode::kFileFail] = FailedStatement;
  t.extended.entries[ExtendedOpcode::kEop] = EndOfPage;
  // The number is passed to the add-on as the function, and the second argument says which operand
  // fields it needs beforehand.
  t.extended.entries[ExtendedOpcode::kMcs1] = MessageControl<1, McsOperand::kNone>;
  t.extended.entries[ExtendedOpcode::kMcs2] = MessageControl<2, McsOperand::kSending>;
  t.extended.entries[ExtendedOpcode::kMcs6] = MessageControl<6, McsOperand::kSending>;
  t.extended.entries[ExtendedOpcode::kMcs3] = MessageControl<3, McsOperand::kSendingModifier>;
  t.extended.entries[ExtendedOpcode::kMcs5] = MessageControl<5, McsOperand::kSendingOr22>;
  t.extended.entries[ExtendedOpcode::kMcs4] = MessageControl<4, McsOperand::kReceivingModifier>;
}

}  // namespace zep::engine
