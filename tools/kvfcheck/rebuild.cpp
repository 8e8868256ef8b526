/*
 * Recovers and rebuilds indexed files by sending requests to the engine's own file manager instead
 * of writing blocks directly. Each request follows one path through Session: Begin starts a
 * message in the session's buffer, the Put calls add fields, Send exchanges it, and the answer is
 * read from the same buffer. Recovery is just an OPEN and a CLOSE. A rebuild collects the records
 * from the old file's blocks and writes them into a second file beside it, which takes the old
 * name only after it has been closed and synced.
 */
#include "tools/kvfcheck/rebuild.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/files/indexed/format_check.h"
#include "engine/files/indexed/open.h"
#include "engine/files/protocol/fap_message.h"
#include "engine/files/session/file_sessions.h"
#include "engine/host/local_file_services.h"

namespace zep::engine {

namespace {

constexpr uint32_t kStatusDuplicateKey = FapStatusOf(22);
// The header flags a rebuilt file takes over from the old one. kKitDamaged is not among them, so
// that mark is not passed on.
constexpr uint32_t kFileFlagBits = kKitForceData | kKitForceIndex | kKitForceDisk | kKitForceClosed | kKitAtomicIo;

// One file-manager session and its request buffer.
class Session {
 public:
  // The session is usable only if both the allocation and the Establish request succeed. Callers
  // must ask Usable() before sending anything else.
  explicit Session(uint32_t capacity) : buffer_(capacity) {
    session_ = FmAllocateSession();
    if (session_ == 0) return;
    Begin(FapFunc::Establish);
    FapPutIntField(FapField::CollSeq, 2);
    FapPutIntField(FapField::FapVersion, kFapProtocolVersion);
    FapPutIntField(FapField::SesOption, 1);
    established_ = Send(nullptr) == 0;
  }
  // Closes the session even when Establish failed, because it was already allocated by then.
  ~Session() {
    if (session_ != 0) IgnoreStatus(FmCloseSession(session_));
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool Usable() const { return established_; }
  // The Put calls name no buffer and work on the message begun last, so fields must come after
  // Begin. Begin also reuses the buffer of the previous answer, so anything needed from that
  // answer must be read first.
  void Begin(uint8_t func) {
    FapBeginRequest(buffer_.data(), static_cast<uint32_t>(buffer_.size()));
    FapPutIntField(FapField::Func, func);
  }
  void Handle(uint32_t handle) {
    // The handle travels low byte first: 0x01020304 is sent as 04 03 02 01.
    uint8_t bytes[4] = {static_cast<uint8_t>(handle), static_cast<uint8_t>(handle >> 8),
                        static_cast<uint8_t>(handle >> 16), static_cast<uint8_t>(handle >> 24)};
    FapPutField(FapField::Handle, 4, bytes);
  }
  // The response's status (its Err field, or the request's own failure).
  FapStatus Send(uint8_t* recordArea) {
    FapStatus result =
        FmProcessRequest(session_, recordArea, buffer_.data(), static_cast<uint32_t>(buffer_.size()), nullptr);
    // Failure can show on two levels. If the request itself failed, there is no answer worth
    // parsing and its status is returned as it is.
    if (FapStatusByte(result) != 0) return result;
    FapStatus status = 0;
    // An answer that cannot be parsed or has no Err field counts as status 30, so it is never
    // taken for success.
    if (!FapParseMessage(buffer_.data(), kFapResponseType, static_cast<uint32_t>(buffer_.size())) ||
        !FapGetStatusField(FapField::Err, &status))
      return FapStatusOf(30);
    return status;
  }
  uint32_t ResponseHandle() {
    FapFieldValue field;
    if (!FapParseMessage(buffer_.data(), kFapResponseType, static_cast<uint32_t>(buffer_.size())) ||
        !FapGetField(FapField::Handle, &field) || field.length != 4)
      return 0;
    return FapReadInteger(field.value, 4);
  }

 private:
  std::vector<uint8_t> buffer_;
  uint32_t session_ = 0;
  bool established_ = false;
};

// The key list of an OPEN (field 18): per segment its length, flags and offset.
std::vector<uint8_t> KeyList(const IoKit& kit) {
  std::vector<uint8_t> list;
  for (const IoKitKey& key : kit.keys)
    for (uint32_t s = 0; s < key.segmentCount; ++s) {
      const KeySegment& segment = kit.segments[key.firstSegment + s];
      bool last = s + 1 == key.segmentCount;
      // 0x20 says that another segment of the same key follows, and only the last segment tells
      // whether duplicates are allowed. A key with duplicates, made of 4 bytes at offset 0 and 2
      // bytes at offset 300, becomes 04 20 00 00 02 10 2C 01.
      uint8_t flags = last ? (key.AllowsDuplicates() ? 0x10 : 0x00) : 0x20;
      list.insert(list.end(), {static_cast<uint8_t>(segment.length), flags, static_cast<uint8_t>(segment.offset),
                               static_cast<uint8_t>(segment.offset >> 8)});
    }
  return list;
}

std::string Printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes.substr(0, 40)) out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
  return out;
}

// The request fields that describe the file as its KIB does: record sizes and keys.
void PutRecordsAndKeys(const IoKit& kit) {
  FapPutIntField(FapField::MaxRecLen, kit.maximumRecordSize);
  if (kit.minimumRecordSize != 0) FapPutIntField(FapField::MinRecLen, kit.minimumRecordSize);
  std::vector<uint8_t> keys = KeyList(kit);
  FapPutField(FapField::Keys, static_cast<uint32_t>(keys.size()), keys.data());
}

void PutOpenFlags(uint32_t flags) {
  const uint8_t bytes[3] = {static_cast<uint8_t>(flags), static_cast<uint8_t>(flags >> 8),
                            static_cast<uint8_t>(flags >> 16)};
  FapPutField(FapField::OpnFlg, 3, bytes);
}

bool VariableRecords(const IoKit& kit) { return kit.minimumRecordSize < kit.maximumRecordSize; }

}  // namespace

