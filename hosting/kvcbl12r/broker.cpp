// The XML exchange broker: the web session, ProcessXMLExchange, the exchange file, the
// command data, the engine's call-backs and the error page.
#include <fcntl.h>
#include <libxml/parser.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hosting/kvcbl12r/application.h"

namespace zep::hosting {

using platform::E_ABORT;
using platform::E_FAIL;
using platform::E_PENDING;
using platform::Failed;
using platform::S_FALSE;
using platform::S_OK;

namespace {

// The program's side answers with these plain numbers; callers such as ExchangeFiles compare with
// kDone and pass any other value straight back.
constexpr int32_t kDone = 0;
constexpr int32_t kTimedOut = 20;
constexpr int32_t kBadArgument = 24;
constexpr int32_t kCannotOpen = 30;
constexpr int32_t kCannotRead = 31;
constexpr int32_t kCannotWrite = 32;
constexpr int32_t kEndRequested = 52;
constexpr int32_t kNotWebServer = 80;
constexpr int32_t kConversionFailed = 89;
// The largest whole number of seconds whose milliseconds still fit a signed 32-bit integer:
// 2147483 * 1000 is 2147483000, and one second more would pass 2147483647.
constexpr int32_t kMaxTimeoutSeconds = 2147483;
constexpr uint32_t kWaitSliceMs = 10000;
constexpr size_t kMessageMax = 1024;

// Copies by the stored byte length, not up to a terminator, so NUL bytes inside the string
// survive; a null string becomes an empty one.
std::string Bytes(BSTR text) { return text != nullptr ? std::string(text, platform::SysStringByteLen(text)) : ""; }

std::string SystemText(int error) {
  const char* text = std::strerror(error);
  return text != nullptr ? text : "Cannot look up error code: system call failed";
}

// A new random UUID in its usual text form (lower case, no braces).
bool NewUuidText(std::string* out) {
  uint8_t b[16];
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t n = read(fd, b, sizeof b);
  close(fd);
  // A short read counts as failure, since the rest of the array would be uninitialised and the
  // name no longer random.
  if (n != static_cast<ssize_t>(sizeof b)) return false;
  // These two lines stamp version 4 and the standard variant over the random bits: 0xAB in byte 6
  // becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  // 32 hexadecimal digits, 4 hyphens and the closing NUL make 37.
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  *out = text;
  return true;
}

// Picks the shortest UTF-8 form by range and fills 6 bits into each byte after the first. U+20AC
// takes the three-byte branch: 0xE0 | 2, 0x80 | 0x02, 0x80 | 0x2C, giving E2 82 AC.
void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | c >> 6));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | c >> 12));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | c >> 18));
    out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// UTF-16 text (after its byte-order mark) as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const uint8_t* p, size_t bytes, bool bigEndian) {
  std::string out;
  // Counts whole 16-bit units, so an odd last byte is dropped.
  const size_t n = bytes / 2;
  auto unit = [&](size_t i) -> uint32_t {
    return bigEndian ? uint32_t{p[2 * i]} << 8 | p[2 * i + 1] : uint32_t{p[2 * i + 1]} << 8 | p[2 * i];
  };
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = unit(i);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && unit(i + 1) >= 0xDC00 && unit(i + 1) < 0xE000) {
      // Each half of the pair carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is
      // U+1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
      // The low half was used up with the high one; without this step it would come round again as
      // an unpaired surrogate.
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

// Text beyond 1023 characters is cut off, and a null format gives an empty string. The argument
// list is used up by the call, so a caller that needs it afterwards has to pass a copy.
std::string Format(const char* format, va_list arguments) {
  char text[kMessageMax];
  std::vsnprintf(text, sizeof text, format != nullptr ? format : "", arguments);
  return text;
}

// Declared apart from its definition to carry the attribute, which lets the compiler check the
// arguments against the format.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string text = Format(format, arguments);
  va_end(arguments);
  return text;
}

