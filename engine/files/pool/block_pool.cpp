#include "engine/files/pool/block_pool.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/base/diagnostic_log.h"
#include "engine/base/memory_cells.h"
#include "engine/core/file_activity.h"
#include "engine/core/invariant.h"
#include "engine/files/os/file_settings.h"
#include "engine/files/os/os_file.h"
#include "engine/files/pool/block_trace.h"
#include "engine/files/trace/io_trace.h"

namespace zep::engine {

namespace {

constexpr uintptr_t kPoolOwnerTag = 0x49425000;  // "InitBufferPool"

// The heads of the pool's lists, followed in the same memory cell by the unit headers.
struct PoolControl {
  IoBlockBuffer lruHead;
  IoBlockBuffer freeHead;
  IoBlockBuffer hashHeads[kPoolHashChains];
  // IoBlockBuffer units[unitCount] follow.
};

struct Pool {
  PoolControl* control = nullptr;
  IoBlockBuffer* units = nullptr;
  uint32_t unitCount = 0;
  uint32_t size = 0;
  std::vector<uint8_t*> chunks;
  std::vector<uint32_t> chunkSizes;
  IoTraceSet* trace = nullptr;
  uint32_t traceMask = 0;
  // The marks of the steal's search: a run is marked when its entry equals `scan`, the number
  // of the search under way (never 0). A new search forgets the marks of the last by counting
  // on, without touching the headers of the runs.
  std::vector<uint32_t> scanMarks;
  uint32_t scan = 0;
};

Pool pool;
PoolStatistics statistics;
IndexedBlockHooks indexedHooks;
LogRedirectionHooks logHooks;

constexpr uint8_t kBlockImageFlag = 0x40;      // byte 1 / InxType: the block is a log image
constexpr uint8_t kBlockLastImageFlag = 0x20;  // the image is the last of its operation

uint32_t UnitsOf(uint32_t bytes) { return (bytes + kPoolUnitSize - 1) / kPoolUnitSize; }

// A 98,n status raised here goes to the error-98 log under the module's name.
FapStatus Report98(FapStatus status, int line) { return LogError98(status, "iodisk", line, nullptr); }
#define POOL98(status) Report98((status), __LINE__)

// The IODISK trace set when its mask has the bit, else null.
IoTraceSet* Traced(uint32_t bit) { return (pool.traceMask & bit) ? pool.trace : nullptr; }

long BlockNumberOf(const IoBlockBuffer* run) { return static_cast<long>(run->base.blockNumber); }
unsigned long TraceAddressOf(const void* p) { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)); }

// P1 to P5 over the whole pool (the sanitizer and fuzz builds).
void CheckWholePool() {
#if ZEP_INVARIANT_CHECKS
  const char* broken = "";
  if (!CheckBufferPool(&broken)) InvariantBroken("P1-P5", broken, __FILE__, __LINE__);
#endif
}

// ---- Circular lists ----

void LruInit(IoBlockBuffer* head) { head->lruNext = head->lruPrev = head; }
void LruUnlink(IoBlockBuffer* run) {
  ZEP_INVARIANT("P6", run->lruPrev->lruNext == run && run->lruNext->lruPrev == run);
  run->lruPrev->lruNext = run->lruNext;
  run->lruNext->lruPrev = run->lruPrev;
  run->lruNext = run->lruPrev = nullptr;
}
void LruInsertAfter(IoBlockBuffer* at, IoBlockBuffer* run) {
  run->lruNext = at->lruNext;
  run->lruPrev = at;
  at->lruNext->lruPrev = run;
  at->lruNext = run;
}
void LruPushHead(IoBlockBuffer* head, IoBlockBuffer* run) { LruInsertAfter(head, run); }
void LruPushTail(IoBlockBuffer* head, IoBlockBuffer* run) { LruInsertAfter(head->lruPrev, run); }

// Chains are chosen by a multiplicative hash of the block number: position-addressed files
// key their blocks by byte position, which the low bits alone would put on a handful of chains.
IoBlockBuffer* HashHead(uint32_t blockNumber) {
  static_assert(kPoolHashChains == 1024, "the hash takes the top 10 bits of the product");
  return &pool.control->hashHeads[(blockNumber * 2654435761u) >> 22];
}

void HashInsert(IoBlockBuffer* run) {
  ZEP_INVARIANT("P6", !(run->flags & kBufferDefined));
  IoBlockBuffer* head = HashHead(run->base.blockNumber);
  run->hashNext = head->hashNext;
  run->hashPrev = head;
  head->hashNext->hashPrev = run;
  head->hashNext = run;
  run->flags |= kBufferDefined;
}

// Leaving the hash chain forgets what the run holds: it is neither defined nor modified.
void HashRemove(IoBlockBuffer* run) {
  if (!(run->flags & kBufferDefined)) return;
  ZEP_INVARIANT("P6", run->hashPrev->hashNext == run && run->hashNext->hashPrev == run);
  run->hashPrev->hashNext = run->hashNext;
  run->hashNext->hashPrev = run->hashPrev;
  run->hashNext = run->hashPrev = nullptr;
  run->flags &= ~(kBufferDefined | kBufferModified);
}

[[gnu::always_inline]] inline void RingUnlink(IoBlockBuffer* run) {
  if (!(run->flags & kBufferOnRing)) return;
  IoPfdt* pfdt = run->pfdt;
  ZEP_INVARIANT("P6", run->ringPrev->ringNext == run && run->ringNext->ringPrev == run);
  if (run->ringNext == run) {
    pfdt->buffers.ringHead = nullptr;
  } else {
    run->ringPrev->ringNext = run->ringNext;
    run->ringNext->ringPrev = run->ringPrev;
    if (pfdt->buffers.ringHead == run) pfdt->buffers.ringHead = run->ringNext;
  }
  run->ringNext = run->ringPrev = nullptr;
  run->flags &= ~kBufferOnRing;
}

// Links a run that is off its file's ring, as the new head or at the tail.
void RingLink(IoBlockBuffer* run, bool asHead) {
  IoPfdt* pfdt = run->pfdt;
  IoBlockBuffer* head = pfdt->buffers.ringHead;
  if (!head) {
    run->ringNext = run->ringPrev = run;
    pfdt->buffers.ringHead = run;
  } else {
    run->ringNext = head;
    run->ringPrev = head->ringPrev;
    head->ringPrev->ringNext = run;
    head->ringPrev = run;
    if (asHead) pfdt->buffers.ringHead = run;
  }
  run->flags |= kBufferOnRing;
}

// Moves a run inside its file's ring, neither its head nor its tail (so the ring holds three
// runs or more), to the tail, or to the head: as unlinking and linking it again would.
[[gnu::noinline]] void RingMove(IoBlockBuffer* run, bool asHead) {
  IoBlockBuffer*& head = run->pfdt->buffers.ringHead;
  run->ringPrev->ringNext = run->ringNext;
  run->ringNext->ringPrev = run->ringPrev;
  run->ringNext = head;
  run->ringPrev = head->ringPrev;
  head->ringPrev->ringNext = run;
  head->ringPrev = run;
  if (asHead) head = run;
}

// Links the run on its file's ring, as the new head or at the tail.
inline void RingInsert(IoBlockBuffer* run, bool asHead) {
  if (!(run->flags & kBufferOnRing)) return RingLink(run, asHead);
  // A run already at the place asked for, or at the other end of the ring, which only turns
  // the ring round by one: the head moves, the order stays, as unlinking and linking leave it.
  IoBlockBuffer*& head = run->pfdt->buffers.ringHead;
  if (asHead) {
    if (run == head) return;
    if (run == head->ringPrev) {
      head = run;
      return;
    }
  } else {
    if (run == head->ringPrev) return;
    if (run == head) {
      head = run->ringNext;
      return;
    }
  }
  RingMove(run, asHead);
}

// ---- Runs in memory ----

void SetRunSize(IoBlockBuffer* run, uint32_t bytes) {
  run->runSize = bytes;
  run[UnitsOf(bytes) - 1].runSize = bytes;
}

IoBlockBuffer* LastUnit(IoBlockBuffer* run) { return run + UnitsOf(run->runSize) - 1; }

IoBlockBuffer* NextRunInChunk(IoBlockBuffer* run) {
  IoBlockBuffer* last = LastUnit(run);
  return (last->chunkFlags & kUnitLastOfChunk) ? nullptr : last + 1;
}

IoBlockBuffer* PreviousRunInChunk(IoBlockBuffer* run) {
  if (run->chunkFlags & kUnitFirstOfChunk) return nullptr;
  IoBlockBuffer* last = run - 1;
  return last - (UnitsOf(last->runSize) - 1);
}

// A file's footprint is a power of two units (SetFileBufferLimits), so alignment is a mask.
uint32_t Footprint(const IoPfdt* pfdt) { return (pfdt->buffers.unitMask + 1); }
uint32_t AlignUnit(uint32_t index, uint32_t u) { return (index + u - 1) & ~(u - 1); }
bool IsAligned(uint32_t index, uint32_t u) { return (index & (u - 1)) == 0; }

// A run, of the size its first and last units give, goes to the head of the free list.
void PushFree(IoBlockBuffer* run) {
  run->flags = kBufferFree;
  run->pfdt = nullptr;
  LruPushHead(&pool.control->freeHead, run);
}

void MakeFree(IoBlockBuffer* run, uint32_t bytes) {
  SetRunSize(run, bytes);
  PushFree(run);
}

bool IsIndexed(const IoPfdt* pfdt) { return pfdt->organisation == kOrganisationIndexed; }
bool IsUnshared(const IoPfdt* pfdt) { return (pfdt->flags & (kPfFileSingleUser | kPfFileAssignedExclusive)) != 0; }
// No other process writes the file now: it is not shared, or this process holds its file lock.
bool WritersKeptOut(const IoPfdt* pfdt) {
  return IsUnshared(pfdt) || (pfdt->flags & (kPfModifyLockHeld | kPfReadLockHeld)) != 0;
}
bool HasUnderfoot(const IoPfdt* pfdt) { return IsIndexed(pfdt) && (pfdt->buffers.inxFlags & kPfiHasUnderfoot); }
bool IsDataBlock(const IoBlockBuffer* run) {
  uint8_t type = run->inxType & 0x0F;
  return IsIndexed(run->pfdt) && (type == 6 || type == 7);
}

uint8_t* Underfoot(IoBlockBuffer* run) { return run->block + run->pfdt->buffers.blockSize - kUnderfootSize; }
const uint8_t* UnderfootOf(const IoBlockBuffer* run, const uint8_t* bytes) {
  return bytes + run->pfdt->buffers.blockSize - kUnderfootSize;
}

// The operating-system calls of the pool, traced with their lengths (bit 0x010).
FapStatus DskRead(OsFileParms* file, uint64_t position, void* buffer, uint32_t* length) {
  IoTraceSet* set = Traced(0x010);
  if (set)
    IoTraceEntry(set, "OsDskRead", "Position=%llu, Length=%u", static_cast<unsigned long long>(position), *length);
  FapStatus status = OsDskRead(file, position, buffer, length);
  if (set) IoTraceExit(set, "OsDskRead", "Length=%u", static_cast<int32_t>(status), *length);
  return status;
}

FapStatus DskWrite(OsFileParms* file, uint64_t position, const void* buffer, uint32_t* length) {
  IoTraceSet* set = Traced(0x010);
  if (set)
    IoTraceEntry(set, "OsDskWrite", "Position=%llu, Length=%u", static_cast<unsigned long long>(position), *length);
  FapStatus status = OsDskWrite(file, position, buffer, length);
  if (set) IoTraceExit(set, "OsDskWrite", "Length=%u", static_cast<int32_t>(status), *length);
  return status;
}

