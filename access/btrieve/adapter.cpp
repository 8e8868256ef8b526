// The Btrieve adapter's exports, handles, options, request dispatch and the record-manager
// call with its lock retries and trace; the OPEN, creation and CLOSE of files.
#include "access/btrieve/adapter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "include/zep/access_method.h"
#include "include/zep/fap_message.h"
#include "platform/message_box.h"
#include "platform/thread.h"
#include "platform/visibility.h"

namespace zep::access::btrieve {

namespace {

using engine::FapFieldValue;

// Messages that stop the lock retries when they wait in the thread's queue.
constexpr uint32_t kStopRetryFirst = 1124;
constexpr uint32_t kStopRetryLast = 1125;

// State shared by the exported entry points for the life of the process. It holds no lock of its
// own.
struct Module {
  // A list, so the AdapterHandle pointers that HandleOf returns and a Request carries stay valid
  // while other handles are added or erased.
  std::list<AdapterHandle> handles;
  // The next handle number. The value 1 marks a module with no handles: _Initialize steps over it
  // and _Terminate restores it once the list is empty.
  uint32_t counter = 1;
  // One binding serves all handles. Establish fills it, so its call pointer has to be tested where
  // no session may have been established, as _Terminate does.
  RecordManagerBinding manager;
};

Module& TheModule() {
  static Module module;
  return module;
}

// Returns null for an unknown number, which _Method turns into kUnknownHandle. The pointer is good
// until _Terminate erases that handle.
AdapterHandle* HandleOf(uint32_t number) {
  for (AdapterHandle& h : TheModule().handles) {
    if (h.number == number) return &h;
  }
  return nullptr;
}

const char* OperationName(int op) {
  static const char* const kNames[] = {"Open",   "Close",    "Insert",   "Update", "Delete", "Get =",    "Get Next",
                                       "Get Prev", "Get >",  "Get >=",   "Get <",  "Get <=", "Get First", "Get Last",
                                       "Create", "Stat"};
  // Folds the lock biases and the +50 variants onto the base operation: 205 and 55 both give 5,
  // "Get =". A negative code stays negative and ends up as the empty name.
  op %= 50;
  if (op >= 0 && op < 16) return kNames[op];
  switch (op) {
    case 22:
      return "Get Pos'n";
    case 23:
      return "Get Direct";
    case 26:
      return "Version";
    case 27:
      return "Unlock";
    case 28:
      return "Reset";
    case 29:
      return "Set Owner";
    default:
      return "";
  }
}

// Serves the trace line that _Method writes after a request. A code not listed gives an empty
// string, so the result can go straight into a %s.
const char* RequestName(uint8_t code) {
  switch (code) {
    case 1:
      return "open";
    case 3:
      return "close";
    case 5:
      return "delete random";
    case 6:
      return "delete last";
    case 7:
      return "position random";
    case 9:
      return "read random";
    case 10:
      return "read next";
    case 11:
      return "rewrite random";
    case 12:
      return "rewrite last";
    case 13:
      return "unlock";
    case 14:
      return "write random";
    case 15:
      return "write next";
    case 16:
      return "establish";
    case 17:
      return "release";
    case 18:
      return "read previous";
    default:
      return "";
  }
}

// Writes one trace line with the bytes in hex and then as text, cut to 16 bytes, or 64 when the
// trace name began with '*'. Bytes outside printable ASCII show as '.', and a length of 0 leaves
// just the label, so the pointer is not read then.
void Dump(const AdapterHandle& h, const char* label, const uint8_t* bytes, size_t length) {
  const size_t n = std::min<size_t>(length, h.traceWide ? 64 : 16);
  std::string hex, text;
  for (size_t i = 0; i < n; ++i) {
    char two[4];
    std::snprintf(two, sizeof two, " %02X", bytes[i]);
    hex += two;
    text += bytes[i] >= ' ' && bytes[i] <= '~' ? static_cast<char>(bytes[i]) : '.';
  }
  Trace(h, "%s:%s %s\n", label, hex.c_str(), text.c_str());
}

// Answers in place: Err, Info, then the answer's fields.
void Respond(uint8_t* buffer, uint16_t capacity, uint32_t status, const Request& request) {
  // The answer is built over the request in the same buffer. By now _Method has copied the
  // request's fields, so nothing is read from the old message after this point.
  engine::FapParseMessage(buffer, engine::kFapRequestType, capacity);
  if (!engine::FapSetStatusResponse(status, status == 0 ? request.info : 0)) return;
  // A failing request sends its status alone. Answer fields collected before the failure are
  // dropped, and the info value above is sent as 0.
  if (status != 0) return;
  for (const auto& [tag, value] : request.answer) {
    engine::FapPutField(tag, static_cast<uint32_t>(value.size()), value.data());
  }
}

// Opens the session on a handle. A second call without a Release between is refused, and a missing
// CollSeq reads as 0xFFFF and so fails the test for 2. Nothing on the handle changes until the
// record manager is bound, so a refused request can be repeated.
uint32_t Establish(Request& request) {
  AdapterHandle& h = *request.handle;
  const uint32_t version = request.Integer(engine::FapField::FapVersion);
  if (h.established || request.Integer(engine::FapField::CollSeq, 0xFFFF) != 2 ||
      !(request.Integer(engine::FapField::SesOption) & 1) || version < 5 || version > 65535) {
    return kNotEstablished;
  }
  std::string error;
  if (!BindRecordManager(reinterpret_cast<const void*>(&Establish), &TheModule().manager, &error)) {
    std::fprintf(stderr, "KVBTRV32: %s\n", error.c_str());
    return kNotEstablished;
  }
  h.requesterVersion = version;
  if (!h.options.trace.empty()) {
    std::string name = h.options.trace;
    bool append = false;
    // The prefixes are read in a fixed order, '*' for wide dumps and then '+' for appending.
    // "*+log" gives a wide trace appended to "log", while "+*log" appends to a file named "*log".
    if (!name.empty() && name[0] == '*') {
      h.traceWide = true;
      name.erase(0, 1);
    }
    if (!name.empty() && name[0] == '+') {
      append = true;
      name.erase(0, 1);
    }
    h.trace = std::fopen(name.c_str(), append ? "ae" : "we");
    // A trace file that can't be opened does not fail the session: the pointer stays null and
    // Trace then does nothing.
    if (h.trace == nullptr) {
      std::printf("Trace open FAILED: %d\n", errno);
      std::fflush(stdout);
    } else {
      Trace(h, "%sTrace Initialized\n", append ? "\n\n" : "");
    }
  }
  h.established = true;
  request.answer.push_back({engine::FapField::FapVersion, {6}});
  request.answer.push_back({engine::FapField::SesOption, {1}});
  return 0;
}

// Closes the handle's remaining files for Release. Close statuses are ignored so that one failing
// file doesn't keep the others open, and a temporary file is unlinked after its close.
void ReleaseFiles(Request& request) {
  AdapterHandle& h = *request.handle;
  for (BtrieveFile& f : h.files) {
    if (f.open) {
      Call call;
      call.op = RM_CLOSE;
      IgnoreStatus(BtrieveCall(request, &f, call, false));
    }
    if (f.temporary && !f.name.empty()) ::unlink(f.name.c_str());
  }
  h.files.clear();
}

uint32_t Release(Request& request) {
  AdapterHandle& h = *request.handle;
  // Has to come before the trace is closed, because the closes go through BtrieveCall, which
  // writes to it.
  ReleaseFiles(request);
  Trace(h, "Release session, trace terminated\n");
  if (h.trace != nullptr) std::fclose(h.trace);
  // Cleared so that a later Trace on this handle is a no-op instead of a write to a closed stream.
  // With established false as well, the handle can take a new establish request.
  h.trace = nullptr;
  h.established = false;
  return 0;
}

// Routes a request by its code. Establish comes first because it is the one request accepted
// without a session; open and release follow because they name no file. The rest must carry a file
// handle that this adapter handle owns.
uint32_t Dispatch(Request& request) {
  AdapterHandle& h = *request.handle;
  if (request.code == 16) return Establish(request);
  if (!h.established) return kNotEstablished;
  if (request.code == 1) return OpenFileRequest(request);
  if (request.code == 17) return Release(request);
  const Bytes* handle = request.Field(engine::FapField::Handle);
  if (handle == nullptr || handle->size() != 4) return kUnsupported;
  uint32_t number = 0;
  // The handle field holds the same four bytes that OpenFileRequest copied out of file.handle, so
  // the two copies must agree in width and byte order.
  std::memcpy(&number, handle->data(), 4);
  auto it = std::find_if(h.files.begin(), h.files.end(), [&](const BtrieveFile& f) { return f.handle == number; });
  if (it == h.files.end()) return kUnsupported;
  switch (request.code) {
    case 3: {
      uint32_t status = CloseFileRequest(request, *it);
      // The entry goes even when the close reports a failure, such as a refused delete, so the
      // program can't use the file handle again. The erase has to follow the call, which still
      // works on the entry.
      h.files.erase(it);
      return status;
    }
    case 5:
    case 6:
    case 7:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 18:
      return RecordRequest(request, *it);
    default:
      return kUnsupported;
  }
}

}  // namespace

// Reads a numeric field of whatever length the message gave it. The caller's substitute is
// returned when the field is missing, not when its value is zero.
uint32_t Request::Integer(uint8_t tag, uint32_t absent) const {
  const Bytes* value = Field(tag);
  return value != nullptr ? engine::FapReadInteger(value->data(), static_cast<uint32_t>(value->size())) : absent;
}

// Reads tokens such as "/B:1024,M=R", split at blanks, tabs and commas. The slash is optional and
// ':' and '=' are equal. A token with an unknown letter or an unacceptable value is skipped
// without a message, leaving the earlier setting or the default, and a later token overrides an
// earlier one with the same letter.
Options ParseOptions(const char* text) {
  Options o;
  if (text == nullptr) return o;
  const char* at = text;
  auto separator = [](char c) { return c == ' ' || c == '\t' || c == ','; };
  while (*at != '\0') {
    while (*at != '\0' && separator(*at)) ++at;
    if (*at == '\0') break;
    const char* start = at;
    while (*at != '\0' && !separator(*at)) ++at;
    std::string token(start, at);
    if (!token.empty() && token[0] == '/') token.erase(0, 1);
    if (token.size() < 2 || (token[1] != ':' && token[1] != '=')) continue;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(token[0])));
    std::string value = token.substr(2);
    if (value.size() > 80) continue;
    std::string upper = value;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const char first = upper.empty() ? '\0' : upper[0];
    // Yields 0 for text that is not wholly a number or is above 65535. The page size tests below
    // reject 0, so bad input leaves those options as they were.
    const auto number = [&]() -> uint32_t {
      char* end = nullptr;
      unsigned long n = std::strtoul(value.c_str(), &end, 10);
      return end != nullptr && *end == '\0' && !value.empty() && n <= 65535 ? static_cast<uint32_t>(n) : 0;
    };
    switch (letter) {
      case 'A':
        if (upper == "N" || upper == "R") o.access = first;
        break;
      case 'B': {
        uint32_t n = number();
        if (n >= 512 && n <= 4096 && n % 512 == 0) o.pageSize = n;
        break;
      }
      case 'D':
        if (upper == "L" || upper == "R") o.duplicates = first;
        break;
      case 'I':
        if (first == 'Y') o.information = true;
        break;
      case 'L':
        if (upper == "A" || upper == "I" || upper == "D") o.exclusive = first;
        break;
      case 'M':
        // The length test comes first because strchr also finds the terminating zero, so an empty
        // value would otherwise count as a match.
        if (upper.size() == 1 && std::strchr("AENRV", first) != nullptr) o.mode = first;
        break;
      case 'O':
        // Takes the value as typed, not the upper-case copy. The limit of 8 also bounds the copy
        // into the key buffer in Create.
        if (value.size() <= 8) o.owner = value;
        break;
      case 'P': {
        uint32_t n = number();
        if (n >= 512 && n <= 4096 && n % 512 == 0) o.preferredPage = n;
        break;
      }
      case 'T':
        o.trace = value;
        break;
      case 'V':
        if (upper == "5" || upper == "6" || upper == "61") o.version = number();
        break;
      default:
        break;
    }
  }
  return o;
}

