/*
 * Serves the file requests on files of equal-sized slots, where record n lives in slot n - 1 and a
 * slot is either empty or holds one record. A routine gathers the current file, connector and
 * their parts into a Request, checks rights and fields, then finds, locks, reads or writes slots
 * through it and answers with a status. The file part holds the sizes, the record count and one
 * slot buffer; the connector part holds the position that sequential requests continue from and
 * tells whether a current record exists. Files shared with other processes have their count
 * refreshed and slots locked before use, while a file used by this process alone trusts the count
 * in memory. Opening fixes the sizes and the buffering that later requests rely on.
 */
#include "engine/files/relative/relative_file.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/diagnostic_log.h"
#include "engine/base/os_services.h"
#include "engine/files/open/common_open.h"
#include "engine/files/os/file_settings.h"
#include "engine/files/pool/block_pool.h"
#include "engine/files/program/program_file.h"
#include "engine/files/protocol/fap_message.h"
#include "engine/files/session/file_sessions.h"
#include "engine/files/session/local_dispatch.h"

namespace zep::engine {

namespace {

// The largest length that the two length bytes of a slot header can hold, and also the limit for a
// pool block.
constexpr uint32_t kMaxLength = 65535;
constexpr uint32_t kRdNoLock = 0x80;
constexpr uint32_t kRdKeepLock = 0x08;
constexpr uint32_t kNoWait = 0x02;       // RdFlg, RwrFlg, UpdFlg
constexpr uint32_t kWrOverwrite = 0x01;  // WrFlg: write the slot whatever it holds
constexpr uint32_t kLockRetryMs = 2000;
// Doubles as the upper bound of slot indexes: the last usable slot is kNoSlot - 1, so its record
// number, slot + 1, still fits 32 bits.
constexpr uint32_t kNoSlot = 0xFFFFFFFF;

// PosFlg relations.
constexpr uint32_t kPosGreater = 16, kPosEqual = 32, kPosGreaterEqual = 48, kPosLess = 64, kPosLessEqual = 96,
                   kPosLast = 112;

// The cast yields null when the part belongs to another file organisation. Request::Valid() then
// fails and the routine answers kStatusBadRequest instead of using a foreign part.
RelativeFilePart* FilePart(IoPfdt* pfdt) { return pfdt ? dynamic_cast<RelativeFilePart*>(pfdt->org.get()) : nullptr; }
RelativeConnectorPart* ConnectorPart(IoLfdt* lfdt) {
  return lfdt ? dynamic_cast<RelativeConnectorPart*>(lfdt->org.get()) : nullptr;
}

// True unless one of the two exclusive-use flags is set. It decides whether the record count must
// be read again from the file and whether new slots are locked as a range.
bool IsShared(const IoPfdt* pfdt) { return !(pfdt->flags & (kPfFileSingleUser | kPfFileAssignedExclusive)); }

// The current request's file, connector and their parts.
struct Request {
  IoLfdt* lfdt = nullptr;
  IoPfdt* pfdt = nullptr;
  RelativeFilePart* file = nullptr;
  RelativeConnectorPart* connector = nullptr;
  // The slot last read in this request (kNoSlot: none) and how many of its bytes the file holds.
  uint32_t loadedSlot = kNoSlot;
  // 0 means that the slot starts at or beyond the end of the data; a value below the slot size
  // means that the file ends inside the slot.
  uint32_t loadedBytes = 0;

  bool Valid() const { return file && connector; }
  // The index is widened before multiplying, since slot 70000 of 65000 bytes starts at
  // 4,550,000,000, beyond 32 bits.
  uint64_t SlotPosition(uint32_t slot) const { return uint64_t{slot} * file->slotSize; }
  bool Blocked() const { return (pfdt->flags & kPfBlockAddressed) != 0; }

  // The record count, read again from the file's size when other processes may change it.
  FapStatus RefreshCount() {
    // With exclusive use the count in memory is the right one: blocks written behind may not have
    // reached the file yet, so its size could be too small.
    if (!IsShared(pfdt)) return 0;
    uint64_t size = 0;
    if (FapStatus status = OsFileSize(&pfdt->os, &size)) return status;
    // The division drops an incomplete slot at the end: 250 bytes with 84-byte slots count as 2
    // records.
    file->recordCount = size / file->slotSize;
    return 0;
  }

  // The pool buffer holding a file position: its block and the position's offset in it. A
  // block-addressed file has blocks of its block size; otherwise each slot is its own buffer
  // at the slot's byte position. `fresh` initialises the buffer in place of reading it.
  FapStatus BufferAt(uint64_t position, bool fresh, uint8_t** block, uint32_t* offset) const {
    const uint32_t size = pfdt->buffers.blockSize;
    // With 4096-byte blocks, position 10000 is block 2, offset 1808. Without block addressing the
    // block size equals the slot size, so number * size is the start of the slot.
    const uint64_t number = position / size;
    *offset = static_cast<uint32_t>(position - number * size);
    if (Blocked()) {
      // The pool numbers blocks with 32 bits, so a higher number is refused before the cast would
      // cut it.
      if (number > UINT32_MAX) return kStatusBeyondLockLimit;
      const uint32_t n = static_cast<uint32_t>(number);
      return fresh ? InitializeBuffer(n, block) : FetchBlock(n, block);
    }
    return fresh ? InitializePositionBlock(number * size, block) : FetchPositionBlock(number * size, block);
  }

  // Reads bytes of the file; *got is how many the file holds from the position on (a short
  // count means its end). A block-addressed file's data may still be in the pool only: its end
  // is the record count, and what its blocks do not hold yet reads as zero bytes.
  FapStatus ReadBytes(uint64_t position, uint8_t* out, uint32_t length, uint32_t* got) const {
    *got = 0;
    // Without the pool, *got goes in as the length wanted and comes back as the length read.
    if (!file->pooled) {
      *got = length;
      return OsDskRead(&pfdt->os, position, out, got);
    }
    const bool blocked = Blocked();
    if (blocked) {
      // The end comes from the record count, not the file size. A position at or past it leaves
      // length 0, so *got stays 0 and ReadHeader reports the end.
      const uint64_t end = file->recordCount * file->slotSize;
      length = position >= end ? 0 : static_cast<uint32_t>(std::min<uint64_t>(length, end - position));
    }
    // A slot may cross block borders. With 84-byte slots and 4096-byte blocks, slot 48 starts at
    // 4032: the first pass takes 64 bytes from block 0 and the second takes 20 from block 1.
    while (length > 0) {
      uint8_t* block = nullptr;
      uint32_t offset = 0;
      if (FapStatus status = BufferAt(position, false, &block, &offset)) return status;
      const uint32_t piece = std::min(length, pfdt->buffers.blockSize - offset);
      const uint32_t valid = GetBufferValidLength(block);
      // Bytes beyond the buffer's valid length are not file data, so they are left out of the
      // copy.
      const uint32_t held = valid > offset ? std::min(piece, valid - offset) : 0;
      std::memcpy(out, block + offset, held);
      if (blocked) {
        std::memset(out + held, 0, piece - held);
        ReleaseBuffer(block);
      } else {
        // A position-addressed slot may be changed by another process, so its buffer is dropped
        // and the next read fetches it anew.
        ReleaseBufferAndDiscard(block);
      }
      // A block-addressed piece counts in full, because its missing bytes were supplied as zeros.
      // Otherwise just the bytes held count, and a piece that falls short ends the read as the end
      // of the file.
      const uint32_t taken = blocked ? piece : held;
      *got += taken;
      if (taken < piece) return 0;
      position += piece;
      out += piece;
      length -= piece;
    }
    return 0;
  }

