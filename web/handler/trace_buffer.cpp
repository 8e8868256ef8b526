/*
 * Collects trace messages in memory and puts them out as a text file or as rows of an HTML table,
 * and stores backup copies of exchanged XML. TracePrintf formats for the buffer installed on the
 * calling thread; Append splits a message into category, text and time and adds it under mutex_.
 * WriteTraceFile and StoreExchangeBackup get their files from OpenTraceFile, which keeps the
 * chosen name for later calls, and they report failures as new entries rather than to the caller.
 * The time columns of both outputs count from the latest start entry, so AddStartEntry has to come
 * before the messages it heads.
 */
#include "web/handler/trace_buffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "web/handler/handler_utilities.h"

namespace zep::web {

namespace {

// Each thread has its own pointer, so reading it needs no lock. It does not own the buffer:
// install another one or null before the buffer is destroyed.
thread_local TraceBuffer* threadTrace = nullptr;

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

bool IsHexDigit(char c) { return IsDigitChar(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The errno number is passed on as if it were a Win32 code, so the codes in the trace messages
// have to be read as errno values.
HRESULT ErrnoResult(int error) { return platform::HresultFromWin32(static_cast<uint32_t>(error)); }

std::string TempPath() {
  const char* temp = std::getenv("TMPDIR");
  return temp && *temp ? temp : "/tmp";
}

}  // namespace

// Returns the former buffer so that the caller can install it again when its own work is done.
TraceBuffer* InstallThreadTrace(TraceBuffer* buffer) {
  TraceBuffer* previous = threadTrace;
  threadTrace = buffer;
  return previous;
}

TraceBuffer* ThreadTrace() { return threadTrace; }

// Formats into a stack buffer first and allocates only for a long message. Without an installed
// buffer it returns before any formatting.
void TracePrintf(const char* format, ...) {
  if (!threadTrace) return;
  va_list args;
  va_start(args, format);
  char small[1024];
  va_list copy;
  // The first vsnprintf uses up the list it is given, so it gets the copy and args stays fresh for
  // a second pass.
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) {
    va_end(args);
    return;
  }
  // n does not count the closing NUL: 1023 characters still fit, while 1024 would be cut and take
  // the other branch.
  if (static_cast<size_t>(n) < sizeof small) {
    threadTrace->Append(std::string_view(small, static_cast<size_t>(n)));
  } else {
    std::string text(static_cast<size_t>(n), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    threadTrace->Append(text);
  }
  va_end(args);
}

// A null clock selects the system clock. A clock passed in is not owned and must outlive the
// buffer.
TraceBuffer::TraceBuffer(Clock* clock) : clock_(clock ? clock : &SystemClock()) {}

// Milliseconds are scaled by 1000000 to nanoseconds: 5 ms gives 5000000.
uint64_t TraceBuffer::Counter() { return static_cast<uint64_t>(clock_->MonotonicMs()) * 1000000; }

// The caller must hold mutex_.
void TraceBuffer::AppendLocked(TraceEntry entry) { entries_.push_back(std::move(entry)); }

// "@Cache: hit" is stored as category "Cache" with the text "hit"; a message without a leading "@"
// and a colon goes whole under "ZEP". Takes mutex_ itself, so it must not be called with the lock
// held.
void TraceBuffer::Append(std::string_view message, bool namesBackup) {
  TraceEntry entry;
  entry.mark = namesBackup ? "file" : "tbd";
  std::string_view text = message;
  size_t colon = message.find(':');
  if (!message.empty() && message[0] == '@' && colon != std::string_view::npos) {
    entry.category.assign(message.substr(1, colon - 1));
    text = message.substr(colon + 1);
    while (!text.empty() && text[0] == ' ') text.remove_prefix(1);
  } else {
    entry.category = "ZEP";
  }
  uint64_t counter = Counter();
  // A message of a "Service..." category may bring its own counter as 16 hex digits and a space,
  // which then replaces the current time. "@Service1: 00000000000F4240 done" gives the counter
  // 1000000 and the text "done". Sixteen digits fill 64 bits exactly, so the conversion cannot
  // overflow.
  if (entry.category.size() >= 7 && strncasecmp(entry.category.c_str(), "Service", 7) == 0 && text.size() > 16 &&
      text[16] == ' ') {
    bool stamped = true;
    for (size_t i = 0; i < 16; ++i) stamped = stamped && IsHexDigit(text[i]);
    if (stamped) {
      counter = std::strtoull(std::string(text.substr(0, 16)).c_str(), nullptr, 16);
      text.remove_prefix(17);
    }
  }
  entry.text.assign(text);
  entry.time = Hex(static_cast<uint64_t>(CounterMs(counter)));
  std::lock_guard lock(mutex_);
  AppendLocked(std::move(entry));
}

// The local time goes in square brackets at the end of the text, where FormatTraceFileText looks
// for it to build the heading line.
void TraceBuffer::AddStartEntry(bool start, std::string_view text, uint64_t counter, int64_t wallMs) {
  time_t seconds = static_cast<time_t>(wallMs / 1000);
  struct tm local {};
  localtime_r(&seconds, &local);
  char when[128] = "";
  std::strftime(when, sizeof when, "%c", &local);
  TraceEntry entry;
  entry.category = start ? "$START$" : "$SESSIONTERM$";
  entry.text = std::string(text) + " [" + when + "]";
  entry.time = counter == 0 ? "ffffffff" : Hex(static_cast<uint64_t>(CounterMs(counter)));
  entry.mark = "tbd";
  std::lock_guard lock(mutex_);
  AppendLocked(std::move(entry));
}

std::vector<TraceEntry> TraceBuffer::Entries() {
  std::lock_guard lock(mutex_);
  return entries_;
}

void TraceBuffer::SetSessionName(std::string_view name) {
  std::lock_guard lock(mutex_);
  sessionName_.assign(name);
  // The file names are made from the session name, so they are forgotten and the next write makes
  // new ones.
  traceFile_.clear();
  requestBackup_.clear();
  responseBackup_.clear();
}

void TraceBuffer::SetTraceDirectory(std::string_view directory) {
  std::lock_guard lock(mutex_);
  std::string result(directory);
  // A relative name is placed below the private directory, and an empty one stands for that
  // directory itself.
  if (result.empty() || result[0] != '/') {
    std::string base = PrivateTraceDirectory();
    result = result.empty() ? base : base + "/" + result;
  }
  if (strcasecmp(result.c_str(), directory_.c_str()) != 0) {
    traceFile_.clear();
    requestBackup_.clear();
    responseBackup_.clear();
  }
  directory_ = result;
}

std::string TraceBuffer::TraceDirectory() {
  std::lock_guard lock(mutex_);
  return directory_;
}

// The positions count entries, so they go back to 0 together with the list. The file names are
// kept, so later writes still append to the same file.
void TraceBuffer::ClearTrace(bool clearOptions) {
  std::lock_guard lock(mutex_);
  entries_.clear();
  written_ = 0;
  pagePosition_ = tagPosition_ = 0;
  if (clearOptions) options_ = TraceOptions{};
}

std::string TraceBuffer::OptionsText() {
  std::string text = options_.file ? "FILE," : "NOFILE,";
  text += options_.page ? "PAGE," : "NOPAGE,";
  text += options_.tag ? "TAG," : "NOTAG,";
  text += options_.exchFiles ? "EXCHFILES," : "NOEXCHFILES,";
  return text;
}

// Returns an empty string when the directory cannot be made or does not pass the checks, so
// callers must test for that before they build a path.
std::string PrivateTraceDirectory() {
  std::string dir = TempPath() + "/zep-trace-" + std::to_string(::getuid());
  // A directory that already exists is no failure here, but it still has to pass the checks below.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return "";
  struct stat info {};
  // lstat does not follow links, so a link is refused even when it points to a directory. The
  // directory must belong to this user and give no rights to group or others, because it may have
  // been there before.
  if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
      (info.st_mode & 077) != 0)
    return "";
  return dir;
}

// Called under the lock. Known names are opened again (made when missing); otherwise a new
// name is made from the prefix and the session name, one character more at each attempt.
int TraceBuffer::OpenTraceFile(std::string* name, const char* prefix, const std::string& suffix) {
  // O_APPEND puts each write at the end of the file, and O_NOFOLLOW makes the open fail when the
  // name is a link.
  const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW;
  if (!name->empty()) {
    int fd = ::open(name->c_str(), flags | O_CREAT, 0600);
    if (fd < 0)
      throw CKVException(FormatText("Cannot %s the trace file for session \"%s\" (the last attempted filename is "
                                    "\"%s\"). The last error code was %08X.",
                                    "reopen", sessionName_.c_str(), name->c_str(),
                                    static_cast<unsigned>(ErrnoResult(errno))));
    return fd;
  }
  if (directory_.empty()) {
    directory_ = PrivateTraceDirectory();
    if (directory_.empty()) directory_ = ".";
  }
  std::string base = prefix;
  std::string attempted;
  int error = ENOENT;
  size_t examined = 0, added = 0;
  // Skipped characters count as examined too, so the loop is bounded: with the 10 characters of
  // "-trace.txt" it takes at most 249 steps.
  const size_t limit = suffix.size() < 259 ? 259 - suffix.size() : 0;
  for (size_t at = 0; examined < limit; ++examined) {
    // The first try comes after four usable characters and each later one adds another, with "~"
    // once the session name is used up. Session "ab/cde" with prefix "ZEP-" tries "ZEP-abcd", then
    // "ZEP-abcde", then "ZEP-abcde~", each followed by the suffix.
    char c = at < sessionName_.size() ? sessionName_[at++] : '~';
    if (std::strchr("*/:<>?\\|", c)) continue;
    base += c;
    if (++added < 4) continue;
    attempted = directory_ + "/" + base + suffix;
    // O_EXCL makes the test for a free name and its creation one step, so two processes cannot end
    // up with the same new file.
    int fd = ::open(attempted.c_str(), flags | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      *name = attempted;
      return fd;
    }
    error = errno;
    // Only a taken name is worth a longer one; an error such as a missing directory would come
    // back at each attempt.
    if (error != EEXIST) break;
  }
  throw CKVException(FormatText("Cannot %s the trace file for session \"%s\" (the last attempted filename is \"%s\"). "
                                "The last error code was %08X.",
                                "create", sessionName_.c_str(), attempted.c_str(),
                                static_cast<unsigned>(ErrnoResult(error))));
}

namespace {

// The result is 7 characters wide for any input: "123" gets four spaces in front, and "1234567" is
// cut to a space and "123456".
std::string TimeColumn(const std::string& value) {
  if (value.size() >= 7) return " " + value.substr(0, 6);
  return std::string(7 - value.size(), ' ') + value;
}

void RemoveLinkBrackets(std::string* text) {
  for (const char* bracket : {"[<[", "]>]"})
    for (size_t at; (at = text->find(bracket)) != std::string::npos;) text->erase(at, 3);
}

// Base and previous time of the rows; the two columns of an entry.
struct TraceTimes {
  // Until the first start entry there is no time to count from, and Columns leaves both texts
  // empty.
  bool haveBase = false;
  int64_t base = 0, previous = 0;
  void Reset(const std::string& time) {
    base = static_cast<int64_t>(std::strtoull(time.c_str(), nullptr, 16));
    previous = 0;
    haveBase = true;
  }
  // Times are hex milliseconds. With base "3e8" (1000), an entry at "3f2" (1010) has total and
  // elapsed 10; a second entry at "3f2" has total 10 and an empty elapsed, since no time has
  // passed. Each call moves previous, so call it once per entry and in order.
  bool Columns(const std::string& time, std::string* elapsed, std::string* total) {
    elapsed->clear();
    total->clear();
    if (time.empty() || !haveBase) return false;
    int64_t t = static_cast<int64_t>(std::strtoull(time.c_str(), nullptr, 16)) - base;
    *total = FormatMillis(t);
    if (t != previous) *elapsed = FormatMillis(t - previous);
    previous = t;
    return true;
  }
};

bool IsStartEntry(const TraceEntry& entry) {
  return entry.category == "$START$" || entry.category == "$SESSIONTERM$";
}

}  // namespace

// A first row is 13 characters of category, 73 of text and two time columns of 7, together 100,
// which is also the width the heading lines are filled to with dashes. Longer texts go on in rows
// indented by 13.
std::string FormatTraceFileText(const std::vector<TraceEntry>& entries, bool tickCountHeader) {
  std::string out;
  TraceTimes times;
  for (const TraceEntry& entry : entries) {
    if (IsStartEntry(entry)) {
      times.Reset(entry.time);
      std::string line = entry.category == "$START$" ? "------------ PAGE REQUEST RECEIVED "
                                                      : "------------ SESSION TERMINATING ";
      if (tickCountHeader) line += FormatMillis(times.base) + " ";
      if (!entry.text.empty() && entry.text.back() == ']') {
        size_t open = entry.text.rfind('[');
        if (open != std::string::npos) line += entry.text.substr(open) + " ";
      }
      if (line.size() < 100) line.append(100 - line.size(), '-');
      out += line + "\r\n";
      continue;
    }
    std::string elapsed, total;
    times.Columns(entry.time, &elapsed, &total);
    // Cutting at 12 leaves at least one space before the text and keeps the count 13 - size from
    // going below zero.
    std::string category = entry.category.substr(0, 12);
    std::string text = entry.text;
    RemoveLinkBrackets(&text);
    // A message's own line ends would break the columns: the last ones go, the others are
    // spaces.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    for (char& c : text)
      if (c == '\n' || c == '\r') c = ' ';
    size_t at = 0;
    bool first = true;
    // The test stands at the end because an empty text still needs one row for its category and
    // times.
    do {
      std::string piece;
      if (text.size() - at <= 72) {
        piece = text.substr(at);
        at = text.size();
      } else {
        size_t cut = std::string::npos;
        // Searches backwards for the last space, comma or semicolon among the next 72 characters
        // and cuts behind it, so the mark stays on the upper row. i stays above at, so each round
        // moves forward.
        for (size_t i = at + 72; i > at; --i)
          if (std::strchr(" ,;", text[i - 1])) {
            cut = i;
            break;
          }
        // A stretch without any such mark, such as a long path, is cut hard at 72.
        if (cut == std::string::npos) cut = at + 72;
        piece = text.substr(at, cut - at);
        while (!piece.empty() && piece.back() == ' ') piece.pop_back();
        at = cut;
        while (at < text.size() && text[at] == ' ') ++at;
      }
      std::string line;
      if (first) {
        line = category + std::string(13 - category.size(), ' ') + piece;
        if (line.size() < 13 + 73) line.append(13 + 73 - line.size(), ' ');
        line += TimeColumn(elapsed) + TimeColumn(total);
      } else {
        line = std::string(13, ' ') + piece;
      }
      out += line + "\r\n";
      first = false;
    } while (at < text.size());
  }
  return out;
}

// Each masked character becomes one "*", so the length of the text and its columns stay as they
// are: "VORIRE=abc; path=/" becomes "VORIRE=***; path=/". The values are then searched for on
// their own, for places where no cookie name stands before them.
std::string MaskSessionCookies(std::string text, const std::vector<std::string>& values) {
  for (size_t at = 0; (at = text.find("VORIRE=", at)) != std::string::npos;) {
    at += 7;
    while (at < text.size() && !std::strchr("; ,&\"'<>\r\n\t", text[at])) text[at++] = '*';
  }
  for (const std::string& value : values) {
    // An empty value would be found at each position without moving on, and the loop would not
    // end.
    if (value.empty()) continue;
    for (size_t at = 0; (at = text.find(value, at)) != std::string::npos; at += value.size())
      text.replace(at, value.size(), value.size(), '*');
  }
  return text;
}

void TraceBuffer::ClearTraceAddresses() {
  std::lock_guard lock(mutex_);
  allowed_.clear();
}

// Ranges that were read are added even when the parser reports a failure, and they join those of
// earlier calls; ClearTraceAddresses starts afresh.
bool TraceBuffer::AddTraceAddresses(std::string_view list) {
  std::vector<AddressRange> ranges;
  bool ok = ParseTraceAddressList(&ranges, list);
  std::lock_guard lock(mutex_);
  allowed_.insert(allowed_.end(), ranges.begin(), ranges.end());
  return ok;
}

// An empty list refuses nobody. Once there is a range, an address that does not parse is refused
// as well.
bool TraceBuffer::IsTraceAddressRefused(std::string_view address) {
  std::lock_guard lock(mutex_);
  if (allowed_.empty()) return false;
  IpAddress client;
  return !ParseIpAddress(address, &client) || !AddressListCovers(allowed_, client);
}

void TraceBuffer::TakeEntries(TraceBuffer& from) {
  // Locking the same mutex twice below would not work, and there is nothing to move.
  if (&from == this) return;
  // scoped_lock takes both mutexes without deadlock, even when another thread moves entries the
  // opposite way at the same time.
  std::scoped_lock lock(mutex_, from.mutex_);
  for (TraceEntry& entry : from.entries_) entries_.push_back(std::move(entry));
  from.entries_.clear();
  from.written_ = 0;
}

std::vector<TraceEntry> TraceBuffer::EntriesSince(size_t* position) {
  std::lock_guard lock(mutex_);
  // A position kept from before the list was emptied may lie beyond its end; it is cut to the
  // size, which gives an empty result and a position that fits again.
  size_t from = std::min(*position, entries_.size());
  *position = entries_.size();
  return std::vector<TraceEntry>(entries_.begin() + static_cast<ptrdiff_t>(from), entries_.end());
}

void TraceBuffer::AddMaskedValue(const std::string& value) {
  std::lock_guard lock(mutex_);
  if (value.empty()) return;
  for (const std::string& known : masked_)
    if (known == value) return;
  masked_.push_back(value);
}

void TraceBuffer::WriteTraceFile(bool onlyNew) {
  // The option is read once per process, at the first call, so a later change of it has no effect
  // until a restart.
  static const bool tickHeader = [] {
    uint32_t value = 0;
    return ReadZepOption("TraceTickCountHeader", &value) == platform::S_OK && value != 0;
  }();
  std::unique_lock lock(mutex_);
  std::string failure;
  HRESULT error = 0;
  try {
    int fd = OpenTraceFile(&traceFile_, "ZEP-", "-trace.txt");
    // written_ cannot exceed the number of entries, because ClearTrace and TakeEntries set it to 0
    // when they empty the list.
    std::vector<TraceEntry> entries(entries_.begin() + static_cast<ptrdiff_t>(onlyNew ? written_ : 0), entries_.end());
    std::string text = MaskSessionCookies(FormatTraceFileText(entries, tickHeader), masked_);
    ssize_t n = ::write(fd, text.data(), text.size());
    int writeError = errno;
    ::close(fd);
    // A short write sets no errno, so ENOSPC is reported in its place.
    if (n != static_cast<ssize_t>(text.size()))
      throw CKVException("Cannot write the trace file \"" + traceFile_ + "\"", ErrnoResult(n < 0 ? writeError : ENOSPC));
    // Moved only after the whole text went out, so entries of a failed write are taken again next
    // time. A full write leaves it alone.
    if (onlyNew) written_ = entries_.size();
  } catch (const CKVException& exception) {
    failure = exception.what();
    error = exception.Result();
  }
  if (failure.empty()) return;
  // Append takes mutex_ itself, so the lock must be released before it is called; the directory is
  // copied while the lock still holds.
  std::string directory = directory_;
  lock.unlock();
  Append(failure);
  Append(FormatText("Could not write the trace file to the directory \"%s\": the error code was %08X. To correct this "
                    "error, grant the IWAM_* account write access to this directory.  See the \"Troubleshooting\" "
                    "appendix in the ZEP User's Guide for more information.\n",
                    directory.c_str(), static_cast<unsigned>(error)));
}

void TraceBuffer::StoreExchangeBackup(std::string_view xml, bool response, int sequence) {
  std::unique_lock lock(mutex_);
  std::string& name = response ? responseBackup_ : requestBackup_;
  char digits[4];
  // The sequence is brought into 0 to 999, negative numbers included, so three digits and the NUL
  // fit: 1234 gives "234" and -1 gives "999".
  std::snprintf(digits, sizeof digits, "%03d", ((sequence % 1000) + 1000) % 1000);
  std::string stored;
  try {
    int fd;
    std::string tail = std::string(response ? "-rsp.xml" : "-req.xml");
    // Later backups keep the stem of the first and change only the three digits before the 8
    // characters of the tail: "ZEP-abcd-007-req.xml" becomes "ZEP-abcd-008-req.xml" for sequence
    // 8.
    if (!name.empty() && name.size() >= 12 && name.compare(name.size() - 8, 8, tail) == 0) {
      name.replace(name.size() - 11, 3, digits);
      fd = OpenTraceFile(&name, "ZEP-", "");
      // The file is opened for appending, so one left from the same number 1000 exchanges earlier
      // has to be emptied first.
      if (::ftruncate(fd, 0) != 0) {
        ::close(fd);
        throw CKVException("Cannot write \"" + name + "\"", ErrnoResult(errno));
      }
    } else {
      name.clear();
      fd = OpenTraceFile(&name, "ZEP-", std::string("-") + digits + tail);
    }
    ssize_t n = ::write(fd, xml.data(), xml.size());
    int writeError = errno;
    ::close(fd);
    if (n != static_cast<ssize_t>(xml.size())) throw CKVException("Cannot write \"" + name + "\"", ErrnoResult(writeError));
    stored = name;
  } catch (const CKVException& exception) {
    std::string directory = directory_;
    lock.unlock();
    Append(FormatText("@XMLExchange: Could not write the trace file to the Windows TEMP directory (\"%s\"): the error "
                      "code was %08X. To correct this error, grant the IWAM_* account write access to this "
                      "directory.  See the \"Troubleshooting\" appendix in the ZEP User's Guide for more information.\n",
                      directory.c_str(), static_cast<unsigned>(exception.Result())));
    Append("@XMLExchange: Exception occurred writing trace file\n");
    return;
  }
  lock.unlock();
  // The brackets around the name and the true argument belong together: the mark "file" lets
  // RenderTraceTable turn the bracketed path into a link, while the text file drops the brackets.
  Append(FormatText("@XMLExchange: Storing backup copy of %s in \"[<[%s]>]\" for tracing\n",
                    response ? "response" : "request", stored.c_str()),
         true);
}

// The first HTML comment in section is the template of a row: it is filled once per entry, and the
// rows take its place between the text before and after it. A section without a complete comment
// is written as it is, and no entries mean no output.
HRESULT RenderTraceTable(XmlTextWriter& writer, const std::vector<TraceEntry>& entries, std::string_view section) {
  if (entries.empty()) return platform::S_OK;
  size_t open = section.find("<!--");
  size_t close = open == std::string_view::npos ? open : section.find("-->", open + 4);
  if (close == std::string_view::npos) return writer.Write(section);
  std::string_view row = section.substr(open + 4, close - open - 4);
  std::string rows;
  TraceTimes times;
  int index = 0;
  auto replace = [](std::string* text, std::string_view key, const std::string& value) {
    // The search goes on behind the inserted value, so a value that contains its own key does not
    // loop forever.
    for (size_t at = 0; (at = text->find(key, at)) != std::string::npos; at += value.size())
      text->replace(at, key.size(), value);
  };
  for (const TraceEntry& entry : entries) {
    std::string category = entry.category, text = entry.text;
    if (IsStartEntry(entry)) {
      times.Reset(entry.time);
      category = "<b>Request</b>";
    }
    std::string elapsed, total;
    times.Columns(entry.time, &elapsed, &total);
    if (elapsed.empty()) elapsed = "&nbsp;";
    if (total.empty()) total = "&nbsp;";
    std::string escaped = HtmlEscape(text, true, true);
    if (entry.mark == "file") {
      // Only an entry that names a stored backup gets its file name as a link.
      for (size_t at = 0; (at = escaped.find("[&lt;[", at)) != std::string::npos;) {
        // The text is already escaped, so the brackets now read "[&lt;[" and "]&gt;]", six
        // characters each, which is where the offsets of 6 come from.
        size_t end = escaped.find("]&gt;]", at + 6);
        if (end == std::string::npos) break;
        std::string path = escaped.substr(at + 6, end - at - 6);
        std::string quoted = path;
        replace(&quoted, "\"", "&quot;");
        // Only an absolute path becomes a link; any other text stays and just loses its brackets.
        std::string link = path.empty() || path[0] != '/'
                               ? path
                               : "<a target=\"_blank\" href=\"" + quoted + "\">" + path + "</a>";
        escaped.replace(at, end + 6 - at, link);
        at += link.size();
      }
    }
    if (IsStartEntry(entry)) escaped = "<b>" + escaped + "</b>";
    if (escaped.empty()) escaped = "&nbsp;";
    std::string line(row);
    replace(&line, "$CLASS$", index % 2 == 0 ? "reg" : "alt");
    replace(&line, "$CATEGORY$", category.empty() ? "&nbsp;" : category);
    replace(&line, "$ELAPSED$", elapsed);
    replace(&line, "$TOTAL$", total);
    // Filled last, so a message that itself contains "$TOTAL$" or another key is shown as it was
    // written.
    replace(&line, "$TEXT$", escaped);
    rows += line;
    ++index;
  }
  std::string page(section.substr(0, open));
  page += rows;
  page.append(section.substr(close + 3));
  return writer.Write(page);
}

}  // namespace zep::web
