/*
 * Carries arguments between a COBOL program and the runtime: it checks their descriptors, converts
 * them both ways through the engine's call-back table and reports what goes wrong.
 * BeginFunctionCall opens a conversion context in the shared call state, the conversion functions
 * use that context and argument count, and EndFunctionCall closes it, so conversions belong
 * between the two. Each conversion leaves its outcome in conversionFailed, and most failures are
 * reported only in development mode. Handle arguments are read the same way and also update the
 * last form and control names.
 */
#include "windowing/frame.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "include/zep/argument_bridge.h"
#include "platform/message_box.h"
#include "platform/window/menu.h"
#include "platform/window/message_box.h"
#include "windowing/runtime_app.h"
#include "windowing/runtime_log.h"

namespace zep::kaz {

// Numeric codes are 0 to 12, 26 and 27. Text code 16 lies outside, and the text readers rely on
// this when they retype a numeric item as 16 to send it down the text path.
bool IsNumericCode(uint16_t code) { return code <= 12 || code == 26 || code == 27; }

namespace {

// The engine's argument-bridge services, reached through the call-back table.
const RtCallBackTable* Table() { return App().table; }

// The table slots are untyped, so the caller names the signature. The compiler cannot check it: a
// wrong argument list here shows up only at run time.
template <class Fn>
Fn Service(RtServiceFunction slot) {
  return reinterpret_cast<Fn>(slot);
}

// This is a plain reinterpretation, so Descriptor and ZepCobolDescriptor must keep the same
// layout.
ZepCobolDescriptor* Bridge(Descriptor* d) { return reinterpret_cast<ZepCobolDescriptor*>(d); }

// vsnprintf cuts the text to size - 1 characters and terminates it, so longer messages are
// shortened without notice. The size must be at least 1.
std::string FormatInto(size_t size, const char* format, va_list args) {
  std::vector<char> buffer(size);
  std::vsnprintf(buffer.data(), size, format, args);
  return buffer.data();
}

// True when the picture holds the symbol code 14 (the item may legitimately be blank).
bool PictureHasSymbol14(const void* picture) {
  if (picture == nullptr) return false;
  // The first two bytes are skipped, and the symbol code is the upper five bits of each following
  // byte: 0x70 >> 3 is 14 and 0xF8 >> 3 is 31, which ends the picture. The guard stops the scan
  // after 4096 bytes if no end code turns up.
  const auto* p = static_cast<const uint8_t*>(picture) + 2;
  for (int guard = 0; guard < 4096; ++guard, ++p) {
    uint8_t code = *p >> 3;
    if (code == 31) return false;
    if (code == 14) return true;
  }
  return false;
}

}  // namespace

// There is one state for the whole process, created on first use, so nested calls share the names,
// the context and the failure flag.
CallState& TheCallState() {
  static CallState state;
  return state;
}

// The result holds at most 80 characters, the last byte of the buffer being the terminator.
std::string FormatText81(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = FormatInto(81, format, args);
  va_end(args);
  return s;
}

std::string FormatText256(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = FormatInto(256, format, args);
  va_end(args);
  return s;
}

// The entry name and description are stored before the log is tested, so they are current even
// when logging is off.
void NameEntry(const char* kind, const char* functionName, const char* entryName, uint16_t argumentCount,
               Descriptor* arguments, int32_t initial, const std::vector<uint16_t>& kinds) {
  CKazRuntimeApp& app = App();
  app.entryName = functionName;
  app.entryDescription = std::string(kind) + " function " + functionName;
  if (!app.log) return;
  app.log->LogLine(1, app.entryDescription + " entry");
  app.log->LogArguments(entryName != nullptr ? entryName : functionName, argumentCount, arguments, initial, kinds);
}

// Only the outermost call opens a conversion context; nested calls share it and merely adjust the
// program name. The nesting count rises before anything can fail, so a call that returned false
// still needs its EndFunctionCall.
bool BeginFunctionCall(const std::string& name, uint16_t argumentCount) {
  CallState& s = TheCallState();
  CKazRuntimeApp& app = App();
  ++s.nesting;
  if (s.nesting == 1) {
    s.programName = name;
    s.conversionFailed = false;
    s.callArgumentCount = argumentCount;
    const RtCallBackTable* t = Table();
    if (t == nullptr) {
      s.conversionFailed = true;
      return false;
    }
    Service<int (*)(uint32_t)>(t->DiagnosticMode)(app.settings.developmentMode ? 1u : 0xFFFFFFFFu);
    ZepConversionContext* context = nullptr;
    // The context returned here is handed to every text conversion of the call and released by
    // EndFunctionCall. The engine answers 0 for failure, and the ConversionError that follows does
    // nothing unless the flag was set.
    int ok = Service<int (*)(int, ZepConversionContext**, const char*, uint32_t)>(t->ConversionStartup)(
        s.callArgumentCount, &context, name.c_str(), 0x1100);
    s.conversionContext = context;
    s.conversionFailed = ok == 0;
    ConversionError("Startup");
    return !s.conversionFailed;
  }
  // Logging runs inside the call being logged. It takes over the program name, so errors name
  // LogArguments, and keeps the caller's name for EndFunctionCall to restore.
  if (name == "LogArguments") {
    if (s.savedProgramName != "LogArguments") s.savedProgramName = s.programName;
    s.programName = name;
    return true;
  }
  // These three functions work by calling a simpler one repeatedly. The inner name replaces the
  // outer one during each step, so an error names the inner function, for example GetProp within
  // MultiControlGetProp.
  if ((s.programName == "MultiControlGetProp" && name == "GetProp") ||
      (s.programName == "MultiControlSetProp" && name == "SetProp") ||
      (s.programName == "AddMultipleStrings" && name == "SendMessage")) {
    s.savedProgramName = s.programName;
    s.programName = name;
    return true;
  }
  // Any other change of name within a nested call is reported to the developer, but the call still
  // goes on.
  if (name != s.programName) {
    app.DeveloperError(FormatText256("Nesting = %d; Name = %s; ProgramName = %s\n", s.nesting, name.c_str(),
                                     s.programName.c_str()));
  }
  return true;
}

void EndFunctionCall() {
  CallState& s = TheCallState();
  --s.nesting;
  // The count is held at 0, so a surplus call does not make the next BeginFunctionCall look
  // nested. Cleanup is skipped when startup produced no context.
  if (s.nesting <= 0) {
    s.nesting = 0;
    if (s.conversionContext != nullptr && Table() != nullptr) {
      Service<int (*)(int, ZepConversionContext*)>(Table()->ConversionCleanup)(
          s.callArgumentCount, static_cast<ZepConversionContext*>(s.conversionContext));
    }
    s.conversionContext = nullptr;
    s.programName.clear();
    s.savedProgramName.clear();
    return;
  }
  // The outer name comes back after each inner call. When GetProp ends inside MultiControlGetProp,
  // the name is MultiControlGetProp again, so the next GetProp passes the pair test in
  // BeginFunctionCall.
  if (s.programName == "LogArguments" || s.savedProgramName.rfind("MultiControl", 0) == 0 ||
      s.savedProgramName == "AddMultipleStrings") {
    s.programName = s.savedProgramName;
  }
}

// The mask drops the top bit, so a kind with that bit set gets the same wording as the plain kind.
// The text completes the sentence begun in ArgTypeError.
const char* ExpectedKindText(uint16_t kind) {
  switch (kind & 0x7FFF) {
    case 1:
      return "numeric with at least 10 digits";
    case 2:
    case 5:
    case 6:
      return "alphanumeric";
    case 3:
      return "numeric";
    case 7:
      return "8 character alphanumeric";
    default:
      return "unknown ";
  }
}

// Type 32 marks an omitted argument and fits any kind flagged optional. Kinds with no case of
// their own accept every descriptor.
bool DescriptorFitsKind(const Descriptor& d, uint16_t kind) {
  if ((kind & kOptional) && d.type == 32) return true;
  switch (kind & 0x7FFF) {
    case 1:
      // Ten digits are what the largest unsigned 32-bit value, 4294967295, needs, so a field of
      // this size can hold it.
      return IsNumericCode(d.type) && d.digits >= 10;
    case 2:
    case 5:
    case 6:
      // Text kinds also admit some numeric codes, among them 0 and 1, which ReadText can deliver
      // as text.
      switch (d.type) {
        case 0: case 1: case 2: case 4: case 16: case 17: case 18: case 19: case 20: case 22:
          return true;
        default:
          return false;
      }
    case 3:
      return IsNumericCode(d.type);
    case 7:
      return d.type == 16 && d.length == 8;
    default:
      return true;
  }
}

bool CheckArguments(uint16_t argumentCount, const Descriptor* descriptors, const std::vector<uint16_t>& kinds) {
  size_t check = kinds.size();
  if (argumentCount < kinds.size()) {
    // Trailing optional kinds may be left off. With one plain kind followed by two optional ones,
    // required drops from 3 to 1, so a single argument is enough. It never drops below 1, even
    // when the only kind is optional.
    size_t required = kinds.size();
    while (required > 1 && (kinds[required - 1] & kOptional)) --required;
    if (argumentCount < required) {
      ArgCountError(argumentCount, static_cast<int>(required));
      return false;
    }
    check = required;
  }
  // Checking stops at the first misfit, so one bad call gives one error. Messages number arguments
  // from 1, hence p + 1.
  for (size_t p = 0; p < check; ++p) {
    if (!DescriptorFitsKind(descriptors[p], kinds[p])) {
      ArgTypeError(static_cast<int>(p + 1), kinds[p]);
      return false;
    }
  }
  return true;
}

// argumentIndex counts from 0 and the message from 1. A length equal to the minimum passes.
bool CheckArgSize(uint32_t length, int argumentIndex, uint32_t minimumLength) {
  if (length >= minimumLength) return true;
  ArgSizeError(argumentIndex + 1, minimumLength);
  return false;
}

// The message gives the needed count first, the reverse of the parameter order: given 2 and needed
// 3 reads "3 arguments needed, only 2 supplied".
void ArgCountError(int given, int needed) {
  App().FatalError(FormatText256("%d arguments needed, only %d supplied", needed, given));
}

void ArgSizeError(int argumentNumber, uint32_t length) {
  App().FatalError(FormatText256("Argument number %d is improperly declared.\n  It should be %u bytes long",
                                 argumentNumber, length));
}

void ArgTypeError(int argumentNumber, uint16_t kind) {
  App().FatalError(FormatText256("Argument number %d is improperly declared.\n  It should be %s", argumentNumber,
                                 ExpectedKindText(kind)));
}

// A full stop is added here, so the text should come without one.
void InformativeMessage(const std::string& text, uint32_t style) {
  window::MessageBox(0, text + ".", "KAZ Runtime Informative Message", style | platform::MB_ICONWARNING);
}

// Outside development mode nothing is shown. The parts are joined as text, operation, noun: a
// failed startup in program X reads "In call to X:", then "Error in Startup conversion".
void ReportConversionError(const std::string& operation, const std::string& text, const std::string& noun,
                           const std::string* extra) {
  CKazRuntimeApp& app = App();
  if (!app.settings.developmentMode) return;
  const std::string& program = TheCallState().programName;
  const char* name = program.empty() ? "Unknown C$/P$ Program" : program.c_str();
  std::string body =
      extra == nullptr
          ? FormatText256("In call to %s:\n%s %s %s", name, text.c_str(), operation.c_str(), noun.c_str())
          : FormatText256("In call to %s:\n%s %s %s.\n%s\n", name, text.c_str(), operation.c_str(), noun.c_str(),
                          extra->c_str());
  app.DeveloperError(body);
}

// Callers store the outcome in conversionFailed first and then call this unconditionally; it stays
// silent after a success.
void ConversionError(const std::string& operation) {
  if (!TheCallState().conversionFailed) return;
  ReportConversionError(operation, "Error in", "conversion", nullptr);
}

// The text ends in "In" on a new line, so the report continues with the operation, such as "In
// Integer to COBOL conversion". The flag is set here by hand, because the caller gives up before
// any engine conversion could set it.
void DigitsError(int digits, const std::string& operation, int decimals) {
  std::string text = decimals != 0
                         ? FormatText81("Receiving field too small, need at least PIC 9(%d)V9(%d).\nIn", digits, decimals)
                         : FormatText81("Receiving field too small, need at least PIC 9(%d).\nIn", digits);
  ReportConversionError(operation, text, "conversion", nullptr);
  TheCallState().conversionFailed = true;
}

// Works like DigitsError for a text field that is too short, and also marks the conversion as
// failed.
void LengthError(const std::string& operation, int length) {
  ReportConversionError(operation, FormatText81("Receiving field too small, need at least PIC X(%d).\nIn", length),
                        "conversion", nullptr);
  TheCallState().conversionFailed = true;
}

namespace {

using CobolToIntegerFn = int (*)(int, int, ZepCobolDescriptor*, uint32_t, int, int32_t, void**, int, int16_t, int);
using IntegerToCobolFn = int (*)(int, int, ZepCobolDescriptor*, uint32_t, int, const void*, int, int16_t, int);
using CobolToStringFn = int (*)(int, int, ZepCobolDescriptor*, ZepConversionContext*, uint32_t, int, const char*,
                                char**, int, int, int, int);
using StringToCobolFn = int (*)(int, int, ZepCobolDescriptor*, uint32_t, int, const char*, int, int, int, int);
using NumericStringToCobolFn = int (*)(int, int, ZepCobolDescriptor*, uint32_t, int, const char*, int, int);
using AssertFn = int (*)(int, int, ZepCobolDescriptor*, uint32_t, uint32_t, uint32_t);

int32_t ToInteger(Descriptor* descriptors, int index, uint32_t options, int32_t defaultValue, int size,
                  const char* operation) {
  CallState& s = TheCallState();
  // The value starts at 0, so a failure that writes nothing yields 0. The engine takes an array of
  // result pointers, which is why it is given the address of a pointer to the value.
  int32_t value = 0;
  const RtCallBackTable* t = Table();
  if (t == nullptr) return 0;
  void* out = &value;
  int ok = Service<CobolToIntegerFn>(t->CobolToInteger)(s.callArgumentCount, index, Bridge(descriptors), options, 0,
                                                         defaultValue, &out, 0, 0, size);
  s.conversionFailed = ok == 0;
  ConversionError(operation);
  // With size 2 only the low half is meaningful; the cast carries its sign to the full width, so
  // 0xFFFE becomes -2.
  if (size == 2) return static_cast<int16_t>(value);
  return value;
}

std::string ToText(CobolToStringFn fn, Descriptor* descriptors, int index, uint32_t options, const char* defaultValue,
                   int fill, const char* operation) {
  CallState& s = TheCallState();
  const RtCallBackTable* t = Table();
  if (t == nullptr || fn == nullptr) return std::string();
  char* result = nullptr;
  int ok = fn(s.callArgumentCount, index, Bridge(descriptors), static_cast<ZepConversionContext*>(s.conversionContext),
              options, 0, defaultValue, &result, 0, 0, fill, 0);
  s.conversionFailed = ok == 0;
  ConversionError(operation);
  // The engine hands back a pointer to its own text, which is copied at once. A failure gives an
  // empty string, so only conversionFailed tells it from an empty argument.
  return ok != 0 && result != nullptr ? std::string(result) : std::string();
}

}  // namespace

// The caller's options are added, not combined with OR, so they must not repeat a bit already in
// the constant: passing 0x20 would turn 0x40220 into 0x40240.
int32_t ArgToInteger(Descriptor* descriptors, int index, uint32_t options) {
  return ToInteger(descriptors, index, options + 0x40220, 0, 4, "COBOL to Integer");
}

uint32_t ArgToUnsigned(Descriptor* descriptors, int index, uint32_t options) {
  return static_cast<uint32_t>(ToInteger(descriptors, index, options + 0x1040220, 0, 4, "COBOL to Unsigned Integer"));
}

// The default travels to the engine with the options that let an argument be omitted, and the
// engine decides when to use it.
int32_t ArgToIntegerOrDefault(int32_t defaultValue, Descriptor* descriptors, int index, uint32_t options) {
  return ToInteger(descriptors, index, options + 0x2041220, defaultValue, 4, "COBOL to Integer Allow Omitted");
}

std::string ArgToNumericString(Descriptor* descriptors, int index, uint32_t options) {
  const RtCallBackTable* t = Table();
  if (t == nullptr) return std::string();
  CallState& s = TheCallState();
  char* result = nullptr;
  using NumericFn = int (*)(int, int, ZepCobolDescriptor*, ZepConversionContext*, uint32_t, int, const char*, char**,
                            int, int);
  int ok = Service<NumericFn>(t->CobolToNumericString)(s.callArgumentCount, index, Bridge(descriptors),
                                           static_cast<ZepConversionContext*>(s.conversionContext),
                                           options + 0x10000221, 0, nullptr, &result, 0, 0);
  s.conversionFailed = ok == 0;
  ConversionError("COBOL to Numeric String");
  return ok != 0 && result != nullptr ? std::string(result) : std::string();
}

// ToInteger sign-extends the 16-bit value and the cast cuts it back, so 0xFFFE comes through as
// 0xFFFE.
uint16_t ArgToWord(Descriptor* descriptors, int index, uint32_t options) {
  return static_cast<uint16_t>(ToInteger(descriptors, index, options + 0x40220, 0, 2, "COBOL to Word"));
}

namespace {

// A program's text as the runtime takes it: OEM to ANSI when the run converts and `convert`
// asks it (not after a failed conversion).
void ConvertFromProgram(std::string& text, bool convert) {
  // The conversion is done in place and leaves the length as it is.
  if (convert && App().oemConversion && !TheCallState().conversionFailed) {
    App().charsets.OemToAnsi(text.data(), text.data(), static_cast<long>(text.size()));
  }
}

// The text reading of ArgToString and ArgToStringOrDefault; defaultValue null: not omissible.
std::string ReadText(Descriptor* descriptors, int index, uint32_t options, const char* defaultValue, bool convert) {
  // Fewer arguments than index + 1 means there is no descriptor to look at, so the default is
  // returned before the array is touched, and without character conversion.
  if (defaultValue != nullptr && index >= TheCallState().callArgumentCount) return defaultValue;
  Descriptor& d = descriptors[index];
  if (!IsNumericCode(d.type)) options &= ~0x100u;
  // Items of code 0, and of code 1 without decimals, are read as text by retyping the descriptor
  // as 16 for the length of the call. An item of code 1 with a nonzero scale stays numeric.
  bool asText = d.type == 0 || (d.type == 1 && d.scale == 0);
  uint16_t saved = d.type;
  if (asText) d.type = 16;
  // Only a descriptor that was not retyped gets here, since 16 is not numeric, so this return has
  // nothing to restore.
  if (IsNumericCode(d.type)) {
    std::string r = ArgToNumericString(descriptors, index, options);
    return r;
  }
  const RtCallBackTable* t = Table();
  std::string result;
  if (t != nullptr) {
    uint32_t all = options + (defaultValue != nullptr ? 0x2001220 : 0x220) + (App().stripTrailing ? 0x400000u : 0u);
    result = ToText(Service<CobolToStringFn>(t->CobolToString), descriptors, index, all, defaultValue,
                    (options & 0x100) ? '0' : 0,
                    defaultValue != nullptr ? "COBOL to String Allow Omitted" : "COBOL to String");
  }
  // The descriptor belongs to the caller, so its own type must be back before the function
  // returns.
  d.type = saved;
  ConvertFromProgram(result, convert);
  // A numeric item read as text that comes out empty counts as "0", unless its picture holds
  // symbol 14 and may be blank. An item without a picture also gives "0".
  if (asText && result.empty() && !PictureHasSymbol14(d.picture)) result = "0";
  return result;
}

}  // namespace

// Without a default the argument cannot be omitted, so the index must lie within the arguments
// supplied.
std::string ArgToString(Descriptor* descriptors, int index, bool convert, uint32_t options) {
  return ReadText(descriptors, index, options, nullptr, convert);
}

// Reads count consecutive elements in one engine call, by the same rules as ReadText. The result
// has count entries, or none when the table is missing, count is 0 or the conversion fails.
std::vector<std::string> ArgToStringArray(Descriptor* descriptors, int index, uint32_t count, bool convert,
                                          uint32_t options) {
  std::vector<std::string> texts;
  const RtCallBackTable* t = Table();
  if (t == nullptr || count == 0) return texts;
  Descriptor& d = descriptors[index];
  if (!IsNumericCode(d.type)) options &= ~0x100u;
  const bool asText = d.type == 0 || (d.type == 1 && d.scale == 0);
  const uint16_t saved = d.type;
  if (asText) d.type = 16;
  CallState& s = TheCallState();
  // The engine fills one pointer per element. Elements left null become empty strings, which keeps
  // positions in the result equal to those in the program's table.
  std::vector<char*> out(count, nullptr);
  int ok;
  const char* operation;
  const bool numeric = IsNumericCode(d.type);
  if (numeric) {
    using NumericFn = int (*)(int, int, ZepCobolDescriptor*, ZepConversionContext*, uint32_t, int, const char*, char**,
                              int, int);
    operation = "COBOL to Numeric String Array";
    ok = Service<NumericFn>(t->CobolToNumericString)(s.callArgumentCount, index, Bridge(descriptors),
                                                     static_cast<ZepConversionContext*>(s.conversionContext),
                                                     options + 0x10000221, static_cast<int>(count), nullptr,
                                                     out.data(), 0, 0);
  } else {
    operation = "COBOL to String Array";
    ok = Service<CobolToStringFn>(t->CobolToString)(
        s.callArgumentCount, index, Bridge(descriptors), static_cast<ZepConversionContext*>(s.conversionContext),
        options + 0x220 + (App().stripTrailing ? 0x400000u : 0u), static_cast<int>(count), nullptr, out.data(), 0, 0,
        (options & 0x100) ? '0' : 0, 0);
  }
  // The type is restored before the failure test, so the caller's descriptor is intact on both
  // ways out.
  d.type = saved;
  s.conversionFailed = ok == 0;
  ConversionError(operation);
  if (ok == 0) return texts;
  for (char* text : out) {
    texts.emplace_back(text != nullptr ? text : "");
    if (!numeric) ConvertFromProgram(texts.back(), convert);
    if (asText && texts.back().empty() && !PictureHasSymbol14(d.picture)) texts.back() = "0";
  }
  return texts;
}

bool CheckArrayInProgramData(Descriptor* descriptors, int index, uint32_t count) {
  if (count == 0) return true;
  const Descriptor& d = descriptors[index];
  // The product is formed in 64 bits so that it cannot wrap: 65536 elements of 65536 bytes are
  // 4294967296, which would be 0 in 32 bits.
  const uint64_t bytes = static_cast<uint64_t>(count) * d.length;
  const RtCallBackTable* t = Table();
  const auto* base = t != nullptr && t->GetEsectBase != nullptr
                         ? static_cast<const uint8_t*>(reinterpret_cast<void* (*)()>(t->GetEsectBase)())
                         : nullptr;
  const auto* limit = t != nullptr && t->GetEsectLimit != nullptr
                          ? static_cast<const uint8_t*>(reinterpret_cast<void* (*)()>(t->GetEsectLimit)())
                          : nullptr;
  const auto* at = static_cast<const uint8_t*>(d.address);
  // The size is compared with the room left, which avoids computing an address past the end. With
  // the limit 40 bytes beyond the address, 5 elements of 8 bytes pass and 6 do not. A missing
  // base, limit or address fails the check.
  if (base != nullptr && at != nullptr && at >= base && at <= limit &&
      bytes <= static_cast<uint64_t>(limit - at)) {
    return true;
  }
  // The message takes a 32-bit length, so larger sizes are capped rather than cut to their low
  // bits.
  ArgSizeError(index + 1, static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX)));
  return false;
}

