/*
 * Gives the engine its operating-system services, nearly all of them working on one process-wide
 * state object created at first use. Environment reads go through an overlay first, and path
 * building, the library search, the station data and the date offset all read their variables that
 * way. The text such a read returns lives in one shared buffer, so code here copies or converts it
 * before reading the next variable. Clock readings pass through one function that can be frozen,
 * and the date offset is added only when the date-time record is built. Breaks combine an atomic
 * flag with hooks into the file sessions, and delays poll both.
 */
#include "engine/base/os_services.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "engine/base/diagnostic_log.h"
#include "engine/base/system_message_box.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace zep::engine {

namespace {

// Limits resolved paths: a variable's value is inserted only when it and the path built so far
// stay within 260 characters together.
constexpr size_t kPathWorkArea = 260;
constexpr char kEscapeCharacters[] = "!@#$%^&";
constexpr uint32_t kNotSupported = 144;
constexpr uint32_t kDelaySliceMs = 1000;

struct OsState {
  // name -> value; an empty optional hides a variable of the process environment.
  std::map<std::string, std::optional<std::string>> overlay;
  // Backs the pointer OsGetEnv hands out; each successful look-up overwrites it.
  std::string envBuffer;
  InterruptHooks hooks;
  std::string runtimeDirectory;
  // What the call-back table's runtime-directory slot points at: the text above, or another
  // directory a host or add-on put there.
  const char* runtimeDirectoryText = "";
  std::string hostModuleDirectory;
  // Seconds added to the clock by OsGetDateTime; OSSECONDS itself does not apply it.
  int64_t dateOffset = 0;
  bool localtimeFailureLogged = false;
  // A clock that stands still (ZEP_FIXED_CLOCK), for runs whose output must not depend on
  // the time.
  bool fixedClockRead = false;
  // The two values below count only while this is true.
  bool fixedClock = false;
  int64_t fixedSeconds = 0;
  int fixedHundredths = 0;
};

// The function-local static is built at the first call, so the state can be used whatever the
// order in which other static objects are initialized.
OsState& State() {
  static OsState state;
  return state;
}

// Kept outside OsState and atomic because a break may be raised from a thread other than the
// runtime thread.
std::atomic<bool> userBreak{false};

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Resolves one name of a path by its rule; false when the value does not fit in `room`.
bool ResolveName(std::string_view name, int rule, std::string* out, size_t room) {
  std::string_view lookup;
  bool resolve = false;
  // Rule 0 has to be excluded before the strchr test below, because strchr finds the terminating
  // NUL when it searches for 0 and would accept it as an escape character.
  if (rule == kResolveAlways) {
    resolve = true;
    lookup = name;
  } else if (rule != kResolveNever && std::strchr(kEscapeCharacters, rule) != nullptr && !name.empty() &&
             name.front() == static_cast<char>(rule)) {
    resolve = true;
    // The escape is not part of the variable's name: under rule '$', the name "$LIB" looks up LIB.
    lookup = name.substr(1);
  }
  // An escape standing alone leaves an empty look-up name and is copied unchanged, as is a name
  // whose variable is missing or empty.
  if (resolve && !lookup.empty()) {
    const std::string variable(lookup);
    const char* value = nullptr;
    if (OsGetEnv(variable.c_str(), &value) == 0) {
      const std::string resolved = value;
      // A value that is too long is not cut. The unresolved name goes into the path instead, and
      // false lets the caller report status 53.
      if (resolved.size() > room) {
        *out += name;
        return false;
      }
      *out += resolved;
      return true;
    }
  }
  *out += name;
  return true;
}

}  // namespace

// ---- Environment ----

int OsGetEnv(const char* name, const char** value) {
  *value = nullptr;
  if (name == nullptr || *name == '\0') return -1;
  OsState& state = State();
  const auto found = state.overlay.find(name);
  const char* text = nullptr;
  // An overlay entry decides the answer even when it hides the variable; the process environment
  // is asked only when the overlay has no entry.
  if (found != state.overlay.end()) {
    if (found->second.has_value()) text = found->second->c_str();
  } else {
    text = std::getenv(name);
  }
  if (text == nullptr || *text == '\0') return -1;
  // The copy keeps the result valid when the overlay entry is later changed or dropped.
  state.envBuffer = text;
  *value = state.envBuffer.c_str();
  return 0;
}

