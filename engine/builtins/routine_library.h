#pragma once
// What the built-in routines share: argument classes, the common rejection, the small
// argument functions, the argument description block, the routine conversion context over
// the argument bridge services, the development mode and the texts of argument errors.
// Runtime thread only.
#include <cstddef>
#include <cstdint>
#include <string>

#include "include/zep/argument_bridge.h"
#include "engine/core/dope.h"
#include "engine/numeric/convert.h"

namespace zep::engine {

// ---- Argument classes ----
bool IsNonnumericArgument(const CobolDescriptor& d);
bool IsNumericArgument(const CobolDescriptor& d);
bool IsPointerArgument(const CobolDescriptor& d);
bool IsOmittedArgument(const CobolDescriptor& d);
bool IsGroupArgument(const CobolDescriptor& d);
// An optional argument at position i: present in the list and not passed as omitted.
bool ArgumentGiven(uint16_t count, const CobolDescriptor* arguments, unsigned i);

// ---- The development mode (one flag for the engine) ----
uint32_t& DevelopmentModeFlag();
bool DevelopmentModeOn();

// ---- Rejection ----

// Closes the routine's conversion context, marks the error report (ExecFlags 0x400) and
// answers 1, the routine's result.
int32_t FailRoutine();

// ---- Argument functions ----
int32_t ArgumentToInteger(const CobolDescriptor& d);
// 0, or the store converter's fault.
unsigned IntegerToArgument(const CobolDescriptor& d, int32_t value);
uint32_t ArgumentToBits(const CobolDescriptor& d);
void StorePointerValue(const void* address, uint32_t length, void* destination);
// Writes a pointer item (24 bytes) from its parts.
void WritePointerItem(void* destination, const PointerValue& value);
PointerValue ReadPointerItem(const void* source);
// The item's bytes without trailing white space.
std::string ArgumentToText(const CobolDescriptor& d);
// Splits an area into NUL-ended texts; count is set to the number found (a count above 9
// stays as given).
void SplitInsertionTexts(const uint8_t* area, uint32_t areaLength, int* count, const char** texts);
// Describes an argument into a block of 10, 34 or 58 bytes.
void FillArgumentDescription(uint8_t* block, uint32_t blockLength, const CobolDescriptor& d);
// The length of a picture string (terminator included), 0 when none is found.
uint32_t PictureStringLength(const CobolDescriptor& d);

// ---- Checks that compose argument-error texts ----
bool CheckArgumentCount(int minimum, int maximum);
bool CheckConversion(int result, const char* kind);
// Composes the diagnostic (development mode only) and shows it as message lines.
void ComposeRoutineError(const std::string& first, const char* second, const char* third, const char* extra = nullptr);
// The last composed text ("" when none), for tests.
const std::string& LastRoutineErrorText();

// ---- Routine conversion context ----

struct RoutineConversion {
  const char* name = nullptr;
  uint16_t count = 0;
  CobolDescriptor* descriptors = nullptr;
  ZepConversionContext* context = nullptr;
  bool open = false;  // a routine is between Begin and End
};
RoutineConversion& TheRoutineConversion();

// The current routine's count and descriptors, for the direct checks.
void EnterRoutine(const char* name, uint16_t count, CobolDescriptor* descriptors);

bool BeginRoutineConversion(const char* name, uint16_t count, CobolDescriptor* descriptors);
void EndRoutineConversion();

bool RoutineArgInteger(int index, int32_t defaultValue, int32_t* out);
bool RoutineArgIntegerRequired(int index, int32_t* out);
bool RoutineArgFloat(int index, double defaultValue, float* out);
bool RoutineArgString(int index, const char* defaultString, char** out);
bool RoutineArgStringRequired(int index, char** out);
bool RoutineSetInteger(int32_t value, int index, int digits, uint32_t options);
bool RoutineSetIntegerOptional(int32_t value, int index, int digits, uint32_t options);
bool RoutineSetFloat(float value, int index, int leftDigits, int rightDigits);
bool RoutineSetString(const char* text, int index, uint32_t length);
bool RoutineSetCharacter(char character, int index);

// Accepts any arguments and does nothing.
int32_t NullRoutine(const char* name, uint16_t count, CobolDescriptor* arguments, int32_t initial);

}  // namespace zep::engine
