/*
 * Reports a run's file activity to a monitor over a local datagram socket, and counts executed
 * statements per program for count files. OsInitInstrumentation connects the socket and installs
 * WriteHook in the file-activity hook; from then on an activity passed to the hook becomes one
 * little-endian record and one send. The statement side does not depend on the socket:
 * InstrCountCurrentStatement finds the program and line, InstrCountStatement updates a big-endian
 * record in memory, and InstrWriteCountFiles turns the records into files and frees them. Both
 * sides keep their state in function-local statics without a lock of their own.
 */
#include "engine/debugger/instrumentation.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <list>
#include <new>

#include "engine/base/byte_order.h"
#include "engine/base/internal_failure.h"
#include "engine/base/messages.h"
#include "engine/base/os_services.h"
#include "engine/base/runtime_errors.h"
#include "engine/core/rsa.h"
#include "engine/debugger/link_transport.h"
#include "engine/files/protocol/fap_message.h"
#include "engine/files/session/file_sessions.h"
#include "engine/interp/loader/loader.h"
#include "engine/interp/loader/program.h"

namespace zep::engine {

namespace {

constexpr uint32_t kDefaultOptions = 9;
constexpr size_t kStationMax = 20;
constexpr size_t kFileNameMax = 100;
constexpr size_t kFirstBufferSize = 148;

// A socket of 0 or more is the one sign that records are on; InstrumentationRecordsOn and the
// writer test nothing else.
struct Monitor {
  int socket = -1;
  uint16_t sequence = 0;
  std::vector<uint8_t> buffer;
};

Monitor& TheMonitor() {
  static Monitor monitor;
  return monitor;
}

std::string StationName() {
  char host[256] = {};
  // The size passed is one less than the array, so the zeroed last byte still ends a host name
  // that had to be cut.
  if (gethostname(host, sizeof host - 1) != 0) return {};
  std::string s = host;
  if (s.size() > kStationMax) s.resize(kStationMax);
  return s;
}

// Steady-clock milliseconds cut to 32 bits: the value wraps after about 49.7 days, so only
// differences between ticks mean anything.
uint32_t TickCount() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool WriteHook(const FileActivity& activity) { return OsWriteInstrumentationRecord(activity); }

}  // namespace

uint32_t ParseInstrumentationOptions(const char* text) {
  if (text == nullptr || *text == '\0') return kDefaultOptions;
  char* end = nullptr;
  errno = 0;
  // Base 0 makes strtoul read the prefix: "0x1F" is 31 and keeps 15, "010" is 8, and "16" has none
  // of the low four bits set, so the result is the default 9.
  const unsigned long v = std::strtoul(text, &end, 0);
  // strtoul by itself accepts a sign or a leading blank and would turn "-1" into a huge value,
  // hence the tests of the first character. Text left after the digits and a range error also give
  // the default.
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || text[0] == '+' || text[0] == ' ') {
    return kDefaultOptions;
  }
  const uint32_t bits = static_cast<uint32_t>(v & 0xF);
  return bits != 0 ? bits : kDefaultOptions;
}

