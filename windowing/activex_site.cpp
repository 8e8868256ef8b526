// The site of a hosted ActiveX control and the control's creation in place on its form.
#include "windowing/activex_site.h"

#include <map>

#include "platform/window/gdi.h"
#include "platform/window/gdi_constants.h"
#include "platform/window/messages.h"
#include "platform/window/window.h"
#include "windowing/activex.h"
#include "windowing/activex_properties_file.h"
#include "windowing/image_files.h"

namespace zep::kaz {

using platform::HRESULT;
using platform::IID;

namespace {

// The container's map of sites by window handle, per container window.
std::map<HWND, std::map<HWND, CKazOleControlSite*>>& Containers() {
  // The outer key is the container window, the inner key the control's window. The pointers do not
  // own their sites: Rekey enters and moves them, and ControlGone takes a site out before deleting
  // it.
  static std::map<HWND, std::map<HWND, CKazOleControlSite*>> containers;
  return containers;
}

// The form's keyboard handling for a key a control hands back: Tab walks the form's tab order
// when the form moves focus with Tab, other keys go to its accelerators. True when consumed.
bool PreTranslateActiveXMessage(CKazActiveXWnd& control, const window::MSG& msg) {
  CKazRuntimeApp& app = App();
  HWND formWindow = control.formWindow;
  CKazFormWnd* form = app.FormObject(formWindow);
  // A form that is gone or disabled takes no keys, so the key stays with the control.
  if (form == nullptr || !window::IsWindowEnabled(formWindow)) return false;
  // Once the form moves focus with Tab, the answer of HandleTabKey is final: a Tab it does not
  // consume is not tried as an accelerator. Without DialogMotion, Tab falls through to the
  // accelerators like any other key.
  if (msg.message == window::WM_KEYDOWN && (msg.wParam & 0xFFFF) == window::VK_TAB && form->DialogMotion()) {
    return app.HandleTabKey(formWindow, control.hwnd, app.settings.enableControlEventsOnTabKey) != 0;
  }
  if (msg.message == window::WM_KEYDOWN || msg.message == window::WM_SYSKEYDOWN || msg.message == window::WM_SYSCHAR) {
    return app.HandleAccelerator(formWindow, msg, app.settings.enableControlEventsOnAccel) != 0;
  }
  return false;
}

}  // namespace

// The COM faces of a site: the client site, the in-place site (never windowless), the control
// site, the simple-frame site and the ambient properties.
struct CKazOleControlSite::Interfaces final
    : public platform::ComObject<ax::IOleClientSite, ax::IOleInPlaceSiteWindowless, ax::IOleControlSite,
                                 ax::ISimpleFrameSite, ax::IDispatch> {
  // Null once the site is gone. The control may hold references to these faces longer than the
  // site lives, so methods that need the site test this first.
  CKazOleControlSite* site = nullptr;
  // Starts as the creation rectangle and is replaced by OnPosRectChange; GetWindowContext answers
  // it both as the place and as the clip.
  window::RECT position;

  // IOleClientSite
  HRESULT SaveObject() override { return platform::E_NOTIMPL; }
  HRESULT ShowObject() override { return platform::S_OK; }
  HRESULT OnShowWindow(bool) override { return platform::S_OK; }
  HRESULT RequestNewObjectLayout() override { return platform::E_NOTIMPL; }
  // IOleWindow
  HRESULT GetWindow(HWND* window) override {
    if (window == nullptr) return platform::E_POINTER;
    *window = site != nullptr ? site->container_ : 0;
    return platform::S_OK;
  }
  HRESULT ContextSensitiveHelp(bool) override { return platform::E_NOTIMPL; }
  // IOleInPlaceSite and its extensions
  HRESULT CanInPlaceActivate() override { return platform::S_OK; }
  HRESULT OnInPlaceActivate() override { return platform::S_OK; }
  HRESULT OnUIActivate() override { return platform::S_OK; }
  HRESULT GetWindowContext(window::RECT* place, window::RECT* clip) override {
    if (place != nullptr) *place = position;
    if (clip != nullptr) *clip = position;
    return platform::S_OK;
  }
  HRESULT Scroll(window::SIZE) override { return platform::E_NOTIMPL; }
  HRESULT OnUIDeactivate(bool) override { return platform::S_OK; }
  HRESULT OnInPlaceDeactivate() override { return platform::S_OK; }
  HRESULT DiscardUndoState() override { return platform::S_OK; }
  HRESULT DeactivateAndUndo() override { return platform::E_NOTIMPL; }
  HRESULT OnPosRectChange(const window::RECT* place) override {
    if (place == nullptr) return platform::E_POINTER;
    position = *place;
    return platform::S_OK;
  }
  HRESULT OnInPlaceActivateEx(bool* noRedraw, uint32_t) override {
    if (noRedraw != nullptr) *noRedraw = false;
    return platform::S_OK;
  }
  HRESULT OnInPlaceDeactivateEx(bool) override { return platform::S_OK; }
  HRESULT RequestUIActivate() override { return platform::S_OK; }
  HRESULT CanWindowlessActivate() override { return platform::S_FALSE; }  // the control must make a window
  // IOleControlSite
  HRESULT OnControlInfoChanged() override { return platform::S_OK; }
  HRESULT LockInPlaceActive(bool) override { return platform::E_NOTIMPL; }
  HRESULT GetExtendedControl(ax::IDispatch**) override { return platform::E_NOTIMPL; }
  HRESULT TransformCoords(ax::POINTL* himetric, ax::POINTF* container, uint32_t flags) override {
    if (site == nullptr || himetric == nullptr || container == nullptr) return platform::E_POINTER;
    // The site works on plain arrays, so the values are copied in and back out. It changes just
    // the side it converts to, so the other pair, or both when the flags are invalid, returns with
    // its old values.
    int32_t h[2] = {himetric->x, himetric->y};
    float c[2] = {container->x, container->y};
    HRESULT hr = site->TransformCoords(h, c, flags);
    himetric->x = h[0];
    himetric->y = h[1];
    container->x = c[0];
    container->y = c[1];
    return hr;
  }
  HRESULT TranslateAccelerator(window::MSG* message, uint32_t modifiers) override {
    if (site == nullptr || message == nullptr) return platform::E_NOTIMPL;
    return site->TranslateAccelerator(*message, modifiers);
  }
  HRESULT OnFocus(bool) override { return platform::S_OK; }
  HRESULT ShowPropertyFrame() override { return platform::E_NOTIMPL; }
  // ISimpleFrameSite
  HRESULT PreMessageFilter(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result,
                           uint32_t* cookie) override {
    if (site == nullptr) return platform::E_NOTIMPL;
    return site->PreMessageFilter(window, message, wParam, lParam, result, cookie);
  }
  HRESULT PostMessageFilter(HWND, UINT, WPARAM, LPARAM, LRESULT*, uint32_t) override { return platform::E_NOTIMPL; }
  // IDispatch: the ambient properties the form answers (the control runs in user mode).
  HRESULT GetTypeInfoCount(uint32_t* count) override {
    if (count != nullptr) *count = 0;
    return platform::S_OK;
  }
  HRESULT GetTypeInfo(uint32_t, ax::LCID, ax::ITypeInfo**) override { return platform::E_NOTIMPL; }
  HRESULT GetIDsOfNames(const IID&, ax::OLECHAR**, uint32_t, ax::LCID, ax::DISPID*) override {
    return platform::DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(ax::DISPID member, const IID&, ax::LCID, uint16_t flags, ax::DISPPARAMS*, ax::VARIANT* result,
                 ax::EXCEPINFO*, uint32_t*) override {
    if (!(flags & ax::DISPATCH_PROPERTYGET) || result == nullptr) return platform::DISP_E_MEMBERNOTFOUND;
    switch (member) {
      case ax::DISPID_AMBIENT_USERMODE:
        ax::VariantClear(result);
        result->vt = ax::VT_BOOL;
        // VARIANT_TRUE is -1, not 1, so a C++ true must not be stored here in its place.
        result->boolVal = ax::VARIANT_TRUE;
        return platform::S_OK;
      case ax::DISPID_AMBIENT_UIDEAD:
      case ax::DISPID_AMBIENT_SHOWGRABHANDLES:
      case ax::DISPID_AMBIENT_SHOWHATCHING:
        ax::VariantClear(result);
        result->vt = ax::VT_BOOL;
        result->boolVal = ax::VARIANT_FALSE;
        return platform::S_OK;
      default:
        // For an ambient property that is not answered, this code leaves the control to its own
        // default.
        return platform::DISP_E_MEMBERNOTFOUND;
    }
  }
};

namespace {

// The event sink: a dispatch object of the control's event interface whose Invoke hands each
// event to the control's `CKazActiveXWnd`.
class EventSink final : public ax::IDispatch {
 public:
  // The sink keeps the owner's identity number, not a pointer, because the control can hold the
  // sink after the owner is destroyed. Each event looks the owner up again and is dropped when the
  // lookup finds nothing.
  EventSink(uint32_t owner, const IID& events) : owner_(owner), events_(events) {}
  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (object == nullptr) return platform::E_POINTER;
    // The control may ask for its own event interface by identifier; it gets the same IDispatch
    // pointer, since events arrive through Invoke.
    if (iid == platform::IUnknown::kIid || iid == ax::IDispatch::kIid || iid == events_) {
      *object = static_cast<ax::IDispatch*>(this);
      AddRef();
      return platform::S_OK;
    }
    *object = nullptr;
    return platform::E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    uint32_t left = --refs_;
    // The count starts at 1 for the creator, and the private destructor leaves this as the one
    // place where a sink is deleted.
    if (left == 0) delete this;
    return left;
  }
  HRESULT GetTypeInfoCount(uint32_t* count) override {
    if (count != nullptr) *count = 0;
    return platform::S_OK;
  }
  HRESULT GetTypeInfo(uint32_t, ax::LCID, ax::ITypeInfo**) override { return platform::E_NOTIMPL; }
  HRESULT GetIDsOfNames(const IID&, ax::OLECHAR**, uint32_t, ax::LCID, ax::DISPID*) override {
    return platform::DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(ax::DISPID member, const IID&, ax::LCID, uint16_t, ax::DISPPARAMS* parameters, ax::VARIANT*,
                 ax::EXCEPINFO*, uint32_t*) override {
    // The control may be gone (its form destroyed) while its event is on the way.
    if (CKazActiveXWnd* control = ActiveXOfIdentity(owner_)) control->OnCmdMsg(member, parameters);
    return platform::S_OK;
  }

 private:
  ~EventSink() = default;
  std::atomic<uint32_t> refs_{1};
  uint32_t owner_;
  IID events_;
};

// The control's event interface: the default source interface of its class.
bool EventInterface(platform::IUnknown* control, IID& iid) {
  // Goes from the control to its class's type information and looks through the interfaces listed
  // there for the default source. A control that lacks any link of this chain gives false, which
  // CreateControl takes as having no events.
  platform::ComPtr<ax::IProvideClassInfo> provide;
  if (platform::Failed(control->QueryInterface(ax::IProvideClassInfo::kIid, provide.PutVoid()))) return false;
  platform::ComPtr<ax::ITypeInfo> classInfo;
  if (platform::Failed(provide->GetClassInfo(classInfo.Put())) || !classInfo) return false;
  ax::TYPEATTR* attr = nullptr;
  if (platform::Failed(classInfo->GetTypeAttr(&attr))) return false;
  bool found = false;
  for (uint32_t i = 0; i < attr->implTypeCount && !found; ++i) {
    int32_t flags = 0;
    if (platform::Failed(classInfo->GetImplTypeFlags(i, &flags))) continue;
    // Both bits must be set. With FDEFAULT as 1 and FSOURCE as 2 the mask is 3: the default
    // incoming interface has 1 and is skipped, an additional source has 2 and is skipped, and only
    // 3 passes.
    if ((flags & (ax::IMPLTYPEFLAG_FDEFAULT | ax::IMPLTYPEFLAG_FSOURCE)) !=
        (ax::IMPLTYPEFLAG_FDEFAULT | ax::IMPLTYPEFLAG_FSOURCE)) {
      continue;
    }
    ax::HREFTYPE ref = 0;
    platform::ComPtr<ax::ITypeInfo> events;
    if (platform::Failed(classInfo->GetRefTypeOfImplType(i, &ref)) ||
        platform::Failed(classInfo->GetRefTypeInfo(ref, events.Put())) || !events) {
      continue;
    }
    ax::TYPEATTR* eventAttr = nullptr;
    if (platform::Succeeded(events->GetTypeAttr(&eventAttr))) {
      // The identifier is copied out before ReleaseTypeAttr, because the attribute block belongs
      // to the type information.
      iid = eventAttr->guid;
      found = true;
      events->ReleaseTypeAttr(eventAttr);
    }
  }
  // The skips above are `continue`, not `return`, so the class attributes are released on every
  // way out of the loop.
  classInfo->ReleaseTypeAttr(attr);
  return found;
}

template <typename I>
platform::ComPtr<I> Query(platform::IUnknown* object) {
  // A null object or an unsupported interface both give a null pointer, so callers test the result
  // instead of an HRESULT.
  platform::ComPtr<I> out;
  if (object != nullptr) object->QueryInterface(I::kIid, out.PutVoid());
  return out;
}

}  // namespace

// The order matters: create the object, give it the site, load or initialise it, connect the
// events, activate it, then adjust and register its window. On success the returned site stays
// alive until ControlGone; on failure nothing is left behind and `failure` holds the code.
CKazOleControlSite* CKazOleControlSite::CreateControl(CKazActiveXWnd& owner, const ControlCreation& creation,
                                                      HRESULT& failure) {
  ax::BSTR licence = nullptr;
  if (creation.licence != nullptr && !creation.licence->empty()) {
    // The key is handled as raw bytes, so the string is allocated by byte length, without
    // conversion to wide characters. It stays null when there is no key.
    licence = ax::SysAllocStringByteLen(reinterpret_cast<const char*>(creation.licence->data()),
                                        static_cast<uint32_t>(creation.licence->size()));
  }
  platform::ComPtr<platform::IUnknown> control;
  failure = ax::CreateControl(creation.clsid, licence, platform::IUnknown::kIid, control.PutVoid());
  ax::SysFreeString(licence);
  if (platform::Failed(failure) || !control) return nullptr;
  // A control without IOleObject could be neither sited nor activated, so it is refused before a
  // site exists that would need undoing.
  auto object = Query<ax::IOleObject>(control.get());
  if (!object) {
    failure = platform::E_NOINTERFACE;
    return nullptr;
  }
  auto* site = new CKazOleControlSite;
  site->owner_ = &owner;
  site->container_ = creation.parent;
  site->control_ = control;
  site->faces_ = new Interfaces;
  site->faces_->site = site;
  site->faces_->position = creation.rect;
  // From here on a failure must go through this helper: ControlGone closes the control, frees the
  // faces and deletes the site, so `site` must not be touched afterwards.
  auto fail = [&](HRESULT hr) {
    failure = hr;
    site->ControlGone();
    return nullptr;
  };
  object->GetMiscStatus(ax::DVASPECT_CONTENT, &site->miscStatus_);
  // The site is set before Load or InitNew, so that the control can already ask for ambient
  // properties while it initialises.
  object->SetClientSite(site->faces_);
  // The persisted state, or a new control.
  if (auto init = Query<ax::IPersistStreamInit>(control.get())) {
    // IPersistStreamInit expects either Load or InitNew, not both. A persisted state that is
    // present but empty counts as none and leads to InitNew.
    HRESULT hr = platform::S_OK;
    if (creation.persisted != nullptr && !creation.persisted->empty()) {
      platform::ComPtr<platform::IStream> stream;
      hr = ax::CreateStreamOnBytes(*creation.persisted, stream.Put());
      if (platform::Succeeded(hr)) hr = init->Load(stream.get());
    } else {
      hr = init->InitNew();
    }
    if (platform::Failed(hr)) return fail(hr);
  } else if (auto persist = Query<ax::IPersistStream>(control.get());
             persist && creation.persisted != nullptr && !creation.persisted->empty()) {
    // IPersistStream has no InitNew, so this branch runs only when there is state to load;
    // otherwise the control stays as it was created.
    platform::ComPtr<platform::IStream> stream;
    HRESULT hr = ax::CreateStreamOnBytes(*creation.persisted, stream.Put());
    if (platform::Succeeded(hr)) hr = persist->Load(stream.get());
    if (platform::Failed(hr)) return fail(hr);
  }
  // The events go to the sink; a control without events has no connection.
  IID events{};
  // A failing step in this block leaves the control without events but does not fail its creation.
  // The connection is made after loading and before activation, so events fired by DoVerb already
  // go to the sink.
  if (EventInterface(control.get(), events)) {
    if (auto points = Query<ax::IConnectionPointContainer>(control.get())) {
      platform::ComPtr<ax::IConnectionPoint> point;
      if (platform::Succeeded(points->FindConnectionPoint(events, point.Put())) && point) {
        auto* sink = new EventSink(owner.Identity(), events);
        // The interface is recorded together with the cookie, since ControlGone needs both to find
        // the same connection point and end the connection.
        if (platform::Succeeded(point->Advise(sink, &site->sinkCookie_))) site->sinkIid_ = events;
        // Gives up the creator's reference. After a successful Advise the connection point holds
        // its own; after a failed one this deletes the sink.
        sink->Release();
      }
    }
  }
  HRESULT hr = object->DoVerb(ax::OLEIVERB_INPLACEACTIVATE, nullptr, site->faces_, 0, creation.parent, &creation.rect);
  if (platform::Failed(hr)) return fail(hr);
  // Activation can succeed without a window, but the style, the identifier and the map of sites
  // all need one, so 0 counts as a failure.
  HWND hwnd = site->ControlWindow();
  if (hwnd == 0) return fail(platform::E_FAIL);
  // The style of the definition: shown or hidden, tab stop, group, disabled; the identifier.
  constexpr uint32_t kKept = window::WS_TABSTOP | window::WS_GROUP | window::WS_DISABLED;
  auto style = static_cast<uint32_t>(window::GetWindowLong(hwnd, window::GWL_STYLE));
  // The three kept bits come from the definition and the rest from the control. A control style
  // 0x50010000 (tab stop) with a definition of 0x50020000 (group) becomes 0x50000000 | 0x00020000
  // = 0x50020000. Visibility is left out of the mask because ShowWindow sets it below.
  window::SetWindowLong(hwnd, window::GWL_STYLE, static_cast<int64_t>((style & ~kKept) | (creation.style & kKept)));
  window::SetWindowLong(hwnd, window::GWL_ID, creation.id);
  window::ShowWindow(hwnd, (creation.style & window::WS_VISIBLE) ? window::SW_SHOW : window::SW_HIDE);
  site->Rekey(hwnd);
  return site;
}

CKazOleControlSite::~CKazOleControlSite() = default;

// The control is asked on each call and nothing is cached, because it may replace its window.
// Callers that keep the handle as a key must use Rekey after such a change.
HWND CKazOleControlSite::ControlWindow() const {
  auto in = Query<ax::IOleInPlaceObject>(control_.get());
  HWND window = 0;
  if (!in || platform::Failed(in->GetWindow(&window))) return 0;
  return window;
}

void CKazOleControlSite::Rekey(HWND now) {
  // This creates an empty map for a container seen for the first time, even when `now` is 0;
  // ControlGone removes it again.
  auto& sites = Containers()[container_];
  if (keyedAs_ != 0) {
    auto it = sites.find(keyedAs_);
    // The entry is erased only if it still names this site: window handles are reused, and another
    // site may have been entered under the old one.
    if (it != sites.end() && it->second == this) sites.erase(it);
  }
  keyedAs_ = now;
  if (now != 0) sites[now] = this;
}

CKazOleControlSite* CKazOleControlSite::SiteOf(HWND container, HWND control) {
  // Looks up with find rather than [], so that asking about an unknown container adds no empty
  // map.
  auto c = Containers().find(container);
  if (c == Containers().end()) return nullptr;
  auto s = c->second.find(control);
  return s == c->second.end() ? nullptr : s->second;
}

void CKazOleControlSite::UIDeactivate() {
  if (auto in = Query<ax::IOleInPlaceObject>(control_.get())) in->UIDeactivate();
}

uint32_t CKazOleControlSite::MiscStatus() const { return miscStatus_; }

void CKazOleControlSite::ControlGone() {
  // The site leaves the map first, so that SiteOf cannot return it while the calls below run code
  // of the control.
  Rekey(0);
  // Drops the container's map with its last site. This also covers a creation that failed before
  // the site was entered, where Rekey(0) has just made an empty map.
  if (auto c = Containers().find(container_); c != Containers().end() && c->second.empty()) Containers().erase(c);
  // Cleared before the control is closed, so a key handed back during the closing no longer
  // reaches the owner.
  owner_ = nullptr;
  if (control_) {
    // The cookie is 0 when Advise was not reached or failed. The events are disconnected before
    // Close, so those fired while closing are not delivered.
    if (sinkCookie_ != 0) {
      auto points = Query<ax::IConnectionPointContainer>(control_.get());
      platform::ComPtr<ax::IConnectionPoint> point;
      if (points && platform::Succeeded(points->FindConnectionPoint(sinkIid_, point.Put())) && point) {
        point->Unadvise(sinkCookie_);
      }
    }
    if (auto object = Query<ax::IOleObject>(control_.get())) {
      object->Close(ax::OLECLOSE_NOSAVE);
      object->SetClientSite(nullptr);
    }
    control_.Reset();
  }
  if (faces_ != nullptr) {
    // The control may still hold references to the faces, so Release does not necessarily delete
    // them. The back pointer is cleared first, because the site it names is deleted just below.
    faces_->site = nullptr;
    faces_->Release();
    faces_ = nullptr;
  }
  // The site deletes itself, so a caller must not use its pointer after ControlGone.
  delete this;
}

HRESULT CKazOleControlSite::TransformCoords(int32_t himetric[2], float container[2], uint32_t flags) {
  HWND hwnd = ControlWindow();
  window::HDC dc = window::GetDC(hwnd);
  window::SetMapMode(dc, window::MM_HIMETRIC);
  HRESULT hr = platform::S_OK;
  if (flags & kXformHimetricToContainer) {
    // The origin is converted along with the value, so that a size can be taken as the difference
    // of two points, free of any offset of the origin.
    window::POINT p[2] = {{0, 0}, {himetric[0], himetric[1]}};
    window::LPtoDP(dc, p, 2);
    if (flags & kXformSize) {
      container[0] = static_cast<float>(p[1].x - p[0].x);
      // HIMETRIC y grows upwards and device y downwards, so the difference is reversed to keep
      // heights positive. At 96 dots per inch a size of 2540 by 2540 maps to (96, -96) from an
      // origin of (0, 0), which gives 96 by 0 - (-96) = 96.
      container[1] = static_cast<float>(p[0].y - p[1].y);
    } else if (flags & kXformPosition) {
      // A position keeps the sign of the mapping: at 96 dots per inch (2540, -2540) becomes (96,
      // 96).
      container[0] = static_cast<float>(p[1].x);
      container[1] = static_cast<float>(p[1].y);
    } else {
      hr = platform::E_INVALIDARG;
    }
  } else if (flags & kXformContainerToHimetric) {
    // The float coordinates are cut to whole pixels before the mapping, so 10.9 is converted as
    // 10.
    window::POINT p[2] = {{0, 0}, {static_cast<int32_t>(container[0]), static_cast<int32_t>(container[1])}};
    window::DPtoLP(dc, p, 2);
    if (flags & kXformSize) {
      himetric[0] = p[1].x - p[0].x;
      // Reversed as in the other direction: a height of 96 pixels maps to about -2540, and 0 -
      // (-2540) gives a positive height again.
      himetric[1] = p[0].y - p[1].y;
    } else if (flags & kXformPosition) {
      himetric[0] = p[1].x;
      himetric[1] = p[1].y;
    } else {
      hr = platform::E_INVALIDARG;
    }
  } else {
    hr = platform::E_INVALIDARG;
  }
  window::ReleaseDC(hwnd, dc);
  return hr;
}

HRESULT CKazOleControlSite::TranslateAccelerator(const window::MSG& msg, uint32_t) {
  bool key = msg.message == window::WM_KEYDOWN || msg.message == window::WM_SYSKEYDOWN ||
             msg.message == window::WM_SYSCHAR;
  // The owner is null once ControlGone has begun; the key is then answered as not handled, like
  // one the form did not consume.
  if (key && owner_ != nullptr && PreTranslateActiveXMessage(*owner_, msg)) return platform::S_OK;
  return platform::E_NOTIMPL;
}

HRESULT CKazOleControlSite::PreMessageFilter(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                             LRESULT* result, uint32_t*) {
  if (message != window::WM_NOTIFY && message != window::WM_COMMAND) return platform::E_NOTIMPL;
  // SendMessage waits for the parent's answer, so the result of a notification can be handed back
  // to the control at once.
  LRESULT r = window::SendMessage(window::GetParent(hwnd), message, wParam, lParam);
  if (result != nullptr) *result = r;
  return platform::S_OK;
}

std::string UserTypeName(const platform::CLSID& clsid) {
  ax::BSTR name = nullptr;
  if (platform::Failed(ax::OleRegGetUserType(clsid, ax::USERCLASSTYPE_FULL, &name))) return {};
  // The text is converted to a string of its own before the system's string is freed.
  std::string text = ax::AnsiFromBstr(name);
  ax::SysFreeString(name);
  return text;
}

namespace {

// Saves or loads the control through IPersistStreamInit, else IPersistStream.
HRESULT SaveControl(platform::IUnknown* control, platform::IStream* stream) {
  // The true asks the control to clear its modified flag with the save. SaveControl and
  // LoadControl try the interfaces in the same order, so state is read back through the interface
  // that wrote it.
  if (auto init = Query<ax::IPersistStreamInit>(control)) return init->Save(stream, true);
  if (auto persist = Query<ax::IPersistStream>(control)) return persist->Save(stream, true);
  return platform::E_NOINTERFACE;
}
HRESULT LoadControl(platform::IUnknown* control, platform::IStream* stream) {
  if (auto init = Query<ax::IPersistStreamInit>(control)) return init->Load(stream);
  if (auto persist = Query<ax::IPersistStream>(control)) return persist->Load(stream);
  return platform::E_NOINTERFACE;
}

}  // namespace

bool SaveProperties(CKazActiveXWnd& control, const std::string& fileName) {
  CKazRuntimeApp& app = App();
  platform::ComPtr<platform::IStream> stream;
  // With a null handle the stream allocates its own growing memory, and the true frees that memory
  // when the stream is released.
  if (platform::Failed(ax::CreateStreamOnHGlobal(nullptr, true, stream.Put())) || !stream) {
    app.DeveloperError(kPropsStreamFailed);
    return false;
  }
  if (!control.control || platform::Failed(SaveControl(control.control.get(), stream.get()))) {
    app.DeveloperError(kPropsSaveFailed);
    return false;
  }
  uint64_t length = 0;
  // A move by 0 changes nothing and reports the position, which after the save is the number of
  // bytes written. The stream must then be rewound, or the first Read below would start at the end
  // and give nothing.
  stream->Seek(0, platform::STREAM_SEEK_CUR, &length);
  stream->Seek(0, platform::STREAM_SEEK_SET, nullptr);
  std::string error = WritePropertiesFile(FileSystemPath(fileName), control.classId, length,
                                          [&stream](uint8_t* out, uint32_t want) {
                                            uint32_t got = 0;
                                            // A failed read is reported as 0 bytes, which
                                            // WritePropertiesFile takes as a failure while data is
                                            // still due, so the target file is not replaced.
                                            if (platform::Failed(stream->Read(out, want, &got))) return 0u;
                                            return got;
                                          });
  if (!error.empty()) {
    app.DeveloperError(error);
    return false;
  }
  return true;
}

bool LoadProperties(CKazActiveXWnd& control, const std::string& fileName) {
  CKazRuntimeApp& app = App();
  platform::ComPtr<platform::IStream> stream;
  if (platform::Failed(ax::CreateStreamOnHGlobal(nullptr, true, stream.Put())) || !stream) {
    app.DeveloperError(kPropsStreamFailed);
    return false;
  }
  // The whole file goes into the stream before the control is touched, so a missing, damaged or
  // foreign file leaves the control's state as it was.
  std::string error = ReadPropertiesFile(FileSystemPath(fileName), control.classId,
                                         [&stream](const uint8_t* in, uint32_t n) {
                                           uint32_t written = 0;
                                           // A failed write answers 0, which differs from the
                                           // nonzero count asked for and so ends the reading with
                                           // an error.
                                           if (platform::Failed(stream->Write(in, n, &written))) return 0u;
                                           return written;
                                         });
  if (!error.empty()) {
    app.DeveloperError(error);
    return false;
  }
  // The writes left the position at the end, and the control loads from the current position.
  stream->Seek(0, platform::STREAM_SEEK_SET, nullptr);
  if (!control.control || platform::Failed(LoadControl(control.control.get(), stream.get()))) {
    app.DeveloperError(kPropsLoadFailed);
    return false;
  }
  return true;
}

}  // namespace zep::kaz