// Keeps the low 32 bits of a nanosecond count, which wrap about every 4.29 seconds, so only
// differences between readings close together mean anything.
uint32_t PerformanceCounterLow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec));
}

}  // namespace

// Replaces the five characters that could end a text or an attribute value. One pass over the
// input means that the ampersand of an inserted entity is not escaped again, and bytes of
// multi-byte UTF-8 characters pass through unchanged.
std::string HtmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Both texts are escaped before they go into the page, so a path or system message cannot add
// elements of its own. An empty title gets the default one.
std::string ErrorPage(const std::string& title, const std::string& message) {
  const std::string t = HtmlEscape(title.empty() ? "ZEP Service Engine Failure" : title);
  const std::string m = HtmlEscape(message);
  std::string page;
  page +=
      "<table border=\"1\" cellpadding=\"5\" cellspacing=\"0\" bordercolor=\"#111111\" width=\"480\" "
      "id=\"MessageBoxContainerTable\" bgcolor=\"#FF0000\"><tr><td>";
  // The target in braces goes out literally; nothing in this function fills it in.
  page += "<form method=\"POST\" name=\"MessageBox\" action=\"{FormActionTarget}\">";
  page +=
      "<table border=\"0\" cellpadding=\"4\" cellspacing=\"0\" width=\"100%\" id=\"MessageBoxTable\" "
      "bgcolor=\"#FFFFFF\">";
  page += "<tr><td colspan=\"3\" align=\"center\"><font face=\"Arial\">" + t + "</font></td></tr>";
  page += "<tr><td width=\"2%\">&nbsp;</td><td width=\"33%\">&nbsp;</td><td width=\"2%\">&nbsp;</td></tr>";
  page += "<tr><td width=\"2%\">&nbsp;</td><td><font face=\"Arial\" size=\"2\">" + m +
          "</font></td><td width=\"2%\">&nbsp;</td></tr>";
  page += "<tr><td width=\"2%\">&nbsp;</td><td width=\"100%\">&nbsp;</td><td width=\"2%\">&nbsp;</td></tr>";
  page += "<tr><td colspan=\"3\" align=\"center\"><input type=\"submit\" value=\"   OK   \" name=\"btnOk\"></td></tr>";
  page += "</table></form></td></tr></table>";
  return page;
}

// Puts the page where a normal response would be, replacing what was there, so the next
// SendXMLResponse in memory mode delivers it. It takes session_.lock itself, and its callers here
// do not hold that lock when they call it.
void Application::PutErrorPage(const std::string& title, const std::string& message) {
  std::lock_guard lock(session_.lock);
  session_.response = ErrorPage(title, message);
  session_.responseSet = true;
}

// ---- IKVCobolWebServer ----

HRESULT Application::BeginISAPISession(int32_t sessionIndex, int32_t activeSessions) {
  std::unique_lock lock(session_.lock);
  // A non-null requestReady is the mark of an open session: it is set below and cleared by
  // EndISAPISession, so a second begin in between is refused.
  if (session_.requestReady != nullptr) {
    lock.unlock();
    return Fail(kErrorTooManySessions, "Too many KVISAPI sessions.", IKVCobolWebServer::kIid);
  }
  // Shared ownership lets a waiting thread keep its own copy of an event, which stays valid after
  // EndISAPISession has dropped the session's pointers.
  session_.requestReady = std::make_shared<platform::Event>(true, false);
  session_.responseReady = std::make_shared<platform::Event>(true, false);
  session_.commandDataReady = std::make_shared<platform::Event>(true, false);
  session_.sessionIndex = sessionIndex;
  session_.activeSessions = activeSessions;
  // The exchange file lives in a directory of its own that only this user can enter.
  std::string uuid;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zep-session-XXXXXX";
  // mkdtemp replaces the six X characters in place, so it needs a writable, NUL-terminated buffer
  // instead of the string.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const bool madeDirectory = mkdtemp(buffer.data()) != nullptr;
  // Saved at once, because later calls may overwrite errno.
  const int error = errno;
  if (!madeDirectory || !NewUuidText(&uuid)) {
    // Clearing the events marks the session as not open again, so that a later begin is not
    // refused as one too many.
    session_.requestReady.reset();
    session_.responseReady.reset();
    session_.commandDataReady.reset();
    lock.unlock();
    // The saved error number describes only a failed mkdtemp; when the directory exists and the
    // UUID failed, the plain E_FAIL is returned.
    return Fail(madeDirectory ? E_FAIL : platform::HresultFromWin32(static_cast<uint32_t>(error)),
                "Could not create a unique filename.", IKVCobolWebServer::kIid);
  }
  session_.directory = buffer.data();
  session_.exchangePath = session_.directory + "/XMLExchange-" + uuid + ".xml";
  lock.unlock();
  consoleSink_ = platform::ComPtr<WebServerConsoleSink>(new WebServerConsoleSink());
  return S_OK;
}

