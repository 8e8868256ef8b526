/*
 * Implements length-prefixed OLE strings, the ownership rules of VARIANT and the conversions
 * between its types. A conversion first removes any reference with VariantCopyInd, then Convert
 * handles nulls, objects, texts and dates itself and sends the rest through Number, which holds an
 * integer, a double or an exact decimal. The numeric targets are filled from that Number with
 * range checks, and TextOf writes texts straight from the source value. Results are built in a
 * local VARIANT and moved to the target last, so a failed conversion leaves the target as it was.
 * The Variant class wraps these functions so that copies and destruction follow the same rules.
 */
#include "platform/automation/variant.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

#include "platform/automation/dispatch.h"
#include "platform/window/narrow.h"

namespace zep::platform::automation {

// --- OLE strings ---

namespace {

// The allocation: the byte count, the characters, a NUL character.
uint32_t* Header(BSTR text) { return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(text) - sizeof(uint32_t)); }

// The returned pointer is 4 bytes into the block, just past the byte count, so it must be freed
// through SysFreeString. Three zero bytes follow the data: with an odd length of 3, the bytes at
// 3, 4 and 5 are zero, which leaves a whole aligned NUL at 4. A null bytes pointer gives
// zero-filled content.
BSTR AllocateBytes(const char* bytes, uint32_t length) {
  size_t total = sizeof(uint32_t) + size_t{length} + sizeof(OLECHAR) + 1;  // odd lengths keep a whole NUL
  auto* block = static_cast<char*>(std::malloc(total));
  if (!block) return nullptr;
  std::memcpy(block, &length, sizeof length);
  char* text = block + sizeof(uint32_t);
  if (bytes) {
    std::memcpy(text, bytes, length);
  } else {
    std::memset(text, 0, length);
  }
  std::memset(text + length, 0, sizeof(OLECHAR) + 1);
  return reinterpret_cast<BSTR>(text);
}

// Each following byte carries six bits. U+20AC needs three bytes: E0 | 2 gives E2, then 80 | 02
// gives 82, then 80 | 2C gives AC. The callers pass no surrogate halves.
void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | c >> 6));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | c >> 12));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | c >> 18));
    out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::u16string U16FromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<uint8_t>(text[i]);
    int length = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    // The smallest code point each length may carry. A longer form than needed is rejected: C0 80
    // decodes to 0, which is below 0x80.
    static constexpr uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
    uint32_t c = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
    bool good = length > 0 && i + static_cast<size_t>(length) <= text.size();
    for (int k = 1; good && k < length; ++k) {
      auto t = static_cast<uint8_t>(text[i + static_cast<size_t>(k)]);
      good = (t & 0xC0) == 0x80;
      c = (c << 6) | (t & 0x3F);
    }
    if (good) good = c >= kLeast[length] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    if (!good) {
      // Only one byte is skipped after a bad sequence, so a valid character starting at the next
      // byte is still found. C0 80 therefore gives two replacement characters.
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      // Above U+FFFF the code point is split into two halves of ten bits. U+1F600 leaves 0xF600,
      // which gives D83D and DE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 | c >> 10));
      out.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += static_cast<size_t>(length);
  }
  return out;
}

std::string Utf8FromU16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Undoes the split: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step of i
      // skips the low half, which has been used.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // a lone half of a pair
    }
    AppendUtf8(out, c);
  }
  return out;
}

// A null BSTR reads as an empty string. The length comes from the stored count, so NUL characters
// inside the text are kept.
std::u16string_view ViewOf(BSTR text) { return text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view(); }

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  return SysAllocStringLen(text, static_cast<uint32_t>(std::char_traits<char16_t>::length(text)));
}

BSTR SysAllocStringLen(const OLECHAR* text, uint32_t length) {
  // Keeps the doubled length within the 32-bit count, with room for the header and the terminator.
  // A null text is allowed and gives a zero-filled string of that length.
  if (length > (std::numeric_limits<uint32_t>::max() - 16) / sizeof(OLECHAR)) return nullptr;
  return AllocateBytes(reinterpret_cast<const char*>(text), length * static_cast<uint32_t>(sizeof(OLECHAR)));
}

BSTR SysAllocStringByteLen(const char* bytes, uint32_t length) {
  if (length > std::numeric_limits<uint32_t>::max() - 16) return nullptr;
  return AllocateBytes(bytes, length);
}

// The block starts at the header, not at the characters, so that address goes to free. Null is
// ignored.
void SysFreeString(BSTR text) {
  if (text) std::free(Header(text));
}

uint32_t SysStringByteLen(BSTR text) { return text ? *Header(text) : 0; }
// Halves the byte count, so the last byte of an odd-length string is not counted.
uint32_t SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

// An empty view still allocates, giving an empty but non-null BSTR. Callers can thus take null as
// a failed allocation.
BSTR BstrFromU16(std::u16string_view text) { return SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size())); }
std::u16string U16FromBstr(BSTR text) { return std::u16string(ViewOf(text)); }
BSTR BstrFromUtf8(std::string_view text) { return BstrFromU16(U16FromUtf8(text)); }
std::string Utf8FromBstr(BSTR text) { return Utf8FromU16(ViewOf(text)); }
BSTR BstrFromAnsi(std::string_view text) { return BstrFromUtf8(zep::window::Utf8FromWindows1252(text)); }
std::string AnsiFromBstr(BSTR text) { return zep::window::Windows1252FromUtf8(Utf8FromBstr(text)); }

// --- VARIANT basics ---

namespace {

// The types a VARIANT may hold by value. VT_VARIANT is absent because it is accepted only by
// reference, which callers test separately.
bool IsValueType(VARTYPE base) {
  switch (base) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE:
    case VT_BSTR: case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_UNKNOWN: case VT_DECIMAL: case VT_I1:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
      return true;
    default:
      return false;
  }
}

}  // namespace

void VariantInit(VARIANT* value) {
  if (!value) return;
  value->vt = VT_EMPTY;
  value->reserved1 = value->reserved2 = value->reserved3 = 0;
  value->decimal = DECIMAL{};
}

