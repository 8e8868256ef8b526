// The ActiveX functions a program calls: properties read and set by name (those the container
// keeps itself answered without the control), indexed properties, methods called through the
// control's type information with their arguments copied back, and the arguments of an event
// read and written while its control waits.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>

#include "platform/window/gdi.h"
#include "platform/window/narrow.h"
#include "platform/window/window.h"
#include "windowing/activex.h"
#include "windowing/activex_functions.h"
#include "windowing/activex_site.h"
#include "windowing/function_support.h"
#include "windowing/image_files.h"

namespace zep::kaz {

using platform::Failed;
using platform::HRESULT;
using platform::Succeeded;

namespace {

// Carries a program's calls into a control through its dispatch interface and brings the results
// back as text. An entry opens a frame, decodes the handle in item 1, finds the member by name,
// invokes it, stores what came back and closes the frame. A failure the program may handle puts 1
// in item 0 and returns 0, while a failure shown in a fatal box returns 1. Puts and method calls
// run under a ControlCall and are followed by ResubclassWindow, since the control may replace its
// window meanwhile. BindEventArgs must come first for an event; UnBindEventArgs then ends the
// hand-off.
constexpr uint32_t kLocale = kLocaleSystemDefault;

// Closes the frame and answers.
int32_t Done(int32_t result) {
  // Pairs with a BeginFunctionCall or OpenFrame that succeeded; where those refuse, the functions
  // return without coming here.
  EndFunctionCall();
  return result;
}

// Writes item 0, where the program looks for the outcome: 0 for done, 1 for refused. The two event
// functions also use it to pass on the hand-off's not-held mark.
void Status(Descriptor* args, int32_t value) { IntegerToArg(value, 0, -1, args, 0); }

std::string Upper(std::string s) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // characters above 127 can be where char is signed.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The developer box of an exception a control raised, then its description.
void ReportException(const std::string& text, const ax::EXCEPINFO& e) {
  App().DeveloperError(text + "DISP_E_EXCEPTION");
  App().DeveloperError(ax::AnsiFromBstr(e.description));
}

// A member identifier by name; false with no identifier.
bool FindMember(ax::IDispatch* dispatch, const std::string& name, int32_t& id) {
  // The wide copy lives just for the lookup and is freed whether or not the name was found. `id`
  // may be used only after a true result.
  ax::BSTR wide = ax::BstrFromAnsi(name);
  ax::OLECHAR* names[1] = {wide};
  bool found = Succeeded(dispatch->GetIDsOfNames(kIidNull, names, 1, kLocale, &id));
  ax::SysFreeString(wide);
  return found;
}

// A value made from a COBOL item, with its numeric mark.
struct Holder {
  ax::VARIANT value;
  bool numeric = false;
  // VariantClear reads the type tag, so the value must be initialised before the destructor can
  // run on it. Copying is forbidden because two holders would free the same string.
  Holder() { ax::VariantInit(&value); }
  ~Holder() { ax::VariantClear(&value); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
};

}  // namespace

// --- conversions ------------------------------------------------------------------------------

void ItemToVariant(Descriptor* args, int index, ax::VARIANT& out, bool& numeric) {
  // Clearing first means `out` must already be an initialised VARIANT; a value it held before is
  // released here.
  ax::VariantClear(&out);
  const Descriptor& d = args[index];
  numeric = false;
  switch (d.type) {
    case 16: case 17: case 18: case 19: case 20: case 22:
      out.vt = ax::VT_BSTR;
      out.bstr = ax::BstrFromAnsi(ArgToString(args, index, true, 0));
      return;
    case 25:
      out.vt = ax::VT_I4;
      out.i4 = ArgToInteger(args, index, 0);
      return;
    // An item of this type counts as omitted: it becomes VT_EMPTY, which AdaptToTarget and the
    // copying back leave alone.
    case 32:
      out.vt = ax::VT_EMPTY;
      return;
    default:
      // The remaining types travel as numeric text, not as a binary number, so that the later
      // conversion to the target type sees the digits. Type 0 goes the same way but without the
      // numeric mark.
      out.vt = ax::VT_BSTR;
      out.bstr = ax::BstrFromAnsi(ArgToNumericString(args, index, 0));
      numeric = d.type != 0;
      return;
  }
}

HRESULT AdaptToTarget(ax::VARIANT& value, ax::VARTYPE target, bool numeric, bool decimalForVariant) {
  // An empty value stays empty whatever the target, so an omitted argument never fails to convert.
  if (value.vt == ax::VT_EMPTY || value.vt == target) return platform::S_OK;
  // A user-defined type, such as an enumeration, is passed as a 32-bit integer.
  if (target == ax::VT_USERDEFINED) return ax::VariantChangeType(&value, &value, 0, ax::VT_I4);
  if (target == ax::VT_VARIANT) {
    // A VARIANT parameter accepts whatever it is given, so the numeric mark decides: the text
    // "12.5" from a numeric item becomes a decimal, while the same text from an alphanumeric item
    // stays a string.
    if (numeric && decimalForVariant) return ax::VariantChangeType(&value, &value, 0, ax::VT_DECIMAL);
    return platform::S_OK;
  }
  return ax::VariantChangeType(&value, &value, 0, target);
}

StoreResult StoreVariant(const ax::VARIANT& value, Descriptor* args, int index, uint32_t options) {
  // An empty value counts as stored although the item keeps its old content.
  if (value.vt == ax::VT_EMPTY) return StoreResult::kStored;
  ax::VARIANT text;
  ax::VariantInit(&text);
  // The conversion writes to a separate VARIANT, so the const_cast does not lead to a change of
  // the caller's value.
  if (Failed(ax::VariantChangeType(&text, const_cast<ax::VARIANT*>(&value), 0, ax::VT_BSTR))) {
    return StoreResult::kNotText;
  }
  // The narrow copy has to be made before the clear, which frees the string it is read from.
  std::string narrow = ax::AnsiFromBstr(text.bstr);
  ax::VariantClear(&text);
  StringToArg(narrow, -1, args, index, true, options);
  return StoreResult::kStored;
}

std::string DispErrorText(HRESULT code) {
  struct Row {
    HRESULT code;
    const char* text;
  };
  static const Row kRows[] = {
      {platform::E_UNEXPECTED, "E_UNEXPECTED"},
      {platform::DISP_E_UNKNOWNINTERFACE, "DISP_E_UNKNOWNINTERFACE"},
      {platform::DISP_E_MEMBERNOTFOUND, "DISP_E_MEMBERNOTFOUND"},
      {platform::DISP_E_PARAMNOTFOUND, "DISP_E_PARAMNOTFOUND"},
      {platform::DISP_E_TYPEMISMATCH, "DISP_E_TYPEMISMATCH"},
      {platform::DISP_E_UNKNOWNNAME, "DISP_E_UNKNOWNNAME"},
      {platform::DISP_E_NONAMEDARGS, "DISP_E_ NONAMEDARGS"},
      {platform::DISP_E_BADVARTYPE, "DISP_E_BADVARTYPE"},
      {platform::DISP_E_EXCEPTION, "DISP_E_EXCEPTION"},
      {platform::DISP_E_OVERFLOW, "DISP_E_OVERFLOW"},
      {platform::DISP_E_BADINDEX, "DISP_E_BADINDEX"},
      {platform::DISP_E_UNKNOWNLCID, "DISP_E_UNKNOWNLCID"},
      {platform::DISP_E_ARRAYISLOCKED, "DISP_E_ARRAYISLOCKED"},
      {platform::DISP_E_BADPARAMCOUNT, "DISP_E_BADPARAMCOUNT"},
      {platform::DISP_E_PARAMNOTOPTIONAL, "DISP_E_PARAMNOTOPTIONAL"},
      {platform::DISP_E_BADCALLEE, "DISP_E_BADCALLEE"},
      {platform::DISP_E_NOTACOLLECTION, "DISP_E_NOTACOLLECTION"},
      {platform::DISP_E_DIVBYZERO, "DISP_E_DIVBYZERO"},
  };
  // Codes are compared for equality in table order; one without a row, such as E_FAIL, gives the
  // general text below.
  for (const Row& r : kRows) {
    if (r.code == code) return r.text;
  }
  return "Unknown error";
}

CKazActiveXWnd* DecodeActiveXHandle(Descriptor* args, int index, bool report) {
  CKazRuntimeApp& app = App();
  const Descriptor& d = args[index];
  uint32_t identity = 0;
  // The identity is the second four bytes of the item, high byte first: 00 00 00 00 00 00 01 02
  // names 258. An item without an address or shorter than eight bytes leaves it 0.
  if (d.address != nullptr && d.length >= 8) identity = GetBig32(static_cast<const uint8_t*>(d.address) + 4);
  // A reference that names no live control is taken as none.
  CKazActiveXWnd* control = ActiveXOfIdentity(identity);
  if (control == nullptr) {
    // Later messages take the names from the application object, so a bad handle replaces the last
    // control's name instead of leaving a misleading one.
    app.lastControlName = "<Unknown>";
    if (report) app.DeveloperError("Invalid ActiveX handle");
    return nullptr;
  }
  // The form's title is read only while the form is still known; otherwise the last form name
  // stays as it was.
  if (app.FormObject(control->formWindow) != nullptr) app.lastFormName = window::GetWindowText(control->formWindow);
  app.lastControlName = control->name;
  return control;
}

void ActiveXHandleToArg(uint32_t identity, Descriptor* args, int index) {
  Descriptor& d = args[index];
  // An item too small for a handle is left untouched, with no message.
  if (d.address == nullptr || d.length < 8) return;
  auto* p = static_cast<uint8_t*>(d.address);
  // Writes the layout DecodeActiveXHandle reads: four zero bytes, then the identity high byte
  // first, so 258 ends in 01 02.
  std::memset(p, 0, 4);
  PutBig32(p + 4, identity);
}

ax::IDispatch* LoadPictureFile(const std::string& fileName) {
  ax::PICTDESC description;
  // When no bitmap can be loaded, the description keeps its default content and the picture call
  // below decides the outcome.
  if (window::HBITMAP bitmap = LoadBitmapFile(fileName); bitmap != 0) {
    description.picType = ax::PICTYPE_BITMAP;
    description.bmp.hbitmap = bitmap;
  }
  ax::IDispatch* picture = nullptr;
  // Passing true hands the bitmap to the picture, which deletes it when it is released. The caller
  // owns the one reference returned.
  if (Failed(ax::OleCreatePictureIndirect(&description, ax::IPictureDisp::kIid, true,
                                          reinterpret_cast<void**>(&picture)))) {
    // No picture took the bitmap over, so it is still ours to delete.
    if (description.bmp.hbitmap != 0) window::DeleteObject(description.bmp.hbitmap);
    return nullptr;
  }
  return picture;
}

// Marks the area under the control on its parent for repainting, background included. SetKept
// calls it before and after a move, so that both the old and the new place are redrawn.
void InvalidateControlWindow(HWND hwnd) {
  HWND parent = window::GetParent(hwnd);
  window::RECT r;
  if (parent == 0 || !window::GetWindowRect(hwnd, r)) return;
  window::POINT a{r.left, r.top};
  window::POINT b{r.right, r.bottom};
  // Screen corners become parent coordinates: with the parent's client area starting at (100, 50),
  // a control from (120, 80) to (220, 110) gives (20, 30) to (120, 60).
  window::ScreenToClient(parent, a);
  window::ScreenToClient(parent, b);
  window::RECT inParent{a.x, a.y, b.x, b.y};
  window::InvalidateRect(parent, &inParent, true);
}

// --- properties ----------------------------------------------------------------------------------

namespace {

// The properties answered from the control's record and window instead of through its dispatch
// interface. No table row carries kNone.
enum class Kept { kNone, kName, kVisible, kGroup, kTabStop, kLeft, kWidth, kTop, kHeight, kTag, kPropertyBag,
                  kAxDefault, kAxCancel };

struct KeptRow {
  const char* name;
  Kept kind;
  uint16_t valueKind;  // the value's argument kind
};
// A name listed here hides a property of the same name in the control itself, apart from setting
// Name. A new row also needs its case in both GetKept and SetKept.
const KeptRow kKept[] = {
    {"Name", Kept::kName, 6},         {"Visible", Kept::kVisible, 3},   {"Group", Kept::kGroup, 3},
    {"TabStop", Kept::kTabStop, 3},   {"Left", Kept::kLeft, 3},         {"Width", Kept::kWidth, 3},
    {"Top", Kept::kTop, 3},           {"Height", Kept::kHeight, 3},     {"Tag", Kept::kTag, 6},
    {"PropertyBag", Kept::kPropertyBag, 6}, {"AxDefault", Kept::kAxDefault, 3}, {"AxCancel", Kept::kAxCancel, 3},
};

const KeptRow* FindKept(const std::string& name) {
  for (const KeptRow& r : kKept) {
    // Case does not matter, so "left" and "LEFT" find the same row. Null sends the caller on to
    // the control's own properties.
    if (strcasecmp(r.name, name.c_str()) == 0) return &r;
  }
  return nullptr;
}

uint32_t WindowStyle(HWND w) { return static_cast<uint32_t>(window::GetWindowLong(w, window::GWL_STYLE)); }

void SetStyleBit(HWND w, uint32_t bit, bool on) {
  // The style is read first so that the window's other bits survive the write.
  uint32_t style = WindowStyle(w);
  window::SetWindowLong(w, window::GWL_STYLE, on ? (style | bit) : (style & ~bit));
}

// The control is on view: not on a tab control, or placed on the tab control's current page.
bool OnView(const CKazActiveXWnd& c) {
  HWND parent = window::GetParent(c.hwnd);
  if (!ClassIs(parent, "SysTabControl32")) return true;
  auto* tab = App().Find<CKazTabData>(parent, kTabControlData);
  // A tab control without the runtime's data has no pages to test, so the control counts as on
  // view.
  if (tab == nullptr) return true;
  return std::any_of(tab->placements.begin(), tab->placements.end(), [&](const std::pair<HWND, int32_t>& p) {
    // A placement may name the control by its window or by its identity, so both are compared. A
    // control without a placement on this tab control is not on view.
    return (p.first == c.hwnd || p.first == c.Identity()) && p.second == tab->currentTab;
  });
}

// The dispatch interface with the boxes of a failure; null after a fatal box.
ax::IDispatch* DispatchOf(CKazActiveXWnd& c, const char* failure) {
  // The caller receives a reference and must release it; the callers here wrap it in a ComPtr at
  // once.
  ax::IDispatch* d = c.Dispatch();
  if (d == nullptr) App().FatalError(failure);
  return d;
}

// Puts the value in item 3 and a status in item 0. Position and size come from the record, as the
// form or the program last set them, not from the window.
int32_t GetKept(CKazActiveXWnd& c, const KeptRow& row, Descriptor* args) {
  switch (row.kind) {
    case Kept::kName: StringToArg(c.name, -1, args, 3, false, 0); break;
    case Kept::kVisible: IntegerToArg(c.visible ? 1 : 0, 0, -1, args, 3); break;
    case Kept::kGroup: IntegerToArg((WindowStyle(c.hwnd) & window::WS_GROUP) ? 1 : 0, 0, -1, args, 3); break;
    case Kept::kTabStop: IntegerToArg((WindowStyle(c.hwnd) & window::WS_TABSTOP) ? 1 : 0, 0, -1, args, 3); break;
    case Kept::kLeft: IntegerToArg(c.left, 0, -1, args, 3); break;
    case Kept::kWidth: IntegerToArg(c.width, 0, -1, args, 3); break;
    case Kept::kTop: IntegerToArg(c.top, 0, -1, args, 3); break;
    case Kept::kHeight: IntegerToArg(c.height, 0, -1, args, 3); break;
    case Kept::kTag: StringToArg(c.tag, -1, args, 3, false, 0); break;
    case Kept::kPropertyBag:
      // Here item 3 is input: its text is handed to SaveProperties and the item itself is not
      // changed.
      if (!SaveProperties(c, ArgToString(args, 3, false, 0))) {
        Status(args, 1);
        return 0;
      }
      break;
    case Kept::kAxDefault: IntegerToArg(c.isDefault, 0, -1, args, 3); break;
    case Kept::kAxCancel: IntegerToArg(c.isCancel, 0, -1, args, 3); break;
    case Kept::kNone: break;
  }
  Status(args, 0);
  return 0;
}

int32_t SetKept(CKazActiveXWnd& c, const KeptRow& row, Descriptor* args) {
  CKazRuntimeApp& app = App();
  CKazFormWnd* form = app.FormObject(c.formWindow);
  // Converting on demand keeps Tag and PropertyBag, whose value is text, from being read as
  // integers.
  auto value = [&] { return ArgToInteger(args, 3, 0); };
  bool position = false;
  switch (row.kind) {
    case Kept::kLeft: case Kept::kWidth: case Kept::kTop: case Kept::kHeight: {
      // The old place has to be marked while the window still stands there; the new one follows
      // after MoveWindow.
      InvalidateControlWindow(c.hwnd);
      int32_t v = value();
      (row.kind == Kept::kLeft ? c.left : row.kind == Kept::kWidth ? c.width : row.kind == Kept::kTop ? c.top : c.height) = v;
      position = true;
      break;
    }
    case Kept::kVisible:
      if (value() != 0) {
        // On a tab page that is not current, the wish is recorded in `visible` without showing the
        // window.
        if (OnView(c)) window::ShowWindow(c.hwnd, window::SW_SHOW);
        c.visible = 1;
      } else {
        c.visible = 0;
        window::ShowWindow(c.hwnd, window::SW_HIDE);
      }
      InvalidateControlWindow(c.hwnd);
      // Repaints the form at once instead of waiting for its next paint message.
      if (form != nullptr) window::UpdateWindow(form->hwnd);
      break;
    case Kept::kGroup: SetStyleBit(c.hwnd, window::WS_GROUP, value() != 0); break;
    case Kept::kTabStop: SetStyleBit(c.hwnd, window::WS_TABSTOP, value() != 0); break;
    case Kept::kTag:
      c.tag = ArgToString(args, 3, false, 0);
      Status(args, 0);
      // A tag has no effect on the window, so this leaves before the MoveWindow below.
      return 0;
    case Kept::kPropertyBag:
      if (!LoadProperties(c, ArgToString(args, 3, false, 0))) {
        Status(args, 1);
        return 0;
      }
      break;
    case Kept::kAxDefault:
    case Kept::kAxCancel: {
      bool isDefault = row.kind == Kept::kAxDefault;
      int32_t& flag = isDefault ? c.isDefault : c.isCancel;
      if (form != nullptr) {
        HWND& button = isDefault ? form->defaultButton : form->cancelButton;
        // A nonzero value takes the role for this control's window, whichever window held it. Zero
        // gives the role up, but only if this control holds it, so it cannot take away another
        // window's role.
        if (value() != 0) {
          flag = 1;
          button = c.hwnd;
        } else if (button == c.hwnd) {
          flag = 0;
          button = 0;
        }
      }
      break;
    }
    case Kept::kName: case Kept::kNone: break;
  }
  // Reached by the remaining properties, not just the four position ones: the window is put back
  // at the recorded rectangle with a repaint.
  window::MoveWindow(c.hwnd, c.left, c.top, c.width, c.height, true);
  if (position) InvalidateControlWindow(c.hwnd);
  Status(args, 0);
  return 0;
}

// The put of one property value (slot 0 of the arguments, the indexes after it), retried as an
// integer on a type mismatch, or on an overflow of a colour.
HRESULT PutWithRetry(ax::IDispatch* dispatch, int32_t member, ax::VARIANT* slots, uint32_t count, bool colour,
                     bool integerThenShort, ax::EXCEPINFO& exception) {
  // A property put must name its value argument with DISPID_PROPERTYPUT. The one name belongs to
  // slot 0; the indexes behind it are positional.
  int32_t named = ax::DISPID_PROPERTYPUT;
  ax::DISPPARAMS params{slots, &named, count, 1};
  uint32_t argumentError = 0;
  HRESULT hr = dispatch->Invoke(member, kIidNull, kLocale, ax::DISPATCH_PROPERTYPUT, &params, nullptr, &exception,
                                &argumentError);
  // The value first goes as text, which many controls convert themselves. If the control refuses
  // the type, the text "12" is sent again as the integer 12.
  if (hr == platform::DISP_E_TYPEMISMATCH || (hr == platform::DISP_E_OVERFLOW && colour)) {
    HRESULT changed = ax::VariantChangeType(&slots[0], &slots[0], 0, ax::VT_I4);
    // The 16-bit attempt is made just when the caller asks for it and the 32-bit conversion
    // reported a type mismatch.
    if (changed == platform::DISP_E_TYPEMISMATCH && integerThenShort) {
      changed = ax::VariantChangeType(&slots[0], &slots[0], 0, ax::VT_I2);
    }
    // A failed conversion is returned in place of the control's answer. AXSetProp relies on this:
    // text that is no number comes back as a type mismatch, which leads it to try a picture file.
    if (Failed(changed)) return changed;
    // The first attempt may have left strings in the record, and the second would overwrite them
    // unfreed.
    ax::ClearExcepInfo(&exception);
    hr = dispatch->Invoke(member, kIidNull, kLocale, ax::DISPATCH_PROPERTYPUT, &params, nullptr, &exception,
                          &argumentError);
  }
  return hr;
}

}  // namespace

// Reads a property by name into item 3. The arguments are checked twice for a kept property,
// because the kind of item 3 is known only once the name has been read.
int32_t AXGetProp(uint16_t argc, Descriptor* args) {
  CKazRuntimeApp& app = App();
  if (!BeginFunctionCall("GetProp", argc)) return 0;
  app.entryDescription = "Internal function AXGetProp";
  std::vector<uint16_t> kinds{0, 7, 6, 4};
  if (!CheckArguments(argc, args, kinds)) return Done(1);
  CKazActiveXWnd* c = DecodeActiveXHandle(args, 1, true);
  if (c == nullptr) return Done(1);
  std::string name = ArgToString(args, 2, false, 0);
  if (const KeptRow* row = FindKept(name)) {
    kinds[3] = row->valueKind;
    if (!CheckArguments(argc, args, kinds)) return Done(1);
    return Done(GetKept(*c, *row, args));
  }
  platform::ComPtr<ax::IDispatch> dispatch(
      DispatchOf(*c, "Could not get the IID_IDispatch interface for one of the ActiveX controls"));
  // DispatchOf has already shown its box, so nothing more is reported here.
  if (!dispatch) return Done(1);
  int32_t member = 0;
  if (!FindMember(dispatch.get(), name, member)) {
    app.DeveloperError(FormatText256("The property \"%s\" is invalid or cannot be read at runtime", name.c_str()));
    Status(args, 1);
    return Done(0);
  }
  // A plain property read takes no arguments; the indexed form has its own entry.
  ax::DISPPARAMS none{nullptr, nullptr, 0, 0};
  ax::VARIANT value;
  ax::VariantInit(&value);
  ax::EXCEPINFO exception{};
  uint32_t argumentError = 0;
  HRESULT hr = dispatch->Invoke(member, kIidNull, kLocale, ax::DISPATCH_PROPERTYGET, &none, &value, &exception,
                                &argumentError);
  dispatch.Reset();
  // An exception raised by the control is reported with its description and leaves status 1, so
  // the program can go on. Other failures below are fatal.
  if (hr == platform::DISP_E_EXCEPTION) {
    ReportException("Failed to get ActiveX value\n", exception);
    ax::ClearExcepInfo(&exception);
    Status(args, 1);
    return Done(0);
  }
  ax::ClearExcepInfo(&exception);
  if (Failed(hr)) {
    app.FatalError("Failed to get ActiveX value\n" + DispErrorText(hr));
    return Done(1);
  }
  StoreVariant(value, args, 3, 0);  // a value that cannot become text stores nothing
  ax::VariantClear(&value);
  Status(args, 0);
  return Done(0);
}

// Sets a property by name from item 3: kept properties go to SetKept, the rest to the control. A
// value goes as text first, then as an integer, and for a picture property last as the picture
// loaded from the file the text names.
int32_t AXSetProp(uint16_t argc, Descriptor* args) {
  CKazRuntimeApp& app = App();
  if (!BeginFunctionCall("SetProp", argc)) return 0;
  app.entryDescription = "Internal function AXSetProp";
  if (!CheckArguments(argc, args, {0, 7, 6, 4})) return Done(1);
  CKazActiveXWnd* c = DecodeActiveXHandle(args, 1, true);
  if (c == nullptr) return Done(1);
  std::string name = ArgToString(args, 2, false, 0);
  const KeptRow* row = FindKept(name);
  if (row != nullptr && row->kind == Kept::kName) row = nullptr;  // a Name set goes to the control
  if (!CheckArguments(argc, args, {0, 7, 6, row != nullptr ? row->valueKind : uint16_t{4}})) return Done(1);
  if (row != nullptr) return Done(SetKept(*c, *row, args));
  platform::ComPtr<ax::IDispatch> dispatch(
      DispatchOf(*c, "Could not get the IID_IDispatch interface for one of the ActiveX controls"));
  if (!dispatch) return Done(1);
  int32_t member = 0;
  std::string refused = FormatText256("The property \"%s\" is invalid or cannot be set at runtime", name.c_str());
  if (!FindMember(dispatch.get(), name, member)) {
    app.DeveloperError(refused);
    Status(args, 1);
    return Done(0);
  }
  // The current value tells a picture property.
  ax::DISPPARAMS none{nullptr, nullptr, 0, 0};
  ax::VARIANT current;
  ax::VariantInit(&current);
  ax::EXCEPINFO ignored{};
  uint32_t argumentError = 0;
  // A property that cannot be read keeps this default, so it can still be set but is not treated
  // as a picture.
  ax::VARTYPE currentType = ax::VT_BSTR;
  if (Succeeded(dispatch->Invoke(member, kIidNull, kLocale, ax::DISPATCH_PROPERTYGET, &none, &current, &ignored,
                                 &argumentError))) {
    currentType = current.vt;
  }
  ax::VariantClear(&current);
  ax::ClearExcepInfo(&ignored);
  bool picture = currentType == ax::VT_DISPATCH;
  // The name alone decides: "BackColor" becomes "BACKCOLOR" and matches, which allows the integer
  // retry after an overflow as well.
  bool colour = Upper(name).find("COLOR") != std::string::npos;
  std::string text = ArgToString(args, 3, true, 0);
  ax::VARIANT value;
  ax::VariantInit(&value);
  value.vt = ax::VT_BSTR;
  value.bstr = ax::BstrFromAnsi(text);
  // Noted before the put, because the control may re-create its window during it and
  // ResubclassWindow needs the old one.
  HWND before = c->hwnd;
  // Stays in force until the function returns, so it covers the re-subclassing and the reports
  // too.
  ControlCall running(*c);
  ax::EXCEPINFO exception{};
  HRESULT hr = PutWithRetry(dispatch.get(), member, &value, 1, colour, true, exception);
  // Both text and integer were refused by type, so the text is taken as a file name. The old value
  // and exception strings are freed before their places are used again.
  if (hr == platform::DISP_E_TYPEMISMATCH && picture) {
    ax::VariantClear(&value);
    ax::ClearExcepInfo(&exception);
    ax::IDispatch* pictureDisp = LoadPictureFile(text);
    if (pictureDisp == nullptr) {
      // This code is no exception, so a file that gives no picture ends in the fatal box below.
      hr = platform::E_FAIL;
    } else {
      value.vt = ax::VT_DISPATCH;
      // The value now owns the picture reference, and the VariantClear below releases it.
      value.dispatch = pictureDisp;
      int32_t named = ax::DISPID_PROPERTYPUT;
      ax::DISPPARAMS params{&value, &named, 1, 1};
      hr = dispatch->Invoke(member, kIidNull, kLocale, ax::DISPATCH_PROPERTYPUT, &params, nullptr, &exception,
                            &argumentError);
    }
  }
  ax::VariantClear(&value);
  dispatch.Reset();
  // Done before the result is looked at, since even a failed put may have replaced the window.
  c->ResubclassWindow(before);
  if (hr == platform::DISP_E_EXCEPTION) {
    ReportException(refused + "\n", exception);
    ax::ClearExcepInfo(&exception);
    Status(args, 1);
    return Done(0);
  }
  ax::ClearExcepInfo(&exception);
  if (Failed(hr)) {
    app.FatalError(refused);
    return Done(1);
  }
  Status(args, 0);
  return Done(0);
}

// --- indexed properties --------------------------------------------------------------------------

namespace {

// Steps 1 and 2 of both indexed functions: the control, its dispatch interface and the member.
bool OpenIndexed(uint16_t argc, Descriptor* args, CKazActiveXWnd*& c, platform::ComPtr<ax::IDispatch>& dispatch,
                 int32_t& member) {
  CKazRuntimeApp& app = App();
  if (!CheckArguments(argc, args, {0, 7, 6, 4, 3})) return false;
  c = DecodeActiveXHandle(args, 1, true);
  if (c == nullptr) return false;
  std::string name = ArgToString(args, 2, false, 0);
  dispatch = platform::ComPtr<ax::IDispatch>(
      DispatchOf(*c, "Could not get the IID_IDispatch interface for one of the ActiveX controls"));
  if (!dispatch) return false;
  if (!FindMember(dispatch.get(), name, member)) {
    // An unknown name gets a developer box here, but the false result makes both callers return 1
    // without writing a status.
    app.DeveloperError("Could not get the IDs of Names for one of the ActiveX controls");
    return false;
  }
  return true;
}

}  // namespace

ZEP_KAZ_ENTRY(AXGetIndexProp) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0}, result)) return result;
  CKazActiveXWnd* c = nullptr;
  platform::ComPtr<ax::IDispatch> dispatch;
  int32_t member = 0;
  if (!OpenIndexed(argc, args, c, dispatch, member)) return Done(1);
  // Items 0 to 3 are status, handle, name and value; the indexes start at item 4. With argc 6
  // there are two.
  uint32_t n = argc - 4u;
  std::vector<ax::VARIANT> slots(n);
  for (uint32_t j = 0; j < n; ++j) {
    // Automation expects arguments last first: of two indexes, item 4 goes to slot 1 and item 5 to
    // slot 0.
    ax::VariantInit(&slots[n - 1 - j]);
    slots[n - 1 - j].vt = ax::VT_I4;
    slots[n - 1 - j].i4 = ArgToInteger(args, static_cast<int>(4 + j), 0);
  }
  ax::DISPPARAMS params{slots.data(), nullptr, n, 0};
  ax::VARIANT value;
  ax::VariantInit(&value);
  ax::EXCEPINFO exception{};
  uint32_t argumentError = 0;
  HRESULT hr = dispatch->Invoke(member, kIidNull, kLocale, ax::DISPATCH_PROPERTYGET, &params, &value, &exception,
                                &argumentError);
  dispatch.Reset();
  if (hr == platform::DISP_E_EXCEPTION) {
    ReportException("Failed to get value\n", exception);
    ax::ClearExcepInfo(&exception);
    Status(args, 1);
    return Done(0);
  }
  ax::ClearExcepInfo(&exception);
  if (Failed(hr)) {
    App().FatalError("Failed to get value\n" + DispErrorText(hr));
    return Done(1);
  }
  // The store result is not examined: a value that has no text form leaves item 3 as it was and
  // still gives status 0.
  StoreVariant(value, args, 3, 0);
  ax::VariantClear(&value);
  Status(args, 0);
  return Done(0);
}

