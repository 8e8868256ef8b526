/*
 * Turns each logged event into one text line: a UTC timestamp, a letter and the fields, separated
 * by spaces. The Log calls format their fields and go through WriteRecord or RecordLine into
 * buffer_, which FlushLog writes out, creating the file on the first record. Capital letters mark
 * starts and requests, small ones the matching ends and responses. One mutex guards the log's
 * state; it is recursive because these methods call one another with it held. EnableLog comes
 * first and EndLog last, as EndLog writes the totals that LogSessionEnd has summed.
 */
#include "web/isapi/zep_logging_service.h"

#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zep::web {
namespace {

using platform::HresultFromWin32;
using platform::S_OK;

constexpr size_t kZepLogValueLimit = 248;  // a ZEP_LOG value this long or longer leaves the log off
constexpr int kNameRounds = 2;

// The system error code that stands for an errno value.
uint32_t Win32ErrorOf(int error) {
  switch (error) {
    case ENOENT:
      return 2;
    case EACCES:
    case EPERM:
    // Opening with O_NOFOLLOW gives ELOOP when the log's name is a symbolic link, so it counts as
    // denied access.
    case ELOOP:
      return 5;
    case EEXIST:
      return 80;  // ERROR_FILE_EXISTS
    case ENOSPC:
      return 112;
    case EROFS:
      return 19;
    case ENOTDIR:
      return 267;
    case ENAMETOOLONG:
      return 206;
    default:
      return 31;
  }
}
HRESULT HresultOfErrno(int error) { return HresultFromWin32(Win32ErrorOf(error)); }

std::string Text(const char* text) { return text ? text : ""; }
std::string Number(int64_t n) { return std::to_string(n); }
// The number, or "-" when it is negative.
std::string NumberOrDash(int64_t n) { return n < 0 ? "-" : std::to_string(n); }
// The number, or "-" when it is zero or negative.
std::string PositiveOrDash(int64_t n) { return n <= 0 ? "-" : std::to_string(n); }
std::string Tallies(IKVHistIO* tallies) {
  std::string text = "- - -";
  if (tallies) tallies->FormatTallies(&text);
  return text;
}

std::string Printf(const char* format, const std::string& path, uint32_t code) {
  char text[1024];
  std::snprintf(text, sizeof text, format, path.c_str(), code);
  return text;
}

// A directory made by this server (0750), or one that it already owns.
bool EnsureDirectory(const std::string& path, int* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return true;  // left to the file's creation to fail
    if (st.st_uid != ::geteuid()) {
      *error = EACCES;
      return false;
    }
    return true;
  }
  // mkdir makes only the last component, so the parent must exist already; EEXIST covers a name
  // that appeared after the stat.
  if (::mkdir(path.c_str(), 0750) == 0 || errno == EEXIST) return true;
  *error = errno;
  return false;
}

}  // namespace

std::string QuoteField(std::string_view text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return std::string(text);
  if (text.empty() || text.find(' ') == std::string_view::npos) return std::string(text);
  // For example, say "x" becomes "say ""x""", while a"b has no space and has already been returned
  // as it is.
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

std::string EscapeLogField(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 text
    // would be escaped.
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7F) {
      out += c;
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    }
  }
  return out;
}

CZEPLoggingService::CZEPLoggingService(Clock& clock, std::string commonDataFolder)
    : clock_(clock), commonDataFolder_(std::move(commonDataFolder)) {
  ResetLog();
}

CZEPLoggingService::~CZEPLoggingService() { CloseLogFile(); }

bool CZEPLoggingService::Enabled() {
  std::lock_guard lock(mutex_);
  return enabled_;
}
std::string CZEPLoggingService::LogFilePath() {
  std::lock_guard lock(mutex_);
  return path_;
}
std::string CZEPLoggingService::LogDirectory() {
  std::lock_guard lock(mutex_);
  return directory_;
}
uint64_t CZEPLoggingService::DroppedRecords() {
  std::lock_guard lock(mutex_);
  return dropped_;
}

