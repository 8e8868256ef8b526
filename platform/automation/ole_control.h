#pragma once
// The control and site interfaces between a container and the controls it hosts: the object
// (IOleObject), the site that holds it (IOleClientSite), in-place activation in a child window
// of the window layer (IOleWindow, IOleInPlaceSite and its extensions, IOleInPlaceObject,
// IOleInPlaceActiveObject), the control's keyboard and ambient link (IOleControl,
// IOleControlSite) and simple frames (ISimpleFrameSite).
//
// The interfaces keep the members a container and our controls call, in the platform's slot
// order; there are no compound documents, monikers, menus merged into a frame or windowless
// controls, so the members that serve only those are left out. Ambient properties are read
// through the site's IDispatch (DISPID_AMBIENT_...).
#include <cstdint>

#include "platform/automation/dispatch.h"
#include "platform/com.h"
#include "platform/window/types.h"

namespace zep::platform::automation {

using zep::window::HWND;
using zep::window::LPARAM;
using zep::window::LRESULT;
using zep::window::MSG;
using zep::window::POINT;
using zep::window::RECT;
using zep::window::SIZE;
using zep::window::UINT;
using zep::window::WPARAM;

// OLEMISC flags (IOleObject::GetMiscStatus).
inline constexpr uint32_t OLEMISC_RECOMPOSEONRESIZE = 0x1;
inline constexpr uint32_t OLEMISC_ONLYICONIC = 0x2;
inline constexpr uint32_t OLEMISC_INSERTNOTREPLACE = 0x4;
inline constexpr uint32_t OLEMISC_STATIC = 0x8;
inline constexpr uint32_t OLEMISC_CANTLINKINSIDE = 0x10;
inline constexpr uint32_t OLEMISC_CANLINKBYOLE1 = 0x20;
inline constexpr uint32_t OLEMISC_ISLINKOBJECT = 0x40;
inline constexpr uint32_t OLEMISC_INSIDEOUT = 0x80;
inline constexpr uint32_t OLEMISC_ACTIVATEWHENVISIBLE = 0x100;
inline constexpr uint32_t OLEMISC_RENDERINGISDEVICEINDEPENDENT = 0x200;
inline constexpr uint32_t OLEMISC_INVISIBLEATRUNTIME = 0x400;
inline constexpr uint32_t OLEMISC_ALWAYSRUN = 0x800;
inline constexpr uint32_t OLEMISC_ACTSLIKEBUTTON = 0x1000;
inline constexpr uint32_t OLEMISC_ACTSLIKELABEL = 0x2000;
inline constexpr uint32_t OLEMISC_NOUIACTIVATE = 0x4000;
inline constexpr uint32_t OLEMISC_ALIGNABLE = 0x8000;
inline constexpr uint32_t OLEMISC_SIMPLEFRAME = 0x10000;
inline constexpr uint32_t OLEMISC_SETCLIENTSITEFIRST = 0x20000;
inline constexpr uint32_t OLEMISC_IMEMODE = 0x40000;

inline constexpr uint32_t DVASPECT_CONTENT = 1;

// Verbs (IOleObject::DoVerb).
inline constexpr int32_t OLEIVERB_PRIMARY = 0;
inline constexpr int32_t OLEIVERB_SHOW = -1;
inline constexpr int32_t OLEIVERB_OPEN = -2;
inline constexpr int32_t OLEIVERB_HIDE = -3;
inline constexpr int32_t OLEIVERB_UIACTIVATE = -4;
inline constexpr int32_t OLEIVERB_INPLACEACTIVATE = -5;

inline constexpr uint32_t OLECLOSE_SAVEIFDIRTY = 0;
inline constexpr uint32_t OLECLOSE_NOSAVE = 1;

// IOleControlSite::TransformCoords flags.
inline constexpr uint32_t XFORMCOORDS_POSITION = 0x1;
inline constexpr uint32_t XFORMCOORDS_SIZE = 0x2;
inline constexpr uint32_t XFORMCOORDS_HIMETRICTOCONTAINER = 0x4;
inline constexpr uint32_t XFORMCOORDS_CONTAINERTOHIMETRIC = 0x8;

inline constexpr HRESULT OLE_E_NOTRUNNING = MakeHresult(0x80040005);
inline constexpr HRESULT OLEOBJ_S_INVALIDVERB = MakeHresult(0x00040180);

// A size in HIMETRIC units (IOleObject::SetExtent).
struct SIZEL {
  int32_t cx = 0;
  int32_t cy = 0;
};
struct POINTL {
  int32_t x = 0;
  int32_t y = 0;
};
struct POINTF {
  float x = 0;
  float y = 0;
};

// The mnemonics a control answers to (IOleControl::GetControlInfo): the keys as messages of
// the accelerator form (key, modifier flags), and whether Enter and Escape are its own.
struct CONTROLINFO {
  uint32_t size = sizeof(CONTROLINFO);
  uint16_t acceleratorCount = 0;
  uint32_t flags = 0;  // CTRLINFO_EATS_RETURN, CTRLINFO_EATS_ESCAPE
};
inline constexpr uint32_t CTRLINFO_EATS_RETURN = 1;
inline constexpr uint32_t CTRLINFO_EATS_ESCAPE = 2;

class IOleClientSite;

class IOleObject : public IUnknown {
 public:
  static constexpr Guid kIid = MakeGuid("{00000112-0000-0000-C000-000000000046}");
  // The container's site (held until SetClientSite(null) or Close).
  virtual HRESULT SetClientSite(IOleClientSite* site) = 0;
  virtual HRESULT GetClientSite(IOleClientSite** site) = 0;
  // Leaves the in-place state, destroys the control's window and drops the site.
  virtual HRESULT Close(uint32_t saveOption) = 0;
  // OLEIVERB_INPLACEACTIVATE or OLEIVERB_SHOW: the control creates its window as a child of
  // parent at position (the site's in-place answers decide); OLEIVERB_UIACTIVATE: it also
  // takes the focus; OLEIVERB_HIDE: it hides the window. message is the message that caused
  // the verb, or null.
  virtual HRESULT DoVerb(int32_t verb, const MSG* message, IOleClientSite* site, int32_t reserved, HWND parent,
                         const RECT* position) = 0;
  virtual HRESULT GetUserClassID(CLSID* clsid) = 0;
  virtual HRESULT SetExtent(uint32_t aspect, const SIZEL* size) = 0;
  virtual HRESULT GetExtent(uint32_t aspect, SIZEL* size) = 0;
  // The OLEMISC flags of the control for the aspect (DVASPECT_CONTENT).
  virtual HRESULT GetMiscStatus(uint32_t aspect, uint32_t* status) = 0;

