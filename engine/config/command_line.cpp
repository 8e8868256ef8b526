/*
 * Turns a command line and two stored option strings into one byte sequence of length-prefixed
 * records, and splits a host's line into arguments. ParseCommandLine reads the program name first,
 * then the default options, the program's own options and last the rest of the command line, so
 * records appear in that order. The OptionParser objects share one RecordWriter. A bad option
 * becomes a record with an error text and the parse goes on; running out of memory is what stops
 * it. Splitting puts NULs into a copy without moving characters, and the parser reads those NULs
 * as blanks.
 */
#include "engine/config/command_line.h"

#include <strings.h>
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "engine/base/os_services.h"

namespace zep::engine {

namespace {

// Two length bytes, two column bytes and the type byte.
constexpr size_t kRecordHeaderSize = 5;
constexpr size_t kBufferGrowth = 50;
constexpr size_t kOptionStringMax = 4095;   // a registry option string of 4,096 bytes
constexpr size_t kRuntimeOptionsMax = 511;  // KV_RUNTIME_OPTIONS as rewritten
constexpr uint32_t kBufferSizeMax = 65280;
constexpr uint64_t kSortSizeMax = 2147483647;
constexpr size_t kMaxSwitches = 8;
// SplitInPlace begins its count at 2, for argument 0 and the first one split off, so 20 further
// splits reach 22 and leave arguments 1 to 21.
constexpr int kArgumentCountLimit = 22;  // argument 0 and at most 21 split off
constexpr size_t kSessionNameMax = 14;

constexpr char kErrMainMissing[] = "Main program name missing.";
constexpr char kErrMainEmpty[] = "Main program name must be nonzero length.";
constexpr char kErrUnknownLetter[] = "Unknown option letter.";
constexpr char kErrNeedString[] = "Option must specify a string value.";
constexpr char kErrStringTooLong[] = "Too many characters in COBOL option value.";
constexpr char kErrNeedValue[] = "Option must specify a value.";
constexpr char kErrNoValue[] = "Option must not specify a value.";
constexpr char kErrBufferNumeric[] = "Option must specify a numeric value for buffer size.";
constexpr char kErrBufferRange[] = "Option value must be 1 to 65280 for buffer size.";
constexpr char kErrFill[] = "Option value must be single character or 0 to 255 for fill character.";
constexpr char kErrSortNumeric[] = "Option must specify a numeric value for sort memory size.";
constexpr char kErrSortRange[] = "Option value too large (> 2147483647) for sort memory size.";
constexpr char kErrSwitchDigits[] = "Option value string must contain only 0 or 1 for switches.";
constexpr char kErrSwitchCount[] = "Option value string must specify 1 to 8 switches.";

// kNone refuses a value. kString runs to a blank or the closing quote, so a ',' belongs to it;
// kPlain ends at a blank or a ',' unless it is in double quotes.
enum class ValueForm { kNone, kString, kPlain };

struct OptionRow {
  char letter;
  uint8_t type;
  ValueForm form;
};

constexpr OptionRow kOptionTable[] = {
    {'A', kRecA, ValueForm::kString}, {'B', kRecB, ValueForm::kPlain}, {'C', kRecC, ValueForm::kPlain},
    {'D', kRecD, ValueForm::kNone},   {'I', kRecI, ValueForm::kNone},  {'K', kRecK, ValueForm::kNone},
    {'L', kRecL, ValueForm::kPlain},  {'M', kRecM, ValueForm::kNone},  {'S', kRecS, ValueForm::kPlain},
    {'T', kRecT, ValueForm::kPlain},  {'X', kRecX, ValueForm::kPlain}, {'V', kRecV, ValueForm::kNone},
    {'Q', kRecQ, ValueForm::kString}, {'F', kRecF, ValueForm::kPlain},
};

// The table holds capitals, so the letter must come in upper case, as Peek gives it. Null makes
// the caller write an unknown-option record.
const OptionRow* FindOption(char letter) {
  for (const OptionRow& row : kOptionTable) {
    if (row.letter == letter) return &row;
  }
  return nullptr;
}

// While this is null, both stored option strings stay empty and the command line alone supplies
// options.
ProgramOptionStringsProvider optionStringsProvider = nullptr;

// The growing record buffer. Its memory is malloc'ed because it is handed to the caller.
class RecordWriter {
 public:
  // Frees what Release did not hand over, which includes the partly filled buffer after a failed
  // allocation.
  ~RecordWriter() { std::free(buffer_); }