ZEP_KAZ_ENTRY(AXSetIndexProp) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0}, result)) return result;
  CKazActiveXWnd* c = nullptr;
  platform::ComPtr<ax::IDispatch> dispatch;
  int32_t member = 0;
  if (!OpenIndexed(argc, args, c, dispatch, member)) return Done(1);
  std::string property = ArgToString(args, 2, false, 0);
  bool colour = Upper(property).find("COLOR") != std::string::npos;
  // One slot for the value plus one for each index: argc 6 gives three.
  uint32_t n = argc - 3u;
  std::vector<ax::VARIANT> slots(n);
  // The whole array is initialised up front, because the clearing loop after the put visits every
  // slot.
  for (ax::VARIANT& v : slots) ax::VariantInit(&v);
  slots[0].vt = ax::VT_BSTR;
  slots[0].bstr = ax::BstrFromAnsi(ArgToString(args, 3, true, 0));
  // Stops short of slot 0, which holds the value. With three slots, item 4 goes to slot 2 and item
  // 5 to slot 1.
  for (uint32_t j = 0; j + 1 < n; ++j) {
    slots[n - 1 - j].vt = ax::VT_I4;
    slots[n - 1 - j].i4 = ArgToInteger(args, static_cast<int>(4 + j), 0);
  }
  HWND before = c->hwnd;
  ControlCall running(*c);
  ax::EXCEPINFO exception{};
  // Unlike AXSetProp, this asks for no 16-bit attempt, and there is no picture fallback
  // afterwards.
  HRESULT hr = PutWithRetry(dispatch.get(), member, slots.data(), n, colour, false, exception);
  for (ax::VARIANT& v : slots) ax::VariantClear(&v);
  dispatch.Reset();
  c->ResubclassWindow(before);
  if (hr == platform::DISP_E_EXCEPTION) {
    ReportException("Failed to set property\n", exception);
    ax::ClearExcepInfo(&exception);
    Status(args, 1);
    return Done(0);
  }
  ax::ClearExcepInfo(&exception);
  if (Failed(hr)) {
    App().FatalError("Failed to set property\n" + DispErrorText(hr));
    return Done(1);
  }
  Status(args, 0);
  return Done(0);
}

