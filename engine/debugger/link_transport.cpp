/*
 * Carries the debugger link's messages over a Unix stream socket in a directory private to the
 * user. A SocketTransport either connects to a listening client or waits for one, and accepts only
 * a peer running under the same user. WritePiece gathers a message in memory; ReadReply sends it
 * as one frame, waits for the client's next message and hands out its start, and ReadData hands
 * out what follows. A failure while sending or receiving drops the connection, after which reads
 * and writes return -1.
 */
#include "engine/debugger/link_transport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/base/os_services.h"

namespace zep::engine {

namespace {

std::unique_ptr<LinkTransport>& Slot() {
  static std::unique_ptr<LinkTransport> transport;
  return transport;
}

// A directory of ours that no one else may enter, created when missing.
bool PrivateDirectory(const std::string& path) {
  // A directory that exists already is not an error here; it has to pass the same checks below as
  // a new one.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  // lstat does not follow a symbolic link, so a link in place of the directory fails S_ISDIR.
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// The peer must run as this user.
bool PeerIsOurs(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials) return false;
  return credentials.uid == ::geteuid();
}

// Longest wait before a loop looks for a user break again.
constexpr int kPollSliceMs = 200;

// Mode is fixed at construction; fd_ of -1 means not connected. out_ holds the message being
// built, in_ the last one received, and inAt_ how much of that has been handed out.
class SocketTransport final : public LinkTransport {
 public:
  explicit SocketTransport(bool listen) : listen_(listen) {}
  ~SocketTransport() override { Disconnect(); }

  bool Connect(const std::string& sessionName) override {
    Disconnect();
    if (!ValidLinkSessionName(sessionName)) return false;
    const std::string path = LinkSocketPath(sessionName);
    sockaddr_un address;
    if (!FillAddress(path, address)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int peer = -1;
    // When listening, fd serves only to accept one client and is closed afterwards; when
    // connecting, fd itself becomes the connection.
    if (listen_) {
      peer = Listen(fd, path, address);
      ::close(fd);
    } else if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      peer = fd;
    } else {
      ::close(fd);
    }
    if (peer < 0) return false;
    // Checked in both modes, before fd_ is set, so no byte is exchanged with another user's
    // process.
    if (!PeerIsOurs(peer)) {
      ::close(peer);
      return false;
    }
    fd_ = peer;
    return true;
  }

  bool IsConnected() override { return fd_ >= 0; }

  void Disconnect() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    out_.clear();
    in_.clear();
    inAt_ = 0;
  }

  int32_t WritePiece(const char* piece, const void* bytes, uint32_t n) override {
    (void)piece;
    if (fd_ < 0) return -1;
    // Added in 64 bits so the sum cannot wrap. A refused piece leaves the message gathered so far
    // unchanged.
    if (uint64_t{out_.size()} + n > kLinkMessageMax) return -1;
    const auto* b = static_cast<const uint8_t*>(bytes);
    out_.insert(out_.end(), b, b + n);
    return static_cast<int32_t>(n);
  }

  // Receive empties in_ first, so what the caller left unread of the previous reply is gone.
  int32_t ReadReply(void* buffer, uint32_t n) override {
    if (fd_ < 0 || !Flush() || !Receive()) return -1;
    return Take(buffer, n);
  }

  int32_t ReadData(void* buffer, uint32_t n) override {
    if (fd_ < 0) return -1;
    // Touches only the message already received: once that is used up the result is 0, not a wait
    // for more.
    return Take(buffer, n);
  }

  bool Enhanced() const override { return !listen_; }

