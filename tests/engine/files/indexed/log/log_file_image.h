#pragma once
// An indexed file held in memory, block by block, for tests of the atomic-I/O log: a KIB with
// its duplicate, log map blocks, a ring of log blocks and home blocks, and helpers that write
// images into the ring as an update would.
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "engine/files/indexed/log/atomic_io_log.h"
#include "engine/files/indexed/tree/format.h"
#include "engine/files/pool/block_pool.h"

namespace zep::engine::testing {

class LogFileImage : public LogBlockSource {
 public:
  static constexpr uint32_t kBlockSize = 512;
  static constexpr uint32_t kUsable = kBlockSize - 10;
  static constexpr uint32_t kDuplicate = 1;
  static constexpr uint32_t kFirstMap = 2;
  static constexpr uint32_t kMapBlocks = 2;
  static constexpr uint32_t kFirstRing = 4;
  static constexpr uint32_t kRingBlocks = 8;
  static constexpr uint32_t kFirstHome = 12;
  static constexpr uint32_t kBlocks = 20;

  LogFileImage() : blocks_(kBlocks, std::vector<uint8_t>(kBlockSize, 0)) {
    uint8_t* kib0 = blocks_[0].data();
    kib0[1] = kBlockKib;
    std::memcpy(kib0 + kib::kValidationId, kFileValidationId, 4);
    StoreBe32(kib0 + kib::kNumberOfBlocks, kBlocks);
    kib0[kib::kNumberOfLogMapBlocks] = kMapBlocks;
    kib0[kib::kLogState] = kLogEmpty;
    StoreBe32(kib0 + kib::kFirstLogMapBlock, kFirstMap);
    StoreBe32(kib0 + kib::kFirstLogAreaBlock, kFirstRing);
    StoreBe32(kib0 + kib::kFirstUsedLogAreaBlock, kFirstRing);
    StoreBe32(kib0 + kib::kNextAvailableLogAreaBlock, kFirstRing);
    StoreBe16(kib0 + kib::kNumberOfLogAreaBlocks, kRingBlocks);
    StoreBe16(kib0 + kib::kFirstLogOperationNumber, 1);
    StoreBe16(kib0 + kib::kNextLogOperationNumber, 1);
    StoreBe32(kib0 + kib::kFirstDuplicateKibBlock, kDuplicate);
    Seal(0);
    blocks_[kDuplicate] = blocks_[0];
    blocks_[kDuplicate][1] = kBlockDuplicateKib;
    Seal(kDuplicate);
  }

  FapStatus ReadBlock(uint32_t blockNumber, std::vector<uint8_t>* block) override {
    ++reads_;
    if (blockNumber >= blocks_.size()) return kPoolShortRead;
    *block = blocks_[blockNumber];
    return 0;
  }
  void ForgetMapBlocks(bool) override { ++forgets_; }

  std::vector<uint8_t>& Block(uint32_t number) { return blocks_[number]; }
  LogGeometry Geometry() const {
    LogGeometry g;
    g.usableBlockSize = kUsable;
    g.firstMapBlock = kFirstMap;
    g.mapBlockCount = kMapBlocks;
    g.ring = LogRing{kFirstRing, kRingBlocks};
    g.numberOfBlocks = kBlocks;
    return g;
  }

  // Writes the home number and checksum of a block's trailer (operation and sequence kept).
  void Seal(uint32_t number, uint32_t home) {
    uint8_t* underfoot = blocks_[number].data() + kUsable;
    StoreBe32(underfoot, home);
    StoreBe16(underfoot + 8, BlockChecksum(blocks_[number].data(), underfoot));
  }
  void Seal(uint32_t number) { Seal(number, number); }

  // Writes an image of `home` with `content` at `logBlock`.
  void WriteImage(uint32_t logBlock, uint32_t home, uint16_t operation, uint16_t sequence, bool last,
                  const std::vector<uint8_t>& content) {
    std::vector<uint8_t>& block = blocks_[logBlock];
    block.assign(kBlockSize, 0);
    std::memcpy(block.data(), content.data(), std::min<size_t>(content.size(), kUsable));
    block[1] = static_cast<uint8_t>((block[1] & 0x0F) | kBlockImageInLog | (last ? kBlockLastImage : 0));
    StoreBe16(block.data() + kUsable + 4, operation);
    StoreBe16(block.data() + kUsable + 6, sequence);
    Seal(logBlock, home);
  }
  // A data block image whose content names the operation.
  static std::vector<uint8_t> DataContent(uint8_t marker) {
    std::vector<uint8_t> content(kUsable, marker);
    content[0] = 0;
    content[1] = kBlockData;
    return content;
  }
  // Block 0 as it stands after an operation: its stamp, NextAvailable and NextLogOperation.
  std::vector<uint8_t> KibContent(uint8_t stampLow, uint32_t nextAvailable, uint16_t nextOperation,
                                  uint8_t logState = kLogOperationsLogged) const {
    std::vector<uint8_t> content(blocks_[0].begin(), blocks_[0].begin() + kUsable);
    content[kib::kChangeStamp + 3] = stampLow;
    StoreBe32(content.data() + kib::kNextAvailableLogAreaBlock, nextAvailable);
    StoreBe16(content.data() + kib::kNextLogOperationNumber, nextOperation);
    content[kib::kLogState] = logState;
    return content;
  }
  // Logs a whole operation: the data images at the next ring blocks, then block 0's image.
  // Returns the ring block after it.
  uint32_t LogOperation(uint32_t start, uint16_t operation, const std::vector<uint32_t>& homes, uint8_t stampLow,
                        bool complete = true) {
    LogRing ring{kFirstRing, kRingBlocks};
    uint32_t block = start;
    uint16_t sequence = 1;
    for (uint32_t home : homes) {
      WriteImage(block, home, operation, sequence++, false, DataContent(static_cast<uint8_t>(operation)));
      block = ring.Next(block);
    }
    uint32_t after = ring.Next(block);
    if (complete)
      WriteImage(block, 0, operation, sequence, true, KibContent(stampLow, after, FollowingLogNumber(operation)));
    return after;
  }
  // The home KIB records a logged state.
  void SetHomeLog(uint8_t state, uint32_t firstUsed, uint32_t nextAvailable, uint16_t firstOperation,
                  uint16_t nextOperation, uint8_t stampLow) {
    uint8_t* kib0 = blocks_[0].data();
    kib0[kib::kLogState] = state;
    StoreBe32(kib0 + kib::kFirstUsedLogAreaBlock, firstUsed);
    StoreBe32(kib0 + kib::kNextAvailableLogAreaBlock, nextAvailable);
    StoreBe16(kib0 + kib::kFirstLogOperationNumber, firstOperation);
    StoreBe16(kib0 + kib::kNextLogOperationNumber, nextOperation);
    kib0[kib::kChangeStamp + 3] = stampLow;
    Seal(0);
  }
  // Writes the map blocks that describe `map`.
  void WriteMap(const LoggedBlockMap& map) {
    LogMapEncoding encoding = EncodeLogMap(map, Geometry());
    for (const LogMapBlockImage& image : encoding.blocks) {
      std::vector<uint8_t>& block = blocks_[image.blockNumber];
      block.assign(kBlockSize, 0);
      std::memcpy(block.data(), image.usable.data(), image.usable.size());
      Seal(image.blockNumber);
    }
  }

  int reads() const { return reads_; }
  int forgets() const { return forgets_; }

 private:
  std::vector<std::vector<uint8_t>> blocks_;
  int reads_ = 0;
  int forgets_ = 0;
};

}  // namespace zep::engine::testing
