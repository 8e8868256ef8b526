// Test control "ZepTest.Frame": a simple frame whose window holds an inner window, as
// controls built on a reflecting frame do (the outer window's class is
// "CtlFrameWork_ReflectWindow"); a put of Style destroys both windows and makes new ones in
// their place. Notifications its inner window receives go to the site's simple-frame filter
// first; Convert asks the site to transform coordinates.
#include <string>

#include "tests/platform/automation/controls/test_control.h"

namespace zep::testcontrols {
namespace {

constexpr CLSID kClsid = kFrameClsid;
constexpr IID kFaceIid = MakeGuid("{5A3E0C01-7D2B-4F11-9C3A-2E6B1D000012}");
constexpr IID kEventsIid = kFrameEventsIid;
constexpr const char* kOuterClass = "CtlFrameWork_ReflectWindow";
constexpr const char* kInnerClass = "ZepTestFrameInner";

namespace Id {
constexpr DISPID Style = 1, Caption = 2, Generation = 3, InnerWindow = 4;
constexpr DISPID Notify = 10, Convert = 11;
}  // namespace Id

// A control with two nested windows: the base class keeps the outer one and inner_ the inner one.
// Both are attached to the same object, which is how the static InnerProc gets back to it from a
// window handle. style_ and caption_ are the saved state; place_, inner_ and generation_ belong to
// the running windows and are not saved.
class FrameControl final : public ControlBase {
 public:
  // InitState is virtual, and a call from the base constructor would not reach this override, so
  // it is made here.
  FrameControl() : ControlBase(Class()) { InitState(); }

  static const ControlClass& Class() {
    // Built once on first use and shared by the controls of this class. Generation and InnerWindow
    // are bound with a getter alone.
    static const ControlClass type = [] {
      ControlClass t;
      t.clsid = kClsid;
      t.face = InterfaceBuilder("IZepTestFrame", kFaceIid)
                   .Property(Id::Style, "Style", VT_I4, Bind(&FrameControl::GetStyle), Bind(&FrameControl::PutStyle))
                   .Property(Id::Caption, "Caption", VT_BSTR, Bind(&FrameControl::GetCaption),
                             Bind(&FrameControl::PutCaption))
                   .Property(Id::Generation, "Generation", VT_I4, Bind(&FrameControl::GetGeneration))
                   .Property(Id::InnerWindow, "InnerWindow", VT_I4, Bind(&FrameControl::GetInnerWindow))
                   .Method(Id::Notify, "Notify", VT_I4, {{"Code", VT_I4}}, Bind(&FrameControl::Notify))
                   .Method(Id::Convert, "Convert", VT_BSTR, {{"X", VT_R8}, {"Y", VT_R8}, {"Flags", VT_I4}},
                           Bind(&FrameControl::Convert))
                   .Build();
      t.events = InterfaceBuilder("DZepTestFrameEvents", kEventsIid).Event(DISPID_CLICK, "Click", {}).Build();
      t.classInfo = ClassBuilder("ZepTestFrame", kClsid)
                        .Implements(t.face.get(), IMPLTYPEFLAG_FDEFAULT)
                        .Implements(t.events.get(), IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE)
                        .Build();
      t.miscStatus = OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_SETCLIENTSITEFIRST | OLEMISC_SIMPLEFRAME | OLEMISC_INSIDEOUT;
      return t;
    }();
    return type;
  }

 protected:
  HWND CreateControlWindow(HWND parent, const RECT& position) override {
    RegisterWindowClass(kOuterClass, &FrameControl::OuterProc);
    RegisterWindowClass(kInnerClass, &FrameControl::InnerProc);
    // The position is kept because MakeWindows reads it, both now and when PutStyle builds the
    // windows again.
    place_ = position;
    return MakeWindows(parent);
  }