HRESULT Application::EndISAPISession(int32_t) {
  consoleSink_.Reset();
  std::lock_guard lock(session_.lock);
  HRESULT result = S_FALSE;
  // Only the first call for a session finds the events and returns S_OK; a repeated call returns
  // S_FALSE.
  if (session_.requestReady != nullptr) {
    // A program waiting for a request learns that its session asks it to end.
    if (session_.terminationCode == 0) session_.terminationCode = kEndRequested;
    // Set before the pointer is dropped: a thread in WaitForRequest holds its own reference, wakes
    // here and then finds the termination code.
    session_.requestReady->Set();
    session_.requestReady.reset();
    session_.responseReady.reset();
    session_.commandDataReady.reset();
    // The file goes first, because rmdir removes only an empty directory.
    if (!session_.exchangePath.empty()) unlink(session_.exchangePath.c_str());
    if (!session_.directory.empty()) rmdir(session_.directory.c_str());
    result = S_OK;
  }
  // Set even when no session was open; from then on ProcessXMLExchange answers E_ABORT.
  session_.ended = true;
  return result;
}

HRESULT Application::ModifyEnvironmentVariable(BSTR key, BSTR value, int32_t action) {
  const std::string name = Bytes(key);
  const std::string text = Bytes(value);
  // The environment separates name and value with an equals sign, so a name that is empty or
  // contains one cannot be stored.
  if (name.empty() || name.find('=') != std::string::npos) return platform::HresultFromWin32(EINVAL);
  int rc = 0;
  if (action == 0) {
    // Action 0 replaces the value, and an empty value removes the variable.
    rc = text.empty() ? unsetenv(name.c_str()) : setenv(name.c_str(), text.c_str(), 1);
  } else {
    const char* old = std::getenv(name.c_str());
    if (old != nullptr && *old != '\0') {
      // A negative action puts the new text in front, a positive one behind. With the old value
      // "a" and the text "b", -1 gives "b;a" and 1 gives "a;b". A variable that is unset or empty
      // is left as it is.
      std::string now = action < 0 ? text + ";" + old : std::string(old) + ";" + text;
      rc = setenv(name.c_str(), now.c_str(), 1);
    }
  }
  return rc == 0 ? S_OK : platform::HresultFromWin32(static_cast<uint32_t>(errno));
}

