/*
 * Gives a hosted control its shared machinery: calls by DISPID, events to sinks, saved state, and
 * a child window inside a container. Calls go through the class's type information to handlers
 * bound on the object, and events go the other way, from Fire through the single connection point
 * to each connected sink. State passes through a list of named values that is written as text and
 * parsed completely before the control sees it. Activation asks the site first, then makes the
 * window; deactivation destroys the window and then tells the site, so the site must still be set
 * at that time.
 */
#include "platform/automation/control.h"

#include <cstring>
#include <mutex>

#include "platform/window/window.h"

namespace zep::platform::automation {

// --- connection points ---

class EventSource::Point final : public ComObject<IConnectionPoint> {
 public:
  Point(IConnectionPointContainer* owner, const IID& iid) : owner_(owner), iid_(iid) {}

  // The identifier is fixed at construction, so this reads it without the lock.
  HRESULT GetConnectionInterface(IID* iid) override {
    if (!iid) return E_POINTER;
    *iid = iid_;
    return S_OK;
  }
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override {
    if (!container) return E_POINTER;
    std::lock_guard<std::mutex> guard(mutex_);
    *container = owner_;
    // The owner is gone once Orphan has run, though a client may still hold the point.
    if (!owner_) return E_UNEXPECTED;
    owner_->AddRef();
    return S_OK;
  }
  HRESULT Advise(IUnknown* sink, uint32_t* cookie) override {
    if (!sink || !cookie) return E_POINTER;
    *cookie = 0;
    IDispatch* face = nullptr;
    // Asked before the lock is taken, because QueryInterface runs the sink's own code, which may
    // call back into this point. The reference it returns passes to the ComPtr stored below.
    if (Failed(sink->QueryInterface(iid_, reinterpret_cast<void**>(&face))) || !face) return CONNECT_E_CANNOTCONNECT;
    std::lock_guard<std::mutex> guard(mutex_);
    *cookie = ++lastCookie_;
    sinks_.emplace_back(*cookie, ComPtr<IDispatch>(face));
    return S_OK;
  }
  HRESULT Unadvise(uint32_t cookie) override {
    // Declared ahead of the guard, so it is destroyed after it: the sink's last release may run
    // code that calls this point again, and the mutex is not recursive.
    ComPtr<IDispatch> gone;  // released after the lock
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
      if (it->first == cookie) {
        gone = std::move(it->second);
        sinks_.erase(it);
        return S_OK;
      }
    }
    return CONNECT_E_NOCONNECTION;
  }

  // A snapshot that holds its own references: Fire walks it without the lock, so sinks may call
  // Advise or Unadvise during an event without disturbing the walk.
  std::vector<ComPtr<IDispatch>> Sinks() {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<ComPtr<IDispatch>> out;
    for (auto& s : sinks_) out.push_back(s.second);
    return out;
  }
  size_t Count() {
    std::lock_guard<std::mutex> guard(mutex_);
    return sinks_.size();
  }
  void Orphan() {
    // Outlives the guard as in Unadvise, so the sinks are released with the mutex free.
    std::vector<std::pair<uint32_t, ComPtr<IDispatch>>> gone;
    std::lock_guard<std::mutex> guard(mutex_);
    owner_ = nullptr;
    gone.swap(sinks_);
  }
  const IID& Iid() const { return iid_; }

 private:
  std::mutex mutex_;
  // Not counted: a counted reference would form a cycle with the object that owns the event
  // source. Orphan clears it before the object goes away.
  IConnectionPointContainer* owner_;
  IID iid_;
  uint32_t lastCookie_ = 0;
  std::vector<std::pair<uint32_t, ComPtr<IDispatch>>> sinks_;
};

EventSource::EventSource(IConnectionPointContainer* owner, const IID& events) : point_(new Point(owner, events)) {}

EventSource::~EventSource() {
  // Clients may keep the point beyond this release, so it must first lose its owner pointer and
  // its sinks.
  point_->Orphan();
  point_->Release();
}