std::string CZEPLoggingService::FormatTimestamp(bool utc) {
  time_t seconds = static_cast<time_t>(clock_.WallMs() / 1000);
  tm parts{};
  if (utc) {
    ::gmtime_r(&seconds, &parts);
  } else {
    ::localtime_r(&seconds, &parts);
  }
  char text[32];
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 give 202401; the clock's milliseconds
  // are cut off.
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

void CZEPLoggingService::EnableLog() { EnableLogWith(std::getenv("ZEP_LOG")); }

void CZEPLoggingService::EnableLogWith(const char* value) {
  std::lock_guard lock(mutex_);
  ResetLog();
  size_t length = value ? std::strlen(value) : 0;
  if (length > 0 && length < kZepLogValueLimit && ::strcasecmp(value, "OFF") != 0) {
    // ON chooses no directory here; the default one is made only when the first record opens the
    // file.
    if (::strcasecmp(value, "ON") == 0) {
      enabled_ = true;
    } else {
      Failure failure;
      enabled_ = SetLogDirectory(value, &failure);
    }
  }
  // Writes nothing while the log is off. The field is local time and the line's own stamp is UTC,
  // so the record shows their offset.
  LogStart(kLogVersion, 1, FormatTimestamp(false).c_str());
}

void CZEPLoggingService::EndLog() {
  std::lock_guard lock(mutex_);
  // The closing record must come before ResetLog, which closes the file and zeroes the totals; one
  // lock spans both, so no session end falls between them.
  LogEnd(static_cast<int64_t>(totalRequests_), static_cast<int64_t>(totalRequestChars_),
         static_cast<int64_t>(totalResponseChars_), static_cast<int64_t>(totalFourth_), &globalTallies_);
  ResetLog();
}

bool CZEPLoggingService::SetLogDirectory(const char* directory, Failure* failure) {
  std::lock_guard lock(mutex_);
  // The directory is chosen once for the object's life: later calls return false and leave failure
  // untouched.
  if (!directory_.empty()) return false;
  int error = 0;
  if (directory && *directory) {
    if (!EnsureDirectory(directory, &error)) {
      failure->code = HresultOfErrno(error);
      failure->message =
          Printf("Cannot create directory \"%s\": %08X", directory, static_cast<uint32_t>(failure->code));
      return false;
    }
    directory_ = directory;
    return true;
  }
  // The loop goes down from the common folder, which must exist already; directory_ is set only
  // when all three levels are there.
  std::string path = commonDataFolder_;
  for (const char* level : {"Tarvel", "ZEP", "LogFiles"}) {
    path += "/";
    path += level;
    if (!EnsureDirectory(path, &error)) {
      failure->code = HresultOfErrno(error);
      failure->message = Printf("Cannot create directory \"%s\": %08X", path, static_cast<uint32_t>(failure->code));
      return false;
    }
  }
  directory_ = path;
  return true;
}

// Returns true only when this call opened the file; false can also mean that it was open already,
// so FlushLog looks at fd_ instead.
bool CZEPLoggingService::OpenLogFile(Failure* failure) {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) return false;
  constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
  if (!path_.empty()) {
    // A file used before is reopened without O_CREAT: records continue at its end, and if it has
    // been removed the open fails.
    fd_ = ::open(path_.c_str(), kFlags);
    if (fd_ < 0) {
      failure->code = HresultOfErrno(errno);
      failure->message =
          Printf("Cannot create log file \"%s\": the error code was %08X", path_, static_cast<uint32_t>(failure->code));
      return false;
    }
    return true;
  }
  // The result is ignored, as false also comes back when the directory was chosen earlier; an
  // empty directory_ is the sign of failure.
  SetLogDirectory(nullptr, failure);
  if (directory_.empty()) return false;
  std::string tried;
  HRESULT lastCode = 0;
  for (int round = 0; round < kNameRounds; ++round) {
    if (round > 0) ::usleep(1000);
    // The year's first two digits are always written as "20".
    std::string stamp = FormatTimestamp(true);
    stamp.replace(0, 2, "20");
    // Each round tries 27 names, the bare stamp and then -a to -z: 20240131120000.log,
    // 20240131120000-a.log and so on.
    for (int suffix = -1; suffix < 26; ++suffix) {
      tried = directory_ + "/" + stamp + (suffix < 0 ? std::string() : std::string("-") + char('a' + suffix)) + ".log";
      // O_EXCL fails on an existing name, so two processes cannot take the same file. The umask
      // may narrow the mode given here, hence the fchmod that follows.
      int fd = ::open(tried.c_str(), kFlags | O_CREAT | O_EXCL, 0640);
      if (fd >= 0) {
        ::fchmod(fd, 0640);
        fd_ = fd;
        path_ = tried;
        return true;
      }
      lastCode = HresultOfErrno(errno);
      // Only a taken name is worth another try; a full disk or missing rights would meet the next
      // name too.
      if (errno != EEXIST) {
        failure->code = lastCode;
        failure->message =
            Printf("Cannot create log file \"%s\": the error code was %08X", tried, static_cast<uint32_t>(lastCode));
        return false;
      }
    }
  }
  failure->code = lastCode;
  failure->message = Printf("Cannot create log file \"%s\" after many attempts: the last error code was %08X", tried,
                            static_cast<uint32_t>(lastCode));
  return false;
}

