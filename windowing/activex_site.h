#pragma once
// The container side of a hosted ActiveX control: the site through which the control talks to
// its form (never activated windowless; keys it hands back go through the form's keyboard
// handling; a simple frame's notifications go to the window that contains it; coordinates in
// HIMETRIC on the control's own window), the event sink that carries the control's events to
// its `CKazActiveXWnd`, and the creation of the control in place in a child window.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/window/types.h"
#include "windowing/activex_automation.h"

namespace zep::kaz {

class CKazActiveXWnd;

// What creating a control needs besides its class.
struct ControlCreation {
  platform::CLSID clsid;
  uint32_t style = 0;
  window::RECT rect;
  window::HWND parent = 0;
  int32_t id = 0;
  const std::vector<uint8_t>* persisted = nullptr;  // the persisted state, or null: a new control
  const std::vector<uint8_t>* licence = nullptr;    // the licence key's bytes, or null
};

// The XFORMCOORDS flags.
inline constexpr uint32_t kXformPosition = 1;
inline constexpr uint32_t kXformSize = 2;
inline constexpr uint32_t kXformHimetricToContainer = 4;
inline constexpr uint32_t kXformContainerToHimetric = 8;

class CKazOleControlSite {
 public:
  // Creates the control, loads its persisted state (or initialises it new), connects the event
  // sink and activates it in place in a window of its own; null with the failure's code.
  static CKazOleControlSite* CreateControl(CKazActiveXWnd& owner, const ControlCreation& creation,
                                           platform::HRESULT& failure);

  // The window the control shows now (it may have re-created it), 0 when none.
  window::HWND ControlWindow() const;
  // Enters the site in its container's map under the control's current window.
  void Rekey(window::HWND now);
  // The site of a window in its container window's map, or null.
  static CKazOleControlSite* SiteOf(window::HWND container, window::HWND control);
  void UIDeactivate();
  // The control's window object went: the control is closed and the site goes.
  void ControlGone();
  // The control's OLEMISC flags.
  uint32_t MiscStatus() const;
  platform::IUnknown* Control() const { return control_.get(); }

  // IOleControlSite::TransformCoords, on the control's own window.
  platform::HRESULT TransformCoords(int32_t himetric[2], float container[2], uint32_t flags);
  // IOleControlSite::TranslateAccelerator: S_OK when the form's keyboard handling took it.
  platform::HRESULT TranslateAccelerator(const window::MSG& msg, uint32_t modifiers);
  // ISimpleFrameSite::PreMessageFilter.
  platform::HRESULT PreMessageFilter(window::HWND window, window::UINT message, window::WPARAM wParam,
                                     window::LPARAM lParam, window::LRESULT* result, uint32_t* cookie);
  // IOleInPlaceSiteWindowless::CanWindowlessActivate: never.
  platform::HRESULT CanWindowlessActivate() const { return platform::S_FALSE; }

  CKazActiveXWnd* Owner() const { return owner_; }

 private:
  CKazOleControlSite() = default;
  ~CKazOleControlSite();
  struct Interfaces;  // the COM faces of the site

  CKazActiveXWnd* owner_ = nullptr;
  window::HWND container_ = 0;
  window::HWND keyedAs_ = 0;
  platform::ComPtr<platform::IUnknown> control_;
  Interfaces* faces_ = nullptr;
  uint32_t sinkCookie_ = 0;
  platform::IID sinkIid_{};
  uint32_t miscStatus_ = 0;
};

// The class's full user-type name, or empty when it has none.
std::string UserTypeName(const platform::CLSID& clsid);

// The PropertyBag property: the control's persistent state saved to a file and loaded back.
bool SaveProperties(CKazActiveXWnd& control, const std::string& fileName);
bool LoadProperties(CKazActiveXWnd& control, const std::string& fileName);

}  // namespace zep::kaz