HRESULT Application::ProcessXMLExchange(int32_t function, int32_t msTimeout, BSTR request, BSTR* response,
                                        BSTR* commandData, int32_t* disposition) {
  // The counter is answered before any session check, so function 5 works without an open session
  // and never waits.
  if (function == 5) {
    if (disposition != nullptr) *disposition = static_cast<int32_t>(PerformanceCounterLow());
    return S_OK;
  }
  // Cleared early, so each later return without a response leaves 0 there.
  if (disposition != nullptr) *disposition = 0;
  std::shared_ptr<platform::Event> requestReady;
  std::shared_ptr<platform::Event> responseReady;
  std::shared_ptr<platform::Event> commandReady;
  {
    std::lock_guard lock(session_.lock);
    if (session_.ended || engineThreadId_ == 0 || session_.requestReady == nullptr) return E_ABORT;
    // The references are taken under the lock and waited on without it; holding the lock during
    // the wait would keep the program's side from storing its response.
    requestReady = session_.requestReady;
    responseReady = session_.responseReady;
    commandReady = session_.commandDataReady;
    switch (function) {
      case 1:
        // A request while another is outstanding waits its turn: the slot keeps the first.
        if (session_.requestOutstanding) return E_PENDING;
        session_.request = Bytes(request);
        session_.requestOutstanding = true;
        // The old response signal is cleared before the program is woken; in the other order a
        // quick answer could be wiped out, or an earlier one taken for this request's.
        responseReady->Reset();
        requestReady->Set();
        break;
      case -50:
      case -51:
      case -52:
        // The function number turned positive becomes the code that the program's next read
        // returns: -52 gives 52, the value of kEndRequested.
        session_.terminationCode = -function;
        responseReady->Reset();
        requestReady->Set();
        break;
      case 2:
        // An earlier termination code is kept. The quit message also reaches an engine thread that
        // is inside WaitForRequest, where the message loop looks for it.
        if (session_.terminationCode == 0) session_.terminationCode = kEndRequested;
        platform::PostThreadMessage(engineThreadId_, platform::WM_QUIT, 0, 0);
        break;
      // Other function numbers send nothing and only wait, which lets a caller that got E_PENDING
      // come back for the response.
      default:
        break;
    }
  }
  HRESULT result = E_PENDING;
  // The order matters, since the result of the wait is decoded by position: 0 is command data, 1
  // the response, 2 the engine thread, and a value equal to objectCount means that a message
  // arrived.
  platform::Waitable* objects[3] = {commandReady.get(), responseReady.get(), nullptr};
  size_t objectCount = 2;
  if (engineThread_ != nullptr) {
    objects[2] = engineThread_.get();
    objectCount = 3;
  }
  const uint32_t start = platform::TickCount();
  // A negative time-out becomes 0, which makes the call a single poll.
  const uint32_t total = msTimeout < 0 ? 0 : static_cast<uint32_t>(msTimeout);
  for (;;) {
    // Unsigned subtraction gives the right elapsed time even when the tick counter wraps between
    // the two readings.
    const uint32_t spent = platform::TickCount() - start;
    const uint32_t left = spent >= total ? 0 : total - spent;
    uint32_t wait = platform::MsgWaitForMultipleObjects(std::span(objects, objectCount), left);
    bool collect = false;
    if (wait == platform::kWaitObject0 + 1) {
      collect = true;
    } else if (wait == platform::kWaitObject0) {
      // Command data ended the wait, but a response may be ready as well; testing it with no delay
      // delivers both in one call.
      collect = platform::WaitForSingleObject(*responseReady, 0) == platform::kWaitObject0;
      if (!collect) result = E_PENDING;
    } else if (wait == platform::kWaitObject0 + 2 && objectCount == 3) {
      // The engine's thread has ended, so no response can be expected from it.
      result = E_ABORT;
    } else if (wait == platform::kWaitObject0 + objectCount) {
      platform::Message m;
      // Waiting messages are taken off the queue and dropped; the wait then resumes with the time
      // that remains, or ends as pending when there was none.
      while (platform::PeekMessage(m, true)) {
      }
      if (left > 0) continue;
      result = E_PENDING;
    } else {
      result = E_PENDING;
    }
    if (collect) {
      std::lock_guard lock(session_.lock);
      if (response != nullptr) {
        *response =
            platform::SysAllocStringByteLen(session_.response.data(), static_cast<uint32_t>(session_.response.size()));
      }
      session_.response.clear();
      session_.responseSet = false;
      // Frees the slot, so the next function 1 is accepted instead of answered with E_PENDING.
      // This happens even when the caller passed no place for the response.
      session_.requestOutstanding = false;
      responseReady->Reset();
      if (disposition != nullptr) *disposition = session_.disposition;
      result = S_OK;
    }
    break;
  }
  {
    std::lock_guard lock(session_.lock);
    // Command data is handed over whatever the result is, even with E_PENDING. Without a place to
    // put it, the data and its event stay for a later call.
    if (commandData != nullptr) {
      *commandData = session_.commandData.empty()
                         ? nullptr
                         : platform::SysAllocStringByteLen(session_.commandData.data(),
                                                           static_cast<uint32_t>(session_.commandData.size()));
      session_.commandData.clear();
      // Cleared under the same lock under which AppendCommandData adds and signals, so an addition
      // cannot fall between the two steps and be lost.
      commandReady->Reset();
    }
  }
  return result;
}

