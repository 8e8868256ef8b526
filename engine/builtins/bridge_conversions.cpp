// The conversion services of the argument bridge: integers, floats, numeric strings, strings
// and pointer parts between the arguments of a CALL and native values. Numbers always pass
// through the numeric accumulator and the converters of the item's data type, so that every
// COBOL numeric type follows the MOVE rules of the interpreter.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/charsets.h"
#include "engine/builtins/bridge.h"
#include "engine/interp/arguments.h"
#include "engine/interp/descriptors.h"
#include "engine/numeric/accumulator.h"
#include "engine/numeric/convert.h"
#include "platform/visibility.h"

namespace zep::engine {

namespace {

// This work code is what IsNullPointer compares an argument's type with. An item of another type
// is therefore never taken for a NULL pointer, whatever bytes it holds.
constexpr uint16_t kPointerType = static_cast<uint16_t>(WorkCode::kPTR);
// Digits a parsed number may carry into the accumulator (after its leading zeros are dropped).
constexpr size_t kMaxParsedDigits = 70;

// Counts the digit places that the plain text of a value needs. A positive scale stands for zeros
// to the right of the stored digits: digits 3 and scale 2 give 5. A negative scale counts decimal
// places, which can exceed the digits: digits 5 and scale -2 give 5, while digits 2 and scale -4
// give 4. ComputeBufferLength sizes numeric strings with it.
int DigitPositions(const CobolDescriptor& d) {
  return d.scale >= 0 ? d.digits + d.scale : std::max<int>(-d.scale, d.digits);
}

// Examine asks this for conversions from COBOL only. The conversions to COBOL skip an omitted
// target without consulting the option, and the services that read pointer items refuse one in any
// case.
bool OmittedAllowed(uint32_t options) { return (options & BridgeOmittedAllowed) != 0; }

// BridgeArgument fills in the omitted descriptor for an index at or beyond the count, so this one
// test covers both an argument passed as omitted and one not passed at all.
bool Present(const CobolDescriptor& d) { return d.type != kOmittedWorkCode; }

// The arguments a conversion covers: with a repeat of 2 or more the argument and the following
// ones (never past the last), else the one argument with its occurrences.
struct Span {
  // CoverSpan never leaves both counts above 1. The callers rely on this when they use either one
  // as the number of values.
  int arguments = 1;
  int occurrences = 1;
};

// Fills the span and answers false once an error is reported. The repeat is read only under
// BridgeRepeat and from 2 up; occurrences of zero or less count as 1.
bool CoverSpan(unsigned op, int count, int index, uint32_t options, int occurrences, int repeat, Span* span) {
  span->occurrences = std::max(occurrences, 1);
  span->arguments = 1;
  if ((options & BridgeRepeat) && repeat >= 2) {
    // Occurrences and a repeat would make the layout of the native values ambiguous, so asking for
    // both is an error instead of one silently winning.
    if (span->occurrences > 1) {
      ReportBridgeError(op, index, kErrOccursWithRepeat, options);
      return false;
    }
    // The repeat is cut at the last argument: with count 5, index 3 and repeat 4, two arguments
    // are covered. For the giving item, index -1, count - index includes the item itself, so count
    // 3 allows four. An index beyond the count still yields 1, and that one argument is then
    // handled as absent.
    span->arguments = std::max(1, std::min(repeat, count - index));
  }
  return true;
}

// The operand of an argument; error 5 for a type that no argument can have and for an edited
// item without its picture.
bool BuildOperand(const CobolDescriptor& d, Dope* dope) {
  // Nothing is reported here. Examine and PrepareTarget turn a false into kErrArgumentSetup under
  // their own operation number. The class tests come first so that DopeFromDescriptor is not given
  // an invalid type or an edited item that has no picture.
  if (TypeClass(d.type) & kClassInvalid) return false;
  if ((TypeClass(d.type) & kClassEdited) && d.picture == nullptr) return false;
  return DopeFromDescriptor(*dope, d);
}

// The three parts of a pointer argument; false when the item cannot be read as one.
bool LoadPointerParts(const CobolDescriptor& d, PointerValue* value) {
  // The three parts travel through the PointerValue hooked into the dope, not through the
  // accumulator, which is passed just because LoadNumeric takes one. The hook must be set before
  // the load. An item shorter than kPointerItemLength is refused before its bytes are touched.
  Dope dope;
  if (!DopeFromDescriptor(dope, d) || d.address == nullptr || d.length < kPointerItemLength) return false;
  dope.firstAccumulator.pointer = value;
  NumericAccumulator unused;
  return LoadNumeric(unused, dope) == NumericFault::kNone;
}

// The counterpart of LoadPointerParts writes base, offset and size together. A caller that wants
// to change one part must load the others first, as PointerTarget does.
bool StorePointerParts(const CobolDescriptor& d, PointerValue* value) {
  Dope dope;
  if (!DopeFromDescriptor(dope, d) || d.address == nullptr || d.length < kPointerItemLength) return false;
  dope.firstAccumulator.pointer = value;
  NumericAccumulator unused;
  return StoreNumeric(unused, dope) == NumericFault::kNone;
}

// Only the base decides: an item with base 0 counts as NULL even when its offset or size is not 0.
// A pointer item that cannot be read answers false, so it goes on to the later checks of the
// caller.
bool IsNullPointer(const CobolDescriptor& d) {
  if (d.type != kPointerType) return false;
  PointerValue p;
  return LoadPointerParts(d, &p) && p.base == 0;
}

// What a conversion from COBOL finds in an argument before it converts.
enum class Found { kFailed, kNoValue, kOmitted, kItem };

// Steps 2 to 6 of a conversion from COBOL for one argument: the sign assertions, a NULL
// pointer, an omitted or absent argument, the class and the operand.
Found Examine(unsigned op, int count, int index, ZepCobolDescriptor* descriptors, uint32_t options, bool numeric,
              uint16_t requiredClass, unsigned classError, CobolDescriptor* d, Dope* dope) {
  // The result can be ignored because the callers have already refused an index below -1. An index
  // past the last argument gives the omitted descriptor, which is dealt with below.
  BridgeArgument(count, index, descriptors, d);
  if (numeric && (options & BridgeRequireSigned) && !AssertSigned(count, index, descriptors, options)) {
    return Found::kFailed;
  }
  if (numeric && (options & BridgeRequireUnsigned) && !AssertUnsigned(count, index, descriptors, options)) {
    return Found::kFailed;
  }
  // The NULL test has to come before the class test. A NULL pointer passed where a number or a
  // string is expected then means "no value" instead of a class error, unless BridgeNullNotAllowed
  // is set.
  if (IsNullPointer(*d)) {
    if (options & BridgeNullNotAllowed) {
      ReportBridgeError(op, index, kErrNullPointer, options);
      return Found::kFailed;
    }
    return Found::kNoValue;
  }
  // An omitted argument is settled before its class is looked at, so an allowed one reaches the
  // caller as kOmitted and can receive the default value.
  if (!Present(*d)) {
    if (OmittedAllowed(options)) return Found::kOmitted;
    ReportBridgeError(op, index, kErrOmittedNotAllowed, options);
    return Found::kFailed;
  }
  if (requiredClass != 0 && !(TypeClass(d->type) & requiredClass)) {
    ReportBridgeError(op, index, classError, options);
    return Found::kFailed;
  }
  // From here on kItem promises the caller a filled descriptor and a usable operand. With the
  // other results the dope must not be used.
  if (!BuildOperand(*d, dope)) {
    ReportBridgeError(op, index, kErrArgumentSetup, options);
    return Found::kFailed;
  }
  return Found::kItem;
}

// The operand of occurrence k of an item.
Dope Element(const Dope& item, int k) {
  // Occurrences lie next to each other, item.length bytes apart: for length 6, occurrence 2 starts
  // 12 bytes after the item. The limit moves along with the address so that it marks the end of
  // this occurrence and not of the first. A null address stays null.
  Dope e = item;
  if (e.address != nullptr) {
    e.address += static_cast<size_t>(k) * item.length;
    e.limit = e.address + item.length;
  }
  return e;
}

// Loads an occurrence; error 6 for a converter that cannot read it, 21 for a value with more
// digits than the item declares (unless ignored or edited).
unsigned LoadElement(const Dope& element, const CobolDescriptor& d, uint32_t options, bool digitCheck,
                     NumericAccumulator* a) {
  // A converter can succeed and still leave an accumulator that holds no valid number, so both are
  // tested.
  if (LoadNumeric(*a, element) != NumericFault::kNone || !NumIsValid(*a)) return kErrDataTypeLogic;
  if (digitCheck && !(options & BridgeIgnoreSizeError) && !(TypeClass(d.type) & kClassEdited) && d.digits > 0) {
    // The digits are counted at the item's own scale, on a copy, so the caller's value is left
    // alone. An item declared with 3 digits and scale 0 that holds 1234 has 4 digits there and
    // gives error 21. Items that declare no digits are not checked.
    NumericAccumulator at = NumAtExponent(*a, d.scale);
    if (NumDecimalDigits(at) > d.digits) return kErrSizeError;
  }
  return 0;
}

// ---- Numeric text ----

// The text of a value held with the item's digits and scale, signed as the placement says.
unsigned NumericText(const NumericAccumulator& a, int digits, int scale, uint32_t options, std::string* text) {
  // The placement is checked before anything is built, so on kErrInvalidSign the caller's text is
  // unchanged.
  const unsigned placement = options & BridgeSignPlacement;
  if (placement == 2 || placement == 3) return kErrInvalidSign;
  // Takes the digits at the item's scale and splits them at the point. For 12.5 with digits 5 and
  // scale -2 the digits are "01250", split into "012" and "50". Dropping zeros on both sides
  // leaves "12.5", or "12.50" with BridgeKeepTrailingZeros. The count n grows when the value has
  // more digits than declared, so no leading digit is lost.
  NumericAccumulator c = NumAtExponent(a, scale);
  const int n = std::max({digits, NumDecimalDigits(c), 1});
  std::string all(static_cast<size_t>(n), '0');
  NumToDigits(c, n, scale, all.data());
  std::string whole, fraction;
  if (scale < 0) {
    const size_t places = static_cast<size_t>(-scale);
    // More decimal places than digits need zeros in front, or the split would start before the
    // text. Digits 2 and scale -4 with the digits "12" become "0012", which leaves an empty whole
    // part and the text "0.0012".
    if (all.size() < places) all.insert(0, places - all.size(), '0');
    whole = all.substr(0, all.size() - places);
    fraction = all.substr(all.size() - places);
  } else {
    // A positive scale means the item does not store its last places. Digits "123" with scale 2
    // are written as "12300".
    whole = all + std::string(static_cast<size_t>(scale), '0');
  }
  if (!(options & BridgeKeepTrailingZeros)) {
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  }
  size_t lead = 0;
  while (lead < whole.size() && whole[lead] == '0') ++lead;
  whole.erase(0, lead);
  // Removing the leading zeros can empty the whole part. A fraction then gets one zero back, as in
  // "0.5"; a value with neither part becomes "0" further down.
  if (whole.empty() && !fraction.empty()) whole = "0";
  std::string body = whole;
  if (!fraction.empty()) body += TheBridgeState().decimalPoint + fraction;
  if (body.empty()) body = "0";
  // A zero that carries a minus sign in the item is written as a positive zero.
  const bool negative = NumIsNegative(a) && !NumIsZero(a);
  // For -12.5 the placements give "-12.5", "12.5-", "12.5CR" or "12.5DB". Leading and trailing
  // signs also have a form that writes "+" for a value that is not negative; credit and debit mark
  // negative values alone. Any code without a case of its own is written the debit way.
  switch (placement) {
    case BridgeSignLeading:
      *text = (negative ? "-" : "+") + body;
      break;
    case BridgeSignLeadingIfNegative:
      *text = negative ? "-" + body : body;
      break;
    case BridgeSignTrailing:
      *text = body + (negative ? "-" : "+");
      break;
    case BridgeSignTrailingIfNegative:
      *text = negative ? body + "-" : body;
      break;
    case BridgeSignCredit:
      *text = negative ? body + "CR" : body;
      break;
    default:
      *text = negative ? body + "DB" : body;
      break;
  }
  return 0;
}

// The value is the digits times ten to the exponent, negated when negative is set: "12.50-" gives
// digits "1250", exponent -2 and negative true. The digits are kept as characters, leading zeros
// included, until FromParsed drops those.
struct ParsedNumber {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

// Reads a numeric text: blanks and the thousands separator anywhere, one sign ("+", "-",
// "CR", "DB") anywhere, one decimal point, digits. False for anything else.
bool ParseNumericText(const char* text, size_t n, bool unsignedMode, ParsedNumber* out) {
  // The separators come from the bridge state, so the same text can read differently after they
  // are changed. With '.' and ',' in force, "1,234.50cr" gives digits "123450", exponent -2 and a
  // negative value. In unsignedMode any sign, even "+", makes the text invalid.
  const BridgeState& s = TheBridgeState();
  bool signSeen = false, pointSeen = false;
  *out = ParsedNumber{};
  for (size_t i = 0; i < n; ++i) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    if (c == ' ' || c == s.thousandsSeparator) continue;
    // A C or D counts as a sign only together with the R or B right after it; a single letter ends
    // in the final else and fails. Letters are compared in upper case, so "cr" and "db" work as
    // well.
    const bool credit = (c == 'C' || c == 'D') && i + 1 < n &&
                        std::toupper(static_cast<unsigned char>(text[i + 1])) == (c == 'C' ? 'R' : 'B');
    if (c == '+' || c == '-' || credit) {
      if (signSeen || unsignedMode) return false;
      signSeen = true;
      out->negative = c != '+';
      // Steps over the second letter of the pair, which would otherwise be read as an invalid
      // character.
      if (credit) ++i;
    } else if (c == s.decimalPoint) {
      if (pointSeen) return false;
      pointSeen = true;
    } else if (c >= '0' && c <= '9') {
      out->digits.push_back(c);
      // Each digit after the point lowers the exponent by one, so the digits can be kept as one
      // whole number.
      if (pointSeen) --out->exponent;
    } else {
      return false;
    }
  }
  // A text of blanks, signs or a point alone holds no number and is refused instead of being read
  // as zero.
  return !out->digits.empty();
}

// The accumulator of a parsed number; error 7 when it cannot hold it.
unsigned FromParsed(const ParsedNumber& p, NumericAccumulator* a) {
  // The last digit is kept even when it is a zero, so "000" becomes "0" and the accumulator is
  // never built from an empty text.
  size_t lead = 0;
  while (lead + 1 < p.digits.size() && p.digits[lead] == '0') ++lead;
  const std::string digits = p.digits.substr(lead);
  // The limit applies after the leading zeros are gone, but zeros at the end still count towards
  // it.
  if (digits.size() > kMaxParsedDigits) return kErrParameterSetup;
  NumFromDigits(*a, static_cast<int>(digits.size()), p.exponent, reinterpret_cast<const uint8_t*>(digits.data()));
  if (!NumIsValid(*a)) return kErrParameterSetup;
  if (p.negative) NumNegate(*a);
  return 0;
}

// Stores a value into a numeric occurrence: the size test, rounding, the store converter.
unsigned StoreElement(NumericAccumulator& a, const Dope& element, uint32_t options) {
  // With BridgeIgnoreSizeError the test is left out and the store converter deals with the
  // high-order digits. Rounding changes the caller's accumulator, so the value should not be used
  // again after the store.
  if (!(options & BridgeIgnoreSizeError)) {
    if (NumSizeError(a, element).size_error) return kErrSizeError;
  }
  if (options & BridgeRounded) NumRoundToScale(a, element.scale);
  if (StoreNumeric(a, element) != NumericFault::kNone) return kErrDataTypeLogic;
  return 0;
}

// "%32.30f" of the value, trailing zeros dropped; false for a value that cannot be written.
bool FloatText(double value, std::string* text) {
  // NaN, infinity and magnitudes above 1e31 have no text here. Magnitudes below 1e-30 lie under
  // the last of the 30 decimal places and are written as zero.
  if (!std::isfinite(value) || std::fabs(value) > 1e31) return false;
  if (std::fabs(value) < 1e-30) {
    *text = ZeroFloatText();
    return true;
  }
  // The largest accepted value needs 32 digits, a point and 30 decimals, 63 characters in all,
  // which fits the buffer. Its 62 digits also stay within kMaxParsedDigits when the text is parsed
  // again.
  char buffer[80];
  // The magnitude is printed without its sign so that the decimal point is the one character that
  // is not a digit; the loop that replaces the point depends on that. The sign is put in front
  // afterwards.
  std::snprintf(buffer, sizeof buffer, "%32.30f", std::fabs(value));
  std::string body = buffer;
  size_t start = body.find_first_not_of(' ');
  body.erase(0, start);
  while (!body.empty() && body.back() == '0') body.pop_back();
  // Dropping the zeros of a whole number stops at the point, so one zero is put back: 5 goes from
  // "5." to "5.0".
  if (!body.empty() && !std::isdigit(static_cast<unsigned char>(body.back()))) body.push_back('0');
  // The C library writes its own decimal point; the parse reads the bridge's.
  for (char& c : body) {
    if (!std::isdigit(static_cast<unsigned char>(c))) c = TheBridgeState().decimalPoint;
  }
  *text = (value < 0 ? "-" : "+") + body;
  return true;
}

// ---- Numeric conversions from COBOL ----

int ToInteger(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options, int occurrences,
              int32_t defaultValue, void** out, int repeat, int16_t scaleAdjustment, int size) {
  // Examines each argument of the span, then loads, scales, rounds and range-checks each
  // occurrence before storing it. The integers are written one after another from *out, size bytes
  // apart. It answers 1 on success and 0 after a report; values stored before the failing one stay
  // in the caller's buffer.
  constexpr unsigned op = kOpCobolToInteger;
  BindErrorCodeTarget(descriptors);
  if (index < -1) return ReportBridgeError(op, index, kErrInvalidArgumentNumber, options);
  Span span;
  if (!CoverSpan(op, count, index, options, occurrences, repeat, &span)) return 0;
  // Without a buffer the arguments are still examined and converted, but nothing is stored, and
  // the tests NativeIntegerStore makes for the native size do not run.
  auto* destination = out != nullptr ? static_cast<uint8_t*>(*out) : nullptr;
  const bool isUnsigned = (options & BridgeNativeUnsigned) != 0;
  for (int j = 0; j < span.arguments; ++j) {
    const int at = index + j;
    CobolDescriptor d;
    Dope item;
    const Found found =
        Examine(op, count, at, descriptors, options, true, kClassNumeric, kErrNumericExpected, &d, &item);
    if (found == Found::kFailed) return 0;
    if (found == Found::kNoValue) {
      // A NULL pointer is passed on to the caller as a null *out. It ends the whole call with
      // success, even when a repeat has more arguments to come.
      if (out != nullptr) *out = nullptr;
      return 1;
    }
    if (found == Found::kOmitted) {
      // Each occurrence of an omitted argument gets the default, so the values that follow keep
      // their places in the buffer. The default must fit the native size as well: 300 for a signed
      // one-byte integer is a size error, unless BridgeIgnoreSizeError accepts the truncated
      // value.
      for (int k = 0; k < span.occurrences; ++k) {
        if (destination != nullptr) {
          const unsigned e = NativeIntegerStore(defaultValue, destination, size, options);
          if (e != 0 && !(e == kErrSizeError && (options & BridgeIgnoreSizeError))) {
            return ReportBridgeError(op, at, e, options);
          }
          destination += size;
        }
      }
      continue;
    }
    // The declared scale is tested and not the value, so an item with two decimal places is
    // refused even when it holds 5.00.
    if ((options & BridgeRequireInteger) && d.scale < 0) return ReportBridgeError(op, at, kErrIntegerExpected, options);
    // Without BridgeConvert the call is a pure check of the argument, and no integer is written
    // for it.
    if (!(options & BridgeConvert)) continue;
    for (int k = 0; k < span.occurrences; ++k) {
      NumericAccumulator a;
      unsigned e = LoadElement(Element(item, k), d, options, true, &a);
      if (e == kErrSizeError && (options & BridgeIgnoreSizeError)) e = 0;
      if (e != 0) return ReportBridgeError(op, at, e, options);
      // The order matters: the decimal point is moved first, then the value is rounded, and only
      // then brought to whole units. An item holding 12.34 gives 1234 with an adjustment of 2.
      // Rounding after NumSetExponent would find no fraction left to round.
      if (options & BridgeApplyScale) NumShiftExponent(a, scaleAdjustment);
      if (options & BridgeRounded) NumRoundToScale(a, 0);
      NumSetExponent(a, 0);
      const bool negative = NumIsNegative(a) && !NumIsZero(a);
      uint64_t magnitude = 0;
      bool inRange = NumIsValid(a) && NumMagnitudeU64(a, magnitude);
      int64_t value = 0;
      // An unsigned target takes the magnitude, so -5 is stored as 5.
      if (isUnsigned) {
        value = static_cast<int64_t>(magnitude);
      } else if (negative) {
        // A negative value may reach 2 to the 63rd, one more than a positive one. Subtracting in
        // unsigned arithmetic wraps in a defined way, so a magnitude of 5 becomes -5 and the limit
        // itself becomes the smallest 64-bit integer.
        inRange = inRange && magnitude <= (uint64_t{1} << 63);
        value = static_cast<int64_t>(0 - magnitude);
      } else {
        inRange = inRange && magnitude < (uint64_t{1} << 63);
        value = static_cast<int64_t>(magnitude);
      }
      // This is the 64-bit range. Whether the value fits the caller's size is tested by
      // NativeIntegerStore below, which can give the same error.
      if (!inRange && !(options & BridgeIgnoreSizeError)) return ReportBridgeError(op, at, kErrSizeError, options);
      if (destination != nullptr) {
        e = NativeIntegerStore(value, destination, size, options);
        if (e == kErrSizeError && (options & BridgeIgnoreSizeError)) e = 0;
        if (e != 0) return ReportBridgeError(op, at, e, options);
        destination += size;
      }
    }
  }
  return 1;
}

// Follows the course of ToInteger but turns each value into decimal text and parses that as a
// double. This avoids binary arithmetic on the decimal digits and leaves the rounding to
// from_chars. A four-byte result is narrowed from that double.
int ToFloat(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options, int occurrences,
            double defaultValue, void** out, int repeat, int size) {
  constexpr unsigned op = kOpCobolToFloat;
  BindErrorCodeTarget(descriptors);
  if (index < -1) return ReportBridgeError(op, index, kErrInvalidArgumentNumber, options);
  Span span;
  if (!CoverSpan(op, count, index, options, occurrences, repeat, &span)) return 0;
  auto* destination = out != nullptr ? static_cast<uint8_t*>(*out) : nullptr;
  // Stores one value and moves on, answering 1, or 0 after a report. The size is tested before the
  // null destination, so a wrong size is reported even when no result is wanted. Copying with
  // memcpy puts no alignment demand on the caller's buffer.
  auto store = [&](double v, int at) {
    if (size != 4 && size != 8) return ReportBridgeError(op, at, kErrSizeNotSupported, options);
    if (destination == nullptr) return 1;
    if (size == 4) {
      const float f = static_cast<float>(v);
      std::memcpy(destination, &f, 4);
    } else {
      std::memcpy(destination, &v, 8);
    }
    destination += size;
    return 1;
  };
  for (int j = 0; j < span.arguments; ++j) {
    const int at = index + j;
    CobolDescriptor d;
    Dope item;
    const Found found =
        Examine(op, count, at, descriptors, options, true, kClassNumeric, kErrNumericExpected, &d, &item);
    if (found == Found::kFailed) return 0;
    if (found == Found::kNoValue) {
      if (out != nullptr) *out = nullptr;
      return 1;
    }
    if (found == Found::kOmitted) {
      for (int k = 0; k < span.occurrences; ++k) {
        if (!store(defaultValue, at)) return 0;
      }
      continue;
    }
    if (!(options & BridgeConvert)) continue;
    for (int k = 0; k < span.occurrences; ++k) {
      NumericAccumulator a;
      // The digit check is off, so a value with more digits than the item declares is converted
      // and not reported as error 21.
      const unsigned e = LoadElement(Element(item, k), d, options, false, &a);
      if (e != 0) return ReportBridgeError(op, at, e, options);
      std::string text;
      // The placement is fixed here, whatever the caller's options say, because the parse below
      // depends on a leading sign.
      NumericText(a, d.digits, d.scale, BridgeSignLeading | BridgeKeepTrailingZeros, &text);
      for (char& c : text) {
        // NumericText writes the bridge's decimal point, but from_chars understands only '.',
        // whatever separators are set.
        if (c == TheBridgeState().decimalPoint) c = '.';
      }
      double v = 0;
      // from_chars accepts a leading minus but no leading plus, so the plus is stepped over.
      const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
      std::from_chars(begin, text.data() + text.size(), v);
      if (!store(v, at)) return 0;
    }
  }
  return 1;
}

// ---- String conversions from COBOL ----

enum class StringKind { kString, kNumeric, kGeneral };

// Answers one length for all strings of a call, terminator included, so string i starts at i times
// this length. It is at least 1, which lets the callers subtract 1 without wrapping. A fixed
// length from the caller wins over anything the arguments would need.
uint32_t ComputeBufferLength(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options, int bufferLength,
                             int arguments, const char* defaultString) {
  if (options & BridgeFixedBufferLength) return static_cast<uint32_t>(std::max(bufferLength, 1));
  uint64_t largest = 1;
  for (int j = 0; j < arguments; ++j) {
    CobolDescriptor d;
    BridgeArgument(count, index + j, descriptors, &d);
    // The sum is made in 64 bits so that adding the terminator cannot wrap; the final result is
    // capped to fit a signed 32-bit integer.
    uint64_t l = uint64_t{d.length} + 1;
    if (!Present(d) && defaultString != nullptr) l = std::max<uint64_t>(l, std::strlen(defaultString) + 1);
    // Numeric text can be longer than the item's bytes. Digits 5 and scale -2 need 5 + 4 = 9
    // characters, which is "123.45CR" with its terminator, even if the item is much shorter.
    if (Present(d) && (TypeClass(d.type) & kClassNumeric)) l = std::max<uint64_t>(l, DigitPositions(d) + 4);
    largest = std::max(largest, l);
  }
  return static_cast<uint32_t>(std::min<uint64_t>(largest, 0x7FFFFFFF));
}

// Rule 5: the bytes of an alphanumeric occurrence as a string of at most L - 1 characters.
void CopyItemText(const uint8_t* bytes, uint32_t length, uint32_t L, uint32_t options, int leadingPad, int trailingPad,
                  char* slot) {
  // The character set is changed before any stripping, so the pad characters are compared with the
  // converted text. Stripping then narrows a range: " AB  " stripped on both sides keeps positions
  // 1 to 3 and gives "AB". The trailing loop stops at begin, so an item of nothing but pads gives
  // an empty string.
  const uint32_t n = std::min(length, L - 1);
  std::memcpy(slot, bytes, n);
  slot[n] = '\0';
  const uint16_t native = NativeCharacterSet();
  if ((options & BridgeNativeAnsi) && native == kCharsetOem) OemToAnsi(slot, slot, n);
  if ((options & BridgeNativeOem) && native == kCharsetAnsi) AnsiToOem(slot, slot, n);
  uint32_t begin = 0, end = n;
  if (options & BridgeStripLeading) {
    const char pad = (options & BridgeLeadingPadGiven) ? static_cast<char>(leadingPad) : ' ';
    while (begin < end && slot[begin] == pad) ++begin;
  }
  if (options & BridgeStripTrailing) {
    const char pad = (options & BridgeTrailingPadGiven) ? static_cast<char>(trailingPad) : ' ';
    while (end > begin && slot[end - 1] == pad) --end;
  }
  // The kept text is moved to the front of its own slot. Source and target can overlap, which
  // memcpy does not allow.
  std::memmove(slot, slot + begin, end - begin);
  slot[end - begin] = '\0';
}

// Works out a slot length, takes one buffer for all strings from the context, points out[] at the
// slots and then fills them. The buffer belongs to the state of the first argument in the context.
// A later string conversion for that index frees it, so the caller must copy what it wants to keep
// longer.
int StringsFromCobol(unsigned op, StringKind kind, int count, int index, ZepCobolDescriptor* descriptors,
                     ZepConversionContext* context, uint32_t options, int occurrences, const char* defaultString,
                     char** out, int repeat, int bufferLength, int leadingPad, int trailingPad) {
  BindErrorCodeTarget(descriptors);
  if (index < -1) return ReportBridgeError(op, index, kErrInvalidArgumentNumber, options);
  // The context owns the string buffer and holds the pending length requests, so these conversions
  // cannot run without one, unlike the integer and float conversions.
  if (context == nullptr) return ReportBridgeError(op, index, kErrInitializationNeeded, options);
  Span span;
  if (!CoverSpan(op, count, index, options, occurrences, repeat, &span)) return 0;
  const uint32_t L =
      ComputeBufferLength(count, index, descriptors, options, bufferLength, span.arguments, defaultString);
  // One string per argument under a repeat, otherwise one per occurrence; out must have room for
  // this many pointers.
  const int strings = span.arguments > 1 ? span.arguments : span.occurrences;
  unsigned error = 0;
  ArgumentState* state = ContextArgumentState(context, index, &error);
  if (state == nullptr) return ReportBridgeError(op, index, error, options);
  char* buffer = ReplaceStringBuffer(state, static_cast<size_t>(strings) * L);
  if (buffer == nullptr) return ReportBridgeError(op, index, kErrMemory, options);
  // When the caller wants no pointers, a local array takes their place, so the filling below and
  // the recording of the effective lengths work the same way.
  std::vector<char*> local;
  if (out == nullptr) {
    local.resize(static_cast<size_t>(strings));
    out = local.data();
  }
  for (int i = 0; i < strings; ++i) out[i] = buffer + static_cast<size_t>(i) * L;
  // This has to come before the loop: a pending request for the buffer length is served here, even
  // if converting an argument fails later.
  if ((error = RecordBufferLength(state, L, strings)) != 0) return ReportBridgeError(op, index, error, options);

  int slot = 0;
  for (int j = 0; j < span.arguments; ++j) {
    const int at = index + j;
    CobolDescriptor d;
    BridgeArgument(count, at, descriptors, &d);
    StringKind rule = kind;
    if (kind == StringKind::kGeneral) {
      const uint16_t c = TypeClass(d.type);
      // Omitted arguments and NULL pointers have no text class of their own. Sending them through
      // the string rule lets Examine settle them before it tests the class. An item with the
      // nonnumeric flag is copied as text even if it is numeric too.
      if (!Present(d) || IsNullPointer(d) || (c & kClassNonnumeric)) {
        rule = StringKind::kString;
      } else if (c & kClassNumeric) {
        rule = StringKind::kNumeric;
      } else {
        return ReportBridgeError(op, at, kErrInvalidDataType, options);
      }
    }
    const bool numeric = rule == StringKind::kNumeric;
    Dope item;
    const Found found =
        Examine(op, count, at, descriptors, options, numeric, numeric ? kClassNumeric : kClassNonnumeric,
                numeric ? kErrNumericExpected : kErrNonNumericExpected, &d, &item);
    if (found == Found::kFailed) return 0;
    const int elements = span.arguments > 1 ? 1 : span.occurrences;
    for (int k = 0; k < elements; ++k, ++slot) {
      char* target = out[slot];
      // A missing value is shown to the caller as a null pointer in its place in out[], which
      // keeps it apart from an empty string. The slot count still advances, so later strings keep
      // their positions.
      if (found == Found::kNoValue || (found == Found::kOmitted && defaultString == nullptr)) {
        out[slot] = nullptr;
        continue;
      }
      if (found == Found::kOmitted) {
        // A fixed buffer length may be shorter than the default text, which is then cut without an
        // error.
        const size_t n = std::min<size_t>(std::strlen(defaultString), L - 1);
        std::memcpy(target, defaultString, n);
        target[n] = '\0';
        continue;
      }
      if (!(options & BridgeConvert)) continue;
      if (!numeric) {
        const Dope e = Element(item, k);
        CopyItemText(e.address, d.length, L, options, leadingPad, trailingPad, target);
        continue;
      }
      NumericAccumulator a;
      error = LoadElement(Element(item, k), d, options, true, &a);
      if (error == 0) {
        std::string text;
        error = NumericText(a, d.digits, d.scale, options, &text);
        // Text too long for its slot is an error unless size errors are ignored, in which case it
        // is cut on the right: with a length of 4, "-12.5" becomes "-12".
        if (error == 0 && text.size() > L - 1) {
          if (options & BridgeIgnoreSizeError)
            text.resize(L - 1);
          else
            error = kErrSizeError;
        }
        if (error == 0) std::memcpy(target, text.c_str(), text.size() + 1);
      }
      if (error != 0) return ReportBridgeError(op, at, error, options);
    }
  }
  // The lengths are taken from out[] and not from the slots, so entries set to null above are seen
  // as such. This must follow the loop, since the strings are complete only now.
  if ((error = RecordEffectiveLengths(state, out, strings)) != 0) return ReportBridgeError(op, index, error, options);
  return 1;
}

// ---- Conversions to COBOL ----

// The target of a conversion to COBOL: false (and success) when the index names no present
// argument.
bool TargetArgument(int count, int index, ZepCobolDescriptor* descriptors, CobolDescriptor* d) {
  // Storing into an argument that was not passed is no error. The services that write to COBOL
  // answer 1 in that case and leave everything as it is, without needing BridgeOmittedAllowed.
  if (index < -1 || index >= count || descriptors == nullptr) return false;
  BridgeArgument(count, index, descriptors, d);
  return Present(*d);
}

// Prepares one target: assertions, class, operand. 1 go on, 0 failed, -1 nothing to do.
int PrepareTarget(unsigned op, int count, int index, ZepCobolDescriptor* descriptors, uint32_t options, bool numeric,
                  CobolDescriptor* d, Dope* item) {
  // The -1 matters inside a repeat: IntegerToCobol and FloatToCobol still step over the native
  // values of an absent argument, so that the next one gets its own.
  if (!TargetArgument(count, index, descriptors, d)) return -1;
  if (numeric && (options & BridgeRequireSigned) && !AssertSigned(count, index, descriptors, options)) return 0;
  if (numeric && (options & BridgeRequireUnsigned) && !AssertUnsigned(count, index, descriptors, options)) return 0;
  const uint16_t required = numeric ? kClassNumeric : kClassNonnumeric;
  if (!(TypeClass(d->type) & required)) {
    // ReportBridgeError answers 0, which is also this function's code for a failure.
    return ReportBridgeError(op, index, numeric ? kErrNumericExpected : kErrNonNumericExpected, options);
  }
  if (!BuildOperand(*d, item)) return ReportBridgeError(op, index, kErrArgumentSetup, options);
  return 1;
}

// The result is the distance between the caller's strings as well as the limit for reading each
// one. The caller must lay out its strings with this same length. No default text takes part in
// this direction.
uint32_t TargetBufferLength(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options, int bufferLength,
                            int arguments) {
  return ComputeBufferLength(count, index, descriptors, options, bufferLength, arguments, nullptr);
}

// One numeric string into a numeric occurrence.
unsigned StoreNumericString(const char* source, uint32_t L, const Dope& element, uint32_t options) {
  // At most L - 1 characters are read, so a string that fills its slot without a terminator does
  // not run into the next one.
  const size_t n = strnlen(source, L > 0 ? L - 1 : 0);
  ParsedNumber parsed;
  if (!ParseNumericText(source, n, false, &parsed)) return kErrInvalidNumericString;
  NumericAccumulator a;
  if (unsigned e = FromParsed(parsed, &a); e != 0) return e;
  return StoreElement(a, element, options);
}

// One string into an alphanumeric occurrence.
void StoreString(const char* source, uint32_t L, const CobolDescriptor& d, const Dope& element, uint32_t options,
                 int leadingPad, int trailingPad) {
  // A string longer than the item loses its right end, for justified items too. A shorter one is
  // padded: "AB" in a 5-byte item becomes "AB" and three pads, or three pads and "AB" when the
  // item is justified.
  const size_t n = std::min<size_t>(strnlen(source, L > 0 ? L - 1 : 0), d.length);
  uint8_t* bytes = element.address;
  if (bytes == nullptr) return;
  if (n < d.length) {
    if (TypeClass(d.type) & kClassJustified) {
      const uint8_t pad = (options & BridgeLeadingPadGiven) ? static_cast<uint8_t>(leadingPad) : ' ';
      std::memset(bytes, pad, d.length - n);
      std::memcpy(bytes + (d.length - n), source, n);
    } else {
      const uint8_t pad = (options & BridgeTrailingPadGiven) ? static_cast<uint8_t>(trailingPad) : ' ';
      std::memcpy(bytes, source, n);
      std::memset(bytes + n, pad, d.length - n);
    }
  } else {
    std::memcpy(bytes, source, n);
  }
  const uint16_t native = NativeCharacterSet();
  auto* text = reinterpret_cast<char*>(bytes);
  // The direction is the reverse of CopyItemText: the caller's ANSI text is turned into the
  // machine's OEM set, or the other way round. It covers the whole item, so the padding is
  // converted along with the text.
  if ((options & BridgeNativeAnsi) && native == kCharsetOem) AnsiToOem(text, text, d.length);
  if ((options & BridgeNativeOem) && native == kCharsetAnsi) OemToAnsi(text, text, d.length);
}

// Reads strings that lie L bytes apart and stores one per occurrence or per argument, choosing the
// numeric or text store for each argument. It answers 0 at the first error, and items stored
// before that keep their new values.
int StringsToCobol(unsigned op, StringKind kind, int count, int index, ZepCobolDescriptor* descriptors,
                   uint32_t options, int occurrences, const char* source, int repeat, int bufferLength, int leadingPad,
                   int trailingPad) {
  BindErrorCodeTarget(descriptors);
  CobolDescriptor first;
  // The first argument decides whether there is anything to do. If it is absent, or the source is
  // null, the call succeeds before any option is checked.
  if (!TargetArgument(count, index, descriptors, &first) || source == nullptr) return 1;
  Span span;
  if (!CoverSpan(op, count, index, options, occurrences, repeat, &span)) return 0;
  const uint32_t L = TargetBufferLength(count, index, descriptors, options, bufferLength, span.arguments);
  for (int j = 0; j < span.arguments; ++j) {
    const int at = index + j;
    CobolDescriptor d;
    if (!TargetArgument(count, at, descriptors, &d)) {
      // An omitted argument in the middle of a repeat still uses up its string; otherwise each
      // later argument would receive the string meant for the one before it.
      source += L;
      continue;
    }
    bool numeric = kind == StringKind::kNumeric;
    if (kind == StringKind::kGeneral) {
      const uint16_t c = TypeClass(d.type);
      if (c & kClassNonnumeric) {
        numeric = false;
      } else if (c & kClassNumeric) {
        numeric = true;
      } else {
        return ReportBridgeError(op, at, kErrInvalidDataType, options);
      }
    }
    Dope item;
    const int ready = PrepareTarget(op, count, at, descriptors, options, numeric, &d, &item);
    if (ready == 0) return 0;
    for (int k = 0; k < span.occurrences && ready > 0; ++k) {
      const Dope e = Element(item, k);
      if (numeric) {
        const unsigned error = StoreNumericString(source, L, e, options);
        if (error != 0) return ReportBridgeError(op, at, error, options);
      } else {
        StoreString(source, L, d, e, options, leadingPad, trailingPad);
      }
      source += L;
    }
  }
  return 1;
}

// ---- Pointer items ----

// Steps of the pointer services that read an item: index, presence, class, parts.
bool PointerArgument(unsigned op, int count, int index, ZepCobolDescriptor* descriptors, uint32_t options,
                     CobolDescriptor* d, PointerValue* parts) {
  // BridgeArgument answers false only for an index below -1; an index past the last argument ends
  // in the omitted error instead. BridgeOmittedAllowed has no effect here. A pointer whose base is
  // 0 is read like any other.
  BindErrorCodeTarget(descriptors);
  if (!BridgeArgument(count, index, descriptors, d)) {
    ReportBridgeError(op, index, kErrInvalidArgumentNumber, options);
    return false;
  }
  if (!Present(*d)) {
    ReportBridgeError(op, index, kErrOmittedNotAllowed, options);
    return false;
  }
  if (!(TypeClass(d->type) & kClassPointer)) {
    ReportBridgeError(op, index, kErrPointerExpected, options);
    return false;
  }
  if (!LoadPointerParts(*d, parts)) {
    ReportBridgeError(op, index, kErrArgumentSetup, options);
    return false;
  }
  return true;
}

// The pointer stores: 1 done or nothing to do, 0 failed; *go false when nothing is to be done.
int PointerTarget(unsigned op, int count, int index, ZepCobolDescriptor* descriptors, uint32_t options,
                  const void* source, CobolDescriptor* d, PointerValue* parts, bool* go) {
  *go = false;
  // Loads the present parts although the caller is about to store, because a store writes all
  // three and the caller replaces only some. While *go is false the caller must return this answer
  // and leave the parts alone.
  BindErrorCodeTarget(descriptors);
  if (index < -1) return ReportBridgeError(op, index, kErrInvalidArgumentNumber, options);
  if (!TargetArgument(count, index, descriptors, d) || source == nullptr) return 1;
  if (!(TypeClass(d->type) & kClassPointer)) return ReportBridgeError(op, index, kErrPointerExpected, options);
  if (!LoadPointerParts(*d, parts)) return ReportBridgeError(op, index, kErrArgumentSetup, options);
  *go = true;
  return 1;
}

// Ends each pointer store by turning a failed write into error 5 and an answer of 0.
int StoreParts(unsigned op, int index, const CobolDescriptor& d, PointerValue* parts, uint32_t options) {
  return StorePointerParts(d, parts) ? 1 : ReportBridgeError(op, index, kErrArgumentSetup, options);
}

}  // namespace

}  // namespace zep::engine