 protected:
  ~IOleObject() = default;
};

class IOleClientSite : public IUnknown {
 public:
  static constexpr Guid kIid = MakeGuid("{00000118-0000-0000-C000-000000000046}");
  virtual HRESULT SaveObject() = 0;
  // The site makes the control visible (S_OK) or cannot (E_NOTIMPL).
  virtual HRESULT ShowObject() = 0;
  virtual HRESULT OnShowWindow(bool show) = 0;
  virtual HRESULT RequestNewObjectLayout() = 0;

 protected:
  ~IOleClientSite() = default;
};

class IOleWindow : public IUnknown {
 public:
  static constexpr Guid kIid = MakeGuid("{00000114-0000-0000-C000-000000000046}");
  virtual HRESULT GetWindow(HWND* window) = 0;
  virtual HRESULT ContextSensitiveHelp(bool enter) = 0;

 protected:
  ~IOleWindow() = default;
};

// The site's side of in-place activation; GetWindow names the window to create the control's
// window in.
class IOleInPlaceSite : public IOleWindow {
 public:
  using Parent = IOleWindow;
  static constexpr Guid kIid = MakeGuid("{1C2056CC-5EF4-101B-8BC8-00AA003E3B29}");
  virtual HRESULT CanInPlaceActivate() = 0;
  virtual HRESULT OnInPlaceActivate() = 0;
  virtual HRESULT OnUIActivate() = 0;
  // The control's place and clip rectangle in the parent window's client coordinates (there
  // are no frame or document windows to hand out).
  virtual HRESULT GetWindowContext(RECT* position, RECT* clip) = 0;
  virtual HRESULT Scroll(SIZE extent) = 0;
  virtual HRESULT OnUIDeactivate(bool undoable) = 0;
  virtual HRESULT OnInPlaceDeactivate() = 0;
  virtual HRESULT DiscardUndoState() = 0;
  virtual HRESULT DeactivateAndUndo() = 0;
  virtual HRESULT OnPosRectChange(const RECT* position) = 0;

