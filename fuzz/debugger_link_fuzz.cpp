// The replies of an editor/debugger client as the link reads them: a transport stands in for
// the socket and answers each read with the next piece of the input (a length byte, then at
// most that many bytes). The start-up exchange, then a text prompt and a text request, read
// their replies and data blocks: every text taken fits its limit and the field its capacity; a
// malformed environment block ends in the run's internal failure, nothing else.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/core/run_state.h"
#include "engine/debugger/dapo_link.h"
#include "engine/debugger/link_transport.h"

using namespace zep::engine;

namespace {

class InputTransport final : public LinkTransport {
 public:
  InputTransport(const uint8_t* data, size_t size, bool enhanced) : data_(data), size_(size), enhanced_(enhanced) {}
  bool Connect(const std::string&) override { return true; }
  bool IsConnected() override { return at_ < size_; }
  void Disconnect() override { at_ = size_; }
  int32_t WritePiece(const char*, const void*, uint32_t n) override { return static_cast<int32_t>(n); }
  int32_t ReadReply(void* buffer, uint32_t n) override { return Next(buffer, n); }
  int32_t ReadData(void* buffer, uint32_t n) override { return Next(buffer, n); }
  bool Enhanced() const override { return enhanced_; }

 private:
  int32_t Next(void* buffer, uint32_t n) {
    if (at_ >= size_) return -1;
    size_t length = std::min<size_t>({data_[at_++], n, size_ - at_});
    std::memcpy(buffer, data_ + at_, length);
    at_ += length;
    return static_cast<int32_t>(length);
  }
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  bool enhanced_;
};

int MergeVariable(const char*, const char*, bool, int) { return 0; }
void SetForeground(int) {}
bool IsForeground() { return false; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  DapoHostServices services;
  services.mergeVariable = MergeVariable;
  services.setForeground = SetForeground;
  services.isForeground = IsForeground;
  SetDapoHostServices(services);
  SetLinkTransport(std::make_unique<InputTransport>(data + 1, size - 1, data[0] & 1));
  ResetDapoSequence();
  std::string arguments("PROGRAM\0", 8);
  try {
    if (DapoStartSession(&arguments) == 0) {
      SetDapoLinked(true);
      char field[40];
      std::memset(field, ' ', sizeof field);
      uint32_t length = 10;
      DapoAcceptText("PROMPT? ", 8, field, &length, sizeof field);
      if (length > sizeof field) std::abort();
      std::string text;
      if (DapoGetText(DapoCode::kGetPath, &text) >= 0 && text.size() > kDapoTextMax + 1) std::abort();
    }
  } catch (const RuntimeThreadExit&) {
    // An environment block the entries do not use up exactly ends the run as an internal
    // failure, as it is meant to.
  }
  SetDapoLinked(false);
  SetLinkTransport(nullptr);
  return 0;
}
