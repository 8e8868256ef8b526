#include "engine/files/indexed/update_bracket.h"

#include <ctime>

#include "engine/files/indexed/lock.h"
#include "engine/files/indexed/log/atomic_io.h"
#include "engine/files/indexed/log/kib.h"
#include "engine/files/indexed/tree/connector.h"
#include "engine/files/pool/block_pool.h"

namespace zep::engine {

namespace {

constexpr uint32_t kFlushCommitDeferred = kFlushCommitLater;                  // option 2
constexpr uint32_t kFlushCommitAtOnce = kFlushCommitLater | kFlushCommitNow;  // option 6

// How the file's updates reach the disk: its force flags and whether it writes through.
struct ForceOfFile {
  uint8_t flags = 0;
  bool writesThrough = false;
};

ForceOfFile ForceOf(const IndexedFilePart* part) {
  ForceOfFile force;
  // The part of an opened file is recognised by its kind before the search through the classes.
  const auto* file = part->partKind == kPartIndexedOpenFile ? static_cast<const IndexedOpenFile*>(part)
                                                            : dynamic_cast<const IndexedOpenFile*>(part);
  if (file) {
    force.flags = file->forceFlags;
    force.writesThrough = file->writeThrough;
    return force;
  }
  // A file part made without OPEN takes its force flags from the kit.
  const uint32_t kitFlags = part->kit.kitFlags;
  if (kitFlags & kKitForceData) force.flags |= kForceData;
  if (kitFlags & kKitForceIndex) force.flags |= kForceIndex;
  if (kitFlags & kKitForceDisk) force.flags |= kForceDisk;
  if (kitFlags & kKitForceClosed) force.flags |= kForceClosed;
  return force;
}

bool AllForced(uint8_t flags) { return (flags & kForceAllThree) == kForceAllThree; }

bool IsSharedFile(const IoPfdt* pfdt) { return !(pfdt->flags & (kPfFileSingleUser | kPfFileAssignedExclusive)); }

// A buffered write of the file failed earlier and its failure is kept for later.
bool WriteFailureKept(const IoPfdt* pfdt) {
  return pfdt->buffers.savedWriteStatus != 0 || (pfdt->flags & (kPfDeferredWriteFailed | kPfStealWriteFailed));
}

void RecordError(FapStatus status) { RecordFileError(status, &CurrentIndexedPart()->kit, std::time(nullptr)); }

struct Completion {
  FapStatus result = 0;
  bool mustWriteKit = false;
  // A step's failure after everything before succeeded marks the file damaged.
  void Step(FapStatus status) {
    if (status == 0) return;
    if (result == 0) {
      MarkFileDamaged(status);
      mustWriteKit = true;
      result = status;
    }
  }
};

// The second half of the completion.
FapStatus MarkAutoFileClosed(IoLfdt* lfdt, RecordAddress record, FapStatus status, bool fileIsLocked, bool mustWriteKit,
                             bool kitWritten, const ForceOfFile& forceOfFile) {
  IoPfdt* pfdt = CurrentPfdt();
  IndexedFilePart* part = CurrentIndexedPart();
  IoKit& kit = part->kit;
  const uint8_t force = forceOfFile.flags;
  const bool writesThrough = forceOfFile.writesThrough;
  Completion c;
  c.result = status;
  c.mustWriteKit = mustWriteKit;
  RecordError(status);

  const bool logging = AtomicLogActive();
  if (logging) {
    // The end of the logged operation writes the KIT to the log; an operation that logged
    // nothing writes it in place as without a log.
    bool loggedNothing = true;
    if (fileIsLocked) c.Step(EndLoggedOperation((force & kForceClosed) != 0, &loggedNothing));
    c.mustWriteKit = true;
    kitWritten = !loggedNothing;
  }

  if (c.mustWriteKit) {
    const bool holdsCount = lfdt && (lfdt->flags & kLfOpenCountIncremented);
    if (((force & kForceClosed) || AllForced(force)) && holdsCount) {
      if (kit.openCount > 0) --kit.openCount;
      lfdt->flags &= ~kLfOpenCountIncremented;
      kitWritten = false;
    }
    if (fileIsLocked) {
      const bool stillHolds = lfdt && (lfdt->flags & kLfOpenCountIncremented);
      if (!kitWritten) c.Step(WriteKitToKib(false, !stillHolds));
      const bool unwritten = pfdt->flags & kPfExtended;
      if (unwritten || (force & (kForceDisk | kForceClosed))) {
        const bool commit =
            unwritten || ((force & kForceClosed) && writesThrough && kit.logState != kLogChangesPartiallyApplied);
        FapStatus flushed = FlushPfdtBuffers(kFlushWriteBlocks | (commit ? kFlushCommitAtOnce : kFlushCommitDeferred));
        if (flushed && WriteFailureKept(pfdt)) return status ? status : flushed;
        c.Step(flushed);
        if (flushed == 0) pfdt->flags &= ~kPfExtended;
      }
    }
  }

  ReselectConnector(lfdt);
  if (lfdt) {
    if (record.block != 0 && !IsRecordLockedBy(lfdt, record)) c.Step(ReleaseRecordLock(record));
    c.Step(ReleaseCurrentRecordLock(false));
  }

  if (c.result == 0 && fileIsLocked && logging && kit.logState == kLogChangesPartiallyApplied)
    c.Step(ApplyLoggedOperationsIfDue((force & kForceClosed) && writesThrough));
  ReselectConnector(lfdt);

  if (c.result != status && c.mustWriteKit && fileIsLocked) {
    // The damaged mark of a failed step reaches the disk.
    IgnoreStatus(WriteKitToKib(false, false));
    IgnoreStatus(FlushPfdtBuffers(kFlushWriteBlocks));
    ReselectConnector(lfdt);
  }
  return c.result;
}

}  // namespace

void ReselectConnector(IoLfdt* lfdt) {
  if (lfdt && CurrentLfdt() != lfdt) SetCurrentFile(lfdt);
}

void MarkFileDamaged(FapStatus status) {
  IoKit& kit = CurrentIndexedPart()->kit;
  kit.kitFlags |= kKitDamaged;
  ForgetKitInStep();
  RecordError(status);
}

FapStatus MarkAutoFileOpen() {
  IoPfdt* pfdt = CurrentPfdt();
  IoLfdt* lfdt = CurrentLfdt();
  IndexedFilePart* part = CurrentIndexedPart();
  IoKit& kit = part->kit;
  const uint8_t force = ForceOf(part).flags;
  const bool logging = AtomicLogActive();
  if (logging) {
    if (FapStatus status = BeginLoggedOperation()) return status;
  }
  if (lfdt->flags & kLfOpenCountIncremented) return 0;
  FapStatus status = 0;
  const bool forcedClosed = (force & kForceClosed) || AllForced(force);
  if (logging) {
    // The operation's beginning has recorded in the home KIB that operations are logged.
    if (!forcedClosed) return 0;
  } else if (forcedClosed) {
    // The key information on the disk marks the file damaged while the update runs.
    kit.kitFlags |= kKitDamaged;
    status = WriteKitToKib(false, true);
    kit.kitFlags &= ~kKitDamaged;
    if (status) return status;
    ++kit.openCount;
    lfdt->flags |= kLfOpenCountIncremented;
  } else {
    ++kit.openCount;
    lfdt->flags |= kLfOpenCountIncremented;
    if (FapStatus written = WriteKitToKib(false, true)) return written;
  }
  (void)pfdt;
  FapStatus flushed = FlushPfdtBuffers(kFlushCommitDeferred);
  ReselectConnector(lfdt);
  return flushed;
}

FapStatus WriteOperationComplete(RecordAddress record, FapStatus status, uint32_t flags) {
  IoPfdt* pfdt = CurrentPfdt();
  IoLfdt* lfdt = CurrentLfdt();
  IndexedFilePart* part = CurrentIndexedPart();
  IoKit& kit = part->kit;
  const ForceOfFile forceOfFile = ForceOf(part);
  const uint8_t force = forceOfFile.flags;
  const bool fileIsLocked = FileIsLockedForUpdate();
  const bool logging = AtomicLogActive();
  const bool mustWriteKit = logging || (force & kForceClosed) || (kit.kitFlags & kKitDamaged) ||
                            ((force & (kForceData | kForceIndex)) == (kForceData | kForceIndex)) ||
                            (pfdt->flags & kPfExtended) || ((flags & kOperationModifiedFile) && IsSharedFile(pfdt));
  RecordError(status);
  // The images of a logged operation are written at its end, with the image that ends it.
  const bool imagesAtEnd = logging && fileIsLocked && (pfdt->buffers.inxFlags & kPfiOperationBegun);
  if (((force & (kForceClosed | kForceFlushAtClose)) || logging) && !imagesAtEnd) {
    if (fileIsLocked)
      IgnoreStatus(FlushPfdtBuffers(kFlushWriteBlocks));
    else
      DiscardPfdtBuffers();
  }
  FapStatus result;
  if ((force & (kForceDisk | kForceClosed)) && fileIsLocked && !forceOfFile.writesThrough) {
    FapStatus flushed = FlushPfdtBuffers(kFlushCommitDeferred);
    result = MarkAutoFileClosed(lfdt, record, status, fileIsLocked, mustWriteKit, false, forceOfFile);
    if (result == 0) result = flushed;
    IgnoreStatus(FreeFileAfterModify());
  } else {
    result = MarkAutoFileClosed(lfdt, record, status, fileIsLocked, mustWriteKit, false, forceOfFile);
    if (!(result && WriteFailureKept(pfdt))) IgnoreStatus(FreeFileAfterModify());
  }
  ReselectConnector(lfdt);
  if (IndexedConnectorPart* connector = CurrentIndexedConnector()) connector->currentRecordValid = false;
  return result;
}

}  // namespace zep::engine
