/*
 * Turns message numbers or templates and their insertion values into text and sends it out line by
 * line. Values are placed in shared slots first, then a fetch expands the catalogue entry into one
 * shared buffer, and the display routines cut that text into lines and pass each to the installed
 * display or, without one, to the console. Fetched texts are counted, not null-terminated, so the
 * length must travel with the pointer. The slots, the buffer and the line are process-wide without
 * a lock, and a fetched text must be used before the next fetch replaces it.
 */
#include "engine/base/messages.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "engine/base/internal_failure.h"
#include "engine/base/message_catalogue.h"
#include "engine/base/runtime_errors.h"

namespace zep::engine {

namespace {

constexpr int kMaxFormatValues = 9;
constexpr size_t kLongMessageLine = 79;
// Lowest index at which a blank may end a line, so that an early blank followed by a very long
// word does not leave a tiny line.
constexpr size_t kLongMessageMinBreak = 21;

// The shared state of the message service.
char insertionBuffers[kIvNumberOfEntries][kIvBufferSize];
const char* insertionSlots[kIvNumberOfEntries] = {insertionBuffers[0], insertionBuffers[1], insertionBuffers[2],
                                                  insertionBuffers[3], insertionBuffers[4], insertionBuffers[5],
                                                  insertionBuffers[6]};
char messageBuffer[kMessageBufferSize];
char messageLine[kMessageLineMax + 1];
size_t messageLineCount = 0;
// While set, long messages are also saved as the termination text and offered to the log sink.
bool messageReporting = false;
bool failureShown = false;
TerminalLogSink terminalLogSink = nullptr;
MessageLineDisplay messageLineDisplay = nullptr;
MessageLineDisplay consoleLineDisplay = nullptr;

bool StoreChar(char c, char* output, uint32_t* count, uint32_t limit) {
  if (*count >= limit) return false;
  output[(*count)++] = c;
  return true;
}

// Compares the first three characters without regard to case and ignores what follows them. A
// shorter name fails at its terminator, before anything past it is read.
bool SameFacility(const char* facility, const char* expected) {
  if (facility == nullptr) return false;
  for (size_t i = 0; i < 3; ++i) {
    const unsigned char a = static_cast<unsigned char>(facility[i]);
    if (std::toupper(a) != std::toupper(static_cast<unsigned char>(expected[i]))) return false;
    if (a == 0) return false;
  }
  return true;
}

void CheckSlotNumber(int n) {
  ZEP_ASSERT(n > 0);
  ZEP_ASSERT(n <= kIvNumberOfEntries);
}

}  // namespace

// ---- Lower level ----

int OsInsertMessageValues(const char* text, uint32_t length, char* output, uint32_t* outputCount, uint32_t limit,
                          int insertionCount, const char* const* insertionValues) {
  uint32_t i = 0;
  while (i < length) {
    const char c = text[i];
    // A marker counts only with a digit from 1 to insertionCount; others are copied as plain text.
    // "%1 %2." with the values "" and "x" gives "x.", and with the single value "a" it gives "a
    // %2.".
    if (c == '%' && i + 1 < length && text[i + 1] >= '1' && text[i + 1] <= '9' && text[i + 1] - '0' <= insertionCount) {
      const char* value = insertionValues != nullptr ? insertionValues[text[i + 1] - '1'] : nullptr;
      if (value == nullptr || *value == '\0') {
        // An empty value leaves no double blank: "%d " goes as a whole.
        i += (i + 2 < length && text[i + 2] == ' ') ? 3 : 2;
        continue;
      }
      // The value is program or caller data: copied as it is, never expanded again.
      for (const char* v = value; *v != '\0'; ++v) {
        if (!StoreChar(*v, output, outputCount, limit)) return kMsgOutputFull;
      }
      i += 2;
      continue;
    }
    if (!StoreChar(c, output, outputCount, limit)) return kMsgOutputFull;
    ++i;
  }
  return kMsgOk;
}

void OsReportMessageFailure(int status, uint32_t* length, uint32_t bufferSize, char* buffer) {
  const char* verb = nullptr;
  switch (status) {
    case kMsgTooManyValues:
    case kMsgBadFacility:
      verb = "format";
      break;
    case kMsgBadNumber:
      verb = "fetch";
      break;
    case kMsgNotFound:
      verb = "find";
      break;
    // Success and a full output end here, so the text so far, complete or cut, is kept. The other
    // statuses replace it with a sentence such as "Unable to fetch the system message".
    default:
      return;
  }
  static const char kFailure[] = "Unable to %1 the system message";
  *length = 0;
  OsInsertMessageValues(kFailure, sizeof kFailure - 1, buffer, length, bufferSize, 1, &verb);
}

int OsFindMessage(int number, const char** text, char* kind, char* header) {
  const char* entry = RunMessageEntry(number);
  if (entry == nullptr) return kMsgBadNumber;
  *kind = entry[0];
  *text = entry + 1;
  // Three letters, four digits, the kind and ": " make 10 characters, as in "RUN0232I: " for
  // number 232. The assertion below ties this to the size the callers reserve.
  const int written = std::snprintf(header, kOsMsgHeaderSize + 1, "%3.3s%.4d%c: ", kRunFacility, number, *kind);
  ZEP_ASSERT(written == static_cast<int>(kOsMsgHeaderSize));
  return kMsgOk;
}

int OsGetMessage(uint32_t* length, const char* facility, int number, uint32_t bufferSize, char* buffer,
                 int insertionCount, const char* const* insertionValues) {
  *length = 0;
  int status = kMsgOk;
  if (!SameFacility(facility, kRunFacility)) {
    status = kMsgBadFacility;
  } else {
    const char* text = nullptr;
    char kind = 0;
    char header[kOsMsgHeaderSize + 1];
    status = OsFindMessage(number, &text, &kind, header);
    if (status == kMsgOk) {
      if (kind == 'W' || kind == 'E') {
        status = OsInsertMessageValues(header, kOsMsgHeaderSize, buffer, length, bufferSize, 0, nullptr);
      }
      if (status == kMsgOk) {
        status = OsInsertMessageValues(text, static_cast<uint32_t>(std::strlen(text)), buffer, length, bufferSize,
                                       insertionCount, insertionValues);
      }
    }
  }
  OsReportMessageFailure(status, length, bufferSize, buffer);
  return status;
}

int OsFormatMessage(uint32_t* length, const char* templateText, uint32_t bufferSize, char* buffer,
                    uint32_t templateLength, int insertionCount, const char* const* insertionValues) {
  int status = kMsgOk;
  *length = 0;
  // Markers have a single digit, so a tenth value could never be reached.
  if (insertionCount > kMaxFormatValues) {
    status = kMsgTooManyValues;
  } else if (bufferSize > 0 && templateText != nullptr) {
    status = OsInsertMessageValues(templateText, templateLength, buffer, length, bufferSize,
                                   insertionCount < 0 ? 0 : insertionCount, insertionValues);
  }
  OsReportMessageFailure(status, length, bufferSize, buffer);
  return status;
}

bool OsMessageSystemReady() { return true; }

// ---- Engine level ----

int FetchRunMessage(int number, int ivCount, uint32_t* length, const char** text) {
  ZEP_ASSERT(ivCount <= kIvNumberOfEntries);
  const int status =
      OsGetMessage(length, kRunFacility, number, kMessageBufferSize, messageBuffer, ivCount, insertionSlots);
  *text = messageBuffer;
  return status;
}

int FetchRunMessageOrError(int number, int ivCount, uint32_t* length, const char** text) {
  const int status = FetchRunMessage(number, ivCount, length, text);
  // A bad number is left as it is, since the buffer already holds the failure sentence for it.
  if (status == kMsgBadFacility || status == kMsgNotFound) {
    *text = "Error";
    *length = 5;
  }
  return status;
}

void DisplayRunMessage(int number, int ivCount) {
  uint32_t length = 0;
  const char* text = nullptr;
  const int status = FetchRunMessage(number, ivCount, &length, &text);
  if (status == kMsgBadFacility || status == kMsgNotFound) {
    if (failureShown) return;
    failureShown = true;
  }
  DisplayLongMessage(text, length);
}

void ClearInsertionValues() {
  for (int i = 0; i < kIvNumberOfEntries; ++i) insertionSlots[i] = insertionBuffers[i];
  std::memset(insertionBuffers, 0, sizeof insertionBuffers);
}

const char* GetInsertionValue(int n) {
  CheckSlotNumber(n);
  return insertionSlots[n - 1];
}

void SetInsertionValue(int n, const char* text) {
  CheckSlotNumber(n);
  // Keeps the pointer, not the characters: the text must stay alive and unchanged until the last
  // fetch that uses the slot. CopyInsertionValue serves text that is short-lived.
  insertionSlots[n - 1] = text != nullptr ? text : "";
}

void CopyInsertionValue(int n, const char* text, size_t length) {
  CheckSlotNumber(n);
  char* buffer = insertionBuffers[n - 1];
  // One byte is held back for the terminator, which the cleared buffer supplies; longer text is
  // cut.
  const size_t kept = length < kIvBufferSize - 1 ? length : kIvBufferSize - 1;
  std::memset(buffer, 0, kIvBufferSize);
  if (text != nullptr) std::memcpy(buffer, text, kept);
  insertionSlots[n - 1] = buffer;
}

void SetInsertionFromMessage(int n, int number, int ivCount) {
  CheckSlotNumber(n);
  uint32_t length = 0;
  const char* text = nullptr;
  // Expands the message with the slots as they stand, so it may use the old value of slot n. The
  // result sits in messageBuffer before the slot is written.
  FetchRunMessage(number, ivCount, &length, &text);
  const size_t kept = length < kIvBufferSize - 1 ? length : kIvBufferSize - 1;
  // The slot may point at a caller's text; only the slot's own buffers are written.
  char* target = nullptr;
  for (auto& buffer : insertionBuffers) {
    if (insertionSlots[n - 1] == buffer) target = buffer;
  }
  if (target == nullptr) {
    target = insertionBuffers[n - 1];
    insertionSlots[n - 1] = target;
  }
  std::memcpy(target, text, kept);
  std::memset(target + kept, 0, kIvBufferSize - kept);
}

const char* const* InsertionValueTable() { return insertionSlots; }

// ---- Message line ----

void MessageLineStart() {
  messageLineCount = 0;
  messageLine[0] = '\0';
}

void MessageLineAppendChars(const char* text, size_t n) {
  // Characters beyond kMessageLineMax are dropped without a sign; the array has one more byte for
  // the terminator.
  for (size_t i = 0; i < n && messageLineCount < kMessageLineMax; ++i) {
    messageLine[messageLineCount++] = text[i];
  }
  messageLine[messageLineCount] = '\0';
}

void MessageLineAppend(const char* text) { MessageLineAppendChars(text, std::strlen(text)); }

void MessageLineAppendChar(char c) { MessageLineAppendChars(&c, 1); }

const char* MessageLineText() { return messageLine; }
size_t MessageLineLength() { return messageLineCount; }

void SetMessageLineDisplay(MessageLineDisplay display) { messageLineDisplay = display; }
void SetConsoleLineDisplay(MessageLineDisplay console) { consoleLineDisplay = console; }

void DisplayMessageLine() {
  // The installed display takes the line instead of the console, not in addition to it. With
  // neither, the line is dropped.
  if (messageLineDisplay != nullptr) {
    messageLineDisplay(messageLine, messageLineCount);
  } else if (consoleLineDisplay != nullptr) {
    consoleLineDisplay(messageLine, messageLineCount);
  }
}

void DisplayMessageText(const char* text) {
  MessageLineStart();
  MessageLineAppend(text);
  DisplayMessageLine();
}

void DisplayLongMessage(const char* text, size_t length) {
  if (messageReporting) {
    SaveTerminationText(text, length);
    static const char kStopRun[] = "COBOL STOP RUN";
    const size_t stopLength = sizeof kStopRun - 1;
    // A text that begins with "COBOL STOP RUN" is saved and displayed but kept from the log sink.
    const bool isStopRun = length >= stopLength && std::memcmp(text, kStopRun, stopLength) == 0;
    if (!isStopRun && terminalLogSink != nullptr) terminalLogSink(text, length);
  }
  size_t at = 0;
  while (at < length) {
    size_t lineLength = length - at;
    if (lineLength > kLongMessageLine) {
      lineLength = kLongMessageLine;
      // Looks back for a blank from index 79 down to 21; index 79 can be read because more than 79
      // characters remain. With 100 characters and the last such blank at 70, the first line takes
      // 70, the blank is skipped and 29 are left. Without a blank the line is cut at 79.
      for (size_t p = kLongMessageLine; p >= kLongMessageMinBreak; --p) {
        if (text[at + p] == ' ') {
          lineLength = p;
          break;
        }
      }
    }
    MessageLineStart();
    MessageLineAppendChars(text + at, lineLength);
    DisplayMessageLine();
    at += lineLength;
    while (at < length && text[at] == ' ') ++at;
  }
}

void ReportOsInitError(int code) {
  // At most the five lowest decimal digits, with a '-' in front of a negative code.
  const long long magnitude = code < 0 ? -static_cast<long long>(code) : code;
  char digits[16];
  // -1234567 is shown as -34567. Leading zeros of the remainder are lost, so 100005 is shown as 5.
  std::snprintf(digits, sizeof digits, "%s%lld", code < 0 ? "-" : "", magnitude % 100000);
  MessageLineStart();
  MessageLineAppend("KV/COBOL: Operating System Initialization Error.  OS Error Code: ");
  MessageLineAppend(digits);
  MessageLineAppendChars("\n\r", 2);
  DisplayMessageLine();
}

void SetMessageReporting() { messageReporting = true; }
bool MessageReportingActive() { return messageReporting; }
void SetTerminalLogSink(TerminalLogSink sink) { terminalLogSink = sink; }

// Returns the flags, the slots and the line to their starting state; the displays and the log sink
// stay installed.
void ResetMessageState() {
  messageReporting = false;
  failureShown = false;
  ClearInsertionValues();
  MessageLineStart();
}

}  // namespace zep::engine
