// CALL, CANCEL, EXIT PROGRAM, STOP RUN and the STOP literal: the argument opcodes, the
// argument block of each CALL, the entry into the callee and the return to the caller, and
// the unwinding of every active program when the run stops.
#include "engine/interp/call.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/base/diagnostic_log.h"
#include "engine/base/messages.h"
#include "engine/base/os_services.h"
#include "engine/base/runtime_errors.h"
#include "engine/core/run_state.h"
#include "engine/interp/arguments.h"
#include "engine/interp/exec_context.h"
#include "engine/interp/interp_errors.h"
#include "engine/interp/interpreter.h"
#include "engine/interp/loader/loader.h"
#include "engine/interp/native_call.h"
#include "engine/interp/opcode_install.h"
#include "engine/interp/operands.h"
#include "engine/interp/run_unit.h"
#include "engine/interp/sort_procedures.h"
#include "engine/terminal/lvio.h"

namespace zep::engine {

namespace {

constexpr uint32_t kExecStopRun = 0x0200;
constexpr uint32_t kExecTerminationText = 0x0800;
constexpr uint8_t kCompareCallFailed = 0x04;
constexpr uint32_t kCompatibilityFlags = 0x4000 | 0x0004;
constexpr int kMsgStopRun = 42;
constexpr int kMsgStopLiteral = 43;
constexpr int kMsgLoadingSubprogram = 123;

struct CallState {
  std::vector<CobolDescriptor> pending;  // arguments built by 176 and extended 73
  CobolDescriptor returning{nullptr, 0, kOmittedWorkCode, 0, 0, nullptr};
  uint32_t callStatus = 0;
  uint16_t exceptionStatus = 0;
  ContinuePromptAnswer continueAnswer = nullptr;
};

CallState& State() {
  static CallState s;
  return s;
}

// The sending operand as a program name: trailing blanks and NULs dropped.
std::string SendingName() {
  const OperandRegister& s = SendingOperand();
  size_t n = s.address != nullptr ? s.length : 0;
  while (n > 0 && (s.address[n - 1] == ' ' || s.address[n - 1] == 0)) --n;
  return std::string(reinterpret_cast<const char*>(s.address), n);
}

void SetPending(uint32_t n, const CobolDescriptor& d) {
  std::vector<CobolDescriptor>& pending = State().pending;
  if (pending.size() <= n) pending.resize(n + 1);
  pending[n] = d;
}

// Descriptor of the sending operand: a variable-length group passes as a group; a derived
// (reference-modified) operand keeps only its own type.
CobolDescriptor SendingDescriptor() {
  const OperandRegister& s = SendingOperand();
  CobolDescriptor d{s.address, s.length, static_cast<uint16_t>(s.workCode), 0, 0, nullptr};
  if (s.workCode == WorkCode::kGRPV) d.type = static_cast<uint16_t>(WorkCode::kANS);
  if (s.flags & 0x01) return d;
  const unsigned code = static_cast<unsigned>(s.workCode);
  const uint8_t flags = code < kWorkCodeCount ? kWorkCodeTable[code].flags : 0;
  if (flags & kWorkCodeHasDigits) {
    d.digits = static_cast<uint8_t>(s.digits);
    d.scale = static_cast<int8_t>(s.scale);
  }
  if (flags & kWorkCodeHasPicture) d.picture = s.picture;
  return d;
}

uint16_t& ArgumentCounter() {
  static uint16_t counter = 0;
  return counter;
}

// 176: next argument from the sending operand.
void NextArgument() {
  SetPending(ArgumentCounter()++, SendingDescriptor());
  Advance(1);
}
// Extended 73: next argument omitted.
void OmitNextArgument() {
  CobolDescriptor d;
  OmitDescriptor(d);
  SetPending(ArgumentCounter()++, d);
}
// Extended 72: the RETURNING entry.
void ReturningArgument() { State().returning = SendingDescriptor(); }

// The executing program's place; resident code is segment 0 of a location.
CodeLocation CurrentLocation() {
  const Rsa& rsa = TheRsa();
  const uint16_t segment = IsResidentSegment(rsa.CurrentSegment) ? 0 : rsa.CurrentSegment;
  return CodeLocation{rsa.StatementLine, rsa.StatementIndex, segment, rsa.InstructionPointer};
}

// Pops the current argument block and makes its caller the executing program again, with
// the InstructionPointer at the return marker.
void ResumeCaller(bool countJump) {
  Rsa& rsa = TheRsa();
  ArgumentList* list = rsa.Arguments;
  ProgramEntry* caller = list->caller;
  const uint32_t marker = list->returnMarker;
  rsa.StatementLine = list->statementLine;
  rsa.StatementIndex = list->statementIndex;
  rsa.Arguments = list->previous;
  FreeArgumentList(list);
  TheErrorFrameStack().Pop();
  ActivateProgram(caller);
  rsa.CurrentSegment = kSegmentNone;
  ChangeSegment(marker, 255);
  ChangeSegment(marker, 0);
  JumpTo(marker & kOffsetMask);
  if (countJump) CountJump();
}

void DisplayStopReport() {
  ClearInsertionValues();
  SetErrorTypeInsertions(kErrorTypeComplete);
  SetLineInsertion();
  SetProgramInsertions(TheErrorFrameStack().CurrentProgram());
  if (TheRsa().ExecFlags & kExecTerminationText) {
    uint32_t length = 0;
    const char* text = nullptr;
    if (FetchRunMessage(kMsgStopRun, 5, &length, &text) == 0 && text != nullptr) {
      SaveTerminationText(text, length);
    }
    return;
  }
  DisplayRunMessage(kMsgStopRun, 5);
}

ProgramLeaveHook programLeaveHook = nullptr;

// Steps 1-6 of the exit of the executing program; ends the run at the main program.
void LeaveProgram() {
  Rsa& rsa = TheRsa();
  if (programLeaveHook != nullptr && (rsa.ExecFlags & (kExecStopRun | kExecErrorReport)) &&
      (rsa.ExecFlags & (kExecDebugger | kExecInstrumentation))) {
    programLeaveHook();
  }
  rsa.CompareResult &= static_cast<uint8_t>(~kCompareCallFailed);
  ProgramEntry* program = TheRunUnit().current;
  program->Clear(kEntryActive);
  SortOnProgramExit(program);
  if (program->Has(kEntryMainProgram)) {
    if (!(rsa.ExecFlags & kExecErrorReport)) CurrentRun().SetExitCode(ReturnStatus());
    TerminateRuntime(0);
  }
  if (program->loaded != nullptr && (program->loaded->programFlags & kProgramFlagCancelOnExit)) {
    program->Clear(kEntryCalled);
    CancelProgram(program);
  }
}

// 29: CALL.
void Call() {
  Rsa& rsa = TheRsa();
  CallState& state = State();
  uint32_t count = OperandU16(1);
  uint32_t at = 3;
  std::vector<CobolDescriptor> arguments;
  if (count == 0xFFFF) {
    count = ArgumentCounter();
    ArgumentCounter() = 0;
    arguments.assign(state.pending.begin(), state.pending.begin() + std::min<size_t>(count, state.pending.size()));
    arguments.resize(count);
  } else {
    arguments.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t length = 0;
      const Dope* d = ReadItemReference(at, &length);
      DescriptorFromDope(arguments[i], *d);
      at += length;
    }
  }
  const std::string name = SendingName();
  ArgumentList* list = AllocateArgumentList(count);
  if (list == nullptr) RaiseRuntimeError(kStatusNoMemoryCell);
  std::copy(arguments.begin(), arguments.end(), list->arguments);
  list->count = static_cast<uint16_t>(count);
  list->returning = state.returning;
  OmitDescriptor(state.returning);
  ProgramEntry* caller = TheRunUnit().current;
  list->caller = caller;
  list->previous = rsa.Arguments;
  list->returnMarker = (rsa.InstructionPointer + at) | uint32_t{static_cast<uint8_t>(rsa.CurrentSegment)}
                                                           << kSegmentShift;
  list->statementLine = rsa.StatementLine;
  list->statementIndex = rsa.StatementIndex;
  CodeLocation returnAt = CurrentLocation();
  returnAt.offset = rsa.InstructionPointer;
  TheErrorFrameStack().Push(ErrorCallFrame{TheErrorFrameStack().CurrentProgram(), returnAt});
  rsa.Arguments = list;
  rsa.StatementLine = 0;
  TheExecContext().returnMarker = 0xFF000000;