std::string ArgToStringOrDefault(const std::string& defaultValue, Descriptor* descriptors, int index, bool convert,
                                 uint32_t options) {
  // The pointer is never null, even for an empty default, so ReadText always treats the argument
  // as omissible here.
  return ReadText(descriptors, index, options, defaultValue.c_str(), convert);
}

// A digits value of -1 skips the size check. Otherwise the engine is asked first whether the field
// has room for that many digits, and if not the error is reported and the field is left unwritten.
void IntegerToArg(int32_t value, uint32_t options, int digits, Descriptor* descriptors, int index) {
  CallState& s = TheCallState();
  const RtCallBackTable* t = Table();
  if (t == nullptr) return;
  if (digits != -1 && Service<AssertFn>(t->AssertDigitsLeft)(s.callArgumentCount, index, Bridge(descriptors), options,
                                                              0xFFFF, static_cast<uint32_t>(digits)) <= 0) {
    DigitsError(digits, "Integer to COBOL", 0);
    return;
  }
  int ok = Service<IntegerToCobolFn>(t->IntegerToCobol)(s.callArgumentCount, index, Bridge(descriptors),
                                                         options + 0x2000, 0, &value, 0, 0, 4);
  s.conversionFailed = ok == 0;
  ConversionError("Integer to COBOL");
}