// Frees what the value owns and leaves it VT_EMPTY. A by-reference value owns nothing, so its
// target is left alone. An array or an unknown type is refused and the value stays unchanged. The
// value must have been initialised, as its type decides what is freed.
HRESULT VariantClear(VARIANT* value) {
  if (!value) return E_INVALIDARG;
  VARTYPE base = value->vt & VT_TYPEMASK;
  if (value->vt & VT_ARRAY) return DISP_E_BADVARTYPE;
  if (value->vt & VT_BYREF) {
    if (!IsValueType(base) && base != VT_VARIANT) return DISP_E_BADVARTYPE;
  } else {
    if (!IsValueType(base) || (value->vt & ~VT_TYPEMASK)) return DISP_E_BADVARTYPE;
    if (base == VT_BSTR) SysFreeString(value->bstr);
    if ((base == VT_DISPATCH || base == VT_UNKNOWN) && value->unknown) value->unknown->Release();
  }
  VariantInit(value);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* target, const VARIANT* source) {
  if (!target || !source) return E_INVALIDARG;
  if (target == source) return S_OK;
  VARTYPE base = source->vt & VT_TYPEMASK;
  if (source->vt & VT_ARRAY) return DISP_E_BADVARTYPE;
  if (!(source->vt & VT_BYREF) && (!IsValueType(base) || (source->vt & ~VT_TYPEMASK))) return DISP_E_BADVARTYPE;
  // The deep copy is finished before the target is touched, so running out of memory leaves the
  // target intact. A by-reference source is copied as the bare pointer and still refers to the
  // same variable.
  VARIANT copy = *source;
  if (!(source->vt & VT_BYREF)) {
    if (base == VT_BSTR && source->bstr) {
      // Copies by byte count, which keeps odd lengths and embedded NULs.
      copy.bstr = SysAllocStringByteLen(reinterpret_cast<const char*>(source->bstr), SysStringByteLen(source->bstr));
      if (!copy.bstr) return E_OUTOFMEMORY;
    }
    if ((base == VT_DISPATCH || base == VT_UNKNOWN) && copy.unknown) copy.unknown->AddRef();
  }
  HRESULT cleared = VariantClear(target);
  if (Failed(cleared)) {
    // The target could not be cleared, so the new string or reference is given back rather than
    // leaked.
    VariantClear(&copy);
    return cleared;
  }
  *target = copy;
  return S_OK;
}

// Gives the target a value of its own, whatever the source refers to. A source that is not by
// reference is simply copied.
HRESULT VariantCopyInd(VARIANT* target, const VARIANT* source) {
  if (!target || !source) return E_INVALIDARG;
  if (!(source->vt & VT_BYREF)) return VariantCopy(target, source);
  VARTYPE base = source->vt & VT_TYPEMASK;
  if (!source->byref) return E_INVALIDARG;
  VARIANT value;
  switch (base) {
    case VT_VARIANT: {
      const VARIANT* inner = source->variantRef;
      // Only one level of VARIANT reference is followed, which bounds the recursion. The inner
      // value may still be a reference to a plain variable, such as VT_I4 | VT_BYREF, and the
      // recursive call resolves that.
      if (inner->vt == (VT_VARIANT | VT_BYREF)) return E_INVALIDARG;
      HRESULT copied = VariantCopyInd(&value, inner);
      if (Failed(copied)) return copied;
      break;
    }
    case VT_I1: case VT_UI1: value.ui1 = *static_cast<uint8_t*>(source->byref); break;
    case VT_I2: case VT_UI2: case VT_BOOL: value.ui2 = *static_cast<uint16_t*>(source->byref); break;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR:
      value.ui4 = *static_cast<uint32_t*>(source->byref);
      break;
    case VT_R4: value.r4 = *static_cast<float*>(source->byref); break;
    case VT_R8: case VT_DATE: value.r8 = *static_cast<double*>(source->byref); break;
    case VT_CY: case VT_I8: case VT_UI8: value.ui8 = *static_cast<uint64_t*>(source->byref); break;
    case VT_DECIMAL: value.decimal = *source->decimalRef; break;
    case VT_BSTR: value.bstr = *source->bstrRef; break;
    case VT_DISPATCH: case VT_UNKNOWN: value.unknown = *static_cast<IUnknown**>(source->byref); break;
    default:
      return DISP_E_BADVARTYPE;
  }
  if (base != VT_VARIANT) {
    value.vt = base;
    // At this point value holds the same string or object pointer as the caller's variable,
    // without a reference to it.
    VARIANT shallow = value;  // owns nothing yet: copy it deep
    // Without this reset, clearing value inside VariantCopy would free the caller's string or
    // object.
    VariantInit(&value);
    HRESULT copied = VariantCopy(&value, &shallow);
    if (Failed(copied)) return copied;
  }
  if (target == source) {
    *target = value;  // the source was by reference and owns nothing
    return S_OK;
  }
  // The source may refer to the target itself, so the target is cleared only after its value has
  // been copied.
  HRESULT cleared = VariantClear(target);
  if (Failed(cleared)) {
    VariantClear(&value);
    return cleared;
  }
  *target = value;
  return S_OK;
}

// --- numbers ---

