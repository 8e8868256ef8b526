/*
 * Describes automation interfaces and classes at run time and carries calls on them to C++
 * handlers. InterfaceBuilder gathers member records and Build hands them to a TypeInfo, which
 * derives the FUNCDESC data callers read; ClassBuilder makes a TypeInfo that lists interface
 * descriptions instead. On Invoke, the TypeInfo picks a member by id and flags, matches and
 * converts the caller's arguments into a Call, and runs the handler with it. The handler reads
 * arguments, writes by-reference results and raises exceptions through that Call, which keeps
 * pointers to the caller's variants and to the member's parameter list.
 */
#include "platform/automation/builder.h"

#include <algorithm>
#include <deque>
#include <memory>

namespace zep::platform::automation {

namespace {

// Folds only the letters A to Z; other bytes, among them those of multi-byte UTF-8 characters,
// stay as they are, so names match without regard to case in ASCII alone.
std::string Folded(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// One callable form of a name. A property that can be read and written gives two records with the
// same id and name, one per INVOKEKIND, and the put has one parameter more.
struct Member {
  DISPID id;
  std::string name;
  INVOKEKIND kind;
  VARTYPE type;  // the result (get, method) or the value (put)
  std::vector<ParamInfo> params;
  MemberHandler handler;
  uint16_t funcFlags;
};

// The descriptions of a member as ITypeInfo hands them out, kept for the life of the type.
struct MemberDesc {
  // func.params points into the params vector below, and an element of it may point into pointees,
  // so none of the three may move once filled. pointees is a deque because push_back there leaves
  // the addresses of earlier elements valid.
  FUNCDESC func;
  std::vector<ELEMDESC> params;
  std::deque<TYPEDESC> pointees;
};

// Automation callers mark a skipped argument with this error variant instead of leaving it out, so
// that later positions still count correctly.
bool IsOmitted(const VARIANT* v) { return v->vt == VT_ERROR && v->scode == DISP_E_PARAMNOTFOUND; }

// Serves both kinds of type: an interface fills members_ and descs_, a class fills faces_.
// Descriptions are handed out as pointers into the object, each paid for with a reference that the
// matching Release call gives back.
class TypeInfo final : public ComObject<ITypeInfo> {
 public:
  TypeInfo(std::string name, const Guid& guid, TYPEKIND kind) : name_(std::move(name)) {
    attr_.guid = guid;
    attr_.typeKind = kind;
  }

  // Run once, on a new object: the loop appends to the descriptions, and callers later hold
  // pointers into them.
  void SetMembers(std::vector<Member> members) {
    members_ = std::move(members);
    descs_.resize(members_.size());
    for (size_t i = 0; i < members_.size(); ++i) {
      const Member& m = members_[i];
      MemberDesc& d = descs_[i];
      for (const ParamInfo& p : m.params) {
        ELEMDESC e;
        e.tdesc.vt = p.type;
        if (p.options & kByRef) {
          // A by-reference parameter is described as VT_PTR to its base type, so a VT_I4 one
          // becomes VT_PTR with a pointee of VT_I4.
          d.pointees.push_back(TYPEDESC{nullptr, 0, p.type});
          e.tdesc.vt = VT_PTR;
          e.tdesc.pointee = &d.pointees.back();
          e.paramdesc.flags = (p.options & kOutOnly) ? PARAMFLAG_FOUT : PARAMFLAG_FIN | PARAMFLAG_FOUT;
        } else {
          e.paramdesc.flags = PARAMFLAG_FIN;
        }
        if (p.options & kOptional) {
          e.paramdesc.flags |= PARAMFLAG_FOPT;
          ++d.func.optionalParamCount;
        }
        d.params.push_back(e);
      }
      d.func.memberId = m.id;
      // Taken only after the last push_back, since a growing vector would move its elements and
      // leave this pointer dangling.
      d.func.params = d.params.empty() ? nullptr : d.params.data();
      d.func.funcKind = FUNC_DISPATCH;
      d.func.invokeKind = m.kind;
      d.func.paramCount = static_cast<int16_t>(d.params.size());
      // For a put, type is that of the value being assigned; the call itself returns nothing.
      d.func.result.tdesc.vt = m.kind == INVOKE_PROPERTYPUT ? VT_VOID : m.type;
      d.func.funcFlags = m.funcFlags;
    }
    attr_.funcCount = static_cast<uint16_t>(members_.size());
  }

  void SetFaces(std::vector<std::pair<ComPtr<ITypeInfo>, int32_t>> faces) {
    faces_ = std::move(faces);
    attr_.implTypeCount = static_cast<uint16_t>(faces_.size());
  }

  HRESULT GetTypeAttr(TYPEATTR** attributes) override {
    if (!attributes) return E_INVALIDARG;
    // The caller gets a pointer to attr_ itself, so this reference keeps the object alive until
    // ReleaseTypeAttr.
    AddRef();
    *attributes = &attr_;
    return S_OK;
  }
  void ReleaseTypeAttr(TYPEATTR* attributes) override {
    if (attributes == &attr_) Release();
  }

  HRESULT GetFuncDesc(uint32_t index, FUNCDESC** description) override {
    if (!description) return E_INVALIDARG;
    *description = nullptr;
    // The index is a position in members_, not a dispatch id; a read-write property therefore
    // takes up two indexes.
    if (index >= descs_.size()) return TYPE_E_ELEMENTNOTFOUND;
    AddRef();
    *description = &descs_[index].func;
    return S_OK;
  }
  void ReleaseFuncDesc(FUNCDESC* description) override {
    if (description) Release();
  }

  HRESULT GetNames(MEMBERID member, BSTR* names, uint32_t maxNames, uint32_t* count) override {
    if (!names || !count) return E_INVALIDARG;
    *count = 0;
    const Member* m = Find(member);
    if (!m) return TYPE_E_ELEMENTNOTFOUND;
    // The member's own name comes first, then its parameters in order, cut off at maxNames. For an
    // id shared by a get and a put, Find takes the record added first.
    std::vector<std::string> all{m->name};
    for (const ParamInfo& p : m->params) all.push_back(p.name);
    for (uint32_t i = 0; i < all.size() && i < maxNames; ++i) {
      names[i] = BstrFromUtf8(all[i]);
      ++*count;
    }
    return S_OK;
  }

  HRESULT GetRefTypeOfImplType(uint32_t index, HREFTYPE* reference) override {
    if (!reference) return E_INVALIDARG;
    // References are the index plus one, so that 0 stays invalid; GetRefTypeInfo subtracts the one
    // again.
    if (index >= faces_.size()) return TYPE_E_ELEMENTNOTFOUND;
    *reference = index + 1;
    return S_OK;
  }
  HRESULT GetImplTypeFlags(uint32_t index, int32_t* flags) override {
    if (!flags) return E_INVALIDARG;
    if (index >= faces_.size()) return TYPE_E_ELEMENTNOTFOUND;
    *flags = faces_[index].second;
    return S_OK;
  }
  HRESULT GetRefTypeInfo(HREFTYPE reference, ITypeInfo** typeInfo) override {
    if (!typeInfo) return E_INVALIDARG;
    *typeInfo = nullptr;
    if (reference == 0 || reference > faces_.size()) return TYPE_E_ELEMENTNOTFOUND;
    *typeInfo = faces_[reference - 1].first.get();
    (*typeInfo)->AddRef();
    return S_OK;
  }

  // The first name is the member, the rest are its parameters, whose ids are their positions from
  // 0. An unknown parameter leaves DISPID_UNKNOWN in its place and makes the call fail, but the
  // other ids are still filled in.
  HRESULT GetIDsOfNames(OLECHAR** names, uint32_t count, MEMBERID* ids) override {
    if (!names || !ids || count == 0) return E_INVALIDARG;
    for (uint32_t i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    std::string wanted = Folded(Utf8FromBstr(names[0]));
    const Member* found = nullptr;
    for (const Member& m : members_) {
      if (Folded(m.name) != wanted) continue;
      // A method or put describes the parameters; a get is taken when nothing else has the name.
      if (!found || (found->params.size() < m.params.size())) found = &m;
    }
    if (!found) return DISP_E_UNKNOWNNAME;
    ids[0] = found->id;
    HRESULT result = S_OK;
    for (uint32_t i = 1; i < count; ++i) {
      std::string param = Folded(Utf8FromBstr(names[i]));
      for (size_t k = 0; k < found->params.size(); ++k) {
        if (Folded(found->params[k].name) == param) ids[i] = static_cast<DISPID>(k);
      }
      if (ids[i] == DISPID_UNKNOWN) result = DISP_E_UNKNOWNNAME;
    }
    return result;
  }

  HRESULT Invoke(void* instance, MEMBERID member, uint16_t flags, DISPPARAMS* parameters, VARIANT* result,
                 EXCEPINFO* exception, uint32_t* argumentError) override;

  HRESULT GetDocumentation(MEMBERID member, BSTR* name, BSTR* doc) override {
    std::string text;
    if (member == MEMBERID_NIL) {
      text = name_;
    } else {
      const Member* m = Find(member);
      if (!m) return TYPE_E_ELEMENTNOTFOUND;
      text = m->name;
    }
    if (name) *name = BstrFromUtf8(text);
    if (doc) *doc = nullptr;
    return S_OK;
  }

 private:
  const Member* Find(MEMBERID id) const {
    for (const Member& m : members_) {
      if (m.id == id) return &m;
    }
    return nullptr;
  }

  // Picks the record for an id by the call's flags. A put flag decides first and never falls back
  // to a get. Callers that cannot tell a method from a property send METHOD and PROPERTYGET
  // together: the method is preferred, and a get also answers METHOD alone.
  const Member* Choose(MEMBERID id, uint16_t flags) const {
    const Member* get = nullptr;
    const Member* func = nullptr;
    const Member* put = nullptr;
    for (const Member& m : members_) {
      if (m.id != id) continue;
      if (m.kind == INVOKE_PROPERTYGET) get = &m;
      if (m.kind == INVOKE_FUNC) func = &m;
      if (m.kind == INVOKE_PROPERTYPUT) put = &m;
    }
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) return put;
    if ((flags & DISPATCH_METHOD) && func) return func;
    if (flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)) return get;
    return nullptr;
  }

  std::string name_;
  TYPEATTR attr_;
  std::vector<Member> members_;
  // GetFuncDesc hands out addresses of these elements, so the container must not change after
  // SetMembers.
  std::deque<MemberDesc> descs_;
  std::vector<std::pair<ComPtr<ITypeInfo>, int32_t>> faces_;
};

// Works in two passes: first each argument is assigned to a parameter slot, then the slots are
// checked and converted in parameter order. The handler runs only when every parameter has passed,
// and its status is returned unchanged.
HRESULT TypeInfo::Invoke(void* instance, MEMBERID member, uint16_t flags, DISPPARAMS* parameters, VARIANT* result,
                         EXCEPINFO* exception, uint32_t* argumentError) {
  if (!instance) return E_INVALIDARG;
  const Member* m = Choose(member, flags);
  if (!m || !m->handler) return DISP_E_MEMBERNOTFOUND;
  DISPPARAMS none;
  const DISPPARAMS& given = parameters ? *parameters : none;
  if (given.namedArgCount > given.argCount || (given.argCount && !given.args) ||
      (given.namedArgCount && !given.namedArgs)) {
    return E_INVALIDARG;
  }
  size_t paramCount = m->params.size();
  std::vector<VARIANT*> slots(paramCount, nullptr);
  std::vector<uint32_t> slotIndex(paramCount, 0);
  // args holds the named arguments first and the positional ones after them in reverse. With
  // argCount 3 and namedArgCount 1, parameter 0 comes from args[2], parameter 1 from args[1], and
  // args[0] is the named one.
  uint32_t positional = given.argCount - given.namedArgCount;
  if (positional > paramCount) return DISP_E_BADPARAMCOUNT;
  for (uint32_t i = 0; i < positional; ++i) {
    uint32_t at = given.argCount - 1 - i;
    slots[i] = &given.args[at];
    slotIndex[i] = at;
  }
  for (uint32_t k = 0; k < given.namedArgCount; ++k) {
    DISPID id = given.namedArgs[k];
    // DISPID_PROPERTYPUT names the assigned value, which AddProperty puts last, after any indexes.
    // Other ids are parameter positions; negative ones end up out of range and are refused below.
    size_t param = id == DISPID_PROPERTYPUT && m->kind == INVOKE_PROPERTYPUT ? paramCount - 1 : static_cast<size_t>(id);
    if (id < 0 && id != DISPID_PROPERTYPUT) param = paramCount;
    // A filled slot means the parameter was already given, by position or by an earlier name.
    if (param >= paramCount || slots[param]) {
      if (argumentError) *argumentError = k;
      return DISP_E_PARAMNOTFOUND;
    }
    slots[param] = &given.args[k];
    slotIndex[param] = k;
  }

  Call call(flags, paramCount, &m->params);
  for (size_t i = 0; i < paramCount; ++i) {
    const ParamInfo& p = m->params[i];
    VARIANT* g = slots[i];
    bool omitted = !g || IsOmitted(g);
    if (omitted) {
      // The Call keeps its omitted marker for this parameter, and Supplied answers false, even
      // when the caller passed an explicit marker.
      if (p.options & kOptional) continue;
      if (!g) return given.namedArgCount == 0 ? DISP_E_BADPARAMCOUNT : DISP_E_PARAMNOTOPTIONAL;
      if (argumentError) *argumentError = slotIndex[i];
      return DISP_E_PARAMNOTOPTIONAL;
    }
    if (p.options & kByRef) {
      VARTYPE base = g->vt & VT_TYPEMASK;
      // The caller's variable must have the declared type unless either side is VT_VARIANT. A
      // VT_BYREF | VT_I4 argument fits a VT_I4 or a VT_VARIANT parameter, but not a VT_BSTR one.
      bool fits = (g->vt & VT_BYREF) && (base == p.type || base == VT_VARIANT || p.type == VT_VARIANT);
      if (!fits || !g->byref) {
        if (argumentError) *argumentError = slotIndex[i];
        return DISP_E_TYPEMISMATCH;
      }
    }
    Variant value;
    // By-reference arguments are read here too, so the handler sees the variable's value at the
    // time of the call.
    HRESULT converted = p.type == VT_VARIANT ? VariantCopyInd(&value, g) : VariantChangeType(&value, g, 0, p.type);
    if (Failed(converted)) {
      if (argumentError) *argumentError = slotIndex[i];
      return converted;
    }
    VARIANT plain;
    value.Detach(&plain);
    call.SetArgument(i, g, plain);
  }
  call.SetResultSlot(result);
  call.SetExcepInfo(exception);
  return m->handler(instance, call);
}

}  // namespace

// --- Call ---

Call::Call(uint16_t flags, size_t paramCount, const std::vector<ParamInfo>* params)
    : flags_(flags), params_(params), given_(paramCount, nullptr), values_(paramCount) {
  // Every parameter starts as omitted; SetArgument replaces the marker for those the caller gave.
  for (Variant& v : values_) {
    v.vt = VT_ERROR;
    v.scode = DISP_E_PARAMNOTFOUND;
  }
}

Call::~Call() { VariantClear(&scratch_); }

bool Call::Supplied(size_t index) const { return index < given_.size() && given_[index] != nullptr; }

// An index past the end yields the same omitted marker as a skipped argument, so handlers may ask
// for either without a range check.
const VARIANT& Call::Arg(size_t index) const {
  static const VARIANT kOmitted = [] {
    VARIANT v;
    v.vt = VT_ERROR;
    v.scode = DISP_E_PARAMNOTFOUND;
    return v;
  }();
  return index < values_.size() ? values_[index] : kOmitted;
}

// Stores the converted variant bit for bit, without VariantCopy, so ownership of its contents
// passes to the Call. The given pointer is only borrowed, for SetOut to write through.
void Call::SetArgument(size_t index, VARIANT* given, VARIANT converted) {
  given_[index] = given;
  VariantClear(&values_[index]);
  static_cast<VARIANT&>(values_[index]) = converted;
}

// Converts to the type of the caller's variable, which may differ from the declared one when
// either is VT_VARIANT. A failed conversion returns before the variable is touched. After a store
// the held value is read back, so Arg then shows what was written.
HRESULT Call::SetOut(size_t index, const VARIANT& value) {
  if (!Supplied(index) || !((*params_)[index].options & kByRef)) return DISP_E_BADVARTYPE;
  const VARIANT& target = *given_[index];
  VARTYPE base = target.vt & VT_TYPEMASK;
  Variant converted;
  HRESULT status = base == VT_VARIANT ? VariantCopyInd(&converted, &value) : VariantChangeType(&converted, &value, 0, base);
  if (Failed(status)) return status;
  status = VariantStoreByRef(target, &converted);
  if (Succeeded(status)) VariantCopyInd(&values_[index], &target);
  return status;
}

// The given code travels only in the exception record; the return value is DISP_E_EXCEPTION in any
// case, for the handler to return. Without a record from the caller the details are dropped.
HRESULT Call::Raise(std::string_view description, std::string_view source, HRESULT code) {
  if (exception_) {
    ClearExcepInfo(exception_);
    exception_->description = BstrFromUtf8(description);
    exception_->source = BstrFromUtf8(source);
    exception_->scode = code;
  }
  return DISP_E_EXCEPTION;
}

// --- InterfaceBuilder ---

struct InterfaceBuilder::Data {
  std::string name;
  IID iid;
  std::vector<Member> members;
};

InterfaceBuilder::InterfaceBuilder(std::string name, const IID& iid) : data_(new Data{std::move(name), iid, {}}) {}
// Sole ownership of data_ moves over; the emptied builder can only be destroyed, as its other
// methods use data_ unchecked.
InterfaceBuilder::InterfaceBuilder(InterfaceBuilder&& other) noexcept : data_(other.data_) { other.data_ = nullptr; }
InterfaceBuilder::~InterfaceBuilder() { delete data_; }

namespace {

// An empty handler leaves out its record, which makes the property read-only or write-only. The
// put repeats the indexes and adds the value last, where Invoke looks for it: with one index, the
// get has one parameter and the put two.
void AddProperty(std::vector<Member>& members, DISPID id, const std::string& name, VARTYPE type,
                 const std::vector<ParamInfo>& indexes, MemberHandler get, MemberHandler put, uint16_t funcFlags) {
  if (get) members.push_back(Member{id, name, INVOKE_PROPERTYGET, type, indexes, std::move(get), funcFlags});
  if (put) {
    std::vector<ParamInfo> params = indexes;
    params.push_back(ParamInfo{"Value", type, 0});
    members.push_back(Member{id, name, INVOKE_PROPERTYPUT, type, std::move(params), std::move(put), funcFlags});
  }
}

}  // namespace

InterfaceBuilder&& InterfaceBuilder::Property(DISPID id, std::string name, VARTYPE type, MemberHandler get,
                                              MemberHandler put, uint16_t funcFlags) && {
  AddProperty(data_->members, id, name, type, {}, std::move(get), std::move(put), funcFlags);
  return std::move(*this);
}

InterfaceBuilder&& InterfaceBuilder::IndexedProperty(DISPID id, std::string name, VARTYPE type,
                                                     std::vector<ParamInfo> indexes, MemberHandler get,
                                                     MemberHandler put) && {
  AddProperty(data_->members, id, name, type, indexes, std::move(get), std::move(put), 0);
  return std::move(*this);
}

InterfaceBuilder&& InterfaceBuilder::Method(DISPID id, std::string name, VARTYPE result, std::vector<ParamInfo> params,
                                            MemberHandler run, uint16_t funcFlags) && {
  data_->members.push_back(Member{id, std::move(name), INVOKE_FUNC, result, std::move(params), std::move(run), funcFlags});
  return std::move(*this);
}

// An event has no handler: it is described like a method, but Invoke on it answers
// DISP_E_MEMBERNOTFOUND.
InterfaceBuilder&& InterfaceBuilder::Event(DISPID id, std::string name, std::vector<ParamInfo> params) && {
  data_->members.push_back(Member{id, std::move(name), INVOKE_FUNC, VT_VOID, std::move(params), {}, 0});
  return std::move(*this);
}

ComPtr<ITypeInfo> InterfaceBuilder::Build() && {
  auto* info = new TypeInfo(data_->name, data_->iid, TKIND_DISPATCH);
  // Moves the members out, so a builder gives its full description once.
  info->SetMembers(std::move(data_->members));
  return ComPtr<ITypeInfo>(info);
}

// --- ClassBuilder ---

ClassBuilder::ClassBuilder(std::string name, const CLSID& clsid) : name_(std::move(name)), clsid_(clsid) {}

ClassBuilder&& ClassBuilder::Implements(ITypeInfo* face, int32_t implFlags) && {
  // The ComPtr made below takes over a reference without adding one, so the caller's own reference
  // stays with the caller.
  if (face) face->AddRef();
  faces_.emplace_back(ComPtr<ITypeInfo>(face), implFlags);
  return std::move(*this);
}

ComPtr<ITypeInfo> ClassBuilder::Build() && {
  auto* info = new TypeInfo(name_, clsid_, TKIND_COCLASS);
  info->SetFaces(std::move(faces_));
  return ComPtr<ITypeInfo>(info);
}

Guid TypeGuid(ITypeInfo* info) {
  TYPEATTR* attr = nullptr;
  if (!info || Failed(info->GetTypeAttr(&attr))) return Guid{};
  // Copied before the release, because attr points into the type object. A null or failing type
  // gives a default Guid.
  Guid guid = attr->guid;
  info->ReleaseTypeAttr(attr);
  return guid;
}

}  // namespace zep::platform::automation
