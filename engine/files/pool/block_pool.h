#pragma once
// The block buffer pool: the one cache through which block-structured files are read and
// written. One memory area shared by all open files hands out buffers that hold one block
// each, keeps released blocks cached until their space is needed, writes modified blocks at
// once (shared files) or later (files no other process uses), and gathers neighbouring
// modified blocks of a file into one write. Every operation acts on the current physical
// file. Blocks are addressed by block number or by a 64-bit byte position. Runtime thread only.
//
// Invariants, between any two calls of the pool (the sanitizer and fuzz builds check them with
// ZEP_INVARIANT: P6 and P7 where the lists and rings are walked and changed, P1 to P5 over the
// whole pool, as CheckBufferPool does, when a file's buffers are discarded and when the pool is
// freed):
//   P1  Pool memory is a sequence of runs: a run's first and last units carry its size, and no
//       run crosses the end of a chunk.
//   P2  Every run is on exactly one list: a free run on the free list, a used run on the
//       recency list.
//   P3  A free run is not defined (it holds no block); a used run belongs to a file.
//   P4  A defined run is on its file's ring, and it is the only run of its hash chain that holds
//       its file's block at its address.
//   P5  A used run starts on a boundary of its file's footprint.
//   P6  The recency and free lists, the hash chains and the rings are linked both ways: the
//       neighbours of a linked run point back at it, and a run is hashed once.
//   P7  The runs on a file's ring are used runs of that file.
#include <cstdint>

#include "engine/files/descriptors/file_descriptors.h"
#include "engine/files/os/os_file.h"
#include "engine/files/protocol/fap_status.h"