  bool failed() const { return failed_; }
  bool anyError() const { return anyError_; }

  // Appends one record. Type kRecB with value "512" and no error has length 5 + 3 + 1 + 0 + 1 =
  // 10: the header, the three digits, their NUL, and the NUL of an empty error text.
  void Add(uint8_t type, uint16_t column, std::string_view value, const char* error) {
    // A failure is final: adding a later record after one was lost would leave a gap that no
    // reader could notice.
    if (failed_) return;
    const size_t errorLength = error != nullptr ? std::strlen(error) : 0;
    // A record's length is 16 bits: a longer value is cut to fit.
    const size_t valueRoom = UINT16_MAX - kRecordHeaderSize - 2 - errorLength;
    if (value.size() > valueRoom) value = value.substr(0, valueRoom);
    const size_t length = kRecordHeaderSize + value.size() + 1 + errorLength + 1;
    if (!Reserve(length)) {
      failed_ = true;
      return;
    }
    uint8_t* out = buffer_ + used_;
    out[0] = static_cast<uint8_t>(length >> 8);
    out[1] = static_cast<uint8_t>(length & 0xFF);
    out[2] = static_cast<uint8_t>(column >> 8);
    out[3] = static_cast<uint8_t>(column & 0xFF);
    // The error bit shares the byte with the type, so types must stay below 128.
    out[4] = static_cast<uint8_t>(type | (errorLength > 0 ? kRecErrorBit : 0));
    if (!value.empty()) std::memcpy(out + 5, value.data(), value.size());
    out[5 + value.size()] = 0;
    if (errorLength > 0) std::memcpy(out + 6 + value.size(), error, errorLength);
    out[6 + value.size() + errorLength] = 0;
    used_ += length;
    if (errorLength > 0) anyError_ = true;
  }

  // Hands the buffer to the caller.
  ParsedRecords Release() {
    // Ownership passes to the caller here. Nothing may be added afterwards, because used_ and
    // capacity_ still describe the buffer that was handed over.
    ParsedRecords result;
    // After a failure the result has no buffer; the records written so far stay here for the
    // destructor to free.
    if (failed_) {
      result.error = true;
      return result;
    }
    result.buffer = buffer_;
    result.length = used_;
    result.error = anyError_;
    buffer_ = nullptr;
    return result;
  }

 private:
  bool Reserve(size_t more) {
    if (used_ + more <= capacity_) return true;
    // Grows by doubling, so that many long records cost linear time in all.
    const size_t grown = std::max({capacity_ * 2, used_ + more, capacity_ + kBufferGrowth});
    auto* bigger = static_cast<uint8_t*>(std::realloc(buffer_, grown));
    // realloc leaves the old block valid when it fails, so buffer_ must not be overwritten before
    // this test.
    if (bigger == nullptr) return false;
    buffer_ = bigger;
    capacity_ = grown;
    return true;
  }

  uint8_t* buffer_ = nullptr;
  size_t used_ = 0;
  size_t capacity_ = 0;
  bool failed_ = false;
  bool anyError_ = false;
};

// Reads one option source. Letters and separators are read upper-cased with TAB and NUL as
// blanks; value texts are taken from the source unchanged.
class OptionParser {
 public:
  // The parser keeps a view of the text and a reference to the writer, so both must outlive it.
  // With fromRegistry set, records carry no column, since a stored string has no place in the
  // command line.
  OptionParser(std::string_view text, bool fromRegistry, RecordWriter& records)
      : text_(text), fromRegistry_(fromRegistry), records_(records) {}

