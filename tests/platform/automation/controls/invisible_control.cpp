// Test control "ZepTest.Invisible": invisible at run time (its window is made hidden while
// the site's ambient user mode is on), with a method that raises DISP_E_EXCEPTION with its
// exception information, a property whose put raises one, and a Tick event. The same library
// holds "ZepTest.Licensed", the same control made only with its licence key.
#include <string>

#include "tests/platform/automation/controls/test_control.h"

namespace zep::testcontrols {
namespace {

// Serves two control classes from one C++ class; they differ in class id and name alone.
// ZepControlGetClassObject chooses by class id: the licensed id gets its own factory, and other
// ids go to ClassObject, which refuses whatever is not the plain id. Calls reach a control through
// the handlers bound in MakeClass, which read their arguments from Call and set the result with
// Answer. The one value kept between calls is interval_, which is also what is saved and loaded.
constexpr CLSID kClsid = kInvisibleClsid;
constexpr IID kFaceIid = MakeGuid("{5A3E0C01-7D2B-4F11-9C3A-2E6B1D000013}");
constexpr IID kEventsIid = kInvisibleEventsIid;
constexpr const char* kWindowClass = "ZepTestInvisible";
constexpr const char* kSource = "ZepTest.Invisible";

namespace Id {
// Tick may share the number 1 with Interval because events and members belong to separate
// interfaces.
constexpr DISPID Interval = 1, Visible = 2;
constexpr DISPID Fail = 10, Echo = 11, Trigger = 12;
constexpr DISPID Tick = 1;
}  // namespace Id

class InvisibleControl final : public ControlBase {
 public:
  // InitState is virtual and the base constructor could not reach this override, so it is called
  // here.
  explicit InvisibleControl(const ControlClass& type) : ControlBase(type) { InitState(); }

  static ControlClass MakeClass(const CLSID& clsid, const char* name) {
    ControlClass t;
    t.clsid = clsid;
    t.face = InterfaceBuilder("IZepTestInvisible", kFaceIid)
                 .Property(Id::Interval, "Interval", VT_I4, Bind(&InvisibleControl::GetInterval),
                           Bind(&InvisibleControl::PutInterval))
                 .Property(Id::Visible, "WindowVisible", VT_BOOL, Bind(&InvisibleControl::GetVisible))
                 .Method(Id::Fail, "Fail", VT_VOID, {{"Description", VT_BSTR}}, Bind(&InvisibleControl::Fail))
                 .Method(Id::Echo, "Echo", VT_VARIANT, {{"Value", VT_VARIANT}}, Bind(&InvisibleControl::Echo))
                 .Method(Id::Trigger, "Trigger", VT_I4, {{"Count", VT_I4}}, Bind(&InvisibleControl::Trigger))
                 .Build();
    t.events = InterfaceBuilder("DZepTestInvisibleEvents", kEventsIid)
                   .Event(Id::Tick, "Tick", {{"Count", VT_I4, kByRef}})
                   .Build();
    // Built last, since it takes the pointers of the two interfaces made above.
    t.classInfo = ClassBuilder(name, clsid)
                      .Implements(t.face.get(), IMPLTYPEFLAG_FDEFAULT)
                      .Implements(t.events.get(), IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE)
                      .Build();
    // OLEMISC_SETCLIENTSITEFIRST asks the container for its site before the state is loaded;
    // CreateControlWindow depends on the site's user mode.
    t.miscStatus = OLEMISC_INVISIBLEATRUNTIME | OLEMISC_SETCLIENTSITEFIRST | OLEMISC_NOUIACTIVATE;
    return t;
  }

 protected:
  HWND CreateControlWindow(HWND parent, const RECT& position) override {
    RegisterWindowClass(kWindowClass, &zep::window::DefWindowProc);
    // In user mode the window exists but lacks WS_VISIBLE, so WindowVisible answers false.
    uint32_t style = zep::window::WS_CHILD | (UserMode() ? 0 : zep::window::WS_VISIBLE);
    return zep::window::CreateWindowEx(0, kWindowClass, "", style, position.left, position.top, position.Width(),
                                       position.Height(), parent, 0);
  }
  void SaveState(PropertyWriter& out) const override { out.Put("Interval", interval_); }
  bool LoadState(const PropertyReader& in) override {
    const VARIANT* v = in.Find("Interval");
    // Converted into a local first, so a missing or unconvertible value leaves interval_ as it
    // was.
    Variant interval;
    if (!v || Failed(VariantChangeType(&interval, v, 0, VT_I4))) return false;
    interval_ = std::move(interval);
    return true;
  }
  void InitState() override { interval_ = Variant::I4(1000); }

