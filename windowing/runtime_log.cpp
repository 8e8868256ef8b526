/*
 * Appends timestamped text to a file that stays under an exclusive lock from construction until
 * Close. A descriptor of -1 stands for "no log": the constructor leaves it so when the open or the
 * lock fails, and LogLine, LogArguments and Close then return at once, so callers need no test of
 * their own. All output goes through Write, and every time stamp comes from one replaceable clock
 * shared by the whole process.
 */
#include "windowing/runtime_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "windowing/image_files.h"
#include "windowing/runtime_app.h"

namespace zep::kaz {

namespace {

// A function-local static is built on first use, so SetLogClock works even when called while other
// static objects are still being constructed.
LogClock& TheLogClock() {
  static LogClock clock;
  return clock;
}

LogTime Now() {
  if (TheLogClock()) return TheLogClock()();
  struct timeval tv;
  ::gettimeofday(&tv, nullptr);
  struct tm local;
  ::localtime_r(&tv.tv_sec, &local);
  char clock[16];
  char date[64];
  std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
  std::strftime(date, sizeof date, "%d %B %Y", &local);
  // The division truncates, so 999999 microseconds give 999 and the value fits the three digits of
  // %03d.
  return LogTime{clock, static_cast<int>(tv.tv_usec / 1000), date};
}

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
  // Results longer than 511 characters are cut. LogLine therefore hands its text straight to
  // Write, which has no such limit.
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

}  // namespace

void SetLogClock(LogClock clock) { TheLogClock() = std::move(clock); }

CKazRuntimeLog::CKazRuntimeLog(const std::string& fileName, int32_t level) : level_(level), name_(fileName) {
  // O_APPEND keeps the text of earlier runs and puts each write at the end of the file.
  fd_ = ::open(FileSystemPath(fileName).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // No sharing with other writers: a second runtime's open of the same log fails.
  if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (fd_ < 0) {
    App().DeveloperError("Cannot open the log file; could be read-only or open by another KAZ runtime");
    return;
  }
  LogTime t = Now();
  Write(Printf("=====\r\nKaz Runtime log started at %s:%03d on %s.\r\n", t.clock.c_str(), t.milliseconds,
               t.date.c_str()));
}

CKazRuntimeLog::~CKazRuntimeLog() { Close(); }

void CKazRuntimeLog::Close() {
  // Makes a second call harmless: the destructor calls Close again after an explicit one.
  if (fd_ < 0) return;
  LogTime t = Now();
  Write(Printf("Kaz Runtime log ended at %s:%03d on %s.\r\n=====\r\n", t.clock.c_str(), t.milliseconds,
               t.date.c_str()));
  ::close(fd_);
  fd_ = -1;
}

void CKazRuntimeLog::Write(const std::string& text) {
  // write may take only part of the text, so the loop goes on from the first unwritten byte.
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // write failures are not reported
    done += static_cast<size_t>(n);
  }
}

void CKazRuntimeLog::LogLine(int32_t lineLevel, const std::string& text) {
  if (fd_ < 0 || level_ < lineLevel) return;
  LogTime t = Now();
  Write(Printf("%s:%03d ", t.clock.c_str(), t.milliseconds));
  Write(text);
  Write("\r\n");
}

void CKazRuntimeLog::LogArguments(const char* entryName, uint16_t argumentCount, Descriptor* descriptors,
                                  int32_t initial, const std::vector<uint16_t>& kinds) {
  if (fd_ < 0 || level_ < 2) return;
  BeginFunctionCall("LogArguments", argumentCount);
  Write(Printf("  Calling Arguments: Name=\"%s\", Args=%2d, Initial=%1d\r\n", entryName, argumentCount, initial));
  for (int i = 0; i < argumentCount; ++i) {
    Descriptor& d = descriptors[i];
    Write(Printf("    Arg #%2d Ptr=%08lX Size=%5lu Type=%2d %s Digits=%3d Scale=%3d\r\n", i + 1,
                 static_cast<unsigned long>(reinterpret_cast<uintptr_t>(d.address)),
                 static_cast<unsigned long>(d.length), d.type, WorkCodeMnemonic(d.type),
                 static_cast<int8_t>(d.digits), d.scale));
    if (d.type <= 12) {
      // An argument beyond the end of kinds gets 0xFFFF, which matches no special kind, so its
      // plain value is printed.
      uint16_t kind = static_cast<size_t>(i) < kinds.size() ? kinds[static_cast<size_t>(i)] : 0xFFFF;
      if (kind == 1) {
        Write(Printf("      Handle = 0x%x\r\n", static_cast<unsigned>(ArgToInteger(descriptors, i, 0x100400))));
      } else if (kind == 2) {
        Write(Printf("      Flags = 0x%x\r\n", static_cast<unsigned>(ArgToInteger(descriptors, i, 0x100400))));
      } else if (kind == 7) {
        uint32_t v = 0;
        const auto* b = static_cast<const uint8_t*>(d.address);
        // Takes the low half of an eight-byte big-endian field: last bytes 00 00 01 02 give 0x102.
        // A null address or a shorter item shows as 0.
        if (b != nullptr && d.length >= 8) v = (b[4] << 24) | (b[5] << 16) | (b[6] << 8) | b[7];
        Write(Printf("      ActiveX Handle = 0x%x\r\n", v));
      } else {
        Write(Printf("      Value = %s\r\n", ArgToNumericString(descriptors, i, 0x100400).c_str()));
      }
    } else if (d.type >= 16 && d.type <= 20) {
      Write(Printf("      Value = \"%s\"\n", ArgToString(descriptors, i, false, 0x100500).c_str()));
    }
  }
  EndFunctionCall();
}

}  // namespace zep::kaz