// The lines DskWrite would have traced for one block of a gathered write.
void TraceDskWrite(uint64_t position, uint32_t length, FapStatus status, uint32_t written) {
  if (IoTraceSet* set = Traced(0x010)) {
    IoTraceEntry(set, "OsDskWrite", "Position=%llu, Length=%u", static_cast<unsigned long long>(position), length);
    IoTraceExit(set, "OsDskWrite", "Length=%u", static_cast<int32_t>(status), written);
  }
}

FapStatus CommitFile(OsFileParms* file) {
  IoTraceSet* set = Traced(0x010);
  if (set) IoTraceEntry(set, "OsCommitFile", "%s", "");
  FapStatus status = OsCommitFile(file);
  if (set) IoTraceExit(set, "OsCommitFile", nullptr, static_cast<int32_t>(status));
  return status;
}

// The summary line of an indexed block read or written (bit 0x002): its first six bytes and
// its ten underfoot bytes; and its hex dump (bit 0x400), 32 bytes a line, for blocks outside the
// log map and the log area unless bit 0x002 asks for every block. `what` is "read: ", "write:" or "wrmul:".
[[gnu::noinline]] void TraceIndexedBlockLines(const char* what, const IoBlockBuffer* run, FapStatus status) {
  if (!IsIndexed(run->pfdt)) return;
  const uint8_t* b = run->block;
  const uint32_t blockSize = run->pfdt->buffers.blockSize;
  const long number = BlockNumberOf(run);
  const int shown = static_cast<int>(status);
  if (IoTraceSet* set = Traced(0x002)) {
    const uint8_t* u = b + blockSize - kUnderfootSize;
    IoTraceText(set,
                "Indexed %s Status=%d; Block#=%2ld; Block=%02x %02x %02x%02x%02x%02x ... %02x%02x%02x%02x %02x%02x "
                "%02x%02x %02x%02x\n",
                what, shown, number, b[0], b[1], b[2], b[3], b[4], b[5], u[0], u[1], u[2], u[3], u[4], u[5], u[6], u[7],
                u[8], u[9]);
  }
  IoTraceSet* set = Traced(0x400);
  if (!set) return;
  // A block of the log map is of type 10; the log area's blocks lie where the file says.
  const bool inLog = (run->inxType & 0x0F) == 10 || (indexedHooks.inLogArea && run->blockNumberSet &&
                                                     indexedHooks.inLogArea(run->pfdt, run->base.blockNumber));
  if (inLog && !(pool.traceMask & 0x002)) return;
  IoTraceText(set, "Block %s Status=%d; Block#=%2ld:", what, shown, number);
  for (uint32_t offset = 0; offset < blockSize; offset += 32) {
    char line[128];
    int used = std::snprintf(line, sizeof line, "%4x:", offset);
    for (uint32_t pair = 0; pair < 16 && offset + 2 * pair < blockSize; ++pair) {
      const uint32_t at = offset + 2 * pair;
      const uint8_t second = at + 1 < blockSize ? b[at + 1] : 0;
      used += std::snprintf(line + used, sizeof line - used, "%s%02x%02x", pair == 8 ? "  " : " ", b[at], second);
    }
    IoTraceText(set, "\n%s", line);
  }
  IoTraceText(set, "\n");
}

inline void TraceIndexedBlock(const char* what, const IoBlockBuffer* run, FapStatus status) {
  if (pool.traceMask & 0x402) TraceIndexedBlockLines(what, run, status);
}

bool HasLogMap(const IoPfdt* pfdt) { return HasUnderfoot(pfdt) && logHooks.hasLogMap && logHooks.hasLogMap(pfdt); }
// Underfoot, deferring or logging writes, not bypassing the log, and a map.
inline bool LogActive(const IoPfdt* pfdt) {
  return IsIndexed(pfdt) && (pfdt->buffers.inxFlags & 7) == (kPfiHasUnderfoot | kPfiDeferOrLogWrites) &&
         HasLogMap(pfdt);
}
uint32_t LogLookupOf(IoPfdt* pfdt, uint32_t homeBlock, LogLookup how) {
  LogBlockAnswer answer;
  if (!logHooks.logBlockFor(pfdt, homeBlock, how, &answer)) return homeBlock;
  return answer.logBlock;
}

uint32_t ReadBigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
void WriteBigEndian32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 24);
  p[1] = static_cast<uint8_t>(value >> 16);
  p[2] = static_cast<uint8_t>(value >> 8);
  p[3] = static_cast<uint8_t>(value);
}

// The place in the file of the block a fetch names by number (and high half, position-addressed).
uint64_t FilePositionOf(const IoPfdt* pfdt, uint32_t blockNumber, uint32_t positionHigh) {
  return (pfdt->flags & kPfBlockAddressed) ? uint64_t{blockNumber} * pfdt->buffers.positioningSize
                                           : (uint64_t{positionHigh} << 32) | blockNumber;
}

// The run's place in the file.
uint64_t PositionOf(const IoBlockBuffer* run) {
  return FilePositionOf(run->pfdt, run->base.blockNumber, run->base.positionHigh);
}

[[gnu::noinline]] void TracePositionLines(IoTraceSet* set, const IoBlockBuffer* run, uint64_t position) {
  IoTraceEntry(set, "ReadWriteInitialization", "Block#=%ld", BlockNumberOf(run));
  IoTraceExit(set, "ReadWriteInitialization", "Position=%llu", 0, static_cast<unsigned long long>(position));
}

inline void TracePosition(const IoBlockBuffer* run, uint64_t position) {
  if (IoTraceSet* set = Traced(0x008)) TracePositionLines(set, run, position);
}

uint64_t ReadWriteInitialization(const IoBlockBuffer* run) {
  const uint64_t position = PositionOf(run);
  TracePosition(run, position);
  return position;
}

// The run leaves hash chain, recency list and ring and goes to the head of the free list.
void DiscardBuffer(IoBlockBuffer* run) {
  HashRemove(run);
  RingUnlink(run);
  if (run->lruNext) LruUnlink(run);
  PushFree(run);
}

// A released run goes to the head of the recency list and the tail of its file's ring.
void ReturnBufferToLru(IoBlockBuffer* run) {
  run->flags &= ~kBufferLocked;
  if (run->lruNext) LruUnlink(run);
  LruPushHead(&pool.control->lruHead, run);
  RingInsert(run, false);
}

// ---- Reading and writing runs ----

// `inPlace` (when given, and the whole block is read): the read may leave the bytes in the
// file's read mapping, where *inPlace then points. `kTraced`: the pool traces something, and
// the position and the operating-system read are traced as their bits ask.
template <bool kTraced>
FapStatus ReadDataOnce(IoBlockBuffer* run, uint32_t length, const uint8_t** inPlace) {
  uint32_t count = length;
  const uint64_t position = kTraced ? ReadWriteInitialization(run) : PositionOf(run);
  FapStatus status = 0;
  const uint8_t* mapped =
      inPlace && length == run->pfdt->buffers.blockSize ? OsDskReadInPlace(&run->pfdt->os, position, length) : nullptr;
  if (mapped)
    *inPlace = mapped;
  else if (kTraced)
    status = DskRead(&run->pfdt->os, position, run->block, &count);
  else
    status = OsDskRead(&run->pfdt->os, position, run->block, &count);
  if (FileActivityWanted(kActivityReads)) {
    const std::string& name = run->pfdt->os.name;
    ReportFileActivity({kActivityBlockRead, name.data(), name.size(), 0, 0, length, position});
  }
  ++statistics.diskReads;
  statistics.bytesRead += count;
  if (status) return status;
  if (IsIndexed(run->pfdt)) {
    if (count != length) return POOL98(kPoolShortRead);
  } else {
    run->validLength = static_cast<uint16_t>(count);
  }
  return 0;
}

// A key information block of an indexed file without underfoots whose writer set a valid
// length: it is written only that far, as far as its last key description.
bool IsShortKibWrite(const IoBlockBuffer* run) {
  return IsIndexed(run->pfdt) && !HasUnderfoot(run->pfdt) && (run->inxType & 0x0F) == 1 && run->validLength != 0 &&
         run->validLength < run->pfdt->buffers.blockSize;
}

[[gnu::noinline]] FapStatus TracedReadData(IoBlockBuffer* run, uint32_t length, const uint8_t** inPlace) {
  IoTraceSet* set = Traced(0x008);
  if (set) IoTraceEntry(set, "ReadData", "Block#=%ld, Length=%u", BlockNumberOf(run), length);
  FapStatus status = ReadDataOnce<true>(run, length, inPlace);
  TraceIndexedBlock("read: ", run, status);
  if (set) IoTraceExit(set, "ReadData", nullptr, static_cast<int32_t>(status));
  return status;
}

// Untraced, a read asks the mask once.
inline FapStatus ReadData(IoBlockBuffer* run, uint32_t length, const uint8_t** inPlace) {
  if (pool.traceMask) return TracedReadData(run, length, inPlace);
  return ReadDataOnce<false>(run, length, inPlace);
}

uint32_t WriteLength(IoBlockBuffer* run) {
  IoPfdt* pfdt = run->pfdt;
  if (!IsIndexed(pfdt)) return run->validLength;
  if (HasUnderfoot(pfdt)) return pfdt->buffers.blockSize;
  if (IsShortKibWrite(run)) return run->validLength;
  bool whole = pfdt->os.kind != kOsKindOtherDisk && (IsUnshared(pfdt) || (run->flags & kBufferInitialized));
  if (whole) return pfdt->buffers.blockSize;
  switch (run->inxType & 0x0F) {
    case 5:
    case 6:
    case 7: {
      uint32_t used = (uint32_t{run->block[6]} << 8) | run->block[7];
      return used <= pfdt->buffers.blockSize ? used : pfdt->buffers.blockSize;
    }
    case 8:
      return (run->flags & kBufferInitialized) ? pfdt->buffers.blockSize : 10;
    default:
      return pfdt->buffers.blockSize;
  }
}

IoBlockBuffer* FindCached(IoPfdt* pfdt, uint32_t low, uint32_t high, bool numberAddressed);

// Just before a block of a file with an active log is written: the block moves to the log-area
// block of its image in the current operation (a new one at its first write in the operation)
// and its underfoot names the operation and the image's sequence number.
// The trace line of a log-block assignment, kept while a gathered write prepares its blocks.
struct AssignTrace {
  enum : uint8_t { kNone, kAhead, kMoved } line = kNone;
  long before = 0, after = 0;
};

void TraceAssign(const AssignTrace& trace) {
  if (!(pool.traceMask & 0x002)) return;
  if (trace.line == AssignTrace::kAhead)
    IoTraceText(pool.trace, "AssignLogBlockToBuffer: Block#=%ld: BUFFER_INITIALIZED set\n", trace.after);
  else if (trace.line == AssignTrace::kMoved)
    IoTraceText(pool.trace, "AssignLogBlockToBuffer: Block# Before=%ld, After=%ld\n", trace.before, trace.after);
}

// A modified block whose image was given its log block before its write.
bool AssignedAhead(const IoBlockBuffer* run) {
  return (run->inxType & kBlockImageFlag) && (run->flags & kBufferInitialized);
}