using namespace zep::engine;

// *out is the address of the first integer and is itself set to null when the argument is a NULL
// pointer, so the caller must test it again before reading.
ZEP_EXPORT_C int CobolToInteger(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options,
                                int occurrences, int32_t defaultValue, void** out, int repeat, int16_t scaleAdjustment,
                                int size) {
  return ToInteger(count, index, descriptors, options, occurrences, defaultValue, out, repeat, scaleAdjustment, size);
}

// Loads one native integer per occurrence, gives it its decimal exponent and stores it by the
// item's own rules. An omitted first argument or a null source is a success with nothing stored.
ZEP_EXPORT_C int IntegerToCobol(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options,
                                int occurrences, const void* source, int repeat, int16_t scaleAdjustment, int size) {
  constexpr unsigned op = kOpIntegerToCobol;
  BindErrorCodeTarget(descriptors);
  CobolDescriptor first;
  if (!TargetArgument(count, index, descriptors, &first) || source == nullptr) return 1;
  Span span;
  if (!CoverSpan(op, count, index, options, occurrences, repeat, &span)) return 0;
  const auto* from = static_cast<const uint8_t*>(source);
  for (int j = 0; j < span.arguments; ++j) {
    const int at = index + j;
    CobolDescriptor d;
    Dope item;
    const int ready = PrepareTarget(op, count, at, descriptors, options, true, &d, &item);
    if (ready == 0) return 0;
    for (int k = 0; k < span.occurrences; ++k) {
      int64_t v = 0;
      // The load comes before the test for an absent target, so an unsupported size is reported
      // for that argument too and the source moves on to the value of the next one.
      unsigned e = NativeIntegerLoad(from, size, options, &v);
      if (e != 0) return ReportBridgeError(op, at, e, options);
      from += size;
      if (ready < 0) continue;
      NumericAccumulator a;
      // The exponent undoes the adjustment of CobolToInteger: 1234 with an adjustment of 2 is
      // stored as 12.34.
      const int exponent = (options & BridgeApplyScale) ? -scaleAdjustment : 0;
      // NativeIntegerLoad hands back 64 bits in a signed variable. Casting them back keeps an
      // unsigned value from 2 to the 63rd upwards from being stored as a negative number.
      if (options & BridgeNativeUnsigned)
        NumFromUInt64(a, exponent, static_cast<uint64_t>(v));
      else
        NumFromInt64(a, exponent, v);
      e = StoreElement(a, Element(item, k), options);
      if (e != 0) return ReportBridgeError(op, at, e, options);
    }
  }
  return 1;
}