// Turns option M into the mode that OpenByName passes as the key number. A letter not listed, or
// none, means the normal mode.
int8_t OpenModeOf(char mode) {
  switch (mode) {
    case 'A':
      return RM_MODE_ACCELERATED;
    case 'E':
      return RM_MODE_EXCLUSIVE;
    case 'R':
      return RM_MODE_READ_ONLY;
    case 'V':
      return RM_MODE_VERIFY;
    default:
      return RM_MODE_NORMAL;
  }
}

const RecordManagerBinding& Manager() { return TheModule().manager; }

void Trace(const AdapterHandle& handle, const char* format, ...) {
  if (handle.trace == nullptr) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(handle.trace, format, args);
  va_end(args);
  // Flushed line by line so that the trace is complete up to the last call if the process dies
  // inside the record manager.
  std::fflush(handle.trace);
}

// The path for record-manager calls made on behalf of a request. It returns 0 or the Unmapped form
// of the status, while the raw status stays in call.status for callers that must tell cases apart.
// The caller's Call is changed: the operation may be moved to another lock bias, and data length,
// data and key may come back altered.
uint32_t BtrieveCall(Request& request, BtrieveFile* file, Call& call, bool waitLock) {
  const AdapterHandle& h = *request.handle;
  // Integer division keeps the hundreds: operation 305 has the bias 300. Adding 100 below then
  // changes the kind of lock and leaves the base operation alone.
  const int bias = call.op / 100 * 100;
  // Waiting is done here, between no-wait calls, unless Btrieve is left to wait (option A=N).
  if (bias == RM_LOCK_MULTIPLE_WAIT && (request.HasTimeout() || h.options.access != 'N')) call.op += 100;
  // Stands in for the position block when a call concerns no file, and gives Dump a non-null
  // pointer when the call has no data.
  uint8_t scratch[RM_POSITION_BLOCK_SIZE] = {};
  uint8_t* positionBlock = file != nullptr ? file->positionBlock.data() : scratch;
  const auto once = [&]() {
    if (call.op % 100 == RM_OPEN || call.op % 100 == RM_CREATE) {
      Trace(h, "  BTRV File Name: %s\n", reinterpret_cast<const char*>(call.key));
    }
    Trace(h, "  BTRV Req: OpCode=%d (%s), DataLen=%d, KeyLen=%d, KeyNum=%d\n", call.op, OperationName(call.op % 100),
          call.dataLength, call.keyLength, call.keyNumber);
    // The test avoids formatting the dumps when no trace is open. Data and key are dumped both
    // before and after the call because the record manager may write to both.
    if (h.trace != nullptr) {
      Dump(h, "      Data", call.data != nullptr ? call.data : scratch, call.data != nullptr ? call.dataLength : 0);
      Dump(h, "       Key", call.key, call.keyLength);
    }
    // The data length is passed by address: it goes in as the buffer size and comes back as the
    // length returned.
    call.status = Manager().call(call.op, positionBlock, call.data, &call.dataLength, call.key, call.keyLength,
                                 call.keyNumber);
    Trace(h, "  BTRV Rsp: Status=%d, DataLen=%d\n", call.status, call.dataLength);
    if (h.trace != nullptr) {
      Dump(h, "      Data", call.data != nullptr ? call.data : scratch, call.data != nullptr ? call.dataLength : 0);
      Dump(h, "       Key", call.key, call.keyLength);
      Trace(h, "\n");
    }
  };
  // Kept for the retries, since a failed call may already have overwritten call.dataLength.
  const uint16_t length = call.dataLength;
  once();
  if (call.status == 0) return 0;
  const bool locked = call.status == RM_RECORD_LOCKED || call.status == RM_FILE_LOCKED;
  // Without waitLock and without a time-out a lock is reported at once. With waitLock alone the
  // loop below has no time limit and ends when the lock goes, another status comes or a message
  // stops it.
  if (locked && (waitLock || request.HasTimeout())) {
    // Repeats the call until the lock is gone or the time-out has passed; the pause grows
    // from 50 ms by 50 ms to 400 ms, then by 10 ms to 800 ms.
    const uint32_t timeout = request.Integer(engine::FapField::LockTimeout, 0);
    const bool limited = request.HasTimeout();
    const auto start = std::chrono::steady_clock::now();
    int pause = 50;
    while (call.status == RM_RECORD_LOCKED || call.status == RM_FILE_LOCKED) {
      // Tested before the pause, so the wait can run past the limit by part of one pause. With 1
      // second, and ignoring the time of the calls, the pauses 50, 100, 150, 200, 250 and 300 ms
      // give six retries and end at 1050 ms. A time-out of 0 gives no retry.
      if (limited && std::chrono::steady_clock::now() - start >= std::chrono::seconds(timeout)) break;
      // The end of the run (a user break posts WM_QUIT) or a message of the front end stops it.
      platform::Message waiting;
      // Peeks without removing, so the message is still in the queue for the code that has to act
      // on it. The lock status then goes back to the caller.
      if (platform::PeekMessage(waiting, false, platform::WM_QUIT, platform::WM_QUIT) ||
          platform::PeekMessage(waiting, false, kStopRetryFirst, kStopRetryLast)) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(pause));
      pause = pause < 400 ? pause + 50 : std::min(pause + 10, 800);
      // Restores the full buffer size; otherwise a retry would offer the length left by the failed
      // call.
      call.dataLength = length;
      once();
    }
    if (call.status == 0) return 0;
  }
  return Unmapped(call.status);
}

