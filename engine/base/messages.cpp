#include "engine/base/messages.h"

// Placeholder bodies; the message service follows.
namespace zep::engine {
int OsGetMessage(uint32_t* length, const char*, int, uint32_t, char*, int, const char* const*) { *length = 0; return 0; }
int OsFormatMessage(uint32_t* length, const char*, uint32_t, char*, uint32_t, int, const char* const*) { *length = 0; return 0; }
int OsFindMessage(int, const char**, char*, char*) { return kMsgNotFound; }
int OsInsertMessageValues(const char*, uint32_t, char*, uint32_t*, uint32_t, int, const char* const*) { return 0; }
void OsReportMessageFailure(int, uint32_t*, uint32_t, char*) {}
bool OsMessageSystemReady() { return true; }
int FetchRunMessage(int, int, uint32_t* length, const char** text) { *length = 0; *text = ""; return 0; }
int FetchRunMessageOrError(int, int, uint32_t* length, const char** text) { *length = 0; *text = ""; return 0; }
void DisplayRunMessage(int, int) {}
void ClearInsertionValues() {}
const char* GetInsertionValue(int) { return ""; }
void SetInsertionValue(int, const char*) {}
void CopyInsertionValue(int, const char*, size_t) {}
void SetInsertionFromMessage(int, int, int) {}
const char* const* InsertionValueTable() { static const char* t[7] = {"", "", "", "", "", "", ""}; return t; }
void MessageLineStart() {}
void MessageLineAppendChars(const char*, size_t) {}
void MessageLineAppend(const char*) {}
void MessageLineAppendChar(char) {}
const char* MessageLineText() { return ""; }
size_t MessageLineLength() { return 0; }
void DisplayMessageLine() {}
void DisplayMessageText(const char*) {}
void DisplayLongMessage(const char*, size_t) {}
void ReportOsInitError(int) {}
void SetMessageReporting() {}
bool MessageReportingActive() { return false; }
void SetTerminalLogSink(TerminalLogSink) {}
}  // namespace zep::engine