namespace {

using Int128 = __int128;
using UInt128 = unsigned __int128;

constexpr UInt128 kDecimalLimit = (UInt128{1} << 96);  // mantissas are below this

// The largest power used here is 28, the highest decimal scale, which is far within 128 bits.
UInt128 Pow10(int n) {
  UInt128 p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

// A number on its way between two types: an integer, a double, or an exact decimal
// (mantissa below 2^96, scale 0..28).
struct Number {
  // kind says which fields count: i for kInt, r for kReal, and mantissa, scale and negative for
  // kDec. The others keep their defaults.
  enum Kind { kInt, kReal, kDec } kind = kInt;
  Int128 i = 0;
  double r = 0;
  UInt128 mantissa = 0;
  int scale = 0;
  bool negative = false;
};

Number FromInt(Int128 v) {
  Number n;
  n.i = v;
  return n;
}
Number FromReal(double v) {
  Number n;
  n.kind = Number::kReal;
  n.r = v;
  return n;
}
Number FromDec(UInt128 mantissa, int scale, bool negative) {
  Number n;
  n.kind = Number::kDec;
  n.mantissa = mantissa;
  n.scale = scale;
  // Zero never carries a sign, so there is no negative zero among the decimals.
  n.negative = negative && mantissa != 0;
  return n;
}

UInt128 MantissaOf(const DECIMAL& d) { return UInt128{d.hi32} << 64 | d.lo64; }

DECIMAL MakeDecimal(UInt128 mantissa, int scale, bool negative) {
  DECIMAL d;
  d.scale = static_cast<uint8_t>(scale);
  d.sign = negative && mantissa != 0 ? DECIMAL_NEG : 0;
  d.hi32 = static_cast<uint32_t>(mantissa >> 64);
  d.lo64 = static_cast<uint64_t>(mantissa);
  return d;
}

// Divides by 10^digits rounding half to even.
UInt128 RoundDivPow10(UInt128 value, int digits) {
  if (digits <= 0) return value;
  UInt128 divisor = Pow10(digits);
  // The doubled remainder is compared with the divisor, which avoids fractions. 25 over 10 leaves
  // a tie with the even quotient 2, which stays. 35 ties with the odd quotient 3, which becomes 4.
  UInt128 q = value / divisor, rem = value % divisor;
  UInt128 twice = rem * 2;
  if (twice > divisor || (twice == divisor && (q & 1))) ++q;
  return q;
}

// remainder measures from the nearest whole number and takes the even one on a tie. For 2.5 it is
// 0.5, giving 2; for 3.5 it is -0.5, giving 4.
double RoundHalfEven(double v) { return v - std::remainder(v, 1.0); }

double DecToDouble(const Number& n) {
  double v = static_cast<double>(n.mantissa) / std::pow(10.0, n.scale);
  return n.negative ? -v : v;
}

// The decimal integer nearest the value, rounding half to even; nullopt beyond 128 bits.
std::optional<Int128> ToInteger(const Number& n) {
  switch (n.kind) {
    case Number::kInt:
      return n.i;
    case Number::kReal: {
      if (!std::isfinite(n.r)) return std::nullopt;
      double r = RoundHalfEven(n.r);
      // The bound lies just below 2^127, so the cast that follows stays in range. Infinity and NaN
      // were turned away earlier.
      if (std::fabs(r) >= 1.7e38) return std::nullopt;
      return static_cast<Int128>(r);
    }
    case Number::kDec: {
      Int128 v = static_cast<Int128>(RoundDivPow10(n.mantissa, n.scale));
      return n.negative ? -v : v;
    }
  }
  return std::nullopt;
}

double ToDouble(const Number& n) {
  switch (n.kind) {
    case Number::kInt: return static_cast<double>(n.i);
    case Number::kReal: return n.r;
    case Number::kDec: return DecToDouble(n);
  }
  return 0;
}

bool IsZero(const Number& n) {
  return n.kind == Number::kInt ? n.i == 0 : n.kind == Number::kReal ? n.r == 0 : n.mantissa == 0;
}

// --- text of numbers (invariant locale) ---

std::string TextOfInteger(Int128 v) {
  bool negative = v < 0;
  // Adding 1 before negating and again after it handles the lowest 128-bit value, whose direct
  // negation would overflow.
  UInt128 u = negative ? static_cast<UInt128>(-(v + 1)) + 1 : static_cast<UInt128>(v);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  } while (u);
  return negative ? "-" + digits : digits;
}

// A decimal's digits with its point; trailing zeros of the fraction dropped.
std::string TextOfScaled(UInt128 mantissa, int scale, bool negative) {
  std::string digits = TextOfInteger(static_cast<Int128>(mantissa));
  if (scale > 0) {
    // Pads with zeros until one digit stands before the point. Mantissa 5 with scale 4 becomes
    // 00005 and then 0.0005.
    if (digits.size() <= static_cast<size_t>(scale)) digits.insert(0, static_cast<size_t>(scale) + 1 - digits.size(), '0');
    digits.insert(digits.size() - static_cast<size_t>(scale), 1, '.');
    while (digits.back() == '0') digits.pop_back();
    // Only digits after a point are trimmed: 12500 with scale 4 ends as 1.25, and 10000 with scale
    // 4 loses its point too and ends as 1. With scale 0 the text 100 keeps its zeros.
    if (digits.back() == '.') digits.pop_back();
  }
  return negative && mantissa != 0 ? "-" + digits : digits;
}

// The G format switches to an exponent once the number needs more digits than asked for: 1e15 at
// 15 digits gives 1E+15.
std::string TextOfReal(double v, int digits) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*G", digits, v);
  return buffer;
}

