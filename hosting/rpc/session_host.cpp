/*
 * Starts a host process on one end of a socket pair and stands in for it on the client's side.
 * Each public method packs its arguments into fields, and Call sends them and sleeps until the
 * reader thread files the reply with the same call id. Events go through a queue to a thread of
 * their own, so a listener can itself make calls while the reader stays free to take in their
 * replies. lock_ guards the state of the calls and eventLock_ the event queue. The destructor
 * closes the connection, stops both threads and then sees the process out.
 */
#include "hosting/rpc/session_host.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "hosting/rpc/methods.h"

extern char** environ;

namespace zep::hosting::rpc {

using platform::S_OK;

namespace {

// Adds the time the caller grants the operation to the usual limit of a call: 30000 and 5000 give
// 35000. A negative msTimeout adds nothing, and a negative base means no limit at all.
int Deadline(int base, int32_t msTimeout) {
  if (base < 0) return -1;
  return base + (msTimeout > 0 ? msTimeout : 0);
}

// Fields 0 to 2 of a reply are the result and two error texts. This runs on the thread that made
// the call, so the error information is set there and not on the reader thread. A successful reply
// leaves it untouched.
HRESULT TakeReply(const Frame& reply) {
  HRESULT hr = reply.Int(0);
  if (platform::Failed(hr)) {
    platform::ErrorInfo info{reply.Bytes(1), reply.Bytes(2), {}};
    platform::SetErrorInfo(&info);
  }
  return hr;
}

}  // namespace

HRESULT SessionHost::Spawn(const SpawnOptions& options, SessionHost** out) {
  if (out == nullptr) return platform::E_POINTER;
  *out = nullptr;
  // Both ends are close-on-exec, so the new process inherits neither directly; the copy that dup2
  // makes for it below has the flag cleared.
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return platform::HresultFromWin32(errno);
  // The child end must not already be the host's descriptor, where dup2 would keep its
  // close-on-exec flag.
  if (sv[1] == kHostDescriptor) {
    int moved = fcntl(sv[1], F_DUPFD_CLOEXEC, 10);
    close(sv[1]);
    sv[1] = moved;
  }
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  for (const std::string& e : options.environment) env.push_back(e);
  // Pointers are taken only once env is complete, because a growing vector moves its strings and
  // would leave earlier pointers dangling.
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = options.zephostPath;
  std::string embedding = "/EMBEDDING";
  char* argv[] = {path.data(), embedding.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, sv[1], kHostDescriptor);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // Ignored signals and the signal mask survive an exec. Resetting both keeps the client's own
  // settings from making the host deaf to, say, the SIGTERM that Kill sends.
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Group 0 makes the child the leader of a new process group whose id is its pid. Kill relies on
  // this when it signals -pid_.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent must drop its copy of the child's end: while that stayed open, the reader would not
  // see the end of the socket when the host dies.
  close(sv[1]);
  if (rc != 0) {
    close(sv[0]);
    // posix_spawn returns its error code and does not report it through errno.
    return platform::HresultFromWin32(static_cast<uint32_t>(rc));
  }
  auto* host = new SessionHost();
  host->pid_ = pid;
  host->deadlineMs_ = options.callDeadlineMs;
  host->quitGraceMs_ = options.quitGraceMs;
  host->exitStatus_ = options.exitStatus;
  host->channel_ = std::make_unique<Channel>(sv[0]);
  // The threads start last, when the fields they use are set. The event thread gets its own share
  // of the gone flag, which it must still be able to read after the proxy is deleted.
  host->eventThread_ = std::thread([host, gone = host->gone_] { host->EventLoop(gone); });
  host->reader_ = std::thread([host] { host->ReadLoop(); });
  *out = host;
  return S_OK;
}

// The order matters. shutdown wakes the reader out of its blocking read and, unlike Close, does
// not wait for a Send that holds the write lock. The descriptor is closed only after the reader
// has been joined, so its number cannot be reused under a running read. Only then does the process
// get quitGraceMs_ to leave by itself before it is killed.
SessionHost::~SessionHost() {
  // The end of the socket is the host's last release.
  if (channel_ != nullptr) shutdown(channel_->Descriptor(), SHUT_RDWR);
  if (reader_.joinable()) reader_.join();
  {
    std::lock_guard lock(eventLock_);
    eventsEnded_ = true;
    // Tells the event thread, when it returns from a listener, that it must not touch the proxy
    // again.
    gone_->store(true);
  }
  eventReady_.notify_all();
  // A listener may drop the last reference from within an event.
  if (eventThread_.joinable()) {
    // A thread cannot join itself, so when a listener on the event thread released the proxy, the
    // thread is let go and ends by the flag.
    if (eventThread_.get_id() == std::this_thread::get_id())
      eventThread_.detach();
    else
      eventThread_.join();
  }
  if (channel_ != nullptr) channel_->Close();
  if (!WaitForExit(quitGraceMs_)) Kill(1000);
  // This is the raw status from waitpid, to be read with WIFEXITED and its kin. The caller's
  // variable must outlive the proxy, since it is written only here.
  if (exitStatus_ != nullptr) *exitStatus_ = waitStatus_;
}

// Runs on the reader thread until the socket ends or a malformed frame arrives; both count as a
// lost connection. It never calls a listener itself, as a slow one would hold up the replies.
void SessionHost::ReadLoop() {
  for (;;) {
    Frame frame;
    ReceiveStatus status = channel_->Receive(&frame, -1);
    if (status != ReceiveStatus::kFrame) break;
    if (frame.kind == Kind::kReply) {
      std::lock_guard lock(lock_);
      // A reply no call waits for (one that came after its call's time-out, or to a call never
      // made) is dropped: kept, it would stay until the proxy is released.
      if (waiting_.count(frame.callId) == 0) {
        ++droppedReplies_;
        continue;
      }
      replies_[frame.callId] = std::move(frame);
      // Wakes all callers because they share one condition variable, and each checks for its own
      // id.
      replied_.notify_all();
    } else if (frame.kind == Kind::kEvent) {
      std::lock_guard lock(eventLock_);
      events_.push_back(std::move(frame));
      eventReady_.notify_one();
    }
  }
  std::lock_guard lock(lock_);
  connected_ = false;
  // Calls still waiting would otherwise sleep on, those without a time-out forever.
  replied_.notify_all();
}

// Delivers events one at a time in the order of arrival. The queue lock is released before a
// listener runs, because the destructor takes it too and may be called from inside that listener.
void SessionHost::EventLoop(std::shared_ptr<std::atomic<bool>> gone) {
  for (;;) {
    Frame frame;
    {
      std::unique_lock lock(eventLock_);
      eventReady_.wait(lock, [this] { return eventsEnded_ || !events_.empty(); });
      // Events still queued when the proxy goes have no client left to hear them.
      if (eventsEnded_) return;
      frame = std::move(events_.front());
      events_.pop_front();
    }
    HRESULT result = DispatchEvent(frame);
    // A listener may have dropped the last reference: then nothing of the proxy is left.
    if (gone->load()) return;
    // Call id 0 marks an event whose sender expects no answer.
    if (frame.callId != 0) AnswerEvent(frame, result);
  }
}

// Passes an event to each listener in turn. The result of the last one wins; without listeners, or
// for an unknown event, it stays kConnectNoConnection.
HRESULT SessionHost::DispatchEvent(const Frame& frame) {
  HRESULT result = kConnectNoConnection;
  if (frame.interface != Interface::kEvents) return result;
  for (auto& sink : listeners_.Snapshot()) {
    switch (frame.method) {
      case method::events::kOnDapoConnected: {
        // Frame::String allocates a new BSTR for each listener, and it is freed here after the
        // call, so a listener that needs the text later must copy it.
        BSTR message = frame.String(1);
        result = sink->Fire_OnDapoConnected(frame.Int(0), message, frame.Int(2));
        platform::SysFreeString(message);
        break;
      }
      case method::events::kOnDapoDisconnecting:
        result = sink->Fire_OnDapoDisconnecting(frame.Int(0));
        break;
      case method::events::kAcceptDapoRequest: {
        BSTR request = frame.String(0);
        result = sink->Fire_AcceptDapoRequest(request, frame.Int(1));
        platform::SysFreeString(request);
        break;
      }
      case method::events::kAbortDapoRequest:
        result = sink->Fire_AbortDapoRequest(frame.Int(0));
        break;
      default:
        break;
    }
  }
  return result;
}

void SessionHost::AnswerEvent(const Frame& frame, HRESULT result) {
  // The host's engine waits for this answer.
  Frame answer;
  answer.callId = frame.callId;
  answer.kind = Kind::kReply;
  answer.interface = Interface::kEvents;
  answer.method = frame.method;
  answer.fields.push_back(Field::Int(result));
  channel_->Send(answer);
}

// S_OK here means only that a reply arrived; whether the method succeeded is in the reply's first
// field, which TakeReply reads. Many threads may call at once, as each waits for its own id.
HRESULT SessionHost::Call(Interface interface, uint8_t method, std::vector<Field> fields, int timeoutMs, Frame* reply) {
  Frame call;
  call.kind = Kind::kCall;
  call.interface = interface;
  call.method = method;
  call.fields = std::move(fields);
  {
    std::lock_guard lock(lock_);
    if (!connected_) return kRpcDisconnected;
    call.callId = nextCall_++;
    // The id is entered before the frame is sent, because a quick reply could otherwise reach
    // ReadLoop first and be dropped as unexpected.
    waiting_.insert(call.callId);
  }
  // However the call ends, its id no longer waits: the guard goes before the lock it needs.
  struct Waiting {
    std::set<uint32_t>& ids;
    uint32_t id;
    ~Waiting() { ids.erase(id); }
  };
  // Sent without holding lock_: a send can block on a full socket, and the reader needs that lock
  // to file replies.
  const bool sent = channel_->Send(call);
  std::unique_lock lock(lock_);
  Waiting waiting{waiting_, call.callId};
  if (!sent) return kRpcDisconnected;
  auto ready = [&] { return replies_.count(call.callId) != 0 || !connected_; };
  if (timeoutMs < 0) {
    replied_.wait(lock, ready);
  } else if (!replied_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
    return kRpcTimeout;
  }
  // A reply that came before the connection broke is still delivered; only without one is the call
  // reported as disconnected.
  auto it = replies_.find(call.callId);
  if (it == replies_.end()) return kRpcDisconnected;
  *reply = std::move(it->second);
  replies_.erase(it);
  return S_OK;
}

// Polls every 5 ms for the process to end and collects its status. The test comes before the
// deadline check, so a time-out of 0 still looks once. After the child has been collected it
// returns at once, because waitpid must not be asked again for a pid that may since belong to
// another process.
bool SessionHost::WaitForExit(int timeoutMs) {
  if (reaped_) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    // ECHILD means there is no child left to wait for; it counts as ended, with the status left at
    // 0.
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
      reaped_ = true;
      waitStatus_ = status;
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    usleep(5000);
  }
}

