// A stand-in for zephost that answers out of turn: it leaves the first call unanswered until
// the second arrives, then sends a reply to a call never made, the first call's reply (late),
// and the second call's reply; later calls are answered at once. Each answer is S_OK with the
// call's id as its [out] value. It ends at the end of its socket (descriptor 3).
#include "hosting/rpc/channel.h"

namespace {

using namespace zep::hosting::rpc;

Frame ReplyTo(uint32_t callId, const Frame& call) {
  Frame reply;
  reply.callId = callId;
  reply.kind = Kind::kReply;
  reply.interface = call.interface;
  reply.method = call.method;
  reply.fields = {Field::Int(0), Field::Text(""), Field::Text(""), Field::Int(static_cast<int32_t>(callId))};
  return reply;
}

}  // namespace

int main() {
  Channel channel(3);
  Frame call, first;
  for (unsigned received = 0; channel.Receive(&call, -1) == ReceiveStatus::kFrame;) {
    if (call.kind != Kind::kCall) continue;
    if (++received == 1) {
      first = call;
      continue;
    }
    if (received == 2) {
      channel.Send(ReplyTo(call.callId + 1000, call));
      channel.Send(ReplyTo(first.callId, first));
    }
    channel.Send(ReplyTo(call.callId, call));
  }
  return 0;
}
