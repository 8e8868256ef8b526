// The argument bridge services of native routines: argument addressing, the class table of
// the work codes, descriptor access, assertions, the conversion context with its length
// outputs, and the error report that every service shares.
#include "engine/builtins/bridge.h"

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "engine/base/runtime_errors.h"
#include "engine/interp/arguments.h"
#include "engine/core/rsa.h"
#include "platform/message_box.h"
#include "platform/visibility.h"

namespace zep::engine {

namespace {

// Indexed by work code 0 to 32. TypeClass answers kClassInvalid for a larger code, so a new code
// needs both an entry here and a higher limit there.
constexpr uint16_t kTypeClassTable[33] = {
    0x0011, 0x0110, 0x0090, 0x0090, 0x0090, 0x0090, 0x0090, 0x0110, 0x0110, 0x0090, 0x0110,
    0x0090, 0x0110, 0x0002, 0x0002, 0x0002, 0x0008, 0x000C, 0x0008, 0x000C, 0x0009, 0x0009,
    0x0008, 0x0008, 0x0002, 0x0020, 0x0090, 0x0110, 0x0002, 0x0002, 0x0002, 0x0002, 0x0058,
};

// Indexed by error number; entry 0 is empty. The number also appears in reports, as 5nn in the
// message and at the end of the error code, so entries must keep their places: error 13 shows as
// 513.
constexpr const char* kErrorTexts[27] = {
    "",
    "Digits count too large",
    "Digits count too small",
    "Initialization needed",
    "Integer data expected",
    "Internal logic  - Argument setup",
    "Internal logic  - Data type",
    "Internal logic  - Parameter setup",
    "Invalid argument number",
    "Invalid C numeric string",
    "Invalid data type",
    "Invalid sign specification",
    "Length too large",
    "Length too small",
    "Memory allocation error",
    "Non-numeric data expected",
    "Null pointer not allowed",
    "Numeric data expected",
    "Omitted argument not allowed",
    "Pointer data expected",
    "Signed argument expected",
    "Size error",
    "Size not supported",
    "Unsigned argument expected",
    "Version level mismatch",
    "Effective_length occurs too large",
    "Occurs not allowed with repeat",
};

// Indexed by the operation number that a service passes to ReportBridgeError; if the order departs
// from those numbers, reports name the wrong service.
constexpr const char* kOperationNames[37] = {
    "AssertDigits",          "AssertDigitsLeft",     "AssertDigitsRight",      "AssertLength",
    "AssertSigned",          "AssertUnsigned",       "BufferLength",           "ConversionCleanup",
    "ConversionStartup",     "CobolArgCount",        "CobolDescriptorAddress", "CobolDescriptorDigits",
    "CobolDescriptorLength", "CobolDescriptorScale", "CobolDescriptorType",    "CobolInitialState",
    "CobolToFloat",          "CobolToGeneralString", "CobolToInteger",         "CobolToNumericString",
    "CobolToPointerAddress", "CobolToPointerBase",   "CobolToPointerLength",   "CobolToPointerOffset",
    "CobolToPointerSize",    "CobolToString",        "EffectiveLength",        "FloatToCobol",
    "GeneralStringToCobol",  "IntegerToCobol",       "NumericStringToCobol",   "PointerBaseToCobol",
    "PointerOffsetToCobol",  "PointerSizeToCobol",   "StringToCobol",          "CobolWindowsHandle",
    "ConversionResetLocale",
};

// Each row holds the largest position it covers and the spare states to add when growing for it;
// StateIncrement takes the first row that fits.
constexpr uint32_t kStateIncrementLimits[3][2] = {{40, 20}, {100, 100}, {600, 200}};
constexpr size_t kMaxOverflowStates = 32767;
constexpr size_t kFirstOverflowStates = 10;

// While the hook is null, ReportBridgeError falls back on the platform's message box.
BridgeMessageBox& MessageBoxHook() {
  static BridgeMessageBox box = nullptr;
  return box;
}

bool OmittedAllowed(uint32_t options) { return (options & BridgeOmittedAllowed) != 0; }

// Copies the two characters out of the C library's locale record, because a later setlocale or
// localeconv call may overwrite that record. ConversionResetLocale runs this again after it
// changes the locale.
void LoadLocaleCharacters() {
  const std::lconv* conv = std::localeconv();
  BridgeState& s = TheBridgeState();
  // A locale without a text for a character keeps the one in force.
  if (conv != nullptr && conv->decimal_point != nullptr && conv->decimal_point[0] != '\0') {
    s.decimalPoint = conv->decimal_point[0];
  }
  if (conv != nullptr && conv->thousands_sep != nullptr && conv->thousands_sep[0] != '\0') {
    s.thousandsSeparator = conv->thousands_sep[0];
  }
}

// Counts digit positions, including those that scaling adds. Digits 3 with scale 2 give 5; digits
// 5 with scale -2 give 5, as the decimals lie within the digits; digits 2 with scale -4 give 4, as
// the decimals reach beyond them.
int DigitPositions(const CobolDescriptor& d) {
  return d.scale >= 0 ? d.digits + d.scale : std::max<int>(-d.scale, d.digits);
}

// The bounds of an assertion: unsigned 16-bit values in either order.
void Bounds(uint32_t bound1, uint32_t bound2, uint32_t* low, uint32_t* high) {
  // Only the low 16 bits count: 65535 is the highest usable bound and 65536 acts as 0. Bounds 9
  // and 4 give the range 4 to 9.
  const uint32_t a = bound1 & 0xFFFF, b = bound2 & 0xFFFF;
  *low = std::min(a, b);
  *high = std::max(a, b);
}

// Common start of the services that name an argument: the error-code target, then the
// argument (error 8 for an invalid index).
bool Argument(unsigned op, int count, int index, ZepCobolDescriptor* descriptors, uint32_t options,
              CobolDescriptor* out) {
  // Bound before the index check, so that the report of an invalid index in error-code mode
  // already has its target.
  BindErrorCodeTarget(descriptors);
  if (!BridgeArgument(count, index, descriptors, out)) {
    ReportBridgeError(op, index, kErrInvalidArgumentNumber, options);
    return false;
  }
  return true;
}

// Turns the result of NativeIntegerStore into a service's answer: 1, or a reported 0. A null
// output is accepted as "not wanted" and skips the size check as well.
int StoreValue(unsigned op, int index, int64_t value, void* out, int size, uint32_t options) {
  if (out == nullptr) return 1;
  const unsigned error = NativeIntegerStore(value, out, size, options);
  return error == 0 ? 1 : ReportBridgeError(op, index, error, options);
}

// Shared path of the descriptor queries: fetch the descriptor, take one field through the
// callback, store it in the caller's integer. An index at or past count is no error here; the
// field then comes from an omitted descriptor.
int DescriptorValue(unsigned op, int count, int index, ZepCobolDescriptor* descriptors, uint32_t options, void* out,
                    int size, int64_t (*field)(const CobolDescriptor&)) {
  CobolDescriptor d;
  if (!Argument(op, count, index, descriptors, options, &d)) return 0;
  return StoreValue(op, index, field(d), out, size, options);
}

// The checks every assertion starts with; false when the assertion is settled (*result).
bool AssertionStart(unsigned op, int count, int index, ZepCobolDescriptor* descriptors, uint32_t options,
                    CobolDescriptor* d, int* result) {
  if (!Argument(op, count, index, descriptors, options, d)) {
    *result = 0;
    return false;
  }
  // Settled before the class and range tests, so that an allowed omission passes whatever those
  // tests would say of an omitted descriptor.
  if (d->type == kOmittedWorkCode) {
    *result = OmittedAllowed(options) ? 1 : ReportBridgeError(op, index, kErrOmittedNotAllowed, options);
    return false;
  }
  return true;
}

// Both bounds are inclusive: with 4 and 9, a measure of 3 reports belowError, 10 reports
// aboveError, and 4 and 9 themselves pass. The digit assertions set numeric, so a nonnumeric item
// is refused by type before its digits are measured; AssertLength accepts either kind.
int AssertRange(unsigned op, int count, int index, ZepCobolDescriptor* descriptors, uint32_t options, uint32_t bound1,
                uint32_t bound2, bool numeric, int64_t (*measure)(const CobolDescriptor&), unsigned belowError,
                unsigned aboveError) {
  CobolDescriptor d;
  int result = 0;
  if (!AssertionStart(op, count, index, descriptors, options, &d, &result)) return result;
  if (numeric && !(TypeClass(d.type) & kClassNumeric))
    return ReportBridgeError(op, index, kErrNumericExpected, options);
  uint32_t low = 0, high = 0;
  Bounds(bound1, bound2, &low, &high);
  const int64_t value = measure(d);
  if (value < low) return ReportBridgeError(op, index, belowError, options);
  if (value > high) return ReportBridgeError(op, index, aboveError, options);
  return 1;
}

// Passes when the argument's type has the given class bit. It judges the declared type alone; the
// data at the item's address is not read.
int AssertClass(unsigned op, int count, int index, ZepCobolDescriptor* descriptors, uint32_t options, uint16_t flag,
                unsigned error) {
  CobolDescriptor d;
  int result = 0;
  if (!AssertionStart(op, count, index, descriptors, options, &d, &result)) return result;
  if (!(TypeClass(d.type) & flag)) return ReportBridgeError(op, index, error, options);
  return 1;
}

}  // namespace

// ---- State ----

BridgeState& TheBridgeState() {
  // One state serves the whole process. The routine name and the error-code target last from their
  // first use to ConversionCleanup, while the locale characters and the diagnostic level outlive
  // it.
  static BridgeState state;
  return state;
}

void SetBridgeMessageBox(BridgeMessageBox box) { MessageBoxHook() = box; }

// Follows the decimal point in force, so a locale with a comma gives "+0,0".
std::string ZeroFloatText() { return std::string("+0") + TheBridgeState().decimalPoint + "0"; }

uint16_t TypeClass(uint32_t type) { return type <= 32 ? kTypeClassTable[type] : kClassInvalid; }

const char* BridgeErrorText(unsigned error) { return error >= 1 && error <= 26 ? kErrorTexts[error] : ""; }
const char* BridgeOperationName(unsigned operation) { return operation <= 36 ? kOperationNames[operation] : ""; }

// ---- Error report ----

std::string BridgeErrorCode(unsigned operation, int index, unsigned error) {
  // Six characters: two for the argument, two for the operation, two for the error. Index 2 in
  // AssertLength (operation 3) with error 13 gives "020313"; the same error on the giving item
  // gives "RV0313".
  char text[32];
  // The giving item and errors without an argument have no index of two digits.
  if (index == -1)
    std::snprintf(text, sizeof text, "RV%02u%02u", operation % 100, error % 100);
  else if (index < 0)
    std::snprintf(text, sizeof text, "NA%02u%02u", operation % 100, error % 100);
  else
    std::snprintf(text, sizeof text, "%02u%02u%02u", static_cast<unsigned>(index), operation, error);
  return std::string(text, 6);
}

std::string BridgeErrorMessage(unsigned operation, int index, unsigned error) {
  std::string argument;
  if (index == -1) {
    argument = "Argument: ReturnValue";
  } else if (index >= 0) {
    // Indexes count from 0 but the message counts from 1, so index 2 reads "Argument Number: 3"
    // while the error code carries 02. An index below -1 leaves this line of the message blank.
    argument = "Argument Number: " + std::to_string(static_cast<unsigned>(index) + 1);
  }
  const CallerInfo* caller = GetCallerInfo();
  // The flag says that the caller's position is an object location and not a source line, which
  // decides the word printed before it. Without a caller record the word is "location" and the
  // caller texts are empty.
  const bool location = caller == nullptr || (caller->flags & kCallerObjectLocation);
  auto text = [](const char* s) { return s != nullptr ? s : ""; };
  const char* where = caller != nullptr ? text(caller->location) : "";
  // The routine name comes from the caller at any length, so the buffer grows with it; whatever
  // still exceeds the buffer is cut by snprintf.
  std::vector<char> buffer(1024 + TheBridgeState().routineName.size());
  std::snprintf(buffer.data(), buffer.size(),
                " Function: %s\n %s\n Operation: %s\n Error: 5%02u - %s\n\nCalled from %s %s in %s (%s) compiled %s.",
                TheBridgeState().routineName.c_str(), argument.c_str(), BridgeOperationName(operation), error,
                BridgeErrorText(error), location ? "location" : "line", where,
                caller != nullptr ? text(caller->programName) : "", caller != nullptr ? text(caller->programPath) : "",
                caller != nullptr ? text(caller->compileDateTime) : "");
  return buffer.data();
}

// Returns 0 in every case, so that a service can report and fail in one return statement.
// Error-code mode comes first and never shows a box, even when the giving item cannot take the
// code. Otherwise level 65535 silences the box, level 0 lets BridgeQuietErrors silence it, and
// other levels show it despite that option.
int ReportBridgeError(unsigned operation, int index, unsigned error, uint32_t options) {
  BridgeState& s = TheBridgeState();
  if (options & BridgeErrorCodeMode) {
    // The code goes only into a nonnumeric giving item that holds all six characters.
    const CobolDescriptor& target = s.errorTarget;
    if (s.errorTargetBound && target.address != nullptr && target.length >= 6 && target.type != kOmittedWorkCode &&
        (TypeClass(target.type) & (kClassNonnumeric | kClassInvalid)) == kClassNonnumeric) {
      // Exactly six characters without a terminator are stored; the rest of a longer item keeps
      // its contents.
      std::memcpy(target.address, BridgeErrorCode(operation, index, error).data(), 6);
    }
    return 0;
  }
  if (s.diagnosticLevel == 65535) return 0;
  if (s.diagnosticLevel == 0 && (options & BridgeQuietErrors)) return 0;
  const std::string message = BridgeErrorMessage(operation, index, error);
  if (MessageBoxHook() != nullptr) {
    MessageBoxHook()(platform::MB_ICONERROR, "Tessaly Library Error", message.c_str());
  } else {
    platform::ShowMessageBox(platform::MB_ICONERROR, "Tessaly Library Error", message);
  }
  return 0;
}

// ---- Argument addressing ----

bool BridgeArgument(int count, int index, ZepCobolDescriptor* descriptors, CobolDescriptor* out) {
  // Index -1 is the giving item, whose descriptor lies directly before the array, so the caller's
  // array must have that element in front. An index at or past count, or a null array, yields an
  // omitted descriptor and still succeeds; only an index below -1 is invalid.
  if (index < -1) return false;
  if (index >= count || descriptors == nullptr) {
    OmitDescriptor(*out);
    return true;
  }
  std::memcpy(out, descriptors + index, sizeof *out);
  return true;
}

// Keeps a copy of the giving item's descriptor for error-code mode. The first array seen wins and
// later calls change nothing until ConversionCleanup releases the binding, so a routine has to end
// with the cleanup for the next one to bind its own item.
void BindErrorCodeTarget(ZepCobolDescriptor* descriptors) {
  BridgeState& s = TheBridgeState();
  if (s.errorTargetBound || descriptors == nullptr) return;
  std::memcpy(&s.errorTarget, descriptors - 1, sizeof s.errorTarget);
  s.errorTargetBound = true;
}

// Stores the low-order bytes first and judges the range afterwards, so the output changes even
// when the answer is a size error: 300 into one byte stores 44 and reports the error. An
// unsupported size stores nothing. Copying with memcpy lets the output have any alignment.
unsigned NativeIntegerStore(int64_t value, void* out, int size, uint32_t options) {
  const bool isUnsigned = (options & BridgeNativeUnsigned) != 0;
  bool fits = true;
  switch (size) {
    case 1: {
      const uint8_t v = static_cast<uint8_t>(value);
      std::memcpy(out, &v, 1);
      fits = isUnsigned ? (value >= 0 && value <= 255) : (value >= -128 && value <= 127);
      break;
    }
    case 2: {
      const uint16_t v = static_cast<uint16_t>(value);
      std::memcpy(out, &v, 2);
      fits = isUnsigned ? (value >= 0 && value <= 65535) : (value >= -32768 && value <= 32767);
      break;
    }
    case 4: {
      const uint32_t v = static_cast<uint32_t>(value);
      std::memcpy(out, &v, 4);
      // A negative value has its high 32 bits set after the cast, so this one test refuses both
      // negative and too large values.
      fits = isUnsigned ? (static_cast<uint64_t>(value) >> 32) == 0 : (value >= INT32_MIN && value <= INT32_MAX);
      break;
    }
    case 8:
      // Eight bytes take the bit pattern as it is, with no range check, also for a negative value
      // under the unsigned option.
      std::memcpy(out, &value, 8);
      break;
    default:
      return kErrSizeNotSupported;
  }
  return fits ? 0u : static_cast<unsigned>(kErrSizeError);
}

// The counterpart of NativeIntegerStore: widens by sign or by zeros as the options say, so a byte
// 0xFF loads as -1 or as 255. Eight bytes are taken unchanged under either option. An unsupported
// size leaves the value untouched.
unsigned NativeIntegerLoad(const void* source, int size, uint32_t options, int64_t* value) {
  const bool isUnsigned = (options & BridgeNativeUnsigned) != 0;
  switch (size) {
    case 1: {
      uint8_t v;
      std::memcpy(&v, source, 1);
      *value = isUnsigned ? int64_t{v} : int64_t{static_cast<int8_t>(v)};
      return 0;
    }
    case 2: {
      uint16_t v;
      std::memcpy(&v, source, 2);
      *value = isUnsigned ? int64_t{v} : int64_t{static_cast<int16_t>(v)};
      return 0;
    }
    case 4: {
      uint32_t v;
      std::memcpy(&v, source, 4);
      *value = isUnsigned ? int64_t{v} : int64_t{static_cast<int32_t>(v)};
      return 0;
    }
    case 8:
      std::memcpy(value, source, 8);
      return 0;
    default:
      return kErrSizeNotSupported;
  }
}

// ---- Conversion context ----

struct LengthRequest {
  // The address is the caller's own storage, kept until a conversion supplies the length, so that
  // storage must still exist then. Count is the number of adjacent integers of the given size.
  void* address = nullptr;
  int size = 0;
  int count = 0;
};

// What a context remembers of one argument. Lengths may be asked for before or after the
// conversion that produces them: a request that comes first waits in bufferRequest or
// effectiveRequest, and a conversion that comes first leaves its lengths here for LengthOutput to
// copy. The buffer is owned through a raw pointer and is released by FreeStates or
// ReplaceStringBuffer, not by destruction of the state.
struct ArgumentState {
  char* buffer = nullptr;
  uint16_t flags = 0;
  LengthRequest bufferRequest;
  uint32_t bufferLength = 0;
  int bufferCount = 0;
  LengthRequest effectiveRequest;
  std::vector<size_t> effectiveLengths;
};

// Known means that a conversion has recorded the length, pending that an output waits for it.
// Recording sets the first and clears the second, separately for buffer and effective lengths.
inline constexpr uint16_t kStateBufferKnown = 0x1;
inline constexpr uint16_t kStateBufferPending = 0x2;
inline constexpr uint16_t kStateEffectiveKnown = 0x4;
inline constexpr uint16_t kStateEffectivePending = 0x8;

}  // namespace zep::engine

