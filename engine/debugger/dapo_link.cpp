/*
 * Runs the exchanges of the link with the client. A request is built in one shared buffer and
 * written with its data blocks, then the reply is read into that same buffer and matched by its
 * sequence number. The operations below chain these steps and stop at the first that fails. One
 * LinkState keeps the buffer, the counter, the handshake's values, the session flags and the
 * host's callbacks. DapoStartSession has to run the handshake before it asks for the command data,
 * because the version decides whether the session flags count.
 */
#include "engine/debugger/dapo_link.h"

#include <cstring>

#include "engine/base/internal_failure.h"
#include "engine/debugger/link_transport.h"

namespace zep::engine {

namespace {

struct LinkState {
  uint32_t sequence = 0;
  uint8_t message[kDapoReplySize] = {};  // the request, then its reply
  // Changed by SetDapoLinked and DapoEndSession; DapoStartSession does not touch it.
  bool linked = false;
  uint32_t handshakeVersion = 0;
  uint32_t handshakeKept = 0;
  uint32_t sessionFlags = 0;
  DapoHostServices host;
  int foreground = 0;
};

LinkState& L() {
  static LinkState state;
  return state;
}

// Stores byte by byte so that the wire order does not depend on the machine: 61457 (0xF011)
// becomes 11 F0 00 00.
void PutWord(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
  at[2] = static_cast<uint8_t>(value >> 16);
  at[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t Word(const uint8_t* at) {
  return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

void SetForeground(int flag) {
  L().foreground = flag;
  if (L().host.setForeground != nullptr) L().host.setForeground(flag);
}

bool IsForeground() { return L().host.isForeground != nullptr ? L().host.isForeground() : L().foreground != 0; }

// A request without data blocks and its reply.
int Exchange(uint32_t code, uint32_t argument1, uint32_t* result1, uint32_t* result2, uint32_t* result3) {
  if (DapoSendRequest(code, argument1, 0, 0) != 0) return -1;
  return DapoReadReply(result1, result2, result3);
}

// Reads a text of n bytes (n at most `limit`) into *text, with a NUL after it.
int ReadText(uint32_t n, uint32_t limit, std::string* text) {
  // The length comes from the client, so it is bounded before memory is taken for it.
  if (n > limit) return -1;
  // The sum is done in 64 bits so it cannot wrap. size() then counts the NUL as well: an empty
  // text has size 1.
  text->assign(uint64_t{n} + 1, '\0');
  return DapoReadData(text->data(), n);
}

}  // namespace

int DapoSendRequest(uint32_t code, uint32_t argument1, uint32_t argument2, uint32_t argument3) {
  LinkState& s = L();
  LinkTransport* t = TheLinkTransport();
  ++s.sequence;
  // Clears the whole reply-sized buffer, not just the 20 request bytes, so nothing of the last
  // reply stays behind.
  std::memset(s.message, 0, sizeof s.message);
  PutWord(s.message + 0, code);
  PutWord(s.message + 4, argument1);
  PutWord(s.message + 8, argument2);
  PutWord(s.message + 12, argument3);
  PutWord(s.message + 16, s.sequence);
  if (t == nullptr) return -1;
  return t->WritePiece("CBWR", s.message, kDapoRequestSize) == static_cast<int32_t>(kDapoRequestSize) ? 0 : -1;
}

int DapoWriteData(const void* buffer, int64_t n) {
  if (n < 1) return 0;
  LinkTransport* t = TheLinkTransport();
  if (t == nullptr || n > INT32_MAX) return -1;
  return t->WritePiece("CBWM", buffer, static_cast<uint32_t>(n)) == n ? 0 : -1;
}

int DapoReadReply(uint32_t* result1, uint32_t* result2, uint32_t* result3) {
  LinkState& s = L();
  LinkTransport* t = TheLinkTransport();
  if (t == nullptr) return -1;
  // Anything but a whole reply fails, an empty read too: the buffer would still hold the
  // request, whose code and number would pass the checks below.
  if (t->ReadReply(s.message, kDapoReplySize) != static_cast<int32_t>(kDapoReplySize)) return -1;
  // Results are stored before the reply is checked, so the caller's variables may change even when
  // -1 comes back.
  if (result1 != nullptr) *result1 = Word(s.message + 32);
  if (result2 != nullptr) *result2 = Word(s.message + 36);
  if (result3 != nullptr) *result3 = Word(s.message + 40);
  if (Word(s.message) == 0 || Word(s.message + 16) != s.sequence) return -1;
  // A client status of 0xFFFFFFFF reads as -1 here and looks the same as a failed exchange.
  return static_cast<int>(Word(s.message + 28));
}

int DapoReadData(void* buffer, int64_t n) {
  if (n < 1) return 0;
  LinkTransport* t = TheLinkTransport();
  if (t == nullptr || n > INT32_MAX) return -1;
  return t->ReadData(buffer, static_cast<uint32_t>(n)) == n ? 0 : -1;
}

int DapoDisplayText(const char* text, uint32_t length, uint32_t kind) {
  if (DapoSendRequest(DapoCode::kDisplayText, length, kind, 0) != 0) return -1;
  if (DapoWriteData(text, length) != 0) return -1;
  return DapoReadReply(nullptr, nullptr, nullptr);
}

int DapoShowPosition(const char* name, uint32_t nameLength, uint32_t line, uint32_t statement, uint32_t kind) {
  const uint32_t value =
      (L().sessionFlags & kDapoSessionStatementInLine) ? (statement & 0xFF) << 24 | (line & 0xFFFFFF) : line;
  if (DapoSendRequest(DapoCode::kShowPosition, nameLength, value, kind) != 0) return -1;
  if (DapoWriteData(name, nameLength) != 0) return -1;
  return DapoReadReply(nullptr, nullptr, nullptr);
}

// Repeats the whole exchange while the client's first result is nonzero, sending back the text the
// last round returned. The foreground is given up before each prompt and taken back here only when
// another round follows.
int DapoAcceptText(const char* prompt, uint32_t promptLength, char* field, uint32_t* fieldLength, uint32_t capacity) {
  for (;;) {
    SetForeground(0);
    if (DapoSendRequest(DapoCode::kAcceptText, promptLength, *fieldLength, 0) != 0) return -1;
    if (DapoWriteData(prompt, promptLength) != 0 || DapoWriteData(field, *fieldLength) != 0) return -1;
    uint32_t repeat = 0;
    uint32_t length = 0;
    const int status = DapoReadReply(&repeat, &length, nullptr);
    if (status != 0) return status;
    // The client's text must fit the field it answers.
    if (length > capacity || DapoReadData(field, length) != 0) return -1;
    *fieldLength = length;
    if (repeat == 0) return status;
    if (!IsForeground()) SetForeground(1);
  }
}

int DapoHandshake() {
  LinkTransport* t = TheLinkTransport();
  uint32_t version = 0;
  uint32_t kept = 0;
  if (DapoSendRequest(DapoCode::kHandshake, t != nullptr && t->Enhanced() ? 2 : 0, 0, 0) != 0) return -1;
  const int status = DapoReadReply(&version, &kept, nullptr);
  if (status == 0) {
    L().handshakeVersion = version;
    L().handshakeKept = kept;
  }
  return status;
}

// Needs DapoHandshake first: with a kept version of 0 the flags come out as 0, whatever the reply
// says. *sessionFlags is set even if reading the text then fails.
int DapoGetCommandData(std::string* commandLine, uint32_t* sessionFlags) {
  uint32_t n = 0;
  uint32_t flags = 0;
  const int status = Exchange(DapoCode::kGetCommandData, 0, nullptr, &n, &flags);
  if (status != 0) return status;
  *sessionFlags = L().handshakeVersion > 0 ? flags : 0;
  return ReadText(n, kDapoCommandDataMax, commandLine);
}

int DapoGetText(uint32_t code, std::string* text) {
  uint32_t n = 0;
  const int status = Exchange(code, 0, nullptr, &n, nullptr);
  if (status != 0) return status;
  return ReadText(n, kDapoTextMax, text);
}

int DapoEnterDebugger(uint32_t argument) {
  uint32_t foreground = 0;
  const int status = Exchange(DapoCode::kEnterDebugger, argument, &foreground, nullptr, nullptr);
  if (status == 0 && foreground != 0 && !IsForeground()) SetForeground(1);
  return status;
}

int DapoInputBegin() {
  uint32_t foreground = 0;
  const int status = Exchange(DapoCode::kInputBegin, 0, &foreground, nullptr, nullptr);
  if (status == 0 && foreground != 0) SetForeground(1);
  return status;
}

int DapoInputEnd() {
  uint32_t release = 0;
  const int status = Exchange(DapoCode::kInputEnd, 0, &release, nullptr, nullptr);
  if (status == 0 && release != 0) SetForeground(0);
  return status;
}

int DapoEndSession() {
  if (DapoSendRequest(DapoCode::kEndSession, 0, 0, 0) != 0) return 1;
  uint32_t keepOpen = 0;
  const int status = DapoReadReply(&keepOpen, nullptr, nullptr);
  // A lost reply (-1) still goes on to disconnect; another nonzero status returns with the link as
  // it was.
  if (status != 0 && status != -1) return 1;
  if (status == 0 && keepOpen != 0) {
    SetForeground(0);
    return 1;
  }
  if (LinkTransport* t = TheLinkTransport()) t->Disconnect();
  L().linked = false;
  return 1;
}

int DapoStartSession(std::string* argumentBlock) {
  LinkState& s = L();
  int status = DapoHandshake();
  if (status != 0) return status;
  std::string commandLine;
  uint32_t flags = 0;
  if ((status = DapoGetCommandData(&commandLine, &flags)) != 0) return status;
  s.sessionFlags = flags;
  *argumentBlock = std::move(commandLine);
  auto merge = [&](const char* name, const char* value, bool list, int mode) {
    if (s.host.mergeVariable != nullptr) s.host.mergeVariable(name, value, list, mode);
  };
  if (flags & kDapoSessionRunPath) {
    std::string text;
    if ((status = DapoGetText(DapoCode::kGetRunPath, &text)) != 0) return status;
    // The size includes the NUL, so this takes at least two bytes from the client.
    if (text.size() > 2) merge("RUNPATH", text.c_str(), true, -1);
  }
  if (flags & kDapoSessionPathAndEnvironment) {
    std::string text;
    if ((status = DapoGetText(DapoCode::kGetPath, &text)) != 0) return status;
    if (text.size() > 2) merge("PATH", text.c_str(), true, -1);
    if ((status = DapoGetText(DapoCode::kGetEnvironment, &text)) != 0) return status;
    // Entries "NAME=value", each ended by a zero byte, then one more zero byte; the text
    // holds the n bytes the client sent and the zero appended after them.
    const size_t n = text.size() - 1;
    size_t at = 0;
    while (at < n && text[at] != '\0') {
      const size_t end = text.find('\0', at);
      // A zero found at n or later is the one ReadText appended, not the client's, so the last
      // entry was cut short.
      if (end >= n) break;
      const std::string entry = text.substr(at, end - at);
      // Splits at the first equals sign, so "A=B=C" gives A the value "B=C"; an entry without one
      // becomes a name with an empty value.
      const size_t eq = entry.find('=');
      const std::string name = entry.substr(0, eq);
      const std::string value = eq == std::string::npos ? std::string() : entry.substr(eq + 1);
      merge(name.c_str(), value.c_str(), false, 0);
      at = end + 1;
    }
    // The loop must stop on the closing zero, the last byte sent: "A=1" with its two zeros has n =
    // 5 and stops at 4.
    if (at + 1 != n) ReportInternalFailure(__FILE__, __LINE__);
  }
  return 0;
}

bool DapoLinked() { return L().linked; }
void SetDapoLinked(bool linked) { L().linked = linked; }
void ResetDapoSequence() { L().sequence = 0; }
uint32_t DapoHandshakeVersion() { return L().handshakeVersion; }
uint32_t DapoSessionFlags() { return L().sessionFlags; }

// Replaces the set as a whole: a callback left null here drops the one set before.
void SetDapoHostServices(const DapoHostServices& services) { L().host = services; }

}  // namespace zep::engine
