/*
 * Hands out and takes back the blocks of an indexed file, and adds blocks when too few are free.
 * State lies in the current part's kit: firstFreeBlock heads the chain, nextUnusedBlock starts the
 * never-used region, and numberOfFreeBlocks counts both together. AllocateBlock and
 * AllocateBlockRun call GrowFile when short, then take from the chain or the region; FreeBlock
 * pushes onto the chain. The current part must be set before any call.
 */
#include "engine/files/indexed/tree/free_chain.h"

#include <algorithm>

#include "engine/core/invariant.h"
#include "engine/files/indexed/tree/format.h"
#include "engine/files/pool/block_pool.h"

namespace zep::engine {

namespace {

// Also the size of GrowFile's buffer array, so a growth of 20 blocks goes out as at most 8 at a
// time.
constexpr uint32_t kGrowthGroup = 8;
constexpr uint32_t kWriteNowAndForget = kWriteNow | kWriteForget;

// Lays out a free block: 0xFF over the usable area (the whole block below version 4), the
// header, and the next pointer.
void FormatFreeBlock(const IoKit& kit, uint8_t* block, uint32_t next) {
  // The fill covers the header bytes too, so it has to come before the three stores below.
  std::memset(block, 0xFF, kit.HasTrailer() ? kit.UsableBlockSize() : kit.blockSize);
  block[0] = 0;
  block[1] = kBlockFree;
  StoreBe32(block + 2, next);
}

// Kept up to date even when a write fails, so that GrowFile can still count the blocks that were
// written.
struct Growth {
  uint32_t added = 0;
  uint32_t lastWritten = 0;  // block number of the last block written
};

// Writes one group of new free blocks; on failure of the gathered write, one by one.
FapStatus WriteGroup(uint32_t count, uint8_t** blocks, uint32_t first, Growth* growth) {
  if (WriteBufferRun(count, blocks, kWriteNowAndForget) == 0) {
    growth->added += count;
    growth->lastWritten = first + count - 1;
    return 0;
  }
  // A failed gathered write leaves the buffers locked: write them one by one.
  for (uint32_t i = 0; i < count; ++i) {
    if (FapStatus status = WriteBuffer(blocks[i], kWriteNowAndForget)) {
      // Block i, whose write failed, is let go together with those not yet tried.
      for (uint32_t k = i; k < count; ++k) ReleaseBufferAndDiscard(blocks[k]);
      return status;
    }
    ++growth->added;
    growth->lastWritten = first + i;
  }
  return 0;
}

}  // namespace

FapStatus GrowFile(uint32_t count) {
  if (count == 0) return 0;
  IoPfdt* pfdt = CurrentPfdt();
  IndexedFilePart* part = CurrentIndexedPart();
  IoKit& kit = part->kit;
  uint32_t increment = kit.allocationIncrement;
  // A zero increment would divide by zero below, and the second test keeps the sum of blocks from
  // wrapping around.
  if (increment == 0 || kit.numberOfBlocks > UINT32_MAX - count) return kStatusNoRoom;
  // Rounds up to a whole increment: 10 blocks, 3 more and an increment of 8 give (12 / 8 + 1) * 8
  // = 16.
  uint64_t wanted = (uint64_t{(kit.numberOfBlocks + count - 1) / increment} + 1) * increment;
  uint32_t newCount = wanted > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(wanted);
  uint64_t limit = part->largestFileSize;
  // Only a limit below 4 GiB is applied here, and a size that just reaches it is refused too.
  if (limit != 0 && (limit >> 32) == 0 && uint64_t{kit.blockSize} * newCount >= limit) return kStatusSizeLimit;
  if (newCount <= kit.numberOfBlocks) return kStatusNoRoom;

  const uint32_t oldCount = kit.numberOfBlocks;
  const bool chained = kit.fileVersionNumber < 2;  // versions 0 and 1 link the new blocks in front
  // Set for the writes of the growth only; both returns below clear it first.
  pfdt->buffers.inxFlags |= kPfiWriteBypassLog;
  Growth growth;
  FapStatus result = 0;
  for (uint32_t first = oldCount; first < newCount && result == 0;) {
    uint32_t group = std::min(kGrowthGroup, newCount - first);
    uint8_t* blocks[kGrowthGroup];
    if (FapStatus status = InitializeBufferRun(first, &group, blocks)) {
      result = status == kPoolBufferBusy ? kStatusNoRoom : status;
      break;
    }
    for (uint32_t i = 0; i < group; ++i) {
      uint32_t number = first + i;
      uint32_t next = number + 1;
      // The last new block leads to the old chain: growing from 16 to 24 links 16 to 17 and so on,
      // and 23 to the former head.
      if (chained && number + 1 == newCount) next = kit.firstFreeBlock;
      FormatFreeBlock(kit, blocks[i], next);
    }
    FapStatus status = WriteGroup(group, blocks, first, &growth);
    if (status && status != kStatusNoRoom) {
      pfdt->buffers.inxFlags &= static_cast<uint8_t>(~kPfiWriteBypassLog);
      return status;
    }
    // Running out of room ends the loop but keeps the blocks already written, which are counted
    // below.
    result = status;
    first += group;
  }
  if (result && chained && growth.added > 0) {
    // Keep the chain whole: the last block written leads to the old chain.
    uint8_t* block = nullptr;
    if (InitializeBuffer(growth.lastWritten, &block) == 0) {
      FormatFreeBlock(kit, block, kit.firstFreeBlock);
      // Without this link the chain would run on into a block that was not written, so the growth
      // is dropped and the old chain stands.
      if (WriteBuffer(block, kWriteNowAndForget) != 0) growth.added = 0;
    }
  }
  pfdt->buffers.inxFlags &= static_cast<uint8_t>(~kPfiWriteBypassLog);
  if (growth.added) {
    kit.numberOfFreeBlocks += growth.added;
    kit.numberOfBlocks = oldCount + growth.added;
    if (chained) kit.firstFreeBlock = oldCount;
    pfdt->flags |= kPfExtended;
  }
  return result;
}

FapStatus EnsureFreeBlocks(uint32_t count) {
  IoKit& kit = CurrentIndexedPart()->kit;
  if (count <= kit.numberOfFreeBlocks) return 0;
  return GrowFile(count - kit.numberOfFreeBlocks);
}

FapStatus AllocateBlock(uint8_t** block, uint32_t* blockNumber) {
  *block = nullptr;
  IoKit& kit = CurrentIndexedPart()->kit;
  if (kit.numberOfFreeBlocks == 0)
    if (FapStatus status = GrowFile(1)) return status;
  if (kit.numberOfFreeBlocks == 0) return kStatusNoRoom;
  uint32_t number = kit.firstFreeBlock;
  uint8_t* buffer = nullptr;
  // The chain has run into the never-used region. With head and nextUnusedBlock both 12, block 12
  // is handed out and both become 13.
  if (kit.fileVersionNumber >= 2 && number >= kit.nextUnusedBlock) {
    if (number > kit.nextUnusedBlock || number >= kit.numberOfBlocks) return ZEP_IX98(Ix98::kBadFreeChain);
    if (FapStatus status = InitializeBuffer(number, &buffer)) return status;
    FormatFreeBlock(kit, buffer, number + 1);
    ++kit.nextUnusedBlock;
  } else {
    if (number == 0 || number >= kit.numberOfBlocks) return ZEP_IX98(Ix98::kNotFreeBlock);
    if (FapStatus status = FetchBlock(number, &buffer)) return status;
  }
  if (BlockType(buffer) != kBlockFree) {
    ReleaseBuffer(buffer);
    return ZEP_IX98(Ix98::kNotFreeBlock);
  }
  ZEP_INVARIANT("I6", number != 0 && number < kit.numberOfBlocks &&
                          (kit.fileVersionNumber < 2 || kit.nextUnusedBlock <= kit.numberOfBlocks));
  --kit.numberOfFreeBlocks;
  // The link must be read before the next line clears it.
  kit.firstFreeBlock = BlockChainPointer(buffer);
  StoreBe32(buffer + 2, 0);
  *block = buffer;
  *blockNumber = number;
  return 0;
}

FapStatus FreeBlock(uint8_t* block) {
  IoKit& kit = CurrentIndexedPart()->kit;
  // Read before formatting overwrites it; it picks the force flag below.
  uint8_t formerType = BlockType(block);
  uint32_t number = GetOriginalBlockNumber(block);
  ZEP_INVARIANT("I5", number != 0 && number < kit.numberOfBlocks && formerType != kBlockFree);
  FormatFreeBlock(kit, block, kit.firstFreeBlock);
  ++kit.numberOfFreeBlocks;
  kit.firstFreeBlock = number;
  uint32_t force = formerType == kBlockIndex ? kKitForceIndex : kKitForceData;
  return WriteBuffer(block, kWriteSequential | ((kit.kitFlags & force) ? kWriteNow : 0));
}

FapStatus AllocateBlockRun(uint32_t count, uint32_t* firstBlock) {
  IoKit& kit = CurrentIndexedPart()->kit;
  if (kit.fileVersionNumber < 2) return ZEP_IX98(Ix98::kRunInOldFile);
  if (kit.numberOfFreeBlocks == 0)
    if (FapStatus status = GrowFile(1)) return status;
  if (count > kit.numberOfFreeBlocks)
    if (FapStatus status = GrowFile(count - kit.numberOfFreeBlocks)) return status;
  // The run comes from the never-used region, which must hold it.
  if (kit.firstFreeBlock > kit.nextUnusedBlock) return ZEP_IX98(Ix98::kBadFreeChain);
  // The free count includes chained blocks, so the region may still be short: with 20 blocks,
  // nextUnusedBlock 17 and a count of 5, it holds 3 and the file grows by at least 2.
  if (kit.numberOfBlocks - kit.nextUnusedBlock < count) {
    if (FapStatus status = GrowFile(count - (kit.numberOfBlocks - kit.nextUnusedBlock))) return status;
  }
  uint32_t oldNext = kit.nextUnusedBlock;
  uint32_t newNext = oldNext + count;
  // No freed block is chained, so the head simply moves past the run.
  if (kit.firstFreeBlock == oldNext) {
    kit.firstFreeBlock = newNext;
  } else {
    // Re-link the chain's last freed block to the new end of the used region.
    uint32_t number = kit.firstFreeBlock;
    for (uint32_t steps = 0;; ++steps) {
      // The step limit ends the walk on a chain that loops.
      if (steps > kit.numberOfFreeBlocks || number == 0 || number >= kit.numberOfBlocks)
        return ZEP_IX98(Ix98::kBadFreeChain);
      uint8_t* block = nullptr;
      if (FapStatus status = FetchBlock(number, &block)) return status;
      if (BlockType(block) != kBlockFree) {
        ReleaseBuffer(block);
        return ZEP_IX98(Ix98::kBadFreeChain);
      }
      uint32_t next = BlockChainPointer(block);
      if (next == oldNext) {
        // With the chain 5, 9, 12 and a run of 4 from 12, block 9 now leads to 16.
        StoreBe32(block + 2, newNext);
        if (FapStatus status = WriteBuffer(block, kWriteNowAndForget)) return status;
        break;
      }
      ReleaseBuffer(block);
      number = next;
    }
  }
  // Moved only once the link is written, so a failed walk or write leaves these counters as they
  // were. The run's blocks are not locked or formatted here; the caller gets just the first
  // number.
  kit.nextUnusedBlock = newNext;
  kit.numberOfFreeBlocks -= count;
  ZEP_INVARIANT("I6", oldNext != 0 && newNext <= kit.numberOfBlocks);
  *firstBlock = oldNext;
  return 0;
}

}  // namespace zep::engine