  size_t position() const { return at_; }

  // The main-program record; answers the position after the program's word.
  void ParseMainProgram() {
    SkipBlanks();
    const uint16_t column = Column(at_);
    // The end test must come first, as Peek reads at at_. A '-' here means that options begin
    // without a program name; it is left in place for ParseOptions.
    if (AtEnd() || Peek() == '-') {
      records_.Add(kRecMainProgram, column, {}, kErrMainMissing);
      return;
    }
    const std::string_view word = TakeWord();
    // TakeWord gives an empty word for a quote that is not closed, and also when the text starts
    // with a ','.
    if (word.empty()) {
      records_.Add(kRecMainProgram, column, {}, kErrMainEmpty);
      return;
    }
    records_.Add(kRecMainProgram, column, Unquoted(word), nullptr);
  }

  // Each turn consumes at least the option letter, so the loop ends whatever the text holds. An
  // unknown letter costs one character: "-ZB=5" gives an error record for Z and then reads B with
  // value 5.
  void ParseOptions() {
    while (!records_.failed()) {
      while (!AtEnd() && IsSeparator(Peek())) ++at_;
      if (AtEnd()) return;
      const size_t letterAt = at_;
      const char letter = Peek();  // upper-cased
      ++at_;
      const OptionRow* row = FindOption(letter);
      if (row == nullptr) {
        // The value view points at a local variable, which is fine because Add copies the bytes
        // before it returns.
        records_.Add(kRecUnknownOption, kNoColumn, std::string_view(&letter, 1), kErrUnknownLetter);
        continue;
      }
      switch (row->form) {
        case ValueForm::kNone:
          ParseNoValue(*row, letterAt);
          break;
        case ValueForm::kString:
          ParseStringValue(*row, letterAt);
          break;
        case ValueForm::kPlain:
          ParsePlainValue(*row, letterAt);
          break;
      }
    }
  }

 private:
  // NUL counts as a blank because BuildArgumentBlock and SplitInPlace end arguments with it.
  static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\0'; }
  static bool IsSeparator(char c) { return IsBlank(c) || c == '-' || c == ','; }