// --- methods ---------------------------------------------------------------------------------------

namespace {

// The description of a method found through the control's class information: its parameter
// types and flags (copied, so that the type information can be released at once).
struct MethodDescription {
  struct Parameter {
    ax::VARTYPE type = ax::VT_EMPTY;     // the parameter's own type
    ax::VARTYPE pointed = ax::VT_EMPTY;  // for VT_PTR: the pointed-to type
    uint16_t flags = 0;
  };
  std::vector<Parameter> parameters;
  // Counts the parameters a call may leave out; AXDoMethod subtracts it to get the smallest number
  // of items it accepts.
  int32_t optional = 0;
};

// kFailed means a fatal box has already been shown, while kNone leaves the message to the caller.
enum class Found { kFound, kNone, kFailed };

// Walks from the control's class information to its default interface and looks there for a
// visible dispatch method with the given identifier. `out` is filled just for kFound. With an
// unknown member the walk still runs, so broken type information is reported first, and the answer
// is otherwise kNone.
Found FindMethod(CKazActiveXWnd& c, int32_t member, bool memberKnown, MethodDescription& out) {
  CKazRuntimeApp& app = App();
  platform::ComPtr<ax::IProvideClassInfo> provide;
  if (!c.control || Failed(c.control->QueryInterface(ax::IProvideClassInfo::kIid, provide.PutVoid()))) {
    app.FatalError("Could not get the IID_IProvideClassInfo interface for the control");
    return Found::kFailed;
  }
  platform::ComPtr<ax::ITypeInfo> classInfo;
  if (Failed(provide->GetClassInfo(classInfo.Put()))) {
    app.FatalError("Could not get the ClassInfo for the control");
    return Found::kFailed;
  }
  ax::TYPEATTR* classAttr = nullptr;
  if (Failed(classInfo->GetTypeAttr(&classAttr))) {
    app.FatalError("Could not get the TypeAttr for the control");
    return Found::kFailed;
  }
  Found found = Found::kNone;
  for (uint32_t i = 0; i < classAttr->implTypeCount && found == Found::kNone; ++i) {
    int32_t flags = 0;
    if (Failed(classInfo->GetImplTypeFlags(i, &flags))) continue;
    // The mask covers the default, source and restricted flags. The value 1 passes, while 3, the
    // default event interface, does not: its members are raised by the control, not called.
    if ((flags & 0x7) != ax::IMPLTYPEFLAG_FDEFAULT) continue;
    uint32_t ref = 0;
    if (Failed(classInfo->GetRefTypeOfImplType(i, &ref))) {
      app.FatalError("Could not get the RefTypeOfImplType for the control");
      found = Found::kFailed;
      // Leaves by break, not return, so that the class attributes are still released at the end.
      break;
    }
    platform::ComPtr<ax::ITypeInfo> info;
    if (Failed(classInfo->GetRefTypeInfo(ref, info.Put()))) {
      app.FatalError("Could not get the RefTypeInfo for the control");
      found = Found::kFailed;
      break;
    }
    ax::TYPEATTR* attr = nullptr;
    if (Failed(info->GetTypeAttr(&attr))) {
      app.FatalError("Could not get the TypeAttr2 for the control");
      found = Found::kFailed;
      break;
    }
    for (uint32_t f = 0; f < attr->funcCount; ++f) {
      ax::FUNCDESC* desc = nullptr;
      if (Failed(info->GetFuncDesc(f, &desc))) {
        app.FatalError("Could not get the FuncDesc for the control");
        found = Found::kFailed;
        break;
      }
      constexpr uint16_t kHidden = ax::FUNCFLAG_FRESTRICTED | ax::FUNCFLAG_FHIDDEN | ax::FUNCFLAG_FNONBROWSABLE;
      // Property accessors can share a member identifier with each other and are no methods, so
      // the invoke kind is tested along with the identifier.
      bool match = memberKnown && desc->funcKind == ax::FUNC_DISPATCH && desc->invokeKind == ax::INVOKE_FUNC &&
                   desc->memberId == member && (desc->funcFlags & kHidden) == 0;
      if (match) {
        for (int16_t p = 0; p < desc->paramCount; ++p) {
          const ax::ELEMDESC& e = desc->params[p];
          MethodDescription::Parameter parameter;
          parameter.type = e.tdesc.vt;
          // One level of pointer is followed; this is the type the value gets before its address
          // is passed.
          if (e.tdesc.vt == ax::VT_PTR && e.tdesc.pointee != nullptr) parameter.pointed = e.tdesc.pointee->vt;
          parameter.flags = e.paramdesc.flags;
          out.parameters.push_back(parameter);
        }
        out.optional = desc->optionalParamCount;
        found = Found::kFound;
      }
      // Released after the parameters were copied and before the loop is left, so a match does not
      // leak its description.
      info->ReleaseFuncDesc(desc);
      if (found == Found::kFound) break;
    }
    info->ReleaseTypeAttr(attr);
  }
  classInfo->ReleaseTypeAttr(classAttr);
  return found;
}

// The by-reference slot that points at a holder's value.
void PointAt(ax::VARIANT& slot, ax::VARIANT& holder) {
  // The slot owns nothing: it holds an address inside `holder`, which must stay in place and alive
  // until the call is over. What the control writes through it is read back from the holder.
  ax::VARTYPE t = holder.vt;
  slot.vt = static_cast<ax::VARTYPE>(t | ax::VT_BYREF);
  slot.byref = t == ax::VT_DECIMAL ? static_cast<void*>(&holder.decimal) : static_cast<void*>(&holder.i8);
}

bool PointedTypes(ax::VARTYPE t) {
  // Covers the two ranges from VT_I2 to VT_BSTR and from VT_I1 to VT_UINT, and VT_BOOL. VT_ERROR,
  // VT_DISPATCH and VT_DECIMAL lie outside; AXDoMethod tests the first and last of these itself.
  return (t >= ax::VT_I2 && t <= ax::VT_BSTR) || t == ax::VT_BOOL || (t >= ax::VT_I1 && t <= ax::VT_UINT);
}

}  // namespace

