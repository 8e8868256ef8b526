/*
 * Carries out one file statement of a running program against its control block. ExecuteFileVerb
 * binds the connector to the shared `current` statement and picks a Verb routine. That routine
 * checks the open state, builds a request in the statement's buffer, sends it and reads the
 * response from the same buffer. The outcome goes into the status word, where the first error
 * stays, and is translated to the 1985 or 1974 convention at the end. Position, open state and
 * handle live on in the control block and connector between statements. As `current` is shared,
 * one statement must end before another starts.
 */
#include "engine/files/statements/file_verbs.h"

#include <algorithm>
#include <cstring>

#include "engine/base/charsets.h"
#include "engine/base/pattern_engine.h"
#include "engine/core/rsa.h"
#include "engine/files/os/file_settings.h"
#include "engine/files/protocol/fap_message.h"
#include "engine/files/session/file_sessions.h"

namespace zep::engine {

namespace {

constexpr uint32_t kDefaultCapacity = 1024;
constexpr uint32_t kExecFlag1985 = 0x80000000u;
// When set, mode 6 no longer demands an existing file by itself.
constexpr uint32_t kExecFlagExtendCreates = 0x8000;
constexpr uint8_t kOrgSequential = 2, kOrgRelative = 4, kOrgIndexed = 6;

// Description flags (offset 122).
constexpr uint16_t kDescFlag200000 = 0x0001;
constexpr uint16_t kDescLine = 0x0002;
constexpr uint16_t kDescOptional = 0x0004;
constexpr uint16_t kDescLinage = 0x0008;
constexpr uint16_t kDescVariable = 0x0040;
constexpr uint16_t kDescCollating = 0x0080;
constexpr uint16_t kDescBlockInRecords = 0x0100;
constexpr uint16_t kDescField40 = 0x0200;
constexpr uint16_t kDescCodeSet = 0x0400;

// Buffer marks of the connector (offset 31).
constexpr uint8_t kBufferTable = 0x02, kBufferRecord = 0x08;
// Assignment kind of a console file.
constexpr uint8_t kAssignedConsole = 7;
// The code set of the running program: programs run in the native code set (an object
// program names no other).
constexpr uint8_t kProgramCodeSet = 2;
// Lengths of a table block of the OPEN's CollSeq field: a 30-byte head, the 256 bytes from
// the program's to the file's code set, then the file's characters back to the program's.
constexpr uint32_t kTableHead = 30, kShortestTable = 287, kLongestTable = 542, kTranslationLength = 512;

ConsoleFileServices consoleServices;

// START options of an indexed file (byte 102): a pattern selects the records; the flags of
// it that the file access protocol's StartPattern field carries.
constexpr uint8_t kStartByPattern = 0x40;
constexpr uint8_t kStartPatternFlags = 0xB1;

// 0 stands for the session that RuntimeFileSession gives.
uint32_t statementSession = 0;

// The statement in progress.
struct Statement {
  FileConnector* connector = nullptr;
  // The connector's control block, not a copy: whatever is stored here is seen by the program and
  // by the next statement.
  uint8_t* fcb = nullptr;
  // Holds the request and then its response, so fields still needed must be copied out before
  // another request begins.
  std::vector<uint8_t> buffer;

  uint8_t Byte(uint32_t offset) const { return fcb[offset]; }
  void SetByte(uint32_t offset, uint8_t value) { fcb[offset] = value; }
  // The control block mixes byte orders and the accessor has to match the field: MaxRecord is read
  // big-endian, RecordLength little-endian. The bytes 01 00 give 256 here and 1 through Le16.
  uint16_t Be16(uint32_t offset) const { return static_cast<uint16_t>(fcb[offset] << 8 | fcb[offset + 1]); }
  uint32_t Be32(uint32_t offset) const {
    return uint32_t{fcb[offset]} << 24 | uint32_t{fcb[offset + 1]} << 16 | uint32_t{fcb[offset + 2]} << 8 |
           fcb[offset + 3];
  }
  void SetBe32(uint32_t offset, uint32_t value) {
    for (int n = 0; n < 4; ++n) fcb[offset + n] = static_cast<uint8_t>(value >> (24 - 8 * n));
  }
  uint16_t Le16(uint32_t offset) const { return static_cast<uint16_t>(fcb[offset] | fcb[offset + 1] << 8); }
  void SetLe16(uint32_t offset, uint32_t value) {
    fcb[offset] = static_cast<uint8_t>(value);
    fcb[offset + 1] = static_cast<uint8_t>(value >> 8);
  }
  uint32_t StatusWord() const {
    return uint32_t{fcb[Fcb::Status]} | uint32_t{fcb[Fcb::Status + 1]} << 8 | uint32_t{fcb[Fcb::Status + 2]} << 16 |
           uint32_t{fcb[Fcb::Status + 3]} << 24;
  }
  void WriteStatusWord(uint32_t status) {
    for (int n = 0; n < 4; ++n) fcb[Fcb::Status + n] = static_cast<uint8_t>(status >> (8 * n));
  }
  // An earlier error is kept: a status is stored only over a word whose status byte is below 0x10.
  void SetStatus(FapStatus status) {
    if (FapStatusByte(StatusWord()) < 0x10) WriteStatusWord(status);
  }
  // Status bytes below 0x10 are conditions of a statement that succeeded.
  bool Failed() const { return FapStatusByte(StatusWord()) >= 0x10; }