int OsSetEnv(const char* name, const char* value) {
  // A '=' in the name would make the "NAME=value" entries built by OsChildEnvironment ambiguous.
  if (name == nullptr || *name == '\0' || std::strchr(name, '=') != nullptr) return -1;
  OsState& state = State();
  if (value == nullptr) {
    // A hidden variable needs an entry of its own; erasing it would let the process environment's
    // value show through again. An empty string differs from null: OsGetEnv answers -1 for both,
    // but a child process still receives "NAME=" for the empty one.
    state.overlay[name] = std::nullopt;
  } else {
    state.overlay[name] = std::string(value);
  }
  return 0;
}

void OsClearEnvOverlay() { State().overlay.clear(); }

std::vector<std::string> OsChildEnvironment() {
  const OsState& state = State();
  std::vector<std::string> entries;
  for (char** p = environ; p != nullptr && *p != nullptr; ++p) {
    const char* equals = std::strchr(*p, '=');
    if (equals == nullptr) continue;
    // Names in the overlay are left out here whether replaced or hidden, so a child never gets the
    // same name twice. The loop below adds back those that have a value.
    if (state.overlay.count(std::string(*p, size_t(equals - *p))) != 0) continue;
    entries.emplace_back(*p);
  }
  for (const auto& [name, value] : state.overlay)
    if (value.has_value()) entries.push_back(name + "=" + *value);
  return entries;
}

// ---- Path names ----

int OsOpenOutputFile(const std::string& path, bool append) {
  // O_NOFOLLOW concerns the last component of the path, and the process's umask narrows the 0666
  // mode.
  return ::open(path.c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC) | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                0666);
}

std::string OsGetTempDirectory() {
  const char* value = nullptr;
  if (OsGetEnv("TMP", &value) == 0 || OsGetEnv("TEMP", &value) == 0) return value;
  return "\\";
}

uint32_t OsBuildPathName(const char* name, size_t length, char* buffer, size_t bufferSize, bool inTemporaryDirectory,
                         int leadingRule, int subsequentRule) {
  if (buffer == nullptr || bufferSize == 0) return kStatusNameTooLong;
  buffer[0] = '\0';
  const std::string_view given(name != nullptr ? name : "", name != nullptr ? length : 0);
  // Stores the result cut to bufferSize - 1 characters plus NUL: with an 8-byte buffer, 7
  // characters fit, while 8 are cut to 7 and give status 53.
  const auto put = [&](const std::string& text) {
    const bool fits = text.size() < bufferSize;
    const size_t kept = fits ? text.size() : bufferSize - 1;
    std::memcpy(buffer, text.data(), kept);
    buffer[kept] = '\0';
    return fits ? 0u : kStatusNameTooLong;
  };

  // Names are not resolved in this branch, and both rules are ignored. A directory of just one
  // character, such as the default "\", gets no further separator; "C:" becomes "C:.\" before the
  // name is added.
  if (inTemporaryDirectory) {
    std::string path = OsGetTempDirectory();
    if (path.size() > 1 && !IsSeparator(path.back())) {
      if (path.back() == ':') path += '.';
      path += '\\';
    }
    path += given;
    return put(path);
  }

  uint32_t status = 0;
  std::string_view text = given;
  if (text.size() >= bufferSize) {
    text = text.substr(0, bufferSize - 1);
    status = kStatusNameTooLong;
  }
  // A plain name is always resolved, unless it starts with the leading rule's escape.
  const bool plain = text.find_first_of("\\/:") == std::string_view::npos;
  // This overrides even kResolveNever for a name without separator or colon. The leading rule
  // survives only if the name starts with its escape, since ResolveName must then strip that
  // character before the look-up.
  if (plain && !(leadingRule != kResolveNever && leadingRule != kResolveAlways && !text.empty() &&
                 text.front() == static_cast<char>(leadingRule))) {
    leadingRule = kResolveAlways;
  }

  std::string work;
  size_t at = 0;
  const size_t colon = text.find(':');
  // Everything up to the first colon is copied as it stands, so a drive or device prefix is never
  // looked up as a variable.
  if (colon != std::string_view::npos) {
    work.append(text.substr(0, colon + 1));
    at = colon + 1;
  }
  while (at < text.size() && text[at] == ' ') work += text[at++];
  bool leading = true;
  while (at < text.size() && IsSeparator(text[at])) {
    work += text[at++];
    leading = false;  // an absolute path has no leading name
  }
  // Each turn handles one name and the separator after it. With leading rule '$', subsequent rule
  // 0 and LIB=/opt/cob, "$LIB/x.cbl" becomes "/opt/cob", then "/opt/cob/", then "/opt/cob/x.cbl".
  while (at < text.size()) {
    size_t end = at;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    const std::string_view part = text.substr(at, end - at);
    const size_t room = kPathWorkArea > work.size() ? kPathWorkArea - work.size() : 0;
    if (!ResolveName(part, leading ? leadingRule : subsequentRule, &work, room)) {
      // The loop goes on after an overflow, so the buffer still receives a complete path with this
      // name unresolved, and the status is kept for the end.
      status = kStatusNameTooLong;
    }
    leading = false;
    if (end < text.size()) work += text[end++];
    at = end;
  }
  const uint32_t fit = put(work);
  return status != 0 ? status : fit;
}