FapStatus AssignLogBlockToBuffer(IoBlockBuffer* run, LogLookup how = LogLookup::kWriteAssign,
                                 AssignTrace* deferred = nullptr) {
  AssignTrace trace;
  struct Emit {
    AssignTrace& trace;
    AssignTrace* deferred;
    ~Emit() {
      if (deferred)
        *deferred = trace;
      else
        TraceAssign(trace);
    }
  } emit{trace, deferred};
  IoPfdt* pfdt = run->pfdt;
  if (!LogActive(pfdt) || !run->blockNumberSet || (run->inxType & 0x0F) == 10) return 0;
  if (AssignedAhead(run)) {
    // Assigned ahead (PreassignLogBlock): the image is where it goes; the end-of-operation
    // flag recorded at WriteBuffer joins byte 1.
    run->block[1] =
        static_cast<uint8_t>((run->block[1] & 0x0F) | (run->inxType & (kBlockImageFlag | kBlockLastImageFlag)));
    trace = {AssignTrace::kAhead, 0, static_cast<long>(run->base.blockNumber)};
    return 0;
  }
  uint8_t* underfoot = Underfoot(run);
  uint32_t home = ReadBigEndian32(underfoot);
  LogBlockAnswer answer;
  if (!logHooks.logBlockFor(pfdt, home, how, &answer)) return POOL98(kPoolLogFull);
  uint32_t before = run->base.blockNumber;
  if (answer.logBlock != before) {
    if (IoBlockBuffer* other = FindCached(pfdt, answer.logBlock, 0, true)) {
      if (other->flags & kBufferLocked) return POOL98(kPoolBufferBusy);
      // A stale copy of what that log block held before is forgotten. It stays on the ring and
      // the recency list, undefined, because a flush may be walking the ring right now.
      HashRemove(other);
    }
    HashRemove(run);
    run->base.blockNumber = answer.logBlock;
    HashInsert(run);
    run->flags |= kBufferModified;  // until the write below succeeds
  }
  if (answer.logBlock != home) {
    underfoot[4] = static_cast<uint8_t>(answer.operation >> 8);
    underfoot[5] = static_cast<uint8_t>(answer.operation);
    underfoot[6] = static_cast<uint8_t>(answer.sequence >> 8);
    underfoot[7] = static_cast<uint8_t>(answer.sequence);
    run->block[1] =
        static_cast<uint8_t>((run->block[1] & 0x0F) | kBlockImageFlag | (run->inxType & kBlockLastImageFlag));
    run->inxType = run->block[1];
  }
  trace = {AssignTrace::kMoved, static_cast<long>(home), static_cast<long>(run->base.blockNumber)};
  return 0;
}

// A block write up to its system call: the log block (its trace line kept in `deferred` when
// given), the underfoot and the length.
FapStatus PrepareWrite(IoBlockBuffer* run, AssignTrace* deferred, uint32_t* length) {
  if (HasLogMap(run->pfdt)) {
    if (FapStatus status = AssignLogBlockToBuffer(run, LogLookup::kWriteAssign, deferred)) return status;
  }
  if (HasUnderfoot(run->pfdt)) UpdateUnderfoot(run);
  *length = WriteLength(run);
  return 0;
}

void ReportBlockWritten(IoBlockBuffer* run, uint32_t length, uint64_t position) {
  if (FileActivityWanted(kActivityWrites)) {
    const std::string& name = run->pfdt->os.name;
    ReportFileActivity({kActivityBlockWritten, name.data(), name.size(), 0, 0, length, position});
  }
}

void FinishWrite(IoBlockBuffer* run, FapStatus status, uint32_t written);

// A prepared block written alone at `position`: its system call and what follows it.
FapStatus WritePrepared(IoBlockBuffer* run, uint32_t length, uint64_t position) {
  FapStatus status = 0;
  uint32_t written = length;
  if (length) {
    TracePosition(run, position);
    status = DskWrite(&run->pfdt->os, position, run->block, &written);
    ReportBlockWritten(run, length, position);
  }
  FinishWrite(run, status, written);
  return status;
}

FapStatus WriteDataOnce(IoBlockBuffer* run) {
  uint32_t length = 0;
  if (FapStatus status = PrepareWrite(run, nullptr, &length)) return status;
  return WritePrepared(run, length, PositionOf(run));
}

// A block write after its system call: the counts, the flags and the block's trace.
void FinishWrite(IoBlockBuffer* run, FapStatus status, uint32_t written) {
  ++statistics.diskWrites;
  statistics.bytesWritten += written;
  if (status == 0) {
    run->flags &= ~(kBufferModified | kBufferInitialized);
    if (IsIndexed(run->pfdt)) run->validLength = 0;  // a later write of the block is whole
  }
  if (HasUnderfoot(run->pfdt))
    BlockTraceRecord(run->block, run->base.blockNumber, run->pfdt->buffers.blockSize - kUnderfootSize, status);
  TraceIndexedBlock("write:", run, status);
}

FapStatus WriteData(IoBlockBuffer* run) {
  IoTraceSet* set = Traced(0x008);
  if (set) IoTraceEntry(set, "WriteData", "Block#=%ld", BlockNumberOf(run));
  FapStatus status = WriteDataOnce(run);
  if (set) IoTraceExit(set, "WriteData", nullptr, static_cast<int32_t>(status));
  return status;
}

// Blocks of one file written in the order given, each as WriteData writes it, except that the
// blocks bound for consecutive positions of the file go out in one gathered write. The trace
// shows every block with the lines WriteData gives it, in the same order. A block whose part of
// a gathered write failed is written alone again, as are the blocks after it. `anyFailed` is set
// at a failure; the result is the first.
FapStatus WriteDataGathered(IoBlockBuffer* const* runs, size_t count, bool* anyFailed) {
  struct Prepared {
    IoBlockBuffer* run;
    long entryNumber;  // the block number WriteData's entry line shows (before the log's)
    AssignTrace assign;
    uint32_t length;
    uint64_t position;
  };
  FapStatus first = 0;
  auto record = [&](FapStatus status) {
    if (status == 0) return;
    *anyFailed = true;
    if (first == 0) first = status;
  };
  IoTraceSet* traced = Traced(0x008);
  std::vector<Prepared> group;
  std::vector<OsWritePiece> pieces;
  auto writeGroup = [&]() {
    if (group.empty()) return;
    uint32_t done = 0;
    if (group.size() >= 2) {
      pieces.clear();
      for (const Prepared& p : group) pieces.push_back({p.run->block, p.length});
      IgnoreStatus(OsDskWriteGathered(&group[0].run->pfdt->os, group[0].position, pieces.data(),
                                      static_cast<uint32_t>(pieces.size()), &done));
    }
    for (const Prepared& p : group) {
      if (traced) IoTraceEntry(traced, "WriteData", "Block#=%ld", p.entryNumber);
      TraceAssign(p.assign);
      FapStatus status = 0;
      if (done >= p.length && group.size() >= 2) {
        done -= p.length;
        TracePosition(p.run, p.position);
        TraceDskWrite(p.position, p.length, 0, p.length);
        ReportBlockWritten(p.run, p.length, p.position);
        FinishWrite(p.run, 0, p.length);
      } else {
        done = 0;
        status = WritePrepared(p.run, p.length, p.position);
      }
      record(status);
      if (traced) IoTraceExit(traced, "WriteData", nullptr, static_cast<int32_t>(status));
    }
    group.clear();
  };
  for (size_t i = 0; i < count; ++i) {
    IoBlockBuffer* run = runs[i];
    // A block written before took the log block of a stale copy: the copy is forgotten.
    if (!(run->flags & kBufferModified)) continue;
    Prepared p{run, BlockNumberOf(run), {}, 0, 0};
    FapStatus status = PrepareWrite(run, &p.assign, &p.length);
    if (status) {
      writeGroup();
      if (traced) IoTraceEntry(traced, "WriteData", "Block#=%ld", p.entryNumber);
      TraceAssign(p.assign);
      record(status);
      if (traced) IoTraceExit(traced, "WriteData", nullptr, static_cast<int32_t>(status));
      continue;
    }
    p.position = PositionOf(run);
    const bool whole = p.length != 0 && p.length == run->pfdt->buffers.blockSize;
    if (!group.empty() &&
        (!whole || group.size() >= kPoolMaxGathered || group.back().position + group.back().length != p.position))
      writeGroup();
    group.push_back(p);
    if (!whole) writeGroup();
  }
  writeGroup();
  return first;
}

// Runs lying one after another in memory, holding consecutive blocks of one file.
FapStatus WriteMultipleDataOnce(IoBlockBuffer* first, uint32_t count) {
  IoPfdt* pfdt = first->pfdt;
  uint32_t runSize = first->runSize;
  uint32_t perBatch = 65535 / runSize;
  if (perBatch == 0) perBatch = 1;
  IoBlockBuffer* run = first;
  uint32_t unitsPerRun = UnitsOf(runSize);
  while (count > 0) {
    uint32_t batch = count < perBatch ? count : perBatch;
    for (uint32_t i = 0; i < batch; ++i)
      if (HasUnderfoot(pfdt)) UpdateUnderfoot(run + i * unitsPerRun);
    uint32_t length = batch * pfdt->buffers.blockSize;
    uint32_t written = length;
    const uint64_t position = ReadWriteInitialization(run);
    FapStatus status = DskWrite(&pfdt->os, position, run->block, &written);
    if (FileActivityWanted(kActivityWrites)) {
      ReportFileActivity({batch > 1 ? kActivityBlocksWritten : kActivityBlockWritten, pfdt->os.name.data(),
                          pfdt->os.name.size(), 0, 0, length, position});
    }
    ++statistics.diskWrites;
    statistics.bytesWritten += written;
    uint32_t usable = pfdt->buffers.blockSize - kUnderfootSize;
    if (status) {
      if (HasUnderfoot(pfdt)) BlockTraceRecord(run->block, run->base.blockNumber, usable, status);
      TraceIndexedBlock("wrmul:", run, status);
      return status;
    }
    for (uint32_t i = 0; i < batch; ++i) {
      IoBlockBuffer* writtenRun = run + i * unitsPerRun;
      writtenRun->flags &= ~(kBufferModified | kBufferInitialized);
      if (HasUnderfoot(pfdt)) BlockTraceRecord(writtenRun->block, writtenRun->base.blockNumber, usable, 0);
      TraceIndexedBlock("wrmul:", writtenRun, 0);
    }
    run += batch * unitsPerRun;
    count -= batch;
  }
  return 0;
}

FapStatus WriteMultipleData(IoBlockBuffer* first, uint32_t count) {
  IoTraceSet* set = Traced(0x008);
  if (set) IoTraceEntry(set, "WriteMultipleData", "Block#=%ld, Count=%u", BlockNumberOf(first), count);
  FapStatus status = WriteMultipleDataOnce(first, count);
  if (set) IoTraceExit(set, "WriteMultipleData", nullptr, static_cast<int32_t>(status));
  return status;
}

bool IsFull(const IoBlockBuffer* run) { return run->validLength == run->pfdt->buffers.blockSize; }

bool CanJoinGather(const IoBlockBuffer* candidate, const IoBlockBuffer* run, int64_t expectedBlock) {
  return candidate && (candidate->flags & kBufferModified) && !(candidate->flags & (kBufferLocked | kBufferFree)) &&
         candidate->pfdt == run->pfdt && candidate->blockNumberSet &&
         int64_t{candidate->base.blockNumber} == expectedBlock && (IsIndexed(run->pfdt) || IsFull(candidate)) &&
         !IsShortKibWrite(candidate) && candidate->runSize == run->runSize;
}