// Asks the whole process group to end with SIGTERM and uses SIGKILL if the host is still there
// after graceMs. Returns the raw wait status, or -1 when the host had already been collected.
int SessionHost::Kill(int graceMs) {
  if (reaped_) return -1;
  kill(-pid_, SIGTERM);
  if (!WaitForExit(graceMs)) {
    kill(-pid_, SIGKILL);
    WaitForExit(60000);
  }
  // Whatever else the host's group started goes with it.
  kill(-pid_, SIGKILL);
  return waitStatus_;
}

// Takes the lock because the reader thread does the counting.
uint64_t SessionHost::DroppedReplies() {
  std::lock_guard lock(lock_);
  return droppedReplies_;
}

// Looks without waiting. While the host runs, status is left as it was.
bool SessionHost::HasEnded(int* status) {
  bool ended = WaitForExit(0);
  if (ended && status != nullptr) *status = waitStatus_;
  return ended;
}

// ---- The calls ----

HRESULT SessionHost::GetProcessID(int32_t* processId) {
  if (processId == nullptr) return platform::E_INVALIDARG;
  Frame r;
  if (HRESULT hr = Call(Interface::kRuntime, method::runtime::kGetProcessID, {}, deadlineMs_, &r); hr != S_OK)
    return hr;
  *processId = r.Int(3);
  return TakeReply(r);
}

