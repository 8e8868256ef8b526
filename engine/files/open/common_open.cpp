/*
 * Carries an OPEN from its request flags to a physical descriptor, and back again at the CLOSE.
 * The flags become a mode byte, sharing in the bits 0x70 and access in the low three, which drives
 * the sharing slot and limits the connector's rights. OpenFileCommon joins a file that is already
 * open or else opens or creates it; CreateLogicalDescriptor then adds the connector, and
 * FinishSharedOpen can relax the slot. ClosePhysicalFile works the mode out again from the
 * connectors still linked, so the closing connector must be freed first. The steps pass their work
 * on through the current physical and logical descriptors.
 */
#include "engine/files/open/common_open.h"

#include <unistd.h>

#include "engine/files/os/byte_range_lock.h"
#include "engine/files/os/file_settings.h"
#include "engine/files/pool/block_pool.h"
#include "engine/files/protocol/fap_message.h"

namespace zep::engine {

namespace {

// The stricter sharing has the smaller value; CombineModes depends on this order when it takes the
// minimum.
constexpr uint8_t kSharingExclusive = 0x10;
constexpr uint8_t kSharingReadersOnly = 0x20;
constexpr uint8_t kSharingShared = 0x40;
constexpr uint8_t kAccessUpdate = 2;

bool EqualsIgnoringCase(const std::string& a, const char* b) {
  size_t i = 0;
  // Stops at the end of the shorter text; the final test then wants both ended, so "CON" does not
  // equal "CON:".
  for (; i < a.size() && b[i]; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return i == a.size() && b[i] == 0;
}

bool IsConsoleName(const std::string& name) {
  return EqualsIgnoringCase(name, "CON") || EqualsIgnoringCase(name, "CON:");
}

// An absent field and an empty one both give an empty string; only *present tells them apart.
std::string TextField(uint8_t tag, bool* present) {
  FapFieldValue field;
  *present = FapGetField(tag, &field);
  return *present ? std::string(reinterpret_cast<const char*>(field.value), field.length) : std::string();
}

// Access 0 is reading only. A program file opened that way takes no sharing slot in
// TakeSlotAfterOpen, so the code that moves slots has to pass it by.
bool IsProgramWithoutAccess(uint8_t organisation, uint8_t mode) {
  return organisation == FapOrg::ProgramFile && (mode & 7) == 0;
}

// The mode a joined file needs for all its connectors: update when either updates, and the
// stricter sharing.
uint8_t CombineModes(uint8_t held, uint8_t asked) {
  // Reading (0) and writing (1) do not cover each other, so unequal access becomes update: held
  // 0x40 with asked 0x41 gives 0x42.
  uint8_t access = (held & 7) == (asked & 7) ? (held & 7) : kAccessUpdate;
  uint8_t heldSharing = held & 0x70, askedSharing = asked & 0x70;
  // The smaller value is the stricter one: held 0x42 with asked 0x20 gives sharing 0x20 and, with
  // update access, 0x22.
  uint8_t sharing = heldSharing < askedSharing ? heldSharing : askedSharing;
  return static_cast<uint8_t>(sharing | access);
}

bool Exists(const std::string& name) { return ::access(OsLocalName(name).c_str(), F_OK) == 0; }

// The refusals of an OPEN that joins a file the run unit has open already.
FapStatus CheckJoin(const IoPfdt* pfdt, uint32_t opnFlg) {
  bool withLock = (opnFlg & kOpnWithLock) != 0;
  uint32_t permissions = opnFlg & kOpnPermissions;
  // An OPEN without permission bits counts as an updating one, in line with LogicalRightsOf, which
  // reads it as asking for all of them.
  bool asksUpdateOrNothing = permissions == 0 || (permissions & kOpnUpdatePermissions) != 0;
  if (opnFlg & kOpnCreate) return kStatusCreateExisting;
  const IoLfdt* first = pfdt->firstLfdt;
  // Looking at the first connector is enough: the next test refuses a join that asks for both lock
  // and update, so a connector holding both did not come in by joining.
  if (first && (first->flags & kLfWithLock) && (first->flags & kLfUpdateRights)) return kStatusSharingConflict;
  if (withLock && asksUpdateOrNothing) return kStatusSharingConflict;
  for (const IoLfdt* lfdt = pfdt->firstLfdt; lfdt; lfdt = lfdt->next) {
    // A connector that reads with lock still admits plain readers. The test after it is the mirror
    // case: a reader asking for the lock is refused while another connector may update.
    if ((lfdt->flags & kLfWithLock) && asksUpdateOrNothing) return kStatusSharingConflict;
    if ((lfdt->flags & kLfUpdateRights) && withLock) return kStatusSharingConflict;
  }
  if (opnFlg & kOpnOutput) return withLock ? kStatusSharingConflict : kStatusOutputOfOpenFile;
  return 0;
}

FapStatus JoinOpenFile(IoPfdt* pfdt, uint8_t organisation, uint32_t opnFlg, uint8_t mode) {
  if (FapStatus status = CheckJoin(pfdt, opnFlg)) return status;
  OsFileParms& file = pfdt->os;
  if (!UsesSharingSlots(file) && (file.openMode & 7) != (mode & 7)) return 0;
  if (mode == file.openMode) return 0;
  bool withLock = (opnFlg & kOpnWithLock) != 0;
  if (organisation != FapOrg::ProgramFile) {
    uint8_t combined = CombineModes(file.openMode, mode);
    if (combined != file.openMode) {
      // The new mode is recorded only once the slot has moved, so after a refusal openMode still
      // describes the slot that is held.
      if (FapStatus status = ChangeShareSlot(&file, combined)) return status;
      file.openMode = combined;
    }
  }
  if (withLock) pfdt->flags |= kPfFileAssignedExclusive;
  return 0;
}

// Takes the sharing slot of a file just opened; an OUTPUT refused by other holders answers
// 1424 when it could have shared the file for update.
FapStatus TakeSlotAfterOpen(OsFileParms* file, uint8_t organisation, uint32_t opnFlg, uint8_t mode) {
  if (IsProgramWithoutAccess(organisation, mode)) return 0;
  FapStatus status = SetShareSlot(file, mode & 7, mode & 0x70);
  if (status != kStatusSharingConflict) return status;
  if ((opnFlg & kOpnOutput) && !(opnFlg & kOpnWithLock)) {
    // This slot is taken only to learn the answer and is given back at once; the OPEN fails either
    // way.
    if (SetShareSlot(file, kAccessUpdate, kSharingShared) == 0) {
      IgnoreStatus(ReleaseShareSlot(file));
      return kStatusOutputOfOpenFile;
    }
  }
  return kStatusSharingConflict;
}

// What one OPEN has done so far. It lives in OpenFileCommon, outside OpenOrCreate, so that after a
// failure the caller knows whether a file is open and whether it was created here and has to be
// deleted.
struct OpenAttempt {
  OsFileParms file;
  bool created = false;
  bool openedHere = false;  // opened or created by the operating-system open of this OPEN
  bool device = false;
  bool existed = false;
};

// Steps 4 and 5 of the open: the file is not open in the run unit.
FapStatus OpenOrCreate(OpenAttempt* attempt, const std::string& name, uint8_t organisation, uint32_t opnFlg,
                       uint8_t* mode) {
  OsFileParms& file = attempt->file;
  if (organisation == FapOrg::ProgramFile) file.options |= kOsRegularOnly;  // object files are read as files only
  bool sequential = organisation == FapOrg::Sequential;
  bool strictKinds = !sequential || (opnFlg & kOpnAssignedKind0);
  // These files are opened for update whatever was asked, so 0x40 becomes 0x42, and the caller
  // sees the change through *mode. The connector stays limited, since its rights come from the
  // permission bits: a read-only OPEN still gets only the read right.
  if (organisation == FapOrg::Indexed || organisation == FapOrg::Relative ||
      (sequential && (opnFlg & kOpnAssignedKind0)))
    *mode = static_cast<uint8_t>((*mode & 0x70) | kAccessUpdate);
  // The second round serves a file that appears or disappears between the steps of the first, such
  // as one created by another process just before OsCreateNewFile. When both rounds fail to
  // settle, the answer is kStatusCannotOpen.
  for (int attemptNumber = 0; attemptNumber < 2; ++attemptNumber) {
    attempt->existed = Exists(name);
    file.access = *mode & 7;
    bool isDevice = false;
    FapStatus status = OsOpenByName(name, &file, &isDevice);
    attempt->device = isDevice;
    if (status) return status;
    if (isDevice) return 0;
    if (file.IsOpen()) {
      attempt->openedHere = true;
      uint8_t requested = *mode & 7;
      // A sequential file opened for reading or writing alone is reopened for update when the
      // system permits, else with the access asked for. Only the descriptor becomes wider: *mode
      // keeps the requested access. No sharing slot is held yet, so closing gives none up.
      if (sequential && UsesSharingSlots(file) && requested != kAccessUpdate && file.AccessCode() != kAccessUpdate) {
        OsClose(&file);
        file.access = kAccessUpdate;
        if (OsOpenFile(&file) != 0) {
          file.access = requested;
          if (FapStatus reopened = OsMapOpenError(OsOpenFile(&file))) return reopened;
        }
      }
      if (strictKinds && !UsesSharingSlots(file)) return kStatusCannotOpen;
      if (FapStatus slot = TakeSlotAfterOpen(&file, organisation, opnFlg, *mode)) return slot;
      if (opnFlg & kOpnCreate) return kStatusCreateExisting;
      return OsGetUniqueName(&file);
    }
    // The name existed but did not open. Strict kinds give up here, the others try once more.
    if (attempt->existed) {
      if (strictKinds) return kStatusCannotOpen;
      continue;
    }
    if (opnFlg & kOpnMustExist) return kStatusMustExist;
    // The creator gets update access whatever it asked for. An indexed or program file, or one
    // opened with lock, starts at 0x12 so that others stay out; the rest start at 0x42.
    // FinishSharedOpen later moves 0x12 to 0x42 where no lock or single-user flag forbids it.
    bool exclusiveCreate =
        organisation == FapOrg::Indexed || organisation == FapOrg::ProgramFile || (opnFlg & kOpnWithLock);
    *mode = exclusiveCreate ? (kSharingExclusive | kAccessUpdate) : (kSharingShared | kAccessUpdate);
    file.openMode = *mode;
    file.access = kAccessUpdate;
    file.name = name;
    if (organisation == FapOrg::Indexed &&
        (FapGetInteger(FapField::ForceFlags, 0) & (kForceFlagsDisk | kForceFlagsClosed)))
      file.options |= kOsWriteThrough;
    status = OsCreateNewFile(&file);
    if (status == CLibraryStatus(EEXIST)) continue;  // created meanwhile by another process: open it
    if (status) return OsMapOpenError(status);
    // Set before the slot and the unique name are taken, so that a failure in either makes the
    // caller delete the new file.
    attempt->created = true;
    attempt->openedHere = true;
    std::string full;
    if (OsFullPathName(OsLocalName(name), &full, false) == 0) file.name = full;
    if (FapStatus slot = SetShareSlot(&file, *mode & 7, *mode & 0x70)) return slot;
    return OsGetUniqueName(&file);
  }
  return kStatusCannotOpen;
}

// True when another process holds a sharing slot of the file (its own slot released first).
bool OthersHoldFile(OsFileParms* file) {
  if (!UsesSharingSlots(*file) || file->lockLimit == 0) return false;
  uint64_t n = FileProcessCount();
  bool free = false;
  // Testing for an exclusive range makes a shared lock count as a holder too. A range this
  // descriptor still holds would also answer not free, which is why its own slot has to go first.
  if (OsTestRange(file, file->lockLimit - 4 * n, 4 * n, true, &free) != 0) return false;
  return !free;
}

}  // namespace

// Only a lone read or a lone write permission gives access 0 or 1; no bits, or several, give
// update. Reading with lock makes 0x20, reading and writing without it 0x42, and an OUTPUT with
// write alone 0x11.
uint8_t OpenModeOf(uint32_t opnFlg) {
  uint32_t permissions = opnFlg & kOpnPermissions;
  uint8_t sharing;
  if (opnFlg & kOpnOutput)
    sharing = kSharingExclusive;
  else if (!(opnFlg & kOpnWithLock))
    sharing = kSharingShared;
  else if (permissions == 0 || (permissions & kOpnUpdatePermissions))
    sharing = kSharingExclusive;
  else
    sharing = kSharingReadersOnly;
  uint8_t access = permissions == kOpnRead ? 0 : permissions == kOpnWrite ? 1 : kAccessUpdate;
  return static_cast<uint8_t>(sharing | access);
}

uint32_t LogicalRightsOf(uint32_t opnFlg, uint8_t physicalMode) {
  uint32_t permissions = opnFlg & kOpnPermissions;
  if (permissions == 0) permissions = kOpnPermissions;
  uint32_t rights = 0;
  // A physical file open for reading only drops the updating rights without an error: no
  // permission bits on mode 0x40 leave just the read right. CreateLogicalDescriptor refuses the
  // OPEN when no right is left.
  if (physicalMode & 7) {
    if (permissions & kOpnDelete) rights |= kLfDelete;
    if (permissions & kOpnRewrite) rights |= kLfRewrite;
    if (permissions & kOpnWrite) rights |= kLfWrite;
  }
  if (permissions & kOpnRead) rights |= kLfRead;
  bool sequential = opnFlg & kOpnSequential, random = opnFlg & kOpnRandom;
  if (sequential) rights |= kLfSequential;
  if (random) rights |= kLfRandom;
  if (!sequential && !random) rights |= kLfSequential | kLfRandom;
  if (opnFlg & kOpnWithLock) rights |= kLfWithLock;
  return rights;
}

FapStatus OpenFileCommon(std::string* name, uint8_t organisation, uint32_t extraSize, uint32_t opnFlg,
                         uint32_t recordLength, bool givenName, uint32_t* resultFlags, uint64_t lockLimit) {
  uint32_t& result = *resultFlags;
  uint8_t mode = OpenModeOf(opnFlg);
  bool completeName = false;
  // The name.
  if (!givenName) {
    bool hasStdStream = false, hasCompFile = false, hasFile = false;
    TextField(FapField::StdStream, &hasStdStream);
    std::string compFile = TextField(FapField::CompFile, &hasCompFile);
    std::string file = TextField(FapField::File, &hasFile);
    // Only on this road is the File text expanded to a full path. With a CompFile, or when the
    // file must exist, the name is used as it came.
    if ((opnFlg & kOpnCompleteName) && !(opnFlg & kOpnMustExist) && !hasCompFile) {
      if (!hasFile || OsFullPathName(file, name, false) != 0) return kStatusMustExist;
      completeName = true;
    } else {
      if (hasStdStream) return kStatusConsole;
      if (hasCompFile)
        *name = compFile;
      else if (hasFile)
        *name = file;
      else
        return kStatusMustExist;
      if (IsConsoleName(*name)) return kStatusConsole;
    }
  }
  if (name->empty() || name->size() > kOsNameMax) return kStatusMustExist;

  OpenAttempt attempt;
  attempt.file.openMode = mode;
  attempt.file.name = *name;
  if (result & kOpenWriteThrough) attempt.file.options |= kOsWriteThrough;
  SetLockLimits(&attempt.file, lockLimit);

  // The identity, and a file the run unit has open already.
  std::string trimmed = *name;
  // The shortened name serves the device lookup alone: "LPT1:" is also tried as "LPT1", while "C:"
  // is too short to be cut.
  if (trimmed.size() > 3 && trimmed.back() == ':') trimmed.pop_back();
  bool device = FindDevice(*name) != nullptr || FindDevice(trimmed) != nullptr;
  // A name known as a device skips the search, so each OPEN of it makes a physical descriptor of
  // its own.
  if (!device) {
    if (OsIdentityOfName(*name, &attempt.file.uniqueName) != 0) return kStatusMustExist;
    SetCurrentPfdt(nullptr);
    bool found = false;
    if (FapStatus status = FindPhysicalFile(attempt.file, recordLength, organisation, &found)) return status;
    if (found) {
      IoPfdt* pfdt = CurrentPfdt();
      *name = pfdt->completeName;
      FapStatus status = JoinOpenFile(pfdt, organisation, opnFlg, mode);
      // A refused join only lets go of the current descriptor. The file belongs to the OPEN that
      // made it and nothing was opened here, so there is nothing to close or delete.
      if (status) SetCurrentPfdt(nullptr);
      return status;
    }
  }

  // Undoes the work done before a physical descriptor exists. The slot is given up while the file
  // is still open, and only a file created by this OPEN is deleted.
  auto fail = [&](FapStatus status) {
    if (attempt.file.IsOpen()) {
      IgnoreStatus(ReleaseShareSlot(&attempt.file));
      OsClose(&attempt.file);
    }
    if (attempt.created) OsDeleteFile(&attempt.file);
    SetCurrentPfdt(nullptr);
    return status;
  };

  if (FapStatus status = OpenOrCreate(&attempt, *name, organisation, opnFlg, &mode)) return fail(status);
  if (attempt.device) result |= kOpenDevice;
  // Despite its name the flag marks a file created here, not merely opened: UndoOpen takes it as
  // leave to delete the file.
  if (attempt.created) result |= kOpenOsOpened;
  if (attempt.existed) result |= kOpenExisted;
  // OpenOrCreate may have changed the mode, and the descriptor has to record the one its slot was
  // taken with.
  attempt.file.openMode = mode;
  if (!attempt.device) *name = attempt.file.name;

  // The physical descriptor.
  SetCurrentPfdt(nullptr);
  if (FapStatus status = IoPfdtCreate(attempt.file, extraSize, recordLength, organisation)) return fail(status);
  result |= kOpenPhysicalCreated;
  IoPfdt* pfdt = CurrentPfdt();
  pfdt->completeName = *name;
  if (pfdt->os.kind == kOsKindRemovable) pfdt->storageFlags |= kPfStorageRemovable;
  if ((mode & 7) == 0 && !attempt.created && !attempt.device) pfdt->flags |= kPfReadOnly;
  if (attempt.device) pfdt->orgFlags |= kPfOrgDevice;
  if (attempt.existed) pfdt->orgFlags |= kPfOrgExisted;
  if (completeName || (opnFlg & kOpnCompleteName)) pfdt->flags |= kPfCompleteName;
  if (opnFlg & kOpnWithLock) pfdt->flags |= kPfFileAssignedExclusive;

  // Single user.
  bool sequentialDevice = organisation == FapOrg::Sequential && attempt.device;
  // Forced single-user mode makes the sharing exclusive and keeps the access, so 0x42 becomes
  // 0x12. A program file read without a slot only gets the flag.
  if (UsesSharingSlots(pfdt->os) && !sequentialDevice && organisation != FapOrg::Indexed &&
      TheFileSettings().forceUserModeSingle) {
    if (HeldShareCode(pfdt->os) != kShareCodeExclusive && !IsProgramWithoutAccess(organisation, mode)) {
      uint8_t exclusive = static_cast<uint8_t>(kSharingExclusive | (mode & 7));
      if (FapStatus status = ChangeShareSlot(&pfdt->os, exclusive)) {
        // The file now belongs to the physical descriptor, so the failure is undone through
        // ClosePhysicalFile, which frees both, and no longer through fail.
        IgnoreStatus(ClosePhysicalFile(attempt.created ? kClosePhysicalDelete : 0));
        return status;
      }
      pfdt->os.openMode = exclusive;
    }
    pfdt->flags |= kPfFileSingleUser;
  }
  return 0;
}

FapStatus CreateLogicalDescriptor(uint32_t opnFlg, uint32_t keyLength, uint32_t recordLength, uint32_t segmentCount,
                                  uint32_t extra) {
  IoPfdt* pfdt = CurrentPfdt();
  if (!pfdt) return kStatusLockEntryMissing;
  uint32_t rights = LogicalRightsOf(opnFlg, pfdt->os.openMode);
  if (!(rights & (kLfUpdateRights | kLfRead))) return kStatusNoRights;
  return IoLfdtCreate(rights, keyLength, recordLength, segmentCount, extra);
}

FapStatus FinishSharedOpen() {
  IoPfdt* pfdt = CurrentPfdt();
  if (!pfdt) return 0;
  OsFileParms& file = pfdt->os;
  // Files that must stay exclusive, have no slot or are shared already are left alone. A newly
  // created indexed file opened without lock passes on and moves from 0x12 to 0x42.
  if ((pfdt->flags & (kPfFileSingleUser | kPfFileAssignedExclusive)) || (pfdt->orgFlags & kPfOrgDevice) ||
      !UsesSharingSlots(file) || (file.openMode & 0x70) == kSharingShared)
    return 0;
  // The descriptor is kept: only the slot moves to the shared mode.
  uint8_t shared = static_cast<uint8_t>(kSharingShared | (file.openMode & 7));
  FapStatus status = ChangeShareSlot(&file, shared);
  if (status == 0) file.openMode = shared;
  return status;
}

// The bits simply add up: a connector with the write, rewrite, delete and read rights gives 0x20 +
// 0x14 + 0x08 = 0x3C. Without a connector the removable bit is taken from the current physical
// descriptor.
uint32_t OpenInfoOf(const IoLfdt* lfdt, uint32_t opnFlg, uint32_t resultFlags) {
  uint32_t info = 0;
  if (lfdt) {
    if (lfdt->flags & kLfWrite) info |= 0x20;
    if (lfdt->flags & kLfRewrite)
      info |= (lfdt->flags & kLfDelete) ? 0x14 : 0x10;
    else if (lfdt->flags & kLfDelete)
      info |= 0x04;
    if (lfdt->flags & kLfRead) info |= 0x08;
  }
  if (opnFlg & kOpnLineKind) info |= 0x80;
  if (resultFlags & kOpenDevice) info |= 0x03;
  const IoPfdt* pfdt = lfdt ? lfdt->pfdt : CurrentPfdt();
  if (pfdt && (pfdt->storageFlags & kPfStorageRemovable)) info |= 0x100;
  return info;
}

bool PutOpenInfo(uint32_t opnFlg, uint32_t resultFlags) {
  IoPfdt* pfdt = CurrentPfdt();
  uint8_t organisation = pfdt ? pfdt->organisation : 0;
  return FapPutIntField(FapField::Org, organisation) &&
         FapPutIntField(FapField::OpnInfo, OpenInfoOf(CurrentLfdt(), opnFlg, resultFlags));
}

// The returned status is the one sent, after the change of byte 0x24, so a caller that goes on
// with its own copy may differ from the answer.
FapStatus ReplyOpenStatus(const std::string& name, FapStatus status, FapStatus info) {
  if (FapStatusByte(status) == 0x24) status = kStatusOpenEnded24;
  FapSetStatusResponse(status, info);
  if (!name.empty()) FapPutField(FapField::CompFile, static_cast<uint32_t>(name.size()), name.data());
  return status;
}

void CloseOpenFilesOfSession(uint8_t organisation, void (*closeConnector)(IoPfdt* pfdt, bool completeName)) {
  // Each round has to remove something: closeConnector must free the connector it is called for,
  // or FirstOpenFile would find the same file again and the loop would not end.
  while (FirstOpenFile(organisation)) {
    IoPfdt* pfdt = CurrentPfdt();
    if (!CurrentLfdt()) {
      IgnoreStatus(ClosePhysicalFile(0));
      continue;
    }
    closeConnector(pfdt, (pfdt->flags & kPfCompleteName) != 0);
  }
}

FapStatus ClosePhysicalFile(uint32_t flags) {
  IoPfdt* pfdt = CurrentPfdt();
  if (!pfdt) return 0;
  OsFileParms& file = pfdt->os;
  bool deleting = (flags & kClosePhysicalDelete) != 0;
  // Connectors remain, so the file stays open and only its slot follows them. When a locked
  // updater leaves a plain reader behind, the mode goes from 0x12 to 0x40, unless the file is
  // single user.
  if (pfdt->firstLfdt) {
    bool updates = false, lockedUpdater = false, lockedReader = false;
    for (const IoLfdt* lfdt = pfdt->firstLfdt; lfdt; lfdt = lfdt->next) {
      bool updating = (lfdt->flags & kLfUpdateRights) != 0;
      updates = updates || updating;
      if (lfdt->flags & kLfWithLock) (updating ? lockedUpdater : lockedReader) = true;
    }
    uint8_t sharing = lockedUpdater ? kSharingExclusive : lockedReader ? kSharingReadersOnly : kSharingShared;
    if (pfdt->flags & kPfFileSingleUser) sharing = kSharingExclusive;
    // The last connector with lock has gone, so the file stops counting as assigned exclusively;
    // otherwise FinishSharedOpen would go on refusing to relax its slot.
    if (sharing == kSharingShared && (pfdt->flags & kPfFileAssignedExclusive)) {
      pfdt->flags &= ~kPfFileAssignedExclusive;
      ++pfdt->sharedAgain;
    }
    uint8_t combined = static_cast<uint8_t>(sharing | (updates ? kAccessUpdate : 0));
    if (combined == file.openMode || (pfdt->organisation == FapOrg::Sequential && (pfdt->orgFlags & kPfOrgDevice)))
      return 0;
    if (IsProgramWithoutAccess(pfdt->organisation, file.openMode))
      return deleting ? kStatusSharingConflict : kFapSuccess;
    // A file that already carries a failure answers it again, and its slot is not moved.
    if (FapStatus sticky = pfdt->StickyStatus()) return sticky;
    if (FapStatus status = ChangeShareSlot(&file, combined)) return status;
    file.openMode = combined;
    return deleting ? kStatusSharingConflict : kFapSuccess;
  }
  DiscardPfdtBuffers();
  if (flags & kClosePhysicalKeepOpen) return 0;
  FapStatus status = 0;
  bool mayDelete = deleting;
  if (deleting) {
    // Its own slot goes first, or OthersHoldFile would take it for another process's.
    IgnoreStatus(ReleaseShareSlot(&file));
    // A file another process has open is not deleted.
    if (OthersHoldFile(&file)) {
      mayDelete = false;
      status = kStatusSharingConflict;
    }
  }
  FapStatus closed = OsCloseTraced(pfdt);
  // The first failure wins: a sharing conflict found above is not overwritten by the result of the
  // close or the delete.
  if (!status) status = closed;
  if (mayDelete) {
    FapStatus removed = OsDeleteFile(&file);
    if (!status) status = removed;
  }
  // The descriptor is freed even when closing or deleting failed, so the caller must not use it
  // after this call.
  IoPfdtFree();
  return status;
}

void UndoOpen(uint32_t resultFlags) {
  if (!(resultFlags & kOpenPhysicalCreated) && !CurrentPfdt()) return;
  // The connector goes first, so that ClosePhysicalFile sees only the others. For a joined file it
  // then just works the mode out again; the file is neither closed nor deleted.
  if (CurrentLfdt()) IoLfdtFree();
  IgnoreStatus(ClosePhysicalFile((resultFlags & kOpenOsOpened) ? kClosePhysicalDelete : 0));
}

// The detail sits in the second byte. 53 is 0x35 with detail 0, so n = 3 gives 0x335, or 821; 400
// is 0x190 with detail 1 and answers 8352. With a low half of 0 and n at most 15 the sum cannot
// run over the byte. Byte 0x30 keeps its number in the upper 16 bits instead, so n is added there.
FapStatus AddStatusDetail(FapStatus status, uint32_t n) {
  if (n > 15) n = 15;
  if (FapStatusByte(status) == 0x30) {
    uint32_t code = FapSystemError(status) + n;
    return (code << 16) | (status & 0xFFFF);
  }
  uint32_t detail = FapStatusDetail(status);
  if (detail & 0x0F) return kStatusDetailOverflow;
  return (status & ~0xFF00u) | ((detail + n) << 8);
}

bool IsNtfsVolume(const OsFileParms&) { return true; }

}  // namespace zep::engine
