/*
 * Appends diagnostic entries to text files, with mask bits choosing which kinds are written. An
 * entry point checks the directory and its mask bit, the text is built in memory, and the file is
 * opened on demand just before the write. Operating-system errors and error-98 details can instead
 * be held back during a request, where a later entry replaces an earlier one until the deferral
 * ends. Settings, open descriptors and held entries share one state object, which starts with no
 * directory and an empty mask, so nothing is written before the settings are applied.
 */
#include "engine/base/diagnostic_log.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "engine/base/os_services.h"
#include "engine/base/runtime_errors.h"
#include "engine/core/rsa.h"
#include "engine/core/run_state.h"

namespace zep::engine {

namespace {

constexpr size_t kLogDirectoryMax = 260;

// Indexed by the error class passed to LogOsError, so the order matters: class 11,
// kErrorClassCLibrary, must stay at "C Library". Entry 0 also serves classes outside the table.
const char* const kErrorClassNames[] = {"Unknown OS",
                                        "File Manager Detected",
                                        "MS-DOS",
                                        "OS/2",
                                        "UNIX",
                                        "KV/ROS",
                                        "Btrieve",
                                        "Informix",
                                        "Oracle",
                                        "AmigaDos",
                                        "Open File Manager",
                                        "C Library",
                                        "MS-Windows",
                                        "NetWare",
                                        "VMS",
                                        "KV/Pravex Server",
                                        "KV/Pravex Client",
                                        "KV/Pravex TLI",
                                        "KV/Pravex TLISYS",
                                        "KV/Pravex NetBIOS",
                                        "KV/Pravex SPX",
                                        "KV/Pravex WinSock"};
constexpr int kErrorClassCount = sizeof(kErrorClassNames) / sizeof(kErrorClassNames[0]);

// Indexed by LoggedFileOperation::operation, 0 to 15; reordering the names would mislabel entries.
const char* const kOperationNames[] = {
    "Close",   "CloseUnit", "DeleteRandom", "Delete",      "Open",  "ReadRandom",   "ReadNext",       "RewriteRandom",
    "Rewrite", "Start",     "Unlock",       "WriteRandom", "Write", "ReadPrevious", "CloseStructure", "DeleteFile"};
constexpr int kOperationCount = sizeof(kOperationNames) / sizeof(kOperationNames[0]);

// One log file, opened for appending on its first entry and kept open.
struct LogFile {
  const char* fileName;
  int fd = -1;
  bool blankLineBeforeHeader = false;
};

// Owns copies of its strings, because a held entry is written after the call that reported it has
// returned.
struct CapturedOsError {
  bool hasFunction = false;
  std::string function;
  int errorClass = 0;
  int errorCode = 0;
  std::string sourceFile;
  int line = 0;
  std::string extra;
};

struct CapturedError98 {
  uint32_t status = 0;
  std::string sourceFile;
  int line = 0;
  std::string extra;
};

// One deferral of a log's entry: while deferring, the last entry is captured.
template <class Entry>
struct Deferral {
  bool deferring = false;
  bool captured = false;
  Entry capture;
};

// Declared ahead of its definition because LogState uses it as the default locator.
bool CurrentProgramLocation(LoggedProgramLocation* location);

struct LogState {
  std::string directory;
  uint32_t mask = 0;
  ProgramLocator locator = CurrentProgramLocation;
  FileOperationSource fileOperation = nullptr;
  LogFile osErrors{"KVOSERR.LOG"};
  LogFile openClose{"KVOPNCLS.LOG"};
  LogFile atomicIo{"KVATOMIO.LOG", -1, true};
  LogFile calls{"KVCALLS.LOG"};
  LogFile errors98{"KV98ERR.LOG"};
  LogFile termination{"KVTERM.LOG"};
  Deferral<CapturedOsError> osError;
  Deferral<CapturedError98> error98;
};

LogState& State() {
  static LogState state;
  return state;
}

// Resetting the descriptor to -1 makes the next OpenLog open the file again, under the directory
// then in force, and write a new header.
void CloseLog(LogFile& log) {
  if (log.fd >= 0) ::close(log.fd);
  log.fd = -1;
}

// The current local time as ctime writes it ("Wed Jun 30 21:49:08 1993\n").
std::string CtimeText() {
  const time_t now = std::time(nullptr);
  struct tm local;
  char buffer[64];
  if (localtime_r(&now, &local) == nullptr ||
      std::strftime(buffer, sizeof buffer, "%a %b %e %H:%M:%S %Y\n", &local) == 0) {
    return "??? ??? ?? ??:??:?? ????\n";
  }
  return buffer;
}

// printf into a text that grows as needed.
__attribute__((format(printf, 2, 3))) void Append(std::string& out, const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  va_list again;
  // The first formatting pass uses up `args`, so the second pass for long text needs its own copy.
  va_copy(again, args);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // The buffer also holds the closing NUL: 1023 characters still fit, while 1024 take the second
  // pass. A negative result, a formatting error, appends nothing.
  if (n >= 0 && static_cast<size_t>(n) < sizeof buffer) {
    out.append(buffer, static_cast<size_t>(n));
  } else if (n > 0) {
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, again);
    out.append(big.data(), static_cast<size_t>(n));
  }
  va_end(again);
}

// Writes one whole entry with a single write (the descriptor appends, so entries of other
// processes land before or after it, never inside). Failures are silent.
void WriteEntry(int fd, const std::string& entry) {
  const char* data = entry.data();
  size_t left = entry.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    // An interrupted write is repeated. After a partial write the loop goes on with the remaining
    // bytes, and any other failure drops the rest of the entry.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    left -= static_cast<size_t>(n);
  }
}

