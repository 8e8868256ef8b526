/*
 * Opens an indexed file, from the request fields to the reply. KvIOpen reads and validates the
 * request once, then repeats TryOpenIndexed until an attempt answers; an attempt that learns of a
 * different lock limit, or of a need to write through, closes the file and hands the new value to
 * the next one. Within an attempt the first connector reads the kit from the KIB or presets a new
 * one, while a later connector brings the shared kit up to date. A new file is then sized and laid
 * out, an existing one is checked against the request. From before the kit is read until the open
 * is marked, the work runs under the modify lock, and a failure goes through one undo path.
 */
#include "engine/files/indexed/open.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/files/indexed/attributes.h"
#include "engine/files/indexed/attributes_kit.h"
#include "engine/files/indexed/format_check.h"
#include "engine/files/indexed/lock.h"
#include "engine/files/indexed/log/atomic_io.h"
#include "engine/files/indexed/log/kib.h"
#include "engine/files/indexed/tables.h"
#include "engine/files/indexed/tree/connector.h"
#include "engine/files/indexed/tree/free_chain.h"
#include "engine/files/indexed/tree/tree_search.h"
#include "engine/files/indexed/update_bracket.h"
#include "engine/files/open/common_open.h"
#include "engine/files/os/file_settings.h"
#include "engine/files/os/os_file.h"
#include "engine/files/pool/block_pool.h"
#include "engine/files/protocol/fap_message.h"
#include "engine/files/trace/io_trace.h"