  ProgramEntry* callee = nullptr;
  SetCurrentProgramName(name.data(), name.size());
  uint32_t status = name.empty() ? FapStatus(ProcedureError(202)) : LoadCalledProgram(0, &callee);
  if (status == 0 && callee != nullptr && callee->Has(kEntryNonCobol)) {
    state.callStatus = 0;
    CallNonCobolProgram(callee);
    return;
  }
  if (status == 0 && callee != nullptr && callee->loaded != nullptr && caller->loaded != nullptr) {
    const LoadedProgram& in = *callee->loaded;
    const LoadedProgram& out = *caller->loaded;
    uint32_t mask = kCompatibilityFlags;
    if (in.objectVersion < 6 || out.objectVersion < 6) mask &= ~0x4000u;
    if ((in.objectFlags & mask) != (out.objectFlags & mask)) status = ProcedureError(206);
  }
  if (status != 0 || callee == nullptr) {
    state.callStatus = status != 0 ? status : ProcedureError(204);
    if (callee != nullptr && callee->Has(kEntryLoading)) CancelProgram(callee);
    ResumeCaller(false);
    rsa.CompareResult |= kCompareCallFailed;
    return;
  }
  state.callStatus = 0;
  callee->Set(kEntryActive);
  if (TheRunUnit().current != callee) ActivateProgram(callee);
  const LoadedProgram& in = *callee->loaded;
  if (in.itemAddressTable != nullptr) {
    const uint32_t mode = in.objectVersion >= 7 ? in.header.ParameterMode() : 0;
    if (mode == 4)
      LoadParameterAddresses();
    else if (mode == 1 || mode == 2)
      ResetItemAddressTable(in.itemAddressRows + 1);
  }
  ResetLinkageDopes(TheExecContext().table0);
  rsa.CurrentSegment = kSegmentNone;
  GoToProcedure(0);
}

// 48: a CALL without ON EXCEPTION that failed ends the run with its status.
void CheckCall() {
  if (TheRsa().CompareResult & kCompareCallFailed) {
    ReportLoadErrors(kMsgLoadingSubprogram);
    RaiseRuntimeError(State().callStatus);
  }
  Advance(1);
}

// 30: CANCEL.
void Cancel() {
  Advance(1);
  const std::string name = SendingName();
  if (name.empty()) return;
  ProgramEntry* entry = nullptr;
  if (!LookupProgramEntry(name.data(), name.size(), &entry) || entry == nullptr) return;
  if (entry->Has(kEntryAlternate) && entry->library != nullptr) entry = entry->library;
  if (entry->Has(kEntryActive)) RaiseProcedureError(201);
  entry->Clear(kEntryCalled);
  CancelProgram(entry);
}

void ExitProgramOpcode() { ExitProgram(); }

void StopRunOpcode() { StopRun(); }

// Extended 35: shows the literal and asks whether to go on; any answer but Y stops the run.
void StopLiteral() {
  const OperandRegister& s = SendingOperand();
  uint32_t limit = 80;
  const char* env = nullptr;
  if (OsGetEnv("KV_STOP_MESSAGE_LENGTH", &env) == 0 && env != nullptr) {
    long n = std::strtol(env, nullptr, 10);
    limit = static_cast<uint32_t>(std::clamp<long>(n, 32, 255));
  }
  const uint32_t shown = std::min(s.address != nullptr ? s.length : 0, limit);
  ClearInsertionValues();
  SetErrorTypeInsertions(kErrorTypeComplete);
  CopyInsertionValue(1, reinterpret_cast<const char*>(s.address), shown);
  SetLineInsertion();
  SetProgramInsertions(TheErrorFrameStack().CurrentProgram());
  DisplayRunMessage(kMsgStopLiteral, 5);
  SetInsertionFromMessage(1, 1, 0);
  SetInsertionFromMessage(2, 2, 0);
  char answer = ' ';
  const ContinuePromptAnswer ask = State().continueAnswer;
  const char* yes = GetInsertionValue(1);
  if (ask == nullptr || ask(&answer, yes != nullptr && *yes != '\0' ? *yes : 'Y') != 0) {
    RaiseRuntimeError(kStatusOperatorTermination);
  }
  if (answer != 'Y' && answer != 'y') StopRun();
}

// The exception status of a failed replacement of the main program.
uint16_t ChainStatus(uint32_t status) {
  if ((status & 0xFF) == '0') return 30;
  switch ((status >> 8) & 0xFF) {
    case 2:
    case 6:
      return 202;
    case 4:
      return 203;
    case 5:
      return 206;
    case 7:
      return 207;
    default:
      return 199;
  }
}

// Argument blocks allocated and not yet freed.
std::unordered_set<ArgumentList*>& LiveArgumentLists() {
  static std::unordered_set<ArgumentList*> lists;
  return lists;
}

// The arguments built so far, copied with their data into one block that outlives the
// programs they came from: the argument block of the new main program.
ArgumentList* CopyBuiltArguments(uint32_t count) {
  const std::vector<CobolDescriptor>& pending = State().pending;
  uint64_t dataSize = 0;
  for (uint32_t i = 0; i < count && i < pending.size(); ++i) dataSize += pending[i].length;
  if (dataSize > UINT32_MAX / 2) return nullptr;
  const size_t listSize = sizeof(ArgumentList) + sizeof(CobolDescriptor) * (count > 0 ? count - 1 : 0);
  auto* list = static_cast<ArgumentList*>(std::calloc(1, listSize + dataSize));
  if (list == nullptr) return nullptr;
  LiveArgumentLists().insert(list);
  OmitDescriptor(list->returning);
  list->count = static_cast<uint16_t>(count);
  uint8_t* data = reinterpret_cast<uint8_t*>(list) + listSize;
  for (uint32_t i = 0; i < count; ++i) {
    CobolDescriptor d;
    OmitDescriptor(d);
    if (i < pending.size()) d = pending[i];
    if (d.address != nullptr && d.length > 0) {
      std::memcpy(data, d.address, d.length);
      d.address = data;
      data += d.length;
    }
    list->arguments[i] = d;
  }
  return list;
}

ArgumentList*& ChainedArguments() {
  static ArgumentList* list = nullptr;
  return list;
}

// Extended 61: the program named by the sending operand replaces the run unit's main
// program and receives the arguments built so far.
void ChainProgram() {
  Rsa& rsa = TheRsa();
  const std::string name = SendingName();
  const uint32_t count = ArgumentCounter();
  SetCurrentProgramName(name.data(), name.size());
  ProgramEntry* entry = nullptr;
  uint32_t status = name.empty() ? FapStatus(ProcedureError(202)) : LocateProgramEntry(&entry);
  if (status != 0 || entry == nullptr) {
    ExceptionStatus() = ChainStatus(status != 0 ? status : ProcedureError(204));
    return;
  }
  if (entry->Has(kEntryNonCobol) || entry->Has(kEntryContained)) {
    ArgumentCounter() = 0;
    IgnoreStatus(CloseProgramFile());
    if (entry->Has(kEntryLoading)) CancelProgram(entry);
    ExceptionStatus() = 202;
    return;
  }
  ArgumentList* arguments = CopyBuiltArguments(count);
  ArgumentCounter() = 0;
  if (arguments == nullptr) {
    ExceptionStatus() = 207;
    return;
  }
  // Every other program leaves the run unit's stage: the call chain is dropped and the
  // programs are cancelled (the old main program among them).
  while (rsa.Arguments != nullptr) {
    ArgumentList* list = rsa.Arguments;
    rsa.Arguments = list->previous;
    if (list != ChainedArguments()) FreeArgumentList(list);
  }
  if (ChainedArguments() != nullptr) FreeArgumentList(ChainedArguments());
  ChainedArguments() = arguments;
  TheErrorFrameStack().Clear();
  std::vector<ProgramEntry*> others;
  ListItem* head = &TheRunUnit().programs;
  for (ListItem* item = head->next; item != head; item = item->next) {
    ProgramEntry* e = EntryFromLinks(item);
    if (e == entry) continue;
    if (e->Has(kEntryMainProgram)) e->Clear(kEntryMainProgram);
    if (e->loaded != nullptr && !e->Has(kEntryNonCobol) && !e->Has(kEntryContained)) others.push_back(e);
  }
  for (ProgramEntry* e : others) {
    e->Clear(kEntryActive | kEntryCalled);
    CancelProgram(e);
  }
  entry->Set(kEntryMainProgram);
  TheRunUnit().main = entry;
  status = PrepareProgramEntry(entry);
  if (status != 0) RaiseRuntimeError(status);
  entry->Set(kEntryActive);
  if (TheRunUnit().current != entry) ActivateProgram(entry);
  rsa.Arguments = arguments;
  ResetLinkageDopes(TheExecContext().table0);
  ExceptionStatus() = 0;
  rsa.CurrentSegment = kSegmentNone;
  GoToProcedure(0);
}

}  // namespace

