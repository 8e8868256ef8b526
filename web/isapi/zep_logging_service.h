#pragma once
// The activity log of the web server extension: one text file per run, one line per event
// (sessions, service programs, requests and responses, and the totals of the run), written
// through to the file under one lock before each record's call returns. Off unless ZEP_LOG
// switches it on.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "web/isapi/framework/clock.h"
#include "web/isapi/kv_hist_io.h"

namespace zep::web {

inline constexpr const char* kLogVersion = "12.08";
// What the log keeps while its file cannot be written; records past it are counted and left
// out, and one marker line ("!" and their number) takes their place once the file works again.
inline constexpr size_t kLogKeptBytesLimit = 1 << 20;

// A text of two or more characters in double quotes, an empty text and a text without a space
// stay as they are; any other text gets its double quotes doubled and is enclosed in a pair.
std::string QuoteField(std::string_view text);
// CR, LF and the other control characters as \r, \n, \t or \xHH, so that no field can start
// a line of its own.
std::string EscapeLogField(std::string_view text);

class CZEPLoggingService final : public platform::ComObject<IZEPLoggingService> {
 public:
  // commonDataFolder stands for the machine's common application data folder, under which the
  // default directory Tarvel/ZEP/LogFiles is made.
  explicit CZEPLoggingService(Clock& clock = SystemClock(), std::string commonDataFolder = "/var/lib");

  // Reads ZEP_LOG and switches the log on or leaves it off; writes the first record.
  void EnableLog();
  // The same with the variable's value given (null: not set).
  void EnableLogWith(const char* value);
  // The closing record with the totals, then the file is closed and the totals zeroed.
  void EndLog();

  bool Enabled();
  std::string LogFilePath();
  std::string LogDirectory();
  uint64_t DroppedRecords();

  HRESULT LogStart(const char* szVersion, int nValue, const char* szLocalTime) override;
  HRESULT LogSessionStart(const char* szSession, int nServices, const char* szAddress, const char* szUser,
                          int nAuthKind) override;
  HRESULT LogServiceStart(const char* szSession, int nServices, const char* szAddress, const char* szUser,
                          int nAuthKind, int nService, const char* szServiceName) override;
  HRESULT LogRequest(const char* szSession, int nServices, const char* szAddress, const char* szUser, int nAuthKind,
                     int nService, int64_t nLength) override;
  HRESULT LogResponse(const char* szSession, int nServices, const char* szAddress, const char* szUser, int nAuthKind,
                      int nService, int64_t nLength) override;
  HRESULT LogServiceEnd(const char* szSession, int nServices, const char* szA, const char* szB, int nC, int nService,
                        int64_t nRequests, int64_t nRequestChars, int64_t nResponseChars, int64_t nFourth,
                        IKVHistIO* pTallies) override;
  HRESULT LogSessionEnd(const char* szSession, int nServices, const char* szA, const char* szB, int nC,
                        int64_t nRequests, int64_t nRequestChars, int64_t nResponseChars, int64_t nFourth,
                        IKVHistIO* pTallies) override;
  HRESULT LogEnd(int64_t nRequests, int64_t nRequestChars, int64_t nResponseChars, int64_t nFourth,
                 IKVHistIO* pTallies) override;

  // 14 digits YYYYMMDDhhmmss of the clock's time, in UTC or local time.
  std::string FormatTimestamp(bool utc);

 private:
  ~CZEPLoggingService() override;

  struct Failure {
    HRESULT code = 0;
    std::string message;
  };
  HRESULT WriteRecord(char letter, std::initializer_list<std::string> fields);
  HRESULT RecordLine(char letter, std::initializer_list<std::string> fields);
  HRESULT FlushLog();
  bool SetLogDirectory(const char* directory, Failure* failure);
  bool OpenLogFile(Failure* failure);
  HRESULT CloseLogFile();
  void ResetLog();

  Clock& clock_;
  std::string commonDataFolder_;
  std::recursive_mutex mutex_;
  std::string buffer_;
  std::string directory_;
  std::string path_;
  int fd_ = -1;
  CKVHistIO globalTallies_;
  bool enabled_ = false;
  uint64_t totalRequests_ = 0;
  uint64_t totalRequestChars_ = 0;
  uint64_t totalResponseChars_ = 0;
  uint64_t totalFourth_ = 0;
  uint64_t dropped_ = 0;
  uint64_t droppedSinceMarker_ = 0;
};

}  // namespace zep::web
