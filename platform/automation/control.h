#pragma once
// The base of a control: everything a hosted control has in common, so that a control only
// declares its members (builder.h), makes its window and keeps its state.
//
// ControlBase offers IDispatch and IProvideClassInfo from the class's type information,
// connection points for its event interface (EventSource), IOleObject with in-place
// activation in a child window of the window layer, IOleInPlaceObject,
// IOleInPlaceActiveObject, IOleControl, and IPersistStreamInit / IPersistStream over a
// property list (PropertyWriter / PropertyReader). A control derives from it and overrides
// CreateControlWindow and, to persist, SaveState, LoadState and InitState.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/builder.h"
#include "platform/automation/connection.h"
#include "platform/automation/dispatch.h"
#include "platform/automation/ole_control.h"
#include "platform/automation/persist.h"
#include "platform/com.h"

namespace zep::platform::automation {

// The outgoing interface of an object: the one connection point, its sinks, and firing.
class EventSource {
 public:
  EventSource(IConnectionPointContainer* owner, const IID& events);
  ~EventSource();
  EventSource(const EventSource&) = delete;
  EventSource& operator=(const EventSource&) = delete;

  HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** point);
  // Calls every connected sink's Invoke with DISPATCH_METHOD, the event's DISPID and the
  // arguments (given first to last; by-reference arguments let a sink write back). Sinks
  // connected or disconnected during the call take part from the next event. The first
  // failure of a sink is the result; S_OK without sinks.
  HRESULT Fire(DISPID event, std::initializer_list<const VARIANT*> arguments);
  size_t SinkCount() const;

 private:
  class Point;
  Point* point_;
};

// The persisted state of a control: named values in order. Stream layout, little-endian:
// "ZPB1", u32 count, then per value u16 name length, the name (UTF-8), u16 VARTYPE, u32 value
// length and the value (VT_BSTR as UTF-8; every other type as its text in the invariant
// locale). Loading checks every length against what the stream holds.
class PropertyWriter {
 public:
  void Put(std::string_view name, const VARIANT& value);
  HRESULT WriteTo(IStream* stream) const;

 private:
  std::vector<std::pair<std::string, Variant>> values_;
};

