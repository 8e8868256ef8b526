/*
 * Writes optional trace lines for the modules of the runtime. IoTraceOpen looks up a module's
 * setting and hands back a set tied to one output, or null when the module is not traced; the
 * entry, exit and text calls accept that null and do nothing. A message goes through Write, which
 * formats it into a shared buffer, and Emit, which sends it to the outputs of the set. Sets that
 * name the same destination share one counted output, and IoTraceClose gives the count back. All
 * of this is one process-wide state without a lock here, so calls must come one at a time.
 */
#include "engine/files/trace/io_trace.h"

#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/base/os_services.h"
#include "platform/registry.h"

namespace zep::engine {

// Shared between sets: useCount is the number of sets attached, and the entry is released when it
// falls to 0.
struct IoTraceOutput {
  uint32_t useCount = 0;  // 0: entry free
  std::string name;       // the destination as configured
  FILE* stream = nullptr;
  uint32_t kind = 0;  // 0 standard stream, 1 file opened here, 2 debugger output
};

// The pointers refer to entries of TraceState::outputs, which the set counts but does not own.
// IoTraceOpen fills just the first of them.
struct IoTraceSet {
  uint32_t outputCount = 0;  // 0: entry free
  IoTraceOutput* outputs[3] = {};
};

namespace {

constexpr uint32_t kKindStandard = 0;
constexpr uint32_t kKindFile = 1;
constexpr uint32_t kKindDebug = 2;

// Room for 1024 characters and the terminator; vsnprintf cuts a longer message, including its
// closing newline.
constexpr size_t kMessageBufferSize = 1025;
constexpr size_t kLineBufferSize = 120;
constexpr size_t kSettingSize = 255;
// Both stamp forms come to at most 13 characters, as in "12:34:56.78: ", so they pass this limit
// whole.
constexpr size_t kTimeStampCut = 14;
constexpr const char* kTraceKey = "Software\\Tarvel Software Corporation\\KV/COBOL\\CurrentVersion\\Trace";

enum class TimeStampMode { None, Clock, Elapsed };

struct TraceState {
  IoTraceSet sets[kIoTraceSetCount];
  IoTraceOutput outputs[kIoTraceOutputCount];
  // A new set takes the slot at this index, so a hole lower down stays unused until the sets above
  // it close. With slots 0 to 2 open, closing 1 leaves the value at 3, and closing 2 then drops it
  // to 1.
  size_t setsInUse = 0;     // one past the highest set in use
  size_t outputsInUse = 0;  // one past the highest output in use
  TimeStampMode timeStamps = TimeStampMode::None;
  // Stays set when the last set closes, so elapsed times keep the same origin for the life of the
  // process.
  bool startTaken = false;
  uint32_t startTick = 0;
  char message[kMessageBufferSize] = {};
};

TraceState state;
// While this is null, debug output goes to stderr.
IoTraceDebugSink debugSink = nullptr;

// Keeps the caller's errno across a trace call.
class ErrnoKeeper {
 public:
  // Held as a local, so errno comes back on every return path, including the early ones of
  // IoTraceOpen.
  ErrnoKeeper() : saved_(errno) {}
  ~ErrnoKeeper() { errno = saved_; }