HRESULT Application::GetLogInformation(Variant* ioTallyArray) {
  if (!InWebServerMode()) return E_FAIL;
  auto get = entries_.Get<engine::exports::GetIOTallyArrayFn>(Entry::kGetIOTallyArray);
  if (get == nullptr) return E_FAIL;
  if (ioTallyArray == nullptr) return platform::E_POINTER;
  uint32_t* words = nullptr;
  if (!get(&words) || words == nullptr) return E_FAIL;
  // The first word holds the number of words, itself included, since the copy below starts at
  // index 0.
  const uint32_t count = std::atomic_ref<uint32_t>(words[0]).load(std::memory_order_acquire);
  // The count comes from the engine's memory and sets both the allocation and the reads, so it is
  // held to the array's limit first.
  if (count == 0 || count > engine::exports::kIoTallyWords) return E_FAIL;
  ioTallyArray->vt = kVtArrayI4;
  ioTallyArray->lowerBound = 0;
  ioTallyArray->i4.assign(count, 0);
  for (uint32_t i = 0; i < count; ++i) {
    // Each word is read whole, but the words are not read as one snapshot: counters that change
    // during the loop may come from slightly different moments.
    ioTallyArray->i4[i] = static_cast<int32_t>(std::atomic_ref<uint32_t>(words[i]).load(std::memory_order_relaxed));
  }
  return S_OK;
}

HRESULT Application::GetDisplayData(BSTR* displayData) {
  if (displayData == nullptr) return platform::E_POINTER;
  *displayData = nullptr;
  // Without a session's sink there is no text, which is answered as success with a null string.
  if (!consoleSink_) return S_OK;
  std::string text;
  if (consoleSink_->TakeDisplayData(&text)) {
    *displayData = platform::SysAllocStringByteLen(text.data(), static_cast<uint32_t>(text.size()));
  }
  return S_OK;
}

// ---- The program's side ----

// Waits for the request-ready event; false with the result when the wait ends otherwise.
bool Application::WaitForRequest(int32_t timeoutSeconds, int32_t* result) {
  if (timeoutSeconds < 0) timeoutSeconds = 0;
  if (timeoutSeconds > kMaxTimeoutSeconds) timeoutSeconds = kMaxTimeoutSeconds;
  const uint64_t total = static_cast<uint64_t>(timeoutSeconds) * 1000;
  std::shared_ptr<platform::Event> ready;
  {
    std::lock_guard lock(session_.lock);
    // Holding a reference keeps the event alive if the session ends during the wait.
    ready = session_.requestReady;
    if (ready == nullptr) {
      // After the session's end every read answers that the session asks the program to end.
      *result = session_.ended && session_.terminationCode != 0 ? session_.terminationCode : kNotWebServer;
      return false;
    }
  }
  const uint32_t start = platform::TickCount();
  platform::Waitable* objects[] = {ready.get()};
  for (;;) {
    platform::Message m;
    // Messages are looked at before the event, so a quit request wins over a request that is ready
    // at the same time.
    while (platform::PeekMessage(m, true)) {
      if (m.message == platform::WM_QUIT) {
        // The quit message was removed by the peek; posting it back lets the thread's outer
        // message loops see it too.
        platform::PostThreadMessage(platform::CurrentThreadId(), m.message, m.wParam, m.lParam);
        *result = kEndRequested;
        return false;
      }
    }
    const uint32_t spent = platform::TickCount() - start;
    // Worked out anew in each round and capped at 10 seconds for one wait, so 600 seconds pass as
    // about 60 slices.
    const uint64_t left = spent >= total ? 0 : total - spent;
    const uint32_t wait =
        platform::MsgWaitForMultipleObjects(objects, static_cast<uint32_t>(std::min<uint64_t>(left, kWaitSliceMs)));
    if (wait == platform::kWaitObject0) return true;
    if (wait == platform::kWaitObject0 + 1) continue;
    // The end of one slice is not yet a time-out; only the whole time used up is.
    if (platform::TickCount() - start >= total) {
      *result = kTimedOut;
      return false;
    }
  }
}

