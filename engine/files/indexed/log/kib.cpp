#include "engine/files/indexed/log/kib.h"

#include <algorithm>

#include "engine/core/invariant.h"
#include "engine/files/indexed/log/atomic_io.h"
#include "engine/files/indexed/tree/connector.h"
#include "engine/files/os/os_file.h"
#include "engine/files/pool/block_pool.h"
#include "engine/files/trace/io_trace.h"

namespace zep::engine {

namespace {

bool ChecksumMatches(const IoKit& kit, const uint8_t* block) {
  const uint8_t* trailer = block + kit.UsableBlockSize();
  return BlockChecksum(block, trailer) == LoadBe16(trailer + 8);
}

FapStatus FetchKibBlock(uint32_t number, bool verifyChecksum, uint8_t** block) {
  const IoKit& kit = CurrentIndexedPart()->kit;
  if (FapStatus status = FetchBlock(number, block)) return status;
  if (BlockType(*block) != kBlockKib) {
    ReleaseBuffer(*block);
    return ZEP_IX98(Ix98::kKibInconsistent);
  }
  if (verifyChecksum && kit.HasTrailer() && !ChecksumMatches(kit, *block)) {
    ReleaseBuffer(*block);
    return ZEP_IX98(Ix98::kBadChecksum);
  }
  return 0;
}

void SaveBlock0(IndexedFilePart* part, const uint8_t* block) {
  std::memcpy(part->savedBlock0, block, kKibHeaderSize);
  part->savedBlock0[1] &= kBlockTypeMask;
  part->savedBlock0Valid = true;
}

// Writes the duplicate of KIB block `number` from the KIB block's contents.
FapStatus WriteDuplicateKib(const uint8_t* kibBlock, uint32_t number, uint32_t options = kWriteKeyInfo) {
  IndexedFilePart* part = CurrentIndexedPart();
  const IoKit& kit = part->kit;
  ZEP_INVARIANT("L8", kit.logState <= kLogEmpty && kit.firstDuplicateKibBlock != 0);
  uint8_t* copy = nullptr;
  if (FapStatus status = InitializeBuffer(kit.firstDuplicateKibBlock + number, &copy)) return status;
  std::memcpy(copy, kibBlock, kit.UsableBlockSize());
  copy[1] = kBlockDuplicateKib;
  if (uint32_t next = BlockChainPointer(kibBlock)) StoreBe32(copy + 2, next + kit.firstDuplicateKibBlock);
  return WriteBuffer(copy, options);
}

bool SameAsSavedBlock0(const IndexedFilePart* part, const uint8_t* block) {
  uint8_t header[kKibHeaderSize];
  std::memcpy(header, block, kKibHeaderSize);
  header[1] &= kBlockTypeMask;
  return std::memcmp(header, part->savedBlock0, kKibHeaderSize) == 0;
}

// The index of the first key description that KIB block `number` (1 and up) holds.
size_t KibBlockDescriptionStart(uint32_t number, uint32_t usable) {
  size_t inBlock0 = (usable - kKibHeaderSize) / kKeyDescriptionSize;
  size_t perContinuation = (usable - kKibContinuationStart) / kKeyDescriptionSize;
  return inBlock0 + (number - 1) * perContinuation;
}

bool DuplicatesWanted(const IoKit& kit) {
  return kit.fileVersionNumber >= 4 && kit.firstDuplicateKibBlock != 0 && kit.logState <= kLogEmpty;
}

// The bytes of KIB block `number` up to the end of its last key description.
uint32_t KibBlockUsedLength(uint32_t number, size_t descriptionCount, uint32_t usable) {
  const size_t first = number == 0 ? 0 : KibBlockDescriptionStart(number, usable);
  const uint32_t start = number == 0 ? kKibHeaderSize : kKibContinuationStart;
  const size_t room = (usable - start) / kKeyDescriptionSize;
  const size_t held = descriptionCount > first ? std::min(descriptionCount - first, room) : 0;
  return start + static_cast<uint32_t>(held) * kKeyDescriptionSize;
}

void TraceKib(const char* text) {
  if (IoTraceSet* trace = InxTrace(0x10)) IoTraceText(trace, "%s", text);
}

// The head of KIB block `number` of `blockCount`: block 0's header, or the type of a
// continuation block, and the pointer to the next block. Answers where the block's key
// descriptions begin.
uint32_t EncodeKibBlockHead(const IoKit& kit, uint32_t number, uint32_t blockCount, uint8_t* block) {
  uint32_t offset = kKibContinuationStart;
  if (number == 0) {
    EncodeKibHeader(kit, block);
    offset = kKibHeaderSize;
  } else {
    std::memset(block, 0, kKibContinuationStart);
    block[1] = kBlockKib;
  }
  if (number + 1 < blockCount) StoreBe32(block + 2, number + 1);
  return offset;
}

// The rest of the usable area of KIB block `number` after its head: the key descriptions it
// holds, then zeros.
void EncodeKibBlockBody(const IoKit& kit, const std::vector<KeyDescription>& descriptions, uint32_t number,
                        uint8_t* block) {
  const uint32_t usable = kit.UsableBlockSize();
  uint32_t offset = number == 0 ? kKibHeaderSize : kKibContinuationStart;
  size_t next = number == 0 ? 0 : KibBlockDescriptionStart(number, usable);
  while (next < descriptions.size() && offset + kKeyDescriptionSize <= usable) {
    EncodeKeyDescription(descriptions[next++], block + offset);
    offset += kKeyDescriptionSize;
  }
  std::memset(block + offset, 0, usable - offset);
}

// Fills the usable area of KIB block `number` of `blockCount` from the kit: block 0's header,
// then the key descriptions it holds, and the pointer to the next block.
void EncodeKibBlock(const IoKit& kit, const std::vector<KeyDescription>& descriptions, uint32_t number,
                    uint32_t blockCount, uint8_t* block) {
  EncodeKibBlockHead(kit, number, blockCount, block);
  EncodeKibBlockBody(kit, descriptions, number, block);
}

// In a file with an atomic log the duplicates restore KIB blocks that a crash tore while they
// were written in place: the duplicates of the `written` blocks go to the disk and are made
// durable before the first KIB block is overwritten. `unchanged` tells that block 0 alone was
// to be written and equals the saved copy: then nothing is written.
FapStatus WriteDuplicatesDurably(const std::vector<KeyDescription>& descriptions, uint32_t written, uint32_t blockCount,
                                 bool compare, bool* unchanged) {
  IndexedFilePart* part = CurrentIndexedPart();
  const IoKit& kit = part->kit;
  std::vector<uint8_t> block(kit.UsableBlockSize());
  *unchanged = false;
  for (uint32_t number = 0; number < written; ++number) {
    EncodeKibBlock(kit, descriptions, number, blockCount, block.data());
    if (number == 0 && compare && part->savedBlock0Valid && SameAsSavedBlock0(part, block.data())) {
      *unchanged = true;
      return 0;
    }
    if (FapStatus status = WriteDuplicateKib(block.data(), number, kWriteNow)) return status;
  }
  return OsDataBarrier(&CurrentPfdt()->os);
}

}  // namespace

namespace {

// Keeps a copy of KIB block `block` (a pool buffer) for the image of the re-read.
void AppendToImage(std::vector<uint8_t>* image, const uint8_t* block, uint32_t blockSize) {
  if (image) image->insert(image->end(), block, block + blockSize);
}

// ReadKeyDescriptions from block 0 in `block` (a locked buffer, released here). With `image`,
// every KIB block read is appended to it as it was fetched.
FapStatus ReadKeyDescriptionsFrom(uint8_t* block, bool verifyChecksum, std::vector<uint8_t>* image) {
  IndexedFilePart* part = CurrentIndexedPart();
  IoKit& kit = part->kit;
  const uint32_t usable = kit.UsableBlockSize();
  const uint32_t blockSize = CurrentPfdt()->buffers.blockSize;
  AppendToImage(image, block, blockSize);
  std::vector<KeyDescription>& descriptions = part->descriptionRoom;
  descriptions.clear();
  uint32_t offset = kKibHeaderSize;
  uint32_t blocksRead = 1;
  uint32_t keyNumber = 0;
  while (descriptions.size() < kit.totalNumberOfSegments) {
    if (offset + kKeyDescriptionSize > usable) {
      uint32_t next = BlockChainPointer(block);
      ReleaseBuffer(block);
      if (next != blocksRead) return ZEP_IX98(Ix98::kKibInconsistent);
      if (FapStatus status = FetchKibBlock(next, verifyChecksum, &block)) return status;
      AppendToImage(image, block, blockSize);
      ++blocksRead;
      offset = kKibContinuationStart;
      continue;
    }
    KeyDescription& d = descriptions.emplace_back();
    DecodeKeyDescription(block + offset, &d);
    offset += kKeyDescriptionSize;
    if (d.LastOfKey()) {
      if (keyNumber < kit.keys.size()) {
        int order = std::memcmp(d.changeCounter, kit.keys[keyNumber].changeCounter, 4);
        if (order < 0) {
          ReleaseBuffer(block);
          return ZEP_IX98(Ix98::kKibInconsistent);
        }
        if (order > 0) DiscardKeyBlocksOfTypes(1u << kBlockIndex, static_cast<uint8_t>(keyNumber));
      }
      ++keyNumber;
    }
  }
  uint32_t next = BlockChainPointer(block);
  ReleaseBuffer(block);
  if (next != 0) return ZEP_IX98(Ix98::kKibInconsistent);
  // The table is built aside, so that a failure leaves the kit's as it was; the two tables then
  // trade places, and both keep their room for the next re-read.
  if (FapStatus status = BuildKeyTableInto(descriptions, kit, &part->keyRoom, &part->segmentRoom)) return status;
  kit.keys.swap(part->keyRoom);
  kit.segments.swap(part->segmentRoom);
  CountKeyTable(&kit);
  return 0;
}

}  // namespace

FapStatus ReadKeyDescriptions(bool verifyChecksum) {
  uint8_t* block = nullptr;
  if (FapStatus status = FetchKibBlock(0, verifyChecksum, &block)) return status;
  return ReadKeyDescriptionsFrom(block, verifyChecksum, nullptr);
}

FapStatus ReadKibHeader(IoKit* kit) {
  uint8_t header[kKibHeaderSize];
  uint32_t length = sizeof header;
  if (FapStatus status = OsDskRead(&CurrentPfdt()->os, 0, header, &length)) return status;
  if (length != sizeof header) return ZEP_IX98(Ix98::kKibNotKib);
  return DecodeKibHeader(header, kit);
}

FapStatus ReadKitFromFile(bool verifyChecksum) {
  IndexedFilePart* part = CurrentIndexedPart();
  IoKit kit;
  if (FapStatus status = ReadKibHeader(&kit)) return status;
  const PfdtBufferState& buffers = CurrentPfdt()->buffers;
  if (kit.blockSize != buffers.blockSize || kit.positionBlockSize != buffers.positioningSize)
    return ZEP_IX98(Ix98::kKibInconsistent);
  part->kit = std::move(kit);
  part->savedBlock0Valid = false;
  ForgetKibImage(part);
  return ReadKeyDescriptions(verifyChecksum);
}

FapStatus RereadKit(bool verifyChecksum, bool keepImage) {
  IndexedFilePart* part = CurrentIndexedPart();
  ForgetKibImage(part);
  uint8_t* block = nullptr;
  if (FapStatus status = FetchKibBlock(0, verifyChecksum, &block)) return status;
  FapStatus status = RefreshKibHeader(block, &part->kit);
  if (status) {
    ReleaseBuffer(block);
    return status;
  }
  SaveBlock0(part, block);
  std::vector<uint8_t>* image = keepImage ? &part->kibImage : nullptr;
  if ((status = ReadKeyDescriptionsFrom(block, verifyChecksum, image))) {
    ForgetKibImage(part);
    return status;
  }
  if (keepImage) TakeKitImage(part->kit, &part->kitAfterReread);
  return 0;
}

void ForgetKibImage(IndexedFilePart* part) {
  if (part) part->kibImage.clear();
}

bool KibUnchangedSinceReread() {
  IndexedFilePart* part = CurrentIndexedPart();
  std::vector<uint8_t>& image = part->kibImage;
  if (image.empty() || !KitMatchesImage(part->kit, part->kitAfterReread)) return false;
  IoPfdt* pfdt = CurrentPfdt();
  const uint32_t blockSize = pfdt->buffers.blockSize;
  const uint64_t positioning = pfdt->buffers.positioningSize;
  const size_t blocks = image.size() / blockSize;
  if (part->kibCompareRoom.size() < blockSize) part->kibCompareRoom.resize(blockSize);
  for (size_t number = 0; number < blocks; ++number) {
    if (!OsDskBytesEqual(&pfdt->os, number * positioning, image.data() + number * blockSize, blockSize,
                         part->kibCompareRoom.data()))
      return false;
  }
  // The copy of block 0 as the re-read leaves it.
  SaveBlock0(part, image.data());
  return true;
}

FapStatus WriteKibBlock(bool compare, uint8_t* block, uint32_t blockNumber, bool duplicate, bool loggedContinuation) {
  IndexedFilePart* part = CurrentIndexedPart();
  if (blockNumber == 0 && compare && part->savedBlock0Valid && SameAsSavedBlock0(part, block)) {
    ReleaseBufferAndDiscard(block);
    TraceKib("[KIB unchanged]\n");
    return 0;
  }
  // The KIB on the disk and the pool's KIB blocks are about to differ from the image.
  ForgetKibImage(part);
  if (blockNumber == 0) SaveBlock0(part, block);
  FapStatus status = 0;
  if (duplicate) {
    status = WriteDuplicateKib(block, blockNumber);
    if (status) {
      ReleaseBufferAndDiscard(block);
      part->savedBlock0Valid = false;
      return status;
    }
  }
  // Option 8 marks the image that ends a logged operation: block 0's. A continuation block's
  // image takes its log block at once, before block 0's.
  status = WriteBuffer(block, loggedContinuation ? kWriteNow : kWriteKeyInfo);
  if (status && blockNumber == 0) part->savedBlock0Valid = false;
  return status;
}

FapStatus WriteKitToKib(bool fullWrite, bool duplicates) {
  IndexedFilePart* part = CurrentIndexedPart();
  if (!part) return 0;
  if (!part->kitCurrent) {
    TraceKib("WriteKitToKib: Ignored: KIT is not current\n");
    return 0;
  }
  IoPfdt* pfdt = CurrentPfdt();
  const IoKit& kit = part->kit;
  const uint32_t usable = kit.UsableBlockSize();
  ZEP_INVARIANT("L5", kit.logState <= kLogChangesPartiallyApplied &&
                          (kit.logState == kLogNotPresent || kit.numberOfLogAreaBlocks != 0));
  bool descriptionsChanged = fullWrite || (pfdt->buffers.inxFlags & kPfiKeyChanged) || !part->savedBlock0Valid;
  bool withDuplicates = duplicates && DuplicatesWanted(kit);
  std::vector<KeyDescription>& descriptions = part->writeDescriptionRoom;
  KitKeyDescriptionsInto(kit, &descriptions);
  uint32_t blockCount = KibBlockCount(static_cast<uint32_t>(descriptions.size()), usable);
  if (blockCount == 0) return ZEP_IX98(Ix98::kKibInconsistent);
  // While an operation is logged the blocks become its images: the continuation blocks first,
  // then block 0, whose image ends the operation; block 0 takes its log block before its header
  // is encoded, so that the NextAvailableLogAreaBlock it records counts its own image.
  const bool logged = BlockLogActive();
  const uint32_t written = descriptionsChanged ? blockCount : 1;  // only block 0 holds what changed
  if (withDuplicates && !logged && AtomicLogActive()) {
    bool unchanged = false;
    if (FapStatus status = WriteDuplicatesDurably(descriptions, written, blockCount, !descriptionsChanged, &unchanged))
      return status;
    if (unchanged) {
      TraceKib("[KIB unchanged]\n");
      return 0;
    }
    withDuplicates = false;
  }
  for (uint32_t step = 0; step < written; ++step) {
    uint32_t number = logged ? (step + 1) % written : step;
    uint8_t* block = nullptr;
    if (FapStatus status = InitializeBuffer(number, &block)) return status;
    bool compare = !descriptionsChanged && number == 0;
    EncodeKibBlockHead(kit, number, blockCount, block);
    if (compare && !logged) {
      // The comparison covers the header alone: an equal one leaves the rest unbuilt.
      if (part->savedBlock0Valid && SameAsSavedBlock0(part, block)) {
        ReleaseBufferAndDiscard(block);
        TraceKib("[KIB unchanged]\n");
        continue;
      }
      compare = false;
    }
    EncodeKibBlockBody(kit, descriptions, number, block);
    if (logged && number == 0) {
      if (compare && part->savedBlock0Valid && SameAsSavedBlock0(part, block)) {
        ReleaseBufferAndDiscard(block);
        TraceKib("[KIB unchanged]\n");
        break;
      }
      if (FapStatus status = PreassignLogBlock(block)) {
        ReleaseBufferAndDiscard(block);
        return status;
      }
      EncodeKibHeader(kit, block);
      if (blockCount > 1) StoreBe32(block + 2, 1);
      compare = false;
    }
    // Below version 4 the last KIB block of a partial write goes to the disk only as far as its
    // last key description.
    if (!fullWrite && kit.fileVersionNumber < 4 && number + 1 == blockCount)
      SetBufferValidLength(block, static_cast<uint16_t>(KibBlockUsedLength(number, descriptions.size(), usable)));
    if (FapStatus status = WriteKibBlock(compare, block, number, withDuplicates, logged && number != 0)) return status;
  }
  pfdt->buffers.inxFlags &= static_cast<uint8_t>(~kPfiKeyChanged);
  return 0;
}

FapStatus VerifyKibUnchanged() {
  IndexedFilePart* part = CurrentIndexedPart();
  if (AtomicLogActive()) {
    // While operations are logged, the home KIB keeps the stamp of the last application and
    // the newer stamps live in the log's images: the stamp on the disk is the file's own only
    // while the home KIB shows an empty log. Stamp and log state come in one transfer.
    uint8_t head[kib::kLogState + 1];
    uint32_t length = sizeof head;
    FapStatus status = OsDskRead(&CurrentPfdt()->os, 0, head, &length);
    if (status || length != sizeof head || head[kib::kLogState] > kLogEmpty ||
        std::memcmp(head + kib::kChangeStamp, part->kit.changeStamp, 4) != 0)
      return ZEP_IX98(Ix98::kKibChanged);
    return 0;
  }
  uint8_t stamp[4];
  uint32_t length = sizeof stamp;
  FapStatus status = OsDskRead(&CurrentPfdt()->os, kib::kChangeStamp, stamp, &length);
  if (status || length != sizeof stamp || std::memcmp(stamp, part->kit.changeStamp, 4) != 0)
    return ZEP_IX98(Ix98::kKibChanged);
  return 0;
}

}  // namespace zep::engine