class PropertyReader {
 public:
  // E_FAIL (nothing read into the list) when the stream does not hold a property list.
  HRESULT ReadFrom(IStream* stream);
  // The value saved under name (compared without regard to case), or null.
  const VARIANT* Find(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, Variant>> values_;
};

// What a control class is: its CLSID, its type information (the dispatch interface, its
// events, which may be null, and the class) and its OLEMISC flags.
struct ControlClass {
  CLSID clsid;
  ComPtr<ITypeInfo> face;
  ComPtr<ITypeInfo> events;
  ComPtr<ITypeInfo> classInfo;
  uint32_t miscStatus = 0;
};

class ControlBase : public ComObject<IDispatch, IProvideClassInfo, IConnectionPointContainer, IOleObject,
                                     IOleInPlaceObject, IOleInPlaceActiveObject, IOleControl, IPersistStreamInit,
                                     IPersistStream> {
 public:
  // IDispatch
  HRESULT GetTypeInfoCount(uint32_t* count) override;
  HRESULT GetTypeInfo(uint32_t index, LCID locale, ITypeInfo** typeInfo) override;
  HRESULT GetIDsOfNames(const IID& iid, OLECHAR** names, uint32_t count, LCID locale, DISPID* ids) override;
  HRESULT Invoke(DISPID member, const IID& iid, LCID locale, uint16_t flags, DISPPARAMS* parameters, VARIANT* result,
                 EXCEPINFO* exception, uint32_t* argumentError) override;
  // IProvideClassInfo
  HRESULT GetClassInfo(ITypeInfo** typeInfo) override;
  // IConnectionPointContainer
  HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** point) override;
  // IOleObject
  HRESULT SetClientSite(IOleClientSite* site) override;
  HRESULT GetClientSite(IOleClientSite** site) override;
  HRESULT Close(uint32_t saveOption) override;
  HRESULT DoVerb(int32_t verb, const MSG* message, IOleClientSite* site, int32_t reserved, HWND parent,
                 const RECT* position) override;
  HRESULT GetUserClassID(CLSID* clsid) override;
  HRESULT SetExtent(uint32_t aspect, const SIZEL* size) override;
  HRESULT GetExtent(uint32_t aspect, SIZEL* size) override;
  HRESULT GetMiscStatus(uint32_t aspect, uint32_t* status) override;
  // IOleWindow, IOleInPlaceObject, IOleInPlaceActiveObject
  HRESULT GetWindow(HWND* window) override;
  HRESULT ContextSensitiveHelp(bool enter) override;
  HRESULT InPlaceDeactivate() override;
  HRESULT UIDeactivate() override;
  HRESULT SetObjectRects(const RECT* position, const RECT* clip) override;
  HRESULT ReactivateAndUndo() override;
  HRESULT TranslateAccelerator(MSG* message) override;
  HRESULT OnFrameWindowActivate(bool activate) override;
  HRESULT OnDocWindowActivate(bool activate) override;
  HRESULT EnableModeless(bool enable) override;
  // IOleControl
  HRESULT GetControlInfo(CONTROLINFO* info) override;
  HRESULT OnMnemonic(MSG* message) override;
  HRESULT OnAmbientPropertyChange(DISPID id) override;
  HRESULT FreezeEvents(bool freeze) override;
  // IPersist, IPersistStream, IPersistStreamInit
  HRESULT GetClassID(CLSID* clsid) override;
  HRESULT IsDirty() override;
  HRESULT Load(IStream* stream) override;
  HRESULT Save(IStream* stream, bool clearDirty) override;
  HRESULT GetSizeMax(uint64_t* size) override;
  HRESULT InitNew() override;

 protected:
  explicit ControlBase(const ControlClass& type);
  ~ControlBase() override;

  // Makes the control's window as a child of parent at position and returns it (0: the
  // activation fails). Called by in-place activation.
  virtual HWND CreateControlWindow(HWND parent, const RECT& position) = 0;
  // The state to save, to load (false: the stream is not this control's; nothing changed),
  // and the state of a new control.
  virtual void SaveState(PropertyWriter& out) const {}
  virtual bool LoadState(const PropertyReader& in) { return true; }
  virtual void InitState() {}

  // The control's window (0 before activation and after deactivation).
  HWND Window() const { return window_; }
  // A window the control made in place of the old one (the old one is destroyed by the
  // control); the site's in-place answers are not asked again.
  void ReplaceWindow(HWND window) { window_ = window; }
  HWND ParentWindow() const { return parent_; }
  // Fires an event to the connected sinks (nothing while events are frozen: S_FALSE).
  HRESULT Fire(DISPID event, std::initializer_list<const VARIANT*> arguments);
  // An ambient property of the site (its IDispatch); E_FAIL without a site that answers.
  HRESULT Ambient(DISPID id, VARIANT* value);
  // The ambient user mode: true (run time) unless the site says otherwise.
  bool UserMode();
  void SetDirty() { dirty_ = true; }
  IOleClientSite* Site() const { return site_.get(); }
  // Offers a keystroke to the container (IOleControlSite::TranslateAccelerator): true when
  // the container used it.
  bool OfferKeyToContainer(MSG* message, uint32_t modifiers);

 private:
  HRESULT ActivateInPlace(HWND parent, const RECT* position);

  ControlClass type_;
  EventSource events_;
  ComPtr<IOleClientSite> site_;
  HWND window_ = 0;
  HWND parent_ = 0;
  SIZEL extent_{2540, 2540};
  bool dirty_ = false;
  bool initialised_ = false;
  int frozen_ = 0;
};

}  // namespace zep::platform::automation