ZEP_EXPORT_C int CobolToFloat(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options, int occurrences,
                              double defaultValue, void** out, int repeat, int size) {
  return ToFloat(count, index, descriptors, options, occurrences, defaultValue, out, repeat, size);
}

// Each value goes through decimal text into the accumulator, so it is stored with the same size
// test and rounding as a numeric string. The value -2.5 becomes "-2.5", then digits "25" with
// exponent -1, negated.
ZEP_EXPORT_C int FloatToCobol(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options, int occurrences,
                              const void* source, int repeat, int size) {
  constexpr unsigned op = kOpFloatToCobol;
  BindErrorCodeTarget(descriptors);
  CobolDescriptor first;
  if (!TargetArgument(count, index, descriptors, &first) || source == nullptr) return 1;
  Span span;
  if (!CoverSpan(op, count, index, options, occurrences, repeat, &span)) return 0;
  const auto* from = static_cast<const uint8_t*>(source);
  for (int j = 0; j < span.arguments; ++j) {
    const int at = index + j;
    CobolDescriptor d;
    Dope item;
    const int ready = PrepareTarget(op, count, at, descriptors, options, true, &d, &item);
    if (ready == 0) return 0;
    for (int k = 0; k < span.occurrences; ++k) {
      double v = 0;
      if (size == 4) {
        float f;
        std::memcpy(&f, from, 4);
        v = f;
      } else if (size == 8) {
        std::memcpy(&v, from, 8);
      } else {
        return ReportBridgeError(op, at, kErrSizeNotSupported, options);
      }
      from += size;
      // The value of an absent argument is read and stepped over but not converted, so a NaN or a
      // too large number there causes no error.
      if (ready < 0) continue;
      std::string text;
      // A value too large to be written leaves the target as it was, whatever the options.
      if (!FloatText(v, &text)) return ReportBridgeError(op, at, kErrSizeError, options);
      ParsedNumber parsed;
      // FloatText writes the bridge's decimal point because this parse accepts no other; the two
      // must stay in step.
      if (!ParseNumericText(text.data(), text.size(), false, &parsed)) {
        return ReportBridgeError(op, at, kErrInvalidNumericString, options);
      }
      NumericAccumulator a;
      unsigned e = FromParsed(parsed, &a);
      if (e == 0) e = StoreElement(a, Element(item, k), options);
      if (e != 0) return ReportBridgeError(op, at, e, options);
    }
  }
  return 1;
}