namespace zep::engine {

inline constexpr uint32_t kPoolUnitSize = 512;
inline constexpr uint32_t kPoolDefaultSize = 256000;
inline constexpr uint32_t kPoolHashChains = 1024;
inline constexpr uint32_t kPoolMaxChunk = 2147483623u;
inline constexpr uint32_t kPoolMaxGathered = 1024;

// Statuses of the pool.
inline constexpr FapStatus kPoolBufferBusy = FapStatusOf(98, 52);  // locked, or no room
inline constexpr FapStatus kPoolNoNewBuffers = FapStatusOf(98, 57);
inline constexpr FapStatus kPoolTooSmall = FapStatusOf(94, 96);
inline constexpr FapStatus kPoolShortRead = FapStatusOf(98, 4);
inline constexpr FapStatus kPoolWrongHomeBlock = FapStatusOf(98, 61);
inline constexpr FapStatus kPoolChecksumMismatch = FapStatusOf(98, 62);
inline constexpr FapStatus kPoolNeverWritten = FapStatusOf(98, 64);

// IoBlockBuffer flags.
inline constexpr uint8_t kBufferFree = 0x02;
inline constexpr uint8_t kBufferOnRing = 0x04;
inline constexpr uint8_t kBufferDefined = 0x10;
inline constexpr uint8_t kBufferModified = 0x20;
inline constexpr uint8_t kBufferLocked = 0x40;
inline constexpr uint8_t kBufferInitialized = 0x80;
// ChunkFlags.
inline constexpr uint8_t kUnitFirstOfChunk = 0x80;
inline constexpr uint8_t kUnitLastOfChunk = 0x40;
inline constexpr uint8_t kUnitFirstOfPool = 0x20;
inline constexpr uint8_t kUnitLastOfPool = 0x10;

// WriteBuffer options.
inline constexpr uint32_t kWriteNow = 0x01;
inline constexpr uint32_t kWriteForget = 0x02;
inline constexpr uint32_t kWriteSequential = 0x04;
inline constexpr uint32_t kWriteKeyInfo = 0x08;

// FlushPfdtBuffers options.
inline constexpr uint32_t kFlushWriteBlocks = 0x01;
inline constexpr uint32_t kFlushCommitLater = 0x02;
inline constexpr uint32_t kFlushCommitNow = 0x04;

// Indexed files: InxFlags bits and block layout used by the pool.
inline constexpr uint8_t kPfiHasUnderfoot = 0x01;
inline constexpr uint8_t kPfiDeferOrLogWrites = 0x02;
inline constexpr uint8_t kPfiWriteBypassLog = 0x04;
inline constexpr uint8_t kPfiSkipUnderfootCheck = 0x08;
inline constexpr uint32_t kUnderfootSize = 10;
inline constexpr uint8_t kOrganisationIndexed = 6;

// The header of one 512-byte unit of buffer memory; a run's first unit describes the run.
struct IoBlockBuffer {
  IoBlockBuffer* lruNext;
  IoBlockBuffer* lruPrev;
  IoBlockBuffer* hashNext;
  IoBlockBuffer* hashPrev;
  uint8_t* block;
  IoPfdt* pfdt;
  struct {
    uint32_t blockNumber;
    uint32_t positionHigh;
  } base;
  uint8_t blockNumberSet;
  uint16_t validLength;
  uint8_t headByte;
  uint8_t inxType;
  uint8_t flags;
  uint8_t chunkFlags;
  uint32_t runSize;
  uint32_t unitIndex;
  IoBlockBuffer* ringNext;
  IoBlockBuffer* ringPrev;
};

struct PoolStatistics {
  uint64_t diskReads = 0;
  uint64_t bytesRead = 0;
  uint64_t diskWrites = 0;
  uint64_t bytesWritten = 0;
  uint64_t flushes = 0;
};

FapStatus InitBufferPool(uint32_t poolSize);
void FreeBufferPool();
bool BufferPoolExists();
const PoolStatistics& BufferPoolStatistics();

// Per-file limits, at OPEN: the file's footprint, capacity and multi-block writing.
FapStatus SetFileBufferLimits(uint32_t minimumBlocks);

FapStatus FetchBlock(uint32_t blockNumber, uint8_t** block);
FapStatus FetchShortBlock(uint32_t blockNumber, uint32_t length, uint8_t** block);
// As FetchBlock, for a caller that only reads the block, through *bytes, and releases it
// (ReleaseBuffer) before the file's next read and before it gives up the file lock. A data block
// that the pool forgets at its release (DataBlockMode 2), of a file read through its mapping that
// no other process writes meanwhile (it is not shared, or this process holds its file lock), is
// then read in place: *bytes points into the mapping and nothing is copied into the buffer.
// Otherwise *bytes is the block address. The pool's lists, statistics and statuses are those of
// FetchBlock.
FapStatus FetchBlockToRead(uint32_t blockNumber, uint8_t** block, const uint8_t** bytes);
FapStatus FetchPositionBlock(uint64_t position, uint8_t** block);
// Where the current file's block `blockNumber` lies in the file's read mapping, for a hint that
// it is to be fetched soon (OsPrefetchBytes), so that the copy of the miss, or the reader of a
// block read in place, waits less: its `*length` bytes (the block size) there, at `*position`
// of the file (for OsMappedToPrefetch later: the mapping may move). Null when the pool holds the
// block, when the file is not read through its mapping or the atomic-I/O log redirects its
// reads, and when the mapping does not reserve the whole block. The pool's lists, contents and
// statistics are left as they are.
const uint8_t* MappedBlockToPrefetch(uint32_t blockNumber, uint32_t* length, uint64_t* position);
FapStatus InitializeBuffer(uint32_t blockNumber, uint8_t** block);
FapStatus InitializePositionBlock(uint64_t position, uint8_t** block);
FapStatus InitializeBufferRun(uint32_t firstBlock, uint32_t* count, uint8_t** blocks);
FapStatus WriteBuffer(uint8_t* block, uint32_t options);
FapStatus WriteBufferRun(uint32_t count, uint8_t** blocks, uint32_t options);
void ReleaseBuffer(uint8_t* block);
void ReleaseBufferAndDiscard(uint8_t* block);
FapStatus FlushPfdtBuffers(uint32_t options);
void DiscardPfdtBuffers();
void DiscardBlockRange(uint32_t firstBlock, uint32_t count);
void DiscardBlocksOfTypes(uint32_t typeSet);
void DiscardKeyBlocksOfTypes(uint32_t typeSet, uint8_t headByte);
uint32_t GetOriginalBlockNumber(uint8_t* block);
uint16_t GetBufferValidLength(uint8_t* block);
void SetBufferValidLength(uint8_t* block, uint16_t length);
// Fills the underfoot's log fields and checksum before a write (indexed files with underfoots).
void UpdateUnderfoot(IoBlockBuffer* buffer);
// Closes the physical file's operating-system file, traced as "OsClose" with IODISK bit 0x010.
FapStatus OsCloseTraced(IoPfdt* pfdt);
uint16_t BlockChecksum(const uint8_t* blockStart, const uint8_t* underfootStart);

// What the pool asks of the indexed layer about a file with underfoots: whether a block lies
// in its log area (an image there names another home block), and the report of an integrity
// failure (the key information's damaged flag). Installed once by the indexed layer.
// While the file's atomic-I/O log is active, the pool redirects blocks through the log map:
// `hasLogMap` tells whether the file has one, `logBlockFor` translates a home block number.
enum class LogLookup : uint8_t {
  kRead,           // the block of the newest image of any logged operation, else the home block
  kWriteExisting,  // the block given to it in the current operation, else the home block
  kWriteAssign,    // the same, else a new entry at the next log-area block; the image is written
  kPreassign,      // as kWriteAssign, but the image is only assigned (written later)
};
struct LogBlockAnswer {
  uint32_t logBlock = 0;
  uint16_t operation = 0;  // the current operation (writing)
  uint16_t sequence = 0;   // the image's sequence number in it (writing, 0 at the home block)
};
struct IndexedBlockHooks {
  bool (*inLogArea)(const IoPfdt* pfdt, uint32_t blockNumber) = nullptr;
  void (*integrityFailure)(IoPfdt* pfdt) = nullptr;
};
void SetIndexedBlockHooks(const IndexedBlockHooks& hooks);
// Installed by the atomic-I/O log before it gives a file its map.
struct LogRedirectionHooks {
  bool (*hasLogMap)(const IoPfdt* pfdt) = nullptr;
  // False when no entry can be made (the map or the log area is full).
  bool (*logBlockFor)(IoPfdt* pfdt, uint32_t homeBlock, LogLookup how, LogBlockAnswer* answer) = nullptr;
  // The file's LogState (0 without a log): a block written while operations are logged keeps
  // the operation number its underfoot carries.
  uint8_t (*logState)(const IoPfdt* pfdt) = nullptr;
};
void SetLogRedirectionHooks(const LogRedirectionHooks& hooks);

// A logged block could not be given a log-area block: the map or the area is full.
inline constexpr FapStatus kPoolLogFull = FapStatusOf(98, 63);

// The current file's writes go to its log area (indexed, with underfoots, deferring or logging
// writes, not bypassing the log, and a log map).
bool BlockLogActive();
// Gives a buffer its log-area block at once (marking it modified), so that what is encoded in
// it can count that block; its write then goes there.
FapStatus PreassignLogBlock(uint8_t* block);
// Gives every modified block of the current file whose writes go to its log area its log-area
// block now, as PreassignLogBlock does, in the order a flush walks them: the images of an
// operation then go out with the image that ends it, in one gathered write.
FapStatus AssignLogBlocksAhead();
// Turns a buffer holding a log image back into its home block (when the log is applied): it is
// hashed under the home number its underfoot names, with the image flags and the checksum
// cleared, and the caller's write then goes to the home block. A cached copy of the home block
// is forgotten. 98,52 when that copy is locked or the address is not a defined block.
FapStatus ConvertLogBlockToOriginal(uint8_t* block);

// For tests and diagnostics: the buffer of a block address of the current file (or null),
// and a check of the pool's invariants (false with the first broken one described).
IoBlockBuffer* FindBufferOfBlock(uint8_t* block);
bool CheckBufferPool(const char** broken);

}  // namespace zep::engine
