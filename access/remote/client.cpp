// The remote file client (see client.h).
#include "access/remote/client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <list>
#include <memory>
#include <thread>

#include "access/remote/diagnostics.h"
#include "access/remote/login.h"
#include "access/remote/wire.h"
#include "include/zep/fap_adapt.h"
#include "include/zep/fap_message.h"
#include "platform/process.h"
#include "platform/user_break.h"

namespace zep::access::remote {
namespace {

using engine::FapFieldValue;
namespace FapField = engine::FapField;
namespace FapFunc = engine::FapFunc;

// Passes file requests as FAP messages to servers over TCP and puts their answers into the
// caller's buffer. ProcessRequest switches on the function code: Open finds or makes a session to
// the server in the name, and Forward swaps the client's file id for the server's handle. Both
// send through Exchange, which may reconnect once and resend. Handles own sessions and files,
// which point at each other, so FreeFile and FreeSession take them apart. StartClient has to run
// first, as limits and keys come from its configuration. The codec works on one current message,
// so code parses again after a step that used another.
constexpr uint32_t kOwnVersion = 9;
constexpr uint16_t kDefaultPort = 21069;
constexpr uint32_t kLoginAnswerCapacity = 100;
constexpr uint32_t kReleaseAnswerCapacity = 50;
constexpr uint32_t kSpareSlack = 120;
constexpr uint32_t kInitialConversionBuffer = 2201;
constexpr uint32_t kMostServerHandle = 10;
constexpr int kPollSliceMs = 50;
constexpr uint32_t kStatusEstablishFailed = 1680;
constexpr uint32_t kStatusReleaseCounted = 4496;
constexpr uint32_t kStatusNotRemote = 53;
constexpr uint32_t kStatusBufferTooSmall = 2448;
constexpr uint8_t kOrgIndexed = 6;
constexpr uint8_t kOrgProgram = 8;

struct ServerSession;

// An open file, owned by AdapterHandle::files and also listed by pointer in its session. The
// caller knows it by id alone; serverHandle, at most kMostServerHandle bytes, goes to the server
// in the id's place.
struct RemoteFile {
  uint32_t id = 0;
  ServerSession* session = nullptr;
  std::vector<uint8_t> serverHandle;
  uint8_t organisation = 0;
};

// One connection to one server and what is needed to take it up again: address is kept for a new
// socket, and number1, number2 and requestsSent tell the server where the session stood. An fd of
// -1 means no socket; the session may still be listed then.
struct ServerSession {
  uint32_t fapVersion = kOwnVersion;
  uint16_t osCode = 0;
  std::vector<RemoteFile*> files;
  std::string serverName;  // as given, for the login and the prefix of returned names
  std::string key;         // blank-padded to 63 characters
  std::string hostName;
  char separator = '/';
  int fd = -1;
  sockaddr_in address{};
  bool connected = false;
  bool abortive = false;
  uint32_t number1 = 0, number2 = 0;
  bool inSession = false;
  // Counts the login as 1, then each request sent in full; ResyncAnswerAccepted compares it with
  // the server's count.
  uint32_t requestsSent = 0;
  uint8_t conversion = 0;
  // While set, SendFrame neither counts a frame nor replaces the saved one, so the resync request
  // leaves both as the failed request had them.
  bool reconnecting = false;
  uint32_t lastStatus = 0;
  uint16_t lastReason = 0;
};

// The state behind one handle number. It owns its sessions and files; holding each by unique_ptr
// keeps their addresses fixed, which the raw pointers between them rely on.
struct AdapterHandle {
  uint32_t number = 0;
  uint16_t serverOs = 0;
  // Only its size is used: Forward takes it as the answer limit when the caller's buffer is too
  // small for a read.
  std::vector<uint8_t> spare;
  size_t conversionSize = 0;
  std::list<std::unique_ptr<ServerSession>> sessions;
  std::list<std::unique_ptr<RemoteFile>> files;
  std::vector<uint8_t> establishCopy;
  int establishCount = 0;
  uint32_t flagsWord = 0;
  uint32_t status = 0;
  uint16_t reason = 0;
  std::time_t when = 0;
  uint32_t lastFileId = 0;
};

// One per process, shared by all handles. Nothing in these functions takes a lock, so calls must
// come one at a time.
struct ClientState {
  ClientConfig config;
  std::list<std::unique_ptr<AdapterHandle>> handles;
  uint32_t counter = 1;
  std::vector<uint8_t> saved;  // the resend store: the last frame sent, as sent
  bool firstSend = true;
  bool firstReceive = true;
  bool settingStatus = false;
  KeyMaterial keys;
};
ClientState state;

// ---- Failures ----

bool Fail(AdapterHandle& h, ServerSession* s, uint32_t status, uint16_t reason) {
  // The result is always false, so callers can return it directly. A call that comes in while
  // another is under way records nothing, which keeps the first status.
  if (state.settingStatus) return false;
  state.settingStatus = true;
  h.status = status;
  h.reason = reason;
  h.when = std::time(nullptr);
  if (s != nullptr) {
    s->lastStatus = status;
    s->lastReason = reason;
  }
  // The code sits in the upper 16 bits and the kind in the low byte: 0x00230030 is traced with
  // code 35, while kStatusNotRemote (53, or 0x35) is not traced.
  if ((status & 0xFF) == 0x30) {
    WriteTrace(kTraceStatus, static_cast<uint8_t>(status), static_cast<int16_t>(status >> 16), reason, nullptr);
  }
  state.settingStatus = false;
  return false;
}

bool FailCode(AdapterHandle& h, uint32_t code, uint16_t reason) { return Fail(h, nullptr, AdapterStatus(code), reason); }

// ---- Sockets ----

void CloseSocket(ServerSession& s, bool abortive) {
  // A second call finds fd at -1 and does nothing. inSession stays as it was, because
  // ReconnectSocket closes through here and the resync still needs it.
  if (s.fd < 0) return;
  if (abortive) {
    // Linger on with a time of 0 makes close drop unsent data and reset the connection instead of
    // ending it in order.
    linger off{1, 0};
    setsockopt(s.fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
  }
  close(s.fd);
  s.fd = -1;
  s.connected = false;
}

// Waits for the socket to be ready; 0, or the status of a cancelled wait or a socket error.
uint32_t WaitForSocket(ServerSession& s, short events) {
  // There is no time limit: the loop ends on readiness, an error or a user break, looked for about
  // every 50 ms. An error or hang-up on the socket also makes poll return above 0, so a result of
  // 0 does not promise success; the caller's next send, recv or SO_ERROR tells.
  for (;;) {
    if (platform::UserBreakRequested()) {
      s.abortive = true;
      return AdapterStatus(kCodeSocketWaitCancelled);
    }
    pollfd p{s.fd, events, 0};
    const int n = poll(&p, 1, kPollSliceMs);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return NetworkStatus(SocketErrorOf(errno));
    if (n > 0) return 0;
  }
}

// Connects to s.address, which ConnectServer filled in, so a reconnection needs no new name
// lookup. The socket is non-blocking; a later EAGAIN goes to WaitForSocket, where a user break can
// end the wait.
bool NewSocket(AdapterHandle& h, ServerSession& s) {
  s.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s.fd < 0) {
    const uint32_t status = NetworkStatus(SocketErrorOf(errno));
    StartupLog("Socket creation failed", nullptr, status >> 16, LogNumber::kPlain, true);
    return Fail(h, &s, status, 397);
  }
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (bind(s.fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    // errno is taken before logging and closing, either of which may change it.
    const uint32_t status = NetworkStatus(SocketErrorOf(errno));
    StartupLog("bind failed", nullptr, status >> 16, LogNumber::kPlain, true);
    CloseSocket(s, true);
    return Fail(h, &s, status, 398);
  }
  int result = connect(s.fd, reinterpret_cast<sockaddr*>(&s.address), sizeof s.address);
  if (result != 0 && errno != EINPROGRESS) {
    const uint32_t status = NetworkStatus(SocketErrorOf(errno));
    StartupLog("connect failed", nullptr, status >> 16, LogNumber::kPlain, true);
    CloseSocket(s, true);
    return Fail(h, &s, status, 400);
  }
  if (result != 0) {
    if (const uint32_t status = WaitForSocket(s, POLLOUT)) {
      StartupLog("connect failed", nullptr, status >> 16, LogNumber::kPlain, true);
      CloseSocket(s, true);
      return Fail(h, &s, status, 400);
    }
    // Being writable only means that the attempt is over; SO_ERROR holds its outcome, 0 when
    // connected.
    int error = 0;
    socklen_t length = sizeof error;
    getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) {
      const uint32_t status = NetworkStatus(SocketErrorOf(error));
      StartupLog("connect failed", nullptr, status >> 16, LogNumber::kPlain, true);
      CloseSocket(s, true);
      return Fail(h, &s, status, 400);
    }
  }
  if (state.config.noDelay) {
    const int on = *state.config.noDelay;
    setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  s.connected = true;
  StartupLog("Connection established", nullptr, 0, LogNumber::kNone, false);
  return true;
}

// Resolves the server and connects (step 2).
bool ConnectServer(AdapterHandle& h, ServerSession& s) {
  if (s.fd >= 0) return FailCode(h, kCodeSocketInUse, 396);
  char local[129] = {};
  if (gethostname(local, sizeof local - 1) != 0) {
    StartupLog("gethostname (local) failed", nullptr, SocketErrorOf(errno), LogNumber::kPlain, true);
    return Fail(h, &s, NetworkStatus(SocketErrorOf(errno)), 392);
  }
  StartupLog("Local machine name and IP", local, 0, LogNumber::kNone, false);
  addrinfo hints{};
  // AF_INET makes the copy of the address below fit, as the result is then a sockaddr_in. Only the
  // first address found is tried.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  std::string server = s.serverName.substr(0, 64);
  const int result = getaddrinfo(server.c_str(), nullptr, &hints, &found);
  if (result != 0 || found == nullptr) {
    const uint32_t status = NetworkStatus(ResolverErrorOf(result));
    StartupLog("gethostbyname (status) failed", nullptr, status >> 16, LogNumber::kPlain, true);
    return Fail(h, &s, status, 394);
  }
  s.hostName = found->ai_canonname != nullptr ? std::string(found->ai_canonname).substr(0, 64) : server;
  std::memcpy(&s.address, found->ai_addr, sizeof s.address);
  freeaddrinfo(found);
  StartupLog("Remote machine name and IP", s.hostName.c_str(), s.address.sin_addr.s_addr, LogNumber::kAddress, false);
  // The service database may name the server's port; without an entry the port is 21069.
  if (servent* service = getservbyname("KVCFileServer", "tcp")) {
    // s_port is already in network byte order, so only the default port goes through htons.
    s.address.sin_port = static_cast<in_port_t>(service->s_port);
  } else {
    s.address.sin_port = htons(kDefaultPort);
  }
  StartupLog("Service port", nullptr, s.address.sin_port, LogNumber::kPort, false);
  return NewSocket(h, s);
}

// Sends all bytes in pieces of at most the configured length.
bool SendBytes(AdapterHandle& h, ServerSession& s, const std::vector<uint8_t>& bytes) {
  // With 10000 bytes and a maxSendLength of 4096 the pieces are 4096, 4096 and 1808. send may take
  // less than a piece, so the position moves by what it took. MSG_NOSIGNAL turns a connection the
  // server has closed into an error here, in place of a SIGPIPE that would by default end the
  // process.
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t piece = std::min<size_t>(bytes.size() - at, state.config.maxSendLength);
    const ssize_t sent = send(s.fd, bytes.data() + at, piece, MSG_NOSIGNAL);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (const uint32_t status = WaitForSocket(s, POLLOUT)) return Fail(h, &s, status, 401);
      continue;
    }
    if (sent < 0) {
      const uint32_t status = NetworkStatus(SocketErrorOf(errno));
      StartupLog("First send error", nullptr, status >> 16, LogNumber::kPlain, true);
      return Fail(h, &s, status, 401);
    }
    at += static_cast<size_t>(sent);
  }
  return true;
}

// Step 4: converts and sends a frame, keeping a copy for a resend.
bool SendFrame(AdapterHandle& h, ServerSession& s, const std::vector<uint8_t>& frame, bool convert) {
  if (s.fd < 0) return Fail(h, &s, NetworkStatus(kSockConnReset), 401);
  std::vector<uint8_t> converted;
  const std::vector<uint8_t>* out = &frame;
  if (convert && (s.conversion & kConvertActive)) {
    // Leaves room for data that grows in the conversion: a 1270-byte frame gets at least 1270 + 10
    // + 16 = 1296 bytes.
    const size_t capacity = std::max(h.conversionSize, frame.size() + frame.size() / 127 + 16);
    if (const uint32_t status = ConvertOutgoing(s.conversion, state.keys.table, frame, capacity, &converted)) {
      return Fail(h, &s, status, 276);
    }
    out = &converted;
  }
  // Saved as converted and before sending, so that a frame whose sending fails can go out again
  // byte for byte. ResendSaved therefore sends it without converting.
  if (!s.reconnecting) state.saved = *out;
  WriteTrace(kTraceTransport, 4, static_cast<int16_t>(out->size()), 0, nullptr);
  if (!SendBytes(h, s, *out)) return false;
  // Counted only after the last byte was handed over; after a failed send ReCallAndReSync adds the
  // 1 itself.
  if (!s.reconnecting) ++s.requestsSent;
  if (state.firstSend) {
    state.firstSend = false;
    StartupLog("First send succeeded", nullptr, 0, LogNumber::kNone, false);
  }
  return true;
}

bool ResendSaved(AdapterHandle& h, ServerSession& s) {
  if (state.saved.empty()) {
    WriteTraceText("ReSend failed: no saved data");
    return FailCode(h, kCodeBadMessage, 402);
  }
  return SendBytes(h, s, state.saved);
}

// Step 5: receives one frame of at most `capacity` bytes (after the conversion).
bool ReceiveFrame(AdapterHandle& h, ServerSession& s, size_t capacity, std::vector<uint8_t>* frame, bool convert) {
  if (s.fd < 0) return Fail(h, &s, NetworkStatus(kSockConnReset), 403);
  const bool converting = convert && (s.conversion & kConvertActive);
  // While converted, the raw frame may be larger than the caller's capacity, so the larger limit
  // holds here; ConvertIncoming is then given the capacity for the plain frame.
  FrameAssembler assembler(converting ? std::max(capacity, h.conversionSize) : capacity);
  std::vector<uint8_t> piece(65536);
  while (!assembler.Complete()) {
    // The extra byte keeps the length above 0 when Room() is 0: recv with a length of 0 returns 0,
    // which would be taken for a closed connection below.
    const size_t room = std::min(piece.size(), assembler.Room() + 1);
    const ssize_t got = recv(s.fd, piece.data(), room, 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (const uint32_t status = WaitForSocket(s, POLLIN)) return Fail(h, &s, status, 403);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const uint32_t status = NetworkStatus(SocketErrorOf(errno));
      StartupLog("First recv error", nullptr, status >> 16, LogNumber::kPlain, true);
      return Fail(h, &s, status, 403);
    }
    if (got == 0) {
      const uint32_t status = assembler.ClosedNow();
      StartupLog("First recv msg len error", nullptr, status >> 16, LogNumber::kPlain, true);
      return Fail(h, &s, status, 403);
    }
    if (const uint32_t status = assembler.Add(piece.data(), static_cast<size_t>(got))) {
      StartupLog("First recv msg len error 9", nullptr, status >> 16, LogNumber::kPlain, true);
      return Fail(h, &s, status, 403);
    }
  }
  if (converting) {
    if (const uint32_t status = ConvertIncoming(s.conversion, state.keys.table, assembler.Data(), capacity, frame)) {
      return Fail(h, &s, status, 278);
    }
    WriteTrace(kTraceConversion, 12, 0, static_cast<int32_t>(frame->size()), frame->data());
  } else {
    *frame = assembler.Data();
  }
  WriteTrace(kTraceTransport, 5, static_cast<int16_t>(frame->size()), 0, nullptr);
  if (state.firstReceive) {
    state.firstReceive = false;
    StartupLog("First receive succeeded", nullptr, 0, LogNumber::kNone, true);
  }
  return true;
}

// Step 8: the graceful close.
bool CloseConnection(AdapterHandle& h, ServerSession& s) {
  // From here on this session cannot be reconnected, since ReconnectSocket wants inSession.
  state.saved.clear();
  s.inSession = false;
  if (s.fd < 0) return true;
  bool failed = false;
  if (state.config.linger) {
    linger value{*state.config.linger, 0};
    failed |= setsockopt(s.fd, SOL_SOCKET, SO_LINGER, &value, sizeof value) != 0;
  }
  // Half-closing tells the server that no more requests follow, while its last bytes can still
  // arrive. The drain takes at most 40 rounds of up to 512 bytes and 10 ms each, so about 20 KB or
  // 400 ms of waiting; it stops early at silence, end of stream or an error.
  failed |= shutdown(s.fd, SHUT_WR) != 0;
  // Drains what the server still sends, a bounded number of rounds.
  uint8_t drain[512];
  for (int round = 0; round < 40; ++round) {
    pollfd p{s.fd, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) break;
    const ssize_t got = recv(s.fd, drain, sizeof drain, 0);
    if (got <= 0) break;
  }
  shutdown(s.fd, SHUT_RDWR);
  failed |= close(s.fd) != 0;
  s.fd = -1;
  s.connected = false;
  if (failed && !state.config.ignoreHangupError) return Fail(h, &s, NetworkStatus(SocketErrorOf(errno)), 17);
  return true;
}

// Step 7: a session's connection is alive when nothing is readable on it.
bool CheckConnection(AdapterHandle& h, ServerSession& s) {
  if (s.fd < 0) return Fail(h, &s, NetworkStatus(kSockConnReset), 37);
  pollfd p{s.fd, POLLIN, 0};
  // A timeout of 0 makes this a look without waiting. Exchange reads each answer before it
  // returns, so between requests nothing should be waiting. A connection closed by the server
  // shows up as readable, and so do stray bytes, which would be mistaken for the next answer.
  const int n = poll(&p, 1, 0);
  if (n == 0) return true;
  s.abortive = true;
  CloseSocket(s, true);
  return Fail(h, &s, NetworkStatus(kSockConnReset), 37);
}

// ---- Reconnection ----

bool ReconnectSocket(AdapterHandle& h, ServerSession& s) {
  if (!s.inSession) {
    WriteTraceText("ReCall failed: not InSession");
    return FailCode(h, kCodeBadMessage, 404);
  }
  CloseSocket(s, true);
  return NewSocket(h, s);
}

// Takes up a session whose connection broke. It opens a new socket, sends the login's numbers with
// the request count and, if the server's reply agrees, resends the saved frame and reads the
// answer. step is 'S' when the send failed and 'R' when the receive did; failing is the status
// that led here. The resync request and its reply travel unconverted, the answer to the resent
// frame with the session's conversion.
bool ReCallAndReSync(AdapterHandle& h, ServerSession& s, char step, uint32_t failing, size_t capacity,
                     std::vector<uint8_t>* answer) {
  if (!s.inSession) {
    WriteTraceText("ReCallAndReSync failed: not InSession");
    return false;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(state.config.reconnectDelay));
  WriteTraceText("--- Attempting to ReCallAndReSync");
  s.reconnecting = true;
  bool ok = ReconnectSocket(h, s);
  std::vector<uint8_t> request;
  if (ok) {
    request = BuildResyncRequest(s.number1, s.number2, s.requestsSent, step, failing, s.inSession);
    if (request.empty()) {
      WriteTraceText("ReEstSesReq failed: can't build message");
      ok = false;
    }
  }
  std::vector<uint8_t> reply;
  ok = ok && SendFrame(h, s, request, false) && ReceiveFrame(h, s, kLoginAnswerCapacity, &reply, false);
  if (ok) {
    std::vector<uint8_t> copy = reply;
    FapFieldValue text;
    if (!engine::FapParseMessage(copy.data(), engine::kFapResponseType, static_cast<uint32_t>(copy.size())) ||
        !engine::FapGetField(37, &text)) {
      WriteTraceText("ReEstSesResp failed: no record contents");
      ok = false;
    } else if (!ResyncAnswerAccepted(std::string(reinterpret_cast<const char*>(text.value), text.length), s.number1,
                                     s.number2, s.requestsSent, step)) {
      WriteTraceText("ReEstSesResp failed: invalid record content data");
      ok = false;
    }
  }
  ok = ok && ResendSaved(h, s);
  s.reconnecting = false;
  // With step 'S' the failed send was not counted, so it is counted now: 5 becomes 6. With 'R'
  // SendFrame had already counted it.
  if (ok && step == 'S') ++s.requestsSent;
  if (ok && answer != nullptr) ok = ReceiveFrame(h, s, capacity, answer, true);
  if (!ok) {
    WriteTraceText("ReCallAndReSync failed");
    // Puts the first error back as the status, over whatever the attempt itself recorded.
    Fail(h, &s, failing, s.lastReason);
    return false;
  }
  WriteTraceText("ReCallAndReSync succeeded");
  return true;
}

// Only network errors from kSockNetReset to kSockConnReset, both included, lead to a reconnection,
// and only if the configuration enables it.
bool MayReconnect(uint32_t status) {
  const uint32_t error = status >> 16;
  return state.config.reconnectEnable && IsNetworkStatus(status) && error >= kSockNetReset &&
         error <= kSockConnReset;
}

// One request and its answer, each step with the reconnection rule.
bool Exchange(AdapterHandle& h, ServerSession& s, const std::vector<uint8_t>& frame, size_t capacity,
              std::vector<uint8_t>* answer) {
  if (!SendFrame(h, s, frame, true)) {
    // Read at once, since the reconnection records statuses of its own in h.status.
    const uint32_t failing = h.status;
    if (!MayReconnect(failing)) return false;
    return ReCallAndReSync(h, s, 'S', failing, capacity, answer);
  }
  if (!ReceiveFrame(h, s, capacity, answer, true)) {
    const uint32_t failing = h.status;
    if (!MayReconnect(failing)) return false;
    return ReCallAndReSync(h, s, 'R', failing, capacity, answer);
  }
  return true;
}

// ---- Messages ----

// The current message's bytes (the codec's view of the buffer it holds).
std::vector<uint8_t> CurrentBytes() {
  const uint8_t* at = engine::FapBuffer();
  return std::vector<uint8_t>(at, at + engine::FapMessageSize());
}

// A copy of a message with room to grow, made the codec's current message.
struct WorkMessage {
  // The codec keeps working in this buffer after Take, so it must neither be resized nor go away
  // while the message is current.
  std::vector<uint8_t> bytes;
  bool Take(const uint8_t* message, uint32_t capacity, uint32_t extra, uint8_t type) {
    // The whole capacity is copied, not just the message, so the caller's buffer must really be
    // that long. The extra bytes are zero and give the codec room for longer fields.
    bytes.assign(capacity + extra, 0);
    std::memcpy(bytes.data(), message, capacity);
    return engine::FapParseMessage(bytes.data(), type, static_cast<uint32_t>(bytes.size()));
  }
  // Returns the codec's current message, so it is right only while no other message has been
  // parsed since Take.
  std::vector<uint8_t> Frame() const { return CurrentBytes(); }
};

// Puts a frame into the engine's buffer; false when it does not fit.
bool Deliver(const std::vector<uint8_t>& frame, uint8_t* message, uint16_t capacity) {
  // Afterwards the engine's buffer holds the current message, so FapAdaptResponse changes the
  // answer where the caller will read it.
  if (frame.size() > capacity) return false;
  std::memcpy(message, frame.data(), frame.size());
  return engine::FapParseMessage(message, engine::kFapResponseType, capacity);
}

void AnswerStatusOnly(uint8_t* message, uint16_t capacity, uint32_t status) {
  engine::FapBeginRequest(message, capacity);
  engine::FapBeginResponse();
  engine::FapPutStatusField(FapField::Err, status);
}

// The effective user's name, cut to 19 characters; 19 blanks take its place when the user has no
// entry.
std::string UserName() {
  char buffer[1024];
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    return std::string(found->pw_name).substr(0, 19);
  }
  return std::string(19, ' ');
}