  void SaveState(PropertyWriter& out) const override {
    // The names written here are the ones LoadState looks up, so the two have to change together.
    out.Put("Style", style_);
    out.Put("Caption", caption_);
  }
  bool LoadState(const PropertyReader& in) override {
    const VARIANT* style = in.Find("Style");
    const VARIANT* caption = in.Find("Caption");
    Variant s, c;
    // Both values are converted into temporaries before either member is touched, so a missing or
    // unconvertible one leaves the control's state as it was.
    if (!style || !caption || Failed(VariantChangeType(&s, style, 0, VT_I4)) ||
        Failed(VariantChangeType(&c, caption, 0, VT_BSTR))) {
      return false;
    }
    style_ = std::move(s);
    caption_ = std::move(c);
    return true;
  }
  void InitState() override {
    style_ = Variant::I4(0);
    caption_ = Variant::Utf8("Frame");
  }

 private:
  HWND MakeWindows(HWND parent) {
    using namespace zep::window;
    HWND outer = CreateWindowEx(0, kOuterClass, caption_.Text(), WS_CHILD | WS_VISIBLE | WS_TABSTOP, place_.left,
                                place_.top, place_.Width(), place_.Height(), parent, 0);
    if (!outer) return 0;
    // The control is attached after creation, so messages sent while the window is being made may
    // find no control; InnerProc checks for that.
    Attach(outer, this);
    inner_ = CreateWindowEx(0, kInnerClass, "", WS_CHILD | WS_VISIBLE, 0, 0, place_.Width(), place_.Height(), outer, 0);
    // Without an inner window the outer one is still returned; inner_ is then 0 and Notify answers
    // E_FAIL.
    if (inner_) Attach(inner_, this);
    return outer;
  }

  HRESULT GetStyle(Call& call) { return Answer(call, style_); }
  // A new style makes new windows: the old ones go and new ones take their place.
  HRESULT PutStyle(Call& call) {
    style_ = Variant(call.Arg(0));
    SetDirty();
    HWND old = Window();
    // Before there is a window, the put just stores the value and the generation stays as it is.
    if (old) {
      zep::window::RECT rect;
      zep::window::GetWindowRect(old, rect);
      zep::window::POINT corner{rect.left, rect.top};
      // GetWindowRect gives screen coordinates, but a child is placed relative to its parent. With
      // the parent's client corner at (100, 50), a 60 by 20 window at (110, 70) yields a place_ of
      // (10, 20) to (70, 40).
      zep::window::ScreenToClient(ParentWindow(), corner);
      place_ = RECT{corner.x, corner.y, corner.x + rect.Width(), corner.y + rect.Height()};
      HWND made = MakeWindows(ParentWindow());
      // MakeWindows returns 0 before it changes inner_, so on failure the old pair is still in
      // use.
      if (!made) return E_FAIL;
      // The new window takes over before the old one is destroyed, so messages sent by the
      // destruction meet a control that already has its new pair.
      ReplaceWindow(made);
      zep::window::DestroyWindow(old);
      // Counts replacements, not windows: it is 0 for the first pair and 2 after two puts of Style
      // on a live control.
      ++generation_;
    }
    return S_OK;
  }
  HRESULT GetCaption(Call& call) { return Answer(call, caption_); }
  HRESULT PutCaption(Call& call) {
    caption_ = Variant(call.Arg(0));
    // With no window yet, the caption waits in caption_ until MakeWindows passes it on as the
    // title.
    if (Window()) zep::window::SetWindowText(Window(), caption_.Text());
    SetDirty();
    return S_OK;
  }
  HRESULT GetGeneration(Call& call) { return Answer(call, Variant::I4(generation_)); }
  HRESULT GetInnerWindow(Call& call) { return Answer(call, Variant::I4(static_cast<int32_t>(inner_))); }

  // Sends WM_COMMAND with the code to the inner window; its answer.
  HRESULT Notify(Call& call) {
    if (!inner_) return E_FAIL;
    // The code goes into the high word, where WM_COMMAND carries notifications: code 5 is sent as
    // 0x50000. InnerProc returns -1 when the site does not answer.
    auto answer = zep::window::SendMessage(inner_, zep::window::WM_COMMAND, static_cast<uint32_t>(call.Arg(0).i4) << 16, 0);
    return Answer(call, Variant::I4(static_cast<int32_t>(answer)));
  }

