#include "engine/files/sequential/sequential_file.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <typeinfo>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/base/diagnostic_log.h"
#include "engine/base/os_services.h"
#include "engine/files/open/common_open.h"
#include "engine/files/os/file_settings.h"
#include "engine/files/pool/block_pool.h"
#include "engine/files/protocol/fap_message.h"
#include "engine/files/session/file_sessions.h"
#include "engine/files/session/local_dispatch.h"

namespace zep::engine {

namespace {

constexpr uint32_t kMaxLength = 65535;
constexpr uint32_t kStreamChunk = 16384;
// The most bytes a blocked file gathers for one write, and reads into its stream buffer at once.
constexpr uint32_t kLargeTransfer = 65536;
constexpr uint8_t kCarriageReturn = 0x0D;
constexpr uint8_t kLineFeed = 0x0A;
constexpr uint8_t kFormFeed = 0x0C;
constexpr uint8_t kEndOfFile = 0x1A;
constexpr uint8_t kTab = 0x09;
constexpr uint8_t kReadStateNone = 0;
constexpr uint8_t kReadStatePositioned = 2;
constexpr uint8_t kReadStateEnd = 4;

// Request flags read here.
constexpr uint32_t kRdNoLock = 0x80;
constexpr uint32_t kRdKeepLock = 0x08;
constexpr uint32_t kRdNoWait = 0x02;
constexpr uint32_t kRwrNoWait = 0x02;
constexpr uint32_t kDefaultAdvancing = 0x181;

// Decoded advancing flags.
constexpr uint32_t kAdvLines = 0x01;
constexpr uint32_t kAdvPage = 0x04;
constexpr uint32_t kAdvNoCount = 0x40;
constexpr uint32_t kAdvAfter = 0x80;

// The part when it is exactly of that type: a type compare, cheaper per record than a cast search.
template <typename Part>
Part* PartOf(OrganisationPart* org) {
  return org && typeid(*org) == typeid(Part) ? static_cast<Part*>(org) : nullptr;
}
SequentialFilePart* FilePart(IoPfdt* pfdt) { return pfdt ? PartOf<SequentialFilePart>(pfdt->org.get()) : nullptr; }
SequentialConnectorPart* ConnectorPart(IoLfdt* lfdt) {
  return lfdt ? PartOf<SequentialConnectorPart>(lfdt->org.get()) : nullptr;
}

// 1936 when the connector has no right of the kind at all, else 400 when it lacks one asked for.
FapStatus CheckRights(const IoLfdt* lfdt, uint32_t needed, uint32_t kindRights) {
  if ((lfdt->flags & needed) == needed) return 0;
  return (lfdt->flags & kindRights) ? kStatusNotPermitted : kStatusNoRights;
}

bool SharedWithOthers(const IoPfdt* pfdt) {
  return !(pfdt->flags & (kPfFileSingleUser | kPfFileAssignedExclusive)) && !(pfdt->orgFlags & kPfOrgDevice);
}

// Blocked access holds while no other process uses the file; a file that became shared (its
// exclusive connector closed while others stay) goes back to stream access.
bool BlockedAccess(const IoPfdt* pfdt, const SequentialFilePart* part) {
  return part->blocked && !SharedWithOthers(pfdt);
}

bool IsVariableBinary(const SequentialFilePart* part) {
  return part->fileType == kSeqTypeBinary && (part->modeFlags & kSeqVariable);
}

// The bytes locked for a record: the first byte of a line, the length word of a variable
// binary record, a whole fixed binary record.
uint32_t RecordLockLength(const SequentialFilePart* part) {
  if (part->fileType == kSeqTypeLine) return 1;
  return IsVariableBinary(part) ? 4 : std::max(part->maxRecord, 1u);
}

bool IsTerminator(uint8_t byte) {
  return byte == kCarriageReturn || byte == kLineFeed || byte == kFormFeed || byte == kEndOfFile;
}

// The terminators and the tab are all at most 0x1A: a line's plain characters are found eight
// bytes at a time by a test for any byte below 0x1B, the rest byte by byte.
constexpr uint8_t kHighestSpecial = kEndOfFile;

// The count of bytes from the start that are above kHighestSpecial: sixteen bytes at a time
// where the processor compares bytes in vectors, then eight at a time.
size_t PlainRun(const uint8_t* bytes, size_t count) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  size_t n = 0;
#if defined(__SSE2__)
  const __m128i highest = _mm_set1_epi8(static_cast<char>(kHighestSpecial));
  for (; n + 16 <= count; n += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + n));
    // A byte at most kHighestSpecial equals its minimum with it.
    const unsigned special = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, highest), v)));
    if (special != 0) return n + static_cast<size_t>(__builtin_ctz(special));
  }
#endif
  for (; n + 8 <= count; n += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + n, 8);
    // A byte below 0x1B (or above 0x80) marks the word; the bytes are then looked at one by one.
    if (((word - kOnes * (kHighestSpecial + 1)) | word) & kHighs) break;
  }
  while (n < count && bytes[n] > kHighestSpecial) ++n;
  return n;
}

bool HasTerminator(const uint8_t* bytes, size_t count) {
  for (size_t n = PlainRun(bytes, count); n < count; n += 1 + PlainRun(bytes + n + 1, count - n - 1)) {
    if (IsTerminator(bytes[n])) return true;
  }
  return false;
}

// ---- Blocked access ----
// Blocks lie at byte positions that are multiples of the block size. The file's size in the
// part is the truth: bytes a block holds behind it are not part of the file.

uint64_t BlockStartOf(uint64_t position, uint32_t blockSize) { return position - position % blockSize; }

// Copies the block holding `position` into the stream buffer. A block that holds no deferred
// write is forgotten at once (its bytes are in the stream buffer now); a modified one stays in
// the pool for its write.
FapStatus FillStreamBufferFromBlock(IoPfdt* pfdt, SequentialFilePart* part, uint64_t position) {
  part->cache.clear();
  part->cacheStart = position;
  if (position >= part->fileSize) return 0;
  uint64_t start = BlockStartOf(position, pfdt->buffers.blockSize);
  uint8_t* block = nullptr;
  if (FapStatus status = FetchPositionBlock(start, &block)) return status;
  uint64_t valid = std::min<uint64_t>(GetBufferValidLength(block), part->fileSize - start);
  part->cache.assign(block, block + valid);
  part->cacheStart = start;
  IoBlockBuffer* run = FindBufferOfBlock(block);
  if (run && !(run->flags & kBufferModified))
    ReleaseBufferAndDiscard(block);
  else
    ReleaseBuffer(block);
  return 0;
}

