// Test control "ZepTest.Properties": properties of several types, one of which (BackColor)
// refuses anything but a 4-byte integer with DISP_E_TYPEMISMATCH and one (ForeColor) with
// DISP_E_OVERFLOW, as colours of real controls do; methods with optional, by-reference and
// VARIANT parameters; events with by-reference arguments (Change, Measured) and the stock
// KeyPress and Click; its state persisted through a stream.
#include <string>

#include "platform/automation/picture.h"
#include "tests/platform/automation/controls/test_control.h"

namespace zep::testcontrols {
namespace {

// Implements a control whose members are small handlers over Variant fields. The table built in
// Class() routes a dispatch id to its handler; most puts end in Store, which copies the value and
// marks the control dirty. The caption doubles as the window's text, and Show copies it there
// after a change. WindowProc finds the control through the window's extra bytes and turns keys and
// clicks into events, whose handlers can change the key before it joins the caption. Loading
// replaces the saved fields together or, on a bad value, not at all.
constexpr CLSID kClsid = kPropertiesClsid;
constexpr IID kFaceIid = MakeGuid("{5A3E0C01-7D2B-4F11-9C3A-2E6B1D000011}");
constexpr IID kEventsIid = kPropertiesEventsIid;
constexpr const char* kWindowClass = "ZepTestProperties";
constexpr const char* kSource = "ZepTest.Properties";
constexpr int kItems = 10;

namespace Id {
// The tests call Add by its number, 20, and not just by name, so a renumbering has to reach them
// too.
constexpr DISPID Caption = 1, Count = 2, Ratio = 3, Amount = 4, Enabled = 5, Born = 6, Span = 7, Picture = 8,
                 Item = 9, Guarded = 10;
constexpr DISPID Add = 20, Double = 21, Describe = 22, Stretch = 23, RaiseChange = 24, Measure = 25, Secret = 26;
constexpr DISPID ChangeEvent = 1, MeasuredEvent = 2;
}  // namespace Id

class PropsControl final : public ControlBase {
 public:
  // The class description must exist before the base is constructed; Class() builds it on first
  // use.
  PropsControl() : ControlBase(Class()) { InitState(); }