// The log's descriptor, opened on first use with its header line written; -1 when it cannot
// be opened (it is tried again at the next entry). A symbolic link in the log's place is
// refused rather than followed.
int OpenLog(LogFile& log) {
  if (log.fd >= 0) return log.fd;
  LogState& state = State();
  // An empty directory turns logging off, so no file is created in the working directory.
  if (state.directory.empty()) return -1;
  std::string path = state.directory;
  if (path.back() != '/') path += '/';
  path += log.fileName;
  log.fd = OsOpenOutputFile(path, true);
  if (log.fd < 0) return -1;
  char host[256] = {};
  if (gethostname(host, sizeof(host) - 1) != 0) host[0] = 0;
  // The header shows at most 16 characters of the host name; the zeroed buffer and the reduced
  // size keep the name terminated before this cut.
  host[16] = 0;
  std::string header = log.blankLineBeforeHeader ? "\n" : "";
  Append(header, "-----  %s  %s", host, CtimeText().c_str());
  WriteEntry(log.fd, header);
  return log.fd;
}

// Accepts both kinds of separator: "a/b\c.cpp" gives "c.cpp". The result points into `path`, so it
// lives only as long as the argument; null gives an empty string.
const char* FileNamePart(const char* path) {
  if (!path) return "";
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

// The current program of the error reports' CALL stack and the statement that runs.
bool CurrentProgramLocation(LoggedProgramLocation* location) {
  const ReportedProgram* program = TheErrorFrameStack().CurrentProgram();
  if (program == nullptr || program->name == nullptr) return false;
  location->name = program->name;
  const Rsa& rsa = TheRsa();
  if (program->hasLineInfo && rsa.StatementLine != 0) {
    location->line = program->firstLine + rsa.StatementLine;
    location->statement = rsa.StatementIndex;
  }
  return true;
}

// "running program NAME at line N+S": the name up to and including its first blank, at most
// 30 characters; a name without a blank gets one.
std::string ProgramText(const char* lead, const LoggedProgramLocation& location) {
  std::string name = location.name;
  const size_t blank = name.find(' ');
  if (blank != std::string::npos) name.erase(blank + 1);
  name = name.substr(0, 30);
  if (name.empty() || name.back() != ' ') name += ' ';
  std::string text = lead + name;
  if (location.line != 0) {
    text += "at line " + std::to_string(location.line);
    if (location.statement != 0) text += "+" + std::to_string(location.statement);
  }
  return text;
}

// Reads the phase when the entry is written, not when the error was reported, which matters for a
// deferred entry. In the running phase the line is omitted if the locator finds no program.
void AppendPhaseLine(std::string& out) {
  switch (CurrentRun().phase) {
    case RunPhase::Initialising:
      out += "    during Runtime Initialization\n";
      break;
    case RunPhase::Running: {
      LoggedProgramLocation location;
      ProgramLocator locator = State().locator;
      if (!locator || !locator(&location)) break;
      Append(out, "    %s\n", ProgramText("running program ", location).c_str());
      break;
    }
    case RunPhase::Ending:
      out += "    during Runtime Termination\n";
      break;
    default:
      break;
  }
}

void WriteOsErrorEntry(const CapturedOsError& entry) {
  const int fd = OpenLog(State().osErrors);
  if (fd < 0) return;
  const std::string time = LogTimeOfDay();
  const unsigned pid = static_cast<unsigned>(getpid());
  std::string out;
  // Class 200 without a function name marks a procedure error, shown with 200 added to its code:
  // code 5 prints as 205. Other combinations take the first layout, even when the function name is
  // empty.
  if (entry.hasFunction || entry.errorClass != 200) {
    int classIndex = entry.errorClass >= 0 && entry.errorClass < kErrorClassCount ? entry.errorClass : 0;
    Append(out, "%.8s Pid=%.8X %s error %d:\n", time.c_str(), pid, kErrorClassNames[classIndex], entry.errorCode);
    Append(out, "    calling %s() in file \"%s\" at line %d\n", entry.function.c_str(),
           FileNamePart(entry.sourceFile.c_str()), entry.line);
    if (!entry.extra.empty()) Append(out, "    %s\n", entry.extra.c_str());
  } else {
    Append(out, "%.8s Pid=%.8X Procedure error %d: in file \"%s\", line %d\n    %s\n", time.c_str(), pid,
           entry.errorCode + 200, FileNamePart(entry.sourceFile.c_str()), entry.line, entry.extra.c_str());
  }
  AppendPhaseLine(out);
  WriteEntry(fd, out);
}

void WriteError98Entry(const CapturedError98& entry) {
  LogState& state = State();
  const int fd = OpenLog(state.errors98);
  if (fd < 0) return;
  const uint32_t statusByte = entry.status & 0xFF;
  // File status 30 carries the system code in the high half; the others their detail byte.
  const uint32_t detail = statusByte == 0x30 ? entry.status >> 16 : (entry.status >> 8) & 0xFF;
  std::string out;
  // The status prints in hex and the detail in decimal: 0x1298 gives "98,18", and 0x00020B30 gives
  // "30,02".
  Append(out, "%.8s error %x,%02u in file \"%s\", line %d\n", LogTimeOfDay().c_str(), statusByte, detail,
         FileNamePart(entry.sourceFile.c_str()), entry.line);
  if (!entry.extra.empty()) Append(out, "    %s\n", entry.extra.c_str());
  AppendPhaseLine(out);
  LoggedFileOperation operation;
  // The source is asked only while a program runs, and the index is checked before it selects a
  // name, so the default -1 adds no lines.
  if (CurrentRun().phase == RunPhase::Running && state.fileOperation != nullptr && state.fileOperation(&operation) &&
      operation.operation >= 0 && operation.operation < kOperationCount) {
    Append(out, "    performing operation %s on file %.*s\n    pathname %.*s\n", kOperationNames[operation.operation],
           static_cast<int>(operation.fileName.size()), operation.fileName.data(),
           static_cast<int>(operation.pathName.size()), operation.pathName.data());
  }
  WriteEntry(fd, out);
}

// One caller's line: "%.*s\n".
void WriteLine(LogFile& log, const char* text, size_t length) {
  const int fd = OpenLog(log);
  if (fd < 0) return;
  std::string out(text, length);
  out += '\n';
  WriteEntry(fd, out);
}

// Shared by both deferrals; `bit` is the mask bit of the log and `write` its formatter. A start
// discards whatever an earlier deferral still held, and an end without `flush` drops the captured
// entry.
template <class Entry>
void StartOrEndDeferral(Deferral<Entry>& deferral, uint32_t bit, bool start, bool flush, void (*write)(const Entry&)) {
  const uint32_t mask = State().mask;
  // With the log off, or with kLogAll asking for every entry, nothing may stay deferred. Leftovers
  // from before a mask change are discarded without being written, and later entries go straight
  // to the file.
  if (!(mask & bit) || (mask & kLogAll)) {
    // Nothing deferred: the common case of every file request costs no reset of the entry.
    if (deferral.deferring || deferral.captured) deferral = Deferral<Entry>{};
    return;
  }
  if (start) {
    deferral.deferring = true;
    deferral.captured = false;
    deferral.capture = Entry{};
    return;
  }
  deferral.deferring = false;
  if (deferral.captured && flush) write(deferral.capture);
  deferral.captured = false;
}

}  // namespace

