#pragma once
// The file statement layer: every OPEN, CLOSE, READ, WRITE, REWRITE, DELETE, START and UNLOCK
// of a COBOL program ends in ExecuteFileVerb, which checks the statement against the file's
// state in its file control block, sends one request through the runtime's file session,
// keeps the handle and complete name of the OPEN, updates the state flags and maps the
// status to the file-status convention of the running program (1985 or 1974). Runtime thread
// only: the statement in progress is process-wide state.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/files/protocol/fap_status.h"

namespace zep::engine {

// Verb codes (byte 35 of the control block).
namespace FileVerb {
inline constexpr uint8_t Close = 0;
inline constexpr uint8_t CloseReel = 2;
inline constexpr uint8_t DeleteKey = 4;
inline constexpr uint8_t Delete = 6;
inline constexpr uint8_t Open = 8;
inline constexpr uint8_t ReadKey = 10;
inline constexpr uint8_t ReadNext = 12;
inline constexpr uint8_t RewriteKey = 14;
inline constexpr uint8_t Rewrite = 16;
inline constexpr uint8_t Start = 18;
inline constexpr uint8_t Unlock = 20;
inline constexpr uint8_t WriteKey = 22;
inline constexpr uint8_t Write = 24;
inline constexpr uint8_t ReadPrevious = 26;
inline constexpr uint8_t FreeBuffers = 28;
}  // namespace FileVerb

// Offsets of the file control block used here.
namespace Fcb {
inline constexpr uint32_t FileStatusItem = 8;  // 2 BE
inline constexpr uint32_t OwnUse = 22;         // 2 BE
inline constexpr uint32_t SelectedUse = 24;    // 2 BE
inline constexpr uint32_t State = 30;
inline constexpr uint32_t LockFlags = 31;
inline constexpr uint32_t OpenState = 32;
inline constexpr uint32_t Options = 34;
inline constexpr uint32_t Verb = 35;
inline constexpr uint32_t Status = 36;              // 4 LE
inline constexpr uint32_t RecordLength = 44;        // 2 LE
inline constexpr uint32_t LengthRead = 46;          // 2 LE
inline constexpr uint32_t CompleteNameLength = 70;  // 2 LE
inline constexpr uint32_t HandleLength = 76;        // 2 LE
inline constexpr uint32_t Advancing = 96;
inline constexpr uint32_t KeyLength = 97;
inline constexpr uint32_t KeyNumber = 98;            // relative files: record number, 4 BE
inline constexpr uint32_t StartPatternLength = 100;  // 2 BE (indexed START)
inline constexpr uint32_t RecordNumber = 102;        // 4 BE
inline constexpr uint32_t StartOptions = 102;        // indexed START
inline constexpr uint32_t StartPatternError = 103;   // indexed START
inline constexpr uint32_t KeyInvalid = 110;
inline constexpr uint32_t Organisation = 114;
inline constexpr uint32_t AccessMode = 115;
inline constexpr uint32_t AssignmentKind = 116;
inline constexpr uint32_t ReadOptions = 117;
inline constexpr uint32_t BlockSize = 118;    // 2 BE
inline constexpr uint32_t MaxRecord = 120;    // 2 BE
inline constexpr uint32_t Description = 122;  // 2 BE
inline constexpr uint32_t ReserveAreas = 124;
inline constexpr uint32_t CollatingCode = 125;
inline constexpr uint32_t CodeSetSize = 86;  // 2 LE: after OPEN, the characters of the file's code set
inline constexpr uint32_t FileType = 126;
inline constexpr uint32_t Field40 = 127;
inline constexpr uint32_t MinRecord = 128;  // 2 BE
inline constexpr uint32_t Field17 = 130;    // 2 BE
inline constexpr uint32_t MinBlock = 132;   // 2 BE
inline constexpr uint32_t CodeSetCode = 134;
inline constexpr uint32_t SegmentCount = 144;  // 2 BE: entries less one
inline constexpr uint32_t Segments = 146;      // 4 bytes each
inline constexpr uint32_t MinimumSize = 146;   // a control block without key segments
}  // namespace Fcb

// State flags (byte 30).
inline constexpr uint8_t kFcbPositionValid = 0x01;
inline constexpr uint8_t kFcbAtEnd = 0x02;
inline constexpr uint8_t kFcbAbsent = 0x04;
inline constexpr uint8_t kFcbRecordRead = 0x08;
inline constexpr uint8_t kFcbAtBeginning = 0x10;

// Open states (byte 32).
inline constexpr uint8_t kOpenClosed = 0, kOpenInput = 2, kOpenInOut = 4, kOpenOutput = 6, kOpenExtend = 8;

// Statuses set by this layer.
inline constexpr FapStatus kVerbStatusOptionalAbsent = 5;
inline constexpr FapStatus kVerbStatusReelAbsent = 7;
inline constexpr FapStatus kVerbStatusAtEnd = 16;
inline constexpr FapStatus kVerbStatusKeyTooLarge = 20;
inline constexpr FapStatus kVerbStatusKeyChanged = 33;
inline constexpr FapStatus kVerbStatusNotFound = 35;
inline constexpr FapStatus kVerbStatusClosedWithLock = 56;
inline constexpr FapStatus kVerbStatusNotOpenClose = 66;
inline constexpr FapStatus kVerbStatusNoRecordRead = 67;
inline constexpr FapStatus kVerbStatusNoPosition = 70;
inline constexpr FapStatus kVerbStatusNotOpenUnlock = 145;
inline constexpr FapStatus kVerbStatusBadRelativeKey = 292;
inline constexpr FapStatus kVerbStatusNotInputOrInOut = 327;
inline constexpr FapStatus kVerbStatusNotOutput = 328;
inline constexpr FapStatus kVerbStatusNotInOut = 329;
inline constexpr FapStatus kVerbStatusBadVerb = 416;
inline constexpr FapStatus kVerbStatusAlreadyOpen = 577;
inline constexpr FapStatus kVerbStatusNotOpenRead = 583;
inline constexpr FapStatus kVerbStatusNotOpenWrite = 584;
inline constexpr FapStatus kVerbStatusNotOpenUpdate = 585;
inline constexpr FapStatus kVerbStatusOutsideCodeSet = 663;
inline constexpr FapStatus kVerbStatusCannotBegin = 672;
inline constexpr FapStatus kVerbStatusRecordTooShort = 836;
inline constexpr FapStatus kVerbStatusNoErr = 928;
inline constexpr FapStatus kVerbStatusRecordTooLong = 1092;
inline constexpr FapStatus kVerbStatusNotSequential = 1168;
inline constexpr FapStatus kVerbStatusReadShort = 1284;
inline constexpr FapStatus kVerbStatusCloseField = 1440;
inline constexpr FapStatus kVerbStatusCloseReelField = 1696;
inline constexpr FapStatus kVerbStatusAccessDenied = 1847;
inline constexpr FapStatus kVerbStatusOpenField = 1952;
inline constexpr FapStatus kVerbStatusBadCollSeq = 2464;
inline constexpr FapStatus kVerbStatusKeyReadNoRecLen = 4768;
inline constexpr FapStatus kVerbStatusNextReadNoRecLen = 5024;
inline constexpr FapStatus kVerbStatusStartField = 5792;
inline constexpr FapStatus kVerbStatusWriteKeyField = 6304;
inline constexpr FapStatus kVerbStatusWriteField = 6560;
inline constexpr FapStatus kVerbStatusBadOrganisation = 8596;
inline constexpr FapStatus kVerbStatusNoMemory = 24724;

// The connector of a COBOL file: the program's file table entry. The layer keeps the complete
// name and the handle of the last OPEN here (their lengths are mirrored in the control block).
struct FileConnector {
  uint8_t* controlBlock = nullptr;  // the file control block in the program's data
  uint32_t controlBlockLength = 0;  // bytes of it that may be read and written
  uint8_t* recordArea = nullptr;    // the program's record area
  std::string assignedName;         // the name the file is assigned to, resolved
  std::string completeName;         // kept from the last OPEN
  std::vector<uint8_t> handle;      // the access method's handle bytes
  // Digits of the RELATIVE KEY item (1985 convention: record numbers must stay below 10^n).
  uint32_t relativeKeyDigits = 0;
  // The compiled pattern of an indexed START that selects records by pattern (its length in
  // the control block's bytes 100-101).
  std::vector<uint8_t> startPattern;
  // Before OPEN: the program's collating table and code-set table items (sent with the OPEN
  // when the control block's codes are 6; forgotten once sent).
  const uint8_t* collatingTable = nullptr;
  uint32_t collatingTableLength = 0;
  const uint8_t* codeSetTable = nullptr;
  uint32_t codeSetTableLength = 0;
  // After OPEN: the translation between the program's and the file's code set (bytes 0-255
  // program to file, 256-511 file to program; empty: none), the number of characters of the
  // file's code set, and the record buffer that requests then carry.
  std::vector<uint8_t> translation;
  uint32_t codeSetSize = 0;
  std::vector<uint8_t> translatedRecord;
  // The assignment kind of the control block while the file is the console (kind 7).
  uint8_t assignmentKindBeforeConsole = 0;
};

// The terminal services of console files (a sequential file whose OPEN answered that it is
// the console): the terminal layer installs them. `accept` reads one field of `length`
// characters into `area`; `display` shows one line of `length` characters with `before`
// empty lines before it and `after` empty lines after it.
struct ConsoleFileServices {
  void (*accept)(uint8_t* area, uint32_t length) = nullptr;
  void (*display)(const uint8_t* data, uint32_t length, uint32_t before, uint32_t after) = nullptr;
};
void SetConsoleFileServices(const ConsoleFileServices& services);

// Index of the per-organisation settings.
inline constexpr unsigned kSettingsSequential = 0;
inline constexpr unsigned kSettingsRelative = 1;
inline constexpr unsigned kSettingsIndexed = 2;

// The configuration the layer adds to requests (unset: not sent).
struct FileStatementSettings {
  std::optional<uint32_t> useProcedureLockTimeout;  // USE-PROCEDURE-RECORD-LOCK-TIMEOUT
  std::optional<uint32_t> fatalLockTimeout;         // FATAL-RECORD-LOCK-TIMEOUT
  uint32_t defaultType = 0;                         // DEFAULT-TYPE
  std::vector<uint8_t> tabStops;                    // TAB-STOPS as sent (a 0 ends a short list)
  std::optional<uint32_t> columns, lines, wrapColumn, printFlags;
  // BLOCKING-BUFFERS (0: not set) and BLOCK-SIZE of the sequential, relative and indexed files.
  uint32_t blockingBuffers[3] = {0, 0, 0};
  std::optional<uint32_t> blockSize[3];
  // Settings of new indexed files (RUN-INDEX-FILES).
  std::optional<uint32_t> allocationIncrement, dataCompression, keyCompression, fileVersion;
  uint32_t forceFlags = 0;  // FORCE-* and ENABLE-ATOMIC-IO bits
  bool forceFlagsGiven = false;
  std::string searchPath;  // RUNPATH
};
FileStatementSettings& TheFileStatementSettings();

// Configuration the file statement opcodes follow (defaults as without a configuration file).
struct FileOpcodeSettings {
  bool continueWithoutUse = false;         // DEFAULT-USE-PROCEDURE CONTINUE (else TERMINATE)
  uint8_t linagePagesPerPhysicalPage = 0;  // LINAGE-PAGES-PER-PHYSICAL-PAGE
  bool linageTopOfForm = false;            // LINAGE-INITIAL-FORM-POSITION TOP-OF-FORM
  // The message-control add-on (function, communication description) -> result; null while
  // the add-on is not loaded, when every message request fails with message-control error 351.
  uint32_t (*messageControl)(unsigned function, uint8_t* description) = nullptr;
};
FileOpcodeSettings& TheFileOpcodeSettings();

// The session the layer sends through (0: the runtime's own session).
void SetFileStatementSession(uint32_t session);

// Runs a statement; the result is in the control block (status word, state, lengths).
void ExecuteFileVerb(uint8_t verb, FileConnector* connector);

// Maps a status to the convention of the running program (1985 with execution flag bit 31).
FapStatus MapFileStatus(FapStatus status, bool convention1985);
FapStatus MapFileStatus(FapStatus status);

// Sends a CLOSE for a handle through the layer's session.
FapStatus FmCloseHandle(uint8_t organisation, uint32_t handleLength, const uint8_t* handle);

}  // namespace zep::engine