  static const ControlClass& Class() {
    // The lambda runs once, and the order inside it matters: the class information takes pointers
    // to both finished interfaces.
    static const ControlClass type = [] {
      ControlClass t;
      t.clsid = kClsid;
      // The declared type decides what a handler sees. Count is VT_I4, so the text "12" arrives
      // already converted to 12. BackColor, ForeColor and Span are VT_VARIANT, so the value
      // arrives as the caller passed it and the handler must check its type.
      t.face =
          InterfaceBuilder("IZepTestProperties", kFaceIid)
              .Property(Id::Caption, "Caption", VT_BSTR, Bind(&PropsControl::GetCaption), Bind(&PropsControl::PutCaption))
              .Property(Id::Count, "Count", VT_I4, Bind(&PropsControl::GetCount), Bind(&PropsControl::PutCount))
              .Property(Id::Ratio, "Ratio", VT_R8, Bind(&PropsControl::GetRatio), Bind(&PropsControl::PutRatio))
              .Property(Id::Amount, "Amount", VT_CY, Bind(&PropsControl::GetAmount), Bind(&PropsControl::PutAmount))
              .Property(Id::Enabled, "Enabled", VT_BOOL, Bind(&PropsControl::GetEnabled), Bind(&PropsControl::PutEnabled))
              .Property(Id::Born, "Born", VT_DATE, Bind(&PropsControl::GetBorn), Bind(&PropsControl::PutBorn))
              .Property(DISPID_BACKCOLOR, "BackColor", VT_VARIANT, Bind(&PropsControl::GetBackColor),
                        Bind(&PropsControl::PutBackColor))
              .Property(DISPID_FORECOLOR, "ForeColor", VT_VARIANT, Bind(&PropsControl::GetForeColor),
                        Bind(&PropsControl::PutForeColor))
              .Property(Id::Span, "Span", VT_VARIANT, Bind(&PropsControl::GetSpan), Bind(&PropsControl::PutSpan))
              .Property(Id::Picture, "Picture", VT_DISPATCH, Bind(&PropsControl::GetPicture),
                        Bind(&PropsControl::PutPicture))
              .IndexedProperty(Id::Item, "Item", VT_BSTR, {{"Index", VT_I4}}, Bind(&PropsControl::GetItem),
                               Bind(&PropsControl::PutItem))
              .Property(Id::Guarded, "Guarded", VT_BSTR, Bind(&PropsControl::GetGuarded), Bind(&PropsControl::PutGuarded))
              .Method(Id::Add, "Add", VT_I4, {{"First", VT_I4}, {"Second", VT_I4, kOptional}}, Bind(&PropsControl::Add))
              .Method(Id::Double, "Double", VT_VOID, {{"Value", VT_I4, kByRef}}, Bind(&PropsControl::Double))
              .Method(Id::Describe, "Describe", VT_BSTR, {{"Value", VT_VARIANT}}, Bind(&PropsControl::Describe))
              .Method(Id::Stretch, "Stretch", VT_I4, {{"Text", VT_BSTR, kByRef}, {"Times", VT_I2, kOptional}},
                      Bind(&PropsControl::Stretch))
              .Method(Id::RaiseChange, "RaiseChange", VT_BSTR, {{"Text", VT_BSTR}}, Bind(&PropsControl::RaiseChange))
              .Method(Id::Measure, "Measure", VT_BSTR, {}, Bind(&PropsControl::Measure))
              .Method(Id::Secret, "Secret", VT_I4, {}, Bind(&PropsControl::Secret), FUNCFLAG_FHIDDEN)
              .Build();
      // Arguments marked kByRef can be written by the handler; RaiseChange, Measure and WindowProc
      // read them back after firing.
      t.events = InterfaceBuilder("DZepTestPropertiesEvents", kEventsIid)
                     .Event(Id::ChangeEvent, "Change", {{"Text", VT_BSTR, kByRef}, {"Cancel", VT_BOOL, kByRef}})
                     .Event(Id::MeasuredEvent, "Measured",
                            {{"Amount", VT_CY, kByRef}, {"Ratio", VT_R8, kByRef}, {"Value", VT_VARIANT, kByRef}})
                     .Event(DISPID_KEYPRESS, "KeyPress", {{"KeyAscii", VT_I2, kByRef}})
                     .Event(DISPID_CLICK, "Click", {})
                     .Build();
      t.classInfo = ClassBuilder("ZepTestProperties", kClsid)
                        .Implements(t.face.get(), IMPLTYPEFLAG_FDEFAULT)
                        .Implements(t.events.get(), IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE)
                        .Build();
      t.miscStatus = OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_SETCLIENTSITEFIRST | OLEMISC_INSIDEOUT |
                     OLEMISC_CANTLINKINSIDE | OLEMISC_RECOMPOSEONRESIZE;
      return t;
    }();
    return type;
  }

 protected:
  HWND CreateControlWindow(HWND parent, const RECT& position) override {
    // Does nothing when the class is already registered, so further controls share it.
    RegisterWindowClass(kWindowClass, &PropsControl::WindowProc);
    HWND window = zep::window::CreateWindowEx(0, kWindowClass, caption_.Text(),
                                              zep::window::WS_CHILD | zep::window::WS_VISIBLE | zep::window::WS_TABSTOP,
                                              position.left, position.top, position.Width(), position.Height(), parent, 0);
    // Attached after creation, so messages sent while the window is being created find no control
    // and take the default path in WindowProc.
    if (window) Attach(window, this);
    return window;
  }

  // The names here must match those LoadState looks for. Span, Picture and Guarded are not
  // written, and a load leaves them alone.
  void SaveState(PropertyWriter& out) const override {
    out.Put("Caption", caption_);
    out.Put("Count", count_);
    out.Put("Ratio", ratio_);
    out.Put("Amount", amount_);
    out.Put("Enabled", enabled_);
    out.Put("Born", born_);
    out.Put("BackColor", backColor_);
    out.Put("ForeColor", foreColor_);
    for (int i = 0; i < kItems; ++i) out.Put("Item" + std::to_string(i), items_[i]);
  }