namespace zep::engine {

namespace {

// An open count that no living process holds: every connector that counted itself is gone,
// so the writers died without closing and their last update may be half on the disk. The
// file is verified now, under the modify lock. A sound file loses the dead connectors' count;
// a damaged one is marked damaged on the disk and the OPEN answers 98,2, as every later OPEN
// will until the file is repaired.
FapStatus SettleStaleOpenCount(IoPfdt* pfdt, IndexedFilePart* file) {
  // With another updater alive the count may be genuine, so it is left as it stands and the open
  // goes on without verifying the file.
  if (OtherUpdatersHoldFile(&pfdt->os)) return 0;
  IndexedFileCheck check = CheckIndexedFile(pfdt->completeName, false);
  if (check.headerRead && check.problems.empty()) {
    // Reset in memory here; the disk gets the new count when MarkFileOpen next writes the KIB.
    file->kit.openCount = 0;
    return 0;
  }
  MarkFileDamaged(FapStatusOf(98, Ix98::kFileDamaged));
  file->kitCurrent = true;  // read just now under the modify lock
  // The damage mark is written and committed before the answer, so that it outlives this process.
  // If that fails, the write error is answered instead of the damage.
  if (FapStatus written = WriteKitToKib(true, true)) return written;
  if (FapStatus flushed = FlushPfdtBuffers(kFlushWriteBlocks | kFlushCommitNow)) return flushed;
  return ZEP_IX98(Ix98::kFileDamaged);
}

constexpr FapStatus kStatusNoLockLimit = FapStatusOf(94, 103);
constexpr FapStatus kStatusCreatedOptional = 5;  // inform 05
constexpr uint32_t kLogAreaBlockMark = 0x48;
constexpr uint32_t kOpenBufferMinimum = 4;
// Attempts are numbered 0, 1 and 2. Each path that asks for another one tests attempt + 1 against
// this limit, so attempt 2 has to answer and the loop in KvIOpen ends.
constexpr int kOpenAttempts = 3;

// The file settings of the request (fields 42-53).
struct RequestSettings {
  uint32_t blockSize = 0;
  uint32_t allocationIncrement = 8;
  uint8_t dataCompression = 2;
  uint8_t keyCompression = 2;
  uint32_t fileFlags = 0;
  uint32_t defaultVersion = 0;
};

RequestSettings ReadRequestSettings() {
  RequestSettings s;
  s.blockSize = FapGetInteger(FapField::BlkSize, 0);
  s.allocationIncrement = FapGetInteger(FapField::AllocIncr, 0);
  // Zero stands for "not given" in these fields: the increment becomes 8 and, below, both
  // compressions become 2. Zero therefore never reaches the rest of the open as a request for no
  // compression.
  if (s.allocationIncrement == 0) s.allocationIncrement = 8;
  uint32_t data = FapGetInteger(FapField::DataComp, 0);
  uint32_t key = FapGetInteger(FapField::KeyComp, 0);
  s.dataCompression = static_cast<uint8_t>(data == 0 ? 2 : data);
  s.keyCompression = static_cast<uint8_t>(key == 0 ? 2 : key);
  s.fileFlags = FapGetInteger(FapField::ForceFlags, 0);
  s.defaultVersion = FapGetInteger(FapField::FileVersion, 0);
  return s;
}

// Takes the cheap test of partKind first and falls back to the dynamic cast. The result is null
// for a null descriptor, for one with no organisation part yet, and for a part of another kind;
// TryOpenIndexed relies on that last case to refuse a file already open otherwise.
IndexedOpenFile* FileOf(IoPfdt* pfdt) {
  OrganisationPart* org = pfdt ? pfdt->org.get() : nullptr;
  if (org && org->partKind == kPartIndexedOpenFile) return static_cast<IndexedOpenFile*>(org);
  return dynamic_cast<IndexedOpenFile*>(org);
}

// The kit of a file the operating system has just created.
FapStatus PresetKit(const RequestSettings& settings, IoKit* kit) {
  *kit = IoKit{};
  uint32_t version = settings.defaultVersion;
  // Atomic I/O needs at least version 4, because ComputeLogSizes gives no log to lower versions. A
  // request for version 0 with that flag yields version 4, and version 3 without it stays 3.
  if ((settings.fileFlags & kKitAtomicIo) && version < 4) version = 4;
  kit->fileVersionNumber = std::min(version, kHighestFileVersion);
  // Versions up to 2 carry a minimum of 0, version 3 carries 3, and higher ones carry 4. Reading
  // and updating get the same minimum.
  const uint32_t minimum = version <= 2 ? 0 : version == 3 ? 3 : 4;
  kit->minimumReadVersion = kit->minimumUpdateVersion = minimum;
  kit->dataCompression = 0;
  kit->keyCompression = 0;
  kit->allocationIncrement = 0;
  kit->fileLockLimit = DefaultFileLockLimit(kit->fileVersionNumber, TheIndexedFileSettings().useLargeFileLockLimit);
  // A limit of 0 means that there is no default for this version and setting. Going on would leave
  // the file without usable lock positions, so the open ends with 94,103.
  if (kit->fileLockLimit == 0) return kStatusNoLockLimit;
  return 0;
}

// Block sizes, lock positions and the largest size of the file, from its kit.
FapStatus ApplyBlockSizes(IoPfdt* pfdt, IndexedFilePart* part) {
  const IoKit& kit = part->kit;
  pfdt->buffers.blockSize = kit.blockSize;
  pfdt->buffers.positioningSize = kit.positionBlockSize;
  pfdt->buffers.usableBlockSize = kit.UsableBlockSize();
  if (kit.HasTrailer())
    pfdt->buffers.inxFlags |= kPfiHasUnderfoot;
  else
    pfdt->buffers.inxFlags &= static_cast<uint8_t>(~kPfiHasUnderfoot);
  // The space set aside at the top of the lock range grows with the number of processes: five
  // areas of r positions, r being 4096 up to 4096 processes and 65536 beyond.
  const uint64_t r = FileProcessCount() > 4096 ? 65536 : 4096;
  const uint64_t limit = kit.fileLockLimit;
  // Each block is charged its own size plus 256, and only whole blocks count. With a limit of
  // 1,000,000, r = 4096 and blocks of 1024: 1,000,000 - 20,481 = 979,519, divided by 1280 gives
  // 765 blocks, so 783,360 bytes. The first test keeps the unsigned subtraction from wrapping;
  // where it fails, or the block size is 0, the size is 0.
  part->largestFileSize = limit > 5 * r + 1 && kit.positionBlockSize != 0
                              ? (limit - 5 * r - 1) / (kit.positionBlockSize + 256) * kit.positionBlockSize
                              : 0;
  return SetFileBufferLimits(kOpenBufferMinimum);
}

// Reads the KIB of an existing file: 39,1 when it is not an indexed file. A KIB block torn by
// a crash in a file with an atomic log is restored from its duplicates (the open holds the
// modify lock) and read again; the log recovery at MakeKitCurrent then replays the log.
FapStatus ReadKit(IoPfdt* pfdt, IndexedOpenFile* file, uint32_t requestSegments, bool mayRestore = true) {
  uint8_t header[kKibHeaderSize];
  uint32_t length = sizeof header;
  if (FapStatus status = OsDskRead(&pfdt->os, 0, header, &length)) return status;
  // A short read counts as another organisation too, so an empty file takes the same path as one
  // with foreign content. FirstConnectorKit decides whether that is an error or a file to be
  // initialized.
  if (length != sizeof header || std::memcmp(header + kib::kValidationId, kFileValidationId, 4) != 0 ||
      BlockType(header) != kBlockKib)
    return kFapStatusOtherOrganisation;
  // Decoded into a local kit, so that a header that cannot be decoded leaves the file's kit
  // untouched.
  IoKit kit;
  if (FapStatus status = DecodeKibHeader(header, &kit)) return status;
  if (kit.fileLockLimit == 0) return ZEP_IX98(Ix98::kKibNotKib);
  file->kit = kit;
  file->thisLogOperationNumber = kit.nextLogOperationNumber;
  file->thisLogSequenceNumber = 0;
  // Has to precede ReadKitFromFile: until now the buffers are set to the header's size, and the
  // rest of the KIB is read in blocks of the real size.
  if (FapStatus status = ApplyBlockSizes(pfdt, file)) return status;
  // With a different number of segments the request cannot match, so the rest of the KIB is not
  // read here and 0 is returned. The caller must not take success as proof that the key table is
  // loaded.
  if (requestSegments == kit.totalNumberOfSegments) {
    FapStatus status = ReadKitFromFile(kit.HasTrailer());
    // The retry passes mayRestore as false, so a second checksum mismatch is returned rather than
    // starting another restore.
    if (status == kPoolChecksumMismatch && mayRestore && RestoreTornKib() == 0)
      return ReadKit(pfdt, file, requestSegments, false);
    if (status) return status;
  }
  return 0;
}

// Copies the force bits of the kit into the file's force flags.
void SettleForceFlags(IndexedOpenFile* file) {
  const IoKit& kit = file->kit;
  // Bits 3 to 6 of the kit flags become bits 0 to 3 of the force flags: kit flags 0x28 give 0x05.
  // Of the former force flags just the two named here survive; the others are derived afresh.
  file->forceFlags =
      static_cast<uint8_t>((file->forceFlags & (kForceFlushAtClose | kForceKitCurrent)) | ((kit.kitFlags >> 3) & 0x0F));
  // The flag for atomic I/O is not enough: without a log in the file, the open still has to be
  // counted by MarkFileOpen.
  if ((kit.kitFlags & kKitAtomicIo) && kit.logState != kLogNotPresent) file->forceFlags |= kForceAtomicLog;
}

// Writes `count` consecutive blocks from `first`, each prepared by `fill`.
template <class Fill>
FapStatus WriteBlockRun(uint32_t first, uint32_t count, Fill fill) {
  // The blocks must already belong to the file, for instance through AllocateBlockRun; this loop
  // takes their numbers as given. Each is zeroed up to its usable size, so `fill` sets just the
  // bytes that differ. A failure ends the run and leaves the earlier blocks written.
  const IoKit& kit = CurrentIndexedPart()->kit;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* block = nullptr;
    if (FapStatus status = InitializeBuffer(first + i, &block)) return status;
    std::memset(block, 0, kit.UsableBlockSize());
    fill(block, i);
    if (FapStatus status = WriteBuffer(block, kWriteNow)) return status;
  }
  return 0;
}

// One table block (type 2 or 3) holding `bytes` from byte 6, chained to `next`.
FapStatus WriteTableBlock(uint8_t type, const uint8_t* bytes, uint32_t length, uint32_t* number) {
  // `length` must fit between kTableBlockStart and the usable end of the block. The bytes between
  // the type and the data stay zero here; where an image needs a second block, WriteTables builds
  // the first one itself and stores the link there.
  uint8_t* block = nullptr;
  if (FapStatus status = AllocateBlock(&block, number)) return status;
  const IoKit& kit = CurrentIndexedPart()->kit;
  std::memset(block, 0, kit.UsableBlockSize());
  block[1] = type;
  std::memcpy(block + kTableBlockStart, bytes, length);
  return WriteBuffer(block, kWriteNow);
}

// The tables of a new file, in their blocks.
FapStatus WriteTables(IndexedOpenFile* file, const NewFileTables& tables) {
  IoKit& kit = file->kit;
  if (!tables.collatingImage.empty()) {
    const uint32_t usable = kit.UsableBlockSize() - kTableBlockStart;
    const std::vector<uint8_t>& image = tables.collatingImage;
    // An image that fits goes into one block, whose number is stored straight into the kit. An
    // empty image writes no block and leaves the kit's field alone.
    if (image.size() <= usable) {
      if (FapStatus status = WriteTableBlock(kBlockCollating, image.data(), static_cast<uint32_t>(image.size()),
                                             &kit.collatingTableBlock))
        return status;
    } else {
      // Two blocks: the first is written once the second's number is known.
      uint8_t* first = nullptr;
      uint32_t firstNumber = 0, secondNumber = 0;
      if (FapStatus status = AllocateBlock(&first, &firstNumber)) return status;
      const uint32_t head = kCollatingFirstPart;
      FapStatus status = WriteTableBlock(kBlockCollating, image.data() + head,
                                         static_cast<uint32_t>(image.size() - head), &secondNumber);
      if (status) {
        // The first block's buffer is still held while the second is written, so it has to be
        // given back on this path; on the normal path WriteBuffer takes it.
        ReleaseBuffer(first);
        return status;
      }
      std::memset(first, 0, kit.UsableBlockSize());
      first[1] = kBlockCollating;
      StoreBe32(first + 2, secondNumber);
      std::memcpy(first + kTableBlockStart, image.data(), head);
      if (FapStatus written = WriteBuffer(first, kWriteNow)) return written;
      kit.collatingTableBlock = firstNumber;
    }
  }
  if (!tables.codeSetImage.empty()) {
    if (FapStatus status = WriteTableBlock(kBlockCodeSet, tables.codeSetImage.data(),
                                           static_cast<uint32_t>(tables.codeSetImage.size()), &kit.codeSetTableBlock))
      return status;
  }
  return 0;
}

// Lays out a new file (the kit is built, the block sizes applied, the modify lock held).
FapStatus InitializeFile(IoPfdt* pfdt, IoLfdt* lfdt, IndexedOpenFile* file, bool createdByOs,
                         const NewFileTables& tables, const InxOpenContext& context) {
  IoKit& kit = file->kit;
  if (IoTraceSet* trace = InxTrace(0x01))
    IoTraceText(trace, "[IoPfdt=0x%08lX] OPEN->Flags=0x%04X, ->TotalNumberOfKeys=%d, ->TotalNumberOfSegments=%d",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pfdt) & 0xFFFFFFFF), context.flags,
                static_cast<int>(context.totalNumberOfKeys), static_cast<int>(context.totalNumberOfSegments));
  if (!(lfdt->flags & kLfUpdateRights)) return kStatusNoRights;
  // An existing file that is being recreated is emptied first. The lock is given up and the
  // buffers are dropped before the truncation, because blocks of the former content must not turn
  // up again in the new file.
  if (!createdByOs && !(kit.kitFlags & kKitKeepKeyTable)) {
    IgnoreStatus(FreeFileAfterModify());
    DiscardPfdtBuffers();
    if (FapStatus status = OsTruncate(&pfdt->os, 0)) return status;
    // Set before the lock is taken again: the file is empty at this point, and the kit in memory
    // is the sole valid one.
    file->kitCurrent = true;
    if (FapStatus status = LockFileForModify()) return status;
  }
  file->kitCurrent = true;
  file->savedBlock0Valid = false;
  // The KIB takes the first blocks of the file, as many as the number of segments requires. A
  // count of 0 is answered as a bad block size.
  const uint32_t kibBlocks = KibBlockCount(kit.totalNumberOfSegments, kit.UsableBlockSize());
  if (kibBlocks == 0) return kStatusInxBadBlockSize;
  kit.numberOfBlocks = kibBlocks;
  kit.numberOfFreeBlocks = 0;
  // From version 2 on, allocation starts right behind the KIB: with a KIB of 2 blocks, block 2 is
  // the first free one. Lower versions start with 0 in both fields.
  kit.firstFreeBlock = kit.nextUnusedBlock = kit.fileVersionNumber >= 2 ? kibBlocks : 0;
  // Depends on the keys, compression and block size that BuildNewKit has put into the kit.
  const LogSizes log = ComputeLogSizes(kit);
  kit.logBlocksPerOperation = log.blocksPerOperation;
  kit.numberOfLogAreaBlocks = log.areaBlocks;
  kit.numberOfLogMapBlocks = log.mapBlocks;
  if (log.areaBlocks != 0)
    if (IoTraceSet* trace = InxTrace(0x01))
      IoTraceText(trace, "NumberOfLogMapBlocks=%d  NumberOfLogAreaBlocks=%d\n", log.mapBlocks, log.areaBlocks);
  kit.firstDuplicateKibBlock = 0;
  kit.kept116 = 0;
  std::memset(kit.kept118, 0, sizeof kit.kept118);
  kit.kitFlags &= ~(kKitNoTables | kKitKeepKeyTable);
  // The log counts as absent until its area has been written below, although its sizes are already
  // in the kit.
  kit.logState = kLogNotPresent;
  kit.firstLogMapBlock = kit.firstLogAreaBlock = kit.firstUsedLogAreaBlock = kit.nextAvailableLogAreaBlock = 0;
  kit.firstLogOperationNumber = kit.nextLogOperationNumber = 0;
  for (IoKitKey& key : kit.keys) key.levels = 0, key.rootBlock = 0;

  // The header alone: the file is an indexed file from now on, its keys not yet visible.
  {
    // The keys and segments are moved aside and their counts set to 0 for this one write, then put
    // back before the status is tested, so that a failed write does not leave the kit in memory
    // without its keys. The KIB with the keys follows in MarkFileOpen, once the tables, log and
    // roots exist.
    std::vector<IoKitKey> keys = std::move(kit.keys);
    std::vector<KeySegment> segments = std::move(kit.segments);
    const uint32_t totalKeys = kit.totalNumberOfKeys, totalSegments = kit.totalNumberOfSegments;
    kit.keys.clear();
    kit.segments.clear();
    kit.totalNumberOfKeys = kit.totalNumberOfSegments = 0;
    FapStatus status = WriteKitToKib(true, false);
    kit.keys = std::move(keys);
    kit.segments = std::move(segments);
    kit.totalNumberOfKeys = totalKeys;
    kit.totalNumberOfSegments = totalSegments;
    if (status) return status;
    if (FapStatus flushed = FlushPfdtBuffers(kFlushWriteBlocks | kFlushCommitLater)) return flushed;
  }

  if (FapStatus status = WriteTables(file, tables)) return status;
  if (log.mapBlocks != 0) {
    if (FapStatus status = AllocateBlockRun(log.mapBlocks, &kit.firstLogMapBlock)) return status;
    if (FapStatus status = WriteBlockRun(kit.firstLogMapBlock, log.mapBlocks,
                                         [](uint8_t* block, uint32_t) { block[1] = kBlockLogMap; }))
      return status;
  }
  if (log.areaBlocks != 0) {
    uint32_t first = 0;
    if (FapStatus status = AllocateBlockRun(log.areaBlocks, &first)) return status;
    // The blocks of the log area cannot themselves pass through the log. The flag is cleared
    // before the status is tested, so a failure does not leave later writes bypassing the log.
    pfdt->buffers.inxFlags |= kPfiWriteBypassLog;
    FapStatus status =
        WriteBlockRun(first, log.areaBlocks, [](uint8_t* block, uint32_t) { block[1] = kLogAreaBlockMark; });
    pfdt->buffers.inxFlags &= static_cast<uint8_t>(~kPfiWriteBypassLog);
    if (status) return status;
    // The log starts empty, with its first used and its next available block both at the start of
    // the area. Operation numbers begin at 1; 0 is what a file without a log carries.
    kit.firstLogAreaBlock = kit.firstUsedLogAreaBlock = kit.nextAvailableLogAreaBlock = first;
    kit.firstLogOperationNumber = kit.nextLogOperationNumber = 1;
    kit.logState = kLogEmpty;
    file->thisLogOperationNumber = 1;
    file->thisLogSequenceNumber = 1;
  }
  // From version 4 on the KIB has duplicates, a run of the same length as the KIB itself. A torn
  // KIB is restored from them in ReadKit.
  if (kit.fileVersionNumber >= 4) {
    if (FapStatus status = AllocateBlockRun(kibBlocks, &kit.firstDuplicateKibBlock)) return status;
    if (IoTraceSet* trace = InxTrace(0x01))
      IoTraceText(trace, "FirstDuplicateKIBBlock=%d\n", static_cast<int>(kit.firstDuplicateKibBlock));
  }
  // Each key gets an empty root block. The node is encoded with level 0, the value levels was
  // reset to above, and then levels becomes 1: a tree of one level whose root is also its leaf.
  for (uint32_t k = 0; k < kit.keys.size(); ++k) {
    if (!SelectKey(k)) return kStatusInxBadKeyList;
    uint8_t* block = nullptr;
    uint32_t number = 0;
    if (FapStatus status = AllocateBlock(&block, &number)) return status;
    IndexNode root;
    root.keyNumber = static_cast<uint8_t>(k);
    root.level = kit.keys[k].levels;
    EncodeIndexBlock(root, block);
    ++kit.keys[k].levels;
    kit.keys[k].rootBlock = number;
    NoteKeyChanged();
    if (FapStatus status = WriteIndexBlock(block)) return status;
  }
  // The new blocks are written out before the log is opened.
  if (FapStatus flushed = FlushPfdtBuffers(kFlushWriteBlocks | kFlushCommitLater)) return flushed;
  if (kit.logState != kLogNotPresent) return OpenAtomicLog();
  return 0;
}