// The values must hold at least count elements, since the engine reads them straight from the
// array. The digits check comes before the write, as in IntegerToArg.
void UnsignedArrayToArg(const uint32_t* values, uint32_t options, int digits, Descriptor* descriptors, int index,
                        int count) {
  CallState& s = TheCallState();
  const RtCallBackTable* t = Table();
  if (t == nullptr) return;
  if (digits != -1 && Service<AssertFn>(t->AssertDigitsLeft)(s.callArgumentCount, index, Bridge(descriptors), options,
                                                              0xFFFF, static_cast<uint32_t>(digits)) <= 0) {
    DigitsError(digits, "Unsigned Integer to COBOL Array", 0);
    return;
  }
  int ok = Service<IntegerToCobolFn>(t->IntegerToCobol)(s.callArgumentCount, index, Bridge(descriptors),
                                                         options + 0x1002000, count, values, 0, 0, 4);
  s.conversionFailed = ok == 0;
  ConversionError("Unsigned Integer to COBOL Array");
}

void UnsignedToArg(uint32_t value, uint32_t options, int digits, Descriptor* descriptors, int index) {
  CallState& s = TheCallState();
  const RtCallBackTable* t = Table();
  if (t == nullptr) return;
  if (digits != -1 && Service<AssertFn>(t->AssertDigitsLeft)(s.callArgumentCount, index, Bridge(descriptors), options,
                                                              0xFFFF, static_cast<uint32_t>(digits)) <= 0) {
    DigitsError(digits, "Unsigned Integer to COBOL", 0);
    return;
  }
  // The extra 0x1000000 is the only difference from the options of IntegerToArg; ArgToUnsigned
  // adds the same bit when reading.
  int ok = Service<IntegerToCobolFn>(t->IntegerToCobol)(s.callArgumentCount, index, Bridge(descriptors),
                                                         options + 0x1002000, 0, &value, 0, 0, 4);
  s.conversionFailed = ok == 0;
  ConversionError("Unsigned Integer to COBOL");
}