  bool LoadState(const PropertyReader& in) override {
    // Ties a stored name to its field and the type it must convert to. The colours are converted
    // here, so a stored text "255" loads as a number although PutBackColor would refuse it.
    struct Field {
      const char* name;
      Variant* value;
      VARTYPE type;
    } fields[] = {{"Caption", &caption_, VT_BSTR}, {"Count", &count_, VT_I4},       {"Ratio", &ratio_, VT_R8},
                  {"Amount", &amount_, VT_CY},     {"Enabled", &enabled_, VT_BOOL}, {"Born", &born_, VT_DATE},
                  {"BackColor", &backColor_, VT_I4}, {"ForeColor", &foreColor_, VT_I4}};
    // Everything is checked before anything changes.
    Variant loaded[8];
    // The 8 is the number of rows in the table above; a new row needs this loop, the next one and
    // the size of loaded changed with it.
    for (int i = 0; i < 8; ++i) {
      const VARIANT* v = in.Find(fields[i].name);
      if (!v || Failed(VariantChangeType(&loaded[i], v, 0, fields[i].type))) return false;
    }
    // Nothing can fail from here on, so the fields change together.
    for (int i = 0; i < 8; ++i) *fields[i].value = std::move(loaded[i]);
    for (int i = 0; i < kItems; ++i) {
      const VARIANT* v = in.Find("Item" + std::to_string(i));
      // Unlike the fields above, a missing item is no failure; it becomes an empty text.
      items_[i] = v ? Variant(*v) : Variant::Utf8("");
    }
    Show();
    return true;
  }

  void InitState() override {
    caption_ = Variant::Utf8("Properties");
    count_ = Variant::I4(0);
    ratio_ = Variant::R8(0.5);
    amount_ = Variant::Currency(0);
    enabled_ = Variant::Bool(true);
    born_ = Variant::Date(36526);
    // Read back as text this is 16777215.
    backColor_ = Variant::I4(0xFFFFFF);
    foreColor_ = Variant::I4(0);
    span_ = Variant::I4(0);
    for (auto& item : items_) item = Variant::Utf8("");
    picture_ = Variant();
    PICTDESC empty;
    IDispatch* picture = nullptr;
    // An empty picture gives the property an object from the start, so its type reads as
    // VT_DISPATCH before anything is put. If creation fails, the property stays empty.
    if (Succeeded(OleCreatePictureIndirect(&empty, IPictureDisp::kIid, true, reinterpret_cast<void**>(&picture)))) {
      picture_.vt = VT_DISPATCH;
      // The reference from the creation passes to picture_, so it is not released here.
      picture_.dispatch = picture;
    }
  }

 private:
  // Takes the last argument as the value, which serves plain and indexed puts alike: a plain put
  // has one parameter and uses argument 0, while Item has two, the index and then the value, and
  // uses argument 1. A handler must do its checks before calling this.
  HRESULT Store(Call& call, Variant* field) {
    *field = Variant(call.Arg(call.ParamCount() - 1));
    SetDirty();
    return S_OK;
  }

  HRESULT GetCaption(Call& call) { return Answer(call, caption_); }
  HRESULT PutCaption(Call& call) {
    Store(call, &caption_);
    // After Store, because Show reads caption_.
    Show();
    return S_OK;
  }
  HRESULT GetCount(Call& call) { return Answer(call, count_); }
  HRESULT PutCount(Call& call) { return Store(call, &count_); }
  HRESULT GetRatio(Call& call) { return Answer(call, ratio_); }
  HRESULT PutRatio(Call& call) { return Store(call, &ratio_); }
  HRESULT GetAmount(Call& call) { return Answer(call, amount_); }
  HRESULT PutAmount(Call& call) { return Store(call, &amount_); }
  HRESULT GetEnabled(Call& call) { return Answer(call, enabled_); }
  HRESULT PutEnabled(Call& call) { return Store(call, &enabled_); }
  HRESULT GetBorn(Call& call) { return Answer(call, born_); }
  HRESULT PutBorn(Call& call) { return Store(call, &born_); }