// Calls a method in four stages: find its description, convert the items to the parameter types,
// invoke, then write arguments and return value back. Item 0 is the status, 1 the handle, 2 the
// method name, and the arguments start at item 3.
ZEP_KAZ_ENTRY(AXDoMethod) {
  CKazRuntimeApp& app = App();
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0, 7, 6}, result)) return result;
  CKazActiveXWnd* c = DecodeActiveXHandle(args, 1, true);
  if (c == nullptr) return Done(1);
  std::string method = ArgToString(args, 2, false, 0);
  app.methodName = method;
  platform::ComPtr<ax::IDispatch> dispatch(DispatchOf(*c, "Could not get the IID_IDispatch interface for control"));
  if (!dispatch) return Done(1);
  int32_t member = 0;
  bool memberKnown = FindMember(dispatch.get(), method, member);
  MethodDescription description;
  switch (FindMethod(*c, member, memberKnown, description)) {
    case Found::kFailed:
      return Done(1);
    case Found::kNone:
      app.DeveloperError("Method not found for the control");
      Status(args, 1);
      return Done(0);
    case Found::kFound:
      break;
  }
  const auto count = static_cast<int32_t>(description.parameters.size());
  const int32_t z = argc - 3;
  // A method with four parameters, one of them optional, takes three or four arguments. Fewer or
  // more is a fatal error, found before anything is converted.
  if (z < count - description.optional) {
    app.FatalError("All required arguments for this method have not been supplied");
    return Done(1);
  }
  if (z > count) {
    app.FatalError("Too many arguments for this method have been supplied");
    return Done(1);
  }
  std::vector<ax::VARIANT> slots(static_cast<size_t>(count));
  // Slots may point into this array, so it gets its full size now and must not grow before the
  // final clearing.
  std::vector<ax::VARIANT> holders(static_cast<size_t>(count));
  for (size_t i = 0; i < slots.size(); ++i) {
    ax::VariantInit(&slots[i]);
    ax::VariantInit(&holders[i]);
  }
  auto clearAll = [&] {
    for (ax::VARIANT& v : slots) {
      // A by-reference slot just points at a holder, and clearing the holder frees the value.
      // Resetting the slot afterwards drops the pointer.
      if ((v.vt & ax::VT_BYREF) == 0) ax::VariantClear(&v);
      ax::VariantInit(&v);
    }
    for (ax::VARIANT& v : holders) ax::VariantClear(&v);
  };
  const bool newStyle = c->newStyleArguments != 0;
  for (int32_t k = 0; k < z; ++k) {
    const MethodDescription::Parameter& p = description.parameters[static_cast<size_t>(k)];
    // A pointer parameter, or one marked as output, is passed by reference so that the control can
    // write into it.
    bool byRef = p.type == ax::VT_PTR || (p.flags & ax::PARAMFLAG_FOUT) != 0;
    ax::VARTYPE target = p.type == ax::VT_PTR ? p.pointed : p.type;
    target = static_cast<ax::VARTYPE>(target & ~ax::VT_BYREF);
    // In the old style every argument goes by reference, whatever the type information says.
    if (!newStyle) byRef = true;
    ax::VARIANT& holder = holders[static_cast<size_t>(k)];
    bool numeric = false;
    ItemToVariant(args, k + 3, holder, numeric);
    if (Failed(AdaptToTarget(holder, target, numeric, newStyle))) {
      app.FatalError("Could not convert arguments in AXDoMethod");
      clearAll();
      return Done(1);
    }
    // Arguments go last first, counted from the number supplied: with three, the first lands in
    // slot 2 and the last in slot 0.
    ax::VARIANT& slot = slots[static_cast<size_t>(z - 1 - k)];
    ax::VARTYPE t = holder.vt;
    if (t == ax::VT_EMPTY) {
      // The slot stays VT_EMPTY, which also makes the copying back pass over this argument.
      ax::VariantClear(&slot);
      ax::VariantClear(&holder);
    } else if (t == ax::VT_ERROR) {
      ax::VariantCopy(&slot, &holder);
    } else if (PointedTypes(t) || t == ax::VT_DECIMAL) {
      if (byRef) {
        PointAt(slot, holder);
      } else {
        // The slot gets a value of its own and the holder is emptied, so the copying back later
        // reads the slot.
        ax::VariantCopy(&slot, &holder);
        ax::VariantClear(&holder);
      }
    } else if (byRef) {
      // Types outside the simple ones are passed as a reference to the whole holder, so the
      // control may even change the type.
      slot.vt = static_cast<ax::VARTYPE>(ax::VT_VARIANT | ax::VT_BYREF);
      slot.variantRef = &holder;
    } else {
      ax::VariantCopy(&slot, &holder);
    }
  }
  HWND before = c->hwnd;
  ControlCall running(*c);
  // The count is what the program supplied, not what the method declares; slots beyond it stay
  // unused.
  ax::DISPPARAMS params{count > 0 ? slots.data() : nullptr, nullptr, static_cast<uint32_t>(z), 0};
  ax::VARIANT returned;
  ax::VariantInit(&returned);
  ax::EXCEPINFO exception{};
  uint32_t argumentError = 0;
  HRESULT hr = dispatch->Invoke(member, kIidNull, kLocale, ax::DISPATCH_METHOD, &params, &returned, &exception,
                                &argumentError);
  dispatch.Reset();
  if (Failed(hr)) {
    if (hr == platform::DISP_E_EXCEPTION) {
      ReportException("Failed to execute the method\n", exception);
    } else {
      app.FatalError("Failed to execute the method\n" + DispErrorText(hr));
    }
    ax::ClearExcepInfo(&exception);
    // The messages are out by now, so the arguments can be freed; this exit does not reach the
    // common clearing at the end.
    clearAll();
    ax::VariantClear(&returned);
    c->ResubclassWindow(before);
    if (hr == platform::DISP_E_EXCEPTION) {
      Status(args, 1);
      return Done(0);
    }
    return Done(1);
  }
  ax::ClearExcepInfo(&exception);
  c->ResubclassWindow(before);
  int32_t outcome = 0;
  // Arguments are written back in the program's order, by-value ones included, and the first
  // failure ends the loop.
  for (int32_t k = 0; k < z && outcome == 0; ++k) {
    ax::VARIANT& slot = slots[static_cast<size_t>(z - 1 - k)];
    if (slot.vt == ax::VT_EMPTY) continue;
    if (slot.vt == ax::VT_ERROR) {
      if (args[k + 3].type == 32) continue;  // an omitted argument receives nothing
      app.FatalError("Could not return/copy data in AXDoMethod");
      outcome = 1;
      break;
    }
    // For a reference the current value is in the holder, where the control may have changed it;
    // otherwise the slot holds it.
    const ax::VARIANT& from = (slot.vt & ax::VT_BYREF) ? holders[static_cast<size_t>(k)] : slot;
    if (from.vt == ax::VT_EMPTY) continue;
    if (args[k + 3].type == 32) continue;
    if (StoreVariant(from, args, k + 3, 0) != StoreResult::kStored) {
      app.FatalError("Could not return/copy data in AXDoMethod");
      outcome = 1;
    }
  }
  // The return value goes to the descriptor in front of item 0. It is converted even when no item
  // is there to take it, and a value without a text form is a fatal error.
  if (outcome == 0 && returned.vt != ax::VT_EMPTY) {
    ax::VARIANT text;
    ax::VariantInit(&text);
    if (Failed(ax::VariantChangeType(&text, &returned, 0, ax::VT_BSTR))) {
      app.FatalError("Could not return result data in AXDoMethod");
      outcome = 1;
    } else if (args[-1].address != nullptr && args[-1].type != 32) {
      StringToArg(ax::AnsiFromBstr(text.bstr), -1, args, -1, true, 0);
    }
    ax::VariantClear(&text);
  }
  // Has to follow the copying back, which still reads slots and holders.
  clearAll();
  ax::VariantClear(&returned);
  if (outcome != 0) return Done(1);
  Status(args, 0);
  return Done(0);
}