// ---- OPEN, creation and CLOSE ----

namespace {

// What the open request asks for, checked and worked out by ReadOpenRequest. The creation and the
// check of an existing file both use it, so they agree on the record layout and the keys.
struct OpenWork {
  uint32_t flags = 0;
  // Set by the program's flag, or by ReadOpenRequest when a fixed record is too long for a page.
  bool variable = false;
  bool compressed = true;
  uint32_t minLength = 0;
  uint32_t maxLength = 0;
  // The part of the record stored at a fixed place in the page. Keys must lie wholly inside it.
  uint32_t fixedLength = 0;
  Bytes collating;  // one byte or a table
  bool hasTable = false;
  char tableName[8] = {};
  uint8_t table[256] = {};
  std::vector<CobolKey> keys;
  std::vector<uint8_t> segmentFlags;  // per segment, in order: the key's last segment has dups
};

// Puts the key's index into the second byte's low half: base 0x4094 with key 2 gives 0x4294. The
// index is capped at 15 so that it can't carry into the digit that tells the kind of error.
uint32_t KeyStatus(uint32_t base, size_t k) { return base + (static_cast<uint32_t>(std::min<size_t>(k, 15)) << 8); }

// Fills OpenWork from the message and returns 0 or the status for the first field that doesn't
// fit. It makes no record-manager call, so a bad request is refused before a file is touched.
uint32_t ReadOpenRequest(Request& request, OpenWork& w) {
  const Options& o = request.handle->options;
  w.flags = request.Integer(engine::FapField::OpnFlg, 0);
  if ((w.flags & engine::kOpnWithLock) && o.exclusive == 'D') return 0x6394;
  w.variable = (w.flags & engine::kOpnVariableRecords) != 0;
  w.maxLength = request.Integer(engine::FapField::MaxRecLen, 0);
  w.minLength = request.Integer(engine::FapField::MinRecLen, 0);
  if (w.maxLength > 65535) return 0x2394;
  if (w.minLength > 65535) return 0x2294;
  // Variable records need a minimum below the maximum. Fixed ones need both equal, with a minimum
  // of 0 taken to mean "same as the maximum".
  if (w.variable) {
    if (w.minLength >= w.maxLength) return 0x2294;
  } else {
    if (w.minLength == 0) w.minLength = w.maxLength;
    if (w.minLength != w.maxLength) return 0x2294;
  }
  const Bytes* compression = request.Field(engine::FapField::DataComp);
  // Compression is on unless the field is present with the value 1.
  w.compressed = compression == nullptr || request.Integer(engine::FapField::DataComp) != 1;
  if (const Bytes* c = request.Field(engine::FapField::CollSeq)) {
    w.collating = *c;
    if (w.collating.size() == 1 && w.collating[0] == 3) w.collating[0] = 2;
  }
  if (const Bytes* cs = request.Field(engine::FapField::CodeSet)) {
    // The long form carries an 8-byte name at the start and the 256-byte table from offset 30,
    // which together with the bytes between makes 286. It wins over a table given as the collating
    // sequence, which is looked at further down just when none was found here.
    if (cs->size() == 286) {
      w.hasTable = true;
      std::memcpy(w.tableName, cs->data(), 8);
      std::memcpy(w.table, cs->data() + 30, 256);
    } else if (cs->size() == 1 && ((*cs)[0] == 0 || ((*cs)[0] >= 2 && (*cs)[0] <= 4))) {
      if (w.collating.size() > 1) return 0x2894;
    } else {
      return 0x2894;
    }
  }
  if (!w.hasTable && w.collating.size() == 256) {
    // The program's collating sequence orders the keys.
    w.hasTable = true;
    std::memcpy(w.tableName, "COLLATE ", 8);
    std::memcpy(w.table, w.collating.data(), 256);
  }
  const Bytes* keys = request.Field(engine::FapField::Keys);
  // Four bytes describe a segment: length, flags and a low-byte-first offset. The limit of 476
  // bytes allows 119 segments.
  if (keys == nullptr || keys->empty() || keys->size() % 4 != 0 || keys->size() > 476) return 0x5F94;
  CobolKey key;
  for (size_t at = 0; at < keys->size(); at += 4) {
    const uint8_t length = (*keys)[at];
    const uint8_t flags = (*keys)[at + 1];
    const uint16_t offset = static_cast<uint16_t>((*keys)[at + 2] | (*keys)[at + 3] << 8);
    // The index of the key being built, since a key joins the list when its last segment has been
    // read. It therefore names the right key in the error statuses.
    const size_t k = w.keys.size();
    if (offset >= w.maxLength) return KeyStatus(0x4094, k);
    if (length == 0 || offset + length > w.maxLength) return KeyStatus(0x5094, k);
    key.segments.push_back({offset, length});
    key.length += length;
    const bool last = at + 4 == keys->size();
    // Flag 0x20 says that the next entry continues this key, so the last entry may not have it.
    // The duplicates flag is taken from the segment that ends the key.
    if (flags & 0x20) {
      if (last) return KeyStatus(0x3094, k);
      continue;
    }
    key.duplicates = (flags & 0x10) != 0;
    // Numbered in the program's order, which is right for a file created from these keys.
    // CheckExistingFile replaces it with the file's own key number.
    key.btrieveKey = static_cast<int8_t>(k);
    w.keys.push_back(std::move(key));
    key = CobolKey{};
  }
  // The record layout: how much of a record fits a page.
  uint32_t usable = o.pageSize != 0 ? o.pageSize - 8 : 4088;
  if (o.duplicates == 'L') {
    for (const CobolKey& k : w.keys) usable -= k.duplicates ? 8 : 0;
  }
  w.fixedLength = std::max<uint32_t>(w.minLength, 4);
  if (w.variable) {
    // Six bytes are kept back in a variable record. A fixed record of 5000 bytes with no options
    // is over 4088, so it becomes variable with 4082 bytes in the fixed part and the other 918 in
    // the variable part.
    w.fixedLength = std::min(w.fixedLength, usable - 6);
  } else if (w.fixedLength > usable) {
    w.variable = true;
    w.fixedLength = usable - 6;
  }
  // Checked again here because the fixed part may be shorter than the maximum length tested above.
  // With a minimum of 100 and a maximum of 500, a key at offset 90 with length 20 passes the first
  // test but ends at 110 and is refused.
  for (size_t k = 0; k < w.keys.size(); ++k) {
    for (const Segment& s : w.keys[k].segments) {
      if (s.offset + s.length > w.fixedLength) return KeyStatus(0x4094, k);
    }
  }
  return 0;
}

// Finds the smallest page that holds the keys and the record, then lets the request or option P
// choose a larger one. The result is a multiple of 512 from 512 to 4096.
uint16_t PageSizeFor(const Request& request, const OpenWork& w) {
  const Options& o = request.handle->options;
  const bool linked = o.duplicates == 'L';
  uint32_t record = w.fixedLength + 2;
  uint32_t segments = 0, longest = 0;
  for (const CobolKey& k : w.keys) {
    if (linked && k.duplicates) record += 8;
    segments += static_cast<uint32_t>(k.segments.size());
    longest = std::max(longest, k.length);
  }
  uint32_t minimum = 4096;
  if (segments < 55) {
    // Room for eight key entries plus 12 bytes, rounded up to 512. A longest key of 60 without
    // linked duplicates gives 68 * 8 + 523 = 1067, hence 1024.
    const uint32_t byKeys = ((longest + (linked ? 4 : 0) + 8) * 8 + 523) / 512 * 512;
    // The record plus 6 bytes, rounded up the same way, with 6 more for a variable record. A fixed
    // part of 600 gives 602 + 517 = 1119, hence 1024.
    const uint32_t byRecord = (record + (w.variable ? 4 + 2 : 0) + 517) / 512 * 512;
    minimum = std::max(byKeys, byRecord);
  }
  if (segments > 24)
    minimum = std::max<uint32_t>(minimum, 2048);
  else if (segments > 23)
    minimum = std::max<uint32_t>(minimum, 1536);
  else if (segments > 8)
    minimum = std::max<uint32_t>(minimum, 1024);
  minimum = std::min<uint32_t>(minimum, 4096);
  // The first candidate that fits wins, in this order. With a minimum of 1024, a MaxBlkLen of 512
  // is passed over and a preferred page of 2048 is taken. A zero falls below the minimum, so an
  // unset value is passed over too.
  for (uint32_t candidate : {request.Integer(engine::FapField::MaxBlkLen), o.preferredPage,
                             request.Integer(engine::FapField::BlkSize)}) {
    if (candidate % 512 == 0 && candidate >= minimum && candidate <= 4096) return static_cast<uint16_t>(candidate);
  }
  return static_cast<uint16_t>(minimum);
}

// Builds the data buffer for the create call: header, one entry per key segment, then the
// collating table if there is one. Numbers are written low byte first, whatever the machine's own
// order. Bytes not set here stay zero.
Bytes SpecFor(const Request& request, const OpenWork& w) {
  const Options& o = request.handle->options;
  Bytes spec(RM_SPEC_HEADER, 0);
  const uint16_t page = PageSizeFor(request, w);
  spec[0] = static_cast<uint8_t>(w.fixedLength);
  spec[1] = static_cast<uint8_t>(w.fixedLength >> 8);
  spec[2] = static_cast<uint8_t>(page);
  spec[3] = static_cast<uint8_t>(page >> 8);
  spec[4] = static_cast<uint8_t>(w.keys.size());
  spec[10] = static_cast<uint8_t>((w.variable ? RM_FILE_VARIABLE | RM_FILE_TRUNCATE : 0) |
                                  (w.compressed ? RM_FILE_COMPRESSED : 0));
  for (size_t k = 0; k < w.keys.size(); ++k) {
    const CobolKey& key = w.keys[k];
    for (size_t i = 0; i < key.segments.size(); ++i) {
      uint8_t segment[RM_SPEC_SEGMENT] = {};
      // Offsets in the program's keys count from 0, positions in the file specification from 1.
      // CheckExistingFile adds the same 1 when it compares.
      const uint16_t position = static_cast<uint16_t>(key.segments[i].offset + 1);
      segment[0] = static_cast<uint8_t>(position);
      segment[1] = static_cast<uint8_t>(position >> 8);
      segment[2] = static_cast<uint8_t>(key.segments[i].length);
      segment[3] = static_cast<uint8_t>(key.segments[i].length >> 8);
      uint16_t flags = 0;
      // Marks each segment but the last, which is how a reader of the specification finds where a
      // key ends. The other flags are repeated on each segment of the key.
      if (i + 1 < key.segments.size()) flags |= RM_KEY_SEGMENTED;
      if (key.duplicates) flags |= RM_KEY_DUPLICATES;
      // The first key is the primary key, so its value can't be changed by an update; the others
      // may be.
      if (k != 0) flags |= RM_KEY_MODIFIABLE;
      if (w.hasTable) flags |= RM_KEY_ALTERNATE;
      if (key.duplicates && o.duplicates == 'R') flags |= RM_KEY_REPEATING;
      segment[4] = static_cast<uint8_t>(flags);
      segment[5] = static_cast<uint8_t>(flags >> 8);
      spec.insert(spec.end(), segment, segment + RM_SPEC_SEGMENT);
    }
  }
  if (w.hasTable) {
    spec.push_back(0xAC);
    spec.insert(spec.end(), w.tableName, w.tableName + 8);
    spec.insert(spec.end(), w.table, w.table + 256);
  }
  return spec;
}

// Matches the program's keys with the file's (Stat); 0 or the open's failure.
uint32_t CheckExistingFile(Request& request, BtrieveFile& file, const OpenWork& w) {
  // A first guess at the size. When Stat finds it too short it grows to 2185 and then by 265, the
  // size of one table as SpecFor writes it: the marker, 8 bytes of name and 256 of table.
  Bytes buffer(665);
  Call call;
  call.op = RM_STAT;
  for (;;) {
    // Set again on each pass because the resize may have moved the buffer and the call has changed
    // the length.
    call.data = buffer.data();
    call.dataLength = static_cast<uint16_t>(buffer.size());
    uint32_t status = BtrieveCall(request, &file, call, false);
    if (call.status == RM_DATA_BUFFER_TOO_SHORT && buffer.size() < 2185 + 119 * 265) {
      buffer.resize(buffer.size() < 2185 ? 2185 : std::min<size_t>(buffer.size() + 265, 65535));
      if (buffer.size() >= 65535) return Unmapped(call.status);
      continue;
    }
    if (status != 0) return status;
    break;
  }
  const size_t length = call.dataLength;
  if (length < RM_SPEC_HEADER) return Unmapped(RM_IO_ERROR);
  const uint8_t* spec = buffer.data();
  const bool fileVariable = (spec[10] & RM_FILE_VARIABLE) != 0;
  // A fixed-length program may open a variable file, but not the reverse. A fixed record too long
  // for a page already counts as variable here, so it needs a variable file.
  if (w.variable && !fileVariable) return 0x0939;
  const unsigned keyCount = spec[4];
  if (keyCount >= 120) return 0x2398;
  // The file's keys: the first segment's index and the segment count of each.
  struct FileKey {
    size_t first;
    size_t count;
  };
  std::vector<FileKey> fileKeys;
  size_t at = RM_SPEC_HEADER;
  bool usesTable = false;
  for (unsigned k = 0; k < keyCount; ++k) {
    FileKey fk{at, 0};
    // Walks the entries of one key until one lacks the segmented flag. The length test in front of
    // each read keeps a damaged specification from leading past what Stat returned.
    for (;;) {
      if (at + RM_SPEC_SEGMENT > length) return Unmapped(RM_IO_ERROR);
      const uint16_t flags = static_cast<uint16_t>(spec[at + 4] | spec[at + 5] << 8);
      if (flags & RM_KEY_ALTERNATE) usesTable = true;
      ++fk.count;
      at += RM_SPEC_SEGMENT;
      if (!(flags & RM_KEY_SEGMENTED)) break;
    }
    fileKeys.push_back(fk);
  }
  const auto segmentAt = [&](size_t index, uint16_t* position, uint16_t* len, uint16_t* flags) {
    const uint8_t* s = spec + index;
    *position = static_cast<uint16_t>(s[0] | s[1] << 8);
    *len = static_cast<uint16_t>(s[2] | s[3] << 8);
    *flags = static_cast<uint16_t>(s[4] | s[5] << 8);
  };
  // Copied so that the key numbers can be changed below to those of the file, whose keys may stand
  // in another order. Further keys in the file that the program doesn't name are no obstacle.
  file.keys = w.keys;
  for (size_t k = 0; k < w.keys.size(); ++k) {
    const CobolKey& key = w.keys[k];
    int match = -1;
    // Picks the file key by the start of its first segment; the tests that follow then hold the
    // chosen key to the same segments, lengths and flags.
    for (size_t b = 0; b < fileKeys.size() && match < 0; ++b) {
      uint16_t position, len, flags;
      segmentAt(fileKeys[b].first, &position, &len, &flags);
      if (position == key.segments[0].offset + 1) match = static_cast<int>(b);
    }
    if (match < 0) return KeyStatus(0x4039, k);
    const FileKey& fk = fileKeys[match];
    if (fk.count != key.segments.size()) return KeyStatus(0x4039, k);
    for (size_t i = 0; i < fk.count; ++i) {
      uint16_t position, len, flags;
      segmentAt(fk.first + i * RM_SPEC_SEGMENT, &position, &len, &flags);
      if (position != key.segments[i].offset + 1) return KeyStatus(0x4039, k);
      if (len != key.segments[i].length) return KeyStatus(0x5039, k);
      const bool segmented = (flags & RM_KEY_SEGMENTED) != 0;
      const bool duplicates = (flags & RM_KEY_DUPLICATES) != 0;
      if (segmented != (i + 1 < fk.count) || duplicates != key.duplicates) return KeyStatus(0x3039, k);
      if (flags & 0xFA40) return KeyStatus(0x3039, k);
      // Concerns the primary key alone. The index is 0, so the status needs no KeyStatus.
      if (k == 0 && (flags & RM_KEY_NULL)) return 0x3039;
    }
    file.keys[k].btrieveKey = static_cast<int8_t>(match);
  }
  // After the loop over the keys, `at` stands just past the last segment, where the table begins.
  // Its 256 bytes are compared but not its name, so the same order under another name is accepted.
  if (w.hasTable) {
    // The file must order its keys by the same table.
    if (!usesTable || at + RM_ACS_SIZE > length || spec[at] != 0xAC ||
        std::memcmp(spec + at + 9, w.table, 256) != 0) {
      return 0x0839;
    }
  }
  return 0;
}

// The engine's version: option V, else asked of the record manager.
bool Engine61(Request& request, BtrieveFile& file) {
  const uint32_t v = request.handle->options.version;
  if (v != 0) return v == 61;
  uint8_t versions[25] = {};
  Call call;
  call.op = RM_VERSION;
  call.data = versions;
  call.dataLength = sizeof versions;
  if (BtrieveCall(request, &file, call, false) != 0) return false;
  int best = 0;  // 0 5.x, 1 6.0, 2 6.1
  // An entry is five bytes: version, revision and a type letter. The bound on the returned length
  // ignores entries that were not filled in.
  for (size_t e = 0; e + 5 <= call.dataLength && e < sizeof versions; e += 5) {
    const uint16_t version = static_cast<uint16_t>(versions[e] | versions[e + 1] << 8);
    const uint16_t revision = static_cast<uint16_t>(versions[e + 2] | versions[e + 3] << 8);
    const char type = static_cast<char>(versions[e + 4]);
    // The zero test is needed because strchr would find the string's own terminator and accept an
    // empty entry.
    if (std::strchr("39DWST", type) == nullptr || type == '\0') continue;
    // Version 6 revision 15 gives level 2 and version 6 revision 0 level 1; versions 7 and 8 give
    // 2. The highest level seen counts, and an entry of type S or T ends the search.
    int level = version == 6 ? (revision >= 10 ? 2 : 1) : version == 7 || version == 8 ? 2 : 0;
    best = std::max(best, level);
    if (type == 'S' || type == 'T') break;
  }
  return best == 2;
}

// Takes the complete name if the request has one, else the plain file name, and tidies it:
// trailing blanks and zeros go and backslashes become slashes. An empty result with *status still
// 0 means that no name was given, which OpenFileRequest refuses.
std::string FileNameOf(const Request& request, bool temporary, uint32_t flags, uint32_t* status) {
  std::string name;
  if (const Bytes* complete = request.Field(engine::FapField::CompFile)) {
    name.assign(complete->begin(), complete->end());
  } else if (const Bytes* given = request.Field(engine::FapField::File)) {
    name.assign(given->begin(), given->end());
  }
  while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
  for (char& c : name) c = c == '\\' ? '/' : c;
  if (name.empty() && temporary) {
    if (flags & engine::kOpnMustExist) {
      *status = kNotServed;
      return {};
    }
    char pattern[] = "/tmp/kvbtrvXXXXXX";
    int fd = ::mkstemp(pattern);
    if (fd < 0) {
      *status = kNoMemory;
      return {};
    }
    ::close(fd);
    ::unlink(pattern);
    return pattern;
  }
  // Made absolute so that the later unlink and the name sent back to the program still mean this
  // file if the working directory changes. If the directory can't be read, the name stays
  // relative.
  if (!name.empty() && name[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) != nullptr) name = std::string(cwd) + "/" + name;
  }
  return name;
}

