#pragma once
// The runtime log (kazrt.log): one line per entry call at level 1, the call's arguments too at
// level 2. The file is opened without sharing, so a second runtime cannot write into it.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "windowing/frame.h"

namespace zep::kaz {

// The local time of a log line: hours, minutes, seconds, milliseconds and the date text.
struct LogTime {
  std::string clock;  // "%H:%M:%S"
  int milliseconds = 0;
  std::string date;   // "%d %B %Y"
};
using LogClock = std::function<LogTime()>;
// The clock the log reads (tests set their own; empty: the local time).
void SetLogClock(LogClock clock);

class CKazRuntimeLog {
 public:
  CKazRuntimeLog(const std::string& fileName, int32_t level);
  ~CKazRuntimeLog();
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  void LogLine(int32_t lineLevel, const std::string& text);
  void LogArguments(const char* entryName, uint16_t argumentCount, Descriptor* descriptors, int32_t initial,
                    const std::vector<uint16_t>& kinds);

 private:
  void Write(const std::string& text);
  int32_t level_;
  int fd_ = -1;
  std::string name_;
};

}  // namespace zep::kaz