  // A colour is a 4-byte integer and nothing else.
  HRESULT GetBackColor(Call& call) { return Answer(call, backColor_); }
  HRESULT PutBackColor(Call& call) {
    // Tests the type as passed and converts nothing: the text "255" is refused and the old colour
    // stays, while the integer 255 is stored.
    if (call.Arg(0).vt != VT_I4) return DISP_E_TYPEMISMATCH;
    return Store(call, &backColor_);
  }
  HRESULT GetForeColor(Call& call) { return Answer(call, foreColor_); }
  HRESULT PutForeColor(Call& call) {
    // The same test as for BackColor with another error code, so that callers meet both forms of
    // refusal.
    if (call.Arg(0).vt != VT_I4) return DISP_E_OVERFLOW;
    return Store(call, &foreColor_);
  }
  // Not a colour, with the same refusal: a container retries only colours.
  HRESULT GetSpan(Call& call) { return Answer(call, span_); }
  HRESULT PutSpan(Call& call) {
    if (call.Arg(0).vt != VT_I4) return DISP_E_OVERFLOW;
    return Store(call, &span_);
  }

  HRESULT GetPicture(Call& call) { return Answer(call, picture_); }
  // Declared VT_DISPATCH, so a text such as "nothing.bmp" is refused as a type mismatch before
  // this handler runs.
  HRESULT PutPicture(Call& call) { return Store(call, &picture_); }

  HRESULT GetItem(Call& call) {
    int32_t index = call.Arg(0).i4;
    // Valid indexes are 0 to 9; 10 gives DISP_E_BADINDEX. The test must precede the array access.
    if (index < 0 || index >= kItems) return DISP_E_BADINDEX;
    return Answer(call, items_[index]);
  }
  HRESULT PutItem(Call& call) {
    int32_t index = call.Arg(0).i4;
    if (index < 0 || index >= kItems) return DISP_E_BADINDEX;
    return Store(call, &items_[index]);
  }

  // A put that the control refuses by raising an exception: the value must not be "bad".
  HRESULT GetGuarded(Call& call) { return Answer(call, guarded_); }
  HRESULT PutGuarded(Call& call) {
    // Compares the whole text and its case, so "Bad" is stored. A refusal leaves the former value
    // in place.
    if (Utf8FromBstr(call.Arg(0).bstr) == "bad") return call.Raise("Guarded refuses \"bad\"", kSource);
    return Store(call, &guarded_);
  }

  // First + Second (0 when left out).
  HRESULT Add(Call& call) {
    // The second argument is read only if supplied: Add(2, 3) gives 5 and Add(2) gives 2.
    int32_t sum = call.Arg(0).i4 + (call.Supplied(1) ? call.Arg(1).i4 : 0);
    return Answer(call, Variant::I4(sum));
  }
  // Value := Value * 2, through the reference.
  HRESULT Double(Call& call) { return call.SetOut(0, Variant::I4(call.Arg(0).i4 * 2)); }
  // "<VARTYPE>:<value as text>" of whatever was passed.
  HRESULT Describe(Call& call) {
    // The type comes out as its number: a decimal -12.50 gives "14:-12.5" and the text x gives
    // "8:x".
    Variant v(call.Arg(0));
    return Answer(call, Variant::Utf8(std::to_string(v.vt) + ":" + v.Text()));
  }
  // Text := Text repeated Times times (2 when left out); the new length.
  HRESULT Stretch(Call& call) {
    // With "ab" and no second argument the text becomes "abab" and the result 4. A count of 0 or
    // less leaves an empty text and gives 0.
    int times = call.Supplied(1) ? call.Arg(1).i2 : 2;
    std::string text = Utf8FromBstr(call.Arg(0).bstr), out;
    for (int i = 0; i < times; ++i) out += text;
    HRESULT stored = call.SetOut(0, Variant::Utf8(out));
    // Stops here so that no length is reported for a text that was not stored.
    if (Failed(stored)) return stored;
    return Answer(call, Variant::I4(static_cast<int32_t>(out.size())));
  }
  // Fires Change with the text; the handler may change the text or cancel. The caption
  // becomes the text as the handler left it unless cancelled; the result tells what happened.
  HRESULT RaiseChange(Call& call) {
    // A string of its own, because the handler may replace it through the reference; the caller's
    // argument stays as it was.
    BSTR text = BstrFromUtf8(Utf8FromBstr(call.Arg(0).bstr));
    VARIANT_BOOL cancel = VARIANT_FALSE;
    Variant textRef = Variant::Ref(VT_BSTR, &text), cancelRef = Variant::Ref(VT_BOOL, &cancel);
    Fire(Id::ChangeEvent, {&textRef, &cancelRef});
    // Copied before the string is freed; whatever string the handler left in text is the one
    // released next.
    std::string after = Utf8FromBstr(text);
    SysFreeString(text);
    if (!cancel) {
      caption_ = Variant::Utf8(after);
      Show();
    }
    // The text follows the prefix in both cases, so a handler that changes it and also cancels
    // still shows its change here.
    return Answer(call, Variant::Utf8((cancel ? "cancelled:" : "changed:") + after));
  }
  // Fires Measured with the amount, the ratio and a VARIANT holding the count, all by
  // reference; keeps what the handler wrote and tells it as "amount;ratio;vt:value".
  HRESULT Measure(Call& call) {
    CY amount = amount_.cy;
    double ratio = ratio_.r8;
    // A copy, so what a handler writes to Value shows in the result but does not reach count_.
    // Amount and Ratio are stored back below.
    Variant value = count_;
    Variant amountRef = Variant::Ref(VT_CY, &amount), ratioRef = Variant::Ref(VT_R8, &ratio),
            valueRef = Variant::Ref(VT_VARIANT, &value);
    Fire(Id::MeasuredEvent, {&amountRef, &ratioRef, &valueRef});
    amount_ = Variant::Currency(amount.int64);
    ratio_ = Variant::R8(ratio);
    // The last part pairs type number and value: an untouched count of 0 ends the text with "3:0",
    // 3 being VT_I4.
    return Answer(call, Variant::Utf8(amount_.Text() + ";" + ratio_.Text() + ";" + std::to_string(value.vt) + ":" +
                                      value.Text()));
  }
  // Marked hidden in the type information, yet it can still be called by name.
  HRESULT Secret(Call& call) { return Answer(call, Variant::I4(42)); }

