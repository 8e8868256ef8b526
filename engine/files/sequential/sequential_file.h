#pragma once
// The sequential organisation (organisation 2): line sequential files (type 1), text with one
// record per line ended by a carriage return and printer-style advancing (line feeds and form
// feeds), and binary sequential files (type 2) of fixed records back to back or of variable
// records framed by a 4-byte little-endian length before and after the data. Print files are
// line files opened with advancing control: they keep a line counter and the page settings
// of the OPEN. Records are appended at the file's end; processes that share a file serialise
// their appends through a lock of the end of the file. A disk file that no other process uses
// is read and written in large blocks (blocked access): its appends are gathered into runs of
// whole blocks of up to 64 KB, written when a run is full, the file is closed or read, or
// another connector opens it; REWRITEs go through the block buffer pool.
#include <cstdint>
#include <vector>

#include "engine/files/descriptors/file_descriptors.h"
#include "engine/files/protocol/fap_status.h"
#include "engine/files/sequential/device_buffer.h"

namespace zep::engine {

// Statuses of the organisation.
inline constexpr FapStatus kSeqStatusAtEnd = 16;              // 10
inline constexpr FapStatus kSeqStatusBadRequest = 144;        // 90
inline constexpr FapStatus kSeqStatusNoPosition = 150;        // 96
inline constexpr FapStatus kSeqStatusNoRecordRead = 67;       // 43
inline constexpr FapStatus kSeqStatusTerminatorInData = 407;  // 97,1
inline constexpr FapStatus kSeqStatusFirstTooShort = 569;     // 39,2
inline constexpr FapStatus kSeqStatusFirstTooLong = 825;      // 39,3
inline constexpr FapStatus kSeqStatusMalformed = 1593;        // 39,6
inline constexpr FapStatus kSeqStatusRecordTooShort = 919;    // 97,3
inline constexpr FapStatus kSeqStatusRecordTooLong = 1175;    // 97,4
inline constexpr FapStatus kSeqStatusRecordCut = 1687;        // 97,6 (in Info)
inline constexpr FapStatus kSeqStatusOtherLength = 1943;      // 97,7
inline constexpr FapStatus kSeqStatusBadOpenFlags = 8596;     // 94,33
inline constexpr FapStatus kSeqStatusBadRecordSizes = 8852;   // 94,34
inline constexpr FapStatus kSeqStatusBadMaximum = 9108;       // 94,35
inline constexpr FapStatus kSeqStatusBadBlockSizes = 9620;    // 94,37
inline constexpr FapStatus kSeqStatusBadFileType = 9876;      // 94,38
inline constexpr FapStatus kSeqStatusBadCollSeq = 10132;      // 94,39
inline constexpr FapStatus kSeqStatusLockLimit = 26516;       // 94,103
inline constexpr FapStatus kSeqStatusInterrupted = 131376;
inline constexpr FapStatus kSeqStatusLengthsDiffer = 11928;   // 98: trailing length differs
inline constexpr FapStatus kSeqStatusLengthTooLarge = 12184;  // 98: a length of 65536 or more

inline constexpr uint8_t kSeqTypeLine = 1;
inline constexpr uint8_t kSeqTypeBinary = 2;

// Mode flags of a sequential file.
inline constexpr uint32_t kSeqVariable = 0x01;
inline constexpr uint32_t kSeqPrintFile = 0x02;
inline constexpr uint32_t kSeqLineFeedPending = 0x04;
inline constexpr uint32_t kSeqExisted = 0x08;
inline constexpr uint32_t kSeqDevice = 0x10;
inline constexpr uint32_t kSeqPadWithSpaces = 0x40;
inline constexpr uint32_t kSeqTrimSpaces = 0x80;

// PrintFlags bits read here.
inline constexpr uint32_t kPrintAutoLineFeed = 0x10;
inline constexpr uint32_t kPrintNoFormFeed = 0x40;
inline constexpr uint32_t kPrintWrapExact = 0x80;
inline constexpr uint32_t kPrintTopOfFormRaw = 0x100;
inline constexpr uint32_t kPrintTopOfForm = 0x200;

// The physical part of a sequential file.
struct SequentialFilePart : OrganisationPart {
  uint8_t fileType = kSeqTypeBinary;
  uint32_t maxRecord = 0;
  uint32_t minRecord = 0;
  uint32_t blockSize = 0;
  uint64_t fileSize = 0;
  uint32_t modeFlags = 0;
  std::vector<uint8_t> tabStops;  // ascending columns; empty: tabs are kept
  uint32_t columns = 0;
  uint32_t lines = 0;
  uint32_t wrapColumn = 0;
  uint32_t printFlags = 4;
  // Blocked access (while no other process uses the file): blocks of the pool's block size
  // for this file, at byte positions that are multiples of it.
  bool blocked = false;
  // A failed append may have left bytes of its record behind the file's end on the disk:
  // CLOSE cuts the file back to its size.
  bool bytesBeyondEnd = false;
  // Blocked access gathers appended bytes here, from gatheredStart (the file's end on the
  // disk) to fileSize, and writes them in runs of whole blocks of up to 64 KB; before the
  // file is read, rewritten, opened again or closed, the rest reaches the disk.
  std::vector<uint8_t> gathered;
  uint64_t gatheredStart = 0;
  // The read-ahead stream buffer: bytes of the file from cacheStart; a fill of the stream
  // road reads up to readAhead bytes.
  std::vector<uint8_t> cache;
  uint64_t cacheStart = 0;
  uint32_t readAhead = 16384;
  // The bytes of the record a WRITE composes (data, terminator and advancing).
  std::vector<uint8_t> composed;
  // A device file (a pipe, a printer, a terminal or a serial port) is read and written
  // through its device buffer and the device services.
  bool usesDeviceBuffer = false;
  DeviceBuffer device;
};

// The logical part.
struct SequentialConnectorPart : OrganisationPart {
  uint64_t position = 0;
  uint64_t lastReadPosition = 0;
  uint32_t lastReadLength = 0;
  uint64_t lastReadStoredLength = 0;  // bytes of the last record read in the file (a line: up to its terminator)
  uint8_t readState = 0;              // 0 no position, 2 positioned, 4 end of file reached
  uint32_t lineCounter = 0;
  bool recordRead = false;
};

// The request routines (on the current message and the current descriptors).
FapStatus SequentialOpen(uint8_t* recordArea);
FapStatus SequentialClose(uint8_t* recordArea);
FapStatus SequentialCloseReel(uint8_t* recordArea);
FapStatus SequentialReadNext(uint8_t* recordArea);
FapStatus SequentialRewriteLast(uint8_t* recordArea);
FapStatus SequentialWriteNext(uint8_t* recordArea);
FapStatus SequentialUnlock(uint8_t* recordArea);
FapStatus SequentialEstablish(uint8_t* recordArea);
FapStatus SequentialRelease(uint8_t* recordArea);

// Decoded advancing of a WRITE: flags 0x01 lines, 0x04 page, 0x80 after the record.
struct Advancing {
  uint32_t flags = 0;
  uint32_t count = 0;
};
Advancing DecodeAdvancing(uint32_t advFlg);

void RegisterSequentialFileMethod();

}  // namespace zep::engine