void SetDiagnosticLogSettings(const std::string& directory, uint32_t mask) {
  LogState& state = State();
  // The cut to 260 and the change of backslashes come before the comparison, so the same directory
  // spelled with either separator does not close the logs.
  std::string dir = directory.substr(0, kLogDirectoryMax);
  for (char& c : dir)
    if (c == '\\') c = '/';
  if (dir != state.directory) {
    for (LogFile* log :
         {&state.osErrors, &state.openClose, &state.atomicIo, &state.calls, &state.errors98, &state.termination}) {
      CloseLog(*log);
    }
  }
  state.directory = dir;
  // A change of mask alone leaves open logs open; the bits are tested at each entry.
  state.mask = mask;
}

uint32_t DiagnosticLogMask() { return State().mask; }

// Null restores the default locator, so the stored pointer is never null.
void SetLogProgramLocator(ProgramLocator locator) {
  State().locator = locator != nullptr ? locator : CurrentProgramLocation;
}

void SetLogFileOperationSource(FileOperationSource source) { State().fileOperation = source; }

std::string LogTimeOfDay() {
  const time_t now = std::time(nullptr);
  struct tm local;
  char buffer[16];
  // Insists on exactly eight characters; the fallback has the same width, so entries keep their
  // column layout.
  if (localtime_r(&now, &local) == nullptr || std::strftime(buffer, sizeof buffer, "%H:%M:%S", &local) != 8) {
    return "??:??:??";
  }
  return buffer;
}