void NumericStringToArg(const std::string& text, int length, Descriptor* descriptors, int index, uint32_t options) {
  CallState& s = TheCallState();
  const RtCallBackTable* t = Table();
  if (t == nullptr) return;
  if (length != -1 && Service<AssertFn>(t->AssertLength)(s.callArgumentCount, index, Bridge(descriptors), 0,
                                                          0xFFFFFFFFu, static_cast<uint32_t>(length)) <= 0) {
    LengthError("Numeric String to COBOL", length);
    return;
  }
  // The text is cut to length before it is filtered, so dropped characters count towards the
  // limit: "1,234.50" with length 5 keeps "1,234" and delivers "1234".
  size_t n = length == -1 ? text.size() : std::min(text.size(), static_cast<size_t>(length));
  std::string copy;
  for (size_t i = 0; i < n; ++i) {
    char c = text[i];
    // Digits, signs and the program's decimal point stay; grouping commas, blanks and currency
    // signs are dropped unless one of them is the decimal point.
    if (std::strchr("01234567890+-", c) != nullptr || c == App().decimalPoint) copy += c;
  }
  int ok = Service<NumericStringToCobolFn>(t->NumericStringToCobol)(s.callArgumentCount, index, Bridge(descriptors),
                                                                     options + 0x2000, 0, copy.c_str(), 0, 0);
  s.conversionFailed = ok == 0;
  ConversionError("NumericString to COBOL");
}