// Declared outside the namespace because the exported C functions name it. The states in first are
// made by ConversionStartup; overflow is filled only when an index goes beyond them.
struct ZepConversionContext {
  uint16_t flags = 0;  // 0x40: the overflow block exists
  std::vector<zep::engine::ArgumentState> first;
  std::vector<zep::engine::ArgumentState> overflow;
};

namespace zep::engine {

namespace {

// Needed before the vectors go, since a state does not free its buffer itself. Clearing the
// pointer makes a second pass harmless.
void FreeStates(std::vector<ArgumentState>& states) {
  for (ArgumentState& s : states) {
    std::free(s.buffer);
    s.buffer = nullptr;
  }
}

// Position 10 falls in the first row and adds 20 states, position 150 adds 200, and positions
// above 600 add 500.
size_t StateIncrement(size_t needed) {
  for (const auto& row : kStateIncrementLimits) {
    if (needed <= row[0]) return row[1];
  }
  return 500;
}

}  // namespace

// Finds the state of an argument, with the giving item (index -1) at position 0. After a startup
// with count 3 there are 10 states in first, of which positions 0 to 8 serve indexes -1 to 7;
// index 8 goes to overflow state 0. The caller must have refused indexes below -1. Growing the
// overflow moves its states, so a pointer obtained earlier for an overflow argument must not be
// used after a call that may grow it.
ArgumentState* ContextArgumentState(ZepConversionContext* context, int index, unsigned* error) {
  const size_t position = static_cast<size_t>(index + 1);
  const size_t firstArguments = context->first.size() - 1;  // the last state links the overflow
  if (position < firstArguments) return &context->first[position];
  const size_t needed = position - firstArguments;
  try {
    if (!(context->flags & 0x40)) {
      context->overflow.resize(kFirstOverflowStates);
      context->flags |= 0x40;
    }
    if (needed >= context->overflow.size()) {
      // Position 10 is the first that the initial 10 states cannot hold; it makes the block 30
      // states long.
      const size_t grown = needed + StateIncrement(needed);
      if (needed >= kMaxOverflowStates) {
        *error = kErrMemory;
        return nullptr;
      }
      // The cap matters near the limit: position 32766 would ask for 33266 states and gets 32767,
      // which still includes it.
      context->overflow.resize(std::min(grown, kMaxOverflowStates));
    }
  } catch (const std::bad_alloc&) {
    *error = kErrMemory;
    return nullptr;
  }
  return &context->overflow[needed];
}

// Frees the argument's previous string, so pointers handed out for it become invalid. At least one
// byte is requested, which leaves null to mean only that memory ran out, and the zeroed bytes make
// the buffer an empty string from the start.
char* ReplaceStringBuffer(ArgumentState* state, size_t n) {
  std::free(state->buffer);
  state->buffer = static_cast<char*>(std::calloc(n > 0 ? n : 1, 1));
  return state->buffer;
}

// Called by a conversion once it knows its buffer length. It fills the outputs of a waiting
// request, stopping at the first that fails, then keeps the length for later requests. The request
// is dropped even after an error, so it is not written twice.
unsigned RecordBufferLength(ArgumentState* state, uint32_t bufferLength, int stringCount) {
  unsigned error = 0;
  if (state->flags & kStateBufferPending) {
    auto* out = static_cast<uint8_t*>(state->bufferRequest.address);
    for (int i = 0; i < state->bufferRequest.count && error == 0; ++i) {
      error = NativeIntegerStore(bufferLength, out + i * state->bufferRequest.size, state->bufferRequest.size, 0);
    }
    state->flags &= static_cast<uint16_t>(~kStateBufferPending);
  }
  state->flags |= kStateBufferKnown;
  state->bufferLength = bufferLength;
  state->bufferCount = stringCount;
  return error;
}

// Measures each converted string, counting a null one as 0, and serves a waiting request in the
// same way as RecordBufferLength.
unsigned RecordEffectiveLengths(ArgumentState* state, char* const* strings, int stringCount) {
  state->effectiveLengths.assign(static_cast<size_t>(std::max(stringCount, 0)), 0);
  for (int i = 0; i < stringCount; ++i) {
    state->effectiveLengths[i] = strings[i] != nullptr ? std::strlen(strings[i]) : 0;
  }
  unsigned error = 0;
  if (state->flags & kStateEffectivePending) {
    const LengthRequest& r = state->effectiveRequest;
    // A request for more lengths than there are strings is refused whole: 3 occurrences against 2
    // strings write nothing.
    if (r.count > stringCount) {
      error = kErrEffectiveLengthOccurs;
    } else {
      auto* out = static_cast<uint8_t*>(r.address);
      for (int i = 0; i < r.count && error == 0; ++i) {
        error = NativeIntegerStore(static_cast<int64_t>(state->effectiveLengths[i]), out + i * r.size, r.size, 0);
      }
    }
    state->flags &= static_cast<uint16_t>(~kStateEffectivePending);
  }
  state->flags |= kStateEffectiveKnown;
  return error;
}

namespace {

// Common body of BufferLength and EffectiveLength: it answers at once when the conversion has
// already recorded the length and otherwise leaves a request for it.
int LengthOutput(unsigned op, int count, int index, ZepConversionContext* context, uint32_t options, int occurrences,
                 void* out, int size, bool effective) {
  if (index < -1) return ReportBridgeError(op, index, kErrInvalidArgumentNumber, options);
  // An argument that was not passed has no length to give, so the call succeeds without touching
  // the output or needing a context.
  if (index >= count) return 1;
  if (context == nullptr) return ReportBridgeError(op, index, kErrInitializationNeeded, options);
  unsigned error = 0;
  ArgumentState* state = ContextArgumentState(context, index, &error);
  if (state == nullptr) return ReportBridgeError(op, index, error, options);
  occurrences = std::max(occurrences, 1);
  auto* bytes = static_cast<uint8_t*>(out);
  if (!effective) {
    if (state->flags & kStateBufferKnown) {
      for (int i = 0; i < occurrences; ++i) {
        error = NativeIntegerStore(state->bufferLength, bytes + i * size, size, options);
        if (error != 0) return ReportBridgeError(op, index, error, options);
      }
      return 1;
    }
    // The output stays unwritten until the conversion of this argument calls RecordBufferLength. A
    // second request before that replaces this one.
    state->bufferRequest = {out, size, occurrences};
    state->flags |= kStateBufferPending;
    return 1;
  }
  if (state->flags & kStateEffectiveKnown) {
    // Occurrences may be fewer than the recorded strings but not more; the check comes before the
    // loop so that no output is written in part.
    if (state->effectiveLengths.size() < static_cast<size_t>(occurrences)) {
      return ReportBridgeError(op, index, kErrEffectiveLengthOccurs, options);
    }
    for (int i = 0; i < occurrences; ++i) {
      error = NativeIntegerStore(static_cast<int64_t>(state->effectiveLengths[i]), bytes + i * size, size, options);
      if (error != 0) return ReportBridgeError(op, index, error, options);
    }
    return 1;
  }
  state->effectiveRequest = {out, size, occurrences};
  state->flags |= kStateEffectivePending;
  return 1;
}

}  // namespace

}  // namespace zep::engine

