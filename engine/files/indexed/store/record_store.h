#pragma once
// Record storage of indexed files. Records are packed in data blocks (types 6 and 7) and
// addressed by (data block number, record number 1-255). Data block: 0 zero, 1 type (7 while
// on the chain of blocks with free space, else 6), 2-5 next block of that chain, 6-7 used
// length (8 when empty), records from 8 in ascending record number. Record slot: 0 zero,
// 1 record number, 4 bytes per key with duplicates (its duplicate sequence value), 2 bytes
// stored length, then the stored (possibly compressed) record.
//
// The slot walkers check every header and length against the used length and the usable
// block size before use; the block operations act on the current indexed file.
#include <cstdint>
#include <ctime>
#include <optional>

#include "engine/files/os/os_file.h"
#include "engine/files/protocol/fap_status.h"

namespace zep::engine {

struct DataSlotPlaces;   // engine/files/indexed/tree/format.h
struct IndexedFilePart;  // engine/files/indexed/tree/format.h

inline constexpr uint32_t kDataBlockHeaderSize = 8;
inline constexpr uint32_t kDataUsedLengthOffset = 6;
inline constexpr uint32_t kMaximumRecordNumber = 255;

inline constexpr FapStatus kStatusRecordCountFull = FapStatusOf(24, 3);
inline constexpr FapStatus kStatusRecordFitsNoBlock = FapStatusOf(97);

// Size of a slot's header before the stored record.
constexpr uint32_t SlotHeaderSize(uint32_t duplicateKeys) { return 4 + 4 * duplicateKeys; }

// One record slot of a data block.
struct DataSlot {
  uint32_t offset = 0;  // of the slot in the block
  uint32_t size = 0;    // header and stored record
  uint32_t storedLength = 0;
  uint8_t number = 0;
};

// ---- Slot walkers (pure; `usable` is the usable block size) ----
// The used length when the block is a data block whose used length is within its limits.
bool DataBlockUsedLength(const uint8_t* block, uint32_t usable, uint32_t* used);
// Finds the slot of a record number. False on a missing record or any malformed slot.
bool FindRecordSlot(const uint8_t* block, uint32_t usable, uint32_t duplicateKeys, uint8_t number, DataSlot* slot);
// FindRecordSlot of data block `blockNumber` (its bytes `block`) through the slot places kept
// for it, which must describe these bytes if they name the block with the same used length: the
// walk goes on from where it stopped last, and a record it has passed is found at once (a block
// the places do not name yet is only noted, and walked as FindRecordSlot walks). Where the places
// do not give the record, FindRecordSlot answers: the answer is always its own.
bool FindRecordSlotThrough(DataSlotPlaces* places, uint32_t blockNumber, const uint8_t* block, uint32_t usable,
                           uint32_t duplicateKeys, uint8_t number, DataSlot* slot);
// Chooses the number and place of a new record: 1 in an empty block, else the last number + 1
// at the end, else the lowest number of the last gap before the slot that follows it.
// *full when every number 1-255 is taken. False on a malformed block.
bool ChooseRecordNumber(const uint8_t* block, uint32_t usable, uint32_t duplicateKeys, uint8_t* number,
                        uint32_t* offset, bool* full);
// Makes the slot at `offset` `newSize` bytes long (0 removes it; a slot at the used length is
// inserted), moving the following slots and adjusting the used length.
void ResizeSlot(uint8_t* block, uint32_t offset, uint32_t oldSize, uint32_t newSize);

// ---- Record operations on the current indexed file ----
// The record's duplicate sequence values, one 4-byte value per key with duplicates.
struct RecordAddress {
  uint32_t block = 0;  // 0: none
  uint8_t number = 0;
};

// Stores a new record (address.block 0) or replaces the record at `address`, which may move.
// `record` is as the file holds it (translated); it is compressed when the file says so.
// `duplicates` holds 4 bytes per key with duplicates. `appending`: the connector's last WRITE
// appended at the end of the file's only key. Answers the record's final address.
FapStatus PutRecord(const uint8_t* record, uint32_t length, const uint8_t* duplicates, bool appending,
                    RecordAddress* address);

// A record found: the data block stays locked until ReleaseFoundRecord, and its bytes, read
// where the pool left them (FetchBlockToRead), are read only until then.
struct FoundRecord {
  uint8_t* block = nullptr;
  const uint8_t* bytes = nullptr;
  DataSlot slot;
  const uint8_t* Duplicates() const { return bytes + slot.offset + 2; }
  const uint8_t* Stored() const { return bytes + slot.offset + slot.size - slot.storedLength; }
};
// 98,38 (98,57 during a lock-free read) when the record is not where its address says. A file
// that no other process writes, without atomic updates, keeps the slot places of the data
// blocks its reads walk (FindRecordSlotThrough); every change of a data block forgets them.
FapStatus GetRecord(RecordAddress address, FoundRecord* found);
// Whether reads keep slot places (they do unless a test compares the answers without them).
void KeepDataSlotPlaces(bool keep);
// Forgets every slot place the file kept (another process may change its blocks).
void DropSlotPlaces(IndexedFilePart* part);
// What a hint of a record's pages found, for the hint of its bytes after (PrefetchRecordBytes).
struct RecordPrefetch {
  uint32_t block = 0;     // 0: nothing (the bytes' hint looks the block up)
  uint64_t position = 0;  // where the block lies in the file, which the pool did not hold
};
// A hint that the record at `address` is to be read soon, before the hint of its bytes: the
// translations of the pages of its data block up to where the record can end at the most, and
// the places of its slots where they are kept. Not given for a block within one page that is
// read meanwhile (`readMeanwhile`, 0: none): that read looks the translation up. *found notes a
// block that the pool does not hold and that is not read meanwhile.
void PrefetchRecordPages(RecordAddress address, uint32_t readMeanwhile, RecordPrefetch* found);
// A hint that the record at `address` is to be read soon (MappedBlockToPrefetch): the bytes of
// its data block up to where the record can end at the most, past slots of all lower numbers,
// or, where the block's slot places are kept, the block's header and its slot, or the slots from
// where the walk of the block goes on. A block that `pages` (the hint of the record's pages, or
// null) found is not looked up in the pool again.
void PrefetchRecordBytes(RecordAddress address, const RecordPrefetch* pages = nullptr);
void ReleaseFoundRecord(FoundRecord* found);

// Removes the record at the address and writes its block.
FapStatus RemoveRecord(RecordAddress address);

// ---- Checks and records of the update bracket ----
struct IoKit;

inline constexpr FapStatus kStatusWriteRecordTooShort = FapStatusOf(97, 3);
inline constexpr FapStatus kStatusWriteRecordTooLong = FapStatusOf(97, 4);

// The record length of a WRITE or REWRITE (request field 30) against the file's record sizes:
// absent 90, above 65535 or the maximum 97,4, below the minimum 97,3.
FapStatus CheckRecordLength(std::optional<uint32_t> length, const IoKit& kit);

// Records a serious status in the kit's error fields with the local time `now`: class 30
// always, class 98 with a detail above 2 always, classes below 11 never, any other only on a
// file marked damaged that has no error recorded yet. True when recorded.
bool RecordFileError(FapStatus status, IoKit* kit, std::time_t now);

}  // namespace zep::engine