// The text is taken by value because the character conversion changes it in place. Numeric
// receivers are handed over before that conversion, since they take only digits, signs and the
// decimal point.
void StringToArg(std::string text, int length, Descriptor* descriptors, int index, bool convert, uint32_t options) {
  if (IsNumericCode(descriptors[index].type)) {
    NumericStringToArg(text, length, descriptors, index, options);
    return;
  }
  if (convert && App().oemConversion) {
    App().charsets.AnsiToOem(text.data(), text.data(), static_cast<long>(text.size()));
  }
  CallState& s = TheCallState();
  const RtCallBackTable* t = Table();
  if (t == nullptr) return;
  // length is the room the receiving field must have, with -1 for no check; the text itself is not
  // cut to it here.
  if (length != -1 && Service<AssertFn>(t->AssertLength)(s.callArgumentCount, index, Bridge(descriptors), 0,
                                                          0xFFFFFFFFu, static_cast<uint32_t>(length)) <= 0) {
    LengthError("String to COBOL", length);
    return;
  }
  uint32_t all = options + 0x2000 + (App().stripTrailing ? 0x400000u : 0u);
  int ok = Service<StringToCobolFn>(t->StringToCobol)(s.callArgumentCount, index, Bridge(descriptors), all, 0,
                                                       text.c_str(), 0, 0, 0, 0);
  s.conversionFailed = ok == 0;
  ConversionError("String to COBOL");
}