HRESULT CZEPLoggingService::FlushLog() {
  std::lock_guard lock(mutex_);
  Failure failure;
  // Tried on every flush, so a log that could not be opened is retried with the next record.
  OpenLogFile(&failure);
  if (fd_ < 0) return failure.code ? failure.code : platform::E_FAIL;
  auto writeAll = [this](std::string& text) -> HRESULT {
    size_t done = 0;
    // write may take only part of the text, so the loop goes on from done; a return of zero counts
    // as a full disk, which keeps the loop from spinning.
    while (done < text.size()) {
      ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        text.erase(0, done);  // what did not reach the file is kept for the next flush
        return HresultOfErrno(n < 0 ? errno : ENOSPC);
      }
      done += static_cast<size_t>(n);
    }
    text.clear();
    return S_OK;
  };
  // Kept records go out first, then the marker, such as "20240131120000 ! 12" after twelve losses.
  // Its count is cleared only once it is written; until then RecordLine goes on dropping.
  HRESULT result = writeAll(buffer_);
  if (result == S_OK && droppedSinceMarker_ > 0) {
    std::string marker = FormatTimestamp(true) + " ! " + std::to_string(droppedSinceMarker_) + "\r\n";
    result = writeAll(marker);
    if (result == S_OK) droppedSinceMarker_ = 0;
  }
  return result;
}

HRESULT CZEPLoggingService::CloseLogFile() {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return S_OK;
  HRESULT result = FlushLog();
  ::close(fd_);
  fd_ = -1;
  return result;
}

void CZEPLoggingService::ResetLog() {
  std::lock_guard lock(mutex_);
  // Closing comes before clearing, as the close makes the last attempt to write buffer_; what it
  // cannot write is discarded.
  CloseLogFile();
  buffer_.clear();
  totalRequests_ = totalRequestChars_ = totalResponseChars_ = totalFourth_ = 0;
}

// The caller must hold mutex_ and have checked enabled_. The result is that of the last flush, so
// older kept records that cannot be written make this call fail too.
HRESULT CZEPLoggingService::RecordLine(char letter, std::initializer_list<std::string> fields) {
  std::string line = FormatTimestamp(true) + " " + letter;
  for (const std::string& field : fields) {
    line += ' ';
    line += EscapeLogField(field);
  }
  line += "\r\n";
  // Once records are dropped, every record is dropped until a flush has written the marker,
  // so that the marker stands where the records are missing.
  auto full = [&] { return droppedSinceMarker_ > 0 || buffer_.size() + line.size() > kLogKeptBytesLimit; };
  // With 1048500 bytes kept, a 100-byte line would pass the limit of 1048576; the flush may make
  // room, so the test is repeated before dropping.
  if (full()) FlushLog();
  if (full()) {
    ++dropped_;
    ++droppedSinceMarker_;
  } else {
    buffer_ += line;
  }
  return FlushLog();
}

HRESULT CZEPLoggingService::WriteRecord(char letter, std::initializer_list<std::string> fields) {
  std::lock_guard lock(mutex_);
  // A log that is off answers S_OK, but the caller has formatted its fields by then.
  if (!enabled_) return S_OK;
  return RecordLine(letter, fields);
}