  // The site's TransformCoords of (X, Y): HIMETRIC to container with XFORMCOORDS_HIMETRICTOCONTAINER,
  // else container to HIMETRIC. "x,y" of the result.
  HRESULT Convert(Call& call) {
    ComPtr<IOleControlSite> site;
    if (!Site() || Failed(Site()->QueryInterface(IOleControlSite::kIid, site.PutVoid())) || !site) return E_NOINTERFACE;
    auto flags = static_cast<uint32_t>(call.Arg(2).i4);
    POINTL himetric;
    POINTF container;
    // Only the source side is filled from X and Y; the other structure receives the result. At 96
    // dots per inch, (2540, 1270) in HIMETRIC is one inch by half an inch and comes back as
    // "96,48".
    if (flags & XFORMCOORDS_HIMETRICTOCONTAINER) {
      himetric = POINTL{static_cast<int32_t>(call.Arg(0).r8), static_cast<int32_t>(call.Arg(1).r8)};
    } else {
      container = POINTF{static_cast<float>(call.Arg(0).r8), static_cast<float>(call.Arg(1).r8)};
    }
    HRESULT result = site->TransformCoords(&himetric, &container, flags);
    if (Failed(result)) return result;
    std::string text = (flags & XFORMCOORDS_HIMETRICTOCONTAINER)
                           ? Variant::R8(container.x).Text() + "," + Variant::R8(container.y).Text()
                           : std::to_string(himetric.x) + "," + std::to_string(himetric.y);
    return Answer(call, Variant::Utf8(text));
  }

  static LRESULT OuterProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return zep::window::DefWindowProc(window, message, wParam, lParam);
  }

  static LRESULT InnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    FrameControl* self = ControlOf<FrameControl>(window);
    if (self) {
      switch (message) {
        case zep::window::WM_COMMAND:
        case zep::window::WM_NOTIFY: {
          ComPtr<ISimpleFrameSite> frame;
          if (self->Site()) self->Site()->QueryInterface(ISimpleFrameSite::kIid, frame.PutVoid());
          LRESULT result = 0;
          uint32_t cookie = 0;
          // S_OK means the site has dealt with the message, so its result is the answer. Any other
          // code, or a site without the interface, falls through to -1.
          if (frame && frame->PreMessageFilter(window, message, wParam, lParam, &result, &cookie) == S_OK) return result;
          return -1;  // nobody answered
        }
        case zep::window::WM_LBUTTONDOWN:
          zep::window::SetFocus(window);
          self->Fire(DISPID_CLICK, {});
          return 0;
        case zep::window::WM_DESTROY:
          // During a put of Style, inner_ already names the new window when the old one is
          // destroyed; without the comparison the new handle would be lost.
          if (self->inner_ == window) self->inner_ = 0;
          break;
        default:
          break;
      }
    }
    return zep::window::DefWindowProc(window, message, wParam, lParam);
  }

  Variant style_, caption_;
  RECT place_;
  HWND inner_ = 0;
  int32_t generation_ = 0;
};

}  // namespace
}  // namespace zep::testcontrols

// C linkage and default visibility keep the plain name exported, so that it can be looked up in
// the loaded library.
extern "C" __attribute__((visibility("default"))) zep::platform::HRESULT ZepControlGetClassObject(
    const zep::platform::CLSID& clsid, const zep::platform::IID& iid, void** object) {
  using namespace zep::testcontrols;
  // Each call of the lambda makes a fresh control. The cast by way of IDispatch settles which
  // IUnknown is handed out.
  return ClassObject(clsid, kClsid, [] { return static_cast<IUnknown*>(static_cast<IDispatch*>(new FrameControl)); },
                     iid, object);
}