FapStatus WriteWithNeighbours(IoBlockBuffer* run) {
  IoPfdt* pfdt = run->pfdt;
  bool gather = IsUnshared(pfdt) && (pfdt->flags & kPfMultiBlockIo) && !(pfdt->flags & kPfDeferredWriteFailed) &&
                run->blockNumberSet && !IsShortKibWrite(run) &&
                (IsIndexed(pfdt) ? !(pfdt->buffers.inxFlags & kPfiDeferOrLogWrites) : IsFull(run));
  if (!gather) return WriteData(run);
  IoBlockBuffer* first = run;
  uint32_t count = 1;
  for (IoBlockBuffer* next = NextRunInChunk(run);
       count < kPoolMaxGathered && CanJoinGather(next, run, int64_t{run->base.blockNumber} + count);
       next = NextRunInChunk(next))
    ++count;
  for (IoBlockBuffer* previous = PreviousRunInChunk(first);
       count < kPoolMaxGathered && CanJoinGather(previous, run, int64_t{first->base.blockNumber} - 1);
       previous = PreviousRunInChunk(previous)) {
    first = previous;
    ++count;
  }
  return count >= 2 ? WriteMultipleData(first, count) : WriteData(run);
}

FapStatus TakeDeferredWriteStatus(IoPfdt* pfdt, FapStatus status) {
  if (pfdt->flags & kPfStealWriteFailed) {
    pfdt->flags &= ~(kPfStealWriteFailed | kPfDeferredWriteFailed);
    return pfdt->buffers.savedWriteStatus;
  }
  if ((pfdt->flags & kPfDeferredWriteFailed) && status) {
    pfdt->flags &= ~(kPfStealWriteFailed | kPfDeferredWriteFailed);
    return pfdt->buffers.savedWriteStatus;
  }
  pfdt->flags &= ~kPfDeferredWriteFailed;
  return status;
}

// ---- Finding room ----

// Whether the run has the very size of a block of footprint `u`: aligned, and as many units.
bool OfBlockSize(const IoBlockBuffer* run, uint32_t blockSize, uint32_t u) {
  return IsAligned(run->unitIndex, u) && run->runSize >= blockSize && UnitsOf(run->runSize) == UnitsOf(blockSize);
}

// Whether `n` blocks fit in the run from its first unit aligned to the footprint `u`.
bool HoldsBlocks(const IoBlockBuffer* run, uint32_t n, uint32_t blockSize, uint32_t u) {
  return uint64_t{kPoolUnitSize} * run->unitIndex + run->runSize >=
         uint64_t{kPoolUnitSize} * AlignUnit(run->unitIndex, u) + uint64_t{n} * blockSize;
}

IoBlockBuffer* TakeExactFreeRun(uint32_t blockSize, uint32_t u) {
  IoBlockBuffer* head = &pool.control->freeHead;
  for (IoBlockBuffer* run = head->lruNext; run != head; run = run->lruNext) {
    if (OfBlockSize(run, blockSize, u)) {
      LruUnlink(run);
      run->flags = 0;
      return run;
    }
  }
  return nullptr;
}

IoBlockBuffer* CarveFreeRun(uint32_t n, uint32_t blockSize, uint32_t u) {
  IoBlockBuffer* head = &pool.control->freeHead;
  for (IoBlockBuffer* run = head->lruNext; run != head; run = run->lruNext) {
    // Absorb the free runs that follow in memory, up to the end of the chunk.
    for (IoBlockBuffer* next = NextRunInChunk(run); next && (next->flags & kBufferFree); next = NextRunInChunk(run)) {
      LruUnlink(next);
      next->flags = 0;
      SetRunSize(run, run->runSize + next->runSize);
    }
    if (!HoldsBlocks(run, n, blockSize, u)) continue;
    uint64_t aligned = AlignUnit(run->unitIndex, u);
    uint64_t end = uint64_t{kPoolUnitSize} * run->unitIndex + run->runSize;
    LruUnlink(run);
    run->flags = 0;
    IoBlockBuffer* first = run + (aligned - run->unitIndex);
    if (first != run) MakeFree(run, static_cast<uint32_t>((aligned - run->unitIndex) * kPoolUnitSize));
    uint32_t unitsPerBlock = UnitsOf(blockSize);
    IoBlockBuffer* current = first;
    for (uint32_t i = 0; i + 1 < n; ++i) {
      current->flags = 0;
      SetRunSize(current, blockSize);
      current += unitsPerBlock;
    }
    uint64_t rest = end - uint64_t{kPoolUnitSize} * current->unitIndex;
    uint32_t rounded = unitsPerBlock * kPoolUnitSize;
    current->flags = 0;
    if (rest <= rounded) {
      SetRunSize(current, static_cast<uint32_t>(rest));
    } else {
      SetRunSize(current, rounded);
      MakeFree(current + unitsPerBlock, static_cast<uint32_t>(rest - rounded));
    }
    return first;
  }
  return nullptr;
}

bool ScanMarked(const IoBlockBuffer* run) { return pool.scanMarks[run - pool.units] == pool.scan; }
void SetScanMark(const IoBlockBuffer* run) { pool.scanMarks[run - pool.units] = pool.scan; }
void ClearScanMark(const IoBlockBuffer* run) { pool.scanMarks[run - pool.units] = 0; }

// Starts a search with no run marked.
void NewScan() {
  if (++pool.scan == 0) {
    std::fill(pool.scanMarks.begin(), pool.scanMarks.end(), 0u);
    pool.scan = 1;
  }
}

bool FreeRunFollows(IoBlockBuffer* run) {
  IoBlockBuffer* next = NextRunInChunk(run);
  return next && (next->flags & kBufferFree);
}

// A run leaves hash chain, ring and recency list as DiscardBuffer leaves them, and is handed
// out as CarveFreeRun would hand it out at once from the free list, where it would have been
// the first.
IoBlockBuffer* TakeOverRun(IoBlockBuffer* run) {
  HashRemove(run);
  RingUnlink(run);
  if (run->lruNext) LruUnlink(run);
  run->flags = 0;
  run->pfdt = nullptr;
  return run;
}

bool Swallowable(const IoBlockBuffer* run) {
  if (run->flags & kBufferFree) return true;
  return ScanMarked(run) && !(run->flags & kBufferLocked) && !(run->pfdt->flags & kPfDeferredWriteFailed);
}

FapStatus StealBufferSpace(uint32_t n, uint32_t blockSize, uint32_t u, IoBlockBuffer** result) {
  *result = nullptr;
  IoBlockBuffer* lruHead = &pool.control->lruHead;
  uint64_t needed = uint64_t{n} * blockSize;
  NewScan();
  for (IoBlockBuffer* candidate = lruHead->lruPrev; candidate != lruHead;) {
    IoBlockBuffer* towardsHead = candidate->lruPrev;
    if ((candidate->flags & kBufferLocked) ||
        ((candidate->flags & kBufferModified) && (candidate->pfdt->flags & kPfDeferredWriteFailed))) {
      candidate = towardsHead;
      continue;
    }
    SetScanMark(candidate);
    // The window: forwards through memory, then backwards from its start. A candidate that
    // holds the room alone needs no window: its neighbours are looked at only to size it.
    IoBlockBuffer* start = candidate;
    uint64_t window = candidate->runSize;
    auto fits = [&] {
      return uint64_t{kPoolUnitSize} * start->unitIndex + window >=
             uint64_t{kPoolUnitSize} * AlignUnit(start->unitIndex, u) + needed;
    };
    if (!fits()) {
      for (IoBlockBuffer* next = NextRunInChunk(candidate); next && Swallowable(next); next = NextRunInChunk(next))
        window += next->runSize;
    }
    while (!fits()) {
      IoBlockBuffer* previous = PreviousRunInChunk(start);
      if (!previous || !Swallowable(previous)) break;
      start = previous;
      window += previous->runSize;
    }
    if (fits()) {
      uint64_t amount = uint64_t{kPoolUnitSize} * (AlignUnit(start->unitIndex, u) - start->unitIndex) + needed;
      // One block in a candidate of its very size: the run is taken over as it lies, unless a
      // free run follows it, which the carve would join to it.
      const bool alone = n == 1 && start == candidate && OfBlockSize(candidate, blockSize, u);
      bool failed = false;
      for (IoBlockBuffer* run = start; run;) {
        IoBlockBuffer* next = NextRunInChunk(run);
        uint32_t size = run->runSize;
        if (!(run->flags & kBufferFree)) {
          if (run->flags & kBufferModified) {
            FapStatus status = WriteWithNeighbours(run);
            if (status) {
              run->pfdt->flags |= kPfDeferredWriteFailed;
              run->pfdt->buffers.savedWriteStatus = status;
              failed = true;
              break;
            }
          }
          if (towardsHead == run) towardsHead = run->lruPrev;
          if (alone && !FreeRunFollows(run)) {
            *result = TakeOverRun(run);
            return kFapSuccess;
          }
          DiscardBuffer(run);
        }
        if (amount <= size) break;
        amount -= size;
        run = next;
      }
      if (!failed) {
        *result = CarveFreeRun(n, blockSize, u);
        if (*result) return kFapSuccess;
        return n > 1 ? kPoolBufferBusy : POOL98(kPoolBufferBusy);
      }
      if (towardsHead != lruHead && (towardsHead->flags & kBufferFree))
        towardsHead = lruHead;  // the list changed under us
    }
    candidate = towardsHead;
  }
  if (n > 1) return kPoolBufferBusy;  // the caller halves the count and tries again
  for (IoBlockBuffer* run = lruHead->lruPrev; run != lruHead;) {
    IoBlockBuffer* towardsHead = run->lruPrev;
    if (!(run->flags & kBufferLocked)) {
      if (run->flags & kBufferModified) {
        FapStatus status = WriteData(run);
        if (status) {
          run->pfdt->flags |= kPfStealWriteFailed;
          run->pfdt->buffers.savedWriteStatus = status;
        }
      }
      DiscardBuffer(run);
      if ((*result = CarveFreeRun(1, blockSize, u))) return 0;
    }
    run = towardsHead;
  }
  return POOL98(kPoolBufferBusy);
}

// The usual steal of one block: the least recently used run, neither locked nor modified, has
// the very size of the block and no free run after it, so that StealBufferSpace would take it
// over at once (TakeOverRun). It leaves its hash chain and ring, but stays at the tail of the
// recency list, where a new buffer goes; PrepareChosen gives it its flags and file.
IoBlockBuffer* TakeOverLeastRecent(uint32_t blockSize, uint32_t u) {
  IoBlockBuffer* lruHead = &pool.control->lruHead;
  IoBlockBuffer* last = lruHead->lruPrev;
  if (last == lruHead || (last->flags & (kBufferLocked | kBufferModified)) || !OfBlockSize(last, blockSize, u) ||
      FreeRunFollows(last))
    return nullptr;
  HashRemove(last);
  RingUnlink(last);
  return last;
}

// A new buffer, at the tail of the recency list and off the hash chains and its file's ring,
// becomes the file's, locked and holding no block yet.
void PrepareChosen(IoBlockBuffer* run, IoPfdt* pfdt, bool numberAddressed) {
  run->base.blockNumber = 0;
  run->base.positionHigh = 0;
  run->blockNumberSet = numberAddressed ? 1 : 0;
  run->validLength = 0;
  run->headByte = 0;
  run->inxType = 0;
  run->pfdt = pfdt;
  run->flags = kBufferLocked;
  ClearScanMark(run);
  run->ringNext = run->ringPrev = nullptr;
  run->hashNext = run->hashPrev = nullptr;
}

// FindCached, inline on the fetch's road and where a caller's arguments are constants (a
// prefetch's test).
[[gnu::always_inline]] inline IoBlockBuffer* FindCachedInline(const IoPfdt* pfdt, uint32_t low, uint32_t high,
                                                              bool numberAddressed) {
  IoBlockBuffer* head = HashHead(low);
  for (IoBlockBuffer* run = head->hashNext; run != head; run = run->hashNext) {
    if (run->pfdt != pfdt || run->base.blockNumber != low) continue;
    if (numberAddressed ? run->blockNumberSet : (!run->blockNumberSet && run->base.positionHigh == high)) return run;
  }
  return nullptr;
}

