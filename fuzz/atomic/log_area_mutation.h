#pragma once
// A small language of mutations aimed at the atomic-I/O log of an indexed file image: the
// trailers of the ring's images (home block, operation and sequence numbers, flags, checksum),
// any byte of a ring block, the log map blocks' headers and operation groups, block 0's log
// fields, the log fields of KIB images in the ring, copies and tears of ring blocks, the
// duplicate KIB, and, rarely, any byte of the file. Each mutation is five bytes
// {kind, x, y, z, v}; kind bit 0x80 re-seals the checksum of the block it changed, so that the
// recovery takes the block for a sound one and goes on.
//
// The targets are found from the log layout of the unmutated file, so that a mutated KIB field
// does not move the later mutations elsewhere.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/files/indexed/tree/format.h"
#include "engine/files/pool/block_pool.h"

namespace zep::engine::fuzzing {

struct LogLayout {
  uint32_t blockSize = 0, usable = 0, blocks = 0;
  uint32_t firstMap = 0, mapCount = 0, firstRing = 0, ringCount = 0, firstUsed = 0, firstDuplicate = 0;

  bool InRing(uint32_t b) const { return b >= firstRing && b - firstRing < ringCount; }
  bool InMap(uint32_t b) const { return b >= firstMap && b - firstMap < mapCount; }
  // The ring block `x` places after the oldest image in use (the interesting part comes first).
  uint32_t RingBlock(uint32_t x) const { return firstRing + (firstUsed - firstRing + x) % ringCount; }
};

// The layout of a sound version-4 file with a log; false when `file` has none.
inline bool ReadLogLayout(const std::string& file, LogLayout* layout) {
  if (file.size() < kKibHeaderSize) return false;
  const uint8_t* kib0 = reinterpret_cast<const uint8_t*>(file.data());
  LogLayout l;
  l.blockSize = LoadBe16(kib0 + kib::kBlockSize);
  if (l.blockSize < kMinimumBlockSize || file.size() % l.blockSize != 0) return false;
  l.usable = l.blockSize - kTrailerSize;
  l.blocks = static_cast<uint32_t>(file.size() / l.blockSize);
  l.firstMap = LoadBe32(kib0 + kib::kFirstLogMapBlock);
  l.mapCount = kib0[kib::kNumberOfLogMapBlocks];
  l.firstRing = LoadBe32(kib0 + kib::kFirstLogAreaBlock);
  l.ringCount = LoadBe16(kib0 + kib::kNumberOfLogAreaBlocks);
  l.firstUsed = LoadBe32(kib0 + kib::kFirstUsedLogAreaBlock);
  l.firstDuplicate = LoadBe32(kib0 + kib::kFirstDuplicateKibBlock);
  if (l.mapCount == 0 || l.ringCount == 0 || uint64_t{l.firstMap} + l.mapCount > l.blocks ||
      uint64_t{l.firstRing} + l.ringCount > l.blocks || !l.InRing(l.firstUsed) || l.firstDuplicate >= l.blocks)
    return false;
  *layout = l;
  return true;
}

class LogMutator {
 public:
  static constexpr size_t kStep = 5;
  static constexpr size_t kMaximumSteps = 32;
  static constexpr uint8_t kRegions = 9;

  LogMutator(const LogLayout& layout, std::string* file) : l_(layout), file_(file) {}

  // Applies the mutations of `program` (kStep bytes each); `resealAll`/`resealNone` override
  // the kind's own bit.
  // Kinds listed in `skipped` (region numbers) are left out, so that a known fault does not
  // hide the others.
  void Apply(const uint8_t* program, size_t size, bool resealAll, bool resealNone, const std::string& skipped) {
    for (size_t i = 0, n = 0; i + kStep <= size && n < kMaximumSteps; i += kStep, ++n) {
      const uint8_t* p = program + i;
      if (skipped.find(static_cast<char>('0' + (p[0] & 0x7F) % kRegions)) != std::string::npos) continue;
      bool reseal = resealAll || (!resealNone && (p[0] & 0x80));
      uint32_t touched = Step(p[0] & 0x7F, p[1], p[2], p[3], p[4]);
      if (reseal && touched < l_.blocks) Seal(touched);
    }
  }
  // Whether a mutation wrote outside the log structures.
  bool touchedAnything() const { return anyByte_; }

  // Writes the checksum of block `b` over its content.
  void Seal(uint32_t b) {
    uint8_t* block = Block(b);
    StoreBe16(block + l_.usable + 8, BlockChecksum(block, block + l_.usable));
  }
  uint8_t* Block(uint32_t b) { return reinterpret_cast<uint8_t*>(file_->data()) + size_t{b} * l_.blockSize; }

