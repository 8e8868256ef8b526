#pragma once
// The engine's message service: the built-in catalogue "RUN", expansion of insertion values,
// the seven shared insertion values, the message line and the display of long texts.
// Runtime thread only; the shared buffers and slots have no lock.
#include <cstddef>
#include <cstdint>

namespace zep::engine {

inline constexpr int kIvNumberOfEntries = 7;    // insertion slots 1 to 7
inline constexpr size_t kIvBufferSize = 80;     // own buffer of a slot: 79 characters + NUL
inline constexpr size_t kOsMsgHeaderSize = 10;  // "RUN0023E: "
inline constexpr int kRunMessageFirst = 1;
inline constexpr int kRunMessageCount = 234;
inline constexpr size_t kMessageBufferSize = 512;
inline constexpr size_t kMessageLineMax = 151;

// Message statuses.
inline constexpr int kMsgOk = 0;
inline constexpr int kMsgOutputFull = 1;
inline constexpr int kMsgTooManyValues = 16;
inline constexpr int kMsgBadFacility = 17;
inline constexpr int kMsgBadNumber = 18;
inline constexpr int kMsgNotFound = 19;

// ---- Lower level: catalogue look-up and formatting ----

// Formats catalogue message `number` of `facility` into the buffer; *length = characters
// stored (no NUL). Statuses 16 to 19 leave the failure text in the buffer.
int OsGetMessage(uint32_t* length, const char* facility, int number, uint32_t bufferSize, char* buffer,
                 int insertionCount, const char* const* insertionValues);
// Formats a caller's template the same way (no catalogue, no header).
int OsFormatMessage(uint32_t* length, const char* templateText, uint32_t bufferSize, char* buffer,
                    uint32_t templateLength, int insertionCount, const char* const* insertionValues);
// Finds catalogue entry `number`: its text past the kind letter, the kind letter, and the
// header "RUN%04d<kind>: " in a caller's buffer of at least kOsMsgHeaderSize + 1 bytes.
int OsFindMessage(int number, const char** text, char* kind, char* header);
// Expands `length` characters of `text` into output[*outputCount..limit). A reference %d with
// 1 <= d <= insertionCount is replaced by value d, copied verbatim (a value's own '%'
// characters are not expanded again). Returns 0, or 1 when the output became full.
int OsInsertMessageValues(const char* text, uint32_t length, char* output, uint32_t* outputCount, uint32_t limit,
                          int insertionCount, const char* const* insertionValues);
// Replaces the output by "Unable to %1 the system message" for statuses 16 to 19.
void OsReportMessageFailure(int status, uint32_t* length, uint32_t bufferSize, char* buffer);
// The catalogue is built in: opening and closing the message system always succeed.
bool OsMessageSystemReady();

// ---- Engine level ----

// Formats message `number` with the first `ivCount` shared insertion values into the shared
// 512-byte message buffer. The text is not NUL-ended and stays valid until the next fetch.
int FetchRunMessage(int number, int ivCount, uint32_t* length, const char** text);
// As FetchRunMessage, but for statuses 17 and 19 the text is "Error".
int FetchRunMessageOrError(int number, int ivCount, uint32_t* length, const char** text);
// Fetches and shows a message with DisplayLongMessage.
void DisplayRunMessage(int number, int ivCount);

// Points the seven slots at their own buffers and clears the buffers.
void ClearInsertionValues();
const char* GetInsertionValue(int n);
// Points slot n at the caller's text (no copy); the text must outlive its use.
void SetInsertionValue(int n, const char* text);
// Copies at most 79 characters of `text` into the buffer slot n points at (NUL-padded). Use
// this for texts of the caller's that do not outlive the call.
void CopyInsertionValue(int n, const char* text, size_t length);
// Formats message `number` with the current values and copies at most 79 characters of it to
// the text slot n points at.
void SetInsertionFromMessage(int n, int number, int ivCount);
// The seven slots, for callers that format with OsGetMessage themselves.
const char* const* InsertionValueTable();

// Message line: at most 151 characters; appends beyond that are dropped silently.
void MessageLineStart();
void MessageLineAppendChars(const char* text, size_t n);
void MessageLineAppend(const char* text);
void MessageLineAppendChar(char c);
const char* MessageLineText();
size_t MessageLineLength();
// Shows the message line as one console line (a DISPLAY request of the terminal layer).
void DisplayMessageLine();
// Message line = text, then DisplayMessageLine.
void DisplayMessageText(const char* text);
// Shows a text in lines of at most 79 characters, broken at blanks; while message reporting
// runs the text is also kept in the termination text and the terminal-messages log.
void DisplayLongMessage(const char* text, size_t length);
// "KV/COBOL: Operating System Initialization Error.  OS Error Code: <code>" as one line.
void ReportOsInitError(int code);

// Replaces the console as the place where message lines go (the debugger front end, tests);
// null restores the console.
using MessageLineDisplay = void (*)(const char* text, size_t length);
void SetMessageLineDisplay(MessageLineDisplay display);
// The console itself: the terminal layer's message line, installed by the host at start-up
// (without it, and without a replacement, message lines go nowhere).
void SetConsoleLineDisplay(MessageLineDisplay console);

// Set when an error report or message screen begins; never cleared in a run.
void SetMessageReporting();
bool MessageReportingActive();

// Receives each entry for the terminal-messages log while message reporting runs. The log
// module installs it; without one nothing is logged.
using TerminalLogSink = void (*)(const char* text, size_t length);
void SetTerminalLogSink(TerminalLogSink sink);

// Clears the flags, the insertion values and the message line (a new run in-process).
void ResetMessageState();

}  // namespace zep::engine