  bool AtEnd() const { return at_ >= text_.size(); }
  // Must not be called at the end of the text; the same holds for Raw, which gives the character
  // without changing its case.
  char Peek() const {
    const char c = text_[at_];
    if (c == '\t' || c == '\0') return ' ';
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  char Raw() const { return text_[at_]; }
  // The first `c` at or after `from`. The last answer for each character is kept: the parse
  // only moves forward, so every byte is searched at most once per character and the parse
  // stays linear in the text however many quoted values it holds.
  size_t FindFrom(char c, size_t from) {
    Found& last = found_[static_cast<unsigned char>(c)];
    // The kept answer serves any start between the last search's start and its hit. A quote found
    // at 40 when searching from 10 also answers for 25, while 41 needs a new search. A search that
    // found nothing holds for all later starts.
    if (last.valid && from >= last.from && (last.at == std::string_view::npos || last.at >= from)) return last.at;
    last = {true, from, text_.find(c, from)};
    return last.at;
  }
  // The column field has 16 bits and 65535 means none, so positions from there on are reported
  // without a column.
  uint16_t Column(size_t position) const {
    return fromRegistry_ || position >= kNoColumn ? kNoColumn : static_cast<uint16_t>(position);
  }
  void SkipBlanks() {
    while (!AtEnd() && IsBlank(Raw())) ++at_;
  }

  // A word runs to a blank or a ','; one that starts with a double quote runs to the next
  // double quote, both included (length 0 without a closing quote).
  std::string_view TakeWord() {
    // The caller must have made sure that a character is left, since the first one is read without
    // a test.
    const size_t start = at_;
    if (Raw() == '"') {
      const size_t close = FindFrom('"', start + 1);
      if (close == std::string_view::npos) {
        // No closing quote: the word is empty; its characters are passed over.
        while (!AtEnd() && !IsBlank(Raw()) && Raw() != ',') ++at_;
        return {};
      }
      // The word ends right behind the closing quote even when no blank follows; what comes next
      // is read as further text.
      at_ = close + 1;
      return text_.substr(start, at_ - start);
    }
    while (!AtEnd() && !IsBlank(Raw()) && Raw() != ',') ++at_;
    return text_.substr(start, at_ - start);
  }

  // The quotes go only when something stands between them: "ab" in quotes gives the two letters.
  static std::string_view Unquoted(std::string_view word) {
    if (word.size() > 2 && word.front() == '"' && word.back() == '"') {
      return word.substr(1, word.size() - 2);
    }
    return word;
  }

  // An optional '=' with blanks around it. False when nothing follows the letter or the '='.
  bool TakeEquals() {
    // Looks ahead without moving at_, so that blanks with no '=' after them stay unread. "B512"
    // and "B = 512" both lead to the value, whereas in "B 512" the blank after the letter means
    // that no value was given.
    size_t probe = at_;
    while (probe < text_.size() && IsBlank(text_[probe])) ++probe;
    if (probe < text_.size() && text_[probe] == '=') {
      at_ = probe + 1;
      SkipBlanks();
      return !AtEnd();
    }
    return !AtEnd() && !IsBlank(Raw());
  }

  // Accepts the letter alone, or followed by a blank or a ','. "D=5" and "D5" are both errors with
  // the column of the character after the letter, here 1.
  void ParseNoValue(const OptionRow& row, size_t letterAt) {
    size_t probe = at_;
    while (probe < text_.size() && IsBlank(text_[probe])) ++probe;
    const bool equalsFollows = probe < text_.size() && text_[probe] == '=';
    const bool wordFollows = !AtEnd() && !IsBlank(Raw()) && Raw() != ',';
    if (!equalsFollows && !wordFollows) {
      records_.Add(row.type, Column(letterAt), {}, nullptr);
      return;
    }
    // The value given is skipped so that it is not read as further options.
    const size_t errorAt = equalsFollows ? probe : at_;
    at_ = equalsFollows ? probe + 1 : at_;
    SkipBlanks();
    // The word's text is not needed; the call moves at_ past it.
    if (!AtEnd()) TakeWord();
    records_.Add(row.type, Column(errorAt), {}, kErrNoValue);
  }

  // Unlike a plain value, an unquoted string keeps its commas and runs to the next blank.
  void ParseStringValue(const OptionRow& row, size_t letterAt) {
    if (!TakeEquals()) {
      records_.Add(row.type, Column(at_), {}, kErrNeedString);
      return;
    }
    // There is a character to read here, because TakeEquals answers false at the end of the text.
    const char first = Raw();
    size_t start = at_;
    size_t end = 0;
    if (first == '\'' || first == '"') {
      // Runs to the closing delimiter; without one the opening quote stays in the value.
      const size_t argumentEnd = std::min(FindFrom('\0', start), text_.size());
      // The closing delimiter must come before the next NUL, so that a quote opened in one
      // argument does not pair with a quote in a later one.
      const size_t close = FindFrom(first, start + 1);
      if (close != std::string_view::npos && close < argumentEnd) {
        ++start;
        end = close;
        at_ = close + 1;
      } else {
        end = argumentEnd;
        at_ = argumentEnd;
      }
    } else {
      while (!AtEnd() && !IsBlank(Raw())) ++at_;
      end = at_;
    }
    const std::string_view value = text_.substr(start, end - start);
    // An error is reported at the start of the value, a good option at its letter. Both empty
    // quotes and a missing text end here.
    if (value.empty()) {
      records_.Add(row.type, Column(start), {}, kErrNeedString);
    } else if (value.size() > kMaxStringOption) {
      // The record still carries the overlong value, so that a reader can show what was given.
      records_.Add(row.type, Column(start), value, kErrStringTooLong);
    } else {
      records_.Add(row.type, Column(letterAt), value, nullptr);
    }
  }

  void ParsePlainValue(const OptionRow& row, size_t letterAt) {
    if (!TakeEquals()) {
      records_.Add(row.type, Column(at_), {}, kErrNeedValue);
      return;
    }
    const size_t start = at_;
    // The view returned still points into text_, so it stays good while at_ moves on.
    const std::string_view value = Unquoted(TakeWord());
    if (value.empty()) {
      records_.Add(row.type, Column(start), {}, kErrNeedValue);
      return;
    }
    // A null error means that the value was accepted, and it also decides which column the record
    // gets.
    const char* error = CheckPlainValue(row.type, value);
    records_.Add(row.type, Column(error != nullptr ? start : letterAt), value, error);
  }

  static bool AllDigits(std::string_view value) {
    for (char c : value) {
      if (c < '0' || c > '9') return false;
    }
    // An empty text has no digits and is refused.
    return !value.empty();
  }

  // Decimal value, saturated above `limit` so that long digit strings cannot overflow.
  static uint64_t DecimalValue(std::string_view digits, uint64_t limit) {
    uint64_t value = 0;
    for (char c : digits) {
      value = value * 10 + static_cast<uint64_t>(c - '0');
      // With limit 65280, "70000" gives 65281, which the caller's comparison still sees as too
      // large. Stopping here keeps the next multiplication by 10 within 64 bits.
      if (value > limit) return limit + 1;
    }
    return value;
  }

  // Answers the error text, or null for a good value. Types without a case of their own, such as
  // C, L and X, take any value that is not empty.
  static const char* CheckPlainValue(uint8_t type, std::string_view value) {
    switch (type) {
      case kRecB:
        if (!AllDigits(value)) return kErrBufferNumeric;
        // Zero passes the digit test, so the lower bound has to be tested here.
        if (uint64_t n = DecimalValue(value, kBufferSizeMax); n < 1 || n > kBufferSizeMax) {
          return kErrBufferRange;
        }
        return nullptr;
      case kRecT:
        if (!AllDigits(value)) return kErrSortNumeric;
        if (DecimalValue(value, kSortSizeMax) > kSortSizeMax) return kErrSortRange;
        return nullptr;
      case kRecF:
        return FillCharacterValue(value, nullptr) ? nullptr : kErrFill;
      case kRecS:
        // All characters are checked before the count, so nine characters with a '2' among them
        // get the digit error, and nine zeros the count error.
        for (char c : value) {
          if (c != '0' && c != '1') return kErrSwitchDigits;
        }
        if (value.size() > kMaxSwitches) return kErrSwitchCount;
        return nullptr;
      default:
        return nullptr;
    }
  }

  // The result of one search: where it started and where it hit, npos for no hit.
  struct Found {
    bool valid = false;
    size_t from = 0;
    size_t at = 0;
  };

  std::string_view text_;
  bool fromRegistry_;
  RecordWriter& records_;
  size_t at_ = 0;
  std::array<Found, 256> found_{};
};

std::string CutOptionString(std::string text) {
  if (text.size() > kOptionStringMax) text.resize(kOptionStringMax);
  return text;
}

// KV_RUNTIME_OPTIONS, when set, becomes the options in effect.
void RewriteRuntimeOptionsVariable(const std::string& defaults, const std::string& program, std::string_view rest) {
  const char* current = nullptr;
  // The variable is replaced when it exists and not created otherwise. Its old value is not taken
  // over.
  if (OsGetEnv("KV_RUNTIME_OPTIONS", &current) != 0) return;
  // The same order in which ParseCommandLine reads the three sources.
  std::string options = defaults + " " + program + " " + std::string(rest);
  if (options.size() > kRuntimeOptionsMax) options.resize(kRuntimeOptionsMax);
  // The rest of the line may hold NULs from the split; c_str() would end the value at the first of
  // them.
  for (char& c : options) {
    if (c == '\0') c = ' ';
  }
  // Trimming comes after the cut, which may itself leave a blank at the end. Text of blanks alone
  // becomes an empty value.
  const size_t last = options.find_last_not_of(' ');
  options.erase(last == std::string::npos ? 0 : last + 1);
  const size_t first = options.find_first_not_of(' ');
  options.erase(0, first == std::string::npos ? options.size() : first);
  OsSetEnv("KV_RUNTIME_OPTIONS", options.c_str());
}

// The range test comes first because isspace must not be given a negative char.
bool IsWhite(char c) { return static_cast<unsigned char>(c) < 128 && std::isspace(c); }

// Characters that act as quotes when they directly follow a '=', so that a value such as 'x y' is
// not split at its blank.
constexpr char kEqualsDelimiters[] = "!#$%&'*+-/?";

// Splits the line in place: each argument's terminating white-space character becomes a NUL.
// Answers the start offsets of arguments 1 onward.
std::vector<size_t> SplitInPlace(std::string& line) {
  std::vector<size_t> starts;
  if (line.empty()) return starts;
  // The first argument starts at offset 0 even if the line begins with white space; it is then
  // empty. A caller that doesn't want this strips the front first.
  starts.push_back(0);
  int count = 2;
  size_t at = 0;
  while (at < line.size() && count < kArgumentCountLimit) {
    const char c = line[at];
    if (c == '"') {
      const size_t close = line.find('"', at + 1);
      // White space between quotes does not split. An unclosed quote takes the rest of the line.
      at = close == std::string::npos ? line.size() : close + 1;
    } else if (at > 0 && line[at - 1] == '=' && std::strchr(kEqualsDelimiters, c) != nullptr && c != '\0') {
      const size_t close = line.find(c, at + 1);
      at = close == std::string::npos ? line.size() : close + 1;
    } else if (IsWhite(c)) {
      // Only the first white-space character of a run is overwritten and nothing is moved: "a  b"
      // gives starts 0 and 3. White space at the end of the line adds no argument.
      line[at++] = '\0';
      while (at < line.size() && IsWhite(line[at])) ++at;
      if (at < line.size()) {
        starts.push_back(at);
        ++count;
      }
    } else {
      ++at;
    }
  }
  return starts;
}

// Copies up to the next NUL, which is the end SplitInPlace put there or the end of the line.
std::string ArgumentAt(const std::string& line, size_t start) { return std::string(line.c_str() + start); }

// Drops a last "-WINDEBUG" and a last session switch; answers where the kept text ends.
size_t DropTrailingSwitches(const std::string& line, std::vector<size_t>& starts, SplitArguments* split) {
  // This test comes before the session switch, so "-cb -WINDEBUG" loses both, while in "-WINDEBUG
  // -cb" the first stays as an argument. Capitals and small letters are equal here, unlike in the
  // session switch.
  if (!starts.empty() && strcasecmp(ArgumentAt(line, starts.back()).c_str(), "-WINDEBUG") == 0) {
    starts.pop_back();
  }
  if (!starts.empty()) {
    const std::string last = ArgumentAt(line, starts.back());
    if (last.size() >= 3 && last[0] == '-' && last[1] == 'c' &&
        (last[2] == 'b' || last[2] == 'd' || last[2] == 'c' || last[2] == 'C')) {
      if (split != nullptr) {
        // The name keeps its leading "c": "-cdabc" gives "cdabc". A blank can occur because the
        // last argument may hold the unsplit rest of the line.
        std::string name = last.substr(1);
        const size_t blank = name.find(' ');
        if (blank != std::string::npos) name.erase(blank);
        if (name.size() > kSessionNameMax) name.resize(kSessionNameMax);
        split->sessionRequested = true;
        split->sessionModeD = last[2] == 'd';
        split->sessionModeC = last[2] == 'c' || last[2] == 'C';
        split->sessionName = name;
      }
      starts.pop_back();
    }
  }
  // The offset just past the last argument kept, or 0 when none is left.
  return starts.empty() ? 0 : starts.back() + ArgumentAt(line, starts.back()).size();
}

}  // namespace

bool ReadOptionRecord(const uint8_t* records, size_t available, OptionRecordView* view) {
  // The smallest record has 7 bytes: the header and the NULs of two empty texts.
  if (records == nullptr || available < kRecordHeaderSize + 2) return false;
  const uint16_t length = static_cast<uint16_t>(records[0] << 8 | records[1]);
  if (length < kRecordHeaderSize + 2 || length > available) return false;
  const char* value = reinterpret_cast<const char*>(records + kRecordHeaderSize);
  const size_t room = length - kRecordHeaderSize;
  // Both searches for a NUL stay within the record's own length, so a missing one cannot run into
  // the next record.
  const void* valueEnd = std::memchr(value, 0, room);
  if (valueEnd == nullptr) return false;
  const char* error = static_cast<const char*>(valueEnd) + 1;
  // For the 10-byte record of "512", room is 5, the error text starts 4 bytes in, and 1 byte is
  // left for its NUL.
  const size_t errorRoom = room - static_cast<size_t>(error - value);
  if (errorRoom == 0 || std::memchr(error, 0, errorRoom) == nullptr) return false;
  // The view is filled after all checks have passed, so a malformed record leaves it unchanged.
  // Its texts point into the records and last as long as they do.
  view->length = length;
  view->column = static_cast<uint16_t>(records[2] << 8 | records[3]);
  view->type = static_cast<uint8_t>(records[4] & ~kRecErrorBit);
  view->error = (records[4] & kRecErrorBit) != 0;
  view->value = value;
  view->errorText = error;
  return true;
}

bool FillCharacterValue(std::string_view value, uint8_t* fill) {
  uint32_t result = 0;
  // A single character stands for itself, digits included: "7" gives 55, while "07" gives 7 and
  // "0x41" gives 65.
  if (value.size() == 1) {
    result = static_cast<unsigned char>(value[0]);
  } else if (value.size() >= 3 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
    for (char c : value.substr(2)) {
      const int digit =
          std::isxdigit(static_cast<unsigned char>(c))
              ? (std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                             : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10)
              : -1;
      if (digit < 0) return false;
      result = result * 16 + static_cast<uint32_t>(digit);
      // Testing after each digit also keeps a long text from overflowing the sum.
      if (result > 255) return false;
    }
  } else {
    if (value.empty()) return false;
    for (char c : value) {
      if (c < '0' || c > '9') return false;
      result = result * 10 + static_cast<uint32_t>(c - '0');
      if (result > 255) return false;
    }
  }
  // A null pointer is allowed and makes the call a mere check, as CheckPlainValue uses it.
  if (fill != nullptr) *fill = static_cast<uint8_t>(result);
  return true;
}

void SetProgramOptionStringsProvider(ProgramOptionStringsProvider provider) { optionStringsProvider = provider; }

ParsedRecords ParseCommandLine(ParserSource source) {
  const size_t length = source.text != nullptr ? source.length : 0;
  const std::string_view text(source.text != nullptr ? source.text : "", length);
  RecordWriter records;

  // This parser is kept for the whole function: it reads the program name now and takes up the
  // options from the same position at the end.
  OptionParser commandLine(text, false, records);
  commandLine.ParseMainProgram();
  const size_t afterProgram = commandLine.position();

  // The program's stored option strings, asked for by its name.
  std::string defaults;
  std::string program;
  if (optionStringsProvider != nullptr) {
    size_t start = 0;
    // Skips the same blanks as ParseMainProgram to find the name again. If the line has no name,
    // the provider is asked with an empty one.
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t' || text[start] == '\0')) {
      ++start;
    }
    std::string_view name = text.substr(start, afterProgram > start ? afterProgram - start : 0);
    if (name.size() > 2 && name.front() == '"' && name.back() == '"') {
      name = name.substr(1, name.size() - 2);
    }
    optionStringsProvider(name, &defaults, &program);
    defaults = CutOptionString(std::move(defaults));
    program = CutOptionString(std::move(program));
  }
  // Must come before the options are read, while the position is still the one just after the
  // program name.
  RewriteRuntimeOptionsVariable(defaults, program, text.substr(afterProgram));