// Fixed fields fill bytes 0 to 47, the station starts at 48 and the name follows after one zero
// byte. Bytes 8-11 and 32-35 stay zero. Station and name are found through their offset and length
// fields at 18 to 24, so moving the text means changing those as well.
std::vector<uint8_t> BuildActivityRecord(const FileActivity& a, uint32_t ticks, uint32_t process, uint16_t sequence,
                                         std::string_view station) {
  station = station.substr(0, std::min(station.size(), kStationMax));
  std::string_view name;
  if (a.path != nullptr) name = std::string_view(a.path, a.pathLength);
  while (!name.empty() && name.back() == '\0') name.remove_suffix(1);
  // An overlong path loses its front, not its end: the last 100 bytes hold the file's own name.
  if (name.size() > kFileNameMax) name = name.substr(name.size() - kFileNameMax);
  const std::string_view nul("\0", 1);
  if (name.empty()) name = nul;
  // 50 is the 48 fixed bytes plus a zero after the station and one after the name; the rest rounds
  // up to a multiple of 4. Station 5 and name 10 give 68 / 4 * 4 = 68; an empty station and a
  // 1-byte name give 54 / 4 * 4 = 52.
  const size_t length = (50 + station.size() + name.size() + 3) / 4 * 4;
  std::vector<uint8_t> r(length, 0);
  StoreLe16(r.data(), static_cast<uint32_t>(length));
  StoreLe16(r.data() + 2, a.kind);
  StoreLe32(r.data() + 4, ticks);
  StoreLe32(r.data() + 12, process);
  StoreLe16(r.data() + 16, sequence);
  StoreLe16(r.data() + 18, 48);
  StoreLe16(r.data() + 20, static_cast<uint32_t>(station.size()));
  StoreLe16(r.data() + 22, static_cast<uint32_t>(station.size() + 49));
  StoreLe16(r.data() + 24, static_cast<uint32_t>(name.size()));
  StoreLe16(r.data() + 26, a.indexedState);
  StoreLe32(r.data() + 28, a.indexedKeys);
  StoreLe32(r.data() + 36, a.length);
  StoreLe32(r.data() + 40, static_cast<uint32_t>(a.offset));
  StoreLe32(r.data() + 44, static_cast<uint32_t>(a.offset >> 32));
  std::memcpy(r.data() + 48, station.data(), station.size());
  std::memcpy(r.data() + 49 + station.size(), name.data(), name.size());
  return r;
}

std::string InstrumentationSocketPath(std::string_view name) {
  const size_t cut = name.find_last_of("\\/");
  if (cut != std::string_view::npos) name = name.substr(cut + 1);
  // "." and ".." consist of permitted characters, so the loop below would let them through; they
  // have to be refused here.
  if (name.empty() || name == "." || name == "..") return {};
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '.' || c == '@';
    if (!ok) return {};
  }
  const std::string dir = LinkSocketDirectory();
  if (dir.empty()) return {};
  std::string path = dir + "/" + std::string(name);
  // The terminating zero must fit into sun_path too, so a path of exactly that size is refused.
  // OsInitInstrumentation relies on this when it copies size + 1 bytes.
  if (path.size() >= sizeof(sockaddr_un::sun_path)) return {};
  return path;
}

// Apart from a second call while the socket is open, which is an internal failure, nothing is
// reported: a missing name, an unusable path or a monitor that is not listening simply leaves the
// records off.
void OsInitInstrumentation() {
  Monitor& m = TheMonitor();
  if (m.socket >= 0) ReportInternalFailure(__FILE__, __LINE__);
  const uint32_t options = ParseInstrumentationOptions(std::getenv("KV_INSTRUMENTATION_OPTIONS"));
  const char* name = std::getenv("KV_INSTRUMENTATION_MAILSLOT");
  if (name == nullptr || *name == '\0') return;
  const std::string path = InstrumentationSocketPath(name);
  if (path.empty()) return;
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // Connecting a datagram socket fixes its destination, so the later sends need no address, and it
  // fails at once when no socket is bound at the path.
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return;
  }
  m.socket = fd;
  m.sequence = 0;
  try {
    m.buffer.reserve(kFirstBufferSize);
  } catch (const std::bad_alloc&) {
    // The socket is already stored in the monitor, so the normal shutdown closes it and leaves the
    // hook empty.
    OsEndInstrumentation();
    return;
  }
  // The function goes in before the options, and OsEndInstrumentation clears them in reverse, so
  // options set here never stand beside a null function.
  TheFileActivityHook().write = WriteHook;
  TheFileActivityHook().options = options;
}

void OsEndInstrumentation() {
  Monitor& m = TheMonitor();
  TheFileActivityHook().options = 0;
  TheFileActivityHook().write = nullptr;
  m.buffer.clear();
  m.buffer.shrink_to_fit();
  if (m.socket >= 0) close(m.socket);
  m.socket = -1;
}

bool InstrumentationRecordsOn() { return TheMonitor().socket >= 0; }