// Writes bytes over the file's own bytes through the pool (REWRITE); the writes are deferred.
FapStatus OverwriteThroughBlocks(IoPfdt* pfdt, SequentialFilePart* part, uint64_t position, const uint8_t* bytes,
                                 uint32_t length) {
  const uint32_t blockSize = pfdt->buffers.blockSize;
  if (position > part->fileSize || length > part->fileSize - position) return kOsReadInconsistent;
  while (length > 0) {
    uint64_t start = BlockStartOf(position, blockSize);
    uint32_t offset = static_cast<uint32_t>(position - start);
    uint32_t piece = std::min(length, blockSize - offset);
    uint8_t* block = nullptr;
    if (FapStatus status = FetchPositionBlock(start, &block)) return status;
    if (GetBufferValidLength(block) < offset + piece) {
      ReleaseBuffer(block);
      return kOsReadInconsistent;
    }
    std::memcpy(block + offset, bytes, piece);
    if (FapStatus written = WriteBuffer(block, 0)) return written;
    position += piece;
    bytes += piece;
    length -= piece;
  }
  return 0;
}

// ---- Gathered appends (blocked access) ----

// The bytes of one gathered write: as many whole blocks as fit 64 KB (one block at least).
uint32_t GatherRun(const IoPfdt* pfdt) {
  const uint32_t blockSize = std::max<uint32_t>(pfdt->buffers.blockSize, 1);
  return blockSize >= kLargeTransfer ? blockSize : kLargeTransfer / blockSize * blockSize;
}

// Writes the first `count` gathered bytes at the disk's end. Blocks of the file that the pool
// holds (a REWRITE's, deferred) reach the disk first and are forgotten: the pool must not keep
// a block whose valid bytes end before the bytes written here.
FapStatus WriteGathered(IoPfdt* pfdt, SequentialFilePart* part, size_t count) {
  if (count == 0) return 0;
  if (pfdt->buffers.ringHead != nullptr) {
    if (FapStatus status = FlushPfdtBuffers(kFlushWriteBlocks)) return status;
    DiscardPfdtBuffers();
  }
  uint32_t written = static_cast<uint32_t>(count);
  FapStatus status = OsDskWrite(&pfdt->os, part->gatheredStart, part->gathered.data(), &written);
  if (status) return status;
  part->gathered.erase(part->gathered.begin(), part->gathered.begin() + static_cast<std::ptrdiff_t>(count));
  part->gatheredStart += count;
  return 0;
}

FapStatus FlushGathered(IoPfdt* pfdt, SequentialFilePart* part) {
  return part->gathered.empty() ? FapStatus{0} : WriteGathered(pfdt, part, part->gathered.size());
}

// Begins the gathering of a record's bytes: the place where they are composed.
std::vector<uint8_t>& BeginGathering(IoPfdt* pfdt, SequentialFilePart* part) {
  if (part->gathered.empty()) {
    part->gatheredStart = part->fileSize;
    part->gathered.reserve(GatherRun(pfdt) + 256);
  }
  return part->gathered;
}

// Ends the gathering of a record whose bytes follow the first `before` gathered bytes: the
// whole runs of blocks gathered are written. A failed write takes the record back out (the
// file's size stays); bytes of it that reached the disk are cut off at CLOSE.
FapStatus EndGathering(IoPfdt* pfdt, SequentialFilePart* part, SequentialConnectorPart* connector, size_t before) {
  const uint64_t end = part->gatheredStart + part->gathered.size();
  const uint32_t run = GatherRun(pfdt);
  const uint64_t whole = end - end % run;
  if (whole > part->gatheredStart) {
    if (FapStatus status = WriteGathered(pfdt, part, static_cast<size_t>(whole - part->gatheredStart))) {
      part->gathered.resize(before);
      part->bytesBeyondEnd = true;
      return status;
    }
  }
  part->fileSize = part->gatheredStart + part->gathered.size();
  connector->position = part->fileSize;
  return 0;
}

// Writes the file's deferred bytes and blocks (CLOSE, reading and rewriting, and before another
// connector opens the file), and cuts off what a failed append left behind the file's end on
// the disk.
FapStatus WriteDeferredBlocks(IoPfdt* pfdt, SequentialFilePart* part) {
  FapStatus status = FlushGathered(pfdt, part);
  if (status == 0) status = FlushPfdtBuffers(kFlushWriteBlocks);
  if (status == 0 && part->bytesBeyondEnd) {
    uint64_t onDisk = 0;
    status = OsFileSize(&pfdt->os, &onDisk);
    if (status == 0 && onDisk > part->fileSize) status = OsTruncate(&pfdt->os, part->fileSize);
    if (status == 0) part->bytesBeyondEnd = false;
  }
  return status;
}

// Reads the file forward from a position through the file's stream buffer.
class StreamReader {
 public:
  StreamReader(IoPfdt* pfdt, SequentialFilePart* part, uint64_t position)
      : pfdt_(pfdt), part_(part), position_(position) {}

  // The next byte without taking it; false at the end of the file or on a failure (status()).
  bool Peek(uint8_t* byte) {
    if (!Available()) return false;
    *byte = part_->cache[position_ - part_->cacheStart];
    return true;
  }
  bool Next(uint8_t* byte) {
    if (!Peek(byte)) return false;
    ++position_;
    return true;
  }
  // Copies up to `length` bytes (into `out` when not null); the count taken.
  uint32_t Take(uint8_t* out, uint32_t length) {
    uint32_t taken = 0;
    while (taken < length && Available()) {
      uint64_t offset = position_ - part_->cacheStart;
      uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(length - taken, part_->cache.size() - offset));
      if (out) std::memcpy(out + taken, part_->cache.data() + offset, piece);
      taken += piece;
      position_ += piece;
    }
    return taken;
  }
  // The bytes buffered from the position on, filling the buffer when it holds none: an empty
  // span at the end of the file or on a failure. Valid until the next call of the reader.
  std::pair<const uint8_t*, size_t> Buffered() {
    if (!Available()) return {nullptr, 0};
    uint64_t offset = position_ - part_->cacheStart;
    return {part_->cache.data() + offset, static_cast<size_t>(part_->cache.size() - offset)};
  }
  void Skip(size_t count) { position_ += count; }
  uint64_t position() const { return position_; }
  FapStatus status() const { return status_; }

 private:
  // Whether the byte at the position is in the stream buffer, filling it when not: the test
  // runs for every byte, the filling once a buffer.
  bool Available() {
    if (position_ >= part_->cacheStart && position_ - part_->cacheStart < part_->cache.size()) return true;
    return Fill();
  }
  [[gnu::noinline]] bool Fill() {
    if (status_) return false;  // a failed fill leaves the buffer empty
    if (part_->usesDeviceBuffer) return FillFromDevice();
    // Gathered bytes reach the disk before they are read.
    if ((status_ = FlushGathered(pfdt_, part_)) != 0) return false;
    if (BlockedAccess(pfdt_, part_)) {
      // While the pool holds none of the file's blocks (a REWRITE's, deferred), the disk is
      // read directly in large pieces.
      if (pfdt_->buffers.ringHead != nullptr) {
        status_ = FillStreamBufferFromBlock(pfdt_, part_, position_);
        return !status_ && position_ >= part_->cacheStart && position_ < part_->cacheStart + part_->cache.size();
      }
      if (position_ >= part_->fileSize) return false;
      return ReadIntoBuffer(static_cast<uint32_t>(std::min<uint64_t>(kLargeTransfer, part_->fileSize - position_)));
    }
    return ReadIntoBuffer(part_->readAhead);
  }

  // Reads up to `wanted` bytes of the disk from the position into the stream buffer.
  bool ReadIntoBuffer(uint32_t wanted) {
    part_->cache.resize(wanted);
    uint32_t got = wanted;
    status_ = OsDskRead(&pfdt_->os, position_, part_->cache.data(), &got);
    part_->cache.resize(status_ ? 0 : got);
    part_->cacheStart = position_;
    return !status_ && got > 0;
  }

  // A device delivers its next block into the device buffer; its bytes move on into the
  // stream buffer.
  bool FillFromDevice() {
    DeviceBuffer& device = part_->device;
    status_ = DeviceBufferFetch(&pfdt_->os, &device);
    part_->cache.assign(device.data.begin() + device.taken, device.data.begin() + device.used);
    part_->cacheStart = position_;
    FapStatus released = DeviceBufferRelease(&pfdt_->os, &device, DeviceRelease::kDiscard);
    if (!status_) status_ = released;
    return !part_->cache.empty();
  }

  IoPfdt* pfdt_;
  SequentialFilePart* part_;
  uint64_t position_;
  FapStatus status_ = 0;
};