HRESULT EventSource::FindConnectionPoint(const IID& iid, IConnectionPoint** point) {
  if (!point) return E_POINTER;
  *point = nullptr;
  // An object without events is set up with Guid{}, so that identifier is refused even though it
  // would match.
  if (iid != point_->Iid() || iid == Guid{}) return CONNECT_E_NOCONNECTION;
  point_->AddRef();
  *point = point_;
  return S_OK;
}

HRESULT EventSource::Fire(DISPID event, std::initializer_list<const VARIANT*> arguments) {
  std::vector<VARIANT> slots(arguments.size());
  size_t k = arguments.size();
  // With arguments a, b, c the slots become c, b, a. These are plain VARIANT copies that are not
  // cleared here, so strings and objects stay the caller's.
  for (const VARIANT* argument : arguments) slots[--k] = *argument;  // lent for the call, last first
  HRESULT first = S_OK;
  for (ComPtr<IDispatch>& sink : point_->Sinks()) {
    DISPPARAMS parameters;
    parameters.args = slots.empty() ? nullptr : slots.data();
    parameters.argCount = static_cast<uint32_t>(slots.size());
    uint32_t error = 0;
    HRESULT result = sink->Invoke(event, Guid{}, LOCALE_SYSTEM_DEFAULT, DISPATCH_METHOD, &parameters, nullptr, nullptr, &error);
    // A failing sink does not stop the others; only the first failure is remembered.
    if (Failed(result) && Succeeded(first)) first = result;
  }
  return first;
}

size_t EventSource::SinkCount() const { return point_->Count(); }

// --- the property list ---

namespace {

constexpr char kMagic[4] = {'Z', 'P', 'B', '1'};
// ReadFrom refuses a larger count before it reads any value.
constexpr uint32_t kMaxValues = 4096;

void Append(std::vector<uint8_t>& out, const void* bytes, size_t n) {
  auto* p = static_cast<const uint8_t*>(bytes);
  out.insert(out.end(), p, p + n);
}
// Bytes are split out by shifting, so the order does not depend on the host: 0x1234 is written as
// 34 12.
void AppendU16(std::vector<uint8_t>& out, uint16_t v) {
  uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  Append(out, b, 2);
}
void AppendU32(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                  static_cast<uint8_t>(v >> 24)};
  Append(out, b, 4);
}

// A stream may succeed with fewer bytes than asked; that counts as failure here.
bool ReadExactly(IStream* stream, void* buffer, uint32_t size) {
  uint32_t got = 0;
  return Succeeded(stream->Read(buffer, size, &got)) && got == size;
}

}  // namespace

// By-reference values are followed and copied, so the list does not depend on the caller's
// variables. A value that cannot be copied is left out without notice, and a repeated name adds a
// second entry.
void PropertyWriter::Put(std::string_view name, const VARIANT& value) {
  Variant copy;
  if (Succeeded(VariantCopyInd(&copy, &value))) values_.emplace_back(std::string(name), std::move(copy));
}