namespace {

// The window text of a form window's form, or "<Unknown>" without a form object.
std::string FormName(HWND formWindow) {
  return App().FormObject(formWindow) != nullptr ? window::GetWindowText(formWindow) : std::string("<Unknown>");
}

// The last form and control names from a control window's records.
void NameFromControl(HWND hwnd) {
  CKazRuntimeApp& app = App();
  HWND form = CKazRuntimeApp::GetFormWindow(window::GetParent(hwnd));
  // The form name changes only when the form has an object and the control carries its form
  // property; otherwise the previous name stays. The control name below is always replaced, by
  // "<Unknown>" if need be.
  if (form != 0 && app.FormObject(form) != nullptr &&
      window::GetProp(hwnd, PropertyName(kControlToFormData)) != 0) {
    app.lastFormName = window::GetWindowText(form);
  }
  auto* control = app.Find<CKazStdCtlData>(hwnd, kStandardControlData);
  app.lastControlName = control != nullptr ? control->name : "<Unknown>";
}

}  // namespace

// Accepts forms and controls alike and records their names for later messages. An invalid handle
// yields 0 whether or not it is reported, so callers can test the result.
uint32_t GetWindowHandleArg(Descriptor* descriptors, int index, bool report) {
  CKazRuntimeApp& app = App();
  HWND hwnd = ArgToUnsigned(descriptors, index, 0);
  if (CKazRuntimeApp::IsFormWindow(hwnd)) {
    app.lastFormName = FormName(hwnd);
  } else if (window::IsWindow(hwnd)) {
    NameFromControl(hwnd);
  }
  if (!window::IsWindow(hwnd)) {
    if (report) app.DeveloperError("Invalid window handle");
    return 0;
  }
  return hwnd;
}