void DropStreamBuffer(SequentialFilePart* part) {
  part->cache.clear();
  part->cacheStart = 0;
}

// ---- OPEN ----

struct OpenFields {
  uint32_t opnFlg = 0;
  uint8_t fileType = kSeqTypeBinary;
  uint32_t maximum = 0;
  uint32_t minimum = 0;
  bool variable = false;
  uint32_t blockSize = 0;
  uint32_t blkSize = 0;  // BlkSize: the block size of blocked access, 0 when not given
  std::vector<uint8_t> collSeq;
  bool hasCollSeq = false;
};

FapStatus CheckOpenRequest(OpenFields* fields) {
  uint32_t opnFlg = FapGetInteger(FapField::OpnFlg, 0);
  if (opnFlg & (kOpnRandom | kOpnDelete)) return kSeqStatusBadOpenFlags;
  uint32_t type = kSeqTypeLine;
  if (!(opnFlg & kOpnLineKind)) {
    type = FapGetInteger(FapField::FileType, 0);
    if (type == 0 || type == 3) {
      type = FapGetInteger(FapField::DefType, kSeqTypeBinary);
      if (type == 0) type = kSeqTypeBinary;
    }
  }
  if (type != kSeqTypeLine && type != kSeqTypeBinary) return kSeqStatusBadFileType;
  uint32_t maximum = 0;
  if (!FapGetIntegerField(FapField::MaxRecLen, &maximum) || maximum > kMaxLength) return kSeqStatusBadMaximum;
  bool variable = (opnFlg & kOpnVariableRecords) != 0;
  uint32_t minimum = FapGetInteger(FapField::MinRecLen, variable ? 0 : maximum);
  if (variable ? minimum >= maximum : minimum != maximum) return kSeqStatusBadRecordSizes;
  uint32_t overhead = type == kSeqTypeLine ? 2 : variable ? 8 : 0;
  uint32_t maxLength = 0, maxRecords = 0, minLength = 0, minRecords = 0;
  bool hasMaxLength = FapGetIntegerField(FapField::MaxBlkLen, &maxLength);
  bool hasMaxRecords = FapGetIntegerField(FapField::MaxBlkRecs, &maxRecords);
  bool hasMinLength = FapGetIntegerField(FapField::MinBlkLen, &minLength);
  bool hasMinRecords = FapGetIntegerField(FapField::MinBlkRecs, &minRecords);
  if ((hasMaxLength && hasMaxRecords) || (hasMinLength && hasMinRecords)) return kSeqStatusBadBlockSizes;
  uint64_t blockSize = hasMaxLength ? maxLength : uint64_t{maxRecords} * (maximum + overhead);
  if (blockSize > kMaxLength) return kSeqStatusBadBlockSizes;
  uint64_t minimumBlock = hasMinLength ? minLength : uint64_t{minRecords} * (maximum + overhead);
  if ((hasMaxLength || hasMaxRecords) && minimumBlock > blockSize) return kSeqStatusBadBlockSizes;
  uint32_t blkSize = FapGetInteger(FapField::BlkSize, 0);
  if (blkSize > kMaxLength) return kSeqStatusBadBlockSizes;  // the pool's lengths are 16-bit
  FapFieldValue coll;
  if (FapGetField(FapField::CollSeq, &coll)) {
    if (coll.length != 1 && (coll.length < 287 || coll.length > 542)) return kSeqStatusBadCollSeq;
    fields->collSeq.assign(coll.value, coll.value + coll.length);
    fields->hasCollSeq = true;
  }
  fields->opnFlg = opnFlg;
  fields->fileType = static_cast<uint8_t>(type);
  fields->maximum = maximum;
  fields->minimum = minimum;
  fields->variable = variable;
  fields->blockSize = static_cast<uint32_t>(blockSize);
  fields->blkSize = blkSize;
  return 0;
}

void TakePrintSettings(SequentialFilePart* part) {
  part->tabStops.clear();
  FapFieldValue stops;
  if (FapGetField(FapField::TabStops, &stops)) {
    for (uint32_t n = 0; n < stops.length && n < 25 && stops.value[n] != 0; ++n) {
      if (!part->tabStops.empty() && stops.value[n] <= part->tabStops.back()) break;  // must ascend
      part->tabStops.push_back(stops.value[n]);
    }
  } else {
    for (uint8_t column = 8; column <= 72; column += 4) part->tabStops.push_back(column);
  }
  part->columns = FapGetInteger(FapField::Columns, 0);
  part->lines = FapGetInteger(FapField::Lines, 0);
  part->wrapColumn = FapGetInteger(FapField::WrapColumn, 0);
  part->printFlags = FapGetInteger(FapField::PrintFlags, 4);
}

// A non-empty variable binary file must begin with a sound record.
FapStatus CheckFirstVariableRecord(IoPfdt* pfdt, SequentialFilePart* part) {
  bool locked = false;
  bool shared = SharedWithOthers(pfdt);
  if (shared && LockRecordRegion(pfdt, 0, 4, 0, 0, &locked) != 0) locked = false;
  uint8_t word[4];
  uint32_t got = 4;
  FapStatus status = OsDskRead(&pfdt->os, 0, word, &got);
  uint32_t length = got == 4 ? FapReadInteger(word, 4) : 0;
  if (status == 0) {
    if (got != 4 || length > kMaxLength || part->fileSize < uint64_t{length} + 8) {
      status = kSeqStatusMalformed;
    } else {
      got = 4;
      status = OsDskRead(&pfdt->os, 4 + uint64_t{length}, word, &got);
      if (status == 0 && (got != 4 || FapReadInteger(word, 4) != length)) status = kSeqStatusMalformed;
    }
  }
  if (status == 0 && length < part->minRecord) status = kSeqStatusFirstTooShort;
  if (status == 0 && length > part->maxRecord) status = kSeqStatusFirstTooLong;
  if (locked) IgnoreStatus(UnlockRecordRegion(pfdt, 0, 4));
  return status;
}