HRESULT PropertyWriter::WriteTo(IStream* stream) const {
  if (!stream) return E_POINTER;
  std::vector<uint8_t> out;
  Append(out, kMagic, 4);
  // Converted in a first pass because the count precedes the values in the stream and must not
  // include those dropped here.
  std::vector<std::pair<std::string, std::string>> texts;
  std::vector<VARTYPE> types;
  for (const auto& [name, value] : values_) {
    Variant text;
    if (value.vt != VT_EMPTY && Failed(VariantChangeType(&text, &value, 0, VT_BSTR))) continue;  // objects are not kept
    // The name is cut to 65535 bytes so that its length fits the 16-bit field. An empty value
    // keeps its type with a text of no length.
    texts.emplace_back(name.substr(0, 0xFFFF), value.vt == VT_EMPTY ? "" : Utf8FromBstr(text.bstr));
    types.push_back(value.vt);
  }
  AppendU32(out, static_cast<uint32_t>(texts.size()));
  // A VT_I4 of 100 named "Max" takes 2 + 3 + 2 + 4 + 3 = 14 bytes, the last three being the text
  // "100"; with the 8-byte header the stream holds 22.
  for (size_t i = 0; i < texts.size(); ++i) {
    AppendU16(out, static_cast<uint16_t>(texts[i].first.size()));
    Append(out, texts[i].first.data(), texts[i].first.size());
    AppendU16(out, types[i]);
    AppendU32(out, static_cast<uint32_t>(texts[i].second.size()));
    Append(out, texts[i].second.data(), texts[i].second.size());
  }
  uint32_t done = 0;
  HRESULT result = stream->Write(out.data(), static_cast<uint32_t>(out.size()), &done);
  if (Failed(result)) return result;
  // A write that succeeds but stores only part of the buffer is reported as a full medium.
  return done == out.size() ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT PropertyReader::ReadFrom(IStream* stream) {
  if (!stream) return E_POINTER;
  uint64_t here = 0, size = 0;
  // The list may start in the middle of a stream, so the limit is what remains after the current
  // position, not the whole size.
  if (Failed(stream->Seek(0, STREAM_SEEK_CUR, &here)) || Failed(stream->Stat(&size)) || here > size) return E_FAIL;
  uint64_t left = size - here;
  // Each read goes through here, which keeps left equal to the bytes not yet consumed.
  auto take = [&](void* buffer, uint32_t n) {
    if (n > left || !ReadExactly(stream, buffer, n)) return false;
    left -= n;
    return true;
  };
  uint8_t header[8];
  if (!take(header, 8) || std::memcmp(header, kMagic, 4) != 0) return E_FAIL;
  // The top byte is widened to unsigned before the shift; as an int, a value of 0x80 or more would
  // run into the sign bit.
  uint32_t count = header[4] | header[5] << 8 | header[6] << 16 | static_cast<uint32_t>(header[7]) << 24;
  if (count > kMaxValues) return E_FAIL;
  std::vector<std::pair<std::string, Variant>> values;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t b[4];
    if (!take(b, 2)) return E_FAIL;
    std::string name(b[0] | b[1] << 8, '\0');
    if (!take(name.data(), static_cast<uint32_t>(name.size())) || !take(b, 2)) return E_FAIL;
    auto vt = static_cast<VARTYPE>(b[0] | b[1] << 8);
    if (!take(b, 4)) return E_FAIL;
    uint32_t length = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
    // Checked before the string is allocated, so a damaged length cannot ask for gigabytes.
    if (length > left) return E_FAIL;
    std::string text(length, '\0');
    if (!take(text.data(), length)) return E_FAIL;
    Variant value;
    // An empty entry's text is consumed but not converted. For other types, one text that does not
    // convert rejects the whole list.
    if (vt != VT_EMPTY) {
      Variant raw = Variant::Utf8(text);
      if (Failed(VariantChangeType(&value, &raw, 0, vt))) return E_FAIL;
    }
    values.emplace_back(std::move(name), std::move(value));
  }
  // Replaced only after every entry has parsed, so a failure leaves the earlier list as it was,
  // although the stream position has moved.
  values_ = std::move(values);
  return S_OK;
}

// The first of several equal names wins. The pointer refers into the list and is valid only until
// the next successful ReadFrom or the reader's end.
const VARIANT* PropertyReader::Find(std::string_view name) const {
  auto same = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      // The cast matters: tolower is undefined for the negative values a signed char gives to
      // bytes above 0x7F.
      if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
  };
  for (const auto& [n, v] : values_) {
    if (same(n, name)) return &v;
  }
  return nullptr;
}

// --- the control base ---

ControlBase::ControlBase(const ControlClass& type)
    : type_(type), events_(this, type.events ? TypeGuid(type.events.get()) : Guid{}) {}

ControlBase::~ControlBase() {
  // The window may already have gone with its parent. The site is not notified on this path,
  // unlike in InPlaceDeactivate.
  if (window_ && zep::window::IsWindow(window_)) zep::window::DestroyWindow(window_);
}