// Reads a number in the invariant locale: blanks around it, a sign before or after it (or the
// whole in parentheses for a negative), digits with ',' between groups, one '.', an exponent; or
// &H / &O followed by hexadecimal / octal digits. Nullopt when the text is not one.
std::optional<Number> ParseNumber(std::u16string_view text) {
  size_t i = 0, end = text.size();
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0xA0; };
  while (i < end && blank(text[i])) ++i;
  while (end > i && blank(text[end - 1])) --end;
  if (i == end) return std::nullopt;
  bool negative = false;
  // The three ways to write a sign exclude each other, so "(-5)" is not a number. Blanks are
  // accepted before a trailing sign but not after a leading one or inside the parentheses.
  if (text[i] == u'(' && text[end - 1] == u')') {
    negative = true;
    ++i;
    --end;
  } else if (text[i] == u'+' || text[i] == u'-') {
    negative = text[i] == u'-';
    ++i;
  } else if (end - i >= 2 && (text[end - 1] == u'+' || text[end - 1] == u'-')) {
    negative = text[end - 1] == u'-';  // a trailing sign, as numeric texts may carry it
    --end;
    while (end > i && blank(text[end - 1])) --end;
  }
  if (end - i >= 2 && text[i] == u'&' && (text[i + 1] == u'H' || text[i + 1] == u'h' || text[i + 1] == u'O' || text[i + 1] == u'o')) {
    int base = text[i + 1] == u'H' || text[i + 1] == u'h' ? 16 : 8;
    i += 2;
    if (i == end) return std::nullopt;
    UInt128 v = 0;
    for (; i < end; ++i) {
      char16_t c = text[i];
      // Any other character becomes 99, which is above both bases. The same test also turns away 8
      // and 9 in an octal number.
      int d = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'a' && c <= u'f' ? c - u'a' + 10 : c >= u'A' && c <= u'F' ? c - u'A' + 10 : 99;
      if (d >= base) return std::nullopt;
      v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
      // Checked after each digit, so v never outgrows 64 bits and the next multiplication cannot
      // wrap.
      if (v > 0xFFFFFFFFFFFFFFFFull) return std::nullopt;
    }
    // A hexadecimal or octal number of up to 16 bits or 32 bits reads as a signed value of
    // that width, as the platform reads &HFFFF as -1.
    Int128 signedValue = v <= 0xFFFF ? static_cast<int16_t>(static_cast<uint16_t>(v))
                         : v <= 0xFFFFFFFFu ? static_cast<int32_t>(static_cast<uint32_t>(v))
                                            : static_cast<Int128>(v);
    return FromInt(negative ? -signedValue : signedValue);
  }
  std::string digits;
  // Counts the digits before the point, with -1 for no point. It is compared later with the total
  // to find the scale.
  int pointAt = -1;
  bool anyDigit = false;
  for (; i < end; ++i) {
    char16_t c = text[i];
    if (c >= u'0' && c <= u'9') {
      digits.push_back(static_cast<char>(c));
      anyDigit = true;
    } else if (c == u',' && pointAt < 0 && anyDigit) {
      continue;
    } else if (c == u'.' && pointAt < 0) {
      pointAt = static_cast<int>(digits.size());
    } else {
      break;
    }
  }
  if (!anyDigit) return std::nullopt;
  int exponent = 0;
  if (i < end && (text[i] == u'e' || text[i] == u'E' || text[i] == u'd' || text[i] == u'D')) {
    ++i;
    bool expNegative = false;
    if (i < end && (text[i] == u'+' || text[i] == u'-')) expNegative = text[i++] == u'-';
    // An exponent letter with nothing after it, or only a sign, is an error.
    if (i == end) return std::nullopt;
    for (; i < end && text[i] >= u'0' && text[i] <= u'9'; ++i) {
      exponent = exponent * 10 + (text[i] - u'0');
      // Stops the exponent long before it could overflow an int.
      if (exponent > 100000) return std::nullopt;
    }
    if (expNegative) exponent = -exponent;
  }
  if (i != end) return std::nullopt;
  // The scale is the count of fraction digits less the exponent. "1.25e1" has digits 125 and scale
  // 2 - 1 = 1, which is 12.5; "12e3" has scale -3.
  int scale = (pointAt < 0 ? 0 : static_cast<int>(digits.size()) - pointAt) - exponent;
  // Leading zeros count for nothing; trailing zeros of a positive scale may go.
  size_t first = digits.find_first_not_of('0');
  digits = first == std::string::npos ? "0" : digits.substr(first);
  // A decimal cannot have a negative scale, so zeros are written out instead: 12 with scale -3
  // becomes 12000 with scale 0. The length limit stops this for numbers too large to be a decimal.
  while (scale < 0 && digits.size() <= 29 && digits != "0") {
    digits.push_back('0');
    ++scale;
  }
  // Zero has no use for a scale, so "0e50" and "0.000" both become a plain 0.
  if (digits == "0") scale = 0;
  while (scale > kDecimalMaxScale && digits.size() > 1 && digits.back() == '0') {
    digits.pop_back();
    --scale;
  }
  if (scale >= 0 && scale <= kDecimalMaxScale && digits.size() <= 29) {
    UInt128 m = 0;
    for (char d : digits) m = m * 10 + static_cast<unsigned>(d - '0');
    // 2^96 has 29 digits, so a 29-digit number may or may not fit and the value itself has to be
    // compared. Up to 29 digits cannot overflow the 128-bit sum.
    if (m < kDecimalLimit) return FromDec(m, scale, negative);
  }
  // A number that is too large or has too many places for a decimal is rebuilt as digits with an
  // exponent and read as a double, so exactness is lost only here.
  std::string plain = (negative ? "-" : "") + digits + "e" + std::to_string(-scale);
  return FromReal(std::strtod(plain.c_str(), nullptr));
}

// --- dates ---

// Days since 1 March of year 0 from a civil date, and back (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls last. The work is done in 400-year eras of 146097 days, and the final subtraction makes
  // 1 January 1970 day 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month 0 is March, so 10 and 11 are January and February. They map back to 1 and 2, and the
  // year is raised by one for them below.
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

// This is -25569. Adding it turns the whole days of a DATE, counted from 30 December 1899, into
// the day numbers of CivilFromDays; subtracting it goes the other way.
const int64_t kEpochDays = DaysFromCivil(1899, 12, 30);

std::string TextOfDate(DATE value) {
  // The day counts toward zero; the time is the fraction's size. Round to the second.
  double dayPart = std::trunc(value);
  // The fraction counts forward within the day even for a negative value: -1.25 is day -1 with
  // 0.25 of a day, which prints as 12/29/1899 06:00:00.
  auto seconds = static_cast<int64_t>(std::llround(std::fabs(value - dayPart) * 86400.0));
  auto day = static_cast<int64_t>(dayPart);
  if (seconds >= 86400) {
    seconds -= 86400;
    day += value < 0 ? -1 : 1;
  }
  std::string out;
  char buffer[32];
  if (day != 0) {
    int64_t y;
    unsigned m, d;
    CivilFromDays(day + kEpochDays, &y, &m, &d);
    std::snprintf(buffer, sizeof buffer, "%02u/%02u/%04lld", m, d, static_cast<long long>(y));
    out = buffer;
  }
  // Midnight is left out after a date, and day 0 prints no date at all. The value 0 still gives
  // 00:00:00, so the text is never empty.
  if (seconds != 0 || day == 0) {
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    if (!out.empty()) out += ' ';
    out += buffer;
  }
  return out;
}

