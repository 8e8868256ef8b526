#pragma once
// Automation values: the value types (VARTYPE and its VT_ codes with the platform's numbers),
// currency, dates, decimals, OLE strings of UTF-16 characters, and the VARIANT that holds any of
// them, with its copy, clear and conversion functions and their exact result codes.
//
// Conversions use the invariant locale whatever locale is asked for: '.' as the decimal point,
// ',' as the thousands separator, dates as month/day/year and times on the 24-hour clock,
// "True" and "False" for booleans written as words.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com.h"

namespace zep::platform::automation {

// The component object base, so that a control or container needs this namespace alone. Use it
// alone: IDispatch, IStream's partners and the OLE strings (BSTR, SysAllocString, ...) here are
// the automation forms of names that zep::platform gives other forms.
using platform::CLASS_E_CLASSNOTAVAILABLE;
using platform::CLASS_E_NOAGGREGATION;
using platform::CLASS_E_NOTLICENSED;
using platform::CLSID;
using platform::CLSIDFromString;
using platform::ComObject;
using platform::ComPtr;
using platform::CoTaskMemAlloc;
using platform::CoTaskMemFree;
using platform::DISP_E_ARRAYISLOCKED;
using platform::DISP_E_BADCALLEE;
using platform::DISP_E_BADINDEX;
using platform::DISP_E_BADPARAMCOUNT;
using platform::DISP_E_BADVARTYPE;
using platform::DISP_E_DIVBYZERO;
using platform::DISP_E_EXCEPTION;
using platform::DISP_E_MEMBERNOTFOUND;
using platform::DISP_E_NONAMEDARGS;
using platform::DISP_E_NOTACOLLECTION;
using platform::DISP_E_OVERFLOW;
using platform::DISP_E_PARAMNOTFOUND;
using platform::DISP_E_PARAMNOTOPTIONAL;
using platform::DISP_E_TYPEMISMATCH;
using platform::DISP_E_UNKNOWNINTERFACE;
using platform::DISP_E_UNKNOWNLCID;
using platform::DISP_E_UNKNOWNNAME;
using platform::E_ABORT;
using platform::E_FAIL;
using platform::E_INVALIDARG;
using platform::E_NOINTERFACE;
using platform::E_NOTIMPL;
using platform::E_OUTOFMEMORY;
using platform::E_POINTER;
using platform::E_UNEXPECTED;
using platform::Failed;
using platform::FormatGuid;
using platform::Guid;
using platform::HRESULT;
using platform::IClassFactory;
using platform::IClassFactory2;
using platform::IID;
using platform::ISequentialStream;
using platform::IStream;
using platform::IUnknown;
using platform::MakeClassFactory;
using platform::MakeGuid;
using platform::ParseGuid;
using platform::REGDB_E_CLASSNOTREG;
using platform::S_FALSE;
using platform::S_OK;
using platform::STREAM_SEEK_CUR;
using platform::STREAM_SEEK_END;
using platform::STREAM_SEEK_SET;
using platform::Succeeded;

class IDispatch;

// --- value types ---

using VARTYPE = uint16_t;

inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_NULL = 1;
inline constexpr VARTYPE VT_I2 = 2;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_R4 = 4;
inline constexpr VARTYPE VT_R8 = 5;
inline constexpr VARTYPE VT_CY = 6;
inline constexpr VARTYPE VT_DATE = 7;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_DISPATCH = 9;
inline constexpr VARTYPE VT_ERROR = 10;
inline constexpr VARTYPE VT_BOOL = 11;
inline constexpr VARTYPE VT_VARIANT = 12;
inline constexpr VARTYPE VT_UNKNOWN = 13;
inline constexpr VARTYPE VT_DECIMAL = 14;
inline constexpr VARTYPE VT_I1 = 16;
inline constexpr VARTYPE VT_UI1 = 17;
inline constexpr VARTYPE VT_UI2 = 18;
inline constexpr VARTYPE VT_UI4 = 19;
inline constexpr VARTYPE VT_I8 = 20;
inline constexpr VARTYPE VT_UI8 = 21;
inline constexpr VARTYPE VT_INT = 22;
inline constexpr VARTYPE VT_UINT = 23;
inline constexpr VARTYPE VT_VOID = 24;
inline constexpr VARTYPE VT_HRESULT = 25;
inline constexpr VARTYPE VT_PTR = 26;
inline constexpr VARTYPE VT_SAFEARRAY = 27;
inline constexpr VARTYPE VT_CARRAY = 28;
inline constexpr VARTYPE VT_USERDEFINED = 29;
inline constexpr VARTYPE VT_ARRAY = 0x2000;
inline constexpr VARTYPE VT_BYREF = 0x4000;
inline constexpr VARTYPE VT_TYPEMASK = 0x0FFF;

// Booleans: all bits set for true.
using VARIANT_BOOL = int16_t;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// Currency: a 64-bit integer count of ten-thousandths.
struct CY {
  int64_t int64 = 0;
  friend constexpr bool operator==(const CY&, const CY&) = default;
};

// Dates: days since 30 December 1899 00:00; the fraction is the time of day, and its sign does
// not count (-1.25 is 29 December 1899, 06:00). From 1 January 100 to 31 December 9999.
using DATE = double;
inline constexpr DATE kDateMin = -657434.0;             // 1 January 100
inline constexpr DATE kDateMax = 2958465.99999999;      // 31 December 9999, the last second

// Decimals: a 96-bit unsigned integer, a power-of-ten scale (0 to 28) and a sign.
struct DECIMAL {
  uint16_t reserved = 0;
  uint8_t scale = 0;
  uint8_t sign = 0;  // DECIMAL_NEG or 0
  uint32_t hi32 = 0;
  uint64_t lo64 = 0;
  friend constexpr bool operator==(const DECIMAL&, const DECIMAL&) = default;
};
inline constexpr uint8_t DECIMAL_NEG = 0x80;
inline constexpr uint8_t kDecimalMaxScale = 28;

// Locales: every conversion works in the invariant locale, whichever of these is given.
using LCID = uint32_t;
inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0400;
inline constexpr LCID LOCALE_USER_DEFAULT = 0x0800;
inline constexpr LCID LOCALE_INVARIANT = 0x007F;

// --- OLE strings ---
// A BSTR points at UTF-16 characters; the 32-bit byte count lies just before them and a NUL
// character just after. Null is the empty string. The byte-length forms may hold an odd
// number of bytes; the character length is then the byte count halved, rounded down.

using OLECHAR = char16_t;
using BSTR = OLECHAR*;

BSTR SysAllocString(const OLECHAR* text);
// length characters from text (text may be null: the characters are zero).
BSTR SysAllocStringLen(const OLECHAR* text, uint32_t length);
// length bytes from bytes (bytes may be null: the bytes are zero), then a NUL character.
BSTR SysAllocStringByteLen(const char* bytes, uint32_t length);
void SysFreeString(BSTR text);
uint32_t SysStringLen(BSTR text);
uint32_t SysStringByteLen(BSTR text);

// Text into and out of OLE strings. The ANSI code page is Windows-1252; a character it lacks
// narrows to '?'. UTF-8 that is not well formed widens each bad byte to U+FFFD.
BSTR BstrFromAnsi(std::string_view text);
std::string AnsiFromBstr(BSTR text);
BSTR BstrFromUtf8(std::string_view text);
std::string Utf8FromBstr(BSTR text);
std::u16string U16FromBstr(BSTR text);
BSTR BstrFromU16(std::u16string_view text);

// --- VARIANT ---
// A tagged value. With VT_BYREF the value is a pointer to a value of the base type (byref),
// except that a VT_DECIMAL | VT_BYREF points at a DECIMAL and a VT_VARIANT | VT_BYREF at a
// VARIANT. The VARIANT owns a BSTR, an interface reference or nothing; a by-reference value
// owns nothing.
struct VARIANT {
  VARTYPE vt = VT_EMPTY;
  uint16_t reserved1 = 0;
  uint16_t reserved2 = 0;
  uint16_t reserved3 = 0;
  union {
    int8_t i1;
    uint8_t ui1;
    int16_t i2;
    uint16_t ui2;
    int32_t i4;
    uint32_t ui4;
    int64_t i8;
    uint64_t ui8;
    int32_t intVal;
    uint32_t uintVal;
    float r4;
    double r8;
    CY cy;
    DATE date;
    BSTR bstr;
    VARIANT_BOOL boolVal;
    HRESULT scode;
    IUnknown* unknown;
    IDispatch* dispatch;
    DECIMAL decimal;
    void* byref;
    VARIANT* variantRef;
    DECIMAL* decimalRef;
    BSTR* bstrRef;
  };
  VARIANT() : decimal() {}
};

// Sets vt to VT_EMPTY without looking at the old value.
void VariantInit(VARIANT* value);
// Frees what the value owns and makes it VT_EMPTY. DISP_E_BADVARTYPE for a type that is not a
// value type (the value is left alone).
HRESULT VariantClear(VARIANT* value);
// Clears target, then copies source into it (a new BSTR, one more interface reference; a
// by-reference value copies the pointer). Copying a value onto itself does nothing.
HRESULT VariantCopy(VARIANT* target, const VARIANT* source);
// As VariantCopy, but a by-reference source is copied as the value it points at.
HRESULT VariantCopyInd(VARIANT* target, const VARIANT* source);

// Flags of VariantChangeType(Ex).
inline constexpr uint16_t VARIANT_NOVALUEPROP = 0x01;  // an object is not asked for its value
inline constexpr uint16_t VARIANT_ALPHABOOL = 0x02;    // booleans become "True"/"False", not "-1"/"0"
inline constexpr uint16_t VARIANT_NOUSEROVERRIDE = 0x04;
inline constexpr uint16_t VARIANT_LOCALBOOL = 0x10;     // as VARIANT_ALPHABOOL here

// Converts source (followed through VT_BYREF) to type and puts the result in target, which may
// be source itself; target keeps its old value when the conversion fails. An object
// (VT_DISPATCH) converts through its value property (DISPID_VALUE) unless
// VARIANT_NOVALUEPROP is given. Results: DISP_E_TYPEMISMATCH when the types do not convert or
// a text is not of the target's form, DISP_E_OVERFLOW when the value does not fit the
// target, DISP_E_BADVARTYPE for a target with VT_BYREF or VT_ARRAY, E_OUTOFMEMORY.
HRESULT VariantChangeType(VARIANT* target, const VARIANT* source, uint16_t flags, VARTYPE type);
HRESULT VariantChangeTypeEx(VARIANT* target, const VARIANT* source, LCID locale, uint16_t flags, VARTYPE type);

// Writes value through the pointer of target (a VT_BYREF value) by target's base type, as a
// caller receives an output argument: 8, 16, 32 or 64 bits, a single or double, the whole
// DECIMAL; for a VT_BSTR target the old string is freed and value's string is moved in; for a
// VT_VARIANT target the VARIANT pointed at is replaced with value (moved). value must already
// have the target's base type (any type for a VT_VARIANT target); it is VT_EMPTY afterwards.
// A VT_VARIANT target takes any value: a caller that allows fewer checks the type first.
// DISP_E_BADVARTYPE for a target that is not by reference or of a type not listed,
// DISP_E_TYPEMISMATCH when value's type is not the target's base type.
HRESULT VariantStoreByRef(const VARIANT& target, VARIANT* value);

// Scoped VARIANT: initialised when made, cleared when it goes. Copies deep.
class Variant : public VARIANT {
 public:
  Variant() = default;
  // A deep copy of a plain VARIANT (VariantCopy).
  explicit Variant(const VARIANT& other);
  Variant(const Variant& other);
  Variant(Variant&& other) noexcept;
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;
  ~Variant();

  static Variant I2(int16_t v);
  static Variant I4(int32_t v);
  static Variant R8(double v);
  static Variant Bool(bool v);
  static Variant Date(DATE v);
  static Variant Currency(int64_t tenThousandths);
  static Variant Utf8(std::string_view text);  // VT_BSTR
  static Variant Error(HRESULT code);          // VT_ERROR; DISP_E_PARAMNOTFOUND marks an omitted argument
  // A VT_BYREF of type pointing at target (a value of that base type; a VARIANT for
  // VT_VARIANT, a DECIMAL for VT_DECIMAL).
  static Variant Ref(VARTYPE type, void* target);
  // Takes a reference to the object.
  static Variant Dispatch(IDispatch* object);

  // The value as UTF-8 text through VariantChangeType to VT_BSTR; "" when it does not convert.
  std::string Text() const;
  // Gives up the value into target (which is not cleared first); this becomes VT_EMPTY.
  void Detach(VARIANT* target);
};

// Decimal helpers for tests and controls: the exact text of a decimal ("-123.45"), and a
// decimal from such a text (false when it is not one or does not fit).
std::string DecimalText(const DECIMAL& value);
bool DecimalFromText(std::string_view text, DECIMAL* value);

}  // namespace zep::platform::automation