// Waits without limit, as a command may run for any length of time; only the reply or the loss of
// the connection ends the wait. A null exitCode is allowed.
HRESULT SessionHost::RunCommand(BSTR command, int32_t* exitCode) {
  Frame r;
  if (HRESULT hr = Call(Interface::kApplication, method::application::kRunCommand, {Field::String(command)}, -1, &r);
      hr != S_OK) {
    return hr;
  }
  if (exitCode != nullptr) *exitCode = r.Int(3);
  return TakeReply(r);
}

HRESULT SessionHost::RunCommandAsync(BSTR command) {
  Frame r;
  if (HRESULT hr = Call(Interface::kApplication, method::application::kRunCommandAsync, {Field::String(command)},
                        deadlineMs_, &r);
      hr != S_OK) {
    return hr;
  }
  return TakeReply(r);
}

// A negative msTimeout waits without limit. With a call deadline of 30000, a value of 0 allows
// 30000 ms and 5000 allows 35000, so the host has time to answer after its own wait.
HRESULT SessionHost::WaitForAsyncFinish(int32_t msTimeout, int32_t* exitCode) {
  Frame r;
  if (HRESULT hr = Call(Interface::kApplication, method::application::kWaitForAsyncFinish, {Field::Int(msTimeout)},
                        msTimeout < 0 ? -1 : Deadline(deadlineMs_, msTimeout), &r);
      hr != S_OK) {
    return hr;
  }
  if (exitCode != nullptr) *exitCode = r.Int(3);
  return TakeReply(r);
}