 private:
  enum Region : uint8_t {
    kTrailerField = 0,
    kRingByte = 1,
    kMapHeader = 2,
    kMapGroup = 3,
    kKibField = 4,
    kKibImageField = 5,
    kCopyRingBlock = 6,
    kTearRingBlock = 7,
    kDuplicateKibByte = 8,
  };
  static constexpr uint8_t kAnyByteKind = 0x7F;  // one kind of the 128: any byte of the file

  static void AddBe(uint8_t* at, int width, int delta) {
    if (width == 1) at[0] = static_cast<uint8_t>(at[0] + delta);
    if (width == 2) StoreBe16(at, static_cast<uint16_t>(LoadBe16(at) + delta));
    if (width == 4) StoreBe32(at, static_cast<uint32_t>(LoadBe32(at) + static_cast<uint32_t>(delta)));
  }

  // A log field of a KIB block 0 (home or image), changed by a small step or set.
  static void MutateKibField(uint8_t* kib0, uint8_t which, uint8_t v) {
    struct Field {
      uint32_t offset;
      int width;
    };
    static constexpr Field fields[] = {
        {kib::kLogState, 1},
        {kib::kNumberOfLogMapBlocks, 1},
        {kib::kFirstLogMapBlock, 4},
        {kib::kFirstLogAreaBlock, 4},
        {kib::kFirstUsedLogAreaBlock, 4},
        {kib::kNextAvailableLogAreaBlock, 4},
        {kib::kNumberOfLogAreaBlocks, 2},
        {kib::kLogBlocksPerOperation, 2},
        {kib::kFirstLogOperationNumber, 2},
        {kib::kNextLogOperationNumber, 2},
        {kib::kFirstDuplicateKibBlock, 4},
        {kib::kChangeStamp, 4},
        {kib::kNumberOfBlocks, 4},
    };
    const Field& f = fields[which % (sizeof fields / sizeof fields[0])];
    if (f.offset == kib::kLogState)
      kib0[f.offset] = v % 5;
    else
      AddBe(kib0 + f.offset, f.width, static_cast<int8_t>(v));
  }

  // Returns the block changed (for the re-seal), or the block count when none.
  uint32_t Step(uint8_t kind, uint8_t x, uint8_t y, uint8_t z, uint8_t v) {
    const uint32_t none = l_.blocks;
    const uint32_t offset16 = uint32_t{y} << 8 | z;
    if (kind == kAnyByteKind) {
      anyByte_ = true;
      size_t at = (size_t{x} << 16 | offset16) % file_->size();
      (*file_)[at] = static_cast<char>(v);
      return static_cast<uint32_t>(at / l_.blockSize);
    }
    switch (kind % kRegions) {
      case kTrailerField: {
        uint32_t b = l_.RingBlock(x);
        uint8_t* block = Block(b);
        uint8_t* underfoot = block + l_.usable;
        switch (y % 5) {
          case 0:
            AddBe(underfoot, 4, static_cast<int8_t>(v));
            break;
          case 1:
            AddBe(underfoot + 4, 2, static_cast<int8_t>(v));
            break;
          case 2:
            AddBe(underfoot + 6, 2, static_cast<int8_t>(v));
            break;
          case 3:
            block[1] ^= v;
            break;
          default:
            AddBe(underfoot + 8, 2, static_cast<int8_t>(v));
            break;
        }
        return b;
      }
      case kRingByte: {
        uint32_t b = l_.RingBlock(x);
        Block(b)[offset16 % l_.blockSize] = v;
        return b;
      }
      case kMapHeader: {
        uint32_t b = l_.firstMap + x % l_.mapCount;
        uint8_t* block = Block(b);
        switch (y % 4) {
          case 0:
            AddBe(block + 14, 2, static_cast<int8_t>(v));
            break;  // group count
          case 1:
            AddBe(block + 10, 4, static_cast<int8_t>(v));
            break;  // first log block
          case 2:
            AddBe(block + 2, 4, static_cast<int8_t>(v));
            break;  // next map block
          default:
            block[6 + z % 4] = v;
            break;  // change stamp
        }
        return b;
      }
      case kMapGroup: {
        uint32_t b = l_.firstMap + x % l_.mapCount;
        uint8_t* block = Block(b);
        // Walk to group y (or the last), then change its operation, its count or an entry.
        uint32_t groups = LoadBe16(block + 14);
        uint32_t at = 16;
        for (uint32_t g = 0; g < groups && g < y; ++g) {
          uint32_t n = LoadBe16(block + at + 2);
          if (at + 4 + 4 * uint64_t{n} + 4 > l_.usable) break;
          at += 4 + 4 * n;
        }
        if (at + 8 > l_.usable) return none;
        uint32_t n = LoadBe16(block + at + 2);
        switch (z % 3) {
          case 0:
            AddBe(block + at, 2, static_cast<int8_t>(v));
            break;
          case 1:
            AddBe(block + at + 2, 2, static_cast<int8_t>(v));
            break;
          default: {
            uint32_t entry = at + 4 + 4 * (n ? (z / 3) % n : 0);
            if (entry + 4 <= l_.usable) AddBe(block + entry, 4, static_cast<int8_t>(v));
            break;
          }
        }
        return b;
      }
      case kKibField:
        MutateKibField(Block(0), y, v);
        return 0;
      case kKibImageField: {
        std::vector<uint32_t> images;
        for (uint32_t i = 0; i < l_.ringCount; ++i) {
          const uint8_t* block = Block(l_.firstRing + i);
          if ((block[1] & kBlockImageInLog) && BlockType(block) == kBlockKib && LoadBe32(block + l_.usable) == 0)
            images.push_back(l_.firstRing + i);
        }
        if (images.empty()) return none;
        uint32_t b = images[x % images.size()];
        MutateKibField(Block(b), y, v);
        return b;
      }
      case kCopyRingBlock: {
        uint32_t from = l_.RingBlock(x), to = l_.RingBlock(y);
        if (from != to) std::memmove(Block(to), Block(from), l_.blockSize);
        return to;
      }
      case kTearRingBlock: {
        // The block's tail as a torn write leaves it: zeros, or the value, from a quarter on.
        uint32_t b = l_.RingBlock(x);
        uint32_t from = (y % 4 + 1) * l_.blockSize / 8 + z % 64;
        std::memset(Block(b) + from, (v & 1) ? v : 0, l_.blockSize - from);
        return b;
      }
      default: {
        if (l_.firstDuplicate == 0) return none;
        Block(l_.firstDuplicate)[offset16 % l_.blockSize] = v;
        return l_.firstDuplicate;
      }
    }
  }