// The counter wraps from 4294967295 to 0. The id 0 is skipped and so not given out, and ids of
// files still listed are skipped too.
uint32_t NewFileId(AdapterHandle& h) {
  for (;;) {
    if (++h.lastFileId == 0) continue;
    bool used = false;
    for (const auto& f : h.files) used = used || f->id == h.lastFileId;
    if (!used) return h.lastFileId;
  }
}

RemoteFile* FileOf(AdapterHandle& h, uint32_t id) {
  for (auto& f : h.files) {
    if (f->id == id) return f.get();
  }
  return nullptr;
}

// The pointer leaves the session's list before the file is destroyed, so the session does not list
// a freed file. The session itself stays, even with no files left; releasing it is up to the
// caller.
void FreeFile(AdapterHandle& h, RemoteFile* file) {
  if (file->session != nullptr) {
    auto& files = file->session->files;
    files.erase(std::remove(files.begin(), files.end(), file), files.end());
  }
  h.files.remove_if([file](const std::unique_ptr<RemoteFile>& f) { return f.get() == file; });
}

// The session's files go with it: clearing their session pointer first marks them for removal.
// Pointers to the session and to its files are dead afterwards.
void FreeSession(AdapterHandle& h, ServerSession* s) {
  for (RemoteFile* f : s->files) f->session = nullptr;
  h.files.remove_if([](const std::unique_ptr<RemoteFile>& f) { return f->session == nullptr; });
  CloseSocket(*s, true);
  h.sessions.remove_if([s](const std::unique_ptr<ServerSession>& p) { return p.get() == s; });
}

