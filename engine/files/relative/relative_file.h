#pragma once
// The relative organisation (organisation 4): an array of fixed-size record slots addressed by
// the record number n >= 1. With M the maximum record size every slot is S = M + 4 bytes: a
// 2-byte little-endian record length, a 0 byte, a byte that is 1 when the slot holds a record,
// then M data bytes. Record n occupies bytes (n - 1) * S to n * S - 1; there is no header.
// Slots go through the block buffer pool. A file that this process alone uses and that has a
// block size is block-addressed: slots are packed across blocks of that size, which stay cached
// and are written behind. Every other file is position-addressed: each slot is a buffer of its
// own at its byte position, written at once and forgotten after every request, so a file shared
// with other processes always shows their changes; every slot has its own record lock range.
// A WRITE beyond the end writes only the new slot: the slots between the old end and it are a
// gap of the file, which reads back as zero bytes (empty slots).
#include <cstdint>
#include <vector>

#include "engine/files/descriptors/file_descriptors.h"
#include "engine/files/protocol/fap_status.h"

namespace zep::engine {

// Statuses of the organisation (besides those it shares with program files).
inline constexpr FapStatus kRelStatusDuplicate = 34;            // 22
inline constexpr FapStatus kRelStatusNoCurrentRecord = 67;      // 43
inline constexpr FapStatus kRelStatusLockRangeOverflow = 1060;  // 24,4
inline constexpr FapStatus kRelStatusMinimumDiffers = 569;      // 39,2
inline constexpr FapStatus kRelStatusMaximumDiffers = 825;      // 39,3
inline constexpr FapStatus kRelStatusRecordShort = 1431;        // 97,5 (in Info)
inline constexpr FapStatus kRelStatusRecordCut = 1687;          // 97,6 (in Info)
inline constexpr FapStatus kRelStatusDataCut = FapStatusOf(98, 43);
inline constexpr FapStatus kRelStatusHeaderCut = FapStatusOf(98, 44);
inline constexpr FapStatus kRelStatusDamagedSlot = FapStatusOf(98, 45);
inline constexpr FapStatus kRelStatusBadCollSeq = 10132;  // 94,39
inline constexpr FapStatus kRelStatusInterrupted = 131376;

inline constexpr uint32_t kRelSlotHeaderSize = 4;

// KeyPositionState of a connector.
enum class RelPosition : uint8_t {
  None = 0,
  RecordRead = 1,
  Started = 3,
  PastEnd = 4,
  BeforeStart = 5,
  Opened = 6,
};

// The physical part of a relative file.
struct RelativeFilePart : OrganisationPart {
  uint32_t maxRecord = 0;
  uint32_t minRecord = 0;
  uint32_t slotSize = 0;
  uint64_t recordCount = 0;
  // The terminator variant (input only): 1 or 2 terminator bytes after each record's data
  // in place of the four header bytes before it; 0 for the header form.
  uint32_t terminators = 0;
  // Whether slots go through the pool (a slot size above the pool's largest block does not).
  bool pooled = false;
  std::vector<uint8_t> slotBuffer;  // the slot of the current request
};

// The logical part.
struct RelativeConnectorPart : OrganisationPart {
  RelPosition state = RelPosition::None;
  uint32_t current = 0;  // slot index of the current record (after WRITE NEXT: the next slot)
  bool currentValid = false;
};

FapStatus RelativeOpen(uint8_t* recordArea);
FapStatus RelativeClose(uint8_t* recordArea);
FapStatus RelativeStart(uint8_t* recordArea);
FapStatus RelativeReadRandom(uint8_t* recordArea);
FapStatus RelativeReadNext(uint8_t* recordArea);
FapStatus RelativeReadPrevious(uint8_t* recordArea);
FapStatus RelativeWriteRandom(uint8_t* recordArea);
FapStatus RelativeWriteNext(uint8_t* recordArea);
FapStatus RelativeRewriteRandom(uint8_t* recordArea);
FapStatus RelativeRewriteLast(uint8_t* recordArea);
FapStatus RelativeDeleteRandom(uint8_t* recordArea);
FapStatus RelativeDeleteLast(uint8_t* recordArea);
FapStatus RelativeUnlock(uint8_t* recordArea);
FapStatus RelativeEstablish(uint8_t* recordArea);
FapStatus RelativeRelease(uint8_t* recordArea);

void RegisterRelativeFileMethod();

}  // namespace zep::engine