// The final step of a successful open.
FapStatus MarkFileOpen(IoPfdt* pfdt, IoLfdt* lfdt, IndexedOpenFile* file, bool newFile) {
  if (IoTraceSet* trace = InxTrace(0x01))
    IoTraceText(trace, "[IoPfdt=0x%08lX, IoKit=0x%08lX] OPEN->NewFile=%d",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pfdt) & 0xFFFFFFFF),
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&file->kit) & 0xFFFFFFFF), newFile ? 1 : 0);
  SettleForceFlags(file);
  if (pfdt->flags & kPfReadOnly) return 0;
  IoKit& kit = file->kit;
  const uint8_t force = file->forceFlags;
  // True means that this open needs no count, whatever the name suggests: the force flags include
  // kForceClosed or kForceAtomicLog, or all of kForceAllThree. Otherwise an updater raises
  // openCount, and a count left behind by a dead process is what SettleStaleOpenCount later acts
  // on.
  const bool counted = (force & (kForceClosed | kForceAtomicLog)) || (force & kForceAllThree) == kForceAllThree;
  // A new file is written even when it is not counted, since its KIB on the disk still shows no
  // keys.
  bool write = newFile;
  if ((lfdt->flags & kLfUpdateRights) && !counted) {
    ++kit.openCount;
    // Records that this connector holds one of the counts; the undo in TryOpenIndexed lowers the
    // count only when it finds this flag.
    lfdt->flags |= kLfOpenCountIncremented;
    write = true;
  }
  // Nothing changed, so the modify lock stays held; TryOpenIndexed frees it.
  if (!write) return 0;
  if (FapStatus status = WriteKitToKib(true, true)) return status;
  if (FapStatus status = FlushPfdtBuffers(kFlushWriteBlocks)) return status;
  // The blocks are written under the lock, but the commit comes after it is freed, so other
  // processes need not wait for the disk.
  IgnoreStatus(FreeFileAfterModify());
  FapStatus committed = FlushPfdtBuffers(kFlushCommitLater | kFlushCommitNow);
  if (committed == 0) pfdt->flags &= ~kPfExtended;
  return committed;
}