HRESULT SessionHost::RequestTermination(int32_t instanceId) {
  Frame r;
  if (HRESULT hr = Call(Interface::kApplication, method::application::kRequestTermination, {Field::Int(instanceId)},
                        deadlineMs_, &r);
      hr != S_OK) {
    return hr;
  }
  return TakeReply(r);
}

HRESULT SessionHost::ShowOutputWindow(int32_t cmdShow, int32_t setForeground) {
  Frame r;
  if (HRESULT hr = Call(Interface::kApplication, method::application::kShowOutputWindow,
                        {Field::Int(cmdShow), Field::Int(setForeground)}, deadlineMs_, &r);
      hr != S_OK) {
    return hr;
  }
  return TakeReply(r);
}

HRESULT SessionHost::DebugBreakAtNextStatement(int32_t instanceId) {
  Frame r;
  if (HRESULT hr = Call(Interface::kApplication, method::application::kDebugBreakAtNextStatement,
                        {Field::Int(instanceId)}, deadlineMs_, &r);
      hr != S_OK) {
    return hr;
  }
  return TakeReply(r);
}

HRESULT SessionHost::BeginISAPISession(int32_t sessionIndex, int32_t activeSessions) {
  Frame r;
  if (HRESULT hr = Call(Interface::kWebServer, method::webserver::kBeginISAPISession,
                        {Field::Int(sessionIndex), Field::Int(activeSessions)}, deadlineMs_, &r);
      hr != S_OK) {
    return hr;
  }
  return TakeReply(r);
}

HRESULT SessionHost::EndISAPISession(int32_t reserved) {
  Frame r;
  if (HRESULT hr =
          Call(Interface::kWebServer, method::webserver::kEndISAPISession, {Field::Int(reserved)}, deadlineMs_, &r);
      hr != S_OK) {
    return hr;
  }
  return TakeReply(r);
}

HRESULT SessionHost::ModifyEnvironmentVariable(BSTR key, BSTR value, int32_t action) {
  Frame r;
  if (HRESULT hr = Call(Interface::kWebServer, method::webserver::kModifyEnvironmentVariable,
                        {Field::String(key), Field::String(value), Field::Int(action)}, deadlineMs_, &r);
      hr != S_OK) {
    return hr;
  }
  return TakeReply(r);
}

HRESULT SessionHost::ProcessXMLExchange(int32_t function, int32_t msTimeout, BSTR request, BSTR* response,
                                        BSTR* commandData, int32_t* disposition) {
  Frame r;
  // Tells the host which out values the caller asked for, one bit each: response and disposition
  // without commandData give 1 | 4 = 5. Their places in the reply stay fixed at fields 3, 4 and 5
  // whichever are wanted.
  const int32_t wants = (response != nullptr ? 1 : 0) | (commandData != nullptr ? 2 : 0) | (disposition ? 4 : 0);
  if (HRESULT hr = Call(Interface::kWebServer, method::webserver::kProcessXMLExchange,
                        {Field::Int(function), Field::Int(msTimeout), Field::String(request), Field::Int(wants)},
                        Deadline(deadlineMs_, msTimeout), &r);
      hr != S_OK) {
    return hr;
  }
  // Each string is a new BSTR that the caller must free, or null when the reply holds none at that
  // place.
  if (response != nullptr) *response = r.String(3);
  if (commandData != nullptr) *commandData = r.String(4);
  if (disposition != nullptr) *disposition = r.Int(5);
  return TakeReply(r);
}