// ---- User break ----

void SetInterruptHooks(const InterruptHooks& hooks) { State().hooks = hooks; }

void OsRaiseBreak() {
  userBreak.store(true);
  if (State().hooks.signalInterrupt != nullptr) State().hooks.signalInterrupt();
}

void OsClearBreak() {
  userBreak.store(false);
  if (State().hooks.clearInterrupt != nullptr) State().hooks.clearInterrupt();
}

// One message is dispatched before the flag is read, so a break raised by that message is already
// seen in this call.
int OsBreakRequested() {
  const InterruptHooks& hooks = State().hooks;
  if (hooks.pumpOneMessage != nullptr) hooks.pumpOneMessage();
  if (userBreak.load()) return 1;
  if (hooks.anyInterrupted != nullptr && hooks.anyInterrupted()) {
    // A session's interrupt is turned into a user break here, so it stays pending until
    // OsClearBreak even if the session's own mark goes away.
    userBreak.store(true);
    return 1;
  }
  return 0;
}

bool OsValidPointer(const void* address, long length, bool forWriting) {
  if (address == nullptr || length < 1) return true;
  // The kernel reads (and writes back) the range on our behalf and reports a fault as EFAULT
  // instead of a signal.
  char chunk[4096];
  const auto* at = static_cast<const char*>(address);
  long left = length;
  // Works in pieces of at most 4096 bytes: a range of 10000 is tested as 4096, 4096 and 1808. A
  // short count means part of the piece could not be reached and fails the whole range.
  while (left > 0) {
    const size_t n = left < static_cast<long>(sizeof chunk) ? static_cast<size_t>(left) : sizeof chunk;
    iovec local{chunk, n};
    iovec remote{const_cast<char*>(at), n};
    if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != static_cast<ssize_t>(n)) {
      return false;
    }
    // Writes back the bytes just read, which tests write access while leaving the contents as they
    // were.
    if (forWriting && process_vm_writev(getpid(), &local, 1, &remote, 1, 0) != static_cast<ssize_t>(n)) {
      return false;
    }
    at += n;
    left -= static_cast<long>(n);
  }
  return true;
}

// ---- Libraries ----

void OsSetRuntimeDirectory(const std::string& directory) {
  State().runtimeDirectory = directory;
  // The pointer must be taken again after the assignment, which may move the string's storage.
  // This also replaces any directory that was put in through the slot.
  State().runtimeDirectoryText = State().runtimeDirectory.c_str();
}
std::string OsRuntimeDirectory() {
  const char* text = State().runtimeDirectoryText;
  return text != nullptr ? text : "";
}
const char** OsRuntimeDirectorySlot() { return &State().runtimeDirectoryText; }
void OsSetHostModuleDirectory(const std::string& directory) { State().hostModuleDirectory = directory; }
std::string OsHostModuleDirectory() { return State().hostModuleDirectory; }

