#include "engine/files/indexed/operations.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/pattern_engine.h"
#include "engine/files/indexed/lock.h"
#include "engine/files/indexed/log/atomic_io.h"
#include "engine/files/indexed/log/kib.h"
#include "engine/files/indexed/open.h"
#include "engine/files/indexed/store/compress.h"
#include "engine/files/indexed/store/record_store.h"
#include "engine/files/indexed/store/records.h"
#include "engine/files/indexed/tree/connector.h"
#include "engine/files/indexed/tree/free_chain.h"
#include "engine/files/indexed/tree/tree_delete.h"
#include "engine/files/indexed/tree/tree_insert.h"
#include "engine/files/indexed/tree/tree_search.h"
#include "engine/files/indexed/update_bracket.h"
#include "engine/files/open/common_open.h"
#include "engine/files/pool/block_pool.h"
#include "engine/files/protocol/fap_message.h"
#include "engine/files/session/local_dispatch.h"
#include "engine/files/trace/io_trace.h"

namespace zep::engine {

namespace {

constexpr FapStatus kStatusBadField = FapStatusOf(90);
constexpr FapStatus kStatusNoPosition = FapStatusOf(96);
constexpr FapStatus kStatusAtEnd = FapStatusOf(10);
constexpr FapStatus kStatusSequence = FapStatusOf(21);
constexpr FapStatus kStatusDuplicate = FapStatusOf(22);
constexpr FapStatus kStatusNotFound = FapStatusOf(23);
constexpr FapStatus kStatusNoCurrentRecord = FapStatusOf(43);
constexpr FapStatus kInfoDuplicatesFollow = 2;
constexpr uint32_t kMaxRecordArea = 65535;

// Operation bits of the table slots.
constexpr uint32_t kOpWrite = kLfWrite, kOpRewrite = kLfRewrite, kOpRead = kLfRead, kOpDelete = kLfDelete,
                   kOpRandom = kLfRandom, kOpSequential = kLfSequential;

// RdFlg, UpdFlg, RwrFlg bits.
constexpr uint32_t kRdNoLock = 0x80, kRdShareable = 0x40, kRdNotCurrent = 0x08, kNoWait = 0x02;
// PosFlg.
constexpr uint32_t kPosRelation = 0x70, kPosFirst = 0x00, kPosGreater = 0x10, kPosEqual = 0x20, kPosLess = 0x40,
                   kPosInvalid = 0x50, kPosNotGreater = 0x60, kPosLast = 0x70;
constexpr uint32_t kPosFirstDuplicate = 0x08, kPosLastDuplicate = 0x06;
// StartPattern flags that answer 90, and the one that alone is accepted.
constexpr uint8_t kPatternRejectedFlags = 0x02 | 0x04 | 0x08 | 0x40;
constexpr uint8_t kPatternInvert = 0x80;
// Keys a READ NEXT or READ PREVIOUS by pattern skips under one hold of the read lock.
constexpr uint32_t kSkipsPerReadLock = 1000;

// The key condition of a START pattern: the key, trimmed of the pad character (the code set's
// space, collated) under the leading and trailing options, matched by the connector's compiled
// pattern; an empty remainder does not match; the invert option turns the decision round. A
// failure of the matcher is kept in *failed and ends the search.
class PatternFilter {
 public:
  PatternFilter(const IndexedOpenFile& file, const IndexedConnectorPart& c, bool* failed)
      : pattern_(&c.patternText), flags_(c.patternFlags), failed_(failed) {
    pad_ = c.Translation() != nullptr ? c.Translation()[0x20] : 0x20;
    if (!file.storedCodeSet.empty()) pad_ = file.storedCodeSet[pad_];
    if (file.collatingTable != nullptr) pad_ = file.collatingTable[pad_];
  }

  bool operator()(const std::string& key) const {
    size_t begin = 0, end = key.size();
    if (flags_ & kKeyPatternSkipLeading)
      while (begin < end && uint8_t(key[begin]) == pad_) ++begin;
    if (flags_ & kKeyPatternSkipTrailing)
      while (end > begin && uint8_t(key[end - 1]) == pad_) --end;
    bool matches = false;
    if (begin < end) {
      matches = MatchPattern(reinterpret_cast<const uint8_t*>(pattern_->data()), uint32_t(pattern_->size()),
                             reinterpret_cast<const uint8_t*>(key.data()) + begin, uint32_t(end - begin),
                             flags_ & kKeyPatternCaseless);
      if (PatternMatchStatus() != 0) {
        *failed_ = true;
        return true;
      }
    }
    return (flags_ & kPatternInvert) ? !matches : matches;
  }

 private:
  const std::string* pattern_;
  uint8_t flags_;
  uint8_t pad_ = 0x20;
  bool* failed_;
};

const uint8_t kHighDuplicate[kDuplicateSize] = {0xFF, 0xFF, 0xFF, 0xFF};
// The position a search starts from (assigned field by field, its keys' room kept).
const KeyPosition kNoKeyPosition;
const uint8_t kLowDuplicate[kDuplicateSize] = {};

// The current request's file and connector.
struct Op {
  IoPfdt* pfdt = nullptr;
  IoLfdt* lfdt = nullptr;
  IndexedOpenFile* file = nullptr;
  IndexedConnectorPart* connector = nullptr;

  bool Valid() const { return pfdt && lfdt && file && connector; }
  IoKit& Kit() const { return file->kit; }
};

Op CurrentOp() {
  Op op;
  op.pfdt = CurrentPfdt();
  op.lfdt = CurrentLfdt();
  op.file = CurrentIndexedFile();
  op.connector = CurrentIndexedConnector();
  return op;
}

// A buffered write of the file that failed earlier: every request answers it.
FapStatus KeptFailure(const Op& op) { return op.pfdt->buffers.savedWriteStatus; }

FapStatus CheckMode(const Op& op, uint32_t bits, bool alwaysNotPermitted) {
  if ((op.lfdt->flags & bits) == bits) return 0;
  if (alwaysNotPermitted || (op.lfdt->flags & kLfUpdateRights)) return kStatusNotPermitted;
  return kStatusNoRights;
}

uint32_t DuplicateOffset(const IoKitKey& key) { return kDuplicateSize * key.duplicateOrdinal; }

// The key of a record as the file holds it under the selected key: the segments, through the
// file's code set and collating table, into `key` (its room kept).
void SelectedFileKeyInto(const Op& op, const uint8_t* fileRecord, std::string* key) {
  const KeyContext& ctx = CurrentKeyContext();
  // The segments fill the key (its length is theirs summed): a key of one segment is one copy.
  if (ctx.key->segmentCount == 1) {
    const KeySegment& segment = op.Kit().segments[ctx.key->firstSegment];
    AssignKeyBytes(reinterpret_cast<const char*>(fileRecord) + segment.offset, segment.length, key);
  } else {
    key->resize(ctx.keyLength);
    GatherCurrentKey(fileRecord, reinterpret_cast<uint8_t*>(key->data()));
  }
  uint8_t* out = reinterpret_cast<uint8_t*>(key->data());
  TranslateKey(op.file->storedCodeSet.empty() ? nullptr : op.file->storedCodeSet.data(), ctx.keyLength, out);
  TranslateKey(op.file->collatingTable, ctx.keyLength, out);
}

// Selects the key before the work of `keyNumber` and selects the key selected before again
// after it.
class KeySelectionKept {
 public:
  KeySelectionKept() : selected_(CurrentKeyContext().keyNumber), wasSelected_(CurrentKeyContext().key != nullptr) {}
  ~KeySelectionKept() {
    if (wasSelected_ && CurrentKeyContext().keyNumber != selected_) SelectKey(selected_);
  }
  KeySelectionKept(const KeySelectionKept&) = delete;
  KeySelectionKept& operator=(const KeySelectionKept&) = delete;