  LogLayout l_;
  std::string* file_;
  bool anyByte_ = false;
};

// Whether recovery over `mutated` must still show whole operations: no byte outside the log
// structures changed, and every changed block other than a log map block (whose entries the
// recovery checks against the images) either fails its checksum or is a copy of one of the
// ring's blocks (an image is taken only at the one place its operation and sequence name).
// A changed block that passes its checksum may describe any content, which no recovery can
// tell from a real update. A damaged block 0 is restored from the duplicate KIB, whose log
// starts where the last application left it: that holds only while the ring is intact (a
// damaged image there could as well be the torn first image of an update never completed).
inline bool OnlyDetectableDamage(const LogLayout& l, const std::string& base, const std::string& mutated,
                                 bool anyByte) {
  if (anyByte || base.size() != mutated.size()) return false;
  auto at = [&](const std::string& file, uint32_t b) {
    return reinterpret_cast<const uint8_t*>(file.data()) + size_t{b} * l.blockSize;
  };
  bool kibChanged = false, ringChanged = false;
  for (uint32_t b = 0; b < l.blocks; ++b) {
    const uint8_t* now = at(mutated, b);
    if (std::memcmp(now, at(base, b), l.blockSize) == 0 || l.InMap(b)) continue;
    kibChanged = kibChanged || b == 0;
    ringChanged = ringChanged || l.InRing(b);
    if (kibChanged && ringChanged) return false;
    if (BlockChecksum(now, now + l.usable) != LoadBe16(now + l.usable + 8)) continue;
    bool copy = false;
    for (uint32_t r = 0; r < l.ringCount && !copy && l.InRing(b); ++r)
      copy = std::memcmp(now, at(base, l.firstRing + r), l.blockSize) == 0;
    if (!copy) return false;
  }
  return true;
}

// Whether every block that differs is a log map block (none differing counts too).
inline bool OnlyMapChanged(const LogLayout& l, const std::string& base, const std::string& mutated) {
  if (base.size() != mutated.size()) return false;
  for (uint32_t b = 0; b < l.blocks; ++b)
    if (!l.InMap(b) &&
        std::memcmp(mutated.data() + size_t{b} * l.blockSize, base.data() + size_t{b} * l.blockSize, l.blockSize) != 0)
      return false;
  return true;
}

}  // namespace zep::engine::fuzzing
