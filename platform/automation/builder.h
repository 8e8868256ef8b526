#pragma once
// The builder of type information: a control declares its dispatch interface (properties,
// methods and their parameters), its event interface and its class in code, and gets the
// ITypeInfo objects that containers walk (ITypeInfo::GetFuncDesc and the rest) and that serve
// its IDispatch (GetIDsOfNames, Invoke with positional, named, optional and by-reference
// arguments). Nobody writes a type library.
//
//   static ComPtr<ITypeInfo> Face() {
//     static ComPtr<ITypeInfo> info = InterfaceBuilder("IMyControl", kMyIid)
//         .Property(1, "Caption", VT_BSTR, Bind(&MyControl::GetCaption), Bind(&MyControl::PutCaption))
//         .Method(2, "Add", VT_I4, {{"a", VT_I4}, {"b", VT_I4, kOptional}}, Bind(&MyControl::Add))
//         .Build();
//     return info;
//   }
//
// Dispatch rules of Invoke (those of the platform's standard dispatch):
// - A member is found by DISPID and kind; DISP_E_MEMBERNOTFOUND when the kind does not match
//   (a property called as a method is its get).
// - Arguments come last first; named arguments carry the parameter's index, a property put's
//   value carries DISPID_PROPERTYPUT. DISP_E_BADPARAMCOUNT for too many, or too few without
//   optional parameters to cover them; DISP_E_PARAMNOTOPTIONAL for a required parameter that
//   is missing; an optional one may be left out or given as VT_ERROR with DISP_E_PARAMNOTFOUND.
//   DISP_E_PARAMNOTFOUND for a named argument that names no parameter.
// - A by-value argument is converted to the parameter's type (VT_VARIANT: taken as given,
//   followed through VT_BYREF); DISP_E_TYPEMISMATCH or DISP_E_OVERFLOW with argumentError set
//   when it does not convert. A by-reference parameter takes VT_BYREF of its own type, or
//   VT_BYREF | VT_VARIANT; anything else is DISP_E_TYPEMISMATCH.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/dispatch.h"
#include "platform/com.h"

namespace zep::platform::automation {

// Parameter options.
inline constexpr uint32_t kByRef = 0x1;     // an in-out parameter: VT_PTR to its type, PARAMFLAG_FIN | PARAMFLAG_FOUT
inline constexpr uint32_t kOptional = 0x2;  // PARAMFLAG_FOPT; only trailing parameters may be optional
inline constexpr uint32_t kOutOnly = 0x4;   // with kByRef: PARAMFLAG_FOUT alone

struct ParamInfo {
  std::string name;
  VARTYPE type = VT_VARIANT;
  uint32_t options = 0;
};

// One call of a member, as its handler sees it.
class Call {
 public:
  Call(uint16_t flags, size_t paramCount, const std::vector<ParamInfo>* params);
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  ~Call();

  uint16_t Flags() const { return flags_; }
  // The declared parameters (a property put's value is the last one).
  size_t ParamCount() const { return values_.size(); }
  // False for an optional parameter the caller left out.
  bool Supplied(size_t index) const;
  // The argument's value, converted to the parameter's type (by reference: the value pointed
  // at); an omitted one is VT_ERROR with DISP_E_PARAMNOTFOUND.
  const VARIANT& Arg(size_t index) const;
  // Writes an out value through a by-reference argument, converted to the type the caller
  // passed (VariantChangeType, then VariantStoreByRef). DISP_E_BADVARTYPE when the parameter
  // is not by reference or was omitted.
  HRESULT SetOut(size_t index, const VARIANT& value);
  // The result the caller receives (a scratch value when the caller wants none).
  VARIANT* Result() { return result_; }
  // Fills the caller's exception information and gives DISP_E_EXCEPTION, to be returned.
  HRESULT Raise(std::string_view description, std::string_view source, HRESULT code = E_FAIL);

  // For the dispatcher.
  void SetArgument(size_t index, VARIANT* given, VARIANT converted);
  void SetResultSlot(VARIANT* result) { result_ = result ? result : &scratch_; }
  void SetExcepInfo(EXCEPINFO* info) { exception_ = info; }

 private:
  uint16_t flags_;
  const std::vector<ParamInfo>* params_;
  std::vector<VARIANT*> given_;  // the caller's argument (null when omitted)
  std::vector<Variant> values_;
  VARIANT scratch_;
  VARIANT* result_ = &scratch_;
  EXCEPINFO* exception_ = nullptr;
};

// A member handler: instance is the interface pointer the call came through (the object's
// IDispatch); Bind makes one from a member function.
using MemberHandler = std::function<HRESULT(void* instance, Call& call)>;

template <typename Object>
MemberHandler Bind(HRESULT (Object::*method)(Call&)) {
  return [method](void* instance, Call& call) {
    return (static_cast<Object*>(static_cast<IDispatch*>(instance))->*method)(call);
  };
}

// Declares a dispatch interface (or an outgoing event interface: events have no handlers).
class InterfaceBuilder {
 public:
  InterfaceBuilder(std::string name, const IID& iid);
  InterfaceBuilder(InterfaceBuilder&&) noexcept;
  ~InterfaceBuilder();

  // A property of type: get sets call.Result(); put reads call.Arg(0) (already of type). An
  // empty handler leaves that direction out (a read-only or write-only property).
  InterfaceBuilder&& Property(DISPID id, std::string name, VARTYPE type, MemberHandler get, MemberHandler put = {},
                              uint16_t funcFlags = 0) &&;
  // An indexed property: the indexes are the parameters, and a put's value follows them.
  InterfaceBuilder&& IndexedProperty(DISPID id, std::string name, VARTYPE type, std::vector<ParamInfo> indexes,
                                     MemberHandler get, MemberHandler put = {}) &&;
  // A method returning result (VT_VOID for none).
  InterfaceBuilder&& Method(DISPID id, std::string name, VARTYPE result, std::vector<ParamInfo> params,
                            MemberHandler run, uint16_t funcFlags = 0) &&;
  // An event of an outgoing interface.
  InterfaceBuilder&& Event(DISPID id, std::string name, std::vector<ParamInfo> params) &&;
  // The type information (TKIND_DISPATCH). Member and parameter names must be unique within
  // the interface (compared without regard to case); a builder is used once.
  ComPtr<ITypeInfo> Build() &&;

 private:
  struct Data;
  Data* data_;
};

// Declares a class (TKIND_COCLASS) by the interfaces it implements, in order, with their
// IMPLTYPEFLAG_ flags: its dispatch interface IMPLTYPEFLAG_FDEFAULT, its events
// IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE.
class ClassBuilder {
 public:
  ClassBuilder(std::string name, const CLSID& clsid);
  ClassBuilder&& Implements(ITypeInfo* face, int32_t implFlags) &&;
  ComPtr<ITypeInfo> Build() &&;

 private:
  std::string name_;
  CLSID clsid_;
  std::vector<std::pair<ComPtr<ITypeInfo>, int32_t>> faces_;
};

// The interface identifier a type information describes.
Guid TypeGuid(ITypeInfo* info);

}  // namespace zep::platform::automation