// Sends request 17 to a server, closes the connection and frees the session.
void ReleaseServerSession(AdapterHandle& h, ServerSession* s, uint32_t capacity) {
  // A release also follows failures, and its own exchange may record another status; putting the
  // old one back lets the caller report the first cause.
  const uint32_t kept = h.status;
  const uint16_t keptReason = h.reason;
  if (s->fd >= 0) {
    std::vector<uint8_t> request(16);
    engine::FapBeginRequest(request.data(), static_cast<uint32_t>(request.size()));
    engine::FapPutIntField(FapField::Func, FapFunc::Release);
    std::vector<uint8_t> answer;
    if (Exchange(h, *s, CurrentBytes(), capacity, &answer)) WriteTraceText("--- server session released");
    // Turned off only after the exchange, which still needs the conversion agreed at login.
    s->conversion = 0;
    CloseConnection(h, *s);
  }
  h.status = kept;
  h.reason = keptReason;
  FreeSession(h, s);
}

// ---- Login ----

bool Login(AdapterHandle& h, ServerSession& s) {
  // Sends the saved Establish request at most twice. Round 0 carries the flags and, with a
  // password entry, the user and level. If the server answers with a status of kind 0x30 and code
  // 35 and a challenge in field 63, round 1 adds the computed answer as field 63. Without an entry
  // a challenge is a failure. Both rounds go out unconverted, since the conversion is agreed only
  // in the server's answer.
  PasswordEntry entry;
  const bool haveEntry = ReadPasswordFile(state.config.passwordFile, s.serverName, state.config.clientName,
                                          &entry, &state.keys) == 0;
  std::vector<uint8_t> answerBytes;
  for (int round = 0; round < 2; ++round) {
    std::vector<uint8_t> copy = h.establishCopy;
    // Round 1 gets 255 bytes for field 63 on top of the 200 for the other fields.
    copy.resize(copy.size() + 200 + (round == 1 ? 255 : 0));
    engine::FapParseMessage(copy.data(), engine::kFapRequestType, static_cast<uint32_t>(copy.size()));
    while (engine::FapRemoveField(FapField::SesOption)) {
    }
    for (uint8_t tag : {61, 62, 63}) {
      while (engine::FapRemoveField(tag)) {
      }
    }
    engine::FapPutIntField(FapField::SesOption, h.flagsWord);
    if (haveEntry) {
      engine::FapPutField(61, static_cast<uint32_t>(entry.user.size()), entry.user.data());
      engine::FapPutIntField(62, entry.securityLevel);
    }
    if (round == 1) engine::FapPutField(63, static_cast<uint32_t>(answerBytes.size()), answerBytes.data());
    std::vector<uint8_t> answer;
    if (!SendFrame(h, s, CurrentBytes(), false) || !ReceiveFrame(h, s, kLoginAnswerCapacity, &answer, false)) {
      return false;
    }
    uint32_t status = 0;
    if (!engine::FapParseMessage(answer.data(), engine::kFapResponseType, static_cast<uint32_t>(answer.size())) ||
        !engine::FapGetIntegerField(FapField::Err, &status)) {
      return FailCode(h, kCodeBadMessage, 246);
    }
    if (status == 0 && engine::FapHasField(FapField::FapVersion) && engine::FapHasField(FapField::SesOption)) {
      s.fapVersion = engine::FapGetInteger(FapField::FapVersion, kOwnVersion);
      const uint32_t flags = engine::FapGetInteger(FapField::SesOption, 0);
      // The server decides: an answer of 12 turns on both scrambling and compression, and one of 0
      // leaves conversion at 0, whatever was asked for.
      if (flags & (8 | 4)) {
        s.conversion = kConvertActive;
        if (flags & 8) s.conversion |= kConvertScramble;
        if (flags & 4) s.conversion |= kConvertCompress;
      }
      FapFieldValue field;
      if (engine::FapGetField(38, &field)) {
        const std::string os(reinterpret_cast<const char*>(field.value), field.length);
        s.osCode = os == "KV/ROS" ? 5 : os == "DOS KV/Pravex" ? 2 : 0;
      }
      // With RecNum in the answer the numbers are not read, so the session works but cannot be
      // reconnected.
      if (engine::FapGetField(FapField::RecNum, &field)) {
        WriteTraceText("--- wrong generation server");
      } else if (engine::FapGetField(37, &field)) {
        const std::string text(reinterpret_cast<const char*>(field.value), std::min<uint32_t>(field.length, 64));
        unsigned a = 0, b = 0;
        if (std::sscanf(text.c_str(), "%u %u", &a, &b) == 2) {
          s.number1 = a;
          s.number2 = b;
          s.inSession = true;
          // SendFrame has counted 2 after a challenged login and 1 otherwise; the login is to
          // count as 1 in both cases.
          s.requestsSent = 1;
        } else {
          WriteTraceText("--- invalid record contents");
        }
      }
      char line[64];
      std::snprintf(line, sizeof line, "--- server session established %u", s.inSession ? s.number2 : 65535u);
      WriteTraceText(line);
      return true;
    }
    FapFieldValue challenge;
    const bool challenged = (status & 0xFF) == 0x30 && (status >> 16) == 35 && engine::FapGetField(63, &challenge);
    if (round == 0 && haveEntry && challenged) {
      const std::vector<uint8_t> text(challenge.value, challenge.value + challenge.length);
      const uint32_t level = engine::FapGetInteger(62, 0);
      std::string password = entry.password;
      // Level 5 and above, or acceptPassword, replaces the password from the file by one asked for
      // now.
      if (state.config.acceptPassword || level >= 5) password = AskForPassword();
      answerBytes = AnswerChallenge(state.keys, text, entry.user, s.serverName, state.config.clientName, password);
      continue;
    }
    return status != 0 ? Fail(h, &s, status, 246) : FailCode(h, kCodeBadMessage, 246);
  }
  return FailCode(h, kCodeBadMessage, 246);
}

