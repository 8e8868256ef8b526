#pragma once
// The remote file client's two diagnostic records: the startup log KVCLIENT.LOG (how the
// first connection of the process came about; closed by its first closing line) and the
// binary trace named by PraxDebug (records of kind, code, value and text, each framed by its
// length before and after). Neither changes what the client does. Record data reaches the
// trace only from the data-conversion records; login answers and passwords never do.
#include <cstdint>
#include <ctime>
#include <string>

namespace zep::access::remote {

// Trace record kinds.
inline constexpr uint8_t kTraceStatus = 1;
inline constexpr uint8_t kTraceSession = 2;
inline constexpr uint8_t kTraceConversion = 6;
inline constexpr uint8_t kTraceTransport = 7;
inline constexpr uint8_t kTraceText = 8;

// How StartupLog shows its number.
enum class LogNumber { kNone, kPlain, kAddress, kPort };

// Starts the startup log for a first-time set-up: its directory from KV_CLIENT_LOG_PATH
// (may be null), else `configured`; the file is opened at the first line.
void StartStartupLog(const char* environmentPath, const std::string& configured, const std::string& computerName);
void StartupLog(const std::string& message, const char* text, uint32_t number, LogNumber how, bool close);
// The directory a startup log goes to ("" for none): '\' made '/', a '/' at its end.
std::string StartupLogDirectory(const char* environmentPath, const std::string& configured);

// Creates the trace file and writes its version record; no trace when it cannot be created.
void OpenTraceFile(const std::string& name);
void CloseTraceFile();
bool TraceOpen();
// One record; count -1 takes a NUL-terminated text. The clock is injectable for tests.
void WriteTrace(uint8_t kind, uint8_t code, int16_t value, int32_t count, const void* text);
void WriteTraceText(const std::string& text);
void SetTraceClock(std::time_t (*clock)());

}  // namespace zep::access::remote