// Decides whether a failed open may lead to creation. A status not listed here ends the open with
// an error, so adding one lets Open create a file in that case.
bool IsNotFound(int s) {
  return s == RM_INVALID_FILE_NAME || s == RM_FILE_NOT_FOUND || s == 20 || s == 35 || (s >= 1000 && s <= 1099) ||
         (s >= 2000 && s <= 2099) || (s >= 3000 && s <= 3199);
}

// Translates the raw record-manager status, not the value BtrieveCall returns, into the answer for
// a failed open or creation.
uint32_t AtOpen(int s) {
  switch (s) {
    case RM_IO_ERROR:
    case 24:
    case 30:
    case RM_RECORD_LOCKED:
    case RM_FILE_LOCKED:
    case 94:
      return kOtherAtOpen;
    case RM_INCOMPATIBLE_MODE:
      return kIncompatibleMode;
    case RM_ACCESS_DENIED:
      return kAccessDenied;
    default:
      return Unmapped(s);
  }
}

void SetName(Call& call, const std::string& name) {
  // Leaves room for the terminating zero, which the trace relies on when it prints the key as a
  // string.
  const size_t n = std::min<size_t>(name.size(), sizeof call.key - 1);
  std::memcpy(call.key, name.data(), n);
  call.key[n] = '\0';
  call.keyLength = static_cast<uint8_t>(n + 1);
}