int32_t Application::ReceiveXMLRequest(int32_t timeoutSeconds, Mode mode) {
  if (!InWebServerMode()) return kNotWebServer;
  int32_t result = 0;
  // The event is tested but not reset here; SendXMLResponse does that. A second read before the
  // response therefore returns the same request again without waiting.
  if (!WaitForRequest(timeoutSeconds, &result)) return result;
  std::string request;
  std::string path;
  {
    std::lock_guard lock(session_.lock);
    // A termination code takes precedence over a request, as both wake the program through the
    // same event.
    if (session_.terminationCode != 0) return session_.terminationCode;
    // In memory mode the request stays in the session, and ReadRequestInMemory picks it up from
    // there.
    if (mode == Mode::kMemory) return kDone;
    request = RequestDocumentText(session_.request);
    path = session_.exchangePath;
  }
  // Never through a link, never readable by others.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    PutErrorPage("",
                 Format("Could not create the XML response file \"%s\": %s", path.c_str(), SystemText(error).c_str()));
    std::lock_guard lock(session_.lock);
    session_.lastIoResult = platform::HresultFromWin32(static_cast<uint32_t>(error));
    return kCannotOpen;
  }
  size_t done = 0;
  int error = 0;
  // A write may take fewer bytes than offered, so the loop goes on from what is done; an
  // interrupted call is simply repeated.
  while (done < request.size()) {
    ssize_t n = write(fd, request.data() + done, request.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no error number, so EIO stands in for it.
      error = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // Closing can report a write error that was held back until then; an error found earlier is
  // kept, being the first cause.
  if (close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    PutErrorPage("",
                 Format("Could not write the XML response file \"%s\": %s", path.c_str(), SystemText(error).c_str()));
    // Removes the incomplete file, so that a partial request is not read as a whole one.
    unlink(path.c_str());
    std::lock_guard lock(session_.lock);
    session_.lastIoResult = platform::HresultFromWin32(static_cast<uint32_t>(error));
    return kCannotWrite;
  }
  std::lock_guard lock(session_.lock);
  session_.lastIoResult = 0;
  return kDone;
}

// Delivers a response and completes the current request. In file mode the text comes from the
// exchange file, in memory mode it must already be in session_.response. A file that cannot be
// read is replaced by an error page, which is still delivered while the caller gets the error
// code.
int32_t Application::SendXMLResponse(Mode mode, int32_t disposition) {
  std::string path;
  std::shared_ptr<platform::Event> requestReady;
  std::shared_ptr<platform::Event> responseReady;
  {
    std::lock_guard lock(session_.lock);
    session_.disposition = disposition;
    if (session_.requestReady == nullptr) return kNotWebServer;
    path = session_.exchangePath;
    requestReady = session_.requestReady;
    responseReady = session_.responseReady;
  }
  int32_t result = kDone;
  if (mode == Mode::kFile) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    std::string bytes;
    if (fd < 0) {
      PutErrorPage("", Format("Could not locate or open the XML response file \"%s\": %s", path.c_str(),
                              SystemText(errno).c_str()));
      result = kCannotOpen;
    } else if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      PutErrorPage("", Format("Could not query the XML response file \"%s\": %s", path.c_str(),
                              SystemText(errno != 0 ? errno : EINVAL).c_str()));
      result = kCannotRead;
    } else {
      bytes.resize(static_cast<size_t>(st.st_size));
      size_t done = 0;
      while (done < bytes.size()) {
        ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // End of file before the expected size leaves done short, which the test below reports as
        // a failed read.
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      if (done != bytes.size()) {
        PutErrorPage("", Format("Could not read the XML response file \"%s\": %s", path.c_str(),
                                SystemText(errno != 0 ? errno : EIO).c_str()));
        result = kCannotRead;
      } else {
        // Converted before the lock is taken, so the other side is not held up by a large
        // document.
        std::string text = ResponseDocumentText(bytes);
        std::lock_guard lock(session_.lock);
        session_.response = std::move(text);
        session_.responseSet = true;
      }
    }
    if (fd >= 0) close(fd);
  }
  {
    std::lock_guard lock(session_.lock);
    session_.lastIoResult = 0;
  }
  // A response needs a request to answer. If none is waiting, this allows up to 600 seconds for
  // one, and the response goes out whatever the outcome.
  if (platform::WaitForSingleObject(*requestReady, 0) != platform::kWaitObject0) {
    int32_t ignored = 0;
    WaitForRequest(600, &ignored);
  }
  // The request event is reset before the response is announced. In the other order the handler
  // could wake, post its next request and have that signal wiped out here.
  requestReady->Reset();
  responseReady->Set();
  DapoNotifyCOMServer(0);
  return result;
}