IoBlockBuffer* FindCached(IoPfdt* pfdt, uint32_t low, uint32_t high, bool numberAddressed) {
  return FindCachedInline(pfdt, low, high, numberAddressed);
}

// The buffer of a block the pool does not hold: an exact free run, a carved one or stolen room.
[[gnu::noinline]] FapStatus ChooseNewBuffer(IoPfdt* pfdt, bool numberAddressed, IoBlockBuffer** chosen) {
  uint32_t u = Footprint(pfdt);
  uint32_t blockSize = pfdt->buffers.blockSize;
  IoBlockBuffer* run = nullptr;
  // A full pool (the common case) has no free run, or one too small for a block (what is left at
  // the end of a chunk): a lone free run has no free neighbour to join, so there is nothing to
  // take or carve.
  IoBlockBuffer* freeHead = &pool.control->freeHead;
  IoBlockBuffer* firstFree = freeHead->lruNext;
  if (firstFree != freeHead && (firstFree->lruNext != freeHead || HoldsBlocks(firstFree, 1, blockSize, u))) {
    run = TakeExactFreeRun(blockSize, u);
    if (!run) run = CarveFreeRun(1, blockSize, u);
  }
  if (run) {
    LruPushTail(&pool.control->lruHead, run);
  } else if (!(run = TakeOverLeastRecent(blockSize, u))) {
    if (FapStatus status = StealBufferSpace(1, blockSize, u, &run)) return status;
    LruPushTail(&pool.control->lruHead, run);
  }
  PrepareChosen(run, pfdt, numberAddressed);
  *chosen = run;
  return 0;
}

// The buffer of a block of the current file `pfdt`: the one holding it, locked, or a new one.
inline FapStatus ChooseBufferOnce(IoPfdt* pfdt, uint32_t low, uint32_t high, bool numberAddressed,
                                  IoBlockBuffer** chosen, bool* hit) {
  *chosen = nullptr;
  *hit = false;
  if (!pool.control || !pfdt || pfdt->buffers.blockSize == 0) return POOL98(kPoolBufferBusy);
  if (IoBlockBuffer* run = FindCachedInline(pfdt, low, high, numberAddressed)) {
    if (run->flags & kBufferLocked) return POOL98(kPoolBufferBusy);
    run->flags |= kBufferLocked;
    RingInsert(run, true);
    *chosen = run;
    *hit = true;
    return 0;
  }
  if (pfdt->flags & kPfNoNewBuffers) return POOL98(kPoolNoNewBuffers);
  return ChooseNewBuffer(pfdt, numberAddressed, chosen);
}

[[gnu::noinline]] FapStatus TracedChooseBuffer(IoTraceSet* set, IoPfdt* pfdt, uint32_t low, uint32_t high,
                                               bool numberAddressed, IoBlockBuffer** chosen, bool* hit) {
  IoTraceEntry(set, "ChooseBuffer", "Block#=%ld", static_cast<long>(low));
  FapStatus status = ChooseBufferOnce(pfdt, low, high, numberAddressed, chosen, hit);
  IoTraceExit(set, "ChooseBuffer", "*Buffer=0x%08lx", static_cast<int32_t>(status),
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(*chosen ? (*chosen)->block : nullptr)));
  return status;
}

inline FapStatus ChooseBuffer(IoPfdt* pfdt, uint32_t low, uint32_t high, bool numberAddressed, IoBlockBuffer** chosen,
                              bool* hit) {
  if (IoTraceSet* set = Traced(0x004)) return TracedChooseBuffer(set, pfdt, low, high, numberAddressed, chosen, hit);
  return ChooseBufferOnce(pfdt, low, high, numberAddressed, chosen, hit);
}

void CountDataBlockFetch(IoBlockBuffer* run, bool hit) {
  PfdtBufferState& state = run->pfdt->buffers;
  if (state.dataBlockMode != 1 || !IsDataBlock(run)) return;
  (hit ? state.dataBlockHits : state.dataBlockMisses)++;
  if (state.dataBlockHits + state.dataBlockMisses < 512) return;
  if (state.dataBlockHits < state.dataBlockMisses)
    state.dataBlockMode = 2;
  else
    state.dataBlockMode = state.dataBlockHits < 2 * state.dataBlockMisses ? 3 : 4;
}

bool AllZero(const uint8_t* bytes, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i)
    if (bytes[i]) return false;
  return true;
}

void StoreChecksum(IoBlockBuffer* run) {
  uint8_t* underfoot = Underfoot(run);
  uint16_t checksum = BlockChecksum(run->block, underfoot);
  underfoot[8] = static_cast<uint8_t>(checksum >> 8);
  underfoot[9] = static_cast<uint8_t>(checksum);
}

// Sets byte 1 of a block held unmodified: the checksum stays as right, or as wrong, as it was
// when the block was read, so that a damaged block never passes for a sound one in memory.
void SetByte1KeepingChecksum(IoBlockBuffer* run, uint8_t byte1) {
  uint8_t* underfoot = Underfoot(run);
  const bool sound = BlockChecksum(run->block, underfoot) == static_cast<uint16_t>(underfoot[8] << 8 | underfoot[9]);
  run->block[1] = byte1;
  StoreChecksum(run);
  if (!sound) underfoot[9] ^= 1;
}

// A log image fetched under its home number is shown to the caller as that home block: the
// image flags leave byte 1 (the run's InxType keeps them) and the checksum is that of what the
// caller sees. ReleaseBuffer puts the image back.
void ShowImageAsHome(IoBlockBuffer* run) {
  if (run->block[1] & kBlockImageFlag) SetByte1KeepingChecksum(run, run->block[1] & 0x0F);
}

// A fetch that missed: the block goes into the new buffer chosen for it (locked, off the ring
// and the hash chains) and is read and checked; a failure forgets the buffer. `inPlace`
// (FetchBlockToRead): receives where the block's bytes are, which may be the file's read mapping
// when the buffer is forgotten at its release without being read.
[[gnu::noinline]] FapStatus ReadChosen(IoBlockBuffer* run, uint32_t low, uint32_t high, bool numberAddressed,
                                       uint32_t length, uint32_t requested, const uint8_t** inPlace) {
  IoPfdt* pfdt = run->pfdt;
  const uint8_t* bytes = run->block;
  run->base.blockNumber = low;
  run->base.positionHigh = numberAddressed ? 0 : high;
  run->blockNumberSet = numberAddressed ? 1 : 0;
  HashInsert(run);
  RingLink(run, true);
  uint32_t blockSize = pfdt->buffers.blockSize;
  bool checks = HasUnderfoot(pfdt) && !(pfdt->buffers.inxFlags & kPfiSkipUnderfootCheck);
  bool redirected = run->blockNumberSet && run->base.blockNumber != requested;
  if (length == 0 || length > blockSize || redirected || (checks && TheFileSettings().verifyFileIntegrity))
    length = blockSize;
  if (length < blockSize) {
    std::memset(run->block + length, 0, blockSize - length);
    if (HasUnderfoot(pfdt)) WriteBigEndian32(Underfoot(run), requested);
  }
  if (FapStatus status = ReadData(run, length, inPlace ? &bytes : nullptr)) {
    DiscardBuffer(run);
    return status;
  }
  if (IsIndexed(pfdt)) {
    run->headByte = bytes[0];
    run->inxType = bytes[1];
    if (checks && run->blockNumberSet) {
      const uint8_t* underfoot = UnderfootOf(run, bytes);
      bool logImage = indexedHooks.inLogArea && indexedHooks.inLogArea(pfdt, run->base.blockNumber);
      // An image reached through the log map must be one of the block asked for.
      if (ReadBigEndian32(underfoot) != requested && (!logImage || redirected)) {
        FapStatus status = AllZero(bytes, blockSize) ? kPoolNeverWritten : kPoolWrongHomeBlock;
        DiscardBuffer(run);
        if (indexedHooks.integrityFailure) indexedHooks.integrityFailure(pfdt);
        return POOL98(status);
      }
      if (TheFileSettings().verifyFileIntegrity) {
        uint16_t stored = static_cast<uint16_t>((underfoot[8] << 8) | underfoot[9]);
        if (BlockChecksum(bytes, underfoot) != stored) {
          DiscardBuffer(run);
          if (indexedHooks.integrityFailure) indexedHooks.integrityFailure(pfdt);
          return POOL98(kPoolChecksumMismatch);
        }
      }
    }
  }
  // Bytes left in the mapping are those of a data block the release forgets (DataBlockMode 2):
  // no one reads its buffer. Any other block is copied in, as a read would have put it.
  if (bytes != run->block && !(pfdt->buffers.dataBlockMode == 2 && IsDataBlock(run))) {
    std::memcpy(run->block, bytes, blockSize);
    bytes = run->block;
  }
  if (inPlace) *inPlace = bytes;
  return 0;
}

FapStatus Fetch(uint32_t requested, uint32_t high, bool numberAddressed, uint32_t length, uint8_t** block,
                const uint8_t** inPlace = nullptr) {
  *block = nullptr;
  IoBlockBuffer* run = nullptr;
  bool hit = false;
  IoPfdt* pfdt = CurrentPfdt();
  uint32_t low = requested;
  if (numberAddressed && pfdt && LogActive(pfdt)) low = LogLookupOf(pfdt, requested, LogLookup::kRead);
  if (FapStatus status = ChooseBuffer(pfdt, low, high, numberAddressed, &run, &hit)) return status;
  if (!hit) {
    if (FapStatus status = ReadChosen(run, low, high, numberAddressed, length, requested, inPlace)) return status;
  } else if (inPlace) {
    *inPlace = run->block;
  }
  // The run holds block `low`: only a fetch the log map redirected (of an indexed file, by
  // number) can have found an image.
  if (low != requested) ShowImageAsHome(run);
  CountDataBlockFetch(run, hit);
  *block = run->block;
  if (pool.traceMask & 0x002)
    IoTraceText(pool.trace,
                hit ? "FetchBlock: Req Block#=%2ld; Found Block#=%2ld, InxType=%02x\n"
                    : "FetchBlock: Req Block#=%2ld;  Read Block#=%2ld, InxType=%02x\n",
                static_cast<long>(requested), static_cast<long>(run->base.blockNumber), run->inxType);
  return 0;
}

FapStatus Initialize(uint32_t requested, uint32_t high, bool numberAddressed, uint8_t** block) {
  *block = nullptr;
  IoBlockBuffer* run = nullptr;
  bool hit = false;
  IoPfdt* current = CurrentPfdt();
  uint32_t low = requested;
  if (numberAddressed && current && LogActive(current))
    low = LogLookupOf(current, requested, LogLookup::kWriteExisting);
  if (FapStatus status = ChooseBuffer(current, low, high, numberAddressed, &run, &hit)) return status;
  IoPfdt* pfdt = run->pfdt;
  HashRemove(run);
  RingUnlink(run);
  run->base.blockNumber = low;
  run->base.positionHigh = numberAddressed ? 0 : high;
  run->blockNumberSet = numberAddressed ? 1 : 0;
  if (HasUnderfoot(pfdt)) {
    uint8_t* underfoot = Underfoot(run);
    WriteBigEndian32(underfoot, requested);
    std::memset(underfoot + 4, 0, 6);
  }
  run->flags |= kBufferInitialized | kBufferModified;
  run->validLength = 0;
  run->headByte = run->inxType = 0;
  HashInsert(run);
  run->flags |= kBufferModified | kBufferInitialized;
  RingInsert(run, true);
  *block = run->block;
  return 0;
}

