#include "engine/base/diagnostic_log.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "engine/core/run_state.h"

namespace zep::engine {

namespace {

constexpr size_t kLogDirectoryMax = 260;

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

// One log file, opened in append mode on its first entry and kept open.
struct LogFile {
  const char* fileName;
  FILE* stream = nullptr;
  bool blankLineBeforeHeader = false;
};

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

struct LogState {
  std::string directory;
  uint32_t mask = 0;
  ProgramLocator locator = nullptr;
  LogFile osErrors{"KVOSERR.LOG"};
  LogFile openClose{"KVOPNCLS.LOG"};
  LogFile atomicIo{"KVATOMIO.LOG", nullptr, true};
  LogFile errors98{"KV98ERR.LOG"};
  LogFile calls{"KVCALLS.LOG"};
  Deferral<CapturedError98> error98;
  bool deferring = false;
  bool captured = false;
  CapturedOsError capture;
};

LogState& State() {
  static LogState state;
  return state;
}

void CloseLog(LogFile& log) {
  if (log.stream) std::fclose(log.stream);
  log.stream = nullptr;
}

std::string CtimeText() {
  time_t now = std::time(nullptr);
  char buffer[32];
  if (!ctime_r(&now, buffer)) return "??? ??? ?? ??:??:?? ????\n";
  return buffer;
}

// Opens the log on first use and writes its header line; null when it cannot be opened (it
// is tried again at the next entry).
FILE* OpenLog(LogFile& log) {
  if (log.stream) return log.stream;
  LogState& state = State();
  if (state.directory.empty()) return nullptr;
  std::string path = state.directory;
  if (path.back() != '/') path += '/';
  path += log.fileName;
  log.stream = std::fopen(path.c_str(), "ae");
  if (!log.stream) return nullptr;
  char host[64] = {};
  if (gethostname(host, sizeof(host) - 1) != 0) host[0] = 0;
  host[16] = 0;
  std::fprintf(log.stream, log.blankLineBeforeHeader ? "\n-----  %s  %s" : "-----  %s  %s", host, CtimeText().c_str());
  std::fflush(log.stream);
  return log.stream;
}

const char* FileNamePart(const char* path) {
  if (!path) return "";
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

void WritePhaseLine(FILE* stream) {
  switch (CurrentRun().phase) {
    case RunPhase::Initialising:
      std::fputs("    during Runtime Initialization\n", stream);
      break;
    case RunPhase::Running: {
      LoggedProgramLocation location;
      ProgramLocator locator = State().locator;
      if (!locator || !locator(&location)) break;
      std::string text = "running program " + location.name.substr(0, 30);
      if (location.line != 0) {
        text += "at line " + std::to_string(location.line);
        if (location.statement != 0) text += "+" + std::to_string(location.statement);
      }
      std::fprintf(stream, "    %s\n", text.c_str());
      break;
    }
    case RunPhase::Ending:
      std::fputs("    during Runtime Termination\n", stream);
      break;
    default:
      break;
  }
}

void WriteOsErrorEntry(const CapturedOsError& entry) {
  FILE* stream = OpenLog(State().osErrors);
  if (!stream) return;
  std::string time = LogTimeOfDay();
  unsigned pid = static_cast<unsigned>(getpid());
  if (entry.hasFunction || entry.errorClass != 200) {
    int classIndex = entry.errorClass >= 0 && entry.errorClass < kErrorClassCount ? entry.errorClass : 0;
    std::fprintf(stream, "%.8s Pid=%.8X %s error %d:\n", time.c_str(), pid, kErrorClassNames[classIndex],
                 entry.errorCode);
    std::fprintf(stream, "    calling %s() in file \"%s\" at line %d\n", entry.function.c_str(),
                 FileNamePart(entry.sourceFile.c_str()), entry.line);
    if (!entry.extra.empty()) std::fprintf(stream, "    %s\n", entry.extra.c_str());
  } else {
    std::fprintf(stream, "%.8s Pid=%.8X Procedure error %d: in file \"%s\", line %d\n    %s\n", time.c_str(), pid,
                 entry.errorCode + 200, FileNamePart(entry.sourceFile.c_str()), entry.line, entry.extra.c_str());
  }
  WritePhaseLine(stream);
  std::fflush(stream);
}

void WriteError98Entry(const CapturedError98& entry) {
  FILE* stream = OpenLog(State().errors98);
  if (!stream) return;
  const uint32_t statusByte = entry.status & 0xFF;
  // File status 30 carries the system code in the high half; the others their detail byte.
  const uint32_t detail = statusByte == 0x30 ? entry.status >> 16 : (entry.status >> 8) & 0xFF;
  std::fprintf(stream, "%.8s error %x,%02u in file \"%s\", line %d\n", LogTimeOfDay().c_str(), statusByte, detail,
               FileNamePart(entry.sourceFile.c_str()), entry.line);
  if (!entry.extra.empty()) std::fprintf(stream, "    %s\n", entry.extra.c_str());
  WritePhaseLine(stream);
  std::fflush(stream);
}

}  // namespace

void SetDiagnosticLogSettings(const std::string& directory, uint32_t mask) {
  LogState& state = State();
  std::string dir = directory.substr(0, kLogDirectoryMax);
  for (char& c : dir)
    if (c == '\\') c = '/';
  if (dir != state.directory) {
    CloseLog(state.osErrors);
    CloseLog(state.openClose);
    CloseLog(state.atomicIo);
    CloseLog(state.errors98);
    CloseLog(state.calls);
  }
  state.directory = dir;
  state.mask = mask;
}

uint32_t DiagnosticLogMask() { return State().mask; }

void SetLogProgramLocator(ProgramLocator locator) { State().locator = locator; }

std::string LogTimeOfDay() {
  std::string text = CtimeText();
  return text.size() >= 19 ? text.substr(11, 8) : std::string("??:??:??");
}

void LogOsError(const char* function, int errorClass, int errorCode, const char* sourceFile, int line,
                const char* extra) {
  int savedErrno = errno;
  LogState& state = State();
  if (!state.directory.empty() && (state.mask & kLogPermOsErrors)) {
    CapturedOsError entry;
    entry.hasFunction = function != nullptr;
    entry.function = function ? std::string(function).substr(0, 99) : std::string();
    entry.errorClass = errorClass;
    entry.errorCode = errorCode;
    entry.sourceFile = sourceFile ? std::string(sourceFile).substr(0, 199) : std::string();
    entry.line = line;
    entry.extra = extra ? std::string(extra).substr(0, 499) : std::string();
    if (state.deferring) {
      state.capture = entry;
      state.captured = true;
    } else {
      WriteOsErrorEntry(entry);
    }
  }
  errno = savedErrno;
}

void DeferOsErrorLog(bool start, bool flush) {
  LogState& state = State();
  if (!(state.mask & kLogPermOsErrors) || (state.mask & kLogAll)) {
    state.deferring = false;
    state.captured = false;
    return;
  }
  if (start) {
    state.deferring = true;
    state.captured = false;
    state.capture = CapturedOsError{};
    return;
  }
  state.deferring = false;
  if (state.captured && flush) WriteOsErrorEntry(state.capture);
  state.captured = false;
}

void LogOpenClose(uint32_t maskBits, const char* text, size_t length) {
  LogState& state = State();
  if (state.directory.empty() || !(state.mask & maskBits) || !text) return;
  FILE* stream = OpenLog(state.openClose);
  if (!stream) return;
  std::fprintf(stream, "%.*s\n", static_cast<int>(length), text);
  std::fflush(stream);
}

void LogAtomicIo(const char* text, size_t length) {
  LogState& state = State();
  if (state.directory.empty() || !(state.mask & kLogAtomicIo) || !text) return;
  FILE* stream = OpenLog(state.atomicIo);
  if (!stream) return;
  std::fprintf(stream, "%.8s PID=%X %.*s\n", LogTimeOfDay().c_str(), static_cast<unsigned>(getpid()),
               static_cast<int>(length), text);
  std::fflush(stream);
}

void LogCallTiming(const char* routine, uint32_t milliseconds) {
  LogState& state = State();
  if (state.directory.empty() || !(state.mask & kLogSubCalls) || routine == nullptr) return;
  FILE* stream = OpenLog(state.calls);
  if (!stream) return;
  std::string text = "Program ";
  LoggedProgramLocation location;
  if (state.locator != nullptr && state.locator(&location)) {
    text += location.name.substr(0, 30);
    if (location.line != 0) {
      text += "at line " + std::to_string(location.line);
      if (location.statement != 0) text += "+" + std::to_string(location.statement);
    }
  }
  char tail[400];
  std::snprintf(tail, sizeof tail, " called %.300s at %.8s for %u.%03u seconds", routine, LogTimeOfDay().c_str(),
                milliseconds / 1000, milliseconds % 1000);
  text += tail;
  std::fprintf(stream, "%s\n", text.c_str());
  std::fflush(stream);
}

uint32_t LogError98(uint32_t status, const char* sourceFile, int line, const char* extra) {
  int savedErrno = errno;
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
  LogState& state = State();
  Deferral<CapturedError98>& deferral = state.error98;
  if (!(state.mask & kLog98Errors) || (state.mask & kLogAll)) {
    deferral = Deferral<CapturedError98>{};
    return;
  }
  if (start) {
    deferral.deferring = true;
    deferral.captured = false;
    deferral.capture = CapturedError98{};
    return;
  }
  deferral.deferring = false;
  if (deferral.captured && flush) WriteError98Entry(deferral.capture);
  deferral.captured = false;
}

uint32_t CLibraryFailure(const char* function, int error, const char* sourceFile, int line) {
  LogOsError(function, kErrorClassCLibrary, error, sourceFile, line, nullptr);
  return (static_cast<uint32_t>(error) << 16) | 0x0B30u;
}

}  // namespace zep::engine
