/* The argument bridge services as native code sees them: the routine that a COBOL CALL
 * reached receives the argument count and the descriptor array, and hands both to these
 * services to inspect, check and convert its arguments. Plain C, so that a native library
 * built from this header alone can use them; libzepengine.so exports every name below.
 *
 * Results: 1 success, 0 after the error was reported (a message box, or in error-code mode a
 * 6-character code in the giving item). Argument index -1 is the giving (RETURNING) item,
 * whose descriptor lies just before element 0 of the array. */
#ifndef ZEP_ARGUMENT_BRIDGE_H
#define ZEP_ARGUMENT_BRIDGE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The 24-byte argument descriptor (the engine's CobolDescriptor). */
typedef struct ZepCobolDescriptor {
  void* address;
  uint32_t length;
  uint16_t type; /* work code 0 to 32; 25 pointer, 32 omitted */
  uint8_t digits;
  int8_t scale; /* power of ten of the last digit: -2 for two decimal places */
  const void* picture;
} ZepCobolDescriptor;

/* The per-call conversion context (opaque). */
typedef struct ZepConversionContext ZepConversionContext;

/* The interface version the engine offers (ConversionStartup's required version). */
#define ZEP_BRIDGE_VERSION 0x1200

/* Options word. */
#define BridgeSignLeading 0x0u
#define BridgeSignLeadingIfNegative 0x1u
#define BridgeSignTrailing 0x4u
#define BridgeSignTrailingIfNegative 0x5u
#define BridgeSignCredit 0x6u
#define BridgeSignDebit 0x7u
#define BridgeSignPlacement 0x7u
#define BridgeRequireSigned 0x00000008u
#define BridgeRequireUnsigned 0x00000010u
#define BridgeConvert 0x00000020u
#define BridgeRequireInteger 0x00000040u
#define BridgeStripLeading 0x00000080u
#define BridgeLeadingPadGiven 0x00000100u
#define BridgeNullNotAllowed 0x00000200u
#define BridgeIgnoreSizeError 0x00000400u
#define BridgeOmittedAllowed 0x02001000u
#define BridgeOmittedAllowedLow 0x00001000u
#define BridgeOmittedAllowedHigh 0x02000000u
#define BridgeSizeUnbounded 0x00004000u
#define BridgeOffsetZero 0x00008000u
#define BridgeRepeat 0x00010000u
#define BridgeRounded 0x00040000u
#define BridgeApplyScale 0x00080000u
#define BridgeQuietErrors 0x00100000u
#define BridgeFixedBufferLength 0x00200000u
#define BridgeStripTrailing 0x00400000u
#define BridgeTrailingPadGiven 0x00800000u
#define BridgeNativeUnsigned 0x01000000u
#define BridgeNativeAnsi 0x04000000u
#define BridgeNativeOem 0x08000000u
#define BridgeKeepTrailingZeros 0x10000000u
#define BridgeErrorCodeMode 0x40000000u

/* ---- Context and settings ---- */
int ConversionStartup(int count, ZepConversionContext** context, const char* routineName, uint32_t requiredVersion);
int ConversionCleanup(int reserved, ZepConversionContext* context);
int ConversionResetLocale(int category, const char* locale);
int DiagnosticMode(uint32_t level);
void* GetEsectBase(void);
void* GetEsectLimit(void);

/* ---- Descriptor access ---- */
int CobolArgCount(int count, uint32_t options, void* out, int size);
int CobolDescriptorAddress(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options, void** out);
int CobolDescriptorDigits(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options, void* out, int size);
int CobolDescriptorLength(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options, void* out, int size);
int CobolDescriptorScale(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options, void* out, int size);
int CobolDescriptorType(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options, void* out, int size);
int CobolInitialState(uint32_t options, void* out, int size, int initial);
int CobolWindowsHandle(uint32_t options, void* out, int size, uintptr_t handle);

/* ---- Assertions (bounds: unsigned 16-bit, in either order) ---- */
int AssertDigits(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options, uint32_t bound1,
                 uint32_t bound2);
int AssertDigitsLeft(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options, uint32_t bound1,
                     uint32_t bound2);
int AssertDigitsRight(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options, uint32_t bound1,
                      uint32_t bound2);
int AssertLength(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options, uint32_t bound1,
                 uint32_t bound2);
int AssertSigned(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options);
int AssertUnsigned(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options);

/* ---- Length outputs ---- */
int BufferLength(int count, int index, ZepConversionContext* context, uint32_t options, int occurrences, void* out,
                 int size);
int EffectiveLength(int count, int index, ZepConversionContext* context, uint32_t options, int occurrences, void* out,
                    int size);

/* ---- Conversions between COBOL items and native values ---- */
int CobolToInteger(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options, int occurrences,
                   int32_t defaultValue, void** out, int repeat, int16_t scaleAdjustment, int size);
int IntegerToCobol(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options, int occurrences,
                   const void* source, int repeat, int16_t scaleAdjustment, int size);
int CobolToFloat(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options, int occurrences,
                 double defaultValue, void** out, int repeat, int size);
int FloatToCobol(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options, int occurrences,
                 const void* source, int repeat, int size);
int CobolToNumericString(int count, int index, ZepCobolDescriptor* descriptors, ZepConversionContext* context,
                         uint32_t options, int occurrences, const char* defaultString, char** out, int repeat,
                         int bufferLength);
int NumericStringToCobol(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options, int occurrences,
                         const char* source, int repeat, int bufferLength);
int CobolToString(int count, int index, ZepCobolDescriptor* descriptors, ZepConversionContext* context,
                  uint32_t options, int occurrences, const char* defaultString, char** out, int repeat,
                  int bufferLength, int leadingPad, int trailingPad);
int StringToCobol(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options, int occurrences,
                  const char* source, int repeat, int bufferLength, int leadingPad, int trailingPad);
int CobolToGeneralString(int count, int index, ZepCobolDescriptor* descriptors, ZepConversionContext* context,
                         uint32_t options, int occurrences, const char* defaultString, char** out, int repeat,
                         int bufferLength, int leadingPad, int trailingPad);
int GeneralStringToCobol(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options, int occurrences,
                         const char* source, int repeat, int bufferLength, int leadingPad, int trailingPad);

/* ---- Pointer items (base, offset and size parts). The base is an address. ---- */
int CobolToPointerAddress(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options, void** out);
int CobolToPointerBase(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options, void** out);
int CobolToPointerLength(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options, void* out, int size);
int CobolToPointerOffset(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options, void** out, int size);
int CobolToPointerSize(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options, void** out, int size);
int PointerBaseToCobol(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options, void* const* source);
int PointerOffsetToCobol(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options, const void* source,
                         int size);
int PointerSizeToCobol(int count, int index, ZepCobolDescriptor* descriptors, uint32_t options, const void* source,
                       int size);

/* ---- Shared helpers ---- */
int CompareToFill(const void* bytes, int fill, int count);
const char* GetFileNamePart(char* buffer, const char* path);

#ifdef __cplusplus
}
#endif

#endif