bool IsLastRunOfLru(const IoBlockBuffer* run) { return pool.control->lruHead.lruPrev == run; }

// Whether a block written in sequence (option 4) stays in the pool.
bool KeepSequentialBlock(IoBlockBuffer* run, uint32_t options) {
  IoPfdt* pfdt = run->pfdt;
  uint8_t mode = pfdt->buffers.dataBlockMode;
  if (IsIndexed(pfdt) && mode == 4 && IsDataBlock(run)) return true;
  if (!(pfdt->flags & kPfMultiBlockIo) || (options & kWriteNow)) return false;
  if (IsIndexed(pfdt) && mode == 1 && IsDataBlock(run)) return true;
  IoBlockBuffer* previous = PreviousRunInChunk(run);
  if (previous && previous->runSize == run->runSize && !(previous->flags & kBufferFree) && previous->pfdt == pfdt &&
      previous->blockNumberSet && previous->base.blockNumber + 1 == run->base.blockNumber)
    return true;
  IoBlockBuffer* next = NextRunInChunk(run);
  if (next && ((next->flags & kBufferFree) || IsLastRunOfLru(next) ||
               (next->pfdt == pfdt && next->blockNumberSet && next->base.blockNumber == run->base.blockNumber + 1)))
    return true;
  return false;
}

void RecordIndexedTypes(IoBlockBuffer* run, uint32_t options) {
  run->headByte = run->block[0];
  run->inxType = static_cast<uint8_t>((run->inxType & 0x60) | run->block[1]);
  if (options & kWriteKeyInfo) run->inxType |= 0x20;
}

}  // namespace

// ---- Pool life ----

FapStatus InitBufferPool(uint32_t poolSize) {
  BlockTraceSetUp();
  if (pool.control) return 0;
  uint32_t traceMask = 0;
  pool.trace = IoTraceOpen("IODISK", &traceMask);
  pool.traceMask = pool.trace ? traceMask : 0;
  if (pool.traceMask & 0x001) IoTraceEntry(pool.trace, "InitBufferPool", "Size=%u", poolSize);
  uint32_t size = poolSize == 0 ? kPoolDefaultSize : poolSize < kPoolUnitSize ? kPoolUnitSize : poolSize;
  std::vector<uint32_t> chunkSizes;
  uint64_t unitCount = 0;
  for (uint32_t remaining = size; remaining > 0;) {
    uint32_t chunk = remaining < kPoolMaxChunk ? remaining : kPoolMaxChunk;
    chunkSizes.push_back(chunk);
    unitCount += UnitsOf(chunk);
    remaining -= chunk;
  }
  uint64_t headerBytes = sizeof(PoolControl) + unitCount * sizeof(IoBlockBuffer);
  if (headerBytes > UINT32_MAX) return kMemoryFailure;
  void* cell = nullptr;
  if (FapStatus status = ALLOCATE_MEMORY(&cell, static_cast<uint32_t>(headerBytes), kPoolOwnerTag)) {
    IoTraceClose(pool.trace);
    pool = Pool{};
    return status;
  }
  std::memset(cell, 0, static_cast<size_t>(headerBytes));
  pool.control = static_cast<PoolControl*>(cell);
  pool.units = reinterpret_cast<IoBlockBuffer*>(pool.control + 1);
  pool.unitCount = static_cast<uint32_t>(unitCount);
  pool.size = size;
  pool.scanMarks.assign(pool.unitCount, 0u);
  pool.scan = 0;
  LruInit(&pool.control->lruHead);
  LruInit(&pool.control->freeHead);
  for (IoBlockBuffer& head : pool.control->hashHeads) head.hashNext = head.hashPrev = &head;
  IoBlockBuffer* unit = pool.units;
  for (uint32_t chunkSize : chunkSizes) {
    void* memory = nullptr;
    if (FapStatus status = ALLOCATE_MEMORY(&memory, chunkSize, kPoolOwnerTag)) {
      for (uint8_t* chunk : pool.chunks) DEALLOCATE_MEMORY(chunk);
      DEALLOCATE_MEMORY(pool.control);
      IoTraceClose(pool.trace);
      pool = Pool{};
      return status;
    }
    uint8_t* bytes = static_cast<uint8_t*>(memory);
    pool.chunks.push_back(bytes);
    pool.chunkSizes.push_back(chunkSize);
    uint32_t units = UnitsOf(chunkSize);
    for (uint32_t i = 0; i < units; ++i) {
      unit[i].unitIndex = i;
      unit[i].block = bytes + uint64_t{kPoolUnitSize} * i;
      unit[i].flags = kBufferFree;
      unit[i].chunkFlags = 0;
    }
    unit[0].chunkFlags |= kUnitFirstOfChunk;
    unit[units - 1].chunkFlags |= kUnitLastOfChunk;
    MakeFree(unit, chunkSize);
    unit += units;
  }
  pool.units[0].chunkFlags |= kUnitFirstOfPool;
  pool.units[pool.unitCount - 1].chunkFlags |= kUnitLastOfPool;
  if (IoTraceSet* set = Traced(0x001)) IoTraceExit(set, "InitBufferPool", nullptr, 0);
  return 0;
}

void FreeBufferPool() {
  if (!pool.control) return;
  CheckWholePool();
  if (pool.traceMask & 0x001) IoTraceEntry(pool.trace, "FreeBufferPool", "%s", "");
  // Files still open lose their rings: nothing of the pool may be reached through them.
  for (IoPfdt* pfdt = FirstPfdt(); pfdt; pfdt = pfdt->next) pfdt->buffers.ringHead = nullptr;
  for (uint8_t* chunk : pool.chunks) DEALLOCATE_MEMORY(chunk);
  DEALLOCATE_MEMORY(pool.control);
  if (pool.traceMask & 0x100)
    IoTraceText(pool.trace,
                "Disk reads = %ld   KB read = %ld   Disk writes = %ld   KB written = %ld   Flushes to disk = %ld\n",
                static_cast<long>(statistics.diskReads), static_cast<long>(statistics.bytesRead >> 10),
                static_cast<long>(statistics.diskWrites), static_cast<long>(statistics.bytesWritten >> 10),
                static_cast<long>(statistics.flushes));
  statistics = PoolStatistics{};
  if (IoTraceSet* set = Traced(0x001)) IoTraceExit(set, "FreeBufferPool", nullptr, 0);
  IoTraceClose(pool.trace);
  pool = Pool{};
  BlockTraceLeave();
}

bool BufferPoolExists() { return pool.control != nullptr; }
const PoolStatistics& BufferPoolStatistics() { return statistics; }

FapStatus SetFileBufferLimits(uint32_t minimumBlocks) {
  IoPfdt* pfdt = CurrentPfdt();
  if (!pfdt || !pool.control) return kPoolTooSmall;
  PfdtBufferState& state = pfdt->buffers;
  if (state.blockSize == 0 || state.blockSize > 65535) return kPoolTooSmall;
  uint32_t units = UnitsOf(state.blockSize);
  uint32_t u = 1;
  while (u < units) u <<= 1;
  uint64_t footprint = uint64_t{kPoolUnitSize} * u;
  state.unitMask = u - 1;
  uint64_t capacity = 0;
  for (uint32_t chunkSize : pool.chunkSizes) {
    capacity += chunkSize / footprint;
    if (chunkSize % footprint >= state.blockSize) ++capacity;
  }
  state.bufferCapacity = capacity > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(capacity);
  if ((pfdt->flags & kPfBlockAddressed) && state.blockSize == state.positioningSize && state.blockSize == footprint)
    pfdt->flags |= kPfMultiBlockIo;
  else
    pfdt->flags &= ~kPfMultiBlockIo;
  if (IsIndexed(pfdt)) state.dataBlockMode = 1;
  return capacity < minimumBlocks ? kPoolTooSmall : kFapSuccess;
}

// ---- Fetching and initialising ----

namespace {
// The traced roads of FetchBlock and FetchShortBlock, out of the way of the untraced ones.
[[gnu::noinline]] FapStatus TracedFetchBlock(IoTraceSet* set, uint32_t blockNumber, uint8_t** block) {
  IoTraceEntry(set, "FetchBlock", "Block#=%ld", static_cast<long>(blockNumber));
  FapStatus status = Fetch(blockNumber, 0, true, 0, block);
  IoTraceExit(set, "FetchBlock", nullptr, static_cast<int32_t>(status));
  return status;
}

[[gnu::noinline]] FapStatus TracedFetchShortBlock(IoTraceSet* set, uint32_t blockNumber, uint32_t length,
                                                  uint8_t** block) {
  IoTraceEntry(set, "FetchShortBlock", "Block#=%ld, Length=%u", static_cast<long>(blockNumber), length);
  FapStatus status = Fetch(blockNumber, 0, true, length, block);
  IoTraceExit(set, "FetchShortBlock", nullptr, static_cast<int32_t>(status));
  return status;
}
}  // namespace

FapStatus FetchBlock(uint32_t blockNumber, uint8_t** block) {
  if (IoTraceSet* set = Traced(0x001)) return TracedFetchBlock(set, blockNumber, block);
  return Fetch(blockNumber, 0, true, 0, block);
}

FapStatus FetchBlockToRead(uint32_t blockNumber, uint8_t** block, const uint8_t** bytes) {
  IoPfdt* pfdt = CurrentPfdt();
  // In place only while no other process writes the file (so that the mapped bytes hold still
  // until the release), for a file read through its mapping, without a log (whose images the
  // pool shows as home blocks in their buffers) and with no pool trace (which shows the buffer's
  // bytes), once data blocks are forgotten at their release.
  const bool inPlace = pfdt && pool.traceMask == 0 && IsIndexed(pfdt) && WritersKeptOut(pfdt) &&
                       pfdt->buffers.dataBlockMode == 2 && OsReadsMapped(pfdt->os) && !HasLogMap(pfdt) &&
                       !LogActive(pfdt);
  if (!inPlace) {
    FapStatus status = FetchBlock(blockNumber, block);
    *bytes = *block;
    return status;
  }
  FapStatus status = Fetch(blockNumber, 0, true, 0, block, bytes);
  if (status) *bytes = nullptr;
  return status;
}

FapStatus FetchShortBlock(uint32_t blockNumber, uint32_t length, uint8_t** block) {
  if (IoTraceSet* set = Traced(0x001)) return TracedFetchShortBlock(set, blockNumber, length, block);
  return Fetch(blockNumber, 0, true, length, block);
}

FapStatus FetchPositionBlock(uint64_t position, uint8_t** block) {
  return Fetch(static_cast<uint32_t>(position), static_cast<uint32_t>(position >> 32), false, 0, block);
}

const uint8_t* MappedBlockToPrefetch(uint32_t blockNumber, uint32_t* length, uint64_t* position) {
  const IoPfdt* pfdt = CurrentPfdt();
  if (!pool.control || !pfdt) return nullptr;
  const uint32_t blockSize = pfdt->buffers.blockSize;
  const uint64_t at = FilePositionOf(pfdt, blockNumber, 0);
  const uint8_t* bytes = OsMappedToPrefetch(pfdt->os, at, blockSize);
  if (!bytes || blockSize == 0 || LogActive(pfdt) || FindCachedInline(pfdt, blockNumber, 0, true)) return nullptr;
  *length = blockSize;
  *position = at;
  return bytes;
}