  // Writes bytes of the file through the pool. A block-addressed file's blocks are written
  // behind, a block that an extending write fills to its end in sequence; a position-addressed
  // slot is written at once and forgotten.
  FapStatus WriteBytes(uint64_t position, const uint8_t* in, uint32_t length) {
    // Whatever slot was loaded may no longer match the file after this write, so a later
    // ReadHeader has to load it again.
    loadedSlot = kNoSlot;
    if (!file->pooled) {
      uint32_t written = length;
      return OsDskWrite(&pfdt->os, position, in, &written);
    }
    const bool blocked = Blocked();
    // This relies on the record count from before the write. WriteRecordAt therefore raises the
    // count after WriteSlot has succeeded, or new slots would be taken for existing data here.
    const uint64_t dataEnd = file->recordCount * file->slotSize;
    while (length > 0) {
      const uint32_t size = pfdt->buffers.blockSize;
      const uint32_t offset = static_cast<uint32_t>(position % size);
      const uint32_t piece = std::min(length, size - offset);
      // A buffer covered whole, or one starting beyond the data, has nothing to read.
      const bool fresh = offset == 0 && (piece == size || position >= dataEnd);
      uint8_t* block = nullptr;
      uint32_t ignored = 0;
      if (FapStatus status = BufferAt(position, fresh, &block, &ignored)) return status;
      const uint32_t valid = GetBufferValidLength(block);
      if (offset > valid) std::memset(block + valid, 0, offset - valid);  // a gap reads as zeros
      std::memcpy(block + offset, in, piece);
      // The valid length can grow but not shrink: writing 84 bytes at offset 0 of a buffer with
      // 168 valid bytes keeps the 168. Pool blocks are at most 65535 bytes, so the value fits 16
      // bits.
      if (offset + piece > valid) SetBufferValidLength(block, static_cast<uint16_t>(offset + piece));
      // Example with 84-byte slots, 4096-byte blocks and 48 records: adding slot 48 fills the last
      // 64 bytes of block 0, which is written as sequential, while the 20 bytes in block 1 are
      // written with no option.
      const bool extendsToBlockEnd = position + piece > dataEnd && offset + piece == size;
      const uint32_t options = !blocked ? (kWriteNow | kWriteForget) : extendsToBlockEnd ? kWriteSequential : 0;
      if (FapStatus status = WriteBuffer(block, options)) {
        // After a failed write the buffer is discarded, so that the pool does not go on offering
        // contents that were not accepted.
        ReleaseBufferAndDiscard(block);
        return status;
      }
      position += piece;
      in += piece;
      length -= piece;
    }
    return 0;
  }

  // Reads a whole slot into the file's slot buffer (once per request).
  FapStatus LoadSlot(uint32_t slot) {
    // The buffer belongs to the file part and outlives the request, but loadedSlot does not. A new
    // Request starts with kNoSlot and so does not take over bytes read earlier.
    if (loadedSlot == slot) return 0;
    // Cleared before the read, so that a failure part way does not leave half-filled bytes marked
    // as this slot.
    loadedSlot = kNoSlot;
    file->slotBuffer.resize(file->slotSize);
    if (FapStatus status = ReadBytes(SlotPosition(slot), file->slotBuffer.data(), file->slotSize, &loadedBytes))
      return status;
    loadedSlot = slot;
    return 0;
  }

  // Where a slot's record data starts.
  uint32_t DataOffset() const { return file->terminators ? 0 : kRelSlotHeaderSize; }

  // Reads a slot header: 16 past the end, a damaged header 98,44 or 98,45.
  FapStatus ReadHeader(uint32_t slot, bool* holdsRecord, uint32_t* length) {
    // Checks and decodes the loaded slot. The length has its low byte first: 44, 1 means 300.
    // Callers get the outcome as a status plus holdsRecord, so an empty slot is a success with
    // holdsRecord false.
    if (FapStatus status = LoadSlot(slot)) return status;
    // Tested before the layout is looked at, so that the end of the data is told apart from a slot
    // that is cut short.
    if (loadedBytes == 0) return kStatusAtEnd;
    if (file->terminators) return ReadTerminators(holdsRecord, length);
    const uint8_t* header = file->slotBuffer.data();
    if (loadedBytes < kRelSlotHeaderSize) return LogError98(kRelStatusHeaderCut, __FILE__, __LINE__, nullptr);
    *length = header[0] | (header[1] << 8);
    *holdsRecord = header[3] == 1;
    // Byte 2 must be 0, byte 3 must be 0 or 1, and an empty slot must have length 0.
    // WriteHeader(slot, 0, false) produces just such an empty slot.
    if (header[2] != 0 || header[3] > 1 || (!*holdsRecord && *length != 0))
      return LogError98(kRelStatusDamagedSlot, __FILE__, __LINE__, nullptr);
    return 0;
  }

  // The terminator variant: a line feed ends a record (after a carriage return with two
  // terminator bytes); 0 (or, with two bytes, any other last byte) marks an empty slot.
  FapStatus ReadTerminators(bool* holdsRecord, uint32_t* length) {
    const uint32_t t = file->terminators;
    // The terminators stand at the very end of the slot, so nothing can be decided unless the
    // whole slot was read.
    if (loadedBytes < file->slotSize) return LogError98(kRelStatusHeaderCut, __FILE__, __LINE__, nullptr);
    // With a maximum of 80 and two terminator bytes the slot has 82 bytes, and these are bytes 80
    // and 81.
    const uint8_t* bytes = file->slotBuffer.data() + file->maxRecord;
    const uint8_t last = bytes[t - 1];
    if (t == 2 && bytes[0] != 13) return LogError98(kRelStatusDamagedSlot, __FILE__, __LINE__, nullptr);
    *holdsRecord = last == 10;
    // With one terminator byte there is no carriage return to confirm the layout, so values other
    // than 10 and 0 count as damage.
    if (t == 1 && last != 10 && last != 0) return LogError98(kRelStatusDamagedSlot, __FILE__, __LINE__, nullptr);
    *length = *holdsRecord ? file->maxRecord : 0;
    return 0;
  }

  // Copies record data of a slot whose header was read: false when the file cut it short.
  bool CopyData(uint32_t slot, uint8_t* out, uint32_t length) {
    // Needs a preceding ReadHeader of the same slot with no write or lock in between, as both
    // reset loadedSlot. The sum is made in 64 bits so that it cannot wrap.
    if (loadedSlot != slot || uint64_t{DataOffset()} + length > loadedBytes) return false;
    if (length) std::memcpy(out, file->slotBuffer.data() + DataOffset(), length);
    return true;
  }

  // Locks the slot as the connector's current record lock. What was read of it before may have
  // been changed by another process meanwhile: it is read again.
  FapStatus LockSlot(uint32_t slot, int mode, bool noWait) {
    loadedSlot = kNoSlot;
    // The range to lock is passed through the connector: the slot's first byte and the full slot
    // size, so both header and data are covered.
    lfdt->currentPosition = SlotPosition(slot);
    lfdt->currentLockLength = file->slotSize;
    return LockCurrentRecord(mode, noWait, FapGetInteger(FapField::LockTimeout, 0));
  }
  // The lookup goes by the start position alone, so a lock is recognised by the slot where it
  // begins, whatever its length.
  bool HoldsLock(uint32_t slot) { return FindRecordLock(lfdt, SlotPosition(slot)) != nullptr; }
  void UnlockSlot(uint32_t slot) {
    lfdt->currentPosition = SlotPosition(slot);
    // The lock may stem from an earlier request, as when LockForUpdate found it held and did not
    // call LockSlot. Position and flag are therefore set here before the release. Its status is
    // ignored so that the result of the read or update is what gets answered.
    lfdt->flags |= kLfRecordLockHeld;
    IgnoreStatus(ReleaseCurrentRecordLock());
  }