// EXTEND of a line file ending in 0x1A drops that byte.
FapStatus DropEndOfFileMark(IoPfdt* pfdt, SequentialFilePart* part) {
  if (part->fileSize == 0) return 0;
  uint64_t last = part->fileSize - 1;
  bool locked = !SharedWithOthers(pfdt);
  while (!locked) {
    if (FapStatus status = LockRecordRegion(pfdt, last, 1, 0, 0, &locked)) return status;
    if (!locked && (OsDelay(2000) != 0 || FmCheckInterrupt())) return kSeqStatusInterrupted;
  }
  uint8_t byte = 0;
  uint32_t got = 1;
  FapStatus status = OsDskRead(&pfdt->os, last, &byte, &got);
  if (status == 0 && got == 1 && byte == kEndOfFile) {
    status = OsTruncate(&pfdt->os, last);
    if (status == 0) part->fileSize = last;
  }
  if (SharedWithOthers(pfdt)) IgnoreStatus(UnlockRecordRegion(pfdt, last, 1));
  return status;
}

// ---- Writing ----

// Appends bytes at the file's end. A shared file's end is locked for the write and its size
// read under the lock: while another process holds the end or the file grew, the write waits
// and tries again at the new end.
FapStatus AppendBytes(IoPfdt* pfdt, SequentialFilePart* part, SequentialConnectorPart* connector,
                      const std::vector<uint8_t>& bytes) {
  uint32_t length = static_cast<uint32_t>(bytes.size());
  if (length == 0) return 0;
  if (part->usesDeviceBuffer) {
    // The record reaches the device when its WRITE ends.
    FapStatus status = DeviceBufferWrite(&pfdt->os, &part->device, bytes.data(), length, true);
    if (status == 0) part->fileSize += length;
    connector->position = part->fileSize;
    return status;
  }
  // The stream buffer may hold bytes past the end this write starts at (a dropped 0x1A).
  if (part->cacheStart + part->cache.size() > part->fileSize) DropStreamBuffer(part);
  if (BlockedAccess(pfdt, part)) {
    std::vector<uint8_t>& gathered = BeginGathering(pfdt, part);
    const size_t before = gathered.size();
    gathered.insert(gathered.end(), bytes.begin(), bytes.end());
    return EndGathering(pfdt, part, connector, before);
  }
  // A file that became shared writes what it gathered before it appends on the stream road.
  if (FapStatus written = FlushGathered(pfdt, part)) return written;
  if (!SharedWithOthers(pfdt)) {
    uint32_t written = length;
    FapStatus status = OsDskWrite(&pfdt->os, part->fileSize, bytes.data(), &written);
    part->fileSize += written;
    connector->position = part->fileSize;
    return status;
  }
  // The first attempt is made at the end the file's descriptor knows (where the last write
  // through it ended). When the size read under the lock shows another end, the first true
  // attempt follows at once at that end, as though it had been read before the lock.
  uint64_t end = part->fileSize;
  bool knownEnd = true;
  uint32_t wait = 2000;
  bool changedBefore = false;
  for (;;) {
    bool locked = false;
    if (FapStatus status = LockRecordRegion(pfdt, end, length, 0, 0, &locked)) return status;
    uint64_t now = end;
    FapStatus sized = locked ? OsFileSize(&pfdt->os, &now) : 0;
    if (locked && sized == 0 && now == end) {
      uint32_t written = length;
      FapStatus status = OsDskWrite(&pfdt->os, end, bytes.data(), &written);
      IgnoreStatus(UnlockRecordRegion(pfdt, end, length));
      part->fileSize = end + written;
      connector->position = part->fileSize;
      return status;
    }
    if (locked) IgnoreStatus(UnlockRecordRegion(pfdt, end, length));
    if (sized) return sized;
    if (!locked) OsFileSize(&pfdt->os, &now);
    if (knownEnd) {
      knownEnd = false;
      if (now != end) {
        end = now;
        continue;
      }
    }
    if (now != end) {
      wait = changedBefore ? std::max<uint32_t>(wait / 2, 1) : 500;
      changedBefore = true;
      end = now;
    }
    if (OsDelay(wait) != 0 || FmCheckInterrupt()) return kSeqStatusInterrupted;
  }
}

// Builds the bytes of one line record with its advancing, keeping the print state.
class LineComposer {
 public:
  LineComposer(SequentialFilePart* part, SequentialConnectorPart* connector, std::vector<uint8_t>* out)
      : part_(part), connector_(connector), out_(out), print_((part->modeFlags & kSeqPrintFile) != 0) {}

  void Record(const uint8_t* data, uint32_t length, const Advancing& advancing) {
    if (!(advancing.flags & kAdvAfter)) {
      Advance(advancing);
      part_->modeFlags &= ~kSeqLineFeedPending;
      Data(data, length);
    } else {
      Data(data, length);
      Advance(advancing);
    }
  }

  // The page eject of a print file at CLOSE.
  void EjectAtClose() {
    if (part_->printFlags & kPrintNoFormFeed) {
      uint32_t count = 1;
      if (part_->lines) {
        count = part_->lines - std::min(connector_->lineCounter, part_->lines);
        if ((part_->modeFlags & kSeqLineFeedPending) && count > 0) --count;
      }
      out_->insert(out_->end(), count, kLineFeed);
    } else {
      out_->push_back(kFormFeed);
    }
  }

 private:
  void Data(const uint8_t* data, uint32_t length) {
    out_->insert(out_->end(), data, data + length);
    if (print_ && part_->wrapColumn) {
      uint32_t counted = length / part_->wrapColumn;
      if ((part_->printFlags & kPrintWrapExact) && length % part_->wrapColumn == 0) {
        part_->modeFlags |= kSeqLineFeedPending;
        ++counted;
      }
      if (part_->lines) connector_->lineCounter = (connector_->lineCounter + counted) % part_->lines;
    }
    out_->push_back(kCarriageReturn);
    if (print_ && (part_->printFlags & kPrintAutoLineFeed)) part_->modeFlags |= kSeqLineFeedPending;
  }

  void Advance(const Advancing& advancing) {
    if (advancing.flags & kAdvPage) Page();
    if (advancing.flags & kAdvLines) Lines(advancing.count);
  }

  void Page() {
    if (!print_) {
      part_->modeFlags &= ~kSeqLineFeedPending;
      out_->push_back(kFormFeed);
      return;
    }
    if (part_->lines && (part_->modeFlags & kSeqLineFeedPending) && connector_->lineCounter == 0) {
      part_->modeFlags &= ~kSeqLineFeedPending;
      return;
    }
    if (part_->printFlags & kPrintNoFormFeed) {
      Lines(part_->lines ? part_->lines - std::min(connector_->lineCounter, part_->lines) : 1);
      return;
    }
    connector_->lineCounter = 0;
    part_->modeFlags &= ~kSeqLineFeedPending;
    out_->push_back(kFormFeed);
  }

