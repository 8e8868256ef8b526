#pragma once
// The host's Dapo sink, through which the editor/debugger link of a hosted engine talks to the
// IDE, and the engine's wrappers of it. Hosts implement the sink; the wrappers answer failure
// when no sink is set.
#include <cstdint>

#include "platform/com.h"

namespace zep::engine {

class IDapoInternalRequestSink : public platform::IDispatch {
 public:
  using Parent = platform::IDispatch;
  static constexpr platform::Guid kIid = platform::MakeGuid("{EAA4700B-B611-11DB-A814-005056C00008}");
  virtual platform::HRESULT DapoConnectToCOMServer(platform::BSTR topic) = 0;
  virtual platform::HRESULT DapoDisconnectFromCOMServer() = 0;
  virtual platform::HRESULT DapoCOMTestConnected() = 0;
  virtual platform::HRESULT DapoCOMWriteEx(platform::BSTR command, platform::BSTR data, int32_t more,
                                           int32_t* written) = 0;
  virtual platform::HRESULT DapoCOMReadEx(platform::BSTR* data, int32_t maximum) = 0;
  virtual platform::HRESULT DapoNotifyCOMServer(int32_t reserved) = 0;

 protected:
  ~IDapoInternalRequestSink() = default;
};

// True when the sink answers S_OK.
bool DapoComConnect(const char* topic);
bool DapoComDisconnect();
bool DapoComTestConnected();
// Bytes written, or -1. A null command goes as an empty text.
int32_t DapoComWrite(const char* command, const void* data, uint32_t length, bool more);
// The full length of what the sink returned (at most maximum bytes of it are copied), or -1.
int32_t DapoComRead(void* buffer, uint32_t maximum);

}  // namespace zep::engine