uint32_t OpenByName(Request& request, BtrieveFile& file, int8_t mode) {
  const Options& o = request.handle->options;
  Call call;
  call.op = RM_OPEN;
  Bytes owner(o.owner.begin(), o.owner.end());
  // The owner name goes out with a terminating zero, so an empty one is sent as a single zero
  // byte.
  owner.push_back(0);
  call.data = owner.data();
  call.dataLength = static_cast<uint16_t>(owner.size());
  SetName(call, file.name);
  call.keyNumber = mode;
  uint32_t status = BtrieveCall(request, &file, call, false);
  file.open = status == 0;
  // Keeps the raw status in the upper half, where callers get it back with a shift by 16: status
  // 12 becomes 0x000C0630. Open needs it to tell a missing file from other failures.
  return status == 0 ? 0 : static_cast<uint32_t>(call.status) << 16 | 0x0630;
}

uint32_t Create(Request& request, BtrieveFile& file, const OpenWork& w, bool existed) {
  const Options& o = request.handle->options;
  // Reached when an output open found an existing file. It has to be closed before the create call
  // can replace it.
  if (file.open) {
    Call close;
    close.op = RM_CLOSE;
    IgnoreStatus(BtrieveCall(request, &file, close, false));
    file.open = false;
  }
  Bytes spec = SpecFor(request, w);
  Call call;
  call.op = RM_CREATE;
  call.data = spec.data();
  call.dataLength = static_cast<uint16_t>(spec.size());
  SetName(call, file.name);
  // Key number 0 lets the create replace a file of that name; -1 makes it fail with RM_FILE_EXISTS
  // instead. That status is not taken as an error below, and the file already there is opened.
  call.keyNumber = existed || (w.flags & engine::kOpnOutput) ? 0 : -1;
  uint32_t status = BtrieveCall(request, &file, call, false);
  if (status != 0 && call.status != RM_FILE_EXISTS) {
    return call.status == RM_CREATE_IO_ERROR ? kCreateError : AtOpen(call.status);
  }
  const bool exclusive = (w.flags & engine::kOpnWithLock) && o.exclusive == 'A';
  // Creating a file does not open it, so it is opened here in the mode the program asked for.
  status = OpenByName(request, file, exclusive ? RM_MODE_EXCLUSIVE : OpenModeOf(o.mode));
  if (status != 0) return AtOpen(static_cast<int>(status >> 16));
  if (!o.owner.empty()) {
    Call owner;
    owner.op = RM_SET_OWNER;
    Bytes name(o.owner.begin(), o.owner.end());
    name.push_back(0);
    owner.data = name.data();
    owner.dataLength = static_cast<uint16_t>(name.size());
    // Setting an owner takes the name in both the data and the key buffer. If the call fails the
    // file is still open, and OpenFileRequest closes it.
    std::memcpy(owner.key, name.data(), name.size());
    owner.keyLength = static_cast<uint8_t>(name.size());
    if (uint32_t s = BtrieveCall(request, &file, owner, false)) return s;
  }
  file.keys = w.keys;
  return 0;
}