  void Lines(uint32_t count) {
    if (count == 0) return;
    if (print_ && part_->lines) {
      uint64_t total = uint64_t{connector_->lineCounter} + count;
      if (total >= part_->lines && !(part_->printFlags & kPrintNoFormFeed)) {
        out_->insert(out_->end(), static_cast<size_t>(total / part_->lines), kFormFeed);
        count = static_cast<uint32_t>(total % part_->lines);
      }
      connector_->lineCounter = static_cast<uint32_t>(total % part_->lines);
    }
    if (part_->modeFlags & kSeqLineFeedPending) {
      part_->modeFlags &= ~kSeqLineFeedPending;
      if (count > 0) --count;
    }
    if (count == 1)
      out_->push_back(kLineFeed);  // the common advance of one line
    else
      out_->insert(out_->end(), count, kLineFeed);
  }

  SequentialFilePart* part_;
  SequentialConnectorPart* connector_;
  std::vector<uint8_t>* out_;
  bool print_;
};

// ---- Reading ----

struct ReadResult {
  uint32_t length = 0;   // bytes placed in the record area
  bool skipped = false;  // the record was longer than the area
  bool atEnd = false;
};

// Places the characters of a line into the record area, expanding tabs to the tab stops.
class LineCollector {
 public:
  LineCollector(const std::vector<uint8_t>& tabStops, uint8_t* area, uint32_t capacity)
      : tabStops_(tabStops), area_(area), capacity_(capacity) {}

  // Characters that are neither tabs nor terminators, as Add of each would place them.
  void AddPlain(const uint8_t* bytes, size_t count) {
    const size_t fits = placed_ < capacity_ ? std::min<size_t>(count, capacity_ - placed_) : 0;
    if (fits > 0) std::memcpy(area_ + placed_, bytes, fits);
    placed_ += static_cast<uint32_t>(fits);
    if (fits < count) skipped_ = true;
    column_ += static_cast<uint32_t>(count);
  }
  void Add(uint8_t byte) {
    if (byte != kTab || tabStops_.empty()) {
      Put(byte);
      return;
    }
    uint32_t next = column_ + 1;
    auto stop = std::upper_bound(tabStops_.begin(), tabStops_.end(), next);
    uint32_t spaces = stop == tabStops_.end() ? 1 : *stop - next;
    for (uint32_t n = 0; n < spaces; ++n) Put(' ');
  }
  uint32_t placed() const { return placed_; }
  bool skipped() const { return skipped_; }
  bool empty() const { return column_ == 0; }

 private:
  void Put(uint8_t byte) {
    if (placed_ < capacity_)
      area_[placed_++] = byte;
    else
      skipped_ = true;
    ++column_;
  }
  const std::vector<uint8_t>& tabStops_;
  uint8_t* area_;
  uint32_t capacity_;
  uint32_t placed_ = 0;
  uint32_t column_ = 0;
  bool skipped_ = false;
};

// `lock` locks the record once its position is known (called as FapStatus lock()).
template <typename Lock>
FapStatus ReadLineRecord(IoPfdt* pfdt, SequentialFilePart* part, SequentialConnectorPart* connector, uint8_t* area,
                         uint32_t capacity, const Lock& lock, ReadResult* result) {
  StreamReader reader(pfdt, part, connector->position);
  uint8_t byte = 0;
  while (reader.Peek(&byte) && (byte == kLineFeed || byte == kFormFeed)) reader.Next(&byte);
  if (reader.status()) return reader.status();
  connector->position = reader.position();
  if (!reader.Peek(&byte)) {
    if (reader.status()) return reader.status();
    result->atEnd = true;
    return 0;
  }
  if (byte == kEndOfFile) {
    connector->readState = kReadStateEnd;
    result->atEnd = true;
    return 0;
  }
  connector->lastReadPosition = reader.position();
  if (FapStatus status = lock()) return status;
  LineCollector line(part->tabStops, area, capacity);
  uint8_t terminator = 0;
  for (auto [bytes, count] = reader.Buffered(); count > 0; std::tie(bytes, count) = reader.Buffered()) {
    size_t characters = 0;
    while (characters < count) {
      const size_t plain = PlainRun(bytes + characters, count - characters);
      if (plain > 0) line.AddPlain(bytes + characters, plain);
      characters += plain;
      if (characters == count || IsTerminator(bytes[characters])) break;
      line.Add(bytes[characters++]);
    }
    reader.Skip(characters);
    if (characters < count) {
      terminator = bytes[characters];
      break;
    }
  }
  if (reader.status()) return reader.status();
  connector->lastReadStoredLength = reader.position() - connector->lastReadPosition;
  if (terminator == kEndOfFile) {
    connector->readState = kReadStateEnd;  // the mark stays: the next READ answers AT END
  } else if (terminator != 0) {
    reader.Next(&byte);
    if (terminator != kCarriageReturn) {
      while (reader.Peek(&byte) && (byte == kLineFeed || byte == kFormFeed)) reader.Next(&byte);
      if (reader.Peek(&byte) && byte == kCarriageReturn) reader.Next(&byte);
    }
    if (reader.status()) return reader.status();
  }
  connector->position = reader.position();
  result->length = line.placed();
  result->skipped = line.skipped();
  return 0;
}

template <typename Lock>
FapStatus ReadBinaryRecord(IoPfdt* pfdt, SequentialFilePart* part, SequentialConnectorPart* connector, uint8_t* area,
                           uint32_t capacity, const Lock& lock, ReadResult* result) {
  connector->lastReadPosition = connector->position;
  if (FapStatus status = lock()) return status;
  StreamReader reader(pfdt, part, connector->position);
  uint32_t length = part->maxRecord;
  if (part->modeFlags & kSeqVariable) {
    uint8_t word[4];
    uint32_t got = reader.Take(word, 4);
    if (reader.status()) return reader.status();
    if (got == 0) {
      result->atEnd = true;
      return 0;
    }
    if (got != 4) return LogError98(kSeqStatusLengthsDiffer, __FILE__, __LINE__, nullptr);
    length = FapReadInteger(word, 4);
    if (length > kMaxLength) return LogError98(kSeqStatusLengthTooLarge, __FILE__, __LINE__, nullptr);
  }
  uint32_t placed = std::min(length, capacity);
  uint32_t got = reader.Take(area, placed);
  uint32_t rest = got == placed ? reader.Take(nullptr, length - placed) : 0;
  if (reader.status()) return reader.status();
  if (part->modeFlags & kSeqVariable) {
    uint8_t word[4];
    if (got + rest != length || reader.Take(word, 4) != 4 || FapReadInteger(word, 4) != length) {
      return reader.status() ? reader.status()
                             : FapStatus(LogError98(kSeqStatusLengthsDiffer, __FILE__, __LINE__, nullptr));
    }
  } else if (got == 0) {
    result->atEnd = true;
    return 0;
  }
  connector->position = reader.position();
  result->length = got;
  result->skipped = got + rest > placed;
  return 0;
}

