#pragma once
// The free blocks of an indexed file. A file never shrinks: blocks no longer needed are kept
// on a chain of free blocks (most recently freed first) and handed out again before the file
// grows; from version 2 on the chain ends in the never-used blocks from NextUnusedBlock to the
// end of the file, which are handed out by number without being read. The counters are kit
// fields of the current file.
//
// Invariants (numbered on from the trees' in tree_search.h; checked with ZEP_INVARIANT):
//   I5  A block freed is a block in use of the file: not block 0, below NumberOfBlocks, and not
//       a free block already (FreeBlock).
//   I6  A block handed out lies past block 0 and below NumberOfBlocks, taken off the chain's
//       head or the never-used blocks, and from version 2 on NextUnusedBlock never passes
//       NumberOfBlocks (AllocateBlock, AllocateBlockRun).
#include <cstdint>

#include "engine/files/protocol/fap_status.h"

namespace zep::engine {

inline constexpr FapStatus kStatusNoRoom = 36;      // 24
inline constexpr FapStatus kStatusSizeLimit = 548;  // 24,2

// A free block, locked in the pool, taken off the free space; its bytes 2-5 are 0 and the
// caller overwrites the rest and writes it.
FapStatus AllocateBlock(uint8_t** block, uint32_t* blockNumber);
// Turns a locked block into a free block at the head of the chain and writes it.
FapStatus FreeBlock(uint8_t* block);
// Grows the file so that at least `count` blocks are free.
FapStatus EnsureFreeBlocks(uint32_t count);
// `count` consecutive never-used blocks (version 2 and above).
FapStatus AllocateBlockRun(uint32_t count, uint32_t* firstBlock);
// Adds at least `count` blocks to the file, in whole allocation increments.
FapStatus GrowFile(uint32_t count);

}  // namespace zep::engine
