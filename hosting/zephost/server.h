#pragma once
// Serves one runtime object over the host's end of the socket pair until the client closes
// it; the application's events go back to the client as event frames.
#include "hosting/rpc/channel.h"
#include "hosting/zephost/runtime_object.h"

namespace zep::hosting {

// Answers one call frame.
rpc::Frame Dispatch(RuntimeObject* runtime, const rpc::Frame& call);

// The loop: calls until the end of the socket. Returns when the client has gone.
void Serve(rpc::Channel& channel, RuntimeObject* runtime);

// The listener that turns IKVCobolRuntimeEvents into event frames.
class EventRelay final : public DispatchObject<IKVCobolRuntimeEvents> {
 public:
  explicit EventRelay(rpc::Channel* channel) : channel_(channel) {}
  HRESULT Fire_OnDapoConnected(int32_t success, BSTR failureMessage, int32_t reserved) override;
  HRESULT Fire_OnDapoDisconnecting(int32_t reserved) override;
  HRESULT Fire_AcceptDapoRequest(BSTR request, int32_t reserved) override;
  HRESULT Fire_AbortDapoRequest(int32_t reserved) override;

 private:
  HRESULT Send(uint8_t method, std::vector<rpc::Field> fields);
  rpc::Channel* channel_;
};

}  // namespace zep::hosting
