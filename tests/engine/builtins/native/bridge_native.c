/* A native routine built from the argument bridge header alone, as a native subprogram
 * library would be. BRIDGENATIVE takes
 *   0 a number, 1 a text, 2 a decimal number, 3 a number it doubles into,
 *   4 a text it receives the upper-cased text in, 5 a number it receives the decimal number
 *   halved in, 6 a pointer item it points at its own buffer, with its size,
 * and answers 0 when every service succeeded, else the number of the first step that failed.
 * BRIDGEERRORS asks for an integer from its first argument in error-code mode. */
#include <ctype.h>
#include <stdint.h>
#include <string.h>

#include "include/zep/argument_bridge.h"

#define EXPORT __attribute__((visibility("default")))

static char buffer[32] = "native buffer";

EXPORT int BRIDGENATIVE(const char* name, uint16_t count, ZepCobolDescriptor* args, int32_t initial) {
  ZepConversionContext* context = 0;
  int32_t number = 0, doubled = 0;
  double decimal = 0, halved = 0;
  char* text = 0;
  void* out = 0;
  void* address = 0;
  int32_t n = 0;
  uint32_t length = 0;
  char upper[64];
  size_t i;
  (void)initial;
  if (!ConversionStartup(count, &context, name, ZEP_BRIDGE_VERSION)) return 1;
  if (!CobolArgCount(count, 0, &n, 4) || n != 7) return 2;
  out = &number;
  if (!CobolToInteger(count, 0, args, BridgeConvert, 0, 0, &out, 0, 0, 4)) return 3;
  if (!CobolToString(count, 1, args, context, BridgeConvert | BridgeStripTrailing, 0, 0, &text, 0, 0, 0, 0)) return 4;
  out = &decimal;
  if (!CobolToFloat(count, 2, args, BridgeConvert, 0, 0, &out, 0, 8)) return 5;
  doubled = number * 2;
  if (!IntegerToCobol(count, 3, args, 0, 0, &doubled, 0, 0, 4)) return 6;
  for (i = 0; text[i] != '\0' && i + 1 < sizeof upper; ++i) upper[i] = (char)toupper((unsigned char)text[i]);
  upper[i] = '\0';
  if (!StringToCobol(count, 4, args, 0, 0, upper, 0, 0, 0, 0)) return 7;
  halved = decimal / 2;
  if (!FloatToCobol(count, 5, args, BridgeRounded, 0, &halved, 0, 8)) return 8;
  address = buffer;
  if (!PointerBaseToCobol(count, 6, args, BridgeOffsetZero, &address)) return 9;
  length = (uint32_t)strlen(buffer);
  if (!PointerSizeToCobol(count, 6, args, 0, &length, 4)) return 10;
  if (!CobolToPointerAddress(count, 6, args, 0, &address) || address != buffer) return 11;
  if (!AssertDigits(count, 0, args, 0, 1, 18) || !AssertLength(count, 1, args, 0, 1, 100)) return 12;
  ConversionCleanup(0, context);
  return 0;
}

EXPORT int BRIDGEERRORS(const char* name, uint16_t count, ZepCobolDescriptor* args, int32_t initial) {
  ZepConversionContext* context = 0;
  int32_t number = 0;
  void* out = &number;
  int result;
  (void)initial;
  if (!ConversionStartup(count, &context, name, ZEP_BRIDGE_VERSION)) return 1;
  result = CobolToInteger(count, 0, args, BridgeConvert | BridgeErrorCodeMode, 0, 0, &out, 0, 0, 4);
  ConversionCleanup(0, context);
  return result;
}