// ---- Names ----

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Compares without regard to case and with both separators alike, and only up to a whole name
// part: //srv/data matches //srv/data/x but not //srv/database.
bool PrefixMatches(const std::string& name, const std::string& prefix) {
  if (prefix.size() > name.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    const char a = name[i], b = prefix[i];
    if (IsSeparator(a) && IsSeparator(b)) continue;
    if (std::toupper(static_cast<unsigned char>(a)) != std::toupper(static_cast<unsigned char>(b))) return false;
  }
  return prefix.size() == name.size() || IsSeparator(name[prefix.size()]);
}

size_t LongestMatch(const std::string& name, const std::vector<std::string>& list) {
  size_t longest = 0;
  for (const std::string& prefix : list) {
    if (PrefixMatches(name, prefix)) longest = std::max(longest, prefix.size());
  }
  return longest;
}

// Server names match without regard to case, over at most 63 characters. A session whose
// connection has gone is closed by CheckConnection and passed over, not freed, since open files
// may still point at it; a new session is then made. Null means failure, with h.status telling
// why.
ServerSession* FindOrEstablishServerSession(AdapterHandle& h, const std::string& server) {
  std::string key = server.substr(0, 63);
  key.resize(63, ' ');
  for (auto& s : h.sessions) {
    if (strcasecmp(s->key.c_str(), key.c_str()) != 0 || s->fd < 0) continue;
    if (CheckConnection(h, *s)) return s.get();
  }
  auto session = std::make_unique<ServerSession>();
  session->serverName = server.substr(0, 49);
  session->key = key;
  ServerSession* s = session.get();
  h.sessions.push_back(std::move(session));
  if (!ConnectServer(h, *s) || !Login(h, *s)) {
    // CloseConnection may record a status of its own over the one that tells why the login failed.
    const uint32_t status = h.status;
    if (s->fd >= 0) CloseConnection(h, *s);
    h.status = status;
    FreeSession(h, s);
    return nullptr;
  }
  return s;
}