  // Writes a whole slot: the header, the record and zero bytes up to the maximum.
  FapStatus WriteSlot(uint32_t slot, const uint8_t* data, uint32_t length) {
    std::vector<uint8_t>& bytes = file->slotBuffer;
    // Starting from zeros clears what an earlier, longer record left in the slot. Length 300 is
    // then stored as 44, 1. The header layout can be assumed, because CheckOpenRequest refuses
    // write, rewrite and delete access to files with terminators.
    bytes.assign(file->slotSize, 0);
    bytes[0] = static_cast<uint8_t>(length);
    bytes[1] = static_cast<uint8_t>(length >> 8);
    bytes[3] = 1;
    if (length) std::memcpy(bytes.data() + kRelSlotHeaderSize, data, length);
    return WriteBytes(SlotPosition(slot), bytes.data(), file->slotSize);
  }
  // Touches the header alone, so the data bytes behind it stay as they were. Delete uses this to
  // empty a slot without rewriting it.
  FapStatus WriteHeader(uint32_t slot, uint32_t length, bool holdsRecord) {
    uint8_t header[kRelSlotHeaderSize] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), 0,
                                          static_cast<uint8_t>(holdsRecord ? 1 : 0)};
    return WriteBytes(SlotPosition(slot), header, kRelSlotHeaderSize);
  }
  // Writes the record's own bytes and no padding. When 50 bytes replace 80, the old bytes 50 to 79
  // remain, and the length in the header keeps readers from seeing them.
  FapStatus WriteData(uint32_t slot, const uint8_t* data, uint32_t length) {
    return length ? WriteBytes(SlotPosition(slot) + kRelSlotHeaderSize, data, length) : kFapSuccess;
  }

  // After an update: a file on a removable drive is marked for a commit.
  FapStatus FinishUpdate(FapStatus status) {
    // A failed update keeps its own status and asks for no commit; after a successful one, a
    // failing flush becomes the status of the request.
    if (status == 0 && file->pooled && pfdt->os.kind == kOsKindRemovable) status = FlushPfdtBuffers(kFlushCommitLater);
    return status;
  }
};

// Missing descriptors are tolerated here, so the other members may be used only after Valid() has
// returned true.
Request CurrentRequest() {
  Request request;
  request.lfdt = CurrentLfdt();
  request.pfdt = CurrentPfdt();
  request.file = FilePart(request.pfdt);
  request.connector = ConnectorPart(request.lfdt);
  return request;
}

// READ, START and WRITE NEXT answer 400 without their rights; the others 400 when the
// connector may update in some way, else 1936.
FapStatus CheckRights(const IoLfdt* lfdt, uint32_t needed, bool alwaysNotPermitted) {
  // All the bits asked for must be set: a random read needs both kLfRead and kLfRandom.
  if ((lfdt->flags & needed) == needed) return 0;
  if (alwaysNotPermitted || (lfdt->flags & kLfUpdateRights)) return kStatusNotPermitted;
  return kStatusNoRights;
}

// The record length of a WRITE or REWRITE.
FapStatus RecordLengthOf(const Request& request, const uint8_t* recordArea, uint32_t* length) {
  // A missing record area is accepted for length 0, as no bytes are then copied from it.
  if (!FapGetIntegerField(FapField::RecLen, length) || (*length > 0 && !recordArea)) return kStatusBadRequest;
  // In a fixed-length file minimum and maximum are equal, so these two checks admit one length:
  // with 80, a length of 81 is too long and 79 too short.
  if (*length > kMaxLength || *length > request.file->maxRecord) return kStatusRecordTooLong;
  if (*length < request.file->minRecord) return kStatusRecordTooShort;
  return 0;
}

// The record number of a request by key, checked against the record count (35).
FapStatus ExistingRecordNumber(Request& request, uint32_t* recordNumber) {
  if (!FapGetIntegerField(FapField::RecNum, recordNumber)) return kStatusBadRequest;
  // The refresh must come before the comparison, or a record just added to a shared file would be
  // reported as missing. With a count of 10, numbers 1 to 10 pass; whether the slot holds a record
  // is left to the caller.
  if (FapStatus status = request.RefreshCount()) return status;
  if (*recordNumber == 0 || *recordNumber > request.file->recordCount) return kStatusNoRecord;
  return 0;
}

// Reads the record of a slot whose header says it holds one into the record area and answers.
FapStatus DeliverRecord(Request& request, uint32_t slot, uint32_t length, uint8_t* recordArea, uint32_t capacity) {
  if (length > request.file->maxRecord) return kRelStatusRecordCut;  // cannot be read
  // A record longer than the caller's area is still delivered in part: 80 bytes into room for 50
  // places 50, reports RecLen 50 and adds kRelStatusRecordCut as extra information.
  uint32_t placed = std::min(length, capacity);
  if (!request.CopyData(slot, recordArea, placed)) return LogError98(kRelStatusDataCut, __FILE__, __LINE__, nullptr);
  FapStatus info = length > capacity                  ? kRelStatusRecordCut
                   : length < request.file->minRecord ? kRelStatusRecordShort
                                                      : kFapSuccess;
  request.connector->state = RelPosition::RecordRead;
  request.connector->current = slot;
  // The position moves to the record in any case, but a cut or short record does not become the
  // current one. RelativeRewriteLast and RelativeDeleteLast then answer kRelStatusNoCurrentRecord.
  request.connector->currentValid = info == 0;
  // The request is answered here, so callers must not answer again when this function returns 0,
  // even if info was not 0.
  IgnoreStatus(FapAnswer(0, info));
  FapPutIntField(FapField::RecLen, placed);
  FapPutIntField(FapField::RecNum, slot + 1);
  return 0;
}

// Reads records in a direction from a slot, skipping empty slots.
FapStatus ReadInDirection(Request& request, uint32_t slot, bool forward, uint8_t* recordArea, uint32_t capacity) {
  uint32_t rdFlg = FapGetInteger(FapField::RdFlg, 0);
  bool locking = !(rdFlg & kRdNoLock);
  RelPosition pastEnd = forward ? RelPosition::PastEnd : RelPosition::BeforeStart;
  // Each pass locks a slot, reads its header and either delivers the record or unlocks and moves
  // on. If slot 4 is empty and slot 5 is filled, a forward read from 4 leaves just slot 5 locked
  // and reports record 6.
  for (;;) {
    if (locking) {
      // Locking precedes reading, so the header cannot change between the check and the copy. A
      // refused lock leaves the connector's state alone, so the same read can be repeated.
      if (FapStatus status = request.LockSlot(slot, (rdFlg & kRdKeepLock) ? kLockModeKeep : 1, (rdFlg & kNoWait) != 0))
        return status;
    }
    bool holds = false;
    uint32_t length = 0;
    FapStatus status = request.ReadHeader(slot, &holds, &length);
    if (status == 0 && holds) {
      status = DeliverRecord(request, slot, length, recordArea, capacity);
      if (status == 0) return 0;
    }
    // Reached for empty slots, for the end and for errors; the lock is kept just for a record that
    // was delivered.
    if (locking) request.UnlockSlot(slot);
    if (status == kStatusAtEnd) {
      request.connector->state = pastEnd;
      return status;
    }
    if (status) return status;
    // Stops before the index wraps: one below slot 0 would become kNoSlot, and one above kNoSlot -
    // 1 would be kNoSlot itself.
    if (forward ? slot == kNoSlot - 1 : slot == 0) {
      request.connector->state = pastEnd;
      return kStatusAtEnd;
    }
    slot = forward ? slot + 1 : slot - 1;
  }
}