uint32_t GetFormHandleArg(Descriptor* descriptors, int index, bool report) {
  CKazRuntimeApp& app = App();
  HWND hwnd = ArgToUnsigned(descriptors, index, 0);
  // Both tests depend on report. Without it the handle is returned as the program gave it, valid
  // or not, and only the recorded name falls back to "<Unknown>".
  if (report && (!window::IsWindow(hwnd) || !CKazRuntimeApp::IsFormWindow(hwnd))) {
    app.lastFormName = "<Unknown>";
    app.DeveloperError("Invalid form handle");
    return 0;
  }
  app.lastFormName = FormName(hwnd);
  return hwnd;
}

// Any existing window is accepted, a form included; an invalid one is always reported and gives 0.
uint32_t GetControlHandleArg(Descriptor* descriptors, int index) {
  CKazRuntimeApp& app = App();
  HWND hwnd = ArgToUnsigned(descriptors, index, 0);
  if (!window::IsWindow(hwnd)) {
    app.lastControlName = "<Unknown>";
    app.DeveloperError("Invalid control handle");
    return 0;
  }
  NameFromControl(hwnd);
  return hwnd;
}

// Reports a bad handle before returning false, so the caller need only stop.
bool CheckWindow(uint32_t handle) {
  if (window::IsWindow(handle)) return true;
  App().DeveloperError("Invalid window handle");
  return false;
}