// ---- Requests ----

bool Establish(AdapterHandle& h, uint8_t* message, uint16_t capacity) {
  // Counted even when refused: after two Establishes the count is 2, so the first Release answers
  // kStatusReleaseCounted with the sessions kept, and the second brings the count to 0 and frees
  // them.
  if (++h.establishCount != 1) return Fail(h, nullptr, kStatusEstablishFailed, 247);
  std::vector<uint8_t> copy = BuildEstablishCopy(message, engine::FapMessageSize(), UserName(), state.config.clientName);
  if (copy.empty()) return FailCode(h, kCodeBadMessage, 236);
  // BuildEstablishCopy made its copy the current message, so the caller's request has to be parsed
  // again. The values are read now because the answer is then built in the same buffer.
  engine::FapParseMessage(message, engine::kFapRequestType, capacity);
  const uint32_t version = std::min(engine::FapGetInteger(FapField::FapVersion, kOwnVersion), kOwnVersion);
  const uint32_t session = engine::FapGetInteger(FapField::SesOption, 0);
  // An option word of 1 with compression and reconnection configured becomes 1 + 4 + 16 = 21.
  // Login sends this sum to the server; the caller gets its own word back.
  h.flagsWord = session + (state.config.compress ? 4 : 0) + (state.config.encrypt ? 8 : 0) +
                (state.config.reconnectEnable ? 16 : 0);
  if ((state.config.compress || state.config.encrypt) && h.conversionSize == 0) {
    h.conversionSize = kInitialConversionBuffer;
  }
  // Kept for Login, which sends it to each server connected later; no server is contacted here.
  h.establishCopy = std::move(copy);
  engine::FapBeginRequest(message, capacity);
  engine::FapBeginResponse();
  if (!engine::FapPutStatusField(FapField::Err, 0) || !engine::FapPutIntField(FapField::SesOption, session) ||
      !engine::FapPutIntField(FapField::FapVersion, version)) {
    return FailCode(h, kCodeBadMessage, 241);
  }
  WriteTrace(kTraceSession, FapFunc::Establish, 0, static_cast<int32_t>(h.establishCopy.size()),
             h.establishCopy.data());
  WriteTraceText("--- file manager session established");
  return true;
}

void ReleaseAllServerSessions(AdapterHandle& h) {
  while (!h.sessions.empty()) {
    ServerSession* s = h.sessions.front().get();
    // Walks a copy, because FreeFile takes each file out of s->files.
    for (RemoteFile* f : std::vector<RemoteFile*>(s->files)) {
      if (s->fd >= 0) {
        std::vector<uint8_t> close(32 + f->serverHandle.size());
        engine::FapBeginRequest(close.data(), static_cast<uint32_t>(close.size()));
        engine::FapPutIntField(FapField::Func, FapFunc::Close);
        engine::FapPutIntField(FapField::Org, f->organisation);
        engine::FapPutField(FapField::Handle, static_cast<uint32_t>(f->serverHandle.size()), f->serverHandle.data());
        std::vector<uint8_t> answer;
        Exchange(h, *s, CurrentBytes(), 256, &answer);
      }
      FreeFile(h, f);
    }
    // Frees the front session even when the exchange fails, which is what ends the loop.
    ReleaseServerSession(h, s, 256);
  }
  h.files.clear();
}

bool Release(AdapterHandle& h, uint8_t* message, uint16_t capacity) {
  if (--h.establishCount > 0) return Fail(h, nullptr, kStatusReleaseCounted, 248);
  // A Release without an Establish brings the count to -1; put back to 0, it lets the next
  // Establish count as the first.
  h.establishCount = std::max(h.establishCount, 0);
  ReleaseAllServerSessions(h);
  h.establishCopy.clear();
  h.spare.clear();
  h.conversionSize = 0;
  AnswerStatusOnly(message, capacity, 0);
  WriteTrace(kTraceSession, FapFunc::Release, 0, 0, nullptr);
  WriteTraceText("--- file manager session released");
  return true;
}

// Adapts the current request for an older server; true when that answered it (the current
// message is then the answer).
bool AdaptRequest(const ServerSession& s, uint32_t code) {
  return s.fapVersion != kOwnVersion && engine::FapAdaptRequest(code, s.fapVersion);
}

bool FinishAnswer(AdapterHandle& h, const ServerSession& s, const std::vector<uint8_t>& answer, uint8_t* message,
                  uint16_t capacity, uint16_t reason) {
  if (!Deliver(answer, message, capacity)) return FailCode(h, kCodeBadMessage, reason);
  // An answer without a status field cannot tell the caller the outcome, so it is refused.
  if (!engine::FapHasField(FapField::Err)) return FailCode(h, kCodeBadMessage, reason);
  if (s.fapVersion != kOwnVersion) engine::FapAdaptResponse(kOwnVersion, s.fapVersion);
  return true;
}