 private:
  uint32_t selected_;
  bool wasSelected_;
};

// The key of a record as the file holds it. The key selected before stays selected. Kept out of
// line: a READ's answer takes it only for a key its step did not leave selected.
[[gnu::noinline]] void FileKeyInto(const Op& op, uint32_t keyNumber, const uint8_t* fileRecord, std::string* key) {
  KeySelectionKept kept;
  SelectKey(keyNumber);
  SelectedFileKeyInto(op, fileRecord, key);
}

// The key of a record a READ has just read: the key its step left selected is taken without
// selecting it again (nothing between the step and the record changes the kit).
void ReadRecordKeyInto(const Op& op, uint32_t keyNumber, const uint8_t* fileRecord, std::string* key) {
  if (CurrentKeyContext().key == &op.Kit().keys[keyNumber])
    SelectedFileKeyInto(op, fileRecord, key);
  else
    FileKeyInto(op, keyNumber, fileRecord, key);
}

// The keys of a record, one string a key (the room of `keys` kept).
// The key selected before stays selected.
void FileKeysInto(const Op& op, const uint8_t* fileRecord, std::vector<std::string>* keys) {
  const uint32_t count = op.Kit().totalNumberOfKeys;
  keys->resize(count);
  KeySelectionKept kept;
  for (uint32_t k = 0; k < count; ++k) {
    SelectKey(k);
    SelectedFileKeyInto(op, fileRecord, &(*keys)[k]);
  }
}

// The file form of the first `length` bytes of a program record.
FapStatus FileFormOf(const Op& op, const uint8_t* programRecord, uint32_t length, std::vector<uint8_t>* out) {
  out->assign(programRecord, programRecord + length);
  if (const uint8_t* table = op.connector->Translation())
    return TranslateRecordForFile(table, op.connector->highestValidCharacter, programRecord, length, out->data());
  return 0;
}

// The file form of the key bytes of a program record, kept from request to request.
std::vector<uint8_t>& KeyFormBuffer() {
  static std::vector<uint8_t> form;
  return form;
}

// The key of a program record under the selected key (READ by key, REWRITE and DELETE by key).
FapStatus SelectedProgramKeyOf(const Op& op, const uint8_t* programRecord, uint32_t available, std::string* key) {
  const IoKitKey& k = *CurrentKeyContext().key;
  if (programRecord == nullptr || k.highestEnd > available) return kStatusBadField;
  std::vector<uint8_t>& form = KeyFormBuffer();
  if (FapStatus status = FileFormOf(op, programRecord, k.highestEnd, &form)) return status;
  SelectedFileKeyInto(op, form.data(), key);
  return 0;
}

// The keys in the order of this update, alternating between updates of the file.
// The list is kept from update to update.
const std::vector<uint32_t>& UpdateOrder(const Op& op) {
  static std::vector<uint32_t> order;
  const uint32_t keys = op.Kit().totalNumberOfKeys;
  order.resize(keys);
  for (uint32_t k = 0; k < keys; ++k) order[k] = op.file->keysDescending ? keys - 1 - k : k;
  op.file->keysDescending = !op.file->keysDescending;
  return order;
}

// True when the current key holds an entry with this key value.
FapStatus KeyValueExists(const std::string& key, bool* exists) {
  KeyPosition probe;
  probe.workKey = key;
  SearchRequest request;
  request.mode = kRelEqual;
  request.searchLength = CurrentKeyContext().keyLength;
  FapStatus status = PositionByKey(&request, &probe);
  *exists = status == 0;
  return status == kStatusKeyNotFound ? kFapSuccess : status;
}

// The update bracket's completion for the request's connector.
FapStatus CompleteUpdate(const Op& op, RecordAddress record, FapStatus status, uint32_t flags) {
  ReselectConnector(op.lfdt);
  return WriteOperationComplete(record, status, flags);
}

// ---- The record of a request ----

struct TakenRecord {
  std::vector<uint8_t> bytes;  // as the file holds it
  uint32_t length = 0;
};

// CheckWriteRecord: the length (field 30) and the record in the file's form.
FapStatus CheckWriteRecord(const Op& op, const uint8_t* recordArea, TakenRecord* out) {
  std::optional<uint32_t> length;
  uint32_t value = 0;
  if (FapGetIntegerField(FapField::RecLen, &value)) length = value;
  if (FapStatus status = CheckRecordLength(length, op.Kit())) return status;
  if (*length > 0 && recordArea == nullptr) return kStatusBadField;
  out->length = *length;
  if (FapStatus status = FileFormOf(op, recordArea, *length, &out->bytes)) return status;
  // The keys are taken from the record without a test of its length: a file whose key
  // descriptions reach past its shortest record finds zeros there, never bytes past the copy.
  if (out->bytes.size() < op.Kit().maximumRecordSize) out->bytes.resize(op.Kit().maximumRecordSize, 0);
  return 0;
}

// A record read from the file into the work buffer.
struct ReadRecord {
  std::vector<uint8_t> bytes;
  uint32_t length = 0;
  std::vector<uint8_t> duplicates;
};

struct UpdateTarget {
  RecordAddress address;
  ReadRecord old;
  KeptKeyEntry primeEntry;  // the prime key's entry of the record, as the record lock's search left it
};

// The working room of WRITE, REWRITE and DELETE, kept from request to request so that an
// update allocates nothing once the room has grown to the file's sizes.
struct UpdateRoom {
  TakenRecord record;
  UpdateTarget target;
  std::vector<std::string> keys, oldKeys;
  std::vector<uint8_t> duplicates, savedCounters;
  std::vector<uint32_t> done;
  std::vector<bool> changed, processed;
};

UpdateRoom& TakeUpdateRoom() {
  static UpdateRoom room;
  room.target.address = {};
  room.target.old.bytes.clear();  // a record read is zero beyond its length, as in a new buffer
  room.target.old.length = 0;
  room.target.primeEntry.valid = false;
  room.done.clear();
  return room;
}

// The nextDuplicate counters of the key table, kept to restore them when an update fails.
void SaveDuplicateCounters(const IoKit& kit, std::vector<uint8_t>* saved) {
  saved->resize(kDuplicateSize * kit.keys.size());
  for (size_t k = 0; k < kit.keys.size(); ++k)
    std::memcpy(saved->data() + kDuplicateSize * k, kit.keys[k].nextDuplicate, kDuplicateSize);
}

void RestoreDuplicateCounters(const std::vector<uint8_t>& saved, IoKit* kit) {
  for (size_t k = 0; k < kit->keys.size() && kDuplicateSize * (k + 1) <= saved.size(); ++k)
    std::memcpy(kit->keys[k].nextDuplicate, saved.data() + kDuplicateSize * k, kDuplicateSize);
}

FapStatus FetchRecord(const Op& op, RecordAddress address, ReadRecord* out) {
  const IoKit& kit = op.Kit();
  FoundRecord found;
  if (FapStatus status = GetRecord(address, &found)) return status;
  // The room of the duplicate values is kept from read to read: one copy of a few bytes.
  const uint32_t duplicateBytes = kDuplicateSize * kit.numberOfDuplicateKeys;
  out->duplicates.resize(duplicateBytes);
  // One key with duplicates: four bytes moved without a library call.
  if (duplicateBytes == kDuplicateSize)
    std::memcpy(out->duplicates.data(), found.Duplicates(), kDuplicateSize);
  else if (duplicateBytes != 0)
    std::memcpy(out->duplicates.data(), found.Duplicates(), duplicateBytes);
  // Room past the largest record, and the block's bytes past the slot, let the decoder take
  // its short steps up to the record's ends.
  constexpr uint32_t kDecodeSlack = 16;
  out->bytes.resize(kit.maximumRecordSize + kDecodeSlack);
  const uint32_t slotEnd = found.slot.offset + found.slot.size;
  const uint32_t usable = kit.UsableBlockSize();
  const DecodeSlack slack{usable > slotEnd ? usable - slotEnd : 0, kDecodeSlack};
  DecompressResult result = DecompressRecord(found.Stored(), found.slot.storedLength, kit.dataCompression,
                                             {kit.spaceCharacter, kit.zeroCharacter}, out->bytes.data(),
                                             kit.maximumRecordSize, kit.minimumRecordSize, slack);
  ReleaseFoundRecord(&found);
  if (result.status == kStatusRecordCut)
    return ZEP_IX98(Ix98::kBadCompressedRecord);  // longer than any record of the file
  if (FapStatusByteToDigits(FapStatusByte(result.status)) == 98) return ZEP_IX98(FapStatusDetail(result.status));
  if (result.status) return result.status;
  out->length = result.length;
  return 0;
}

// Puts a record read into the program's area and keeps it as the record last read.
FapStatus DeliverRecord(const Op& op, const ReadRecord& record, uint8_t* recordArea, uint32_t capacity,
                        uint32_t* delivered, FapStatus* info) {
  const uint32_t n = std::min(record.length, capacity);
  if (n > 0) {
    if (recordArea == nullptr) return kStatusBadField;
    if (const uint8_t* table = op.connector->Translation()) {
      if (FapStatus status =
              TranslateRecordForProgram(table, op.connector->highestValidCharacter, record.bytes.data(), n, recordArea))
        return status;
    } else {
      std::memcpy(recordArea, record.bytes.data(), n);
    }
  }
  *delivered = n;
  if (record.length > capacity) *info = kStatusRecordCut;
  IndexedConnectorPart* c = op.connector;
  const IoKitKey& prime = op.Kit().keys[0];
  if (record.length >= prime.highestEnd) {
    ReadRecordKeyInto(op, 0, record.bytes.data(), &c->lastReadPrimeKey);
    if (prime.AllowsDuplicates())
      std::memcpy(c->lastReadDuplicate, record.duplicates.data() + DuplicateOffset(prime), kDuplicateSize);
    c->currentRecordValid = true;
  }
  return 0;
}

RecordLockRequest LockRequestOf(uint32_t rdFlg) {
  RecordLockRequest request;
  if (rdFlg & kRdNoLock)
    request.mode = 0;
  else if (rdFlg & kRdNotCurrent)
    request.mode = (rdFlg & kRdShareable) ? 4 : 2;
  else
    request.mode = (rdFlg & kRdShareable) ? 3 : 1;
  request.noWait = rdFlg & kNoWait;
  uint32_t wait = 0;
  if (FapGetIntegerField(FapField::LockTimeout, &wait)) {
    request.waitLimit = true;
    request.timeoutSeconds = wait;
  }
  return request;
}

// The 4-byte duplicate value of field 57, when present (90 for another length).
FapStatus DuplicateField(bool* present, uint8_t* value) {
  FapFieldValue field;
  *present = FapGetField(FapField::DupPos, &field);
  if (!*present) return 0;
  if (field.length != kDuplicateSize) return kStatusBadField;
  std::memcpy(value, field.value, kDuplicateSize);
  return 0;
}

// ---- READ ----

// Locates (through `step`) and reads a record under the read lock; answers the READ.
// Reads may run without the file lock first when other processes may use the file and a
// block is read in one transfer: such a read uses only blocks the pool holds, and is accepted
// when the change stamp on the disk still equals the kit's.
bool MayReadLockFree(const Op& op) {
  return !(op.pfdt->flags & (kPfFileSingleUser | kPfFileAssignedExclusive)) &&
         op.Kit().blockSize <= TheIndexedFileSettings().maximumIndivisibleTransferSize;
}

// A lock-free attempt that must be repeated under the file lock.
bool RetryUnderLock(FapStatus status) {
  return status == kStatusKibChanged || status == kStatusEndOfKeys || status == kStatusKeyNotFound;
}

// Runs `attempt` lock-free when allowed (the attempt ends by reading the change stamp, which
// must equal the kit's), else or when that fails retryably under the file lock, restoring the
// connector's position before the second try. The attempt works on the kit and the blocks the
// pool holds, which are those of the last time the file was locked: a stale stamp fails the
// attempt at its end, so none is read before it.
template <class Attempt>
FapStatus TryLockFreeFirst(const Op& op, Attempt attempt) {
  if (MayReadLockFree(op)) {
    const KeyPosition saved = op.connector->position;
    op.pfdt->flags |= kPfNoNewBuffers;
    FapStatus status = attempt(true);
    op.pfdt->flags &= ~kPfNoNewBuffers;
    if (!RetryUnderLock(status)) return status;
    op.connector->position = saved;
  }
  return attempt(false);
}

// Locates (through `step`, which fills *found and *position) and reads a record; answers the
// READ. The read lock is released before the answer.
FapStatus ReadLocated(const Op& op, const RecordStep& step, const RecordLockRequest& lock, uint8_t* recordArea,
                      uint32_t capacity, bool forward, SearchRequest* found, KeyPosition* position) {
  IndexedConnectorPart* c = op.connector;
  // The work buffer keeps its room from request to request (requests do not nest).
  static ReadRecord workBuffer;
  ReadRecord& record = workBuffer;
  record.length = 0;
  FapStatus info = 0;
  // A lock-free attempt that located its record and failed after that (most often at a data
  // block the pool no longer holds) leaves the record's address, the entry found and the
  // position: the attempt under the lock takes them as they are when the kit the lock finds is
  // the one that attempt worked on (no re-read in between), as its own step would find them
  // again in the same blocks.
  struct Located {
    bool lockFree = false;  // the step runs in the lock-free attempt
    bool firstStep = true;  // the next step is the attempt's first
    bool found = false;     // the lock-free attempt's step found `address`
    RecordAddress address;
    uint32_t rereads = 0;  // the kit's re-reads before the lock-free attempt
  } located;
  // Whether the connector already held the lock of the record the step found: a READ that
  // fails after locating it gives back only a lock it took itself.
  bool heldBefore = false;
  auto noteHeld = [&](FapStatus status, const RecordAddress& at) {
    heldBefore = status == 0 && lock.mode != 0 && IsRecordLockedBy(op.lfdt, at) != nullptr;
    return status;
  };
  auto plainStep = [&](RecordAddress* at) { return noteHeld(step(at), *at); };
  auto locate = [&](RecordAddress* at) -> FapStatus {
    // The lock is held and the kit made current when the step runs; a later step (after a
    // wait for the record lock) searches again.
    if (std::exchange(located.firstStep, false) && !located.lockFree && op.file->kitRereads == located.rereads &&
        SelectKey(c->keyNumber)) {
      *at = located.address;
      return noteHeld(FapStatus{0}, *at);
    }
    FapStatus status = step(at);
    if (located.lockFree && status == 0) {
      located.found = true;
      located.address = *at;
    }
    return noteHeld(status, *at);
  };
  auto attempt = [&](bool lockFree) {
    RecordLockRequest request = lock;
    request.lockFree = lockFree;
    request.stampCheckedAtEnd = lockFree;
    RecordAddress address;
    info = 0;
    heldBefore = false;
    // Without a lock-free attempt, or after one that found nothing, the step runs as it is.
    FapStatus status;
    if (lockFree || located.found) {
      if (lockFree) located.rereads = op.file->kitRereads;
      located.lockFree = lockFree;
      located.firstStep = true;
      status = LocateRecordForRead(locate, request, &address);
    } else {
      status = LocateRecordForRead(plainStep, request, &address);
    }
    // A READ NEXT (PREVIOUS) by key is most often followed by one of the block the following
    // entry names, which the pool seldom holds in a long scan: its address translation is looked
    // up while this record's block is read, and its bytes are brought into the caches while this
    // record is answered (only a hint: another process may have changed the file by then).
    const RecordAddress following{status == 0 ? found->followingBlock : 0, found->followingNumber};
    RecordPrefetch pages;
    if (following.block != 0) PrefetchRecordPages(following, address.block, &pages);
    // The record's own lines, unless a READ NEXT (PREVIOUS) before asked for them: they come
    // while the pool finds its block a buffer.
    if (status == 0 && following.block == 0) PrefetchRecordBytes(address);
    if (status == 0) status = FetchRecord(op, address, &record);
    if (status == 0 && following.block != 0) PrefetchRecordBytes(following, &pages);
    const bool duplicates = CurrentKeyContext().duplicates;
    if (status == 0 && lockFree) {
      // The record must still be the one its entry names.
      const IoKitKey& key = op.Kit().keys[c->keyNumber];
      static std::string recordKey;
      ReadRecordKeyInto(op, c->keyNumber, record.bytes.data(), &recordKey);
      if (recordKey != position->workKey || (duplicates && std::memcmp(record.duplicates.data() + DuplicateOffset(key),
                                                                       found->duplicateFound, kDuplicateSize) != 0))
        status = kStatusKibChanged;
    }
    if (status == 0 && duplicates) {
      KeyPosition probe = *position;
      TakeKeyPosition(*found, &probe);
      uint8_t same = 0;
      FapStatus probed = forward ? NextEntryHasSameKey(probe, &same) : PreviousEntryHasSameKey(probe, &same);
      if (probed == kStatusKibChanged && lockFree) status = probed;
      if (probed == 0 && same) info = kInfoDuplicatesFollow;
    }
    if (status == 0 && lockFree) status = VerifyKibUnchanged();
    if (status != 0 && lock.mode != 0 && address.block != 0 && !heldBefore && IsRecordLockedBy(op.lfdt, address))
      IgnoreStatus(ReleaseRecordLock(address));
    if (!lockFree) IgnoreStatus(FreeFileAfterRead());
    return status;
  };
  FapStatus status = TryLockFreeFirst(op, attempt);
  uint32_t delivered = 0;
  if (status == 0) {
    TakeKeyPosition(*found, position);
    // The caller's working position, unless it is the connector's own, is not used again.
    if (position != &c->position) AssignKeyPosition(*position, &c->position);
    FapStatus cut = 0;
    status = DeliverRecord(op, record, recordArea, capacity, &delivered, &cut);
    if (cut) info = cut;
  }
  if (status) return status;
  IgnoreStatus(FapAnswer(0, info));
  FapPutIntField(FapField::RecLen, delivered);
  const IoKitKey& key = op.Kit().keys[c->keyNumber];
  if (key.AllowsDuplicates())
    FapPutField(FapField::DupPos, kDuplicateSize, record.duplicates.data() + DuplicateOffset(key));
  return 0;
}

FapStatus RecordAreaCapacity(uint32_t* capacity) {
  if (!FapGetIntegerField(FapField::RecLen, capacity) || *capacity > kMaxRecordArea) return kStatusBadField;
  return 0;
}

FapStatus ReadSequential(bool forward, uint8_t* recordArea) {
  Op op = CurrentOp();
  if (!op.Valid()) return FapAnswer(kStatusBadField);
  if (FapStatus kept = KeptFailure(op)) return FapAnswer(kept);
  uint32_t capacity = 0;
  if (FapStatus status = RecordAreaCapacity(&capacity)) return FapAnswer(status);
  if (FapStatus mode = CheckMode(op, kOpRead | kOpSequential, true)) return FapAnswer(mode);
  IndexedConnectorPart* c = op.connector;
  c->currentRecordValid = false;
  KeyPosition& position = c->position;
  switch (position.state) {
    case kPositionNone:
      return FapAnswer(kStatusNoPosition);
    case kPositionPastEnd:
      if (forward) return FapAnswer(kStatusNoPosition);
      break;
    case kPositionBeforeStart:
      if (!forward) return FapAnswer(kStatusNoPosition);
      break;
    case kPositionOpened:
      c->keyNumber = 0;
      position = KeyPosition{};
      position.state = kPositionBeforeStart;
      if (!forward) return FapAnswer(kStatusAtEnd);
      break;
    default:
      break;
  }
  if (!SelectKey(c->keyNumber)) return FapAnswer(kStatusBadField);
  const RecordLockRequest lock = LockRequestOf(FapGetInteger(FapField::RdFlg, 0));
  // Each run of the step starts from the position as the request found it, kept aside; a read
  // that fails leaves the connector's position as it was. Without a lock-free attempt the step
  // moves the connector's own position (a failure puts back the one kept aside); a lock-free
  // attempt works on a copy, which the attempt under the lock may take as that attempt left it.
  const KeptKeyPosition saved(position);
  KeyPosition copy;
  const bool onCopy = MayReadLockFree(op);
  if (onCopy) copy = position;
  KeyPosition& working = onCopy ? copy : position;
  bool workingAsSaved = true;
  SearchRequest found;
  auto step = [&](RecordAddress* address) {
    SelectKeyAgain(c->keyNumber);
    if (!workingAsSaved) saved.PutInto(&working);
    workingAsSaved = false;
    found = SearchRequest{};
    found.mode = forward ? kRelGreater : kRelLess;
    bool failed = false;
    std::optional<PatternFilter> pattern;
    if (c->patternActive) pattern.emplace(*op.file, *c, &failed);
    const KeyFilter filter = pattern ? KeyFilter(*pattern) : KeyFilter();
    // Under the read lock, a long walk over keys the pattern skips gives the lock up and takes
    // it again every kSkipsPerReadLock keys, so that other processes can update the file.
    uint32_t skips = 0;
    auto skipped = [&]() -> FapStatus {
      if (++skips % kSkipsPerReadLock != 0 || !(op.pfdt->flags & kPfReadLockHeld)) return 0;
      IgnoreStatus(FreeFileAfterRead());
      FapStatus status = LockFileForRead();
      if (status == 0) status = MakeKitCurrent();
      if (status == 0 && !SelectKey(c->keyNumber)) status = kStatusBadField;
      return status;
    };
    FapStatus status = forward ? NextMatchingByKey(&found, &working, filter, skipped)
                               : PreviousByKey(&found, &working, filter, skipped);
    if (failed) {
      FreePatternBuffers();
      return kFapStatusNoMemory;
    }
    if (status) return status;
    *address = {found.recordBlock, found.recordNumber};
    return FapStatus{0};
  };
  FapStatus status = ReadLocated(op, step, lock, recordArea, capacity, forward, &found, &working);
  if (status && !onCopy) saved.PutInto(&position);
  if (status == kStatusEndOfKeys) {
    position.state = forward ? kPositionPastEnd : kPositionBeforeStart;
    return FapAnswer(kStatusAtEnd);
  }
  if (status && status != kStatusRecordLocked) position.state = kPositionNone;
  return status ? FapAnswer(status) : kFapSuccess;
}

// ---- WRITE ----

FapStatus WriteRecord(bool sequential, uint8_t* recordArea) {
  Op op = CurrentOp();
  if (!op.Valid()) return FapAnswer(kStatusBadField);
  if (FapStatus kept = KeptFailure(op)) return FapAnswer(kept);
  const uint32_t bits = kOpWrite | (sequential ? kOpSequential : kOpRandom);
  if (FapStatus mode = CheckMode(op, bits, false)) return FapAnswer(mode);
  if (op.pfdt->flags & kPfReadOnly) return FapAnswer(CheckMode(op, ~0u, false));
  UpdateRoom& room = TakeUpdateRoom();
  TakenRecord& record = room.record;
  if (FapStatus status = CheckWriteRecord(op, recordArea, &record)) return FapAnswer(status);
  IndexedConnectorPart* c = op.connector;
  c->currentRecordValid = false;
  if (FapStatus status = LockFileForModify()) return FapAnswer(status);
  if (FapStatus status = MakeKitCurrent()) {
    IgnoreStatus(FreeFileAfterModify());
    return FapAnswer(status);
  }
  IoKit& kit = op.Kit();
  std::vector<std::string>& keys = room.keys;
  FileKeysInto(op, record.bytes.data(), &keys);

  if (sequential) {
    FapStatus status = 0;
    if (c->lastWrittenValid && std::memcmp(c->lastWriteChangeCount, kit.keys[0].changeCounter, 4) != 0)
      status = PositionAtEndOfPrimeKey();
    if (status == 0 && c->lastWrittenValid) {
      const int order = keys[0].compare(c->lastWrittenKey);
      if (order < 0 || (order == 0 && !kit.keys[0].AllowsDuplicates())) status = kStatusSequence;
    }
    if (status) {
      IgnoreStatus(FreeFileAfterModify());
      return FapAnswer(status);
    }
  }

  RecordAddress address;
  FapStatus status = MarkAutoFileOpen();
  uint32_t reserve = 1;
  for (const IoKitKey& key : kit.keys) reserve += key.levels + 1u;
  if (status == 0) status = EnsureFreeBlocks(reserve);
  if (status) return FapAnswer(CompleteUpdate(op, address, status, 0));

  // Duplicate sequence values.
  std::vector<uint8_t>& duplicates = room.duplicates;
  duplicates.assign(kDuplicateSize * kit.numberOfDuplicateKeys, 0);
  SaveDuplicateCounters(kit, &room.savedCounters);
  for (IoKitKey& key : kit.keys) {
    if (!key.AllowsDuplicates()) continue;
    std::memcpy(duplicates.data() + DuplicateOffset(key), key.nextDuplicate, kDuplicateSize);
    AdvanceBeCounter(key.nextDuplicate, kDuplicateSize);
    op.pfdt->buffers.inxFlags |= kPfiKeyChanged;
  }
  status = PutRecord(record.bytes.data(), record.length, duplicates.data(), c->appendedAtEnd, &address);
  if (status) {
    RestoreDuplicateCounters(room.savedCounters, &kit);
    if (status != kStatusRecordFitsNoBlock && status != kStatusRecordCountFull) MarkFileDamaged(status);
    return FapAnswer(CompleteUpdate(op, {}, status, kOperationModifiedFile));
  }

  FapStatus info = 0;
  bool beyond = false;
  std::vector<uint32_t>& inserted = room.done;
  for (uint32_t k : UpdateOrder(op)) {
    SelectKey(k);
    const IoKitKey& key = kit.keys[k];
    const uint8_t* duplicate = key.AllowsDuplicates() ? duplicates.data() + DuplicateOffset(key) : nullptr;
    bool beyondLeaf = false;
    if (k != 0 && key.AllowsDuplicates() && info == 0) {
      // The leaf where the entry goes mostly tells whether the value exists; else the tree.
      int same = -1;
      status = InsertKey(address.number, address.block, duplicate, keys[k], &beyondLeaf, &same);
      if (status == 0 && same < 0) {
        bool exists = false;
        status = KeyValueExists(keys[k], &exists);
        same = exists;
        if (status == 0) status = InsertKey(address.number, address.block, duplicate, keys[k], &beyondLeaf);
      }
      if (status) break;
      if (same > 0) info = kInfoDuplicatesFollow;
    } else {
      status = InsertKey(address.number, address.block, duplicate, keys[k], &beyondLeaf);
      if (status) break;
    }
    if (k == 0) beyond = beyondLeaf;
    inserted.push_back(k);
  }
  if (status == kStatusDuplicateKey) {
    // The record leaves no trace: its entries, the record and its duplicate values go.
    FapStatus undo = 0;
    for (auto it = inserted.rbegin(); it != inserted.rend() && undo == 0; ++it) {
      SelectKey(*it);
      const IoKitKey& key = kit.keys[*it];
      const uint8_t* duplicate = key.AllowsDuplicates() ? duplicates.data() + DuplicateOffset(key) : nullptr;
      undo = DeleteKeyEntry(address.block, address.number, duplicate, keys[*it]);
    }
    if (undo == 0) undo = RemoveRecord(address);
    RestoreDuplicateCounters(room.savedCounters, &kit);
    if (undo) MarkFileDamaged(undo);
    return FapAnswer(CompleteUpdate(op, {}, kStatusDuplicate, kOperationModifiedFile));
  }
  if (status) MarkFileDamaged(status);
  status = CompleteUpdate(op, {}, status, kOperationModifiedFile);
  if (status) return FapAnswer(status);
  if (sequential) {
    c->lastWrittenKey = keys[0];
    c->lastWrittenValid = true;
    std::memcpy(c->lastWriteChangeCount, kit.keys[0].changeCounter, 4);
  }
  if (kit.totalNumberOfKeys == 1) c->appendedAtEnd = beyond;
  return FapAnswer(0, info);
}

// ---- REWRITE and DELETE ----

// PrepareRecordUpdate: checks, the record lock under the modify lock, the old record, and the
// open mark. `flagsTag` is the field of the no-wait flag. On success the modify lock is held.
FapStatus PrepareRecordUpdate(const Op& op, uint32_t bits, bool lastRead, bool checkPrimeKey, uint8_t flagsTag,
                              const uint8_t* recordArea, uint32_t available, UpdateTarget* target) {
  if (FapStatus mode = CheckMode(op, bits, false)) return mode;
  IndexedConnectorPart* c = op.connector;
  if (lastRead && !c->currentRecordValid) return kStatusNoCurrentRecord;
  if (op.pfdt->flags & kPfReadOnly) return kStatusNoRights;
  // A flag, not a reference into the key table: locking the record re-reads the key
  // descriptions of a shared file, which rebuilds the table.
  const bool primeDuplicates = op.Kit().keys[0].AllowsDuplicates();
  if (!lastRead && primeDuplicates) return kStatusBadField;
  RecordLockRequest lock;
  lock.mode = 1;
  lock.noWait = FapGetInteger(flagsTag, 0) & kNoWait;
  uint32_t wait = 0;
  if (FapGetIntegerField(FapField::LockTimeout, &wait)) {
    lock.waitLimit = true;
    lock.timeoutSeconds = wait;
  }
  std::string key;
  if (!lastRead || checkPrimeKey) {
    KeySelectionKept kept;
    SelectKey(0);
    if (FapStatus status = SelectedProgramKeyOf(op, recordArea, available, &key)) return status;
  }
  if (lastRead) {
    if (checkPrimeKey && key != c->lastReadPrimeKey) return kStatusSequence;
    key = c->lastReadPrimeKey;
  }
  uint8_t duplicate[kDuplicateSize] = {};
  if (lastRead && primeDuplicates) std::memcpy(duplicate, c->lastReadDuplicate, kDuplicateSize);
  // A DELETE keeps the prime key's entry found here for the removal of the entry that follows
  // (the file lock is held from the last run of the step to the end of the update). A REWRITE
  // changes it only when the record moves, too seldom to pay for reading its neighbours here.
  KeptKeyEntry* keep = (bits & kOpDelete) ? &target->primeEntry : nullptr;
  auto step = [&](RecordAddress* found) {
    SelectKey(0);
    RecordAddress address;
    FapStatus status =
        FindEqualKeyEntry(primeDuplicates ? duplicate : nullptr, key, keep, &address.block, &address.number);
    if (status == kStatusKeyNotFound) return kStatusNotFound;
    if (status) return status;
    *found = address;
    return FapStatus{0};
  };
  if (FapStatus status = LockRecordForUpdate(step, lock, &target->address)) return status;
  FapStatus status = FetchRecord(op, target->address, &target->old);
  if (status == 0) status = MarkAutoFileOpen();
  if (status) {
    IgnoreStatus(CompleteUpdate(op, target->address, status, 0));
    return status;
  }
  return 0;
}

// Failure of a prepared update: completes it and answers the status.
FapStatus FinishUpdate(const Op& op, const UpdateTarget& target, FapStatus status, uint32_t flags) {
  (void)op;
  return FapAnswer(CompleteUpdate(op, target.address, status, flags));
}

FapStatus RewriteRecord(bool lastRead, uint8_t* recordArea) {
  Op op = CurrentOp();
  if (!op.Valid()) return FapAnswer(kStatusBadField);
  if (FapStatus kept = KeptFailure(op)) return FapAnswer(kept);
  uint32_t available = FapGetInteger(FapField::RecLen, 0);
  UpdateRoom& room = TakeUpdateRoom();
  UpdateTarget& target = room.target;
  const uint32_t bits = kOpRewrite | (lastRead ? kOpSequential : kOpRandom);
  if (FapStatus status =
          PrepareRecordUpdate(op, bits, lastRead, lastRead, FapField::RwrFlg, recordArea, available, &target))
    return FapAnswer(status);
  TakenRecord& record = room.record;
  if (FapStatus status = CheckWriteRecord(op, recordArea, &record)) return FinishUpdate(op, target, status, 0);
  IoKit& kit = op.Kit();
  const uint32_t keyCount = kit.totalNumberOfKeys;
  std::vector<std::string>& oldKeys = room.oldKeys;
  std::vector<std::string>& newKeys = room.keys;
  std::vector<bool>& changed = room.changed;
  oldKeys.resize(keyCount);
  newKeys.resize(keyCount);
  changed.assign(keyCount, false);
  uint32_t reserve = 1;
  const bool compressed = kit.keyCompression == 2;
  {
    KeySelectionKept kept;
    for (uint32_t k = 0; k < keyCount; ++k) {
      SelectKey(k);
      SelectedFileKeyInto(op, target.old.bytes.data(), &oldKeys[k]);
      SelectedFileKeyInto(op, record.bytes.data(), &newKeys[k]);
      changed[k] = oldKeys[k] != newKeys[k];
      if (changed[k]) reserve += (compressed ? 2u * kit.keys[k].levels : kit.keys[k].levels) + 1u;
    }
  }
  if (reserve > 1)
    if (FapStatus status = EnsureFreeBlocks(reserve)) return FinishUpdate(op, target, status, 0);

  SaveDuplicateCounters(kit, &room.savedCounters);
  auto restoreCounters = [&] { RestoreDuplicateCounters(room.savedCounters, &kit); };
  std::vector<uint8_t>& duplicates = room.duplicates;
  duplicates = target.old.duplicates;
  for (uint32_t k = 0; k < keyCount; ++k) {
    IoKitKey& key = kit.keys[k];
    if (!key.AllowsDuplicates() || !changed[k]) continue;
    std::memcpy(duplicates.data() + DuplicateOffset(key), key.nextDuplicate, kDuplicateSize);
    AdvanceBeCounter(key.nextDuplicate, kDuplicateSize);
    op.pfdt->buffers.inxFlags |= kPfiKeyChanged;
  }
  const RecordAddress oldAddress = target.address;
  RecordAddress newAddress = oldAddress;
  FapStatus status = PutRecord(record.bytes.data(), record.length, duplicates.data(), false, &newAddress);
  if (status) {
    restoreCounters();
    if (status != kStatusRecordFitsNoBlock) MarkFileDamaged(status);
    return FinishUpdate(op, target, status, kOperationModifiedFile);
  }
  const bool moved = newAddress.block != oldAddress.block || newAddress.number != oldAddress.number;
  auto duplicateOf = [&](const std::vector<uint8_t>& values, uint32_t k) -> const uint8_t* {
    const IoKitKey& key = kit.keys[k];
    return key.AllowsDuplicates() ? values.data() + DuplicateOffset(key) : nullptr;
  };
  FapStatus info = 0;
  std::vector<uint32_t>& done = room.done;
  for (uint32_t k : UpdateOrder(op)) {
    SelectKey(k);
    if (!changed[k]) {
      if (moved)
        status = RelocateKeyEntry(oldAddress.number, oldAddress.block, duplicateOf(duplicates, k), newAddress.number,
                                  newAddress.block, newKeys[k]);
    } else {
      if (kit.keys[k].AllowsDuplicates() && info == 0) {
        bool exists = false;
        status = KeyValueExists(newKeys[k], &exists);
        if (status == 0 && exists) info = kInfoDuplicatesFollow;
      }
      bool beyond = false;
      if (status == 0)
        status = InsertKey(newAddress.number, newAddress.block, duplicateOf(duplicates, k), newKeys[k], &beyond);
      if (status == 0)
        status = DeleteKeyEntry(oldAddress.block, oldAddress.number, duplicateOf(target.old.duplicates, k), oldKeys[k]);
    }
    if (status) break;
    done.push_back(k);
  }
  if (status == kStatusDuplicateKey) {
    // Back to the old record: every key entry names it again.
    RecordAddress restored = newAddress;
    FapStatus undo =
        PutRecord(target.old.bytes.data(), target.old.length, target.old.duplicates.data(), false, &restored);
    std::vector<bool>& processed = room.processed;
    processed.assign(keyCount, false);
    for (uint32_t k : done) processed[k] = true;
    for (auto it = done.rbegin(); it != done.rend() && undo == 0; ++it) {
      const uint32_t k = *it;
      SelectKey(k);
      if (changed[k]) {
        undo = DeleteKeyEntry(newAddress.block, newAddress.number, duplicateOf(duplicates, k), newKeys[k]);
        bool beyond = false;
        if (undo == 0)
          undo = InsertKey(restored.number, restored.block, duplicateOf(target.old.duplicates, k), oldKeys[k], &beyond);
      } else if (moved || restored.block != newAddress.block || restored.number != newAddress.number) {
        if (newAddress.block != restored.block || newAddress.number != restored.number)
          undo = RelocateKeyEntry(newAddress.number, newAddress.block, duplicateOf(duplicates, k), restored.number,
                                  restored.block, oldKeys[k]);
      }
    }
    for (uint32_t k = 0; k < keyCount && undo == 0; ++k) {
      if (processed[k]) continue;
      if (restored.block == oldAddress.block && restored.number == oldAddress.number) break;
      SelectKey(k);
      undo = RelocateKeyEntry(oldAddress.number, oldAddress.block, duplicateOf(target.old.duplicates, k),
                              restored.number, restored.block, oldKeys[k]);
    }
    restoreCounters();
    if (undo) MarkFileDamaged(undo);
    return FinishUpdate(op, target, kStatusDuplicate, kOperationModifiedFile);
  }
  if (status) MarkFileDamaged(status);
  status = CompleteUpdate(op, oldAddress, status, kOperationModifiedFile);
  if (status) return FapAnswer(status);
  return FapAnswer(0, info);
}

FapStatus DeleteRecord(bool lastRead, uint8_t* recordArea) {
  // A DELETE searches each key's leaf once and changes it at once: restart points made for it
  // would seldom be used before the change and the merges after it.
  LeafRestartsWithheld withheld;
  Op op = CurrentOp();
  if (!op.Valid()) return FapAnswer(kStatusBadField);
  if (FapStatus kept = KeptFailure(op)) return FapAnswer(kept);
  uint32_t available = FapGetInteger(FapField::RecLen, op.Kit().maximumRecordSize);
  UpdateRoom& room = TakeUpdateRoom();
  UpdateTarget& target = room.target;
  const uint32_t bits = kOpDelete | (lastRead ? kOpSequential : kOpRandom);
  if (FapStatus status =
          PrepareRecordUpdate(op, bits, lastRead, false, FapField::UpdFlg, recordArea, available, &target))
    return FapAnswer(status);
  IoKit& kit = op.Kit();
  if (kit.keyCompression == 2) {
    uint32_t reserve = 0;
    for (const IoKitKey& key : kit.keys) reserve += key.levels + 1u;
    if (FapStatus status = EnsureFreeBlocks(reserve)) return FinishUpdate(op, target, status, 0);
  }
  std::vector<std::string>& keys = room.keys;
  FileKeysInto(op, target.old.bytes.data(), &keys);
  FapStatus status = RemoveRecord(target.address);
  if (status == 0) {
    for (uint32_t k : UpdateOrder(op)) {
      SelectKey(k);
      const IoKitKey& key = kit.keys[k];
      const uint8_t* duplicate = key.AllowsDuplicates() ? target.old.duplicates.data() + DuplicateOffset(key) : nullptr;
      status = DeleteKeyEntry(target.address.block, target.address.number, duplicate, keys[k],
                              k == 0 ? &target.primeEntry : nullptr);
      if (status) break;
    }
  }
  if (status) MarkFileDamaged(status);
  IoLfdt* lfdt = op.lfdt;
  const uint64_t position = RecordLockPosition(target.address);
  const bool current = lfdt->currentPosition == position && (lfdt->flags & kLfCurrentRecordLocked);
  status = CompleteUpdate(op, target.address, status, kOperationModifiedFile);
  if (status == 0 && !current && IsRecordLockedBy(lfdt, target.address))
    IgnoreStatus(ReleaseRecordLock(target.address));
  return FapAnswer(status);
}

// ---- CLOSE ----

FapStatus CloseConnector(uint32_t clsFlg) {
  Op op = CurrentOp();
  if (!op.pfdt || !op.lfdt) return kStatusBadField;
  IoPfdt* pfdt = op.pfdt;
  IoLfdt* lfdt = op.lfdt;
  FapStatus first = 0;
  auto note = [&](FapStatus status) {
    if (status && !first) first = status;
  };
  const FapStatus kept = op.file ? KeptFailure(op) : kFapSuccess;
  bool complete = false;
  if (op.file && !kept) {
    complete = AtomicLogActive() && (lfdt->flags & kLfUpdateRights);
    for (IoLfdt* other = pfdt->firstLfdt; other && !complete; other = other->next)
      complete = other->flags & kLfOpenCountIncremented;
  }
  const FapStatus lockStatus = ReleaseAllRecordLocks();
  FapStatus completion = kept;
  if (complete) {
    completion = LockFileForModify();
    if (completion == 0) completion = MakeKitCurrent();
    if (completion == 0 && AtomicLogActive()) completion = BeginLoggedOperation();
    if (completion == 0) {
      IndexedOpenFile* file = op.file;
      const uint8_t saved = file->forceFlags;
      const bool givesBack = (lfdt->flags & kLfOpenCountIncremented) || AtomicLogActive();
      const uint8_t temporary = givesBack ? (kForceData | kForceIndex | kForceDisk | kForceClosed) : kForceFlushAtClose;
      file->forceFlags = static_cast<uint8_t>(temporary | kForceKitCurrent | (saved & kForceAtomicLog));
      completion = CompleteUpdate(op, {}, 0, 0);
      file->forceFlags = saved;
    } else {
      IgnoreStatus(FreeFileAfterModify());
    }
  }
  note(completion);
  ReselectConnector(lfdt);
  const bool last = pfdt->firstLfdt == lfdt && lfdt->next == nullptr;
  if (last && op.file && !(pfdt->flags & kPfReadOnly)) note(FlushPfdtBuffers(kFlushWriteBlocks));
  ReselectConnector(lfdt);
  IoLfdtFree();
  if (last && op.file) CloseAtomicLog();
  note(ClosePhysicalFile((clsFlg & kClsFlgDelete) ? kClosePhysicalDelete : 0));
  return lockStatus ? lockStatus : first;
}

}  // namespace

FapStatus KvIClose(uint8_t*) { return FapAnswer(CloseConnector(FapGetInteger(FapField::ClsFlg, 0))); }

FapStatus KvIRNext(uint8_t* recordArea) { return ReadSequential(true, recordArea); }
FapStatus KvIRPrevious(uint8_t* recordArea) { return ReadSequential(false, recordArea); }

FapStatus KvIRRandom(uint8_t* recordArea) {
  Op op = CurrentOp();
  if (!op.Valid()) return FapAnswer(kStatusBadField);
  if (FapStatus kept = KeptFailure(op)) return FapAnswer(kept);
  uint32_t capacity = 0;
  if (FapStatus status = RecordAreaCapacity(&capacity)) return FapAnswer(status);
  if (FapStatus mode = CheckMode(op, kOpRead | kOpRandom, true)) return FapAnswer(mode);
  IndexedConnectorPart* c = op.connector;
  c->currentRecordValid = false;
  FapFieldValue reference;
  KeyReference ref;
  if (!FapGetField(FapField::KeyRef, &reference) ||
      ParseKeyReference(reference.value, reference.length, op.Kit(), capacity, &ref) != 0 || !ref.WholeKey(op.Kit()))
    return FapAnswer(kStatusBadField);
  bool hasDuplicate = false;
  uint8_t duplicate[kDuplicateSize] = {};
  if (FapStatus status = DuplicateField(&hasDuplicate, duplicate)) return FapAnswer(status);
  if (!SelectKey(ref.keyNumber)) return FapAnswer(kStatusBadField);
  std::string key;
  if (FapStatus status = SelectedProgramKeyOf(op, recordArea, capacity, &key)) return FapAnswer(status);
  c->keyNumber = ref.keyNumber;
  const bool useDuplicate = hasDuplicate && CurrentKeyContext().duplicates;
  const RecordLockRequest lock = LockRequestOf(FapGetInteger(FapField::RdFlg, 0));
  KeyPosition working;
  SearchRequest found;
  auto step = [&](RecordAddress* address) {
    SelectKeyAgain(ref.keyNumber);
    AssignKeyPosition(kNoKeyPosition, &working);
    working.workKey = key;
    found = SearchRequest{};
    found.mode = kRelEqual;
    found.duplicate = useDuplicate ? duplicate : nullptr;
    found.searchLength = useDuplicate ? CurrentKeyContext().FullSearchLength() : CurrentKeyContext().keyLength;
    FapStatus status = PositionByKey(&found, &working);
    if (status) return status;
    *address = {found.recordBlock, found.recordNumber};
    return FapStatus{0};
  };
  FapStatus status = ReadLocated(op, step, lock, recordArea, capacity, true, &found, &working);
  if (status == kStatusKeyNotFound) status = kStatusNotFound;
  if (status && status != kStatusRecordLocked) c->position.state = kPositionNone;
  return status ? FapAnswer(status) : kFapSuccess;
}

FapStatus KvIWRandom(uint8_t* recordArea) { return WriteRecord(false, recordArea); }
FapStatus KvIWNext(uint8_t* recordArea) { return WriteRecord(true, recordArea); }
FapStatus KvIRwRandom(uint8_t* recordArea) { return RewriteRecord(false, recordArea); }
FapStatus KvIRwLast(uint8_t* recordArea) { return RewriteRecord(true, recordArea); }
FapStatus KvIDRandom(uint8_t* recordArea) { return DeleteRecord(false, recordArea); }
FapStatus KvIDLast(uint8_t* recordArea) { return DeleteRecord(true, recordArea); }

FapStatus KvIUnlock(uint8_t*) {
  Op op = CurrentOp();
  if (!op.Valid()) return FapAnswer(kStatusBadField);
  if (FapStatus kept = KeptFailure(op)) return FapAnswer(kept);
  return FapAnswer(ReleaseAllRecordLocks());
}

FapStatus KvIPRandom(uint8_t* recordArea) {
  Op op = CurrentOp();
  if (!op.Valid()) return FapAnswer(kStatusBadField);
  if (FapStatus kept = KeptFailure(op)) return FapAnswer(kept);
  IndexedConnectorPart* c = op.connector;
  c->position.state = kPositionNone;
  c->currentRecordValid = false;
  IgnoreStatus(ReleaseCurrentRecordLock(false));
  uint32_t posFlg = 0;
  if (!FapGetIntegerField(FapField::PosFlg, &posFlg)) return FapAnswer(kStatusBadField);
  IoKit& kit = op.Kit();
  FapFieldValue reference;
  KeyReference ref;
  if (!FapGetField(FapField::KeyRef, &reference) ||
      ParseKeyReference(reference.value, reference.length, kit, kit.minimumRecordSize, &ref) != 0)
    return FapAnswer(kStatusBadField);
  const uint32_t relation = posFlg & kPosRelation;
  if (relation == kPosInvalid) return FapAnswer(kStatusBadField);
  if (FapStatus mode = CheckMode(op, kOpRead | kOpSequential, true)) return FapAnswer(mode);
  SelectKey(ref.keyNumber);
  const KeyContext& ctx = CurrentKeyContext();
  std::string key;
  uint8_t mode = kRelNotLess;
  uint32_t used = ref.usedLength;
  switch (relation) {
    case kPosFirst:
      key.assign(ctx.keyLength, '\0');
      used = ctx.keyLength;
      break;
    case kPosLast:
      key.assign(ctx.keyLength, static_cast<char>(0xFF));
      used = ctx.keyLength;
      mode = kRelNotGreater;
      break;
    default: {
      if (recordArea == nullptr) return FapAnswer(kStatusBadField);
      // The key's bytes lie within the minimum record size, which the record area holds.
      std::vector<uint8_t>& form = KeyFormBuffer();
      if (FapStatus status = FileFormOf(op, recordArea, kit.keys[ref.keyNumber].highestEnd, &form))
        return FapAnswer(status);
      SelectedFileKeyInto(op, form.data(), &key);  // of the key selected above
      mode = relation == kPosGreater      ? kRelGreater
             : relation == kPosEqual      ? kRelEqual
             : relation == kPosLess       ? kRelLess
             : relation == kPosNotGreater ? kRelNotGreater
                                          : kRelNotLess;
      break;
    }
  }
  bool hasDuplicate = false;
  uint8_t duplicate[kDuplicateSize] = {};
  if (relation != kPosFirst && relation != kPosLast && used == ctx.keyLength && ctx.duplicates) {
    if (FapStatus status = DuplicateField(&hasDuplicate, duplicate)) return FapAnswer(status);
  }
  // START pattern.
  FapFieldValue pattern;
  bool patternActive = false;
  uint8_t patternFlags = 0;
  std::string patternText;
  if (FapGetField(FapField::StartPattern, &pattern)) {
    if (pattern.length == 0 || (pattern.value[0] & kPatternRejectedFlags)) return FapAnswer(kStatusBadField);
    patternFlags = pattern.value[0];
    if (pattern.length == 1) {
      if (!(patternFlags & kPatternInvert)) return FapAnswer(kStatusNotFound);
    } else {
      // The compiled pattern after the flags byte, checked, and rewritten for keys as the file
      // holds them: a program character c is translation[c] in the record (the connector's
      // collating sequence), then goes through the code set and the collating table.
      const uint8_t* compiled = pattern.value + 1;
      const size_t length = pattern.length - 1;
      if (ValidatePattern(compiled, length) != 0) return FapAnswer(kStatusPatternNotCompiled);
      const uint8_t* translation = op.connector->Translation();
      const uint8_t* codeSet = op.file->storedCodeSet.empty() ? nullptr : op.file->storedCodeSet.data();
      const uint8_t* collating = op.file->collatingTable;
      if (translation != nullptr || codeSet != nullptr || collating != nullptr) {
        uint8_t keyForm[256];
        for (unsigned ch = 0; ch < 256; ++ch) {
          uint8_t v = translation != nullptr ? translation[ch] : uint8_t(ch);
          if (codeSet != nullptr) v = codeSet[v];
          keyForm[ch] = collating != nullptr ? collating[v] : v;
        }
        uint8_t options = 0;
        bool inexact = false;
        const int error = CompileKeyPattern(compiled, length, keyForm, nullptr, patternFlags, &options, &inexact);
        if (error != 0) return FapAnswer(PatternStatus(error));
        patternText.assign(reinterpret_cast<const char*>(CompiledPattern()), CompiledPatternLength());
        patternFlags = options;
      } else {
        patternText.assign(reinterpret_cast<const char*>(compiled), length);
      }
      patternActive = true;
    }
  }
  if (relation == kPosGreater &&
      std::all_of(key.begin(), key.begin() + used, [](char b) { return uint8_t(b) == 0xFF; }))
    return FapAnswer(kStatusNotFound);

  KeyPosition working;
  SearchRequest found;
  auto attempt = [&](bool lockFree) {
    FapStatus status = 0;
    if (!lockFree) {
      status = LockFileForRead();
      if (status == 0) status = MakeKitCurrent();
    }
    AssignKeyPosition(kNoKeyPosition, &working);
    found = SearchRequest{};
    if (status == 0) {
      SelectKeyAgain(ref.keyNumber);
      working.workKey = key;
      found.mode = mode;
      found.duplicate = hasDuplicate ? duplicate : nullptr;
      found.searchLength = hasDuplicate ? ctx.FullSearchLength() : used;
      status = PositionByKey(&found, &working);
      const uint32_t order = posFlg & (kPosFirstDuplicate | kPosLastDuplicate);
      if (status == 0 && !hasDuplicate && ctx.duplicates && order) {
        SearchRequest again;
        again.searchLength = ctx.FullSearchLength();
        if ((order & kPosFirstDuplicate) && (mode == kRelLess || mode == kRelNotGreater)) {
          again.mode = kRelNotLess;
          again.duplicate = kLowDuplicate;
          status = PositionByKey(&again, &working);
          found = again;
        } else if ((order & kPosLastDuplicate) && mode != kRelLess) {
          again.mode = kRelNotGreater;
          again.duplicate = kHighDuplicate;
          status = PositionByKey(&again, &working);
          found = again;
        }
      }
    }
    if (lockFree) {
      if (status == 0) status = VerifyKibUnchanged();
    } else {
      IgnoreStatus(FreeFileAfterRead());
    }
    return status;
  };
  FapStatus status = TryLockFreeFirst(op, attempt);
  if (status == kStatusKeyNotFound) return FapAnswer(kStatusNotFound);
  if (status) return FapAnswer(status);
  c->keyNumber = ref.keyNumber;
  TakeKeyPosition(found, &working);
  working.state = kPositionStarted;
  AssignKeyPosition(working, &c->position);
  c->patternActive = patternActive;
  c->patternFlags = patternFlags;
  c->patternText = std::move(patternText);
  return FapAnswer(0);
}

FapStatus KvIEstablish(uint8_t*) {
  if (IoTraceSet* trace = InxTrace(0x01))
    IoTraceText(trace, "KvIEstablishSession [InxTraceMask=%02x]\n", InxTraceMask());
  return FapAnswer(0);
}

// Closes every indexed file still open; the first failing close is the release's answer.
FapStatus KvIRelease(uint8_t*) {
  static FapStatus first = 0;
  first = 0;
  CloseOpenFilesOfSession(FapOrg::Indexed, [](IoPfdt*, bool completeName) {
    if (IoTraceSet* trace = InxTrace(0x01)) IoTraceText(trace, "CloseInxFile\n");
    FapStatus status = CloseConnector(completeName ? kClsFlgDelete : 0);
    if (first == 0 && FapStatusByte(status) >= 0x10) first = status;
  });
  return FapAnswer(first);
}

namespace {

// The routine names of the request codes in the indexed trace (none for Open, ClRl, the
// reserved code 4 and PosB).
const char* InxRoutineName(uint32_t code) {
  static constexpr const char* kNames[FapFunc::Count] = {nullptr,
                                                         nullptr,
                                                         nullptr,
                                                         "KvIClose",
                                                         nullptr,
                                                         "KvIDRandom",
                                                         "KvIDLast",
                                                         "KvIPRandom",
                                                         nullptr,
                                                         "KvIRRandom",
                                                         "KvIRNext",
                                                         "KvIRwRandom",
                                                         "KvIRwLast",
                                                         "KvIUnlock",
                                                         "KvIWRandom",
                                                         "KvIWNext",
                                                         "KvIEstablishSession",
                                                         "KvIReleaseSession",
                                                         "KvIRPrevious"};
  return code < FapFunc::Count ? kNames[code] : nullptr;
}

unsigned long TraceAddress(const void* p) {
  return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p) & 0xFFFFFFFF);
}

