// The I/O trace of file access protocol messages.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "engine/files/protocol/fap_message.h"
#include "engine/files/trace/io_trace.h"

namespace zep::engine {
namespace {

constexpr size_t kTraceWidth = 100;

// Collects items into lines no wider than the trace width.
class LineWriter {
 public:
  LineWriter(IoTraceSet* set, std::string head) : set_(set), line_(std::move(head)) {}
  void Add(const std::string& item) {
    // The line is written before an item that would overflow it, so items are never split. A line
    // of 4 characters or fewer is kept, which stops the bare indent from going out alone ahead of
    // an item wider than the limit.
    if (line_.size() + item.size() > kTraceWidth && line_.size() > 4) Flush();
    line_ += item;
  }
  void Flush() {
    if (line_.empty()) return;
    // The line is passed as an argument, not as the format, because file names in it may contain
    // percent signs.
    IoTraceText(set_, "%s\n", line_.c_str());
    line_ = "   ";
  }

 private:
  IoTraceSet* set_;
  std::string line_;
};

// Declared separately to carry the attribute, which lets the compiler check the arguments against
// the format.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[160];
  va_list args;
  va_start(args, format);
  // Text beyond 159 characters is cut, so longer values such as file names are joined as strings
  // in CutText instead.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

std::string CutText(const char* label, const FapFieldValue& field, uint32_t limit) {
  // Built from pointer and length, as a field value has no terminating zero.
  std::string text(reinterpret_cast<const char*>(field.value), field.length);
  if (text.size() > limit) text = text.substr(0, limit) + "...";
  return std::string(" ") + label + "=" + text;
}

// Takes the whole flag value, not just the relation bits: 0x20 gives EQ, but 0x22 gives null and
// the caller prints it in hexadecimal.
const char* RelationName(uint32_t flags) {
  switch (flags) {
    case 0:
      return "First";
    case 16:
      return "GT";
    case 32:
      return "EQ";
    case 48:
      return "GE";
    case 64:
      return "LT";
    case 96:
      return "LE";
    case 112:
      return "Last";
    default:
      return nullptr;
  }
}

void AddKeyOfReference(LineWriter* out, const FapFieldValue& key, const uint8_t* recordArea,
                       uint32_t recordAreaLength) {
  if (key.length < 1 || recordArea == nullptr) return;
  std::string text = Format(" Key#%d=", key.value[0]);
  bool cut = false;
  // After the key number come three-byte segments, a 16-bit offset with the low byte first and
  // then a length: 0A 00 04 means four bytes from offset 10. The cut flag is tested here too,
  // since the break below leaves only the inner loop.
  for (uint32_t at = 1; at + 3 <= key.length && !cut; at += 3) {
    uint32_t offset = key.value[at] | static_cast<uint32_t>(key.value[at + 1]) << 8;
    uint32_t length = key.value[at + 2];
    // A segment reaching past the record area ends the dump, keeping the bytes already collected.
    // The sum cannot wrap, as the offset has 16 bits and the length 8.
    if (offset + length > recordAreaLength) break;
    for (uint32_t i = 0; i < length; ++i) {
      // Each byte takes three characters, so a one-digit key number leaves room for 24 bytes
      // before the dots.
      if (text.size() + 3 > 80) {
        cut = true;
        break;
      }
      text += Format("%02X ", recordArea[offset + i]);
    }
  }
  if (cut) text += "...";
  out->Add(text);
}

// Looks fields up by tag, so the trace has a fixed order whatever their order in the message, and
// absent fields are left out.
void AddFields(LineWriter* out, const uint8_t* recordArea, uint32_t recordAreaLength) {
  FapFieldValue field;
  if (FapGetField(FapField::Func, &field)) {
    // The name is null for code 0 and for codes past the table, which are then shown as numbers.
    const char* name = FapRequestName(field.integer);
    out->Add(name ? Format(" Func=%s", name) : Format(" Func=%02X", field.integer));
  }
  for (auto [tag, label] : {std::pair{FapField::Err, "Err"}, std::pair{FapField::Info, "Info"}}) {
    FapStatus status = 0;
    if (FapGetStatusField(tag, &status)) {
      // The detail is hexadecimal here but decimal in FormatFapStatus: 9108 shows as 94,23. The
      // system error is not printed.
      out->Add(Format(" %s=%02X,%02X", label, FapStatusByte(status), FapStatusDetail(status)));
    }
  }
  if (FapGetField(FapField::Org, &field)) {
    switch (field.integer) {
      case FapOrg::Sequential:
        out->Add(" Org=Seq");
        break;
      case FapOrg::Relative:
        out->Add(" Org=Rel");
        break;
      case FapOrg::Indexed:
        out->Add(" Org=Inx");
        break;
      default:
        out->Add(Format(" Org=%02X", field.integer));
        break;
    }
  }
  // The limits 72 and 68 allow for the different labels, so either item is at most 81 characters
  // with its dots.
  if (FapGetField(FapField::File, &field)) out->Add(CutText("File", field, 72));
  if (FapGetField(FapField::CompFile, &field)) out->Add(CutText("CompFile", field, 68));
  if (FapGetField(FapField::Keys, &field)) {
    out->Add(" Keys: ");
    // An incomplete entry at the end is skipped. The bytes 00 10 05 00 print as Seg#1=0,10,5.
    for (uint32_t at = 0, segment = 1; at + 4 <= field.length; at += 4, ++segment) {
      out->Add(Format("Seg#%u=%d,%02X,%d ", segment, field.value[at], field.value[at + 1],
                      field.value[at + 2] | field.value[at + 3] << 8));
    }
  }
  if (FapGetField(FapField::ClsFlg, &field)) out->Add(Format(" ClsFlg=%02X", field.integer));
  if (FapGetField(FapField::OpnFlg, &field)) {
    // Flag bytes are shown lowest first, so 0x030201 prints as 01,02,03.
    out->Add(Format(" OpnFlg=%02X,%02X,%02X", field.integer & 0xFF, (field.integer >> 8) & 0xFF,
                    (field.integer >> 16) & 0xFF));
  }
  if (FapGetField(FapField::PosFlg, &field)) {
    const char* relation = RelationName(field.integer);
    out->Add(relation ? Format(" PosFlg=%s", relation) : Format(" PosFlg=%02X", field.integer));
  }
  if (FapGetField(FapField::RdFlg, &field)) out->Add(Format(" RdFlg=%02X", field.integer));
  if (FapGetField(FapField::WrFlg, &field)) out->Add(Format(" WrFlg=%02X", field.integer));
  if (FapGetField(FapField::RecLen, &field)) out->Add(Format(" RecLen=%u", field.integer));
  if (FapGetField(FapField::RecNum, &field)) out->Add(Format(" RecNum=%u", field.integer));
  if (FapGetField(FapField::KeyRef, &field)) {
    // The field only says where the key lies; the bytes shown come from the record area.
    AddKeyOfReference(out, field, recordArea, recordAreaLength);
  }
}

}  // namespace

void TraceFapMessage(IoTraceSet* set, uint32_t mask, const uint8_t* recordArea, uint32_t recordAreaLength) {
  if (set == nullptr || (mask & (kFapTraceBytes | kFapTraceFields)) == 0 || FapBuffer() == nullptr) {
    return;
  }
  const char* head = FapMessageType() == kFapRequestType    ? "FAP Req:"
                     : FapMessageType() == kFapResponseType ? "FAP Rsp:"
                                                            : "FAP Type?";
  LineWriter out(set, head);
  if (mask & kFapTraceBytes) {
    const uint8_t* content = FapBuffer() + 1 + FapLengthCodingSize();
    // FapMessageSize counts only content inside the buffer, so a message claiming a greater length
    // is not read past its end.
    uint32_t size = FapMessageSize() - 1 - FapLengthCodingSize();
    for (uint32_t i = 0; i < size; ++i) out.Add(Format(" %02X", content[i]));
    // With both mask bits set, the decoded fields start on a new line after the hexadecimal bytes.
    if (mask & kFapTraceFields) out.Flush();
  }
  if (mask & kFapTraceFields) AddFields(&out, recordArea, recordAreaLength);
  out.Flush();
}

}  // namespace zep::engine
