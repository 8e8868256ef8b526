// SORT and MERGE statements: the sort-merge block of the statement, its keys, the USING and
// GIVING files, and the INPUT and OUTPUT PROCEDUREs. The procedures are compiled after the
// SORT or MERGE opcode and run in the interpreter loop as usual: the statement keeps its state
// here between RELEASE and RETURN, which add a record or deliver the next one and let the
// interpreter go on; the end of a procedure moves the statement on. So no jump crosses C++
// frames. The ordering itself is the sort engine's (engine/files/sort).
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/base/charsets.h"
#include "engine/base/runtime_errors.h"
#include "engine/core/rsa.h"
#include "engine/files/sort/sort_engine.h"
#include "engine/files/sort/sort_settings.h"
#include "engine/interp/descriptors.h"
#include "engine/interp/exec_context.h"
#include "engine/interp/interp_errors.h"
#include "engine/interp/interpreter.h"
#include "engine/interp/opcode_install.h"
#include "engine/interp/opcodes_file.h"
#include "engine/interp/run_unit.h"
#include "engine/interp/sort_procedures.h"

namespace zep::engine {

namespace {

constexpr FapStatus kStatusAnotherSort = 1480;     // sort-merge error 305
constexpr FapStatus kStatusReturnAfterEnd = 2504;  // sort-merge error 309
constexpr FapStatus kStatusReleaseTooShort = 919;  // on the sort-merge file
constexpr FapStatus kStatusReleaseTooLong = 1175;
constexpr FapStatus kStatusMergeTooShort = 836;
constexpr uint8_t kOpenSortMerge = 10;
constexpr uint8_t kOptionsInput = 0x00, kOptionsOutput = 0x84;
constexpr uint8_t kOrgRelative = 4, kOrgIndexed = 6;
constexpr uint8_t kAccessSequential = 1;
constexpr uint16_t kDescriptionVariable = 0x0040;
constexpr uint32_t kInternalBadKeyTable = 8, kInternalBadCollating = 28;
constexpr uint32_t kAlphabetWeights = 30;

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void SetLe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void StoreBe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

[[noreturn]] void Inconsistent() { RaiseInternalError(kInternalInconsistentProgram); }

struct MergeInput {
  uint32_t row = 0;
  std::vector<uint8_t> record;
  uint32_t length = 0;
  bool atEnd = true;
};

struct GivingFile {
  uint32_t row = 0;
  bool open = false;
  uint32_t recordNumber = 0;  // relative files written by key
};

enum class Phase : uint8_t { kNone, kInputProcedure, kOutputProcedure };

// The state of the running statement.
struct SortStatement {
  bool active = false;
  bool merge = false;
  ProgramEntry* owner = nullptr;
  uint32_t sdRow = 0;
  uint8_t* sdFcb = nullptr;
  uint8_t* recordArea = nullptr;
  uint32_t maxRecord = 0, minRecord = 0;
  bool variable = false;
  SortKeys keys;
  std::vector<uint32_t> usingRows;
  std::vector<GivingFile> giving;
  bool oneGivingAtATime = false;
  RecordSorter sorter;
  std::vector<MergeInput> inputs;
  int lastInput = -1;
  Phase phase = Phase::kNone;
  bool atEndDelivered = false;
  std::vector<uint8_t> padded;   // a record padded to the maximum length
  std::vector<uint32_t> opened;  // rows of the files the statement has open
  SortProcedureHooks hooks;
};

SortStatement& Statement() {
  static SortStatement s;
  return s;
}

// ---- Clean-up ----

void MarkOpened(uint32_t row) { Statement().opened.push_back(row); }
// CLOSE of a file the statement opened.
FapStatus CloseFile(uint32_t row) {
  std::vector<uint32_t>& opened = Statement().opened;
  opened.erase(std::remove(opened.begin(), opened.end(), row), opened.end());
  return SortFileVerb(row, FileVerb::Close, 0);
}

// Ends the statement: open files are closed (unless the run is ending), the work files
// removed, the sort-merge file and the hooks reset. The closes here check for no user break:
// the clean-up runs to its end whatever ends the statement.
void CleanUp(bool closeFiles) {
  SortStatement& s = Statement();
  if (!s.active) return;
  s.active = false;
  SetCurrentSortProcedures(nullptr);
  s.hooks = {};
  s.phase = Phase::kNone;
  // The work files go first, whatever the closes below meet.
  s.sorter.Discard();
  std::vector<uint32_t> opened;
  opened.swap(s.opened);
  for (uint32_t row : opened) {
    uint8_t* fcb = SortSelectFile(row, nullptr);
    if (closeFiles && fcb[Fcb::OpenState] != kOpenClosed) {
      IgnoreStatus(SortFileVerb(row, FileVerb::Close, 0, false));
    } else {
      fcb[Fcb::LockFlags] &= static_cast<uint8_t>(~kLockSortFile);
    }
  }
  for (GivingFile& g : s.giving) g.open = false;
  s.inputs.clear();
  s.padded.clear();
  s.padded.shrink_to_fit();
  if (s.sdFcb != nullptr) s.sdFcb[Fcb::OpenState] = kOpenClosed;
  if (s.owner != nullptr) s.owner->Clear(kEntryInSortProcedure);
  s.owner = nullptr;
  s.sdFcb = nullptr;
}

// Ends the statement with its result: a status with an error type is raised.
void EndStatement(FapStatus status) {
  CleanUp(true);
  if ((status & 0xFF) != 0) RaiseRuntimeError(status);
}

// A file error of the statement: the statement is ended, then the run with the file's I/O
// error.
[[noreturn]] void FileFailure(uint32_t row, FapStatus status) {
  CleanUp(true);
  SortReportFileError(row, status);
}
[[noreturn]] void SortMergeFileFailure(FapStatus status) { FileFailure(Statement().sdRow, status); }

// An engine status: a file status of a work file ends the run as an I/O error of the sort-merge
// file; the sort's own statuses end the statement.
[[noreturn]] void EngineFailure(FapStatus status) {
  if ((status & 0xFF) == kErrorTypeOperator) {
    EndStatement(status);
    RaiseRuntimeError(status);
  }
  SortMergeFileFailure(status);
}

// ---- USE procedures of USING and GIVING files ----

// Thrown by the declarative-end hook: it ends the inner interpreter run of a USE procedure
// (unwinding its frames) back to the sort that performed the procedure.
struct DeclarativeEnded {};
void DeclarativeEndHook(int) { throw DeclarativeEnded{}; }

// The declarative check of a failed operation of a USING or GIVING file: its USE procedure
// runs and the statement goes on; without one the run ends with the file's I/O error.
void Declaratives(uint32_t row, FapStatus status) {
  Rsa& rsa = TheRsa();
  const uint32_t position = rsa.InstructionPointer;
  const auto line = rsa.StatementLine;
  const auto statement = rsa.StatementIndex;
  const FileStatementRegisters registers = TheFileStatementRegisters();
  if (!SortPerformUseProcedure(row)) FileFailure(row, status);
  SetSortDeclarativeEndHook(DeclarativeEndHook);
  try {
    RunInterpreter();
  } catch (const DeclarativeEnded&) {
  }
  SetSortDeclarativeEndHook(nullptr);
  rsa.InstructionPointer = position;
  rsa.StatementLine = line;
  rsa.StatementIndex = statement;
  TheFileStatementRegisters() = registers;
}

// ---- Set-up ----

Dope* KeyItem(const uint8_t* reference) {
  const uint16_t first = Be16(reference);
  if ((first & 0xC000) == 0xC000) RaiseInternalError(kInternalBadKeyTable);
  if ((first & 0xC000) == 0x8000) {
    const uint32_t word = Be32(reference);
    const unsigned table = (word >> 28) & 0x3;
    if (table > 1) RaiseInternalError(kInternalBadKeyTable);
    return GetItemDope(table, word & 0xFFFFFF);
  }
  return GetItemDope(first >> 14, first & 0x3FFF);
}

void SetUp(uint32_t rowNumber) {
  SortStatement& s = Statement();
  FileTableRow* row = GetFileTableEntry(rowNumber);
  const LoadedProgram* p = row->program;
  const uint8_t* smb = row->controlBlock;
  if (p == nullptr || smb == nullptr || smb < p->data || smb + 36 > p->data + p->dataSize) Inconsistent();
  const uint64_t room = static_cast<uint64_t>(p->data + p->dataSize - smb);
  const uint16_t keyCount = Be16(smb + 4);
  const uint16_t usingCount = Be16(smb + 12), usingAt = Be16(smb + 14);
  const uint16_t givingCount = Be16(smb + 16), givingAt = Be16(smb + 18);
  if (36 + 6 * uint64_t{keyCount} > room || (usingCount != 0 && usingAt + 4 * uint64_t{usingCount} > room) ||
      (givingCount != 0 && givingAt + 4 * uint64_t{givingCount} > room)) {
    Inconsistent();
  }
  s.keys = SortKeys{};
  s.usingRows.clear();
  s.giving.clear();
  s.inputs.clear();
  s.lastInput = -1;
  s.phase = Phase::kNone;
  s.atEndDelivered = false;
  s.hooks = {};
  s.merge = smb[1] != 2;
  s.sdRow = Be16(smb + 2);
  for (unsigned i = 0; i < usingCount; ++i) s.usingRows.push_back(Be16(smb + usingAt + 4 * i));
  for (unsigned i = 0; i < givingCount; ++i) s.giving.push_back(GivingFile{Be16(smb + givingAt + 4 * i)});

  FileConnector* sd = nullptr;
  s.sdFcb = SortSelectFile(s.sdRow, &sd);
  s.maxRecord = Be16(s.sdFcb + Fcb::MaxRecord);
  s.variable = (Be16(s.sdFcb + Fcb::Description) & kDescriptionVariable) != 0;
  s.minRecord = s.variable ? Be16(s.sdFcb + Fcb::MinRecord) : 0;
  const Dope* record = GetItemDope(0, Be16(s.sdFcb + 12));
  if (record == nullptr || record->address == nullptr || record->length < s.maxRecord || s.maxRecord == 0) {
    Inconsistent();
  }
  s.recordArea = record->address;

  ProgramEntry* entry = TheRunUnit().current;
  if (entry == nullptr || entry->loaded == nullptr) Inconsistent();
  const bool nibbles = (entry->loaded->objectFlags & kSortObjectFlagNibbles) != 0;
  switch (Be16(smb + 6)) {
    case 0:
    case 2:
    case 3:
      break;
    case 4:
      s.keys.weights = BuiltInEbcdicTable();
      break;
    case 6: {
      const Dope* alphabet = KeyItem(smb + 8);
      if (alphabet == nullptr || alphabet->address == nullptr || alphabet->length < kAlphabetWeights + 256) {
        Inconsistent();
      }
      s.keys.weights = alphabet->address + kAlphabetWeights;
      break;
    }
    default:
      RaiseInternalError(kInternalBadCollating);
  }
  s.keys.lowNibbles = nibbles;
  s.keys.sequenceSize = !s.merge && (smb[0] & 0x01) ? 4 : 0;
  for (unsigned k = 0; k < keyCount; ++k) {
    const uint8_t* e = smb + 36 + 6 * k;
    const Dope* item = KeyItem(e + 2);
    if (item == nullptr || item->address == nullptr || item->address < s.recordArea ||
        item->address + item->length > s.recordArea + s.maxRecord) {
      Inconsistent();
    }
    KeyDescriptor d;
    d.offset = static_cast<uint16_t>(item->address - s.recordArea);
    d.length = static_cast<uint16_t>(item->length);
    d.type = SortKeyTypeOf(item->workCode, nibbles);
    if (d.type == SortKeyType::kBytes && s.keys.weights != nullptr) d.type = SortKeyType::kCollated;
    d.ascending = Be16(e) == 0 ? 1 : 0;
    s.keys.keys.push_back(d);
    s.minRecord = std::max<uint32_t>(s.minRecord, uint32_t{d.offset} + d.length);
  }
  unsigned named = 0;
  for (const GivingFile& g : s.giving) {
    if (SortSelectFile(g.row, nullptr)[Fcb::AssignmentKind] != 0) ++named;
  }
  s.oneGivingAtATime = named >= 2;
  s.padded.resize(s.maxRecord);
  s.owner = entry;
  entry->Set(kEntryInSortProcedure);
  s.sdFcb[Fcb::OpenState] = kOpenSortMerge;
  s.active = true;
}

// ---- Records ----

// The record of a USING file after READ: bounded by the maximum, padded in a fixed-length
// sort; a variable one shorter than the minimum ends the run with `shortStatus`.
const uint8_t* TakeRecord(const uint8_t* area, uint32_t read, uint32_t* length, FapStatus shortStatus) {
  SortStatement& s = Statement();
  uint32_t n = std::min(read, s.maxRecord);
  if (s.variable) {
    if (n < s.minRecord) SortMergeFileFailure(shortStatus);
    *length = n;
    return area;
  }
  std::memcpy(s.padded.data(), area, n);
  std::memset(s.padded.data() + n, ' ', s.maxRecord - n);
  *length = s.maxRecord;
  return s.padded.data();
}

// READ NEXT of an input file: the record, or null when the file has ended (it is closed then).
const uint8_t* ReadInput(uint32_t row, uint32_t* length, FapStatus shortStatus) {
  const FapStatus status = SortFileVerb(row, FileVerb::ReadNext, 0);
  const uint8_t byte = FapStatusByte(status);
  if (byte == 0) {
    FileConnector* connector = nullptr;
    uint8_t* fcb = SortSelectFile(row, &connector);
    return TakeRecord(connector->recordArea, Le16(fcb + Fcb::LengthRead), length, shortStatus);
  }
  if (byte > 0x10) Declaratives(row, status);
  IgnoreStatus(CloseFile(row));
  return nullptr;
}

// OPEN INPUT of a USING file: false when it did not open.
bool OpenInput(uint32_t row) {
  const FapStatus status = SortOpenFile(row, kOptionsInput);
  const uint8_t byte = FapStatusByte(status);
  if (byte < 0x10) MarkOpened(row);
  if (byte > 0x10) Declaratives(row, status);
  return byte < 0x10;
}

void ReadMergeInput(MergeInput& in) {
  uint32_t length = 0;
  const uint8_t* record = ReadInput(in.row, &length, kStatusMergeTooShort);
  if (record == nullptr) {
    in.atEnd = true;
    return;
  }
  in.record.assign(record, record + length);
  in.length = length;
}

// The next record of the output in order: 0, 16 at the end, or a failure status.
FapStatus NextRecord(const uint8_t** record, uint32_t* length) {
  SortStatement& s = Statement();
  if (!s.merge) return s.sorter.Next(record, length);
  if (s.lastInput >= 0) ReadMergeInput(s.inputs[s.lastInput]);
  int best = -1;
  for (int i = 0; i < static_cast<int>(s.inputs.size()); ++i) {
    const MergeInput& in = s.inputs[i];
    if (in.atEnd) continue;
    if (best < 0 ||
        KeyCompare(s.keys, in.record.data(), in.length, s.inputs[best].record.data(), s.inputs[best].length) < 0) {
      best = i;
    }
  }
  s.lastInput = best;
  if (best < 0) return kSortStatusAtEnd;
  *record = s.inputs[best].record.data();
  *length = s.inputs[best].length;
  return 0;
}

// ---- GIVING ----

void OpenGiving(GivingFile& g) {
  const FapStatus status = SortOpenFile(g.row, kOptionsOutput);
  const uint8_t byte = FapStatusByte(status);
  if (byte < 0x10) MarkOpened(g.row);
  if (byte > 0x10) Declaratives(g.row, status);
  g.open = byte < 0x10;
  g.recordNumber = 0;
}

void CloseGiving(GivingFile& g) {
  if (!g.open) return;
  g.open = false;
  const FapStatus status = CloseFile(g.row);
  if (FapStatusByte(status) > 0x10) Declaratives(g.row, status);
}

// Writes the record to every open GIVING file; answers how many were written.
unsigned WriteToGiving(const uint8_t* record, uint32_t length) {
  SortStatement& s = Statement();
  unsigned written = 0;
  for (GivingFile& g : s.giving) {
    if (!g.open) continue;
    FileConnector* connector = nullptr;
    uint8_t* fcb = SortSelectFile(g.row, &connector);
    const uint32_t fileMax = Be16(fcb + Fcb::MaxRecord);
    const bool fileVariable = (Be16(fcb + Fcb::Description) & kDescriptionVariable) != 0;
    uint32_t n = s.variable ? length : s.maxRecord;
    if (!fileVariable || n > fileMax) n = fileMax;
    const uint32_t copied = std::min(n, length);
    std::memmove(connector->recordArea, record, copied);
    std::memset(connector->recordArea + copied, ' ', n - copied);
    SetLe16(fcb + Fcb::RecordLength, n);
    uint8_t verb = FileVerb::Write;
    const bool relative = fcb[Fcb::Organisation] == kOrgRelative;
    if (fcb[Fcb::AccessMode] != kAccessSequential) {
      if (relative) {
        // The next record number: the number to write and the RELATIVE KEY item's value.
        StoreBe32(fcb + Fcb::KeyNumber, ++g.recordNumber);
        fcb[Fcb::KeyInvalid] = 0;
        SortStoreRelativeKey(g.row, g.recordNumber);
        verb = FileVerb::WriteKey;
      } else if (fcb[Fcb::Organisation] == kOrgIndexed) {
        verb = FileVerb::WriteKey;
      }
    }
    const FapStatus status = SortFileVerb(g.row, verb, 0);
    const uint8_t byte = FapStatusByte(status);
    // Written sequentially (or refused at a boundary), the RELATIVE KEY item receives the number
    // of the record.
    if (relative && verb == FileVerb::Write && (byte < 0x10 || (byte >= 0x21 && byte <= 0x24))) {
      SortStoreRelativeKey(g.row, Be32(SortSelectFile(g.row, nullptr) + Fcb::RecordNumber));
    }
    if (byte > 0x10) {
      Declaratives(g.row, status);
      // A full file (boundary or disk) takes no more records.
      if (byte == 0x24 || byte == 0x34) CloseGiving(g);
      continue;
    }
    ++written;
  }
  return written;
}

void StartMerge();

// A MERGE that writes its GIVING files one after the other reads its USING files again from
// their start for every GIVING file after the first.
void RestartMerge() {
  SortStatement& s = Statement();
  for (MergeInput& in : s.inputs) {
    if (!in.atEnd) IgnoreStatus(CloseFile(in.row));
  }
  s.inputs.clear();
  s.lastInput = -1;
  StartMerge();
}

void OutputToGiving() {
  SortStatement& s = Statement();
  auto copyAll = [&] {
    const uint8_t* record = nullptr;
    uint32_t length = 0;
    for (;;) {
      const FapStatus status = NextRecord(&record, &length);
      if (status == kSortStatusAtEnd) return;
      if (status != 0) EngineFailure(status);
      if (WriteToGiving(record, length) == 0) return;
    }
  };
  if (s.oneGivingAtATime) {
    for (size_t i = 0; i < s.giving.size(); ++i) {
      OpenGiving(s.giving[i]);
      if (!s.giving[i].open) continue;
      if (i != 0 && s.merge) {
        RestartMerge();
      } else if (i != 0) {
        if (const FapStatus status = s.sorter.Rewind(); status != 0) EngineFailure(status);
      }
      copyAll();
      CloseGiving(s.giving[i]);
    }
    return;
  }
  for (GivingFile& g : s.giving) OpenGiving(g);
  if (std::any_of(s.giving.begin(), s.giving.end(), [](const GivingFile& g) { return g.open; })) copyAll();
  for (GivingFile& g : s.giving) CloseGiving(g);
}

// ---- The phases ----

bool ReleaseHook(uint32_t argument);
bool ReturnHook(uint32_t argument);

// The input has ended: the output follows, to the GIVING files (which ends the statement) or
// to the OUTPUT PROCEDURE, which the interpreter runs from where it stands.
void StartOutput() {
  SortStatement& s = Statement();
  if (!s.merge) {
    const bool rewindable = s.oneGivingAtATime && !s.giving.empty();
    if (const FapStatus status = s.sorter.Finish(rewindable); status != 0) EngineFailure(status);
  }
  if (!s.giving.empty()) {
    OutputToGiving();
    EndStatement(0);
    return;
  }
  s.phase = Phase::kOutputProcedure;
  s.hooks.release = nullptr;
  s.hooks.ret = ReturnHook;
}

void InputFromUsing() {
  SortStatement& s = Statement();
  for (uint32_t row : s.usingRows) {
    if (!OpenInput(row)) continue;
    uint32_t length = 0;
    while (const uint8_t* record = ReadInput(row, &length, kStatusReleaseTooShort)) {
      if (const FapStatus status = s.sorter.Add(record, length); status != 0) EngineFailure(status);
    }
  }
}

void StartMerge() {
  SortStatement& s = Statement();
  for (uint32_t row : s.usingRows) {
    MergeInput in;
    in.row = row;
    in.atEnd = !OpenInput(row);
    s.inputs.push_back(std::move(in));
  }
  for (MergeInput& in : s.inputs) {
    if (!in.atEnd) {
      in.atEnd = false;
      ReadMergeInput(in);
    }
  }
}

bool ReleaseHook(uint32_t argument) {
  SortStatement& s = Statement();
  if (argument == 0xFFFF) {
    s.phase = Phase::kNone;
    StartOutput();
    return true;
  }
  const uint32_t length = s.variable ? Le16(s.sdFcb + Fcb::RecordLength) : s.maxRecord;
  if (length > s.maxRecord) SortMergeFileFailure(kStatusReleaseTooLong);
  if (length < s.minRecord) SortMergeFileFailure(kStatusReleaseTooShort);
  if (const FapStatus status = s.sorter.Add(s.recordArea, length); status != 0) EngineFailure(status);
  return true;
}

bool ReturnHook(uint32_t argument) {
  SortStatement& s = Statement();
  if (argument == 0xFFFF) {
    EndStatement(0);
    return true;
  }
  if (s.atEndDelivered) EndStatement(kStatusReturnAfterEnd);
  Rsa& rsa = TheRsa();
  const uint8_t* record = nullptr;
  uint32_t length = 0;
  const FapStatus status = NextRecord(&record, &length);
  rsa.CompareResult &= static_cast<uint8_t>(~0x07);
  if (status == kSortStatusAtEnd) {
    s.atEndDelivered = true;
    rsa.CompareResult |= 0x04;
    return true;
  }
  if (status != 0) EngineFailure(status);
  const uint32_t n = std::min(length, s.maxRecord);
  std::memmove(s.recordArea, record, n);
  if (!s.variable) std::memset(s.recordArea + n, ' ', s.maxRecord - n);
  SetLe16(s.sdFcb + Fcb::LengthRead, n);
  rsa.CompareResult |= 0x02;
  return true;
}

// 152, 153: SORT or MERGE.
template <unsigned W>
void SortMergeStatement() {
  const uint32_t row = W == 1 ? OperandU8(1) : OperandU16(1);
  Advance(1 + W);
  if (TheSortSettings().memorySize == 0) RaiseRuntimeError(kSortStatusNoMemory);
  if (Statement().active) RaiseRuntimeError(kStatusAnotherSort);
  SetUp(row);
  SortStatement& s = Statement();
  SetCurrentSortProcedures(&s.hooks);
  if (s.merge) {
    StartMerge();
    StartOutput();
    return;
  }
  const SortSettings& settings = TheSortSettings();
  if (const FapStatus status = s.sorter.Begin(&s.keys, s.maxRecord, settings.memorySize, settings.intermediateFiles);
      status != 0) {
    EndStatement(status);
    return;
  }
  if (s.usingRows.empty()) {
    s.phase = Phase::kInputProcedure;
    s.hooks.release = ReleaseHook;
    return;
  }
  InputFromUsing();
  StartOutput();
}

}  // namespace

void SortOnProgramExit(ProgramEntry* entry) {
  if (entry == nullptr || !entry->Has(kEntryInSortProcedure)) return;
  entry->Clear(kEntryInSortProcedure);
  CleanUp(true);
}

void AbandonSortMerge() { CleanUp(false); }

void InstallSortOpcodes(OpcodeTables& t) {
  t.Both(Opcode::kSort8, SortMergeStatement<1>);
  t.Both(Opcode::kSort16, SortMergeStatement<2>);
}

}  // namespace zep::engine