HRESULT ControlBase::GetTypeInfoCount(uint32_t* count) {
  if (!count) return E_POINTER;
  *count = 1;
  return S_OK;
}

HRESULT ControlBase::GetTypeInfo(uint32_t index, LCID, ITypeInfo** typeInfo) {
  if (!typeInfo) return E_POINTER;
  *typeInfo = nullptr;
  if (index != 0) return DISP_E_BADINDEX;
  *typeInfo = type_.face.get();
  (*typeInfo)->AddRef();
  return S_OK;
}

HRESULT ControlBase::GetIDsOfNames(const IID&, OLECHAR** names, uint32_t count, LCID, DISPID* ids) {
  return type_.face->GetIDsOfNames(names, count, ids);
}

HRESULT ControlBase::Invoke(DISPID member, const IID&, LCID, uint16_t flags, DISPPARAMS* parameters, VARIANT* result,
                            EXCEPINFO* exception, uint32_t* argumentError) {
  AddRef();  // a member may make the container release the control
  // The pointer must be passed as IDispatch, because Bind casts the void pointer back to exactly
  // that type before reaching the derived class.
  HRESULT status = type_.face->Invoke(static_cast<IDispatch*>(this), member, flags, parameters, result, exception,
                                      argumentError);
  // This may destroy the control, so the status is held in a local and no member is touched
  // afterwards.
  Release();
  return status;
}

HRESULT ControlBase::GetClassInfo(ITypeInfo** typeInfo) {
  if (!typeInfo) return E_POINTER;
  *typeInfo = type_.classInfo.get();
  if (!*typeInfo) return E_NOTIMPL;
  (*typeInfo)->AddRef();
  return S_OK;
}

HRESULT ControlBase::FindConnectionPoint(const IID& iid, IConnectionPoint** point) {
  return events_.FindConnectionPoint(iid, point);
}

HRESULT ControlBase::SetClientSite(IOleClientSite* site) {
  // The new reference is taken before the old one is dropped, so setting the same site again
  // cannot destroy it. Null clears the site.
  if (site) site->AddRef();
  site_ = ComPtr<IOleClientSite>(site);
  return S_OK;
}

HRESULT ControlBase::GetClientSite(IOleClientSite** site) {
  if (!site) return E_POINTER;
  *site = site_.get();
  if (*site) (*site)->AddRef();
  return S_OK;
}

HRESULT ControlBase::Close(uint32_t) {
  // Must precede the reset, since deactivation notifies the site through site_. The save option is
  // ignored.
  InPlaceDeactivate();
  site_.Reset();
  return S_OK;
}

// Works without a site too: the window is then made from the given parent and position alone.
HRESULT ControlBase::ActivateInPlace(HWND parent, const RECT* position) {
  ComPtr<IOleInPlaceSite> site;
  if (site_) site_->QueryInterface(IOleInPlaceSite::kIid, site.PutVoid());
  // Compared with S_OK because S_FALSE, a refusal, is also a success code.
  if (site && site->CanInPlaceActivate() != S_OK) return E_FAIL;
  if (site) {
    // There is no windowless activation here: the control makes its window whatever the
    // answer, but asks as a control does, so that the site's answer can be seen.
    ComPtr<IOleInPlaceSiteWindowless> windowless;
    if (Succeeded(site->QueryInterface(IOleInPlaceSiteWindowless::kIid, windowless.PutVoid())) && windowless) {
      windowless->CanWindowlessActivate();
    }
  }
  RECT place = position ? *position : RECT{};
  if (site) {
    // The caller's parent and position take precedence; the site is asked only for what was not
    // given.
    if (!parent) site->GetWindow(&parent);
    RECT clip;
    if (!position) site->GetWindowContext(&place, &clip);
    site->OnInPlaceActivate();
  }
  parent_ = parent;
  window_ = CreateControlWindow(parent, place);
  if (!window_) {
    // Balances the OnInPlaceActivate already sent, so the site does not go on believing the
    // control is active.
    if (site) site->OnInPlaceDeactivate();
    return E_FAIL;
  }
  return S_OK;
}