  OptionParser defaultsParser(defaults, true, records);
  defaultsParser.ParseOptions();
  if (!records.failed()) {
    OptionParser programParser(program, true, records);
    programParser.ParseOptions();
  }
  if (!records.failed()) commandLine.ParseOptions();
  const size_t end = commandLine.position();
  // Closes the sequence, with the position where the reading of the command line ended as its
  // column.
  records.Add(kRecEnd, end >= kNoColumn ? kNoColumn : static_cast<uint16_t>(end), {}, nullptr);
  return records.Release();
}

bool ParseStartupCommandLine(ParserSource source, ParsedRecords* records) {
  *records = ParseCommandLine(source);
  return records->buffer != nullptr && !records->error;
}

SplitArguments SplitCommandLineArguments(std::string_view commandLine, const std::string& modulePath) {
  SplitArguments split;
  split.arguments.push_back(modulePath);
  // A copy, because the split writes NULs into the line.
  std::string line(commandLine);
  std::vector<size_t> starts = SplitInPlace(line);
  // Must run before the arguments are copied, since it removes starts from the list.
  DropTrailingSwitches(line, starts, &split);
  for (size_t start : starts) split.arguments.push_back(ArgumentAt(line, start));
  return split;
}

std::string BuildArgumentBlock(const SplitArguments& split) {
  std::string block;
  // Leaves out argument 0, the module path. "PROG" and "-D" become "PROG", NUL, "-D", NUL, which
  // the parser reads as blank-separated text.
  for (size_t i = 1; i < split.arguments.size(); ++i) {
    block += split.arguments[i];
    block += '\0';
  }
  return block;
}

}  // namespace zep::engine