void LogOsError(const char* function, int errorClass, int errorCode, const char* sourceFile, int line,
                const char* extra) {
  // Logging makes system calls that may change errno, so it is put back at the end and the caller
  // can still examine the original error.
  const int savedErrno = errno;
  LogState& state = State();
  if (!state.directory.empty() && (state.mask & kLogPermOsErrors)) {
    CapturedOsError entry;
    entry.hasFunction = function != nullptr;
    // The copies are bounded at 99, 199 and 499 characters for function, source file and extra
    // text. A null function becomes an empty string, and hasFunction keeps the difference.
    entry.function = function ? std::string(function).substr(0, 99) : std::string();
    entry.errorClass = errorClass;
    entry.errorCode = errorCode;
    entry.sourceFile = sourceFile ? std::string(sourceFile).substr(0, 199) : std::string();
    entry.line = line;
    entry.extra = extra ? std::string(extra).substr(0, 499) : std::string();
    // While deferring, each new entry overwrites the one before, so only the last error of a
    // request can reach the log.
    if (state.osError.deferring) {
      state.osError.capture = entry;
      state.osError.captured = true;
    } else {
      WriteOsErrorEntry(entry);
    }
  }
  errno = savedErrno;
}

// A deferral still active or holding an entry answers false even if the mask no longer asks for
// the log, so the caller makes the ending call that clears it.
bool LogDeferralsIdle() {
  const LogState& state = State();
  const bool osErrors = (state.mask & kLogPermOsErrors) && !(state.mask & kLogAll);
  const bool errors98 = (state.mask & kLog98Errors) && !(state.mask & kLogAll);
  return !osErrors && !errors98 && !state.osError.deferring && !state.osError.captured && !state.error98.deferring &&
         !state.error98.captured;
}

void DeferOsErrorLog(bool start, bool flush) {
  StartOrEndDeferral(State().osError, kLogPermOsErrors, start, flush, WriteOsErrorEntry);
}

void LogOpenClose(uint32_t maskBits, const char* text, size_t length) {
  LogState& state = State();
  if (state.directory.empty() || !(state.mask & maskBits) || !text) return;
  WriteLine(state.openClose, text, length);
}