FapStatus ReadSequentially(bool forward, uint8_t* recordArea) {
  Request request = CurrentRequest();
  if (!request.Valid()) return FapAnswer(kStatusBadRequest);
  uint32_t capacity = 0;
  if (!FapGetIntegerField(FapField::RecLen, &capacity) || capacity > kMaxLength || (capacity && !recordArea))
    return FapAnswer(kStatusBadRequest);
  AutoUnlockRecord();
  RelativeConnectorPart* connector = request.connector;
  // Cleared ahead of the rights check, so a sequential read that fails from here on leaves no
  // current record to rewrite or delete.
  connector->currentValid = false;
  if (FapStatus rights = CheckRights(request.lfdt, kLfRead | kLfSequential, true)) return FapAnswer(rights);
  uint32_t slot = 0;
  // The connector's state chooses the first slot to try; ReadInDirection then skips empty ones.
  // With current at 4, RecordRead leads to slot 5 or 3, whereas Started leads to slot 4 itself.
  switch (connector->state) {
    case RelPosition::None:
      return FapAnswer(kStatusNoPosition);
    case RelPosition::RecordRead:
      if (forward ? connector->current >= kNoSlot - 1 : connector->current == 0) {
        connector->state = forward ? RelPosition::PastEnd : RelPosition::BeforeStart;
        return FapAnswer(kStatusAtEnd);
      }
      slot = forward ? connector->current + 1 : connector->current - 1;
      break;
    case RelPosition::Started:
      slot = connector->current;
      break;
    // The first forward read past the end answered kStatusAtEnd; a second one finds no position
    // and clears the state. Reading backward from here starts at the last slot, using a refreshed
    // count because the file may have grown.
    case RelPosition::PastEnd:
      if (forward) {
        connector->state = RelPosition::None;
        return FapAnswer(kStatusNoPosition);
      }
      if (FapStatus status = request.RefreshCount()) return FapAnswer(status);
      if (request.file->recordCount == 0) {
        connector->state = RelPosition::BeforeStart;
        return FapAnswer(kStatusAtEnd);
      }
      slot = static_cast<uint32_t>(request.file->recordCount - 1);
      break;
    // The mirror image of PastEnd: a second backward read loses the position, and a forward read
    // starts again at slot 0.
    case RelPosition::BeforeStart:
      if (!forward) {
        connector->state = RelPosition::None;
        return FapAnswer(kStatusNoPosition);
      }
      slot = 0;
      break;
    // Nothing has been read yet, so forward starts at slot 0 and backward is at the start already.
    // The connector's current slot is not used here; after an extending open it marks where WRITE
    // NEXT goes on.
    case RelPosition::Opened:
      if (!forward) {
        connector->state = RelPosition::BeforeStart;
        return FapAnswer(kStatusAtEnd);
      }
      slot = 0;
      break;
  }
  FapStatus status = ReadInDirection(request, slot, forward, recordArea, capacity);
  // DeliverRecord has already answered a successful read, so just failures are answered here.
  return status ? FapAnswer(status) : kFapSuccess;
}

// Locks a slot for an update; *heldBefore tells that the connector held its lock already.
FapStatus LockForUpdate(Request& request, uint32_t slot, uint32_t flagsTag, bool* heldBefore) {
  *heldBefore = request.HoldsLock(slot);
  // A lock kept by an earlier read is reused. Callers take *heldBefore as leave to skip reading
  // the header.
  if (*heldBefore) return 0;
  return request.LockSlot(slot, 1, (FapGetInteger(flagsTag, 0) & kNoWait) != 0);
}

FapStatus Rewrite(Request& request, uint32_t slot, const uint8_t* recordArea, uint32_t length) {
  bool heldBefore = false;
  if (FapStatus status = LockForUpdate(request, slot, FapField::RwrFlg, &heldBefore)) return status;
  FapStatus status = 0;
  // When the lock was held, the header is not read and the old length is unknown, so the header is
  // written without comparison. Otherwise it is written just when the length changes: 80 bytes
  // over 80 write the data alone.
  bool writeHeader = heldBefore;
  if (!heldBefore) {
    bool holds = false;
    uint32_t oldLength = 0;
    status = request.ReadHeader(slot, &holds, &oldLength);
    // A slot beyond the end and an empty slot look the same to the caller: there is no record to
    // replace.
    if (status == kStatusAtEnd || (status == 0 && !holds)) status = kStatusNoRecord;
    writeHeader = status == 0 && oldLength != length;
  }
  if (status == 0 && writeHeader) status = request.WriteHeader(slot, length, true);
  if (status == 0) status = request.WriteData(slot, recordArea, length);
  // The lock goes whether it was taken here or by an earlier read, and also when the rewrite
  // failed.
  request.UnlockSlot(slot);
  return request.FinishUpdate(status);
}

FapStatus Delete(Request& request, uint32_t slot) {
  bool heldBefore = false;
  if (FapStatus status = LockForUpdate(request, slot, FapField::UpdFlg, &heldBefore)) return status;
  FapStatus status = 0;
  if (!heldBefore) {
    bool holds = false;
    uint32_t length = 0;
    status = request.ReadHeader(slot, &holds, &length);
    if (status == kStatusAtEnd || (status == 0 && !holds)) status = kStatusNoRecord;
  }
  // The slot stays in the file, so the numbers of other records do not change and the record count
  // is not reduced. A later write to this number finds the slot empty.
  if (status == 0) status = request.WriteHeader(slot, 0, false);
  request.UnlockSlot(slot);
  return request.FinishUpdate(status);
}