// Around every request: the message (trace bits 0x200, 0x400) and the routine's name with
// the descriptors on entry and its status on return (bit 0x01).
void InxBeforeRequest(uint32_t code, uint8_t* recordArea) {
  // Without a trace (the usual case) nothing else is looked at.
  if (!InxTrace(~0u)) return;
  if (IoTraceSet* trace = InxTrace(kFapTraceBytes | kFapTraceFields))
    TraceFapMessage(trace, InxTraceMask(), recordArea, recordArea ? FapGetInteger(FapField::RecLen, 0) : 0);
  const char* name = InxRoutineName(code);
  IoTraceSet* trace = name ? InxTrace(0x01) : nullptr;
  if (!trace) return;
  if (code == FapFunc::Establish || code == FapFunc::Release) {
    IoTraceEntry(trace, name, "[IoLfdt=0x%08lx, IoPfdt=0x%08lX", TraceAddress(CurrentLfdt()),
                 TraceAddress(CurrentPfdt()));
  } else {
    IndexedOpenFile* file = CurrentIndexedFile();
    IoTraceEntry(trace, name, "[IoLfdt=0x%08lx, IoPfdt=0x%08lX, IoKit=0x%08lX]", TraceAddress(CurrentLfdt()),
                 TraceAddress(CurrentPfdt()), TraceAddress(file ? &file->kit : nullptr));
  }
}