// --- event arguments --------------------------------------------------------------------------------

namespace {

// Copies one event argument into the program's item, as a call of its own with two items: status
// and target. An index past the block or an empty argument stores nothing and still succeeds.
int32_t AXBindEventArgs(ax::DISPPARAMS* block, uint32_t index, int32_t option, Descriptor* pair) {
  if (!BeginFunctionCall("BindEventArgs", 2)) return 0;
  App().entryDescription = "Internal function AXBindEventArgs";
  if (!CheckArguments(2, pair, {0, 4})) return Done(1);
  ax::VARIANT copy;
  ax::VariantInit(&copy);
  // Works on a copy, so the argument block is not changed by the reading.
  if (block != nullptr && index < block->argCount) ax::VariantCopy(&copy, &block->args[index]);
  if (copy.vt != ax::VT_EMPTY) {
    ax::VARIANT text;
    ax::VariantInit(&text);
    // An argument with no text form leaves the item as it was, and the status is still 0.
    if (Succeeded(ax::VariantChangeType(&text, &copy, 0, ax::VT_BSTR))) {
      StringToArg(ax::AnsiFromBstr(text.bstr), -1, pair, 1, true, option != 0 ? 0x400 : 0);
    }
    ax::VariantClear(&text);
  }
  ax::VariantClear(&copy);
  Status(pair, 0);
  return Done(0);
}

// Writes a value through a by-reference target by its base type.
bool WriteThrough(ax::VARIANT& target, ax::VARTYPE base, ax::VARIANT& value) {
  void* p = target.byref;
  // Without an address there is nowhere to write; the caller reports it like an unsupported type.
  if (p == nullptr) return false;
  switch (base) {
    case ax::VT_I1: case ax::VT_UI1:
      *static_cast<uint8_t*>(p) = value.ui1;
      return true;
    case ax::VT_I2: case ax::VT_BOOL: case ax::VT_UI2:
      *static_cast<int16_t*>(p) = value.i2;
      return true;
    case ax::VT_I4: case ax::VT_ERROR: case ax::VT_UI4: case ax::VT_INT: case ax::VT_UINT:
      *static_cast<int32_t*>(p) = value.i4;
      return true;
    case ax::VT_BSTR:
      // The new string belongs to the argument from now on.
      *static_cast<ax::BSTR*>(p) = value.bstr;
      // Marking the value empty keeps the caller's Holder from freeing the string that was just
      // handed over.
      value.vt = ax::VT_EMPTY;
      return true;
    case ax::VT_R4:
      *static_cast<float*>(p) = value.r4;
      return true;
    case ax::VT_R8: case ax::VT_DATE:
      *static_cast<double*>(p) = value.r8;
      return true;
    case ax::VT_CY: case ax::VT_I8: case ax::VT_UI8:
      *static_cast<int64_t*>(p) = value.i8;
      return true;
    case ax::VT_DECIMAL:
      *static_cast<ax::DECIMAL*>(p) = value.decimal;
      return true;
    default:
      return false;
  }
}

int32_t AXUnBindEventArgs(ax::DISPPARAMS* block, uint32_t index, Descriptor* pair) {
  CKazRuntimeApp& app = App();
  if (!BeginFunctionCall("UnBindEventArgs", 2)) return 0;
  app.entryDescription = "Internal function AXUnBindEventArgs";
  if (!CheckArguments(2, pair, {0, 4})) return Done(1);
  // With no argument at this index there is nothing to write back, which counts as success.
  if (block == nullptr || index >= block->argCount) {
    Status(pair, 0);
    return Done(0);
  }
  // The holder frees the converted value on each of the returns below.
  Holder value;
  ItemToVariant(pair, 1, value.value, value.numeric);
  ax::VARIANT& target = block->args[index];
  // The type without its reference mark is what the value must have before it is stored.
  auto base = static_cast<ax::VARTYPE>(target.vt & ~ax::VT_BYREF);
  if (base != value.value.vt) {
    HRESULT hr = platform::S_OK;
    if (base == ax::VT_USERDEFINED) {
      hr = ax::VariantChangeType(&value.value, &value.value, 0, ax::VT_I4);
    } else if (base == ax::VT_VARIANT) {
      if (value.numeric) {
        hr = ax::VariantChangeType(&value.value, &value.value, 0, ax::VT_DECIMAL);
        base = ax::VT_DECIMAL;
      }
    } else {
      hr = ax::VariantChangeType(&value.value, &value.value, 0, base);
    }
    if (Failed(hr)) {
      app.FatalError("Could not store event output argument (VariantChangeType failed) in AxUnBindEventArg");
      return Done(1);
    }
  }
  // A reference is written at the address the event supplied. A by-value argument is replaced in
  // the block by VariantCopy, which frees the old value and makes its own copy of a string.
  if (target.vt & ax::VT_BYREF) {
    if (!WriteThrough(target, base, value.value)) {
      app.FatalError("Could not store event output argument (unsupported type) in AxUnBindEventArg");
      return Done(1);
    }
  } else if (Failed(ax::VariantCopy(&target, &value.value))) {
    app.FatalError("Could not store event output argument (VariantCopy failed) in AxUnBindEventArg");
    return Done(1);
  }
  Status(pair, 0);
  return Done(0);
}

}  // namespace

