#pragma once
// Hosting the test controls as a container does: made through their manifests in the build
// tree, driven by name, with an event sink that records (and may change) what it receives and
// a site that answers the in-place and control-site calls.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/automation/connection.h"
#include "platform/automation/control_loader.h"
#include "platform/automation/dispatch.h"
#include "platform/automation/ole_control.h"
#include "tests/platform/automation/controls/test_control_ids.h"

namespace zep::platform::automation::testing {

// A control made through its manifest (the test's manifest directory is the build tree's).
ComPtr<IDispatch> MakeControl(const CLSID& clsid);

// Calls by name; the value of a get or method, as the call left it.
HRESULT Get(IDispatch* control, std::string_view name, Variant* value);
HRESULT Put(IDispatch* control, std::string_view name, const VARIANT& value, EXCEPINFO* exception = nullptr);
HRESULT CallMethod(IDispatch* control, std::string_view name, std::initializer_list<const VARIANT*> arguments,
            Variant* result = nullptr, EXCEPINFO* exception = nullptr, uint32_t* argumentError = nullptr);

// An event sink of one outgoing interface: records each event ("<DISPID>(<arg>,<arg>)", the
// arguments as text) and then calls the handler, which may write through by-reference
// arguments.
class Sink final : public ComObject<IDispatch> {
 public:
  explicit Sink(const IID& events) : events_(events) {}
  HRESULT QueryInterface(const IID& iid, void** object) override;
  HRESULT GetTypeInfoCount(uint32_t* count) override;
  HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(const IID&, OLECHAR**, uint32_t, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID member, const IID&, LCID, uint16_t flags, DISPPARAMS* parameters, VARIANT*, EXCEPINFO*,
                 uint32_t*) override;

  std::function<void(DISPID, DISPPARAMS&)> handler;
  std::vector<std::string> seen;

 private:
  IID events_;
};

// Connects a sink to the control's events; the cookie.
uint32_t Connect(IDispatch* control, const IID& events, Sink* sink);

// A container's site for one control in a window-layer parent window. Records the calls that
// matter to hosting ("CanWindowlessActivate", "TranslateAccelerator", "PreMessageFilter").
class Site final : public ComObject<IOleClientSite, IOleInPlaceSiteWindowless, IOleControlSite, ISimpleFrameSite,
                                    IDispatch> {
 public:
  Site(HWND parent, RECT place) : parent_(parent), place_(place) {}

  // IOleClientSite
  HRESULT SaveObject() override { return S_OK; }
  HRESULT ShowObject() override { return S_OK; }
  HRESULT OnShowWindow(bool) override { return S_OK; }
  HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }
  // IOleWindow and the in-place sites
  HRESULT GetWindow(HWND* window) override;
  HRESULT ContextSensitiveHelp(bool) override { return E_NOTIMPL; }
  HRESULT CanInPlaceActivate() override { return S_OK; }
  HRESULT OnInPlaceActivate() override;
  HRESULT OnUIActivate() override { return S_OK; }
  HRESULT GetWindowContext(RECT* position, RECT* clip) override;
  HRESULT Scroll(SIZE) override { return E_NOTIMPL; }
  HRESULT OnUIDeactivate(bool) override { return S_OK; }
  HRESULT OnInPlaceDeactivate() override;
  HRESULT DiscardUndoState() override { return S_OK; }
  HRESULT DeactivateAndUndo() override { return S_OK; }
  HRESULT OnPosRectChange(const RECT*) override { return S_OK; }
  HRESULT OnInPlaceActivateEx(bool* noRedraw, uint32_t) override;
  HRESULT OnInPlaceDeactivateEx(bool) override { return OnInPlaceDeactivate(); }
  HRESULT RequestUIActivate() override { return S_OK; }
  HRESULT CanWindowlessActivate() override;
  // IOleControlSite: keys offered back are recorded and taken when takeKeys is set;
  // coordinates are HIMETRIC at 96 dots per inch.
  HRESULT OnControlInfoChanged() override { return S_OK; }
  HRESULT LockInPlaceActive(bool) override { return E_NOTIMPL; }
  HRESULT GetExtendedControl(IDispatch**) override { return E_NOTIMPL; }
  HRESULT TransformCoords(POINTL* himetric, POINTF* container, uint32_t flags) override;
  HRESULT TranslateAccelerator(MSG* message, uint32_t modifiers) override;
  HRESULT OnFocus(bool) override { return S_OK; }
  HRESULT ShowPropertyFrame() override { return E_NOTIMPL; }
  // ISimpleFrameSite: WM_COMMAND is answered with frameAnswer.
  HRESULT PreMessageFilter(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result,
                           uint32_t* cookie) override;
  HRESULT PostMessageFilter(HWND, UINT, WPARAM, LPARAM, LRESULT*, uint32_t) override { return E_NOTIMPL; }
  // IDispatch: the ambient properties (user mode).
  HRESULT GetTypeInfoCount(uint32_t* count) override;
  HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(const IID&, OLECHAR**, uint32_t, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID member, const IID&, LCID, uint16_t flags, DISPPARAMS* parameters, VARIANT* result,
                 EXCEPINFO*, uint32_t*) override;

  bool userMode = true;
  bool takeKeys = false;
  LRESULT frameAnswer = 0;
  std::vector<std::string> calls;

 private:
  HWND parent_;
  RECT place_;
};

// A top-level window of the window layer to host controls in.
HWND MakeContainerWindow();

}  // namespace zep::platform::automation::testing
