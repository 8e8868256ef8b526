#pragma once
// The file I/O trace: a module of the file layer opens a trace under its module name ("INX",
// "IODISK", "BlockWrite") and gets a trace set and its module value (a mask of events, or a
// count); it then writes entry, exit and free text lines to the set for the events its mask
// selects. Settings come from the machine registry key
// "Software\Tarvel Software Corporation\KV/COBOL\CurrentVersion\Trace", then from
// KV_IO_TRACE_OPTIONS (NAME=VALUE entries separated by ',' or ';') and KV_IO_TRACE_OUTPUT.
//
// Destinations: "stdout", "stderr", "debug" (the debugger output; on this platform a sink
// that writes to standard error unless one is installed), or a file path whose first "%PID"
// becomes the process id in lower-case hexadecimal. Sets that name the same destination
// (ignoring case) share one output.
//
// Tracing never changes the outcome of a file operation: every call keeps errno. Runtime
// thread only; no lock.
#include <cstddef>
#include <cstdint>

namespace zep::engine {

struct IoTraceSet;

inline constexpr size_t kIoTraceSetCount = 5;
inline constexpr size_t kIoTraceOutputCount = 15;

// The trace set of the module, or null when the module is not traced; *moduleValue is
// written only when a set is returned.
IoTraceSet* IoTraceOpen(const char* moduleName, uint32_t* moduleValue);
// Releases the set (null allowed) and the outputs that no other set uses.
void IoTraceClose(IoTraceSet* set);

// ">routine(format)" with the arguments formatted into it.
void IoTraceEntry(IoTraceSet* set, const char* routine, const char* format, ...) __attribute__((format(printf, 3, 4)));
// "<routine -> result." or, with a detail format, "<routine -> result; detail.".
void IoTraceExit(IoTraceSet* set, const char* routine, const char* detailFormat, int32_t result, ...);
// A free text line; the caller ends it with its own newline.
void IoTraceText(IoTraceSet* set, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Looks `name` up in an options text and copies its value (or the default) into out, at
// most room - 1 characters, always terminated.
void IoTraceGetOption(const char* options, const char* name, const char* defaultValue, char* out, size_t room);

// Receives the texts written to the "debug" output (null: standard error).
using IoTraceDebugSink = void (*)(const char* text);
void IoTraceSetDebugSink(IoTraceDebugSink sink);

}  // namespace zep::engine
