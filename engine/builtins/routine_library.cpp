// The shared parts of the built-in routines: argument classes and access, the rejection, the
// routine conversion context and the argument-error texts of the development mode.
#include "engine/builtins/routine_library.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/base/messages.h"
#include "engine/builtins/bridge.h"
#include "engine/interp/arguments.h"
#include "engine/interp/descriptors.h"
#include "engine/core/rsa.h"
#include "engine/interp/run_unit.h"

namespace zep::engine {

namespace {

// FailRoutine sets this bit in the ExecFlags of the RSA after it has closed the conversion.
constexpr uint32_t kExecErrorReportFlag = 0x0400;
constexpr uint32_t kMaxPictureSearch = 512;

// The string is built on first use and keeps its text until ComposeRoutineError stores the next
// one, so a reference from LastRoutineErrorText changes with it.
std::string& LastError() {
  static std::string text;
  return text;
}

// One conversion serves all routines: the checks and converters below take the argument count and
// descriptors from here, so EnterRoutine or BeginRoutineConversion must run before them.
RoutineConversion conversion;

bool IsWhiteSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Gives false for a descriptor without a dope, a null address or any numeric fault; the callers
// turn that into 0.
bool LoadArgument(const CobolDescriptor& d, NumericAccumulator* a) {
  Dope dope;
  if (!DopeFromDescriptor(dope, d) || d.address == nullptr) return false;
  return LoadNumeric(*a, dope) == NumericFault::kNone;
}

ZepCobolDescriptor* Bridged() { return ToBridge(conversion.descriptors); }

}  // namespace

// ---- Classes ----

bool IsNonnumericArgument(const CobolDescriptor& d) {
  return d.type != kOmittedWorkCode && d.type < kWorkCodeCount &&
         DataTypeOf(static_cast<WorkCode>(d.type)) == DataType::kNonNumeric;
}
bool IsNumericArgument(const CobolDescriptor& d) {
  // A pointer and the codes 13 to 15 are refused whatever DataTypeOf says of them, so an argument
  // that is not nonnumeric need not be numeric.
  return d.type < kWorkCodeCount && d.type != static_cast<uint16_t>(WorkCode::kPTR) &&
         DataTypeOf(static_cast<WorkCode>(d.type)) != DataType::kNonNumeric && !(d.type >= 13 && d.type <= 15);
}
bool IsPointerArgument(const CobolDescriptor& d) {
  return d.type == static_cast<uint16_t>(WorkCode::kPTR) && d.length == kPointerItemLength;
}
bool IsOmittedArgument(const CobolDescriptor& d) { return d.type == kOmittedWorkCode; }
bool IsGroupArgument(const CobolDescriptor& d) { return d.type == static_cast<uint16_t>(WorkCode::kGRP); }

// The count is tested first, so no descriptor past the list is read. An argument left off the end
// and one passed as omitted look the same to the caller.
bool ArgumentGiven(uint16_t count, const CobolDescriptor* arguments, unsigned i) {
  return i < count && !IsOmittedArgument(arguments[i]);
}

// ---- Development mode ----

uint32_t& DevelopmentModeFlag() {
  static uint32_t flag = 0;
  return flag;
}
bool DevelopmentModeOn() { return DevelopmentModeFlag() != 0; }

// ---- Rejection ----

int32_t FailRoutine() {
  EndRoutineConversion();
  TheRsa().ExecFlags |= kExecErrorReportFlag;
  return 1;
}

// ---- Argument functions ----

int32_t ArgumentToInteger(const CobolDescriptor& d) {
  NumericAccumulator a;
  if (!LoadArgument(d, &a)) return 0;
  int32_t value = 0;
  NumToInt32(a, value);
  return value;
}

// The result is a NumericFault as a number: kBadDescriptor when there is no dope or address,
// otherwise what StoreNumeric reports. The value goes in with scale 0.
unsigned IntegerToArgument(const CobolDescriptor& d, int32_t value) {
  Dope dope;
  if (!DopeFromDescriptor(dope, d) || d.address == nullptr) return static_cast<unsigned>(NumericFault::kBadDescriptor);
  NumericAccumulator a;
  NumFromInt32(a, 0, value);
  return static_cast<unsigned>(StoreNumeric(a, dope));
}

uint32_t ArgumentToBits(const CobolDescriptor& d) {
  NumericAccumulator a;
  if (!LoadArgument(d, &a) || !NumIsValid(a)) return 0;
  // The digits as an integer: the mantissa, whatever the scale.
  return uint32_t{a.limbs[0]} | uint32_t{a.count > 1 ? a.limbs[1] : static_cast<uint16_t>(0)} << 16;
}

// Big-endian layout: base in bytes 0 to 7, offset in 12 to 15, size in 20 to 23. The clearing
// comes first because the gaps at 8 to 11 and 16 to 19 are not written otherwise.
void WritePointerItem(void* destination, const PointerValue& value) {
  auto* p = static_cast<uint8_t*>(destination);
  std::memset(p, 0, kPointerItemLength);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(value.base >> (56 - 8 * i));
  for (int i = 0; i < 4; ++i) p[12 + i] = static_cast<uint8_t>(value.offset >> (24 - 8 * i));
  for (int i = 0; i < 4; ++i) p[20 + i] = static_cast<uint8_t>(value.size >> (24 - 8 * i));
}

PointerValue ReadPointerItem(const void* source) {
  const auto* p = static_cast<const uint8_t*>(source);
  PointerValue v;
  bool spaces = true;
  // An item filled with spaces counts as unset and gives a default PointerValue; without this test
  // its bytes would be read as the base 0x2020202020202020.
  for (uint32_t i = 0; i < kPointerItemLength; ++i) spaces = spaces && p[i] == ' ';
  if (spaces) return v;
  for (int i = 0; i < 8; ++i) v.base = v.base << 8 | p[i];
  for (int i = 0; i < 4; ++i) v.offset = v.offset << 8 | p[12 + i];
  for (int i = 0; i < 4; ++i) v.size = v.size << 8 | p[20 + i];
  return v;
}

void StorePointerValue(const void* address, uint32_t length, void* destination) {
  PointerValue v;
  v.base = reinterpret_cast<uintptr_t>(address);
  // A null address is stored with size 0, whatever length was passed.
  v.size = address != nullptr ? length : 0;
  WritePointerItem(destination, v);
}

// Only trailing white space is cut: "  AB  " becomes "  AB", and an all-blank item becomes an
// empty string. A NUL byte is not white space and stops the trimming.
std::string ArgumentToText(const CobolDescriptor& d) {
  if (d.address == nullptr) return {};
  const auto* p = static_cast<const uint8_t*>(d.address);
  uint32_t n = d.length;
  while (n > 0 && IsWhiteSpace(p[n - 1])) --n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

// On entry count is the number of texts wanted, on return the number found. The texts are pointers
// into the area, not copies, so the area must outlive them. A count above 9 returns with count and
// texts untouched.
void SplitInsertionTexts(const uint8_t* area, uint32_t areaLength, int* count, const char** texts) {
  if (*count > 9) return;
  int found = 0;
  uint32_t start = 0;
  while (found < *count && area != nullptr) {
    const void* nul = areaLength > start ? std::memchr(area + start, 0, areaLength - start) : nullptr;
    if (nul == nullptr) break;
    const uint32_t at = static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - area);
    // For "A", NUL, "B", NUL in 4 bytes, the NUL at 1 is accepted but the one at 3 is the last
    // byte, so only "A" is found; a fifth byte would let "B" through.
    if (at + 1 >= areaLength) break;  // the terminator must lie before the area's last byte
    texts[found++] = reinterpret_cast<const char*>(area + start);
    start = at + 1;
  }
  *count = found;
}

// The length includes the terminator: one found at index 5 gives 6. No picture, or no terminator
// within the bound, gives 0.
uint32_t PictureStringLength(const CobolDescriptor& d) {
  if (d.picture == nullptr) return 0;
  const auto* p = static_cast<const uint8_t*>(d.picture);
  const uint8_t terminator = d.type == static_cast<uint16_t>(WorkCode::kNSE) ? 0xF8 : 0x0F;
  // The picture comes from the object program: the search is bounded.
  for (uint32_t i = 2; i < kMaxPictureSearch; ++i) {
    // The scan starts at index 2, so a terminator value in the first two bytes does not end the
    // picture.
    if (p[i] == terminator) return i + 1;
  }
  return 0;
}

// The first 10 bytes are written without looking at blockLength, so the block must hold at least
// those. The two pointer items follow only if they fit whole: the data address ends at 34, the
// picture at 58.
void FillArgumentDescription(uint8_t* block, uint32_t blockLength, const CobolDescriptor& d) {
  StoreBe16(block, d.type);
  for (int i = 0; i < 4; ++i) block[2 + i] = static_cast<uint8_t>(d.length >> (24 - 8 * i));
  // The digits are sign-extended from 8 bits, so 0xFF is stored as 0xFFFF, that is -1.
  StoreBe16(block + 6, static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(d.digits))));
  StoreBe16(block + 8, static_cast<uint16_t>(static_cast<int16_t>(d.scale)));
  if (blockLength >= 34) StorePointerValue(d.address, d.length, block + 10);
  if (blockLength >= 58) {
    if (d.picture == nullptr) {
      StorePointerValue(nullptr, 0, block + 34);
    } else {
      PointerValue v;
      v.base = reinterpret_cast<uintptr_t>(d.picture);
      // When no terminator is found the item still carries the picture's address, with size 0.
      v.size = PictureStringLength(d);
      WritePointerItem(block + 34, v);
    }
  }
}

