// The remote file client's diagnostics (see diagnostics.h).
#include "access/remote/diagnostics.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace zep::access::remote {
namespace {

// Keeps two separate records of the client's work: a readable start-up log and a binary trace.
// Each has its state in a file-level variable without locking, so calls must come from one thread.
// StartStartupLog and OpenTraceFile have to run before their writers do anything; until then the
// writers return at once. A line written to the start-up log is also passed to the trace, where
// WriteTrace adds time markers and WriteRecord lays out the bytes. A file that cannot be opened
// turns its own log off and the client carries on.
constexpr size_t kMostText = 594;
constexpr std::time_t kIdleSeconds = 300;

// `on` says whether messages are wanted, `opened` that opening was already tried. After a failure
// or a closing message `on` stays false until StartStartupLog resets the whole state.
struct StartupLogState {
  bool on = false;
  bool opened = false;
  FILE* file = nullptr;
  std::time_t since = 0;
  std::string directory;
  std::string computerName;
};
StartupLogState startup;

struct TraceState {
  int fd = -1;
  std::time_t last = 0;
  uint32_t records = 0;
};
TraceState trace;
// Replaceable through SetTraceClock. It drives the trace's stamps and idle check, while the
// start-up log reads the system time directly.
std::time_t (*traceClock)() = [] { return std::time(nullptr); };

std::string LocalTime(std::time_t when, const char* format) {
  struct tm parts {};
  localtime_r(&when, &parts);
  char text[64];
  std::strftime(text, sizeof text, format, &parts);
  return text;
}

// Lowest byte first, whatever the machine's order: 300 in four bytes is 2C 01 00 00.
void PutLe(std::vector<uint8_t>* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A record is its size, kind, code, value, a two-byte count, the text and the size again. The size
// covers kind through text, so the five-byte text "12.08" gives 11 and takes 19 bytes in the file.
// For kTraceStatus, `length` carries a reason number instead, no text follows, and `text` is not
// read.
void WriteRecord(uint8_t kind, uint8_t code, int16_t value, const uint8_t* text, size_t length) {
  // Text is clipped so that the size never exceeds 600; a reason number must not be clipped.
  if (kind != kTraceStatus) length = std::min(length, kMostText);
  const uint32_t n = kind == kTraceStatus ? 6 : static_cast<uint32_t>(length) + 6;
  std::vector<uint8_t> record;
  PutLe(&record, n, 4);
  record.push_back(kind);
  record.push_back(code);
  PutLe(&record, static_cast<uint16_t>(value), 2);
  if (kind == kTraceStatus) {
    PutLe(&record, static_cast<uint32_t>(length), 2);  // the reason number
  } else {
    PutLe(&record, static_cast<uint32_t>(length), 2);
    record.insert(record.end(), text, text + length);
  }
  PutLe(&record, n, 4);
  if (write(trace.fd, record.data(), record.size()) < 0) {
    // A trace that cannot be written is given up: it must not change what the client does.
    CloseTraceFile();
  }
}

}  // namespace

std::string StartupLogDirectory(const char* environmentPath, const std::string& configured) {
  std::string directory;
  // A non-empty environment path wins over the configured one. "C:\logs" becomes "C:/logs/", and
  // an empty result means no log.
  if (environmentPath != nullptr && *environmentPath != '\0') {
    directory = std::string(environmentPath).substr(0, 245);
  } else {
    directory = configured;
  }
  if (directory.empty()) return directory;
  std::replace(directory.begin(), directory.end(), '\\', '/');
  if (directory.back() != '/') directory += '/';
  return directory;
}

void StartStartupLog(const char* environmentPath, const std::string& configured, const std::string& computerName) {
  // The old file is closed first because resetting the state drops the only pointer to it. The new
  // file is not created until the first message.
  if (startup.file != nullptr) std::fclose(startup.file);
  startup = StartupLogState{};
  startup.directory = StartupLogDirectory(environmentPath, configured);
  startup.on = !startup.directory.empty();
  startup.computerName = computerName;
}

void StartupLog(const std::string& message, const char* text, uint32_t number, LogNumber how, bool close) {
  if (!startup.on) return;
  if (!startup.opened) {
    startup.opened = true;
    const std::string path = startup.directory + "KVCLIENT.LOG";
    // Appending keeps the lines of earlier runs.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    startup.file = fd >= 0 ? fdopen(fd, "a") : nullptr;
    if (startup.file == nullptr) {
      // When fdopen fails, the descriptor is still ours to close. The :: is needed because the
      // parameter `close` hides the function.
      if (fd >= 0) ::close(fd);
      startup.on = false;
      return;
    }
    // Later lines give their time as seconds since this moment.
    startup.since = std::time(nullptr);
    std::fprintf(startup.file, "Time=%u %s  %s\n", 0u, startup.computerName.c_str(),
                 LocalTime(startup.since, "%a %b %d %H:%M:%S %Y").c_str());
  }
  std::string line = message;
  char extra[64];
  switch (how) {
    case LogNumber::kNone:
      break;
    case LogNumber::kPlain:
      std::snprintf(extra, sizeof extra, ", %d", static_cast<int>(number));
      line += extra;
      break;
    case LogNumber::kAddress: {
      // Bytes are printed as they lie in memory, so an address in network order reads correctly on
      // any machine.
      const uint8_t* b = reinterpret_cast<const uint8_t*>(&number);
      std::snprintf(extra, sizeof extra, ", %u.%u.%u.%u", b[0], b[1], b[2], b[3]);
      line += extra;
      break;
    }
    case LogNumber::kPort:
      // Swaps the two low bytes: 0x5000 is printed as 80.
      std::snprintf(extra, sizeof extra, ", %d", static_cast<int>(((number & 0xFF) << 8) | ((number >> 8) & 0xFF)));
      line += extra;
      break;
  }
  if (text != nullptr) line += std::string(", ") + text;
  std::fprintf(startup.file, "Time=%u %s\n", static_cast<unsigned>(std::time(nullptr) - startup.since), line.c_str());
  // Flushed after each line so that the log is complete up to the last message if the process
  // dies.
  std::fflush(startup.file);
  WriteTraceText(line);
  if (close) {
    std::fclose(startup.file);
    startup.file = nullptr;
    startup.on = false;
  }
}

void OpenTraceFile(const std::string& name) {
  CloseTraceFile();
  if (name.empty()) return;
  // Unlike the start-up log, the trace starts empty each time, and only its owner can read it.
  trace.fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (trace.fd < 0) return;
  // Set before any WriteTrace call, which would otherwise measure its idle time from a stale
  // moment.
  trace.last = traceClock();
  trace.records = 0;
  WriteRecord(kTraceText, 1, 0, reinterpret_cast<const uint8_t*>("12.08"), 5);
}

void CloseTraceFile() {
  if (trace.fd >= 0) close(trace.fd);
  // Makes a second call harmless and turns the trace writers into no-ops.
  trace.fd = -1;
}

bool TraceOpen() { return trace.fd >= 0; }

void SetTraceClock(std::time_t (*clock)()) { traceClock = clock; }

void WriteTrace(uint8_t kind, uint8_t code, int16_t value, int32_t count, const void* text) {
  if (trace.fd < 0) return;
  const std::time_t now = traceClock();
  // A gap of 300 seconds adds nothing; 301 puts an idle marker before the record. Otherwise every
  // thousandth counted record gets a time stamp ahead of it. Markers go straight to WriteRecord,
  // so they are not counted and cannot trigger further markers.
  if (now - trace.last > kIdleSeconds) {
    const std::string idle = "--- idle since " + LocalTime(trace.last, "%c");
    WriteRecord(kTraceText, 255, 0, reinterpret_cast<const uint8_t*>(idle.data()), idle.size());
  } else if (++trace.records % 1000 == 0) {
    const std::string stamp = LocalTime(now, "%c ");
    WriteRecord(kTraceText, 255, 0, reinterpret_cast<const uint8_t*>(stamp.data()), stamp.size());
  }
  trace.last = now;
  // Writing the marker may have failed and closed the trace, so the descriptor is checked again.
  if (trace.fd < 0) return;
  const auto* bytes = static_cast<const uint8_t*>(text);
  // A negative count means the text ends with a NUL and is measured here; a null text then counts
  // as empty.
  size_t length = count >= 0 ? static_cast<size_t>(count) : (bytes != nullptr ? std::strlen(static_cast<const char*>(text)) : 0);
  WriteRecord(kind, code, value, bytes, length);
}

void WriteTraceText(const std::string& text) {
  if (trace.fd < 0) return;
  const std::string line = LocalTime(traceClock(), "%c ") + text;
  WriteTrace(kTraceText, 255, 0, static_cast<int32_t>(line.size()), line.data());
}

}  // namespace zep::access::remote