int32_t Application::StoreResponseBytes(const void* data, uint32_t length) {
  // A null pointer is accepted only with length 0, which stores an empty response.
  if (data == nullptr && length > 0) return kBadArgument;
  std::lock_guard lock(session_.lock);
  session_.response.assign(static_cast<const char*>(data), data != nullptr ? length : 0);
  session_.responseSet = true;
  return kDone;
}

int32_t Application::ReadRequestInMemory(void** data, uint32_t* length, int32_t timeoutSeconds) {
  if (data == nullptr || length == nullptr) return kBadArgument;
  *data = nullptr;
  *length = 0;
  int32_t result = ReceiveXMLRequest(timeoutSeconds, Mode::kMemory);
  if (result != kDone) return result;
  std::lock_guard lock(session_.lock);
  // The caller gets a pointer into this member, not a copy of its own: it must not free it, and
  // the text holds only until the next in-memory read replaces it.
  session_.utf8Request = RequestDocumentText(session_.request);
  *data = session_.utf8Request.data();
  *length = static_cast<uint32_t>(session_.utf8Request.size());
  return kDone;
}

int32_t Application::AppendCommandData(const char* element, int32_t seconds) {
  {
    std::lock_guard lock(session_.lock);
    if (session_.commandDataReady == nullptr) return kNotWebServer;
    try {
      // Elements are added behind one another, so an inactivity and a service time-out set before
      // the next collection both reach the handler, in that order.
      session_.commandData += Format("<SessionParms %s=\"%d\" />", element, seconds);
    } catch (...) {
      return kConversionFailed;
    }
    session_.commandDataReady->Set();
  }
  // Called after the lock is released, because the sinks it notifies may call back into this
  // object.
  DapoNotifyCOMServer(0);
  return kDone;
}

int32_t Application::ShowMessageAsPage(const char* title, const std::string& message) {
  PutErrorPage(title != nullptr ? title : "", message);
  SendXMLResponse(Mode::kMemory, 0);
  // Waits up to 1 second for the request that follows the page. The result is not looked at; what
  // counts is whether the request now in the session parses.
  ReceiveXMLRequest(1, Mode::kFile);
  std::string request;
  {
    std::lock_guard lock(session_.lock);
    request = session_.request;
  }
  return RequestDocumentParses(request) ? 0 : E_FAIL;
}

std::string ResponseDocumentText(const std::string& bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  // The byte-order mark picks the conversion and is left out of the result: FF FE means
  // little-endian, FE FF big-endian.
  if (bytes.size() >= 2 && p[0] == 0xFF && p[1] == 0xFE) return Utf16ToUtf8(p + 2, bytes.size() - 2, false);
  if (bytes.size() >= 2 && p[0] == 0xFE && p[1] == 0xFF) return Utf16ToUtf8(p + 2, bytes.size() - 2, true);
  // Without a mark the bytes are taken as they are, up to the first NUL; if there is none, find
  // returns npos and the whole text is kept.
  return bytes.substr(0, bytes.find('\0'));
}