// Tries to open first, even for output, to learn whether the file exists. An existing file is
// checked against the program's keys, or made anew for output; a missing one is created unless it
// must exist. Other failures end the open.
uint32_t Open(Request& request, BtrieveFile& file, OpenWork& w, bool* created) {
  const Options& o = request.handle->options;
  const bool exclusive = (w.flags & engine::kOpnWithLock) && o.exclusive == 'A';
  const bool replace = (w.flags & engine::kOpnOutput) != 0;
  uint32_t status = OpenByName(request, file, exclusive ? RM_MODE_EXCLUSIVE : OpenModeOf(o.mode));
  const int s = static_cast<int>(status >> 16);
  if (status == 0 && !replace) return CheckExistingFile(request, file, w);
  if (status != 0) {
    if (s == RM_INCOMPATIBLE_MODE) return kIncompatibleMode;
    if (!IsNotFound(s)) return AtOpen(s);
    if (w.flags & engine::kOpnMustExist) return kNotServed;
  } else if (o.mode == 'R' && !exclusive) {
    // A read-only handle replaces no file.
    return kAccessDenied;
  }
  *created = true;
  return Create(request, file, w, status == 0);
}

}  // namespace

// Places the file ahead of its first record: the saved key has the primary key's length and is
// filled with the lowest-sorting byte, so no key value sorts before it.
void SetStartPosition(BtrieveFile& file) {
  file.state = State::kAtKey;
  file.currentKey = 0;
  file.savedKey.assign(file.keys.empty() ? 0 : file.keys[0].length, file.lowByte);
  file.recordRead = false;
  file.positionKnown = false;
  file.previousDuplicate.reset();
  file.nextDuplicate.reset();
}

