#pragma once
// Transports of the editor/debugger link: what carries the link's byte messages between the
// engine and its client. The run chooses one at start-up from its session argument: mode `d`
// connects to a client that listens on the session's socket, mode `b` listens on it for the
// client, mode `c` (or `C`) goes through the host's sink (installed by the host).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zep::engine {

class LinkTransport {
 public:
  virtual ~LinkTransport() = default;
  // True once the client is reached.
  virtual bool Connect(const std::string& sessionName) = 0;
  virtual bool IsConnected() = 0;
  virtual void Disconnect() = 0;
  // Writes one piece of the outgoing message ("CBWR" a request, "CBWM" a data block); the
  // bytes written, or -1.
  virtual int32_t WritePiece(const char* piece, const void* bytes, uint32_t n) = 0;
  // Ends the outgoing message and reads the reply: the byte count read (at most n), or -1.
  virtual int32_t ReadReply(void* buffer, uint32_t n) = 0;
  // Reads a data block that follows the reply: the byte count read (at most n), or -1.
  virtual int32_t ReadData(void* buffer, uint32_t n) = 0;
  // True for the transports that carry a whole exchange as one message (the handshake says
  // so to the client), and for the host's sink.
  virtual bool Enhanced() const = 0;
  // True for the host's sink (wide debugger lines, tracing).
  virtual bool HostSink() const { return false; }
};

// The transport the run uses (null while the run is not linked to a client).
LinkTransport* TheLinkTransport();
void SetLinkTransport(std::unique_ptr<LinkTransport> transport);

// A session name: letters, digits, '_', '@' and '-', 1 to 14 characters. It names the socket
// of the link, so nothing else may reach the path.
inline constexpr size_t kLinkSessionNameMax = 14;
bool ValidLinkSessionName(std::string_view name);

// The private directory of this user's link sockets: $XDG_RUNTIME_DIR/zep-dapo when
// XDG_RUNTIME_DIR names a directory of ours, else /tmp/zep-dapo-UID; created with mode 0700
// and refused unless it is a directory (not a link) of this user that no one else may enter.
// Empty on failure.
std::string LinkSocketDirectory();
// The socket of a session: the private directory and the session name.
std::string LinkSocketPath(std::string_view sessionName);

// Frame types of the socket transports. Every frame is its type byte, then for a message a
// 32-bit big-endian length and that many bytes; a break frame has no length and no bytes.
inline constexpr uint8_t kLinkFrameMessage = 1;
inline constexpr uint8_t kLinkFrameBreak = 2;
// The largest message a client may send.
inline constexpr uint32_t kLinkMessageMax = 1u << 20;

// A socket transport: `listen` true for mode `b` (the engine listens for its client), false
// for mode `d` (the engine connects to a listening client).
std::unique_ptr<LinkTransport> MakeSocketTransport(bool listen);

}  // namespace zep::engine
