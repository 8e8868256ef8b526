#pragma once
// Runtime errors: the error report with its traceback through the CALL chain, the location
// insertions shared with STOP RUN, the termination text, and the records that hosts and
// add-ons read after or during the run. Runtime thread only.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "include/zep/caller_info.h"

namespace zep::engine {

// Error status: error number in the high byte, error type in the low byte. For I/O errors it
// is the file layer's status word (low byte the file status in BCD, byte 1 the detail, for
// status 30 the system error code in the high 16 bits and byte 1 the system-error class).
inline constexpr uint32_t ErrorType(uint32_t status) { return status & 0xFF; }
inline constexpr uint32_t ErrorNumber(uint32_t status) { return (status >> 8) & 0xFF; }

inline constexpr uint32_t kErrorTypeInternal = 160;
inline constexpr uint32_t kErrorTypeDataReference = 168;
inline constexpr uint32_t kErrorTypeProcedure = 176;
inline constexpr uint32_t kErrorTypeTraceback = 192;
inline constexpr uint32_t kErrorTypeOperator = 200;  // with number 0; else sort-merge
inline constexpr uint32_t kErrorTypeComplete = 216;
inline constexpr uint32_t kErrorTypeConfiguration = 224;
inline constexpr uint32_t kStatusExternalMismatch = 4272;  // procedure error 16

// ExecFlags bits that the report reads and writes.
inline constexpr uint32_t kExecLineResumed = 0x0100;  // the debugger resumed at a statement
inline constexpr uint32_t kExecErrorReport = 0x0400;  // an error report is under way
inline constexpr uint32_t kExecDebuggerActive = 0x2000;

// ---- What a report needs of programs and of the CALL stack ----

// The parts of a loaded program that a report shows; the loader keeps one per program.
struct ReportedProgram {
  const char* name = "";            // program name
  const char* path = "";            // library or object file path
  const char* programId = "";       // PROGRAM-ID
  const char* ownerProgramId = "";  // PROGRAM-ID of the program entry that owns its code
  bool contained = false;           // a contained program
  bool hasLineInfo = false;
  uint32_t firstLine = 0;  // source line of line offset 0
  bool hasCompileInfo = false;
  const char* compileDate = "";  // 10 characters
  const char* compileTime = "";  // 8 characters
  bool objectCodeKnown = false;
};

// A place in a program's code. `lineOffset` 0 means no statement line is current.
struct CodeLocation {
  uint32_t lineOffset = 0;
  uint16_t statementIndex = 0;  // the statement's position within its line
  uint16_t segment = 0;         // 0 the resident code, else an overlay segment
  uint32_t offset = 0;          // from the segment base, or from the procedure code's start
};

// One frame of the CALL stack: the calling program and the location of its CALL statement.
struct ErrorCallFrame {
  const ReportedProgram* caller = nullptr;
  CodeLocation returnLocation;
};

// The CALL stack as the report sees it. The interpreter pushes a frame at each CALL and pops
// it at each return; the current program is the one executing now.
class ErrorFrameStack {
 public:
  void Push(const ErrorCallFrame& frame);
  void Pop();
  void Clear();
  size_t Depth() const { return frames_.size(); }
  // Frame n counted from the innermost (1) outward.
  const ErrorCallFrame* Frame(size_t n) const;

  void SetCurrentProgram(const ReportedProgram* program) { current_ = program; }
  const ReportedProgram* CurrentProgram() const { return current_; }

 private:
  std::vector<ErrorCallFrame> frames_;  // innermost last
  const ReportedProgram* current_ = nullptr;
};

ErrorFrameStack& TheErrorFrameStack();

// ---- Raising and reporting ----

// Reports the error with its traceback and ends the run unit; never returns.
[[noreturn]] void RaiseRuntimeError(uint32_t status);
[[noreturn]] void FatalRuntimeError(uint32_t status);
// Internal error n: status n << 8 | 160.
[[noreturn]] void RaiseInternalError(uint32_t n);
// As RaiseRuntimeError with no source line shown (used while a program is being activated).
[[noreturn]] void RaiseErrorOutsideStatement(uint32_t status);
// Reports an I/O error of a file: its status word, its name item in the program and its path.
[[noreturn]] void ReportFileIoError(uint32_t fileStatus, std::string_view fileName, std::string_view pathName);
// Shows "COBOL EXTERNAL mismatch for %1 %2." for an EXTERNAL item of kind 1 (data), 2 (file)
// or 3 (index) whose name is up to 10 base-40 words; returns kStatusExternalMismatch.
uint32_t ReportExternalMismatch(int itemKind, const uint8_t* nameWords, size_t wordCount);

// Steps of a report, also used by STOP RUN, the STOP literal and start-up failures.
// Begins a report of the status: message reporting on; operator termination (type 200,
// number 0) makes the exit code 254.
void BeginErrorReport(uint32_t status);
void SetErrorTypeInsertions(uint32_t status);
bool SetLineInsertion();
void SetProgramInsertions(const ReportedProgram* program);
void SetLoadNameInsertion(std::string_view name);
void SetCompileDateInsertion(const ReportedProgram* program);
void PrepareMessageScreen();
void SaveTerminationText(const char* text, size_t length);

// A location to show instead of the instruction pointer at the next report (cleared by it).
void SetSavedErrorLocation(const CodeLocation& location);
// Signal number that ended the run at the operator's request (0 none).
void SetTerminationSignal(int signalNumber);

// Receives the terminal request 12 that PrepareMessageScreen sends once per run (with flag
// 0x200 when the screen is not to scroll at termination). The terminal layer installs it.
// Tells whether a segment of the executing program is resident code (shown as its offset
// alone); the interpreter installs it. Segment 0 is always resident.
using ResidentSegmentQuery = bool (*)(uint16_t segment);
void SetResidentSegmentQuery(ResidentSegmentQuery query);

using MessageScreenSink = void (*)(uint32_t flags);
void SetMessageScreenSink(MessageScreenSink sink);
void SetScrollScreenAtTermination(bool scroll);

// ---- Records read by hosts and add-ons ----

struct TerminationInfo {
  uint16_t version;         // 1
  uint16_t firstTextPhase;  // run phase of the first termination text; 0 when none
  uint16_t exitCode;
  const char* errorCodeText;
  const char* terminationText;
};

inline constexpr uint16_t kCallerObjectLocation = RT_CALLER_OBJECT_LOCATION;
inline constexpr uint16_t kContainedProgram = RT_CALLER_CONTAINED_PROGRAM;
inline constexpr uint16_t kWalkStoppedAtFirst = 0x2000;

// The record of include/zep/caller_info.h, which add-ons read.
using CallerInfo = RtCallerInfo;

struct TracebackEntry {
  uint16_t version;  // 4
  uint16_t flags;
  const char* ownerProgramId;
  const char* programId;
  const char* objectPath;
  uint32_t entryNumber;
};

const TerminationInfo* GetTerminationInfo();
const CallerInfo* GetCallerInfo();
const TracebackEntry* GetTracebackEntry(uint32_t n);

// The termination text and error-code text as they stand (for hosts and tests).
std::string_view TerminationText();
std::string_view ErrorCodeText();

// Forgets the report state of a run (flags, texts, frame stack); for a new run in-process.
void ResetRuntimeErrorState();

}  // namespace zep::engine