// The two zeros stand in for the pad characters, which the numeric rule never reads.
ZEP_EXPORT_C int CobolToNumericString(int count, int index, ZepCobolDescriptor* descriptors,
                                      ZepConversionContext* context, uint32_t options, int occurrences,
                                      const char* defaultString, char** out, int repeat, int bufferLength) {
  return StringsFromCobol(kOpCobolToNumericString, StringKind::kNumeric, count, index, descriptors, context, options,
                          occurrences, defaultString, out, repeat, bufferLength, 0, 0);
}

// Each source string may have one sign at either end or in between, blanks and thousands
// separators, as ParseNumericText allows. Anything else gives error 9 and leaves that occurrence
// unchanged.
ZEP_EXPORT_C int NumericStringToCobol(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options,
                                      int occurrences, const char* source, int repeat, int bufferLength) {
  return StringsToCobol(kOpNumericStringToCobol, StringKind::kNumeric, count, index, descriptors, options, occurrences,
                        source, repeat, bufferLength, 0, 0);
}

// Accepts items of the nonnumeric class; a numeric item is refused with error 15, whereas
// CobolToGeneralString takes both. The pad characters count only together with their
// BridgeLeadingPadGiven and BridgeTrailingPadGiven options.
ZEP_EXPORT_C int CobolToString(int count, int index, ZepCobolDescriptor* descriptors, ZepConversionContext* context,
                               uint32_t options, int occurrences, const char* defaultString, char** out, int repeat,
                               int bufferLength, int leadingPad, int trailingPad) {
  return StringsFromCobol(kOpCobolToString, StringKind::kString, count, index, descriptors, context, options,
                          occurrences, defaultString, out, repeat, bufferLength, leadingPad, trailingPad);
}

