#pragma once
// A COBOL file as the compiler describes it, for tests at the ExecuteFileVerb seam: its file
// control block, its record area and its connector, with the statements a program runs.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/rsa.h"
#include "engine/files/statements/file_verbs.h"

namespace zep::engine::testing {

namespace cobol {
inline constexpr uint32_t kExecFlag1985 = 0x80000000u;
inline constexpr uint8_t kInput = 0, kInOut = 2, kOutput = 4, kExtend = 6;  // OPEN option byte
inline constexpr uint8_t kWithLock = 0x80;                                  // CLOSE option byte
inline constexpr uint8_t kStartEqual = 4, kStartGreater = 2, kStartNotLess = 6, kStartLess = 8, kStartLessEqual = 12;
inline constexpr uint8_t kOrgSequential = 2, kOrgRelative = 4;
inline constexpr uint8_t kAccessSequential = 1, kAccessDynamic = 3;
inline constexpr uint16_t kDescOptional = 0x0004, kDescVariable = 0x0040;

// The two characters of the FILE STATUS item for a status word.
inline std::string StatusCharacters(FapStatus status) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", FapStatusByte(status));
  return text;
}
}  // namespace cobol

// Statements of a test go through `session` with the execution flags of a program (the file
// status convention) until the scope ends.
class StatementScope {
 public:
  StatementScope(uint32_t session, uint32_t execFlags) : savedFlags_(TheRsa().ExecFlags) {
    SetFileStatementSession(session);
    TheRsa().ExecFlags = execFlags;
  }
  ~StatementScope() {
    SetFileStatementSession(0);
    TheRsa().ExecFlags = savedFlags_;
  }
  StatementScope(const StatementScope&) = delete;
  StatementScope& operator=(const StatementScope&) = delete;

 private:
  uint32_t savedFlags_;
};

// A file as the compiler describes it: its control block, record area and connector.
class CobolFile {
 public:
  struct Description {
    uint8_t organisation = cobol::kOrgSequential;
    uint8_t access = cobol::kAccessSequential;
    uint8_t fileType = 2;  // sequential files: 1 line, 2 binary
    uint16_t maxRecord = 10;
    uint16_t minRecord = 0;
    uint16_t flags = 0;
    uint32_t relativeKeyDigits = 0;
  };

  explicit CobolFile(const Description& d) : fcb_(Fcb::MinimumSize + 16, 0), record_(d.maxRecord + 16u, ' ') {
    fcb_[Fcb::Organisation] = d.organisation;
    fcb_[Fcb::AccessMode] = d.access;
    fcb_[Fcb::FileType] = d.organisation == cobol::kOrgSequential ? d.fileType : 0;
    PutBe16(Fcb::MaxRecord, d.maxRecord);
    PutBe16(Fcb::MinRecord, d.minRecord);
    PutBe16(Fcb::Description, d.flags);
    connector_.controlBlock = fcb_.data();
    connector_.controlBlockLength = static_cast<uint32_t>(fcb_.size());
    connector_.recordArea = record_.data();
    connector_.relativeKeyDigits = d.relativeKeyDigits;
    SetLength(d.maxRecord);
  }

  void Assign(const std::string& path) {
    connector_.assignedName = path;
    connector_.completeName.clear();
  }
  // MOVE text TO the record (space filled, as a fixed record is).
  void Move(const std::string& text) {
    std::fill(record_.begin(), record_.end(), ' ');
    std::memcpy(record_.data(), text.data(), std::min(text.size(), record_.size()));
  }
  // The record length of the next WRITE or REWRITE (DEPENDING ON item of a variable file).
  void SetLength(uint32_t length) {
    fcb_[Fcb::RecordLength] = static_cast<uint8_t>(length);
    fcb_[Fcb::RecordLength + 1] = static_cast<uint8_t>(length >> 8);
  }
  // MOVE n TO the RELATIVE KEY item.
  void SetKey(uint32_t number) {
    for (int n = 0; n < 4; ++n) fcb_[Fcb::KeyNumber + n] = static_cast<uint8_t>(number >> (24 - 8 * n));
  }
  // The record read (its length read) and the relative record number of the last statement.
  std::string Record() const {
    uint32_t length = fcb_[Fcb::LengthRead] | fcb_[Fcb::LengthRead + 1] << 8;
    return std::string(reinterpret_cast<const char*>(record_.data()), std::min<size_t>(length, record_.size()));
  }
  uint32_t RecordNumber() const {
    return uint32_t{fcb_[Fcb::RecordNumber]} << 24 | uint32_t{fcb_[Fcb::RecordNumber + 1]} << 16 |
           uint32_t{fcb_[Fcb::RecordNumber + 2]} << 8 | fcb_[Fcb::RecordNumber + 3];
  }
  FapStatus Run(uint8_t verb, uint8_t options = 0) {
    fcb_[Fcb::Options] = options;
    fcb_[Fcb::Verb] = verb;
    ExecuteFileVerb(verb, &connector_);
    return fcb_[Fcb::Status] | fcb_[Fcb::Status + 1] << 8 | fcb_[Fcb::Status + 2] << 16 |
           static_cast<uint32_t>(fcb_[Fcb::Status + 3]) << 24;
  }

 private:
  void PutBe16(uint32_t offset, uint16_t value) {
    fcb_[offset] = static_cast<uint8_t>(value >> 8);
    fcb_[offset + 1] = static_cast<uint8_t>(value);
  }

  std::vector<uint8_t> fcb_;
  std::vector<uint8_t> record_;
  FileConnector connector_;
};

}  // namespace zep::engine::testing