bool OsWriteInstrumentationRecord(const FileActivity& activity) {
  Monitor& m = TheMonitor();
  if (m.socket < 0) return false;
  // Raised before the record is built or sent, so a record that gets lost leaves a gap the monitor
  // can see. The first record has number 1, and 65535 is followed by 0.
  ++m.sequence;
  try {
    m.buffer = BuildActivityRecord(activity, TickCount(), static_cast<uint32_t>(getpid()), m.sequence, StationName());
  } catch (const std::bad_alloc&) {
    return false;
  }
  // A full queue on the monitor's side drops the record instead of holding up the run, and a
  // monitor that has gone away gives an error instead of SIGPIPE.
  const ssize_t sent = send(m.socket, m.buffer.data(), m.buffer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  return sent == static_cast<ssize_t>(m.buffer.size());
}

// ---- Statement counts ----

namespace {

// Layout of a count record in memory: 30 name bytes from 12, then big-endian words for first line,
// last line, total and other statements, and from 62 the 5-byte entries (a kind byte and a 4-byte
// counter).
constexpr size_t kCountName = 12;
constexpr size_t kCountFirst = 42;
constexpr size_t kCountLast = 46;
constexpr size_t kCountTotal = 50;
constexpr size_t kCountOther = 54;
constexpr size_t kCountEntries = 62;
constexpr uint32_t kMaxLineRange = 16777215;

// A list, because cached points at one of its elements and must survive later push_backs. Code
// that removes records has to reset cached as well.
struct Counts {
  std::list<std::vector<uint8_t>> records;
  std::vector<uint8_t>* cached = nullptr;
};

Counts& TheCounts() {
  static Counts counts;
  return counts;
}

// Adds one to a big-endian counter byte by byte from the last, with carry.
void Increment(uint8_t* counter, size_t width) {
  for (size_t i = width; i-- > 0;) {
    // A byte that becomes 0 has overflowed and carries into the one before it: 00 00 01 FF becomes
    // 00 00 02 00. A counter of all FF wraps to 0.
    if (++counter[i] != 0) break;
  }
}

std::string PaddedName(std::string_view name) {
  std::string s(name.substr(0, std::min<size_t>(name.size(), 30)));
  s.resize(30, ' ');
  return s;
}

// The line range belongs to the identity: a program met again under the same name with other lines
// gets a record of its own. The name must already be padded to 30 bytes, since exactly 30 are
// compared.
bool SameProgram(const std::vector<uint8_t>& r, const std::string& name, const InstrProgram& p) {
  return std::memcmp(r.data() + kCountName, name.data(), 30) == 0 && LoadBe32(r.data() + kCountFirst) == p.firstLine &&
         LoadBe32(r.data() + kCountLast) == p.lastLine;
}

}  // namespace

// Looks first at the record used last, as consecutive statements mostly come from one program,
// then through the list, and creates a record only when both fail.
bool InstrCountStatement(const InstrProgram& program, char kind, uint32_t line, uint32_t statement) {
  Counts& c = TheCounts();
  const std::string name = PaddedName(program.name);
  std::vector<uint8_t>* record = nullptr;
  if (c.cached != nullptr && SameProgram(*c.cached, name, program)) {
    record = c.cached;
  } else {
    for (auto& r : c.records) {
      if (SameProgram(r, name, program)) {
        record = &r;
        break;
      }
    }
    if (record == nullptr) {
      if (program.lastLine <= program.firstLine || program.lastLine - program.firstLine > kMaxLineRange) {
        return false;
      }
      try {
        std::vector<uint8_t> r(74 + size_t{10} * (program.lastLine - program.firstLine), 0);
        std::memcpy(r.data() + kCountName, name.data(), 30);
        StoreBe32(r.data() + kCountFirst, program.firstLine);
        StoreBe32(r.data() + kCountLast, program.lastLine);
        c.records.push_back(std::move(r));
      } catch (const std::bad_alloc&) {
        return false;
      }
      record = &c.records.back();
    }
    c.cached = record;
  }
  uint8_t* r = record->data();
  Increment(r + kCountTotal, 4);
  if (statement <= 1) {
    // The bound keeps the entry inside the record. A line beyond the range has still been counted
    // in the total above.
    if (line <= program.lastLine - program.firstLine) {
      uint8_t* entry = r + kCountEntries + (2 * size_t{line} + statement) * 5;
      entry[0] = static_cast<uint8_t>(kind);
      Increment(entry + 1, 4);
    }
  } else {
    // Statements with index 2 and above share this one counter, whatever their line.
    Increment(r + kCountOther, 4);
  }
  return true;
}

// Copies the whole records from byte 0, so the kCount offsets apply to the result, as
// InstrCountFileRecords expects.
std::vector<std::vector<uint8_t>> InstrCountRecords() {
  return {TheCounts().records.begin(), TheCounts().records.end()};
}

// The cut at the first blank also removes the padding of a stored name: "PAY/ROLL" padded to 30
// becomes "PAY_ROLL.CNT". A name starting with a blank gives an empty result, and no file is
// written.
std::string InstrCountFileName(std::string_view programName) {
  std::string_view n = programName.substr(0, std::min<size_t>(programName.size(), 30));
  const size_t blank = n.find(' ');
  if (blank != std::string_view::npos) n = n.substr(0, blank);
  if (n.empty()) return {};
  std::string s(n);
  for (char& ch : s) {
    if (ch == '/' || ch == '\\' || ch == '\0') ch = '_';
  }
  return s + ".CNT";
}

std::vector<uint8_t> InstrCountFileRecords(const std::vector<uint8_t>& r) {
  const uint32_t first = LoadBe32(r.data() + kCountFirst);
  const uint32_t last = LoadBe32(r.data() + kCountLast);
  // Five 10-byte records carry the header bytes 12 to 61 and one follows for each of the range + 1
  // lines. A range of 3 gives 9 records, bytes 12 to 101, which ends exactly with the last entry.
  const size_t records = size_t{last} - first + 6;
  return std::vector<uint8_t>(r.begin() + kCountName, r.begin() + kCountName + 10 * records);
}

namespace {

constexpr uint32_t kCountOpenFlags = 614528;
constexpr uint32_t kRequestCapacity = 1024;
constexpr uint32_t kRequestFailed = 144;
constexpr uint32_t kUnreadableAnswer = 160;

// The status of an answer: 0 for success.
uint32_t CheckAnswer(uint8_t* buffer) {
  FapStatus err = 0;
  if (!FapParseMessage(buffer, kFapResponseType, kRequestCapacity) || !FapGetStatusField(FapField::Err, &err)) {
    return kUnreadableAnswer;
  }
  // Only the low byte decides whether there is an error, but the whole status is returned. Err
  // comes before Info, and an answer without Info counts as success.
  if ((err & 0xFF) != 0) return err;
  FapStatus info = 0;
  if (FapGetStatusField(FapField::Info, &info) && (info & 0xFF) != 0) return info;
  return 0;
}

void ReportFailure(uint32_t status) {
  SetErrorTypeInsertions(status);
  MessageLineAppend(" on instrumentation file.");
}

// Writes one count file through the runtime's file session.
void WriteCountFile(const std::string& name, const std::vector<uint8_t>& content) {
  uint8_t buffer[kRequestCapacity];
  const uint32_t session = ProgramFileSession();
  MessageLineAppend("  Opening ");
  char path[261] = {};
  if (OsBuildPathName(name.data(), name.size(), path, sizeof path, false, 0, 0) != 0) {
    ReportFailure(kRequestFailed);
    return;
  }
  // The same buffer carries each request out and its answer back, so every step builds its request
  // from the start.
  if (!FapBeginRequest(buffer, kRequestCapacity) || !FapPutIntField(FapField::Func, FapFunc::Open) ||
      !FapPutIntField(FapField::Org, FapOrg::Sequential) || !FapPutIntField(FapField::OpnFlg, kCountOpenFlags) ||
      !FapPutField(FapField::File, static_cast<uint32_t>(std::strlen(path)), path) ||
      !FapPutIntField(FapField::MaxRecLen, 10) || !FapPutIntField(FapField::FileType, 2)) {
    ReportFailure(kRequestFailed);
    return;
  }
  const char* runpath = nullptr;
  if (OsGetEnv("RUNPATH", &runpath) != 0) runpath = nullptr;
  if (FmProcessRequest(session, nullptr, buffer, kRequestCapacity, runpath) != 0) {
    ReportFailure(kRequestFailed);
    return;
  }
  if (uint32_t status = CheckAnswer(buffer); status != 0) {
    ReportFailure(status);
    return;
  }
  FapFieldValue handleField;
  if (!FapGetField(FapField::Handle, &handleField)) {
    ReportFailure(kUnreadableAnswer);
    return;
  }
  // Copied out now, because the write and close requests are built over the buffer that held this
  // answer.
  const std::string handle(reinterpret_cast<const char*>(handleField.value), handleField.length);
  FapFieldValue resolved;
  FapGetField(FapField::CompFile, &resolved);

  MessageLineAppend("  Writing ");
  bool written = true;
  for (size_t at = 0; at + 10 <= content.size(); at += 10) {
    uint8_t record[10];
    std::memcpy(record, content.data() + at, 10);
    if (!FapBeginRequest(buffer, kRequestCapacity) || !FapPutIntField(FapField::Func, FapFunc::WriteNext) ||
        !FapPutIntField(FapField::Org, FapOrg::Sequential) || !FapPutIntField(FapField::RecLen, 10) ||
        !FapPutField(FapField::Handle, static_cast<uint32_t>(handle.size()), handle.data())) {
      ReportFailure(kRequestFailed);
      written = false;
      break;
    }
    uint32_t status = FmProcessRequest(session, record, buffer, kRequestCapacity, nullptr) != 0 ? kRequestFailed
                                                                                                : CheckAnswer(buffer);
    if (status != 0) {
      ReportFailure(status);
      written = false;
      break;
    }
  }
  // The file is closed even after a failed write, but then the message line keeps the write's
  // failure and the close adds nothing to it.
  if (written) MessageLineAppend("  Closing ");
  if (!FapBeginRequest(buffer, kRequestCapacity) || !FapPutIntField(FapField::Func, FapFunc::Close) ||
      !FapPutIntField(FapField::Org, FapOrg::Sequential) ||
      !FapPutField(FapField::Handle, static_cast<uint32_t>(handle.size()), handle.data())) {
    if (written) ReportFailure(kRequestFailed);
    return;
  }
  const uint32_t status =
      FmProcessRequest(session, nullptr, buffer, kRequestCapacity, nullptr) != 0 ? kRequestFailed : CheckAnswer(buffer);
  if (status != 0 && written) ReportFailure(status);
}

}  // namespace

// The cached pointer goes first, since the records it may point at are about to be freed. A record
// is dropped whether or not its file could be written, so the loop ends in any case.
void InstrWriteCountFiles() {
  Counts& c = TheCounts();
  c.cached = nullptr;
  while (!c.records.empty()) {
    std::vector<uint8_t>& r = c.records.front();
    const std::string name =
        InstrCountFileName(std::string_view(reinterpret_cast<const char*>(r.data() + kCountName), 30));
    if (!name.empty()) {
      MessageLineStart();
      MessageLineAppend(name.c_str());
      WriteCountFile(name, InstrCountFileRecords(r));
      DisplayMessageLine();
    }
    c.records.pop_front();
  }
}

void InstrCountCurrentStatement(char kind) {
  const uint32_t line = TheRsa().StatementLine;
  const uint32_t statement = TheRsa().StatementIndex;
  const ProgramEntry* e = TheRunUnit().current;
  if (e == nullptr || e->loaded == nullptr) return;
  const LoadedProgram& p = *e->loaded;
  // The first line is the program's line base; the last is object-header bytes 188-191, the
  // middle of the words the loader keeps from bytes 186-201.
  InstrProgram program;
  program.name = e->Name();
  program.firstLine = p.lineBase;
  program.lastLine = (p.loaderWords[0] << 16) | (p.loaderWords[1] >> 16);
  if (!InstrCountStatement(program, kind, line, statement)) RaiseRuntimeError(kInstrCountError);
}

void InstrFreeCounts() {
  TheCounts().records.clear();
  TheCounts().cached = nullptr;
}

}  // namespace zep::engine