ZEP_EXPORT_C int StringToCobol(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options, int occurrences,
                               const char* source, int repeat, int bufferLength, int leadingPad, int trailingPad) {
  return StringsToCobol(kOpStringToCobol, StringKind::kString, count, index, descriptors, options, occurrences, source,
                        repeat, bufferLength, leadingPad, trailingPad);
}

// The rule is chosen anew for each argument, so one repeat can cover text and numeric items side
// by side. The sign assertions are applied to the numeric ones only.
ZEP_EXPORT_C int CobolToGeneralString(int count, int index, ZepCobolDescriptor* descriptors,
                                      ZepConversionContext* context, uint32_t options, int occurrences,
                                      const char* defaultString, char** out, int repeat, int bufferLength,
                                      int leadingPad, int trailingPad) {
  return StringsFromCobol(kOpCobolToGeneralString, StringKind::kGeneral, count, index, descriptors, context, options,
                          occurrences, defaultString, out, repeat, bufferLength, leadingPad, trailingPad);
}

// The type of each target decides whether its string is parsed as a number or copied as text, so
// the same characters may be valid for one argument and give error 9 for the next.
ZEP_EXPORT_C int GeneralStringToCobol(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options,
                                      int occurrences, const char* source, int repeat, int bufferLength, int leadingPad,
                                      int trailingPad) {
  return StringsToCobol(kOpGeneralStringToCobol, StringKind::kGeneral, count, index, descriptors, options, occurrences,
                        source, repeat, bufferLength, leadingPad, trailingPad);
}