// ---- Argument-error texts ----

const std::string& LastRoutineErrorText() { return LastError(); }

// Outside the development mode nothing is shown and the last text stays as it was. A full text
// reads: Error in number of arguments, then on the next line the calling program with line and
// statement.
void ComposeRoutineError(const std::string& first, const char* second, const char* third, const char* extra) {
  if (!DevelopmentModeOn()) return;
  std::string program;
  uint32_t line = 0, statement = 0;
  const ArgumentList* list = TheRsa().Arguments;
  if (list != nullptr && list->caller != nullptr) {
    std::string_view name = list->caller->Name();
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    program = std::string(name);
    line = list->statementLine + (list->caller->loaded != nullptr ? list->caller->loaded->lineBase : 0);
    statement = list->statementIndex;
  }
  // The variable-length parts are sized exactly; the 512 covers the fixed words, the numbers and
  // the second and third texts. Anything longer is cut by snprintf, not written past the end.
  std::vector<char> text(first.size() + program.size() + 512 + (extra != nullptr ? std::strlen(extra) : 0));
  if (extra != nullptr) {
    std::snprintf(text.data(), text.size(), "%s %s %s.\n%s\nCalled from \"%.*s\" at %d:%d.", first.c_str(), second,
                  third, extra, static_cast<int>(program.size()), program.data(), static_cast<int>(line),
                  static_cast<int>(statement));
  } else {
    std::snprintf(text.data(), text.size(), "%s %s %s.\nCalled from \"%.*s\" at %d:%d.", first.c_str(), second, third,
                  static_cast<int>(program.size()), program.data(), static_cast<int>(line),
                  static_cast<int>(statement));
  }
  LastError() = text.data();
  // Shown on the message line, one line per line of the text.
  size_t start = 0;
  const std::string& all = LastError();
  // For "a", newline, "b" the passes start at 0 and 2, and the next start, 4, is past the size 3.
  // With <= an empty text still shows one empty line.
  while (start <= all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    DisplayMessageText(all.substr(start, end - start).c_str());
    start = end + 1;
  }
}

