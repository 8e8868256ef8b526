#pragma once
// Serves one runtime object over the host's end of the socket pair until the client closes
// it; the application's events go back to the client as event frames, and the client's answer
// to the connection of a debugger link comes back to the engine that waits for it.
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

#include "hosting/rpc/channel.h"
#include "hosting/zephost/runtime_object.h"

namespace zep::hosting {

// Answers one call frame.
rpc::Frame Dispatch(RuntimeObject* runtime, const rpc::Frame& call);

class EventRelay;

// The loop: calls until the end of the socket, answered one at a time in their order. A reader
// of its own takes the frames, so that the answer to an event comes in while a call runs.
// Returns when the client has gone.
void Serve(rpc::Channel& channel, RuntimeObject* runtime, EventRelay* relay);

// The listener that turns IKVCobolRuntimeEvents into event frames. The connection of a
// debugger link is asked: the event carries an id, and the client's answer (the result of its
// listeners) is the result of the event; the other events are told and answer S_OK.
class EventRelay final : public DispatchObject<IKVCobolRuntimeEvents> {
 public:
  explicit EventRelay(rpc::Channel* channel) : channel_(channel) {}
  HRESULT Fire_OnDapoConnected(int32_t success, BSTR failureMessage, int32_t reserved) override;
  HRESULT Fire_OnDapoDisconnecting(int32_t reserved) override;
  HRESULT Fire_AcceptDapoRequest(BSTR request, int32_t reserved) override;
  HRESULT Fire_AbortDapoRequest(int32_t reserved) override;

  // The client's answer to an asked event.
  void TakeAnswer(const rpc::Frame& answer);
  // The client has gone: every question still asked fails.
  void End();

 private:
  HRESULT Send(uint8_t method, std::vector<rpc::Field> fields, uint32_t id = 0);
  HRESULT Ask(uint8_t method, std::vector<rpc::Field> fields);
  rpc::Channel* channel_;
  std::mutex lock_;
  std::condition_variable answered_;
  uint32_t nextQuestion_ = 1;
  std::map<uint32_t, std::optional<HRESULT>> questions_;  // asked, with the answer once it came
  bool ended_ = false;
};

}  // namespace zep::hosting