// Carries out an open in steps that depend on each other: request, name, file, engine version,
// answer, start position. The file joins the handle's list at the very end, so a failed open
// leaves no entry behind.
uint32_t OpenFileRequest(Request& request) {
  AdapterHandle& h = *request.handle;
  Trace(h, "Begin open");
  const uint32_t flags = request.Integer(engine::FapField::OpnFlg, 0);
  Trace(h, ", Flags=0x%06lx", static_cast<unsigned long>(flags));
  if (flags & engine::kOpnMustExist) Trace(h, " (file must exist)");
  if (flags & engine::kOpnCreate) Trace(h, " (file must not exist)");
  // The returns go through here so that the trace shows an end line for failures as well.
  const auto end = [&](uint32_t status) {
    Trace(h, "End open, Code=%lx\n\n", static_cast<unsigned long>(status));
    return status;
  };
  if (request.Integer(engine::FapField::Org) != 6) {
    Trace(h, ", Not indexed\n");
    return end(kNotServed);
  }
  Trace(h, "\n");
  OpenWork w;
  if (uint32_t status = ReadOpenRequest(request, w)) return end(status);
  BtrieveFile file;
  file.temporary = (flags & engine::kOpnCompleteName) != 0 && request.Field(engine::FapField::CompFile) == nullptr &&
                   request.Field(engine::FapField::File) == nullptr;
  uint32_t nameStatus = 0;
  file.name = FileNameOf(request, file.temporary, flags, &nameStatus);
  if (nameStatus != 0) return end(nameStatus);
  if (file.name.empty()) return end(kNotServed);
  Trace(h, " %s=%s\n", request.Field(engine::FapField::CompFile) ? "CFN" : "UFN", file.name.c_str());
  // Drawn before the open is tried, so a failed open uses up a number.
  file.handle = h.nextFile++;
  file.permissions = flags & engine::kOpnPermissions;
  file.permissions |= flags & (engine::kOpnSequential | engine::kOpnRandom);
  file.minLength = w.minLength;
  file.maxLength = w.maxLength;
  file.keys = w.keys;
  file.primaryDuplicates = !w.keys.empty() && w.keys[0].duplicates;
  if (w.hasTable) {
    // The bytes that sort lowest and highest under the table.
    uint8_t low = 0, high = 0;
    for (int b = 0; b < 256; ++b) {
      // The strict comparisons keep the first byte among equals. A table in plain byte order gives
      // 0 as lowest and 255 as highest.
      if (w.table[b] < w.table[low]) low = static_cast<uint8_t>(b);
      if (w.table[b] > w.table[high]) high = static_cast<uint8_t>(b);
    }
    file.lowByte = low;
    file.highByte = high;
  }
  bool created = false;
  uint32_t status = Open(request, file, w, &created);
  if (status != 0) {
    // The open itself may have worked and a later step failed, such as the key check or setting
    // the owner. The local entry is about to vanish, so nothing else could close the file.
    if (file.open) {
      Call close;
      close.op = RM_CLOSE;
      IgnoreStatus(BtrieveCall(request, &file, close, false));
    }
    return end(status);
  }
  file.engine61 = Engine61(request, file);
  Trace(h, " Versions: Engine=%x File=%x\n", file.engine61 ? 0x61 : 0x50, 0x50);
  // Tells the program that the file was new although it had not opened it for output. Respond
  // sends this value along with status 0.
  if (created && !(flags & engine::kOpnOutput)) request.info = 5;
  request.answer.push_back({engine::FapField::CompFile, Bytes(file.name.begin(), file.name.end())});
  request.answer.push_back({engine::FapField::Org, {6}});
  Bytes handle(4);
  std::memcpy(handle.data(), &file.handle, 4);
  request.answer.push_back({engine::FapField::Handle, handle});
  request.answer.push_back({engine::FapField::OpnInfo, {static_cast<uint8_t>((flags >> 8) & 0x3C)}});
  // Sends back the sequence in use, which may differ from the request: a single byte 3 has become
  // 2.
  if (!w.collating.empty()) request.answer.push_back({engine::FapField::CollSeq, w.collating});
  SetStartPosition(file);
  h.files.push_back(std::move(file));
  return end(0);
}