FapStatus InitializeBuffer(uint32_t blockNumber, uint8_t** block) {
  IoTraceSet* set = Traced(0x001);
  if (set) IoTraceEntry(set, "InitializeBuffer", "Block#=%ld", static_cast<long>(blockNumber));
  FapStatus status = Initialize(blockNumber, 0, true, block);
  if (set) IoTraceExit(set, "InitializeBuffer", nullptr, static_cast<int32_t>(status));
  return status;
}

FapStatus InitializePositionBlock(uint64_t position, uint8_t** block) {
  return Initialize(static_cast<uint32_t>(position), static_cast<uint32_t>(position >> 32), false, block);
}

FapStatus InitializeBufferRun(uint32_t firstBlock, uint32_t* count, uint8_t** blocks) {
  IoPfdt* pfdt = CurrentPfdt();
  uint32_t wanted = *count;
  *count = 0;
  if (wanted == 0) return 0;
  if (!pool.control || !pfdt || pfdt->buffers.blockSize == 0) return POOL98(kPoolBufferBusy);
  uint32_t blockSize = pfdt->buffers.blockSize;
  uint32_t u = Footprint(pfdt);
  if (pfdt->flags & kPfMultiBlockIo) {
    uint32_t chunk = pool.chunkSizes.size() > 1 ? kPoolMaxChunk : pool.chunkSizes[0];
    uint32_t cap = chunk / blockSize;
    if (wanted > cap) wanted = cap ? cap : 1;
  } else {
    wanted = 1;
  }
  std::vector<IoBlockBuffer*> runs;
  if (IoBlockBuffer* cached = FindCached(pfdt, firstBlock, 0, true)) {
    if (cached->flags & kBufferLocked) return POOL98(kPoolBufferBusy);
    cached->flags |= kBufferLocked;
    runs.push_back(cached);
  } else {
    if (pfdt->flags & kPfNoNewBuffers) return POOL98(kPoolNoNewBuffers);
    IoBlockBuffer* first = CarveFreeRun(wanted, blockSize, u);
    while (!first) {
      FapStatus status = StealBufferSpace(wanted, blockSize, u, &first);
      if (status == 0) break;
      if (status != kPoolBufferBusy) return status;
      if (wanted < 2) return POOL98(status);
      wanted /= 2;
      first = CarveFreeRun(wanted, blockSize, u);
    }
    for (uint32_t i = 0; i < wanted; ++i) {
      runs.push_back(first + i * UnitsOf(blockSize));
      LruPushTail(&pool.control->lruHead, runs.back());
      PrepareChosen(runs.back(), pfdt, true);
    }
  }
  for (uint32_t i = 0; i < runs.size(); ++i) {
    IoBlockBuffer* current = runs[i];
    HashRemove(current);
    RingUnlink(current);
    current->base.blockNumber = firstBlock + i;
    current->base.positionHigh = 0;
    current->blockNumberSet = 1;
    current->validLength = 0;
    current->headByte = current->inxType = 0;
    if (HasUnderfoot(pfdt)) {
      uint8_t* underfoot = Underfoot(current);
      WriteBigEndian32(underfoot, firstBlock + i);
      std::memset(underfoot + 4, 0, 6);
    }
    current->flags |= kBufferInitialized | kBufferModified;
    HashInsert(current);
    current->flags |= kBufferInitialized | kBufferModified;
    RingInsert(current, true);
    blocks[i] = current->block;
  }
  *count = static_cast<uint32_t>(runs.size());
  return 0;
}

// ---- Writing and releasing ----

IoBlockBuffer* FindBufferOfBlock(uint8_t* block) {
  IoPfdt* pfdt = CurrentPfdt();
  if (!pfdt || !block) return nullptr;
  IoBlockBuffer* head = pfdt->buffers.ringHead;
  if (!head) return nullptr;
  IoBlockBuffer* run = head;
  do {
    ZEP_INVARIANT("P7", run->pfdt == pfdt && !(run->flags & kBufferFree));
    if (run->block == block) return run;
    run = run->ringNext;
  } while (run != head);
  return nullptr;
}

FapStatus WriteBufferOnce(uint8_t* block, uint32_t options) {
  IoBlockBuffer* run = FindBufferOfBlock(block);
  if (!run) return POOL98(kPoolBufferBusy);
  IoPfdt* pfdt = run->pfdt;
  run->flags |= kBufferModified;
  if (IsIndexed(pfdt)) {
    RecordIndexedTypes(run, options);
    if ((pfdt->buffers.inxFlags & 6) == kPfiDeferOrLogWrites) options &= ~kWriteSequential;
  }
  // A shared file writes through, except the images of a logged operation: no other process
  // reads them before the operation's end, which writes them first, each once.
  if ((!IsUnshared(pfdt) && !LogActive(pfdt)) || (options & kWriteForget)) options |= kWriteNow;
  if ((options & kWriteSequential) && !KeepSequentialBlock(run, options)) options |= kWriteNow | kWriteForget;
  if (pool.traceMask & 0x002)
    IoTraceText(pool.trace, "WriteBuffer: Writing Block#=%2ld, InxType=%02x, Option=%02x\n",
                static_cast<long>(run->base.blockNumber), run->inxType, options);
  FapStatus status = 0;
  if (options & kWriteNow) {
    status = WriteData(run);
    if (status == 0 && (options & kWriteForget))
      DiscardBuffer(run);
    else
      ReturnBufferToLru(run);
  } else {
    ReturnBufferToLru(run);
  }
  return TakeDeferredWriteStatus(pfdt, status);
}

namespace {
[[gnu::noinline]] FapStatus TracedWriteBuffer(IoTraceSet* set, uint8_t* block, uint32_t options) {
  IoTraceEntry(set, "WriteBuffer", "Buffer=0x%08lx, Option=%02x", TraceAddressOf(block), options);
  FapStatus status = WriteBufferOnce(block, options);
  IoTraceExit(set, "WriteBuffer", nullptr, static_cast<int32_t>(status));
  return status;
}
}  // namespace

FapStatus WriteBuffer(uint8_t* block, uint32_t options) {
  if (IoTraceSet* set = Traced(0x001)) return TracedWriteBuffer(set, block, options);
  return WriteBufferOnce(block, options);
}

FapStatus WriteBufferRun(uint32_t count, uint8_t** blocks, uint32_t options) {
  if (count == 0) return 0;
  std::vector<IoBlockBuffer*> runs;
  for (uint32_t i = 0; i < count; ++i) {
    IoBlockBuffer* run = FindBufferOfBlock(blocks[i]);
    if (!run) return POOL98(kPoolBufferBusy);
    run->flags |= kBufferModified;
    if (IsIndexed(run->pfdt)) RecordIndexedTypes(run, 0);
    runs.push_back(run);
  }
  IoPfdt* pfdt = runs[0]->pfdt;
  bool deferOrLog = IsIndexed(pfdt) && (pfdt->buffers.inxFlags & kPfiDeferOrLogWrites);
  if (!IsUnshared(pfdt) || deferOrLog) options |= kWriteNow;
  if ((options & kWriteSequential) &&
      (!(pfdt->flags & kPfBlockAddressed) || pfdt->buffers.blockSize != Footprint(pfdt) * kPoolUnitSize))
    options |= kWriteNow | kWriteForget;
  if (options & kWriteNow) {
    bool logActive = IsIndexed(pfdt) && (pfdt->buffers.inxFlags & 7) == 3;
    if (runs.size() == 1 || logActive) {
      for (IoBlockBuffer* run : runs)
        if (FapStatus status = WriteData(run)) return status;
    } else if (FapStatus status = WriteMultipleData(runs[0], count)) {
      return status;
    }
  }
  for (size_t i = runs.size(); i-- > 0;) {
    if (options & kWriteForget)
      DiscardBuffer(runs[i]);
    else
      ReturnBufferToLru(runs[i]);
  }
  return 0;
}

void ReleaseBufferOnce(uint8_t* block) {
  IoBlockBuffer* run = FindBufferOfBlock(block);
  if (!run) return;
  if (run->pfdt->buffers.dataBlockMode == 2 && !(run->flags & kBufferModified) && IsDataBlock(run)) {
    DiscardBuffer(run);
    return;
  }
  if (HasLogMap(run->pfdt) && (run->inxType & (kBlockImageFlag | kBlockLastImageFlag))) {
    // The block held shown as its home block is a log image again.
    const uint8_t byte1 = run->block[1] | (run->inxType & (kBlockImageFlag | kBlockLastImageFlag));
    if (run->flags & kBufferModified)
      run->block[1] = byte1;
    else
      SetByte1KeepingChecksum(run, byte1);
    run->inxType = run->block[1];
  }
  // A deferred block's log fields and checksum are filled again when it is written.
  if (HasUnderfoot(run->pfdt) && (run->flags & kBufferModified)) std::memset(Underfoot(run) + 4, 0, 6);
  ReturnBufferToLru(run);
}

namespace {
[[gnu::noinline]] void TracedReleaseBuffer(IoTraceSet* set, uint8_t* block) {
  IoTraceEntry(set, "ReleaseBuffer", "Buffer=0x%08lx", TraceAddressOf(block));
  ReleaseBufferOnce(block);
  IoTraceExit(set, "ReleaseBuffer", nullptr, 0);
}
}  // namespace

void ReleaseBuffer(uint8_t* block) {
  if (IoTraceSet* set = Traced(0x001))
    TracedReleaseBuffer(set, block);
  else
    ReleaseBufferOnce(block);
}

void ReleaseBufferAndDiscard(uint8_t* block) {
  IoTraceSet* set = Traced(0x001);
  if (set) IoTraceEntry(set, "ReleaseBufferAndDiscard", "Buffer=0x%08lx", TraceAddressOf(block));
  if (IoBlockBuffer* run = FindBufferOfBlock(block)) DiscardBuffer(run);
  if (set) IoTraceExit(set, "ReleaseBufferAndDiscard", nullptr, 0);
}

FapStatus FlushPfdtBuffers(uint32_t options) {
  IoPfdt* pfdt = CurrentPfdt();
  if (!pfdt) return 0;
  FapStatus status = 0;
  if ((options & kFlushWriteBlocks) && pfdt->buffers.ringHead) {
    bool anyFailed = false;
    IoBlockBuffer* head = pfdt->buffers.ringHead;
    IoBlockBuffer* run = head;
    if (LogActive(pfdt)) {
      // The images of a logged operation take consecutive blocks of the log area: with
      // multi-block writes they go out together.
      std::vector<IoBlockBuffer*> modified;
      do {
        if ((run->flags & kBufferModified) && !(run->flags & kBufferLocked)) modified.push_back(run);
        run = run->ringNext;
      } while (run != head);
      // Images assigned ahead go first, in the order of their log blocks; the others take
      // theirs as they are written, after them.
      auto order = [](const IoBlockBuffer* r) -> uint32_t {
        if (!AssignedAhead(r)) return 0x10000;
        const uint8_t* underfoot = r->block + r->pfdt->buffers.blockSize - kUnderfootSize;
        return (uint32_t{underfoot[6]} << 8) | underfoot[7];
      };
      std::stable_sort(modified.begin(), modified.end(),
                       [&](const IoBlockBuffer* a, const IoBlockBuffer* b) { return order(a) < order(b); });
      if (pfdt->flags & kPfMultiBlockIo) {
        status = WriteDataGathered(modified.data(), modified.size(), &anyFailed);
      } else {
        for (IoBlockBuffer* image : modified) {
          if (!(image->flags & kBufferModified)) continue;
          if (FapStatus written = WriteData(image)) {
            anyFailed = true;
            if (!status) status = written;
          }
        }
      }
    } else {
      do {
        if ((run->flags & kBufferModified) && !(run->flags & kBufferLocked)) {
          FapStatus written = WriteWithNeighbours(run);
          if (written) {
            anyFailed = true;
            if (!status) status = written;
          }
        }
        run = run->ringNext;
      } while (run != head);
    }
    if (anyFailed) {
      run = head;
      do {
        if ((run->flags & kBufferModified) && !(run->flags & kBufferLocked)) IgnoreStatus(WriteData(run));
        run = run->ringNext;
      } while (run != head);
    }
  }
  bool commitLater = (options & kFlushCommitLater) && !(options & kFlushCommitNow);
  if (!(options & (kFlushCommitLater | kFlushCommitNow)) || (commitLater && !(pfdt->os.options & kOsWrittenSinceFlush)))
    return TakeDeferredWriteStatus(pfdt, status);
  if (commitLater) {
    pfdt->os.options |= kOsFlushBeforeWrite;
  } else {
    FapStatus committed = CommitFile(&pfdt->os);
    if (!status) status = committed;
  }
  ++statistics.flushes;
  return TakeDeferredWriteStatus(pfdt, status);
}