HRESULT ControlBase::DoVerb(int32_t verb, const MSG*, IOleClientSite* site, int32_t, HWND parent, const RECT* position) {
  // The verb's site is adopted only when none is set; it never replaces an existing one.
  if (site && !site_) SetClientSite(site);
  switch (verb) {
    case OLEIVERB_PRIMARY:
    case OLEIVERB_SHOW:
    case OLEIVERB_INPLACEACTIVATE:
    case OLEIVERB_UIACTIVATE: {
      if (!window_) {
        HRESULT activated = ActivateInPlace(parent, position);
        if (Failed(activated)) return activated;
      }
      if (verb == OLEIVERB_UIACTIVATE) {
        ComPtr<IOleInPlaceSite> inPlace;
        if (site_) site_->QueryInterface(IOleInPlaceSite::kIid, inPlace.PutVoid());
        if (inPlace) inPlace->OnUIActivate();
        zep::window::SetFocus(window_);
      }
      return S_OK;
    }
    case OLEIVERB_HIDE:
      if (window_) zep::window::ShowWindow(window_, zep::window::SW_HIDE);
      return S_OK;
    default:
      // This is a success code, so a caller testing only for failure will not notice the unknown
      // verb.
      return OLEOBJ_S_INVALIDVERB;
  }
}

HRESULT ControlBase::GetUserClassID(CLSID* clsid) { return GetClassID(clsid); }

// Only records the size; the window is moved and resized by SetObjectRects.
HRESULT ControlBase::SetExtent(uint32_t aspect, const SIZEL* size) {
  if (!size) return E_POINTER;
  if (aspect != DVASPECT_CONTENT) return E_INVALIDARG;
  extent_ = *size;
  return S_OK;
}

HRESULT ControlBase::GetExtent(uint32_t aspect, SIZEL* size) {
  if (!size) return E_POINTER;
  if (aspect != DVASPECT_CONTENT) return E_INVALIDARG;
  *size = extent_;
  return S_OK;
}

HRESULT ControlBase::GetMiscStatus(uint32_t aspect, uint32_t* status) {
  if (!status) return E_POINTER;
  *status = aspect == DVASPECT_CONTENT ? type_.miscStatus : 0;
  return S_OK;
}

HRESULT ControlBase::GetWindow(HWND* window) {
  if (!window) return E_POINTER;
  *window = window_;
  return window_ ? S_OK : E_FAIL;
}

HRESULT ControlBase::ContextSensitiveHelp(bool) { return E_NOTIMPL; }

HRESULT ControlBase::InPlaceDeactivate() {
  if (!window_) return S_OK;
  HWND window = window_;
  // Cleared before the window is destroyed, so a nested call made during destruction or from the
  // site returns at once and the site is not told twice.
  window_ = 0;
  if (zep::window::IsWindow(window)) zep::window::DestroyWindow(window);
  ComPtr<IOleInPlaceSite> site;
  if (site_) site_->QueryInterface(IOleInPlaceSite::kIid, site.PutVoid());
  if (site) site->OnInPlaceDeactivate();
  return S_OK;
}

// Only informs the site; the window stays in place.
HRESULT ControlBase::UIDeactivate() {
  ComPtr<IOleInPlaceSite> site;
  if (site_) site_->QueryInterface(IOleInPlaceSite::kIid, site.PutVoid());
  if (site) site->OnUIDeactivate(false);
  return S_OK;
}

// The clip rectangle is ignored, and without a window the position is not remembered.
HRESULT ControlBase::SetObjectRects(const RECT* position, const RECT*) {
  if (!position) return E_POINTER;
  if (window_) zep::window::MoveWindow(window_, position->left, position->top, position->Width(), position->Height(), true);
  return S_OK;
}