// When FirstConnectorKit succeeds, exactly one of the two is true. Connectors after the first set
// `kept` without calling it.
struct OpenOutcome {
  bool newFile = false;
  bool kept = false;  // an existing KIB is kept
};

// Reads or builds the kit of the first connector.
FapStatus FirstConnectorKit(IoPfdt* pfdt, IndexedOpenFile* file, uint32_t result, const InxOpenContext& context,
                            const RequestSettings& settings, OpenOutcome* outcome) {
  const uint32_t opnFlg = context.openFlags;
  const bool output = opnFlg & kOpnOutput;
  // The operating system has just created the file, so there is no KIB to read.
  if (result & kOpenOsOpened) {
    outcome->newFile = true;
    return PresetKit(settings, &file->kit);
  }
  FapStatus status = ReadKit(pfdt, file, context.totalNumberOfSegments);
  if (status == kFapStatusOtherOrganisation) {
    // An existing file that is not an indexed one is refused when it must exist and the OPEN is
    // not OUTPUT. In the other cases it is initialized as a new file.
    if (!(output || !(opnFlg & kOpnMustExist))) return status;
    outcome->newFile = true;
    return PresetKit(settings, &file->kit);
  }
  const uint32_t statusClass = FapStatusByteToDigits(FapStatusByte(status));
  // A KIB that cannot be read or decoded, class 98 or 30, stops any OPEN but OUTPUT, which
  // replaces the content anyway. Errors of other classes are returned even for OUTPUT.
  if (status != 0 && (statusClass == 98 || statusClass == 30)) {
    if (!output) return status;
    outcome->newFile = true;
    return PresetKit(settings, &file->kit);
  }
  if (status) return status;
  // A file whose kit carries kKitNoTables is laid out now even without OUTPUT; InitializeFile
  // clears that flag.
  if (!output && !(file->kit.kitFlags & kKitNoTables)) {
    outcome->kept = true;
    return 0;
  }
  // Recreated: a file OPEN OUTPUT recreates keeps its block size.
  const uint32_t formerBlockSize = file->kit.blockSize;
  outcome->newFile = true;
  if (FapStatus preset = PresetKit(settings, &file->kit)) return preset;
  file->kit.blockSize = formerBlockSize;
  return 0;
}

