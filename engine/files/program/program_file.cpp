/*
 * Serves files of fixed-length records, numbered from 1 by callers and stored back to back,
 * through the operations open, close, read, rewrite and write. Short reads and the writes go
 * through the block pool in 512-byte blocks, longer reads straight to the operating system. The
 * file part holds the record size, file size and record count of the physical file, while the
 * connector part holds one connector's read position. OpenNumberedFile and CloseNumberedFile are
 * the general frame, with the file-specific steps passed in as an object or a slot size. The
 * routines work on the current descriptors and are reached through the table that
 * RegisterProgramFileMethod hands over.
 */
#include "engine/files/program/program_file.h"

#include <algorithm>
#include <cstring>

#include "engine/files/open/common_open.h"
#include "engine/files/os/file_settings.h"
#include "engine/files/pool/block_pool.h"
#include "engine/files/protocol/fap_message.h"
#include "engine/files/session/local_dispatch.h"

namespace zep::engine {

namespace {

constexpr uint32_t kMaxRecordLength = 65535;
constexpr uint32_t kReadSeveral = 0x01;  // RdFlg: several records at once
// Reads of more bytes than this bypass the pool.
constexpr uint32_t kDirectReadAbove = 256;

// Null both for a missing descriptor and for one whose part belongs to another organisation, so
// one test by the caller covers the two cases.
ProgramFilePart* FilePart(IoPfdt* pfdt) { return pfdt ? dynamic_cast<ProgramFilePart*>(pfdt->org.get()) : nullptr; }
ProgramConnectorPart* ConnectorPart(IoLfdt* lfdt) {
  return lfdt ? dynamic_cast<ProgramConnectorPart*>(lfdt->org.get()) : nullptr;
}

// The rights check of a record operation: 1936 when the connector has no right of the kind at
// all, else 400 when it lacks the one asked for.
FapStatus CheckRights(const IoLfdt* lfdt, uint32_t needed, uint32_t kindRights) {
  // With read and random needed, a connector that has just one of them fails this test; the second
  // line then chooses the status by whether it has any right of the kind.
  if ((lfdt->flags & needed) == needed) return 0;
  return (lfdt->flags & kindRights) ? kStatusNotPermitted : kStatusNoRights;
}

// Copies between the record area and the file's 512-byte blocks; a record may span blocks.
FapStatus ReadThroughBlocks(IoPfdt* pfdt, uint64_t position, uint8_t* out, uint32_t length) {
  // The pool acts on the current physical file, so pfdt has to be that file. 100 bytes at position
  // 1000 take 24 bytes from offset 488 of the block at 512, then 76 bytes from the block at 1024.
  while (length > 0) {
    uint64_t blockStart = position / kProgramFileBlockSize * kProgramFileBlockSize;
    uint32_t offset = static_cast<uint32_t>(position - blockStart);
    uint32_t piece = std::min(length, kProgramFileBlockSize - offset);
    uint8_t* block = nullptr;
    if (FapStatus status = FetchPositionBlock(blockStart, &block)) return status;
    uint32_t valid = GetBufferValidLength(block);
    if (offset + piece > valid) {
      ReleaseBuffer(block);
      return kOsReadInconsistent;  // the file ends inside a record it reported
    }
    std::memcpy(out, block + offset, piece);
    // A block read beyond its byte 256 is given up at release, while one read only in its first
    // half stays cached for the records that follow in it.
    if (offset + piece > kProgramFileBlockSize / 2)
      ReleaseBufferAndDiscard(block);
    else
      ReleaseBuffer(block);
    position += piece;
    out += piece;
    length -= piece;
  }
  return 0;
}

// The caller raises part->fileSize afterwards, so the whole loop compares with the size before the
// write. If a later block fails, the pieces already given to the pool stay written.
FapStatus WriteThroughBlocks(IoPfdt* pfdt, ProgramFilePart* part, uint64_t position, const uint8_t* in,
                             uint32_t length) {
  while (length > 0) {
    uint64_t blockStart = position / kProgramFileBlockSize * kProgramFileBlockSize;
    uint32_t offset = static_cast<uint32_t>(position - blockStart);
    uint32_t piece = std::min(length, kProgramFileBlockSize - offset);
    uint8_t* block = nullptr;
    // A block that starts at or past the end of the file holds nothing to keep, so it is set up
    // without a read. With a file size of 1000 and 100 bytes written at 1000, the block at 512 is
    // fetched and the one at 1024 is initialised.
    bool appendAtBlockStart = offset == 0 && blockStart >= part->fileSize;
    FapStatus status =
        appendAtBlockStart ? InitializePositionBlock(blockStart, &block) : FetchPositionBlock(blockStart, &block);
    if (status) return status;
    uint32_t valid = GetBufferValidLength(block);
    // Bytes between the data held and the record are a gap of the file: zeros.
    if (offset > valid) std::memset(block + valid, 0, offset - valid);
    std::memcpy(block + offset, in, piece);
    // The valid length only grows here, so rewriting a record in the middle of a block does not
    // cut off the data behind it.
    if (offset + piece > valid) SetBufferValidLength(block, static_cast<uint16_t>(offset + piece));
    if ((status = WriteBuffer(block, 0))) return status;
    position += piece;
    in += piece;
    length -= piece;
  }
  return 0;
}

// Reads from connector->currentRecord, which counts from 0 and which the callers have checked
// against the record count. Both parts must exist, as they are used here without a test.
FapStatus ReadRecords(IoLfdt* lfdt, uint8_t* recordArea) {
  IoPfdt* pfdt = lfdt->pfdt;
  ProgramFilePart* part = FilePart(pfdt);
  ProgramConnectorPart* connector = ConnectorPart(lfdt);
  uint32_t length = 0;
  if (!FapGetIntegerField(FapField::RecLen, &length) || !recordArea) return FapAnswer(kStatusBadRequest);
  uint32_t readFlags = FapGetInteger(FapField::RdFlg, 0);
  uint32_t size = part->recordSize;
  // The cap is rounded down to whole records: with records of 100 bytes, at most 65500 bytes are
  // read at once.
  if (length > kMaxRecordLength) length = kMaxRecordLength / size * size;
  if (!(readFlags & kReadSeveral) && length > size) length = size;
  uint64_t position = uint64_t{connector->currentRecord} * size;
  // Never past the file's end.
  uint64_t available = part->fileSize > position ? part->fileSize - position : 0;
  if (length > available) length = static_cast<uint32_t>(available);
  FapStatus status = 0;
  // A direct read does not see modified blocks that still wait in the pool, so a connector that
  // may update has them written out first.
  if (lfdt->flags & kLfUpdateRights) status = FlushPfdtBuffers(kFlushWriteBlocks);
  if (status == 0) {
    if (length > kDirectReadAbove) {
      uint32_t count = length;
      // OsDskRead reports the bytes it got in count; fewer than asked is an error here, because
      // length was already cut to the known file size.
      status = OsDskRead(&pfdt->os, position, recordArea, &count);
      if (status == 0 && count != length) status = kOsReadInconsistent;
    } else {
      status = ReadThroughBlocks(pfdt, position, recordArea, length);
      // When the pool has no buffer to give, the whole range is read again from its start, which
      // also replaces pieces already copied.
      if (status == kPoolNoNewBuffers) {
        uint32_t count = length;
        status = OsDskRead(&pfdt->os, position, recordArea, &count);
        if (status == 0 && count != length) status = kOsReadInconsistent;
      }
    }
  }
  if (status) {
    // Sequential reading stops here: ProgramFileReadNext answers that there is no position until a
    // random read succeeds.
    connector->readState = 0;
    return FapAnswer(status);
  }
  connector->readState = 2;
  connector->lastRead = connector->currentRecord;
  // Rounds up, so a partly read record counts as passed: 250 bytes of 100-byte records advance the
  // position by 3.
  connector->currentRecord += (length + size - 1) / size;
  IgnoreStatus(FapAnswer(0));
  FapPutIntField(FapField::RecLen, length);
  return 0;
}

// Needs a record number of at least 1, since 0 would wrap in the subtraction; the callers see to
// that. Record 3 of 100 bytes goes to position 200 and makes the file at least 300 bytes long. The
// record count is left to the caller.
FapStatus WriteRecord(IoLfdt* lfdt, uint32_t recordNumber, const uint8_t* recordArea, uint32_t length) {
  IoPfdt* pfdt = lfdt->pfdt;
  ProgramFilePart* part = FilePart(pfdt);
  uint64_t position = uint64_t{recordNumber - 1} * part->recordSize;
  if (FapStatus status = WriteThroughBlocks(pfdt, part, position, recordArea, length)) return FapAnswer(status);
  part->fileSize = std::max(part->fileSize, position + length);
  // On a removable medium the blocks are written out before the caller gets its answer.
  if (pfdt->os.kind == kOsKindRemovable) {
    if (FapStatus status = FlushPfdtBuffers(kFlushWriteBlocks)) return FapAnswer(status);
  }
  return FapAnswer(0);
}

struct OpenFields {
  uint32_t opnFlg = 0;
  uint32_t recordSize = 0;
};

// Checks the open fields before anything is opened, so a refusal here leaves nothing to undo. Only
// the flags and the record size are passed on; the block sizes are checked for consistency and
// then dropped.
FapStatus CheckOpenRequest(OpenFields* fields) {
  uint32_t opnFlg = FapGetInteger(FapField::OpnFlg, 0);
  uint32_t permissions = opnFlg & kOpnPermissions;
  bool readOnly = permissions == kOpnRead;
  // Two kinds of open pass, both with a lock: read alone, or read and write together with the
  // output flag.
  bool output = permissions == (kOpnWrite | kOpnRead) && (opnFlg & kOpnOutput);
  if (!(opnFlg & kOpnWithLock) || !(readOnly || output)) return kStatusBadOpenFlags;
  uint32_t maximum = 0;
  if (!FapGetIntegerField(FapField::MaxRecLen, &maximum) || maximum == 0 || maximum > kMaxRecordLength)
    return kStatusBadMaximumRecord;
  uint32_t minimum = 0;
  // Records have one fixed length, so a minimum may be left out but must equal the maximum when
  // given.
  if ((opnFlg & kOpnVariableRecords) || (FapGetIntegerField(FapField::MinRecLen, &minimum) && minimum != maximum))
    return kStatusBadRecordSizes;
  uint32_t maxBlockLength = 0, maxBlockRecords = 0, minBlockLength = 0, minBlockRecords = 0;
  bool hasMaxLength = FapGetIntegerField(FapField::MaxBlkLen, &maxBlockLength);
  bool hasMaxRecords = FapGetIntegerField(FapField::MaxBlkRecs, &maxBlockRecords);
  bool hasMinLength = FapGetIntegerField(FapField::MinBlkLen, &minBlockLength);
  bool hasMinRecords = FapGetIntegerField(FapField::MinBlkRecs, &minBlockRecords);
  if (hasMaxLength && hasMaxRecords) return kStatusBadBlockSizes;
  // The product is taken in 64 bits so that a large record count cannot wrap below the limit: 10
  // records of 100 bytes give 1000, while 700 give 70000 and are refused. With neither field
  // present the size is 0.
  uint64_t blockSize = hasMaxLength ? maxBlockLength : uint64_t{maxBlockRecords} * maximum;
  if (blockSize > kMaxRecordLength) return kStatusBadBlockSizes;
  uint64_t minimumBlock = hasMinLength ? minBlockLength : hasMinRecords ? uint64_t{minBlockRecords} * maximum : 0;
  // The minimum is compared only when a maximum was given; without one the 0 above would refuse
  // any minimum.
  if ((hasMaxLength || hasMaxRecords) && minimumBlock > blockSize) return kStatusBadBlockSizes;
  fields->opnFlg = opnFlg;
  fields->recordSize = maximum;
  return 0;
}

}  // namespace

// Runs the open in a fixed order: common open, file part, check of the file, logical descriptor,
// connector part, final step, reply. The result bits of the common open tell what was newly made,
// and they steer both the setup and the undoing.
FapStatus OpenNumberedFile(uint8_t org, uint32_t opnFlg, uint32_t recordSize, uint32_t blockSize, uint64_t lockLimit,
                           NumberedOpenSteps& steps) {
  std::string name;
  uint32_t result = 0;
  FapStatus status = OpenFileCommon(&name, org, 0, opnFlg, recordSize, false, &result, lockLimit);
  if (status) return FapAnswer(status);
  IoPfdt* pfdt = CurrentPfdt();
  // From here on a failure has to undo what OpenFileCommon did before it is answered.
  auto fail = [&](FapStatus failure) {
    UndoOpen(result);
    return FapAnswer(failure);
  };
  // A physical file that was already open keeps its part and block size, so CheckFile has to find
  // out whether that part fits.
  if (result & kOpenPhysicalCreated) {
    pfdt->org = steps.MakeFilePart();
    pfdt->buffers.blockSize = pfdt->buffers.positioningSize = blockSize;
    pfdt->os.recordLockLimit = pfdt->os.lockBase / 2;
  }
  if (FapStatus checked = steps.CheckFile(pfdt, result)) return fail(checked);
  if (FapStatus created = CreateLogicalDescriptor(opnFlg, 0, recordSize, 0, 0)) return fail(created);
  IoLfdt* lfdt = CurrentLfdt();
  lfdt->org = steps.MakeConnectorPart();
  uint32_t recordNumber = 0;
  // Runs once the connector part is in place, and may still refuse the open; the reply is built
  // only after it succeeds.
  if (FapStatus finished = steps.FinishConnector(pfdt, lfdt, result, &recordNumber)) return fail(finished);
  IgnoreStatus(ReplyOpenStatus(name, 0, 0));
  steps.PutReplyFields();
  PutOpenInfo(opnFlg, result);
  FapPutIntField(FapField::RecNum, recordNumber);
  return 0;
}

FapStatus ProgramFileOpen(uint8_t*) {
  OpenFields fields;
  if (FapStatus status = CheckOpenRequest(&fields)) return FapAnswer(status);
  // Refers to the fields on the caller's stack, which is enough because it is used only during the
  // OpenNumberedFile call below.
  struct Steps : NumberedOpenSteps {
    const OpenFields& fields;
    explicit Steps(const OpenFields& f) : fields(f) {}
    std::unique_ptr<OrganisationPart> MakeFilePart() override {
      auto part = std::make_unique<ProgramFilePart>();
      part->recordSize = fields.recordSize;
      return part;
    }
    FapStatus CheckFile(IoPfdt* pfdt, uint32_t result) override {
      ProgramFilePart* part = FilePart(pfdt);
      // The file is already open under another organisation, whose part does not convert.
      if (!part) return kStatusOpenOtherwise;
      part->fileSize = 0;
      // With kOpenOsOpened set the size is taken as 0 without asking, and FinishConnector then
      // skips the emptying too.
      if (!(result & kOpenOsOpened)) return OsFileSize(&pfdt->os, &part->fileSize);
      return 0;
    }
    std::unique_ptr<OrganisationPart> MakeConnectorPart() override { return std::make_unique<ProgramConnectorPart>(); }
    FapStatus FinishConnector(IoPfdt* pfdt, IoLfdt* lfdt, uint32_t result, uint32_t* recordNumber) override {
      ProgramFilePart* part = FilePart(pfdt);
      if ((fields.opnFlg & kOpnOutput) && !(result & kOpenOsOpened)) {
        if (!(lfdt->flags & kLfUpdateRights)) return kStatusNoRights;
        // OUTPUT empties the file in place: the descriptor and its exclusive slot are kept.
        DiscardPfdtBuffers();
        if (FapStatus cut = OsTruncate(&pfdt->os, 0)) return cut;
        part->fileSize = 0;
      }
      if (FapStatus limits = SetFileBufferLimits(1)) return limits;
      // A partial record at the end is not counted: 1050 bytes of 100-byte records give 10.
      uint64_t count = part->fileSize / part->recordSize;
      if (count > UINT32_MAX) return kStatusFileTooLarge;
      part->recordCount = static_cast<uint32_t>(count);
      *recordNumber = part->recordCount;
      return 0;
    }
  } steps(fields);
  return OpenNumberedFile(FapOrg::ProgramFile, fields.opnFlg, fields.recordSize, kProgramFileBlockSize,
                          TheFileSettings().fileLockLimit, steps);
}

// Continues at the connector's position. A lost position is reported before the end of the file
// is, so a failed read is not mistaken for the last record.
FapStatus ProgramFileReadNext(uint8_t* recordArea) {
  IoLfdt* lfdt = CurrentLfdt();
  ProgramConnectorPart* connector = ConnectorPart(lfdt);
  ProgramFilePart* part = FilePart(CurrentPfdt());
  if (!connector || !part) return FapAnswer(kStatusBadRequest);
  if ((lfdt->flags & (kLfRead | kLfSequential)) != (kLfRead | kLfSequential)) return FapAnswer(kStatusNotPermitted);
  if (connector->readState == 0) return FapAnswer(kStatusNoPosition);
  if (connector->currentRecord >= part->recordCount) return FapAnswer(kStatusAtEnd);
  return ReadRecords(lfdt, recordArea);
}

FapStatus ProgramFileReadRandom(uint8_t* recordArea) {
  IoLfdt* lfdt = CurrentLfdt();
  ProgramConnectorPart* connector = ConnectorPart(lfdt);
  ProgramFilePart* part = FilePart(CurrentPfdt());
  if (!connector || !part) return FapAnswer(kStatusBadRequest);
  if ((lfdt->flags & (kLfRead | kLfRandom)) != (kLfRead | kLfRandom)) return FapAnswer(kStatusNotPermitted);
  uint32_t recordNumber = 0;
  if (!FapGetIntegerField(FapField::RecNum, &recordNumber)) return FapAnswer(kStatusBadRequest);
  if (recordNumber == 0 || recordNumber > part->recordCount) return FapAnswer(kStatusNoRecord);
  // Turns the number into the 0-based position; since ReadRecords advances it, a following
  // ProgramFileReadNext goes on with the next record.
  connector->currentRecord = recordNumber - 1;
  return ReadRecords(lfdt, recordArea);
}

// Replaces a record that exists, so the record count stays as it is. The length must match the
// record size exactly.
FapStatus ProgramFileRewriteRandom(uint8_t* recordArea) {
  IoLfdt* lfdt = CurrentLfdt();
  ProgramFilePart* part = FilePart(CurrentPfdt());
  if (!lfdt || !part) return FapAnswer(kStatusBadRequest);
  // The record is checked before the rights, so that a record that does not exist is
  // reported as such whatever the connector may do.
  uint32_t recordNumber = 0, length = 0;
  if (!FapGetIntegerField(FapField::RecNum, &recordNumber)) return FapAnswer(kStatusBadRequest);
  if (recordNumber == 0 || recordNumber > part->recordCount) return FapAnswer(kStatusNoRecord);
  if (!FapGetIntegerField(FapField::RecLen, &length) || length > kMaxRecordLength || !recordArea)
    return FapAnswer(kStatusBadRequest);
  if (length > part->recordSize) return FapAnswer(kStatusRecordTooLong);
  if (length < part->recordSize) return FapAnswer(kStatusRecordTooShort);
  if (FapStatus rights = CheckRights(lfdt, kLfRewrite | kLfRandom, kLfUpdateRights)) return FapAnswer(rights);
  return WriteRecord(lfdt, recordNumber, recordArea, length);
}

// Checks the rights first, unlike the rewrite, and accepts numbers beyond the end. A record that
// already exists is overwritten.
FapStatus ProgramFileWriteRandom(uint8_t* recordArea) {
  IoLfdt* lfdt = CurrentLfdt();
  ProgramFilePart* part = FilePart(CurrentPfdt());
  if (!lfdt || !part) return FapAnswer(kStatusBadRequest);
  if (FapStatus rights = CheckRights(lfdt, kLfWrite | kLfRandom, kLfUpdateRights)) return FapAnswer(rights);
  uint32_t length = 0, recordNumber = 0;
  if (!FapGetIntegerField(FapField::RecLen, &length) || length > kMaxRecordLength || !recordArea)
    return FapAnswer(kStatusBadRequest);
  if (length > part->recordSize) return FapAnswer(kStatusRecordTooLong);
  if (length < part->recordSize) return FapAnswer(kStatusRecordTooShort);
  if (!FapGetIntegerField(FapField::RecNum, &recordNumber)) return FapAnswer(kStatusBadRequest);
  if (recordNumber == 0) return FapAnswer(kStatusRecordZero);
  // The end is computed in 64 bits, because a 32-bit product would wrap for large record numbers
  // and pass the limit.
  uint64_t end = uint64_t{recordNumber} * part->recordSize;
  if (end > CurrentPfdt()->os.sizeLimit) return FapAnswer(kOsBeyondLimit);
  FapStatus status = WriteRecord(lfdt, recordNumber, recordArea, length);
  // Writing record 8 of a file with 5 raises the count to 8, so records 6 and 7 become readable as
  // well.
  if (status == 0 && recordNumber >= part->recordCount) part->recordCount = recordNumber;
  return status;
}

// Releases the locks, writes the blocks out, frees the connector and then closes the physical
// file; the later steps run even when an earlier one failed. A slot size of 0 turns off the
// trimming, and recordCount may be null.
FapStatus CloseNumberedFile(uint32_t clsFlg, uint32_t slotSize, uint32_t* recordCount) {
  IoLfdt* lfdt = CurrentLfdt();
  IoPfdt* pfdt = CurrentPfdt();
  if (!lfdt || !pfdt) return kStatusBadRequest;
  FapStatus result = ReleaseAllRecordLocks(lfdt, true);
  // True when the connector is not the sole one on the physical file's list.
  bool othersRemain = pfdt->firstLfdt != lfdt || lfdt->next != nullptr;
  bool updated = (lfdt->flags & kLfUpdateRights) != 0;
  FapStatus written =
      FlushPfdtBuffers(othersRemain && updated ? (kFlushWriteBlocks | kFlushCommitNow) : kFlushWriteBlocks);
  // Cutting the file is limited to single-user or exclusively assigned files, where no other
  // process can be relying on its end. 1050 bytes with slots of 100 are cut to 1000.
  if (written && (pfdt->flags & (kPfFileSingleUser | kPfFileAssignedExclusive)) && slotSize != 0) {
    // No partial slot may remain after a failed write-out.
    uint64_t size = 0;
    FapStatus cut = OsFileSize(&pfdt->os, &size);
    if (cut == 0) {
      uint64_t count = size / slotSize;
      if (recordCount) *recordCount = count > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(count);
      cut = OsTruncate(&pfdt->os, count * slotSize);
    }
    if (cut == 0 && othersRemain) result = OsCommitFile(&pfdt->os);
  }
  if (!result) result = written;
  IoLfdtFree();
  FapStatus closed = ClosePhysicalFile((clsFlg & kClsFlgDelete) ? kClosePhysicalDelete : 0);
  // An earlier failure, judged by its status byte, takes precedence over the outcome of the
  // physical close.
  return FapStatusByte(result) != 0 ? result : closed;
}

FapStatus ProgramFileClose(uint8_t*) {
  uint32_t clsFlg = FapGetInteger(FapField::ClsFlg, 0);
  ProgramFilePart* part = FilePart(CurrentPfdt());
  // Without a part of this organisation the slot size is 0, and the file is closed without
  // trimming.
  uint32_t slotSize = part ? part->recordSize : 0;
  uint32_t count = 0;
  return FapAnswer(CloseNumberedFile(clsFlg, slotSize, part ? &count : nullptr));
}

FapStatus ProgramFileEstablish(uint8_t*) { return FapAnswer(0); }

FapStatus ProgramFileRelease(uint8_t*) {
  // Every program file still open is closed; one opened under a complete name is deleted.
  CloseOpenFilesOfSession(FapOrg::ProgramFile, [](IoPfdt* pfdt, bool completeName) {
    ProgramFilePart* part = FilePart(pfdt);
    // The status is dropped so that one file that fails to close does not keep the rest open.
    IgnoreStatus(CloseNumberedFile(completeName ? kClsFlgDelete : 0, part ? part->recordSize : 0, nullptr));
  });
  return FapAnswer(0);
}

void RegisterProgramFileMethod() {
  // Static because its address is handed to the registration and has to stay valid after this
  // function returns.
  static const LocalMethodTable table = [] {
    LocalMethodTable t;
    t.name = "program files";
    t.routines[FapFunc::Open] = ProgramFileOpen;
    t.routines[FapFunc::Close] = ProgramFileClose;
    t.routines[FapFunc::ReadRandom] = ProgramFileReadRandom;
    t.routines[FapFunc::ReadNext] = ProgramFileReadNext;
    t.routines[FapFunc::RewriteRandom] = ProgramFileRewriteRandom;
    t.routines[FapFunc::WriteRandom] = ProgramFileWriteRandom;
    t.routines[FapFunc::Establish] = ProgramFileEstablish;
    t.routines[FapFunc::Release] = ProgramFileRelease;
    return t;
  }();
  RegisterLocalMethod(FapOrg::ProgramFile, &table);
}

}  // namespace zep::engine