std::optional<DATE> DateOf(int64_t y, unsigned m, unsigned d, int seconds) {
  // February is allowed 29 days here; the leap-year test below refuses the 29th in other years.
  static constexpr unsigned kMonthDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 100 || y > 9999 || m < 1 || m > 12 || d < 1 || d > kMonthDays[m - 1]) return std::nullopt;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (m == 2 && d == 29 && !leap) return std::nullopt;
  auto day = static_cast<double>(DaysFromCivil(y, m, d) - kEpochDays);
  double time = seconds / 86400.0;
  // Before day 0 the time is subtracted, so that its size stays the fraction's size. 29 December
  // 1899 at 06:00 is -1 - 0.25 = -1.25, the form TextOfDate takes apart.
  return day < 0 ? day - time : day + time;
}

// Reads a date and time in the invariant locale: "M/D/Y" or "Y-M-D" (a two-digit year is 1930
// to 2029), a time "H:M[:S]" with an optional AM or PM, or both, the date first.
std::optional<DATE> ParseDate(std::u16string_view text) {
  std::string s = Utf8FromU16(text);
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  size_t i = 0;
  auto skipBlanks = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  };
  auto number = [&](int maxDigits, int64_t* out) {
    size_t start = i;
    int64_t v = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && static_cast<int>(i - start) < maxDigits) {
      v = v * 10 + (s[i++] - '0');
    }
    *out = v;
    return i > start;
  };
  skipBlanks();
  // These defaults are day 0, so a text with only a time becomes a bare fraction: "6:00" gives
  // 0.25.
  int64_t y = 1899, m = 12, d = 30;
  bool haveDate = false, haveTime = false;
  int seconds = 0;
  size_t save = i;
  int64_t a, b, c;
  // One to four digits followed by a separator begin a date. Otherwise, as in "12:30", the
  // position goes back and the same digits are read again as a time.
  if (number(4, &a) && i < s.size() && (s[i] == '/' || s[i] == '-')) {
    char sep = s[i++];
    size_t bStart = i;
    if (number(2, &b) && i < s.size() && s[i] == sep) {
      ++i;
      size_t cStart = i;
      if (!number(4, &c)) return std::nullopt;
      size_t cDigits = i - cStart;
      // Counts the digits before the first separator. Four of them with dashes mean year first, so
      // "2024-3-5" is 5 March; "3-5-2024" is read month first and gives the same day.
      if (sep == '-' && bStart - save - 1 == 4) {
        y = a, m = b, d = c;
      } else {
        m = a, d = b, y = c;
        // Goes by the digits written: "24" becomes 2024 and "30" becomes 1930, while a year
        // written "0024" stays 24 and is refused by DateOf.
        if (cDigits <= 2) y += y < 30 ? 2000 : 1900;
      }
      haveDate = true;
    } else {
      return std::nullopt;
    }
  } else {
    i = save;
  }
  skipBlanks();
  if (i < s.size()) {
    int64_t h, mi, se = 0;
    // Whatever follows the date must be a time, so stray text makes the whole string invalid.
    if (!number(2, &h) || i >= s.size() || s[i] != ':') return std::nullopt;
    ++i;
    if (!number(2, &mi)) return std::nullopt;
    if (i < s.size() && s[i] == ':') {
      ++i;
      if (!number(2, &se)) return std::nullopt;
    }
    skipBlanks();
    if (s.compare(i, 2, "AM") == 0 || s.compare(i, 2, "PM") == 0) {
      if (h < 1 || h > 12) return std::nullopt;
      bool pm = s[i] == 'P';
      // The remainder turns 12 into 0 first: 12 AM is hour 0, 12 PM is hour 12 and 1 PM is hour
      // 13.
      h = h % 12 + (pm ? 12 : 0);
      i += 2;
    }
    skipBlanks();
    // The whole text must be used up. Range checks come after the AM or PM step, which has already
    // changed the hour.
    if (i != s.size() || h > 23 || mi > 59 || se > 59) return std::nullopt;
    seconds = static_cast<int>(h * 3600 + mi * 60 + se);
    haveTime = true;
  }
  if (!haveDate && !haveTime) return std::nullopt;
  return DateOf(y, static_cast<unsigned>(m), static_cast<unsigned>(d), seconds);
}

// --- the conversion ---

std::optional<Number> NumberOf(const VARIANT& v, HRESULT* failure) {
  *failure = DISP_E_TYPEMISMATCH;
  switch (v.vt) {
    case VT_EMPTY: return FromInt(0);
    case VT_I1: return FromInt(v.i1);
    case VT_UI1: return FromInt(v.ui1);
    case VT_I2: return FromInt(v.i2);
    case VT_UI2: return FromInt(v.ui2);
    case VT_I4: case VT_INT: return FromInt(v.i4);
    case VT_UI4: case VT_UINT: return FromInt(v.ui4);
    case VT_I8: return FromInt(v.i8);
    case VT_UI8: return FromInt(v.ui8);
    // True counts as -1, so it converts to an unsigned type with an overflow.
    case VT_BOOL: return FromInt(v.boolVal ? -1 : 0);
    case VT_R4: return FromReal(v.r4);
    case VT_R8: case VT_DATE: return FromReal(v.r8);
    case VT_CY: {
      // Widened to 128 bits before the sign is dropped, because the lowest 64-bit value has no
      // positive counterpart. The scale of 4 makes a stored 15000 read as 1.5.
      Int128 c = v.cy.int64;
      return FromDec(static_cast<UInt128>(c < 0 ? -c : c), 4, c < 0);
    }
    case VT_DECIMAL: {
      if (v.decimal.scale > kDecimalMaxScale) {
        *failure = E_INVALIDARG;
        return std::nullopt;
      }
      return FromDec(MantissaOf(v.decimal), v.decimal.scale, v.decimal.sign & DECIMAL_NEG);
    }
    case VT_BSTR: return ParseNumber(ViewOf(v.bstr));
    default: return std::nullopt;
  }
}

template <typename T>
HRESULT IntegerInto(const Number& n, T* out) {
  auto v = ToInteger(n);
  // Range is tested after rounding and in 128 bits: 2.5 gives 2, while 40000 for a 16-bit signed
  // target is an overflow. out is not written on failure.
  if (!v || *v < std::numeric_limits<T>::min() || *v > std::numeric_limits<T>::max()) return DISP_E_OVERFLOW;
  *out = static_cast<T>(*v);
  return S_OK;
}