  void Show() {
    // Without a window there is nothing to update; CreateControlWindow passes the current caption
    // when it makes one.
    if (Window()) zep::window::SetWindowText(Window(), caption_.Text());
  }

  // Static because a window class takes a plain function; the control is recovered from the window
  // itself.
  static LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    PropsControl* self = ControlOf<PropsControl>(window);
    if (self) {
      switch (message) {
        case zep::window::WM_KEYDOWN: {
          // The container expects a whole message, so one is put together from the parts; the time
          // and position stay zero.
          MSG m{window, message, wParam, lParam, 0, {}};
          // Tab goes to the container first. If it takes the key, handling ends here; otherwise
          // the default procedure gets it.
          if (wParam == zep::window::VK_TAB && self->OfferKeyToContainer(&m, 0)) return 0;
          break;
        }
        case zep::window::WM_CHAR: {
          // KeyPress may change the key or eat it (0).
          int16_t key = static_cast<int16_t>(wParam);
          Variant keyRef = Variant::Ref(VT_I2, &key);
          self->Fire(DISPID_KEYPRESS, {&keyRef});
          // Tab also arrives as a character and must not end up in the caption. The test looks at
          // the key as the handler left it: an "a" changed to "b" adds "b", and 0 adds nothing.
          if (key != 0 && key != '\t') {
            self->caption_ = Variant::Utf8(self->caption_.Text() + static_cast<char>(key));
            self->Show();
          }
          return 0;
        }
        case zep::window::WM_LBUTTONDOWN:
          // Takes the focus before Click fires, so later keys come to this window and a handler
          // already finds it focused.
          zep::window::SetFocus(window);
          self->Fire(DISPID_CLICK, {});
          return 0;
        default:
          break;
      }
    }
    // Reached for unhandled messages, for keys the container did not take and for windows with no
    // control attached.
    return zep::window::DefWindowProc(window, message, wParam, lParam);
  }

  Variant caption_, count_, ratio_, amount_, enabled_, born_, backColor_, foreColor_, span_, picture_, guarded_;
  Variant items_[kItems];
};

}  // namespace
}  // namespace zep::testcontrols

extern "C" __attribute__((visibility("default"))) zep::platform::HRESULT ZepControlGetClassObject(
    const zep::platform::CLSID& clsid, const zep::platform::IID& iid, void** object) {
  using namespace zep::testcontrols;
  // The function makes a new control whenever the factory calls it; the cast through IDispatch
  // selects one IUnknown among the control's bases.
  return ClassObject(clsid, kClsid, [] { return static_cast<IUnknown*>(static_cast<IDispatch*>(new PropsControl)); },
                     iid, object);
}