using namespace zep::engine;

// ---- Context and settings ----

ZEP_EXPORT_C int ConversionStartup(int count, ZepConversionContext** context, const char* routineName,
                                   uint32_t requiredVersion) {
  LoadLocaleCharacters();
  // Cleared before anything can fail, so the caller finds null after a failed startup and can
  // still pass it to ConversionCleanup.
  if (context != nullptr) *context = nullptr;
  if (ZEP_BRIDGE_VERSION < requiredVersion) {
    // Startup errors are reported with options 0, so they go to the message box and never into the
    // giving item; only diagnostic level 65535 silences them.
    return ReportBridgeError(kOpConversionStartup, kNoArgument, kErrVersionMismatch, 0);
  }
  TheBridgeState().routineName = routineName != nullptr ? routineName : "";
  auto* made = new (std::nothrow) ZepConversionContext;
  if (made == nullptr) return ReportBridgeError(kOpConversionStartup, kNoArgument, kErrMemory, 0);
  try {
    // Beyond one state per argument there is one for the giving item, five spare ones, and the
    // last, which ContextArgumentState does not hand out. A negative count is treated as 0, so
    // first is never empty.
    made->first.resize(static_cast<size_t>(std::max(count, 0)) + 7);
  } catch (const std::bad_alloc&) {
    delete made;
    return ReportBridgeError(kOpConversionStartup, kNoArgument, kErrMemory, 0);
  }
  if (context == nullptr) {
    delete made;
    return ReportBridgeError(kOpConversionStartup, kNoArgument, kErrParameterSetup, 0);
  }
  *context = made;
  return 1;
}