std::string RequestDocumentText(const std::string& request) { return request.substr(0, request.find('\0')); }

bool RequestDocumentParses(const std::string& request) {
  // libxml2 takes the length as an int: a document beyond that cannot be parsed whole.
  if (request.size() > static_cast<size_t>(INT32_MAX)) return false;
  // Network access is switched off for the parser, and its messages are suppressed since only
  // success or failure is wanted.
  xmlDocPtr doc = xmlReadMemory(request.data(), static_cast<int>(request.size()), "request.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) return false;
  xmlFreeDoc(doc);
  return true;
}

// ---- The call-backs ----

namespace callbacks {

namespace {
// Null when there is no current application; the call-backs test for that and answer with an error
// code.
Application* Target() { return Application::Current(); }
}  // namespace

int32_t ReadRequestFile(int32_t timeout) {
  Application* a = Target();
  return a != nullptr ? a->ReceiveXMLRequest(timeout, Application::Mode::kFile) : kNotWebServer;
}

int32_t WriteResponseFile(int32_t disposition) {
  Application* a = Target();
  return a != nullptr ? a->SendXMLResponse(Application::Mode::kFile, disposition) : kNotWebServer;
}

int32_t ExchangeFiles(int32_t timeout) {
  Application* a = Target();
  if (a == nullptr || !a->InWebServerMode()) return kNotWebServer;
  // The response must go first, since it completes the current request; only then can the read
  // wait for a new one. A failed send ends the exchange before that wait.
  int32_t result = a->SendXMLResponse(Application::Mode::kFile, 0);
  if (result != kDone) return result;
  return a->ReceiveXMLRequest(timeout, Application::Mode::kFile);
}

int32_t ReadRequest(void** data, uint32_t* length, int32_t timeout, void*) {
  if (data == nullptr || length == nullptr) return kBadArgument;
  Application* a = Target();
  if (a == nullptr) return kNotWebServer;
  return a->ReadRequestInMemory(data, length, timeout);
}

int32_t WriteResponse(const void* data, uint32_t length, int32_t disposition, void*) {
  Application* a = Target();
  if (a == nullptr) return kNotWebServer;
  // The bytes must be stored before the send, because memory mode delivers whatever
  // session_.response holds.
  int32_t result = a->StoreResponseBytes(data, length);
  if (result != kDone) return result;
  return a->SendXMLResponse(Application::Mode::kMemory, disposition);
}

int32_t Exchange(const void* data, uint32_t length, void** reply, uint32_t* replyLength, int32_t timeout, void*) {
  Application* a = Target();
  if (a == nullptr || !a->InWebServerMode()) return kNotWebServer;
  int32_t result = WriteResponse(data, length, 0, nullptr);
  if (result != kDone) return result;
  return ReadRequest(reply, replyLength, timeout, nullptr);
}

int32_t SetInactivityTimeout(int32_t seconds) {
  Application* a = Target();
  return a != nullptr ? a->AppendCommandData("InactivityTimeout", seconds) : kNotWebServer;
}

int32_t SetServiceTimeout(int32_t seconds) {
  Application* a = Target();
  return a != nullptr ? a->AppendCommandData("ServiceTimeout", seconds) : kNotWebServer;
}

int32_t MessageBox(uint32_t, const char* caption, const char* format, va_list arguments) {
  Application* a = Target();
  if (a == nullptr) return E_FAIL;
  va_list copy;
  // Formatting uses up a va_list, so it works on a copy and the caller's own list stays usable.
  va_copy(copy, arguments);
  std::string message = Format(format, copy);
  va_end(copy);
  return a->ShowMessageAsPage(caption, message);
}

}  // namespace callbacks

}  // namespace zep::hosting