// Both bounds are inclusive.
bool CheckArgumentCount(int minimum, int maximum) {
  const int count = conversion.count;
  if (count >= minimum && count <= maximum) return true;
  ComposeRoutineError("Error in", "number of", "arguments");
  return false;
}

// The converters report success as nonzero; kind only names the conversion in the error text.
bool CheckConversion(int result, const char* kind) {
  if (result) return true;
  ComposeRoutineError("Error in", kind, "conversion");
  return false;
}

// ---- Routine conversion context ----

RoutineConversion& TheRoutineConversion() { return conversion; }

// Sets the call's data without opening a context, enough for the count check. The descriptors are
// kept by pointer and must stay valid while the routine runs.
void EnterRoutine(const char* name, uint16_t count, CobolDescriptor* descriptors) {
  conversion.name = name;
  conversion.count = count;
  conversion.descriptors = descriptors;
}

bool BeginRoutineConversion(const char* name, uint16_t count, CobolDescriptor* descriptors) {
  EnterRoutine(name, count, descriptors);
  conversion.open = true;
  DiagnosticMode(DevelopmentModeOn() ? 1 : 65535);
  if (!ConversionStartup(count, &conversion.context, name, 0x700)) {
    // Cleared so that EndRoutineConversion does not clean up a context whose startup failed. The
    // open mark stays set until that call, so the failing path needs it too, directly or through
    // FailRoutine.
    conversion.context = nullptr;
    ComposeRoutineError("Error in", "initializing argument", "conversion");
    return false;
  }
  return true;
}