// Serves both Open and Inquire. A name such as //srv/data/a goes out as /data/a and comes back
// whole, and the server's handle comes back as a 4-byte id of this client. The RemoteFile is made
// before the request goes out, so each failure after that has to free it.
bool Open(AdapterHandle& h, uint8_t* message, uint16_t capacity) {
  WorkMessage work;
  if (!work.Take(message, capacity, 512, engine::kFapRequestType)) return FailCode(h, kCodeBadMessage, 213);
  FapFieldValue field;
  uint8_t nameTag = FapField::CompFile;
  if (!engine::FapGetField(nameTag, &field)) {
    nameTag = FapField::File;
    if (!engine::FapGetField(nameTag, &field)) return Fail(h, nullptr, kStatusNotRemote, 243);
  }
  std::string name(reinterpret_cast<const char*>(field.value), field.length);
  name.erase(std::find(name.begin(), name.end(), '\0'), name.end());
  // A File name that does not start with a separator may be the name of an environment variable
  // holding the real one; a CompFile name is taken as it is.
  if (nameTag == FapField::File && !name.empty() && !IsSeparator(name[0])) {
    if (const char* value = std::getenv(name.c_str()); value != nullptr && *value != '\0') name = value;
  }
  std::string server, path;
  if (!SplitRemoteName(name, &server, &path) ||
      !IsServedPath(name, state.config.pathPrefixIncluded, state.config.pathPrefixExcluded)) {
    return Fail(h, nullptr, kStatusNotRemote, 243);
  }
  // This may connect and log in, which makes other messages current; that is why the request is
  // taken again below.
  ServerSession* s = FindOrEstablishServerSession(h, server);
  if (s == nullptr) return false;
  s->separator = name[0];
  auto file = std::make_unique<RemoteFile>();
  file->id = NewFileId(h);
  file->session = s;
  RemoteFile* f = file.get();
  h.files.push_back(std::move(file));
  s->files.push_back(f);
  // The request again, its name now the path on the server.
  work.Take(message, capacity, 512, engine::kFapRequestType);
  while (engine::FapRemoveField(nameTag)) {
  }
  engine::FapPutField(nameTag, static_cast<uint32_t>(path.size()), path.data());
  auto failInClient = [&](uint32_t code, uint16_t reason) {
    // Code 0 keeps the status already recorded. The session goes too if this was its only file, so
    // s must not be used after the call.
    if (code != 0) FailCode(h, code, reason);
    FreeFile(h, f);
    if (s->files.empty()) ReleaseServerSession(h, s, kReleaseAnswerCapacity);
    return false;
  };
  if (AdaptRequest(*s, FapFunc::Open)) {
    const std::vector<uint8_t> answer = CurrentBytes();
    FreeFile(h, f);
    return Deliver(answer, message, capacity) || FailCode(h, kCodeBadMessage, 205);
  }
  f->organisation = static_cast<uint8_t>(engine::FapGetInteger(FapField::Org, 0));
  const uint32_t largest = engine::FapGetInteger(FapField::MaxRecLen, 0);
  if (engine::FapHasField(FapField::MaxRecLen) && (s->conversion & kConvertActive)) {
    // Raises the conversion limit for the largest record: 1000 bytes give (1000 + 119) / 127 +
    // 1000 + 121 = 1129. Above 65535 the file is refused. The limit only grows until Release, as
    // the handle's other files share it.
    const size_t size = (largest + 119) / 127 + largest + 121;
    if (size > 65535) return failInClient(kCodeConversionOverflow, 259);
    h.conversionSize = std::max(h.conversionSize, size);
  }
  std::vector<uint8_t> answer;
  if (!Exchange(h, *s, work.Frame(), capacity, &answer)) return failInClient(0, 0);
  if (!engine::FapParseMessage(answer.data(), engine::kFapResponseType, static_cast<uint32_t>(answer.size()))) {
    return failInClient(kCodeBadMessage, 219);
  }
  // The answer again, in a buffer with room for the longer name.
  WorkMessage reply;
  reply.bytes = answer;
  // The prefix adds at most 2 separators, 49 characters of server name and 1 more separator, 52
  // bytes in all, which 128 covers.
  reply.bytes.resize(answer.size() + 128);
  engine::FapParseMessage(reply.bytes.data(), engine::kFapResponseType, static_cast<uint32_t>(reply.bytes.size()));
  for (uint8_t tag : {FapField::CompFile, FapField::File}) {
    if (!engine::FapGetField(tag, &field)) continue;
    std::string returned(reinterpret_cast<const char*>(field.value), field.length);
    // A path with one kind of separator sets the kind for the prefix; with both or neither, the
    // session's is used. /data/a from srv becomes //srv/data/a, and a path without a leading
    // separator gets one in between.
    const bool slash = returned.find('/') != std::string::npos, backslash = returned.find('\\') != std::string::npos;
    const char sep = slash && !backslash ? '/' : backslash && !slash ? '\\' : s->separator;
    std::string whole = std::string(2, sep) + s->serverName;
    if (returned.empty() || !IsSeparator(returned[0])) whole += sep;
    whole += returned;
    engine::FapRemoveField(tag);
    engine::FapPutField(tag, static_cast<uint32_t>(whole.size()), whole.data());
    break;
  }
  uint32_t status = 0;
  engine::FapGetIntegerField(FapField::Err, &status);
  // The server's own error goes back as its full answer, and returning true keeps ProcessRequest
  // from replacing it with a bare status.
  if (status != 0) {
    const std::vector<uint8_t> passed = CurrentBytes();
    FreeFile(h, f);
    if (!Deliver(passed, message, capacity)) return FailCode(h, kCodeBadMessage, 219);
    if (s->fapVersion != kOwnVersion) engine::FapAdaptResponse(kOwnVersion, s->fapVersion);
    return true;
  }
  if (!engine::FapGetField(FapField::Handle, &field) || field.length > kMostServerHandle) {
    return failInClient(kCodeBadMessage, 219);
  }
  f->serverHandle.assign(field.value, field.value + field.length);
  f->organisation = static_cast<uint8_t>(engine::FapGetInteger(FapField::Org, f->organisation));
  engine::FapRemoveField(FapField::Handle);
  uint8_t id[4];
  // Lowest byte first, as TakeFile and CloseFile read it: id 513 becomes 1, 2, 0, 0.
  for (int i = 0; i < 4; ++i) id[i] = static_cast<uint8_t>(f->id >> (8 * i));
  engine::FapPutField(FapField::Handle, 4, id);
  if (!FinishAnswer(h, *s, CurrentBytes(), message, capacity, 219)) return failInClient(0, 0);
  if (h.spare.size() < largest + kSpareSlack) h.spare.resize(largest + kSpareSlack);
  return true;
}

// Names the file of a request by field 5 and puts the server's handle in its place.
RemoteFile* TakeFile(AdapterHandle& h) {
  // Works on the current message, which Forward has made a copy with spare room, because the
  // server's handle may be longer than the 4 bytes it replaces. Null means failure, already
  // recorded in h.
  FapFieldValue field;
  if (!engine::FapGetField(FapField::Handle, &field)) return FailCode(h, kCodeBadHandle, 211), nullptr;
  if (field.length != 4) return FailCode(h, kCodeBadHandle, 212), nullptr;
  const uint32_t id = field.value[0] | uint32_t{field.value[1]} << 8 | uint32_t{field.value[2]} << 16 |
                      uint32_t{field.value[3]} << 24;
  RemoteFile* f = FileOf(h, id);
  if (f == nullptr || f->session == nullptr) return FailCode(h, kCodeBadHandle, 212), nullptr;
  engine::FapRemoveField(FapField::Handle);
  if (!engine::FapPutField(FapField::Handle, static_cast<uint32_t>(f->serverHandle.size()), f->serverHandle.data())) {
    return FailCode(h, kCodeNoRoom, 212), nullptr;
  }
  return f;
}

// Builds field 36 from the record area along the key description of field 32.
bool PutKeyValue(AdapterHandle& h, const uint8_t* recordArea, uint16_t reason) {
  FapFieldValue field;
  // One leading byte is followed by 3 bytes per segment: offset low, offset high, length. A field
  // of 7 bytes thus holds 2 segments, and the bytes 20, 1, 4 take 4 bytes from offset 20 + 256 =
  // 276. Segments are joined in order without gaps.
  if (!engine::FapGetField(FapField::KeyRef, &field) || field.length < 1 || (field.length - 1) % 3 != 0) {
    return FailCode(h, kCodeBadMessage, reason);
  }
  std::vector<uint8_t> key;
  for (uint32_t at = 1; at + 3 <= field.length; at += 3) {
    const uint32_t offset = field.value[at] | uint32_t{field.value[at + 1]} << 8;
    const uint32_t length = field.value[at + 2];
    if (recordArea == nullptr && length != 0) return FailCode(h, kCodeBadMessage, reason);
    key.insert(key.end(), recordArea + offset, recordArea + offset + length);
  }
  if (!engine::FapPutField(36, static_cast<uint32_t>(key.size()), key.data())) {
    return FailCode(h, kCodeBadMessage, reason + 1);
  }
  return true;
}