void LogAtomicIo(const char* text, size_t length) {
  LogState& state = State();
  if (state.directory.empty() || !(state.mask & kLogAtomicIo) || !text) return;
  const int fd = OpenLog(state.atomicIo);
  if (fd < 0) return;
  std::string out;
  // The text length goes through an int precision, and output also stops at a NUL inside the text.
  Append(out, "%.8s PID=%X %.*s\n", LogTimeOfDay().c_str(), static_cast<unsigned>(getpid()), static_cast<int>(length),
         text);
  WriteEntry(fd, out);
}

void LogCallTiming(const char* routine, uint32_t milliseconds, int stopFlag) {
  LogState& state = State();
  if (state.directory.empty() || !(state.mask & kLogSubCalls)) return;
  const int fd = OpenLog(state.calls);
  if (fd < 0) return;
  const int savedErrno = errno;
  // The current program, at the line of the CALL that the top frame of the CALL stack keeps.
  LoggedProgramLocation location;
  const ErrorFrameStack& frames = TheErrorFrameStack();
  // Name and line come from different places: the name from the current program, the line from the
  // caller recorded in the top frame. If either is unavailable, its part stays empty or is left
  // out.
  if (const ReportedProgram* program = frames.CurrentProgram(); program != nullptr && program->name != nullptr) {
    location.name = program->name;
  }
  if (const ErrorCallFrame* top = frames.Frame(1);
      top != nullptr && top->caller != nullptr && top->caller->hasLineInfo && top->returnLocation.lineOffset != 0) {
    location.line = top->caller->firstLine + top->returnLocation.lineOffset;
    location.statement = top->returnLocation.statementIndex;
  }
  std::string line = ProgramText("Program ", location);
  // Milliseconds are split into whole seconds and three digits: 1234 prints as 1.234 and 50 as
  // 0.050.
  Append(line, " called %s at %.8s for %u.%03u seconds", routine != nullptr ? routine : "", LogTimeOfDay().c_str(),
         milliseconds / 1000, milliseconds % 1000);
  if (stopFlag == 1) line += " (KV_STOP)";
  line += '\n';
  WriteEntry(fd, line);
  errno = savedErrno;
}

void LogTerminationLine(size_t length, const char* text) {
  LogState& state = State();
  if (state.directory.empty() || !(state.mask & kLogTermination) || !text) return;
  WriteLine(state.termination, text, length);
}

// Passes the status through even when nothing is logged, so it can wrap the value in a return
// statement. Capturing and errno follow the same pattern as LogOsError.
uint32_t LogError98(uint32_t status, const char* sourceFile, int line, const char* extra) {
  const int savedErrno = errno;
  LogState& state = State();
  if (!state.directory.empty() && (state.mask & kLog98Errors)) {
    CapturedError98 entry;
    entry.status = status;
    entry.sourceFile = sourceFile ? std::string(sourceFile).substr(0, 199) : std::string();
    entry.line = line;
    entry.extra = extra ? std::string(extra).substr(0, 499) : std::string();
    if (state.error98.deferring) {
      state.error98.capture = entry;
      state.error98.captured = true;
    } else {
      WriteError98Entry(entry);
    }
  }
  errno = savedErrno;
  return status;
}

void DeferError98Log(bool start, bool flush) {
  StartOrEndDeferral(State().error98, kLog98Errors, start, flush, WriteError98Entry);
}

// Both captured flags are cleared, including that of an entry not asked for, while `deferring` is
// left alone so that a later step of the request can capture again.
void WriteDeferredLogEntries(bool osError, bool error98) {
  LogState& state = State();
  if (osError && state.osError.captured) WriteOsErrorEntry(state.osError.capture);
  if (error98 && state.error98.captured) WriteError98Entry(state.error98.capture);
  state.osError.captured = false;
  state.error98.captured = false;
}

uint32_t CLibraryFailure(const char* function, int error, const char* sourceFile, int line) {
  LogOsError(function, kErrorClassCLibrary, error, sourceFile, line, nullptr);
  // Packs the error number above class 11 (0x0B) and status 0x30: error 2 gives 0x00020B30. An
  // error number above 65535 would lose its upper bits.
  return (static_cast<uint32_t>(error) << 16) | 0x0B30u;
}

}  // namespace zep::engine
