#pragma once
// The trace buffer of a request or a session: every diagnostic message of the handler as an
// entry (category, text, time, mark), the HTML tables of the trace page and the plain-text
// trace file.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "web/handler/address_list.h"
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

  // The clients allowed to see the trace (none listed: every client).
  void ClearTraceAddresses();
  // Adds the ranges of a list text; false (traced) at an entry it cannot read.
  bool AddTraceAddresses(std::string_view list);
  // True when the list is not empty and the address lies in none of its ranges (an address
  // that cannot be read is refused then too).
  bool IsTraceAddressRefused(std::string_view address);
  // The names of the query parameter and of the cookie that carry trace commands.
  std::string& QueryParamName() { return queryParam_; }
  std::string& CookieName() { return cookieName_; }

  // Moves the entries of another buffer to the end of this one and empties that one.
  void TakeEntries(TraceBuffer& from);
  // The entries after the position (an index into the entries) and the new position.
  std::vector<TraceEntry> EntriesSince(size_t* position);
  size_t& PagePosition() { return pagePosition_; }
  size_t& TagPosition() { return tagPosition_; }

  // A value written as "*" characters wherever it stands in the trace file (a session ID).
  void AddMaskedValue(const std::string& value);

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
  std::vector<AddressRange> allowed_;
  std::string queryParam_, cookieName_;
  size_t pagePosition_ = 0, tagPosition_ = 0;
  std::vector<std::string> masked_;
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
// The values of the session cookies (VORIRE, DEBUG_VORIRE) in a text, and each of the given
// values, with each character as "*".
std::string MaskSessionCookies(std::string text, const std::vector<std::string>& values = {});

}  // namespace zep::web
