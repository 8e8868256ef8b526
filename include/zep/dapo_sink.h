#pragma once
// The host's Dapo sink, through which the editor/debugger link of a hosted engine talks to the
// IDE. Hosts implement it.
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

}  // namespace zep::engine