 private:
  int saved_;
};

// The 32-bit count wraps after about 49.7 days, so use it for differences and not as an absolute
// time.
uint32_t TickMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                               static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

// A registry value of the trace key as text; false when missing, too long or empty.
bool GetRegistryValue(const char* name, char* out) {
  platform::RegistryKey key;
  if (platform::RegistryKey::Open(platform::RegistryScope::kMachine, kTraceKey, &key) != platform::kRegOk) {
    return false;
  }
  uint32_t type = 0;
  uint32_t size = kSettingSize;
  if (key.QueryValue(name, &type, out, &size) != platform::kRegOk) return false;
  if (type != platform::kRegSz && type != platform::kRegExpandSz) return false;
  // Leaves a place for the terminator: a size of 255 becomes 254. The caller's buffer must hold
  // kSettingSize bytes.
  if (size >= kSettingSize) size = kSettingSize - 1;
  out[size] = '\0';
  return out[0] != '\0';
}

// The setting from the registry value, else the option, else the default.
void GetSetting(const char* registryName, const char* options, const char* optionName, const char* defaultValue,
                char* out) {
  if (GetRegistryValue(registryName, out)) return;
  IoTraceGetOption(options, optionName, defaultValue, out, kSettingSize);
}

// Expects the first character of a value and returns the start of the next entry, or the
// terminator at the end of the list. Separators inside quotes do not count: from "a,b",Time=1 with
// its quotes it returns the T of Time.
const char* SkipEntryValue(const char* at) {
  if (*at == '"') {
    ++at;
    while (*at != '\0' && *at != '"') ++at;
    if (*at == '"') ++at;
  }
  while (*at != '\0' && *at != ',' && *at != ';') ++at;
  return *at == '\0' ? at : at + 1;
}

void WriteTimeStamp(char* out, size_t room) {
  if (state.timeStamps == TimeStampMode::Elapsed) {
    // Unsigned subtraction stays right across one wrap of the tick: start 4294967290 and now 10
    // give 16 ms.
    uint32_t elapsed = TickMilliseconds() - state.startTick;
    std::snprintf(out, room, "%03lu.%03u: ", static_cast<unsigned long>(elapsed / 1000), elapsed % 1000);
    return;
  }
  int64_t seconds = 0;
  int hundredths = 0;
  tm local{};
  time_t when = 0;
  if (OSSECONDS(&seconds, &hundredths) == 0) {
    when = static_cast<time_t>(seconds);
    if (localtime_r(&when, &local) != nullptr) {
      std::snprintf(out, room, "%02u:%02u:%02u.%02u: ", static_cast<unsigned>(local.tm_hour),
                    static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec),
                    static_cast<unsigned>(hundredths) % 100);
      return;
    }
  }
  // Same width as a real clock stamp, so the columns still line up when the time cannot be had.
  std::snprintf(out, room, "??:??:??.??: ");
}

// The time stamp, optionally cut to kTimeStampCut characters; empty without time stamps.
std::string TimeStamp(bool cut) {
  if (state.timeStamps == TimeStampMode::None) return {};
  char text[40];
  WriteTimeStamp(text, sizeof text);
  std::string stamp = text;
  if (cut && stamp.size() > kTimeStampCut) stamp.resize(kTimeStampCut);
  return stamp;
}

void Emit(IoTraceSet* set, const std::string& prefix, const char* message) {
  for (uint32_t i = 0; i < set->outputCount; ++i) {
    IoTraceOutput* output = set->outputs[i];
    if (output == nullptr || output->useCount == 0) continue;
    // Must come before the stream test below, because a debug output has no stream and would be
    // skipped.
    if (output->kind == kKindDebug) {
      IoTraceDebugSink sink = debugSink;
      if (sink == nullptr) {
        if (!prefix.empty()) std::fputs(prefix.c_str(), stderr);
        std::fputs(message, stderr);
        std::fflush(stderr);
        continue;
      }
      if (!prefix.empty()) sink(prefix.c_str());
      sink(message);
      continue;
    }
    if (output->stream == nullptr) continue;
    if (!prefix.empty()) std::fputs(prefix.c_str(), output->stream);
    std::fputs(message, output->stream);
    // Flushed after each message, so that the trace is already out of the process buffer if the
    // program ends abnormally.
    std::fflush(output->stream);
  }
}

// Uses up args; the caller may only call va_end on it afterwards.
void Write(IoTraceSet* set, const std::string& prefix, const char* format, va_list args) {
  std::vsnprintf(state.message, sizeof state.message, format, args);
  Emit(set, prefix, state.message);
}

void WriteFormatted(IoTraceSet* set, const std::string& prefix, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void WriteFormatted(IoTraceSet* set, const std::string& prefix, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Write(set, prefix, format, args);
  va_end(args);
}

// A format cut to fit the line buffer must not end inside a conversion.
void DropUnfinishedConversion(std::string* format) {
  size_t percent = format->rfind('%');
  while (percent != std::string::npos) {
    // Count the '%' characters in a row that end here: an even run is literal.
    size_t run = 1;
    while (percent >= run && (*format)[percent - run] == '%') ++run;
    // "100%%" ends in a run of two, which prints a literal percent sign, so nothing is cut.
    if (run % 2 == 0) return;
    bool finished = false;
    for (size_t i = percent + 1; i < format->size(); ++i) {
      // Length modifiers do not end a conversion: "%lu" is finished by the u, while "%l" is still
      // open.
      if (std::isalpha(static_cast<unsigned char>((*format)[i])) && !std::strchr("hlLqjzt", (*format)[i])) {
        finished = true;
        break;
      }
    }
    if (finished) return;
    // "n=%d, size=%l" becomes "n=%d, size=". The loop then checks the previous percent sign, as
    // cutting "%%%" leaves a run of two to judge again.
    format->resize(percent);
    percent = format->rfind('%');
  }
}

// routine + "(" + format + ")\n", cut to the line buffer.
std::string EntryLineFormat(const char* routine, const char* format) {
  std::string line = routine != nullptr ? routine : "";
  line += '(';
  line += format != nullptr ? format : "";
  line += ")\n";
  if (line.size() >= kLineBufferSize) {
    // Keeps 117 characters; with the closing parenthesis and newline that makes 119, plus a
    // terminator 120. Arguments whose conversions were cut off are simply ignored by printf.
    line.resize(kLineBufferSize - 3);
    DropUnfinishedConversion(&line);
    line += ")\n";
  }
  return line;
}

void ReleaseOutput(IoTraceOutput* output) {
  // The standard streams belong to the process and must stay open.
  if (output->kind == kKindFile && output->stream != nullptr) std::fclose(output->stream);
  *output = IoTraceOutput{};
}

// Finds or opens the output for a destination; null when none can be had.
IoTraceOutput* AttachOutput(const char* destination, bool append) {
  for (size_t i = 0; i < state.outputsInUse; ++i) {
    IoTraceOutput& output = state.outputs[i];
    // Compares the name as configured, before %PID is replaced. A second set on the same file
    // shares the open stream, and its append choice has no effect.
    if (output.useCount > 0 && strcasecmp(output.name.c_str(), destination) == 0) {
      ++output.useCount;
      return &output;
    }
  }
  if (state.outputsInUse >= kIoTraceOutputCount) return nullptr;
  IoTraceOutput& output = state.outputs[state.outputsInUse];
  output.name = destination;
  if (strcasecmp(destination, "stdout") == 0) {
    output.stream = stdout;
    output.kind = kKindStandard;
  } else if (strcasecmp(destination, "stderr") == 0) {
    output.stream = stderr;
    output.kind = kKindStandard;
  } else if (strcasecmp(destination, "debug") == 0) {
    output.kind = kKindDebug;
  } else {
    std::string path = destination;
    // Replaces the first %PID, in capitals, with the process id in hexadecimal: process 4660 turns
    // "t%PID.log" into "t1234.log".
    size_t pid = path.find("%PID");
    if (pid != std::string::npos) {
      char hex[24];
      std::snprintf(hex, sizeof hex, "%lx", static_cast<unsigned long>(getpid()));
      path.replace(pid, 4, hex);
    }
    // A symbolic link in the trace file's place is not followed, as for the logs.
    const int fd = OsOpenOutputFile(path, append);
    output.stream = fd >= 0 ? ::fdopen(fd, append ? "a" : "w") : nullptr;
    if (output.stream == nullptr) {
      // When fdopen fails the descriptor has no stream to own it, so it is closed here.
      if (fd >= 0) ::close(fd);
      output = IoTraceOutput{};
      return nullptr;
    }
    output.kind = kKindFile;
  }
  // Counted only after the open has succeeded; a failed attempt leaves the entry free and
  // outputsInUse unchanged.
  output.useCount = 1;
  ++state.outputsInUse;
  return &output;
}

}  // namespace

void IoTraceSetDebugSink(IoTraceDebugSink sink) { debugSink = sink; }

// Searches a list such as Time=1,Output="a,b.txt";Append#N without regard to case. The first match
// wins, and a value too long for out is cut and still terminated.
void IoTraceGetOption(const char* options, const char* name, const char* defaultValue, char* out, size_t room) {
  if (room == 0) return;
  auto copy = [&](const char* from, const char* end) {
    size_t length = static_cast<size_t>(end - from);
    if (length > room - 1) length = room - 1;
    std::memcpy(out, from, length);
    out[length] = '\0';
  };
  auto copyDefault = [&] {
    const char* text = defaultValue != nullptr ? defaultValue : "";
    copy(text, text + std::strlen(text));
  };
  if (options == nullptr || *options == '\0' || name == nullptr || *name == '\0') {
    copyDefault();
    return;
  }
  size_t nameLength = std::strlen(name);
  const char* at = options;
  while (*at != '\0') {
    // The test for '=' or '#' keeps Time from matching an entry TimeX=1. It reads past the name
    // only once all of the name has matched, so it stays inside the string.
    if (strncasecmp(at, name, nameLength) == 0 && (at[nameLength] == '=' || at[nameLength] == '#')) {
      const char* value = at + nameLength + 1;
      const char* end = value;
      if (*value == '"') {
        ++value;
        end = value;
        while (*end != '\0' && *end != '"') ++end;
      } else {
        while (*end != '\0' && *end != ',' && *end != ';') ++end;
      }
      copy(value, end);
      return;
    }
    // Pass the entry: to its '=' or '#', over its value, past the next separator.
    while (*at != '\0' && *at != '=' && *at != '#') ++at;
    // An entry is expected to have its '=' or '#'; the scan for one does not stop at a separator.
    if (*at == '\0') break;
    at = SkipEntryValue(at + 1);
  }
  copyDefault();
}

// Returns null when the module is off, no slot is free or the output cannot be opened;
// *moduleValue is then left untouched.
IoTraceSet* IoTraceOpen(const char* moduleName, uint32_t* moduleValue) {
  ErrnoKeeper keepErrno;
  if (state.setsInUse == 0) {
    for (auto& set : state.sets) set = IoTraceSet{};
    for (auto& output : state.outputs) ReleaseOutput(&output);
    state.outputsInUse = 0;
    std::memset(state.message, 0, sizeof state.message);
  }
  const char* options = nullptr;
  if (OsGetEnv("KV_IO_TRACE_OPTIONS", &options) != 0) options = nullptr;
  // Copied so that the options stay readable whatever the later OsGetEnv call does with its
  // result.
  std::string optionsText = options != nullptr ? options : "";
  const char* optionsPtr = options != nullptr ? optionsText.c_str() : nullptr;

  char setting[kSettingSize];
  GetSetting("Time", optionsPtr, "Time", "0", setting);
  // The mode is common to all sets: the latest call decides it, even one that goes on to return
  // null.
  state.timeStamps = setting[0] == '2'   ? TimeStampMode::Elapsed
                     : setting[0] == '1' ? TimeStampMode::Clock
                                         : TimeStampMode::None;

  GetSetting(moduleName, optionsPtr, moduleName, "0", setting);
  if (!std::isdigit(static_cast<unsigned char>(setting[0]))) return nullptr;
  // Base 0 accepts C notation: "0x1F" gives 31 and "010" gives 8.
  uint32_t value = static_cast<uint32_t>(std::strtoul(setting, nullptr, 0));
  if (value == 0 || state.setsInUse >= kIoTraceSetCount) return nullptr;

  GetSetting("Append", optionsPtr, "Append", "Y", setting);
  // strchr also finds the terminator, so an empty setting would count as yes without the second
  // test. Only the first character matters: "Yes", "true" and "1" all append.
  bool append = std::strchr("1TtYy", setting[0]) != nullptr && setting[0] != '\0';

  char destination[kSettingSize];
  // Order of choice: registry, environment variable, Output option, then the debugger.
  if (!GetRegistryValue("Output", destination)) {
    const char* output = nullptr;
    if (OsGetEnv("KV_IO_TRACE_OUTPUT", &output) == 0 && output != nullptr && *output != '\0') {
      std::snprintf(destination, sizeof destination, "%.254s", output);
    } else {
      IoTraceGetOption(optionsPtr, "Output", "debug", destination, sizeof destination);
    }
  }
  if (destination[0] == '\0') return nullptr;

  // Comes after the checks that can refuse, so a use count taken here has a set that will give it
  // back.
  IoTraceOutput* output = AttachOutput(destination, append);
  if (output == nullptr) return nullptr;
  IoTraceSet* set = &state.sets[state.setsInUse];
  set->outputCount = 1;
  set->outputs[0] = output;
  ++state.setsInUse;
  *moduleValue = value;
  if (state.timeStamps == TimeStampMode::Elapsed && !state.startTaken) {
    state.startTick = TickMilliseconds();
    state.startTaken = true;
  }
  return set;
}

// The set must not be used afterwards, since its slot may be handed to the next IoTraceOpen.
void IoTraceClose(IoTraceSet* set) {
  if (set == nullptr) return;
  ErrnoKeeper keepErrno;
  for (uint32_t i = 0; i < set->outputCount; ++i) {
    IoTraceOutput* output = set->outputs[i];
    if (output == nullptr || output->useCount == 0) continue;
    if (--output->useCount == 0) ReleaseOutput(output);
  }
  // Only free entries at the top are given up; those below an entry in use wait, because
  // AttachOutput adds at this index.
  while (state.outputsInUse > 0 && state.outputs[state.outputsInUse - 1].useCount == 0) {
    --state.outputsInUse;
  }
  *set = IoTraceSet{};
  while (state.setsInUse > 0 && state.sets[state.setsInUse - 1].outputCount == 0) {
    --state.setsInUse;
  }
}

void IoTraceEntry(IoTraceSet* set, const char* routine, const char* format, ...) {
  if (set == nullptr) return;
  ErrnoKeeper keepErrno;
  std::string prefix = TimeStamp(true) + ">";
  // The routine name becomes part of the format, so it must not contain a percent sign.
  std::string line = EntryLineFormat(routine, format);
  va_list args;
  va_start(args, format);
  Write(set, prefix, line.c_str(), args);
  va_end(args);
}

void IoTraceExit(IoTraceSet* set, const char* routine, const char* detailFormat, int32_t result, ...) {
  if (set == nullptr) return;
  ErrnoKeeper keepErrno;
  std::string prefix = TimeStamp(true) + "<";
  char text[kLineBufferSize];
  const char* name = routine != nullptr ? routine : "";
  // Small results print in decimal, others as 32-bit hexadecimal: 35 stays 35, 1847 becomes
  // 0x00000737 and -100 becomes 0xFFFFFF9C.
  if (result >= -99 && result <= 99) {
    std::snprintf(text, sizeof text, "%s -> %ld", name, static_cast<long>(result));
  } else {
    std::snprintf(text, sizeof text, "%s -> 0x%08lX", name, static_cast<unsigned long>(static_cast<uint32_t>(result)));
  }
  if (detailFormat == nullptr || *detailFormat == '\0') {
    WriteFormatted(set, prefix, "%s.\n", text);
    return;
  }
  // The line goes out in three pieces; only the first carries the prefix, so the stamp appears
  // once.
  WriteFormatted(set, prefix, "%s", text);
  va_list args;
  // The arguments of detailFormat follow result, the last named parameter, and not the format
  // itself.
  va_start(args, result);
  std::string detail = std::string("; ") + detailFormat;
  Write(set, "", detail.c_str(), args);
  va_end(args);
  WriteFormatted(set, "", ".\n");
}

void IoTraceText(IoTraceSet* set, const char* format, ...) {
  if (set == nullptr || format == nullptr) return;
  ErrnoKeeper keepErrno;
  std::string prefix;
  const char* rest = format;
  // Moves up to two leading newlines ahead of the stamp, so blank lines come before the stamped
  // text. A format of newlines alone gets no stamp, and no newline is added at the end.
  for (int i = 0; i < 2 && *rest == '\n'; ++i, ++rest) prefix += '\n';
  if (*rest != '\0') prefix += TimeStamp(false) + " ";
  va_list args;
  va_start(args, format);
  Write(set, prefix, rest, args);
  va_end(args);
}

}  // namespace zep::engine