HRESULT DecimalInto(const Number& n, DECIMAL* out) {
  switch (n.kind) {
    case Number::kInt: {
      UInt128 m = n.i < 0 ? static_cast<UInt128>(-n.i) : static_cast<UInt128>(n.i);
      if (m >= kDecimalLimit) return DISP_E_OVERFLOW;
      *out = MakeDecimal(m, 0, n.i < 0);
      return S_OK;
    }
    case Number::kReal: {
      // The constant is exactly 2^96, the first value whose whole part no longer fits the
      // mantissa.
      if (!std::isfinite(n.r) || std::fabs(n.r) >= 79228162514264337593543950336.0) return DISP_E_OVERFLOW;
      // A double gives its first 15 significant digits.
      auto parsed = ParseNumber(U16FromUtf8(TextOfReal(n.r, 15)));
      if (!parsed) return DISP_E_OVERFLOW;
      if (parsed->kind == Number::kReal) return std::fabs(parsed->r) < 1 ? (*out = DECIMAL{}, S_OK) : DISP_E_OVERFLOW;
      // Going through the text keeps binary noise out: the double nearest 0.1 prints as 0.1 and
      // becomes mantissa 1 with scale 1. The nested call sees no real, so it goes no deeper.
      return DecimalInto(*parsed, out);
    }
    case Number::kDec:
      *out = MakeDecimal(n.mantissa, n.scale, n.negative);
      return S_OK;
  }
  return DISP_E_TYPEMISMATCH;
}

HRESULT CurrencyInto(const Number& n, CY* out) {
  Int128 v;
  switch (n.kind) {
    case Number::kInt:
      v = n.i * 10000;
      break;
    case Number::kReal: {
      if (!std::isfinite(n.r)) return DISP_E_OVERFLOW;
      double r = RoundHalfEven(n.r * 10000.0);
      // A coarse bound a little above the 64-bit range, which only keeps the cast valid. The exact
      // limit is tested at the end for the three kinds together.
      if (std::fabs(r) >= 9.3e18) return DISP_E_OVERFLOW;
      v = static_cast<Int128>(r);
      break;
    }
    case Number::kDec: {
      // Brings the decimal to four places. 1.5 is 15 with scale 1 and is multiplied by 1000 to
      // 15000; 1.23455 loses one digit, and the tie rounds to 12346.
      UInt128 m = n.scale <= 4 ? n.mantissa * Pow10(4 - n.scale) : RoundDivPow10(n.mantissa, n.scale - 4);
      v = static_cast<Int128>(m);
      if (n.negative) v = -v;
      break;
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
  if (v < std::numeric_limits<int64_t>::min() || v > std::numeric_limits<int64_t>::max()) return DISP_E_OVERFLOW;
  out->int64 = static_cast<int64_t>(v);
  return S_OK;
}

std::string TextOf(const VARIANT& v, uint16_t flags) {
  switch (v.vt) {
    case VT_EMPTY: return "";
    case VT_I1: return TextOfInteger(v.i1);
    case VT_UI1: return TextOfInteger(v.ui1);
    case VT_I2: return TextOfInteger(v.i2);
    case VT_UI2: return TextOfInteger(v.ui2);
    case VT_I4: case VT_INT: return TextOfInteger(v.i4);
    case VT_UI4: case VT_UINT: return TextOfInteger(v.ui4);
    case VT_I8: return TextOfInteger(v.i8);
    case VT_UI8: return TextOfInteger(v.ui8);
    case VT_R4: return TextOfReal(v.r4, 7);
    case VT_R8: return TextOfReal(v.r8, 15);
    case VT_DATE: return TextOfDate(v.date);
    case VT_BOOL:
      // Without one of these flags a Boolean prints as its number, so "True" appears only on
      // request.
      if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL)) return v.boolVal ? "True" : "False";
      return v.boolVal ? "-1" : "0";
    case VT_CY: {
      Int128 c = v.cy.int64;
      return TextOfScaled(static_cast<UInt128>(c < 0 ? -c : c), 4, c < 0);
    }
    case VT_DECIMAL:
      return TextOfScaled(MantissaOf(v.decimal), v.decimal.scale, v.decimal.sign & DECIMAL_NEG);
    default: return "";
  }
}

bool IsNumberType(VARTYPE t) {
  switch (t) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_INT: case VT_UINT:
    case VT_I8: case VT_UI8: case VT_R4: case VT_R8: case VT_CY: case VT_DECIMAL: case VT_DATE: case VT_BOOL:
      return true;
    default:
      return false;
  }
}