// Ends a routine's use of the bridge: frees the string buffers, which makes pointers into them
// invalid, and releases the error-code target and the routine name for the next routine. A null
// context still resets that shared state.
ZEP_EXPORT_C int ConversionCleanup(int, ZepConversionContext* context) {
  if (context != nullptr) {
    FreeStates(context->first);
    FreeStates(context->overflow);
    delete context;
  }
  BridgeState& s = TheBridgeState();
  s.errorTargetBound = false;
  OmitDescriptor(s.errorTarget);
  s.routineName.clear();
  return 0;
}

// Changes the locale of the whole process, not just of the bridge. With a null locale, setlocale
// only queries, so the call merely reloads the characters of the locale in force.
ZEP_EXPORT_C int ConversionResetLocale(int category, const char* locale) {
  std::setlocale(category, locale);
  LoadLocaleCharacters();
  return 1;
}

// Keeps the low 16 bits: 65535 silences the message boxes, and 65536 becomes level 0.
// ReportBridgeError reads the level.
ZEP_EXPORT_C int DiagnosticMode(uint32_t level) {
  TheBridgeState().diagnosticLevel = static_cast<uint16_t>(level);
  return 1;
}

ZEP_EXPORT_C void* GetEsectBase() { return TheRsa().DataArea; }
ZEP_EXPORT_C void* GetEsectLimit() { return TheRsa().DataAreaEnd; }