 protected:
  ~IOleInPlaceSite() = default;
};

inline constexpr uint32_t ACTIVATE_WINDOWLESS = 1;

class IOleInPlaceSiteEx : public IOleInPlaceSite {
 public:
  using Parent = IOleInPlaceSite;
  static constexpr Guid kIid = MakeGuid("{9C2CAD80-3424-11CF-B670-00AA004CD6D8}");
  // noRedraw receives whether the control need not repaint itself.
  virtual HRESULT OnInPlaceActivateEx(bool* noRedraw, uint32_t flags) = 0;
  virtual HRESULT OnInPlaceDeactivateEx(bool noRedraw) = 0;
  virtual HRESULT RequestUIActivate() = 0;

 protected:
  ~IOleInPlaceSiteEx() = default;
};

class IOleInPlaceSiteWindowless : public IOleInPlaceSiteEx {
 public:
  using Parent = IOleInPlaceSiteEx;
  static constexpr Guid kIid = MakeGuid("{922EADA0-3424-11CF-B670-00AA004CD6D8}");
  // S_OK lets the control run without a window; S_FALSE makes it create one.
  virtual HRESULT CanWindowlessActivate() = 0;

 protected:
  ~IOleInPlaceSiteWindowless() = default;
};

class IOleInPlaceObject : public IOleWindow {
 public:
  using Parent = IOleWindow;
  static constexpr Guid kIid = MakeGuid("{00000113-0000-0000-C000-000000000046}");
  // Leaves the in-place state: the control's window is destroyed.
  virtual HRESULT InPlaceDeactivate() = 0;
  virtual HRESULT UIDeactivate() = 0;
  // Moves the control's window to position (parent client coordinates).
  virtual HRESULT SetObjectRects(const RECT* position, const RECT* clip) = 0;
  virtual HRESULT ReactivateAndUndo() = 0;

 protected:
  ~IOleInPlaceObject() = default;
};

class IOleInPlaceActiveObject : public IOleWindow {
 public:
  using Parent = IOleWindow;
  static constexpr Guid kIid = MakeGuid("{00000117-0000-0000-C000-000000000046}");
  // S_OK when the control used the keystroke, S_FALSE when the container should.
  virtual HRESULT TranslateAccelerator(MSG* message) = 0;
  virtual HRESULT OnFrameWindowActivate(bool activate) = 0;
  virtual HRESULT OnDocWindowActivate(bool activate) = 0;
  virtual HRESULT EnableModeless(bool enable) = 0;

 protected:
  ~IOleInPlaceActiveObject() = default;
};

class IOleControl : public IUnknown {
 public:
  static constexpr Guid kIid = MakeGuid("{B196B288-BAB4-101A-B69C-00AA00341D07}");
  virtual HRESULT GetControlInfo(CONTROLINFO* info) = 0;
  virtual HRESULT OnMnemonic(MSG* message) = 0;
  // An ambient property changed (DISPID_UNKNOWN: several did).
  virtual HRESULT OnAmbientPropertyChange(DISPID id) = 0;
  // While frozen (a count: each true is matched by a false) the control fires no events.
  virtual HRESULT FreezeEvents(bool freeze) = 0;

 protected:
  ~IOleControl() = default;
};

class IOleControlSite : public IUnknown {
 public:
  static constexpr Guid kIid = MakeGuid("{B196B289-BAB4-101A-B69C-00AA00341D07}");
  virtual HRESULT OnControlInfoChanged() = 0;
  virtual HRESULT LockInPlaceActive(bool lock) = 0;
  virtual HRESULT GetExtendedControl(IDispatch** control) = 0;
  virtual HRESULT TransformCoords(POINTL* himetric, POINTF* container, uint32_t flags) = 0;
  // A keystroke the control offers its container first: S_OK when the container used it.
  // modifiers: 1 Shift, 2 Ctrl, 4 Alt.
  virtual HRESULT TranslateAccelerator(MSG* message, uint32_t modifiers) = 0;
  virtual HRESULT OnFocus(bool gotFocus) = 0;
  virtual HRESULT ShowPropertyFrame() = 0;

 protected:
  ~IOleControlSite() = default;
};

class ISimpleFrameSite : public IUnknown {
 public:
  static constexpr Guid kIid = MakeGuid("{742B0E01-14E6-101B-914E-00AA00300CAB}");
  // S_OK with result set: the message was handled; S_FALSE: the control handles it too.
  virtual HRESULT PreMessageFilter(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result,
                                   uint32_t* cookie) = 0;
  virtual HRESULT PostMessageFilter(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result,
                                    uint32_t cookie) = 0;

 protected:
  ~ISimpleFrameSite() = default;
};

}  // namespace zep::platform::automation