// Closes the current connector: the page eject of a print file, its locks, its descriptor and
// the physical file when it was the last.
FapStatus CloseConnector(uint32_t clsFlg) {
  IoLfdt* lfdt = CurrentLfdt();
  IoPfdt* pfdt = CurrentPfdt();
  SequentialFilePart* part = FilePart(pfdt);
  SequentialConnectorPart* connector = ConnectorPart(lfdt);
  if (!lfdt || !part || !connector) return kSeqStatusBadRequest;
  FapStatus result = ReleaseAllRecordLocks(lfdt, true);
  bool device = (pfdt->orgFlags & kPfOrgDevice) != 0;
  uint32_t topOfForm = device ? kPrintTopOfFormRaw | kPrintTopOfForm : kPrintTopOfForm;
  if ((part->modeFlags & kSeqPrintFile) && (lfdt->flags & kLfWrite) && (part->printFlags & topOfForm) &&
      !(clsFlg & kClsFlgInfo)) {
    std::vector<uint8_t> eject;
    LineComposer(part, connector, &eject).EjectAtClose();
    FapStatus written = AppendBytes(pfdt, part, connector, eject);
    if (!result) result = written;
  }
  bool blocked = BlockedAccess(pfdt, part);
  if (blocked || !part->gathered.empty()) {
    FapStatus written = WriteDeferredBlocks(pfdt, part);
    if (!result) result = written;
  }
  if (part->usesDeviceBuffer) {
    FapStatus sent = DeviceBufferFlush(&pfdt->os, &part->device);
    if (!result) result = sent;
  }
  IoLfdtFree();
  // The connectors that stay read the file anew: it may be shared from now on.
  if (blocked && pfdt->firstLfdt) DiscardPfdtBuffers();
  uint32_t closeFlags = (clsFlg & kClsFlgDelete) ? kClosePhysicalDelete : 0;
  if (device && (part->modeFlags & kSeqPrintFile) && (part->modeFlags & kSeqExisted) && !(clsFlg & kClsFlgKeepOpen))
    closeFlags |= kClosePhysicalKeepOpen;
  FapStatus closed = ClosePhysicalFile(closeFlags);
  return FapStatusByte(result) != 0 ? result : closed;
}

}  // namespace

Advancing DecodeAdvancing(uint32_t advFlg) {
  Advancing advancing;
  uint32_t flags = advFlg & 0xFF;
  advancing.count = (advFlg >> 8) & 0xFF;
  if (!(flags & kAdvNoCount)) {
    advancing.flags = flags;
    if (!(flags & (kAdvLines | kAdvPage))) {
      advancing.flags = (flags & 0x81) | kAdvLines;
      advancing.count = 1;
    }
  } else if ((flags & 0x0F) == 1) {
    advancing.flags = (flags & 0x84) | kAdvPage;
    advancing.count = 0;
  } else {
    advancing.flags = (flags & 0x81) | kAdvLines;
    advancing.count = 1;
  }
  return advancing;
}

FapStatus SequentialOpen(uint8_t*) {
  OpenFields fields;
  if (FapStatus status = CheckOpenRequest(&fields)) return FapAnswer(status);
  const FileSettings& settings = TheFileSettings();
  uint64_t lockLimit = settings.sequentialLargeFileLockLimit ? settings.largeFileLockLimit : settings.fileLockLimit;
  if (lockLimit == 0) return FapAnswer(kSeqStatusLockLimit);
  std::string name;
  uint32_t result = 0;
  FapStatus status =
      OpenFileCommon(&name, FapOrg::Sequential, 0, fields.opnFlg, fields.maximum, false, &result, lockLimit);
  if (status) return FapAnswer(status);
  IoPfdt* pfdt = CurrentPfdt();
  auto fail = [&](FapStatus failure) {
    UndoOpen(result);
    return FapAnswer(failure);
  };
  bool output = (fields.opnFlg & kOpnOutput) != 0;
  if (result & kOpenPhysicalCreated) {
    auto part = std::make_unique<SequentialFilePart>();
    part->fileType = fields.fileType;
    part->maxRecord = fields.maximum;
    part->minRecord = fields.minimum;
    part->blockSize = fields.blkSize ? fields.blkSize : fields.blockSize;
    if (fields.variable) part->modeFlags |= kSeqVariable;
    if (fields.fileType == kSeqTypeLine && (fields.opnFlg & kOpnLineKind))
      part->modeFlags |= kSeqPrintFile | kSeqTrimSpaces;
    if (fields.fileType == kSeqTypeLine && !fields.variable) part->modeFlags |= kSeqPadWithSpaces;
    if (pfdt->orgFlags & kPfOrgExisted) part->modeFlags |= kSeqExisted;
    if (pfdt->orgFlags & kPfOrgDevice) part->modeFlags |= kSeqDevice;
    TakePrintSettings(part.get());
    pfdt->org = std::move(part);
    pfdt->os.recordLockLimit = pfdt->os.lockBase / 2;
  }
  SequentialFilePart* part = FilePart(pfdt);
  if (!part) return fail(kStatusOpenOtherwise);
  if (!(result & kOpenPhysicalCreated)) {
    // Another connector of this process has the file open: what it wrote reaches the disk
    // before this OPEN takes the file's size, and the pool keeps none of its blocks.
    if (FapStatus written = WriteDeferredBlocks(pfdt, part)) return fail(written);
    DiscardPfdtBuffers();
    DropStreamBuffer(part);
  }
  if (output || (pfdt->flags & kPfFileAssignedExclusive)) {
    if (FapStatus shared = FinishSharedOpen()) return fail(shared);
  }
  bool device = (pfdt->orgFlags & kPfOrgDevice) != 0;
  if (device && pfdt->os.device != nullptr && pfdt->os.device->kind == kDeviceKindPipe && !pfdt->os.IsOpen()) {
    // A pipe runs its command: the program writes to its input (OUTPUT, EXTEND) or reads its
    // output (INPUT); a pipe goes one way only.
    bool writing = output || (fields.opnFlg & kOpnExtend);
    if (writing ? (fields.opnFlg & kOpnRead) != 0 : (fields.opnFlg & (kOpnWrite | kOpnRewrite)) != 0)
      return fail(kOsDeviceUnavailable);
    if (FapStatus started = OsMapOpenError(OsOpenPipe(&pfdt->os, writing))) return fail(started);
  }
  part->blocked = false;
  // A device (a pipe or printer, or a handle that is a terminal or a serial port) gets its
  // device buffer; its first connector makes it.
  const bool streamDevice =
      pfdt->os.IsOpen() && (pfdt->os.kind == kOsKindCharacterDevice || pfdt->os.kind == kOsKindSerialPort ||
                            pfdt->os.kind == kOsKindPrinter || pfdt->os.kind == kOsKindRemotePrinter);
  if ((device || streamDevice) && !part->usesDeviceBuffer) {
    DeviceBufferOpen(&part->device, fields.blockSize);
    part->usesDeviceBuffer = true;
  }
  if (!device && !part->usesDeviceBuffer && pfdt->os.IsOpen() && !SharedWithOthers(pfdt) && BufferPoolExists()) {
    uint16_t unit = 0;
    OsGetSectorSize(&pfdt->os, &unit);
    uint32_t blockSize = fields.blkSize ? fields.blkSize : std::max<uint32_t>(unit, 4096);
    pfdt->buffers.blockSize = pfdt->buffers.positioningSize = blockSize;
    if (FapStatus limits = SetFileBufferLimits(1)) return fail(limits);
    part->blocked = true;
  }
  part->fileSize = 0;
  if (!device && pfdt->os.IsOpen()) {
    if (FapStatus sized = OsFileSize(&pfdt->os, &part->fileSize)) return fail(sized);
  }
  if (part->fileSize > pfdt->os.recordLockLimit && !device) return fail(kSeqStatusLockLimit);
  if (FapStatus created = CreateLogicalDescriptor(fields.opnFlg, 0, fields.maximum, 0, 0)) return fail(created);
  IoLfdt* lfdt = CurrentLfdt();
  auto connectorPart = std::make_unique<SequentialConnectorPart>();
  SequentialConnectorPart* connector = connectorPart.get();
  lfdt->org = std::move(connectorPart);
  if (output && !device) {
    if (!(lfdt->flags & kLfWrite)) return fail(kStatusNoRights);
    DropStreamBuffer(part);
    if (part->fileSize != 0) {
      if (FapStatus cut = OsTruncate(&pfdt->os, 0)) return fail(cut);
    }
    part->fileSize = 0;
  }
  if (IsVariableBinary(part) && part->fileSize != 0 && !output) {
    if (FapStatus checked = CheckFirstVariableRecord(pfdt, part)) return fail(checked);
  }
  if (fields.opnFlg & kOpnExtend) {
    if (part->fileType == kSeqTypeLine) {
      if (FapStatus dropped = DropEndOfFileMark(pfdt, part)) return fail(dropped);
    } else if (!(part->modeFlags & kSeqVariable) && part->maxRecord != 0 && part->fileSize % part->maxRecord != 0) {
      return fail(kSeqStatusFirstTooLong);
    }
  }
  bool writing = output || (fields.opnFlg & kOpnExtend);
  connector->position = writing ? part->fileSize : 0;
  connector->readState = writing ? kReadStateEnd : kReadStatePositioned;
  FapStatus info = 0;
  if (fields.opnFlg & kOpnOptionInfo)
    info = 7;
  else if ((result & kOpenOsOpened) && !output && !(fields.opnFlg & kOpnMustExist))
    info = 5;
  IgnoreStatus(ReplyOpenStatus(name, 0, info));
  if (fields.hasCollSeq)
    FapPutField(FapField::CollSeq, static_cast<uint32_t>(fields.collSeq.size()), fields.collSeq.data());
  PutOpenInfo(fields.opnFlg, result);
  return 0;
}