// ---- Descriptor access ----

ZEP_EXPORT_C int CobolArgCount(int count, uint32_t options, void* out, int size) {
  // The unsigned option is masked out, so the count is checked against the signed range: one byte
  // holds at most 127.
  return StoreValue(kOpCobolArgCount, kNoArgument, count, out, size, options & ~BridgeNativeUnsigned);
}

ZEP_EXPORT_C int CobolDescriptorAddress(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options,
                                        void** out) {
  CobolDescriptor d;
  if (!Argument(kOpCobolDescriptorAddress, count, index, descriptors, options, &d)) return 0;
  if (out != nullptr) *out = d.address;
  return 1;
}

ZEP_EXPORT_C int CobolDescriptorDigits(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options,
                                       void* out, int size) {
  return DescriptorValue(kOpCobolDescriptorDigits, count, index, descriptors, options, out, size,
                         [](const CobolDescriptor& d) { return int64_t{d.digits}; });
}

ZEP_EXPORT_C int CobolDescriptorLength(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options,
                                       void* out, int size) {
  return DescriptorValue(kOpCobolDescriptorLength, count, index, descriptors, options, out, size,
                         [](const CobolDescriptor& d) { return int64_t{d.length}; });
}

ZEP_EXPORT_C int CobolDescriptorScale(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options,
                                      void* out, int size) {
  // The sign is turned round for the caller: a stored scale of -2, meaning two decimals, is
  // returned as 2. Widening before the negation keeps the lowest value of the field from
  // overflowing.
  return DescriptorValue(kOpCobolDescriptorScale, count, index, descriptors, options, out, size,
                         [](const CobolDescriptor& d) { return -int64_t{d.scale}; });
}

