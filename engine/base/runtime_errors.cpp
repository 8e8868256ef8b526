/*
 * Turns a run-time error status into displayed messages and then ends the run. RaiseRuntimeError
 * shows the error itself and then unwinds the CALL chain, with one report for each caller, before
 * the run is terminated. A report fills numbered insertion slots step by step (1 error type, 2
 * number, 3 location, 4 program name, 5 path, 6 compile date), and the message shown last draws on
 * them, so the slots must be filled before the display call. One static record holds the error
 * code text, the termination text and the flags that detect an error raised during a report. The
 * record functions at the end return pointers to static storage that the next call overwrites.
 */
#include "engine/base/runtime_errors.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/base/internal_failure.h"
#include "engine/base/messages.h"
#include "engine/core/rsa.h"
#include "engine/core/run_state.h"

namespace zep::engine {

namespace {

// One range of error types. A row covers the types from the previous row's errorBase up to its own
// errorBase minus one, so the table must stay in ascending order.
struct ErrorTypeRow {
  int message;  // name of the error type
  // Added to the number within the type to give the number shown to the user, so that rows can
  // have separate number ranges.
  uint32_t numberOffset;
  uint32_t errorBase;  // first type beyond the row
};

constexpr ErrorTypeRow kRtTypeList[] = {
    {31, 0, 160},   {32, 0, 168},   {33, 100, 176}, {34, 200, 192}, {35, 0, 200},    {36, 0, 200},
    {37, 300, 208}, {38, 350, 216}, {39, 0, 224},   {40, 400, 232}, {232, 0, 65535},
};
constexpr size_t kRtTypeListSize = sizeof kRtTypeList / sizeof kRtTypeList[0];
// Index of the row {36, 0, 200}. The row before it has the same errorBase, so a search by type
// never reaches this one and RowOf selects it by index. Inserting or removing rows ahead of it
// means changing this constant.
constexpr size_t kOperatorRow = 5;

// Class message of a system error (status 30), by the class in byte 1.
int SystemErrorClassMessage(uint32_t errorClass) {
  // Classes 1 to 21 map to messages 89 to 109, so class 3 gives 91. Class 25 has its own message,
  // and any other class falls back to the general message 88.
  if (errorClass >= 1 && errorClass <= 21) return static_cast<int>(88 + errorClass);
  if (errorClass == 25) return 233;
  return 88;
}

constexpr uint32_t kFileStatusSystemError = 0x30;
constexpr int kProcedureDetailBase = 130;
constexpr size_t kTerminationTextMax = 1023;
// Below this limit there is still room for a separator and some text: at 1017 characters the
// newline makes 1018, which leaves 5 characters before the maximum of 1023.
constexpr size_t kTerminationTextFull = 1018;
// Marks that no termination text has been saved yet; GetTerminationInfo gives it out as 0.
constexpr uint16_t kNoPhase = 65535;
constexpr size_t kProgramIdLength = 30;
constexpr size_t kObjectPathMax = 260;
constexpr size_t kFilePathShown = 319;

// State shared by the reporting steps and the record functions. ResetRuntimeErrorState restores
// these defaults, except for the two callbacks.
struct ErrorReportState {
  char errorCodeText[kIvBufferSize] = {};
  char terminationText[kTerminationTextMax + 1] = {};
  size_t terminationLength = 0;
  uint16_t firstTextPhase = kNoPhase;
  int terminationSignal = 0;
  // Set for one use: SetLineInsertion clears it whether or not it needed the saved location.
  bool savedLocationSet = false;
  CodeLocation savedLocation;
  bool messageScreenSent = false;
  bool scrollAtTermination = true;
  MessageScreenSink messageScreenSink = nullptr;
  ResidentSegmentQuery residentQuery = nullptr;
  // True from the first raise until the run is about to be terminated; a raise that finds it set
  // is an error inside a report.
  bool reportRunning = false;
  bool nestedReport = false;  // an error raised during a report is being reported
  char filePath[kFilePathShown + 1] = {};
};
ErrorReportState state;

// Returns a reference into the table, not a copy, because SetErrorTypeInsertions recognises the
// operator row by its address.
const ErrorTypeRow& RowOf(uint32_t type, uint32_t number) {
  if (type == kErrorTypeOperator && number == 0) return kRtTypeList[kOperatorRow];
  // The first row whose errorBase lies above the type wins: type 168 passes 160 and 168 and stops
  // at the row ending at 176.
  for (const ErrorTypeRow& row : kRtTypeList) {
    if (row.errorBase > type) return row;
  }
  return kRtTypeList[kRtTypeListSize - 1];
}

bool IsOperatorTermination(uint32_t status) {
  return ErrorType(status) == kErrorTypeOperator && ErrorNumber(status) == 0;
}

void CopyText(int slot, const std::string& text) { CopyInsertionValue(slot, text.data(), text.size()); }

// The last `keep` characters of a text.
std::string_view LastChars(std::string_view text, size_t keep) {
  return text.size() > keep ? text.substr(text.size() - keep) : text;
}

void SetErrorCodeText(const char* text) { std::snprintf(state.errorCodeText, sizeof state.errorCodeText, "%s", text); }

// Shows one report for the current program and location; it returns, so the caller decides how to
// go on. The message depends on whether compile information is known for a program that is not
// contained, and on whether the error is a procedure error.
void ReportRuntimeError(uint32_t status) {
  ClearInsertionValues();
  PrepareMessageScreen();
  BeginErrorReport(status);
  SetErrorTypeInsertions(status);
  SetLineInsertion();
  const ReportedProgram* program = TheErrorFrameStack().CurrentProgram();
  SetProgramInsertions(program);
  const bool procedureError = ErrorType(status) == kErrorTypeProcedure;
  // Procedure errors have a detail text each, numbered from 130: error number 4 takes message 134.
  const int detailMessage = kProcedureDetailBase + static_cast<int>(ErrorNumber(status));
  if (program != nullptr && program->hasCompileInfo && !program->contained) {
    SetCompileDateInsertion(program);
    if (procedureError) {
      SetInsertionFromMessage(7, detailMessage, 0);
      DisplayRunMessage(126, 7);
    } else {
      DisplayRunMessage(23, 6);
    }
  } else if (procedureError) {
    // Without the compile date the detail text takes slot 5, replacing the path, so this must come
    // after SetProgramInsertions.
    SetInsertionFromMessage(5, detailMessage, 0);
    DisplayRunMessage(127, 5);
  } else {
    DisplayRunMessage(47, 4);
  }
  TheRsa().ExecFlags |= kExecErrorReport;
  RunState& run = CurrentRun();
  // An operator termination or internal failure code set earlier is kept, also through the
  // traceback reports that follow; otherwise each report sets the runtime error code.
  if (run.ExitCode() != kExitOperatorTermination && run.ExitCode() != kExitInternalFailure) {
    run.SetExitCode(kExitRuntimeError);
  }
}

// SetLineInsertion reads the location from the RSA, so a caller's location must be put there
// before it can be reported.
void MakeLocationCurrent(const CodeLocation& location) {
  Rsa& rsa = TheRsa();
  rsa.StatementLine = location.lineOffset;
  rsa.StatementIndex = location.statementIndex;
  rsa.CurrentSegment = location.segment;
  rsa.InstructionPointer = location.offset;
}

// Leaves every program of the CALL chain, reporting each caller's CALL statement, then ends
// the run.
[[noreturn]] void UnwindAndEndRun() {
  ErrorFrameStack& stack = TheErrorFrameStack();
  while (stack.Depth() > 0) {
    // The frame is copied because Pop destroys the entry. Popping before the report also means
    // that an error raised during it goes on with the next caller instead of repeating this one.
    const ErrorCallFrame frame = *stack.Frame(1);
    stack.Pop();
    stack.SetCurrentProgram(frame.caller);
    MakeLocationCurrent(frame.returnLocation);
    ReportRuntimeError(kErrorTypeTraceback);
  }
  // Cleared before termination, so that an error raised while the runtime shuts down is not taken
  // for one inside this report.
  state.reportRunning = false;
  state.nestedReport = false;
  TerminateRuntime(0);
}

// PROGRAM-ID as a record shows it: 30 characters, trailing blanks as NULs, NUL-ended.
void CopyProgramId(char* target, const char* programId) {
  // The target must hold 31 bytes. strncpy adds no NUL to an id of 30 or more characters, so the
  // end comes from this clearing.
  std::memset(target, 0, kProgramIdLength + 1);
  if (programId != nullptr) std::strncpy(target, programId, kProgramIdLength);
  for (size_t i = kProgramIdLength; i > 0 && (target[i - 1] == ' ' || target[i - 1] == 0); --i) {
    target[i - 1] = 0;
  }
}

char Base40Char(unsigned code) {
  if (code >= 1 && code <= 26) return static_cast<char>('A' + code - 1);
  if (code >= 27 && code <= 36) return static_cast<char>('0' + code - 27);
  if (code == 37) return '$';
  if (code == 38) return '-';
  if (code == 39) return '#';
  return 0;  // nothing, or not a base-40 code
}

}  // namespace

// ---- Frame stack ----

void ErrorFrameStack::Push(const ErrorCallFrame& frame) { frames_.push_back(frame); }

// Popping an empty stack does nothing.
void ErrorFrameStack::Pop() {
  if (!frames_.empty()) frames_.pop_back();
}

void ErrorFrameStack::Clear() {
  frames_.clear();
  current_ = nullptr;
}

// Counts from the newest frame: with three frames, Frame(1) is index 2 and Frame(3) is index 0.
// Zero or a number beyond the depth gives null. The pointer is valid only until the stack changes.
const ErrorCallFrame* ErrorFrameStack::Frame(size_t n) const {
  return n >= 1 && n <= frames_.size() ? &frames_[frames_.size() - n] : nullptr;
}

ErrorFrameStack& TheErrorFrameStack() {
  static ErrorFrameStack stack;
  return stack;
}

// ---- Raising ----

void RaiseRuntimeError(uint32_t status) {
  if (state.reportRunning) {
    // An error raised while a report is under way joins the traceback: it is shown at the
    // return location of the call frame being unwound, and the unwinding goes on. A further
    // error inside that report ends the run with the report so far.
    if (state.nestedReport) {
      state.reportRunning = false;
      TerminateRuntime(0);
    }
    state.nestedReport = true;
    if (const ErrorCallFrame* frame = TheErrorFrameStack().Frame(1)) {
      MakeLocationCurrent(frame->returnLocation);
      TheErrorFrameStack().SetCurrentProgram(frame->caller);
      TheErrorFrameStack().Pop();
    }
    ReportRuntimeError(status);
    UnwindAndEndRun();
  }
  state.reportRunning = true;
  ReportRuntimeError(status);
  UnwindAndEndRun();
}

void FatalRuntimeError(uint32_t status) { RaiseRuntimeError(status); }

// The error number goes into byte 1 of the status above the type, so only its low 8 bits are kept.
void RaiseInternalError(uint32_t n) { RaiseRuntimeError((n & 0xFF) << 8 | kErrorTypeInternal); }

void RaiseErrorOutsideStatement(uint32_t status) {
  // A zero statement line makes SetLineInsertion pass over the source line and show the object
  // location or a question mark.
  TheRsa().StatementLine = 0;
  RaiseRuntimeError(status);
}

// Shows the file message first, then raises status 0 to get the traceback and end the run. Type 0
// leaves the error code text alone, so the one stored here for the file status survives.
void ReportFileIoError(uint32_t fileStatus, std::string_view fileName, std::string_view pathName) {
  ClearInsertionValues();
  PrepareMessageScreen();
  SetErrorTypeInsertions(fileStatus);
  CopyInsertionValue(3, fileName.data(), fileName.size());
  const std::string_view shownPath = LastChars(pathName, kFilePathShown);
  // LastChars limits the path to 319 characters, which fits the buffer with its NUL. The buffer
  // belongs to the static state, so the pointer passed on outlives this call.
  std::memcpy(state.filePath, shownPath.data(), shownPath.size());
  state.filePath[shownPath.size()] = '\0';
  SetInsertionValue(4, state.filePath);
  DisplayRunMessage(22, 4);
  // Set before the raise, because ReportRuntimeError would otherwise store the general runtime
  // error code.
  CurrentRun().SetExitCode(kExitInternalFailure);
  RaiseRuntimeError(0);
}

// Only shows the mismatch and returns its status; ending the run is left to the caller. Item kinds
// 1 to 3 select messages 60 to 62.
uint32_t ReportExternalMismatch(int itemKind, const uint8_t* nameWords, size_t wordCount) {
  PrepareMessageScreen();
  ZEP_ASSERT(itemKind >= 1 && itemKind <= 3);
  SetInsertionFromMessage(1, 59 + itemKind, 0);
  std::string name;
  const size_t words = wordCount < 10 ? wordCount : 10;
  for (size_t i = 0; i < words && nameWords != nullptr; ++i) {
    // Each big-endian word packs three base-40 characters: bytes 06 AC make 1708, which splits
    // into 1, 2 and 28, giving "AB1". Ten words give at most 30 characters, and a zero word ends
    // the name early.
    const unsigned word = static_cast<unsigned>(nameWords[2 * i] << 8 | nameWords[2 * i + 1]);
    if (word == 0) break;
    for (unsigned code : {word / 1600, (word / 40) % 40, word % 40}) {
      if (char c = Base40Char(code)) name.push_back(c);
    }
  }
  CopyText(2, name);
  DisplayRunMessage(59, 2);
  return kStatusExternalMismatch;
}

// ---- Steps of a report ----

void BeginErrorReport(uint32_t status) {
  SetMessageReporting();
  if (IsOperatorTermination(status)) CurrentRun().SetExitCode(kExitOperatorTermination);
}

void SetErrorTypeInsertions(uint32_t status) {
  SetMessageReporting();
  const uint32_t type = ErrorType(status);
  const uint32_t number = ErrorNumber(status);
  ZEP_ASSERT(type < kRtTypeList[kRtTypeListSize - 1].errorBase);
  const ErrorTypeRow& row = RowOf(type, number);
  // The low three bits of the type extend the number. Type 169 with number 5 gives 256 + 5 = 261,
  // and its row's offset of 100 makes it 361.
  const uint32_t shown = (((type & 7) << 8) | number) + row.numberOffset;
  char text[32];

  if (type == 0) {
    SetInsertionFromMessage(1, 31, 0);
    CopyInsertionValue(2, "", 0);
    return;
  }
  // File statuses. Slots 1 and 2 first hold the status parts from which the text in slot 2 is
  // built; slot 1 gets its final text only at the end, so this order matters.
  if (type < kErrorTypeInternal) {
    if (type == kFileStatusSystemError || number != 0) {
      std::snprintf(text, sizeof text, "%02X", type);
      CopyText(1, text);
      if (type == kFileStatusSystemError) {
        // For a system error the upper 16 bits of the status hold the system's error number, shown
        // in decimal, while byte 1 selects the class message.
        std::snprintf(text, sizeof text, "%u", status >> 16);
        CopyText(2, text);
        const uint32_t errorClass = number < 26 ? number : 0;
        SetInsertionFromMessage(2, SystemErrorClassMessage(errorClass), 2);
      } else {
        // These two types show their second part in decimal, the others in two hex digits: number
        // 12 appears as 12 here and as 0C otherwise.
        if (type == 0x98 || type == 0x23) {
          std::snprintf(text, sizeof text, "%u", number);
        } else {
          std::snprintf(text, sizeof text, "%02X", number);
        }
        CopyText(2, text);
        SetInsertionFromMessage(2, 87, 2);
      }
    } else {
      std::snprintf(text, sizeof text, "%02X", type);
      CopyText(2, text);
    }
    SetErrorCodeText(GetInsertionValue(2));
    SetInsertionFromMessage(1, 31, 0);
    return;
  }
  if (&row == &kRtTypeList[kOperatorRow] && state.terminationSignal > 0) {
    std::snprintf(text, sizeof text, "%d", state.terminationSignal);
    CopyText(1, text);
    SetInsertionFromMessage(1, 230, 1);
  } else {
    SetInsertionFromMessage(1, row.message, 0);
  }
  // A number of zero is left out of the message, and the error code text then keeps its earlier
  // value.
  if ((shown & 0x7FF) != 0) {
    std::snprintf(text, sizeof text, "%u", shown);
    CopyText(2, text);
    SetErrorCodeText(text);
  } else {
    CopyInsertionValue(2, "", 0);
  }
}

bool SetLineInsertion() {
  const Rsa& rsa = TheRsa();
  const ReportedProgram* program = TheErrorFrameStack().CurrentProgram();
  char text[48];
  bool sourceLine = false;
  if ((rsa.ExecFlags & kExecLineResumed) == 0 && rsa.StatementLine != 0 && program != nullptr && program->hasLineInfo) {
    const unsigned line = program->firstLine + rsa.StatementLine;
    if (rsa.StatementIndex != 0) {
      std::snprintf(text, sizeof text, "%u+%u", line, unsigned{rsa.StatementIndex});
    } else {
      std::snprintf(text, sizeof text, "%u", line);
    }
    sourceLine = true;
  } else if (program != nullptr && program->objectCodeKnown && rsa.CurrentSegment < 255) {
    CodeLocation at{0, 0, rsa.CurrentSegment, rsa.InstructionPointer};
    if (state.savedLocationSet) at = state.savedLocation;
    // Segment 0 and resident segments show the offset alone, as in 000291; other segments put
    // their number first, as in 2/000291.
    const bool resident = at.segment == 0 || (state.residentQuery != nullptr && state.residentQuery(at.segment));
    if (!resident) {
      std::snprintf(text, sizeof text, "%u/%06u", unsigned{at.segment}, at.offset);
    } else {
      std::snprintf(text, sizeof text, "%06u", at.offset);
    }
  } else {
    std::snprintf(text, sizeof text, "?");
  }
  state.savedLocationSet = false;
  CopyText(3, text);
  return sourceLine;
}

void SetProgramInsertions(const ReportedProgram* program) {
  const std::string_view name = program != nullptr && program->name ? program->name : "";
  const std::string_view path = program != nullptr && program->path ? program->path : "";
  // Long names and paths lose their beginning, since the end identifies the program better; one
  // byte is left for the NUL.
  const std::string_view shownName = LastChars(name, kIvBufferSize - 1);
  const std::string_view shownPath = LastChars(path, kIvBufferSize - 1);
  CopyInsertionValue(4, shownName.data(), shownName.size());
  CopyInsertionValue(5, shownPath.data(), shownPath.size());
}

void SetLoadNameInsertion(std::string_view name) {
  std::string text = " ";
  // Two bytes are held back, for the leading blank and the NUL.
  text += LastChars(name, kIvBufferSize - 2);
  CopyText(4, text);
}

void SetCompileDateInsertion(const ReportedProgram* program) {
  char text[kIvBufferSize];
  // The date is padded to 8 characters and cut at 10, the time always takes 8; missing values
  // become blanks, so the width stays steady.
  std::snprintf(text, sizeof text, "%8.10s %8.8s", program && program->compileDate ? program->compileDate : "",
                program && program->compileTime ? program->compileTime : "");
  CopyText(6, text);
}

void PrepareMessageScreen() {
  SetMessageReporting();
  // The screen is prepared once per run state. With the debugger active nothing is marked as sent,
  // so a later call can still do it.
  if (state.messageScreenSent || (TheRsa().ExecFlags & kExecDebuggerActive) != 0) return;
  state.messageScreenSent = true;
  if (state.messageScreenSink != nullptr) {
    state.messageScreenSink(state.scrollAtTermination ? 0 : 0x200);
  }
}

// Collects displayed text, one newline between pieces. Text that does not fit is cut, and once the
// buffer counts as full further pieces are dropped.
void SaveTerminationText(const char* text, size_t length) {
  if (length == 0 || state.terminationLength >= kTerminationTextFull) return;
  if (state.terminationLength > 0) state.terminationText[state.terminationLength++] = '\n';
  const size_t room = kTerminationTextMax - state.terminationLength;
  const size_t taken = length < room ? length : room;
  std::memcpy(state.terminationText + state.terminationLength, text, taken);
  state.terminationLength += taken;
  state.terminationText[state.terminationLength] = '\0';
  // Only the first saved piece records the run phase.
  if (state.firstTextPhase == kNoPhase) {
    state.firstTextPhase = static_cast<uint16_t>(CurrentRun().phase);
  }
}

void SetSavedErrorLocation(const CodeLocation& location) {
  state.savedLocation = location;
  state.savedLocationSet = true;
}

void SetTerminationSignal(int signalNumber) { state.terminationSignal = signalNumber; }
void SetMessageScreenSink(MessageScreenSink sink) { state.messageScreenSink = sink; }
void SetResidentSegmentQuery(ResidentSegmentQuery query) { state.residentQuery = query; }
void SetScrollScreenAtTermination(bool scroll) { state.scrollAtTermination = scroll; }

// ---- Records ----

const TerminationInfo* GetTerminationInfo() {
  static TerminationInfo info;
  info.version = 1;
  info.firstTextPhase = state.firstTextPhase == kNoPhase ? 0 : state.firstTextPhase;
  info.exitCode = static_cast<uint16_t>(CurrentRun().ExitCode());
  info.errorCodeText = state.errorCodeText;
  info.terminationText = state.terminationText;
  return &info;
}

// Describes the caller in the newest frame by running the normal insertion steps on it and copying
// slots 3 to 6 into static buffers.
const CallerInfo* GetCallerInfo() {
  static CallerInfo info;
  static char location[kIvBufferSize], name[kIvBufferSize], path[kIvBufferSize];
  static char compiled[kIvBufferSize], programId[kProgramIdLength + 1];
  ErrorFrameStack& stack = TheErrorFrameStack();
  info.version = 2;
  info.flags = 0;
  const ErrorCallFrame* frame = stack.Frame(1);
  if (frame != nullptr) {
    // Make the caller current for the insertions, then put the interpreter's state back.
    Rsa& rsa = TheRsa();
    // The whole RSA is saved, since MakeLocationCurrent overwrites several of its fields; it and
    // the current program must both be restored before execution goes on.
    const Rsa savedRsa = rsa;
    const ReportedProgram* savedProgram = stack.CurrentProgram();
    stack.SetCurrentProgram(frame->caller);
    MakeLocationCurrent(frame->returnLocation);
    if (!SetLineInsertion()) info.flags |= kCallerObjectLocation;
    if (frame->caller != nullptr && frame->caller->contained) info.flags |= kContainedProgram;
    if (frame->caller != nullptr && frame->caller->hasCompileInfo) {
      SetCompileDateInsertion(frame->caller);
    } else {
      CopyInsertionValue(6, "", 0);
    }
    SetProgramInsertions(frame->caller);
    CopyProgramId(programId, frame->caller ? frame->caller->programId : "");
    rsa = savedRsa;
    stack.SetCurrentProgram(savedProgram);
  } else {
    CopyProgramId(programId, "");
  }
  std::snprintf(location, sizeof location, "%s", GetInsertionValue(3));
  std::snprintf(name, sizeof name, "%s", GetInsertionValue(4));
  std::snprintf(path, sizeof path, "%s", GetInsertionValue(5));
  std::snprintf(compiled, sizeof compiled, "%s", GetInsertionValue(6));
  info.location = location;
  info.programName = name;
  info.programPath = path;
  info.compileDateTime = compiled;
  info.programId = programId;
  return &info;
}

const TracebackEntry* GetTracebackEntry(uint32_t n) {
  static TracebackEntry entry;
  static char ownerId[kProgramIdLength + 1], programId[kProgramIdLength + 1];
  static char objectPath[kObjectPathMax + 1];
  const ErrorFrameStack& stack = TheErrorFrameStack();
  entry.version = 4;
  entry.flags = 0;
  // Entry 0 is treated as 1. Asking beyond the oldest frame returns that frame with a flag: 5
  // asked at depth 3 gives entry 3. An empty stack gives entry 0 with empty texts.
  const size_t asked = n < 1 ? 1 : n;
  size_t reached = asked;
  if (asked > stack.Depth()) {
    reached = stack.Depth();
    entry.flags |= kWalkStoppedAtFirst;
  }
  const ErrorCallFrame* frame = stack.Frame(reached);
  const ReportedProgram* program = frame != nullptr ? frame->caller : nullptr;
  if (program != nullptr && program->contained) entry.flags |= kContainedProgram;
  CopyProgramId(ownerId, program ? program->ownerProgramId : "");
  CopyProgramId(programId, program ? program->programId : "");
  std::snprintf(objectPath, sizeof objectPath, "%s", program && program->path ? program->path : "");
  entry.ownerProgramId = ownerId;
  entry.programId = programId;
  entry.objectPath = objectPath;
  entry.entryNumber = static_cast<uint32_t>(reached);
  return &entry;
}

std::string_view TerminationText() { return {state.terminationText, state.terminationLength}; }
std::string_view ErrorCodeText() { return state.errorCodeText; }

void ResetRuntimeErrorState() {
  // The two callbacks are kept across the reset, so they need not be installed again; the scroll
  // setting returns to its default.
  const MessageScreenSink sink = state.messageScreenSink;
  const ResidentSegmentQuery query = state.residentQuery;
  state = ErrorReportState{};
  state.messageScreenSink = sink;
  state.residentQuery = query;
  TheErrorFrameStack().Clear();
}

}  // namespace zep::engine