// Gives the program the arguments of the event it has just received. The hand-off stays on the
// list afterwards, because UnBindEventArgs needs it to write results back and let the control
// continue.
ZEP_KAZ_ENTRY(BindEventArgs) {
  CKazRuntimeApp& app = App();
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0, 3}, result)) return result;
  auto key = static_cast<uint32_t>(ArgToInteger(args, 1, 0));
  uint32_t& delivered = DeliveredKey();
  if (delivered == 0) {
    app.FatalError("AXBindEventArgs was called with no ActiveX event pending");
    return Done(1);
  }
  uint32_t was = delivered;
  // The delivered key is used up even if the comparison fails. With it gone, the next GetMessage
  // no longer sees this hand-off as unbound.
  delivered = 0;
  if (was != key) {
    app.FatalError("AXBindEventArgs was not called immediately or with wrong handle");
    return Done(1);
  }
  HandOff h;
  if (!FindEventInfo(key, h, false)) {
    Status(args, 0);
    return Done(0);
  }
  uint32_t n = h.arguments != nullptr ? h.arguments->argCount : 0;
  // Item 0 and the key come first, then an item and an option for each argument: three arguments
  // need eight items.
  if (argc < 2 * n + 2) {
    ArgCountError(argc, static_cast<int>(2 * n + 2));
    return Done(1);
  }
  // Pairs are in declaration order and the block is reversed. With three arguments, items 6 and 7
  // serve index 0, and items 2 and 3 serve index 2.
  for (uint32_t j = n; j >= 1; --j) {
    // The called function expects its status and target side by side, so a two-item list is built
    // for it.
    Descriptor pair[2] = {args[0], args[2 * j]};
    int32_t option = ArgToInteger(args, static_cast<int>(2 * j + 1), 0);
    int32_t r = AXBindEventArgs(h.arguments, n - j, option, pair);
    args[0] = pair[0];
    if (r == 1) return Done(1);
  }
  // Replaces the 0 the single bindings wrote: the program learns here whether the control is
  // waiting for it.
  Status(args, h.notHeld);
  return Done(0);
}