 private:
  HRESULT GetInterval(Call& call) { return Answer(call, interval_); }
  HRESULT PutInterval(Call& call) {
    // Zero is accepted. For -1 the caller gets DISP_E_EXCEPTION, and neither the value nor the
    // dirty mark changes.
    if (call.Arg(0).i4 < 0) return call.Raise("Interval must not be negative", kSource, E_INVALIDARG);
    interval_ = Variant(call.Arg(0));
    SetDirty();
    return S_OK;
  }
  HRESULT GetVisible(Call& call) {
    // False without a window as well as for a hidden one.
    return Answer(call, Variant::Bool(Window() && zep::window::IsWindowVisible(Window())));
  }
  HRESULT Fail(Call& call) { return call.Raise(Utf8FromBstr(call.Arg(0).bstr), kSource); }
  HRESULT Echo(Call& call) { return Answer(call, call.Arg(0)); }
  // Fires Tick Count times, the count by reference; the sum of what the handlers left in it.
  HRESULT Trigger(Call& call) {
    // With no handler Trigger(3) gives 1 + 2 + 3 = 6; a handler that doubles Count makes it 12.
    // Each round passes a fresh copy of i, so a handler cannot disturb the loop. A Count of 0 or
    // less fires nothing and gives 0.
    int32_t sum = 0;
    for (int32_t i = 1; i <= call.Arg(0).i4; ++i) {
      int32_t count = i;
      Variant ref = Variant::Ref(VT_I4, &count);
      Fire(Id::Tick, {&ref});
      sum += count;
    }
    return Answer(call, Variant::I4(sum));
  }

  Variant interval_;
};

// The static is built on the first call and lives on, so the reference given to each control stays
// valid.
const ControlClass& PlainClass() {
  static const ControlClass type = InvisibleControl::MakeClass(kClsid, "ZepTestInvisible");
  return type;
}
const ControlClass& LicensedClass() {
  static const ControlClass type = InvisibleControl::MakeClass(kLicensedClsid, "ZepTestLicensed");
  return type;
}

// The licensed class's factory: objects only for the key.
class LicensedFactory final : public ComObject<IClassFactory2> {
 public:
  HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override {
    if (object) *object = nullptr;
    return CLASS_E_NOTLICENSED;  // this machine holds no licence
  }
  HRESULT LockServer(int32_t) override { return S_OK; }
  HRESULT RequestLicKey(uint32_t, char16_t** key) override {
    if (key) *key = nullptr;
    return CLASS_E_NOTLICENSED;
  }
  HRESULT CreateInstanceLic(IUnknown* outer, IUnknown*, const IID& iid, const char16_t* key, void** object) override {
    // The order decides the answer: an outer object is refused with CLASS_E_NOAGGREGATION even
    // when the key is wrong too.
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // The null test must come first, because the view reads the key up to its terminator.
    if (!key || std::u16string_view(key) != kLicenceKey) return CLASS_E_NOTLICENSED;
    auto* made = new InvisibleControl(LicensedClass());
    HRESULT result = static_cast<IDispatch*>(made)->QueryInterface(iid, object);
    // Drops the creator's reference. The caller keeps the one from QueryInterface; if that failed,
    // this destroys the control.
    static_cast<IDispatch*>(made)->Release();
    return result;
  }
};

}  // namespace
}  // namespace zep::testcontrols

// The C name and default visibility let a loader find the entry by name in the built library.
extern "C" __attribute__((visibility("default"))) zep::platform::HRESULT ZepControlGetClassObject(
    const zep::platform::CLSID& clsid, const zep::platform::IID& iid, void** object) {
  using namespace zep::testcontrols;
  if (clsid == kLicensedClsid) {
    if (!object) return E_POINTER;
    auto* factory = new LicensedFactory;
    HRESULT result = factory->QueryInterface(iid, object);
    factory->Release();
    return result;
  }
  // The cast through IDispatch names one of the control's base interfaces, so the conversion to
  // IUnknown is unambiguous.
  return ClassObject(clsid, kClsid,
                     [] { return static_cast<IUnknown*>(static_cast<IDispatch*>(new InvisibleControl(PlainClass()))); },
                     iid, object);
}