HRESULT CZEPLoggingService::LogStart(const char* szVersion, int nValue, const char* szLocalTime) {
  return WriteRecord('L', {QuoteField(Text(szVersion)), Number(nValue), Text(szLocalTime)});
}

HRESULT CZEPLoggingService::LogSessionStart(const char* szSession, int nServices, const char* szAddress,
                                            const char* szUser, int nAuthKind) {
  return WriteRecord('S', {Text(szSession), Number(nServices), Text(szAddress), Text(szUser), NumberOrDash(nAuthKind)});
}

HRESULT CZEPLoggingService::LogServiceStart(const char* szSession, int nServices, const char* szAddress,
                                            const char* szUser, int nAuthKind, int nService,
                                            const char* szServiceName) {
  return WriteRecord('V', {Text(szSession), Number(nServices), Text(szAddress), Text(szUser), NumberOrDash(nAuthKind),
                           Number(nService), Text(szServiceName)});
}

HRESULT CZEPLoggingService::LogRequest(const char* szSession, int nServices, const char* szAddress, const char* szUser,
                                       int nAuthKind, int nService, int64_t nLength) {
  return WriteRecord('R', {Text(szSession), Number(nServices), Text(szAddress), Text(szUser), NumberOrDash(nAuthKind),
                           Number(nService), Number(nLength)});
}

HRESULT CZEPLoggingService::LogResponse(const char* szSession, int nServices, const char* szAddress, const char* szUser,
                                        int nAuthKind, int nService, int64_t nLength) {
  return WriteRecord('r', {Text(szSession), Number(nServices), Text(szAddress), Text(szUser), NumberOrDash(nAuthKind),
                           Number(nService), Number(nLength)});
}

// Only prints the program's figures; the totals of the run are summed in LogSessionEnd alone.
HRESULT CZEPLoggingService::LogServiceEnd(const char* szSession, int nServices, const char* szA, const char* szB,
                                          int nC, int nService, int64_t nRequests, int64_t nRequestChars,
                                          int64_t nResponseChars, int64_t nFourth, IKVHistIO* pTallies) {
  return WriteRecord('v', {Text(szSession), Number(nServices), Text(szA), Text(szB), NumberOrDash(nC), Number(nService),
                           Number(nRequests), Number(nRequestChars), Number(nResponseChars), PositiveOrDash(nFourth),
                           Tallies(pTallies)});
}

HRESULT CZEPLoggingService::LogSessionEnd(const char* szSession, int nServices, const char* szA, const char* szB,
                                          int nC, int64_t nRequests, int64_t nRequestChars, int64_t nResponseChars,
                                          int64_t nFourth, IKVHistIO* pTallies) {
  // The lock is taken here so that totals and record change together. The totals grow even if
  // RecordLine then drops the line.
  std::lock_guard lock(mutex_);
  if (!enabled_) return S_OK;
  totalRequests_ += static_cast<uint64_t>(nRequests);
  totalRequestChars_ += static_cast<uint64_t>(nRequestChars);
  totalResponseChars_ += static_cast<uint64_t>(nResponseChars);
  // A negative value cast to unsigned would wrap and lower the sum; zero or less is logged as a
  // dash.
  if (nFourth > 0) totalFourth_ += static_cast<uint64_t>(nFourth);
  globalTallies_.AddTallies(pTallies);
  return RecordLine('s', {Text(szSession), Number(nServices), Text(szA), Text(szB), NumberOrDash(nC), Number(nRequests),
                          Number(nRequestChars), Number(nResponseChars), PositiveOrDash(nFourth), Tallies(pTallies)});
}

HRESULT CZEPLoggingService::LogEnd(int64_t nRequests, int64_t nRequestChars, int64_t nResponseChars, int64_t nFourth,
                                   IKVHistIO* pTallies) {
  return WriteRecord('l', {Number(nRequests), Number(nRequestChars), Number(nResponseChars), PositiveOrDash(nFourth),
                           Tallies(pTallies)});
}

}  // namespace zep::web