std::unique_ptr<platform::DynamicLibrary> OsLoadLibrary(const char* name, uint32_t* error) {
  // Also the error reported for a null or empty name, where nothing is tried.
  uint32_t lastError = platform::kLibraryNotFound;
  const auto finish = [&](std::unique_ptr<platform::DynamicLibrary> library) {
    if (error != nullptr) *error = library ? 0 : lastError;
    return library;
  };
  if (name == nullptr || *name == '\0') return finish(nullptr);
  const std::string_view given(name);
  const auto tryIn = [&](const std::vector<std::string>& dirs) {
    return platform::DynamicLibrary::Open(given, dirs, &lastError);
  };

  if (given.rfind(".\\", 0) == 0 || given.rfind("./", 0) == 0) {
    char cwd[kPathWorkArea + 1];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
      lastError = static_cast<uint32_t>(errno);
      return finish(nullptr);
    }
    return finish(tryIn({cwd}));
  }
  // A name with a directory part gets a single attempt, without the search below.
  if (given.find_first_of("\\/") != std::string_view::npos) return finish(tryIn({}));

  const OsState& state = State();
  const std::string runtimeDirectory = OsRuntimeDirectory();
  // The executable's directory stands in only when no runtime directory is set; the two are not
  // both tried here.
  const std::string first =
      !runtimeDirectory.empty() ? runtimeDirectory : platform::DirectoryOf(platform::ProcessImagePath());
  if (auto library = tryIn({first})) return finish(std::move(library));
  if (!state.hostModuleDirectory.empty()) {
    if (auto library = tryIn({state.hostModuleDirectory})) return finish(std::move(library));
  }
  if (auto library = tryIn({})) return finish(std::move(library));
  const char* runPath = nullptr;
  if (OsGetEnv("RUNPATH", &runPath) == 0) {
    const std::vector<std::string> dirs = platform::SplitSearchList(runPath);
    if (!dirs.empty()) {
      if (auto library = tryIn(dirs)) return finish(std::move(library));
    }
  }
  return finish(nullptr);
}

uint32_t OsClearFileFlag(uint32_t* flags) {
  if (flags != nullptr) *flags &= ~uint32_t{0x4};
  return kNotSupported;
}

int OsTimedMessageBox(const char* text, const char* caption, uint32_t style, uint32_t timeoutMs) {
  const int answer = ShowSystemMessageBox(style, caption, text);
  // Nobody answers a console box: with a time-out it closes itself.
  return timeoutMs > 0 ? 0 : answer;
}

// ---- Clock ----

namespace {

// ZEP_FIXED_CLOCK = "YYYYMMDDhhmmsscc", a local time; anything else leaves the clock running.
void ReadFixedClock() {
  OsState& s = State();
  // Set before the checks, so a missing or malformed value is examined only once.
  s.fixedClockRead = true;
  // Reads the process environment directly: an overlay entry has no effect, and a text obtained
  // earlier from OsGetEnv stays valid.
  const char* value = std::getenv("ZEP_FIXED_CLOCK");
  if (value == nullptr || std::strlen(value) != 16 ||
      !std::all_of(value, value + 16, [](char c) { return c >= '0' && c <= '9'; })) {
    return;
  }
  // Reads n decimal digits from position `at`. If the last eight digits are "13050742", the time
  // is 13:05:07 and the hundredths are 42.
  auto field = [&](int at, int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) v = v * 10 + (value[at + i] - '0');
    return v;
  };
  tm wanted{};
  wanted.tm_year = field(0, 4) - 1900;
  wanted.tm_mon = field(4, 2) - 1;
  wanted.tm_mday = field(6, 2);
  wanted.tm_hour = field(8, 2);
  wanted.tm_min = field(10, 2);
  wanted.tm_sec = field(12, 2);
  wanted.tm_isdst = -1;
  if (wanted.tm_mon < 0 || wanted.tm_mon > 11 || wanted.tm_mday < 1 || wanted.tm_mday > 31 || wanted.tm_hour > 23 ||
      wanted.tm_min > 59 || wanted.tm_sec > 59) {
    return;
  }
  const time_t when = mktime(&wanted);
  if (when == static_cast<time_t>(-1)) return;
  s.fixedClock = true;
  s.fixedSeconds = static_cast<int64_t>(when);
  s.fixedHundredths = field(14, 2);
}

}  // namespace