// Chooses the block size of a new file and builds its kit from the request.
FapStatus BuildNewKit(IoPfdt* pfdt, IndexedOpenFile* file, IoLfdt* lfdt, const InxOpenContext& context,
                      const InxOpenRequest& request, const RequestSettings& settings, const NewFileTables& tables) {
  IoKit& kit = file->kit;
  const uint32_t formerBlockSize = kit.blockSize;
  kit.blockSize = 0;
  NewFileSettings newSettings;
  newSettings.fileFlags = settings.fileFlags;
  newSettings.dataCompression = settings.dataCompression;
  newSettings.keyCompression = settings.keyCompression;
  newSettings.allocationIncrement = settings.allocationIncrement;
  // The translation comes from the connector, so ApplyConnectorTables must have run before this
  // function.
  IndexedConnectorPart* connector = dynamic_cast<IndexedConnectorPart*>(lfdt->org.get());
  newSettings.translation = connector ? connector->Translation() : nullptr;
  newSettings.codeSet = tables.codeSet.empty() ? nullptr : tables.codeSet.data();
  BuildKeyTable(context, newSettings, &kit);
  tables.ApplyTo(&kit);

  BlockSizeSettings sizing;
  sizing.minimumBlockSize = TheIndexedFileSettings().minimumBlockSize;
  sizing.roundToNiceBlockSize = TheIndexedFileSettings().roundToNiceBlockSize;
  sizing.blockSize = settings.blockSize;
  BlockSizeInputs in;
  // The sizing inputs are read from the kit after BuildKeyTable and the tables have been applied
  // to it, so they describe the file as it will be built and not merely the request.
  in.trailerSize = kit.HasTrailer() ? kTrailerSize : 0;
  in.storedTable = !tables.collatingImage.empty() || !tables.codeSetImage.empty();
  in.longestKeyLength = context.longestKeyLength;
  in.duplicateKeys = context.duplicateKeys;
  in.keyCompression = kit.keyCompression == 2;
  in.dataCompression = kit.dataCompression == 2;
  in.maximumRecordSize = kit.maximumRecordSize;
  // The operating system is asked for the sector size only when the choice depends on it. If the
  // query fails, the default in `in` stands and the open goes on.
  if (NeedsSectorSize(sizing)) {
    uint16_t sector = 0;
    if (OsGetSectorSize(&pfdt->os, &sector) == 0) in.sectorSize = sector;
  }
  in.existingBlockSize = formerBlockSize;
  in.requestedChars = request.maximumBlockChars;
  in.requestedRecords = request.maximumBlockRecords;
  BlockSizeChoice choice;
  if (FapStatus status = ChooseBlockSize(in, sizing, &choice)) return status;
  kit.blockSize = kit.positionBlockSize = choice.blockSize;
  kit.requestedBlockSize = choice.requestedBlockSize;
  kit.kitFlags |= choice.kitFlags;
  // Replaces the header-sized buffer settings that TryOpenIndexed made with those of the chosen
  // block size; InitializeFile needs them in place.
  return ApplyBlockSizes(pfdt, file);
}

}  // namespace