void EndRoutineConversion() {
  if (conversion.context != nullptr) {
    // The cleanup takes the count from the shared context, so EnterRoutine must not change it
    // between the startup and this call.
    ConversionCleanup(conversion.count, conversion.context);
    conversion.context = nullptr;
  }
  conversion.open = false;
}

bool RoutineArgInteger(int index, int32_t defaultValue, int32_t* out) {
  // The converter wants the address of a pointer to the result, so out is first copied into a
  // local.
  void* target = out;
  return CheckConversion(
      CobolToInteger(conversion.count, index, Bridged(), 0x02001260, 0, defaultValue, &target, 0, 0, 4),
      "COBOL to Integer");
}

// Differs from RoutineArgInteger in lacking the option bits 0x02001000 and in having no default of
// the caller's; the two string forms differ in the same way.
bool RoutineArgIntegerRequired(int index, int32_t* out) {
  void* target = out;
  return CheckConversion(CobolToInteger(conversion.count, index, Bridged(), 0x00000260, 0, 0, &target, 0, 0, 4),
                         "COBOL to Integer");
}

bool RoutineArgFloat(int index, double defaultValue, float* out) {
  void* target = out;
  return CheckConversion(CobolToFloat(conversion.count, index, Bridged(), 0x02001220, 0, defaultValue, &target, 0, 4),
                         "COBOL to Float");
}

// Unlike the numeric forms this hands over conversion.context, so BeginRoutineConversion must have
// succeeded first.
bool RoutineArgString(int index, const char* defaultString, char** out) {
  return CheckConversion(CobolToString(conversion.count, index, Bridged(), conversion.context, 0x02401220, 0,
                                       defaultString, out, 0, 0, 0, 0),
                         "COBOL to String");
}

bool RoutineArgStringRequired(int index, char** out) {
  return CheckConversion(
      CobolToString(conversion.count, index, Bridged(), conversion.context, 0x00400220, 0, nullptr, out, 0, 0, 0, 0),
      "COBOL to String");
}