void OsSetFixedClock(int64_t seconds, int hundredths) {
  OsState& s = State();
  // Marks the environment value as already read, so the first clock reading cannot replace the
  // time set here.
  s.fixedClockRead = true;
  s.fixedClock = true;
  s.fixedSeconds = seconds;
  s.fixedHundredths = hundredths;
}

void OsClearFixedClock() {
  OsState& s = State();
  // Without this, a clock not yet read would pick up ZEP_FIXED_CLOCK at its next reading and stand
  // still again.
  s.fixedClockRead = true;
  s.fixedClock = false;
}

int OSSECONDS(int64_t* seconds, int* hundredths) {
  OsState& s = State();
  if (!s.fixedClockRead) ReadFixedClock();
  if (s.fixedClock) {
    *seconds = s.fixedSeconds;
    *hundredths = s.fixedHundredths;
    return 0;
  }
  timespec now{};
  // Hundredths are cut, not rounded: 429999999 nanoseconds give 42.
  clock_gettime(CLOCK_REALTIME, &now);
  *seconds = static_cast<int64_t>(now.tv_sec);
  *hundredths = static_cast<int>(now.tv_nsec / 10000000);
  return 0;
}

namespace {

struct StationState {
  uint32_t uses = 0;
  bool gathered = false;
  StationInfo info;
};

StationState& Station() {
  static StationState s;
  return s;
}

}  // namespace

uint32_t OsGetStationInfo() {
  StationState& s = Station();
  ++s.uses;
  // Variables changed after the first call no longer affect the stored information; only the use
  // count moves.
  if (s.gathered) return 0;
  StationInfo& info = s.info;
  if (const passwd* pw = getpwuid(geteuid()); pw != nullptr && pw->pw_name != nullptr) {
    info.userName = pw->pw_name;
  } else if (const char* user = nullptr; OsGetEnv("USER", &user) == 0) {
    info.userName = user;
  }
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0) info.computerName = host;
  utsname u{};
  if (uname(&u) == 0) {
    info.systemName = std::string("64-Bit ") + u.sysname + " " + u.release;
    info.processorName = u.machine;
    unsigned major = 0, minor = 0;
    // A release "6.8.0-45-generic" gives 6 and 8; when only the first number can be read, the
    // minor version is 0.
    if (std::sscanf(u.release, "%u.%u", &major, &minor) >= 1) {
      info.majorVersion = uint16_t(major);
      info.minorVersion = uint16_t(minor);
    }
  } else {
    info.systemName = "64-Bit Linux";
  }
  info.platformKind = 1;
  const char* text = nullptr;
  // strtoul yields 0 for a text that does not start with a number, so such a USERID gives user id
  // 0 and not the process's own; GROUPID works the same way.
  info.userId = OsGetEnv("USERID", &text) == 0 ? uint32_t(std::strtoul(text, nullptr, 10)) : uint32_t(getuid());
  info.groupId = OsGetEnv("GROUPID", &text) == 0 ? uint32_t(std::strtoul(text, nullptr, 10)) : uint32_t(getgid());
  if (OsGetEnv("GROUP", &text) == 0) {
    info.groupName = text;
  } else if (const group* g = getgrgid(getgid()); g != nullptr && g->gr_name != nullptr) {
    info.groupName = g->gr_name;
  } else {
    info.groupName = "GROUP";
  }
  info.stationId = OsGetEnv("STATION", &text) == 0 ? text : "CON";
  const char* resources = nullptr;
  // Only presence counts: even the value "0" turns this on.
  info.ignoreGlobalResources = OsGetEnv("KV_IGNORE_GLOBAL_RESOURCES", &resources) == 0;
  s.gathered = true;
  return 0;
}

// Holds just the defaults until OsGetStationInfo has run once.
const StationInfo& OsStationInfo() { return Station().info; }

