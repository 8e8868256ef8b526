#pragma once
// Diagnostic logs of the engine: operating-system errors (KVOSERR.LOG), opens and closes
// (KVOPNCLS.LOG), atomic-I/O log steps (KVATOMIO.LOG), the details of file status 98
// (KV98ERR.LOG) and the timings of non-COBOL calls (KVCALLS.LOG), appended to text files in the configured log
// directory. Runtime thread only.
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

// Describes the running program for the phase line of an entry in the running phase:
// its name (up to and including its first blank) and its current source line (0: none),
// and the statement number within the line.
struct LoggedProgramLocation {
  std::string name;
  uint32_t line = 0;
  uint32_t statement = 0;
};
using ProgramLocator = bool (*)(LoggedProgramLocation* location);
void SetLogProgramLocator(ProgramLocator locator);

// The operating-system error entry. `function` may be null; `extra` may be null or empty.
void LogOsError(const char* function, int errorClass, int errorCode, const char* sourceFile, int line,
                const char* extra);
// Writes the caller's line to KVOPNCLS.LOG when any of `maskBits` is on.
void LogOpenClose(uint32_t maskBits, const char* text, size_t length);
// Writes one line of an atomic-I/O log step to KVATOMIO.LOG when mask bit 0x2000 is on.
void LogAtomicIo(const char* text, size_t length);
// Writes the KVCALLS.LOG line of a non-COBOL routine's call that took the milliseconds, when
// mask bit 0x4000 is on.
void LogCallTiming(const char* routine, uint32_t milliseconds);
// Deferral of the operating-system error entry around one file-manager request: start begins
// capturing (only the last entry is kept); stop writes the captured entry when `flush`.
void DeferOsErrorLog(bool start, bool flush);

// The error-98 entry of a damaged file detected at `sourceFile`:`line`; answers the status
// unchanged. `extra` may be null or empty.
uint32_t LogError98(uint32_t status, const char* sourceFile, int line, const char* extra);
// Deferral of the error-98 entry around one file-manager request, as DeferOsErrorLog.
void DeferError98Log(bool start, bool flush);

// Logs a failed C library call and gives its status: (errno << 16) | 0x0B30.
uint32_t CLibraryFailure(const char* function, int error, const char* sourceFile, int line);

// The eight characters hh:mm:ss of the current time, as log entries show it.
std::string LogTimeOfDay();

}  // namespace zep::engine