bool CheckMenu(uint32_t handle) {
  if (window::IsMenu(handle)) return true;
  App().DeveloperError("Invalid menu handle");
  return false;
}

const char* FormVersionName(int32_t version) {
  static const struct {
    int32_t number;
    const char* text;
  } rows[] = {{869, "12.0"}, {865, "11.0"}, {862, "10.01"}, {860, "10.0"}, {820, "9.01 SP1"},
              {780, "9.01"}, {630, "9.0"},  {610, "4.0"},   {550, "3.10.00"}, {0, "3.00.00"}};
  // The rows run from high to low and the comparison is strict, so a version equal to a row's
  // number takes the next row: 866 gives "11.0" but 865 gives "10.01". Version 0 or less matches
  // no row.
  for (const auto& r : rows) {
    if (r.number < version) return r.text;
  }
  return "Pre-3.0";
}

const char* WorkCodeMnemonic(uint16_t code) {
  static const char* const names[] = {"NSE ", "NSU ", "NTS ", "NTC ", "NLS ", "NLC ", "NCS ", "NCU ", "NPP ",
                                      "NPS ", "NPU ", "NBS ", "NBU ", "bad ", "bad ", "bad ", "ANS ", "ANS ",
                                      "ABS ", "ABS ", "ANSE", "ABSE", "GRP ", "GRPV", "bad ", "PTR ", "bad ",
                                      "bad ", "bad ", "bad ", "bad ", "bad ", "OMIT"};
  // The code is the index, so the 33 entries must keep their places, with "bad " filling the gaps.
  // Each text, the one for codes above 32 included, is four characters wide.
  return code <= 32 ? names[code] : "??? ";
}

}  // namespace zep::kaz
