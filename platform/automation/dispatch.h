#pragma once
// Calls by name: member identifiers (DISPID), the argument block (DISPPARAMS), exception
// information (EXCEPINFO), the IDispatch interface, the type information that describes a
// dispatch interface or a class (ITypeInfo with its attribute and function descriptions), and
// IProvideClassInfo, through which a container finds a control's class description.
//
// IDispatch here is the automation form of the interface that platform/com.h declares with
// untyped arguments (same identifier, same method slots): objects that offer calls by name
// implement this one.
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "platform/automation/variant.h"
#include "platform/com.h"

namespace zep::platform::automation {

using DISPID = int32_t;
using MEMBERID = DISPID;

// Standard member identifiers.
inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID MEMBERID_NIL = DISPID_UNKNOWN;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;
inline constexpr DISPID DISPID_NEWENUM = -4;
inline constexpr DISPID DISPID_EVALUATE = -5;

// Stock properties of controls.
inline constexpr DISPID DISPID_BACKCOLOR = -501;
inline constexpr DISPID DISPID_FONT = -512;
inline constexpr DISPID DISPID_FORECOLOR = -513;
inline constexpr DISPID DISPID_ENABLED = -514;
inline constexpr DISPID DISPID_HWND = -515;
inline constexpr DISPID DISPID_TEXT = -517;
inline constexpr DISPID DISPID_CAPTION = -518;

// Stock events of controls.
inline constexpr DISPID DISPID_CLICK = -600;
inline constexpr DISPID DISPID_DBLCLICK = -601;
inline constexpr DISPID DISPID_KEYDOWN = -602;
inline constexpr DISPID DISPID_KEYPRESS = -603;
inline constexpr DISPID DISPID_KEYUP = -604;
inline constexpr DISPID DISPID_MOUSEDOWN = -605;
inline constexpr DISPID DISPID_MOUSEMOVE = -606;
inline constexpr DISPID DISPID_MOUSEUP = -607;
inline constexpr DISPID DISPID_ERROREVENT = -608;

// Ambient properties, read by a control from its site's IDispatch.
inline constexpr DISPID DISPID_AMBIENT_BACKCOLOR = -701;
inline constexpr DISPID DISPID_AMBIENT_DISPLAYNAME = -702;
inline constexpr DISPID DISPID_AMBIENT_FONT = -703;
inline constexpr DISPID DISPID_AMBIENT_FORECOLOR = -704;
inline constexpr DISPID DISPID_AMBIENT_LOCALEID = -705;
inline constexpr DISPID DISPID_AMBIENT_MESSAGEREFLECT = -706;
inline constexpr DISPID DISPID_AMBIENT_SCALEUNITS = -707;
inline constexpr DISPID DISPID_AMBIENT_TEXTALIGN = -708;
inline constexpr DISPID DISPID_AMBIENT_USERMODE = -709;
inline constexpr DISPID DISPID_AMBIENT_UIDEAD = -710;
inline constexpr DISPID DISPID_AMBIENT_SHOWGRABHANDLES = -711;
inline constexpr DISPID DISPID_AMBIENT_SHOWHATCHING = -712;
inline constexpr DISPID DISPID_AMBIENT_DISPLAYASDEFAULT = -713;
inline constexpr DISPID DISPID_AMBIENT_SUPPORTSMNEMONICS = -714;
inline constexpr DISPID DISPID_AMBIENT_AUTOCLIP = -715;
inline constexpr DISPID DISPID_AMBIENT_APPEARANCE = -716;

// Invoke's kinds of call.
inline constexpr uint16_t DISPATCH_METHOD = 0x1;
inline constexpr uint16_t DISPATCH_PROPERTYGET = 0x2;
inline constexpr uint16_t DISPATCH_PROPERTYPUT = 0x4;
inline constexpr uint16_t DISPATCH_PROPERTYPUTREF = 0x8;

// The arguments of a call: args[0] is the last argument, args[argCount - 1] the first. The
// first namedArgCount entries of args are named by namedArgs (the parameter's index, or
// DISPID_PROPERTYPUT for the value of a property put).
struct DISPPARAMS {
  VARIANT* args = nullptr;
  DISPID* namedArgs = nullptr;
  uint32_t argCount = 0;
  uint32_t namedArgCount = 0;
};

// What a member that raised an exception (DISP_E_EXCEPTION) tells its caller. The caller
// owns the strings and frees them (ClearExcepInfo). scode is the failure code, or 0 when code
// is used instead.
struct EXCEPINFO {
  uint16_t code = 0;
  uint16_t reserved = 0;
  BSTR source = nullptr;
  BSTR description = nullptr;
  BSTR helpFile = nullptr;
  uint32_t helpContext = 0;
  void* reservedPointer = nullptr;
  HRESULT (*deferredFillIn)(EXCEPINFO*) = nullptr;
  HRESULT scode = 0;
};
// Frees the strings (after running a deferred fill-in) and zeroes the record.
void ClearExcepInfo(EXCEPINFO* info);

class ITypeInfo;

class IDispatch : public IUnknown {
 public:
  static constexpr Guid kIid = MakeGuid("{00020400-0000-0000-C000-000000000046}");
  // 1 when GetTypeInfo answers, 0 when it does not.
  virtual HRESULT GetTypeInfoCount(uint32_t* count) = 0;
  // The type information of the object's dispatch interface (index 0).
  virtual HRESULT GetTypeInfo(uint32_t index, LCID locale, ITypeInfo** typeInfo) = 0;
  // names[0] is a member, the others its parameters; every name found gets its identifier,
  // the others DISPID_UNKNOWN, and then the result is DISP_E_UNKNOWNNAME. Names compare
  // without regard to case.
  virtual HRESULT GetIDsOfNames(const IID& iid, OLECHAR** names, uint32_t count, LCID locale, DISPID* ids) = 0;
  // result may be null when the caller wants none; argumentError receives the index (in
  // args) of an argument refused with DISP_E_TYPEMISMATCH or DISP_E_PARAMNOTFOUND.
  virtual HRESULT Invoke(DISPID member, const IID& iid, LCID locale, uint16_t flags, DISPPARAMS* parameters,
                         VARIANT* result, EXCEPINFO* exception, uint32_t* argumentError) = 0;