HRESULT ControlBase::ReactivateAndUndo() { return E_NOTIMPL; }
// S_FALSE says the key was not used, so the container goes on processing it.
HRESULT ControlBase::TranslateAccelerator(MSG*) { return S_FALSE; }
HRESULT ControlBase::OnFrameWindowActivate(bool) { return S_OK; }
HRESULT ControlBase::OnDocWindowActivate(bool) { return S_OK; }
HRESULT ControlBase::EnableModeless(bool) { return S_OK; }

HRESULT ControlBase::GetControlInfo(CONTROLINFO* info) {
  if (!info) return E_POINTER;
  if (info->size != sizeof(CONTROLINFO)) return E_INVALIDARG;
  info->acceleratorCount = 0;
  info->flags = 0;
  return S_OK;
}

HRESULT ControlBase::OnMnemonic(MSG*) { return E_NOTIMPL; }
HRESULT ControlBase::OnAmbientPropertyChange(DISPID) { return S_OK; }

HRESULT ControlBase::FreezeEvents(bool freeze) {
  // Freezes nest: after two freezes and one unfreeze the count is 1 and events stay off. A surplus
  // unfreeze leaves it at 0.
  frozen_ += freeze ? 1 : (frozen_ > 0 ? -1 : 0);
  return S_OK;
}

HRESULT ControlBase::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = type_.clsid;
  return S_OK;
}

// Both answers are success codes, so callers must compare with S_OK.
HRESULT ControlBase::IsDirty() { return dirty_ ? S_OK : S_FALSE; }

HRESULT ControlBase::Load(IStream* stream) {
  PropertyReader reader;
  // Parsed into a local reader first, so LoadState is not called for a malformed stream.
  HRESULT read = reader.ReadFrom(stream);
  if (Failed(read)) return read;
  if (!LoadState(reader)) return E_FAIL;
  initialised_ = true;
  dirty_ = false;
  return S_OK;
}

HRESULT ControlBase::Save(IStream* stream, bool clearDirty) {
  PropertyWriter writer;
  SaveState(writer);
  HRESULT written = writer.WriteTo(stream);
  // The mark survives a failed write, and also a save made with clearDirty false.
  if (Succeeded(written) && clearDirty) dirty_ = false;
  return written;
}

HRESULT ControlBase::GetSizeMax(uint64_t*) { return E_NOTIMPL; }

HRESULT ControlBase::InitNew() {
  InitState();
  initialised_ = true;
  dirty_ = false;
  return S_OK;
}

HRESULT ControlBase::Fire(DISPID event, std::initializer_list<const VARIANT*> arguments) {
  // Events fired while frozen are dropped, not queued for later.
  if (frozen_ > 0) return S_FALSE;
  AddRef();  // a sink may release the control while the event runs
  HRESULT result = events_.Fire(event, arguments);
  Release();
  return result;
}

HRESULT ControlBase::Ambient(DISPID id, VARIANT* value) {
  if (!value) return E_POINTER;
  ComPtr<IDispatch> ambient;
  if (!site_ || Failed(site_->QueryInterface(IDispatch::kIid, ambient.PutVoid())) || !ambient) return E_FAIL;
  return CallMember(ambient.get(), id, DISPATCH_PROPERTYGET, {}, value);
}

bool ControlBase::UserMode() {
  Variant mode;
  if (Failed(Ambient(DISPID_AMBIENT_USERMODE, &mode))) return true;
  Variant flag;
  // The site may answer in another type, so the value is converted and then tested against
  // VARIANT_FALSE. No answer, or one that does not convert, counts as run time.
  if (Failed(VariantChangeType(&flag, &mode, 0, VT_BOOL))) return true;
  return flag.boolVal != VARIANT_FALSE;
}

bool ControlBase::OfferKeyToContainer(MSG* message, uint32_t modifiers) {
  ComPtr<IOleControlSite> site;
  if (!site_ || Failed(site_->QueryInterface(IOleControlSite::kIid, site.PutVoid())) || !site) return false;
  // Only S_OK means the key was used; S_FALSE leaves it to the control.
  return site->TranslateAccelerator(message, modifiers) == S_OK;
}

}  // namespace zep::platform::automation