// The path for requests on an open file. Writes carry the record itself in field 37 in place of
// its length; keyed requests on indexed files get field 36 built from the record area if they lack
// it; reads bring the record back into that area through TakeReadAnswer.
bool Forward(AdapterHandle& h, uint32_t code, uint8_t* message, uint16_t capacity, uint8_t* recordArea) {
  const bool write = code == FapFunc::RewriteRandom || code == FapFunc::RewriteLast ||
                     code == FapFunc::WriteRandom || code == FapFunc::WriteNext;
  const bool read = code == FapFunc::ReadRandom || code == FapFunc::ReadNext || code == FapFunc::ReadPrevious;
  engine::FapParseMessage(message, engine::kFapRequestType, capacity);
  // Read before Take, which needs it to leave room for a record to be written. It is 0 when the
  // field is missing, which is refused further down for reads and writes.
  const uint32_t n = engine::FapGetInteger(FapField::RecLen, 0);
  WorkMessage work;
  if (!work.Take(message, capacity, 64 + (write ? n : 0), engine::kFapRequestType)) {
    return FailCode(h, kCodeBadMessage, 205);
  }
  RemoteFile* f = TakeFile(h);
  if (f == nullptr) return false;
  ServerSession& s = *f->session;
  if (AdaptRequest(s, code)) return Deliver(CurrentBytes(), message, capacity) || FailCode(h, kCodeBadMessage, 205);
  const bool keyed = code == FapFunc::DeleteRandom || code == FapFunc::PositionRandom || code == FapFunc::ReadRandom;
  if (keyed && f->organisation == kOrgIndexed && !engine::FapHasField(36)) {
    if (!PutKeyValue(h, recordArea, code == FapFunc::ReadRandom ? 223 : 208)) return false;
  }
  if (write) {
    if (!engine::FapHasField(FapField::RecLen)) return FailCode(h, kCodeBadMessage, 233);
    engine::FapRemoveField(FapField::RecLen);
    if (recordArea == nullptr && n != 0) return FailCode(h, kCodeBadMessage, 233);
    if (!engine::FapPutField(37, n, recordArea)) return FailCode(h, kCodeBadMessage, 233);
  }
  uint32_t asked = n;
  if (read) {
    if (!engine::FapHasField(FapField::RecLen)) return FailCode(h, kCodeBadMessage, 225);
    // For this organisation a small buffer means a smaller request, not a larger spare: with 1000
    // bytes available, (1000 - 120) / 256 * 256 asks for 768, a whole number of 256-byte blocks.
    // With 120 bytes or less it asks for 0.
    if (f->organisation == kOrgProgram && capacity < n + kSpareSlack && h.spare.size() < n + kSpareSlack) {
      const size_t size = h.spare.empty() ? capacity : h.spare.size();
      asked = static_cast<uint32_t>(((size > kSpareSlack ? size - kSpareSlack : 0) / 256) * 256);
      engine::FapRemoveField(FapField::RecLen);
      if (!engine::FapPutIntField(FapField::RecLen, asked)) return FailCode(h, kCodeNoRoom, 251);
    }
  }
  // When the caller's buffer cannot hold the record and 120 bytes more, the spare's size becomes
  // the answer limit. TakeReadAnswer moves the record out before delivery, so only the remaining
  // fields have to fit the caller's buffer.
  const bool useSpare = read && capacity < asked + kSpareSlack;
  if (useSpare && h.spare.size() < asked + kSpareSlack) h.spare.resize(asked + kSpareSlack);
  const size_t answerCapacity = useSpare ? h.spare.size() : capacity;
  std::vector<uint8_t> answer;
  if (!Exchange(h, s, work.Frame(), answerCapacity, &answer)) return false;
  if (!read) {
    return FinishAnswer(h, s, answer, message, capacity, code == FapFunc::Close ? 205 : write ? 235 : 210);
  }
  uint16_t reason = 0;
  if (const uint32_t status = TakeReadAnswer(&answer, asked, recordArea, &reason)) return Fail(h, &s, status, reason);
  return FinishAnswer(h, s, answer, message, capacity, 227);
}

bool CloseFile(AdapterHandle& h, uint8_t* message, uint16_t capacity, uint8_t* recordArea) {
  engine::FapParseMessage(message, engine::kFapRequestType, capacity);
  FapFieldValue field;
  RemoteFile* f = nullptr;
  // The file is found before Forward overwrites the message with the answer.
  if (engine::FapGetField(FapField::Handle, &field) && field.length == 4) {
    f = FileOf(h, field.value[0] | uint32_t{field.value[1]} << 8 | uint32_t{field.value[2]} << 16 |
                      uint32_t{field.value[3]} << 24);
  }
  ServerSession* s = f != nullptr ? f->session : nullptr;
  const bool result = Forward(h, FapFunc::Close, message, capacity, recordArea);
  // The file is forgotten even when the Close failed, so its id is no longer valid either way.
  if (f != nullptr) FreeFile(h, f);
  // With keepSession the connection stays for a later Open; otherwise closing the last file ends
  // it.
  if (s != nullptr && s->files.empty() && !state.config.keepSession) {
    ReleaseServerSession(h, s, kReleaseAnswerCapacity);
  }
  return result;
}

AdapterHandle* HandleOf(uint32_t number) {
  for (auto& h : state.handles) {
    if (h->number == number) return h.get();
  }
  return nullptr;
}

std::string ComputerName() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return ClientComputerName(name);
}

}  // namespace

// ---- Names (exposed for the tests) ----

bool SplitRemoteName(const std::string& given, std::string* server, std::string* path) {
  std::string name = given;
  if (name.rfind("\\\\?\\UNC\\", 0) == 0) {
    name = "\\\\" + name.substr(8);
  } else if (name.rfind("\\\\?\\", 0) == 0) {
    return false;
  }
  if (name.size() < 3 || !IsSeparator(name[0]) || name[1] != name[0]) return false;
  const char kind = name[0];
  // Looks for the kind of separator the name starts with, then for the other kind. //srv/data/a
  // gives srv and /data/a, the path keeping its separator; //srv alone and ///a are refused.
  size_t end = name.find(kind, 2);
  if (end == std::string::npos) end = name.find(kind == '/' ? '\\' : '/', 2);
  if (end == std::string::npos || end == 2) return false;
  *server = name.substr(2, end - 2);
  *path = name.substr(end);
  return true;
}

bool IsServedPath(const std::string& name, const std::vector<std::string>& included,
                  const std::vector<std::string>& excluded) {
  if (included.empty() && excluded.empty()) return true;
  const size_t i = LongestMatch(name, included);
  const size_t e = LongestMatch(name, excluded);
  if (excluded.empty()) return i > 0;
  if (included.empty()) return e == 0;
  // With both lists the longer match decides and a tie is served, as is a name that matches
  // neither. With //srv/a included and //srv/a/tmp excluded, //srv/a/tmp/x scores 7 against 11 and
  // is not served.
  return i >= e;
}

// Makes the request that Login later sends: the caller's Establish with the version held to
// kOwnVersion and fields for system, user and client added. An empty result means that the request
// lacked its version or option field, or that a field did not go in. The copy is cut to the
// message's size at the end; Login adds its own room.
std::vector<uint8_t> BuildEstablishCopy(const uint8_t* request, uint32_t length, const std::string& userName,
                                        const std::string& clientName) {
  std::vector<uint8_t> copy(request, request + length);
  copy.resize(length + 200);
  if (!engine::FapParseMessage(copy.data(), engine::kFapRequestType, static_cast<uint32_t>(copy.size())) ||
      !engine::FapHasField(FapField::FapVersion) || !engine::FapHasField(FapField::SesOption)) {
    return {};
  }
  const uint32_t version = engine::FapGetInteger(FapField::FapVersion, kOwnVersion);
  if (version > kOwnVersion) {
    engine::FapRemoveField(FapField::FapVersion);
    engine::FapPutIntField(FapField::FapVersion, kOwnVersion);
  }
  const std::string user = userName.substr(0, 19);
  const std::string client = clientName.substr(0, 49);
  if (!engine::FapPutField(38, 10, "MS_WINDOWS") ||
      !engine::FapPutField(60, static_cast<uint32_t>(user.size()), user.data()) ||
      !engine::FapPutField(59, static_cast<uint32_t>(client.size()), client.data())) {
    return {};
  }
  copy.resize(engine::FapMessageSize());
  return copy;
}