  uint8_t Organisation() const { return Byte(Fcb::Organisation); }
  bool IsSequential() const { return Organisation() == kOrgSequential; }
  bool IsRelative() const { return Organisation() == kOrgRelative; }
  uint8_t OpenState() const { return Byte(Fcb::OpenState); }
  uint16_t Description() const { return Be16(Fcb::Description); }
  bool LineKind() const {
    return IsSequential() && ((Description() & (kDescLine | kDescLinage)) || Byte(Fcb::AssignmentKind) == 3);
  }
  // A line sequential file: of line kind, or of file type 1 (given, or DEFAULT-TYPE in force).
  bool LineSequential() const {
    if (!IsSequential()) return false;
    if (LineKind()) return true;
    // Types 0 and 3 leave the choice to the DEFAULT-TYPE setting.
    uint8_t type = Byte(Fcb::FileType);
    if (type == 0 || type == 3) type = static_cast<uint8_t>(TheFileStatementSettings().defaultType);
    return type == 1;
  }
  // The minimum size of a record read: a fixed-length file's records are all of its record
  // size, but for the lines of a line sequential file, which are padded to it.
  uint32_t MinimumRecordRead() const {
    if (Description() & kDescVariable) return Be16(Fcb::MinRecord);
    return LineSequential() ? 0 : Be16(Fcb::MaxRecord);
  }
  void ClearState(uint8_t flags) { fcb[Fcb::State] &= static_cast<uint8_t>(~flags); }
  void AddState(uint8_t flags) { fcb[Fcb::State] |= flags; }
  bool HasState(uint8_t flags) const { return (fcb[Fcb::State] & flags) != 0; }
  // Holds from the OPEN that was answered with the console status until CLOSE restores the old
  // assignment kind.
  bool IsConsole() const { return Byte(Fcb::AssignmentKind) == kAssignedConsole && IsSequential(); }
  bool Translates() const { return !connector->translation.empty(); }
  bool ErrorProcedureApplies() const { return Be16(Fcb::SelectedUse) != 0 && Be16(Fcb::FileStatusItem) != 0; }
  uint32_t Capacity() const { return static_cast<uint32_t>(buffer.size()); }
};

Statement current;

bool Convention1985() { return (TheRsa().ExecFlags & kExecFlag1985) != 0; }

uint32_t Session() { return statementSession ? statementSession : RuntimeFileSession(); }

// Begins a request of the statement's file: Func, Org and the handle.
bool BeginRequest(uint8_t func) {
  // Must come before any field is put, since the put functions add to the message begun here. A
  // failure stores its status, so callers simply return.
  Statement& s = current;
  if (!FapBeginRequest(s.buffer.data(), s.Capacity()) || !FapPutIntField(FapField::Func, func) ||
      !FapPutIntField(FapField::Org, s.Organisation())) {
    s.SetStatus(kVerbStatusCannotBegin);
    return false;
  }
  // During OPEN the handle is still empty; later requests carry the one the OPEN response gave.
  if (!s.connector->handle.empty() &&
      !FapPutField(FapField::Handle, static_cast<uint32_t>(s.connector->handle.size()), s.connector->handle.data())) {
    s.SetStatus(kVerbStatusCannotBegin);
    return false;
  }
  return true;
}

// The record area that requests carry: the translated record buffer when the file has a
// translation table, else the program's record area.
uint8_t* RequestRecordArea() {
  FileConnector* c = current.connector;
  if (!current.Translates()) return c->recordArea;
  // Sized for the larger of the two lengths and never shrunk, so translated bytes are still in
  // place when the request is sent. Growing may move the buffer, so the address is asked for anew
  // each time.
  size_t size = std::max<size_t>(current.Be16(Fcb::MaxRecord), current.Le16(Fcb::RecordLength));
  if (c->translatedRecord.size() < size) c->translatedRecord.resize(size, 0);
  return c->translatedRecord.data();
}

// Translates `length` bytes at `offset` of the program's record area into the translated
// buffer; false when a byte has no character in the file's code set.
bool TranslateToFile(uint32_t offset, uint32_t length) {
  FileConnector* c = current.connector;
  uint8_t* out = RequestRecordArea();
  for (uint32_t i = offset; i < offset + length; ++i) {
    // The first 256 entries lead from the program's code set to the file's. The caller keeps
    // offset + length within the buffer; bytes before a failing one have already been stored.
    uint8_t value = c->translation[c->recordArea[i]];
    if (value >= c->codeSetSize) return false;
    out[i] = value;
  }
  return true;
}

// Translates the record read (the translated buffer) into the program's record area.
bool TranslateToProgram(uint32_t length) {
  FileConnector* c = current.connector;
  const uint8_t* in = RequestRecordArea();
  for (uint32_t i = 0; i < length; ++i) {
    if (in[i] >= c->codeSetSize) return false;
    // The second half of the table, from entry 256, leads back to the program's code set.
    c->recordArea[i] = c->translation[256 + in[i]];
  }
  return true;
}

// Makes the response in the statement's buffer the codec's current message.
bool ResponseInBuffer() {
  Statement& s = current;
  // A message the codec already describes is not parsed again.
  return FapDescribesMessage(s.buffer.data(), s.Capacity(), kFapResponseType) ||
         FapParseMessage(s.buffer.data(), kFapResponseType, s.Capacity());
}

FapStatus Send(uint8_t* recordArea, const char* searchPath = nullptr) {
  return FmProcessRequest(Session(), recordArea, current.buffer.data(), current.Capacity(), searchPath);
}

// Reads the status of the response into the status word; false when the request failed. A
// status in Info (Err 0) tells of a request done with a condition, such as a record cut to the
// record area: it is not a failure. With `info` it is handed to the caller instead of stored.
bool ReadResult(FapStatus* info = nullptr) {
  Statement& s = current;
  FapStatus status = 0;
  // A response a local method built in the buffer is read as the codec still describes it.
  if (!ResponseInBuffer() || !FapGetStatusField(FapField::Err, &status)) {
    s.SetStatus(kVerbStatusNoErr);
    return false;
  }
  // Err 0 means the request was carried out, whatever Info says.
  bool fromInfo = status == 0;
  if (fromInfo) FapGetStatusField(FapField::Info, &status);
  // For a sequential file the status byte 0x24 becomes 0x34 and the upper bytes stay: 0x0124 turns
  // into 0x0134.
  if (s.IsSequential() && FapStatusByte(status) == 0x24) status = (status & ~0xFFu) | 0x34;
  if (fromInfo && info) {
    *info = status;
    return true;
  }
  if (status) s.SetStatus(status);
  // An Err status below 0x10 passes as success too.
  return fromInfo || !s.Failed();
}

// The lock options of an update or READ: a time-out, or the fail-at-once flag on `tag`.
bool PutLockOptions(uint8_t tag) {
  // With an error procedure a configured time-out goes before the flag; without one, at most the
  // fatal time-out is sent.
  const FileStatementSettings& settings = TheFileStatementSettings();
  if (current.ErrorProcedureApplies()) {
    if (settings.useProcedureLockTimeout)
      return FapPutIntField(FapField::LockTimeout, *settings.useProcedureLockTimeout);
    // READ passes tag 0, as ReadFlagsOf puts the fail-at-once bit into its own flags.
    return tag == 0 || FapPutIntField(tag, 2);
  }
  if (settings.fatalLockTimeout) return FapPutIntField(FapField::LockTimeout, *settings.fatalLockTimeout);
  return true;
}

// The key of reference: RecNum of a relative file, Key# and its segments for an indexed file.
bool PutKeyField(bool primeKey) {
  // False means the field could not be built; the caller then chooses the status.
  Statement& s = current;
  if (s.IsRelative()) return FapPutIntField(FapField::RecNum, s.Be32(Fcb::KeyNumber));
  // A sequential file has no key, which is not an error.
  if (s.Organisation() != kOrgIndexed) return true;
  uint32_t entries = uint32_t{s.Be16(Fcb::SegmentCount)} + 1;
  uint32_t available = (s.connector->controlBlockLength - Fcb::Segments) / 4;
  entries = std::min(entries, available);  // never past the control block
  // For an indexed file the first byte at KeyNumber is the key's number and the second the index
  // of its first segment. A relative file uses the same place as a 4-byte record number.
  uint32_t keyNumber = primeKey ? 0 : s.Byte(Fcb::KeyNumber);
  uint32_t first = primeKey ? 0 : s.Byte(Fcb::KeyNumber + 1);
  if (first >= entries) return false;
  // The prime key is the first segment alone, so its length is that segment's length byte.
  uint32_t keyLength = primeKey ? s.Byte(Fcb::Segments + 1) : s.Byte(Fcb::KeyLength);
  // The value is the key number followed by three bytes per segment. Key 1 with one segment of 5
  // bytes at offset 10 gives 01 0A 00 05.
  std::vector<uint8_t> value{static_cast<uint8_t>(keyNumber)};
  uint32_t covered = 0;
  // Segments are taken until their lengths reach the key length: a length of 12 over segments of 8
  // and 8 takes both.
  for (uint32_t entry = first; entry < entries && covered < keyLength; ++entry) {
    const uint8_t* segment = s.fcb + Fcb::Segments + 4 * entry;
    uint16_t offset = static_cast<uint16_t>(segment[2] << 8 | segment[3]);
    value.insert(value.end(), {static_cast<uint8_t>(offset), static_cast<uint8_t>(offset >> 8), segment[1]});
    covered += segment[1];
  }
  return FapPutField(FapField::KeyRef, static_cast<uint32_t>(value.size()), value.data());
}

// Translates the key of reference (or the prime key) of an indexed file from the record area
// into the translated buffer, segment by segment; false when a byte is outside the code set.
bool TranslateKey(bool primeKey) {
  // Walks the same segments as PutKeyField, so the bytes translated are those the request's key
  // refers to. The two must be changed together.
  Statement& s = current;
  if (!s.Translates() || s.Organisation() != kOrgIndexed) return true;
  uint32_t entries = std::min<uint32_t>(uint32_t{s.Be16(Fcb::SegmentCount)} + 1,
                                        (s.connector->controlBlockLength - Fcb::Segments) / 4);
  uint32_t first = primeKey ? 0 : s.Byte(Fcb::KeyNumber + 1);
  uint32_t keyLength = primeKey ? s.Byte(Fcb::Segments + 1) : s.Byte(Fcb::KeyLength);
  uint32_t maxRecord = s.Be16(Fcb::MaxRecord);
  uint32_t covered = 0;
  for (uint32_t entry = first; entry < entries && covered < keyLength; ++entry) {
    const uint8_t* segment = s.fcb + Fcb::Segments + 4 * entry;
    uint32_t offset = static_cast<uint32_t>(segment[2] << 8 | segment[3]);
    uint32_t length = segment[1];
    covered += length;
    // A segment that begins outside the record still counts towards the key length, but has no
    // bytes to translate; one that runs over the end is cut.
    if (offset >= maxRecord) continue;
    if (!TranslateToFile(offset, std::min(length, maxRecord - offset))) return false;
  }
  return true;
}

// The length checks of WRITE and REWRITE.
bool CheckRecordLength() {
  Statement& s = current;
  // Cleared before the checks, so even a refused WRITE or REWRITE ends the right to update the
  // record last read.
  s.ClearState(kFcbRecordRead);
  uint32_t length = s.Le16(Fcb::RecordLength);
  // A record shorter than the fixed size is let through here, as fixed-length files have no
  // minimum.
  uint32_t minimum = (s.Description() & kDescVariable) ? s.Be16(Fcb::MinRecord) : 0;
  if (length < minimum) return s.SetStatus(kVerbStatusRecordTooShort), false;
  if (length > s.Be16(Fcb::MaxRecord)) return s.SetStatus(kVerbStatusRecordTooLong), false;
  // The whole record is translated now, so that the request later carries the translated buffer.
  if (s.Translates() && !TranslateToFile(0, length)) return s.SetStatus(kVerbStatusOutsideCodeSet), false;
  if (s.IsRelative() && s.Byte(Fcb::KeyInvalid)) return s.SetStatus(kVerbStatusBadRelativeKey), false;
  return true;
}

// True when a relative record number fits the RELATIVE KEY item (1985 convention).
bool FitsRelativeKey(uint32_t number) {
  uint32_t digits = current.connector->relativeKeyDigits;
  // Ten digits hold any 32-bit number, and an item of 0 digits sets no limit.
  if (!Convention1985() || digits == 0 || digits >= 10) return true;
  uint64_t limit = 1;
  for (uint32_t n = 0; n < digits; ++n) limit *= 10;
  // Three digits give a limit of 1000: 999 fits, 1000 does not.
  return number < limit;
}

// Reads a READ response: state, length read, record number. True when a record was read,
// also with an information status (kept as the statement's status unless a check fails).
bool ReadReadResponse(FapStatus noRecLenStatus) {
  Statement& s = current;
  FapStatus info = 0;
  // An information status is held back here and stored after the checks below.
  if (!ReadResult(&info)) return false;
  // Set as soon as the request has succeeded, before the checks that may still fail; VerbReadNext
  // takes both flags back in that case.
  s.AddState(kFcbPositionValid | kFcbRecordRead);
  FapFieldValue field;
  if (!FapGetField(FapField::RecLen, &field)) {
    s.SetStatus(noRecLenStatus);
    return false;
  }
  // Cut to the program's record length, so the copy into its record area stays within it.
  uint32_t length = std::min<uint32_t>(field.integer, s.Le16(Fcb::RecordLength));
  s.SetLe16(Fcb::LengthRead, length);
  if (s.Translates() && !TranslateToProgram(length)) {
    s.SetStatus(kVerbStatusOutsideCodeSet);
    return false;
  }
  if (s.IsRelative()) {
    uint32_t number = FapGetInteger(FapField::RecNum, 0);
    s.SetBe32(Fcb::RecordNumber, number);
    if (!FitsRelativeKey(number)) {
      s.SetStatus(kVerbStatusKeyTooLarge);
      return false;
    }
  }
  if (info) s.SetStatus(info);
  // Stored last, so it replaces an information status below 0x10. A fixed 80-byte file whose last
  // record has 30 bytes ends here and still counts as read.
  if (length < s.MinimumRecordRead()) s.SetStatus(kVerbStatusReadShort);  // e.g. the cut last record of a file
  return true;
}

// `mode` is taken from the open options: 0 for input, 2 for input-output, 4 for output and 6 for
// extend.
uint32_t OpenFlagsOf(uint8_t mode) {
  Statement& s = current;
  uint8_t options = s.Byte(Fcb::Options);
  uint16_t description = s.Description();
  bool optional = (description & kDescOptional) != 0;
  uint8_t kind = s.Byte(Fcb::AssignmentKind);
  uint32_t flags = 0;
  if (options & 0x01) flags |= 0x000001;
  if (mode == 6) flags |= 0x000020;
  if ((options & 0x40) && mode != 6) flags |= 0x000040;
  if (options & 0x80) flags |= 0x000080;
  // Input always needs the file; input-output and extend need it unless it is optional, and option
  // 0x20 demands it in any mode.
  bool mustExist = mode == 0 || (mode == 2 && !optional) ||
                   (mode == 6 && !optional && !(TheRsa().ExecFlags & kExecFlagExtendCreates)) || (options & 0x20);
  if (mustExist) flags |= 0x000100;
  if (kind == 5 && s.connector->completeName.empty() && !mustExist) flags |= 0x000200;
  static constexpr uint32_t kPermissions[3][4] = {
      {0x4800, 0x5C00, 0x6000, 0x6000}, {0x8800, 0xBC00, 0xA000, 0x8000}, {0xC800, 0xFC00, 0xE000, 0xC000}};
  uint8_t access = s.Byte(Fcb::AccessMode);
  // The row is the access mode less one, the column half the open mode: access 2 with mode 2 gives
  // 0xBC00. An access mode outside 1 to 3 adds no permission bits.
  if (access >= 1 && access <= 3) flags |= kPermissions[access - 1][mode / 2];
  // For a sequential file that 0xBC00 becomes 0xB800.
  if (s.IsSequential()) flags &= ~0x0400u;
  if (mode == 4) flags |= 0x010000;
  if (kind == 5) flags |= 0x020000;
  if (options & 0x20) flags |= 0x040000;
  if (kind == 0) flags |= 0x080000;
  if (kind == 3 || (description & (kDescLine | kDescLinage))) flags |= 0x100000;
  if (description & kDescFlag200000) flags |= 0x200000;
  if (description & kDescVariable) flags |= 0x400000;
  return flags;
}

// Once one put fails, `ok` stops those after it, and VerbOpen reports a single status for them
// all.
bool PutOpenFields(uint32_t opnFlg, uint8_t mode) {
  Statement& s = current;
  const FileStatementSettings& settings = TheFileStatementSettings();
  const std::string& assigned = s.connector->assignedName;
  bool ok = true;
  // "*" on a sequential file means a standard stream, 1 for reading and 2 for writing. Otherwise a
  // complete name left by an earlier OPEN goes before the assigned name, so reopening reaches the
  // same file.
  if (s.IsSequential() && assigned == "*" && mode != 2)
    ok = FapPutIntField(FapField::StdStream, mode == 0 ? 1 : 2);
  else if (!s.connector->completeName.empty())
    ok = FapPutField(FapField::CompFile, static_cast<uint32_t>(s.connector->completeName.size()),
                     s.connector->completeName.data());
  else
    ok = FapPutField(FapField::File, static_cast<uint32_t>(assigned.size()), assigned.data());
  // The flags fit in 24 bits and go low byte first: 0x01BC00 is sent as 00 BC 01.
  uint8_t opn[3] = {static_cast<uint8_t>(opnFlg), static_cast<uint8_t>(opnFlg >> 8),
                    static_cast<uint8_t>(opnFlg >> 16)};
  ok = ok && FapPutField(FapField::OpnFlg, 3, opn);
  uint16_t description = s.Description();
  if (description & kDescVariable) ok = ok && FapPutIntField(FapField::MinRecLen, s.Be16(Fcb::MinRecord));
  ok = ok && FapPutIntField(FapField::MaxRecLen, s.Be16(Fcb::MaxRecord));
  // The same two sizes count records or bytes; the flag selects the fields that say which.
  bool inRecords = (description & kDescBlockInRecords) != 0;
  if (s.Be16(Fcb::MinBlock))
    ok = ok && FapPutIntField(inRecords ? FapField::MinBlkRecs : FapField::MinBlkLen, s.Be16(Fcb::MinBlock));
  if (s.Be16(Fcb::BlockSize))
    ok = ok && FapPutIntField(inRecords ? FapField::MaxBlkRecs : FapField::MaxBlkLen, s.Be16(Fcb::BlockSize));
  if (s.Byte(Fcb::ReserveAreas)) ok = ok && FapPutIntField(FapField::ReserveAreas, s.Byte(Fcb::ReserveAreas));
  if (s.Byte(Fcb::FileType)) ok = ok && FapPutIntField(FapField::FileType, s.Byte(Fcb::FileType));
  // The collating sequence and the code set: the program's table (code 6), sent once, or
  // the code.
  FileConnector* c = s.connector;
  if (description & kDescCollating) {
    if (s.Byte(Fcb::CollatingCode) != 6)
      ok = ok && FapPutIntField(FapField::CollSeq, s.Byte(Fcb::CollatingCode));
    else if (c->collatingTable != nullptr && c->collatingTableLength != 0)
      ok = ok && FapPutField(FapField::CollSeq, c->collatingTableLength, c->collatingTable);
    // Dropped after the first OPEN whichever form was sent.
    c->collatingTable = nullptr;
    c->collatingTableLength = 0;
  }
  if (description & kDescCodeSet) {
    if (s.Byte(Fcb::CodeSetCode) != 6)
      ok = ok && FapPutIntField(FapField::CodeSet, s.Byte(Fcb::CodeSetCode));
    else if (c->codeSetTable != nullptr && c->codeSetTableLength != 0)
      ok = ok && FapPutField(FapField::CodeSet, c->codeSetTableLength, c->codeSetTable);
    c->codeSetTable = nullptr;
    c->codeSetTableLength = 0;
  }
  if (description & kDescField40) ok = ok && FapPutIntField(FapField::DescriptionByte, s.Byte(Fcb::Field40));
  if (s.Be16(Fcb::Field17)) ok = ok && FapPutIntField(FapField::DescriptionWord, s.Be16(Fcb::Field17));
  if (s.Organisation() == kOrgIndexed) {
    uint32_t entries = std::min<uint32_t>(uint32_t{s.Be16(Fcb::SegmentCount)} + 1,
                                          (s.connector->controlBlockLength - Fcb::Segments) / 4);
    std::vector<uint8_t> keys;
    for (uint32_t entry = 0; entry < entries; ++entry) {
      const uint8_t* segment = s.fcb + Fcb::Segments + 4 * entry;
      // An entry {flags, length, offset high, offset low} is sent as length, flags, offset low,
      // offset high: 10 08 00 14 becomes 08 10 14 00.
      keys.insert(keys.end(), {segment[1], static_cast<uint8_t>(segment[0] & 0x30), segment[3], segment[2]});
    }
    ok = ok && FapPutField(FapField::Keys, static_cast<uint32_t>(keys.size()), keys.data());
  }
  if (s.IsSequential()) {
    // The default type is sent just when the file names no type of its own.
    if (!s.Byte(Fcb::FileType) && settings.defaultType)
      ok = ok && FapPutIntField(FapField::DefType, settings.defaultType);
    if (!settings.tabStops.empty())
      ok = ok &&
           FapPutField(FapField::TabStops, static_cast<uint32_t>(settings.tabStops.size()), settings.tabStops.data());
    if (settings.columns) ok = ok && FapPutIntField(FapField::Columns, *settings.columns);
    if (settings.lines) ok = ok && FapPutIntField(FapField::Lines, *settings.lines);
    if (settings.wrapColumn) ok = ok && FapPutIntField(FapField::WrapColumn, *settings.wrapColumn);
    if (settings.printFlags) ok = ok && FapPutIntField(FapField::PrintFlags, *settings.printFlags);
  }
  if (s.Organisation() == kOrgIndexed) {
    if (settings.allocationIncrement) ok = ok && FapPutIntField(FapField::AllocIncr, *settings.allocationIncrement);
    if (settings.dataCompression) ok = ok && FapPutIntField(FapField::DataComp, *settings.dataCompression);
    if (settings.keyCompression) ok = ok && FapPutIntField(FapField::KeyComp, *settings.keyCompression);
    // A separate flag tells whether it was given, so a value of 0 can be sent too.
    if (settings.forceFlagsGiven) ok = ok && FapPutIntField(FapField::ForceFlags, settings.forceFlags);
    if (settings.fileVersion) ok = ok && FapPutIntField(FapField::FileVersion, *settings.fileVersion);
  }
  const unsigned org = s.Organisation() == kOrgIndexed ? kSettingsIndexed
                       : s.IsRelative()                ? kSettingsRelative
                                                       : kSettingsSequential;
  // What the file itself reserves goes before the configured buffers; the block size below follows
  // the same rule with MinBlock.
  if (!s.Byte(Fcb::ReserveAreas) && settings.blockingBuffers[org])
    ok = ok && FapPutIntField(FapField::BlkBufs, settings.blockingBuffers[org]);
  if (settings.blockSize[org] && !s.Be16(Fcb::MinBlock))
    ok = ok && FapPutIntField(FapField::BlkSize, *settings.blockSize[org]);
  return ok;
}

// The CollSeq field of the OPEN response names the file's code set: the translation table
// between it and the program's, and the code set's size.
void TakeFileCodeSet() {
  Statement& s = current;
  FileConnector* c = s.connector;
  // Whatever an earlier OPEN left is dropped first. An empty translation means records pass
  // unchanged, which is the outcome of each plain return below.
  c->translation.clear();
  c->translatedRecord.clear();
  c->codeSetSize = 0;
  FapFieldValue field;
  if (!FapGetField(FapField::CollSeq, &field) || field.length == 0) return;
  if (field.length == 1) {
    uint8_t value = field.value[0];
    if (value == 0) return;
    if (value == 2 || value == 3) {
      // The EBCDIC side would be the program's: only for programs of code set 4.
      if (kProgramCodeSet != 4) return;
      const uint8_t* table = BuiltInEbcdicTable();
      // The halves of the built-in table are exchanged, because the first half must always lead
      // from program to file.
      c->translation.assign(table + 256, table + 512);
      c->translation.insert(c->translation.end(), table, table + 256);
    } else if (value == 4) {
      // The EBCDIC side is the file's.
      if (kProgramCodeSet != 2) return;
      const uint8_t* table = BuiltInEbcdicTable();
      c->translation.assign(table, table + kTranslationLength);
    } else {
      return s.SetStatus(kVerbStatusBadCollSeq);
    }
    c->codeSetSize = 256;
  } else if (field.length >= kShortestTable && field.length <= kLongestTable) {
    // After the head come the 256 bytes to the file's code set, then one byte back for each of its
    // characters.
    c->translation.assign(field.value + kTableHead, field.value + field.length);
    // A smaller code set fills less than the second half; the rest becomes 0.
    c->translation.resize(kTranslationLength, 0);
    // 286 is the head plus the first 256 bytes: a field of 542 bytes gives 256 characters, one of
    // 287 gives 1.
    c->codeSetSize = field.length - 286;
  } else {
    return s.SetStatus(kVerbStatusBadCollSeq);
  }
  c->translatedRecord.assign(s.Be16(Fcb::MaxRecord), 0);
  s.fcb[Fcb::LockFlags] |= kBufferTable | kBufferRecord;
  s.SetLe16(Fcb::CodeSetSize, c->codeSetSize);
}

void VerbOpen() {
  Statement& s = current;
  uint8_t mode = s.Byte(Fcb::Options) & 0x06;
  if (s.OpenState() != kOpenClosed) return s.SetStatus(kVerbStatusAlreadyOpen);
  if (s.Organisation() != kOrgSequential && !s.IsRelative() && s.Organisation() != kOrgIndexed)
    return s.SetStatus(kVerbStatusBadOrganisation);
  // VerbClose sets this bit for a CLOSE with option 0x80.
  if (s.Byte(Fcb::LockFlags) & 0x01) return s.SetStatus(kVerbStatusClosedWithLock);
  // Room for the names, the key entries at 4 bytes each and the tables. It is provided before the
  // request begins, since resizing afterwards could move a message already started.
  size_t size = s.connector->assignedName.size() + s.connector->completeName.size() + 75 + 542 +
                4 * (size_t{s.Be16(Fcb::SegmentCount)} + 2) + 286 + s.connector->collatingTableLength +
                s.connector->codeSetTableLength;
  if (size > s.buffer.size()) s.buffer.resize(size);
  uint32_t opnFlg = OpenFlagsOf(mode);
  if (!BeginRequest(FapFunc::Open)) return;
  if (!PutOpenFields(opnFlg, mode)) return s.SetStatus(kVerbStatusOpenField);
  const std::string& path = TheFileStatementSettings().searchPath;
  // The call's own result is dropped; the outcome is read from the response.
  IgnoreStatus(Send(nullptr, path.empty() ? nullptr : path.c_str()));
  // The built-in routine's relative-file format holds for one OPEN, unless it was made lasting
  // (10 and above).
  if (s.IsRelative() && TheFileSettings().relativeFormatSelection < 10) TheFileSettings().relativeFormatSelection = 0;
  FapStatus status = 0;
  if (!FapParseMessage(s.buffer.data(), kFapResponseType, s.Capacity()) || !FapGetStatusField(FapField::Err, &status))
    return s.SetStatus(kVerbStatusNoErr);
  if (status == 0) FapGetStatusField(FapField::Info, &status);
  if (s.IsSequential() && FapStatusByte(status) == 0x24) status = (status & ~0xFFu) | 0x34;
  // The 1985 convention also refuses a file whose granted access does not cover the mode:
  // input-output needs both bits of 0x18. A response without OpnInfo is not checked.
  if (status == 0 && Convention1985()) {
    FapFieldValue info;
    static constexpr uint32_t kNeeded[4] = {0x08, 0x18, 0x20, 0x20};
    if (FapGetField(FapField::OpnInfo, &info) && (info.integer & kNeeded[mode / 2]) != kNeeded[mode / 2])
      status = kVerbStatusAccessDenied;
  }
  if (status == 1936) status = kVerbStatusAccessDenied;
  // No handle is kept: reads and writes go to the console services from here on. The old
  // assignment kind is saved so that CLOSE can put it back.
  if (status == kFapStatusConsole && s.IsSequential()) {
    // The file is the console until it is closed.
    s.connector->assignmentKindBeforeConsole = s.Byte(Fcb::AssignmentKind);
    s.SetByte(Fcb::AssignmentKind, kAssignedConsole);
    s.AddState(kFcbPositionValid);
    s.SetByte(Fcb::OpenState, static_cast<uint8_t>(mode + 2));
    return;
  }
  FapFieldValue field;
  // Copied out at once. The connector receives it only when the OPEN succeeds as a whole;
  // otherwise it serves to close the file again.
  std::vector<uint8_t> handle;
  if (FapGetField(FapField::Handle, &field)) handle.assign(field.value, field.value + field.length);
  if (FapGetField(FapField::CompFile, &field)) {
    s.connector->completeName.assign(reinterpret_cast<const char*>(field.value), field.length);
    s.SetLe16(Fcb::CompleteNameLength, field.length);
  }
  bool optional = (s.Description() & kDescOptional) != 0;
  // Holds for mode 0 without option 0x20. There is no file behind this open state, so CLOSE sends
  // no request for it.
  if (status == kFapStatusNotFound && optional && (s.Byte(Fcb::Options) & 0x26) == 0) {
    // Open and absent: the first READ answers AT END.
    s.AddState(kFcbAbsent | kFcbAtEnd | kFcbPositionValid);
    s.SetByte(Fcb::OpenState, static_cast<uint8_t>(mode + 2));
    return s.SetStatus(kVerbStatusOptionalAbsent);
  }
  if (status) s.SetStatus(status);
  // May itself store an error, which is why the status word is read again below.
  if (!s.Failed()) TakeFileCodeSet();
  status = s.StatusWord();
  if (FapStatusByte(status) < 0x10) {
    s.connector->handle = handle;
    s.SetLe16(Fcb::HandleLength, static_cast<uint32_t>(handle.size()));
    s.AddState(kFcbPositionValid);
    s.SetByte(Fcb::OpenState, static_cast<uint8_t>(mode + 2));
    // The first WRITE in sequence then asks for record 1.
    if (s.IsRelative()) s.SetBe32(Fcb::RecordNumber, 0);
  } else if (!handle.empty()) {
    // The file was opened but the statement refuses it, for instance over access or its code set.
    // No connector will hold this handle, so it is closed here.
    IgnoreStatus(FmCloseHandle(s.Organisation(), static_cast<uint32_t>(handle.size()), handle.data()));
  }
}

uint32_t CloseFlagsOf() {
  Statement& s = current;
  uint8_t options = s.Byte(Fcb::Options);
  uint32_t flags = 0;
  // Option 0x01 keeps a line file from getting the keep-open flag by its kind alone.
  if (options & 0x01)
    flags |= kClsFlgInfo;
  else if (s.LineKind())
    flags |= kClsFlgKeepOpen;
  if (options & 0x80) flags |= kClsFlgKeepOpen;
  if (options & 0x20)
    flags |= kClsFlgDelete | ((options & 0x02) ? kClsFlgOption2 : 0);
  else if (options & 0x02)
    flags |= kClsFlgOption2;
  return flags;
}

void VerbClose() {
  Statement& s = current;
  if (s.OpenState() == kOpenClosed) return s.SetStatus(kVerbStatusNotOpenClose);
  if (s.IsConsole()) {
    // Nothing was opened for the console, so undoing the OPEN's change is enough.
    s.SetByte(Fcb::AssignmentKind, s.connector->assignmentKindBeforeConsole);
  } else if (!s.HasState(kFcbAbsent)) {
    if (!BeginRequest(FapFunc::Close)) return;
    uint32_t flags = CloseFlagsOf();
    if (flags && !FapPutIntField(FapField::ClsFlg, flags)) return s.SetStatus(kVerbStatusCloseField);
    IgnoreStatus(Send(nullptr));
    // Its result is not looked at: a failed CLOSE leaves its status, but the connector still ends
    // up closed.
    ReadResult();
  }
  s.SetByte(Fcb::OpenState, kOpenClosed);
  s.SetByte(Fcb::State, 0);
  s.connector->handle.clear();
  s.SetLe16(Fcb::HandleLength, 0);
  // Makes later OPENs of this connector fail as closed with lock.
  if (s.Byte(Fcb::Options) & 0x80) s.fcb[Fcb::LockFlags] |= 0x01;
}

void VerbCloseReel() {
  Statement& s = current;
  if (!s.IsSequential()) return s.SetStatus(kVerbStatusNotSequential);
  if (s.OpenState() == kOpenClosed) return s.SetStatus(kVerbStatusNotOpenClose);
  // The position is given up first and set again below when the request succeeds on a file open
  // for reading.
  s.ClearState(kFcbPositionValid | kFcbAtEnd | kFcbRecordRead | kFcbAtBeginning);
  if (s.HasState(kFcbAbsent)) return s.SetStatus(kVerbStatusReelAbsent);
  if (!BeginRequest(FapFunc::CloseReel)) return;
  uint32_t flags = CloseFlagsOf();
  if (flags && !FapPutIntField(FapField::ClsFlg, flags)) return s.SetStatus(kVerbStatusCloseReelField);
  IgnoreStatus(Send(nullptr));
  if (ReadResult() && (s.OpenState() == kOpenInput || s.OpenState() == kOpenInOut)) s.AddState(kFcbPositionValid);
}

bool OpenForReading() { return current.OpenState() == kOpenInput || current.OpenState() == kOpenInOut; }

uint32_t ReadFlagsOf() {
  Statement& s = current;
  uint32_t flags = 0;
  // Fail at once is asked for only when no time-out is configured; PutLockOptions sends the
  // time-out in the other case.
  if (s.ErrorProcedureApplies() && !TheFileStatementSettings().useProcedureLockTimeout) flags |= 0x02;
  if (s.OpenState() == kOpenInput) flags |= 0x82;
  if (s.Byte(Fcb::Options) & 0x01) flags |= 0x80;
  if (s.Byte(Fcb::ReadOptions) & 0x04) flags |= 0x08;
  return flags;
}

bool PutReadFields() {
  uint32_t rdFlg = ReadFlagsOf();
  // Read flags of 0 are left out of the request.
  return PutLockOptions(0) && (rdFlg == 0 || FapPutIntField(FapField::RdFlg, rdFlg)) &&
         FapPutIntField(FapField::RecLen, current.Le16(Fcb::RecordLength));
}

void VerbReadNext(bool previous) {
  Statement& s = current;
  // Cleared first, so a failing READ reports length 0.
  s.SetLe16(Fcb::LengthRead, 0);
  if (s.OpenState() == kOpenClosed) return s.SetStatus(kVerbStatusNotOpenRead);
  if (!OpenForReading()) return s.SetStatus(kVerbStatusNotInputOrInOut);
  s.ClearState(kFcbRecordRead);
  bool atEnd = s.HasState(kFcbAtEnd), atBeginning = s.HasState(kFcbAtBeginning);
  // Without a valid position one case still goes on: turning round at an end. After AT END on
  // reading forward, READ PREVIOUS passes here, while another READ NEXT is refused.
  if (!s.HasState(kFcbPositionValid) && !(previous ? atEnd : atBeginning)) {
    s.ClearState(kFcbAtEnd | kFcbAtBeginning);
    return s.SetStatus(kVerbStatusNoPosition);
  }
  // Reached with a valid position as well, as after the OPEN of an absent optional file. AT END is
  // answered without a request, and clearing the flags makes the next READ fail for want of a
  // position.
  if (previous ? atBeginning : atEnd) {
    s.ClearState(kFcbPositionValid | kFcbAtEnd | kFcbAtBeginning);
    return s.SetStatus(kVerbStatusAtEnd);
  }
  if (s.IsConsole()) {
    // A line from the terminal, a field of the record area's size.
    uint32_t size = s.Le16(Fcb::RecordLength);
    // Without an accept service the record is all spaces.
    if (consoleServices.accept != nullptr)
      consoleServices.accept(s.connector->recordArea, size);
    else
      std::memset(s.connector->recordArea, ' ', size);
    s.SetLe16(Fcb::LengthRead, size);
    return;
  }
  if (!BeginRequest(previous ? FapFunc::ReadPrevious : FapFunc::ReadNext)) return;
  if (!PutReadFields()) return s.SetStatus(kVerbStatusCannotBegin);
  IgnoreStatus(Send(RequestRecordArea()));
  if (!ReadReadResponse(kVerbStatusNextReadNoRecLen)) {
    FapStatus status = s.StatusWord();
    // This status leaves the position and end flags untouched; any other failure gives up the
    // position.
    if (status == 153) return;
    s.ClearState(kFcbPositionValid | kFcbRecordRead);
    // Remembers which end was met, which is what lets the opposite direction go on.
    if (status == kVerbStatusAtEnd) s.AddState(previous ? kFcbAtBeginning : kFcbAtEnd);
    return;
  }
  s.ClearState(kFcbAtEnd | kFcbAtBeginning);
}

void VerbReadKey() {
  Statement& s = current;
  s.SetLe16(Fcb::LengthRead, 0);
  if (s.IsSequential()) return s.SetStatus(kVerbStatusNotSequential);
  if (s.OpenState() == kOpenClosed) return s.SetStatus(kVerbStatusNotOpenRead);
  if (!OpenForReading()) return s.SetStatus(kVerbStatusNotInputOrInOut);
  if (s.IsRelative() && s.Byte(Fcb::KeyInvalid)) return s.SetStatus(kVerbStatusNotFound);
  // The old position goes even if the READ then fails; ReadReadResponse sets a new one on success.
  s.ClearState(kFcbPositionValid | kFcbAtEnd | kFcbRecordRead | kFcbAtBeginning);
  if (s.HasState(kFcbAbsent)) return s.SetStatus(kVerbStatusNotFound);
  // A key with a character the file's code set lacks cannot be in the file, so it is answered as
  // not found.
  if (!TranslateKey(false)) return s.SetStatus(kVerbStatusNotFound);
  if (!BeginRequest(FapFunc::ReadRandom)) return;
  if (!PutReadFields() || !PutKeyField(false)) return s.SetStatus(kVerbStatusCannotBegin);
  // The record area supplies the key value and then receives the record.
  IgnoreStatus(Send(RequestRecordArea()));
  ReadReadResponse(kVerbStatusKeyReadNoRecLen);
}

void VerbStart() {
  Statement& s = current;
  if (s.IsSequential()) return s.SetStatus(kVerbStatusNotSequential);
  if (s.OpenState() == kOpenClosed) return s.SetStatus(kVerbStatusNotOpenRead);
  if (!OpenForReading()) return s.SetStatus(kVerbStatusNotInputOrInOut);
  s.ClearState(kFcbPositionValid | kFcbAtEnd | kFcbRecordRead | kFcbAtBeginning);
  if (s.HasState(kFcbAbsent)) return s.SetStatus(kVerbStatusNotFound);
  // A START by pattern: the pattern the pattern-match opcode left, or the error it met (only
  // a START that asks for a pattern looks at that error, so that one failed pattern does not
  // fail the START statements after it).
  const bool byPattern = s.Organisation() == kOrgIndexed && (s.Byte(Fcb::StartOptions) & kStartByPattern);
  std::vector<uint8_t> pattern;
  if (byPattern) {
    // The pattern error goes into the second status byte, above the not-found code.
    if (const uint8_t error = s.Byte(Fcb::StartPatternError))
      return s.SetStatus(FapStatus{error} << 8 | kVerbStatusNotFound);
    const std::vector<uint8_t>& left = s.connector->startPattern;
    // The length in the control block is held to what the connector really has.
    pattern.assign(left.begin(), left.begin() + std::min<size_t>(s.Be16(Fcb::StartPatternLength), left.size()));
    // The file's keys are in its code set: so are the characters the pattern is to match.
    if (s.Translates() && !pattern.empty()) {
      uint8_t compiledOptions = 0;
      bool inexact = false;
      // Compiles the pattern anew with its characters led into the file's code set; the result
      // replaces the original.
      const int error = CompileKeyPattern(pattern.data(), pattern.size(), s.connector->translation.data(), nullptr,
                                          s.Byte(Fcb::StartOptions), &compiledOptions, &inexact);
      if (error != 0) return s.SetStatus(static_cast<FapStatus>(error) << 8 | kVerbStatusNotFound);
      pattern.assign(CompiledPattern(), CompiledPattern() + CompiledPatternLength());
    }
    const size_t size =
        (size_t{s.Be16(Fcb::SegmentCount)} + 1 + 11) * 3 + pattern.size() + 5 + 64 + s.connector->handle.size();
    // Grown before BeginRequest, as the message is built inside this buffer.
    if (size > s.buffer.size()) s.buffer.resize(size);
  }
  if (!TranslateKey(false)) return s.SetStatus(kVerbStatusNotFound);
  uint8_t options = s.Byte(Fcb::Options);
  uint32_t relation = 0;
  // Options 2, 4, 6, 8 and 12 are sent as eight times their value, 12 giving 96. Option 32 is sent
  // as 112 and the others as 0.
  switch (options) {
    case 2:
      relation = 16;
      break;
    case 4:
      relation = 32;
      break;
    case 6:
      relation = 48;
      break;
    case 8:
      relation = 64;
      break;
    case 12:
      relation = 96;
      break;
    case 32:
      relation = 112;
      break;
    default:
      relation = 0;
      break;
  }
  if (!BeginRequest(FapFunc::PositionRandom)) return;
  bool ok = FapPutIntField(FapField::PosFlg, relation);
  if (s.IsRelative() && s.Byte(Fcb::KeyInvalid)) {
    // The key item holds no usable record number. Relations with bit 0x08 (8 and 12) start from
    // the highest number instead; the others find nothing.
    if (!(options & 0x08)) return s.SetStatus(kVerbStatusNotFound);
    ok = ok && FapPutIntField(FapField::RecNum, 0xFFFFFFFF);
  } else {
    ok = ok && PutKeyField(false);
  }
  if (ok && byPattern) {
    if (pattern.empty()) return s.SetStatus(kVerbStatusStartField);
    std::vector<uint8_t> field;
    field.reserve(pattern.size() + 1);
    // The field is one byte of option flags followed by the pattern.
    field.push_back(static_cast<uint8_t>(s.Byte(Fcb::StartOptions) & kStartPatternFlags));
    field.insert(field.end(), pattern.begin(), pattern.end());
    ok = FapPutField(FapField::StartPattern, static_cast<uint32_t>(field.size()), field.data());
  }
  if (!ok) return s.SetStatus(kVerbStatusStartField);
  // For an indexed file the key value is read from the record area; a relative file's number is
  // already in the request.
  IgnoreStatus(Send(s.Organisation() == kOrgIndexed ? RequestRecordArea() : nullptr));
  // The READ NEXT after it relies on this flag.
  if (ReadResult()) s.AddState(kFcbPositionValid);
}

// WRITE to the console: the record as one line, the advancing lines as empty lines before it
// (or after it, advancing flag 0x80). The line itself takes the first line of the advance.
void DisplayConsoleRecord() {
  Statement& s = current;
  uint8_t flags = s.Byte(Fcb::Advancing);
  // A count of lines (flag 0x01 without 0x40); a page or no advancing phrase is one line.
  uint32_t lines = (!(flags & 0x40) && (flags & 0x01)) ? s.Byte(Fcb::KeyNumber) : 1;
  // A count of 3 gives 2 empty lines, since the record takes one; a count of 0 gives none.
  uint32_t empty = lines > 0 ? lines - 1 : 0;
  bool after = (flags & 0x80) != 0;
  if (consoleServices.display != nullptr)
    consoleServices.display(s.connector->recordArea, s.Le16(Fcb::RecordLength), after ? 0 : empty, after ? empty : 0);
}

// WRITE in sequence; input-output files are refused here and take VerbWriteKey.
void VerbWrite() {
  Statement& s = current;
  if (s.OpenState() == kOpenClosed) return s.SetStatus(kVerbStatusNotOpenWrite);
  if (s.OpenState() != kOpenOutput && s.OpenState() != kOpenExtend) return s.SetStatus(kVerbStatusNotOutput);
  if (!CheckRecordLength()) return;
  if (!BeginRequest(FapFunc::WriteNext)) return;
  bool ok = FapPutIntField(FapField::RecLen, s.Le16(Fcb::RecordLength));
  if (s.IsRelative()) {
    // One past the last number stored. This is a proposal: the number in the response is the one
    // kept.
    uint32_t next = s.Be32(Fcb::RecordNumber) + 1;
    if (!FitsRelativeKey(next)) return s.SetStatus(kVerbStatusBadRelativeKey);
    ok = ok && FapPutIntField(FapField::RecNum, next);
  }
  if (s.LineKind()) {
    uint8_t flags = s.Byte(Fcb::Advancing);
    // The line count goes into the second byte: flags 0x81 with 3 lines give 0x0381. With 0x40 set
    // the flags go alone.
    uint32_t advFlg = (flags & 0x40) ? flags : flags | uint32_t{s.Byte(Fcb::KeyNumber)} << 8;
    ok = ok && FapPutIntField(FapField::AdvFlg, advFlg);
  }
  if (!ok) return s.SetStatus(kVerbStatusWriteField);
  // The console needs no request, so the one built above is not sent.
  if (s.IsConsole()) return DisplayConsoleRecord();
  IgnoreStatus(Send(RequestRecordArea()));
  if (!ReadResult() || !s.IsRelative()) return;
  // The number the record really got may differ from the one asked for, so it is checked again.
  uint32_t number = FapGetInteger(FapField::RecNum, 0);
  s.SetBe32(Fcb::RecordNumber, number);
  if (!FitsRelativeKey(number)) {
    // The record does not fit the RELATIVE KEY item: it is removed again.
    if (BeginRequest(FapFunc::DeleteRandom) && PutLockOptions(FapField::UpdFlg) &&
        FapPutIntField(FapField::RecNum, number))
      IgnoreStatus(Send(nullptr));
    // Set without reading the delete's response, so the statement reports the key problem and not
    // the outcome of the removal.
    s.SetStatus(kVerbStatusBadRelativeKey);
  }
}

void VerbWriteKey() {
  Statement& s = current;
  if (s.IsSequential()) return s.SetStatus(kVerbStatusNotSequential);
  if (s.OpenState() == kOpenClosed) return s.SetStatus(kVerbStatusNotOpenWrite);
  // Output, extend and input-output all allow a WRITE by key.
  if (s.OpenState() == kOpenInput) return s.SetStatus(kVerbStatusNotOutput);
  if (s.IsRelative() && s.Byte(Fcb::KeyInvalid)) return s.SetStatus(kVerbStatusBadRelativeKey);
  if (!CheckRecordLength()) return;
  if (!BeginRequest(FapFunc::WriteRandom)) return;
  bool ok = FapPutIntField(FapField::RecLen, s.Le16(Fcb::RecordLength));
  // The number comes from the program's key, while VerbWrite counts on from the last record.
  if (s.IsRelative()) ok = ok && FapPutIntField(FapField::RecNum, s.Be32(Fcb::KeyNumber));
  if (!ok) return s.SetStatus(kVerbStatusWriteKeyField);
  IgnoreStatus(Send(RequestRecordArea()));
  ReadResult();
}

// With byKey the record is chosen by its key, otherwise it is the one read last.
void VerbRewrite(bool byKey) {
  Statement& s = current;
  if (byKey && s.IsSequential()) return s.SetStatus(kVerbStatusNotSequential);
  if (s.OpenState() == kOpenClosed) return s.SetStatus(kVerbStatusNotOpenUpdate);
  if (s.OpenState() != kOpenInOut) return s.SetStatus(kVerbStatusNotInOut);
  // Tested before CheckRecordLength, which clears this flag. A second REWRITE without a new READ
  // therefore fails.
  if (!byKey && !s.HasState(kFcbRecordRead)) return s.SetStatus(kVerbStatusNoRecordRead);
  if (byKey && s.IsRelative() && s.Byte(Fcb::KeyInvalid)) return s.SetStatus(kVerbStatusNotFound);
  if (!CheckRecordLength()) return;
  if (!BeginRequest(byKey ? FapFunc::RewriteRandom : FapFunc::RewriteLast)) return;
  bool ok = PutLockOptions(FapField::RwrFlg) && FapPutIntField(FapField::RecLen, s.Le16(Fcb::RecordLength));
  if (byKey && s.IsRelative()) ok = ok && FapPutIntField(FapField::RecNum, s.Be32(Fcb::KeyNumber));
  if (!ok) return s.SetStatus(kVerbStatusCannotBegin);
  IgnoreStatus(Send(RequestRecordArea()));
  ReadResult();
}

void VerbDelete(bool byKey) {
  Statement& s = current;
  if (s.IsSequential()) return s.SetStatus(kVerbStatusNotSequential);
  if (s.OpenState() == kOpenClosed) return s.SetStatus(kVerbStatusNotOpenUpdate);
  if (s.OpenState() != kOpenInOut) return s.SetStatus(kVerbStatusNotInOut);
  if (!byKey && !s.HasState(kFcbRecordRead)) return s.SetStatus(kVerbStatusNoRecordRead);
  // The record read can be used once; another DELETE without key needs another READ.
  s.ClearState(kFcbRecordRead);
  // A DELETE by key works on the prime key, whatever key of reference the last READ used.
  if (byKey && !TranslateKey(true)) return s.SetStatus(kVerbStatusNotFound);
  if (byKey && s.IsRelative() && s.Byte(Fcb::KeyInvalid)) return s.SetStatus(kVerbStatusNotFound);
  if (!BeginRequest(byKey ? FapFunc::DeleteRandom : FapFunc::DeleteLast)) return;
  bool ok = PutLockOptions(FapField::UpdFlg) && (!byKey || PutKeyField(true));
  if (!ok) return s.SetStatus(kVerbStatusCannotBegin);
  // The record area goes along just when it holds the key value.
  IgnoreStatus(Send(byKey && s.Organisation() == kOrgIndexed ? RequestRecordArea() : nullptr));
  ReadResult();
}

void VerbUnlock() {
  Statement& s = current;
  if (s.OpenState() == kOpenClosed) return s.SetStatus(kVerbStatusNotOpenUnlock);
  if (!OpenForReading()) return s.SetStatus(kVerbStatusNotInputOrInOut);
  // With input files there is nothing to send and the statement succeeds. The response is not
  // read, so its status does not reach the program.
  if (s.OpenState() == kOpenInOut && BeginRequest(FapFunc::Unlock)) IgnoreStatus(Send(nullptr));
}

void VerbFreeBuffers() {
  Statement& s = current;
  // An open file keeps its buffers, and no error is set.
  if (s.OpenState() != kOpenClosed) return;
  s.connector->translation.clear();
  s.connector->translatedRecord.clear();
  s.connector->codeSetSize = 0;
  s.SetLe16(Fcb::CodeSetSize, 0);
  s.fcb[Fcb::LockFlags] &= static_cast<uint8_t>(~(kBufferTable | kBufferRecord));
  // The next OPEN then starts from the assigned name again.
  s.connector->completeName.clear();
  s.SetLe16(Fcb::CompleteNameLength, 0);
  s.connector->handle.clear();
  s.SetLe16(Fcb::HandleLength, 0);
  s.SetByte(Fcb::State, 0);
  // The file's own error procedure becomes the selected one again.
  s.fcb[Fcb::SelectedUse] = s.fcb[Fcb::OwnUse];
  s.fcb[Fcb::SelectedUse + 1] = s.fcb[Fcb::OwnUse + 1];
}

struct WholeStatusRow {
  FapStatus status, status1985, status1974;
};
// Matched on the complete status, ahead of the rows for single status bytes.
constexpr WholeStatusRow kWholeStatuses[] = {
    {292, 292, 36},     {53, 53, 8340},     {8340, 53, 8340},   {55, 311, 405},     {311, 311, 405},
    {1847, 1847, 1936}, {56, 56, 915},      {67, 67, 656},      {583, 583, 657},    {584, 584, 657},
    {585, 585, 657},    {1431, 1284, 1431}, {1687, 1540, 1687}, {1943, 1860, 1943},
};
struct StatusByteRow {
  uint8_t byte, byte1985, byte1974;
};
// Replaces the status byte alone. The zeros in the last column make a condition disappear under
// the 1974 convention.
constexpr StatusByteRow kStatusBytes[] = {
    {0x04, 0x04, 0x97}, {0x05, 0x05, 0x00}, {0x07, 0x07, 0x00}, {0x14, 0x14, 0x00}, {0x35, 0x35, 0x94},
    {0x39, 0x39, 0x94}, {0x41, 0x41, 0x92}, {0x42, 0x42, 0x91}, {0x43, 0x43, 0x90}, {0x44, 0x44, 0x97},
    {0x46, 0x46, 0x96}, {0x47, 0x47, 0x90}, {0x48, 0x48, 0x90}, {0x49, 0x49, 0x90}, {0x91, 0x42, 0x91},
    {0x92, 0x41, 0x92}, {0x96, 0x46, 0x96},
};

}  // namespace

FileStatementSettings& TheFileStatementSettings() {
  static FileStatementSettings settings;
  return settings;
}

FileOpcodeSettings& TheFileOpcodeSettings() {
  static FileOpcodeSettings settings;
  return settings;
}

void SetFileStatementSession(uint32_t session) { statementSession = session; }

void SetConsoleFileServices(const ConsoleFileServices& services) { consoleServices = services; }

FapStatus MapFileStatus(FapStatus status, bool convention1985) {
  // A status byte of 0 needs no mapping.
  if (FapStatusByte(status) == 0) return status;
  // Whole statuses go first because they are more specific: 53 becomes 8340 in the 1974
  // convention, where its byte row would give 0x94.
  for (const WholeStatusRow& row : kWholeStatuses)
    if (row.status == status) return convention1985 ? row.status1985 : row.status1974;
  for (const StatusByteRow& row : kStatusBytes)
    if (row.byte == FapStatusByte(status)) return (status & ~0xFFu) | (convention1985 ? row.byte1985 : row.byte1974);
  return status;
}

FapStatus MapFileStatus(FapStatus status) { return MapFileStatus(status, Convention1985()); }

FapStatus FmCloseHandle(uint8_t organisation, uint32_t handleLength, const uint8_t* handle) {
  // A buffer of its own leaves the current statement's response alone. Handles of up to 48 bytes
  // fit, with 16 left for the rest of the message.
  uint8_t buffer[64];
  if (handleLength > sizeof(buffer) - 16 || !FapBeginRequest(buffer, sizeof(buffer)) ||
      !FapPutIntField(FapField::Func, FapFunc::Close) || !FapPutIntField(FapField::Org, organisation) ||
      !FapPutField(FapField::Handle, handleLength, handle))
    return kVerbStatusCannotBegin;
  return FmProcessRequest(Session(), nullptr, buffer, sizeof(buffer), nullptr);
}

void ExecuteFileVerb(uint8_t verb, FileConnector* connector) {
  // Without a usable control block there is nowhere to store a status, so the call just returns.
  if (!connector || !connector->controlBlock || connector->controlBlockLength < Fcb::MinimumSize) return;
  Statement& s = current;
  s.connector = connector;
  s.fcb = connector->controlBlock;
  // Cleared before each statement, or the rule that an earlier error stays would carry over the
  // last one's.
  s.WriteStatusWord(0);
  s.buffer.assign(kDefaultCapacity, 0);
  switch (verb) {
    case FileVerb::Close:
      VerbClose();
      break;
    case FileVerb::CloseReel:
      VerbCloseReel();
      break;
    case FileVerb::DeleteKey:
      VerbDelete(true);
      break;
    case FileVerb::Delete:
      VerbDelete(false);
      break;
    case FileVerb::Open:
      VerbOpen();
      break;
    case FileVerb::ReadKey:
      VerbReadKey();
      break;
    case FileVerb::ReadNext:
      VerbReadNext(false);
      break;
    case FileVerb::RewriteKey:
      VerbRewrite(true);
      break;
    case FileVerb::Rewrite:
      VerbRewrite(false);
      break;
    case FileVerb::Start:
      VerbStart();
      break;
    case FileVerb::Unlock:
      VerbUnlock();
      break;
    case FileVerb::WriteKey:
      VerbWriteKey();
      break;
    case FileVerb::Write:
      VerbWrite();
      break;
    case FileVerb::ReadPrevious:
      VerbReadNext(true);
      break;
    case FileVerb::FreeBuffers:
      VerbFreeBuffers();
      break;
    default:
      s.SetStatus(kVerbStatusBadVerb);
      break;
  }
  // Mapped last because the verb routines compare with unmapped codes, such as kVerbStatusAtEnd in
  // VerbReadNext.
  s.WriteStatusWord(MapFileStatus(s.StatusWord()));
  if (s.buffer.size() > kDefaultCapacity) s.buffer.assign(kDefaultCapacity, 0);
  // The connector belongs to the caller, so no pointer to it is kept past the statement.
  s.connector = nullptr;
  s.fcb = nullptr;
}

}  // namespace zep::engine