// The kit must describe this very file, since its record sizes and keys go into the OPEN. A zero
// result means that both the OPEN and the CLOSE answered zero.
FapStatus RecoverThroughOpen(const std::string& path, const IoKit& kit) {
  InstallLocalFileServices();
  Session session(kit.maximumRecordSize + 4096);
  if (!session.Usable()) return FapStatusOf(30);
  session.Begin(FapFunc::Open);
  FapPutIntField(FapField::Org, FapOrg::Indexed);
  FapPutField(FapField::File, static_cast<uint32_t>(path.size()), path.data());
  PutOpenFlags(kOpnMustExist | kOpnPermissions | kOpnSequential | kOpnRandom |
               (VariableRecords(kit) ? kOpnVariableRecords : 0));
  PutRecordsAndKeys(kit);
  if (FapStatus opened = session.Send(nullptr)) return opened;
  const uint32_t handle = session.ResponseHandle();
  session.Begin(FapFunc::Close);
  FapPutIntField(FapField::Org, FapOrg::Indexed);
  session.Handle(handle);
  return session.Send(nullptr);
}

RebuildResult RebuildIndexedFile(const std::string& path) {
  RebuildResult result;
  IndexedCheckOptions options;
  options.collectRecords = true;
  options.homeBlocks = true;  // a log that cannot be recovered leaves the records of the home blocks
  IndexedFileCheck check = CheckIndexedFile(path, options);
  const IoKit& kit = check.kit;
  if (!check.headerRead || kit.keys.empty()) {
    result.error = "the key information cannot be read";
    return result;
  }
  // The OPEN below passes on no collating sequence or code set, so a file that depends on one
  // would come out with a different order or content.
  if (kit.tableFormat != 0 || (kit.codeSetKind != 0 && kit.codeSetKind != 2) ||
      (kit.collatingKind != 0 && kit.collatingKind != 2)) {
    result.error = "a file with a collating sequence or code set is not rebuilt";
    return result;
  }
  // KeyList keeps 8 bits of a length and 16 of an offset. A length of 256 would be sent as 0, so
  // such a file is refused before anything is created.
  for (const IoKitKey& key : kit.keys)
    for (uint32_t s = 0; s < key.segmentCount; ++s)
      if (kit.segments[key.firstSegment + s].length > 0xFF || kit.segments[key.firstSegment + s].offset > 0xFFFF) {
        result.error = "the key descriptions cannot be given to an OPEN";
        return result;
      }
  InstallLocalFileServices();
  // The new file keeps the old one's block size as it is.
  TheIndexedFileSettings().minimumBlockSize = 0;
  TheIndexedFileSettings().roundToNiceBlockSize = false;

  // Being in the same directory, the new file can be renamed over the old one without crossing
  // file systems. A leftover of this name is removed first.
  const std::string rebuilt = path + ".rebuild";
  ::unlink(rebuilt.c_str());
  Session session(kit.maximumRecordSize + 4096);
  if (!session.Usable()) {
    result.error = "no file session";
    return result;
  }
  session.Begin(FapFunc::Open);
  FapPutIntField(FapField::Org, FapOrg::Indexed);
  FapPutField(FapField::File, static_cast<uint32_t>(rebuilt.size()), rebuilt.data());
  PutOpenFlags(kOpnWrite | kOpnSequential | kOpnRandom | kOpnOutput | kOpnWithLock |
               (VariableRecords(kit) ? kOpnVariableRecords : 0));
  PutRecordsAndKeys(kit);
  FapPutIntField(FapField::DataComp, kit.dataCompression);
  FapPutIntField(FapField::KeyComp, kit.keyCompression);
  FapPutIntField(FapField::BlkSize, kit.blockSize);
  if (uint32_t flags = kit.kitFlags & kFileFlagBits) FapPutIntField(FapField::ForceFlags, flags);
  FapPutIntField(FapField::FileVersion, kit.fileVersionNumber);
  if (FapStatus opened = session.Send(nullptr)) {
    result.error = "the new file cannot be created: status " + FormatFapStatus(opened);
    return result;
  }
  const uint32_t handle = session.ResponseHandle();
  // The records the prime key's index names under their own keys go first: of two records with
  // one key, the one the index knew is kept.
  std::vector<const StoredRecord*> order;
  for (const StoredRecord& record : check.records) order.push_back(&record);
  // The sort is stable, so records within each group keep the order in which they were collected.
  // The pointers refer into check.records, which must not change while they are used.
  std::stable_sort(order.begin(), order.end(),
                   [](const StoredRecord* a, const StoredRecord* b) { return a->primeNamed > b->primeNamed; });
  std::vector<uint8_t> area(kit.maximumRecordSize + 1, ' ');
  FapStatus failure = 0;
  for (const StoredRecord* record : order) {
    uint32_t length = static_cast<uint32_t>(record->bytes.size());
    // Besides keeping the file's limits, this keeps the copy below within the area.
    if (length < kit.minimumRecordSize || length > kit.maximumRecordSize) {
      result.dropped.push_back("record " + std::to_string(record->number) + " of block " +
                               std::to_string(record->block) + ": its length is outside the file's limits");
      continue;
    }
    // Blanks wipe out the previous record: after one of 80 bytes, one of 50 would otherwise be
    // followed by 30 old bytes.
    std::fill(area.begin(), area.end(), ' ');
    std::memcpy(area.data(), record->bytes.data(), length);
    session.Begin(FapFunc::WriteRandom);
    session.Handle(handle);
    FapPutIntField(FapField::RecLen, length);
    FapStatus written = session.Send(area.data());
    if (written == kStatusDuplicateKey) {
      result.dropped.push_back("\"" + Printable(record->bytes) + "\" (record " + std::to_string(record->number) +
                               " of block " + std::to_string(record->block) + "): a key another record holds");
      continue;
    }
    // Two-digit statuses below 10 are successes, such as 02 for a permitted duplicate key, and the
    // record counts as written. A status like 30 ends the rebuild.
    if (FapStatusByteToDigits(FapStatusByte(written)) >= 10) {  // anything but success
      failure = written;
      break;
    }
    ++result.records;
  }
  // The CLOSE is sent even after a failed write, so the engine lets go of the new file before it
  // is deleted.
  session.Begin(FapFunc::Close);
  FapPutIntField(FapField::Org, FapOrg::Indexed);
  session.Handle(handle);
  FapStatus closed = session.Send(nullptr);
  if (failure || closed) {
    ::unlink(rebuilt.c_str());
    result.error = "the new file cannot be written: status " + FormatFapStatus(failure ? failure : closed);
    return result;
  }
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) ::chmod(rebuilt.c_str(), st.st_mode & 07777);
  int fd = ::open(rebuilt.c_str(), O_RDONLY | O_CLOEXEC);
  // The data must be on disk before the rename. Otherwise a crash could leave the old name on an
  // incomplete file with the old records gone.
  bool synced = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  // Up to this rename the old file has not been touched, so each earlier error return leaves it as
  // it was.
  if (!synced || ::rename(rebuilt.c_str(), path.c_str()) != 0) {
    ::unlink(rebuilt.c_str());
    result.error = "the new file cannot take the old one's place";
    return result;
  }
  result.done = true;
  return result;
}

}  // namespace zep::engine