// Argument blocks live outside the memory cells. Each block is recorded until it is freed, so
// that a run that ends by an error inside a called program frees the blocks still in use.
ArgumentList* AllocateArgumentList(uint32_t n) {
  const size_t size = sizeof(ArgumentList) + sizeof(CobolDescriptor) * (n > 0 ? n - 1 : 0);
  auto* list = static_cast<ArgumentList*>(std::calloc(1, size));
  if (list == nullptr) return nullptr;
  OmitDescriptor(list->returning);
  LiveArgumentLists().insert(list);
  return list;
}

// Frees a block this module allocated; one freed already (at the end of a run) is left alone.
void FreeArgumentList(ArgumentList* list) {
  if (list != nullptr && LiveArgumentLists().erase(list) != 0) std::free(list);
}

void ReleaseCallState() {
  if (ChainedArguments() != nullptr) FreeArgumentList(ChainedArguments());
  ChainedArguments() = nullptr;
  for (ArgumentList* list : LiveArgumentLists()) std::free(list);
  LiveArgumentLists().clear();
  TheRsa().Arguments = nullptr;
}

void StartMainProgram(ArgumentList* arguments) {
  Rsa& rsa = TheRsa();
  // A run in a process that ran others before starts without their call chain.
  rsa.ExecFlags &= ~(kExecStopRun | kExecErrorReport);
  rsa.CurrentSegment = kSegmentNone;
  if (ChainedArguments() != nullptr && ChainedArguments() != arguments) FreeArgumentList(ChainedArguments());
  // The main program's block has no caller: its exit ends the run.
  ChainedArguments() = arguments;
  rsa.Arguments = arguments;
  ResetLinkageDopes(TheExecContext().table0);
  ArgumentCounter() = 0;
  State().pending.clear();
  TheExecContext().jumpCounter = 0;
  GoToProcedure(0);
  RunInterpreter();
}