ZEP_EXPORT_C int CobolToPointerAddress(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options,
                                       void** out) {
  CobolDescriptor d;
  PointerValue p;
  if (!PointerArgument(kOpCobolToPointerAddress, count, index, descriptors, options, &d, &p)) return 0;
  // The address is base plus offset: base 4096 with offset 32 gives 4128. *out is written only
  // after all checks have passed, so it keeps its old value on an error.
  if (out != nullptr) *out = reinterpret_cast<void*>(static_cast<uintptr_t>(p.base + p.offset));
  return 1;
}

// Gives the start of the area without the offset; CobolToPointerAddress gives the place the
// pointer is at now.
ZEP_EXPORT_C int CobolToPointerBase(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options,
                                    void** out) {
  CobolDescriptor d;
  PointerValue p;
  if (!PointerArgument(kOpCobolToPointerBase, count, index, descriptors, options, &d, &p)) return 0;
  if (out != nullptr) *out = reinterpret_cast<void*>(static_cast<uintptr_t>(p.base));
  return 1;
}

// The result goes straight to out, whereas the offset and size services below take the address of
// a pointer to the result.
ZEP_EXPORT_C int CobolToPointerLength(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options,
                                      void* out, int size) {
  constexpr unsigned op = kOpCobolToPointerLength;
  CobolDescriptor d;
  PointerValue p;
  if (!PointerArgument(op, count, index, descriptors, options, &d, &p)) return 0;
  if (out == nullptr) return 1;
  // The length is what remains from the current place to the end: size 100 with offset 30 gives
  // 70. Unsigned storing is forced, so a four-byte result can hold the full 32-bit range.
  const unsigned e =
      NativeIntegerStore(static_cast<uint32_t>(p.size - p.offset), out, size, options | BridgeNativeUnsigned);
  return e == 0 ? 1 : ReportBridgeError(op, index, e, options);
}