// Converts a plain value (not by reference) into out, which is VT_EMPTY.
HRESULT Convert(const VARIANT& in, VARTYPE type, uint16_t flags, VARIANT* out) {
  // Equal types are copied before the rules below apply, so an error code or an object can be
  // converted to its own type. The tests that follow depend on their order: null, error and object
  // sources are dealt with before the text and number steps.
  if (in.vt == type) return VariantCopy(out, &in);
  if (type == VT_EMPTY) return S_OK;
  if (in.vt == VT_NULL) return type == VT_NULL ? S_OK : DISP_E_TYPEMISMATCH;
  if (type == VT_NULL) return in.vt == VT_EMPTY ? (out->vt = VT_NULL, S_OK) : DISP_E_TYPEMISMATCH;
  if (in.vt == VT_ERROR || type == VT_ERROR) return DISP_E_TYPEMISMATCH;

  if (in.vt == VT_DISPATCH || in.vt == VT_UNKNOWN) {
    if (type == VT_UNKNOWN || type == VT_DISPATCH) {
      if (!in.unknown) {
        out->vt = type;
        out->unknown = nullptr;
        return S_OK;
      }
      void* face = nullptr;
      HRESULT asked = in.unknown->QueryInterface(type == VT_DISPATCH ? IDispatch::kIid : IUnknown::kIid, &face);
      if (Failed(asked)) return asked;
      out->vt = type;
      // The reference added by QueryInterface passes to out, so no further AddRef is needed.
      out->unknown = static_cast<IUnknown*>(face);
      return S_OK;
    }
    // An object becomes a plain value through its default property. That needs IDispatch, a
    // non-null object and a caller that did not forbid it with VARIANT_NOVALUEPROP.
    if (in.vt == VT_UNKNOWN || (flags & VARIANT_NOVALUEPROP) || !in.dispatch) return DISP_E_TYPEMISMATCH;
    Variant value;
    DISPPARAMS none;
    HRESULT got = in.dispatch->Invoke(DISPID_VALUE, Guid{}, LOCALE_INVARIANT, DISPATCH_PROPERTYGET, &none, &value,
                                      nullptr, nullptr);
    // A failed property call is reported as a type mismatch, whatever its own code was. A default
    // property that is itself an object is not followed.
    if (Failed(got) || value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
    VARIANT plain;
    // The property may answer with a reference, and Convert takes only plain values.
    HRESULT deref = VariantCopyInd(&plain, &value);
    if (Failed(deref)) return deref;
    HRESULT converted = Convert(plain, type, flags, out);
    VariantClear(&plain);
    return converted;
  }
  if (type == VT_DISPATCH || type == VT_UNKNOWN) return DISP_E_TYPEMISMATCH;

  if (type == VT_BSTR) {
    BSTR text = BstrFromUtf8(TextOf(in, flags));
    if (!text) return E_OUTOFMEMORY;
    out->vt = VT_BSTR;
    out->bstr = text;
    return S_OK;
  }

  // Text becomes a date only in the forms ParseDate reads. "1.5" is a mismatch, though the number
  // 1.5 converts to noon on 31 December 1899.
  if (in.vt == VT_BSTR && type == VT_DATE) {
    auto date = ParseDate(ViewOf(in.bstr));
    if (!date) return DISP_E_TYPEMISMATCH;
    out->vt = VT_DATE;
    out->date = *date;
    return S_OK;
  }

  if (in.vt == VT_BSTR && type == VT_BOOL) {
    std::string word = Utf8FromBstr(in.bstr);
    size_t a = word.find_first_not_of(" \t"), b = word.find_last_not_of(" \t");
    word = a == std::string::npos ? "" : word.substr(a, b - a + 1);
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Other words fall through to the number rules: "2" becomes true, and "yes" is a type
    // mismatch.
    if (word == "true" || word == "false") {
      out->vt = VT_BOOL;
      out->boolVal = word == "true" ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    }
  }

  if (!IsNumberType(type)) return DISP_E_BADVARTYPE;
  HRESULT failure;
  auto number = NumberOf(in, &failure);
  if (!number) return failure;

  // Kept apart from out, which therefore stays VT_EMPTY when a range check fails.
  VARIANT result;
  HRESULT status = S_OK;
  switch (type) {
    case VT_I1: status = IntegerInto(*number, &result.i1); break;
    case VT_UI1: status = IntegerInto(*number, &result.ui1); break;
    case VT_I2: status = IntegerInto(*number, &result.i2); break;
    case VT_UI2: status = IntegerInto(*number, &result.ui2); break;
    case VT_I4: case VT_INT: status = IntegerInto(*number, &result.i4); break;
    case VT_UI4: case VT_UINT: status = IntegerInto(*number, &result.ui4); break;
    case VT_I8: status = IntegerInto(*number, &result.i8); break;
    case VT_UI8: status = IntegerInto(*number, &result.ui8); break;
    // Tested without rounding, so 0.4 is true although it converts to the integer 0.
    case VT_BOOL: result.boolVal = IsZero(*number) ? VARIANT_FALSE : VARIANT_TRUE; break;
    case VT_R4: {
      double d = ToDouble(*number);
      // Only a finite value can overflow. Infinity and NaN have their own float forms and pass
      // through.
      if (std::isfinite(d) && std::fabs(d) > FLT_MAX) status = DISP_E_OVERFLOW;
      result.r4 = static_cast<float>(d);
      break;
    }
    case VT_R8: result.r8 = ToDouble(*number); break;
    case VT_DATE: {
      double d = ToDouble(*number);
      // The upper bound is the day after 31 December 9999, so any time on that last day is
      // accepted. Written as a negated range, the test refuses NaN as well.
      if (!(d >= kDateMin && d < 2958466.0)) status = DISP_E_OVERFLOW;
      result.date = d;
      break;
    }
    case VT_CY: status = CurrencyInto(*number, &result.cy); break;
    case VT_DECIMAL: status = DecimalInto(*number, &result.decimal); break;
    default: status = DISP_E_BADVARTYPE; break;
  }
  if (Failed(status)) return status;
  result.vt = type;
  *out = result;
  return S_OK;
}

}  // namespace

HRESULT VariantChangeTypeEx(VARIANT* target, const VARIANT* source, LCID locale, uint16_t flags, VARTYPE type) {
  if (!target || !source) return E_INVALIDARG;
  if (type & (VT_BYREF | VT_ARRAY)) return DISP_E_BADVARTYPE;
  if (type != VT_EMPTY && type != VT_NULL && !IsValueType(type)) return DISP_E_BADVARTYPE;
  VARIANT plain;
  // Works on a private plain copy, so source and target may be the same VARIANT.
  HRESULT deref = VariantCopyInd(&plain, source);
  if (Failed(deref)) return deref;
  VARIANT converted;
  HRESULT status = Convert(plain, type, flags, &converted);
  VariantClear(&plain);
  if (Failed(status)) return status;
  // When a by-reference value is converted in place, it owns nothing and is simply overwritten. In
  // the other cases the old value must be freed first.
  if (target != source || !(source->vt & VT_BYREF)) {
    HRESULT cleared = VariantClear(target);
    if (Failed(cleared)) {
      VariantClear(&converted);
      return cleared;
    }
  }
  *target = converted;
  return S_OK;
}

HRESULT VariantChangeType(VARIANT* target, const VARIANT* source, uint16_t flags, VARTYPE type) {
  return VariantChangeTypeEx(target, source, LOCALE_SYSTEM_DEFAULT, flags, type);
}