void SetContinuePromptAnswer(ContinuePromptAnswer answer) { State().continueAnswer = answer; }

uint32_t LastCallStatus() { return State().callStatus; }
uint16_t& ExceptionStatus() { return State().exceptionStatus; }

namespace {
struct NativeRoutineContext {
  uint32_t mainWindow = 0;
  const void* callBackTable = nullptr;
};
NativeRoutineContext& NativeContext() {
  static NativeRoutineContext context;
  return context;
}
}  // namespace

void SetNativeRoutineContext(uint32_t mainWindow, const void* callBackTable) {
  NativeContext() = {mainWindow, callBackTable};
}

void CallNonCobolProgram(ProgramEntry* routine) {
  Rsa& rsa = TheRsa();
  ArgumentList* list = rsa.Arguments;
  ProgramEntry* caller = list->caller;
  const int32_t initial = routine->Has(kEntryCalled) ? -1 : 0;
  int32_t result = -1;
  if (routine->Has(kEntryNonCobol)) {
    result = CallNonCobolEntry(routine, list->count, list->arguments, initial, NativeContext().mainWindow,
                               NativeContext().callBackTable);
  }
  routine->Set(kEntryCalled);
  if (result == 0 && rsa.Arguments == list && list->caller == caller) {
    ResumeCaller(true);
    rsa.CompareResult &= static_cast<uint8_t>(~kCompareCallFailed);
    return;
  }
  if (result == 0) {
    list->caller = caller;
    SetReturnStatus(253);
  } else {
    SetReturnStatus(static_cast<uint16_t>(result));
  }
  rsa.ExecFlags |= kExecErrorReport;
  rsa.StatementLine = 0;
  // The run ends with the routine's result as its status, not as a success.
  CurrentRun().SetExitCode(ReturnStatus());
  StopRun();
}