// Writes record n (slot n - 1). `mustBeEmpty` refuses a slot holding a record with 22.
FapStatus WriteRecordAt(Request& request, uint32_t slot, const uint8_t* recordArea, uint32_t length, bool mustBeEmpty) {
  RelativeFilePart* file = request.file;
  uint64_t end = request.SlotPosition(slot) + file->slotSize;
  // Compared with the end of the slot rather than its start, so that the whole slot lies below the
  // limit and can be covered by a lock.
  if (end >= request.pfdt->os.recordLockLimit) return kStatusBeyondLockLimit;
  uint32_t wrFlg = FapGetInteger(FapField::WrFlg, 0);
  bool overwrite = (wrFlg & kWrOverwrite) != 0;
  bool shared = IsShared(request.pfdt);
  // One pass is one attempt. It starts over after a wait for a lock, or when the file turned out
  // to have grown before the lock was obtained, so everything derived from the count is worked out
  // afresh.
  for (;;) {
    request.loadedSlot = kNoSlot;  // a slot read before the lock (or the wait) is read again
    if (FapStatus status = request.RefreshCount()) return status;
    bool inside = slot < file->recordCount;
    uint32_t lockSlot = slot;
    uint64_t lockLength = file->slotSize;
    if (!inside && shared) {
      // The whole range of new slots is locked, so that no other process extends meanwhile.
      lockSlot = static_cast<uint32_t>(file->recordCount);
      // With 10 records and 84-byte slots, writing slot 14 locks from slot 10 for (14 - 10 + 1) *
      // 84 = 420 bytes.
      lockLength = (uint64_t{slot} - lockSlot + 1) * file->slotSize;
      // The connector's lock length has 32 bits, so a write too far beyond the end is refused
      // rather than locked in part.
      if (lockLength > UINT32_MAX) return kRelStatusLockRangeOverflow;
    }
    request.lfdt->currentPosition = request.SlotPosition(lockSlot);
    request.lfdt->currentLockLength = static_cast<uint32_t>(lockLength);
    bool heldBefore = request.HoldsLock(lockSlot);
    // Asks without waiting, because the waiting is done by this loop, which can look at the slot
    // and notice an interrupt between attempts.
    FapStatus locked = heldBefore ? kFapSuccess : LockCurrentRecord(1, true, 0);
    if (locked == kStatusRecordLocked) {
      bool holds = false;
      uint32_t oldLength = 0;
      // If the locked slot already holds a record, waiting would not help a plain write, which
      // answers with a duplicate; an overwriting one reports the lock. An empty or new slot is
      // tried again every 2000 ms until it is free or the wait is interrupted.
      if (inside && request.ReadHeader(slot, &holds, &oldLength) == 0 && holds)
        return overwrite ? kStatusRecordLocked : kRelStatusDuplicate;
      if (OsDelay(kLockRetryMs) != 0 || FmCheckInterrupt()) return kRelStatusInterrupted;
      continue;
    }
    if (locked) return locked;
    // A lock held before this request is left in place; one taken here is released on every path
    // below.
    auto unlock = [&] {
      if (heldBefore) return;
      request.lfdt->currentPosition = request.SlotPosition(lockSlot);
      IgnoreStatus(ReleaseCurrentRecordLock());
    };
    if (!inside && shared) {
      uint64_t before = file->recordCount;
      // The count used to choose the range was read before the lock was obtained. While the range
      // is locked it is read once more, and a difference means that the range began at the wrong
      // slot.
      if (FapStatus status = request.RefreshCount()) {
        unlock();
        return status;
      }
      if (file->recordCount != before) {  // another process extended the file meanwhile
        unlock();
        continue;
      }
    }
    FapStatus status = 0;
    // Slots beyond the count have nothing to check, and an overwriting write does not care what
    // the slot holds.
    if (inside && mustBeEmpty && !overwrite) {
      bool holds = false;
      uint32_t oldLength = 0;
      status = request.ReadHeader(slot, &holds, &oldLength);
      if (status == kStatusAtEnd || status == kRelStatusHeaderCut) status = 0;  // treated as beyond the end
      if (status == 0 && holds) status = kRelStatusDuplicate;
    }
    if (status == 0) status = request.WriteSlot(slot, recordArea, length);
    if (status == 0) {
      // Writing inside the file keeps the count; slot 14 with 10 records makes it 15. In a
      // block-addressed file, skipped slots that no block holds read as zeros, which ReadHeader
      // takes as empty.
      file->recordCount = std::max<uint64_t>(file->recordCount, uint64_t{slot} + 1);
    } else if (!inside && !shared && !request.Blocked()) {
      // No partial slot is left behind.
      uint64_t size = 0;
      // With 84-byte slots, a failed extension that left 900 bytes is cut back to 10 whole slots,
      // 840 bytes. This is confined to unshared files without block addressing, whose file size
      // shows what was really written.
      if (OsFileSize(&request.pfdt->os, &size) == 0) {
        file->recordCount = size / file->slotSize;
        OsTruncate(&request.pfdt->os, file->recordCount * file->slotSize);
      }
    }
    unlock();
    return request.FinishUpdate(status);
  }
}

// The first slot of a START, or kNoSlot when the relation finds none.
FapStatus StartSlot(Request& request, uint32_t relation, uint32_t n, uint32_t* slot, bool* forward, bool* exact) {
  *forward = true;
  *exact = false;
  // For n = 5: greater begins at slot 5, equal and greater-or-equal at slot 4, less at slot 3
  // going backward, and less-or-equal at slot 4 going backward. RelativeStart moves on from there
  // over empty slots, except after equal.
  switch (relation) {
    case 0:
      *slot = 0;
      return 0;
    case kPosGreater:
      *slot = n;
      // No record number lies above the highest 32-bit value, and slot n would be the kNoSlot
      // marker.
      return n == kNoSlot ? kStatusNoRecord : kFapSuccess;
    case kPosEqual:
      if (n == 0) return kStatusNoRecord;
      *slot = n - 1;
      *exact = true;
      return 0;
    case kPosGreaterEqual:
      *slot = n == 0 ? 0 : n - 1;
      return 0;
    case kPosLess:
      if (n == 1) return kStatusNoRecord;
      *slot = n == 0 ? 0 : n - 2;
      *forward = false;
      return 0;
    case kPosLessEqual:
      *slot = n == 0 ? 0 : n - 1;
      *forward = false;
      return 0;
    case kPosLast: {
      // The last slot depends on the current size of a shared file, so the count is refreshed
      // first. That slot may be empty; the backward search then finds the last record.
      if (FapStatus status = request.RefreshCount()) return status;
      if (request.file->recordCount == 0) return kStatusNoRecord;
      *slot = static_cast<uint32_t>(request.file->recordCount - 1);
      *forward = false;
      return 0;
    }
    default:
      *slot = 0;
      return 0;
  }
}

// Carries the checked open request from CheckOpenRequest to the open steps. When a check fails it
// may be partly filled and must not be used.
struct OpenFields {
  uint32_t opnFlg = 0;
  uint32_t maximum = 0;
  uint32_t minimum = 0;
  // Kept as a copy of its own, so that the value can be sent back once the open has succeeded.
  std::vector<uint8_t> collSeq;
  bool hasCollSeq = false;
  uint32_t terminators = 0;
  uint32_t slotSize = 0;
  uint32_t blockSize = 0;  // of a block-addressed file (0: none asked for)
};

// The block size a file is block-addressed with when this process alone uses it: the
// request's, else the BLOCK-SIZE setting, at least 4096 unless the file is opened for random
// access only.
uint32_t BlockSizeOf(uint32_t opnFlg, uint64_t requested) {
  if (requested == 0) requested = FapGetInteger(FapField::BlkSize, 0);
  // 0 tells ChooseBuffering not to use blocks. A configured size above 65535 is treated like no
  // size at all, not as an error.
  if (requested == 0 || requested > kMaxLength) return 0;
  const bool randomOnly = (opnFlg & kOpnRandom) && !(opnFlg & kOpnSequential);
  // A request for 512 becomes 4096 when sequential access is possible and stays 512 for random
  // access alone; 8192 is kept in both cases.
  return static_cast<uint32_t>(randomOnly ? requested : std::max<uint64_t>(requested, 4096));
}

// Chooses how the physical file's slots are buffered and gives the pool its block size.
void ChooseBuffering(IoPfdt* pfdt, RelativeFilePart* part, uint32_t blockSize) {
  const bool alone = (pfdt->flags & (kPfFileSingleUser | kPfFileAssignedExclusive)) != 0;
  part->pooled = false;
  // Blocks hold neighbouring slots and are written behind, which another process would not see, so
  // they are limited to files that this process has to itself.
  if (alone && blockSize && BufferPoolExists()) {
    pfdt->flags |= kPfBlockAddressed;
    pfdt->buffers.blockSize = pfdt->buffers.positioningSize = blockSize;
    // Flag and block size are set before the pool is asked for limits. If it refuses, the code
    // below takes both back and tries slot-sized buffers.
    if (SetFileBufferLimits(1) == 0) {
      part->pooled = true;
      return;
    }
  }
  pfdt->flags &= ~kPfBlockAddressed;
  pfdt->buffers.blockSize = pfdt->buffers.positioningSize = part->slotSize;
  // A slot larger than 65535 bytes, possible with a record maximum near the limit, does not fit a
  // pool buffer and is read and written directly.
  if (part->slotSize <= kMaxLength && BufferPoolExists()) part->pooled = SetFileBufferLimits(1) == 0;
}

