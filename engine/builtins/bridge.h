#pragma once
// The engine's side of the argument bridge services: the shared state and rules that the
// services of argument_bridge.h are built from, for the conversion services, the built-in
// routines and tests. Runtime thread only; the state is engine-wide and unlocked.
#include <cstddef>
#include <cstdint>
#include <string>

#include "include/zep/argument_bridge.h"
#include "engine/core/dope.h"

namespace zep::engine {

static_assert(sizeof(ZepCobolDescriptor) == sizeof(CobolDescriptor));
static_assert(offsetof(ZepCobolDescriptor, type) == offsetof(CobolDescriptor, type));
static_assert(offsetof(ZepCobolDescriptor, picture) == offsetof(CobolDescriptor, picture));

inline ZepCobolDescriptor* ToBridge(CobolDescriptor* d) { return reinterpret_cast<ZepCobolDescriptor*>(d); }
inline CobolDescriptor* FromBridge(ZepCobolDescriptor* d) { return reinterpret_cast<CobolDescriptor*>(d); }

// Class flags of the work codes.
inline constexpr uint16_t kClassEdited = 0x0001;
inline constexpr uint16_t kClassInvalid = 0x0002;
inline constexpr uint16_t kClassJustified = 0x0004;
inline constexpr uint16_t kClassNonnumeric = 0x0008;
inline constexpr uint16_t kClassNumeric = 0x0010;
inline constexpr uint16_t kClassPointer = 0x0020;
inline constexpr uint16_t kClassOmitted = 0x0040;
inline constexpr uint16_t kClassSigned = 0x0080;
inline constexpr uint16_t kClassUnsigned = 0x0100;

// The class flags of a type; types above 32 are invalid.
uint16_t TypeClass(uint32_t type);

// Bridge error numbers.
enum BridgeError : unsigned {
  kErrDigitsTooLarge = 1,
  kErrDigitsTooSmall = 2,
  kErrInitializationNeeded = 3,
  kErrIntegerExpected = 4,
  kErrArgumentSetup = 5,
  kErrDataTypeLogic = 6,
  kErrParameterSetup = 7,
  kErrInvalidArgumentNumber = 8,
  kErrInvalidNumericString = 9,
  kErrInvalidDataType = 10,
  kErrInvalidSign = 11,
  kErrLengthTooLarge = 12,
  kErrLengthTooSmall = 13,
  kErrMemory = 14,
  kErrNonNumericExpected = 15,
  kErrNullPointer = 16,
  kErrNumericExpected = 17,
  kErrOmittedNotAllowed = 18,
  kErrPointerExpected = 19,
  kErrSignedExpected = 20,
  kErrSizeError = 21,
  kErrSizeNotSupported = 22,
  kErrUnsignedExpected = 23,
  kErrVersionMismatch = 24,
  kErrEffectiveLengthOccurs = 25,
  kErrOccursWithRepeat = 26,
};

// Bridge operation numbers (the service named in messages and codes).
enum BridgeOperation : unsigned {
  kOpAssertDigits = 0,
  kOpAssertDigitsLeft,
  kOpAssertDigitsRight,
  kOpAssertLength,
  kOpAssertSigned,
  kOpAssertUnsigned,
  kOpBufferLength,
  kOpConversionCleanup,
  kOpConversionStartup,
  kOpCobolArgCount,
  kOpCobolDescriptorAddress,
  kOpCobolDescriptorDigits,
  kOpCobolDescriptorLength,
  kOpCobolDescriptorScale,
  kOpCobolDescriptorType,
  kOpCobolInitialState,
  kOpCobolToFloat,
  kOpCobolToGeneralString,
  kOpCobolToInteger,
  kOpCobolToNumericString,
  kOpCobolToPointerAddress,
  kOpCobolToPointerBase,
  kOpCobolToPointerLength,
  kOpCobolToPointerOffset,
  kOpCobolToPointerSize,
  kOpCobolToString,
  kOpEffectiveLength,
  kOpFloatToCobol,
  kOpGeneralStringToCobol,
  kOpIntegerToCobol,
  kOpNumericStringToCobol,
  kOpPointerBaseToCobol,
  kOpPointerOffsetToCobol,
  kOpPointerSizeToCobol,
  kOpStringToCobol,
  kOpCobolWindowsHandle,
  kOpConversionResetLocale,
};

const char* BridgeErrorText(unsigned error);          // "" outside 1 to 26
const char* BridgeOperationName(unsigned operation);  // "" outside 0 to 36

// An argument index that names no argument in the error report.
inline constexpr int kNoArgument = -1000;

// Reports error `error` of operation `operation` on argument `index` (kNoArgument for none)
// as the options say, and answers 0.
int ReportBridgeError(unsigned operation, int index, unsigned error, uint32_t options);

// The texts a report would show: the 6-character code and the message box text.
std::string BridgeErrorCode(unsigned operation, int index, unsigned error);
std::string BridgeErrorMessage(unsigned operation, int index, unsigned error);

// The argument an index names: false for an invalid index (below -1); an absent argument
// (at or beyond the count) gives the omitted descriptor.
bool BridgeArgument(int count, int index, ZepCobolDescriptor* descriptors, CobolDescriptor* out);
// Binds the error-code target to the giving item of the array when none is bound.
void BindErrorCodeTarget(ZepCobolDescriptor* descriptors);

// Stores a 64-bit value as an integer of `size` bytes (signed unless BridgeNativeUnsigned):
// 0, or the error (21 size error with the truncated value stored; 22 size not supported).
unsigned NativeIntegerStore(int64_t value, void* out, int size, uint32_t options);
// Loads an integer of `size` bytes: 0 or 22.
unsigned NativeIntegerLoad(const void* source, int size, uint32_t options, int64_t* value);

// Engine-wide state of the services.
struct BridgeState {
  uint16_t diagnosticLevel = 0;
  char decimalPoint = '.';
  char thousandsSeparator = ',';
  std::string routineName;
  // Where error codes go: the giving item bound by the first descriptor array seen.
  bool errorTargetBound = false;
  CobolDescriptor errorTarget{nullptr, 0, 32, 0, 0, nullptr};
};
BridgeState& TheBridgeState();

// The message box the errors are shown in (null: the platform's box). Answers the button.
using BridgeMessageBox = int (*)(uint32_t flags, const char* caption, const char* text);
void SetBridgeMessageBox(BridgeMessageBox box);

// "+0.0" with the current decimal point.
std::string ZeroFloatText();

// Argument state of the context for an index (-1 the giving item); null when it cannot be
// made (the error number then in *error).
struct ArgumentState;
ArgumentState* ContextArgumentState(ZepConversionContext* context, int index, unsigned* error);
// Gives the argument a string buffer of n bytes (the old one freed); null when memory is short.
char* ReplaceStringBuffer(ArgumentState* state, size_t n);
// Length outputs of a string conversion: before filling, the buffer length (a pending
// BufferLength request is served and the length becomes known); after filling, the strings
// (a pending EffectiveLength request is served). 0 or the error number.
unsigned RecordBufferLength(ArgumentState* state, uint32_t bufferLength, int stringCount);
unsigned RecordEffectiveLengths(ArgumentState* state, char* const* strings, int stringCount);

}  // namespace zep::engine
