#pragma once
// Diagnostic logs of the engine: operating-system errors (KVOSERR.LOG), opens and closes
// (KVOPNCLS.LOG), atomic-I/O log steps (KVATOMIO.LOG), non-COBOL call timings (KVCALLS.LOG),
// the details of file status 98 (KV98ERR.LOG) and the lines of an error report (KVTERM.LOG),
// appended to text files in the configured log directory. Runtime thread only.
//
// Each log is opened for appending without following a symbolic link, and each entry is
// formatted whole and written with one write, so that the entries of several processes that
// share a log never interleave.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zep::engine {

// Logging mask bits (ENABLE-LOGGING).
inline constexpr uint32_t kLogTermination = 0x2;
inline constexpr uint32_t kLogPermOsErrors = 0x10;
inline constexpr uint32_t kLog98Errors = 0x20;
inline constexpr uint32_t kLogFileOpen = 0x100;
inline constexpr uint32_t kLogOtherOpen = 0x200;
inline constexpr uint32_t kLogFileClose = 0x400;
inline constexpr uint32_t kLogOtherClose = 0x800;
inline constexpr uint32_t kLogAtomicIo = 0x2000;
inline constexpr uint32_t kLogSubCalls = 0x4000;
inline constexpr uint32_t kLogAll = 0x10000000;

// System-error classes of LogOsError.
inline constexpr int kErrorClassCLibrary = 11;
inline constexpr int kErrorClassWindows = 12;

// The log directory (at most 260 characters; empty: no log is written) and the mask. Set by
// the configuration; changing the directory closes the logs opened so far.
void SetDiagnosticLogSettings(const std::string& directory, uint32_t mask);
uint32_t DiagnosticLogMask();

// Describes the running program for the phase line of an entry in the running phase and for
// a call-timing line: its name (up to and including its first blank) and its current source
// line (0: none), and the statement number within the line. By default the current program
// of the error reports' CALL stack and the runtime state record's statement line.
struct LoggedProgramLocation {
  std::string name;
  uint32_t line = 0;
  uint32_t statement = 0;
};
using ProgramLocator = bool (*)(LoggedProgramLocation* location);
void SetLogProgramLocator(ProgramLocator locator);

// The last file operation of the run, for the error-98 entry: its index (0 to 15, -1 none),
// the program's name of the file and the file's path name; false when there is no current
// file. The interpreter's file statements install it.
struct LoggedFileOperation {
  int operation = -1;
  std::string fileName;
  std::string pathName;
};
using FileOperationSource = bool (*)(LoggedFileOperation* operation);
void SetLogFileOperationSource(FileOperationSource source);

// The operating-system error entry. `function` may be null; `extra` may be null or empty.
void LogOsError(const char* function, int errorClass, int errorCode, const char* sourceFile, int line,
                const char* extra);
// Writes the caller's line to KVOPNCLS.LOG when any of `maskBits` is on.
void LogOpenClose(uint32_t maskBits, const char* text, size_t length);
// Writes one line of an atomic-I/O log step to KVATOMIO.LOG when mask bit 0x2000 is on.
void LogAtomicIo(const char* text, size_t length);
// Deferral of the operating-system error entry around one file-manager request: start begins
// capturing (only the last entry is kept); stop writes the captured entry when `flush`.
void DeferOsErrorLog(bool start, bool flush);

// True when neither deferral above nor that of the error-98 entry has anything to do: the
// mask asks for neither log (or asks for every entry at once) and nothing is being deferred.
// A request may then skip the calls that start and end the deferrals.
bool LogDeferralsIdle();

// The error-98 entry of a damaged file detected at `sourceFile`:`line`; answers the status
// unchanged. `extra` may be null or empty.
uint32_t LogError98(uint32_t status, const char* sourceFile, int line, const char* extra);
// Deferral of the error-98 entry around one file-manager request, as DeferOsErrorLog.
void DeferError98Log(bool start, bool flush);
// Ends the capture of one step of a request while deferring goes on: writes the entries asked
// for and forgets the others. A step that fails on its own (a close in a session release)
// reports its entries although the request answers success.
void WriteDeferredLogEntries(bool osError, bool error98);

// One call-timing line of KVCALLS.LOG (mask bit 0x4000): the routine, how long it ran, and
// " (KV_STOP)" when the stop flag is 1.
void LogCallTiming(const char* routine, uint32_t milliseconds, int stopFlag);
// One line of KVTERM.LOG (mask bit 0x2).
void LogTerminationLine(size_t length, const char* text);

// Logs a failed C library call and gives its status: (errno << 16) | 0x0B30.
uint32_t CLibraryFailure(const char* function, int error, const char* sourceFile, int line);

// The eight characters hh:mm:ss of the current time, as log entries show it.
std::string LogTimeOfDay();

}  // namespace zep::engine