namespace {
template <class Predicate>
void DiscardRingRuns(Predicate&& forget) {
  IoPfdt* pfdt = CurrentPfdt();
  if (!pfdt) return;
  // The list of runs to discard keeps its room from call to call (a nested call makes its own).
  static thread_local std::vector<IoBlockBuffer*> room;
  std::vector<IoBlockBuffer*> doomed;
  doomed.swap(room);
  doomed.clear();
  if (IoBlockBuffer* head = pfdt->buffers.ringHead) {
    IoBlockBuffer* run = head;
    do {
      if (forget(run)) doomed.push_back(run);
      run = run->ringNext;
    } while (run != head);
  }
  for (IoBlockBuffer* run : doomed) DiscardBuffer(run);
  room.swap(doomed);
}
}  // namespace

void DiscardPfdtBuffers() {
  DiscardRingRuns([](IoBlockBuffer*) { return true; });
  CheckWholePool();
}

void DiscardBlockRange(uint32_t firstBlock, uint32_t count) {
  DiscardRingRuns([=](IoBlockBuffer* run) {
    return run->blockNumberSet && run->base.blockNumber >= firstBlock &&
           uint64_t{run->base.blockNumber} < uint64_t{firstBlock} + count;
  });
}

void DiscardBlocksOfTypes(uint32_t typeSet) {
  DiscardRingRuns(
      [=](IoBlockBuffer* run) { return !(run->flags & kBufferLocked) && (typeSet & (1u << (run->inxType & 15))); });
}

void DiscardKeyBlocksOfTypes(uint32_t typeSet, uint8_t headByte) {
  DiscardRingRuns([=](IoBlockBuffer* run) {
    return !(run->flags & kBufferLocked) && (typeSet & (1u << (run->inxType & 15))) && run->headByte == headByte;
  });
}

uint32_t GetOriginalBlockNumber(uint8_t* block) {
  IoBlockBuffer* run = FindBufferOfBlock(block);
  if (!run) return 0;
  if (HasUnderfoot(run->pfdt)) return ReadBigEndian32(Underfoot(run));
  return run->base.blockNumber;
}

uint16_t GetBufferValidLength(uint8_t* block) {
  IoBlockBuffer* run = FindBufferOfBlock(block);
  return run ? run->validLength : 0;
}

void SetBufferValidLength(uint8_t* block, uint16_t length) {
  if (IoBlockBuffer* run = FindBufferOfBlock(block)) run->validLength = length;
}

void SetIndexedBlockHooks(const IndexedBlockHooks& hooks) { indexedHooks = hooks; }
void SetLogRedirectionHooks(const LogRedirectionHooks& hooks) { logHooks = hooks; }

uint16_t BlockChecksum(const uint8_t* blockStart, const uint8_t* underfootStart) {
  uint32_t sum = 0;
  for (const uint8_t* p = blockStart; p < underfootStart + 8; ++p) sum += *p;
  return static_cast<uint16_t>(sum + (sum >> 16));
}

void UpdateUnderfoot(IoBlockBuffer* buffer) {
  // Without logged operations no block carries an operation; while operations are logged a
  // block written at home (a log being applied) keeps its operation number, and only a log
  // image keeps its sequence number.
  uint8_t* underfoot = Underfoot(buffer);
  const uint8_t logState = logHooks.logState ? logHooks.logState(buffer->pfdt) : 0;
  if (logState <= 1)
    std::memset(underfoot + 4, 0, 4);
  else if (!(buffer->inxType & kBlockImageFlag))
    std::memset(underfoot + 6, 0, 2);
  StoreChecksum(buffer);
  if (IoTraceSet* set = Traced(0x020))
    IoTraceText(
        set, "UpdateUnderfoot: Buffer=%08lx InxType=%02x This Block#=%ld Orig Block#=%ld Oper#=%d Seq#=%d Chk=%04x\n",
        TraceAddressOf(buffer->block), buffer->inxType, BlockNumberOf(buffer),
        static_cast<long>(ReadBigEndian32(underfoot)), underfoot[4] << 8 | underfoot[5],
        underfoot[6] << 8 | underfoot[7], underfoot[8] << 8 | underfoot[9]);
}

FapStatus OsCloseTraced(IoPfdt* pfdt) {
  IoTraceSet* set = Traced(0x010);
  if (set) IoTraceEntry(set, "OsClose", "%s", "OsFileParms");
  FapStatus status = OsClose(&pfdt->os);
  if (set) IoTraceExit(set, "OsClose", nullptr, static_cast<int32_t>(status));
  return status;
}

bool BlockLogActive() {
  IoPfdt* pfdt = CurrentPfdt();
  return pfdt && LogActive(pfdt);
}

FapStatus PreassignLogBlock(uint8_t* block) {
  IoBlockBuffer* run = FindBufferOfBlock(block);
  if (!run) return POOL98(kPoolBufferBusy);
  if (!HasLogMap(run->pfdt)) return 0;
  run->flags |= kBufferInitialized | kBufferModified;
  run->inxType = static_cast<uint8_t>((run->inxType & 0x60) | block[1]);
  return AssignLogBlockToBuffer(run, LogLookup::kPreassign);
}

FapStatus AssignLogBlocksAhead() {
  IoPfdt* pfdt = CurrentPfdt();
  if (!pfdt || !pfdt->buffers.ringHead || !LogActive(pfdt)) return 0;
  std::vector<IoBlockBuffer*> modified;
  IoBlockBuffer* head = pfdt->buffers.ringHead;
  IoBlockBuffer* run = head;
  do {
    if ((run->flags & kBufferModified) && !(run->flags & kBufferLocked) && run->blockNumberSet &&
        (run->inxType & 0x0F) != 10 && !AssignedAhead(run))
      modified.push_back(run);
    run = run->ringNext;
  } while (run != head);
  // A block cached from an earlier operation's image still carries the image flag: it is
  // marked as assigned ahead only once it has its log block in this operation.
  for (IoBlockBuffer* ahead : modified) {
    if (FapStatus status = AssignLogBlockToBuffer(ahead, LogLookup::kPreassign)) return status;
    ahead->flags |= kBufferInitialized;
  }
  return 0;
}

FapStatus ConvertLogBlockToOriginal(uint8_t* block) {
  if (pool.traceMask & 0x001)
    IoTraceEntry(pool.trace, "ConvertLogBlockToOriginal", "Buffer=0x%08lx", TraceAddressOf(block));
  FapStatus status = 0;
  IoBlockBuffer* run = FindBufferOfBlock(block);
  if (!run || !(run->flags & kBufferDefined)) {
    status = POOL98(kPoolBufferBusy);
  } else if (HasLogMap(run->pfdt) && run->blockNumberSet && indexedHooks.inLogArea &&
             indexedHooks.inLogArea(run->pfdt, run->base.blockNumber)) {
    uint8_t* underfoot = Underfoot(run);
    const uint32_t before = run->base.blockNumber;
    const uint32_t home = ReadBigEndian32(underfoot);
    IoBlockBuffer* other = FindCached(run->pfdt, home, 0, true);
    if (other && (other->flags & kBufferLocked)) {
      status = POOL98(kPoolBufferBusy);
    } else {
      if (other) HashRemove(other);  // stays on the ring, undefined, like a stale log copy
      HashRemove(run);
      run->base.blockNumber = home;
      run->block[1] &= 0x0F;
      run->inxType = run->block[1];
      run->headByte = run->block[0];
      underfoot[8] = underfoot[9] = 0;
      HashInsert(run);
      if (pool.traceMask & 0x002)
        IoTraceText(pool.trace, "ConvertLogBlockToOriginal: Block# Before=%ld, After=%ld\n", static_cast<long>(before),
                    static_cast<long>(home));
    }
  }
  if (pool.traceMask & 0x001)
    IoTraceExit(pool.trace, "ConvertLogBlockToOriginal", nullptr, static_cast<int32_t>(status));
  return status;
}

bool CheckBufferPool(const char** broken) {
  auto fail = [&](const char* what) {
    *broken = what;
    return false;
  };
  *broken = "";
  if (!pool.control) return true;
  uint64_t freeCount = 0;
  IoBlockBuffer* freeHead = &pool.control->freeHead;
  for (IoBlockBuffer* run = freeHead->lruNext; run != freeHead; run = run->lruNext) {
    if (!(run->flags & kBufferFree)) return fail("a run on the free list is not free");
    if (run->flags & kBufferDefined) return fail("a free run is defined");
    ++freeCount;
  }
  uint64_t usedCount = 0;
  IoBlockBuffer* lruHead = &pool.control->lruHead;
  for (IoBlockBuffer* run = lruHead->lruNext; run != lruHead; run = run->lruNext) {
    if (run->flags & kBufferFree) return fail("a free run is on the recency list");
    ++usedCount;
  }
  // Walk memory run by run: every run is on exactly one of the lists and never crosses a chunk.
  uint64_t walkedFree = 0, walkedUsed = 0;
  for (uint32_t i = 0; i < pool.unitCount;) {
    IoBlockBuffer* run = &pool.units[i];
    uint32_t units = UnitsOf(run->runSize);
    if (units == 0 || i + units > pool.unitCount) return fail("a run size is broken");
    if (run[units - 1].runSize != run->runSize) return fail("first and last sizes of a run differ");
    for (uint32_t k = 0; k + 1 < units; ++k)
      if (run[k].chunkFlags & kUnitLastOfChunk) return fail("a run crosses a chunk end");
    if (run->flags & kBufferFree) {
      ++walkedFree;
    } else {
      ++walkedUsed;
      if (!run->pfdt) return fail("a used run has no file");
      if ((run->flags & kBufferDefined) && !(run->flags & kBufferOnRing)) return fail("a defined run is off its ring");
      if (run->flags & kBufferDefined) {
        uint32_t defined = 0;
        IoBlockBuffer* head = HashHead(run->base.blockNumber);
        for (IoBlockBuffer* other = head->hashNext; other != head; other = other->hashNext)
          if (other->pfdt == run->pfdt && other->base.blockNumber == run->base.blockNumber &&
              other->blockNumberSet == run->blockNumberSet && other->base.positionHigh == run->base.positionHigh)
            ++defined;
        if (defined != 1) return fail("a block is defined twice");
      }
      if (run->unitIndex % (run->pfdt->buffers.unitMask + 1) != 0) return fail("a run is not aligned");
    }
    i += units;
  }
  if (walkedFree != freeCount) return fail("free runs and the free list disagree");
  if (walkedUsed != usedCount) return fail("used runs and the recency list disagree");
  return true;
}

}  // namespace zep::engine
