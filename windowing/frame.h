#pragma once
// The frame every windowing entry function runs in: its names for the error boxes and the log,
// the conversion context it opens with the engine, the checks of its arguments' number, kinds
// and sizes, the conversions of argument values, and the error boxes.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "include/zep/addon_protocol.h"

namespace zep::kaz {

using Descriptor = KV_CobolDescriptor;

// Argument kinds (bit 15 marks an optional position).
inline constexpr uint16_t kOptional = 0x8000;

// The call state of the frame (GUI thread only).
struct CallState {
  int32_t nesting = 0;
  std::string programName;
  std::string savedProgramName;
  uint16_t callArgumentCount = 0;
  void* conversionContext = nullptr;
  bool conversionFailed = false;
};
CallState& TheCallState();

// Names the entry for its boxes and log ("Windows API", "KAZ" or "ActiveX", and its function
// name) and writes the log's entry line and argument dump.
void NameEntry(const char* kind, const char* functionName, const char* entryName, uint16_t argumentCount,
               Descriptor* arguments, int32_t initial, const std::vector<uint16_t>& kinds);

bool BeginFunctionCall(const std::string& name, uint16_t argumentCount);
void EndFunctionCall();
bool CheckArguments(uint16_t argumentCount, const Descriptor* descriptors, const std::vector<uint16_t>& kinds);
bool CheckArgSize(uint32_t length, int argumentIndex, uint32_t minimumLength);
// The expected-kind text of a kind, as the kind error names it.
const char* ExpectedKindText(uint16_t kind);
bool DescriptorFitsKind(const Descriptor& d, uint16_t kind);
// Work codes of the numeric items (0-12, 26, 27).
bool IsNumericCode(uint16_t code);

// Handle arguments (read with ArgToUnsigned): the handle, or 0 when it names no live window
// (form, control) of the kind, with the Developer box when reporting. They keep the last form
// and control names for the error boxes.
uint32_t GetWindowHandleArg(Descriptor* descriptors, int index, bool report);
uint32_t GetFormHandleArg(Descriptor* descriptors, int index, bool report);
uint32_t GetControlHandleArg(Descriptor* descriptors, int index);
bool CheckWindow(uint32_t handle);
bool CheckMenu(uint32_t handle);

// Work codes 0 to 12, 26 and 27: numeric items.
bool IsNumericCode(uint16_t code);

// Conversions (index is 0-based).
int32_t ArgToInteger(Descriptor* descriptors, int index, uint32_t options);
uint32_t ArgToUnsigned(Descriptor* descriptors, int index, uint32_t options);
int32_t ArgToIntegerOrDefault(int32_t defaultValue, Descriptor* descriptors, int index, uint32_t options);
uint16_t ArgToWord(Descriptor* descriptors, int index, uint32_t options);
std::string ArgToNumericString(Descriptor* descriptors, int index, uint32_t options);
std::string ArgToString(Descriptor* descriptors, int index, bool convert, uint32_t options);
// The texts of `count` consecutive items of the argument's length, starting at the argument.
std::vector<std::string> ArgToStringArray(Descriptor* descriptors, int index, uint32_t count, bool convert,
                                          uint32_t options);
// True when `count` consecutive items of the argument's length lie inside the calling
// program's data (as the engine gives its range); else the argument-size box.
bool CheckArrayInProgramData(Descriptor* descriptors, int index, uint32_t count);
// An omitted argument (beyond the call's count) gives the default.
std::string ArgToStringOrDefault(const std::string& defaultValue, Descriptor* descriptors, int index, bool convert,
                                 uint32_t options);
void IntegerToArg(int32_t value, uint32_t options, int digits, Descriptor* descriptors, int index);
void UnsignedToArg(uint32_t value, uint32_t options, int digits, Descriptor* descriptors, int index);
void UnsignedArrayToArg(const uint32_t* values, uint32_t options, int digits, Descriptor* descriptors, int index,
                        int count);
void StringToArg(std::string text, int length, Descriptor* descriptors, int index, bool convert, uint32_t options);
void NumericStringToArg(const std::string& text, int length, Descriptor* descriptors, int index, uint32_t options);

// Error reports.
void ConversionError(const std::string& operation);
void ReportConversionError(const std::string& operation, const std::string& text, const std::string& noun,
                           const std::string* extra);
void DigitsError(int digits, const std::string& operation, int decimals);
void LengthError(const std::string& operation, int length);
void ArgCountError(int given, int needed);
void ArgSizeError(int argumentNumber, uint32_t length);
void ArgTypeError(int argumentNumber, uint16_t kind);
void InformativeMessage(const std::string& text, uint32_t style);

// printf-style formatting into buffers of 81 and 256 bytes (terminator included): longer
// texts are cut at the buffer's end.
std::string FormatText81(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatText256(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The release name of a form definition version.
const char* FormVersionName(int32_t version);

// The work code's mnemonic in the log's argument dump.
const char* WorkCodeMnemonic(uint16_t code);

}  // namespace zep::kaz