FapStatus SequentialReadNext(uint8_t* recordArea) {
  IoLfdt* lfdt = CurrentLfdt();
  IoPfdt* pfdt = CurrentPfdt();
  SequentialFilePart* part = FilePart(pfdt);
  SequentialConnectorPart* connector = ConnectorPart(lfdt);
  if (!part || !connector) return FapAnswer(kSeqStatusBadRequest);
  uint32_t capacity = 0;
  if (!FapGetIntegerField(FapField::RecLen, &capacity) || capacity > kMaxLength || (capacity > 0 && !recordArea))
    return FapAnswer(kSeqStatusBadRequest);
  AutoUnlockRecord();
  if ((lfdt->flags & (kLfRead | kLfSequential)) != (kLfRead | kLfSequential)) return FapAnswer(kStatusNotPermitted);
  connector->recordRead = false;
  if (connector->readState == kReadStateEnd) {
    connector->readState = kReadStateNone;
    return FapAnswer(kSeqStatusAtEnd);
  }
  if (connector->readState == kReadStateNone) return FapAnswer(kSeqStatusNoPosition);
  uint32_t rdFlg = FapGetInteger(FapField::RdFlg, 0);
  bool device = (pfdt->orgFlags & kPfOrgDevice) != 0;
  bool locking = !(rdFlg & kRdNoLock) && !device;
  bool lockTaken = false;
  auto lock = [&]() -> FapStatus {
    if (!locking) return 0;
    lfdt->currentPosition = connector->lastReadPosition;
    lfdt->currentLockLength = RecordLockLength(part);
    FapStatus status = LockCurrentRecord((rdFlg & kRdKeepLock) ? kLockModeKeep : 1, (rdFlg & kRdNoWait) != 0,
                                         FapGetInteger(FapField::LockTimeout, 0));
    lockTaken = status == 0;
    return status;
  };
  // A record locked on a shared file is read from the disk after the lock: another process may
  // have changed it. A READ without a lock reads on in the stream buffer, which a fill takes
  // anew from the disk where it ends. What a device delivered is read only here.
  if (SharedWithOthers(pfdt) && !part->usesDeviceBuffer) {
    if (locking) DropStreamBuffer(part);
    part->readAhead = locking ? kStreamChunk : kLargeTransfer;
  }
  ReadResult result;
  FapStatus status = part->fileType == kSeqTypeLine
                         ? ReadLineRecord(pfdt, part, connector, recordArea, capacity, lock, &result)
                         : ReadBinaryRecord(pfdt, part, connector, recordArea, capacity, lock, &result);
  if (status == 0 && result.atEnd) status = kSeqStatusAtEnd;
  if (status) {
    if (lockTaken) IgnoreStatus(ReleaseCurrentRecordLock());
    return FapAnswer(status);
  }
  connector->recordRead = true;
  connector->lastReadLength = result.length;
  if ((part->modeFlags & kSeqPadWithSpaces) && result.length < capacity)
    std::memset(recordArea + result.length, ' ', capacity - result.length);
  IgnoreStatus(FapAnswer(0, result.skipped ? kSeqStatusRecordCut : kFapSuccess));
  FapPutIntField(FapField::RecLen, result.length);
  return 0;
}