// Writes the program's changes into the event's arguments and ends the hand-off. For an event that
// is not held, the block is the queue's copy, so the changes do not reach the control.
ZEP_KAZ_ENTRY(UnBindEventArgs) {
  CKazRuntimeApp& app = App();
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0, 3}, result)) return result;
  auto key = static_cast<uint32_t>(ArgToInteger(args, 1, 0));
  HandOff h;
  if (!FindEventInfo(key, h, true)) {
    app.FatalError("AXUnBindEventArgs was called with no ActiveX event pending");
    return Done(1);
  }
  // Off the list now: whatever happens below, the hand-off ends before the call returns, so
  // that no control waits for ever.
  struct Ender {
    HandOff& h;
    // Runs on each return below, after the last write to the arguments, so the control continues
    // with finished values.
    ~Ender() { EndHandOff(h); }
  } ender{h};
  uint32_t n = h.arguments != nullptr ? h.arguments->argCount : 0;
  if (argc < 2 * n + 2) {
    ArgCountError(argc, static_cast<int>(2 * n + 2));
    return Done(1);
  }
  for (uint32_t j = n; j >= 1; --j) {
    // A zero option means the program wants nothing written back for this argument.
    if (ArgToInteger(args, static_cast<int>(2 * j + 1), 0) == 0) continue;
    Descriptor pair[2] = {args[0], args[2 * j]};
    if (AXUnBindEventArgs(h.arguments, n - j, pair) == 1) return Done(1);
  }
  Status(args, h.notHeld);
  return Done(0);
}

}  // namespace zep::kaz