FapStatus CheckOpenRequest(OpenFields* fields) {
  uint32_t opnFlg = FapGetInteger(FapField::OpnFlg, 0);
  uint32_t maximum = 0;
  if (!FapGetIntegerField(FapField::MaxRecLen, &maximum) || maximum > kMaxLength) return kStatusBadMaximumRecord;
  bool variable = (opnFlg & kOpnVariableRecords) != 0;
  // The default makes a request without a minimum valid: fixed-length records get minimum =
  // maximum, and variable ones get 0, which must lie below the maximum.
  uint32_t minimum = FapGetInteger(FapField::MinRecLen, variable ? 0 : maximum);
  if (minimum > kMaxLength || (variable ? minimum >= maximum : minimum != maximum)) return kStatusBadRecordSizes;
  // The terminator variant (the built-in routine's format selection): fixed-length records,
  // read only, no blocks.
  const uint8_t selection = TheFileSettings().relativeFormatSelection;
  // The last decimal digit counts: 12 gives two terminator bytes, 21 gives one, 13 gives none and
  // so the header layout.
  const uint32_t terminators = selection != 0 && (selection % 10 == 1 || selection % 10 == 2) ? selection % 10 : 0;
  if (terminators && variable) return kRelStatusMaximumDiffers;
  // Widened because a maximum of 65535 plus the header exceeds 16 bits, and because block sizes
  // given in records are multiplied by it below.
  uint64_t slotSize = uint64_t{maximum} + (terminators ? terminators : kRelSlotHeaderSize);
  uint32_t maxLength = 0, maxRecords = 0, minLength = 0, minRecords = 0;
  bool hasMaxLength = FapGetIntegerField(FapField::MaxBlkLen, &maxLength);
  bool hasMaxRecords = FapGetIntegerField(FapField::MaxBlkRecs, &maxRecords);
  bool hasMinLength = FapGetIntegerField(FapField::MinBlkLen, &minLength);
  bool hasMinRecords = FapGetIntegerField(FapField::MinBlkRecs, &minRecords);
  // A block limit may be given in bytes or in records, not both.
  if ((hasMaxLength && hasMaxRecords) || (hasMinLength && hasMinRecords)) return kStatusBadBlockSizes;
  // A limit in records is turned into bytes: 10 records with 84-byte slots make 840. If neither
  // field is present the result is 0, and BlockSizeOf falls back to the setting.
  uint64_t blockSize = hasMaxLength ? maxLength : maxRecords * slotSize;
  uint64_t minimumBlock = hasMinLength ? minLength : minRecords * slotSize;
  if (blockSize > kMaxLength || minimumBlock > kMaxLength) return kStatusBadBlockSizes;
  if ((hasMaxLength || hasMaxRecords) && minimumBlock > blockSize) return kStatusBadBlockSizes;
  // Even a block field with the value 0 is refused for the terminator variant; being present is
  // enough.
  if (terminators && (hasMaxLength || hasMaxRecords || hasMinLength || hasMinRecords || FapHasField(FapField::BlkSize)))
    return kStatusBadBlockSizes;
  if (terminators && (opnFlg & (kOpnWrite | kOpnRewrite | kOpnDelete))) return kStatusNoRights;
  fields->blockSize = terminators ? 0 : BlockSizeOf(opnFlg, (hasMaxLength || hasMaxRecords) ? blockSize : 0);
  FapFieldValue coll;
  if (FapGetField(FapField::CollSeq, &coll)) {
    if (coll.length != 1 && (coll.length < 287 || coll.length > 542)) return kRelStatusBadCollSeq;
    fields->collSeq.assign(coll.value, coll.value + coll.length);
    fields->hasCollSeq = true;
  }
  fields->opnFlg = opnFlg;
  fields->maximum = maximum;
  fields->minimum = minimum;
  fields->terminators = terminators;
  fields->slotSize = static_cast<uint32_t>(slotSize);
  return 0;
}

// Moves a slot index back over trailing empty slots (not below `floor`).
FapStatus BackOverEmptySlots(Request& request, uint32_t* slot, uint32_t floor) {
  // *slot is one past the slot examined. With 10 slots of which 7 to 9 are empty, 10 goes down to
  // 7, the first slot after the last record. A slot at the end of the data counts as empty too,
  // since a shared file may have shrunk.
  while (*slot > floor) {
    bool holds = false;
    uint32_t length = 0;
    FapStatus status = request.ReadHeader(*slot - 1, &holds, &length);
    if (status && status != kStatusAtEnd) return status;
    if (status == 0 && holds) break;
    --*slot;
  }
  return 0;
}

}  // namespace

FapStatus RelativeOpen(uint8_t*) {
  OpenFields fields;
  if (FapStatus status = CheckOpenRequest(&fields)) return FapAnswer(status);
  // The steps that OpenNumberedFile needs from this organisation. CheckFile records the size that
  // FinishConnector later tests, so the two must run in that order on the same object.
  struct Steps : NumberedOpenSteps {
    const OpenFields& fields;
    uint64_t size = 0;
    explicit Steps(const OpenFields& f) : fields(f) {}
    std::unique_ptr<OrganisationPart> MakeFilePart() override {
      auto part = std::make_unique<RelativeFilePart>();
      part->maxRecord = fields.maximum;
      part->minRecord = fields.minimum;
      part->slotSize = fields.slotSize;
      part->terminators = fields.terminators;
      return part;
    }
    FapStatus CheckFile(IoPfdt* pfdt, uint32_t result) override {
      RelativeFilePart* part = FilePart(pfdt);
      if (!part) return kStatusOpenOtherwise;
      // The file part is shared by the connectors of one physical file, so a further open must
      // agree with the sizes already in use. For a part just made from the same fields these tests
      // pass.
      if (part->maxRecord != fields.maximum) return kRelStatusMaximumDiffers;
      if (part->minRecord != fields.minimum) return kRelStatusMinimumDiffers;
      if (part->terminators != fields.terminators) return kRelStatusMaximumDiffers;
      // Buffering is chosen once, when the physical file is set up. Changing the block size at a
      // later open would upset buffers already in use, so that case just flushes.
      if (result & kOpenPhysicalCreated) {
        ChooseBuffering(pfdt, part, fields.blockSize);
      } else if (FapStatus written = FlushPfdtBuffers(kFlushWriteBlocks)) {
        return written;  // the size below is that of the file with every block written
      }
      if (FapStatus sized = OsFileSize(&pfdt->os, &size)) return sized;
      // An output open empties the file, so its old size does not matter. Otherwise the file must
      // consist of whole slots: with 84-byte slots 8400 bytes pass and 8450 are refused.
      if (!(fields.opnFlg & kOpnOutput)) {
        if (size > pfdt->os.recordLockLimit) return kStatusFileTooLarge;
        if (size % part->slotSize != 0) return kStatusBadMaximumRecord;
        // Slot indexes have 32 bits, so a file with more slots could not be addressed.
        if (size / part->slotSize > UINT32_MAX) return kStatusFileTooLarge;
      }
      part->recordCount = size / part->slotSize;
      return 0;
    }
    std::unique_ptr<OrganisationPart> MakeConnectorPart() override { return std::make_unique<RelativeConnectorPart>(); }
    FapStatus FinishConnector(IoPfdt* pfdt, IoLfdt* lfdt, uint32_t, uint32_t* recordNumber) override {
      RelativeFilePart* part = FilePart(pfdt);
      Request request = CurrentRequest();
      if ((fields.opnFlg & kOpnOutput) && size != 0) {
        if (!(lfdt->flags & kLfUpdateRights)) return kStatusNoRights;
        // The old blocks are dropped before the cut, so that they can neither be written back into
        // the emptied file nor be read from the pool.
        DiscardPfdtBuffers();
        if (FapStatus cut = OsTruncate(&pfdt->os, 0)) return cut;
        part->recordCount = 0;
      }
      uint32_t current = 0;
      // Extending begins after the last record, not after the last slot. With records up to slot 6
      // of 10, current becomes 7.
      if (fields.opnFlg & kOpnExtend) {
        current = static_cast<uint32_t>(part->recordCount);
        if (FapStatus scanned = BackOverEmptySlots(request, &current, 0)) return scanned;
        // Trailing empty slots are cut off just when no other process uses the file: with 84-byte
        // slots, 10 slots shrink to 7, or 588 bytes. The flush comes first so that the remaining
        // records are in the file before the pool is emptied.
        if (!IsShared(pfdt) && current < part->recordCount) {
          if (FapStatus written = FlushPfdtBuffers(kFlushWriteBlocks)) return written;
          DiscardPfdtBuffers();
          if (FapStatus cut = OsTruncate(&pfdt->os, request.SlotPosition(current))) return cut;
          part->recordCount = current;
        }
      }
      // The first WRITE NEXT does not go below this slot.
      request.connector->current = current;
      request.connector->state = RelPosition::Opened;
      *recordNumber = current;
      return 0;
    }
    void PutReplyFields() override {
      if (fields.hasCollSeq)
        FapPutField(FapField::CollSeq, static_cast<uint32_t>(fields.collSeq.size()), fields.collSeq.data());
    }
  } steps(fields);
  const FileSettings& settings = TheFileSettings();
  // The organisation's own setting picks which of the two lock limits applies. WriteRecordAt later
  // compares the end of a slot with the limit kept in the file descriptor.
  return OpenNumberedFile(FapOrg::Relative, fields.opnFlg, fields.maximum, fields.slotSize,
                          settings.relativeLargeFileLockLimit ? settings.largeFileLockLimit : settings.fileLockLimit,
                          steps);
}