// One instance for the whole process, built on the first call. The reference is not const, so a
// change through it affects later opens.
IndexedFileSettings& TheIndexedFileSettings() {
  static IndexedFileSettings settings;
  return settings;
}

IndexedOpenFile* CurrentIndexedFile() { return FileOf(CurrentPfdt()); }

IndexedConnectorPart* CurrentIndexedConnector() {
  IoLfdt* lfdt = CurrentLfdt();
  OrganisationPart* org = lfdt ? lfdt->org.get() : nullptr;
  if (org && org->partKind == kPartIndexedConnector) return static_cast<IndexedConnectorPart*>(org);
  return dynamic_cast<IndexedConnectorPart*>(org);
}

// Estimates how many blocks one update can touch at worst: the KIB plus 8, plus a share for each
// key. The log area is that number with a reserve, and the map covers the area. Without version 4
// or atomic I/O the sizes come back untouched, which InitializeFile takes as no log.
LogSizes ComputeLogSizes(const IoKit& kit) {
  LogSizes sizes;
  if (kit.fileVersionNumber < 4 || !(kit.kitFlags & kKitAtomicIo)) return sizes;
  const uint32_t t = kTrailerSize;
  const bool compressed = kit.keyCompression == 2;
  uint64_t p = uint64_t{KibBlockCount(kit.totalNumberOfSegments, kit.UsableBlockSize())} + 8;
  for (const IoKitKey& key : kit.keys) {
    const uint32_t e = key.keyLength + (key.AllowsDuplicates() ? 9 : 5) + (compressed ? 2 : 0);
    // f is the number of entries in a half-full block. With room for 199 entries it is (199 + 1) /
    // 2 = 100. It must be at least 2, because dividing by 1 would never end the loop below.
    uint32_t f = kit.blockSize > t + 10 ? ((kit.blockSize - t - 10) / e + 1) / 2 : 2;
    f = std::max<uint32_t>(f, 2);
    uint32_t levels = 1;
    // Counts the levels a tree of 2147483647 entries would need. With f = 100, q runs through
    // 21474836, 214748, 2147, 21 and 0, which gives 6 levels. Such a key adds 13 blocks, or 19
    // with key compression.
    for (uint64_t q = 2147483647u; q > 1; q /= f) ++levels;
    p += compressed ? 1 + 3 * levels : 1 + 2 * levels;
  }
  // The reserve is an eighth, but no less than 16 blocks: p = 24 gives an area of 40, p = 200
  // gives 225.
  const uint64_t area = p + std::max<uint64_t>(p / 8, 16);
  const uint32_t perMapBlock = kit.blockSize > t + 16 ? (kit.blockSize - t - 16) / 8 : 1;
  // At most 240 blocks of the area count towards the map, rounded up to whole map blocks: 240
  // entries at 100 per block need 3. The results are then capped to fit their narrower fields.
  const uint64_t mapped = std::min<uint64_t>(area, 240);
  const uint64_t map = (mapped + perMapBlock - 1) / perMapBlock;
  sizes.blocksPerOperation = static_cast<uint16_t>(std::min<uint64_t>(p, 0xFFFF));
  sizes.areaBlocks = static_cast<uint16_t>(std::min<uint64_t>(area, 0xFFFF));
  sizes.mapBlocks = static_cast<uint8_t>(std::min<uint64_t>(map, kMaximumLogMapBlocks));
  return sizes;
}

// Finds the last record by searching for the highest conceivable key, all bytes 0xFF with the
// highest duplicate number, and accepting the nearest entry not greater than it. TryOpenIndexed
// calls it for EXTEND on an existing file, with the modify lock held.
FapStatus PositionAtEndOfPrimeKey() {
  IndexedConnectorPart* connector = CurrentIndexedConnector();
  if (!SelectKey(0)) return ZEP_IX98(Ix98::kTooManyLevels);
  const KeyContext& ctx = CurrentKeyContext();
  KeyPosition& position = connector->position;
  position.workKey.assign(ctx.keyLength, static_cast<char>(0xFF));
  const uint8_t highDuplicate[kDuplicateSize] = {0xFF, 0xFF, 0xFF, 0xFF};
  SearchRequest request;
  request.mode = kRelNotGreater;
  request.duplicate = highDuplicate;
  request.searchLength = ctx.FullSearchLength();
  FapStatus status = PositionByKey(&request, &position);
  // Taken before the status is tested, so the change counter is noted for an empty file as well.
  std::memcpy(connector->lastWriteChangeCount, ctx.key->changeCounter, 4);
  // An empty file is no error: there is simply no last key to remember.
  if (status == kStatusKeyNotFound) {
    connector->lastWrittenValid = false;
    return 0;
  }
  if (status) return status;
  connector->keyNumber = 0;
  TakeKeyPosition(request, &position);
  connector->lastWrittenKey = position.key;
  connector->lastWrittenValid = true;
  return 0;
}