// Moves the value into the variable that target refers to. On success value is left VT_EMPTY,
// since its string or object now belongs to that variable; on failure it still belongs to the
// caller.
HRESULT VariantStoreByRef(const VARIANT& target, VARIANT* value) {
  if (!value) return E_INVALIDARG;
  if (!(target.vt & VT_BYREF) || (target.vt & VT_ARRAY) || !target.byref) return DISP_E_BADVARTYPE;
  VARTYPE base = target.vt & VT_TYPEMASK;
  if (base == VT_VARIANT) {
    VariantClear(target.variantRef);
    *target.variantRef = *value;
    VariantInit(value);
    return S_OK;
  }
  switch (base) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_BOOL: case VT_UI2: case VT_I4: case VT_ERROR: case VT_UI4:
    case VT_INT: case VT_UINT: case VT_BSTR: case VT_R4: case VT_R8: case VT_DATE: case VT_CY: case VT_I8:
    case VT_UI8: case VT_DECIMAL:
      break;
    default:
      return DISP_E_BADVARTYPE;
  }
  // Nothing is converted here, so the caller must bring the value to the variable's type first.
  // Only a VARIANT variable takes any type.
  if (value->vt != base) return DISP_E_TYPEMISMATCH;
  switch (base) {
    case VT_I1: case VT_UI1: *static_cast<uint8_t*>(target.byref) = value->ui1; break;
    case VT_I2: case VT_BOOL: case VT_UI2: *static_cast<uint16_t*>(target.byref) = value->ui2; break;
    case VT_I4: case VT_ERROR: case VT_UI4: case VT_INT: case VT_UINT:
      *static_cast<uint32_t*>(target.byref) = value->ui4;
      break;
    case VT_BSTR:
      // The variable owned its old string, which would leak if it were only overwritten.
      SysFreeString(*target.bstrRef);
      *target.bstrRef = value->bstr;
      break;
    case VT_R4: *static_cast<float*>(target.byref) = value->r4; break;
    case VT_R8: case VT_DATE: *static_cast<double*>(target.byref) = value->r8; break;
    case VT_CY: case VT_I8: case VT_UI8: *static_cast<uint64_t*>(target.byref) = value->ui8; break;
    case VT_DECIMAL: *target.decimalRef = value->decimal; break;
    default: break;
  }
  // Resets without freeing, because a string just stored is the same allocation. VariantClear here
  // would leave the variable with a dangling pointer.
  VariantInit(value);
  return S_OK;
}

// --- Variant ---

Variant::Variant(const VARIANT& other) : VARIANT() { VariantCopy(this, &other); }
Variant::Variant(const Variant& other) : VARIANT() { VariantCopy(this, &other); }
// The bits are taken over and the source is emptied, so just one of the two frees the string or
// object.
Variant::Variant(Variant&& other) noexcept : VARIANT(other) { VariantInit(&other); }
Variant& Variant::operator=(const Variant& other) {
  // VariantCopy accepts a copy onto itself, and if it fails this object keeps its old value.
  VariantCopy(this, &other);
  return *this;
}
Variant& Variant::operator=(Variant&& other) noexcept {
  // Without this test a move onto itself would clear the value it is about to take.
  if (this != &other) {
    VariantClear(this);
    static_cast<VARIANT&>(*this) = other;
    VariantInit(&other);
  }
  return *this;
}
Variant::~Variant() { VariantClear(this); }

Variant Variant::I2(int16_t v) {
  Variant out;
  out.vt = VT_I2;
  out.i2 = v;
  return out;
}
Variant Variant::I4(int32_t v) {
  Variant out;
  out.vt = VT_I4;
  out.i4 = v;
  return out;
}
Variant Variant::R8(double v) {
  Variant out;
  out.vt = VT_R8;
  out.r8 = v;
  return out;
}
Variant Variant::Bool(bool v) {
  Variant out;
  out.vt = VT_BOOL;
  out.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
  return out;
}
Variant Variant::Date(DATE v) {
  Variant out;
  out.vt = VT_DATE;
  out.date = v;
  return out;
}
// The argument is already scaled: 125000 stands for 12.5.
Variant Variant::Currency(int64_t tenThousandths) {
  Variant out;
  out.vt = VT_CY;
  out.cy.int64 = tenThousandths;
  return out;
}
Variant Variant::Utf8(std::string_view text) {
  Variant out;
  out.bstr = BstrFromUtf8(text);
  out.vt = VT_BSTR;
  return out;
}
Variant Variant::Error(HRESULT code) {
  Variant out;
  out.vt = VT_ERROR;
  out.scode = code;
  return out;
}
// The pointer is borrowed, so the variable must outlive the Variant and any shallow copy of it.
// Its C++ type has to match the given type code.
Variant Variant::Ref(VARTYPE type, void* target) {
  Variant out;
  out.vt = static_cast<VARTYPE>(type | VT_BYREF);
  out.byref = target;
  return out;
}
Variant Variant::Dispatch(IDispatch* object) {
  Variant out;
  out.vt = VT_DISPATCH;
  out.dispatch = object;
  // The destructor releases the object, so the Variant needs a reference of its own. A null object
  // is allowed.
  if (object) object->AddRef();
  return out;
}

// Gives an empty string on failure as well, so a null value and an empty text look alike. Flags
// are 0, so true reads as "-1".
std::string Variant::Text() const {
  Variant text;
  if (Failed(VariantChangeType(&text, this, 0, VT_BSTR))) return "";
  return Utf8FromBstr(text.bstr);
}

// Passes ownership to the target without clearing it first; the target must own nothing, or what
// it held would leak.
void Variant::Detach(VARIANT* target) {
  *target = *this;
  VariantInit(this);
}

std::string DecimalText(const DECIMAL& value) {
  return TextOfScaled(MantissaOf(value), value.scale, value.sign & DECIMAL_NEG);
}

bool DecimalFromText(std::string_view text, DECIMAL* value) {
  auto n = ParseNumber(U16FromUtf8(text));
  // ParseNumber falls back to a double when the digits do not fit a decimal. Refusing that result
  // means "1e30" gives false rather than an approximate value.
  if (!n || n->kind == Number::kReal) return false;
  return Succeeded(DecimalInto(*n, value));
}

}  // namespace zep::platform::automation