// Releases the locks while the file is still open, then closes it. The close's own status is
// ignored, so a failure reported here comes from a refused delete. Dispatch removes the entry
// afterwards.
uint32_t CloseFileRequest(Request& request, BtrieveFile& file) {
  AdapterHandle& h = *request.handle;
  ReleaseSingleLocks(request, file);
  uint32_t status = 0;
  if (file.open) {
    Call call;
    call.op = RM_CLOSE;
    IgnoreStatus(BtrieveCall(request, &file, call, false));
    file.open = false;
  }
  const uint32_t closeFlags = request.Integer(engine::FapField::ClsFlg, 0);
  if ((closeFlags & engine::kClsFlgDelete) || (file.temporary && (closeFlags & engine::kClsFlgKeepOpen))) {
    // With option M=R a delete is refused, except for a temporary file. The file has been closed
    // by then in either case.
    if (h.options.mode == 'R' && !file.temporary) {
      status = kAccessDenied;
    } else {
      ::unlink(file.name.c_str());
    }
  }
  Trace(h, "End close, Code=%lx\n\n", static_cast<unsigned long>(status));
  return status;
}

}  // namespace zep::access::btrieve

using namespace zep::access::btrieve;

// Makes a handle with its options but doesn't load the record manager; that waits for the
// establish request. The output is zeroed first. Numbers go up while handles exist, so a number
// given back isn't reused until the list has been empty.
ZEP_EXPORT_C uint32_t _Initialize(uint32_t* handleOut, const char* options) {
  if (handleOut == nullptr) return kUnknownHandle;
  *handleOut = 0;
  Module& m = TheModule();
  // The first-time set-up raises the counter once, so the first handle is 2.
  if (m.counter == 1) ++m.counter;
  AdapterHandle h;
  h.number = m.counter;
  h.options = ParseOptions(options);
  if (h.options.information) {
    const std::string text =
        std::string("Version:  ") + kAdapterVersion + "\r\rArguments:\r" + (options != nullptr ? options : "");
    zep::platform::ShowMessageBox(zep::platform::MB_ICONINFORMATION | zep::platform::MB_SETFOREGROUND,
                                  "KVBTRV32 DLL Entry", text);
  }
  m.handles.push_front(std::move(h));
  *handleOut = m.counter++;
  return 0;
}

// Runs one request. Except for an unknown handle the function returns 0, and the outcome of the
// operation travels in the message, so callers must look there.
ZEP_EXPORT_C uint32_t _Method(uint32_t handle, uint8_t* message, uint16_t capacity, uint8_t* recordArea) {
  AdapterHandle* h = HandleOf(handle);
  if (h == nullptr) return kUnknownHandle;
  Request request;
  request.handle = h;
  request.recordArea = recordArea;
  uint32_t status = kUnsupported;
  if (message != nullptr && zep::engine::FapParseMessage(message, zep::engine::kFapRequestType, capacity)) {
    bool oneByteCode = false;
    zep::engine::FapForEachField([&](uint8_t tag, const zep::engine::FapFieldValue& field) {
      if (tag < request.fields.size() && !request.fields[tag]) {
        // Copied out because the answer overwrites the message. The first field with a given tag
        // counts, later ones are ignored, and tags beyond the array are passed over.
        request.fields[tag] = Bytes(field.value, field.value + field.length);
      }
      return true;
    });
    // Without a one-byte function code nothing is dispatched and the answer stays kUnsupported.
    if (const Bytes* code = request.Field(zep::engine::FapField::Func); code != nullptr && code->size() == 1) {
      oneByteCode = true;
      request.code = (*code)[0];
    }
    if (oneByteCode) status = Dispatch(request);
    if (request.code != 1 && request.code != 3 && request.code != 16 && request.code != 17 && request.code != 0) {
      Trace(*h, "End %s, Code=%lx\n\n", RequestName(request.code), static_cast<unsigned long>(status));
    }
  }
  if (message != nullptr) Respond(message, capacity, status, request);
  return 0;
}

// Ends a handle, first releasing a session the program left open so that its files are closed and
// its trace is finished.
ZEP_EXPORT_C uint32_t _Terminate(uint32_t handle) {
  Module& m = TheModule();
  auto it = std::find_if(m.handles.begin(), m.handles.end(), [&](const AdapterHandle& h) { return h.number == handle; });
  if (it == m.handles.end()) return kUnknownHandle;
  if (!it->files.empty() || it->established) {
    Request request;
    request.handle = &*it;
    IgnoreStatus(Release(request));
  }
  m.handles.erase(it);
  // Null when no establish has bound the record manager, and then there is nothing to reset. The
  // call is made directly because BtrieveCall needs a request with a handle, and that handle has
  // just been erased.
  if (m.manager.call != nullptr) {
    uint8_t positionBlock[RM_POSITION_BLOCK_SIZE] = {};
    uint8_t key[256] = {};
    uint16_t length = 0;
    m.manager.call(RM_RESET, positionBlock, nullptr, &length, key, 0, 0);
    if (m.manager.stop != nullptr) m.manager.stop();
  }
  if (m.handles.empty()) m.counter = 1;
  return 0;
}