HRESULT SessionHost::GetDisplayData(BSTR* displayData) {
  if (displayData == nullptr) return platform::E_POINTER;
  Frame r;
  if (HRESULT hr = Call(Interface::kWebServer, method::webserver::kGetDisplayData, {}, deadlineMs_, &r); hr != S_OK) {
    return hr;
  }
  *displayData = r.String(3);
  return TakeReply(r);
}

HRESULT SessionHost::GetLogInformation(Variant* ioTallyArray) {
  if (ioTallyArray == nullptr) return platform::E_POINTER;
  Frame r;
  if (HRESULT hr = Call(Interface::kWebServer, method::webserver::kGetLogInformation, {}, deadlineMs_, &r);
      hr != S_OK) {
    return hr;
  }
  ioTallyArray->vt = static_cast<uint16_t>(r.Int(3));
  ioTallyArray->lowerBound = r.Int(4);
  const std::string words = r.Bytes(5);
  // The array travels as one byte string of 4-byte integers: 12 bytes make 3 elements, and an
  // incomplete one at the end is ignored. memcpy avoids reading integers from a string buffer that
  // need not be aligned for them.
  ioTallyArray->i4.assign(words.size() / 4, 0);
  for (size_t i = 0; i < ioTallyArray->i4.size(); ++i) std::memcpy(&ioTallyArray->i4[i], words.data() + 4 * i, 4);
  return TakeReply(r);
}

HRESULT SessionHost::get_ServerModuleName(BSTR* name) {
  if (name == nullptr) return platform::E_POINTER;
  Frame r;
  if (HRESULT hr = Call(Interface::kConfiguration, method::configuration::kGetServerModuleName, {}, deadlineMs_, &r);
      hr != S_OK) {
    return hr;
  }
  *name = r.String(3);
  return TakeReply(r);
}

HRESULT SessionHost::get_DefaultRegistryKey(BSTR* name) {
  if (name == nullptr) return platform::E_POINTER;
  Frame r;
  if (HRESULT hr = Call(Interface::kConfiguration, method::configuration::kGetDefaultRegistryKey, {}, deadlineMs_, &r);
      hr != S_OK) {
    return hr;
  }
  *name = r.String(3);
  return TakeReply(r);
}

HRESULT SessionHost::put_DefaultRegistryKey(BSTR name) {
  Frame r;
  if (HRESULT hr = Call(Interface::kConfiguration, method::configuration::kPutDefaultRegistryKey, {Field::String(name)},
                        deadlineMs_, &r);
      hr != S_OK) {
    return hr;
  }
  return TakeReply(r);
}

// The BSTR serves as a byte container here; its byte length is sent, so zero bytes inside are
// kept.
HRESULT SessionHost::put_AttachedConfiguration(BSTR bytes) {
  Frame r;
  if (HRESULT hr = Call(Interface::kConfiguration, method::configuration::kPutAttachedConfiguration,
                        {Field::String(bytes)}, deadlineMs_, &r);
      hr != S_OK) {
    return hr;
  }
  return TakeReply(r);
}

// The response is a call of its own and not part of the answer to the AcceptDapoRequest event,
// which carries only an HRESULT.
HRESULT SessionHost::AcceptDapoResponse(BSTR response, int32_t reserved) {
  Frame r;
  if (HRESULT hr = Call(Interface::kDapoResponse, method::dapo::kAcceptDapoResponse,
                        {Field::String(response), Field::Int(reserved)}, deadlineMs_, &r);
      hr != S_OK) {
    return hr;
  }
  return TakeReply(r);
}

HRESULT SessionHost::ParseCommandLine(BSTR commandLine, BSTR* parsedLine) {
  Frame r;
  // The second field is 1 when the caller wants the parsed line back; with a null parsedLine only
  // the result counts.
  if (HRESULT hr = Call(Interface::kCommandLine, method::commandline::kParseCommandLine,
                        {Field::String(commandLine), Field::Int(parsedLine != nullptr ? 1 : 0)}, deadlineMs_, &r);
      hr != S_OK) {
    return hr;
  }
  if (parsedLine != nullptr) *parsedLine = r.String(3);
  return TakeReply(r);
}

// Listeners are kept on the client's side and nothing is sent to the host, which learns of a
// missing listener only from the answer to an event.
HRESULT SessionHost::Advise(platform::IUnknown* sink, uint32_t* cookie) { return listeners_.Advise(sink, cookie); }

HRESULT SessionHost::Unadvise(uint32_t cookie) { return listeners_.Unadvise(cookie); }

}  // namespace zep::hosting::rpc