FapStatus SequentialWriteNext(uint8_t* recordArea) {
  IoLfdt* lfdt = CurrentLfdt();
  IoPfdt* pfdt = CurrentPfdt();
  SequentialFilePart* part = FilePart(pfdt);
  SequentialConnectorPart* connector = ConnectorPart(lfdt);
  if (!part || !connector) return FapAnswer(kSeqStatusBadRequest);
  AutoUnlockRecord();
  if (FapStatus rights = CheckRights(lfdt, kLfWrite | kLfSequential, kLfUpdateRights)) return FapAnswer(rights);
  connector->recordRead = false;
  connector->readState = kReadStateEnd;
  uint32_t length = 0;
  if (!FapGetIntegerField(FapField::RecLen, &length) || length > kMaxLength || (length > 0 && !recordArea))
    return FapAnswer(kSeqStatusBadRequest);
  if (length > part->maxRecord) return FapAnswer(kSeqStatusRecordTooLong);
  if (length < part->minRecord) return FapAnswer(kSeqStatusRecordTooShort);
  // Blocked access composes the record's bytes behind those the file gathers; otherwise
  // they are composed in the file's write buffer, kept from write to write.
  if (part->cacheStart + part->cache.size() > part->fileSize) DropStreamBuffer(part);
  const bool gathering = !part->usesDeviceBuffer && BlockedAccess(pfdt, part);
  std::vector<uint8_t>& bytes = gathering ? BeginGathering(pfdt, part) : part->composed;
  const size_t before = gathering ? bytes.size() : 0;
  if (!gathering) bytes.clear();
  if (part->fileType == kSeqTypeLine) {
    bool print = (part->modeFlags & kSeqPrintFile) != 0;
    uint32_t kept = length;
    if (print && part->columns) kept = std::min(kept, part->columns);
    if (part->modeFlags & kSeqTrimSpaces)
      while (kept > 0 && recordArea[kept - 1] == ' ') --kept;
    if (!print && HasTerminator(recordArea, kept)) return FapAnswer(kSeqStatusTerminatorInData);
    bytes.reserve(before + kept + 8);
    LineComposer(part, connector, &bytes)
        .Record(recordArea, kept, DecodeAdvancing(FapGetInteger(FapField::AdvFlg, kDefaultAdvancing)));
  } else if (part->modeFlags & kSeqVariable) {
    uint8_t word[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), 0, 0};
    bytes.reserve(before + length + 8);
    bytes.insert(bytes.end(), word, word + 4);
    bytes.insert(bytes.end(), recordArea, recordArea + length);
    bytes.insert(bytes.end(), word, word + 4);
  } else {
    bytes.insert(bytes.end(), recordArea, recordArea + length);
  }
  if (gathering) return FapAnswer(before == bytes.size() ? FapStatus{0} : EndGathering(pfdt, part, connector, before));
  FapStatus status = AppendBytes(pfdt, part, connector, bytes);
  // A large record's bytes are not kept.
  if (bytes.capacity() > kStreamChunk) std::vector<uint8_t>().swap(bytes);
  return FapAnswer(status);
}

FapStatus SequentialRewriteLast(uint8_t* recordArea) {
  IoLfdt* lfdt = CurrentLfdt();
  IoPfdt* pfdt = CurrentPfdt();
  SequentialFilePart* part = FilePart(pfdt);
  SequentialConnectorPart* connector = ConnectorPart(lfdt);
  if (!part || !connector) return FapAnswer(kSeqStatusBadRequest);
  uint32_t length = 0;
  if (!FapGetIntegerField(FapField::RecLen, &length) || length > kMaxLength || (length > 0 && !recordArea))
    return FapAnswer(kSeqStatusBadRequest);
  if (FapStatus rights = CheckRights(lfdt, kLfRewrite | kLfSequential, kLfUpdateRights)) return FapAnswer(rights);
  if (!connector->recordRead) return FapAnswer(kSeqStatusNoRecordRead);
  if (length != connector->lastReadLength) return FapAnswer(kSeqStatusOtherLength);
  // A line whose tabs were expanded on reading is shorter in the file than in the record area:
  // written in place it would overwrite its terminator and the next line.
  if (part->fileType == kSeqTypeLine && length > connector->lastReadStoredLength)
    return FapAnswer(kSeqStatusOtherLength);
  if (part->fileType == kSeqTypeLine && HasTerminator(recordArea, length)) return FapAnswer(kSeqStatusTerminatorInData);
  bool device = (pfdt->orgFlags & kPfOrgDevice) != 0;
  if (!device && !FindRecordLock(lfdt, connector->lastReadPosition)) {
    lfdt->currentPosition = connector->lastReadPosition;
    lfdt->currentLockLength = RecordLockLength(part);
    uint32_t rwrFlg = FapGetInteger(FapField::RwrFlg, 0);
    if (FapStatus locked = LockCurrentRecord(1, (rwrFlg & kRwrNoWait) != 0, FapGetInteger(FapField::LockTimeout, 0)))
      return FapAnswer(locked);
  }
  uint64_t position = connector->lastReadPosition + (IsVariableBinary(part) ? 4 : 0);
  DropStreamBuffer(part);
  if (FapStatus written = FlushGathered(pfdt, part)) return FapAnswer(written);
  if (BlockedAccess(pfdt, part)) return FapAnswer(OverwriteThroughBlocks(pfdt, part, position, recordArea, length));
  uint32_t written = length;
  return FapAnswer(length ? OsDskWrite(&pfdt->os, position, recordArea, &written) : 0);
}

FapStatus SequentialClose(uint8_t*) {
  uint32_t clsFlg = FapGetInteger(FapField::ClsFlg, 0);
  FapStatus status = CloseConnector(clsFlg);
  return FapAnswer(status, status == 0 && (clsFlg & kClsFlgInfo) ? 7 : 0);
}

FapStatus SequentialCloseReel(uint8_t*) { return FapAnswer(0, 7); }

FapStatus SequentialUnlock(uint8_t*) { return FapAnswer(UnlockAllRecords()); }

FapStatus SequentialEstablish(uint8_t*) { return FapAnswer(0); }

FapStatus SequentialRelease(uint8_t*) {
  CloseOpenFilesOfSession(FapOrg::Sequential, [](IoPfdt* pfdt, bool completeName) {
    if (!FilePart(pfdt)) {
      // A connector of a file whose open never finished: nothing to write back.
      while (CurrentLfdt()) IoLfdtFree();
      IgnoreStatus(ClosePhysicalFile(0));
      return;
    }
    IgnoreStatus(CloseConnector(completeName ? (kClsFlgKeepOpen | kClsFlgDelete) : kClsFlgKeepOpen));
  });
  return FapAnswer(0);
}

void RegisterSequentialFileMethod() {
  static const LocalMethodTable table = [] {
    LocalMethodTable t;
    t.name = "sequential files";
    t.routines[FapFunc::Open] = SequentialOpen;
    t.routines[FapFunc::Close] = SequentialClose;
    t.routines[FapFunc::CloseReel] = SequentialCloseReel;
    t.routines[FapFunc::ReadNext] = SequentialReadNext;
    t.routines[FapFunc::RewriteLast] = SequentialRewriteLast;
    t.routines[FapFunc::WriteNext] = SequentialWriteNext;
    t.routines[FapFunc::Unlock] = SequentialUnlock;
    t.routines[FapFunc::Establish] = SequentialEstablish;
    t.routines[FapFunc::Release] = SequentialRelease;
    return t;
  }();
  RegisterLocalMethod(FapOrg::Sequential, &table);
}

}  // namespace zep::engine
