#pragma once
// Connection points: how an object with outgoing interfaces (a control's events) is found and
// how a sink is connected to it. A sink of a dispatch event interface is an IDispatch whose
// Invoke receives each event as a DISPATCH_METHOD call with the event's DISPID.
#include <cstdint>

#include "platform/com.h"

namespace zep::platform::automation {

using platform::CONNECT_E_NOCONNECTION;
inline constexpr HRESULT CONNECT_E_ADVISELIMIT = MakeHresult(0x80040201);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = MakeHresult(0x80040202);

class IConnectionPointContainer;

class IConnectionPoint : public IUnknown {
 public:
  static constexpr Guid kIid = MakeGuid("{B196B286-BAB4-101A-B69C-00AA00341D07}");
  // The identifier of the outgoing interface this point serves.
  virtual HRESULT GetConnectionInterface(IID* iid) = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
  // Connects sink (asked for the outgoing interface; CONNECT_E_CANNOTCONNECT when it lacks it)
  // under a new non-zero cookie; the point keeps a reference until Unadvise.
  virtual HRESULT Advise(IUnknown* sink, uint32_t* cookie) = 0;
  // CONNECT_E_NOCONNECTION for a cookie that names no connection.
  virtual HRESULT Unadvise(uint32_t cookie) = 0;

 protected:
  ~IConnectionPoint() = default;
};

class IConnectionPointContainer : public IUnknown {
 public:
  static constexpr Guid kIid = MakeGuid("{B196B284-BAB4-101A-B69C-00AA00341D07}");
  // The point of an outgoing interface; CONNECT_E_NOCONNECTION when the object has none.
  virtual HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** point) = 0;

 protected:
  ~IConnectionPointContainer() = default;
};

}  // namespace zep::platform::automation
