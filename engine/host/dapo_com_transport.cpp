/*
 * Carries the debugger link over the host's Dapo sink: request pieces are written with the "more"
 * flag set, and each read first sends an empty piece that closes the message or leaves it open.
 */
#include "engine/host/dapo_com_transport.h"

#include "engine/host/dapo_sink.h"

namespace zep::engine {

namespace {

class DapoSinkTransport final : public LinkTransport {
 public:
  bool Connect(const std::string& sessionName) override { return DapoComConnect(sessionName.c_str()); }
  bool IsConnected() override { return DapoComTestConnected(); }
  void Disconnect() override { DapoComDisconnect(); }
  int32_t WritePiece(const char* piece, const void* bytes, uint32_t n) override {
    return DapoComWrite(piece, bytes, n, true);
  }
  int32_t ReadReply(void* buffer, uint32_t n) override {
    // The false flag closes the message that WritePiece left open; if that fails, nothing is read.
    if (DapoComWrite("", nullptr, 0, false) < 0) return -1;
    return DapoComRead(buffer, n);
  }
  int32_t ReadData(void* buffer, uint32_t n) override {
    // Here the flag stays true, so the message remains open.
    if (DapoComWrite("", nullptr, 0, true) < 0) return -1;
    return DapoComRead(buffer, n);
  }
  bool Enhanced() const override { return true; }
  bool HostSink() const override { return true; }
};

}  // namespace

std::unique_ptr<LinkTransport> MakeDapoSinkTransport() { return std::make_unique<DapoSinkTransport>(); }

}  // namespace zep::engine