 private:
  // Mode b: binds the session's socket, waits for one client and answers its connection.
  // A user break ends the wait.
  int Listen(int fd, const std::string& path, const sockaddr_un& address) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
      // Only a socket of ours left by an earlier run is taken away.
      if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid() || ::unlink(path.c_str()) != 0) return -1;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return -1;
    int peer = -1;
    // Clients cannot connect before listen, so the mode is already narrowed to the owner when the
    // first one can arrive.
    if (::chmod(path.c_str(), 0600) == 0 && ::listen(fd, 1) == 0) {
      for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, kPollSliceMs);
        if (ready > 0) {
          peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
          // An interrupted accept, or a client that vanished between poll and accept, leads back
          // to waiting; other errors end it.
          if (peer >= 0 || (errno != EINTR && errno != EAGAIN)) break;
        } else if ((ready < 0 && errno != EINTR) || OsBreakRequested()) {
          break;
        }
      }
    }
    ::unlink(path.c_str());
    return peer;
  }

  bool WriteAll(const uint8_t* bytes, size_t n) {
    // send may take only part of the bytes, so the loop goes on with the rest.
    while (n > 0) {
      const ssize_t sent = ::send(fd_, bytes, n, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return false;
      bytes += sent;
      n -= static_cast<size_t>(sent);
    }
    return true;
  }

  // Reads exactly n bytes; a local user break fails the wait, and so does the end of the
  // connection.
  bool ReadAll(uint8_t* bytes, size_t n) {
    while (n > 0) {
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, kPollSliceMs);
      if (ready == 0) {
        // A break that arrived as a frame from the client must not end this wait: the client's
        // message is still to come after it.
        if (OsBreakRequested() && !breakFromClient_) return false;
        continue;
      }
      if (ready < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      const ssize_t got = ::recv(fd_, bytes, n, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      bytes += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }

  bool Flush() {
    if (out_.empty()) return true;
    const auto n = static_cast<uint32_t>(out_.size());
    // The length goes out high byte first: a message of 300 bytes is preceded by 1, 0, 0, 1, 44.
    const uint8_t header[5] = {kLinkFrameMessage, static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                               static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    const bool sent = WriteAll(header, sizeof header) && WriteAll(out_.data(), out_.size());
    out_.clear();
    if (!sent) Disconnect();
    return sent;
  }

  // The next message of the client; break frames on the way raise the user break.
  bool Receive() {
    in_.clear();
    inAt_ = 0;
    breakFromClient_ = false;
    for (;;) {
      uint8_t type = 0;
      if (!ReadAll(&type, 1)) break;
      if (type == kLinkFrameBreak) {
        breakFromClient_ = true;
        OsRaiseBreak();
        continue;
      }
      uint8_t length[4];
      if (type != kLinkFrameMessage || !ReadAll(length, 4)) break;
      const uint32_t n = uint32_t{length[0]} << 24 | uint32_t{length[1]} << 16 | uint32_t{length[2]} << 8 | length[3];
      // Tested before the resize, so a length off the wire cannot ask for more than 1 MiB.
      if (n > kLinkMessageMax) break;
      in_.resize(n);
      if (n != 0 && !ReadAll(in_.data(), n)) break;
      return true;
    }
    // After a failure the position within the frames is unknown, so the connection cannot be used
    // further.
    Disconnect();
    return false;
  }

  int32_t Take(void* buffer, uint32_t n) {
    const size_t count = std::min<size_t>(n, in_.size() - inAt_);
    if (count != 0) std::memcpy(buffer, in_.data() + inAt_, count);
    inAt_ += count;
    return static_cast<int32_t>(count);
  }

  bool listen_;
  int fd_ = -1;
  std::vector<uint8_t> out_;
  std::vector<uint8_t> in_;
  size_t inAt_ = 0;
  bool breakFromClient_ = false;
};

}  // namespace

LinkTransport* TheLinkTransport() { return Slot().get(); }

// Replacing a transport destroys the former one, and a SocketTransport disconnects in its
// destructor; pointers from TheLinkTransport are then invalid.
void SetLinkTransport(std::unique_ptr<LinkTransport> transport) { Slot() = std::move(transport); }

// Neither "/" nor "." is permitted, so a name always stays a single component below the directory.
bool ValidLinkSessionName(std::string_view name) {
  if (name.empty() || name.size() > kLinkSessionNameMax) return false;
  for (char c : name) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '_' && c != '@' && c != '-') return false;
  }
  return true;
}

std::string LinkSocketDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    const std::string dir = std::string(runtime) + "/zep-dapo";
    if (PrivateDirectory(dir)) return dir;
  }
  // Also reached when XDG_RUNTIME_DIR is set but its subdirectory cannot be made or fails the
  // checks.
  const std::string dir = "/tmp/zep-dapo-" + std::to_string(::geteuid());
  return PrivateDirectory(dir) ? dir : std::string();
}

std::string LinkSocketPath(std::string_view sessionName) {
  if (!ValidLinkSessionName(sessionName)) return {};
  const std::string dir = LinkSocketDirectory();
  if (dir.empty()) return {};
  return dir + "/" + std::string(sessionName);
}

std::unique_ptr<LinkTransport> MakeSocketTransport(bool listen) { return std::make_unique<SocketTransport>(listen); }

}  // namespace zep::engine
