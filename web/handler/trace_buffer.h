#pragma once
// The trace buffer of a request or a session: every diagnostic message of the handler as an
// entry (category, text, time, mark), the HTML tables of the trace page and the plain-text
// trace file.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "web/handler/xml_text_writer.h"
#include "web/isapi/framework/clock.h"

namespace zep::web {

struct TraceEntry {
  std::string category;
  std::string text;
  std::string time;  // milliseconds of the counter, lower-case hexadecimal ("" for none)
  std::string mark;  // "tbd", or "file" for an entry that names a stored exchange backup
};

struct TraceOptions {
  bool file = false;       // append to the trace file
  bool page = false;       // show on the page
  bool tag = false;        // trace the tags
  bool exchFiles = false;  // keep backup copies of the exchanged XML
};

class TraceBuffer {
 public:
  // The counter runs in nanoseconds on the clock (the system's monotonic clock by default).
  explicit TraceBuffer(Clock* clock = nullptr);

  // Files a message: "@Source: text" under Source, anything else under ZEP. A message of the
  // source Service whose text starts with 16 hexadecimal digits and a space carries its own
  // counter value.
  void Append(std::string_view message, bool namesBackup = false);
  // A "$START$" (start) or "$SESSIONTERM$" entry: the text, " [", the local time, "]".
  void AddStartEntry(bool start, std::string_view text, uint64_t counter, int64_t wallMs);
  std::vector<TraceEntry> Entries();
  uint64_t Counter();
  int64_t CounterMs(uint64_t counter) const { return static_cast<int64_t>(counter / 1000000); }

  void SetSessionName(std::string_view name);
  // An empty or relative directory is placed below the private trace directory of the
  // process's user in the temporary directory.
  void SetTraceDirectory(std::string_view directory);
  std::string TraceDirectory();
  const std::string& TraceFileName() const { return traceFile_; }
  void ClearTrace(bool clearOptions = false);
  TraceOptions& Options() { return options_; }
  std::string OptionsText();

  // Appends the entries (all, or those not written yet) to the trace file; a failure is
  // traced into this buffer.
  void WriteTraceFile(bool onlyNew);
  // Writes a backup copy of an exchanged document, numbered by the exchange.
  void StoreExchangeBackup(std::string_view xml, bool response, int sequence);

 private:
  int OpenTraceFile(std::string* name, const char* prefix, const std::string& suffix);
  void AppendLocked(TraceEntry entry);

  Clock* clock_;
  std::mutex mutex_;
  std::vector<TraceEntry> entries_;
  size_t written_ = 0;
  std::string directory_;
  std::string traceFile_, requestBackup_, responseBackup_;
  std::string sessionName_;
  TraceOptions options_;
};

// The thread's trace buffer (none: messages are dropped); returns the one it replaces.
TraceBuffer* InstallThreadTrace(TraceBuffer* buffer);
TraceBuffer* ThreadTrace();
void TracePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The private directory of the trace files in the temporary directory: made 0700 when
// missing; one of another owner, a link or one open to others is refused ("" then).
std::string PrivateTraceDirectory();

// The plain-text lines of the trace file for entries (CR LF ends each line).
std::string FormatTraceFileText(const std::vector<TraceEntry>& entries, bool tickCountHeader);
// One table section of the trace page: the row template is the first "<!--" ... "-->" of the
// section; rows take "$CLASS$", "$CATEGORY$", "$TEXT$", "$ELAPSED$" and "$TOTAL$".
HRESULT RenderTraceTable(XmlTextWriter& writer, const std::vector<TraceEntry>& entries, std::string_view section);
// The values of the session cookies in a text, each character of a value as "*".
std::string MaskSessionCookies(std::string text);

}  // namespace zep::web
