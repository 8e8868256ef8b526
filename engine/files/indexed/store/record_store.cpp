#include "engine/files/indexed/store/record_store.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/files/indexed/store/compress.h"
#include "engine/files/indexed/tree/format.h"
#include "engine/files/indexed/tree/free_chain.h"
#include "engine/files/pool/block_pool.h"

namespace zep::engine {

namespace {

constexpr uint32_t kStoredLengthSize = 2;
constexpr int kChainTries = 5;

uint32_t UsedLength(const uint8_t* block) { return LoadBe16(block + kDataUsedLengthOffset); }
void SetUsedLength(uint8_t* block, uint32_t used) { StoreBe16(block + kDataUsedLengthOffset, used); }

// Reads the slot at `offset`; false when its header or record does not end within `used`.
bool ReadSlot(const uint8_t* block, uint32_t used, uint32_t duplicateKeys, uint32_t offset, DataSlot* slot) {
  const uint32_t header = SlotHeaderSize(duplicateKeys);
  if (offset + header > used) return false;
  slot->offset = offset;
  slot->number = block[offset + 1];
  slot->storedLength = LoadBe16(block + offset + header - kStoredLengthSize);
  slot->size = header + slot->storedLength;
  return slot->size <= used - offset;
}

}  // namespace

bool DataBlockUsedLength(const uint8_t* block, uint32_t usable, uint32_t* used) {
  uint8_t type = BlockType(block);
  if (type != kBlockData && type != kBlockDataWithSpace) return false;
  *used = UsedLength(block);
  return *used >= kDataBlockHeaderSize && *used <= usable;
}

bool FindRecordSlot(const uint8_t* block, uint32_t usable, uint32_t duplicateKeys, uint8_t number, DataSlot* slot) {
  uint32_t used = 0;
  if (!DataBlockUsedLength(block, usable, &used)) return false;
  // The walk keeps the slot's fields in locals and fills *slot once, at the slot that ends it:
  // a block holds dozens of slots and the record sought lies half-way on average.
  // One test per slot ends the walk at the used length and at a header that does not fit
  // before it: the record is missing either way. A slot whose record runs past the used length
  // takes the next offset past the last header, which ends the walk as missing too; only the
  // slot that ends the walk needs the test of its own end.
  const uint32_t header = SlotHeaderSize(duplicateKeys);
  if (used < kDataBlockHeaderSize + header) return false;
  // The walk advances an address, so that each slot's two fields are read at fixed distances
  // from it and its next slot is one addition away. It is kept as an integer: a damaged stored
  // length may step it past the block, where it is compared but never read.
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  uintptr_t at = start + kDataBlockHeaderSize;
  const uintptr_t lastHeader = start + (used - header);
  const size_t lengthAt = header - kStoredLengthSize;
  const size_t headerSize = header;
  while (at <= lastHeader) {
    const uint8_t* slotAt = reinterpret_cast<const uint8_t*>(at);
    const uint8_t found = slotAt[1];
    if (found >= number) {
      const uint32_t offset = static_cast<uint32_t>(at - start);
      const uint32_t storedLength = LoadBe16(slotAt + lengthAt);
      if (offset + header + storedLength > used) return false;
      slot->offset = offset;
      slot->number = found;
      slot->storedLength = storedLength;
      slot->size = header + storedLength;
      return found == number;
    }
    at += headerSize + size_t{LoadBe16(slotAt + lengthAt)};
  }
  return false;
}

bool ChooseRecordNumber(const uint8_t* block, uint32_t usable, uint32_t duplicateKeys, uint8_t* number,
                        uint32_t* offset, bool* full) {
  *full = false;
  uint32_t used = 0;
  if (!DataBlockUsedLength(block, usable, &used)) return false;
  if (used == kDataBlockHeaderSize) {
    *number = 1;
    *offset = kDataBlockHeaderSize;
    return true;
  }
  DataSlot slot;
  uint32_t previous = 0;
  bool gapFound = false;
  uint8_t gapNumber = 0;
  uint32_t gapOffset = 0;
  for (uint32_t at = kDataBlockHeaderSize; at < used; at += slot.size) {
    if (!ReadSlot(block, used, duplicateKeys, at, &slot)) return false;
    if (slot.number <= previous || previous == kMaximumRecordNumber) return false;
    if (slot.number > previous + 1) {
      gapFound = true;
      gapNumber = static_cast<uint8_t>(previous + 1);
      gapOffset = at;
    }
    previous = slot.number;
  }
  if (previous < kMaximumRecordNumber) {
    *number = static_cast<uint8_t>(previous + 1);
    *offset = used;
  } else if (gapFound) {
    *number = gapNumber;
    *offset = gapOffset;
  } else {
    *full = true;
  }
  return true;
}

void ResizeSlot(uint8_t* block, uint32_t offset, uint32_t oldSize, uint32_t newSize) {
  uint32_t used = UsedLength(block);
  uint32_t tail = offset + oldSize;
  std::memmove(block + offset + newSize, block + tail, used - tail);
  SetUsedLength(block, used - oldSize + newSize);
}

namespace {

constexpr size_t kMostSlotPlaces = 8192;  // data blocks whose slot places a file keeps at most
bool slotPlacesKept = true;

// The entry of data block `number` in a table of slot places (not empty).
template <class Table>
auto& PlacesIn(Table& table, uint32_t number) {
  return table[number & (table.size() - 1)];
}

// The slot places kept for data block `number` of the current file, when the file keeps them:
// a file no other process writes, without atomic updates (whose log puts blocks in place
// behind the pool). The table grows with the file, up to kMostSlotPlaces blocks.
DataSlotPlaces* SlotPlacesFor(IndexedFilePart* part, uint32_t number) {
  std::vector<DataSlotPlaces>& table = part->slotPlaces;
  const IoKit& kit = part->kit;
  if (!slotPlacesKept || !TakesNoOsLocks(CurrentPfdt()) || (kit.kitFlags & kKitAtomicIo) || part->loggedBlockMap) {
    DropSlotPlaces(part);
    return nullptr;
  }
  if (table.size() < kMostSlotPlaces && table.size() < kit.numberOfBlocks) {
    size_t size = 64;
    while (size < kit.numberOfBlocks && size < kMostSlotPlaces) size *= 2;
    table.assign(size, DataSlotPlaces{});
  }
  return &PlacesIn(table, number);
}

// Data block `number` of the current file is about to change: its slot places are forgotten.
// Every change of a data block's slots goes through a fetch here first, so the places kept
// always describe the bytes a read of the block gets.
void ForgetSlotPlaces(uint32_t number) {
  std::vector<DataSlotPlaces>& table = CurrentIndexedPart()->slotPlaces;
  if (table.empty()) return;
  DataSlotPlaces& places = PlacesIn(table, number);
  if (places.block == number) places.block = 0;
}

// Where a read found the slot of a record of a data block since the block last changed, and
// the used length it saw (at 0: not known).
struct KnownSlot {
  uint32_t at = 0;
  uint32_t used = 0;
};

// Fetches data block `number` to change it, its slot places forgotten first; *known (when
// given) receives where a read found the slot of record `record` before they were.
FapStatus FetchDataBlockToChange(uint32_t number, uint8_t** block, uint8_t record = 0, KnownSlot* known = nullptr) {
  const std::vector<DataSlotPlaces>& table = CurrentIndexedPart()->slotPlaces;
  if (known != nullptr && !table.empty() && record != 0) {
    const DataSlotPlaces& places = PlacesIn(table, number);
    if (places.block == number && places.foundNumber == record) *known = {places.foundAt, places.used};
  }
  ForgetSlotPlaces(number);
  return FetchBlock(number, block);
}

// FindRecordSlot of a block about to change, taking the slot a read found in the same bytes
// (`known`, noted before the block's places were forgotten) when it still reads as that
// record's: the walk would stop there too.
bool FindSlotToChange(const uint8_t* block, uint32_t usable, uint32_t duplicateKeys, uint8_t record, KnownSlot known,
                      DataSlot* slot) {
  uint32_t used = 0;
  if (known.at != 0 && DataBlockUsedLength(block, usable, &used) && used == known.used &&
      ReadSlot(block, used, duplicateKeys, known.at, slot) && slot->number == record)
    return true;
  return FindRecordSlot(block, usable, duplicateKeys, record, slot);
}

struct StoreContext {
  IoKit& kit;
  uint32_t usable;
  uint32_t header;
  bool appending;
  bool forceData() const { return kit.kitFlags & kKitForceData; }
};

// Write options of a block that leaves (or never was on) the free-space chain.
uint32_t LeavingOptions(const StoreContext& c) {
  return c.appending && !c.forceData() ? kWriteSequential : kWriteNow | kWriteForget;
}

// Takes the block off the head of the free-space chain.
void LeaveChain(StoreContext& c, uint8_t* block) {
  c.kit.firstSpaceDataBlock = BlockChainPointer(block);
  block[1] = kBlockData;
  StoreBe32(block + 2, 0);
}

// Puts a type-6 block at the head of the free-space chain.
void JoinChain(StoreContext& c, uint8_t* block, uint32_t number) {
  block[1] = kBlockDataWithSpace;
  StoreBe32(block + 2, c.kit.firstSpaceDataBlock);
  c.kit.firstSpaceDataBlock = number;
}

// The next candidate block: the head of the free-space chain for the first tries, else a new
// block made the chain's head.
FapStatus TakeCandidate(StoreContext& c, int tries, uint8_t** block, uint32_t* number) {
  if (tries < kChainTries && c.kit.firstSpaceDataBlock != 0) {
    *number = c.kit.firstSpaceDataBlock;
    if (*number >= c.kit.numberOfBlocks) return ZEP_IX98(Ix98::kSpaceChainHeadBad);
    if (FapStatus status = FetchDataBlockToChange(*number, block)) return status;
    if (BlockType(*block) != kBlockDataWithSpace) {
      ReleaseBuffer(*block);
      return ZEP_IX98(Ix98::kSpaceChainHeadBad);
    }
    return kFapSuccess;
  }
  if (FapStatus status = AllocateBlock(block, number)) return status;
  ForgetSlotPlaces(*number);
  std::memset(*block, 0, c.usable);
  SetUsedLength(*block, kDataBlockHeaderSize);
  JoinChain(c, *block, *number);
  return kFapSuccess;
}

std::vector<uint8_t>& CompressionBuffer() {
  static std::vector<uint8_t> buffer;
  return buffer;
}

}  // namespace

FapStatus PutRecord(const uint8_t* record, uint32_t length, const uint8_t* duplicates, bool appending,
                    RecordAddress* address) {
  IoKit& kit = CurrentIndexedPart()->kit;
  StoreContext c{kit, kit.UsableBlockSize(), SlotHeaderSize(kit.numberOfDuplicateKeys), appending};

  // The stored form.
  const uint8_t* stored = record;
  uint32_t storedLength = length;
  if (kit.dataCompression == kDataCompressionOn) {
    std::vector<uint8_t>& buffer = CompressionBuffer();
    buffer.resize(CompressedCapacity(length) + 1);
    storedLength = CompressRecord(record, length, {kit.spaceCharacter, kit.zeroCharacter}, buffer.data());
    stored = buffer.data();
  }
  const uint32_t size = c.header + storedLength;
  if (size + kDataBlockHeaderSize > c.usable) return kStatusRecordFitsNoBlock;

  // The record being replaced, if any.
  const bool replacing = address->block != 0;
  uint32_t homeBlock = address->block;
  uint8_t homeNumber = address->number;
  if (!replacing) {
    if (kit.numberOfRecords == 0xFFFFFFFF) return kStatusRecordCountFull;
  }
  AdvanceBeCounter(kit.changeStamp, 4);
  if (!replacing) ++kit.numberOfRecords;

  uint8_t* block = nullptr;
  uint32_t blockNumber = 0;
  KnownSlot knownHome;
  if (replacing) {
    if (homeBlock >= kit.numberOfBlocks) return ZEP_IX98(Ix98::kDataBlockBadAtStore);
    if (FapStatus status = FetchDataBlockToChange(homeBlock, &block, homeNumber, &knownHome)) return status;
    blockNumber = homeBlock;
  }
  // A record that moves out of its home block: the home block, its slot removed, is held and
  // written only after the block that takes the record, so that a process killed between the
  // two writes leaves a copy of the record in the file (the old one, which the index still
  // names, or both).
  const uint32_t movesFrom = homeBlock;
  uint8_t* leftHome = nullptr;
  uint32_t leftHomeOptions = 0;
  auto writeLeftHome = [&](FapStatus status) {
    if (leftHome == nullptr) return status;
    FapStatus written = WriteBuffer(leftHome, leftHomeOptions);
    leftHome = nullptr;
    return status ? status : written;
  };
  for (int tries = 0;;) {
    if (block == nullptr) {
      if (leftHome != nullptr && tries < kChainTries && kit.firstSpaceDataBlock == movesFrom) {
        // The held home block heads the chain again: it is the candidate, still unwritten.
        block = leftHome;
        blockNumber = movesFrom;
        leftHome = nullptr;
      } else if (FapStatus status = TakeCandidate(c, tries, &block, &blockNumber)) {
        return writeLeftHome(status);
      }
    }
    const bool isHome = replacing && blockNumber == homeBlock;
    uint32_t used = 0;
    if (!DataBlockUsedLength(block, c.usable, &used)) {
      ReleaseBuffer(block);
      return writeLeftHome(ZEP_IX98(Ix98::kDataBlockBadAtStore));
    }
    DataSlot old;
    if (isHome && !FindSlotToChange(block, c.usable, kit.numberOfDuplicateKeys, homeNumber, knownHome, &old)) {
      ReleaseBuffer(block);
      return ZEP_IX98(Ix98::kDataBlockBadAtStore);
    }
    const uint32_t oldSize = isHome ? old.size : 0;
    bool fits = size <= oldSize || used - oldSize + size <= c.usable;
    uint8_t number = 0;
    uint32_t offset = 0;
    if (fits && isHome) {
      number = homeNumber;
      offset = old.offset;
    } else if (fits) {
      bool full = false;
      if (!ChooseRecordNumber(block, c.usable, kit.numberOfDuplicateKeys, &number, &offset, &full)) {
        ReleaseBuffer(block);
        return writeLeftHome(ZEP_IX98(Ix98::kDataBlockBadAtStore));
      }
      fits = !full;
    }
    const bool heads = kit.firstSpaceDataBlock == blockNumber;
    if (fits) {
      ResizeSlot(block, offset, oldSize, size);
      uint32_t nowUsed = UsedLength(block);
      if (BlockType(block) == kBlockData && size < oldSize && nowUsed + size <= c.usable)
        JoinChain(c, block, blockNumber);
      block[offset] = 0;
      block[offset + 1] = number;
      if (kit.numberOfDuplicateKeys != 0) std::memcpy(block + offset + 2, duplicates, 4 * kit.numberOfDuplicateKeys);
      StoreBe16(block + offset + c.header - kStoredLengthSize, storedLength);
      std::memcpy(block + offset + c.header, stored, storedLength);
      bool staysOnChain = BlockType(block) == kBlockDataWithSpace;
      if (staysOnChain && size > oldSize && kit.firstSpaceDataBlock == blockNumber && nowUsed + size > c.usable) {
        LeaveChain(c, block);
        staysOnChain = false;
      }
      address->block = blockNumber;
      address->number = number;
      uint32_t options = staysOnChain ? 0 : LeavingOptions(c);
      // Without the atomic log the pool may keep a block for the request's end; the block
      // that takes a moved record reaches the file now, before its home block.
      if (leftHome != nullptr && !(kit.kitFlags & kKitAtomicIo)) options |= kWriteNow;
      return writeLeftHome(WriteBuffer(block, options));
    }
    // Does not fit: the record moves out of its home block; a tried chain head leaves the chain.
    if (isHome) ResizeSlot(block, old.offset, old.size, 0);
    uint32_t options;
    if (heads) {
      LeaveChain(c, block);
      ++tries;
      options = LeavingOptions(c);
    } else {
      options = c.forceData() ? kWriteSequential | kWriteNow : kWriteSequential;
    }
    if (replacing && blockNumber == movesFrom) {
      leftHome = block;
      leftHomeOptions = options;
    } else if (FapStatus status = WriteBuffer(block, options)) {
      block = nullptr;
      return writeLeftHome(status);
    }
    block = nullptr;
    homeBlock = 0;  // the record no longer sits anywhere
  }
}

namespace {

// Notes the slot a read of the block found (`found`: it did), for the change that may follow.
bool NoteFound(DataSlotPlaces* places, bool found, const DataSlot& slot) {
  places->foundNumber = found ? static_cast<uint8_t>(slot.number) : 0;
  places->foundAt = found ? static_cast<uint16_t>(slot.offset) : 0;
  return found;
}

}  // namespace

bool FindRecordSlotThrough(DataSlotPlaces* places, uint32_t blockNumber, const uint8_t* block, uint32_t usable,
                           uint32_t duplicateKeys, uint8_t record, DataSlot* slot) {
  uint32_t used = 0;
  if (!DataBlockUsedLength(block, usable, &used)) return false;
  const uint32_t header = SlotHeaderSize(duplicateKeys);
  if (places->block != blockNumber || places->used != used) {
    // A block walked for the first time since it changed is only noted: most blocks an update
    // reads change before they are read again, and noting slots costs more than walking them.
    places->block = blockNumber;
    places->used = static_cast<uint16_t>(used);
    places->highest = 0;
    places->nextAt = kDataBlockHeaderSize;
    return NoteFound(places, FindRecordSlot(block, usable, duplicateKeys, record, slot), *slot);
  }
  if (record > places->highest && record < kSlotPlaceNumbers && used >= kDataBlockHeaderSize + header) {
    // The walk of FindRecordSlot, noting where it would stop for each record number (a slot
    // that is not whole is noted too: reading it below fails as the walk would).
    // As there, the walk advances an address kept as an integer (a damaged stored length may
    // step it past the block, where it is compared but never read).
    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    const uintptr_t lastHeader = start + (used - header);
    const size_t lengthAt = header - kStoredLengthSize;
    const size_t headerSize = header;
    uint16_t* offsets = places->offsets;
    uintptr_t at = start + places->nextAt;
    uint32_t highest = places->highest;
    while (at <= lastHeader) {
      const uint8_t* slotAt = reinterpret_cast<const uint8_t*>(at);
      const uint32_t found = slotAt[1];
      if (found >= kSlotPlaceNumbers) break;  // the walk goes on from here, unnoted
      uint16_t length;
      std::memcpy(&length, slotAt + lengthAt, sizeof length);
      const uintptr_t next = at + headerSize + __builtin_bswap16(length);
      if (found > highest) {
        if (found != highest + 1) std::fill(offsets + highest + 1, offsets + found, uint16_t{0});
        offsets[found] = static_cast<uint16_t>(at - start);
        highest = found;
      }
      at = next;
      if (found >= record) break;
    }
    places->highest = static_cast<uint16_t>(highest);
    places->nextAt = static_cast<uint32_t>(at - start);
  }
  if (record != 0 && record <= places->highest) {
    const uint32_t offset = places->offsets[record];
    if (offset != 0 && ReadSlot(block, used, duplicateKeys, offset, slot) && slot->number == record)
      return NoteFound(places, true, *slot);
  }
  return NoteFound(places, FindRecordSlot(block, usable, duplicateKeys, record, slot), *slot);
}

void KeepDataSlotPlaces(bool keep) { slotPlacesKept = keep; }

void DropSlotPlaces(IndexedFilePart* part) {
  if (!part->slotPlaces.empty()) std::vector<DataSlotPlaces>().swap(part->slotPlaces);
}

FapStatus GetRecord(RecordAddress address, FoundRecord* found) {
  IndexedFilePart* part = CurrentIndexedPart();
  IoKit& kit = part->kit;
  const bool lockFree = CurrentPfdt()->flags & kPfNoNewBuffers;
  auto bad = [&] { return lockFree ? kStatusKibChanged : ZEP_IX98(Ix98::kDataBlockBadAtRead); };
  found->block = nullptr;
  if (address.block == 0 || address.block >= kit.numberOfBlocks) return bad();
  uint8_t* block = nullptr;
  const uint8_t* bytes = nullptr;
  if (FapStatus status = FetchBlockToRead(address.block, &block, &bytes)) return status;
  DataSlotPlaces* places = SlotPlacesFor(part, address.block);
  if (!(places
            ? FindRecordSlotThrough(places, address.block, bytes, kit.UsableBlockSize(), kit.numberOfDuplicateKeys,
                                    address.number, &found->slot)
            : FindRecordSlot(bytes, kit.UsableBlockSize(), kit.numberOfDuplicateKeys, address.number, &found->slot))) {
    ReleaseBuffer(block);
    return bad();
  }
  found->block = block;
  found->bytes = bytes;
  return kFapSuccess;
}

namespace {

// The longest slot of a record of the file: its header and its stored bytes at the most.
uint64_t LongestSlot(const IoKit& kit) {
  return SlotHeaderSize(kit.numberOfDuplicateKeys) + uint64_t{CompressedCapacity(kit.maximumRecordSize)};
}

}  // namespace

void PrefetchRecordPages(RecordAddress address, uint32_t readMeanwhile, RecordPrefetch* found) {
  found->block = 0;
  const IndexedFilePart* part = CurrentIndexedPart();
  const IoKit& kit = part->kit;
  const bool onePage =
      uint64_t{address.block} * kit.positionBlockSize % kOsPrefetchPage + kit.blockSize <= kOsPrefetchPage;
  if (onePage && address.block == readMeanwhile) return;  // that read looks the translation up
  if (const std::vector<DataSlotPlaces>& table = part->slotPlaces; !table.empty()) {
    // The places of its slots, which the hint of its bytes reads.
    const DataSlotPlaces& places = PlacesIn(table, address.block);
    __builtin_prefetch(&places);
    __builtin_prefetch(&places.offsets[std::min<uint32_t>(address.number, kSlotPlaceNumbers - 1)]);
  }
  uint32_t blockSize = 0;
  uint64_t position = 0;
  const uint8_t* block = MappedBlockToPrefetch(address.block, &blockSize, &position);
  if (!block) return;
  if (address.block != readMeanwhile) *found = RecordPrefetch{address.block, position};
  if (onePage) {
    __builtin_prefetch(block);
    return;
  }
  const uint64_t end = kDataBlockHeaderSize + LongestSlot(kit) * address.number;
  OsPrefetchBytes(block, static_cast<uint32_t>(std::min<uint64_t>(end, blockSize)), OsPrefetch::kTranslation);
}

void PrefetchRecordBytes(RecordAddress address, const RecordPrefetch* pages) {
  const IndexedFilePart* part = CurrentIndexedPart();
  const IoKit& kit = part->kit;
  uint32_t blockSize = kit.blockSize;
  uint64_t position = 0;
  const uint8_t* block = pages && pages->block == address.block
                             ? OsMappedToPrefetch(CurrentPfdt()->os, pages->position, blockSize)
                             : MappedBlockToPrefetch(address.block, &blockSize, &position);
  if (!block) return;
  const uint64_t slot = LongestSlot(kit);
  // The bytes up to where the record can end at the most, past slots of all lower numbers.
  uint32_t at = 0;
  uint64_t end = kDataBlockHeaderSize + slot * address.number;
  const std::vector<DataSlotPlaces>& table = part->slotPlaces;
  if (const DataSlotPlaces* places = table.empty() ? nullptr : &PlacesIn(table, address.block);
      places && places->block == address.block && address.number != 0) {
    // Where the block's slot places are kept: the record's slot, or else the slots from where
    // the walk of the block goes on (FindRecordSlotThrough) up to where the record can end (the
    // end of the next slot when the record is the next number), and the block's header (the
    // used length).
    uint32_t from = 0;
    uint64_t to = 0;
    if (address.number <= places->highest) {
      from = places->offsets[address.number];
      to = uint64_t{from} + slot;
    } else if (address.number < kSlotPlaceNumbers) {
      from = places->nextAt;
      to = address.number == places->highest + 1u ? uint64_t{from} + slot : end;
    }
    if (from != 0 && from < blockSize && from < to) {
      at = from;
      end = to;
      __builtin_prefetch(block);  // the header's line, or its two
      __builtin_prefetch(block + kDataBlockHeaderSize - 1);
    }
  }
  OsPrefetchBytes(block + at, static_cast<uint32_t>(std::min<uint64_t>(end, blockSize) - at), OsPrefetch::kBytes);
}

void ReleaseFoundRecord(FoundRecord* found) {
  if (found->block != nullptr) ReleaseBuffer(found->block);
  found->block = nullptr;
}

FapStatus RemoveRecord(RecordAddress address) {
  IoKit& kit = CurrentIndexedPart()->kit;
  if (address.block == 0 || address.block >= kit.numberOfBlocks) return ZEP_IX98(Ix98::kDataBlockBadAtRemove);
  uint8_t* block = nullptr;
  KnownSlot known;
  if (FapStatus status = FetchDataBlockToChange(address.block, &block, address.number, &known)) return status;
  DataSlot slot;
  if (!FindSlotToChange(block, kit.UsableBlockSize(), kit.numberOfDuplicateKeys, address.number, known, &slot)) {
    ReleaseBuffer(block);
    return ZEP_IX98(Ix98::kDataBlockBadAtRemove);
  }
  ResizeSlot(block, slot.offset, slot.size, 0);
  AdvanceBeCounter(kit.changeStamp, 4);
  --kit.numberOfRecords;
  if (BlockType(block) == kBlockData) {
    StoreContext c{kit, kit.UsableBlockSize(), 0, false};
    JoinChain(c, block, address.block);
  }
  return WriteBuffer(block, 0);
}

FapStatus CheckRecordLength(std::optional<uint32_t> length, const IoKit& kit) {
  if (!length) return FapStatusOf(90);
  if (*length > kMaximumBlockSize || *length > kit.maximumRecordSize) return kStatusWriteRecordTooLong;
  if (*length < kit.minimumRecordSize) return kStatusWriteRecordTooShort;
  return kFapSuccess;
}

bool RecordFileError(FapStatus status, IoKit* kit, std::time_t now) {
  const uint32_t statusClass = FapStatusByteToDigits(FapStatusByte(status));
  bool record;
  if (statusClass == 30)
    record = true;
  else if (statusClass == 98 && FapStatusDetail(status) > 2)
    record = true;
  else if (statusClass < 11)
    record = false;
  else
    record = (kit->kitFlags & kKitDamaged) && kit->errorStatus == 0;
  if (!record) return false;
  std::tm local{};
  localtime_r(&now, &local);
  kit->errorStatus = status;
  kit->errorYear = static_cast<uint16_t>((local.tm_year + 1900) | 0x8000);
  kit->errorMonth = static_cast<uint8_t>(local.tm_mon + 1);
  kit->errorDay = static_cast<uint8_t>(local.tm_mday);
  kit->errorTime = static_cast<uint16_t>((local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) / 2);
  return true;
}

}  // namespace zep::engine
