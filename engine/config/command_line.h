#pragma once
// The command-line parser: turns the command line, with the option strings stored for the
// program, into a byte sequence of option records (the format shared with the debugger front
// end), and splits a host's command line into the runtime thread's arguments.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/visibility.h"

namespace zep::engine {

// Record types.
inline constexpr uint8_t kRecUnknownOption = 0;
inline constexpr uint8_t kRecMainProgram = 1;
inline constexpr uint8_t kRecA = 2, kRecB = 3, kRecC = 4, kRecD = 5, kRecI = 6, kRecK = 7, kRecL = 8, kRecM = 9,
                         kRecS = 10, kRecT = 11, kRecX = 12, kRecV = 13, kRecQ = 14, kRecF = 15;
inline constexpr uint8_t kRecEnd = 127;
inline constexpr uint8_t kRecErrorBit = 0x80;
inline constexpr uint16_t kNoColumn = 65535;
inline constexpr size_t kMaxStringOption = 2048;

// Option record layout: big-endian 16-bit length, 16-bit column, type byte, NUL-ended value,
// NUL-ended error text.
struct OptionRecordView {
  uint16_t length;
  uint16_t column;
  uint8_t type;  // without the error bit
  bool error;
  const char* value;
  const char* errorText;
};
// Reads the record at `records` (at most `available` bytes); false when it is malformed.
bool ReadOptionRecord(const uint8_t* records, size_t available, OptionRecordView* view);

// The fill character of option F: one character as it is, or 0 to 255 in decimal, or in
// hexadecimal after "0x" when at least three characters long. False when not valid.
bool FillCharacterValue(std::string_view value, uint8_t* fill);

// Where the parser reads: the text, its length and the current position.
struct ParserSource {
  const char* text;
  uint32_t length;
  uint32_t position;
};

// The option strings stored for a program ("Options" of the "Defaults" properties and of the
// program's own); the registry properties install the provider. By default both are empty.
using ProgramOptionStringsProvider = void (*)(std::string_view programName, std::string* defaultsOptions,
                                              std::string* programOptions);
void SetProgramOptionStringsProvider(ProgramOptionStringsProvider provider);

// Result of one parse: the records (malloc'ed, owned by the caller; null when memory ran out),
// their used length, and whether any record is in error (or memory ran out).
struct ParsedRecords {
  uint8_t* buffer = nullptr;
  size_t length = 0;
  bool error = false;
};
ParsedRecords ParseCommandLine(ParserSource source);
// The start-up parse: true when no record is in error; *records = the buffer (null when
// memory ran out), which the caller frees with free().
bool ParseStartupCommandLine(ParserSource source, ParsedRecords* records);

// The runtime thread's arguments: argument 0 is the client module path; at most 21 arguments
// are split off, the last keeping the unsplit rest. A last "-WINDEBUG" is dropped; a last
// "-cb", "-cd" or "-cc..." argument is dropped and names the editor/debugger session.
struct SplitArguments {
  std::vector<std::string> arguments;
  bool sessionRequested = false;
  bool sessionModeD = false;
  bool sessionModeC = false;
  std::string sessionName;
};
SplitArguments SplitCommandLineArguments(std::string_view commandLine, const std::string& modulePath);
// Arguments 1 to n-1, each ended by a NUL: the source of the start-up parse.
std::string BuildArgumentBlock(const SplitArguments& split);

}  // namespace zep::engine

// Parses a NUL-ended command line as the engine's start does. *records receives a malloc'ed
// buffer that the caller frees with free(); *length its used length (0 without a buffer).
// True when no record is in error.
ZEP_EXPORT_C int _rtcom_ParseCommandLineForVirelle(const char* commandLine, uint8_t** records, uint32_t* length);