void InxAfterRequest(uint32_t code, FapStatus status) {
  IoTraceSet* trace = InxTrace(0x01);
  if (!trace) return;
  if (const char* name = InxRoutineName(code)) IoTraceExit(trace, name, nullptr, static_cast<int32_t>(status));
}

}  // namespace

void RegisterIndexedFileMethod() {
  static const LocalMethodTable table = [] {
    LocalMethodTable t;
    t.name = "indexed files";
    t.routines[FapFunc::Open] = KvIOpen;
    t.routines[FapFunc::Close] = KvIClose;
    t.routines[FapFunc::DeleteRandom] = KvIDRandom;
    t.routines[FapFunc::DeleteLast] = KvIDLast;
    t.routines[FapFunc::PositionRandom] = KvIPRandom;
    t.routines[FapFunc::ReadRandom] = KvIRRandom;
    t.routines[FapFunc::ReadNext] = KvIRNext;
    t.routines[FapFunc::ReadPrevious] = KvIRPrevious;
    t.routines[FapFunc::RewriteRandom] = KvIRwRandom;
    t.routines[FapFunc::RewriteLast] = KvIRwLast;
    t.routines[FapFunc::Unlock] = KvIUnlock;
    t.routines[FapFunc::WriteRandom] = KvIWRandom;
    t.routines[FapFunc::WriteNext] = KvIWNext;
    t.routines[FapFunc::Establish] = KvIEstablish;
    t.routines[FapFunc::Release] = KvIRelease;
    t.beforeRequest = InxBeforeRequest;
    t.afterRequest = InxAfterRequest;
    return t;
  }();
  RegisterLocalMethod(FapOrg::Indexed, &table);
}

}  // namespace zep::engine