FapStatus RelativeClose(uint8_t*) {
  RelativeFilePart* part = FilePart(CurrentPfdt());
  uint32_t count = 0;
  // The slot size falls back to 0 when the current file has no relative part, so that closing is
  // still attempted. The count returned is not used.
  return FapAnswer(CloseNumberedFile(FapGetInteger(FapField::ClsFlg, 0), part ? part->slotSize : 0, &count));
}

FapStatus RelativeStart(uint8_t*) {
  Request request = CurrentRequest();
  if (!request.Valid()) return FapAnswer(kStatusBadRequest);
  if (FapStatus rights = CheckRights(request.lfdt, kLfRead | kLfSequential, true)) return FapAnswer(rights);
  AutoUnlockRecord();
  // The old position is given up before the search, so a START that fails from here on leaves the
  // connector without one, and a following sequential read answers kStatusNoPosition.
  request.connector->state = RelPosition::None;
  request.connector->currentValid = false;
  uint32_t n = 0;
  uint32_t relation = FapGetInteger(FapField::PosFlg, 0);
  // The first and last positions need no record number; the other relations cannot be worked out
  // without one.
  if (relation != 0 && relation != kPosLast && !FapGetIntegerField(FapField::RecNum, &n))
    return FapAnswer(kStatusBadRequest);
  uint32_t slot = 0;
  bool forward = true, exact = false;
  if (FapStatus status = StartSlot(request, relation, n, &slot, &forward, &exact)) return FapAnswer(status);
  if (!forward) {
    if (FapStatus status = request.RefreshCount()) return FapAnswer(status);
    if (request.file->recordCount == 0) return FapAnswer(kStatusNoRecord);
    // A backward search must begin inside the file: less-or-equal 50 with 10 records starts at
    // slot 9. A forward start beyond the end needs no such step, as ReadHeader reports it.
    slot = static_cast<uint32_t>(std::min<uint64_t>(slot, request.file->recordCount - 1));
  }
  // The search takes no locks; the record found is locked when it is read, if the read asks for
  // that.
  for (;;) {
    bool holds = false;
    uint32_t length = 0;
    FapStatus status = request.ReadHeader(slot, &holds, &length);
    if (status == kStatusAtEnd) return FapAnswer(kStatusNoRecord);
    if (status) return FapAnswer(status);
    if (holds && length > request.file->maxRecord)
      return FapAnswer(LogError98(kRelStatusDamagedSlot, __FILE__, __LINE__, nullptr));
    if (holds) break;
    // Equal accepts its own slot or nothing. The other relations go on until they reach the edge
    // of the slot range.
    if (exact || (forward ? slot == kNoSlot - 1 : slot == 0)) return FapAnswer(kStatusNoRecord);
    slot = forward ? slot + 1 : slot - 1;
  }
  // Started makes the next sequential read, in either direction, deliver this very slot rather
  // than its neighbour.
  request.connector->state = RelPosition::Started;
  request.connector->current = slot;
  IgnoreStatus(FapAnswer(0));
  FapPutIntField(FapField::RecNum, slot + 1);
  return 0;
}

FapStatus RelativeReadRandom(uint8_t* recordArea) {
  Request request = CurrentRequest();
  if (!request.Valid()) return FapAnswer(kStatusBadRequest);
  if (FapStatus rights = CheckRights(request.lfdt, kLfRead | kLfRandom, true)) return FapAnswer(rights);
  AutoUnlockRecord();
  request.connector->currentValid = false;
  uint32_t capacity = 0, n = 0;
  if (!FapGetIntegerField(FapField::RecLen, &capacity) || capacity > kMaxLength || (capacity && !recordArea))
    return FapAnswer(kStatusBadRequest);
  FapStatus status = ExistingRecordNumber(request, &n);
  if (status == 0) {
    uint32_t rdFlg = FapGetInteger(FapField::RdFlg, 0);
    bool locking = !(rdFlg & kRdNoLock);
    // Locked before the header is examined, so the answer cannot be overtaken by another process.
    // Once delivered, the record keeps its lock for a later rewrite or delete.
    if (locking) status = request.LockSlot(n - 1, (rdFlg & kRdKeepLock) ? kLockModeKeep : 1, (rdFlg & kNoWait) != 0);
    if (status == 0) {
      bool holds = false;
      uint32_t length = 0;
      status = request.ReadHeader(n - 1, &holds, &length);
      if (status == kStatusAtEnd || (status == 0 && !holds)) status = kStatusNoRecord;
      if (status == 0) status = DeliverRecord(request, n - 1, length, recordArea, capacity);
      // Undone just when the lock was obtained and the read then failed; a refused lock never gets
      // here.
      if (status && locking) request.UnlockSlot(n - 1);
    }
  }
  if (status == 0) return 0;
  // A locked record leaves the former position in place, so the caller can retry or read on. Other
  // failures of the read clear it.
  if (status != kStatusRecordLocked) request.connector->state = RelPosition::None;
  return FapAnswer(status);
}

FapStatus RelativeReadNext(uint8_t* recordArea) { return ReadSequentially(true, recordArea); }
FapStatus RelativeReadPrevious(uint8_t* recordArea) { return ReadSequentially(false, recordArea); }

