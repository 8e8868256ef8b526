#pragma once
// One end of a session host's socket pair: whole frames out (one writer at a time) and in.
#include <mutex>
#include <string>

#include "hosting/rpc/frame.h"

namespace zep::hosting::rpc {

enum class ReceiveStatus { kFrame, kTimeout, kClosed, kMalformed };

class Channel {
 public:
  explicit Channel(int fd) : fd_(fd) {}
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // False when the peer is gone.
  bool Send(const Frame& frame);
  // Waits at most timeoutMs (negative: no limit) for a whole frame.
  ReceiveStatus Receive(Frame* frame, int timeoutMs);
  // Ends the connection: the peer reads the end of the socket.
  void Close();
  int Descriptor() const { return fd_; }

 private:
  bool Fill(size_t wanted, int timeoutMs, ReceiveStatus* status);
  int fd_;
  std::mutex writeLock_;
  std::string buffer_;
};

}  // namespace zep::hosting::rpc