ZEP_EXPORT_C int CobolToPointerOffset(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options,
                                      void** out, int size) {
  constexpr unsigned op = kOpCobolToPointerOffset;
  CobolDescriptor d;
  PointerValue p;
  if (!PointerArgument(op, count, index, descriptors, options, &d, &p)) return 0;
  if (out == nullptr || *out == nullptr) return 1;
  // The offset is stored by the caller's own signedness option, while length and size are forced
  // to unsigned.
  const unsigned e = NativeIntegerStore(p.offset, *out, size, options);
  return e == 0 ? 1 : ReportBridgeError(op, index, e, options);
}

ZEP_EXPORT_C int CobolToPointerSize(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options, void** out,
                                    int size) {
  constexpr unsigned op = kOpCobolToPointerSize;
  CobolDescriptor d;
  PointerValue p;
  if (!PointerArgument(op, count, index, descriptors, options, &d, &p)) return 0;
  if (out == nullptr || *out == nullptr) return 1;
  // A size of 0xFFFFFFFF, which the stores below set for BridgeSizeUnbounded, fits a four-byte
  // result only when it is stored as unsigned.
  const unsigned e = NativeIntegerStore(p.size, *out, size, options | BridgeNativeUnsigned);
  return e == 0 ? 1 : ReportBridgeError(op, index, e, options);
}

