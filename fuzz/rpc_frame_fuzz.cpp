// The body of a frame from the other end of a session host's socket: decoded within its
// length, and a frame that decodes encodes to a body that decodes to the same frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "hosting/rpc/frame.h"

using namespace zep::hosting::rpc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<Frame> frame = DecodeBody(data, size);
  if (!frame) return 0;
  const std::string bytes = Encode(*frame);
  if (bytes.size() < 4) std::abort();
  std::optional<Frame> again = DecodeBody(reinterpret_cast<const uint8_t*>(bytes.data()) + 4, bytes.size() - 4);
  if (!again || again->callId != frame->callId || again->kind != frame->kind || again->interface != frame->interface ||
      again->method != frame->method || again->fields.size() != frame->fields.size())
    std::abort();
  for (size_t i = 0; i < frame->fields.size(); ++i) {
    const Field& a = frame->fields[i];
    const Field& b = again->fields[i];
    if (a.tag != b.tag || a.number != b.number || a.bytes != b.bytes) std::abort();
  }
  return 0;
}