void OsInitDateOffset() {
  // Cleared first, so a missing, malformed or past time leaves the clock without an offset.
  State().dateOffset = 0;
  const char* value = nullptr;
  if (OsGetEnv("KV_Y2K", &value) != 0) return;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (std::sscanf(value, "%d,%d,%d,%d,%d,%d", &year, &month, &day, &hour, &minute, &second) != 6) {
    return;
  }
  if (year < 1970 || year > 2105 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 59) {
    return;
  }
  tm wanted{};
  wanted.tm_year = year - 1900;
  wanted.tm_mon = month - 1;
  wanted.tm_mday = day;
  wanted.tm_hour = hour;
  wanted.tm_min = minute;
  wanted.tm_sec = second;
  wanted.tm_isdst = -1;  // daylight saving as the system decides
  const time_t target = mktime(&wanted);
  if (target == static_cast<time_t>(-1)) return;
  int64_t now = 0;
  int hundredths = 0;
  OSSECONDS(&now, &hundredths);
  // The offset is fixed at this moment and the clock runs on from there: a target one day ahead
  // gives 86400.
  if (static_cast<int64_t>(target) >= now) State().dateOffset = static_cast<int64_t>(target) - now;
}

int64_t OsDateOffset() { return State().dateOffset; }

uint32_t OsGetDateTime(char* record) {
  int64_t seconds = 0;
  int hundredths = 0;
  OSSECONDS(&seconds, &hundredths);
  time_t when = static_cast<time_t>(seconds + State().dateOffset);
  tm local{};
  if (localtime_r(&when, &local) == nullptr) {
    if (!State().localtimeFailureLogged) {
      State().localtimeFailureLogged = true;
      LogOsError("localtime", kErrorClassCLibrary, EINVAL, __FILE__, __LINE__, nullptr);
    }
    // Falls back to the largest signed 32-bit time, so the caller still gets a well-formed record;
    // only a second failure is reported as a status.
    when = 2147483647;
    if (localtime_r(&when, &local) == nullptr) return kStatusClockFailure;
  }
  const int year = local.tm_year + 1900;
  // Weekdays run from 1 for Monday to 7 for Sunday, which tm_wday counts as 0.
  const int weekday = local.tm_wday == 0 ? 7 : local.tm_wday;
  char text[64];
  // The fields add up to 25 characters: year and day of the year (7), date (8), time with
  // hundredths (8), weekday (1) and daylight-saving mark (1). Thursday 1 February 2024,
  // 13:05:07.42 in winter time, gives "2024032", "20240201", "13050742", "4" and a blank.
  std::snprintf(text, sizeof text, "%02d%02d%03d%02d%02d%02d%02d%02d%02d%02d%02d%1d%c", year / 100 % 100, year % 100,
                local.tm_yday + 1, year / 100 % 100, year % 100, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                local.tm_min, local.tm_sec, hundredths % 100, weekday, local.tm_isdst > 0 ? 'D' : ' ');
  // Copies no NUL, so the caller's record needs 25 bytes and is not a C string.
  std::memcpy(record, text, kDateTimeRecordSize);
  return 0;
}

// ---- Waits ----

int OsDelay(uint32_t milliseconds) {
  const uint32_t start = platform::TickCount();
  const InterruptHooks& hooks = State().hooks;
  while (true) {
    // Unsigned subtraction stays right when the tick counter wraps: from 4294967000 to 200 gives
    // 496. Measuring anew each turn also means a wait that returns early does not shorten the
    // delay.
    const uint32_t elapsed = platform::TickCount() - start;
    if (elapsed >= milliseconds) return 0;
    const uint32_t left = milliseconds - elapsed;
    // Short slices bound how long a break goes unnoticed: 2500 ms is waited as about 1000, 1000
    // and 500.
    const uint32_t slice = left < kDelaySliceMs ? left : kDelaySliceMs;
    if (hooks.pumpOneMessage != nullptr) {
      platform::MsgWaitForMultipleObjects({}, slice);
      hooks.pumpOneMessage();
    } else {
      platform::SleepMs(slice);
    }
    // Only looks at the break and leaves it pending. It is tested after a slice, so a delay of 0
    // returns 0 even with a break pending.
    if (userBreak.load() || (hooks.anyInterrupted != nullptr && hooks.anyInterrupted())) return 1;
  }
}

}  // namespace zep::engine