std::vector<uint8_t> BuildLoginFrame(const std::vector<uint8_t>& establishCopy, uint32_t flagsWord) {
  std::vector<uint8_t> copy = establishCopy;
  copy.resize(copy.size() + 16);
  if (!engine::FapParseMessage(copy.data(), engine::kFapRequestType, static_cast<uint32_t>(copy.size()))) return {};
  while (engine::FapRemoveField(FapField::SesOption)) {
  }
  if (!engine::FapPutIntField(FapField::SesOption, flagsWord)) return {};
  return CurrentBytes();
}

std::vector<uint8_t> BuildResyncRequest(uint32_t number1, uint32_t number2, uint32_t sent, char step,
                                        uint32_t status, bool inSession) {
  // For numbers 7 and 12, 5 requests sent, step S and status 0x230030 in a session, the text is "7
  // 12 5 S 230030 1". The status is hexadecimal, and ResyncAnswerAccepted reads the first five
  // values of the reply in the same order.
  std::vector<uint8_t> buffer(kLoginAnswerCapacity);
  char text[128];
  const int length = std::snprintf(text, sizeof text, "%u %u %u %c %x %u", number1, number2, sent, step, status,
                                   inSession ? 1u : 0u);
  engine::FapBeginRequest(buffer.data(), static_cast<uint32_t>(buffer.size()));
  if (!engine::FapPutIntField(FapField::Func, FapFunc::Establish) ||
      !engine::FapPutIntField(FapField::FapVersion, kOwnVersion) ||
      !engine::FapPutField(37, static_cast<uint32_t>(length), text)) {
    return {};
  }
  return CurrentBytes();
}

bool ResyncAnswerAccepted(const std::string& text, uint32_t number1, uint32_t number2, uint32_t sent, char step) {
  unsigned a = 0, b = 0, count = 0, status = 0;
  char letter = 0;
  if (std::sscanf(text.c_str(), "%u %u %u %c %x", &a, &b, &count, &letter, &status) != 5) return false;
  if (a != number1 || b != number2) return false;
  if (letter != 'S' && letter != 'R' && letter != 'G') return false;
  // The counts may differ by 1, since the break can fall before or after the server took the last
  // request. With 6 sent and 5 counted, step R or letter G is accepted; with 5 sent and 6 counted,
  // step S or letter G. A wider gap is refused, as only one frame is kept for resending.
  if (sent == count) return true;
  if (sent == count + 1) return letter == 'G' || step == 'R';
  if (sent + 1 == count) return letter == 'G' || step == 'S';
  return false;
}

// Moves the record out of the answer into the record area and leaves its length in RecLen. An
// error status from the server passes through with no record copied. A result other than 0 is the
// failure's status, with *reason set to match.
uint32_t TakeReadAnswer(std::vector<uint8_t>* answer, uint32_t asked, uint8_t* recordArea, uint16_t* reason) {
  const size_t received = answer->size();
  // The resize comes before the parse because the codec works inside this buffer, and a later
  // resize could move it.
  answer->resize(received + 8);  // room for field 30 where field 37 was short
  uint32_t status = 0;
  if (!engine::FapParseMessage(answer->data(), engine::kFapResponseType, static_cast<uint32_t>(answer->size())) ||
      !engine::FapGetIntegerField(FapField::Err, &status)) {
    return *reason = 227, AdapterStatus(kCodeBadMessage);
  }
  if (status == 0) {
    FapFieldValue record;
    if (!engine::FapGetField(37, &record)) return *reason = 228, AdapterStatus(kCodeBadMessage);
    // The record goes into the record area only when it fits what was asked for.
    if (record.length > asked || (recordArea == nullptr && record.length != 0)) {
      return *reason = 228, kStatusBufferTooSmall;
    }
    if (record.length != 0) std::memcpy(recordArea, record.value, record.length);
    const uint32_t length = record.length;
    if (!engine::FapRemoveField(37)) return *reason = 229, AdapterStatus(kCodeBadMessage);
    if (!engine::FapHasField(FapField::RecLen) && !engine::FapPutIntField(FapField::RecLen, length)) {
      return *reason = 230, AdapterStatus(kCodeBadMessage);
    }
  }
  *answer = CurrentBytes();
  return 0;
}

// ---- Set-up and handles ----

void StartClient() {
  // The function's own address finds the directory of the library or program this code is part of.
  const std::string module = platform::DirectoryOf(platform::ImagePathOf(reinterpret_cast<const void*>(&StartClient)));
  const std::string program = platform::DirectoryOf(platform::ProcessImagePath());
  const std::string path = FindConfigurationFile(std::getenv("PXCONFIG"), program, module);
  const std::string computer = ComputerName();
  const platform::ProfileFile profile = platform::ProfileFile::Load(path);
  // The trace, the startup log and the keys take their settings from the configuration, so it is
  // read before they start.
  state.config = ReadClientConfiguration(profile, computer);
  OpenTraceFile(state.config.traceFile);
  StartStartupLog(std::getenv("KV_CLIENT_LOG_PATH"), state.config.startupLogPath, computer);
  state.keys = LoadKeyMaterial(state.config.keyMaterialFile);
  if (!state.keys.loaded) state.config.encrypt = false;  // no table to scramble with
  state.firstSend = state.firstReceive = true;
}

void StopClient() {
  state.saved.clear();
  CloseTraceFile();
  // Numbers start at 1 again, so the handles have to be destroyed before; one left over could
  // share its number with a new one.
  state.counter = 1;
}

const ClientConfig& Config() { return state.config; }

uint32_t CreateHandle(uint32_t* handle) {
  auto h = std::make_unique<AdapterHandle>();
  h->number = state.counter++;
  *handle = h->number;
  state.handles.push_front(std::move(h));
  return 0;
}

bool HandleExists(uint32_t handle) { return HandleOf(handle) != nullptr; }
size_t HandleCount() { return state.handles.size(); }

bool DestroyHandle(uint32_t handle) {
  AdapterHandle* h = HandleOf(handle);
  if (h == nullptr) return false;
  // Closes files and sessions with their servers first, while the handle still exists for the
  // exchanges.
  ReleaseAllServerSessions(*h);
  state.handles.remove_if([h](const std::unique_ptr<AdapterHandle>& p) { return p.get() == h; });
  return true;
}

void DestroyAllHandles() {
  while (!state.handles.empty()) DestroyHandle(state.handles.front()->number);
}

void ProcessRequest(uint32_t handle, uint8_t* message, uint16_t capacity, uint8_t* recordArea) {
  // The handle must exist, which HandleExists tells. There is no return value: success or failure,
  // the outcome is in the message's status field.
  AdapterHandle& h = *HandleOf(handle);
  uint32_t code = 0;
  // Function codes run from 1 to 18; other codes are answered here without reaching a server.
  if (!engine::FapParseMessage(message, engine::kFapRequestType, capacity) ||
      !engine::FapGetIntegerField(FapField::Func, &code) || code >= 256 || code == 0 || code > 18) {
    AnswerStatusOnly(message, capacity, AdapterStatus(kCodeBadMessage));
    return;
  }
  // Cleared so that a false result with no status recorded shows as kCodeNothingRecorded and not
  // as an earlier failure.
  h.status = 0;
  bool ok = false;
  switch (code) {
    case FapFunc::Establish:
      ok = Establish(h, message, capacity);
      break;
    case FapFunc::Release:
      ok = Release(h, message, capacity);
      break;
    case FapFunc::Open:
    case FapFunc::Inquire:
      ok = Open(h, message, capacity);
      break;
    case FapFunc::Close:
      ok = CloseFile(h, message, capacity, recordArea);
      break;
    default:
      ok = Forward(h, code, message, capacity, recordArea);
      break;
  }
  if (!ok) AnswerStatusOnly(message, capacity, h.status != 0 ? h.status : AdapterStatus(kCodeNothingRecorded));
}

}  // namespace zep::access::remote