using zep::engine::ParsedRecords;

int _rtcom_ParseCommandLineForVirelle(const char* commandLine, uint8_t** records, uint32_t* length) {
  // The outputs are cleared before anything can fail, so the caller finds no old pointer in them.
  if (records != nullptr) *records = nullptr;
  if (length != nullptr) *length = 0;
  if (records == nullptr || length == nullptr) return 0;
  // Split as the runtime thread does, in place so that the columns of the records are
  // columns of the caller's text.
  std::string line = commandLine != nullptr ? commandLine : "";
  size_t leading = 0;
  while (leading < line.size() && static_cast<unsigned char>(line[leading]) < 128 &&
         std::isspace(static_cast<unsigned char>(line[leading]))) {
    // Leading white space is overwritten and not removed, so that later columns stay right: in "
    // PROG -D" the program has column 2 and the D column 8.
    line[leading++] = '\0';
  }
  std::string tail = line.substr(leading);
  std::vector<size_t> starts = zep::engine::SplitInPlace(tail);
  const size_t kept = zep::engine::DropTrailingSwitches(tail, starts, nullptr);
  // Puts the blanked front back and cuts the dropped switches off the end; no character before
  // them has moved.
  line = line.substr(0, leading) + tail.substr(0, kept);

  zep::engine::ParserSource source{line.data(), static_cast<uint32_t>(line.size()), 0};
  ParsedRecords parsed = zep::engine::ParseCommandLine(source);
  *records = parsed.buffer;
  *length = parsed.buffer != nullptr ? static_cast<uint32_t>(parsed.length) : 0;
  // A result of 0 can still come with a buffer, whose records hold the error texts; the caller has
  // to free it in that case too.
  return parsed.buffer != nullptr && !parsed.error ? 1 : 0;
}
