#pragma once
// Instrumentation: file-activity records sent to an outside monitor's datagram socket, and
// statement counts per program written at the end of the run as count files ("NAME.CNT").
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/file_activity.h"

namespace zep::engine {

// ---- File-activity records ----

// KV_INSTRUMENTATION_OPTIONS: a decimal, 0x hexadecimal or 0-led octal number whose low 4 bits
// select the kinds; anything else, or low bits of 0, leaves the default 9.
uint32_t ParseInstrumentationOptions(const char* text);

// The record of one activity (little-endian, its length a multiple of 4).
std::vector<uint8_t> BuildActivityRecord(const FileActivity& activity, uint32_t ticks, uint32_t process,
                                         uint16_t sequence, std::string_view station);

// The private per-user directory of the engine's sockets: $XDG_RUNTIME_DIR, else /tmp/zep-UID
// (created with mode 0700; refused when it is not a directory of ours with that mode). Empty
// when there is none.
std::string PrivateRuntimeDirectory();
// The socket path of a monitor name: its last component (after "\" or "/"), which must be
// letters, digits, "_", "-", "." or "@", in the private directory. Empty when unusable.
std::string InstrumentationSocketPath(std::string_view name);

// Opens the monitor socket named by KV_INSTRUMENTATION_MAILSLOT and turns the records on.
void OsInitInstrumentation();
// Closes it and turns the records off.
void OsEndInstrumentation();
// Writes one record when the records are on; true when the whole record was sent.
bool OsWriteInstrumentationRecord(const FileActivity& activity);
// Whether the records are on.
bool InstrumentationRecordsOn();

// ---- Statement counts ----

struct InstrProgram {
  std::string_view name;  // at most 30 characters are kept
  uint32_t first_line = 0;
  uint32_t last_line = 0;
};

// The runtime error of a record that cannot be made.
inline constexpr uint32_t kInstrCountError = 25520;

// Counts a statement (kind 'P', 'X' or 'S'; line relative to the program's first line;
// statement index within the line). False when the program's record cannot be made (its line
// range is 0 or above 16,777,215, or memory is short): the caller raises kInstrCountError.
bool InstrCountStatement(const InstrProgram& program, char kind, uint32_t line, uint32_t statement);
// The records, first to last (for tests and the count files): the record bytes from byte 12 on
// (program name at 0, lines at 30 and 34, counts at 38 and 42, entries from 50).
std::vector<std::vector<uint8_t>> InstrCountRecords();
// The count file name of a program: the name up to its first blank (at most 30 characters),
// with path separators and other characters that could leave the directory replaced by "_",
// then ".CNT"; empty for an empty name.
std::string InstrCountFileName(std::string_view program_name);
// The 10-byte records of a program's count file.
std::vector<uint8_t> InstrCountFileRecords(const std::vector<uint8_t>& record);
// Writes and releases every record (end of the run), each file's progress on the message line.
void InstrWriteCountFiles();
// Counts a statement of the current program (the debugger's statement hook); raises
// kInstrCountError when its record cannot be made.
void InstrCountCurrentStatement(char kind, uint32_t line, uint32_t statement);
// Drops the records without writing them.
void InstrFreeCounts();

}  // namespace zep::engine