// Writes by number and leaves the connector's sequential position unchanged. Number 0 gets a
// status of its own, since n - 1 would wrap to kNoSlot.
FapStatus RelativeWriteRandom(uint8_t* recordArea) {
  Request request = CurrentRequest();
  if (!request.Valid()) return FapAnswer(kStatusBadRequest);
  if (FapStatus rights = CheckRights(request.lfdt, kLfWrite | kLfRandom, false)) return FapAnswer(rights);
  AutoUnlockRecord();
  request.connector->currentValid = false;
  uint32_t length = 0, n = 0;
  if (FapStatus status = RecordLengthOf(request, recordArea, &length)) return FapAnswer(status);
  if (!FapGetIntegerField(FapField::RecNum, &n)) return FapAnswer(kStatusBadRequest);
  if (n == 0) return FapAnswer(kStatusRecordZero);
  return FapAnswer(WriteRecordAt(request, n - 1, recordArea, length, true));
}

FapStatus RelativeWriteNext(uint8_t* recordArea) {
  Request request = CurrentRequest();
  if (!request.Valid()) return FapAnswer(kStatusBadRequest);
  if (FapStatus rights = CheckRights(request.lfdt, kLfWrite | kLfSequential, true)) return FapAnswer(rights);
  AutoUnlockRecord();
  RelativeConnectorPart* connector = request.connector;
  connector->currentValid = false;
  uint32_t length = 0;
  if (FapStatus status = RecordLengthOf(request, recordArea, &length)) return FapAnswer(status);
  for (;;) {
    if (FapStatus status = request.RefreshCount()) return FapAnswer(status);
    // Slot kNoSlot cannot be used, so the file counts as full here; the check also keeps the cast
    // below from cutting the count.
    if (request.file->recordCount >= kNoSlot) return FapAnswer(kStatusBeyondLockLimit);
    uint32_t slot = static_cast<uint32_t>(request.file->recordCount);
    if (IsShared(request.pfdt)) {
      // In a shared file the slots at the end may be empty, so the write goes behind the last
      // record. With slots 7 to 9 of 10 empty and current at 3, it uses slot 7, reports record 8
      // and sets current to 8.
      if (FapStatus status = BackOverEmptySlots(request, &slot, connector->current)) return FapAnswer(status);
    }
    // The connector's own next slot is the lower limit, so its records keep ascending numbers even
    // if the file has become shorter.
    slot = std::max(slot, connector->current);
    FapStatus status = WriteRecordAt(request, slot, recordArea, length, true);
    // Between the search and the lock another process may have filled the slot. The count is then
    // read again and a later slot is looked for.
    if (status == kRelStatusDuplicate && IsShared(request.pfdt)) continue;  // taken meanwhile by another process
    if (status) return FapAnswer(status);
    connector->current = slot + 1;
    IgnoreStatus(FapAnswer(0));
    FapPutIntField(FapField::RecNum, slot + 1);
    return 0;
  }
}

FapStatus RelativeRewriteRandom(uint8_t* recordArea) {
  Request request = CurrentRequest();
  if (!request.Valid()) return FapAnswer(kStatusBadRequest);
  if (FapStatus rights = CheckRights(request.lfdt, kLfRewrite | kLfRandom, false)) return FapAnswer(rights);
  // AutoUnlockRecord is not called in the rewrite and delete routines: a lock kept by an earlier
  // read must still be there for LockForUpdate to find.
  request.connector->currentValid = false;
  uint32_t length = 0, n = 0;
  if (FapStatus status = RecordLengthOf(request, recordArea, &length)) return FapAnswer(status);
  if (FapStatus status = ExistingRecordNumber(request, &n)) return FapAnswer(status);
  return FapAnswer(Rewrite(request, n - 1, recordArea, length));
}

FapStatus RelativeRewriteLast(uint8_t* recordArea) {
  Request request = CurrentRequest();
  if (!request.Valid()) return FapAnswer(kStatusBadRequest);
  if (FapStatus rights = CheckRights(request.lfdt, kLfRewrite | kLfSequential, false)) return FapAnswer(rights);
  // Remembered before it is cleared, so that one read permits at most one rewrite or delete of the
  // current record. An attempt that fails afterwards uses it up as well.
  bool valid = request.connector->currentValid;
  request.connector->currentValid = false;
  uint32_t length = 0;
  if (FapStatus status = RecordLengthOf(request, recordArea, &length)) return FapAnswer(status);
  if (!valid) return FapAnswer(kRelStatusNoCurrentRecord);
  return FapAnswer(Rewrite(request, request.connector->current, recordArea, length));
}

FapStatus RelativeDeleteRandom(uint8_t*) {
  Request request = CurrentRequest();
  if (!request.Valid()) return FapAnswer(kStatusBadRequest);
  if (FapStatus rights = CheckRights(request.lfdt, kLfDelete | kLfRandom, false)) return FapAnswer(rights);
  request.connector->currentValid = false;
  uint32_t n = 0;
  if (FapStatus status = ExistingRecordNumber(request, &n)) return FapAnswer(status);
  return FapAnswer(Delete(request, n - 1));
}

FapStatus RelativeDeleteLast(uint8_t*) {
  Request request = CurrentRequest();
  if (!request.Valid()) return FapAnswer(kStatusBadRequest);
  if (FapStatus rights = CheckRights(request.lfdt, kLfDelete | kLfSequential, false)) return FapAnswer(rights);
  bool valid = request.connector->currentValid;
  request.connector->currentValid = false;
  if (!valid) return FapAnswer(kRelStatusNoCurrentRecord);
  // The connector stays on the emptied slot, so a following READ NEXT goes on with the slot behind
  // it.
  return FapAnswer(Delete(request, request.connector->current));
}

FapStatus RelativeUnlock(uint8_t*) { return FapAnswer(UnlockAllRecords()); }

FapStatus RelativeEstablish(uint8_t*) { return FapAnswer(0); }

FapStatus RelativeRelease(uint8_t*) {
  // Closes the session's relative files one by one. A failing close is ignored, so the remaining
  // files still get their turn and the release itself answers 0.
  CloseOpenFilesOfSession(FapOrg::Relative, [](IoPfdt* pfdt, bool completeName) {
    RelativeFilePart* part = FilePart(pfdt);
    IgnoreStatus(CloseNumberedFile(completeName ? 0x20 : 0, part ? part->slotSize : 0, nullptr));
  });
  return FapAnswer(0);
}

void RegisterRelativeFileMethod() {
  // Built once on the first call and kept until the program ends, because its address is handed to
  // the registration.
  static const LocalMethodTable table = [] {
    LocalMethodTable t;
    t.name = "relative files";
    t.routines[FapFunc::Open] = RelativeOpen;
    t.routines[FapFunc::Close] = RelativeClose;
    t.routines[FapFunc::DeleteRandom] = RelativeDeleteRandom;
    t.routines[FapFunc::DeleteLast] = RelativeDeleteLast;
    t.routines[FapFunc::PositionRandom] = RelativeStart;
    t.routines[FapFunc::ReadRandom] = RelativeReadRandom;
    t.routines[FapFunc::ReadNext] = RelativeReadNext;
    t.routines[FapFunc::ReadPrevious] = RelativeReadPrevious;
    t.routines[FapFunc::RewriteRandom] = RelativeRewriteRandom;
    t.routines[FapFunc::RewriteLast] = RelativeRewriteLast;
    t.routines[FapFunc::Unlock] = RelativeUnlock;
    t.routines[FapFunc::WriteRandom] = RelativeWriteRandom;
    t.routines[FapFunc::WriteNext] = RelativeWriteNext;
    t.routines[FapFunc::Establish] = RelativeEstablish;
    t.routines[FapFunc::Release] = RelativeRelease;
    return t;
  }();
  RegisterLocalMethod(FapOrg::Relative, &table);
}

}  // namespace zep::engine