void ExitProgram() {
  // EXIT PROGRAM inside a USE or SORT procedure entered from another program: that program is
  // made current again and the report shows where the procedure was entered from.
  if (!(TheRsa().ExecFlags & (kExecStopRun | kExecErrorReport))) {
    if (const int frame = PendingProcedureFrame(TheRunUnit().current); frame >= 0) {
      ReturnFromDeclaringProgram(static_cast<uint16_t>(frame));
      const uint32_t marker = TheExecContext().returnMarker;
      const uint32_t segment = marker >> kSegmentShift;
      if (segment >= 1 && segment <= 128) {
        TheRsa().CurrentSegment = kSegmentNone;
        ChangeSegment(marker, 255);
        ChangeSegment(marker, 0);
        JumpTo(marker & kOffsetMask);
      }
      RaiseRuntimeError(kErrorTypeTraceback);
    }
  }
  LeaveProgram();
  Rsa& rsa = TheRsa();
  if (rsa.Arguments == nullptr) TerminateRuntime(0);
  ResumeCaller(true);
  if (rsa.Arguments != nullptr) OmitDescriptor(rsa.Arguments->returning);
}

void SetProgramLeaveHook(ProgramLeaveHook hook) { programLeaveHook = hook; }

void StopRun() {
  Rsa& rsa = TheRsa();
  rsa.ExecFlags |= kExecStopRun;
  if (!(rsa.ExecFlags & kExecErrorReport)) DisplayStopReport();
  // Every active program is left in turn, innermost first, until the main program ends the
  // run.
  for (;;) {
    LeaveProgram();
    if (rsa.Arguments == nullptr) TerminateRuntime(0);
    ArgumentList* list = rsa.Arguments;
    rsa.Arguments = list->previous;
    ProgramEntry* caller = list->caller;
    FreeArgumentList(list);
    TheErrorFrameStack().Pop();
    ActivateProgram(caller);
  }
}

void InstallCallOpcodes(OpcodeTables& t) {
  t.Both(Opcode::kCall, Call);
  t.Both(Opcode::kCancel, Cancel);
  t.Both(Opcode::kCallChk, CheckCall);
  t.Both(Opcode::kArg, NextArgument);
  t.extended.entries[ExtendedOpcode::kExitPgm] = ExitProgramOpcode;
  t.extended.entries[ExtendedOpcode::kExitPgm2] = ExitProgramOpcode;
  t.extended.entries[ExtendedOpcode::kStopLit] = StopLiteral;
  t.extended.entries[ExtendedOpcode::kStopRun] = StopRunOpcode;
  t.extended.entries[ExtendedOpcode::kReturning] = ReturningArgument;
  t.extended.entries[ExtendedOpcode::kOmit] = OmitNextArgument;
  t.extended.entries[ExtendedOpcode::kChain] = ChainProgram;
}

}  // namespace zep::engine