ZEP_EXPORT_C int CobolDescriptorType(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options, void* out,
                                     int size) {
  return DescriptorValue(kOpCobolDescriptorType, count, index, descriptors, options, out, size,
                         [](const CobolDescriptor& d) { return int64_t{d.type}; });
}

ZEP_EXPORT_C int CobolInitialState(uint32_t options, void* out, int size, int initial) {
  // Only the low 16 bits of the state count, read as signed: 0x10001 is stored as 1 and 0xFFFF as
  // -1.
  return StoreValue(kOpCobolInitialState, kNoArgument, static_cast<int16_t>(initial), out, size, options);
}

ZEP_EXPORT_C int CobolWindowsHandle(uint32_t options, void* out, int size, uintptr_t handle) {
  if (out == nullptr) return 1;
  // A four-byte output takes the low 32 bits without a range check, since Windows handles carry no
  // more significant bits even in 64-bit programs. Other sizes go through StoreValue as unsigned
  // and can report a size error.
  if (size == 4) {
    const uint32_t v = static_cast<uint32_t>(handle);
    std::memcpy(out, &v, 4);
    return 1;
  }
  return StoreValue(kOpCobolWindowsHandle, kNoArgument, static_cast<int64_t>(handle), out, size,
                    options | BridgeNativeUnsigned);
}