 protected:
  ~IDispatch() = default;
};

// --- type information ---

enum TYPEKIND : int32_t {
  TKIND_ENUM = 0,
  TKIND_RECORD = 1,
  TKIND_MODULE = 2,
  TKIND_INTERFACE = 3,
  TKIND_DISPATCH = 4,
  TKIND_COCLASS = 5,
  TKIND_ALIAS = 6,
  TKIND_UNION = 7,
};

enum FUNCKIND : int32_t {
  FUNC_VIRTUAL = 0,
  FUNC_PUREVIRTUAL = 1,
  FUNC_NONVIRTUAL = 2,
  FUNC_STATIC = 3,
  FUNC_DISPATCH = 4,
};

enum INVOKEKIND : int32_t {
  INVOKE_FUNC = 1,
  INVOKE_PROPERTYGET = 2,
  INVOKE_PROPERTYPUT = 4,
  INVOKE_PROPERTYPUTREF = 8,
};

inline constexpr uint16_t FUNCFLAG_FRESTRICTED = 0x1;
inline constexpr uint16_t FUNCFLAG_FSOURCE = 0x2;
inline constexpr uint16_t FUNCFLAG_FBINDABLE = 0x4;
inline constexpr uint16_t FUNCFLAG_FREQUESTEDIT = 0x8;
inline constexpr uint16_t FUNCFLAG_FDISPLAYBIND = 0x10;
inline constexpr uint16_t FUNCFLAG_FDEFAULTBIND = 0x20;
inline constexpr uint16_t FUNCFLAG_FHIDDEN = 0x40;
inline constexpr uint16_t FUNCFLAG_FUSESGETLASTERROR = 0x80;
inline constexpr uint16_t FUNCFLAG_FDEFAULTCOLLELEM = 0x100;
inline constexpr uint16_t FUNCFLAG_FUIDEFAULT = 0x200;
inline constexpr uint16_t FUNCFLAG_FNONBROWSABLE = 0x400;

inline constexpr uint16_t PARAMFLAG_NONE = 0x0;
inline constexpr uint16_t PARAMFLAG_FIN = 0x1;
inline constexpr uint16_t PARAMFLAG_FOUT = 0x2;
inline constexpr uint16_t PARAMFLAG_FLCID = 0x4;
inline constexpr uint16_t PARAMFLAG_FRETVAL = 0x8;
inline constexpr uint16_t PARAMFLAG_FOPT = 0x10;
inline constexpr uint16_t PARAMFLAG_FHASDEFAULT = 0x20;

inline constexpr int32_t IMPLTYPEFLAG_FDEFAULT = 0x1;
inline constexpr int32_t IMPLTYPEFLAG_FSOURCE = 0x2;
inline constexpr int32_t IMPLTYPEFLAG_FRESTRICTED = 0x4;
inline constexpr int32_t IMPLTYPEFLAG_FDEFAULTVTABLE = 0x8;

using HREFTYPE = uint32_t;

// A type: a value type, or VT_PTR with the type pointed at.
struct TYPEDESC {
  const TYPEDESC* pointee = nullptr;  // for VT_PTR
  HREFTYPE refType = 0;               // for VT_USERDEFINED
  VARTYPE vt = VT_EMPTY;
};

struct PARAMDESC {
  const VARIANT* defaultValue = nullptr;  // with PARAMFLAG_FHASDEFAULT
  uint16_t flags = PARAMFLAG_NONE;
};

struct ELEMDESC {
  TYPEDESC tdesc;
  PARAMDESC paramdesc;
};

struct TYPEATTR {
  Guid guid;
  LCID locale = 0;
  TYPEKIND typeKind = TKIND_DISPATCH;
  uint16_t funcCount = 0;
  uint16_t varCount = 0;
  uint16_t implTypeCount = 0;
  uint16_t typeFlags = 0;
  uint16_t majorVersion = 1;
  uint16_t minorVersion = 0;
};

struct FUNCDESC {
  MEMBERID memberId = MEMBERID_NIL;
  const ELEMDESC* params = nullptr;  // paramCount entries, in declaration order
  FUNCKIND funcKind = FUNC_DISPATCH;
  INVOKEKIND invokeKind = INVOKE_FUNC;
  int16_t paramCount = 0;
  int16_t optionalParamCount = 0;  // parameters with PARAMFLAG_FOPT
  ELEMDESC result;                 // VT_VOID for none
  uint16_t funcFlags = 0;
};

// The description of a dispatch interface or of a class. Descriptions handed out stay valid
// until released with ReleaseTypeAttr / ReleaseFuncDesc; the type information stays alive
// while one is out.
class ITypeInfo : public IUnknown {
 public:
  static constexpr Guid kIid = MakeGuid("{00020401-0000-0000-C000-000000000046}");
  virtual HRESULT GetTypeAttr(TYPEATTR** attributes) = 0;
  // TYPE_E_ELEMENTNOTFOUND for an index past the functions.
  virtual HRESULT GetFuncDesc(uint32_t index, FUNCDESC** description) = 0;
  // The member's name and then its parameters' names, at most maxNames (a property put also
  // names its value parameter "Value"); count receives how many were stored. The caller frees
  // the strings.
  virtual HRESULT GetNames(MEMBERID member, BSTR* names, uint32_t maxNames, uint32_t* count) = 0;
  // Of a class: the reference of its index-th implemented interface.
  virtual HRESULT GetRefTypeOfImplType(uint32_t index, HREFTYPE* reference) = 0;
  // Of a class: the IMPLTYPEFLAG_ flags of its index-th implemented interface.
  virtual HRESULT GetImplTypeFlags(uint32_t index, int32_t* flags) = 0;
  virtual HRESULT GetIDsOfNames(OLECHAR** names, uint32_t count, MEMBERID* ids) = 0;
  // Calls the member on instance, the object's interface that this type information
  // describes, as IDispatch::Invoke does.
  virtual HRESULT Invoke(void* instance, MEMBERID member, uint16_t flags, DISPPARAMS* parameters, VARIANT* result,
                         EXCEPINFO* exception, uint32_t* argumentError) = 0;
  // The member's name (MEMBERID_NIL: the type's own name) and its documentation string; either
  // pointer may be null.
  virtual HRESULT GetDocumentation(MEMBERID member, BSTR* name, BSTR* doc) = 0;
  virtual HRESULT GetRefTypeInfo(HREFTYPE reference, ITypeInfo** typeInfo) = 0;
  virtual void ReleaseTypeAttr(TYPEATTR* attributes) = 0;
  virtual void ReleaseFuncDesc(FUNCDESC* description) = 0;

 protected:
  ~ITypeInfo() = default;
};

inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = MakeHresult(0x8002802B);

class IProvideClassInfo : public IUnknown {
 public:
  static constexpr Guid kIid = MakeGuid("{B196B283-BAB4-101A-B69C-00AA00341D07}");
  // The type information of the object's class (TKIND_COCLASS).
  virtual HRESULT GetClassInfo(ITypeInfo** typeInfo) = 0;

 protected:
  ~IProvideClassInfo() = default;
};

// Calls member on object with the arguments given first to last (at most 16), as a program
// calls by name: the block is made in the reverse order Invoke wants; a property put names its
// one argument DISPID_PROPERTYPUT. A convenience for containers and tests.
HRESULT CallMember(IDispatch* object, DISPID member, uint16_t flags, std::initializer_list<const VARIANT*> arguments,
                   VARIANT* result = nullptr, EXCEPINFO* exception = nullptr, uint32_t* argumentError = nullptr);
// The identifier of a member named in UTF-8, through GetIDsOfNames.
HRESULT MemberId(IDispatch* object, std::string_view name, DISPID* id);

}  // namespace zep::platform::automation
