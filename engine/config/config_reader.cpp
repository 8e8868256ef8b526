/*
 * Reads configuration statements from an attached list of lines or from files opened through the
 * file manager, and hands each to the handler of the record its first word names.
 * ReadConfiguration picks the sources, ReadSource loops over statements, and ReadStatement joins
 * continuation lines that ReadLine delivers. Handlers fetch their operands with the Cfg functions,
 * which scan the current statement. Everything shares the one ReaderState, so one reading can run
 * at a time and a token lasts until the next is taken. The first nonzero status ends the reading,
 * and FillError must describe it before EndSource clears the count.
 */
#include "engine/config/config_reader.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/base/os_services.h"
#include "engine/config/config_records.h"
#include "engine/config/option_records.h"
#include "engine/core/attached_configuration.h"
#include "engine/files/os/file_settings.h"
#include "engine/files/os/os_file.h"
#include "engine/files/protocol/fap_message.h"
#include "engine/files/sequential/sequential_file.h"
#include "engine/files/session/file_sessions.h"

namespace zep::engine {

namespace {

constexpr uint32_t kStatusEndOfSource = 16;  // file status 10
constexpr uint32_t kStatusFileAccess = 915;  // 93,3
constexpr uint32_t kOpenFlags = 0x404980;    // variable records, read sequentially, must exist
constexpr uint32_t kPathMax = 260;
// One buffer of this size carries the request out and the response back.
constexpr uint32_t kRequestCapacity = 1024;

// StartSource resets the reading fields for each source. The session, search path and attached
// lines are set outside it and outlast that reset.
struct ReaderState {
  // The statement being scanned.
  char statement[kCfgStatementMax + 1] = {};
  size_t statementLength = 0;
  // Where the next token search begins, just past the last token and its delimiter.
  size_t position = 0;
  // Start of the last token, kept for the error marker.
  size_t tokenColumn = 0;
  // Characters the last token took from its start, quotes and delimiter included.
  size_t tokenConsumed = 0;
  std::string token;
  std::string upper;
  bool quoted = false;
  // The source being read.
  uint32_t count = 0;
  bool exhausted = false;
  // Set when a line was read ahead and turned out to begin the next statement.
  bool pending = false;
  std::string pendingLine;
  bool pendingCut = false;    // the pending line did not fit the line buffer
  bool statementCut = false;  // the reading ended on a line that did not fit
  char quoteChar = 0;  // an open quote carried into a continuation line
  // Stays set after the quote closes: from the first quote on, blanks of the statement are kept as
  // they are.
  bool quoteMet = false;
  // Stays at -1 until a source is started.
  int type = -1;
  uint32_t session = 0;
  std::string searchPath;
  std::vector<uint8_t> handle;  // of the open configuration file
  bool fileOpen = false;
  std::vector<std::string> attachedLines;
  size_t attachedIndex = 0;
  bool attachedActive = false;
  bool attachedFromAddOn = false;
  uint8_t request[kRequestCapacity] = {};
};

// Built at the first call and kept for the life of the process.
ReaderState& State() {
  static ReaderState state;
  return state;
}

bool IsBlank(char c) { return c == ' '; }

// ---- File access through the file manager ----

// The reader status of a response (0 when it succeeded).
uint32_t CheckResponse(uint8_t* buffer) {
  // The message has to be parsed before its fields can be asked for.
  if (!FapParseMessage(buffer, kFapResponseType, kRequestCapacity)) return kFapStatusProtocolError;
  FapStatus status = 0;
  if (!FapGetStatusField(FapField::Err, &status)) return kFapStatusProtocolError;
  // A response without an error may still carry an information status, which is then judged like
  // an error.
  if (status == 0) {
    FapStatus info = 0;
    if (!FapGetStatusField(FapField::Info, &info) || info == 0) return 0;
    status = info;
  }
  switch (FapStatusByte(status)) {
    case 0x35:
      return 0;  // the caller sees that no handle came back
    case 0x37:
      return kCfgFileNotFound;
    case 0x38:
      return kStatusFileAccess;
    case 0x39:
      if (FapStatusDetail(status) == 0x96) return kCfgNoMemory;
      // Changes the low byte and keeps the detail above it: 0x0239 becomes 0x0294.
      return (status & ~0xFFu) | 0x94;
    case 0x95:
      return FapStatusDetail(status) == 1 ? FapStatus(kCfgFileNotFound) : status;
    default:
      return status;
  }
}

void CloseFile() {
  ReaderState& r = State();
  if (!r.fileOpen) return;
  // Cleared before the request goes out, so a second call does nothing even if this close fails.
  r.fileOpen = false;
  if (FapBeginRequest(r.request, kRequestCapacity) && FapPutIntField(FapField::Func, FapFunc::Close) &&
      FapPutIntField(FapField::Org, FapOrg::Sequential) &&
      FapPutField(FapField::Handle, static_cast<uint32_t>(r.handle.size()), r.handle.data())) {
    IgnoreStatus(FmProcessRequest(r.session, nullptr, r.request, kRequestCapacity, nullptr));
  }
  // The handle is dropped whatever the file manager answered, as its result is ignored.
  r.handle.clear();
}

uint32_t OpenFile(const OptionEntry* entry) {
  ReaderState& r = State();
  char path[kPathMax] = {};
  const FileSettings& files = TheFileSettings();
  // Builds the full path from the option's text; a nonzero status ends the open before any request
  // is made.
  if (uint32_t status = OsBuildPathName(entry->payload, entry->length, path, sizeof path, false,
                                        files.resolveLeadingName, files.resolveSubsequentNames)) {
    return status;
  }
  // The flags travel low byte first: 0x404980 is sent as 80, 49, 40.
  const uint8_t flags[3] = {static_cast<uint8_t>(kOpenFlags), static_cast<uint8_t>(kOpenFlags >> 8),
                            static_cast<uint8_t>(kOpenFlags >> 16)};
  // The puts run in order and stop at the first that fails, so a request that does not fit is not
  // sent.
  if (!FapBeginRequest(r.request, kRequestCapacity) || !FapPutIntField(FapField::Func, FapFunc::Open) ||
      !FapPutIntField(FapField::Org, FapOrg::Sequential) ||
      !FapPutField(FapField::File, static_cast<uint32_t>(std::strlen(path)), path) ||
      !FapPutField(FapField::OpnFlg, 3, flags) || !FapPutIntField(FapField::MinRecLen, 0) ||
      !FapPutIntField(FapField::MaxRecLen, kCfgLineMax) || !FapPutIntField(FapField::MaxBlkLen, 4096) ||
      !FapPutIntField(FapField::ReserveAreas, 1) || !FapPutIntField(FapField::FileType, 1)) {
    return kCfgTooLong;
  }
  {
    // A configuration file is a regular file: a FIFO or a device in its place is refused.
    RegularFilesOnlyScope regularOnly;
    // The call's own result is ignored because the outcome is read from the response in the same
    // buffer.
    IgnoreStatus(FmProcessRequest(r.session, nullptr, r.request, kRequestCapacity,
                                  r.searchPath.empty() ? nullptr : r.searchPath.c_str()));
  }
  uint32_t status = CheckResponse(r.request);
  if (status != 0) return status;
  FapFieldValue handle;
  // A response can count as successful and still bring no handle; CheckResponse lets status byte
  // 0x35 through for this test to catch.
  if (!FapGetField(FapField::Handle, &handle) || handle.length == 0) return kCfgFileNotFound;
  // Copied because the request buffer is built anew for each later read.
  r.handle.assign(handle.value, handle.value + handle.length);
  r.fileOpen = true;
  return 0;
}

// ---- Lines and statements ----

// The next non-blank line without its trailing blanks: 0, kStatusEndOfSource or a status.
// *cut tells that the line was longer than the line buffer holds and only its start was read.
uint32_t ReadLine(std::string* line, bool* cut) {
  ReaderState& r = State();
  while (true) {
    *cut = false;
    if (r.attachedActive) {
      // The index goes back to the start, and the end is reported in the same way as for a file.
      if (r.attachedIndex >= r.attachedLines.size()) {
        r.attachedIndex = 0;
        return kStatusEndOfSource;
      }
      const std::string& whole = r.attachedLines[r.attachedIndex++];
      *line = whole.substr(0, kCfgAttachedLineMax);
      *cut = whole.size() > kCfgAttachedLineMax;
      // Tabs become blanks in attached lines, so that the blank tests see them; lines from a file
      // are left as they are.
      std::replace(line->begin(), line->end(), '\t', ' ');
    } else {
      // With no file open the source counts as finished, not as failed.
      if (!r.fileOpen) return kStatusEndOfSource;
      char buffer[kCfgLineMax] = {};
      if (!FapBeginRequest(r.request, kRequestCapacity) || !FapPutIntField(FapField::Func, FapFunc::ReadNext) ||
          !FapPutIntField(FapField::Org, FapOrg::Sequential) ||
          !FapPutField(FapField::Handle, static_cast<uint32_t>(r.handle.size()), r.handle.data()) ||
          !FapPutIntField(FapField::RecLen, kCfgLineMax)) {
        return kCfgTooLong;
      }
      IgnoreStatus(
          FmProcessRequest(r.session, reinterpret_cast<uint8_t*>(buffer), r.request, kRequestCapacity, nullptr));
      if (!FapParseMessage(r.request, kFapResponseType, kRequestCapacity)) return kFapStatusProtocolError;
      FapStatus status = 0;
      if (!FapGetStatusField(FapField::Err, &status)) return kFapStatusProtocolError;
      // The end of the file is tested before other statuses, so that it does not go through the
      // error mapping.
      if (FapStatusByte(status) == 0x10) return kStatusEndOfSource;
      if (status != 0) {
        const uint32_t mapped = CheckResponse(r.request);
        // CheckResponse may map an error to 0, which here would look like a line read; the
        // original status is returned in that case.
        return mapped != 0 ? FapStatus(mapped) : status;
      }
      // The file manager tells in the information field that the rest of the line was skipped.
      FapStatus information = 0;
      *cut = FapGetStatusField(FapField::Info, &information) && information == kSeqStatusRecordCut;
      uint32_t length = FapGetInteger(FapField::RecLen, 0);
      // The reported length is held to the buffer's size, so the copy stays inside it.
      line->assign(buffer, std::min<size_t>(length, kCfgLineMax));
    }
    while (!line->empty() && IsBlank(line->back())) line->pop_back();
    // A blank line falls through to the next turn of the loop, so callers get lines with text.
    if (!line->empty()) return 0;
  }
}

// The mark must stand at the very start of the line. The whole line is then passed over, whether
// or not the comment is closed.
bool IsComment(const std::string& line) { return line.size() >= 2 && line[0] == '/' && line[1] == '*'; }

// Cuts a trailing "/* ... */" comment.
void CutTrailingComment(std::string* line) {
  const size_t n = line->size();
  if (n < 4 || line->compare(n - 2, 2, "*/") != 0) return;
  for (size_t at = n - 4; at >= 1; --at) {
    if ((*line)[at] == '/' && (*line)[at + 1] == '*') {
      line->resize(at);
      while (!line->empty() && IsBlank(line->back())) line->pop_back();
      return;
    }
  }
}

// Appends a line to the statement: blanks are compressed until the first quote of the
// statement, quoted strings are copied as they are.
uint32_t JoinLine(const std::string& line, bool continuing) {
  ReaderState& r = State();
  // A continuation keeps the quote state, so that a quoted string can run over several lines.
  if (!continuing) {
    r.statementLength = 0;
    r.quoteChar = 0;
    r.quoteMet = false;
  }
  size_t at = 0;
  if (!continuing) {
    while (at < line.size() && IsBlank(line[at])) ++at;
  }
  for (; at < line.size(); ++at) {
    const char c = line[at];
    if (r.quoteChar != 0) {
      if (c == r.quoteChar) {
        // A doubled quote inside a string stands for one quote and does not end it. Both are kept
        // here; CfgNextToken folds them into one.
        if (at + 1 < line.size() && line[at + 1] == r.quoteChar) {
          if (r.statementLength + 2 > kCfgStatementMax) return kCfgTooLong;
          r.statement[r.statementLength++] = c;
          r.statement[r.statementLength++] = c;
          ++at;
          continue;
        }
        r.quoteChar = 0;
      }
    } else if (c == '"' || c == '\'') {
      r.quoteChar = c;
      r.quoteMet = true;
    } else if (IsBlank(c) && !r.quoteMet && r.statementLength > 0 && IsBlank(r.statement[r.statementLength - 1])) {
      // Before any quote, "A   B" becomes "A B". The test on statementLength keeps it from reading
      // before the buffer.
      continue;
    }
    // The buffer has one byte more than this limit, which leaves room for the closing NUL.
    if (r.statementLength + 1 > kCfgStatementMax) return kCfgTooLong;
    r.statement[r.statementLength++] = c;
  }
  r.statement[r.statementLength] = '\0';
  return 0;
}

// Reads the next statement: true with one, false at the end of the source (*status 0) or on
// an error. A line longer than the line buffer is an error of the statement it belongs to, met
// when the reading reaches that statement: the statement is too long (statementCut set).
bool ReadStatement(uint32_t* status) {
  ReaderState& r = State();
  *status = 0;
  // A last statement ended by the end of the source was already returned as true; this call then
  // reports the end with status 0.
  if (r.exhausted) return false;
  bool building = false;
  while (true) {
    std::string line;
    bool cut = false;
    if (r.pending) {
      line = std::move(r.pendingLine);
      cut = r.pendingCut;
      r.pending = false;
    } else {
      uint32_t read = ReadLine(&line, &cut);
      if (read == kStatusEndOfSource) {
        r.exhausted = true;
        // A statement that was being built is complete when the lines run out.
        return building;
      }
      if (read != 0) {
        *status = read;
        return false;
      }
    }
    // A comment line does not end the statement, so it may stand between a line and its
    // continuation.
    if (IsComment(line)) continue;
    CutTrailingComment(&line);
    if (line.empty()) continue;
    if (building) {
      // Without a leading '&' the line belongs to the next statement. It is put aside with its cut
      // mark, so that an overlong line is blamed on its own statement.
      if (line[0] != '&') {
        r.pendingLine = std::move(line);
        r.pendingCut = cut;
        r.pending = true;
        return true;
      }
      // The blank keeps the words of the two lines apart: "A B" followed by "&C" gives "A B C".
      line[0] = ' ';
      // If the line was cut, a failure to join it is passed over here, since the test below
      // reports the same statement as too long.
      if ((*status = JoinLine(line, true)) != 0 && !cut) return false;
    } else {
      if ((*status = JoinLine(line, false)) != 0 && !cut) return false;
      building = true;
    }
    if (cut) {
      r.statementCut = true;
      r.tokenColumn = r.statementLength;  // the marker goes where the line was cut
      *status = kCfgTooLong;
      return false;
    }
  }
}

// Leaves the attached lines alone, because they are taken before this is called.
void StartSource(int type) {
  ReaderState& r = State();
  r.type = type;
  r.count = 0;
  r.exhausted = false;
  r.pending = false;
  r.pendingLine.clear();
  r.pendingCut = false;
  r.statementCut = false;
  r.statementLength = 0;
  r.statement[0] = '\0';
}

// Closes the file and switches ReadLine back from the attached lines. It also sets the count to 0,
// so anything that reports the statement number must come first.
void EndSource() {
  ReaderState& r = State();
  r.count = 0;
  CloseFile();
  r.attachedActive = false;
  r.attachedLines.clear();
  r.attachedIndex = 0;
}

// Reads the statements of the current source; 0 or the first status.
uint32_t ReadSource() {
  ReaderState& r = State();
  while (true) {
    uint32_t status = 0;
    if (!ReadStatement(&status)) {
      // A line that did not fit is reported with the number of its statement; other
      // failures of the reading come with none.
      if (r.statementCut) {
        ++r.count;
      } else if (status != 0) {
        r.count = 0;
      }
      return status;
    }
    // Counts statements, not lines; this is the number an error is reported with.
    ++r.count;
    r.position = 0;
    r.tokenColumn = 0;
    r.tokenConsumed = 0;
    char delimiter = ' ';
    size_t length = CfgNextToken(&delimiter, true);
    if (length == 0) return kCfgUnknownName;
    // The record name must be followed by a blank or the end of the statement, so "NAME=5" is
    // refused.
    if (delimiter != ' ') return kCfgBadDelimiter;
    // Looked up by the upper-cased token, so the case of the name does not matter.
    const CfgRecordEntry* record = CfgFindRecord(r.upper);
    if (record == nullptr) return kCfgUnknownName;
    // The handler continues from the position after the name. Operands it leaves unread are not
    // noticed here; the next statement overwrites them.
    if ((status = record->handler()) != 0) return status;
  }
}

// Takes the attached configuration's lines; false (with *status) when there is none or the
// host's one was refused as malformed.
bool TakeAttachedConfiguration(uint32_t* status) {
  ReaderState& r = State();
  *status = 0;
  r.attachedLines.clear();
  r.attachedIndex = 0;
  const AttachedConfigurationSource& source = AttachedConfiguration();
  if (source.get == nullptr) return false;
  const char* const* lines = source.get();
  // Asked before the lines are released. It decides whether FillError names the built-in or the
  // automatic configuration.
  r.attachedFromAddOn = lines != nullptr && source.fromAddOn != nullptr && source.fromAddOn();
  if (lines == nullptr) {
    // A configuration that is too long or not ended is an error, never read in part.
    const int refusal = source.refusal != nullptr ? source.refusal() : kAttachedAccepted;
    if (refusal == kAttachedRefusedTooLong) *status = kCfgTooLong;
    if (refusal == kAttachedRefusedNotEnded) *status = kCfgBadValue;
    return false;
  }
  // The lines are copied, so the source can have its list back at once.
  for (const char* const* line = lines; *line != nullptr; ++line) r.attachedLines.emplace_back(*line);
  if (source.release != nullptr) source.release(lines);
  return true;
}

// An overriding file keeps the attached configuration from being read: it is fetched and
// given back at once (which lets the automatic-configuration add-on go).
void DropAttachedConfiguration() {
  const AttachedConfigurationSource& source = AttachedConfiguration();
  if (source.get == nullptr) return;
  const char* const* lines = source.get();
  if (lines != nullptr && source.release != nullptr) source.release(lines);
}

uint32_t ReadAttached() {
  ReaderState& r = State();
  StartSource(kConfigTypeBuiltin);
  // Makes ReadLine take the attached lines instead of a file until EndSource clears it.
  r.attachedActive = true;
  uint32_t status = ReadSource();
  return status;
}

uint32_t ReadFileOption(const OptionEntry* entry, int type) {
  // Comes before the open, so that a failure to open is reported with this source's type and no
  // statement number.
  StartSource(type);
  uint32_t status = OpenFile(entry);
  if (status == 0 && !State().fileOpen) status = kCfgFileNotFound;
  if (status != 0) {
    State().count = 0;
    return status;
  }
  return ReadSource();
}

void FillError(uint32_t status, ConfigurationError* error) {
  ReaderState& r = State();
  error->status = status;
  // A count of 0 means that the error belongs to no particular statement, and the statement text
  // is then left empty.
  error->recordNumber = r.count;
  error->statement.assign(r.statement, r.count != 0 ? r.statementLength : 0);
  if (r.count == 0) error->statement.clear();
  error->column = static_cast<uint32_t>(r.tokenColumn);
  if (status == kCfgBadDelimiter && r.tokenConsumed > 0) {
    // Moves the marker from the token to its delimiter: for "NAME=5" the token starts at 0 and
    // took 5 characters, which gives column 4, the '='.
    error->column = static_cast<uint32_t>(r.tokenColumn + r.tokenConsumed - 1);
  }
  // If no source was started, the error is put down to the built-in configuration.
  error->type = r.type < 0 ? kConfigTypeBuiltin : r.type;
  if (error->type == kConfigTypeBuiltin && r.attachedFromAddOn) error->type = kConfigTypeAutomatic;
}

}  // namespace

bool ReadConfiguration(uint32_t session, const char* searchPathVariable, ConfigurationError* error) {
  ReaderState& r = State();
  r.session = session;
  r.type = -1;
  r.count = 0;
  r.attachedFromAddOn = false;
  r.searchPath.clear();
  const char* value = nullptr;
  if (searchPathVariable != nullptr && OsGetEnv(searchPathVariable, &value) == 0 && value != nullptr) {
    r.searchPath = value;
    // The variable separates directories with ':', but the path is passed on with ';' between
    // them.
    std::replace(r.searchPath.begin(), r.searchPath.end(), ':', ';');
  }
  // Settings go back to their starting state before any source is read, so nothing is left from an
  // earlier reading.
  ResetConfiguredSettings();
  BeginConfiguredSettings();
  const TerminalConfigHooks& terminal = TerminalHooks();
  if (terminal.begin != nullptr) terminal.begin();

  uint32_t status = 0;
  OptionEntry* overriding = FindRuntimeOption(kOptConfigFile);
  if (overriding != nullptr) {
    DropAttachedConfiguration();
    status = ReadFileOption(overriding, kConfigTypeOverrideFile);
    // Freed after the reading, because OpenFile takes the file name from this entry.
    ListFreeElement(&overriding->links);
  } else {
    uint32_t attachedStatus = 0;
    if (TakeAttachedConfiguration(&attachedStatus)) {
      status = ReadAttached();
    } else if (attachedStatus != 0) {
      // Nothing was read, but this sets the type and the zero count that FillError will use.
      StartSource(kConfigTypeBuiltin);
      status = attachedStatus;
    }
  }
  if (status == 0) {
    // Needed before the supplement: with attachedActive still set, ReadLine would read the
    // attached lines again instead of the file. After an error it is left out, so that the
    // statement can still be reported.
    EndSource();
    // The supplement follows a C= file or an attached configuration, or stands alone.
    if (OptionEntry* supplement = FindRuntimeOption(kOptSupplementalConfig)) {
      status = ReadFileOption(supplement, kConfigTypeSupplementFile);
    }
  }
  if (status == 0) {
    EndSource();
    // Errors found from here on concern the settings as a whole, so no statement goes with them.
    r.statementLength = 0;
    status = FinishConfiguredSettings();
    if (status == 0 && terminal.finish != nullptr) status = terminal.finish();
  }
  if (status != 0) {
    // Must precede EndSource, which clears the count that ties the error to its statement.
    FillError(status, error);
    EndSource();
    if (terminal.discard != nullptr) terminal.discard();
    DiscardDeviceDefinitions();
  }
  // Runs after a failed reading as well as after a good one.
  ApplyPrintCharacterSet();
  return status == 0;
}

// ---- Tokens and values ----

size_t CfgNextToken(char* delimiter, bool wantDelimiter) {
  // Takes the next token and gives its length. Zero means the end of the statement, an empty
  // quoted token or one that is too long; CfgTokenQuoted is true just for the empty quoted one.
  ReaderState& r = State();
  const char* s = r.statement;
  const size_t n = r.statementLength;
  size_t at = r.position;
  while (at < n && IsBlank(s[at])) ++at;
  r.tokenColumn = at;
  r.token.clear();
  r.quoted = false;
  char ended = ' ';
  if (at >= n) {
    r.position = at;
    r.tokenConsumed = 0;
    r.upper.clear();
    if (delimiter != nullptr) *delimiter = ' ';
    return 0;
  }
  if (s[at] == '"' || s[at] == '\'') {
    const char quote = s[at++];
    r.quoted = true;
    while (at < n) {
      if (s[at] == quote) {
        // Two quotes in a row inside the string give one quote character in the token.
        if (at + 1 < n && s[at + 1] == quote) {
          r.token.push_back(quote);
          at += 2;
          continue;
        }
        ++at;
        break;
      }
      r.token.push_back(s[at++]);
    }
    // The character right after the closing quote is taken as the delimiter, whatever it is.
    if (at < n) ended = s[at++];
  } else {
    while (at < n) {
      const char c = s[at];
      // With wantDelimiter, "SIZE=10,5" gives SIZE ended by '=', then 10 ended by ',', then 5.
      // Without it '=' and ',' are part of the token. One at the very start is taken as token text
      // in both cases.
      if (IsBlank(c) || (wantDelimiter && !r.token.empty() && (c == '=' || c == ','))) break;
      r.token.push_back(c);
      ++at;
    }
    if (at < n) ended = s[at++];
  }
  r.position = at;
  r.tokenConsumed = at - r.tokenColumn;
  if (delimiter != nullptr) *delimiter = ended;
  if (r.token.size() > kCfgTokenMax) {
    // The position has already moved past the overlong token, so the scan can go on behind it.
    r.token.clear();
    r.quoted = false;
    r.upper.clear();
    return 0;
  }
  // Changes ASCII letters only and keeps the length, so offsets in the token hold for both texts.
  r.upper = r.token;
  for (char& c : r.upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // A quoted empty token is still a token.
  return r.quoted && r.token.empty() ? 0 : r.token.size();
}

// This view and the upper-cased one point into the shared state and go stale at the next
// CfgNextToken.
std::string_view CfgTokenText() { return State().token; }
std::string_view CfgTokenUpper() { return State().upper; }
bool CfgTokenQuoted() { return State().quoted; }

// Looks ahead without moving the position, so a handler can call it at any time.
bool CfgAtStatementEnd() {
  const ReaderState& r = State();
  for (size_t at = r.position; at < r.statementLength; ++at) {
    if (!IsBlank(r.statement[at])) return false;
  }
  return true;
}

// Drops the remaining operands, so that CfgAtStatementEnd is true afterwards.
void CfgSkipStatement() { State().position = State().statementLength; }

bool CfgParseNumber(size_t length, uint32_t* value) {
  // Reads the first `length` characters, so a caller can leave a trailing part of the token out.
  std::string_view t = std::string_view(State().token).substr(0, length);
  unsigned base = 10;
  // "1Fh" and "0x1F" both give 31. The suffix is tested first, and without either mark the text is
  // decimal.
  if (!t.empty() && (t.back() == 'h' || t.back() == 'H')) {
    base = 16;
    t.remove_suffix(1);
  } else if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    t.remove_prefix(2);
  }
  // Eight hexadecimal digits fill 32 bits, so a longer text is refused even if it starts with
  // zeros.
  if (base == 16 && t.size() > 8) return false;
  uint64_t n = 0;
  for (char c : t) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
    n = n * base + digit;
    // Tested after each digit, so the 64-bit sum cannot overflow: "4294967296" is refused at its
    // last digit.
    if (n > UINT32_MAX) return false;
  }
  *value = static_cast<uint32_t>(n);
  return true;
}

bool CfgParseCharacter(size_t length, uint8_t* character) {
  std::string_view t = std::string_view(State().token).substr(0, length);
  // One character stands for itself: "5" gives 53, while "05" is read as a number and gives 5.
  if (t.size() == 1) {
    *character = static_cast<uint8_t>(t[0]);
    return true;
  }
  if (t.size() < 2 || t.size() > 10) return false;
  if (t[0] >= '0' && t[0] <= '9') {
    uint32_t n = 0;
    // Numbers follow the rules of CfgParseNumber, so "41h" gives 65; "100h" is 256 and is refused.
    if (!CfgParseNumber(length, &n) || n > 255) return false;
    *character = static_cast<uint8_t>(n);
    return true;
  }
  if ((t[0] >= 'A' && t[0] <= 'Z') || (t[0] >= 'a' && t[0] <= 'z')) {
    // Text starting with a letter is looked up as a control character's name, so a hexadecimal
    // number must start with a digit: "0Ah", not "Ah".
    int code = CfgControlCharacter(std::string_view(State().upper).substr(0, length));
    if (code < 0) return false;
    *character = static_cast<uint8_t>(code);
    return true;
  }
  return false;
}

}  // namespace zep::engine