// ---- Assertions ----

ZEP_EXPORT_C int AssertDigits(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options, uint32_t bound1,
                              uint32_t bound2) {
  return AssertRange(
      kOpAssertDigits, count, index, descriptors, options, bound1, bound2, true,
      [](const CobolDescriptor& d) { return int64_t{DigitPositions(d)}; }, kErrDigitsTooSmall, kErrDigitsTooLarge);
}

ZEP_EXPORT_C int AssertDigitsLeft(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options,
                                  uint32_t bound1, uint32_t bound2) {
  // Positions left of the decimal point: digits 5 with scale -2 give 3, and digits 2 with scale -4
  // would give -2 and count as 0.
  return AssertRange(
      kOpAssertDigitsLeft, count, index, descriptors, options, bound1, bound2, true,
      [](const CobolDescriptor& d) { return std::max<int64_t>(int64_t{d.digits} + d.scale, 0); }, kErrDigitsTooSmall,
      kErrDigitsTooLarge);
}

ZEP_EXPORT_C int AssertDigitsRight(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options,
                                   uint32_t bound1, uint32_t bound2) {
  // Positions right of the decimal point: scale -2 gives 2, and a scale of 0 or more gives 0.
  return AssertRange(
      kOpAssertDigitsRight, count, index, descriptors, options, bound1, bound2, true,
      [](const CobolDescriptor& d) { return std::max<int64_t>(-int64_t{d.scale}, 0); }, kErrDigitsTooSmall,
      kErrDigitsTooLarge);
}