// The source is the address of a pointer. A null source leaves the item alone, while a source that
// holds a null pointer stores a base of 0.
ZEP_EXPORT_C int PointerBaseToCobol(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options,
                                    void* const* source) {
  constexpr unsigned op = kOpPointerBaseToCobol;
  CobolDescriptor d;
  PointerValue p;
  bool go = false;
  const int r = PointerTarget(op, count, index, descriptors, options, source, &d, &p, &go);
  if (!go) return r;
  p.base = reinterpret_cast<uintptr_t>(*source);
  // The offset and size loaded from the item stay in force with the new base unless these options
  // reset them.
  if (options & BridgeOffsetZero) p.offset = 0;
  if (options & BridgeSizeUnbounded) p.size = 0xFFFFFFFF;
  return StoreParts(op, index, d, &p, options);
}

ZEP_EXPORT_C int PointerOffsetToCobol(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options,
                                      const void* source, int size) {
  constexpr unsigned op = kOpPointerOffsetToCobol;
  CobolDescriptor d;
  PointerValue p;
  bool go = false;
  const int r = PointerTarget(op, count, index, descriptors, options, source, &d, &p, &go);
  if (!go) return r;
  int64_t v = 0;
  if (unsigned e = NativeIntegerLoad(source, size, options, &v); e != 0)
    return ReportBridgeError(op, index, e, options);
  // The low 32 bits of the loaded integer become the offset. They are not compared with the size
  // of the area, and the base stays as it was.
  p.offset = static_cast<uint32_t>(v);
  if (options & BridgeSizeUnbounded) p.size = 0xFFFFFFFF;
  return StoreParts(op, index, d, &p, options);
}

ZEP_EXPORT_C int PointerSizeToCobol(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options,
                                    const void* source, int size) {
  constexpr unsigned op = kOpPointerSizeToCobol;
  CobolDescriptor d;
  PointerValue p;
  bool go = false;
  const int r = PointerTarget(op, count, index, descriptors, options, source, &d, &p, &go);
  if (!go) return r;
  int64_t v = 0;
  if (unsigned e = NativeIntegerLoad(source, size, options, &v); e != 0)
    return ReportBridgeError(op, index, e, options);
  // Only the size changes, cut to 32 bits. The base is written back as loaded, and so is the
  // offset unless BridgeOffsetZero moves the pointer back to the start of its area.
  p.size = static_cast<uint32_t>(v);
  if (options & BridgeOffsetZero) p.offset = 0;
  return StoreParts(op, index, d, &p, options);
}
