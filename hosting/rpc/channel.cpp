/*
 * Moves whole frames over a stream socket, which keeps no message boundaries of its own. Send
 * encodes a frame and writes it under a lock, while Receive has Fill collect first the four length
 * bytes and then the body in buffer_. Reading takes no lock, so only one thread at a time may call
 * Receive.
 */
#include "hosting/rpc/channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace zep::hosting::rpc {

Channel::~Channel() { Close(); }

void Channel::Close() {
  std::lock_guard lock(writeLock_);
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

// The lock spans the whole loop: send may take only part of the bytes, and another writer's frame
// would otherwise land inside this one. MSG_NOSIGNAL turns a lost peer into an error return
// instead of SIGPIPE.
bool Channel::Send(const Frame& frame) {
  const std::string bytes = Encode(frame);
  std::lock_guard lock(writeLock_);
  if (fd_ < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The deadline is fixed on entry, so a 200 ms wait interrupted after 150 polls again for 50. Bytes
// read before a time-out stay in buffer_ for the next call.
bool Channel::Fill(size_t wanted, int timeoutMs, ReceiveStatus* status) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  while (buffer_.size() < wanted) {
    int wait = -1;
    if (timeoutMs >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    // Without a time-out the read itself waits: one system call a chunk, not two.
    int ready = 1;
    if (timeoutMs >= 0) {
      pollfd p{fd_, POLLIN, 0};
      ready = poll(&p, 1, wait);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        *status = ReceiveStatus::kTimeout;
        return false;
      }
    }
    char chunk[65536];
    ssize_t n = ready < 0 ? -1 : recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *status = ReceiveStatus::kClosed;
      return false;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
  }
  return true;
}

ReceiveStatus Channel::Receive(Frame* frame, int timeoutMs) {
  if (fd_ < 0) return ReceiveStatus::kClosed;
  ReceiveStatus status = ReceiveStatus::kFrame;
  if (!Fill(4, timeoutMs, &status)) return status;
  const auto* p = reinterpret_cast<const uint8_t*>(buffer_.data());
  const uint32_t length = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  if (length > kMaxBody) return ReceiveStatus::kMalformed;
  if (!Fill(4 + size_t{length}, timeoutMs, &status)) return status;
  // The second Fill may have moved the buffer's storage, so the address is taken afresh instead of
  // from p.
  auto decoded = DecodeBody(reinterpret_cast<const uint8_t*>(buffer_.data()) + 4, length);
  buffer_.erase(0, 4 + size_t{length});
  if (!decoded) return ReceiveStatus::kMalformed;
  *frame = std::move(*decoded);
  return ReceiveStatus::kFrame;
}

}  // namespace zep::hosting::rpc