namespace {

// What one OPEN attempt needs of the request.
struct InxOpenInput {
  const RequestSettings& settings;
  const InxOpenRequest& request;
  const InxOpenContext& context;
  const NewFileTables& tables;
};

// One attempt to open: the status to answer, or nothing when the first connector found the file
// needs another attempt (its lock limit differs from the one the attempt used, or it must be
// reopened writing through); the physical file is then closed again.
std::optional<FapStatus> TryOpenIndexed(const InxOpenInput& in, int attempt, uint64_t& lockLimit, bool& writeThrough) {
  const RequestSettings& settings = in.settings;
  const InxOpenRequest& request = in.request;
  const InxOpenContext& context = in.context;
  const NewFileTables& tables = in.tables;
  const uint32_t opnFlg = context.openFlags;
  std::string name;
  // Works both ways: it carries the wish to write through into OpenFileCommon and brings back what
  // the open did, which UndoOpen needs later.
  uint32_t result = writeThrough ? kOpenWriteThrough : 0;
  FapStatus status =
      OpenFileCommon(&name, FapOrg::Indexed, 0, opnFlg, context.maximumRecordLength, false, &result, lockLimit);
  if (status) return FapAnswer(status);
  IoPfdt* pfdt = CurrentPfdt();
  // True when this OPEN created the physical descriptor. Otherwise the file is already open in
  // this process, and the organisation part with its kit is shared.
  const bool first = result & kOpenPhysicalCreated;
  bool incrementedHere = false;
  // The undo path for failures from here on. It fetches the logical descriptor anew because it may
  // not exist yet, lowers the open count if this attempt raised it, frees the modify lock, and
  // closes the log only if this connector was the first.
  auto fail = [&](FapStatus failure) {
    IoLfdt* lfdt = CurrentLfdt();
    if (incrementedHere && lfdt && (lfdt->flags & kLfOpenCountIncremented)) {
      if (IndexedFilePart* part = CurrentIndexedPart(); part && part->kit.openCount > 0) --part->kit.openCount;
    }
    IgnoreStatus(FreeFileAfterModify());
    if (first) CloseAtomicLog();
    UndoOpen(result);
    return ReplyOpenStatus(name, failure, 0);
  };
  pfdt->flags |= kPfBlockAddressed;
  if (first) {
    pfdt->org = std::make_unique<IndexedOpenFile>();
    pfdt->os.recordLockLimit = pfdt->os.lockBase;
    // A writer takes the guard byte above the lock limit before the file lock, so that readers
    // arriving while it waits hold back and cannot starve it.
    pfdt->os.fileLockGuardPosition = pfdt->os.lockLimit + 1;
    // Block 0's header is read before the real block size is known.
    pfdt->buffers.blockSize = pfdt->buffers.positioningSize = kKibHeaderSize;
    // Blocks and the change stamp are read through a mapping of the file where the file
    // system keeps it coherent: no process truncates an indexed file another one has open
    // (OUTPUT, which recreates the file, holds it exclusively).
    pfdt->os.options |= kOsMapReads;
  }
  IndexedOpenFile* file = FileOf(pfdt);
  if (!file) return fail(kStatusOpenOtherwise);
  // Taken before the kit is read, because ReadKit may restore a torn KIB and the count of openers
  // is tested and changed further down.
  if (FapStatus locked = LockFileForModify()) return fail(locked);
  if (FapStatus created = CreateLogicalDescriptor(opnFlg, context.primeKeyLength, context.maximumRecordLength,
                                                  context.totalNumberOfSegments, 0))
    return fail(created);
  IoLfdt* lfdt = CurrentLfdt();
  if (IoTraceSet* trace = InxTrace(0x01))
    IoTraceText(trace, "KvIOpen:  IoLfdt=0x%08lX, IoPfdt=0x%08lX, Name=%.*s\n",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(lfdt) & 0xFFFFFFFF),
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pfdt) & 0xFFFFFFFF),
                static_cast<int>(name.size()), name.c_str());
  auto connector = std::make_unique<IndexedConnectorPart>();
  connector->position.state = kPositionOpened;
  lfdt->org = std::move(connector);

  OpenOutcome outcome;
  if (first) {
    if (FapStatus read = FirstConnectorKit(pfdt, file, result, context, settings, &outcome)) return fail(read);
    // The limit used for the open was a guess until the kit was known. The file is closed and
    // opened again with its own limit, so that its locks lie where other processes expect them.
    if (file->kit.fileLockLimit != lockLimit && attempt + 1 < kOpenAttempts) {
      lockLimit = file->kit.fileLockLimit;
      IgnoreStatus(FreeFileAfterModify());
      UndoOpen(result);
      return std::nullopt;
    }
    if (outcome.kept) {
      const IoKit& kit = file->kit;
      // Tested before the open count, so a file already marked damaged is answered at once,
      // without another verification.
      if (kit.kitFlags & kKitDamaged) return fail(ZEP_IX98(Ix98::kFileDamaged));
      if (kit.openCount != 0 && (pfdt->flags & (kPfFileSingleUser | kPfFileAssignedExclusive)))
        return fail(ZEP_IX98(Ix98::kOpenedElsewhere));
      if (kit.openCount != 0)
        if (FapStatus stale = SettleStaleOpenCount(pfdt, file)) return fail(stale);
    }
  } else {
    // The kit in memory may be older than the file if another process has updated it since.
    if (FapStatus current = MakeKitCurrent()) return fail(current);
    outcome.kept = true;
  }

  IndexedConnectorPart* part = CurrentIndexedConnector();
  // A file forced to the disk is written through: the first connector reopens it so.
  auto reopenWritingThrough = [&] {
    if (!first || writeThrough || attempt + 1 >= kOpenAttempts || (pfdt->os.options & kOsWriteThrough) ||
        !(file->kit.kitFlags & (kKitForceDisk | kKitForceClosed)))
      return false;
    writeThrough = true;
    IgnoreStatus(FreeFileAfterModify());
    UndoOpen(result);
    return true;
  };
  // A kept file is reopened here, before its log and tables are read; a new one further down, once
  // its kit flags are known but before InitializeFile writes anything.
  if (outcome.kept && reopenWritingThrough()) return std::nullopt;
  if (outcome.newFile) {
    if (FapStatus applied = ApplyConnectorTables(tables, part)) return fail(applied);
    if (FapStatus built = BuildNewKit(pfdt, file, lfdt, context, request, settings, tables)) return fail(built);
    if (reopenWritingThrough()) return std::nullopt;
    if (FapStatus laid = InitializeFile(pfdt, lfdt, file, (result & kOpenOsOpened) != 0, tables, context))
      return fail(laid);
    // The tables stay with the open file, so that later connectors can be checked against them by
    // CheckRequestedTables. For an existing file LoadStoredTables does this part.
    file->storedCollating = tables.translation;
    file->storedHighestValid = tables.highestValid;
    file->storedCollatingImage = tables.collatingImage;
    file->storedCodeSet = tables.codeSet;
    file->storedCodeSetImage = tables.codeSetImage;
  } else {
    IoKit& kit = file->kit;
    if (first) {
      // The kit just read counts as current while the log is opened. It is then declared out of
      // date on purpose, so that MakeKitCurrent runs the log recovery.
      file->kitCurrent = true;
      if ((kit.kitFlags & kKitAtomicIo) && kit.logState != kLogNotPresent && !file->loggedBlockMap) {
        if (FapStatus opened = OpenAtomicLog()) return fail(opened);
        file->kitCurrent = false;
        if (FapStatus current = MakeKitCurrent()) return fail(current);
      }
      if (FapStatus loaded = LoadStoredTables(file)) return fail(loaded);
    }
    if (FapStatus checked = CheckRequestedTables(tables, *file, part)) return fail(checked);
    bool inputOnly = false;
    if (FapStatus compatible = CheckInxCompatibility(context, request, kit, &inputOnly)) return fail(compatible);
    // The file can be used for input only: without update rights the open is not counted, and the
    // read-only flag makes MarkFileOpen return before it writes.
    if (inputOnly) {
      pfdt->flags |= kPfReadOnly;
      lfdt->flags &= ~kLfUpdateRights;
    }
  }

  if ((opnFlg & kOpnExtend) && (lfdt->flags & kLfWrite) && !outcome.newFile) {
    if (FapStatus positioned = PositionAtEndOfPrimeKey()) return fail(positioned);
  } else {
    // Without EXTEND there is no last key to find; key 0 is selected and its change counter noted,
    // if the key table is loaded.
    SelectKey(0);
    std::memcpy(part->lastWriteChangeCount,
                file->kit.keys.empty() ? part->lastWriteChangeCount : file->kit.keys[0].changeCounter, 4);
  }
  // Set again because the search for EXTEND works on this same position; the connector is to start
  // as merely opened.
  part->position.state = kPositionOpened;
  part->keyNumber = 0;
  file->writeThrough = pfdt->os.options & kOsWriteThrough;

  // Set before the call, since MarkFileOpen can fail after it has raised the count.
  incrementedHere = true;
  if (FapStatus marked = MarkFileOpen(pfdt, lfdt, file, outcome.newFile)) return fail(marked);
  // Needed for the paths on which MarkFileOpen returned without freeing the lock.
  IgnoreStatus(FreeFileAfterModify());
  if ((result & kOpenOsOpened) && !(opnFlg & kOpnOutput))
    if (FapStatus shared = FinishSharedOpen()) return fail(shared);

  // Status 05 tells the program that an optional file was absent and has been created; OUTPUT
  // creates files as a matter of course and answers plain success.
  const bool created = (result & kOpenOsOpened) && !(opnFlg & kOpnMustExist) && !(opnFlg & kOpnOutput);
  const FapStatus inform = created ? kStatusCreatedOptional : kFapSuccess;
  IgnoreStatus(ReplyOpenStatus(name, 0, inform));
  PutOpenInfo(opnFlg, result);
  if (file->kit.numberOfDuplicateKeys != 0) FapPutIntField(FapField::DupFlag, 4);
  FapPutIntField(FapField::RecCount, file->kit.numberOfRecords);
  if (IoTraceSet* trace = InxTrace(0x01)) IoTraceText(trace, "Inform=0x%04X", inform.Value());
  return 0;
}

}  // namespace

// The request is checked and its tables read before the first attempt, so an invalid OPEN is
// answered without touching the file. The loop has no limit of its own and relies on
// TryOpenIndexed to answer by the third attempt.
FapStatus KvIOpen(uint8_t*) {
  RequestSettings settings = ReadRequestSettings();
  InxOpenRequest request = ReadInxOpenRequest();
  InxOpenContext context;
  if (FapStatus status = ValidateOpenRequest(request, &context)) return FapAnswer(status);
  NewFileTables tables;
  if (FapStatus status = ReadRequestedTables(&tables)) return FapAnswer(status);

  const InxOpenInput in{settings, request, context, tables};
  uint64_t lockLimit = kSmallFileLockLimit;
  bool writeThrough = false;
  for (int attempt = 0;; ++attempt) {
    if (std::optional<FapStatus> answer = TryOpenIndexed(in, attempt, lockLimit, writeThrough)) return *answer;
  }
}

}  // namespace zep::engine