namespace {

// A negative b means the format has one number. A format with two, such as kNeedDecimal, must get
// b of 0 or more: 5 and 2 give PIC 9(5)V9(2).
std::string ReceivingText(const char* picture, int a, int b = -1) {
  char text[160];
  if (b < 0)
    std::snprintf(text, sizeof text, picture, a);
  else
    std::snprintf(text, sizeof text, picture, a, b);
  return text;
}

// The closing "In" is completed by the words ComposeRoutineError adds, as in "In Integer to COBOL
// conversion."
constexpr char kNeedInteger[] = "Receiving field too small, need at least PIC 9(%d).\nIn";
constexpr char kNeedDecimal[] = "Receiving field too small, need at least PIC 9(%d)V9(%d).\nIn";
constexpr char kNeedText[] = "Receiving field too small, need at least PIC X(%d).\nIn";

}  // namespace

bool RoutineSetInteger(int32_t value, int index, int digits, uint32_t options) {
  // The size is checked before converting, so a short field gets a text naming the picture it
  // needs: digits 4 asks for PIC 9(4).
  if (!AssertDigitsLeft(conversion.count, index, Bridged(), options, 65535, static_cast<uint32_t>(digits))) {
    ComposeRoutineError(ReceivingText(kNeedInteger, digits), "Integer to COBOL", "conversion");
    return false;
  }
  return CheckConversion(IntegerToCobol(conversion.count, index, Bridged(), options | 0x2000, 0, &value, 0, 0, 4),
                         "Integer to COBOL");
}

bool RoutineSetIntegerOptional(int32_t value, int index, int digits, uint32_t options) {
  // An absent or omitted receiver counts as success. Index -1 reads the descriptor just before the
  // first, so that element must exist; lower indexes go to RoutineSetInteger without this test.
  if (index >= conversion.count || (index >= -1 && conversion.descriptors[index].type == kOmittedWorkCode)) {
    return true;
  }
  return RoutineSetInteger(value, index, digits, options);
}

bool RoutineSetFloat(float value, int index, int leftDigits, int rightDigits) {
  const bool left = AssertDigitsLeft(conversion.count, index, Bridged(), 0, 65535, static_cast<uint32_t>(leftDigits));
  // The right side is checked only once the left has passed, but the error text names both sizes,
  // or just the left when no decimals are needed.
  const bool right =
      left && AssertDigitsRight(conversion.count, index, Bridged(), 0, 65535, static_cast<uint32_t>(rightDigits));
  if (!left || !right) {
    ComposeRoutineError(rightDigits != 0 ? ReceivingText(kNeedDecimal, leftDigits, rightDigits)
                                         : ReceivingText(kNeedInteger, leftDigits),
                        "Float to COBOL", "conversion");
    return false;
  }
  return CheckConversion(FloatToCobol(conversion.count, index, Bridged(), 0x2000, 0, &value, 0, 4), "Float to COBOL");
}

// The length is the least size the receiving field must have, not the length of the text.
bool RoutineSetString(const char* text, int index, uint32_t length) {
  if (!AssertLength(conversion.count, index, Bridged(), 0, 65535, length)) {
    ComposeRoutineError(ReceivingText(kNeedText, static_cast<int>(length)), "String to COBOL", "conversion");
    return false;
  }
  return CheckConversion(StringToCobol(conversion.count, index, Bridged(), 0x00402000, 0, text, 0, 0, 0, 0),
                         "String to COBOL");
}

bool RoutineSetCharacter(char character, int index) {
  CobolDescriptor d;
  // A missing argument or a field of length 0 fails here without composing an error text.
  if (!BridgeArgument(conversion.count, index, Bridged(), &d) || d.length == 0) return false;
  const char text[2] = {character, '\0'};
  return CheckConversion(StringToCobol(conversion.count, index, Bridged(), 0x00C02000, 0, text, 0, 0, 0, 0),
                         "Character to COBOL");
}

// Leaves the arguments and the shared conversion alone and returns 0, where FailRoutine gives 1.
int32_t NullRoutine(const char*, uint16_t, CobolDescriptor*, int32_t) { return 0; }

}  // namespace zep::engine