ZEP_EXPORT_C int AssertLength(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options, uint32_t bound1,
                              uint32_t bound2) {
  return AssertRange(
      kOpAssertLength, count, index, descriptors, options, bound1, bound2, false,
      [](const CobolDescriptor& d) { return int64_t{d.length}; }, kErrLengthTooSmall, kErrLengthTooLarge);
}

ZEP_EXPORT_C int AssertSigned(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options) {
  return AssertClass(kOpAssertSigned, count, index, descriptors, options, kClassSigned, kErrSignedExpected);
}

ZEP_EXPORT_C int AssertUnsigned(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options) {
  return AssertClass(kOpAssertUnsigned, count, index, descriptors, options, kClassUnsigned, kErrUnsignedExpected);
}

// ---- Length outputs ----

ZEP_EXPORT_C int BufferLength(int count, int index, ZepConversionContext* context, uint32_t options, int occurrences,
                              void* out, int size) {
  // The length of the whole converted buffer, the same number in each occurrence, whereas
  // EffectiveLength gives each string its own.
  return LengthOutput(kOpBufferLength, count, index, context, options, occurrences, out, size, false);
}

ZEP_EXPORT_C int EffectiveLength(int count, int index, ZepConversionContext* context, uint32_t options, int occurrences,
                                 void* out, int size) {
  return LengthOutput(kOpEffectiveLength, count, index, context, options, occurrences, out, size, true);
}

// ---- Shared helpers ----

ZEP_EXPORT_C int CompareToFill(const void* bytes, int fill, int count) {
  // Returns the difference at the first byte that departs from the fill, in the manner of memcmp:
  // blanks followed by "A" against a blank fill give 65 - 32 = 33. A count of 0 or less gives 0,
  // and only the low byte of fill is used.
  const auto* p = static_cast<const uint8_t*>(bytes);
  const auto f = static_cast<uint8_t>(fill);
  for (int i = 0; i < count; ++i) {
    if (p[i] != f) return int{p[i]} - int{f};
  }
  return 0;
}

// Returns the text after the last colon, backslash or slash: "C:\lib\pay.cob" gives "pay.cob", and
// a path that ends in a separator gives an empty name. The result points into path, not into
// buffer, so it lives only as long as path does. The buffer, when given, must have room for the
// name and its terminator.
ZEP_EXPORT_C const char* GetFileNamePart(char* buffer, const char* path) {
  const char* part = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == ':' || *p == '\\' || *p == '/') part = p + 1;
  }
  if (buffer != nullptr) std::memcpy(buffer, part, std::strlen(part) + 1);
  return part;
}
